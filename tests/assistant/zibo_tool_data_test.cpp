// The assistant's read tools: the guarded read's order of checks (argument
// check, prepare refusal, consent and relevance gates, wallet lock, read,
// projection, size cap) on a scripted source; each tool against the stand-in
// node and the public-data double; and the direct command with its offset
// check, time limit and audit row.
#include "assistant/zibo_tool_data.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "assistant/zibo_audit.h"
#include "assistant/zibo_consent.h"
#include "common/json.h"
#include "doubles/public_data_double.h"
#include "node/chain_info.h"
#include "node/vezav.h"
#include "shell/lib.h"
#include "shell/rt.h"
#include "shop/ledger.h"
#include "shop/price.h"
#include "support/command.h"
#include "support/standin.h"
#include "support/testing.h"
#include "wallet/server_files.h"

namespace zibo_tool_data_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using doubles::HttpReply;
using doubles::PublicDataDouble;
using testing_support::EnvGuard;
using testing_support::TempDir;
using zibo_agent::Consent;

// The sentences as the owner reads them.
constexpr const char* kBadCall = "도구 이름이나 인자가 올바르지 않아요.";
constexpr const char* kPrepare = "준비 도구는 대화의 직접 요청으로만 사용할 수 있어요.";
// Given when the wallet state itself cannot be read, which is a different outcome from a wallet
// known to be locked.
constexpr const char* kLockUnknown = "지갑 상태 데이터 없음";
// Replaces whatever error the source gave, so no detail from the node reaches the answer.
constexpr const char* kNoData = "도구 데이터 없음";
constexpr const char* kTooLarge = "도구 결과 크기 상한을 넘었어요.";
constexpr const char* kTimeout = "도구 응답 시간이 지났어요.";
constexpr const char* kSettingsFailure = "지보 설정·기록을 안전하게 읽거나 저장하지 못했어요.";

// The tool clock and the audit clock both stand at this second in ToolGates, so expiries and row
// times can be compared exactly.
constexpr std::int64_t kNow = 1'790'000'000;

// The complete object for an answer that carries a status alone; comparing with it also proves
// that no other field came along.
Json status(const char* s) { return Json{{"status", s}}; }

// A source whose answers the test scripts; it records what was asked.
class Scripted final : public zibo_agent::Source {
 public:
  // A later call replaces the earlier script for the same name, which lets one test change the
  // wallet state between reads.
  void answer(const std::string& name, Result<Json> value) {
    std::lock_guard lock(mutex_);
    answers_[name] = std::move(value);
  }
  // Reads wait until release(): a read that cannot finish before any limit.
  void hold() { gate_ = std::make_shared<rt::detail::Wakeup>(); }
  // Does nothing unless hold() came first. The gate is not cleared, so it stays in place for later
  // reads.
  void release() {
    if (gate_) gate_->wake();
  }
  // Returns a copy taken under the mutex, as a read may be adding a name at the same time.
  std::vector<std::string> asked() const {
    std::lock_guard lock(mutex_);
    return asked_;
  }
  // Notes the name before it waits or looks anything up, so asked() also lists reads that are held
  // or that fail. The arguments and the offset play no part in the scripted answer.
  rt::Task<Result<Json>> get(std::string name, Json args, std::int64_t tz) override {
    (void)args;
    (void)tz;
    {
      // This lock ends with its block, before the wait below. Holding the mutex across the
      // suspension would block asked() and answer() for as long as the gate is shut.
      std::lock_guard lock(mutex_);
      asked_.push_back(name);
    }
    // The local copy of the pointer keeps the gate alive for this read while it is suspended.
    if (auto gate = gate_) co_await gate->wait();
    std::lock_guard lock(mutex_);
    auto it = answers_.find(name);
    // A name without a script is an error, so a tool that reads something unexpected shows up as a
    // failure and not as an empty value.
    if (it == answers_.end()) co_return fail("no script for " + name);
    co_return it->second;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, Result<Json>> answers_;
  std::vector<std::string> asked_;
  std::shared_ptr<rt::detail::Wakeup> gate_;
};

// The state of an unencrypted wallet, which lets private tools through without any expiry to
// consider.
Json open_wallet() { return Json{{"encrypted", false}, {"unlocked", true}, {"unlocked_until", nullptr}}; }

// Scripts an open wallet and two tools, one private (wallet_balance) and one not (node_status), on
// fixed clocks and in a data folder of its own. A test overrides only the answers it is about.
class ToolGates : public ::testing::Test {
 protected:
  void SetUp() override {
    zibo_agent::set_tool_clock_for_tests([] { return kNow; });
    zibo_agent::set_audit_clock_for_tests([] { return kNow; });
    source->answer("lock", open_wallet());
    source->answer("wallet_balance", Json{{"confirmed", 12.5}, {"unconfirmed", 0.25}});
    source->answer("node_status", Json{{"blocks", 10}, {"headers", 10}, {"synced", true}, {"peers", 3}});
  }
  void TearDown() override {
    // The clocks and SETTINGS_LOCK belong to the whole process, not to the fixture; left as they
    // are, they would carry over into the next test.
    zibo_agent::set_tool_clock_for_tests(nullptr);
    zibo_agent::set_audit_clock_for_tests(nullptr);
    zibo_agent::SETTINGS_LOCK.reset_for_tests();
  }

