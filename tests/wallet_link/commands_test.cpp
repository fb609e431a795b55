// The command layer over bodies of the test's own: which commands exist and
// how they run, what reaches a body, the gate and the process lock.
#include "wallet_link/commands.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <signal.h>

#include "common/keyring.h"
#include "desktop/app_lock.h"
#include "host/paths.h"
#include "pay_fixture.h"
#include "shell/lib.h"
#include "support/private_keyring.h"
#include "support/testing.h"
#include "wallet/payout_guard.h"
#include "wallet_link/link_key.h"
#include "wallet_link/session.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::EnvGuard;
using testing_support::TempDir;

// ---------------------------------------------------------------------------
// Calls.

struct Sent {
  // Holds what dispatch returned. answer_of looks at it first, so a name no command took gives an
  // error text at once instead of a long wait.
  bool taken = false;
  std::shared_ptr<std::promise<lib::Answer>> promise = std::make_shared<std::promise<lib::Answer>>();
  // Declared after promise because its initializer calls through that pointer; members are built
  // in the order they are declared.
  std::future<lib::Answer> future = promise->get_future();
};

// Sends without waiting for the answer, so a test can look at what happens while a body still
// runs. The responder keeps its own share of the promise, so a late answer has somewhere to go
// even after the Sent is gone. A second answer to the same call would make set_value throw.
std::unique_ptr<Sent> send(const lib::Table& table, const std::string& name, Json payload) {
  auto sent = std::make_unique<Sent>();
  auto promise = sent->promise;
  sent->taken = table.dispatch(
      lib::Call{"main", name, std::move(payload),
                lib::Responder([promise](lib::Answer a) { promise->set_value(std::move(a)); })});
  return sent;
}

// Waits for the answer; generous, the wait ends at the answer.
lib::Answer answer_of(Sent& sent) {
  if (!sent.taken) return std::unexpected(std::string("<not a command>"));
  if (sent.future.wait_for(60s) != std::future_status::ready)
    return std::unexpected(std::string("<no answer>"));
  // get() empties the future, so a Sent can be asked for its answer once.
  return sent.future.get();
}

lib::Answer call(const lib::Table& table, const std::string& name, Json payload = Json::object()) {
  auto sent = send(table, name, std::move(payload));
  return answer_of(*sent);
}

// Makes any answer printable in a failure message: a null value becomes "<value null>", an error
// stays as its own text.
std::string error_of(const lib::Answer& a) {
  return a ? "<value " + a->dump() + ">" : a.error();
}

