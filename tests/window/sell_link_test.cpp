#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "host/tunnel.h"
#include "support/standin.h"
#include "window/session.h"

namespace window_testing {
namespace {

using SellLinkWindow = WindowTest;

// The assets page's sell sheet in the real program: an asset the wallet
// holds is offered for RVN, the sheet publishes it and shows its buy link
// with the QR picture; closed, the sale box keeps the offer with its link.
// `before` runs first (the outside connection switched on), `reach` reads
// what the sheet offers for spreading the link, and `after` runs last.
std::string sell_probe(std::string_view before, std::string_view reach, std::string_view after) {
  return quitting_probe(std::string(R"js(  (async () => {
    const seen = {};
)js") + std::string(before) + R"js(
    document.querySelector('[data-page="assets"]').click();
    seen.sellable = await until(() => document.querySelector('[data-asset="BOMCAFE"] .sell-btn'));
    document.querySelector('[data-asset="BOMCAFE"] .sell-btn')?.click();
    seen.sheet = await until(() => document.querySelector('.sell-sheet [name="qty"]'));
    type('.sell-sheet [name="qty"]', '2');
    type('.sell-sheet [name="price"]', '3');
    type('.sell-sheet [name="currency"]', 'RVN');
    await shot('sell-sheet-terms');
    document.querySelector('.sell-sheet form')?.requestSubmit();
    seen.qr = await until(() => document.querySelector('.sell-sheet .sell-qr-img')?.complete);
    seen.title = text('.sell-sheet .modal-title');
    seen.summary = text('.sell-sheet .sell-summary');
    seen.link = text('.sell-sheet .sell-link');
    seen.problem = text('.sell-sheet .sell-problem');
)js" + std::string(reach) + R"js(
    document.querySelector('.sell-sheet .sell-close')?.click();
    seen.closed = await until(() => !document.querySelector('.sell-sheet'));
    seen.boxLink = text('.sale-offer .sale-link-text');
)js" + std::string(after) + R"js(
    document.title = 'PROBE ' + JSON.stringify(seen);
)js" + kQuitWhenAsked);
}

// A wallet holding 1,000 BOMCAFE, and the program in shop mode over it with
// its phone server on `phone_port` and `more` settings.
Options selling_options(standin::Node& node, std::uint16_t phone_port, std::initializer_list<std::string> more) {
  node.rpc("standin_set", Json::array({Json{{"blocks", 300}}}));
  const Json funds = node.rpc("getnewaddress", Json::array({""}));
  node.rpc("standin_pay", Json::array({Json{{"address", funds}, {"amount", 700}, {"confirmations", 1}}}));
  node.rpc("issue", Json::array({"BOMCAFE", 1000, "", "", 0, true, false}));
  node.rpc("generatetoaddress", Json::array({1, node.rpc("getnewaddress", Json::array({""}))}));
  Options options;
  options.env = desk_env({"SABLEWICK_PHONE_PORT=" + std::to_string(phone_port), "SABLEWICK_PHONE_BIND=127.0.0.1"});
  options.env.insert(options.env.end(), more);
  // Nothing is asked outside this computer.
  for (const char* outside :
       {"UPBIT", "BITHUMB", "BINANCE", "OKX", "FRANKFURTER", "FX_FALLBACK", "EXPLORER", "MAKER"})
    options.env.push_back(std::string("SABLEWICK_") + outside + "_URL=https://127.0.0.1:9");
  options.prepare = [&node](const fs::path& home) {
    const fs::path app = make_app(home, "shop", node);
    testing_support::write_file(app / "shop.json", Json{{"name", "봄 카페"}, {"currency", "RVN"}}.dump());
  };
  return options;
}

// One plain GET to the phone server on this computer: the whole answer.
std::string get(std::uint16_t port, const std::string& path) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {};
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) {
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\r\nConnection: close\r\n\r\n";
    if (::write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
      char buf[4096];
      for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 10000) <= 0) break;
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        answer.append(buf, static_cast<std::size_t>(n));
      }
    }
  }
  ::close(fd);
  return answer;
}

TEST_F(SellLinkWindow, the_sell_sheet_publishes_the_offer_and_shows_its_link_and_qr) {
  standin::Node node;
  const std::uint16_t phone_port = standin::free_port();
  Options options = selling_options(node, phone_port, {});
  options.script = sell_probe("", R"js(
    seen.wifi = text('.sell-sheet .sell-wifi-title');
    seen.outside = text('.sell-sheet .sell-outside');
    await shot('sell-sheet-link');
)js",
                              R"js(
    document.querySelector('.sale-box')?.scrollIntoView({ block: 'center' });
    await shot('sell-box-link');
)js");
  Session session(options);
  ASSERT_TRUE(session.ready());
  ASSERT_TRUE(take_shots(session, {"sell-sheet-terms", "sell-sheet-link", "sell-box-link"}));
  Json seen;
  ASSERT_TRUE(session.report(seen));

  EXPECT_EQ(seen["sellable"], true) << seen.dump();
  EXPECT_EQ(seen["sheet"], true) << seen.dump();
  ASSERT_EQ(seen["qr"], true) << seen.dump();
  EXPECT_EQ(seen["title"], "손님에게 보낼 링크") << seen.dump();
  EXPECT_EQ(seen["summary"], "2 × BOMCAFE · 3 RVN") << seen.dump();
  const std::string link = seen.value("link", "");
  ASSERT_TRUE(link.ends_with(":" + std::to_string(phone_port) + "/buy?id=BOMCAFE-3-1")) << seen.dump();
  EXPECT_EQ(seen["wifi"], "이 링크는 같은 wifi 안에서만 열립니다.") << seen.dump();
  EXPECT_EQ(seen["outside"], "바깥 연결 켜기") << seen.dump();
  EXPECT_EQ(seen["closed"], true) << seen.dump();
  EXPECT_EQ(seen["boxLink"], link) << seen.dump();

  // The phone server serves the published offer to the buy page.
  const std::string answer = get(phone_port, "/api/offer?id=BOMCAFE-3-1");
  ASSERT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
  const Json offer = Json::parse(answer.substr(answer.find("\r\n\r\n") + 4), nullptr, false);
  EXPECT_EQ(offer.value("asset", ""), "BOMCAFE") << answer;
  EXPECT_EQ(offer.value("qty", 0), 2) << answer;
  EXPECT_EQ(offer.value("rvn", 0.0), 3.0) << answer;
  EXPECT_EQ(offer.value("shop", ""), "봄 카페") << answer;
  EXPECT_EQ(offer.value("daily_cap", 0), 20) << answer;

  ASSERT_NO_FATAL_FAILURE(quit_through_the_dialog(session));
}

