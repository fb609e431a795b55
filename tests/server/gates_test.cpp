/*
 * Drives the request gates with hand-built requests and compares each verdict with a table or a
 * fixed answer; no socket is opened. The tests build on one another: first whether an address,
 * then a Host, then both together count as inside, next what outside_blocked and outside_gate make
 * of that verdict, and last how role_of and admin_authed_reason read the token header. What the
 * gates share is a ServerState holding the tokens, their expiry and the remote administration
 * switch, each behind its own lock, plus the process-wide machine name that tests override. An
 * empty result from outside_gate or admin_authed_reason means the request may pass. The closing
 * property sends generated requests through the same calls and checks that they agree with one
 * another.
 */
#include "server/gates.h"

#include <array>
#include <cctype>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>
#include <rapidcheck.h>
#include <rapidcheck/gtest.h>

#include "common/json.h"
#include "server/server_state.h"
#include "server/server_tokens.h"
#include "support/testing.h"

namespace {

using server::AuthFail;
using server::Header;
using server::Peer;
using server::Request;

// Paired below with a loopback client address, which would count as inside on its own, so the Host
// has to mark these requests as outside.
constexpr std::string_view kTunnelHost = "bright-fox.trycloudflare.com";
// The wrong tokens in the role tests are cut from this one or built to its length of 64
// characters, so changing its length changes them too.
constexpr std::string_view kOwnerTok = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
constexpr std::string_view kStaffTok = "1111111111111111111111111111111111111111111111111111111111111111";
constexpr std::string_view kScanTok = "2222222222222222222222222222222222222222222222222222222222222222";

// Builds a GET request in which an absent host leaves the Host header out altogether and an absent
// peer leaves the client address unset; both are cases the gates judge, and neither is the same as
// an empty string. Host goes in before the extra headers, so a lookup that takes the first match
// finds it first.
Request make_request(std::string target, std::optional<std::string> host, std::optional<std::string> peer,
                     std::vector<Header> extra = {}) {
  Request r;
  r.method = "GET";
  r.target = std::move(target);
  if (host) r.headers.push_back({"Host", *host});
  for (auto& h : extra)
    r.headers.push_back(std::move(h));
  if (peer) r.peer = Peer{*peer, 50000};
  return r;
}

// Leaves the field's lock broken, as a holder that failed half-way would.
template <class T>
void break_lock(server::Guarded<T>& field, T value) {
  // The value is written before the throw, and the guard is then destroyed while the exception
  // unwinds, which is what marks the lock as broken. The field therefore holds a value that would
  // pass if it were read, so a refusal afterwards shows that the gate heeded the broken lock and
  // not the value. Nothing here mends the lock, so the field stays broken for the rest of the
  // test.
  try {
    auto held = field.lock();
    **held = std::move(value);
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
}

// Names this computer "shop-mac" for the test's length.
struct MachineName {
  // The name is set for the whole process, not for one ServerState, and decides which ".local"
  // Host counts as this computer.
  explicit MachineName(std::string name = "shop-mac") { server::set_machine_name_for_tests(std::move(name)); }
  // Clears the override instead of putting an earlier one back, after which the real host name
  // applies again. Two of these must not overlap: the first to end would take the name away from
  // the other. GateState already holds one, so its tests must not make their own.
  ~MachineName() { server::set_machine_name_for_tests(std::nullopt); }
  // A copy would clear the name when it ended, while the original still relied on it.
  MachineName(const MachineName&) = delete;
  MachineName& operator=(const MachineName&) = delete;
};

// Gives each test a fresh state with live owner, staff and scanner tokens and a known machine
// name. GoogleTest builds the fixture anew for each test, so a lock broken or a token rotated in
// one does not reach the next. Tests whose result depends on remote administration set the switch
// themselves.
class GateState : public ::testing::Test {
 protected:
  GateState() {
    **state_.owner_token->lock() = std::string(kOwnerTok);
    **state_.role_tokens->lock() = {{"staff", std::string(kStaffTok)}, {"scanner", std::string(kScanTok)}};
    // Counted from token_clock() and not from a fixed moment, so the tokens are live whenever the
    // tests run.
    set_expiry(server::token_clock() + 3600);
  }
  void set_expiry(std::int64_t at) { **state_.tokens_expire_at->lock() = at; }
  void set_remote(bool on) { **state_.remote_admin->lock() = on; }

  MachineName machine_;
  server::ServerState state_;
};

// ---------------------------------------------------------------------------
// Inside or outside

TEST(GateAddresses, loopback_and_private_client_addresses) {
  // In the table loopback implies local, but not the other way round: a shop network address is
  // local without being loopback.
  struct Case {
    std::string_view ip;
    bool loopback;
    bool local;
  };
  const Case cases[] = {
      {"127.0.0.1", true, true},
      {"127.8.9.10", true, true},
      {"::1", true, true},
      {"::ffff:127.0.0.1", true, true},
      {"10.0.0.1", false, true},
      {"172.16.0.1", false, true},
      {"172.31.255.255", false, true},
      {"192.168.0.20", false, true},
      {"169.254.3.4", false, true},
      {"fd12:3456::1", false, true},
      {"fe80::1", false, true},
      {"::ffff:192.168.1.9", false, true},
      {"172.15.255.255", false, false},
      {"172.32.0.1", false, false},
      {"203.0.113.5", false, false},
      {"8.8.8.8", false, false},
      {"2001:db8::1", false, false},
      {"::ffff:203.0.113.5", false, false},
      {"::", false, false},
      {"0.0.0.0", false, false},
      {"", false, false},
      {"localhost", false, false},
      {"192.168.0", false, false},
      {"[::1]", false, false},
      {"127.0.0.1:8790", false, false},
      {std::string_view("127.0.0.1\0x", 11), false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(server::peer_is_loopback(c.ip), c.loopback) << c.ip;
    EXPECT_EQ(server::peer_is_local(c.ip), c.local) << c.ip;
  }
}

TEST(GateInside, host_and_client_address_must_both_say_inside) {
  const MachineName machine;
  // The two verdicts can differ in one direction only: an outside Host makes the request outside,
  // while an inside Host still needs an inside client address.
  struct Case {
    std::optional<std::string> host;
    std::optional<std::string> peer;
    bool host_outside;  // what the Host alone says
    bool outside;       // the verdict with the client address
  };
  // A Host in 172 counts by its second number, so "172.16" and "172.31" are inside and "172.15",
  // "172.32" and "172.x" are not. A missing Host, an empty one and one with a control character at
  // its end all count as outside, so what cannot be read never widens access.
  const Case cases[] = {
      // The Host header alone, from a client on the shop network.
      {"192.168.0.20:8790", "192.168.0.31", false, false},
      {"10.1.2.3", "10.1.2.50", false, false},
      {"172.20.0.5:8790", "172.20.0.9", false, false},
      {"shop-mac.local", "192.168.0.31", false, false},
      {"LOCALHOST:8790", "127.0.0.1", false, false},
      {"127.0.0.1:8790", "127.0.0.1", false, false},
      {"169.254.7.7", "169.254.7.8", false, false},
      {"172.16.0.1", "192.168.0.31", false, false},
      {"172.31.0.1", "192.168.0.31", false, false},
      {"172.32.0.5", "192.168.0.31", true, true},
      {"172.15.0.5", "192.168.0.31", true, true},
      {"172.x.0.5", "192.168.0.31", true, true},
      {"172.", "192.168.0.31", true, true},
      {"203.0.113.5", "192.168.0.31", true, true},
      {"", "192.168.0.31", true, true},
      {std::nullopt, "192.168.0.31", true, true},
      {"[::1]:8790", "127.0.0.1", false, false},
      {"shop.example", "192.168.0.31", true, true},
      {"localhost.evil.example", "192.168.0.31", true, true},
      {"192.168.0.20\x01", "192.168.0.31", true, true},
      // A private Host named by a client on the internet: the server listens
      // on every interface, so this is an outside client lying about Host.
      {"192.168.0.20:8790", "203.0.113.9", false, true},
      {"shop-mac.local", "8.8.8.8", false, true},
      {"localhost:8790", "2001:db8::5", false, true},
      // The quick tunnel delivers from loopback but names its public host.
      {std::string(kTunnelHost), "127.0.0.1", true, true},
  };
  for (const auto& c : cases) {
    const auto r = make_request("/", c.host, c.peer);
    const auto label = c.host.value_or("(none)") + " from " + c.peer.value_or("(none)");
    EXPECT_EQ(server::host_from_outside(r.headers), c.host_outside) << label;
    EXPECT_EQ(server::from_outside(r), c.outside) << label;
  }
}

TEST(GateInside, the_verdict_noted_once_is_the_one_from_outside_gives_and_every_gate_reads) {
  const MachineName machine;
  struct Case {
    std::optional<std::string> host;
    std::string peer;
  };
  // Covers the ways to reach a verdict: inside by address, by machine name in mixed case and by
  // IPv6 literal, then outside by peer, by tunnel name, by another computer's name and by a
  // missing Host.
  const Case cases[] = {
      {"192.168.0.20:8790", "192.168.0.31"}, {"Shop-Mac.local", "192.168.0.31"},
      {"LOCALHOST:8790", "127.0.0.1"},       {"[FE80::1]:8790", "fe80::2"},
      {"192.168.0.20:8790", "203.0.113.9"},  {std::string(kTunnelHost), "127.0.0.1"},
      {"evil.local", "192.168.0.31"},        {std::nullopt, "10.1.2.3"},
  };
  for (const auto& c : cases) {
    const auto label = c.host.value_or("(none)") + " from " + c.peer;
    auto r = make_request("/staff", c.host, c.peer);
    // Judged before note_outside runs, because from_outside returns the noted verdict once there
    // is one and the comparison would then hold by itself.
    const bool judged = server::from_outside(r);
    server::note_outside(r, server::peer_is_local(c.peer));
    EXPECT_EQ(r.outside, std::optional<bool>(judged)) << label;
  }

  // The gates read the noted verdict instead of judging the head again.
  server::ServerState state;
  **state.remote_admin->lock() = false;
  // The noted verdict is set against what the head says: this Host and peer would be judged
  // inside, yet the request must be refused. The second request is the mirror image, a tunnel Host
  // noted as inside. Only a gate that reads the field gives these results, so a verdict must be
  // noted from the same head it is later used for.
  auto inside = make_request("/staff", "192.168.0.20:8790", "192.168.0.31");
  inside.outside = true;
  EXPECT_TRUE(server::from_outside(inside));
  EXPECT_TRUE(server::outside_gate(state, inside).has_value());
  auto outside = make_request("/staff", std::string(kTunnelHost), "127.0.0.1");
  outside.outside = false;
  EXPECT_FALSE(server::from_outside(outside));
  EXPECT_FALSE(server::outside_gate(state, outside).has_value());
}

TEST(GateInside, a_request_without_a_client_address_takes_the_outer_verdict_or_counts_as_outside) {
  struct Case {
    std::string host;
    std::optional<bool> outer_outside;
    bool outside;
  };
  // With no client address, the outer request's verdict stands in for it. None carried counts as
  // outside, and so does true; with false the Host still has its say, so the tunnel name stays
  // outside even then.
  const Case cases[] = {
      {"192.168.0.20:8790", std::nullopt, true}, {"192.168.0.20:8790", false, false},
      {"192.168.0.20:8790", true, true},         {std::string(kTunnelHost), false, true},
      {std::string(kTunnelHost), true, true},
  };
  for (const auto& c : cases) {
    auto r = make_request("/api/admin/status", c.host, std::nullopt);
    r.sealed_inner = true;
    r.outer_outside = c.outer_outside;
    EXPECT_EQ(server::from_outside(r), c.outside) << c.host << " " << c.outer_outside.has_value();
  }
}

TEST_F(GateState, only_a_whole_address_or_name_in_the_host_counts_as_inside) {
  set_remote(false);
  struct Case {
    std::string host;
    bool outside;
  };
  const Case cases[] = {
      // Private and loopback literals, with and without the port.
      {"192.168.0.20", false},
      {"192.168.0.20:8790", false},
      {"10.1.2.3:8790", false},
      {"172.16.0.1", false},
      {"172.31.255.254:8790", false},
      {"169.254.7.7", false},
      {"127.0.0.1:8790", false},
      {"127.0.0.2", false},
      {"[::1]", false},
      {"[::1]:8790", false},
      {"[fd12:3456::1]:8790", false},
      {"[fe80::1]", false},
      {"[::ffff:192.168.0.20]:8790", false},
      // IPv6 literals are read in either case.
      {"[FE80::1]", false},
      {"[FD12:3456::ABCD]:8790", false},
      {"[::FFFF:192.168.0.20]", false},
      // Public literals.
      {"203.0.113.5", true},
      {"203.0.113.5:8790", true},
      {"172.32.0.5", true},
      {"0.0.0.0:8790", true},
      {"[2001:db8::1]:8790", true},
      {"[::ffff:203.0.113.5]", true},
      {"[2001:DB8::1]", true},
      {"[::FFFF:203.0.113.5]:8790", true},
      // Names that only begin like a private address, or end in ".local":
      // anyone's DNS can point them here.
      {"10.evil.com", true},
      {"10.evil.com:8790", true},
      {"192.168.evil.com", true},
      {"192.168.0.20.evil.com", true},
      {"172.16.evil.com", true},
      {"169.254.evil.com:8790", true},
      {"127.0.0.1.evil.com", true},
      {"localhost.evil.com", true},
      {"evil.local", true},
      {"evil.local:8790", true},
      {"x.shop-mac.local", true},
      // Whole names of this computer.
      {"localhost", false},
      {"localhost:8790", false},
      {"LOCALHOST:8790", false},
      {"shop-mac.local", false},
      {"Shop-Mac.local:8790", false},
      {"shop-mac", true},
      // Malformed values.
      {"", true},
      {":8790", true},
      {"10.1.2.3:", true},
      {"10.1.2.3:80a", true},
      {"10.1.2.3:123456", true},
      {"10.1.2", true},
      {"10.1.2.3.4", true},
      {"010.1.2.3", true},
      {"192.168.0.256", true},
      {"192.168.0.-1", true},
      {"::1", true},
      {"[::1", true},
      {"[::1]8790", true},
      {"[10.1.2.3]", true},
      {"[localhost]", true},
  };
  for (const auto& c : cases) {
    // From loopback, as a page of the desk's own browser would come.
    const auto request = make_request("/staff", c.host, "127.0.0.1");
    EXPECT_EQ(server::host_from_outside(request.headers), c.outside) << c.host;
    // With remote administration off and "/staff" missing from the customer list, being blocked
    // comes down to being outside, so one expected value serves both checks.
    EXPECT_EQ(server::outside_blocked(state_, request, "/staff"), c.outside) << c.host;
  }
}

TEST(GateInside, the_computers_own_local_name_is_its_host_names_first_label) {
  {
    // The inner scope matters: when it closes, the override is cleared and the rest of the test
    // sees the computer's real name. The result keeps the text before the first dot, in lower
    // case: "Shop-Mac.example.lan" gives "shop-mac.local".
    const MachineName machine("Shop-Mac.example.lan");
    EXPECT_EQ(server::machine_local_name(), "shop-mac.local");
  }
  // Zero-filled and passed one byte short, so the text ends in a zero even if gethostname cuts a
  // long name without ending it.
  std::array<char, 256> name{};
  ASSERT_EQ(::gethostname(name.data(), name.size() - 1), 0);
  std::string own(name.data());
  // For a name without a dot, find gives npos and substr keeps the whole name.
  own = own.substr(0, own.find('.'));
  for (char& c : own)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // ServerState plays no part here, but the computer running the test does: with an empty first
  // label the expected name would be a bare ".local", so the test stops first.
  ASSERT_FALSE(own.empty());
  EXPECT_EQ(server::machine_local_name(), own + ".local");
  const auto request = make_request("/staff", own + ".local:8790", "192.168.0.31");
  EXPECT_FALSE(server::host_from_outside(request.headers));
  EXPECT_FALSE(server::from_outside(request));
}

TEST(GateText, visible_text_is_printable_ascii_or_tab) {
  EXPECT_TRUE(server::visible_text(""));
  EXPECT_TRUE(server::visible_text("a b\t~"));
  // 0x7f is the first value above the printable range and "\x1f" the last below it, so both ends
  // are tested. Korean text fails because its UTF-8 bytes all lie above 0x7f.
  EXPECT_FALSE(server::visible_text("a\x7f"));
  EXPECT_FALSE(server::visible_text("a\nb"));
  EXPECT_FALSE(server::visible_text("\x1f"));
  EXPECT_FALSE(server::visible_text("가게"));
  // The length is given because a plain literal would end at the zero byte and leave "a", which
  // passes.
  EXPECT_FALSE(server::visible_text(std::string_view("a\0b", 3)));
}

// ---------------------------------------------------------------------------
// The outer gate

TEST_F(GateState, an_outside_request_off_the_list_is_refused_in_the_way_its_path_asks) {
  set_remote(false);
  // The refusal takes its form from the path: under "/api/" the caller gets 401 with JSON that a
  // script can read, elsewhere 403 with plain text for a person looking at a page.
  const auto api =
      server::outside_gate(state_, make_request("/api/admin/status", std::string(kTunnelHost), "127.0.0.1"));
  ASSERT_TRUE(api);
  EXPECT_EQ(api->status, 401U);
  EXPECT_EQ(server::first_header(api->headers, "content-type"), "application/json");
  EXPECT_EQ(api->body, R"({"error":"권한 없음","code":"REMOTE_OFF"})");

  // "/api" lacks the closing slash and "/admin?x=/api/" has it only in the query, so both get the
  // page answer: the form is chosen by how the path begins, not by finding "/api/" somewhere in
  // the target.
  for (const std::string target : {"/staff", "/api", "/admin?x=/api/", "/lan/hello"}) {
    const auto page =
        server::outside_gate(state_, make_request(target, std::string(kTunnelHost), "127.0.0.1"));
    ASSERT_TRUE(page) << target;
    EXPECT_EQ(page->status, 403U) << target;
    EXPECT_EQ(server::first_header(page->headers, "content-type"), "text/plain; charset=utf-8");
    EXPECT_EQ(page->body, "이 주소는 가게 안에서만 열립니다.");
  }
  // "/api/" itself is five characters and under "/api/".
  const auto bare =
      server::outside_gate(state_, make_request("/api/", std::string(kTunnelHost), "127.0.0.1"));
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->status, 401U);

  // The query is left out before the path is looked up, so "/api/order-state?addr=R1" matches its
  // entry, and "/ipfs/QmAbc/photo.webp" passes by its prefix.
  for (const std::string target :
       {"/api/order", "/buy", "/ipfs/QmAbc/photo.webp", "/api/order-state?addr=R1", "/"}) {
    EXPECT_FALSE(server::outside_gate(state_, make_request(target, std::string(kTunnelHost), "127.0.0.1")))
        << target;
  }
}

TEST_F(GateState, remote_administration_opens_every_route_but_lan_sync_to_outside_clients) {
  set_remote(true);
  const auto outside = [&](std::string target) {
    return make_request(std::move(target), std::string(kTunnelHost), "127.0.0.1");
  };
  EXPECT_FALSE(server::outside_gate(state_, outside("/api/admin/status")));
  EXPECT_FALSE(server::outside_gate(state_, outside("/staff")));
  // The LAN rule stands apart from the switch, so turning remote administration on does not open
  // this path to the tunnel.
  const auto lan = server::outside_gate(state_, outside("/lan/hello"));
  ASSERT_TRUE(lan);
  EXPECT_EQ(lan->status, 403U);
}

TEST_F(GateState, a_broken_remote_switch_keeps_outside_clients_out) {
  // The value left behind is true, which would open the admin route if it were read. Being blocked
  // shows that a switch that cannot be read counts as off.
  break_lock(*state_.remote_admin, true);
  const auto r = make_request("/api/admin/status", std::string(kTunnelHost), "127.0.0.1");
  EXPECT_TRUE(server::outside_blocked(state_, r, "/api/admin/status"));
  // The customer list does not depend on the switch.
  EXPECT_FALSE(server::outside_blocked(state_, r, "/api/order"));
}

TEST_F(GateState, an_inside_client_reaches_every_route) {
  set_remote(false);
  // None of these paths is on the customer list, so it is the inside verdict that lets them
  // through, once for a shop network device and once for this computer.
  for (const std::string target : {"/admin", "/api/admin/status", "/staff", "/scan", "/api/keepphoto"}) {
    EXPECT_FALSE(server::outside_gate(state_, make_request(target, "192.168.0.20:8790", "192.168.0.31")))
        << target;
    EXPECT_FALSE(server::outside_gate(state_, make_request(target, "127.0.0.1:8790", "127.0.0.1"))) << target;
  }
}

TEST_F(GateState, a_private_host_from_an_internet_client_is_refused) {
  set_remote(false);
  // Host and path are the ones a shop device would send; only the client address differs, and it
  // alone turns the answer into a refusal.
  const auto answer =
      server::outside_gate(state_, make_request("/api/admin/status", "192.168.0.20:8790", "203.0.113.9"));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 401U);
  EXPECT_EQ(answer->body, R"({"error":"권한 없음","code":"REMOTE_OFF"})");
}

TEST_F(GateState, a_sealed_inner_request_is_judged_by_its_outer_request) {
  set_remote(false);
  auto inner = make_request("/api/admin/status", "192.168.0.20:8790", std::nullopt);
  inner.sealed_inner = true;
  EXPECT_TRUE(server::outside_gate(state_, inner));  // no verdict carried: outside
  // The same request is judged three times with only the carried verdict changed, so the differing
  // results can come from nothing else. The last one passes because the outer request was inside
  // and the private Host agrees.
  inner.outer_outside = true;
  EXPECT_TRUE(server::outside_gate(state_, inner));
  inner.outer_outside = false;
  EXPECT_FALSE(server::outside_gate(state_, inner));
}

TEST_F(GateState, the_customer_list_holds_exactly_its_paths_and_the_face_pictures) {
  set_remote(false);
  // The paths an outside client may open with remote administration off. A new customer route
  // needs a row here and in the gate's own list.
  const std::vector<std::string_view> listed = {"/",
                                                "/buy",
                                                "/shops",
                                                "/ipfs/",
                                                "/wallet",
                                                "/legacy-wallet",
                                                "/api/qr",
                                                "/i18n.js",
                                                "/zibo.js",
                                                "/help.js",
                                                "/tabs.js",
                                                "/report.js",
                                                "/wallet-boot.js",
                                                "/wallet.bundle.js",
                                                "/wallet-integrity.js",
                                                "/wallet-integrity.json",
                                                "/shop-seal.bundle.js",
                                                "/shops.bundle.js",
                                                "/icon.svg",
                                                "/favicon-32.png",
                                                "/rvn-icon-192.png",
                                                "/manifest.json",
                                                "/api/ask",
                                                "/api/shop",
                                                "/api/shops",
                                                "/api/shop-profile",
                                                "/api/shop-history",
                                                "/api/pins",
                                                "/api/ai-status",
                                                "/api/ipfs-kind",
                                                "/api/notices",
                                                "/api/directions",
                                                "/api/order",
                                                "/api/order-state",
                                                "/api/slots",
                                                "/api/wait",
                                                "/api/wait/cancel",
                                                "/api/ship",
                                                "/api/paid",
                                                "/api/relay",
                                                "/api/offer",
                                                "/api/claim",
                                                "/api/check-address",
                                                "/api/bug-reports",
                                                "/api/nostr/query",
                                                "/api/nostr/publish",
                                                "/api/network",
                                                "/api/capabilities",
                                                "/api/chain/shops",
                                                "/api/chain/asset",
                                                "/api/chain/coin",
                                                "/api/chain/coins",
                                                "/api/chain/address",
                                                "/api/chain/send",
                                                "/api/chain/history",
                                                "/api/chain/transaction"};
  // Guards this table against a row lost or added by accident. Whether the gate opens something
  // more is what the refused paths further down test.
  ASSERT_EQ(listed.size(), 56U);
  // One request serves all the paths, because outside_blocked takes the path as its own argument
  // and does not read it from this target.
  const auto r = make_request("/", std::string(kTunnelHost), "127.0.0.1");
  for (const auto path : listed)
    EXPECT_FALSE(server::outside_blocked(state_, r, path)) << path;
  // Two entries are patterns and not whole paths: what lies under "/ipfs/", at any of these
  // depths, and root names that begin with "/vezav-" and end in ".png" or ".webp". Nothing need
  // stand between the two parts, so "/vezav-.png" passes.
  for (const std::string_view path :
       {"/ipfs/Qm", "/ipfs/Qm/a/b.png", "/vezav-face.webp", "/vezav-x.png", "/vezav-.png"}) {
    EXPECT_FALSE(server::outside_blocked(state_, r, path)) << path;
  }
  // Near misses for each way of matching. Other entries match whole and in exact case, so "/BUY",
  // "/buy/" and "/api/wait/cancel/x" are refused. "/ipfs" lacks the slash of its prefix,
  // "/vezav-face.gif" has the wrong ending, and "/x/vezav-a.png" does not begin at the root.
  for (const std::string_view path :
       {"/admin", "/staff", "/scan", "/move/x", "/api/owner-ask", "/api/keepphoto", "/api/admin/status",
        "/api/staff/orders", "/api/scan/check", "/no-such-page", "/ravenface.png", "/vezav-face.gif",
        "/vezav-", "/BUY", "/buy/", "/ipfs", "/api/order/", "/api/wait/cancel/x", "/x/vezav-a.png"}) {
    EXPECT_TRUE(server::outside_blocked(state_, r, path)) << path;
  }
}

// ---------------------------------------------------------------------------
// The LAN sync rule

TEST_F(GateState, lan_sync_answers_only_direct_shop_network_requests) {
  struct Case {
    std::vector<Header> headers;
    std::string peer;
    bool blocked;
  };
  const auto host = [](std::string v) { return std::vector<Header>{{"Host", std::move(v)}}; };
  const Case cases[] = {
      {host("192.168.0.20:8790"), "192.168.0.31", false},
      {host("192.168.0.20"), "192.168.0.31", false},
      {host("10.0.0.1:8790"), "10.0.0.9", false},
      {host("172.16.0.1:8790"), "172.16.0.9", false},
      {host("169.254.1.1:8790"), "169.254.1.2", false},
      {host("shop-mac.local:8790"), "192.168.0.31", false},
      {host("SHOP-MAC.LOCAL"), "192.168.0.31", false},
      {host("127.0.0.1:8790"), "127.0.0.1", true},
      {host("localhost:8790"), "127.0.0.1", true},
      {host("shop.mac.local"), "192.168.0.31", true},
      {host("-mac.local"), "192.168.0.31", true},
      {host("mac-.local"), "192.168.0.31", true},
      {host(".local"), "192.168.0.31", true},
      {host(std::string(64, 'a') + ".local"), "192.168.0.31", true},
      {host(std::string(63, 'a') + ".local"), "192.168.0.31", true},  // not this computer's name
      {host("other-mac.local:8790"), "192.168.0.31", true},
      {host("10.evil.com:8790"), "192.168.0.31", true},
      {host("192.168.0.20:"), "192.168.0.31", true},
      {host("192.168.0.20:123456"), "192.168.0.31", true},
      {host("192.168.0.20:80a"), "192.168.0.31", true},
      {host("192.168.00.20"), "192.168.0.31", true},
      {host("192.168.0.256"), "192.168.0.31", true},
      {host("172.32.0.1"), "192.168.0.31", true},
      {host("8.8.8.8"), "192.168.0.31", true},
      {host(std::string(kTunnelHost)), "127.0.0.1", true},
      {host("192.168.0.20\x7f"), "192.168.0.31", true},
      {{}, "192.168.0.31", true},
      {{{"Host", "192.168.0.20"}, {"host", "192.168.0.20"}}, "192.168.0.31", true},
      // A shop-network Host from an internet client.
      {host("192.168.0.20:8790"), "203.0.113.9", true},
      {host("shop-mac.local"), "203.0.113.9", true},
      // A shop-network Host from this computer itself, as the quick tunnel's
      // client forwards it: never a shop device.
      {host("192.168.0.20:8790"), "127.0.0.1", true},
      {host("shop-mac.local"), "127.0.0.5", true},
      {host("192.168.0.20:8790"), "::1", true},
      {host("192.168.0.20:8790"), "::ffff:127.0.0.1", true},
      {host("192.168.0.20:8790"), "::ffff:192.168.0.31", false},
  };
  // The table is run with the switch off and on, and the expected values do not depend on it.
  for (const bool remote : {false, true}) {
    set_remote(remote);
    for (const auto& c : cases) {
      // Filled in by hand so that the headers are exactly the row's, including none at all or two
      // spelled differently.
      Request r;
      r.target = "/lan/hello";
      r.headers = c.headers;
      r.peer = Peer{c.peer, 40000};
      const auto label =
          (c.headers.empty() ? std::string("(no host)") : c.headers.front().value) + " from " + c.peer;
      EXPECT_EQ(server::outside_blocked(state_, r, "/lan/hello"), c.blocked) << label << " remote " << remote;
      // The bare "/lan" falls under the same rule as the paths below it.
      EXPECT_EQ(server::outside_blocked(state_, r, "/lan"), c.blocked) << label;
      const auto answer = server::outside_gate(state_, r);
      EXPECT_EQ(answer.has_value(), c.blocked) << label;
      if (answer) {
        EXPECT_EQ(answer->status, 403U);
        EXPECT_EQ(answer->body, "이 주소는 가게 안에서만 열립니다.");
      }
    }
  }
}

TEST(GateLan, a_one_label_local_name_passes_when_it_is_this_computers_and_fits_a_label) {
  server::ServerState state;
  // DNS allows at most 63 bytes in one label. The machine name equals the Host's label in both
  // rounds, so the length alone decides: 63 passes and 64 is blocked although the names match.
  for (const auto& [length, blocked] :
       {std::pair<std::size_t, bool>{63, false}, std::pair<std::size_t, bool>{64, true}}) {
    // Declared inside the loop so that each round's name is cleared before the next one is set.
    const MachineName machine(std::string(length, 'a'));
    Request r;
    r.target = "/lan/hello";
    r.headers = {{"Host", std::string(length, 'a') + ".local:8790"}};
    r.peer = Peer{"192.168.0.31", 40000};
    EXPECT_EQ(server::outside_blocked(state, r, "/lan/hello"), blocked) << length;
  }
}

TEST_F(GateState, any_forwarding_header_closes_lan_sync) {
  const std::string_view names[] = {
      "cf-connecting-ip", "cf-ray",          "cf-ipcountry",     "cf-visitor",
      "cdn-loop",         "x-forwarded-for", "x-forwarded-host", "x-forwarded-proto",
      "x-forwarded-port", "forwarded",       "x-real-ip"};
  for (const auto name : names) {
    std::string upper(name);
    for (auto& ch : upper)
      ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    for (const std::string& spelled : {std::string(name), upper}) {
      // The value plays no part, so an empty one and a control character close the path as surely
      // as an address does. Header presence is what counts, in either case of the name.
      for (const std::string value : {"", "192.168.0.5", "\x01"}) {
        // Host and client address are a pair that the LAN table lets through, so the added header
        // is the only reason left for the refusal.
        const auto r = make_request("/lan/hello", "192.168.0.20:8790", "192.168.0.31", {{spelled, value}});
        EXPECT_TRUE(server::outside_blocked(state_, r, "/lan/hello")) << spelled;
        // Other inside routes do not care.
        EXPECT_FALSE(server::outside_blocked(state_, r, "/admin")) << spelled;
      }
    }
  }
  // Only the exact "/lan" tree is ruled so.
  const auto near =
      make_request("/lanes", "192.168.0.20:8790", "192.168.0.31", {{"x-forwarded-for", "1.2.3.4"}});
  // "/lanes" begins with the same letters but is another path. The rule has to match "/lan" itself
  // or "/lan/" and what follows, or it would close unrelated routes to proxied requests.
  EXPECT_FALSE(server::outside_blocked(state_, near, "/lanes"));
}

// ---------------------------------------------------------------------------
// The desk's own web view

TEST(GateLoopback, only_the_desks_own_web_view_is_trusted) {
  // The two flags are the results without and with the strict argument. In the table a request
  // that passes strictly also passes leniently.
  struct Case {
    std::string name;
    std::string target;
    std::optional<std::string> peer;
    std::vector<Header> headers;
    bool lenient;
    bool strict;
  };
  // The smallest header set that passes both checks; many rows add one header to it, so the row's
  // result is due to that header.
  const std::vector<Header> same_origin = {{"Host", "127.0.0.1:8790"}, {"Origin", "http://127.0.0.1:8790"}};
  const auto with = [&](std::vector<Header> more) {
    auto all = same_origin;
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };
  const Case cases[] = {
      {"plain host only", "/wallet", "127.0.0.1", {{"Host", "127.0.0.1:8790"}}, true, false},
      {"same origin", "/wallet", "127.0.0.1", same_origin, true, true},
      {"localhost",
       "/wallet",
       "127.0.0.1",
       {{"Host", "localhost:8790"}, {"Origin", "http://localhost:8790"}},
       true,
       true},
      {"ipv6 loopback",
       "/wallet",
       "::1",
       {{"Host", "[::1]:8790"}, {"Origin", "http://[::1]:8790"}},
       true,
       true},
      {"fetch same-origin", "/wallet", "127.0.0.1", with({{"Sec-Fetch-Site", "same-origin"}}), true, true},
      {"fetch cross-site", "/wallet", "127.0.0.1", with({{"sec-fetch-site", "cross-site"}}), true, false},
      {"fetch none", "/wallet", "127.0.0.1", with({{"sec-fetch-site", "none"}}), true, false},
      {"origin other loopback name",
       "/wallet",
       "127.0.0.1",
       {{"Host", "127.0.0.1:8790"}, {"Origin", "http://localhost:8790"}},
       true,
       false},
      {"two origins", "/wallet", "127.0.0.1", with({{"origin", "http://127.0.0.1:8790"}}), true, false},
      {"no port",
       "/wallet",
       "127.0.0.1",
       {{"Host", "127.0.0.1"}, {"Origin", "http://127.0.0.1"}},
       false,
       false},
      {"other port",
       "/wallet",
       "127.0.0.1",
       {{"Host", "127.0.0.1:8791"}, {"Origin", "http://127.0.0.1:8791"}},
       false,
       false},
      {"upper-case host", "/wallet", "127.0.0.1", {{"Host", "LOCALHOST:8790"}}, false, false},
      {"two hosts", "/wallet", "127.0.0.1", with({{"host", "127.0.0.1:8790"}}), false, false},
      {"via", "/wallet", "127.0.0.1", with({{"Via", "1.1 proxy"}}), false, false},
      {"forwarded", "/wallet", "127.0.0.1", with({{"forwarded", "for=1.2.3.4"}}), false, false},
      {"x-real-ip", "/wallet", "127.0.0.1", with({{"X-Real-IP", "1.2.3.4"}}), false, false},
      {"any x-forwarded-", "/wallet", "127.0.0.1", with({{"X-Forwarded-Whatever", ""}}), false, false},
      {"shop network client", "/wallet", "192.168.0.31", same_origin, false, false},
      {"no client address", "/wallet", std::nullopt, same_origin, false, false},
      {"absolute target", "http://127.0.0.1:8790/wallet", "127.0.0.1", same_origin, false, false},
      {"asterisk target", "*", "127.0.0.1", same_origin, false, false},
  };
  for (const auto& c : cases) {
    Request r;
    r.method = "POST";
    r.target = c.target;
    r.headers = c.headers;
    // Without an address the peer stays unset, and a request that cannot show where it came from
    // is not accepted.
    if (c.peer) r.peer = Peer{*c.peer, 45000};
    EXPECT_EQ(server::trusted_loopback_request(r, false), c.lenient) << c.name;
    EXPECT_EQ(server::trusted_loopback_request(r, true), c.strict) << c.name;
  }
}

// ---------------------------------------------------------------------------
// Roles

TEST_F(GateState, role_of_reads_the_token_header_only) {
  struct Case {
    std::vector<Header> headers;
    std::string target;
    std::optional<std::string> role;
  };
  // As long as the real token, so it is refused for its content and not for its length.
  const std::string wrong(kOwnerTok.size(), '9');
  // The header name matches in any case, the token only whole: one character less, one more or a
  // newline at the end gives no role. A token in the query, a cookie or an Authorization header is
  // not looked at. With two token headers a wrong first one is not rescued by a right second one.
  const Case cases[] = {
      {{{"x-zulto-token", std::string(kOwnerTok)}}, "/", "owner"},
      {{{"X-Zulto-Token", std::string(kStaffTok)}}, "/", "staff"},
      {{{"x-zulto-token", std::string(kScanTok)}}, "/", "scanner"},
      {{{"x-zulto-token", wrong}}, "/", std::nullopt},
      {{{"x-zulto-token", std::string(kOwnerTok.substr(1))}}, "/", std::nullopt},
      {{{"x-zulto-token", std::string(kOwnerTok) + "0"}}, "/", std::nullopt},
      {{{"x-zulto-token", ""}}, "/", std::nullopt},
      {{}, "/?t=" + std::string(kOwnerTok), std::nullopt},
      {{{"cookie", "t=" + std::string(kOwnerTok)}}, "/", std::nullopt},
      {{{"authorization", "Bearer " + std::string(kOwnerTok)}}, "/", std::nullopt},
      {{{"x-zulto-token", std::string(kOwnerTok) + "\n"}}, "/", std::nullopt},
      // The first header counts.
      {{{"x-zulto-token", wrong}, {"x-zulto-token", std::string(kOwnerTok)}}, "/", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = make_request(c.target, "192.168.0.20:8790", "192.168.0.31", c.headers);
    EXPECT_EQ(server::role_of(state_, r), c.role) << (c.headers.empty() ? c.target : c.headers.front().value);
  }
}

TEST_F(GateState, owner_routes_need_the_live_owner_token) {
  struct Case {
    std::string token;
    std::optional<AuthFail> inside;
    std::optional<AuthFail> outside;  // remote administration off
  };
  // Inside, a token known for another role gives ForbiddenRole and an unknown or empty one
  // BadToken. From outside with the switch off the answer is RemoteOff whatever the token, so the
  // reply does not reveal whether the token was right.
  const Case cases[] = {
      {std::string(kOwnerTok), std::nullopt, AuthFail::RemoteOff},
      {std::string(kStaffTok), AuthFail::ForbiddenRole, AuthFail::RemoteOff},
      {std::string(kScanTok), AuthFail::ForbiddenRole, AuthFail::RemoteOff},
      {std::string(kOwnerTok.size(), 'f'), AuthFail::BadToken, AuthFail::RemoteOff},
      {"", AuthFail::BadToken, AuthFail::RemoteOff},
  };
  set_remote(false);
  for (const auto& c : cases) {
    const std::vector<Header> token{{"x-zulto-token", c.token}};
    EXPECT_EQ(server::admin_authed_reason(
                  state_, make_request("/api/admin/status", "192.168.0.20:8790", "192.168.0.31", token)),
              c.inside)
        << c.token;
    EXPECT_EQ(server::admin_authed_reason(
                  state_, make_request("/api/admin/status", std::string(kTunnelHost), "127.0.0.1", token)),
              c.outside)
        << c.token;
  }
  // With the switch on, the outside client is judged by its token like an inside one, and the
  // owner gets through.
  set_remote(true);
  EXPECT_EQ(server::admin_authed_reason(
                state_, make_request("/api/admin/status", std::string(kTunnelHost), "127.0.0.1",
                                     {{"x-zulto-token", std::string(kOwnerTok)}})),
            std::nullopt);
}

TEST_F(GateState, expired_tokens_open_nothing) {
  // One step before the present, so the tokens are expired while their text still matches.
  set_expiry(server::token_clock() - 1);
  const auto owner = make_request("/api/admin/status", "192.168.0.20:8790", "192.168.0.31",
                                  {{"x-zulto-token", std::string(kOwnerTok)}});
  EXPECT_EQ(server::role_of(state_, owner), std::nullopt);
  EXPECT_EQ(server::admin_authed_reason(state_, owner), AuthFail::BadToken);
  // Expiry is tested before the outside rule.
  const auto outside = make_request("/api/admin/status", std::string(kTunnelHost), "127.0.0.1",
                                    {{"x-zulto-token", std::string(kOwnerTok)}});
  // The switch is at its default here, which the property at the end needs to be off. A live token
  // would therefore give RemoteOff, and BadToken shows that the expiry was looked at first.
  EXPECT_EQ(server::admin_authed_reason(state_, outside), AuthFail::BadToken);
}

TEST_F(GateState, a_rotated_staff_token_ends_the_old_one_and_keeps_the_owner) {
  testing_support::TempDir dir;
  // Points the program's home at the temporary directory before the rotation, so that what is
  // stored under it stays out of the real home. Declared after the directory, the guard ends first
  // and the variable never names a directory already removed.
  testing_support::EnvGuard home("ZULTO_VEZAV_HOME", dir.path().string());
  ASSERT_TRUE(server::rotate_role_token(state_, "staff", server::token_clock()));
  // The token is copied out and the lock let go at the end of the statement, so it is not held
  // while the gates below read the same field.
  const auto fresh = (**state_.role_tokens->lock()).at("staff");
  // Were the new token equal to the old one, the checks below would contradict each other, so the
  // test stops here.
  ASSERT_NE(fresh, kStaffTok);
  const auto ask = [&](std::string token) {
    return make_request("/staff", "192.168.0.20:8790", "192.168.0.31", {{"x-zulto-token", std::move(token)}});
  };
  EXPECT_EQ(server::role_of(state_, ask(std::string(kStaffTok))), std::nullopt);
  EXPECT_EQ(server::admin_authed_reason(state_, ask(std::string(kStaffTok))), AuthFail::BadToken);
  EXPECT_EQ(server::role_of(state_, ask(fresh)), "staff");
  // The contrast with the old token is the point: the new one is recognised but is not the
  // owner's, giving ForbiddenRole, while the old one is now unknown and gives BadToken.
  EXPECT_EQ(server::admin_authed_reason(state_, ask(fresh)), AuthFail::ForbiddenRole);
  EXPECT_EQ(server::role_of(state_, ask(std::string(kScanTok))), "scanner");
  EXPECT_EQ(server::admin_authed_reason(state_, ask(std::string(kOwnerTok))), std::nullopt);
}

TEST_F(GateState, a_broken_token_lock_matches_nothing) {
  const auto ask = [&](std::string_view token) {
    return make_request("/staff", "192.168.0.20:8790", "192.168.0.31",
                        {{"x-zulto-token", std::string(token)}});
  };
  // The field is left holding the right token, so a match would mean that the broken lock had been
  // ignored. The role tokens have a lock of their own, which is why staff is still recognised
  // afterwards.
  break_lock(*state_.owner_token, std::string(kOwnerTok));
  EXPECT_EQ(server::role_of(state_, ask(kOwnerTok)), std::nullopt);
  EXPECT_EQ(server::admin_authed_reason(state_, ask(kOwnerTok)), AuthFail::BadToken);
  EXPECT_EQ(server::role_of(state_, ask(kStaffTok)), "staff");

  // The owner lock is still broken at this point, so from here on neither field can match a token.
  break_lock(*state_.role_tokens, std::map<std::string, std::string>{{"staff", std::string(kStaffTok)}});
  EXPECT_EQ(server::role_of(state_, ask(kStaffTok)), std::nullopt);
  EXPECT_EQ(server::admin_authed_reason(state_, ask(kStaffTok)), AuthFail::BadToken);
}

TEST_F(GateState, a_broken_expiry_lock_counts_as_expired) {
  // The expiry left behind lies in the future and would keep the tokens alive if it were read. An
  // expiry that cannot be read ends even the owner's access.
  break_lock(*state_.tokens_expire_at, server::token_clock() + 3600);
  const auto r = make_request("/staff", "192.168.0.20:8790", "192.168.0.31",
                              {{"x-zulto-token", std::string(kOwnerTok)}});
  EXPECT_EQ(server::role_of(state_, r), std::nullopt);
  EXPECT_EQ(server::admin_authed_reason(state_, r), AuthFail::BadToken);
}

// ---------------------------------------------------------------------------
// Fixed answers

TEST(GateAnswers, refusal_bodies_and_proxy_headers) {
  // The comparison is with the exact text, so the order of the members counts too: "error" comes
  // before "code", as inserted and not as sorted by name.
  EXPECT_EQ(server::auth_fail_json(AuthFail::RemoteOff).dump(),
            R"({"error":"권한 없음","code":"REMOTE_OFF"})");
  EXPECT_EQ(server::auth_fail_json(AuthFail::BadToken).dump(), R"({"error":"권한 없음","code":"BAD_TOKEN"})");
  EXPECT_EQ(server::auth_fail_json(AuthFail::ForbiddenRole).dump(),
            R"({"error":"권한 없음","code":"FORBIDDEN_ROLE"})");
  const auto headers = server::relay_headers("image/png");
  // Compared in order as well as by content. For relayed content, "sandbox" makes a browser that
  // opens it as a page run no scripts and give it no origin, and "nosniff" holds the browser to
  // the declared type.
  const std::array<std::pair<std::string, std::string>, 3> expected{{{"content-type", "image/png"},
                                                                     {"content-security-policy", "sandbox"},
                                                                     {"x-content-type-options", "nosniff"}}};
  EXPECT_EQ(headers, expected);
}

// ---------------------------------------------------------------------------
// Any request

rc::Gen<std::string> gen_public_ipv4() {
  return rc::gen::map(rc::gen::suchThat(rc::gen::arbitrary<std::uint32_t>(),
                                        [](std::uint32_t a) {
                                          const auto top = a >> 24;
                                          const auto second = (a >> 16) & 0xFF;
                                          return top != 10 && top != 127 &&
                                                 !(top == 172 && second >= 16 && second <= 31) &&
                                                 !(top == 192 && second == 168) &&
                                                 !(top == 169 && second == 254);
                                        }),
                      [](std::uint32_t a) {
                        // Takes the bytes from the highest down, without leading zeros, so the
                        // text is an address the gates can parse.
                        return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 0xFF) + "." +
                               std::to_string((a >> 8) & 0xFF) + "." + std::to_string(a & 0xFF);
                      });
}

rc::Gen<Header> gen_header() {
  // Mixes names and values the gates look for with arbitrary text. Arbitrary strings alone would
  // hardly ever spell "Host" or a live token, and the deeper branches would go untested.
  return rc::gen::construct<Header>(
      rc::gen::oneOf(
          rc::gen::element<std::string>("Host", "host", "x-zulto-token", "origin", "via", "forwarded",
                                        "x-forwarded-for", "cf-ray", "sec-fetch-site", "X-Real-IP"),
          rc::gen::arbitrary<std::string>()),
      rc::gen::oneOf(rc::gen::element<std::string>("192.168.0.20:8790", "127.0.0.1:8790", "localhost:8790",
                                                   "shop-mac.local", "http://127.0.0.1:8790", "same-origin",
                                                   std::string(kOwnerTok), std::string(kTunnelHost)),
                     rc::gen::arbitrary<std::string>()));
}

rc::Gen<std::string> gen_target() {
  // Besides real paths it gives an absolute target, a lone "?" and the empty string, which the
  // path and query splitting must also survive.
  return rc::gen::oneOf(rc::gen::element<std::string>("/", "/admin", "/lan/hello", "/api/admin/status",
                                                      "/buy", "/vezav-a.png", "http://x/admin?q", "?", ""),
                        rc::gen::arbitrary<std::string>());
}

RC_GTEST_PROP(GateAnyRequest, never_fails_and_an_internet_client_is_never_inside, ()) {
  // Remote administration is left at its default, and the RemoteOff check at the end holds only
  // while that default is off.
  server::ServerState state;
  **state.owner_token->lock() = std::string(kOwnerTok);
  **state.tokens_expire_at->lock() = server::token_clock() + 3600;
  Request r;
  r.target = *gen_target();
  r.headers = *rc::gen::container<std::vector<Header>>(gen_header());
  const bool public_peer = *rc::gen::arbitrary<bool>();
  // Half the draws use a public address, for which the result is known. The others use inside
  // addresses or arbitrary text, where only the agreement between the calls is checked.
  r.peer =
      Peer{public_peer ? *gen_public_ipv4()
                       : *rc::gen::oneOf(rc::gen::element<std::string>("127.0.0.1", "192.168.0.31", "::1"),
                                         rc::gen::arbitrary<std::string>()),
           *rc::gen::arbitrary<std::uint16_t>()};
  const int outer = *rc::gen::inRange(0, 3);
  // Of the three draws 0 notes the outer request as inside, 1 as outside, and 2 leaves the field
  // unset. A verdict of inside must not help a public client, since this request has an address of
  // its own.
  if (outer < 2) r.outer_outside = outer == 1;

  const auto path = server::request_path(r.target);
  (void)server::request_query(r.target);
  const bool outside = server::from_outside(r);
  const bool blocked = server::outside_blocked(state, r, path);
  const auto answer = server::outside_gate(state, r);
  // outside_gate must refuse exactly when outside_blocked does for the path taken from the same
  // target. The calls whose results are dropped are run to show that they return: RapidCheck
  // counts an exception as a failure.
  RC_ASSERT(answer.has_value() == blocked);
  (void)server::trusted_loopback_request(r, true);
  (void)server::role_of(state, r);
  (void)server::admin_authed_reason(state, r);

  // Holds whatever the generated headers claim, be it a private Host, a loopback Origin or the
  // owner's token. The paths are given here and not generated, because a generated one may be on
  // the customer list and rightly pass.
  if (public_peer) {
    RC_ASSERT(outside);
    RC_ASSERT(server::outside_blocked(state, r, "/admin"));
    RC_ASSERT(server::outside_blocked(state, r, "/lan/x"));
    RC_ASSERT(!server::trusted_loopback_request(r, false));
    // The tokens were set to be live above, so expiry cannot answer first, and RemoteOff is
    // expected even when the generated headers carry the right token.
    RC_ASSERT(server::admin_authed_reason(state, r) == AuthFail::RemoteOff);
  }
}

}  // namespace
