// The signboard key: the tagged derivation, the key file with its origin, the
// living profile, and the Nostr event signer checked against nostr-tools.
#include "shop/shopkey.h"

#include "wallet/relay.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <secp256k1.h>
#include <secp256k1_extrakeys.h>
#include <secp256k1_schnorrsig.h>

#include "common/hex.h"
#include "common/json.h"
#include "common/text.h"
#include "node/vezav.h"
#include "support/command.h"
#include "support/oracle.h"
#include "support/standin.h"
#include "support/testing.h"
#include "wallet/identity.h"
#include "wallet/words.h"

namespace {

using namespace std::chrono_literals;
using identity::SeedFailure;
using testing_support::EnvGuard;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;
namespace fs = std::filesystem;

using testing_support::kLegalWords;
constexpr const char* kBroken = "가게 열쇠 파일이 깨졌습니다. 백업에서 shopkey.json 을 되살려 주세요.";
constexpr const char* kBadKeyText = "열쇠가 올바르지 않습니다: malformed or out-of-range secret key";
constexpr const char* kSeedNote =
    "가게 간판 열쇠입니다. 12단어에서 나왔으므로 12단어만 있으면 되살릴 수 있습니다.";
constexpr const char* kRandomNote =
    "가게 간판 열쇠입니다. 무작위로 만들었으므로 이 파일이 유일한 사본입니다 — 백업을 잃으면 간판을 못 "
    "고칩니다.";

// Joins n copies with single spaces and no space at either end, so the result is already in
// normalised form: repeat("zoo", 2) is "zoo zoo". Zero gives an empty string.
std::string repeat(const std::string& word, int n) {
  std::string out;
  for (int i = 0; i < n; ++i)
    out += (i ? " " : "") + word;
  return out;
}

// The text must be valid hex of at most 64 digits: the decoded value is dereferenced unchecked and
// copied into a fixed array of 32 bytes. Shorter input would leave zeros at the end.
std::array<std::uint8_t, 32> key_of(const std::string& hex_text) {
  std::array<std::uint8_t, 32> k{};
  const auto b = *hex::decode(hex_text);
  std::copy(b.begin(), b.end(), k.begin());
  return k;
}

// Hex of the raw UTF-8 bytes, for building hash preimages that the oracle takes as hex: "ab"
// becomes "6162".
std::string text_hex(std::string_view s) {
  return hex::encode(s);
}

// "none" can never equal a real key, since it is not hex, so a refused derivation can be compared
// like any other result.
std::string key_hex(const std::optional<identity::Key>& k) {
  return k ? hex::encode(k->span()) : "none";
}

// Our own BIP340 check of an event's signature over its id (the program's
// verifier belongs to the relay; this one only serves the tests).
bool schnorr_verifies(const Json& event) {
  // Only the id is checked against the signature; the id is not recomputed from the other fields.
  // An event whose content was changed but whose id was kept would still pass here.
  const auto id = hex::decode(event["id"].get<std::string>());
  const auto sig = hex::decode(event["sig"].get<std::string>());
  const auto pub = hex::decode(event["pubkey"].get<std::string>());
  // The library reads 32 and 64 bytes from bare pointers and is not told the length of the key or
  // the signature, so the sizes have to be settled before the calls below.
  if (!id || !sig || !pub || id->size() != 32 || sig->size() != 64 || pub->size() != 32) return false;
  secp256k1_xonly_pubkey xonly;
  // Fails when the 32 bytes are not the x coordinate of a point on the curve. The static context
  // is enough for parsing and verifying; signing would need a created one.
  if (!secp256k1_xonly_pubkey_parse(secp256k1_context_static, &xonly, pub->data())) return false;
  return secp256k1_schnorrsig_verify(secp256k1_context_static, sig->data(), id->data(), id->size(), &xonly) ==
         1;
}

using testing_support::keys_in_order;

// ---------------------------------------------------------------------------
// Tagged derivation

TEST(Shopkey, the_tagged_key_ignores_spacing_and_case) {
  const std::string plain = key_hex(shopkey::derive_with(shopkey::kShopTag, kLegalWords, ""));
  // Without this, a derivation that refused everything would make all the spellings below agree on
  // "none" and pass.
  ASSERT_NE(plain, "none");
  // Covers capitals, doubled spaces, tabs, a trailing line break and a trailing ideographic space
  // (the bytes E3 80 80, U+3000). All must normalise to the same words before hashing.
  for (const std::string typed :
       {"Legal WINNER thank year wave sausage worth useful legal winner thank yellow",
        "legal  winner\tthank year wave sausage worth useful legal winner thank yellow\n",
        "\tlegal winner thank year wave sausage worth useful legal winner thank Yellow\xE3\x80\x80"}) {
    EXPECT_EQ(key_hex(shopkey::derive_with(shopkey::kShopTag, typed, "")), plain) << typed;
  }
  // Eleven words are refused, while twelve and twenty-four are accepted. The pass phrase and the
  // tag each change the key, so the signboard key and the talk key from the same words differ.
  EXPECT_EQ(key_hex(shopkey::derive_with(shopkey::kShopTag, repeat("abandon", 11), "")), "none");
  EXPECT_NE(key_hex(shopkey::derive_with(shopkey::kShopTag, repeat("zoo", 23) + " vote", "")), "none");
  EXPECT_NE(key_hex(shopkey::derive_with(shopkey::kShopTag, kLegalWords, "pass")), plain);
  EXPECT_NE(key_hex(shopkey::derive_with(identity::kTalkTag, kLegalWords, "")), plain);
}

TEST(ShopkeyOracleIntegration, the_tagged_key_is_sha256_of_tag_words_and_pass_phrase) {
  struct Case {
    std::string_view tag;
    // The oracle hashes these bytes as they stand, so words with odd spacing or capitals would
    // give a different digest from derive_with, which normalises first.
    std::string words;  // already normalised
    std::string extra;
  };
  // The thirteen-word case is no valid mnemonic length, yet a key is expected: the tagged
  // derivation does not insist on a proper mnemonic.
  const std::vector<Case> cases = {
      {shopkey::kShopTag, kLegalWords, ""},
      {shopkey::kShopTag, repeat("zoo", 23) + " vote", "가게 비밀 문구"},
      {identity::kTalkTag, kLegalWords, "TREZOR"},
      {shopkey::kShopTag, repeat("abandon", 13), ""},
  };
  // Each preimage is tag, zero byte, words, zero byte, pass phrase. The zero bytes mark where a
  // field ends: words "a" with pass phrase "b" give 61 00 62 after the tag's separator, while
  // words "ab" with none give 61 62 00. The last zero byte is there even when the pass phrase is
  // empty.
  Json preimages = Json::array();
  for (const auto& c : cases)
    preimages.push_back(text_hex(c.tag) + "00" + text_hex(c.words) + "00" + text_hex(c.extra));
  const Json want = oracle::run("keys.mjs", {{"sha256", preimages}})["sha256"];
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(key_hex(shopkey::derive_with(cases[i].tag, cases[i].words, cases[i].extra)),
              want[i].get<std::string>())
        << cases[i].words;
}

// ---------------------------------------------------------------------------
// Signing

TEST(Shopkey, keys_outside_the_group_order_are_refused) {
  // Zero, the group order itself and the all-ones value are refused both when deriving the public
  // key and when signing. One less than the order, tried after the loop, is the largest key that
  // must still work.
  for (const char* bad : {"0000000000000000000000000000000000000000000000000000000000000000",
                          "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141",
                          "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"}) {
    const auto k = key_of(bad);
    const auto pub = shopkey::xonly(k);
    ASSERT_FALSE(pub) << bad;
    EXPECT_EQ(pub.error(), kBadKeyText);
    const auto ev = shopkey::sign_with(k, 1, Json::array(), "x", 1);
    ASSERT_FALSE(ev) << bad;
    EXPECT_EQ(ev.error(), kBadKeyText);
  }
  EXPECT_TRUE(shopkey::xonly(key_of("fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364140")));
}

TEST(Shopkey, an_event_is_serialised_with_exactly_the_nip01_escapes) {
  const std::string content = std::string("q\"b\\l\nc\rt\tb\bf\f") + '\x01' + '\x1f' + '\x7f' + "/한글";
  Json tags = Json::array({Json::array({"e", "x\"y"}), Json::array()});
  // The two negative numbers differ so that swapping them would show: NIP-01 puts the creation
  // time before the kind. The short "ab" is written as given, so the key's length is not checked
  // at this step.
  const auto text = relay::serialise_for_id("ab", -7, -1, tags, content);
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(
      *text,
      std::string("[0,\"ab\",-7,-1,[[\"e\",\"x\\\"y\"],[]],\"q\\\"b\\\\l\\nc\\rt\\tb\\bf\\f\\u0001\\u001f") +
          '\x7f' + "/한글\"]");
}

TEST(Shopkey, signing_is_deterministic_and_keeps_the_inputs_as_given) {
  const auto k = key_of("7f7ff03d123792d6ac594bfa67bf6d0c0ab55b6b1fdb6249303fe861f1ccba9a");
  Json tags = Json::array({Json::array({"t", "shop"}), Json::array({"d", " spaced "})});
  const auto a = shopkey::sign_with(k, 30078, tags, "  content with spaces  ", 1'700'000'000);
  const auto b = shopkey::sign_with(k, 30078, tags, "  content with spaces  ", 1'700'000'000);
  ASSERT_TRUE(a) << a.error();
  ASSERT_TRUE(b) << b.error();
  // Equal dumps include equal signatures, which could not hold if fresh randomness went into each
  // signing.
  EXPECT_EQ(a->dump(), b->dump());
  // Pins the order of the fields as well as their presence.
  EXPECT_EQ(keys_in_order(*a),
            (std::vector<std::string>{"id", "pubkey", "created_at", "kind", "tags", "content", "sig"}));
  EXPECT_EQ((*a)["tags"], tags);
  EXPECT_EQ((*a)["content"], "  content with spaces  ");
  EXPECT_EQ((*a)["created_at"], 1'700'000'000);
  EXPECT_EQ((*a)["kind"], 30078);
  EXPECT_EQ((*a)["pubkey"], hex::encode(*shopkey::xonly(k)));
  EXPECT_TRUE(schnorr_verifies(*a));
}

TEST(Shopkey, text_that_is_not_utf8_cannot_be_signed) {
  const auto k = key_of("7f7ff03d123792d6ac594bfa67bf6d0c0ab55b6b1fdb6249303fe861f1ccba9a");
  // The byte 0xFF never occurs in UTF-8, so the event has no valid JSON text to hash. The failure
  // has to come back as an error result and not as an exception.
  const auto ev = shopkey::sign_with(k, 1, Json::array(), "bad \xFF byte", 1);
  ASSERT_FALSE(ev);
  EXPECT_TRUE(ev.error().starts_with("서명할 것을 만들지 못했습니다: ")) << ev.error();
}

TEST(ShopkeyOracleIntegration, our_events_verify_with_nostr_tools_and_theirs_match_ours) {
  struct Case {
    const char* key;
    std::int64_t kind;
    Json tags;
    std::string content;
    std::int64_t created_at;
  };
  // The edges are mixed on purpose: the smallest and the largest valid key, empty content at time
  // zero, a negative kind and time, an empty tag, and content with escapes next to raw Korean
  // text.
  const std::vector<Case> cases = {
      {"0000000000000000000000000000000000000000000000000000000000000001", 1, Json::array(), "", 0},
      {"7f7ff03d123792d6ac594bfa67bf6d0c0ab55b6b1fdb6249303fe861f1ccba9a", 30078,
       Json::array({Json::array({"d", "sablewick-shop"}), Json::array({"t", "가게"})}),
       std::string("quote \" backslash \\ line\nfeed ") + '\x01' + " 한국어 " + '\x7f' + " /slash",
       1'700'000'000},
      {"fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364140", -5,
       Json::array({Json::array({"e", "00", "wss://relay.example", "root"}), Json::array()}),
       "음수 종류와 시각", -86400},
      {"3b2ff8ae0d2bde9e4d3c5bba1d4d5e1f6a7b8c9d0e1f2a3b4c5d6e7f8091a2b3", 31402, Json::array(),
       "tab\tcr\rff\fbs\b", 2'000'000'000},
  };
  Json ours = Json::array();
  Json finalize = Json::array();
  for (const auto& c : cases) {
    const auto ev = shopkey::sign_with(key_of(c.key), c.kind, c.tags, c.content, c.created_at);
    ASSERT_TRUE(ev) << ev.error();
    ours.push_back(*ev);
    finalize.push_back({{"sk", c.key},
                        {"kind", c.kind},
                        {"tags", c.tags},
                        {"content", c.content},
                        {"created_at", c.created_at}});
  }
  // One oracle run answers three lists, each in the order of the cases, so index i means the same
  // case in all of them.
  const Json answer = oracle::run("nostr.mjs", {{"verify", ours}, {"hash", ours}, {"finalize", finalize}});
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_TRUE(answer["verify"][i].get<bool>()) << ours[i].dump();
    EXPECT_EQ(answer["hash"][i], ours[i]["id"]) << ours[i].dump();
    const Json& theirs = answer["finalize"][i];
    // Id and public key follow from the input and must be equal. The signatures are not compared,
    // because BIP340 allows many valid signatures for one key and id; theirs is verified instead.
    EXPECT_EQ(theirs["id"], ours[i]["id"]);
    EXPECT_EQ(theirs["pubkey"], ours[i]["pubkey"]);
    EXPECT_TRUE(schnorr_verifies(theirs)) << theirs.dump();
  }

  // A changed byte anywhere breaks the signature for them too.
  Json tampered = ours[1];
  // The id and signature stay as they were, so the content no longer hashes to the id. This needs
  // the oracle's check, because schnorr_verifies never looks at the content.
  tampered["content"] = tampered["content"].get<std::string>() + " ";
  EXPECT_FALSE(oracle::run("nostr.mjs", {{"verify", Json::array({tampered})}})["verify"][0].get<bool>());
}

// ---------------------------------------------------------------------------
// The key file without a node

class ShopkeyFiles : public ::testing::Test {
 protected:
  // Two-second limits keep the tests that find no node from waiting long. TearDown hands in a
  // default-constructed set so that the short limits do not stay for later tests.
  void SetUp() override { vezav::set_limits_for_tests({.moving = 2s, .other = 2s}); }
  void TearDown() override { vezav::set_limits_for_tests({}); }

  fs::path file() const { return app / "shopkey.json"; }
  // Every name in the data folder, sorted.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    // The data folder is only a path until something writes into it, and iterating over a missing
    // folder would throw. Sorting is needed because directory order is unspecified.
    if (!fs::exists(app)) return out;
    for (const auto& e : fs::directory_iterator(app))
      out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  // The order of these members matters: app is built from tmp, and both guards take their values
  // from the paths above them.
  TempDir tmp;
  fs::path app = tmp / "app";
  // No node anywhere: no saved data folder, and the usual folders under an empty home.
  EnvGuard home{"HOME", (tmp / "home").string()};
  EnvGuard app_dir{"ZULTO_VEZAV_HOME", app.string()};
};

TEST_F(ShopkeyFiles, a_broken_file_is_reported_and_left_as_it_was) {
  // Each body is broken in its own way: not hex, a zero key, 62 digits, 65 digits, a list, a
  // number, no key, a byte that is not UTF-8, an empty file and a cut-off one. In the UTF-8 case
  // the key itself is good, yet the whole file is refused.
  const std::vector<std::string> bodies = {
      R"({"sk": "not hex at all, not hex at all, not hex at all, not hex at all", "from": "seed"})",
      R"({"sk": "0000000000000000000000000000000000000000000000000000000000000000"})",
      R"({"sk": "7f7ff03d123792d6ac594bfa67bf6d0c0ab55b6b1fdb6249303fe861f1ccba"})",
      R"({"sk": "7f7ff03d123792d6ac594bfa67bf6d0c0ab55b6b1fdb6249303fe861f1ccba9a0"})",
      R"(["7f7ff03d123792d6ac594bfa67bf6d0c0ab55b6b1fdb6249303fe861f1ccba9a"])",
      R"({"sk": 12345})",
      R"({"from": "random"})",
      "{\"sk\": \"7f7ff03d123792d6ac594bfa67bf6d0c0ab55b6b1fdb6249303fe861f1ccba9a\", \"note\": \"\xFF\"}",
      "",
      "{\"sk\": ",
  };
  for (const auto& body : bodies) {
    write_file(file(), body);
    const auto k = shopkey::load_or_make();
    ASSERT_FALSE(k) << body;
    EXPECT_EQ(k.error(), kBroken) << body;
    // A broken file may still be the only trace of the key, so load_or_make must neither make a
    // new key over it nor move it aside. The folder listing would also reveal a stray copy.
    EXPECT_EQ(read_file(file()), body);
    EXPECT_EQ(names(), (std::vector<std::string>{"shopkey.json"}));
  }
}

TEST_F(ShopkeyFiles, a_stored_key_loads_in_either_hex_case_and_stays_the_same) {
  const std::string sk = "7F7FF03D123792D6AC594BFA67BF6D0C0AB55B6B1FDB6249303FE861F1CCBA9A";
  const std::string body = R"({"sk": ")" + sk + R"(", "from": "random", "note": "x", "extra": [1, 2]})";
  write_file(file(), body);
  const auto first = shopkey::load_or_make();
  const auto second = shopkey::load_or_make();
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(hex::encode(first->span()), text::ascii_lower(sk));
  EXPECT_EQ(first->bytes, second->bytes);
  // Loading does not rewrite the file: the capitals and the unknown "extra" entry are still there,
  // although the key comes back in lower case when encoded.
  EXPECT_EQ(read_file(file()), body);

  const std::string pub = hex::encode(*shopkey::xonly(*first));
  EXPECT_EQ(shopkey::shop_pubkey(), pub);
  const auto answer = testing_support::command("shop_pubkey");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, pub);
}

TEST_F(ShopkeyFiles, without_a_file_and_without_a_node_nothing_is_written) {
  const auto k = shopkey::load_or_make();
  ASSERT_FALSE(k);
  // An unreachable node is not taken for a wallet without words. Falling back to a random key here
  // would fix the signboard to one that the words cannot bring back.
  EXPECT_EQ(k.error(), SeedFailure{SeedFailure::UNAVAILABLE}.public_error());
  EXPECT_FALSE(fs::exists(file()));
  const auto answer = testing_support::command("shop_pubkey");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), SeedFailure{SeedFailure::UNAVAILABLE}.public_error());
}

TEST_F(ShopkeyFiles, the_origin_report_reads_only_the_origin) {
  EXPECT_EQ(shopkey::shopkey_origin().dump(), R"({"exists":false})");
  EXPECT_EQ(testing_support::command("shopkey_origin").value().dump(), R"({"exists":false})");

  const std::string random_why =
      "이 열쇠는 무작위로 만들어졌습니다. 백업 파일이 유일한 사본입니다 — 잃으면 간판을 못 고칩니다.";
  struct Case {
    std::string body;
    std::string from;
    bool recoverable;
  };
  // The key is never examined, so "broken" still reports an origin. Only the exact text "seed"
  // counts as recoverable: "Seed" is passed on as written but is not recoverable, and a missing,
  // non-text or unparsable origin is reported as "random".
  const std::vector<Case> cases = {
      {R"({"sk": "broken", "from": "seed"})", "seed", true},
      {R"({"sk": "7f", "from": "random"})", "random", false},
      {R"({"sk": "7f"})", "random", false},
      {R"({"from": 7})", "random", false},
      {"not json", "random", false},
      {R"({"from": "Seed"})", "Seed", false},
  };
  for (const auto& c : cases) {
    write_file(file(), c.body);
    const Json got = shopkey::shopkey_origin();
    EXPECT_EQ(keys_in_order(got), (std::vector<std::string>{"exists", "from", "recoverable", "why"}))
        << c.body;
    EXPECT_EQ(got["exists"], true);
    EXPECT_EQ(got["from"], c.from) << c.body;
    EXPECT_EQ(got["recoverable"], c.recoverable) << c.body;
    EXPECT_EQ(got["why"], c.recoverable ? "12단어만 있으면 이 열쇠를 되살릴 수 있습니다." : random_why)
        << c.body;
  }
}

TEST_F(ShopkeyFiles, the_living_profile_keeps_usable_settings_in_order) {
  // The file's order is deliberately unlike the result's, with lon before lat and hours first. The
  // blank name, the numeric phone, the icon held as a data: URI, the textual pickup and the
  // currency are absent from the result, while "data-free note" stays and hours is kept even as
  // null.
  write_file(app / "shop.json", R"({
    "hours": null,
    "closed_now": false,
    "lon": 127,
    "lat": 37,
    "icon": "data:image/png;base64,AAAA",
    "name": "  ",
    "name_en": "  Sable Cafe\t",
    "description": "커피와 빵",
    "phone": 1234,
    "menu_cid": "bafymenu",
    "closed_note": "data-free note",
    "pickup": "yes",
    "delivery": true,
    "currency": "KRW"
  })");
  const auto profile = shopkey::living_profile();
  std::vector<std::string> keys;
  for (const auto& [k, v] : profile)
    keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"name_en", "description", "menu_cid", "closed_note", "lat", "lon",
                                            "delivery", "closed_now", "hours"}));
  // Dumping the pairs as one object checks the value types too: the whole numbers 37 and 127 must
  // come out as 37.0 and 127.0, and name_en without its outer blanks.
  Json as_object = Json::object();
  for (const auto& [k, v] : profile)
    as_object[k] = v;
  EXPECT_EQ(
      as_object.dump(),
      R"({"name_en":"Sable Cafe","description":"커피와 빵","menu_cid":"bafymenu","closed_note":"data-free note",)"
      R"("lat":37.0,"lon":127.0,"delivery":true,"closed_now":false,"hours":null})");

  fs::remove(app / "shop.json");
  EXPECT_TRUE(shopkey::living_profile().empty());
  // Valid JSON that is not an object counts as having no settings, just like a missing file.
  write_file(app / "shop.json", "[1, 2]");
  EXPECT_TRUE(shopkey::living_profile().empty());
}