  // Calls the guarded read directly: no time limit and no audit row. Without a consent record the
  // consent and relevance gates are skipped, so the empty default message does no harm.
  Result<Json> read(const std::string& name, Json args = Json::object(), const std::string& message = "",
                    const Consent* consent = nullptr) {
    return rt::block(zibo_agent::read_tool(*source, name, std::move(args), message, consent, 540));
  }
  // Hands over the shared pointer and not a reference, because a read may still be waiting on the
  // source after the command has timed out.
  Result<Json> command(const std::string& name, Json args, std::int64_t tz,
                       std::chrono::milliseconds limit = std::chrono::seconds(12)) {
    return rt::block(zibo_agent::tool_command(source, name, std::move(args), tz, limit));
  }
  // If the audit file cannot be read, this notes a test failure and returns an empty list, so the
  // caller goes on and its own comparison fails as well.
  std::vector<zibo_agent::Audit> rows() {
    auto r = zibo_agent::audit_rows();
    EXPECT_TRUE(r) << r.error();
    return r ? *r : std::vector<zibo_agent::Audit>{};
  }

  // The order of these members matters: home takes its path from dir, so dir must be built first,
  // and on the way out the variable is restored before the folder goes.
  TempDir dir;
  EnvGuard home{"ZULTO_VEZAV_HOME", dir.path().string()};
  std::shared_ptr<Scripted> source = std::make_shared<Scripted>();
};

// The exact text fixes the key order with "status" first, and the list of names shows that the
// lock is read before the private tool.
TEST_F(ToolGates, a_read_tool_answers_its_projection) {
  const auto answer = read("wallet_balance");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->dump(), R"({"status":"ok","confirmed":12.5,"unconfirmed":0.25})");
  EXPECT_EQ(source->asked(), (std::vector<std::string>{"lock", "wallet_balance"}));
}

// Names must match exactly, in case and without a trailing space. "lock" is a name the source
// answers but not a tool a caller may ask for. Arguments must be an object with known keys and
// accepted values: a null, a count of 11 or a "from" without "to" is refused. The check runs
// before anything is read, the lock included.
TEST_F(ToolGates, a_call_the_check_refuses_answers_its_text_and_reads_nothing) {
  const std::vector<std::pair<std::string, Json>> refused{
      {"Wallet_balance", Json::object()},
      {"wallet_balance ", Json::object()},
      {"lock", Json::object()},
      {"wallet_balance", Json{{"count", 1}}},
      {"wallet_balance", Json(nullptr)},
      {"recent_transactions", Json{{"count", 11}}},
      {"shop_sales", Json{{"from", 20261201}}},
  };
  for (const auto& [name, args] : refused) {
    const auto answer = read(name, args);
    ASSERT_FALSE(answer) << name << " " << args.dump();
    EXPECT_EQ(answer.error(), kBadCall) << name << " " << args.dump();
  }
  EXPECT_TRUE(source->asked().empty());
}

// The arguments here are all acceptable, since bad ones would earn the other sentence: the
// argument check comes before this refusal.
TEST_F(ToolGates, a_prepare_tool_is_never_run_here) {
  const std::vector<std::pair<std::string, Json>> prepares{
      {"prepare_send", Json{{"address", "RXissueSuppLyAddRessXXXXXXXXXXXXXX"}, {"amount", 1.5}}},
      {"open_screen", Json{{"screen", "wallet"}}},
      {"prepare_promo", Json::object()},
      {"prepare_node", Json{{"action", "restart"}}},
      {"prepare_setting", Json{{"key", "upnp"}, {"value", 1}}},
  };
  // Every consent flag is set and the message below names the actions, so neither can be the
  // reason for the refusal.
  const Consent everything{true, true, true, true};
  for (const auto& [name, args] : prepares) {
    for (const Consent* consent : {static_cast<const Consent*>(nullptr), &everything}) {
      const auto answer = read(name, args, "보내줘 열어 홍보 노드 재시작 upnp 켜", consent);
      ASSERT_FALSE(answer) << name;
      EXPECT_EQ(answer.error(), kPrepare) << name;
    }
  }
  EXPECT_TRUE(source->asked().empty());
}

// With the unreviewed record and an unrelated message both gates would refuse; the answer is
// "consent_required", which proves the order. Once consent is there, the same message gives
// "not_needed". Letter case does not matter for relevance, as "WALLET" passes. A tool that is not
// private, such as node_status, meets neither gate.
TEST_F(ToolGates, the_consent_gate_comes_before_the_relevance_gate_and_only_with_a_record) {
  const Consent unreviewed{};
  const Consent balance_only{true, true, false, false};
  struct Case {
    const char* tool;
    const char* message;
    const Consent* consent;
    // A Json and not a string, so that null can mark the cases in which the tool is really read.
    Json expected_status;  // null: read
  };
  const std::vector<Case> cases{
      {"wallet_balance", "지갑 잔액 알려줘", &unreviewed, "consent_required"},
      {"wallet_balance", "오늘 날씨", &unreviewed, "consent_required"},
      {"wallet_balance", "오늘 날씨", &balance_only, "not_needed"},
      {"wallet_balance", "Show my WALLET", &balance_only, nullptr},
      {"wallet_balance", "", nullptr, nullptr},
      {"node_status", "오늘 날씨", &unreviewed, nullptr},
  };
  for (const auto& c : cases) {
    const auto answer = read(c.tool, Json::object(), c.message, c.consent);
    ASSERT_TRUE(answer) << c.tool << " " << c.message << ": " << answer.error();
    if (c.expected_status.is_null()) {
      EXPECT_EQ((*answer)["status"], "ok") << c.tool << " " << c.message;
    } else {
      // A gate's refusal is a value with a status, not an error, and it holds nothing else.
      EXPECT_EQ(*answer, (Json{{"status", c.expected_status}})) << c.tool << " " << c.message;
    }
  }
}

