/*
 * Builds, funds and checks the transaction for one pending phone request and keeps the result in
 * memory. review_with drives the path: load the state, let the node create and fund a draft,
 * decode it, account for each output, sum the inputs and compare two views of the fee. Only after
 * the last check does keep_review store the result, so a failed run stores nothing, and a review
 * kept earlier for the same request stays as it was. Amounts cross to and from the node as RVN but
 * are added and compared as whole satoshis.
 */
#include "wallet_link/review.h"

#include <cmath>
#include <map>
#include <mutex>

#include "common/text.h"
#include "node/vezav.h"
#include "wallet/sendfee.h"
#include "wallet_link/link_sign.h"
#include "wallet_link/process.h"

namespace wallet_link {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kNotBuilt = "노드가 거래를 만들지 못했어요.";
constexpr std::string_view kUnreadable = "거래를 읽지 못했어요.";
constexpr std::string_view kUnknownOutput = "알 수 없는 출력이 있어요.";
constexpr std::string_view kForeignChange = "거스름이 이 지갑으로 돌아오지 않는 거래라 멈췄어요.";
constexpr std::string_view kOtherTransaction = "요청과 다른 거래가 만들어져 멈췄어요.";
constexpr std::string_view kAmountError = "금액 오류";
constexpr std::string_view kNoFee = "노드가 수수료를 알려 주지 않았어요.";
constexpr std::string_view kOddFee = "수수료가 이상해서 멈췄어요.";

constexpr std::uint64_t kSatsPerRvn = 100'000'000;

// The map and the one lock that guards it. Entries are moved in and copied out, so no reference to
// an entry outlives the lock.
struct Reviews {
  std::mutex mutex;
  std::map<std::pair<std::string, std::string>, Review> kept;
};

// Built on first use, which the language makes thread-safe, so it does not depend on the order in
// which other globals start.
Reviews& reviews() {
  static Reviews r;
  return r;
}

// The path's text is used as given, so keeping, looking up and dropping a review must spell the
// folder the same way.
std::pair<std::string, std::string> key_of(const fs::path& folder, const std::string& id) {
  return {folder.string(), id};
}

// Nothing on overflow. The test subtracts because a + b would already have wrapped: with a =
// 2^64-1 and b = 1, a is above 2^64-2 and the sum is refused.
std::optional<std::uint64_t> add(std::uint64_t a, std::uint64_t b) {
  if (a > UINT64_MAX - b) return std::nullopt;
  return a + b;
}

// Built outside the coroutines: GCC 12 miscompiles braced lists inside them.
Json create_params(const std::string& to, std::uint64_t sats) {
  Json outputs = Json::object();
  // The amount goes as text, so no floating point touches it on the way out: 150000000 satoshis
  // become "1.50000000".
  outputs[to] = rvn_text(sats);
  Json p = Json::array();
  // The draft names no inputs; fundrawtransaction picks them.
  p.push_back(Json::array());
  p.push_back(std::move(outputs));
  return p;
}

Json fund_params(const std::string& hex, const std::optional<std::string>& change) {
  Json options = Json::object();
  options["lockUnspents"] = false;
  // Without this option the node chooses the change address itself.
  if (change) options["changeAddress"] = *change;
  return vezav::array_of(hex, std::move(options));
}

Json short_answer(const std::string& id) {
  Json out = Json::object();
  out["id"] = id;
  out["short"] = true;
  return out;
}

// The one address of an output, when it has exactly one.
std::optional<std::string> single_address(const Json& output) {
  const auto spk = output.find("scriptPubKey");
  if (spk == output.end() || !spk->is_object()) return std::nullopt;
  const auto addresses = spk->find("addresses");
  if (addresses == spk->end() || !addresses->is_array() || addresses->size() != 1 ||
      !(*addresses)[0].is_string())
    return std::nullopt;
  return (*addresses)[0].get<std::string>();
}

Json review_answer(const std::string& id, const Req& req, const Link& link, std::uint64_t fee,
                   const std::string& fingerprint, bool is_mine) {
  Json out = Json::object();
  out["id"] = id;
  out["short"] = false;
  out["kind"] = req.kind;
  out["to"] = req.to;
  out["sats"] = std::to_string(req.sats);
  out["feeSats"] = std::to_string(fee);
  // Cannot wrap: the outputs include req.sats and the fee is inputs minus outputs, so this sum is
  // at most the inputs' total, which was added with an overflow check.
  out["totalSats"] = std::to_string(req.sats + fee);
  out["fingerprint"] = fingerprint;
  out["phoneName"] = link.name;
  out["expires"] = req.expires;
  out["isMine"] = is_mine;
  return out;
}

}  // namespace

