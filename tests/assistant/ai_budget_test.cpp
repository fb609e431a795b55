// The daily AI budget: the counts a usage file gives and every file that must
// count as a failed store; admission, charges and releases with a scripted
// clock; failed and cut-short writes; many threads at once.
#include "assistant/ai_budget.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/file_calls.h"
#include "support/killed_at.h"
#include "support/testing.h"

namespace ai_budget_test {
namespace {

using testing_support::TempDir;

// Times are whole seconds. 20,000 days of 86,400 seconds make 1,728,000,000, an exact day start,
// and noon is 43,200 seconds later. A usage file's day must be such a multiple.
constexpr std::int64_t kDay = 86'400;
constexpr std::int64_t kToday = 20'000 * kDay;
constexpr std::int64_t kNoon = kToday + kDay / 2;

// A clock the test moves by hand; every budget operation reads it.
class ScriptedClock {
 public:
  // The time sits behind a shared pointer, so clocks already handed out see later changes and stay
  // valid after this object is gone. It is atomic because the threaded test moves and reads it at
  // once.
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

// The counts are passed as raw JSON text so that a test can write values no number type would
// hold, such as 1.5, a quoted number or one too large.
std::string usage(std::int64_t day, const std::string& customer, const std::string& owner,
                  const std::string& last = "0") {
  return R"({"day":)" + std::to_string(day) + R"(,"customer":)" + customer + R"(,"owner":)" + owner +
         R"(,"last_customer":)" + last + "}";
}

// Absence is the one case where no readable file means nothing used. A file that exists but cannot
// be read or parsed counts as fully spent instead.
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
  // The last second of the day still belongs to it; the counts clear one second later, exactly at
  // the next multiple of 86,400.
  clock.set(kToday + kDay - 1);
  EXPECT_EQ(budget->counts(), std::make_pair(3u, 5u));
  clock.set(kToday + kDay);
  EXPECT_EQ(budget->counts(), std::make_pair(0u, 0u));
  // The roll-over stays: going back does not bring the old counts back.
  clock.set(kNoon);
  EXPECT_EQ(budget->counts(), std::make_pair(0u, 0u));
}

// Both counts are at the daily limit, so reading them as today's would give 200 and 200. The file
// is sound, only old, and so gives zeros.
TEST(AiBudgetCounts, a_file_of_an_earlier_day_counts_nothing_today) {
  TempDir dir;
  testing_support::write_file(dir.path() / "ai-usage.json", usage(kToday - kDay, "200", "200"));
  EXPECT_EQ(ai_budget::Budget::load(dir.path() / "ai-usage.json", at(kNoon))->counts(), std::make_pair(0u, 0u));
}

TEST(AiBudgetCounts, a_store_that_cannot_be_trusted_reads_as_spent) {
  // Day 0 is long past and a sound file for it would count 0 and 0, so reading 200 shows that the
  // form was refused, not the date. Of the numbers, 4294967296 is 2^32 and would wrap to 0 in 32
  // bits, and 9223372036854775808 is one more than a signed 64-bit integer holds. A day of kToday
  // + 1 is no day start, and a repeated key is refused like an unknown one.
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
      // The limited callers' shares: both or neither, each within its audience.
      R"({"day":0,"customer":0,"owner":3,"last_customer":0,"staff":1})",
      R"({"day":0,"customer":0,"owner":3,"last_customer":0,"staff":1,"outside":0,"extra":0})",
      R"({"day":0,"customer":0,"owner":3,"last_customer":0,"staff":4,"outside":0})",
      R"({"day":0,"customer":2,"owner":0,"last_customer":0,"staff":0,"outside":3})",
      R"({"day":0,"customer":0,"owner":150,"last_customer":0,"staff":101,"outside":0})",
      R"({"day":0,"customer":0,"owner":3,"last_customer":0,"staff":-1,"outside":0})",
      R"({"day":0,"customer":0,"owner":3,"last_customer":0,"staff":1,"outside":"0"})",
  };
  for (const std::string& text : kBad) {
    TempDir dir;
    testing_support::write_file(dir.path() / "ai-usage.json", text);
    // Spent on both sides means 200 and 200, the daily limits, so a store in doubt admits nobody.
    EXPECT_EQ(ai_budget::Budget::load(dir.path() / "ai-usage.json", at(kNoon))->counts(),
              std::make_pair(200u, 200u))
        << text;
  }
  // A file at most 1024 bytes long, white space included, is read.
  TempDir dir;
  // Padded to exactly 1024 bytes, the largest size that is read. The bad list above goes beyond it
  // by adding 1024 spaces to a complete file.
  std::string padded = usage(kToday, "1", "2");
  padded += std::string(1024 - padded.size(), ' ');
  testing_support::write_file(dir.path() / "ai-usage.json", padded);
  EXPECT_EQ(ai_budget::Budget::load(dir.path() / "ai-usage.json", at(kNoon))->counts(), std::make_pair(1u, 2u));
}

TEST(AiBudgetCounts, a_file_with_the_limited_callers_shares_reads_back_whole) {
  TempDir dir;
  // The fields run day, customer, owner, last customer time, staff, outside. Staff is a part of
  // owner, 100 of 120, and outside a part of customer, 25 of 30. A staff share of 100 is the most
  // accepted; 101 is refused above.
  const ai_budget::Usage shares{kToday, 30, 120, kNoon - 60, 100, 25};
  const std::string text = ai_budget::usage_text(shares);
  EXPECT_EQ(text, R"({"day":)" + std::to_string(kToday) + R"(,"customer":30,"owner":120,"last_customer":)" +
                      std::to_string(kNoon - 60) + R"(,"staff":100,"outside":25})");
  const auto read = ai_budget::parse_usage(text);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->staff, 100u);
  EXPECT_EQ(read->outside, 25u);
  EXPECT_EQ(read->last_customer, kNoon - 60);
  // An earlier version's file is a day on which no limited caller was charged.
  const auto old = ai_budget::parse_usage(usage(kToday, "30", "120"));
  ASSERT_TRUE(old);
  EXPECT_EQ(old->staff, 0u);
  EXPECT_EQ(old->outside, 0u);
  testing_support::write_file(dir.path() / "ai-usage.json", text);
  EXPECT_EQ(ai_budget::Budget::load(dir.path() / "ai-usage.json", at(kNoon))->counts(), std::make_pair(30u, 120u));
}