// ---------------------------------------------------------------------------
// The key file against the stand-in node

constexpr const char* kWalletPass = "wallet lock pass";

class ShopkeyNodeIntegration : public ShopkeyFiles {
 protected:
  void SetUp() override {
    ShopkeyFiles::SetUp();
    node.point_program_here(app);
  }

  // The nested braces build an array holding one object, so the call receives a single argument
  // with both settings in it.
  void use_words(const std::string& words, const std::string& pass) {
    node.rpc("standin_wallet", Json::array({{{"words", words}, {"passphrase", pass}}}));
  }
  void wordless() { node.rpc("standin_wallet", Json::array({{{"wordless", true}}})); }
  void lock() { node.rpc("standin_set", Json::array({{{"encrypted", true}, {"passphrase", kWalletPass}}})); }

  // The signboard key of these words by an independent SHA-256.
  static std::string expected_key(const std::string& words, const std::string& pass) {
    const std::string preimage = text_hex(shopkey::kShopTag) + "00" + text_hex(words) + "00" + text_hex(pass);
    return oracle::run("keys.mjs", {{"sha256", Json::array({preimage})}})["sha256"][0];
  }

  // Being a member of the derived class, the node is built after the base's environment guards and
  // destroyed before them.
  standin::Node node;
};

TEST_F(ShopkeyNodeIntegration, a_locked_wallet_makes_no_file_and_an_open_one_writes_the_key_from_the_words) {
  use_words(kLegalWords, "간판 문구");
  lock();
  const auto locked = shopkey::load_or_make();
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error(), SeedFailure{SeedFailure::LOCKED}.public_error());
  // A locked wallet may well hold words, so no random key may be made in the meantime; the caller
  // gets the error and can try again after unlocking.
  EXPECT_FALSE(fs::exists(file()));

  node.rpc("walletpassphrase", Json::array({kWalletPass, 60}));
  const auto made = shopkey::load_or_make();
  ASSERT_TRUE(made) << made.error();
  const std::string want = expected_key(kLegalWords, "간판 문구");
  EXPECT_EQ(hex::encode(made->span()), want);

  // Filled one key at a time because the comparison is on the file's exact text, which includes
  // the order sk, from, note.
  Json doc = Json::object();
  doc["sk"] = want;
  doc["from"] = "seed";
  doc["note"] = kSeedNote;
  EXPECT_EQ(read_file(file()), doc.dump(2)) << "two-space indentation, no trailing line break";
  struct stat st {};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  // The file holds a secret key, so only its owner may read or write it. The mask drops the file
  // type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(names(), (std::vector<std::string>{"shopkey.json", "vezav-datadir.txt"})) << "no temporary left";

  const Json origin = shopkey::shopkey_origin();
  EXPECT_EQ(origin["from"], "seed");
  EXPECT_EQ(origin["recoverable"], true);
}