// A latch a body waits on from a waiting thread (the runtime's threads stay free).
class Hold {
 public:
  // Opens the latch for good. A wait that starts after this returns at once, so one release serves
  // several bodies that share the hold.
  void release() {
    std::lock_guard lock(m_);
    open_ = true;
    cv_.notify_all();
  }
  void wait() {
    std::unique_lock lock(m_);
    // The condition covers both a release that came before the wait and a wakeup without a
    // release.
    cv_.wait(lock, [&] { return open_; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = false;
};

// What the bodies saw, by command.
struct Seen {
  // Guards calls; the two counters are atomics and do without it.
  std::mutex m;
  std::map<std::string, std::vector<Json>> calls;
  // Bodies running at this moment. The inbox body is the one that counts itself here, and
  // most_inside keeps the highest number reached.
  std::atomic<int> inside{0};
  std::atomic<int> most_inside{0};

  void note(const std::string& name, Json args) {
    std::lock_guard lock(m);
    calls[name].push_back(std::move(args));
  }
  // Gives a copy made under the lock, so a test can read it while bodies go on noting. A command
  // that never ran yields an empty list, because the lookup creates the entry.
  std::vector<Json> of(const std::string& name) {
    std::lock_guard lock(m);
    return calls[name];
  }
  void enter() {
    const int now = ++inside;
    int most = most_inside.load();
    // A failed exchange reloads most with the current value. With now 2 and most 1, the 2 is
    // stored; if another thread stored 3 in between, most becomes 3 and the loop ends without
    // lowering it.
    while (now > most && !most_inside.compare_exchange_weak(most, now)) {
    }
  }
};

// Built outside the coroutines: GCC 12 miscompiles braced lists inside them.
template <class... T>
Json list_of(const T&... v) {
  // Starts as an array so that one argument is still a list: list_of("r1") gives ["r1"], and the
  // arguments keep their order.
  Json out = Json::array();
  (out.push_back(Json(v)), ...);
  return out;
}

// Keeps an absent pass phrase (null) apart from an empty one (""), so a test can tell which of the
// two reached the body.
Json text_or_null(const std::optional<sales_account::Text>& t) {
  return t ? Json(std::string(t->view())) : Json(nullptr);
}

// Bodies that note their arguments and answer {"body": name}; the inbox and
// the approval wait on a hold when one is set.
wallet_link::Bodies noting(Seen& seen, std::shared_ptr<Hold>* inbox_hold = nullptr,
                           std::shared_ptr<Hold>* approve_hold = nullptr) {
  using sales_account::Text;
  auto done = [](const char* name) { return Json{{"body", name}}; };
  wallet_link::Bodies b;
  // A coroutine lambda finds its captures in the closure, not in its own frame, so the closure
  // must outlive the run. seen is held by reference and must outlive it too.
  b.offer = [&seen, done](Text pass, std::string name) -> rt::Task<Result<Json>> {
    seen.note("offer", list_of(std::string(pass.view()), name));
    co_return done("offer");
  };
  b.offer_again = [&seen, done]() -> rt::Task<Result<Json>> {
    seen.note("offer_again", Json::array());
    co_return done("offer_again");
  };
  b.cancel = [&seen]() -> Result<Json> {
    seen.note("cancel", Json::array());
    return Json(nullptr);
  };
  // inbox_hold points at the test's shared pointer and is read on each run, so a test can set a
  // hold after the commands were registered.
  b.inbox = [&seen, done, inbox_hold]() -> rt::Task<Result<Json>> {
    // Counted before it is noted: a test that sees the note can rely on the count already
    // including this run.
    seen.enter();
    seen.note("inbox", Json::array());
    std::shared_ptr<Hold> hold = inbox_hold != nullptr ? *inbox_hold : nullptr;
    auto wait = [hold] {
      if (hold) hold->wait();
    };
    // The blocking wait goes to a waiting thread and the coroutine is suspended meanwhile. The
    // closure owns a share of the hold, which therefore lives until the wait ends.
    co_await rt::waiting(std::move(wait));
    --seen.inside;
    co_return done("inbox");
  };
  b.confirm = [&seen, done](std::string daily, std::string phone) -> rt::Task<Result<Json>> {
    seen.note("confirm", list_of(daily, phone));
    co_return done("confirm");
  };
  b.list = [&seen]() -> Result<Json> {
    seen.note("list", Json::array());
    return Json{{"body", "list"}};
  };
  b.revoke = [&seen, done](std::string link) -> rt::Task<Result<Json>> {
    seen.note("revoke", list_of(link));
    co_return done("revoke");
  };
  b.set_limit = [&seen, done](std::string link, std::string daily, Text pass) -> rt::Task<Result<Json>> {
    seen.note("set_limit", list_of(link, daily, std::string(pass.view())));
    co_return done("set_limit");
  };
  b.review = [&seen, done](std::string id) -> rt::Task<Result<Json>> {
    seen.note("review", list_of(id));
    co_return done("review");
  };
  b.approve = [&seen, done, approve_hold](std::string id, std::string fingerprint,
                                          std::optional<Text> pass) -> rt::Task<Result<Json>> {
    // Noted before the wait, so a test can poll for this entry to learn that the approval is
    // inside its body.
    seen.note("approve", list_of(id, fingerprint, text_or_null(pass)));
    std::shared_ptr<Hold> hold = approve_hold != nullptr ? *approve_hold : nullptr;
    auto wait = [hold] {
      if (hold) hold->wait();
    };
    co_await rt::waiting(std::move(wait));
    co_return done("approve");
  };
  b.refuse = [&seen, done](std::string id) -> rt::Task<Result<Json>> {
    seen.note("refuse", list_of(id));
    co_return done("refuse");
  };
  return b;
}

// Runs the command layer over the noting bodies, with the data folder in a temporary directory.
// Both holds start out null, so bodies don't wait unless a test sets one.
class WalletLinkCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(tmp_ / "app");
    wallet_link::register_commands_with(table_, noting(seen_, &inbox_hold_, &approve_hold_));
  }

  // Member order matters. home_ is built from tmp_, and table_ comes last so that it is destroyed
  // first, while the seen_ and the holds its bodies point at still exist.
  TempDir tmp_;
  EnvGuard home_{"ZULTO_VEZAV_HOME", (tmp_ / "app").string()};
  Seen seen_;
  std::shared_ptr<Hold> inbox_hold_;
  std::shared_ptr<Hold> approve_hold_;
  lib::Table table_;
};

// ---------------------------------------------------------------------------

TEST_F(WalletLinkCommands, registers_the_eleven_commands_two_at_once_and_nine_as_tasks) {
  const std::map<std::string, lib::Kind> expected = {
      {"wallet_link_offer", lib::Kind::Task},   {"wallet_link_offer_again", lib::Kind::Task},
      {"wallet_link_cancel", lib::Kind::Sync},  {"wallet_link_inbox", lib::Kind::Task},
      {"wallet_link_confirm", lib::Kind::Task}, {"wallet_link_list", lib::Kind::Sync},
      {"wallet_link_revoke", lib::Kind::Task},  {"wallet_link_set_limit", lib::Kind::Task},
      {"wallet_link_review", lib::Kind::Task},  {"wallet_link_approve", lib::Kind::Task},
      {"wallet_link_refuse", lib::Kind::Task},
  };
  std::map<std::string, lib::Kind> registered;
  // Entry names are given as pointer and length, so the string is built from both. Comparing whole
  // maps then reports a missing command, an extra one and a wrong kind alike.
  for (const auto& e : table_.entries())
    registered[std::string(e.name.data(), e.length)] = e.kind;
  EXPECT_EQ(registered, expected);

  // The same check for the program's real registration. at() throws on a name outside the expected
  // list, which fails the test.
  lib::Table program;
  wallet_link::register_commands(program);
  ASSERT_EQ(program.entries().size(), expected.size());
  for (const auto& e : program.entries())
    EXPECT_EQ(expected.at(std::string(e.name.data(), e.length)), e.kind);
}

TEST_F(WalletLinkCommands, hands_every_argument_to_its_body_unchanged) {
  struct Case {
    const char* command;
    Json payload;
    const char* body;
    // The argument list the body should note, in the order of its parameters and not of the
    // payload's keys.
    Json seen;
  };
  // Spaces, a tab, a comma in a number and empty texts must arrive as they were sent: trimming and
  // checking are not this layer's work. A pass phrase that is null and one that is absent both
  // arrive as null, and the extra key of the last case is ignored.
  const Case cases[] = {
      {"wallet_link_offer", {{"passphrase", " pw "}, {"name", ""}}, "offer", Json::array({" pw ", ""})},
      {"wallet_link_offer_again", Json::object(), "offer_again", Json::array()},
      {"wallet_link_inbox", Json::object(), "inbox", Json::array()},
      {"wallet_link_confirm",
       {{"dailyRvn", " 1,000 "}, {"phoneName", "\t폰"}},
       "confirm",
       Json::array({" 1,000 ", "\t폰"})},
      {"wallet_link_revoke", {{"linkId", "AB"}}, "revoke", Json::array({"AB"})},
      {"wallet_link_set_limit",
       {{"linkId", "l"}, {"dailyRvn", "0"}, {"passphrase", ""}},
       "set_limit",
       Json::array({"l", "0", ""})},
      {"wallet_link_review", {{"id", "r1"}}, "review", Json::array({"r1"})},
      {"wallet_link_approve",
       {{"id", "r1"}, {"fingerprint", "f"}, {"passphrase", "pw"}},
       "approve",
       Json::array({"r1", "f", "pw"})},
      {"wallet_link_approve",
       {{"id", "r1"}, {"fingerprint", "f"}, {"passphrase", nullptr}},
       "approve",
       Json::array({"r1", "f", nullptr})},
      {"wallet_link_approve",
       {{"id", "r1"}, {"fingerprint", "f"}},
       "approve",
       Json::array({"r1", "f", nullptr})},
      {"wallet_link_refuse", {{"id", "r2"}, {"extra", 5}}, "refuse", Json::array({"r2"})},
  };
  for (const auto& c : cases) {
    // Several cases share the approve body and seen_ lives for the whole test, so the count is
    // compared with the one before the call. Exactly one more means the body ran once.
    const auto before = seen_.of(c.body).size();
    const auto a = call(table_, c.command, c.payload);
    ASSERT_TRUE(a) << c.command << " " << c.payload.dump() << ": " << error_of(a);
    EXPECT_EQ(*a, (Json{{"body", c.body}})) << c.command;
    const auto calls = seen_.of(c.body);
    ASSERT_EQ(calls.size(), before + 1) << c.command;
    EXPECT_EQ(calls.back(), c.seen) << c.command << " " << c.payload.dump();
  }
}

TEST_F(WalletLinkCommands, refuses_a_missing_null_or_wrong_argument_before_the_body) {
  struct Case {
    const char* command;
    Json payload;
    const char* body;
    const char* key;  // the argument the refusal names
  };
  // Covers keys that are absent, null or of another type, and a payload that is a list instead of
  // an object. Nothing is converted: 1000 as a number is refused for dailyRvn, although "1000"
  // would be a text.
  const Case cases[] = {
      {"wallet_link_offer", {{"name", "desk"}}, "offer", "passphrase"},
      {"wallet_link_offer", {{"passphrase", "pw"}, {"name", nullptr}}, "offer", "name"},
      {"wallet_link_confirm", {{"dailyRvn", 1000}, {"phoneName", "p"}}, "confirm", "dailyRvn"},
      {"wallet_link_confirm", {{"dailyRvn", "1"}}, "confirm", "phoneName"},
      {"wallet_link_revoke", Json::object(), "revoke", "linkId"},
      // Before any look at the limit: the pass phrase is missing.
      {"wallet_link_set_limit", {{"linkId", "l"}, {"dailyRvn", "-5"}}, "set_limit", "passphrase"},
      // Arguments are read in order: the first bad one is named.
      {"wallet_link_set_limit", {{"dailyRvn", "1"}}, "set_limit", "linkId"},
      {"wallet_link_review", {{"id", nullptr}}, "review", "id"},
      {"wallet_link_approve", {{"fingerprint", "f"}}, "approve", "id"},
      {"wallet_link_approve", {{"id", "r"}, {"fingerprint", true}}, "approve", "fingerprint"},
      {"wallet_link_approve",
       {{"id", "r"}, {"fingerprint", "f"}, {"passphrase", 5}},
       "approve",
       "passphrase"},
      {"wallet_link_refuse", {{"id", Json::array({"r"})}}, "refuse", "id"},
      {"wallet_link_refuse", Json::array({"r"}), "refuse", "id"},
  };
  for (const auto& c : cases) {
    const auto a = call(table_, c.command, c.payload);
    ASSERT_FALSE(a) << c.command << " " << c.payload.dump();
    // The refusal has to name both the command and the argument, so that a caller can find the
    // mistake from the text alone.
    EXPECT_NE(a.error().find(c.command), std::string::npos) << a.error();
    EXPECT_NE(a.error().find(c.key), std::string::npos) << a.error();
    EXPECT_TRUE(seen_.of(c.body).empty()) << c.command << " " << c.payload.dump() << " reached its body";
  }
}

TEST_F(WalletLinkCommands, cancel_answers_null_with_or_without_an_offer_and_list_answers_at_once) {
  // value_or turns an error into the text "failed", which can't equal the expected value, so the
  // check fails cleanly instead of reading a value that isn't there.
  EXPECT_EQ(call(table_, "wallet_link_cancel").value_or(Json("failed")), Json(nullptr));
  EXPECT_EQ(call(table_, "wallet_link_list").value_or(Json("failed")), (Json{{"body", "list"}}));
}

TEST_F(WalletLinkCommands, two_inbox_calls_run_one_after_the_other) {
  // Set before the call is sent, because the body reads the hold when it runs.
  inbox_hold_ = std::make_shared<Hold>();
  auto first = send(table_, "wallet_link_inbox", Json::object());
  // The first is inside its body before the second is sent.
  for (int i = 0; i < 6000 && seen_.of("inbox").empty(); ++i)
    std::this_thread::sleep_for(10ms);
  ASSERT_EQ(seen_.of("inbox").size(), 1u);
  auto second = send(table_, "wallet_link_inbox", Json::object());
  // Room for the second to get in if the gate let it; it must not.
  for (int i = 0; i < 30 && seen_.of("inbox").size() < 2; ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(seen_.of("inbox").size(), 1u) << "the second inbox ran while the first held the gate";
  // One release is enough for both calls: the second body finds the same hold already open.
  inbox_hold_->release();
  EXPECT_TRUE(answer_of(*first));
  EXPECT_TRUE(answer_of(*second));
  EXPECT_EQ(seen_.of("inbox").size(), 2u);
  // The counts above show that both ran; this shows that they never overlapped, not even after the
  // release.
  EXPECT_EQ(seen_.most_inside.load(), 1);
}

TEST_F(WalletLinkCommands, list_and_cancel_answer_while_an_approval_is_in_its_body) {
  approve_hold_ = std::make_shared<Hold>();
  auto approval = send(table_, "wallet_link_approve", Json{{"id", "r"}, {"fingerprint", "f"}});
  for (int i = 0; i < 6000 && seen_.of("approve").empty(); ++i)
    std::this_thread::sleep_for(10ms);
  ASSERT_EQ(seen_.of("approve").size(), 1u);

  EXPECT_EQ(call(table_, "wallet_link_list").value_or(Json("failed")), (Json{{"body", "list"}}));
  EXPECT_EQ(call(table_, "wallet_link_cancel").value_or(Json("failed")), Json(nullptr));
  // A wait of zero is just a look. Not ready here means that list and cancel answered before the
  // approval finished, not after it.
  EXPECT_EQ(approval->future.wait_for(0s), std::future_status::timeout) << "the approval is still held";

  approve_hold_->release();
  EXPECT_EQ(answer_of(*approval).value_or(Json("failed")), (Json{{"body", "approve"}}));
}

// The child: holds the lock of the data folder until its parent lets go or dies.
constexpr const char* kHolderRequest = "SABLEWICK_TEST_WALLET_LINK_HOLDER";

// The same test runs in two processes. The parent starts it again as a child that holds the lock,
// and they signal each other through files: "held" from the child, "release" from the parent.
TEST_F(WalletLinkCommands, a_second_program_on_the_same_data_folder_is_refused) {
  if (const char* request = std::getenv(kHolderRequest)) {
    // The child's fixture has made a temporary folder of its own, so the lock and the signal files
    // must use the parent's path.
    const fs::path dir(request);
    auto lock = payout_guard::ProcessLock::take(dir / "app", "wallet-link");
    if (!lock) std::_Exit(3);
    // Written after the lock is taken, so the file's presence tells the parent that the lock is
    // held.
    testing_support::write_file(dir / "held", "yes");
    const pid_t parent = ::getppid();
    // The parent's id changes when the parent dies, which ends the loop and keeps a forgotten
    // child from holding the lock on.
    while (!fs::exists(dir / "release") && ::getppid() == parent)
      std::this_thread::sleep_for(20ms);
    // _Exit runs no destructors, so the lock is given up by the end of the process and not by its
    // own cleanup.
    std::_Exit(0);
  }

  pid_t holder = -1;
  (void)testing_support::run_this_test_again(kHolderRequest, tmp_.path(), tmp_ / "result", &holder);
  ASSERT_GT(holder, 0);
  for (int i = 0; i < 6000 && !fs::exists(tmp_ / "held"); ++i)
    std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(fs::exists(tmp_ / "held")) << "the child did not take the lock";

  // Every task command, each with all it reads.
  const Json args = {{"passphrase", "p"}, {"name", "n"},   {"dailyRvn", "1"},    {"phoneName", "p"},
                     {"linkId", "l"},     {"id", "r"},     {"fingerprint", "f"}};
  // One set of arguments serves all nine, since keys a command doesn't read are ignored. With
  // nothing missing, a refusal can't come from the argument checks.
  const char* tasks[][2] = {{"wallet_link_offer", "offer"},     {"wallet_link_offer_again", "offer_again"},
                            {"wallet_link_inbox", "inbox"},     {"wallet_link_confirm", "confirm"},
                            {"wallet_link_revoke", "revoke"},   {"wallet_link_set_limit", "set_limit"},
                            {"wallet_link_review", "review"},   {"wallet_link_approve", "approve"},
                            {"wallet_link_refuse", "refuse"}};
  for (const auto& [command, body] : tasks) {
    const auto refused = call(table_, command, args);
    ASSERT_FALSE(refused) << command;
    // The text says that another window or program is using the phone wallet link, and asks to
    // close that one and try again.
    EXPECT_EQ(refused.error(),
              "다른 창이나 프로그램에서 폰 지갑 연결을 쓰고 있어요. 그쪽을 닫은 뒤 다시 해 주세요.");
    EXPECT_TRUE(seen_.of(body).empty()) << command << " ran beside another program";
  }
  // The two at once never take the lock.
  EXPECT_TRUE(call(table_, "wallet_link_list"));

  testing_support::write_file(tmp_ / "release", "go");
  int status = 0;
  // Waits until the child is really gone; the inbox call below needs the lock that ends with it.
  ASSERT_EQ(::waitpid(holder, &status, 0), holder);
  // Status 0 means the child got the lock and left its loop; 3 would mean it never got the lock.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const auto after = call(table_, "wallet_link_inbox");
  EXPECT_TRUE(after) << error_of(after);
  // One note in total: the successful call now, and none from the inbox call refused earlier.
  EXPECT_EQ(seen_.of("inbox").size(), 1u);
}

// ---------------------------------------------------------------------------
// The program's own bodies behind the two commands that answer at once.

class WalletLinkProgramCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(tmp_ / "app");
    wallet_link::register_commands(table_);
  }
  // SESSION is shared by the whole process, so a session left in it would be seen by the next
  // test. It is cleared under its own mutex.
  void TearDown() override {
    std::lock_guard lock(wallet_link::SESSION.mutex);
    wallet_link::SESSION.session.reset();
  }

