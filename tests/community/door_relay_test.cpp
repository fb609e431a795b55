// The exchange with a door's Shelly relay and the commands that open doors,
// against a relay double on loopback.
#include "community/door_relay.h"

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "common/json.h"
#include "community/door.h"
#include "community/pass.h"
#include "community/pass_visits.h"
#include "doubles/shelly_double.h"
#include "shell/lib.h"
#include "support/command.h"
#include "support/testing.h"

namespace {

using doubles::ShellyDouble;
using testing_support::EnvGuard;
using testing_support::TempDir;

// Fixed so that the digest header is the same on every run. The login test compares it letter for
// letter, so a change here has to be made in that expected header too.
constexpr const char* kCnonce = "0123456789abcdef0123456789abcdef";

// A door as stored by hand, so that every field can be what a test needs.
Json stored_door(const std::string& address, int gen, const std::string& password,
                 Json extra = Json::object()) {
  Json d{{"id", "front"}, {"name", "정문"}, {"ip", address},   {"gen", gen},
         {"channel", 0},  {"seconds", 5},   {"user", "admin"}, {"password", password}};
  // The extra fields go in last and win over the defaults above. A null is stored as a null rather
  // than removing the key, which lets a test tell a bad value from a good one.
  for (auto& [k, v] : extra.items())
    d[k] = v;
  return d;
}

// Gives the value of the first header with exactly this name, case included. The leading line
// break keeps the request line, or the tail of a longer header name, from matching. A missing
// header comes back as an empty string, which is how the tests check that no login was sent.
std::string field(const std::string& head, const std::string& name) {
  const auto at = head.find("\r\n" + name + ": ");
  if (at == std::string::npos) return {};
  // The 4 is the line break before the name plus the colon and space after it: for "Host" found at
  // 20 the value starts at 20 + 4 + 4 = 28.
  const auto from = at + name.size() + 4;
  return head.substr(from, head.find("\r\n", from) - from);
}

// A port nothing listens on.
std::uint16_t closed_port() {
  std::uint16_t port = 0;
  // The bind fills in a port number, and closing the descriptor before returning leaves that
  // number without a listener, so a connect to it is refused instead of timing out.
  const int fd = testing_support::bind_loopback(&port, false);
  ::close(fd);
  return port;
}

// The store and the log live under a directory made for each test, so a test starts with no doors
// and an empty log. app_ has to stay declared before home_, whose initializer reads its path.
class DoorRelay : public ::testing::Test {
 protected:
  TempDir app_;
  EnvGuard home_{"ZULTO_VEZAV_HOME", app_.path().string()};

