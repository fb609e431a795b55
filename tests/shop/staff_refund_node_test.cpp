// Staff refunds paid for real: the order's payment comes from an outside
// payer on the stand-in node, the verification reads the node, and the money
// goes out through the owner refund's send. Refunds are cut short in every
// way we can make: a send whose answer is lost, a program killed while the
// node holds its send, and a program killed before every file call of the
// journal; each cut refund and each retry runs as a new program, as after a
// real crash. Nothing is ever paid twice and the journal always reads whole.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/digest.h"
#include "common/json.h"
#include "common/proc.h"
#include "doubles/https_double.h"
#include "shell/rt.h"
#include "shop/ledger.h"
#include "shop/refund_staff.h"
#include "support/command.h"
#include "support/standin.h"
#include "support/testing.h"
#include "wallet/journal_files.h"
#include "wallet/words.h"

namespace staff_refund_node_test {
namespace {

namespace fs = std::filesystem;
using testing_support::EnvGuard;
using testing_support::TempDir;

constexpr const char* kChildRequest = "SABLEWICK_TEST_STAFF_REFUND_CHILD";
constexpr std::int64_t kDayOne = 1'760'054'400;
constexpr double kRvnPerUsd = 50;  // 0.02 US dollars a coin

// The node's word on everything but the rate, which the market would give.
struct FixedQuote : refund::LocalStaffBackend {
  rt::Task<Result<Json>> quote(std::string currency) override {
    co_return Json{{"currency", currency}, {"rate", 1 / kRvnPerUsd}};
  }
};

// A payer nobody else uses: its own for every folder and tag.
std::string payer_for(const fs::path& folder, const std::string& tag) {
  const auto hash = digest::sha256(folder.string() + "\n" + tag);
  return words::base58check(60, std::span(hash.data(), 20));
}

struct Ask {
  std::string order;
  std::string to;
  std::string id;
  std::int64_t now = 0;
  double usd = 1;
};

std::string said(const std::expected<Json, refund::RefundFailure>& r) {
  return r ? "refunded " + (*r)["result"]["txid"].get<std::string>() : r.error().message;
}

std::expected<Json, refund::RefundFailure> refund_here(const Ask& ask) {
  FixedQuote backend;
  refund::StaffRequest request{ask.order, ask.id, ask.to, ask.usd, "테스트 환불", std::nullopt, ask.now};
  return rt::block(refund::staff_refund_with(backend, std::move(request)));
}

// What a child does: the refund its request file names, stopped before the
// journal's file call `stop_at` when that is above 0, its answer written
// beside the request; then it ends without running any test.
class ChildEntry : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* request_path = std::getenv(kChildRequest);
    if (request_path == nullptr) return;
    const Json r = Json::parse(testing_support::read_file(request_path));
    const Ask ask{r["order"], r["to"], r["id"], r["now"], r["usd"]};
    journal_test::StopAt stop(r["stop_at"].get<long>(), journal_test::StopAt::How::kill, false);
    if (r["stop_at"].get<long>() > 0) refund::use_journal_ops(&stop);
    const auto done = refund_here(ask);
    refund::use_journal_ops(nullptr);
    testing_support::write_file(r["result"].get<std::string>(), said(done));
    std::fflush(nullptr);
    ::_exit(0);
  }
};
[[maybe_unused]] const auto* const kChildEntry = ::testing::AddGlobalTestEnvironment(new ChildEntry);

class StaffRefundNode : public testing::Test {
 protected:
  void SetUp() override {
    node.point_program_here(app);
    testing_support::write_file(app / "shop.json", R"({"name":"카페","currency":"USD"})");
    node.rpc("standin_mine", Json::array({20}));
    const std::string mine = node.rpc("getnewaddress", Json::array({""})).get<std::string>();
    node.rpc("standin_pay",
             Json::array({Json{{"address", mine}, {"amount", 200}, {"outputs", 60}, {"confirmations", 1}}}));
  }

