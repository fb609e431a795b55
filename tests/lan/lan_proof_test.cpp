// The strict reader, the canonical text and the answer proofs, checked against
// the texts devices must reach and against the device's side written apart in
// tests/oracle/lan_doc.mjs.
#include "lan/lan_proof.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <rapidcheck.h>
#include <rapidcheck/gtest.h>

#include "common/json.h"
#include "support/oracle.h"

namespace lan_proof_test {
namespace {

using lan_proof::StrictError;

// Throws on a fixture that does not parse, so a typing error in a test shows up as itself and not
// as a wrong result further on.
Json read(std::string_view text) {
  auto v = lan_proof::parse_strict(text, 1 << 20);
  if (!v) throw std::runtime_error("unreadable fixture: " + std::string(text));
  return *v;
}

// Puts an error word in angle brackets. No JSON text starts with that sign, so a refusal cannot be
// mistaken for a canonical text.
std::string canon(const Json& v) {
  auto t = lan_proof::canonical_string(v);
  return t ? *t : "<" + t.error() + ">";
}

// ---- Strict reader ----

TEST(LanStrictReader, refuses_what_two_readers_could_read_differently) {
  struct Case {
    const char* what;
    std::string text;
    StrictError error;
  };
  // The two NUL rows pass their length, 8 and 7 bytes, because a string built from a bare literal
  // would end at the NUL and lose the part under test. The row with 33 levels is one above the
  // default depth.
  const std::vector<Case> cases = {
      {"duplicate key", R"({"a":1,"a":1})", StrictError::duplicate_key},
      {"duplicate key deep inside", R"({"x":[{"b":1,"c":2,"b":3}]})", StrictError::duplicate_key},
      {"trailing bytes", R"({"a":1} {})", StrictError::not_json},
      {"trailing comma", R"([1,])", StrictError::not_json},
      {"comment", "/* c */ {}", StrictError::not_json},
      {"byte order mark", "\xEF\xBB\xBF{}", StrictError::not_json},
      {"empty", "", StrictError::not_json},
      {"bad UTF-8 in a string", "[\"\xC3\x28\"]", StrictError::not_json},
      {"lone surrogate escape", R"(["\ud800"])", StrictError::not_json},
      {"raw control character", "[\"a\x01\"]", StrictError::not_json},
      {"33 levels", std::string(33, '[') + std::string(33, ']'), StrictError::too_deep},
      // The library's own reader stops at a NUL byte as if the text ended there.
      {"a NUL after the text", std::string("{\"a\":1}\0", 8), StrictError::not_json},
      {"more JSON behind a NUL", std::string("[1]\0,2]", 7), StrictError::not_json},
  };
  for (const auto& c : cases) {
    const auto got = lan_proof::parse_strict(c.text, 1 << 16);
    // Must stop the test here, since asking an accepted value for its error is not allowed.
    ASSERT_FALSE(got.has_value()) << c.what;
    // The words are compared instead of the enum values, so a failure prints readable text.
    EXPECT_EQ(lan_proof::strict_error_word(got.error()), lan_proof::strict_error_word(c.error)) << c.what;
  }
}

TEST(LanStrictReader, bounds_bytes_and_depth_at_their_limits) {
  // 32 opening and 32 closing brackets make 64 bytes, so the text sits exactly on both limits and
  // must pass. With a limit of 63 the size is what refuses it.
  const std::string thirty_two = std::string(32, '[') + std::string(32, ']');
  EXPECT_TRUE(lan_proof::parse_strict(thirty_two, 64).has_value());
  EXPECT_EQ(lan_proof::parse_strict(thirty_two, 63).error(), StrictError::too_large);
  // The third argument replaces the default depth: three levels against a limit of two fail, two
  // levels pass.
  EXPECT_EQ(lan_proof::parse_strict("[[[]]]", 100, 2).error(), StrictError::too_deep);
  EXPECT_TRUE(lan_proof::parse_strict("[[]]", 100, 2).has_value());
  // Far deeper than any stack holds: refused by the count, not by a crash.
  const std::string abyss = std::string(200'000, '[') + std::string(200'000, ']');
  // The byte limit equals the size of the text, so only the depth can be the reason for the
  // refusal.
  EXPECT_EQ(lan_proof::parse_strict(abyss, abyss.size()).error(), StrictError::too_deep);
}

TEST(LanStrictReader, keeps_integers_and_floats_apart) {
  // u is 2^64 - 1, the largest unsigned 64-bit number. big is one more, fits no integer type and
  // becomes a float. 1.0 and 1e3 stay floats although their values are whole.
  const Json v = read(R"({"i":1,"f":1.0,"e":1e3,"n":-5,"u":18446744073709551615,"big":18446744073709551616})");
  EXPECT_TRUE(v["i"].is_number_integer());
  EXPECT_TRUE(v["f"].is_number_float());
  EXPECT_TRUE(v["e"].is_number_float());
  EXPECT_TRUE(v["n"].is_number_integer());
  EXPECT_TRUE(v["u"].is_number_unsigned());
  EXPECT_TRUE(v["big"].is_number_float());
  // So each of those floats and the unsigned giant has no canonical text.
  for (const char* k : {"f", "e", "u", "big"}) EXPECT_EQ(canon(v[k]), "<canonical>") << k;
}

TEST(LanStrictReader, keeps_key_order_and_every_value) {
  const Json v = read(R"({"z":[true,false,null,"é",{"k":-1}],"a":{}})");
  ASSERT_TRUE(v.is_object());
  // z comes first although a sorts before it: the reader keeps the order of the text, and sorting
  // is left to the canonical writer.
  EXPECT_EQ(v.begin().key(), "z");
  EXPECT_EQ(v.dump(), R"({"z":[true,false,null,"é",{"k":-1}],"a":{}})");
}

// ---- Canonical text ----

TEST(LanCanonical, writes_the_documented_texts) {
  struct Case {
    Json value;
    std::string text;
  };
  // Keys are sorted by their bytes, so B (0x42) comes before a (0x61), a prefix comes before the
  // longer key, and é, which starts with 0xC3, comes after z. Control characters below 0x20 are
  // escaped, by a short form where JSON has one, while 0x7F and é are written as they are. The
  // limits are plus and minus 2^53 - 1.
  const std::vector<Case> cases = {
      {read(R"({"b": 1, "a": [true, null, "x"]})"), R"({"a":[true,null,"x"],"b":1})"},
      {Json(9007199254740991), "9007199254740991"},
      {Json(-9007199254740991), "-9007199254740991"},
      {Json(std::uint64_t{0}), "0"},
      {read(R"({"a":0,"B":0,"aa":0})"), R"({"B":0,"a":0,"aa":0})"},
      {Json("\t\n\x01" "é/\x7f\b\f\r\"\\"), "\"\\t\\n\\u0001é/\x7f\\b\\f\\r\\\"\\\\\""},
      {Json("\x1f"), R"("\u001f")"},
      {read(R"({"é":0,"z":0,"":0})"), R"({"":0,"z":0,"é":0})"},
      {Json::array(), "[]"},
      {Json::object(), "{}"},
      {read(R"([[],{"x":[{}]}])"), R"([[],{"x":[{}]}])"},
  };
  for (const auto& c : cases) EXPECT_EQ(canon(c.value), c.text) << c.value.dump();
}

TEST(LanCanonical, refuses_floats_and_integers_a_double_cannot_hold) {
  // 9007199254740992 is 2^53. A double can hold it but cannot tell it from 2^53 + 1, so integers
  // stop one below. Floats are refused even when whole, and a float deep inside refuses the entire
  // document.
  const std::vector<Json> refused = {
      Json(9007199254740992),
      Json(-9007199254740992),
      Json(std::uint64_t{18446744073709551615ULL}),
      Json(std::uint64_t{9007199254740992ULL}),
      Json(1.0),
      read("1e3"),
      Json(0.5),
      read(R"({"ok":1,"deep":[[{"f":2.5}]]})"),
      Json("\xC3\x28"),  // no UTF-8, so no text a device could read back
      Json{{"\xC3\x28", 1}},  // nor as a key
  };
  // The default dump throws on invalid UTF-8, which two of the rows contain; the replace handler
  // keeps the failure message printable.
  for (const auto& v : refused) EXPECT_EQ(canon(v), "<canonical>") << v.dump(-1, ' ', false, Json::error_handler_t::replace);
}

TEST(LanCanonical, appends_to_what_the_buffer_holds) {
  // Starts with text in it, so a writer that clears or overwrites the buffer would fail.
  std::string out = "x=";
  ASSERT_TRUE(lan_proof::canonical(read(R"({"b":[1],"a":"q"})"), out));
  EXPECT_EQ(out, R"(x={"a":"q","b":[1]})");
}

TEST(LanCanonical, matches_the_device_side_writer) {
  // The second text tells sort orders apart: in UTF-16 units the emoji begins with a surrogate and
  // comes before the last key, while by code point it comes after it. Both writers must choose the
  // same order.
  const std::vector<std::string> texts = {
      R"({"b":1,"a":[true,null,"x"]})",
      R"({"é":1,"e":2,"E":3,"ee":4,"😀":5,"￿":6})",
      R"({"s":"\u0000\u0008\u0009\u000a\u000b\u000c\u000d\u001f\u007f \"\\ / ü 가"})",
      R"([9007199254740991,-9007199254740991,0,-1,[],{},[[{}]]])",
      R"({"storeId":"aa","nested":{"z":{"y":{"x":[1,2,{"b":"","a":null}]}}}})",
  };
  Json ask = {{"canonical", texts}};
  const Json answer = oracle::run("lan_doc.mjs", ask);
  for (std::size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(canon(read(texts[i])), answer["canonical"][i]) << texts[i];
}

// Values that have a canonical text: integers within 2^53 - 1, any UTF-8 text.
Json arbitrary_value(int depth) {
  // The upper bound is exclusive: at depth 0 only the scalar kinds 0 to 4 can come up, which ends
  // the recursion. With depth left, 5 and 6 add arrays and objects.
  const auto kind = *rc::gen::inRange(0, depth > 0 ? 7 : 5);
  switch (kind) {
    case 0: return nullptr;
    case 1: return *rc::gen::arbitrary<bool>();
    // The upper bound is left out here, so the largest integer itself is covered by the fixed
    // cases above.
    case 2: return *rc::gen::inRange<std::int64_t>(-lan_proof::kMaxSafeInteger, lan_proof::kMaxSafeInteger);
    case 3: return *rc::gen::inRange<std::int64_t>(-300, 300);
    // The ranges meet without overlap, since each upper bound is exclusive. They skip 0xD800 to
    // 0xDFFF, the surrogates, which have no valid UTF-8 form and would be refused by the writer.
    case 4: {
      // Code points from every UTF-8 length, control characters included.
      const auto points = *rc::gen::container<std::vector<std::uint32_t>>(rc::gen::oneOf(
          rc::gen::inRange<std::uint32_t>(0, 0x80), rc::gen::inRange<std::uint32_t>(0x80, 0x800),
          rc::gen::inRange<std::uint32_t>(0x800, 0xd800),
          rc::gen::inRange<std::uint32_t>(0xe000, 0x10000), rc::gen::inRange<std::uint32_t>(0x10000, 0x110000)));
      std::string s;
      for (const auto cp : points) {
        if (cp < 0x80) {
          s.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
          // Two bytes carry 5 and 6 bits: é is U+00E9, which gives 0xC3 from the upper bits and
          // 0xA9 from the lower six.
          s.push_back(static_cast<char>(0xc0 | (cp >> 6)));
          s.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
        } else if (cp < 0x10000) {
          // Three bytes carry 4, 6 and 6 bits: 가 is U+AC00 and becomes EA B0 80.
          s.push_back(static_cast<char>(0xe0 | (cp >> 12)));
          s.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
          s.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
        } else {
          // Four bytes carry 3, 6, 6 and 6 bits: U+1F600 becomes F0 9F 98 80.
          s.push_back(static_cast<char>(0xf0 | (cp >> 18)));
          s.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3f)));
          s.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
          s.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
        }
      }
      return s;
    }
    case 5: {
      Json a = Json::array();
      const auto n = *rc::gen::inRange(0, 4);
      for (int i = 0; i < n; ++i) a.push_back(arbitrary_value(depth - 1));
      return a;
    }
    default: {
      Json o = Json::object();
      const auto n = *rc::gen::inRange(0, 5);
      for (int i = 0; i < n; ++i) {
        // Drawn from nine keys that stress the sorting: case, prefixes, the empty key, a control
        // character and longer UTF-8. A key drawn twice overwrites its first value, so an object
        // never holds duplicates.
        const auto key = *rc::gen::element<std::string>("a", "B", "aa", "é", "😀", "", "z\u0001", "ab", "A");
        o[key] = arbitrary_value(depth - 1);
      }
      return o;
    }
  }
}

