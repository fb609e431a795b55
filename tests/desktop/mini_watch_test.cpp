// The wallet watcher's cycle against a scripted node, and its faults against
// the stand-in node.
#include "desktop/mini_watch.h"

#include <csignal>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backup/words_restore.h"
#include "desktop/mini.h"
#include "desktop/mini_fake_shell.h"
#include "support/standin.h"
#include "support/testing.h"

namespace {

using mini_feed::Feed;
using mini_feed::Kind;
using mini_feed::NodeState;

// Both values have the 64 characters of a block hash. They differ so that a recorded call shows
// whether a listing started from the block that was looked up (kHash) or from the anchor saved by
// an earlier listing (kTip).
const std::string kHash(64, 'a');
const std::string kTip(64, 'b');

// Turns a finished answer into a task, which is the form the seams have to return. The argument is
// taken by value, so the coroutine owns it until it is awaited.
rt::Task<Result<Json>> ready(Result<Json> r) { co_return r; }

// A node that answers from a table the test changes between cycles, and a
// feed of the test's own.
struct Watch {
  // Looked up by method name at the moment of each call, so a test can replace one entry between
  // two ticks. A method without an entry gets an error, not a crash.
  std::map<std::string, std::function<Result<Json>(const Json&)>> answers;
  // Holds the calls of the latest tick only, because tick() clears it first.
  std::vector<std::pair<std::string, Json>> calls;
  Result<Json> lock = Json{{"encrypted", true}, {"unlocked", false}, {"unlocked_until", 0}};
  Json awake = Json{{"holding", false}, {"mode", ""}, {"why", ""}, {"note", ""}};
  bool wanted = true;
  std::int64_t need = 1;
  // tick() adds 15 after a cycle has run, so an event raised in that cycle carries this value
  // minus 15.
  std::int64_t now = 1765000000;
  int after = 0;
  std::mutex mutex;
  Feed feed;
  // Handed to mini_watch::tick, which reads node health when it is a multiple of four. It stands
  // still when tick reports that it did nothing.
  std::uint64_t cycle = 0;

  // The defaults describe a healthy node with nothing to report: blocks equal headers, there are 8
  // connections, and the listing is empty but still names a last block. A test then changes just
  // the answer it is about.
  Watch() {
    answers["getblockcount"] = [](const Json&) -> Result<Json> { return 5000; };
    answers["getblockhash"] = [](const Json&) -> Result<Json> { return kHash; };
    answers["listsinceblock"] = [](const Json&) -> Result<Json> {
      return Json{{"transactions", Json::array()}, {"lastblock", kTip}};
    };
    answers["getbalance"] = [](const Json&) -> Result<Json> { return 12.5; };
    answers["getunconfirmedbalance"] = [](const Json&) -> Result<Json> { return 1; };
    answers["getblockchaininfo"] = [](const Json&) -> Result<Json> { return Json{{"blocks", 5000}, {"headers", 5000}}; };
    answers["getconnectioncount"] = [](const Json&) -> Result<Json> { return 8; };
  }

  // The method keeps failing with this text, whatever its parameters, until a test stores another
  // answer.
  void fail(const std::string& method, std::string text = "노드에 닿지 못했습니다.") {
    answers[method] = [text](const Json&) -> Result<Json> { return std::unexpected(text); };
  }

  // The closures capture this Watch by pointer, so it must outlive the seams made from it. There
  // is no sleep here, because tick() drives single cycles and never enters the loop.
  mini_watch::Seams seams() {
    mini_watch::Seams s;
    s.watch_wanted = [this] { return wanted; };
    s.need = [this] { return need; };
    s.now = [this] { return now; };
    // The call is recorded before the answer is looked up, so failed and unknown methods show up
    // in the order checks too.
    s.rpc = [this](std::string method, Json params) {
      calls.emplace_back(method, params);
      auto it = answers.find(method);
      return ready(it == answers.end() ? Result<Json>(std::unexpected("no such method")) : it->second(params));
    };
    // Lock state has its own seam and does not pass through rpc. Logging it under the name
    // getwalletinfo puts it into the same sequence, so tests can check where it falls among the
    // other reads.
    s.lock_state = [this] {
      calls.emplace_back("getwalletinfo", Json::array());
      return ready(lock);
    };
    s.awake = [this] { return awake; };
    // The mutex is held for the whole callback and is not recursive, so a callback must not ask
    // for the feed again.
    s.with_feed = [this](const std::function<void(Feed&)>& fn) {
      std::lock_guard guard(mutex);
      fn(feed);
    };
    s.after_cycle = [this] { ++after; };
    return s;
  }

