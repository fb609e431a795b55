#include "wallet/sweep.h"

#include <cmath>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "scripted_node.h"
#include "support/testing.h"
#include "wallet/payout_guard.h"

namespace {

using testing_support::EnvGuard;
using testing_support::TempDir;

const std::string kTxid(64, 'a');

rt::Task<std::expected<Json, vezav::RpcFailure>> scripted_send(scripted::Node* node,
                                                               std::expected<Json, vezav::RpcFailure>* answer,
                                                               std::string method, Json params) {
  node->calls.emplace_back(method, params);
  co_return *answer;
}

struct Sweep : ::testing::Test {
  TempDir tmp;
  EnvGuard home{"ZULTO_VEZAV_HOME", (tmp / "app").string()};
  scripted::Node node;
  std::expected<Json, vezav::RpcFailure> send_answer = Json(kTxid);
  Json wallet_info = Json::object();
  Json vault_reply = scripted::foreign();
  double balance = 10;
  std::optional<std::string> armed;
  std::vector<std::string> remembered;

  Sweep() {
    node.answers["validateaddress"] = [this](const Json&) -> Result<Json> { return vault_reply; };
    node.answers["getbalance"] = [this](const Json&) -> Result<Json> { return Json(balance); };
    node.answers["getwalletinfo"] = [this](const Json&) -> Result<Json> { return wallet_info; };
    node.answers["walletpassphrase"] = [](const Json&) -> Result<Json> { return Json(nullptr); };
    node.answers["walletlock"] = [](const Json&) -> Result<Json> { return Json(nullptr); };
    sweep::sweep_hold(0);
  }
  ~Sweep() override { sweep::sweep_hold(0); }

