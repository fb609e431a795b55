// Member passes day to day: validity and display, check-in, pass changes,
// staff memos and the member card, and their desk commands.
#include "community/pass_visits.h"

#include <barrier>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "community/pass.h"
#include "community/pass_view.h"
#include "shell/lib.h"
#include "support/oracle.h"
#include "support/testing.h"

namespace pass_visits_test {
namespace {

namespace fs = std::filesystem;
using testing_support::EnvGuard;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

constexpr std::int64_t kDay = 86'400;
// 2026-03-01 00:00:00 UTC.
constexpr std::int64_t k20260301 = 1'772'323'200;

// The Unix time of 12:00 UTC on a day, counted from 2026-03-01.
constexpr std::int64_t noon(std::int64_t days_after_march_first) {
  return k20260301 + days_after_march_first * kDay + kDay / 2;
}

// Points the book at a fresh directory for each test, since gtest builds a new fixture object per
// test. Tests write the book as plain JSON, call the pass functions, then read the file back, so
// both the answer and what was really stored get checked.
class MemberPasses : public ::testing::Test {
 protected:
  TempDir app_;
  // Must stay declared after app_: members are built in declaration order, and this initializer
  // already needs the directory's path. It is also destroyed first, before the directory goes.
  EnvGuard home_{"ZULTO_VEZAV_HOME", app_.path().string()};

