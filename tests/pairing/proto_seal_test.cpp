// The channel derivation, sealed chat events and channel messages, held
// against the phone's side (tests/oracle/pairing.mjs, @noble and nostr-tools).
#include <array>
#include <cctype>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/hex.h"
#include "common/json.h"
#include "pairing/proto.h"
#include "support/oracle.h"

namespace pp = pairing::proto;

// Named, so helpers of the test files built together stay apart.
namespace proto_seal_test {
namespace {

// The last byte differs from the rest, so a reversed or shifted array does not look like the right
// one. bytes32(0x21, 0x01) is 31 bytes of 0x21 and then 0x01.
std::array<std::uint8_t, 32> bytes32(std::uint8_t fill, std::uint8_t last) {
  std::array<std::uint8_t, 32> b{};
  b.fill(fill);
  b[31] = last;
  return b;
}

// Consecutive bytes make each position distinct: 0x40 gives 0x40 to 0x4f. The cast wraps values
// past 0xff.
std::array<std::uint8_t, 16> code16(std::uint8_t start) {
  std::array<std::uint8_t, 16> c{};
  for (std::size_t i = 0; i < c.size(); ++i) c[i] = static_cast<std::uint8_t>(start + i);
  return c;
}

// The four secrets all differ, so mixing up the roles or the two kinds of key changes the result.
// desk() and phone() read them on first use, inside a running test, when they are already
// initialised.
const auto kDeskSign = bytes32(0x21, 0x01);
const auto kDeskDh = bytes32(0x22, 0x02);
const auto kPhoneSign = bytes32(0x23, 0x03);
const auto kPhoneDh = bytes32(0x24, 0x04);

// Fixed secrets let the tests compare whole events byte for byte with the phone's side, which gets
// the same secrets as hex.
const pp::DeviceKeys& desk() {
  static const pp::DeviceKeys keys = *pp::DeviceKeys::from_secrets(kDeskSign, kDeskDh);
  return keys;
}

const pp::DeviceKeys& phone() {
  static const pp::DeviceKeys keys = *pp::DeviceKeys::from_secrets(kPhoneSign, kPhoneDh);
  return keys;
}

// Id and key are set directly instead of derived, so the sealing tests do not depend on the
// channel derivation. A fill of 0x31 gives an id of 31 bytes 0x31 and one 0x77, and a key of 0x6b
// bytes ending in 0x99.
pp::Room room_of(std::uint8_t fill) {
  pp::Room room;
  room.room = hex::encode(bytes32(fill, 0x77));
  room.key = pp::Key32(bytes32(fill ^ 0x5a, 0x99));
  return room;
}

std::array<std::uint8_t, 24> nonce_of(std::uint8_t fill) {
  std::array<std::uint8_t, 24> n{};
  n.fill(fill);
  return n;
}

// The phone seals `plaintext` into `room` with its own key.
Json phone_sealed(const pp::Room& room, const std::string& plaintext, std::int64_t created_at = 1700000000) {
  // The text is sent as it stands, so a test can seal what seal_message would never produce, such
  // as blanks or broken JSON. Nonce and auxiliary bytes are fixed, so equal arguments give the
  // same event.
  Json one = {{"key", hex::encode(room.key.bytes)}, {"room", room.room}, {"sign_sk", hex::encode(kPhoneSign)},
              {"created_at", created_at}, {"plaintext", plaintext}, {"nonce", hex::encode(nonce_of(7))},
              {"aux", hex::encode(bytes32(9, 9))}};
  return oracle::run("pairing.mjs", {{"seal", Json::array({one})}})["seal"][0];
}

// The order matters: the room tag comes first, and an event with the two swapped is refused.
Json std_tags(const std::string& room) { return Json::array({Json::array({"e", room}), Json::array({"t", "sablewick"})}); }

}  // namespace

TEST(PairingChannel, desk_and_phone_derive_the_same_channel) {
  const auto code = code16(0x40);
  // The desk combines its own secret with the phone's public key, while the phone below does the
  // reverse. Both add the same code and all four public keys, so one swapped argument would make
  // the results differ.
  auto channel =
      pp::derive_channel_desktop(desk().dh_secret.span(), code, desk().sign_pub, desk().dh_pub, phone().sign_pub,
                                 phone().dh_pub);
  ASSERT_TRUE(channel);
  // The desk's key goes in twice, once as the partner for the key exchange and once as one of the
  // four public keys bound into the channel.
  Json ask = {{"dh_sk", hex::encode(kPhoneDh)}, {"peer_dh", desk().dh_pub}, {"code", hex::encode(code)},
              {"desk_sign", desk().sign_pub}, {"desk_dh", desk().dh_pub}, {"phone_sign", phone().sign_pub},
              {"phone_dh", phone().dh_pub}};
  const Json answer = oracle::run("pairing.mjs", {{"channel", Json::array({ask})}})["channel"][0];
  EXPECT_EQ(hex::encode(channel->key.bytes), answer["key"]);
  EXPECT_EQ(channel->room, answer["room"]);
  // This is the short code that the two sides compare, so it has to agree digit by digit, as text.
  EXPECT_EQ(channel->sas, answer["sas"]);
}

TEST(PairingChannel, comparison_code_keeps_its_leading_zeros) {
  // Look for a code whose comparison number is below 1000, then let the phone's
  // side confirm it: the six digits must be zero-padded on both.
  std::array<std::uint8_t, 16> code{};
  std::string sas;
  // About one code in a thousand qualifies, so 50,000 tries practically always find one. sas
  // starts out empty, so the loop runs at least once.
  for (std::uint32_t i = 0; i < 50000 && !sas.starts_with("000"); ++i) {
    code = code16(0);
    // The counter is spread over the first three bytes, lowest first, so each pass has a different
    // code: 1000 becomes e8 03 00.
    code[0] = static_cast<std::uint8_t>(i);
    code[1] = static_cast<std::uint8_t>(i >> 8);
    code[2] = static_cast<std::uint8_t>(i >> 16);
    sas = pp::derive_channel_desktop(desk().dh_secret.span(), code, desk().sign_pub, desk().dh_pub,
                                     phone().sign_pub, phone().dh_pub)
              ->sas;
  }
  // code and sas were set in the same pass, so the code sent to the phone below is the one that
  // gave this number.
  ASSERT_TRUE(sas.starts_with("000")) << sas;
  EXPECT_EQ(sas.size(), 6u);
  Json ask = {{"dh_sk", hex::encode(kPhoneDh)}, {"peer_dh", desk().dh_pub}, {"code", hex::encode(code)},
              {"desk_sign", desk().sign_pub}, {"desk_dh", desk().dh_pub}, {"phone_sign", phone().sign_pub},
              {"phone_dh", phone().dh_pub}};
  EXPECT_EQ(sas, oracle::run("pairing.mjs", {{"channel", Json::array({ask})}})["channel"][0]["sas"]);
}

TEST(PairingChannel, bad_keys_give_bad_peer_key) {
  const auto code = code16(1);
  // Still 64 characters and still hex, but with a capital: keys must be lower case, so that both
  // sides feed the same text into the derivation.
  std::string upper = phone().sign_pub;
  upper[0] = 'A';
  const std::string zero(64, '0');
  struct Case {
    std::string desk_sign, desk_dh, phone_sign, phone_dh;
  };
  // Each row spoils one key and keeps the other three valid, so the refusal can be traced to that
  // key. substr(2) cuts one byte, leaving 62 digits.
  const std::vector<Case> cases = {
      {desk().sign_pub, desk().dh_pub, phone().sign_pub, zero},
      {desk().sign_pub, desk().dh_pub, upper, phone().dh_pub},
      {desk().sign_pub.substr(2), desk().dh_pub, phone().sign_pub, phone().dh_pub},
      {desk().sign_pub, "", phone().sign_pub, phone().dh_pub},
  };
  for (const auto& c : cases) {
    auto r = pp::derive_channel_desktop(desk().dh_secret.span(), code, c.desk_sign, c.desk_dh, c.phone_sign,
                                        c.phone_dh);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), "bad_peer_key");
  }
}

