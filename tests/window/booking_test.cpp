/*
 * Runs the program's window against a prepared home folder and checks the booking schedule from
 * both ends. A script inside the page opens the schedule, cancels the first row through the
 * warning dialog and collects what it saw into one JSON report. The C++ side writes the bookings
 * file beforehand, takes the screenshots the script pauses for, and then compares the report with
 * the expected rows. Finally it reads the bookings file again, so the cancel is proven on disk as
 * well as on screen.
 */
#include <cstdint>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/standin.h"
#include "window/session.h"

namespace window_testing {
namespace {

using BookingWindow = WindowTest;

// The booking schedule behind the member page's "예약 일정" button, over a
// bookings file that phone orders left: it lists what holds its time (an
// order address written as markup shown as text), and a cancel goes through
// only after the owner has read the warning.
const std::string kBookingProbe = quitting_probe(R"js(  (async () => {
    const seen = {};
    document.querySelector('[data-goto="door"]').click();
    seen.page = await until(() => document.querySelector('[data-act="panel-bookings"]')?.offsetParent);
    seen.button = text('[data-act="panel-bookings"]');
    document.querySelector('[data-act="panel-bookings"]').click();
    const rows = () => [...document.querySelectorAll('#booking-schedule .booking-row')];
    seen.listed = await until(() => rows().length > 0);
    seen.rows = rows().map((r) => ({ addr: r.dataset.addr, length: r.querySelector('.booking-length').textContent, state: r.querySelector('.booking-state').textContent }));
    seen.images = document.querySelectorAll('#booking-schedule img').length;
    poke();
    await shot('booking-schedule');
    rows()[0].querySelector('.booking-cancel').click();
    const dialog = () => document.querySelector('.modal:not([hidden]) .modal-panel');
    seen.asked = await until(() => dialog());
    seen.question = dialog().textContent;
    poke();
    await shot('booking-cancel');
    dialog().querySelector('.danger-btn').click();
    seen.cancelled = await until(() => rows().length === seen.rows.length - 1);
    seen.after = rows().map((r) => r.dataset.addr);
    seen.answer = text('#booking-schedule .booking-answer');
    document.title = 'PROBE ' + JSON.stringify(seen);
)js" + kQuitWhenAsked);

TEST_F(BookingWindow, lists_the_booked_times_and_cancels_one_after_the_warning) {
  standin::Node node;
  // Times are Unix seconds relative to the moment of the run, so which bookings are ahead or
  // lapsed doesn't depend on the date.
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  const std::string evil = "<img src=x onerror=alert(1)>";
  const auto rec = [](const std::string& addr, std::int64_t at, int minutes, const char* state,
                      std::int64_t until) {
    return Json{{"addr", addr},   {"at", at},          {"minutes", minutes},
                {"state", state}, {"made", at - 7200}, {"until", until}};
  };
  // File order differs from start order on purpose: the paid booking is second here but starts
  // first, at now + 3600, so it becomes row 0, the one the script cancels. Its until is already
  // past, which shows that a paid booking stays listed where a hold with a past until does not.
  const Json bookings = Json::array({
      rec("RBookHoldPz9Lt4Hy6Ga8Ef1UqKd7mJc3", now + 7200, 30, "hold", now + 86'400),
      rec("RBookPaidXq8n2TfV6yJcM5bA7dGeU4sK", now + 3600, 60, "paid", now - 60),
      rec(evil, now + 10'800, 45, "hold", now + 86'400),
      rec("RBookGoneW6H7L1m4wRz7qTbJ2pKv9sYc", now + 3600, 30, "cancelled", now + 86'400),
      rec("RBookLapsedHy6Ga8Ef1UqKd7mJc3XQn5", now + 1800, 30, "hold", now - 10),
  });

  Options options;
  options.script = kBookingProbe;
  options.env = desk_env();
  fs::path app;
  // The lambda fills app by reference while the home folder is being prepared; the check of
  // bookings.json at the end relies on that path.
  options.prepare = [&](const fs::path& home) {
    app = make_app(home, "shop", node);
    testing_support::write_file(app / "shop.json", Json{{"name", "소나무 미용실"}}.dump());
    testing_support::write_file(app / "bookings.json", Json{{"bookings", bookings}}.dump(2));
  };
  Session session(options);
  ASSERT_TRUE(session.ready());
  // These names match the script's shot calls, in the same order; the script sets its report title
  // only after both.
  ASSERT_TRUE(take_shots(session, {"booking-schedule", "booking-cancel"}));
  Json seen;
  ASSERT_TRUE(session.report(seen));

  EXPECT_EQ(seen["page"], true) << seen.dump();
  EXPECT_EQ(seen["button"], "예약 일정") << seen.dump();
  ASSERT_EQ(seen["listed"], true) << seen.dump();
  // By start; the cancelled booking and the lapsed hold hold nothing and are left out.
  EXPECT_EQ(seen["rows"], Json::parse(R"([
    {"addr": "RBookPaidXq8n2TfV6yJcM5bA7dGeU4sK", "length": "60분", "state": "결제됨"},
    {"addr": "RBookHoldPz9Lt4Hy6Ga8Ef1UqKd7mJc3", "length": "30분", "state": "고르는 중 — 안 올 수 있음"},
    {"addr": "<img src=x onerror=alert(1)>", "length": "45분", "state": "고르는 중 — 안 올 수 있음"}
  ])"))
      << seen.dump();
  // The address comparison above would pass even if the markup had been rendered, so counting img
  // elements is what shows it stayed text.
  EXPECT_EQ(seen["images"], 0) << seen.dump();
  ASSERT_EQ(seen["asked"], true) << seen.dump();
  const std::string question = seen["question"];
  EXPECT_NE(question.find("이 예약을 취소합니다"), std::string::npos) << question;
  EXPECT_NE(question.find("손님은 이 시간에 오기로 알고 계십니다. 연락하실 방법이 있는지 먼저 확인하세요."),
            std::string::npos)
      << question;
  ASSERT_EQ(seen["cancelled"], true) << seen.dump();
  EXPECT_EQ(seen["after"], Json::array({"RBookHoldPz9Lt4Hy6Ga8Ef1UqKd7mJc3", evil})) << seen.dump();
  EXPECT_EQ(seen["answer"], "예약을 취소했습니다.") << seen.dump();

  // The paid booking is cancelled in the file and stays there; the rest are as they were.
  const Json stored = Json::parse(testing_support::read_file(app / "bookings.json"), nullptr, false);
  // Parsing is told not to throw, so a broken file yields a discarded value that fails here and
  // prints the raw contents.
  ASSERT_TRUE(stored.is_object()) << testing_support::read_file(app / "bookings.json");
  ASSERT_EQ(stored["bookings"].size(), bookings.size());
  for (std::size_t i = 0; i < bookings.size(); ++i) {
    Json want = bookings[i];
    // Index 1 is the paid booking's place in the file, not its row on screen. Whole records are
    // compared, so an extra or altered field in any booking fails too.
    if (i == 1) want["state"] = "cancelled";
    EXPECT_EQ(stored["bookings"][i], want) << i;
  }

  ASSERT_NO_FATAL_FAILURE(quit_through_the_dialog(session));
}

}  // namespace
}  // namespace window_testing
