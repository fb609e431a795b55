// The downloadable voice pack: fetched, resumed and checked file by file.
//
// One download task at a time (RUN) fetches the files of the TTS table
// (zibo_tts::FILES) from the model hub into the data folder's "zibo-voice",
// each through a ".part" beside its final name that a later run resumes with
// a range request. A file becomes final only once its length and SHA-256
// match the pack's description; a small record beside it (".ok") then holds
// the size, change time and digest that were checked, so a file damaged or
// replaced later no longer counts as complete. Every failure is a short code
// ("network", "mismatch", ...) that the page turns into its own sentence.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/core.h"
#include "shell/rt.h"

namespace lib {
class Table;
}
namespace file_ops {
class Ops;
}

namespace zibo_voice_pack {

// One file to fetch.
struct Item {
  std::string path;    // below the pack folder, "onnx/vocoder.onnx"
  std::string sha256;  // expected digest, 64 hexadecimal characters
  std::uint64_t size = 0;
};

// The pinned revision and the Items in the order of the TTS table.
struct Bundle {
  std::string revision;
  std::vector<Item> items;
  std::uint64_t total = 0;  // the Items' sizes added up
};

// The pack's description compiled into the program (a build input naming a
// JSON file). Parsed on every use, never read from disk.
std::string manifest_text();
// The description named by SABLEWICK_VOICE_MANIFEST_FILE, read once (tests of
// the whole program point it at a pack of their own; the TTS table then takes
// its sizes from it too); none when unset. An unreadable file or one over
// 64 KiB reads as an empty text, which every download refuses as "manifest".
const std::optional<std::string>& run_time_manifest();
// Test seam: another description (nullopt: the built-in one again).
void set_manifest_for_tests(std::optional<std::string> text);

// The Items of a description, or the code of the first check that failed:
// "manifest", "revision", "files", "missing-in-manifest", "sha", "size-differs".
std::expected<Bundle, std::string> parse_items(std::string_view manifest);
// parse_items of manifest_text().
std::expected<Bundle, std::string> bundled_items();

// One running download, shared between the task and the commands.
struct Run {
  std::atomic<bool> cancel{false};
  std::atomic<std::uint64_t> done{0};
  std::uint64_t total = 0;
};

template <class T>
struct Locked {
  std::mutex mutex;
  T value{};
};

// Present exactly while a download task runs.
extern Locked<std::shared_ptr<Run>> RUN;
// The outcome of the last finished download ({ok: true}, {ok: false, reason,
// ...}); cleared when a download starts and by zibo_voice_remove.
extern Locked<std::optional<Json>> LAST;

// The data folder's "zibo-voice".
std::filesystem::path pack_folder();
// The final path with ".part" appended.
std::filesystem::path part_path(const std::filesystem::path& final_path);
// The record kept beside a verified final file: the final path with ".ok".
std::filesystem::path record_path(const std::filesystem::path& final_path);

// Whether the record beside `final_path` names the file's present size and
// change time and the digest `sha256`. Reads lengths and a small file only.
bool record_matches(const std::filesystem::path& final_path, std::string_view sha256);

// Free bytes on the volume of `folder` (available blocks times the block
// size, saturating); none when the query fails.
std::optional<std::uint64_t> free_bytes(const std::filesystem::path& folder);
using FreeBytes = std::function<std::optional<std::uint64_t>(const std::filesystem::path&)>;

// Too little room: the bytes required (1.5 times what is still to fetch) and
// the bytes free.
struct NoSpace {
  std::uint64_t need = 0;
  std::uint64_t have = 0;
};
// Nothing when the download may start. Needs only file lengths; the folder is
// made (and asked) only when some byte is still to fetch.
std::optional<NoSpace> check_space(const std::filesystem::path& folder, const std::vector<Item>& items,
                                   const FreeBytes& free);

// Whether the final file is whole: a regular file of the Item's size whose
// SHA-256 is the Item's. Blocking (reads the file in 1 MiB blocks).
bool is_final(const std::filesystem::path& final_path, const Item& item);

// Where and how the download task works. The hub's address is a build
// setting (SABLEWICK_MODEL_HUB), overridden at run time by the environment
// setting SABLEWICK_MODEL_HUB_BASE (tests point it at their double).
struct Settings {
  std::string base;  // hub address + "/supertone-oss-archive/supertonic-3/resolve"
  std::chrono::milliseconds pause{1'500};        // between attempts of one file
  std::chrono::milliseconds stall{40'000};       // longest wait for the next piece of body
  std::chrono::milliseconds connect{20'000};
  std::chrono::milliseconds progress_every{300};
};
Settings settings();
// Test seam: the timings of every later task (nullopt: the built-in ones).
void set_timing_for_tests(std::optional<Settings> timing);

// The file calls the download makes for the pack's files (tests put in their
// own to stop the process at one of them); nullptr restores the system's.
// Answers the one replaced.
file_ops::Ops* use_file_ops(file_ops::Ops* ops);

// How the task tells the windows: event name and payload, to every window.
using Sender = std::function<void(const std::string& event, const Json& payload)>;
// Set once by the program (and by tests); nothing is sent while unset.
void set_sender(Sender sender);

// The whole download of `bundle` into `folder`, reporting to `run` and the
// windows: the outcome object. Does not touch RUN or LAST.
rt::Task<Json> download_all(std::filesystem::path folder, Bundle bundle, std::shared_ptr<Run> run,
                            Settings settings);

// The commands' bodies (each answers a JSON object, never an error).
Json pack_status();
Json voice_download();
Json voice_cancel();
rt::Task<Json> voice_remove();

// Registers zibo_voice_pack_status, zibo_voice_download, zibo_voice_cancel
// and zibo_voice_remove.
void register_commands(lib::Table& table);

}  // namespace zibo_voice_pack
