#include <chrono>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/standin.h"
#include "window/desk_files.h"
#include "window/session.h"

namespace window_testing {
namespace {

using OrdersWindow = WindowTest;

// The shop page's orders tab: a paid order payment of the stand-in's wallet
// that the order book does not hold yet shows as paid, with its table label
// from the sales ledger as plain text; its button moves it on through the
// desk's own command, which gives it the day's first ticket.
const std::string kOrdersProbe = quitting_probe(R"js(  (async () => {
    const seen = {};
    document.querySelector('[data-page="shop"]').click();
    await until(() => document.querySelector('.tab-link[data-shop-tab="orders"]'));
    document.querySelector('.tab-link[data-shop-tab="orders"]').click();
    seen.listed = await until(() => document.querySelectorAll('.orders .order-row').length === 1);
    seen.state = text('.order-row .order-state');
    seen.table = text('.order-row .order-table');
    seen.injected = document.querySelector('.orders img') !== null || window.hit === 1;
    seen.button = text('.order-row .order-next');
    await shot('orders');
    document.querySelector('.order-row .order-next')?.click();
    seen.moved = await until(() => text('.order-row .order-state') === '만드는 중');
    seen.ticket = text('.order-row .order-ticket');
    seen.next = text('.order-row .order-next');
    document.title = 'PROBE ' + JSON.stringify(seen);
)js" + kQuitWhenAsked);

TEST_F(OrdersWindow, the_orders_tab_moves_a_paid_order_and_shows_its_table_as_text) {
  standin::Node node;
  const Today today = today_utc();
  const std::string evil = "<img src=x onerror=\"window.hit=1\">";
  Options options;
  options.script = kOrdersProbe;
  options.env = desk_env();
  // No market is asked outside this computer.
  for (const char* market : {"UPBIT", "BITHUMB", "BINANCE", "OKX", "FRANKFURTER", "FX_FALLBACK"})
    options.env.push_back(std::string("SABLEWICK_") + market + "_URL=https://127.0.0.1:9");
  options.prepare = [&](const fs::path& home) {
    const fs::path app = make_app(home, "shop", node);
    fs::create_directories(app / "ledger");
    const std::string address = pay_an_order(node);
    Json row =
        sale_row(today.now, address, Json::array({Json{{"name", "카페라떼"}, {"qty", 1}}}), 4500, 147.5);
    row["table"] = evil;
    testing_support::write_file(app / "ledger" / today.month_file, row.dump() + "\n");
  };
  Session session(options);
  ASSERT_TRUE(session.ready());
  ASSERT_TRUE(take_shots(session, {"orders"}));
  Json seen;
  ASSERT_TRUE(session.report(seen));

  EXPECT_EQ(seen["listed"], true) << seen.dump();
  EXPECT_EQ(seen["state"], "결제 확인") << seen.dump();
  EXPECT_EQ(seen["table"], evil) << seen.dump();
  EXPECT_EQ(seen["injected"], false) << seen.dump();
  EXPECT_EQ(seen["button"], "만들기 시작") << seen.dump();
  EXPECT_EQ(seen["moved"], true) << seen.dump();
  EXPECT_EQ(seen["ticket"], "#1") << seen.dump();
  EXPECT_EQ(seen["next"], "준비 완료") << seen.dump();

  ASSERT_NO_FATAL_FAILURE(quit_through_the_dialog(session));
}


// The sidebar's 「내 가게」 count: the order list starts in the background a
// moment after the window opens in the shop mode; a customer's payment that
// comes while the owner is on the home page is counted on the link, and
// having the orders tab on screen clears it.
const std::string kUnseenProbe = quitting_probe(R"js(  (async () => {
    const seen = {};
    const count = () => document.querySelector('.nav-link[data-page="shop"] .count');
    seen.started = await until(() => text('#page-shop [data-slot="orders"]').includes('받은 주문 결제가 없습니다.'), 600);
    seen.hiddenBefore = count().hidden;
    document.title = 'WAIT orders-read';
    seen.counted = await until(() => !count().hidden, 900);
    seen.count = count().textContent;
    seen.onHome = document.querySelector('#page-home').classList.contains('on');
    // 「내 가게」 sits under 「더 보기」, folded away when the window opens.
    const more = document.querySelector('.nav-more-toggle');
    if (more.getAttribute('aria-expanded') !== 'true') more.click();
    seen.linkShown = await until(() => count().offsetParent !== null);
    await shot('badge-unseen-orders');
    document.querySelector('[data-page="shop"]').click();
    await until(() => document.querySelector('.tab-link[data-shop-tab="orders"]'));
    seen.stillCounted = !count().hidden;
    document.querySelector('.tab-link[data-shop-tab="orders"]').click();
    seen.listed = await until(() => document.querySelectorAll('.orders .order-row').length === 1);
    seen.cleared = await until(() => count().hidden);
    document.title = 'PROBE ' + JSON.stringify(seen);
)js" + kQuitWhenAsked);

TEST_F(OrdersWindow, counts_a_paid_order_on_the_shop_link_while_the_owner_is_elsewhere_and_clears_on_sight) {
  standin::Node node;
  Options options;
  options.script = kUnseenProbe;
  options.env = desk_env();
  for (const char* market : {"UPBIT", "BITHUMB", "BINANCE", "OKX", "FRANKFURTER", "FX_FALLBACK"})
    options.env.push_back(std::string("SABLEWICK_") + market + "_URL=https://127.0.0.1:9");
  options.prepare = [&](const fs::path& home) { make_app(home, "shop", node); };
  Session session(options);
  ASSERT_TRUE(session.ready());
  // The list has been read once with nothing in it; now a customer pays.
  ASSERT_TRUE(session.wait_for("main title WAIT orders-read", std::chrono::seconds(180))) << session.page_death();
  pay_an_order(node);
  ASSERT_TRUE(take_shots(session, {"badge-unseen-orders"}));
  Json seen;
  ASSERT_TRUE(session.report(seen));

  EXPECT_EQ(seen["started"], true) << seen.dump();
  EXPECT_EQ(seen["hiddenBefore"], true) << seen.dump();
  ASSERT_EQ(seen["counted"], true) << seen.dump();
  EXPECT_EQ(seen["count"], "1") << seen.dump();
  EXPECT_EQ(seen["onHome"], true) << seen.dump();
  EXPECT_EQ(seen["linkShown"], true) << seen.dump();
  EXPECT_EQ(seen["stillCounted"], true) << "the shop's first tab is not the orders" << seen.dump();
  EXPECT_EQ(seen["listed"], true) << seen.dump();
  EXPECT_EQ(seen["cleared"], true) << seen.dump();

  ASSERT_NO_FATAL_FAILURE(quit_through_the_dialog(session));
}

}  // namespace
}  // namespace window_testing
