// Store identity signing: the key at the store path, the compact signature
// checked against @noble/curves, the digest and reason rules, the signing flow
// through a seam that answers the owner's dialog, and the main-window gate.
#include "shop/storesign.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/hex.h"
#include "common/json.h"
#include "desktop/app_lock.h"
#include "shell/lib.h"
#include "support/command.h"
#include "support/oracle.h"
#include "support/standin.h"
#include "support/testing.h"

namespace {

using identity::SeedFailure;
using testing_support::EnvGuard;
using testing_support::TempDir;
namespace fs = std::filesystem;

using testing_support::kLegalWords;
// Valid as it stands: 64 lowercase hex digits. The bad-digest cases are cut or padded from it, and
// the flow test passes the uppercase spelling but looks for this lowercase one in the dialog text.
constexpr const char* kDigest = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

// The store key path's secret by @scure/bip39 and @scure/bip32.
std::string oracle_secret(const std::string& words, const std::string& pass) {
  // Two oracle calls in a row: the first turns the words and passphrase into a seed, the second
  // derives from that seed. The C++ code under test supplies neither value, so a mistake there
  // cannot cancel itself out.
  const Json seeds = oracle::run(
      "keys.mjs", {{"seeds", Json::array({{{"words", words}, {"passphrase", pass}, {"raw", true}}})}});
  const std::string seed = seeds["seeds"][0];
  // Each level of the path is hardened, so the key can be reached only from private material, not
  // from an extended public key.
  return oracle::run(
      "keys.mjs",
      {{"derive", Json::array({{{"seed", seed}, {"path", "m/44'/175'/7'/1'/0'"}}})}})["derive"][0];
}

// Expects valid hex of exactly 64 digits, which is what the callers here pass. The decoded result
// is dereferenced unchecked and copied into a fixed array of 32 bytes.
std::array<std::uint8_t, 32> bytes32(const std::string& hex_text) {
  const auto b = *hex::decode(hex_text);
  std::array<std::uint8_t, 32> out{};
  std::copy(b.begin(), b.end(), out.begin());
  return out;
}

TEST(StoreSignOracleIntegration, the_store_key_and_signatures_match_an_independent_signer) {
  // The passphrase is Korean on purpose-built input, so its UTF-8 handling is compared with the
  // oracle along with the path.
  const auto secret = storesign::store_secret(kLegalWords, "가게");
  ASSERT_TRUE(secret);
  const std::string sk = oracle_secret(kLegalWords, "가게");
  EXPECT_EQ(hex::encode(secret->span()), sk);

  // ECDSA reads a digest as a 256-bit integer. The list therefore holds an ordinary value, the
  // smallest, the largest, and one with 62 leading zero digits, which would show any trimming of
  // leading zeros.
  const std::vector<std::string> digests = {
      kDigest, std::string(64, '0'), std::string(64, 'f'),
      "00000000000000000000000000000000000000000000000000000000000000ff"};
  // Filled in the order of digests, so that want["sign"][i] below belongs to digests[i].
  Json sign = Json::array();
  for (const auto& d : digests)
    sign.push_back({{"sk", sk}, {"msg", d}});
  const Json want = oracle::run("ecdsa.mjs", {{"sign", sign}, {"pubkey", Json::array({sk})}});

  const auto pub = storesign::pubkey_hex(secret->span());
  ASSERT_TRUE(pub) << pub.error();
  EXPECT_EQ(*pub, want["pubkey"][0]);
  for (std::size_t i = 0; i < digests.size(); ++i) {
    // Whole signatures can be compared only because both signers derive the nonce from key and
    // digest. With a random nonce each side would give a valid but different text.
    const auto sig = storesign::sign_compact_hex(secret->span(), bytes32(digests[i]));
    ASSERT_TRUE(sig) << sig.error();
    EXPECT_EQ(*sig, want["sign"][i]) << "deterministic, lower S, over the bytes as given: " << digests[i];
  }
}

TEST(StoreSign, an_invalid_secret_makes_no_key_and_no_signature) {
  // Both ends of the range are tried: zero, and a value too high to be accepted as a secret. Key
  // making and signing must each refuse with the same message.
  for (const std::string& sk :
       {std::string(64, '0'),
        std::string("fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141")}) {
    const auto k = bytes32(sk);
    EXPECT_EQ(storesign::pubkey_hex(k).error(), "가게 열쇠를 만들지 못했어요.");
    EXPECT_EQ(storesign::sign_compact_hex(k, bytes32(kDigest)).error(), "가게 열쇠를 만들지 못했어요.");
  }
  // Eleven words, one fewer than the shortest BIP39 phrase, so no secret may come back.
  EXPECT_FALSE(
      storesign::store_secret("legal winner thank year wave sausage worth useful legal winner thank", ""));
}

TEST(StoreSign, a_digest_is_exactly_sixty_four_hex_digits) {
  // The same digits as kDigest in capitals. The parsed results are compared, so the case of the
  // input must leave no trace in them.
  const std::string upper = "9F86D081884C7D659A2FEAA0C55AD015A3BF4F1B2B0B822CD15D6C15B0F00A08";
  ASSERT_TRUE(storesign::parse_digest(upper));
  EXPECT_EQ(*storesign::parse_digest(upper), *storesign::parse_digest(kDigest));
  // The first two are one digit short and one too long. The next four keep a length of 64 (a blank
  // in front, a blank behind, a 0x prefix, a final g), so a length check alone would let them
  // through.
  for (const std::string& bad :
       {std::string(kDigest).substr(1), std::string(kDigest) + "0", " " + std::string(kDigest).substr(1),
        std::string(kDigest).substr(1) + " ", "0x" + std::string(kDigest).substr(2),
        std::string(kDigest).substr(0, 63) + "g", std::string()}) {
    const auto r = storesign::parse_digest(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), "서명할 내용의 모양이 맞지 않아요.") << bad;
  }
}

