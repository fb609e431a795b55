// Every reader of what a phone or a relay sends, fed random and mutated
// input: none may crash or overrun, and what passes keeps its promises.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <rapidcheck.h>
#include <rapidcheck/gtest.h>

#include "common/json.h"
#include "pairing/proto.h"

namespace pp = pairing::proto;

// Named, so helpers of the test files built together stay apart.
namespace proto_property_test {
namespace {

// Keys the readers look for, so random objects often hit them.
const std::vector<std::string> kKeys = {
    "v",  "t",      "id",         "seq",        "ts",    "body",      "to",    "amount_rvn", "asset",
    "re", "lan",    "relays",     "phone_sign", "phone_dh", "name",   "want",  "kind",       "pubkey",
    "sig", "content", "created_at", "tags",     "view",  "request",   "money", "daily_limit_rvn",
    "approved_on_phone", "seed", "x"};

// The table mixes values that readers accept in some field with near misses. The last entry is not
// valid UTF-8, so a value holding it cannot be written as JSON text, which the sealing property
// relies on to reach that refusal.
const std::vector<std::string> kTexts = {
    "", "1", "hello", "ping", "req.send", "relays", "view", "money", "phone", "desktop", "sablewick", "e",
    std::string(32, 'a'), std::string(64, 'b'), "ws://10.0.0.1:8790/relay", "wss://relay.example.com/relay",
    "RBtmUzd3HJnR5UWZkhxJmZUG8KhqUPbRJT", "swchat1:", "가게", "\u200b", "\xff\xfe"};

// Arbitrary strings almost never form 64 hex digits or a relay address, so the table is drawn from
// as well to get past the first checks.
rc::Gen<std::string> text_gen() {
  return rc::gen::oneOf(rc::gen::elementOf(kTexts), rc::gen::arbitrary<std::string>());
}

// Signed and unsigned 64-bit integers are both drawn, so numbers above the signed range occur too.
// The small range, -3 to 59, often hits valid versions, counters and kinds. NaN and infinity
// become 0.5: JSON has no form for them, and NaN is unequal to itself, which would spoil the
// comparisons after a round trip.
rc::Gen<Json> leaf_gen() {
  return rc::gen::oneOf(
      rc::gen::just(Json(nullptr)), rc::gen::map(rc::gen::arbitrary<bool>(), [](bool b) { return Json(b); }),
      rc::gen::map(rc::gen::arbitrary<std::int64_t>(), [](std::int64_t i) { return Json(i); }),
      rc::gen::map(rc::gen::arbitrary<std::uint64_t>(), [](std::uint64_t u) { return Json(u); }),
      rc::gen::map(rc::gen::inRange(-3, 60), [](int i) { return Json(i); }),
      rc::gen::map(rc::gen::arbitrary<double>(),
                   [](double d) { return std::isfinite(d) ? Json(d) : Json(0.5); }),
      rc::gen::map(text_gen(), [](std::string s) { return Json(std::move(s)); }));
}

// The depth drops by one for each container, so json_gen(3) wraps a leaf in at most three. Both
// container branches build their inner generator at once, so a call for depth 3 makes 15 calls in
// all; a greater depth doubles that at each step.
rc::Gen<Json> json_gen(int depth) {
  if (depth <= 0) return leaf_gen();
  return rc::gen::oneOf(
      leaf_gen(),
      rc::gen::map(rc::gen::container<std::vector<Json>>(json_gen(depth - 1)),
                   [](std::vector<Json> items) { return Json(std::move(items)); }),
      rc::gen::map(rc::gen::container<std::vector<std::pair<std::string, Json>>>(
                       rc::gen::pair(rc::gen::oneOf(rc::gen::elementOf(kKeys), text_gen()), json_gen(depth - 1))),
                   [](std::vector<std::pair<std::string, Json>> members) {
                     Json o = Json::object();
                     // A key drawn twice keeps its last value, so the object can have fewer
                     // members than pairs were drawn.
                     for (auto& [k, v] : members) o[k] = std::move(v);
                     return o;
                   }));
}

// A well-formed value changed in one place: a member replaced, dropped or
// added, or a character of a text changed.
Json mutate(Json value) {
  // elementOf needs at least one key to choose from, so a value without members is replaced whole.
  // The draws with * work only while a property is running.
  if (!value.is_object() || value.empty()) return *json_gen(2);
  std::vector<std::string> keys;
  for (const auto& [k, v] : value.items()) keys.push_back(k);
  const std::string key = *rc::gen::elementOf(keys);
  // The upper bound is left out: 0 to 3 are drawn, and 3 lands in the default branch.
  switch (*rc::gen::inRange(0, 4)) {
    case 0:
      value[key] = *json_gen(2);
      break;
    case 1:
      value.erase(key);
      break;
    case 2:
      // If the drawn key is already there, its value is overwritten instead of a member being
      // added.
      value[*rc::gen::elementOf(kKeys)] = *json_gen(1);
      break;
    default:
      // An empty text has no position to draw, so it takes the other branch. The new character may
      // equal the old one, which leaves the value unchanged, and the byte 0x80 can make the text
      // invalid UTF-8.
      if (value[key].is_string() && !value[key].get<std::string>().empty()) {
        auto s = value[key].get<std::string>();
        const auto at = *rc::gen::inRange<std::size_t>(0, s.size());
        s[at] = *rc::gen::elementOf(std::string("0af:AF\x80 "));
        value[key] = s;
      } else {
        // Nested objects are changed one level down; a number, array, boolean, null or empty text
        // has no members, so the call swaps it for a random value.
        value[key] = mutate(value[key]);
      }
  }
  return value;
}

// The keys are generated once per process and differ between runs, so no property may depend on
// their bytes.
const pp::DeviceKeys& desk() {
  static const pp::DeviceKeys keys = *pp::DeviceKeys::generate();
  return keys;
}

// The fixed code gives the same room on each call, so what one call's room sealed another call's
// room can open.
pp::Room test_room() {
  std::array<std::uint8_t, 16> code{};
  code.fill(3);
  return pp::hello_room(code);
}

// Presence is compared before values, so at() is reached only when both sides have the member.
// Numbers compare by value: a kind of 42.0 equals 42, while the text "42" does not.
bool same_core(const Json& a, const Json& b) {
  for (const char* k : {"id", "pubkey", "created_at", "kind", "tags", "content", "sig"}) {
    const bool in_a = a.is_object() && a.contains(k);
    const bool in_b = b.is_object() && b.contains(k);
    if (in_a != in_b || (in_a && a.at(k) != b.at(k))) return false;
  }
  return true;
}

}  // namespace

RC_GTEST_PROP(PairingReaders, text_checks_take_any_bytes, (const std::string& s)) {
  const std::string text = *rc::gen::oneOf(rc::gen::just(s), text_gen());
  const bool name = pp::is_valid_name(text);
  // The promises run one way: a text that passes must keep the bounds, a refused one proves
  // nothing. Sizes are bytes, not characters, so a Korean syllable counts as three of the 40.
  if (name) RC_ASSERT(!text.empty() && text.size() <= 40);
  if (pp::is_lan_relay_url(text)) RC_ASSERT(text.starts_with("ws://") && text.size() <= 64);
  if (pp::is_remote_relay_url(text)) RC_ASSERT(text.starts_with("wss://") && text.size() <= 200);
  (void)pp::valid_port(text);
  (void)pp::fingerprint(text, text);
  const pp::PairingError bad{"bad"};
  // Sixteen bytes take 32 hex digits, a length that one entry of kTexts has.
  if (auto bytes = pp::unhex(16, text, bad)) RC_ASSERT(bytes->size() == 16u);
}

RC_GTEST_PROP(PairingReaders, hello_reader_keeps_its_promises, ()) {
  // The start is a well-formed hello, so mutations explore the edge of what is accepted instead of
  // failing at the first check.
  Json hello = {{"v", 1}, {"t", "hello"}, {"phone_sign", std::string(64, 'a')}, {"phone_dh", std::string(64, 'b')},
                {"name", "폰"}, {"want", Json::array({"view"})}, {"ts", 5}};
  // Zero, one or two mutations are applied; with zero the plain hello goes through.
  const int rounds = *rc::gen::inRange(0, 3);
  for (int i = 0; i < rounds; ++i) hello = mutate(hello);
  auto r = pp::parse_hello(hello);
  if (r) {
    RC_ASSERT(pp::lower_hex(r->phone_sign, 64));
    RC_ASSERT(pp::lower_hex(r->phone_dh, 64));
    RC_ASSERT(pp::is_valid_name(r->name));
    RC_ASSERT(r->want.size() <= 3u);
    RC_ASSERT(r->ts >= 0);
  } else {
    RC_ASSERT(r.error().code() == "bad_hello");
  }
}

RC_GTEST_PROP(PairingReaders, random_values_never_pass_as_hellos_or_events, ()) {
  const Json value = *json_gen(3);
  (void)pp::parse_hello(value);
  // A random value would need a matching id and signature to pass, so refusal can be asserted
  // outright here. The calls with discarded results only have to return.
  RC_ASSERT(!pp::verify_chat_event(value));
  RC_ASSERT(!pp::open_message(test_room(), value));
  (void)pp::parse_channel_message(value, pp::Direction::from_phone);
  (void)pp::assert_no_secret_fields(value);
}

RC_GTEST_PROP(PairingReaders, sealed_messages_open_to_what_was_sealed, ()) {
  const Json message = *json_gen(3);
  const pp::Room room = test_room();
  // Times stay below 2^50 milliseconds, well inside the accepted range, so a refusal cannot come
  // from the clock and the two reasons below stay complete.
  const std::int64_t now = *rc::gen::inRange<std::int64_t>(0, std::int64_t{1} << 50);
  auto sealed = pp::seal_message(room, desk(), message, now);
  if (!sealed) {
    // Refused only for what the channel must never carry: a secret-looking
    // key, or a text that is not UTF-8 (its JSON cannot be written).
    const bool secret = !pp::assert_no_secret_fields(message);
    bool not_text = false;
    try {
      (void)message.dump();
    } catch (const std::exception&) {
      not_text = true;
    }
    RC_TAG(secret ? "refused: a secret-looking key" : not_text ? "refused: not UTF-8" : "refused: other");
    RC_ASSERT(secret || not_text);
    // A message with both faults must report secret_field, so the key check has to come before the
    // text is written.
    RC_ASSERT(sealed.error().code() == (secret ? "secret_field" : "bad_message"));
  } else {
    RC_TAG("sealed");
  }
  // A refusal is a discard: should the messages drawn seldom seal, the
  // property gives up and fails instead of passing on refusals alone.
  RC_PRE(sealed.has_value());
  // The event passes through its JSON form, as a relay would deliver it, so writing and reading
  // are tested along with the cipher.
  auto opened = pp::open_message(room, sealed->event.to_json());
  RC_ASSERT(opened.has_value());
  RC_ASSERT(opened->message == message);
  RC_ASSERT(opened->event.to_json() == sealed->event.to_json());
}

RC_GTEST_PROP(PairingReaders, a_changed_event_does_not_open, ()) {
  static const pp::Room room = test_room();
  static const Json good = pp::seal_message(room, desk(), {{"t", "ping"}}, 1700000000000)->event.to_json();
  // A mutation may change nothing or only add a foreign member, so the expected result is computed
  // by same_core and not assumed to be a refusal.
  const Json changed = mutate(good);
  auto opened = pp::open_message(room, changed);
  // Only a change outside the seven members (or one to an equal number)
  // leaves the event as it was signed.
  RC_ASSERT(opened.has_value() == same_core(changed, good));
  RC_ASSERT(pp::verify_chat_event(changed).has_value() == same_core(changed, good));
}

RC_GTEST_PROP(PairingReaders, channel_messages_and_bodies, ()) {
  Json message = {{"v", 1},
                  {"t", *rc::gen::elementOf(std::vector<std::string>{"ping", "req.send", "view.wallet", "req.status",
                                                                      "relays", "denied", "req.cert", "x"})},
                  {"id", std::string(32, 'd')},
                  {"seq", 1},
                  {"ts", 0},
                  {"body", *json_gen(2)}};
  // About half of the messages keep their envelope, so the random body is what decides; the others
  // are damaged once more.
  if (*rc::gen::arbitrary<bool>()) message = mutate(message);
  const auto direction = *rc::gen::elementOf(
      std::vector<pp::Direction>{pp::Direction::from_phone, pp::Direction::from_desk, pp::Direction::either});
  auto parsed = pp::parse_channel_message(message, direction);
  if (parsed) {
    // The reader must hand back what it was given, with nothing dropped or converted to another
    // value.
    RC_ASSERT(*parsed == message);
    const auto& type = message.at("t").get_ref<const std::string&>();
    RC_ASSERT(pp::valid_body(type, message.at("body")));
    // Whatever the reader accepts, the builder must accept too. Dereferencing safe_int relies on
    // the parse having passed seq and ts as integers.
    auto rebuilt = pp::build_channel_message(type, message.at("id").get<std::string>(),
                                             *pp::safe_int(message.at("seq")), *pp::safe_int(message.at("ts")),
                                             message.at("body"));
    RC_ASSERT(rebuilt.has_value());
  }
}

RC_GTEST_PROP(PairingReaders, payment_decisions_stay_within_the_limit, ()) {
  // Limits run from 0 to 1199, past the 1000 that an automatic payment may have at most, and
  // random permissions are tried as well.
  const Json perms = *rc::gen::oneOf(
      rc::gen::just(Json{{"view", true}, {"request", true}, {"money", "phone"}, {"daily_limit_rvn", 10}}),
      rc::gen::map(rc::gen::inRange(0, 1200),
                   [](int limit) {
                     return Json{{"view", true}, {"request", true}, {"money", "phone"}, {"daily_limit_rvn", limit}};
                   }),
      json_gen(2));
  // Amounts are whole satoshis below 2000 RVN, twice the highest limit, so draws fall on both
  // sides of it; 150,000,000 becomes 1.5.
  Json body = {{"to", "RBtmUzd3HJnR5UWZkhxJmZUG8KhqUPbRJT"},
               {"amount_rvn", *rc::gen::map(rc::gen::inRange<std::int64_t>(0, 200'000'000'000),
                                            [](std::int64_t s) { return static_cast<double>(s) / 1e8; })},
               {"approved_on_phone", true}};
  if (*rc::gen::arbitrary<bool>()) body = mutate(body);
  // The range starts at -5 satoshis, so a slightly negative total is tried too.
  const double spent = static_cast<double>(*rc::gen::inRange<std::int64_t>(-5, 200'000'000'000)) / 1e8;
  auto decision = pp::authorize(perms, "req.send", body, spent);
  if (decision && *decision == pp::Decision::automatic) {
    const auto amount = pp::rvn_to_sats(body.at("amount_rvn").get<double>());
    const auto already = pp::rvn_to_sats(spent);
    RC_ASSERT(amount && already && *amount > 0u);
    const auto limit = *pp::safe_int(perms.at("daily_limit_rvn"));
    RC_ASSERT(limit <= 1000);
    // The sum is compared in whole satoshis, free of floating-point error: a limit of 10 is
    // 1,000,000,000, so 9.5 spent plus 0.5 just fits. With the limit at most 1000 the product
    // stays far inside 64 bits.
    RC_ASSERT(*amount + *already <= static_cast<std::uint64_t>(limit) * 100'000'000u);
    // Only the boolean true counts as approval; the number 1 and the text "true" are unequal to
    // it.
    RC_ASSERT(body.at("approved_on_phone") == Json(true));
    RC_ASSERT(!body.contains("asset"));
  }
}

RC_GTEST_PROP(PairingReaders, whole_satoshis_round_trip, ()) {
  // Up to 15 significant digits every amount of whole satoshis is exact.
  const auto sats = *rc::gen::inRange<std::uint64_t>(0, 1'000'000'000'000'000ull);
  // Most such fractions have no exact binary form, so the way back has to absorb the error of the
  // division: 123,456,789 becomes 1.23456789 and must return as the same integer.
  RC_ASSERT(pp::rvn_to_sats(static_cast<double>(sats) / 1e8) == std::optional<std::uint64_t>(sats));
}

}  // namespace proto_property_test
