// The sealed staff request, the desk's side: envelopes sealed by an independent
// phone-side implementation (tests/oracle/seal.mjs) are opened here and our
// replies are opened there; the checks on the envelope, the inner request and
// admission; the desk key file and the block_plain setting; and property tests
// that outside bytes never crash the opener.
#include "shop/shopseal.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <rapidcheck/gtest.h>
#include <sodium.h>

#include "common/hex.h"
#include "common/json.h"
#include "support/oracle.h"
#include "support/testing.h"

namespace shopseal_test {
namespace {

namespace fs = std::filesystem;
using shopseal::Bytes32;
using shopseal::Candidate;
using shopseal::Opened;
using shopseal::Unopened;
using testing_support::mode_of;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// The two secrets are fixed, so sealing the same plaintext gives the same bytes on each run and
// ciphertexts can be compared exactly. kDeskSk opens requests. kEphSk is the phone's one-time
// secret, needed again when a reply is opened on the phone's side.
const std::string kDeskSk = "a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4";
const std::string kEphSk = "4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d";
// 48 hex digits, the 24 bytes of an XChaCha20-Poly1305 nonce. This one belongs to the envelope;
// kInnerNonce below travels inside the plaintext and is the one admission remembers.
const std::string kNonce = "0102030405060708090a0b0c0d0e0f101112131415161718";
// The three tokens must differ from one another, because the token that opens an envelope is what
// decides the role. Tests that need a token outside this set repeat another character, such as
// 'd', '7' or '9'.
const std::string kOwner = std::string(64, 'a');
const std::string kStaff = std::string(64, 'b');
const std::string kScanner = std::string(64, 'c');
// 32 lower-case hex digits, the length the inner request demands. request_at uses it by default,
// so two default requests against one memory count as a replay.
const std::string kInnerNonce = "00112233445566778899aabbccddeeff";

// Copies the first 32 decoded bytes, so the text must hold at least 64 hex digits; further digits
// are ignored. Text that does not decode makes value() throw, which fails the calling test.
Bytes32 bytes32(const std::string& hex_text) {
  Bytes32 out{};
  const auto bytes = hex::decode(hex_text).value();
  std::copy_n(bytes.begin(), 32, out.begin());
  return out;
}

// Derived from kDeskSk on each call rather than kept as a second constant, so the key the phone
// seals to and the key the desk opens with cannot drift apart.
std::string desk_pk() {
  Bytes32 pk{};
  const Bytes32 sk = bytes32(kDeskSk);
  crypto_scalarmult_base(pk.data(), sk.data());
  return hex::encode(pk);
}

// The order matters to the reader of the tests: an envelope sealed with the staff token has to get
// past a failed attempt with the owner's before it opens.
std::vector<Candidate> live_roles() {
  return {{"owner", kOwner}, {"staff", kStaff}, {"scanner", kScanner}};
}

// A complete inner request with all six keys, and with the null body that a GET must carry. The
// refusal tests start from it and change one field, so the refusal can be put down to that field.
Json inner_get(const std::string& path, std::int64_t ts) {
  return {{"v", 1}, {"m", "GET"}, {"path", path}, {"ts", ts}, {"nonce", kInnerNonce}, {"body", nullptr}};
}

// The phone's envelope for each (token, plaintext), with the fixed keys and nonce.
std::vector<Json> oracle_envelopes(const std::vector<std::pair<std::string, std::string>>& requests) {
  // The whole batch goes to the oracle in one run, and the answers are taken in the order of the
  // asks. Envelope i therefore belongs to requests[i], which callers rely on when they index cases
  // and envelopes together.
  Json asks = Json::array();
  for (const auto& [token, plaintext] : requests)
    asks.push_back({{"desk_pk", desk_pk()},
                    {"token", token},
                    {"plaintext", plaintext},
                    {"eph_sk", kEphSk},
                    {"n", kNonce}});
  const Json answer = oracle::run("seal.mjs", {{"seal_request", asks}});
  std::vector<Json> out;
  for (const auto& sealed : answer["seal_request"])
    out.push_back(sealed["envelope"]);
  return out;
}

Json oracle_envelope(const std::string& token, const std::string& plaintext) {
  return oracle_envelopes({{token, plaintext}}).front();
}

// The phone opening our reply to a request sealed with kEphSk and kNonce.
Json oracle_open_reply(const std::string& token, const Json& reply) {
  // The phone works out the key again from its own one-time secret, the desk's public key and the
  // token. It also passes the request's nonce, since a reply is tied to the request it answers. A
  // reply to an envelope with a randomly drawn key cannot be opened here.
  const Json answer = oracle::run("seal.mjs", {{"open_reply", Json::array({{{"desk_pk", desk_pk()},
                                                                            {"eph_sk", kEphSk},
                                                                            {"token", token},
                                                                            {"req_n", kNonce},
                                                                            {"reply", reply}}})}});
  return answer["open_reply"][0];
}

// Seals with the staff token and opens again, for tests that need a real reply context. If the
// request does not open, std::get throws and the test stops there instead of going on with an
// empty request.
Opened opened_request(const Json& inner) {
  auto result = shopseal::open_request(bytes32(kDeskSk), live_roles(), oracle_envelope(kStaff, inner.dump()));
  return std::get<Opened>(result);
}

// ---------------------------------------------------------------- key agreement

TEST(SealKnownAnswers, envelope_key_matches_hkdf_of_the_oracle) {
  // The first column is the X25519 shared secret in hex, the second the token as plain text. The
  // Korean token shows that both sides feed the same UTF-8 bytes into the derivation, which ASCII
  // tokens alone would not reveal.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {std::string(64, '0'), kOwner},
      {kDeskSk, kStaff},
      {kEphSk, "한글 토큰"},
  };
  Json asks = Json::array();
  for (const auto& [shared, token] : cases)
    asks.push_back({{"shared", shared}, {"token", token}});
  const Json want = oracle::run("seal.mjs", {{"derive", asks}})["derive"];
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto key = shopseal::derive_key(bytes32(cases[i].first), cases[i].second);
    ASSERT_TRUE(key);
    EXPECT_EQ(hex::encode(*key), want[i].get<std::string>()) << i;
  }
}

