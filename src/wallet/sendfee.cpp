#include "wallet/sendfee.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <utility>

#include <glib.h>

#include "common/json.h"
#include "node/vezav.h"
#include "shell/lib.h"
#include "wallet/whose.h"

namespace sendfee {

namespace {

constexpr std::string_view kBadAddress = "받는 주소를 확인해 주세요.";
constexpr std::string_view kBadAmount = "금액은 0보다 커야 합니다.";
constexpr std::string_view kNoDraft = "노드가 거래를 조립하지 못했어요.";
constexpr std::string_view kNoFee = "노드가 수수료를 알려 주지 않았어요.";

// Any Unicode white space, so a pasted address with a no-break space inside
// is refused rather than sent to the node.
bool has_white_space(std::string_view s) {
  if (!g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr)) {
    for (char c : s)
      if (std::isspace(static_cast<unsigned char>(c))) return true;
    return false;
  }
  for (const char* p = s.data(); p < s.data() + s.size(); p = g_utf8_next_char(p))
    if (g_unichar_isspace(g_utf8_get_char(p))) return true;
  return false;
}

std::string trim_unicode(std::string_view s) {
  // Trim from both ends, character by character.
  const char* begin = s.data();
  const char* end = s.data() + s.size();
  if (!g_utf8_validate(begin, static_cast<gssize>(s.size()), nullptr)) return std::string(whose::trim_space(s));
  while (begin < end && g_unichar_isspace(g_utf8_get_char(begin)))
    begin = g_utf8_next_char(begin);
  while (end > begin) {
    const char* prev = g_utf8_find_prev_char(begin, end);
    if (!prev || !g_unichar_isspace(g_utf8_get_char(prev))) break;
    end = prev;
  }
  return std::string(begin, end);
}

std::string eight_decimals(double value) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.8f", round8(value));
  return buf;
}

Json short_answer(double amount) {
  Json out = Json::object();
  out["fee"] = nullptr;
  out["short"] = true;
  out["amount"] = round8(amount);
  return out;
}

}  // namespace

double round8(double value) {
  return std::round(value * 100'000'000.0) / 100'000'000.0;
}

std::optional<std::string> change_from(const Json& listing) {
  if (!listing.is_array()) return std::nullopt;
  for (const auto& e : listing) {
    if (!e.is_object()) continue;
    auto a = e.find("address");
    if (a == e.end() || !a->is_string()) continue;
    std::string t = trim_unicode(a->get_ref<const std::string&>());
    if (!t.empty()) return t;
  }
  return std::nullopt;
}

bool is_short(std::string_view error) {
  std::string lower(error);
  for (auto& c : lower)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower.find("insufficient funds") != std::string::npos ||
         lower.find("insufficient balance") != std::string::npos;
}

rt::Task<Result<Json>> estimate_with(NodeCall call, std::string raw_address, double amount) {
  const std::string address = trim_unicode(raw_address);
  if (address.empty() || address.size() > 120 || has_white_space(address)) co_return fail(std::string(kBadAddress));
  if (!std::isfinite(amount) || !(amount > 0)) co_return fail(std::string(kBadAmount));
  const std::string amount_text = eight_decimals(amount);

  Json listed_params = Json::array();
  listed_params.push_back(0);
  listed_params.push_back(true);
  auto listed = co_await call("listreceivedbyaddress", std::move(listed_params));
  // Without a change address the node picks one itself: no reason to stop.
  const auto change = listed ? change_from(*listed) : std::nullopt;

  Json outputs = Json::object();
  outputs[address] = amount_text;
  Json draft_params = Json::array();
  draft_params.push_back(Json::array());
  draft_params.push_back(std::move(outputs));
  auto draft = co_await call("createrawtransaction", std::move(draft_params));
  if (!draft) co_return fail(std::move(draft.error()));
  if (!draft->is_string() || draft->get_ref<const std::string&>().empty()) co_return fail(std::string(kNoDraft));

  Json options = Json::object();
  options["lockUnspents"] = false;
  if (change) options["changeAddress"] = *change;
  Json fund_params = Json::array();
  fund_params.push_back(*draft);
  fund_params.push_back(std::move(options));
  auto funded = co_await call("fundrawtransaction", std::move(fund_params));
  if (!funded) {
    if (is_short(funded.error())) co_return short_answer(amount);
    co_return fail(std::move(funded.error()));
  }
  const Json* fee = nullptr;
  if (funded->is_object())
    if (auto f = funded->find("fee"); f != funded->end()) fee = &*f;
  if (!fee || !fee->is_number() || !std::isfinite(fee->get<double>()) || fee->get<double>() < 0)
    co_return fail(std::string(kNoFee));
  const double f = fee->get<double>();
  Json out = Json::object();
  out["fee"] = round8(f);
  out["amount"] = round8(amount);
  out["total"] = round8(amount + f);
  out["short"] = false;
  co_return out;
}

rt::Task<Result<Json>> send_fee(std::string address, double amount) {
  NodeCall call = [](std::string method, Json params) { return vezav::call_rpc(std::move(method), std::move(params)); };
  auto job = estimate_with(std::move(call), std::move(address), amount);
  auto awaited = co_await std::move(job);
  co_return awaited;
}

void register_commands(lib::Table& table) {
  table.task("send_fee", {"address", "amount"},
             [](std::string address, double amount) { return send_fee(std::move(address), amount); });
}

}  // namespace sendfee
