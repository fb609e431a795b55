// The recovery words, the address pool and the node-folder check against the
// stand-in node: which node calls each makes, in which order, and the owner's
// sentences for every refusal.
#include "backup/backup_words.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/json.h"
#include "node/vezav.h"
#include "support/command.h"
#include "support/standin.h"
#include "support/testing.h"
#include "wallet/send.h"

namespace backup_words_test {
namespace {

// The refusal of an answer; an answer that is a value shows as such, so a
// command that wrongly succeeds fails the comparison instead of the test.
std::string refusal(const lib::Answer& answer) {
  return answer ? "answered " + answer->dump() : answer.error();
}

using testing_support::EnvGuard;
using testing_support::TempDir;

constexpr const char* kNoWords =
    "이 지갑에는 복구 단어가 없습니다. 예전 방식으로 만들어진 지갑이면 wallet.dat 파일 자체를 백업해야 "
    "합니다.";

// Splits on the space character alone. The space added to the end flushes the last word, and empty
// runs are dropped, so "a  b" gives {a, b}. Tabs and line ends stay inside a word, which is why
// the tests give it kLegalWords and not the unevenly spaced text.
std::vector<std::string> words_of(const std::string& text) {
  std::vector<std::string> out;
  std::string w;
  for (char c : text + " ") {
    if (c == ' ') {
      if (!w.empty()) out.push_back(w);
      w.clear();
    } else {
      w.push_back(c);
    }
  }
  return out;
}

// Member order matters here: the app folder and its environment variable are in place before the
// node is built, and since members are destroyed in reverse, the node goes away while both still
// stand.
class BackupWordsIntegration : public testing::Test {
 protected:
  void SetUp() override {
    node.point_program_here(app);
    backup::register_words_commands(table);
  }
  lib::Answer command(const std::string& name, Json args = Json::object()) {
    return testing_support::command(table, name, std::move(args));
  }
  void control(const std::string& method, Json args) { node.rpc(method, Json::array({std::move(args)})); }
  // The fault is taken by value because the method name is added to it before it is sent.
  void fault(const std::string& method, Json f) {
    f["method"] = method;
    control("standin_fault", std::move(f));
  }
  void encrypt(const std::string& pass) {
    control("standin_set", {{"encrypted", true}, {"passphrase", pass}});
  }
  // The wallet methods the program sent since the last clear, in order.
  std::vector<std::string> sent() {
    std::vector<std::string> out;
    for (const auto& r : node.rpc("standin_requests")) {
      const std::string m = r["method"];
      if (m.rfind("standin_", 0) != 0) out.push_back(m);
    }
    return out;
  }
  // Gives the parameters of the first matching request since the last clear, or null when the
  // method was not sent. After a run of 500 getnewaddress calls it speaks for the first one.
  Json params_of(const std::string& method) {
    for (const auto& r : node.rpc("standin_requests"))
      if (r["method"] == method) return r["params"];
    return nullptr;
  }
  void clear() { node.rpc("standin_requests_clear"); }
  // Zero means locked. Any other value means the wallet is still open, so a test can tell a wallet
  // that was closed from one that would merely have timed out later.
  std::int64_t unlocked_until() { return node.rpc("getwalletinfo")["unlocked_until"]; }

