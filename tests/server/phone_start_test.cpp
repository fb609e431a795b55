/*
 * Runs the phone server's start inside the test process and checks the JSON it answers, the links
 * and tokens in it, the shared state and what a client gets over a real socket. The fixture's
 * parts() supplies a loopback address, a canned router, a fixed network address and a fixed key;
 * start() hands them to the start with state_ and waits for the result. Tests set up tokens or
 * files before they call start(), since the start reads them. RELAY_LIVE belongs to the whole
 * process, so a test that checks which start raised it clears it first. Later tests swap in the
 * program's own router and send raw requests to it.
 */
#include "server/phone_start.h"

#include <chrono>
#include <cstdio>
#include <thread>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include "common/json.h"
#include "lan/lan_mount.h"
#include "lan/slot_fixture.h"
#include "phone_client.h"
#include "recording_router.h"
#include "served.h"
#include "server/relay_store.h"
#include "server/server_state.h"
#include "server/server_tokens.h"
#include "shell/rt.h"
#include "support/testing.h"

namespace {

using recording::Router;
using recording::Served;
using testing_support::EnvGuard;
using testing_support::keys_in_order;
using testing_support::TempDir;

// The three tokens differ so that a link carrying another role's token fails its comparison.
const std::string kOwner(64, 'a');
const std::string kStaff(64, 'b');
const std::string kScanner(64, 'c');
const std::string kDeskKey = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Lets the system pick a port, then closes the socket so the start can bind it. The number is not
// reserved after the close, so callers use it soon.
std::uint16_t free_port() {
  std::uint16_t port = 0;
  ::close(testing_support::bind_loopback(&port, false));
  return port;
}

// A start over a fresh data folder, a free loopback port and a state with
// live tokens; every router the start builds is kept for the test to inspect.
class PhoneStart : public ::testing::Test {
 protected:
  // home_ takes its value from dir_, and state_ is constructed after both, with the variable
  // already pointing at the fresh folder. The expiry lies ahead of the clock, so a start leaves
  // these tokens as they are unless a test moves it back.
  PhoneStart() : home_("ZULTO_VEZAV_HOME", dir_.path().string()) {
    **state_.owner_token->lock() = kOwner;
    **state_.role_tokens->lock() = {{"staff", kStaff}, {"scanner", kScanner}};
    **state_.tokens_expire_at->lock() = server::token_clock() + 1'000'000;
  }

  // Replaces what would depend on the machine: the bind address, the router, the address lookup
  // and the key. A test changes single fields of the returned value before handing it to start().
  server::StartParts parts(std::uint16_t port) {
    server::StartParts p;
    p.address = server::PhoneAddress{"127.0.0.1", port};
    // Captures the fixture, so the parts must not outlive it. The state handed in is ignored,
    // because the canned answers need none.
    p.build_router = [this](server::ServerState) {
      auto router = std::make_shared<Router>(
          Router::Fixed{{"/api/shop", {200, "{}"}}, {"/api/relay", {426, ""}}});
      // The builder may run on another thread than the one calling router(), so both take the same
      // lock around routers_.
      std::lock_guard lock(mutex_);
      routers_.push_back(router);
      return std::shared_ptr<const server::PhoneRouter>(router);
    };
    p.local_ip = [] { return std::optional<std::string>("192.168.77.5"); };
    p.desk_key_hex = [] { return Result<std::string>(kDeskKey); };
    return p;
  }

  Result<Json> start(server::StartParts p) { return rt::block(server::start_phone_server(state_, std::move(p))); }

  // Routers are numbered in the order the starts built them. at() throws for one that was never
  // built, so asking for router(1) also proves that a second build took place.
  std::shared_ptr<Router> router(std::size_t i) {
    std::lock_guard lock(mutex_);
    return routers_.at(i);
  }

