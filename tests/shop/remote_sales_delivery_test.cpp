// Web orders delivered against the stand-in node over its socket: the payment
// proof, one transfer per web order however often it is asked, the journal
// deciding whether an unfinished order may go again, and the whole road from
// the maker's list to its acknowledgement.
#include <string>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/proc.h"
#include "doubles/maker_double.h"
#include "node/vezav.h"
#include "shop/auto_web.h"
#include "shop/autodeliver.h"
#include "shop/remote_sales.h"
#include "support/oracle.h"
#include "support/standin.h"
#include "support/testing.h"
#include "wallet/payout_guard.h"

namespace remote_sales_delivery_test {
namespace {

namespace fs = std::filesystem;
using testing_support::EnvGuard;
using testing_support::TempDir;
using testing_support::write_file;

// The day's count is kept under the asset's name, so the cap tests below read and add to it by
// this constant.
constexpr const char* kAsset = "WEBTICKET";
// Public, so that the kill test can build a fresh one per step.
class WebOrderDelivery : public ::testing::Test {
 public:
  // The steps depend on their order. The buyer's coin has to be the wallet's only one when the
  // payment is made; had the shop's 900 come first, the node could have spent that coin and the
  // payment would not come from buyer_.
  void SetUp() override {
    vezav::set_limits_for_tests({.moving = std::chrono::seconds(60), .other = std::chrono::seconds(60)});
    autodeliver::forget_loaded();  // the day's counts of this test's own data folder
    node_.point_program_here(app_);
    node_.rpc("standin_set", Json::array({Json{{"blocks", 300}}}));
    // The buyer pays from a single key-hash address; here it is a wallet
    // address holding the only coin, so the payment spends exactly it.
    buyer_ = address();
    node_.rpc("standin_pay", Json::array({Json{{"address", buyer_}, {"amount", 10}, {"confirmations", 1}}}));
    order_addr_ = address();
    payment_ = node_.rpc("sendtoaddress", Json::array({order_addr_, 2.5})).get<std::string>();
    // The block confirms the payment. Without it the proof would refuse the order, as the test of
    // an unconfirmed payment shows.
    mine();
    // Then the shop's own money and the asset it sells.
    node_.rpc("standin_pay", Json::array({Json{{"address", address()}, {"amount", 900}, {"confirmations", 1}}}));
    node_.rpc("issue", Json::array({kAsset, 1000, "", "", 0, true, false}));
    mine();
    const Json raw = node_.rpc("getrawtransaction", Json::array({payment_, 1}));
    // The change may stand before or after the payment, so the output number is looked up by
    // address. Outputs without addresses read as an empty list and do not match.
    for (const auto& out : raw["vout"])
      if (out["scriptPubKey"].value("addresses", Json::array()) == Json::array({order_addr_})) vout_ = out["n"];
  }
  // Limits and the armed phrase belong to the process and not to the fixture, so they are put back
  // for the next test.
  void TearDown() override {
    vezav::set_limits_for_tests({});
    autodeliver::auto_disable();
  }

  std::string address() { return node_.rpc("getnewaddress", Json::array({""})).get<std::string>(); }
  void mine() { node_.rpc("generatetoaddress", Json::array({1, address()})); }
  // Counts all transfers to the address so far. Tests take the number before and after an action
  // and compare the two.
  std::size_t sends_to(const std::string& to) {
    return node_.rpc("standin_sends", Json::array({Json{{"address", to}, {"txids", true}}})).size();
  }
  // Another id changes nothing but the id: the order still names the same payment output, which is
  // how two web orders come to claim one payment.
  remote_sales::Order order(std::string id = "web-1") {
    return {std::move(id), kAsset, 1, buyer_, order_addr_, 2.5, payment_, vout_};
  }
  Result<std::string> deliver(const remote_sales::Order& o) {
    return rt::block(remote_sales::deliver(o, std::nullopt));
  }

