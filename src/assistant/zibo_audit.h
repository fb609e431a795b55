// The record of every tool read the assistant made, kept in "zibo-audit.json".
//
// One short row per tool call: which tool, when, and whether it worked; never
// any of the data the tool saw. Only the 18 registry names are stored as they
// are; any other name (a model's invention, a caller's typo) is stored as
// "rejected", so no text chosen by a model or a caller reaches the file.
//
// The file is one compact JSON array, oldest row first, at most 200 rows.
// Each row is read, appended and written under SETTINGS_LOCK (zibo_consent.h).
// A damaged file (more than 65,536 bytes, or not exactly such an array) is
// kept aside as "zibo-audit.json.corrupt-<unix seconds>" by the next
// recording, which then starts a fresh file with its own row; until then the
// reader answers kSettingsFailure. A file that cannot be read at all is left
// where it is and every recording fails.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/core.h"

namespace lib {
class Table;
}

namespace zibo_agent {

inline constexpr std::string_view kAuditFile = "zibo-audit.json";
inline constexpr std::size_t kMaxAuditBytes = 65'536;
inline constexpr std::size_t kMaxAuditRows = 200;
// The stored name of every call whose name is not a registry tool.
inline constexpr std::string_view kRejectedName = "rejected";

// The names kept as they are, in registry order.
inline constexpr std::array<std::string_view, 18> kAuditedTools{
    "wallet_balance", "recent_transactions", "rvn_price_krw", "shop_sales",      "shop_orders",
    "node_status",    "backup_status",       "fee_status",    "chain_overview",  "security_rank",
    "node_reach",     "settings_status",     "groupbuy_status", "prepare_send",  "open_screen",
    "prepare_promo",  "prepare_node",        "prepare_setting"};

// One row.
struct Audit {
  std::string name;     // a registry name or "rejected"
  std::int64_t at = 0;  // Unix seconds when recorded (0 before 1970)
  bool success = false;
  bool operator==(const Audit&) const = default;
};

// The name as it is stored: itself when it is exactly a registry name, else "rejected".
std::string_view audited_name(std::string_view name);

// The rows as the command answers them: [{"name", "at", "success"}, …].
Json audit_json(const std::vector<Audit>& rows);
// The compact file text of the rows ([{"name":…,"at":…,"success":…},…]).
std::string audit_text(const std::vector<Audit>& rows);
// The rows of a file's bytes, or none when they are not exactly one array of
// rows of the three members (at most kMaxAuditBytes).
std::optional<std::vector<Audit>> parse_audit(std::string_view bytes);

// Records one row; nothing, or kSettingsFailure (broken lock, unreadable file,
// failed write). A blocking call that holds the lock for one small read and write.
Result<void> audit(std::string_view name, bool success);

// Every row in file order; none when the file does not exist; kSettingsFailure
// when it cannot be read, is too large or is malformed. Takes no lock.
Result<std::vector<Audit>> audit_rows();

// The clock of the rows, in Unix seconds (nullptr: the system's). For tests.
void set_audit_clock_for_tests(std::function<std::int64_t()> clock);

// Registers zibo_audit, answered at once on the delivering thread.
void register_zibo_audit_commands(lib::Table& table);

}  // namespace zibo_agent
