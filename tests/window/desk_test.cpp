/*
 * Follows a new shop owner through the desk while the practice node is the one in use. The page
 * script looks for the node's notice on three pages, takes a free shop name as far as the
 * new-asset sheet, and then waits on an empty orders tab. There the test steps in and pays an
 * order from outside, and the script watches it appear and moves it on to the next state. What it
 * saw comes back as one JSON report.
 */
#include <string>

#include <gtest/gtest.h>

#include "support/standin.h"
#include "window/desk_files.h"
#include "window/session.h"

namespace window_testing {
namespace {

using DeskWindow = WindowTest;

// The desk as a new owner meets it on a computer whose only node program is
// the shipped practice node: its notice on home, wallet and status; the free
// shop name's button opening the new-asset sheet on the root name; and the
// orders tab showing, marked, a payment that came while it was open, with no
// press of "새로 고침".
const std::string kDeskProbe = quitting_probe(R"js(  (async () => {
    const seen = {};
    const notice = (page) => document.querySelector(`#page-${page} [data-standin] .standin-notice`);
    const shown = (el) => Boolean(el) && el.offsetParent !== null;
    seen.home = await until(() => shown(notice('home')));
    seen.homeTitle = text('#page-home .standin-notice .standin-title');
    await shot('standin-home');
    document.querySelector('[data-page="wallet"]').click();
    seen.wallet = await until(() => shown(notice('wallet')));
    document.querySelector('.status-row[data-row="node"]').click();
    seen.parts = await until(() => shown(notice('parts')));

    document.querySelector('[data-page="shop"]').click();
    await until(() => document.querySelector('#shop-name-input'));
    const input = document.querySelector('#shop-name-input');
    input.value = 'my cafe';
    input.dispatchEvent(new Event('input', { bubbles: true }));
    document.querySelector('#shop-name-check').click();
    seen.button = await until(() => document.querySelector('#shop-name-register') || document.querySelector('.shop-name-answer .notice.warn'));
    seen.buttonText = text('#shop-name-register');
    seen.answer = text('.shop-name-answer');
    document.querySelector('[data-card="shop-name"]')?.scrollIntoView({ block: 'start' });
    await shot('name-card');
    document.querySelector('#shop-name-register')?.click();
    seen.wizard = await until(() => document.querySelector('#wizard-name') && text('.name-verdict') !== '');
    seen.wizardName = document.querySelector('#wizard-name')?.value ?? null;
    seen.verdict = text('.name-verdict');
    seen.step = text('#wizard .wizard-step-title');
    await shot('name-wizard');
    document.querySelector('#wizard .wizard-close')?.click();
    await until(() => !document.querySelector('#wizard'));

    document.querySelector('.tab-link[data-shop-tab="orders"]').click();
    seen.empty = await until(() => document.querySelector('.shop-orders .state-empty'));
    // The test pays an order now; only the tab's own beat may bring it in.
    document.title = 'SHOT orders-open';
    seen.arrived = await until(() => document.querySelector('.orders .order-row.order-new'), 300);
    seen.mark = text('.orders .order-row .order-new-mark');
    await shot('orders-new');
    // The owner starts on it: the card says 만드는 중 and is no longer news.
    document.querySelector('.orders .order-row.order-new .order-next')?.click();
    seen.making = await until(() => text('.orders .order-row .order-state') === '만드는 중', 300);
    seen.markAfter = document.querySelectorAll('.orders .order-new-mark').length;
    await shot('orders-making');
    document.title = 'PROBE ' + JSON.stringify(seen);
)js" + kQuitWhenAsked);

// The name is carried into the sheet but not issued: the script closes the sheet after reading the
// verdict, so no coins are needed for the 500 RVN burn.
TEST_F(DeskWindow, names_the_practice_node_registers_a_free_name_and_shows_a_new_order_by_itself) {
  standin::Node node;
  Options options;
  options.script = kDeskProbe;
  options.env = desk_env();
  // No market is asked outside this computer.
  for (const char* market : {"UPBIT", "BITHUMB", "BINANCE", "OKX", "FRANKFURTER", "FX_FALLBACK"})
    options.env.push_back(std::string("SABLEWICK_") + market + "_URL=https://127.0.0.1:9");
  // Runs with the folder the program will use as its home, so the shop's files are laid out there
  // and the chain has its blocks.
  options.prepare = [&](const fs::path& home) {
    make_app(home, "shop", node);
    node.rpc("standin_mine", Json::array({20}));
  };
  Session session(options);
  ASSERT_TRUE(session.ready());
  ASSERT_TRUE(take_shots(session, {"standin-home", "name-card", "name-wizard"}, "desk-"));
  // This title is set by hand and not through shot(), so no picture belongs to it. It tells that
  // the list was seen empty; paying earlier could put the order there before the tab was watched.
  ASSERT_TRUE(session.wait_for("sablewick: main title SHOT orders-open", 300s)) << session.err();
  // A customer pays while the owner looks at the tab.
  pay_an_order(node);
  // "orders-making" follows from the script's own press on the order's button, so the test has
  // nothing to do between these two pictures.
  ASSERT_TRUE(take_shots(session, {"orders-new", "orders-making"}, "desk-"));
  Json seen;
  // The report is sent after the last picture, so it has to be awaited after them.
  ASSERT_TRUE(session.report(seen));

  EXPECT_EQ(seen["home"], true) << seen.dump();
  EXPECT_EQ(seen["homeTitle"], "연습용 대역 노드") << seen.dump();
  EXPECT_EQ(seen["wallet"], true) << seen.dump();
  EXPECT_EQ(seen["parts"], true) << seen.dump();
  // The typed "my cafe" becomes MY_CAFE, in capitals and with the space as an underscore, behind
  // the prefix SW.S. for shops.
  EXPECT_EQ(seen["buttonText"], "SW.S.MY_CAFE 등록하기 · 500 RVN 소각") << seen.dump();
  EXPECT_EQ(seen["wizard"], true) << seen.dump();
  EXPECT_EQ(seen["step"], "이름") << seen.dump();
  // The sheet has to open with the name from the button already filled in, so the owner does not
  // type it again.
  EXPECT_EQ(seen["wizardName"], "SW.S.MY_CAFE") << seen.dump();
  EXPECT_EQ(seen["verdict"], "쓸 수 있는 이름입니다") << seen.dump();
  // Without this the next check would prove little, since the order might have been in the list
  // from the start.
  EXPECT_EQ(seen["empty"], true) << seen.dump();
  EXPECT_EQ(seen["arrived"], true) << seen.dump();
  EXPECT_EQ(seen["mark"], "새 주문") << seen.dump();
  EXPECT_EQ(seen["making"], true) << seen.dump();
  // A count of the marks left on the page, not a flag: once the order is being made, none may
  // remain.
  EXPECT_EQ(seen["markAfter"], 0) << seen.dump();

  // The script ends with the part that answers the quit dialog, so this works only after its other
  // steps are done.
  ASSERT_NO_FATAL_FAILURE(quit_through_the_dialog(session));
}

}  // namespace
}  // namespace window_testing