  // The order of these members matters: home_ is initialized from dir_, and on destruction the
  // variable is restored before the folder object goes.
  TempDir dir_;
  EnvGuard home_;
  server::ServerState state_;
  std::mutex mutex_;
  std::vector<std::shared_ptr<Router>> routers_;
};

TEST_F(PhoneStart, a_first_start_answers_the_links_in_order_and_serves_the_port) {
  const std::uint16_t port = free_port();
  const auto answer = start(parts(port));
  ASSERT_TRUE(answer) << answer.error();
  const std::string at = "192.168.77.5:" + std::to_string(port);
  // Compares the key order as well as the names, so moving a field in the answer fails here even
  // when its value is right.
  EXPECT_EQ(keys_in_order(*answer),
            (std::vector<std::string>{"running", "port", "customer_url", "platform_url", "staff_url",
                                      "credentials_renewed", "connection_note", "scan_url", "admin_url", "ip"}));
  EXPECT_EQ((*answer)["running"], true);
  EXPECT_EQ((*answer)["port"], port);
  EXPECT_EQ((*answer)["customer_url"], "http://" + at + "/");
  EXPECT_EQ((*answer)["platform_url"], "http://" + at + "/shops");
  EXPECT_EQ((*answer)["staff_url"], "sablewick-shop://" + at + "/staff#t=" + kStaff + "&k=" + kDeskKey);
  EXPECT_EQ((*answer)["credentials_renewed"], false);
  EXPECT_EQ((*answer)["connection_note"], "");
  EXPECT_EQ((*answer)["scan_url"], "sablewick-shop://" + at + "/scan#t=" + kScanner + "&k=" + kDeskKey);
  EXPECT_EQ((*answer)["admin_url"], "sablewick-shop://" + at + "/admin#t=" + kOwner + "&k=" + kDeskKey);
  EXPECT_EQ((*answer)["ip"], "192.168.77.5");
  EXPECT_EQ(**state_.printed_ip->lock(), "192.168.77.5");
  EXPECT_TRUE(server::RELAY_LIVE.load());

  // The links name an address this machine need not have, so the request goes to the loopback port
  // itself.
  const auto shop = phone_client::get(port, "/api/shop");
  ASSERT_TRUE(shop);
  EXPECT_EQ(shop->status, 200u);
}

TEST_F(PhoneStart, a_second_start_answers_the_same_links_through_the_running_server) {
  const std::uint16_t port = free_port();
  const auto first = start(parts(port));
  ASSERT_TRUE(first) << first.error();
  // Cleared so that the true value checked below can come only from the second start.
  server::RELAY_LIVE.store(false);
  const auto second = start(parts(port));
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(*second, *first);
  EXPECT_EQ((*second)["credentials_renewed"], false);
  EXPECT_TRUE(server::RELAY_LIVE.load());  // the running server carries the relay

  // The second start knew the server for its own without asking it, and
  // served nothing itself.
  EXPECT_TRUE(router(0)->admitted().empty());
  // The second start built its router before it found the port taken, which is why this one exists
  // but has admitted nothing.
  EXPECT_TRUE(router(1)->admitted().empty());
  const auto shop = phone_client::get(port, "/api/shop");
  ASSERT_TRUE(shop);
  // The one request after both starts lands in the first router, so the first server is still the
  // one listening.
  EXPECT_EQ(router(0)->admitted().size(), 1u);
}

// Another program on the port, even one that answers like this one's server
// (a second copy on another data folder), is not taken for this program's.
TEST_F(PhoneStart, a_port_another_server_holds_is_refused_whatever_it_answers) {
  // The holder gives the same kind of answers as the canned router, 426 for the relay included.
  // The refusal has to be the same for all four statuses, so an answer on the port cannot pass for
  // ownership.
  for (const unsigned shop : {200u, 204u, 404u, 500u}) {
    Served holder({}, "127.0.0.1", 0, Router::Fixed{{"/api/shop", {shop, "{}"}}, {"/api/relay", {426, ""}}});
    server::RELAY_LIVE.store(false);
    const auto answer = start(parts(holder.port()));
    ASSERT_FALSE(answer) << shop;
    EXPECT_EQ(answer.error(),
              std::to_string(holder.port()) + " 포트를 다른 프로그램이 쓰고 있습니다. 그 프로그램을 끄고 다시 켜세요.");
    EXPECT_FALSE(server::RELAY_LIVE.load()) << shop;
    // The refusal was reached without sending the holder a request.
    EXPECT_TRUE(holder.router().admitted().empty()) << shop;
  }
}

TEST_F(PhoneStart, a_held_port_that_never_answers_is_another_programs) {
  std::uint16_t port = 0;
  // Kept open until the start has returned, so the port is held throughout, and closed before the
  // assertions so that a failing one cannot leave it open.
  const int silent = testing_support::bind_loopback(&port, true);  // listens, never answers
  const auto answer = start(parts(port));
  ::close(silent);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(),
            std::to_string(port) + " 포트를 다른 프로그램이 쓰고 있습니다. 그 프로그램을 끄고 다시 켜세요.");
}

