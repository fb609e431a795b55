// The bodies of the phone's messages are outside input, signed by the phone
// but otherwise anything: whatever a linked phone sends, processing never
// fails on it, and nothing it leaves waiting for the owner breaks a rule of a
// request's shape, times or limit.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <rapidcheck.h>
#include <rapidcheck/gtest.h>

#include "common/json.h"
#include "inbound_fixture.h"
#include "wallet_link/amounts.h"
#include "wallet_link/process.h"

namespace process_prop_test {
namespace {

using inbound_testing::Inbound;
using inbound_testing::kNow;

// Throws random message bodies at the inbound processing and checks what is left in the state file
// and the open offer. odd_value supplies members of a wrong type, size or range, and mutated mixes
// them into a body that was valid. The property signs and wraps the result as the linked phone,
// runs process once, and reloads the state. The link must be saved and the offer opened before
// process runs, since requests are judged against the one and accepts against the other.
rc::Gen<Json> odd_value() {
  const auto text = rc::gen::map(rc::gen::container<std::string>(rc::gen::elementOf(std::string("0159Rafrx+ .-"))),
                                 [](std::string s) { return Json(std::move(s)); });
  // Times around the edges, such as 120'001 ms ahead, one past the two minutes allowed, and 2^53 -
  // 1 with 2^53, where a double stops telling neighbouring integers apart.
  const auto numbers = rc::gen::map(
      rc::gen::elementOf(std::vector<std::int64_t>{-1, 0, 1, 2, kNow - 700'000, kNow - 1, kNow, kNow + 120'001,
                                                   9007199254740991LL, 9007199254740992LL}),
      [](std::int64_t v) { return Json(v); });
  // Both sides of the largest amount, eighteen nines and one more, beside zero, a leading zero, a
  // sign and no text.
  const auto sats = rc::gen::map(rc::gen::elementOf(std::vector<std::string>{"0", "1", "007", "999999999999999999",
                                                                              "1000000000000000000", "-5", ""}),
                                 [](std::string s) { return Json(std::move(s)); });
  // Lengths just inside and outside those of an address and of a 64-character key. Size 0 still
  // gives the single letter R.
  const auto sized = rc::gen::map(rc::gen::elementOf(std::vector<std::size_t>{0, 25, 26, 35, 36, 63, 64, 65}),
                                  [](std::size_t n) { return Json("R" + std::string(n > 0 ? n - 1 : 0, 'a')); });
  return rc::gen::oneOf(text, numbers, sats, sized, rc::gen::just(Json(18446744073709551615ULL)),
                        rc::gen::just(Json(1.0)), rc::gen::just(Json(nullptr)), rc::gen::just(Json(true)),
                        rc::gen::just(Json::object()), rc::gen::just(Json::array({Json("R"), Json(1)})),
                        rc::gen::just(Json(std::string(64, 'a'))));
}

// A valid body with some members replaced by odd values, removed or added.
Json mutated(Json body) {
  // Members of all three kinds in one list, so a request can also gain a phoneKey or a revoke an
  // expiry.
  const std::vector<std::string> keys = {"v",  "chain", "account", "linkId", "id",      "to",     "sats",
                                         "created", "expires", "at", "phoneKey", "phoneAddresses", "extra"};
  // The upper bound is left out, so there are zero to three changes; with zero the valid body goes
  // through untouched.
  const int changes = *rc::gen::inRange(0, 4);
  for (int i = 0; i < changes; ++i) {
    const std::string key = *rc::gen::elementOf(keys);
    if (*rc::gen::arbitrary<bool>())
      body.erase(key);
    else
      body[key] = *odd_value();
  }
  return body;
}

// Inbound is a test fixture, so it needs a TestBody before the property can build one as a local,
// fresh for each round.
struct Fixture : Inbound {
  void TestBody() override {}
};

RC_GTEST_PROP(ProcessProperty, no_body_a_linked_phone_signs_leaves_a_request_that_breaks_a_rule, ()) {
  Fixture f;
  wallet_link::State s;
  // A limit of 1 refuses nearly every amount, while 2.1e18 is above the largest valid one, so
  // there the limit decides nothing.
  s.links.push_back(f.linked(*rc::gen::elementOf(std::vector<std::uint64_t>{1, 150'000'000, 2'100'000'000'000'000'000u})));
  RC_ASSERT(wallet_link::save(f.folder, s).has_value());
  f.open_offer();

  const std::string kind = *rc::gen::elementOf(std::vector<std::string>{"request", "accept", "revoke"});
  Json body;
  // One round in five sends a body that may not even be an object.
  if (*rc::gen::inRange(0, 5) == 0) {
    body = *odd_value();
  } else {
    const Json valid = kind == "request"  ? f.request_body(inbound_testing::request_id(*rc::gen::inRange(1, 4)))
                       : kind == "accept" ? f.accept_body()
                                          : f.revoke_body();
    body = mutated(valid);
  }
  // A body that cannot be signed (a float in it) still arrives, with a signature of nothing.
  auto part = wallet_link::sign_body(kind, body, f.phone);
  Json signed_part = Json::object();
  signed_part["body"] = body;
  signed_part["sig"] = std::string(128, 'a');
  std::vector<Json> events;
  events.push_back(f.wrap_part(f.phone, f.desk_key, kind, part ? *part : signed_part));
  // The same wrap twice, as when two relays deliver it.
  if (*rc::gen::arbitrary<bool>()) events.push_back(events.back());

  auto out = wallet_link::process(f.folder, f.desk, events, kNow, f.session);
  RC_ASSERT(out.has_value());
  const auto loaded = wallet_link::load(f.folder);
  RC_ASSERT(loaded.has_value());
  for (const auto& [id, req] : loaded->requests) {
    RC_ASSERT(wallet_link::is_key_text(id));
    RC_ASSERT(loaded->seen.contains(id));
    // Refused requests may break these rules, often the very reason they were refused; only those
    // the owner could still approve are held to them.
    if (req.status != "pending") continue;
    RC_ASSERT(req.link_id == f.link);
    RC_ASSERT(req.kind == "send" || req.kind == "fill");
    RC_ASSERT(wallet_link::address_ok(req.to));
    RC_ASSERT(req.sats >= 1u);
    RC_ASSERT(req.sats <= 999'999'999'999'999'999u);
    // The state holds no spends, so the whole daily limit is free and the comparison needs no sum.
    RC_ASSERT(req.sats <= s.links[0].daily_sats);
    RC_ASSERT(req.created >= 1);
    RC_ASSERT(req.created < req.expires);
    RC_ASSERT(req.expires - req.created <= 600'000);
    RC_ASSERT(req.expires >= kNow);
    RC_ASSERT(req.created <= kNow + 120'000);
    RC_ASSERT(req.received == kNow);
  }
  if (f.session->accept) {
    const auto& accept = *f.session->accept;
    RC_ASSERT(accept.phone_key == f.phone_key);
    RC_ASSERT(accept.link_id == f.link);
    RC_ASSERT(!accept.phone_addresses.empty());
    RC_ASSERT(accept.phone_addresses.size() <= 8u);
    for (const auto& a : accept.phone_addresses)
      RC_ASSERT(wallet_link::address_ok(a));
  }
  // Only a signed revoke of this link with a time ends it.
  if (loaded->links[0].revoked) {
    RC_ASSERT(kind == "revoke");
    // The link may end only if the body the phone sent had a whole number of at least 1 as its
    // time.
    RC_ASSERT(wallet_link::safe_int(body["at"], 1).has_value());
  }
}

}  // namespace
}  // namespace process_prop_test
