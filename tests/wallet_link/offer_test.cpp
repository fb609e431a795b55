// The link offer: the receive address from an account key, the check of the
// wallet behind an offer, the offer and its confirmation.
#include <algorithm>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/json.h"
#include "offer_fixture.h"
#include "common/digest.h"
#include "common/hex.h"
#include "node/electrum.h"
#include "shell/rt.h"
#include "shop/sales_account.h"
#include "support/oracle.h"
#include "support/testing.h"
#include "wallet/words.h"
#include "wallet_link/link_sign.h"
#include "wallet_link/offer.h"
#include "wallet_link/session.h"
#include "wallet_link/state.h"

namespace wl_offer_test {
namespace {

using testing_support::kLegalWords;

// ---------------------------------------------------------------------------
// Receive addresses.

// The xpub of `payload` (78 bytes) with a correct check.
std::string xpub_of(const std::vector<std::uint8_t>& payload) {
  // Base58Check takes the first four bytes of a double SHA-256 over the payload. Computing it
  // afresh means an edited key is refused for the edit and not for its check.
  const auto check = digest::sha256(digest::sha256(payload));
  std::vector<std::uint8_t> all = payload;
  all.insert(all.end(), check.begin(), check.begin() + 4);
  return words::base58(all);
}

// Undoes xpub_of: the four check bytes are verified and dropped, which leaves 78. It throws on
// anything else, since the edits below address fixed offsets.
std::vector<std::uint8_t> payload_of(const std::string& xpub) {
  auto bytes = electrum::base58check(xpub);
  if (!bytes || bytes->size() != 78) throw std::runtime_error("not an extended key: " + xpub);
  return *bytes;
}

// Compares the addresses with those of an independent implementation, so a mistake in the
// derivation cannot hide in its own expected values.
TEST(LinkReceiveAddress, matches_public_derivation_of_random_account_keys) {
  // The fixed start value gives the same seeds in each run, so a failure can be repeated.
  std::mt19937_64 random(20261220);
  Json seeds = Json::array();
  for (int i = 0; i < 12; ++i) {
    // Lengths run from 16 to 64 bytes, the range BIP32 allows for a seed: 16 plus a remainder of 0
    // to 48.
    std::vector<std::uint8_t> seed(16 + random() % 49);
    for (auto& b : seed)
      b = static_cast<std::uint8_t>(random());
    seeds.push_back(hex::encode(seed));
  }
  // 2147483647 is 2^31 - 1, the last index that can be derived from a public key; higher ones are
  // hardened and need the private key.
  Json indexes = Json::array({0, 1, 2, 19, 2147483647});
  for (int i = 0; i < 5; ++i)
    indexes.push_back(static_cast<std::int32_t>(random() % 2147483648U));
  // One oracle run answers for all 12 seeds and 10 indexes, 120 addresses, ordered by seed and
  // then by index.
  const Json want = oracle::run("xpub_child.mjs", {{"seeds", seeds}, {"indexes", indexes}});
  for (std::size_t s = 0; s < seeds.size(); ++s) {
    const std::string xpub = want["xpubs"][s];
    for (std::size_t i = 0; i < indexes.size(); ++i) {
      const auto got = wallet_link::receive_address(xpub, indexes[i].get<std::int32_t>());
      ASSERT_TRUE(got) << xpub << " index " << indexes[i];
      EXPECT_EQ(*got, want["addresses"][s][i].get<std::string>()) << xpub << " index " << indexes[i];
    }
  }
}

TEST(LinkReceiveAddress, gives_nothing_for_what_is_not_an_account_key_of_the_main_chain) {
  const Json keys = oracle::run("xpub_child.mjs", {{"seeds", Json::array({"000102030405060708090a0b0c0d0e0f"})},
                                                   {"indexes", Json::array({0})}});
  const std::string good = keys["xpubs"][0];
  // Shows that the unedited key is taken, so each refusal below is due to its edit.
  ASSERT_TRUE(wallet_link::receive_address(good, 0));
  const auto base = payload_of(good);
  // Works on a copy of the payload, so the edits do not add up from case to case.
  auto changed = [&base](auto edit) {
    auto p = base;
    edit(p);
    return xpub_of(p);
  };
  // Both replacement letters belong to the Base58 alphabet, so the text still decodes and only the
  // check fails.
  std::string bad_check = good;
  bad_check.back() = bad_check.back() == 'a' ? 'b' : 'a';

  struct Case {
    const char* name;
    std::string xpub;
  };
  // Offsets in the payload: version at 0 to 3, depth at 4, child number at 9 to 12, point at 45 to
  // 77. An account key has depth 3 and child 0', so p[12] = 1 makes it 1', and p[9] = 0 clears the
  // hardening bit. Filling from 46 with 0xFF gives an x above the field's prime.
  const std::vector<Case> cases = {
      {"depth 4", changed([](auto& p) { p[4] = 4; })},
      {"depth 2", changed([](auto& p) { p[4] = 2; })},
      {"child 1'", changed([](auto& p) { p[12] = 1; })},
      {"child 0, not hardened", changed([](auto& p) { p[9] = 0; })},
      {"a wrong check", bad_check},
      {"the version of a test chain", changed([](auto& p) { p[0] = 0x04, p[1] = 0x35, p[2] = 0x87, p[3] = 0xCF; })},
      {"a point that is not on the curve", changed([](auto& p) { std::fill(p.begin() + 46, p.end(), 0xFF); })},
      {"an uncompressed point's prefix", changed([](auto& p) { p[45] = 0x04; })},
      {"a character outside the alphabet", good.substr(0, 20) + "0" + good.substr(21)},
      {"one character short", good.substr(0, good.size() - 1)},
      {"77 bytes", [&] {
         // The check is computed over the 77 bytes, so only the length is wrong.
         auto p = base;
         p.pop_back();
         return xpub_of(p);
       }()},
      {"empty", ""},
      {"a very long text", std::string(5000, 'z')},
  };
  for (const auto& c : cases)
    EXPECT_FALSE(wallet_link::receive_address(c.xpub, 0)) << c.name;
  // The index is a signed number, so negative values can reach the function and must be refused
  // even with a good key.
  EXPECT_FALSE(wallet_link::receive_address(good, -1));
}

// ---------------------------------------------------------------------------
// The wallet check, over a scripted node.


Result<wallet_link::MainAccount> check(ScriptedRpc& rpc, std::string passphrase = kPass) {
  // Runs the wallet check alone, without a desk or a session, and blocks until it has finished.
  return rt::block(wallet_link::reveal_main_with(rpc, sales_account::Text(std::move(passphrase))));
}

TEST(LinkWalletCheck, answers_the_account_key_and_first_address_the_node_holds_at_the_bip44_path) {
  ScriptedRpc rpc;
  // Only three methods are scripted. The lock and unlock calls answer null, which is enough for
  // the check to go on.
  script_wallet(rpc, mine(Json("m/44'/175'/0'/0/0")));
  const auto r = check(rpc);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->xpub, legal_xpub());
  EXPECT_EQ(r->first_address, legal_first());
  EXPECT_EQ(rpc.methods(), (std::vector<std::string>{"getwalletinfo", "walletlock", "walletpassphrase", "getmywords",
                                                     "walletlock", "validateaddress"}));
  // Index 2 is walletpassphrase in the list above; the last call must name the address derived
  // from the words, not one supplied by the node.
  EXPECT_EQ(rpc.calls[2].second, Json::array({kPass, 20}));
  EXPECT_EQ(rpc.calls.back().second, Json::array({legal_first()}));
}

TEST(LinkWalletCheck, takes_the_node_at_its_word_only_for_its_own_address_at_that_path) {
  // Replaces one member of an otherwise accepted answer, so that a refusal can be put down to that
  // member.
  auto with = [](const char* key, Json v) {
    Json a = mine(Json("m/44'/175'/0'/0/0"));
    a[key] = std::move(v);
    return a;
  };
  // The same for a member that is absent, which must not count as true.
  auto without = [](const char* key) {
    Json a = mine(Json("m/44'/175'/0'/0/0"));
    a.erase(key);
    return a;
  };
  struct Case {
    const char* name;
    Result<Json> answer;
    bool taken;
  };
  // A path that is missing or not a text counts as no path and does not block the wallet. For
  // ismine the boolean true is required: the text "true" is refused, as is an answer without the
  // member.
  const std::vector<Case> cases = {
      {"no hdkeypath", mine(std::nullopt), true},
      {"an hdkeypath that is not a text", mine(Json(5)), true},
      {"another index", mine(Json("m/44'/175'/0'/0/1")), false},
      {"another account", mine(Json("m/44'/175'/1'/0/0")), false},
      {"the change chain", mine(Json("m/44'/175'/0'/1/0")), false},
      {"the path without hardening marks", mine(Json("m/44/175/0/0/0")), false},
      {"a wallet of raw keys", mine(Json("m/0'/0'/0'")), false},
      {"not ours", with("ismine", false), false},
      {"no ismine", without("ismine"), false},
      {"ismine as a text", with("ismine", "true"), false},
      {"not valid", with("isvalid", false), false},
      {"no isvalid", without("isvalid"), false},
      {"an answer that is not an object", Json::array({true}), false},
      {"a failed call", fail("노드에 닿지 못했어요."), false},
  };
  for (const auto& c : cases) {
    // A new node for each case, because scripted answers are used up as they are given.
    ScriptedRpc rpc;
    script_wallet(rpc, c.answer);
    const auto r = check(rpc);
    if (c.taken) {
      ASSERT_TRUE(r) << c.name << ": " << r.error();
      EXPECT_EQ(r->first_address, legal_first()) << c.name;
    } else {
      ASSERT_FALSE(r) << c.name;
      // Even the failed call ends in this one text; the node's own message is not passed on.
      EXPECT_EQ(r.error(), kBip44Text) << c.name;
    }
  }
}

TEST(LinkWalletCheck, a_wallet_that_does_not_open_is_not_asked_about_the_address) {
  struct Case {
    const char* name;
    std::string passphrase;
    std::vector<std::pair<std::string, Result<Json>>> answers;
  };
  // Each case stops at another step: unlocking, the pass phrase itself, reading the words, or the
  // wallet's state. All end in the same text.
  const std::vector<Case> cases = {
      {"a wrong pass phrase", kPass, {{"walletpassphrase", fail("암호가 틀렸어요.")}}},
      {"an empty pass phrase", "", {}},
      {"a wallet without words", kPass, {{"getmywords", fail("단어가 없어요.")}}},
      {"a wallet that is not encrypted", kPass, {}},
  };
  for (const auto& c : cases) {
    ScriptedRpc rpc;
    // The case is picked by its name, so renaming it in the table would give it the answer of an
    // encrypted wallet. An unencrypted one is told by the missing unlocked_until.
    rpc.answer("getwalletinfo", c.name == std::string("a wallet that is not encrypted")
                                    ? Json{{"walletversion", 169900}}
                                    : Json{{"unlocked_until", 0}});
    for (const auto& [m, a] : c.answers)
      rpc.answer(m, a);
    const auto r = check(rpc, c.passphrase);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), kOpenText) << c.name;
    const auto m = rpc.methods();
    // The address is derived from the words, so there is nothing to ask about until they have been
    // read.
    EXPECT_EQ(std::count(m.begin(), m.end(), "validateaddress"), 0) << c.name;
  }
}

