// The restore from recovery words as the owner meets it before anything moves:
// the preflight (the words' addresses, the node configuration it refuses, the
// pass phrases a configuration line cannot carry, whether the node already
// runs this wallet) and the status (what each saved stage lets the owner do,
// the rescan's progress read from the node log).
#include "backup/words_restore_commands.h"

#include <string>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "backup/words_restore.h"
#include "host/health.h"
#include "node/vezav.h"
#include "support/standin.h"
#include "support/testing.h"
#include "wallet/words.h"

// The sealed-off login home with a recording systemctl, shared with the host tests.
#include "../host/login_testing.h"
#include "common/json.h"

namespace words_restore_commands_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::EnvGuard;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// A valid phrase of the English list (the list's first word eleven times and
// "about": the checksum fits).
const std::string kWords =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";

// Runs the preflight to its end on the calling thread. Leaving `pass` out hands over nullopt,
// meaning no pass phrase was given at all.
Result<Json> preflight(std::string words, std::optional<std::string> pass = std::nullopt) {
  return rt::block(words_restore::preflight(std::move(words), std::move(pass)));
}
// A status that fails is a test failure here, yet the helper must still return a value, so it uses
// EXPECT (ASSERT only works in functions returning void) and hands back a null Json.
Json status() {
  auto s = rt::block(words_restore::status());
  EXPECT_TRUE(s) << s.error();
  return s ? *s : Json();
}

// Gives each test its own app folder, node folder and HOME under one temporary directory. BUSY and
// RESCAN live in the process, not in the fixture, so they have to be put back by hand.
class WordsRestoreCommands : public testing::Test {
 protected:
  // Short limits keep a call to a node that never answers from holding up the tests.
  void SetUp() override { vezav::set_limits_for_tests({.moving = 3s, .other = 3s}); }
  void TearDown() override {
    // Cleared here rather than at the end of a test, because a failed ASSERT returns early and
    // would leave the flag set for the next test.
    words_restore::BUSY = false;
    words_restore::RESCAN = false;
    vezav::set_limits_for_tests({});
  }
  // A node folder whose node does not answer.
  void silent_node(const std::string& conf = {}) {
    // The port is a free one with nothing started on it, so calls to the node get no answer. The
    // configuration is written anew on each call, which lets a loop try one set of extra lines
    // after another, and vezav-datadir.txt points the program at this folder.
    fs::create_directories(node_dir);
    write_file(node_dir / "vezav.conf", "rpcport=" + std::to_string(standin::free_port()) + "\n" + conf);
    write_file(app / "vezav-datadir.txt", node_dir.string());
  }
  // Takes raw text rather than a Saved, so a test can leave fields out and see how a partial state
  // file is read.
  void save(const std::string& json) { write_file(app / "words-restore.json", json); }

  // The order of these members matters: the paths and the environment guards are built from `tmp`,
  // and destruction runs backwards, so the environment is restored before the folder goes.
  TempDir tmp;
  fs::path app = tmp / "app";
  fs::path node_dir = tmp / "node";
  EnvGuard home{"HOME", (tmp / "home").string()};
  EnvGuard app_env{"ZULTO_VEZAV_HOME", app.string()};
};

TEST(WordsRestorePlan, prune_above_zero_rebuilds_anything_else_rescans) {
  EXPECT_EQ(words_restore::plan_for(std::nullopt), "rescan");
  // The whole value must be a number above zero: "550x" does not count as 550, and a negative or
  // empty value falls back to a rescan.
  for (const char* v : {"0", "", "no", "-5", "550x"})
    EXPECT_EQ(words_restore::plan_for(std::string_view(v)), "rescan") << v;
  // Blanks around the number are accepted, so " 1 " reads as 1, the smallest value that means
  // prune.
  for (const char* v : {"550", " 1 ", "100000"})
    EXPECT_EQ(words_restore::plan_for(std::string_view(v)), "prune") << v;
}

