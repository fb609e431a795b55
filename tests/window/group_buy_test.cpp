/*
 * Starts the program on a shop with prepared files and drives its group-buy tab with a script
 * running inside the page. The script gathers what it sees in one object and puts it in the
 * document title as JSON, which the C++ side reads back through the session. The test then checks
 * twice: first the texts the page showed, then the JSON files on disk that the page's actions
 * should have changed. The order matters: files are written in the prepare step, screenshots are
 * taken while the script runs, the report is read after them, and the quit comes last.
 */
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/standin.h"
#include "window/session.h"

namespace window_testing {
namespace {

using GroupBuyWindow = WindowTest;

// The shop page's group-buy tab with a sold-out group buy: the board shows the
// item full with its waiting customer (whose name is a script, shown as text),
// the owner enters a parcel for the paid order, and the editor makes a second
// menu item a group buy, saved through the shop settings.
const std::string kGroupBuyProbe = quitting_probe(R"js(  (async () => {
    const seen = {};
    const slot = () => document.querySelector('[data-slot="groupbuy"]');
    document.querySelector('[data-page="shop"]').click();
    await until(() => document.querySelector('.tab-link[data-shop-tab="groupbuy"]'));
    seen.tab = text('.tab-link[data-shop-tab="groupbuy"]');
    document.querySelector('.tab-link[data-shop-tab="groupbuy"]').click();
    const card = () => document.querySelector('.gb-card[data-item="딸기"]');
    seen.card = await until(() => card()?.offsetParent && card().querySelector('.gb-waiting'));
    seen.state = card()?.querySelector('.gb-state')?.textContent ?? '';
    seen.terms = card()?.querySelector('.gb-terms')?.textContent ?? '';
    seen.who = card()?.querySelector('.gb-waiting .gb-who')?.textContent ?? '';
    seen.markup = Boolean(slot().querySelector('img, script'));
    seen.intro = text('.gb-intro-text');
    card().querySelector('details.gb-orders').open = true;
    await shot('groupbuy-board');

    const row = card().querySelector('.gb-orders li');
    row.querySelector('select').value = '우체국';
    row.querySelector('.gb-number-in').value = '6000-1234-5678';
    row.querySelector('.gb-ship').click();
    seen.shipped = await until(() => card()?.querySelector('.gb-orders .gb-number')?.textContent === '600012345678');

    const editor = document.querySelector('details.gb-editor');
    editor.open = true;
    const pear = () => editor.querySelector('.gb-edit-row[data-item="배"]');
    await until(() => pear());
    const put = (cls, v) => { const el = pear().querySelector(cls); el.value = v; el.dispatchEvent(new Event('input')); };
    pear().querySelector('.gb-on').click();
    put('.gb-pickup', '2999-12-24');
    put('.gb-deadline', '2999-12-20');
    put('.gb-max', '');
    editor.querySelector('.gb-save').click();
    seen.refused = await until(() => text('.gb-editor-note') === '배: 최대 수량을 적어 주세요.');
    put('.gb-max', '12');
    editor.querySelector('.gb-save').click();
    seen.saved = await until(() => text('.gb-editor-note').startsWith('저장했어요.'));
    seen.pearCard = await until(() => document.querySelector('.gb-card[data-item="배"]'));
    await shot('groupbuy-editor');
    document.title = 'PROBE ' + JSON.stringify(seen);
)js" + kQuitWhenAsked);

// Order RPaidOrder… gets a parcel number and the second menu item becomes a group buy, so the test
// covers one change in groupbuy.json and one in shop.json. Both start from known contents, which
// lets the final checks compare exact values.
TEST_F(GroupBuyWindow, the_board_shows_a_sold_out_group_buy_takes_a_parcel_and_the_editor_saves_the_menu) {
  standin::Node node;
  // If the page inserted this name as markup, an img element would appear in the tab, the name
  // would vanish from the text content, and its onerror handler could overwrite the title that
  // carries the report. The checks on who and markup below cover the first two effects.
  const std::string evil = "<img src=x onerror=\"document.title='PWNED'\">";
  Options options;
  options.script = kGroupBuyProbe;
  options.env = desk_env();
  fs::path app;
  // The folder is known only once this callback has run with the home directory, so app is
  // declared outside it and captured by reference. It is read again after the session for the
  // files the program wrote.
  options.prepare = [&](const fs::path& home) {
    app = make_app(home, "shop", node);
    // The first item has stock 2 and a minimum of 3, so it can be full and still short of its
    // minimum. The second is of kind plain with neither stock nor group, so whatever it has of
    // these afterwards came from the editor.
    const Json menu = Json::parse(R"([
      {"name": "딸기", "price": 20000, "kind": "stock", "stock": 2,
       "group": {"pickup": "2999-12-31", "deadline": "2999-12-30", "min": 3}},
      {"name": "배", "price": 9000, "kind": "plain"}])");
    testing_support::write_file(app / "shop.json",
                                Json{{"name", "과일 가게"}, {"currency", "KRW"}, {"menu", menu}}.dump());
    // The paid quantity of 2 meets the stock of 2, and the board is expected to say 확정 2 / 최대 2.
    // The stock is thus the limit that paid quantities count against, not what is left after them;
    // reading it as the remainder would make the limit 4 and the item would not be full.
    const Json paid = Json::parse(R"([
      {"order": "RPaidOrder0000000000000000000000AA", "item": "딸기", "qty": 2, "rvn": 40, "at": 1, "refunded": false}])");
    const Json wait = Json::array({Json{{"id", 1},
                                        {"key", std::string(32, 'a')},
                                        {"item", "딸기"},
                                        {"qty", 1},
                                        {"name", evil},
                                        {"contact", "010-2222-3333"},
                                        {"at", 1},
                                        {"state", "waiting"}}});
    // The waiting entry above already uses id 1, so next_id is 2 to keep the next id free of a
    // clash.
    testing_support::write_file(
        app / "groupbuy.json",
        Json{{"paid", paid}, {"wait", wait}, {"ship", Json::object()}, {"window_h", 24}, {"next_id", 2}}
            .dump());
  };
  Session session(options);
  ASSERT_TRUE(session.ready());
  // The names follow the order of the shot calls in the script. The script sets its title after
  // the second one, so the report is read after this step.
  ASSERT_TRUE(take_shots(session, {"groupbuy-board", "groupbuy-editor"}));
  Json seen;
  ASSERT_TRUE(session.report(seen));