  TempDir tmp_;
  EnvGuard home_{"ZULTO_VEZAV_HOME", (tmp_ / "app").string()};
  lib::Table table_;
};

TEST_F(WalletLinkProgramCommands, cancel_answers_null_without_an_offer_and_forgets_an_open_one) {
  EXPECT_EQ(call(table_, "wallet_link_cancel").value_or(Json("failed")), Json(nullptr));
  {
    std::lock_guard lock(wallet_link::SESSION.mutex);
    wallet_link::Session open;
    // An empty offer is enough to count as open. The inner block gives the mutex back before
    // cancel is called on the same session.
    open.offer.emplace();
    wallet_link::SESSION.session = open;
  }
  EXPECT_EQ(call(table_, "wallet_link_cancel").value_or(Json("failed")), Json(nullptr));
  std::lock_guard lock(wallet_link::SESSION.mutex);
  // Cancel drops the whole session, not just the offer inside it.
  EXPECT_FALSE(wallet_link::SESSION.session.has_value());
}

TEST_F(WalletLinkProgramCommands, list_reads_the_data_folder_state) {
  // With no state file yet, the list answers two empty arrays and not an error.
  EXPECT_EQ(call(table_, "wallet_link_list").value_or(Json("failed")),
            (Json{{"pending", Json::array()}, {"links", Json::array()}}));
  // Valid JSON of the wrong shape: links is a number where a list belongs. The second call must
  // read the file afresh and refuse, with a text saying that the record is broken and that it
  // stopped without overwriting it.
  testing_support::write_file(tmp_ / "app" / "wallet-link" / "state.json", "{\"links\": 5}");
  const auto broken = call(table_, "wallet_link_list");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), "연결 기록이 깨져 있어요. 덮어쓰지 않고 멈췄어요.");
}

