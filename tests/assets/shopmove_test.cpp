// Moving the signboard key onto the chain profile: the plan and the move
// against the stand-in node and a real IPFS daemon, the journaled reissue that
// a repeat does not send again, the one-move-at-a-time rule, and documents
// from outside gateways that must match their identifier.
#include "assets/shopmove.h"

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "assets/upload.h"
#include "common/hex.h"
#include "common/json.h"
#include "doubles/https_double.h"
#include "doubles/ipfs_api_double.h"
#include "shop/shopkey.h"
#include "support/command.h"
#include "support/ipfs.h"
#include "support/standin.h"
#include "support/testing.h"
#include "wallet/identity.h"

namespace {

using namespace std::chrono_literals;
using testing_support::EnvGuard;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;
namespace fs = std::filesystem;

using testing_support::kLegalWords;
constexpr const char* kMovePass = "간판";
// The key a shop starts with in these tests. It does not come from the words, so there is
// something to move.
constexpr const char* kRandomSk = "7f7ff03d123792d6ac594bfa67bf6d0c0ab55b6b1fdb6249303fe861f1ccba9a";
constexpr const char* kAsset = "SW.S.CAFE";
constexpr const char* kAlready = "이미 12단어에서 나온 열쇠를 쓰고 있습니다. 바꿀 것이 없습니다.";

using testing_support::keys_in_order;

// Derives the expected key from the words and passphrase directly, without asking the wallet, and
// gives the x-only public key in hex. Both the plan and the finished move are compared with it.
std::string word_pubkey() {
  const auto key = shopkey::derive_with(shopkey::kShopTag, kLegalWords, kMovePass);
  return hex::encode(*shopkey::xonly(key->span()));
}

Result<Json> add(const std::string& bytes) {
  return rt::block(upload::ipfs_add_file(upload::Incoming{"shop.json", bytes}));
}

// One IPFS daemon for the whole suite: it takes a while to start.
class IpfsUploadIntegration : public ::testing::Test {
 protected:
  // GoogleTest runs this once for each suite that inherits it, so ShopMoveIntegration gets a
  // daemon of its own. A missing package leaves the pointer null, which SetUp turns into a skip.
  static void SetUpTestSuite() {
    if (ipfs_testing::installed()) daemon_ = new ipfs_testing::Daemon();
  }
  static void TearDownTestSuite() {
    delete daemon_;
    // Back to null, so that a later suite does not take a deleted daemon for a running one.
    daemon_ = nullptr;
  }
  void SetUp() override {
    // GTEST_SKIP returns from this function alone; a derived SetUp has to check IsSkipped()
    // itself.
    if (daemon_ == nullptr) GTEST_SKIP() << "the IPFS package is not installed";
  }
  static ipfs_testing::Daemon* daemon_;
};
ipfs_testing::Daemon* IpfsUploadIntegration::daemon_ = nullptr;

// ---------------------------------------------------------------------------
// Adding files

TEST_F(IpfsUploadIntegration, an_added_file_is_pinned_under_the_identifier_computed_from_its_bytes) {
  // Covers text outside ASCII and a large file as well as plain JSON. The size must be in bytes:
  // the Korean text has 5 characters but 13 bytes in UTF-8.
  for (const std::string& bytes : {std::string(R"({"nostr_pubkey":"ab"})"), std::string("가게 정보"),
                                   std::string(5000, 'x'), std::string(200000, '\n')}) {
    const auto r = add(bytes);
    ASSERT_TRUE(r) << r.error();
    const std::string cid = (*r)["cid"];
    EXPECT_EQ(cid.size(), 46U);
    EXPECT_TRUE(cid.starts_with("Qm"));
    EXPECT_EQ((*r)["name"], "shop.json");
    EXPECT_EQ((*r)["size"], bytes.size());
    EXPECT_EQ(shopmove::cid_v0_of(bytes), cid)
        << "the daemon's identifier is the one outside documents are checked against";
    std::string pins;
    // When asked about one identifier, pin/ls answers with an error if it is not pinned, so status
    // 200 is the proof of the pin.
    ASSERT_EQ(ipfs_testing::post(daemon_->api_port(), "/api/v0/pin/ls?arg=" + cid, &pins), 200) << pins;
  }
}

TEST(UploadFailuresIntegration, a_dead_or_refusing_daemon_is_a_sentence) {
  {
    // A port that was just found free, so nothing answers there.
    EnvGuard port("SABLEWICK_IPFS_API_PORT", std::to_string(standin::free_port()));
    const auto r = add("{}");
    ASSERT_FALSE(r);
    // Just the beginning is compared, since the reason after it depends on the system.
    EXPECT_TRUE(r.error().starts_with("IPFS 파일창고에 올리지 못했습니다: ")) << r.error();
  }
  {
    doubles::IpfsApiDouble refusing(500);
    EnvGuard port("SABLEWICK_IPFS_API_PORT", std::to_string(refusing.port()));
    const auto r = add("{}");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "IPFS 파일창고가 거부했습니다: 500 Internal Server Error");
    // One request means a refusal is not retried. The query matters as well: pin=true keeps the
    // file, and cid-version=0 gives the Qm form that cid_v0_of computes.
    ASSERT_EQ(refusing.requests().size(), 1U);
    EXPECT_EQ(refusing.requests()[0], "POST /api/v0/add?pin=true&cid-version=0");
  }
  {
    // Success without a hash in the body must still be an error, or the caller would go on with an
    // empty identifier.
    doubles::IpfsApiDouble empty(200);
    EnvGuard port("SABLEWICK_IPFS_API_PORT", std::to_string(empty.port()));
    const auto r = add("{}");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "IPFS 파일창고가 해시를 돌려주지 않았습니다");
  }
}

