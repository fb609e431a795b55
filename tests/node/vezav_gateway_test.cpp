// The node gateway against the stand-in node over real loopback HTTP.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "backup/words_restore.h"
#include "common/json.h"
#include "node/vezav.h"
#include "shell/zibo_companion.h"
#include "shell/zibo_lifecycle.h"
#include "support/standin.h"
#include "support/testing.h"

namespace {

using namespace std::chrono_literals;
using testing_support::EnvGuard;
using testing_support::TempDir;

constexpr const char* kSentUnknown =
    "SENT_UNKNOWN: 노드가 180초 안에 답하지 않았어요 (sendtoaddress). 보냈는지 아직 몰라요 — 기록될 때까지 "
    "기다려 "
    "주세요. 같은 것을 다시 보내지 마세요.";
constexpr const char* kIndexOff =
    "자산 색인이 꺼져 있습니다. 「이 컴퓨터 → RVN 노드」에서 색인을 켜면 회원권·표·굿즈가 보입니다. 한 번 "
    "켜면 "
    "장부를 다시 훑느라 몇 시간 걸립니다.";

// A running stand-in that the program's gateway finds. Calls the node answers
// get roomy limits, so a busy machine never turns an answer into a time-out;
// a test of a silent node shortens them around that call alone.
constexpr vezav::Limits kRoomy{.moving = 60s, .other = 60s};
// The only step inside it is our own connect and write, and a hanging node
// stays silent for as long as we wait, so the 180 s and 20 s cases take seconds.
constexpr vezav::Limits kForSilence{.moving = 3s, .other = 3s};

// How the caller waits: a task on the runtime, or a thread of its own on
// which the exchange itself runs.
enum class Caller { Task, Thread };

Result<Json> call_as(Caller how, const std::string& method, Json params = Json::array()) {
  if (how == Caller::Thread) return vezav::call_rpc_blocking(method, std::move(params));
  return rt::block(vezav::call_rpc(method, std::move(params)));
}

std::expected<Json, vezav::RpcFailure> detailed_as(Caller how, const std::string& method,
                                                   Json params = Json::array()) {
  if (how == Caller::Thread) return vezav::call_rpc_detailed_blocking(method, std::move(params));
  return rt::block(vezav::call_rpc_detailed(method, std::move(params)));
}

class VezavGatewayIntegration : public ::testing::TestWithParam<Caller> {
 protected:
  void SetUp() override {
    vezav::set_limits_for_tests(kRoomy);
    node_.point_program_here(app_);
    node_.rpc("standin_set", Json::array({{{"balance", 100}}}));
  }
  void TearDown() override {
    vezav::set_limits_for_tests({});
    vezav::set_clock_for_tests(nullptr);
    words_restore::RESCAN = false;
    zibo_lifecycle::set_quitting(false);
    zibo_companion::set_observer(nullptr);
  }

  Result<Json> call(const std::string& method, Json params = Json::array()) {
    return call_as(GetParam(), method, std::move(params));
  }
  std::expected<Json, vezav::RpcFailure> detailed(const std::string& method, Json params = Json::array()) {
    return detailed_as(GetParam(), method, std::move(params));
  }
  void fault(const std::string& method, Json mode) {
    Json p = mode.is_object() ? mode : Json{{"mode", mode}};
    p["method"] = method;
    node_.rpc("standin_fault", Json::array({p}));
  }
  // Sends the node accepted for work (a refused login does nothing).
  int sends_recorded() {
    int n = 0;
    for (const auto& r : node_.rpc("standin_requests"))
      n += r["method"] == "sendtoaddress" && r.value("authorized", true);
    return n;
  }
  std::string address() { return node_.rpc("getnewaddress", Json::array({""})).get<std::string>(); }