TEST(StoreSign, a_reason_is_one_to_eighty_characters_without_control_characters) {
  // The limit counts characters, not bytes: each of these syllables takes three bytes in UTF-8, so
  // 80 of them are 240 bytes and must pass, while the 81st is refused.
  std::string eighty, eighty_one;
  for (int i = 0; i < 80; ++i)
    eighty += "가";
  eighty_one = eighty + "나";
  struct Case {
    std::string in;
    std::optional<std::string> out;  // none: refused
  };
  // Blanks and line breaks at the ends are trimmed before the other rules apply, so a reason
  // wrapped in newlines passes while one with a newline inside is refused. U+009B is two bytes in
  // UTF-8, neither below 0x20, so control characters must be judged on decoded characters. The
  // last input is not valid UTF-8 at all.
  const std::vector<Case> cases = {
      {"가게 기기·상품 서명", "가게 기기·상품 서명"},
      {eighty, eighty},
      {eighty_one, std::nullopt},
      {"    ", std::nullopt},
      {"", std::nullopt},
      {"\n기기 끊기\n", "기기 끊기"},
      {"기기\n끊기", std::nullopt},
      {"기기\t끊기", std::nullopt},
      {"기기\x7F끊기", std::nullopt},
      {"기기\xC2\x9B끊기", std::nullopt},        // U+009B
      {"기기\xC2\xA0끊기", "기기\xC2\xA0끊기"},  // U+00A0 is no control character
      {"\xFF\xFE", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto r = storesign::clean_reason(c.in);
    if (c.out) {
      ASSERT_TRUE(r) << c.in;
      EXPECT_EQ(*r, *c.out);
    } else {
      ASSERT_FALSE(r) << c.in;
      EXPECT_EQ(r.error(), "서명 사유가 비었거나 맞지 않아요.") << c.in;
    }
  }
}

TEST(StoreSignOracleIntegration, the_fingerprint_hashes_the_decoded_bytes_and_never_fails) {
  const Json want = oracle::run("keys.mjs", {{"sha256", Json::array({"abcd", ""})}})["sha256"];
  // Upper and lower case spell the same two bytes, AB CD, so both must match one hash. Hashing the
  // text itself would give two different results.
  EXPECT_EQ(storesign::fingerprint("ABCD"), want[0]);
  EXPECT_EQ(storesign::fingerprint("abcd"), want[0]);
  EXPECT_EQ(storesign::fingerprint(""), want[1]);
  // Text that cannot be decoded gives an empty fingerprint instead of an error: an odd number of
  // digits, letters outside hex, Korean text, and a 0x prefix.
  for (const std::string empty : {"abc", "zz", "가나", "0x"})
    EXPECT_EQ(storesign::fingerprint(empty), "") << empty;
}

// ---------------------------------------------------------------------------
// The flow, with the dialog and the word reading replaced.

struct Seam {
  // The two counters show how far a run got: asked 1 with read 0 means it stopped at the dialog.
  // They add up over repeated runs of one Seam.
  int asked = 0;
  int read = 0;
  bool answer = true;
  std::string title, message;
  // Holds either a phrase or a failure. The reader hands out a copy, so one Seam can run the flow
  // more than once.
  std::expected<identity::Words, SeedFailure> words = identity::Words(kLegalWords, "");

  storesign::Ask ask() {
    // The callback captures this, so it must not outlive the Seam. The title and message arrive as
    // views and are copied into strings, to be checked after the call has ended.
    return [this](std::string_view t, std::string_view m) {
      ++asked;
      title = t;
      message = m;
      return answer;
    };
  }
  storesign::ReadWords reader() {
    return [this]() -> std::expected<identity::Words, SeedFailure> {
      ++read;
      return words;
    };
  }
  Result<Json> run(bool locked, const std::string& digest, const std::string& reason) {
    return storesign::sign_flow(locked, digest, reason, ask(), reader());
  }
};

TEST(StoreSignOracleIntegration, signs_after_the_owner_saw_the_digest_and_the_reason) {
  Seam seam;
  // Capitals in the digest and blanks around the reason go in. The dialog must already show the
  // lowercase digest and the trimmed reason, so cleaning comes before asking.
  const auto r = seam.run(false, "9F86D081884C7D659A2FEAA0C55AD015A3BF4F1B2B0B822CD15D6C15B0F00A08",
                          "  가게 기기·상품 서명 ");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(seam.asked, 1);
  EXPECT_EQ(seam.title, "가게 서명 확인");
  EXPECT_TRUE(seam.message.starts_with("가게 열쇠로 서명합니다.\n\n사유: 가게 기기·상품 서명"))
      << seam.message;
  EXPECT_NE(seam.message.find(kDigest), std::string::npos)
      << "the owner sees what is signed: " << seam.message;

  std::vector<std::string> keys;
  for (auto it = r->begin(); it != r->end(); ++it)
    keys.push_back(it.key());
  // Key order is part of the answer: alphabetical order would put sig before store_key.
  EXPECT_EQ(keys, (std::vector<std::string>{"store_key", "sig"}));
  // Uses the same words and passphrase as the Seam's default, so the oracle arrives at the key
  // that should have signed.
  const std::string sk = oracle_secret(kLegalWords, "");
  const Json check = oracle::run(
      "ecdsa.mjs",
      {{"pubkey", Json::array({sk})},
       {"verify", Json::array({{{"pub", (*r)["store_key"]}, {"msg", kDigest}, {"sig", (*r)["sig"]}}})}});
  EXPECT_EQ((*r)["store_key"], check["pubkey"][0]);
  EXPECT_TRUE(check["verify"][0].get<bool>());
  // The same digest again gives the same signature.
  EXPECT_EQ(*seam.run(false, kDigest, "다시"), *r);
}

TEST(StoreSignFlow, refusals_come_in_order_and_nothing_is_read_before_the_owner_agrees) {
  struct Case {
    const char* what;
    bool locked;
    std::string digest, reason;
    bool answer;
    // When empty, the Seam keeps its readable default words. Otherwise the reader fails with this
    // case.
    std::optional<SeedFailure::Case> words_fail;
    std::string want;
    int asked, read;
  };
  // Still 64 characters long, so the prefix is what makes it wrong.
  const std::string bad_digest = "0x" + std::string(62, 'a');
  // The second row breaks both digest and reason but expects the digest message, which fixes the
  // order of those two checks. The expected counts climb from 0, 0 for bad input to 1, 0 for a
  // cancel and 1, 1 once the words were asked for.
  const std::vector<Case> cases = {
      {"locked", true, kDigest, "사유", true, {}, "지갑이 잠겨 있어요. 잠금을 푼 뒤 다시 해 주세요.", 0, 0},
      {"bad digest and reason", false, bad_digest, "", true, {}, "서명할 내용의 모양이 맞지 않아요.", 0, 0},
      {"bad reason", false, kDigest, "a\nb", true, {}, "서명 사유가 비었거나 맞지 않아요.", 0, 0},
      {"cancel", false, kDigest, "사유", false, {}, "사장님이 서명을 허락하지 않았어요.", 1, 0},
      {"wallet locked", false, kDigest, "사유", true, SeedFailure::LOCKED,
       SeedFailure{SeedFailure::LOCKED}.public_error(), 1, 1},
      {"no node", false, kDigest, "사유", true, SeedFailure::UNAVAILABLE,
       SeedFailure{SeedFailure::UNAVAILABLE}.public_error(), 1, 1},
  };
  for (const auto& c : cases) {
    Seam seam;
    seam.answer = c.answer;
    if (c.words_fail) seam.words = std::unexpected(SeedFailure{*c.words_fail});
    const auto r = seam.run(c.locked, c.digest, c.reason);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error(), c.want) << c.what;
    EXPECT_EQ(seam.asked, c.asked) << c.what;
    EXPECT_EQ(seam.read, c.read) << c.what;
  }
  Seam few;
  // These words are read without failure but make no key, so the flow has to report the key error
  // after the owner agreed.
  few.words = identity::Words("legal winner thank year wave sausage worth useful legal winner thank", "");
  EXPECT_EQ(few.run(false, kDigest, "사유").error(), "가게 열쇠를 만들지 못했어요.");
}

