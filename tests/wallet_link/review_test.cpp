/*
 * Checks the conversion between node amounts and satoshis on fixed and random values, then runs
 * whole reviews against the fixture's node. The defect tests take a real funded transaction from
 * funded(), change a copy of it and feed it back through doctor(), so the review meets the chosen
 * change in otherwise sound data. Other tests use fault() to make a node call fail or answer null.
 * Results are read in three places: the answer or error sentence, the review kept for the request
 * id, and the node's record of calls. The kept review and the call record outlast a single review,
 * so tests that run several must allow for what the earlier ones left.
 */
#include "wallet_link/review.h"

#include <cctype>
#include <cmath>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <rapidcheck/gtest.h>

#include "common/json.h"
#include "pay_fixture.h"
#include "wallet_link/link_sign.h"

namespace review_test {

using namespace pay_test;
// Named here too: in a unity batch another file's kNow can be visible beside it.
using pay_test::kNow;

// Expected both when an input's id is unknown to the node and when gettxout answers null for a
// real one.
constexpr const char* kChanged =
    "확인한 거래가 바뀌었어요(동전이 이미 쓰였거나 내용이 달라졌어요). 다시 확인한 뒤 승인해 주세요.";

// ---------------------------------------------------------------------------
// Node amounts.

TEST(ReviewAmounts, node_amounts_become_satoshis_rounding_half_away_from_zero) {
  struct Case {
    Json amount;
    // Empty means the amount must be refused, which is different from a readable zero.
    std::optional<std::uint64_t> sats;
  };
  // The halves show the rounding: 0.000000005 × 1e8 is 0.5 and becomes 1, while 0.4 becomes 0. The
  // large pair brackets the limit: the last double below 2.1e16 is accepted but far exceeds 64
  // bits, so it is held at the maximum, and 2.1e16 itself is refused. Integers count as amounts;
  // texts, null and booleans don't.
  const std::vector<Case> cases = {
      {1.5, 150'000'000},
      {0.00000001, 1},
      {0.000000005, 1},
      {0.000000004, 0},
      // 0.000000015 × 1e8 is just below 1.5 in binary floating point.
      {0.000000015, 1},
      {-0.0, 0},
      {0, 0},
      {21, 2'100'000'000},
      {2.0999999999999996e16, std::numeric_limits<std::uint64_t>::max()},
      {2.1e16, std::nullopt},
      {-0.00000001, std::nullopt},
      {-1, std::nullopt},
      {"1.5", std::nullopt},
      {nullptr, std::nullopt},
      {true, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(wallet_link::sats_of_rvn(c.amount), c.sats) << c.amount.dump();
  // JSON has no spelling for infinity or NaN and dump() prints both as null, so they are built
  // directly here instead of being labelled by their text.
  EXPECT_FALSE(wallet_link::sats_of_rvn(Json(std::numeric_limits<double>::infinity())));
  EXPECT_FALSE(wallet_link::sats_of_rvn(Json(std::numeric_limits<double>::quiet_NaN())));
}

TEST(ReviewAmounts, the_amount_text_has_whole_rvn_and_eight_digits) {
  EXPECT_EQ(wallet_link::rvn_text(150'000'000), "1.50000000");
  EXPECT_EQ(wallet_link::rvn_text(1), "0.00000001");
  EXPECT_EQ(wallet_link::rvn_text(0), "0.00000000");
  // 18446744073709551615 splits into 184467440737 whole RVN and 09551615, so the fraction must
  // keep its leading zero.
  EXPECT_EQ(wallet_link::rvn_text(std::numeric_limits<std::uint64_t>::max()), "184467440737.09551615");
}

RC_GTEST_PROP(ReviewAmounts, any_json_number_reads_within_bounds_and_the_text_reads_back, (double rvn)) {
  const auto sats = wallet_link::sats_of_rvn(Json(rvn));
  if (!std::isfinite(rvn) || rvn < 0 || rvn >= 2.1e16) {
    RC_ASSERT(!sats);
  } else {
    RC_ASSERT(sats.has_value());
    const double exact = rvn * 1e8;
    // Rounding may move the result by half a satoshi, and the relative term allows for floating
    // point error in large products. From 1.8e19 on there is no comparison, because the result
    // nears the 64-bit maximum, where it is capped.
    if (exact < 1.8e19) RC_ASSERT(std::fabs(static_cast<double>(*sats) - exact) <= 0.5 + exact * 1e-15);
  }
  // Up to just under 21 million RVN in satoshis, so putting the two parts back together stays well
  // inside 64 bits.
  const auto whole = *rc::gen::inRange<std::uint64_t>(0, 2'100'000'000'000'000);
  const auto text = wallet_link::rvn_text(whole);
  // The shortest text, "0.00000000", has ten characters; the point then sits nine from the end
  // whatever the whole part's length.
  RC_ASSERT(text.size() >= 10);
  RC_ASSERT(text[text.size() - 9] == '.');
  // "1.50000000" reads back as 1 × 100,000,000 + 50,000,000 = 150,000,000.
  RC_ASSERT(std::stoull(text.substr(0, text.size() - 9)) * 100'000'000 +
                std::stoull(text.substr(text.size() - 8)) ==
            whole);
}

// ---------------------------------------------------------------------------
// Against the stand-in node.

class ReviewIntegration : public PayFixture {};

TEST_F(ReviewIntegration, a_review_funds_checks_and_keeps_the_transaction) {
  const auto r = review("r1");
  ASSERT_TRUE(r) << r.error();
  const Json& a = *r;
  EXPECT_EQ(a["id"], "r1");
  EXPECT_EQ(a["short"], false);
  EXPECT_EQ(a["kind"], "send");
  EXPECT_EQ(a["to"], kPayee);
  EXPECT_EQ(a["sats"], "150000000");
  // Amounts travel as decimal texts in the answer, so the fee is parsed before it is added up.
  const auto fee = std::stoull(a["feeSats"].get<std::string>());
  EXPECT_GT(fee, 0u);
  EXPECT_EQ(a["totalSats"], std::to_string(150'000'000 + fee));
  EXPECT_EQ(a["phoneName"], "내 폰");
  // The fixture's request ends 599,000 ms after kNow, which is why a review at kNow + 600,000
  // finds it expired.
  EXPECT_EQ(a["expires"], kNow + 599'000);
  EXPECT_EQ(a["isMine"], false);
  std::vector<std::string> keys;
  for (const auto& [k, v] : a.items())
    keys.push_back(k);
  // Compares a list, not a set: a member added, dropped or moved fails here.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "short", "kind", "to", "sats", "feeSats", "totalSats",
                                            "fingerprint", "phoneName", "expires", "isMine"}));

  // The amount goes to the node as a text, the change to a wallet address.
  const Json create = calls_of("createrawtransaction");
  ASSERT_EQ(create.size(), 1u);
  // The input list is empty because choosing coins is left to fundrawtransaction.
  EXPECT_EQ(create[0], Json::parse(R"([[], {")" + std::string(kPayee) + R"(": "1.50000000"}])"));
  const Json fund = calls_of("fundrawtransaction")[0];
  // A review is only a look at the payment; locked coins would stay unavailable if the user never
  // approved it.
  EXPECT_EQ(fund[1]["lockUnspents"], false);
  EXPECT_TRUE(fund[1]["changeAddress"].is_string());

  const auto kept = wallet_link::kept_review(folder_, "r1");
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->fingerprint, a["fingerprint"]);
  // The fingerprint shown to the user must be that of the exact bytes kept, or an approval could
  // refer to another transaction.
  EXPECT_EQ(kept->fingerprint, wallet_link::fingerprint(kept->hex));
  EXPECT_EQ(kept->fee, fee);
  EXPECT_EQ(kept->at, kNow);
  ASSERT_FALSE(kept->inputs.empty());
  // The kept inputs must be those of the kept hex, in the same order, since both describe one
  // transaction.
  EXPECT_EQ(kept->inputs, *wallet_link::inputs_of(decode(kept->hex)["vin"]));
  // Nothing written, nothing locked.
  EXPECT_EQ(state(), state_);
}

TEST_F(ReviewIntegration, one_satoshi_reaches_the_node_as_its_eight_digit_text) {
  // The outcome of so small a payment is not checked, only the text sent to the node. Printed as a
  // double, one satoshi could come out as 1e-08.
  add_request("r2", kPayee, 1);
  (void)review("r2");
  const Json create = calls_of("createrawtransaction");
  ASSERT_EQ(create.size(), 1u);
  EXPECT_EQ(create[0][1][kPayee], "0.00000001");
}

TEST_F(ReviewIntegration, a_wallet_that_cannot_pay_answers_the_short_form) {
  // Five times the 10 RVN the fixture's wallet holds.
  add_request("big", kPayee, 50 * kRvn);
  auto r = review("big");
  ASSERT_TRUE(r) << r.error();
  // Full equality: the short form carries no amounts, fee or fingerprint, because there is no
  // transaction to describe.
  EXPECT_EQ(*r, (Json{{"id", "big"}, {"short", true}}));
  EXPECT_FALSE(wallet_link::kept_review(folder_, "big"));

  // Whatever the letter case; any other failure of funding is the node's text.
  fault({{"method", "fundrawtransaction"},
         {"mode", "error"},
         {"code", -4},
         {"message", "Wallet is INSUFFICIENTLY funded"}});
  r = review("r1");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, (Json{{"id", "r1"}, {"short", true}}));
  // Same error code as the fault before it, with another message, so the text and not the code
  // decides between the short form and an error.
  fault({{"method", "fundrawtransaction"},
         {"mode", "error"},
         {"code", -4},
         {"message", "Fee estimation failed"}});
  r = review("r1");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "fundrawtransaction: Fee estimation failed");
  fault(
      {{"method", "createrawtransaction"}, {"mode", "error"}, {"code", -5}, {"message", "Invalid address"}});
  r = review("r1");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "createrawtransaction: Invalid address");
  // Getting this far needs createrawtransaction and fundrawtransaction to answer normally, so the
  // faults set above no longer apply here.
  fault({{"method", "decoderawtransaction"},
         {"mode", "error"},
         {"code", -22},
         {"message", "TX decode failed"}});
  r = review("r1");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "decoderawtransaction: TX decode failed");
  EXPECT_FALSE(wallet_link::kept_review(folder_, "r1"));
}