  // A sale of 10 dollars (500 RVN) on day `day`, paid by `payer`: its order address.
  std::string sale(const std::string& payer, std::int64_t day) {
    const std::string order = node.rpc("getnewaddress", Json::array({"order"})).get<std::string>();
    const std::string txid =
        node.rpc("standin_pay", Json::array({Json{{"address", order},
                                                  {"amount", 500},
                                                  {"confirmations", 2},
                                                  {"from", Json::array({payer})}}}))
            .get<std::string>();
    EXPECT_TRUE(ledger::append({{"kind", "sale"}, {"at", kDayOne + day * 86400 + 600}, {"address", order},
                                {"txid", txid}, {"items", Json::array()}, {"amount", 10}, {"currency", "USD"},
                                {"rvn", 500}}));
    return order;
  }
  std::vector<std::string> sends_to(const std::string& address) {
    return node.rpc("standin_sends", Json::array({Json{{"address", address}, {"txids", true}}}))
        .get<std::vector<std::string>>();
  }
  refund::RefundJournal journal() {
    refund::FileJournal store(refund::journal_path());
    auto loaded = store.load();
    EXPECT_TRUE(loaded) << loaded.error();
    return loaded.value_or(refund::RefundJournal{});
  }
  std::optional<std::string> state_of(const std::string& id) {
    for (const auto& r : journal().reservations)
      if (r.request_id == id) return r.state;
    return std::nullopt;
  }

  // Starts this test program again as the child above; answers its pid.
  pid_t start_child(const Ask& ask, long stop_at) {
    static int serial = 0;
    const std::string tag = std::to_string(++serial);
    const fs::path request_path = tmp.path() / ("child-" + tag + ".json");
    result_path = tmp.path() / ("child-" + tag + ".result");
    Json r = Json::object();
    r["order"] = ask.order;
    r["to"] = ask.to;
    r["id"] = ask.id;
    r["now"] = ask.now;
    r["usd"] = ask.usd;
    r["stop_at"] = stop_at;
    r["result"] = result_path.string();
    testing_support::write_file(request_path, r.dump());
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter = std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
    EnvGuard asked(kChildRequest, request_path.string());
    const auto child = proc::start({fs::read_symlink("/proc/self/exe").string(), filter}, {-1, 1, 2});
    EXPECT_TRUE(child);
    return child.value_or(-1);
  }
  // Runs the child to its end: what it said, or nothing when it was killed.
  std::optional<std::string> in_new_program(const Ask& ask, long stop_at = 0) {
    const pid_t pid = start_child(ask, stop_at);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || !fs::exists(result_path)) return std::nullopt;
    return testing_support::read_file(result_path);
  }

  TempDir tmp;
  fs::path app = tmp.path() / "app";
  EnvGuard home{"ZULTO_VEZAV_HOME", app.string()};
  standin::Node node;
  fs::path result_path;
};

TEST_F(StaffRefundNode, refunds_the_payer_once_and_a_retry_sends_nothing) {
  const std::string payer = payer_for(tmp.path(), "one");
  const Ask ask{sale(payer, 0), payer, std::string(32, 'a'), kDayOne + 3600, 4};
  const auto done = refund_here(ask);
  ASSERT_TRUE(done) << said(done);
  const auto sent = sends_to(payer);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ((*done)["result"]["txid"], sent[0]);
  EXPECT_EQ((*done)["rvn"], 200.0);
  EXPECT_EQ((*done)["left"], 76.0);
  EXPECT_EQ(state_of(ask.id), "complete");
  const Json tx = node.rpc("gettransaction", Json::array({sent[0]}));
  EXPECT_EQ(tx["details"][0]["amount"], -200.0) << tx.dump();

  EXPECT_EQ(said(refund_here(ask)),
            "이 요청은 이미 환불 기록에 있습니다. 사장님이 거래 결과를 확인해 주세요. 같은 환불을 다시 보내지 마세요.");
  Ask other = ask;
  other.to = payer_for(tmp.path(), "someone else");
  other.id = std::string(32, 'b');
  EXPECT_EQ(said(refund_here(other)),
            "직원은 확인된 원 결제의 보낸 주소로만 환불할 수 있습니다. 거래소 결제·다른 주소 환불은 사장님께 "
            "부탁하세요.");
  EXPECT_EQ(state_of(other.id), "cancelled");
  EXPECT_EQ(sends_to(payer).size(), 1u);
  EXPECT_TRUE(sends_to(other.to).empty());
}

