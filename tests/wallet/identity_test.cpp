// Keys from the recovery words: the BIP39 seed, HMAC-SHA512, BIP32 derivation
// and the key path table; then reading the words from the stand-in node and
// the keys made from them.
#include "wallet/identity.h"

#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/hex.h"
#include "common/json.h"
#include "common/secret.h"
#include "community/identity_person.h"
#include "node/vezav.h"
#include "shop/shopkey.h"
#include "support/command.h"
#include "support/oracle.h"
#include "support/standin.h"
#include "support/testing.h"
#include "wallet/words.h"

namespace {

using namespace std::chrono_literals;
using identity::SeedFailure;
using testing_support::EnvGuard;
using testing_support::TempDir;

using testing_support::kLegalWords;

// Joins n copies with single spaces and none at the ends, so repeat("zoo", 3) is "zoo zoo zoo".
// Callers that add a last word bring its leading space themselves, as in " about". With n of 0 the
// result is empty.
std::string repeat(const std::string& word, int n) {
  std::string out;
  for (int i = 0; i < n; ++i)
    out += (i ? " " : "") + word;
  return out;
}

// The text must be valid hex, because the decoded result is dereferenced without a check. It is
// meant for constants written in this test and for seeds that seed_hex has just encoded.
std::vector<std::uint8_t> bytes(const std::string& hex_text) {
  return *hex::decode(hex_text);
}

// A view of the characters, not a copy: the text must outlive the span. That holds here for string
// literals, for constants and for locals that stay alive through the call.
std::span<const std::uint8_t> text_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Folds a refused phrase into the text "none", which no hex encoding can equal, so that one string
// comparison covers both a seed and its absence.
std::string seed_hex(std::string_view words, std::string_view pass) {
  const auto seed = identity::seed_from_words(words, pass);
  return seed ? hex::encode(seed->span()) : "none";
}

// ---------------------------------------------------------------------------
// Secret buffers

TEST(Identity, wiping_a_text_clears_its_whole_buffer_short_or_long) {
  // The lengths straddle the small-string limit. libstdc++ keeps up to 15 characters inside the
  // string object, so 3 and 15 test that buffer, while 16 and 200 test one on the heap.
  for (const std::size_t length : {3u, 15u, 16u, 200u}) {
    std::string secret(length, 'k');
    // Address and capacity are taken before the wipe, since afterwards the test has to look at the
    // old buffer and not at whatever the string then reports.
    const char* data = secret.data();
    const std::size_t capacity = secret.capacity();
    secret::wipe(secret);
    EXPECT_TRUE(secret.empty());
    EXPECT_EQ(secret.data(), data) << "wiped in place, never reallocated";
    // Runs to the capacity and not to the old length, so that bytes past the end of the text count
    // as well.
    for (std::size_t i = 0; i < capacity; ++i)
      ASSERT_EQ(data[i], '\0') << length << " at " << i;
  }
}

TEST(Identity, moving_words_leaves_nothing_behind_in_the_source) {
  identity::Words from(std::string(kLegalWords), "short");
  const char* pass_inside = from.passphrase.data();  // a short text lives inside the object
  // Moving a short std::string copies its characters, and the source may merely be marked empty.
  // In libstdc++ that would leave "hort" readable after a first zero byte, so Words has to clear
  // the source itself.
  const identity::Words to(std::move(from));
  EXPECT_EQ(to.words, kLegalWords);
  EXPECT_EQ(to.passphrase, "short");
  // The pointer still refers to the passphrase inside the moved-from object, which lives until the
  // test ends. The length 5 is given explicitly because a plain C string would stop at the first
  // zero byte and hide the rest.
  EXPECT_EQ(std::string(pass_inside, 5), std::string(5, '\0'));
}

// ---------------------------------------------------------------------------
// Seed

TEST(Identity, the_published_bip39_vectors_give_their_seeds) {
  // The expected seed is 64 bytes written as 128 hex digits. The literals are split for width and
  // joined again by the compiler.
  struct Case {
    std::string words;
    const char* seed;
  };
  // Phrases of 12, 18 and 24 words, because the words are the PBKDF2 password and their length
  // changes how HMAC takes them in: a password over 128 bytes, such as the 23 times "abandon" one,
  // is hashed first.
  const std::vector<Case> cases = {
      {repeat("abandon", 11) + " about",
       "c55257c360c07c72029aebc1b53c05ed0362ada38ead3e3e9efa3708e53495531f09a6987599d18264c1e1c92f2cf141630c7"
       "a3c4ab7"
       "c81b2f001698e7463b04"},
      {kLegalWords,
       "2e8905819b8723fe2c1d161860e5ee1830318dbf49a83bd451cfb8440c28bd6fa457fe1296106559a3c80937a1c1069be3a3a"
       "5bd381e"
       "e6260e8d9739fce1f607"},
      {"letter advice cage absurd amount doctor acoustic avoid letter advice cage above",
       "d71de856f81a8acc65e6fc851a38d4d7ec216fd0796d0a6827a3ad6ed5511a30fa280f12eb2e47ed2ac03b5c462a0358d18d6"
       "9fe4f98"
       "5ec81778c1b370b652a8"},
      {"zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo wrong",
       "ac27495480225222079d7be181583751e86f571027b0497b5b5d11218e0a8a13332572917f0f8e5a589620c6f15b11c61dee3"
       "27651a1"
       "4c34e18231052e48c069"},
      {repeat("abandon", 17) + " agent",
       "035895f2f481b1b0f01fcf8c289c794660b289981a78f8106447707fdd9666ca06da5a9a565181599b79f53b844d8a71dd9f4"
       "39c52a3"
       "d7b3e8a79c906ac845fa"},
      {repeat("abandon", 23) + " art",
       "bda85446c68413707090a52022edd26a1c9462295029f2e60cd7c4f2bbd3097170af7a4d73245cafa9c3cca8d561a7c3de6f5"
       "d4a10be"
       "8ed2a5e608d68f92fcc8"},
      {repeat("zoo", 23) + " vote",
       "dd48c104698c30cfe2b6142103248622fb7bb0ff692eebb00089b32d22484e1613912f0a5b694407be899ffd31ed3992c456c"
       "df60f5d"
       "4564b8ba3f05a69890ad"},
  };
  // The published vectors share one pass phrase, TREZOR, so it is given here and not in each case.
  for (const auto& c : cases)
    EXPECT_EQ(seed_hex(c.words, "TREZOR"), c.seed) << c.words;
}

TEST(Identity, the_words_are_normalised_but_the_pass_phrase_is_not) {
  const std::string plain = seed_hex(kLegalWords, "TREZOR");
  // Differs from the plain phrase in letter case alone.
  EXPECT_EQ(seed_hex("LEGAL WINNER thank year wave sausage worth useful legal winner thank Yellow", "TREZOR"),
            plain);
  // Line feeds, a carriage return, tabs, a double space and a final newline all have to collapse,
  // as they would in words pasted from a file.
  EXPECT_EQ(seed_hex("legal\nwinner\r\nthank\tyear wave  sausage worth useful legal winner thank yellow\n",
                     "TREZOR"),
            plain);
  // The pass phrase goes into the PBKDF2 salt byte for byte. Changing its case or adding one space
  // at the end gives a different and equally valid seed, so tidying it would lead to other keys
  // without an error.
  EXPECT_NE(seed_hex(kLegalWords, "trezor"), plain);
  EXPECT_NE(seed_hex(kLegalWords, "TREZOR "), plain);
}

TEST(Identity, fewer_than_12_words_give_no_seed_while_the_list_and_checksum_are_not_looked_at) {
  // Eleven words are one short of the minimum, and an empty text has none.
  EXPECT_EQ(seed_hex(repeat("abandon", 11), ""), "none");
  EXPECT_EQ(seed_hex("", ""), "none");
  // Thirteen is not a BIP39 length and "nosuchword" is not on the list, yet both give a seed.
  // Getting a seed is therefore no proof that a phrase is a valid BIP39 one.
  EXPECT_NE(seed_hex(repeat("abandon", 13), ""), "none");
  EXPECT_NE(seed_hex(repeat("nosuchword", 12), ""), "none");
}

TEST(IdentityOracleIntegration, seeds_match_pbkdf2_for_every_length_and_pass_phrase) {
  struct Case {
    std::string words;
    std::string passphrase;
  };
  // The pass phrases cover the empty one, ASCII, Hangul, inner and outer spaces, and accented
  // letters, the last of which NFKD would split into letter and mark.
  const std::vector<Case> cases = {
      {kLegalWords, ""},
      {repeat("abandon", 17) + " agent", "TREZOR"},
      {repeat("zoo", 23) + " vote", "가게 비밀 문구"},
      {"scheme spot photo card baby mountain device kick cradle pact join borrow", "  two  spaces  "},
      {repeat("nosuchword", 13), "ÅngstrÖm"},  // no list, no checksum, no NFKD
  };
  Json requests = Json::array();
  for (const auto& c : cases)
    requests.push_back({{"words", c.words}, {"passphrase", c.passphrase}, {"raw", true}});
  // ASCII pass phrases also through BIP39 itself, which must agree.
  requests.push_back({{"words", cases[0].words}, {"passphrase", cases[0].passphrase}, {"raw", false}});
  // NFKD leaves ASCII as it is, so the raw route and the BIP39 route must meet for this phrase.
  // Its spaces at both ends also show that BIP39 does not trim them.
  requests.push_back({{"words", cases[3].words}, {"passphrase", cases[3].passphrase}, {"raw", false}});
  // One run answers the whole batch in request order: want[0] to want[4] belong to the five cases,
  // want[5] and want[6] to the two BIP39 requests. A new case must keep those two at the end.
  const Json want = oracle::run("keys.mjs", {{"seeds", requests}})["seeds"];
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(seed_hex(cases[i].words, cases[i].passphrase), want[i].get<std::string>()) << cases[i].words;
  // cases.size() is 5, the index of the first request after the raw ones.
  EXPECT_EQ(seed_hex(cases[0].words, cases[0].passphrase), want[cases.size()].get<std::string>());
  EXPECT_EQ(seed_hex(cases[3].words, cases[3].passphrase), want[cases.size() + 1].get<std::string>());
}

// ---------------------------------------------------------------------------
// HMAC and derivation

TEST(Identity, hmac_sha512_gives_the_rfc_4231_results_over_parts) {
  const std::string jefe = "Jefe";
  const std::string what = "what do ya want for nothing?";
  // The key and the message are views of the two strings above, which have to stay alive until the
  // call returns.
  const auto one = identity::hmac_sha512(text_bytes(jefe), {text_bytes(what)});
  EXPECT_EQ(hex::encode(one.span()),
            "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d034f65f8f0e6fd"
            "caeab1a"
            "34d4a6b4b636e070a38bce737");
  // Parts must hash like their concatenation: "what do", nothing, and " ya want for nothing?" make
  // up the same message. The empty part in the middle shows that a zero-length piece adds nothing
  // and ends nothing.
  const auto parts = identity::hmac_sha512(
      text_bytes(jefe), {text_bytes("what do"), text_bytes(""), text_bytes(" ya want for nothing?")});
  EXPECT_EQ(hex::encode(parts.span()), hex::encode(one.span()));

  // No key and no message at all is still an HMAC.
  const auto empty = identity::hmac_sha512({}, {});
  // Both the key and the part list are empty spans here, so this also covers input without any
  // data pointer.
  EXPECT_EQ(hex::encode(empty.span()),
            "b936cee86c9f87aa5d3c6f2e84cb5a4239a5fe50480a6ec66b70ab5b1f4ac6730c6c515421b327ec1d69402e53dfb49a"
            "d7381eb0"
            "67b338fd7b0cb22247225d47");

  // A key longer than the block is hashed first.
  const std::vector<std::uint8_t> long_key(131, 0xAA);
  // The block of SHA-512 is 128 bytes, so a key of 131 is three over it and takes the hashing
  // branch.
  const auto hashed =
      identity::hmac_sha512(long_key, {text_bytes("Test Using Larger Than Block-Size Key - Hash Key First")});
  EXPECT_EQ(hex::encode(hashed.span()),
            "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f3526b56d037e05f2598bd0fd2215d6a1e52"
            "95e64f73"
            "f63f0aec8b915a985d786598");
}

TEST(Identity, the_published_bip32_vectors_give_their_secret_keys) {
  // The seed is hex of its own length, while the key is 32 bytes written as 64 hex digits.
  struct Case {
    const char* seed;
    const char* path;
    const char* key;
  };
  // A seed of 16 bytes, while v2 has 64, so derive has to accept lengths other than the one BIP39
  // makes.
  const char* v1 = "000102030405060708090a0b0c0d0e0f";
  const char* v2 =
      "fffcf9f6f3f0edeae7e4e1dedbd8d5d2cfccc9c6c3c0bdbab7b4b1aeaba8a5a29f9c999693908d8a8784817e7b7875726f6c69"
      "666360"
      "5d5a5754514e4b484542";
  // Both marks for a hardened step occur, ' and h, also mixed with plain steps. The largest
  // hardened step, 2147483647', stands for index 2147483648 + 2147483647 = 4294967295, the top of
  // 32 bits, so index arithmetic that is signed or too narrow shows here.
  const std::vector<Case> cases = {
      {v1, "m/0'", "edb2e14f9ee77d26dd93b4ecede8d16ed408ce149b6cd80b0715a2d911a0afea"},
      {v1, "m/0'/1", "3c6cb8d0f6a264c91ea8b5030fadaa8e538b020f0a387421a12de9319dc93368"},
      {v1, "m/0h/1/2h", "cbce0d719ecf7431d88e6a89fa1483e02e35092af60c042b1df2ff59fa424dca"},
      {v1, "m/0'/1/2'/2", "0f479245fb19a38a1954c5c7c0ebab2f9bdfd96a17563ef28a6a4b1a2a764ef4"},
      {v1, "m/0'/1/2'/2/1000000000", "471b76e389e528d6de6d816857e012c5455051cad6660850e58372a6c3e6e7c8"},
      {v2, "m/0", "abe74a98f6c7eabee0428f53798f0ab8aa1bd37873999041703c742f15ac7e1e"},
      {v2, "m/0/2147483647'", "877c779ad9687164e9c2f4f0f4ff0340814392330693ce95a58fe18fd52e6e93"},
      {v2, "m/0/2147483647h/1", "704addf544a06e5ee4bea37098463c23613da32020d604506da8c0518e1da4b7"},
      {v2, "m/0/2147483647'/1/2147483646'",
       "f1c7c871a54a804afe328b4c83a1c33b8e5ff48f5087273f04efa83b247d6a2d"},
      {v2, "m/0/2147483647'/1/2147483646'/2",
       "bb7d39bdb83ecf58f2fd82b6d918341cbef428661ef01ab97c28a4842125ac23"},
  };
  for (const auto& c : cases) {
    const auto key = identity::derive(bytes(c.seed), c.path);
    // Ends the test on a refused path, because the next line dereferences the key.
    ASSERT_TRUE(key) << c.path;
    EXPECT_EQ(hex::encode(key->span()), c.key) << c.seed << " " << c.path;
  }
}

TEST(IdentityOracleIntegration, derivation_matches_an_independent_bip32_also_where_keys_start_with_zero) {
  // Seeds whose master key (4) or first hardened child (49) starts with a zero
  // byte, which an encoder must keep.
  const std::vector<std::string> seeds = {
      "20f5e3b036d5d0e873d69ba79cda1d70588abdab7cb3d3e103df144e2c421d6f8d143b9b9ab28e675a58c4a3887b777d741beb"
      "1256b9"
      "0a82ed14c2cdf58f43a8",
      "9abc1cc02b48f204e7b0651639e7c42ef1a01d9231854ea965d566aae0d8ab42f3780d1bdb4f06bf9d6bb3f9b2cdebb42611a3"
      "d36502"
      "dc4a26d247a4ce5a27d5",
      seed_hex(kLegalWords, ""),
  };
  // Plain and hardened steps feed different data into the HMAC: a plain step takes the parent's
  // public key, a hardened one a zero byte and the 32-byte private key. A leading zero dropped
  // from that key would shift the input, so both kinds are tried below each seed.
  const std::vector<std::string> paths = {"m/0'",
                                          "m/0'/1",
                                          "m/44'/175'/7'/0/0",
                                          "m/44'/175'/7'/1'/0'",
                                          "m/44'/175'/7'/2'/0'",
                                          "m/44'/1'/0'/1/2147483647",
                                          "m/2147483647'"};
  // The batch holds 3 seeds times 7 paths, 21 requests, with the paths as the inner loop.
  Json requests = Json::array();
  for (const auto& s : seeds) {
    for (const auto& p : paths)
      requests.push_back({{"seed", s}, {"path", p}});
  }
  const Json want = oracle::run("keys.mjs", {{"derive", requests}})["derive"];
  // Runs through the answers in step with the loops, so these must nest exactly as the loops that
  // built the requests. The second seed's first path, for instance, is answer 7.
  std::size_t at = 0;
  for (const auto& s : seeds) {
    for (const auto& p : paths) {
      const auto key = identity::derive(bytes(s), p);
      ASSERT_TRUE(key) << p;
      EXPECT_EQ(hex::encode(key->span()), want[at++].get<std::string>()) << s << " " << p;
    }
  }
}

TEST(Identity, malformed_paths_derive_nothing) {
  const auto seed = identity::seed_from_words(kLegalWords, "");
  ASSERT_TRUE(seed);
  // Covers a missing or empty step, a root other than a small m, a capital H, a sign, a space,
  // doubled marks and marks without a number. The large numbers sit at the limits: 2147483648 is
  // 2^31, where the hardened range starts, 4294967296 would wrap to 0 in 32 bits, and the last one
  // does not fit in 64.
  for (const char* path :
       {"m", "m/", "m//1", "m/1/", "M/1", "n/1", "/1", "", "m/1H", "m/-1", "m/2147483648", "m/2147483648'",
        "m/1''", "m/'", "m/h", "m/1x", "m/ 1", "m/4294967296", "m/99999999999999999999"}) {
    EXPECT_FALSE(identity::derive(*seed, path)) << path;
  }
  // One below the refused 2147483648, the highest number a step may carry, is accepted with and
  // without the mark.
  EXPECT_TRUE(identity::derive(*seed, "m/2147483647'"));
  EXPECT_TRUE(identity::derive(*seed, "m/2147483647"));
  // The two marks are spellings of the same step and must lead to the same key.
  EXPECT_EQ(hex::encode(identity::derive(*seed, "m/7h/0")->span()),
            hex::encode(identity::derive(*seed, "m/7'/0")->span()));
}

// ---------------------------------------------------------------------------
// The key path table

TEST(Identity, the_key_path_table_has_six_rows_between_the_seed_rule_and_the_hardening_note) {
  const Json table = identity::identity_paths();
  ASSERT_EQ(table.size(), 3u);
  // The walk checks the order of the keys as well as their names. Sorted by name they would come
  // as hardening, rows, seed, so this holds only while Json keeps the order of insertion.
  auto it = table.begin();
  EXPECT_EQ(it.key(), "seed");
  EXPECT_EQ(*it, "BIP39 표준 (PBKDF2-HMAC-SHA512, 2048회)");
  EXPECT_EQ((++it).key(), "rows");
  EXPECT_EQ((++it).key(), "hardening");

  // The first four rows are derivation paths, the last two are hash rules written as text. Since
  // the rows are compared by position, inserting one also moves the indexes 4 and 5 used further
  // down.
  const std::vector<std::string> paths = {"m/44'/175'/0'/0/*",
                                          "m/44'/175'/7'/0/0",
                                          "m/44'/175'/7'/2'/0'",
                                          "m/44'/175'/7'/1'/0'",
                                          "SHA256(\"ZULTO-DIRAD-TALKKEY-v1\" \xC2\xB7 12단어)",
                                          "SHA256(\"ZULTO-DIRAD-SHOPKEY-v1\" \xC2\xB7 12단어)"};
  const Json& rows = table["rows"];
  ASSERT_EQ(rows.size(), paths.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Collected in the order of iteration, so that a field out of place fails as much as a missing
    // or an extra one.
    std::vector<std::string> keys;
    for (auto f = rows[i].begin(); f != rows[i].end(); ++f)
      keys.push_back(f.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"path", "what", "who", "note"}));
    EXPECT_EQ(rows[i]["path"], paths[i]);
  }
  EXPECT_EQ(rows[4]["what"], "옛 대화 열쇠");
  EXPECT_EQ(rows[5]["who"], "지금 모든 가게");

  // The command has to hand out the same table as the function, without adding, dropping or
  // changing anything.
  const auto answer = testing_support::command("identity_paths");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, table);
}

