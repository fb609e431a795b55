// Recovery words: the check of typed words, the Unicode rules for spacing and
// case, the embedded English list, the words' addresses and the shared
// encoders, compared with independent packages where there is an answer to compare.
#include "wallet/words.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include <glib.h>
#include <gtest/gtest.h>

#include "common/digest.h"
#include "common/hex.h"
#include "common/json.h"
#include "common/text.h"
#include "support/oracle.h"
#include "support/testing.h"
#include "wallet/identity.h"

namespace {

using testing_support::kLegalWords;
// U+3000 takes three bytes in UTF-8 and U+00A0 takes two, so code that looks for white space byte
// by byte finds neither.
constexpr const char* kIdeographicSpace = "\xE3\x80\x80";
constexpr const char* kNoBreakSpace = "\xC2\xA0";

// Puts a space between the words and none at the ends: n = 3 gives "abandon abandon abandon", and
// n = 0 gives an empty string.
std::string repeat(const std::string& word, int n) {
  std::string out;
  for (int i = 0; i < n; ++i)
    out += (i ? " " : "") + word;
  return out;
}

std::string utf8(char32_t c) {
  std::string out;
  text::append_utf8(out, c);
  return out;
}

// The decoded value is dereferenced without a test, so pass only well-formed hex. An empty string
// stands for an empty payload.
std::vector<std::uint8_t> bytes(const std::string& hex_text) {
  return *hex::decode(hex_text);
}

// The published BIP39 English vectors' phrases (12, 18 and 24 words).
const std::vector<std::string>& published_phrases() {
  // The order matters: the address test picks entry 4 (18 words, ending in "agent") and entry 7
  // (24 words, ending in "vote") by index. Add new phrases at the end.
  static const std::vector<std::string> p = {
      "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about",
      kLegalWords,
      "letter advice cage absurd amount doctor acoustic avoid letter advice cage above",
      "zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo wrong",
      repeat("abandon", 17) + " agent",
      "legal winner thank year wave sausage worth useful legal winner thank year wave sausage worth useful "
      "legal will",
      repeat("abandon", 23) + " art",
      repeat("zoo", 23) + " vote",
      "ozone drill grab fiber curtain grace pudding thank cruise elder eight picnic",
      "scheme spot photo card baby mountain device kick cradle pact join borrow",
  };
  return p;
}

// ---------------------------------------------------------------------------
// The check

TEST(Words, spacing_and_letter_case_do_not_change_the_phrase) {
  // Between them these hold changed letter case, tabs, LF and CRLF, runs of blanks, and multi-byte
  // spaces inside and at both ends. Every one must come back as the same canonical text.
  const std::vector<std::string> typed = {
      "LEGAL Winner THANK year wave sausage worth useful legal winner thank YELLOW",
      "legal\twinner\nthank\r\nyear  wave   sausage worth useful legal winner thank yellow\n",
      std::string("  legal") + kIdeographicSpace + "winner" + kIdeographicSpace + kIdeographicSpace +
          "thank year wave sausage worth useful legal winner thank yellow" + kIdeographicSpace,
      std::string("legal") + kNoBreakSpace +
          "winner thank year wave sausage worth useful legal winner thank yellow",
  };
  for (const auto& t : typed) {
    const auto phrase = words::check(t);
    // The streamed message is evaluated only when the assertion fails, so error() is not called on
    // a phrase that was accepted.
    ASSERT_TRUE(phrase) << t << ": " << phrase.error().message();
    EXPECT_EQ(phrase->text(), kLegalWords) << t;
  }
}

TEST(Words, a_word_count_other_than_12_18_or_24_is_refused_with_the_count) {
  struct Case {
    std::string text;
    std::size_t count;
  };
  // BIP39 itself also allows 15 and 21 words, but this program refuses them. Text made only of
  // white space counts as 0 words, just like empty text.
  const std::vector<Case> cases = {
      {"", 0},
      {std::string(" \t\n") + kIdeographicSpace, 0},
      {repeat("abandon", 11), 11},
      {repeat("abandon", 13), 13},
      {repeat("abandon", 15), 15},
      {repeat("abandon", 21), 21},
      {repeat("nosuchword", 13), 13},  // the count is judged before the list
  };
  for (const auto& c : cases) {
    const auto r = words::check(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().kind, words::Problem::Kind::Count) << c.text;
    EXPECT_EQ(r.error().count, c.count) << c.text;
    EXPECT_EQ(r.error().message(),
              "복구 단어는 12개(또는 24개)여야 합니다. 지금 " + std::to_string(c.count) + "개입니다.");
  }
}

TEST(Words, every_word_outside_the_list_is_named_by_its_position) {
  // Positions count from 1: "thnak" is the third word and "wrth" the seventh. Both are reported in
  // one go, and the list is consulted before the checksum, which unknown words could not have.
  const auto r = words::check("legal winner thnak year wave sausage wrth useful legal winner thank yellow");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, words::Problem::Kind::NotInList);
  EXPECT_EQ(r.error().positions, (std::vector<std::size_t>{3, 7}));
  // The literal is cut after \xB7 because a hex escape swallows every hex digit that follows, so
  // the "7" of the next piece would become part of it. The two bytes are U+00B7, the dot between
  // positions.
  EXPECT_EQ(r.error().message(),
            "3\xC2\xB7"
            "7번째 단어가 복구 단어 목록에 없습니다. 철자를 확인해 주세요.");

