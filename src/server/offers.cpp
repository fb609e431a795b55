#include "server/offers.h"

#include <iostream>
#include <optional>
#include <utility>

#include "common/json.h"
#include "common/jsonnum.h"
#include "node/vezav.h"
#include "server/gates.h"
#include "server/offer_file.h"
#include "shell/lib.h"
#include "shell/zibo_companion.h"
#include "shop/autodeliver.h"
#include "shop/shop_fee.h"
#include "shop/shop_pay.h"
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

std::string query_value(const order_routes::RouteInputs& inputs, const char* key) {
  if (!inputs.query) return {};
  const auto found = inputs.query->find(key);
  return found == inputs.query->end() ? std::string() : found->second;
}

double number_or_zero(const Json& offer, const char* key) {
  if (!offer.is_object()) return 0.0;
  const auto found = offer.find(key);
  return found != offer.end() && found->is_number() ? found->get<double>() : 0.0;
}

Json member_or_null(const Json& offer, const char* key) {
  if (!offer.is_object()) return nullptr;
  const auto found = offer.find(key);
  return found == offer.end() ? Json(nullptr) : *found;
}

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

}  // namespace offers_detail
}  // namespace

ClaimAdmission admit_claim(std::vector<std::pair<std::string, std::int64_t>>& times,
                           const std::string& client, std::int64_t now) {
  using offers_detail::count_since;
  std::erase_if(times, [now](const auto& entry) { return now - entry.second >= kShopDay.window; });
  if (count_since(times, &client, now, kClientMinute.window) >= kClientMinute.most ||
      count_since(times, &client, now, kClientDay.window) >= kClientDay.most)
    return ClaimAdmission::ClientLimit;
  if (count_since(times, nullptr, now, kShopMinute.window) >= kShopMinute.most ||
      count_since(times, nullptr, now, kShopDay.window) >= kShopDay.most)
    return ClaimAdmission::ShopLimit;
  times.emplace_back(client, now);
  return ClaimAdmission::Admitted;
}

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
  answer["valid"] = false;
  if (address.size() >= offers_detail::kAddressShortest && address.size() <= offers_detail::kAddressLongest) {
    auto checked = co_await sends::check_address(address);
    if (checked) answer = std::move(*checked);
  }
  co_return json_response(200, answer.dump());
}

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
  double price = 0.0;
  {
    std::optional<Json> offer;
    if (auto offers = state.offers->lock()) {
      const auto found = (*offers)->find(id);
      if (found != (*offers)->end()) offer = found->second;
    }
    if (!offer) co_return error_json(404, kOfferNotSold);
    price = number_or_zero(*offer, "rvn");
  }
  {
    auto claims = state.claims->lock();
    if (!claims) co_return error_json(500, kOfferLockFailed);
    if ((*claims)->size() >= kClaimsMost) co_return error_json(503, kClaimsFull);
  }

  const auto checked = co_await sends::check_address(deliver_to);
  if (!checked || !jsonnum::member_true(*checked, "valid")) co_return error_json(400, kClaimBadAddress);

  std::string label = "sell:" + id;
  auto address = co_await vezav::new_address(std::move(label));
  if (!address) co_return error_json(502, address.error());

  {
    auto claims = state.claims->lock();
    if (!claims) co_return error_json(500, kOfferLockFailed);
    if ((*claims)->size() >= kClaimsMost) co_return error_json(503, kClaimsFull);
    (**claims)[*address] = {id, deliver_to};
  }
  if (const auto saved = persist_orders(state); !saved) {
    // Not on disk, so a restart would forget where the asset goes: the
    // customer must not pay to this address.
    if (auto claims = state.claims->lock()) (*claims)->erase(*address);
    std::cerr << "[phone] 주문 기록을 저장하지 못해 청구를 받지 않았습니다: " << saved.error() << std::endl;
    co_return error_json(500, kClaimNotSaved);
  }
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
  if (auto claims = state.claims->lock()) known = (*claims)->contains(address);
  if (!known) co_return error_json(404, kPaidUnknown);

  const auto payments = co_await shop::incoming_payments(address, 1);
  if (!payments) co_return error_json(502, payments.error());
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

Result<void> publish_offer(const ServerState& state, const std::string& id, Json offer) {
  auto offers = state.offers->lock();
  if (!offers) return fail(offers_detail::lock_failed());
  (**offers)[id] = std::move(offer);
  return {};
}

Result<void> withdraw_offer(const ServerState& state, const std::string& id) {
  auto offers = state.offers->lock();
  if (!offers) return fail(offers_detail::lock_failed());
  (*offers)->erase(id);
  return {};
}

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
  auto marks = state.sent_claims->lock();
  if (!marks) return fail(offers_detail::lock_failed());
  for (const std::string& address : addresses) {
    autodeliver::mark_filled(address);
    (*marks)->insert(address);
  }
  return {};
}

void register_offer_commands(lib::Table& table, std::function<ServerState()> state) {
  table.sync("publish_offer", {"id", "offer"},
             [state](std::string id, Json offer) { return publish_offer(state(), id, std::move(offer)); });
  table.sync("withdraw_offer", {"id"}, [state](std::string id) { return withdraw_offer(state(), id); });
  table.sync("pending_claims", {}, [state]() { return pending_claims(state()); });
  // These two write files (with flushes), so they wait off the window thread.
  table.sync_blocking("mark_sent", {"addresses"},
                      [state](std::vector<std::string> addresses) { return mark_sent(state(), addresses); });
  table.sync_blocking("load_orders", {}, [state]() -> Result<Json> { return restore_orders(state()); });
}

}  // namespace server