// The expiry is compared with the fixed clock, and the end is exclusive: kNow + 1 is still open,
// kNow is locked. A negative expiry counts as past, and "unlocked" must be a boolean, so the text
// "true" leaves the wallet locked.
TEST_F(ToolGates, the_wallet_lock_decides_the_private_tools) {
  struct Case {
    const char* what;
    Json lock;
    bool open;
  };
  const std::vector<Case> cases{
      {"not encrypted", open_wallet(), true},
      {"no unlocked_until at all", Json{{"encrypted", false}, {"unlocked", true}}, true},
      {"unlocked for a while yet", Json{{"encrypted", true}, {"unlocked", true}, {"unlocked_until", kNow + 1}}, true},
      {"unlock period ends now", Json{{"encrypted", true}, {"unlocked", true}, {"unlocked_until", kNow}}, false},
      {"unlock period ended", Json{{"encrypted", true}, {"unlocked", true}, {"unlocked_until", kNow - 60}}, false},
      {"negative expiry", Json{{"encrypted", true}, {"unlocked", true}, {"unlocked_until", -1}}, false},
      {"locked", Json{{"encrypted", true}, {"unlocked", false}, {"unlocked_until", 0}}, false},
      {"unlocked as a text", Json{{"encrypted", true}, {"unlocked", "true"}, {"unlocked_until", nullptr}}, false},
  };
  for (const auto& c : cases) {
    source->answer("lock", c.lock);
    const auto balance = read("wallet_balance");
    ASSERT_TRUE(balance) << c.what << ": " << balance.error();
    if (c.open) {
      EXPECT_EQ((*balance)["status"], "ok") << c.what;
    } else {
      EXPECT_EQ(*balance, status("locked")) << c.what;
    }
    // A tool that is not private never asks about the lock.
    const auto before = source->asked().size();
    const auto node = read("node_status");
    ASSERT_TRUE(node) << node.error();
    EXPECT_EQ((*node)["status"], "ok") << c.what;
    EXPECT_EQ(source->asked().size(), before + 1);
    EXPECT_EQ(source->asked().back(), "node_status");
  }
}

// The scripted errors carry an address, a cookie word and an RPC code. Comparing the whole
// sentence shows that none of it is passed on.
TEST_F(ToolGates, a_lock_that_cannot_be_read_and_a_failed_read_say_no_more_than_their_sentence) {
  source->answer("lock", fail("노드 RPC 연결 실패: 127.0.0.1:8766 secret-cookie"));
  const auto locked = read("wallet_balance");
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error(), kLockUnknown);

  // The lock is made readable again, so the next failure can come only from the read of the
  // balance.
  source->answer("lock", open_wallet());
  source->answer("wallet_balance", fail("getbalance: Method not found (-32601)"));
  const auto failed = read("wallet_balance");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), kNoData);
}

// Checks the cap on its own, as the scripted tools give answers far below it.
TEST_F(ToolGates, the_answer_cap_lets_4096_bytes_through_and_refuses_4097) {
  // Builds an object whose dump has exactly the wanted size. The bare object takes 24 bytes, so
  // 4096 needs a pad of 4072; the letter x is written as it is, one byte each.
  auto sized = [](std::size_t bytes) {
    Json value = Json{{"status", "ok"}, {"pad", ""}};
    const std::size_t bare = value.dump().size();
    value["pad"] = std::string(bytes - bare, 'x');
    return value;
  };
  ASSERT_EQ(sized(4096).dump().size(), 4096u);
  EXPECT_TRUE(zibo_agent::within_result_cap(sized(4096)));
  const auto over = zibo_agent::within_result_cap(sized(4097));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), kTooLarge);
  // Counted in UTF-8 bytes, not characters: 4096 bytes of Korean letters is the limit too.
  Json korean = Json{{"status", "ok"}, {"pad", ""}};
  std::string pad;
  // Each letter takes three bytes. From the bare 24 bytes the loop stops at 1357 letters, or 4095
  // bytes in all; one more would make 4098 and pass the cap. Counted in characters, both would be
  // far below it.
  while (korean.dump().size() + pad.size() + 3 <= 4096)
    pad += "가";
  korean["pad"] = pad;
  EXPECT_TRUE(zibo_agent::within_result_cap(korean));
  korean["pad"] = pad + "가";
  EXPECT_FALSE(zibo_agent::within_result_cap(korean));
}

// The same bounds as for the summary, but here each accepted call leaves a row. A refused offset
// is turned away before the audit, unlike a bad tool name or bad arguments, which are recorded.
TEST_F(ToolGates, the_command_takes_offsets_up_to_840_minutes_either_way) {
  for (std::int64_t tz : {840, -840, 0}) {
    const auto answer = command("node_status", Json::object(), tz);
    ASSERT_TRUE(answer) << tz << ": " << answer.error();
  }
  EXPECT_EQ(rows().size(), 3u);
  for (std::int64_t tz : {841, -841}) {
    const auto answer = command("node_status", Json::object(), tz);
    ASSERT_FALSE(answer) << tz;
    EXPECT_EQ(answer.error(), kBadCall);
  }
  EXPECT_EQ(rows().size(), 3u) << "an offset out of range writes no row";
}

