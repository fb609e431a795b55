/*
 * Carries a sale from published offer to marked delivery. `publish_offer` fills the offers map;
 * `api_claim` gives a buyer a payment address, opens a ledger order under it and stores the claim
 * in memory and on disk before answering. `api_paid` and `claim_sales` look for the payment and
 * settle the ledger order, and `mark_sent` records the delivery. The payment address ties claim,
 * ledger order and sent mark together. Functions that need several locks take `claims`, then
 * `offers`, then `sent_claims`, and no lock is held across a `co_await`.
 */
#include "server/offers.h"

#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "common/json.h"
#include "common/jsonnum.h"
#include "common/text.h"
#include "node/vezav.h"
#include "server/gates.h"
#include "server/offer_file.h"
#include "shell/lib.h"
#include "shell/zibo_companion.h"
#include "shop/autodeliver.h"
#include "shop/ledger.h"
#include "shop/shop_fee.h"
#include "shop/shop_pay.h"
#include "shop/vending.h"
#include "wallet/send.h"
#include "wallet/server_files.h"

namespace server {
namespace {
namespace offers_detail {

// The lengths of text the address check asks the node about; Ravencoin
// addresses are 34 characters.
constexpr std::size_t kAddressShortest = 20;
constexpr std::size_t kAddressLongest = 80;

Response error_json(unsigned status, std::string_view sentence) {
  Json body = Json::object();
  body["error"] = sentence;
  return json_response(status, body.dump());
}

Response busy_json(std::string_view sentence) {
  Json body = Json::object();
  body["error"] = sentence;
  body["busy"] = true;
  return json_response(429, body.dump());
}

// A missing key and an empty value both come back as empty text, so callers can only test for
// empty.
std::string query_value(const order_routes::RouteInputs& inputs, const char* key) {
  if (!inputs.query) return {};
  const auto found = inputs.query->find(key);
  return found == inputs.query->end() ? std::string() : found->second;
}

// A number written as text counts as 0 too: "rvn": "5" gives 0.0.
double number_or_zero(const Json& offer, const char* key) {
  if (!offer.is_object()) return 0.0;
  const auto found = offer.find(key);
  return found != offer.end() && found->is_number() ? found->get<double>() : 0.0;
}

// Returns a copy, never a reference into `offer`. Callers that bind it to a `const Json&` keep
// that copy alive for the rest of their scope.
Json member_or_null(const Json& offer, const char* key) {
  if (!offer.is_object()) return nullptr;
  const auto found = offer.find(key);
  return found == offer.end() ? Json(nullptr) : *found;
}

// A null `client` counts everybody's entries. The window excludes its far end: with a window of
// 60, an entry 59 seconds old counts and one 60 seconds old does not. An entry dated after `now`,
// as when the clock was set back, still counts.
std::size_t count_since(const std::vector<std::pair<std::string, std::int64_t>>& times,
                        const std::string* client, std::int64_t now, std::int64_t window) {
  std::size_t n = 0;
  for (const auto& [who, at] : times)
    if ((client == nullptr || who == *client) && now - at < window) ++n;
  return n;
}

std::string lock_failed() {
  return std::string(kOfferLockFailed);
}

std::string text_or_empty(const Json& offer, const char* key) {
  const Json& value = member_or_null(offer, key);
  return value.is_string() ? value.get<std::string>() : std::string();
}

// A claim is a sale the buyer was quoted the offer's price for: the ledger
// keeps it open under its payment address until the payment is confirmed,
// then takes it as one sale row, whoever sees the payment first. The item is
// the asset at its price per unit, so that the quantity times the price is
// what the offer costs.
struct LedgerQuote {
  Json items;
  Json quote;
};

LedgerQuote ledger_quote(const Json& offer) {
  const double qty = number_or_zero(offer, "qty");
  const double price = number_or_zero(offer, "price");
  const double rvn = number_or_zero(offer, "rvn");
  const std::string currency = text_or_empty(offer, "currency");
  Json item = Json::object();
  item["name"] = member_or_null(offer, "asset");
  item["qty"] = qty;
  // Without a positive quantity the whole price stands as the unit price, which avoids a division
  // by zero.
  item["price"] = qty > 0 ? price / qty : price;
  Json quote = Json::object();
  quote["amount"] = price;
  quote["currency"] = currency.empty() ? Json(nullptr) : Json(currency);
  quote["rvn"] = rvn;
  // A price already in RVN needs no conversion, and the comparison ignores case. For other
  // currencies a missing or zero "rvn" leaves the rate null rather than dividing by zero.
  if (text::ascii_lower(currency) == "rvn")
    quote["rate"] = 1;
  else
    quote["rate"] = rvn > 0 ? Json(price / rvn) : Json(nullptr);
  return {Json::array({std::move(item)}), std::move(quote)};
}

// The first payment of an incoming_payments answer that reaches its minimum.
const Json* settled_payment(const Json& payments) {
  // The result points into `payments` and is valid only while that document lives. Null covers
  // both "nothing settled yet" and an answer of another shape.
  if (!payments.is_object()) return nullptr;
  const auto rows = payments.find("payments");
  if (rows == payments.end() || !rows->is_array()) return nullptr;
  for (const Json& p : *rows)
    if (jsonnum::member_true(p, "settled")) return &p;
  return nullptr;
}

}  // namespace offers_detail
}  // namespace

// Changes `times` in place, so the caller must hold its lock. Only an admitted attempt is
// recorded; refused ones do not prolong the wait. When both limits are reached, the client's is
// the one reported.
ClaimAdmission admit_claim(std::vector<std::pair<std::string, std::int64_t>>& times,
                           const std::string& client, std::int64_t now) {
  using offers_detail::count_since;
  // Keeps the list from growing without end. The counts below see only what is left, so a window
  // longer than `kShopDay`'s would miss entries.
  std::erase_if(times, [now](const auto& entry) { return now - entry.second >= kShopDay.window; });
  // The present attempt is not in the list yet, hence `>=`: with a limit of 3, three earlier
  // entries refuse the fourth.
  if (count_since(times, &client, now, kClientMinute.window) >= kClientMinute.most ||
      count_since(times, &client, now, kClientDay.window) >= kClientDay.most)
    return ClaimAdmission::ClientLimit;
  if (count_since(times, nullptr, now, kShopMinute.window) >= kShopMinute.most ||
      count_since(times, nullptr, now, kShopDay.window) >= kShopDay.most)
    return ClaimAdmission::ShopLimit;
  times.emplace_back(client, now);
  return ClaimAdmission::Admitted;
}

// The header is heeded only from a loopback peer, since a direct caller could write any address
// into it. The "tunnel " prefix keeps a forwarded address apart from the same address connecting
// directly. Requests without a peer share the empty name and so one count.
std::string claim_client(const Request& request) {
  if (!request.peer) return {};
  if (peer_is_loopback(request.peer->ip)) {
    // The tunnel runs on this computer; the customer is the address it names.
    const auto forwarded = first_header(request.headers, "cf-connecting-ip");
    if (forwarded && !forwarded->empty() && visible_text(*forwarded))
      return "tunnel " + std::string(*forwarded);
  }
  return request.peer->ip;
}

rt::Task<Response> api_offer(const ServerState& state, [[maybe_unused]] Request request,
                             order_routes::RouteInputs inputs) {
  const std::string id = offers_detail::query_value(inputs, "id");
  std::optional<Json> offer;
  // The offer is copied out so that the lock ends before the answer is built. A failed lock leaves
  // `offer` empty and answers 404 like an unknown id.
  if (auto offers = state.offers->lock()) {
    const auto found = (*offers)->find(id);
    if (found != (*offers)->end()) offer = found->second;
  }
  if (!offer) co_return offers_detail::error_json(404, kOfferNotSold);
  co_return json_response(200, offer->dump());
}

rt::Task<Response> api_check_address([[maybe_unused]] const ServerState& state,
                                     [[maybe_unused]] Request request, order_routes::RouteInputs inputs) {
  const std::string address = offers_detail::query_value(inputs, "a");
  Json answer = Json::object();
  // This stands as the answer both for a text of unfit length and when the node check fails; the
  // status is 200 in either case.
  answer["valid"] = false;
  // Both bounds are included: 20 and 80 bytes reach the node, 19 and 81 do not.
  if (address.size() >= offers_detail::kAddressShortest && address.size() <= offers_detail::kAddressLongest) {
    auto checked = co_await sends::check_address(address);
    if (checked) answer = std::move(*checked);
  }
  co_return json_response(200, answer.dump());
}

// Goes from cheap checks to node calls and then to lasting records: limits, offer, room for a
// claim, address check, new address, ledger order, claim in memory, claim on disk. From the ledger
// order on, a failing step takes back what the earlier ones recorded, so the buyer sees a payment
// address only when everything is stored.
rt::Task<Response> api_claim(const ServerState& state, Request request, order_routes::RouteInputs inputs) {
  using namespace offers_detail;
  const Json& body = inputs.body;
  if (!body.is_object() || !body.contains("id") || !body["id"].is_string() || !body.contains("deliver_to") ||
      !body["deliver_to"].is_string())
    co_return text_response(422, "Invalid claim body: \"id\" and \"deliver_to\" must be texts");
  const std::string id = body["id"].get<std::string>();
  const std::string deliver_to = body["deliver_to"].get<std::string>();

  // Limits first: a refused attempt costs no node call and no lock but this one.
  {
    // The attempt is counted here, so one that later fails on an unknown offer or a bad address
    // still uses up part of the limit.
    auto times = state.claim_times->lock();
    if (!times) co_return error_json(500, kOfferLockFailed);
    switch (admit_claim(**times, claim_client(request), static_cast<std::int64_t>(now_unix()))) {
      case ClaimAdmission::ClientLimit:
        co_return busy_json(kClaimTooOften);
      case ClaimAdmission::ShopLimit:
        co_return busy_json(kClaimBusy);
      case ClaimAdmission::Admitted:
        break;
    }
  }

  // Only a published offer is claimed, so the wallet label below is the
  // desk's own id and no address is spent on a name nobody sells.
  std::optional<Json> offer;
  if (auto offers = state.offers->lock()) {
    const auto found = (*offers)->find(id);
    if (found != (*offers)->end()) offer = found->second;
  }
  if (!offer) co_return error_json(404, kOfferNotSold);
  // Taken from the copy made above, as is the ledger quote, so both agree even if the desk changes
  // or withdraws the offer during the node calls.
  const double price = number_or_zero(*offer, "rvn");
  {
    // An early look that spares the node calls and a new address when the list is full. The lock
    // is let go before they run, so the count is tested again at the insert.
    auto claims = state.claims->lock();
    if (!claims) co_return error_json(500, kOfferLockFailed);
    if ((*claims)->size() >= kClaimsMost) co_return error_json(503, kClaimsFull);
  }

  const auto checked = co_await sends::check_address(deliver_to);
  if (!checked || !jsonnum::member_true(*checked, "valid")) co_return error_json(400, kClaimBadAddress);

  std::string label = "sell:" + id;
  auto address = co_await vezav::new_address(std::move(label));
  if (!address) co_return error_json(502, address.error());

  // The sale waits in the ledger from now on, so its payment becomes a sale
  // row once, as a menu order's does; without that the takings would miss it.
  const auto [items, quote] = ledger_quote(*offer);
  // Opened before the claim is stored, so that no claim exists without a ledger order; a failure
  // here leaves neither to take back.
  if (const auto opened =
          ledger::open_order(*address, items, quote, static_cast<std::int64_t>(now_unix()), std::nullopt);
      !opened) {
    std::cerr << "[phone] 장부에 주문을 열지 못해 청구를 받지 않았습니다: " << opened.error() << std::endl;
    co_return error_json(500, kClaimNotSaved);
  }
  // Carries the reason out of the locked part, so `drop_order` and the answer run after the
  // `claims` lock has ended.
  std::optional<std::string_view> refused;
  if (auto claims = state.claims->lock(); !claims)
    refused = kOfferLockFailed;
  else if ((*claims)->size() >= kClaimsMost)
    refused = kClaimsFull;
  else
    (**claims)[*address] = {id, deliver_to};
  if (refused) {
    (void)ledger::drop_order(*address);
    co_return error_json(*refused == kClaimsFull ? 503 : 500, *refused);
  }
  // `persist_orders` takes the `claims` lock itself, which is why the insert above releases it
  // first.
  if (const auto saved = persist_orders(state); !saved) {
    // Not on disk, so a restart would forget where the asset goes: the
    // customer must not pay to this address.
    if (auto claims = state.claims->lock()) (*claims)->erase(*address);
    (void)ledger::drop_order(*address);
    std::cerr << "[phone] 주문 기록을 저장하지 못해 청구를 받지 않았습니다: " << saved.error() << std::endl;
    co_return error_json(500, kClaimNotSaved);
  }
  // Comes after the save, so that no order is announced that is then taken back.
  zibo_companion::notify("order");

  const shop::FeeConfig fee = shop::fee_config();
  Json answer = Json::object();
  answer["address"] = *address;
  answer["fee"] = shop::split_payment(price, fee.rate, fee.address);
  co_return json_response(200, answer.dump());
}

rt::Task<Response> api_paid(const ServerState& state, [[maybe_unused]] Request request,
                            order_routes::RouteInputs inputs) {
  using namespace offers_detail;
  const std::string address = query_value(inputs, "a");
  if (address.empty()) co_return error_json(400, kPaidNoAddress);
  bool known = false;
  // Only a claimed address goes on to the payment lookup. A failed lock leaves `known` false and
  // answers 404 as well.
  if (auto claims = state.claims->lock()) known = (*claims)->contains(address);
  if (!known) co_return error_json(404, kPaidUnknown);

  const auto payments = co_await shop::incoming_payments(address, 1);
  if (!payments) co_return error_json(502, payments.error());
  // The buyer's own look settles the sale in the ledger as soon as it is
  // final; a sale settled before is not written again.
  if (const Json* final = settled_payment(*payments)) {
    // A missing or non-text "txid" reaches the ledger as empty text.
    const Json& txid = member_or_null(*final, "txid");
    ledger::settle(address, txid.is_string() ? txid.get<std::string>() : std::string(),
                   static_cast<std::int64_t>(now_unix()),
                   jsonnum::member_i64(*final, "confirmations").value_or(0));
  }
  // "paid" needs just a first row, whereas the ledger above needs a settled one. A single
  // unsettled payment with 0 confirmations answers paid true and confirmations 0, and the ledger
  // is left alone.
  const Json* first = nullptr;
  if (payments->is_object()) {
    const auto rows = payments->find("payments");
    if (rows != payments->end() && rows->is_array() && !rows->empty()) first = &rows->front();
  }
  bool sent = false;
  if (auto marks = state.sent_claims->lock()) sent = (*marks)->contains(address);

  Json answer = Json::object();
  answer["paid"] = first != nullptr;
  answer["confirmations"] = first != nullptr ? jsonnum::member_i64(*first, "confirmations").value_or(0) : 0;
  answer["sent"] = sent;
  co_return json_response(200, answer.dump());
}

// An id published before gets the new offer in place of the old. Claims hold only the id, so
// `pending_claims` and `claim_sales` then work with the new values.
Result<void> publish_offer(const ServerState& state, const std::string& id, Json offer) {
  auto offers = state.offers->lock();
  if (!offers) return fail(offers_detail::lock_failed());
  (**offers)[id] = std::move(offer);
  return {};
}

// An unknown id succeeds too. Claims on the offer stay stored, but `pending_claims` and
// `claim_sales` pass over them until the id is published again.
Result<void> withdraw_offer(const ServerState& state, const std::string& id) {
  auto offers = state.offers->lock();
  if (!offers) return fail(offers_detail::lock_failed());
  (*offers)->erase(id);
  return {};
}

// The three locks are held together so that the list shows one moment. `claims` comes before
// `offers` as in `persist_orders`; the opposite order here could leave the two waiting for each
// other.
Result<Json> pending_claims(const ServerState& state) {
  using namespace offers_detail;
  auto claims = state.claims->lock();
  if (!claims) return fail(lock_failed());
  auto offers = state.offers->lock();
  if (!offers) return fail(lock_failed());
  auto marks = state.sent_claims->lock();
  if (!marks) return fail(lock_failed());

  Json list = Json::array();
  for (const auto& [address, claim] : **claims) {
    if ((*marks)->contains(address)) continue;
    const auto offer = (*offers)->find(claim.first);
    if (offer == (*offers)->end()) continue;
    Json entry = Json::object();
    // "asset" and "qty" pass through as found, or null when missing, while "daily_cap" and "rvn"
    // below become 0 when they are not numbers.
    entry["asset"] = member_or_null(offer->second, "asset");
    entry["qty"] = member_or_null(offer->second, "qty");
    entry["address"] = address;
    entry["deliver_to"] = claim.second;
    entry["daily_cap"] = number_or_zero(offer->second, "daily_cap");
    entry["rvn"] = number_or_zero(offer->second, "rvn");
    list.push_back(std::move(entry));
  }
  Json answer = Json::object();
  answer["claims"] = std::move(list);
  return answer;
}

Result<void> mark_sent(const ServerState& state, const std::vector<std::string>& addresses) {
  // Locked before the loop, so a failure leaves both the delivery record and the marks untouched.
  // The mark set takes a repeated address without change.
  auto marks = state.sent_claims->lock();
  if (!marks) return fail(offers_detail::lock_failed());
  for (const std::string& address : addresses) {
    autodeliver::mark_filled(address);
    (*marks)->insert(address);
  }
  return {};
}

// `state` and `ids` are taken by value because the coroutine goes on after the caller's own
// arguments may be gone.
rt::Task<Result<Json>> claim_sales(ServerState state, std::vector<std::string> ids, std::uint32_t min_conf) {
  using namespace offers_detail;
  // Everything needed later is copied under the locks, quotes included, so a withdrawal during the
  // wait cannot change or lose a sale already being looked up.
  std::vector<vending::Offer> watched;
  // Payment address → the watched claim.
  struct Watched {
    std::string id, deliver_to;
    LedgerQuote sale;
  };
  std::map<std::string, Watched> claimed;
  {
    auto claims = state.claims->lock();
    if (!claims) co_return fail(lock_failed());
    auto offers = state.offers->lock();
    if (!offers) co_return fail(lock_failed());
    // As a set, repeated ids are harmless: each claim is still watched once.
    const std::set<std::string> wanted(ids.begin(), ids.end());
    for (const auto& [address, claim] : **claims) {
      if (!wanted.contains(claim.first)) continue;
      const auto offer = (*offers)->find(claim.first);
      if (offer == (*offers)->end()) continue;
      const Json& o = offer->second;
      watched.push_back({text_or_empty(o, "asset"), number_or_zero(o, "qty"), number_or_zero(o, "price"),
                         text_or_empty(o, "currency"), address});
      claimed.emplace(address, Watched{claim.first, claim.second, ledger_quote(o)});
    }
  }
  Json rows = Json::array();
  // With nothing to watch the lookup is skipped and the answer is {"sales": []}.
  if (!watched.empty()) {
    auto listed = co_await vending::pending_sales(std::move(watched), min_conf);
    if (!listed) co_return fail(std::move(listed.error()));
    // Copied out because `listed` ends with this block, while the rows are completed and returned
    // after it.
    if (const Json& sales = member_or_null(*listed, "sales"); sales.is_array()) rows = sales;
  }
  std::set<std::string> marked;
  {
    // Read after the lookup, so marks set while it ran are seen. The copy lets the lock go before
    // the ledger and delivery calls in the loop.
    auto marks = state.sent_claims->lock();
    if (!marks) co_return fail(lock_failed());
    marked = **marks;
  }
  const auto now = static_cast<std::int64_t>(now_unix());
  for (Json& row : rows) {
    const std::string address = text_or_empty(row, "address");
    const auto claim = claimed.find(address);
    // A row whose address was not watched stays in the answer, but without "id", "deliver_to" and
    // "sent".
    if (claim == claimed.end()) continue;
    const Watched& watched_claim = claim->second;
    row["id"] = watched_claim.id;
    row["deliver_to"] = watched_claim.deliver_to;
    // Either record is enough: the shared marks or the delivery module's own.
    row["sent"] = marked.contains(address) || autodeliver::already_filled(address);
    if (jsonnum::member_true(row, "settled")) {
      const Json& txid = member_or_null(row, "txid");
      // Hands over items and quote as well, unlike `api_paid`, which settles by address alone.
      // Every later call passes the same settled sale again, so this relies on the ledger taking a
      // repeat without a second row.
      ledger::settle_once(address, watched_claim.sale.items, watched_claim.sale.quote,
                          jsonnum::member_i64(row, "time").value_or(0),
                          txid.is_string() ? txid.get<std::string>() : std::string(), now,
                          jsonnum::member_i64(row, "confirmations").value_or(0));
    }
  }
  Json answer = Json::object();
  answer["sales"] = std::move(rows);
  co_return answer;
}

// `state` is a function and is called anew for each command, so a command works with the state of
// that moment and not that of registration. The listed names stand in the order of the handler's
// parameters.
void register_offer_commands(lib::Table& table, std::function<ServerState()> state) {
  table.sync("publish_offer", {"id", "offer"},
             [state](std::string id, Json offer) { return publish_offer(state(), id, std::move(offer)); });
  table.sync("withdraw_offer", {"id"}, [state](std::string id) { return withdraw_offer(state(), id); });
  table.sync("pending_claims", {}, [state]() { return pending_claims(state()); });
  table.task("claim_sales", {"ids", "minConf"},
             [state](std::vector<std::string> ids, std::uint32_t min_conf) {
               return claim_sales(state(), std::move(ids), min_conf);
             });
  // These two write files (with flushes), so they wait off the window thread.
  table.sync_blocking("mark_sent", {"addresses"},
                      [state](std::vector<std::string> addresses) { return mark_sent(state(), addresses); });
  table.sync_blocking("load_orders", {}, [state]() -> Result<Json> { return restore_orders(state()); });
}

}  // namespace server
