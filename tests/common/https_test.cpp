/*
 * Drives the https client against local server doubles. A test typically registers replies by
 * method and path, builds a client from Options, sends a request, and then checks the result
 * together with what the server recorded, so a refusal can be told from a request that got
 * through. Failures carry a stage and a timed_out flag, which show which rule ended the request.
 * The scripted silences far outlast the limit under test, so a limit that did not work shows as a
 * wrong stage or a long hang.
 */
#include "common/https.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <unistd.h>

#include <gtest/gtest.h>

#include "doubles/https_double.h"
#include "support/testing.h"

namespace {

using namespace std::chrono_literals;
using doubles::HttpReply;
using doubles::HttpsDouble;
using testing_support::EnvGuard;

// Unwraps the build result so that tests can chain a call onto it. A failed build throws, which
// GoogleTest reports as a failure of the running test, so an empty result is not dereferenced.
https::Client client(https::Options options = {}) {
  auto c = https::build(std::move(options));
  if (!c) throw std::runtime_error(c.error());
  return std::move(*c);
}

TEST(Https, an_unusable_extra_ca_file_fails_the_build) {
  testing_support::TempDir dir;
  testing_support::write_file(dir / "empty.pem", "not a certificate\n");
  for (const auto& path : {dir / "missing.pem", dir / "empty.pem"}) {
    // The guard must be in place before the build, which reads the variable: it names first a file
    // that does not exist, then one that exists but holds no certificate.
    EnvGuard ca("SABLEWICK_EXTRA_CA", path.string());
    const auto c = https::build({});
    ASSERT_FALSE(c) << path;
    EXPECT_NE(c.error().find(path.string()), std::string::npos) << c.error();
  }
}

TEST(Https, host_of_takes_the_host_name_alone) {
  // The user part, port and path are dropped, and text that is no URL gives an empty host instead
  // of an error.
  struct Case {
    const char* url;
    const char* host;
  } cases[] = {
      {"https://blockbook.example", "blockbook.example"},
      {"https://blockbook.example:8443/api", "blockbook.example"},
      {"https://user@127.0.0.1:50002/", "127.0.0.1"},
      {"not a url", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(https::host_of(c.url), c.host) << c.url;
}

TEST(Https, a_blank_setting_falls_back) {
  {
    // Surrounding spaces are trimmed off the value, and a value of spaces alone counts as no
    // setting.
    EnvGuard e("SABLEWICK_TEST_SETTING", "  https://x.example  ");
    EXPECT_EQ(https::setting("SABLEWICK_TEST_SETTING", "fallback"), "https://x.example");
  }
  for (const char* blank : {"", "   "}) {
    EnvGuard e("SABLEWICK_TEST_SETTING", std::string(blank));
    EXPECT_EQ(https::setting("SABLEWICK_TEST_SETTING", "fallback"), "fallback");
  }
  EnvGuard unset("SABLEWICK_TEST_SETTING", std::nullopt);
  EXPECT_EQ(https::setting("SABLEWICK_TEST_SETTING", "fallback"), "fallback");
}

class HttpsIntegration : public ::testing::Test {
 protected:
  HttpsDouble server;
  // Declared after server because its initializer asks server for the CA file, and members are
  // built in declaration order. Clients built while the fixture lives therefore trust this double
  // unless a test overrides the variable.
  EnvGuard ca{"SABLEWICK_EXTRA_CA", server.ca_file().string()};
};

TEST_F(HttpsIntegration, trusts_the_extra_authority_beside_the_system_store) {
  server.on("GET", "/x", HttpReply::json({{"a", 1}}, 201));
  https::Options o;
  o.user_agent = "Sablewick test";
  auto c = client(o);
  const auto r = c.get(server.base_url() + "/x", {{"accept", "application/json"}});
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->status, 201);
  EXPECT_EQ(r->body, R"({"a":1})");
  const auto seen = server.requests().at(0);
  EXPECT_EQ(seen.header("accept"), "application/json");
  EXPECT_EQ(seen.header("user-agent"), "Sablewick test");

  // The same client also answers for "localhost", the certificate's other name.
  const auto again = c.get("https://localhost:" + std::to_string(server.port()) + "/x");
  ASSERT_TRUE(again) << again.error().text;
}

TEST_F(HttpsIntegration, refuses_a_server_no_trusted_authority_signed) {
  // Overrides the fixture's setting, leaving the system store alone. The certificate is then
  // rejected during the handshake, so the error is at Send and the server counts no request.
  EnvGuard no_ca("SABLEWICK_EXTRA_CA", std::nullopt);
  server.on("GET", "/x", HttpReply::json({{"a", 1}}));
  const auto r = client().get(server.base_url() + "/x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().stage, https::Stage::Send);
  EXPECT_EQ(server.count("/x"), 0u);
}

// The authorities are read once and shared, kept per text of the extra file:
// the same file written again with another authority trusts that one alone.
TEST_F(HttpsIntegration, an_extra_authority_file_written_again_trusts_its_new_authority_only) {
  HttpsDouble other;
  server.on("GET", "/x", HttpReply::json({{"a", 1}}));
  other.on("GET", "/x", HttpReply::json({{"b", 2}}));
  testing_support::TempDir dir;
  const auto file = dir / "extra.pem";
  EnvGuard extra("SABLEWICK_EXTRA_CA", file.string());
  // Rewrites the file right away and returns a probe that builds a new client per call. The probes
  // share that one file, so first may be used only until second is made; after that both would see
  // the other authority.
  const auto trusted = [&](const HttpsDouble& by) {
    testing_support::write_file(file, testing_support::read_file(by.ca_file()));
    return [&](const HttpsDouble& at) { return client().get(at.base_url() + "/x").has_value(); };
  };
  for (int round = 0; round < 2; ++round) {  // the second round reads the kept stores
    auto first = trusted(server);
    EXPECT_TRUE(first(server)) << round;
    EXPECT_FALSE(first(other)) << round;
    auto second = trusted(other);
    EXPECT_TRUE(second(other)) << round;
    EXPECT_FALSE(second(server)) << round;
  }
}

TEST_F(HttpsIntegration, reaches_only_https_addresses) {
  const auto r = client().get("http://127.0.0.1:" + std::to_string(server.port()) + "/x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().stage, https::Stage::Send);
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpsIntegration, posts_the_body_with_the_given_headers) {
  server.on("POST", "/send", HttpReply::json({{"result", "ok"}}));
  const std::string big(5000, 'a');  // past the size where a client would wait for "100 Continue"
  const auto r = client().post(server.base_url() + "/send", {{"content-type", "text/plain"}}, big);
  ASSERT_TRUE(r) << r.error().text;
  const auto seen = server.requests().at(0);
  EXPECT_EQ(seen.body, big);
  EXPECT_EQ(seen.header("content-type"), "text/plain");
}

TEST_F(HttpsIntegration, does_not_follow_redirects_unless_asked) {
  HttpReply moved = HttpReply::text("", 302);
  moved.headers = {{"Location", "/there"}};
  server.on("GET", "/here", moved);
  server.on("GET", "/there", HttpReply::text("arrived"));

  const auto stay = client().get(server.base_url() + "/here");
  ASSERT_TRUE(stay) << stay.error().text;
  EXPECT_EQ(stay->status, 302);
  EXPECT_EQ(server.count("/there"), 0u);

  https::Options follow;
  follow.follow_redirects = true;
  const auto go = client(follow).get(server.base_url() + "/here");
  ASSERT_TRUE(go) << go.error().text;
  EXPECT_EQ(go->body, "arrived");

  // Following never drops to plain HTTP.
  moved.headers = {{"Location", "http://127.0.0.1:" + std::to_string(server.port()) + "/there"}};
  server.on("GET", "/down", moved);
  EXPECT_FALSE(client(follow).get(server.base_url() + "/down"));
  // The single hit is from the followed /here above; the downgraded hop adds none.
  EXPECT_EQ(server.count("/there"), 1u);
}

TEST_F(HttpsIntegration, the_time_out_covers_waiting_and_reading) {
  struct Case {
    const char* name;
    HttpReply reply;
    https::Stage stage;
  };
  // The limit leaves the connection and the TLS handshake ample time on a busy
  // machine; the server's silences outlast it many times over, so only the
  // stage being timed can be the one that runs out.
  HttpReply silent = HttpReply::text("late");
  silent.delay = 120s;
  HttpReply stalls = HttpReply::text("late");
  stalls.stall_after_headers = 120s;
  // No headers arrive from /silent in time, so the wait ends in Send; /stalls has sent its
  // headers, so the wait ends in Read. Both must be flagged as timed out by the same 4 s limit.
  const Case cases[] = {{"/silent", silent, https::Stage::Send}, {"/stalls", stalls, https::Stage::Read}};
  https::Options o;
  o.timeout = 4s;
  for (const auto& c : cases) {
    server.on("GET", c.name, c.reply);
    const auto start = std::chrono::steady_clock::now();
    const auto r = client(o).get(server.base_url() + c.name);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().stage, c.stage) << c.name;
    EXPECT_TRUE(r.error().timed_out) << c.name;
    // Half of the server's 120 s silence: generous to a slow machine, yet out of reach for a
    // client that waited the silence out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 60s) << c.name;
  }
}

TEST_F(HttpsIntegration, refuses_bodies_past_the_limit_whether_declared_or_streamed) {
  struct Case {
    const char* name;
    HttpReply reply;
    bool ok;
  };
  HttpReply declared = HttpReply::text("short");
  declared.declared_length = 1001;
  declared.stall_after_headers = 120s;  // refused on the declaration, before any wait for the body
  HttpReply streamed = HttpReply::text(std::string(1001, 'x'));
  // A chunked reply announces no length, so the limit can only be applied while bytes are counted:
  // 1,001 is refused and 1,000, exactly max_body, is taken.
  streamed.chunked = true;
  HttpReply exact = HttpReply::text(std::string(1000, 'x'));
  exact.chunked = true;
  const Case cases[] = {
      {"/declared", declared, false}, {"/streamed", streamed, false}, {"/exact", exact, true}};
  https::Options o;
  o.max_body = 1000;
  // Shorter than the 120 s stall, so a client that waited for the declared body would fail by
  // time-out and not as TooLarge.
  o.timeout = 10s;
  for (const auto& c : cases) {
    server.on("GET", c.name, c.reply);
    const auto r = client(o).get(server.base_url() + c.name);
    ASSERT_EQ(r.has_value(), c.ok) << c.name;
    if (!c.ok) {
      EXPECT_EQ(r.error().stage, https::Stage::TooLarge) << c.name;
    }
  }
}

TEST_F(HttpsIntegration, require_2xx_refuses_other_statuses_before_the_body) {
  HttpReply error = HttpReply::text("oops", 500);
  error.stall_after_headers = 120s;  // a client that waited for the body would time out
  server.on("GET", "/x", error);
  https::Options o;
  o.require_2xx = true;
  o.timeout = 10s;
  const auto r = client(o).get(server.base_url() + "/x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().stage, https::Stage::Status);
  EXPECT_FALSE(r.error().timed_out);
}

// A key in a header must reach only the host the caller named.
TEST_F(HttpsIntegration, a_request_with_a_key_never_follows_a_redirect) {
  // It shares the first server's authority, so a followed redirect would succeed; the empty
  // request list below is then owed to the key and not to a certificate error.
  HttpsDouble elsewhere{doubles::SameCaAs{server}};
  HttpReply moved = HttpReply::text("", 307);
  moved.headers = {{"Location", elsewhere.base_url() + "/there"}};
  server.on("GET", "/here", moved);
  elsewhere.on("GET", "/there", HttpReply::text("arrived"));
  https::Options follow;
  follow.follow_redirects = true;
  // The names come in mixed case because header names are case-insensitive. The redirect is handed
  // back as an ordinary result with status 307, not as an error.
  for (const char* name : {"Authorization", "x-api-key", "X-Goog-Api-Key"}) {
    const auto r = client(follow).get(server.base_url() + "/here", {{name, "secret-secret-secret"}});
    ASSERT_TRUE(r) << name << ": " << r.error().text;
    EXPECT_EQ(r->status, 307) << name;
  }
  // Has to come before the request without a key, which does reach this server.
  EXPECT_TRUE(elsewhere.requests().empty());
  // Without one the same client follows.
  const auto r = client(follow).get(server.base_url() + "/here", {{"accept", "text/plain"}});
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->body, "arrived");
}

TEST_F(HttpsIntegration, the_cancel_flag_ends_a_stalled_transfer) {
  struct Case {
    const char* name;
    HttpReply reply;
  };
  HttpReply silent = HttpReply::stall();
  HttpReply stalls = HttpReply::text("late");
  stalls.stall_after_headers = 1h;
  for (const Case& c : {Case{"/silent", silent}, Case{"/stalls", stalls}}) {
    server.on("GET", c.name, c.reply);
    https::Limits limits;
    limits.cancel = std::make_shared<std::atomic<bool>>(false);
    std::thread canceller([&] {
      // Once the server holds the request, the caller gives up.
      while (server.count(c.name) == 0)
        std::this_thread::sleep_for(10ms);
      limits.cancel->store(true);
    });
    https::Options o;
    // An hour, so only the flag can end the wait; the result must say Cancelled and not timed out.
    o.timeout = 1h;
    const auto r = client(o).get(server.base_url() + c.name, {}, limits);
    // Joined before the assertions: a failing ASSERT returns from the test, and destroying a
    // thread that is still joinable calls std::terminate.
    canceller.join();
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().stage, https::Stage::Cancelled) << c.name;
    EXPECT_FALSE(r.error().timed_out) << c.name;
  }
}

TEST_F(HttpsIntegration, headers_only_answers_the_status_without_waiting_for_the_body) {
  HttpReply slow = HttpReply::text("never read", 401);
  slow.stall_after_headers = 1h;
  server.on("GET", "/x", slow);
  https::Options o;
  o.timeout = 1h;
  https::Limits limits;
  // The call returns once the status is known, so the body stays empty although the reply has
  // text, and 401 counts as an answer, not an error.
  limits.headers_only = true;
  const auto r = client(o).get(server.base_url() + "/x", {}, limits);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->status, 401);
  EXPECT_EQ(r->body, "");
}

TEST_F(HttpsIntegration, a_request_may_set_its_own_limits) {
  server.on("GET", "/big", HttpReply::text(std::string(2000, 'x')));
  https::Options o;
  o.max_body = 100;
  // Limits given with a request take precedence over the client's Options: 2,000 bytes fail
  // against 100 but pass against 4,000, and further down 3 s replaces an hour.
  https::Limits wider;
  wider.max_body = 4000;
  EXPECT_FALSE(client(o).get(server.base_url() + "/big"));
  EXPECT_TRUE(client(o).get(server.base_url() + "/big", {}, wider));

  HttpReply silent = HttpReply::stall();
  server.on("GET", "/silent", silent);
  https::Options patient;
  patient.timeout = 1h;
  https::Limits brief;
  brief.timeout = 3s;
  const auto r = client(patient).get(server.base_url() + "/silent", {}, brief);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().timed_out);
}

