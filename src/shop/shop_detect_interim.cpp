/*
 * Asks the node for the wallet's shop ownership tokens and turns two listings into one answer.
 * shop_detect_asset collects the listings, owned_shops reduces them to sorted, distinct shop
 * names, and detection_answer chooses the shape by how many are left. Nothing is kept between
 * calls.
 */
#include "shop/shop_detect_interim.h"

#include <algorithm>
#include <array>
#include <string_view>

#include <nlohmann/json.hpp>

#include "node/vezav.h"

namespace shop {

namespace {

// The node lists at most this many names per pattern; more would be left unseen.
constexpr int kListingLimit = 200;

std::string_view trim(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  const auto first = s.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(kSpace);
  return s.substr(first, last - first + 1);
}

// The "SHOP*" pattern also matches names such as "SHOPPING", so the prefix is tested again here
// with its dot. Both prefixes are 5 bytes long, so "SHOP." alone is refused and "SHOP.A" passes.
bool is_shop_name(std::string_view name) {
  const auto t = trim(name);
  if (t.size() <= 5) return false;
  if (t.find_first_of("!#$/~") != std::string_view::npos) return false;
  return t.starts_with("SW.S.") || t.starts_with("SHOP.");
}

Json listing_params(const char* pattern) {
  Json params = Json::array();
  params.push_back(pattern);
  params.push_back(false);
  params.push_back(kListingLimit);
  params.push_back(0);
  return params;
}

Json detection_answer(const std::vector<std::string>& names) {
  Json answer = Json::object();
  if (names.size() == 1) {
    answer["asset"] = names.front();
    return answer;
  }
  // Reached with no shop as well as with several; the length of the candidates tells the two
  // apart.
  answer["asset"] = nullptr;
  answer["candidates"] = names;
  return answer;
}

}  // namespace

std::vector<std::string> owned_shops(const std::vector<Json>& listings) {
  std::vector<std::string> names;
  for (const auto& listing : listings) {
    if (!listing.is_object()) continue;
    for (const auto& [key, balance] : listing.items()) {
      // The "!" has to come off before the test, because is_shop_name refuses a name that holds
      // one: "SHOP.CAFE!" is tested as "SHOP.CAFE".
      if (!key.ends_with('!')) continue;
      std::string name = key.substr(0, key.size() - 1);
      if (is_shop_name(name)) names.push_back(std::move(name));
    }
  }
  // unique drops only equal neighbours, so the sort must come first.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

rt::Task<Result<Json>> shop_detect_asset() {
  std::vector<Json> kept;
  // Shops registered under the older naming begin "SHOP."; that listing is the
  // one that must answer, the newer one only adds what it finds.
  auto current = co_await vezav::call_rpc("listmyassets", listing_params("SW.S.*"));
  if (current) kept.push_back(std::move(*current));
  auto older = co_await vezav::call_rpc("listmyassets", listing_params("SHOP*"));
  if (!older) co_return fail(std::move(older.error()));
  kept.push_back(std::move(*older));
  co_return detection_answer(owned_shops(kept));
}

}  // namespace shop
