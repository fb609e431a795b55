// The staff refund: its limits, its journal on disk, and one refund end to end
// against the stand-in node (the order's payment is a real wallet
// transaction), with the payment step and the rates given by the test so
// each outcome of a send can be staged.
#include "shop/refund_staff.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "shop/ledger.h"
#include "support/standin.h"
#include "support/testing.h"

namespace staff_refund_test {
namespace {

namespace fs = std::filesystem;
using testing_support::EnvGuard;
using testing_support::TempDir;

// The refusal of a call, or a note that it went through.
template <class T>
std::string error_of(const Result<T>& r) {
  return r ? std::string("(went through)") : r.error();
}

// 1 RVN = `krw` won = `usd` dollars.
refund::RateLookup rates(double krw, double usd) {
  return [krw, usd](std::string currency) -> rt::Task<Result<Json>> {
    if (currency == "KRW" && krw > 0) co_return Json{{"rate", krw}};
    if (currency == "USD" && usd > 0) co_return Json{{"rate", usd}};
    co_return fail("시세 없음");
  };
}

TEST(StaffLimits, dollars_in_the_shop_currency_in_round_steps_or_fixed_without_a_rate) {
  struct Case {
    const char* currency;
    double krw, usd;  // RVN rates given
    double once, day;
  };
  const Case kCases[] = {
      // 1 380 won a dollar: 34 500 -> 35 000 (steps of 1 000), 110 400 -> 110 000 (steps of 10 000).
      {"KRW", 138, 0.1, 35000, 110000},
      {"USD", 0, 0.02, 25, 80},
      {"KRW", 0, 0.1, 30000, 100000},
      {"KRW", 138, 0, 30000, 100000},
  };
  for (const Case& c : kCases) {
    const auto limits = rt::block(refund::staff_limits_with(c.currency, rates(c.krw, c.usd)));
    EXPECT_EQ(limits.once, c.once) << c.currency << " " << c.krw;
    EXPECT_EQ(limits.day, c.day) << c.currency << " " << c.krw;
    EXPECT_EQ(limits.currency, c.currency);
  }
  const auto none = rt::block(refund::staff_limits_with("EUR", rates(0, 0)));
  EXPECT_EQ(none.once, 0);
  EXPECT_EQ(none.day, 0);
}

TEST(StaffLimits, rounding_keeps_two_figures_and_at_least_one_step) {
  const std::pair<double, double> kCases[] = {{3.4, 3}, {25.0, 25}, {80.4, 80}, {345.0, 350}, {7'777, 7'800},
                                              {34'499, 34'000}, {1'234'567, 1'230'000}, {0.2, 1}};
  for (const auto& [in, out] : kCases) EXPECT_EQ(refund::round_to_step(in), out) << in;
}

class Journal : public testing::Test {
 protected:
  TempDir tmp;
  fs::path path = tmp.path() / "staff-refund-reservations.json";
};

TEST_F(Journal, a_missing_file_is_empty_and_a_saved_one_reads_back) {
  auto empty = refund::FileJournal::load(path);
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_TRUE(empty->reservations.empty());

  refund::FileJournal journal;
  journal.reservations.push_back({"req-1", std::string(64, 'a'), "Rorder", "Rback", 86400, 5.5, 7000, "KRW",
                                  5000000000, "complete", std::string(64, 'b'), 140, "손님 변심"});
  ASSERT_TRUE(journal.save(path));
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  const Json stored = Json::parse(testing_support::read_file(path));
  EXPECT_EQ(stored["reservations"][0],
            Json::parse(R"({"request_id":"req-1","payment_txid":")" + std::string(64, 'a') +
                        R"(","order_address":"Rorder","to":"Rback","day":86400,"usd":5.5,"amount":7000,)"
                        R"("currency":"KRW","sats":5000000000,"state":"complete","txid":")" +
                        std::string(64, 'b') + R"(","rate":140,"reason":"손님 변심"})"));
  auto back = refund::FileJournal::load(path);
  ASSERT_TRUE(back) << back.error();
  ASSERT_EQ(back->reservations.size(), 1u);
  EXPECT_EQ(refund::reservation_json(back->reservations[0]), stored["reservations"][0]);
}

