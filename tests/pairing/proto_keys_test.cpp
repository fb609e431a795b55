// The desk's pairing keys, the pairing link, the hello and its answers,
// checked against the phone's side in tests/oracle/pairing.mjs where a value
// crosses to the phone.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/hex.h"
#include "common/json.h"
#include "pairing/proto.h"
#include "support/oracle.h"

namespace pp = pairing::proto;

// Named, so helpers of the test files built together stay apart.
namespace proto_keys_test {
namespace {

// Checks the keys, small helpers, pairing link, hello and answers of pairing::proto, mostly
// through tables in which a row bends one input and names the expected verdict. Values that the
// phone computes as well, such as public keys, the shared secret, the hello room and the
// fingerprint, are sent to oracle::run and compared with its answer. Fixed secrets from bytes32
// keep those comparisons repeatable, and hello cases start from a fresh valid_hello(). The tests
// share only constants, so they can run in any order.
std::array<std::uint8_t, 32> bytes32(std::uint8_t fill, std::uint8_t last) {
  std::array<std::uint8_t, 32> b{};
  b.fill(fill);
  b[31] = last;
  return b;
}

// These have just the shape of a public key, 64 lower-case hex digits. That is enough for the link
// and hello checks, which look at the text and not at the curve.
const std::string kHexA(64, 'a');
const std::string kHexB(64, 'b');

// Builds a new object on each call, so a case can change its copy without touching the next one.
Json valid_hello() {
  return Json::parse(R"({"v":1,"t":"hello","phone_sign":")" + kHexA + R"(","phone_dh":")" + kHexB +
                     R"(","name":"사장님 폰","want":["view","money"],"ts":1700000000000})");
}

}  // namespace

TEST(PairingKeys, keys_from_secrets_match_noble_and_round_trip_through_device_json) {
  // The last byte differs from the rest so that a reversed byte order would give other keys and
  // fail.
  const auto sign_sk = bytes32(0x11, 0x22);
  const auto dh_sk = bytes32(0x33, 0x44);
  auto keys = pp::DeviceKeys::from_secrets(sign_sk, dh_sk);
  ASSERT_TRUE(keys);
  // The oracle receives the secrets as hex and derives the public halves on its own.
  const Json answer = oracle::run(
      "pairing.mjs", {{"keys", Json::array({{{"sign_sk", hex::encode(sign_sk)}, {"dh_sk", hex::encode(dh_sk)}}})}});
  EXPECT_EQ(keys->sign_pub, answer["keys"][0]["sign_pub"]);
  EXPECT_EQ(keys->dh_pub, answer["keys"][0]["dh_pub"]);

  const std::string file = keys->encode_local();
  // The exact text pins the key order and the absence of spaces. Only the two secrets are stored;
  // the public keys compared below are derived again on loading.
  EXPECT_EQ(file, R"({"v":1,"sign_sk":")" + hex::encode(sign_sk) + R"(","dh_sk":")" + hex::encode(dh_sk) + "\"}");
  auto back = pp::DeviceKeys::decode_local(file);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->sign_pub, keys->sign_pub);
  EXPECT_EQ(back->dh_pub, keys->dh_pub);
  // The signing secret is covered through its public key; the key agreement secret is also
  // compared byte by byte.
  EXPECT_EQ(back->dh_secret.bytes, dh_sk);
}

TEST(PairingKeys, generated_keys_differ_and_reload) {
  auto a = pp::DeviceKeys::generate();
  auto b = pp::DeviceKeys::generate();
  // Both results are checked before either is dereferenced, since generating keys can fail.
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->sign_pub, b->sign_pub);
  EXPECT_NE(a->dh_pub, b->dh_pub);
  // Writing and reading back must give the same identity, or a desk would lose its phones after a
  // restart.
  auto again = pp::DeviceKeys::decode_local(a->encode_local());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->sign_pub, a->sign_pub);
}

