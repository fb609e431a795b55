// Swap offers on the maker's side: exact figures, the lot, the offer's shape
// before signing, and offers the outside reading finds signed as promised.
#include "market/swap.h"

#include <string>

#include <gtest/gtest.h>

#include "common/json.h"
#include "shop/refund.h"
#include "swap_node.h"

namespace swap_offer_tests {
namespace {

using swap::Atoms;

// Text that is no number, a figure too large, null and booleans give nullopt and never 0, so a
// caller can tell a bad figure from a real zero. The largest case, 2,099,999,999,999,999,999
// units, still fits a signed 64-bit count, while 999999999999 would need 1e20.
TEST(SwapFigures, reads_the_nodes_decimals_exactly) {
  const struct {
    Json value;
    std::optional<Atoms> atoms;
  } cases[] = {
      {Json(0.29), 29'000'000},  // 0.29 * 1e8 is 28999999.999999996 in doubles
      {Json(0.1), 10'000'000},
      {Json(12.5), 1'250'000'000},
      {Json(3), 300'000'000},
      {Json(0.00000001), 1},
      {Json("20999999999.99999999"), 2'099'999'999'999'999'999},
      {Json("1.000000005"), 100'000'001},  // half away from zero past the eighth decimal
      {Json("-0.5"), -50'000'000},
      {Json(".5"), 50'000'000},
      {Json("1e3"), 100'000'000'000},
      {Json("1e-08"), 1},  // as the stand-in writes its smallest figures
      {Json("5E-7"), 50},
      {Json("1e"), std::nullopt},
      {Json("abc"), std::nullopt},
      {Json("."), std::nullopt},
      {Json("999999999999"), std::nullopt},  // beyond a signed 64-bit count of 1e-8
      {Json(nullptr), std::nullopt},
      {Json(true), std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(swap::atoms_of(c.value), c.atoms) << c.value.dump();
}

// node_atoms is stricter than atoms_of: it takes text and whole numbers but refuses a fractional
// double. atoms_or_zero goes the other way and turns both a missing key and unreadable text into
// 0, so use it only where zero is an acceptable reading.
TEST(SwapFigures, reads_a_node_figure_only_from_its_text) {
  EXPECT_EQ(swap::node_atoms(Json("0.29000000")), 29'000'000);
  EXPECT_EQ(swap::node_atoms(Json(3)), 300'000'000);
  EXPECT_EQ(swap::node_atoms(Json(0.29)), std::nullopt) << "a double from the node has lost its text";
  EXPECT_EQ(swap::atoms_or_zero(Json{{"amount", "4.00000000"}}, "amount"), 400'000'000);
  EXPECT_EQ(swap::atoms_or_zero(Json{{"amount", "four"}}, "amount"), 0);
  EXPECT_EQ(swap::atoms_or_zero(Json::object(), "amount"), 0);
}

// decimal_text drops trailing zeros and a bare point, while decimal_text8 keeps all eight places.
// The sign survives when the whole part is 0, as with -1.
TEST(SwapFigures, writes_the_shortest_decimal_and_the_eight_decimal_form) {
  EXPECT_EQ(swap::decimal_text(300'000'000), "3");
  EXPECT_EQ(swap::decimal_text(250'000'000), "2.5");
  EXPECT_EQ(swap::decimal_text(10'000), "0.0001");
  EXPECT_EQ(swap::decimal_text(-1), "-0.00000001");
  EXPECT_EQ(swap::decimal_text(0), "0");
  EXPECT_EQ(swap::decimal_text8(1'020'000'000), "10.20000000");
  EXPECT_EQ(swap::number_of(1'262'500'000).dump(), "12.625");
}

// Builds a decoded transaction with a single output. A null value or address list leaves that key
// out, which is how the missing-field cases below are made.
Json decoded_with(Json value, Json addresses) {
  Json script = Json::object();
  if (!addresses.is_null()) script["addresses"] = std::move(addresses);
  Json out = {{"n", 0}, {"scriptPubKey", script}};
  if (!value.is_null()) out["value"] = std::move(value);
  return {{"vout", Json::array({out})}};
}

// The value is compared exactly, and a missing one is read as 0 and refused with that figure.
// Unlike the asset output in check_take_shape, a missing address list is refused here, because
// this output is where our payment arrives.
TEST(SwapOfferShape, looks_at_output_zero_only_and_words_each_fault) {
  const std::string me = "RMeMeMeMeMeMeMeMeMeMeMeMeMeMeMeMeMe";
  const struct {
    const char* what;
    Json decoded;
    std::string refusal;  // empty: passes
  } cases[] = {
      {"the price to me", decoded_with("2.50000000", Json::array({me})), ""},
      {"no outputs", Json{{"vout", Json::array()}}, "출력이 없습니다 — 조립이 잘못됐습니다."},
      {"no vout at all", Json::object(), "출력이 없습니다 — 조립이 잘못됐습니다."},
      {"one unit of 1e-8 short", decoded_with("2.49999999", Json::array({me})),
       "0번 출력의 값이 2.5가 아니라 2.49999999입니다. 조립 순서가 어긋났습니다 — 이대로 서명하면 안 됩니다."},
      {"no value", decoded_with(nullptr, Json::array({me})),
       "0번 출력의 값이 2.5가 아니라 0입니다. 조립 순서가 어긋났습니다 — 이대로 서명하면 안 됩니다."},
      {"someone else", decoded_with("2.50000000", Json::array({"RSomeoneElse"})), "0번 출력이 내 주소가 아닙니다. 조립 순서가 어긋났습니다."},
      {"no address list", decoded_with("2.50000000", nullptr), "0번 출력이 내 주소가 아닙니다. 조립 순서가 어긋났습니다."},
  };
  for (const auto& c : cases) {
    const auto r = swap::check_offer_shape(c.decoded, me, 250'000'000);
    EXPECT_EQ(r ? std::string() : r.error(), c.refusal) << c.what;
  }
}

class SwapOfferIntegration : public swap_testing::SwapNode {};

// Follows the maker's path in order: not ready, lot made, lot mined, offer signed. Each step needs
// the state left by the one before it.
TEST_F(SwapOfferIntegration, a_lot_of_the_exact_quantity_comes_first_and_the_offer_signs_it_single_anyonecanpay) {
  // Ten units in one output: four cannot be offered until a lot of four exists.
  auto ready = run(swap::swap_ready("SHOP", 400'000'000));
  // Not being ready is a normal answer with a reason in it, not an error. Having 10 units is not
  // enough, because they sit in one output of 10 and the offer needs one of exactly 4.
  ASSERT_TRUE(ready) << ready.error();
  EXPECT_EQ((*ready)["ready"], false);
  EXPECT_EQ((*ready)["have"], 10.0);
  EXPECT_EQ((*ready)["why"],
            "4개짜리 묶음을 먼저 만들어야 합니다. 지금은 다른 크기로 뭉쳐 있어서, 그대로 팔면 사는 쪽이 남는 것까지 "
            "가져갈 수 있습니다. 「묶음 만들기」를 누르면 자기 지갑으로 4개를 보내 묶음을 만듭니다.");
  // swap_offer checks for the lot itself and does not rely on the caller having asked swap_ready
  // first.
  EXPECT_EQ(wallet_testing::error_of(run(swap::swap_offer("SHOP", 400'000'000, 250'000'000, std::nullopt))),
            "파는 양과 딱 맞는 묶음이 없습니다. 「묶음 만들기」를 먼저 해 주세요 — 그대로 팔면 사는 쪽이 남는 것까지 "
            "가져갈 수 있습니다.");
  // 11 units against the 10 held: the shortage is named, not the missing lot, since no lot could
  // be made.
  auto too_many = run(swap::swap_ready("SHOP", 1'100'000'000));
  EXPECT_EQ((*too_many)["why"], "가진 것이 10 개뿐입니다.");

  // A transfer whose answer is lost may have made the lot: its text goes on
  // unchanged and nothing is registered.
  fault({{"method", "transfer"}, {"mode", "commit_then_drop"}});
  // Size of the registry before the lost transfer, to show that an unknown outcome adds nothing to
  // it.
  const auto before = refund::ours_snapshot().size();
  EXPECT_TRUE(wallet_testing::error_of(run(swap::swap_make_lot("SHOP", 300'000'000, std::nullopt)))
                  .starts_with("SENT_UNKNOWN: "));
  EXPECT_EQ(refund::ours_snapshot().size(), before);

  // A lot of 4 is still missing, whatever became of the 3 above, so this call really transfers.
  auto made = run(swap::swap_make_lot("SHOP", 400'000'000, std::nullopt));
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ((*made)["already"], false);
  EXPECT_EQ((*made)["note"], "묶음을 만드는 중입니다. 공개 장부에 들어가면(보통 1~2분) 제안을 만들 수 있습니다.");
  EXPECT_EQ(calls_of("transfer").back()[1], "4") << "the quantity goes to the node as its decimal text";
  mine();
  // True only now that the transfer has been mined.
  EXPECT_EQ((*run(swap::swap_ready("SHOP", 400'000'000)))["ready"], true);
  clear_requests();
  // An existing lot is answered at once, with no transfer and no complaint about the passphrase.
  // Asking twice therefore does not split the coins again.
  EXPECT_EQ(*run(swap::swap_make_lot("SHOP", 400'000'000, "wrong")), (Json{{"already", true}}));
  EXPECT_EQ(count("transfer"), 0u);

  auto offer = run(swap::swap_offer("SHOP", 400'000'000, 250'000'000, std::nullopt));
  ASSERT_TRUE(offer) << offer.error();
  const std::string hex = (*offer)["hex"];
  // Version 2 in little-endian order (02000000) followed by an input count of 1 (01).
  EXPECT_TRUE(hex.starts_with("0200000001")) << hex;
  // The output the offer spends. Its script is part of what the signature covers, so the oracle
  // needs it to verify.
  const Json lot = node_.rpc("gettxout", Json::array({(*offer)["txid"], (*offer)["vout"]}));
  const Json read = swap_testing::swap_oracle({{"op", "decode"}, {"hex", hex}});
  ASSERT_EQ(read["inputs"].size(), 1u);
  ASSERT_EQ(read["outputs"].size(), 1u);
  EXPECT_EQ(read["inputs"][0]["txid"], (*offer)["txid"]);
  EXPECT_EQ(read["outputs"][0]["sats"], "250000000");
  EXPECT_EQ(read["outputs"][0]["script"],
            node_.rpc("validateaddress", Json::array({(*offer)["pay_to"]}))["scriptPubKey"]);
  const Json sig = swap_testing::swap_oracle(
      {{"op", "verify"}, {"hex", hex}, {"index", 0}, {"script", lot["scriptPubKey"]["hex"]}});
  // 0x83 is SINGLE with ANYONECANPAY: it binds this input and output 0, the price to us, and
  // leaves the buyer free to add the rest.
  EXPECT_EQ(sig["hashType"], 0x83);
  EXPECT_EQ(sig["valid"], true);
  EXPECT_EQ(sig["keyMatches"], true);

  // Every offer on the lot gets an address of its own.
  auto again = run(swap::swap_offer("SHOP", 400'000'000, 250'000'000, std::nullopt));
  EXPECT_NE((*again)["pay_to"], (*offer)["pay_to"]);
}

TEST_F(SwapOfferIntegration, a_locked_wallet_is_opened_for_the_offer_only_and_an_open_one_stays_open) {
  run(swap::swap_make_lot("SHOP", 1'000'000'000, std::nullopt));  // the whole ten are a lot already
  encrypt();
  clear_requests();
  // The lot exists and the quantity is right, so the missing passphrase is the one reason left to
  // refuse.
  EXPECT_EQ(wallet_testing::error_of(run(swap::swap_offer("SHOP", 1'000'000'000, 100'000'000, std::nullopt))),
            "지갑이 잠겨 있습니다. 암호가 필요합니다.");
  EXPECT_EQ(count("getnewaddress"), 0u) << "refused before any address is made";

  auto offer = run(swap::swap_offer("SHOP", 1'000'000'000, 100'000'000, std::string(wallet_testing::kPass)));
  ASSERT_TRUE(offer) << offer.error();
  EXPECT_TRUE(locked()) << "locked again once the offer is signed";
  // The wallet is opened for 60 seconds at most, which limits how long it stays open if the lock
  // that follows never happens.
  EXPECT_EQ(calls_of("walletpassphrase")[0][1], 60);

  // A failure after the opening locks again too.
  fault({{"method", "createrawtransaction"}, {"mode", "error"}, {"code", -8}, {"message", "no"}});
  // Building the transaction comes after the wallet is opened, so failing it here exercises the
  // error path with an open wallet.
  EXPECT_FALSE(run(swap::swap_offer("SHOP", 1'000'000'000, 100'000'000, std::string(wallet_testing::kPass))));
  EXPECT_TRUE(locked());

  // Here the wallet was opened by someone else, for 600 seconds. The offer uses it as it is and
  // must not lock it, or it would cut short whatever it was opened for.
  node_.rpc("walletpassphrase", Json::array({wallet_testing::kPass, 600}));
  clear_requests();
  ASSERT_TRUE(run(swap::swap_offer("SHOP", 1'000'000'000, 100'000'000, std::nullopt)));
  EXPECT_FALSE(locked());
  EXPECT_EQ(count("walletlock"), 0u);
}

TEST_F(SwapOfferIntegration, refuses_a_quantity_or_price_not_above_zero_before_asking_the_node) {
  clear_requests();
  // Zero quantity, zero price and a negative quantity, each paired with an otherwise valid figure
  // of one unit.
  for (const auto& [amount, price] : {std::pair<Atoms, Atoms>{0, 1}, {1, 0}, {-1, 1}}) {
    EXPECT_EQ(wallet_testing::error_of(run(swap::swap_offer("SHOP", amount, price, std::nullopt))), "수량과 값은 0보다 커야 합니다.");
  }
  EXPECT_TRUE(calls().empty());
}

}  // namespace
}  // namespace swap_offer_tests