  // One cycle; the counter moves on as the loop moves it.
  std::vector<std::string> tick() {
    calls.clear();
    const auto s = seams();
    if (rt::block(mini_watch::tick(s, cycle))) ++cycle;
    std::vector<std::string> methods;
    for (const auto& [m, p] : calls)
      methods.push_back(m);
    // Time passes even when the cycle was skipped, unlike the counter.
    now += 15;
    return methods;
  }

  // Reads the queue without emptying it, so expectations add up over the ticks of a test: an event
  // raised two cycles ago is still listed.
  std::vector<Kind> pending() const {
    std::vector<Kind> out;
    for (const auto& e : feed.bundler.items)
      out.push_back(e.kind);
    return out;
  }
};

using Methods = std::vector<std::string>;

// The output number is always 0, so rows differ by their txid. With conf 0 the row is a payment
// not yet in a block.
Json listed(const std::string& txid, std::int64_t conf) {
  return Json{{"category", "receive"}, {"txid", txid}, {"vout", 0}, {"amount", 2}, {"confirmations", conf}};
}

TEST(MiniWatch, the_first_cycle_reaches_back_1600_blocks_and_reads_everything) {
  Watch w;
  w.need = 3;
  // An unconfirmed row like this would raise deposit_seen in a primed feed, as the row "new" does
  // in the refresh test. Here it arrives with the very first listing, which must only be
  // remembered; otherwise every start would announce old payments again.
  w.answers["listsinceblock"] = [](const Json&) -> Result<Json> {
    return Json{{"transactions", Json::array({listed("old", 0)})}, {"lastblock", kTip}};
  };
  EXPECT_EQ(w.tick(), (Methods{"getblockcount", "getblockhash", "listsinceblock", "getbalance",
                               "getunconfirmedbalance", "getwalletinfo", "getblockchaininfo", "getconnectioncount"}));
  w.tick();  // not the fourth: listing only (no rows, primed)
  ASSERT_EQ(w.cycle, 2u);
  EXPECT_TRUE(w.feed.tracker.primed);
  EXPECT_TRUE(w.pending().empty()) << "the first listing records silently";
  EXPECT_EQ(w.feed.last_block, kTip);
  EXPECT_EQ(w.feed.balances, (std::pair{12.5, 1.0}));
  EXPECT_EQ(w.feed.lock_label, "locked");
  EXPECT_EQ(w.feed.health.state, NodeState::ok);
  EXPECT_EQ(w.feed.health.blocks, 5000u);
  EXPECT_EQ(w.after, 2);

  // The parameters exactly: height 5000 − 1600, then [hash, need, true].
  Watch v;
  v.need = 3;
  v.tick();
  // Index 1 is getblockhash and index 2 is listsinceblock, in the order checked above.
  EXPECT_EQ(v.calls[1].second.dump(), "[3400]");
  EXPECT_EQ(v.calls[2].second.dump(), "[\"" + kHash + "\",3,true]");
  v.tick();
  EXPECT_EQ(v.calls, (std::vector<std::pair<std::string, Json>>{{"listsinceblock", Json::array({kTip, 3, true})}}))
      << "a quiet cycle after priming is one call from the anchor";
}

// The start height is the count minus 1600, but never below zero: 100 would give -1500 and becomes
// 0, while 1600 gives exactly 0. A negative count or a text also ends at 0 and does not fail the
// cycle. 1601 is the first count that gives a height above zero, namely 1.
TEST(MiniWatch, a_short_chain_starts_at_height_zero_and_an_odd_count_too) {
  for (Json count : {Json(100), Json(1600), Json(-5), Json("x")}) {
    Watch w;
    w.answers["getblockcount"] = [count](const Json&) -> Result<Json> { return count; };
    w.tick();
    EXPECT_EQ(w.calls[1].second.dump(), "[0]") << count.dump();
  }
  Watch w;
  w.answers["getblockcount"] = [](const Json&) -> Result<Json> { return 1601; };
  w.tick();
  EXPECT_EQ(w.calls[1].second.dump(), "[1]");
}

// The five ticks run as cycles 0 to 4. Cycle 0 reads everything, cycles 1 and 2 refresh balances
// because a row came, cycle 3 is quiet, and cycle 4 refreshes and reads health although its
// listing is empty.
TEST(MiniWatch, rows_refresh_balances_and_every_fourth_cycle_reads_health) {
  Watch w;
  w.tick();
  Json listing = {{"transactions", Json::array({listed("new", 0)})}, {"lastblock", kTip}};
  // Captured by reference, so emptying the transactions further down changes what the node answers
  // without storing a new function.
  w.answers["listsinceblock"] = [&listing](const Json&) -> Result<Json> { return listing; };
  EXPECT_EQ(w.tick(), (Methods{"listsinceblock", "getbalance", "getunconfirmedbalance", "getwalletinfo"}));
  EXPECT_EQ(w.pending(), std::vector<Kind>{Kind::deposit_seen});
  EXPECT_EQ(w.tick(), (Methods{"listsinceblock", "getbalance", "getunconfirmedbalance", "getwalletinfo"}))
      << "the same row again is still a row that came";
  listing["transactions"] = Json::array();
  EXPECT_EQ(w.tick(), Methods{"listsinceblock"});
  EXPECT_EQ(w.tick(), (Methods{"listsinceblock", "getbalance", "getunconfirmedbalance", "getwalletinfo",
                               "getblockchaininfo", "getconnectioncount"}))
      << "cycle 4";
}

// The cycle stops at the bad hash: no listing is asked for, the failure counter goes up, and the
// feed stays unprimed. The second such cycle turns the state to down, just as an unreachable node
// would.
TEST(MiniWatch, a_hash_that_is_not_text_is_a_node_failure) {
  Watch w;
  w.answers["getblockhash"] = [](const Json&) -> Result<Json> { return 7; };
  EXPECT_EQ(w.tick(), (Methods{"getblockcount", "getblockhash"}));
  EXPECT_EQ(w.feed.health.failures, 1);
  EXPECT_EQ(w.after, 1) << "a failed cycle still hands over";
  w.tick();
  EXPECT_EQ(w.feed.health.state, NodeState::down);
  EXPECT_TRUE(w.pending().empty()) << "never healthy: no notice";
  EXPECT_FALSE(w.feed.tracker.primed);

  // The error text itself is "no block".
  Watch v;
  v.answers["getblockhash"] = [](const Json&) -> Result<Json> { return ""; };
  const auto s = v.seams();
  // Called directly because a tick turns the error into a counted failure and does not hand the
  // text back. Without an anchor (nullopt) the function has to look up a block hash first, which
  // is the path under test.
  const auto r = rt::block(mini_watch::wallet_rows(s, std::nullopt, 1));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "no block");
}