TEST(SealKnownAnswers, reply_ciphertext_matches_the_oracle_with_a_fixed_nonce) {
  // Only the context of this opened request is used below: its key and its one-time public key go
  // to the oracle, so that both sides seal the reply from the same inputs.
  const Opened request = opened_request(inner_get("/api/admin/status", 1700000000));
  const std::string reply_n = "a0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3b4b5b6b7";
  // seal_response takes this optional nonce in place of one of its own choosing. Without a fixed
  // nonce the two ciphertexts would differ on each run and could not be compared.
  std::array<std::uint8_t, 24> fixed{};
  const auto n_bytes = hex::decode(reply_n).value();
  std::copy_n(n_bytes.begin(), 24, fixed.begin());
  const Json with_body =
      shopseal::seal_response(request.ctx, 200, Json{{"ok", true}, {"이름", "가게"}}, fixed);
  // With no body the key "body" is left out altogether rather than written as null, as the second
  // expected plaintext below shows.
  const Json without_body = shopseal::seal_response(request.ctx, 204, std::nullopt, fixed);

  Json asks = Json::array();
  for (const char* plaintext :
       {R"({"v":1,"status":200,"body":{"ok":true,"이름":"가게"}})", R"({"v":1,"status":204})"})
    asks.push_back({{"key", hex::encode(request.ctx.key)},
                    {"eph", hex::encode(request.ctx.eph)},
                    {"req_n", kNonce},
                    {"n", reply_n},
                    {"plaintext", plaintext}});
  const Json want = oracle::run("seal.mjs", {{"seal_reply", asks}})["seal_reply"];
  EXPECT_EQ(testing_support::keys_in_order(with_body), (std::vector<std::string>{"v", "n", "ct"}));
  EXPECT_EQ(with_body["v"], 1);
  EXPECT_EQ(with_body["n"], reply_n);
  EXPECT_EQ(with_body["ct"], want[0]);
  EXPECT_EQ(without_body["ct"], want[1]);
}

TEST(SealRoundTrip, phone_seals_desk_opens_desk_replies_phone_opens) {
  // Random one-time key and nonce on the phone's side, as a real phone draws them.
  const Json inner = {{"v", 1},           {"m", "POST"},          {"path", "/api/scan/member-search?q=kim"},
                      {"ts", 1700000123}, {"nonce", kInnerNonce}, {"body", {{"q", "김"}, {"limit", 5}}}};
  // No eph_sk or n is passed, so the oracle chooses them and hands them back beside the envelope.
  // The later open_reply call has to use those returned values, not kEphSk and kNonce.
  const Json sealed = oracle::run(
      "seal.mjs", {{"seal_request", Json::array({{{"desk_pk", desk_pk()},
                                                  {"token", kScanner},
                                                  {"plaintext", inner.dump()}}})}})["seal_request"][0];
  auto result = shopseal::open_request(bytes32(kDeskSk), live_roles(), sealed["envelope"]);
  ASSERT_TRUE(std::holds_alternative<Opened>(result));
  const Opened& request = std::get<Opened>(result);
  EXPECT_EQ(request.role, "scanner");
  EXPECT_EQ(request.token, kScanner);
  EXPECT_EQ(request.m, "POST");
  EXPECT_EQ(request.path, "/api/scan/member-search?q=kim");
  EXPECT_EQ(request.ts, 1700000123);
  EXPECT_EQ(request.nonce, kInnerNonce);
  EXPECT_EQ(request.body, inner["body"]);
  // The keys are compared directly, so a disagreement in key derivation shows up here and not only
  // as a reply that fails to open further down.
  EXPECT_EQ(hex::encode(request.ctx.key), sealed["key"]);

  // No nonce is given, so seal_response picks one. Request and reply use the same key, and a nonce
  // repeated under one key breaks the cipher, hence the check that the two differ.
  const Json reply = shopseal::seal_response(request.ctx, 201, Json{{"found", Json::array({"김하나"})}});
  EXPECT_NE(reply["n"], sealed["envelope"]["n"]);
  const Json opened =
      oracle::run("seal.mjs", {{"open_reply", Json::array({{{"desk_pk", desk_pk()},
                                                            {"eph_sk", sealed["eph_sk"]},
                                                            {"token", kScanner},
                                                            {"req_n", sealed["envelope"]["n"]},
                                                            {"reply", reply}}})}})["open_reply"][0];
  ASSERT_TRUE(opened.contains("inner")) << opened.dump();
  EXPECT_EQ(opened["plaintext"], R"({"v":1,"status":201,"body":{"found":["김하나"]}})");
}

// ---------------------------------------------------------------- opening

TEST(SealOpen, names_the_role_whose_token_opened_it) {
  const std::string plain = inner_get("/api/admin/status", 1700000000).dump();
  // The same plaintext sealed under four tokens, so only the token can decide the outcome. The
  // index in this list is what Case::envelope refers to; the last token is in no candidate list.
  const auto envelopes =
      oracle_envelopes({{kOwner, plain}, {kStaff, plain}, {kScanner, plain}, {std::string(64, 'd'), plain}});
  // One attempt: which envelope to open, which tokens are live, and the role expected. An empty
  // role expects NotOpened, the same answer whether the token is wrong, blank or the candidate
  // list is empty.
  struct Case {
    std::size_t envelope;
    std::vector<Candidate> candidates;
    std::optional<std::string> role;  // nothing: not opened
  };
  const std::vector<Case> cases = {
      {0, live_roles(), "owner"},
      {1, live_roles(), "staff"},  // the owner token is tried first and fails
      {2, live_roles(), "scanner"},
      {3, live_roles(), std::nullopt},  // a token since replaced
      {1,
       {{"owner", kOwner}, {"staff", ""}, {"scanner", kScanner}},
       std::nullopt},  // staff has no live token
      {1, {}, std::nullopt},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    auto result = shopseal::open_request(bytes32(kDeskSk), cases[i].candidates, envelopes[cases[i].envelope]);
    if (cases[i].role) {
      ASSERT_TRUE(std::holds_alternative<Opened>(result)) << i;
      EXPECT_EQ(std::get<Opened>(result).role, *cases[i].role) << i;
    } else {
      ASSERT_TRUE(std::holds_alternative<Unopened>(result)) << i;
      EXPECT_EQ(std::get<Unopened>(result), Unopened::NotOpened) << i;
    }
  }
}