  // A Korean word is simply not in the English list.
  const auto korean =
      words::check("사과 winner thank year wave sausage worth useful legal winner thank yellow");
  ASSERT_FALSE(korean);
  EXPECT_EQ(korean.error().positions, (std::vector<std::size_t>{1}));
  EXPECT_EQ(korean.error().message(), "1번째 단어가 복구 단어 목록에 없습니다. 철자를 확인해 주세요.");
}

TEST(Words, listed_words_with_a_wrong_checksum_are_refused_as_such) {
  // Twelve words carry 12 × 11 = 132 bits: 128 of entropy and 4 of checksum. For all-zero entropy
  // the last word has to be "about", as in the first published phrase, so a twelfth "abandon" is a
  // listed word with the wrong checksum bits.
  const auto r = words::check(repeat("abandon", 12));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, words::Problem::Kind::Checksum);
  EXPECT_EQ(
      r.error().message(),
      "단어 하나가 틀렸거나 순서가 바뀌었습니다. 어느 것인지는 계산으로 알 수 없습니다 — 종이에서 흐린 글자, "
      "비슷한 단어를 봐 주세요.");
}

TEST(WordsOracleIntegration, the_check_agrees_with_bip39_on_valid_and_broken_phrases) {
  // Ten published phrases and three variants of each make 40, sent to the oracle in a single call.
  // The answers are matched to the phrases by index, so the vector must not change after the call.
  std::vector<std::string> phrases = published_phrases();
  for (const auto& p : published_phrases()) {
    // The last word swapped for its list neighbours: mostly a broken checksum.
    const auto list = words::wordlist();
    const auto last = p.substr(p.rfind(' ') + 1);
    const auto at = std::find(list.begin(), list.end(), last) - list.begin();
    for (const int step : {1, 2, 3}) {
      // The modulo keeps the index inside the 2048 words: from index 2046, a step of 3 lands on 1.
      // A neighbour may happen to give a valid checksum, so the expected verdict comes from the
      // oracle and is not assumed here.
      phrases.push_back(p.substr(0, p.rfind(' ') + 1) + std::string(list[(at + step) % 2048]));
    }
  }
  const Json answer = oracle::run("keys.mjs", {{"valid", phrases}});
  int refused = 0;
  for (std::size_t i = 0; i < phrases.size(); ++i) {
    const auto r = words::check(phrases[i]);
    EXPECT_EQ(r.has_value(), answer["valid"][i].get<bool>()) << phrases[i];
    if (!r) {
      ++refused;
      // The variants keep the word count and use only listed words, so the checksum is the one
      // reason left for a refusal.
      EXPECT_EQ(r.error().kind, words::Problem::Kind::Checksum) << phrases[i];
    } else {
      EXPECT_EQ(r->text(), phrases[i]);
    }
  }
  // Without this, a table of valid phrases alone would pass and the refusing branch would never
  // have run.
  EXPECT_GT(refused, 0) << "the table must hold broken checksums";
}

