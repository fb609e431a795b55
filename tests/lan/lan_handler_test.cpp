// Admission of "/lan/" requests: the refusal table, the body parser, the
// signed request's checks in their order, the rate windows (per peer and per
// device), the rotation gate, the snapshot swaps and the store lock.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/json.h"
#include "lan/lan_handler.h"
#include "lan/lan_server_fixture.h"


// Requests are written with designated initializers naming only what a case changes.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace lan_handler_test {
namespace {

namespace lh = lan_handler;
namespace fx = lan_server_fixture;
using lh::Dir;

// The statuses of the refusal table, as the table gives them.
TEST(LanRefusals, every_reason_gets_the_status_of_the_table) {
  // A reason that is added or given another status has to be changed here too, since the loop
  // checks just the pairs in this list.
  const std::vector<std::pair<std::string, int>> table = {
      {"shape", 400},           {"old-protocol", 400}, {"key-version", 410},     {"rotation-required", 503},
      {"no-cert", 403},         {"request-time", 403}, {"bad-cert", 403},        {"other-store", 403},
      {"expired", 403},         {"scope", 403},        {"revoked", 403},         {"bad-request-sig", 403},
      {"replay", 403},          {"canonical", 403},    {"too-large", 413},       {"bad-json", 400},
      {"rate", 429},            {"reloading", 503},    {"store-failed", 500},    {"internal", 500},
      {"nonce-quota", 429},
  };
  for (const auto& [reason, status] : table) {
    const auto r = lh::deny_reason(reason);
    EXPECT_EQ(r.status, status) << reason;
    // The whole body is compared, not only its reason, so an extra key in a refusal fails the
    // test. For "rate" the pieces join to {"reason":"rate"}.
    EXPECT_EQ(r.body, Json::parse(R"({"reason":")" + reason + "\"}")) << reason;
  }
}

TEST(LanRefusals, store_errors_answer_in_the_routes_words) {
  fx::World w;
  auto& s = w.start();
  using E = lan_store::StoreError;
  // Io, Corrupt, Busy and Failed share one word, so a device cannot tell these store faults apart.
  // NonceReplay and ClockBehind share the status 403 and differ only in the word.
  const std::vector<std::tuple<E, int, std::string>> table = {
      {E::NonceReplay, 403, "replay"},     {E::Quota, 429, "nonce-quota"},  {E::Io, 500, "store-failed"},
      {E::Corrupt, 500, "store-failed"},   {E::Busy, 500, "store-failed"},  {E::Failed, 500, "store-failed"},
      {E::ClockBehind, 403, "request-time"},
  };
  for (const auto& [error, status, reason] : table) {
    const auto r = lh::store_err(s, error);
    EXPECT_EQ(r.status, status) << reason;
    EXPECT_EQ(r.body["reason"], reason);
  }
}

TEST(LanParse, bounds_the_body_and_takes_only_one_object) {
  // The 8 bytes taken off are the wrapping: six for {"a":" and two for the closing quote and
  // brace. The text is then exactly kBodyMax bytes long, which must still pass.
  const std::string filler(lh::kBodyMax - 8, 'x');
  const std::string at_limit = R"({"a":")" + filler + "\"}";
  ASSERT_EQ(at_limit.size(), lh::kBodyMax);
  EXPECT_TRUE(lh::parse(at_limit).has_value());
  // One more x gives kBodyMax + 1 bytes of JSON that is still well formed, so only the size can be
  // the cause of the 413.
  const std::string over = R"({"a":")" + filler + "x\"}";
  auto big = lh::parse(over);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().status, 413);
  EXPECT_EQ(big.error().body["reason"], "too-large");
  // "[]", "1" and "null" are valid JSON but not objects. The repeated key and the second object
  // after the first are refused as well, so a body has one reading only.
  for (const char* text : {"[]", "1", "", "{", R"({"a":1,"a":2})", R"({"a":1} {})", "null"}) {
    auto r = lh::parse(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().status, 400) << text;
    EXPECT_EQ(r.error().body["reason"], "bad-json") << text;
  }
}

// ---- the signed request ----

class LanVerify : public ::testing::Test {
 protected:
  // The snapshot is built anew from the world on each call, so a test can change w.list or
  // w.record between two requests and the next verification sees the change without a running
  // state.
  lh::LanAuth auth() const { return w.auth_now(); }
  // A case that needs another desk clock passes now; otherwise the world's clock is read. The
  // value is cast to unsigned, so it must not be negative.
  std::expected<lh::LanVerified, std::string> verify(const Json& body, Dir dir,
                                                     std::optional<std::int64_t> now = {}) {
    const auto a = auth();
    // The nonce look-up answers "not seen" for everything, which keeps "replay" out of the results
    // of tests that are about other checks.
    return lh::verify_lan_request_dir(a, body, dir, static_cast<std::uint64_t>(now.value_or(w.now.load())),
                                      [](std::string_view, std::string_view) { return false; });
  }
  // Folds both outcomes into one string so a case is a single comparison: "ok" for a pass,
  // otherwise the reason.
  std::string reason(const Json& body, Dir dir, std::optional<std::int64_t> now = {}) {
    auto r = verify(body, dir, now);
    return r ? std::string("ok") : r.error();
  }

  // w must stay declared before the devices, because members are initialized in order of
  // declaration and the three initializers below call w.add. The references are also used after
  // later w.add calls, so the world must not move its devices when it gains one.
  fx::World w;
  fx::Device& remote = w.add("remote", 0x11);
  fx::Device& replica = w.add("replica", 0x12);
  fx::Device& scanner = w.add("scanner", 0x13);
};

