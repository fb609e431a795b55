#include "node/conf.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/atomic_file.h"
#include "common/text.h"
#include "host/paths.h"
#include "shell/lib.h"

namespace conf {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFile = "vezav.conf";
constexpr std::string_view kWriteFailed = "쓰지 못했습니다: ";
// Rewriting a file we cannot read as text would throw away the owner's other lines.
constexpr std::string_view kNotText =
    "vezav.conf 에 글자로 읽을 수 없는 부분이 있어 바꾸지 않았습니다. 파일을 직접 살펴봐 주세요.";

// The whole read-modify-write of one conf_write at a time: two writers must not
// share "vezav.conf.tmp" nor lose each other's lines.
std::mutex g_write_lock;

fs::path conf_path() {
  return paths::vezav_dir() / kFile;
}

fs::path with_extension(fs::path p, std::string_view extension) {
  p.replace_extension(extension);
  return p;
}

// The byte length of the Unicode white-space character `s` starts with, or 0.
// `s` is valid UTF-8, so a lead byte never matches inside another character.
std::size_t space_length(std::string_view s) {
  if (s.empty()) return 0;
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  if (b(0) == ' ' || (b(0) >= 0x09 && b(0) <= 0x0D)) return 1;
  if (s.size() >= 2 && b(0) == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;  // NEL, NBSP
  if (s.size() < 3) return 0;
  if (b(0) == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;  // U+1680
  if (b(0) == 0xE2 && b(1) == 0x80 &&
      ((b(2) >= 0x80 && b(2) <= 0x8A) || b(2) == 0xA8 || b(2) == 0xA9 || b(2) == 0xAF))
    return 3;                                                  // U+2000..200A, 2028, 2029, 202F
  if (b(0) == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;  // U+205F
  if (b(0) == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;  // U+3000, the ideographic space
  return 0;
}

std::string_view trim(std::string_view s) {
  while (const auto n = space_length(s))
    s.remove_prefix(n);
  for (bool more = true; more && !s.empty();) {
    more = false;
    for (std::size_t n = 1; n <= 3 && n <= s.size(); ++n) {
      if (space_length(s.substr(s.size() - n)) == n) {
        s.remove_suffix(n);
        more = true;
        break;
      }
    }
  }
  return s;
}

// The lines of the text: split at LF, a CR right before the LF dropped; a final
// line without LF counts, the nothing after a final LF does not.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (nl == std::string_view::npos) {
      out.push_back(line);
      break;
    }
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    text.remove_prefix(nl + 1);
  }
  return out;
}

bool is_managed(std::string_view key) {
  return std::find(kManagedKeys.begin(), kManagedKeys.end(), key) != kManagedKeys.end();
}

// The key of a trimmed line that sets one ("key = value"), or nothing.
std::optional<std::string_view> key_of(std::string_view trimmed) {
  const auto eq = trimmed.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  return trim(trimmed.substr(0, eq));
}

// A plain signed decimal: an optional sign, at least one digit, nothing else and
// no overflow; anything else reads as 0.
std::int64_t int_value(std::string_view v) {
  std::string digits;
  if (!v.empty() && (v.front() == '+' || v.front() == '-')) {
    if (v.front() == '-') digits = "-";
    v.remove_prefix(1);
  }
  if (v.empty() || v.find_first_not_of("0123456789") != std::string_view::npos) return 0;
  digits += v;
  std::int64_t out = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
  if (ec != std::errc() || end != digits.data() + digits.size()) return 0;
  return out;
}

// A JSON integer that fits 64 signed bits, else 0 (fractions, booleans, texts...).
std::int64_t json_int(const Json& v) {
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    return u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? static_cast<std::int64_t>(u)
               : 0;
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return 0;
}

// The file as UTF-8 text, or nothing (missing, unreadable or not UTF-8).
std::optional<std::string> read_text(const fs::path& path) {
  auto r = atomic_file::read(path);
  if (!r || !text::utf8_valid(*r)) return std::nullopt;
  return std::move(*r);
}

bool wants(std::string_view key) {
  const auto content = read_text(conf_path());
  if (!content) return false;
  const std::string on = std::string(key) + "=1";
  const std::string on_word = std::string(key) + "=true";
  for (const auto raw : lines_of(*content)) {
    const auto line = trim(raw);
    if (line == on || line == on_word) return true;
  }
  return false;
}

// A setting that carries recovery words ("mnemonic", "mnemonicpassphrase" and
// their kin) is never shown, whatever its letter case.
bool names_words(std::string_view key) {
  return text::ascii_lower(key).find("mnemonic") != std::string::npos;
}

}  // namespace

Json conf_read() {
  const auto path = conf_path();
  const std::string content = read_text(path).value_or("");
  Json values = Json::object();
  Json others = Json::array();
  for (const auto raw : lines_of(content)) {
    const auto line = trim(raw);
    if (line.empty() || line.front() == '#') continue;
    const auto key = key_of(line);
    if (key && is_managed(*key)) {
      // A repeated key keeps its first place and takes the later value.
      values[std::string(*key)] = int_value(trim(line.substr(line.find('=') + 1)));
      continue;
    }
    if (key && (*key == "rpcpassword" || *key == "rpcauth" || names_words(*key))) {
      others.push_back(std::string(*key) + "=" + std::string(kMasked));
      continue;
    }
    others.push_back(std::string(line));
  }
  std::error_code ec;
  Json out = Json::object();
  out["path"] = text::utf8_lossy(path.string());
  out["exists"] = fs::exists(path, ec);
  out["values"] = std::move(values);
  out["others"] = std::move(others);
  return out;
}

Result<Json> conf_write(const Json& values) {
  std::lock_guard guard(g_write_lock);
  const auto path = conf_path();
  const auto backup = with_extension(path, ".conf.bak");
  const auto tmp = with_extension(path, ".conf.tmp");

  std::string old;
  bool exists = false;
  if (auto r = atomic_file::read(path)) {
    if (!text::utf8_valid(*r)) return fail(std::string(kNotText));
    old = std::move(*r);
    exists = true;
  } else if (r.error() != std::errc::no_such_file_or_directory) {
    return fail(std::string(kWriteFailed) + r.error().message());
  }

  if (exists) {
    std::error_code ignored;  // a missing backup must not stop the owner's change
    fs::copy_file(path, backup, fs::copy_options::overwrite_existing, ignored);
  }

  std::vector<std::string> lines;
  for (const auto raw : lines_of(old)) {
    const auto key = key_of(trim(raw));
    if (key && is_managed(*key)) continue;
    lines.emplace_back(raw);
  }

  Json wrote = Json::array();
  const Json given = values.is_object() ? values : Json::object();
  for (const auto key : kManagedKeys) {
    const auto it = given.find(std::string(key));
    if (it == given.end() || it->is_null()) continue;
    const std::int64_t value = json_int(*it);
    lines.push_back(std::string(key) + "=" + std::to_string(value));
    wrote.push_back(Json{{"key", std::string(key)}, {"value", value}});
  }
  while (!lines.empty() && trim(lines.back()).empty())
    lines.pop_back();

  std::string content;
  for (const auto& line : lines) {
    content += line;
    content += '\n';
  }
  if (lines.empty()) content = "\n";

  // The file may carry the node's RPC password, hence 0600.
  if (auto done = atomic_file::write_via(path, tmp, content); !done) {
    return fail(std::string(kWriteFailed) + done.error().message());
  }
  Json out = Json::object();
  out["wrote"] = std::move(wrote);
  out["backup"] = text::utf8_lossy(backup.string());
  out["needs_restart"] = true;
  return out;
}

bool wants_assetindex() {
  return wants("assetindex");
}

bool wants_addressindex() {
  return wants("addressindex");
}

void register_commands(lib::Table& table) {
  table.sync("conf_read", {}, [] { return conf_read(); });
  // The write flushes the file to disk: off the window thread.
  table.sync_blocking("conf_write", {"values"}, [](Json values) { return conf_write(values); });
}

}  // namespace conf
