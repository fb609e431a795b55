// NIP-44 version 2 against its published vectors and nostr-tools, and gift
// wraps both ways: ours opened by nostr-tools, theirs opened by open_wrap, and
// every reader's rule on wraps built to break one.
#include "wallet_link/giftwrap.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <rapidcheck.h>
#include <rapidcheck/gtest.h>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include "common/digest.h"
#include "common/hex.h"
#include "common/json.h"
#include "common/text.h"
#include "shop/shopkey.h"
#include "support/oracle.h"
#include "support/testing.h"
#include "wallet/relay.h"

namespace giftwrap_test {
namespace {

using wallet_link::ConvKey;

// Script name handed to oracle::run. One script answers all the request kinds used below:
// "encrypt", "decrypt", "eventHash", "unwrap" and "wrap", with answers in the order of the request
// arrays.
constexpr std::string_view kOracle = "wallet_link_crypto.mjs";

// Turns hex text into a key of exactly N bytes. The size is checked before the copy because
// std::copy would run past the array on longer input. A bad literal or fixture value throws, so it
// shows up as broken test data and not as a refusal by the code under test.
template <std::size_t N>
identity::Secret<N> secret_of(std::string_view hex_text) {
  identity::Secret<N> k;
  const auto bytes = hex::decode(hex_text);
  if (!bytes || bytes->size() != N) throw std::runtime_error("bad test bytes: " + std::string(hex_text));
  std::copy(bytes->begin(), bytes->end(), k.bytes.begin());
  return k;
}

// Uses the same 32-byte check as the keys, then hands back a copy of the raw array, so nothing
// points into the temporary Secret.
std::array<std::uint8_t, 32> nonce_of(std::string_view hex_text) {
  return secret_of<32>(hex_text).bytes;
}

// The three parties, built during static initialisation: a malformed literal here would throw
// before any test starts. Most messages run between desk and phone; the stranger stands for a key
// that must not open a wrap or be taken as its sender.
const wallet_link::Secret kDesk = secret_of<32>("6b175f34f0c911141a00c9bd6157ad5d471233aa0c3ef19d185e84d8fde28d4a");
const wallet_link::Secret kPhone = secret_of<32>("0000000000000000000000000000000000000000000000000000000000000003");
const wallet_link::Secret kStranger = secret_of<32>("00000000000000000000000000000000000000000000000000000000000000aa");

// Dereferences the optional unchecked, so pass it only secrets that have a public key. The zero
// key used in says_why_it_cannot_pack is handed straight to pack and does not come through here.
std::string key_text(const wallet_link::Secret& k) {
  return *wallet_link::pubkey_of(k);
}

// Loads the fixture on first use and keeps the "v2" part for all vector tests. The digest is
// checked with EXPECT because ASSERT returns without a value and cannot be used in a lambda that
// returns Json. An unreadable file gives empty text, which fails the digest check and then throws
// in the parse.
const Json& vectors() {
  static const Json v = [] {
    std::ifstream in(testing_support::source_dir() / "tests/wallet_link/fixtures/nip44.vectors.json");
    std::stringstream text;
    text << in.rdbuf();
    // The published file, unchanged: its digest is kept beside it.
    EXPECT_EQ(hex::encode(digest::sha256(text.str())),
              "269ed0f69e4c192512cc779e78c555090cebc7c785b609e338a62afc3ce25040");
    return Json::parse(text.str())["v2"];
  }();
  return v;
}

// ---- Published vectors ----

TEST(Nip44Vectors, conversation_keys) {
  for (const auto& v : vectors()["valid"]["get_conversation_key"]) {
    // One side's secret and the other side's public key go in; the shared key that comes out is
    // compared with the published one.
    const auto key = wallet_link::conv_key(secret_of<32>(v["sec1"].get<std::string>()), v["pub2"].get<std::string>());
    ASSERT_TRUE(key.has_value()) << v.dump();
    EXPECT_EQ(hex::encode(key->bytes), v["conversation_key"]) << v.dump();
  }
  // The secrets must still decode to 32 bytes here, as secret_of would throw otherwise. The
  // refusal therefore has to come from conv_key, for a secret or a public key that it cannot use.
  for (const auto& v : vectors()["invalid"]["get_conversation_key"])
    EXPECT_FALSE(wallet_link::conv_key(secret_of<32>(v["sec1"].get<std::string>()), v["pub2"].get<std::string>()))
        << v["note"];
}

// Checks how the expanded key material is cut up. The 76 bytes are 32 of cipher key at offset 0,
// 12 of cipher nonce at offset 32 and 32 of MAC key at offset 44. Swapped or shifted parts would
// still round-trip with our own code, so only outside values can show the mistake.
TEST(Nip44Vectors, message_keys) {
  const auto& m = vectors()["valid"]["get_message_keys"];
  const auto conversation = secret_of<32>(m["conversation_key"].get<std::string>());
  for (const auto& k : m["keys"]) {
    const auto keys = wallet_link::message_keys(conversation, nonce_of(k["nonce"].get<std::string>()));
    ASSERT_TRUE(keys.has_value());
    const auto bytes = std::span<const std::uint8_t>(keys->bytes);
    EXPECT_EQ(hex::encode(bytes.subspan(0, 32)), k["chacha_key"]);
    EXPECT_EQ(hex::encode(bytes.subspan(32, 12)), k["chacha_nonce"]);
    EXPECT_EQ(hex::encode(bytes.subspan(44, 32)), k["hmac_key"]);
  }
}

TEST(Nip44Vectors, padded_lengths) {
  // Each entry is a pair: the plaintext length, then the padded length without the two length
  // bytes in front.
  for (const auto& p : vectors()["valid"]["calc_padded_len"])
    EXPECT_EQ(wallet_link::padded_len(p[0].get<std::size_t>()), p[1].get<std::size_t>()) << p.dump();
}

TEST(Nip44Vectors, encrypt_and_decrypt) {
  for (const auto& v : vectors()["valid"]["encrypt_decrypt"]) {
    // The vector names both sides by their secrets, so the second public key is derived first. A
    // fault in pubkey_of would show up here as a wrong conversation key.
    const auto sec2 = secret_of<32>(v["sec2"].get<std::string>());
    const auto key = wallet_link::conv_key(secret_of<32>(v["sec1"].get<std::string>()), key_text(sec2));
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(hex::encode(key->bytes), v["conversation_key"]);
    // The nonce is passed in rather than drawn inside, which is what makes the payload
    // reproducible and comparable byte for byte.
    const auto payload =
        wallet_link::nip44_encrypt(v["plaintext"].get<std::string>(), *key, nonce_of(v["nonce"].get<std::string>()));
    ASSERT_TRUE(payload.has_value());
    EXPECT_EQ(*payload, v["payload"]);
    EXPECT_EQ(wallet_link::nip44_decrypt(v["payload"].get<std::string>(), *key), v["plaintext"].get<std::string>());
  }
  for (const auto& v : vectors()["valid"]["encrypt_decrypt_long_msg"]) {
    const auto key = secret_of<32>(v["conversation_key"].get<std::string>());
    // Long messages are stored as a pattern and a repeat count. The rebuilt text is hashed before
    // it is encrypted, so a mistake in the rebuilding is told apart from one in the encryption.
    std::string plain;
    for (int i = 0; i < v["repeat"].get<int>(); ++i) plain += v["pattern"].get<std::string>();
    EXPECT_EQ(hex::encode(digest::sha256(plain)), v["plaintext_sha256"]);
    const auto payload = wallet_link::nip44_encrypt(plain, key, nonce_of(v["nonce"].get<std::string>()));
    ASSERT_TRUE(payload.has_value());
    EXPECT_EQ(hex::encode(digest::sha256(*payload)), v["payload_sha256"]);
    EXPECT_EQ(wallet_link::nip44_decrypt(*payload, key), plain);
  }
}

TEST(Nip44Vectors, refused_lengths_and_payloads) {
  // Sixty-four '1' digits decode to 32 bytes of 0x11. The key's value plays no part in these
  // refusals; the lengths under test do.
  const auto key = secret_of<32>(std::string(64, '1'));
  for (const auto& n : vectors()["invalid"]["encrypt_msg_lengths"])
    EXPECT_FALSE(wallet_link::nip44_encrypt(std::string(n.get<std::size_t>(), 'a'), key, nonce_of(std::string(64, '2'))))
        << n;
  for (const auto& v : vectors()["invalid"]["decrypt"])
    EXPECT_FALSE(wallet_link::nip44_decrypt(v["payload"].get<std::string>(),
                                            secret_of<32>(v["conversation_key"].get<std::string>())))
        << v["note"];
}

// ---- Our own edges ----

TEST(Nip44Padding, counts_the_two_length_bytes_on_top) {
  // padded_total includes the two length bytes. Up to 32 bytes pad to 32, so 1 gives 34. 257 bytes
  // lie in the range up to 512, whose step is 512 / 8 = 64, so they pad to 5 * 64 = 320 and give
  // 322. The longest plaintext, 65 535, pads to 65 536 and gives 65 538.
  struct Case {
    std::size_t plain;
    std::size_t padded_total;
  };
  const std::vector<Case> cases = {{1, 34}, {32, 34}, {33, 66}, {256, 258}, {257, 322}, {65'535, 65'538}};
  const auto key = secret_of<32>(std::string(64, '1'));
  for (const auto& c : cases) {
    EXPECT_EQ(wallet_link::padded_len(c.plain) + 2, c.padded_total) << c.plain;
    // For one byte of text the payload is 1 + 32 + 34 + 32 = 99 bytes. Rounded up to groups of
    // three that is 33 groups, or 132 characters, the smallest valid payload.
    const auto payload = wallet_link::nip44_encrypt(std::string(c.plain, 'x'), key, nonce_of(std::string(64, '2')));
    ASSERT_TRUE(payload.has_value());
    // version 1, nonce 32, mac 32 around the padded bytes, in Base64.
    EXPECT_EQ(payload->size(), (1 + 32 + c.padded_total + 32 + 2) / 3 * 4) << c.plain;
  }
}

// First shows that the undamaged payloads open, then damages them one way at a time. Without the
// opening checks a wrong key or nonce in the setup would make all the refusals below pass for
// nothing.
TEST(Nip44Decrypt, refuses_damaged_payloads) {
  const auto key = secret_of<32>(std::string(64, '1'));
  const auto nonce = nonce_of(std::string(64, '2'));
  const std::string good = *wallet_link::nip44_encrypt("hello", key, nonce);  // 1+32+34+32 = 99 bytes: 132 chars
  ASSERT_EQ(good.size(), 132U);
  ASSERT_EQ(wallet_link::nip44_decrypt(good, key), "hello");
  // 40 bytes pad to 64: 131 bytes, so one "=" and two bits that must be zero.
  const std::string padded = *wallet_link::nip44_encrypt(std::string(40, 'p'), key, nonce);
  ASSERT_TRUE(padded.ends_with("=") && !padded.ends_with("=="));
  ASSERT_EQ(wallet_link::nip44_decrypt(padded, key), std::string(40, 'p'));
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // 131 bytes leave two over after the last full group, so the final character before "=" carries
  // four data bits and two spare bits. Flipping the lowest bit of its alphabet index changes a
  // spare bit alone: a lenient decoder would return the same bytes and the MAC would pass.
  std::string stray_bits = padded;
  char& last = stray_bits[stray_bits.size() - 2];
  last = kAlphabet[kAlphabet.find(last) ^ 1];

  // EVP_DecodeBlock counts the bytes that "=" stands for as zeros and returns a multiple of three.
  // They are cut off here by looking at the end of the text: 132 characters with one "=" give 132
  // - 1 = 131 bytes.
  auto bytes_of = [](const std::string& b64) {
    std::vector<std::uint8_t> out(b64.size() / 4 * 3);
    const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(b64.data()),
                                  static_cast<int>(b64.size()));
    out.resize(static_cast<std::size_t>(n) - (b64.ends_with("==") ? 2 : b64.ends_with("=") ? 1 : 0));
    return out;
  };
  // EVP_EncodeBlock writes a terminating zero after the text, hence the extra byte in the buffer.
  // Its return value leaves that zero out, so the resize drops it again.
  auto b64_of = [](const std::vector<std::uint8_t>& bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    out.resize(static_cast<std::size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                                                        static_cast<int>(bytes.size()))));
    return out;
  };
  // Decodes a fresh copy of the good payload, applies the edit and encodes it again. The Base64
  // stays well formed, so a refusal must come from the bytes and not from the text around them.
  auto edited = [&](auto edit) {
    auto b = bytes_of(good);
    edit(b);
    return b64_of(b);
  };
  // The longest plaintext makes 1 + 32 + 65 538 + 32 = 65 603 bytes, which is 87 472 characters.
  // One more "A" takes the payload past the upper limit.
  const std::string long_one = *wallet_link::nip44_encrypt(std::string(65'535, 'x'), key, nonce);

  struct Case {
    const char* what;
    std::string payload;
  };
  // In the 99 bytes of the good payload, byte 0 is the version, 1 to 32 the nonce, 33 to 66 the
  // ciphertext and 67 to 98 the MAC, so indexes 1, 40 and the last one hit three different parts.
  // The 98-byte case still encodes to 132 characters: it meets the minimum text length and falls
  // short in bytes alone.
  const std::vector<Case> cases = {
      {"131 characters", good.substr(0, 131)},
      {"87 473 characters", long_one + std::string(87'473 - long_one.size(), 'A')},
      {"starts with #", "#" + good.substr(1)},
      {"version 1", edited([](auto& b) { b[0] = 1; })},
      {"changed last byte (MAC)", edited([](auto& b) { b.back() ^= 1; })},
      {"changed ciphertext", edited([](auto& b) { b[40] ^= 1; })},
      {"changed nonce", edited([](auto& b) { b[1] ^= 1; })},
      {"without its = padding", padded.substr(0, padded.size() - 1)},
      {"its = padding replaced", padded.substr(0, padded.size() - 1) + "A"},
      {"stray bits before the padding", stray_bits},
      {"white space inside", good.substr(0, 60) + " " + good.substr(61)},
      {"a character outside the alphabet", good.substr(0, 60) + "-" + good.substr(61)},
      {"98 bytes", b64_of([&] { auto b = bytes_of(good); b.pop_back(); return b; }())},
  };
  ASSERT_LE(long_one.size(), 87'472U);
  for (const auto& c : cases) EXPECT_FALSE(wallet_link::nip44_decrypt(c.payload, key)) << c.what;
}

TEST(Nip44Decrypt, refuses_a_zero_length_or_wrong_padding_even_with_a_good_mac) {
  // Payloads a sender with the right key could build: the MAC passes, the framing does not.
  const auto conversation = secret_of<32>(std::string(64, '1'));
  const auto nonce = nonce_of(std::string(64, '2'));
  const auto keys = *wallet_link::message_keys(conversation, nonce);
  // Builds a payload from padded bytes of the caller's choice, in the order the format needs:
  // encrypt in place, take the MAC over nonce and ciphertext, then join version 2, nonce,
  // ciphertext and tag. Taking the MAC before chacha would cover the plaintext, and the payload
  // would be refused for its tag instead of its framing.
  auto build = [&](std::vector<std::uint8_t> padded) {
    ASSERT_TRUE(wallet_link::chacha(keys, padded));
    auto m = wallet_link::mac(keys, nonce, padded);
    ASSERT_TRUE(m.has_value());
    const auto tag = *m->finish();
    std::vector<std::uint8_t> all = {2};
    all.insert(all.end(), nonce.begin(), nonce.end());
    all.insert(all.end(), padded.begin(), padded.end());
    all.insert(all.end(), tag.begin(), tag.end());
    std::string out(4 * ((all.size() + 2) / 3) + 1, '\0');
    out.resize(static_cast<std::size_t>(
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), all.data(), static_cast<int>(all.size()))));
    EXPECT_FALSE(wallet_link::nip44_decrypt(out, conversation));
  };
  build(std::vector<std::uint8_t>(34, 0));  // length 0
  // Two length bytes and 64 bytes of body. The length is big-endian, so 0 and 5 mean five bytes of
  // text.
  std::vector<std::uint8_t> short_pad(66, 'a');
  short_pad[0] = 0;
  short_pad[1] = 5;  // 5 bytes pad to 32, not 64
  build(short_pad);
  // The framing is right this time: length 1, padded to 32. The one byte of text is 0xFF, which
  // cannot occur in UTF-8, so the refusal is about the text itself.
  std::vector<std::uint8_t> not_utf8(34, 0);
  not_utf8[1] = 1;
  not_utf8[2] = 0xFF;
  build(not_utf8);
}

// finish gives the tag once and nothing after that. That is why a new MAC object is made for each
// comparison below rather than reusing the first.
TEST(Nip44Mac, is_spent_once_finished_and_compares_whole_tags) {
  const auto keys = *wallet_link::message_keys(secret_of<32>(std::string(64, '1')), nonce_of(std::string(64, '2')));
  const std::vector<std::uint8_t> ct = {1, 2, 3};
  auto m = *wallet_link::mac(keys, nonce_of(std::string(64, '2')), ct);
  const auto tag = m.finish();
  ASSERT_TRUE(tag.has_value());
  EXPECT_FALSE(m.finish().has_value());
  auto again = *wallet_link::mac(keys, nonce_of(std::string(64, '2')), ct);
  auto wrong = *tag;
  // Changes one bit of the last byte, so a comparison that stopped early or covered part of the
  // tag would wrongly accept it.
  wrong[31] ^= 0x80;
  EXPECT_FALSE(again.matches(wrong));
  auto third = *wallet_link::mac(keys, nonce_of(std::string(64, '2')), ct);
  EXPECT_TRUE(third.matches(*tag));
}

// Runs the same inputs through both implementations. With the nonce fixed the payloads must be
// identical, and the other side must also open ours. The texts cover one byte, JSON, multi-byte
// and control characters, and lengths well past the first padding steps.
TEST(Nip44Oracle, equals_nostr_tools_with_fixed_nonces_both_ways) {
  struct Case {
    const wallet_link::Secret* from;
    const wallet_link::Secret* to;
    std::string text;
    std::string nonce;
  };
  const std::vector<Case> cases = {
      {&kDesk, &kPhone, "a", std::string(64, '0')},
      {&kPhone, &kDesk, "{\"swwl1\":\"request\"}", std::string(64, 'f')},
      {&kDesk, &kStranger, "한국어 \x01 \xF0\x9F\x98\x80", "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"},
      {&kDesk, &kPhone, std::string(300, 'z'), std::string(64, '9')},
      {&kStranger, &kPhone, std::string(20'000, 'q'), std::string(64, '4')},
  };
  // All cases are collected into one request, so the script runs once. Answers are matched by
  // index, which means both arrays must be filled in the order of `cases`.
  Json ask = Json::object({{"encrypt", Json::array()}, {"decrypt", Json::array()}});
  std::vector<std::string> ours;
  for (const auto& c : cases) {
    ask["encrypt"].push_back(
        {{"sk", hex::encode(c.from->bytes)}, {"pub", key_text(*c.to)}, {"text", c.text}, {"nonce", c.nonce}});
    const auto key = wallet_link::conv_key(*c.from, key_text(*c.to));
    ASSERT_TRUE(key.has_value());
    ours.push_back(*wallet_link::nip44_encrypt(c.text, *key, nonce_of(c.nonce)));
    // The other side opens it with its own secret and our key.
    ask["decrypt"].push_back({{"sk", hex::encode(c.to->bytes)}, {"pub", key_text(*c.from)}, {"payload", ours.back()}});
  }
  const Json answer = oracle::run(std::string(kOracle), ask);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(answer["encrypt"][i]["payload"], ours[i]) << i;
    EXPECT_EQ(answer["decrypt"][i], cases[i].text) << i;
    // Derived from the recipient's secret and the sender's public key, the reverse of the key used
    // to encrypt, and compared with the key the script reports.
    const auto theirs_key = wallet_link::conv_key(*cases[i].to, key_text(*cases[i].from));
    EXPECT_EQ(hex::encode(theirs_key->bytes), answer["encrypt"][i]["key"]) << "conversation keys are symmetric";
  }
}

// ---- Rumor ids ----

TEST(RumorId, equals_nostr_tools_event_hash) {
  const std::string desk = key_text(kDesk);
  struct Case {
    std::int64_t created_at;
    Json tags;
    std::string content;
  };
  // The id is a hash over serialised text, so one differing escape changes it entirely. The cases
  // cover quotes, backslashes, control characters, 0x7F, which JSON does not require to be
  // escaped, empty and one-element tags, and times from 0 up to 2^53 - 1, the largest integer
  // JavaScript holds exactly along with its neighbours.
  const std::vector<Case> cases = {
      {0, Json::array(), ""},
      {1'700'000'000, Json::parse(R"([["p","ab"]])"), R"({"swwl1":"seen","s":{}})"},
      {1'700'000'001, Json::parse(R"([["e"],[],["p","x","y"]])"), "tab\there \"quoted\" \\ /\x7f \x01 한글 \xF0\x9F\x98\x80"},
      {9'007'199'254'740'991LL, Json::parse(R"([["p","\n"]])"), "\r\n\b\f"},
  };
  Json ask = Json::object({{"eventHash", Json::array()}});
  for (const auto& c : cases)
    ask["eventHash"].push_back({{"pubkey", desk}, {"created_at", c.created_at}, {"tags", c.tags}, {"content", c.content}});
  const Json answer = oracle::run(std::string(kOracle), ask);
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(wallet_link::event_id(desk, cases[i].created_at, cases[i].tags, cases[i].content), answer["eventHash"][i])
        << i;
  // 0xC3 opens a two-byte sequence and 0x28 cannot continue it. Such content has no id at all,
  // rather than the id of some repaired text.
  EXPECT_FALSE(wallet_link::event_id(desk, 1, Json::array(), "\xC3\x28").has_value());
}

// ---- Packing ----

Json signed_part() {
  // The tests compare an opened part with a second call of this function, so they rely on
  // sign_body giving the same signature for the same input.
  return *wallet_link::sign_body("seen", Json::parse(R"({"v":1,"linkId":"l","id":"i","at":5})"), kDesk);
}

TEST(GiftWrapPack, is_opened_by_nostr_tools_as_a_rumor_from_the_desk) {
  const std::string phone = key_text(kPhone);
  // Taken just before and after packing, these bound the rumor's created_at, which must be the
  // true time. The seal and the wrap carry shifted times instead.
  const std::int64_t before = identity::now();
  const auto a = wallet_link::pack(kDesk, phone, "seen", signed_part());
  const auto b = wallet_link::pack(kDesk, phone, "seen", signed_part());
  const std::int64_t after = identity::now();
  ASSERT_TRUE(a.has_value()) << a.error();
  ASSERT_TRUE(b.has_value()) << b.error();
  const Json answer = oracle::run(
      std::string(kOracle),
      {{"unwrap", Json::array({{{"sk", hex::encode(kPhone.bytes)}, {"event", *a}}, {{"sk", hex::encode(kPhone.bytes)}, {"event", *b}}})}});
  // What a relay can see: the kind, the recipient's tag and a valid signature.
  for (const auto* wrap : {&*a, &*b}) {
    EXPECT_EQ((*wrap)["kind"], 1059);
    EXPECT_EQ((*wrap)["tags"], Json::parse("[[\"p\",\"" + phone + "\"]]"));
    EXPECT_TRUE(relay::verify(*wrap));
  }
  for (int i = 0; i < 2; ++i) {
    const Json& rumor = answer["unwrap"][i];
    ASSERT_TRUE(rumor.is_object()) << "nostr-tools could not open our wrap";
    EXPECT_EQ(rumor["kind"], 14);
    EXPECT_EQ(rumor["pubkey"], key_text(kDesk));
    EXPECT_EQ(rumor["tags"], Json::parse("[[\"p\",\"" + phone + "\"]]"));
    // Parsing the content and dumping it again must give the same text, which holds when it has no
    // extra white space and Json keeps the order of members. "swwl1" has to come first, although
    // "s" would sort before it.
    const Json envelope = Json::parse(rumor["content"].get<std::string>());
    EXPECT_EQ(rumor["content"].get<std::string>(), envelope.dump()) << "compact text";
    EXPECT_EQ(envelope.begin().key(), "swwl1");
    EXPECT_EQ(envelope["swwl1"], "seen");
    EXPECT_EQ(envelope["s"], signed_part());
    const auto t = rumor["created_at"].get<std::int64_t>();
    EXPECT_GE(t, before);
    EXPECT_LE(t, after);
    // Recomputes the id from the fields as received, under the desk's key, so it fails if any
    // hashed field was altered on the way.
    EXPECT_EQ(rumor["id"], *wallet_link::event_id(key_text(kDesk), t, rumor["tags"], rumor["content"].get<std::string>()));
  }
  // Fresh one-time keys, nonces and times on every packing; the same rumor
  // id within one second.
  EXPECT_NE((*a)["pubkey"], (*b)["pubkey"]);
  EXPECT_NE((*a)["content"], (*b)["content"]);
  // The outer event must not carry the desk's key, or whoever sees the wrap could tell who sent
  // it.
  EXPECT_NE((*a)["pubkey"], key_text(kDesk));
  // created_at is part of the hashed text, so the ids can be compared only if both packings fell
  // within the same second. If the clock ticked between them the check is skipped.
  if (answer["unwrap"][0]["created_at"] == answer["unwrap"][1]["created_at"]) {
    EXPECT_EQ(answer["unwrap"][0]["id"], answer["unwrap"][1]["id"]);
  }
}

// Opens the wraps layer by layer with nip44_decrypt, because open_wrap reports neither the seal
// nor the times this test needs.
TEST(GiftWrapPack, moves_seal_and_wrap_back_by_at_most_two_days_independently) {
  const std::string phone = key_text(kPhone);
  bool seal_and_wrap_differ = false;
  for (int i = 0; i < 40; ++i) {
    const auto wrap = wallet_link::pack(kDesk, phone, "seen", signed_part());
    ASSERT_TRUE(wrap.has_value());
    // We are the sender: the seal and the rumor open with the phone's secret.
    const auto outer = wallet_link::conv_key(kPhone, (*wrap)["pubkey"].get<std::string>());
    // The outer layer is keyed between the phone and the wrap's one-time key; the inner one,
    // below, between the phone and the desk. The wrap's own "pubkey" therefore has to be read
    // first.
    const Json seal = Json::parse(*wallet_link::nip44_decrypt((*wrap)["content"].get<std::string>(), *outer));
    EXPECT_EQ(seal["kind"], 13);
    EXPECT_EQ(seal["tags"], Json::array());
    EXPECT_EQ(seal["pubkey"], key_text(kDesk));
    const auto inner = wallet_link::conv_key(kPhone, key_text(kDesk));
    const Json rumor = Json::parse(*wallet_link::nip44_decrypt(seal["content"].get<std::string>(), *inner));
    const auto t = rumor["created_at"].get<std::int64_t>();
    for (const Json* e : {&seal, &*wrap}) {
      const auto at = (*e)["created_at"].get<std::int64_t>();
      EXPECT_LE(at, t);
      // Two days are 172 800 seconds. Shifts of 0 to 172 799 give that many values, so the
      // earliest time allowed is t - 172 799 and none may lie after t.
      EXPECT_GE(at, t - 172'799);
    }
    if (seal["created_at"] != (*wrap)["created_at"]) seal_and_wrap_differ = true;
  }
  // Two independent draws from 172 800 values: equal 40 times running is a broken source.
  EXPECT_TRUE(seal_and_wrap_differ);
}

TEST(GiftWrapPack, says_why_it_cannot_pack) {
  const std::string phone = key_text(kPhone);
  struct Case {
    const char* what;
    wallet_link::Secret key;
    std::string to;
    Json part;
    std::string sentence;
  };
  std::string not_a_point(64, 'f');  // x beyond the field: no point
  // Each entry spoils one input and names the exact sentence expected, so changing a message means
  // changing it here too. Cutting two hex digits from the phone's key leaves 31 bytes, and cutting
  // one leaves 63 digits. In the last entry the body alone is 65 600 bytes, more than one
  // encryption takes.
  const std::vector<Case> cases = {
      {"zero link key", secret_of<32>(std::string(64, '0')), phone, signed_part(), "연결 열쇠가 올바르지 않습니다."},
      {"recipient not hex", kDesk, std::string(64, 'g'), signed_part(), "받는 열쇠가 올바르지 않습니다."},
      {"recipient of 31 bytes", kDesk, phone.substr(2), signed_part(), "받는 열쇠가 올바르지 않습니다."},
      {"recipient of odd length", kDesk, phone.substr(1), signed_part(), "받는 열쇠가 올바르지 않습니다."},
      {"recipient not on the curve", kDesk, not_a_point, signed_part(), "받는 열쇠가 올바르지 않습니다."},
      {"recipient not UTF-8", kDesk, std::string(64, '\xff'), signed_part(), "받는 열쇠가 올바르지 않습니다."},
      {"rumor over 65 535 bytes", kDesk, phone, Json::object({{"body", std::string(65'600, 'x')}}), "봉인하지 못했습니다."},
  };
  for (const auto& c : cases) {
    const auto got = wallet_link::pack(c.key, c.to, "seen", c.part);
    ASSERT_FALSE(got.has_value()) << c.what;
    EXPECT_EQ(got.error(), c.sentence) << c.what;
  }
}

// ---- Opening ----

// One layer made by hand: `text` encrypted from `author` to `to` and signed by it.
Json layer(const wallet_link::Secret& author, const std::string& to, std::int64_t kind, const Json& tags,
           const std::string& text) {
  // No step here checks the kind, the tags or the text, so callers can build layers that break a
  // reader's rule while encryption and signature stay valid.
  const auto key = wallet_link::conv_key(author, to);
  std::array<std::uint8_t, 32> nonce{};
  RAND_bytes(nonce.data(), 32);
  const auto content = wallet_link::nip44_encrypt(text, *key, nonce);
  // Stops the test with a clear reason instead of dereferencing an empty result when a case
  // outgrows the plaintext limit.
  if (!content) throw std::runtime_error("test layer too long");
  return *shopkey::sign_with(author, kind, tags, *content, 1'700'000'000);
}

// Computes the id last, from the very values given. A rumor with odd tags, content or time made
// here still has a matching id, so the reader has to refuse it on another ground.
Json rumor_of(const std::string& sender, const Json& tags, const std::string& content, std::int64_t at = 1'700'000'000) {
  Json r = Json::object();
  r["pubkey"] = sender;
  r["created_at"] = at;
  r["kind"] = 14;
  r["tags"] = tags;
  r["content"] = content;
  r["id"] = *wallet_link::event_id(sender, at, tags, content);
  return r;
}

// The arrays are spelled out because nested braces holding a text and a value would be read as an
// object, {"p": key}, and not as a list of tags.
Json p_to(const std::string& key) {
  return Json::array({Json::array({"p", key})});
}

// "swwl1" is set before "s", the same order that the packing test expects from pack.
std::string envelope(const std::string& kind, const Json& s) {
  Json e = Json::object();
  e["swwl1"] = kind;
  e["s"] = s;
  return e.dump();
}

// The full wrap of a rumor from `sender` to the desk, the seal's kind and
// the wrap's kind changeable.
Json wrap_rumor(const wallet_link::Secret& sender, const Json& rumor, const std::string& to, std::int64_t seal_kind = 13,
                std::int64_t wrap_kind = 1059) {
  // The seal is signed by `sender` whatever the rumor says about its own author. Passing a rumor
  // that names another key is how the tests build a mismatch between the two.
  const Json seal = layer(sender, to, seal_kind, Json::array(), rumor.dump());
  // The outer layer gets a new random key for each wrap, as pack does, so the sender's identity
  // appears in the encrypted seal and not outside it.
  const auto once = identity::random_key();
  return layer(*once, to, wrap_kind, p_to(to), seal.dump());
}

TEST(GiftWrapOpen, opens_a_nostr_tools_wrap_of_a_phone_message) {
  const std::string desk = key_text(kDesk);
  // This part is signed for "accept" and then sent under all four kinds. open_wrap still opens
  // them: it hands over the envelope's kind and the signed part, and checking the signature
  // against a kind is a separate call to verify_body.
  const Json part = *wallet_link::sign_body("accept", Json::parse(R"({"v":1,"linkId":"x"})"), kPhone);
  Json ask = Json::object({{"wrap", Json::array()}});
  for (const auto* kind : {"accept", "request", "revoke", "result"})
    ask["wrap"].push_back({{"sk", hex::encode(kPhone.bytes)}, {"to", desk}, {"content", envelope(kind, part)},
                           {"created_at", 1'700'000'000}});
  const Json answer = oracle::run(std::string(kOracle), ask);
  // Must list the kinds in the same order as the request loop above, as the answers are matched by
  // index.
  const std::vector<std::string> kinds = {"accept", "request", "revoke", "result"};
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    const auto opened = wallet_link::open_wrap(kDesk, answer["wrap"][i]);
    ASSERT_TRUE(opened.has_value()) << kinds[i];
    EXPECT_EQ(opened->sender, key_text(kPhone));
    EXPECT_EQ(opened->kind, kinds[i]);
    EXPECT_EQ(opened->signed_part, part);
    EXPECT_TRUE(wallet_link::verify_body("accept", opened->signed_part, opened->sender));
    // Only the addressee opens it.
    EXPECT_FALSE(wallet_link::open_wrap(kStranger, answer["wrap"][i]).has_value());
  }
}

TEST(GiftWrapOpen, opens_our_own_packing_as_our_own_message) {
  // A desk reading its own outgoing wrap back (sender = own key) takes it:
  // the rumor's "p" is the phone, not us.
  const auto wrap = wallet_link::pack(kDesk, key_text(kPhone), "revoke", signed_part());
  ASSERT_TRUE(wrap.has_value());
  // The wrap is addressed to the phone, so the phone's secret opens it and the desk is reported as
  // sender. The part was signed for "seen" and travels here as "revoke", again without open_wrap
  // objecting.
  const auto by_phone = wallet_link::open_wrap(kPhone, *wrap);
  ASSERT_TRUE(by_phone.has_value());
  EXPECT_EQ(by_phone->sender, key_text(kDesk));
  EXPECT_EQ(by_phone->kind, "revoke");
  EXPECT_EQ(by_phone->signed_part, signed_part());
}

TEST(GiftWrapOpen, follows_each_rule_of_the_reader) {
  const std::string desk = key_text(kDesk);
  const std::string phone = key_text(kPhone);
  const std::string stranger = key_text(kStranger);
  const Json part = *wallet_link::sign_body("request", Json::parse(R"({"v":1})"), kPhone);
  const std::string good_envelope = envelope("request", part);
  // The same key in upper-case hex. The reader compares key texts exactly, so this spelling must
  // not count as the desk.
  std::string upper_desk = desk;
  for (auto& c : upper_desk) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  // Changes one member of a copy and leaves the rest alone, including "id". Use rumor_of instead
  // when the id should match the changed value.
  auto with = [](Json r, const char* key, Json v) {
    r[key] = std::move(v);
    return r;
  };
  const Json good = rumor_of(phone, p_to(desk), good_envelope);

  // An envelope whose JSON closes only at character 8 001, and one of exactly
  // 8 000 characters of three-byte text.
  const std::string base = envelope("request", with(part, "pad", ""));
  // Guards the subtraction in the next line: the sizes are unsigned, so a base longer than 8 001
  // would wrap round to a huge padding.
  ASSERT_LT(base.size(), 8'000U);
  const std::string long_tail = envelope("request", with(part, "pad", std::string(8'001 - base.size(), 'x')));
  ASSERT_EQ(long_tail.size(), 8'001U);
  std::string pad_chars;
  // Adds one character of three bytes for each one missing up to 8 000, so the character count
  // lands on the limit while the byte count goes far beyond it.
  for (std::size_t i = base.size(); i < 8'000; ++i) pad_chars += "한";
  const std::string exactly = envelope("request", with(part, "pad", pad_chars));
  std::size_t exactly_chars = 0;
  // Counts characters by skipping UTF-8 continuation bytes, those of the form 10xxxxxx.
  for (unsigned char c : exactly) exactly_chars += (c & 0xC0) != 0x80;
  ASSERT_EQ(exactly_chars, 8'000U);
  // At more than 16 000 bytes this envelope would be refused by a limit counted in bytes, so its
  // opening shows that characters are counted.
  ASSERT_GT(exactly.size(), 8'000U * 2);

  // The reader has to pass over another tag, an empty one and one without a value before it
  // reaches the right "p".
  Json wrong_kind_tags = Json::parse(R"([["e","x"],[],["q"]])");
  wrong_kind_tags.push_back(Json::array({"p", desk}));
  // The first "p" tag decides. It has no value here, and the correct one after it must not make up
  // for that.
  Json first_p_short = Json::array({Json::array({"p"}), Json::array({"p", desk})});

  struct Case {
    const char* what;
    Json wrap;
    bool opens;
  };
  // The wraps that open mark the edges of the rules, the others lie just outside. Time 0 opens, -1
  // and 2^53 do not. An envelope followed by 9 000 spaces opens, but one whose last brace is
  // character 8 001 does not: what counts is where the JSON closes, not how long the content is.
  std::vector<Case> cases = {
      {"a plain message", wrap_rumor(kPhone, good, desk), true},
      {"p after other tags", wrap_rumor(kPhone, rumor_of(phone, wrong_kind_tags, good_envelope), desk), true},
      {"8 000 characters exactly", wrap_rumor(kPhone, rumor_of(phone, p_to(desk), exactly), desk), true},
      {"JSON within 8 000 characters, more after", wrap_rumor(kPhone, rumor_of(phone, p_to(desk), good_envelope + std::string(9'000, ' ')), desk), true},
      {"created_at 0", wrap_rumor(kPhone, rumor_of(phone, p_to(desk), good_envelope, 0), desk), true},
      {"kind seen", wrap_rumor(kPhone, rumor_of(phone, p_to(desk), envelope("seen", part)), desk), false},
      {"kind not a string", wrap_rumor(kPhone, rumor_of(phone, p_to(desk), R"({"swwl1":1,"s":{}})"), desk), false},
      {"s not an object", wrap_rumor(kPhone, rumor_of(phone, p_to(desk), envelope("request", Json::array())), desk), false},
      {"no s", wrap_rumor(kPhone, rumor_of(phone, p_to(desk), R"({"swwl1":"request"})"), desk), false},
      {"content not JSON", wrap_rumor(kPhone, rumor_of(phone, p_to(desk), "hello"), desk), false},
      {"JSON closing at character 8 001", wrap_rumor(kPhone, rumor_of(phone, p_to(desk), long_tail), desk), false},
      {"rumor by another key than the seal", wrap_rumor(kPhone, rumor_of(stranger, p_to(desk), good_envelope), desk), false},
      {"p in upper case", wrap_rumor(kPhone, rumor_of(phone, p_to(upper_desk), good_envelope), desk), false},
      {"p to someone else", wrap_rumor(kPhone, rumor_of(phone, p_to(stranger), good_envelope), desk), false},
      {"first p tag has no value", wrap_rumor(kPhone, rumor_of(phone, first_p_short, good_envelope), desk), false},
      {"no p tag", wrap_rumor(kPhone, rumor_of(phone, Json::array(), good_envelope), desk), false},
      {"tags not an array", wrap_rumor(kPhone, with(good, "tags", Json::object()), desk), false},
      {"no tags", wrap_rumor(kPhone, [&] { Json r = good; r.erase("tags"); return r; }(), desk), false},
      {"wrong rumor id", wrap_rumor(kPhone, with(good, "id", std::string(64, '0')), desk), false},
      {"rumor kind 13", wrap_rumor(kPhone, with(good, "kind", 13), desk), false},
      {"created_at negative", wrap_rumor(kPhone, rumor_of(phone, p_to(desk), good_envelope, -1), desk), false},
      {"created_at 2^53", wrap_rumor(kPhone, with(good, "created_at", 9'007'199'254'740'992LL), desk), false},
      {"created_at a float", wrap_rumor(kPhone, with(good, "created_at", 1.7e9), desk), false},
      {"content not a string", wrap_rumor(kPhone, with(good, "content", Json::object()), desk), false},
      {"seal of kind 14", wrap_rumor(kPhone, good, desk, 14), false},
      {"wrap of kind 1058", wrap_rumor(kPhone, good, desk, 13, 1058), false},
      {"wrap for another key", wrap_rumor(kPhone, good, stranger), false},
  };
  // The rumor's sender is the seal's author: a seal by the stranger carrying the phone's rumor.
  cases.push_back({"seal by a key other than the rumor's", wrap_rumor(kStranger, good, desk), false});
  {
    Json w = wrap_rumor(kPhone, good, desk);
    std::string sig = w["sig"].get<std::string>();
    // Picks a digit that differs from the present one, so the signature is sure to change and
    // still reads as hex.
    sig[10] = sig[10] == '0' ? '1' : '0';
    w["sig"] = sig;
    cases.push_back({"wrap signature broken", w, false});
  }
  {
    Json seal = layer(kPhone, desk, 13, Json::array(), good.dump());
    seal["created_at"] = seal["created_at"].get<std::int64_t>() + 1;  // its id no longer matches
    // The spoiled seal goes into a freshly signed wrap. The outer checks pass, and the refusal has
    // to come from checking the seal itself.
    cases.push_back({"seal fails verification", layer(*identity::random_key(), desk, 1059, p_to(desk), seal.dump()), false});
  }
  {
    // The seal's "pubkey" in upper case: relay::verify may read hex of either
    // case, the reader takes only key texts.
    Json seal = layer(kPhone, desk, 13, Json::array(), good.dump());
    std::string pk = seal["pubkey"].get<std::string>();
    for (auto& c : pk) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    seal["pubkey"] = pk;
    cases.push_back({"seal key in upper case", layer(*identity::random_key(), desk, 1059, p_to(desk), seal.dump()), false});
  }
  // Here the wrap is valid and decrypts, but what comes out is not a seal: first no JSON at all,
  // then JSON that is not an object.
  cases.push_back({"seal not JSON", layer(*identity::random_key(), desk, 1059, p_to(desk), "not json"), false});
  cases.push_back({"seal an array", layer(*identity::random_key(), desk, 1059, p_to(desk), "[1,2]"), false});
  cases.push_back({"not an object", Json::array({1059}), false});

  for (const auto& c : cases) {
    const auto opened = wallet_link::open_wrap(kDesk, c.wrap);
    EXPECT_EQ(opened.has_value(), c.opens) << c.what;
    // The fields are read only when the wrap opened and was meant to. A wrong outcome is reported
    // by the check above without touching an empty result.
    if (opened && c.opens) {
      EXPECT_EQ(opened->sender, phone) << c.what;
      EXPECT_EQ(opened->kind, "request") << c.what;
    }
  }
}

// ---- Properties under the sanitizers ----

RC_GTEST_PROP(Nip44Decrypt, takes_arbitrary_text_without_harm, (const std::string& text)) {
  const auto key = secret_of<32>(std::string(64, '1'));
  RC_ASSERT(!wallet_link::nip44_decrypt(text, key).has_value());
  // Text of the right size and alphabet, so the deeper steps run too.
  const auto n = *rc::gen::inRange<std::size_t>(33, 400);
  // n runs from 33 to 399, since the upper bound of inRange is excluded, so the texts are 132 to 1
  // 596 characters long and divisible by four.
  const auto chars = *rc::gen::container<std::string>(
      n * 4, rc::gen::element('A', 'g', 'z', '0', '9', '+', '/', 'Q', 'w'));
  // A leading "A" gives six zero bits, so the next character sets the version byte. "g" is index
  // 32, binary 100000, whose top two bits make that byte 2. Texts that start with "Ag" therefore
  // get past the version check and on to the MAC.
  const std::string payload = "A" + chars.substr(1);
  RC_ASSERT(!wallet_link::nip44_decrypt(payload, key).has_value());
}

RC_GTEST_PROP(Nip44Decrypt, refuses_every_change_to_a_valid_payload, ()) {
  const auto key = secret_of<32>(std::string(64, '1'));
  const auto plain = *rc::gen::nonEmpty(rc::gen::container<std::string>(rc::gen::inRange<char>('a', 'z')));
  const auto nonce = *rc::gen::container<std::vector<std::uint8_t>>(32, rc::gen::arbitrary<std::uint8_t>());
  // The generated vector holds exactly 32 bytes, which the fixed-size span requires.
  const auto payload = *wallet_link::nip44_encrypt(plain, key, std::span<const std::uint8_t, 32>(nonce.data(), 32));
  std::string changed = payload;
  const auto at = *rc::gen::inRange<std::size_t>(0, changed.size());
  const char to = *rc::gen::element('A', 'B', 'a', '0', '+', '/', '=', '#', ' ', '\0');
  // Discards the draws that would leave the payload as it was; without this the last assertion
  // would fail on a valid payload. The replacements include characters outside the alphabet, "="
  // in odd places and a zero byte.
  RC_PRE(changed[at] != to);
  changed[at] = to;
  RC_ASSERT(wallet_link::nip44_decrypt(payload, key) == plain);
  RC_ASSERT(!wallet_link::nip44_decrypt(changed, key).has_value());
}

// Changes one thing somewhere in a JSON value: a member dropped or retyped,
// a character of a text changed, a number moved.
Json mutate(Json v) {
  // Collects pointers to all values in the tree, the root included, using a stack instead of
  // recursion. They stay valid because nothing is changed until one has been chosen, and then just
  // that one is edited.
  std::vector<Json*> nodes;
  std::vector<Json*> stack = {&v};
  while (!stack.empty()) {
    Json* n = stack.back();
    stack.pop_back();
    nodes.push_back(n);
    if (n->is_structured())
      for (auto& c : *n) stack.push_back(&c);
  }
  Json& node = *nodes[*rc::gen::inRange<std::size_t>(0, nodes.size())];
  // Draws 0 to 4, with 3 and 4 both going to the default branch. A change that does not suit the
  // chosen value falls through to the next one. The result can still equal the input, for instance
  // when a number moves by 0, so callers must not assume that it will be refused.
  switch (*rc::gen::inRange(0, 5)) {
    case 0:
      if (node.is_object() && !node.empty()) {
        node.erase(node.begin());
        break;
      }
      [[fallthrough]];
    case 1:
      node = *rc::gen::element<Json>(Json(nullptr), Json(1059), Json(13), Json(1.5), Json("x"), Json::array(),
                                     Json::object());
      break;
    case 2:
      if (node.is_string() && !node.get_ref<const std::string&>().empty()) {
        auto& s = node.get_ref<std::string&>();
        // The mask is 1 to 127, so the byte does change and its top bit stays. ASCII remains
        // ASCII, but a multi-byte character can break. Invalid text is replaced by "?" because
        // dump would throw on it.
        s[*rc::gen::inRange<std::size_t>(0, s.size())] ^= static_cast<char>(*rc::gen::inRange(1, 128));
        if (!text::utf8_valid(s)) s = "?";
        break;
      }
      [[fallthrough]];
    default:
      if (node.is_number_integer()) {
        node = node.get<std::int64_t>() + *rc::gen::inRange<std::int64_t>(-3, 4);
      } else {
        // Values that are not integers are put inside a one-element array, which changes their
        // type and keeps their content.
        node = Json::array({std::move(node)});
      }
  }
  return v;
}

RC_GTEST_PROP(GiftWrapOpen, opens_a_changed_wrap_never_differently, ()) {
  // Packed and opened once, then shared by all runs of the property. mutate takes its argument by
  // value, so the shared wrap stays as it was.
  static const Json wrap = *wallet_link::pack(kPhone, key_text(kDesk), "request",
                                              *wallet_link::sign_body("request", Json::parse(R"({"v":1})"), kPhone));
  static const auto original = wallet_link::open_wrap(kDesk, wrap);
  RC_ASSERT(original.has_value());
  const Json changed = mutate(wrap);
  const auto opened = wallet_link::open_wrap(kDesk, changed);
  // Only a change the signatures do not cover (the wrap id's letter case,
  // which the event check reads either way) may leave it openable.
  if (opened) {
    RC_ASSERT(opened->sender == original->sender);
    RC_ASSERT(opened->signed_part == original->signed_part);
  }
}

RC_GTEST_PROP(GiftWrapOpen, takes_changed_inner_layers_without_harm, ()) {
  const std::string desk = key_text(kDesk);
  const std::string phone = key_text(kPhone);
  const Json part = *wallet_link::sign_body("request", Json::parse(R"({"v":1})"), kPhone);
  const Json rumor = rumor_of(phone, p_to(desk), envelope("request", part));
  // Chooses the layer to damage. A changed seal keeps its old signature and sits in a valid wrap.
  // A changed rumor is sealed and signed after the change, so both signatures hold and the reader
  // has only its own rules for the rumor to go by.
  const bool in_seal = *rc::gen::arbitrary<bool>();
  Json wrap;
  if (in_seal) {
    Json seal = mutate(layer(kPhone, desk, 13, Json::array(), rumor.dump()));
    wrap = layer(*identity::random_key(), desk, 1059, p_to(desk), seal.dump());
  } else {
    wrap = wrap_rumor(kPhone, mutate(rumor), desk);
  }
  const auto opened = wallet_link::open_wrap(kDesk, wrap);
  // Refusing is a fine outcome, and so is opening, since some changes break no rule. If it opens,
  // the sender must still be the seal's author and the signed part an object.
  if (opened) {
    RC_ASSERT(opened->sender == phone);
    RC_ASSERT(opened->signed_part.is_object());
  }
}

}  // namespace
}  // namespace giftwrap_test