  TempDir tmp_;
  std::filesystem::path app_ = tmp_ / "app";
  EnvGuard home_{"ZULTO_VEZAV_HOME", app_.string()};
  standin::Node node_;
};

TEST_P(VezavGatewayIntegration, sends_a_json_rpc_1_0_body_with_the_cookie_and_returns_the_result) {
  node_.rpc("standin_set", Json::array({{{"blocks", 1234}, {"headers", 1240}}}));
  node_.rpc("standin_requests_clear");
  const auto r = call("getblockcount");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, 1234);
  const auto seen = node_.rpc("standin_requests");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0]["method"], "getblockcount");
  EXPECT_EQ(seen[0]["params"], Json::array());
  EXPECT_EQ(seen[0]["user"], "__cookie__");
  EXPECT_EQ(seen[0]["id"], "kestrel-desk");
  EXPECT_EQ(seen[0]["jsonrpc"], "1.0");
}

struct FaultCase {
  const char* name;
  const char* method;
  Json fault;
  const char* error;  // exact text, or a prefix when prefix is set
  bool prefix = false;
  std::optional<std::int64_t> code = std::nullopt;
  bool never_sent = false;  // the node certainly did nothing with it
};

TEST_P(VezavGatewayIntegration, every_failure_has_its_own_text_and_moving_calls_never_guess) {
  const std::string to = address();
  const FaultCase cases[] = {
      {"silent node, query", "getblockcount", "hang",
       "노드가 20초 안에 답하지 않았습니다 (getblockcount). 따라잡는 중이거나 바쁠 수 있습니다."},
      {"silent node, send", "sendtoaddress", "hang", kSentUnknown},
      {"closed after the request, query", "getblockcount", "close",
       "노드에 닿지 못했습니다 (http://127.0.0.1:", true},
      {"closed after the request, send", "sendtoaddress", "close", kSentUnknown},
      {"not JSON, query", "getblockcount", "not_json", "Node returned something that is not JSON: ", true},
      {"not JSON, send", "sendtoaddress", "not_json", kSentUnknown},
      {"truncated, query", "getblockcount", "truncated", "Node returned something that is not JSON: ", true},
      {"truncated, send", "sendtoaddress", "truncated", kSentUnknown},
      {"401 refuses, send", "sendtoaddress", "http401", "Node returned something that is not JSON: ", true,
       std::nullopt, true},
      {"node error",
       "getblockcount",
       {{"mode", "error"}, {"code", -5}, {"message", "Invalid address"}},
       "getblockcount: Invalid address",
       false,
       -5},
      {"index off",
       "getblockcount",
       {{"mode", "error"}, {"code", -1}, {"message", "Assets: NOT YET ACTIVE"}},
       kIndexOff},
      {"error without a message", "getblockcount", "no_message", "getblockcount: unknown error", false, -1},
      {"neither result nor error", "getblockcount", "no_result", "getblockcount: response had no result"},
      {"an array", "getblockcount", "array", "getblockcount: response had no result"},
      {"committed, then dropped", "sendtoaddress", "commit_then_drop", kSentUnknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fault(c.method, c.fault);
    const Json params = std::string(c.method) == "sendtoaddress" ? Json::array({to, 0.1}) : Json::array();
    vezav::set_limits_for_tests(c.fault == "hang" ? kForSilence : kRoomy);
    const auto r = detailed(c.method, params);
    vezav::set_limits_for_tests(kRoomy);
    ASSERT_FALSE(r) << r->dump();
    if (c.prefix) {
      EXPECT_TRUE(r.error().message.starts_with(c.error)) << r.error().message;
    } else {
      EXPECT_EQ(r.error().message, c.error);
    }
    if (c.code) {
      EXPECT_EQ(r.error().code, c.code);
    } else {
      EXPECT_FALSE(r.error().code) << *r.error().code;
    }
    EXPECT_EQ(r.error().never_sent, c.never_sent);
    node_.rpc("standin_fault", Json::array({{{"method", c.method}, {"mode", "none"}}}));
  }
  // The gateway re-sent nothing: one request per send case reached the node.
  EXPECT_EQ(sends_recorded(), 6);
}

TEST_P(VezavGatewayIntegration, a_null_result_is_a_success_offered_to_the_companion) {
  std::vector<std::pair<std::string, Json>> seen;
  std::mutex m;
  zibo_companion::set_observer([&](std::string_view method, const Json& result) {
    std::lock_guard l(m);
    seen.emplace_back(std::string(method), result);
  });
  fault("getblockcount", "null_result");
  const auto r = call("getblockcount");
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->is_null());
  std::lock_guard l(m);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].first, "getblockcount");
  EXPECT_TRUE(seen[0].second.is_null());
}