TEST_F(LanVerify, sound_requests_of_each_route_pass_with_their_fields) {
  auto latest = verify(w.request(remote, {.dir = Dir::latest}), Dir::latest);
  ASSERT_TRUE(latest) << latest.error();
  EXPECT_EQ(latest->cert.cert_id, remote.cert_id);
  // The certificate's signature is handed on because admission compares it with the one stored in
  // the device's session.
  EXPECT_EQ(latest->cert_sig, remote.cert["sig"]);
  EXPECT_FALSE(latest->standing);

  auto pull = verify(w.request(replica, {.dir = Dir::pull, .cursor = 7}), Dir::pull);
  ASSERT_TRUE(pull) << pull.error();
  // std::get throws when the variant holds another route's fields, so this line also checks that a
  // pull produced PullFields.
  EXPECT_EQ(std::get<lh::PullFields>(pull->fields).cursor, 7u);
  EXPECT_EQ(pull->key_version, 1u);

  const std::vector<Json> entries = {fx::entry(fx::entry_id(1), "draft", remote.device_id, 1)};
  auto push = verify(w.request(remote, {.dir = Dir::push, .entries = entries}), Dir::push);
  ASSERT_TRUE(push) << push.error();
  const auto& f = std::get<lh::PushFields>(push->fields);
  // The id is computed again from the device id and the same entries that were sent, so the field
  // must arrive unchanged.
  EXPECT_EQ(f.chunk_id, fx::chunk_id(remote.device_id, entries));
  EXPECT_EQ(f.count, 1u);
}

// Each case changes one thing of a sound request (after signing, so shape
// faults are seen before the signature) and names the reason.
TEST_F(LanVerify, each_fault_gets_its_reason_in_the_order_of_the_checks) {
  struct Case {
    const char* name;
    Dir dir;
    std::function<void(Json&)> change;
    const char* reason;
  };
  // Cases with two faults fix the order: v comes before cert, and a null cert before the other
  // fields. Latest has six keys, so a cursor makes a seventh. "pull without cursor" and "push
  // missing sealed" put another key in place of the lost one, so the number of keys stays right
  // and only the names can give them away. Changing keyVersion to 2 on a pull yields
  // "bad-request-sig", not "key-version", so the signature is judged before the version.
  const std::vector<Case> cases = {
      {"not an object", Dir::latest, [](Json& b) { b = Json::array(); }, "shape"},
      {"v missing", Dir::latest, [](Json& b) { b.erase("v"); }, "old-protocol"},
      {"v 1", Dir::latest, [](Json& b) { b["v"] = 1; }, "old-protocol"},
      {"v 2.0", Dir::latest, [](Json& b) { b["v"] = 2.0; }, "old-protocol"},
      {"v text", Dir::latest, [](Json& b) { b["v"] = "2"; }, "old-protocol"},
      {"v wrong before cert null", Dir::latest, [](Json& b) { b["v"] = 3; b["cert"] = nullptr; }, "old-protocol"},
      {"cert null with bad fields", Dir::latest,
       [](Json& b) { b["cert"] = nullptr; b["nonce"] = 5; b["extra"] = 1; }, "no-cert"},
      {"cert missing", Dir::latest, [](Json& b) { b.erase("cert"); }, "no-cert"},
      {"seventh key on latest", Dir::latest, [](Json& b) { b["cursor"] = 0; }, "shape"},
      {"nonce upper case", Dir::latest, [](Json& b) { b["nonce"] = std::string(32, 'A'); }, "shape"},
      {"nonce 31", Dir::latest, [](Json& b) { b["nonce"] = std::string(31, 'a'); }, "shape"},
      {"ts 0", Dir::latest, [](Json& b) { b["ts"] = 0; }, "shape"},
      {"ts float", Dir::latest, [](Json& b) { b["ts"] = 1.7e12; }, "shape"},
      {"ts past year 9999", Dir::latest, [](Json& b) { b["ts"] = 253402300799001LL; }, "shape"},
      {"keyVersion negative", Dir::latest, [](Json& b) { b["keyVersion"] = -1; }, "shape"},
      {"keyVersion 2^53", Dir::latest, [](Json& b) { b["keyVersion"] = 9007199254740992ULL; }, "shape"},
      {"keyVersion 0 on pull", Dir::pull, [](Json& b) { b["keyVersion"] = 0; }, "shape"},
      {"sig of 201 bytes", Dir::latest, [](Json& b) { b["sig"] = std::string(201, 'A'); }, "shape"},
      {"sig not text", Dir::latest, [](Json& b) { b["sig"] = 1; }, "shape"},
      {"pull without cursor", Dir::pull, [](Json& b) { b.erase("cursor"); b["other"] = 0; }, "shape"},
      {"cursor 2^53", Dir::pull, [](Json& b) { b["cursor"] = 9007199254740992ULL; }, "shape"},
      {"cursor float", Dir::pull, [](Json& b) { b["cursor"] = 0.0; }, "shape"},
      {"chunkId upper case", Dir::push, [](Json& b) { b["chunkId"] = std::string(64, 'A'); }, "shape"},
      {"chunkId 63", Dir::push, [](Json& b) { b["chunkId"] = std::string(63, 'a'); }, "shape"},
      {"count 0", Dir::push, [](Json& b) { b["count"] = 0; }, "shape"},
      {"count 1001", Dir::push, [](Json& b) { b["count"] = 1001; }, "shape"},
      {"sealed not an object", Dir::push, [](Json& b) { b["sealed"] = "x"; }, "shape"},
      {"push missing sealed", Dir::push, [](Json& b) { b.erase("sealed"); b["cursor"] = 0; }, "shape"},
      {"cert of bad shape", Dir::latest, [](Json& b) { b["cert"]["role"] = "owner"; }, "bad-cert"},
      {"cert not an object", Dir::latest, [](Json& b) { b["cert"] = "cert"; }, "bad-cert"},
      {"nonce changed after signing", Dir::latest, [](Json& b) { b["nonce"] = std::string(32, 'e'); },
       "bad-request-sig"},
      {"ts changed after signing", Dir::latest, [](Json& b) { b["ts"] = b["ts"].get<std::int64_t>() + 1; },
       "bad-request-sig"},
      {"cursor changed after signing", Dir::pull, [](Json& b) { b["cursor"] = 1; }, "bad-request-sig"},
      {"keyVersion changed after signing", Dir::pull, [](Json& b) { b["keyVersion"] = 2; }, "bad-request-sig"},
      {"count changed after signing", Dir::push, [](Json& b) { b["count"] = 2; }, "bad-request-sig"},
      {"sealed changed after signing", Dir::push, [](Json& b) { b["sealed"]["nonce"] = std::string(48, '0'); },
       "bad-request-sig"},
      {"sealed with a float", Dir::push, [](Json& b) { b["sealed"]["x"] = 0.5; }, "canonical"},
      {"sig not Base64 of a signature", Dir::latest, [](Json& b) { b["sig"] = std::string(88, 'A'); },
       "bad-request-sig"},
  };
  for (const auto& c : cases) {
    fx::Req r{.dir = c.dir};
    // Only a push carries entries, and they name remote as their device because remote signs the
    // request.
    if (c.dir == Dir::push) r.entries = {fx::entry(fx::entry_id(1), "draft", remote.device_id, 1)};
    // The request is built and signed afresh for each case, so one case's change cannot leak into
    // the next.
    Json body = w.request(remote, r);
    c.change(body);
    EXPECT_EQ(reason(body, c.dir), c.reason) << c.name;
  }
}