TEST(HttpsPlain, plain_http_only_to_an_accepted_host_and_never_with_a_key) {
  HttpsDouble local{doubles::PlainHttp{}};
  local.on("GET", "/v1/models", HttpReply::json({{"data", Json::array()}}));
  const std::string url = local.base_url() + "/v1/models";
  // Without a plain_http_host predicate the address fails at Send; with one, a host it turns down
  // or a request carrying a key fails as Refused.
  EXPECT_EQ(client().get(url).error().stage, https::Stage::Send);
  https::Options o;
  o.plain_http_host = [](std::string_view host) { return host == "127.0.0.1"; };
  const auto ok = client(o).get(url);
  ASSERT_TRUE(ok) << ok.error().text;
  EXPECT_EQ(ok->status, 200);
  for (const char* name : {"authorization", "X-API-KEY", "x-goog-api-key"})
    EXPECT_EQ(client(o).get(url, {{name, "secret"}}).error().stage, https::Stage::Refused) << name;
  https::Options elsewhere;
  elsewhere.plain_http_host = [](std::string_view host) { return host == "localhost"; };
  EXPECT_EQ(client(elsewhere).get(url).error().stage, https::Stage::Refused);
  // Only the accepted request without a key reached the server; the other five were stopped before
  // it.
  EXPECT_EQ(local.count("/v1/models"), 1u);
}

// A server that takes the connection and never answers the handshake: only
// the connect limit can end the wait, the request's own is an hour.
TEST(HttpsConnect, the_connect_limit_covers_the_handshake) {
  std::uint16_t port = 0;
  // The kernel completes the TCP connection for a listening socket by itself, so connecting
  // succeeds and the client's TLS hello is left unanswered.
  const int fd = testing_support::bind_loopback(&port, true);  // listening, never accepting
  https::Options o;
  o.timeout = 1h;
  o.connect_timeout = 2s;
  const auto r = client(o).get("https://127.0.0.1:" + std::to_string(port) + "/x");
  ::close(fd);
  ASSERT_FALSE(r);
  // The handshake belongs to Send, and timed_out tells this apart from a refused certificate or
  // connection.
  EXPECT_EQ(r.error().stage, https::Stage::Send);
  EXPECT_TRUE(r.error().timed_out);
}

}  // namespace