TEST_P(VezavGatewayIntegration, credentials_can_come_from_the_configuration) {
  standin::Node configured({.cookie = false});
  configured.point_program_here(app_);
  const auto r = call("getblockcount");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(configured.rpc("standin_requests").back()["user"], "shop");
}

TEST_P(VezavGatewayIntegration, a_wrong_cookie_is_refused_without_guessing) {
  const std::string to = address();
  const std::string good = testing_support::read_file(node_.datadir() / ".cookie");
  testing_support::write_file(node_.datadir() / ".cookie", "__cookie__:wrong");
  const auto q = call("getblockcount");
  EXPECT_TRUE(q.error().starts_with("Node returned something that is not JSON: ")) << q.error();
  const auto s = call("sendtoaddress", Json::array({to, 0.1}));
  EXPECT_TRUE(s.error().starts_with("Node returned something that is not JSON: ")) << s.error();
  EXPECT_TRUE(detailed("sendtoaddress", Json::array({to, 0.1})).error().never_sent);
  testing_support::write_file(node_.datadir() / ".cookie", "no-colon-here");
  const auto malformed = detailed("getblockcount");
  EXPECT_EQ(malformed.error().message,
            "레이븐 노드의 접속 열쇠 파일이 망가졌어요. 「상태」 화면에서 노드를 껐다 켜면 새로 만들어져요.");
  EXPECT_TRUE(malformed.error().never_sent);
  testing_support::write_file(node_.datadir() / ".cookie", good);
  EXPECT_EQ(sends_recorded(), 0);
}

TEST_P(VezavGatewayIntegration, while_a_restore_rescans_only_stop_and_abortrescan_pass) {
  words_restore::RESCAN = true;
  const std::string rescan =
      "지갑을 되살리는 중입니다 — 옛 거래를 찾고 있습니다. 끝나면 다시 입금을 확인합니다.";
  EXPECT_EQ(call("getblockcount").error(), rescan);
  EXPECT_EQ(vezav::reading_call_refusal(), rescan);
  const auto send = detailed("sendtoaddress", Json::array({address(), 0.1}));
  EXPECT_EQ(send.error().message, rescan);
  EXPECT_TRUE(send.error().never_sent);
  EXPECT_EQ(zibo_lifecycle::active(), 0u);  // the guard went back
  EXPECT_TRUE(call("abortrescan"));
  EXPECT_EQ(sends_recorded(), 0);
}

TEST_P(VezavGatewayIntegration, while_quitting_no_moving_call_starts_and_queries_go_on) {
  zibo_lifecycle::set_quitting(true);
  const auto send = detailed("sendtoaddress", Json::array({address(), 0.1}));
  EXPECT_EQ(send.error().message, "프로그램 종료를 준비하고 있어요.");
  EXPECT_TRUE(send.error().never_sent);
  EXPECT_TRUE(call("getblockcount"));
  EXPECT_EQ(sends_recorded(), 0);
}

TEST_P(VezavGatewayIntegration, a_moving_call_holds_the_quit_guard_while_in_flight) {
  node_.rpc("standin_hold", Json::array({{{"method", "sendtoaddress"}}}));
  auto pending = std::async(std::launch::async, [&] {
    return call("sendtoaddress", Json::array({address(), 0.1}));
  });
  vezav::set_limits_for_tests({.moving = 10s, .other = 10s});
  for (auto deadline = std::chrono::steady_clock::now() + 60s;
       zibo_lifecycle::active() == 0 && std::chrono::steady_clock::now() < deadline;)
    std::this_thread::sleep_for(5ms);
  EXPECT_EQ(zibo_lifecycle::active(), 1u);
  node_.rpc("standin_release");
  EXPECT_TRUE(pending.get());
  EXPECT_EQ(zibo_lifecycle::active(), 0u);
}

