// The sealed route's own steps: the plain refusals before an envelope opens,
// the sealed refusals after, admission with the replay file, the inner
// request handed to the router, and the sealed inner answer as the phone's
// side (tests/oracle/seal.mjs) reads it.
#include "server/seal_route.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/hex.h"
#include "common/json.h"
#include "support/oracle.h"
#include "support/testing.h"

namespace seal_route_test {
namespace {

namespace fs = std::filesystem;
using server::PlainAnswer;
using server::SealAdmitted;
using server::SealedRefusal;
using testing_support::TempDir;
using testing_support::write_file;

const std::string kDeskSk = "77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a";
const std::string kEphSk = "5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb";
const std::string kNonce = "1112131415161718191a1b1c1d1e1f202122232425262728";
const std::string kOwner = std::string(64, '1');
const std::string kStaff = std::string(64, '2');
constexpr std::int64_t kNow = 1700000000;

// A desk with its key file, live tokens, a clock and a replay memory saved to
// its own folder; each piece can be changed by a test.
struct Desk {
  TempDir dir;
  std::mutex lock;
  server::SealSeen seen;
  std::int64_t now = kNow;
  bool live = true;
  int saves = 0;
  bool save_fails = false;
  std::string staff = kStaff;  // the staff token; a test may give staff a new one
  server::SealedPort port;

  Desk() {
    write_file(dir / "shop-seal-key.json", R"({"v":1,"sk":")" + kDeskSk + "\"}");
    port.desk_key = [this] { return shopseal::desk_key_at(dir / "shop-seal-key.json"); };
    port.tokens_live = [this] { return live; };
    port.candidates = [this] {
      return std::vector<shopseal::Candidate>{{"owner", kOwner}, {"staff", staff}, {"scanner", ""}};
    };
    port.now = [this] { return now; };
    port.with_seen = [this](const std::function<void(server::SealSeen&)>& step) {
      std::lock_guard held(lock);
      step(seen);
      return true;
    };
    port.save_seen = [this](const server::SealSeen& s) -> std::expected<void, std::error_code> {
      ++saves;
      if (save_fails) return std::unexpected(std::make_error_code(std::errc::no_space_on_device));
      return server::save_seal_seen(dir.path(), s);
    };
  }