TEST(PairingSeal, associated_data_is_the_compact_array) {
  // Both sides authenticate this exact text along with the ciphertext, so a space after a comma or
  // a quoted time would keep each from opening what the other sealed.
  EXPECT_EQ(pp::aad(std::string(64, 'a'), std::string(64, 'b'), 1700000000),
            "[1,\"" + std::string(64, 'a') + "\",\"" + std::string(64, 'b') + "\",1700000000]");
}

TEST(PairingSeal, fixed_nonce_events_are_byte_exact_with_the_phone_side) {
  const pp::Room room = room_of(0x31);
  // The three cover an empty object, a usual message, and one with escapes, Korean text, a
  // fraction and a negative number, where two JSON writers are likeliest to differ.
  const std::vector<Json> messages = {
      Json::object(),
      Json::parse(R"({"v":1,"t":"ping","id":"00112233445566778899aabbccddeeff","seq":3,"ts":1700000000123,"body":{}})"),
      Json::parse(R"({"name":"사장님 \"폰\"\n","n":[1,2.5,-3,null,true]})"),
  };
  // Nonce and auxiliary randomness are the random inputs of sealing; with both fixed, the same
  // message gives the same ciphertext and signature on either side.
  pp::SealOptions options;
  options.nonce = nonce_of(0xab);
  options.aux_rand = bytes32(0xcd, 0xef);
  Json asks = Json::array();
  std::vector<pp::Sealed> ours;
  for (const auto& message : messages) {
    // The 999 milliseconds must be cut off, not rounded: the phone is asked for 1700000000, and
    // 1700000001 would change the id and the signature.
    auto sealed = pp::seal_message(room, desk(), message, 1700000000999, options);
    ASSERT_TRUE(sealed) << sealed.error().code();
    // The phone's side seals the desk's own plaintext with the desk's signing key, so any
    // difference comes from encryption, the event id or the signature.
    asks.push_back({{"key", hex::encode(room.key.bytes)}, {"room", room.room}, {"sign_sk", hex::encode(kDeskSign)},
                    {"created_at", 1700000000}, {"plaintext", sealed->plaintext},
                    {"nonce", hex::encode(*options.nonce)}, {"aux", hex::encode(*options.aux_rand)}});
    // The move comes last because the request above still reads the plaintext from sealed.
    ours.push_back(std::move(*sealed));
  }
  Json events = Json::array();
  for (const auto& s : ours) events.push_back(s.event.to_json());
  Json opens = Json::array();
  for (const auto& e : events) opens.push_back({{"key", hex::encode(room.key.bytes)}, {"room", room.room}, {"event", e}});
  const Json answer = oracle::run("pairing.mjs", {{"seal", asks}, {"verify", events}, {"open", opens}});
  for (std::size_t i = 0; i < messages.size(); ++i) {
    // The written texts are compared, not the values, so member order and number format have to
    // match as well.
    EXPECT_EQ(events[i].dump(), answer["seal"][i].dump()) << i;
    EXPECT_TRUE(answer["verify"][i].get<bool>()) << i;
    // If the phone could not open the event, value() yields an empty text, the comparison fails
    // and the whole answer is printed.
    EXPECT_EQ(answer["open"][i].value("plaintext", ""), messages[i].dump()) << answer["open"][i].dump();
  }
}

