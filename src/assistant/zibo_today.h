// Today's wallet, sales, orders, backup and node, in one summary for the main window.
//
// Built only from local data, through the same guarded tool read the agent
// uses (no consent record, no message), so every source is projected to its
// public fields; nothing leaves the computer. Each source read is recorded in
// the audit file, one row per source, after all five have ended.
//
// The summary, members in this order:
//   {"wallet":"no_data"}  the wallet state could not be read within the limit
//   {"wallet":"locked"}   the wallet is locked (or its unlock period is over)
//   {"wallet":"open", "wallet_balance":…, "shop_sales":…, "shop_orders":…,
//    "backup_status":…, "node_status":…}   each a tool answer, or
//                                         {"status":"no_data"} when it failed or was slow
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string_view>

#include "assistant/zibo_agent.h"
#include "common/core.h"
#include "shell/rt.h"

namespace lib {
class Table;
}

namespace zibo_agent {

class Source;

// The summary's sources, in the order they are read, recorded and answered.
inline constexpr std::array<std::string_view, 5> kTodaySources = {"wallet_balance", "shop_sales", "shop_orders",
                                                                  "backup_status", "node_status"};

// The audit recorder is the agent's AuditFn (zibo_agent.h): one row (tool
// name, success), nothing or the failure text.

// The bound of the wallet-state read and of each source read, 4 s. Tests
// shorten it; the program never changes it.
inline constexpr std::chrono::milliseconds kTodayLimit{4'000};
void set_today_limit_for_tests(std::chrono::milliseconds limit);

// The summary over `source` (the local data source in the program), recording
// with `audit`, for the owner's local day at `tz` minutes east of UTC
// (-840..840). Fails with the bad-arguments sentence for another offset, or
// with the recorder's text when a row cannot be written (no summary then).
// `source` must outlive every read it starts, also reads abandoned at the limit.
rt::Task<Result<Json>> today_with(Source& source, AuditFn audit, std::int64_t tz);

// Registers zibo_today (argument tz).
void register_zibo_today_commands(lib::Table& table);

}  // namespace zibo_agent
