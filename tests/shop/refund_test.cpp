// The registry of this program's own transactions with the scan for the
// wallet's spends it did not send, and the armed pass phrase of automatic
// delivery: all process-wide, in memory only.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/json.h"
#include "shell/rt.h"
#include "shop/autodeliver.h"
#include "shop/refund.h"
#include "support/command.h"
#include "wallet/wallet_node.h"

namespace {

using testing_support::command;
using wallet_testing::foreign_address;

// The registry lives as long as the process and other tests add to it, so the checks compare
// against the size taken here and not against a fixed number.
TEST(Ours, registers_each_id_once_ignores_empty_ones_and_takes_concurrent_callers) {
  const auto before = refund::ours_snapshot().size();
  // The empty id has to leave the size alone. The scan gives a spend without a txid the text ""
  // (see the listing test below), and such a spend must stay visible.
  refund::remember_ours("");
  EXPECT_EQ(refund::ours_snapshot().size(), before);

  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      // Four threads make 200 calls for 100 ids: t = 0 and t = 2 both write 0 to 49, t = 1 and t =
      // 3 both write 50 to 99. Each id thus arrives twice, from two different threads, which tests
      // duplicates and concurrent writes in one go.
      for (int i = 0; i < 50; ++i)
        refund::remember_ours("ours-test-" + std::to_string((t * 50 + i) % 100));
    });
  // Joining comes before the snapshot: it makes the count final, and a joinable std::thread that
  // is destroyed ends the program.
  for (auto& t : threads)
    t.join();
  const auto after = refund::ours_snapshot();
  EXPECT_EQ(after.size(), before + 100);
  EXPECT_TRUE(after.contains("ours-test-0"));
  EXPECT_TRUE(after.contains("ours-test-99"));
}