// ---------------------------------------------------------------------------
// The move against the stand-in node and the daemon

class ShopMoveIntegration : public IpfsUploadIntegration {
 protected:
  void SetUp() override {
    IpfsUploadIntegration::SetUp();
    // Without this the set-up would go on after the base class skipped, and the test body would
    // not run anyway.
    if (IsSkipped()) return;
    node.point_program_here(app);
    node.rpc("standin_wallet", Json::array({{{"words", kLegalWords}, {"passphrase", kMovePass}}}));
    node.rpc("standin_set", Json::array({Json{{"blocks", 300}}}));
    const Json to = node.rpc("getnewaddress", Json::array({""}));
    // Pays for the issue and for the 100 that a reissue burns.
    node.rpc("standin_pay", Json::array({Json{{"address", to}, {"amount", 900}, {"confirmations", 1}}}));
    fs::create_directories(app);
    write_file(app / "shopkey.json", random_key_file);
  }

  // The shop asset with `doc` as its profile document.
  std::string open_shop(const std::string& doc, bool reissuable = true) {
    const auto added = add(doc);
    if (!added) throw std::runtime_error(added.error());
    const std::string cid = (*added)["cid"];
    node.rpc("issue", Json::array({kAsset, 1000, "", "", 0, reissuable, true, cid}));
    node.rpc("generatetoaddress", Json::array({1, node.rpc("getnewaddress", Json::array({""}))}));
    return cid;
  }

  // Counts over the node's whole life. Each reissue burns coins, so this number is how the tests
  // see that a repeat did not pay twice.
  int reissues() {
    int n = 0;
    for (const auto& r : node.rpc("standin_requests"))
      if (r["method"] == "reissue") ++n;
    return n;
  }

  // Static, so the thread in the two-press test can call it without the fixture. The null
  // passphrase fits a wallet that is not locked.
  static lib::Answer move(double qty) {
    return testing_support::command("shop_key_move", Json{{"qty", qty}, {"passphrase", nullptr}});
  }

  std::string from_of_key_file() const { return Json::parse(read_file(app / "shopkey.json"))["from"]; }

