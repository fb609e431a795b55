// The record of issues whose outcome is open: its names, the file and its
// limits, mark and clear, the decision against the wallet's asset rows, the
// check against the stand-in node, the standing an issuing command asks for,
// the two locks' order, and saves killed part way.
#include "assets/issue_unknown.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/json.h"
#include "node/vezav.h"
#include "shell/lib.h"
#include "shell/rt.h"
#include "support/command.h"
#include "support/standin.h"
#include "support/testing.h"

namespace issue_unknown_test {
namespace {

namespace fs = std::filesystem;
using issue_unknown::Outcome;
using issue_unknown::Record;
using testing_support::EnvGuard;
using testing_support::read_file;
using testing_support::TempDir;

// These are the exact texts the commands answer. The tests compare them whole, so a change of
// wording in a command has to be made here as well.
const std::string kBadName = "자산 이름을 확인해 주세요.";
const std::string kBadKind = "무엇을 발행하는지 다시 골라 주세요.";
const std::string kBadState = "상태가 올바르지 않아요.";
const std::string kSaveFailed =
    "이 컴퓨터에 기록을 남기지 못했어요. 앱 자료 폴더 권한과 여유 공간을 확인해 주세요.";

constexpr std::int64_t kT = 1'900'000'000;

// Goes through the command table, as a caller of the app would. The table is new on each call, yet
// one call sees what an earlier one did, because the state lives in the file and in the set of
// names being sent.
lib::Answer call(const std::string& name, Json args) {
  lib::Table table;
  issue_unknown::register_commands(table);
  return testing_support::command(table, name, std::move(args));
}

// A probe left out goes in as JSON null, and the entry then takes the name itself as its probe.
lib::Answer mark(const std::string& name, const std::string& kind, const std::string& state,
                 const Json& probe = nullptr) {
  return call("issue_unknown_mark", {{"name", name}, {"kind", kind}, {"probe", probe}, {"state", state}});
}

lib::Answer clear(const std::string& name) {
  return call("issue_unknown_clear", {{"name", name}});
}

// The set is reached through a callback, so the answer is copied into a local and no reference to
// the set is kept after the call.
bool sending(const std::string& name) {
  bool in = false;
  issue_unknown::sending_set([&](std::set<std::string>& names) { in = names.contains(name); });
  return in;
}

// A data folder of its own, a clock the test sets, and nothing left in the
// set of names being sent.
class IssueUnknown : public ::testing::Test {
 protected:
  // The clock callback reads a member of this fixture, so TearDown has to take it out before the
  // fixture dies. The set of names belongs to the process and outlives a test, so it is emptied at
  // both ends.
  void SetUp() override {
    issue_unknown::use_clock([this] { return clock_.load(); });
    issue_unknown::sending_set([](std::set<std::string>& names) { names.clear(); });
  }
  void TearDown() override {
    issue_unknown::use_clock({});
    issue_unknown::sending_set([](std::set<std::string>& names) { names.clear(); });
  }
  fs::path file() const { return app_ / "issue_unknown.json"; }
  Json entries() const { return Json::parse(read_file(file())); }
  // Puts a list into the file without going through mark. The set of names stays as it was, which
  // is how a test makes entries that this run never sent.
  void write(const Json& list) const { testing_support::write_file(file(), list.dump(2)); }

