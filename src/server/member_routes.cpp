/*
 * Answers the scanning phones: checking and admitting a code at the door, registering a ticket
 * holder as a member, and reading or changing member details. The handlers judge the caller
 * through access(), and those for member details also ask member_info_policy(); then they call the
 * ticket, pass or member_privacy stores. Where a store reports failure as text with a leading
 * marker, by_marker() turns it into a status and code. The order of the checks decides which
 * refusal a phone sees when several apply. member_routes::find() gives the router a handler by its
 * name.
 */
#include "server/member_routes.h"

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "assets/member_privacy.h"
#include "common/json.h"
#include "common/json_in.h"
#include "common/text.h"
#include "community/pass.h"
#include "community/pass_visits.h"
#include "community/roles.h"
#include "community/ticket.h"
#include "community/ticket_member.h"
#include "server/gates.h"
#include "server/route_body.h"

namespace server {
namespace {

// These paths are what outside_blocked() and the role table are asked about. kInPath goes only to
// outside_blocked(), because api_scan_in() brings its own role rule.
constexpr std::string_view kCheckPath = "/api/scan/check";
constexpr std::string_view kInPath = "/api/scan/in";
constexpr std::string_view kMemberPath = "/api/scan/member";
constexpr std::string_view kInfoPath = "/api/scan/member-info";
constexpr std::string_view kMemoPath = "/api/scan/member-memo";
constexpr std::string_view kGroupsPath = "/api/scan/member-groups";
constexpr std::string_view kSearchPath = "/api/scan/member-search";
constexpr std::string_view kPolicyPath = "/api/scan/member-policy";

// Counted in bytes after upper-casing, so a ligature that becomes "FFI" uses three.
constexpr std::size_t kCodeMax = 64;

// Bytes that are not valid UTF-8 are replaced in the output; the default handling would throw
// while the answer is being written.
Response answer(unsigned status, const Json& body) {
  return json_response(status, body.dump(-1, ' ', false, Json::error_handler_t::replace));
}

std::int64_t clock_now() {
  const std::int64_t now = order_routes::now();
  return now < 0 ? 0 : now;
}

// Who asks: the role, or the 401 refusal. `may` judges the role against the
// route; by default the role table with the route's own path.
struct Access {
  // Exactly one of the two is set, so a handler may read *role once it has seen that `refused` is
  // empty.
  std::optional<std::string> role;
  std::optional<Response> refused;
};

// The first reason found is the one reported: an outside request that is blocked gets RemoteOff
// before its role is even looked up, and a known role that `may` turns down gets ForbiddenRole.
template <class May>
Access access(const ServerState& state, const Request& request, std::string_view path, May may) {
  std::optional<AuthFail> kind;
  std::optional<std::string> role;
  if (outside_blocked(state, request, path)) {
    kind = AuthFail::RemoteOff;
  } else if (role = role_of(state, request); !role) {
    kind = AuthFail::BadToken;
  } else if (!may(*role)) {
    kind = AuthFail::ForbiddenRole;
  }
  if (kind) return {std::nullopt, answer(401, auth_fail_json(*kind))};
  return {std::move(role), std::nullopt};
}

Access access(const ServerState& state, const Request& request, std::string_view path) {
  return access(state, request, path, [path](const std::string& role) { return roles::allowed(role, path); });
}

// One marker of a store's failure text and what the phone is told of it.
struct Marker {
  // The prefix includes the colon and space, so what follows is ready to show: "MEMO_LIMIT: x"
  // becomes status 400, code "MEMO_LIMIT" and error "x".
  std::string_view prefix;
  unsigned status;
  std::string_view code;
};

// The answer for the first marker the text starts with (the text after it as
// "error"), or `otherwise` with the whole text.
template <std::size_t N>
Response by_marker(const std::string& text, const std::array<Marker, N>& markers, unsigned status,
                   std::string_view code) {
  for (const Marker& m : markers)
    if (text.starts_with(m.prefix))
      return member_api_error(m.status, m.code, std::string_view(text).substr(m.prefix.size()));
  return member_api_error(status, code, text);
}

// The pointer leads into `body` and is good only while that value lives unchanged. Null stands for
// a body that is no object, a missing key and a value that is not text alike, so callers need just
// one test.
const std::string* text_member(const Json& body, const char* key) {
  if (!body.is_object()) return nullptr;
  const auto it = body.find(key);
  return it != body.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

// The next code point of valid UTF-8 at `i`, moving `i` past it.
char32_t next_point(std::string_view s, std::size_t& i) {
  // Nothing is checked here: `i` must be at the start of a character, and the text must be valid,
  // or the loop reads past the end. The first byte gives the length and the top bits. For the
  // sharp s, bytes C3 9F: n is 2, c starts as 3, and 3 * 64 + 0x1F gives 0xDF.
  const auto b = static_cast<unsigned char>(s[i]);
  const std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  char32_t c = n == 1 ? b : n == 2 ? b & 0x1F : n == 3 ? b & 0x0F : b & 0x07;
  for (std::size_t k = 1; k < n; ++k)
    c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += n;
  return c;
}

// The full upper case of the code points whose upper case is plain ASCII
// (the sharp s, the dotless i, the long s and the Latin ligatures); every
// other code point beyond ASCII upper-cases to something that is no code.
std::optional<std::string_view> ascii_upper_of(char32_t c) {
  switch (c) {
    case 0x00DF:
      return "SS";
    case 0x0131:
      return "I";
    case 0x017F:
      return "S";
    case 0xFB00:
      return "FF";
    case 0xFB01:
      return "FI";
    case 0xFB02:
      return "FL";
    case 0xFB03:
      return "FFI";
    case 0xFB04:
      return "FFL";
    case 0xFB05:
    case 0xFB06:
      return "ST";
    default:
      return std::nullopt;
  }
}

// Small letters are missing on purpose: member_code() has made them capitals before it asks.
bool code_byte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '#' || c == '.' || c == '/' || c == '_' ||
         c == '-';
}

// The same answer for each malformed registration body, so the phone is not told which field was
// wrong.
Response refuse_registration() {
  return member_api_error(400, "MEMBER_REGISTRATION_FAILED", kRegistrationFailed);
}

}  // namespace

// Brings a typed or scanned code to one spelling, or gives nothing if it cannot be a code. "ab-1"
// becomes "AB-1", and a sharp s becomes two letters, so one character may add up to three bytes.
// The UTF-8 check has to come first because next_point() relies on it.
std::optional<std::string> member_code(std::string_view text) {
  if (!text::utf8_valid(text)) return std::nullopt;
  const std::string trimmed = member_privacy::trimmed(text);
  std::string code;
  for (std::size_t i = 0; i < trimmed.size();) {
    const char32_t c = next_point(trimmed, i);
    if (c < 0x80) {
      code += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    } else if (const auto upper = ascii_upper_of(c)) {
      code += *upper;
    } else {
      return std::nullopt;
    }
    // Tested inside the loop, so an overlong input is given up early instead of being converted to
    // its end.
    if (code.size() > kCodeMax) return std::nullopt;
  }
  // The loop below would let an empty code through, as it has no byte to object to.
  if (code.empty()) return std::nullopt;
  // Spaces, control characters and other ASCII signs passed the conversion unchanged and are
  // turned down here.
  for (const char c : code)
    if (!code_byte(c)) return std::nullopt;
  return code;
}

Response member_api_error(unsigned status, std::string_view code, std::string_view error) {
  Json body = Json::object();
  body["error"] = std::string(error);
  body["code"] = std::string(code);
  return answer(status, body);
}

// Nothing returned means the caller may go on. A policy that cannot be read refuses with 500
// rather than counting as permission.
std::optional<Response> member_info_policy() {
  const auto policy = member_privacy::member_privacy_get();
  if (!policy) return member_api_error(500, "MEMBER_POLICY_UNAVAILABLE", kPolicyUnreadable);
  if (policy->level == "none") return member_api_error(403, "MEMBER_INFO_OFF", kMemberInfoOffText);
  return std::nullopt;
}

// --- Door -------------------------------------------------------------------

namespace {

constexpr std::array<route_body::Member, 1> kCheckBody{{{"query", route_body::Kind::Text, true}}};
constexpr std::array<route_body::Member, 1> kInBody{{{"asset", route_body::Kind::Text, true}}};

// A field the store left out still appears in the answer, as null, so the phone finds the same
// keys each time.
Json value_or_null(const Json& from, const char* key) {
  if (!from.is_object()) return nullptr;
  const auto it = from.find(key);
  return it == from.end() ? Json(nullptr) : *it;
}

// Renames the ticket's fields to those member_check() uses ("item" to "name", "left_days" to
// "left", "code" to "asset"), so the phone can read both kinds of answer alike. "used_today" and
// "until" are given for tickets only.
Json ticket_check(const Json& t) {
  Json out = Json::object();
  out["found"] = true;
  out["kind"] = "pass";
  out["name"] = value_or_null(t, "item");
  out["valid"] = value_or_null(t, "valid");
  out["why"] = value_or_null(t, "why");
  out["left"] = value_or_null(t, "left_days");
  out["asset"] = value_or_null(t, "code");
  out["used_today"] = value_or_null(t, "used_today");
  out["until"] = value_or_null(t, "until");
  return out;
}

Json member_check(const Json& p) {
  Json out = Json::object();
  out["found"] = true;
  for (const char* key : {"name", "valid", "why", "left", "asset", "kind"})
    out[key] = value_or_null(p, key);
  return out;
}

}  // namespace

rt::Task<Response> api_scan(const ServerState& state, Request request, order_routes::RouteInputs inputs) {
  // This must pass before the handler reads "query" below, since that get() throws on a value that
  // is not text. It runs before the access check, so a misshapen body is refused with no look at
  // who sent it.
  if (auto refused = route_body::shape_refusal(inputs.body, kCheckBody)) co_return std::move(*refused);
  if (auto who = access(state, request, kCheckPath); who.refused) co_return std::move(*who.refused);
  const std::string query = inputs.body["query"].get<std::string>();
  const std::int64_t now = clock_now();
  // A ticket wins over a pass that the same text would also find; the pass lookup runs only when
  // there is no ticket.
  if (auto t = ticket::ticket_find(query, now)) co_return answer(200, ticket_check(*t));
  const Json found = pass::check_in_lookup(query, now);
  // Only the first match is shown, even if the text fits several.
  if (const auto m = found.find("matches"); m != found.end() && m->is_array() && !m->empty())
    co_return answer(200, member_check(m->front()));
  // An unknown code is an ordinary answer with status 200, not an error.
  co_return answer(200, Json{{"found", false}});
}

rt::Task<Response> api_scan_in(const ServerState& state, Request request, order_routes::RouteInputs inputs) {
  if (auto refused = route_body::shape_refusal(inputs.body, kInBody)) co_return std::move(*refused);
  auto who = access(state, request, kInPath,
                    [](const std::string& role) { return role == "owner" || role == "scanner"; });
  if (who.refused) co_return std::move(*who.refused);
  const std::string asset = inputs.body["asset"].get<std::string>();
  // Read once, so that finding the ticket and using it are judged at the same moment, even when
  // midnight falls between them.
  const std::int64_t now = clock_now();
  // The lookup only picks the store: a text that finds a ticket is used as a ticket, anything else
  // is tried as a pass.
  const auto entered =
      ticket::ticket_find(asset, now) ? ticket::ticket_use(asset, now) : pass::check_in(asset, now);
  // The store's text goes out whole and without a "code" member, unlike the failures built by
  // member_api_error().
  if (!entered) co_return answer(400, Json{{"error", entered.error()}});
  co_return answer(200, *entered);
}

// --- Registration -----------------------------------------------------------

rt::Task<Response> api_scan_member(const ServerState& state, Request request,
                                   [[maybe_unused]] order_routes::RouteInputs inputs) {
  auto who = access(state, request, kMemberPath);
  if (who.refused) co_return std::move(*who.refused);
  // Text that is not valid UTF-8 never reaches the parser. It becomes a discarded value, which is
  // no object and so fails the next test.
  const Json body =
      text::utf8_valid(request.body) ? json_in::read(request.body) : Json(Json::value_t::discarded);
  if (!body.is_object()) co_return refuse_registration();
  const std::string* code = text_member(body, "code");
  const std::string* name = text_member(body, "name");
  if (!code || !name) co_return refuse_registration();
  // Both may be left out, but if present they have to be text; even null is refused.
  for (const char* key : {"phone", "memo"})
    if (body.contains(key) && !body[key].is_string()) co_return refuse_registration();

  ticket::Promotion p;
  p.code = *code;
  p.name = *name;
  if (const std::string* phone = text_member(body, "phone")) p.phone = *phone;
  if (const std::string* memo = text_member(body, "memo")) p.memo = *memo;
  const auto consent = body.find("consent");
  // Only a JSON true counts as consent. The text "true", the number 1 or a missing member all
  // leave it false.
  p.consent = consent != body.end() && consent->is_boolean() && consent->get<bool>();
  if (const std::string* version = text_member(body, "consent_version")) p.consent_version = *version;
  // Who registered the member comes from the checked role, not from anything the body claims.
  p.by = *who.role;
  p.now = clock_now();
  // Handed on as it came, of whatever JSON type; a store failure marked GROUP_INVALID is passed to
  // the phone below.
  if (const auto groups = body.find("groups"); groups != body.end()) p.groups = *groups;

  const auto made = ticket::ticket_to_member(p);
  if (made) co_return answer(200, *made);
  static constexpr std::array<Marker, 5> kMarkers{{
      {"MEMBER_INFO_OFF: ", 403, "MEMBER_INFO_OFF"},
      {"CONSENT_REQUIRED: ", 400, "CONSENT_REQUIRED"},
      {"CONSENT_VERSION_STALE: ", 400, "CONSENT_VERSION_STALE"},
      {"GROUP_INVALID: ", 400, "GROUP_INVALID"},
      {"MEMO_INVALID: ", 400, "MEMO_INVALID"},
  }};
  // A failure without a known marker still answers 400, with its whole text as the error.
  co_return by_marker(made.error(), kMarkers, 400, "MEMBER_REGISTRATION_FAILED");
}

// --- Member information -----------------------------------------------------

rt::Task<Response> api_scan_member_info(const ServerState& state, Request request,
                                        order_routes::RouteInputs inputs) {
  if (auto who = access(state, request, kInfoPath); who.refused) co_return std::move(*who.refused);
  // Asked after the access check, so a caller without the right role does not learn whether member
  // information is on.
  if (auto refused = member_info_policy()) co_return std::move(*refused);
  // A query that could not be read counts as an empty one and ends in CODE_INVALID.
  const QueryMap query = inputs.query.value_or(QueryMap{});
  const auto given = query.find("code");
  const auto code = given == query.end() ? std::nullopt : member_code(given->second);
  if (!code) co_return member_api_error(400, "CODE_INVALID", kCodeInvalid);
  const auto card = pass::member_info(*code);
  if (card) co_return answer(200, *card);
  static constexpr std::array<Marker, 1> kMarkers{{{"NOT_MEMBER: ", 404, "NOT_MEMBER"}}};
  // An unmarked failure gets the same 404 and code; it differs only in keeping its whole text.
  co_return by_marker(card.error(), kMarkers, 404, "NOT_MEMBER");
}

rt::Task<Response> api_scan_member_memo(const ServerState& state, Request request,
                                        [[maybe_unused]] order_routes::RouteInputs inputs) {
  auto who = access(state, request, kMemoPath);
  if (who.refused) co_return std::move(*who.refused);
  const Json body =
      text::utf8_valid(request.body) ? json_in::read(request.body) : Json(Json::value_t::discarded);
  // Comes before the policy check, so unreadable JSON is a 400 even when member information is
  // off. Readable JSON with missing members meets the policy first.
  if (body.is_discarded()) co_return member_api_error(400, "MEMO_INVALID", kMemoInvalid);
  if (auto refused = member_info_policy()) co_return std::move(*refused);
  const std::string* given = text_member(body, "code");
  const std::string* text = text_member(body, "text");
  const auto code = given ? member_code(*given) : std::nullopt;
  if (!code || !text) co_return member_api_error(400, "MEMO_INVALID", kMemoInvalid);

  // The code is stored in its normalised spelling, and the role stands as the memo's author.
  const auto memos = pass::append_memo(*code, *who.role, *text, clock_now());
  if (memos) {
    Json out = Json::object();
    out["code"] = *code;
    out["memos"] = *memos;
    co_return answer(200, out);
  }
  static constexpr std::array<Marker, 4> kMarkers{{
      {"MEMO_INVALID: ", 400, "MEMO_INVALID"},
      {"NOT_MEMBER: ", 404, "NOT_MEMBER"},
      {"MEMBER_REDACTED: ", 409, "MEMBER_REDACTED"},
      {"MEMO_LIMIT: ", 400, "MEMO_LIMIT"},
  }};
  // An unmarked failure is taken as trouble with saving, hence 500 and not 400.
  co_return by_marker(memos.error(), kMarkers, 500, "MEMO_SAVE_FAILED");
}

rt::Task<Response> api_scan_member_groups(const ServerState& state, Request request,
                                          [[maybe_unused]] order_routes::RouteInputs inputs) {
  if (auto who = access(state, request, kGroupsPath); who.refused) co_return std::move(*who.refused);
  if (auto refused = member_info_policy()) co_return std::move(*refused);
  const Json body =
      text::utf8_valid(request.body) ? json_in::read(request.body) : Json(Json::value_t::discarded);
  // An unreadable body needs no test of its own: text_member() gives null for it, and the refusal
  // comes before "groups" is read.
  const std::string* given = text_member(body, "code");
  if (!given || !body.contains("groups")) co_return member_api_error(400, "GROUP_INVALID", kGroupInput);
  // Groups are judged before the code, so a request with both wrong is told GROUP_INVALID.
  const auto groups = member_privacy::parse_member_groups(body["groups"]);
  if (!groups) co_return member_api_error(400, "GROUP_INVALID", kGroupInput);
  const auto code = member_code(*given);
  if (!code) co_return member_api_error(400, "CODE_INVALID", kCodeInvalid);

  const auto assigned = pass::assign_groups(*code, *groups);
  if (assigned) co_return answer(200, *assigned);
  static constexpr std::array<Marker, 3> kMarkers{{
      {"GROUP_INVALID: ", 400, "GROUP_INVALID"},
      {"NOT_MEMBER: ", 404, "NOT_MEMBER"},
      {"MEMBER_REDACTED: ", 409, "MEMBER_REDACTED"},
  }};
  co_return by_marker(assigned.error(), kMarkers, 500, "GROUP_SAVE_FAILED");
}

rt::Task<Response> api_scan_member_search(const ServerState& state, Request request,
                                          order_routes::RouteInputs inputs) {
  if (auto who = access(state, request, kSearchPath); who.refused) co_return std::move(*who.refused);
  if (auto refused = member_info_policy()) co_return std::move(*refused);
  // An unreadable query is refused here, whereas api_scan_member_info() treats it as empty.
  if (!inputs.query) co_return member_api_error(400, "QUERY_INVALID", kQueryUnreadable);
  const QueryMap& query = *inputs.query;
  const auto param = [&](const char* key) -> std::optional<std::string> {
    const auto it = query.find(key);
    return it == query.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
  // A missing "q" becomes empty text, while a missing "group" or "status" stays absent, which the
  // search can tell from an empty value.
  const auto found =
      pass::search_members(param("q").value_or(""), param("group"), param("status"), clock_now());
  if (found) co_return answer(200, *found);
  static constexpr std::array<Marker, 1> kMarkers{{{"QUERY_INVALID: ", 400, "QUERY_INVALID"}}};
  // The prefix has just been tested, so by_marker() always finds its marker and the fallback
  // values are not used. Other failures get a fixed text in place of the store's own.
  if (found.error().starts_with(kMarkers[0].prefix)) co_return by_marker(found.error(), kMarkers, 400, "");
  co_return member_api_error(500, "MEMBER_POLICY_UNAVAILABLE", kGroupsUnreadable);
}

rt::Task<Response> api_scan_member_policy(const ServerState& state, Request request,
                                          [[maybe_unused]] order_routes::RouteInputs inputs) {
  if (auto who = access(state, request, kPolicyPath); who.refused) co_return std::move(*who.refused);
  // Reads the policy itself instead of calling member_info_policy(), so the answer is also given
  // when the level is "none".
  const auto policy = member_privacy::member_privacy_get();
  // The groups are read only if the policy was; the empty failure just fills the place so that one
  // test covers both.
  const auto groups = policy ? member_privacy::member_groups_get() : fail(std::string());
  if (!policy || !groups) co_return member_api_error(500, "MEMBER_POLICY_UNAVAILABLE", kPolicyUnreadable);
  Json out = Json::object();
  out["groups"] = *groups;
  out["level"] = policy->level;
  out["retention_months"] = policy->retention_months;
  // Sent along with the text because registration takes a "consent_version" back and can fail with
  // CONSENT_VERSION_STALE.
  out["consent_version"] = std::string(member_privacy::kConsentVersion);
  out["consent_text"] = member_privacy::consent_text(*policy);
  co_return answer(200, out);
}

}  // namespace server

namespace member_routes {
namespace {

struct Entry {
  std::string_view name;
  order_routes::RouteFn fn;
};

// A handler is reachable through find() only if it is listed here, under the exact text the caller
// passes.
constexpr auto kRoutes = std::to_array<Entry>({
    {"server::api_scan", &server::api_scan},
    {"server::api_scan_in", &server::api_scan_in},
    {"server::api_scan_member", &server::api_scan_member},
    {"server::api_scan_member_info", &server::api_scan_member_info},
    {"server::api_scan_member_memo", &server::api_scan_member_memo},
    {"server::api_scan_member_groups", &server::api_scan_member_groups},
    {"server::api_scan_member_search", &server::api_scan_member_search},
    {"server::api_scan_member_policy", &server::api_scan_member_policy},
});

}  // namespace

// Compares whole names, capitals included; an unknown name gives nothing, which the caller has to
// handle.
std::optional<order_routes::RouteFn> find(std::string_view handler) {
  for (const Entry& entry : kRoutes)
    if (entry.name == handler) return entry.fn;
  return std::nullopt;
}

}  // namespace member_routes