TEST_P(VezavGatewayIntegration, answers_that_carry_secrets_are_never_offered_to_the_companion) {
  std::vector<std::string> seen;
  std::mutex m;
  zibo_companion::set_observer([&](std::string_view method, const Json&) {
    std::lock_guard l(m);
    seen.emplace_back(method);
  });
  const auto words = call("getmywords");
  ASSERT_TRUE(words) << words.error();
  ASSERT_TRUE(call("getblockcount"));
  std::lock_guard l(m);
  EXPECT_EQ(seen, (std::vector<std::string>{"getblockcount"}));
}

TEST_P(VezavGatewayIntegration, at_most_four_calls_are_in_flight) {
  vezav::set_limits_for_tests({.moving = 10s, .other = 10s});
  node_.rpc("standin_hold", Json::array({{{"method", "getblockcount"}}}));
  std::vector<std::future<Result<Json>>> calls;
  // Callers of both kinds share the four permits.
  for (int i = 0; i < 6; ++i) {
    const Caller how = i % 2 ? Caller::Task : Caller::Thread;
    calls.push_back(std::async(std::launch::async, [how] { return call_as(how, "getblockcount"); }));
  }
  auto held = [&] { return node_.rpc("standin_held").get<int>(); };
  for (auto deadline = std::chrono::steady_clock::now() + 60s;
       held() < 4 && std::chrono::steady_clock::now() < deadline;)
    std::this_thread::sleep_for(5ms);
  std::this_thread::sleep_for(100ms);  // give a fifth call every chance to slip through
  EXPECT_EQ(held(), 4);
  node_.rpc("standin_release");
  for (auto& c : calls)
    EXPECT_TRUE(c.get());
}

// A reused connection gets its request written at once by the caller; a request
// larger than the socket takes must still arrive whole, with its answer.
TEST_P(VezavGatewayIntegration, a_request_larger_than_the_socket_takes_arrives_whole_on_a_reused_connection) {
  vezav::set_limits_for_tests({.moving = 20s, .other = 20s});
  ASSERT_TRUE(call("getblockcount"));  // leaves an idle connection to reuse
  node_.rpc("standin_requests_clear");
  const std::string big(8u << 20, '0');  // not Base58: refused at the first letter
  const auto r = call("validateaddress", Json::array({big}));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["isvalid"], false);
  ASSERT_TRUE(call("getblockcount"));  // the connection is still in step after the big one
  const auto seen = node_.rpc("standin_requests");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0]["params"][0].get_ref<const std::string&>().size(), big.size());
  EXPECT_EQ(seen[1]["method"], "getblockcount");
}

TEST_P(VezavGatewayIntegration, a_restarted_node_with_a_new_cookie_answers_the_next_call) {
  ASSERT_TRUE(call("getblockcount"));
  const std::string before = node_.credentials();
  node_.restart();
  ASSERT_NE(node_.credentials(), before);
  const auto r = call("getblockcount");
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(node_.rpc("standin_requests").back()["authorized"].get<bool>());
}

// Files whose stamps look exactly as when the gateway last read them, though
// the cookie inside is the restarted node's new one: only the node's refusal
// can tell. The old cookie file is kept by a second name, so it comes back
// with its own identity, gets the new text at the same size and its old time.
TEST_P(VezavGatewayIntegration, a_refused_call_reads_the_credentials_again_and_is_sent_once_more) {
  namespace fs = std::filesystem;
  const std::string to = address();
  const fs::path cookie = node_.datadir() / ".cookie";
  const fs::path kept = node_.datadir() / "cookie.kept";
  const auto long_ago = fs::file_time_type::clock::now() - std::chrono::hours(1);
  for (const char* method : {"getblockcount", "sendtoaddress"}) {
    SCOPED_TRACE(method);
    const Json params = std::string(method) == "sendtoaddress" ? Json::array({to, 0.1}) : Json::array();
    // Files still for a while, so the gateway trusts their stamps.
    for (const fs::path& f : {app_ / "vezav-datadir.txt", node_.datadir() / "vezav.conf", cookie})
      fs::last_write_time(f, long_ago);
    ASSERT_TRUE(call("getblockcount"));
    const std::string old_text = testing_support::read_file(cookie);
    fs::create_hard_link(cookie, kept);
    node_.restart();
    const std::string new_text = testing_support::read_file(cookie);
    ASSERT_NE(new_text, old_text);
    ASSERT_EQ(new_text.size(), old_text.size());
    testing_support::write_file(kept, new_text);
    fs::rename(kept, cookie);
    fs::last_write_time(cookie, long_ago);

    node_.rpc("standin_requests_clear");
    const auto r = detailed(method, params);
    ASSERT_TRUE(r) << r.error().message;
    const auto seen = node_.rpc("standin_requests");
    ASSERT_EQ(seen.size(), 2u) << seen.dump();
    EXPECT_EQ(seen[0]["method"], method);
    EXPECT_FALSE(seen[0]["authorized"].get<bool>());
    EXPECT_EQ(seen[1]["method"], method);
    EXPECT_TRUE(seen[1]["authorized"].get<bool>());
  }
}

