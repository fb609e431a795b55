/*
 * Keeps a short history of tool calls as one JSON array on disk and reads it back. A recording
 * first maps the name to a fixed one; then, in a single hold of SETTINGS_LOCK, it reads the whole
 * file, appends its row, drops the oldest rows beyond the limit and rewrites the file. The reader
 * shares the same loading and parsing but takes no lock, and it reports a damaged file where a
 * recording would move it aside. The clock has its own mutex, which a recording takes while
 * already holding SETTINGS_LOCK.
 */
#include "assistant/zibo_audit.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>
#include <mutex>
#include <utility>

#include "assistant/zibo_consent.h"
#include "common/atomic_file.h"
#include "common/json.h"
#include "host/paths.h"
#include "shell/lib.h"
#include "wallet/server_files.h"

namespace zibo_agent {

namespace {

std::mutex g_clock_mutex;
std::function<std::int64_t()> g_clock;  // under g_clock_mutex; empty: the system's

// A replacement clock runs while g_clock_mutex is held, so it must not call
// set_audit_clock_for_tests. Its value is used as given; only the system time is raised to 0 when
// negative.
std::int64_t audit_now() {
  {
    std::lock_guard lock(g_clock_mutex);
    if (g_clock) return g_clock();
  }
  const auto secs =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return secs < 0 ? 0 : static_cast<std::int64_t>(secs);
}

std::filesystem::path audit_path() { return paths::app_dir() / std::string(kAuditFile); }

// One row of exactly the three members with their types, or none.
std::optional<Audit> row_of(const Json& value) {
  // Exactly three members here plus the three lookups below mean that a row with an extra member
  // is refused too.
  if (!value.is_object() || value.size() != 3) return std::nullopt;
  const auto name = value.find("name");
  const auto at = value.find("at");
  const auto success = value.find("success");
  if (name == value.end() || at == value.end() || success == value.end()) return std::nullopt;
  if (!name->is_string() || !success->is_boolean()) return std::nullopt;
  // A plain integer in the signed 64-bit range; 1.0 or 1e3 is not one.
  std::int64_t when = 0;
  // is_number_integer() is also true for unsigned values, so those get their own range check:
  // 9223372036854775807 is kept, while 9223372036854775808 is refused instead of turning negative.
  if (at->is_number_integer() && !at->is_number_unsigned()) {
    when = at->get<std::int64_t>();
  } else if (at->is_number_unsigned() &&
             at->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    when = static_cast<std::int64_t>(at->get<std::uint64_t>());
  } else {
    return std::nullopt;
  }
  return Audit{name->get<std::string>(), when, success->get<bool>()};
}

// The two failures differ in what a recording may do next: Damaged allows the file to be moved
// aside, Unreadable leaves it in place.
enum class Rows : std::uint8_t { Unreadable, Damaged };

std::expected<std::vector<Audit>, Rows> read_rows() {
  auto bytes = read_settings_file(audit_path(), kMaxAuditBytes);
  if (!bytes) {
    switch (bytes.error()) {
      case FileRead::Missing:
        return std::vector<Audit>{};
      case FileRead::TooLarge:
        return std::unexpected(Rows::Damaged);
      case FileRead::Failed:
        break;
    }
    return std::unexpected(Rows::Unreadable);
  }
  auto rows = parse_audit(*bytes);
  if (!rows) return std::unexpected(Rows::Damaged);
  return std::move(*rows);
}

// Keeps a damaged file beside the new one as "zibo-audit.json.corrupt-<now>"
// (then "-2", "-3", …), never over an earlier kept copy.
bool keep_aside(const std::filesystem::path& path, std::int64_t now) {
  const std::string base = path.string() + ".corrupt-" + std::to_string(now);
  // With now = 1000 the names tried end in "corrupt-1000", "corrupt-1000-2" and so on up to
  // "corrupt-1000-100". Only a name already taken leads to another try; a different error, or
  // running out of names, leaves the file where it was.
  for (int n = 1; n <= 100; ++n) {
    const std::string name = n == 1 ? base : base + "-" + std::to_string(n);
    auto moved = atomic_file::rename_no_replace(path, name);
    if (moved) {
      std::fprintf(stderr, "zibo-audit.json could not be read and was kept as %s; a fresh record starts\n",
                   name.c_str());
      return true;
    }
    if (moved.error() != std::errc::file_exists) return false;
  }
  return false;
}

}  // namespace

// The result views one of the constants, never the argument, so it stays valid after the caller's
// text is gone.
std::string_view audited_name(std::string_view name) {
  for (auto tool : kAuditedTools)
    if (tool == name) return tool;
  return kRejectedName;
}

Json audit_json(const std::vector<Audit>& rows) {
  Json out = Json::array();
  for (const auto& row : rows) {
    Json one = Json::object();
    one["name"] = row.name;
    one["at"] = row.at;
    one["success"] = row.success;
    out.push_back(std::move(one));
  }
  return out;
}

std::string audit_text(const std::vector<Audit>& rows) { return audit_json(rows).dump(); }

std::optional<std::vector<Audit>> parse_audit(std::string_view bytes) {
  if (bytes.size() > kMaxAuditBytes) return std::nullopt;
  auto value = parse_settings_json(bytes);
  if (!value || !value->is_array()) return std::nullopt;
  std::vector<Audit> rows;
  rows.reserve(value->size());
  for (const auto& entry : *value) {
    auto row = row_of(entry);
    // One bad row refuses the whole file, so a recording never rewrites it with rows silently
    // missing.
    if (!row) return std::nullopt;
    rows.push_back(std::move(*row));
  }
  return rows;
}

Result<void> audit(std::string_view name, bool success) {
  const std::string stored(audited_name(name));
  // Reading and writing share one hold of the lock; otherwise two recordings could start from the
  // same rows and the later write would lose the other's row.
  return SETTINGS_LOCK.with([&]() -> Result<void> {
    const auto now = audit_now();
    auto rows = read_rows();
    if (!rows) {
      if (rows.error() == Rows::Unreadable || !keep_aside(audit_path(), now)) {
        return fail(std::string(kSettingsFailure));
      }
      rows = std::vector<Audit>{};
    }
    rows->push_back(Audit{stored, now, success});
    // The parser does not limit the row count, so more than one row may have to go: a file of 250
    // rows becomes 251 and loses its oldest 51.
    if (rows->size() > kMaxAuditRows) rows->erase(rows->begin(), rows->end() - kMaxAuditRows);
    if (!server::atomic_write_0600(settings_file_ops(), audit_path(), audit_text(*rows))) {
      return fail(std::string(kSettingsFailure));
    }
    return {};
  });
}

Result<std::vector<Audit>> audit_rows() {
  auto rows = read_rows();
  if (!rows) return fail(std::string(kSettingsFailure));
  return std::move(*rows);
}

void set_audit_clock_for_tests(std::function<std::int64_t()> clock) {
  std::lock_guard lock(g_clock_mutex);
  g_clock = std::move(clock);
}

void register_zibo_audit_commands(lib::Table& table) {
  table.sync("zibo_audit", {}, []() -> Result<Json> {
    auto rows = audit_rows();
    if (!rows) return fail(rows.error());
    return audit_json(*rows);
  });
}

}  // namespace zibo_agent
