// The review reads what the node answers about a funded transaction: any
// decoded transaction, any output values and coin answers, never crash it, and
// whatever it lets through pays the request exactly with a small fee.
#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <rapidcheck.h>
#include <rapidcheck/gtest.h>

#include "common/json.h"
#include "shell/rt.h"
#include "support/testing.h"
#include "wallet_link/link_sign.h"
#include "wallet_link/review.h"
#include "wallet_link/state.h"

namespace review_prop_test {

// The payee named by the request. It is left out of ScriptedNode::mine, so an output to it can
// pass only as the payment, never as change.
constexpr const char* kTo = "RNKvrfLTmNeFCNA4wEi3WG7pKQyS6NAmpa";
constexpr const char* kMine = "RPTmHJKnEW7hAtvUxTt4eFaFQaHZ6bzbdQ";
// 1.5 RVN: 150,000,000 satoshis at 100,000,000 to one RVN.
constexpr std::uint64_t kSats = 150'000'000;
constexpr std::int64_t kNow = 1'800'000'000'000;

// A node that answers from a script: the decoded transaction, the coins and
// which addresses are the wallet's.
class ScriptedNode final : public sales_account::SalesRpc {
 public:
  Json decoded;
  Json fee;
  std::map<std::string, Json> coins;  // gettxout answers by txid
  // Filled with kMine alone; validateaddress reports each other address as foreign.
  std::set<std::string> mine;