// Two failures in a row are needed for down, so one lost answer does not alarm the user. The
// notice belongs to the change of state and not to the failure, which is why four failing ticks
// leave a single node_down.
TEST(MiniWatch, a_node_that_stops_answering_is_down_once_after_two_failures) {
  Watch w;
  w.tick();
  ASSERT_EQ(w.feed.health.state, NodeState::ok);
  w.fail("listsinceblock");
  EXPECT_EQ(w.tick(), Methods{"listsinceblock"}) << "no refresh after a failed listing";
  EXPECT_EQ(w.feed.health.state, NodeState::ok) << "the first failure only counts";
  w.tick();
  EXPECT_EQ(w.feed.health.state, NodeState::down);
  EXPECT_EQ(w.pending(), std::vector<Kind>{Kind::node_down});
  w.tick();
  w.tick();
  EXPECT_EQ(w.pending(), std::vector<Kind>{Kind::node_down}) << "further failures raise nothing";
  EXPECT_EQ(w.feed.balances, (std::pair{12.5, 1.0})) << "the last balances stay";
}

// A refused listing during a restore is told apart from a dead node by its text alone. It sets the
// state to rescanning and leaves the failure count at 0, so five refusals never add up to down.
TEST(MiniWatch, a_restore_rescan_counts_no_failure_and_reads_nothing_more) {
  Watch w;
  w.tick();
  // The answer is built from the constant itself, so this test cannot notice the gateway using
  // other words. The integration test further down covers that by setting RESCAN and letting the
  // gateway refuse.
  w.fail("listsinceblock", std::string(mini_watch::kRestoreRefusal));
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(w.tick(), Methods{"listsinceblock"});
  EXPECT_EQ(w.feed.health.state, NodeState::rescanning);
  EXPECT_EQ(w.feed.health.failures, 0);
  EXPECT_TRUE(w.pending().empty());

  // The sentence must match exactly; anything else is a failure.
  w.fail("listsinceblock", std::string(mini_watch::kRestoreRefusal) + " ");
  w.tick();
  w.tick();
  EXPECT_EQ(w.feed.health.state, NodeState::down);
}