TEST(Identity, now_is_the_unix_time_in_seconds) {
  const auto before = static_cast<std::int64_t>(std::time(nullptr));
  const auto got = identity::now();
  // The clock is read before the call, which gives the lower bound. The two seconds on top leave
  // room for the second to turn over or the machine to be slow between the two readings.
  EXPECT_GE(got, before);
  EXPECT_LE(got, before + 2);
}

// ---------------------------------------------------------------------------
// Failures of the word read

TEST(Identity, node_failures_sort_into_the_four_cases) {
  // A missing code means that the failure came without an error number from the node, as when
  // nobody answered at all.
  struct Case {
    std::optional<std::int64_t> code;
    std::string message;
    SeedFailure::Case want;
  };
  // Code -13 is enough whatever the message says, while -4 needs the sentence about the 12 words,
  // in any letter case and with or without its full stop. Without a code the message decides:
  // unreachable or switched off is UNAVAILABLE, a time-out or a broken answer is OTHER. The "not
  // reached" sentence under code -1 stays OTHER, since a code means that something did answer.
  const std::vector<Case> cases = {
      {-13, "getmywords: Error: Please enter the wallet passphrase with walletpassphrase first.",
       SeedFailure::LOCKED},
      {-13, "", SeedFailure::LOCKED},
      {-4, "getmywords: This wallet doesn't have 12 words.", SeedFailure::NOT_MNEMONIC},
      {-4, "getmywords: THIS WALLET DOESN'T HAVE 12 WORDS", SeedFailure::NOT_MNEMONIC},
      {-4, "getmywords: Wallet is busy", SeedFailure::OTHER},
      {-1, "노드에 닿지 못했습니다 (somewhere)", SeedFailure::OTHER},
      {std::nullopt, "노드에 닿지 못했습니다 (http://127.0.0.1:8766): Connection refused",
       SeedFailure::UNAVAILABLE},
      {std::nullopt, "레이븐 노드가 꺼져 있거나 아직 켜지는 중이에요. 꺼져 있으면 왼쪽 아래 연결 점을 눌러 켜 주세요.",
       SeedFailure::UNAVAILABLE},
      {std::nullopt, "노드가 20초 안에 답하지 않았습니다 (getmywords). 따라잡는 중이거나 바쁠 수 있습니다.",
       SeedFailure::OTHER},
      {std::nullopt, "Node returned something that is not JSON: x", SeedFailure::OTHER},
  };
  for (const auto& c : cases)
    EXPECT_EQ(identity::classify_seed_rpc({c.code, c.message}).which, c.want) << c.message;
}