TEST_F(PhoneStart, another_bind_failure_gives_the_systems_words) {
  const std::uint16_t port = free_port();
  auto p = parts(port);
  // Makes the bind fail for a reason other than a port in use, which leads to the other message.
  p.address.bind = "192.0.2.1";  // a documentation address no interface here has
  const auto answer = start(std::move(p));
  ASSERT_FALSE(answer);
  const std::string prefix = std::to_string(port) + " 포트를 열지 못했습니다: ";
  // Only the fixed opening is compared, because the system's own words differ between machines;
  // the next check asks that something follows it.
  EXPECT_EQ(answer.error().substr(0, prefix.size()), prefix) << answer.error();
  EXPECT_GT(answer.error().size(), prefix.size());
}

TEST_F(PhoneStart, expired_tokens_are_renewed_and_the_links_carry_the_new_ones) {
  **state_.tokens_expire_at->lock() = 1;
  const std::uint16_t port = free_port();
  const auto answer = start(parts(port));
  ASSERT_TRUE(answer) << answer.error();
  // An expiry of 1 is long past, so the start replaces the tokens before it makes the links and
  // reports that in this field and in the note.
  EXPECT_EQ((*answer)["credentials_renewed"], true);
  EXPECT_EQ((*answer)["connection_note"],
            "연결 열쇠가 만료되어 새로 만들었습니다. Sablewick 폰 앱에서 새 QR을 다시 찍어 주세요.");
  // Read after the start, because the renewal writes the new tokens into the same state the
  // fixture holds. The links are then compared with these values, not with the constants.
  const std::string owner = **state_.owner_token->lock();
  const auto roles = **state_.role_tokens->lock();
  EXPECT_NE(owner, kOwner);
  EXPECT_NE(roles.at("staff"), kStaff);
  const std::string at = "192.168.77.5:" + std::to_string(port);
  EXPECT_EQ((*answer)["staff_url"], "sablewick-shop://" + at + "/staff#t=" + roles.at("staff") + "&k=" + kDeskKey);
  EXPECT_EQ((*answer)["scan_url"], "sablewick-shop://" + at + "/scan#t=" + roles.at("scanner") + "&k=" + kDeskKey);
  EXPECT_EQ((*answer)["admin_url"], "sablewick-shop://" + at + "/admin#t=" + owner + "&k=" + kDeskKey);
}

TEST_F(PhoneStart, without_an_owner_token_nothing_starts) {
  **state_.owner_token->lock() = "";
  const std::uint16_t port = free_port();
  const auto answer = start(parts(port));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "이 컴퓨터에서 안전한 임의 값을 만들지 못해 원격 접속을 켜지 않았습니다.");
  // The token check comes before the router is built, so the builder was never called.
  EXPECT_TRUE(routers_.empty());
  // Binding the same port again works only if the start left nothing listening on it.
  EXPECT_NO_THROW(Served({}, "127.0.0.1", port)) << "the port was bound";
}

TEST_F(PhoneStart, without_a_network_or_a_desk_key_the_links_use_loopback_and_no_key) {
  auto p = parts(free_port());
  p.local_ip = [] { return std::optional<std::string>(); };
  p.desk_key_hex = [] { return Result<std::string>(fail("가게 봉함 키 파일이 손상됐습니다.")); };
  // Built while p still holds its port; p is moved into the start on the next line.
  const std::string at = "127.0.0.1:" + std::to_string(p.address.port);
  const auto answer = start(std::move(p));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["ip"], "127.0.0.1");
  EXPECT_EQ(**state_.printed_ip->lock(), "127.0.0.1");
  EXPECT_EQ((*answer)["customer_url"], "http://" + at + "/");
  // With no key the link ends after the token: the whole "&k=" part is left out, not sent with an
  // empty value. The failed key lookup does not fail the start.
  EXPECT_EQ((*answer)["staff_url"], "sablewick-shop://" + at + "/staff#t=" + kStaff);
  EXPECT_EQ((*answer)["scan_url"], "sablewick-shop://" + at + "/scan#t=" + kScanner);
  EXPECT_EQ((*answer)["admin_url"], "sablewick-shop://" + at + "/admin#t=" + kOwner);
}