  // The order of these members matters: each path is built from the one above it, and the
  // environment variable is set from app_ before SetUp runs. Destruction goes the other way, so
  // the node and the variable go before the folder does.
  TempDir tmp_;
  fs::path app_ = tmp_ / "app";
  fs::path dir_ = app_ / "remote-sales";
  EnvGuard home_{"ZULTO_VEZAV_HOME", app_.string()};
  standin::Node node_;
  std::string buyer_;
  std::string order_addr_;
  std::string payment_;
  std::uint32_t vout_ = 0;
};

// The second request gets the stored txid back as a success, not an error, so a caller may repeat
// it after a lost answer.
TEST_F(WebOrderDelivery, a_proven_order_is_delivered_once_however_often_it_is_asked) {
  const std::size_t before = sends_to(buyer_);
  auto first = deliver(order());
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->size(), 64u);
  auto again = deliver(order());
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, *first);
  EXPECT_EQ(sends_to(buyer_), before + 1);
  auto stored = remote_sales::load(dir_, "web-1");
  ASSERT_TRUE(stored && *stored);
  // The asset is sent but the maker has not been told yet; retry_remote_completions takes it from
  // here in the whole-road test.
  EXPECT_EQ((*stored)->state, "completion_pending");
  EXPECT_EQ((*stored)->txid, *first);

  // The payment output is bound to web-1 by the first delivery. One payment must not buy two
  // deliveries, whatever id the second order carries.
  auto other = deliver(order("web-2"));
  ASSERT_FALSE(other) << "the same payment output for another web order";
  EXPECT_EQ(other.error(), "이미 다른 주문에 고정된 결제 출력입니다.");
  EXPECT_EQ(sends_to(buyer_), before + 1);
}

TEST_F(WebOrderDelivery, the_node_view_the_proof_reads_is_what_the_raw_bytes_say) {
  // The proof trusts the node's decoded inputs and the spent outputs'
  // addresses; an independent decoder reads the same from the raw bytes.
  const Json view = node_.rpc("getrawtransaction", Json::array({payment_, 1}));
  const std::string parent_id = view["vin"][0]["txid"];
  // The parent is needed as well: an input only names a txid and an output number, and the address
  // that paid stands in the output it spends.
  const Json raws = Json::array({node_.rpc("getrawtransaction", Json::array({payment_, 0})),
                                 node_.rpc("getrawtransaction", Json::array({parent_id, 0}))});
  const Json decoded = oracle::run("rawtx.mjs", {{"raw_transactions", raws}})["transactions"];
  ASSERT_EQ(decoded.size(), 2u);
  EXPECT_EQ(decoded[0]["txid"], payment_);
  ASSERT_EQ(decoded[0]["vin"].size(), view["vin"].size());
  for (std::size_t i = 0; i < view["vin"].size(); ++i) {
    EXPECT_EQ(decoded[0]["vin"][i]["txid"], view["vin"][i]["txid"]);
    EXPECT_EQ(decoded[0]["vin"][i]["vout"], view["vin"][i]["vout"]);
  }
  EXPECT_EQ(decoded[0]["vout"][vout_]["address"], order_addr_);
  // The input's "vout" is the index into the parent's outputs, so this is the very coin the
  // payment used up.
  const Json spent = decoded[1]["vout"][view["vin"][0]["vout"].get<std::size_t>()];
  EXPECT_EQ(spent["type"], "pkh");
  EXPECT_EQ(spent["address"], buyer_);
  ASSERT_TRUE(rt::block(remote_sales::verify_recipient(order())));
}

