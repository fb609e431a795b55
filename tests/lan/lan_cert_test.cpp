// Signed LAN documents, device certificates and revocation lists: signatures
// byte for byte as bitcoinjs-message makes them, keys recovered as
// @noble/curves recovers them, ids as @noble/hashes hashes them
// (tests/oracle/lan_doc.mjs), and every refusal word of the checks.
#include "lan/lan_cert.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <rapidcheck.h>
#include <rapidcheck/gtest.h>

#include "common/json.h"
#include "lan/doc_fixture.h"
#include "lan/lan_issue.h"
#include "lan/lan_proof.h"
#include "support/oracle.h"

namespace lan_cert_test {
namespace {

using namespace lan_doc_fixture;
using lan_cert::CertReason;

// A character's position is its six-bit value, so b64_encode reads the table by index and
// b64_decode searches it. The padding sign is not in the table, and both functions treat it apart.
// The stray-bits case below also relies on the order, since neighbouring positions differ in their
// lowest bit.
constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::vector<std::uint8_t> b64_decode(const std::string& text) {
  std::vector<std::uint8_t> out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (const char c : text) {
    if (c == '=') break;
    acc = (acc << 6) | static_cast<std::uint32_t>(std::string_view(kB64).find(c));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      // The accumulator is never cleared. Older bits move up and fall off the top of the unsigned
      // value, and the mask cuts away the ones already emitted.
      out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xff));
    }
  }
  return out;
}

// Packs three bytes into 24 bits and writes four characters. Absent bytes count as zero, which
// makes the unused bits of the last data character zero: the canonical form that signature texts
// are held to here. A 65-byte signature is 21 full groups and two bytes, so it becomes 88
// characters ending in one padding sign.
std::string b64_encode(const std::vector<std::uint8_t>& bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::uint32_t n = (std::uint32_t{bytes[i]} << 16) |
                            (i + 1 < bytes.size() ? std::uint32_t{bytes[i + 1]} << 8 : 0) |
                            (i + 2 < bytes.size() ? std::uint32_t{bytes[i + 2]} : 0);
    out.push_back(kB64[(n >> 18) & 63]);
    out.push_back(kB64[(n >> 12) & 63]);
    out.push_back(i + 1 < bytes.size() ? kB64[(n >> 6) & 63] : '=');
    out.push_back(i + 2 < bytes.size() ? kB64[n & 63] : '=');
  }
  return out;
}

// Works on its own copy, so one good document can serve many table rows. The signature is not
// renewed: changing a signed document this way leaves a signature over the old body, which is what
// the "changed" rows need. A row that must carry a valid signature over odd content is built with
// signed_doc, signed_list or signed_cert instead.
Json with(Json doc, const std::string& key, Json value) {
  doc[key] = std::move(value);
  return doc;
}

// Also works on a copy. Taking out "sig" turns a signed document back into its body, which the
// issuing test uses to show that signing added nothing else.
Json without(Json doc, const std::string& key) {
  doc.erase(key);
  return doc;
}

// Folds success and refusal into one string, so a table can state each outcome as a word and a
// failed comparison prints both words.
std::string word(const std::expected<lan_cert::VerifiedCert, CertReason>& r) {
  return r ? "ok" : std::string(lan_cert::reason_word(r.error()));
}

// ---- Signed messages and documents ----

TEST(LanSignedDoc, message_hash_matches_bitcoinjs_at_the_length_boundaries) {
  // 252 bytes take a one-byte length; 253 take 0xFD and two bytes; above 65,535 four.
  const std::vector<std::string> texts = {"", "SABLEWICK", std::string(252, 'x'), std::string(253, 'x'),
                                          std::string(65'535, 'y'), std::string(65'536, 'y'), "가게"};
  // All texts go to the oracle in one run, and the answers come back in the same order, so index i
  // belongs to texts[i]. The last text is two characters but six UTF-8 bytes: a length prefix that
  // counted characters would give another hash.
  const Json answer = oracle::run("lan_doc.mjs", Json{{"messageHash", texts}});
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // The failure message prints the length rather than the text, as some texts run to 65,536
    // characters.
    EXPECT_EQ(hex::encode(lan_cert::message_hash(texts[i])), answer["messageHash"][i]) << texts[i].size();
  }
}

// Checks both directions in a single oracle run. The oracle signs the same body with the same
// secret, which must give our bytes, and it recovers a key from our signed document, which must be
// the signer's. Equal bytes are a fair demand because the nonce is deterministic; with a random
// nonce two correct signers would differ.
TEST(LanSignedDoc, signatures_match_bitcoinjs_and_recover_with_noble) {
  // The device side signs under the tags as devices spell them, so a tag of
  // ours that differs by one letter shows as a different signature.
  struct Case {
    std::string_view tag;
    const char* words;
    Json doc;
    Key key;
  };
  // The bodies are chosen for what could be serialized differently: a certificate, a list with
  // ids, non-ASCII text with keys out of alphabetical order, nested values, a null and a negative
  // number. The request body already holds a "sig", so both sides must leave that field out of
  // what they hash.
  const std::vector<Case> cases = {
      {lan_cert::kCertTag, "SABLEWICK-DEVICE-CERT-V1", cert_body(7), store_key()},
      {lan_cert::kRevokeTag, "SABLEWICK-DEVICE-REVOKE-V1",
       list_body(3, {std::string(64, '1'), std::string(64, '2')}, kNow), store_key()},
      {lan_cert::kRequestTag, "SABLEWICK-LAN-REQ-V2",
       Json::parse(R"({"z":"가게 이름","a":[1,-2,{"q":null}],"nonce":"00","sig":"old"})"), Key::of(0x07, 0x99)},
      {lan_cert::kDataKeyTag, "SABLEWICK-DEVICE-DATA-KEY-V1", Json::parse(R"({"v":1})"), Key::of(0x7f, 0x03)},
  };
  Json ask = {{"sign", Json::array()}, {"recover", Json::array()}};
  std::vector<Json> ours;
  for (const auto& c : cases) {
    const auto signed_doc = lan_cert::sign_doc(c.tag, c.doc, c.key.pub, c.key.signer());
    // The assertion ends the test here on failure, since the next line dereferences the result.
    ASSERT_TRUE(signed_doc) << lan_cert::sign_failure_word(signed_doc.error());
    ours.push_back(*signed_doc);
    // The body travels as text inside a string, so the oracle parses it itself. "sign" gets the
    // unsigned body and "recover" the document signed here. Both arrays grow once per case, which
    // keeps their indexes in step with cases and ours.
    ask["sign"].push_back(Json{{"sk", hex::encode(c.key.secret)}, {"tag", c.words}, {"doc", c.doc.dump()}});
    ask["recover"].push_back(Json{{"tag", c.words}, {"doc", signed_doc->dump()}});
  }
  const Json answer = oracle::run("lan_doc.mjs", ask);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(ours[i]["sig"], answer["sign"][i]["sig"]) << cases[i].words;
    EXPECT_EQ(lan_cert::body_hash(ours[i]), answer["sign"][i]["bodyHash"].get<std::string>()) << cases[i].words;
    EXPECT_EQ(cases[i].key.pub, answer["sign"][i]["pub"]);
    EXPECT_EQ(cases[i].key.pub, answer["recover"][i]) << cases[i].words;
    EXPECT_TRUE(lan_cert::signed_by(cases[i].tag, ours[i], cases[i].key.pub));
    // A header byte, 32 bytes of r and 32 of s make 65 bytes; 22 groups of four base64 characters
    // make 88.
    EXPECT_EQ(ours[i]["sig"].get<std::string>().size(), 88u);
  }
}