// The command must reach the same registry that the C++ calls use, which the direct snapshot
// shows. Its answer on success is JSON null.
TEST(Ours, the_desk_command_registers_the_id) {
  const auto r = command("note_our_tx", {{"txid", "from-the-page"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->is_null());
  EXPECT_TRUE(refund::ours_snapshot().contains("from-the-page"));
}

// The phrase is process-wide as well, so the test first disarms whatever an earlier one may have
// left. Absent is nullopt, which differs from an armed empty phrase: the web order tests arm with
// "" and count as armed.
TEST(ArmedPass, is_absent_until_armed_replaced_by_a_later_arming_and_forgotten_on_disable) {
  autodeliver::auto_disable();
  EXPECT_EQ(autodeliver::armed_pass(), std::nullopt);
  autodeliver::arm("first phrase");
  EXPECT_EQ(autodeliver::armed_pass(), "first phrase");
  autodeliver::arm("second");
  EXPECT_EQ(autodeliver::armed_pass(), "second");

  const auto r = command("auto_disable");
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->is_null());
  EXPECT_EQ(autodeliver::armed_pass(), std::nullopt);
  // Disabling when nothing is armed still succeeds, so a caller need not ask first.
  EXPECT_TRUE(command("auto_disable"));
}

// ---------------------------------------------------------------------------
// Spends this program did not send.

constexpr const char* kUnreadable = "지갑 기록을 읽지 못했어요. 노드가 따라잡은 뒤 다시 해 주세요.";
// Told when the coin list is there but the asset list is missing or not an array. The coin list is
// judged first: with both missing, the other sentence is the answer.
constexpr const char* kNoAssetHistory = "지갑의 자산 기록을 읽지 못했어요. 노드가 따라잡은 뒤 다시 해 주세요.";
// The note that goes with "trustworthy": false while the registry is still empty. Without it the
// program's own sends would look like foreign ones.
constexpr const char* kNothingOursYet = "앱을 켠 뒤 이 앱이 보낸 기록이 아직 없어, 아래 목록에 정상 출금이 섞일 수 있습니다.";

// Builds one coin entry as the node would list it. A null time or txid leaves the key out
// altogether, and the loose Json types let a case pass a fraction or a text where a number
// belongs.
Json coin(const char* category, Json time, Json txid, Json amount, const char* address = "Rcoinpayee") {
  Json e = {{"category", category}, {"address", address}, {"amount", std::move(amount)}};
  if (!time.is_null()) e["time"] = std::move(time);
  if (!txid.is_null()) e["txid"] = std::move(txid);
  return e;
}

TEST(ForeignSpends, lists_only_sends_in_the_window_that_are_not_ours) {
  const Json listing = {
      {"transactions",
       Json::array({
           coin("send", 1000, "aa-ours", -2),
           coin("send", 1000, "bb-other", -2),           // same time and amount, another txid
           coin("send", 1000, nullptr, -1.5),             // no txid: always shown
           coin("receive", 1000, "cc-in", 3),
           coin("generate", 1000, "dd-mined", 5),
           coin("Send", 1000, "ee-case", -1),
           coin("send", 999, "ff-early", -1),             // before the window
           coin("send", 1000.5, "gg-fraction", -1),       // not an integer time: 0
           coin("send", nullptr, "hh-no-time", -1),       // no time: 0
           coin("send", 2000, "ii-no-amount", "lots"),
           Json{{"category", "send"}, {"time", 1500}, {"txid", "jj-no-address"}, {"amount", -0.25}},
       })},
      {"asset_transactions",
       Json::array({
           Json{{"category", "send"}, {"time", 1200}, {"txid", "kk-token"}, {"asset_name", "SHOP!"},
                {"destination", "Rtokentaker"}, {"amount", 1}, {"address", "Rnot-this-one"}},
           Json{{"category", "send"}, {"time", 1300}, {"txid", "ll-asset"}, {"asset_name", "BREAD"},
                {"destination", "Rbreadbuyer"}, {"amount", -4}},
           Json{{"category", "receive"}, {"time", 1300}, {"txid", "mm-asset-in"}, {"asset_name", "BREAD"}},
       })},
  };
  // The window starts at 1000 and includes it: 999 is out, 1000 is in. Ids are compared whole, so
  // "kk-not-this" does not hide "kk-token", and "bb-other" stays although it equals "aa-ours" in
  // time and amount.
  const auto r = refund::spends_not_ours(listing, 1000, {"aa-ours", "kk-not-this"});
  ASSERT_TRUE(r) << r.error();
  // Coins come first, then assets, each in the order of the listing and not by time: 2000 stands
  // before 1500. Amounts lose their sign, and one that is no number becomes null. An asset's
  // address is taken from "destination", not "address", and the name ending in "!" marks the owner
  // token.
  const Json want = Json::array({
      {{"txid", "bb-other"}, {"time", 1000}, {"address", "Rcoinpayee"}, {"amount", 2.0}, {"asset", nullptr}, {"is_owner_token", false}},
      {{"txid", ""}, {"time", 1000}, {"address", "Rcoinpayee"}, {"amount", 1.5}, {"asset", nullptr}, {"is_owner_token", false}},
      {{"txid", "ii-no-amount"}, {"time", 2000}, {"address", "Rcoinpayee"}, {"amount", nullptr}, {"asset", nullptr}, {"is_owner_token", false}},
      {{"txid", "jj-no-address"}, {"time", 1500}, {"address", nullptr}, {"amount", 0.25}, {"asset", nullptr}, {"is_owner_token", false}},
      {{"txid", "kk-token"}, {"time", 1200}, {"address", "Rtokentaker"}, {"amount", 1.0}, {"asset", "SHOP!"}, {"is_owner_token", true}},
      {{"txid", "ll-asset"}, {"time", 1300}, {"address", "Rbreadbuyer"}, {"amount", 4.0}, {"asset", "BREAD"}, {"is_owner_token", false}},
  });
  EXPECT_EQ(*r, want);
  // The keys in the order the page reads them.
  std::vector<std::string> keys;
  for (const auto& [k, v] : (*r)[0].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"txid", "time", "address", "amount", "asset", "is_owner_token"}));

  // With nothing registered, nothing is hidden; a time of 0 counts from 1970.
  const auto all = refund::spends_not_ours(listing, 0, {});
  ASSERT_TRUE(all);
  // Eight coin sends and two asset sends. The early one and the two whose time reads as 0 now
  // count, while receipts, mined coins and the category "Send" stay out.
  EXPECT_EQ(all->size(), 10u);
}