TEST(AiBudgetCounts, an_unreadable_file_reads_as_spent) {
  TempDir dir;
  // A folder in the file's place exists but cannot be read as a file, so it must not be taken for
  // the absent file that means zero use.
  std::filesystem::create_directory(dir.path() / "ai-usage.json");
  EXPECT_EQ(ai_budget::Budget::load(dir.path() / "ai-usage.json", at(kNoon))->counts(),
            std::make_pair(200u, 200u));
}


namespace fs = std::filesystem;
using ai_budget::Kind;
using testing_support::read_file;
using testing_support::write_file;

// The two refusals as the owner reads them.
const std::string kLimit = "[AI_LIMIT] 잠시 후 다시 물어봐 주세요. 오늘 사용 한도나 동시 실행 한도에 도달했습니다.";
const std::string kStorage = "[AI_STORAGE] AI 사용량을 안전하게 저장하지 못했습니다. 설정 폴더를 확인하세요.";

// Leaves the two shares at zero, and the writer then puts out just the four basic keys. The tests
// compare whole files with this text, so it has to match byte for byte.
std::string stored(std::int64_t day, std::uint32_t customer, std::uint32_t owner, std::int64_t last = 0) {
  return ai_budget::usage_text({day, customer, owner, last});
}

// The refusal text of an answer, empty when it succeeded.
template <class T>
std::string refusal(const Result<T>& answer) {
  // Lets a test check success and refusal in one comparison: a success gives an empty string,
  // which differs from both refusal texts.
  return answer ? std::string() : answer.error();
}

// Each test gets its own folder and a clock that starts at noon. Calling load() again on the same
// folder plays a restart, since the new budget knows only what the file holds.
class Permits : public ::testing::Test {
 protected:
  fs::path file() const { return dir.path() / "ai-usage.json"; }
  std::shared_ptr<ai_budget::Budget> load() { return ai_budget::Budget::load(file(), clock.fn()); }
  // The placeholder for an absent file equals no usage text, so a vanished file fails a comparison
  // instead of throwing.
  std::string on_disk() const { return fs::exists(file()) ? read_file(file()) : std::string("(none)"); }

  TempDir dir;
  ScriptedClock clock{kNoon};
};