TEST(LanSignedDoc, replaces_an_old_signature_and_puts_it_last) {
  const Json doc = Json::parse(R"({"sig":"old","b":1,"a":2})");
  const auto out = lan_cert::sign_doc("T", doc, store_key().pub, store_key().signer());
  ASSERT_TRUE(out);
  std::vector<std::string> keys;
  for (auto it = out->begin(); it != out->end(); ++it) keys.push_back(it.key());
  // "b" stays ahead of "a", so signing keeps the order of the input and does not sort the document
  // it returns. "sig" came first in the input and must end up last, which a plain overwrite of the
  // existing field would not do.
  EXPECT_EQ(keys, (std::vector<std::string>{"b", "a", "sig"}));
  EXPECT_TRUE(lan_cert::signed_by("T", *out, store_key().pub));
  // Signing again gives the same bytes: the old signature is not part of the body.
  EXPECT_EQ(*lan_cert::sign_doc("T", *out, store_key().pub, store_key().signer()), *out);
}

// n - s over 32 big-endian bytes, for the high twin of a low signature.
void negate_s(std::vector<std::uint8_t>& sig65) {
  // The order of the secp256k1 curve, highest byte first. In the 65-byte layout r takes bytes 1 to
  // 32 and s bytes 33 to 64, hence the offset of 33 below. If (r, s) is a valid signature, (r, n -
  // s) is one too.
  static constexpr std::array<std::uint8_t, 32> n = {
      0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE,
      0xBA, 0xAE, 0xDC, 0xE6, 0xAF, 0x48, 0xA0, 0x3B, 0xBF, 0xD2, 0x5E, 0x8C, 0xD0, 0x36, 0x41, 0x41};
  int borrow = 0;
  // Schoolbook subtraction from the lowest byte up. If s ends in 0x42, then 0x41 - 0x42 is -1,
  // stored as 255 with a borrow of 1 for the next byte; if it ends in 0x01, 0x40 is stored with no
  // borrow. For s between 1 and n - 1 no borrow is left at the end, and a second call restores the
  // first value.
  for (int i = 31; i >= 0; --i) {
    int d = n[static_cast<std::size_t>(i)] - sig65[static_cast<std::size_t>(33 + i)] - borrow;
    borrow = d < 0 ? 1 : 0;
    sig65[static_cast<std::size_t>(33 + i)] = static_cast<std::uint8_t>(d + (borrow ? 256 : 0));
  }
}

TEST(LanSignedDoc, lowers_a_high_s_from_the_signer) {
  const auto& k = store_key();
  const Json doc = Json::parse(R"({"a":1})");
  const auto inner = k.signer();
  // A signer that is correct except that it returns the high twin. libsecp256k1 produces low-s
  // signatures, so negating s is certain to give a high one. The lambda holds inner by reference
  // and must not outlive this test.
  const lan_cert::Signer high = [&](const lan_cert::Digest& d) -> std::expected<lan_cert::CompactSig, std::string> {
    auto sig = inner(d);
    if (!sig) return sig;
    // negate_s expects the 65-byte layout, so the 64-byte compact signature is placed behind an
    // empty header byte, negated, and copied back without it.
    std::vector<std::uint8_t> full(65);
    std::copy(sig->begin(), sig->end(), full.begin() + 1);
    negate_s(full);
    std::copy(full.begin() + 1, full.end(), sig->begin());
    return sig;
  };
  const auto out = lan_cert::sign_doc("T", doc, k.pub, high);
  ASSERT_TRUE(out) << lan_cert::sign_failure_word(out.error());
  // Equality with the ordinary signature covers the header as well as s. The recovery parity
  // depends on which twin is used, so a header worked out for the high s and kept after lowering
  // would not match.
  EXPECT_EQ(*out, signed_doc("T", doc));
}

TEST(LanSignedDoc, refuses_to_sign_what_it_cannot_bind) {
  const auto& k = store_key();
  // The value is whole but written as a float. A body that contains it must be refused as "shape",
  // so the number's type decides and not its value.
  const Json floats = lan_proof::parse_strict(R"({"a":1.0})", 100).value();
  const lan_cert::Signer failing = [](const lan_cert::Digest&) -> std::expected<lan_cert::CompactSig, std::string> {
    return std::unexpected("no");
  };
  const lan_cert::Signer overflowing = [](const lan_cert::Digest&) -> std::expected<lan_cert::CompactSig, std::string> {
    lan_cert::CompactSig s;
    s.fill(0xff);  // r and s above the curve order: no signature
    return s;
  };
  // Each case holds a call to make later, not a result, so the loop below can run it and name it
  // on failure. The lambdas refer to locals of this test.
  struct Case {
    const char* what;
    std::function<std::expected<Json, lan_cert::SignFailure>()> run;
    const char* failure;
  };
  // The last two rows separate two kinds of bad signer. The overflowing one returns bytes that are
  // no signature at all, which counts as a signer failure. The device key's signer returns a
  // perfectly good signature, but the key recovered from it is not the public key passed in, which
  // is "key-mismatch".
  const std::vector<Case> cases = {
      {"array", [&] { return lan_cert::sign_doc("T", Json::array(), k.pub, k.signer()); }, "shape"},
      {"float body", [&] { return lan_cert::sign_doc("T", floats, k.pub, k.signer()); }, "shape"},
      {"upper-case key", [&] {
         std::string up = k.pub;
         for (auto& c : up) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         return lan_cert::sign_doc("T", Json::object(), up, k.signer());
       }, "shape"},
      {"signer fails", [&] { return lan_cert::sign_doc("T", Json::object(), k.pub, failing); }, "signer"},
      {"no signature", [&] { return lan_cert::sign_doc("T", Json::object(), k.pub, overflowing); }, "signer"},
      {"another key signs", [&] { return lan_cert::sign_doc("T", Json::object(), k.pub, device_key().signer()); },
       "key-mismatch"},
  };
  for (const auto& c : cases) {
    const auto got = c.run();
    // This must stop the test on an unexpected success, because the next line reads error().
    ASSERT_FALSE(got) << c.what;
    EXPECT_EQ(lan_cert::sign_failure_word(got.error()), c.failure) << c.what;
  }
}

