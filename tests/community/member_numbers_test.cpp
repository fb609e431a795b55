// Member numbers on the chain against the book, through the stand-in node:
// which numbers no named member uses yet, and passes rebuilt from the wallet.
#include <string>

#include <gtest/gtest.h>

#include "community/pass.h"
#include "shell/lib.h"
#include "support/command.h"
#include "support/standin.h"
#include "support/testing.h"

namespace member_numbers_test {
namespace {

namespace fs = std::filesystem;
using testing_support::command;
using testing_support::EnvGuard;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// Midnight at the start of the day, so the rebuild test can expect both 1772150400 in the issued
// and updated stamps and 20260227 as today.
constexpr std::int64_t kNow = 1'772'150'400;  // 2026-02-27 00:00:00 UTC

// The two nodes and the chain on them are built once and shared by the tests, while the temporary
// folder, the environment override and the command table are new for each test. Tests may
// therefore change the book freely, but must not issue or transfer assets without upsetting the
// others' expected counts.
class MemberNumbersIntegration : public ::testing::Test {
 protected:
  // The shop's member numbers: four issued under GYM/M, one of them since sent
  // to a customer's own wallet.
  static void SetUpTestSuite() {
    node_ = new standin::Node();
    customer_ = new standin::Node();
    node_->rpc("standin_mine", {{{"blocks", 3}}});
    const std::string till = node_->rpc("getnewaddress", {"till"});
    node_->rpc("standin_pay", {{{"address", till}, {"amount", 3000}, {"confirmations", 1}}});
    // Each level is mined before the next builds on it: GYM, then GYM/M, then the four unique
    // numbers, then the transfer of one of them.
    node_->rpc("issue", Json::array({"GYM", 1}));
    node_->rpc("standin_mine", {{{"blocks", 1}}});
    node_->rpc("issue", Json::array({"GYM/M", 1}));
    node_->rpc("issue", Json::array({"OTHER", 1}));
    node_->rpc("standin_mine", {{{"blocks", 1}}});
    node_->rpc("issueunique", Json::array({"GYM/M", Json::array({"GM7C", "TEQ6", "AAAA", "BBBB"})}));
    node_->rpc("standin_mine", {{{"blocks", 1}}});
    // AAAA leaves the shop's wallet but still exists on the chain. That is why it is listed as
    // sold below, and why a rebuild finds three held numbers rather than four.
    node_->rpc("transfer",
               Json::array({"GYM/M#AAAA", 1, customer_->rpc("getnewaddress").get<std::string>()}));
    node_->rpc("standin_mine", {{{"blocks", 1}}});
  }
  static void TearDownTestSuite() {
    delete customer_;
    delete node_;
  }
  void SetUp() override {
    node_->point_program_here(app_.path());
    // Faults are set on the shared node, so the ones an earlier test switched on are cleared here
    // by the same method names.
    for (const char* method : {"*", "listmyassets"})
      node_->rpc("standin_fault", Json::array({Json::object({{"method", method}, {"mode", "none"}})}));
    pass::register_commands(table_);
  }
  // The argument is spliced in as raw JSON text, so it must already be a complete array.
  void book(const std::string& passes) const {
    write_file(app_ / "passes.json", R"({"passes":)" + passes + "}");
  }
  // The message "down" is what the last test looks for in the refusal.
  static void fault(const std::string& method) {
    node_->rpc(
        "standin_fault",
        Json::array({Json::object(
            {{"method", method}, {"mode", "error"}, {"times", 0}, {"code", -1}, {"message", "down"}})}));
  }

  static standin::Node* node_;
  static standin::Node* customer_;
  TempDir app_;
  // Must stay below app_, because members are initialised in declaration order and this one reads
  // the folder's path.
  EnvGuard home_{"ZULTO_VEZAV_HOME", app_.path().string()};
  lib::Table table_;
};

standin::Node* MemberNumbersIntegration::node_ = nullptr;
standin::Node* MemberNumbersIntegration::customer_ = nullptr;

TEST_F(MemberNumbersIntegration, offers_the_numbers_no_named_member_uses_and_marks_the_ones_sent_away) {
  // GM7C has a name and drops out. TEQ6 has only spaces for a name, so it still counts as
  // unclaimed. The root is given as " gym/ " to show that case, spaces and a trailing slash don't
  // matter.
  book(R"([{"asset":"GYM/M#GM7C","name":"김"},{"asset":"GYM/M#TEQ6","name":"  "}])");
  const auto got = command(table_, "unclaimed_numbers", {{"root", " gym/ "}});
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got,
            Json::parse(R"({"numbers":[{"asset":"GYM/M#AAAA","sold":true},{"asset":"GYM/M#BBBB","sold":false},
    {"asset":"GYM/M#TEQ6","sold":false}],"count":3})"));

