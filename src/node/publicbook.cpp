/*
 * Asks a public block explorer over HTTPS for an address's balance and unspent outputs or a
 * transaction's inputs, and hands it signed transactions to send. Three coroutines pass blocking
 * work to rt::waiting; each job checks its input, builds the URL from the base setting and turns
 * the JSON reply into a result or a sentence. The timeout is the only mutable state kept between
 * calls.
 */
#include "node/publicbook.h"

#include <atomic>
#include <charconv>
#include <limits>
#include <utility>

#include "common/json.h"
#include "common/json_in.h"

namespace publicbook {
namespace {

constexpr std::string_view kDefaultBase = SABLEWICK_EXPLORER_URL_DEFAULT;
constexpr std::string_view kBase58 = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
// An address's whole history of unspent outputs fits many times over; a
// misbehaving server must not make us hold gigabytes.
constexpr std::uint64_t kMaxBody = std::uint64_t{16} << 20;
constexpr double kSatoshisPerCoin = 100'000'000.0;

std::atomic<std::int64_t> g_timeout_ms{12'000};

std::string joined(std::string_view prefix, std::string_view rest) {
  std::string out(prefix);
  out += rest;
  return out;
}

// One answer body as JSON; the sentence names where it broke off.
Result<Json> exchange_json(const std::expected<https::Response, https::Failure>& answer) {
  if (!answer) {
    // No response at all is "unreachable"; a response whose body broke off is "unreadable".
    if (answer.error().stage == https::Stage::Send) return fail(joined(kUnreachable, answer.error().text));
    return fail(joined(kUnreadable, answer.error().text));
  }
  auto parsed = json_in::parse(answer->body);
  if (!parsed) return fail(joined(kUnreadable, parsed.error()));
  return std::move(*parsed);
}

// An explorer that answers with an error has not told us the address is empty:
// showing 0 RVN for it would pass a failure off as a balance.
std::optional<std::string> refusal(const https::Response& response, const Json& body) {
  // The server's own "error" text is looked at before the status, so a 400 with a message is
  // reported in its words and "HTTP 400" appears only when there is none. An error sent with
  // status 200 is refused too.
  if (body.is_object()) {
    auto it = body.find("error");
    if (it != body.end() && it->is_string()) return joined(kRefused, it->get<std::string>());
  }
  if (response.status < 200 || response.status > 299) {
    return joined(kRefused, "HTTP " + std::to_string(response.status));
  }
  return std::nullopt;
}

Result<Json> get_checked(https::Client& c, const std::string& url) {
  const auto answer = c.get(url);
  auto body = exchange_json(answer);
  if (!body) return body;
  // Dereferencing answer is valid here because exchange_json has already returned a failure for a
  // request that got no response.
  if (auto why = refusal(*answer, *body)) return fail(std::move(*why));
  return body;
}

// Floats, strings and negative numbers give nothing. The signed branch is needed because a Json
// integer may be stored as signed even when its value is not negative.
std::optional<std::uint64_t> non_negative(const Json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(v.get<std::int64_t>());
  return std::nullopt;
}

// Amounts are accepted only as decimal strings: "250" gives 250, while a bare number 250, a
// missing key or a non-object gives 0.
std::uint64_t decimal_member(const Json& object, const char* key) {
  if (!object.is_object()) return 0;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return 0;
  return read_decimal(it->get_ref<const std::string&>());
}

// Produces one output object for every entry, whatever its shape: members that are missing or of
// the wrong type become an empty txid or 0. The address comes from the caller, not from the reply.
Json utxo_entry(const Json& entry, const std::string& address) {
  Json out = Json::object();
  std::string txid;
  std::uint64_t vout = 0;
  if (entry.is_object()) {
    if (auto it = entry.find("txid"); it != entry.end() && it->is_string()) txid = it->get<std::string>();
    if (auto it = entry.find("vout"); it != entry.end()) vout = non_negative(*it).value_or(0);
  }
  out["txid"] = txid;
  out["outputIndex"] = vout;
  out["satoshis"] = decimal_member(entry, "value");
  out["address"] = address;
  return out;
}

Result<Json> address_now(const std::string& address) {
  auto c = client();
  if (!c) return fail(c.error());
  // Must come before the URLs are built, since the address is pasted into their path unescaped.
  if (!plausible_address(address)) return fail(std::string(kBadAddress));
  const std::string root = base();
  auto balance = get_checked(*c, root + "/api/v2/address/" + address);
  if (!balance) return balance;
  auto utxos = get_checked(*c, root + "/api/v2/utxo/" + address);
  if (!utxos) return utxos;

  Json list = Json::array();
  if (utxos->is_array()) {
    for (const auto& entry : *utxos)
      list.push_back(utxo_entry(entry, address));
  }
  Json out = Json::object();
  out["address"] = address;
  // The satoshi count becomes coins here: "250000000" gives 2.5. The outputs in the list keep
  // whole satoshis.
  out["rvn"] = static_cast<double>(decimal_member(*balance, "balance")) / kSatoshisPerCoin;
  out["utxo"] = std::move(list);
  out["assets"] = Json::object();
  // Tells readers that the empty assets object above means "not looked up", not "holds none".
  out["assets_unknown"] = true;
  out["source"] = "공개 조회처 (" + https::host_of(root) + ")";
  out["trusted"] = false;
  return out;
}

// The HTTP status is not consulted: an "error" string in the body decides first, then a "result"
// string is returned as the transaction id. A JSON body with neither ends in kNoTxid.
Result<std::string> broadcast_now(https::Client& c, const std::string& hex) {
  const auto answer = c.post(base() + "/api/v2/sendtx/", {{"content-type", "text/plain"}}, hex);
  auto body = exchange_json(answer);
  if (!body) return fail(body.error());
  if (body->is_object()) {
    if (auto it = body->find("error"); it != body->end() && it->is_string()) {
      return fail(joined(kRefused, it->get<std::string>()));
    }
    if (auto it = body->find("result"); it != body->end() && it->is_string()) return it->get<std::string>();
  }
  return fail(std::string(kNoTxid));
}

Result<TxPayers> payer_now(const std::string& txid) {
  if (!plausible_txid(txid)) return fail(std::string(kBadTxid));
  auto c = client();
  if (!c) return fail(c.error());
  auto body = exchange_json(c->get(base() + "/api/v2/tx/" + txid));
  if (!body) return fail(body.error());
  TxPayers payers;
  const auto vin = body->is_object() ? body->find("vin") : body->end();
  if (!body->is_object() || vin == body->end() || !vin->is_array()) return payers;
  // Keeps one list per input, in the transaction's order, so positions match "vin". An input
  // without an address array leaves an empty list, and a non-string address an empty string.
  for (const auto& input : *vin) {
    std::vector<std::string> named;
    if (input.is_object()) {
      if (auto it = input.find("addresses"); it != input.end() && it->is_array()) {
        for (const auto& a : *it)
          named.push_back(a.is_string() ? a.get<std::string>() : std::string());
      }
    }
    payers.inputs.push_back(std::move(named));
  }
  return payers;
}

}  // namespace

std::string base() {
  std::string url = https::setting("SABLEWICK_EXPLORER_URL", kDefaultBase);
  // Callers append paths that begin with a slash, so "host//" is cut to "host" to avoid a doubled
  // one.
  while (!url.empty() && url.back() == '/')
    url.pop_back();
  return url;
}

Result<https::Client> client() {
  https::Options options;
  // Read at each build, so a changed timeout reaches only clients built afterwards.
  options.timeout = std::chrono::milliseconds(g_timeout_ms.load());
  options.max_body = kMaxBody;
  auto c = https::build(std::move(options));
  if (!c) return fail(joined(kClientFailed, c.error()));
  return std::move(*c);
}

// The jobs borrow from this frame, which outlives the wait: GCC 12 destroys a
// closure that owns its captures twice when it is passed into a coroutine.
rt::Task<Result<Json>> address(std::string address) {
  co_return co_await rt::waiting([&address] { return address_now(address); });
}

rt::Task<Result<std::string>> broadcast(https::Client client, std::string hex) {
  co_return co_await rt::waiting([&client, &hex] { return broadcast_now(client, hex); });
}

rt::Task<Result<TxPayers>> payer_of(std::string txid) {
  co_return co_await rt::waiting([&txid] { return payer_now(txid); });
}

// Checks form only, not whether the transaction exists. Allowing nothing but 64 hex digits also
// keeps slashes and query signs out of the URL path.
bool plausible_txid(std::string_view txid) {
  return txid.size() == 64 && txid.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
}

bool plausible_address(std::string_view address) {
  if (address.size() < 26 || address.size() > 42) return false;
  return address.find_first_not_of(kBase58) == std::string_view::npos;
}

std::uint64_t read_decimal(std::string_view text) {
  // std::from_chars does not accept a leading plus, so one is removed: "+15" gives 15, "++15"
  // gives 0.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return 0;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be digits and fit 64 bits: "1.5", "-1" and "18446744073709551616" all give
  // 0, so a caller cannot tell unreadable text from a real zero.
  if (ec != std::errc() || end != text.data() + text.size()) return 0;
  return value;
}

void set_timeout_for_tests(std::chrono::milliseconds timeout) {
  g_timeout_ms.store(timeout.count());
}

}  // namespace publicbook