TEST(LanSignedDoc, accepts_only_the_one_canonical_signature_of_the_expected_key) {
  const auto& k = store_key();
  const Json good = signed_doc("T", Json::parse(R"({"a":1})"));
  ASSERT_TRUE(lan_cert::signed_by("T", good, k.pub));
  const std::string sig = good["sig"];
  const auto raw = b64_decode(sig);
  ASSERT_EQ(raw.size(), 65u);

  // Replaces the header alone and encodes again canonically, so r, s and the base64 form stay
  // right and the refusal can come from the header only. Compressed keys use 31 plus a recovery id
  // of 0 to 3; 27 to 30 are the values for uncompressed keys, and 35 is one past the accepted
  // range.
  auto header = [&](std::uint8_t h) {
    auto r = raw;
    r[0] = h;
    return with(good, "sig", b64_encode(r));
  };
  // Builds the other valid signature over the same body. Negating s mirrors the recovered point,
  // so the lowest bit of the recovery id has to flip with it: header 31 becomes 32 and 32 becomes
  // 31. Without that flip the document would recover to another key and be refused for that
  // reason, and the low-s rule would go untested.
  auto high_s = [&] {
    auto r = raw;
    negate_s(r);
    r[0] = static_cast<std::uint8_t>(31 + ((raw[0] - 31) ^ 1));  // the twin recovers with the other parity
    return with(good, "sig", b64_encode(r));
  };
  // The third character of the last group carries four data bits and two
  // that must be zero.
  auto stray_bits = [&] {
    std::string s = sig;
    // A canonical signature has a table position here that is a multiple of four, so flipping the
    // lowest bit sets a bit that carries no data. For example 'E' at 4 becomes 'F' at 5. A lenient
    // decoder would still read the same 65 bytes, which is why the text itself has to be checked.
    const auto at = std::string_view(kB64).find(s[86]);
    s[86] = kB64[at ^ 1];
    return with(good, "sig", s);
  };
  std::string up = k.pub;
  for (auto& c : up) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  struct Case {
    const char* what;
    Json doc;
    std::string tag;
    std::string key;
  };
  // Each row departs in one respect from the call accepted above, so a row that gets through
  // points at one rule. The over-long text is 88 + 113 = 201 characters. The last row names the
  // right key in capitals: the expected key must be in its one lower-case spelling, not merely
  // denote the same point.
  const std::vector<Case> refused = {
      {"201-byte sig", with(good, "sig", sig + std::string(113, 'A')), "T", k.pub},
      {"header 27", header(27), "T", k.pub},
      {"header 30", header(30), "T", k.pub},
      {"header 35", header(35), "T", k.pub},
      {"stray trailing bits", stray_bits(), "T", k.pub},
      {"padding missing", with(good, "sig", sig.substr(0, 87)), "T", k.pub},
      {"line break inside", with(good, "sig", sig.substr(0, 40) + "\n" + sig.substr(40)), "T", k.pub},
      {"high s", high_s(), "T", k.pub},
      {"no sig", without(good, "sig"), "T", k.pub},
      {"sig not a string", with(good, "sig", 5), "T", k.pub},
      {"body changed", with(good, "a", 2), "T", k.pub},
      {"body gains a float", with(good, "f", 0.5), "T", k.pub},
      {"other tag", good, "U", k.pub},
      {"other key", good, "T", device_key().pub},
      {"upper-case expected key", good, "T", up},
  };
  for (const auto& c : refused) EXPECT_FALSE(lan_cert::signed_by(c.tag, c.doc, c.key)) << c.what;
  // The high twin is a valid signature for the key: only low-S keeps it out.
  EXPECT_EQ(oracle::run("lan_doc.mjs", Json{{"recover", Json::array({Json{{"tag", "T"}, {"doc", high_s().dump()}}})}})["recover"][0],
            k.pub);
}

TEST(LanSignedDoc, field_tests_hold_their_bounds) {
  const auto& k = store_key();
  struct KeyCase {
    std::string text;
    bool ok;
  };
  // One x coordinate appears in capitals and in lower case, so that pair differs in nothing but
  // spelling. The "04" rows cover both an uncompressed prefix on a compressed length and a full
  // uncompressed key. The last two are one byte short and one byte long, against the right length
  // of 66 characters.
  const std::vector<KeyCase> keys = {
      {k.pub, true},
      {"02" + std::string(64, 'A'), false},
      {std::string("02") + "79BE667EF9DCBBAC55A06295CE870B07029BFCDB2DCE28D959F2815B16F81798", false},
      {"0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798", true},
      {"04" + k.pub.substr(2), false},
      {"0479be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798"
       "483ada7726a3c4655da4fbfc0e1108a8fd17b448a68554199c47d08ffb10d4b8",
       false},
      {"02" + std::string(64, 'f'), false},  // x above the field: no point
      {k.pub.substr(0, 64), false},
      {k.pub + "00", false},
  };
  for (const auto& c : keys) EXPECT_EQ(lan_cert::is_public_key(c.text), c.ok) << c.text;

  EXPECT_TRUE(lan_cert::is_sha(std::string(64, 'f')));
  EXPECT_FALSE(lan_cert::is_sha(std::string(64, 'F')));
  EXPECT_FALSE(lan_cert::is_sha(std::string(63, 'f')));
  // A JSON value that is not a string is answered with false, so callers can pass a field without
  // testing its type first.
  EXPECT_FALSE(lan_cert::is_sha(Json(1)));

  const Json one_float = lan_proof::parse_strict("1.0", 10).value();
  EXPECT_FALSE(lan_cert::time(Json(0)));
  EXPECT_FALSE(lan_cert::time(Json(-1)));
  // The upper limit is inclusive: this value is 1 ms above it and the next line sits right on it.
  // The lower limit is 1, since 0 is refused above.
  EXPECT_FALSE(lan_cert::time(Json(253'402'300'799'001)));
  EXPECT_EQ(lan_cert::time(Json(253'402'300'799'000)), 253'402'300'799'000);
  EXPECT_EQ(lan_cert::time(Json(1)), 1);
  EXPECT_FALSE(lan_cert::time(one_float));
  EXPECT_FALSE(lan_cert::time(Json("5")));
  // The value is 2^63, one more than a signed 64-bit integer can hold. It has to be refused before
  // conversion, or it would wrap to a negative number. The next line takes 2^63 - 1, the largest
  // that fits.
  EXPECT_FALSE(lan_cert::int_in(Json(std::uint64_t{9'223'372'036'854'775'808ULL}), 0, INT64_MAX));
  EXPECT_EQ(lan_cert::int_in(Json(std::uint64_t{9'223'372'036'854'775'807ULL}), 0, INT64_MAX), INT64_MAX);

  // The second argument limits the serialized size, and an empty object takes two bytes, so 2
  // admits it and 1 does not. A null pointer is the refusal, also for an array and for an object
  // holding a float.
  EXPECT_NE(lan_cert::read_doc(Json::object(), 2), nullptr);
  EXPECT_EQ(lan_cert::read_doc(Json::object(), 1), nullptr);
  EXPECT_EQ(lan_cert::read_doc(Json::array(), 100), nullptr);
  EXPECT_EQ(lan_cert::read_doc(Json{{"a", 0.5}}, 100), nullptr);
}

