// The one miner child: starting, reading, stopping.
//
// At most one miner runs, started only by the owner; nothing is written to
// disk and nothing restarts it. The child is started from one long-lived
// thread with a death signal tied to this process and in a process group of
// its own, so a crash of the program takes the miner with it and a stop takes
// its whole group. One detached thread per miner drains its output and keeps
// the last line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "common/core.h"
#include "shell/lib.h"

namespace mining {

inline constexpr std::string_view kAlreadyMining = "이미 채굴 중입니다.";
inline constexpr std::string_view kNoAddress =
    "받을 주소가 없습니다. 주소 없이 캐면 그 몫은 아무에게도 가지 않습니다.";
inline constexpr std::string_view kNoPool = "풀 주소가 필요합니다.";
inline constexpr std::string_view kNotFoundTail =
    " 을(를) 찾지 못했습니다. 내려받아 응용 프로그램이나 다운로드 폴더에 두세요.";
inline constexpr std::string_view kUnsafeTail =
    " 은(는) 켜지 않습니다. 실행 파일이 아니거나 다른 사용자도 고칠 수 있는 파일입니다.";
inline constexpr std::string_view kStartFailed = "채굴기를 켜지 못했습니다: ";
inline constexpr std::string_view kStarting = "켜는 중…";
inline constexpr std::string_view kStopsWithApp = "앱을 끄면 채굴도 함께 멈춥니다.";

// The longest last line kept, in bytes.
inline constexpr std::size_t kLastLineMax = 4096;

// Splits a miner's output into lines: "\n" ends one (a "\r" before it is
// dropped) and so does a lone "\r", the way progress lines rewrite
// themselves. Only the last kLastLineMax bytes of a line are kept, cut at a
// character boundary, and bytes that are not UTF-8 become U+FFFD, so every
// line handed on is valid UTF-8 of at most kLastLineMax bytes however the
// bytes arrive.
class LineReader {
 public:
  explicit LineReader(std::function<void(std::string)> on_line) : on_line_(std::move(on_line)) {}
  void feed(std::string_view bytes);
  // The output ended: a line without its end still counts.
  void finish();

 private:
  void push(char c);
  void end_line(bool by_return);
  std::function<void(std::string)> on_line_;
  std::string line_;
  bool pending_return_ = false;
};

// Starts the miner: {"running": true, "binary", "power", "note"} or the Korean
// refusal. Arguments as the page sends them.
Result<Json> miner_start(const std::string& binary, const std::string& pool, const std::string& address,
                         const std::string& worker, std::uint32_t power);

// {"running": true, "since", "minutes", "binary", "last"} while a miner is
// held, else {"running": false}. Never fails.
Json miner_running();

// Stops the miner child and its group, if one runs, and waits for it:
// {"running": false, "was_running"}. Never fails; the final exit and the
// updater call it first and rely on no miner being left.
Json miner_stop();

// Adds miner_start, miner_running and miner_stop to the table.
void register_miner_commands(lib::Table& table);

}  // namespace mining