TEST(WordsOracleIntegration, the_embedded_word_list_is_the_standard_english_list) {
  const Json answer = oracle::run("keys.mjs", {{"wordlist", true}});
  const auto list = words::wordlist();
  // This has to stop the test on a mismatch, because the loop below indexes the oracle's list with
  // positions taken from ours.
  ASSERT_EQ(list.size(), answer["wordlist"].size());
  std::size_t bytes_total = 0;
  for (std::size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ(list[i], answer["wordlist"][i].get<std::string>()) << "word " << i;
    bytes_total += list[i].size() + 1;
  }
  // Each word is counted with one extra byte, as if the list were written one word per line with a
  // newline after each.
  EXPECT_EQ(bytes_total, 13116u);
  EXPECT_TRUE(std::is_sorted(list.begin(), list.end())) << "lookups bisect the list";
}

// ---------------------------------------------------------------------------
// Unicode rules

TEST(Words, the_unicode_white_space_class_separates_words) {
  // U+2000 and U+200A are the two ends of a run of white space characters. The no-break kinds,
  // U+00A0 and U+202F, separate words as well.
  for (const char32_t c : {U'\t', U'\n', U'\v', U'\f', U'\r', U' ', U'\u0085', U'\u00A0', U'\u1680',
                           U'\u2000', U'\u200A', U'\u2028', U'\u2029', U'\u202F', U'\u205F', U'\u3000'}) {
    // The parts are string views, compared while the joined temporary is still alive. Keeping them
    // in a variable for a later comparison could leave them dangling.
    EXPECT_EQ(words::split("a" + utf8(c) + "b"), (std::vector<std::string_view>{"a", "b"})) << int(c);
  }
  // Look-alikes that are not white space stay inside the word.
  for (const char32_t c : {U'\u200B', U'\uFEFF', U'\u00B7', U'\u3164'}) {
    EXPECT_EQ(words::split("a" + utf8(c) + "b").size(), 1u) << int(c);
  }
  // Only the ends are trimmed; the blank inside the name stays.
  EXPECT_EQ(words::trim(std::string(kIdeographicSpace) + " 가게 이름\t" + kNoBreakSpace), "가게 이름");
  EXPECT_EQ(words::trim(std::string(kIdeographicSpace) + "\n"), "");
}

TEST(Words, bytes_that_are_not_utf8_are_kept_as_they_are) {
  // \xFF can never occur in UTF-8, and \xC3 opens a two-byte sequence that "(" does not continue.
  // Both bytes must survive, the "(" must not be swallowed, and the D after them must still become
  // lower case.
  const std::string bad = "ABC\xFF\xC3(D";
  EXPECT_EQ(words::normalise(bad), "abc\xFF\xC3(d");
  EXPECT_EQ(words::split("a\xFF b"), (std::vector<std::string_view>{"a\xFF", "b"}));
}

TEST(WordsOracleIntegration, lower_case_is_the_full_unicode_mapping) {
  const Json table = oracle::run("keys.mjs", {{"lower", true}})["lower"];
  // The values are strings because one character may map to several. Code points the oracle does
  // not list are expected to map to themselves.
  std::unordered_map<std::uint32_t, std::string> lower;
  for (const auto& e : table)
    lower[e[0].get<std::uint32_t>()] = e[1].get<std::string>();
  // Guards against an empty or cut-off oracle table, which would make the sweep below compare
  // nearly everything with itself.
  ASSERT_GT(lower.size(), 1000u);

  std::vector<std::string> wrong;
  for (char32_t c = 1; c <= 0x10FFFF; ++c) {
    // Surrogates are not characters and have no valid UTF-8 form.
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    // White space is handled as a separator and not as a letter, so a lone one would not come back
    // unchanged.
    if (words::is_white_space(c)) continue;
    // Characters newer than the program's Unicode tables may differ.
    if (g_unichar_type(static_cast<gunichar>(c)) == G_UNICODE_UNASSIGNED) continue;
    const std::string one = utf8(c);
    const auto it = lower.find(static_cast<std::uint32_t>(c));
    const std::string& want = it == lower.end() ? one : it->second;
    // Failures are collected and capped at 20, so a broken mapping gives one short message and not
    // one for each of over a million code points.
    if (words::normalise(one) != want && wrong.size() < 20) wrong.push_back(std::to_string(c));
  }
  EXPECT_TRUE(wrong.empty()) << "code points: " << ::testing::PrintToString(wrong);

  // Context and expansion: the final sigma, the dotted capital I, Hangul untouched.
  const std::vector<std::string> texts = {"ΟΔΟΣ", "ΣΑ",       "Σ",        "ΑΣ.",       "Α'Σ",
                                          "ΑΣ'Β", "ὈΔΥΣΣΕΎΣ", "İSTANBUL", "가나다ABC", "ǅEMAL"};
  // The sweep feeds one character at a time and cannot see context. In Unicode a capital sigma
  // becomes ς at the end of a word but σ when it stands alone, and an apostrophe is looked through
  // when deciding whether a letter follows.
  const Json js = oracle::run("keys.mjs", {{"lower_texts", texts}})["lower_texts"];
  for (std::size_t i = 0; i < texts.size(); ++i)
    EXPECT_EQ(words::normalise(texts[i]), js[i].get<std::string>()) << texts[i];
}

