// The asset name rules, the name look-up's three verdicts and the issue gate:
// the rules as a table of names, the verdicts from the node's answers, and
// the look-up against the stand-in node, on, behind and off.
#include "assets/issue.h"

#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/json.h"
#include "node/vezav.h"
#include "shell/lib.h"
#include "shell/rt.h"
#include "support/command.h"
#include "support/standin.h"
#include "support/testing.h"

namespace issue_test {
namespace {

using issue::NameVerdict;
using testing_support::EnvGuard;
using testing_support::TempDir;

// The problem texts as the owner reads them.
const std::string kShort = "루트 이름은 3글자 이상이어야 합니다";
// The tests compare these texts whole and in order, so rewording one in the rules means changing
// it here too.
const std::string kRootChars = "루트 이름에는 영문 대문자·숫자·점·밑줄만 쓸 수 있습니다";
const std::string kNoSub = "/ 뒤에 하위 이름이 필요합니다";
const std::string kSubChars = "하위 이름에는 영문 대문자·숫자·점·밑줄만 쓸 수 있습니다";
const std::string kNoTag = "# 뒤에 고유 태그가 필요합니다";
const std::string kQualifier = "자격 증명은 「#이름」 하나입니다 — / 나 # 를 더 붙일 수 없습니다";
const std::string kRestricted = "제한 자산은 「$이름」 하나입니다 — / 나 # 를 더 붙일 수 없습니다";
const std::string kLong = "이름은 30자를 넘을 수 없습니다 (주인 표시 `!` 자리를 한 칸 비웁니다)";
// The same sentence is expected when issuing an asset whose name the look-up could not settle, so
// the owner reads one text for both.
const std::string kCannotTell =
    "확인 불가: 이 이름이 체인에 이미 있는지 노드에 묻지 못했어요. 노드가 다 따라잡았는지 확인한 뒤 「다시 "
    "조회」를 눌러 주세요.";

// Builds a new table for each call, with just the commands of the issue module in it.
lib::Answer call(const std::string& name, Json args) {
  lib::Table table;
  issue::register_commands(table);
  return testing_support::command(table, name, std::move(args));
}

// ---------------------------------------------------------------------------
// The name rules

TEST(IssueNameRules, answer_the_kind_the_burn_and_the_problems_in_order) {
  const std::string a30(30, 'A');
  struct Case {
    std::string name;
    std::string kind;
    double burn;
    std::vector<std::string> problems;
  };
  // A leading # or $ decides the kind first, then a later #, then a slash: "#KYC#2" is a qualifier
  // and "ROOT/SUB#a tag" a unique name. The burn follows the kind even for a bad name. In "ab/c d"
  // with 30 more letters the root is 2 bytes long and lower-case, the sub part has a space, and 6
  // + 30 = 36 is over 30, which gives four problems.
  const Case cases[] = {
      {"", "root", 500, {kShort}},
      {"ABC", "root", 500, {}},
      {"SHOP.CAFE_2", "root", 500, {}},
      {a30, "root", 500, {}},
      {a30 + "B", "root", 500, {kLong}},
      {"shop", "root", 500, {kRootChars}},
      {"AB", "root", 500, {kShort}},
      {"가나", "root", 500, {kRootChars}},  // 6 bytes: long enough, wrong characters
      {"가", "root", 500, {kRootChars}},    // 3 bytes: no shorter than the rule
      {"A B!", "root", 500, {kRootChars}},
      {" ABC", "root", 500, {kRootChars}},  // nothing is trimmed
      {"ROOT/PART_1", "sub", 100, {}},
      {"ROOT/", "sub", 100, {kNoSub}},
      {"ROOT//PART", "sub", 100, {kNoSub}},
      {"ROOT/part", "sub", 100, {kSubChars}},
      {"ROOT/부분", "sub", 100, {kSubChars}},
      {"ROOT/PART/low er", "sub", 100, {}},  // only the first sub part is tested
      {"ROOT/part/LOWER", "sub", 100, {kSubChars}},
      {"/PART", "sub", 100, {kShort}},
      {"ROOT/" + std::string(25, 'P'), "sub", 100, {}},  // 30 bytes
      {"ROOT/" + std::string(26, 'P'), "sub", 100, {kLong}},
      {"ROOT#7", "unique", 5, {}},
      {"ROOT/SUB#a tag", "unique", 5, {}},  // the tag has no character rule
      {"ROOT/sub#TAG", "unique", 5, {}},    // nor is the sub part tested in a unique name
      {"ROOT#", "unique", 5, {kNoTag}},
      {"ROOT##TAG", "unique", 5, {kNoTag}},
      {"ROOT#고유", "unique", 5, {}},
      {"ROOT#" + std::string(25, 'x'), "unique", 5, {}},  // 30 bytes
      {"ROOT#" + std::string(26, 'x'), "unique", 5, {kLong}},
      {"#KYC", "qualifier", 1000, {}},
      {"#KYC/ADULT", "qualifier", 1000, {kQualifier}},
      {"#KYC#2", "qualifier", 1000, {kQualifier}},
      {"#", "qualifier", 1000, {kShort}},
      {"#kyc", "qualifier", 1000, {kRootChars}},
      {"##KYC", "qualifier", 1000, {kQualifier}},
      {"$SHARE", "restricted", 1500, {}},
      {"$SHARE#A", "restricted", 1500, {kRestricted}},
      {"$SHARE/A", "restricted", 1500, {kRestricted}},
      {"$share", "restricted", 1500, {kRootChars}},
      {"$", "restricted", 1500, {kShort}},
      {"$#A", "restricted", 1500, {kShort, kRestricted}},
      {"$" + std::string(29, 'S'), "restricted", 1500, {}},
      {"$" + std::string(30, 'S'), "restricted", 1500, {kLong}},
      // Several at once, in the order of the checks.
      {"ab/c d" + std::string(30, 'x'), "sub", 100, {kShort, kRootChars, kSubChars, kLong}},
      {"#ab/" + std::string(30, 'x'), "qualifier", 1000, {kShort, kRootChars, kQualifier, kLong}},
  };
  for (const auto& c : cases) {
    const Json got = issue::validate_name(c.name);
    SCOPED_TRACE(c.name);
    EXPECT_EQ(testing_support::keys_in_order(got),
              (std::vector<std::string>{"valid", "problems", "kind", "burn"}));
    // valid is true exactly when the list of problems is empty.
    EXPECT_EQ(got["valid"], c.problems.empty());
    EXPECT_EQ(got["problems"], Json(c.problems));
    EXPECT_EQ(got["kind"], c.kind);
    // Json compares 500 and 500.0 as equal, so the number's type has to be asked separately. As a
    // float it is written out as 500.0, which the next test expects.
    ASSERT_TRUE(got["burn"].is_number_float());
    EXPECT_EQ(got["burn"].get<double>(), c.burn);
  }
}

TEST(IssueNameRules, the_command_answers_the_rules_answer) {
  const auto got = call("validate_name", {{"name", ""}});
  ASSERT_TRUE(got) << got.error();
  // Comparing the written text pins the order of the keys and the form of the burn at once. An
  // empty name is a normal answer with a problem in it, not an error.
  EXPECT_EQ(
      got->dump(),
      R"({"valid":false,"problems":["루트 이름은 3글자 이상이어야 합니다"],"kind":"root","burn":500.0})");
  // A name that is no text is an error of the call, so no rules are applied to it.
  const auto bad = call("validate_name", {{"name", 7}});
  EXPECT_FALSE(bad);
}

// ---------------------------------------------------------------------------
// The verdict from the node's answers

TEST(IssueNameVerdict, sorts_the_answers_into_exists_free_or_cannot_tell) {
  const Json up{{"initialblockdownload", false}, {"blocks", 50}, {"headers", 50}};
  const Result<Json> down = fail("노드가 꺼져 있어요");
  struct Case {
    const char* what;
    Result<Json> status;
    Result<Json> answer;
    NameVerdict verdict;
  };
  // An answer with exactly the asked name is believed whatever the status. A null means Free just
  // when the status is known, the download is over, blocks is above 0 and headers is not ahead of
  // it. What fits neither is CannotTell, because a wrong Free would let a send go ahead under a
  // name that may be taken.
  const Case cases[] = {
      {"the asset", up, Json{{"name", "SHOP"}, {"amount", 1}}, NameVerdict::Exists},
      {"the asset from a node still catching up", Json{{"initialblockdownload", true}},
       Json{{"name", "SHOP"}}, NameVerdict::Exists},
      {"the asset without a status", down, Json{{"name", "SHOP"}}, NameVerdict::Exists},
      {"another case", up, Json{{"name", "shop"}}, NameVerdict::CannotTell},
      {"no name", up, Json{{"amount", 1}}, NameVerdict::CannotTell},
      {"a name that is no text", up, Json{{"name", 5}}, NameVerdict::CannotTell},
      {"null from a caught-up node", up, Json(nullptr), NameVerdict::Free},
      {"null while downloading", Json{{"initialblockdownload", true}, {"blocks", 50}, {"headers", 50}},
       Json(nullptr), NameVerdict::CannotTell},
      {"null at block 0", Json{{"initialblockdownload", false}, {"blocks", 0}, {"headers", 0}}, Json(nullptr),
       NameVerdict::CannotTell},
      {"null one header ahead", Json{{"initialblockdownload", false}, {"blocks", 50}, {"headers", 51}},
       Json(nullptr), NameVerdict::CannotTell},
      {"null without a status", down, Json(nullptr), NameVerdict::CannotTell},
      {"a failed look-up", up, down, NameVerdict::CannotTell},
      {"false", up, Json(false), NameVerdict::CannotTell},
      {"a number", up, Json(0), NameVerdict::CannotTell},
      {"a text", up, Json(""), NameVerdict::CannotTell},
      {"an array", up, Json::array(), NameVerdict::CannotTell},
  };
  for (const auto& c : cases)
    EXPECT_EQ(issue::classify_name_answer("SHOP", c.status, c.answer), c.verdict) << c.what;
}

// ---------------------------------------------------------------------------
// The look-up against the stand-in node

class IssueLookupIntegration : public ::testing::Test {
 protected:
  // The three blocks matter: at block 0 a null answer cannot mean Free. The 1000 paid to the
  // wallet cover the one root asset that a test issues. With 60 seconds per call a slow run does
  // not time out, which would read as CannotTell.
  void SetUp() override {
    vezav::set_limits_for_tests({.moving = std::chrono::seconds(60), .other = std::chrono::seconds(60)});
    node_.point_program_here(app_);
    node_.rpc("standin_mine", {{{"blocks", 3}}});
    const std::string till = node_.rpc("getnewaddress", {"till"});
    node_.rpc("standin_pay", {{{"address", till}, {"amount", 1000}, {"confirmations", 1}}});
  }
  // The limits outlive the fixture, so they are put back for the tests that follow.
  void TearDown() override { vezav::set_limits_for_tests({}); }
  std::vector<std::string> asked() {
    std::vector<std::string> out;
    for (const auto& r : node_.rpc("standin_requests")) {
      const std::string m = r["method"];
      if (!m.starts_with("standin_")) out.push_back(m);
    }
    return out;
  }
  NameVerdict lookup(const std::string& name) { return rt::block(issue::lookup_name(name)); }

