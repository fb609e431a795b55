/*
 * Answers two Nostr requests by checking each in stages and handing what passes to the `nostrpub`
 * client, whose errors become 502. A query goes through the shape check and the kinds limit, then
 * holds one slot of a shared counter until the client has answered. A publish goes through access,
 * size, parsing and event validation, and takes from the shared budget last, so a request refused
 * earlier uses none of it. Requests share only the atomic counter and the budget, which is used
 * under its mutex.
 */
#include "server/nostr_routes.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <expected>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/json.h"
#include "common/json_in.h"
#include "common/jsonnum.h"
#include "common/text.h"
#include "server/body_fields.h"
#include "server/gates.h"
#include "wallet/nostrpub.h"

namespace server {
namespace {
namespace nostr_routes_detail {

constexpr std::string_view kPublishPath = "/api/nostr/publish";
constexpr std::string_view kTooManyKinds = "종류는 20개까지 물을 수 있습니다.";
constexpr std::string_view kQueriesBusy = "조회 요청이 많습니다. 잠시 뒤 다시 해 주세요.";
constexpr std::string_view kEventTooLarge = "이벤트는 32 KB까지 올릴 수 있습니다.";
constexpr std::string_view kEventNotJson = "이벤트 JSON을 확인해 주세요.";

// The `replace` handler writes bytes that are not valid UTF-8 as U+FFFD; the strict default would
// throw out of `dump` instead of giving an answer.
Response answer(unsigned status, const Json& body) {
  return json_response(status, body.dump(-1, ' ', false, Json::error_handler_t::replace));
}

Response error_answer(unsigned status, std::string_view text) {
  return answer(status, Json{{"error", text}});
}

Response shape_refusal(const std::string& why) {
  return text_response(422, "Unreadable JSON body: " + why);
}

struct Filter {
  std::vector<std::int64_t> kinds;
  std::vector<std::string> authors;
  std::vector<std::string> p_keys;
};

// The "filter" of a query body, or the 422 answer.
std::expected<Filter, Response> read_filter(const Json& body, std::string_view raw) {
  if (!body.is_object()) return std::unexpected(shape_refusal("expected an object"));
  // A parsed object shows a name once, so a repeated "filter" can only be seen in the raw text.
  // That is why the function takes both forms of the body.
  if (body_fields::has_repeated_key(raw, "filter"))
    return std::unexpected(shape_refusal("a member is given twice"));
  const auto it = body.find("filter");
  if (it == body.end()) return std::unexpected(shape_refusal("missing field `filter`"));
  if (!it->is_object()) return std::unexpected(shape_refusal("field `filter` is not an object"));
  const Json& filter = *it;
  Filter out;
  // An absent list stays empty and is accepted, so {"filter": {}} gives three empty vectors. A
  // null is not absent: "kinds": null ends in the 422 below.
  if (const auto kinds = filter.find("kinds"); kinds != filter.end()) {
    if (!kinds->is_array()) return std::unexpected(shape_refusal("field `kinds` is not a list"));
    for (const Json& kind : *kinds) {
      const auto n = jsonnum::as_i64(kind);
      if (!n) return std::unexpected(shape_refusal("field `kinds` holds a value that is not a whole number"));
      out.kinds.push_back(*n);
    }
  }
  // Each name is paired with a pointer into `out`, so one loop body fills both text lists under
  // the same rules.
  for (const auto& [key, list] :
       {std::pair<const char*, std::vector<std::string>*>{"authors", &out.authors}, {"#p", &out.p_keys}}) {
    const auto member = filter.find(key);
    if (member == filter.end()) continue;
    if (!member->is_array())
      return std::unexpected(shape_refusal(std::string("field `") + key + "` is not a list"));
    for (const Json& value : *member) {
      if (!value.is_string())
        return std::unexpected(
            shape_refusal(std::string("field `") + key + "` holds a value that is not a string"));
      list->push_back(value.get<std::string>());
    }
  }
  return out;
}

// Queries running now: each asks every relay at once, so the number of
// connections a caller without a token can open is held to a few per query.
std::atomic<std::size_t> g_queries{0};

// Holds one count of `g_queries` for its lifetime. The destructor gives back only what was taken,
// and copying is barred because a copy would subtract the same count twice.
class QuerySlot {
 public:
  QuerySlot() : held_(take()) {}
  ~QuerySlot() {
    if (held_) g_queries.fetch_sub(1);
  }
  QuerySlot(const QuerySlot&) = delete;
  QuerySlot& operator=(const QuerySlot&) = delete;
  bool held() const { return held_; }