  TempDir tmp_;
  // The order of these members matters: app_ is built from tmp_, and home_ from app_. They are
  // destroyed the other way round, so the folder outlives the guard that names it.
  fs::path app_ = tmp_ / "app";
  EnvGuard home_{"ZULTO_VEZAV_HOME", app_.string()};
  // Atomic because the clock callback may be called from the worker threads of the lock tests.
  std::atomic<std::int64_t> clock_{kT};
};

// ---------------------------------------------------------------------------
// Names

TEST(IssueUnknownNames, trims_the_ends_and_refuses_empty_long_or_spaced_names) {
  std::string korean64;
  for (int i = 0; i < 64; ++i)
    korean64 += "가";
  // The limit counts characters, not bytes: 64 three-byte letters pass and a 65th is refused. The
  // name with a zero byte is built with its length, 7, since a plain literal would end at the zero
  // and give the valid name MY. The last row is not valid UTF-8.
  const struct {
    std::string given;
    std::string cleaned;  // empty: refused
  } cases[] = {
      {"SHOP", "SHOP"},
      {"  SHOP\t\n", "SHOP"},
      {"\u3000SHOP\u00a0", "SHOP"},  // Unicode white space at the ends goes too
      {"ROOT#a-tag", "ROOT#a-tag"},
      {korean64, korean64},  // 64 characters, 192 bytes
      {korean64 + "가", ""},
      {std::string(64, 'A'), std::string(64, 'A')},
      {std::string(65, 'A'), ""},
      {"", ""},
      {"   ", ""},
      {"MY SHOP", ""},
      {"MY\u3000SHOP", ""},
      {"MY\tSHOP", ""},
      {std::string("MY\0SHOP", 7), ""},
      {"MY\x7fSHOP", ""},
      {"MY\u0085SHOP", ""},
      {"\xff\xfe", ""},
  };
  for (const auto& c : cases) {
    const auto got = issue_unknown::check_name(c.given);
    if (c.cleaned.empty()) {
      ASSERT_FALSE(got) << c.given;
      EXPECT_EQ(got.error(), kBadName);
    } else {
      ASSERT_TRUE(got) << c.given;
      EXPECT_EQ(*got, c.cleaned);
    }
  }
}

TEST_F(IssueUnknown, a_spaced_name_is_refused_by_all_three_commands) {
  // All three commands run before the loop body starts, so the check after the loop covers them
  // together: a refused name does not even create the file.
  for (const auto& got : {mark("MY SHOP", "root", "sending"), clear("MY SHOP"),
                          call("issue_unknown_check", {{"name", "MY SHOP"}, {"kind", "root"}})}) {
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), kBadName);
  }
  EXPECT_FALSE(fs::exists(file()));
}

// ---------------------------------------------------------------------------
// Mark and clear

TEST_F(IssueUnknown, a_mark_writes_the_entry_and_refuses_a_bad_kind_state_or_probe) {
  ASSERT_TRUE(mark(" SHOP ", "root", "sending"));
  // The name was given with a space at each end, and both the name and the probe made from it are
  // stored trimmed.
  const Json list = entries();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(testing_support::keys_in_order(list[0]),
            (std::vector<std::string>{"name", "kind", "probe", "state", "at"}));
  EXPECT_EQ(
      list[0].dump(),
      Json({{"name", "SHOP"}, {"kind", "root"}, {"probe", "SHOP"}, {"state", "sending"}, {"at", kT}}).dump());
  EXPECT_EQ(read_file(file()), list.dump(2)) << "pretty-printed with two spaces";
  // Only the owner may read or write the record.
  EXPECT_EQ(testing_support::mode_of(file()), 0600u);
  EXPECT_TRUE(sending("SHOP"));

  // Kinds are matched by exact case, so Root is refused. A given probe has to pass the same rule
  // as a name and answers the same error.
  const struct {
    std::string kind, state;
    Json probe;
    std::string error;
  } refused[] = {
      {"token", "sending", nullptr, kBadKind},  {"Root", "sending", nullptr, kBadKind},
      {"root", "done", nullptr, kBadState},     {"root", "", nullptr, kBadState},
      {"root", "sending", "ROOT #1", kBadName},
  };
  for (const auto& r : refused) {
    const auto got = mark("OTHER", r.kind, r.state, r.probe);
    ASSERT_FALSE(got) << r.kind << " " << r.state;
    EXPECT_EQ(got.error(), r.error);
  }
  // A refusal comes before any effect: the list still has its one entry, and OTHER never stays in
  // the set of names being sent.
  EXPECT_EQ(entries().size(), 1u);
  EXPECT_FALSE(sending("OTHER"));

  // Every kind of the list; a blank probe is the name.
  for (const std::string kind : {"sub", "root", "bulk", "unique", "reissue", "qualifier", "restricted"})
    ASSERT_TRUE(mark("K" + kind, kind, "unknown", "  ")) << kind;
  EXPECT_EQ(entries().back()["probe"], "Krestricted");
}

