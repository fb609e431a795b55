// The daily AI budget's counts as the owner's status screen reads them: what
// a usage file gives, a new UTC day, and every file that must count as a
// failed store (the allowance then reads as spent).
#include "assistant/ai_budget.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "support/testing.h"

namespace ai_budget_test {
namespace {

using testing_support::TempDir;

constexpr std::int64_t kDay = 86'400;
constexpr std::int64_t kToday = 20'000 * kDay;
constexpr std::int64_t kNoon = kToday + kDay / 2;

// A clock the test moves by hand; every budget operation reads it.
class ScriptedClock {
 public:
  explicit ScriptedClock(std::int64_t start) : now_(std::make_shared<std::atomic<std::int64_t>>(start)) {}
  void set(std::int64_t t) { now_->store(t); }
  void advance(std::int64_t s) { now_->fetch_add(s); }
  ai_budget::Clock fn() const {
    return [now = now_] { return now->load(); };
  }

 private:
  std::shared_ptr<std::atomic<std::int64_t>> now_;
};

ai_budget::Clock at(std::int64_t t) {
  return [t] { return t; };
}

std::string usage(std::int64_t day, const std::string& customer, const std::string& owner,
                  const std::string& last = "0") {
  return R"({"day":)" + std::to_string(day) + R"(,"customer":)" + customer + R"(,"owner":)" + owner +
         R"(,"last_customer":)" + last + "}";
}

TEST(AiBudgetCounts, a_missing_file_is_a_day_with_nothing_used) {
  TempDir dir;
  const auto budget = ai_budget::Budget::load(dir.path() / "ai-usage.json", at(kNoon));
  EXPECT_EQ(budget->counts(), std::make_pair(0u, 0u));
}

TEST(AiBudgetCounts, todays_file_gives_its_counts_and_a_new_day_clears_them) {
  TempDir dir;
  testing_support::write_file(dir.path() / "ai-usage.json", usage(kToday, "3", "5", std::to_string(kNoon)));
  ScriptedClock clock(kNoon);
  const auto budget = ai_budget::Budget::load(dir.path() / "ai-usage.json", clock.fn());
  EXPECT_EQ(budget->counts(), std::make_pair(3u, 5u));
  clock.set(kToday + kDay - 1);
  EXPECT_EQ(budget->counts(), std::make_pair(3u, 5u));
  clock.set(kToday + kDay);
  EXPECT_EQ(budget->counts(), std::make_pair(0u, 0u));
  // The roll-over stays: going back does not bring the old counts back.
  clock.set(kNoon);
  EXPECT_EQ(budget->counts(), std::make_pair(0u, 0u));
}

TEST(AiBudgetCounts, a_file_of_an_earlier_day_counts_nothing_today) {
  TempDir dir;
  testing_support::write_file(dir.path() / "ai-usage.json", usage(kToday - kDay, "200", "200"));
  EXPECT_EQ(ai_budget::Budget::load(dir.path() / "ai-usage.json", at(kNoon))->counts(), std::make_pair(0u, 0u));
}

TEST(AiBudgetCounts, a_store_that_cannot_be_trusted_reads_as_spent) {
  const std::string kBad[] = {
      "",
      "not json",
      "[]",
      usage(kToday, "201", "0"),
      usage(kToday, "0", "201"),
      usage(kToday, "-1", "0"),
      usage(kToday, "4294967296", "0"),
      usage(kToday, "1.5", "0"),
      usage(kToday, "\"1\"", "0"),
      usage(kToday + 1, "0", "0"),
      usage(-kDay, "0", "0"),
      usage(kToday, "0", "0", "-1"),
      usage(kToday, "0", "0", "9223372036854775808"),
      R"({"day":0,"customer":0,"owner":0})",
      R"({"day":0,"customer":0,"owner":0,"last_customer":0,"extra":1})",
      R"({"day":0,"customer":0,"owner":0,"last_customer":0,"owner":1})",
      usage(kToday, "1", "1") + std::string(1024, ' '),
  };
  for (const std::string& text : kBad) {
    TempDir dir;
    testing_support::write_file(dir.path() / "ai-usage.json", text);
    EXPECT_EQ(ai_budget::Budget::load(dir.path() / "ai-usage.json", at(kNoon))->counts(),
              std::make_pair(200u, 200u))
        << text;
  }
  // A file at most 1024 bytes long, white space included, is read.
  TempDir dir;
  std::string padded = usage(kToday, "1", "2");
  padded += std::string(1024 - padded.size(), ' ');
  testing_support::write_file(dir.path() / "ai-usage.json", padded);
  EXPECT_EQ(ai_budget::Budget::load(dir.path() / "ai-usage.json", at(kNoon))->counts(), std::make_pair(1u, 2u));
}

TEST(AiBudgetCounts, an_unreadable_file_reads_as_spent) {
  TempDir dir;
  std::filesystem::create_directory(dir.path() / "ai-usage.json");
  EXPECT_EQ(ai_budget::Budget::load(dir.path() / "ai-usage.json", at(kNoon))->counts(),
            std::make_pair(200u, 200u));
}

}  // namespace
}  // namespace ai_budget_test