// A known tool is stored under its name even if its arguments are refused. An unknown name is
// stored as "rejected", so text made up by the caller never enters the audit file.
TEST_F(ToolGates, the_command_audits_every_tool_it_ran_with_its_verdict) {
  struct Case {
    const char* name;
    Json args;
    bool ok;
    // Also picks the branch below: empty means that a value is expected, anything else is the
    // exact sentence.
    std::string error;  // empty: a value
    const char* stored;
  };
  const std::vector<Case> cases{
      {"node_status", Json::object(), true, "", "node_status"},
      {"prepare_send", Json{{"address", "RXissueSuppLyAddRessXXXXXXXXXXXXXX"}, {"amount", 2}}, false, kPrepare,
       "prepare_send"},
      {"prepare_send", Json{{"address", "not an address"}, {"amount", 2}}, false, kBadCall, "prepare_send"},
      {"send_everything", Json::object(), false, kBadCall, "rejected"},
  };
  for (const auto& c : cases) {
    const auto answer = command(c.name, c.args, 540);
    if (c.error.empty()) {
      ASSERT_TRUE(answer) << c.name << ": " << answer.error();
    } else {
      ASSERT_FALSE(answer) << c.name;
      EXPECT_EQ(answer.error(), c.error) << c.name;
    }
    // The newest row is the last one, and each case adds one, so the last row belongs to this
    // case.
    const auto last = rows().back();
    EXPECT_EQ(last, (zibo_agent::Audit{c.stored, kNow, c.ok})) << c.name;
  }
  // A status object is not a success.
  source->answer("lock", Json{{"encrypted", true}, {"unlocked", false}, {"unlocked_until", 0}});
  // The command returns a value here, yet its row says false: only the status "ok" counts as
  // success in the audit.
  const auto locked = command("wallet_balance", Json::object(), 540);
  ASSERT_TRUE(locked) << locked.error();
  EXPECT_EQ(*locked, status("locked"));
  EXPECT_EQ(rows().back(), (zibo_agent::Audit{"wallet_balance", kNow, false}));
}

// Only the first consent flag is saved, and the command sends no message that could pass for
// relevant. The balance is read all the same, because without a consent record the guarded read
// skips both gates.
TEST_F(ToolGates, the_command_passes_no_consent_so_it_never_answers_a_gate_status) {
  ASSERT_TRUE(zibo_agent::zibo_consent_save({true, false, false, false}));
  const auto answer = command("wallet_balance", Json::object(), 540);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["status"], "ok");
}

// The gate stays shut for the whole 50 ms, so the limit always wins and the result does not depend
// on the speed of the machine.
TEST_F(ToolGates, a_read_past_the_limit_answers_the_time_out_and_is_audited_as_failed) {
  source->hold();
  const auto answer = command("node_status", Json::object(), 540, 50ms);
  // Comes before the assertions, since a failing ASSERT leaves the function and the held read
  // would then never be let go.
  source->release();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), kTimeout);
  EXPECT_EQ(rows(), (std::vector<zibo_agent::Audit>{{"node_status", kNow, false}}));
}

TEST_F(ToolGates, an_audit_that_cannot_be_written_drops_even_a_good_answer) {
  // A folder where the file should be makes every write of a row fail. The read itself succeeds,
  // so the error can come only from the audit.
  fs::create_directories(dir / "zibo-audit.json");
  const auto answer = command("node_status", Json::object(), 540);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), kSettingsFailure);
}

// Checks the registration alone: the kind decides how the command is run, and the keys are the
// argument names a caller has to use.
TEST_F(ToolGates, zibo_tool_is_a_task_of_its_own) {
  lib::Table table;
  zibo_agent::register_zibo_tool_data_commands(table);
  const auto* entry = table.find("zibo_tool");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->kind, lib::Kind::Task);
  EXPECT_EQ(entry->keys, (std::vector<std::string>{"name", "args", "tz"}));
}

TEST(ToolDay, the_local_day_follows_the_offset) {
  // 2026-12-31 23:30 UTC.
  constexpr std::int64_t t = 1'798'759'800;
  // The offset is added in minutes before the day is taken. Thirty minutes after 23:30 is exactly
  // midnight, so the day, month and year all change; 840 minutes earlier is 09:30 on the same day.
  EXPECT_EQ(zibo_agent::local_day(t, 0), 20261231);
  EXPECT_EQ(zibo_agent::local_day(t, 30), 20270101);
  EXPECT_EQ(zibo_agent::local_day(t, -840), 20261231);
  // The clock is raised to 0 first and the offset applied afterwards, so time 0 with -60 is 23:00
  // on the last day of 1969. For -5 the result is the first day of 1970, not the day before.
  EXPECT_EQ(zibo_agent::local_day(0, -60), 19691231);
  EXPECT_EQ(zibo_agent::local_day(-5, 0), 19700101) << "a clock before 1970 counts as 0";
}

// ---------------------------------------------------------------------------
// The real source against the stand-in node, the data folder and the public
// data double.

class LocalToolsIntegration : public ::testing::Test {
 protected:
  // The default argument lets the test framework build the fixture, while a derived fixture can
  // start the node with other options.
  explicit LocalToolsIntegration(standin::Node::Options options = {}) : node(options) {}