TEST_F(LanVerify, a_request_signed_by_another_key_is_refused) {
  // The request refers to this key by pointer, so it needs a name and must live until the request
  // is built.
  const auto other = fx::key_of(0x77);
  EXPECT_EQ(reason(w.request(remote, {.dir = Dir::latest, .signer = &other}), Dir::latest), "bad-request-sig");
  // The signature of one route does not pass on another.
  Json pull = w.request(remote, {.dir = Dir::pull});
  EXPECT_EQ(reason(pull, Dir::pull), "ok");
  // Without the cursor the body has just the six keys of latest and passes the shape check. The
  // signature still covers "dir":"pull", so it fails when the body is checked as a latest request.
  pull.erase("cursor");
  EXPECT_EQ(reason(pull, Dir::latest), "bad-request-sig");
}

TEST_F(LanVerify, the_time_window_is_300_seconds_each_way) {
  const std::int64_t now = w.now;
  // Both ends belong to the window: 300000 ms off passes and 300001 ms off does not. Each ts is
  // set before signing, so the signature stays sound and only the time can be refused.
  for (std::int64_t skew : {-300000LL, 300000LL}) {
    EXPECT_EQ(reason(w.request(remote, {.dir = Dir::latest, .ts = now + skew}), Dir::latest), "ok") << skew;
  }
  for (std::int64_t skew : {-300001LL, 300001LL}) {
    EXPECT_EQ(reason(w.request(remote, {.dir = Dir::latest, .ts = now + skew}), Dir::latest), "request-time")
        << skew;
  }
}