TEST_P(VezavGatewayIntegration, a_changed_configuration_sends_the_next_call_to_its_port_and_credentials) {
  standin::Node a({.cookie = false});
  standin::Node b({.cookie = false});
  const auto folder = tmp_ / "configured";
  testing_support::write_file(folder / "vezav.conf", "");
  testing_support::write_file(app_ / "vezav-datadir.txt", folder.string());
  const struct {
    const char* name;
    standin::Node* node;
    standin::Node* other;
  } steps[] = {{"first a", &a, &b}, {"then b", &b, &a}, {"a again", &a, &b}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    testing_support::write_file(folder / "vezav.conf",
                                testing_support::read_file(step.node->datadir() / "vezav.conf"));
    step.node->rpc("standin_requests_clear");
    step.other->rpc("standin_requests_clear");
    const auto r = call("getblockcount");
    ASSERT_TRUE(r) << r.error();
    const auto seen = step.node->rpc("standin_requests");
    ASSERT_EQ(seen.size(), 1u) << seen.dump();
    EXPECT_TRUE(seen[0]["authorized"].get<bool>());
    EXPECT_EQ(step.other->rpc("standin_requests"), Json::array());
  }
}

// With no saved choice the node folder is the first usual folder holding a
// wallet; a wallet appearing one level down in "wallets" moves the next call
// there, though every other file the gateway read is unchanged and old.
TEST_P(VezavGatewayIntegration, without_a_saved_folder_a_wallet_appearing_moves_the_next_call_to_its_node) {
  namespace fs = std::filesystem;
  standin::Node other;
  const fs::path home = tmp_ / "home";
  EnvGuard home_env{"HOME", home.string()};
  fs::remove(app_ / "vezav-datadir.txt");
  auto copy_login = [](const standin::Node& from, const fs::path& to) {
    for (const char* name : {"vezav.conf", ".cookie"})
      testing_support::write_file(to / name, testing_support::read_file(from.datadir() / name));
  };
  copy_login(other, home / ".raven");  // the default folder, while no folder holds a wallet
  copy_login(node_, home / ".vezav");
  fs::create_directories(home / ".vezav" / "wallets" / "shop");
  const auto long_ago = fs::file_time_type::clock::now() - std::chrono::hours(1);
  for (const auto& entry : fs::recursive_directory_iterator(home))
    fs::last_write_time(entry.path(), long_ago);

  const struct {
    const char* name;
    standin::Node* answers;
    standin::Node* idle;
  } steps[] = {{"no wallet anywhere", &other, &node_}, {"a wallet in .vezav/wallets/shop", &node_, &other}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    if (step.answers == &node_)
      testing_support::write_file(home / ".vezav" / "wallets" / "shop" / "wallet.dat", "");
    step.answers->rpc("standin_requests_clear");
    step.idle->rpc("standin_requests_clear");
    const auto r = call("getblockcount");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(step.answers->rpc("standin_requests").size(), 1u);
    EXPECT_EQ(step.idle->rpc("standin_requests"), Json::array());
  }
}