TEST_F(IssueUnknown, an_unknown_mark_keeps_the_start_of_the_send) {
  ASSERT_TRUE(mark("SHOP", "root", "sending"));
  clock_ = kT + 100;
  ASSERT_TRUE(mark("SHOP", "root", "unknown"));
  // The hour after which an open send is given up counts from this time. If the unknown mark took
  // the present time instead, a slow send would wait longer and its wallet row could look too old.
  EXPECT_EQ(entries()[0]["at"], kT);
  EXPECT_EQ(entries()[0]["state"], "unknown");
  EXPECT_FALSE(sending("SHOP"));
  // A sending mark always starts again.
  clock_ = kT + 200;
  ASSERT_TRUE(mark("SHOP", "root", "sending"));
  EXPECT_EQ(entries()[0]["at"], kT + 200);
  // An unknown mark without an earlier entry, or over one whose time is no integer, takes now.
  write(Json::array(
      {{{"name", "SHOP"}, {"kind", "root"}, {"probe", "SHOP"}, {"state", "sending"}, {"at", 5.5}}}));
  clock_ = kT + 300;
  ASSERT_TRUE(mark("SHOP", "root", "unknown"));
  ASSERT_TRUE(mark("NEW", "root", "unknown"));
  // SHOP had the time 5.5, which is no integer, and NEW had no entry at all, so both take the
  // clock's kT + 300.
  EXPECT_EQ(entries()[0]["at"], kT + 300);
  EXPECT_EQ(entries()[1]["at"], kT + 300);
}

// After the first loop the list is N0 to N49. Marking N0 again takes it from the front and appends
// it, giving N1 to N49 and then N0, still fifty. N50 would be the fifty-first, so N1 goes and N2
// leads.
TEST_F(IssueUnknown, keeps_fifty_entries_one_per_name_oldest_first) {
  for (int i = 0; i < 50; ++i)
    ASSERT_TRUE(mark("N" + std::to_string(i), "root", "unknown"));
  ASSERT_TRUE(mark("N0", "sub", "unknown"));  // replaced and moved to the end
  Json list = entries();
  ASSERT_EQ(list.size(), 50u);
  EXPECT_EQ(list[0]["name"], "N1");
  EXPECT_EQ(list[49]["name"], "N0");
  EXPECT_EQ(list[49]["kind"], "sub");
  ASSERT_TRUE(mark("N50", "root", "unknown"));  // the 51st name drops the oldest
  list = entries();
  ASSERT_EQ(list.size(), 50u);
  EXPECT_EQ(list[0]["name"], "N2");
  EXPECT_EQ(list[49]["name"], "N50");
}

TEST_F(IssueUnknown, a_clear_removes_the_entry_and_the_name_being_sent) {
  ASSERT_TRUE(mark("SHOP", "root", "sending"));
  ASSERT_TRUE(mark("CAFE", "root", "unknown"));
  // Clear trims the name just as mark does; without that, the padded name would match neither the
  // entry nor the set.
  const auto got = clear(" SHOP ");
  ASSERT_TRUE(got) << got.error();
  EXPECT_TRUE(got->is_null());
  EXPECT_FALSE(sending("SHOP"));
  ASSERT_EQ(entries().size(), 1u);
  EXPECT_EQ(entries()[0]["name"], "CAFE");
}

TEST_F(IssueUnknown, a_clear_without_an_entry_writes_nothing) {
  ASSERT_TRUE(clear("SHOP"));
  EXPECT_FALSE(fs::exists(file()));
  write(Json::array({{{"name", "CAFE"}}}));
  // The text alone could not show a rewrite, since the same list would be saved with the same
  // bytes. The modification time has to stay as well.
  const auto before = fs::last_write_time(file());
  const std::string text = read_file(file());
  ASSERT_TRUE(clear("SHOP"));
  EXPECT_EQ(read_file(file()), text);
  EXPECT_EQ(fs::last_write_time(file()), before);
}

TEST_F(IssueUnknown, a_file_that_is_no_array_is_moved_aside_and_the_record_starts_empty) {
  // Three ways to be no array: an object, text that does not parse, and a valid JSON number.
  for (const std::string bad : {R"({"name":"SHOP"})", "not json", "7"}) {
    // The clock gives the same second in each round, so the file moved aside has the same name
    // each time. Emptying the folder keeps one round's copy from standing in for the next one's.
    fs::remove_all(app_);
    testing_support::write_file(file(), bad);
    clock_ = kT + 7;
    // Asking for a name's standing is enough to move the bad file aside; no mark is needed. The
    // old bytes are kept under a name that carries the clock's time.
    EXPECT_EQ(issue_unknown::record_of("SHOP"), Record::None);
    EXPECT_FALSE(fs::exists(file())) << bad;
    EXPECT_EQ(read_file(app_ / ("issue_unknown.corrupt-" + std::to_string(kT + 7) + ".json")), bad);
    ASSERT_TRUE(mark("CAFE", "root", "unknown"));
    EXPECT_EQ(entries().size(), 1u);
  }
  // Elements of any shape in an array are kept as they are.
  write(Json::array({7, "x", {{"name", "SHOP"}}}));
  ASSERT_TRUE(mark("CAFE", "root", "unknown"));
  // Three planted elements and the new entry. An element that is no object, or lacks most of the
  // fields, is neither dropped nor a reason to refuse the save.
  EXPECT_EQ(entries().size(), 4u);
  EXPECT_EQ(entries()[0], 7);
}