// The three cases that do not match the payment output get one sentence, and the wrong recipient
// gets another. The amount is compared to the last of eight decimals: 2.50000001 is not 2.5.
TEST_F(WebOrderDelivery, a_payment_that_does_not_prove_the_order_sends_nothing_and_writes_nothing) {
  struct Case {
    const char* what;
    remote_sales::Order o;
    std::string sentence;
  };
  // Starts from a fresh order for each case, so the changes do not add up and each refusal has one
  // cause.
  auto with = [&](auto change) {
    auto o = order();
    change(o);
    return o;
  };
  const std::string someone_else = address();
  const std::vector<Case> cases = {
      {"a satoshi off", with([](auto& o) { o.paid_rvn = 2.50000001; }), "확정 결제 출력이 주문과 다릅니다."},
      {"another output", with([](auto& o) { o.payment_vout += 1; }), "확정 결제 출력이 주문과 다릅니다."},
      {"another order address", with([&](auto& o) { o.order_addr = someone_else; }),
       "확정 결제 출력이 주문과 다릅니다."},
      {"paid from elsewhere", with([&](auto& o) { o.to = someone_else; }), "결제 증빙과 수취 주소가 다릅니다."},
  };
  // Both addresses are counted, since the last case asks for delivery to someone_else and a wrong
  // transfer would show up there.
  const std::size_t before = sends_to(buyer_) + sends_to(someone_else);
  for (const auto& c : cases) {
    auto r = deliver(c.o);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error(), c.sentence) << c.what;
  }
  EXPECT_EQ(sends_to(buyer_) + sends_to(someone_else), before);
  // A refused proof must leave neither a record nor a binding. A binding left behind would tie the
  // payment output to an order that did not prove it.
  EXPECT_FALSE(fs::exists(remote_sales::path(dir_, "web-1")));
  EXPECT_FALSE(fs::exists(dir_ / "outpoints"));
}

TEST_F(WebOrderDelivery, an_unconfirmed_payment_is_not_proof) {
  const std::string unconfirmed = node_.rpc("sendtoaddress", Json::array({order_addr_, 1.5})).get<std::string>();
  // Txid, amount and output number all fit the new payment, so what remains to refuse is the
  // missing confirmation. No block is mined after the send.
  auto o = order();
  o.payment_txid = unconfirmed;
  o.paid_rvn = 1.5;
  const Json raw = node_.rpc("getrawtransaction", Json::array({unconfirmed, 1}));
  for (const auto& out : raw["vout"])
    if (out["scriptPubKey"].value("addresses", Json::array()) == Json::array({order_addr_})) o.payment_vout = out["n"];
  auto r = deliver(o);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "확정 결제 출력이 주문과 다릅니다.");
}

TEST_F(WebOrderDelivery, an_order_stopped_before_anything_was_sent_may_go_again) {
  // A locked wallet and a wrong pass phrase: the transfer is refused before
  // anything leaves, and the record stays "prepared".
  node_.rpc("standin_set", Json::array({Json{{"encrypted", true}, {"passphrase", "right"}}}));
  auto wrong = rt::block(remote_sales::deliver(order(), std::string("wrong")));
  ASSERT_FALSE(wrong);
  auto stored = remote_sales::load(dir_, "web-1");
  ASSERT_TRUE(stored && *stored);
  // "prepared" means that the order is written down and bound but no transfer is under way, which
  // is why the same order may go again below with the right phrase.
  EXPECT_EQ((*stored)->state, "prepared");

  const std::size_t before = sends_to(buyer_);
  auto right = rt::block(remote_sales::deliver(order(), std::string("right")));
  ASSERT_TRUE(right) << right.error();
  EXPECT_EQ(sends_to(buyer_), before + 1);
}

TEST_F(WebOrderDelivery, an_order_whose_payout_is_still_open_is_never_sent_again) {
  // Binding alone writes the order's record and claims its payment output without sending, so the
  // open payout below is the sole obstacle.
  ASSERT_TRUE(remote_sales::bind(dir_, order()));
  // The journal holds this order's payout open: the transfer may be on the chain.
  const std::string id = std::string(payment_) + "-" + std::to_string(vout_);
  write_file(app_ / "payouts" / "sale.pending", id + "\n[\"whatever\"]");
  const std::size_t before = sends_to(buyer_);
  auto r = deliver(order());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "이 주문의 지급 결과가 미확인입니다. 재전달 금지: 거래 기록 확인이 필요합니다.");
  EXPECT_EQ(sends_to(buyer_), before);
}