// Admitting the owner takes a slot in memory only; the charge is what creates the file. A
// customer's admission differs, as its time has to be stored.
TEST_F(Permits, without_a_file_the_owner_is_admitted_and_nothing_is_written_until_a_charge) {
  const auto budget = load();
  auto permit = budget->begin(Kind::Owner);
  ASSERT_TRUE(permit) << permit.error();
  EXPECT_EQ(budget->counts(), std::make_pair(0u, 0u));
  EXPECT_FALSE(fs::exists(file()));
  ASSERT_TRUE(permit->charge());
  // Exactly these four keys in this order, no white space.
  EXPECT_EQ(read_file(file()), R"({"day":)" + std::to_string(kToday) + R"(,"customer":0,"owner":1,"last_customer":0})");
  // The file may be read and written by its own user and by nobody else.
  EXPECT_EQ(testing_support::mode_of(file()) & 0777, 0600u);
  EXPECT_EQ(budget->counts(), std::make_pair(0u, 1u));
  EXPECT_EQ(permit->left(), 199u);
}

// The two kinds have separate counts, so 200 customer requests leave the owner's 200 untouched.
TEST_F(Permits, a_spent_kind_is_refused_while_the_other_still_goes) {
  write_file(file(), stored(kToday, 200, 0));
  const auto budget = load();
  const auto customer = budget->begin(Kind::Customer);
  ASSERT_FALSE(customer);
  EXPECT_EQ(customer.error(), kLimit);
  EXPECT_TRUE(budget->begin(Kind::Owner));
}

// The old file holds 200 for yesterday, yet the permit has 200 left. Nothing is rewritten for the
// new day until the charge, which stores the new day with a count of 1.
TEST_F(Permits, a_new_day_starts_the_counts_again_and_the_next_charge_writes_it) {
  write_file(file(), stored(kToday - kDay, 0, 200));
  const auto budget = load();
  auto permit = budget->begin(Kind::Owner);
  ASSERT_TRUE(permit) << permit.error();
  EXPECT_EQ(permit->left(), 200u);
  ASSERT_TRUE(permit->charge());
  EXPECT_EQ(read_file(file()), stored(kToday, 0, 1));
}

TEST_F(Permits, left_follows_the_day_count_and_midnight) {
  write_file(file(), stored(kToday, 0, 150));
  const auto budget = load();
  auto permit = budget->begin(Kind::Owner);
  ASSERT_TRUE(permit);
  EXPECT_EQ(permit->left(), 50u);
  // 150 are used, so exactly 50 charges pass on this single permit. The 51st is refused and the
  // file stays at 200.
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(permit->charge()) << i;
  EXPECT_EQ(permit->left(), 0u);
  const auto over = permit->charge();
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), kLimit);
  EXPECT_EQ(read_file(file()), stored(kToday, 0, 200));
  // The permit was taken the day before and stays usable: its allowance is worked out from the
  // current day at each call, not fixed at admission.
  clock.set(kToday + kDay);
  EXPECT_EQ(permit->left(), 200u);
  EXPECT_TRUE(permit->charge());
}

TEST_F(Permits, at_most_two_of_a_kind_are_in_flight_and_a_release_frees_a_slot) {
  const auto budget = load();
  for (const Kind kind : {Kind::Owner, Kind::Customer}) {
    SCOPED_TRACE(kind == Kind::Owner ? "owner" : "customer");
    // The clock moves on by the customer spacing before each request, so the third can be refused
    // only for want of a slot and not for coming too soon.
    clock.advance(ai_budget::kCustomerSpacing);
    auto first = budget->begin(kind);
    clock.advance(ai_budget::kCustomerSpacing);
    auto second = budget->begin(kind);
    ASSERT_TRUE(first && second);
    clock.advance(ai_budget::kCustomerSpacing);
    const auto third = budget->begin(kind);
    ASSERT_FALSE(third);
    EXPECT_EQ(third.error(), kLimit);
    // Moving a permit hands its slot on; only the last holder frees it.
    std::optional<ai_budget::Permit> moved(std::move(*first));
    { [[maybe_unused]] auto emptied = std::move(first); }
    EXPECT_FALSE(budget->begin(kind));
    // Destroying the emptied permit freed nothing, as the refusal just above shows. Resetting the
    // one that took over its slot does.
    moved.reset();
    clock.advance(ai_budget::kCustomerSpacing);
    EXPECT_TRUE(budget->begin(kind));
  }
  // The permits admitted inside the checks are temporaries that give their slots back at once, so
  // nothing remains in flight once the loop's own permits are gone.
  EXPECT_EQ(budget->in_flight(), std::make_pair(0u, 0u));
}