// Each label comes from a fresh first cycle, since cycle 0 reads the lock state. An unencrypted
// wallet is "none" even if it says it is unlocked. The last row shows that only real booleans
// count: the text "no" is not taken as unencrypted and the number 0 is not taken as locked, so
// "open" is what remains.
TEST(MiniWatch, the_balance_and_lock_refresh_keeps_or_falls_back) {
  const struct {
    Result<Json> lock;
    const char* label;
  } labels[] = {
      {std::unexpected(std::string("x")), "unknown"},
      {Json{{"encrypted", false}, {"unlocked", true}}, "none"},
      {Json{{"encrypted", true}, {"unlocked", false}}, "locked"},
      {Json{{"encrypted", true}, {"unlocked", true}}, "open"},
      {Json{{"encrypted", "no"}, {"unlocked", 0}}, "open"},
  };
  for (const auto& c : labels) {
    Watch w;
    w.lock = c.lock;
    w.tick();
    EXPECT_EQ(w.feed.lock_label, c.label);
  }
  Watch w;
  w.tick();
  w.fail("getbalance");
  // With an empty listing, balances are read only on every fourth cycle. The tick above was cycle
  // 0, so these four run cycles 1 to 4 and reach exactly one refresh; each later group of four
  // does the same.
  for (int i = 0; i < 4; ++i)
    w.tick();
  EXPECT_EQ(w.feed.balances, (std::pair{12.5, 1.0})) << "a failed balance keeps the last";
  w.answers["getbalance"] = [](const Json&) -> Result<Json> { return 3; };
  w.fail("getunconfirmedbalance");
  for (int i = 0; i < 4; ++i)
    w.tick();
  // The two balances fail differently: an error from getbalance leaves the old pair alone, while
  // an error from getunconfirmedbalance puts 0 in place of the earlier 1 and still stores the new
  // 3.
  EXPECT_EQ(w.feed.balances, (std::pair{3.0, 0.0}));
  w.answers["getbalance"] = [](const Json&) -> Result<Json> { return "12"; };
  for (int i = 0; i < 4; ++i)
    w.tick();
  EXPECT_EQ(w.feed.balances, (std::pair{0.0, 0.0})) << "a non-number reads as 0";
}

// The notice marks the change from held to lost. The second tick finds the same loss and stays
// silent; a cycle that sees holding as true arms it again, so the next loss raises a second event.
TEST(MiniWatch, a_lost_keep_awake_raises_once_until_it_holds_again) {
  Watch w;
  w.awake = {{"holding", false}, {"mode", "shop"}, {"why", "shop"}, {"note", ""}};
  w.tick();
  w.tick();
  EXPECT_EQ(w.pending(), std::vector<Kind>{Kind::awake_lost});
  w.awake["holding"] = true;
  w.tick();
  w.awake["holding"] = false;
  w.tick();
  EXPECT_EQ(w.pending(), (std::vector<Kind>{Kind::awake_lost, Kind::awake_lost}));
  // No reason to stay awake: nothing lost.
  Watch v;
  v.tick();
  EXPECT_TRUE(v.pending().empty());
  // A "why" that is not a text counts as a reason.
  v.awake["why"] = nullptr;
  v.tick();
  EXPECT_EQ(v.pending(), std::vector<Kind>{Kind::awake_lost});
  // A lost keep-awake is not about money, so the event carries no amount.
  EXPECT_FALSE(v.feed.bundler.items[0].amount);
  // The second tick ran at 1765000015 and then moved the clock to 1765000030, so the 15 has to be
  // taken off again to get the time the cycle saw.
  EXPECT_EQ(v.feed.bundler.items[0].at, v.now - 15);
}

