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

}  // namespace
}  // namespace window_testing
