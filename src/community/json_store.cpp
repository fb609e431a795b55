/*
 * Reads and rewrites whole JSON store files and moves unreadable ones aside. Readers tell a
 * missing file, which is a fresh start, from a damaged one. Setting aside is left to the caller
 * and must come before save, which replaces whatever is there.
 */
#include "community/json_store.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <system_error>

#include "common/atomic_file.h"
#include "common/json.h"
#include "common/text.h"

namespace json_store {

namespace fs = std::filesystem;

// Read errors other than a missing file, such as denied permission, also count as damaged. Any
// valid JSON passes, even a bare number, so callers check the shape.
Loaded load(const fs::path& file) {
  auto text = atomic_file::read(file);
  if (!text) {
    if (text.error() == std::errc::no_such_file_or_directory) return {};
    return {std::nullopt, true};
  }
  Json doc = Json::parse(*text, nullptr, false);
  if (doc.is_discarded()) return {std::nullopt, true};
  return {std::move(doc), false};
}

Result<void> set_aside(const fs::path& file, std::int64_t now) {
  fs::path aside = file;
  aside += ".damaged-" + std::to_string(now);
  // An existing name is not replaced, so a second set-aside within the same second fails instead
  // of overwriting the first.
  if (auto moved = atomic_file::rename_no_replace(file, aside); !moved) return fail(moved.error().message());
  std::fprintf(stderr, "[store] %s could not be read; kept as %s\n", text::path_text(file.filename()).c_str(),
               text::path_text(aside.filename()).c_str());
  return {};
}

List read_list_through(file_ops::Ops& ops, const fs::path& file, std::string_view key) {
  std::string text;
  const int r = ops.read(file, &text);
  if (r == -ENOENT) return {};
  if (r < 0) return {Json::array(), true};
  return list_of(text, key);
}

List list_of(const std::string& text, std::string_view key) {
  Json doc = Json::parse(text, nullptr, false);
  // A failed parse gives a discarded value, which is no object either, so one test covers both.
  if (!doc.is_object()) return {Json::array(), true};
  auto it = doc.find(key);
  if (it == doc.end() || !it->is_array()) return {Json::array(), true};
  return {std::move(*it), false};
}

Result<void> set_aside_through(file_ops::Ops& ops, const fs::path& file, std::int64_t now) {
  const std::string stem = file.filename().string() + ".damaged-" + std::to_string(now);
  fs::path aside = file.parent_path() / stem;
  std::error_code ec;
  // With now = 5, tries ".damaged-5", then ".damaged-5-1", ".damaged-5-2" and so on.
  // symlink_status does not follow links, so a dangling link also counts as a taken name.
  for (int n = 1; fs::exists(fs::symlink_status(aside, ec)); ++n)
    aside = file.parent_path() / (stem + "-" + std::to_string(n));
  if (const int r = ops.rename(file, aside); r < 0) return fail(file_ops::describe(-r));
  if (const int r = ops.sync_dir(file.parent_path()); r < 0) return fail(file_ops::describe(-r));
  std::fprintf(stderr, "[store] %s could not be read; kept as %s\n", text::path_text(file.filename()).c_str(),
               text::path_text(aside.filename()).c_str());
  return {};
}

Result<void> save(const fs::path& file, const Json& doc) {
  if (auto made = atomic_file::make_dirs(file.parent_path()); !made) return fail(made.error().message());
  // Invalid UTF-8 is written as replacement characters; the default handler would throw.
  const std::string body = doc.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
  if (auto written = atomic_file::write(file, body); !written) return fail(written.error().message());
  return {};
}

std::int64_t now_unix() {
  const auto secs =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  return secs < 0 ? 0 : static_cast<std::int64_t>(secs);
}

}  // namespace json_store