  EXPECT_EQ(seen["tab"], "공동구매") << seen.dump();
  // This one is fatal because the card's texts, the parcel form and the checks below all depend on
  // the card being visible with its waiting customer.
  ASSERT_EQ(seen["card"], true) << seen.dump();
  EXPECT_EQ(seen["state"], "다 찼어요 · 대기 신청만 받아요") << seen.dump();
  EXPECT_EQ(seen["terms"], "받는 날 2999-12-31 · 마감일 2999-12-30 · 확정 2 / 최대 2 · 최소 3")
      << seen.dump();
  // The whole tag must come back character for character as text, followed by the contact and the
  // quantity.
  EXPECT_EQ(seen["who"], evil + " · 010-2222-3333 × 1") << seen.dump();
  EXPECT_EQ(seen["markup"], false) << seen.dump();
  EXPECT_EQ(seen["intro"],
            "메뉴판 품목에 받는 날·마감일·최소 수량을 붙이면 공동구매가 돼요. 최대 수량은 「남은 "
            "수량」이에요. 결제한 "
            "분부터 확정되고, 다 차면 손님은 대기 신청만 할 수 있어요. 결제한 예약은 손님이 취소할 수 "
            "없어요. 마감까지 "
            "최소 수량이 안 모이면 「환불 대기」에 떠요.")
      << seen.dump();
  // The script types 6000-1234-5678 and waits until the card shows 600012345678, so the hyphens
  // are gone from the displayed number.
  EXPECT_EQ(seen["shipped"], true) << seen.dump();
  // The first save has an empty maximum and must be answered with a note naming the item. The
  // script then enters 12 and saves again.
  EXPECT_EQ(seen["refused"], true) << seen.dump();
  EXPECT_EQ(seen["saved"], true) << seen.dump();
  EXPECT_EQ(seen["pearCard"], true) << seen.dump();

  // Parsing with exceptions off gives a discarded value for malformed text, so the object check
  // ends the test with a plain failure before any key is looked up.
  const Json store = Json::parse(testing_support::read_file(app / "groupbuy.json"), nullptr, false);
  ASSERT_TRUE(store.is_object());
  EXPECT_EQ(store["ship"]["RPaidOrder0000000000000000000000AA"]["number"], "600012345678") << store.dump();
  // The tracking address is stored beside the number and ends in the same digits without hyphens.
  EXPECT_EQ(store["ship"]["RPaidOrder0000000000000000000000AA"]["url"],
            "https://service.epost.go.kr/trace.RetrieveDomRigiTraceList.comm?sid1=600012345678")
      << store.dump();
  const Json shop = Json::parse(testing_support::read_file(app / "shop.json"), nullptr, false);
  ASSERT_TRUE(shop.is_object());
  // The script enters no minimum, so the 1 comes from the program. The maximum is absent from the
  // group because it is kept as the item's stock, checked next.
  EXPECT_EQ(shop["menu"][1]["group"],
            Json::parse(R"({"pickup": "2999-12-24", "deadline": "2999-12-20", "min": 1})"))
      << shop.dump();
  EXPECT_EQ(shop["menu"][1]["stock"], 12) << shop.dump();
  // Saving the group also turns the item from plain into stock, the kind that carries a quantity.
  EXPECT_EQ(shop["menu"][1]["kind"], "stock") << shop.dump();

  // A fatal failure inside a helper returns from the helper alone; this macro makes it end the
  // test as well.
  ASSERT_NO_FATAL_FAILURE(quit_through_the_dialog(session));
}

}  // namespace
}  // namespace window_testing