// Callers on threads of their own and tasks on the runtime at once: every
// answer is its own request's, and each request reached the node once.
TEST_P(VezavGatewayIntegration, calls_from_several_threads_at_once_each_get_their_own_answer) {
  constexpr int kHeights = 120;
  node_.rpc("standin_set", Json::array({{{"blocks", kHeights}, {"headers", kHeights}}}));
  std::vector<std::string> expected;
  for (int h = 0; h < kHeights; ++h)
    expected.push_back(node_.rpc("getblockhash", Json::array({h})).get<std::string>());
  node_.rpc("standin_requests_clear");

  constexpr int kThreads = 6;
  std::atomic<int> wrong{0};
  auto check = [&](int h, const Result<Json>& r) {
    if (!r || !r->is_string() || r->get<std::string>() != expected[h]) ++wrong;
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int h = t; h < kHeights / 2; h += kThreads)
        check(h, call("getblockhash", Json::array({h})));
    });
  }
  // The other half as runtime tasks, all in flight together.
  auto task = [](int h) -> rt::Task<Result<Json>> {
    co_return co_await vezav::call_rpc("getblockhash", vezav::array_of(h));
  };
  std::vector<rt::Task<Result<Json>>> tasks;
  for (int h = kHeights / 2; h < kHeights; ++h)
    tasks.push_back(task(h));
  const auto answers = rt::block(rt::when_all(std::move(tasks)));
  for (auto& th : threads)
    th.join();
  for (int h = kHeights / 2; h < kHeights; ++h)
    check(h, answers[h - kHeights / 2]);
  EXPECT_EQ(wrong.load(), 0);
  const auto seen = node_.rpc("standin_requests");
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(kHeights));
  std::vector<int> heights;
  for (const auto& r : seen)
    heights.push_back(r["params"][0].get<int>());
  std::sort(heights.begin(), heights.end());
  for (int h = 0; h < kHeights; ++h)
    EXPECT_EQ(heights[h], h);
}

// A blocking wait made by a task on the runtime must not hold the thread the
// answer needs: with every runtime thread busy waiting, the calls still end.
TEST_P(VezavGatewayIntegration, a_blocking_wait_made_on_the_runtime_still_gets_its_answer) {
  node_.rpc("standin_set", Json::array({{{"blocks", 77}, {"headers", 77}}}));
  auto waits = [this]() -> rt::Task<Result<Json>> { co_return call("getblockcount"); };
  std::vector<rt::Task<Result<Json>>> tasks;
  for (int i = 0; i < 4; ++i)
    tasks.push_back(waits());
  for (const auto& r : rt::block(rt::when_all(std::move(tasks)))) {
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, 77);
  }
}

// The phone wallet's look-ups end with their request: a reading call stops
// waiting at its deadline (its place among the four goes back), one that
// gets its turn too late is not sent, and a moving call ignores the deadline.
TEST_P(VezavGatewayIntegration, a_reading_call_ends_by_its_deadline_and_a_moving_one_runs_on) {
  if (GetParam() == Caller::Thread) GTEST_SKIP() << "a task-only call";
  const std::string to = address();
  node_.rpc("standin_requests_clear");
  const auto past = std::chrono::steady_clock::now() - 1s;
  const auto late = rt::block(vezav::call_rpc_detailed_until("getblockcount", Json::array(), past));
  ASSERT_FALSE(late);
  EXPECT_TRUE(late.error().never_sent);
  const auto moved = rt::block(vezav::call_rpc_detailed_until("sendtoaddress", vezav::array_of(to, 1), past));
  EXPECT_TRUE(moved) << moved.error().message;

  fault("getblockcount", "hang");
  auto held = std::async(std::launch::async, [] {
    return rt::block(vezav::call_rpc_detailed_until("getblockcount", Json::array(),
                                                    std::chrono::steady_clock::now() + 200ms));
  });
  // Far within the gateway's own 60 s for this test.
  ASSERT_EQ(held.wait_for(20s), std::future_status::ready);
  const auto cut = held.get();
  ASSERT_FALSE(cut);
  EXPECT_FALSE(cut.error().never_sent) << "it was sent";
  int counted = 0;
  for (const auto& r : node_.rpc("standin_requests")) counted += r["method"] == "getblockcount" ? 1 : 0;
  EXPECT_EQ(counted, 1) << "the late call never reached the node";
  EXPECT_EQ(sends_recorded(), 1);
}