TEST(Identity, each_case_reads_as_its_marker_and_sentence) {
  // The whole text is compared, marker and sentence, so a change of wording has to be made here
  // too. Each sentence tells the user what to do next, which is why the four cases must not be
  // mixed up.
  const std::vector<std::pair<SeedFailure::Case, std::string>> cases = {
      {SeedFailure::UNAVAILABLE,
       "[SEED_UNAVAILABLE] RVN 노드에 연결하지 못했습니다. 「이 컴퓨터 → RVN 노드」에서 켜져 있는지 확인해 "
       "주세요."},
      {SeedFailure::LOCKED,
       "[SEED_LOCKED] 지갑이 잠겨 있어 12단어를 읽을 수 없습니다. 「지갑 열기」를 눌러 주세요."},
      {SeedFailure::NOT_MNEMONIC,
       "[SEED_NOT_MNEMONIC] 이 지갑은 12단어로 만든 지갑이 아닙니다. 먼저 설정에서 지갑과 열쇠를 파일로 "
       "백업해 "
       "주세요. 12단어가 필요한 기능은 12단어 지갑을 새로 만들거나, 가진 12단어로 「설정 → 복구 단어로 "
       "되살리기」를 "
       "이용해 주세요. 기존 지갑을 지우거나 덮어쓰지 마세요."},
      {SeedFailure::OTHER,
       "[SEED_OTHER] 12단어를 확인하지 못했습니다. 노드가 바쁘거나 지갑 조회에 문제가 있을 수 있습니다. 잠시 "
       "뒤 "
       "다시 시도해 주세요."},
  };
  for (const auto& [which, text] : cases)
    EXPECT_EQ(SeedFailure{which}.public_error(), text);
}