// No file this process writes may grow past one byte while it lives (the
// signal that would end the process is ignored): reads go on, every save
// fails, whoever runs the test.
class NoWrites {
 public:
  // With the signal ignored, a write past the limit fails with an error that the save can report.
  // The limit holds for the whole process, including a test log sent to a file, so the guard is
  // kept to small blocks.
  NoWrites() {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    old_signal_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit tight = old_;
    // Lowers the soft limit and leaves the hard one, because a process without privileges may
    // raise its soft limit again but not its hard one.
    tight.rlim_cur = 1;
    ::setrlimit(RLIMIT_FSIZE, &tight);
  }
  // The limit is lifted before the signal handler comes back. In the other order, a write between
  // the two steps could end the process.
  ~NoWrites() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, old_signal_);
  }
  // A copy would put the limit and the handler back a second time, perhaps while another guard is
  // still in force.
  NoWrites(const NoWrites&) = delete;
  NoWrites& operator=(const NoWrites&) = delete;

 private:
  rlimit old_{};
  void (*old_signal_)(int) = nullptr;
};

TEST_F(IssueUnknown, a_failed_sending_mark_answers_the_error_and_marks_nothing) {
  ASSERT_TRUE(mark("CAFE", "root", "unknown"));
  const std::string before = read_file(file());
  {
    NoWrites full;
    const auto got = mark("SHOP", "root", "sending");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), kSaveFailed);
  }
  // The name must not stay in the set after a failed save, or SHOP would read as being sent
  // although nothing was recorded.
  EXPECT_FALSE(sending("SHOP"));
  EXPECT_EQ(read_file(file()), before);
  EXPECT_EQ(issue_unknown::record_of("SHOP"), Record::None);
  // A data folder that cannot be made fails the same way.
  fs::remove_all(app_);
  // With a plain file at the folder's path, the data folder cannot be created, so the save fails
  // before there is a record to write.
  testing_support::write_file(app_, "a file where the folder should be");
  const auto got = mark("SHOP", "root", "sending");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), kSaveFailed);
  EXPECT_FALSE(sending("SHOP"));
}

TEST_F(IssueUnknown, a_failed_unknown_mark_still_leaves_the_outcome_open) {
  ASSERT_TRUE(mark("SHOP", "root", "sending"));
  ASSERT_EQ(issue_unknown::record_of("SHOP"), Record::SendingNow);
  {
    NoWrites full;
    const auto got = mark("SHOP", "root", "unknown");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), kSaveFailed);
  }
  // The file still says sending, but the name has left the set. An entry whose name is not in the
  // set counts as open, whatever its state says, so the failed save does not free the name for
  // another send.
  EXPECT_EQ(entries()[0]["state"], "sending");
  EXPECT_FALSE(sending("SHOP")) << "the send is over in this run";
  EXPECT_EQ(issue_unknown::record_of("SHOP"), Record::Open) << "no issuing command may send it again";
}

TEST_F(IssueUnknown, a_failed_clear_answers_the_error_and_keeps_the_entry) {
  ASSERT_TRUE(mark("SHOP", "root", "unknown"));
  ASSERT_TRUE(mark("CAFE", "root", "unknown"));
  const std::string before = read_file(file());
  {
    NoWrites full;
    const auto got = clear("SHOP");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), kSaveFailed);
  }
  EXPECT_EQ(read_file(file()), before);
  // Because the entry is still on disk, the name stays blocked for issuing commands until a clear
  // succeeds.
  EXPECT_EQ(issue_unknown::record_of("SHOP"), Record::Open);
}

// ---------------------------------------------------------------------------
// The decision

Json row(const std::string& name, const std::string& type, Json confirmations, std::int64_t time,
         std::int64_t received, bool abandoned = false) {
  Json r{{"asset_name", name}, {"asset_type", type}, {"time", time}, {"timereceived", received}};
  // Null leaves the key out altogether, which gives the table a row without confirmations; such a
  // row counts as still waiting.
  if (!confirmations.is_null()) r["confirmations"] = confirmations;
  if (abandoned) r["abandoned"] = true;
  return r;
}

