// Link signatures, ids and codes, checked against the texts a phone must reach
// and against the phone's side written apart in tests/oracle/wallet_link_crypto.mjs.
#include "wallet_link/link_sign.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <rapidcheck.h>
#include <rapidcheck/gtest.h>

#include "common/hex.h"
#include "common/json.h"
#include "common/text.h"
#include "support/oracle.h"
#include "wallet_link/session.h"

namespace link_sign_test {
namespace {

constexpr std::string_view kOracle = "wallet_link_crypto.mjs";

// Accepts exactly 32 bytes of hex. The constants below are made before main starts, where this
// exception would end the program, so a mistyped key can't go unnoticed.
wallet_link::Secret key_of(std::string_view hex_text) {
  wallet_link::Secret k;
  const auto bytes = hex::decode(hex_text);
  if (!bytes || bytes->size() != 32) throw std::runtime_error("bad test key");
  std::copy(bytes->begin(), bytes->end(), k.bytes.begin());
  return k;
}

// Both sides' keys are fixed, so every signature, id and code below comes out the same in each
// run.
const wallet_link::Secret kDesk = key_of("6b175f34f0c911141a00c9bd6157ad5d471233aa0c3ef19d185e84d8fde28d4a");
const wallet_link::Secret kPhone = key_of("0000000000000000000000000000000000000000000000000000000000000003");

std::string canon(const Json& v) {
  auto t = wallet_link::canonical(v);
  return t ? *t : "<none>";
}

// ---- Canonical text ----

TEST(LinkCanonical, writes_the_texts_a_phone_reaches) {
  struct Case {
    const char* what;
    Json value;
    std::string text;
  };
  // Members are ordered by the raw bytes of their keys: "B" is 0x42, "a" is 0x61 and "é" starts
  // with 0xC3, so they come in that order, with "aa" right after its prefix "a". Both sides must
  // write the same bytes, or a signature made by one fails at the other.
  const std::vector<Case> cases = {
      {"members sorted, no whitespace", Json::parse(R"({"b": 1, "a": [true, null, "x"]})"),
       R"({"a":[true,null,"x"],"b":1})"},
      {"keys by UTF-8 bytes, a proper prefix first", Json::parse(R"({"aa":0,"a":0,"B":0,"é":0})"),
       "{\"B\":0,\"a\":0,\"aa\":0,\"\xC3\xA9\":0}"},
      {"named escapes", Json("\b\t\n\f\r"), R"("\b\t\n\f\r")"},
      {"other control characters as lower-case \\u00xx", Json("\x01\x1f"), R"("\u0001\u001f")"},
      {"quote and backslash", Json("a\"b\\c"), R"("a\"b\\c")"},
      {"solidus, U+007F and non-ASCII as they are", Json("/\x7f\xC3\xA9\xF0\x9F\x98\x80"),
       "\"/\x7f\xC3\xA9\xF0\x9F\x98\x80\""},
      {"a key with a line feed", Json::parse(R"({"a\nb":1})"), R"({"a\nb":1})"},
      {"largest safe integers", Json::array({9'007'199'254'740'991LL, -9'007'199'254'740'991LL, 0}),
       "[9007199254740991,-9007199254740991,0]"},
      {"nesting", Json::parse(R"({"z":{"y":[{"b":2,"a":1}],"x":{}},"e":[]})"),
       R"({"e":[],"z":{"x":{},"y":[{"a":1,"b":2}]}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(canon(c.value), c.text) << c.what;
}

TEST(LinkCanonical, refuses_any_value_without_a_canonical_form) {
  struct Case {
    const char* what;
    Json value;
  };
  // What counts is how the number is held, not its value: 1.0 and 1e3 are whole but are parsed as
  // floating point and refused. Integers stop at 2^53 - 1, as beyond it a reader using doubles can
  // mix up neighbours. In the bad text, 0xC3 announces a second byte that 0x28 can't be.
  const std::vector<Case> cases = {
      {"1.5", Json(1.5)},
      {"1.0", Json::parse("1.0")},
      {"1e3", Json::parse("1e3")},
      {"2^53", Json(9'007'199'254'740'992LL)},
      {"-2^53", Json(-9'007'199'254'740'992LL)},
      {"largest unsigned", Json(std::numeric_limits<std::uint64_t>::max())},
      {"a float deep inside", Json::parse(R"({"a":[1,{"b":[0.5]}]})")},
      {"text that is not UTF-8", Json(std::string("\xC3\x28"))},
      {"a key that is not UTF-8", Json::object({{std::string("\xFF"), 1}})},
      {"binary", Json::binary({1, 2})},
  };
  for (const auto& c : cases) EXPECT_FALSE(wallet_link::canonical(c.value).has_value()) << c.what;
}

// Values a phone's JSON reader can hold: integers it reads exactly, any
// Unicode text (control characters and astral planes included), nesting.
rc::Gen<Json> arbitrary_value(int depth) {
  // Each leading star draws one value from a generator inside the exec block.
  return rc::gen::exec([depth]() -> Json {
    // The upper end of inRange is not included. At depth 0 the kinds are 0 to 4, plain values
    // only; above it 5 (array) and 6 (object, the default branch) join in. This is what ends the
    // recursion.
    const auto kind = *rc::gen::inRange(0, depth > 0 ? 7 : 5);
    switch (kind) {
      case 0: return nullptr;
      case 1: return *rc::gen::arbitrary<bool>();
      // kMaxSafeInteger itself is never drawn, since the end is excluded; the fixed cases cover
      // it.
      case 2: return *rc::gen::inRange<std::int64_t>(-wallet_link::kMaxSafeInteger, wallet_link::kMaxSafeInteger);
      case 3: {
        // The ranges leave out 0xD800 to 0xDFFF, the surrogates, which have no UTF-8 form. ASCII
        // is one range of three, so control characters and quotes turn up often.
        const auto points = *rc::gen::container<std::vector<std::uint32_t>>(
            rc::gen::oneOf(rc::gen::inRange<std::uint32_t>(0, 0x80), rc::gen::inRange<std::uint32_t>(0x80, 0xd800),
                           rc::gen::inRange<std::uint32_t>(0xe000, 0x110000)));
        std::string s;
        for (const auto p : points) text::append_utf8(s, p);
        return s;
      }
      case 4: return *rc::gen::element<std::string>("", "a", "B", "aa", "\xC3\xA9", "\"", "\\", "/", "\x7f");
      case 5: {
        Json a = Json::array();
        const auto n = *rc::gen::inRange(0, 4);
        // Each level passes on a smaller depth, so a value drawn at depth 3 has at most three
        // arrays or objects inside one another.
        for (int i = 0; i < n; ++i) a.push_back(*arbitrary_value(depth - 1));
        return a;
      }
      default: {
        Json o = Json::object();
        const auto n = *rc::gen::inRange(0, 5);
        for (int i = 0; i < n; ++i) {
          // The keys are chosen to upset a wrong sort. U+1F600 starts with 0xF0 and U+FF41 with
          // 0xEF, so by UTF-8 bytes U+FF41 comes first, whereas comparing UTF-16 units, as
          // JavaScript does by default, gives the reverse.
          const auto key = *rc::gen::element<std::string>("a", "B", "aa", "\xC3\xA9", "\xF0\x9F\x98\x80", "", "z\x01",
                                                          "ab", "A", "\t", "\xEF\xBD\x81");
          // A key drawn twice overwrites its earlier value, so an object may end up with fewer
          // members than n.
          o[key] = *arbitrary_value(depth - 1);
        }
        return o;
      }
    }
  });
}

TEST(LinkCanonical, agrees_with_the_phone_on_generated_values) {
  // One batch through the oracle: a Node start per value would take minutes.
  rc::Random random(20261220);
  // The seed above is fixed, so a failure appears again with the same values on the next run.
  const auto gen = arbitrary_value(3);
  std::vector<Json> values;
  Json ask = Json::object({{"canonical", Json::array()}});
  for (int i = 0; i < 300; ++i) {
    // split() gives each value its own random stream, and the size runs from 0 to 49 again and
    // again, mixing small values with large ones.
    values.push_back(gen(random.split(), i % 50).value());
    // Sent as text inside the JSON, so the other side has to read the value with its own parser
    // first.
    ask["canonical"].push_back(values.back().dump());
  }
  const Json answer = oracle::run(std::string(kOracle), ask);
  // Checked before the loop, which uses one index for both lists.
  ASSERT_EQ(answer["canonical"].size(), values.size());
  for (std::size_t i = 0; i < values.size(); ++i)
    EXPECT_EQ(canon(values[i]), answer["canonical"][i].get<std::string>()) << values[i].dump();
}

TEST(LinkCanonical, agrees_with_the_test_phone_on_generated_bodies) {
  // The test phone of the end-to-end suites signs what it sends with its own
  // writer: its texts and signatures must be ours byte for byte.
  rc::Random random(424242);
  const auto gen = arbitrary_value(3);
  const std::vector<std::string> kinds = {"accept", "request", "revoke", "seen", "result"};
  std::vector<Json> values;
  Json ops = Json::array();
  for (int i = 0; i < 150; ++i) {
    values.push_back(gen(random.split(), i % 40).value());
    const std::string text = values.back().dump();
    ops.push_back({{"do", "canonical"}, {"text", text}});
    // Every value adds two operations, so its text is answer 2 * i and its signature 2 * i + 1.
    // The kind goes round the five names by i, and the loop below must pick it by the same
    // formula.
    ops.push_back({{"do", "sign"}, {"kind", kinds[i % kinds.size()]}, {"text", text}, {"sk", hex::encode(kDesk.bytes)}});
  }
  const Json answer = oracle::run("wallet_link_phone.mjs", {{"do", "batch"}, {"ops", ops}});
  // The whole answer is printed on a mismatch, as it may say why the batch stopped.
  ASSERT_EQ(answer["answers"].size(), ops.size()) << answer.dump();
  for (std::size_t i = 0; i < values.size(); ++i) {
    const Json& text = answer["answers"][2 * i];
    const Json& signed_part = answer["answers"][2 * i + 1];
    EXPECT_EQ(canon(values[i]), text["text"].get<std::string>()) << values[i].dump();
    const auto ours = wallet_link::sign_body(kinds[i % kinds.size()], values[i], kDesk);
    ASSERT_TRUE(ours.has_value());
    // Signatures can be compared as text only because both sides sign without randomness.
    EXPECT_EQ((*ours)["sig"], signed_part["part"]["sig"]) << values[i].dump();
  }
}

// Whatever the tree holds: no crash, and a text only when it reads back to a
// value with the same text.
RC_GTEST_PROP(LinkCanonical, is_total_and_reads_back, ()) {
  Json v = *arbitrary_value(4);
  // About one run in four takes this branch.
  if (*rc::gen::inRange(0, 4) == 0) {
    // Something a phone never sends, somewhere in the tree.
    const Json odd = *rc::gen::element<Json>(Json(0.5), Json(9'007'199'254'740'992LL), Json(std::string("\x80")),
                                            Json(std::numeric_limits<std::uint64_t>::max()));
    // An array gets the odd value as its last element; anything else is wrapped in an array next
    // to it. Either way one bad leaf must spoil the whole value.
    if (v.is_array())
      v.push_back(odd);
    else
      v = Json::array({v, odd});
    RC_ASSERT(!wallet_link::canonical(v).has_value());
    // A refused value has no text to read back, so the property ends here.
    return;
  }
  const auto text = wallet_link::canonical(v);
  RC_ASSERT(text.has_value());
  // Writing, parsing and writing again must give the same text; otherwise a receiver that parses a
  // body before checking it would reach other bytes than the signer.
  RC_ASSERT(wallet_link::canonical(Json::parse(*text)) == text);
}

// ---- Safe integers ----

TEST(LinkSafeInt, takes_only_json_integers_below_two_to_the_53) {
  struct Case {
    const char* what;
    Json value;
    std::int64_t minimum;
    std::optional<std::int64_t> got;
  };
  // The type is checked as well as the range: 1.0 and the string "5" are refused although they
  // look like integers. Unsigned values have cases of their own because the largest would turn
  // negative if it were simply cast to a signed one.
  const std::vector<Case> cases = {
      {"2^53 - 1", Json(9'007'199'254'740'991LL), 0, 9'007'199'254'740'991LL},
      {"2^53", Json(9'007'199'254'740'992LL), 0, std::nullopt},
      {"2^53 as unsigned", Json(9'007'199'254'740'992ULL), 0, std::nullopt},
      {"negative below the minimum 0", Json(-1), 0, std::nullopt},
      {"zero below the minimum 1", Json(0), 1, std::nullopt},
      {"the minimum itself", Json(1), 1, 1},
      {"1.0", Json::parse("1.0"), 0, std::nullopt},
      {"the string 5", Json("5"), 0, std::nullopt},
      {"null", Json(nullptr), 0, std::nullopt},
      {"largest unsigned", Json(std::numeric_limits<std::uint64_t>::max()), 0, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(wallet_link::safe_int(c.value, c.minimum), c.got) << c.what;
}

// ---- Signatures ----

Json body() {
  // The members are deliberately not in sorted order, and sats is text rather than a number.
  return Json::parse(R"({"v":1,"linkId":"ab","id":"cd","to":"RXyz","sats":"1500","created":1700000000000})");
}

TEST(LinkSignature, is_deterministic_and_ignores_member_order) {
  const auto a = wallet_link::sign_body("request", body(), kPhone);
  ASSERT_TRUE(a.has_value()) << a.error();
  const auto b = wallet_link::sign_body("request", body(), kPhone);
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ((*a)["sig"], (*b)["sig"]);
  // The signed part keeps the body as given, first, and "sig" after it.
  EXPECT_EQ(a->begin().key(), "body");
  EXPECT_EQ((*a)["body"], body());

  Json reordered = Json::object();
  const Json original = body();
  // Walks the members backwards, so the copy holds the same values in the opposite order.
  for (auto it = original.rbegin(); it != original.rend(); ++it) reordered[it.key()] = it.value();
  // Json keeps the order of insertion. If the two texts were equal here, the comparison of
  // signatures below would prove nothing about order.
  ASSERT_NE(reordered.dump(), original.dump());
  EXPECT_EQ((*wallet_link::sign_body("request", reordered, kPhone))["sig"], (*a)["sig"]);

  Json changed = body();
  // Differs from "RXyz" in the case of one letter, the smallest change an address can have.
  changed["to"] = "RXyZ";
  EXPECT_NE((*wallet_link::sign_body("request", changed, kPhone))["sig"], (*a)["sig"]);
}

TEST(LinkSignature, equals_the_phone_signature_with_zero_aux) {
  struct Case {
    std::string kind;
    Json body;
    const wallet_link::Secret* key;
  };
  // One body for each kind of message, signed by the side that sends it. They bring in an array,
  // Hangul next to a control character, members out of order and the largest safe integer.
  const std::vector<Case> cases = {
      {"accept", Json::parse(R"({"v":1,"phoneKey":"00","phoneAddresses":["R1","R2"]})"), &kPhone},
      {"request", body(), &kPhone},
      {"seen", Json::parse(R"({"v":1,"id":"x","at":1,"dailySats":"100000000000","spentToday":"0"})"), &kDesk},
      {"result", Json::parse("{\"v\":1,\"refused\":\"daily-limit\",\"note\":\"\xED\x95\x9C\\u0001\"}"), &kDesk},
      {"revoke", Json::parse(R"({"at":9007199254740991,"v":1,"linkId":"e"})"), &kDesk},
  };
  Json ask = Json::object({{"sign", Json::array()}});
  for (const auto& c : cases)
    ask["sign"].push_back({{"sk", hex::encode(c.key->bytes)}, {"kind", c.kind}, {"body", c.body.dump()}});
  const Json answer = oracle::run(std::string(kOracle), ask);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    const auto& want = answer["sign"][i];
    // The digest is compared before the signature, so a failure shows whether the two sides part
    // at the text and its hash or only at the signing.
    const auto d = wallet_link::digest(c.kind, c.body);
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(hex::encode(*d), want["digest"]) << c.kind;
    const auto part = wallet_link::sign_body(c.kind, c.body, *c.key);
    ASSERT_TRUE(part.has_value());
    EXPECT_EQ((*part)["sig"], want["sig"]) << c.kind;
    EXPECT_EQ(*wallet_link::pubkey_of(*c.key), want["pub"]) << c.kind;
    // Verified against the public key the other side derived, so the check does not rest on our
    // own derivation alone.
    EXPECT_TRUE(wallet_link::verify_body(c.kind, *part, want["pub"].get<std::string>())) << c.kind;
  }
}

TEST(LinkSignature, signs_only_bodies_with_a_canonical_text) {
  struct Case {
    const char* what;
    Json body;
    bool signs;
  };
  // The edge on both sides of zero: 2^53 - 1 and its negative are signed, and one step further is
  // refused.
  const std::vector<Case> cases = {
      {"1.5", Json::object({{"a", 1.5}}), false},
      {"2^53", Json::object({{"a", 9'007'199'254'740'992LL}}), false},
      {"2^53 - 1", Json::object({{"a", 9'007'199'254'740'991LL}}), true},
      {"-(2^53 - 1)", Json::object({{"a", -9'007'199'254'740'991LL}}), true},
  };
  for (const auto& c : cases) {
    const auto part = wallet_link::sign_body("request", c.body, kPhone);
    EXPECT_EQ(part.has_value(), c.signs) << c.what;
    // error() may be read only when there is no value, so the sentence is checked just for the
    // refused bodies.
    if (!part) {
      EXPECT_EQ(part.error(), "서명할 내용이 올바르지 않습니다.") << c.what;
    }
  }
}

TEST(LinkSignature, refuses_a_secret_outside_the_curve) {
  // Secrets run from 1 to one below the group order. Zero, the order itself and the largest
  // 32-byte number all fall outside.
  const std::vector<std::string> bad = {
      std::string(64, '0'),
      "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141",  // the group order
      std::string(64, 'f'),
  };
  for (const auto& k : bad) {
    const auto part = wallet_link::sign_body("request", body(), key_of(k));
    ASSERT_FALSE(part.has_value()) << k;
    EXPECT_EQ(part.error(), "연결 열쇠가 올바르지 않습니다.");
    // Deriving the public key must refuse the same secrets with the same sentence as signing does.
    const auto pub = wallet_link::pubkey_of(key_of(k));
    ASSERT_FALSE(pub.has_value()) << k;
    EXPECT_EQ(pub.error(), "연결 열쇠가 올바르지 않습니다.");
  }
}

TEST(LinkSignature, does_not_verify_anything_but_the_exact_signed_part) {
  const auto part = *wallet_link::sign_body("accept", body(), kPhone);
  const std::string key = *wallet_link::pubkey_of(kPhone);
  const std::string sig = part["sig"].get<std::string>();
  // The untouched part has to verify first, or the refusals below could all have some other cause.
  ASSERT_TRUE(wallet_link::verify_body("accept", part, key));

  std::string upper_sig = sig;
  // toupper is undefined for negative values, which a plain char may have, hence the cast to
  // unsigned char.
  for (auto& c : upper_sig) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string upper_key = key;
  for (auto& c : upper_key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // A text made of digits alone would not change in upper case, and its case below would then
  // expect a valid part to fail.
  ASSERT_NE(upper_sig, sig);
  ASSERT_NE(upper_key, key);
  // Works on a copy, so each case changes one thing and part stays as it was signed.
  auto with_sig = [&](Json s) {
    Json p = part;
    p["sig"] = std::move(s);
    return p;
  };
  Json other_body = part;
  other_body["body"]["v"] = 2;
  Json float_body = part;
  // Equal to 1 as a number, but held as floating point, so the body has no canonical text to check
  // a signature against.
  float_body["body"]["v"] = 1.0;
  Json no_body = part;
  no_body.erase("body");

  struct Case {
    const char* what;
    std::string kind;
    Json part;
    std::string key;
  };
  // Each case breaks one condition. A signature is 128 hex digits, so 126 and 130 are one byte
  // short and one byte long. Upper-case hex spells the same bytes but is still refused, which
  // leaves each signature and key a single accepted spelling.
  const std::vector<Case> cases = {
      {"another kind", "request", part, key},
      {"upper-case signature", "accept", with_sig(upper_sig), key},
      {"126 characters", "accept", with_sig(sig.substr(0, 126)), key},
      {"130 characters", "accept", with_sig(sig + "00"), key},
      {"signature not a string", "accept", with_sig(Json::array()), key},
      {"upper-case key", "accept", part, upper_key},
      {"another key", "accept", part, *wallet_link::pubkey_of(kDesk)},
      {"key not on the curve", "accept", part, std::string(64, '0')},
      {"changed body", "accept", other_body, key},
      {"body without canonical text", "accept", float_body, key},
      {"no body", "accept", no_body, key},
      {"not an object", "accept", Json::array({part["body"], sig}), key},
  };
  for (const auto& c : cases) EXPECT_FALSE(wallet_link::verify_body(c.kind, c.part, c.key)) << c.what;
}

// ---- Ids, codes, fingerprints ----

wallet_link::Offer offer(std::string nonce) {
  wallet_link::Offer o;
  o.desktop_key = *wallet_link::pubkey_of(kDesk);
  o.name = "데스크탑 지갑";
  o.xpub = "xpub6C7Kxa9yLJ7Q7nm3mrAa5uTPzP4mMdFvyG5DbbHwGExRqZmYDrLmeG9rtuVXtWeMHBh4g8vZr3V7Rvq9mMbvwTr3xAZ8gy4TsQ1nGBkJbPD";
  o.first_address = "RGwN4p9b2cb7BVmwhaYrhWXbQvXKtb7kLm";
  o.nonce = std::move(nonce);
  o.expires = 1'700'000'060'000;
  return o;
}

TEST(LinkCodes, ids_codes_and_fingerprints_equal_the_phone_ones) {
  const std::string phone = *wallet_link::pubkey_of(kPhone);
  const std::vector<std::string> nonces = {std::string(64, 'a'), std::string(64, '0'),
                                           "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef",
                                           std::string(64, '7'), std::string(64, 'e')};
  const std::vector<std::string> texts = {"", "0200000001", std::string(5000, 'f')};
  // Three independent questions go out in one call, and the answers come back in the order asked:
  // one link id and one code for each nonce, one fingerprint for each text.
  Json ask = Json::object({{"linkId", Json::array()}, {"code", Json::array()}, {"fingerprint", texts}});
  for (const auto& n : nonces) {
    const auto o = offer(n);
    // The id depends on the two keys and the nonce; the code below also takes in the wallet's
    // xpub, first address and chain.
    ask["linkId"].push_back({{"desktopKey", o.desktop_key}, {"phoneKey", phone}, {"nonce", n}});
    ask["code"].push_back({{"desktopKey", o.desktop_key}, {"phoneKey", phone}, {"xpub", o.xpub},
                           {"firstAddress", o.first_address}, {"chain", o.chain}, {"nonce", n}});
  }
  const Json answer = oracle::run(std::string(kOracle), ask);
  for (std::size_t i = 0; i < nonces.size(); ++i) {
    const auto o = offer(nonces[i]);
    EXPECT_EQ(wallet_link::link_id(o.desktop_key, phone, nonces[i]), answer["linkId"][i]);
    const auto code = wallet_link::confirm_code(o, phone);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, answer["code"][i]);
    // The code is text, not a number, so leading zeros count towards its six digits.
    EXPECT_EQ(code->size(), 6U);
  }
  for (std::size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(wallet_link::fingerprint(texts[i]), answer["fingerprint"][i]);
}

TEST(LinkCodes, code_is_six_digits_with_leading_zeros) {
  std::array<std::uint8_t, 32> d{};
  // The first four bytes are read as one number with the highest byte first: 00 00 00 2A is 42,
  // padded to "000042".
  d[3] = 0x2A;
  EXPECT_EQ(wallet_link::code_of(d), "000042");
  d = {};
  EXPECT_EQ(wallet_link::code_of(d), "000000");
  d[0] = d[1] = d[2] = d[3] = 0xFF;  // 4 294 967 295
  // The remainder after dividing 4,294,967,295 by 1,000,000, so only the last six digits are left.
  EXPECT_EQ(wallet_link::code_of(d), "967295");
}

TEST(LinkCodes, code_binds_every_offer_member_and_needs_a_key_text) {
  const std::string phone = *wallet_link::pubkey_of(kPhone);
  const auto base = offer(std::string(64, 'a'));
  const auto code = *wallet_link::confirm_code(base, phone);
  std::string upper = phone;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The key must be 64 lower-case hex digits: the same key in upper case and one with a digit
  // missing give no code at all, rather than a code that would differ from the phone's.
  EXPECT_FALSE(wallet_link::confirm_code(base, upper).has_value());
  EXPECT_FALSE(wallet_link::confirm_code(base, phone.substr(1)).has_value());

  // A code has a million values: one changed member may collide by chance,
  // but not all of them on these fixed inputs.
  auto changed = [&](auto edit) {
    // Each edit works on a fresh copy of the base offer, so the changes don't add up.
    auto o = base;
    edit(o);
    return *wallet_link::confirm_code(o, phone);
  };
  EXPECT_NE(changed([](wallet_link::Offer& o) { o.nonce[0] = 'b'; }), code);
  // The last letter changes from D to E, and in the next line the address goes from m to n.
  // Neither edit is refused, only reflected in the code.
  EXPECT_NE(changed([](wallet_link::Offer& o) { o.xpub.back() = 'E'; }), code);
  EXPECT_NE(changed([](wallet_link::Offer& o) { o.first_address.back() = 'n'; }), code);
  EXPECT_NE(changed([](wallet_link::Offer& o) { o.chain = "rvn-test"; }), code);
  // The phone's key serves as a different but well-formed key, so the offer still gives a code.
  EXPECT_NE(changed([&](wallet_link::Offer& o) { o.desktop_key = phone; }), code);
  // What the code does not bind: the name and the expiry.
  EXPECT_EQ(changed([](wallet_link::Offer& o) { o.name = "다른 이름"; }), code);
  EXPECT_EQ(changed([](wallet_link::Offer& o) { o.expires += 1; }), code);
}

}  // namespace
}  // namespace link_sign_test
