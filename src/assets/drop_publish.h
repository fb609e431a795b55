// What the owner dropped on the main window, read for the drop-publish page,
// and content read from the local IPFS daemon by its identifier. The page
// learns only the dropped paths, so these commands are its only way to their
// bytes: they read nothing that was not dropped this run (dropbox), never
// leave the dropped folder, never follow a symbolic link, skip hidden and
// system entries and write nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/core.h"
#include "shell/rt.h"

namespace lib {
class Table;
}

namespace drop_publish {

inline constexpr std::string_view kNotDropped = "방금 창에 놓은 파일·폴더만 읽을 수 있어요.";
inline constexpr std::string_view kFileMissing = "파일을 찾지 못했어요.";
inline constexpr std::string_view kNeitherFileNorFolder =
    "파일이나 폴더가 아니에요(바로가기는 따라가지 않아요).";
inline constexpr std::string_view kFolderUnreadable = "폴더를 읽지 못했어요.";
inline constexpr std::string_view kTooManyFiles = "파일이 너무 많아요(2000개까지).";
inline constexpr std::string_view kOddPath = "경로가 이상해요.";
inline constexpr std::string_view kBadRel = "파일 경로가 올바르지 않아요.";
inline constexpr std::string_view kFolderMissing = "폴더를 찾지 못했어요.";
inline constexpr std::string_view kOutside = "놓은 폴더 밖의 파일은 읽지 않아요.";
inline constexpr std::string_view kNotAFile = "파일이 아니에요(바로가기는 따라가지 않아요).";
inline constexpr std::string_view kFileTooBig = "파일이 너무 커요(200MB 까지).";
inline constexpr std::string_view kReadFailed = "파일을 읽지 못했어요.";
inline constexpr std::string_view kBadCid = "CID 모양이 아니에요(Qm… 46자).";
inline constexpr std::string_view kIpfsUnreachable =
    "IPFS 에 닿지 못했어요. IPFS 가 켜져 있는지 확인해 주세요.";
inline constexpr std::string_view kCidRefused = "이 CID 를 지금 받을 수 없어요.";
inline constexpr std::string_view kCidBrokeOff = "받는 중에 끊겼어요.";
// "너무 커요({}MB 까지)." with the limit in whole MiB, rounded down.
std::string cid_too_big_text(std::uint64_t limit);

inline constexpr int kDepthMax = 8;  // folders nested deeper are not opened
inline constexpr std::size_t kFilesMax = 2000;
inline constexpr std::size_t kRelMax = 1024;
inline constexpr std::uint64_t kFileMax = 209'715'200;  // 200 MiB
inline constexpr std::uint64_t kCidMax = 26'214'400;    // 25 MiB
inline constexpr std::chrono::seconds kCidTimeLimit{30};

// {"folder", "name", "files": [{"rel", "size"}…], "skipped"} for a dropped
// folder (walked below) or a single file (one entry with an empty "rel").
// "name" is the path's last part. A symbolic link, device or socket is
// refused, as is any path that was not dropped.
Result<Json> creator_dropped_list(const std::string& path);

// Appends to `files` the regular files under `dir` (which lies under `root`,
// `depth` folders down) depth first in byte order of the names, with "rel"
// relative to `root` joined by "/". Hidden entries (leading "."), "__MACOSX",
// "desktop.ini" and "thumbs.db" (any ASCII case) are left out silently;
// symbolic links and folders more than kDepthMax deep each add 1 to
// `skipped`. Fails on a folder that cannot be opened, on more than kFilesMax
// files, and on a `dir` outside `root`; `files` is then not to be used.
Result<void> walk(const std::filesystem::path& root, const std::filesystem::path& dir, int depth, Json& files,
                  std::uint64_t& skipped);

// {"size", "data" (Base64)} of the dropped file `root` (empty `rel`) or of
// `rel` inside the dropped folder `root`. `rel` is refused before the disk
// is touched unless it is a plain relative path of at most kRelMax bytes
// whose parts are neither empty nor start with "."; a link anywhere in it is
// refused. What is checked and what is read is the one descriptor opened
// without following links, and at most `limit` bytes are ever read, even
// from a file that grows meanwhile.
Result<Json> creator_dropped_read(const std::string& root, const std::string& rel,
                                  std::uint64_t limit = kFileMax);

// {"size", "data" (Base64)} of the content `cid` (a "Qm…" identifier of 46
// letters and digits, white space around it ignored) through the daemon's
// "cat", at most `max_bytes` (absent: kCidMax; at most kCidMax, at least 1).
// `time_limit` bounds the whole exchange.
rt::Task<Result<Json>> creator_cid_read(std::string cid, std::optional<std::uint64_t> max_bytes,
                                        std::chrono::milliseconds time_limit = kCidTimeLimit);

// Tests change the disk at the moments a swapped-in link or a grown file
// would slip through: once the path is checked to lie in the folder, once
// the file's own metadata is checked just before it is opened, and once the
// open file is checked just before it is read. Empty in the program.
enum class Moment { checked, opening, opened };
using Hook = void (*)(Moment);
void set_read_hook(Hook hook);

// Registers `creator_dropped_list`, `creator_dropped_read` and `creator_cid_read`.
void register_commands(lib::Table& table);

}  // namespace drop_publish
