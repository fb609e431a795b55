#include "shop/stock.h"

#include <algorithm>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"
#include "common/jsonnum.h"
#include "common/sat.h"
#include "shell/lib.h"
#include "shop/shop.h"

namespace stock {

Holds HOLDS;

namespace {

// Figures come from menus and callers unchecked: sums and differences
// saturate (common/sat.h).

bool live_at(const Hold& h, std::int64_t now) {
  return sat::sub(now, h.created) < kHoldSeconds;
}

// `held` with the list's lock already taken.
std::map<std::string, std::int64_t> held_locked(std::int64_t now) {
  auto& list = HOLDS.list;
  std::erase_if(list, [now](const Hold& h) { return !live_at(h, now); });
  std::map<std::string, std::int64_t> sums;
  for (const auto& h : list)
    for (const auto& [name, qty] : h.qty)
      sums[name] = sat::add(sums[name], qty);
  return sums;
}

// A line's quantity: a whole JSON number as written, one above the signed
// range as 0; fractions, exponents and anything else as nothing.
std::optional<std::int64_t> line_qty(const Json& line) {
  if (!line.is_object()) return std::nullopt;
  const auto it = line.find("qty");
  if (it == line.end()) return std::nullopt;
  if (it->is_number_unsigned()) return jsonnum::as_i64(*it).value_or(0);
  if (it->is_number_integer()) return it->get<std::int64_t>();
  return std::nullopt;
}

std::string text_member(const Json& obj, const char* key) {
  if (!obj.is_object()) return {};
  const auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool has_group(const Json& entry) {
  return entry.is_object() && entry.contains("group");
}

std::string sold_out(std::string_view name) {
  return "「" + std::string(name) + "」이 방금 다 나갔습니다. 다른 것을 골라 주세요.";
}
std::string only_left(std::string_view name, std::int64_t left) {
  return "「" + std::string(name) + "」은 " + std::to_string(left) + "개까지 됩니다.";
}

// Units counted down by `commit` in this process and not yet in "shop.json".
std::mutex g_unwritten_mutex;
std::map<std::string, std::int64_t> g_unwritten;

void add_unwritten(const std::map<std::string, std::int64_t>& units) {
  std::lock_guard lock(g_unwritten_mutex);
  for (const auto& [name, qty] : units)
    g_unwritten[name] = sat::add(g_unwritten[name], qty);
}

std::map<std::string, std::int64_t> take_unwritten() {
  std::lock_guard lock(g_unwritten_mutex);
  return std::exchange(g_unwritten, {});
}

// Whether the live menu counts stock for `name` in some entry of that name.
bool counted_in(const Json& menu, const std::string& name) {
  if (!menu.is_array()) return false;
  for (const auto& entry : menu) {
    if (!entry.is_object()) continue;
    const auto it = entry.find("name");
    if (it != entry.end() && it->is_string() && it->get_ref<const std::string&>() == name &&
        stock_limit(entry))
      return true;
  }
  return false;
}

// Equal as JSON texts compare: the same kind of value and the same value, so a
// figure 5 differs from 5.0 and from "5" (the library alone calls 5 and 5.0 equal).
bool same_json(const Json& a, const Json& b) {
  if (a.is_number_integer() && b.is_number_integer()) return a == b;
  if (a.is_number_float() && b.is_number_float()) return a == b;
  if (a.is_number() || b.is_number()) return false;
  return a.type() == b.type() && a == b;
}

// Removes `key` the way the stored files have always been written: the last key
// takes the removed key's place in the order.
void swap_remove(Json& obj, const std::string& key) {
  std::vector<std::pair<std::string, Json>> items;
  for (auto it = obj.begin(); it != obj.end(); ++it)
    items.emplace_back(it.key(), std::move(it.value()));
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (items[i].first != key) continue;
    if (i + 1 != items.size()) items[i] = std::move(items.back());
    items.pop_back();
    break;
  }
  Json out = Json::object();
  for (auto& [k, v] : items)
    out[k] = std::move(v);
  obj = std::move(out);
}

const Json* stored_twin(const Json& stored_menu, const std::string& name) {
  if (!stored_menu.is_array()) return nullptr;
  for (const auto& entry : stored_menu) {
    if (!entry.is_object()) continue;
    const auto it = entry.find("name");
    if (it != entry.end() && it->is_string() && it->get_ref<const std::string&>() == name) return &entry;
  }
  return nullptr;
}

}  // namespace

std::optional<std::int64_t> stock_limit(const Json& entry) {
  return jsonnum::member_i64(entry, "stock");
}

void merge_seen(Json& new_menu, const Json& stored_menu) {
  if (!new_menu.is_array()) return;
  for (auto& entry : new_menu) {
    if (!entry.is_object()) continue;
    const auto seen_it = entry.find("stock_seen");
    if (seen_it == entry.end()) continue;
    const Json seen = *seen_it;
    swap_remove(entry, "stock_seen");
    const auto stock_it = entry.find("stock");
    if (stock_it == entry.end() || !same_json(*stock_it, seen)) continue;  // the owner's edit wins
    const auto name_it = entry.find("name");
    const std::string name =
        name_it != entry.end() && name_it->is_string() ? name_it->get<std::string>() : "";
    const Json* twin = stored_twin(stored_menu, name);
    if (twin == nullptr) continue;
    if (stock_limit(*twin)) (*stock_it) = twin->at("stock");
  }
}

std::map<std::string, std::optional<std::int64_t>> declared(const Json& menu) {
  std::map<std::string, std::optional<std::int64_t>> out;
  if (!menu.is_array()) return out;
  for (const auto& entry : menu) {
    if (!entry.is_object()) continue;
    const auto name = entry.find("name");
    if (name == entry.end() || !name->is_string() || name->get_ref<const std::string&>().empty()) continue;
    out[name->get<std::string>()] = stock_limit(entry);
  }
  return out;
}

std::map<std::string, std::int64_t> held(std::int64_t now) {
  std::lock_guard lock(HOLDS.mutex);
  return held_locked(now);
}

Result<void> hold(const std::string& key, const Json& menu, const Json& lines, std::int64_t now) {
  const auto limits = declared(menu);
  std::lock_guard lock(HOLDS.mutex);
  const auto taken = held_locked(now);
  std::map<std::string, std::int64_t> want;
  if (lines.is_array() && !limits.empty()) {
    for (const auto& line : lines) {
      const auto qty = line_qty(line);
      const std::string name = text_member(line, "name");
      if (!qty || *qty <= 0 || name.empty()) continue;
      const auto limit = limits.find(name);
      if (limit == limits.end() || !limit->second) continue;  // not on the menu, or not counted
      const auto held_it = taken.find(name);
      std::int64_t left = sat::sub(*limit->second, held_it == taken.end() ? 0 : held_it->second);
      // Earlier lines of this order for the same entry are spoken for already.
      left = sat::sub(left, want[name]);
      if (left < *qty) return fail(left < 1 ? sold_out(name) : only_left(name, left));
      want[name] += *qty;
    }
  }
  if (want.empty()) return {};  // nothing counted: an earlier hold of the key stays
  std::erase_if(HOLDS.list, [&key](const Hold& h) { return h.key == key; });
  HOLDS.list.push_back(Hold{key, std::move(want), now});
  return {};
}

void commit(const std::string& key, Json& menu) {
  std::optional<Hold> taken;
  {
    std::lock_guard lock(HOLDS.mutex);
    auto& list = HOLDS.list;
    const auto it = std::find_if(list.begin(), list.end(), [&key](const Hold& h) { return h.key == key; });
    if (it == list.end()) return;
    taken = std::move(*it);
    list.erase(it);
  }
  if (!menu.is_array()) return;
  std::map<std::string, std::int64_t> sold;
  for (auto& entry : menu) {
    if (!entry.is_object() || has_group(entry)) continue;
    const auto name = entry.find("name");
    if (name == entry.end() || !name->is_string()) continue;
    const auto qty = taken->qty.find(name->get<std::string>());
    if (qty == taken->qty.end()) continue;
    const auto limit = stock_limit(entry);
    if (!limit) continue;
    entry["stock"] = std::max<std::int64_t>(sat::sub(*limit, qty->second), 0);
    sold[qty->first] = qty->second;
  }
  add_unwritten(sold);
}

void persist_counts(const Json& menu) {
  // Taken out under the file's lock, so two writers never count the same units.
  std::map<std::string, std::int64_t> applied;
  const auto written = shop::shop_update([&](Json& stored) -> Result<void> {
    auto units = take_unwritten();
    if (!stored.is_object()) return fail("");
    const auto entries = stored.find("menu");
    if (entries == stored.end() || !entries->is_array()) return fail("");
    for (auto& entry : *entries) {
      if (!entry.is_object() || has_group(entry)) continue;
      const auto limit = stock_limit(entry);
      if (!limit) continue;  // not counted in the file: stays so
      const std::string name = text_member(entry, "name");
      const auto sold = units.find(name);
      if (sold == units.end() || !counted_in(menu, name)) continue;
      const std::int64_t now_left = std::max<std::int64_t>(sat::sub(*limit, sold->second), 0);
      if (now_left == *limit) continue;
      entry["stock"] = now_left;
      applied[name] = sold->second;
    }
    if (applied.empty()) return fail("");  // nothing to write
    return {};
  });
  // A write that failed leaves "shop.json" as it was: the units wait for the next one.
  if (!written && !applied.empty()) add_unwritten(applied);
}

Json stock_left(const Json& menu, std::int64_t now) {
  return stock_left(declared(menu), held(now));
}

Json stock_left(const std::map<std::string, std::optional<std::int64_t>>& limits,
                const std::map<std::string, std::int64_t>& taken) {
  Json out = Json::object();
  for (const auto& [name, limit] : limits) {
    if (!limit) {
      out[name] = nullptr;
      continue;
    }
    const auto h = taken.find(name);
    out[name] = std::max<std::int64_t>(sat::sub(*limit, h == taken.end() ? 0 : h->second), 0);
  }
  return out;
}

void register_commands(lib::Table& table) {
  table.sync("stock_left", {"menu", "nowUnix"},
             [](Json menu, std::int64_t now) { return stock_left(menu, now); });
}

}  // namespace stock