  fs::path file(const std::string& name = "passes.json") const { return app_ / name; }
  // Writes the file directly rather than through pass::save, so no backup appears and mistyped or
  // missing fields reach the code under test exactly as given. Tests that check for a backup rely
  // on this.
  void store(const Json& passes, const std::string& name = "passes.json") const {
    write_file(file(name), Json{{"passes", passes}}.dump(2));
  }
  // Parses the file anew on each call, so a value compared through it has been written out and not
  // merely returned in an answer.
  Json on_disk(const std::string& name = "passes.json") const {
    return Json::parse(read_file(file(name)))["passes"];
  }
};

// ---------------------------------------------------------------------------
// Validity, status and display

TEST(PassValidity, judges_freezing_first_then_visits_for_punch_cards_then_the_end_date) {
  // Days are numbers in YYYYMMDD form, passed in by the caller, so these cases don't depend on the
  // clock.
  const std::int64_t today = 20260301;
  // A numeric frozen_at other than 0 wins over everything else, even the value 1. Next, a punch
  // card is judged by its counts alone, so an end in 2020 doesn't matter while 3 visits are left.
  // Any other kind, or none, is judged by its end date, and the end day itself still counts as
  // valid.
  const struct {
    const char* what;
    const char* pass;
    bool valid;
    // The reason is empty for a valid pass. Status "ending" is for kind "period" alone: 20260308
    // is 7 days after today and gives "ending", 20260309 is 8 days and gives "active", while a
    // pass without a kind ending in 2 days stays "active".
    std::string why, status;
  } cases[] = {
      {"frozen punch with visits left",
       R"({"kind":"punch","visits_total":10,"visits_used":2,"frozen_at":20260220})", false, "정지 중",
       "over"},
      {"frozen period far from its end", R"({"kind":"period","expires":20991231,"frozen_at":1})", false,
       "정지 중", "over"},
      {"frozen_at as text is no freeze", R"({"kind":"period","expires":20991231,"frozen_at":"20260220"})",
       true, "", "active"},
      {"punch past its end with visits left", R"({"kind":"punch","expires":20200101,"visits_total":3})", true,
       "", "active"},
      {"punch ten of ten", R"({"kind":"punch","visits_total":10,"visits_used":10})", false,
       "횟수를 다 썼습니다", "over"},
      {"punch with nothing bought", R"({"kind":"punch"})", false, "횟수를 다 썼습니다", "over"},
      {"punch counts as text", R"({"kind":"punch","visits_total":"10","visits_used":0})", false,
       "횟수를 다 썼습니다", "over"},
      {"period ending today", R"({"kind":"period","expires":20260301})", true, "", "ending"},
      {"period with seven days after today", R"({"kind":"period","expires":20260308})", true, "", "ending"},
      {"period with eight days after today", R"({"kind":"period","expires":20260309})", true, "", "active"},
      {"period ended yesterday", R"({"kind":"period","expires":20260228})", false, "기한이 지났습니다",
       "over"},
      {"period without an end", R"({"kind":"period"})", false, "기한이 지났습니다", "over"},
      {"fractional end", R"({"kind":"period","expires":20260301.5})", false, "기한이 지났습니다", "over"},
      {"no kind near its end", R"({"expires":20260303})", true, "", "active"},
      {"kind not a text", R"({"kind":7,"expires":20260303})", true, "", "active"},
      {"another kind near its end", R"({"kind":"class","expires":20260303})", true, "", "active"},
      {"another kind past its end", R"({"kind":"class","expires":20260201})", false, "기한이 지났습니다",
       "over"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Json p = Json::parse(c.pass);
    const auto v = pass::member_validity(p, today);
    EXPECT_EQ(v.valid, c.valid);
    EXPECT_EQ(v.why, c.why);
    EXPECT_EQ(pass::member_status(p, today), c.status);
  }
}

// The result is the second date minus the first, so a later first date gives a negative count.
// Since impossible days are not refused, a caller that needs a real calendar date has to check it
// beforehand.
TEST(PassValidity, counts_days_on_the_digits_without_checking_them) {
  EXPECT_EQ(pass::days_between(20260228, 20260230), 2);  // the 30th of February runs on into March
  EXPECT_EQ(pass::days_between(20260228, 20260302), 2);
  EXPECT_EQ(pass::days_between(20240228, 20240301), 2);
  EXPECT_EQ(pass::days_between(20260301, 20250301), -365);
  // Ties the day count to Unix time: both sides are 20,513.
  EXPECT_EQ(pass::days_between(19700101, 20260301), k20260301 / kDay);
}

// Decorating adds computed fields to a copy of the stored pass. A stored key that is computed
// anew, like "status" here, gets its new value in its old position; the new keys follow after the
// stored ones in a fixed order.
TEST(PassDisplay, adds_the_display_fields_in_order_and_keeps_stored_keys_in_place) {
  const Json p = Json::parse(R"({"asset":"A","status":"old","kind":"punch","visits_total":10,"visits_used":12,
    "groups":["PT",3,"요가"],"visits":[1,2]})");
  const Json d = pass::decorate(p, 20260301);
  EXPECT_EQ(testing_support::keys_in_order(d),
            (std::vector<std::string>{"asset", "status", "kind", "visits_total", "visits_used", "groups",
                                      "visits", "valid", "why", "left", "visit_count", "last_visit",
                                      "visits_30d", "days_left"}));
  EXPECT_EQ(d["status"], "over");
  EXPECT_EQ(d["groups"], Json::parse(R"(["PT","요가"])"));
  // 10 bought minus 12 used would be -2; the count shown is held at 0.
  EXPECT_EQ(d["left"], 0);
  // This pass has no "expires", which shows as 0 days left rather than as a large negative number.
  EXPECT_EQ(d["days_left"], 0);
  EXPECT_EQ(d["last_visit"], 2);
  // Anything that is not an object comes back unchanged, so a damaged entry in the book does not
  // stop the display.
  EXPECT_EQ(pass::decorate(Json("text"), 20260301), Json("text"));
  EXPECT_EQ(pass::decorate(Json::array({1}), 20260301), Json::array({1}));

  const Json redacted = pass::decorate(Json::parse(R"({"redacted":true,"groups":["PT"],"kind":"period",
    "expires":20260311})"),
                                       20260301);
  // A redacted member's groups are emptied even though they are still stored, while the days left
  // are worked out as usual: 20260301 to 20260311 is 10.
  EXPECT_EQ(redacted["groups"], Json::array());
  EXPECT_EQ(redacted["days_left"], 10);
  // Unlike the visits left, the days left may go below zero: 1 February is 28 days before 1 March.
  EXPECT_EQ(pass::decorate(Json::parse(R"({"expires":20260201})"), 20260301)["days_left"], -28);
  EXPECT_EQ(pass::decorate(Json::parse(R"({"groups":"PT"})"), 20260301)["groups"], Json::array());
}

// The age is the plain difference of the years, 2026 - 1990 = 36, with no regard to a birthday.
// Both limits are included, so 2100 is accepted and gives -74.
TEST(PassDisplay, reads_the_age_only_from_a_year_between_1900_and_2100) {
  // Text is accepted when the whole of it is an integer, with an optional plus sign. Spaces, a
  // lone sign, a number of twenty nines (too large for 64 bits) and the floating-point 1990.0 give
  // no age.
  const struct {
    Json birth_year;
    std::optional<int> age;
  } cases[] = {
      {1990, 36},
      {"1990", 36},
      {"+1990", 36},
      {" 1990", std::nullopt},
      {"1990 ", std::nullopt},
      {"-", std::nullopt},
      {"+", std::nullopt},
      {1899, std::nullopt},
      {1900, 126},
      {2100, -74},
      {2101, std::nullopt},
      {1990.0, std::nullopt},
      {"99999999999999999999", std::nullopt},
      {nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.birth_year.dump());
    const Json d = pass::decorate(Json{{"extra", {{"birth_year", c.birth_year}}}}, 20260301);
    if (c.age) {
      EXPECT_EQ(d["age"], *c.age);
    } else {
      // The key is left out altogether rather than set to null, so a reader has to test for its
      // presence.
      EXPECT_FALSE(d.contains("age"));
    }
  }
}

TEST(PassDisplay, counts_visits_of_the_last_thirty_days_from_midnight_utc) {
  // 00:00 UTC thirty days before 2026-03-01.
  const std::int64_t since = k20260301 - 30 * kDay;
  // The window includes its first second: since - 1 falls out, since and k20260301 are in. The
  // text "x" and the fraction since + 5.5 are not whole numbers and don't count towards the 30
  // days, which leaves 2, yet all 5 elements count as visits.
  const Json p =
      Json{{"visits", Json::parse("[" + std::to_string(since - 1) + "," + std::to_string(since) + ",\"x\"," +
                                  std::to_string(since + 5) + ".5," + std::to_string(k20260301) + "]")}};
  const Json d = pass::decorate(p, 20260301);
  EXPECT_EQ(d["visit_count"], 5);
  EXPECT_EQ(d["visits_30d"], 2);
  EXPECT_EQ(d["last_visit"], k20260301);
  // A fractional last element counts as a visit but is no last visit.
  const Json f = pass::decorate(Json::parse(R"({"visits":[1772323200, 1772323200.5]})"), 20260301);
  EXPECT_EQ(f["visit_count"], 2);
  EXPECT_EQ(f["visits_30d"], 1);
  // The code looks at the last element alone and does not go back to the whole number before it.
  EXPECT_EQ(f["last_visit"], nullptr);
  // Visits that are not an array are treated as no visits at all.
  const Json none = pass::decorate(Json::parse(R"({"visits":{}})"), 20260301);
  EXPECT_EQ(none["visit_count"], 0);
  EXPECT_EQ(none["last_visit"], nullptr);
}

// The end is the last day covered, one day before start + months + extra days. For 20260110 with 1
// month and 5 days: 10 February, then 15 February, less one day is 20260214, which makes 36 days
// with both ends counted.
TEST(PassPeriod, ends_a_period_on_the_calendar) {
  // The month step is held to the length of the target month before the day is taken off: 31
  // January + 1 month is 28 February, so the end is 20260227. A period of nothing ends the day
  // before it starts with 0 days, and a negative one gives a negative count.
  const struct {
    std::int64_t from, months, extra, end, days;
  } cases[] = {
      {20260101, 1, 0, 20260131, 31},  {20260115, 1, 0, 20260214, 31},   {20260131, 1, 0, 20260227, 28},
      {20240131, 1, 0, 20240228, 29},  {20260228, 12, 0, 20270227, 365}, {20260110, 1, 5, 20260214, 36},
      {20260131, 0, 10, 20260209, 10}, {20260131, 0, 0, 20260130, 0},    {20260301, -1, 0, 20260131, -28},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + " + " + std::to_string(c.months) + " months + " +
                 std::to_string(c.extra) + " days");
    EXPECT_EQ(pass::period_end(c.from, c.months, c.extra).value(),
              (Json{{"start", c.from}, {"end", c.end}, {"days", c.days}}));
  }
}

