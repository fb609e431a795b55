/*
 * Prices an order line by line from the menu and adds it up in RVN. needs_rvn_conversion answers
 * from the menu's currency codes alone whether such pricing applies. price_rvn indexes the menu by
 * entry name, asks price::quote_price for the currencies it needs, then converts and sums the
 * lines. Every quote is in hand before the first line is summed, so a failing one ends the call
 * without a partial total.
 */
#include "shop/shop_rvn.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "common/json.h"
#include "shop/price.h"

namespace shop {
namespace {

// Changes ASCII letters only, so the result does not depend on the locale and multi-byte text
// passes through unaltered.
std::string upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

// Keeps eight decimals, the smallest step of RVN: 0.123456789 becomes 0.12345679.
double round8(double value) { return std::round(value * 1e8) / 1e8; }

struct Priced {
  double price = 0;
  std::string currency;
};

}  // namespace

bool needs_rvn_conversion(const Json& menu, const std::string& order_currency) {
  if (!menu.is_array()) return false;
  std::set<std::string> named;
  for (const Json& entry : menu)
    if (entry.is_object() && entry.contains("currency") && entry["currency"].is_string())
      named.insert(upper(entry["currency"].get<std::string>()));
  // "usd" and "USD" count as one name. With an order in "krw", a menu naming only "KRW" gives
  // false, one naming only "USD" gives true, and one naming none gives false.
  if (named.size() >= 2) return true;
  return named.size() == 1 && *named.begin() != upper(order_currency);
}

rt::Task<Result<Json>> price_rvn(Json menu, Json items, std::string order_currency, std::int64_t created) {
  // A later entry of the same name replaces an earlier one.
  std::map<std::string, Priced> table;
  if (menu.is_array()) {
    for (const Json& entry : menu) {
      if (!entry.is_object() || !entry.contains("name") || !entry["name"].is_string()) continue;
      Priced priced;
      if (entry.contains("price") && entry["price"].is_number()) priced.price = entry["price"].get<double>();
      // The order's currency stands unless the entry has a text code of exactly three bytes; a
      // missing price stays 0.
      priced.currency = order_currency;
      if (entry.contains("currency") && entry["currency"].is_string()) {
        const std::string code = entry["currency"].get<std::string>();
        if (code.size() == 3) priced.currency = upper(code);
      }
      table[entry["name"].get<std::string>()] = std::move(priced);
    }
  }
  const Json no_items = Json::array();
  const Json& lines_in = items.is_array() ? items : no_items;
  auto name_of = [](const Json& item) {
    return item.is_object() && item.contains("name") && item["name"].is_string() ? item["name"].get<std::string>()
                                                                                 : std::string();
  };
  auto is_rvn = [](const std::string& code) { return upper(code) == "RVN"; };

  std::vector<std::string> to_rate;
  for (const Json& item : lines_in) {
    // Only currencies of ordered entries found on the menu are gathered, each once and in order of
    // first use; RVN needs no quote.
    const auto found = table.find(name_of(item));
    if (found == table.end() || is_rvn(found->second.currency)) continue;
    if (std::ranges::find(to_rate, found->second.currency) == to_rate.end()) to_rate.push_back(found->second.currency);
  }

  // The order's amount is also told in the shop's own currency, so its rate
  // is needed even when no line is priced in it.
  const std::string own = upper(order_currency);
  const bool own_is_rvn = is_rvn(own);
  std::vector<std::string> to_quote = to_rate;
  if (!own_is_rvn && std::ranges::find(to_quote, own) == to_quote.end()) to_quote.push_back(own);

  Json rates = Json::object();
  std::map<std::string, double> rate_of;
  double own_per_rvn = own_is_rvn ? 1.0 : 0.0;
  for (const std::string& code : to_quote) {
    auto quote = co_await price::quote_price(1.0, code, created);
    if (!quote) co_return fail(quote.error());
    // The conditional yields a temporary copy, which the reference keeps alive until this pass of
    // the loop ends.
    const Json& rvn = (*quote).contains("rvn") ? (*quote)["rvn"] : Json();
    // Written as a negated "greater than" so that NaN is refused along with zero and negatives.
    if (!rvn.is_number() || !(rvn.get<double>() > 0)) co_return fail(code + " 시세를 읽지 못했습니다.");
    if (code == own) {
      const Json& per = (*quote).contains("rate") ? (*quote)["rate"] : Json();
      if (!per.is_number() || !(per.get<double>() > 0)) co_return fail(code + " 시세를 읽지 못했습니다.");
      own_per_rvn = per.get<double>();
    }
    // A currency quoted just for the order's amount stays out of "rates".
    if (std::ranges::find(to_rate, code) == to_rate.end()) continue;
    rate_of[code] = rvn.get<double>();
    rates[code] = rvn;
  }

  double sum = 0;
  double own_sum = 0;  // in the shop's currency: its own lines as priced, the others through RVN
  Json lines = Json::array();
  for (const Json& item : lines_in) {
    if (!item.is_object() || !item.contains("qty") || !item["qty"].is_number()) continue;
    const double qty = item["qty"].get<double>();
    if (!(qty > 0)) continue;
    const auto found = table.find(name_of(item));
    if (found == table.end()) continue;
    const Priced& priced = found->second;
    double line = priced.price * qty;
    if (!is_rvn(priced.currency)) {
      const auto rate = rate_of.find(priced.currency);
      line = rate == rate_of.end() ? 0 : line * rate->second;
    }
    sum += line;
    // With 60 RVN per USD and 20 KRW per RVN, a 3 USD line is 180 RVN and adds 3600 to a KRW
    // amount. A KRW line of 5000 times 2 adds exactly 10000, with no rounding trip through RVN.
    own_sum += upper(priced.currency) == own ? priced.price * qty : line * own_per_rvn;
    lines.push_back(Json{{"name", found->first},
                         {"qty", item["qty"]},
                         {"price", priced.price},
                         {"currency", priced.currency},
                         {"rvn", line}});
  }
  // Rounding happens once, on the sum; the lines keep their unrounded RVN figures.
  co_return Json{{"rvn", round8(sum)},           {"amount", own_is_rvn ? round8(sum) : own_sum},
                 {"currency", own},              {"rate", own_per_rvn},
                 {"lines", std::move(lines)},    {"rates", std::move(rates)},
                 {"at", created}};
}

}  // namespace shop