TEST(WordsRestorePlan, a_pass_phrase_must_fit_one_configuration_line) {
  // The limit counts bytes and includes 256 itself. The Korean phrase is 13 bytes in UTF-8 and
  // fits. A space inside is kept, but one at either end is refused, as are a hash and line breaks
  // anywhere.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"", true},
      {"orange tiger 7", true},
      {"비밀 문구", true},
      {std::string(256, 'a'), true},
      {std::string(257, 'a'), false},
      {"with#hash", false},
      {"two\nlines", false},
      {"carriage\rreturn", false},
      {" leading", false},
      {"trailing ", false},
      {"tab\t", false},
  };
  for (const auto& [pass, fits] : cases)
    EXPECT_EQ(words_restore::passphrase_fits(pass), fits) << pass;
}

// What the owner may do at each saved stage, with and without a flow of this
// process running (BUSY) or its rescan under way (RESCAN): the crash-point table.
TEST(WordsRestoreCan, each_stage_offers_what_may_follow_it) {
  struct Case {
    const char* stage;
    bool aside;
    bool busy;
    bool rescan;
    const char* can;  // start check rescan undo abort close, as S C R U A X or '.'
    bool interrupted;
  };
  // Undo depends on the old wallet's name being known: "set_aside" with a name gives "S..U..",
  // without one only "S.....". A running flow takes every choice away ("created" and busy gives
  // "......"), while a running rescan leaves just the abort.
  const Case cases[] = {
      {"", false, false, false, "S.....", false},
      {"closed", true, false, false, "S.....", false},
      {"undone", false, false, false, "S....X", false},
      {"stopping", false, true, false, "......", false},
      {"stopping", false, false, false, "S....X", true},
      {"set_aside", true, false, false, "S..U..", false},
      {"set_aside", false, false, false, "S.....", false},
      {"creating", true, false, false, "S..U..", false},
      {"created", true, false, false, "SC.U..", false},
      {"created", true, true, false, "......", false},
      {"waiting_rescan", true, false, false, "..RU.X", false},
      {"waiting_rescan", false, false, false, "..R..X", false},
      {"rescanning", true, false, true, "....A.", false},
      {"rescanning", true, false, false, "..RU.X", true},
      {"rescanned", true, false, false, "...U.X", false},
      {"reindexing", true, false, false, "...U.X", false},
      {"undoing", true, false, false, "...U..", false},
  };
  for (const auto& c : cases) {
    words_restore::Saved saved;
    saved.stage = c.stage;
    saved.plan = "rescan";
    if (c.aside) saved.aside = "wallet.dat.before-words-20261228-101500";
    const auto can = words_restore::can_now(saved, c.busy, c.rescan);
    // Packs the six answers into one string, so a failing row shows the whole set at once: undo
    // and close allowed reads "...U.X".
    const std::string got = std::string(can.start ? "S" : ".") + (can.check ? "C" : ".") + (can.rescan ? "R" : ".") +
                            (can.undo ? "U" : ".") + (can.abort ? "A" : ".") + (can.close ? "X" : ".");
    EXPECT_EQ(got, c.can) << c.stage << " busy " << c.busy << " rescan " << c.rescan << " aside " << c.aside;
    // Only "stopping" and "rescanning" count as interrupted, and only when neither flag is set:
    // those stages need a flow or a rescan behind them. "waiting_rescan" is a resting point and
    // does not.
    EXPECT_EQ(words_restore::interrupted(saved, c.busy, c.rescan), c.interrupted) << c.stage;
  }
  // A pruned node rebuilds instead: nothing to rescan.
  words_restore::Saved pruned;
  // The same stage with the plan "rescan" offers the rescan in the table above, so the plan alone
  // makes the difference here.
  pruned.stage = "waiting_rescan";
  pruned.plan = "prune";
  EXPECT_FALSE(words_restore::can_now(pruned, false, false).rescan);
}