// ---------------------------------------------------------------------------
// Offers and their confirmation, with a fixed link key and the clock in hand.

using LinkOffer = DeskTest;


TEST_F(LinkOffer, answers_the_nine_members_and_keeps_the_session_it_was_made_from) {
  step = 7;  // the start and the offer are two reads of the clock
  const std::int64_t started = now;
  // The spaces around the name are given on purpose; the offer and the session must both hold it
  // without them.
  const auto r = offer("  가게 데스크 ");
  ASSERT_TRUE(r) << r.error();
  // The order of the members is compared as well, not just their presence.
  EXPECT_EQ(testing_support::keys_in_order(*r), (std::vector<std::string>{"v", "chain", "account", "desktopKey", "name",
                                                                          "xpub", "firstAddress", "nonce", "expires"}));
  EXPECT_EQ((*r)["v"], 1);
  EXPECT_EQ((*r)["chain"], "rvn-main");
  EXPECT_EQ((*r)["account"], 0);
  EXPECT_EQ((*r)["desktopKey"], *wallet_link::pubkey_of(fixed_key()));
  EXPECT_EQ((*r)["name"], "가게 데스크");
  EXPECT_EQ((*r)["xpub"], legal_xpub());
  EXPECT_EQ((*r)["firstAddress"], legal_first());
  EXPECT_TRUE(is_hex64((*r)["nonce"])) << (*r)["nonce"];
  // The first read returns the start and moves the clock by 7. The second returns start + 7, and
  // the offer lives 60,000 ms from there: 1,800,000,060,007.
  EXPECT_EQ((*r)["expires"], started + 7 + 60'000);

  ASSERT_TRUE(wallet_link::SESSION.session);
  const auto& s = *wallet_link::SESSION.session;
  // The session counts from the first read, before the wallet was opened, and not from the making
  // of the offer.
  EXPECT_EQ(s.started, started);
  EXPECT_EQ(s.xpub, legal_xpub());
  EXPECT_EQ(s.first_address, legal_first());
  EXPECT_EQ(s.name, "가게 데스크");
  ASSERT_TRUE(s.offer);
  // What the session keeps must turn into the very answer given out, nonce included.
  EXPECT_EQ(s.offer->to_json(), *r);
  EXPECT_FALSE(s.accept);
  // The phone derives the same first address from the offer's xpub.
  const Json phone = oracle::run("xpub.mjs", {{"words", kLegalWords}, {"accounts", Json::array({0})},
                                              {"indexes", Json::array({0})}});
  EXPECT_EQ((*r)["firstAddress"], phone["addresses"][0][0]);
}

TEST_F(LinkOffer, cleans_the_desk_name_and_falls_back_to_the_default) {
  const std::string forty(40, 'a');
  struct Case {
    const char* name;
    std::string given;
    std::string shown;
  };
  // Controls are removed first, then the spaces at the ends, and the result is cut to 40
  // characters; if nothing is left the default name is used. For "\x01 \x02" the controls go, one
  // space remains, it is trimmed, and the default applies.
  const std::vector<Case> cases = {
      {"41 characters", forty + "b", forty},
      {"41 Korean characters", [] {
         // Each of these letters takes three bytes in UTF-8, so 41 of them are 123 bytes. The cut
         // must count characters and keep 40, or 120 bytes.
         std::string t;
         for (int i = 0; i < 41; ++i)
           t += "가";
         return t;
       }(),
       [] {
         std::string t;
         for (int i = 0; i < 40; ++i)
           t += "가";
         return t;
       }()},
      {"only spaces", "   \t ", "데스크탑 지갑"},
      {"only control characters", "\x01\x02\x7f\xc2\x85", "데스크탑 지갑"},
      {"empty", "", "데스크탑 지갑"},
      {"controls inside", "a\nb\tc", "abc"},
      // Nothing but spaces is left once the controls are gone: a blank name
      // would fail the offer text's own check.
      {"spaces between control characters", "\x01 \x02", "데스크탑 지갑"},
      {"a wide space between control characters", "\x1b\xe3\x80\x80\x1b", "데스크탑 지갑"},
  };
  // No reset is needed between the cases, since a successful offer replaces the session.
  for (const auto& c : cases) {
    const auto r = offer(c.given);
    ASSERT_TRUE(r) << c.name << ": " << r.error();
    EXPECT_EQ((*r)["name"], c.shown) << c.name;
  }
}

TEST_F(LinkOffer, a_new_offer_replaces_the_earlier_session_with_its_answer) {
  ASSERT_TRUE(offer());
  // Gives the first session an answer, so that the test can see it disappear with the session.
  answered();
  const std::string first_nonce = wallet_link::SESSION.session->offer->nonce;
  // Without this the old and the new start would be equal, and a start carried over would go
  // unnoticed.
  now += 1000;
  const auto r = offer("다른 이름");
  ASSERT_TRUE(r) << r.error();
  const auto& s = *wallet_link::SESSION.session;
  EXPECT_FALSE(s.accept);
  EXPECT_EQ(s.started, now);
  EXPECT_EQ(s.name, "다른 이름");
  EXPECT_NE(s.offer->nonce, first_nonce);
}

TEST_F(LinkOffer, a_failed_check_or_key_leaves_the_open_session_alone) {
  ASSERT_TRUE(offer());
  answered();
  // A copy and not a reference, as the session itself is what might change.
  const auto before = *wallet_link::SESSION.session;

  ScriptedRpc rpc;
  rpc.answer("getwalletinfo", Json{{"unlocked_until", 0}});
  rpc.answer("walletpassphrase", fail("암호가 틀렸어요."));
  const auto wrong =
      rt::block(wallet_link::offer_body(rpc, sales_account::Text("wrong"), "이름", desk()));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), kOpenText);
  EXPECT_EQ(*wallet_link::SESSION.session, before);

  // Here the wallet opens and only the key read fails. Unlike a wallet failure, the text of this
  // error reaches the caller as it is.
  key_failure = "보안 저장소에서 연결 열쇠를 읽지 못했어요.";
  const auto keyless = offer();
  ASSERT_FALSE(keyless);
  EXPECT_EQ(keyless.error(), *key_failure);
  // The new session is stored only once everything has succeeded; a phone that already answered
  // the earlier offer is not lost.
  EXPECT_EQ(*wallet_link::SESSION.session, before);
}

