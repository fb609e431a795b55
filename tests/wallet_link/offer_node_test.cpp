// The link offer and the limit change against the stand-in node with an
// encrypted 12-word wallet, and the offer with the link key in a real keyring.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/json.h"
#include "offer_fixture.h"
#include "common/keyring.h"
#include "node/vezav.h"
#include "shell/rt.h"
#include "shop/sales_account.h"
#include "support/oracle.h"
#include "support/private_keyring.h"
#include "support/standin.h"
#include "support/testing.h"
#include "wallet_link/limits.h"
#include "wallet_link/link_key.h"
#include "wallet_link/link_sign.h"
#include "wallet_link/offer.h"
#include "wallet_link/session.h"
#include "wallet_link/state.h"

namespace wl_offer_test {
namespace {

using namespace std::chrono_literals;

// The local node, with the answer to "validateaddress" changed as the test says.
struct DoctoredRpc final : sales_account::SalesRpc {
  // Edits the node's answer in place; a test that leaves it empty gets the answers through
  // unchanged.
  std::function<void(Json&)> doctor;
  sales_account::NativeRpc node;

  rt::Task<Result<Json>> call(std::string method, Json params) override {
    // The name is compared before it is moved into the call, since a moved-from string no longer
    // holds it for certain.
    const bool asked = method == "validateaddress";
    auto job = node.call(std::move(method), std::move(params));
    auto r = co_await std::move(job);
    // A failed call passes through untouched, as there is no value in it to edit.
    if (asked && r && doctor) doctor(*r);
    co_return r;
  }
};

class LinkOfferIntegration : public DeskTest {
 protected:
  void SetUp() override {
    DeskTest::SetUp();
    // TearDown calls this again with an empty value, so that the 60 seconds do not carry over to
    // other tests.
    vezav::set_limits_for_tests({.moving = 60s, .other = 60s});
    node_.point_program_here(app_);
    node_.rpc("standin_set", Json::array({{{"blocks", 300}}}));
    // The wallet starts without a pass phrase and is encrypted only after its first address was
    // handed out.
    node_.rpc("standin_wallet", Json::array({{{"words", kLegalWords}, {"passphrase", ""}}}));
    // The stand-in holds a key once it was handed out (a real node's key pool
    // holds index 0 from the start): the wallet has shown its first address.
    if (node_.rpc("getnewaddress") != legal_first()) throw std::runtime_error("not the first receive address");
    node_.rpc("standin_set", Json::array({{{"encrypted", true}, {"passphrase", kPass}}}));
    // Drops the calls made here, such as getnewaddress, so that requests() lists only what the
    // test itself caused.
    node_.rpc("standin_requests_clear");
  }
  void TearDown() override {
    vezav::set_limits_for_tests({});
    DeskTest::TearDown();
  }

  // An encrypted and locked wallet reports 0. A missing member reads as -1, so an unencrypted
  // wallet does not pass for a locked one.
  bool locked() { return node_.rpc("getwalletinfo").value("unlocked_until", -1) == 0; }
  // The recorded calls without the fixture's own control calls, whose names begin with "standin_";
  // rfind from position 0 matches at the start only.
  std::vector<Json> requests() {
    std::vector<Json> out;
    for (const auto& r : node_.rpc("standin_requests"))
      if (r["method"].get<std::string>().rfind("standin_", 0) != 0) out.push_back(r);
    return out;
  }
  Result<Json> offer_through(sales_account::SalesRpc& rpc, std::string passphrase = kPass) {
    return rt::block(wallet_link::offer_body(rpc, sales_account::Text(std::move(passphrase)), "데스크", desk()));
  }

  std::filesystem::path app_ = tmp / "app";
  // Members are built in this order: the path, the variable that carries it, then the node. They
  // go in reverse, so the variable outlives the node.
  testing_support::EnvGuard home_{"ZULTO_VEZAV_HOME", app_.string()};
  standin::Node node_;
};

TEST_F(LinkOfferIntegration, offers_the_wallets_account_key_and_the_first_address_the_node_holds) {
  sales_account::NativeRpc rpc;
  const auto r = offer_through(rpc);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["xpub"], legal_xpub());
  EXPECT_EQ((*r)["firstAddress"], legal_first());