  std::string public_hex() { return shopseal::desk_key_at(dir / "shop-seal-key.json")->public_hex(); }
};

Json inner(const std::string& m, const std::string& path, std::int64_t ts, const std::string& nonce,
           Json body) {
  return {{"v", 1}, {"m", m}, {"path", path}, {"ts", ts}, {"nonce", nonce}, {"body", std::move(body)}};
}

// Envelopes as the phone seals them, with a fixed one-time key and nonce.
std::vector<std::string> envelopes(Desk& desk, const std::vector<std::pair<std::string, std::string>>& asks) {
  Json list = Json::array();
  for (const auto& [token, plaintext] : asks)
    list.push_back({{"desk_pk", desk.public_hex()},
                    {"token", token},
                    {"plaintext", plaintext},
                    {"eph_sk", kEphSk},
                    {"n", kNonce}});
  const Json answer = oracle::run("seal.mjs", {{"seal_request", list}});
  std::vector<std::string> out;
  for (const auto& sealed : answer["seal_request"])
    out.push_back(sealed["envelope"].dump());
  return out;
}

Json phone_reads(Desk& desk, const std::string& token, const Json& reply) {
  return oracle::run("seal.mjs", {{"open_reply", Json::array({{{"desk_pk", desk.public_hex()},
                                                               {"eph_sk", kEphSk},
                                                               {"token", token},
                                                               {"req_n", kNonce},
                                                               {"reply", reply}}})}})["open_reply"][0];
}

const std::string kGood = inner("GET", "/api/admin/status", kNow, std::string(32, 'a'), nullptr).dump();

TEST(SealRoute, refuses_in_the_clear_before_an_envelope_opens) {
  Desk desk;
  const auto sealed = envelopes(desk, {{kStaff, kGood}, {std::string(64, '9'), kGood}});
  struct Case {
    const char* what;
    std::string body;
    std::function<void(Desk&)> setup;
    unsigned status;
    Json answer;
  };
  const std::vector<Case> cases = {
      {"body over 200,000 bytes", std::string(200001, ' '), nullptr, 400, {{"code", "SEAL_BAD"}}},
      {"body not JSON", "{\"v\":", nullptr, 400, {{"code", "SEAL_BAD"}}},
      {"no desk key",
       sealed[0],
       [](Desk& d) { write_file(d.dir / "shop-seal-key.json", "broken"); },
       500,
       {{"code", "SEAL_UNAVAILABLE"}}},
      {"tokens expired", sealed[0], [](Desk& d) { d.live = false; }, 401, {{"code", "SESSION_EXPIRED"}}},
      {"malformed envelope", R"({"v":1})", nullptr, 400, {{"code", "SEAL_BAD"}}},
      {"no live token opens it", sealed[1], nullptr, 401, {{"error", "권한 없음"}, {"code", "BAD_TOKEN"}}},
  };
  for (const auto& c : cases) {
    Desk fresh;
    if (c.setup) c.setup(fresh);
    testing::internal::CaptureStderr();
    auto step = server::open_sealed(fresh.port, c.body, std::nullopt);
    const std::string said = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(std::holds_alternative<PlainAnswer>(step)) << c.what;
    EXPECT_EQ(std::get<PlainAnswer>(step).status, c.status) << c.what;
    EXPECT_EQ(std::get<PlainAnswer>(step).body.dump(), c.answer.dump()) << c.what;
    if (c.status == 500) {
      EXPECT_EQ(said, "[shopseal] 가게 봉함 키 파일이 손상됐습니다.\n");
    }
    EXPECT_TRUE(fresh.seen.empty()) << c.what;
  }
}

TEST(SealRoute, hands_the_admitted_inner_request_to_the_router) {
  Desk desk;
  const std::string post = inner("POST", "/api/scan/member-search?q=%EA%B9%80", kNow - 20,
                                 std::string(32, 'b'), {{"q", "김"}, {"n", 1}})
                               .dump();
  const auto sealed = envelopes(desk, {{kStaff, post}, {kOwner, kGood}});

  auto step = server::open_sealed(desk.port, sealed[0], "192.168.0.5:8790");
  ASSERT_TRUE(std::holds_alternative<SealAdmitted>(step));
  const auto& admitted = std::get<SealAdmitted>(step).inner;
  EXPECT_EQ(admitted.method, "POST");
  EXPECT_EQ(admitted.target, "/api/scan/member-search?q=%EA%B9%80");
  EXPECT_EQ(admitted.role, "staff");
  EXPECT_EQ(admitted.token, kStaff);
  EXPECT_EQ(admitted.host, "192.168.0.5:8790");
  EXPECT_EQ(admitted.body, R"({"q":"김","n":1})");

  auto get = server::open_sealed(desk.port, sealed[1], std::nullopt);
  ASSERT_TRUE(std::holds_alternative<SealAdmitted>(get));
  EXPECT_EQ(std::get<SealAdmitted>(get).inner.role, "owner");
  EXPECT_EQ(std::get<SealAdmitted>(get).inner.body, "");
  EXPECT_FALSE(std::get<SealAdmitted>(get).inner.host);
  EXPECT_EQ(desk.saves, 2);
  // Each nonce is remembered in the share of the token that opened it.
  EXPECT_EQ(desk.seen, (server::SealSeen{{shopseal::share_key("owner", kOwner), {{std::string(32, 'a'), kNow}}},
                                         {shopseal::share_key("staff", kStaff), {{std::string(32, 'b'), kNow}}}}));
}

TEST(SealRoute, the_same_envelope_twice_is_a_replay_even_after_a_restart) {
  Desk desk;
  const auto sealed = envelopes(desk, {{kStaff, kGood}});
  ASSERT_TRUE(std::holds_alternative<SealAdmitted>(server::open_sealed(desk.port, sealed[0], std::nullopt)));
  auto again = server::open_sealed(desk.port, sealed[0], std::nullopt);
  ASSERT_TRUE(std::holds_alternative<SealedRefusal>(again));
  EXPECT_EQ(std::get<SealedRefusal>(again).status, 409u);
  EXPECT_EQ(std::get<SealedRefusal>(again).code, "SEAL_REPLAY");
  EXPECT_EQ(desk.saves, 1);

  // A restart reads the memory back from its file.
  desk.now = kNow + 100;
  desk.seen = server::load_seal_seen(desk.dir.path(), desk.now);
  auto after_restart = server::open_sealed(desk.port, sealed[0], std::nullopt);
  ASSERT_TRUE(std::holds_alternative<SealedRefusal>(after_restart));
  EXPECT_EQ(std::get<SealedRefusal>(after_restart).code, "SEAL_REPLAY");
}

// A staff phone that floods the channel fills the staff token's share: every
// staff phone carries that token, so all of them wait, also across a restart.
// A new staff token has a share of its own at once; the owner is never kept
// waiting.
TEST(SealRoute, a_flood_fills_only_its_tokens_share_and_a_new_token_starts_afresh) {
  Desk desk;
  const std::string kNewStaff(64, '3');
  std::vector<std::pair<std::string, std::string>> asks;
  const auto ask = [&](const std::string& token, int n) {
    char nonce[40];
    std::snprintf(nonce, sizeof nonce, "%032x", n);
    asks.emplace_back(token, inner("GET", "/api/admin/status", kNow, nonce, nullptr).dump());
  };
  for (int i = 0; i < 1100; ++i) ask(kStaff, i);
  ask(kStaff, 2000);     // another staff phone, after the flood
  ask(kOwner, 3000);     // the owner, after the flood
  ask(kStaff, 4000);     // a staff phone after the restart
  ask(kOwner, 5000);     // the owner after the restart
  ask(kNewStaff, 6000);  // a staff phone with the new token
  ask(kNewStaff, 7000);  // and after another restart
  const auto sealed = envelopes(desk, asks);
  const auto status_of = [&](std::size_t i) {
    const auto step = server::open_sealed(desk.port, sealed[i], std::nullopt);
    if (std::holds_alternative<SealAdmitted>(step)) return std::string("admitted");
    if (const auto* refused = std::get_if<SealedRefusal>(&step))
      return std::to_string(refused->status) + " " + refused->code;
    return std::string("plain ") + std::to_string(std::get<PlainAnswer>(step).status);
  };

  std::size_t admitted = 0;
  for (std::size_t i = 0; i < 1100; ++i)
    if (status_of(i) == "admitted") ++admitted;
  EXPECT_EQ(admitted, shopseal::kStaffReplayShare);
  EXPECT_EQ(status_of(1100), "429 SEAL_BUSY");
  EXPECT_EQ(status_of(1101), "admitted");

  const auto restart = [&] {
    desk.now += 10;
    desk.seen = server::load_seal_seen(desk.dir.path(), desk.now);
  };
  restart();
  EXPECT_EQ(status_of(1102), "429 SEAL_BUSY") << "the share of a token still live outlives a restart";
  EXPECT_EQ(status_of(1103), "admitted");

  desk.staff = kNewStaff;  // the owner gives staff a new token
  EXPECT_EQ(status_of(1104), "admitted");
  EXPECT_FALSE(desk.seen.contains(shopseal::share_key("staff", kStaff))) << "the old token's nonces are let go";
  restart();
  EXPECT_EQ(status_of(1105), "admitted");
  EXPECT_EQ(desk.seen.at(shopseal::share_key("staff", kNewStaff)).size(), 2u);
}

TEST(SealRoute, refusals_after_opening_are_sealed_for_the_phone) {
  Desk desk;
  const auto sealed = envelopes(
      desk, {
                {kStaff, "{\"v\":1}"},
                {kStaff, inner("GET", "/api/scan/sealed", kNow, std::string(32, 'c'), nullptr).dump()},
                {kStaff, inner("GET", "/api/scan/in", kNow - 301, std::string(32, 'd'), nullptr).dump()},
            });
  const std::vector<std::pair<unsigned, std::string>> want = {
      {400, "SEAL_BAD"}, {404, "SEAL_PATH"}, {401, "SEAL_CLOCK"}};
  for (std::size_t i = 0; i < want.size(); ++i) {
    auto step = server::open_sealed(desk.port, sealed[i], std::nullopt);
    ASSERT_TRUE(std::holds_alternative<SealedRefusal>(step)) << i;
    EXPECT_EQ(std::get<SealedRefusal>(step).status, want[i].first) << i;
    EXPECT_EQ(std::get<SealedRefusal>(step).code, want[i].second) << i;
  }
  EXPECT_TRUE(desk.seen.empty());
  EXPECT_EQ(desk.saves, 0);

  auto bad = server::open_sealed(desk.port, sealed[0], std::nullopt);
  const Json read = phone_reads(desk, kStaff, server::seal_refusal(std::get<SealedRefusal>(bad)));
  EXPECT_EQ(read["plaintext"], R"({"v":1,"status":400,"body":{"code":"SEAL_BAD"}})") << read.dump();
}

TEST(SealRoute, a_damaged_replay_memory_refuses_for_one_window_then_starts_empty) {
  Desk desk;
  write_file(desk.dir / "shop-seal-replay.json", "{broken");
  testing::internal::CaptureStderr();
  desk.seen = server::load_seal_seen(desk.dir.path(), kNow);
  testing::internal::GetCapturedStderr();
  const auto sealed = envelopes(
      desk, {{kStaff, inner("GET", "/api/scan/in", kNow + 600, std::string(32, 'e'), nullptr).dump()},
             {kStaff, inner("GET", "/api/scan/in", kNow + 601, std::string(32, 'f'), nullptr).dump()}});
  desk.now = kNow + 600;
  auto blocked = server::open_sealed(desk.port, sealed[0], std::nullopt);
  ASSERT_TRUE(std::holds_alternative<SealedRefusal>(blocked));
  EXPECT_EQ(std::get<SealedRefusal>(blocked).status, 503u);
  EXPECT_EQ(std::get<SealedRefusal>(blocked).code, "SEAL_STORAGE");
  EXPECT_EQ(desk.saves, 0);

  desk.now = kNow + 601;
  ASSERT_TRUE(std::holds_alternative<SealAdmitted>(server::open_sealed(desk.port, sealed[1], std::nullopt)));
  EXPECT_EQ(desk.seen,
            (server::SealSeen{{shopseal::share_key("staff", kStaff), {{std::string(32, 'f'), kNow + 601}}}}));
  // The damaged file stays aside; the new one holds the fresh memory.
  EXPECT_EQ(testing_support::read_file(desk.dir / ("shop-seal-replay.json.damaged-" + std::to_string(kNow))),
            "{broken");
  EXPECT_EQ(server::load_seal_seen(desk.dir.path(), kNow + 601), desk.seen);
}

TEST(SealRoute, a_failed_save_refuses_and_still_spends_the_nonce) {
  Desk desk;
  const auto sealed = envelopes(desk, {{kStaff, kGood}});
  desk.save_fails = true;
  auto first = server::open_sealed(desk.port, sealed[0], std::nullopt);
  ASSERT_TRUE(std::holds_alternative<SealedRefusal>(first));
  EXPECT_EQ(std::get<SealedRefusal>(first).status, 503u);
  EXPECT_EQ(std::get<SealedRefusal>(first).code, "SEAL_STORAGE");
  desk.save_fails = false;
  auto resent = server::open_sealed(desk.port, sealed[0], std::nullopt);
  ASSERT_TRUE(std::holds_alternative<SealedRefusal>(resent));
  EXPECT_EQ(std::get<SealedRefusal>(resent).code, "SEAL_REPLAY");
}

TEST(SealRoute, an_inner_request_nested_past_512_levels_is_refused_as_unreadable) {
  Desk desk;
  // The plaintext is one object and the body another: 510 arrays bring it to 512.
  const auto plaintext = [](std::size_t arrays, const std::string& nonce) {
    const std::string body = "{\"a\":" + std::string(arrays, '[') + std::string(arrays, ']') + "}";
    return R"({"v":1,"m":"POST","path":"/api/scan/in","ts":)" + std::to_string(kNow) + R"(,"nonce":")" +
           nonce + R"(","body":)" + body + "}";
  };
  const auto sealed = envelopes(desk, {{kStaff, plaintext(510, std::string(32, '9'))},
                                       {kStaff, plaintext(511, std::string(32, '8'))},
                                       {kStaff, plaintext(32000, std::string(32, '7'))}});
  auto at_limit = server::open_sealed(desk.port, sealed[0], std::nullopt);
  ASSERT_TRUE(std::holds_alternative<SealAdmitted>(at_limit));
  EXPECT_EQ(std::get<SealAdmitted>(at_limit).inner.body,
            "{\"a\":" + std::string(510, '[') + std::string(510, ']') + "}");
  for (std::size_t i : {1u, 2u}) {
    auto step = server::open_sealed(desk.port, sealed[i], std::nullopt);
    ASSERT_TRUE(std::holds_alternative<SealedRefusal>(step)) << i;
    EXPECT_EQ(std::get<SealedRefusal>(step).status, 400u) << i;
    EXPECT_EQ(std::get<SealedRefusal>(step).code, "SEAL_BAD") << i;
  }
  EXPECT_EQ(desk.saves, 1);
}