  // The short limits keep the tests with faults and stalls from waiting long. The listing cache
  // belongs to the process and is emptied, so that no test sees the listing of another. The folder
  // has to exist before the node writes its connection settings for the program there.
  void SetUp() override {
    vezav::set_limits_for_tests({.moving = 5s, .other = 5s});
    chain_info::reset_cache_for_tests();
    chain_info::set_fetch_timeout_for_tests(3s);
    price::set_fetch_timeout_for_tests(3s);
    fs::create_directories(app);
    node.point_program_here(app);
  }
  // Puts back everything that outlives the fixture: limits, cache, clocks and the settings lock.
  // The chain clock matters most, as a test may have installed one that reads a member of this
  // fixture.
  void TearDown() override {
    vezav::set_limits_for_tests({});
    chain_info::reset_cache_for_tests();
    chain_info::set_fetch_timeout_for_tests(12s);
    chain_info::set_clock_for_tests(nullptr);
    price::set_fetch_timeout_for_tests(12s);
    zibo_agent::set_tool_clock_for_tests(nullptr);
    zibo_agent::SETTINGS_LOCK.reset_for_tests();
  }

  // Goes through all the guards with no consent record, so only the argument check, the wallet
  // lock, the projection and the size cap can shape the answer. The offset 540 is nine hours ahead
  // of UTC.
  Result<Json> read(const std::string& name, Json args = Json::object()) {
    zibo_agent::Local local;
    return rt::block(zibo_agent::read_tool(local, name, std::move(args), "", nullptr, 540));
  }
  // Asks the source directly, past the guards and the projection. Tests use it to see fields that
  // read() would drop, or to show that a "no_data" comes from the source itself.
  Result<Json> raw(const std::string& name, Json args = Json::object()) {
    zibo_agent::Local local;
    return rt::block(local.get(name, std::move(args), 540));
  }
  void set(Json state) { node.rpc("standin_set", Json::array({std::move(state)})); }
  // The extra keys are copied in last, so they can add to the fault, such as an error code and
  // message, or override the defaults.
  void fault(const std::string& method, const std::string& mode, const Json& extra = Json::object()) {
    Json f = Json{{"method", method}, {"mode", mode}, {"times", 0}};
    for (const auto& [k, v] : extra.items())
      f[k] = v;
    node.rpc("standin_fault", Json::array({f}));
  }
  std::string address() { return node.rpc("getnewaddress").get<std::string>(); }
  // Pays to a new address each time, so payments never share one.
  void pay(double amount, int confirmations) {
    node.rpc("standin_pay", Json::array({{{"address", address()}, {"amount", amount}, {"confirmations", confirmations}}}));
  }
  // Keeps the order of the node's own list. Tests take the last entry as the latest call.
  std::vector<Json> requests_for(const std::string& method) {
    std::vector<Json> out;
    for (const auto& r : node.rpc("standin_requests"))
      if (r["method"] == method) out.push_back(r);
    return out;
  }

  TempDir tmp;
  // Depends on tmp and is used by home, so these three must stay in this order.
  fs::path app = tmp / "app";
  EnvGuard home{"ZULTO_VEZAV_HOME", app.string()};
  standin::Node node;
  PublicDataDouble outside;
  // Atomic because the clock callback reads it during a fetch, which may run on another thread
  // than the test that moves it on.
  std::atomic<std::int64_t> listing_clock{0};
};

// One confirmation is enough for the confirmed sum; the payment with none is counted only as
// unconfirmed.
TEST_F(LocalToolsIntegration, the_balance_reads_both_node_balances) {
  pay(2.5, 1);
  pay(0.75, 0);
  const auto answer = read("wallet_balance");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["status"], "ok");
  EXPECT_DOUBLE_EQ((*answer)["confirmed"].get<double>(), 2.5);
  EXPECT_DOUBLE_EQ((*answer)["unconfirmed"].get<double>(), 0.75);
}

// The unconfirmed part is optional: if the node refuses that method, the tool still succeeds and
// reports 0. A lock that cannot be read fails the tool instead.
TEST_F(LocalToolsIntegration, an_unconfirmed_balance_the_node_cannot_give_reads_as_zero) {
  pay(2.5, 1);
  fault("getunconfirmedbalance", "error", Json{{"code", -32601}, {"message", "Method not found"}});
  const auto answer = read("wallet_balance");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_DOUBLE_EQ((*answer)["confirmed"].get<double>(), 2.5);
  EXPECT_EQ((*answer)["unconfirmed"], 0);
}

// Seven payments of 1 to 7 are more than the default, so the cut to five is visible. The recorded
// parameters show that the node is asked for just that many and does not send a longer list to be
// trimmed.
TEST_F(LocalToolsIntegration, recent_transactions_reads_the_last_five_unless_told) {
  for (int i = 1; i <= 7; ++i)
    pay(i, 1);
  const auto answer = read("recent_transactions");
  ASSERT_TRUE(answer) << answer.error();
  const auto asked = requests_for("listtransactions");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0]["params"], Json::parse(R"(["*",5,0,true])"));
  ASSERT_EQ((*answer)["recent"].size(), 5u);
  EXPECT_EQ((*answer)["recent"][0]["amount"], 7.0) << "newest first";

  const auto two = read("recent_transactions", Json{{"count", 2}});
  ASSERT_TRUE(two) << two.error();
  EXPECT_EQ(requests_for("listtransactions").back()["params"], Json::parse(R"(["*",2,0,true])"));
  EXPECT_EQ((*two)["recent"].size(), 2u);
}