TEST(SealOpen, refuses_malformed_envelopes_before_any_cryptography) {
  const Json good = oracle_envelope(kStaff, inner_get("/api/admin/status", 1700000000).dump());
  // The untouched envelope has to open first. Otherwise the cases below could be refused for a
  // fault they all share and would say nothing about the single change each one makes.
  ASSERT_TRUE(std::holds_alternative<Opened>(shopseal::open_request(bytes32(kDeskSk), live_roles(), good)));
  // Works on a copy of the good envelope, and adds the key if it is not there yet, which is how
  // the case with a fifth key is made.
  auto with = [&](const char* key, Json value) {
    Json e = good;
    e[key] = std::move(value);
    return e;
  };
  auto without = [&](const char* key) {
    Json e = good;
    e.erase(key);
    return e;
  };
  const std::string ct = good["ct"];
  std::string upper_eph = good["eph"];
  std::ranges::transform(upper_eph, upper_eph.begin(),
                         [](char c) { return static_cast<char>(std::toupper(c)); });
  // The sizes sit at the edges. 62 digits are 31 bytes of key and 46 digits 23 bytes of nonce, one
  // byte short each. A ct of 30 digits is 15 bytes, less than the 16-byte tag. The limit of
  // 131,104 digits is 65,552 bytes, that is 65,536 of plaintext plus the tag, and 131,106 is the
  // next even length.
  const std::vector<std::pair<const char*, Json>> cases = {
      {"not an object", Json::array({1, 2})},
      {"a fifth key", with("x", 1)},
      {"no ct", without("ct")},
      {"v 2", with("v", 2)},
      {"v as text", with("v", "1")},
      {"v as 1.0", with("v", 1.0)},
      {"upper-case eph", with("eph", upper_eph)},
      {"eph of 62 digits", with("eph", good["eph"].get<std::string>().substr(2))},
      {"n of 46 digits", with("n", kNonce.substr(2))},
      {"n not hex", with("n", "g" + kNonce.substr(1))},
      {"odd-length ct", with("ct", ct.substr(1))},
      {"ct of 30 digits", with("ct", std::string(30, 'a'))},
      {"ct over 131,104 digits", with("ct", std::string(131106, 'a'))},
      {"ct as a number", with("ct", 5)},
      {"all-zero shared secret (low-order eph)", with("eph", std::string(64, '0'))},
  };
  for (const auto& [what, envelope] : cases) {
    auto result = shopseal::open_request(bytes32(kDeskSk), live_roles(), envelope);
    ASSERT_TRUE(std::holds_alternative<Unopened>(result)) << what;
    // BadEnvelope is kept apart from NotOpened: here the envelope itself is unacceptable, whatever
    // tokens are live.
    EXPECT_EQ(std::get<Unopened>(result), Unopened::BadEnvelope) << what;
  }
  // The longest ciphertext passes the shape check and then fails to open.
  auto longest = shopseal::open_request(bytes32(kDeskSk), live_roles(), with("ct", std::string(131104, 'a')));
  EXPECT_EQ(std::get<Unopened>(longest), Unopened::NotOpened);
}

// These envelopes are sealed with a live token, so they open, and only their contents are wrong.
// The result is then BadInner, which carries a reply context, unlike Unopened, where no key was
// established to seal an answer with.
TEST(SealOpen, bad_inner_requests_are_answered_sealed) {
  const Json good = inner_get("/api/admin/status", 1700000000);
  // Unlike the helper of the same name in the envelope test, this returns the dumped text, because
  // the change has to be made before sealing.
  auto with = [&](const char* key, Json value) {
    Json e = good;
    e[key] = std::move(value);
    return e.dump();
  };
  Json no_v = good;
  no_v.erase("v");
  Json post_null = good;
  post_null["m"] = "POST";
  // Method and body are checked as a pair: GET needs null and POST needs an object, so an empty
  // object is wrong for one and null for the other. 9007199254740992 is 2^53, one more than the
  // largest ts accepted, since beyond that doubles no longer hold each integer exactly.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"empty plaintext", ""},
      {"not JSON", "{\"v\":1,"},
      {"an array", "[1]"},
      {"no v", no_v.dump()},
      {"a seventh key", with("x", 1)},
      {"v 2", with("v", 2)},
      {"m in lower case", with("m", "get")},
      {"m PUT", with("m", "PUT")},
      {"nonce of 31 digits", with("nonce", kInnerNonce.substr(1))},
      {"upper-case nonce", with("nonce", "00112233445566778899AABBCCDDEEFF")},
      {"GET with a body object", with("body", Json::object())},
      {"POST with a null body", post_null.dump()},
      {"ts as text", with("ts", "1700000000")},
      {"ts past 2^53-1", with("ts", 9007199254740992LL)},
      {"ts with a fraction", with("ts", 1700000000.5)},
      {"path as a number", with("path", 5)},
  };
  std::vector<std::pair<std::string, std::string>> asks;
  for (const auto& c : cases)
    asks.emplace_back(kStaff, c.second);
  const auto envelopes = oracle_envelopes(asks);
  // An empty plaintext still yields the 16-byte tag, hence 32 digits. That is the shortest ct the
  // envelope check lets through, so this case reaches the inner check instead of ending as
  // BadEnvelope.
  EXPECT_EQ(envelopes.front()["ct"].get<std::string>().size(), 32u);  // the empty plaintext
  for (std::size_t i = 0; i < cases.size(); ++i) {
    auto result = shopseal::open_request(bytes32(kDeskSk), live_roles(), envelopes[i]);
    ASSERT_TRUE(std::holds_alternative<shopseal::BadInner>(result)) << cases[i].first;
  }
  // The refusal is sealed under the request's key: the phone can read it.
  auto first = shopseal::open_request(bytes32(kDeskSk), live_roles(), envelopes[0]);
  const Json reply =
      shopseal::seal_response(std::get<shopseal::BadInner>(first).ctx, 400, Json{{"code", "SEAL_BAD"}});
  const Json opened = oracle_open_reply(kStaff, reply);
  EXPECT_EQ(opened["plaintext"], R"({"v":1,"status":400,"body":{"code":"SEAL_BAD"}})") << opened.dump();
}

// Opening checks only the form of ts, not whether it is near the present: 5 and a large negative
// number both open. Comparing it with the clock is left to admission. A number written as
// 1700000000.0 counts as whole and comes out as an integer.
TEST(SealOpen, accepts_the_edges_of_a_good_inner_request) {
  Json whole_float = inner_get("/api/admin/status", 0);
  whole_float["ts"] = 1700000000.0;
  Json biggest = inner_get("/api/admin/status", 0);
  biggest["ts"] = 9007199254740991LL;
  Json negative = inner_get("/api/admin/status", -9007199254740991LL);
  Json post = inner_get("/api/scan/in", 5);
  post["m"] = "POST";
  post["body"] = Json::object();
  std::vector<std::pair<std::string, std::string>> asks;
  for (const Json* j : {&whole_float, &biggest, &negative, &post})
    asks.emplace_back(kOwner, j->dump());
  const auto envelopes = oracle_envelopes(asks);
  const std::vector<std::int64_t> ts = {1700000000, 9007199254740991LL, -9007199254740991LL, 5};
  for (std::size_t i = 0; i < envelopes.size(); ++i) {
    auto result = shopseal::open_request(bytes32(kDeskSk), live_roles(), envelopes[i]);
    ASSERT_TRUE(std::holds_alternative<Opened>(result)) << i;
    EXPECT_EQ(std::get<Opened>(result).ts, ts[i]) << i;
  }
}

// ---------------------------------------------------------------- admission

// The live token of each role in these tests; a role without one gets a token
// no share is kept for.
std::string token_of(const std::string& role) {
  // The tokens match live_roles(), so group_of names the same group that admission uses for these
  // roles. The fallback token is in no candidate list.
  if (role == "owner") return kOwner;
  if (role == "staff") return kStaff;
  if (role == "scanner") return kScanner;
  return std::string(64, 'd');
}

// The memory group of a role's live token.
std::string group_of(const std::string& role) {
  return shopseal::share_key(role, token_of(role));
}