  // Picks the answer by method name alone. The arguments are taken by value, so the coroutine owns
  // them for as long as it runs. A method outside the script fails by name, which would show up as
  // a refusal.
  rt::Task<Result<Json>> call(std::string method, Json params) override {
    if (method == "listreceivedbyaddress")
      co_return Json::parse(R"([{"address": "RPTmHJKnEW7hAtvUxTt4eFaFQaHZ6bzbdQ"}])");
    if (method == "createrawtransaction") co_return Json("00");
    if (method == "fundrawtransaction") {
      Json out = Json::object();
      // The hex never varies and is not tied to the transaction under test; what the review sees
      // of it comes from decoded.
      out["hex"] = "0011";
      out["fee"] = fee;
      co_return out;
    }
    if (method == "decoderawtransaction") co_return decoded;
    if (method == "validateaddress") {
      Json out = Json::object();
      out["ismine"] = mine.count(params[0].get<std::string>()) > 0;
      co_return out;
    }
    if (method == "gettxout") {
      const auto it = coins.find(params[0].get<std::string>());
      // A txid without a scripted coin answers null, as the node does for a spent or unknown
      // output.
      if (it == coins.end()) co_return Json(nullptr);
      co_return it->second;
    }
    co_return fail("unexpected " + method);
  }
};

// Mixes whole satoshi amounts below 30 RVN, doubles of any size or sign, the requested amount
// itself, a text, null and minus zero, so that readable and unreadable values both turn up.
static Json gen_amount() {
  return *rc::gen::oneOf(rc::gen::map(rc::gen::inRange<std::int64_t>(0, 3'000'000'000),
                                      [](std::int64_t s) { return Json(static_cast<double>(s) / 1e8); }),
                         rc::gen::map(rc::gen::arbitrary<double>(), [](double d) { return Json(d); }),
                         rc::gen::just(Json(kSats / 1e8)), rc::gen::just(Json("1.5")),
                         rc::gen::just(Json(nullptr)), rc::gen::just(Json(-0.0)));
}

// Gives one address (perhaps foreign or empty), a list of none, one or several known addresses,
// null, or a list holding a number instead of a text.
static Json gen_address_list() {
  const auto pick = rc::gen::element<std::string>(kTo, kMine, "R-other", "");
  return *rc::gen::oneOf(
      rc::gen::map(pick, [](std::string a) { return Json::array({a}); }),
      rc::gen::map(rc::gen::container<std::vector<std::string>>(rc::gen::element<std::string>(kTo, kMine)),
                   [](std::vector<std::string> v) { return Json(v); }),
      rc::gen::just(Json(nullptr)), rc::gen::just(Json::array({1})));
}

RC_GTEST_PROP(ReviewProperties, any_node_answers_give_a_sentence_or_an_exact_cheap_payment, ()) {
  testing_support::TempDir tmp;
  const auto folder = tmp / "wallet-link";
  wallet_link::State state;
  wallet_link::Link link;
  link.link_id = std::string(64, 'a');
  link.phone_key = std::string(64, 'b');
  link.name = "폰";
  // From exactly the requested amount, which leaves no room for a fee, up to just under 4.5 RVN.
  // Both refusals by the limit and passes under it can occur.
  link.daily_sats = *rc::gen::inRange<std::uint64_t>(kSats, kSats + 300'000'000);
  state.links.push_back(link);
  wallet_link::Req req;
  req.link_id = link.link_id;
  req.kind = "send";
  req.to = kTo;
  req.sats = kSats;
  req.created = kNow;
  req.expires = kNow + 1000;
  req.received = kNow;
  req.status = "pending";
  state.requests["r"] = req;
  // review_with is handed only the folder and an id, so the request has to be on disk before it
  // runs.
  RC_ASSERT(wallet_link::save(folder, state).has_value());

  ScriptedNode node;
  node.mine.insert(kMine);
  // A sound funded transaction, then a few random defects.
  const std::string coin1(64, '1');
  const std::string coin2(64, '2');
  // Reaches almost 1.2 RVN, so some otherwise sound transactions break the 1 RVN cap.
  const auto fee = *rc::gen::inRange<std::uint64_t>(0, 120'000'000);
  const auto change = *rc::gen::inRange<std::uint64_t>(0, 500'000'000);
  auto output = [](std::uint64_t sats, const char* to) {
    Json o = Json::object();
    o["value"] = static_cast<double>(sats) / 1e8;
    Json spk = Json::object();
    spk["addresses"] = Json::array({to});
    o["scriptPubKey"] = spk;
    return o;
  };
  Json vout = Json::array();
  vout.push_back(output(kSats, kTo));
  if (change > 0) vout.push_back(output(change, kMine));
  // The payment may come first or last, so the review can't rely on its position.
  if (*rc::gen::arbitrary<bool>()) std::reverse(vout.begin(), vout.end());
  Json vin = Json::array();
  Json in = Json::object();
  in["txid"] = coin1;
  in["vout"] = 0;
  vin.push_back(in);
  Json coin = Json::object();
  // The coin is worth payment, change and fee together, so inputs less outputs give the fee
  // exactly. With change 20,000,000 and fee 5,000 it is 170,005,000 satoshis, or 1.70005 RVN.
  coin["value"] = static_cast<double>(kSats + change + fee) / 1e8;
  node.coins[coin1] = coin;
  // The draw is 0, 1 or 2 and one satoshi comes off again, so the node's figure is one below,
  // equal to or one above the real fee. It is negative when both draws are 0.
  node.fee = static_cast<double>(fee + *rc::gen::inRange<std::uint64_t>(0, 3)) / 1e8 - 1e-8;
  Json vin_value = vin;

  // The sound id, one that has a coin only if the default case sets it, one in upper case and one
  // far too short.
  const std::vector<std::string> ids = {coin1, coin2, std::string(64, 'F'), "x"};
  // The upper bound is exclusive: none, one or two defects, which may fall on the same field.
  const auto defects = *rc::gen::inRange(0, 3);
  for (int i = 0; i < defects; ++i) {
    const auto which = *rc::gen::inRange(0, 10);
    // An empty range has no value to draw, so the index stays 0 once the outputs are gone, and the
    // cases below check for that again.
    const std::size_t at = vout.empty() ? 0 : *rc::gen::inRange<std::size_t>(0, vout.size());
    switch (which) {
      case 0:
        if (!vout.empty()) vout[at]["value"] = gen_amount();
        break;
      case 1:
        if (!vout.empty()) vout[at]["scriptPubKey"]["addresses"] = gen_address_list();
        break;
      case 2:
        if (!vout.empty()) vout.erase(at);
        break;
      case 3:
        if (!vout.empty()) vout.push_back(vout[at]);
        break;
      case 4:
        // Only while the inputs are still a list of objects (case 5 may have replaced them).
        if (vin_value.is_array() && !vin_value.empty() && vin_value[0].is_object())
          vin_value[0]["txid"] = *rc::gen::elementOf(ids);
        break;
      case 5:
        // Inputs that are no list, an empty list, or a list whose object has no members.
        vin_value = *rc::gen::element(Json(7), Json::array(), Json::array({Json::object()}));
        break;
      case 6:
        node.coins.erase(coin1);
        break;
      case 7:
        // After case 6 the coin is gone, and this puts it back with only the drawn value.
        node.coins[coin1]["value"] = gen_amount();
        break;
      case 8:
        node.fee = gen_amount();
        break;
      default: {
        Json second = Json::object();
        second["txid"] = coin2;
        // Only the first is a usable output index; the others are negative and fractional.
        second["vout"] = *rc::gen::element(Json(1), Json(-1), Json(1.5));
        if (vin_value.is_array()) vin_value.push_back(second);
        Json value = Json::object();
        value["value"] = gen_amount();
        node.coins[coin2] = value;
      }
    }
  }
  node.decoded = Json::object();
  node.decoded["vin"] = vin_value;
  node.decoded["vout"] = vout;

  const auto r = rt::block(wallet_link::review_with(folder, "r", kNow, node));
  RC_CLASSIFY(r.has_value(), "passed");
  if (!r) {
    RC_ASSERT(!r.error().empty());
    // A refusal must leave nothing behind that a later approval could send.
    RC_ASSERT(!wallet_link::kept_review(folder, "r"));
    return;
  }
  // Passed: exactly one output pays the request, the rest is this wallet's,
  // the fee is what the coins leave and at most 1 RVN.
  const auto kept = wallet_link::kept_review(folder, "r");
  RC_ASSERT(kept.has_value());
  RC_ASSERT(kept->fee <= wallet_link::kMaxFeeSats);
  RC_ASSERT((*r)["totalSats"] == std::to_string(kSats + kept->fee));
  RC_ASSERT(kSats + kept->fee <= link.daily_sats);
  int paying = 0;
  std::uint64_t outs = 0;
  for (const auto& o : vout) {
    // Unreadable amounts must have stopped the review, so each output of a passed transaction has
    // to convert.
    const auto sats = wallet_link::sats_of_rvn(o["value"]);
    RC_ASSERT(sats.has_value());
    outs += *sats;
    const std::string to = o["scriptPubKey"]["addresses"][0];
    // Only the first exact payment counts. A second one, or another amount to kTo, falls to the
    // else branch and fails there, since kTo is not this wallet's.
    if (to == kTo && *sats == kSats && paying == 0) {
      ++paying;
    } else {
      RC_ASSERT(to == kMine);
    }
  }
  RC_ASSERT(paying == 1);
  std::uint64_t ins = 0;
  // Sums the inputs the review kept, not the generated list; at() throws if one of them has no
  // scripted coin.
  for (const auto& spent : kept->inputs)
    ins += *wallet_link::sats_of_rvn(node.coins.at(spent.txid)["value"]);
  // The subtraction is unsigned: outputs worth more than the inputs would wrap to a huge number,
  // which can't equal a fee already checked to be at most 1 RVN.
  RC_ASSERT(ins - outs == kept->fee);
  wallet_link::drop_review(folder, "r");
}

}  // namespace review_prop_test
