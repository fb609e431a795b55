/*
 * Books snapshots of an asset's holders, reads them back and pays a distribution through node
 * calls. Names pass through asset_name before they reach the node, and answers are screened for
 * the index-off text where indexed or says_index_off is used. A real payment goes through
 * reward_distribute, which holds g_paying for its whole run and records in g_unknown a payment
 * whose outcome was never learned. reward_status is what removes that record, so after such a
 * failure it must run, with the same distribution, before the payment can be sent again.
 */
#include "community/rewards.h"

#include <atomic>
#include <limits>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

#include <glib.h>

#include "common/json.h"
#include "common/jsonnum.h"
#include "common/text.h"
#include "node/vezav.h"
#include "shell/lib.h"
#include "wallet/send.h"
#include "wallet/whose.h"

namespace rewards {
namespace {

constexpr std::int64_t kSecondsPerBlock = 60;
constexpr std::int64_t kUnlockSeconds = 60;

// The one real distribution in flight.
std::atomic<bool> g_paying{false};

// Distributions whose answer never came, by their status parameters: each
// stays refused until the node's status of it has been read.
std::mutex g_unknown_mutex;
std::set<std::string> g_unknown;

// The message constants are string views, which do not join with + to a std::string; this makes
// them ready for both failing and joining.
std::string text_of(std::string_view s) {
  return std::string(s);
}

// An answer that cannot be read as a 64-bit integer counts as height 0.
std::int64_t block_count(const Json& answer) {
  return jsonnum::as_i64(answer).value_or(0);
}

// Arithmetic on heights the node gave: a count near the 64-bit limits
// stops at the limit instead of wrapping.
std::int64_t plus(std::int64_t a, std::int64_t b) {
  // Addition overflows only when both operands have the same sign, so the sign of b alone tells
  // which limit was passed: the largest value plus 10 stays the largest value.
  std::int64_t out = 0;
  if (__builtin_add_overflow(a, b, &out))
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  return out;
}

std::int64_t minus(std::int64_t a, std::int64_t b) {
  // Subtraction passes the upper limit only when b is negative, hence the test opposite to the one
  // in plus.
  std::int64_t out = 0;
  if (__builtin_sub_overflow(a, b, &out))
    return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  return out;
}

// An empty list gives an empty string, so the excluded parameter keeps its place in the call.
std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += ',';
    out += parts[i];
  }
  return out;
}

// [ASSET, height, PAY, amount, excluded]: the status call's parameters, and
// what names one distribution for the refusal of a repeat.
Json status_params(const Distribution& d) {
  // Names are normalised here, so " abc" and "ABC" name the same distribution. reward_distribute
  // sends the same five values in the same order, which is what lets the status call find what was
  // paid.
  return vezav::array_of(asset_name(d.asset), d.height, asset_name(d.pay_with), d.amount, joined(d.skip));
}

std::string distribution_id(const Distribution& d) {
  return status_params(d).dump();
}

bool outcome_open(const std::string& id) {
  std::lock_guard lock(g_unknown_mutex);
  return g_unknown.contains(id);
}

// Repeating either change does no harm: the set holds an id once, and erasing an absent id does
// nothing.
void mark_outcome(const std::string& id, bool open) {
  std::lock_guard lock(g_unknown_mutex);
  if (open)
    g_unknown.insert(id);
  else
    g_unknown.erase(id);
}

// A failure after which the node may still have run the call: the request
// went out and no answer of the node's says what became of it.
bool outcome_unknown(const vezav::RpcFailure& f) {
  return !f.never_sent && !f.code;
}

// Frees the payment slot on every way out of reward_distribute. It may be created only after the
// exchange returned false; otherwise a refused call would release the slot of the payment still
// running.
struct PayingFlag {
  ~PayingFlag() { g_paying.store(false); }
};

}  // namespace

std::string asset_name(std::string_view raw) {
  const std::string trimmed(whose::trim_space(raw));
  // g_utf8_strup requires valid UTF-8, so broken bytes are replaced before upper-casing.
  const std::string valid = text::utf8_lossy(trimmed);
  std::unique_ptr<gchar, decltype(&g_free)> up(g_utf8_strup(valid.data(), static_cast<gssize>(valid.size())),
                                               &g_free);
  return up ? std::string(up.get()) : valid;
}

// The node can send this text as an ordinary successful result, so a call that did not fail still
// needs this look. Anything but a string is a real answer.
bool says_index_off(const Json& answer) {
  if (!answer.is_string()) return false;
  const auto& s = answer.get_ref<const std::string&>();
  return s.find("assetindex") != std::string::npos || s.starts_with("_This rpc call is not functional");
}

// Turns the index-off text into a failure, so callers can treat a value as the node's real result.
// The real payment does not come through here, because it needs the failure details that
// call_rpc_detailed keeps.
rt::Task<Result<Json>> indexed(std::string method, Json params) {
  auto r = co_await vezav::call_rpc(std::move(method), std::move(params));
  if (!r) co_return fail(std::move(r.error()));
  if (says_index_off(*r)) co_return fail(text_of(kIndexOff));
  co_return std::move(*r);
}