TEST_F(LanVerify, a_desk_clock_outside_its_range_refuses_every_request) {
  const Json body = w.request(remote, {.dir = Dir::latest});
  // The two readings lie just outside round limits: one millisecond below 10^12, and one past the
  // last full second of the year 9999.
  EXPECT_EQ(reason(body, Dir::latest, 999'999'999'999LL), "request-time");
  EXPECT_EQ(reason(body, Dir::latest, 253'402'300'799'001LL), "request-time");
}

TEST_F(LanVerify, scopes_decide_which_certificates_may_push_and_pull) {
  const std::vector<Json> entries = {fx::entry(fx::entry_id(1), "notice-write", replica.device_id, 1)};
  // remote passes a push of the same form in an earlier test, so the refusal here follows from the
  // replica's certificate. Pulling is open to replica and scanner alike.
  EXPECT_EQ(reason(w.request(replica, {.dir = Dir::push, .entries = entries}), Dir::push), "scope");
  EXPECT_EQ(reason(w.request(scanner, {.dir = Dir::pull}), Dir::pull), "ok");
  EXPECT_EQ(reason(w.request(replica, {.dir = Dir::pull}), Dir::pull), "ok");
}

TEST_F(LanVerify, without_a_current_list_no_certificate_passes) {
  // Without an installed list nothing can show that a certificate is not revoked, so even latest,
  // the more lenient route, refuses.
  w.list_installed = false;
  for (Dir d : {Dir::latest, Dir::pull}) EXPECT_EQ(reason(w.request(remote, {.dir = d}), d), "bad-cert");
  w.list_installed = true;
  // The list's age is tested to the millisecond: one day and 1 ms is too old, exactly one day (the
  // next list) is accepted. A list dated 30001 ms ahead of the clock is refused too.
  w.set_list(2, {}, w.now - fx::kDay - 1, 0);
  EXPECT_EQ(reason(w.request(remote, {.dir = Dir::latest}), Dir::latest), "bad-cert");
  w.set_list(3, {}, w.now - fx::kDay, 0);
  EXPECT_EQ(reason(w.request(remote, {.dir = Dir::latest}), Dir::latest), "ok");
  w.set_list(4, {}, w.now + 30001, 0);
  EXPECT_EQ(reason(w.request(remote, {.dir = Dir::latest}), Dir::latest), "bad-cert");
  // A list of the store signed by another key.
  const auto other = fx::key_of(0x78);
  // The list is assigned directly because make_list can take another signing key. Its date would
  // be acceptable, which leaves the signature as the cause.
  w.list = w.make_list(5, {}, w.now - 1000, 0, &other);
  EXPECT_EQ(reason(w.request(remote, {.dir = Dir::latest}), Dir::latest), "bad-cert");
}

TEST_F(LanVerify, a_list_of_another_store_and_a_certificate_of_another_store_say_so) {
  // This list is recent enough, but it names another store id, and the reason says so instead of
  // the general "bad-cert".
  w.list = w.make_list(2, {}, w.now - 1000, 0, nullptr, fx::sha_hex("another store"));
  EXPECT_EQ(reason(w.request(remote, {.dir = Dir::latest}), Dir::latest), "other-store");
  // A sound list of the own store goes back in first; otherwise the list, not the stranger's
  // certificate, would cause the next "other-store".
  w.set_list(3, {}, w.now - 1000, 0);
  // The device is put together by hand, since its certificate must name another store. The device
  // id, the certificate and the certificate id all have to fit the same key and number, or a
  // different check would refuse first.
  fx::Device stranger = {};
  stranger.key = fx::key_of(0x31);
  stranger.device_id = *lan_issue::device_id_of(stranger.key.pub);
  stranger.cert = w.make_cert(stranger.key, "remote", 99, w.now - 1000, fx::kDay, nullptr, fx::sha_hex("another store"));
  stranger.cert_id = lan_cert::device_cert_id(fx::sha_hex("another store"), 99);
  EXPECT_EQ(reason(w.request(stranger, {.dir = Dir::latest}), Dir::latest), "other-store");
}

TEST_F(LanVerify, a_certificate_not_signed_by_the_store_is_bad) {
  const auto other = fx::key_of(0x79);
  fx::Device forged = {};
  forged.key = fx::key_of(0x32);
  forged.device_id = *lan_issue::device_id_of(forged.key.pub);
  // Store id, dates and role are in order and only the signing key is foreign. Both routes are
  // tried because latest forgives some certificate faults, but not this one.
  forged.cert = w.make_cert(forged.key, "staff-pc", 50, w.now - 1000, fx::kDay, &other);
  forged.cert_id = lan_cert::device_cert_id(w.store_id, 50);
  EXPECT_EQ(reason(w.request(forged, {.dir = Dir::latest}), Dir::latest), "bad-cert");
  EXPECT_EQ(reason(w.request(forged, {.dir = Dir::pull}), Dir::pull), "bad-cert");
}

TEST_F(LanVerify, expired_and_revoked_certificates_reach_latest_only_with_their_standing) {
  // The certificate began two days ago and lasts one day, so it ended a day before the world's
  // clock. Latest lets it through and reports "expired" in standing, while pull refuses with the
  // same word.
  auto& old = w.add("remote", 0x21, w.now - 2 * fx::kDay, fx::kDay);
  auto late = verify(w.request(old, {.dir = Dir::latest}), Dir::latest);
  ASSERT_TRUE(late) << late.error();
  EXPECT_EQ(late->standing, "expired");
  EXPECT_EQ(reason(w.request(old, {.dir = Dir::pull}), Dir::pull), "expired");

  // remote's certificate is still within its dates, so the list alone makes the difference between
  // "ok" and "revoked".
  w.set_list(2, {remote.cert_id}, w.now - 1000, 0);
  auto cut = verify(w.request(remote, {.dir = Dir::latest}), Dir::latest);
  ASSERT_TRUE(cut) << cut.error();
  EXPECT_EQ(cut->standing, "revoked");
  EXPECT_EQ(reason(w.request(remote, {.dir = Dir::pull}), Dir::pull), "revoked");

  // A prune mark at or after the certificate's end revokes it unlisted.
  const std::int64_t end = replica.cert["notAfter"];
  // The list names only remote, so replica can be hit by the prune mark alone. The clock is set to
  // end - 1, when the certificate has not yet expired, which rules out "expired" as the answer.
  w.set_list(3, {remote.cert_id}, end, end);
  EXPECT_EQ(reason(w.request(replica, {.dir = Dir::pull}), Dir::pull, end - 1), "revoked");

  // Expired but not issued by the store: no standing for it.
  const auto other = fx::key_of(0x7a);
  // The new list revokes nobody. The forged certificate has the same dates as the expired one
  // above, which latest let through, so the foreign signature is what makes it "bad-cert".
  w.set_list(4, {}, w.now - 1000, 0);
  fx::Device forged = {};
  forged.key = fx::key_of(0x33);
  forged.device_id = *lan_issue::device_id_of(forged.key.pub);
  forged.cert = w.make_cert(forged.key, "remote", 51, w.now - 2 * fx::kDay, fx::kDay, &other);
  forged.cert_id = lan_cert::device_cert_id(w.store_id, 51);
  EXPECT_EQ(reason(w.request(forged, {.dir = Dir::latest}), Dir::latest), "bad-cert");
}

TEST_F(LanVerify, the_data_key_version_must_be_current_except_on_latest) {
  // auth() reads the record again for each request, so this raises the current version to 5. A
  // pull must name exactly that: 4 and 6 both fail. Latest accepts even 0, a value that the shape
  // check refuses on a pull.
  w.record.data_key.key_version = 5;
  EXPECT_EQ(reason(w.request(remote, {.dir = Dir::pull, .key_version = 4}), Dir::pull), "key-version");
  EXPECT_EQ(reason(w.request(remote, {.dir = Dir::pull, .key_version = 6}), Dir::pull), "key-version");
  EXPECT_EQ(reason(w.request(remote, {.dir = Dir::pull, .key_version = 5}), Dir::pull), "ok");
  EXPECT_EQ(reason(w.request(remote, {.dir = Dir::latest, .key_version = 0}), Dir::latest), "ok");
}

TEST_F(LanVerify, a_known_nonce_is_a_replay_after_every_other_check_but_the_key_version) {
  const auto a = auth();
  const Json body = w.request(remote, {.dir = Dir::pull, .key_version = 1});
  std::string seen_cert, seen_nonce;
  // This look-up claims to know whatever it is asked and keeps the arguments. They are copied into
  // strings because the views need not outlive the call. Had an earlier check refused the request,
  // both strings would still be empty.
  auto known = [&](std::string_view cert, std::string_view nonce) {
    seen_cert = cert;
    seen_nonce = nonce;
    return true;
  };
  auto r = lh::verify_lan_request_dir(a, body, Dir::pull, static_cast<std::uint64_t>(w.now.load()), known);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "replay");
  EXPECT_EQ(seen_cert, remote.cert_id);
  EXPECT_EQ(seen_nonce, body["nonce"]);
}

TEST(LanSigBody, holds_every_field_and_refuses_fields_of_another_route) {
  lan_cert::VerifiedCert cert{fx::sha_hex("s"), fx::sha_hex("d"), "02", fx::sha_hex("c"), {"read"}, 3};
  auto pull = lh::request_sig_body_dir(Dir::pull, cert, 4, std::string(32, 'a'), 123, lh::PullFields{9});
  ASSERT_TRUE(pull);
  // The signed text has its keys in sorted order, and fields that a pull does not use are written
  // as null instead of being left out. The route is part of the text, which ties a signature to
  // one route.
  EXPECT_EQ(fx::canonical(*pull),
            R"({"certId":")" + cert.cert_id + R"(","chunkId":null,"count":null,"cursor":9,"deviceId":")" +
                cert.device_id + R"(","dir":"pull","keyVersion":4,"nonce":")" + std::string(32, 'a') +
                R"(","sealedHash":null,"storeId":")" + cert.store_id + R"(","ts":123,"v":2})");
  const Json sealed = {{"v", 1}};
  auto push = lh::request_sig_body_dir(Dir::push, cert, 4, std::string(32, 'a'), 123,
                                       lh::PushFields{std::string(64, 'b'), sealed, 2});
  ASSERT_TRUE(push);
  // The sealed object enters the signed body as the SHA-256 of its canonical text, here {"v":1},
  // not as the object itself.
  EXPECT_EQ((*push)["sealedHash"], fx::sha_hex(R"({"v":1})"));
  EXPECT_EQ((*push)["count"], 2);
  // The route and the kind of fields must agree; pull fields under latest are refused before a
  // body is built. The next call has matching kinds, but 1.5 has no canonical form, so sealed
  // cannot be hashed.
  EXPECT_EQ(lh::request_sig_body_dir(Dir::latest, cert, 0, std::string(32, 'a'), 1, lh::PullFields{0}).error(),
            "shape");
  EXPECT_EQ(lh::request_sig_body_dir(Dir::push, cert, 1, std::string(32, 'a'), 1,
                                     lh::PushFields{std::string(64, 'b'), Json{{"x", 1.5}}, 1})
                .error(),
            "canonical");
}