// fee_status counts as private too, while node_status stays open. Unlocking for 600 seconds opens
// the private tools again without a restart, so the state is read anew for each call.
TEST_F(LocalToolsIntegration, a_locked_wallet_closes_the_private_tools_and_leaves_the_node_tools) {
  set({{"encrypted", true}, {"passphrase", "correct horse"}});
  const auto locked = read("wallet_balance");
  ASSERT_TRUE(locked) << locked.error();
  EXPECT_EQ(*locked, status("locked"));
  const auto fee = read("fee_status");
  ASSERT_TRUE(fee) << fee.error();
  EXPECT_EQ(*fee, status("locked"));
  const auto node_tool = read("node_status");
  ASSERT_TRUE(node_tool) << node_tool.error();
  EXPECT_EQ((*node_tool)["status"], "ok");

  node.rpc("walletpassphrase", Json::array({"correct horse", 600}));
  const auto open = read("wallet_balance");
  ASSERT_TRUE(open) << open.error();
  EXPECT_EQ((*open)["status"], "ok");
}

// The same silence has three outcomes. A private tool stops at the lock with its own sentence, the
// node tools fail with the general one, and node_reach succeeds with the state "unknown", since
// not knowing is a valid answer to its question.
TEST_F(LocalToolsIntegration, a_node_that_does_not_answer_fails_its_tools_but_not_reachability) {
  fault("getwalletinfo", "close");
  const auto lock = read("wallet_balance");
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error(), kLockUnknown);

  fault("getblockchaininfo", "close");
  for (const char* tool : {"node_status", "chain_overview"}) {
    const auto answer = read(tool);
    ASSERT_FALSE(answer) << tool;
    EXPECT_EQ(answer.error(), kNoData) << tool;
  }
  fault("getpeerinfo", "close");
  const auto reach = read("node_reach");
  ASSERT_TRUE(reach) << reach.error();
  EXPECT_EQ(*reach, (Json{{"status", "ok"}, {"state", "unknown"}}));
}

// Equal blocks and headers give "synced". Two inbound peers are enough for "receiving", and the
// total is 2 + 6 = 8.
TEST_F(LocalToolsIntegration, the_node_tools_read_status_chain_and_peers) {
  set({{"blocks", 1200}, {"headers", 1200}, {"networkhashps", 1.5e12}, {"difficulty", 12345.5},
       {"peers", {{"in", 2}, {"out", 6}}}});
  const auto status_answer = read("node_status");
  ASSERT_TRUE(status_answer) << status_answer.error();
  EXPECT_EQ((*status_answer)["blocks"], 1200);
  EXPECT_EQ((*status_answer)["synced"], true);

  const auto overview = read("chain_overview");
  ASSERT_TRUE(overview) << overview.error();
  EXPECT_EQ((*overview)["hashrate_hs"], 1.5e12);
  EXPECT_EQ((*overview)["source"], "own_node");
  // The field is left out altogether here and not sent as false or null.
  EXPECT_FALSE(overview->contains("behind_honest"));

  const auto reach = read("node_reach");
  ASSERT_TRUE(reach) << reach.error();
  EXPECT_EQ((*reach)["state"], "receiving");
  EXPECT_EQ((*reach)["inbound"], 2);
  EXPECT_EQ((*reach)["total"], 8);
}

TEST_F(LocalToolsIntegration, the_settings_tool_reads_only_the_managed_values_of_the_node_file) {
  const auto conf = node.datadir() / "vezav.conf";
  // The lines are appended, because the file already holds what the program needs to reach the
  // node. dbcache and upnp are managed values and come back as numbers; rpcallowip is in the file
  // but must not show up in the answer.
  testing_support::write_file(conf, testing_support::read_file(conf) + "dbcache=1024\nupnp=1\nrpcallowip=10.0.0.0/8\n");
  const auto values = raw("settings_status");
  ASSERT_TRUE(values) << values.error();
  EXPECT_EQ((*values)["dbcache"], 1024);
  EXPECT_EQ((*values)["upnp"], 1);
  const auto answer = read("settings_status");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["dbcache"], 1024);
  EXPECT_FALSE(answer->dump().contains("rpcallowip"));
}

TEST_F(LocalToolsIntegration, the_shop_tools_answer_no_data_until_the_shop_has_settings) {
  // The empty text means that no file is written. The second pass writes an empty object, which
  // has to count as having no settings as well. The order matters, as the file stays once it is
  // there.
  for (const char* shop : {"", "{}"}) {
    if (*shop != '\0') testing_support::write_file(app / "shop.json", shop);
    for (const char* tool : {"shop_sales", "shop_orders"}) {
      const auto answer = raw(tool);
      ASSERT_TRUE(answer) << tool << ": " << answer.error();
      EXPECT_EQ(*answer, status("no_data")) << tool << " with shop.json " << shop;
    }
  }
}