  sweep::Pass pass() {
    sweep::Pass p;
    p.node = scripted::calls_to(&node);
    p.send = [this](std::string method, Json params) {
      return scripted_send(&node, &send_answer, std::move(method), std::move(params));
    };
    p.armed_pass = [this] { return armed; };
    p.remember_ours = [this](const std::string& txid) { remembered.push_back(txid); };
    p.journal = tmp / "app" / "payouts";
    p.now = [] { return std::int64_t{1'800'000'000}; };
    return p;
  }
  Result<Json> run(std::optional<std::string> passphrase = std::nullopt) {
    return rt::block(sweep::sweep_run_with(pass(), std::move(passphrase)));
  }
  Result<Json> configure(const std::string& to, double above, double keep, bool enabled) {
    return rt::block(sweep::sweep_configure_with(scripted::calls_to(&node), to, above, keep, enabled));
  }
  void switch_on(double above = 5, double keep = 1) {
    auto r = configure("Rvault", above, keep, true);
    ASSERT_TRUE(r) << r.error();
    node.calls.clear();
  }
  std::vector<std::string> pending_records() {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(tmp / "app" / "payouts", ec)) {
      if (e.path().extension() == ".pending") out.push_back(e.path().filename().string());
    }
    return out;
  }
};

TEST_F(Sweep, configure_checks_the_vault_and_amounts_in_order) {
  const struct {
    const char* what;
    Result<Json> vault;
    double above, keep;
    std::string error;  // empty: accepted
  } cases[] = {
      {"node", fail("노드 오류"), 5, 1, "노드 오류"},
      {"invalid", scripted::invalid(), 5, 1, std::string(sweep::kBadVault)},
      {"own", scripted::own_receive(1), 5, 1, std::string(sweep::kOwnVault)},
      {"keep equals above", scripted::foreign(), 5, 5, "보내는 기준이 남길 금액보다 커야 합니다."},
      {"keep under 1", scripted::foreign(), 5, 0.99,
       "최소 1 RVN은 남겨야 합니다. 수수료도 못 내면 환불도 못 합니다."},
      {"keep 1", scripted::foreign(), 1.5, 1, ""},
  };
  for (const auto& c : cases) {
    node.answers["validateaddress"] = [&](const Json&) { return c.vault; };
    auto r = configure(" Rvault", c.above, c.keep, true);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.what;
      EXPECT_EQ(r->dump(), R"({"to":" Rvault","above":1.5,"keep":1.0,"enabled":true})");
    } else {
      ASSERT_FALSE(r) << c.what;
      EXPECT_EQ(r.error(), c.error) << c.what;
    }
  }
  EXPECT_EQ(sweep::load().dump(), R"({"to":" Rvault","above":1.5,"keep":1.0,"enabled":true})");
}

TEST_F(Sweep, switching_off_keeps_the_target_and_other_keys) {
  ASSERT_TRUE(sweep::hours_save(Json::object(), "쉬어요"));
  switch_on();
  auto off = configure("ignored", 0, 0, false);
  ASSERT_TRUE(off);
  EXPECT_EQ(sweep::load().dump(),
            R"({"hours":{},"closed_note":"쉬어요","to":"Rvault","above":5.0,"keep":1.0,"enabled":false})");
  EXPECT_EQ(node.count("validateaddress"), 0u);
  auto r = run();
  EXPECT_EQ(r->dump(), R"({"swept":false,"why":"꺼져 있습니다"})");

  // Content that is not an object is replaced by switching off.
  testing_support::write_file(tmp / "app" / "sweep.json", "[1]");
  ASSERT_TRUE(configure("x", 0, 0, false));
  EXPECT_EQ(sweep::load().dump(), R"({"enabled":false})");
}

TEST_F(Sweep, refusals_say_why_and_send_nothing) {
  EXPECT_EQ(sweep::load().dump(), "{}");
  EXPECT_EQ(run()->dump(), R"({"swept":false,"why":"꺼져 있습니다"})");

  testing_support::write_file(tmp / "app" / "sweep.json", R"({"enabled":true,"to":"","above":5})");
  EXPECT_EQ(run()->dump(), R"({"swept":false,"why":"설정이 비어 있습니다"})");

  switch_on(5, 1);
  sweep::sweep_hold(1'800'000'001);
  EXPECT_EQ(run()->dump(), R"({"swept":false,"why":"발행 준비 중이라 잠시 멈춰 있습니다"})");
  sweep::sweep_hold(0);

  balance = 4.99999999;
  EXPECT_EQ(run()->dump(),
            R"({"swept":false,"why":"아직 기준에 못 미칩니다","balance":4.99999999,"above":5.0})");
  node.answers["getbalance"] = [](const Json&) -> Result<Json> { return fail("노드 오류"); };
  EXPECT_EQ((*run())["balance"], 0.0);

  ASSERT_TRUE(configure("Rvault", 1.000000001, 1, true));
  node.answers["getbalance"] = [](const Json&) -> Result<Json> { return Json(1.000000009); };
  EXPECT_EQ(run()->dump(), R"({"swept":false,"why":"남길 금액을 빼면 보낼 것이 없습니다"})");
  EXPECT_EQ(node.count("sendtoaddress"), 0u);
}

TEST_F(Sweep, amount_is_cut_down_to_eight_decimals) {
  const struct {
    double balance, keep, amount;
  } cases[] = {{10.12345678, 1, 9.12345678}, {3.3, 1.1, 2.19999999}, {1.000000009, 1, 0}, {5, 1, 4}};
  for (const auto& c : cases)
    EXPECT_EQ(sweep::amount_to_move(c.balance, c.keep), c.amount) << c.balance;
}

TEST_F(Sweep, a_pass_at_the_threshold_sends_journals_and_registers_the_payout) {
  switch_on(5, 1);
  balance = 5;
  auto r = run();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->dump(), R"({"swept":true,"amount":4.0,"to":"Rvault","txid":")" + kTxid + R"(","kept":1.0})");
  EXPECT_EQ(node.methods(),
            (std::vector<std::string>{"validateaddress", "getbalance", "getwalletinfo", "sendtoaddress"}));
  EXPECT_EQ(node.calls.back().second.dump(), R"(["Rvault",4.0,"매출 이동","",false])");
  EXPECT_EQ(remembered, std::vector<std::string>{kTxid});
  EXPECT_TRUE(pending_records().empty());
  std::size_t done = 0;
  for (const auto& e : std::filesystem::directory_iterator(tmp / "app" / "payouts")) {
    done += e.path().filename().string().starts_with("sweep-sweep-1800000000-");
  }
  EXPECT_EQ(done, 1u);
}

TEST_F(Sweep, the_vault_is_checked_again_at_every_pass) {
  switch_on();
  for (const Json& reply : {scripted::invalid(), scripted::own_receive(4)}) {
    vault_reply = reply;
    auto r = run();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), reply["isvalid"] == false ? sweep::kBadVault : sweep::kOwnVault);
  }
  // A hand-edited file with a foreign-looking but invalid address is refused the same way.
  testing_support::write_file(tmp / "app" / "sweep.json",
                              R"({"enabled":true,"to":"nonsense","above":1,"keep":1})");
  vault_reply = scripted::invalid();
  EXPECT_EQ(run().error(), sweep::kBadVault);
  EXPECT_EQ(node.count("getbalance"), 0u);
  EXPECT_EQ(node.count("sendtoaddress"), 0u);
}