TEST(PairingSeal, random_nonces_differ_and_nostr_tools_accepts_every_event) {
  const pp::Room room = room_of(0x32);
  // No options are passed, so each call draws its own nonce. Message, key and time are the same in
  // both, so only the nonce can make the contents differ.
  auto a = pp::seal_message(room, desk(), {{"t", "x"}}, 1700000000000);
  auto b = pp::seal_message(room, desk(), {{"t", "x"}}, 1700000000000);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->event.content, b->event.content);
  // The signature covers the id, which is computed over the content, so it changes along with the
  // nonce.
  EXPECT_NE(a->event.sig, b->event.sig);
  const Json answer = oracle::run("pairing.mjs", {{"verify", Json::array({a->event.to_json(), b->event.to_json()})}});
  EXPECT_TRUE(answer["verify"][0].get<bool>());
  EXPECT_TRUE(answer["verify"][1].get<bool>());
}

TEST(PairingSeal, the_desk_opens_what_the_phone_sealed) {
  std::array<std::uint8_t, 16> code = code16(0x90);
  const pp::Room hello = pp::hello_room(code);
  // The hello is written by hand as text, so what the desk reads does not come from its own JSON
  // writer.
  const std::string text = R"({"v":1,"t":"hello","phone_sign":")" + phone().sign_pub + R"(","phone_dh":")" +
                           phone().dh_pub + R"(","name":"내 폰","want":["view"],"ts":1700000000000})";
  auto opened = pp::open_message(hello, phone_sealed(hello, text));
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->event.pubkey, phone().sign_pub);
  auto parsed = pp::parse_hello(opened->message);
  ASSERT_TRUE(parsed);
  // parse_hello sees only the message and cannot know who signed the event. Comparing the key
  // named inside with the event's signer is what ties the hello to the holder of that key.
  EXPECT_EQ(parsed->phone_sign, opened->event.pubkey);
  EXPECT_EQ(parsed->name, "내 폰");
}