TEST(PassPeriod, follows_the_calendar_of_the_oracle) {
  // Starts chosen around leap days and the ends of months and years; 2000 is a leap year and 2100
  // is not. Together with steps of up to 1200 months, or 100 years, they make 7 * 11 * 4 = 308
  // periods.
  const std::int64_t froms[] = {20240229, 20231231, 20250131, 20000229, 21000228, 19991130, 20260715};
  const std::int64_t months[] = {-25, -13, -1, 0, 1, 2, 11, 12, 13, 48, 1200};
  const std::int64_t extras[] = {-40, 0, 1, 400};
  Json periods = Json::array();
  for (const auto f : froms)
    for (const auto m : months)
      for (const auto e : extras)
        periods.push_back(Json::array({f, m, e}));
  // All periods go to the script in a single run, and its answers are matched to them by position.
  const Json want = oracle::run("calendar.mjs", Json{{"periods", periods}})["periods"];
  // Has to stop the test on a mismatch, because the loop below indexes both arrays with the same
  // i.
  ASSERT_EQ(want.size(), periods.size());
  for (std::size_t i = 0; i < periods.size(); ++i) {
    SCOPED_TRACE(periods[i].dump());
    EXPECT_EQ(pass::period_end(periods[i][0], periods[i][1], periods[i][2]).value(), want[i]);
  }
}

// Arithmetic that would leave the 64-bit range must come back as a failed result, since signed
// overflow is undefined in C++. extend relies on the same refusal for its "too large" answer.
TEST(PassPeriod, refuses_an_end_the_date_number_cannot_hold) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  EXPECT_FALSE(pass::period_end(20260101, kMax, 0));
  EXPECT_FALSE(pass::period_end(20260101, 0, kMax));
  EXPECT_FALSE(pass::period_end(20260101, 0, std::numeric_limits<std::int64_t>::min()));
  EXPECT_FALSE(pass::add_days(kMax, 1));
  // Years may have more than four digits: 31 December 99999 + 1 month is 31 January 100000, less
  // one day is the 30th, written 1000000130.
  EXPECT_EQ(pass::period_end(999991231, 1, 0).value()["end"], 1000000130);
}

// ---------------------------------------------------------------------------
// Check-in

TEST_F(MemberPasses, a_check_in_spends_one_visit_of_a_punch_card_and_records_the_time) {
  // The first pass has no visits_used, which counts as 0, so its first check-in makes it 1. The
  // second holds a text there to show that a period pass never touches that field.
  store(Json::parse(R"([{"asset":"GYM/M#AAAA","name":"김","kind":"punch","visits_total":10,"updated":5},
                        {"asset":"GYM/M#BBBB","name":"이","kind":"period","expires":20260331,"visits_used":"x"}])"));
  const auto got = pass::check_in("GYM/M#AAAA", noon(0));
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ((*got)["visits_used"], 1);
  EXPECT_EQ((*got)["left"], 9);
  EXPECT_EQ((*got)["visit_count"], 1);
  EXPECT_EQ((*got)["last_visit"], noon(0));
  EXPECT_EQ((*got)["visits_30d"], 1);
  EXPECT_EQ((*got)["valid"], true);
  // Compares the whole stored record: "updated" is replaced, "visits_used" and "visits" are added,
  // and display fields such as "left" and "valid" appear in the answer but are not saved.
  const Json book = on_disk();
  EXPECT_EQ(book[0], Json::parse(R"({"asset":"GYM/M#AAAA","name":"김","kind":"punch","visits_total":10,
    "updated":)" + std::to_string(noon(0)) +
                                 R"(,"visits_used":1,"visits":[)" + std::to_string(noon(0)) + "]}"));

  // A period pass records the visit and leaves its count alone; there is no
  // limit of one a day.
  ASSERT_TRUE(pass::check_in("GYM/M#BBBB", noon(0)));
  ASSERT_TRUE(pass::check_in("GYM/M#BBBB", noon(0) + 30));
  EXPECT_EQ(on_disk()[1]["visits"], Json::array({noon(0), noon(0) + 30}));
  EXPECT_EQ(on_disk()[1]["visits_used"], "x");
  ASSERT_TRUE(pass::check_in("GYM/M#AAAA", noon(0) + 30));
  EXPECT_EQ(on_disk()[0]["visits_used"], 2);
}

TEST_F(MemberPasses, a_refused_check_in_writes_nothing) {
  store(Json::parse(R"([
    {"asset":"F","kind":"period","expires":20991231,"frozen_at":20260220},
    {"asset":"U","kind":"punch","visits_total":10,"visits_used":10},
    {"asset":"E","kind":"period","expires":20260228},
    {"asset":"gym/m#aaaa","kind":"period","expires":20991231}])"));
  // Compared byte for byte after each refusal, so even a save that changed nothing but the
  // formatting would show up.
  const std::string before = read_file(file());
  // For a known member the error is the same text that member_validity gives as its reason; an
  // asset that isn't in the book has a message of its own.
  const struct {
    std::string asset, why;
  } cases[] = {
      {"F", "정지 중"},
      {"U", "횟수를 다 썼습니다"},
      {"E", "기한이 지났습니다"},
      {"GYM/M#AAAA", "등록되지 않은 회원입니다."},  // found byte for byte only
      {"", "등록되지 않은 회원입니다."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.asset);
    const auto got = pass::check_in(c.asset, noon(0));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), c.why);
    EXPECT_EQ(read_file(file()), before);
  }
  // A save leaves a backup beside the book and store() does not, so a missing backup shows that no
  // save took place.
  EXPECT_FALSE(fs::exists(file("passes.json.bak")));
}

