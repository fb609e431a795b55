// The creation history's daily tidy: personal fields of old finished entries
// cleared after the member-data retention period, interrupted sends settled,
// and orphan photos, old printouts and unfinished writes swept up.
#include <atomic>
#include <chrono>
#include <ctime>
#include <functional>
#include <future>
#include <stop_token>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "assets/create.h"
#include "assets/create_history.h"
#include "common/json.h"
#include "shell/rt.h"
#include "support/testing.h"

namespace create_history_tidy_test {
namespace {

namespace fs = std::filesystem;
using testing_support::EnvGuard;
using testing_support::keys_in_order;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

constexpr std::int64_t kMonth = 2'678'400;
constexpr std::int64_t kT = 1'700'000'000;

std::string id_of(int n) {
  char buf[33];
  std::snprintf(buf, sizeof buf, "%032x", n);
  return buf;
}

// Sets a file's or folder's own modification time `seconds` before the system clock.
void age(const fs::path& p, std::int64_t seconds) {
  timespec times[2];
  times[0].tv_sec = std::time(nullptr) - seconds;
  times[0].tv_nsec = 0;
  times[1] = times[0];
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

class Tidy : public ::testing::Test {
 protected:
  fs::path file() const { return app_ / "create_history.json"; }
  void store(const Json& s) const { write_file(file(), s.dump(2)); }
  Json stored() const { return Json::parse(read_file(file())); }
  static Json with(std::vector<Json> entries) {
    Json s = create_history::empty();
    for (auto& e : entries)
      s["entries"].push_back(std::move(e));
    return s;
  }
  static Json finished(int n, Json done_at) {
    return {{"id", id_of(n)},        {"status", "done"},       {"at", 5},
            {"kind", "certificate"}, {"recipients", {"가나"}}, {"title", "T"},
            {"rows", Json::array()}, {"issuer", "I"},          {"signer", "S"},
            {"description", "D"},    {"file_name", "F"},       {"lang", "ko"},
            {"done_at", done_at}};
  }
  void policy(int months) const {
    write_file(app_ / "member_privacy.json",
               Json({{"level", "name_last4"}, {"retention_months", months}}).dump(2));
  }
  fs::path print(const std::string& id, const std::string& tail, std::int64_t old = 0) const {
    const fs::path p = app_ / "printouts" / ("certificate-" + id + tail);
    write_file(p, "x");
    age(p, old);
    return p;
  }
  fs::path photo(const std::string& name, std::int64_t old = 0) const {
    const fs::path p = app_ / "create-photos" / name;
    write_file(p / "1.jpg", "x");
    age(p, old);
    return p;
  }

  TempDir dir_;
  fs::path app_ = dir_ / "app";
  EnvGuard home_{"ZULTO_VEZAV_HOME", app_.string()};
};

TEST_F(Tidy, clears_a_finished_entry_once_the_retention_period_has_passed) {
  policy(6);
  store(with({finished(1, kT)}));
  const fs::path sheet = print(id_of(1), "-1.html");
  const fs::path photos = photo(id_of(1));
  const std::int64_t due = kT + 6 * kMonth;
  create_history::tidy(due - 1);
  EXPECT_TRUE(stored()["entries"][0].contains("recipients"));
  EXPECT_TRUE(fs::exists(sheet));

  create_history::tidy(due);
  const Json e = stored()["entries"][0];
  // Each removed key's place goes to the entry's last key; the stamp comes last.
  EXPECT_EQ(keys_in_order(e), (std::vector<std::string>{"id", "status", "at", "kind", "done_at", "title",
                                                        "lang", "personal_cleared_at"}));
  EXPECT_EQ(e["personal_cleared_at"], due);
  EXPECT_FALSE(fs::exists(sheet));
  EXPECT_FALSE(fs::exists(photos));

  // Never cleared twice: details added later stay.
  Json later = stored();
  later["entries"][0]["recipients"] = {"다라"};
  store(later);
  create_history::tidy(due + 10 * kMonth);
  EXPECT_EQ(stored()["entries"][0]["recipients"].dump(), R"(["다라"])");
}

TEST_F(Tidy, without_a_readable_policy_the_period_is_twelve_months) {
  for (const std::string& file_text :
       {std::string(), std::string("{not json"), std::string(R"({"level":"name","retention_months":5})")}) {
    SCOPED_TRACE(file_text);
    fs::remove(app_ / "member_privacy.json");
    if (!file_text.empty()) write_file(app_ / "member_privacy.json", file_text);
    store(with({finished(1, kT)}));
    create_history::tidy(kT + 12 * kMonth - 1);
    EXPECT_FALSE(stored()["entries"][0].contains("personal_cleared_at"));
    create_history::tidy(kT + 12 * kMonth);
    EXPECT_TRUE(stored()["entries"][0].contains("personal_cleared_at"));
  }
}

TEST_F(Tidy, measures_from_done_at_then_at_and_skips_what_has_no_time_or_is_not_done) {
  policy(3);
  Json no_done = finished(1, nullptr);
  no_done.erase("done_at");
  no_done["at"] = kT;
  Json float_done = finished(2, 1.5);
  float_done["at"] = kT;
  Json neither = finished(3, nullptr);
  neither.erase("done_at");
  neither.erase("at");
  Json zero = finished(4, 0);
  Json stamped = finished(5, kT);
  stamped["personal_cleared_at"] = nullptr;
  Json open = finished(6, kT);
  open["status"] = "brand-sent";
  store(with({no_done, float_done, neither, zero, stamped, open}));
  create_history::tidy(kT + 3 * kMonth);
  const Json entries = stored()["entries"];
  EXPECT_TRUE(entries[0].contains("personal_cleared_at"));
  EXPECT_TRUE(entries[1].contains("personal_cleared_at"));
  for (int i = 2; i < 6; ++i)
    EXPECT_TRUE(entries[i].contains("recipients")) << i;
}

TEST_F(Tidy, a_run_saves_the_history_even_with_nothing_to_clear_and_never_writes_a_broken_one) {
  create_history::tidy(kT);
  EXPECT_EQ(stored().dump(), R"({"version":1,"fingerprints":[],"entries":[]})");
  write_file(file(), "{\"version\":1");
  const fs::path leftover = app_ / "create_history.pending-0123456789abcdef";
  write_file(leftover, "x");
  const fs::path old_sheet = print(id_of(1), ".html", 604'800);
  const fs::path orphan_sheet = print(id_of(2), ".html", 3'600);
  create_history::tidy(kT);
  EXPECT_EQ(read_file(file()), "{\"version\":1");
  // Without a readable history only the seven-day rule and the leftovers apply.
  EXPECT_FALSE(fs::exists(leftover));
  EXPECT_FALSE(fs::exists(old_sheet));
  EXPECT_TRUE(fs::exists(orphan_sheet));
}

TEST_F(Tidy, settles_sends_cut_off_by_a_stopped_program_but_not_a_running_one) {
  store(with({{{"id", id_of(1)}, {"status", "sending"}, {"prev_status", "started"}}}));
  create::ISSUING = true;
  create_history::tidy(kT);
  EXPECT_EQ(stored()["entries"][0]["status"], "sending");
  create::ISSUING = false;
  create_history::tidy(kT);
  EXPECT_EQ(stored()["entries"][0]["status"], "sent-unknown");
  EXPECT_EQ(stored()["entries"][0]["interrupted"], true);
}

TEST_F(Tidy, removes_photo_folders_of_entries_that_left_the_history_once_ten_minutes_old) {
  store(with({{{"id", id_of(1)}, {"status", "started"}}}));
  const fs::path kept = photo(id_of(1), 400 * 86'400);
  const fs::path orphan_old = photo(id_of(2), 600);
  const fs::path orphan_new = photo(id_of(3), 500);
  const fs::path other_name = photo("snapshots", 400 * 86'400);
  const fs::path future = photo(id_of(4), -3'600);
  const fs::path target = dir_ / "elsewhere";
  write_file(target / "1.jpg", "x");
  fs::create_directory_symlink(target, app_ / "create-photos" / id_of(5));
  age(app_ / "create-photos" / id_of(5), 86'400);
  create_history::tidy(kT);
  EXPECT_TRUE(fs::exists(kept));
  EXPECT_FALSE(fs::exists(orphan_old));
  EXPECT_TRUE(fs::exists(orphan_new));
  EXPECT_TRUE(fs::exists(other_name));
  EXPECT_TRUE(fs::exists(future));
  EXPECT_TRUE(fs::exists(target / "1.jpg"));
  EXPECT_TRUE(fs::is_symlink(app_ / "create-photos" / id_of(5)));
}

TEST_F(Tidy, removes_unfinished_history_writes_at_once_and_nothing_else_of_that_shape) {
  store(with({}));
  const std::string names[] = {
      "create_history.pending-0123456789abcdef", "create_history.pending-0123456789ABCDEF",
      "create_history.pending-0123456789abcde",  "create_history.pending-0123456789abcdef0",
      "create_history.pending-0123456789abcdeg", "other.pending-0123456789abcdef"};
  for (const auto& n : names)
    write_file(app_ / n, "x");
  fs::create_directories(app_ / "create_history.pending-fedcba9876543210");
  create_history::tidy(kT);
  EXPECT_FALSE(fs::exists(app_ / names[0]));
  EXPECT_FALSE(fs::exists(app_ / names[1]));
  for (int i = 2; i < 6; ++i)
    EXPECT_TRUE(fs::exists(app_ / names[i])) << names[i];
  EXPECT_TRUE(fs::is_directory(app_ / "create_history.pending-fedcba9876543210"));
}

TEST_F(Tidy, removes_week_old_printouts_orphans_and_stale_temporaries) {
  store(with({{{"id", id_of(1)}, {"status", "started"}}}));
  struct Case {
    std::string id;
    std::string tail;
    std::int64_t old;
    bool stays;
  } cases[] = {
      {id_of(1), ".html", 604'800 - 60, true},  // its entry is here and it is not a week old
      {id_of(1), "-2.html", 604'800, false},    // a week old
      {id_of(1), "-all.html", 604'800, false},  // combined ones by the id in their name
      {id_of(2), "-list.csv", 600, false},      // its entry is gone
      {id_of(2), "-3.html", 500, true},         // gone, but written a moment ago
      {id_of(1), ".pending-0123456789abcdef", 600, false},
      {id_of(1), "-all.pending-0123456789abcdef", 300, true},
      {id_of(2), "-0.html", 30 * 86'400, true},  // not a printout name
  };
  std::vector<fs::path> made;
  for (const auto& c : cases)
    made.push_back(print(c.id, c.tail, c.old));
  create_history::tidy(kT);
  for (std::size_t i = 0; i < made.size(); ++i)
    EXPECT_EQ(fs::exists(made[i]), cases[i].stays) << made[i];
}

rt::Task<void> tidy_then_say(std::function<std::int64_t()> clock, std::stop_token stop,
                             std::promise<void>* ended) {
  co_await create_history::keep_tidy(std::chrono::milliseconds(1), std::move(clock), std::move(stop));
  ended->set_value();
}

TEST(TidyTask, runs_at_once_and_then_again_on_the_injected_clock) {
  TempDir app;
  EnvGuard home{"ZULTO_VEZAV_HOME", app.path().string()};
  std::vector<std::int64_t> asked;
  std::stop_source stop;
  // The second run is the last: the task stops after it.
  auto clock = [&asked, &stop]() -> std::int64_t {
    asked.push_back(kT + static_cast<std::int64_t>(asked.size()));
    if (asked.size() == 2) stop.request_stop();
    return asked.back();
  };
  std::promise<void> ended;
  rt::spawn(tidy_then_say(clock, stop.get_token(), &ended));
  ended.get_future().wait();
  EXPECT_EQ(asked, (std::vector<std::int64_t>{kT, kT + 1}));
  EXPECT_TRUE(fs::exists(app / "create_history.json"));
}

}  // namespace
}  // namespace create_history_tidy_test