  // The node was asked about that address and knows it at the BIP44 path.
  std::vector<std::string> methods;
  // Stays empty if the address was never asked about, which the ASSERT below tells apart from a
  // wrong parameter.
  std::optional<Json> asked;
  for (const auto& q : requests()) {
    methods.push_back(q["method"]);
    if (q["method"] == "validateaddress") asked = q["params"];
  }
  // The wallet is locked before it is opened and again as soon as the words are read, so the
  // address check runs on a locked wallet.
  EXPECT_EQ(methods, (std::vector<std::string>{"getwalletinfo", "walletlock", "walletpassphrase", "getmywords",
                                               "walletlock", "validateaddress"}));
  ASSERT_TRUE(asked);
  EXPECT_EQ(*asked, Json::array({legal_first()}));
  // Asked directly, past the offer code, to show that the path really comes from the node's
  // answer.
  const Json answer = node_.rpc("validateaddress", *asked);
  EXPECT_EQ(answer["hdkeypath"], "m/44'/175'/0'/0/0");
  EXPECT_EQ(answer["ismine"], true);
  EXPECT_TRUE(locked());
}

TEST_F(LinkOfferIntegration, takes_an_answer_without_a_path_and_refuses_another_path_or_a_stranger) {
  struct Case {
    const char* name;
    std::function<void(Json&)> doctor;
    bool taken;
  };
  // A missing path is let through, but a path that is present must be exactly m/44'/175'/0'/0/0,
  // and the address must be the wallet's own.
  const std::vector<Case> cases = {
      {"no hdkeypath", [](Json& a) { a.erase("hdkeypath"); }, true},
      {"the path of index 1", [](Json& a) { a["hdkeypath"] = "m/44'/175'/0'/0/1"; }, false},
      {"the path of account 1", [](Json& a) { a["hdkeypath"] = "m/44'/175'/1'/0/0"; }, false},
      {"not the wallet's own", [](Json& a) { a["ismine"] = false; }, false},
  };
  for (const auto& c : cases) {
    // The first case succeeds and leaves a session. A refused offer does not remove an earlier
    // one, so without this reset the check for no session would fail.
    wallet_link::SESSION.session.reset();
    DoctoredRpc rpc;
    rpc.doctor = c.doctor;
    const auto r = offer_through(rpc);
    if (c.taken) {
      ASSERT_TRUE(r) << c.name << ": " << r.error();
      EXPECT_EQ((*r)["firstAddress"], legal_first()) << c.name;
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error(), kBip44Text) << c.name;
      EXPECT_FALSE(wallet_link::SESSION.session) << c.name;
    }
    // Holds for refusals too, because the lock comes before the address is judged.
    EXPECT_TRUE(locked()) << c.name;
  }
}

TEST_F(LinkOfferIntegration, a_wrong_pass_phrase_opens_nothing_and_changes_no_limit) {
  sales_account::NativeRpc rpc;
  const auto r = offer_through(rpc, "not the pass phrase");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kOpenText);
  EXPECT_FALSE(wallet_link::SESSION.session);
  // The desk counts reads of the link key; a wallet that did not open must not lead to one.
  EXPECT_EQ(key_reads, 0);
  EXPECT_TRUE(locked());

  // Link a phone, then try its limit with the wrong and the right pass phrase.
  ASSERT_TRUE(offer_through(rpc));
  // Stands in for the phone's answer, without which the confirmation is refused.
  wallet_link::SESSION.session->accept = wallet_link::Accept{kLinkId, kPhoneKey, kPhoneAddresses};
  ASSERT_TRUE(rt::block(wallet_link::confirm_body("", "", desk())));
  // Kept as raw text, so that even a rewrite with other bytes would show after the refused change.
  const std::string before = testing_support::read_file(folder / "state.json");

  const auto wrong = rt::block(
      wallet_link::set_limit_body(rpc, kLinkId, "21000000000", sales_account::Text("not the pass phrase"), desk()));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), kOpenText);
  EXPECT_EQ(testing_support::read_file(folder / "state.json"), before);

  const auto right =
      rt::block(wallet_link::set_limit_body(rpc, kLinkId, "21000000000", sales_account::Text(kPass), desk()));
  ASSERT_TRUE(right) << right.error();
  // The limit is given in RVN and answered in satoshis: 21,000,000,000 times 100,000,000. It is a
  // text because numbers above 2^53 lose digits in readers that use doubles.
  EXPECT_EQ((*right)["links"][0]["dailySats"], "2100000000000000000");
  EXPECT_TRUE(locked());
}