TEST(IssueUnknownDecide, follows_the_steps_in_order) {
  const Json entry_unknown{
      {"name", "SHOP"}, {"kind", "root"}, {"probe", "SHOP"}, {"state", "unknown"}, {"at", kT}};
  const Json entry_sending{
      {"name", "SHOP"}, {"kind", "root"}, {"probe", "SHOP"}, {"state", "sending"}, {"at", kT}};
  const Json entry_no_time{{"name", "SHOP"}, {"state", "unknown"}};
  const Json none = Json::array();
  const Json fresh_pending = Json::array({row("SHOP", "new_asset", 0, kT, kT)});
  // A row may be up to 600 seconds older than the entry and still belong to its send. This one is
  // exactly 600 older and counts; the old rows below are 601 older and do not.
  const Json fresh_mined = Json::array({row("SHOP", "new_asset", 2, kT - 600, kT - 600)});
  const Json old_pending = Json::array({row("SHOP", "new_asset", nullptr, kT - 601, kT - 700)});
  const Json old_mined = Json::array({row("SHOP", "new_asset", 5, kT - 601, kT - 700)});
  // The later of the two times is the one that counts: the row's own time is 700 seconds before
  // the send, but it was received only 10 seconds before it.
  const Json late_receipt = Json::array({row("SHOP", "new_asset", 1, kT - 700, kT - 10)});
  const Json abandoned = Json::array({row("SHOP", "new_asset", 0, kT, kT, true)});
  const Json reissue = Json::array({row("SHOP", "reissue_asset", 0, kT, kT)});
  const Json other_name = Json::array({row("SHOPS", "new_asset", 0, kT, kT)});
  // Negative confirmations mean that the transaction conflicts with the chain, so the row is
  // neither landed nor waiting.
  const Json conflicted = Json::array({row("SHOP", "new_asset", -1, kT, kT)});
  // The first two elements are skipped. In the third, the confirmations are text, not a number, so
  // the row counts as waiting, and at 900 seconds old it gives Pending instead of Landed.
  const Json odd =
      Json::array({7, Json{{"asset_name", 1}}, row("SHOP", "new_asset", "3", kT - 900, kT - 900)});
  struct Case {
    const char* what;
    std::optional<Json> entry;
    bool sending_now;
    Json txs;
    std::string kind;
    std::int64_t now;
    Outcome outcome;
  };
  // The rows also fix which step wins. A name being sent answers Sending even if a mined row is
  // there, and a matching row answers Landed before the age is looked at. At 3599 seconds the
  // outcome is still Unknown; at 3600 it is GaveUp, unless an older issue is still waiting, which
  // gives Pending.
  const Case cases[] = {
      {"nothing at all", std::nullopt, false, none, "root", kT, Outcome::None},
      {"no entry, a waiting issue", std::nullopt, false, fresh_pending, "root", kT, Outcome::Pending},
      {"no entry, a mined issue", std::nullopt, false, fresh_mined, "root", kT, Outcome::None},
      {"being sent now", entry_sending, true, fresh_mined, "root", kT, Outcome::Sending},
      {"sending before a restart", entry_sending, false, none, "root", kT + 10, Outcome::Unknown},
      {"landed, waiting", entry_unknown, false, fresh_pending, "root", kT + 10, Outcome::Landed},
      {"landed, mined at the slack's edge", entry_unknown, false, fresh_mined, "root", kT + 10,
       Outcome::Landed},
      {"a later receipt counts", entry_unknown, false, late_receipt, "root", kT + 10, Outcome::Landed},
      {"too old to be this send", entry_unknown, false, old_mined, "root", kT + 10, Outcome::Unknown},
      {"within the hour", entry_unknown, false, none, "root", kT + 3599, Outcome::Unknown},
      {"an hour gone", entry_unknown, false, none, "root", kT + 3600, Outcome::GaveUp},
      {"an hour gone, an old waiting issue", entry_unknown, false, old_pending, "root", kT + 3600,
       Outcome::Pending},
      {"an hour gone, an old mined issue", entry_unknown, false, old_mined, "root", kT + 3600,
       Outcome::GaveUp},
      {"abandoned rows never count", entry_unknown, false, abandoned, "root", kT + 3600, Outcome::GaveUp},
      {"abandoned, no entry", std::nullopt, false, abandoned, "root", kT, Outcome::None},
      {"a reissue row for a new asset", entry_unknown, false, reissue, "root", kT + 3600, Outcome::GaveUp},
      {"a reissue row for a reissue", entry_unknown, false, reissue, "reissue", kT + 10, Outcome::Landed},
      {"another name", entry_unknown, false, other_name, "root", kT + 3600, Outcome::GaveUp},
      {"negative confirmations", entry_unknown, false, conflicted, "root", kT + 10, Outcome::Unknown},
      {"an entry without a time", entry_no_time, false, none, "root", kT, Outcome::GaveUp},
      {"rows of odd shapes", entry_unknown, false, odd, "root", kT + 3600, Outcome::Pending},
  };
  for (const auto& c : cases)
    EXPECT_EQ(issue_unknown::decide(c.entry, c.sending_now, c.txs, "SHOP", c.kind, c.now), c.outcome)
        << c.what;
}