TEST_F(PhoneStart, the_programs_own_router_serves_the_shop_and_a_second_start_finds_it) {
  EnvGuard probe("SABLEWICK_ROUTE_PROBE_ADDR", "127.0.0.1");  // the address lookup stays on loopback
  auto p = server::StartParts::program();
  p.address = server::PhoneAddress{"127.0.0.1", free_port()};
  // Passes a copy, since p is needed again for its port and for the second start.
  const auto first = start(p);
  ASSERT_TRUE(first) << first.error();
  const auto shop = phone_client::get(p.address.port, "/api/shop");
  ASSERT_TRUE(shop);
  EXPECT_EQ(shop->status, 200u);

  server::RELAY_LIVE.store(false);
  const auto second = start(p);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(*second, *first);
  EXPECT_EQ((*first)["ip"], "127.0.0.1");
  EXPECT_TRUE(server::RELAY_LIVE.load());
}

TEST_F(PhoneStart, the_start_up_step_writes_a_failed_start_to_standard_error) {
  **state_.owner_token->lock() = "";
  const auto log = dir_ / "stderr.txt";
  std::fflush(stderr);
  // Keeps the real standard error under another descriptor while descriptor 2 points at the log
  // file, so it can be put back at the end. The flush before it keeps earlier buffered output out
  // of the log.
  const int saved = ::dup(2);
  const int file = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(file, 0);
  ::dup2(file, 2);
  ::close(file);
  // The copied state shares its token storage with state_, so the background start sees the owner
  // token emptied above.
  server::start_phone_server_in_background([state = state_] { return state; });
  const std::string want =
      "[phone] 자동 시작 실패: 이 컴퓨터에서 안전한 임의 값을 만들지 못해 원격 접속을 켜지 않았습니다.\n";
  // Waits for the line itself; the limit only keeps a broken start from hanging the test.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // The start reports from the background and gives no result to wait on, so the log is read again
  // every 20 ms until the line appears or the limit passes.
  while (testing_support::read_file(log).find(want) == std::string::npos &&
         std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Pushes buffered text into the log before descriptor 2 goes back to the real standard error.
  std::fflush(stderr);
  ::dup2(saved, 2);
  ::close(saved);
  EXPECT_NE(testing_support::read_file(log).find(want), std::string::npos) << testing_support::read_file(log);
}

TEST(PhoneStartSettings, the_port_and_bind_address_are_settings) {
  {
    EnvGuard port("SABLEWICK_PHONE_PORT", std::nullopt);
    EnvGuard bind("SABLEWICK_PHONE_BIND", std::nullopt);
    const auto a = server::PhoneAddress::from_settings();
    EXPECT_EQ(a.port, 8790);
    EXPECT_EQ(a.bind, "0.0.0.0");
  }
  {
    EnvGuard port("SABLEWICK_PHONE_PORT", "18790");
    EnvGuard bind("SABLEWICK_PHONE_BIND", "127.0.0.1");
    const auto a = server::PhoneAddress::from_settings();
    EXPECT_EQ(a.port, 18790);
    EXPECT_EQ(a.bind, "127.0.0.1");
  }
  // Bad values fall back to the default and are neither clamped nor cut: 65536 would wrap to 0 in
  // sixteen bits, and "80a" would read as 80 if the trailing letter were ignored.
  for (const char* bad : {"0", "65536", "80a", "-1"}) {
    EnvGuard port("SABLEWICK_PHONE_PORT", bad);
    EXPECT_EQ(server::PhoneAddress::from_settings().port, 8790) << bad;
  }
}

}  // namespace