TEST_F(WebOrderDelivery, the_whole_road_from_the_makers_list_to_its_acknowledgement) {
  // The key has to be the one given to retry_remote_completions below. The two guards lead the
  // program to this double and make it accept the double's certificate.
  doubles::MakerDouble maker("shop-key");
  EnvGuard base{"SABLEWICK_MAKER_URL", maker.base_url()};
  EnvGuard ca{"SABLEWICK_EXTRA_CA", maker.ca_file().string()};
  Json item = remote_sales::to_json(order());
  item["title"] = "웹 입장권";
  maker.add(item);

  // An empty phrase still arms the pass; the wallet here is not locked and needs none.
  autodeliver::arm("");
  const std::size_t before = sends_to(buyer_);
  const Json pass = rt::block(autodeliver::auto_deliver_web(maker.waiting(), 200));
  ASSERT_EQ(pass["sent"].size(), 1u) << pass.dump();
  EXPECT_EQ(pass["armed"], true);
  const std::string txid = pass["sent"][0]["txid"];
  EXPECT_EQ(sends_to(buyer_), before + 1);

  // The pass only delivers. Telling the maker is a separate step that works from the stored
  // records, so it can be repeated when a report did not get through.
  auto report = rt::block(remote_sales::retry_remote_completions("shop-key"));
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ((*report)["completed"], 1);
  EXPECT_EQ((*report)["pending"], 0);
  EXPECT_TRUE(maker.waiting().empty());
  ASSERT_EQ(maker.accepted().size(), 1u);
  EXPECT_EQ(maker.accepted()[0].second, txid);

  // A list that still shows it (the report not yet through) sends nothing
  // new and takes nothing more of the day's cap.
  const Json second = rt::block(autodeliver::auto_deliver_web(Json::array({item}), 200));
  // The delivered order is again listed under "sent", with its first txid. The day's count stays
  // at 1, so repeating the list neither transfers again nor uses up the cap.
  EXPECT_EQ(sends_to(buyer_), before + 1);
  ASSERT_EQ(second["sent"].size(), 1u) << second.dump();
  EXPECT_EQ(second["sent"][0]["txid"], txid);
  EXPECT_EQ(autodeliver::sent_today(kAsset), 1);
}