// ---- the snapshot ----

TEST(LanAuthGate, a_list_revoking_a_device_the_key_was_not_rotated_from_closes_the_gate) {
  fx::World w;
  auto& d = w.add("remote", 0x11);
  EXPECT_TRUE(w.auth_now().fresh);
  // The key record was made under seq 1 with nothing revoked.
  w.list = w.make_list(2, {d.cert_id}, w.now - 1000, 0);
  EXPECT_FALSE(w.auth_now().fresh);
  // The same ids, with the key rotated under them: open again.
  w.record.revoked_at_rotation = {d.cert_id};
  w.record.revocation_seq = 2;
  EXPECT_TRUE(w.auth_now().fresh);
  // A record made under a newer list than the one served.
  w.record.revocation_seq = 3;
  EXPECT_FALSE(w.auth_now().fresh);
  // A list that does not verify, or none, leaves the gate open (certificates fail instead).
  w.list["seq"] = 9;
  EXPECT_TRUE(w.auth_now().fresh);
  w.list_installed = false;
  const auto none = w.auth_now();
  EXPECT_TRUE(none.fresh);
  EXPECT_FALSE(none.list.has_value());
}

TEST(LanAuthGate, a_closed_gate_answers_503_before_reading_the_body) {
  fx::World w;
  auto& d = w.add("remote", 0x11);
  w.list = w.make_list(2, {d.cert_id}, w.now - 1000, 0);
  auto& s = w.start();
  // This text would earn a 400 "bad-json" if it were parsed, so the 503 shows that the gate comes
  // first.
  auto r = lh::admit(s, false, "not json", "10.0.0.2");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().status, 503);
  EXPECT_EQ(r.error().body["reason"], "rotation-required");
}