TEST(PairingSeal, sealing_an_empty_object_gives_36_hex_of_ciphertext) {
  auto sealed = pp::seal_message(room_of(1), desk(), Json::object(), 5000);
  ASSERT_TRUE(sealed);
  EXPECT_EQ(sealed->plaintext, "{}");
  const auto& content = sealed->event.content;
  ASSERT_TRUE(content.starts_with("swchat1:"));
  // The parts are the 8 characters of the prefix, 48 hex digits for the 24-byte nonce, a colon,
  // and 36 digits for 18 bytes: the two of "{}" and a 16-byte authentication tag.
  EXPECT_EQ(content.size(), 8u + 48 + 1 + 36);
  // The prefix and the nonce fill positions 0 to 55, since 8 + 48 is 56.
  EXPECT_EQ(content[56], ':');
  // Milliseconds go in and whole seconds come out: 5000 becomes 5.
  EXPECT_EQ(sealed->event.created_at, 5);
  EXPECT_EQ(sealed->event.kind, 42);
  EXPECT_EQ(sealed->event.to_json()["tags"], std_tags(room_of(1).room));
}

TEST(PairingSeal, sealing_refusals) {
  const pp::Room room = room_of(2);
  // The outcome is folded into one text, "ok" or the error code, because error() may be read only
  // after a failure.
  const auto code_of = [&](const Json& m, std::int64_t now = 1700000000000) {
    auto r = pp::seal_message(room, desk(), m, now);
    return r ? std::string("ok") : std::string(r.error().code());
  };
  // {"a":"…"} is 8 bytes around the text.
  EXPECT_EQ(code_of({{"a", std::string(4088, 'x')}}), "ok");
  // The limit counts the written JSON: 4088 + 8 is 4096 bytes and passes, one more is refused.
  EXPECT_EQ(code_of({{"a", std::string(4089, 'x')}}), "message_too_large");
  EXPECT_EQ(code_of(Json::object(), 999), "ok");
  EXPECT_EQ(pp::seal_message(room, desk(), Json::object(), 999)->event.created_at, 0);
  // Integer division would turn -1 into second 0, so the sign has to be checked before the
  // milliseconds are divided.
  EXPECT_EQ(code_of(Json::object(), -1), "bad_time");
  // This is the last accepted millisecond. Divided by 1000 it gives 2^53 - 1, the greatest integer
  // JavaScript treats as exact; the next line is one millisecond later and gives 2^53.
  EXPECT_EQ(code_of(Json::object(), ((std::int64_t{1} << 53) - 1) * 1000 + 999), "ok");
  EXPECT_EQ(code_of(Json::object(), (std::int64_t{1} << 53) * 1000), "bad_time");
  // The offending key sits one level down and in mixed case, so neither nesting nor capitals may
  // hide it.
  EXPECT_EQ(code_of({{"body", {{"Seed_Words", "x"}}}}), "secret_field");
  // The byte 0xff never occurs in UTF-8, so the text cannot be written as JSON and must come back
  // as an error, not an exception.
  EXPECT_EQ(code_of(Json(std::string("\xff"))), "bad_message");
}

