// Every address of the phone server the program gives out or trusts follows
// the port it listens on: a printed table sheet, a role link or a published
// shop address with another port would point at nothing.
#include "common/phone_port.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "common/json.h"
#include "host/tunnel.h"
#include "server/gates.h"
#include "server/phone_http.h"
#include "server/phone_static.h"
#include "server/server_state.h"
#include "server/server_tokens.h"
#include "server/shop_routes.h"
#include "server/table_qr.h"
#include "shell/embedded.h"
#include "support/testing.h"

namespace phone_port_test {
namespace {

using testing_support::EnvGuard;

// The desk's own web view asking on `host`.
server::Request desk_view(const std::string& host) {
  server::Request request;
  request.method = "GET";
  request.target = "/wallet";
  request.headers = {{"Host", host}};
  request.peer = server::Peer{"127.0.0.1", 41000};
  return request;
}

TEST(PhonePort, the_setting_is_a_port_number_or_the_default) {
  struct Case {
    std::optional<std::string> setting;
    std::uint16_t port;
  };
  const Case cases[] = {{std::nullopt, 8790}, {"18790", 18790}, {" 1 ", 1},   {"65535", 65535}, {"0", 8790},
                        {"65536", 8790},      {"80a", 8790},     {"-1", 8790}, {"", 8790}};
  for (const Case& c : cases) {
    EnvGuard port("SABLEWICK_PHONE_PORT", c.setting);
    EXPECT_EQ(phone_port::configured(), c.port) << c.setting.value_or("(unset)");
  }
}

TEST(PhonePort, every_address_given_out_or_trusted_carries_the_configured_port) {
  testing_support::TempDir data;
  EnvGuard home("ZULTO_VEZAV_HOME", data.path().string());
  for (const std::string port : {"8790", "18791"}) {
    SCOPED_TRACE(port);
    const std::string other = port == "8790" ? "18791" : "8790";
    EnvGuard setting("SABLEWICK_PHONE_PORT", port);

    EXPECT_EQ(server::table_link("3", "192.168.0.7", ""), "http://192.168.0.7:" + port + "/?table=3");
    const auto [staff, scan] = server::role_urls("192.168.0.7", "aaa", "bbb", std::nullopt);
    EXPECT_EQ(staff, "sablewick-shop://192.168.0.7:" + port + "/staff#t=aaa");
    EXPECT_EQ(scan, "sablewick-shop://192.168.0.7:" + port + "/scan#t=bbb");

    server::ServerState state;
    **state.printed_ip->lock() = "192.168.0.7";
    ASSERT_TRUE(server::publish_from_desk(state, Json{{"name", "카페"}, {"currency", "RVN"}}, std::string()));
    EXPECT_EQ((**state.shop->lock()).value("gateway", ""), "http://192.168.0.7:" + port);

    EXPECT_TRUE(server::trusted_loopback_request(desk_view("127.0.0.1:" + port), false));
    EXPECT_TRUE(server::trusted_loopback_request(desk_view("localhost:" + port), false));
    EXPECT_FALSE(server::trusted_loopback_request(desk_view("127.0.0.1:" + other), false));

    EXPECT_TRUE(tunnel::share_allowed("http://127.0.0.1:" + port + "/shops"));
    EXPECT_FALSE(tunnel::share_allowed("http://127.0.0.1:" + other + "/shops"));

    // What a phone that opened the wallet page is told to use on this computer.
    const auto notice = server::wallet_page(desk_view("192.168.0.7:" + port));
    EXPECT_NE(notice.body.find("http://127.0.0.1:" + port + "/wallet"), std::string::npos);

    // The desk's pages may show the phone server's pictures and pages.
    const std::string policy = embedded::content_policy();
    EXPECT_NE(policy.find("img-src 'self' data: blob: https: http://127.0.0.1:8080 http://127.0.0.1:" + port + ";"),
              std::string::npos)
        << policy;
    EXPECT_EQ(policy.find("127.0.0.1:" + other), std::string::npos) << policy;
  }
}

}  // namespace
}  // namespace phone_port_test