  // Kept as exact text, because the file set aside after a move is compared with it byte for byte.
  const std::string random_key_file = std::string(R"({"sk": ")") + kRandomSk + R"(", "from": "random"})";
  TempDir tmp;
  fs::path app = tmp / "app";
  // HOME points into the temporary directory too, so the tests do not depend on the user's real
  // one.
  EnvGuard home{"HOME", (tmp / "home").string()};
  EnvGuard app_dir{"ZULTO_VEZAV_HOME", app.string()};
  standin::Node node;
};

TEST_F(ShopMoveIntegration, moves_the_key_into_a_new_document_and_installs_it) {
  // Holds what a careless rewrite would spoil: a nested field with the same name, keys that are
  // not in alphabetical order, and an unrelated list.
  const std::string doc =
      R"({"rip0014":{"metadata":{"other_data":{"nostr_pubkey":"inner"}}},"nostr_pubkey":"aaaa","zz":[1,2]})";
  const std::string cid0 = open_shop(doc);

  const auto plan = testing_support::command("shop_key_move_plan");
  ASSERT_TRUE(plan) << plan.error();
  EXPECT_EQ(keys_in_order(*plan),
            (std::vector<std::string>{"asset", "cid", "amount", "reissuable", "max_add", "now_pubkey",
                                      "new_pubkey", "blocked", "burn", "note"}));
  EXPECT_EQ((*plan)["asset"], kAsset);
  EXPECT_EQ((*plan)["cid"], cid0);
  EXPECT_EQ((*plan)["amount"].get<double>(), 1000.0);
  EXPECT_EQ((*plan)["reissuable"], true);
  // The ceiling of 21,000,000,000 less the 1,000 already issued.
  EXPECT_EQ((*plan)["max_add"].get<double>(), 20'999'999'000.0);
  // Read from the top level; the nested "inner" must not be taken for the shop's key.
  EXPECT_EQ((*plan)["now_pubkey"], "aaaa");
  EXPECT_EQ((*plan)["new_pubkey"], word_pubkey());
  EXPECT_TRUE((*plan)["blocked"].is_null());
  EXPECT_EQ((*plan)["burn"], 100);
  EXPECT_EQ(
      (*plan)["note"],
      "수량은 안 늘려도 됩니다(0). 늘리면 그만큼 단골에게 나눠 줄 수 있습니다 — 값은 어느 쪽이든 100 RVN "
      "한 번입니다.");

  // Adding no units is allowed: the reissue is needed for the new document, not for the amount.
  const auto moved = move(0);
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(keys_in_order(*moved),
            (std::vector<std::string>{"txid", "asset", "qty", "cid", "pubkey", "owner_pinned", "note"}));
  EXPECT_EQ((*moved)["txid"].get<std::string>().size(), 64U);
  EXPECT_EQ((*moved)["pubkey"], word_pubkey());
  EXPECT_EQ(
      (*moved)["note"],
      "공개 장부에 새겼습니다. 확인되기까지 몇 분 걸리고, 그동안 손님 화면은 옛 정보를 볼 수 있습니다.");
  EXPECT_NE((*moved)["cid"], cid0);
  EXPECT_EQ((*moved)["owner_pinned"], true) << "the ownership token stays where it was";
  // Checks the seven reissue parameters by position. A quantity of 0 adds nothing, true keeps the
  // asset reissuable for later moves, and -1 leaves the units as they are. This loop would also
  // pass with no reissue at all; the count at the end of the test rules that out.
  for (const auto& q : node.rpc("standin_requests")) {
    if (q["method"] != "reissue") continue;
    const Json& p = q["params"];
    ASSERT_EQ(p.size(), 7U) << p.dump();
    EXPECT_EQ(p[0], kAsset);
    EXPECT_EQ(p[1].get<double>(), 0.0);
    EXPECT_NE(p[2], "") << "a fresh address of this wallet";
    EXPECT_NE(p[3], "") << "the token's own address as the change address";
    EXPECT_EQ(p[4], true);
    EXPECT_EQ(p[5], -1);
    EXPECT_EQ(p[6], (*moved)["cid"]);
  }

  // The chain names the new document: only the top-level key changed, in place.
  const auto now = rt::block(shopmove::chain_profile(kAsset));
  ASSERT_TRUE(now) << now.error();
  EXPECT_EQ(now->ipfs_hash, (*moved)["cid"]);
  EXPECT_EQ(now->doc.dump(),
            R"({"rip0014":{"metadata":{"other_data":{"nostr_pubkey":"inner"}}},"nostr_pubkey":")" +
                word_pubkey() + R"(","zz":[1,2]})");
  EXPECT_EQ(now->amount, 1000.0);

  EXPECT_EQ(from_of_key_file(), "seed");
  // The old key must survive the move, in exactly one copy and unchanged, because nothing else
  // could bring back a key that did not come from the words.
  int aside = 0;
  for (const auto& e : fs::directory_iterator(app)) {
    if (e.path().filename().string().starts_with("shopkey-old-")) {
      ++aside;
      EXPECT_EQ(read_file(e.path()), random_key_file);
    }
  }
  EXPECT_EQ(aside, 1);

  // Now the installed key is the one from the words, so the move stops before it sends anything
  // and nothing more is burned.
  const auto again = move(0);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), kAlready);
  EXPECT_EQ(reissues(), 1);
}