TEST(PairingSeal, secret_looking_keys) {
  // The pair sk counts alone or after an underscore, but not inside task, ask or skim. Keys such
  // as wifi_name and privacy_mode are refused although they sound harmless, so a new message field
  // cannot use names like these.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"Seed_Words", true},  {"wifi_name", true}, {"privacy_mode", true}, {"MNEMONIC", true},
      {"my_password", true}, {"passphrase", true}, {"passwd", true},      {"client_secret", true},
      {"xprv", true},        {"sk", true},        {"SK", true},           {"dh_sk", true},
      {"s\u212a", true},  // Kelvin sign lower-cases to k
      {"task", false},       {"ask", false},      {"skim", false},        {"name", false},
      {"pass", false},       {"s_k", false},
  };
  for (const auto& [key, secret] : cases) {
    // The key lies in an object inside an array inside an object, so the check has to walk through
    // both kinds of container.
    auto r = pp::assert_no_secret_fields(Json{{"body", {{"list", Json::array({Json{{key, 1}}})}}}});
    EXPECT_EQ(!r.has_value(), secret) << key;
    if (secret && !r) {
      EXPECT_EQ(r.error().code(), "secret_field") << key;
    }
  }
  // Values are not keys.
  EXPECT_TRUE(pp::assert_no_secret_fields(Json{{"note", "seed"}}));
}

TEST(PairingSeal, nesting_stops_at_level_sixteen) {
  // The outermost value is level 0 and each array adds one, so after 16 rounds the number itself
  // is at level 16, the deepest allowed.
  Json deep = 1;  // level 16 inside 16 arrays
  for (int i = 0; i < 16; ++i) deep = Json::array({deep});
  EXPECT_TRUE(pp::assert_no_secret_fields(deep));
  const Json deeper = Json::array({deep});
  auto r = pp::assert_no_secret_fields(deeper);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), "message_too_deep");
  // Sealing runs the same check and passes its code on unchanged.
  EXPECT_EQ(pp::seal_message(room_of(3), desk(), deeper, 1000).error().code(), "message_too_deep");
  // An empty array at level 16 holds nothing deeper.
  Json empty_deep = Json::array();
  // The loop wraps an array that already exists, making 17 in all, with the empty one at level 16.
  // What counts is the level of the deepest value, not the number of arrays.
  for (int i = 0; i < 16; ++i) empty_deep = Json::array({empty_deep});
  EXPECT_TRUE(pp::assert_no_secret_fields(empty_deep));
}