// ---------------------------------------------------------------------------
// Addresses

struct AddressCase {
  std::string typed;       // as the owner might type them
  std::string clean;       // lower case, single spaces
  // Used exactly as given on both sides. The last case has outer and doubled blanks, so trimming
  // or collapsing them would change the seed and every address.
  std::string passphrase;  //
  // Also selects the coin number in the derivation path: 60 goes with 175', and 111 with 1'.
  std::uint8_t version;
};

TEST(WordsOracleIntegration, addresses_match_an_independent_bip32_derivation) {
  const std::vector<AddressCase> cases = {
      {"abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about",
       "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about", "",
       60},
      {"LEGAL\twinner thank year wave sausage worth useful legal winner thank yellow\n", kLegalWords, "", 60},
      {published_phrases()[4], published_phrases()[4], "TREZOR", 111},
      {published_phrases()[7], published_phrases()[7], "가게 비밀 문구", 60},
      {"scheme spot photo card baby mountain device kick cradle pact join borrow",
       "scheme spot photo card baby mountain device kick cradle pact join borrow",
       " pass  phrase with spaces ", 111},
  };
  constexpr std::uint32_t kReceive = 3;
  constexpr std::uint32_t kChange = 2;

  Json seed_requests = Json::array();
  for (const auto& c : cases) {
    // Plain char may be signed, in which case bytes from 0x80 up would be negative and pass as
    // ASCII without the cast. NFKD leaves ASCII unchanged, so only the Korean passphrase needs the
    // raw route.
    const bool ascii = std::all_of(c.passphrase.begin(), c.passphrase.end(),
                                   [](char ch) { return static_cast<unsigned char>(ch) < 0x80; });
    // BIP39 applies NFKD, which the program leaves out; raw PBKDF2 is the same
    // rule without it.
    seed_requests.push_back({{"words", c.clean}, {"passphrase", c.passphrase}, {"raw", !ascii}});
  }
  const Json seeds = oracle::run("keys.mjs", {{"seeds", seed_requests}})["seeds"];

  Json address_requests = Json::array();
  for (std::size_t k = 0; k < cases.size(); ++k) {
    const std::string coin = cases[k].version == 60 ? "175" : "1";
    // Requests go out by case, then receive (0) before change (1), then by index: 3 + 2 = 5 for
    // each case. The comparison below reads the answers in this same order.
    for (std::uint32_t change = 0; change < 2; ++change) {
      for (std::uint32_t i = 0; i < (change == 0 ? kReceive : kChange); ++i) {
        address_requests.push_back(
            {{"seed", seeds[k]},
             {"path", "m/44'/" + coin + "'/0'/" + std::to_string(change) + "/" + std::to_string(i)},
             {"version", cases[k].version}});
      }
    }
  }
  const Json want = oracle::run("keys.mjs", {{"addresses", address_requests}})["addresses"];

  // One cursor runs over the answers of all cases. The size assertions keep it in step; a list one
  // entry short would shift every later comparison.
  std::size_t at = 0;
  for (const auto& c : cases) {
    const auto got = words::addresses(c.typed, c.passphrase, kReceive, kChange, c.version);
    ASSERT_TRUE(got) << c.typed;
    ASSERT_EQ(got->receive.size(), kReceive);
    ASSERT_EQ(got->change.size(), kChange);
    for (const auto& a : got->receive) {
      EXPECT_EQ(a, want[at++].get<std::string>()) << c.typed;
      // Checked in both directions: version 60 must give a leading R, and version 111 must not.
      EXPECT_EQ(a[0] == 'R', c.version == 60) << a;
    }
    for (const auto& a : got->change)
      EXPECT_EQ(a, want[at++].get<std::string>()) << c.typed;
  }
}

