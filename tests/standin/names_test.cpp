// The chain's asset name rules as the stand-in applies them, and the issue
// method refusing by them.
#include "names.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "calls.h"
#include "common/json.h"
#include "support/standin.h"

namespace {

using names::Kind;

struct NameCase {
  std::string name;
  std::optional<Kind> kind;  // nothing: not a name
  // Defaults to empty, so rows that give no parent also check that none is reported.
  std::string parent = {};
};

TEST(StandinNames, reads_each_form_and_refuses_what_the_chain_refuses) {
  // With 29 letters, adding "B" makes 30, the longest root name accepted, and adding "BC" makes
  // 31, which is refused.
  const std::string a29(29, 'A');
  // Limits are tested on both sides: 30 characters for root and sub names, 31 for unique,
  // qualifier and restricted ones, separators and prefixes included. "SHOP/" plus 25 letters is 30
  // and passes; plus 26 fails. A parent is the text before the last separator, so "SHOP/A/B.2"
  // gives "SHOP/A", while a restricted name gives its own text without the "$".
  const NameCase cases[] = {
      {"ABC", Kind::root},
      {"A.B_C9", Kind::root},
      {a29 + "B", Kind::root},  // 30: the token "…!" is 31
      {a29 + "BC", std::nullopt},
      {"AB", std::nullopt},
      {"abc", std::nullopt},
      {".ABC", std::nullopt},
      {"ABC_", std::nullopt},
      {"A..B", std::nullopt},
      {"A._B", std::nullopt},
      {"AB C", std::nullopt},
      {"", std::nullopt},
      {"가나다", std::nullopt},
      {"RVN", std::nullopt},
      {"DIRAD", std::nullopt},
      {"RAVENCOIN", std::nullopt},
      {"SHOP!", std::nullopt},
      {"SHOP/BREAD", Kind::sub, "SHOP"},
      {"SHOP/A/B.2", Kind::sub, "SHOP/A"},
      {"SHOP/" + std::string(25, 'B'), Kind::sub, "SHOP"},  // 30
      {"SHOP/" + std::string(26, 'B'), std::nullopt},
      {"SHOP/", std::nullopt},
      {"SHOP//A", std::nullopt},
      {"SHOP/.A", std::nullopt},
      {"SHOP/bread", std::nullopt},
      {"AB/CDE", std::nullopt},
      {"RVN/CDE", std::nullopt},
      {"SHOP#7", Kind::unique, "SHOP"},
      {"SHOP/A#tag-@$%&*()[]{}_.?:", Kind::unique, "SHOP/A"},
      {"SHOP#" + std::string(26, 'x'), Kind::unique, "SHOP"},  // 31: a unique asset has no token
      {"SHOP#" + std::string(27, 'x'), std::nullopt},
      {"SHOP#", std::nullopt},
      {"SHOP#a b", std::nullopt},
      {"SHOP#a#b", std::nullopt},
      {"SHOP#a/b", std::nullopt},
      {"SHOP#가", std::nullopt},
      {"shop#A", std::nullopt},
      {"#KYC", Kind::qualifier},
      {"#" + std::string(30, 'K'), Kind::qualifier},  // 31
      {"#" + std::string(31, 'K'), std::nullopt},
      {"#KY", std::nullopt},
      {"#kyc", std::nullopt},
      {"#KYC.", std::nullopt},
      {"#KYC/#ADULT", Kind::sub_qualifier, "#KYC"},
      {"#KYC/#A/#B", Kind::sub_qualifier, "#KYC/#A"},
      {"#KYC/ADULT", std::nullopt},
      {"#KYC/#", std::nullopt},
      {"#KYC#A", std::nullopt},
      {"##KYC", std::nullopt},
      {"$SHARE", Kind::restricted, "SHARE"},
      {"$" + std::string(30, 'S'), Kind::restricted, std::string(30, 'S')},  // 31
      {"$" + std::string(31, 'S'), std::nullopt},
      {"$SH", std::nullopt},
      {"$share", std::nullopt},
      {"$SHARE/A", std::nullopt},
      {"$SHARE#A", std::nullopt},
      {"$RVN", std::nullopt},
      {"$$SHARE", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = names::read(c.name);
    // Fatal, because the lines below dereference both optionals and need them to agree. A name
    // that is rightly refused ends at the continue.
    ASSERT_EQ(got.has_value(), c.kind.has_value()) << c.name;
    if (!got) continue;
    EXPECT_EQ(got->kind, *c.kind) << c.name;
    EXPECT_EQ(got->parent, c.parent) << c.name;
  }
}

TEST(StandinNamesIntegration, issue_refuses_a_malformed_name_before_anything_is_spent) {
  standin::Node node;
  node.rpc("standin_mine", {{{"blocks", 3}}});
  const std::string till = node.rpc("getnewaddress", {"till"});
  // Enough coins for an issue, so lack of funds can't be the reason for a refusal.
  node.rpc("standin_pay", {{{"address", till}, {"amount", 3000}, {"confirmations", 1}}});
  const double before = node.rpc("getbalance");
  // "#KYC" and "$SHARE" are well-formed to names::read, as the table above shows, yet issue turns
  // them down with the same message as the malformed ones.
  for (const std::string name : {"SH", "A..B", "RAVENCOIN", "#KYC", "$SHARE", "SHOP/", "SHOP#a b"}) {
    const auto refused = standin_calls::refusal(node, "issue", Json::array({name, 1}));
    ASSERT_TRUE(refused) << name;
    EXPECT_EQ(refused->message, "Invalid asset name: " + name);
  }
  // Compared exactly: if nothing was spent, no arithmetic touched the balance.
  EXPECT_EQ(node.rpc("getbalance").get<double>(), before);
  // A good name goes through on the same node, so the refusals came from the names and not from
  // the node's state.
  EXPECT_TRUE(node.rpc("issue", Json::array({"SHOP.CAFE", 1})).is_array());
}

}  // namespace