TEST(PairingEvents, event_checks) {
  const pp::Room room = room_of(4);
  const Json good = pp::seal_message(room, desk(), {{"t", "x"}}, 1700000000000)->event.to_json();
  ASSERT_TRUE(pp::verify_chat_event(good));

  std::string upper_id = good["id"];
  // The cast to unsigned char is needed because toupper is undefined for negative values, which a
  // plain char can hold.
  for (auto& c : upper_id) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string other(64, 'f');
  struct Case {
    const char* what;
    std::function<void(Json&)> change;
    bool ok;
  };
  // The first three changes leave the signed data equal in value, so they pass. Each later row
  // breaks one thing, and the single code bad_event covers them all.
  const std::vector<Case> cases = {
      {"kind 42.0", [](Json& e) { e["kind"] = 42.0; }, true},
      {"created_at as 1700000000.0", [](Json& e) { e["created_at"] = 1700000000.0; }, true},
      {"extra key", [](Json& e) { e["relay"] = "wss://x"; }, true},
      {"kind 1", [](Json& e) { e["kind"] = 1; }, false},
      {"kind text", [](Json& e) { e["kind"] = "42"; }, false},
      {"no kind", [](Json& e) { e.erase("kind"); }, false},
      {"upper id", [&](Json& e) { e["id"] = upper_id; }, false},
      {"upper pubkey", [](Json& e) { e["pubkey"] = std::string(64, 'A'); }, false},
      {"short sig", [](Json& e) { e["sig"] = e["sig"].get<std::string>().substr(2); }, false},
      {"created_at changed", [](Json& e) { e["created_at"] = e["created_at"].get<std::int64_t>() + 1; }, false},
      {"created_at -1", [](Json& e) { e["created_at"] = -1; }, false},
      {"no created_at", [](Json& e) { e.erase("created_at"); }, false},
      {"extra p tag", [&](Json& e) { e["tags"].push_back(Json::array({"p", other})); }, false},
      {"tags swapped", [](Json& e) { std::swap(e["tags"][0], e["tags"][1]); }, false},
      {"t differs", [](Json& e) { e["tags"][1][1] = "other"; }, false},
      {"e tag longer", [](Json& e) { e["tags"][0].push_back("wss://hint"); }, false},
      {"room upper", [](Json& e) { e["tags"][0][1] = std::string(64, 'F'); }, false},
      {"no tags", [](Json& e) { e.erase("tags"); }, false},
      {"tags empty", [](Json& e) { e["tags"] = Json::array(); }, false},
      {"content changed", [](Json& e) { e["content"] = e["content"].get<std::string>() + "00"; }, false},
      {"content number", [](Json& e) { e["content"] = 5; }, false},
      {"id of other", [&](Json& e) { e["id"] = other; }, false},
      {"sig of other", [](Json& e) { e["sig"] = std::string(128, '1'); }, false},
      {"not object", [](Json& e) { e = Json::array({e}); }, false},
  };
  for (const auto& c : cases) {
    // Each case starts from a fresh copy, so one change cannot carry over into the next.
    Json event = good;
    c.change(event);
    auto r = pp::verify_chat_event(event);
    EXPECT_EQ(r.has_value(), c.ok) << c.what;
    if (!r) {
      EXPECT_EQ(r.error().code(), "bad_event") << c.what;
    }
    if (r) {
      // The result is built from the checked members alone, so even the row with the extra key
      // gives back the event as it was before the change.
      EXPECT_EQ(r->to_json(), good) << c.what;  // canonical, extra keys left out
    }
  }
}

// In the test above a change also breaks the signature, which could hide a missing layout check.
// Here the event is signed after the fault is put in, so the signature holds and only the layout
// can cause the refusal.
TEST(PairingEvents, correctly_signed_events_of_the_wrong_layout_are_refused) {
  const std::string room(64, 'c');
  const std::string nonce(48, 'a');
  const std::string ct36(36, 'b');
  struct Case {
    const char* what;
    Json tags;
    std::string content;
    int kind;
    bool ok;
  };
  // The bounds follow from the plaintext plus a 16-byte tag: 36 digits are 18 bytes, enough for
  // "{}", and 8224 digits are 4112 bytes, a full 4096-byte message. 8226 is one byte too many, and
  // 32 digits leave no room for text at all.
  const std::vector<Case> cases = {
      {"right", std_tags(room), "swchat1:" + nonce + ":" + ct36, 42, true},
      {"longest ciphertext", std_tags(room), "swchat1:" + nonce + ":" + std::string(8224, 'b'), 42, true},
      {"ciphertext too long", std_tags(room), "swchat1:" + nonce + ":" + std::string(8226, 'b'), 42, false},
      {"ciphertext too short", std_tags(room), "swchat1:" + nonce + ":" + std::string(32, 'b'), 42, false},
      {"odd ciphertext", std_tags(room), "swchat1:" + nonce + ":" + ct36 + "b", 42, false},
      {"upper ciphertext", std_tags(room), "swchat1:" + nonce + ":" + std::string(36, 'B'), 42, false},
      {"short nonce", std_tags(room), "swchat1:" + nonce.substr(2) + ":" + ct36, 42, false},
      {"no separator", std_tags(room), "swchat1:" + nonce + ct36, 42, false},
      {"other prefix", std_tags(room), "swchat2:" + nonce + ":" + ct36, 42, false},
      {"kind 1", std_tags(room), "swchat1:" + nonce + ":" + ct36, 1, false},
      {"three tags", [&] {
         // The two required tags stay right and in order, so the extra third one is the only
         // fault.
         Json t = std_tags(room);
         t.push_back(Json::array({"p", room}));
         return t;
       }(), "swchat1:" + nonce + ":" + ct36, 42, false},
  };
  Json asks = Json::array();
  for (const auto& c : cases)
    asks.push_back({{"sk", hex::encode(kPhoneSign)}, {"kind", c.kind}, {"tags", c.tags}, {"content", c.content},
                    {"created_at", 1700000000}});
  // Answers come back in the order of the requests, so index i below pairs each event with its
  // case.
  const Json events = oracle::run("nostr.mjs", {{"finalize", asks}})["finalize"];
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(pp::verify_chat_event(events[i]).has_value(), cases[i].ok) << cases[i].what;
}

