#include <cstdint>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/standin.h"
#include "window/session.h"

namespace window_testing {
namespace {

using PhoneLinksWindow = WindowTest;

// The "가게" settings pane starts the phone server when it opens and shows
// its four links as QR pictures with the address phones reach.
const std::string kPhoneLinksProbe = quitting_probe(R"js(  (async () => {
    const seen = {};
    const pane = () => document.querySelector('#page-settings [data-group="phone"]');
    const drawn = () => [...(pane()?.querySelectorAll('.phone-qr-img') ?? [])].filter((img) => img.complete && img.naturalWidth > 0);
    document.querySelector('[data-page="settings"]').click();
    // The panes answer clicks once the page's chunk has mounted them.
    seen.mounted = await until(() => pane() && document.querySelector('#page-settings [data-group="sweep"]'));
    document.querySelector('.pane-link[data-pane="shop"]').click();
    seen.links = await until(() => drawn().length === 4 || pane()?.querySelector('.phone-links .state-error'));
    pane()?.scrollIntoView({ block: 'start' });
    await shot('phone-links');
    seen.images = drawn().length;
    seen.ip = pane()?.querySelector('.phone-ip')?.textContent ?? null;
    seen.port = pane()?.querySelector('.phone-port')?.textContent ?? null;
    seen.error = pane()?.querySelector('.phone-links .state-error')?.textContent ?? null;
    seen.remote = pane()?.querySelector('#remote-admin')?.getAttribute('aria-checked') ?? null;
    // The status page's cards read the server the pane started.
    document.querySelector('.status-row[data-row="node"]').click();
    const relayNow = () => [...document.querySelectorAll('[data-part="relay"] .fact')].find((f) => f.querySelector('dt')?.textContent === '지금');
    await until(() => relayNow());
    document.querySelector('.part[data-part="server"]')?.scrollIntoView({ block: 'start' });
    await shot('phone-status');
    seen.relay = relayNow()?.querySelector('dd')?.textContent ?? null;
    seen.server = document.querySelector('[data-part="server"] .part-line')?.textContent ?? null;
    document.title = 'PROBE ' + JSON.stringify(seen);

)js" + kQuitWhenAsked);

TEST_F(PhoneLinksWindow, the_shop_pane_starts_the_phone_server_and_shows_four_qr_codes_and_the_address) {
  standin::Node node;
  // The port is probed free before the program binds it; a test beside this
  // one can take it in between, and the pane then says so. Another port then.
  constexpr int kAttempts = 4;
  for (int attempt = 1;; ++attempt) {
    const std::uint16_t phone_port = standin::free_port();
    Options options;
    options.script = kPhoneLinksProbe;
    options.env = {"LANGUAGE=ko", "LANG=ko_KR.UTF-8", "SABLEWICK_PHONE_PORT=" + std::to_string(phone_port),
                   "SABLEWICK_PHONE_BIND=127.0.0.1"};
    options.prepare = [&](const fs::path& home) {
      // A wallet computer starts no phone server of its own, so the pane's is the first.
      make_app(home, "wallet", node);
    };
    Session session(options);
    ASSERT_TRUE(session.ready());
    ASSERT_TRUE(take_shots(session, {"phone-links"}));
    ASSERT_TRUE(take_shots(session, {"phone-status"}));
    Json seen;
    ASSERT_TRUE(session.report(seen));
    const std::string taken = std::to_string(phone_port) + " 포트를 다른 프로그램이 쓰고 있습니다";
    if (attempt < kAttempts && seen["error"].is_string() && seen["error"].get<std::string>().starts_with(taken)) {
      ASSERT_NO_FATAL_FAILURE(quit_through_the_dialog(session));
      continue;
    }
    EXPECT_EQ(seen["mounted"], true) << seen.dump();
    EXPECT_EQ(seen["error"], nullptr) << seen.dump();
    EXPECT_EQ(seen["images"], 4) << seen.dump();
    // The address is the machine's own shop-network address, or 127.0.0.1 without one.
    EXPECT_TRUE(seen["ip"].is_string() && !seen["ip"].get<std::string>().empty()) << seen.dump();
    EXPECT_EQ(seen["port"], std::to_string(phone_port)) << seen.dump();
    EXPECT_EQ(seen["remote"], "false") << seen.dump();
    EXPECT_EQ(seen["relay"], "돌고 있습니다") << seen.dump();
    EXPECT_EQ(seen["server"], std::to_string(phone_port) + " 포트에서 돌고 있어요") << seen.dump();

    ASSERT_NO_FATAL_FAILURE(quit_through_the_dialog(session));
    return;
  }
}

}  // namespace
}  // namespace window_testing