TEST_F(Journal, a_journal_it_cannot_trust_is_refused_in_its_own_words_and_left_alone) {
  const std::string good = R"({"request_id":"r","payment_txid":"p","order_address":"a","to":"t","day":0,"usd":1,)"
                           R"("amount":1,"currency":"KRW","sats":1,"state":"reserved","txid":null,"rate":1,"reason":""})";
  struct Case {
    std::string bytes;
    const char* sentence;
  };
  const Case kCases[] = {
      {"{\"reservations\": [", "환불 기록이 손상되었습니다. 사장님이 기록을 확인하기 전에는 다시 보내지 마세요."},
      {R"({"reservations": {}})", "환불 기록을 검증하지 못했습니다. 사장님께 부탁하세요."},
      {R"({"reservations": [)" + good + "," + std::string(good).replace(good.find("reserved"), 8, "sent") + "]}",
       "환불 기록을 검증하지 못했습니다. 사장님께 부탁하세요."},
      {R"({"reservations": [)" + std::string(good).replace(good.find("\"usd\":1"), 7, "\"usd\":\"1\"") + "]}",
       "환불 기록을 검증하지 못했습니다. 사장님께 부탁하세요."},
      {std::string(8388609, ' '), "환불 기록이 너무 큽니다. 사장님이 기록을 확인해 주세요."},
  };
  for (const Case& c : kCases) {
    testing_support::write_file(path, c.bytes);
    EXPECT_EQ(error_of(refund::FileJournal::load(path)), c.sentence) << c.bytes.substr(0, 60);
    EXPECT_EQ(testing_support::read_file(path), c.bytes);
  }
  testing_support::write_file(path, R"({"reservations": [)" + good + "]}");
  EXPECT_TRUE(refund::FileJournal::load(path));

  fs::remove(path);
  fs::create_directory(path);
  EXPECT_EQ(error_of(refund::FileJournal::load(path)),
            "환불 기록을 읽지 못했습니다. 사장님이 저장소를 확인해 주세요.");
}

TEST(RefundFailureBody, only_a_surely_unsent_refund_echoes_its_request) {
  const refund::RefundFailure unresolved{"모름", std::nullopt};
  EXPECT_EQ(unresolved.body(), Json({{"error", "모름"}, {"refund_outcome", "unresolved"}}));
  const refund::RefundFailure unsent{"안 감", std::pair{std::string("id-1"), refund::RefundIntent{"Ra", "Rb", 7000, "변심"}}};
  EXPECT_EQ(unsent.body().dump(),
            R"({"error":"안 감","refund_outcome":"not_sent","request_id":"id-1",)"
            R"("request":{"order_address":"Ra","to":"Rb","amount":7000.0,"reason":"변심"}})");
}

// A shop in won whose order "Rorder…" was paid 10 000 won by a confirmed
// payment of the stand-in's wallet. 1 RVN = 140 won = 0.1 dollar (1 400 won a
// dollar): 35 000 won a refund, 110 000 won a day.
class StaffRefund : public testing::Test {
 protected:
  void SetUp() override {
    node.point_program_here(app);
    node.rpc("standin_mine", Json::array({20}));
    testing_support::write_file(app / "shop.json", R"({"name":"카페","currency":"KRW"})");
    order = node.rpc("getnewaddress", Json::array({"order"})).get<std::string>();
    back = node.rpc("getnewaddress", Json::array({""})).get<std::string>();
    payment = node.rpc("standin_pay", Json::array({{{"address", order}, {"amount", 71.5}, {"confirmations", 2}}}))
                  .get<std::string>();
    sale(order, payment, 10000, "KRW");
  }

  void sale(const std::string& address, const std::string& txid, double amount, const char* currency) {
    ASSERT_TRUE(ledger::append({{"kind", "sale"}, {"at", now - 600}, {"address", address}, {"txid", txid},
                                {"items", Json::array()}, {"amount", amount}, {"currency", currency}}));
  }

  // A payment step that answers as told and counts its calls.
  refund::PayStep step(std::optional<refund::PayRefusal> refusal = std::nullopt) {
    return [this, refusal](refund::PayOrder asked) -> rt::Task<std::expected<Json, refund::PayRefusal>> {
      sent.push_back(asked);
      if (refusal) co_return std::unexpected(*refusal);
      co_return Json{{"txid", std::string(64, 'c')}};
    };
  }