TEST_F(ReviewIntegration, a_failing_change_address_listing_is_not_a_failure) {
  fault({{"method", "listreceivedbyaddress"}, {"mode", "error"}, {"code", -1}, {"message", "no"}});
  const auto r = review("r1");
  ASSERT_TRUE(r) << r.error();
  // Without a listing there is no address to name, so the option is left out and the node picks
  // the change address itself.
  EXPECT_FALSE(calls_of("fundrawtransaction")[0][1].contains("changeAddress"));
}

TEST_F(ReviewIntegration, a_payment_to_the_change_address_itself_is_mine) {
  // The second argument includes addresses that have received nothing yet, so the list has an
  // entry even for unused ones.
  const Json received = node_.rpc("listreceivedbyaddress", Json::array({0, true}));
  add_request("self", received[0]["address"].get<std::string>(), kRvn, "fill");
  const auto r = review("self");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["isMine"], true);
  EXPECT_EQ((*r)["kind"], "fill");
}

// Doctored funded and decoded transactions, each with the sentence it must give.
TEST_F(ReviewIntegration, every_defect_of_the_funded_transaction_stops_the_review) {
  const Json fund = funded(kPayee, 150'000'000);
  const std::string hex = fund["hex"];
  const Json real = decode(hex);
  // The index arithmetic below holds only for one payment and one change output.
  ASSERT_EQ(real["vout"].size(), 2u);
  // The node may put the change first or second, so the payment is found by address and the change
  // is the other index.
  const std::size_t pay = real["vout"][0]["scriptPubKey"]["addresses"][0] == kPayee ? 0 : 1;
  const std::size_t change = 1 - pay;
  const auto real_fee = *wallet_link::sats_of_rvn(fund["fee"]);

  // Each edit works on a fresh copy of the real transaction, so defects don't build up from case
  // to case.
  auto with_vout = [&](auto edit) {
    Json d = real;
    edit(d["vout"]);
    return d;
  };
  auto with_vin = [&](auto edit) {
    Json d = real;
    edit(d["vin"]);
    return d;
  };
  // Inputs stay as they are, so a satoshi added to the change is one taken from the fee. Adding
  // real_fee + 1 makes the outputs worth one satoshi more than the inputs.
  auto change_by = [&](std::int64_t sats) {
    return with_vout([&](Json& vout) {
      const auto now = *wallet_link::sats_of_rvn(vout[change]["value"]);
      // The sum is signed because the shift can be negative.
      vout[change]["value"] = static_cast<double>(static_cast<std::int64_t>(now) + sats) / 1e8;
    });
  };
  // A null fee removes the member altogether, which tests a missing fee and not one that is
  // present but null.
  auto fund_with_fee = [&](Json fee) {
    Json f = fund;
    if (fee.is_null()) {
      f.erase("fee");
    } else {
      f["fee"] = fee;
    }
    return f;
  };
  const std::string kUnreadable = "거래를 읽지 못했어요.";
  const std::string kUnknownOutput = "알 수 없는 출력이 있어요.";
  const std::string kForeign = "거스름이 이 지갑으로 돌아오지 않는 거래라 멈췄어요.";
  const std::string kOther = "요청과 다른 거래가 만들어져 멈췄어요.";
  const std::string kOddFee = "수수료가 이상해서 멈췄어요.";

  struct Case {
    std::string name;
    Json fund;     // null: the node's own
    Json decoded;  // null: the node's own
    std::string error;
  };
  // Each row leaves the other checks satisfied where its sentence depends on it. For a fee over 1
  // RVN, with a real fee of 5,000 the change shrinks by 99,995,001, so the coins leave
  // 100,000,001, just what the node reports, and only the cap can object. A repeated payment
  // counts as foreign change, because the first match has already been taken as the payment.
  const std::vector<Case> cases = {
      {"funded answer without hex", Json{{"fee", fund["fee"]}}, nullptr, "노드가 거래를 만들지 못했어요."},
      {"vin not a list", nullptr, with_vin([](Json& vin) { vin = Json::object(); }), kUnreadable},
      {"upper-case input id", nullptr, with_vin([](Json& vin) {
         std::string id = vin[0]["txid"];
         // toupper is defined only for unsigned char values and EOF, hence the inner cast.
         for (auto& c : id)
           c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         vin[0]["txid"] = id;
       }),
       kUnreadable},
      {"negative input index", nullptr, with_vin([](Json& vin) { vin[0]["vout"] = -1; }), kUnreadable},
      {"vout not a list", nullptr, with_vout([](Json& vout) { vout = Json::object(); }), kUnreadable},
      {"value as text", nullptr, with_vout([&](Json& vout) { vout[pay]["value"] = "1.5"; }), kUnreadable},
      {"negative value", nullptr, with_vout([&](Json& vout) { vout[pay]["value"] = -1.5; }), kUnreadable},
      {"two addresses", nullptr,
       with_vout([&](Json& vout) { vout[change]["scriptPubKey"]["addresses"].push_back(kPayee); }),
       kUnknownOutput},
      {"no address (data output)", nullptr,
       with_vout([&](Json& vout) { vout[change]["scriptPubKey"].erase("addresses"); }), kUnknownOutput},
      {"change to someone else", nullptr,
       with_vout([&](Json& vout) { vout[change]["scriptPubKey"]["addresses"][0] = kPayee; }), kForeign},
      {"a second payment of the same amount", nullptr,
       with_vout([&](Json& vout) { vout.push_back(vout[pay]); }), kForeign},
      {"no exact payment", nullptr, with_vout([&](Json& vout) { vout.erase(pay); }), kOther},
      {"two change outputs", nullptr, with_vout([&](Json& vout) { vout.push_back(vout[change]); }), kOther},
      {"no input", nullptr, with_vin([](Json& vin) { vin = Json::array(); }), kOther},
      {"an input the node does not have", nullptr,
       with_vin([](Json& vin) { vin[0]["txid"] = std::string(64, 'e'); }), kChanged},
      {"outputs worth more than the inputs", nullptr, change_by(static_cast<std::int64_t>(real_fee) + 1),
       "금액 오류"},
      {"no fee from the node", fund_with_fee(nullptr), nullptr, "노드가 수수료를 알려 주지 않았어요."},
      {"fee as text", fund_with_fee("0.001"), nullptr, "노드가 수수료를 알려 주지 않았어요."},
      {"node fee 2 sats higher", fund_with_fee(static_cast<double>(real_fee + 2) / 1e8), nullptr, kOddFee},
      {"node fee 2 sats lower", fund_with_fee(static_cast<double>(real_fee - 2) / 1e8), nullptr, kOddFee},
      {"fee over 1 RVN", fund_with_fee(1.00000001),
       change_by(static_cast<std::int64_t>(real_fee) - 100'000'001), kOddFee},
  };
  for (const auto& c : cases) {
    // The funded answer is fixed even for rows that don't change it: the pay and change indexes
    // and the real fee belong to this transaction, and a new funding could differ.
    doctor("fundrawtransaction", c.fund.is_null() ? fund : c.fund);
    if (!c.decoded.is_null()) doctor("decoderawtransaction", c.decoded);
    const auto r = review("r1");
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
    // Nothing is kept after any row, so a review that stopped can't be approved.
    EXPECT_FALSE(wallet_link::kept_review(folder_, "r1")) << c.name;
    // Takes the altered decoding away, or the next row without its own would inherit it. The
    // funded answer needs no reset because each round overwrites it.
    fault({{"method", "decoderawtransaction"}, {"mode", "none"}});
  }
}

