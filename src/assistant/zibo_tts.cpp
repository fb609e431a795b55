/*
 * Tells the page whether the downloaded voice pack is whole and hands out its files in pieces. One
 * table of eight rows, filled on first use from the pack's description or the built-in sizes,
 * gives the keys, paths and lengths that the checks and reads go by. A read first picks a folder
 * through folder_for, which wants a complete pack for anything but the licence, and then
 * read_range copies the bytes. Both commands do their file work on the blocking pool.
 */
#include "assistant/zibo_tts.h"

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "assistant/zibo_voice_pack.h"
#include "common/https.h"
#include "host/paths.h"
#include "shell/lib.h"

namespace zibo_tts {
namespace fs = std::filesystem;
namespace {

constexpr std::array<std::uint64_t, 8> kBuiltInSizes = {
#include "assistant/zibo_tts_sizes.inc"
#include "common/json.h"
#include "common/json_in.h"
};

// The rows pair with `sizes` by position, so moving a row here means moving its size in the
// built-in list as well. Keys and paths are string literals, which is why File can hold plain
// views of them.
std::array<File, 8> make_table(const std::array<std::uint64_t, 8>& sizes) {
  return {File{"dp", "onnx/duration_predictor.onnx", sizes[0]},
          File{"enc", "onnx/text_encoder.onnx", sizes[1]},
          File{"vec", "onnx/vector_estimator.onnx", sizes[2]},
          File{"voc", "onnx/vocoder.onnx", sizes[3]},
          File{"cfg", "onnx/tts.json", sizes[4]},
          File{"indexer", "onnx/unicode_indexer.json", sizes[5]},
          File{"style", "voice_styles/F1.json", sizes[6]},
          File{"license", "LICENSE", sizes[7]}};
}

// The sizes of a description's entries for the table's paths; the built-in
// ones for any path it does not give as an unsigned number.
std::array<std::uint64_t, 8> sizes_of(const std::string& manifest) {
  std::array<std::uint64_t, 8> out = kBuiltInSizes;
  const Json m = json_in::read(manifest);
  if (m.is_discarded() || !m.is_object() || !m.contains("files") || !m["files"].is_array()) return out;
  // Only the paths of these rows are used, to find which description entry belongs to which
  // position.
  const auto rows = make_table(kBuiltInSizes);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    for (const Json& e : m["files"]) {
      if (!e.is_object() || e.value("path", std::string()) != rows[i].path) continue;
      // The first entry with the path decides: if its size is negative, a fraction or text, the
      // built-in size stays and no later entry is tried.
      if (e.contains("size") && e["size"].is_number_unsigned()) out[i] = e["size"].get<std::uint64_t>();
      break;
    }
  }
  return out;
}

// Built once, on the first call, so a description that changes later is not picked up. The
// reference is mutable because set_sizes_for_tests overwrites the rows in place.
std::array<File, 8>& table() {
  static std::array<File, 8> t = [] {
    const auto& file = zibo_voice_pack::run_time_manifest();
    return make_table(file ? sizes_of(*file) : kBuiltInSizes);
  }();
  return t;
}

// The pointer leads into the shared table: it stays valid for the whole run, but the row behind it
// changes when the sizes are replaced. Null for an unknown key.
const File* find_key(std::string_view key) {
  for (const File& f : FILES())
    if (f.key == key) return &f;
  return nullptr;
}

// The length of a regular file (links followed, as any reader would), or none.
std::optional<std::uint64_t> regular_size(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

// The folder read for `key`, or "missing".
std::expected<fs::path, std::string> folder_for(std::string_view key) {
  if (auto root = complete_root()) return *root;
  if (key == "license") {
    for (const fs::path& r : bundled_roots())
      if (license_ok(r)) return r;
    if (license_ok(downloaded_root())) return downloaded_root();
  }
  return std::unexpected(std::string("missing"));
}

rt::Task<lib::Answer> read_command(std::string key, std::uint64_t offset, std::uint64_t len);

}  // namespace

const std::array<File, 8>& FILES() { return table(); }

void set_sizes_for_tests(std::optional<std::array<std::uint64_t, 8>> sizes) {
  if (sizes) {
    table() = make_table(*sizes);
  } else {
    const auto& file = zibo_voice_pack::run_time_manifest();
    table() = make_table(file ? sizes_of(*file) : kBuiltInSizes);
  }
}

fs::path downloaded_root() { return paths::app_dir() / "zibo-voice"; }

std::vector<fs::path> roots() { return {downloaded_root()}; }

std::optional<fs::path> resource_dir() {
  const std::string set = https::setting("SABLEWICK_RESOURCE_DIR", "");
  if (!set.empty()) return fs::path(set);
  std::error_code ec;
  // The link gives the program's real location, so a start through a symbolic link still finds the
  // folder beside the program itself.
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return std::nullopt;
  return exe.parent_path();
}

std::vector<fs::path> bundled_roots() {
  const auto dir = resource_dir();
  if (!dir) return {};
  return {*dir / "zibo-voice", *dir / "resources" / "zibo-voice"};
}

std::vector<std::string> missing_in(const fs::path& folder) {
  std::vector<std::string> out;
  for (const File& f : FILES()) {
    const auto size = regular_size(folder / f.path);
    if (!size || *size != f.size) out.emplace_back(f.key);
  }
  return out;
}

std::optional<fs::path> complete_root() {
  const fs::path root = downloaded_root();
  // The length check costs one stat per file and comes first, so an absent or partial pack is
  // turned down before any record is looked up.
  if (!missing_in(root).empty()) return std::nullopt;
  // A length alone would take a damaged file of the right size for a good
  // one, for ever: only the files the download checked, unchanged since, count.
  const auto bundle = zibo_voice_pack::bundled_items();
  // Without the bundled list there are no digests to compare with, so even a pack with all the
  // right lengths counts as incomplete.
  if (!bundle) return std::nullopt;
  for (const auto& item : bundle->items)
    if (!zibo_voice_pack::record_matches(root / item.path, item.sha256)) return std::nullopt;
  return root;
}

bool license_ok(const fs::path& folder) {
  const File* lic = find_key("license");
  const auto size = regular_size(folder / "LICENSE");
  return lic != nullptr && size && *size == lic->size;
}

std::expected<std::vector<std::uint8_t>, std::string> read_range(const fs::path& folder, std::string_view key,
                                                                 std::uint64_t offset, std::uint64_t len) {
  const File* f = find_key(key);
  if (f == nullptr) return std::unexpected(std::string("key"));
  // The offset test also keeps `f->size - offset` below from wrapping around, and the upper bound
  // on `len` caps the buffer one call can allocate.
  if (offset >= f->size || len < 1 || len > kMaxRead) return std::unexpected(std::string("range"));
  const fs::path path = folder / f->path;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(std::string("open"));
  // Closes the descriptor on each of the returns below, failures included.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  if (::lseek(fd, static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(-1))
    return std::unexpected(std::string("seek"));
  // With a size of 100, an offset of 90 and a len of 32, `want` is 10: the last piece is short,
  // not an error.
  const std::uint64_t want = std::min(len, f->size - offset);
  std::vector<std::uint8_t> out(want);
  std::uint64_t got = 0;
  while (got < want) {
    const ssize_t n = ::read(fd, out.data() + got, want - got);
    if (n < 0 && errno == EINTR) continue;
    // Zero means the file ended before the table's length, for instance because it was cut after
    // the check. That fails the read instead of answering fewer bytes than promised.
    if (n <= 0) return std::unexpected(std::string("read"));
    got += static_cast<std::uint64_t>(n);
  }
  return out;
}

Json status() {
  Json out = Json::object();
  if (complete_root()) {
    Json sizes = Json::array();
    for (const File& f : FILES()) {
      Json row = Json::array();
      row.push_back(std::string(f.key));
      row.push_back(f.size);
      sizes.push_back(std::move(row));
    }
    out["ok"] = true;
    out["sizes"] = std::move(sizes);
    return out;
  }
  out["ok"] = false;
  // The list can be empty although ok is false: it knows lengths only, while complete_root also
  // wants matching records.
  out["missing"] = missing_in(downloaded_root());
  return out;
}

namespace {

rt::Task<lib::Answer> read_command(std::string key, std::uint64_t offset, std::uint64_t len) {
  auto pick = [&key] { return folder_for(key); };
  auto folder = co_await rt::blocking(std::move(pick));
  if (!folder) co_return fail(folder.error());
  // The references point into this coroutine's frame, which stays alive while it waits for the
  // job.
  auto job = [&folder, &key, offset, len] { return read_range(*folder, key, offset, len); };
  // std::expected needs some value before the job has run; "join" is also what the page gets when
  // the job throws.
  std::expected<std::vector<std::uint8_t>, std::string> bytes = std::unexpected(std::string("join"));
  try {
    bytes = co_await rt::blocking(std::move(job));
  } catch (...) {
    co_return fail("join");
  }
  if (!bytes) co_return fail(bytes.error());
  co_return lib::raw(std::move(*bytes));
}

}  // namespace

void register_commands(lib::Table& table) {
  table.task("zibo_tts_status", {}, []() -> rt::Task<lib::Answer> {
    auto job = [] { return status(); };
    co_return co_await rt::blocking(std::move(job));
  });
  table.task("zibo_tts_read", {"key", "offset", "len"},
             [](std::string key, std::uint64_t offset, std::uint64_t len) -> rt::Task<lib::Answer> {
               co_return co_await read_command(std::move(key), offset, len);
             });
}

}  // namespace zibo_tts
