#include "shop/shop_chain.h"

#include <filesystem>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "common/digest.h"
#include "common/hex.h"
#include "common/json.h"
#include "host/paths.h"
#include "node/vezav.h"
#include "shell/lib.h"
#include "shop/refund.h"
#include "shop/shop_names.h"
#include "shop/shop_profile.h"
#include "wallet/journal_send.h"
#include "wallet/payout_guard.h"

namespace shop {

namespace {

// The node lists at most this many names per pattern; more would be left unseen.
constexpr int kListingLimit = 200;

Json detection_answer(const std::vector<std::string>& names) {
  Json answer = Json::object();
  if (names.size() == 1) {
    answer["asset"] = names.front();
    return answer;
  }
  answer["asset"] = nullptr;
  answer["candidates"] = names;
  return answer;
}

// The journal the wallet's payouts share, so one folder shows the owner every
// send that may be in flight.
std::filesystem::path journal_folder() {
  return paths::app_dir() / "payouts";
}

// The same message on the same channel is the same request, however often
// the page asks: the id is the digest of both.
std::string message_request_id(std::string_view channel, std::string_view ipfs_hash) {
  std::string both(channel);
  both.push_back('\0');
  both.append(ipfs_hash);
  return hex::encode(digest::sha256(both));
}

std::optional<std::string> first_txid(const Json& answer) {
  if (answer.is_array() && !answer.empty() && answer[0].is_string()) return answer[0].get<std::string>();
  return std::nullopt;
}

enum class NameOnChain { exists, free, cannot_tell };

// Whether an asset name is taken. "Free" only from a node that has caught up
// with the chain: a node still syncing answers null for names it has not seen yet.
rt::Task<NameOnChain> lookup_name(std::string name) {
  constexpr std::size_t kMaxNameBytes = 64;
  if (name.empty() || name.size() > kMaxNameBytes) co_return NameOnChain::cannot_tell;
  auto info = co_await vezav::call_rpc("getblockchaininfo", Json::array());
  if (!info || !info->is_object()) co_return NameOnChain::cannot_tell;
  auto data = co_await vezav::call_rpc("getassetdata", vezav::array_of(name));
  if (!data) co_return NameOnChain::cannot_tell;
  if (data->is_object()) {
    const auto it = data->find("name");
    if (it != data->end() && it->is_string() && it->get_ref<const std::string&>() == name)
      co_return NameOnChain::exists;
    co_return NameOnChain::cannot_tell;
  }
  if (!data->is_null()) co_return NameOnChain::cannot_tell;
  const auto blocks = info->find("blocks");
  const auto headers = info->find("headers");
  const bool synced = blocks != info->end() && headers != info->end() && blocks->is_number_integer() &&
                      headers->is_number_integer() && *blocks == *headers &&
                      info->value("initialblockdownload", false) != true;
  co_return synced ? NameOnChain::free : NameOnChain::cannot_tell;
}

}  // namespace

rt::Task<Result<Json>> shop_detect_asset() {
  std::vector<Json> kept;
  // Shops registered under the older naming begin "SHOP."; that listing is the
  // one that must answer, the newer one only adds what it finds.
  auto current = co_await vezav::call_rpc("listmyassets", vezav::array_of("SW.S.*", false, kListingLimit, 0));
  if (current) kept.push_back(std::move(*current));
  auto older = co_await vezav::call_rpc("listmyassets", vezav::array_of("SHOP*", false, kListingLimit, 0));
  if (!older) co_return fail(std::move(older.error()));
  kept.push_back(std::move(*older));
  co_return detection_answer(owned_shops(kept));
}

// GCC 12 takes the coroutine frame's own operator new/delete pair of this
// function for a mismatch once it inlines the allocation; the pair is Asio's.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
rt::Task<Result<Json>> broadcast_message(std::string channel, std::string ipfs_hash) {
  std::string id = message_request_id(channel, ipfs_hash);
  auto job = post_message(std::move(channel), std::move(ipfs_hash), std::move(id));
  auto awaited = co_await std::move(job);
  co_return awaited;
}

rt::Task<Result<Json>> post_message(std::string channel, std::string ipfs_hash, std::string id,
                                    std::string unknown_advice) {
  Json what = Json::object();
  what["channel"] = channel;
  what["ipfs_hash"] = ipfs_hash;
  const std::string intent = what.dump();
  // Only a certain refusal closes the record; after anything else the
  // message may be on the chain, and the open record keeps the next one back.
  auto called = co_await journal_send::call_once(journal_folder(), std::string(kMessageKind), std::move(id),
                                                 intent, "sendmessage", vezav::array_of(channel, ipfs_hash),
                                                 std::move(unknown_advice));
  if (!called) co_return fail(std::move(called.error()));
  if (auto* posted = std::get_if<journal_send::Finished>(&*called)) co_return Json(posted->txid);
  auto& answered = std::get<journal_send::Answered>(*called);
  payout_guard::Pending& pending = answered.pending;
  const auto txid = first_txid(answered.answer);
  // An answer without a transaction id cannot be recorded; the record stays
  // open, as for any outcome the program cannot prove.
  if (!txid || txid->empty()) co_return Json("");
  refund::remember_ours(*txid);
  auto record = [&pending, &txid] { return std::move(pending).complete(*txid); };
  // A failed record leaves the pending one, which blocks further messages: safe.
  (void)co_await rt::blocking(std::move(record));
  co_return Json(*txid);
}
#pragma GCC diagnostic pop

rt::Task<Result<Json>> shop_history(std::string asset) {
  const std::string full = full_shop_name(asset);
  auto listed = co_await vezav::call_rpc("listassets", vezav::array_of(full, true, 1, 0));
  if (!listed) co_return fail(std::move(listed.error()));
  if (!listed->is_object() || !listed->contains(full)) co_return fail(std::string(kShopNotOnChain));
  const Json& entry = (*listed)[full];
  auto field = [&entry](const char* key) -> Json {
    return entry.is_object() && entry.contains(key) ? entry[key] : Json(nullptr);
  };
  const Json height = field("block_height");
  const Json block = height.is_number_integer() ? height : Json(nullptr);
  const Json hash = field("blockhash");
  Json answer = Json::object();
  answer["asset"] = full;
  if (!hash.is_string() || hash.get_ref<const std::string&>().empty()) {
    answer["pending"] = true;
    co_return answer;
  }
  auto got = co_await vezav::call_rpc("getblock", vezav::array_of(hash.get<std::string>(), 1));
  if (!got) co_return fail(std::move(got.error()));
  std::int64_t since = 0;
  if (got->is_object()) {
    if (const auto t = got->find("time"); t != got->end() && t->is_number_integer())
      since = t->get<std::int64_t>();
  }
  answer["block"] = block;
  answer["since"] = since;
  answer["pending"] = false;
  co_return answer;
}

rt::Task<Result<Json>> shop_name_free(std::string name) {
  const std::string normal = normalize_shop_name(name);
  if (const auto problems = shop_name_problems(normal); !problems.empty()) co_return fail(problems.front());
  switch (co_await lookup_name(normal)) {
    case NameOnChain::free:
      co_return Json(true);
    case NameOnChain::exists:
      co_return Json(false);
    case NameOnChain::cannot_tell:
      break;
  }
  co_return fail(std::string(kNameCannotTell));
}

rt::Task<Result<Json>> list_shops(std::int64_t count, std::int64_t start) {
  std::vector<Json> kept;
  auto current = co_await vezav::call_rpc("listassets", vezav::array_of("SW.S.*", true, count, start));
  if (current) kept.push_back(std::move(*current));
  auto older = co_await vezav::call_rpc("listassets", vezav::array_of("SHOP.*", true, count, start));
  if (!older) co_return fail(std::move(older.error()));
  kept.push_back(std::move(*older));
  auto rows = shops_from_listings(kept, count);
  if (!rows) co_return fail(std::move(rows.error()));
  Json answer = Json::object();
  answer["count"] = rows->size();
  answer["shops"] = std::move(*rows);
  co_return answer;
}

void register_chain_commands(lib::Table& table) {
  table.task("shop_detect_asset", {}, [] { return shop_detect_asset(); });
  table.task("broadcast_message", {"channel", "ipfsHash"}, [](std::string channel, std::string ipfs_hash) {
    return broadcast_message(std::move(channel), std::move(ipfs_hash));
  });
  table.task("shop_history", {"asset"}, [](std::string asset) { return shop_history(std::move(asset)); });
  table.task("shop_name_free", {"name"}, [](std::string name) { return shop_name_free(std::move(name)); });
  table.task("list_shops", {"count", "start"},
             [](std::int64_t count, std::int64_t start) { return list_shops(count, start); });
  // Reading the signboard key may ask the node for the wallet's words.
  table.sync_blocking(
      "build_shop_profile",
      {"displayNames", "descriptions", "paymentAddress", "location", "lat", "lon", "phone", "delivery",
       "pickup", "menuCid", "icon", "photosCid", "orderUrl"},
      [](Json display_names, Json descriptions, std::string payment_address,
         std::optional<std::string> location, std::optional<double> lat, std::optional<double> lon,
         std::optional<std::string> phone, bool delivery, bool pickup, std::optional<std::string> menu_cid,
         std::optional<std::string> icon, std::optional<std::string> photos_cid,
         std::optional<std::string> order_url) -> Result<Json> {
        ProfileEntries e;
        e.display_names = std::move(display_names);
        e.descriptions = std::move(descriptions);
        e.payment_address = std::move(payment_address);
        e.location = std::move(location);
        e.lat = lat;
        e.lon = lon;
        e.phone = std::move(phone);
        e.delivery = delivery;
        e.pickup = pickup;
        e.menu_cid = std::move(menu_cid);
        e.icon = std::move(icon);
        e.photos_cid = std::move(photos_cid);
        e.order_url = std::move(order_url);
        return build_shop_profile(e);
      });
  table.sync("shop_asset_name", {"input"},
             [](std::string input) -> Result<Json> { return Json(normalize_shop_name(input)); });
}

}  // namespace shop