TEST(Identity, the_words_are_taken_from_the_answer_unchanged) {
  // Leading spaces, a capital, a tab and a final newline must all survive the read: splitting the
  // answer does not normalise, that is left to whoever uses the words.
  const std::string messy =
      "  Legal\twinner thank year wave sausage worth useful legal winner thank yellow\n";
  // An empty want means that the answer is refused as a whole.
  struct Case {
    Json answer;
    std::optional<std::pair<std::string, std::string>> want;
  };
  // A pass phrase that is missing or not a text counts as empty and does not spoil the words, and
  // unknown fields are ignored. Refused are eleven words, a list in place of a text, an answer
  // without words, and answers that are not an object.
  const std::vector<Case> cases = {
      {Json{{"word_list", messy}, {"passphrase", "Pass Phrase"}},
       std::pair{messy, std::string("Pass Phrase")}},
      {Json{{"word_list", kLegalWords}}, std::pair{std::string(kLegalWords), std::string()}},
      {Json{{"word_list", kLegalWords}, {"passphrase", 7}}, std::pair{std::string(kLegalWords), std::string()}},
      {Json{{"word_list", repeat("zoo", 23) + " vote"}, {"extra", true}},
       std::pair{repeat("zoo", 23) + " vote", std::string()}},
      {Json{{"word_list", repeat("abandon", 11)}}, std::nullopt},
      {Json{{"word_list", Json::array({"abandon"})}}, std::nullopt},
      {Json{{"passphrase", "x"}}, std::nullopt},
      {Json::array({kLegalWords}), std::nullopt},
      {Json(kLegalWords), std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = identity::split_words(c.answer);
    // Checked before the contents, so that want is dereferenced below only when it holds a pair.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.answer.dump();
    if (got) {
      EXPECT_EQ(got->words, c.want->first);
      EXPECT_EQ(got->passphrase, c.want->second);
    }
  }
}

// ---------------------------------------------------------------------------
// Against the stand-in node.

constexpr const char* kWalletPass = "wallet lock pass";

class IdentityNodeIntegration : public ::testing::Test {
 protected:
  explicit IdentityNodeIntegration(standin::Node::Options options = {}) : node(options) {}

  void SetUp() override {
    // Short limits, so that a test whose node does not answer fails in seconds.
    vezav::set_limits_for_tests({.moving = 3s, .other = 3s});
    node.point_program_here(app);
  }
  void TearDown() override {
    // The limits outlive the fixture, so they are put back here, or the next test would run with
    // these.
    vezav::set_limits_for_tests({});
    // One test sets the words limit to 3 and then to 300 seconds. Resetting it here also covers
    // the case where that test stops early at a failed assertion.
    identity::set_words_limit_for_tests(25s);
  }

  // The pass phrase here is the one that goes with the recovery words into the seed. It has
  // nothing to do with the one that locks the wallet.
  void use_words(const std::string& words, const std::string& pass) {
    node.rpc("standin_wallet", Json::array({{{"words", words}, {"passphrase", pass}}}));
  }
  // Encrypts the wallet under kWalletPass and leaves it locked, so a test that wants to read on
  // has to send walletpassphrase with that same text.
  void lock() { node.rpc("standin_set", Json::array({{{"encrypted", true}, {"passphrase", kWalletPass}}})); }
  void fault(Json args) { node.rpc("standin_fault", Json::array({std::move(args)})); }

  // Blocks the test until the asynchronous read is done, so the calls in a test run strictly one
  // after the other.
  static std::expected<identity::Words, SeedFailure> read() { return rt::block(identity::words_async()); }

  // The oracle's key at a path of the words' seed (raw PBKDF2: no NFKD).
  static std::string oracle_key(const std::string& words, const std::string& pass, const std::string& path) {
    Json seed_request = Json::object();
    seed_request["words"] = words;
    seed_request["passphrase"] = pass;
    seed_request["raw"] = true;
    Json input = Json::object();
    input["seeds"] = Json::array({seed_request});
    Json derive_request = Json::object();
    // The path can be derived only once the seed is known, which is why the oracle runs twice.
    derive_request["seed"] = oracle::run("keys.mjs", input)["seeds"][0];
    derive_request["path"] = path;
    // Starts again from an empty object so that the second run is not asked for the seed once
    // more.
    input = Json::object();
    input["derive"] = Json::array({derive_request});
    return oracle::run("keys.mjs", input)["derive"][0];
  }

  // The order of the members matters. The paths and guards below are built from tmp, so it comes
  // first, and as destruction runs backwards the node goes before the environment is restored and
  // the folder goes last.
  TempDir tmp;
  std::filesystem::path app = tmp / "app";
  EnvGuard home{"HOME", (tmp / "home").string()};
  EnvGuard app_dir{"ZULTO_VEZAV_HOME", app.string()};
  standin::Node node;
};

TEST_F(IdentityNodeIntegration, reads_the_words_and_pass_phrase_the_wallet_was_made_from) {
  use_words(kLegalWords, "가게 문구");
  const auto got = read();
  ASSERT_TRUE(got) << got.error().public_error();
  // The words come back as the node wrote them, so they are normalised for the comparison. The
  // pass phrase is compared as it is, because every byte of it counts.
  EXPECT_EQ(words::normalise(got->words), kLegalWords);
  EXPECT_EQ(got->passphrase, "가게 문구");

  // An empty pass phrase must read back as empty and not as a failure.
  use_words(kLegalWords, "");
  const auto plain = read();
  ASSERT_TRUE(plain) << plain.error().public_error();
  EXPECT_EQ(plain->passphrase, "");
}

TEST_F(IdentityNodeIntegration, a_locked_wallet_is_locked_until_it_is_opened) {
  use_words(kLegalWords, "");
  lock();
  const auto locked = read();
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error().which, SeedFailure::LOCKED);

  // Opens the wallet for 60 seconds, far longer than the read that follows may take.
  node.rpc("walletpassphrase", Json::array({kWalletPass, 60}));
  const auto open = read();
  ASSERT_TRUE(open) << open.error().public_error();
  EXPECT_EQ(words::normalise(open->words), kLegalWords);
}