TEST(LanAuthFingerprint, changes_with_each_part_of_the_snapshot) {
  fx::World w;
  w.add("remote", 0x11);
  const auto base = w.auth_now().fingerprint();
  // Two snapshots of an unchanged world must agree, or a fingerprint would report changes that did
  // not happen.
  EXPECT_EQ(w.auth_now().fingerprint(), base);
  std::vector<std::array<std::uint8_t, 32>> seen = {base};
  // Compares with all fingerprints so far, not just the last one, so a step that falls back to an
  // earlier value fails as well. The changes add up: each step starts from the world the previous
  // one left.
  auto differs = [&](const char* what) {
    const auto fp = w.auth_now().fingerprint();
    for (const auto& s : seen) EXPECT_NE(fp, s) << what;
    seen.push_back(fp);
  };
  w.add("scanner", 0x12);
  differs("another session");
  w.set_list(2, {}, w.now - 500, 0);
  differs("another list");
  w.list_installed = false;
  differs("no list");
  w.store = fx::key_of(0x43);
  differs("another store key");
  w.store_id = fx::sha_hex("other");
  differs("another store id");
}

// ---- the state ----

TEST(LanState, replace_auth_keeps_to_its_store) {
  fx::World w;
  auto& s = w.start();
  // This holds the snapshot as a request would. It was taken before remote joined, so it must keep
  // showing no sessions after the swap.
  const auto before = s.auth();
  w.add("remote", 0x11);
  ASSERT_TRUE(s.replace_auth(w.auth_now()));
  EXPECT_NE(s.auth(), before);
  EXPECT_EQ(s.auth()->keys.sessions.size(), 1u);
  // A request keeps the snapshot it took.
  EXPECT_EQ(before->keys.sessions.size(), 0u);

  const auto serving = s.auth();
  auto other = w.auth_now();
  other.store_id = fx::sha_hex("other store");
  auto refused = s.replace_auth(std::move(other));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "other-store");
  // The pointers are compared, so the state must serve the very same snapshot as before, not an
  // equal copy.
  EXPECT_EQ(s.auth(), serving);
}

TEST(LanState, set_revocation_swaps_only_the_list) {
  fx::World w;
  // The device is added before the state starts, so the one session counted further down shows
  // that the keys were carried over into the new snapshot.
  w.add("remote", 0x11);
  auto& s = w.start();
  const Json newer = w.make_list(2, {}, w.now - 10, 0);
  s.set_revocation(newer);
  EXPECT_EQ(s.revocation_list(), newer);
  EXPECT_EQ(s.auth()->keys.sessions.size(), 1u);
  ASSERT_TRUE(s.auth()->list.has_value());
  EXPECT_EQ((*s.auth()->list)->seq, 2);
  s.set_revocation(std::nullopt);
  EXPECT_FALSE(s.revocation_list());
}

TEST(LanState, a_store_switch_is_noticed_by_requests_verified_before_it) {
  fx::World w;
  auto& s = w.start();
  const std::string old_id = w.store_id;
  // The result is a temporary and is gone when the statement ends, so nothing is held when the
  // store is replaced below.
  ASSERT_TRUE(lh::lock_store(s, old_id));
  // The second store gets its own directory, because the first one is still open on its log.
  auto next_log = lan_store::LanStore::open(w.dir / "log2", w.now);
  ASSERT_TRUE(next_log);
  auto next = w.auth_now();
  next.store_id = fx::sha_hex("next store");
  // Store and snapshot go in together, so no request can meet the new store with the old store's
  // keys. A request verified under the old id then fails at the lock with 503.
  s.replace_store_and_auth(std::move(next), std::move(*next_log));
  auto held = lh::lock_store(s, old_id);
  ASSERT_FALSE(held);
  EXPECT_EQ(held.error().status, 503);
  EXPECT_EQ(held.error().body["reason"], "reloading");
  EXPECT_TRUE(lh::lock_store(s, fx::sha_hex("next store")));
  EXPECT_EQ(s.auth()->store_id, fx::sha_hex("next store"));
}