TEST_F(MemberPasses, the_last_visit_of_a_punch_card_is_spent_once) {
  // One visit is left, 9 of 10. Validity is judged before the visit is spent, so this check-in
  // passes, but the answer describes the pass afterwards, hence valid is false and left is 0 on a
  // successful result.
  store(Json::parse(R"([{"asset":"A","kind":"punch","visits_total":10,"visits_used":9}])"));
  const auto last = pass::check_in("A", noon(0));
  ASSERT_TRUE(last) << last.error();
  EXPECT_EQ((*last)["visits_used"], 10);
  EXPECT_EQ((*last)["valid"], false);
  EXPECT_EQ((*last)["left"], 0);
  EXPECT_EQ(pass::check_in("A", noon(0)).error(), "횟수를 다 썼습니다");
  EXPECT_EQ(on_disk()[0]["visits_used"], 10);
}

TEST_F(MemberPasses, a_pass_keeps_the_newest_two_hundred_visits) {
  // The list starts full with 1000 to 1199. The new visit would make 201, so the oldest, 1000, is
  // dropped from the front and the new time goes to the end. The count shown therefore stays at
  // 200 however often the member comes.
  Json visits = Json::array();
  for (int i = 0; i < 200; ++i)
    visits.push_back(1000 + i);
  store(Json::array({Json{{"asset", "A"}, {"kind", "period"}, {"expires", 20991231}, {"visits", visits}}}));
  const auto got = pass::check_in("A", noon(0));
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ((*got)["visit_count"], 200);
  const Json kept = on_disk()[0]["visits"];
  ASSERT_EQ(kept.size(), 200u);
  EXPECT_EQ(kept.front(), 1001);
  EXPECT_EQ(kept[198], 1199);
  EXPECT_EQ(kept.back(), noon(0));
}

// Desk and phones check in at once: the store lock makes every one of them a
// visit, none lost to another's save.
TEST_F(MemberPasses, concurrent_check_ins_each_spend_a_visit) {
  constexpr int kThreads = 6, kEach = 5;
  store(Json::parse(R"([{"asset":"A","kind":"punch","visits_total":1000},{"asset":"B","kind":"period",
    "expires":20991231}])"));
  // Holds the threads until all six have started, so that their check-ins really overlap instead
  // of running one after another.
  std::barrier start(kThreads);
  std::vector<std::thread> threads;
  // Threads merely count their failures here; the check itself is made on the main thread once
  // they have all been joined.
  std::atomic<int> failed{0};
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int i = 0; i < kEach; ++i)
        if (!pass::check_in(t % 2 ? "A" : "B", noon(0) + t * 100 + i)) ++failed;
    });
  for (auto& th : threads)
    th.join();
  EXPECT_EQ(failed.load(), 0);
  const Json book = on_disk();
  // Odd threads use A and even ones B, so each pass gets 3 * 5 = 15 visits. If two check-ins read
  // the same book and both saved it, one visit would vanish and the number would be lower. The
  // 1000 visits bought keep A from running out.
  EXPECT_EQ(book[0]["visits_used"], kThreads / 2 * kEach);
  EXPECT_EQ(book[0]["visits"].size(), static_cast<std::size_t>(kThreads / 2 * kEach));
  EXPECT_EQ(book[1]["visits"].size(), static_cast<std::size_t>(kThreads / 2 * kEach));
}