namespace {

// One request of raw bytes on its own connection from 127.0.0.1.
std::optional<phone_client::Answer> ask(std::uint16_t port, const std::string& bytes) {
  phone_client::Connection c("127.0.0.1", port);
  // The bytes go out unchanged, so a case can leave out the Host line or announce a body that
  // never follows.
  c.send(bytes);
  return c.read_answer();
}

// One request and the answer expected at the door; the name labels a failure.
struct DoorCase {
  const char* name;
  std::string request;  // "{host}" stands for this server's own address
  unsigned status;
  std::string body;  // the whole expected body; empty = not compared
};

// Replaces each marker, 6 being the length of "{host}". The search restarts from the beginning
// each time, so host must not contain the marker itself or the loop would not end.
std::string with_host(std::string text, const std::string& host) {
  for (std::size_t at = text.find("{host}"); at != std::string::npos; at = text.find("{host}"))
    text.replace(at, 6, host);
  return text;
}

}  // namespace

// The start arms the LAN slot from the data folder before it builds the
// router, so the program's router carries the LAN routes; the /lan gate still
// refuses this computer's own clients (the quick tunnel arrives from loopback).
TEST_F(PhoneStart, the_start_arms_the_lan_slot_before_it_builds_the_router) {
  // The settings, the store identity and the key record must be on disk before the start, which
  // reads them from the "lan" folder under the home set by the fixture.
  const lan_mount::FileLanKeys keys(dir_.path() / "lan");
  slot_fixture::write_text(dir_.path() / "lan" / "settings.json", R"({"lanSync": true})");
  ASSERT_TRUE(keys.save_store_identity({lan_doc_fixture::store_id(), lan_doc_fixture::store_key().pub}));
  ASSERT_TRUE(keys.save_key_record(
      slot_fixture::record(1, lan_doc_fixture::signed_list(1, {}, lan_doc_fixture::kNow)).to_json()));
  EnvGuard probe("SABLEWICK_ROUTE_PROBE_ADDR", "127.0.0.1");
  auto p = server::StartParts::program();
  p.address = server::PhoneAddress{"127.0.0.1", free_port()};
  ASSERT_TRUE(start(p));
  EXPECT_EQ(state_.lan->mount(), lan_mount::MountState::on);
  EXPECT_TRUE(state_.lan->routes_mounted());
  // The Host looks like a shop address but the connection comes from loopback, and the answer is
  // 403 with the gate's own text, so the Host line alone does not open the route.
  const auto answer = ask(p.address.port,
                          "POST /lan/hello HTTP/1.1\r\nHost: 192.168.0.20:8790\r\nContent-Length: 2\r\n\r\n{}");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 403u);
  EXPECT_EQ(answer->body, "이 주소는 가게 안에서만 열립니다.");
}