TEST(Words, no_addresses_asked_gives_empty_lists_only_for_usable_words) {
  const auto none_asked = words::addresses(kLegalWords, "", 0, 0, 60);
  ASSERT_TRUE(none_asked);
  EXPECT_TRUE(none_asked->receive.empty());
  EXPECT_TRUE(none_asked->change.empty());
  // Asking for zero addresses does not skip the check of the words, so eleven words are refused
  // here just as when addresses are wanted.
  EXPECT_FALSE(words::addresses(repeat("abandon", 11), "", 0, 0, 60));
  EXPECT_FALSE(words::addresses(repeat("abandon", 11), "", 1, 1, 60));
}

TEST(Words, an_index_past_the_hardened_boundary_gives_no_address) {
  const auto seed = identity::seed_from_words(kLegalWords, "");
  ASSERT_TRUE(seed);
  // 0x7FFFFFFF is the last ordinary BIP32 child number. One more sets the top bit, which marks
  // hardened children, and that is refused in either of the two path numbers.
  EXPECT_TRUE(words::address_at(*seed, 0, 0x7FFFFFFF, 60));
  EXPECT_FALSE(words::address_at(*seed, 0, 0x80000000u, 60));
  EXPECT_FALSE(words::address_at(*seed, 0x80000000u, 0, 60));
}

// ---------------------------------------------------------------------------
// Encoders

TEST(WordsOracleIntegration, base58check_matches_an_independent_encoder) {
  struct Case {
    std::uint8_t version;
    std::string payload_hex;
  };
  const std::vector<Case> cases = {
      {0, ""},
      {0, "0000"},
      {0, "000001ff"},
      {0, std::string(40, '0')},
      {60, "3c8f1e2d3c4b5a69788796a5b4c3d2e1f0011223"},
      {111, "ffffffffffffffffffffffffffffffffffffffff"},
      {0x80, "0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f2001"},
  };
  Json payloads = Json::array();
  for (const auto& c : cases)
    payloads.push_back(hex::encode(std::vector<std::uint8_t>{c.version}) + c.payload_hex);
  const Json want = oracle::run("address.mjs", {{"encode", payloads}})["encode"];
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(words::base58check(cases[i].version, bytes(cases[i].payload_hex)), want[i].get<std::string>())
        << cases[i].payload_hex;

  // One "1" for the version byte and one for each leading zero byte of the payload.
  const std::string two_zeros = words::base58check(0, bytes("0000ff"));
  EXPECT_TRUE(two_zeros.starts_with("111")) << two_zeros;
  // The version byte and two payload bytes are zero, which gives three "1"s. The next byte is ff,
  // so the digit after them cannot be a "1"; a fourth would mean a zero was counted twice.
  EXPECT_FALSE(two_zeros.starts_with("1111")) << two_zeros;
}

TEST(WordsOracleIntegration, ripemd160_matches_an_independent_implementation) {
  // Every input must be exactly 64 hex digits, because the hash is called below with a span fixed
  // at 32 bytes.
  std::vector<std::string> inputs = {std::string(64, '0'), std::string(64, 'f'),
                                     hex::encode(digest::sha256(std::string_view("abc")))};
  // Builds the bytes 00 to 1f in rising order, so that a mix-up of byte order, which inputs of one
  // repeated byte would hide, shows up.
  std::string counting;
  for (int i = 0; i < 32; ++i)
    counting += hex::encode(std::vector<std::uint8_t>{static_cast<std::uint8_t>(i)});
  inputs.push_back(counting);
  const Json want = oracle::run("keys.mjs", {{"ripemd160", inputs}})["ripemd160"];
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    // Held in a named variable because the span only points at the bytes and does not own them.
    const auto in = bytes(inputs[i]);
    EXPECT_EQ(hex::encode(words::ripemd160(std::span<const std::uint8_t, 32>(in.data(), 32))),
              want[i].get<std::string>())
        << inputs[i];
  }
}

}  // namespace