TEST_F(IdentityNodeIntegration, a_wallet_without_words_and_odd_node_errors_are_told_apart) {
  node.rpc("standin_wallet", Json::array({{{"wordless", true}}}));
  const auto wordless = read();
  ASSERT_FALSE(wordless);
  EXPECT_EQ(wordless.error().which, SeedFailure::NOT_MNEMONIC);

  use_words(kLegalWords, "");
  struct Case {
    Json fault;
    SeedFailure::Case want;
  };
  // The sorting from above once more, this time through the whole read. A null result and an
  // answer that is not JSON carry no error from the node and still have to end as OTHER.
  const std::vector<Case> cases = {
      {{{"mode", "error"}, {"code", -4}, {"message", "Wallet is busy"}}, SeedFailure::OTHER},
      {{{"mode", "error"}, {"code", -4}, {"message", "This WALLET doesn't have 12 words!"}},
       SeedFailure::NOT_MNEMONIC},
      {{{"mode", "error"}, {"code", -13}, {"message", "anything"}}, SeedFailure::LOCKED},
      {{{"mode", "error"}, {"code", -32601}, {"message", "Method not found"}}, SeedFailure::OTHER},
      {{{"mode", "null_result"}}, SeedFailure::OTHER},
      {{{"mode", "not_json"}}, SeedFailure::OTHER},
  };
  // Taken by value, because the loop adds the method to the fault before sending it.
  for (auto c : cases) {
    c.fault["method"] = "getmywords";
    fault(c.fault);
    const auto got = read();
    ASSERT_FALSE(got) << c.fault.dump();
    EXPECT_EQ(got.error().which, c.want) << c.fault.dump();
  }
  // A successful read at the end shows that the faults were used up and the wallet itself was in
  // order, so each failure above came from its own case.
  EXPECT_TRUE(read()) << "each fault answered once";
}