// One oracle call for many generated values: each Node start costs far more
// than the writing itself.
TEST(LanCanonical, matches_the_device_side_writer_on_generated_values) {
  std::vector<std::string> texts;
  std::vector<std::string> ours;
  // The property fills the two outer vectors by reference. Both are appended only after the
  // assertion, so equal indexes always belong to the same value.
  const auto gathered = rc::check("gather", [&] {
    const Json v = arbitrary_value(3);
    const auto t = lan_proof::canonical_string(v);
    RC_ASSERT(t.has_value());
    texts.push_back(v.dump());
    ours.push_back(*t);
  });
  // A failed property would also have run its shrinking attempts, so the gathered texts are
  // compared only when it held.
  ASSERT_TRUE(gathered);
  ASSERT_FALSE(texts.empty());
  const Json answer = oracle::run("lan_doc.mjs", Json{{"canonical", texts}});
  for (std::size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(ours[i], answer["canonical"][i]) << texts[i];
}

RC_GTEST_PROP(LanCanonical, reads_back_to_the_same_text, ()) {
  const Json v = arbitrary_value(4);
  const auto text = lan_proof::canonical_string(v);
  RC_ASSERT(text.has_value());
  // The byte limit is exactly the size of the text.
  const auto back = lan_proof::parse_strict(*text, text->size(), 64);
  RC_ASSERT(back.has_value());
  const auto again = lan_proof::canonical_string(*back);
  RC_ASSERT(again.has_value());
  // The texts are compared and not the values: canonical text sorts the keys while Json keeps the
  // order of insertion, so the value read back may list its keys in another order.
  RC_ASSERT(*again == *text);
}

// Accepted bytes may still have no canonical text, for instance a float, so that result is
// dropped. The property asks only that neither call throws.
RC_GTEST_PROP(LanStrictReader, reads_any_bytes_without_throwing, (const std::string& bytes)) {
  try {
    const auto got = lan_proof::parse_strict(bytes, 4'096);
    if (got) {
      // Whatever it accepts is one value that prints and measures.
      (void)lan_proof::canonical_string(*got);
    }
  } catch (...) {
    RC_FAIL("threw");
  }
}

RC_GTEST_PROP(LanStrictReader, reads_damaged_documents_without_throwing,
              (const std::vector<std::pair<std::size_t, char>>& damage)) {
  static const std::string whole =
      R"({"v":1,"storeId":"aa","revoked":["a","b"],"n":{"x":[1,2,{"y":null}]},"s":"가\u0001"})";
  std::string broken = whole;
  // The modulo keeps every position inside the text, whatever number is generated. When two hits
  // fall on the same place the last one stays.
  for (const auto& [at, byte] : damage) broken[at % broken.size()] = byte;
  try {
    const auto got = lan_proof::parse_strict(broken, 4'096);
    // With no damage, or damage that writes the same bytes back, the document is intact and has to
    // be accepted.
    if (broken == whole) RC_ASSERT(got.has_value());
  } catch (...) {
    RC_FAIL("threw");
  }
}

// ---- Answer proofs ----

std::array<std::uint8_t, 32> proof_key(std::uint8_t fill) {
  // The first byte is always 0x01 and the other 31 hold the fill: 0x33 gives hex 01 followed by 31
  // times 33.
  std::array<std::uint8_t, 32> k{};
  k.fill(fill);
  k[0] = 0x01;
  return k;
}

// Each id repeats a different letter, so a proof that mixed up two of them would not match the
// device's.
const lan_proof::ProofBinding kBinding{std::string(64, 'a'), std::string(64, 'b'), std::string(64, 'c')};
const std::string kNonce = "0123456789abcdef0123456789abcdef";

TEST(LanProof, push_and_pull_proofs_match_the_device_side) {
  const auto key = proof_key(0x33);
  const Json sealed = read(R"({"v":1,"n":"00ff","ct":"abcd","k":7})");
  struct Case {
    Json ask;
    std::string ours;
  };
  std::vector<Case> cases;
  auto base = [&](const char* direction, std::uint64_t kv) {
    // The key is written here as the hex text of proof_key(0x33): 64 times the digit 3 with the
    // first two replaced by 01. The two must be changed together.
    return Json{{"key", std::string(64, '3').replace(0, 2, "01")}, {"direction", direction}, {"keyVersion", kv},
                {"storeId", kBinding.store_id}, {"certId", kBinding.cert_id}, {"deviceId", kBinding.device_id},
                {"nonce", kNonce}};
  };
  {
    Json a = base("push", 3);
    a["chunkId"] = std::string(64, 'd');
    a["count"] = 0;
    cases.push_back({a, *lan_proof::push_proof_v2(key, 3, kBinding, kNonce, std::string(64, 'd'), 0)});
  }
  {
    // Uses 2^53 - 1, the largest key version that has a canonical text.
    Json a = base("push", 9007199254740991ULL);
    a["chunkId"] = std::string(64, 'e');
    a["count"] = 250;
    cases.push_back(
        {a, *lan_proof::push_proof_v2(key, 9007199254740991ULL, kBinding, kNonce, std::string(64, 'e'), 250)});
  }
  // These two rows become cases 2 and 3, which the last line of the test compares; a row added
  // before them would shift those indexes.
  for (const bool more : {false, true}) {
    Json a = base("pull", 2);
    a["cursor"] = 5;
    a["next"] = 6;
    a["more"] = more;
    a["chunkId"] = std::string(64, 'f');
    a["sealed"] = sealed;
    cases.push_back({a, *lan_proof::pull_proof_v2(key, 2, kBinding, kNonce, 5, 6, more, std::string(64, 'f'), sealed)});
  }
  {
    // An answer with nothing to send: the cursor does not move, and the chunk id and the chunk are
    // null on the device's side, nullopt on ours.
    Json a = base("pull", 2);
    a["cursor"] = 7;
    a["next"] = 7;
    a["more"] = false;
    a["chunkId"] = nullptr;
    a["sealed"] = nullptr;
    cases.push_back({a, *lan_proof::pull_proof_v2(key, 2, kBinding, kNonce, 7, 7, false, std::nullopt, std::nullopt)});
    // A sealed chunk given as JSON null is no chunk at all.
    EXPECT_EQ(*lan_proof::pull_proof_v2(key, 2, kBinding, kNonce, 7, 7, false, std::nullopt, Json(nullptr)),
              cases.back().ours);
  }
  Json ask = {{"proof", Json::array()}};
  // All the questions go out in one run, and the answers are matched to them by index.
  for (const auto& c : cases) ask["proof"].push_back(c.ask);
  const Json answer = oracle::run("lan_doc.mjs", ask);
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(cases[i].ours, answer["proof"][i]) << cases[i].ask.dump();
  EXPECT_NE(cases[2].ours, cases[3].ours) << "more=false and more=true must differ";
}

TEST(LanProof, refuses_a_bad_nonce_before_hashing_and_an_unwritable_message) {
  const auto key = proof_key(0x44);
  // A nonce has to be exactly 32 lower-case hex characters. The rows are one short, one long, one
  // with a capital letter, one ending in g, which is no hex digit, and an empty one.
  for (const std::string& nonce : std::vector<std::string>{std::string(31, 'a'), std::string(33, 'a'), "A" + std::string(31, 'a'),
                                  std::string(31, 'a') + "g", std::string()}) {
    EXPECT_EQ(lan_proof::push_proof_v2(key, 1, kBinding, nonce, "x", 1).error(), "bad-nonce") << nonce;
    // The bad nonce wins even over a chunk that has no canonical text.
    EXPECT_EQ(lan_proof::pull_proof_v2(key, 1, kBinding, nonce, 0, 0, false, std::nullopt, Json(0.5)).error(),
              "bad-nonce")
        << nonce;
  }
  // 2^53 is one above what canonical text accepts, so the message cannot be written and there is
  // nothing to hash. The key version, the count and a float inside the chunk are each tried alone.
  EXPECT_EQ(lan_proof::push_proof_v2(key, 9007199254740992ULL, kBinding, kNonce, "x", 1).error(), "canonical");
  EXPECT_EQ(lan_proof::push_proof_v2(key, 1, kBinding, kNonce, "x", 9007199254740992ULL).error(), "canonical");
  EXPECT_EQ(lan_proof::pull_proof_v2(key, 1, kBinding, kNonce, 0, 0, false, "x", read(R"({"a":1.5})")).error(),
            "canonical");
}

TEST(LanProof, knows_a_nonce) {
  EXPECT_TRUE(lan_proof::is_lan_nonce(kNonce));
  // Ten lower-case letters and digits would not help: a single group of capitals is enough to
  // refuse the text, although its length is right.
  EXPECT_FALSE(lan_proof::is_lan_nonce("0123456789ABCDEF0123456789abcdef"));
  EXPECT_FALSE(lan_proof::is_lan_nonce(kNonce + "0"));
  EXPECT_FALSE(lan_proof::is_lan_nonce(kNonce.substr(1)));
}

TEST(LanProof, binds_every_field_and_the_key) {
  const auto key = proof_key(0x55);
  // The reference proof. Each unequal line below changes one input of it, so a field left out of
  // the hashed message would show as an equal proof.
  const auto base = *lan_proof::push_proof_v2(key, 1, kBinding, kNonce, "id", 1);
  auto other = kBinding;
  // One character of one id is changed in a copy; the shared binding stays as it is for the other
  // tests.
  other.device_id[0] = 'd';
  EXPECT_NE(*lan_proof::push_proof_v2(key, 1, other, kNonce, "id", 1), base);
  EXPECT_NE(*lan_proof::push_proof_v2(key, 2, kBinding, kNonce, "id", 1), base);
  EXPECT_NE(*lan_proof::push_proof_v2(proof_key(0x56), 1, kBinding, kNonce, "id", 1), base);
  // The same body under the other direction gives another proof, so a push proof cannot pass as
  // the answer to a pull. The next line shows that push_proof_v2 is this mac over an array of
  // chunk id and count.
  EXPECT_NE(*lan_proof::mac(key, "pull", 1, kBinding, kNonce, Json::array({"id", 1})), base);
  EXPECT_EQ(*lan_proof::mac(key, "push", 1, kBinding, kNonce, Json::array({"id", 1})), base);
}

}  // namespace
}  // namespace lan_proof_test