  // Writes a list holding just this door, so a second call in the same test replaces the first
  // door. save_doors is called with DOORS_LOCK held. The return type is void because ASSERT_TRUE
  // needs it.
  void store(const Json& door) {
    std::lock_guard lock(door::DOORS_LOCK);
    ASSERT_TRUE(door::save_doors(Json::array({door})));
  }
  // Reads the log anew on each call, so a test can compare it before and after a command.
  static Json log() { return door::door_log()["log"]; }
};

// --- The exchange ----------------------------------------------------------------

TEST_F(DoorRelay, pulses_with_the_relays_own_timer) {
  // Each row overrides stored fields and names the one request expected. The hold time is capped
  // at 30 (45 becomes 30) and 0 stays 0, while null and -3 fall back to 5. A channel that is text
  // or negative becomes 0, so "2" switches output 0, not 2.
  const struct {
    int gen;
    Json fields;
    const char* request;
  } cases[] = {
      {1, {{"channel", 0}, {"seconds", 5}}, "GET /relay/0?turn=on&timer=5"},
      {2, {{"channel", 1}, {"seconds", 7}}, "GET /rpc/Switch.Set?id=1&on=true&toggle_after=7"},
      {2, {{"seconds", 45}}, "GET /rpc/Switch.Set?id=0&on=true&toggle_after=30"},
      {1, {{"seconds", 0}}, "GET /relay/0?turn=on&timer=0"},
      {2, {{"seconds", nullptr}, {"channel", "2"}}, "GET /rpc/Switch.Set?id=0&on=true&toggle_after=5"},
      {2, {{"seconds", -3}, {"channel", -1}}, "GET /rpc/Switch.Set?id=0&on=true&toggle_after=5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    // A new relay for each row, so its request list holds that row's request and nothing from the
    // row before.
    ShellyDouble relay({.gen = c.gen});
    const auto pulsed = rt::block(door::pulse(stored_door(relay.address(), c.gen, "", c.fields), kCnonce));
    ASSERT_TRUE(pulsed) << pulsed.error();
    EXPECT_EQ(relay.requests(), std::vector<std::string>{c.request});
    // The relay answered at once: no login, no second request.
    EXPECT_EQ(field(relay.heads()[0], "Authorization"), "");
  }
  // A door without "gen" 1 exactly is a second-generation one.
  ShellyDouble relay({.gen = 2});
  Json door = stored_door(relay.address(), 1, "");
  // The number 1 is overwritten with the text "1", so the generation is matched by type as well as
  // value. Channel and seconds are the defaults, hence id 0 and 5 seconds.
  door["gen"] = "1";
  ASSERT_TRUE(rt::block(door::pulse(door, kCnonce)));
  EXPECT_EQ(relay.requests(), std::vector<std::string>{"GET /rpc/Switch.Set?id=0&on=true&toggle_after=5"});
}

// The first request goes out without credentials and is refused; the second repeats it with them.
// Two heads but one entry in switched() show that the refused attempt did not move the relay.
TEST_F(DoorRelay, a_first_generation_login_is_basic) {
  ShellyDouble relay({.gen = 1, .user = "door", .password = "pw 1"});
  Json door = stored_door(relay.address(), 1, "pw 1", {{"user", "door"}});
  ASSERT_TRUE(rt::block(door::pulse(door, kCnonce)));
  const auto heads = relay.heads();
  ASSERT_EQ(heads.size(), 2u);
  EXPECT_EQ(field(heads[0], "Authorization"), "");
  EXPECT_EQ(field(heads[1], "Authorization"), "Basic ZG9vcjpwdyAx");  // base64("door:pw 1")
  EXPECT_EQ(relay.switched(), std::vector<std::string>{"/relay/0?turn=on&timer=5"});
}

TEST_F(DoorRelay, a_second_generation_login_answers_the_digest_challenge) {
  // The same login has to work however the relay writes its challenge, so both styles must lead to
  // the same Authorization header.
  for (auto style : {ShellyDouble::Challenge::Quoted, ShellyDouble::Challenge::Bare}) {
    SCOPED_TRACE(static_cast<int>(style));
    ShellyDouble relay({.gen = 2, .password = "비밀", .challenge = style});
    // The empty user is deliberate: the header below must carry "admin" in its place. The password
    // is outside ASCII, so its bytes have to reach the hash unchanged.
    Json door = stored_door(relay.address(), 2, "비밀", {{"user", ""}, {"channel", 1}, {"seconds", 7}});
    const auto pulsed = rt::block(door::pulse(door, kCnonce));
    ASSERT_TRUE(pulsed) << pulsed.error();
    const auto heads = relay.heads();
    ASSERT_EQ(heads.size(), 2u);
    EXPECT_EQ(field(heads[0], "Authorization"), "");
    const std::string auth = field(heads[1], "Authorization");
    // Checked only up to the response hash. The uri has to be the full path with its query, as in
    // the request line, and the count is 1 because the nonce is used for the first time.
    EXPECT_TRUE(
        auth.starts_with(R"(Digest username="admin", realm="shellyplus1-a8032ab1c2d3", nonce="6772fa1b", )"
                         R"(uri="/rpc/Switch.Set?id=1&on=true&toggle_after=7", algorithm=SHA-256, qop=auth, )"
                         R"(nc=00000001, cnonce="0123456789abcdef0123456789abcdef", response=")"))
        << auth;
    // This is the check on the hash itself: a relay given a wrong password leaves switched()
    // empty, as the refusal test below shows.
    EXPECT_EQ(relay.switched(), std::vector<std::string>{"/rpc/Switch.Set?id=1&on=true&toggle_after=7"});
  }
}

TEST_F(DoorRelay, a_login_that_cannot_be_answered_sends_nothing_more) {
  // user comes last and has a default, so only the row about the login name has to give one.
  const struct {
    const char* name;
    ShellyDouble::Options relay;
    std::string password;
    const char* error;
    const char* user = "admin";
  } cases[] = {
      {"no password stored",
       {.gen = 2, .password = "pw"},
       "",
       "이 셸리는 비밀번호가 걸려 있습니다. 설정에 비밀번호를 넣으세요."},
      {"no password stored, first generation",
       {.gen = 1, .password = "pw"},
       "",
       "이 셸리는 비밀번호가 걸려 있습니다. 설정에 비밀번호를 넣으세요."},
      {"challenge without a nonce",
       {.gen = 2, .password = "pw", .challenge = ShellyDouble::Challenge::NoNonce},
       "pw",
       R"(셸리가 보낸 인증 요청을 읽지 못했습니다: Digest qop="auth", realm="shellyplus1-a8032ab1c2d3", algorithm=SHA-256)"},
      // A line break in the login name would start a header of its own.
      {"a user name with a line break",
       {.gen = 2, .password = "pw"},
       "pw",
       "셸리 아이디에 쓸 수 없는 글자가 있습니다.",
       "admin\r\nX-Injected: 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ShellyDouble relay(c.relay);
    const auto pulsed = rt::block(
        door::pulse(stored_door(relay.address(), c.relay.gen, c.password, {{"user", c.user}}), kCnonce));
    ASSERT_FALSE(pulsed);
    EXPECT_EQ(pulsed.error(), c.error);
    // One head means the exchange stopped after the relay's challenge: the error was found while
    // building the login, before a second request went out.
    EXPECT_EQ(relay.heads().size(), 1u);
  }
}

TEST_F(DoorRelay, a_refusal_of_the_relay_fails_the_pulse_with_its_status) {
  // 131 characters, three of them of three bytes each.
  const std::string long_body = std::string(118, 'a') + "끝글자" + std::string(10, 'c');
  // requests is 2 where a login was tried and refused, and 1 where the first answer was final. In
  // the long refusal, 118 letters plus two Korean ones make 120 characters. Counting bytes instead
  // would cut inside the first Korean letter, since it takes up bytes 119 to 121.
  const struct {
    const char* name;
    ShellyDouble::Options relay;
    std::string password;
    std::size_t requests;
    std::string error;
  } cases[] = {
      {"wrong password, second generation",
       {.gen = 2, .password = "right"},
       "wrong",
       2,
       R"(셸리가 401 로 거절했습니다: {"code":401,"message":"unauthorized"})"},
      {"wrong password, first generation",
       {.gen = 1, .password = "right"},
       "wrong",
       2,
       R"(셸리가 401 로 거절했습니다: {"code":401,"message":"unauthorized"})"},
      {"server error",
       {.gen = 2, .switch_status = 500},
       "",
       1,
       R"(셸리가 500 로 거절했습니다: {"code":-103,"message":"Invalid argument 'id': no such component"})"},
      {"the first 120 characters",
       {.gen = 2, .switch_status = 400, .refusal = long_body},
       "",
       1,
       "셸리가 400 로 거절했습니다: " + std::string(118, 'a') + "끝글"},
      {"a redirect is not followed",
       {.gen = 2, .location = "http://192.0.2.1/steal"},
       "",
       1,
       "셸리가 302 로 거절했습니다: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ShellyDouble relay(c.relay);
    const auto pulsed =
        rt::block(door::pulse(stored_door(relay.address(), c.relay.gen, c.password), kCnonce));
    ASSERT_FALSE(pulsed);
    EXPECT_EQ(pulsed.error(), c.error);
    EXPECT_EQ(relay.heads().size(), c.requests);
    // Holds for the server error and the redirect as well: whatever fails the pulse here, the
    // relay has not switched.
    EXPECT_TRUE(relay.switched().empty());
  }
}

TEST_F(DoorRelay, a_stored_address_that_is_not_a_host_and_port_is_never_asked) {
  ShellyDouble relay({.gen = 2});
  // The first two addresses contain the live relay's own host and port, so a looser reading of
  // them would reach it and show up in heads(). One relay serves all three rows, and the check
  // after the loop covers them together.
  for (const std::string& address :
       std::vector<std::string>{relay.address() + "/rpc/Shelly.Reboot?", "user@" + relay.address(), ""}) {
    SCOPED_TRACE(address);
    const auto reply = rt::block(door::call(stored_door(address, 2, ""), "/status", kCnonce));
    ASSERT_FALSE(reply);
    EXPECT_TRUE(reply.error().starts_with("셸리에 닿지 못했습니다: ")) << reply.error();
  }
  EXPECT_TRUE(relay.heads().empty());
}

TEST_F(DoorRelay, a_host_name_is_looked_up) {
  ShellyDouble relay({.gen = 2});
  const std::string address = "localhost:" + std::to_string(relay.port());
  const auto reply =
      rt::block(door::call(stored_door(address, 2, ""), "/rpc/Switch.GetStatus?id=0", kCnonce));
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->status, 200);
  // The Host header keeps the name and port as stored, not the numeric address that the lookup
  // gave.
  EXPECT_EQ(field(relay.heads()[0], "Host"), address);
}

TEST_F(DoorRelay, a_refused_port_is_unreachable) {
  const auto reply = rt::block(
      door::call(stored_door("127.0.0.1:" + std::to_string(closed_port()), 2, ""), "/status", kCnonce));
  ASSERT_FALSE(reply);
  EXPECT_TRUE(reply.error().starts_with("셸리에 닿지 못했습니다: ")) << reply.error();
  // The message must go on after the fixed opening, so that the owner also sees the cause.
  EXPECT_GT(reply.error().size(), std::string("셸리에 닿지 못했습니다: ").size());
}

// A silent relay takes the connection but sends no answer, so only the time limit can end the
// call. This test therefore takes about three seconds.
TEST_F(DoorRelay, a_relay_that_never_answers_is_given_up_after_its_three_seconds) {
  ShellyDouble relay({.gen = 2, .silent = true});
  const auto start = std::chrono::steady_clock::now();
  const auto reply = rt::block(door::call(stored_door(relay.address(), 2, ""), "/status", kCnonce));
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "셸리에 닿지 못했습니다: 응답이 3초 안에 오지 않았습니다");
  // The lower bound sits 100 ms under the limit to allow for timer rounding. The upper one is
  // loose on purpose, so a busy machine does not fail the test; it only shows that the wait ends.
  EXPECT_GE(took, std::chrono::milliseconds(2900));
  EXPECT_LT(took, std::chrono::seconds(60));
}

// --- The commands ------------------------------------------------------------------

TEST_F(DoorRelay, opening_by_hand_pulses_logs_and_answers_the_open_time) {
  ShellyDouble relay({.gen = 2, .password = "pw"});
  store(stored_door(relay.address(), 2, "pw", {{"seconds", 9}}));
  // Goes through the command by name with its JSON arguments, so the key spellings are tested
  // along with the work. The next test calls door_open directly.
  const auto opened = testing_support::command("door_open", Json{{"doorId", "front"},
                                                                 {"reason", "사장이 직접 열었습니다"},
                                                                 {"nowUnix", 1700000000},
                                                                 {"cnonce", kCnonce}});
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(opened->dump(), R"({"opened":true,"seconds":9})");
  // One switch, although the login made the exchange two requests long.
  EXPECT_EQ(relay.switched().size(), 1u);
  // Comparing the dumped text fixes the order of the keys too, so adding or moving a log field
  // breaks this line.
  EXPECT_EQ(log().dump(), R"([{"at":1700000000,"door":"정문","opened":true,"why":"","by":"사장",)"
                          R"("reason":"사장이 직접 열었습니다"}])");
}

TEST_F(DoorRelay, opening_by_hand_fails_with_the_relays_error_and_logs_it) {
  // A null name must not stop the attempt from being logged; the entry gets an empty door name
  // instead.
  store(stored_door("127.0.0.1:" + std::to_string(closed_port()), 1, "", {{"name", nullptr}}));
  const auto opened = rt::block(door::door_open("front", "r", 7, kCnonce));
  ASSERT_FALSE(opened);
  EXPECT_TRUE(opened.error().starts_with("셸리에 닿지 못했습니다: ")) << opened.error();
  ASSERT_EQ(log().size(), 1u);
  EXPECT_EQ(log()[0]["door"], "");
  EXPECT_EQ(log()[0]["opened"], false);
  EXPECT_EQ(log()[0]["why"], opened.error());

  // An unknown id fails before there is anything to log, so the log still holds just the one
  // failed attempt from above.
  const auto missing = rt::block(door::door_open("back", "r", 8, kCnonce));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "없는 문입니다.");
  EXPECT_EQ(log().size(), 1u);
}

TEST_F(DoorRelay, probing_reads_the_status_without_switching) {
  {
    ShellyDouble relay({.gen = 1, .password = "pw"});
    store(stored_door(relay.address(), 1, "pw"));
    const auto probed = testing_support::command("door_probe", Json{{"id", "front"}, {"cnonce", kCnonce}});
    ASSERT_TRUE(probed) << probed.error();
    EXPECT_EQ(probed->dump(), R"({"ok":true,"protected":true,"message":"셸리와 연결됐습니다.",)"
                              R"("raw":"{\"relays\":[{\"ison\":false}],\"uptime\":42}"})");
    // Only the last request is looked at, because the password makes an unauthenticated one go
    // before it.
    EXPECT_EQ(relay.requests().back(), "GET /status");
    EXPECT_TRUE(relay.switched().empty());
  }
  {
    // A first-generation door on a second-generation relay: the relay says 404.
    ShellyDouble relay({.gen = 2});
    store(stored_door(relay.address(), 1, ""));
    const auto probed = rt::block(door::door_probe("front", kCnonce));
    // An answer other than success is still a successful probe: the command returns ok false with
    // the status and the raw body, and leaves out "protected".
    ASSERT_TRUE(probed) << probed.error();
    EXPECT_EQ(probed->dump(), R"({"ok":false,"message":"셸리가 404 로 답했습니다.","raw":"Not Found"})");
  }
  {
    ShellyDouble relay({.gen = 2});
    store(stored_door(relay.address(), 2, "", {{"channel", 3}}));
    ASSERT_TRUE(rt::block(door::door_probe("front", kCnonce)));
    // The second-generation status request takes the stored channel as its id, here 3.
    EXPECT_EQ(relay.requests(), std::vector<std::string>{"GET /rpc/Switch.GetStatus?id=3"});
  }
  // An unreachable relay is also reported as ok false, not as a command failure. Only the unknown
  // door further down fails the command.
  store(stored_door("127.0.0.1:" + std::to_string(closed_port()), 2, ""));
  const auto probed = rt::block(door::door_probe("front", kCnonce));
  ASSERT_TRUE(probed) << probed.error();
  EXPECT_EQ((*probed)["ok"], false);
  EXPECT_TRUE((*probed)["message"].get<std::string>().starts_with("셸리에 닿지 못했습니다: "));
  EXPECT_EQ(rt::block(door::door_probe("back", kCnonce)).error(), "없는 문입니다.");
  // None of the probes above, good or bad, leaves a line in the log, which is kept for attempts to
  // open.
  EXPECT_TRUE(log().empty());
}

// --- Opening for a member --------------------------------------------------------

// A pass book of the shape the check-in reads: punch passes with uses left,
// and passes that are refused with their reason. Every call is counted.
struct Passes {
  // Uses left by pass code. A code listed in refused is turned away before this map is looked at,
  // and a code in neither map is an unknown member.
  std::map<std::string, int> left;
  std::map<std::string, std::string> refused;
  int calls = 0;

  door::CheckIn check_in() {
    // The function holds a pointer to this object, so the object must outlive any table the
    // function is registered in.
    return [this](const std::string& asset, std::int64_t now) -> Result<Json> {
      // Counted before any outcome is known, so refusals count as well and a test can show that a
      // pass was asked exactly once, or not at all.
      ++calls;
      if (auto r = refused.find(asset); r != refused.end()) return fail(r->second);
      auto it = left.find(asset);
      if (it == left.end()) return fail("등록되지 않은 회원입니다.");
      if (it->second <= 0) return fail("횟수를 다 썼습니다");
      --it->second;
      // The member's name is part of the answer so that the log test has something that must not
      // turn up in the file.
      return Json{{"asset", asset}, {"name", "김민지"}, {"kind", "punch"}, {"updated", now}, {"valid", true}};
    };
  }
};

class MemberDoor : public DoorRelay {
 protected:
  // Declared before table_ so that it is destroyed after it: the registered check-in points into
  // passes_.
  Passes passes_;
  lib::Table table_;

  void SetUp() override { door::register_member_opening(table_, passes_.check_in()); }

  // The time is fixed, and the log entries are expected to carry this same number in "at".
  lib::Answer open(const std::string& asset, const std::string& door_id = "front") {
    return testing_support::command(
        table_, "open_for_member",
        Json{{"asset", asset}, {"doorId", door_id}, {"nowUnix", 1700000000}, {"cnonce", kCnonce}});
  }
};

TEST_F(MemberDoor, a_valid_pass_checks_in_once_and_opens) {
  ShellyDouble relay({.gen = 2, .password = "pw"});
  store(stored_door(relay.address(), 2, "pw", {{"seconds", 6}}));
  // The last use of a punch card: one call spends it and lets the member in.
  passes_.left["GYM/M#GM7C"] = 1;
  const auto opened = open("GYM/M#GM7C");
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(passes_.calls, 1);
  EXPECT_EQ(passes_.left["GYM/M#GM7C"], 0);
  EXPECT_EQ(relay.switched().size(), 1u);
  EXPECT_EQ((*opened)["opened"], true);
  EXPECT_EQ((*opened)["member"]["asset"], "GYM/M#GM7C");
  EXPECT_EQ((*opened)["seconds"], 6);
  EXPECT_EQ((*opened)["message"], "정문 열렸습니다");
  // The log keeps the pass code, never the member's name.
  EXPECT_EQ(log().dump(), R"([{"at":1700000000,"asset":"GYM/M#GM7C","door":"정문","opened":true,"why":""}])");
  // Reads the file itself rather than the door_log answer, so a name that is written but left out
  // on reading would still be caught.
  EXPECT_EQ(testing_support::read_file(app_ / "door-log.json").find("김민지"), std::string::npos);

  // The next entry is refused at the pass, and the relay is not asked.
  const auto again = open("GYM/M#GM7C");
  ASSERT_TRUE(again);
  // A refused pass is an answer, not an error: the command succeeds with opened false and the
  // reason, and has no member in it.
  EXPECT_EQ(again->dump(), R"({"opened":false,"why":"횟수를 다 썼습니다"})");
  EXPECT_EQ(relay.switched().size(), 1u);
}

TEST_F(MemberDoor, a_refused_pass_is_logged_and_the_relay_not_asked) {
  ShellyDouble relay({.gen = 2});
  store(stored_door(relay.address(), 2, ""));
  passes_.refused["GYM/M#OLD1"] = "기한이 지났습니다";
  // An empty reason must not reach the screen or the log as a blank; both get the general refusal
  // text instead.
  passes_.refused["GYM/M#ODD1"] = "";
  const auto expired = open("GYM/M#OLD1");
  ASSERT_TRUE(expired) << expired.error();
  EXPECT_EQ(expired->dump(), R"({"opened":false,"why":"기한이 지났습니다"})");
  const auto odd = open("GYM/M#ODD1");
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->dump(), R"({"opened":false,"why":"들어올 수 없습니다"})");
  EXPECT_TRUE(relay.heads().empty());
  EXPECT_EQ(
      log().dump(),
      R"([{"at":1700000000,"asset":"GYM/M#OLD1","door":"정문","opened":false,"why":"기한이 지났습니다"},)"
      R"({"at":1700000000,"asset":"GYM/M#ODD1","door":"정문","opened":false,"why":"들어올 수 없습니다"}])");
}

// The check-in comes before the pulse and is not undone when the pulse fails: 3 uses become 2
// although the door stayed shut. The member is told that the pass was fine and the door has to be
// opened by hand.
TEST_F(MemberDoor, a_relay_failure_after_the_check_in_keeps_the_visit) {
  store(stored_door("127.0.0.1:" + std::to_string(closed_port()), 2, ""));
  passes_.left["GYM/M#GM7C"] = 3;
  const auto answer = open("GYM/M#GM7C");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(passes_.calls, 1);
  EXPECT_EQ(passes_.left["GYM/M#GM7C"], 2);
  EXPECT_EQ((*answer)["opened"], false);
  EXPECT_EQ((*answer)["member"]["asset"], "GYM/M#GM7C");
  const std::string why = (*answer)["why"];
  const std::string tail = "\n\n회원권은 확인됐습니다. 직접 열어 주세요.";
  ASSERT_TRUE(why.starts_with("셸리에 닿지 못했습니다: ")) << why;
  ASSERT_TRUE(why.ends_with(tail)) << why;
  // Takes the fixed ending off to get the bare relay error, since the log puts the same error
  // behind a different opening.
  const std::string relay_error = why.substr(0, why.size() - tail.size());

  ASSERT_EQ(log().size(), 1u);
  const Json entry = log()[0];
  // "counted" marks an entry whose visit was spent without the door opening. The entries for an
  // opened door and for a refused pass, compared in the tests above, do not have it.
  EXPECT_EQ(testing_support::keys_in_order(entry),
            (std::vector<std::string>{"at", "asset", "door", "opened", "why", "counted"}));
  EXPECT_EQ(entry["opened"], false);
  EXPECT_EQ(entry["why"], "회원권은 확인됐지만 문이 안 열림: " + relay_error);
  EXPECT_EQ(entry["counted"], true);
}

// The door is looked up before the pass is checked, so a wrong door id costs no visit. Unlike a
// refused pass, this is a command failure and is not logged.
TEST_F(MemberDoor, a_missing_door_checks_no_one_in) {
  passes_.left["GYM/M#GM7C"] = 3;
  const auto answer = open("GYM/M#GM7C", "back");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "없는 문입니다.");
  EXPECT_EQ(passes_.calls, 0);
  EXPECT_TRUE(log().empty());
}

// The whole road on the real pass book: one call, one pulse, one visit spent
// and one line in the log; removing the member takes its lines out again.
TEST_F(DoorRelay, a_member_at_the_door_spends_one_visit_for_one_pulse_and_leaves_with_the_member) {
  ShellyDouble relay({.gen = 2, .password = "pw"});
  store(stored_door(relay.address(), 2, "pw", {{"seconds", 6}}));
  // The first pass has 1 of 2 visits used, so exactly one entry is left. The second belongs to
  // someone else and must survive the removal at the end.
  testing_support::write_file(app_.path() / "passes.json",
                              Json{{"passes", Json::array({Json{{"asset", "GYM/M#GM7C"},
                                                                {"name", "김민지"},
                                                                {"kind", "punch"},
                                                                {"visits_total", 2},
                                                                {"visits_used", 1}},
                                                           Json{{"asset", "GYM/M#OTHER"},
                                                                {"name", "이바다"},
                                                                {"kind", "punch"},
                                                                {"visits_total", 5},
                                                                {"visits_used", 0}}})}}
                                  .dump());
  lib::Table table;
  // The real check-in takes the place of the counting one, which is why this test builds its own
  // table on the plain fixture.
  door::register_member_opening(table, pass::check_in);
  const auto open = [&] {
    return testing_support::command(
        table, "open_for_member",
        Json{{"asset", "GYM/M#GM7C"}, {"doorId", "front"}, {"nowUnix", 1700000000}, {"cnonce", kCnonce}});
  };
  const auto opened = open();
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ((*opened)["opened"], true) << opened->dump();
  EXPECT_EQ(relay.switched().size(), 1u);
  // Parses the file again on each call, so the checks below see what was saved, not what a command
  // answered.
  const auto book = [&] {
    return Json::parse(testing_support::read_file(app_.path() / "passes.json"))["passes"];
  };
  EXPECT_EQ(book()[0]["visits_used"], 2);
  // The visit is recorded with the time passed to the command.
  EXPECT_EQ(book()[0]["visits"], Json::array({1700000000}));

  // The card is used up now: refused at the pass, no second pulse, no visit.
  const auto again = open();
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ((*again)["opened"], false);
  EXPECT_EQ(relay.switched().size(), 1u);
  EXPECT_EQ(book()[0]["visits_used"], 2);
  // One line for the opening and one for the refusal, both under the member who is about to be
  // removed.
  ASSERT_EQ(log().size(), 2u);

  // A third line, for the other member, shows that the removal picks by pass code: of three lines
  // the two for the removed code go and this one stays.
  door::log_open(
      Json{{"at", 1700000001}, {"asset", "GYM/M#OTHER"}, {"door", "정문"}, {"opened", true}, {"why", ""}});
  ASSERT_TRUE(pass::remove_member("GYM/M#GM7C"));
  ASSERT_EQ(log().size(), 1u);
  EXPECT_EQ(log()[0]["asset"], "GYM/M#OTHER");
  // The pass itself is gone from the book as well, leaving the other member's.
  ASSERT_EQ(book().size(), 1u);
}

}  // namespace