TEST_F(StaffRefundNode, a_send_whose_answer_was_lost_stays_open_and_blocks_its_payment) {
  const std::string payer = payer_for(tmp.path(), "lost");
  const Ask ask{sale(payer, 0), payer, std::string(32, 'c'), kDayOne + 3600, 2};
  node.rpc("standin_fault", Json::array({{{"method", "sendtoaddress"}, {"mode", "commit_then_drop"}, {"times", 1}}}));
  EXPECT_TRUE(said(refund_here(ask)).starts_with("SENT_UNKNOWN: 이 환불의 전송 결과를 확인하지 못했습니다."));
  EXPECT_EQ(sends_to(payer).size(), 1u) << "the node did send";
  EXPECT_EQ(state_of(ask.id), "dispatching");

  Ask again = ask;
  again.id = std::string(32, 'd');
  EXPECT_EQ(said(refund_here(again)),
            "이 결제의 이전 환불 결과를 아직 모릅니다. 사장님이 거래를 확인하기 전에는 다시 보내지 마세요.");
  EXPECT_EQ(said(refund_here(ask)).substr(0, 20), std::string("이 요청은 이미 환불 기록에 있습니다.").substr(0, 20));
  EXPECT_EQ(sends_to(payer).size(), 1u);
}

TEST_F(StaffRefundNode, a_locked_wallet_sends_nothing_and_hands_the_request_back) {
  const std::string payer = payer_for(tmp.path(), "locked");
  const Ask ask{sale(payer, 0), payer, std::string(32, 'e'), kDayOne + 3600, 2};
  node.rpc("standin_set", Json::array({{{"encrypted", true}, {"passphrase", "pass of the shop"}}}));
  const auto refused = refund_here(ask);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "지갑이 잠겨 있습니다. 암호가 필요합니다.");
  EXPECT_EQ(refused.error().body()["refund_outcome"], "not_sent");
  EXPECT_EQ(state_of(ask.id), "cancelled");
  EXPECT_TRUE(sends_to(payer).empty());
}