TEST_F(ReviewIntegration, the_fee_may_differ_by_one_satoshi_and_reach_one_rvn) {
  const Json fund = funded(kPayee, 150'000'000);
  const Json real = decode(fund["hex"]);
  const std::size_t change = real["vout"][0]["scriptPubKey"]["addresses"][0] == kPayee ? 1 : 0;
  const auto real_fee = *wallet_link::sats_of_rvn(fund["fee"]);
  for (const std::int64_t apart : {-1, 1}) {
    Json f = fund;
    f["fee"] = static_cast<double>(static_cast<std::int64_t>(real_fee) + apart) / 1e8;
    doctor("fundrawtransaction", f);
    const auto r = review("r1");
    ASSERT_TRUE(r) << apart << ": " << r.error();
    // The answer reports the fee the coins leave, not the node's figure, even when the two differ
    // by one.
    EXPECT_EQ((*r)["feeSats"], std::to_string(real_fee));
  }
  // Exactly 1 RVN of fee, with the change made smaller by the difference.
  Json d = real;
  const auto change_sats = *wallet_link::sats_of_rvn(d["vout"][change]["value"]);
  // With a real fee of 5,000 the change gives up 99,995,000, so the coins leave exactly
  // 100,000,000. The doctored node fee of 1.0 has to agree, or the mismatch would stop the review
  // first.
  d["vout"][change]["value"] = static_cast<double>(change_sats - (100'000'000 - real_fee)) / 1e8;
  Json f = fund;
  f["fee"] = 1.0;
  doctor("fundrawtransaction", f);
  doctor("decoderawtransaction", d);
  const auto r = review("r1");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["feeSats"], "100000000");
}