TEST_F(LinkOffer, the_link_key_is_read_only_after_the_wallet_opened) {
  // Scripted by hand because the fixture's offer() always uses a wallet that opens.
  ScriptedRpc rpc;
  rpc.answer("getwalletinfo", Json{{"unlocked_until", 0}});
  rpc.answer("walletpassphrase", fail("암호가 틀렸어요."));
  ASSERT_FALSE(rt::block(wallet_link::offer_body(rpc, sales_account::Text("wrong"), "이름", desk())));
  EXPECT_EQ(key_reads, 0);
}

TEST_F(LinkOffer, offers_again_for_five_minutes_after_the_pass_phrase) {
  struct Case {
    std::int64_t after;
    bool offered;
  };
  // The window is 5 times 60,000 ms and excludes its end: 299,999 is still in time, 300,000 is
  // not. The last case shows that a fresh pass phrase opens it again after a refusal.
  for (const Case c : {Case{299'999, true}, Case{300'000, false}, Case{1, true}}) {
    const std::int64_t started = now;
    ASSERT_TRUE(offer());
    answered();
    const auto before = *wallet_link::SESSION.session;
    // Counted from the session's start. The earlier offer itself has long expired by 299,999 ms,
    // which does not matter for offering again.
    now = started + c.after;
    const auto r = again();
    if (c.offered) {
      ASSERT_TRUE(r) << c.after << ": " << r.error();
      const auto& s = *wallet_link::SESSION.session;
      EXPECT_NE((*r)["nonce"], before.offer->nonce) << c.after;
      EXPECT_EQ((*r)["expires"], started + c.after + 60'000) << c.after;
      EXPECT_EQ(s.offer->to_json(), *r);
      EXPECT_FALSE(s.accept) << "an answer to the earlier offer must not carry over";
      EXPECT_EQ(s.started, started) << "offering again does not renew the pass phrase";
      EXPECT_EQ((*r)["xpub"], before.xpub);
      EXPECT_EQ((*r)["desktopKey"], before.offer->desktop_key);
    } else {
      ASSERT_FALSE(r) << c.after;
      EXPECT_EQ(r.error(), "인증한 지 5분이 지났어요. 다시 인증해 주세요.");
      // The refusal does not clear the session, so an answer already received is still there.
      EXPECT_EQ(*wallet_link::SESSION.session, before);
    }
    // Moves on beyond the window of this round, so the next round starts from a clearly later
    // time.
    now = started + 1'000'000;
  }
}

// A missing session and an expired one give the same text, since the way on is the same: enter the
// pass phrase again.
TEST_F(LinkOffer, offering_again_without_a_session_asks_for_the_pass_phrase) {
  const auto r = again();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "인증한 지 5분이 지났어요. 다시 인증해 주세요.");
  EXPECT_FALSE(wallet_link::SESSION.session);
}

