// The shop map's format layer: card checks, slugs, the map keys, the Ravencoin
// message signer and the three events, checked against independent packages.
#include "community/map_format.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/hex.h"
#include "common/json.h"
#include "host/tunnel.h"
#include "shop/shopkey.h"
#include "support/oracle.h"
#include "support/testing.h"
#include "wallet/nostrpub.h"

namespace map_format_test {
namespace {

using map_format::Card;
using testing::ElementsAre;

// The input of derive_map_keys for this whole file. It is fixed so that the derived keys, the
// address and the signatures come out the same on each run, and so that the same bytes can be
// handed to the oracle in hex.
constexpr std::array<std::uint8_t, 32> kBoard{7,  7,  7,  7,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,
                                              13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28};
// Unix time in seconds, and the base for offsets such as kAt + 5 for the beat and kAt + 60 for the
// gate's clock. The expected signed texts spell it out as 1760000000 and 1760000005, so a change
// here has to be made there too.
constexpr std::int64_t kAt = 1'760'000'000;
// The first byte is the length of the text after it: 0x16 is 22, and "Dirad Signed Message:" with
// its line feed is 22 characters. The literal is split because D is a hex digit; written in one
// piece, \x16D would be read as a single longer escape. The oracle receives this prefix as data,
// so it has to match what the signer puts before a message, byte for byte.
const std::string kPrefix =
    "\x16"
    "Dirad Signed Message:\n";

// The sentences as the owner reads them.
const std::string kSlugText = "가게 주소 이름은 영문 소문자·숫자·- 로 2~40자여야 해요.";
// The 40 counts UTF-16 units, not bytes or characters. Forty Hangul syllables pass although they
// take 120 bytes in UTF-8, while 39 letters and one emoji fail, because that emoji takes two units
// and makes 41.
const std::string kNameText = "가게 이름은 1~40자여야 해요.";
const std::string kCategoryText = "업종을 골라 주세요.";
// The code uses the geohash alphabet, which leaves out a, i, l and o. The cases below try those
// four letters one by one in the last place, and a code in capitals is refused too.
const std::string kAreaText = "동네는 5자리 지역 코드만 쓸 수 있어요. 정확한 위치는 받지 않아요.";
const std::string kContactText = "연락처는 80자 이하로 적어 주세요.";
// The sentence speaks of the scheme, but the same text also answers for white space inside the
// link, a host without a dot in its middle and a length over 200 units. A scheme in capitals
// passes.
const std::string kUrlText = "가게 링크는 https:// 로 시작해야 해요.";
// Given for 0 and for 2^53, while 2^53 - 1 passes. Up to that number a reader that keeps JSON
// numbers as doubles can still tell neighbouring integers apart.
const std::string kTimeText = "시각이 올바르지 않아요.";

// The baseline that passes the checks with no problem. Tests change one or more fields of it, so a
// problem they see comes from that change. Its values also appear literally in the expected tags
// and signed texts further down.
Card good_card() {
  Card c;
  c.slug = "my-cafe";
  c.name = "골목 카페";
  c.category = "cafe";
  c.area = "wydm7";
  c.contact = "010-1234-5678";
  c.shop_url = "https://cafe.example.kr/menu";
  c.created_at = kAt;
  return c;
}

// Repeats a whole unit rather than a char, so a multi-byte UTF-8 character such as a Hangul
// syllable stays intact and the count is one of characters.
std::string repeat(std::string_view unit, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i)
    out += unit;
  return out;
}

// The keys and signer that the card, the beat and the gate share. The order of the members
// matters: signer and nostr_pubkey are initialised from keys, and C++ initialises members in the
// order they are declared. Moving keys down would make the other two read it before it exists.
struct Signing {
  map_format::MapKeys keys = map_format::derive_map_keys(kBoard);
  map_format::RvnSigner signer = map_format::RvnSigner::make(keys.rvn).value();
  // Nostr names an author by the 32-byte x-only public key, here as 64 hex digits. It is a
  // different key from the signer's own, which goes inside the content; the two are derived under
  // separate labels.
  std::string nostr_pubkey = hex::encode(shopkey::xonly(keys.nostr).value());
};

// ---------------------------------------------------------------------------
// Checks.

TEST(MapCard, lists_every_problem_in_the_fixed_order) {
  // The changes are lambdas without captures, so they convert to plain function pointers. The
  // problems are compared as an ordered list: a card wrong in several fields must report them as
  // slug, name, category, area, contact, link, time, whatever order the change touched them in.
  const struct {
    const char* name;
    void (*change)(Card&);
    std::vector<std::string> problems;
  } cases[] = {
      {"a good card", [](Card&) {}, {}},
      {"41-character slug, empty name, unknown category",
       [](Card& c) {
         // One past the limit of 40. The case leaves area, contact, link and time good, so the
         // three sentences expected show that good fields between or after bad ones add nothing to
         // the list.
         c.slug = std::string(41, 'a');
         c.name = "";
         c.category = "cafeteria";
       },
       {kSlugText, kNameText, kCategoryText}},
      {"every field wrong",
       [](Card& c) {
         c.slug = "-x";
         c.name = " ";
         c.category = "";
         c.area = "WYDM7";
         c.contact = repeat("a", 81);
         c.shop_url = "http://cafe.example.kr";
         c.created_at = 0;
       },
       {kSlugText, kNameText, kCategoryText, kAreaText, kContactText, kUrlText, kTimeText}},
      {"slug of 2 and 40, trailing and repeated hyphens", [](Card& c) { c.slug = "a-"; }, {}},
      {"slug of 40", [](Card& c) { c.slug = std::string(39, 'b') + "-"; }, {}},
      {"slug of 1", [](Card& c) { c.slug = "a"; }, {kSlugText}},
      {"slug with a capital", [](Card& c) { c.slug = "My-cafe"; }, {kSlugText}},
      {"slug with an underscore", [](Card& c) { c.slug = "my_cafe"; }, {kSlugText}},
      {"slug starting with a digit", [](Card& c) { c.slug = "7-eleven"; }, {}},
      {"40 Korean syllables", [](Card& c) { c.name = repeat("가", 40); }, {}},
      {"41 Korean syllables", [](Card& c) { c.name = repeat("가", 41); }, {kNameText}},
      {"39 letters and an emoji (41 units)",
       [](Card& c) { c.name = repeat("a", 39) + "\U0001F600"; },
       {kNameText}},
      {"38 letters and an emoji (40 units)", [](Card& c) { c.name = repeat("a", 38) + "\U0001F600"; }, {}},
      {"a zero-width space inside the name", [](Card& c) { c.name = "골목\u200b카페"; }, {kNameText}},
      {"a tab inside the name", [](Card& c) { c.name = "골목\t카페"; }, {kNameText}},
      {"a direction mark inside the name", [](Card& c) { c.name = "골목\u202e카페"; }, {kNameText}},
      {"a byte-order mark inside the name", [](Card& c) { c.name = "\ufeff카페"; }, {kNameText}},
      {"area of 4", [](Card& c) { c.area = "wydm"; }, {kAreaText}},
      {"area of 6", [](Card& c) { c.area = "wydm77"; }, {kAreaText}},
      {"area with a", [](Card& c) { c.area = "wydma"; }, {kAreaText}},
      {"area with i", [](Card& c) { c.area = "wydmi"; }, {kAreaText}},
      {"area with l", [](Card& c) { c.area = "wydml"; }, {kAreaText}},
      {"area with o", [](Card& c) { c.area = "wydmo"; }, {kAreaText}},
      {"contact of 80", [](Card& c) { c.contact = repeat("a", 80); }, {}},
      {"link with the scheme in capitals", [](Card& c) { c.shop_url = "HTTPS://cafe.example.kr"; }, {}},
      {"link with a space after the scheme",
       [](Card& c) { c.shop_url = "https:// cafe.example.kr"; },
       {kUrlText}},
      {"link with a no-break space",
       [](Card& c) { c.shop_url = "https://cafe.example.kr/a\u00a0b"; },
       {kUrlText}},
      {"link whose host has no dot", [](Card& c) { c.shop_url = "https://localhost/menu"; }, {kUrlText}},
      {"link whose host has only a leading dot",
       [](Card& c) { c.shop_url = "https://.examplekr"; },
       {kUrlText}},
      {"link whose host ends in its dot", [](Card& c) { c.shop_url = "https://example."; }, {kUrlText}},
      {"link of only the scheme", [](Card& c) { c.shop_url = "https://"; }, {kUrlText}},
      {"link of 200 units", [](Card& c) { c.shop_url = "https://a.kr/" + repeat("x", 187); }, {}},
      {"link of 201 units", [](Card& c) { c.shop_url = "https://a.kr/" + repeat("x", 188); }, {kUrlText}},
      {"time 2^53 - 1", [](Card& c) { c.created_at = (std::int64_t{1} << 53) - 1; }, {}},
      {"time 2^53", [](Card& c) { c.created_at = std::int64_t{1} << 53; }, {kTimeText}},
      {"time 0", [](Card& c) { c.created_at = 0; }, {kTimeText}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh card for each case, so that one case's change cannot leak into the next.
    Card card = good_card();
    c.change(card);
    EXPECT_EQ(map_format::card_problems(card), c.problems);
  }
}

// Trimming covers Unicode spaces as well as ASCII ones: the ideographic space U+3000, the no-break
// space U+00A0 and the em space U+2003 go, together with tabs and line feeds. Spaces within the
// name stay.
TEST(MapCard, normalising_trims_and_drops_what_is_left_empty) {
  Card c = good_card();
  c.name = "\u3000 골목 카페\t ";
  c.contact = " \u00a0 ";
  c.shop_url = "\n https://cafe.example.kr/menu \u2003";
  const Card n = c.normalized();
  EXPECT_EQ(n.name, "골목 카페");
  // A contact of nothing but spaces becomes absent rather than an empty string. That difference
  // decides later whether the card's content has a "contact" key at all.
  EXPECT_EQ(n.contact, std::nullopt);
  EXPECT_EQ(n.shop_url, "https://cafe.example.kr/menu");
  EXPECT_EQ(n.slug, c.slug);
  EXPECT_EQ(n.area, c.area);
  EXPECT_EQ(n.created_at, c.created_at);
  // A tab around the name is trimmed away before the check; inside it is refused.
  EXPECT_TRUE(map_format::card_problems(n).empty());
}

// How a name becomes a slug: a leading SW.S. or SHOP. is dropped if its letters are of one case,
// letters are lowered, each run of other characters turns into one hyphen, and hyphens at the ends
// go. "Café Olé" loses its two é and gives "caf-ol". A result shorter than the two characters a
// slug needs, such as "x" or nothing, is replaced by "shop".
TEST(MapCard, suggests_a_valid_slug_from_any_name) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"SW.S.MY_CAFE", "my-cafe"},
      {"  sw.s.Corner  Shop ", "corner-shop"},
      {"SHOP.GYM", "gym"},
      {"shop.a-b", "a-b"},
      {"Sw.S.MIXED", "sw-s-mixed"},  // mixed case keeps the prefix
      {"골목카페", "shop"},
      {"골목 Cafe 24", "cafe-24"},
      {"x", "shop"},
      {"", "shop"},
      {"SW.S.", "shop"},
      {"--a--b--", "a-b"},
      {"Café Olé", "caf-ol"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(map_format::suggest_slug(c.in), c.out) << c.in;
  // Eighty characters without a hyphen, so the cut at 40 falls inside the text and nothing is
  // trimmed after it: four of the eight repeats remain.
  const std::string eighty = repeat("abcdefghij", 8);
  EXPECT_EQ(map_format::suggest_slug(eighty), eighty.substr(0, 40));
  // A cut at 40 that ends in "-" loses it.
  EXPECT_EQ(map_format::suggest_slug(repeat("a", 39) + " bc"), repeat("a", 39));
}

TEST(MapCard, the_temporary_suffix_is_matched_without_regard_to_letter_case) {
  // The suffix comes from the tunnel code instead of being written out here, so the test follows
  // the address that the tunnel really uses. The whole URL is then put in capitals, scheme
  // included, because letter case carries no meaning in a scheme or a host name.
  const std::string upper = "https://abc" + std::string(tunnel::temporary_suffix());
  std::string shouted = upper;
  for (char& c : shouted)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  EXPECT_TRUE(map_format::is_temporary_url(upper));
  EXPECT_TRUE(map_format::is_temporary_url(shouted));
  EXPECT_FALSE(map_format::is_temporary_url("https://shop.example.kr/menu"));
  EXPECT_FALSE(map_format::is_temporary_url(""));
}

// ---------------------------------------------------------------------------
// Keys and signatures, against independent packages.

TEST(MapKeys, keys_addresses_and_signatures_match_independent_packages) {
  // The secrets are handed over in hex and the oracle works out keys, address and signatures by
  // itself. Agreement therefore covers the derivation labels, the address encoding and the message
  // prefix at once, not just the program's consistency with itself.
  const Signing s;
  const std::string board = hex::encode(kBoard);
  const std::string rvn = hex::encode(s.keys.rvn.span());
  // The long messages sit on the borders of Bitcoin's variable-length integer, which precedes the
  // message in the signed bytes: 252 is the last length that fits one byte, 253 to 65,535 take a
  // marker and two bytes, and 65,536 is the first to take a marker and four. The empty and the
  // Korean message cover length zero and a length counted in bytes rather than characters.
  std::vector<std::string> messages = {"",
                                       "hi",
                                       "가게 지도",
                                       map_format::card_signed_text(good_card(), s.signer.address()),
                                       std::string(252, 'a'),
                                       std::string(253, 'b'),
                                       std::string(65'535, 'c'),
                                       std::string(65'536, 'd')};
  Json sign = Json::array();
  for (const auto& m : messages)
    sign.push_back({{"message", m}, {"privkey", rvn}});
  // The answers come back as arrays in the order of the requests, which is why they are read by
  // position: derive[0] is the signer's secret, derive[1] the Nostr one, and sign[i] belongs to
  // messages[i].
  const Json answer = oracle::run(
      "map_card.mjs", {{"derive", Json::array({{{"label", "ZULTO-DIRAD-MAPKEY-v1"}, {"key", board}},
                                               {{"label", "ZULTO-DIRAD-MAPNOSTR-v1"}, {"key", board}}})},
                       {"signer", Json::array({rvn})},
                       {"prefix", kPrefix},
                       {"sign", sign}});
  EXPECT_EQ(answer["derive"][0], rvn);
  EXPECT_EQ(answer["derive"][1], hex::encode(s.keys.nostr.span()));
  EXPECT_EQ(answer["signer"][0]["pubkey"], s.signer.public_key());
  EXPECT_EQ(answer["signer"][0]["address"], s.signer.address());
  EXPECT_EQ(s.signer.address().front(), 'R');
  for (std::size_t i = 0; i < messages.size(); ++i) {
    SCOPED_TRACE(messages[i].size());
    const std::string ours = s.signer.sign(messages[i]);
    EXPECT_EQ(ours, answer["sign"][i]);
    // 88 characters ending in two padding signs are what base64 makes of 64 bytes: 21 groups of
    // three give 84 characters, and the one byte left over gives two characters and "==".
    EXPECT_EQ(ours.size(), 88u);
    EXPECT_TRUE(ours.ends_with("=="));
    EXPECT_EQ(s.signer.sign(messages[i]), ours);  // deterministic
  }
}

TEST(MapKeys, a_secret_outside_the_curve_is_refused_with_the_signers_sentence) {
  const std::array<std::uint8_t, 32> zero{};
  const auto signer = map_format::RvnSigner::make(zero);
  ASSERT_FALSE(signer);
  // The text after the colon is the detail of the failure and is left open here; the sentence
  // before it is what the owner reads.
  EXPECT_THAT(signer.error(), testing::StartsWith("지도 서명 열쇠가 올바르지 않습니다: "));
  std::array<std::uint8_t, 32> order{};
  // All bits set is 2^256 - 1, which lies above the group order of secp256k1, so it is no valid
  // secret although it has the right length.
  order.fill(0xFF);
  EXPECT_FALSE(map_format::RvnSigner::make(order));
}

// ---------------------------------------------------------------------------
// Events.

Json oracle_check(const Json& events, const Json& signatures = Json::array()) {
  // Checks events and message signatures in one run. The signatures default to an empty array, for
  // tests such as the deletion's where no Ravencoin signature is involved.
  return oracle::run("map_card.mjs", {{"events", events}, {"prefix", kPrefix}, {"verify_ecdsa", signatures}});
}

// Two signatures protect the card. The signer signs the text of card_signed_text and its result
// goes inside the content; the Nostr key then signs the whole event around that content. The test
// checks the two separately, through "verify_ecdsa" and "events".
TEST(MapEvents, the_card_carries_its_fields_in_order_signed_twice) {
  const Signing s;
  const auto event = map_format::build_card_event(good_card(), s.signer, s.keys.nostr);
  ASSERT_TRUE(event) << event.error();
  EXPECT_EQ((*event)["kind"], 31402);
  EXPECT_EQ((*event)["created_at"], kAt);
  EXPECT_EQ((*event)["pubkey"], s.nostr_pubkey);
  // The "d" tag is the signer's address, a slash and the slug. A relay replaces an addressable
  // event by kind, author and "d", so this value has to stay the same for a newer card to take the
  // older one's place.
  const std::string name = s.signer.address() + "/my-cafe";
  EXPECT_EQ((*event)["tags"],
            Json::parse(R"([["d",")" + name + R"("],["t","sablewick-merchant"],["g","wydm7"]])"));
  const std::string& content = (*event)["content"].get_ref<const std::string&>();
  // Content is a string holding JSON, so it is parsed a second time. Dumping the parsed value and
  // getting the same string back shows that there is no extra white space and that slashes and
  // Hangul are not escaped.
  const Json parsed = Json::parse(content);
  EXPECT_THAT(testing_support::keys_in_order(parsed),
              ElementsAre("kind", "slug", "name", "category", "area", "createdAt", "contact", "shopUrl",
                          "issuer", "signature", "pubkey"));
  EXPECT_EQ(content, parsed.dump());  // compact, the solidus and Hangul as they are
  EXPECT_THAT(content, testing::HasSubstr(R"("shopUrl":"https://cafe.example.kr/menu")"));
  EXPECT_EQ(parsed["kind"], "sw.merchant/1");
  EXPECT_EQ(parsed["issuer"], s.signer.address());
  EXPECT_EQ(parsed["pubkey"], s.signer.public_key());
  // The signed text is a JSON array, not the content object: the fields stand by position, the
  // link comes before the time, and the time is a bare number. A verifier has to rebuild exactly
  // these bytes, so a changed order or an added space would break the signatures.
  const std::string signed_text = R"(["sw.merchant/1",")" + s.signer.address() +
                                  R"(","my-cafe","골목 카페","cafe","wydm7","010-1234-5678",)"
                                  R"("https://cafe.example.kr/menu",1760000000])";
  EXPECT_EQ(map_format::card_signed_text(good_card(), s.signer.address()), signed_text);

  const Json checked = oracle_check(
      Json::array({*event}),
      Json::array(
          {{{"message", signed_text}, {"pubkey", parsed["pubkey"]}, {"signature", parsed["signature"]}}}));
  EXPECT_EQ(checked["events"], Json::array({true}));
  EXPECT_EQ(checked["verify_ecdsa"], Json::array({true}));
}

TEST(MapEvents, a_card_without_contact_or_link_leaves_their_keys_out) {
  const Signing s;
  Card bare = good_card();
  // The card is handed over untrimmed on purpose: build_card_event has to normalise it before it
  // checks and signs, or the three spaces would end up in the content.
  bare.contact = "   ";
  bare.shop_url.reset();
  const auto event = map_format::build_card_event(bare, s.signer, s.keys.nostr);
  ASSERT_TRUE(event) << event.error();
  const Json content = Json::parse((*event)["content"].get<std::string>());
  EXPECT_FALSE(content.contains("contact"));
  EXPECT_FALSE(content.contains("shopUrl"));
  const std::string signed_text = map_format::card_signed_text(bare.normalized(), s.signer.address());
  // In the signed text a missing contact or link keeps its place as an empty string, although its
  // key is gone from the content. The array thus has nine elements either way, and the time stays
  // last.
  EXPECT_THAT(signed_text, testing::EndsWith(R"("wydm7","","",1760000000])"));
  const Json checked = oracle_check(
      Json::array(),
      Json::array(
          {{{"message", signed_text}, {"pubkey", content["pubkey"]}, {"signature", content["signature"]}}}));
  EXPECT_EQ(checked["verify_ecdsa"], Json::array({true}));
}

TEST(MapEvents, cards_that_differ_only_in_surrounding_spaces_sign_the_same) {
  const Signing s;
  Card spaced = good_card();
  spaced.name = "  골목 카페 ";
  spaced.contact = "\t010-1234-5678 ";
  spaced.shop_url = " https://cafe.example.kr/menu\u3000";
  const auto a = map_format::build_card_event(good_card(), s.signer, s.keys.nostr);
  const auto b = map_format::build_card_event(spaced, s.signer, s.keys.nostr);
  ASSERT_TRUE(a && b);
  // Compares whole events, ID and both signatures included. That can hold only because the trimmed
  // cards are equal and both ways of signing give the same result for the same input.
  EXPECT_EQ(*a, *b);
}

TEST(MapEvents, a_card_with_problems_is_never_signed) {
  const Signing s;
  Card bad = good_card();
  bad.slug = std::string(41, 'a');
  bad.name = "";
  bad.category = "cafeteria";
  const auto event = map_format::build_card_event(bad, s.signer, s.keys.nostr);
  ASSERT_FALSE(event);
  // The card has three problems, but the error is a single sentence, the first in the fixed order.
  EXPECT_EQ(event.error(), kSlugText);
}

TEST(MapEvents, the_beat_says_the_shop_is_open_at_its_time) {
  const Signing s;
  // The beat takes its time from the caller, and that one value has to appear in three places: the
  // event's created_at, the content's "at" and the signed text.
  const auto beat = map_format::build_beat_event(s.signer, s.keys.nostr, "my-cafe", "wydm7", kAt + 5);
  ASSERT_TRUE(beat) << beat.error();
  EXPECT_EQ((*beat)["kind"], 31403);
  EXPECT_EQ((*beat)["created_at"], kAt + 5);
  EXPECT_EQ((*beat)["tags"], Json::parse(R"([["d",")" + s.signer.address() +
                                         R"(/my-cafe"],["t","sablewick-presence"],["g","wydm7"]])"));
  const Json content = Json::parse((*beat)["content"].get<std::string>());
  EXPECT_THAT(testing_support::keys_in_order(content),
              ElementsAre("kind", "issuer", "slug", "at", "signature", "pubkey"));
  EXPECT_EQ(content["kind"], "sw.shop-presence/1");
  EXPECT_EQ(content["at"], kAt + 5);
  // The beat's signed text ends in a null after the time. It is part of the signed bytes, so
  // leaving it out would make the signature fail at the verifier.
  const std::string signed_text =
      R"(["sw.shop-presence/1",")" + s.signer.address() + R"(","my-cafe",1760000005,null])";
  const Json checked = oracle_check(
      Json::array({*beat}),
      Json::array(
          {{{"message", signed_text}, {"pubkey", content["pubkey"]}, {"signature", content["signature"]}}}));
  EXPECT_EQ(checked["events"], Json::array({true}));
  EXPECT_EQ(checked["verify_ecdsa"], Json::array({true}));

  // The rows show the order of the beat's checks: with slug, area and time all wrong the slug's
  // sentence comes out, then with a good slug the area's, and last the time's.
  const struct {
    const char* slug;
    const char* area;
    std::int64_t at;
    const std::string& why;
  } refused[] = {
      {"My-cafe", "wydmo", 0, kSlugText},
      {"my-cafe", "wydmo", 0, kAreaText},
      {"my-cafe", "wydm7", 0, kTimeText},
  };
  for (const auto& r : refused) {
    const auto no = map_format::build_beat_event(s.signer, s.keys.nostr, r.slug, r.area, r.at);
    ASSERT_FALSE(no);
    EXPECT_EQ(no.error(), r.why);
  }
}

TEST(MapEvents, closing_names_the_presence_and_leaving_names_both) {
  const Signing s;
  // The rest of an "a" tag after the kind. Nostr addresses a replaceable event as kind:author:d,
  // where the author is the Nostr public key and the "d" part is again address, slash, slug.
  const std::string tail = ":" + s.nostr_pubkey + ":" + s.signer.address() + "/my-cafe";
  const auto closing =
      map_format::build_delete_event(s.keys.nostr, s.nostr_pubkey, s.signer.address(), "my-cafe", false, kAt);
  const auto leaving =
      map_format::build_delete_event(s.keys.nostr, s.nostr_pubkey, s.signer.address(), "my-cafe", true, kAt);
  ASSERT_TRUE(closing && leaving);
  EXPECT_EQ((*closing)["kind"], 5);
  EXPECT_EQ((*closing)["content"], "");
  EXPECT_EQ((*closing)["tags"], (Json::array({{"a", "31403" + tail}, {"k", "31403"}})));
  // Leaving deletes the presence and the card in one event, the presence first. Closing stops
  // after the first pair, which leaves the card on the map.
  EXPECT_EQ((*leaving)["tags"],
            (Json::array({{"a", "31403" + tail}, {"k", "31403"}, {"a", "31402" + tail}, {"k", "31402"}})));
  EXPECT_EQ(oracle_check(Json::array({*closing, *leaving}))["events"], Json::array({true, true}));
}

// ---------------------------------------------------------------------------
// The publish gate and the map's kinds.

TEST(MapGate, admits_the_card_and_beat_only_for_the_map_key) {
  const Signing s;
  const auto card = map_format::build_card_event(good_card(), s.signer, s.keys.nostr).value();
  const auto beat = map_format::build_beat_event(s.signer, s.keys.nostr, "my-cafe", "wydm7", kAt).value();
  const std::string kind_text =
      "이 가게는 프로필·레이븐 이야기(방 만들기·방 정보 수정 포함)·상품·가게 공지·쪽지·삭제 요청만 "
      "중계합니다.";
  // A minute after the events were made, well inside the time window, so a refusal in the next
  // checks comes from the kind or the author and not from the clock.
  const std::uint64_t now = kAt + 60;
  EXPECT_TRUE(nostrpub::validate_map_event_at(card, s.nostr_pubkey, now));
  EXPECT_TRUE(nostrpub::validate_map_event_at(beat, s.nostr_pubkey, now));
  // The phones' gate keeps its list; another author gets the kind sentence.
  EXPECT_EQ(nostrpub::validate_publish_event_at(card, now).error(), kind_text);
  EXPECT_EQ(nostrpub::validate_publish_event_at(beat, now).error(), kind_text);
  const std::string other(64, 'a');
  EXPECT_EQ(nostrpub::validate_map_event_at(card, other, now).error(), kind_text);
  // An empty map key admits no card either: it does not mean that the author goes unchecked.
  EXPECT_EQ(nostrpub::validate_map_event_at(card, "", now).error(), kind_text);
  // Every other check still holds: a card older than a week is refused.
  EXPECT_EQ(nostrpub::validate_map_event_at(card, s.nostr_pubkey, kAt + 604'801).error(),
            "이벤트 시각이 올바르지 않습니다. 기기 시계를 확인해 주세요.");
  // An address event without its "d" tag is refused as products are.
  const auto bare = shopkey::sign_with(s.keys.nostr, 31403, Json::array(), "{}", kAt).value();
  // This event is properly signed by the map key with an allowed kind and a good time, which
  // leaves the missing tag as the reason for the refusal.
  EXPECT_EQ(nostrpub::validate_map_event_at(bare, s.nostr_pubkey, now).error(),
            "가게·상품 식별자가 없습니다.");
  // A changed content no longer verifies.
  Json forged = beat;
  // The ID and signature stay those of the old content. The ID is a hash over the content, so it
  // no longer fits.
  forged["content"] = "{}";
  EXPECT_EQ(nostrpub::validate_map_event_at(forged, s.nostr_pubkey, now).error(),
            "이벤트 ID 또는 서명이 맞지 않습니다. 지갑에서 다시 서명해 주세요.");
}

}  // namespace
}  // namespace map_format_test