TEST_F(IdentityNodeIntegration, a_reading_never_outlasts_its_own_limit) {
  use_words(kLegalWords, "");
  // This one fault has to serve both readings below: with times set to 0 it stays in place,
  // whereas a fault without it is answered once.
  fault({{"method", "getmywords"}, {"mode", "hang"}, {"times", 0}});

  // Each time the limit that should end the wait is seconds long, the other one
  // minutes long, and the node hangs for as long as we wait: the bound between
  // them shows which one ended it, however busy the machine.
  vezav::set_limits_for_tests({.moving = 300s, .other = 300s});
  identity::set_words_limit_for_tests(3s);
  auto start = std::chrono::steady_clock::now();
  const auto abandoned = read();
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(abandoned);
  // Running out of time is not UNAVAILABLE: that case tells the user to check whether the node is
  // on, and here it is on but silent.
  EXPECT_EQ(abandoned.error().which, SeedFailure::OTHER);
  EXPECT_LT(took, 60s) << "the gateway's own limit is 300 s here";

  // The gateway's time-out inside the limit is OTHER as well.
  identity::set_words_limit_for_tests(300s);
  vezav::set_limits_for_tests({.moving = 300s, .other = 3s});
  start = std::chrono::steady_clock::now();
  const auto timed_out = read();
  took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().which, SeedFailure::OTHER);
  EXPECT_LT(took, 60s) << "the words limit is 300 s here";
}