// Builds the opened request by hand, so admission is tested without any sealing; the reply context
// and the body keep their defaults. Passing a token other than the role's usual one stands for a
// phone whose token has been replaced or has just been issued.
Opened request_at(const std::string& path, std::int64_t ts, const std::string& nonce = kInnerNonce,
                  const std::string& role = "staff", const std::optional<std::string>& token = std::nullopt) {
  Opened o;
  o.role = role;
  o.token = token.value_or(token_of(role));
  o.m = "GET";
  o.path = path;
  o.ts = ts;
  o.nonce = nonce;
  return o;
}

constexpr std::int64_t kNow = 1700000000;

// Admission with every role's token live, as most tests want.
std::optional<shopseal::Refusal> admit(const Opened& request, std::int64_t now, shopseal::ReplayMemory& memory) {
  return shopseal::admit(request, live_roles(), now, memory);
}

// Whether any group of the memory holds the nonce, and how many it holds in all.
bool holds(const shopseal::ReplayMemory& memory, const std::string& nonce) {
  // The memory maps a group name to its nonces, and each nonce to a time in seconds. The search
  // covers all groups, so it also finds a nonce that was filed under the wrong one.
  return std::ranges::any_of(memory, [&](const auto& group) { return group.second.contains(nonce); });
}

std::size_t entries(const shopseal::ReplayMemory& memory) {
  std::size_t n = 0;
  for (const auto& [role, nonces] : memory)
    n += nonces.size();
  return n;
}

// Nonces of different groups never meet: each group gets a first byte of its own.
std::string nonce_of(const std::string& group, int i) {
  // The table lives as long as the process, so a group keeps its byte across tests. The new byte
  // is 0x40 plus the number of groups seen so far: the first group gets 40, the second 41. For a
  // known group emplace inserts nothing and returns the byte already stored.
  static std::map<std::string, unsigned> firsts;
  const unsigned first = firsts.emplace(group, static_cast<unsigned>(firsts.size()) + 0x40).first->second;
  char buf[40];
  // Two digits of group byte and thirty of counter make the 32 digits of a real nonce. The same
  // group and number give the same nonce again, so a caller must count upwards to get distinct
  // ones.
  std::snprintf(buf, sizeof buf, "%02x%030x", first, i);
  return buf;
}

// `count` nonces in the group, admitted ten seconds ago.
void fill(shopseal::ReplayMemory& memory, const std::string& group, std::size_t count) {
  // Writes into the memory directly, past all of admission's checks, which lets a test set up any
  // fill level. Ten seconds is well inside the 600 for which a nonce is kept, so a request at kNow
  // does not prune these entries.
  for (std::size_t i = 0; i < count; ++i)
    memory[group].emplace(nonce_of(group, static_cast<int>(i)), kNow - 10);
}

// The path before the '?' must match exactly: a longer name, a trailing slash or another letter
// case is refused. A '#', a space, DEL or a non-ASCII byte is refused, in the query as well.
// "/api/admin/status?" has 18 characters, so the two long cases are 512 characters in all, which
// is allowed, and 513, which is not.
TEST(SealAdmit, admits_only_the_allowed_paths) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"/api/admin/status", true},
      {"/api/admin/status?x=1&y=2", true},
      {"/api/admin/machine/start", true},
      {"/api/staff/refund/limits", true},
      {"/api/keepphoto", true},
      {"/api/admin/status#x", false},
      {"/api/admin/status?x=#", false},
      {"/api/admin/statusx", false},
      {"/api/admin/status/", false},
      {"/api/admin/Status", false},
      {"/api/admin/sta tus", false},
      {"/api/scan/sealed", false},
      {"/api/shop", false},
      {"api/admin/status", false},
      {"", false},
      {"/api/admin/status?" + std::string(512 - 18, 'a'), true},
      {"/api/admin/status?" + std::string(513 - 18, 'a'), false},
      {"/api/admin/status?q=\xea\xb9\x80", false},
      {"/api/admin/status?q=\x7f", false},
  };
  for (const auto& [path, allowed] : cases) {
    // A new memory for each path, because the requests all carry the same nonce and the second
    // allowed one would otherwise be refused as a replay.
    shopseal::ReplayMemory memory;
    const auto refused = admit(request_at(path, kNow), kNow, memory);
    if (allowed) {
      EXPECT_FALSE(refused) << path;
      EXPECT_TRUE(holds(memory, kInnerNonce)) << path;
    } else {
      EXPECT_EQ(refused, (shopseal::Refusal{404, "SEAL_PATH"})) << path;
      // A refused request leaves no trace, so it takes no room in the memory and its nonce can
      // still be used.
      EXPECT_TRUE(memory.empty()) << path;
    }
  }
}

TEST(SealAdmit, allows_a_clock_off_by_exactly_300_seconds_either_way) {
  // The limit itself is allowed on both sides and one second more is not. A request refused for
  // its clock is not remembered either.
  for (const auto& [ts, ok] : std::vector<std::pair<std::int64_t, bool>>{
           {kNow - 300, true}, {kNow - 301, false}, {kNow + 300, true}, {kNow + 301, false}}) {
    shopseal::ReplayMemory memory;
    const auto refused = admit(request_at("/api/scan/in", ts), kNow, memory);
    if (ok)
      EXPECT_FALSE(refused) << ts - kNow;
    else
      EXPECT_EQ(refused, (shopseal::Refusal{401, "SEAL_CLOCK"})) << ts - kNow;
    EXPECT_EQ(holds(memory, kInnerNonce), ok);
  }
}

// 600 seconds follow from the clock rule. A request stamped kNow + 300 is admitted at kNow and
// would pass the clock check until kNow + 600, so its nonce has to be known for that whole time.
// At an age of 600 it is still a replay; at 601 it is forgotten and stored again with the new
// time.
TEST(SealAdmit, remembers_a_nonce_for_600_seconds) {
  shopseal::ReplayMemory memory;
  ASSERT_FALSE(admit(request_at("/api/scan/in", kNow), kNow, memory));
  EXPECT_EQ(memory.at(group_of("staff")).at(kInnerNonce), kNow);
  EXPECT_EQ(admit(request_at("/api/scan/in", kNow), kNow, memory), (shopseal::Refusal{409, "SEAL_REPLAY"}));
  // The request's ts moves along with the clock, so the clock check passes and the refusal can
  // only come from the remembered nonce.
  EXPECT_EQ(admit(request_at("/api/scan/in", kNow + 600), kNow + 600, memory),
            (shopseal::Refusal{409, "SEAL_REPLAY"}));
  EXPECT_FALSE(admit(request_at("/api/scan/in", kNow + 601), kNow + 601, memory));
  EXPECT_EQ(memory.at(group_of("staff")).at(kInnerNonce), kNow + 601);
}