// The program's own router behind a real socket: what a phone, the tunnel or a
// forger sends reaches the gates, the limits and the body checks exactly as
// they stand in front of every route. Every client here is on loopback, so a
// Host naming the tunnel is an outside client, as it is in the shop.
TEST_F(PhoneStart, the_programs_server_answers_forged_hosts_tokens_limits_and_bodies_at_the_door) {
  EnvGuard probe("SABLEWICK_ROUTE_PROBE_ADDR", "127.0.0.1");
  auto p = server::StartParts::program();
  p.address = server::PhoneAddress{"127.0.0.1", free_port()};
  ASSERT_TRUE(start(p));
  const std::uint16_t port = p.address.port;
  const std::string host = "127.0.0.1:" + std::to_string(port);
  // The quotes, braces and key around the padding take 10 bytes, so the whole body is exactly
  // 210001 bytes, the length the companion case announces.
  const std::string big_json = "{\"pad\":\"" + std::string(210001 - 10, 'x') + "\"}";
  // The shared first part of two answers; each case adds its own code and the closing brace.
  const std::string seal =
      R"({"error":"암호화된 연결이 필요합니다. Sablewick 폰 앱에서 이 컴퓨터의 새 연결 QR을 찍어 주세요. 브라우저에서는 HTTPS 또는 이 컴퓨터의 127.0.0.1 주소를 사용하세요.",)";

  // A missing Host is treated like the tunnel's: both get 401 on the owner route. A known token
  // sent in the clear gets 403, an unknown one 401. The companion case sends headers only, so its
  // 413 must come from the announced length. The order route takes the same 210001 bytes and
  // objects to the content with 422, which shows the limit belongs to the route. "{bad" is 4 bytes
  // of the right type and fails at parsing with 400, while valid JSON sent as text is refused for
  // its type with 415.
  const std::vector<DoorCase> cases = {
      {"tunnel host, owner route", "GET /api/admin/status HTTP/1.1\r\nHost: shop-x.trycloudflare.com\r\n\r\n", 401,
       R"({"error":"권한 없음","code":"REMOTE_OFF"})"},
      {"tunnel host, staff page", "GET /staff HTTP/1.1\r\nHost: shop-x.trycloudflare.com\r\n\r\n", 403,
       "이 주소는 가게 안에서만 열립니다."},
      {"no host at all", "GET /api/admin/status HTTP/1.1\r\n\r\n", 401, R"({"error":"권한 없음","code":"REMOTE_OFF"})"},
      {"tunnel host, customer path", "GET /api/shop HTTP/1.1\r\nHost: shop-x.trycloudflare.com\r\n\r\n", 200, ""},
      {"live staff token in the clear", "GET /api/shop HTTP/1.1\r\nHost: {host}\r\nx-zulto-token: " + kStaff + "\r\n\r\n",
       403, seal + R"("code":"SEAL_REQUIRED"})"},
      {"unknown token in the clear",
       "GET /api/shop HTTP/1.1\r\nHost: {host}\r\nx-zulto-token: " + std::string(64, 'd') + "\r\n\r\n", 401,
       seal + R"("code":"BAD_TOKEN"})"},
      {"lan sync behind a forwarding header",
       "POST /lan/hello HTTP/1.1\r\nHost: 192.168.0.20:8790\r\nx-forwarded-for: 10.0.0.9\r\nContent-Length: 0\r\n\r\n",
       403, "이 주소는 가게 안에서만 열립니다."},
      {"companion body over its limit, never sent",
       "POST /api/chain/send HTTP/1.1\r\nHost: {host}\r\nContent-Type: application/json\r\nContent-Length: 210001\r\n\r\n",
       413, ""},
      {"the same body to the order route",
       "POST /api/order HTTP/1.1\r\nHost: {host}\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(big_json.size()) + "\r\n\r\n" + big_json,
       422, ""},
      {"broken JSON", "POST /api/order HTTP/1.1\r\nHost: {host}\r\nContent-Type: application/json\r\nContent-Length: 4\r\n\r\n{bad",
       400, ""},
      {"JSON sent as text", "POST /api/order HTTP/1.1\r\nHost: {host}\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\n{}",
       415, ""},
  };
  for (const auto& c : cases) {
    // Names the case in a failure, since all of them share the same checks.
    SCOPED_TRACE(c.name);
    const auto answer = ask(port, with_host(c.request, host));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, c.status);
    if (!c.body.empty()) {
      EXPECT_EQ(answer->body, c.body);
    }
  }

  // Tokens that expired open nothing (and the refusal is not counted); once
  // renewed, the new staff token is known again.
  const auto counted = [&] { return (**state_.plain_requests->lock()).first; };
  // The cases above may already have been counted, so later checks compare with this number and
  // not with zero.
  const auto before = counted();
  **state_.tokens_expire_at->lock() = server::token_clock() - 1;
  const auto expired = ask(port, with_host("GET /api/shop HTTP/1.1\r\nHost: {host}\r\nx-zulto-token: " + kStaff + "\r\n\r\n", host));
  ASSERT_TRUE(expired);
  EXPECT_EQ(expired->status, 401u);
  EXPECT_EQ(counted(), before);

  // Works on the state the running server shares, so the new tokens count without a restart.
  ASSERT_TRUE(server::renew_expired_role_tokens(state_));
  const std::string renewed = (**state_.role_tokens->lock()).at("staff");
  EXPECT_NE(renewed, kStaff);
  const auto old = ask(port, with_host("GET /api/shop HTTP/1.1\r\nHost: {host}\r\nx-zulto-token: " + kStaff + "\r\n\r\n", host));
  ASSERT_TRUE(old);
  EXPECT_EQ(old->status, 401u);
  const auto fresh = ask(port, with_host("GET /api/shop HTTP/1.1\r\nHost: {host}\r\nx-zulto-token: " + renewed + "\r\n\r\n", host));
  ASSERT_TRUE(fresh);
  // 403 means the token was recognized and only the unsealed connection was refused; an unknown
  // token gets 401, as the old one just did.
  EXPECT_EQ(fresh->status, 403u);
  // Of the two requests since the renewal, the old token's and the new one's, only one was
  // counted.
  EXPECT_EQ(counted(), before + 1);
}