TEST_F(WordsRestoreCommands, the_state_file_is_private_and_reads_back_whole) {
  fs::create_directories(app);
  words_restore::Saved saved;
  saved.stage = "created";
  saved.aside = "wallet.dat.before-words-20261228-101500";
  saved.plan = "rescan";
  saved.network = "regtest";
  saved.first_receive = "mreceive";
  saved.first_change = "mchange";
  saved.agent_held = true;
  saved.log_offset = 12345;
  saved.last_error = "x";
  saved.stage_at = 1'800'000'000;
  ASSERT_TRUE(words_restore::write_saved(app, saved));
  // The word `struct` is needed because a function named stat exists beside the type.
  struct stat st {};
  ASSERT_EQ(::stat((app / "words-restore.json").c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for anyone else.
  EXPECT_EQ(st.st_mode & 0777, 0600);
  const auto back = words_restore::read_saved(app);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->stage, "created");
  EXPECT_EQ(back->aside, saved.aside);
  EXPECT_EQ(back->network, "regtest");
  EXPECT_EQ(back->first_receive, "mreceive");
  EXPECT_EQ(back->first_change, "mchange");
  EXPECT_TRUE(back->agent_held);
  EXPECT_EQ(back->log_offset, 12345u);
  EXPECT_EQ(back->stage_at, 1'800'000'000);
  // The reader the node gateway and the other restores use sees the same.
  EXPECT_EQ(words_restore::read_state(app)->stage, "created");
}

TEST_F(WordsRestoreCommands, refuses_words_configurations_and_pass_phrases_it_cannot_use) {
  // One message covers every reason a pass phrase is refused: a hash, a line break, blanks at the
  // ends, or more than 256 bytes.
  const std::string bad_pass =
      "비밀 문구에 # 이나 줄바꿈, 앞뒤 빈칸이 있거나 너무 길면(256바이트 초과) 노드에 전할 수 없어 되살리지 "
      "않았습니다.";
  struct Case {
    std::string conf;
    std::string words;
    std::optional<std::string> pass;
    std::string refusal;
  };
  // The first three rows are too few words, a word outside the list, and twelve listed words whose
  // checksum does not fit. Their expected text comes from words::check itself, so preflight has to
  // pass that message on unchanged.
  const std::vector<Case> cases = {
      {"", "abandon abandon abandon", std::nullopt, words::check("abandon abandon abandon").error().message()},
      {"", "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon zzzz",
       std::nullopt,
       words::check("abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon zzzz")
           .error()
           .message()},
      {"",
       "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon",
       std::nullopt,
       words::check("abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon")
           .error()
           .message()},
      {"disablewallet=1\n", kWords, std::nullopt,
       "노드 설정에 지갑이 꺼져 있어(disablewallet) 복구 단어로 되살릴 수 없습니다."},
      {"wallet=shop.dat\n", kWords, std::nullopt,
       "노드가 wallet.dat 이 아닌 지갑 파일(shop.dat)을 쓰도록 설정돼 있어 되살리지 않았습니다."},
      {"", kWords, "has # inside", bad_pass},
      {"", kWords, " spaced", bad_pass},
      {"", kWords, "two\nlines", bad_pass},
      {"", kWords, std::string(257, 'p'), bad_pass},
  };
  for (const auto& c : cases) {
    // The node stays silent in every row, so each refusal must come from the words, the pass
    // phrase and the configuration file alone.
    silent_node(c.conf);
    const auto answer = preflight(c.words, c.pass);
    ASSERT_FALSE(answer) << c.conf << c.words;
    EXPECT_EQ(answer.error(), c.refusal) << c.conf << c.words;
  }
  // "wallet=wallet.dat" and "disablewallet=0" are what the restore works with.
  silent_node("wallet=wallet.dat\ndisablewallet=0\n");
  EXPECT_TRUE(preflight(kWords));
}

TEST_F(WordsRestoreCommands, with_the_node_silent_preflight_still_shows_the_addresses) {
  // prune=550 is above zero, which is why the plan expected below is "prune".
  silent_node("prune=550\n");
  const auto answer = preflight(kWords, "orange tiger 7");
  ASSERT_TRUE(answer) << answer.error();
  // Worked out separately from preflight: 20 receive and 20 change addresses with the pass phrase
  // mixed in. The configuration names no network, so the main version applies.
  const auto expected = words::addresses(kWords, "orange tiger 7", 20, 20, words::kMainVersion);
  ASSERT_TRUE(expected);
  EXPECT_EQ((*answer)["receive"], Json(expected->receive));
  EXPECT_EQ((*answer)["change"], Json(expected->change));
  EXPECT_EQ((*answer)["plan"], "prune");
  EXPECT_EQ((*answer)["network"], "main");
  // With nobody to ask, the answers about the node come back false instead of failing the
  // preflight, and the proof is "unavailable" rather than "none" or "wallet".
  EXPECT_EQ((*answer)["node_running"], false);
  EXPECT_EQ((*answer)["already_this_wallet"], false);
  EXPECT_EQ((*answer)["wallet_exists"], false);
  EXPECT_EQ((*answer)["proof"], "unavailable");
  EXPECT_EQ((*answer)["stage"], "");
  EXPECT_FALSE(fs::exists(app / "words-restore.json")) << "a preflight changes nothing";
}

TEST_F(WordsRestoreCommands, preflight_against_the_node_knows_its_own_words) {
  standin::Node node({.regtest = true});
  node.point_program_here(app);
  const std::string own = node.rpc("getmywords")["word_list"];
  // The first address handed out by a fresh wallet must equal the first one derived from its
  // words, which ties the derivation to the node's own answer.
  const std::string first = node.rpc("getnewaddress");

  const auto same = preflight(own);
  ASSERT_TRUE(same) << same.error();
  EXPECT_EQ((*same)["network"], "regtest");
  EXPECT_EQ((*same)["plan"], "rescan");
  EXPECT_EQ((*same)["receive"][0], first);
  // No pass phrase was given above, and that must derive the same addresses as an empty one. The
  // regtest node calls for kTestVersion.
  const auto expected = words::addresses(own, "", 20, 20, words::kTestVersion);
  ASSERT_TRUE(expected);
  EXPECT_EQ((*same)["receive"], Json(expected->receive));
  EXPECT_EQ((*same)["change"], Json(expected->change));
  EXPECT_EQ((*same)["node_running"], true);
  EXPECT_EQ((*same)["already_this_wallet"], true);
  EXPECT_EQ((*same)["proof"], "none");

  // The same running node with other words shows that the words are really compared, not just that
  // a node answered.
  const auto other = preflight(kWords);
  ASSERT_TRUE(other) << other.error();
  EXPECT_EQ((*other)["already_this_wallet"], false);

  // Locking the wallet turns the proof from "none" into "wallet", and the status reports the lock
  // too.
  node.rpc("standin_set", Json::array({{{"encrypted", true}, {"passphrase", "lock pass"}}}));
  EXPECT_EQ((*preflight(kWords))["proof"], "wallet");
  EXPECT_EQ(status()["wallet_encrypted"], true);
}

TEST_F(WordsRestoreCommands, status_reads_the_rescan_progress_from_the_log_past_its_offset) {
  silent_node();
  // This line belongs to an earlier rescan. Its length becomes log_offset, so reading starts just
  // after it and block 900 must not show up.
  const std::string before = "2026-12-28T10:00:00Z Still rescanning. At block 900. Progress=0.900000\n";
  std::string log = before;
  log += "2026-12-28T10:05:00Z Still rescanning. At block 10. Progress=0.100000\n";
  log += "2026-12-28T10:05:01Z Still rescanning. At block 20. Progress=0.200000\n";
  // A line without progress comes last, so the reader has to look back for the latest progress
  // line, block 20 at 0.2.
  log += "2026-12-28T10:05:02Z UpdateTip: new best=00 height=30\n";
  write_file(node_dir / "debug.log", log);
  save(R"({"stage":"rescanning","aside":"wallet.dat.before-words-20261228-100000","plan":"rescan",)"
       R"("log_offset":)" +
       std::to_string(before.size()) + "}");

  // The saved stage alone does not say whether the rescan is alive: with this flag it is running,
  // without it the same file reads as interrupted.
  words_restore::RESCAN = true;
  Json s = status();
  EXPECT_EQ(s["stage"], "rescanning");
  EXPECT_EQ(s["rescanning"], true);
  EXPECT_EQ(s["interrupted"], false);
  EXPECT_EQ(s["at_block"], 20);
  EXPECT_DOUBLE_EQ(s["progress"].get<double>(), 0.2);
  // The extra parentheses keep the macro from splitting the braced list at its commas.
  EXPECT_EQ(s["can"], (Json{{"start", false}, {"check", false}, {"rescan", false},
                            {"undo", false},  {"abort", true},  {"close", false}}));
  EXPECT_EQ(s["hold"], "지갑을 되살리는 중입니다 — 옛 거래를 찾고 있습니다. 끝나면 다시 입금을 확인합니다.");

  // After a restart of the program the node may still be rescanning.
  words_restore::RESCAN = false;
  s = status();
  EXPECT_EQ(s["interrupted"], true);
  EXPECT_EQ(s["at_block"], 20);
  EXPECT_EQ(s["can"]["rescan"], true);
  EXPECT_EQ(s["can"]["close"], true);

  // Nothing past the offset yet: no progress, never an older rescan's.
  save(R"({"stage":"rescanning","plan":"rescan","log_offset":)" + std::to_string(log.size()) + "}");
  // The offset now equals the log's length, so there is nothing left to read.
  s = status();
  EXPECT_TRUE(s["at_block"].is_null());
  EXPECT_TRUE(s["progress"].is_null());

  // Only the last 64 KiB are read: a line further back is not found.
  const std::string filler(70 * 1024, 'x');
  // The filler is 71,680 bytes, more than the 65,536 read from the end, which pushes the progress
  // lines out of reach. The offset of 0 below rules out the offset as the cause.
  write_file(node_dir / "debug.log", log + filler + "\n");
  save(R"({"stage":"rescanning","plan":"rescan","log_offset":0})");
  EXPECT_TRUE(status()["at_block"].is_null());
}

TEST_F(WordsRestoreCommands, status_without_a_restore_offers_only_a_start) {
  silent_node();
  const Json s = status();
  EXPECT_EQ(s["stage"], "");
  EXPECT_EQ(s["busy"], false);
  EXPECT_EQ(s["rescanning"], false);
  EXPECT_TRUE(s["aside"].is_null());
  EXPECT_TRUE(s["hold"].is_null());
  EXPECT_TRUE(s["wallet_encrypted"].is_null()) << "the node is silent";
  EXPECT_EQ(s["can"], (Json{{"start", true}, {"check", false}, {"rescan", false},
                            {"undo", false}, {"abort", false}, {"close", false}}));
}

TEST_F(WordsRestoreCommands, close_settles_only_what_is_finished_or_interrupted) {
  silent_node();
  const std::string refusal = "아직 끝나지 않은 단계라 닫을 수 없습니다. 확인하거나 옛 지갑으로 되돌려 주세요.";
  struct Case {
    const char* stage;
    bool rescan;  // this process's rescan runs
    bool closes;
  };
  // The stages that close are the ones marked X in the table for can_now. "rescanning" appears
  // twice: it closes once its rescan is no longer running here and is refused while it is.
  const Case cases[] = {
      {"stopping", false, true},        {"rescanning", false, true},  {"waiting_rescan", false, true},
      {"rescanned", false, true},       {"reindexing", false, true},  {"undone", false, true},
      {"", false, false},               {"closed", false, false},     {"set_aside", false, false},
      {"creating", false, false},       {"created", false, false},    {"undoing", false, false},
      {"rescanning", true, false},
  };
  for (const auto& c : cases) {
    // Kept as a string so that a refused close can be checked to have left the file the same byte
    // for byte.
    const std::string file = std::string(R"({"stage":")") + c.stage +
                             R"(","aside":"wallet.dat.before-words-20261228-101500","plan":"rescan",)"
                             R"("first_receive":"mfirst","agent_held":false})";
    save(file);
    words_restore::RESCAN = c.rescan;
    // The clock is passed in, so the stage_at saved by the close can be compared exactly.
    const auto closed = words_restore::close([] { return std::time_t{1'800'000'000}; });
    words_restore::RESCAN = false;
    if (!c.closes) {
      ASSERT_FALSE(closed) << c.stage;
      EXPECT_EQ(closed.error(), refusal) << c.stage;
      EXPECT_EQ(read_file(app / "words-restore.json"), file) << c.stage << ": left as it was";
      continue;
    }
    ASSERT_TRUE(closed) << c.stage << ": " << closed.error();
    EXPECT_EQ((*closed)["stage"], "closed");
    const auto saved = words_restore::read_saved(app);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->stage, "closed") << c.stage;
    EXPECT_EQ(saved->aside, "wallet.dat.before-words-20261228-101500") << "the old wallet's name stays known";
    EXPECT_EQ(saved->stage_at, 1'800'000'000);
    EXPECT_FALSE(words_restore::log_hidden()) << c.stage << ": the node log shows again";
    EXPECT_FALSE(words_restore::BUSY.load());
  }
  // A restore under way in this process is never closed under it.
  save(R"({"stage":"waiting_rescan","plan":"rescan"})");
  // "waiting_rescan" closes in the table above, so the refusal here comes from BUSY alone, and
  // with a message of its own.
  words_restore::BUSY = true;
  EXPECT_EQ(words_restore::close().error(), "복구 단어로 되살리기가 이미 진행 중입니다. 끝난 뒤 다시 해 주세요.");
  // Guards against a close that clears the flag on its way out even though it never took it.
  EXPECT_TRUE(words_restore::BUSY.load()) << "the running flow's claim stays";
}

class WordsRestoreAgent : public login_testing::LoginTest {};

TEST_F(WordsRestoreAgent, close_puts_a_held_node_agent_back_once) {
  write_program(bin_ / "ravend", "#!/bin/sh\nexit 0\n");
  ASSERT_TRUE(health::autostart_enable((bin_ / "ravend").string(), "/data"));
  // Enabling the agent above is itself a systemctl call. Dropping the log leaves only what close
  // does to be counted.
  fs::remove(tmp_ / "systemctl.log");
  fs::create_directories(app_);
  write_file(app_ / "words-restore.json", R"({"stage":"rescanned","plan":"rescan","agent_held":true})");
  ASSERT_TRUE(words_restore::close());
  EXPECT_EQ(systemctl_calls(), (std::vector<std::string>{"--user enable --now kr.sablewick.ravend.service"}));
  // The flag is cleared in the saved file along with the stage, so the record no longer says the
  // agent is waiting to be put back.
  EXPECT_FALSE(words_restore::read_saved(app_)->agent_held);
  EXPECT_FALSE(words_restore::close()) << "closed already";
  // Not held by the restore: the agent is left as the owner has it.
  write_file(app_ / "words-restore.json", R"({"stage":"undone","agent_held":false})");
  ASSERT_TRUE(words_restore::close());
  // The log was not emptied again, so the one entry is still that of the first close and the
  // second added none.
  EXPECT_EQ(systemctl_calls().size(), 1u);
}

}  // namespace
}  // namespace words_restore_commands_test
