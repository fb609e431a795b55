// Request bodies, permissions, the request decision and exact satoshis
// (these against BigInt in tests/oracle/pairing.mjs).
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/json.h"
#include "pairing/proto.h"
#include "support/oracle.h"

namespace pp = pairing::proto;

// Named, so helpers of the test files built together stay apart.
namespace proto_perms_test {
namespace {

// Runs request bodies, permissions, the decision on a request and the conversion to satoshis
// through tables of cases. perms() and send() build the JSON inputs, loosely typed so that broken
// values fit in, and outcome() turns a decision or an error into one text that a table can
// compare. The decision cases also fix the order of the checks: permissions come before the
// request type, and a bad body is refused before the payment rules are applied. Amounts are
// compared with the oracle's integer arithmetic.
const std::string kAddress = "RBtmUzd3HJnR5UWZkhxJmZUG8KhqUPbRJT";  // 34 Base58 characters

// The limit is taken as Json and the money mode as free text, so a case can pass a fraction, a
// string or a misspelt mode that pp::Perms would not show.
Json perms(bool view, bool request, const char* money, Json limit) {
  return {{"view", view}, {"request", request}, {"money", money}, {"daily_limit_rvn", limit}};
}

// An empty "approved" leaves the key out, which is a different input from sending false; both are
// tested.
Json send(Json amount, std::optional<bool> approved = true) {
  Json body = {{"to", kAddress}, {"amount_rvn", amount}};
  if (approved) body["approved_on_phone"] = *approved;
  return body;
}

// Success and failure share one text column, so a table need not say which of the two a verdict
// is.
std::string outcome(const pp::Res<pp::Decision>& r) {
  return r ? std::string(pp::decision_text(*r)) : std::string(r.error().code());
}

}  // namespace

TEST(PairingRequests, send_bodies) {
  struct Case {
    const char* what;
    Json body;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"plain", {{"to", kAddress}, {"amount_rvn", 1}}, true},
      {"with asset and approval", {{"to", kAddress}, {"amount_rvn", 0.5}, {"asset", "SHOP/TICKET#A1_$~-."},
                                   {"approved_on_phone", false}}, true},
      {"amount 0", {{"to", kAddress}, {"amount_rvn", 0}}, false},
      {"amount -1", {{"to", kAddress}, {"amount_rvn", -1}}, false},
      {"amount text", {{"to", kAddress}, {"amount_rvn", "1"}}, false},
      {"no amount", {{"to", kAddress}}, false},
      {"to with 0", {{"to", "R0tmUzd3HJnR5UWZkhxJmZUG8KhqUPbRJT"}, {"amount_rvn", 1}}, false},
      {"to with I", {{"to", "RItmUzd3HJnR5UWZkhxJmZUG8KhqUPbRJT"}, {"amount_rvn", 1}}, false},
      {"to with l", {{"to", "RltmUzd3HJnR5UWZkhxJmZUG8KhqUPbRJT"}, {"amount_rvn", 1}}, false},
      {"to 24 long", {{"to", std::string(24, 'R')}, {"amount_rvn", 1}}, false},
      {"to 25 long", {{"to", std::string(25, 'R')}, {"amount_rvn", 1}}, true},
      {"to 64 long", {{"to", std::string(64, 'R')}, {"amount_rvn", 1}}, true},
      {"to 65 long", {{"to", std::string(65, 'R')}, {"amount_rvn", 1}}, false},
      {"no to", {{"amount_rvn", 1}}, false},
      {"asset null", {{"to", kAddress}, {"amount_rvn", 1}, {"asset", nullptr}}, false},
      {"asset empty", {{"to", kAddress}, {"amount_rvn", 1}, {"asset", ""}}, false},
      {"asset lower", {{"to", kAddress}, {"amount_rvn", 1}, {"asset", "shop"}}, false},
      {"asset 65", {{"to", kAddress}, {"amount_rvn", 1}, {"asset", std::string(65, 'A')}}, false},
      {"approved yes", {{"to", kAddress}, {"amount_rvn", 1}, {"approved_on_phone", "yes"}}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(pp::valid_body("req.send", c.body), c.ok) << c.what;
}

TEST(PairingRequests, answer_and_relay_bodies) {
  const std::string re(32, 'a');
  // These types answer an earlier request, so "re" must hold a request id of 32 lower-case hex
  // digits. A 64-digit value, the length of a key, is refused. Further keys are tolerated.
  for (const char* type : {"denied", "req.status", "view.certs.r", "view.sales.r", "view.wallet.r"}) {
    EXPECT_TRUE(pp::valid_body(type, {{"re", re}, {"more", 1}})) << type;
    EXPECT_FALSE(pp::valid_body(type, Json::object())) << type;
    EXPECT_FALSE(pp::valid_body(type, {{"re", std::string(32, 'A')}})) << type;
    EXPECT_FALSE(pp::valid_body(type, {{"re", std::string(64, 'a')}})) << type;
  }
  EXPECT_TRUE(pp::valid_body("relays", {{"lan", nullptr}, {"relays", Json::array()}}));
  EXPECT_TRUE(pp::valid_body("relays", {{"lan", "ws://10.0.0.2:8790/api/relay"},
                                        {"relays", Json::array({"wss://relay.example.com/relay"})}}));
  // Unlike the answers above, a relays message takes exactly its two keys: an extra one and a
  // missing "lan" both fail. Having no local address must be said with null.
  EXPECT_FALSE(pp::valid_body("relays", {{"lan", nullptr}, {"relays", Json::array()}, {"x", 1}}));
  EXPECT_FALSE(pp::valid_body("relays", {{"relays", Json::array()}}));
  EXPECT_FALSE(pp::valid_body("relays", {{"lan", 5}, {"relays", Json::array()}}));
  EXPECT_FALSE(pp::valid_body("relays", {{"lan", "ws://8.8.8.8:1/relay"}, {"relays", Json::array()}}));
  EXPECT_FALSE(pp::valid_body("relays", {{"lan", nullptr}, {"relays", Json::array({"wss://x/relay"})}}));
  // Bodies of these types are not inspected, so unknown keys do not make them invalid.
  for (const char* type : {"ping", "pong", "unpair", "req.cert", "req.guestqr", "view.certs", "view.sales",
                           "view.wallet"})
    EXPECT_TRUE(pp::valid_body(type, {{"anything", Json::array({1})}})) << type;
}

TEST(PairingPerms, shape) {
  EXPECT_TRUE(pp::is_perms(perms(true, true, "phone", 0)));
  // A limit written as 1000.0 is still a whole number and passes.
  EXPECT_TRUE(pp::is_perms(perms(false, false, "desktop", 1000.0)));
  Json extra = perms(true, true, "phone", 0);
  extra["x"] = 1;
  EXPECT_FALSE(pp::is_perms(extra));
  EXPECT_FALSE(pp::is_perms(perms(true, true, "Phone", 0)));
  EXPECT_FALSE(pp::is_perms(perms(true, true, "phone", -1)));
  EXPECT_FALSE(pp::is_perms(perms(true, true, "phone", 1.5)));
  EXPECT_FALSE(pp::is_perms(perms(true, true, "phone", "1")));
  Json view_text = perms(true, true, "phone", 0);
  // The number 1 is not taken for true: the flag has to be a JSON boolean.
  view_text["view"] = 1;
  EXPECT_FALSE(pp::is_perms(view_text));
  Json missing = perms(true, true, "phone", 0);
  missing.erase("money");
  EXPECT_FALSE(pp::is_perms(missing));
  EXPECT_FALSE(pp::is_perms(Json::array()));

  const pp::Perms p{true, false, "phone", 7};
  // The key order is fixed by the text, and the next line confirms that what the struct writes
  // passes the check used for reading.
  EXPECT_EQ(p.to_value().dump(), R"({"view":true,"request":false,"money":"phone","daily_limit_rvn":7})");
  EXPECT_TRUE(pp::is_perms(p.to_value()));
}

TEST(PairingPerms, request_decisions) {
  const Json all = perms(true, true, "phone", 10);
  // The shape, money mode and limit are valid here, so a refusal with these permissions comes from
  // the two missing rights alone.
  const Json none = perms(false, false, "phone", 10);
  struct Case {
    const char* what;
    Json perms;
    std::string type;
    Json body;
    double spent;
    const char* want;
  };
  // At the limit: 600'000'000 + 400'000'000 satoshis equal 10 RVN and pass, while 600'000'001
  // makes one too many. A limit of 1001 is above the cap of 1000 and allows nothing, not even 1
  // RVN. A missing approval, an asset or money set to "desktop" sends the payment to the desk
  // instead of refusing it. A spent sum that cannot be converted, such as -1 or NaN, refuses the
  // payment and is not read as zero; 21000000000 can be converted and is merely over the limit.
  const std::vector<Case> cases = {
      {"ping without rights", none, "ping", Json::object(), 0, "process"},
      {"pong", none, "pong", Json::object(), 0, "process"},
      {"unpair", none, "unpair", Json::object(), 0, "process"},
      {"view allowed", all, "view.wallet", Json::object(), 0, "process"},
      {"view refused", none, "view.wallet", Json::object(), 0, "not_permitted"},
      {"sales refused", none, "view.sales", Json::object(), 0, "not_permitted"},
      {"certs refused", none, "view.certs", Json::object(), 0, "not_permitted"},
      {"guest qr", all, "req.guestqr", Json::object(), 0, "process"},
      {"guest qr refused", none, "req.guestqr", Json::object(), 0, "not_permitted"},
      {"cert", all, "req.cert", Json::object(), 0, "desktop_confirm"},
      {"cert refused", none, "req.cert", Json::object(), 0, "not_permitted"},
      {"other type", all, "req.other", Json::object(), 0, "unknown_type"},
      {"answer type from phone", all, "req.status", Json::object(), 0, "unknown_type"},
      {"broken perms even for ping", perms(true, true, "Phone", 10), "ping", Json::object(), 0, "not_permitted"},
      {"send refused", none, "req.send", send(1), 0, "not_permitted"},
      {"send within limit", all, "req.send", send(1), 0, "auto"},
      {"send exactly at the limit", all, "req.send", send(6), 4, "auto"},
      {"send a satoshi over", all, "req.send", send(6.00000001), 4, "over_limit"},
      {"limit 0", perms(true, true, "phone", 0), "req.send", send(1), 0, "over_limit"},
      {"limit 1001", perms(true, true, "phone", 1001), "req.send", send(1), 0, "over_limit"},
      {"limit 1000", perms(true, true, "phone", 1000), "req.send", send(1000), 0, "auto"},
      {"not approved on phone", all, "req.send", send(1, false), 0, "desktop_confirm"},
      {"approval missing", all, "req.send", send(1, std::nullopt), 0, "desktop_confirm"},
      {"money at the desk", perms(true, true, "desktop", 10), "req.send", send(1), 0, "desktop_confirm"},
      {"asset payment", all, "req.send", [] {
         // send() has no asset parameter, so the body is completed inside the table.
         Json b = send(1);
         b["asset"] = "SHOP";
         return b;
       }(), 0, "desktop_confirm"},
      {"amount with nine decimals", all, "req.send", send(0.000000001), 0, "bad_request"},
      {"amount zero", all, "req.send", send(0), 0, "bad_request"},
      {"amount text", all, "req.send", send("1"), 0, "bad_request"},
      {"no to", all, "req.send", Json{{"amount_rvn", 1}, {"approved_on_phone", true}}, 0, "bad_request"},
      {"body not object", all, "req.send", Json::array({1}), 0, "bad_request"},
      {"bad amount before desk money", perms(true, true, "desktop", 10), "req.send", send(-1), 0, "bad_request"},
      {"spent negative", all, "req.send", send(1), -1, "not_permitted"},
      {"spent too fine", all, "req.send", send(1), 0.123456789, "not_permitted"},
      {"spent not finite", all, "req.send", send(1), std::numeric_limits<double>::quiet_NaN(), "not_permitted"},
      {"spent huge", all, "req.send", send(1), 21000000000.0, "over_limit"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(outcome(pp::authorize(c.perms, c.type, c.body, c.spent)), c.want) << c.what;
}

TEST(PairingPerms, broken_permissions_refuse_every_type) {
  Json extra = perms(true, true, "phone", 10);
  extra["admin"] = true;
  // An extra right, a misspelt mode, a negative and a fractional limit, and two values that are
  // not objects.
  const std::vector<Json> broken = {extra, perms(true, true, "Phone", 10), perms(true, true, "phone", -1),
                                    perms(true, true, "phone", 1.5), Json::array(), Json(nullptr)};
  // Every type the phone may send, the desk's own types and one nobody knows.
  const std::vector<std::string> types = {"ping",        "pong",       "unpair",     "req.cert",     "req.send",
                                          "view.certs",  "view.sales", "view.wallet", "req.guestqr", "req.status",
                                          "denied",      "relays",     "req.other"};
  for (const auto& p : broken)
    for (const auto& type : types)
      EXPECT_EQ(outcome(pp::authorize(p, type, send(1), 0)), "not_permitted") << p.dump() << " " << type;
}

TEST(PairingPerms, exact_satoshis_agree_with_bigint) {
  // The list gathers the edges: both zeros, one satoshi and a tenth of it, the maximum and half a
  // coin above it, and values that are negative, not finite or extremely small.
  // 20999999999.99999999 cannot be held by a double: neighbours at that size are about 0.000004
  // apart, so the literal becomes 21000000000 exactly.
  std::vector<double> amounts = {0.0,
                                 -0.0,
                                 1.5,
                                 0.00000001,
                                 0.000000001,
                                 0.123456789,
                                 0.1,
                                 0.3,
                                 6.00000001,
                                 1.0 / 512,  // nine decimals, halfway at the eighth
                                 21000000000.0,
                                 21000000000.5,
                                 20999999999.99999999,
                                 12345678.87654321,
                                 -1.0,
                                 std::numeric_limits<double>::infinity(),
                                 std::numeric_limits<double>::quiet_NaN(),
                                 std::numeric_limits<double>::denorm_min(),
                                 1e-300};
  // The fixed seed makes a failure repeatable with the same standard library.
  std::mt19937_64 rng(42);
  // The upper end is 21'000'000'000 RVN times 100'000'000, which still fits in 64 bits.
  std::uniform_int_distribution<std::uint64_t> sats(0, 2'100'000'000'000'000'000ull);
  std::uniform_real_distribution<double> real(0, 21e9);
  for (int i = 0; i < 400; ++i) {
    // Near the top of the range a double cannot tell neighbouring satoshis apart, so this draws
    // values that may already be rounded.
    amounts.push_back(static_cast<double>(sats(rng)) / 1e8);
    // Below 1000 RVN single satoshis stay distinct in a double, which tests the eighth decimal.
    amounts.push_back(static_cast<double>(sats(rng) % 100'000'000'000ull) / 1e8);
    // These are not built from whole satoshis, so their decimals can end anywhere.
    amounts.push_back(real(rng));
  }
  Json ask = Json::array();
  // JSON has no NaN or infinity: those go as null and are judged here.
  for (const double a : amounts) ask.push_back(std::isfinite(a) ? Json(a) : Json(nullptr));
  // All amounts go over in one call, and the answers are matched to them by position.
  const Json answer = oracle::run("pairing.mjs", {{"sats", ask}})["sats"];
  for (std::size_t i = 0; i < amounts.size(); ++i) {
    const auto ours = pp::rvn_to_sats(amounts[i]);
    const Json theirs = answer[i];
    // Null means that the oracle refuses the amount, and rvn_to_sats must refuse it too. It is
    // given the original value, so NaN and infinity do reach it.
    if (theirs.is_null()) {
      EXPECT_FALSE(ours) << amounts[i];
    } else {
      ASSERT_TRUE(ours) << amounts[i];
      // The oracle sends satoshis as text because they can exceed 2^53, beyond which a JavaScript
      // number would be rounded.
      EXPECT_EQ(std::to_string(*ours), theirs.get<std::string>()) << amounts[i];
    }
  }
  // Fixed results that hold without the oracle; the maximum itself is included.
  EXPECT_EQ(pp::rvn_to_sats(21000000000.0), 2'100'000'000'000'000'000ull);
  EXPECT_EQ(pp::rvn_to_sats(1.5), 150'000'000u);
  EXPECT_EQ(pp::rvn_to_sats(0.00000001), 1u);
  // A tenth of a satoshi is refused, not rounded down to a payment of 0.
  EXPECT_FALSE(pp::rvn_to_sats(0.000000001));
}

}  // namespace proto_perms_test