TEST(MiniWatch, a_full_queue_drops_the_new_events) {
  Watch w;
  // Primes the feed, so that the rows x and y below count as new deposits and really try to enter
  // the queue.
  w.tick();
  for (int i = 0; i < 200; ++i)
    w.feed.bundler.push(mini_feed::Event{std::nullopt, std::nullopt, i, true, Kind::order});
  // This cycle tries to add two deposits and one lost keep-awake to a queue already holding 200.
  // The size stays 200 and the last entry is still the order with time 199, so the newcomers were
  // refused and nothing older was pushed out.
  w.answers["listsinceblock"] = [](const Json&) -> Result<Json> {
    return Json{{"transactions", Json::array({listed("x", 0), listed("y", 0)})}, {"lastblock", kTip}};
  };
  w.awake = {{"holding", false}, {"why", "reindex"}};
  w.tick();
  ASSERT_EQ(w.feed.bundler.items.size(), 200u);
  EXPECT_EQ(w.feed.bundler.items.back().kind, Kind::order);
  EXPECT_EQ(w.feed.bundler.items.back().at, 199);
}

// A skipped cycle makes no call, does not run after_cycle and returns false. The anchor and the
// primed tracker survive the pause, so the cycle after it needs only one listing from where the
// last one ended.
TEST(MiniWatch, nothing_happens_while_watching_is_not_wanted) {
  Watch w;
  w.tick();
  w.wanted = false;
  EXPECT_TRUE(w.tick().empty());
  EXPECT_EQ(w.cycle, 1u) << "the counter waits";
  EXPECT_EQ(w.after, 1);
  w.wanted = true;
  EXPECT_EQ(w.tick(), Methods{"listsinceblock"}) << "counter 1: no refresh";
}

// An anchor is stored only if it looks like a block hash. A bad one does not spoil the rows that
// came with it, but with no anchor saved the next cycle has to find its start height again,
// beginning with getblockcount.
TEST(MiniWatch, a_lastblock_that_is_not_a_hash_leaves_the_anchor) {
  Watch w;
  w.answers["listsinceblock"] = [](const Json&) -> Result<Json> {
    return Json{{"transactions", Json::array({listed("x", 1)})}, {"lastblock", "short"}};
  };
  w.tick();
  EXPECT_FALSE(w.feed.last_block);
  EXPECT_TRUE(w.feed.tracker.primed) << "still ingested";
  EXPECT_EQ(w.tick().front(), "getblockcount");
}

// Carries nothing; it is thrown from the sleep seam as the way out of a loop that has no other end
// here.
struct StopLoop {};