TEST(SealAdmit, prunes_only_after_the_path_and_clock_checks) {
  // Two entries are one second past their 600 and one lies in the future. The first request below
  // fails on its path, the second on its clock, being 400 seconds off, and neither may touch the
  // entries. The staff request that is admitted then prunes the owner's group as well as its own.
  shopseal::ReplayMemory memory = {
      {group_of("staff"), {{std::string(32, '1'), kNow - 601}, {std::string(32, '2'), kNow + 50}}},
      {group_of("owner"), {{std::string(32, '3'), kNow - 601}}}};
  EXPECT_TRUE(admit(request_at("/api/shop", kNow), kNow, memory));
  EXPECT_TRUE(admit(request_at("/api/scan/in", kNow - 400), kNow, memory));
  EXPECT_EQ(entries(memory), 3u);
  ASSERT_FALSE(admit(request_at("/api/scan/in", kNow), kNow, memory));
  // The old entries are gone, with the group they leave empty; the one
  // stamped in the future stays.
  EXPECT_EQ(memory, (shopseal::ReplayMemory{
                        {group_of("staff"), {{std::string(32, '2'), kNow + 50}, {kInnerNonce, kNow}}}}));
}

TEST(SealAdmit, names_a_share_by_role_and_a_hash_of_the_token_alone) {
  const std::string staff = shopseal::share_key("staff", kStaff);
  EXPECT_TRUE(staff.starts_with("staff-")) << staff;
  // The role and its dash take 6 characters and are followed by 16 lower-case hex digits.
  EXPECT_EQ(staff.size(), 6u + 16u);
  EXPECT_TRUE(shopseal::is_share_key(staff));
  EXPECT_EQ(staff.find(kStaff.substr(0, 8)), std::string::npos) << "no piece of the token itself";
  EXPECT_EQ(shopseal::share_key("staff", kStaff), staff);
  EXPECT_NE(shopseal::share_key("staff", std::string(64, 'e')), staff);
  // A bare "staff" must not pass for a share key, because older files use it as a group name and
  // such groups are treated differently: they stay until they age or room is needed, while the
  // share of a token no longer live is dropped. The other cases miss by the role, the letter case
  // or one digit.
  for (const char* not_one : {"", "staff", "staff-", "-0123456789abcdef", "staff-0123456789ABCDEF",
                              "staff-0123456789abcde", "Staff-0123456789abcdef"})
    EXPECT_FALSE(shopseal::is_share_key(not_one)) << not_one;
}

// Nonces of an older file belong to no token: they still name replays, but
// give way, oldest first, when the whole memory is full.
TEST(SealAdmit, an_older_files_nonces_catch_replays_and_give_way_when_the_memory_is_full) {
  // Two groups of 2048 fill all 4096 places. In the unnamed group the even numbers are stamped
  // kNow - 20 and the odd ones a second later, which makes the even ones the oldest. The staff
  // group is newer than both.
  shopseal::ReplayMemory memory;
  char buf[40];
  for (int i = 0; i < 2048; ++i) {
    std::snprintf(buf, sizeof buf, "%032x", i);
    memory[""].emplace(buf, kNow - 20 + (i % 2));
    std::snprintf(buf, sizeof buf, "1%031x", i);
    memory["staff"].emplace(buf, kNow - 10);
  }
  // Both nonces equal entry 7 of their group. They are reported as replays although the memory is
  // full, and nothing is evicted for them.
  EXPECT_EQ(admit(request_at("/api/scan/in", kNow, std::string(31, '0') + "7"), kNow, memory),
            (shopseal::Refusal{409, "SEAL_REPLAY"}));
  EXPECT_EQ(admit(request_at("/api/scan/in", kNow, "1" + std::string(30, '0') + "7"), kNow, memory),
            (shopseal::Refusal{409, "SEAL_REPLAY"}))
      << "a role's group of an older file";
  int n = 0;
  for (const char* role : {"owner", "staff", "scanner"}) {
    const std::string nonce = std::string(31, 'f') + std::to_string(n++);
    EXPECT_FALSE(admit(request_at("/api/scan/in", kNow, nonce, role), kNow, memory)) << role;
    EXPECT_TRUE(memory.at(group_of(role)).contains(nonce)) << role;
  }
  // Each of the three admissions pushed out one old entry, so the total stays at the capacity.
  EXPECT_EQ(entries(memory), 4096u);
  EXPECT_EQ(memory.at("").size(), 2048u - 3) << "the oldest three gave way";
  // Entry 0 belongs to the oldest stamp and is gone. Entry 1 is a second younger and remains, as
  // more than three entries are older than it, so eviction goes by time and not by the order of
  // the nonces.
  EXPECT_FALSE(memory.at("").contains(std::string(32, '0')));
  EXPECT_TRUE(memory.at("").contains(std::string(31, '0') + "1"));
  EXPECT_EQ(memory.at("staff").size(), 2048u);
}

// A flooding phone fills its own token's share only: the others, and above
// all the owner, are still admitted while it is refused.
TEST(SealAdmit, each_token_fills_only_its_own_share) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::size_t>> filled;  // group, count
    std::vector<std::pair<std::string, bool>> admitted;       // role, admitted
  };
  // A well-formed share key for a token that is not among the live roles, as a replaced staff
  // token leaves behind.
  const std::string old_staff = shopseal::share_key("staff", std::string(64, '9'));
  // Shares are filled to the brim or to one below it, so the next request hits the exact limit: at
  // share - 1 the scanner still gets its last place. A role without a share is refused as busy
  // even when the memory is empty.
  const std::vector<Case> cases = {
      {"scanner full",
       {{group_of("scanner"), shopseal::kScannerReplayShare}},
       {{"scanner", false}, {"staff", true}, {"owner", true}}},
      {"staff full",
       {{group_of("staff"), shopseal::kStaffReplayShare}},
       {{"staff", false}, {"scanner", true}, {"owner", true}}},
      {"staff and scanner full",
       {{group_of("staff"), shopseal::kStaffReplayShare}, {group_of("scanner"), shopseal::kScannerReplayShare}},
       {{"staff", false}, {"scanner", false}, {"owner", true}}},
      {"owner full",
       {{group_of("owner"), shopseal::kOwnerReplayShare}},
       {{"owner", false}, {"staff", true}, {"scanner", true}}},
      {"scanner one short of its share",
       {{group_of("scanner"), shopseal::kScannerReplayShare - 1}},
       {{"scanner", true}}},
      {"a replaced staff token full, and the new one, and the scanner",
       {{old_staff, shopseal::kStaffReplayShare},
        {group_of("staff"), shopseal::kStaffReplayShare},
        {group_of("scanner"), shopseal::kScannerReplayShare}},
       {{"owner", true}, {"staff", false}}},
      {"an older file's staff group full", {{"staff", shopseal::kStaffReplayShare}}, {{"staff", true}}},
      {"a role without a share", {}, {{"guest", false}, {"", false}}},
  };
  for (const auto& c : cases) {
    shopseal::ReplayMemory memory;
    for (const auto& [group, count] : c.filled)
      fill(memory, group, count);
    // The requests of one case run in sequence against the same memory, so an earlier admission
    // has already pruned and taken its place when the next one is judged. The index at the end of
    // the nonce keeps them from being replays of each other.
    for (std::size_t i = 0; i < c.admitted.size(); ++i) {
      const auto& [role, ok] = c.admitted[i];
      const std::string nonce = std::string(31, 'e') + std::to_string(i);
      const auto refused = admit(request_at("/api/scan/in", kNow, nonce, role), kNow, memory);
      if (ok)
        EXPECT_FALSE(refused) << c.what << ": " << role;
      else
        EXPECT_EQ(refused, (shopseal::Refusal{429, "SEAL_BUSY"})) << c.what << ": " << role;
      // contains comes first because at() throws for a group that does not exist, which is so for
      // a refused role that never had one. A refused nonce must not be stored, an admitted one
      // must be in its own role's group.
      EXPECT_EQ(memory.contains(group_of(role)) && memory.at(group_of(role)).contains(nonce), ok)
          << c.what << ": " << role;
    }
    EXPECT_LE(entries(memory), shopseal::kReplayCapacity) << c.what;
    EXPECT_FALSE(memory.contains(old_staff)) << c.what << ": a replaced token's nonces are let go";
  }
  // The shares together are the whole memory, and the owner's is at least as
  // large as any other's.
  EXPECT_EQ(shopseal::kOwnerReplayShare + shopseal::kStaffReplayShare + shopseal::kScannerReplayShare, 4096u);
  EXPECT_GE(shopseal::kOwnerReplayShare, std::max(shopseal::kStaffReplayShare, shopseal::kScannerReplayShare));
}