// ---------------------------------------------------------------------------
// The check against the stand-in node's wallet

class IssueUnknownIntegration : public IssueUnknown {
 protected:
  void SetUp() override {
    IssueUnknown::SetUp();
    vezav::set_limits_for_tests({.moving = std::chrono::seconds(60), .other = std::chrono::seconds(60)});
    node_.point_program_here(app_);
    // The node's time has to agree with the test clock, since the check compares the times of
    // wallet rows with the entry's own.
    node_.rpc("standin_clock", {{{"unix", kT}}});
    node_.rpc("standin_mine", {{{"blocks", 3}}});
    const std::string till = node_.rpc("getnewaddress", {"till"});
    // Pays the wallet before any test starts, so that the issues sent to the node have coins to
    // spend.
    node_.rpc("standin_pay", {{{"address", till}, {"amount", 3000}, {"confirmations", 1}}});
  }
  void TearDown() override {
    vezav::set_limits_for_tests({});
    IssueUnknown::TearDown();
  }
  Json check(const std::string& name, const std::string& kind = "root", const Json& probe = nullptr) {
    const auto got = call("issue_unknown_check", {{"name", name}, {"kind", kind}, {"probe", probe}});
    // EXPECT is used because ASSERT cannot return from a function that gives a value. After a
    // failure the caller gets an empty Json.
    EXPECT_TRUE(got) << got.error();
    return got ? *got : Json();
  }
  // A member of the derived fixture, so the node is destroyed before the temporary folder that the
  // base holds.
  standin::Node node_;
};