  // With just the wallet listing failing, the command still succeeds, but every number it returns
  // must be marked sold.
  fault("listmyassets");
  const auto unknown_wallet = command(table_, "unclaimed_numbers", {{"root", "GYM"}});
  ASSERT_TRUE(unknown_wallet) << unknown_wallet.error();
  for (const Json& n : (*unknown_wallet)["numbers"])
    EXPECT_EQ(n["sold"], true) << n.dump();
  // With every call failing, the answer is an empty list, not an error.
  fault("*");
  EXPECT_EQ(command(table_, "unclaimed_numbers", {{"root", "GYM"}}).value(),
            Json::parse(R"({"numbers":[],"count":0})"));
}

TEST_F(MemberNumbersIntegration, rebuilds_a_pass_for_each_held_number_the_book_lost_once) {
  // TEQ6 has a blank name but does have a pass, so it is not restored: three numbers held, two
  // already in the book, one added at the end.
  book(R"([{"asset":"GYM/M#GM7C","name":"김"},{"asset":"GYM/M#TEQ6","name":""}])");
  const auto got = command(table_, "rebuild_members", {{"root", "gym"}, {"nowUnix", kNow}});
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, Json::parse(R"({"found":3,"restored":1,"today":20260227})"));
  const Json passes = Json::parse(read_file(app_ / "passes.json"))["passes"];
  ASSERT_EQ(passes.size(), 3u);
  EXPECT_EQ(passes[2], Json::parse(R"({"asset":"GYM/M#BBBB","name":"","phone":"","kind":"period","expires":0,
    "visits_total":0,"visits_used":0,"frozen_at":0,"note":"장부 복구 — 이름과 기간을 다시 넣어 주세요",
    "issued":1772150400,"updated":1772150400})"));
  EXPECT_EQ(testing_support::keys_in_order(passes[2]),
            (std::vector<std::string>{"asset", "name", "phone", "kind", "expires", "visits_total",
                                      "visits_used", "frozen_at", "note", "issued", "updated"}));

  const std::string after = read_file(app_ / "passes.json");
  // With the backup removed, a second run that saved the book again would be noticed by the backup
  // coming back, even if the text were identical.
  fs::remove(app_ / "passes.json.bak");
  EXPECT_EQ(command(table_, "rebuild_members", {{"root", "GYM"}, {"nowUnix", kNow}}).value()["restored"], 0);
  EXPECT_EQ(read_file(app_ / "passes.json"), after);
  EXPECT_FALSE(fs::exists(app_ / "passes.json.bak"));
}

TEST_F(MemberNumbersIntegration, rebuilds_nothing_over_a_damaged_book_or_without_the_wallet) {
  // Cut-off JSON must give an error and not be treated as an empty book. Afterwards nothing is
  // left under the book's name, neither the damaged text nor a rebuilt book.
  write_file(app_ / "passes.json", "{\"passes\": [");
  EXPECT_EQ(command(table_, "rebuild_members", {{"root", "GYM"}, {"nowUnix", kNow}}).error(),
            "회원 장부를 읽지 못했습니다.");
  EXPECT_FALSE(fs::exists(app_ / "passes.json"));

  // Here the book is readable and the wallet is not. Unlike unclaimed_numbers, the rebuild refuses
  // outright, passes on the node's message and leaves the book's text unchanged.
  book("[]");
  fault("listmyassets");
  const auto refused = command(table_, "rebuild_members", {{"root", "GYM"}, {"nowUnix", kNow}});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("down"), std::string::npos) << refused.error();
  EXPECT_EQ(read_file(app_ / "passes.json"), R"({"passes":[]})");
}

}  // namespace
}  // namespace member_numbers_test
