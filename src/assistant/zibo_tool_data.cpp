/*
 * Runs one of the assistant's read tools and returns a small, filtered JSON answer. A command
 * enters through tool_command, which puts a time limit around read_tool and writes an audit row;
 * read_tool takes the call through its gates and then asks a Source for the raw value. Local::get
 * maps the tool name to node, price, shop, backup or settings code and sends file and ledger work
 * to the blocking pool. The replaceable clock is shared mutable state under a mutex, read by both
 * the lock gate and the day calculation.
 */
#include "assistant/zibo_tool_data.h"

#include <array>
#include <exception>
#include <limits>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/steady_timer.hpp>

#include "assistant/zibo_audit.h"
#include "assistant/zibo_consent.h"
#include "assistant/zibo_tool_view.h"
#include "assistant/zibo_tools.h"
#include "backup/backup.h"
#include "common/civil.h"
#include "common/json.h"
#include "community/groupbuy.h"
#include "node/chain_info.h"
#include "node/conf.h"
#include "node/vezav.h"
#include "shell/lib.h"
#include "shell/rt_within.h"
#include "shop/devfee.h"
#include "shop/ledger.h"
#include "shop/price.h"
#include "shop/shop.h"
#include "wallet/server_files.h"

namespace zibo_agent {

namespace {

namespace asio = boost::asio;

// read_tool compares names with this list to decide whether to ask for the wallet's lock state
// first. A new tool that shows private money data has to be added here, or it will run while the
// wallet is locked.
constexpr std::array<std::string_view, 6> kWalletPrivate{"wallet_balance", "recent_transactions", "shop_sales",
                                                         "shop_orders",    "fee_status",          "groupbuy_status"};
constexpr std::uint32_t kDefaultCount = 5;

std::mutex g_clock_mutex;
std::function<std::int64_t()> g_clock;  // under g_clock_mutex; empty: the system's

std::int64_t tool_now() {
  {
    // The replacement clock runs with the mutex held, so it must not call tool_now or
    // set_tool_clock_for_tests itself: std::mutex is not recursive.
    std::lock_guard lock(g_clock_mutex);
    if (g_clock) return g_clock();
  }
  return static_cast<std::int64_t>(server::now_unix());
}

Json status_only(std::string_view status) {
  Json out = Json::object();
  out["status"] = status;
  return out;
}

// A JSON integer in the signed 64-bit range.
std::optional<std::int64_t> whole(const Json* value) {
  if (value == nullptr) return std::nullopt;
  if (value->is_number_unsigned()) {
    const auto u = value->get<std::uint64_t>();
    // Checked before the cast: 9223372036854775808, one above the signed maximum, gives nullopt
    // instead of turning negative.
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (value->is_number_integer()) return value->get<std::int64_t>();
  return std::nullopt;
}

const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// The number of entries of a list member, or null.
Json count_of(const Json& object, std::string_view key) {
  const Json* list = member(object, key);
  if (list == nullptr || !list->is_array()) return Json(nullptr);
  return Json(list->size());
}

Json member_or_null(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  return value == nullptr ? Json(nullptr) : *value;
}

std::uint32_t count_arg(const Json& args) {
  auto count = whole(member(args, "count"));
  if (!count || *count < 0 || *count > std::numeric_limits<std::uint32_t>::max()) return kDefaultCount;
  return static_cast<std::uint32_t>(*count);
}

// The ledger summary of those local days; {"status": "no_data"} while the
// shop has no settings.
rt::Task<Result<Json>> sales(std::int64_t from, std::int64_t to, std::int64_t tz, bool with_pending) {
  auto job = [from, to, tz, with_pending]() -> Result<Json> {
    const Json shop = shop::shop_load();
    if (!shop.is_object() || shop.empty()) return status_only("no_data");
    Json summary = ledger::ledger_range(from, to, tz, std::nullopt);
    if (with_pending && summary.is_object()) summary["pending"] = ledger::ledger_pending();
    return summary;
  };
  co_return co_await rt::blocking(std::move(job));
}

// Reduces the overview to two list lengths and two copied members, so the entries themselves stop
// here. A member that is missing or not a list becomes a null count, which project leaves out.
rt::Task<Result<Json>> groupbuys(std::int64_t today, std::int64_t now) {
  auto job = [today, now]() { return groupbuy::gb_overview(today, now); };
  auto board = co_await rt::blocking(std::move(job));
  if (!board) co_return fail(board.error());
  Json out = Json::object();
  out["items"] = count_of(*board, "items");
  out["problems"] = count_of(*board, "problems");
  out["to_ship"] = member_or_null(*board, "to_ship");
  out["refund_due"] = member_or_null(*board, "refund_due");
  co_return out;
}

// A read of the data folder, on the blocking pool: the runtime's I/O threads
// also serve the phones.
rt::Task<Result<Json>> folder_read(Json (*read)()) {
  auto job = [read]() -> Result<Json> { return read(); };
  co_return co_await rt::blocking(std::move(job));
}

Json conf_values() { return member_or_null(conf::conf_read(), "values"); }
Json read_backup_survey() { return backup::backup_survey(); }
Json read_fee_owed() { return devfee::fee_owed(); }

// Sets the success flag of the audit row: answers such as locked, no_data or stale count as
// unsuccessful although they are not errors.
bool status_ok(const Result<Json>& answer) {
  if (!answer || !answer->is_object()) return false;
  const Json* status = member(*answer, "status");
  return status != nullptr && status->is_string() && status->get_ref<const std::string&>() == "ok";
}

}  // namespace

// ---------------------------------------------------------------------------

bool wallet_private(std::string_view name) {
  for (auto tool : kWalletPrivate)
    if (tool == name) return true;
  return false;
}

// The offset is added before the split into days, and floor_div rounds down for negative sums too.
// For now = 54000 and tz = 540 the sum is 86400, which is day 1, 2 January 1970; for now = 0 and
// tz = -60 it is -3600, which is day -1. A date that pack cannot express becomes 0.
std::int64_t local_day(std::int64_t now, std::int64_t tz) {
  const civil::Wide seconds = static_cast<civil::Wide>(now < 0 ? 0 : now) + static_cast<civil::Wide>(tz) * 60;
  const auto date = civil::civil_from_days(civil::floor_div(seconds, 86'400));
  return civil::pack(date).value_or(0);
}

// Closed unless the flag is the boolean true, so 1 or "true" does not open it. With now = 1000, an
// expiry of 1000 is over and 1001 is still open; an expiry that is no integer sets no limit.
bool wallet_open(const Json& lock, std::int64_t now) {
  const Json* unlocked = member(lock, "unlocked");
  if (unlocked == nullptr || !unlocked->is_boolean() || !unlocked->get<bool>()) return false;
  const Json* until = member(lock, "unlocked_until");
  if (until == nullptr || !until->is_number_integer()) return true;
  // An unsigned value past the signed range lies far beyond now.
  if (until->is_number_unsigned() &&
      until->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return true;
  // Negative, or not after now: the unlock period is over.
  return until->get<std::int64_t>() > now;
}

// now is read once, so the day and the moment given to groupbuys belong together. The lock source
// is answered here although validate does not know it, which is why the gate in read_tool asks the
// source directly instead of calling read_tool.
rt::Task<Result<Json>> Local::get(std::string name, Json args, std::int64_t tz) {
  const std::int64_t now = tool_now();
  const std::int64_t today = local_day(now, tz);
  if (name == "wallet_balance") co_return co_await vezav::wallet_balance();
  if (name == "recent_transactions") co_return co_await vezav::recent_transactions(count_arg(args));
  if (name == "rvn_price_krw") co_return co_await price::rvn_rate("KRW");
  if (name == "shop_sales" || name == "shop_orders") {
    const auto from = whole(member(args, "from")).value_or(today);
    const auto to = whole(member(args, "to")).value_or(today);
    co_return co_await sales(from, to, tz, name == "shop_orders");
  }
  if (name == "node_status") co_return co_await vezav::node_status();
  if (name == "backup_status") co_return co_await folder_read(&read_backup_survey);
  if (name == "fee_status") co_return co_await folder_read(&read_fee_owed);
  if (name == "chain_overview") co_return co_await chain_info::chain_overview();
  if (name == "security_rank") co_return co_await chain_info::chain_security();
  if (name == "node_reach") co_return co_await vezav::node_reachability();
  if (name == "settings_status") co_return co_await folder_read(&conf_values);
  if (name == "groupbuy_status") co_return co_await groupbuys(today, now);
  if (name == kLockSource) co_return co_await vezav::wallet_lock_state();
  co_return fail(std::string(kToolBadCall));
}

Result<Json> within_result_cap(Json answer) {
  // The dump serves to measure the size; the answer itself is returned unchanged. The replace
  // handler keeps invalid UTF-8 from throwing. 4096 bytes pass, 4097 fail.
  const std::string compact = answer.dump(-1, ' ', false, Json::error_handler_t::replace);
  if (compact.size() > kMaxToolResultBytes) return fail(std::string(kToolTooLarge));
  return answer;
}

rt::Task<Result<Json>> read_tool(Source& source, std::string name, Json args, std::string message,
                                 const Consent* consent, std::int64_t tz) {
  if (auto valid = validate(name, args); !valid) co_return fail(valid.error());
  if (is_prepare_tool(name)) co_return fail(std::string(kPrepareRefused));
  if (consent != nullptr) {
    if (!permitted(*consent, name)) co_return status_only("consent_required");
    if (!relevant(name, message)) co_return status_only("not_needed");
  }
  if (wallet_private(name)) {
    // Empty stands for a read that threw, so it ends the same way as one that returned an error:
    // the tool does not run while the lock state is unknown.
    std::optional<Result<Json>> lock;
    try {
      lock = co_await source.get(std::string(kLockSource), Json::object(), tz);
    } catch (const std::exception&) {
      lock.reset();
    }
    if (!lock || !*lock) co_return fail(std::string(kLockUnknown));
    // The clock is read after the lock state has arrived, so an unlock that expires during that
    // wait counts as locked.
    if (!wallet_open(**lock, tool_now())) co_return status_only("locked");
  }
  std::optional<Result<Json>> raw;
  try {
    raw = co_await source.get(name, args, tz);
  } catch (const std::exception&) {
    raw.reset();
  }
  if (!raw || !*raw) co_return fail(std::string(kToolNoData));
  // The cap applies to the projected answer, so a long raw list does not fail if its projection is
  // short.
  co_return within_result_cap(project(name, **raw, args));
}

rt::Task<Result<Json>> tool_command(std::shared_ptr<Source> source, std::string name, Json args, std::int64_t tz,
                                    std::chrono::milliseconds limit) {
  if (tz < -kMaxToolTz || tz > kMaxToolTz) co_return fail(std::string(kToolBadCall));
  // The read holds its own copies and the source: a read cut off by the limit
  // may still be running after this command has answered.
  auto read = [](std::shared_ptr<Source> keep, std::string n, Json a, std::int64_t z) -> rt::Task<Result<Json>> {
    // A read that throws has no data to give, which is not the limit's text.
    try {
      co_return co_await read_tool(*keep, std::move(n), std::move(a), std::string(), nullptr, z);
    } catch (...) {
    }
    co_return fail(std::string(kToolNoData));
  };
  // The lambda captures nothing: its parameters are copied into the read's own coroutine frame,
  // while captures would end with this command. name is copied rather than moved because the audit
  // row still needs it.
  auto finished = co_await rt::within(read(source, name, std::move(args), tz), limit);
  Result<Json> answer = finished ? std::move(*finished) : fail(std::string(kToolTimeout));
  const bool success = status_ok(answer);
  auto record = [&name, success]() { return audit(name, success); };
  auto recorded = co_await rt::blocking(std::move(record));
  // An audit row that cannot be written withholds the answer, even one that was read successfully.
  if (!recorded) co_return fail(recorded.error());
  co_return answer;
}

void set_tool_clock_for_tests(std::function<std::int64_t()> clock) {
  std::lock_guard lock(g_clock_mutex);
  g_clock = std::move(clock);
}

void register_zibo_tool_data_commands(lib::Table& table) {
  table.task("zibo_tool", {"name", "args", "tz"}, [](std::string name, Json args, std::int64_t tz) {
    return tool_command(std::make_shared<Local>(), std::move(name), std::move(args), tz, kToolCommandLimit);
  });
}

}  // namespace zibo_agent