TEST_F(ReviewIntegration, a_payment_without_change_passes) {
  // 9.5 of the wallet's 10 RVN: the change is small enough to be the fee.
  add_request("most", kPayee, 950'000'000);
  const Json fund = funded(kPayee, 950'000'000);
  Json d = decode(fund["hex"]);
  ASSERT_EQ(d["vout"].size(), 2u);
  const std::size_t change = d["vout"][0]["scriptPubKey"]["addresses"][0] == kPayee ? 1 : 0;
  const auto change_sats = *wallet_link::sats_of_rvn(d["vout"][change]["value"]);
  const auto real_fee = *wallet_link::sats_of_rvn(fund["fee"]);
  // Dropping the change turns its whole value into fee. With 10 RVN in the wallet at most 0.5 RVN
  // is left over, which stays under the 1 RVN cap.
  d["vout"].erase(change);
  Json f = fund;
  // The node's fee must rise by the same amount, since more than one satoshi of difference is
  // refused.
  f["fee"] = static_cast<double>(real_fee + change_sats) / 1e8;
  doctor("fundrawtransaction", f);
  doctor("decoderawtransaction", d);
  const auto r = review("most");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["feeSats"], std::to_string(real_fee + change_sats));
}

TEST_F(ReviewIntegration, the_request_must_be_live_and_fit_the_limit_with_its_fee) {
  const auto first = review("r1");
  ASSERT_TRUE(first) << first.error();
  // The first review exists to learn the real fee, from which both limits below are set.
  const auto fee = std::stoull((*first)["feeSats"].get<std::string>());

  set_limit(150'000'000 + fee - 1);
  // Empties the call record, so the gettxout count below covers the second review alone.
  node_.rpc("standin_requests_clear");
  auto r = review("r1");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "수수료까지 합치면 오늘 한도를 넘어요.");
  // Stopped after every node call.
  EXPECT_EQ(count("gettxout"), static_cast<int>(wallet_link::kept_review(folder_, "r1")->inputs.size()));
  // The limit is inclusive: amount plus fee may equal it.
  set_limit(150'000'000 + fee);
  EXPECT_TRUE(review("r1"));

  r = review("r1", kNow + 600'000);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "요청 시간(10분)이 지났어요.");
  // An unknown id gets the same sentence as a request already handled.
  r = review("nobody");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "이미 처리했거나 없는 요청이에요.");
}

