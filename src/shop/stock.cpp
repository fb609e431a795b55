#include "shop/stock.h"

#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/jsonnum.h"

namespace stock {
namespace {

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

}  // namespace stock