TEST_F(LinkOffer, cancel_forgets_the_session_and_answers_also_without_one) {
  ASSERT_TRUE(offer());
  answered();
  ASSERT_TRUE(wallet_link::wallet_link_cancel());
  EXPECT_FALSE(wallet_link::SESSION.session);
  // Cancelling is repeatable; the second call finds nothing to forget and still succeeds.
  ASSERT_TRUE(wallet_link::wallet_link_cancel());
  const auto r = confirm("");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "연결 QR 이 없어요.");
}

TEST_F(LinkOffer, confirming_records_the_link_and_ends_the_session) {
  ASSERT_TRUE(offer());
  answered();
  // Separates the time of linking from the time of the offer, so the checks on `created` and the
  // fetch mark show which of the two is used.
  now += 10'000;
  const auto r = confirm("", "");
  ASSERT_TRUE(r) << r.error();
  // Compared as text, which fixes the member order and the limit as a string. An empty limit means
  // 1,000 RVN, or 100,000,000,000 satoshis.
  EXPECT_EQ(r->dump(), R"({"linkId":")" + kLinkId + R"(","dailySats":"100000000000"})");
  EXPECT_FALSE(wallet_link::SESSION.session);

  const auto s = state();
  ASSERT_EQ(s.links.size(), 1u);
  // The whole link is compared, so the members not set here, such as the revocation, must have
  // their default values.
  wallet_link::Link want;
  want.link_id = kLinkId;
  want.phone_key = kPhoneKey;
  want.phone_addresses = kPhoneAddresses;
  want.name = "내 폰";
  want.daily_sats = 100'000'000'000;
  want.created = now;
  EXPECT_EQ(s.links[0], want);
  // The first fetch starts at the moment of linking.
  EXPECT_EQ(s.last_fetch, now / 1000);

  // Confirming again finds no session.
  const auto twice = confirm("");
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error(), "연결 QR 이 없어요.");
  EXPECT_EQ(state().links.size(), 1u);
}