TEST_F(Permits, customers_are_admitted_three_seconds_apart_and_each_admission_is_stored) {
  const auto budget = load();
  {
    auto first = budget->begin(Kind::Customer);
    ASSERT_TRUE(first);
  }
  // Never charged: the count stays, the admission time is kept.
  EXPECT_EQ(read_file(file()), stored(kToday, 0, 0, kNoon));
  // Two seconds after an admission is too early and three is enough. The first permit has already
  // been released, so the slot limit plays no part.
  clock.advance(2);
  const auto early = budget->begin(Kind::Customer);
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error(), kLimit);
  // A refused request leaves the stored time at noon, so asking early does not lengthen the wait,
  // which still ends at noon plus 3.
  EXPECT_EQ(read_file(file()), stored(kToday, 0, 0, kNoon));
  // Spacing holds for customers only.
  EXPECT_TRUE(budget->begin(Kind::Owner));
  clock.advance(1);
  EXPECT_TRUE(budget->begin(Kind::Customer));
  EXPECT_EQ(read_file(file()), stored(kToday, 0, 0, kNoon + 3));
}

// A time one minute ahead, as after the clock was set back, is still a sound file: the refusal is
// the limit one, not the storage one.
TEST_F(Permits, a_stored_admission_time_later_than_now_refuses_customers) {
  write_file(file(), stored(kToday, 0, 0, kNoon + 60));
  const auto budget = load();
  const auto refused = budget->begin(Kind::Customer);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kLimit);
}

TEST_F(Permits, the_last_charge_of_the_day_goes_to_one_of_two_permits) {
  write_file(file(), stored(kToday, 0, 199));
  const auto budget = load();
  // Admission reserves no part of the day's count, so both permits are granted with one request
  // left. The charge checks the count again: the first takes it from 199 to 200 and the second
  // finds nothing.
  auto a = budget->begin(Kind::Owner);
  auto b = budget->begin(Kind::Owner);
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(a->charge());
  const auto second = b->charge();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), kLimit);
  EXPECT_EQ(budget->counts(), std::make_pair(0u, 200u));
  EXPECT_EQ(b->left(), 0u);
}

// Each of these files must leave every admission refused and the file as it
// was, byte for byte: the owner repairs it, the program does not.
TEST_F(Permits, a_damaged_file_fails_closed_and_stays_untouched) {
  // The first text is one byte over the size limit. The third swaps the 12 characters of the
  // customer entry for a count of 201, and the fourth has a day one second past a day start.
  const std::string kDamaged[] = {
      std::string(1025, ' '),
      R"({"day":0,"customer":0,"owner":0,"last_customer":0,"extra":1})",
      stored(kToday, 0, 0).replace(stored(kToday, 0, 0).find("\"customer\":0"), 12, "\"customer\":201"),
      R"({"day":86401,"customer":0,"owner":0,"last_customer":0})",
      R"({"day":0,"customer":0,"owner":0,"last_customer":-5})",
  };
  for (const std::string& text : kDamaged) {
    SCOPED_TRACE(text.substr(0, 80));
    write_file(file(), text);
    const auto budget = load();
    for (const Kind kind : {Kind::Customer, Kind::Owner}) {
      const auto refused = budget->begin(kind);
      ASSERT_FALSE(refused);
      EXPECT_EQ(refused.error(), kStorage);
    }
    EXPECT_EQ(budget->counts(), std::make_pair(200u, 200u));
    EXPECT_EQ(read_file(file()), text);
    // A single entry in the folder means that no temporary file was left beside the damaged one.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
  }
}

// Fails the file calls the test picks (negated errno), or throws at them.
class FailingOps : public testing_support::LoggingOps {
 public:
  // Installs itself as the budget's file calls for as long as it lives, so at most one may exist
  // at a time. The pick function sees each call's name: a number becomes that call's result, and
  // nullopt leaves the call alone.
  explicit FailingOps(std::function<std::optional<long>(const std::string& op)> pick)
      : LoggingOps([pick](long, const std::string& op, const Path&, std::string_view, int) { return pick(op); }) {
    ai_budget::use_file_ops(this);
  }
  // Passing null takes this object out of use, so no later file call reaches it after it is
  // destroyed.
  ~FailingOps() override { ai_budget::use_file_ops(nullptr); }
};