TEST(PairingKeys, invalid_signing_secrets_are_refused) {
  const std::array<std::uint8_t, 32> zero{};
  // The secp256k1 group order n: not below itself.
  const auto order = *hex::decode("fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141");
  std::array<std::uint8_t, 32> n{};
  std::copy(order.begin(), order.end(), n.begin());
  const auto dh = bytes32(1, 2);
  // Valid signing secrets run from 1 to n - 1, so 0 and n are the nearest refused values on either
  // side.
  for (const auto& sk : {zero, n}) {
    auto keys = pp::DeviceKeys::from_secrets(sk, dh);
    ASSERT_FALSE(keys);
    EXPECT_EQ(keys.error().text(), "bad_device_key");
  }
  // The last byte of n is 0x41, so taking one away needs no borrow and changes just this byte.
  n[31] = 0x40;  // n - 1 is the largest valid secret
  EXPECT_TRUE(pp::DeviceKeys::from_secrets(n, dh));
}

TEST(PairingKeys, device_json_checks) {
  const std::string sk = hex::encode(bytes32(0x11, 0x22));
  const std::string dh = hex::encode(bytes32(0x33, 0x44));
  struct Case {
    std::string text;
    bool ok;
  };
  std::string upper = sk;
  // 'A' is still a hex digit and the length stays 64, so the upper case is the sole reason for the
  // refusal.
  upper[0] = 'A';
  // The version is compared as a number: 1.0 passes, while "1", 2 and a missing v do not. Key
  // order is free and unknown keys are ignored, but both secrets must be present at full length in
  // lower case.
  const std::vector<Case> cases = {
      {R"({"v":1,"sign_sk":")" + sk + R"(","dh_sk":")" + dh + "\"}", true},
      {R"({"v":1.0,"sign_sk":")" + sk + R"(","dh_sk":")" + dh + "\"}", true},
      {R"({"dh_sk":")" + dh + R"(","extra":[1],"sign_sk":")" + sk + R"(","v":1})", true},
      {R"({"v":1,"sign_sk":")" + upper + R"(","dh_sk":")" + dh + "\"}", false},
      {R"({"v":1,"sign_sk":")" + sk + "\"}", false},
      {R"({"v":2,"sign_sk":")" + sk + R"(","dh_sk":")" + dh + "\"}", false},
      {R"({"sign_sk":")" + sk + R"(","dh_sk":")" + dh + "\"}", false},
      {R"({"v":"1","sign_sk":")" + sk + R"(","dh_sk":")" + dh + "\"}", false},
      {R"({"v":1,"sign_sk":")" + sk.substr(2) + R"(","dh_sk":")" + dh + "\"}", false},
      {R"([1])", false},
      {"", false},
      {"{", false},
  };
  for (const auto& c : cases) {
    auto keys = pp::DeviceKeys::decode_local(c.text);
    EXPECT_EQ(keys.has_value(), c.ok) << c.text;
    // Text that is not JSON, such as "" or "{", gives the same error code as a wrong field, and no
    // exception reaches the caller.
    if (!c.ok) {
      EXPECT_EQ(keys.error().code(), "bad_device_key") << c.text;
    }
  }
}

TEST(PairingHelpers, unhex_takes_only_exact_lower_case_hex) {
  // unhex has no error of its own; it hands back the one the caller passes in.
  const pp::PairingError bad{"bad"};
  // The first argument counts bytes, not digits: 32 needs 64 digits, and 24 below needs 48.
  auto ok = pp::unhex(32, kHexA, bad);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->size(), 32u);
  EXPECT_EQ((*ok)[0], 0xaa);
  EXPECT_EQ(pp::unhex(24, std::string(48, 'f'), bad)->size(), 24u);
  std::string with_upper = kHexA;
  with_upper[10] = 'A';
  // In turn: one upper-case digit, 63 digits, 65 digits, 64 characters that are not hex, and
  // nothing at all.
  for (const std::string& text : {with_upper, kHexA.substr(1), kHexA + "a", std::string(64, 'g'), std::string()}) {
    auto r = pp::unhex(32, text, bad);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().text(), "bad");
  }
}

