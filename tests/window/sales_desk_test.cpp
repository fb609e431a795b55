#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/standin.h"
#include "window/desk_files.h"
#include "window/session.h"

namespace window_testing {
namespace {

using SalesDeskWindow = WindowTest;

// The desk's selling and money-back screens in one walk: the assets page's
// selling cards and web-order box, the automatic-delivery switch in the sales
// tab, the refund dialog of a paid order, the wallet's warning about a spend
// this program did not make, the developer-fee box in the settings pane
// "정보와 개발비", and
// the sales account's receive-only key, revealed with the wallet pass phrase.
const std::string kSalesDeskProbe = quitting_probe(R"js(  (async () => {
    const seen = {};
    const titles = (sel) => [...document.querySelectorAll(sel + ' .card-title')].map((t) => t.textContent);

    document.querySelector('[data-page="assets"]').click();
    seen.selling = await until(() => titles('[data-slot="selling"]').length > 0);
    seen.web = await until(() => titles('#page-assets').includes('웹에서 산 사람에게 보낼 것'));
    await shot('desk-assets');

    document.querySelector('[data-page="shop"]').click();
    await until(() => document.querySelector('.tab-link[data-shop-tab="sales"]'));
    document.querySelector('.tab-link[data-shop-tab="sales"]').click();
    seen.auto = await until(() => titles('[data-slot="auto-delivery"]').includes('자동 발송'));
    await shot('desk-auto');

    document.querySelector('.tab-link[data-shop-tab="orders"]').click();
    seen.refundButton = await until(() => document.querySelector('.order-row .order-refund'));
    document.querySelector('.order-row .order-refund')?.click();
    seen.refundDialog = await until(() => text('.refund-dialog .modal-title') === '환불하기');
    await shot('desk-refund');
    document.querySelector('.refund-dialog .ghost-btn')?.click();
    await until(() => !document.querySelector('.refund-dialog'));

    document.querySelector('[data-page="wallet"]').click();
    seen.foreign = await until(() => document.querySelector('.foreign-card.foreign-warning'));
    document.querySelector('.foreign-card')?.scrollIntoView({ block: 'center' });
    await shot('desk-foreign');

    document.querySelector('[data-page="settings"]').click();
    // The pane links answer once the settings page's script has come.
    seen.fee = await until(() => {
      document.querySelector('.pane-link[data-pane="about"]').click();
      return document.querySelector('.pane.on[data-pane-id="about"] .fee-box-body dd');
    });
    seen.feeText = text('.fee-box-body');
    document.querySelector('.fee-box-body')?.scrollIntoView({ block: 'center' });
    await shot('desk-fee');

    // The sales account is a seller page, behind 더 보기.
    seen.salesHidden = document.querySelector('[data-page="sales"]').hidden;
    localStorage.setItem('sw-seller-mode', '1');
    window.dispatchEvent(Object.assign(new Event('storage'), { key: 'sw-seller-mode' }));
    seen.salesInMore = Boolean(document.querySelector('#nav-more [data-page="sales"]:not([hidden])'));
    document.querySelector('[data-page="sales"]').click();
    const reveal = () => [...document.querySelectorAll('#page-sales button')].find((b) => b.textContent === '받기 전용 번호 만들기·보기');
    await until(() => reveal());
    reveal()?.click();
    seen.prompt = await until(() => text('.prompt .modal-title') === '지갑 비밀번호 재인증');
    const field = document.querySelector('.prompt input[type="password"]');
    if (field) field.value = 'standin pass phrase';
    document.querySelector('.prompt .primary-btn')?.click();
    seen.key = await until(() => /xpub[1-9A-HJ-NP-Za-km-z]{107}/.test(document.querySelector('#page-sales')?.textContent ?? ''));
    await shot('desk-sales-account');
    seen.lines = [...document.querySelectorAll('#page-sales')].map((p) => p.textContent).join(' ').match(/[0-2]번 · R[1-9A-HJ-NP-Za-km-z]{33}/g) ?? [];
    document.title = 'PROBE ' + JSON.stringify(seen);
)js" + kQuitWhenAsked);

// Seeds one case for each screen before the program looks: a paid order, a spend made outside the
// program, a fee that is owed and an encrypted wallet. The keys checked at the end are the ones
// the script stores in its `seen` object, so a renamed key has to change in both places.
TEST_F(SalesDeskWindow, the_selling_refund_fee_and_sales_account_screens_show_in_the_window) {
  // Declared before the session, so it is destroyed after it and outlives the window that talks to
  // it.
  standin::Node node;
  // Read once, so the ledger file's name, the sale's time and the fee entry's time agree even when
  // the run crosses midnight or the end of a month.
  const Today today = today_utc();
  Options options;
  options.script = kSalesDeskProbe;
  // This assignment replaces the whole list, so it has to stay ahead of the loop that appends the
  // outside addresses.
  options.env = desk_env();
  // Nothing is asked outside this computer: markets, the explorer, the maker.
  for (const char* outside :
       {"UPBIT", "BITHUMB", "BINANCE", "OKX", "FRANKFURTER", "FX_FALLBACK", "EXPLORER", "MAKER"})
    options.env.push_back(std::string("SABLEWICK_") + outside + "_URL=https://127.0.0.1:9");
  // Captures by reference, so the node and `today` must still exist when the callback runs with
  // the program's home folder.
  options.prepare = [&](const fs::path& home) {
    const fs::path app = make_app(home, "shop", node);
    // create_directories accepts a folder that already exists, so this holds whether or not
    // make_app made it.
    fs::create_directories(app / "ledger");
    // A paid order the refund dialog opens on.
    const std::string address = pay_an_order(node);
    // The sale carries the address that pay_an_order returned. The fee history below names the
    // same address as its order, so both records belong to one sale.
    const Json row =
        sale_row(today.now, address, Json::array({Json{{"name", "카페라떼"}, {"qty", 1}}}), 4500, 147.5);
    // The ledger takes one JSON object per line, hence the newline after the dump.
    testing_support::write_file(app / "ledger" / today.month_file, row.dump() + "\n");
    // A spend made with the node's own tools, not through this program, to an
    // address of nobody this wallet knows.
    node.rpc("sendtoaddress", Json::array({"RNKvrfLTmNeFCNA4wEi3WG7pKQyS6NAmpa", 1.25}));
    // Fees owed from earlier sales.
    testing_support::write_file(app / "devfee.json",
                                Json{{"owed", 0.5},
                                     {"sent_total", 0.0},
                                     {"history", Json::array({Json{{"order", address},
                                                                   {"rvn", 0.5},
                                                                   {"at", today.now - 60},
                                                                   {"usd_per_rvn", nullptr},
                                                                   {"price_src", ""}}})}}
                                    .dump());
    // Comes after the spend above, which needs no pass phrase. The phrase must equal the one the
    // script types into the password prompt.
    node.rpc("standin_set", Json::array({Json{{"encrypted", true}, {"passphrase", "standin pass phrase"}}}));
  };
  Session session(options);
  ASSERT_TRUE(session.ready());
  // The names match the script's shot() calls, in the same order. The script waits at each one and
  // sets its title only after the last, so the report is read after the shots.
  ASSERT_TRUE(take_shots(session, {"desk-assets", "desk-auto", "desk-refund", "desk-foreign", "desk-fee",
                                   "desk-sales-account"}));
  Json seen;
  ASSERT_TRUE(session.report(seen));

  // The checks compare with JSON true, so a key the script never set counts as a failure. Each one
  // prints the whole report, which shows how far the walk got.
  EXPECT_EQ(seen["selling"], true) << seen.dump();
  EXPECT_EQ(seen["web"], true) << seen.dump();
  EXPECT_EQ(seen["auto"], true) << seen.dump();
  EXPECT_EQ(seen["refundButton"], true) << seen.dump();
  EXPECT_EQ(seen["refundDialog"], true) << seen.dump();
  EXPECT_EQ(seen["foreign"], true) << seen.dump();
  EXPECT_EQ(seen["fee"], true) << seen.dump();
  // 0.5 is the `owed` amount seeded in devfee.json. It is searched for as a part of the text
  // because the box holds other words too.
  EXPECT_NE(seen.value("feeText", "").find("0.5"), std::string::npos) << seen.dump();
  // Read before the script turns the seller mode on, while salesInMore is read after it. Together
  // they show that the switch moves the link.
  EXPECT_EQ(seen["salesHidden"], true) << "판매 대금 받기 shows without the seller features: " << seen.dump();
  EXPECT_EQ(seen["salesInMore"], true) << seen.dump();
  EXPECT_EQ(seen["prompt"], true) << seen.dump();
  // The pattern checks the key's shape only: "xpub" and 107 Base58 characters, 111 in all.
  EXPECT_EQ(seen["key"], true) << seen.dump();
  // Counts the matches numbered 0 to 2, each with an address of "R" and 33 more characters. No
  // match gives an empty list and so a size of 0.
  EXPECT_EQ(seen["lines"].size(), 3u) << seen.dump();
  // The reveal locks the wallet again.
  EXPECT_EQ(node.rpc("getwalletinfo").value("unlocked_until", -1), 0);

  // A fatal failure inside a helper only returns from that helper. This wrapper makes it end the
  // test as well.
  ASSERT_NO_FATAL_FAILURE(quit_through_the_dialog(session));
}

}  // namespace
}  // namespace window_testing