// ---------------------------------------------------------------------------
// The program's payment bodies behind the commands: a stand-in node with an
// encrypted wallet, the link key in a private keyring, and relay targets on
// closed local ports (nothing leaves this computer; deliveries just wait).

class WalletLinkCommandsIntegration : public pay_test::PayFixture {
 protected:
  // Runs once for the suite, so its tests share one keyring. why_ stays empty on success and
  // otherwise holds the reason that SetUp gives for skipping.
  static void SetUpTestSuite() { keyring_ = &testing_support::PrivateKeyring::shared(&why_); }
  void SetUp() override {
    // Skipping returns from SetUp here, before the base fixture is set up or any command is
    // registered.
    if (!why_.empty()) GTEST_SKIP() << "no private keyring: " << why_;
    pay_test::PayFixture::SetUp();
    app_lock::set_locked(false);
    wallet_link::register_commands(table_);
  }
  // libsecret keeps a little of a stored item until the item is gone.
  void TearDown() override {
    // TearDown also runs after a skipped SetUp, so the item is cleared just when there was a
    // private keyring to hold it.
    if (why_.empty()) keyring::clear(wallet_link::keystore::item_for(paths::app_dir()));
    pay_test::PayFixture::TearDown();
  }

  // Takes a free port from the system and closes it again, which leaves a number with nothing
  // listening behind it.
  static std::string closed_port() {
    std::uint16_t port = 0;
    ::close(testing_support::bind_loopback(&port, false));
    return std::to_string(port);
  }