TEST_F(MemberPasses, the_look_up_finds_names_and_assets_in_any_case_and_phone_endings_as_typed) {
  // The last record has a number for its asset and phone and null for its name. The look-up has to
  // pass over such fields; its phone 5678 is not found by the query "5678".
  store(Json::parse(R"([
    {"asset":"GYM/M#AB12","name":"Kim Minji","phone":"010-1234-5678","kind":"period","expires":20991231},
    {"asset":"GYM/M#KIM7","name":"이서연","phone":"3412"},
    {"asset":"GYM/M#CD34","name":"Park","phone":"010 1234 9999"},
    {"asset":7,"name":null,"phone":5678}])"));
  const auto assets = [](const Json& answer) {
    std::vector<std::string> out;
    for (const auto& m : answer["matches"])
      out.push_back(m["asset"]);
    return out;
  };
  // The query is trimmed, then matched anywhere in a name or asset without regard to case, but in
  // a phone only at its end. Separators count: "1234-5678" ends 010-1234-5678 while "12345678"
  // does not, and "010 1234" is the beginning of a phone, not its end.
  const struct {
    std::string query;
    std::vector<std::string> found;
  } cases[] = {
      {"KIM", {"GYM/M#AB12", "GYM/M#KIM7"}},
      {"  minji ", {"GYM/M#AB12"}},
      {"5678", {"GYM/M#AB12"}},
      {"1234-5678", {"GYM/M#AB12"}},
      {"12345678", {}},
      {"010 1234", {}},
      {"9999", {"GYM/M#CD34"}},
      {"m#cd", {"GYM/M#CD34"}},
      {"서연", {"GYM/M#KIM7"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    const Json got = pass::check_in_lookup(c.query, noon(0));
    EXPECT_EQ(assets(got), c.found);
    EXPECT_EQ(got["today"], 20260301);
  }
  // Matches carry the display fields, so the desk can show validity without asking again.
  const Json first = pass::check_in_lookup("minji", noon(0))["matches"][0];
  EXPECT_EQ(first["valid"], true);
  EXPECT_EQ(first["status"], "active");
  // A blank query is answered before any matching, since an empty text would be found in every
  // name. That answer has no "today" key, unlike the others.
  for (const std::string blank : {"", "   ", "\t\n"})
    EXPECT_EQ(pass::check_in_lookup(blank, noon(0)), Json::parse(R"({"matches":[]})"));
}

// ---------------------------------------------------------------------------
// Pass changes

TEST_F(MemberPasses, extending_starts_from_the_later_of_today_and_the_end) {
  // The new end is max(today, end) + months + days, with no day taken off as period_end does. An
  // end of 20260201 extended on 5 March by 10 days counts from 5 March and gives 20260315; an end
  // of 20260520 + 1 month + 3 days gives 20260623.
  const struct {
    const char* what;
    Json expires;
    std::int64_t today_offset;  // days after 2026-03-01
    std::int64_t days, months, want;
  } cases[] = {
      {"a month after a 31st", 20260331, 0, 0, 1, 20260430},
      {"held to the shorter month", 20260331, 0, 0, -1, 20260228},
      {"running pass by a month and three days", 20260520, 0, 3, 1, 20260623},
      {"expired pass by ten days", 20260201, 4, 10, 0, 20260315},
      {"expired last month by a month", 20260215, 0, 0, 1, 20260401},
      {"nothing on an expired pass ends today", 20260215, 0, 0, 0, 20260301},
      {"no end counts as 0", nullptr, 0, -1, 0, 20260228},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A punch card can be extended as well; the kind plays no part in the new date.
    Json p = Json{{"asset", "A"}, {"kind", "punch"}};
    // A null in the table means the key is absent from the stored pass, not stored as null.
    if (!c.expires.is_null()) p["expires"] = c.expires;
    store(Json::array({p}));
    const std::int64_t now = noon(c.today_offset);
    const auto got = pass::extend("A", c.days, c.months, now);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ((*got)["expires"], c.want);
    EXPECT_EQ(on_disk()[0]["expires"], c.want);
    EXPECT_EQ(on_disk()[0]["updated"], now);
  }
  // The example of the desk's help: 31 January plus one month, extended on an earlier day.
  store(Json::parse(R"([{"asset":"A","kind":"period","expires":20270131}])"));
  EXPECT_EQ(pass::extend("A", 0, 1, noon(0)).value()["expires"], 20270228);
}

TEST_F(MemberPasses, freezing_gives_the_frozen_days_back_on_resuming) {
  store(Json::parse(R"([{"asset":"A","kind":"period","expires":20260331}])"));
  // Freezing just marks the day; the end date is moved on resuming, by the days between the two: 1
  // to 11 March is 10 days, so 20260331 becomes 20260410.
  ASSERT_EQ(pass::set_frozen("A", true, noon(0)).value()["frozen_at"], 20260301);
  EXPECT_EQ(pass::check_in("A", noon(1)).error(), "정지 중");
  const auto resumed = pass::set_frozen("A", false, noon(10));
  ASSERT_TRUE(resumed) << resumed.error();
  EXPECT_EQ((*resumed)["expires"], 20260410);
  // The mark is set to 0 rather than removed, and a 0 counts as not frozen.
  EXPECT_EQ((*resumed)["frozen_at"], 0);
  EXPECT_EQ((*resumed)["valid"], true);

  // Frozen on 10 January, expiring on 31 January, resumed on 20 January.
  store(Json::parse(R"([{"asset":"A","kind":"period","expires":20270131,"frozen_at":20270110}])"));
  EXPECT_EQ(pass::set_frozen("A", false, 1'800'446'400).value()["expires"], 20270210);  // 2027-01-20

  // A second freeze restarts the pause; the earlier days are not given back.
  store(Json::parse(R"([{"asset":"A","kind":"period","expires":20260331,"frozen_at":20260220}])"));
  // The mark moves from 20 February to 1 March, so the 9 days before it are lost. Resuming on the
  // same day then gives back 0 days and the end stays where it was.
  EXPECT_EQ(pass::set_frozen("A", true, noon(0)).value()["expires"], 20260331);
  EXPECT_EQ(on_disk()[0]["frozen_at"], 20260301);
  EXPECT_EQ(pass::set_frozen("A", false, noon(0)).value()["expires"], 20260331);  // the same day

  // Never frozen, or frozen "in the future": only the mark and the time change.
  for (const char* stored : {R"({"asset":"A","kind":"period","expires":20260331})",
                             R"({"asset":"A","kind":"period","expires":20260331,"frozen_at":20260310})",
                             R"({"asset":"A","kind":"period","frozen_at":20260201})"}) {
    SCOPED_TRACE(stored);
    const Json before = Json::parse(stored);
    // A mark later than today would give a negative number of days, here -9, which must not
    // shorten the pass. The third pass was frozen for 28 days but has no end, and none may be made
    // up for it.
    store(Json::array({before}));
    const auto got = pass::set_frozen("A", false, noon(0));
    ASSERT_TRUE(got) << got.error();
    Json want = before;
    want["frozen_at"] = 0;
    want["updated"] = noon(0);
    EXPECT_EQ(on_disk()[0], want);
  }
}

TEST_F(MemberPasses, adding_visits_moves_the_total_either_way) {
  store(Json::parse(R"([{"asset":"A","kind":"punch","visits_total":10,"visits_used":8}])"));
  // The total becomes 20, and 20 - 8 used leaves 12.
  EXPECT_EQ(pass::add_visits("A", 10, noon(0)).value()["left"], 12);
  const auto lowered = pass::add_visits("A", -13, noon(0));
  ASSERT_TRUE(lowered) << lowered.error();
  // 20 - 13 = 7, which is below the 8 already used. The change is accepted all the same, and the
  // pass simply counts as used up.
  EXPECT_EQ((*lowered)["visits_total"], 7);
  EXPECT_EQ((*lowered)["valid"], false);
  EXPECT_EQ((*lowered)["why"], "횟수를 다 썼습니다");
  // A total stored as text counts as 0, so adding 3 gives 3. The kind is not checked here either.
  store(Json::parse(R"([{"asset":"A","kind":"period","visits_total":"5"}])"));
  EXPECT_EQ(pass::add_visits("A", 3, noon(0)).value()["visits_total"], 3);
}

TEST_F(MemberPasses, a_change_of_an_unknown_member_or_out_of_range_writes_nothing) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  store(Json::parse(R"([{"asset":"A","kind":"punch","visits_total":10,"expires":20260331,
    "frozen_at":20260201}])"));
  const std::string before = read_file(file());
  // Each change is held as a function so that it runs inside the loop, after the book's bytes have
  // been read for comparison.
  const struct {
    const char* what;
    // The last three cases use the known member A, so it is the arithmetic that fails and not the
    // search: 10 visits + the largest 64-bit number has no 64-bit result. The check must come
    // before the save, or a partly changed book could be written.
    std::function<Result<Json>()> change;
    std::string error;
  } cases[] = {
      {"extend", [] { return pass::extend("B", 1, 0, noon(0)); }, "등록되지 않은 회원입니다."},
      {"set_frozen", [] { return pass::set_frozen("B", true, noon(0)); }, "등록되지 않은 회원입니다."},
      {"add_visits", [] { return pass::add_visits("B", 1, noon(0)); }, "등록되지 않은 회원입니다."},
      {"months beyond any date", [] { return pass::extend("A", 0, kMax, noon(0)); },
       "날짜나 횟수가 너무 큽니다."},
      {"days beyond any date", [] { return pass::extend("A", kMax, 0, noon(0)); },
       "날짜나 횟수가 너무 큽니다."},
      {"visits beyond any count", [] { return pass::add_visits("A", kMax, noon(0)); },
       "날짜나 횟수가 너무 큽니다."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto got = c.change();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), c.error);
    EXPECT_EQ(read_file(file()), before);
  }
}

TEST_F(MemberPasses, the_member_list_is_newest_first_and_keeps_the_order_of_equal_times) {
  // Called before anything is stored: a book file that doesn't exist reads as an empty list, not
  // as an error.
  EXPECT_EQ(pass::list_members(noon(0)), Json::parse(R"({"members":[],"today":20260301})"));
  // A missing "updated" and the text "7" both sort as 0. That puts 4 (time 9) first, then 2 and 5
  // (both 5), then 1, 3 and 6, with equal times in the order of the file, which needs a stable
  // sort.
  store(Json::parse(R"([{"asset":"1"},{"asset":"2","updated":5},{"asset":"3"},{"asset":"4","updated":9},
    {"asset":"5","updated":5},{"asset":"6","updated":"7"}])"));
  const Json got = pass::list_members(noon(0));
  std::vector<std::string> order;
  for (const auto& m : got["members"]) {
    order.push_back(m["asset"]);
    EXPECT_TRUE(m.contains("status") && m.contains("days_left"));
  }
  EXPECT_EQ(order, (std::vector<std::string>{"4", "2", "5", "1", "3", "6"}));
  EXPECT_EQ(got["today"], 20260301);
  store(Json::parse(R"([{"asset":"1"},{"asset":"2"},{"asset":"3"}])"));
  EXPECT_EQ(pass::list_members(noon(0))["members"][2]["asset"], "3");
}

// ---------------------------------------------------------------------------
// Memos and the member card

TEST(MemberMemo, cleans_a_memo_to_one_line_of_1_to_300_characters) {
  // Each of these characters takes 3 bytes in UTF-8, 900 bytes in all, so the text passes only if
  // the limit counts characters and not bytes.
  const std::string korean300 = [] {
    std::string s;
    for (int i = 0; i < 300; ++i)
      s += "가";
    return s;
  }();
  // Line breaks become a space first, with \r\n giving a single one, then the ends are trimmed,
  // and the length is judged last; that is why 300 characters with spaces and a newline around
  // them still fit. Other control characters within the text are refused, not replaced. The length
  // 3 is spelled out because a plain literal would end at the NUL.
  const struct {
    std::string text, want, error;
  } cases[] = {
      {"  hello\r\nworld  ", "hello world", ""},
      {"a\rb\nc", "a b c", ""},
      {"\r\n\r\nx", "x", ""},
      {korean300, korean300, ""},
      {korean300 + "가", "", "MEMO_INVALID: 메모는 1~300자 한 줄로 적어 주세요."},
      {"  " + korean300 + "\n", korean300, ""},
      {"   ", "", "MEMO_INVALID: 메모는 1~300자 한 줄로 적어 주세요."},
      {"", "", "MEMO_INVALID: 메모는 1~300자 한 줄로 적어 주세요."},
      {"a\tb", "", "MEMO_INVALID: 메모에는 제어문자를 넣을 수 없습니다."},
      {"a\x7f", "", "MEMO_INVALID: 메모에는 제어문자를 넣을 수 없습니다."},
      {"a\xC2\x85", "", "MEMO_INVALID: 메모에는 제어문자를 넣을 수 없습니다."},  // U+0085
      {std::string("a\0b", 3), "", "MEMO_INVALID: 메모에는 제어문자를 넣을 수 없습니다."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 20));
    const auto got = pass::clean_memo(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), c.error);
    }
  }
}