TEST_F(ReviewIntegration, a_broken_state_file_is_the_answer) {
  // The inner block that follows closes the stream, so the cut-off JSON is on disk before the
  // review reads it.
  std::filesystem::create_directories(folder_);
  { std::ofstream(folder_ / "state.json") << "{\"links\": ["; }
  const auto r = review("r1");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "연결 기록이 깨져 있어요. 덮어쓰지 않고 멈췄어요.");
}

TEST_F(ReviewIntegration, an_input_spent_before_the_check_changes_the_review) {
  const Json fund = funded(kPayee, 150'000'000);
  const Json vin = decode(fund["hex"])["vin"];
  // Pins the funding to the transaction decoded above, so the expected txid and index are known.
  doctor("fundrawtransaction", fund);
  // The node answers null for a spent output, as "gettxout" does.
  fault({{"method", "gettxout"}, {"mode", "null_result"}});
  const auto r = review("r1");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kChanged);
  // The final true includes the mempool, so a coin spent by an unconfirmed transaction also counts
  // as spent.
  EXPECT_EQ(calls_of("gettxout")[0], Json::array({vin[0]["txid"], vin[0]["vout"], true}));
}

TEST_F(ReviewIntegration, a_second_review_replaces_the_first) {
  const auto first = review("r1");
  ASSERT_TRUE(first);
  pay_wallet(20.0);
  const auto second = review("r1");
  ASSERT_TRUE(second);
  // If both reviews produced the same transaction, the last check could not tell a replaced review
  // from the old one.
  ASSERT_NE((*first)["fingerprint"], (*second)["fingerprint"]);
  EXPECT_EQ(wallet_link::kept_review(folder_, "r1")->fingerprint, (*second)["fingerprint"]);
}

}  // namespace review_test