// The failures hit different stages of storing a change, and each must shut the store for good.
// Only a new load could open it again, because this budget no longer knows whether its counts and
// the file agree.
TEST_F(Permits, a_failed_write_fails_the_store_until_restart) {
  const struct {
    const char* what;
    Kind kind;
    const char* failing_op;
  } kCases[] = {
      {"owner charge, write", Kind::Owner, "write"},
      {"owner charge, rename", Kind::Owner, "rename"},
      {"owner charge, folder flush", Kind::Owner, "sync_dir"},
      {"customer admission, create", Kind::Customer, "create"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir.path());
    fs::create_directories(dir.path());
    write_file(file(), stored(kToday, 4, 7));
    const auto budget = load();
    // Taken while the store still works, because after the failure no new permit is granted and
    // there would be nothing left to charge.
    auto held = budget->begin(Kind::Owner);
    ASSERT_TRUE(held);
    {
      bool armed = true;
      // The flag is captured by reference, so clearing it below turns the failures off without
      // replacing the installed object.
      FailingOps failing([&](const std::string& op) -> std::optional<long> {
        if (armed && op == c.failing_op) return -EIO;
        return std::nullopt;
      });
      // An owner's admission writes nothing, so the owner cases must fail in the charge. A
      // customer's admission stores its time and can fail by itself.
      if (c.kind == Kind::Owner) {
        const auto charged = held->charge();
        ASSERT_FALSE(charged);
        EXPECT_EQ(charged.error(), kStorage);
      } else {
        const auto admitted = budget->begin(Kind::Customer);
        ASSERT_FALSE(admitted);
        EXPECT_EQ(admitted.error(), kStorage);
      }
      armed = false;
    }
    // The disk works again; the store does not trust itself until restart.
    EXPECT_EQ(refusal(held->charge()), kStorage);
    EXPECT_EQ(refusal(budget->begin(Kind::Owner)), kStorage);
    // The counts report the store as spent while the permit still works from memory: 7 were used,
    // so 200 - 7 = 193 are left.
    EXPECT_EQ(budget->counts(), std::make_pair(200u, 200u));
    EXPECT_EQ(held->left(), 193u);  // the count in memory did not move
    { [[maybe_unused]] auto gone = std::move(*held); }
    // The slot comes back even though the store has failed, since releasing a permit needs no
    // file.
    EXPECT_EQ(budget->in_flight(), std::make_pair(0u, 0u));
  }
}

// Here a file call throws instead of returning an error. The caller still receives the storage
// refusal and no exception, but the budget is left broken, which goes further than a failed write.
TEST_F(Permits, a_step_cut_short_inside_the_lock_breaks_the_budget_closed) {
  const auto budget = load();
  auto held = budget->begin(Kind::Owner);
  ASSERT_TRUE(held);
  {
    FailingOps throwing([](const std::string& op) -> std::optional<long> {
      if (op == "write") throw std::runtime_error("cut short");
      return std::nullopt;
    });
    const auto charged = held->charge();
    ASSERT_FALSE(charged);
    EXPECT_EQ(charged.error(), kStorage);
  }
  EXPECT_EQ(refusal(budget->begin(Kind::Owner)), kStorage);
  EXPECT_EQ(refusal(held->charge()), kStorage);
  // A broken budget no longer relies on its memory either, so nothing is left, whereas after a
  // failed write the permit still gave the count it knew.
  EXPECT_EQ(held->left(), 0u);
  EXPECT_EQ(budget->counts(), std::make_pair(200u, 200u));
  // Ending a permit of a broken budget leaves its counts alone.
  { [[maybe_unused]] auto gone = std::move(*held); }
  // The release is not counted in a broken budget, so the owner's slot still shows as taken.
  EXPECT_EQ(budget->in_flight(), std::make_pair(0u, 1u));
}