TEST(StoreSignGate, only_the_main_window_may_ask_for_a_signature) {
  // A false result means the window may go ahead; a refusal carries the message to show.
  EXPECT_FALSE(lib::gate_refusal("main", "store_sign_digest"));
  // The name must match exactly: "Main" with a capital is refused like an unknown window.
  for (const std::string window : {"mini", "standby", "zibo-companion", "", "settings", "Main"}) {
    EXPECT_TRUE(lib::gate_refusal(window, "store_sign_digest")) << window;
  }
  EXPECT_EQ(lib::gate_refusal("settings", "store_sign_digest"), "이 작업은 큰 화면에서만 할 수 있어요.");
  EXPECT_FALSE(lib::gate_refusal("settings", "shop_load")) << "other commands keep their windows";
}

// ---------------------------------------------------------------------------
// store_key_info against the stand-in node.

class StoreKeyInfoIntegration : public ::testing::Test {
 protected:
  void SetUp() override { node.point_program_here(app); }
  // Members are initialised in declaration order, so tmp has to stay first: app, home and app_dir
  // build their paths from it. Both environment variables are set before the node is constructed
  // and before SetUp runs.
  TempDir tmp;
  fs::path app = tmp / "app";
  EnvGuard home{"HOME", (tmp / "home").string()};
  EnvGuard app_dir{"ZULTO_VEZAV_HOME", app.string()};
  standin::Node node;
};