TEST(MiniWatch, the_loop_runs_at_once_then_waits_fifteen_seconds_between_cycles) {
  // The loop runs detached from this function, so what it touches is owned through shared pointers
  // held by the closures and not by locals of the test. The mutex is needed because the log is
  // written from the loop and read here.
  struct Shared {
    std::mutex mutex;
    std::vector<std::string> log;
    std::promise<void> done;
  };
  auto shared = std::make_shared<Shared>();
  auto note = [shared](std::string what) {
    std::lock_guard guard(shared->mutex);
    shared->log.push_back(std::move(what));
  };
  auto feed = std::make_shared<std::pair<std::mutex, Feed>>();
  mini_watch::Seams s;
  s.watch_wanted = [note] {
    note("cycle");
    return true;
  };
  s.now = [] { return 1765000000; };
  s.rpc = [](std::string method, Json) {
    // Failing the first call keeps each cycle as short as possible and shows that a failed cycle
    // still reaches after_cycle and the wait.
    return ready(method == "getblockcount" ? Result<Json>(std::unexpected(std::string("down"))) : Result<Json>(Json()));
  };
  s.with_feed = [feed](const std::function<void(Feed&)>& fn) {
    std::lock_guard guard(feed->first);
    fn(feed->second);
  };
  s.after_cycle = [note] { note("after"); };
  // Logs the length asked for but really waits zero milliseconds, so three cycles take no 45
  // seconds. The counter sits behind a pointer because a lambda's own captures are constant when
  // it is called. The third wait is logged before the promise is set, so the log is complete once
  // the test wakes.
  s.sleep = [note, shared, calls = std::make_shared<int>(0)](std::chrono::milliseconds d) -> rt::Task<void> {
    note("sleep " + std::to_string(d.count()));
    if (++*calls == 3) {
      shared->done.set_value();
      throw StopLoop{};  // ends the loop: the runtime drops a detached task's exception
    }
    return rt::sleep(std::chrono::milliseconds(0));
  };
  auto finished = shared->done.get_future();
  mini_watch::start(std::move(s));
  // Thirty seconds is only an upper limit, so a loop that stalls fails the test and does not hang
  // it.
  ASSERT_EQ(finished.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  std::lock_guard guard(shared->mutex);
  // The log starts with a cycle and not with a sleep, and each after comes before the wait, so
  // results are handed over at once and not 15 seconds late.
  EXPECT_EQ(shared->log, (std::vector<std::string>{"cycle", "after", "sleep 15000", "cycle", "after", "sleep 15000",
                                                   "cycle", "after", "sleep 15000"}));
  std::lock_guard feed_guard(feed->first);
  EXPECT_EQ(feed->second.health.state, NodeState::down) << "three failing cycles ran";
}

// Starts from defaults() and replaces just the three seams that would reach a node or the system's
// sleep control. The settings check, the clock, the feed and the hand-over are the program's own,
// so this covers the wiring the other tests replace.
TEST(MiniWatch, the_program_wiring_feeds_the_mini_window_and_hands_over_in_order) {
  testing_support::TempDir dir;
  mini::Settings settings;
  settings.os_notify = true;
  auto& shell = mini_testing::install(dir.path(), true, settings);
  mini::set_clock_for_tests([] { return std::uint64_t{1800000000}; });
  ASSERT_TRUE(mini::watch_wanted()) << "saved settings with notifications on";

  Watch w;
  // These closures point into w, which therefore has to stay alive for all three ticks.
  const auto scripted = w.seams();
  mini_watch::Seams s = mini_watch::defaults();
  s.rpc = scripted.rpc;
  s.lock_state = scripted.lock_state;
  s.awake = scripted.awake;
  ASSERT_TRUE(rt::block(mini_watch::tick(s, 0)));
  EXPECT_TRUE(mini::with_feed([](mini::Feed& f) { return f.tracker.primed; }).value());
  EXPECT_GE(shell.snapshots_asked, 1) << "the tray and standby refresh runs every watched cycle";
  EXPECT_TRUE(shell.event_names().empty()) << "hidden: no mini-snapshot";

  // A payment arrives while the window is hidden: an operating-system notice.
  w.answers["listsinceblock"] = [](const Json&) -> Result<Json> {
    return Json{{"transactions", Json::array({listed("pay", 0)})}, {"lastblock", kTip}};
  };
  // The cycle above primed the feed with an empty listing, so this row is news and leads to
  // exactly one notice.
  ASSERT_TRUE(rt::block(mini_watch::tick(s, 1)));
  ASSERT_EQ(shell.notices.size(), 1u);
  EXPECT_EQ(shell.notices[0].title, "입금 감지");
  EXPECT_EQ(shell.notices[0].body, "입금이 있어요.") << "amounts hidden by default";

  // Shown: the cycle ends with the snapshot, marked as watching.
  shell.made = shell.shown = true;
  // The earlier cycles have already asked for snapshots, so only a rise over this number proves
  // that the third cycle asked as well.
  const int asked = shell.snapshots_asked;
  ASSERT_TRUE(rt::block(mini_watch::tick(s, 2)));
  EXPECT_GT(shell.snapshots_asked, asked);
  const auto names = shell.event_names();
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names.back(), "mini-snapshot");
  {
    std::lock_guard lock(shell.mutex);
    EXPECT_EQ(shell.events.back().second["watching"], true);
    EXPECT_EQ(shell.events.back().second["lock"], "locked");
  }
  // The test clock is set through a free function and not on an object of this test, so it has to
  // be taken out again before other tests run.
  mini::set_clock_for_tests(nullptr);
}