TEST_F(MemberPasses, memos_are_appended_by_the_three_roles_up_to_fifty) {
  store(Json::parse(R"([{"asset":"A","name":"김","updated":5},{"asset":"R","redacted":true,"memos":[]}])"));
  // The role must match exactly, capitals included: "Owner" is refused though "owner" is what
  // member_memo_add writes.
  for (const std::string author : {"Owner", "customer", ""})
    EXPECT_EQ(pass::append_memo("A", author, "hi", 1).error(),
              "MEMO_INVALID: 메모 작성 권한을 확인해 주세요.");
  EXPECT_EQ(pass::append_memo("B", "staff", "hi", 1).error(), "NOT_MEMBER: 회원이 아닌 표입니다.");
  EXPECT_EQ(pass::append_memo("R", "staff", "hi", 1).error(),
            "MEMBER_REDACTED: 이미 정보가 지워진 회원입니다.");
  // The text goes through the same cleaning as above before it is stored. This call answers with
  // the bare list of memos, while member_memo_add wraps the list together with the member's code
  // and signs it as "owner".
  const auto first = pass::append_memo("A", "scanner", " 첫 방문\r\n ", 10);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, Json::parse(R"([{"at":10,"by":"scanner","text":"첫 방문"}])"));
  const auto added = pass::member_memo_add("A", "둘째", 11);
  ASSERT_TRUE(added) << added.error();
  EXPECT_EQ(*added, Json::parse(R"({"code":"A","memos":[{"at":10,"by":"scanner","text":"첫 방문"},
    {"at":11,"by":"owner","text":"둘째"}]})"));
  // A memo leaves "updated" alone, so writing one does not move the member up in the newest-first
  // list.
  EXPECT_EQ(on_disk()[0]["updated"], 5);
  // Two memos exist already, so 48 more bring the member to exactly 50.
  for (int i = 2; i < 50; ++i)
    ASSERT_TRUE(pass::append_memo("A", "staff", "m" + std::to_string(i), 10 + i));
  EXPECT_EQ(pass::member_memo_add("A", "51", 99).error(),
            "MEMO_LIMIT: 메모는 한 회원에 50개까지 적을 수 있습니다.");
  EXPECT_EQ(on_disk()[0]["memos"].size(), 50u);
  // The limit looks at the memos held now, so deleting one makes room for the next.
  ASSERT_TRUE(pass::member_memo_delete("A", 10, 0));
  ASSERT_TRUE(pass::member_memo_add("A", "51", 99));
  EXPECT_EQ(on_disk()[0]["memos"].back()["text"], "51");
}