TEST_F(StoreKeyInfoIntegration, reports_the_store_key_of_the_wallet_words_and_its_fingerprint) {
  // The command gets no words from the caller, so they are put into the node's wallet first.
  node.rpc("standin_wallet", Json::array({{{"words", kLegalWords}, {"passphrase", "가게"}}}));
  const auto r = testing_support::command("store_key_info");
  ASSERT_TRUE(r) << r.error();
  const std::string sk = oracle_secret(kLegalWords, "가게");
  const Json want = oracle::run("ecdsa.mjs", {{"pubkey", Json::array({sk})}});
  EXPECT_EQ((*r)["store_key"], want["pubkey"][0]);
  const std::string key = (*r)["store_key"];
  // The oracle decodes the hex before hashing, so the fingerprint must cover the key's bytes and
  // not its text.
  EXPECT_EQ((*r)["fingerprint"], oracle::run("keys.mjs", {{"sha256", Json::array({key})}})["sha256"][0]);

  // The same wallet, now encrypted: the command must answer with the locked error instead of the
  // key it gave a moment ago.
  node.rpc("standin_set", Json::array({{{"encrypted", true}, {"passphrase", "lock pass"}}}));
  const auto locked = testing_support::command("store_key_info");
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error(), SeedFailure{SeedFailure::LOCKED}.public_error());
}

}  // namespace