TEST_F(LinkOffer, a_confirmation_appends_and_keeps_an_earlier_fetch_mark) {
  wallet_link::State s;
  wallet_link::Link older;
  older.link_id = std::string(64, 'e');
  older.phone_key = kOtherPhoneKey;
  older.phone_addresses = {kPhoneAddresses[0]};
  older.name = "옛 폰";
  older.daily_sats = 5;
  older.created = 1;
  s.links.push_back(older);
  // A mark that is already set must survive. Moving it to the moment of linking would skip
  // whatever came in for the older link since then.
  s.last_fetch = 1'700'000'000;
  put(s);
  ASSERT_TRUE(offer());
  answered();
  ASSERT_TRUE(confirm("1,000.5", "\t계산대 폰\n"));
  const auto after = state();
  ASSERT_EQ(after.links.size(), 2u);
  EXPECT_EQ(after.links[0], older);
  EXPECT_EQ(after.links[1].name, "계산대 폰");
  // The comma is dropped as a thousands mark: 1,000.5 RVN times 100,000,000 is 100,050,000,000
  // satoshis.
  EXPECT_EQ(after.links[1].daily_sats, 100'050'000'000u);
  EXPECT_EQ(after.last_fetch, 1'700'000'000);
}

TEST_F(LinkOffer, the_daily_limit_is_one_satoshi_to_21_billion_rvn) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> sats;
  };
  // Both bounds are tried with a neighbour: 0 is refused and one satoshi taken, 21,000,000,000
  // taken and one satoshi more refused. 99999999999.99999999 makes 9,999,999,999,999,999,999
  // satoshis, which fits an unsigned 64-bit number but not a signed one, and must still be
  // refused. Blank text means the default, not zero.
  const std::vector<Case> cases = {
      {"", 100'000'000'000},
      {" \t ", 100'000'000'000},
      {"0", std::nullopt},
      {"0.00000000", std::nullopt},
      {"0.00000001", 1},
      {"21000000000", 2'100'000'000'000'000'000ULL},
      {"21,000,000,000", 2'100'000'000'000'000'000ULL},
      {"21000000000.00000001", std::nullopt},
      {"99999999999.99999999", std::nullopt},
      {"1e3", std::nullopt},
      {"-1", std::nullopt},
      {"천", std::nullopt},
  };
  for (const auto& c : cases) {
    wallet_link::SESSION.session.reset();
    // Each round uses the same link id, which a second confirmation would refuse as already linked
    // if the state stayed.
    std::filesystem::remove_all(folder);
    ASSERT_TRUE(offer());
    answered();
    const auto r = confirm(c.text);
    if (c.sats) {
      ASSERT_TRUE(r) << c.text << ": " << r.error();
      EXPECT_EQ((*r)["dailySats"], std::to_string(*c.sats)) << c.text;
      EXPECT_EQ(state().links.at(0).daily_sats, *c.sats) << c.text;
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error(),
                "하루 한도는 0보다 큰 RVN 수로 적어 주세요. 제한을 두지 않으려면 「한도 없음」을 고르세요.")
          << c.text;
      // The owner may correct the limit and press again.
      EXPECT_TRUE(wallet_link::SESSION.session && wallet_link::SESSION.session->accept) << c.text;
      // The limit is judged before anything is written, so a refusal does not even create the
      // file.
      EXPECT_FALSE(std::filesystem::exists(folder / "state.json")) << c.text;
    }
  }
}

TEST_F(LinkOffer, the_answer_is_confirmed_up_to_five_minutes_after_the_offer_expired) {
  // The end is included here, unlike in offering again: 300,000 ms after expiry still counts, one
  // more does not. From the making of the offer that is 360,000 ms.
  for (const std::int64_t late : {std::int64_t{300'000}, std::int64_t{300'001}}) {
    wallet_link::SESSION.session.reset();
    std::filesystem::remove_all(folder);
    ASSERT_TRUE(offer());
    answered();
    now = expires() + late;
    const auto r = confirm("");
    if (late == 300'000) {
      ASSERT_TRUE(r) << r.error();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), "시간이 지났어요. QR 을 새로 만들어 주세요.");
      // A late answer is refused but not thrown away, so the session can still serve for a new QR.
      EXPECT_TRUE(wallet_link::SESSION.session);
    }
  }
}