// A staff phone floods; every staff phone shares its token and so its share,
// until the owner gives staff a new token: that one is admitted at once.
TEST(SealAdmit, a_new_token_starts_with_a_share_of_its_own) {
  shopseal::ReplayMemory memory;
  std::size_t admitted = 0;
  // 1100 has to be more than the staff share, or the flood would end before any request is
  // refused. "flood" only picks the leading byte of the nonces; the requests are filed under the
  // staff token's group.
  for (int i = 0; i < 1100; ++i)
    if (!admit(request_at("/api/scan/in", kNow, nonce_of("flood", i)), kNow, memory)) ++admitted;
  EXPECT_EQ(admitted, shopseal::kStaffReplayShare);
  // This refusal does not record the nonce. The same nonce is used again under the new token below
  // and is admitted there, where a stored one would give SEAL_REPLAY.
  EXPECT_EQ(admit(request_at("/api/scan/in", kNow, std::string(32, 'a')), kNow, memory),
            (shopseal::Refusal{429, "SEAL_BUSY"}));

  const std::string rotated(64, '7');
  // The calls with this list use the four-argument admit, since the short form above passes
  // live_roles(), where the old staff token still counts as live.
  const std::vector<Candidate> after = {{"owner", kOwner}, {"staff", rotated}, {"scanner", kScanner}};
  EXPECT_FALSE(shopseal::admit(request_at("/api/scan/in", kNow + 1, std::string(32, 'a'), "staff", rotated), after,
                               kNow + 1, memory));
  // Comparing the whole memory shows that the flood's entries are gone after one admission,
  // although they are only a second old. They go because their token is no longer live, not
  // because of age.
  EXPECT_EQ(memory, (shopseal::ReplayMemory{
                        {shopseal::share_key("staff", rotated), {{std::string(32, 'a'), kNow + 1}}}}));
  // An envelope of the old token that opened just before the change takes
  // nothing of the new token's share, and is let go at the next admission.
  EXPECT_FALSE(shopseal::admit(request_at("/api/scan/in", kNow + 1, std::string(32, 'b')), after, kNow + 1, memory));
  EXPECT_FALSE(shopseal::admit(request_at("/api/scan/in", kNow + 1, std::string(32, 'c'), "staff", rotated), after,
                               kNow + 1, memory));
  EXPECT_EQ(memory, (shopseal::ReplayMemory{{shopseal::share_key("staff", rotated),
                                             {{std::string(32, 'a'), kNow + 1}, {std::string(32, 'c'), kNow + 1}}}}));
}

// A share frees up as its own nonces age out, and a nonce is a replay whichever
// group holds it.
TEST(SealAdmit, a_full_share_frees_as_its_nonces_age_and_replays_are_caught_across_groups) {
  shopseal::ReplayMemory memory;
  fill(memory, group_of("scanner"), shopseal::kScannerReplayShare);
  memory[group_of("owner")].emplace(kInnerNonce, kNow - 10);
  const std::string fresh(32, 'd');
  EXPECT_EQ(admit(request_at("/api/scan/in", kNow, fresh, "scanner"), kNow, memory),
            (shopseal::Refusal{429, "SEAL_BUSY"}));
  // The scanner's share is still full and the nonce sits in the owner's group, yet the answer is a
  // replay and not busy: the search through all groups comes before the limit of the role's own
  // share.
  EXPECT_EQ(admit(request_at("/api/scan/in", kNow, kInnerNonce, "scanner"), kNow, memory),
            (shopseal::Refusal{409, "SEAL_REPLAY"}));
  // Ten seconds ago plus 601 s: all the scanner's nonces are old now.
  EXPECT_FALSE(admit(request_at("/api/scan/in", kNow + 591, fresh, "scanner"), kNow + 591, memory));
  // The owner's nonce had the same age and was dropped too, along with its group.
  EXPECT_EQ(memory, (shopseal::ReplayMemory{{group_of("scanner"), {{fresh, kNow + 591}}}}));
}

// ---------------------------------------------------------------- the desk key

TEST(SealDeskKey, creates_a_private_key_file_once_and_returns_the_same_pair) {
  // The folder "app" does not exist yet, so desk_key_at has to create it. The second call must
  // read the stored key rather than write a new one, which the unchanged text at the end confirms.
  TempDir tmp;
  const fs::path file = tmp / "app" / "shop-seal-key.json";
  const auto first = shopseal::desk_key_at(file);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(mode_of(file) & 0777, 0600u);
  const std::string stored = read_file(file);
  EXPECT_EQ(stored, R"({"v":1,"sk":")" + hex::encode(first->secret) + "\"}");
  const auto second = shopseal::desk_key_at(file);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->secret, first->secret);
  EXPECT_EQ(second->public_key, first->public_key);
  EXPECT_EQ(read_file(file), stored);
}

// Eight threads meet a missing file. If each could write its own key, a caller might hold a public
// key whose secret was then overwritten, and envelopes sealed to it would not open. An error in a
// thread is thrown again by get() and fails the test.
TEST(SealDeskKey, first_calls_at_once_make_one_key) {
  TempDir tmp;
  const fs::path file = tmp / "shop-seal-key.json";
  std::vector<std::future<std::string>> calls;
  for (int i = 0; i < 8; ++i)
    calls.push_back(
        std::async(std::launch::async, [&] { return shopseal::desk_key_at(file).value().public_hex(); }));
  std::vector<std::string> keys;
  for (auto& call : calls)
    keys.push_back(call.get());
  EXPECT_EQ(std::ranges::count(keys, keys.front()), 8);
  EXPECT_EQ(shopseal::desk_key_at(file)->public_hex(), keys.front());
}