  std::expected<Json, refund::RefundFailure> refund_of(double amount, const std::string& id,
                                                       refund::PayStep pay, std::string address = {}) {
    refund::RefundIntent intent{address.empty() ? order : address, back, amount, "손님 변심"};
    return rt::block(refund::staff_refund_response_with(intent, id, std::nullopt, now, std::move(pay),
                                                         rates(140, 0.1)));
  }
  static std::string refusal(const std::expected<Json, refund::RefundFailure>& r) {
    return r ? "(refunded: " + r->dump() + ")" : r.error().sentence;
  }
  Json journal() { return Json::parse(testing_support::read_file(app / "staff-refund-reservations.json")); }
  void reserve(const std::string& id, double usd, const char* state, std::int64_t day, double amount = 1000,
               std::string payment_txid = std::string(64, 'f')) {
    auto j = refund::FileJournal::load(refund::journal_path()).value();
    j.reservations.push_back({id, payment_txid, "Rother", back, day, usd, amount, "KRW", 1, state, std::nullopt,
                              140, ""});
    ASSERT_TRUE(j.save(refund::journal_path()));
  }

  TempDir tmp;
  fs::path app = tmp.path() / "app";
  EnvGuard home{"ZULTO_VEZAV_HOME", app.string()};
  standin::Node node;
  const std::int64_t now = 1'760'054'400 + 3600;  // one hour into a UTC day
  std::string order, back, payment;
  std::vector<refund::PayOrder> sent;
};

TEST_F(StaffRefund, refunds_once_records_it_and_answers_a_retry_from_the_journal) {
  const auto done = refund_of(7000, "aaaa1111", step());
  ASSERT_TRUE(done) << refusal(done);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].to, back);
  EXPECT_EQ(sent[0].rvn, 50);  // 7 000 won at 140 won
  EXPECT_EQ(sent[0].request_id, "aaaa1111");
  EXPECT_EQ(done->dump(), R"({"result":{"txid":")" + std::string(64, 'c') +
                              R"("},"amount":7000.0,"currency":"KRW","rate":140.0,"symbol":"₩","rvn":50.0,)"
                              R"("left":103125.0,"krw":7000.0,"left_krw":103125.0,"notify_owner":true})");

  const Json entry = journal()["reservations"][0];
  EXPECT_EQ(entry["state"], "complete");
  EXPECT_EQ(entry["payment_txid"], payment);
  EXPECT_EQ(entry["usd"], 5.0);
  EXPECT_EQ(entry["sats"], 5'000'000'000);
  EXPECT_EQ(entry["day"], now - now % 86400);

  // The sales ledger holds the refund, negative.
  bool found = false;
  for (const Json& row : ledger::read_rows(20251001, 20251031, 0, std::nullopt))
    if (row.value("kind", "") == "refund") {
      found = true;
      EXPECT_EQ(row["amount"], -7000.0);
    }
  EXPECT_TRUE(found);

  // The phone sends the same request again: answered, nothing sent.
  const auto again = refund_of(7000, "aaaa1111", step());
  ASSERT_TRUE(again) << refusal(again);
  EXPECT_EQ((*again)["result"]["txid"], std::string(64, 'c'));
  EXPECT_EQ(sent.size(), 1u);
  // The same id for another refund is refused.
  EXPECT_EQ(refusal(refund_of(6000, "aaaa1111", step())),
            "금액·주소·요청 번호를 확인해 주세요. 직원 한도를 넘는 환불은 사장님께 부탁하세요.");
}

TEST_F(StaffRefund, a_send_of_unknown_outcome_is_never_repeated) {
  const auto unknown = refund_of(7000, "bbbb2222", step(refund::PayRefusal{"SENT_UNKNOWN: 시간 초과", false}));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().body(), Json({{"error", "SENT_UNKNOWN: 시간 초과"}, {"refund_outcome", "unresolved"}}));
  EXPECT_EQ(journal()["reservations"][0]["state"], "dispatching");

  const std::string kUnknown =
      "이 결제의 이전 환불 결과를 아직 모릅니다. 사장님이 거래를 확인하기 전에는 다시 보내지 마세요.";
  EXPECT_EQ(refusal(refund_of(7000, "bbbb2222", step())), kUnknown);
  EXPECT_EQ(refusal(refund_of(1000, "cccc3333", step())), kUnknown) << "another request for the same payment";
  EXPECT_EQ(sent.size(), 1u);
}