TEST_F(MemberPasses, a_memo_is_deleted_only_where_it_still_stands_and_leaves_no_copy_in_the_backup) {
  store(Json::parse(R"([{"asset":"A","memos":[{"at":10,"by":"owner","text":"비밀"},
    {"at":11,"by":"staff","text":"둘째"}],"redacted":true},{"asset":"B","memos":"x"}])"));
  ASSERT_TRUE(pass::save(pass::load()));  // the backup now holds both memos too
  // Read after the save, because saving may lay out the file differently from store().
  const std::string before = read_file(file());
  // A deletion names both the position and the time of the memo, and both must fit. If another
  // desk has deleted one meanwhile, the positions shift, and the time keeps the wrong memo from
  // being removed. A position past the end and memos that are not a list get the same answer.
  const struct {
    std::string asset;
    std::int64_t at;
    std::uint64_t index;
    std::string error;
  } refused[] = {
      {"A", 11, 0, "메모가 바뀌었습니다. 다시 열어 주세요."},  // the time of the memo now at index 1
      {"A", 9, 0, "메모가 바뀌었습니다. 다시 열어 주세요."},
      {"A", 11, 2, "메모가 바뀌었습니다. 다시 열어 주세요."},
      {"B", 10, 0, "메모가 바뀌었습니다. 다시 열어 주세요."},
      {"C", 10, 0, "NOT_MEMBER: 회원이 아닌 표입니다."},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.asset + " " + std::to_string(c.at) + " " + std::to_string(c.index));
    const auto got = pass::member_memo_delete(c.asset, c.at, c.index);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), c.error);
    EXPECT_EQ(read_file(file()), before);
  }
  // A redacted member's memos can still be deleted.
  const auto got = pass::member_memo_delete("A", 10, 0);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, Json::parse(R"({"code":"A","memos":[{"at":11,"by":"staff","text":"둘째"}]})"));
  // An ordinary save would leave the previous book, with the deleted text, in the backup. Because
  // both files are equal here, the search for the text in one of them speaks for both.
  EXPECT_EQ(read_file(file("passes.json.bak")), read_file(file()));
  EXPECT_EQ(read_file(file()).find("비밀"), std::string::npos);
}

TEST_F(MemberPasses, the_member_card_leaves_out_personal_details_and_everything_of_a_redacted_member) {
  // P has personal fields, more visits used than bought and an unreadable end; D has memos of the
  // wrong type; R still has its details stored beside the redacted mark; K has a wrongly typed
  // name and kind.
  store(Json::parse(R"([
    {"asset":"P","name":"김","phone":"5678","note":"n","extra":{"gender":"F"},"kind":"punch","visits_total":5,
     "visits_used":7,"expires":"x","memos":[{"at":1,"by":"owner","text":"t"}],"groups":["PT",1]},
    {"asset":"D","name":"이","kind":"period","expires":20260331,"visits_total":5,"memos":{}},
    {"asset":"R","name":"남은 이름","kind":"punch","visits_total":5,"visits_used":1,"expires":20260101,
     "memos":[{"at":1,"by":"owner","text":"t"}],"groups":["PT"],"redacted":true},
    {"asset":"K","name":7,"kind":3}])"));
  const auto card = pass::member_info("P");
  ASSERT_TRUE(card) << card.error();
  // The exact list of keys is checked, so a field newly added to the card fails here until someone
  // decides it may be shown. Phone, note and extra are absent.
  EXPECT_EQ(testing_support::keys_in_order(*card),
            (std::vector<std::string>{"code", "name", "until", "kind", "visits_left", "memos", "groups",
                                      "redacted"}));
  EXPECT_EQ(*card, Json::parse(R"({"code":"P","name":"김","until":0,"kind":"punch","visits_left":0,
    "memos":[{"at":1,"by":"owner","text":"t"}],"groups":["PT"],"redacted":false})"));
  // visits_left is null for a period pass even though a total of 5 is stored, which keeps "not
  // counted" apart from 0 visits left.
  EXPECT_EQ(pass::member_info("D").value(), Json::parse(R"({"code":"D","name":"이","until":20260331,
    "kind":"period","visits_left":null,"memos":[],"groups":[],"redacted":false})"));
  // Name, memos and groups are blanked when the card is built, although the book still has them.
  // The end, the kind and the 5 - 1 = 4 visits left remain.
  EXPECT_EQ(pass::member_info("R").value(), Json::parse(R"({"code":"R","name":"","until":20260101,
    "kind":"punch","visits_left":4,"memos":[],"groups":[],"redacted":true})"));
  // A kind that is not text is shown as "period", and a missing end as 0.
  EXPECT_EQ(pass::member_info("K").value(), Json::parse(R"({"code":"K","name":"","until":0,
    "kind":"period","visits_left":null,"memos":[],"groups":[],"redacted":false})"));
  EXPECT_EQ(pass::member_info("X").error(), "NOT_MEMBER: 회원이 아닌 표입니다.");
}