TEST_F(ShopkeyNodeIntegration, a_wallet_without_words_gets_one_random_key_even_when_asked_at_once) {
  wordless();
  std::vector<std::future<Result<identity::Key>>> calls;
  // std::launch::async gives each call its own thread; the default policy could run them one after
  // another inside get(), and nothing would overlap.
  for (int i = 0; i < 4; ++i)
    calls.push_back(std::async(std::launch::async, [] { return shopkey::load_or_make(); }));
  std::vector<std::string> keys;
  for (auto& c : calls) {
    const auto k = c.get();
    ASSERT_TRUE(k) << k.error();
    keys.push_back(hex::encode(k->span()));
  }
  // If two callers each made a key, one of them would return a key that the file does not hold,
  // and whatever it signed would belong to another signboard.
  for (const auto& k : keys)
    EXPECT_EQ(k, keys[0]) << "one key for every first caller";

  const Json stored = Json::parse(read_file(file()));
  EXPECT_EQ(stored["sk"], keys[0]);
  EXPECT_EQ(stored["from"], "random");
  EXPECT_EQ(stored["note"], kRandomNote);
  EXPECT_EQ(shopkey::shopkey_origin()["recoverable"], false);
  EXPECT_EQ(hex::encode(shopkey::load_or_make()->span()), keys[0]);
}

