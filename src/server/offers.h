// Asset offers and their claims. The desk publishes offers into the shared
// state; a customer's phone claims one for a receiving address and gets a
// fresh payment address of the node wallet, labelled "sell:" and the offer id;
// the desk later delivers each paid claim and marks it sent.
//
// What a claim promises: it is taken only for an offer that is published at
// that moment (so the node label carries the desk's own id, never the
// customer's text), within the claim limits below, and it is answered only
// once it is in "orders.json" (offer_file), so a restart cannot forget whom a
// payment belongs to.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/core.h"
#include "server/order_routes.h"
#include "server/phone_http.h"
#include "server/server_state.h"
#include "shell/rt.h"

namespace lib {
class Table;
}

namespace server {

inline constexpr std::string_view kOfferNotSold = "지금은 팔지 않는 물건입니다.";
inline constexpr std::string_view kClaimBadAddress = "받을 주소가 올바르지 않습니다.";
inline constexpr std::string_view kPaidNoAddress = "주소 없음";
inline constexpr std::string_view kPaidUnknown = "모르는 주문";
inline constexpr std::string_view kOfferLockFailed = "잠금 실패";
inline constexpr std::string_view kClaimTooOften = "주문을 너무 자주 보냈습니다. 잠시 뒤에 다시 눌러 주세요.";
inline constexpr std::string_view kClaimBusy = "주문이 너무 몰렸습니다. 잠시 뒤에 다시 눌러 주세요.";
inline constexpr std::string_view kClaimsFull =
    "지금은 주문을 더 받을 수 없습니다. 가게에 직접 물어봐 주세요.";
inline constexpr std::string_view kClaimNotSaved = "주문을 저장하지 못했습니다. 잠시 뒤에 다시 눌러 주세요.";

// The claim limits. Every claim asks the node twice and adds an address to
// the wallet and an entry to "orders.json" for good, and the route is open to
// anyone who can reach the phone server, through the quick tunnel too.
// One customer buying makes one claim, and a few more when a payment page was
// lost; so one client gets 3 claims a minute and 10 a day. The shop-wide
// bounds (20 a minute, 200 a day) hold against many clients at once and keep
// a day's worth of abuse to 200 addresses.
struct ClaimBound {
  std::int64_t window;  // seconds
  std::size_t most;
};
inline constexpr ClaimBound kClientMinute{60, 3};
inline constexpr ClaimBound kClientDay{86400, 10};
inline constexpr ClaimBound kShopMinute{60, 20};
inline constexpr ClaimBound kShopDay{86400, 200};

// The claims held at once: "orders.json" is rewritten whole at every claim,
// so it stays below about 3 MB. At the bound new claims are refused (the
// claims are the only record of where a paid asset goes, so none is dropped).
inline constexpr std::size_t kClaimsMost = 10000;

enum class ClaimAdmission : std::uint8_t { Admitted, ClientLimit, ShopLimit };

// Judges one claim attempt of `client` at `now` against the attempts
// remembered in `times` (client, Unix seconds): forgets those older than a day
// and records the attempt when it is admitted. An attempt exactly a window old
// no longer counts.
ClaimAdmission admit_claim(std::vector<std::pair<std::string, std::int64_t>>& times,
                           const std::string& client, std::int64_t now);

// Who a claim comes from: the client address of the connection, or, for a
// request the quick tunnel passed on from loopback, the tunnel's
// "cf-connecting-ip" header.
std::string claim_client(const Request& request);

// The customer routes.
rt::Task<Response> api_offer(const ServerState& state, Request request, order_routes::RouteInputs inputs);
rt::Task<Response> api_check_address(const ServerState& state, Request request,
                                     order_routes::RouteInputs inputs);
rt::Task<Response> api_claim(const ServerState& state, Request request, order_routes::RouteInputs inputs);
rt::Task<Response> api_paid(const ServerState& state, Request request, order_routes::RouteInputs inputs);

// The desk's side. Each fails only with "잠금 실패" (a field's lock was broken
// by an earlier holder) and then changes nothing.
Result<void> publish_offer(const ServerState& state, const std::string& id, Json offer);
Result<void> withdraw_offer(const ServerState& state, const std::string& id);
// {"claims": [{"asset", "qty", "address", "deliver_to", "daily_cap", "rvn"}, ...]}:
// the claims not marked sent whose offer is published.
Result<Json> pending_claims(const ServerState& state);
// Marks each address sent, in memory and in the delivered set "fills.json".
Result<void> mark_sent(const ServerState& state, const std::vector<std::string>& addresses);

// {"sales": [...]}: the payments among the wallet's newest 200 transactions
// to the claims of the published offers `ids`, one row per payment as
// vending::pending_sales gives it, with the claim's offer "id", the
// "deliver_to" its buyer wrote and "sent" (delivered by hand or
// automatically, as the delivered set knows it). A payment that reaches
// `min_conf` is entered in the sales ledger once, also when its open order
// was dropped before it came. One node call; none when
// no claim is watched. Fails with the node's sentence or "잠금 실패".
rt::Task<Result<Json>> claim_sales(ServerState state, std::vector<std::string> ids, std::uint32_t min_conf);

// `publish_offer`, `withdraw_offer`, `pending_claims`, `mark_sent`, `claim_sales` and `load_orders`.
void register_offer_commands(lib::Table& table, std::function<ServerState()> state);

}  // namespace server
