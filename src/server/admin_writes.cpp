#include "server/admin_writes.h"

#include <array>
#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <utility>

#include "assets/issue.h"
#include "assets/issue2.h"
#include "assets/issue_unknown.h"
#include "common/json.h"
#include "common/text.h"
#include "desktop/app_lock.h"
#include "node/vezav.h"
#include "server/body_fields.h"
#include "server/gates.h"
#include "shop/shop.h"
#include "shop/stock.h"

namespace server {
namespace {
namespace admin_writes_detail {

Response write_answer(unsigned status, const Json& body) {
  return json_response(status, body.dump(-1, ' ', false, Json::error_handler_t::replace));
}

Response error_answer(unsigned status, std::string text) {
  Json body = Json::object();
  body["error"] = std::move(text);
  return write_answer(status, body);
}

Response unreadable(const std::string& why) {
  return text_response(422, "Unreadable JSON body: " + why);
}

// The body's fields of an issue, each with its JSON type checked.
struct IssueBody {
  std::string name;
  double qty = 0;
  std::uint8_t units = 0;
  bool reissuable = false;
  std::optional<std::string> ipfs_hash;
  std::string confirm;
  std::optional<std::string> passphrase;
};

std::expected<IssueBody, Response> read_issue(const Json& body) {
  if (auto ok = body_fields::object(body); !ok) return std::unexpected(std::move(ok.error()));
  IssueBody out;
  auto name = body_fields::text(body, "name");
  if (!name) return std::unexpected(std::move(name.error()));
  out.name = std::move(*name);
  const auto qty = body.find("qty");
  if (qty == body.end()) return std::unexpected(unreadable("missing field `qty`"));
  if (!qty->is_number()) return std::unexpected(unreadable("field `qty` is not a number"));
  out.qty = qty->get<double>();
  const auto units = body.find("units");
  if (units == body.end()) return std::unexpected(unreadable("missing field `units`"));
  if (!units->is_number_unsigned() || units->get<std::uint64_t>() > 255)
    return std::unexpected(unreadable("field `units` is not an integer from 0 to 255"));
  out.units = static_cast<std::uint8_t>(units->get<std::uint64_t>());
  const auto reissuable = body.find("reissuable");
  if (reissuable == body.end()) return std::unexpected(unreadable("missing field `reissuable`"));
  if (!reissuable->is_boolean()) return std::unexpected(unreadable("field `reissuable` is not a boolean"));
  out.reissuable = reissuable->get<bool>();
  auto ipfs_hash = body_fields::opt_text(body, "ipfs_hash");
  if (!ipfs_hash) return std::unexpected(std::move(ipfs_hash.error()));
  out.ipfs_hash = std::move(*ipfs_hash);
  auto confirm = body_fields::text(body, "confirm");
  if (!confirm) return std::unexpected(std::move(confirm.error()));
  out.confirm = std::move(*confirm);
  auto passphrase = body_fields::opt_text(body, "passphrase");
  if (!passphrase) return std::unexpected(std::move(passphrase.error()));
  out.passphrase = std::move(*passphrase);
  return out;
}

// The code point starting at `at`, its length in bytes, or nothing when the
// bytes there are not one well-formed UTF-8 sequence.
std::optional<std::pair<char32_t, std::size_t>> code_point_at(std::string_view s, std::size_t at) {
  const auto b = static_cast<unsigned char>(s[at]);
  std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || at + len > s.size()) return std::nullopt;
  char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (std::size_t i = 1; i < len; ++i) {
    const auto c = static_cast<unsigned char>(s[at + i]);
    if ((c >> 6) != 0x2) return std::nullopt;
    cp = (cp << 6) | (c & 0x3F);
  }
  return std::pair{cp, len};
}

// The wallet's state from "getwalletinfo": true when it is encrypted and
// locked (an "unlocked_until" of 0). A failed call or an unencrypted wallet is
// not locked.
rt::Task<bool> wallet_locked() {
  auto info = co_await vezav::call_rpc("getwalletinfo", Json::array());
  if (!info || !info->is_object()) co_return false;
  const auto until = info->find("unlocked_until");
  if (until == info->end()) co_return false;
  if (until->is_number_unsigned()) co_return until->get<std::uint64_t>() == 0;
  if (until->is_number_integer()) co_return until->get<std::int64_t>() == 0;
  co_return false;
}

// The record kind of a name the rules accept, else nothing (the issue itself
// then refuses the name).
std::optional<std::string> record_kind(const std::string& name) {
  const Json rules = issue::validate_name(name);
  if (!rules.value("valid", false)) return std::nullopt;
  const auto kind = rules.find("kind");
  if (kind == rules.end() || !kind->is_string()) return std::nullopt;
  std::string text = kind->get<std::string>();
  if (text != "root" && text != "sub" && text != "unique") return std::nullopt;
  return text;
}

}  // namespace admin_writes_detail
}  // namespace

using namespace admin_writes_detail;

