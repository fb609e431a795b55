#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include <gtest/gtest.h>

#include "support/standin.h"
#include "window/session.h"

namespace window_testing {
namespace {

using WalletWindow = WindowTest;

// Two addresses of nobody this wallet knows: a customer paid from the send
// card, and the owner's vault wallet the takings move to.
constexpr const char* kPayee = "RNKvrfLTmNeFCNA4wEi3WG7pKQyS6NAmpa";
constexpr const char* kVault = "RAwSwTiomvDZjyARaMY4W5YwoTK8MVWio8";

// The owner's money pages on a funded wallet: the takings sweep the page runs
// at its start, a receive address with its QR picture, a reviewed send, a new
// named address in the book, and the sweep's settings in the "가게" pane.
std::string wallet_probe() {
  std::string body = R"js(  (async () => {
    const seen = {};

    document.querySelector('[data-page="home"]').click();
    seen.sweep = await until(() => document.querySelector('[data-slot="sweep"] [data-sweep="sent"]'));
    seen.sweepShowsVault = (document.querySelector('[data-slot="sweep"]')?.textContent ?? '').includes('VAULT');
    await shot('home-sweep');

    document.querySelector('[data-page="wallet"]').click();
    seen.receive = await until(() => document.querySelector('[data-card="receive"] .recv-qr-img') &&
                                      document.querySelector('[data-card="receive"] .recv-address')?.textContent);
    seen.address = document.querySelector('[data-card="receive"] .recv-address')?.textContent?.trim();

    // The address book's total, before the send moves it.
    await until(() => /RVN/.test(text('.book-sum')));
    seen.bookBefore = text('.book-sum');
    type('#send-address', 'PAYEE');
    type('#send-amount', '2.5');
    document.querySelector('#send-review').click();
    seen.review = await until(() => {
      const button = document.querySelector('#send-confirm');
      return button && !button.disabled && /RVN/.test(document.querySelector('.send-review')?.textContent ?? '');
    });
    document.querySelector('[data-card="send"]').scrollIntoView({ block: 'start' });
    await shot('wallet-review');
    document.querySelector('#send-confirm').click();
    seen.sent = await until(() => document.querySelector('.send-done .send-txid')?.textContent);
    seen.txid = document.querySelector('.send-done .send-txid')?.textContent?.trim();
    seen.sendError = document.querySelector('.send-error')?.textContent ?? '';
    seen.bookMoved = await until(() => /RVN/.test(text('.book-sum')) && text('.book-sum') !== seen.bookBefore, 100);
    seen.bookAfter = text('.book-sum');
    seen.historyPointer = text('.wallet-history');
    await shot('wallet-sent');

    document.querySelector('#book-toggle').click();
    type('#book-new-name', '배달 매출');
    document.querySelector('#book-new').click();
    seen.book = await until(() => [...document.querySelectorAll('.book-row .book-name')]
                                     .some((n) => n.textContent.includes('배달 매출')));
    document.querySelector('[data-card="book"]').scrollIntoView({ block: 'start' });
    await shot('wallet-book');

    // The shop's ownership token moves to another wallet through the assets
    // page's dialogs (no pass phrase: this wallet has none).
    const answer = async (text) => {
      let form = null;
      await until(() => (form = [...document.querySelectorAll('form.prompt-form')].find((f) => f.offsetParent)));
      const input = form.querySelector('input');
      input.value = text;
      input.dispatchEvent(new Event('input', { bubbles: true }));
      form.requestSubmit();
      await sleep(300);
    };
    const message = () => [...document.querySelectorAll('.modal-title')].find((t) => t.offsetParent);
    document.querySelector('[data-page="assets"]').click();
    seen.warning = await until(() => document.querySelector('#owner-move')?.offsetParent);
    await shot('assets-warning');
    document.querySelector('#owner-move').click();
    await answer('PAYEE');
    await answer('BAKERY!');
    seen.moved = await until(() => message()?.textContent === '옮겼습니다');
    seen.movedText = message()?.closest('.modal')?.textContent ?? '';
    await shot('assets-moved');
    message()?.closest('.modal')?.querySelector('.primary-btn')?.click();
    seen.warningGone = await until(() => !document.querySelector('#owner-move')?.offsetParent);

    document.querySelector('[data-page="settings"]').click();
    // The page wires its pane links once it has loaded: press until the pane shows.
    await until(() => {
      document.querySelector('.pane-link[data-pane="shop"]')?.click();
      return document.querySelector('#sweep-to')?.offsetParent;
    });
    seen.shop = await until(() => document.querySelector('#sweep-to')?.offsetParent &&
                                  document.querySelector('#sweep-to')?.value === 'VAULT' &&
                                  document.querySelector('#sweep-on')?.getAttribute('aria-checked') === 'true');
    await shot('settings-shop');

    document.title = 'PROBE ' + JSON.stringify(seen);

)js" + kQuitWhenAsked;
  for (const auto& [mark, value] : {std::pair{"PAYEE", kPayee}, std::pair{"VAULT", kVault}}) {
    for (auto at = body.find(mark); at != std::string::npos; at = body.find(mark, at))
      body.replace(at, std::string_view(mark).size(), value);
  }
  return quitting_probe(body);
}

// A wallet computer whose node already runs with 200 RVN of takings and a
// switched-on sweep: the page moves the takings at its start, and the owner
// receives, sends and names an address through the real window.
TEST_F(WalletWindow, the_money_pages_sweep_receive_send_and_name_an_address) {
  standin::Node node;
  node.rpc("standin_set", Json::array({Json{{"blocks", 300}}}));
  const Json takings = node.rpc("getnewaddress", Json::array({"매장"}));
  node.rpc("standin_pay", Json::array({Json{{"address", takings}, {"amount", 700}, {"confirmations", 1}}}));
  node.rpc("issue", Json::array({"BAKERY", 1000}));  // costs 500 RVN; the wallet holds "BAKERY!"
  node.rpc("generatetoaddress", Json::array({1, node.rpc("getnewaddress", Json::array({""}))}));

  Options options;
  options.script = wallet_probe();
  options.env = korean_env();
  fs::path app;
  options.prepare = [&](const fs::path& home) {
    app = make_app(home, "wallet", node);
    testing_support::write_file(
        app / "sweep.json", Json{{"to", kVault}, {"above", 50.0}, {"keep", 5.0}, {"enabled", true}}.dump(2));
  };
  Session session(options);
  ASSERT_TRUE(session.ready());

  ASSERT_TRUE(take_shots(session,
                         {"home-sweep", "wallet-review", "wallet-sent", "wallet-book", "assets-warning",
                          "assets-moved", "settings-shop"},
                         "wallet-"));
  Json seen;
  ASSERT_TRUE(session.report(seen));

  // The sweep moved everything above the amount to leave, once.
  EXPECT_EQ(seen["sweep"], true) << seen.dump();
  EXPECT_EQ(seen["sweepShowsVault"], true) << seen.dump();
  EXPECT_EQ(node.rpc("standin_sends", Json::array({kVault})), 1);

  // The receive card showed an address of this wallet, with its picture.
  EXPECT_EQ(seen["receive"], true) << seen.dump();
  ASSERT_TRUE(seen["address"].is_string()) << seen.dump();
  EXPECT_EQ(node.rpc("validateaddress", Json::array({seen["address"]}))["ismine"], true);

  // The send paid the customer once, and the page showed that transaction.
  EXPECT_EQ(seen["review"], true) << seen.dump();
  EXPECT_EQ(seen["sent"], true) << seen.dump();
  EXPECT_EQ(node.rpc("standin_sends", Json::array({Json{{"address", kPayee}, {"txids", true}}}))[0],
            seen["txid"])
      << seen.dump();
  // Acknowledged: the journal holds its done record and nothing open.
  EXPECT_FALSE(fs::exists(app / "payouts" / "send.pending"));
  int done = 0;
  for (const auto& entry : fs::directory_iterator(app / "payouts"))
    done += entry.path().filename().string().starts_with("send-") && entry.path().extension() == ".done";
  EXPECT_EQ(done, 1);

  EXPECT_EQ(seen["book"], true) << seen.dump();
  // The send read the address book again: its total moved without a reload.
  EXPECT_EQ(seen["bookMoved"], true) << seen.dump();
  EXPECT_NE(seen["historyPointer"].get<std::string>().find("받고 보낸 내역은 홈 화면의 「최근 거래」에 있어요."),
            std::string::npos)
      << seen.dump();

  // The token went to the customer's address, once, and the page said so.
  EXPECT_EQ(seen["warning"], true) << seen.dump();
  EXPECT_EQ(seen["moved"], true) << seen.dump();
  EXPECT_EQ(seen["warningGone"], true) << seen.dump();
  EXPECT_FALSE(node.rpc("listmyassets").contains("BAKERY!"));
  const Json moves = node.rpc("standin_sends", Json::array({Json{{"address", kPayee}, {"txids", true}}}));
  ASSERT_EQ(moves.size(), 2u) << moves.dump();  // the coins, then the token
  EXPECT_NE(seen["movedText"].get<std::string>().find(moves[1].get<std::string>()), std::string::npos)
      << seen.dump();
  EXPECT_EQ(seen["shop"], true) << seen.dump();

  ASSERT_NO_FATAL_FAILURE(quit_through_the_dialog(session));
}

}  // namespace
}  // namespace window_testing