  TempDir tmp;
  std::filesystem::path app = tmp / "app";
  EnvGuard app_env{"ZULTO_VEZAV_HOME", app.string()};
  standin::Node node;
  lib::Table table;
};

TEST_F(BackupWordsIntegration, reveal_seed_reads_the_words_and_locks_the_wallet_again) {
  const struct {
    const char* extra;
    bool has_extra;
  } cases[] = {{"", false}, {"TREZOR", true}};
  for (const auto& c : cases) {
    // The passphrase here is the extra one that belongs to the words; the one given to encrypt()
    // opens the wallet. The wallet is set first and encrypted after, as in the other tests that
    // set one.
    control("standin_wallet", {{"words", testing_support::kLegalWords}, {"passphrase", c.extra}});
    encrypt("가게 암호");
    clear();
    const auto answer = command("reveal_seed", {{"passphrase", "가게 암호"}});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(testing_support::keys_in_order(*answer),
              (std::vector<std::string>{"words", "count", "has_extra_passphrase"}));
    EXPECT_EQ((*answer)["words"], Json(words_of(testing_support::kLegalWords)));
    EXPECT_EQ((*answer)["count"], 12);
    EXPECT_EQ((*answer)["has_extra_passphrase"], c.has_extra) << c.extra;
    // The whole sequence is pinned, so one more node call fails the test even if the answer is
    // right. The words are asked for strictly between walletpassphrase and walletlock.
    EXPECT_EQ(sent(), (std::vector<std::string>{"getwalletinfo", "getwalletinfo", "walletpassphrase",
                                                "getmywords", "walletlock"}));
    // The wallet is opened for 30 seconds. The zero on the next line therefore comes from the
    // explicit walletlock, because the timeout has not had time to run out.
    EXPECT_EQ(params_of("walletpassphrase"), Json::array({"가게 암호", 30}));
    EXPECT_EQ(unlocked_until(), 0);
  }
}

TEST_F(BackupWordsIntegration, the_same_words_come_back_after_the_node_restarts) {
  encrypt("pw");
  const auto before = command("reveal_seed", {{"passphrase", "pw"}});
  ASSERT_TRUE(before) << before.error();
  // The second answer has to come from what the node kept across the restart, and it is compared
  // with the first answer instead of a fixed list.
  node.restart();
  const auto after = command("reveal_seed", {{"passphrase", "pw"}});
  ASSERT_TRUE(after) << after.error();
  EXPECT_EQ((*after)["words"], (*before)["words"]);
  EXPECT_EQ((*after)["count"], 12);
  EXPECT_EQ(unlocked_until(), 0);
}

TEST_F(BackupWordsIntegration, reading_the_words_never_locks_the_wallet_under_another_operation) {
  encrypt("pw");
  // Parks getblockcount inside the node, so the operation started below stays in the middle of its
  // work, with the wallet open, until the release.
  node.rpc("standin_hold", Json::array({{{"method", "getblockcount"}}}));
  // Another operation of the program holds the wallet open while its node call waits.
  auto other = std::async(std::launch::async, [] {
    sends::Operation op = [] { return vezav::call_rpc("getblockcount", Json::array()); };
    // with_unlocked opens the wallet, runs the operation and closes it again. It runs on its own
    // thread because this one has to call reveal_seed in the meantime.
    return rt::block(sends::with_unlocked(std::string("pw"), std::move(op)));
  });
  // Waits until the node really holds the call. Without this, reveal_seed could run before the
  // other operation has opened the wallet, and the overlap would never happen. The deadline turns
  // a call that never arrives into a failed check instead of an endless loop.
  for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       node.rpc("standin_held").get<int>() == 0 && std::chrono::steady_clock::now() < deadline;)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(node.rpc("standin_held").get<int>(), 1);

  ASSERT_TRUE(command("reveal_seed", {{"passphrase", "pw"}}));
  // reveal_seed has finished, yet the wallet stays open because the other operation still needs
  // it.
  EXPECT_NE(unlocked_until(), 0);