// A list of the wrong type is treated like a missing one. Either ends the scan with an error,
// since an empty answer would read as "no foreign spends".
TEST(ForeignSpends, a_listing_without_its_lists_is_a_sentence) {
  const struct {
    Json listing;
    const char* error;
  } cases[] = {
      {Json::array(), kUnreadable},
      {{{"asset_transactions", Json::array()}}, kUnreadable},
      {{{"transactions", Json::object()}, {"asset_transactions", Json::array()}}, kUnreadable},
      {{{"transactions", Json::array()}}, kNoAssetHistory},
      {{{"transactions", Json::array()}, {"asset_transactions", "none"}}, kNoAssetHistory},
  };
  for (const auto& c : cases) {
    const auto r = refund::spends_not_ours(c.listing, 0, {});
    EXPECT_EQ(wallet_testing::error_of(r), c.error) << c.listing.dump();
  }
}

class ForeignSpendsIntegration : public wallet_testing::WalletNode {
 protected:
  ForeignSpendsIntegration() : WalletNode(wallet_testing::kRoomyLimits) {}

  static std::int64_t now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
  // Takes the clock as an argument, so that a test can put the end of the window on an exact
  // second.
  Result<Json> scan(std::int64_t hours, std::int64_t at) { return rt::block(refund::foreign_spends_at(hours, at)); }
};

// The send through the command has two jobs here: it must register itself and so stay out of the
// list, and it leaves the registry filled, which is what makes the answer trustworthy with an
// empty note.
TEST_F(ForeignSpendsIntegration, a_spend_made_outside_the_program_shows_and_the_programs_own_do_not) {
  fund(10);
  // Another wallet program on the same node sends: the program never hears of it.
  const std::string theirs = node_.rpc("sendtoaddress", Json::array({foreign_address(), 1.25})).get<std::string>();
  const auto ours = command("send_rvn", {{"toAddress", foreign_address()}, {"amount", 2}, {"requestId", "own-send"}});
  ASSERT_TRUE(ours) << ours.error();

  const auto r = command("foreign_spends", {{"sinceHours", 24}});
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ((*r)["spends"].size(), 1u) << r->dump();
  const Json& spend = (*r)["spends"][0];
  EXPECT_EQ(spend["txid"], theirs);
  EXPECT_EQ(spend["address"], foreign_address());
  EXPECT_EQ(spend["amount"], 1.25);
  EXPECT_EQ(spend["asset"], nullptr);
  EXPECT_EQ((*r)["trustworthy"], true);
  EXPECT_EQ((*r)["note"], "");
  std::vector<std::string> keys;
  for (const auto& [k, v] : r->items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"spends", "trustworthy", "note"}));

  // Once the page registers it, it is ours too.
  ASSERT_TRUE(command("note_our_tx", {{"txid", theirs}}));
  const auto again = command("foreign_spends", {{"sinceHours", 24}});
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ((*again)["spends"], Json::array());
}

