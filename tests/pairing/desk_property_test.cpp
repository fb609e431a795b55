// What a paired phone may send the desk, at random: the desk neither crashes
// nor grows without bound, keeps only cut-down bodies, and starts a payment
// only for a well-formed "req.send" within the phone's rights.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <rapidcheck.h>
#include <rapidcheck/gtest.h>

#include "common/json.h"
#include "common/text.h"
#include "pairing/desk_phone.h"

// Named, so helpers of the test files built together stay apart.
namespace desk_property_test {
namespace {

using namespace desk_testing;

// Counts characters, not bytes, by skipping UTF-8 continuation bytes, the ones of the form
// 10xxxxxx. "한글" is six bytes and counts as 2. The limits asserted below are in characters, so a
// plain size() would fail good Korean text.
std::size_t chars(const std::string& s) {
  std::size_t n = 0;
  for (unsigned char c : s)
    n += (c & 0xC0) != 0x80;
  return n;
}

// Draws strings near the edges that matter: keys of a payment body, a 45-character key that is
// over the 40 a stored key may have, and text of up to 699 characters, over the 500 a stored
// string may have.
rc::Gen<std::string> text_gen() {
  return rc::gen::oneOf(
      rc::gen::elementOf(std::vector<std::string>{"", "to", "amount_rvn", "approved_on_phone", "asset", "한글",
                                                  kAddr, "req.send", std::string(45, 'k'), "\u200b"}),
      rc::gen::map(rc::gen::inRange(0, 700), [](int n) {
        // One-byte and three-byte characters alternate, so a cut made at a byte count could fall
        // inside a character and fail the utf8_valid check.
        std::string s;
        for (int i = 0; i < n; ++i)
          s += i % 3 ? "가" : "a";
        return s;
      }),
      rc::gen::container<std::string>(rc::gen::inRange<char>(0x20, 0x7f)));
}

rc::Gen<Json> leaf_gen() {
  return rc::gen::oneOf(rc::gen::just(Json(nullptr)),
                        rc::gen::map(rc::gen::arbitrary<bool>(), [](bool b) { return Json(b); }),
                        rc::gen::map(rc::gen::inRange(-5, 2000), [](int i) { return Json(i); }),
                        rc::gen::map(rc::gen::inRange(0, 4000), [](int i) { return Json(i / 1000.0); }),
                        rc::gen::map(text_gen(), [](std::string s) { return Json(std::move(s)); }));
}

// The depth bounds the recursion: at 0 only leaves come out, so json_gen(2) nests at most two
// containers around a leaf.
rc::Gen<Json> json_gen(int depth) {
  if (depth <= 0) return leaf_gen();
  return rc::gen::oneOf(
      leaf_gen(),
      rc::gen::map(rc::gen::container<std::vector<Json>>(json_gen(depth - 1)),
                   [](std::vector<Json> items) { return Json(std::move(items)); }),
      rc::gen::map(rc::gen::container<std::vector<std::pair<std::string, Json>>>(
                       rc::gen::pair(text_gen(), json_gen(depth - 1))),
                   [](std::vector<std::pair<std::string, Json>> members) {
                     // Starts as an object, so that no members gives {} and not null. Two members
                     // with the same key become one, and the later value wins.
                     Json o = Json::object();
                     for (auto& [k, v] : members)
                       o[k] = std::move(v);
                     return o;
                   }));
}

RC_GTEST_PROP(DeskProperty, a_stored_body_is_always_cut_down, ()) {
  // The body may be a bare number, string or array; even then an object must come back.
  Json body = *json_gen(2);
  Json kept = desk::clean_body(body);
  RC_ASSERT(kept.is_object());
  RC_ASSERT(kept.size() <= 24u);
  for (auto it = kept.begin(); it != kept.end(); ++it) {
    RC_ASSERT(chars(it.key()) <= 40u);
    RC_ASSERT(text::utf8_valid(it.key()));
    const Json& v = *it;
    RC_ASSERT(!v.is_null() && !v.is_object());
    if (v.is_string()) {
      RC_ASSERT(chars(v.get<std::string>()) <= 500u);
      RC_ASSERT(text::utf8_valid(v.get<std::string>()));
    }
    if (v.is_array()) {
      RC_ASSERT(v.size() <= 60u);
      for (const auto& item : v) {
        RC_ASSERT(item.is_string());
        RC_ASSERT(chars(item.get<std::string>()) <= 80u);
      }
    }
  }
}

RC_GTEST_PROP(DeskProperty, whatever_a_phone_seals_pays_only_a_good_request, ()) {
  DeskRig rig;
  Phone phone;
  rig.pair(phone, phone_money(5));
  // Weighted towards payments, 6 in 13, since the other types can't reach the branch that checks a
  // send.
  auto t = *rc::gen::weightedElement<std::string>({{6, "req.send"},
                                                   {1, "req.cert"},
                                                   {1, "req.guestqr"},
                                                   {1, "view.wallet"},
                                                   {1, "ping"},
                                                   {1, "unpair"},
                                                   {1, "relays"},
                                                   {1, "x"}});
  // Three bodies in four start as a payable one RVN request and are then overwritten by random
  // members. An extra "amount_rvn" of 3.5 still pays, one of 2000 must not, and a purely random
  // body would hardly ever pay.
  Json body = *rc::gen::weightedOneOf<Json>({{1, json_gen(2)}, {3, rc::gen::map(json_gen(1), [](Json extra) {
                                                                 Json b = send_body(1);
                                                                 if (extra.is_object()) b.update(extra);
                                                                 return b;
                                                               })}});
  Json message = {{"v", 1}, {"t", t}, {"id", random_hex16()}, {"seq", 1}, {"ts", rig.now}, {"body", body}};
  if (*rc::gen::inRange(0, 5) == 0)
    message.erase(*rc::gen::elementOf(std::vector<std::string>{"v", "id", "seq", "body"}));
  auto h = rig->receive(phone.raw(message, rig.now), rig.now);
  std::size_t sends = count_sends(h.work);
  RC_CLASSIFY(sends > 0, "pays");
  RC_CLASSIFY(!rig->requests.empty(), "stored");
  if (sends) {
    RC_ASSERT(sends == 1u);
    RC_ASSERT(t == "req.send");
    // Checks the body as the phone sent it, not the copy the desk stored.
    RC_ASSERT(body.is_object() && body.value("approved_on_phone", false) == true && !body.contains("asset"));
    // operator[] adds a null for a missing amount, which then fails is_number(). The 5.0 is the
    // limit given when pairing.
    RC_ASSERT(body["amount_rvn"].is_number() && body["amount_rvn"].get<double>() <= 5.0);
  }
  // The fake wallet is unlocked by default, so each Send in the work must become exactly one call
  // to the backend.
  rig.run(h.work);
  RC_ASSERT(rig.backend.sends == static_cast<int>(sends));
  for (const auto& r : rig->requests)
    RC_ASSERT(r.body.size() <= 24u);
}

}  // namespace
}  // namespace desk_property_test