TEST(PairingEvents, opening_fails_alike_for_every_fault) {
  const pp::Room room = room_of(5);
  const Json good = phone_sealed(room, R"({"t":"ping"})");
  auto opened = pp::open_message(room, good);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->message, Json::parse(R"({"t":"ping"})"));

  pp::Room other_room = room;  // the right key under another room id
  // The event is valid and the key would decrypt it, so the refusal must come from comparing its
  // room tag with the room's id.
  other_room.room = std::string(64, 'e');
  pp::Room other_key = room;
  // One flipped bit leaves id, signature and room tag correct, so this case gets as far as
  // decryption and fails there.
  other_key.key.bytes[0] ^= 1;
  Json moved = good;
  // The time is covered by the event id, so changing it alone makes the event fail its checks.
  moved["created_at"] = good["created_at"].get<std::int64_t>() + 1;
  // The blank and broken texts are properly signed and encrypted, so they fail only when the
  // plaintext is read as JSON. The last row mirrors the first: here the event carries the other id
  // while the key is the same.
  const std::vector<std::pair<const char*, std::pair<pp::Room, Json>>> cases = {
      {"other room", {other_room, good}},
      {"other key", {other_key, good}},
      {"time changed", {room, moved}},
      {"spaces", {room, phone_sealed(room, "   ")}},
      {"ideographic space", {room, phone_sealed(room, "\u3000")}},
      {"byte order mark", {room, phone_sealed(room, "\ufeff ")}},
      // JSON text has no byte order mark; the phone's JSON.parse refuses one too.
      {"byte order mark before json", {room, phone_sealed(room, "\ufeff{\"t\":\"ping\"}")}},
      {"not json", {room, phone_sealed(room, "{\"t\":")}},
      {"room id of the event differs", {room, phone_sealed(other_room, R"({"t":"ping"})")}},
  };
  for (const auto& [what, c] : cases) {
    auto r = pp::open_message(c.first, c.second);
    // This has to stop the test, since the next line reads an error that exists only on failure.
    ASSERT_FALSE(r) << what;
    EXPECT_EQ(r.error().code(), "open_failed") << what;
  }
  // Any JSON value opens; its shape is the caller's business.
  EXPECT_EQ(pp::open_message(room, phone_sealed(room, " 5 "))->message, Json(5));
}