TEST(SealDeskKey, public_half_matches_x25519_of_the_oracle) {
  TempDir tmp;
  // The file holds only the secret half. The public half is calculated on loading, and that
  // calculation is what the oracle checks here.
  write_file(tmp / "k.json", R"({"v":1,"sk":")" + kDeskSk + "\"}");
  const auto key = shopseal::desk_key_at(tmp / "k.json");
  ASSERT_TRUE(key) << key.error();
  const Json want = oracle::run("seal.mjs", {{"pub", Json::array({kDeskSk})}})["pub"][0];
  EXPECT_EQ(key->public_hex(), want);
}

// Removing the file is enough to change the key, even within one process, so a phone must learn
// the new public key afterwards. The old envelope is still well formed, which is why the result is
// NotOpened and not BadEnvelope.
TEST(SealDeskKey, a_new_key_after_the_file_is_removed_opens_no_old_envelope) {
  TempDir tmp;
  const fs::path file = tmp / "shop-seal-key.json";
  const auto old_key = shopseal::desk_key_at(file);
  ASSERT_TRUE(old_key);
  const Json sealed = oracle::run(
      "seal.mjs",
      {{"seal_request",
        Json::array({{{"desk_pk", old_key->public_hex()},
                      {"token", kStaff},
                      {"plaintext", inner_get("/api/scan/in", kNow).dump()}}})}})["seal_request"][0];
  ASSERT_TRUE(std::holds_alternative<Opened>(
      shopseal::open_request(old_key->secret, live_roles(), sealed["envelope"])));
  fs::remove(file);
  const auto new_key = shopseal::desk_key_at(file);
  ASSERT_TRUE(new_key);
  EXPECT_NE(new_key->public_key, old_key->public_key);
  auto result = shopseal::open_request(new_key->secret, live_roles(), sealed["envelope"]);
  EXPECT_EQ(std::get<Unopened>(result), Unopened::NotOpened);
}

TEST(SealDeskKey, refuses_a_damaged_file_and_leaves_it_untouched) {
  // The secret must be exactly 64 lower-case hex digits in an object: the cases include 62 digits,
  // upper-case letters, 65 digits and the right digits inside an array. Each gives the same
  // message, and no new key is written over the file, since that would cut off phones that know
  // the old one.
  const std::vector<std::string> contents = {
      "not json",
      R"({"v":1})",
      R"({"v":1,"sk":5})",
      R"({"v":1,"sk":")" + kDeskSk.substr(2) + "\"}",
      R"({"v":1,"sk":")" + std::string(64, 'A') + "\"}",
      R"({"v":1,"sk":")" + kDeskSk + "0\"}",
      "[\"" + kDeskSk + "\"]",
  };
  for (const auto& content : contents) {
    TempDir tmp;
    write_file(tmp / "k.json", content);
    const auto key = shopseal::desk_key_at(tmp / "k.json");
    ASSERT_FALSE(key) << content;
    EXPECT_EQ(key.error(), "가게 봉함 키 파일이 손상됐습니다.") << content;
    EXPECT_EQ(read_file(tmp / "k.json"), content);
  }
}

TEST(SealDeskKey, names_read_and_save_failures) {
  TempDir tmp;
  // A folder under the key's name exists but cannot be read as a file. This must be reported as a
  // read failure, apart from a damaged file and from a missing one, for which a new key would be
  // made.
  fs::create_directories(tmp / "dir.json");
  const auto unreadable = shopseal::desk_key_at(tmp / "dir.json");
  ASSERT_FALSE(unreadable);
  EXPECT_TRUE(unreadable.error().starts_with("가게 봉함 키를 읽지 못했습니다: ")) << unreadable.error();
  // The message has to be longer than its fixed start, so that the cause of the failure is
  // included.
  EXPECT_GT(unreadable.error().size(), std::string("가게 봉함 키를 읽지 못했습니다: ").size());

  // No key yet, and a folder where the writer's temporary goes.
  fs::create_directories(tmp / "new" / "shop-seal-key.json.tmp");
  const auto unsaved = shopseal::desk_key_at(tmp / "new" / "shop-seal-key.json");
  ASSERT_FALSE(unsaved);
  EXPECT_FALSE(fs::exists(tmp / "new" / "shop-seal-key.json"));
  EXPECT_TRUE(unsaved.error().starts_with("가게 봉함 키를 저장하지 못했습니다: ")) << unsaved.error();
}

// ---------------------------------------------------------------- the setting

TEST(SealSetting, reads_only_a_boolean_as_the_switch) {
  // The switch is on only for a JSON true under "block_plain" in an object. A missing file, broken
  // JSON, a bare true, the number 1 or a text all read as off, without an error.
  const std::vector<std::pair<std::optional<std::string>, bool>> cases = {
      {std::nullopt, false},
      {R"({"block_plain": true})", true},
      {R"({"block_plain": false})", false},
      {R"({"block_plain": "yes"})", false},
      {R"({"block_plain": 1})", false},
      {R"({})", false},
      {"true", false},
      {"{broken", false},
  };
  for (const auto& [content, want] : cases) {
    TempDir tmp;
    if (content) write_file(tmp / "s.json", *content);
    EXPECT_EQ(shopseal::block_plain_at(tmp / "s.json"), want) << content.value_or("(missing)");
  }
}

TEST(SealSetting, saves_the_switch_privately_with_two_space_indentation) {
  TempDir tmp;
  ASSERT_TRUE(shopseal::set_block_plain_at(tmp / "s.json", true));
  EXPECT_EQ(read_file(tmp / "s.json"), "{\n  \"block_plain\": true\n}");
  EXPECT_EQ(mode_of(tmp / "s.json") & 0777, 0600u);
  EXPECT_TRUE(shopseal::block_plain_at(tmp / "s.json"));
  ASSERT_TRUE(shopseal::set_block_plain_at(tmp / "s.json", false));
  EXPECT_FALSE(shopseal::block_plain_at(tmp / "s.json"));

  // An ordinary file stands where the folder should be, so nothing can be created below it. This
  // fails for root as well, which a test built on file permissions would not.
  write_file(tmp / "plain-file", "x");
  const auto failed = shopseal::set_block_plain_at(tmp / "plain-file" / "s.json", true);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("설정을 저장하지 못했습니다: ")) << failed.error();
}

// ---------------------------------------------------------------- properties

