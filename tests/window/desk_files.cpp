/*
 * Makes the sales rows, dates and payments that window tests put before the desk, with fixed
 * values so that the expected screens can be worked out by hand.
 */
#include "window/desk_files.h"

#include <chrono>
#include <cstdio>

#include "support/standin.h"

namespace window_testing {

Today today_utc() {
  // One reading of the clock serves both results, so the time and the file name agree even at the
  // turn of a month.
  const auto now = std::chrono::system_clock::now();
  const std::chrono::year_month_day day{std::chrono::floor<std::chrono::days>(now)};
  char name[32];
  std::snprintf(name, sizeof name, "%04d-%02u.jsonl", static_cast<int>(day.year()),
                static_cast<unsigned>(day.month()));
  return {std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count(), name};
}

// Nothing here ties the amounts to the fixed rate: at 30.5, a sale of 4500 won goes with about
// 147.54 RVN.
Json sale_row(std::int64_t at, const std::string& address, const Json& items, double amount, double rvn) {
  Json row = Json::object();
  row["kind"] = "sale";
  row["at"] = at;
  row["address"] = address;
  // As long as a real transaction id.
  row["txid"] = std::string(64, 'a');
  row["items"] = items;
  row["amount"] = amount;
  row["currency"] = "KRW";
  row["rvn"] = rvn;
  row["rate"] = 30.5;
  row["sources"] = Json::array({"upbit", "bithumb"});
  row["rate_unstable"] = false;
  row["rate_direct"] = true;
  row["table"] = nullptr;
  row["shop"] = "본점";
  row["quoted_at"] = at - 60;
  row["confirmations"] = 1;
  return row;
}

std::string pay_an_order(standin::Node& node) {
  node.rpc("standin_mine", Json::array({20}));
  const std::string address = node.rpc("getnewaddress", Json::array({"order"})).get<std::string>();
  node.rpc("standin_pay", Json::array({Json{{"address", address}, {"amount", 147.5}, {"confirmations", 1}}}));
  return address;
}

}  // namespace window_testing