 private:
  // A failed exchange reloads `now`, so the limit is tested again before each try. With 7 running
  // and two callers, one moves 7 to 8 and the other then sees 8 and gets false; a separate test
  // and add could let both in.
  static bool take() {
    std::size_t now = g_queries.load();
    while (now < kQueriesAtOnce)
      if (g_queries.compare_exchange_weak(now, now + 1)) return true;
    return false;
  }
  bool held_;
};

// The one publish budget of the program, shared by every caller of the route.
struct Budget {
  std::mutex mutex;
  nostrpub::PublishBudget budget;
};

// Made on first use and never deleted, so a request still running at program exit does not meet a
// destroyed mutex.
Budget& budget() {
  static Budget* const held = new Budget();
  return *held;
}

// None means the request may go on. The order decides the reported reason: an outside request
// while remote use is off gets `RemoteOff` even when its token is dead too.
std::optional<Response> publish_access(const ServerState& state, const Request& request) {
  if (request.local_wallet_publish) return std::nullopt;
  std::optional<AuthFail> kind;
  if (outside_blocked(state, request, kPublishPath)) {
    kind = AuthFail::RemoteOff;
  } else if (const auto role = role_of(state, request); !role) {
    kind = AuthFail::BadToken;
  } else if (*role != "owner") {
    kind = AuthFail::ForbiddenRole;
  }
  if (!kind) return std::nullopt;
  return answer(401, auth_fail_json(*kind));
}

}  // namespace nostr_routes_detail
}  // namespace

rt::Task<Response> api_nostr_query([[maybe_unused]] const ServerState& state, Request request,
                                   order_routes::RouteInputs inputs) {
  using namespace nostr_routes_detail;
  auto filter = read_filter(inputs.body, request.body);
  if (!filter) co_return std::move(filter.error());
  if (filter->kinds.size() > kQueryKindsMax) co_return error_answer(400, kTooManyKinds);
  // The slot is a local of the coroutine, so it stays held across the `co_await` below and is
  // released on every way out.
  const QuerySlot slot;
  if (!slot.held()) co_return error_answer(429, kQueriesBusy);
  auto job =
      nostrpub::nostr_query(std::move(filter->kinds), std::move(filter->authors), std::move(filter->p_keys));
  const auto found = co_await std::move(job);
  if (!found) co_return error_answer(502, found.error());
  co_return answer(200, *found);
}

rt::Task<Response> api_nostr_publish(const ServerState& state, Request request,
                                     [[maybe_unused]] order_routes::RouteInputs inputs) {
  using namespace nostr_routes_detail;
  if (auto refused = publish_access(state, request)) co_return std::move(*refused);
  // Measured before any parsing: 32768 bytes still pass, 32769 are refused.
  if (request.body.size() > kPublishBodyMax) co_return error_answer(413, kEventTooLarge);
  Json event = text::utf8_valid(request.body) ? json_in::read(request.body) : Json(Json::value_t::discarded);
  if (event.is_discarded()) co_return error_answer(400, kEventNotJson);
  if (auto valid = nostrpub::validate_publish_event(event); !valid)
    co_return error_answer(400, valid.error());

  // A clock before 1970 would turn into a huge number in the unsigned cast below, so it counts as
  // 0.
  const std::int64_t now = std::max<std::int64_t>(order_routes::now(), 0);
  {
    // The inner block ends the lock before the `co_await`; held across it, the lock would block
    // other publishers and might be released on another thread. "pubkey" is read after validation
    // and before `event` is moved away. A publish that fails later does not give its share back.
    Budget& held = budget();
    std::lock_guard lock(held.mutex);
    if (auto taken = held.budget.take(static_cast<std::uint64_t>(now), event["pubkey"].get<std::string>());
        !taken)
      co_return error_answer(429, taken.error());
  }
  auto job = nostrpub::nostr_publish(std::move(event));
  const auto sent = co_await std::move(job);
  if (!sent) co_return error_answer(502, sent.error());
  co_return answer(200, *sent);
}

}  // namespace server