TEST_F(ShopMoveIntegration, a_failed_key_install_is_finished_by_the_next_press_without_a_second_burn) {
  open_shop(R"({"name":"cafe"})");
  // The plan reads the words first; the install after the reissue reads them again and fails.
  node.rpc("standin_fault", Json::array({Json{{"method", "getmywords"},
                                              {"mode", "error"},
                                              {"code", -1},
                                              {"message", "busy"},
                                              {"skip", 1},
                                              {"times", 1}}}));
  const auto first = move(0);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), identity::SeedFailure{identity::SeedFailure::OTHER}.public_error());
  // The dangerous middle state: the chain already has the new document and the coins are burned,
  // while the key file is still the old one.
  EXPECT_EQ(reissues(), 1);
  EXPECT_EQ(from_of_key_file(), "random");

  // The same call again has to find the recorded reissue and do just the part that is left,
  // installing the key.
  const auto second = move(0);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ((*second)["pubkey"], word_pubkey());
  EXPECT_EQ(reissues(), 1) << "the journal's record, not a second reissue";
  EXPECT_EQ(from_of_key_file(), "seed");
}

TEST_F(ShopMoveIntegration, a_second_press_while_a_move_runs_is_refused) {
  open_shop(R"({"name":"cafe"})");
  // Stops the first move inside its reissue, which keeps it running for as long as the test needs.
  node.rpc("standin_hold", Json::array({Json{{"method", "reissue"}}}));
  auto first = std::async(std::launch::async, [] { return move(0); });
  // Waits up to 60 s (6000 times 10 ms) until the reissue has arrived. A second press made earlier
  // could come before the first move had begun.
  for (int i = 0; i < 6000 && node.rpc("standin_held").get<int>() == 0; ++i)
    std::this_thread::sleep_for(10ms);
  ASSERT_EQ(node.rpc("standin_held").get<int>(), 1);

  // Answered while the first is still held, so the second press is refused and does not wait for
  // its turn.
  const auto second = move(0);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "간판 열쇠를 옮기는 중입니다. 끝난 뒤에 다시 확인해 주세요.");
  // Must come before get(), which would otherwise wait for a reply that is being held.
  node.rpc("standin_release", Json::array({Json{{"method", "reissue"}}}));
  const auto done = first.get();
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(reissues(), 1);
}

TEST_F(ShopMoveIntegration, refusals_before_anything_is_sent) {
  struct Case {
    const char* what;
    std::string doc;
    bool reissuable;
    double qty;
    std::string want;
  };
  // The second case asks for 20,999,999,001, one more than the 20,999,999,000 still free after the
  // 1,000 issued. The third has a valid quantity but a profile that is not an object, so there is
  // no place to put a key.
  const std::vector<Case> cases = {
      {"below zero", R"({"a":1})", true, -1, "수량은 0보다 작을 수 없습니다."},
      {"above the ceiling", R"({"a":1})", true, 20'999'999'001.0,
       "너무 많습니다. 지금 넣을 수 있는 최대는 20999999000개입니다 — 이미 있는 것까지 더하면 상한(210억)을 "
       "넘습니다."},
      {"a list", R"([1,2])", true, 0, "가게 정보의 모양이 다릅니다."},
      {"locked asset", R"({"a":1})", false, 0,
       "이 자산은 재발행이 잠겨 있습니다. 간판 열쇠를 바꿀 수 없습니다."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A node of its own for each case, since they all issue the same asset name and each needs a
    // fresh chain.
    standin::Node fresh;
    fresh.point_program_here(app);
    fresh.rpc("standin_wallet", Json::array({{{"words", kLegalWords}, {"passphrase", kMovePass}}}));
    fresh.rpc("standin_set", Json::array({Json{{"blocks", 300}}}));
    fresh.rpc("standin_pay", Json::array({Json{{"address", fresh.rpc("getnewaddress", Json::array({""}))},
                                               {"amount", 900},
                                               {"confirmations", 1}}}));
    const std::string cid = (*add(c.doc))["cid"];
    fresh.rpc("issue", Json::array({kAsset, 1000, "", "", 0, c.reissuable, true, cid}));
    fresh.rpc("standin_mine", Json::array({{{"blocks", 1}}}));  // the chain knows an asset once mined
    // The set-up itself asks for an address, so the record is emptied first; otherwise the
    // getnewaddress check below would fail for the wrong reason.
    fresh.rpc("standin_requests_clear");
    const auto r = move(c.qty);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.want);
    for (const auto& q : fresh.rpc("standin_requests")) {
      EXPECT_NE(q["method"], "reissue");
      EXPECT_NE(q["method"], "getnewaddress") << "nothing prepared for a refused move";
    }
  }
  // A locked wallet: the plan cannot make the key, and says why.
  node.point_program_here(app);
  open_shop(R"({"a":1})");
  // Locked after the asset is issued, because open_shop needs a wallet that can sign.
  node.rpc("standin_set", Json::array({{{"encrypted", true}, {"passphrase", "lock pass"}}}));
  const auto plan = testing_support::command("shop_key_move_plan");
  // A locked wallet does not make the plan fail. It still describes the shop, with a null new key
  // and the reason in "blocked". The current key is an empty string because this document has
  // none.
  ASSERT_TRUE(plan) << plan.error();
  EXPECT_TRUE((*plan)["new_pubkey"].is_null());
  EXPECT_EQ((*plan)["blocked"], identity::SeedFailure{identity::SeedFailure::LOCKED}.public_error());
  EXPECT_EQ((*plan)["now_pubkey"], "");
}