TEST_F(ShopkeyNodeIntegration, the_key_from_the_words_replaces_a_random_one_which_is_kept_aside) {
  wordless();
  ASSERT_TRUE(shopkey::load_or_make());
  const std::string random_body = read_file(file());

  // With no words to derive from, the install has to fail before it moves the current file aside.
  const auto refused = shopkey::install_seed_key();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), SeedFailure{SeedFailure::NOT_MNEMONIC}.public_error());
  EXPECT_EQ(read_file(file()), random_body);

  use_words(repeat("zoo", 23) + " vote", "");
  // The set-aside name carries the time of the install in seconds. Readings on both sides give its
  // bounds without assuming how long the call takes.
  const auto before = identity::now();
  const auto pub = shopkey::install_seed_key();
  const auto after = identity::now();
  ASSERT_TRUE(pub) << pub.error();
  const std::string want = expected_key(repeat("zoo", 23) + " vote", "");
  EXPECT_EQ(*pub, hex::encode(*shopkey::xonly(key_of(want))));
  EXPECT_EQ(Json::parse(read_file(file()))["sk"], want);
  EXPECT_EQ(Json::parse(read_file(file()))["from"], "seed");

  std::vector<std::string> aside;
  for (const auto& n : names()) {
    if (n.starts_with("shopkey-old-")) aside.push_back(n);
  }
  ASSERT_EQ(aside.size(), 1u);
  // Cuts the number out from between "shopkey-old-" (12 characters) and ".json" (5): a name like
  // shopkey-old-1700000000.json has 27 characters, which leaves 10 digits.
  const auto seconds = std::stoll(aside[0].substr(12, aside[0].size() - 12 - 5));
  EXPECT_GE(seconds, before);
  EXPECT_LE(seconds, after);
  // The random key cannot be derived again, so the copy kept aside must hold the old file
  // unchanged.
  EXPECT_EQ(read_file(app / aside[0]), random_body);
}

