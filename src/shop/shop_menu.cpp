/*
 * Works on menu entries and order lines as loose JSON: it wraps items for publishing, sorts out
 * which entries can be ordered, and prices an order. Order lines are matched to the menu by name
 * alone, and totals use the menu's prices, so a price sent within a line has no effect. Malformed
 * entries are passed over instead of failing the call.
 */
#include "shop/shop_menu.h"

#include <cmath>
#include <map>
#include <set>

#include "common/json.h"
#include "wallet/words.h"

namespace shop {
namespace {

constexpr double kSmallestPrice = 0.00000001;

bool orderable_price(const Json& entry) {
  const auto it = entry.find("price");
  return it != entry.end() && it->is_number() && it->get<double>() >= kSmallestPrice;
}

// The entry's name when it is a text with something besides white space.
const std::string* named(const Json& entry) {
  const auto it = entry.find("name");
  if (it == entry.end() || !it->is_string()) return nullptr;
  const auto& name = it->get_ref<const std::string&>();
  return words::trim(name).empty() ? nullptr : &name;
}

// Unlike named, this accepts a blank name, since it serves exact matching. The pointer refers into
// `obj` and is good only while that value lives unchanged.
const std::string* name_text(const Json& obj) {
  const auto it = obj.find("name");
  return it != obj.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

}  // namespace

Json build_menu(const Json& items, const std::string& currency) {
  Json menu = Json::object();
  menu["version"] = 1;
  menu["currency"] = currency;
  menu["items"] = items;
  Json doc = Json::object();
  doc["zulto_menu"] = std::move(menu);
  return doc;
}

Json sellable(const Json& menu) {
  Json out = Json::array();
  if (!menu.is_array()) return out;
  for (const auto& entry : menu)
    if (entry.is_object() && orderable_price(entry) && named(entry)) out.push_back(entry);
  return out;
}

std::vector<std::string> unsellable(const Json& menu) {
  std::vector<std::string> out;
  if (!menu.is_array()) return out;
  for (const auto& entry : menu) {
    // An entry without a usable name is left out even when its price is bad, as there is nothing
    // to call it by.
    if (!entry.is_object() || orderable_price(entry)) continue;
    if (const auto* name = named(entry)) out.push_back(*name);
  }
  return out;
}

Json only_menu_items(const Json& menu, const Json& lines) {
  // Names are gathered whatever their price, so a line for an entry that sellable leaves out is
  // still kept here.
  std::set<std::string> names;
  if (menu.is_array())
    for (const auto& entry : menu)
      if (entry.is_object())
        if (const auto* name = name_text(entry)) names.insert(*name);
  Json out = Json::array();
  if (!lines.is_array()) return out;
  for (const auto& line : lines) {
    if (!line.is_object()) continue;
    const auto* name = name_text(line);
    if (name && names.contains(*name)) out.push_back(line);
  }
  return out;
}

double price_of(const Json& menu, const Json& lines) {
  std::map<std::string, double> unit;
  if (menu.is_array())
    for (const auto& entry : menu) {
      if (!entry.is_object()) continue;
      const auto* name = name_text(entry);
      if (!name) continue;
      const auto price = entry.find("price");
      // When two entries share a name, the later one sets the price.
      unit[*name] = price != entry.end() && price->is_number() ? price->get<double>() : 0.0;
    }
  double total = 0;
  if (lines.is_array())
    for (const auto& line : lines) {
      if (!line.is_object()) continue;
      const auto qty = line.find("qty");
      if (qty == line.end() || !qty->is_number()) continue;
      const double q = qty->get<double>();
      // Written as a negation so that NaN is turned away along with zero and negative amounts.
      if (!(q > 0)) continue;
      const auto* name = name_text(line);
      const auto it = unit.find(name ? *name : std::string());
      total += q * (it != unit.end() ? it->second : 0.0);
    }
  // Rounding once, after the sum, removes binary residue: 3 × 0.1 adds up to slightly over 0.3 and
  // comes out as 0.3.
  return std::round(total * 100000000.0) / 100000000.0;
}

}  // namespace shop