TEST_F(IssueUnknownIntegration, without_an_entry_the_wallet_alone_answers) {
  EXPECT_EQ(check("SHOP").dump(), R"({"state":"none","since":null})");
  // The issue goes straight to the node and leaves no entry, so since stays null while the state
  // follows the wallet: pending until a block is mined, then none.
  node_.rpc("issue", Json::array({"SHOP", 10}));
  EXPECT_EQ(check("SHOP").dump(), R"({"state":"pending","since":null})");
  node_.rpc("standin_mine", {{{"blocks", 1}}});
  EXPECT_EQ(check("SHOP").dump(), R"({"state":"none","since":null})");
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(IssueUnknownIntegration, a_send_that_came_back_unanswered_is_found_landed_once) {
  ASSERT_TRUE(mark("SHOP", "root", "sending"));
  EXPECT_EQ(check("SHOP").dump(), Json({{"state", "sending"}, {"since", kT}}).dump());
  node_.rpc("issue", Json::array({"SHOP", 10}));
  clock_ = kT + 100;
  ASSERT_TRUE(mark("SHOP", "root", "unknown"));
  EXPECT_EQ(check("SHOP").dump(), Json({{"state", "landed"}, {"since", kT}}).dump());
  EXPECT_EQ(entries().size(), 0u) << "the landed entry is cleared";
  // The entry went with the landed answer, so the second check has the wallet alone to go by, and
  // there the issue is still unmined.
  EXPECT_EQ(check("SHOP").dump(), R"({"state":"pending","since":null})");
}

TEST_F(IssueUnknownIntegration, an_open_send_with_no_trace_waits_an_hour_then_is_dropped) {
  ASSERT_TRUE(mark("SHOP", "root", "unknown"));
  clock_ = kT + 3599;
  EXPECT_EQ(check("SHOP").dump(), Json({{"state", "unknown"}, {"since", kT}}).dump());
  EXPECT_EQ(entries().size(), 1u);
  clock_ = kT + 3600;
  // A send that was given up answers none, like a name that never had an entry. The start time in
  // since is what tells them apart.
  EXPECT_EQ(check("SHOP").dump(), Json({{"state", "none"}, {"since", kT}}).dump());
  EXPECT_EQ(entries().size(), 0u);
}

TEST_F(IssueUnknownIntegration, a_send_cut_off_by_a_restart_is_unknown_not_sending) {
  // Planting the entry gives what a new process finds: the file says sending, but the set of names
  // is empty.
  write(Json::array(
      {{{"name", "SHOP"}, {"kind", "root"}, {"probe", "SHOP"}, {"state", "sending"}, {"at", kT}}}));
  clock_ = kT + 60;
  EXPECT_EQ(check("SHOP")["state"], "unknown");
  EXPECT_EQ(issue_unknown::record_of("SHOP"), Record::Open);
}

TEST_F(IssueUnknownIntegration, a_batch_is_looked_for_by_its_probe_and_kind) {
  node_.rpc("issue", Json::array({"ROOT", 1}));
  node_.rpc("standin_mine", {{{"blocks", 1}}});
  ASSERT_TRUE(mark("ROOT", "bulk", "sending", "ROOT#1"));
  node_.rpc("issue", Json::array({"ROOT#1", 1, "", "", 0, false}));
  ASSERT_TRUE(mark("ROOT", "bulk", "unknown"));
  // An unknown mark keeps the start time of the earlier entry but not its probe: ROOT#1 is
  // replaced by the name.
  EXPECT_EQ(entries()[0]["probe"], "ROOT") << "the unknown mark gave no probe";
  // The check's own probe wins over the entry's.
  EXPECT_EQ(check("ROOT", "root", "ROOT#1")["state"], "landed");
}

TEST_F(IssueUnknownIntegration, an_unreadable_wallet_answers_the_error_and_changes_nothing) {
  ASSERT_TRUE(mark("SHOP", "root", "unknown"));
  // Two hours are past the limit, so if the failed read passed for an empty wallet, the entry
  // would be given up and dropped. The unchanged file shows that it is not.
  clock_ = kT + 7200;
  const std::string before = read_file(file());
  node_.rpc("standin_fault",
            Json::array({{{"method", "listsinceblock"}, {"mode", "null_result"}, {"times", 1}}}));
  const auto got = call("issue_unknown_check", {{"name", "SHOP"}, {"kind", "root"}});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "지갑의 자산 기록을 읽지 못했어요. 노드가 따라잡은 뒤 다시 해 주세요.");
  EXPECT_EQ(read_file(file()), before);
}

// ---------------------------------------------------------------------------
// The standing an issuing command asks for

TEST_F(IssueUnknown, tells_an_issuing_command_whether_the_outcome_is_open) {
  EXPECT_EQ(issue_unknown::record_of("SHOP"), Record::None);
  ASSERT_TRUE(mark("SHOP", "root", "sending"));
  EXPECT_EQ(issue_unknown::record_of(" SHOP "), Record::SendingNow);
  ASSERT_TRUE(mark("SHOP", "root", "unknown"));
  EXPECT_EQ(issue_unknown::record_of("SHOP"), Record::Open);
  ASSERT_TRUE(clear("SHOP"));
  EXPECT_EQ(issue_unknown::record_of("SHOP"), Record::None);
  // A name that fails the check is an error and not None, so a caller cannot take it for a name
  // that is free to issue.
  EXPECT_EQ(issue_unknown::record_of("MY SHOP").error(), kBadName);
}

// ---------------------------------------------------------------------------
// The two locks

