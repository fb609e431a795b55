/*
 * Turns four customer requests into calls on the groupbuy service and its results into JSON
 * responses. The two handlers that take a body check their fields first and return the first
 * check's error; the two that take a query read missing values as empty text. Only joining needs
 * the shop state: it passes the shared intake gate, then reads the local date and a copy of the
 * menu before calling the service. Nothing is kept between requests, so an entry is found again
 * only by the id and key the customer sends back.
 */
#include "server/wait_routes.h"

#include <algorithm>
#include <charconv>
#include <string>

#include "common/json.h"
#include "common/sat.h"
#include "common/text.h"
#include "community/groupbuy.h"
#include "server/body_fields.h"
#include "server/order_book.h"
#include "server/order_intake.h"
#include "server/server_tokens.h"
#include "shop/ledger.h"
#include "wallet/server_files.h"

namespace server {
namespace {

constexpr const char* kNoEntry = "그런 대기 신청이 없어요.";

// The replace handler swaps bytes that are not valid UTF-8 for the replacement character. With the
// default handler dump would throw on such text, and the request would get no JSON answer.
Response answer(unsigned status, const Json& body) {
  return json_response(status, body.dump(-1, ' ', false, Json::error_handler_t::replace));
}

Response error(unsigned status, const std::string& sentence) { return answer(status, Json{{"error", sentence}}); }

// The clock is unsigned and the rest of the code counts in signed seconds, so a value above
// sat::kMax is capped there instead of turning negative in the cast.
std::int64_t now_seconds() {
  const std::uint64_t now = now_unix();
  return now > static_cast<std::uint64_t>(sat::kMax) ? sat::kMax : static_cast<std::int64_t>(now);
}

// A request without a query and a query without this key both give the empty string, which id_of
// then reads as 0.
std::string query_value(const order_routes::RouteInputs& inputs, const char* key) {
  if (!inputs.query) return {};
  auto it = inputs.query->find(key);
  return it == inputs.query->end() ? std::string() : it->second;
}

// One optional sign, then decimal digits only, within range; anything else 0.
std::int64_t id_of(const std::string& text) {
  // "+7" gives 7 and "-12" gives -12, while "", "-", "12a" and "9223372036854775808" (one past the
  // largest value) all give 0. from_chars takes a minus but no plus, so the sign is stripped here
  // and only a minus is put back.
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return 0;
  // Parsing with the sign kept lets the most negative value through.
  const std::string signed_text = (negative ? "-" : "") + std::string(digits);
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(signed_text.data(), signed_text.data() + signed_text.size(), value);
  if (ec != std::errc() || end != signed_text.data() + signed_text.size()) return 0;
  return value;
}

Json wait_menu_of(const ServerState& state) {
  // The menu is copied into the return value while the lock is held, so the caller works on its
  // own copy. A failed lock or settings without a menu give an empty list.
  if (auto shop = state.shop->lock()) {
    const Json& settings = **shop;
    if (settings.is_object() && settings.contains("menu")) return settings["menu"];
  }
  return Json::array();
}

}  // namespace

// The fields are checked before admit_intake, so a malformed request is refused without reaching
// the intake gate. `state` is a reference kept by the coroutine and must outlive the task.
rt::Task<Response> api_wait_add(const ServerState& state, Request request, order_routes::RouteInputs inputs) {
  const Json& body = inputs.body;
  if (auto ok = body_fields::object(body); !ok) co_return ok.error();
  auto item = body_fields::text(body, "item");
  if (!item) co_return item.error();
  auto qty = body_fields::opt_whole(body, "qty");
  if (!qty) co_return qty.error();
  auto name = body_fields::opt_text(body, "name");
  if (!name) co_return name.error();
  auto contact = body_fields::text(body, "contact");
  if (!contact) co_return contact.error();

  // One clock reading serves the intake gate, the local date and the new entry, so the three
  // cannot disagree around midnight.
  const std::int64_t now = now_seconds();
  switch (admit_intake(state, intake_from(request), now)) {
    case Admission::LockBroken:
      co_return error(500, std::string(kLockFailed));
    case Admission::Busy:
      co_return answer(429, Json{{"error", "신청이 너무 몰렸습니다. 잠시 뒤에 다시 눌러 주세요."}, {"busy", true}});
    case Admission::Admitted:
      break;
  }
  // The offset waits for a child process, so it is read before any lock.
  const std::int64_t today = local_date_number(now, local_tz_offset_min());
  const Json menu = wait_menu_of(state);
  Result<Json> joined = groupbuy::public_wait_add(menu, std::string(text::trim(*item)), qty->value_or(1),
                                                  name->value_or(""), *contact, today, now);
  if (!joined) co_return error(400, joined.error());
  co_return answer(200, *joined);
}

rt::Task<Response> api_wait_state(const ServerState&, Request, order_routes::RouteInputs inputs) {
  // An unreadable id is not refused by itself: it is looked up as 0, and a lookup without a result
  // ends in the same 404 sentence.
  const auto entry = groupbuy::public_wait_state(id_of(query_value(inputs, "id")), query_value(inputs, "k"));
  if (!entry) co_return error(404, kNoEntry);
  co_return answer(200, *entry);
}

rt::Task<Response> api_wait_cancel(const ServerState&, Request, order_routes::RouteInputs inputs) {
  const Json& body = inputs.body;
  if (auto ok = body_fields::object(body); !ok) co_return ok.error();
  // Unlike the id in a query, this one must be a whole number in the body; anything else is
  // answered with the field's own error.
  auto id = body_fields::whole(body, "id");
  if (!id) co_return id.error();
  auto key = body_fields::text(body, "k");
  if (!key) co_return key.error();
  if (auto cancelled = groupbuy::public_wait_cancel(*id, *key); !cancelled) co_return error(400, cancelled.error());
  co_return answer(200, Json{{"ok", true}});
}

rt::Task<Response> api_ship(const ServerState&, Request, order_routes::RouteInputs inputs) {
  const auto record = groupbuy::public_ship(std::string(text::trim(query_value(inputs, "a"))));
  if (!record) co_return error(404, "아직 발송 전이에요.");
  co_return answer(200, *record);
}

}  // namespace server