TEST_F(StaffRefundNode, a_program_killed_while_the_node_holds_its_send_never_pays_twice) {
  const std::string payer = payer_for(tmp.path(), "held");
  const Ask ask{sale(payer, 0), payer, std::string(32, 'f'), kDayOne + 3600, 2};
  node.rpc("standin_hold", Json::array({"sendtoaddress"}));
  const pid_t pid = start_child(ask, 0);
  // Wait for the send itself to reach the node, however slow the machine.
  for (int i = 0; i < 1200 && node.rpc("standin_held").get<int>() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(node.rpc("standin_held"), 1);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  node.rpc("standin_release", Json::array({"sendtoaddress"}));
  EXPECT_EQ(state_of(ask.id), "dispatching");

  // After the restart: the same request, and a new one for the same payment.
  EXPECT_EQ(in_new_program(ask).value_or("killed"),
            "이 요청은 이미 환불 기록에 있습니다. 사장님이 거래 결과를 확인해 주세요. 같은 환불을 다시 보내지 마세요.");
  Ask again = ask;
  again.id = std::string(32, '9');
  EXPECT_EQ(in_new_program(again).value_or("killed"),
            "이 결제의 이전 환불 결과를 아직 모릅니다. 사장님이 거래를 확인하기 전에는 다시 보내지 마세요.");
  EXPECT_LE(sends_to(payer).size(), 1u);
}

TEST_F(StaffRefundNode, a_program_killed_before_any_journal_call_never_pays_twice_and_leaves_the_journal_whole) {
  bool finished = false;
  for (long stop_at = 1; !finished && stop_at < 60; ++stop_at) {
    SCOPED_TRACE("killed before journal call " + std::to_string(stop_at));
    // A day of its own for each point, so the day's limit never interferes.
    const std::string payer = payer_for(tmp.path(), std::to_string(stop_at));
    char id[40];
    std::snprintf(id, sizeof id, "%032lx", stop_at);
    const Ask ask{sale(payer, stop_at), payer, id, kDayOne + stop_at * 86400 + 3600, 3};
    const auto first = in_new_program(ask, stop_at);
    finished = first.has_value();
    const auto retry = in_new_program(ask);
    ASSERT_TRUE(retry) << "the retry ran to its end";
    const auto state = state_of(ask.id);  // the journal reads whole
    const auto sent = sends_to(payer);
    ASSERT_LE(sent.size(), 1u);
    if (!sent.empty()) {
      EXPECT_TRUE(state == "dispatching" || state == "complete") << state.value_or("none");
    }
    if (state == "complete") {
      EXPECT_EQ(sent.size(), 1u);
    }
    // Killed before anything was reserved: the retry is a new request and pays.
    if (!first && !state) ADD_FAILURE() << "no reservation after the retry: " << *retry;
  }
  EXPECT_TRUE(finished) << "the refund never ran to its end";
}

// The desk's own staff refund: the same flow behind the commands, with the
// market's rate, answering a refusal with its sentence alone.
TEST_F(StaffRefundNode, the_desk_commands_refund_and_count_the_day) {
  using doubles::HttpReply;
  using doubles::MarketDouble;
  MarketDouble market;
  market.binance(HttpReply::json(MarketDouble::binance_ticker("0.02", "500000")));
  market.okx(HttpReply::json(MarketDouble::okx_ticker("0.02", "500000")));
  market.upbit("USDT-RVN", HttpReply::json(MarketDouble::upbit_ticker("USDT-RVN", 0.02, 500000)));
  EnvGuard ca{"SABLEWICK_EXTRA_CA", market.ca_file().string()};
  EnvGuard urls[4] = {{"SABLEWICK_UPBIT_URL", market.base_url()},
                      {"SABLEWICK_BITHUMB_URL", market.base_url()},
                      {"SABLEWICK_BINANCE_URL", market.base_url()},
                      {"SABLEWICK_OKX_URL", market.base_url()}};
  const std::string payer = payer_for(tmp.path(), "desk");
  const std::string order = sale(payer, 0);
  Json args = {{"toAddress", payer}, {"krw", 5},         {"reason", "변심"},          {"nowUnix", kDayOne + 3600},
               {"passphrase", nullptr}, {"orderAddress", order}, {"requestId", "short"}};
  const auto refused = testing_support::command("staff_refund", args);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "금액·주소·요청 번호를 확인해 주세요. 직원 한도를 넘는 환불은 사장님께 부탁하세요.");

  args["requestId"] = std::string(32, '7');
  const auto done = testing_support::command("staff_refund", args);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ((*done)["rvn"], 250.0);
  EXPECT_EQ(sends_to(payer).size(), 1u);
  const auto limits = testing_support::command("staff_refund_limits", {{"nowUnix", kDayOne + 3600}});
  ASSERT_TRUE(limits) << limits.error();
  EXPECT_EQ(*limits, Json({{"once", 25.0}, {"day", 80.0}, {"used", 5.0}, {"left", 75.0}, {"currency", "USD"},
                           {"once_krw", 25.0}, {"day_krw", 80.0}, {"used_krw", 5.0}, {"left_krw", 75.0}}));
  const auto next_day = testing_support::command("staff_refund_limits", {{"nowUnix", kDayOne + 86400}});
  EXPECT_EQ((*next_day)["used"], 0.0);
}

}  // namespace
}  // namespace staff_refund_node_test