  node.rpc("standin_release", Json::array({{{"method", "getblockcount"}}}));
  // get() waits for the other thread to finish, so the check below sees the state after the last
  // user of the wallet has left, and that is when it must be locked.
  ASSERT_TRUE(other.get());
  EXPECT_EQ(unlocked_until(), 0);
}

TEST_F(BackupWordsIntegration, an_open_wallet_still_needs_the_right_pass_phrase_and_is_locked_after) {
  encrypt("pw");
  // Opened directly at the node, outside the program, for 600 seconds.
  node.rpc("walletpassphrase", Json::array({"pw", 600}));
  // An open wallet does not stand in for the pass phrase: a wrong one is refused although the node
  // could hand out the words at this moment.
  EXPECT_EQ(refusal(command("reveal_seed", {{"passphrase", "wrong"}})), "암호가 맞지 않습니다.");
  ASSERT_TRUE(command("reveal_seed", {{"passphrase", "pw"}}));
  // The wallet is locked even though most of the 600 seconds opened above are still left.
  EXPECT_EQ(unlocked_until(), 0);
}

TEST_F(BackupWordsIntegration, reveal_seed_refusals_stop_before_the_wallet_opens) {
  // Unencrypted: nothing but the lock-state question.
  clear();
  EXPECT_EQ(
      refusal(command("reveal_seed", {{"passphrase", "pw"}})),
      "이 지갑에는 아직 암호가 없습니다. 「지갑」 화면에서 암호를 먼저 걸어 주세요 — 복구 단어는 암호로 잠긴 "
      "지갑에서만 꺼낼 수 있습니다.");
  EXPECT_EQ(sent(), std::vector<std::string>{"getwalletinfo"});
  // The first question unanswered: the words still never leave a wallet without a pass phrase.
  fault("getwalletinfo", {{"mode", "error"}, {"code", -1}, {"message", "busy"}});
  clear();
  EXPECT_EQ(
      refusal(command("reveal_seed", {{"passphrase", "pw"}})),
      "이 지갑에는 아직 암호가 없습니다. 「지갑」 화면에서 암호를 먼저 걸어 주세요 — 복구 단어는 암호로 잠긴 "
      "지갑에서만 꺼낼 수 있습니다.");
  const auto unasked = sent();
  // The exact calls are left open here. What counts is that getmywords is not among them.
  EXPECT_EQ(std::count(unasked.begin(), unasked.end(), "getmywords"), 0);

  // The leading space is deliberate. It makes "pw" the wrong pass phrase and " pw" the right one,
  // so a program that trims the input would be caught below.
  encrypt(" pw");
  for (const char* blank : {"", "   ", "\t\n"}) {
    clear();
    EXPECT_EQ(refusal(command("reveal_seed", {{"passphrase", blank}})), "지갑 암호가 필요합니다.");
    // A blank pass phrase is refused before the node is asked anything, even the lock-state
    // question.
    EXPECT_TRUE(sent().empty());
  }
  clear();
  EXPECT_EQ(refusal(command("reveal_seed", {{"passphrase", "pw"}})), "암호가 맞지 않습니다.");
  const auto after_wrong = sent();
  EXPECT_EQ(std::count(after_wrong.begin(), after_wrong.end(), "getmywords"), 0);
  // The opening failed, so there is nothing of this command's own to close. A walletlock sent here
  // could shut the wallet under another operation.
  EXPECT_EQ(std::count(after_wrong.begin(), after_wrong.end(), "walletlock"), 0);

  // The pass phrase goes to the node as typed, its leading space too.
  clear();
  EXPECT_TRUE(command("reveal_seed", {{"passphrase", " pw"}}));
  EXPECT_EQ(params_of("walletpassphrase")[0], " pw");

  // Another failure of the opening is the node's own text.
  fault("walletpassphrase", {{"mode", "error"}, {"code", -1}, {"message", "disk on fire"}});
  // An unexpected node error is passed on as the method name, a colon and the node's message.
  EXPECT_EQ(refusal(command("reveal_seed", {{"passphrase", " pw"}})), "walletpassphrase: disk on fire");
  EXPECT_TRUE(refusal(command("reveal_seed", {{"passphrase", 7}})).find("passphrase") != std::string::npos);
}

TEST_F(BackupWordsIntegration, what_getmywords_says_decides_the_answer_and_the_wallet_is_locked_anyway) {
  control("standin_wallet", {{"wordless", true}});
  encrypt("pw");
  clear();
  EXPECT_EQ(refusal(command("reveal_seed", {{"passphrase", "pw"}})), kNoWords);
  // The wallet was opened before the words turned out to be missing, so the refusal must still end
  // in walletlock.
  EXPECT_EQ(sent().back(), "walletlock");
  EXPECT_EQ(unlocked_until(), 0);

  control("standin_wallet", {{"words", testing_support::kLegalWords}});
  encrypt("pw");
  // With code -4 the message decides, not the code: a locked wallet asks for another try, a
  // missing seed gives kNoWords, and other text is passed on as it is. A reply without usable
  // words, whether blank, a number or absent, also counts as a wallet without words.
  const struct {
    Json fault;
    std::string answer;
  } failures[] = {
      {{{"mode", "error"},
        {"code", -13},
        {"message", "Error: Please enter the wallet passphrase with walletpassphrase first."}},
       "지갑이 그새 다시 잠겼습니다. 한 번 더 눌러 주세요."},
      {{{"mode", "error"}, {"code", -4}, {"message", "지갑이 잠겼습니다"}},
       "지갑이 그새 다시 잠겼습니다. 한 번 더 눌러 주세요."},
      {{{"mode", "error"}, {"code", -4}, {"message", "no bip39 seed"}}, kNoWords},
      {{{"mode", "error"}, {"code", -4}, {"message", "out of memory"}}, "getmywords: out of memory"},
      {{{"mode", "result"}, {"result", {{"word_list", " \n\t "}}}}, kNoWords},
      {{{"mode", "result"}, {"result", {{"word_list", 12}}}}, kNoWords},
      {{{"mode", "result"}, {"result", {{"passphrase", "x"}}}}, kNoWords},
  };
  for (const auto& f : failures) {
    fault("getmywords", f.fault);
    // Clearing in each round makes sent().back() speak for this failure and not for an earlier
    // one.
    clear();
    EXPECT_EQ(refusal(command("reveal_seed", {{"passphrase", "pw"}})), f.answer) << f.fault.dump();
    EXPECT_EQ(sent().back(), "walletlock") << f.fault.dump();
  }

  // Words spaced unevenly, with a line end, count as themselves; any
  // non-empty extra pass phrase counts, an empty one does not.
  const std::string spaced =
      "  legal  winner\tthank year wave sausage worth useful legal winner thank   yellow\n";
  // The twelve words contain legal, winner and thank twice, so dropping repeats would leave nine.
  // The extra pass phrase is not trimmed: a single space counts as one, unlike the blank wallet
  // pass phrase that is refused.
  for (const auto& [extra, has] : {std::pair{Json(""), false}, std::pair{Json(" "), true}}) {
    fault("getmywords", {{"mode", "result"}, {"result", {{"word_list", spaced}, {"passphrase", extra}}}});
    const auto answer = command("reveal_seed", {{"passphrase", "pw"}});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ((*answer)["words"], Json(words_of(testing_support::kLegalWords)));
    EXPECT_EQ((*answer)["count"], 12);
    EXPECT_EQ((*answer)["has_extra_passphrase"], has);
  }
}

TEST_F(BackupWordsIntegration, address_pool_makes_the_asked_count_one_after_another) {
  // 0 and 501 lie just outside the allowed range of 1 to 500. Both are refused before the node
  // makes an address.
  for (const std::uint32_t count : {0u, 501u}) {
    clear();
    EXPECT_EQ(refusal(command("address_pool", {{"count", count}, {"label", "pool"}})),
              "1개에서 500개 사이로 만들어 주세요.");
    EXPECT_TRUE(sent().empty());
  }
  for (const std::uint32_t count : {1u, 500u}) {
    clear();
    const auto answer = command("address_pool", {{"count", count}, {"label", "pool"}});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(testing_support::keys_in_order(*answer), (std::vector<std::string>{"addresses", "count"}));
    EXPECT_EQ((*answer)["count"], count);
    // A set folds duplicates together, so its size equals the count only if every address is
    // different.
    const std::set<std::string> distinct((*answer)["addresses"].begin(), (*answer)["addresses"].end());
    EXPECT_EQ(distinct.size(), count);
    EXPECT_EQ(params_of("getnewaddress"), Json::array({"pool"}));
  }
  // skip lets two calls through, so the third fails. Of the five asked for, two are made, three
  // calls are sent, and the remaining two are not tried.
  fault("getnewaddress", {{"mode", "error"}, {"code", -12}, {"message", "Keypool ran out"}, {"skip", 2}});
  clear();
  EXPECT_EQ(refusal(command("address_pool", {{"count", 5}, {"label", "pool"}})),
            "2개까지 만들고 멈췄습니다: getnewaddress: Keypool ran out");
  EXPECT_EQ(sent().size(), 3u);
  // Without skip the very first call fails, and the sentence must still give the count, as 0.
  fault("getnewaddress", {{"mode", "error"}, {"code", -12}, {"message", "Keypool ran out"}});
  EXPECT_EQ(refusal(command("address_pool", {{"count", 5}, {"label", "pool"}})),
            "0개까지 만들고 멈췄습니다: getnewaddress: Keypool ran out");
}

TEST_F(BackupWordsIntegration, exclusive_check_looks_at_the_lock_entry_and_asks_the_node) {
  const auto answer = command("exclusive_check");
  ASSERT_TRUE(answer);
  // The whole object is compared, so an extra or a missing member fails as well.
  EXPECT_EQ(*answer, Json({{"lock_present", true},
                           {"node_responding", true},
                           {"note",
                            "다른 컴퓨터에서 같은 지갑을 켰는지는 이 앱이 알 수 없습니다. 백업본은 원래 "
                            "컴퓨터가 꺼진 것을 확인한 뒤에만 켜세요."}}));
  // A node that answers with an error while it is still loading counts as not responding, and the
  // command itself still succeeds.
  fault("getblockchaininfo", {{"mode", "error"}, {"code", -28}, {"message", "Loading block index..."}});
  EXPECT_EQ((*command("exclusive_check"))["node_responding"], false);
}

// Uses no fixture, since that would start a node. HOME also points into the temporary folder, so a
// lookup under it stays away from the tester's own files.
TEST(BackupWordsNoNodeIntegration, exclusive_check_answers_with_the_node_stopped) {
  TempDir tmp;
  EnvGuard app{"ZULTO_VEZAV_HOME", (tmp / "app").string()};
  EnvGuard home{"HOME", (tmp / "home").string()};
  const auto datadir = tmp / "node";
  testing_support::write_file(tmp / "app" / "vezav-datadir.txt", datadir.string());
  // The settings name a free port where no node was started. With a cookie in place too, the check
  // has an address and credentials and is left with nobody answering.
  testing_support::write_file(datadir / "vezav.conf", "rpcport=" + std::to_string(standin::free_port()));
  testing_support::write_file(datadir / ".cookie", "__cookie__:abc");
  lib::Table table;
  backup::register_words_commands(table);
  // A lock left behind by a node that died: only its presence is reported.
  testing_support::write_file(datadir / ".lock", "");
  auto answer = testing_support::command(table, "exclusive_check");
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["lock_present"], true);
  EXPECT_EQ((*answer)["node_responding"], false);
  // The settings still name the folder that is now gone. Both answers turn false and the command
  // does not fail.
  std::filesystem::remove_all(datadir);
  std::filesystem::create_directories(tmp / "app");
  answer = testing_support::command(table, "exclusive_check");
  EXPECT_EQ((*answer)["lock_present"], false);
  EXPECT_EQ((*answer)["node_responding"], false);
}

}  // namespace
}  // namespace backup_words_test