  static inline testing_support::PrivateKeyring* keyring_ = nullptr;
  static inline std::string why_;
  // Set while the fixture is being built, so both relay settings are in place before SetUp
  // registers the commands.
  EnvGuard relays_{"SABLEWICK_NOSTR_RELAYS", "ws://127.0.0.1:" + closed_port()};
  EnvGuard own_relay_{"SABLEWICK_PHONE_PORT", closed_port()};
  lib::Table table_;
};

TEST_F(WalletLinkCommandsIntegration, an_approval_without_a_pass_phrase_reaches_the_body_which_asks_for_one) {
  // The review comes first because the approval has to carry the fingerprint it returns.
  const auto reviewed = call(table_, "wallet_link_review", Json{{"id", "r1"}});
  ASSERT_TRUE(reviewed) << reviewed.error();
  const std::string fingerprint = (*reviewed)["fingerprint"];
  // Null and absent must behave alike. The refused first try also must not use up the request, as
  // the second gets the same answer: the wallet is locked, enter the pass phrase.
  for (const Json& payload : {Json{{"id", "r1"}, {"fingerprint", fingerprint}, {"passphrase", nullptr}},
                              Json{{"id", "r1"}, {"fingerprint", fingerprint}}}) {
    const auto a = call(table_, "wallet_link_approve", payload);
    ASSERT_FALSE(a) << payload.dump();
    EXPECT_EQ(a.error(), "지갑이 잠겨 있어요. 암호를 넣어 주세요.") << payload.dump();
  }
  EXPECT_EQ(count("sendrawtransaction"), 0);
}

