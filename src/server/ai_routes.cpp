#include "server/ai_routes.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <set>
#include <string>
#include <utility>

#include <arpa/inet.h>
#include <netinet/in.h>

#include "assistant/ai_answer.h"
#include "assistant/ai_budget.h"
#include "assistant/ai_tasks.h"
#include "common/core.h"
#include "common/json.h"
#include "common/json_in.h"
#include "common/text.h"
#include "desktop/app_lock.h"
#include "server/body_fields.h"
#include "server/gates.h"
#include "server/offers.h"

namespace server {
namespace {
namespace ai_routes_detail {

// Provider texts are passed on as they came; a stray byte must not stop the answer.
std::string dumped(const Json& body) {
  return body.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Response error_answer(unsigned status, std::string_view text) {
  Json body = Json::object();
  body["error"] = std::string(text);
  return json_response(status, dumped(body));
}

Response refused_body(std::string why) {
  return text_response(422, "Unreadable JSON body: " + why);
}

// Whether one of `names` appears twice among the body's own members; the
// parsed value keeps only the last, so the text is read again. Members the
// route does not read may repeat, as they are ignored anyway.
bool declared_member_repeated(std::string_view raw, std::initializer_list<std::string_view> names) {
  std::set<std::string> seen;
  bool repeated = false;
  const auto callback = [&](int depth, Json::parse_event_t event, Json& parsed) {
    if (depth == 1 && event == Json::parse_event_t::key && parsed.is_string()) {
      const auto& key = parsed.get_ref<const std::string&>();
      for (const std::string_view name : names)
        if (key == name && !seen.insert(key).second) repeated = true;
    }
    return true;
  };
  if (!json_in::shallow_enough(raw)) return true;
  const Json reparsed = Json::parse(raw, callback, false);
  return repeated || reparsed.is_discarded();
}

// Unicode scalar values of well-formed UTF-8 (the JSON reader let only such through).
std::size_t scalar_count(std::string_view s) {
  std::size_t n = 0;
  for (const char c : s)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

// Whether the text is nothing but Unicode white space.
bool blank(std::string_view s) {
  return text::trim_white_space(s).empty();
}

// The provider id the desk chose for phones; empty when none or unreadable.
std::string chosen_provider(const ServerState& state) {
  if (auto held = state.ai_provider->lock()) return **held;
  return {};
}

Json shop_copy(const ServerState& state) {
  if (auto held = state.shop->read()) return **held;
  return Json::object();
}

// The budget steps write the usage file (flushed to disk), so they run on
// the blocking pool rather than on the server's I/O threads.
// No default for `caller`: GCC 12 destroys a coroutine's defaulted argument
// twice, so callers name theirs.
rt::Task<Result<ai_budget::Permit>> admit(std::shared_ptr<ai_budget::Budget> budget, ai_budget::Kind kind,
                                          ai_budget::Caller caller) {
  if (!budget) co_return fail(std::string(ai_budget::kStorageText));
  // The pool hands back a default-made value first, which a Result of a
  // permit has not. The job borrows the caller from this frame.
  const ai_budget::Caller* who = &caller;
  auto job = [budget, kind, who] { return std::optional<Result<ai_budget::Permit>>(budget->begin(kind, *who)); };
  auto admitted = co_await rt::blocking(std::move(job));
  co_return std::move(*admitted);
}

rt::Task<Result<void>> charge(ai_budget::Permit* permit) {
  auto job = [permit] { return permit->charge(); };
  co_return co_await rt::blocking(std::move(job));
}

// Whom a customer's question counts against: the client address, or the
// visitor the quick tunnel names, as offer claims count them. An IPv6 address
// counts by its /64, which one line or one server is commonly given whole.
ai_budget::Caller asker_of(const Request& request) {
  ai_budget::Caller caller{from_outside(request), claim_client(request)};
  const auto space = caller.address.rfind(' ');
  const std::size_t at = space == std::string::npos ? 0 : space + 1;
  const std::string ip = caller.address.substr(at);
  in6_addr v6{};
  if (::inet_pton(AF_INET6, ip.c_str(), &v6) != 1 || IN6_IS_ADDR_V4MAPPED(&v6)) return caller;
  std::fill(std::begin(v6.s6_addr) + 8, std::end(v6.s6_addr), std::uint8_t{0});
  char network[INET6_ADDRSTRLEN] = {};
  if (::inet_ntop(AF_INET6, &v6, network, sizeof network) == nullptr) return caller;
  caller.address = caller.address.substr(0, at) + network + "/64";
  return caller;
}

Response success(std::string answer, std::uint32_t left) {
  Json body = Json::object();
  body["answer"] = std::move(answer);
  body["left"] = left;
  return json_response(200, dumped(body));
}

// The question of an {"question"} body, or the 422 answer.
std::expected<std::string, Response> question_of(const Json& body, std::string_view raw) {
  if (auto is_object = body_fields::object(body); !is_object) return std::unexpected(is_object.error());
  if (declared_member_repeated(raw, {"question"}))
    return std::unexpected(refused_body("duplicate field `question`"));
  auto question = body_fields::text(body, "question");
  if (!question) return std::unexpected(question.error());
  return std::move(*question);
}

struct Entry {
  std::string_view name;
  order_routes::RouteFn fn;
};

constexpr std::array<Entry, 3> kRoutes = {{
    {"server::api_ask", &api_ask},
    {"server::api_owner_ask", &api_owner_ask},
    {"server::admin_ai", &admin_ai},
}};

}  // namespace ai_routes_detail
}  // namespace

using namespace ai_routes_detail;

unsigned ai_failure_status(std::string_view text) {
  if (text.starts_with(ai_budget::kLimitMarker)) return 429;
  if (text.starts_with(ai_budget::kStorageMarker)) return 503;
  return 502;
}

rt::Task<Response> api_ask(const ServerState& state, Request request, order_routes::RouteInputs inputs) {
  auto question = question_of(inputs.body, request.body);
  if (!question) co_return std::move(question.error());
  const std::string provider = chosen_provider(state);
  if (provider.empty()) co_return error_answer(503, kCustomersAsleep);
  if (scalar_count(*question) > kQuestionMaxChars) co_return error_answer(400, kQuestionTooLong);
  // A blank question would be charged once per provider and sent to none.
  if (blank(*question)) co_return error_answer(400, kQuestionBlank);

  ai_budget::Caller caller = asker_of(request);
  auto admitted = co_await admit(state.budget, ai_budget::Kind::Customer, std::move(caller));
  if (!admitted) co_return error_answer(ai_failure_status(admitted.error()), admitted.error());
  ai_budget::Permit permit = std::move(*admitted);

  ai_budget::Permit* held = &permit;
  ai::BeforeAttempt step = [held](std::string) { return charge(held); };
  auto answered = co_await ai::ai_answer_any_limited(provider, std::move(*question), shop_copy(state),
                                                     std::move(step));
  if (!answered) co_return error_answer(ai_failure_status(answered.error()), answered.error());
  std::string reply;
  if (const auto it = answered->find("text"); it != answered->end() && it->is_string())
    reply = it->get<std::string>();
  co_return success(std::move(reply), permit.left());
}

rt::Task<Response> api_owner_ask(const ServerState& state, Request request, order_routes::RouteInputs inputs) {
  auto question = question_of(inputs.body, request.body);
  if (!question) co_return std::move(question.error());
  const auto role = role_of(state, request);
  if (outside_blocked(state, request, "/api/owner-ask") || !role || (*role != "owner" && *role != "staff"))
    co_return error_answer(401, kOwnerAskRefused);
  const std::string provider = chosen_provider(state);
  if (provider.empty()) co_return error_answer(503, kOwnerAsleep);
  if (scalar_count(*question) > kQuestionMaxChars) co_return error_answer(400, kQuestionTooLong);

  // Staff phones draw on a share of the owner's day; the rest stays with the
  // owner's own use, the desk's assistant among it.
  ai_budget::Caller caller;
  caller.limited = *role == "staff";
  auto admitted = co_await admit(state.budget, ai_budget::Kind::Owner, std::move(caller));
  if (!admitted) co_return error_answer(ai_failure_status(admitted.error()), admitted.error());
  ai_budget::Permit permit = std::move(*admitted);

  Json owner = Json::object();
  owner["shop"] = shop_copy(state);
  ai_budget::Permit* held = &permit;
  ai::BeforeAsk step = [held] { return charge(held); };
  // A blank question fails inside the asking, before any charge.
  auto answered = co_await ai::ai_ask_owner_limited(provider, std::move(*question), std::move(owner),
                                                    std::move(step));
  if (!answered) co_return error_answer(ai_failure_status(answered.error()), answered.error());
  std::string reply;
  if (const auto it = answered->find("text"); it != answered->end() && it->is_string())
    reply = it->get<std::string>();
  co_return success(std::move(reply), permit.left());
}

rt::Task<Response> admin_ai(const ServerState& state, Request request, order_routes::RouteInputs inputs) {
  const Json& body = inputs.body;
  if (auto is_object = body_fields::object(body); !is_object) co_return std::move(is_object.error());
  if (declared_member_repeated(request.body, {"provider", "message", "state", "history"}))
    co_return refused_body("a field is given twice");
  auto provider = body_fields::text(body, "provider");
  if (!provider) co_return std::move(provider.error());
  auto message = body_fields::text(body, "message");
  if (!message) co_return std::move(message.error());
  auto form = body_fields::any(body, "state");
  if (!form) co_return std::move(form.error());
  auto history = body_fields::any(body, "history");
  if (!history) co_return std::move(history.error());

  if (const auto why = admin_authed_reason(state, request))
    co_return json_response(401, auth_fail_json(*why).dump());
  // A locked desk spends nothing on a phone's behalf.
  if (app_lock::is_locked()) co_return error_answer(423, kDeskLocked);
  // A blank message would be charged and sent to nobody.
  if (blank(*message)) co_return error_answer(400, kQuestionBlank);

  // The owner's own use.
  ai_budget::Caller caller;
  auto admitted = co_await admit(state.budget, ai_budget::Kind::Owner, std::move(caller));
  if (!admitted) co_return error_answer(ai_failure_status(admitted.error()), admitted.error());
  ai_budget::Permit permit = std::move(*admitted);
  auto charged = co_await charge(&permit);
  if (!charged) co_return error_answer(ai_failure_status(charged.error()), charged.error());

  auto filled = co_await ai::ai_chat(std::move(*provider), std::move(*message), std::move(*form),
                                     std::move(*history));
  if (!filled) co_return error_answer(ai_failure_status(filled.error()), filled.error());
  co_return json_response(200, dumped(*filled));
}

std::optional<order_routes::RouteFn> find_ai_route(std::string_view handler) {
  for (const Entry& entry : kRoutes)
    if (entry.name == handler) return entry.fn;
  return std::nullopt;
}

}  // namespace server