TEST_F(LocalToolsIntegration, the_shop_tools_read_today_and_the_open_orders) {
  testing_support::write_file(app / "shop.json", R"({"name":"지보 카페","currency":"KRW"})");
  const auto now = static_cast<std::int64_t>(server::now_unix());
  // The sale is dated ten seconds ago and the pending order five, so both belong to today and the
  // order is the newer one.
  ASSERT_TRUE(ledger::append(Json{{"kind", "sale"}, {"at", now - 10}, {"amount", 5000}, {"currency", "KRW"},
                                  {"rvn", 100}, {"address", "RSaleAddressXXXXXXXXXXXXXXXXXXXXXX"}}));
  testing_support::write_file(app / "pending.json",
                              R"({"RPendingAddressXXXXXXXXXXXXXXXXXXX":{"quoted_at":)" + std::to_string(now - 5) +
                                  R"(,"amount":3000,"currency":"KRW","items":[{"name":"라떼"}]}})");
  const auto sales = raw("shop_sales");
  ASSERT_TRUE(sales) << sales.error();
  EXPECT_EQ((*sales)["sales"], 1);
  // The raw sales answer has no pending orders in it; those are read by shop_orders.
  EXPECT_FALSE(sales->contains("pending"));

  const auto orders = read("shop_orders");
  ASSERT_TRUE(orders) << orders.error();
  EXPECT_EQ((*orders)["counts"], (Json{{"paid_today", 1}, {"refunded_today", 0}, {"awaiting_payment", 1}}));
  ASSERT_EQ((*orders)["recent"].size(), 2u);
  // The open order leads because it is newer than the sale. Only its status and time are left,
  // without item, amount or address.
  EXPECT_EQ((*orders)["recent"][0], (Json{{"status", "awaiting_payment"}, {"at", now - 5}}));
  EXPECT_FALSE(orders->dump().contains("RPendingAddress")) << "no address leaves through the projection";

  // A period in the arguments replaces today.
  const auto last_year = raw("shop_sales", Json{{"from", 20250101}, {"to", 20250131}});
  ASSERT_TRUE(last_year) << last_year.error();
  EXPECT_EQ((*last_year)["sales"], 0);
  EXPECT_EQ((*last_year)["from"], 20250101);
}

// All three read a folder that holds no shop or backup files yet. The fee still has a rate, the
// backup says "no_data" with a null time, and the group buy gives its four keys in order.
TEST_F(LocalToolsIntegration, the_fee_backup_and_group_buy_tools_read_the_data_folder) {
  const auto fee = read("fee_status");
  ASSERT_TRUE(fee) << fee.error();
  EXPECT_EQ((*fee)["status"], "ok");
  EXPECT_DOUBLE_EQ((*fee)["rate"].get<double>(), 0.01);
  EXPECT_FALSE(fee->contains("address"));

  const auto backup = read("backup_status");
  ASSERT_TRUE(backup) << backup.error();
  EXPECT_EQ(*backup, (Json{{"status", "no_data"}, {"last_success_at", nullptr}}));

  const auto groupbuy = raw("groupbuy_status");
  ASSERT_TRUE(groupbuy) << groupbuy.error();
  ASSERT_TRUE(groupbuy->is_object());
  std::vector<std::string> keys;
  for (const auto& [k, v] : groupbuy->items())
    keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"items", "problems", "to_ship", "refund_due"}));
}

// The two markets quote 30.5 and 30.7, and the blend has to lie around them. The bounds are loose
// on purpose of the check: they leave the exact weighting open.
TEST_F(LocalToolsIntegration, the_won_price_blends_both_markets) {
  outside.krw_markets(30.5, 5e8, "30.7", "900000000");
  const auto answer = read("rvn_price_krw");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["status"], "ok");
  EXPECT_GT((*answer)["rate"].get<double>(), 30.4);
  EXPECT_LT((*answer)["rate"].get<double>(), 30.8);
  EXPECT_EQ((*answer)["direct"], true);
  EXPECT_EQ((*answer)["source"], "exchanges");
  EXPECT_FALSE(answer->dump().contains("업비트")) << "source names stay behind";
}

// The way round is 0.021 dollars times 1450 won, about 30.45 won. "direct" is false in both forms,
// while the reason for the switch is read from the raw answer.
TEST_F(LocalToolsIntegration, without_won_markets_the_price_goes_through_dollars_and_says_so) {
  outside.no_krw_markets();
  outside.usd_markets("0.021", "5000000", 1450.0);
  const auto rate = raw("rvn_price_krw");
  ASSERT_TRUE(rate) << rate.error();
  EXPECT_EQ((*rate)["direct"], false);
  EXPECT_NE((*rate)["dropped"].dump().find("KRW 직접시장(업비트·빗썸) 응답 없음/거래 없음 — 달러 경유로 전환"),
            std::string::npos);
  const auto answer = read("rvn_price_krw");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["direct"], false);
}

// Neither won nor dollar markets are set up here, so there is no price to give, and the tool
// returns an error, not a status object.
TEST_F(LocalToolsIntegration, a_price_nobody_gives_fails_the_tool) {
  outside.no_krw_markets();
  const auto answer = read("rvn_price_krw");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), kNoData);
}