TEST_F(StaffRefund, a_surely_unsent_refund_is_cancelled_and_may_be_tried_again) {
  const auto refused = refund_of(7000, "dddd4444", step(refund::PayRefusal{"지갑이 잠겨 있습니다. 암호가 필요합니다.", true}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().body(),
            Json({{"error", "지갑이 잠겨 있습니다. 암호가 필요합니다."},
                  {"refund_outcome", "not_sent"},
                  {"request_id", "dddd4444"},
                  {"request", {{"order_address", order}, {"to", back}, {"amount", 7000.0}, {"reason", "손님 변심"}}}}));
  EXPECT_EQ(journal()["reservations"][0]["state"], "cancelled");

  const auto retried = refund_of(7000, "dddd4444", step());
  ASSERT_TRUE(retried) << refusal(retried);
  EXPECT_EQ(sent.size(), 2u);
  EXPECT_EQ(journal()["reservations"].size(), 1u);
  EXPECT_EQ(journal()["reservations"][0]["state"], "complete");
}

TEST_F(StaffRefund, refusals_before_anything_is_sent) {
  const std::string fresh = node.rpc("getnewaddress", Json::array({"order"})).get<std::string>();
  const std::string unconfirmed =
      node.rpc("standin_pay", Json::array({{{"address", fresh}, {"amount", 10}, {"confirmations", 0}}}));
  sale(fresh, unconfirmed, 10000, "KRW");
  sale("Rdollars", payment, 10000, "USD");
  sale("Rnoamount", payment, 0, "KRW");
  sale("Rnotx", std::string(64, '9'), 10000, "KRW");

  const std::string kCheck = "금액·주소·요청 번호를 확인해 주세요. 직원 한도를 넘는 환불은 사장님께 부탁하세요.";
  const std::string kOnly = "확인된 같은 통화의 원 결제만 직원이 환불할 수 있습니다. 사장님께 부탁하세요.";
  struct Case {
    double amount;
    std::string id;
    std::string address;
    std::string sentence;
  };
  const std::vector<Case> kCases = {
      {35001, "e1", "", kCheck},  // above the 35 000 won of one refund
      {0, "e2", "", kCheck},
      {1000, "", "", kCheck},
      {1000, "bad id!", "", kCheck},
      {1000, "e3", "Rnosale", "이 주문의 결제 기록이 없습니다. 주문의 결제 주소를 넣거나 사장님께 부탁하세요."},
      {1000, "e4", "Rnotx", "원 결제 거래를 확인하지 못했습니다."},
      {1000, "e5", "Rnoamount", "원 결제 금액이 없습니다."},
      {1000, "e6", fresh, kOnly},
      {1000, "e7", "Rdollars", kOnly},
      {10001, "e8", "", "원 결제의 남은 환불 금액을 넘습니다. 사장님께 부탁하세요."},
  };
  for (const Case& c : kCases) EXPECT_EQ(refusal(refund_of(c.amount, c.id, step(), c.address)), c.sentence) << c.id;

  EXPECT_EQ(refusal(rt::block(refund::staff_refund_response_with({order, back, 1000, ""}, "e9", std::nullopt, now,
                                                                 step(), rates(0, 0.1)))),
            "시세를 읽지 못해 환불을 멈췄습니다. 사장님께 부탁하세요.");
  EXPECT_TRUE(sent.empty());
}

TEST_F(StaffRefund, the_day_and_the_payment_count_what_was_not_cancelled) {
  const std::int64_t day = now - now % 86400;
  reserve("r1", 70, "complete", day);
  reserve("r2", 50, "cancelled", day);
  reserve("r3", 50, "complete", day - 86400);
  // 70 dollars of today count, the cancelled and yesterday's do not: 10.07 more passes 80.
  EXPECT_EQ(refusal(refund_of(14'100, "f1", step())), "오늘 직원 환불 한도를 넘습니다. 사장님께 부탁하세요.");
  const auto fits = refund_of(7000, "f2", step());  // 70 + 5 dollars
  ASSERT_TRUE(fits) << refusal(fits);
  EXPECT_EQ((*fits)["left"], 5.0 / 80 * 110000);

  // What was refunded of this payment before counts against what it paid.
  reserve("r4", 0, "complete", day - 86400, 2500, payment);
  EXPECT_EQ(refusal(refund_of(1000, "f3", step())), "원 결제의 남은 환불 금액을 넘습니다. 사장님께 부탁하세요.");

  testing_support::write_file(app / "staff-refund-reservations.json", "not json");
  EXPECT_EQ(refusal(refund_of(1000, "f4", step())),
            "환불 기록이 손상되었습니다. 사장님이 기록을 확인하기 전에는 다시 보내지 마세요.");
  EXPECT_EQ(testing_support::read_file(app / "staff-refund-reservations.json"), "not json");
  EXPECT_EQ(sent.size(), 1u);
}

}  // namespace
}  // namespace staff_refund_test
