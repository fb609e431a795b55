/*
 * Compares the node's wallet listing with the set of transaction ids this program has registered
 * and answers the sends that are not in it. The scan turns a span of hours into a starting time
 * and a starting block, asks the node for everything since that block, then filters the entries by
 * category, time and id. A failed node call ends the scan with that call's error, so a partial
 * list is not answered.
 */
#include "shop/refund.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <optional>

#include "common/json.h"
#include "common/jsonnum.h"
#include "node/vezav.h"
#include "shell/lib.h"

namespace refund {

namespace {

// One send of the listing as the wallet page shows it; `address_key` is
// "address" for coin entries and "destination" for asset entries.
Json spend_of(const Json& entry, const char* address_key, const std::string& txid, std::int64_t time) {
  Json out = Json::object();
  out["txid"] = txid;
  out["time"] = time;
  const auto address = entry.find(address_key);
  out["address"] = address != entry.end() && address->is_string() ? *address : Json(nullptr);
  const auto amount = entry.find("amount");
  // The node reports a send as a negative amount, so -5.0 is shown as 5.0; a missing or
  // non-numeric amount becomes null, not zero.
  out["amount"] = amount != entry.end() && amount->is_number() ? Json(std::fabs(amount->get<double>())) : Json(nullptr);
  const auto asset = entry.find("asset_name");
  const bool named = asset != entry.end() && asset->is_string();
  out["asset"] = named ? *asset : Json(nullptr);
  // `named` is tested first because `get_ref` throws when the value is not a string.
  out["is_owner_token"] = named && asset->get_ref<const std::string&>().ends_with('!');
  return out;
}

}  // namespace

Result<Json> spends_not_ours(const Json& listing, std::int64_t since, const std::unordered_set<std::string>& ours) {
  const auto coins = listing.is_object() ? listing.find("transactions") : listing.end();
  if (!listing.is_object() || coins == listing.end() || !coins->is_array())
    return fail(std::string(kHistoryUnreadable));
  auto assets = vezav::asset_transactions_of(listing);
  if (!assets) return fail(std::move(assets.error()));

  Json spends = Json::array();
  auto walk = [&](const Json& entries, const char* address_key) {
    for (const Json& entry : entries) {
      if (!entry.is_object()) continue;
      const auto category = entry.find("category");
      if (category == entry.end() || !category->is_string() || category->get_ref<const std::string&>() != "send")
        continue;
      // An entry without a readable time counts as time 0, so it drops out of any window that
      // starts after 1970.
      const std::int64_t time = jsonnum::member_i64(entry, "time").value_or(0);
      if (time < since) continue;
      const auto id = entry.find("txid");
      const std::string txid = id != entry.end() && id->is_string() ? id->get<std::string>() : std::string();
      // An entry without a txid can never be one of ours: it is always shown.
      if (!txid.empty() && ours.contains(txid)) continue;
      // Nothing is merged by txid: a transaction listed with several send entries gives one row
      // for each.
      spends.push_back(spend_of(entry, address_key, txid, time));
    }
  };
  walk(*coins, "address");
  if (assets->is_array()) walk(*assets, "destination");
  return spends;
}

rt::Task<Result<Json>> foreign_spends_at(std::int64_t since_hours, std::int64_t now) {
  // Out-of-range requests are narrowed, not refused: -5 becomes 0 and 1000 becomes 744.
  const std::int64_t hours = std::clamp<std::int64_t>(since_hours, 0, kMaxHours);
  const std::int64_t since = std::max<std::int64_t>(now, 0) - hours * 3600;

  auto counted = co_await vezav::call_rpc("getblockcount", Json::array());
  if (!counted) co_return fail(std::move(counted.error()));
  // An unreadable height becomes 0, which is below the smallest `back` (30), so the scan then
  // takes the full listing.
  const std::int64_t height = std::max<std::int64_t>(jsonnum::as_i64(*counted).value_or(0), 0);
  // Blocks come about once a minute; the window's blocks with room to spare.
  // The exact cut is made by time.
  const std::int64_t back = hours * 75 + 30;
  Result<Json> listing;
  if (height >= back) {
    auto hash = co_await vezav::call_rpc("getblockhash", vezav::array_of(height - back));
    if (!hash) co_return fail(std::move(hash.error()));
    listing = co_await vezav::call_rpc("listsinceblock", vezav::array_of(std::move(*hash), 1, true));
  } else {
    // The chain is shorter than the window, so there is no block to start from; without arguments
    // the node lists from the beginning.
    listing = co_await vezav::call_rpc("listsinceblock", Json::array());
  }
  if (!listing) co_return fail(std::move(listing.error()));

  // Taken after the node has answered, so a send registered while the listing was being fetched is
  // still recognised as ours.
  const auto ours = ours_snapshot();
  auto spends = spends_not_ours(*listing, since, ours);
  if (!spends) co_return fail(std::move(spends.error()));
  Json out = Json::object();
  out["spends"] = std::move(*spends);
  out["trustworthy"] = !ours.empty();
  out["note"] = ours.empty() ? std::string(kNothingRegistered) : std::string();
  co_return out;
}

rt::Task<Result<Json>> foreign_spends(std::int64_t since_hours) {
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  auto job = foreign_spends_at(since_hours, std::max<std::int64_t>(seconds, 0));
  co_return co_await std::move(job);
}

void register_commands(lib::Table& table) {
  table.sync("note_our_tx", {"txid"}, [](std::string txid) -> Result<Json> {
    // Later scans leave this id out, since each takes a new snapshot of the registry.
    remember_ours(txid);
    return Json(nullptr);
  });
  table.task("foreign_spends", {"sinceHours"}, [](std::int64_t since_hours) { return foreign_spends(since_hours); });
}

}  // namespace refund