// A node that is off is not asked again for a moment after it refused or left
// no cookie. Once it is up it is reached: at once when it wrote a new cookie,
// else by the first call after that moment. The files are old, so the
// gateway trusts their stamps and keeps its login between calls.
TEST_P(VezavGatewayIntegration, a_node_that_comes_up_is_reached_by_the_first_call_after_the_memory_of_its_absence) {
  namespace fs = std::filesystem;
  std::atomic<std::chrono::steady_clock::time_point> now{std::chrono::steady_clock::now()};
  vezav::set_clock_for_tests([&now] { return now.load(); });
  standin::Node configured({.cookie = false});
  const fs::path folder = tmp_ / "configured";
  testing_support::write_file(folder / "vezav.conf", configured.conf_text());
  const std::string refused = "노드에 닿지 못했습니다 (http://127.0.0.1:" + std::to_string(configured.port()) +
                              "): 연결을 받지 않아요. 노드가 꺼져 있으면 왼쪽 아래 연결 점을 눌러 켜 주세요.";
  const struct {
    const char* name;
    standin::Node* node;
    fs::path datadir;     // the folder the program is pointed at
    std::string while_off;  // the failure while the node is off
    bool new_cookie;      // the node's start changes the login's files
  } cases[] = {
      {"configured credentials, nothing of the login changes", &configured, folder, refused, false},
      {"the node takes its cookie away and writes a new one", &node_, node_.datadir(), std::string(vezav::kNodeOff),
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::write_file(app_ / "vezav-datadir.txt", c.datadir.string());
    const auto long_ago = fs::file_time_type::clock::now() - std::chrono::hours(1);
    for (const auto& entry : fs::directory_iterator(c.datadir))
      fs::last_write_time(entry.path(), long_ago);
    fs::last_write_time(app_ / "vezav-datadir.txt", long_ago);
    ASSERT_TRUE(call("getblockcount"));

    c.node->rpc("stop");
    ASSERT_TRUE(c.node->wait_exit(10s));
    for (int i = 0; i < 2; ++i) {
      const auto off = detailed("getblockcount");
      ASSERT_FALSE(off);
      EXPECT_EQ(off.error().message, c.while_off);
      EXPECT_TRUE(off.error().never_sent);
      // Asked without a call, the gateway gives the sentence the call ended with.
      EXPECT_EQ(vezav::reading_call_refusal(), c.while_off);
    }

    c.node->restart();
    if (!c.new_cookie) {
      // Within the moment the refusal stands, and the node is not asked.
      const auto early = detailed("getblockcount");
      ASSERT_FALSE(early);
      EXPECT_EQ(early.error().message, c.while_off);
      EXPECT_EQ(c.node->rpc("standin_requests"), Json::array());
      now = now.load() + 1s;
      EXPECT_EQ(vezav::reading_call_refusal(), std::nullopt) << "the memory is over: a call would go out";
    }
    const auto r = call("getblockcount");
    ASSERT_TRUE(r) << r.error();
    const auto seen = c.node->rpc("standin_requests");
    ASSERT_EQ(seen.size(), 1u) << seen.dump();
    EXPECT_TRUE(seen[0]["authorized"].get<bool>());
    EXPECT_EQ(vezav::reading_call_refusal(), std::nullopt);
  }
}

TEST_P(VezavGatewayIntegration, a_refusal_found_without_a_call_stands_a_moment_unless_the_gateway_saw_a_change) {
  namespace fs = std::filesystem;
  const std::string off =
      "레이븐 노드가 꺼져 있거나 아직 켜지는 중이에요. 꺼져 있으면 왼쪽 아래 연결 점을 눌러 켜 주세요.";
  const struct {
    const char* name;
    bool time_passes;  // else a call reads the login anew
  } cases[] = {{"a millisecond passes", true}, {"a call reads the new login", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<std::chrono::steady_clock::time_point> now{std::chrono::steady_clock::now()};
    vezav::set_clock_for_tests([&now] { return now.load(); });
    // Files long still, so the login read is trusted and kept.
    const auto long_ago = fs::file_time_type::clock::now() - std::chrono::hours(1);
    for (const auto& entry : fs::directory_iterator(node_.datadir()))
      fs::last_write_time(entry.path(), long_ago);
    for (const auto& entry : fs::directory_iterator(app_))
      fs::last_write_time(entry.path(), long_ago);
    const fs::path cookie = node_.datadir() / ".cookie";
    fs::rename(cookie, tmp_ / "cookie");
    EXPECT_EQ(vezav::reading_call_refusal(), off);
    EXPECT_EQ(vezav::reading_call_refusal(), off);

    // The node's credentials are back, but the refusal stands for the moment.
    fs::rename(tmp_ / "cookie", cookie);
    EXPECT_EQ(vezav::reading_call_refusal(), off);
    words_restore::RESCAN = true;
    EXPECT_EQ(vezav::reading_call_refusal(),
              "지갑을 되살리는 중입니다 — 옛 거래를 찾고 있습니다. 끝나면 다시 입금을 확인합니다.");
    words_restore::RESCAN = false;
    EXPECT_EQ(vezav::reading_call_refusal(), off);

    if (c.time_passes) {
      now = now.load() + std::chrono::milliseconds(1);
    } else {
      const auto r = call("getblockcount");
      ASSERT_TRUE(r) << r.error();
    }
    EXPECT_EQ(vezav::reading_call_refusal(), std::nullopt);
    vezav::set_clock_for_tests(nullptr);
  }
}

INSTANTIATE_TEST_SUITE_P(Callers, VezavGatewayIntegration, ::testing::Values(Caller::Task, Caller::Thread),
                         [](const ::testing::TestParamInfo<Caller>& param) {
                           return param.param == Caller::Task ? "task" : "thread";
                         });

TEST(VezavNoNodeIntegration, with_nothing_listening_every_call_fails_at_once_naming_the_url) {
  TempDir tmp;
  EnvGuard home{"ZULTO_VEZAV_HOME", (tmp / "app").string()};
  std::filesystem::create_directories(tmp / "node");
  testing_support::write_file(tmp / "app" / "vezav-datadir.txt", (tmp / "node").string());
  testing_support::write_file(tmp / "node" / ".cookie", "__cookie__:abc");
  // A port that was free a moment ago: nothing listens there.
  testing_support::write_file(tmp / "node" / "vezav.conf",
                              "rpcport=" + std::to_string(standin::free_port()) + "\n");
  const auto start = std::chrono::steady_clock::now();
  for (const auto& [how, m] : {std::pair{Caller::Task, "getblockcount"}, std::pair{Caller::Task, "sendtoaddress"},
                              std::pair{Caller::Thread, "getblockcount"}, std::pair{Caller::Thread, "sendtoaddress"}}) {
    const auto r = detailed_as(how, m);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "노드에 닿지 못했습니다 (" + vezav::rpc_url() +
                                     "): 연결을 받지 않아요. 노드가 꺼져 있으면 왼쪽 아래 연결 점을 눌러 켜 주세요.");
    EXPECT_TRUE(r.error().never_sent) << m;
  }
  // Far below the 20 s and 180 s limits, which a refused connection must not wait out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  // No cookie and no configured user: the credentials sentence, and nothing is sent.
  std::filesystem::remove(tmp / "node" / ".cookie");
  for (const Caller how : {Caller::Task, Caller::Thread}) {
    const auto no_cookie = detailed_as(how, "getblockcount");
    EXPECT_EQ(no_cookie.error().message,
              "레이븐 노드가 꺼져 있거나 아직 켜지는 중이에요. 꺼져 있으면 왼쪽 아래 연결 점을 눌러 켜 주세요.");
    EXPECT_TRUE(no_cookie.error().never_sent);
    EXPECT_EQ(vezav::reading_call_refusal(), no_cookie.error().message);
  }
}

}  // namespace