// ---- Against the stand-in: the program's own gateway, a real node going away.

class MiniWatchIntegration : public ::testing::Test {
 protected:
  void SetUp() override { node_.point_program_here(app_); }
  // RESCAN is a global flag. Clearing it here also covers a test that stops at a failed assertion
  // while it is set; otherwise the gateway would go on refusing in later tests.
  void TearDown() override { words_restore::RESCAN = false; }

  mini_watch::Seams seams() {
    mini_watch::Seams s = mini_watch::defaults();
    s.watch_wanted = [] { return true; };
    s.need = [] { return 2; };
    s.now = [this] { return now_; };
    s.awake = [] { return Json{{"holding", false}, {"mode", ""}, {"why", ""}, {"note", ""}}; };
    s.with_feed = [this](const std::function<void(Feed&)>& fn) {
      std::lock_guard guard(mutex_);
      fn(feed_);
    };
    s.after_cycle = [] {};
    return s;
  }
  void tick() {
    const auto s = seams();
    if (rt::block(mini_watch::tick(s, cycle_))) ++cycle_;
    now_ += 15;
  }
  // Ticks until the counter is a multiple of four, so the next tick reads health.
  void to_health_cycle() {
    // Does nothing if the counter already fits. From 5 it runs cycles 5, 6 and 7 and stops at 8,
    // and the caller's own tick then reads health.
    while (cycle_ % 4 != 0)
      tick();
  }
  std::vector<Kind> pending() {
    std::vector<Kind> out;
    for (const auto& e : feed_.bundler.items)
      out.push_back(e.kind);
    return out;
  }

  // The order of these members matters: app_ is built from tmp_ and home_ from app_. Destruction
  // runs backwards, so the node goes before the environment is restored and the directory is
  // removed.
  testing_support::TempDir tmp_;
  std::filesystem::path app_ = tmp_ / "app";
  testing_support::EnvGuard home_{"ZULTO_VEZAV_HOME", app_.string()};
  standin::Node node_;
  std::mutex mutex_;
  Feed feed_;
  std::uint64_t cycle_ = 0;
  std::int64_t now_ = 1765000000;
};

TEST_F(MiniWatchIntegration, deposits_then_node_down_restore_and_recovery) {
  node_.rpc("standin_peers", Json::array({Json{{"in", 2}, {"out", 6}}}));
  node_.rpc("standin_mine", Json::array({Json{{"blocks", 3}}}));
  tick();
  ASSERT_TRUE(feed_.tracker.primed);
  ASSERT_EQ(feed_.health.state, NodeState::ok) << mini_feed::state_name(feed_.health.state);
  ASSERT_TRUE(feed_.balances);

  // A customer pays: seen now, confirmed after two blocks.
  const std::string address = node_.rpc("getnewaddress", Json::array({"order"}));
  node_.rpc("standin_pay", Json::array({Json{{"address", address}, {"amount", 2.5}}}));
  tick();
  EXPECT_EQ(pending(), std::vector<Kind>{Kind::deposit_seen});
  ASSERT_FALSE(feed_.bundler.items.empty());
  EXPECT_TRUE(feed_.bundler.items[0].sale);
  EXPECT_EQ(feed_.bundler.items[0].amount, 2.5);
  node_.rpc("standin_mine", Json::array({Json{{"blocks", 2}}}));
  tick();
  EXPECT_EQ(pending(), (std::vector<Kind>{Kind::deposit_seen, Kind::deposit_confirmed}));
  // Emptied so that the checks from here on show only what the outage and the restore raise.
  feed_.bundler.items.clear();

  // The node goes away mid-run.
  node_.rpc("stop");
  // The process must be gone before the next tick, or a node still shutting down could answer and
  // the failure count would be off by one.
  ASSERT_TRUE(node_.wait_exit(std::chrono::seconds(10)));
  tick();
  EXPECT_NE(feed_.health.state, NodeState::down) << "one failure only counts";
  tick();
  EXPECT_EQ(feed_.health.state, NodeState::down);
  EXPECT_EQ(pending(), std::vector<Kind>{Kind::node_down});

  // It comes back while a wallet restore rescans: the gateway refuses.
  node_.restart();
  words_restore::RESCAN = true;
  tick();
  tick();
  EXPECT_EQ(feed_.health.state, NodeState::rescanning);
  EXPECT_EQ(feed_.health.failures, 0);
  EXPECT_EQ(pending(), std::vector<Kind>{Kind::node_down}) << "a rescan raises nothing";

  // The rescan ends: the next health reading recovers.
  words_restore::RESCAN = false;
  to_health_cycle();
  tick();
  EXPECT_EQ(feed_.health.state, NodeState::ok) << mini_feed::state_name(feed_.health.state);
  EXPECT_EQ(pending(), std::vector<Kind>{Kind::node_down}) << "rescanning to ok is no recovery from down";
}