// The start height is blocks - (75 * hours + 30), with the hours held between 0 and 744. For 24
// hours that is 1830 blocks: from 2000 the scan starts at 170, from 300 it would fall below zero,
// so the whole history is asked. 744 hours give 55830 blocks and 2678400 seconds.
TEST_F(ForeignSpendsIntegration, the_window_is_asked_from_far_enough_back_and_cut_by_time) {
  const struct {
    std::int64_t hours;
    int blocks;
    std::int64_t from_height;  // -1: the whole history
    std::int64_t window;       // seconds before now that still count
  } cases[] = {
      {-5, 300, 270, 0},
      {0, 300, 270, 0},
      {24, 300, -1, 86400},
      {24, 2000, 170, 86400},
      {10000, 300, -1, 2678400},
      {744, 60000, 60000 - 55830, 2678400},
  };
  fund(10);
  const std::string txid = node_.rpc("sendtoaddress", Json::array({foreign_address(), 1})).get<std::string>();
  // The time comes from the node's own record, because the test's clock could differ by a second
  // and the edge below is checked to the second.
  const std::int64_t sent_at = node_.rpc("gettransaction", Json::array({txid}))["time"].get<std::int64_t>();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hours);
    set({{"blocks", c.blocks}});
    // The scan's clock stands at the last second that still counts the spend, then one past it.
    for (const bool inside : {true, false}) {
      // Empties the request log for each scan, so that calls() holds just the calls of the scan
      // that follows.
      clear_requests();
      // With 24 hours the clock stands at sent_at + 86400 and the spend still counts; at 86401 it
      // is gone. The node is asked the same questions both times, so the cut by time is the
      // program's own work.
      const auto r = scan(c.hours, sent_at + c.window + (inside ? 0 : 1));
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ((*r)["spends"].size(), inside ? 1u : 0u);
      const auto asked = calls();
      if (c.from_height < 0) {
        EXPECT_EQ(asked, (wallet_testing::Calls{{"getblockcount", Json::array()}, {"listsinceblock", Json::array()}}));
      } else {
        ASSERT_EQ(asked.size(), 3u);
        EXPECT_EQ(asked[1], (std::pair<std::string, Json>{"getblockhash", Json::array({c.from_height})}));
        // Asked after `asked` was taken, so this call of the test is not among those compared.
        const std::string hash = node_.rpc("getblockhash", Json::array({c.from_height}));
        EXPECT_EQ(asked[2], (std::pair<std::string, Json>{"listsinceblock", Json::array({hash, 1, true})}));
      }
    }
  }
}

// Zero hours at 300 blocks start from height 270, so the scan needs all three calls. A longer
// window would ask for the whole history and skip getblockhash, and its fault would not be met.
TEST_F(ForeignSpendsIntegration, a_failing_node_call_ends_the_scan_with_its_sentence) {
  for (const char* method : {"getblockcount", "getblockhash", "listsinceblock"}) {
    SCOPED_TRACE(method);
    set({{"blocks", 300}});
    fault({{"method", method}, {"mode", "error"}, {"code", -1}, {"message", "broken"}});
    const auto r = scan(0, now());
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("broken"), std::string::npos) << r.error();
    // Lifts the fault before the next round, so that each method fails on its own account.
    fault({{"method", method}, {"mode", "none"}});
  }
}

TEST_F(ForeignSpendsIntegration, right_after_a_start_nothing_is_ours_and_the_answer_says_so) {
  fund(10);
  const std::string sent = node_.rpc("sendtoaddress", Json::array({foreign_address(), 1})).get<std::string>();
  // A new program (this test again, up to here, in a process of its own):
  // the registry of this one is not empty any more.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The threadsafe style starts the test program anew and runs this test from its beginning up to
  // this statement. The child therefore has its own wallet and its own `sent`, and a registry that
  // nothing has filled. Its exit code carries the verdict, 0 for the expected answer, and _Exit
  // leaves without running destructors.
  EXPECT_EXIT(
      {
        const auto r = command("foreign_spends", {{"sinceHours", 24}});
        const bool told = r && (*r)["trustworthy"] == false && (*r)["note"] == kNothingOursYet &&
                          (*r)["spends"].size() == 1 && (*r)["spends"][0]["txid"] == sent;
        if (!told) std::fprintf(stderr, "answered %s\n", r ? r->dump().c_str() : r.error().c_str());
        std::_Exit(told ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