TEST_F(Sweep, a_locked_wallet_is_unlocked_only_with_a_pass_phrase_and_locked_again) {
  switch_on(5, 1);
  wallet_info["unlocked_until"] = 0;
  auto waiting = run();
  ASSERT_TRUE(waiting);
  EXPECT_EQ((*waiting)["why"], "locked");
  EXPECT_EQ((*waiting)["would_move"], 9.0);
  EXPECT_EQ((*waiting)["say"].get<std::string>().size(), 176u);
  EXPECT_EQ(node.count("walletpassphrase"), 0u);

  armed = "armed words";
  node.calls.clear();
  ASSERT_TRUE(run());
  EXPECT_EQ(node.methods(), (std::vector<std::string>{"validateaddress", "getbalance", "getwalletinfo",
                                                      "walletpassphrase", "sendtoaddress", "walletlock"}));
  EXPECT_EQ(node.calls[3].second[1], 30);

  // A refused send after an unlock still locks again.
  node.calls.clear();
  send_answer = std::unexpected(vezav::RpcFailure{-6, "Insufficient funds"});
  auto refused = run("typed");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Insufficient funds");
  EXPECT_EQ(node.methods().back(), "walletlock");

  // An owner-unlocked wallet is left as it is.
  wallet_info["unlocked_until"] = 1'900'000'000;
  send_answer = Json(kTxid);
  node.calls.clear();
  ASSERT_TRUE(run());
  EXPECT_EQ(node.count("walletpassphrase") + node.count("walletlock"), 0u);
}

TEST_F(Sweep, an_unknown_outcome_blocks_the_next_pass_and_a_refusal_does_not) {
  switch_on();
  send_answer = std::unexpected(vezav::RpcFailure{-6, "Insufficient funds"});
  EXPECT_FALSE(run());
  EXPECT_TRUE(pending_records().empty());

  send_answer = Json("");
  auto no_txid = run();
  ASSERT_FALSE(no_txid);
  EXPECT_TRUE(no_txid.error().starts_with(vezav::kSentUnknown)) << no_txid.error();
  EXPECT_TRUE(remembered.empty());
  EXPECT_EQ(pending_records(), std::vector<std::string>{"sweep.pending"});

  send_answer = Json(kTxid);
  const auto sends = node.count("sendtoaddress");
  auto blocked = run();
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error(), payout_guard::kUnconfirmed);
  EXPECT_EQ(node.count("sendtoaddress"), sends);

  std::filesystem::remove(tmp / "app" / "payouts" / "sweep.pending");
  send_answer =
      std::unexpected(vezav::RpcFailure{std::nullopt, std::string(vezav::kSentUnknown) + "시간 초과"});
  EXPECT_FALSE(run());
  EXPECT_EQ(pending_records(), std::vector<std::string>{"sweep.pending"});
}

