#include "shop/shop_pay.h"

#include <chrono>
#include <cmath>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"
#include "common/jsonnum.h"
#include "node/vezav.h"
#include "shell/lib.h"
#include "shop/price.h"

namespace shop {
namespace {

// Handing goods over before the payment is in a block risks a double spend;
// the risk the counter takes is this much, in won, at most.
constexpr double kZeroConfCeilingKrw = 30'000;

// The node lists the wallet's history in pages, newest page first.
constexpr std::int64_t kPageRows = 100;
// Enough for a busy day's history between an order and its payment, while a
// poll of an address that was never paid stays a bounded number of calls.
constexpr int kMaxPages = 20;
// Open orders live one day: a payment to one is never older than two.
constexpr std::int64_t kOrderReachSeconds = 2 * 86'400;

std::mutex g_rate_mutex;
RateLookup g_rate;  // empty: the markets

rt::Task<Result<Json>> market_rate(std::string currency) {
  co_return co_await price::rvn_rate(std::move(currency));
}

RateLookup rate_lookup() {
  std::lock_guard lock(g_rate_mutex);
  return g_rate ? g_rate : RateLookup(market_rate);
}

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

bool text_is(const Json& row, const char* key, std::string_view want) {
  const auto it = row.find(key);
  return it != row.end() && it->is_string() && it->get_ref<const std::string&>() == want;
}

bool order_label(const Json& row) {
  const auto it = row.find("label");
  if (it == row.end() || !it->is_string()) return false;
  const auto& label = it->get_ref<const std::string&>();
  return label == "order" || label.starts_with("sell:");
}

// A receive row to the given address, or (none given) to an order address.
bool wanted(const Json& row, const std::string& address) {
  if (!row.is_object() || !text_is(row, "category", "receive")) return false;
  return address.empty() ? order_label(row) : text_is(row, "address", address);
}

Json copied(const Json& row, const char* key) {
  const auto it = row.find(key);
  return it == row.end() ? Json(nullptr) : *it;
}

// A row carrying an asset's name moves units of that asset, not RVN.
bool asset_row(const Json& row) {
  const auto it = row.find("asset_name");
  return it != row.end() && !it->is_null() && !(it->is_string() && it->get_ref<const std::string&>().empty());
}

// The oldest time on a page, when any row has a readable one.
std::optional<std::int64_t> oldest_time(const Json& page) {
  std::optional<std::int64_t> oldest;
  for (const auto& row : page) {
    const auto t = jsonnum::member_i64(row, "time");
    if (t && (!oldest || *t < *oldest)) oldest = t;
  }
  return oldest;
}

// The same output seen twice: new transactions arriving between two pages
// shift older rows into the next page.
std::optional<std::string> row_identity(const Json& row) {
  if (!row.is_object()) return std::nullopt;
  const auto txid = row.find("txid");
  const auto vout = jsonnum::member_i64(row, "vout");
  if (txid == row.end() || !txid->is_string() || !vout) return std::nullopt;
  return txid->get<std::string>() + ":" + std::to_string(*vout) + ":" + copied(row, "category").dump() + ":" +
         copied(row, "address").dump();
}

struct Judge {
  std::uint32_t min_conf = 0;
  bool online = false;
  double ceiling = 0;  // RVN; 0 takes nothing without a confirmation
};

Json judged(const Json& row, const Judge& j) {
  const std::int64_t conf = jsonnum::member_i64(row, "confirmations").value_or(0);
  const auto amount_it = row.find("amount");
  const double amount = amount_it != row.end() && amount_it->is_number() ? amount_it->get<double>() : 0.0;
  const auto list = row.find("walletconflicts");
  const std::uint64_t conflicts = list != row.end() && list->is_array() ? list->size() : 0;
  const bool coins = !asset_row(row);
  const bool early =
      conf == 0 && conflicts == 0 && j.online && j.ceiling > 0 && std::fabs(amount) <= j.ceiling;

  Json out = Json::object();
  out["txid"] = copied(row, "txid");
  out["address"] = copied(row, "address");
  out["amount"] = copied(row, "amount");
  out["asset_name"] = copied(row, "asset_name");
  out["label"] = copied(row, "label");
  out["time"] = copied(row, "time");
  out["confirmations"] = conf;
  out["settled"] = coins && conf >= static_cast<std::int64_t>(j.min_conf);
  out["conflicts"] = conflicts;
  out["clean_unconfirmed"] = conf == 0 && conflicts == 0;
  out["accept_now"] = coins && (conf >= 1 || early);
  out["message"] = copied(row, "message");
  return out;
}

// The wallet's history back as far as the question needs, oldest row first.
rt::Task<Result<Json>> history_for(std::string address) {
  std::vector<Json> pages;  // newest first
  const std::int64_t reach = unix_now() - kOrderReachSeconds;
  for (int page = 0; page < kMaxPages; ++page) {
    Json params = Json::array();
    params.push_back("*");
    params.push_back(kPageRows);
    params.push_back(page * kPageRows);
    params.push_back(true);
    auto job = vezav::call_rpc("listtransactions", std::move(params));
    auto listed = co_await std::move(job);
    if (!listed) co_return fail(std::move(listed.error()));
    if (!listed->is_array()) break;
    pages.push_back(std::move(*listed));
    const Json& rows = pages.back();
    if (static_cast<std::int64_t>(rows.size()) < kPageRows) break;  // the history ends here
    if (address.empty()) {
      if (const auto oldest = oldest_time(rows); oldest && *oldest < reach) break;
    } else {
      bool found = false;
      for (const auto& row : rows)
        found = found || wanted(row, address);
      if (found) break;
    }
  }
  Json out = Json::array();
  std::set<std::string> seen;
  for (auto page = pages.rbegin(); page != pages.rend(); ++page) {
    for (auto& row : *page) {
      if (const auto id = row_identity(row); id && !seen.insert(*id).second) continue;
      out.push_back(std::move(row));
    }
  }
  co_return out;
}

// The receive rows among `history` to `address` (or to any order address),
// judged with the node's peers and the won rate as they are now.
rt::Task<Json> judged_rows(Json history, std::string address, std::uint32_t min_conf) {
  Judge judge{.min_conf = min_conf};
  auto peers_job = vezav::call_rpc("getconnectioncount", Json::array());
  const auto peers = co_await std::move(peers_job);
  judge.online = peers && jsonnum::as_i64(*peers).value_or(0) > 0;

  auto lookup = rate_lookup();
  auto rate_job = lookup("KRW");
  const auto rate = co_await std::move(rate_job);
  if (rate && rate->is_object()) {
    const auto it = rate->find("rate");
    if (it != rate->end() && it->is_number()) {
      const double krw_per_rvn = it->get<double>();
      const double ceiling = kZeroConfCeilingKrw / krw_per_rvn;
      if (krw_per_rvn > 0 && std::isfinite(ceiling)) judge.ceiling = ceiling;
    }
  }

  Json payments = Json::array();
  if (history.is_array())
    for (const auto& row : history)
      if (wanted(row, address)) payments.push_back(judged(row, judge));
  Json out = Json::object();
  out["payments"] = std::move(payments);
  co_return out;
}

}  // namespace

void set_rate_lookup(RateLookup lookup) {
  std::lock_guard lock(g_rate_mutex);
  g_rate = std::move(lookup);
}

rt::Task<Result<Json>> incoming_payments(std::string address, std::uint32_t min_conf) {
  auto history_job = history_for(address);
  auto history = co_await std::move(history_job);
  if (!history) co_return fail(std::move(history.error()));
  co_return co_await judged_rows(std::move(*history), address, min_conf);
}

rt::Task<Json> judge_incoming(Json rows, std::uint32_t min_conf) {
  co_return co_await judged_rows(std::move(rows), "", min_conf);
}

void register_pay_commands(lib::Table& table) {
  table.task("incoming_payments", {"address", "minConf"}, [](std::string address, std::uint32_t min_conf) {
    return incoming_payments(std::move(address), min_conf);
  });
}

}  // namespace shop