TEST_F(WalletLinkCommandsIntegration, the_list_answers_while_an_approval_waits_on_the_node) {
  const auto reviewed = call(table_, "wallet_link_review", Json{{"id", "r1"}});
  ASSERT_TRUE(reviewed) << reviewed.error();
  // Makes the node hold back this one call, which stops the approval in the middle of sending
  // until standin_release.
  node_.rpc("standin_hold", Json::array({"sendrawtransaction"}));
  auto approval =
      send(table_, "wallet_link_approve",
           Json{{"id", "r1"}, {"fingerprint", (*reviewed)["fingerprint"]}, {"passphrase", pay_test::kPass}});
  wait_held();

  const auto listed = call(table_, "wallet_link_list");
  ASSERT_TRUE(listed) << listed.error();
  // A request being sent is no longer pending, so r1 is gone from this list while its link stays.
  EXPECT_EQ((*listed)["pending"], Json::array()) << "the request is being sent";
  ASSERT_EQ((*listed)["links"].size(), 1u);
  // The gate holds every other task meanwhile.
  auto refusal = send(table_, "wallet_link_refuse", Json{{"id", "r1"}});
  EXPECT_EQ(refusal->future.wait_for(300ms), std::future_status::timeout);
  EXPECT_EQ(approval->future.wait_for(0s), std::future_status::timeout);

  node_.rpc("standin_release", Json::array({"sendrawtransaction"}));
  const auto approved = answer_of(*approval);
  ASSERT_TRUE(approved) << approved.error();
  EXPECT_TRUE((*approved)["txid"].is_string());
  const auto refused = answer_of(*refusal);
  ASSERT_FALSE(refused);
  // The text says that the request was already handled or doesn't exist. The late refusal changes
  // nothing about the payment, which went out once.
  EXPECT_EQ(refused.error(), "이미 처리했거나 없는 요청이에요.");
  EXPECT_EQ(count("sendrawtransaction"), 1);
}

