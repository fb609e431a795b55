// Generated outside input against the request readers: any bytes through the
// body parser, and sound signed requests with one member changed, dropped or
// added through the verifier and the two exchange routes.
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <rapidcheck.h>
#include <rapidcheck/gtest.h>

#include "common/json.h"
#include "lan/lan_exchange.h"
#include "lan/lan_handler.h"
#include "lan/lan_server_fixture.h"

// Requests are written with designated initializers naming only what a case changes.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace lan_handler_prop_test {
namespace {

namespace lh = lan_handler;
namespace fx = lan_server_fixture;
using lh::Dir;

// Every reason a refusal of these steps may carry, with its status.
const std::map<std::string, int>& known_refusals() {
  // Function-local static, so the table is built once and each property reads the same copy. A
  // reason missing here fails the properties that look it up, so a new refusal needs its row, with
  // the exact status the exchange route sends.
  static const std::map<std::string, int> table = {
      {"shape", 400},        {"old-protocol", 400},  {"key-version", 410},    {"rotation-required", 503},
      {"no-cert", 403},      {"request-time", 403},  {"bad-cert", 403},       {"other-store", 403},
      {"expired", 403},      {"scope", 403},         {"revoked", 403},        {"bad-request-sig", 403},
      {"replay", 403},       {"canonical", 403},     {"too-large", 413},      {"bad-json", 400},
      {"rate", 429},         {"bad-sealed", 400},    {"bad-seal", 403},       {"chunk-too-big", 413},
      {"chunk-mismatch", 400}, {"bad-origin", 403},  {"kind-scope", 403},     {"cursor", 416},
      {"busy", 503},
  };
  return table;
}

// Draws a random JSON value of bounded nesting. At depth 0 the range stops at 6, which is
// exclusive, so only the scalar cases 0 to 5 can come up and the recursion ends. A call with depth
// 2 gives at most two containers inside each other, with scalars within.
Json small_value(int depth) {
  switch (*rc::gen::inRange(0, depth > 0 ? 8 : 6)) {
    case 0: return nullptr;
    case 1: return *rc::gen::arbitrary<bool>();
    case 2: return *rc::gen::arbitrary<std::int64_t>();
    case 3: return *rc::gen::arbitrary<std::uint64_t>();
    case 4: return *rc::gen::arbitrary<double>();
    case 5: return *rc::gen::element<std::string>("", "2", std::string(32, 'a'), std::string(64, 'f'), "é");
    case 6: {
      Json a = Json::array();
      for (int i = *rc::gen::inRange(0, 3); i > 0; --i) a.push_back(small_value(depth - 1));
      return a;
    }
    default: {
      Json o = Json::object();
      // Up to two rounds, but a key drawn twice overwrites its first value, so the object can end
      // up with fewer members than rounds.
      for (int i = *rc::gen::inRange(0, 3); i > 0; --i)
        o[*rc::gen::element<std::string>("v", "ct", "x", "nonce")] = small_value(depth - 1);
      return o;
    }
  }
}

// Changes one member of a request: a new value, gone, or one more key.
Json mutate(Json body) {
  std::vector<std::string> keys;
  for (auto it = body.begin(); it != body.end(); ++it) keys.push_back(it.key());
  // The body must have at least one member, since there is no element to draw from an empty list.
  const auto key = *rc::gen::elementOf(keys);
  switch (*rc::gen::inRange(0, 4)) {
    case 0: body.erase(key); break;
    // Some of these names may already be in the body, in which case this replaces the value
    // instead of adding a key.
    case 1: body[*rc::gen::element<std::string>("extra", "cursor", "chunkId", "count", "sealed")] = small_value(1); break;
    case 2:
      // A non-empty object has one inner member replaced, so the damage sits one level down while
      // its other members stay intact. Anything else, an empty object included, is replaced whole.
      if (body[key].is_object() && !body[key].empty()) {
        std::vector<std::string> inner;
        for (auto it = body[key].begin(); it != body[key].end(); ++it) inner.push_back(it.key());
        body[key][*rc::gen::elementOf(inner)] = small_value(1);
      } else {
        body[key] = small_value(2);
      }
      break;
    default: body[key] = small_value(2); break;
  }
  // The result can equal the input when the drawn value happens to match the old one, so callers
  // compare the dumped texts before expecting a refusal.
  return body;
}

// Member order matters: w is declared first because the initializers below call into it, and both
// devices are added before start runs.
struct Shop {
  fx::World w;
  fx::Device& remote = w.add("remote", 0x11);
  fx::Device& staff = w.add("staff-pc", 0x12);
  lh::LanServerState& state = w.start();
};

// One world serves all the cases that call this, so its clock and store carry over from case to
// case. Checks have to compare against a value read beforehand, not against a fresh store.
Shop& shop() {
  static Shop s;
  return s;
}

RC_GTEST_PROP(LanParseProp, any_bytes_give_an_object_or_a_refusal_of_the_table, (const std::string& bytes)) {
  const auto r = lh::parse(bytes);
  if (r) {
    RC_ASSERT(r->is_object());
  } else {
    // A refusal holds the reason and nothing else, so no further detail reaches the sender.
    RC_ASSERT(r.error().body.size() == 1u);
    const std::string reason = r.error().body["reason"];
    RC_ASSERT(reason == "bad-json");
    RC_ASSERT(r.error().status == 400);
  }
}

RC_GTEST_PROP(LanParseProp, a_damaged_request_text_never_throws, ()) {
  auto& s = shop();
  std::string text = s.w.request(s.remote, {.dir = Dir::pull}).dump();
  // One to five edits, each removing at most one character, so the much longer request text never
  // becomes empty and the index range below stays valid.
  for (int i = *rc::gen::inRange(1, 6); i > 0; --i) {
    const auto at = *rc::gen::inRange<std::size_t>(0, text.size());
    switch (*rc::gen::inRange(0, 3)) {
      case 0: text.erase(at, 1); break;
      case 1: text.insert(at, 1, *rc::gen::arbitrary<char>()); break;
      default: text[at] = *rc::gen::arbitrary<char>(); break;
    }
  }
  // Damage can still leave a valid object, for instance when a digit inside a string changes, so
  // success is accepted too. An exception would fail the property.
  const auto r = lh::parse(text);
  RC_ASSERT(r.has_value() || r.error().status == 400);
}

RC_GTEST_PROP(LanVerifyProp, a_changed_request_is_refused_with_a_reason_of_the_table, ()) {
  auto& s = shop();
  const Dir dir = *rc::gen::element(Dir::latest, Dir::pull, Dir::push);
  fx::Req r{.dir = dir};
  if (dir == Dir::push) r.entries = {fx::entry(fx::entry_id(1), "draft", s.remote.device_id, 1)};
  const Json sound = s.w.request(s.remote, r);
  const Json changed = mutate(sound);
  const auto auth = s.w.auth_now();
  // The callback answers false for each pair it is given, so the outcome does not depend on
  // earlier cases.
  auto v = lh::verify_lan_request_dir(auth, changed, dir, static_cast<std::uint64_t>(s.w.now.load()),
                                      [](std::string_view, std::string_view) { return false; });
  // Compared as text: 2.0 equals 2 as a JSON value but not on the wire.
  if (changed.dump() == sound.dump()) {
    // The unchanged case must pass; otherwise a verifier that refused everything would satisfy
    // this property.
    RC_ASSERT(v.has_value());
  } else {
    RC_ASSERT(!v.has_value());
    RC_ASSERT(known_refusals().contains(v.error()));
  }
}

RC_GTEST_PROP(LanExchangeProp, changed_pushes_and_pulls_store_nothing, ()) {
  auto& s = shop();
  const bool push = *rc::gen::arbitrary<bool>();
  fx::Req r{.dir = push ? Dir::push : Dir::pull};
  if (push) r.entries = {fx::entry(fx::entry_id(*rc::gen::inRange(1, 1000)), "draft", s.remote.device_id, 1)};
  const Json sound = s.w.request(s.remote, r);
  const Json changed = mutate(sound);
  // Discards draws where the mutation changed nothing, since a sound request could be accepted and
  // stored.
  RC_PRE(changed.dump() != sound.dump());
  std::size_t before = 0;
  {
    // The inner scope releases the slot before the request is handled; the test must not hold it
    // during that call.
    auto held = s.state.lock_store_slot();
    before = (*held)->store.entry_count();
  }
  const auto answer = lan_exchange::handle(s.state, push, changed.dump(), "10.0.0.9");
  RC_ASSERT(answer.body.size() == 1u);
  const std::string reason = answer.body["reason"];
  RC_ASSERT(known_refusals().contains(reason));
  RC_ASSERT(known_refusals().at(reason) == answer.status);
  auto held = s.state.lock_store_slot();
  RC_ASSERT((*held)->store.entry_count() == before);
  // Both nonces are checked because the mutation may have replaced that very member. A changed
  // body may also lack it or hold a non-string there, hence the guard before reading it as text.
  for (const Json* body : {&sound, &changed}) {
    const auto nonce = body->find("nonce");
    if (nonce != body->end() && nonce->is_string()) RC_ASSERT(!(*held)->store.knows_nonce(nonce->get<std::string>()));
  }
  // The keyless window is spent by this peer only; move on before it runs out.
  s.w.now += 200;
}

}  // namespace
}  // namespace lan_handler_prop_test

#pragma GCC diagnostic pop
