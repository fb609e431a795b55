#include "node/nodever.h"

#include <atomic>
#include <charconv>
#include <cstdint>
#include <vector>

#include "common/json.h"
#include "common/proc.h"
#include "common/text.h"
#include "node/services.h"
#include "shell/lib.h"

namespace nodever {
namespace {

constexpr unsigned kMajor = 4;
constexpr unsigned kMinor = 8;

// A node asked only for its version answers at once; one that starts up instead
// (a program that ignores "-version") must not hold the status panel.
std::atomic<std::int64_t> g_limit_ms{10'000};

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// An unsigned 32-bit decimal number filling the whole text.
std::optional<std::uint32_t> read_u32(std::string_view s) {
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

std::string_view say_for(const std::optional<bool>& ok) {
  if (!ok) return kSayUnknown;
  return *ok ? kSayOk : kSayTooOld;
}

}  // namespace

std::optional<bool> line_ok(std::string_view line) {
  std::size_t at = std::string_view::npos;
  for (std::size_t i = 0; i + 1 < line.size(); ++i) {
    if (line[i] == 'v' && is_digit(line[i + 1])) {
      at = i + 1;
      break;
    }
  }
  if (at == std::string_view::npos) return std::nullopt;
  std::size_t end = at;
  while (end < line.size() && (is_digit(line[end]) || line[end] == '.'))
    ++end;
  const std::string_view version = line.substr(at, end - at);

  const auto dot = version.find('.');
  const auto major = read_u32(version.substr(0, dot));
  if (!major) return std::nullopt;
  std::uint32_t minor = 0;
  if (dot != std::string_view::npos) {
    const std::string_view rest = version.substr(dot + 1);
    // An unreadable minor number (empty, too large) counts as 0: only the major
    // number can make the whole version unreadable.
    minor = read_u32(rest.substr(0, rest.find('.'))).value_or(0);
  }
  return *major > kMajor || (*major == kMajor && minor >= kMinor);
}

Reading read_version_output(std::string_view output) {
  const std::string text = text::utf8_lossy(output);
  Reading reading;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + start, end - start);
    if (!line.empty() && line.back() == '\r' && end < text.size()) line.remove_suffix(1);
    start = end + 1;
    if (line.find('v') == std::string_view::npos || line.find('.') == std::string_view::npos) continue;
    reading.line = std::string(text::trim(line));
    reading.ok = line_ok(*reading.line);
    break;
  }
  return reading;
}

Json node_version() {
  const auto program = services::which("ravend");
  if (!program) {
    Json out = Json::object();
    out["known"] = false;
    out["why"] = std::string(kNotFound);
    return out;
  }

  Reading reading;
  proc::Options options;
  options.timeout = std::chrono::milliseconds(g_limit_ms.load());
  options.max_output = 64 * 1024;
  // The exit status plays no part: a node that prints its version and then
  // complains is judged by what it printed. One cut off by the limit is not.
  if (const auto ran = proc::run({*program, "-version"}, options); ran && !ran->timed_out) {
    reading = read_version_output(ran->out);
  }

  Json out = Json::object();
  out["known"] = true;
  out["path"] = *program;
  out["line"] = reading.line ? Json(*reading.line) : Json(nullptr);
  out["ok"] = reading.ok ? Json(*reading.ok) : Json(nullptr);
  out["say"] = std::string(say_for(reading.ok));
  return out;
}

void set_version_limit_for_tests(std::chrono::milliseconds limit) {
  g_limit_ms.store(limit.count());
}

void register_commands(lib::Table& table) {
  // Waits for a child program: kept off the window thread.
  table.sync_blocking("node_version", {}, [] { return node_version(); });
}

}  // namespace nodever