  TempDir tmp_;
  // The order of these members matters: app_ is made from tmp_ and home_ from app_, and members
  // are built from top to bottom. They end in reverse, so the node goes before the directory its
  // files may be in.
  std::filesystem::path app_ = tmp_ / "app";
  EnvGuard home_{"ZULTO_VEZAV_HOME", app_.string()};
  standin::Node node_;
};

TEST_F(IssueLookupIntegration, a_mined_asset_exists_and_an_unknown_name_is_free) {
  node_.rpc("issue", Json::array({"SHOP", 10}));
  // Without the block the node would still call SHOP free.
  node_.rpc("standin_mine", {{{"blocks", 1}}});
  node_.rpc("standin_requests_clear");
  EXPECT_EQ(lookup("SHOP"), NameVerdict::Exists);
  // The status is asked before the asset. Should a block arrive between the two, the older status
  // can at worst make the verdict more careful.
  EXPECT_EQ(asked(), (std::vector<std::string>{"getblockchaininfo", "getassetdata"}));
  EXPECT_EQ(lookup("SHOPS"), NameVerdict::Free);
  EXPECT_EQ(lookup("shop"), NameVerdict::Free) << "names are asked as typed";

  const auto taken = call("name_taken", {{"name", "SHOP"}});
  ASSERT_TRUE(taken) << taken.error();
  // The command has two plain answers, true for Exists and false for Free; the third verdict comes
  // back as an error, as the next test shows.
  EXPECT_EQ(taken->dump(), "true");
  const auto free = call("name_taken", {{"name", "SHOPS"}});
  ASSERT_TRUE(free) << free.error();
  EXPECT_EQ(free->dump(), "false");
}

TEST_F(IssueLookupIntegration, a_node_behind_the_chain_never_calls_a_name_free) {
  node_.rpc("issue", Json::array({"SHOP", 10}));
  node_.rpc("standin_mine", {{{"blocks", 1}}});
  const std::int64_t blocks = node_.rpc("getblockcount");
  // Puts headers one ahead of blocks, the smallest gap that takes away the node's word on a
  // missing name.
  node_.rpc("standin_set", {{{"headers", blocks + 1}}});
  EXPECT_EQ(lookup("SHOPS"), NameVerdict::CannotTell);
  EXPECT_EQ(lookup("SHOP"), NameVerdict::Exists) << "what the node has is believed";
  const auto got = call("name_taken", {{"name", "SHOPS"}});
  ASSERT_FALSE(got) << got->dump();
  EXPECT_EQ(got.error(), kCannotTell);
}

TEST_F(IssueLookupIntegration, a_failed_look_up_cannot_tell) {
  // The fault lasts for one call and hits the asset question, while the status before it is
  // answered normally.
  node_.rpc("standin_fault", Json::array({{{"method", "getassetdata"},
                                           {"mode", "error"},
                                           {"code", -1},
                                           {"message", "busy"},
                                           {"times", 1}}}));
  EXPECT_EQ(lookup("SHOPS"), NameVerdict::CannotTell);
  // A failed status with a null answer cannot tell either.
  node_.rpc("standin_fault",
            Json::array({{{"method", "getblockchaininfo"}, {"mode", "close"}, {"times", 1}}}));
  node_.rpc("standin_requests_clear");
  // The null answer alone would mean Free; without a status there is no telling whether the node
  // has caught up.
  EXPECT_EQ(lookup("SHOPS"), NameVerdict::CannotTell);
  EXPECT_EQ(asked(), (std::vector<std::string>{"getblockchaininfo", "getassetdata"}))
      << "the asset is asked whatever the status gave";
}

TEST_F(IssueLookupIntegration, a_name_past_64_bytes_or_empty_is_never_sent) {
  node_.rpc("standin_requests_clear");
  EXPECT_EQ(lookup(std::string(65, 'A')), NameVerdict::CannotTell);
  EXPECT_EQ(lookup(""), NameVerdict::CannotTell);
  // The refusal comes from the length alone, before the status question, so the record stays
  // empty.
  EXPECT_TRUE(asked().empty());
  // Bytes, not characters: 21 Korean syllables (63 bytes) and one letter are
  // sent, a second letter is not.
  std::string korean;
  for (int i = 0; i < 21; ++i)
    korean += "가";
  // 21 x 3 + 1 = 64 bytes is just within the limit, so the two questions are sent. One letter more
  // makes 65, and the count of 2 below does not grow.
  EXPECT_EQ(lookup(korean + "A"), NameVerdict::Free);
  EXPECT_EQ(asked().size(), 2u);
  EXPECT_EQ(lookup(korean + "AB"), NameVerdict::CannotTell);
  EXPECT_EQ(asked().size(), 2u);
}

TEST_F(IssueLookupIntegration, the_gate_asks_the_chain_once_and_stops_nothing) {
  node_.rpc("standin_requests_clear");
  EXPECT_TRUE(rt::block(issue::ensure_issue_allowed()));
  EXPECT_EQ(asked(), std::vector<std::string>{"getblockchaininfo"});
  node_.rpc("standin_fault",
            Json::array({{{"method", "getblockchaininfo"}, {"mode", "close"}, {"times", 1}}}));
  // The gate lets the issue go on even when its question fails. The name look-up is what stops a
  // send whose name cannot be settled.
  EXPECT_TRUE(rt::block(issue::ensure_issue_allowed()));
}

// The files describe a complete node, but its port was picked as free and no node listens there.
// The look-up therefore finds its settings and fails at the connection.
TEST(IssueLookupNoNodeIntegration, with_the_node_off_nothing_is_free) {
  TempDir tmp;
  // Set before the first look-up, so that the program reads the directory made here and not the
  // one of the machine's user.
  EnvGuard home{"ZULTO_VEZAV_HOME", (tmp / "app").string()};
  std::filesystem::create_directories(tmp / "node");
  testing_support::write_file(tmp / "app" / "vezav-datadir.txt", (tmp / "node").string());
  testing_support::write_file(tmp / "node" / ".cookie", "__cookie__:abc");
  testing_support::write_file(tmp / "node" / "vezav.conf", "rpcport=" + std::to_string(standin::free_port()));
  EXPECT_EQ(rt::block(issue::lookup_name("SHOP")), NameVerdict::CannotTell);
  const auto got = call("name_taken", {{"name", "SHOP"}});
  ASSERT_FALSE(got) << got->dump();
  EXPECT_EQ(got.error(), kCannotTell);
  EXPECT_TRUE(rt::block(issue::ensure_issue_allowed())) << "the gate has no refusal";
}

}  // namespace
}  // namespace issue_test