// The lock is held by a process, so a second process is forked to hold it. One pipe tells the
// parent that the lock is taken, the other tells the child when to end.
TEST_F(WebOrderDelivery, another_process_on_the_web_orders_refuses_a_delivery_at_once) {
  fs::create_directories(dir_);
  int ready[2];
  int done[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(done), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    ::close(done[1]);
    // The child has closed its copy of the writing end of `done` first. Otherwise its read below
    // would not see the end of the pipe when the parent closes its own.
    auto lock = payout_guard::ProcessLock::take(dir_, "orders");
    const char c = lock ? 'y' : 'n';
    (void)!::write(ready[1], &c, 1);
    // Blocks while the parent tries its delivery. It returns when the parent closes its end, and
    // _exit then leaves without running the fixture's destructors in the child.
    char end = 0;
    (void)!::read(done[0], &end, 1);
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(done[0]);
  char c = 0;
  // Waits until the child has answered; asking for the delivery earlier would be a race for the
  // lock.
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  const std::size_t before = sends_to(buyer_);
  auto r = deliver(order());
  ::close(done[1]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(ready[0]);
  // The checks wait until the child has been released and reaped, so a failing one leaves no
  // process behind.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "다른 프로세스가 원장을 처리 중입니다.");
  EXPECT_EQ(sends_to(buyer_), before);
  EXPECT_FALSE(fs::exists(remote_sales::path(dir_, "web-1")));
  EXPECT_TRUE(deliver(order())) << "free again once the other process is gone";
}

// ---------------------------------------------------------------------------
// The unattended pass.

TEST_F(WebOrderDelivery, the_pass_does_nothing_unless_armed) {
  autodeliver::auto_disable();
  // Forgets the calls SetUp made, so that the empty log below shows that an unarmed pass does not
  // even ask the node.
  node_.rpc("standin_requests_clear");
  const Json pass = rt::block(autodeliver::auto_deliver_web(Json::array({remote_sales::to_json(order())}), 200));
  EXPECT_EQ(pass.dump(), R"({"sent":[],"skipped":[],"armed":false})");
  EXPECT_TRUE(node_.rpc("standin_requests").empty());
  EXPECT_FALSE(fs::exists(dir_));
}

// Of 25 items the first twenty are looked at, so web-19 is the last one skipped. The other five
// appear in neither list.
TEST_F(WebOrderDelivery, the_pass_looks_at_twenty_items_and_skips_what_is_missing) {
  autodeliver::arm("");
  Json items = Json::array();
  for (int i = 0; i < 25; ++i)
    items.push_back(Json{{"id", "web-" + std::to_string(i)}, {"asset", kAsset}});  // no buyer
  const Json pass = rt::block(autodeliver::auto_deliver_web(items, 200));
  ASSERT_EQ(pass["skipped"].size(), 20u);
  EXPECT_EQ(pass["skipped"][19].dump(), R"({"id":"web-19","why":"보낼 정보가 모자랍니다"})");
  EXPECT_TRUE(pass["sent"].empty());
}

// The cap itself may be reached but not passed: 150 + 60 = 210 is over 200 and skipped, 150 + 50 =
// 200 goes on to the proof. An order without "qty" counts as one and takes the day from 150 to
// 151.
TEST_F(WebOrderDelivery, the_pass_keeps_the_daily_cap_and_counts_a_missing_quantity_as_one) {
  autodeliver::arm("");
  autodeliver::add_sent(kAsset, 150);
  Json big = remote_sales::to_json(order());
  big["qty"] = 60;
  Json fits = Json{{"id", "web-9"}, {"asset", kAsset}, {"qty", 50}, {"to", buyer_}};  // no payment proof
  Json bad_to = Json{{"id", "web-8"}, {"asset", kAsset}, {"to", "not an address"}};
  const Json pass = rt::block(autodeliver::auto_deliver_web(Json::array({big, fits, bad_to}), 200));
  ASSERT_EQ(pass["skipped"].size(), 3u) << pass.dump();
  EXPECT_EQ(pass["skipped"][0].dump(),
            R"({"id":"web-1","asset":"WEBTICKET","why":"오늘 한도를 넘었습니다","sent_today":150.0,"cap":200.0})");
  EXPECT_EQ(pass["skipped"][1].dump(), R"({"id":"web-9","asset":"WEBTICKET","why":"주문 결제 증빙이 없습니다."})")
      << "50 passes the cap and stops at the proof";
  EXPECT_EQ(pass["skipped"][2].dump(), R"({"id":"web-8","asset":"WEBTICKET","why":"받을 주소가 올바르지 않습니다"})");
  EXPECT_EQ(autodeliver::sent_today(kAsset), 150) << "a skipped order takes nothing of the day's cap";

  Json one = remote_sales::to_json(order());
  one.erase("qty");
  const Json sent = rt::block(autodeliver::auto_deliver_web(Json::array({one}), 200));
  ASSERT_EQ(sent["sent"].size(), 1u) << sent.dump();
  EXPECT_EQ(sent["sent"][0]["qty"], 1.0);
  EXPECT_EQ(autodeliver::sent_today(kAsset), 151);
}

// With a cap of 1 the first order takes the whole of it before its proof fails. Had that share
// been kept, the second would stand at 2 and be skipped for the cap.
TEST_F(WebOrderDelivery, an_order_refused_on_the_node_gives_its_share_of_the_cap_back) {
  autodeliver::arm("");
  Json refused = remote_sales::to_json(order("web-0"));
  refused["paid_rvn"] = 9.0;  // not what was paid: the proof fails
  const Json pass = rt::block(
      autodeliver::auto_deliver_web(Json::array({refused, remote_sales::to_json(order())}), 1));
  ASSERT_EQ(pass["skipped"].size(), 1u) << pass.dump();
  EXPECT_EQ(pass["skipped"][0]["why"], "확정 결제 출력이 주문과 다릅니다.");
  ASSERT_EQ(pass["sent"].size(), 1u) << "the cap of 1 is still free for the next order";
  EXPECT_EQ(pass["sent"][0]["id"], "web-1");
}

// Each delivery is a new program killed at its k-th durable step (every file
// call of the journal and the record writer, and both sides of the transfer),
// then the program starts again and is asked for the same order. The steps
// are spread over shards so that a busy machine finishes each in good time.
constexpr long kKillShards = 4;

// The parameter is the shard's offset into the steps, 0 to 3.
class WebOrderDeliveryKillIntegration : public ::testing::TestWithParam<long> {};

TEST_P(WebOrderDeliveryKillIntegration, a_delivery_killed_at_any_step_never_sends_twice_and_leaves_whole_records) {
  // Shard 0 kills at steps 1, 5, 9 and so on, shard 3 at 4, 8, 12, so together they meet each step
  // once. There is no upper limit here: the loop ends with the first child that finishes before
  // its step k comes.
  for (long k = 1 + GetParam();; k += kKillShards) {
    SCOPED_TRACE("killed at step " + std::to_string(k));
    // An empty TestBody makes the fixture a type that can be built by hand. Each step gets its own
    // folder, node and payment, and SetUp and TearDown are called here because googletest does not
    // drive this object.
    struct Run : WebOrderDelivery {
      void TestBody() override {}
    } run;
    run.SetUp();
    const fs::path request = run.tmp_ / "request.json";
    const fs::path result = run.tmp_ / "result.txt";
    Json asked = Json::object();
    asked["app"] = run.app_.string();
    asked["order"] = remote_sales::to_json(run.order());
    asked["stop_at"] = k;
    asked["result"] = result.string();
    write_file(request, asked.dump());
    const std::size_t before = run.sends_to(run.buyer_);
    // The delivery alone, built beside this test program by tests/shop/CMakeLists.txt.
    const fs::path program = testing_support::binary_dir() / "tests" / "shop" / "web-order-delivery-child";
    const auto child = proc::start({program.string(), request.string()}, {-1, 1, 2});
    ASSERT_TRUE(child);
    int status = 0;
    ::waitpid(*child, &status, 0);
    // The result file is the sign that the delivery ran to its end and was not killed on the way.
    const bool finished = fs::exists(result);

    // Whatever the kill left is whole: the record loads and the binding names this order.
    auto stored = remote_sales::load(run.dir_, "web-1");
    // A kill before the first write leaves no record, and that is fine. What must not happen is a
    // record that fails to load.
    ASSERT_TRUE(stored) << stored.error();
    const fs::path binding = run.dir_ / "outpoints" / (run.payment_ + "-" + std::to_string(run.vout_) + ".binding");
    if (fs::exists(binding)) {
      EXPECT_EQ(testing_support::read_file(binding), "web-1");
    }

    // The program again: at most one transfer ever, and a second answer only
    // ever names the transfer that was made.
    auto again = run.deliver(run.order());
    const std::size_t sent = run.sends_to(run.buyer_) - before;
    EXPECT_LE(sent, 1u);
    // A success requires that exactly one transfer exists, whether the killed child made it or
    // this second request did, and the txid must be that transfer's.
    if (again) {
      EXPECT_EQ(sent, 1u);
      EXPECT_EQ(run.node_.rpc("standin_sends", Json::array({Json{{"address", run.buyer_}, {"txids", true}}})).back(),
                *again);
    } else {
      // A refusal is allowed when the journal cannot tell whether the transfer went out. It may
      // then be 0 or 1 transfers, but the reason has to be one of these two sentences.
      EXPECT_TRUE(again.error() == remote_sales::kUnsettled || again.error() == payout_guard::kUnconfirmed)
          << again.error();
    }
    auto after = remote_sales::load(run.dir_, "web-1");
    ASSERT_TRUE(after) << after.error();
    run.TearDown();
    if (finished) {
      EXPECT_EQ(testing_support::read_file(result).rfind("sent ", 0), 0u) << testing_support::read_file(result);
      // A child finishing in a shard's first round, k of 1 to 4, would mean that almost no steps
      // were counted and the test had killed nothing. Past 4, each shard has seen at least one
      // kill.
      EXPECT_GT(k, kKillShards) << "the delivery made durable steps";
      break;
    }
  }
}

// Range leaves out its end, so the shards are 0, 1, 2 and 3. The 0L keeps the values long, as the
// fixture's parameter is.
INSTANTIATE_TEST_SUITE_P(Shares, WebOrderDeliveryKillIntegration, ::testing::Range(0L, kKillShards));

}  // namespace
}  // namespace remote_sales_delivery_test