TEST_F(Permits, a_kill_at_any_file_call_of_a_charge_leaves_the_old_file_or_the_new_one) {
  // The last customer came 10 seconds ago, beyond the spacing of 3, so a new admission goes
  // through. The two steps change different fields: a charge moves the owner count from 9 to 10,
  // an admission moves the time to noon.
  const std::string before = stored(kToday, 3, 9, kNoon - 10);
  const std::string after_owner = stored(kToday, 3, 10, kNoon - 10);
  const std::string after_customer = stored(kToday, 3, 9, kNoon);
  const struct {
    const char* what;
    Kind kind;
    bool admission;  // the customer admission's write, else a charge's
    // Refers to the strings declared above, which must outlive this table.
    const std::string& next;
  } kSteps[] = {
      {"owner charge", Kind::Owner, false, after_owner},
      {"customer admission", Kind::Customer, true, after_customer},
  };
  for (const auto& s : kSteps) {
    for (const bool tear : {false, true}) {
      // Cuts the step at its first file call, then at its second, and so on until it runs to the
      // end uncut. The counter is declared outside the loop so that the checks after it can see
      // where it stopped.
      long at = 1;
      for (; at < 20; ++at) {
        SCOPED_TRACE(std::string(s.what) + " cut at call " + std::to_string(at) + (tear ? " torn" : ""));
        fs::remove_all(dir.path());
        fs::create_directories(dir.path());
        write_file(file(), before);
        const auto budget = load();
        // Admitted before the cut is armed. An owner's admission makes no write, so the file on
        // disk is still the old one when the step begins.
        auto owner = budget->begin(Kind::Owner);
        ASSERT_TRUE(owner);
        const bool finished = testing_support::killed_at(
            &ai_budget::use_file_ops,
            [&] {
              if (s.admission)
                (void)budget->begin(s.kind);
              else
                (void)owner->charge();
            },
            at, tear);
        const std::string text = on_disk();
        // An absent or half-written file matches neither text, so this one check covers both.
        EXPECT_TRUE(text == before || text == s.next) << text;
        // Whatever the cut left, the next start reads a sound file.
        EXPECT_NE(ai_budget::Budget::load(file(), clock.fn())->counts(), std::make_pair(200u, 200u));
        if (finished) {
          EXPECT_EQ(text, s.next);
          break;
        }
      }
      // Stopping above 3 shows that cuts at calls 1 to 3 were really tried, so the loop did not
      // pass by finishing at once. Staying below 20 shows that the step did finish.
      EXPECT_GT(at, 3) << s.what;
      EXPECT_LT(at, 20) << s.what;
    }
  }
}

// Many threads asking at once: never more than two of a kind alive, and the
// file and the counts agree with the charges that were answered yes.
TEST_F(Permits, concurrent_askers_lose_no_count_and_charge_none_twice) {
  // Starts the owner at 150, so the threads compete for exactly 50 charges. They ask 16 x 40 = 640
  // times, half of them as owner, with up to three charges per permit.
  write_file(file(), stored(kToday, 0, 150));
  const auto budget = load();
  constexpr int kThreads = 16;
  constexpr int kRounds = 40;
  // Index 0 is the customer and 1 the owner, in all three arrays.
  std::atomic<int> alive[2] = {0, 0};
  std::atomic<int> most[2] = {0, 0};
  std::atomic<int> charged[2] = {0, 0};
  std::atomic<int> refusals_not_limit{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int r = 0; r < kRounds; ++r) {
        const Kind kind = (t + r) % 2 ? Kind::Owner : Kind::Customer;
        const int k = kind == Kind::Customer ? 0 : 1;
        // Customer rounds move the clock so that the spacing lets some of them in. That makes 320
        // seconds in total, far from midnight, so the counts are not cleared halfway.
        if (k == 0) clock.advance(1);
        auto permit = budget->begin(kind);
        if (!permit) {
          if (permit.error() != kLimit) refusals_not_limit.fetch_add(1);
          continue;
        }
        // Counted after the permit is granted and taken off before it is released, so this number
        // can fall short of the real one but never exceed it. A value above 2 would therefore be a
        // true breach.
        const int now_alive = alive[k].fetch_add(1) + 1;
        int seen = most[k].load();
        // Raises the maximum without a lock. A failed exchange loads the current value into seen,
        // and the loop ends once another thread has stored one at least as high.
        while (now_alive > seen && !most[k].compare_exchange_weak(seen, now_alive)) {
        }
        // Three charges on one permit are allowed, because a permit limits what runs at the same
        // time and not how often it is charged.
        for (int a = 0; a < 3; ++a) {
          if (const auto c = permit->charge(); c)
            charged[k].fetch_add(1);
          else if (c.error() != kLimit)
            refusals_not_limit.fetch_add(1);
        }
        alive[k].fetch_sub(1);
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(refusals_not_limit.load(), 0);
  EXPECT_LE(most[0].load(), 2);
  EXPECT_LE(most[1].load(), 2);
  EXPECT_GT(charged[0].load(), 0);
  // A lower number would mean that a charge was refused or lost too early, a higher one that the
  // same remaining request was sold twice.
  EXPECT_EQ(charged[1].load(), 50);  // exactly what the day had left
  const auto counts = budget->counts();
  EXPECT_EQ(counts.first, static_cast<std::uint32_t>(charged[0].load()));
  EXPECT_EQ(counts.second, 200u);
  // Reads the file itself, so the stored counts are checked against the charges answered yes and
  // not just against the budget's memory.
  const auto stored = ai_budget::parse_usage(read_file(file()));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->customer, counts.first);
  EXPECT_EQ(stored->owner, 200u);
  EXPECT_EQ(budget->in_flight(), std::make_pair(0u, 0u));
}