// A payment is seen unconfirmed and then conflicts with another. It must raise one deposit_dropped
// and vanish from both the recent list and the seller's count.
TEST_F(MiniWatchIntegration, a_reversed_payment_is_dropped_once_and_leaves_the_snapshot) {
  node_.rpc("standin_peers", Json::array({Json{{"in", 2}, {"out", 6}}}));
  tick();
  const std::string address = node_.rpc("getnewaddress", Json::array({""}));
  const std::string txid =
      node_.rpc("standin_pay", Json::array({Json{{"address", address}, {"amount", 4}, {"confirmations", 0}}}));
  tick();
  ASSERT_EQ(pending(), std::vector<Kind>{Kind::deposit_seen});
  mini_feed::SnapshotInputs in;
  in.now = now_;
  in.shop = true;
  in.mask = false;
  EXPECT_EQ(mini_feed::snapshot(feed_.tracker, feed_.health, in)["recent"].size(), 1u);

  node_.rpc("standin_conflict", Json::array({Json{{"txid", txid}}}));
  // Two ticks, because the node may list the conflicted payment again; the second must not raise
  // another deposit_dropped.
  tick();
  tick();
  EXPECT_EQ(pending(), (std::vector<Kind>{Kind::deposit_seen, Kind::deposit_dropped}));
  const Json s = mini_feed::snapshot(feed_.tracker, feed_.health, in);
  EXPECT_TRUE(s["recent"].empty());
  EXPECT_EQ(s["seller"]["deposits"], 0);
}

TEST_F(MiniWatchIntegration, a_node_without_peers_disconnects_and_recovers) {
  // No incoming peers but four outgoing ones is still ok, so the state depends on having
  // connections at all and not on their direction.
  node_.rpc("standin_peers", Json::array({Json{{"in", 0}, {"out", 4}}}));
  tick();
  ASSERT_EQ(feed_.health.state, NodeState::ok);
  node_.rpc("standin_peers", Json::array({Json{{"in", 0}, {"out", 0}}}));
  // The tick above was cycle 0, so these run cycles 1 to 8 and health is read at 4 and 8.
  for (int i = 0; i < 8; ++i)
    tick();  // two health readings
  EXPECT_EQ(feed_.health.state, NodeState::disconnected);
  EXPECT_EQ(pending(), std::vector<Kind>{Kind::node_disconnected});
  node_.rpc("standin_peers", Json::array({Json{{"in", 1}, {"out", 1}}}));
  node_.rpc("standin_mine", Json::array({Json{{"blocks", 1}}}));
  to_health_cycle();
  tick();
  // Coming back from disconnected is announced, unlike the change from rescanning to ok in the
  // first integration test.
  EXPECT_EQ(pending(), (std::vector<Kind>{Kind::node_disconnected, Kind::node_recovered}));
}

}  // namespace