// Lists the bookings purely as a probe and drops the list; a failed call counts as not ready, like
// the index-off text.
rt::Task<Json> reward_ready() {
  auto r = co_await vezav::call_rpc("listsnapshotrequests", Json::array());
  const bool ready = r && !says_index_off(*r);
  Json out = Json::object();
  out["ready"] = ready;
  out["why"] = ready ? "" : text_of(kNotReadyWhy);
  out["fix"] = ready ? "" : text_of(kNotReadyFix);
  co_return out;
}

rt::Task<Result<Json>> reward_now() {
  auto r = co_await vezav::call_rpc("getblockcount", Json::array());
  if (!r) co_return fail(std::move(r.error()));
  const auto h = block_count(*r);
  Json out = Json::object();
  out["height"] = h;
  // Ten blocks ahead leaves roughly ten minutes at the stated block time; at height 250 the
  // suggestion is 260.
  out["suggest"] = plus(h, 10);
  out["seconds_per_block"] = kSecondsPerBlock;
  co_return out;
}

rt::Task<Result<Json>> reward_request(std::string asset, std::int64_t height) {
  const std::string name = asset_name(asset);
  if (name.empty()) co_return fail(text_of(kNeedAsset));
  auto count = co_await vezav::call_rpc("getblockcount", Json::array());
  if (!count) co_return fail(std::move(count.error()));
  const auto tip = block_count(*count);
  // The current block is refused too. With the tip at 100, height 100 fails and 101 is booked with
  // blocks_away 1.
  if (height <= tip) {
    co_return fail("지나간 블록(" + std::to_string(height) + ")으로는 예약할 수 없습니다. 지금이 " +
                   std::to_string(tip) + " 번이니 그보다 뒤를 고르세요.");
  }
  auto booked = co_await indexed("requestsnapshot", vezav::array_of(name, height));
  if (!booked) co_return fail(std::move(booked.error()));
  Json out = Json::object();
  out["asset"] = name;
  out["height"] = height;
  out["now"] = tip;
  out["blocks_away"] = minus(height, tip);
  co_return out;
}

rt::Task<Result<Json>> reward_requests(std::string asset) {
  const std::string name = asset_name(asset);
  // The node filters its list by a list of asset names.
  Json params = Json::array();
  // The name goes in as a nested list, [["ABC"]], whereas no name leaves the parameters empty and
  // so unfiltered.
  if (!name.empty()) params.push_back(vezav::array_of(name));
  auto listed = co_await indexed("listsnapshotrequests", std::move(params));
  if (!listed) co_return fail(std::move(listed.error()));
  auto count = co_await vezav::call_rpc("getblockcount", Json::array());
  if (!count) co_return fail(std::move(count.error()));
  Json out = Json::object();
  out["requests"] = std::move(*listed);
  out["now"] = block_count(*count);
  co_return out;
}

rt::Task<Result<Json>> reward_cancel(std::string asset, std::int64_t height) {
  auto r = co_await vezav::call_rpc("cancelsnapshotrequest", vezav::array_of(asset_name(asset), height));
  if (!r) co_return fail(std::move(r.error()));
  Json out = Json::object();
  out["cancelled"] = true;
  co_return out;
}

rt::Task<Result<Json>> reward_snapshot(std::string asset, std::int64_t height) {
  const std::string name = asset_name(asset);
  auto r = co_await vezav::call_rpc("getsnapshot", vezav::array_of(name, height));
  if (!r) co_return fail(std::move(r.error()));
  // An answer without an owners array leaves this empty, giving 0 holders and a total of 0.
  Json owners = Json::array();
  if (r->is_object()) {
    if (auto it = r->find("owners"); it != r->end() && it->is_array()) owners = std::move(*it);
  }
  double total = 0;
  // Entries without a numeric amount_owned add nothing to the total but still count as holders.
  for (const auto& entry : owners) {
    if (!entry.is_object()) continue;
    if (auto it = entry.find("amount_owned"); it != entry.end() && it->is_number())
      total += it->get<double>();
  }
  Json out = Json::object();
  out["asset"] = name;
  out["height"] = height;
  // The size has to be read before owners is moved into the answer below.
  out["holders"] = owners.size();
  out["total_owned"] = total;
  out["owners"] = std::move(owners);
  co_return out;
}

