/*
 * Walks several unrelated controls of the desk in one run of the program and checks that each
 * shows the program's real answer. The page script creates a fresh address and passes it out in a
 * PAYME title; the test cuts it from the session's log and later pays it. Between the two, the
 * script visits settings, wallet and assets, pausing for pictures. It ends on the home page,
 * looking again and again until the payment shows, then reports what it gathered. The node and the
 * exchange rates are local doubles, so the amounts are known beforehand.
 */
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "doubles/public_data_double.h"
#include "support/standin.h"
#include "window/session.h"

namespace window_testing {
namespace {

using DeskCallsWindow = WindowTest;

// The owner walks the desk's smaller controls: the server's own login start
// in 일반 (looked at, never turned on: that would reach this machine's own
// service manager), the menu's prices at the day's rate in 가게, the retired
// move card in 백업과 복구, signing with an address of this wallet, and the
// home page naming money that came in while it was open.
std::string desk_probe() {
  // The steps build on each other. The home page has to finish its first look before the address
  // goes out, or the later payment could not be told from money that was already there. The same
  // address is then used for signing and for the payment. The pane helper clicks its link again on
  // each look until the pane is ready, so a link that is not there yet does no harm.
  return quitting_probe(R"js(  (async () => {
    const seen = {};
    const visible = (sel) => document.querySelector(sel)?.offsetParent != null;
    const pane = async (name, ready) => until(() => {
      document.querySelector(`.pane-link[data-pane="${name}"]`)?.click();
      return ready();
    });

    // The home page's first look learns where the wallet stands.
    await until(() => text('[data-slot="recent"]') !== '' && !document.querySelector('[data-slot="recent"] .state-loading'));
    await sleep(1500);
    const own = await call('new_address', { label: '' });
    seen.address = own.value;
    document.title = 'PAYME ' + own.value;

    document.querySelector('[data-page="settings"]').click();
    seen.general = await pane('general', () => visible('.node-login') && text('.node-login-state') !== '');
    document.querySelector('.node-login').open = true;
    seen.loginState = text('.node-login-state');
    seen.loginOffer = document.querySelector('#node-login-on') != null;
    document.querySelector('.node-login').scrollIntoView({ block: 'center' });
    await shot('login-start');

    seen.shop = await pane('shop', () => visible('#shop-name') && document.querySelector('#trade-pick option'));
    const pick = document.querySelector('#trade-pick');
    pick.value = 'cafe';
    pick.dispatchEvent(new Event('change', { bubbles: true }));
    await until(() => document.querySelector('#trade-use'));
    document.querySelector('#trade-use').click();
    seen.rows = await until(() => document.querySelectorAll('.menu-row').length === 4);
    seen.worth = await until(() => [...document.querySelectorAll('.menu-worth')].some((e) => e.textContent !== ''), 100);
    seen.worths = [...document.querySelectorAll('.menu-worth')].map((e) => e.textContent);
    document.querySelector('[data-group="menu"]').scrollIntoView({ block: 'start' });
    await shot('menu-worth');

    // The phone card's fold: the directory of shops for phones, the wallet
    // on this computer only.
    seen.morePages = await until(() => document.querySelector('.phone-more-pages'), 150);
    const more = document.querySelector('.phone-more-pages');
    more.open = true;
    more.dispatchEvent(new Event('toggle'));
    seen.shopsQr = await until(() => more.querySelector('.phone-qr-img'));
    seen.shopsUrl = text('.phone-more-pages .phone-qr-url');
    seen.walletButton = text('#phone-wallet-open');
    more.scrollIntoView({ block: 'center' });
    await shot('more-pages');

    seen.backup = await pane('backup', () => visible('[data-group="move"]'));
    [...document.querySelectorAll('[data-group="move"] button')].find((b) => b.textContent === '전부 보내기').click();
    seen.move = await until(() => text('.move-why') !== '');
    seen.moveWhy = text('.move-why p');
    document.querySelector('[data-group="move"]').scrollIntoView({ block: 'center' });
    await shot('move');

    document.querySelector('[data-page="wallet"]').click();
    seen.whose = await until(() => visible('[data-card="whose"] input'));
    type('[data-card="whose"] input', own.value);
    document.querySelector('[data-card="whose"] form').dispatchEvent(new Event('submit', { cancelable: true }));
    seen.proveBox = await until(() => document.querySelector('.prove-box'));
    document.querySelector('.prove-box').open = true;
    type('.prove-message', '주문 #7 을 연 사람은 이 주소의 주인입니다');
    document.querySelector('.prove-form').dispatchEvent(new Event('submit', { cancelable: true }));
    seen.signed = await until(() => text('.prove-signature') !== '' || text('.prove-out .notice') !== '');
    seen.signature = text('.prove-signature');
    seen.signError = text('.prove-out .notice');
    seen.verified = (await call('verify_message', { address: own.value, signature: seen.signature, message: '주문 #7 을 연 사람은 이 주소의 주인입니다' })).value;
    document.querySelector('[data-card="whose"]').scrollIntoView({ block: 'center' });
    await shot('prove');

    // The new-asset sheet's first step offers the practice run.
    document.querySelector('[data-page="assets"]').click();
    seen.wizardButton = await until(() => visible('#wizard-open'));
    document.querySelector('#wizard-open').click();
    seen.practice = await until(() => visible('.wizard-practice'));
    document.querySelector('.wizard-practice').open = true;
    seen.practiceText = text('.wizard-practice .rh-panel p');
    await shot('wizard-practice');
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    await until(() => !document.querySelector('#wizard'));

    // Each visit to 홈 looks again; the test pays meanwhile.
    seen.arrived = await until(() => {
      document.querySelector('[data-page="wallet"]').click();
      document.querySelector('[data-page="home"]').click();
      return text('.tx-arrived') !== '';
    }, 150);
    seen.arrivedLine = text('.tx-arrived');
    document.querySelector('.tx-arrivals').scrollIntoView({ block: 'center' });
    await shot('arrived');

    document.title = 'PROBE ' + JSON.stringify(seen);
)js" + kQuitWhenAsked);
}

// The money is paid in the middle of the script's walk, so the order of the waits below has to
// follow the order of the script's steps.
TEST_F(DeskCallsWindow, the_desks_smaller_controls_call_the_program_and_show_its_answers) {
  standin::Node node;
  // The day's rate comes from the exchanges' double: 30 won for 1 RVN.
  doubles::PublicDataDouble outside;
  // Both figures are given twice, as numbers and as text, and have to agree: 30.0 with "30", and
  // 5e8 with "500000000".
  outside.krw_markets(30.0, 5e8, "30", "500000000");
  Options options;
  options.script = desk_probe();
  options.env = desk_env();
  // The node is captured by reference and lives longer than the session, which is declared after
  // it.
  options.prepare = [&](const fs::path& at) { make_app(at, "shop", node); };
  Session session(options);
  ASSERT_TRUE(session.ready());
  // The address exists only once the page has asked for it, so the test has to wait for this title
  // before it can pay.
  ASSERT_TRUE(session.wait_for("sablewick: main title PAYME ", 300s)) << session.err();
  const std::string err = session.err();
  const auto at = err.find("sablewick: main title PAYME ");
  // The address runs from the end of the marker to the end of its line. The marker has 28
  // characters, so if it starts at 100 and the line ends at 162, the address is the 34 characters
  // from 128 on.
  const std::size_t from = at + std::string("sablewick: main title PAYME ").size();
  const std::string address = err.substr(from, err.find('\n', from) - from);
  // These six pictures come before the payment, in the order of the script. "arrived" cannot be in
  // this list: the test would wait for a picture that depends on the payment it has not made yet.
  ASSERT_TRUE(take_shots(session, {"login-start", "menu-worth", "more-pages", "move", "prove", "wizard-practice"}, "desk-calls-"));
  // No confirmations: the home page is expected to name the money while it is still unconfirmed.
  node.rpc("standin_pay", Json::array({Json{{"address", address}, {"amount", 6}, {"confirmations", 0}}}));
  ASSERT_TRUE(take_shots(session, {"arrived"}, "desk-calls-"));
  Json seen;
  ASSERT_TRUE(session.report(seen));
  // Not fatal, unlike the report above: the answers are already in hand, so the checks below still
  // run when quitting goes wrong.
  EXPECT_NO_FATAL_FAILURE(quit_through_the_dialog(session));

  EXPECT_EQ(seen["general"], true) << seen.dump();
  // The script opens this card and reads its state but presses nothing in it, so the text is that
  // of a computer where no login start was set up.
  EXPECT_EQ(seen["loginState"], "따로 올라가 있지 않아요. 서버는 이 프로그램이 켤 때 같이 켜져요.") << seen.dump();
  // Picking the trade "cafe" and using it has to lay out exactly four menu rows.
  EXPECT_EQ(seen["rows"], true) << seen.dump();
  EXPECT_EQ(seen["shopsQr"], true) << seen.dump();
  // The front part of the address depends on the machine and the run, so only its end is compared.
  // A missing value falls back to empty text and fails the check instead of throwing.
  EXPECT_TRUE(seen.value("shopsUrl", "").ends_with("/shops")) << seen.dump();
  EXPECT_EQ(seen["walletButton"], "이 컴퓨터에서 폰 지갑 열기") << seen.dump();
  EXPECT_EQ(seen["practice"], true) << seen.dump();
  // The whole sentence is compared, so a change of wording on the page has to be made here too.
  EXPECT_EQ(seen["practiceText"],
            "자산 만들기를 진짜와 똑같이 가짜 공개 장부에서 먼저 해 볼 수 있어요. 돈이 들지 않고, 지우고 다시 할 수 있으며, "
            "진짜 지갑은 건드리지 않아요.")
      << seen.dump();
  // This asks for at least one filled price. The loop after it then asks the same opening words of
  // each row, but would pass on an empty list, so it needs this check before it.
  EXPECT_EQ(seen["worth"], true) << seen.dump();
  for (const auto& w : seen["worths"]) EXPECT_TRUE(w.get<std::string>().starts_with("지금 시세로 ")) << seen.dump();
  // Pressing "전부 보내기" on the retired card must explain why the move was stopped and name the
  // encrypted backup as the way to go.
  EXPECT_EQ(seen["moveWhy"],
            "와이파이 숫자 이사는 백업 암호를 안전하게 전달할 수 없어 중단했습니다. 옛 컴퓨터에서 암호화 백업 파일(예: "
            "이사.zip.ztlock)을 만들고 USB로 새 컴퓨터에 옮긴 뒤 복구하세요. 백업 암호는 파일과 따로 전달하세요. 자산을 "
            "새로 만들지 마세요.")
      << seen.dump();
  // The script's wait ends on a signature or on an error notice, whichever comes. These two checks
  // tell the outcomes apart: no notice, and a signature that is not empty.
  EXPECT_EQ(seen["signError"], "") << seen.dump();
  EXPECT_NE(seen["signature"], "") << seen.dump();
  // The node itself checks what the page handed out.
  EXPECT_EQ(seen["verified"]["valid"], true) << seen.dump();
  EXPECT_EQ(seen["arrived"], true) << seen.dump();
  // The 6 is the amount paid above, so the line names this payment and no other sum.
  EXPECT_EQ(seen["arrivedLine"], "방금 들어왔어요: +6 RVN") << seen.dump();
}

}  // namespace
}  // namespace window_testing
