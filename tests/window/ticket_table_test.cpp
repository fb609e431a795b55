/*
 * Runs the real program with three stored tickets and checks the member page's table, its
 * screenshot, and what a use through the bridge changes on the page and on disk. The test writes
 * the ticket file before the program needs it; the script then drives the page and hands back what
 * it saw as JSON in the window title, which the test compares with rows it builds itself. Dates
 * are counted from today, so the expected days left do not depend on when the test runs. The steps
 * go in order: screenshot, report, stored file, quit.
 */
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "support/standin.h"
#include "window/session.h"

namespace window_testing {
namespace {

using TicketTableWindow = WindowTest;

// The member page's table of the tickets sold with orders: a valid ticket,
// one whose period is over and one whose item name looks like markup, read
// from "tickets.json" as the program keeps it. A use through the bridge shows
// on the table once the page is shown again.
const std::string kTicketTableProbe = quitting_probe(R"js(  (async () => {
    const seen = {};
    document.querySelector('[data-goto="door"]').click();
    seen.table = await until(() => document.querySelector('.ticket-card .ticket-total')?.offsetParent);
    const rows = () => [...document.querySelectorAll('.ticket-table tbody tr')];
    seen.heads = [...document.querySelectorAll('.ticket-table th')].map((th) => th.textContent);
    seen.rows = rows().map((r) => [...r.querySelectorAll('td')].map((td) => td.textContent));
    seen.off = rows().map((r) => r.classList.contains('is-off'));
    seen.total = text('.ticket-total');
    seen.markup = document.querySelectorAll('.ticket-table img, .ticket-table b').length;
    document.querySelector('.ticket-card').scrollIntoView();
    poke();
    await shot('ticket-table');
    seen.use = await call('ticket_use', { code: ' k7m2qx9a ', nowUnix: Math.floor(Date.now() / 1000) });
    seen.refused = await call('ticket_use', { code: 'AB23CD45', nowUnix: Math.floor(Date.now() / 1000) });
    document.querySelector('[data-page="home"]').click();
    await sleep(500);
    document.querySelector('[data-goto="door"]').click();
    seen.used = await until(() => rows()[0]?.querySelectorAll('td')[4]?.textContent === '3');
    document.title = 'PROBE ' + JSON.stringify(seen);
)js" + kQuitWhenAsked);

// The date number of a day `days` from today in UTC.
std::int64_t utc_date_in(int days) {
  using namespace std::chrono;
  // The days are added before the split into year, month and day, so month ends and leap years
  // carry over by themselves.
  const year_month_day d{floor<std::chrono::days>(system_clock::now()) + std::chrono::days{days}};
  // Year 2030, month 3, day 5 gives 20300000 + 300 + 5 = 20300305. Month and day convert
  // explicitly to unsigned, then to int, so the sum stays signed.
  return static_cast<int>(d.year()) * 10'000 + static_cast<int>(static_cast<unsigned>(d.month())) * 100 +
         static_cast<int>(static_cast<unsigned>(d.day()));
}

// Takes the date number apart again: 20300305 yields 2030, 3 and 5, padded with zeros to
// 2030.03.05.
std::string dotted(std::int64_t ymd) {
  char out[64];
  std::snprintf(out, sizeof out, "%04lld.%02lld.%02lld", static_cast<long long>(ymd / 10'000),
                static_cast<long long>(ymd / 100 % 100), static_cast<long long>(ymd % 100));
  return out;
}

TEST_F(TicketTableWindow, lists_the_sold_tickets_greys_the_invalid_and_shows_a_use) {
  standin::Node node;
  // The table counts today as well, so a last day 27 days ahead reads 28일 below.
  const std::int64_t from = utc_date_in(-2), until = utc_date_in(27), over = utc_date_in(-40);
  const std::string markup = "<img src=x onerror=alert(1)><b>권</b>";
  Json tickets = Json::array();
  const auto add = [&](const std::string& code, const std::string& item, std::int64_t first,
                       std::int64_t last, std::int64_t issued, Json visits) {
    tickets.push_back(Json{{"code", code},
                           {"item", item},
                           {"months", 1},
                           {"days", 0},
                           {"order", "Rorder"},
                           {"issued", issued},
                           {"from", first},
                           {"until", last},
                           {"visits", std::move(visits)}});
  };
  // The issue numbers rise in file order while the rows are expected newest first, so a table that
  // merely copied the file's order would fail.
  add("AB23CD45", "하루권", over, over, 100, Json::array());
  add("Q2W3E4R5", markup, from, until, 200, Json::array({1}));
  add("K7M2QX9A", "한달권", from, until, 300, Json::array({1, 2}));

  Options options;
  options.script = kTicketTableProbe;
  options.env = desk_env();
  fs::path app;
  // The folder is known once this has run; `app` lives outside the lambda because the stored file
  // is read from it at the end.
  options.prepare = [&](const fs::path& home) {
    app = make_app(home, "shop", node);
    testing_support::write_file(app / "shop.json", Json{{"name", "소나무 짐"}, {"asset", "GYM"}}.dump());
    testing_support::write_file(app / "tickets.json", Json{{"tickets", tickets}}.dump(2));
  };
  Session session(options);
  ASSERT_TRUE(session.ready());
  ASSERT_TRUE(take_shots(session, {"ticket-table"}));
  Json seen;
  ASSERT_TRUE(session.report(seen));

  ASSERT_EQ(seen["table"], true) << seen.dump();
  EXPECT_EQ(seen["heads"], Json::parse(R"(["표 번호", "품목", "언제까지", "남은 날", "들어온 횟수"])"))
      << seen.dump();
  // The markup name must come back letter for letter as cell text, which together with the zero
  // count of img and b elements shows it was not parsed.
  const Json want =
      Json::array({Json::array({"K7M2QX9A", "한달권", dotted(until), "28일", "2"}),
                   Json::array({"Q2W3E4R5", markup, dotted(until), "28일", "1"}),
                   Json::array({"AB23CD45", "하루권", dotted(over), "기간이 지난 표입니다", "0"})});
  EXPECT_EQ(seen["rows"], want) << seen.dump();
  EXPECT_EQ(seen["off"], Json::array({false, false, true})) << seen.dump();
  EXPECT_EQ(seen["total"], "총 3장") << seen.dump();
  EXPECT_EQ(seen["markup"], 0) << seen.dump();
  ASSERT_EQ(seen["use"]["ok"], true) << seen.dump();
  // The two earlier visits, stored as 1 and 2, do not count towards today.
  EXPECT_EQ(seen["use"]["value"]["used_today"], 1) << seen.dump();
  EXPECT_EQ(seen["refused"], Json::parse(R"({"ok": false, "value": "기간이 지난 표입니다"})")) << seen.dump();
  EXPECT_EQ(seen["used"], true) << seen.dump();

  // Parsing without exceptions turns broken JSON into a value that is no object, so the next line
  // fails and prints the file's text.
  const Json stored = Json::parse(testing_support::read_file(app / "tickets.json"), nullptr, false);
  ASSERT_TRUE(stored.is_object()) << testing_support::read_file(app / "tickets.json");
  // Index 2 is the place in the file, not in the table: K7M2QX9A had two visits and gains one. The
  // refused ticket at index 0 must stay at none.
  EXPECT_EQ(stored["tickets"][2]["visits"].size(), 3u) << stored.dump();
  EXPECT_EQ(stored["tickets"][0]["visits"].size(), 0u) << stored.dump();

  ASSERT_NO_FATAL_FAILURE(quit_through_the_dialog(session));
}

}  // namespace
}  // namespace window_testing