TEST(SealRoute, the_inner_answer_keeps_only_a_readable_json_body) {
  Desk desk;
  const auto sealed = envelopes(desk, {{kStaff, kGood}});
  auto step = server::open_sealed(desk.port, sealed[0], std::nullopt);
  ASSERT_TRUE(std::holds_alternative<SealAdmitted>(step));
  const shopseal::Ctx ctx = std::get<SealAdmitted>(step).ctx;
  const std::string at_limit = "\"" + std::string(1000000 - 2, 'x') + "\"";
  const std::string over_limit = "\"" + std::string(1000000 - 1, 'x') + "\"";
  struct Case {
    const char* what;
    std::optional<std::string> body;
    std::uint16_t status;
    std::string plaintext;
  };
  const std::vector<Case> cases = {
      {"JSON", R"({"ok":true})", 200, R"({"v":1,"status":200,"body":{"ok":true}})"},
      {"not JSON", "<html>", 502, R"({"v":1,"status":502})"},
      {"unreadable", std::nullopt, 500, R"({"v":1,"status":500})"},
      {"over 1,000,000 bytes", over_limit, 200, R"({"v":1,"status":200})"},
      {"exactly 1,000,000 bytes", at_limit, 200, R"({"v":1,"status":200,"body":)" + at_limit + "}"},
  };
  for (const auto& c : cases) {
    const Json reply = server::seal_inner_answer(
        ctx, c.status, c.body ? std::optional<std::string_view>(*c.body) : std::nullopt);
    const Json read = phone_reads(desk, kStaff, reply);
    ASSERT_TRUE(read.contains("plaintext")) << c.what << read.dump().substr(0, 200);
    EXPECT_TRUE(read["plaintext"] == c.plaintext) << c.what;
  }
}

}  // namespace
}  // namespace seal_route_test