// ---- shares within an audience ----

const ai_budget::Caller kStaffPhone{true, {}};

// The flag marks a caller held to the limited share: staff phones under the owner kind, outside
// addresses under the customer kind.
ai_budget::Caller customer(const std::string& address, bool outside) {
  return ai_budget::Caller{outside, address};
}

// Charges one request for `caller` as a phone's question would: admitted,
// charged once, let go. Answers whether it was charged.
bool asked(ai_budget::Budget& budget, Kind kind, const ai_budget::Caller& caller) {
  // The permit ends with this function, so its slot is free again before the next call. A refused
  // admission and a refused charge both answer false.
  auto permit = budget.begin(kind, caller);
  return permit && permit->charge().has_value();
}

TEST_F(Permits, staff_phones_spend_their_share_and_the_owners_own_use_keeps_the_rest) {
  const auto budget = load();
  std::uint32_t staff = 0;
  // 250 tries are more than the whole day's 200, so it is the staff share that stops the count and
  // not the number of attempts.
  for (int i = 0; i < 250; ++i) staff += asked(*budget, Kind::Owner, kStaffPhone) ? 1 : 0;
  EXPECT_EQ(staff, ai_budget::kLimitedShare);
  EXPECT_EQ(refusal(budget->begin(Kind::Owner, kStaffPhone)), kLimit);
  // The desk's own use goes on to the day's end.
  std::uint32_t own = 0;
  // A default caller carries no flag and no address. It gets 200 - 100 = 100 requests, as the
  // staff's 100 already count towards the owner's total.
  for (int i = 0; i < 250; ++i) own += asked(*budget, Kind::Owner, {}) ? 1 : 0;
  EXPECT_EQ(own, ai_budget::kDailyLimit - ai_budget::kLimitedShare);
  EXPECT_EQ(budget->counts(), std::make_pair(0u, 200u));
  const auto stored = ai_budget::parse_usage(read_file(file()));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->staff, ai_budget::kLimitedShare);
  EXPECT_EQ(stored->owner, 200u);
}

TEST_F(Permits, the_staff_share_outlives_a_restart_and_a_staff_phone_holds_one_slot_at_most) {
  {
    const auto budget = load();
    // The budget of this block is gone at its end, so the load that follows knows the spent share
    // only from the file.
    for (std::uint32_t i = 0; i < ai_budget::kLimitedShare; ++i)
      ASSERT_TRUE(asked(*budget, Kind::Owner, kStaffPhone)) << i;
  }
  // What the next start reads: the share is still spent, the owner's is not.
  const auto budget = load();
  EXPECT_EQ(refusal(budget->begin(Kind::Owner, kStaffPhone)), kLimit);
  EXPECT_TRUE(asked(*budget, Kind::Owner, {}));

  // A fresh day: a staff phone's slow question keeps one slot, never both.
  clock.set(kToday + kDay + 60);
  auto slow = budget->begin(Kind::Owner, kStaffPhone);
  ASSERT_TRUE(slow) << slow.error();
  // One of the two owner slots is still free, but a limited caller may not take it while another
  // limited caller holds the first. The desk gets it right after.
  EXPECT_EQ(refusal(budget->begin(Kind::Owner, kStaffPhone)), kLimit);
  {
    const auto desk = budget->begin(Kind::Owner);
    ASSERT_TRUE(desk) << desk.error();
  }
  { [[maybe_unused]] auto done = std::move(*slow); }
  EXPECT_TRUE(budget->begin(Kind::Owner, kStaffPhone));
  EXPECT_EQ(budget->in_flight(), std::make_pair(0u, 0u));
}