// ---- Certificates ----

TEST(LanCertificate, ids_match_the_device_side) {
  const Key other = Key::of(0x19, 0x42);
  // The second serial is 2^53 - 1, the largest integer JavaScript treats as exact, so both sides
  // are compared at the top of the serial range. The third entry changes the store alone and pairs
  // with the first.
  const Json answer = oracle::run(
      "lan_doc.mjs", Json{{"deviceId", Json::array({device_key().pub, other.pub})},
                          {"certId", Json::array({Json{{"storeId", store_id()}, {"serial", 1}},
                                                  Json{{"storeId", store_id()}, {"serial", 9007199254740991ULL}},
                                                  Json{{"storeId", std::string(64, 'b')}, {"serial", 1}}})}});
  EXPECT_EQ(lan_issue::device_id_of(device_key().pub), answer["deviceId"][0].get<std::string>());
  EXPECT_EQ(lan_issue::device_id_of(other.pub), answer["deviceId"][1].get<std::string>());
  EXPECT_FALSE(lan_issue::device_id_of("04" + other.pub.substr(2)));
  EXPECT_EQ(lan_cert::device_cert_id(store_id(), 1), answer["certId"][0]);
  EXPECT_EQ(lan_cert::device_cert_id(store_id(), 9007199254740991ULL), answer["certId"][1]);
  EXPECT_EQ(lan_cert::device_cert_id(std::string(64, 'b'), 1), answer["certId"][2]);
  // The id names store and serial, not the device.
  const auto a = lan_cert::validate_cert_with(signed_cert(5), true);
  // Same store and serial as the certificate above, but another device and another role. The two
  // certificate ids must agree while the device ids differ.
  const auto b = lan_cert::validate_cert_with(signed_cert(5, kNow - 1'000, 86'400'000, "replica", other), true);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->cert.cert_id, b->cert.cert_id);
  EXPECT_NE(a->cert.device_id, b->cert.device_id);
}

// The vectors are compared element by element, so a reordered list fails too. The order counts
// because issuing copies a role's list into the certificate body. "remote" holds what "staff-pc"
// holds except "replicate". Role names are case-sensitive, and an unknown one yields no list
// rather than an empty one.
TEST(LanCertificate, roles_carry_their_scopes_in_order) {
  using V = std::vector<std::string>;
  EXPECT_EQ(lan_cert::role_scopes("remote"), (V{"read", "draft", "ticket-check", "key-request", "notice-write"}));
  EXPECT_EQ(lan_cert::role_scopes("staff-pc"),
            (V{"read", "replicate", "draft", "ticket-check", "key-request", "notice-write"}));
  EXPECT_EQ(lan_cert::role_scopes("replica"), (V{"read", "replicate"}));
  EXPECT_EQ(lan_cert::role_scopes("scanner"), (V{"read", "ticket-check"}));
  EXPECT_FALSE(lan_cert::role_scopes("Scanner"));
  EXPECT_FALSE(lan_cert::role_scopes("owner"));
}

TEST(LanCertificate, shape_check_holds_every_field_to_its_rule) {
  const Json body = cert_body(3);
  const Json signed_one = signed_cert(3);
  const Json one_float = lan_proof::parse_strict("1.0", 10).value();
  // The fixture's store id is 64 times 'a', so this differs from a valid id by the case of one
  // digit.
  std::string upper_store = store_id();
  upper_store[0] = 'A';
  struct Case {
    const char* what;
    Json doc;
    bool sig_required;
    bool ok;
  };
  // A body has nine keys and a signed certificate ten. "a body key missing" swaps "role" for a
  // foreign key and keeps the count at ten, so counting alone would let it through. Scopes may be
  // a subset of the role's and in another order, but not empty, repeated or outside the role. The
  // longest lifetime is 30 * 86,400,000 = 2,592,000,000 ms, inclusive. With sig_required false, a
  // "sig" field is itself a fault.
  const std::vector<Case> cases = {
      {"issued body", body, false, true},
      {"signed certificate", signed_one, true, true},
      {"staff-pc holding only read", with(body, "scopes", Json::array({"read"})), false, true},
      {"scopes in another order", with(body, "scopes", Json::array({"replicate", "read"})), false, true},
      {"no scopes", with(body, "scopes", Json::array()), false, false},
      {"a scope twice", with(body, "scopes", Json::array({"read", "read"})), false, false},
      {"remote asking to replicate", with(with(body, "role", "remote"), "scopes", Json::array({"replicate"})), false, false},
      {"scope not a string", with(body, "scopes", Json::array({1})), false, false},
      {"unknown role", with(body, "role", "owner"), false, false},
      {"30 days exactly", with(body, "notAfter", body["issuedAt"].get<std::int64_t>() + 2'592'000'000), false, true},
      {"30 days and 1 ms", with(body, "notAfter", body["issuedAt"].get<std::int64_t>() + 2'592'000'001), false, false},
      {"no lifetime", with(body, "notAfter", body["issuedAt"]), false, false},
      {"v 1.0", with(body, "v", one_float), false, false},
      {"v 2", with(body, "v", 2), false, false},
      {"serial 1.0", with(body, "serial", one_float), false, false},
      {"serial 0", with(body, "serial", 0), false, false},
      {"serial 2^53", with(body, "serial", 9007199254740992ULL), false, false},
      {"an eleventh key", with(signed_one, "extra", 1), true, false},
      {"upper-case store id", with(body, "storeId", upper_store), false, false},
      {"device id of another key", with(body, "deviceId", std::string(64, '0')), false, false},
      {"device key uncompressed text", with(body, "devicePubKey", "04" + device_key().pub.substr(2)), false, false},
      {"issuedAt 0", with(body, "issuedAt", 0), false, false},
      {"body with sig checked unsigned", with(body, "sig", "x"), false, false},
      {"signature required but missing", body, true, false},
      {"sig not a string", with(body, "sig", 1), true, false},
      {"a body key missing", with(without(signed_one, "role"), "other", "x"), true, false},
      {"not an object", Json::array({body}), false, false},
      {"over 4,096 bytes", with(body, "role", std::string(5'000, 'r')), false, false},
  };
  for (const auto& c : cases) EXPECT_EQ(lan_cert::validate_cert_with(c.doc, c.sig_required).has_value(), c.ok) << c.what;

  const auto shaped = lan_cert::validate_cert_with(signed_one, true);
  ASSERT_TRUE(shaped);
  EXPECT_EQ(shaped->cert.store_id, store_id());
  EXPECT_EQ(shaped->cert.device_pub_key, device_key().pub);
  EXPECT_EQ(shaped->cert.device_id, lan_issue::device_id_of(device_key().pub));
  EXPECT_EQ(shaped->cert.cert_id, lan_cert::device_cert_id(store_id(), 3));
  EXPECT_EQ(shaped->cert.serial, 3u);
  EXPECT_EQ(shaped->cert.scopes, lan_cert::role_scopes("staff-pc"));
}

// Every outcome of the check against a list document, each at its edge.
TEST(LanCertificate, verification_answers_each_word_at_its_edge) {
  // A valid key that is not the store's. What it signs is well formed, so the check can refuse it
  // for nothing but the signature.
  const Key stranger = Key::of(0x2a);
  const std::int64_t issued = kNow - 1'000;
  const std::int64_t life = 86'400'000;
  const Json cert = signed_cert(9, issued, life, "scanner");
  // The id follows from store and serial alone, so a list can name the certificate without reading
  // it.
  const std::string id = lan_cert::device_cert_id(store_id(), 9);
  const Json list = signed_list(1, {}, kNow - 60'000);
  const std::vector<std::string> none;
  const std::vector<std::string> replicate = {"replicate"};
  const std::vector<std::string> read_or_replicate = {"replicate", "read"};
  const std::vector<std::string> read_only = {"read"};

  struct Case {
    const char* what;
    Json cert;
    std::string store_key;
    std::int64_t now;
    Json list;
    std::vector<std::string> scopes;
    const char* word;
  };
  // The rows also fix the order of the steps: clock, then the certificate's shape, signature and
  // dates, with scope and list after those. Within the list it is shape, store, signature, date,
  // and last the revocation itself. notAfter is exclusive: at issued + life the certificate has
  // expired, 1 ms earlier it is good. That row needs a newer list, because the default one would
  // be 86,458,999 ms old by then, more than the day allowed. The pruned rows end at kNow - 1,000 +
  // 11,000 = kNow + 10,000; a mark equal to that revokes.
  const std::vector<Case> cases = {
      {"current", cert, store_key().pub, kNow, list, none, "ok"},
      {"one held scope is enough", cert, store_key().pub, kNow, list, read_or_replicate, "ok"},
      {"clock in seconds, before anything", Json::array(), store_key().pub, 999'999'999'999, Json(), none,
       "bad-clock"},
      {"clock past the last time", cert, store_key().pub, 253'402'300'799'001, list, none, "bad-clock"},
      {"malformed", with(cert, "serial", 0), store_key().pub, kNow, list, none, "shape"},
      {"store key not a key", cert, "02" + std::string(64, 'f'), kNow, list, none, "signature"},
      {"signed by a stranger", signed_cert(9, issued, life, "scanner", device_key(), store_id(), stranger),
       store_key().pub, kNow, list, none, "signature"},
      {"issued 30 s ahead", signed_cert(9, kNow + 30'000, life, "scanner"), store_key().pub, kNow, list, none, "ok"},
      {"issued 30.001 s ahead", signed_cert(9, kNow + 30'001, life, "scanner"), store_key().pub, kNow, list, none,
       "not-yet"},
      {"now at notAfter", cert, store_key().pub, issued + life, signed_list(1, {}, issued + life - 1), none,
       "expired"},
      {"1 ms before notAfter", cert, store_key().pub, issued + life - 1, signed_list(1, {}, issued + life - 1), none,
       "ok"},
      {"scope not held", cert, store_key().pub, kNow, list, replicate, "scope"},
      {"read is held", cert, store_key().pub, kNow, list, read_only, "ok"},
      {"no list", cert, store_key().pub, kNow, Json(), none, "no-revocation-list"},
      {"list malformed", cert, store_key().pub, kNow, with(list, "seq", 0), none, "shape"},
      {"list of another store", cert, store_key().pub, kNow, signed_list(1, {}, kNow, 0, std::string(64, 'b')), none,
       "other-store"},
      {"list by a stranger", cert, store_key().pub, kNow, signed_list(1, {}, kNow, 0, store_id(), stranger), none,
       "signature"},
      {"list 30 s ahead", cert, store_key().pub, kNow, signed_list(1, {}, kNow + 30'000), none, "ok"},
      {"list 30.001 s ahead", cert, store_key().pub, kNow, signed_list(1, {}, kNow + 30'001), none, "not-yet"},
      {"list a day old", cert, store_key().pub, kNow, signed_list(1, {}, kNow - 86'400'000), none, "ok"},
      {"list a day and 1 ms old", cert, store_key().pub, kNow, signed_list(1, {}, kNow - 86'400'001), none,
       "stale-revocation-list"},
      {"listed", cert, store_key().pub, kNow, signed_list(2, {id}, kNow), none, "revoked"},
      // A prune mark can reach a live certificate only within the list's 30 s of skew.
      {"pruned at notAfter", signed_cert(9, issued, 11'000, "scanner"), store_key().pub, kNow,
       signed_list(2, {}, kNow + 10'000, kNow + 10'000), none, "revoked"},
      {"pruned 1 ms before notAfter", signed_cert(9, issued, 11'000, "scanner"), store_key().pub, kNow,
       signed_list(2, {}, kNow + 10'000, kNow + 9'999), none, "ok"},
      // Where two faults meet, the earlier step's word is the one a device sees.
      {"forged and issued ahead", signed_cert(9, kNow + 30'001, life, "scanner", device_key(), store_id(), stranger),
       store_key().pub, kNow, list, none, "signature"},
      {"forged and expired", signed_cert(9, issued, life, "scanner", device_key(), store_id(), stranger),
       store_key().pub, issued + life, signed_list(1, {}, issued + life - 1), none, "signature"},
      {"expired without the scope", cert, store_key().pub, issued + life, signed_list(1, {}, issued + life - 1),
       replicate, "expired"},
      {"expired and no list", cert, store_key().pub, issued + life, Json(), none, "expired"},
      {"malformed list of another store", cert, store_key().pub, kNow,
       with(signed_list(1, {}, kNow, 0, std::string(64, 'b')), "seq", 0), none, "shape"},
      {"another store's list by a stranger", cert, store_key().pub, kNow,
       signed_list(1, {}, kNow, 0, std::string(64, 'b'), stranger), none, "other-store"},
      {"stale list by a stranger", cert, store_key().pub, kNow,
       signed_list(1, {}, kNow - 86'400'001, 0, store_id(), stranger), none, "signature"},
      {"stale list naming the certificate", cert, store_key().pub, kNow, signed_list(2, {id}, kNow - 86'400'001),
       none, "stale-revocation-list"},
      {"list ahead naming the certificate", cert, store_key().pub, kNow, signed_list(2, {id}, kNow + 30'001), none,
       "not-yet"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(word(lan_cert::verify_device_cert(c.cert, c.store_key, c.now, c.list, c.scopes)), c.word) << c.what;
    // Checking the list once beforehand reaches the same word.
    lan_cert::ListOutcome outcome;
    // With a null list the outcome keeps its default value, which must read as no list at all. A
    // list that fails here is handed on as its error and not reported at once, since a fault in
    // the certificate takes precedence.
    if (!c.list.is_null()) outcome = lan_cert::verify_revocation_list(c.list, c.store_key, store_id());
    EXPECT_EQ(word(lan_cert::verify_device_cert_prechecked(c.cert, c.store_key, c.now, outcome, store_id(), c.scopes)),
              c.word)
        << c.what << " (prechecked)";
  }

  // This call takes no list, so it vouches for the certificate's own content and dates but says
  // nothing about revocation.
  const auto ok = lan_cert::verify_cert_body(cert, store_key().pub, kNow, none);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->not_after, issued + life);
  EXPECT_EQ(ok->cert.scopes, (std::vector<std::string>{"read", "ticket-check"}));
}

TEST(LanCertificate, prechecked_list_of_another_store_id_is_refused) {
  const Json cert = signed_cert(4);
  // The list is verified for the fixture's store. The call below then states that the outcome was
  // obtained for store 'b', so a good result from one store cannot be reused for a certificate of
  // another.
  const auto info = lan_cert::verify_revocation_list(signed_list(1, {}, kNow), store_key().pub, store_id());
  ASSERT_TRUE(info);
  EXPECT_EQ(word(lan_cert::verify_device_cert_prechecked(cert, store_key().pub, kNow, lan_cert::ListOutcome(*info),
                                                         std::string(64, 'b'), {})),
            "other-store");
  // The certificate's own fault is reported before the list's.
  EXPECT_EQ(word(lan_cert::verify_device_cert_prechecked(
                with(cert, "v", 2), store_key().pub, kNow,
                lan_cert::ListOutcome(std::unexpected(CertReason::signature)), store_id(), {})),
            "shape");
}

// ---- Revocation lists ----

TEST(LanRevocationList, verification_refuses_each_malformed_list) {
  std::vector<std::string> ids;
  // Makes one id more than a list may hold. Zero-padding to 64 digits makes text order equal to
  // number order, so the ids are ascending and distinct, and the 901-id row can fail on the count
  // alone. The buffer is 65 bytes for 64 digits and the terminator.
  for (int i = 0; i < 901; ++i) {
    char buf[65];
    std::snprintf(buf, sizeof buf, "%064x", i + 1);
    ids.emplace_back(buf);
  }
  std::vector<std::string> ids900(ids.begin(), ids.begin() + 900);
  const std::string a(64, '1'), b(64, '2');
  std::string upper = a;
  upper[63] = 'A';
  const Json good = signed_list(3, {a, b}, kNow, 10);
  struct Case {
    const char* what;
    Json list;
    const char* word;
  };
  // Rows built with signed_list carry a valid signature over odd content, so their "shape" comes
  // from the content. Rows edited through with() have a signature that no longer fits, and still
  // answer "shape", so shape is judged before the signature. "content changed" stays well formed
  // with seq 4 and therefore reaches "signature". A prune mark may equal issuedAt but not pass it.
  // A signed list has seven keys.
  const std::vector<Case> cases = {
      {"good", good, "ok"},
      {"900 ids", signed_list(3, ids900, kNow), "ok"},
      {"901 ids", signed_list(3, ids, kNow), "shape"},
      {"an eighth key", with(good, "note", "x"), "shape"},
      {"no sig", without(good, "sig"), "shape"},
      {"upper-case id", signed_list(3, {upper}, kNow), "shape"},
      {"an id twice", signed_list(3, {a, a}, kNow), "shape"},
      {"ids descending", signed_list(3, {b, a}, kNow), "shape"},
      {"seq 0", signed_list(0, {}, kNow), "shape"},
      {"seq 2^53", with(good, "seq", 9007199254740992ULL), "shape"},
      {"v 2", with(good, "v", 2), "shape"},
      {"issuedAt 0", with(good, "issuedAt", 0), "shape"},
      {"prunedBefore above issuedAt", signed_list(3, {}, kNow, kNow + 1), "shape"},
      {"prunedBefore at issuedAt", signed_list(3, {}, kNow, kNow), "ok"},
      {"prunedBefore negative", signed_list(3, {}, kNow, -1), "shape"},
      {"revoked not an array", with(good, "revoked", a), "shape"},
      {"another store", signed_list(3, {}, kNow, 0, std::string(64, 'b')), "other-store"},
      {"another key", signed_list(3, {}, kNow, 0, store_id(), device_key()), "signature"},
      {"another store by another key", signed_list(3, {}, kNow, 0, std::string(64, 'b'), device_key()),
       "other-store"},
      {"content changed", with(good, "seq", 4), "signature"},
  };
  for (const auto& c : cases) {
    const auto got = lan_cert::verify_revocation_list(c.list, store_key().pub, store_id());
    EXPECT_EQ(got ? "ok" : std::string(lan_cert::reason_word(got.error())), c.word) << c.what;
  }
  // The good list is read back to show that the fields land where they belong: its seq, issue time
  // and prune mark are all different numbers, so a mix-up would show.
  const auto info = lan_cert::verify_revocation_list(good, store_key().pub, store_id());
  ASSERT_TRUE(info);
  EXPECT_EQ(info->revoked, (std::vector<std::string>{a, b}));
  EXPECT_EQ(info->seq, 3);
  EXPECT_EQ(info->issued_at, kNow);
  EXPECT_EQ(info->pruned_before, 10);
}

// An acceptance is one of three things: the offer taken, the held list kept, or a refusal with its
// reason. The last line relies on the two tests before it, because std::get throws if the variant
// holds something else.
std::string verdict(const lan_cert::ListAcceptance& a) {
  if (std::holds_alternative<lan_cert::ListAccepted>(a)) return "accepted";
  if (std::holds_alternative<lan_cert::ListKept>(a)) return "kept";
  return std::string(lan_cert::reason_word(std::get<CertReason>(a)));
}

TEST(LanRevocationList, acceptance_only_moves_forward) {
  const std::string a(64, '1'), b(64, '2'), c(64, '3');
  const std::int64_t t = kNow;
  const std::int64_t p = 100;
  // The baseline the offers are measured against: seq 5, two ids, time t and prune mark 100. Most
  // rows below change one of these, so the verdict shows which rule spoke.
  const Json held = signed_list(5, {a, b}, t, p);
  struct Case {
    const char* what;
    Json held;
    Json offered;
    const char* verdict;
  };
  // The offer is verified first, then seq decides: an offer at or below the held seq is kept out
  // without being called a fault, even when it is also issued earlier. A higher seq must not lower
  // the time or the prune mark, which is "rollback", and must not lose an id, which is "shrunk".
  // An id may go when the mark rises, here from 100 to 101. A held list whose signature no longer
  // fits counts as none, so even seq 1 replaces it.
  const std::vector<Case> cases = {
      {"nothing held", Json(), signed_list(1, {}, t), "accepted"},
      {"held list damaged", with(held, "seq", 6), signed_list(1, {}, t - 5), "accepted"},
      {"same seq, one id more", held, signed_list(5, {a, b, c}, t, p), "kept"},
      {"older seq", held, signed_list(4, {a, b}, t, p), "kept"},
      {"older seq issued earlier", held, signed_list(4, {a}, t - 1, p - 1), "kept"},
      {"next seq at the same time", held, signed_list(6, {a, b}, t, p), "accepted"},
      {"next seq earlier", held, signed_list(6, {a, b}, t - 1, p), "rollback"},
      {"prune mark lowered", held, signed_list(6, {a, b}, t, p - 1), "rollback"},
      {"an id dropped", held, signed_list(6, {a}, t, p), "shrunk"},
      {"an id added", held, signed_list(6, {a, b, c}, t, p), "accepted"},
      {"an id dropped as the mark rises", held, signed_list(6, {a}, t, p + 1), "accepted"},
      {"offer of another store", held, signed_list(6, {a, b}, t, p, std::string(64, 'b')), "other-store"},
      {"offer malformed", held, without(signed_list(6, {a, b}, t, p), "sig"), "shape"},
  };
  for (const auto& k : cases) {
    const auto got = lan_cert::accept_revocation_list(k.held, k.offered, store_key().pub, store_id());
    EXPECT_EQ(verdict(got), k.verdict) << k.what;
    // Just an accepted result carries a document, and it must be the offered one unchanged, with
    // info read from that same document. For the other verdicts there is nothing more to compare.
    if (const auto* in = std::get_if<lan_cert::ListAccepted>(&got)) {
      EXPECT_EQ(in->doc, k.offered) << k.what;
      EXPECT_EQ(in->info.seq, k.offered["seq"].get<std::int64_t>()) << k.what;
    }
  }
}

// ---- Issuing ----

TEST(LanIssue, builds_a_body_with_the_role_s_full_list_in_order) {
  // The body comes back unsigned, without a "sig" key. The caller gives a lifetime, not an end:
  // notAfter is issuedAt plus that lifetime, here kNow + 1,000. The device id is derived from the
  // key and the scopes from the role, so a caller cannot pass values that disagree.
  const auto body = lan_issue::cert_body(store_id(), device_key().pub, "replica", kNow, 1'000, 12);
  ASSERT_TRUE(body);
  std::vector<std::string> keys;
  for (auto it = body->begin(); it != body->end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"v", "storeId", "deviceId", "devicePubKey", "role", "scopes", "issuedAt",
                                            "notAfter", "serial"}));
  EXPECT_EQ((*body)["scopes"], Json::array({"read", "replicate"}));
  EXPECT_EQ((*body)["notAfter"], kNow + 1'000);
  EXPECT_EQ((*body)["deviceId"], *lan_issue::device_id_of(device_key().pub));

  struct Case {
    const char* what;
    std::string store;
    std::string key;
    std::string role;
    std::int64_t issued;
    std::int64_t life;
    std::uint64_t serial;
  };
  const std::string s = store_id(), k = device_key().pub;
  // Each row spoils one argument of a call that otherwise succeeds. The row that ends too late has
  // kMaxTime - 10 + 11, 1 ms past the limit; the call after the loop uses a lifetime of 10, lands
  // exactly on the limit and is accepted.
  const std::vector<Case> refused = {
      {"key not a key", s, "02" + std::string(64, 'f'), "replica", kNow, 1'000, 1},
      {"unknown role", s, k, "owner", kNow, 1'000, 1},
      {"no lifetime", s, k, "replica", kNow, 0, 1},
      {"over 30 days", s, k, "replica", kNow, 2'592'000'001, 1},
      {"issuedAt 0", s, k, "replica", 0, 1'000, 1},
      {"ends after 9999", s, k, "replica", lan_cert::kMaxTime - 10, 11, 1},
      {"store id upper case", std::string(64, 'A'), k, "replica", kNow, 1'000, 1},
      {"serial 0", s, k, "replica", kNow, 1'000, 0},
      {"serial 2^53", s, k, "replica", kNow, 1'000, 9007199254740992ULL},
  };
  for (const auto& c : refused) {
    EXPECT_FALSE(lan_issue::cert_body(c.store, c.key, c.role, c.issued, c.life, c.serial)) << c.what;
  }
  EXPECT_TRUE(lan_issue::cert_body(s, k, "replica", lan_cert::kMaxTime - 10, 10, 1));
}

TEST(LanIssue, issues_only_checked_certificates_with_a_fresh_serial) {
  using Kind = lan_issue::IssueFailure::Kind;
  const Json list = signed_list(1, {}, kNow - 1'000);
  const Json body = cert_body(8, kNow);
  // The certificates issued so far, with serials 1 and 2. They are checked themselves before their
  // serials count, so one damaged or foreign entry stops the issue instead of being skipped.
  const std::vector<Json> known = {signed_cert(1), signed_cert(2)};

  const auto issued = lan_issue::issue_device_cert(body, store_key().pub, store_key().signer(), kNow, list, known);
  ASSERT_TRUE(issued);
  EXPECT_EQ(word(lan_cert::verify_device_cert(*issued, store_key().pub, kNow, list, {})), "ok");
  // Apart from the signature, the issued certificate is the body that was passed in; issuing fills
  // in or adjusts nothing.
  EXPECT_EQ(without(*issued, "sig"), body);

  const lan_cert::Signer failing = [](const lan_cert::Digest&) -> std::expected<lan_cert::CompactSig, std::string> {
    return std::unexpected("dialog refused");
  };
  struct Case {
    const char* what;
    Json body;
    lan_cert::Signer signer;
    Json list;
    std::vector<Json> known;
    Kind kind;
  };
  // The kind tells at which stage the issue stopped. A body that already has a signature is
  // refused as a body and not signed again. The Kind::check rows have a good body, good known
  // certificates and a working signer, so what fails is the check against the list: a certificate
  // that devices could not accept now is not handed out.
  const std::vector<Case> cases = {
      {"body malformed", with(body, "serial", 0), store_key().signer(), list, known, Kind::body},
      {"body already signed", signed_cert(8), store_key().signer(), list, known, Kind::body},
      {"a known certificate malformed", body, store_key().signer(), list, {with(known[0], "v", 2)}, Kind::known},
      {"a known certificate of another store", body, store_key().signer(), list,
       {signed_cert(3, kNow - 1'000, 86'400'000, "staff-pc", device_key(), std::string(64, 'b'))}, Kind::known},
      {"a known certificate by a stranger", body, store_key().signer(), list,
       {signed_cert(3, kNow - 1'000, 86'400'000, "staff-pc", device_key(), store_id(), Key::of(0x2a))}, Kind::known},
      {"serial taken", cert_body(2, kNow), store_key().signer(), list, known, Kind::duplicate_serial},
      {"signer refuses", body, failing, list, known, Kind::sign},
      {"list a day and 1 ms old", body, store_key().signer(), signed_list(1, {}, kNow - 86'400'001), known,
       Kind::check},
      {"list dated ahead", body, store_key().signer(), signed_list(1, {}, kNow + 30'001), known, Kind::check},
      {"no list", body, store_key().signer(), Json(), known, Kind::check},
  };
  for (const auto& c : cases) {
    const auto got = lan_issue::issue_device_cert(c.body, store_key().pub, c.signer, kNow, c.list, c.known);
    ASSERT_FALSE(got) << c.what;
    EXPECT_EQ(got.error().kind, c.kind) << c.what;
  }
  // Runs the stale row again to look at the reason inside the failure. The loop has already ended
  // the test if these arguments did not fail, so error() can be read directly; the same goes for
  // the two calls after it.
  const auto stale = lan_issue::issue_device_cert(body, store_key().pub, store_key().signer(), kNow,
                                                  signed_list(1, {}, kNow - 86'400'001), known);
  EXPECT_EQ(lan_cert::reason_word(stale.error().reason), "stale-revocation-list");
  const auto ahead = lan_issue::issue_device_cert(body, store_key().pub, store_key().signer(), kNow,
                                                  signed_list(1, {}, kNow + 30'001), known);
  EXPECT_EQ(lan_cert::reason_word(ahead.error().reason), "not-yet");
  const auto refused = lan_issue::issue_device_cert(body, store_key().pub, failing, kNow, list, known);
  // For a failed signing the cause is in the sign field, while the check failures above are told
  // by reason.
  EXPECT_EQ(lan_cert::sign_failure_word(refused.error().sign), "signer");
}

// ---- Outside bytes through the document readers ----

// No damage to the bytes of a signed certificate or list gives a document that
// verifies as anything but the original, and no damage makes a reader throw.
RC_GTEST_PROP(LanDocReaders, damaged_documents_never_verify_as_something_else,
              (const std::vector<std::pair<std::size_t, char>>& damage, bool pick_list)) {
  // Static, so the documents are signed once and shared by all generated runs. The list does not
  // name this certificate and is one second old, so the undamaged certificate verifies against it.
  static const Json cert = signed_cert(21, kNow - 1'000, 86'400'000, "remote");
  static const Json list = signed_list(2, {std::string(64, '4')}, kNow - 1'000);
  static const std::string cert_text = *lan_proof::canonical_string(cert);
  static const std::string list_text = *lan_proof::canonical_string(list);
  const std::string& whole = pick_list ? list_text : cert_text;
  std::string broken = whole;
  // The remainder brings any generated position inside the text. The damage may be empty, write
  // the byte already there, or hit one place twice, so the text can come out unchanged; the
  // property has to allow for that.
  for (const auto& [at, byte] : damage) broken[at % broken.size()] = byte;
  try {
    const auto doc = lan_proof::parse_strict(broken, 65'536);
    // Bytes that are not strict JSON end the run as a pass, because refusing them is the wanted
    // result.
    if (!doc) return;
    const auto canon = lan_proof::canonical_string(*doc);
    // Compares canonical texts, not raw bytes, so damage that still parses to the same document
    // counts as the same. If no canonical text can be made, the document is not the same, and it
    // must not verify.
    const bool same = canon && *canon == whole;
    if (pick_list) {
      const auto got = lan_cert::verify_revocation_list(*doc, store_key().pub, store_id());
      RC_ASSERT(!got || same);
      (void)lan_cert::accept_revocation_list(list, *doc, store_key().pub, store_id());
    } else {
      const auto got = lan_cert::verify_device_cert(*doc, store_key().pub, kNow, list, {});
      RC_ASSERT(!got || same);
      (void)lan_cert::validate_cert_with(*doc, true);
    }
  } catch (...) {
    RC_FAIL("threw");
  }
}

// Whatever JSON a device sends in a certificate's or list's place, the checks
// answer a word and never throw.
RC_GTEST_PROP(LanDocReaders, any_value_gets_a_word, (const std::string& text)) {
  // Field names of certificates and lists together, so generated objects come near both shapes and
  // get past the first test more often than random names would.
  static const std::vector<std::string> keys = {"v", "storeId", "deviceId", "devicePubKey", "role", "scopes",
                                                "issuedAt", "notAfter", "serial", "sig", "seq", "revoked",
                                                "prunedBefore"};
  // Each number from 0 to 8 picks the kind of value below, and together with its position it picks
  // the key. An empty vector is possible and leaves an empty object.
  const auto values = *rc::gen::container<std::vector<int>>(rc::gen::inRange(0, 9));
  Json doc = Json::object();
  for (std::size_t i = 0; i < values.size() && i < keys.size(); ++i) {
    // Steps of 7 over 13 keys spread neighbouring positions across the table. At i = 2 with value
    // 3 the index is 17 % 13 = 4, so "role" becomes 0.5. Two positions can meet on one key: 7 at i
    // = 0 and 0 at i = 1 both give index 7, and the later value wins.
    const auto& key = keys[(i * 7 + static_cast<std::size_t>(values[i])) % keys.size()];
    switch (values[i]) {
      case 0: doc[key] = text; break;
      case 1: doc[key] = 1; break;
      case 2: doc[key] = -1; break;
      case 3: doc[key] = 0.5; break;
      case 4: doc[key] = Json::array({text}); break;
      case 5: doc[key] = Json::object({{text, text}}); break;
      case 6: doc[key] = std::string(64, 'a'); break;
      case 7: doc[key] = device_key().pub; break;
      default: doc[key] = nullptr;
    }
  }
  // The same object is passed as certificate and as list. The results are dropped on purpose,
  // since the property is about the calls returning and not about which word they give.
  try {
    (void)lan_cert::verify_device_cert(doc, store_key().pub, kNow, doc, {});
    (void)lan_cert::verify_revocation_list(doc, store_key().pub, store_id());
    (void)lan_cert::signed_by(lan_cert::kCertTag, doc, store_key().pub);
    (void)lan_cert::body_hash(doc);
  } catch (...) {
    RC_FAIL("threw");
  }
}

}  // namespace
}  // namespace lan_cert_test