TEST(LanState, a_holder_failing_inside_a_lock_breaks_it) {
  fx::World w;
  w.add("remote", 0x11);
  auto& s = w.start();
  // The exception leaves the block while the guard is alive, so the lock is released during
  // unwinding. What it protects may be half changed, so later holders are refused instead of being
  // let in.
  try {
    auto held = s.lock_store_slot();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  auto r = lh::lock_store(s, w.store_id);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().status, 500);
  EXPECT_EQ(r.error().body["reason"], "internal");
  // The replay look-up lets the request pass; recording it then refuses.
  EXPECT_FALSE(s.replay_check()("c", std::string(32, 'a')));
  auto refused = s.replace_auth(w.auth_now());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "internal");

  // The rate lock breaks separately from the store lock. With it broken no request can be counted,
  // and rate_ok answers no.
  try {
    auto g = s.rate_mutex().lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(s.rate_ok(w.now, "10.0.0.2", std::nullopt));
  // "{}" has no v and would be refused with 400 if it were read, so the 429 shows that the peer's
  // rate is checked before the body.
  auto admitted = lh::admit(s, false, "{}", "10.0.0.2");
  ASSERT_FALSE(admitted);
  EXPECT_EQ(admitted.error().status, 429);

  try {
    auto book = s.lock_book();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(s.lock_book());
}

TEST(LanState, the_in_flight_ticket_admits_four_and_gives_its_place_back) {
  fx::World w;
  auto& s = w.start();
  std::vector<lh::InFlight> held;
  for (int i = 0; i < 4; ++i) {
    auto t = lh::InFlight::enter(s);
    ASSERT_TRUE(t);
    // Moving a ticket takes its place along: neither the emptied source nor a regrown vector may
    // give a place back, or the count would be below four.
    held.push_back(std::move(*t));
  }
  EXPECT_FALSE(lh::InFlight::enter(s));
  // The refused attempt must leave the count at 4; if it added one without taking it back, places
  // would be lost for good.
  EXPECT_EQ(s.in_flight.load(), 4u);
  held.pop_back();
  EXPECT_EQ(s.in_flight.load(), 3u);
  // This ticket is a temporary that enters and leaves within the statement, so three are held
  // again when the vector is cleared.
  EXPECT_TRUE(lh::InFlight::enter(s));
  held.clear();
  EXPECT_EQ(s.in_flight.load(), 0u);
}

// ---- rate windows ----

TEST(LanRate, each_peer_gets_600_keyless_requests_a_minute) {
  fx::World w;
  auto& s = w.start();
  const std::int64_t t = w.now;
  // The clock advances 1 ms with each request, so the 600 fall at t to t + 599, inside the minute
  // that opened at t.
  for (int i = 0; i < 600; ++i) ASSERT_TRUE(s.rate_ok(t + i, "10.0.0.2", std::nullopt)) << i;
  EXPECT_FALSE(s.rate_ok(t + 600, "10.0.0.2", std::nullopt));
  // Another device on the same network is not locked out by it.
  EXPECT_TRUE(s.rate_ok(t + 601, "10.0.0.3", std::nullopt));
  // Refused requests do not count; a minute after the window began it starts over.
  EXPECT_FALSE(s.rate_ok(t + 59'999, "10.0.0.2", std::nullopt));
  EXPECT_TRUE(s.rate_ok(t + 60'000, "10.0.0.2", std::nullopt));
}

TEST(LanRate, connections_of_one_peer_count_together_whatever_their_port) {
  fx::World w;
  auto& s = w.start();
  const std::int64_t t = w.now;
  for (int i = 0; i < 300; ++i) ASSERT_TRUE(s.rate_ok(t, "10.0.0.2:" + std::to_string(40000 + i), std::nullopt));
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(s.rate_ok(t, "[fe80::2]:" + std::to_string(40000 + i), std::nullopt));
  for (int i = 0; i < 300; ++i) ASSERT_TRUE(s.rate_ok(t, "10.0.0.2", std::nullopt));
  EXPECT_FALSE(s.rate_ok(t, "10.0.0.2:1", std::nullopt));
  for (int i = 0; i < 400; ++i) ASSERT_TRUE(s.rate_ok(t, "fe80::2", std::nullopt));
  EXPECT_FALSE(s.rate_ok(t, "[fe80::2]:9", std::nullopt));
}

TEST(LanRate, each_device_gets_120_signed_requests_a_minute) {
  fx::World w;
  auto& s = w.start();
  const std::int64_t t = w.now;
  // With a device id given, the request goes to that device's count, whose limit is 120 instead of
  // the 600 for keyless requests.
  for (int i = 0; i < 120; ++i) ASSERT_TRUE(s.rate_ok(t, "10.0.0.2", std::string_view("device-a"))) << i;
  EXPECT_FALSE(s.rate_ok(t, "10.0.0.2", std::string_view("device-a")));
  EXPECT_TRUE(s.rate_ok(t, "10.0.0.2", std::string_view("device-b")));
  // The device's count is its own: the peer's keyless count is untouched.
  EXPECT_TRUE(s.rate_ok(t, "10.0.0.2", std::nullopt));
}

TEST(LanRate, a_clock_set_back_empties_the_window) {
  fx::World w;
  auto& s = w.start();
  const std::int64_t t = w.now;
  for (int i = 0; i < 600; ++i) ASSERT_TRUE(s.rate_ok(t, "10.0.0.2", std::nullopt));
  EXPECT_FALSE(s.rate_ok(t, "10.0.0.2", std::nullopt));
  // The reading is a second before the window began. If that were taken as time within the window,
  // the full count would go on refusing the peer until the clock caught up.
  EXPECT_TRUE(s.rate_ok(t - 1000, "10.0.0.2", std::nullopt));
}

TEST(LanRate, peers_beyond_the_table_share_one_counter) {
  fx::World w;
  auto& s = w.start();
  const std::int64_t t = w.now;
  // Each of these peers takes one place in the table. All requests use the same t, so no window
  // runs out and no place falls free.
  for (std::size_t i = 0; i < lh::kPeerTableMax; ++i) ASSERT_TRUE(s.rate_ok(t, "p" + std::to_string(i), std::nullopt));
  // These 600 peers ask only once each, yet they fill the shared counter, so the next newcomer is
  // refused on its first request.
  for (int i = 0; i < 600; ++i) ASSERT_TRUE(s.rate_ok(t, "q" + std::to_string(i), std::nullopt)) << i;
  EXPECT_FALSE(s.rate_ok(t, "q-last", std::nullopt));
  // Peers already in the table keep their own count.
  EXPECT_TRUE(s.rate_ok(t, "p0", std::nullopt));
}

// ---- admission ----

class LanAdmit : public ::testing::Test {
 protected:
  // The state starts on first use, so a test can still add devices or edit the record before that.
  // Later edits to the record need w.state.reset(), after which the next call starts a new state.
  lh::LanServerState& s() { return w.state ? *w.state : w.start(); }
  // Runs the whole admission on the dumped text and folds the result into "ok" or the reason in
  // the refusal's body.
  std::string admit_reason(const Json& body, bool push = false, const char* peer = "10.0.0.2") {
    auto r = lh::admit(s(), push, body.dump(), peer);
    return r ? std::string("ok") : r.error().body["reason"].get<std::string>();
  }
  fx::World w;
  fx::Device& remote = w.add("remote", 0x11);
  fx::Device& replica = w.add("replica", 0x12);
};

TEST_F(LanAdmit, admits_a_pull_with_the_device_keys_and_the_clock_reading) {
  const Json body = w.request(replica, {.dir = Dir::pull});
  auto r = lh::admit(s(), false, body.dump(), "10.0.0.2");
  ASSERT_TRUE(r) << r.error().body;
  EXPECT_EQ(r->now_ms, w.now.load());
  // Comparing with replica's keys, while remote has a session too, shows that the session was
  // picked by the certificate of the request.
  EXPECT_EQ(r->keys.seal, replica.keys.seal);
  EXPECT_EQ(r->keys.proof, replica.keys.proof);
  // The admitted request carries the snapshot it was checked against, so later steps keep using
  // the same keys even if the state swaps in another.
  EXPECT_EQ(r->auth, s().auth());
}

TEST_F(LanAdmit, the_session_must_belong_to_this_certificate) {
  // No session for the certificate: the device must fetch its key again.
  auto& fresh = w.add("remote", 0x14, 0, 7 * fx::kDay, false);
  EXPECT_EQ(admit_reason(w.request(fresh, {.dir = Dir::pull})), "key-version");
  // A session of another device, or of another certificate signature.
  w.record.sessions[remote.cert_id].device_id = replica.device_id;
  w.state.reset();
  EXPECT_EQ(admit_reason(w.request(remote, {.dir = Dir::pull})), "bad-cert");
  // The device id is put right again so that the certificate signature is the only thing that
  // differs in the second case.
  w.record.sessions[remote.cert_id].device_id = remote.device_id;
  w.record.sessions[remote.cert_id].cert_sig = replica.cert["sig"];
  w.state.reset();
  EXPECT_EQ(admit_reason(w.request(remote, {.dir = Dir::pull})), "bad-cert");
}

TEST_F(LanAdmit, maps_each_verification_reason_to_its_status) {
  // The world's key version is 1, so a correctly signed request for version 2 fails on the version
  // alone.
  auto r = lh::admit(s(), false, w.request(remote, {.dir = Dir::pull, .key_version = 2}).dump(), "10.0.0.2");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().status, 410);
  EXPECT_EQ(r.error().body, Json::parse(R"({"reason":"key-version"})"));
  Json bad = w.request(remote, {.dir = Dir::pull});
  bad["v"] = 1;
  r = lh::admit(s(), false, bad.dump(), "10.0.0.2");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().status, 400);
  r = lh::admit(s(), false, "[1]", "10.0.0.2");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().body["reason"], "bad-json");
}

TEST_F(LanAdmit, one_peer_flooding_junk_does_not_lock_out_another) {
  // An empty object lacks v and is refused, but it has already been counted. The 601st therefore
  // gets "rate" instead of "old-protocol".
  for (int i = 0; i < 600; ++i) ASSERT_EQ(admit_reason(Json::object(), false, "10.0.0.66"), "old-protocol") << i;
  EXPECT_EQ(admit_reason(Json::object(), false, "10.0.0.66"), "rate");
  EXPECT_EQ(admit_reason(w.request(replica, {.dir = Dir::pull}), false, "10.0.0.7"), "ok");
}

TEST_F(LanAdmit, the_121st_signed_request_of_a_device_in_a_minute_is_refused) {
  // These requests also count towards the peer's 600, but the test sends only 123 in all, so the
  // "rate" can only come from the device's own limit of 120.
  for (int i = 0; i < 120; ++i) ASSERT_EQ(admit_reason(w.request(replica, {.dir = Dir::pull})), "ok") << i;
  EXPECT_EQ(admit_reason(w.request(replica, {.dir = Dir::pull})), "rate");
  EXPECT_EQ(admit_reason(w.request(remote, {.dir = Dir::pull})), "ok");
  w.now += 60'000;
  EXPECT_EQ(admit_reason(w.request(replica, {.dir = Dir::pull})), "ok");
}

TEST_F(LanAdmit, a_nonce_recorded_in_the_store_is_a_replay) {
  const Json body = w.request(replica, {.dir = Dir::pull});
  // Admission looks the nonce up but does not record it, so the test records it by hand below;
  // that call succeeds only because the nonce is still unused.
  EXPECT_EQ(admit_reason(body), "ok");
  {
    // The inner block ends the hold on the store before the next admission, whose replay look-up
    // needs the same lock.
    auto held = s().lock_store_slot();
    ASSERT_TRUE(held);
    ASSERT_TRUE((*held)->store.use_nonce(body["nonce"].get<std::string>(), replica.device_id, w.now, w.now + 600000));
  }
  EXPECT_EQ(admit_reason(body), "replay");
}

TEST(LanNonceKeep, nonces_outlive_the_time_window_only) {
  // The later of the two times plus 600000 ms, twice the 300-second window: max(1000, 2000) +
  // 600000 = 602000, and max(5000, 2000) + 600000 = 605000. Near the top of the range the sum
  // would overflow, so the result stops at INT64_MAX.
  EXPECT_EQ(lh::nonce_keep_until(1000, 2000), 602000);
  EXPECT_EQ(lh::nonce_keep_until(5000, 2000), 605000);
  EXPECT_EQ(lh::nonce_keep_until(INT64_MAX - 5, 0), INT64_MAX);
}

}  // namespace
}  // namespace lan_handler_test

#pragma GCC diagnostic pop