rt::Task<std::expected<Json, vezav::RpcFailure>> PayNode::call_detailed(std::string method, Json params) {
  auto r = co_await call(std::move(method), std::move(params));
  // A plain error carries no code and no proof that the request stayed unsent, hence the empty
  // first member and the false at the end.
  if (!r) co_return std::unexpected(vezav::RpcFailure{std::nullopt, std::move(r.error()), false});
  co_return std::move(*r);
}

rt::Task<Result<Json>> NativePayNode::call(std::string method, Json params) {
  sales_account::NativeRpc native;
  auto r = co_await native.call(std::move(method), std::move(params));
  co_return r;
}

rt::Task<std::expected<Json, vezav::RpcFailure>> NativePayNode::call_detailed(std::string method,
                                                                              Json params) {
  auto r = co_await vezav::call_rpc_detailed(std::move(method), std::move(params));
  co_return r;
}

std::optional<std::uint64_t> sats_of_rvn(const Json& amount) {
  if (!amount.is_number()) return std::nullopt;
  const double rvn = amount.get<double>();
  // Negative zero passes as zero.
  if (!std::isfinite(rvn) || rvn < 0 || rvn >= 2.1e16) return std::nullopt;
  // Most decimal amounts have no exact binary form, so the product may land just below the whole
  // satoshi; cutting it off instead of rounding could lose one.
  const double sats = std::round(rvn * 1e8);
  // The constant is 2^64. Amounts allowed above reach about 2.1e24 satoshis, and casting a double
  // that does not fit the integer type is undefined, so this test must come before the cast.
  if (sats >= 18446744073709551616.0) return UINT64_MAX;
  return static_cast<std::uint64_t>(sats);
}

std::string rvn_text(std::uint64_t sats) {
  std::string fraction = std::to_string(sats % kSatsPerRvn);
  // The remainder has at most eight digits, so the count cannot go below zero. For 5 satoshis
  // seven zeros are put in front, giving "0.00000005".
  fraction.insert(0, 8 - fraction.size(), '0');
  return std::to_string(sats / kSatsPerRvn) + "." + fraction;
}

void keep_review(const fs::path& folder, const std::string& id, Review review) {
  auto& r = reviews();
  std::lock_guard lock(r.mutex);
  // Reviewing the same request again replaces the earlier entry, so only the newest fingerprint
  // can be found.
  r.kept.insert_or_assign(key_of(folder, id), std::move(review));
}

std::optional<Review> kept_review(const fs::path& folder, const std::string& id) {
  auto& r = reviews();
  std::lock_guard lock(r.mutex);
  const auto it = r.kept.find(key_of(folder, id));
  if (it == r.kept.end()) return std::nullopt;
  return it->second;
}

void drop_review(const fs::path& folder, const std::string& id) {
  auto& r = reviews();
  std::lock_guard lock(r.mutex);
  r.kept.erase(key_of(folder, id));
}

rt::Task<std::optional<std::uint64_t>> input_values(sales_account::SalesRpc& node,
                                                    std::vector<Outpoint> inputs) {
  std::uint64_t total = 0;
  for (const auto& input : inputs) {
    // true: an output of a transaction still waiting counts as unspent.
    auto out = co_await node.call("gettxout", vezav::array_of(input.txid, input.vout, true));
    // The node answers null for an output that is spent or unknown, which ends here as well as a
    // failed call does.
    if (!out || !out->is_object()) co_return std::nullopt;
    const auto value = out->find("value");
    if (value == out->end()) co_return std::nullopt;
    const auto sats = sats_of_rvn(*value);
    if (!sats) co_return std::nullopt;
    const auto sum = add(total, *sats);
    if (!sum) co_return std::nullopt;
    total = *sum;
  }
  // An empty list adds up to 0 rather than nothing, so review_with rejects a transaction without
  // inputs before it asks.
  co_return total;
}