// Checks the two keys made from one reading: one derived along a path, the other hashed directly
// from the words.
TEST_F(IdentityNodeIntegration, both_keys_are_the_person_key_and_the_tagged_talk_key) {
  const std::string pass = "가게 문구";
  use_words(kLegalWords, pass);
  const auto keys = rt::block(identity::both_keys_async());
  ASSERT_TRUE(keys) << keys.error().public_error();
  EXPECT_EQ(hex::encode(keys->person.span()), oracle_key(kLegalWords, pass, "m/44'/175'/7'/0/0"));

  // The hashed bytes are tag, 00, words, 00, pass phrase, written as hex for the oracle. The zero
  // bytes keep the fields apart: without them "ab" with "c" and "a" with "bc" would hash alike.
  // Changing the tag or the order would give another key.
  const std::string preimage = hex::encode(text_bytes("ZULTO-DIRAD-TALKKEY-v1")) + "00" +
                               hex::encode(text_bytes(kLegalWords)) + "00" + hex::encode(text_bytes(pass));
  const Json talk = oracle::run("keys.mjs", {{"sha256", {preimage}}})["sha256"][0];
  // The talk key is optional even when the reading succeeded, so its presence is checked before it
  // is used.
  ASSERT_TRUE(keys->legacy_talk);
  EXPECT_EQ(hex::encode(keys->legacy_talk->span()), talk.get<std::string>());

  // A failed reading yields no keys at all and passes on its own case.
  lock();
  const auto locked = rt::block(identity::both_keys_async());
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error().which, SeedFailure::LOCKED);
}

