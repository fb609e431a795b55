/*
 * Answers three public routes from chain data: the shop directory, one shop's age, and this shop's
 * notices. The directory is served from a copy in the shared state while that is fresh; otherwise
 * requests meet in one joined rebuild, which lists the shops, merges in their profiles and stores
 * the result for later requests. Notices are gathered anew on each request: the node's messages
 * are filtered by asset name, then each document is read through the gateway in turn under a
 * shared deadline. Node and gateway failures there only shorten the list, while the other two
 * routes answer them with 502.
 */
#include "server/shop_chain_routes.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <utility>
#include <vector>

#include "assets/ipfs.h"
#include "common/json.h"
#include "common/json_in.h"
#include "common/text.h"
#include "node/vezav.h"
#include "server/joined_call.h"
#include "shop/shop_chain.h"
#include "shop/shop_profile.h"

namespace server {
namespace {
namespace shop_chain_routes_detail {

// Chain and document text may hold invalid UTF-8; the replace handler substitutes those bytes,
// where the default handler would throw out of the route.
Response chain_json(unsigned status, const Json& body) {
  return json_response(status, body.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// Zero or less means kNoticesSeconds applies.
std::atomic<std::int64_t> notices_budget{0};

// Allocated once and not destroyed, so calls still running at program exit keep a valid object.
JoinedCall<Result<Json>>& directory_call() {
  static auto* call = new JoinedCall<Result<Json>>;
  return *call;
}

// Takes the state by value because the coroutine frame must own it across the waits. A failed
// listing returns before the cache is touched, so the old entry stays and a later request tries
// again.
rt::Task<Result<Json>> build_directory(ServerState state, std::int64_t now) {
  auto listing = co_await shop::list_shops(200, 0);
  if (!listing) co_return fail(std::move(listing.error()));
  std::vector<Json> rows;
  if (const auto shops = listing->find("shops"); shops != listing->end() && shops->is_array())
    for (Json& row : *shops)
      rows.push_back(std::move(row));
  auto fetching = shop::shop_profiles(std::move(rows));
  std::vector<Json> merged = co_await std::move(fetching);
  // Read before the move below empties the vector.
  const std::size_t count = merged.size();
  Json answer = Json::object();
  answer["shops"] = Json(std::move(merged));
  answer["count"] = count;
  // The age counts from the starting request's clock, not from the end of the rebuild. If the lock
  // fails, the answer is still returned but not kept.
  if (auto held = state.shops_cache->lock()) **held = std::pair{now, answer};
  co_return answer;
}

std::string text_of(const Json& object, const char* key) {
  if (!object.is_object()) return {};
  const auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// Changes ASCII letters only, so the bytes of multibyte UTF-8 characters pass through intact.
std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// The shop asset whose channels carry this shop's notices: trimmed, without
// its trailing "!", upper-cased.
std::string notice_asset(const Json& shop) {
  const std::string given = text_of(shop, "asset");
  std::string kept(text::trim(given));
  while (kept.ends_with('!'))
    kept.pop_back();
  return upper(kept);
}

// Expects `shop` already upper-cased and not empty. For "CAFE", the names "cafe", "CAFE!",
// "CAFE~NEWS" and "CAFE/TEA" belong, while "CAFETERIA" does not, since the rest "TERIA" starts
// with no separator.
bool belongs(std::string_view name, std::string_view shop) {
  const std::string mine = upper(name);
  const std::string_view n = mine;
  if (n == shop) return true;
  if (!n.starts_with(shop) || n.size() == shop.size()) return false;
  const std::string_view rest = n.substr(shop.size());
  return rest == "!" || rest.starts_with('~') || rest.starts_with('/');
}

// The notice document's identifier. Older nodes name it "IPFS Hash" or
// "ipfs_hash"; the node itself puts it under "Message". Only a well-formed
// identifier goes into the gateway's path.
std::string notice_hash(const Json& message) {
  for (const char* key : {"IPFS Hash", "ipfs_hash", "Message"}) {
    std::string hash = text_of(message, key);
    // The first non-empty text decides: if it is malformed, the later keys are not tried.
    if (!hash.empty()) return shop::is_content_id(hash) ? hash : std::string();
  }
  return {};
}

// `key` wins over `other` even when its value is null; null also stands for neither being present.
Json field(const Json& message, const char* key, const char* other) {
  if (message.is_object()) {
    if (const auto found = message.find(key); found != message.end()) return *found;
    if (const auto found = message.find(other); found != message.end()) return *found;
  }
  return nullptr;
}

}  // namespace shop_chain_routes_detail
}  // namespace

using namespace shop_chain_routes_detail;

void set_notices_budget_for_tests(std::int64_t seconds) {
  notices_budget.store(seconds);
}

std::size_t directory_joined_for_tests() {
  return directory_call().joined();
}

rt::Task<Response> api_shops(const ServerState& state, Request, order_routes::RouteInputs) {
  const std::int64_t now = order_routes::now();
  // The lock ends with this block, before the wait below, because the rebuild takes the same lock
  // to store its answer. An entry made at 1000 is served through 1059 and rebuilt from 1060.
  if (auto held = state.shops_cache->lock()) {
    const auto& slot = **held;
    if (slot && now - slot->first < kDirectorySeconds) co_return chain_json(200, slot->second);
  }
  // Named first: GCC 12 destroys a closure built inside a co_await expression twice.
  std::function<rt::Task<Result<Json>>()> rebuild = [state, now] { return build_directory(state, now); };
  Result<Json> built = co_await directory_call().run(std::move(rebuild));
  if (!built) co_return chain_json(502, Json{{"error", built.error()}});
  co_return chain_json(200, *built);
}

rt::Task<Response> api_shop_history(const ServerState&, Request, order_routes::RouteInputs inputs) {
  std::string a;
  if (inputs.query)
    if (const auto found = inputs.query->find("a"); found != inputs.query->end()) a = found->second;
  // The limit counts bytes, not characters.
  if (a.empty() || a.size() > 40) co_return chain_json(400, Json{{"error", kNoShopName}});
  auto asking = shop::shop_history(a);
  Result<Json> history = co_await std::move(asking);
  if (!history) co_return chain_json(502, Json{{"error", history.error()}});
  Json answer = Json::object();
  answer["asset"] = (*history)["asset"];
  // While pending, the answer carries only "asset" and "pending", with no height or age.
  if (history->value("pending", false)) {
    answer["pending"] = true;
    co_return chain_json(200, answer);
  }
  answer["block_height"] = history->contains("block") ? (*history)["block"] : Json(nullptr);
  const Json since = history->contains("since") ? (*history)["since"] : Json(0);
  // Anything but a positive integer becomes 0, so clients always get a number.
  answer["since"] = since.is_number_integer() && since.get<std::int64_t>() > 0 ? since : Json(0);
  answer["pending"] = false;
  co_return chain_json(200, answer);
}

rt::Task<Response> api_notices(const ServerState& state, Request, order_routes::RouteInputs) {
  std::string shop;
  // The name is copied out so that the settings' lock is not held during the node and gateway
  // calls.
  if (auto held = state.shop->lock()) shop = notice_asset(**held);
  Json notices = Json::array();
  if (shop.empty()) co_return chain_json(200, Json{{"notices", notices}});

  auto asking = vezav::call_rpc("viewallmessages", Json::array());
  Result<Json> all = co_await std::move(asking);
  // A failed call or an answer that is no array counts as no messages, which keeps the route at
  // 200.
  const Json messages = all && all->is_array() ? std::move(*all) : Json::array();
  const std::int64_t budget = notices_budget.load() > 0 ? notices_budget.load() : kNoticesSeconds;
  // The clock starts after the node has answered, so the budget covers only the documents.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(budget);
  for (const Json& message : messages) {
    // Counts notices kept, not messages tried; skipped ones do not use up a place.
    if (notices.size() >= kNoticesMax) break;
    const Json name = field(message, "Asset Name", "asset_name");
    if (!name.is_string() || !belongs(name.get_ref<const std::string&>(), shop)) continue;
    const std::string hash = notice_hash(message);
    if (hash.empty()) continue;
    const auto left =
        std::chrono::duration_cast<std::chrono::seconds>(deadline - std::chrono::steady_clock::now());
    // Whole seconds are cut down, so 0.9 s left reads as 0 and ends the loop. With a budget of 20,
    // a first document that uses its full 10 s leaves just under 10, so the next gets at most 9.
    if (left.count() < 1) break;

    ipfs::Request request;
    request.to = ipfs::Request::To::Gateway;
    request.target = "ipfs/" + hash;
    request.limit = std::min(left, std::chrono::seconds(kNoticeSeconds));
    request.body_max = kNoticeBytes;
    auto reading = ipfs::exchange(std::move(request));
    auto reply = co_await std::move(reading);
    if (!reply || !reply->body) continue;
    const Json document = json_in::read(*reply->body);
    if (document.is_discarded()) continue;
    // Fields may sit under "zulto_notice" or at the top level. The checks come first because
    // indexing a const object needs the key to exist.
    const Json& source =
        document.is_object() && document.contains("zulto_notice") && document["zulto_notice"].is_object()
            ? document["zulto_notice"]
            : document;
    Json notice = Json::object();
    notice["title"] = text_of(source, "title");
    notice["body"] = text_of(source, "body");
    notice["image"] = text_of(source, "image");
    // Taken from the chain message, not from the document its sender wrote.
    notice["time"] = field(message, "Time", "time");
    notices.push_back(std::move(notice));
  }
  co_return chain_json(200, Json{{"notices", notices}});
}

}  // namespace server