rt::Task<Result<Json>> review_with(fs::path folder, std::string id, std::int64_t now,
                                   sales_account::SalesRpc& node) {
  auto state = load(folder);
  if (!state) co_return fail(std::move(state.error()));
  // With an extra of 0 this stops a request that is already unpayable before the node is given any
  // work.
  auto live = live_request(*state, id, now, 0);
  if (!live) co_return fail(std::move(live.error()));
  const Req req = live->req;
  const Link link = live->link;

  // Change comes back to an address the wallet already uses when it has one.
  std::optional<std::string> change;
  // A failed listing is no reason to stop: change stays empty, the node picks an address, and the
  // output loop below still demands that it belongs to this wallet.
  if (auto listing = co_await node.call("listreceivedbyaddress", vezav::array_of(0, true)))
    change = sendfee::change_from(*listing);

  auto draft = co_await node.call("createrawtransaction", create_params(req.to, req.sats));
  if (!draft) co_return fail(std::move(draft.error()));
  if (!draft->is_string()) co_return fail(std::string(kNotBuilt));

  auto funded = co_await node.call("fundrawtransaction", fund_params(draft->get<std::string>(), change));
  if (!funded) {
    // The plain call gives only a sentence, so a lack of funds is recognised by its wording, in
    // upper or lower case. It is answered as a result, not as an error.
    if (text::ascii_lower(funded.error()).find("insufficient") != std::string::npos)
      co_return short_answer(id);
    co_return fail(std::move(funded.error()));
  }
  const auto hex_member = funded->is_object() ? funded->find("hex") : funded->end();
  if (!funded->is_object() || hex_member == funded->end() || !hex_member->is_string())
    co_return fail(std::string(kNotBuilt));
  const std::string hex = hex_member->get<std::string>();

  auto decoded = co_await node.call("decoderawtransaction", vezav::array_of(hex));
  if (!decoded) co_return fail(std::move(decoded.error()));
  if (!decoded->is_object()) co_return fail(std::string(kUnreadable));
  const auto vin = decoded->find("vin");
  std::optional<std::vector<Outpoint>> inputs;
  if (vin != decoded->end()) inputs = inputs_of(*vin);
  if (!inputs) co_return fail(std::string(kUnreadable));
  const auto vout = decoded->find("vout");
  if (vout == decoded->end() || !vout->is_array()) co_return fail(std::string(kUnreadable));

  std::uint64_t outputs_total = 0;
  bool matched = false;
  int change_count = 0;
  for (const auto& output : *vout) {
    const auto value = output.is_object() ? output.find("value") : output.end();
    std::optional<std::uint64_t> sats;
    if (output.is_object() && value != output.end()) sats = sats_of_rvn(*value);
    if (!sats) co_return fail(std::string(kUnreadable));
    const auto address = single_address(output);
    // An output without exactly one address, such as a data output, cannot be attributed to anyone
    // and ends the review.
    if (!address) co_return fail(std::string(kUnknownOutput));
    const auto sum = add(outputs_total, *sats);
    if (!sum) co_return fail(std::string(kAmountError));
    outputs_total = *sum;
    // Only the first output with the right address and amount counts as the payment. A second
    // identical one goes on to the ownership check and is counted as change.
    if (!matched && *address == req.to && *sats == req.sats) {
      matched = true;
      continue;
    }
    auto check = co_await node.call("validateaddress", vezav::array_of(*address));
    // A failed call, a missing member and a member of another type all count as not owned.
    const bool mine = check && check->is_object() && check->contains("ismine") &&
                      (*check)["ismine"].is_boolean() && (*check)["ismine"].get<bool>();
    if (!mine) co_return fail(std::string(kForeignChange));
    ++change_count;
  }
  // No change output is fine, one is fine, two are not.
  if (!matched || change_count > 1 || inputs->empty()) co_return fail(std::string(kOtherTransaction));

  const auto inputs_total = co_await input_values(node, *inputs);
  if (!inputs_total) co_return fail(std::string(kReviewChanged));
  // Must come before the subtraction, which would wrap to a huge fee.
  if (*inputs_total < outputs_total) co_return fail(std::string(kAmountError));
  const std::uint64_t fee = *inputs_total - outputs_total;

  const auto node_fee_member = funded->find("fee");
  std::optional<std::uint64_t> node_fee;
  if (node_fee_member != funded->end()) node_fee = sats_of_rvn(*node_fee_member);
  if (!node_fee) co_return fail(std::string(kNoFee));
  // The larger minus the smaller, since the values are unsigned. With inputs of 500000000 and
  // outputs of 300000000 and 199990000 the fee is 10000: a node fee of 0.00010001 is 1 apart and
  // passes, 0.00010002 is 2 apart and stops.
  const std::uint64_t apart = fee > *node_fee ? fee - *node_fee : *node_fee - fee;
  if (fee > kMaxFeeSats || apart > 1) co_return fail(std::string(kOddFee));

  // The limit again with the fee: a request that fits alone may not with it.
  auto with_fee = live_request(*state, id, now, fee);
  if (!with_fee) co_return fail(std::move(with_fee.error()));

  // The change address that the node was given and that the destination is.
  const bool is_mine = change && *change == req.to;
  Review review;
  review.hex = hex;
  review.fingerprint = fingerprint(hex);
  review.inputs = std::move(*inputs);
  review.fee = fee;
  review.at = now;
  // Copied first, because the next line moves the review away.
  const std::string print = review.fingerprint;
  keep_review(folder, id, std::move(review));
  co_return review_answer(id, req, link, fee, print, is_mine);
}

}  // namespace wallet_link