// ---------------------------------------------------------------------------
// Documents from outside gateways

class OutsideGatewaysIntegration : public ::testing::Test {
 protected:
  void SetUp() override { node.point_program_here(app); }

  // The asset names `cid`; nothing needs to hold the document itself.
  void name_document(const std::string& cid) {
    node.rpc("standin_set", Json::array({Json{{"blocks", 300}}}));
    node.rpc("standin_pay", Json::array({Json{{"address", node.rpc("getnewaddress", Json::array({""}))},
                                              {"amount", 900},
                                              {"confirmations", 1}}}));
    node.rpc("issue", Json::array({kAsset, 1000, "", "", 0, true, true, cid}));
    node.rpc("standin_mine", Json::array({{{"blocks", 1}}}));  // the chain knows an asset once mined
  }

  TempDir tmp;
  fs::path app = tmp / "app";
  EnvGuard home{"HOME", (tmp / "home").string()};
  EnvGuard app_dir{"ZULTO_VEZAV_HOME", app.string()};
  standin::Node node;
  doubles::HttpsDouble outside;
  // Lets the program accept the certificate of the local HTTPS double. The guards come after
  // `outside` because they read its file and address.
  EnvGuard ca{"SABLEWICK_EXTRA_CA", outside.ca_file().string()};
  // A free port with nothing listening, so no local gateway can supply the document and the
  // outside ones have to be asked.
  EnvGuard local{"SABLEWICK_IPFS_GATEWAY_PORT", std::to_string(standin::free_port())};
  EnvGuard maker{"SABLEWICK_MAKER_URL", outside.base_url() + "/maker"};
  EnvGuard pub{"SABLEWICK_PUBLIC_IPFS_URL", outside.base_url() + "/public"};
};

TEST_F(OutsideGatewaysIntegration, a_document_counts_only_when_its_bytes_match_the_identifier) {
  const std::string real = R"({"nostr_pubkey":"real"})";
  const std::string forged = R"({"nostr_pubkey":"forged"})";
  // Computed from the real bytes, so the forged text cannot match it whichever gateway sends it.
  const std::string cid = *shopmove::cid_v0_of(real);
  name_document(cid);
  struct Case {
    const char* what;
    std::string maker, pub;
    std::optional<std::string> doc;  // none: no document
  };
  // In the first case a forged copy from the maker must not end the search, since the public
  // gateway has the real one. In the second the forged public copy must not replace the good one.
  // The last comes after two successful reads, so it also shows that an earlier document is not
  // handed out again.
  const std::vector<Case> cases = {
      {"the maker's copy is forged, the public one is real", forged, real, real},
      {"the maker's copy is real", real, forged, real},
      {"both forged", forged, forged, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    outside.on("GET", "/maker/ipfs/" + cid, doubles::HttpReply::text(c.maker));
    outside.on("GET", "/public/ipfs/" + cid, doubles::HttpReply::text(c.pub));
    const auto r = rt::block(shopmove::chain_profile(kAsset));
    if (c.doc) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(r->doc.dump(), *c.doc);
    } else {
      // With no matching copy the answer is an error that names the identifier and the mismatch,
      // and no forged content is returned.
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(),
                "가게 정보를 읽지 못했습니다(" + cid + "): 받은 내용이 정보 주소와 맞지 않습니다.");
    }
  }
}

}  // namespace