TEST_F(Sweep, opening_hours_answer_by_window_and_manual_state) {
  Json hours =
      Json::parse(R"({"1":{"from":540,"to":1080},"2":{"from":1080,"to":120},"3":{"from":600,"to":600},
    "4":{},"5":{"open":false,"from":0,"to":1440},"6":{"open":true,"from":60.5}})");
  ASSERT_TRUE(sweep::hours_save(hours, ""));
  const struct {
    std::int64_t minute;
    std::uint64_t day;
    const char* answer;
  } cases[] = {
      {540, 1, R"({"open":true,"why":"","from":540,"to":1080})"},
      {1080, 1, R"({"open":false,"why":"지금은 영업 시간이 아닙니다","from":540,"to":1080})"},
      {1439, 2, R"({"open":true,"why":"","from":1080,"to":120})"},
      {119, 2, R"({"open":true,"why":"","from":1080,"to":120})"},
      {120, 2, R"({"open":false,"why":"지금은 영업 시간이 아닙니다","from":1080,"to":120})"},
      {600, 3, R"({"open":false,"why":"지금은 영업 시간이 아닙니다","from":600,"to":600})"},
      {0, 4, R"({"open":true,"why":"","from":0,"to":1440})"},
      {700, 5, R"({"open":false,"why":"오늘은 쉽니다"})"},
      {10, 6, R"({"open":true,"why":"","from":0,"to":1440})"},
      {10, 0, R"({"open":true,"why":""})"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(sweep::is_open(c.minute, c.day).dump(), c.answer) << c.minute << "@" << c.day;

  ASSERT_TRUE(sweep::set_manual("closed"));
  EXPECT_EQ(sweep::is_open(600, 1).dump(), R"({"open":false,"why":"","manual":true})");
  Json stored = sweep::load();
  stored.erase("closed_note");
  ASSERT_TRUE(sweep::save(stored));
  EXPECT_EQ(sweep::is_open(600, 1)["why"], "지금은 주문을 받지 않습니다");
  ASSERT_TRUE(sweep::set_manual("open"));
  EXPECT_EQ(sweep::is_open(1300, 5).dump(), R"({"open":true,"manual":true})");
  for (const char* bad : {"Open", "", "closed "})
    EXPECT_EQ(sweep::set_manual(bad).error(), "알 수 없는 상태입니다.");
  ASSERT_TRUE(sweep::set_manual("auto"));
  EXPECT_EQ(sweep::load()["manual"], "");
  EXPECT_EQ(sweep::is_open(700, 5)["why"], "오늘은 쉽니다");
}

TEST_F(Sweep, store_reads_broken_files_as_empty_and_writes_only_objects_it_owns) {
  const auto file = tmp / "app" / "sweep.json";
  testing_support::write_file(file, "{broken");
  EXPECT_EQ(sweep::load().dump(), "{}");
  EXPECT_EQ(sweep::is_open(0, 1).dump(), R"({"open":true,"why":""})");

  testing_support::write_file(file, "[1,2]");
  EXPECT_EQ(sweep::load().dump(), "[1,2]");
  ASSERT_TRUE(sweep::hours_save(Json::object(), "x"));
  ASSERT_TRUE(sweep::set_manual("open"));
  EXPECT_EQ(testing_support::read_file(file), "[1,2]");

  std::filesystem::remove(file);
  ASSERT_TRUE(sweep::hours_save(nullptr, "note"));
  EXPECT_EQ(testing_support::read_file(file), "{\n  \"hours\": null,\n  \"closed_note\": \"note\"\n}");
  EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::others_read,
            std::filesystem::perms::none);
}

TEST_F(Sweep, concurrent_changes_of_the_file_keep_every_key) {
  // Settings and hours change the same file from different threads; the lock
  // keeps each read-change-write whole.
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([i] {
      for (int k = 0; k < 20; ++k) {
        Json v = Json::object();
        v["from"] = k;
        if (i % 2 == 0) {
          (void)sweep::hours_save(v, "n" + std::to_string(i));
        } else {
          (void)sweep::set_manual(k % 2 ? "open" : "closed");
        }
      }
    });
  }
  for (auto& t : threads)
    t.join();
  const Json stored = sweep::load();
  EXPECT_TRUE(stored.contains("hours"));
  EXPECT_TRUE(stored.contains("manual"));
  EXPECT_TRUE(stored.contains("closed_note"));
}

}  // namespace
