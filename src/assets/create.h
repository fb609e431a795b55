// Batch creation: so far only the file fingerprint of a document the owner
// dropped on the main window, the text stamped into an asset as its file
// address when the file itself is not put on IPFS.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/core.h"
#include "shell/rt.h"

namespace lib {
class Table;
}

namespace create {

// True while one create step runs; the step sets it before its sending mark
// and clears it after its outcome mark, so a "sending" entry seen while it is
// false was cut off by a stopped program.
inline std::atomic<bool> ISSUING{false};

inline constexpr std::string_view kNotDropped = "이 파일은 창에 떨어뜨린 것이 아닙니다.";
inline constexpr std::string_view kReadFailed = "파일을 읽지 못했어요.";
inline constexpr std::string_view kNotAFile = "폴더가 아니라 파일 하나를 놓아 주세요.";
inline constexpr std::string_view kTooBig = "512MB 이하 파일만 붙일 수 있어요.";

// The largest file fingerprinted, 512 MiB (exactly that size is taken).
inline constexpr std::uint64_t kMaxBytes = 536'870'912;

// The fingerprint of 32 digest bytes: base58 of 0x12 0x20 and the digest, a
// 46-character text that looks like a version-0 IPFS address but names no
// content there.
std::string fingerprint_of(const std::array<std::uint8_t, 32>& digest);

// {"fingerprint", "name" (the path's last component, invalid UTF-8 replaced),
// "size" (bytes, as the file system reported before reading)} of the file at
// the path (links followed), or kReadFailed, kNotAFile, kTooBig. Reads the
// whole file: call it on the blocking pool.
Result<Json> fingerprint_file(const std::string& path);

// fingerprint_file() on the blocking pool for a path dropped on the main
// window; kNotDropped for any other path, which is never read.
rt::Task<Result<Json>> create_dropped_fingerprint(std::string path);

// Registers `create_dropped_fingerprint` {path}.
void register_commands(lib::Table& table);

}  // namespace create