// Seals a plaintext to the fixed desk key as a phone would (the key itself is
// checked against the oracle above), so properties can try many plaintexts.
Json seal_here(const std::string& token, const std::string& plaintext) {
  // Follows the phone's steps: public halves of both keys, X25519 between the one-time secret and
  // the desk's public key, then derive_key with the token. Using the library's own derive_key is
  // acceptable because it has known answers of its own above.
  const Bytes32 eph_sk = bytes32(kEphSk);
  Bytes32 eph{}, shared{};
  crypto_scalarmult_base(eph.data(), eph_sk.data());
  const Bytes32 desk_sk = bytes32(kDeskSk);
  Bytes32 desk{};
  crypto_scalarmult_base(desk.data(), desk_sk.data());
  // crypto_scalarmult returns non-zero when the result is all zeros, which the fixed keys do not
  // produce. Throwing keeps the helper from sealing under a useless secret.
  if (crypto_scalarmult(shared.data(), eph_sk.data(), desk.data()) != 0) throw std::runtime_error("x25519");
  const auto key = shopseal::derive_key(shared, token).value();
  // The associated data is the 19 characters "sw-shop-seal-v1/req" without a terminator, then the
  // one-time and the desk's public key, 83 bytes in all. The order and each byte count: they are
  // not sent as such, but a difference makes the tag fail and the envelope does not open.
  std::vector<std::uint8_t> ad = {'s', 'w', '-', 's', 'h', 'o', 'p', '-', 's', 'e',
                                  'a', 'l', '-', 'v', '1', '/', 'r', 'e', 'q'};
  ad.insert(ad.end(), eph.begin(), eph.end());
  ad.insert(ad.end(), desk.begin(), desk.end());
  const auto n = hex::decode(kNonce).value();
  // The cipher appends its 16-byte tag to the text, so the buffer must be that much longer than
  // the plaintext. len then equals the buffer's size and needs no trimming.
  std::vector<std::uint8_t> ct(plaintext.size() + 16);
  unsigned long long len = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(
      ct.data(), &len, reinterpret_cast<const std::uint8_t*>(plaintext.data()), plaintext.size(), ad.data(),
      ad.size(), nullptr, n.data(), key.data());
  return {{"v", 1}, {"eph", hex::encode(eph)}, {"n", kNonce}, {"ct", hex::encode(ct)}};
}

// The properties below rest on this agreement. Both sides use the same fixed keys and nonce, so
// the envelopes can be compared whole. If this test fails, look here before reading anything into
// a failing property.
TEST(SealProperties, seal_here_agrees_with_the_oracle) {
  const std::string plain = inner_get("/api/scan/in", kNow).dump();
  EXPECT_EQ(seal_here(kStaff, plain), oracle_envelope(kStaff, plain));
}

rc::Gen<std::string> hex_text() {
  // Mostly valid hex digits, with a few upper-case letters, a 'g' and a space mixed in, so the
  // texts come close to passing and do not all fail on the first character.
  return rc::gen::container<std::string>(rc::gen::elementOf(std::string("0123456789abcdefABg ")));
}

rc::Gen<Json> scalar_json() {
  // Json(1) is listed by itself so that "v" often gets its valid value and the checks after it are
  // reached. The texts are plain ASCII, so dumping a value from here does not fail on invalid
  // UTF-8.
  return rc::gen::oneOf(rc::gen::map(rc::gen::arbitrary<int>(), [](int i) { return Json(i); }),
                        rc::gen::map(hex_text(), [](std::string s) { return Json(std::move(s)); }),
                        rc::gen::just(Json(nullptr)), rc::gen::just(Json(1)), rc::gen::just(Json(1.5)),
                        rc::gen::just(Json::array()), rc::gen::just(Json::object()));
}

RC_GTEST_PROP(SealProperties, random_envelopes_are_refused_cleanly, ()) {
  Json envelope = Json::object();
  // Keys may repeat, and then the later value wins; the list may also be empty, which leaves an
  // empty object.
  const auto keys = *rc::gen::container<std::vector<std::string>>(
      rc::gen::elementOf(std::vector<std::string>{"v", "eph", "n", "ct", "x", "V"}));
  for (const auto& key : keys)
    envelope[key] = *scalar_json();
  // In half of the runs eph is replaced by one of the right shape, since random text would hardly
  // ever have exactly 64 hex digits. Either kind of Unopened is accepted; an exception would fail
  // the property.
  if (*rc::gen::arbitrary<bool>()) {
    envelope["eph"] = *rc::gen::oneOf(
        rc::gen::just(std::string(64, '0')), rc::gen::just(desk_pk()),
        rc::gen::container<std::string>(64, rc::gen::elementOf(std::string("0123456789abcdef"))));
  }
  auto result = shopseal::open_request(bytes32(kDeskSk), live_roles(), envelope);
  RC_ASSERT(std::holds_alternative<Unopened>(result));
}

RC_GTEST_PROP(SealProperties, damaged_ciphertexts_never_open, ()) {
  const std::string plain = inner_get("/api/scan/in", kNow).dump();
  Json envelope = seal_here(kStaff, plain);
  std::string ct = envelope["ct"];
  // The upper bound is excluded, so cutting always removes at least one digit. The flip turns '0'
  // into '1' and anything else into '0', so it always changes the digit. Neither branch can leave
  // the ciphertext intact, which would open and fail the property wrongly.
  const auto cut = *rc::gen::inRange<std::size_t>(0, ct.size());
  const auto flip = *rc::gen::inRange<std::size_t>(0, ct.size());
  if (*rc::gen::arbitrary<bool>()) {
    ct.resize(cut);
  } else {
    ct[flip] = ct[flip] == '0' ? '1' : '0';
  }
  envelope["ct"] = ct;
  auto result = shopseal::open_request(bytes32(kDeskSk), live_roles(), envelope);
  RC_ASSERT(std::holds_alternative<Unopened>(result));
}

RC_GTEST_PROP(SealProperties, any_plaintext_opens_to_a_checked_request_or_a_sealed_refusal, ()) {
  std::string plaintext;
  // Raw random text seldom gets past the JSON parser, so the other half of the runs damages one
  // key of a good request. Erasing "extra" changes nothing and leaves a valid request, so the
  // Opened branch below is reached too.
  if (*rc::gen::arbitrary<bool>()) {
    plaintext = *rc::gen::arbitrary<std::string>();
  } else {
    Json inner = inner_get("/api/scan/in", kNow);
    const auto key =
        *rc::gen::elementOf(std::vector<std::string>{"v", "m", "path", "ts", "nonce", "body", "extra"});
    if (*rc::gen::arbitrary<bool>())
      inner.erase(key);
    else
      inner[key] = *scalar_json();
    plaintext = inner.dump();
  }
  auto result = shopseal::open_request(bytes32(kDeskSk), live_roles(), seal_here(kStaff, plaintext));
  // The envelope is correct and sealed with a live token, so whatever the plaintext is, the key is
  // known and a refusal can be sealed. Only Opened and BadInner remain as outcomes.
  RC_ASSERT(!std::holds_alternative<Unopened>(result));
  if (const auto* opened = std::get_if<Opened>(&result)) {
    RC_ASSERT(opened->role == "staff");
    // What later code may rely on in an opened request: the body's type follows from the method,
    // and the nonce has its full length.
    RC_ASSERT((opened->m == "GET" && opened->body.is_null()) ||
              (opened->m == "POST" && opened->body.is_object()));
    RC_ASSERT(opened->nonce.size() == 32u);
  }
}

}  // namespace
}  // namespace shopseal_test