TEST_F(Permits, one_address_asking_twice_a_second_gets_its_share_and_every_other_caller_still_gets_answers) {
  const auto budget = load();
  const auto flooder = customer("203.0.113.9", true);
  std::uint32_t flood = 0;
  // Twenty minutes of a question every half second.
  for (int i = 0; i < 2400; ++i) {
    if (i % 2 == 0) clock.advance(1);
    flood += asked(*budget, Kind::Customer, flooder) ? 1 : 0;
  }
  EXPECT_EQ(flood, ai_budget::kAddressShare);
  // At the very second of the flooder's last try, the others are served.
  EXPECT_TRUE(asked(*budget, Kind::Customer, customer("198.51.100.9", true)));
  EXPECT_TRUE(asked(*budget, Kind::Customer, customer("192.168.7.20", false)));
  // Spacing is per address: the same phone a second later waits.
  clock.advance(1);
  // This address was admitted one second ago and has to wait, while its neighbour, asking at the
  // same moment, has no earlier admission and goes through.
  EXPECT_EQ(refusal(budget->begin(Kind::Customer, customer("192.168.7.20", false))), kLimit);
  EXPECT_TRUE(budget->begin(Kind::Customer, customer("192.168.7.21", false)));
}

TEST_F(Permits, outside_addresses_together_spend_at_most_their_share_and_the_shop_keeps_the_rest) {
  const auto budget = load();
  std::uint32_t outside = 0;
  for (int host = 1; host <= 10; ++host) {
    const auto caller = customer("203.0.113." + std::to_string(host), true);
    for (int i = 0; i < 40; ++i) {
      // Waiting out the spacing before each try leaves the shares as the only reason for a
      // refusal. Both rounds together take 800 x 3 = 2400 seconds, well within the same day.
      clock.advance(ai_budget::kCustomerSpacing);
      outside += asked(*budget, Kind::Customer, caller) ? 1 : 0;
    }
  }
  // The ten addresses could not reach this sum from a single address's share alone, and they are
  // stopped together once the common outside share is used up.
  EXPECT_EQ(outside, ai_budget::kLimitedShare);
  // Phones in the shop, each within its own address's share, reach the day's total.
  std::uint32_t inside = 0;
  for (int host = 1; host <= 10; ++host) {
    const auto caller = customer("192.168.7." + std::to_string(host), false);
    for (int i = 0; i < 40; ++i) {
      clock.advance(ai_budget::kCustomerSpacing);
      inside += asked(*budget, Kind::Customer, caller) ? 1 : 0;
    }
  }
  // The outside requests count towards the customer total, so 200 - 100 remain for phones in the
  // shop.
  EXPECT_EQ(inside, ai_budget::kDailyLimit - ai_budget::kLimitedShare);
  EXPECT_EQ(budget->counts(), std::make_pair(200u, 0u));
  // An outside question that takes long keeps the outside slot only.
  clock.set(kToday + kDay + 60);
  auto slow = budget->begin(Kind::Customer, customer("203.0.113.1", true));
  ASSERT_TRUE(slow) << slow.error();
  // The second caller has another address and has not asked this day, so neither spacing nor its
  // own share refuses it: the outside callers have one slot between them.
  EXPECT_EQ(refusal(budget->begin(Kind::Customer, customer("203.0.113.2", true))), kLimit);
  EXPECT_TRUE(budget->begin(Kind::Customer, customer("192.168.7.1", false)));
}

// The file holds one admission time and no addresses, so after a restart it applies to everyone.
// One second has passed since then and both callers wait; two more make the full three.
TEST_F(Permits, a_restart_within_the_spacing_still_spaces_every_address) {
  write_file(file(), stored(kToday, 1, 0, kNoon - 1));
  const auto budget = load();
  EXPECT_EQ(refusal(budget->begin(Kind::Customer, customer("192.168.7.20", false))), kLimit);
  EXPECT_EQ(refusal(budget->begin(Kind::Customer, customer("203.0.113.9", true))), kLimit);
  clock.advance(2);
  EXPECT_TRUE(budget->begin(Kind::Customer, customer("192.168.7.20", false)));
}

}  // namespace
}  // namespace ai_budget_test