TEST(PairingMessages, channel_message_checks) {
  const std::string id(32, 'a');
  // Each call builds a new valid message at the lower bounds: seq 1 and ts 0 pass, while the table
  // shows seq 0 and ts -1 refused.
  const auto ping = [&] { return Json{{"v", 1}, {"t", "ping"}, {"id", id}, {"seq", 1}, {"ts", 0}, {"body", Json::object()}}; };
  struct Case {
    const char* what;
    std::function<void(Json&)> change;
    pp::Direction direction;
    const char* want;  // "ok" or the code
  };
  using D = pp::Direction;
  // The codes also pin the order of the checks. relays from the phone has an unsuitable body yet
  // gives unknown_type, so type and direction are judged before the body; the same message from
  // the desk gets as far as the body and gives bad_message.
  const std::vector<Case> cases = {
      {"ping", [](Json&) {}, D::from_phone, "ok"},
      {"v 1.0", [](Json& m) { m["v"] = 1.0; }, D::from_phone, "ok"},
      {"v 2", [](Json& m) { m["v"] = 2; }, D::from_phone, "bad_version"},
      {"no v", [](Json& m) { m.erase("v"); }, D::from_phone, "bad_version"},
      {"v text", [](Json& m) { m["v"] = "1"; }, D::from_phone, "bad_version"},
      {"extra x", [](Json& m) { m["x"] = 1; }, D::from_phone, "bad_message"},
      {"seq 0", [](Json& m) { m["seq"] = 0; }, D::from_phone, "bad_message"},
      {"seq 1.5", [](Json& m) { m["seq"] = 1.5; }, D::from_phone, "bad_message"},
      {"ts -1", [](Json& m) { m["ts"] = -1; }, D::from_phone, "bad_message"},
      {"id short", [](Json& m) { m["id"] = std::string(30, 'a'); }, D::from_phone, "bad_message"},
      {"id upper", [](Json& m) { m["id"] = std::string(32, 'A'); }, D::from_phone, "bad_message"},
      {"body array", [](Json& m) { m["body"] = Json::array(); }, D::from_phone, "bad_message"},
      {"no body", [](Json& m) { m.erase("body"); }, D::from_phone, "bad_message"},
      {"no t", [](Json& m) { m.erase("t"); }, D::from_phone, "unknown_type"},
      {"t other", [](Json& m) { m["t"] = "hello"; }, D::either, "unknown_type"},
      {"view.wallet from desk", [](Json& m) { m["t"] = "view.wallet"; }, D::from_desk, "unknown_type"},
      {"relays from phone", [](Json& m) { m["t"] = "relays"; }, D::from_phone, "unknown_type"},
      {"relays from desk, bad body", [](Json& m) { m["t"] = "relays"; }, D::from_desk, "bad_message"},
      {"relays from desk", [](Json& m) {
         m["t"] = "relays";
         // No LAN address and an empty list are a valid body: lan may be null, but the row before
         // shows that the members cannot be left out.
         m["body"] = {{"lan", nullptr}, {"relays", Json::array()}};
       }, D::from_desk, "ok"},
      {"denied without re", [](Json& m) { m["t"] = "denied"; }, D::either, "bad_message"},
      {"not object", [](Json& m) { m = Json::array(); }, D::either, "bad_message"},
  };
  for (const auto& c : cases) {
    Json m = ping();
    c.change(m);
    auto r = pp::parse_channel_message(m, c.direction);
    EXPECT_EQ(r ? std::string("ok") : std::string(r.error().code()), c.want) << c.what;
    if (r) {
      // Accepted messages come back equal in value, including the one whose version was given as
      // 1.0.
      EXPECT_EQ(*r, m) << c.what;
    }
  }
}

TEST(PairingMessages, built_messages_are_checked_in_order) {
  // The builder needs a body that fits its type: req.status takes the id it answers in re, and a
  // status.
  auto built = pp::build_channel_message("req.status", std::string(32, 'b'), 7, 1700000000000,
                                         {{"re", std::string(32, 'c')}, {"status", "done"}});
  ASSERT_TRUE(built);
  // Comparing the written text fixes the member order as well, v, t, id, seq, ts and then body,
  // which a comparison of values might not notice.
  EXPECT_EQ(built->dump(), R"({"v":1,"t":"req.status","id":")" + std::string(32, 'b') +
                               R"(","seq":7,"ts":1700000000000,"body":{"re":")" + std::string(32, 'c') +
                               R"(","status":"done"}})");
  // The type is known, so the refusal is bad_message: seq 0 lies below the first allowed number,
  // 1, and the body has no status.
  EXPECT_EQ(pp::build_channel_message("req.status", std::string(32, 'b'), 0, 0, {{"re", std::string(32, 'c')}})
                .error()
                .code(),
            "bad_message");
  // Id, seq, ts and body have the right form here, so only the type can be the cause.
  EXPECT_EQ(pp::build_channel_message("nope", std::string(32, 'b'), 1, 0, Json::object()).error().code(),
            "unknown_type");
}

}  // namespace proto_seal_test