TEST_F(LinkOffer, refuses_to_confirm_what_is_not_a_fresh_answer_in_this_order) {
  // No offer in the session (a session is only ever made with one, but the
  // check does not lean on that).
  wallet_link::Session bare;
  // Calls the inner step directly with a hand-made session, since the fixture cannot produce one
  // without an offer.
  EXPECT_EQ(wallet_link::confirm_in(folder, bare, "", "", now).error(), "연결 QR 이 없어요.");
  // An offer, no answer yet; a bad limit does not come first.
  ASSERT_TRUE(offer());
  // The limit is invalid on purpose: being told about the missing answer proves that this check
  // runs first.
  auto r = confirm("0");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "폰의 응답을 아직 받지 못했어요.");
  // Late and with a bad limit: the time comes first.
  answered();
  // Two things are wrong now, the time and the limit. The order is thus offer, answer, time,
  // limit.
  now = expires() + 300'001;
  r = confirm("0");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "시간이 지났어요. QR 을 새로 만들어 주세요.");
}

TEST_F(LinkOffer, a_link_id_is_never_linked_twice_and_a_withdrawn_answer_is_not_linked) {
  wallet_link::Link held;
  held.link_id = kLinkId;
  held.phone_key = kPhoneKey;
  held.phone_addresses = kPhoneAddresses;
  held.name = "내 폰";
  held.daily_sats = 1;
  struct Case {
    const char* name;
    wallet_link::State state;
    std::optional<std::string> refusal;
  };
  wallet_link::State live;
  live.links.push_back(held);
  // Revoking keeps the link in the list with a mark, which is why its id stays taken.
  wallet_link::State revoked = live;
  revoked.links[0].revoked = true;
  revoked.links[0].revoked_at = 5;
  wallet_link::State withdrawn;
  // A withdrawal that arrived before any link was made. It is stored under the link id together
  // with the key of the phone that sent it.
  withdrawn.orphan_revokes[kLinkId] = wallet_link::OrphanRevoke{kPhoneKey, 5};
  wallet_link::State someone_else;
  // The same id but another phone's key: it must not count, or one phone could block the linking
  // of another.
  someone_else.orphan_revokes[kLinkId] = wallet_link::OrphanRevoke{kOtherPhoneKey, 5};
  const std::vector<Case> cases = {
      {"already linked", live, "이미 연결된 폰이에요."},
      {"linked and revoked", revoked, "이미 연결된 폰이에요."},
      {"the phone withdrew its answer", withdrawn,
       "폰에서 연결을 취소했어요. 연결하지 않았어요. 처음부터 다시 해 주세요."},
      {"another key withdrew that id", someone_else, std::nullopt},
  };
  for (const auto& c : cases) {
    wallet_link::SESSION.session.reset();
    // Overwrites the state of the previous round, so the cases do not influence each other.
    put(c.state);
    ASSERT_TRUE(offer());
    answered();
    const auto r = confirm("");
    if (c.refusal) {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error(), *c.refusal) << c.name;
      // A refusal leaves the stored state equal to what was put there, including the revocation
      // marks.
      EXPECT_EQ(state(), c.state) << c.name;
      EXPECT_TRUE(wallet_link::SESSION.session) << c.name;
    } else {
      ASSERT_TRUE(r) << c.name << ": " << r.error();
      // The accepted case starts with no links, so exactly one is expected afterwards.
      EXPECT_EQ(state().links.size(), c.state.links.size() + 1) << c.name;
    }
  }
}

TEST_F(LinkOffer, a_broken_state_file_is_left_as_it_is_and_the_session_stays) {
  // Readable JSON, but the link lacks its other members, so the failure comes from the content and
  // not from the syntax.
  testing_support::write_file(folder / "state.json", R"({"links": [{"link_id": "x"}]})");
  // Making an offer succeeds despite the broken file; only the confirmation, which has to add to
  // the record, is stopped by it.
  ASSERT_TRUE(offer());
  answered();
  const auto r = confirm("");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "연결 기록이 깨져 있어요. 덮어쓰지 않고 멈췄어요.");
  // Compared as raw text: treating the file as empty and saving over it would destroy the record
  // of earlier links.
  EXPECT_EQ(testing_support::read_file(folder / "state.json"), R"({"links": [{"link_id": "x"}]})");
  EXPECT_TRUE(wallet_link::SESSION.session);
}

}  // namespace
}  // namespace wl_offer_test