TEST_F(WalletLinkCommandsIntegration, the_inbox_first_records_a_payment_the_node_shows_was_made) {
  // An approval whose transaction went out but whose recording did not
  // happen: the request still says "sending" with the expected id.
  node_.rpc("walletpassphrase", Json::array({pay_test::kPass, 30}));
  // Pays through the node directly, past the commands. This is a different call from
  // sendrawtransaction, so the count at the end still shows whether the inbox sent anything
  // itself.
  const std::string txid = node_.rpc("sendtoaddress", Json::array({pay_test::kPayee, 1.5}));
  node_.rpc("walletlock");
  // Loads the saved state before editing it, so that saving changes the two fields of r1 and keeps
  // the rest.
  state_ = state();
  state_.requests.at("r1").status = "sending";
  state_.requests.at("r1").txid = txid;
  save_state();

  const auto inbox = call(table_, "wallet_link_inbox");
  ASSERT_TRUE(inbox) << inbox.error();
  // The relays are closed ports, so the inbox is offline. The payment must be recorded all the
  // same, from what the node knows.
  EXPECT_EQ((*inbox)["online"], false);
  const auto after = state();
  EXPECT_EQ(after.requests.at("r1").status, "sent");
  EXPECT_EQ(after.requests.at("r1").txid, txid);
  // The payment also gets its entry in spends, under the request's id, and not just the new
  // status.
  EXPECT_EQ(after.spends.count("r1"), 1u);
  // Settling the request must not pay it a second time.
  EXPECT_EQ(count("sendrawtransaction"), 0);
}

}  // namespace