// ---------------------------------------------------------------------------
// Desk commands

lib::Answer command(const lib::Table& table, const std::string& name, Json args) {
  // Shared with the responder, so the promise lives as long as the responder does, even if the
  // answer arrives after dispatch has returned.
  auto done = std::make_shared<std::promise<lib::Answer>>();
  auto answer = done->get_future();
  EXPECT_TRUE(table.dispatch(lib::Call{"main", name, std::move(args), lib::Responder([done](lib::Answer a) {
                                         done->set_value(std::move(a));
                                       })}));
  // Blocks until the command answers, whichever thread it answers from. A command that keeps its
  // responder and never uses it would hang the test here.
  return answer.get();
}

TEST_F(MemberPasses, the_desk_commands_answer_what_the_book_answers) {
  lib::Table table;
  pass::register_commands(table);
  // One member passes through all the steps below, and each result builds on the one before, so
  // their order matters: 2 bought less 1 check-in leaves 1, and 10 more make 11.
  store(Json::parse(R"([{"asset":"GYM/M#AAAA","name":"Kim","phone":"010-1234-5678","kind":"punch",
    "visits_total":2,"updated":1}])"));
  const std::int64_t now = noon(0);
  EXPECT_EQ(command(table, "check_in_lookup", {{"query", " "}, {"nowUnix", now}}).value(),
            Json::parse(R"({"matches":[]})"));
  EXPECT_EQ(
      command(table, "check_in_lookup", {{"query", "5678"}, {"nowUnix", now}}).value()["matches"].size(), 1u);
  EXPECT_EQ(command(table, "check_in", {{"asset", "GYM/M#AAAA"}, {"nowUnix", now}}).value()["left"], 1);
  EXPECT_EQ(command(table, "add_visits", {{"asset", "GYM/M#AAAA"}, {"count", 10}, {"nowUnix", now}})
                .value()["left"],
            11);
  // The pass has no end so far, so the month counts from today and gives 20260401.
  EXPECT_EQ(command(table, "extend", {{"asset", "GYM/M#AAAA"}, {"days", 0}, {"months", 1}, {"nowUnix", now}})
                .value()["expires"],
            20260401);
  // Freezing succeeds, and the answer already shows the pass as not valid. The check-in that
  // follows fails with the same text as its error.
  EXPECT_EQ(command(table, "set_frozen", {{"asset", "GYM/M#AAAA"}, {"frozen", true}, {"nowUnix", now}})
                .value()["why"],
            "정지 중");
  EXPECT_EQ(command(table, "check_in", {{"asset", "GYM/M#AAAA"}, {"nowUnix", now}}).error(), "정지 중");
  EXPECT_EQ(command(table, "set_frozen", {{"asset", "NONE"}, {"frozen", false}, {"nowUnix", now}}).error(),
            "등록되지 않은 회원입니다.");
  const Json list = command(table, "list_members", {{"nowUnix", now}}).value();
  EXPECT_EQ(list["today"], 20260301);
  // The member is still frozen at this point, so the status is "over" despite the visits left and
  // the later end.
  EXPECT_EQ(list["members"][0]["status"], "over");
  EXPECT_EQ(command(table, "period_end", {{"fromYmd", 20260115}, {"months", 1}, {"extraDays", 0}}).value(),
            Json::parse(R"({"start":20260115,"end":20260214,"days":31})"));
  // nowUnix becomes the time of the memo, and it is the value the deletions below have to repeat:
  // now + 1 is refused, now is accepted.
  EXPECT_EQ(
      command(table, "member_memo_add", {{"asset", "GYM/M#AAAA"}, {"text", "첫 메모"}, {"nowUnix", now}})
          .value(),
      Json::parse(R"({"code":"GYM/M#AAAA","memos":[{"at":)" + std::to_string(now) +
                  R"(,"by":"owner","text":"첫 메모"}]})"));
  EXPECT_EQ(
      command(table, "member_memo_delete", {{"asset", "GYM/M#AAAA"}, {"at", now + 1}, {"index", 0}}).error(),
      "메모가 바뀌었습니다. 다시 열어 주세요.");
  EXPECT_EQ(
      command(table, "member_memo_delete", {{"asset", "GYM/M#AAAA"}, {"at", now}, {"index", 0}}).value(),
      Json::parse(R"({"code":"GYM/M#AAAA","memos":[]})"));
  // Mistyped arguments never reach the book.
  const std::string before = read_file(file());
  // Each call has one argument of the wrong type or range: a text for the time, a fraction for the
  // count, a number for the flag and a negative index. None is converted or rounded; the command
  // fails and the book keeps its bytes.
  EXPECT_FALSE(command(table, "check_in", {{"asset", "GYM/M#AAAA"}, {"nowUnix", "now"}}));
  EXPECT_FALSE(command(table, "add_visits", {{"asset", "GYM/M#AAAA"}, {"count", 1.5}, {"nowUnix", now}}));
  EXPECT_FALSE(command(table, "set_frozen", {{"asset", "GYM/M#AAAA"}, {"frozen", 1}, {"nowUnix", now}}));
  EXPECT_FALSE(command(table, "member_memo_delete", {{"asset", "GYM/M#AAAA"}, {"at", now}, {"index", -1}}));
  EXPECT_EQ(read_file(file()), before);
}

}  // namespace
}  // namespace pass_visits_test
