/*
 * Turns an asset name and an optional order address into a signed event and publishes it. announce
 * trims and checks both, has the event built and signed away from the runtime's threads, then
 * hands it to the Nostr client; a failure before that last step means nothing is published.
 * shop_refresh takes the same path with the asset from the saved settings and the address from the
 * tunnel's status.
 */
#include "shop/announce.h"

#include <algorithm>

#include "common/json.h"
#include "common/text.h"
#include "host/tunnel.h"
#include "shell/lib.h"
#include "shop/shop.h"
#include "shop/shopkey.h"
#include "wallet/identity.h"
#include "wallet/nostrpub.h"

namespace shopkey {
namespace {

constexpr std::int64_t kAnnounceKind = 30078;
// Relays drop the announcement after three hours, so a shop that stopped
// heartbeating stops showing as alive.
constexpr std::int64_t kLifetime = 10800;

// The signed event, built outside the coroutine (braced lists inside one are
// not safe with every compiler this builds with).
Result<Json> signed_announcement(const std::string& asset, const std::string& url) {
  // A clock before 1970 counts as 0. One reading serves the expiration tag, the content and the
  // signature, so they agree: at 1700000000 the event expires at 1700010800.
  const std::int64_t now = std::max<std::int64_t>(identity::now(), 0);
  Json tags =
      Json::array({Json::array({"d", asset}), Json::array({"expiration", std::to_string(now + kLifetime)})});
  Json content = Json::object();
  content["asset"] = asset;
  content["url"] = url;
  content["online"] = !url.empty();
  content["at"] = now;
  for (auto& [key, value] : living_profile())
    content[key] = std::move(value);
  std::string body;
  try {
    // dump throws on a string that is not valid UTF-8; the catch turns that into an ordinary
    // failure the caller can show.
    body = content.dump();
  } catch (const std::exception& e) {
    return fail(std::string("올릴 것을 만들지 못했습니다: ") + e.what());
  }
  auto key = load_or_make();
  if (!key) return fail(key.error());
  return sign_with(key->span(), kAnnounceKind, std::move(tags), body, now);
}

}  // namespace

rt::Task<Result<Json>> announce(std::string asset_in, std::string url_in) {
  const std::string asset(text::trim(asset_in));
  if (asset.empty()) co_return fail("가게 이름이 없습니다.");
  const std::string url(text::trim(url_in));
  if (!url.empty() && !url.starts_with("https://")) co_return fail("주문 주소는 https:// 여야 합니다.");
  // Loading the key may wait for the node's words: off the runtime's threads.
  auto build = [&asset, &url] { return signed_announcement(asset, url); };
  // build refers to asset and url by reference; both live in this coroutine's frame, which
  // outlasts the co_await.
  auto event = co_await rt::waiting(std::move(build));
  if (!event) co_return fail(event.error());
  co_return co_await nostrpub::nostr_publish(std::move(*event));
}

void register_announce_commands(lib::Table& table) {
  table.task("shop_announce", {"asset", "url"},
             [](std::string asset, std::string url) { return announce(std::move(asset), std::move(url)); });
  table.task("shop_refresh", {}, []() -> rt::Task<Result<Json>> {
    const Json settings = shop::shop_load();
    std::string asset;
    if (settings.is_object()) {
      if (const auto it = settings.find("chain_asset"); it != settings.end() && it->is_string())
        asset = std::string(text::trim(it->get_ref<const std::string&>()));
    }
    if (asset.empty())
      co_return fail("아직 공개 장부에 등록하지 않으셨습니다. 등록하시면 손님이 장터에서 찾을 수 있습니다.");
    // Without a tunnel address url stays empty, which announce accepts and publishes with online
    // false.
    std::string url;
    const Json status = tunnel::tunnel_status();
    if (const auto it = status.find("url"); it != status.end() && it->is_string())
      url = it->get<std::string>();
    co_return co_await announce(std::move(asset), std::move(url));
  });
}

}  // namespace shopkey