// With the outside connection on (our stand-in for the quick-tunnel client),
// the link carries the tunnel's public address and the sheet offers the share
// buttons; one opens its post in the browser (a script standing in for the
// system's opener). The tunnel is stopped again at once.
TEST_F(SellLinkWindow, a_public_link_gets_share_buttons_that_open_the_post) {
  standin::Node node;
  const std::uint16_t phone_port = standin::free_port();
  testing_support::TempDir dir;
  const fs::path cloudflared = dir.path() / "cloudflared";
  fs::copy_file(testing_support::binary_dir() / "tests" / "doubles" / "fake-cloudflared", cloudflared);
  fs::permissions(cloudflared, fs::perms::owner_all);
  const fs::path opener = dir.path() / "open";
  const fs::path opened = dir.path() / "opened";
  testing_support::write_file(opener, "#!/bin/sh\nprintf '%s' \"$1\" > '" + opened.string() + "'\n");
  fs::permissions(opener, fs::perms::owner_all);
  Options options = selling_options(node, phone_port,
                                    {"SABLEWICK_CLOUDFLARED_PLACES=" + cloudflared.string(),
                                     "SABLEWICK_FAKE_TUNNEL_SUFFIX=.trycloudflare.com",
                                     "SABLEWICK_SHARE_OPENER=" + opener.string()});
  // The program's start turns the outside connection on by itself once it
  // finds the client, so the probe's own start may come second.
  options.script = sell_probe("    seen.tunnel = await call('tunnel_start', { port: " + std::to_string(phone_port) + " });\n"
                              "    if (!seen.tunnel.ok && seen.tunnel.value === '이미 켜져 있습니다.') {\n"
                              "      const on = await call('tunnel_status');\n"
                              "      seen.tunnel = { ok: on.ok && on.value.running === true, value: on.value };\n"
                              "    }\n",
                              R"js(
    seen.shared = await until(() => document.querySelector('.sell-sheet .share-btn'));
    seen.shares = [...document.querySelectorAll('.sell-sheet .share-btn')].map((b) => b.textContent);
    seen.manual = [...document.querySelectorAll('.sell-sheet .sell-share-manual li')].map((li) => li.textContent);
    seen.wifi = !!document.querySelector('.sell-sheet .sell-wifi');
    await shot('sell-sheet-share');
    document.querySelector('.sell-sheet [data-share="x"]')?.click();
    await sleep(1500);
    seen.openFailed = text('.sell-sheet .sell-share-failed');
)js",
                              "    seen.stopped = await call('tunnel_stop');\n");
  Session session(options);
  ASSERT_TRUE(session.ready());
  ASSERT_TRUE(take_shots(session, {"sell-sheet-terms", "sell-sheet-share"}, "public-"));
  Json seen;
  ASSERT_TRUE(session.report(seen));

  ASSERT_EQ(seen["tunnel"]["ok"], true) << seen.dump();
  const std::string base = seen["tunnel"]["value"].value("url", "");
  ASSERT_TRUE(base.starts_with("https://")) << seen.dump();
  EXPECT_EQ(seen["link"], base + "/buy?id=BOMCAFE-3-1") << seen.dump();
  EXPECT_EQ(seen["wifi"], false) << seen.dump();
  EXPECT_EQ(seen["shares"], Json::array({"X", "스레드", "페이스북", "텔레그램", "라인", "왓츠앱"})) << seen.dump();
  EXPECT_EQ(seen["manual"],
            Json::array({"인스타그램 — 게시물에 링크를 넣을 수 없습니다. 저장한 QR 사진을 올리세요.",
                         "틱톡 — 게시물에 링크를 넣을 수 없습니다. 저장한 QR 사진을 올리세요.",
                         "카카오톡 — 카카오 개발자 앱키가 있어야 붙일 수 있습니다. 지금은 링크를 복사해 붙여넣으세요."}))
      << seen.dump();
  EXPECT_EQ(seen["openFailed"], "") << seen.dump();
  // The post carries the offer's words and its link as two values.
  const std::string post = testing_support::read_file(opened);
  EXPECT_TRUE(post.starts_with("https://")) << post;
  EXPECT_NE(post.find("/intent/tweet?text=2%20%C3%97%20BOMCAFE%20%C2%B7%203%20RVN&url=" +
                      tunnel::urlencode(base + "/buy?id=BOMCAFE-3-1")),
            std::string::npos)
      << post;
  EXPECT_EQ(seen["closed"], true) << seen.dump();

  ASSERT_NO_FATAL_FAILURE(quit_through_the_dialog(session));
}

}  // namespace
}  // namespace window_testing