// Order matters: inputs are checked first, a dry run leaves before any payment state is touched,
// and a real run then claims the slot, checks for an open outcome and only then asks for the
// wallet.
rt::Task<Result<Json>> reward_distribute(Distribution d, bool dry, std::optional<std::string> passphrase) {
  const std::string asset = asset_name(d.asset);
  const std::string pay = asset_name(d.pay_with);
  if (asset.empty() || pay.empty()) co_return fail(text_of(kNeedAsset));
  // Written as a negated test so that NaN, for which every comparison is false, is refused along
  // with zero and negative amounts.
  if (!(d.amount > 0)) co_return fail(text_of(kNeedAmount));

  Json params = vezav::array_of(asset, d.height, pay, d.amount, joined(d.skip));
  params.push_back(nullptr);  // the node's own change address
  params.push_back(dry);

  // What either run answers: the distribution asked for and the node's result.
  const auto answer = [&](Json result) {
    Json out = Json::object();
    out["asset"] = asset;
    out["pay_with"] = pay;
    out["height"] = d.height;
    out["amount"] = d.amount;
    out["dry"] = dry;
    out["result"] = std::move(result);
    return out;
  };
  if (dry) {
    // Nothing moves: the wallet is not consulted and nothing is remembered.
    auto r = co_await indexed("distributereward", std::move(params));
    if (!r) co_return fail(std::move(r.error()));
    co_return answer(std::move(*r));
  }

  // Testing and claiming in one atomic step means two simultaneous calls cannot both go on.
  if (g_paying.exchange(true)) co_return fail(text_of(kBusy));
  PayingFlag paying;
  const std::string id = distribution_id(d);
  // Checked while the slot is held. An earlier run records its unknown outcome before its slot is
  // freed, so a repeat meets either the busy refusal or this one.
  if (outcome_open(id)) co_return fail(text_of(kOutcomeUnknown) + text_of(kUnknownRepeat));

  // Carries the verdict out of the operation, since the result coming back through the wallet step
  // holds only a message. It stays false if the operation never runs, for instance when unlocking
  // fails, and the failure is then reported as an ordinary one.
  auto unknown = std::make_shared<bool>(false);
  // The captures live in the closure, not in the coroutine's frame, so the closure must outlive
  // the task it returns.
  sends::Operation pay_out = [params = std::move(params), unknown]() -> rt::Task<Result<Json>> {
    auto r = co_await vezav::call_rpc_detailed("distributereward", params);
    if (!r) {
      *unknown = outcome_unknown(r.error());
      co_return fail(std::move(r.error().message));
    }
    // The node did answer here, so unknown stays false and the same distribution may be tried
    // again once the index is on.
    if (says_index_off(*r)) co_return fail(text_of(kIndexOff));
    co_return std::move(*r);
  };
  sends::UnlockPolicy policy;
  policy.seconds = kUnlockSeconds;
  policy.plain_wrong_pass = false;  // the node's own refusal is the answer
  auto job = sends::with_unlocked_as(std::move(passphrase), std::move(pay_out), std::move(policy));
  auto r = co_await std::move(job);
  if (!r) {
    if (*unknown) {
      // Recorded before returning, while the slot is still held. A failure with a known outcome
      // skips this and leaves a repeat possible.
      mark_outcome(id, true);
      co_return fail(text_of(kOutcomeUnknown) + r.error() + text_of(kUnknownAdvice));
    }
    co_return fail(std::move(r.error()));
  }
  co_return answer(std::move(*r));
}

rt::Task<Result<Json>> reward_status(Distribution d) {
  const std::string id = distribution_id(d);
  // The detailed call is needed for the error code: a code shows that the node answered, which
  // settles the record just as a result does. A failure without a code, such as a lost connection,
  // leaves the repeat refused.
  auto r = co_await vezav::call_rpc_detailed("getdistributestatus", status_params(d));
  // Whatever the node said of it, the owner has now read it.
  if (r || r.error().code) mark_outcome(id, false);
  if (!r) co_return fail(std::move(r.error().message));
  co_return std::move(*r);
}

void register_commands(lib::Table& table) {
  table.task("reward_status", {"asset", "height", "payWith", "amount", "skip"},
             [](std::string asset, std::int64_t height, std::string pay_with, double amount,
                std::vector<std::string> skip) {
               return reward_status(
                   Distribution{std::move(asset), height, std::move(pay_with), amount, std::move(skip)});
             });
  table.task("reward_distribute", {"asset", "height", "payWith", "amount", "skip", "dry", "passphrase"},
             [](std::string asset, std::int64_t height, std::string pay_with, double amount,
                std::vector<std::string> skip, bool dry, std::optional<std::string> passphrase) {
               return reward_distribute(
                   Distribution{std::move(asset), height, std::move(pay_with), amount, std::move(skip)}, dry,
                   std::move(passphrase));
             });
  table.task("reward_snapshot", {"asset", "height"}, [](std::string asset, std::int64_t height) {
    return reward_snapshot(std::move(asset), height);
  });
  table.task("reward_cancel", {"asset", "height"},
             [](std::string asset, std::int64_t height) { return reward_cancel(std::move(asset), height); });
  table.task("reward_requests", {"asset"},
             [](std::string asset) { return reward_requests(std::move(asset)); });
  table.task("reward_request", {"asset", "height"},
             [](std::string asset, std::int64_t height) { return reward_request(std::move(asset), height); });
  table.task("reward_now", {}, []() { return reward_now(); });
  // reward_ready yields plain Json, so this wrapper turns it into the Result that the other
  // commands return.
  table.task("reward_ready", {}, []() -> rt::Task<Result<Json>> { co_return co_await reward_ready(); });
}

}  // namespace rewards