TEST_F(ShopkeyNodeIntegration, an_install_never_renames_over_a_key_kept_aside_before) {
  use_words(kLegalWords, "");
  write_file(
      file(),
      R"({"sk": "7f7ff03d123792d6ac594bfa67bf6d0c0ab55b6b1fdb6249303fe861f1ccba9a", "from": "random"})");
  const std::string current = read_file(file());
  // The names the next seconds would use are taken by earlier set-aside keys.
  const auto now = identity::now();
  // Six names are taken, from now to now + 5, because the install reads the clock for itself a
  // little later. The test counts on that happening within those seconds.
  for (std::int64_t s = now; s <= now + 5; ++s)
    write_file(app / ("shopkey-old-" + std::to_string(s) + ".json"), "earlier key " + std::to_string(s));

  const auto r = shopkey::install_seed_key();
  // A plain POSIX rename silently replaces an existing target, which would destroy an earlier key.
  // The install has to give up instead, leaving the current key in place and every set-aside file
  // as it was.
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("가게 열쇠를 저장하지 못했습니다: ")) << r.error();
  EXPECT_EQ(read_file(file()), current);
  for (std::int64_t s = now; s <= now + 5; ++s)
    EXPECT_EQ(read_file(app / ("shopkey-old-" + std::to_string(s) + ".json")),
              "earlier key " + std::to_string(s));
}

TEST_F(ShopkeyNodeIntegration, shop_pubkey_makes_the_key_when_the_file_is_missing) {
  use_words(kLegalWords, "");
  // Asking for the public key is enough to create the key file on first use; the command needs no
  // separate set-up step.
  const auto answer = testing_support::command("shop_pubkey");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, hex::encode(*shopkey::xonly(key_of(expected_key(kLegalWords, "")))));
  EXPECT_TRUE(fs::exists(file()));
}

}  // namespace