TEST_F(IssueUnknown, the_set_of_names_never_waits_for_the_file_lock) {
  ASSERT_TRUE(mark("SHOP", "root", "sending"));
  // The test thread holds the file lock from here until the unlock below, so work in the other
  // threads that needs the file has to wait.
  std::unique_lock file_lock(issue_unknown::LOCK);
  // The set answers while the file is locked...
  auto asked = std::async(std::launch::async, [] { return sending("SHOP"); });
  ASSERT_EQ(asked.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_TRUE(asked.get());
  // ...and a clear lets the name go before it waits for the file.
  auto cleared = std::async(std::launch::async, [] { return issue_unknown::issue_unknown_clear("SHOP"); });
  // Ends once the clear has taken the name out of the set. The clear cannot finish after that, as
  // this thread still holds the file lock, so the timeout below does not depend on speed.
  while (sending("SHOP"))
    std::this_thread::yield();
  EXPECT_EQ(cleared.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
      << "it waits for the file";
  // This has to come before get, which would otherwise wait for a clear that waits for this lock.
  file_lock.unlock();
  EXPECT_TRUE(cleared.get());
  EXPECT_EQ(entries().size(), 0u);
}

TEST_F(IssueUnknown, marks_clears_and_look_ups_from_many_threads_keep_one_entry_per_name) {
  const std::vector<std::string> names = {"ALPHA", "BRAVO", "CHARLIE"};
  std::vector<std::future<void>> workers;
  for (int w = 0; w < 6; ++w) {
    workers.push_back(std::async(std::launch::async, [w, &names] {
      for (int i = 0; i < 60; ++i) {
        // Three names and four actions share no factor, so each thread runs through all twelve
        // pairs every twelve steps, five times in sixty. For w = 0 and i = 5 it is CHARLIE and an
        // unknown mark. Adding w puts the threads at different points of the cycle.
        const std::string& name = names[static_cast<std::size_t>(i + w) % names.size()];
        switch ((i + w) % 4) {
          case 0:
            (void)issue_unknown::issue_unknown_mark(name, "root", std::nullopt, "sending");
            break;
          case 1:
            (void)issue_unknown::issue_unknown_mark(name, "root", std::nullopt, "unknown");
            break;
          case 2:
            (void)issue_unknown::issue_unknown_clear(name);
            break;
          default:
            (void)issue_unknown::record_of(name);
        }
      }
    }));
  }
  for (auto& w : workers)
    ASSERT_EQ(w.wait_for(std::chrono::seconds(120)), std::future_status::ready) << "the locks deadlocked";
  // Which names remain depends on how the threads interleave, so the test checks the shape of the
  // record and not its content. A repeated name makes insert answer false.
  std::set<std::string> seen;
  for (const auto& e : entries())
    EXPECT_TRUE(seen.insert(e["name"].get<std::string>()).second) << e.dump();
  // And the record reads back whole: every entry one of the marks made.
  for (const auto& e : entries()) {
    EXPECT_EQ(testing_support::keys_in_order(e),
              (std::vector<std::string>{"name", "kind", "probe", "state", "at"}));
    EXPECT_TRUE(e["state"] == "sending" || e["state"] == "unknown") << e.dump();
  }
}

// ---------------------------------------------------------------------------
// Saves killed part way

// A child saving two records by turns as fast as it can, killed at moments
// spread over its run: the file is always one of the two, whole.
TEST_F(IssueUnknown, a_save_killed_at_any_moment_leaves_one_whole_record) {
  const std::vector<Json> one = {
      Json{{"name", "SHOP"}, {"kind", "root"}, {"probe", "SHOP"}, {"state", "sending"}, {"at", kT}}};
  // Fifty entries against one, so the two texts differ greatly in length and a mix or a cut-off
  // piece equals neither.
  std::vector<Json> two = one;
  for (int i = 0; i < 49; ++i)
    two.push_back(Json{{"name", "N" + std::to_string(i)},
                       {"kind", "bulk"},
                       {"probe", "N" + std::to_string(i) + "#1"},
                       {"state", "unknown"},
                       {"at", kT + i}});
  const std::string one_text = Json(one).dump(2);
  const std::string two_text = Json(two).dump(2);
  fs::create_directories(app_);
  // The file exists before the first child starts, so a child killed before its first save still
  // leaves a whole record to read.
  ASSERT_TRUE(issue_unknown::save(one));
  for (int round = 0; round < 40; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The loop has no end on purpose: a child that left it would go on with the parent's test.
      for (int i = 0;; ++i)
        (void)issue_unknown::save(i % 2 ? one : two);
    }
    // From 200 microseconds in the first round to 200 + 39 * 150 = 6050 in the last, so the kills
    // fall at different points of a save.
    std::this_thread::sleep_for(std::chrono::microseconds(200 + round * 150));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    // The child has been reaped by now, so nothing writes while the file is read. It must have
    // ended by the signal; a normal exit would mean that the loop was left.
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    const std::string now = read_file(file());
    ASSERT_TRUE(now == one_text || now == two_text) << "round " << round << ": " << now.size() << " bytes";
    // The lock is held for load and released at the end of the round, before the next fork. A
    // child forked while it was held would get a locked copy that no thread of its own could
    // release.
    std::lock_guard hold(issue_unknown::LOCK);
    EXPECT_EQ(issue_unknown::load().size(), now == one_text ? 1u : 50u);
  }
  // What a killed save left beside the file does not stop the next one.
  ASSERT_TRUE(issue_unknown::save(one));
  EXPECT_EQ(read_file(file()), one_text);
}

}  // namespace
}  // namespace issue_unknown_test