// An hour old is "ok", two days is "stale" and five days is "very_stale". The old figures are
// still given, with the grade in place of "ok". The cost of 1234.5 lies between the two other
// coins at 900000 and 10, hence rank 2 of 3.
TEST_F(LocalToolsIntegration, the_attack_cost_grade_follows_the_listings_age) {
  constexpr std::int64_t t = 1'790'000'000;
  chain_info::set_clock_for_tests([] { return t; });
  struct Case {
    std::int64_t updated;
    const char* grade;
  };
  for (const Case& c : {Case{t - 3600, "ok"}, Case{t - 2 * 86'400, "stale"}, Case{t - 5 * 86'400, "very_stale"}}) {
    // Without this the listing of the previous case would still be cached and the new one might
    // never be fetched.
    chain_info::reset_cache_for_tests();
    outside.listing(HttpReply::json(PublicDataDouble::listing_of(c.updated, 1234.5, 5e12, {900000.0, 10.0})));
    const auto answer = read("security_rank");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ((*answer)["status"], c.grade);
    EXPECT_EQ((*answer)["rank"], 2);
    EXPECT_EQ((*answer)["coin_count"], 3);
    EXPECT_EQ((*answer)["source"], "crypto51");
  }
}

// Whatever is wrong with the reply, the tool succeeds with a plain "no_data", unlike the price
// tool, which fails.
TEST_F(LocalToolsIntegration, an_unusable_listing_answers_no_data) {
  // Cuts the wait for the stalled reply, which ends only when this limit does.
  chain_info::set_fetch_timeout_for_tests(300ms);
  const std::vector<std::pair<const char*, HttpReply>> bad{
      {"not JSON", PublicDataDouble::not_json()},
      {"a body over the limit", PublicDataDouble::huge(1'000'001)},
      {"a lying length", [] {
         HttpReply r = HttpReply::json(PublicDataDouble::listing_of(1'790'000'000, 1.0, 1.0, {}));
         // Announces far more bytes than the body has, so the reply has to be refused for its
         // length although its JSON is well formed.
         r.declared_length = 5'000'000;
         return r;
       }()},
      {"nested past the bound", PublicDataDouble::deep(100'000)},
      {"a server error", HttpReply::text("busy", 503)},
      {"no RVN in it", HttpReply::json(Json{{"last_updated", "2026-09-21T00:00:00Z"}, {"coins", Json::array()}})},
      {"a stall", HttpReply::stall()},
  };
  for (const auto& [what, reply] : bad) {
    // A failed fetch holds back the next one for a minute, so each case has to start without the
    // memory of the one before.
    chain_info::reset_cache_for_tests();
    outside.listing(reply);
    const auto answer = read("security_rank");
    ASSERT_TRUE(answer) << what << ": " << answer.error();
    EXPECT_EQ(*answer, status("no_data")) << what;
  }
}

// Follows one listing over time: fetched, 500 seconds later a failed refresh, 30 seconds on no new
// attempt, and after 61 seconds a third fetch. The old figures stay available throughout, marked
// with "refresh_failed".
TEST_F(LocalToolsIntegration, a_failed_refresh_shows_the_last_listing_marked_and_waits_a_minute) {
  listing_clock = 1'790'000'000;
  chain_info::set_clock_for_tests([this] { return listing_clock.load(); });
  outside.listing(HttpReply::json(PublicDataDouble::listing_of(listing_clock - 60, 1234.5, 5e12, {})));
  const auto first = read("security_rank");
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ((*first)["refresh_failed"], false);

  // Far enough for the cached listing to be due for a refresh, but its age of 560 seconds is still
  // well within "ok".
  listing_clock += 500;
  outside.listing(HttpReply::text("down", 503));
  const auto marked = read("security_rank");
  ASSERT_TRUE(marked) << marked.error();
  EXPECT_EQ((*marked)["refresh_failed"], true);
  EXPECT_EQ((*marked)["attack_cost_usd_hour"], 1234.5);
  EXPECT_EQ(outside.listing_fetches(), 2u);

  listing_clock += 30;
  const auto again = read("security_rank");
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, *marked);
  EXPECT_EQ(outside.listing_fetches(), 2u) << "no fetch within a minute of the failure";

  // 30 + 31 = 61 seconds since the failure, just past the minute, so the source may be asked
  // again.
  listing_clock += 31;
  (void)read("security_rank");
  EXPECT_EQ(outside.listing_fetches(), 3u);
}

// The page reads first and fills the cache; the tool then answers from it. A count of 1 would
// become 2 if each kept its own copy.
TEST_F(LocalToolsIntegration, the_tool_and_the_chain_page_share_one_listing) {
  chain_info::set_clock_for_tests([] { return std::int64_t{1'790'000'000}; });
  outside.listing(HttpReply::json(PublicDataDouble::listing_of(1'790'000'000 - 60, 1234.5, 5e12, {})));
  (void)rt::block(chain_info::chain_security());
  const auto answer = read("security_rank");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["status"], "ok");
  EXPECT_EQ(outside.listing_fetches(), 1u);
}

// Takes the way a caller takes: by name through the table, with the arguments as one object. It
// covers the source that the registration itself supplies, which the scripted tests replace.
TEST_F(LocalToolsIntegration, the_command_reads_through_the_real_source_and_records_the_row) {
  lib::Table table;
  zibo_agent::register_zibo_tool_data_commands(table);
  const auto answer = testing_support::command(table, "zibo_tool",
                                               Json{{"name", "node_status"}, {"args", Json::object()}, {"tz", 540}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["status"], "ok");
  const auto rows = zibo_agent::audit_rows();
  ASSERT_TRUE(rows) << rows.error();
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].name, "node_status");
  EXPECT_TRUE((*rows)[0].success);
}

}  // namespace
}  // namespace zibo_tool_data_test