TEST(PairingHelpers, sha256_hashes_the_concatenation) {
  // SHA-256("abc").
  const auto d = pp::sha256({pp::bytes_of("a"), pp::bytes_of(""), pp::bytes_of("bc")});
  // Splitting the input as "a", "", "bc" gives the plain digest of "abc", so no separator or
  // length is mixed in between the parts. Callers must keep ambiguous splits apart themselves.
  EXPECT_EQ(hex::encode(d), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(PairingHelpers, safe_int_limits) {
  struct Case {
    const char* json;
    std::optional<std::int64_t> want;
  };
  // The limit is 2^53 - 1 on both sides, the range in which a JavaScript number holds every
  // integer exactly. 2^53 is refused although a double can hold it. A whole number written as 5.0
  // counts as 5, but text, booleans, null and arrays are not converted.
  const std::vector<Case> cases = {
      {"9007199254740991", 9007199254740991},
      {"9007199254740992", std::nullopt},
      {"-9007199254740991", -9007199254740991},
      {"-9007199254740992", std::nullopt},
      {"18446744073709551615", std::nullopt},
      {"5.0", 5},
      {"-0.0", 0},
      {"1.5", std::nullopt},
      {"1e300", std::nullopt},
      {"\"5\"", std::nullopt},
      {"true", std::nullopt},
      {"null", std::nullopt},
      {"[5]", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(pp::safe_int(Json::parse(c.json)), c.want) << c.json;
}

TEST(PairingHelpers, derive_shared_matches_noble_and_refuses_bad_keys) {
  auto desk = pp::DeviceKeys::from_secrets(bytes32(1, 1), bytes32(2, 2));
  auto phone = pp::DeviceKeys::from_secrets(bytes32(3, 3), bytes32(4, 4));
  ASSERT_TRUE(desk && phone);
  // The desk combines its own secret with the phone's public key; the oracle below does the
  // reverse with the phone's secret and the desk's public key. Both must reach the same 32 bytes.
  auto shared = pp::derive_shared(desk->dh_secret.span(), phone->dh_pub);
  ASSERT_TRUE(shared);
  const Json answer = oracle::run(
      "pairing.mjs",
      {{"shared", Json::array({{{"dh_sk", hex::encode(bytes32(4, 4))}, {"peer_dh", desk->dh_pub}}})}});
  EXPECT_EQ(hex::encode(shared->bytes), answer["shared"][0]);

  // The first two digits become "FF", still 64 hex digits, to show that the case of a peer key
  // matters.
  std::string upper = phone->dh_pub;
  upper[0] = 'F';
  upper[1] = 'F';
  // The all-zero point and the point of order 1 (u = 1) both give a zero secret.
  const std::string order_one = "01" + std::string(62, '0');
  // Unusable points and badly written keys end in one error, so a caller has a single failure to
  // handle. The last entry is one byte short.
  for (const std::string& peer : {std::string(64, '0'), order_one, upper, phone->dh_pub.substr(2)}) {
    auto r = pp::derive_shared(desk->dh_secret.span(), peer);
    ASSERT_FALSE(r) << peer;
    EXPECT_EQ(r.error().code(), "bad_peer_key");
  }
}

TEST(PairingLink, hello_room_matches_noble) {
  std::array<std::uint8_t, 16> code{};
  // The bytes run from 0xf0 to 0xff, so the cast loses nothing. All differ, which makes a swapped
  // order visible.
  for (std::size_t i = 0; i < code.size(); ++i) code[i] = static_cast<std::uint8_t>(0xf0 + i);
  // Both the room name and its key follow from the code alone, which is how a phone that scanned
  // the code finds the same room.
  const pp::Room room = pp::hello_room(code);
  const Json answer = oracle::run("pairing.mjs", {{"hello_room", Json::array({hex::encode(code)})}});
  EXPECT_EQ(room.room, answer["hello_room"][0]["room"]);
  EXPECT_EQ(hex::encode(room.key.bytes), answer["hello_room"][0]["key"]);
}

TEST(PairingLink, link_is_built_in_order_with_the_name_encoded) {
  const std::string code(32, 'c');
  // The name mixes a Hangul syllable, a space and the punctuation that JavaScript's
  // encodeURIComponent leaves alone, so both sides must agree on what gets escaped.
  auto link = pp::build_pair_qr(kHexA, kHexB, code, "홍 A-_.!~*'()", {"wss://relay.example.com/relay"}, 1700000120,
                                std::string("ws://192.168.1.20:8790/api/relay"));
  ASSERT_TRUE(link);
  // The syllable turns into its three UTF-8 bytes, %ED%99%8D, and the space into %20, not "+". The
  // relay addresses go in unescaped, with the local one before the remote ones.
  EXPECT_EQ(*link, "sablewick://pair?v=1&s=" + kHexA + "&x=" + kHexB + "&c=" + code +
                       "&e=1700000120&n=%ED%99%8D%20A-_.!~*'()&l=ws://192.168.1.20:8790/api/relay"
                       "&r=wss://relay.example.com/relay");
  auto bare = pp::build_pair_qr(kHexA, kHexB, code, "가게", {}, 1);
  ASSERT_TRUE(bare);
  // Without a local address and relays, their keys are left out altogether instead of standing
  // empty. An expiry of 1 is the smallest one allowed, as 0 is refused in the next test.
  EXPECT_EQ(*bare, "sablewick://pair?v=1&s=" + kHexA + "&x=" + kHexB + "&c=" + code + "&e=1&n=%EA%B0%80%EA%B2%8C");
  EXPECT_EQ(bare->find("&r="), std::string::npos);
}

TEST(PairingLink, every_bad_input_gives_qr_invalid) {
  const std::string code(32, 'c');
  const std::vector<std::string> one = {"wss://relay.example.com/relay"};
  std::string upper = kHexA;
  upper[3] = 'A';
  struct Case {
    std::string sign, dh, code, name;
    std::vector<std::string> relays;
    std::int64_t expiry;
    std::optional<std::string> lan;
  };
  // One field is wrong per row: digit case, key length, code length, an expiry of zero or below, a
  // leading space in the name, a local address outside the private ranges, and a relay given
  // twice. The rest stays valid, so the refusal can come from that field alone.
  const std::vector<Case> cases = {
      {upper, kHexB, code, "가게", one, 10, {}},
      {kHexA, kHexB.substr(1), code, "가게", one, 10, {}},
      {kHexA, kHexB, code + "cc", "가게", one, 10, {}},
      {kHexA, kHexB, code, "가게", one, 0, {}},
      {kHexA, kHexB, code, "가게", one, -5, {}},
      {kHexA, kHexB, code, " 가게", one, 10, {}},
      {kHexA, kHexB, code, "가게", one, 10, std::string("ws://11.0.0.1:8790/relay")},
      {kHexA, kHexB, code, "가게", {one[0], one[0]}, 10, {}},
  };
  for (const auto& c : cases) {
    auto r = pp::build_pair_qr(c.sign, c.dh, c.code, c.name, c.relays, c.expiry, c.lan);
    ASSERT_FALSE(r) << c.name << " " << c.expiry;
    EXPECT_EQ(r.error().code(), "qr_invalid");
  }
}

TEST(PairingLink, names) {
  std::string forty(40, 'a');
  // The limit is 40 bytes of UTF-8, not characters. A Hangul syllable takes 3 bytes, so 13 of them
  // (39) fit and 14 (42) do not. Spaces are fine inside but not at the ends, wide and non-breaking
  // ones included. Control characters, zero-width characters and marks that change the text
  // direction are refused, because a name holding them could look like another on screen; so is
  // text that is not UTF-8.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"가게", true},
      {"a b", true},
      {forty, true},
      {forty + "a", false},
      {std::string(13 * 3, 'x'), true},
      {"가나다라마바사아자차카타파", true},     // 13 syllables, 39 bytes
      {"가나다라마바사아자차카타파하", false},  // 14 syllables, 42 bytes
      {"", false},
      {" ", false},
      {" a", false},
      {"a ", false},
      {"\u3000a", false},
      {"a\u00a0", false},
      {"a\u200bb", false},
      {"a\u202eb", false},
      {"a\u2066b", false},
      {"a\ufeffb", false},
      {"a\tb", false},
      {"a\x7f", false},
      {"a\u0085b", false},
      {"\xff", false},
  };
  for (const auto& [name, ok] : cases) EXPECT_EQ(pp::is_valid_name(name), ok) << name;
}

TEST(PairingLink, lan_relay_urls) {
  // A local address needs ws, a private IPv4 address (10.x, 172.16 to 172.31 or 192.168.x), an
  // explicit port and one of the two relay paths. Leading zeros are refused in the address and in
  // the port, so one address has one spelling.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"ws://192.168.1.20:8790/api/relay", true},
      {"ws://10.0.0.1:1/relay", true},
      {"ws://172.16.0.1:65535/relay", true},
      {"ws://172.31.255.255:8790/relay", true},
      {"ws://192.168.1.20/api/relay", false},
      {"ws://11.0.0.1:8790/relay", false},
      {"ws://172.32.0.1:8790/relay", false},
      {"ws://172.15.0.1:8790/relay", false},
      {"ws://10.0.0.01:8790/relay", false},
      {"ws://10.0.0.1:0/relay", false},
      {"ws://10.0.0.1:65536/relay", false},
      {"ws://10.0.0.1:08790/relay", false},
      {"ws://10.0.0.1:8790/relays", false},
      {"ws://10.0.0.1:8790/", false},
      {"ws://10.0.0.1:8790", false},
      {"ws://10.0.0.256:8790/relay", false},
      {"ws://10.0.0:8790/relay", false},
      {"ws://10.0.0.1.1:8790/relay", false},
      {"ws://10.0.0.1:87:90/relay", false},
      {"wss://10.0.0.1:8790/relay", false},
  };
  for (const auto& [url, ok] : cases) EXPECT_EQ(pp::is_lan_relay_url(url), ok) << url;
}

TEST(PairingLink, remote_relay_urls_and_lists) {
  const std::string long_host = std::string(60, 'a') + "." + std::string(60, 'b') + "." + std::string(60, 'c') + ".com";
  // A remote address needs wss and a lower-case host name with a dot in it; a plain IPv4 address
  // is refused. A label may not be empty, start or end with a hyphen, or reach 64 characters. The
  // port may be left out, but a colon must be followed by a valid one.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"wss://relay.example.com/relay", true},
      {"wss://relay.example.com:443/api/relay", true},
      {"wss://a.b1/relay", true},
      {"wss://relay.example.com", false},
      {"wss://relay.example.com/", false},
      {"wss://Relay.example.com/relay", false},
      {"wss://1.2.3.4/relay", false},
      {"wss://localhost/relay", false},
      {"wss://-a.example.com/relay", false},
      {"wss://a-.example.com/relay", false},
      {"wss://a..com/relay", false},
      {"wss://relay.example.com:/relay", false},
      {"wss://relay.example.com:0/relay", false},
      {"wss://:443/relay", false},
      {"wss://relay.example.com/Relay", false},
      {"ws://relay.example.com/relay", false},
      {"wss://" + std::string(64, 'a') + ".com/relay", false},
      {"wss://" + long_host + "/relay", true},
      {"wss://" + long_host + ".relay.example.org/relay", false},  // over 200 bytes
  };
  for (const auto& [url, ok] : cases) EXPECT_EQ(pp::is_remote_relay_url(url), ok) << url;

  const std::string a = "wss://a.example.com/relay", b = "wss://b.example.com/relay", c = "wss://c.example.com/relay",
                    d = "wss://d.example.com/relay";
  // Having no relay is allowed; three is the most, and a repeated address spoils the whole list.
  EXPECT_TRUE(pp::valid_relay_list({}));
  EXPECT_TRUE(pp::valid_relay_list({a, b, c}));
  EXPECT_FALSE(pp::valid_relay_list({a, b, c, d}));
  EXPECT_FALSE(pp::valid_relay_list({a, a}));
  EXPECT_FALSE(pp::valid_relay_list({a, "wss://x/relay"}));
  // The same rules apply to a JSON value, which must also be an array holding nothing but text: a
  // single address or null does not count as a list.
  EXPECT_TRUE(pp::valid_relay_value(Json::array()));
  EXPECT_TRUE(pp::valid_relay_value(Json::array({a, b})));
  EXPECT_FALSE(pp::valid_relay_value(Json::array({a, 1})));
  EXPECT_FALSE(pp::valid_relay_value(Json::array({a, a})));
  EXPECT_FALSE(pp::valid_relay_value(Json(a)));
  EXPECT_FALSE(pp::valid_relay_value(Json(nullptr)));

  // The port is checked as text, so a sign, an empty string and a number too large for 16 bits all
  // have to be refused.
  EXPECT_TRUE(pp::valid_port("65535"));
  EXPECT_FALSE(pp::valid_port("65536"));
  EXPECT_FALSE(pp::valid_port("100000"));
  EXPECT_FALSE(pp::valid_port(""));
  EXPECT_FALSE(pp::valid_port("+80"));
  EXPECT_TRUE(pp::relay_path("/relay"));
  // The path must match exactly; a trailing slash makes it a different one.
  EXPECT_FALSE(pp::relay_path("/relay/"));
}

TEST(PairingHello, a_valid_hello_keeps_its_values) {
  auto hello = pp::parse_hello(valid_hello());
  ASSERT_TRUE(hello);
  EXPECT_EQ(hello->phone_sign, kHexA);
  EXPECT_EQ(hello->phone_dh, kHexB);
  EXPECT_EQ(hello->name, "사장님 폰");
  EXPECT_EQ(hello->want, (std::vector<std::string>{"view", "money"}));
  EXPECT_EQ(hello->ts, 1700000000000);
}

TEST(PairingHello, hello_checks) {
  struct Case {
    const char* what;
    std::function<void(Json&)> change;
    bool ok;
  };
  // The hello is strict where device.json is lenient: an unknown key such as "lan" refuses it,
  // even when its value is null. A time of 0 and an empty want list are fine. The "want four" row
  // also repeats "view", so it breaks the rule against duplicates as well.
  const std::vector<Case> cases = {
      {"v 1.0", [](Json& h) { h["v"] = 1.0; }, true},
      {"empty want", [](Json& h) { h["want"] = Json::array(); }, true},
      {"ts 0", [](Json& h) { h["ts"] = 0; }, true},
      {"extra lan", [](Json& h) { h["lan"] = nullptr; }, false},
      {"want twice", [](Json& h) { h["want"] = Json::array({"view", "view"}); }, false},
      {"want four", [](Json& h) { h["want"] = Json::array({"view", "request", "money", "view"}); }, false},
      {"want other", [](Json& h) { h["want"] = Json::array({"admin"}); }, false},
      {"want not array", [](Json& h) { h["want"] = "view"; }, false},
      {"no want", [](Json& h) { h.erase("want"); }, false},
      {"ts -1", [](Json& h) { h["ts"] = -1; }, false},
      {"ts 1.5", [](Json& h) { h["ts"] = 1.5; }, false},
      {"ts text", [](Json& h) { h["ts"] = "1"; }, false},
      {"v 2", [](Json& h) { h["v"] = 2; }, false},
      {"v text", [](Json& h) { h["v"] = "1"; }, false},
      {"t accept", [](Json& h) { h["t"] = "accept"; }, false},
      {"upper sign", [](Json& h) { h["phone_sign"] = std::string(64, 'A'); }, false},
      {"short dh", [](Json& h) { h["phone_dh"] = std::string(62, 'b'); }, false},
      {"bad name", [](Json& h) { h["name"] = "폰 "; }, false},
      {"name number", [](Json& h) { h["name"] = 5; }, false},
      {"no name", [](Json& h) { h.erase("name"); }, false},
      {"not object", [](Json& h) { h = Json::array({h}); }, false},
  };
  for (const auto& c : cases) {
    // Starts again from a valid hello, so the change under test is the only difference.
    Json hello = valid_hello();
    c.change(hello);
    auto r = pp::parse_hello(hello);
    EXPECT_EQ(r.has_value(), c.ok) << c.what;
    // The second check keeps error() from being called on a hello that passed against expectation.
    if (!c.ok && !r) {
      EXPECT_EQ(r.error().code(), "bad_hello") << c.what;
    }
  }
}

TEST(PairingHello, fingerprint_matches_noble_and_refuses_upper_case) {
  auto keys = pp::DeviceKeys::from_secrets(bytes32(5, 6), bytes32(7, 8));
  ASSERT_TRUE(keys);
  auto fp = pp::fingerprint(keys->sign_pub, keys->dh_pub);
  ASSERT_TRUE(fp);
  const Json answer =
      oracle::run("pairing.mjs", {{"fingerprint", Json::array({{{"sign", keys->sign_pub}, {"dh", keys->dh_pub}}})}});
  EXPECT_EQ(*fp, answer["fingerprint"][0]);
  // The shape is 4-4-2: ten characters and two dashes, at positions 4 and 9.
  EXPECT_EQ(fp->size(), 12u);
  EXPECT_EQ((*fp)[4], '-');
  EXPECT_EQ((*fp)[9], '-');
  std::string upper = keys->sign_pub;
  upper[0] = 'A';
  // Malformed keys are refused instead of being hashed, so two spellings of a key cannot end up
  // with two fingerprints.
  EXPECT_EQ(pp::fingerprint(upper, keys->dh_pub).error().code(), "bad_hex");
  EXPECT_EQ(pp::fingerprint(keys->sign_pub, keys->dh_pub.substr(1)).error().code(), "bad_hex");
}

TEST(PairingAnswers, accept_is_built_in_order_and_checked) {
  const pp::Perms perms{true, true, "phone", 10};
  // A time of 0 and a sequence number of 1 are the lowest values allowed; the table below refuses
  // -1 and 0.
  auto accept = pp::build_accept(perms, "우리 가게", std::nullopt, {"wss://relay.example.com/relay"}, 0, 1);
  ASSERT_TRUE(accept);
  // The exact text fixes the key order. A missing local address is written as null, not left out.
  EXPECT_EQ(accept->dump(),
            R"({"v":1,"t":"accept","perms":{"view":true,"request":true,"money":"phone","daily_limit_rvn":10},)"
            R"("desk_name":"우리 가게","lan":null,"relays":["wss://relay.example.com/relay"],"ts":0,"seq":1})");
  auto with_lan = pp::build_accept(perms, "가게", std::string("ws://10.1.2.3:8790/relay"), {}, 5, 2);
  ASSERT_TRUE(with_lan);
  EXPECT_EQ((*with_lan)["lan"], "ws://10.1.2.3:8790/relay");

  struct Case {
    const char* what;
    pp::Perms perms;
    std::string name;
    std::optional<std::string> lan;
    std::vector<std::string> relays;
    std::int64_t ts, seq;
  };
  // A row breaks one argument each. The money value is case-sensitive, and 2^60 is above the 2^53
  // - 1 that a phone can read exactly, so it is refused here instead of being rounded there.
  const std::vector<Case> bad = {
      {"seq 0", perms, "가게", {}, {}, 0, 0},
      {"ts -1", perms, "가게", {}, {}, -1, 1},
      {"money", {true, true, "Phone", 1}, "가게", {}, {}, 0, 1},
      {"limit above safe", {true, true, "phone", std::uint64_t{1} << 60}, "가게", {}, {}, 0, 1},
      {"name", perms, "", {}, {}, 0, 1},
      {"lan", perms, "가게", std::string("ws://8.8.8.8:1/relay"), {}, 0, 1},
      {"relays", perms, "가게", {}, {"wss://a.com/x"}, 0, 1},
  };
  for (const auto& c : bad) {
    auto r = pp::build_accept(c.perms, c.name, c.lan, c.relays, c.ts, c.seq);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().code(), "bad_accept") << c.what;
  }
}

TEST(PairingAnswers, reject_values) {
  // Without a phone key or a reason, both keys stay in the message as null.
  EXPECT_EQ(pp::build_reject(std::nullopt, std::nullopt)->dump(), R"({"v":1,"t":"reject","re":null,"reason":null})");
  EXPECT_EQ(pp::build_reject(kHexA, std::string("denied"))->dump(),
            R"({"v":1,"t":"reject","re":")" + kHexA + R"(","reason":"denied"})");
  for (const char* reason : {"code_used", "expired", "denied"})
    EXPECT_TRUE(pp::build_reject(std::nullopt, std::string(reason))) << reason;
  // Just the three reasons above are known; other text is an error and is not passed on to the
  // phone.
  EXPECT_EQ(pp::build_reject(std::nullopt, std::string("timeout")).error().code(), "bad_reject");
  EXPECT_EQ(pp::build_reject(std::string(64, 'A'), std::nullopt).error().code(), "bad_reject");
  // "re" names the phone by its 64-digit key, so 32 digits are too short even though they are
  // valid hex.
  EXPECT_EQ(pp::build_reject(std::string(32, 'a'), std::nullopt).error().code(), "bad_reject");
}

}  // namespace proto_keys_test
