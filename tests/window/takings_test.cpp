/*
 * Seeds a shop's ledger and its waiting orders as files, then checks that the home page, the sheet
 * of waiting orders, the sales tab and the CSV export agree with them. Everything is written in
 * the prepare step, and the probe then moves through the pages in one run and reports the texts it
 * read. The amounts are chosen so that a waiting order counted as a sale would change the total.
 * The export is found through the path in the page's own note and read from disk.
 */
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/standin.h"
#include "window/desk_files.h"
#include "window/session.h"

namespace window_testing {
namespace {

using TakingsWindow = WindowTest;

// The shop's takings as the desk reads them from its own files: two sales in
// this month's ledger file and two orders still waiting in "pending.json".
// The home page shows today's total and the waiting count and opens the sheet
// of waiting orders; the sales tab lists the rows and exports the CSV file.
const std::string kTakingsProbe = quitting_probe(R"js(  (async () => {
    const seen = {};

    document.querySelector('[data-page="home"]').click();
    seen.home = await until(() => text('[data-slot="takings"] .takings-total') === '20,000 KRW' &&
                                  text('[data-slot="takings"] .takings-pending') === '2');
    seen.total = text('[data-slot="takings"] .takings-total');
    await shot('home-takings');

    document.querySelector('[data-slot="takings"] button.takings-pending')?.click();
    seen.sheet = await until(() => document.querySelectorAll('.pending-sheet .pending-order').length === 2);
    seen.sheetTitles = [...document.querySelectorAll('.pending-sheet .pending-title')].map((e) => e.textContent);
    await shot('pending-sheet');
    document.querySelector('.pending-sheet .modal-actions button')?.click();

    document.querySelector('.takings-card [data-shop-tab="sales"]').click();
    seen.sales = await until(() => document.querySelectorAll('.ledger-rows tbody tr').length === 2);
    seen.tab = document.querySelector('.ledger-rows').offsetParent !== null;
    seen.rows = [...document.querySelectorAll('.ledger-rows tbody tr .what')].map((e) => e.firstChild?.textContent);
    seen.sum = text('.ledger-summary .ledger-total');
    seen.waiting = [...document.querySelectorAll('.ledger-warnings > p')].map((p) => p.textContent);
    await shot('sales');

    document.querySelector('#ledger-export').click();
    seen.exported = await until(() => text('.ledger-export-note').startsWith('저장했습니다 — '));
    seen.note = text('.ledger-export-note');
    document.title = 'PROBE ' + JSON.stringify(seen);
)js" + kQuitWhenAsked);

// Builds one entry of "pending.json". The table is passed as Json and not as a string, so that an
// order can carry a label such as "3" or a JSON null.
Json open_order(const std::string& address, const Json& items, double krw, double rvn, std::int64_t quoted_at,
                const Json& table) {
  Json order = Json::object();
  order["address"] = address;
  order["items"] = items;
  order["krw"] = krw;
  order["currency"] = "KRW";
  order["rvn"] = rvn;
  // The callers' amounts must fit this rate, as nothing here works them out: 4500 / 30.5 is
  // 147.54098361 and 15500 / 30.5 is 508.19672131.
  order["rate"] = 30.5;
  order["sources"] = Json::array({"upbit"});
  order["unstable"] = false;
  order["direct"] = true;
  order["table"] = table;
  order["shop"] = "본점";
  order["quoted_at"] = quoted_at;
  return order;
}

TEST_F(TakingsWindow, home_shows_todays_takings_and_waiting_orders_and_the_sales_tab_lists_the_rows) {
  standin::Node node;
  fs::path app;
  // Taken once, so the ledger's file name and the times of all the rows come from the same reading
  // of the clock.
  const Today today = today_utc();
  Options options;
  options.script = kTakingsProbe;
  options.env = desk_env();
  options.prepare = [&](const fs::path& home) {
    app = make_app(home, "shop", node);
    fs::create_directories(app / "ledger");
    const Json latte = Json::array({Json{{"name", "카페라떼"}, {"qty", 1}, {"price", 4500}}});
    // Two at 4500 and one at 6500 make 15500. With the latte's 4500 the day comes to the 20,000
    // KRW expected on the home page and on the sales tab.
    const Json cake = Json::array({Json{{"name", "아메리카노"}, {"qty", 2}, {"price", 4500}},
                                   Json{{"name", "치즈케이크"}, {"qty", 1}, {"price", 6500}}});
    // The ledger holds one JSON object to a line, each ended by a newline. The cake sale is five
    // seconds older and stands first, and the sales tab is expected to list it first as well.
    testing_support::write_file(app / "ledger" / today.month_file,
                                sale_row(today.now - 5, "RSale1", cake, 15500, 508.19672131).dump() + "\n" +
                                    sale_row(today.now, "RSale2", latte, 4500, 147.54098361).dump() + "\n");
    Json pending = Json::object();
    // Each order is stored under its address, which is also repeated inside the order, so the two
    // must be kept the same.
    pending["RWait1"] = open_order("RWait1", latte, 4500, 147.54098361, today.now - 120, "3");
    // Quoted 60 seconds ago against 120 for the other order, so this one must head the sheet
    // although it is written second.
    pending["RWait2"] = open_order("RWait2", cake, 15500, 508.19672131, today.now - 60, nullptr);
    testing_support::write_file(app / "pending.json", pending.dump(2));
  };
  Session session(options);
  ASSERT_TRUE(session.ready());

  ASSERT_TRUE(take_shots(session, {"home-takings", "pending-sheet", "sales"}, "takings-"));
  Json seen;
  ASSERT_TRUE(session.report(seen));

  // The probe waits until the total and the waiting count are both right at the same moment, so
  // true here covers the two together.
  EXPECT_EQ(seen["home"], true) << seen.dump();
  EXPECT_EQ(seen["total"], "20,000 KRW") << seen.dump();
  EXPECT_EQ(seen["sheet"], true) << seen.dump();
  // Newest quote first.
  EXPECT_EQ(seen["sheetTitles"], (Json::array({"아메리카노 × 2 / 치즈케이크", "카페라떼"}))) << seen.dump();
  EXPECT_EQ(seen["sales"], true) << seen.dump();
  EXPECT_EQ(seen["tab"], true) << "the home card's link did not open the sales tab: " << seen.dump();
  // The probe takes only the first child node of each cell, so what the page puts after the item
  // names is not compared.
  EXPECT_EQ(seen["rows"], (Json::array({"아메리카노 / 치즈케이크", "카페라떼"}))) << seen.dump();
  EXPECT_EQ(seen["sum"], "20,000 KRW") << seen.dump();
  // The waiting orders also add up to 20,000 KRW; if they were counted, the total above would read
  // 40,000.
  EXPECT_EQ(seen["waiting"], (Json::array({"아직 입금되지 않은 주문 2건은 매출에 넣지 않았습니다."})))
      << seen.dump();
  EXPECT_EQ(seen["exported"], true) << seen.dump();

  // The export is a real file with the heading line and the two rows.
  const std::string note = seen["note"].get<std::string>();
  // The path is what follows the dash and its space. The length is counted in bytes, four here
  // because the dash takes three in UTF-8, so it is measured from the same literal and not written
  // as a number.
  const std::string path = note.substr(note.find("— ") + std::string("— ").size());
  const std::string csv = testing_support::read_file(path);
  // The three escaped bytes are the UTF-8 byte order mark. A hex escape runs on through any hex
  // digits after it, so a heading that began with a letter from A to F would need the literal
  // split in two.
  EXPECT_TRUE(csv.starts_with("\xEF\xBB\xBF날짜,시각,구분,품목,")) << path;
  EXPECT_NE(csv.find("카페라떼"), std::string::npos) << csv;

  ASSERT_NO_FATAL_FAILURE(quit_through_the_dialog(session));
}

}  // namespace
}  // namespace window_testing