// The offer with the program's own link key: the keyring's, made on first use.
class LinkOfferKeyringIntegration : public LinkOfferIntegration {
 protected:
  static void SetUpTestSuite() {
    keyring_ = new testing_support::PrivateKeyring();
    // An empty text means the keyring runs; otherwise it is the reason shown when the tests are
    // skipped.
    why_ = keyring_->start();
  }
  static void TearDownTestSuite() {
    delete keyring_;
    keyring_ = nullptr;
  }
  void SetUp() override {
    // The skip returns from SetUp at once, so the node is not prepared either.
    if (!why_.empty()) GTEST_SKIP() << "no private keyring: " << why_;
    LinkOfferIntegration::SetUp();
  }
  // libsecret keeps a little of a stored item until the item is gone.
  void TearDown() override {
    // GoogleTest calls TearDown after a skipped SetUp as well, hence the check before touching the
    // keyring.
    if (why_.empty()) keyring::clear(wallet_link::keystore::item_for(app_));
    LinkOfferIntegration::TearDown();
  }

  static inline testing_support::PrivateKeyring* keyring_ = nullptr;
  static inline std::string why_;
};

TEST_F(LinkOfferKeyringIntegration, every_offer_names_the_one_link_key_of_the_data_folder) {
  auto d = desk();
  // Replaces the fixed key of the desk with the stored one, while clock and folder stay the
  // test's.
  d.link_key = [this] { return wallet_link::link_secret_for(app_); };
  sales_account::NativeRpc rpc;
  const auto first = rt::block(wallet_link::offer_body(rpc, sales_account::Text(kPass), "데스크", d));
  ASSERT_TRUE(first) << first.error();
  const auto again = rt::block(wallet_link::offer_again_body(d));
  ASSERT_TRUE(again) << again.error();
  // Read once more after both offers: a key made anew at each read would not match the offered
  // one.
  const auto key = wallet_link::link_secret_for(app_);
  ASSERT_TRUE(key) << key.error();
  EXPECT_EQ((*first)["desktopKey"], *wallet_link::pubkey_of(*key));
  EXPECT_EQ((*again)["desktopKey"], (*first)["desktopKey"]);
  EXPECT_NE((*again)["nonce"], (*first)["nonce"]);
}

TEST_F(LinkOfferKeyringIntegration, the_programs_bodies_use_the_data_folders_key_and_state) {
  sales_account::NativeRpc rpc;
  // Without a desk argument the bodies use their own clock, key and folder. The variable set by
  // the fixture leads them to app_.
  const auto offered = rt::block(wallet_link::offer_body(rpc, sales_account::Text(kPass), "데스크"));
  ASSERT_TRUE(offered) << offered.error();
  const auto key = wallet_link::link_secret_for(app_);
  ASSERT_TRUE(key) << key.error();
  EXPECT_EQ((*offered)["desktopKey"], *wallet_link::pubkey_of(*key));
  ASSERT_TRUE(rt::block(wallet_link::offer_again_body()));

  wallet_link::SESSION.session->accept = wallet_link::Accept{kLinkId, kPhoneKey, kPhoneAddresses};
  const auto confirmed = rt::block(wallet_link::confirm_body("", "계산대"));
  ASSERT_TRUE(confirmed) << confirmed.error();
  // This is the folder below app_, not the fixture's own `folder`, which lies directly below the
  // temporary directory.
  const auto stored = wallet_link::load(app_ / "wallet-link");
  ASSERT_TRUE(stored) << stored.error();
  ASSERT_EQ(stored->links.size(), 1u);
  EXPECT_EQ(stored->links[0].name, "계산대");

  const auto limited = rt::block(wallet_link::set_limit_body(rpc, kLinkId, "7", sales_account::Text(kPass)));
  ASSERT_TRUE(limited) << limited.error();
  // 7 RVN are 7 times 100,000,000 satoshis.
  EXPECT_EQ(wallet_link::load(app_ / "wallet-link")->links[0].daily_sats, 700'000'000u);
}

}  // namespace
}  // namespace wl_offer_test