TEST_F(IdentityNodeIntegration, the_artist_key_comes_from_its_own_path_or_the_failure_text) {
  // A phrase of 24 words, unlike the other tests of this fixture.
  const std::string words = repeat("zoo", 23) + " vote";
  use_words(words, "");
  // Called directly and without rt::block, and its error is already the text for the user and not
  // a SeedFailure.
  const auto key = identity::artist_key();
  ASSERT_TRUE(key) << key.error();
  EXPECT_EQ(hex::encode(key->span()), oracle_key(words, "", "m/44'/175'/7'/2'/0'"));

  lock();
  const auto locked = identity::artist_key();
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error(), SeedFailure{SeedFailure::LOCKED}.public_error());
}

// A stopped node: unreachable when the configuration names credentials, and
// without credentials once its cookie is gone; both are UNAVAILABLE.
struct StoppedCase {
  bool cookie;
};

// Has no node of its own: the test body builds one after GetParam() has told which credentials it
// should use.
class IdentityStoppedNodeIntegration : public ::testing::TestWithParam<StoppedCase> {};

TEST_P(IdentityStoppedNodeIntegration, a_stopped_node_is_unavailable) {
  TempDir tmp;
  EnvGuard app_dir{"ZULTO_VEZAV_HOME", (tmp / "app").string()};
  standin::Node::Options options;
  options.cookie = GetParam().cookie;
  standin::Node node(options);
  node.point_program_here(tmp / "app");
  node.rpc("stop");
  // Waits until the process is gone, because a node still shutting down might answer the read and
  // turn the result into something else.
  ASSERT_TRUE(node.wait_exit(5s));
  vezav::set_limits_for_tests({.moving = 2s, .other = 2s});
  const auto got = rt::block(identity::words_async());
  // Put back before the assertion, since a failed ASSERT leaves the test at once and would skip
  // it.
  vezav::set_limits_for_tests({});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().which, SeedFailure::UNAVAILABLE);
}

INSTANTIATE_TEST_SUITE_P(Credentials, IdentityStoppedNodeIntegration,
                         ::testing::Values(StoppedCase{true}, StoppedCase{false}),
                         [](const ::testing::TestParamInfo<StoppedCase>& p) {
                           // Names the two runs after their credentials, which reads better in a
                           // report than the index and keeps to the letters, digits and
                           // underscores that gtest allows.
                           return std::string(p.param.cookie ? "cookie" : "conf_password");
                         });

}  // namespace
