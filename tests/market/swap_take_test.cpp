// Taking swap offers: the wallet's coins chosen, the completion's shape,
// outside offers taken and sent, our offers taken by an outside hand, and
// doctored offers and lost answers that must never pay.
#include "market/swap_take.h"

#include <future>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "common/json.h"
#include "market/swap_check.h"
#include "shell/lib.h"
#include "shop/refund.h"
#include "shop/shop_fee.h"
#include "swap_node.h"

namespace swap_take_tests {
namespace {

using swap::Atoms;
// Atoms count units of 1e-8, so kCoin is 100,000,000: a lot of 2 * kCoin reads back from the
// oracle as "200000000" units.
constexpr Atoms kCoin = swap::kCoin;

// Builds one listing row for select_coins. The static counter gives each row a txid of its own and
// keeps running from test to test, so expectations refer to a row's txid through the list and
// never spell it out. Keys in `extra` are added to the defaults or replace them.
Json row(const char* amount, Json extra = Json::object()) {
  static int n = 0;
  Json r = {{"txid", "t" + std::to_string(++n)}, {"vout", 0}, {"amount", amount}, {"spendable", true}};
  r.update(extra);
  return r;
}

// Returns the refusal's text, or a marker with the sum when the selection went through. An
// unexpected success then fails the comparison with a readable message instead of asking a
// successful result for its error.
std::string shortfall(const Result<swap::Selection>& r) {
  return r ? "(went through: " + std::to_string(r->sum) + ")" : r.error();
}

TEST(SwapCoins, takes_the_largest_plain_coins_until_the_need_is_met) {
  // The worked example: 10 RVN at 1 % needs 10.2; of 5, 6 and 0.5 the 6 and 5 go.
  const Json unspent = {row("5"), row("6"), row("0.5")};
  // The need is 10.2 RVN. The 6 alone falls short, 6 + 5 = 11 covers it, and the 0.5 is left
  // alone.
  auto chosen = swap::select_coins(unspent, 1'020'000'000);
  ASSERT_TRUE(chosen) << chosen.error();
  EXPECT_EQ(chosen->sum, 11 * kCoin);
  // Inputs stand in the order they were picked, largest first, so row 1 (the 6) comes before row 0
  // (the 5). Each input carries just its txid and vout.
  EXPECT_EQ(chosen->inputs, (Json{{{"txid", unspent[1]["txid"]}, {"vout", 0}}, {{"txid", unspent[0]["txid"]}, {"vout", 0}}}));

  // Asset rows and coins the wallet cannot sign for are passed over; a sum
  // that meets the need exactly stops there.
  const Json mixed = {row("50", {{"assetName", "SHOP"}}), row("40", {{"spendable", false}}), row("3", {{"assetName", "RVN"}}),
                      row("2", {{"assetName", nullptr}}), row("1")};
  // The 50 is an asset and the 40 is not spendable, which leaves 3 + 2 = 5. An assetName of "RVN"
  // or null still counts as plain RVN. The row of 1 stays behind because the need is met without
  // it, hence two inputs.
  auto exact = swap::select_coins(mixed, 5 * kCoin);
  ASSERT_TRUE(exact) << exact.error();
  EXPECT_EQ(exact->sum, 5 * kCoin);
  EXPECT_EQ(exact->inputs.size(), 2u);

  // The amount reported as usable is the sum of the usable rows alone: 3 + 2 + 1 = 6. The skipped
  // 50 and 40 must not show up in it, or the user would be told of money that cannot be spent
  // here.
  EXPECT_EQ(shortfall(swap::select_coins(mixed, 1'020'000'000)),
            "RVN 이 모자랍니다. 10.20000000 이 필요한데 쓸 수 있는 것이 6.00000000 입니다.");
  // An empty list is a plain shortage, not a special error. The smallest need, one unit, is still
  // written with all eight decimals.
  EXPECT_EQ(shortfall(swap::select_coins(Json::array(), 1)),
            "RVN 이 모자랍니다. 0.00000001 이 필요한데 쓸 수 있는 것이 0.00000000 입니다.");
}

// The two thresholds treat their edge differently. A fee of exactly 1,000,000 units (0.01) is
// written and 999,999 is not, while a change of exactly 10,000 is dropped and 10,001 is written.
// An empty fee address drops the fee output whatever the fee is.
TEST(SwapTakeOutputs, write_the_fee_and_the_change_only_above_their_thresholds) {
  swap::OfferFacts offer;
  offer.asset = "SHOP";
  offer.amount = 4 * kCoin;
  offer.price = 10 * kCoin;
  offer.seller = "RSeller";
  offer.fee_address = "RFee";
  const struct {
    Atoms fee;
    std::string fee_address;
    Atoms change;
    Json outputs;
  } cases[] = {
      {10'000'000, "RFee", 80'000'000,
       {{"RSeller", "10"}, {"RAsset", {{"transfer", {{"SHOP", "4"}}}}}, {"RFee", "0.1"}, {"RChange", "0.8"}}},
      {1'000'000, "RFee", 10'001, {{"RSeller", "10"}, {"RAsset", {{"transfer", {{"SHOP", "4"}}}}}, {"RFee", "0.01"},
                                   {"RChange", "0.00010001"}}},
      {999'999, "RFee", 10'000, {{"RSeller", "10"}, {"RAsset", {{"transfer", {{"SHOP", "4"}}}}}}},
      {10'000'000, "", 0, {{"RSeller", "10"}, {"RAsset", {{"transfer", {{"SHOP", "4"}}}}}}},
  };
  for (const auto& c : cases) {
    offer.fee = c.fee;
    offer.fee_address = c.fee_address;
    const Json out = swap::take_outputs(offer, "RAsset", "RChange", c.change);
    // Comparing the dumped text makes the order of the outputs count as well as their content. The
    // seller has to come first, because the seller's signature covers the output at its own
    // input's index, which is 0.
    EXPECT_EQ(out.dump(), c.outputs.dump()) << c.fee << " " << c.change;
  }
}

// A null argument leaves its key out altogether, so a case can tell a missing address list from an
// empty one. check_take_shape treats the two differently.
Json output(const char* value, Json addresses, Json asset = nullptr) {
  Json script = Json::object();
  if (!addresses.is_null()) script["addresses"] = std::move(addresses);
  if (!asset.is_null()) script["asset"] = std::move(asset);
  return {{"value", value}, {"scriptPubKey", script}};
}

// Output 0 must pay the seller the exact price, and 9.99999999 instead of 10 is already refused.
// The asset output must match in name, quantity and address. One without an address list passes,
// but one whose list is present and empty is refused, as is one that names somebody else.
TEST(SwapTakeShape, wants_the_seller_paid_at_index_zero_and_the_asset_to_our_address) {
  const std::string seller = "RSeller";
  const std::string me = "RMe";
  const Json paid = output("10", Json::array({seller}));
  const Json shop4 = {{"name", "SHOP"}, {"amount", "4.00000000"}};
  const struct {
    const char* what;
    Json vout;
    std::string refusal;
  } cases[] = {
      {"as assembled", Json{paid, output("0", Json::array({me}), shop4)}, ""},
      {"asset named by asset_name, no address list",
       Json{paid, output("0", nullptr, {{"asset_name", "SHOP"}, {"amount", "4.00000000"}})}, ""},
      {"no outputs", Json::array(), "출력이 없습니다."},
      {"seller second", Json{output("0", Json::array({me}), shop4), paid},
       "0번 출력이 파는 사람에게 가는 값이 아닙니다. 순서가 어긋났습니다 — 보내지 않았습니다."},
      {"seller paid one unit short", Json{output("9.99999999", Json::array({seller})), output("0", Json::array({me}), shop4)},
       "0번 출력이 파는 사람에게 가는 값이 아닙니다. 순서가 어긋났습니다 — 보내지 않았습니다."},
      {"asset to someone else", Json{paid, output("0", Json::array({"RThem"}), shop4)},
       "내가 받을 자산 출력이 없습니다 — 보내지 않았습니다."},
      {"asset with an empty address list", Json{paid, output("0", Json::array(), shop4)},
       "내가 받을 자산 출력이 없습니다 — 보내지 않았습니다."},
      {"another quantity", Json{paid, output("0", Json::array({me}), {{"name", "SHOP"}, {"amount", "3.99999999"}})},
       "내가 받을 자산 출력이 없습니다 — 보내지 않았습니다."},
      {"another asset", Json{paid, output("0", Json::array({me}), {{"name", "SHOPX"}, {"amount", "4.00000000"}})},
       "내가 받을 자산 출력이 없습니다 — 보내지 않았습니다."},
  };
  for (const auto& c : cases) {
    const auto r = swap::check_take_shape(Json{{"vout", c.vout}}, seller, 10 * kCoin, me, "SHOP", 4 * kCoin);
    // An empty refusal stands for a case that must pass, so a success is turned into empty text
    // before comparing.
    EXPECT_EQ(r ? std::string() : r.error(), c.refusal) << c.what;
  }
}

class SwapTakeIntegration : public swap_testing::SwapNode {
 protected:
  // Tells whether the output that the offer's first input points to can still be spent. The last
  // argument makes gettxout take the mempool into account, so a take that was sent but not yet
  // mined already counts as spent, and gettxout then answers null.
  bool unspent(const std::string& offer) {
    const Json read = swap_testing::swap_oracle({{"op", "decode"}, {"hex", offer}});
    return !node_.rpc("gettxout", Json::array({read["inputs"][0]["txid"], read["inputs"][0]["vout"], true})).is_null();
  }
  // The scripts of the outputs each input of `hex` spends.
  void expect_signed(const std::string& hex) {
    // Call this before the transaction is sent. gettxout returns an output only while it is
    // unspent, and the script of each spent output is needed to verify the signature over it.
    const Json read = swap_testing::swap_oracle({{"op", "decode"}, {"hex", hex}});
    for (std::size_t i = 0; i < read["inputs"].size(); ++i) {
      const Json& in = read["inputs"][i];
      const Json spent = node_.rpc("gettxout", Json::array({in["txid"], in["vout"]}));
      const Json v = swap_testing::swap_oracle(
          {{"op", "verify"}, {"hex", hex}, {"index", i}, {"script", spent["scriptPubKey"]["hex"]}});
      EXPECT_EQ(v["valid"], true) << "input " << i;
      EXPECT_EQ(v["keyMatches"], true) << "input " << i;
      // Input 0 keeps the seller's signature with hash type 0x83, SINGLE (0x03) with ANYONECANPAY
      // (0x80), which is what allows inputs and outputs to be added around it. Our own inputs sign
      // with ALL (0x01), so nothing can change after we sign.
      EXPECT_EQ(v["hashType"], i == 0 ? 0x83 : 0x01) << "input " << i;
    }
  }
};

TEST_F(SwapTakeIntegration, takes_an_outside_offer_previewed_then_sent_with_the_fee_and_change) {
  const std::string offer = outside_offer(2, 10 * kCoin);
  encrypt();
  // With `false` the take is built and signed but not sent. The caller gets the finished hex to
  // look at, and the offer stays open.
  auto preview = run(swap::swap_take(offer, false, std::string(wallet_testing::kPass), std::nullopt));
  ASSERT_TRUE(preview) << preview.error();
  EXPECT_TRUE(locked()) << "locked again after signing";
  EXPECT_EQ((*preview)["sent"], false);
  EXPECT_EQ((*preview)["fee"], 0.1);
  // The developer fee at the default rate: 1 % of the price of 10 is 0.1.
  EXPECT_EQ((*preview)["dev_fee"], 0.1);
  EXPECT_EQ((*preview)["amount"], 2.0);
  EXPECT_EQ(count("sendrawtransaction"), 0u);
  const std::string hex = (*preview)["hex"];
  // Verified here, while the coins of the preview are still unspent.
  expect_signed(hex);
  const Json read = swap_testing::swap_oracle({{"op", "decode"}, {"hex", hex}});
  EXPECT_EQ(read["outputs"][0]["script"], outside_script) << "the seller's output stays first";
  EXPECT_EQ(read["outputs"][0]["sats"], "1000000000");
  EXPECT_EQ(read["outputs"][1]["asset"], (Json{{"kind", "t"}, {"name", "SHOP"}, {"units", "200000000"}}));
  // The fee address is a build setting; a build without one writes no fee output.
  const std::string fee_to = shop::fee_config().address;
  // Index of the change output: 2 when there is no fee output, 3 when the fee takes that place.
  // The size check below relies on change being the last output.
  std::size_t change_at = 2;
  if (!fee_to.empty()) {
    EXPECT_EQ(read["outputs"][2]["sats"], "10000000") << "the developer fee";
    EXPECT_EQ(read["outputs"][2]["script"], node_.rpc("validateaddress", Json::array({fee_to}))["scriptPubKey"]);
    change_at = 3;
  }
  ASSERT_EQ(read["outputs"].size(), change_at + 1);
  // The oracle gives sats as text and the preview gives change as a JSON number in RVN, so the
  // text is parsed and scaled before comparing.
  EXPECT_EQ(std::stod(read["outputs"][change_at]["sats"].get<std::string>()) / 1e8, (*preview)["change"]);

  clear_requests();
  // The send starts again from the offer's text, not from the preview's hex. This works because
  // the preview spent nothing.
  auto sent = run(swap::swap_take(offer, true, std::string(wallet_testing::kPass), std::nullopt));
  ASSERT_TRUE(sent) << sent.error();
  const std::string txid = (*sent)["txid"];
  EXPECT_EQ(*sent, (Json{{"sent", true}, {"txid", txid}, {"asset", "SHOP"}, {"amount", 2.0}, {"price", 10.0}}));
  EXPECT_TRUE(refund::ours_snapshot().contains(txid));
  // Counted since the clear, so for this one take: take_outputs is given separate addresses for
  // the asset and for the change.
  EXPECT_EQ(count("getnewaddress"), 2u);
  // Nothing follows the send, so the locking of the wallet has to come before it. A lost answer to
  // the send then cannot leave the wallet open.
  EXPECT_EQ(methods().back(), "sendrawtransaction");
  // Checked before mining: the spend shows from the mempool already.
  EXPECT_FALSE(unspent(offer));
  mine();
  // The 10 units issued in SetUp plus the 2 bought.
  EXPECT_EQ(node_.rpc("listmyassets", Json::array({"SHOP"}))["SHOP"], 12.0);
}

TEST_F(SwapTakeIntegration, a_lower_rate_writes_no_fee_output_and_a_higher_one_is_refused) {
  const std::string offer = outside_offer(1, 5 * kCoin);
  // A rate of 0 is a rate that was given, distinct from nullopt, which leaves the default in
  // force.
  auto free_take = run(swap::swap_take(offer, false, std::nullopt, 0.0));
  ASSERT_TRUE(free_take) << free_take.error();
  EXPECT_EQ((*free_take)["dev_fee"], 0.0);
  const Json read = swap_testing::swap_oracle({{"op", "decode"}, {"hex", (*free_take)["hex"]}});
  EXPECT_EQ(read["outputs"].size(), 3u) << "seller, asset, change";
  EXPECT_EQ(count("walletpassphrase") + count("walletlock"), 0u) << "a wallet never encrypted is used as it is";
  clear_requests();
  // 0.02 is above the configured 0.01. The refusal comes before any request to the node, although
  // broadcast is true.
  EXPECT_EQ(wallet_testing::error_of(run(swap::swap_take(offer, true, std::nullopt, 0.02))), swap::kBadRate);
  EXPECT_TRUE(calls().empty());
}

// Largest-first selection would pick the watched 5000 at once if spendable were ignored, and the
// wallet has no key to sign for it. That the send is accepted shows the coin was passed over.
TEST_F(SwapTakeIntegration, a_watched_coin_larger_than_the_rest_is_not_taken) {
  // The import asks for no rescan, so it has to come before the payment for the wallet to notice
  // that coin.
  node_.rpc("importaddress", Json::array({outside, "", false}));
  pay(outside, 5000);
  const std::string offer = outside_offer(1, kCoin);
  auto sent = run(swap::swap_take(offer, true, std::nullopt, std::nullopt));
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_FALSE(unspent(offer));
}

TEST_F(SwapTakeIntegration, the_outside_hand_takes_our_offer_around_our_signed_input_and_output) {
  // An offer needs a lot of exactly its quantity, so the lot is made and mined before swap_offer
  // is called.
  ASSERT_TRUE(run(swap::swap_make_lot("SHOP", 3 * kCoin, std::nullopt)));
  mine();
  auto offer = run(swap::swap_offer("SHOP", 3 * kCoin, 7 * kCoin, std::nullopt));
  ASSERT_TRUE(offer) << offer.error();
  const Json coin = outside_coin(8);
  const Json to_outside = swap_testing::swap_oracle(
      {{"op", "asset_script"}, {"hash", outside_hash}, {"name", "SHOP"}, {"units", "300000000"}});
  // The outside coin of 8 covers the 7 our offer asks and 0.99 back to its owner, and the
  // remaining 0.01 is the network fee. The oracle adds these around our signed pair without asking
  // our wallet again.
  const std::string taken = swap_testing::swap_oracle(
      {{"op", "take"}, {"offer", (*offer)["hex"]}, {"key", swap_testing::kOutsideKey}, {"coins", Json::array({coin})},
       {"outputs", Json::array({{{"script", to_outside["script"]}, {"sats", "0"}},
                                {{"script", outside_script}, {"sats", "99000000"}}})}})["hex"];
  const std::string txid = node_.rpc("sendrawtransaction", Json::array({taken}));
  EXPECT_FALSE(txid.empty());
  // Zero confirmations, because the take is still in the mempool.
  EXPECT_EQ(node_.rpc("getreceivedbyaddress", Json::array({(*offer)["pay_to"], 0})), 7.0);
}

// Each case is taken with broadcast on, so a check that failed to hold would really pay. The first
// two are stopped by the node's script check: the signature no longer fits a raised price, and one
// made over all outputs breaks once ours are added. The other two are refused in our own words,
// the changed input because it points to nothing that can be spent.
TEST_F(SwapTakeIntegration, doctored_offers_never_pay) {
  const auto spoiled = [&](Json extra) { return outside_offer(2, 4 * kCoin, std::move(extra)); };
  const struct {
    const char* what;
    std::string offer;
    std::string refusal_part;
  } cases[] = {
      {"price raised after signing", spoiled({{"spoil", "price"}}), "mandatory-script-verify-flag-failed"},
      {"signed over all outputs", spoiled({{"hashType", 1}}), "mandatory-script-verify-flag-failed"},
      {"input changed after signing", spoiled({{"spoil", "input"}}), "이 제안은 이미 팔렸거나 취소됐습니다."},
      {"a second input", spoiled({{"spoil", "two_inputs"}}), "입력 1개·출력 1개여야 합니다"},
  };
  for (const auto& c : cases) {
    auto r = run(swap::swap_take(c.offer, true, std::nullopt, std::nullopt));
    ASSERT_FALSE(r) << c.what << ": " << r->dump();
    // Just a part is compared, since the node's words or the rest of a sentence may surround it.
    EXPECT_NE(r.error().find(c.refusal_part), std::string::npos) << c.what << ": " << r.error();
  }

  // A completion that claims more of the asset than the lot holds is refused by the node.
  const std::string offer = outside_offer(2, 4 * kCoin);
  // 5 RVN is enough for the price of 4, so the lack of RVN cannot be the reason for the refusal.
  // The only thing wrong is the claim of 3 units from a lot of 2.
  const Json coin = outside_coin(5);
  const std::string greedy = swap_testing::swap_oracle(
      {{"op", "take"}, {"offer", offer}, {"key", swap_testing::kOutsideKey}, {"coins", Json::array({coin})},
       {"outputs", Json::array({{{"script", swap_testing::swap_oracle({{"op", "asset_script"},
                                                                       {"hash", outside_hash},
                                                                       {"name", "SHOP"},
                                                                       {"units", "300000000"}})["script"]},
                                 {"sats", "0"}}})}})["hex"];
  EXPECT_THROW(node_.rpc("sendrawtransaction", Json::array({greedy})), std::runtime_error);
  // A refused completion leaves the lot untouched, and the offer can still be taken.
  EXPECT_TRUE(unspent(offer));
}

// The fault lets the node accept the transaction and then drops the answer. The taker cannot know
// the outcome, so the error says so with its prefix, and the txid must already be registered by
// then.
TEST_F(SwapTakeIntegration, a_send_whose_answer_is_lost_is_ours_and_never_sent_again) {
  const std::string offer = outside_offer(1, 2 * kCoin);
  fault({{"method", "sendrawtransaction"}, {"mode", "commit_then_drop"}});
  auto lost = run(swap::swap_take(offer, true, std::nullopt, std::nullopt));
  ASSERT_FALSE(lost);
  EXPECT_TRUE(lost.error().starts_with("SENT_UNKNOWN: ")) << lost.error();
  // The caller never received a txid, so it is recovered from the node's own record of requests by
  // decoding the hex that was sent.
  const Json sent = node_.rpc("standin_requests");
  std::string hex;
  for (const auto& r : sent)
    if (r["method"] == "sendrawtransaction") hex = r["params"][0];
  const std::string txid = node_.rpc("decoderawtransaction", Json::array({hex}))["txid"];
  EXPECT_TRUE(refund::ours_snapshot().contains(txid)) << "registered before it left";

  // Trying again is harmless because the offer's input is already spent in the mempool. The second
  // take stops there, and the count of sends stays at one.
  auto again = run(swap::swap_take(offer, true, std::nullopt, std::nullopt));
  EXPECT_EQ(again ? again->dump() : again.error(), "이 제안은 이미 팔렸거나 취소됐습니다.");
  EXPECT_EQ(count("sendrawtransaction"), 1u);
}

// The five commands as the page calls them: tasks, camelCase keys, figures
// as JSON numbers.
TEST_F(SwapTakeIntegration, the_commands_are_tasks_that_read_the_pages_arguments) {
  lib::Table table;
  swap::register_offer_commands(table);
  swap::register_check_commands(table);
  swap::register_take_commands(table);
  std::vector<std::string> names;
  for (const auto& e : table.entries()) {
    // The text is built from a pointer and a length, so it does not depend on a terminating zero.
    names.emplace_back(e.name.data(), e.length);
    EXPECT_EQ(e.kind, lib::Kind::Task) << names.back();
  }
  // The order matters too: entries come back in the order of the three register calls above.
  EXPECT_EQ(names, (std::vector<std::string>{"swap_ready", "swap_make_lot", "swap_offer", "swap_check", "swap_take"}));
  // Sends one command through the table and waits for its answer. The promise is shared with the
  // responder, so it stays alive until set_value has returned, even if this function wakes and
  // leaves first.
  const auto call = [&](const std::string& name, Json args) {
    auto done = std::make_shared<std::promise<lib::Answer>>();
    auto answer = done->get_future();
    EXPECT_TRUE(table.dispatch(lib::Call{"main", name, std::move(args),
                                         lib::Responder([done](lib::Answer a) { done->set_value(std::move(a)); })}));
    return answer.get();
  };
  // The ten units issued in SetUp lie in one output, so a lot of 10 is ready without a transfer.
  const auto ready = call("swap_ready", {{"asset", "SHOP"}, {"amount", 10}});
  ASSERT_TRUE(ready) << ready.error();
  EXPECT_EQ((*ready)["ready"], true);
  const std::string offer = outside_offer(1, kCoin);
  // A null passphrase counts as none given. The refusal shows that feeRate was read under its
  // camelCase name, since a rate that went unread would have produced a preview.
  const auto refused = call("swap_take", {{"hex", offer}, {"broadcast", false}, {"passphrase", nullptr}, {"feeRate", 0.05}});
  EXPECT_EQ(refused ? refused->dump() : refused.error(), swap::kBadRate);
  // Both optional keys may be left out entirely.
  const auto preview = call("swap_take", {{"hex", offer}, {"broadcast", false}});
  ASSERT_TRUE(preview) << preview.error();
  EXPECT_EQ((*preview)["sent"], false);
}

}  // namespace
}  // namespace swap_take_tests