std::string_view trim_unicode_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const auto cp = code_point_at(text, begin);
    if (!cp || !text::is_white_space(cp->first)) break;
    begin += cp->second;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Step back to the start of the last code point.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
      --start;
    const auto cp = code_point_at(text, start);
    if (!cp || start + cp->second != end || !text::is_white_space(cp->first)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

rt::Task<Response> admin_issue(ServerState state, Request request, Json body) {
  auto read = read_issue(body);
  if (!read) co_return std::move(read.error());
  IssueBody issue_body = std::move(*read);
  if (const auto kind = admin_authed_reason(state, request))
    co_return write_answer(401, auth_fail_json(*kind));
  if (app_lock::is_locked()) co_return error_answer(423, std::string(kDeskLocked));
  if (trim_unicode_space(issue_body.name) != trim_unicode_space(issue_body.confirm))
    co_return error_answer(400, std::string(kConfirmMismatch));

  std::optional<std::string> passphrase;
  if (co_await wallet_locked()) {
    if (!issue_body.passphrase) co_return error_answer(400, std::string(issue2::kLocked));
    passphrase = std::move(issue_body.passphrase);
  }

  // A name whose last send came back without an answer is never sent again
  // from here; otherwise it is marked as being sent, so an answer lost on the
  // way back leaves it open for the next try.
  const std::string& name = issue_body.name;
  const std::optional<std::string> kind = record_kind(name);
  if (kind) {
    auto record = issue_unknown::record_of(name);
    if (record && *record == issue_unknown::Record::Open)
      co_return error_answer(502, std::string(vezav::kSentUnknown) + std::string(issue2::kStillOpen));
    // Claimed in the set of names being sent first, so that of two sends of
    // one name only one goes on.
    bool claimed = false;
    issue_unknown::sending_set([&](std::set<std::string>& names) { claimed = names.insert(name).second; });
    if (!claimed) co_return error_answer(409, std::string(kNameBeingSent));
    if (auto marked = issue_unknown::issue_unknown_mark(name, *kind, std::nullopt, "sending"); !marked) {
      issue_unknown::sending_set([&](std::set<std::string>& names) { names.erase(name); });
      co_return error_answer(502, std::move(marked.error()));
    }
  }
  auto job = issue::issue_asset(name, issue_body.qty, issue_body.units, issue_body.reissuable,
                                std::move(issue_body.ipfs_hash), std::nullopt, std::move(passphrase));
  auto issued = co_await std::move(job);
  if (kind) {
    if (!issued && issued.error().starts_with(vezav::kSentUnknown))
      (void)issue_unknown::issue_unknown_mark(name, *kind, std::nullopt, "unknown");
    else
      (void)issue_unknown::issue_unknown_clear(name);
  }
  if (!issued) {
    // The wallet's own refusals (no pass phrase, or the node turned the pass
    // phrase down, named by the gateway after its method) are the owner's to
    // fix; everything else is the issue's.
    const bool unlock_refused =
        issued.error() == issue2::kLocked || issued.error().starts_with("walletpassphrase: ");
    const unsigned status = unlock_refused ? 400 : 502;
    co_return error_answer(status, std::move(issued.error()));
  }
  Json answer = Json::object();
  answer["txid"] = std::move(*issued);
  co_return write_answer(200, answer);
}

rt::Task<Response> admin_publish(ServerState state, Request request, Json body) {
  if (auto ok = body_fields::object(body); !ok) co_return std::move(ok.error());
  auto shop = body_fields::any(body, "shop");
  if (!shop) co_return std::move(shop.error());
  auto provider = body_fields::opt_text(body, "ai_provider");
  if (!provider) co_return std::move(provider.error());
  if (const auto kind = admin_authed_reason(state, request))
    co_return write_answer(401, auth_fail_json(*kind));
  // The settings file is the computer's: a locked desk keeps it as it is.
  if (app_lock::is_locked()) co_return error_answer(423, std::string(kDeskLocked));
  if (!shop->is_object()) co_return error_answer(400, std::string(kShopNotObject));

  // The file first: only settings that were saved are served. Both copies
  // keep the page's "stock_seen" marks, so each is settled against the menu
  // it replaces: the stored one here, the served one under the shop lock.
  Json live = *shop;
  if (auto saved = shop::shop_save(std::move(*shop)); !saved)
    co_return error_answer(500, std::move(saved.error()));
  {
    auto held = state.shop->lock();
    if (!held) co_return error_answer(500, "잠금 실패");
    if (live.contains("menu")) {
      const Json& served = **held;
      const auto menu = served.is_object() ? served.find("menu") : served.end();
      stock::merge_seen(live["menu"], menu != served.end() ? *menu : Json(nullptr));
    }
    **held = std::move(live);
  }
  if (provider->has_value()) {
    auto held = state.ai_provider->lock();
    if (!held) co_return error_answer(500, "잠금 실패");
    **held = std::move(**provider);
  }
  Json answer = Json::object();
  answer["ok"] = true;
  co_return write_answer(200, answer);
}

}  // namespace server

namespace admin_writes {
namespace {

struct Entry {
  std::string_view name;
  RouteFn fn;
};
constexpr std::array<Entry, 2> kRoutes{{
    {"server::admin_issue", &server::admin_issue},
    {"server::admin_publish", &server::admin_publish},
}};

}  // namespace

std::optional<RouteFn> find(std::string_view handler) {
  for (const Entry& entry : kRoutes)
    if (entry.name == handler) return entry.fn;
  return std::nullopt;
}

}  // namespace admin_writes
