// Time-slot bookings: the minutes a cart books, holds and their expiry,
// payment, and the free quarter-hour starts of the coming week.
#include "community/booking.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/file_ops.h"
#include "common/json.h"
#include "shell/lib.h"
#include "support/command.h"
#include "support/file_calls.h"
#include "support/file_change.h"
#include "support/killed_at.h"
#include "support/oracle.h"
#include "support/testing.h"

namespace booking_test {
namespace {

namespace fs = std::filesystem;
using testing_support::EnvGuard;
using testing_support::FileClock;
using testing_support::Swap;
using testing_support::TempDir;

// The refusal for a span that overlaps one still held or paid for. The tests compare it whole, to
// tell it from the refusals for a bad length, a bad start or a second booking.
constexpr const char* kTakenSentence = "방금 다른 분이 그 시간을 잡았습니다. 다른 시간을 골라 주세요.";
constexpr std::int64_t kKst = 540;  // minutes east of UTC

// The Unix second of a local wall-clock time at `offset_min` east of UTC.
std::int64_t local_time(int y, unsigned m, unsigned d, int hour, int minute, std::int64_t offset_min) {
  using namespace std::chrono;
  // The date is counted in whole days since 1970 as if it were UTC, then the offset is taken off,
  // because clocks to the east run ahead. Midnight on 14 December at offset 540 is 15:00 UTC on
  // the 13th.
  const sys_days day{year{y} / month{m} / std::chrono::day{d}};
  return day.time_since_epoch().count() * 86'400 + hour * 3600 + minute * 60 - offset_min * 60;
}

// Open 09:00 to 18:00 every day of the week.
Json nine_to_six() {
  // The keys are weekday numbers written as text, "0" to "6", the form the booking code is given
  // in a shop's hours.
  Json hours = Json::object();
  for (int w = 0; w < 7; ++w)
    hours[std::to_string(w)] = Json{{"open", "09:00"}, {"close", "18:00"}};
  return Json{{"name", "미용실"}, {"hours", hours}};
}

std::vector<std::int64_t> slots_of(const Json& day) {
  return day["slots"].get<std::vector<std::int64_t>>();
}

bool offered(const Json& day, std::int64_t t) {
  const auto s = slots_of(day);
  return std::find(s.begin(), s.end(), t) != s.end();
}

class Bookings : public testing::Test {
 protected:
  // dir has to be declared before home, whose initialiser reads its path. Every test gets a new
  // fixture and so a bookings file of its own.
  TempDir dir;
  EnvGuard home{"ZULTO_VEZAV_HOME", dir.path().string()};
};

TEST(BookingMinutes, counts_whole_quantities_of_timed_menu_items) {
  // The menu mixes usable lengths with entries that must count as nothing: no minutes, a fraction
  // and a negative number. One name appears twice, and its later entry is the one that counts.
  const Json menu = Json::parse(R"([
    {"name": "커트", "minutes": 30},
    {"name": "커피"},
    {"name": "펌", "minutes": 2.5},
    {"name": "염색", "minutes": 40},
    {"name": "염색", "minutes": 90},
    {"name": "할인", "minutes": -10}
  ])");
  struct Case {
    const char* what;
    const char* items;
    std::int64_t minutes;
  };
  // A line adds its minutes times its quantity, so 30 minutes twice is 60. Anything that is not a
  // whole positive number on either side adds 0 and does not spoil the other lines: 커트 beside the
  // negative 할인 still gives 30.
  const Case cases[] = {
      {"30 minutes twice", R"([{"name": "커트", "qty": 2}])", 60},
      {"an item without minutes", R"([{"name": "커피", "qty": 3}])", 0},
      {"fractional minutes count nothing", R"([{"name": "펌", "qty": 1}])", 0},
      {"the later of two entries of a name", R"([{"name": "염색", "qty": 1}])", 90},
      {"negative minutes count nothing", R"([{"name": "커트", "qty": 1}, {"name": "할인", "qty": 1}])", 30},
      {"a name not on the menu", R"([{"name": "없는 것", "qty": 1}])", 0},
      {"no qty", R"([{"name": "커트"}])", 0},
      {"qty 0", R"([{"name": "커트", "qty": 0}])", 0},
      {"qty not whole", R"([{"name": "커트", "qty": 1.5}])", 0},
      {"qty as text", R"([{"name": "커트", "qty": "2"}])", 0},
      {"a cart that is not a list", R"({"name": "커트", "qty": 1})", 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(booking::minutes_for(menu, Json::parse(c.items)), c.minutes) << c.what;
  // A posted quantity far beyond any real cart stops at the largest count
  // instead of wrapping round to a small or negative length.
  const Json huge = Json::array(
      {Json{{"name", "커트"}, {"qty", std::int64_t{1} << 62}}, Json{{"name", "커트"}, {"qty", 1}}});
  // 30 times 2^62 is far past the largest signed 64-bit number, so the first line already stops at
  // that limit. The second line adds another 30, which must not push the sum over the edge and
  // round to a negative length.
  EXPECT_EQ(booking::minutes_for(menu, huge), std::numeric_limits<std::int64_t>::max());
  // A menu that is not a list has no timed items, so the length is 0 and not an error.
  EXPECT_EQ(booking::minutes_for(Json::object(), Json::parse(R"([{"name": "커트", "qty": 1}])")), 0);
}

// An order's booking is what the file holds, also after another program put
// a file in place.
TEST_F(Bookings, an_orders_booking_follows_a_file_replaced_on_disk) {
  // The tests pass the time in as a number, so a hold can lapse, or days can go by, without any
  // waiting.
  const std::int64_t now = 1'800'000'000;
  const std::int64_t at = now + 3600;
  const fs::path file = dir / "bookings.json";
  for (const std::int64_t ahead : {-FileClock::kMinute, FileClock::kMinute}) {
    for (const Swap how : {Swap::restored_over, Swap::edited_in_place}) {
      SCOPED_TRACE(std::string(testing_support::swap_name(how)) + (ahead > 0 ? ", stamp settled" : ", stamp fresh"));
      const FileClock clock(ahead);
      // The round before left a paid booking on this same span, which would make the next hold
      // fail.
      fs::remove(file);
      ASSERT_TRUE(booking::hold("addrA", at, 60, now, now + 300));
      // This reading comes before the swap on purpose: a store that kept its own copy of the file
      // would now have addrA in it and could go on answering from that.
      ASSERT_TRUE(booking::for_order("addrA").has_value());

      std::string text = testing_support::read_file(file);
      const auto found = text.find("\"addrA\"");
      ASSERT_NE(found, std::string::npos);
      // The seven characters are the name with its two quotes. The new name is just as long, so
      // the file keeps its size and a look at the size alone would not notice the change.
      text.replace(found, 7, "\"addrB\"");
      testing_support::swap_in(file, text, how);

      EXPECT_FALSE(booking::for_order("addrA").has_value());
      ASSERT_TRUE(booking::for_order("addrB").has_value());
      EXPECT_EQ(booking::taken(now).size(), 1u);
      // The payment has to work on the swapped file too. Had it started from an older copy, addrB
      // would be unknown here, or addrA would be written back over it.
      const auto paid = booking::confirm("addrB", now + 60);
      // The result has two layers: the outer one fails when the change could not be stored, the
      // inner one is empty when the order has no booking.
      ASSERT_TRUE(paid && *paid);
      EXPECT_EQ((**paid)["state"], booking::kPaid);
      EXPECT_EQ(Json::parse(testing_support::read_file(file))["bookings"][0]["addr"], "addrB");
      EXPECT_EQ((*booking::for_order("addrB"))["state"], booking::kPaid);
    }
  }
}

TEST_F(Bookings, a_hold_keeps_its_span_from_other_orders_until_it_lapses) {
  const std::int64_t now = 1'800'000'000;
  const std::int64_t at = now + 3600;
  // The span runs from at to at + 3600 and the hold lasts until now + 300. At that very second it
  // no longer counts, which is why the last hold of this test may take the same span.
  ASSERT_TRUE(booking::hold("addrA", at, 60, now, now + 300));

  struct Case {
    const char* what;
    std::int64_t start;
    std::int64_t minutes;
    bool refused;
  };
  // A span includes its start but not its end. From at - 900, 30 minutes reach to at + 900 and
  // overlap; from at - 1800 they end exactly at at and only touch, which is allowed.
  const Case cases[] = {
      {"the same start", at, 30, true},
      {"ending inside it", at - 900, 30, true},
      {"ending exactly at its start", at - 1800, 30, false},
      {"starting exactly at its end", at + 3600, 15, false},
      {"starting in its last minute", at + 3540, 15, true},
  };
  for (const Case& c : cases) {
    // Every case books under an address of its own, so the rule of one booking per order cannot be
    // what refuses it.
    auto held = booking::hold("other-" + std::string(c.what), c.start, c.minutes, now, now + 300);
    if (c.refused) {
      ASSERT_FALSE(held) << c.what;
      EXPECT_EQ(held.error(), kTakenSentence) << c.what;
    } else {
      EXPECT_TRUE(held) << c.what;
    }
  }
  // Once the hold's time is up, the span is free again.
  EXPECT_TRUE(booking::hold("addrB", at, 60, now + 300, now + 600));
}

TEST_F(Bookings, a_paid_booking_blocks_for_good_and_an_order_holds_one_span_only) {
  const std::int64_t now = 1'800'000'000;
  // Six days ahead, so that the span still lies in the future when the test moves on by five days.
  const std::int64_t at = now + 6 * 86'400;
  ASSERT_TRUE(booking::hold("addrA", at, 60, now, now + 300));
  // The same order cannot take a second span beside its first.
  auto again = booking::hold("addrA", at + 7200, 60, now, now + 300);
  // The second span starts an hour after the first has ended, so nothing overlaps. The refusal
  // comes from the order already having a booking, and the message says so.
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "이 주문에는 이미 예약이 있습니다.");
  EXPECT_EQ(booking::load().size(), 1u);

  auto paid = booking::confirm("addrA", now + 10);
  ASSERT_TRUE(paid);
  ASSERT_TRUE(*paid);
  EXPECT_EQ((**paid)["state"], "paid");
  EXPECT_EQ((*booking::for_order("addrA"))["state"], "paid");
  // Days after the payment, long past the hold's own end, the span is still taken.
  const std::int64_t later = now + 5 * 86'400;
  // The start lies half an hour into the paid hour. The hold's own end passed days ago, so it is
  // the paid state that keeps the span taken.
  auto late = booking::hold("addrC", at + 1800, 15, later, later + 300);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), kTakenSentence);
  // An order nobody knows is not a failure of the store: the outer result succeeds and the inner
  // one is empty.
  auto none = booking::confirm("no-such-order", now);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  EXPECT_FALSE(booking::for_order("no-such-order"));
}

TEST_F(Bookings, of_orders_holding_the_same_start_at_once_exactly_one_wins) {
  const std::int64_t now = 1'800'000'000;
  // Atomic, because all eight threads count into these two.
  std::atomic<int> won{0};
  std::atomic<int> refused{0};
  std::vector<std::thread> phones;
  for (int i = 0; i < 8; ++i)
    phones.emplace_back([&, i] {
      // Eight different orders ask for one span, so the overlap rule alone decides between them.
      // Looking for a free span and writing the hold must act as one step, or two threads could
      // both find it free. The index is captured by value, since the loop goes on changing it
      // while the threads run.
      auto held = booking::hold("addr" + std::to_string(i), now + 3600, 30, now, now + 300);
      (held ? won : refused)++;
    });
  // The counts are final only once all threads have ended.
  for (std::thread& t : phones)
    t.join();
  EXPECT_EQ(won.load(), 1);
  EXPECT_EQ(refused.load(), 7);
  EXPECT_EQ(booking::taken(now).size(), 1u);
}

TEST_F(Bookings, a_hold_that_cannot_be_written_is_refused_not_assumed) {
  // The data folder's place is taken by a file: nothing can be written there.
  testing_support::write_file(dir / "not-a-folder", "x");
  // Set after the fixture's own guard on the same variable, so this value is in force for the
  // hold.
  EnvGuard blocked{"ZULTO_VEZAV_HOME", (dir / "not-a-folder").string()};
  auto held = booking::hold("addrA", 1'800'003'600, 30, 1'800'000'000, 1'800'000'300);
  ASSERT_FALSE(held);
  // Only the beginning is compared, because the rest gives the reason the write failed.
  EXPECT_TRUE(held.error().starts_with("예약을 저장하지 못했습니다: ")) << held.error();
}

TEST_F(Bookings, the_record_keeps_its_fields_in_order) {
  ASSERT_TRUE(booking::hold("addrA", 1'800'003'600, 45, 1'800'000'000, 1'800'000'300));
  const auto record = booking::for_order("addrA");
  ASSERT_TRUE(record);
  // The order of the keys is checked apart from the values, so a reordered record fails here with
  // both lists shown.
  EXPECT_EQ(testing_support::keys_in_order(*record),
            (std::vector<std::string>{"addr", "at", "minutes", "state", "made", "until"}));
  EXPECT_EQ(*record, Json::parse(R"({"addr": "addrA", "at": 1800003600, "minutes": 45, "state": "hold",
                                    "made": 1800000000, "until": 1800000300})"));
}

TEST_F(Bookings, taken_lists_paid_bookings_and_live_holds_only) {
  testing_support::write_file(dir / "bookings.json", R"({"bookings": [
    {"addr": "p", "at": 100, "minutes": 60, "state": "paid", "made": 1, "until": 2},
    {"addr": "h", "at": 200, "minutes": 30, "state": "hold", "made": 1, "until": 1000},
    {"addr": "l", "at": 300, "minutes": 30, "state": "hold", "made": 1, "until": 999},
    {"addr": "f", "at": 400, "minutes": 30, "state": "hold", "made": 1, "until": 1000.5},
    {"addr": "c", "at": 500, "minutes": 30, "state": "cancelled", "made": 1, "until": 5000}
  ]})");
  // At second 999 the hold until 1000 is live and the one until 999 has lapsed. The paid booking
  // counts although its until is long past, the cancelled one does not although its until is still
  // ahead, and a fractional until does not make a live hold.
  EXPECT_EQ(booking::taken(999), Json::parse(R"([{"at": 100, "minutes": 60}, {"at": 200, "minutes": 30}])"));
}

TEST_F(Bookings, a_damaged_file_is_kept_aside_before_a_hold_writes) {
  testing_support::write_file(dir / "bookings.json", "{\"bookings\": [");
  // The hold succeeds although the old file cannot be read. What was in it must survive under
  // another name, since writing the new list would otherwise destroy the only copy.
  ASSERT_TRUE(booking::hold("addrA", 1'800'003'600, 30, 1'800'000'000, 1'800'000'300));
  int aside = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    if (e.path().filename().string().starts_with("bookings.json.damaged-")) {
      ++aside;
      // The copy has to hold the very bytes that were found, so that it can still be repaired by
      // hand.
      EXPECT_EQ(testing_support::read_file(e.path()), "{\"bookings\": [");
    }
  EXPECT_EQ(aside, 1);
  EXPECT_TRUE(booking::for_order("addrA"));
}

TEST_F(Bookings, a_hold_refuses_bad_lengths_past_starts_and_starts_beyond_the_week) {
  const std::int64_t now = 1'800'000'000;
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  struct Case {
    const char* what;
    std::int64_t start;
    std::int64_t minutes;
    const char* refusal;  // nullptr: held
  };
  // The length is looked at before the start: the first case breaks both rules and gets the
  // refusal for its length. A week has 10,080 minutes, so 10,081 are too many while 10,080 are
  // held. A start exactly seven days ahead is the last one allowed, and one second more is
  // refused. kMax / 2 minutes would overflow when turned into seconds.
  const Case cases[] = {
      {"no length, looked at before the start", now - 1, 0, "예약 시간이 올바르지 않습니다."},
      {"a negative length", now + 900, -30, "예약 시간이 올바르지 않습니다."},
      {"a length whose seconds overflow", now + 900, kMax / 2, "예약 시간이 올바르지 않습니다."},
      {"longer than the week", now + 900, 7 * 1440 + 1, "예약 시간이 올바르지 않습니다."},
      {"a second ago", now - 1, 30, "지난 시각은 예약할 수 없습니다."},
      {"beyond the week", now + 7 * 86'400 + 1, 30, "일주일 안의 시각만 예약할 수 있습니다."},
      {"the farthest start", now + 7 * 86'400, 30, nullptr},
      {"right now", now, 30, nullptr},
      {"a whole week long", now + 3 * 86'400, 7 * 1440, nullptr},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Each held case gets a span of its own: far enough apart not to meet.
    const auto held = booking::hold("addr" + std::to_string(n++), c.start, c.minutes, now, now + 300);
    if (c.refusal) {
      ASSERT_FALSE(held) << c.what;
      EXPECT_EQ(held.error(), c.refusal) << c.what;
    } else {
      EXPECT_TRUE(held) << c.what << ": " << (held ? "" : held.error());
    }
    // The week-long hold is tried last and may meet the others; remove them first.
    if (held) {
      // The counter has already moved on, so n - 1 names the order just held. Without the cancel,
      // the week-long span starting on day three would meet the booking at day seven.
      ASSERT_TRUE(booking::booking_cancel("addr" + std::to_string(n - 1)));
    }
  }
  // The three held cases remain as cancelled records, and the six refused ones left nothing
  // behind.
  EXPECT_EQ(booking::load().size(), 3u);
}

TEST_F(Bookings, a_hold_prunes_records_ninety_days_past_their_start) {
  const std::int64_t now = 1'800'000'000;
  // 90 days are 7,776,000 seconds. A record that starts exactly then is dropped and one a second
  // younger is kept, which sets the edge of the rule.
  const std::int64_t cutoff = now - 90 * 86'400;
  testing_support::write_file(dir / "bookings.json", Json{{"bookings", Json::array({
                                                                           Json{{"addr", "old"},
                                                                                {"at", cutoff},
                                                                                {"minutes", 30},
                                                                                {"state", "paid"},
                                                                                {"made", 1},
                                                                                {"until", 2}},
                                                                           Json{{"addr", "kept"},
                                                                                {"at", cutoff + 1},
                                                                                {"minutes", 30},
                                                                                {"state", "paid"},
                                                                                {"made", 1},
                                                                                {"until", 2}},
                                                                       })}}
                                                         .dump());
  // Pruning happens as part of writing a new hold, so this call both adds a record and drops the
  // old one.
  ASSERT_TRUE(booking::hold("new", now + 900, 30, now, now + 300));
  const Json records = booking::load();
  ASSERT_EQ(records.size(), 2u);
  // The remaining record keeps its place and the new one goes behind it.
  EXPECT_EQ(records[0]["addr"], "kept");
  EXPECT_EQ(records[1]["addr"], "new");
}

// A record as the file holds it.
Json record(const char* addr, std::int64_t at, std::int64_t minutes, const char* state, std::int64_t until) {
  // made is fixed at 1. A test that compares such a record with one the store wrote itself has to
  // set that field first, as the test of interrupted writes does.
  return Json{{"addr", addr},   {"at", at},  {"minutes", minutes},
              {"state", state}, {"made", 1}, {"until", until}};
}

TEST_F(Bookings, payment_confirms_a_span_only_while_nobody_else_holds_it) {
  const std::int64_t now = 1'800'000'000;
  const std::int64_t at = now + 3600;
  struct Case {
    const char* what;
    Json records;
    const char* after;  // the order's state once paid
  };
  // A payment for a known order is recorded either way, and the question is only under which
  // state. A hold that lapsed, or a booking that was cancelled, still becomes paid if nobody else
  // has the time. If another live hold or paid booking overlaps, the state is clash. B from at -
  // 1800 for 60 minutes reaches to at + 1800 and overlaps, while B from at + 3600 merely touches.
  const Case cases[] = {
      {"a live hold", Json::array({record("A", at, 60, "hold", now + 1)}), "paid"},
      {"a lapsed hold, span still free", Json::array({record("A", at, 60, "hold", now)}), "paid"},
      {"a cancelled booking, span still free", Json::array({record("A", at, 60, "cancelled", now + 99)}),
       "paid"},
      {"a lapsed hold another order has taken over",
       Json::array({record("A", at, 60, "hold", now), record("B", at + 1800, 30, "hold", now + 300)}),
       "clash"},
      {"a cancelled booking paid for by someone else since",
       Json::array({record("A", at, 60, "cancelled", now), record("B", at - 1800, 60, "paid", 0)}), "clash"},
      {"a lapsed hold whose neighbour only touches it",
       Json::array({record("A", at, 60, "hold", now), record("B", at + 3600, 30, "paid", 0)}), "paid"},
  };
  for (const Case& c : cases) {
    // The file is written afresh for each case, so no state is carried over from the one before.
    testing_support::write_file(dir / "bookings.json", Json{{"bookings", c.records}}.dump());
    const auto confirmed = booking::confirm("A", now);
    ASSERT_TRUE(confirmed) << c.what;
    ASSERT_TRUE(*confirmed) << c.what;
    EXPECT_EQ((**confirmed)["state"], c.after) << c.what;
    const Json stored = booking::load();
    // The record handed back must be the one that was stored, still in first place.
    EXPECT_EQ(stored[0], **confirmed) << c.what;
    // The other order keeps what it had.
    if (c.records.size() > 1) {
      EXPECT_EQ(stored[1], c.records[1]) << c.what;
    }
  }
}

// Counts the files the store creates while `step` runs.
int writes_during(const std::function<void()>& step) {
  int creates = 0;
  testing_support::LoggingOps counting([&](long, const std::string& op, const std::filesystem::path&,
                                           std::string_view, int) -> std::optional<long> {
    // Creates and renames are both counted, so a new file put in place of the old one is noticed
    // either way.
    if (op == "create" || op == "rename") ++creates;
    return std::nullopt;
  });
  // The store keeps a pointer to counting, so it must be given up again before this function
  // returns and the object is gone.
  booking::use_file_ops(&counting);
  step();
  booking::use_file_ops(nullptr);
  return creates;
}

TEST_F(Bookings, a_change_that_changes_nothing_writes_nothing) {
  const std::int64_t now = 1'800'000'000;
  ASSERT_TRUE(booking::hold("A", now + 3600, 60, now, now + 300));
  ASSERT_TRUE(booking::hold("B", now + 7200, 60, now, now + 300));
  // This and the payment after it bring both records to their final states. The calls measured
  // below then ask for what is already so, or are refused.
  ASSERT_TRUE(booking::booking_cancel("B"));
  ASSERT_TRUE(booking::confirm("A", now));
  const std::string before = testing_support::read_file(dir / "bookings.json");
  // Paying again for a paid booking succeeds, but there is nothing left to store. Cancelling B a
  // second time below behaves the same way.
  EXPECT_EQ(writes_during([&] { EXPECT_TRUE(booking::confirm("A", now)); }), 0);
  EXPECT_EQ(writes_during([&] { EXPECT_TRUE(booking::booking_cancel("B")); }), 0);
  EXPECT_EQ(writes_during([&] { EXPECT_FALSE(booking::booking_cancel("nobody")); }), 0);
  // A's paid hour starts at the same second, so the hold is refused, and a refusal must not touch
  // the file either.
  EXPECT_EQ(writes_during([&] { EXPECT_FALSE(booking::hold("C", now + 3600, 15, now, now + 300)); }), 0);
  EXPECT_EQ(writes_during([&] {
              (void)booking::taken(now);
              (void)booking::booking_list(now);
            }),
            0);
  // The bytes are compared as well as the calls, so a rewrite by some other route would also show.
  EXPECT_EQ(testing_support::read_file(dir / "bookings.json"), before);
}

TEST_F(Bookings, a_cancel_keeps_the_record_and_frees_its_span) {
  const std::int64_t now = 1'800'000'000;
  ASSERT_TRUE(booking::hold("A", now + 3600, 60, now, now + 300));
  ASSERT_TRUE(booking::confirm("A", now));
  auto missing = booking::booking_cancel("nobody");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "그런 예약이 없습니다.");
  // A paid booking can be cancelled too, not just a hold.
  ASSERT_TRUE(booking::booking_cancel("A"));
  // The record stays in the file with a new state, so the order can still be looked up. Its span
  // no longer counts as taken, and the same hour goes to B below.
  EXPECT_EQ((*booking::for_order("A"))["state"], "cancelled");
  EXPECT_EQ(booking::taken(now), Json::array());
  EXPECT_TRUE(booking::hold("B", now + 3600, 60, now, now + 300));
}

TEST_F(Bookings, the_schedule_lists_what_holds_its_time_from_twelve_hours_back_by_start) {
  const std::int64_t now = 1'800'000'000;
  // 43,200 seconds are twelve hours. A booking that started exactly then is left out, and one a
  // second later is listed.
  const std::int64_t back = now - 43'200;
  testing_support::write_file(dir / "bookings.json",
                              Json{{"bookings", Json::array({
                                                    record("later", now + 7200, 30, "paid", 0),
                                                    record("twelve-hours-ago", back, 30, "paid", 0),
                                                    record("a-second-later", back + 1, 30, "paid", 0),
                                                    record("live", now + 3600, 30, "hold", now + 1),
                                                    record("lapsed", now + 900, 30, "hold", now),
                                                    record("cancelled", now + 900, 30, "cancelled", now + 99),
                                                    record("clash", now + 3600, 30, "clash", 0),
                                                })}}
                                  .dump());
  const Json list = booking::booking_list(now);
  EXPECT_EQ(testing_support::keys_in_order(list), (std::vector<std::string>{"bookings", "count"}));
  std::vector<std::string> addrs;
  for (const Json& b : list["bookings"])
    addrs.push_back(b["addr"]);
  // The file starts with the latest booking, so the list has to be sorted by start. live and clash
  // begin at the same second and keep their order in the file. The lapsed hold and the cancelled
  // booking are missing because they no longer hold their time; a clash is shown.
  EXPECT_EQ(addrs, (std::vector<std::string>{"a-second-later", "live", "clash", "later"}));
  EXPECT_EQ(list["count"], 4);
}

TEST_F(Bookings, a_hold_whose_write_fails_is_refused_and_the_file_keeps_its_content) {
  const std::int64_t now = 1'800'000'000;
  ASSERT_TRUE(booking::hold("A", now + 3600, 60, now, now + 300));
  const std::string before = testing_support::read_file(dir / "bookings.json");
  testing_support::LoggingOps full([](long, const std::string& op, const std::filesystem::path&,
                                      std::string_view, int) -> std::optional<long> {
    // A negative error number stands for a failed call, here the one for a full disk. Every write
    // fails while the other calls go through.
    if (op == "write") return -ENOSPC;
    return std::nullopt;
  });
  booking::use_file_ops(&full);
  // B's span is free and the order is new, so nothing but the failed write can refuse this hold.
  // The cancel and the payment below would also succeed with a working disk.
  const auto held = booking::hold("B", now + 7200, 60, now, now + 300);
  const auto cancelled = booking::booking_cancel("A");
  const auto paid = booking::confirm("A", now);
  // The normal file calls are put back before the checks, since a failed ASSERT leaves the test at
  // once and would otherwise leave the store with a pointer to a dead object.
  booking::use_file_ops(nullptr);
  const std::string reason = std::string("예약을 저장하지 못했습니다: ") + file_ops::describe(ENOSPC);
  ASSERT_FALSE(held);
  EXPECT_EQ(held.error(), reason);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error(), reason);
  ASSERT_FALSE(paid);
  EXPECT_EQ(paid.error(), reason);
  // The old content has to be complete and the temporary file gone: a failed change must leave
  // nothing half done for the next one to find.
  EXPECT_EQ(testing_support::read_file(dir / "bookings.json"), before);
  EXPECT_FALSE(std::filesystem::exists(dir / "bookings.json.tmp"));
}

// The store's step cut short at file call `at` (half written when `tear`).
bool killed_at(const std::function<void()>& step, long at, bool tear) {
  // The store's own hook for file calls is passed along, so the cut falls on calls the store
  // makes. The test below takes the result as whether the step ran to its end.
  return testing_support::killed_at(&booking::use_file_ops, step, at, tear);
}

TEST_F(Bookings, a_cut_at_any_file_call_leaves_the_old_bookings_or_the_new) {
  const std::int64_t now = 1'800'000'000;
  // One held booking is the starting point for all three steps, and each step changes the list in
  // a different way.
  const Json before = Json::array({record("A", now + 3600, 60, "hold", now + 300)});
  const struct {
    const char* what;
    std::function<void()> step;
    Json after;
  } steps[] = {
      {"hold", [&] { (void)booking::hold("B", now + 7200, 30, now, now + 300); },
       Json::array({before[0], record("B", now + 7200, 30, "hold", now + 300)})},
      {"confirm", [&] { (void)booking::confirm("A", now); },
       Json::array({record("A", now + 3600, 60, "paid", now + 300)})},
      {"cancel", [&] { (void)booking::booking_cancel("A"); },
       Json::array({record("A", now + 3600, 60, "cancelled", now + 300)})},
  };
  for (const auto& s : steps) {
    for (const bool tear : {false, true}) {
      // The cut moves one file call further each round. Once it lies behind the step's last call,
      // the step finishes and the loop ends; 40 is merely an upper bound for the search.
      for (long at = 1; at < 40; ++at) {
        SCOPED_TRACE(std::string(s.what) + " cut at call " + std::to_string(at) + (tear ? " torn" : ""));
        // A cut can leave files behind, so each round starts in an empty folder.
        std::filesystem::remove_all(dir.path());
        std::filesystem::create_directories(dir.path());
        Json first = before;
        // The helper writes made as 1, but a new hold gets now. Setting it to now here and in the
        // expected list lets whole records be compared.
        first[0]["made"] = now;
        testing_support::write_file(dir / "bookings.json", Json{{"bookings", first}}.dump(2));
        const bool finished = killed_at(s.step, at, tear);
        Json expected_after = s.after;
        for (Json& r : expected_after)
          r["made"] = now;
        // Read straight from disk and not through load, which answers an unusable document with an
        // empty list and would hide the damage. A half-written file makes the parser throw here.
        const Json on_disk = Json::parse(testing_support::read_file(dir / "bookings.json"))["bookings"];
        // Either list is fine after a cut, because the step had not yet reported success. Anything
        // between the two is not.
        EXPECT_TRUE(on_disk == first || on_disk == expected_after) << on_disk.dump();
        if (finished) {
          // With no cut the old list is no longer good enough: the change must be there.
          EXPECT_EQ(on_disk, expected_after);
          break;
        }
      }
    }
  }
}

TEST_F(Bookings, a_document_that_is_not_a_list_of_bookings_is_kept_aside_too) {
  // This is valid JSON but has no bookings in it, so checking the syntax alone would let the next
  // write replace it.
  testing_support::write_file(dir / "bookings.json", R"({"orders": [1, 2, 3]})");
  // Reading treats such a document as an empty list. The hold below, the first change to be
  // written, is expected to leave one copy of it aside.
  EXPECT_EQ(booking::load(), Json::array());
  ASSERT_TRUE(booking::hold("A", 1'800'003'600, 30, 1'800'000'000, 1'800'000'300));
  int aside = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    if (e.path().filename().string().starts_with("bookings.json.damaged-")) ++aside;
  EXPECT_EQ(aside, 1);
}

TEST_F(Bookings, the_desk_commands_read_their_arguments_as_sent) {
  lib::Table table;
  // The commands are called by name through the table with JSON arguments, so this test covers how
  // arguments are read and not just the functions behind them.
  booking::register_commands(table);
  const std::int64_t now = 1'800'000'000;
  ASSERT_TRUE(booking::hold("A", now + 3600, 60, now, now + 300));

  const auto list = testing_support::command(table, "booking_list", Json{{"nowUnix", now}});
  ASSERT_TRUE(list) << list.error();
  EXPECT_EQ((*list)["count"], 1);
  const auto cancelled = testing_support::command(table, "booking_cancel", Json{{"addr", "A"}});
  ASSERT_TRUE(cancelled) << cancelled.error();
  // A successful cancel answers null: there is nothing to report but the success.
  EXPECT_EQ(*cancelled, Json(nullptr));
  const auto again = testing_support::command(table, "booking_cancel", Json{{"addr", "Z"}});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "그런 예약이 없습니다.");

  const Json slots_args{{"shop", Json::object()},
                        {"taken", Json::array()},
                        {"minutes", 30},
                        {"nowUnix", now},
                        {"tzOffsetMin", 540}};
  const auto slots = testing_support::command(table, "booking_slots", slots_args);
  ASSERT_TRUE(slots) << slots.error();
  // The command must give exactly what the function gives for the same values, which would show
  // two numeric arguments passed in the wrong order.
  EXPECT_EQ(*slots, booking::booking_slots(Json::object(), Json::array(), 30, now, 540));

  // Missing and mistyped arguments are refused, naming the key.
  struct Case {
    const char* what;
    const char* name;
    Json args;
    const char* key;
  };
  // Each copy spoils one argument of a call that has just worked, so a refusal can only be about
  // that one.
  Json no_tz = slots_args;
  no_tz.erase("tzOffsetMin");
  Json shop_list = slots_args;
  shop_list["shop"] = Json::array();
  Json taken_object = slots_args;
  taken_object["taken"] = Json::object();
  Json fraction = slots_args;
  fraction["minutes"] = 1.5;
  // The list covers missing keys, text where a number belongs, a number where text belongs, a list
  // and an object in each other's place, and a fraction where a whole number is needed.
  const Case cases[] = {
      {"list without its time", "booking_list", Json::object(), "nowUnix"},
      {"list with a text time", "booking_list", Json{{"nowUnix", "now"}}, "nowUnix"},
      {"cancel with a number", "booking_cancel", Json{{"addr", 5}}, "addr"},
      {"slots without an offset", "booking_slots", no_tz, "tzOffsetMin"},
      {"slots with a list for the shop", "booking_slots", shop_list, "shop"},
      {"slots with an object for the taken list", "booking_slots", taken_object, "taken"},
      {"slots with fractional minutes", "booking_slots", fraction, "minutes"},
  };
  for (const Case& c : cases) {
    const auto answer = testing_support::command(table, c.name, c.args);
    ASSERT_FALSE(answer) << c.what;
    // Only the key is looked for, which leaves the wording of the message free to change.
    EXPECT_NE(answer.error().find(c.key), std::string::npos) << c.what << ": " << answer.error();
  }
}

TEST(BookingSlots, the_first_start_is_five_minutes_ahead_and_the_booking_ends_by_closing) {
  // At 9:58 the earliest start is 10:03, and the next quarter hour after that is 10:15. The one at
  // 10:00 is still ahead but too close.
  const std::int64_t now = local_time(2026, 12, 14, 9, 58, kKst);
  const Json answer = booking::booking_slots(nine_to_six(), Json::array(), 60, now, kKst);
  EXPECT_EQ(answer["minutes"], 60);
  ASSERT_EQ(answer["days"].size(), 7u);
  const Json& today = answer["days"][0];
  EXPECT_EQ(today["day"], local_time(2026, 12, 14, 0, 0, kKst));
  EXPECT_EQ(slots_of(today).front(), local_time(2026, 12, 14, 10, 15, kKst));
  // A booking of 60 minutes from 17:00 ends exactly at closing, which is allowed; from 17:15 it
  // would run a quarter hour over.
  EXPECT_EQ(slots_of(today).back(), local_time(2026, 12, 14, 17, 0, kKst));
  EXPECT_FALSE(offered(today, local_time(2026, 12, 14, 17, 15, kKst)));
  for (int d = 1; d < 7; ++d) {
    const Json& day = answer["days"][d];
    const std::int64_t midnight = local_time(2026, 12, 14 + d, 0, 0, kKst);
    EXPECT_EQ(day["day"], midnight);
    const auto s = slots_of(day);
    // Eight hours of four quarters make 32 steps, and counting both ends gives 33 starts.
    EXPECT_EQ(s.size(), 33u) << d;  // 09:00 to 17:00 in quarter hours
    EXPECT_EQ(s.front(), midnight + 9 * 3600);
    EXPECT_EQ(s.back(), midnight + 17 * 3600);
  }
}

TEST(BookingSlots, a_short_booking_is_tested_as_fifteen_minutes) {
  const std::int64_t now = local_time(2026, 12, 14, 6, 0, kKst);
  // Lengths below a quarter hour, 0 included, are raised to 15 minutes, and the answer reports the
  // raised value. The last start is therefore 17:45, which ends at 18:00.
  for (std::int64_t minutes : {10, 0}) {
    const Json answer = booking::booking_slots(nine_to_six(), Json::array(), minutes, now, kKst);
    EXPECT_EQ(answer["minutes"], 15);
    const Json& today = answer["days"][0];
    EXPECT_EQ(slots_of(today).front(), local_time(2026, 12, 14, 9, 0, kKst));
    EXPECT_EQ(slots_of(today).back(), local_time(2026, 12, 14, 17, 45, kKst));
  }
}

TEST(BookingSlots, taken_spans_remove_every_overlapping_start) {
  const std::int64_t now = local_time(2026, 12, 14, 6, 0, kKst);
  const std::int64_t two_pm = local_time(2026, 12, 14, 14, 0, kKst);
  // The second entry falls at 18:00, the closing time, where it cannot affect a start in this
  // shop. What an entry without minutes does block is checked further down with a shop that has no
  // hours.
  const Json taken = Json::array({Json{{"at", two_pm}, {"minutes", 60}},
                                  Json{{"at", two_pm + 4 * 3600}},  // no minutes: 15 of them
                                  Json{{"at", "soon"}, {"minutes", 600}}});
  const Json today = booking::booking_slots(nine_to_six(), taken, 60, now, kKst)["days"][0];
  // From 13:00 a booking of 60 minutes ends just as the taken hour begins, so the start stays.
  EXPECT_TRUE(offered(today, two_pm - 3600));
  // The starts from 13:15 to 14:45 all overlap the hour from 14:00 to 15:00. The loop covers each
  // quarter hour between them, and 15:00 is free again.
  for (std::int64_t t = two_pm - 2700; t <= two_pm + 2700; t += 900)
    EXPECT_FALSE(offered(today, t)) << t;
  EXPECT_TRUE(offered(today, two_pm + 3600));
  EXPECT_TRUE(offered(today, local_time(2026, 12, 14, 9, 0, kKst)));  // the text "at" blocks nothing

  // A shop without hours is open round the clock, so 18:00 is an ordinary start here. The entry
  // has no minutes and counts as 15, which removes that one start and leaves 17:45 and 18:15.
  const std::int64_t six_pm_on_day_two = local_time(2026, 12, 15, 18, 0, kKst);
  const Json day_two = booking::booking_slots(Json::object(), Json::array({Json{{"at", six_pm_on_day_two}}}),
                                              15, now, kKst)["days"][1];
  EXPECT_FALSE(offered(day_two, six_pm_on_day_two));
  EXPECT_TRUE(offered(day_two, six_pm_on_day_two - 900));
  EXPECT_TRUE(offered(day_two, six_pm_on_day_two + 900));
}

TEST(BookingSlots, days_follow_the_offset_and_closed_or_full_weeks_give_no_days) {
  // Built with offset 0, so 15:02 is UTC; the same second is then looked at from two offsets.
  const std::int64_t now = local_time(2026, 12, 14, 15, 2, 0);
  const Json utc = booking::booking_slots(Json::object(), Json::array(), 30, now, 0);
  ASSERT_EQ(utc["days"].size(), 7u);
  EXPECT_EQ(utc["days"][0]["day"], local_time(2026, 12, 14, 0, 0, 0));
  // Five minutes after 15:02 is 15:07, so the first quarter hour offered is 15:15.
  EXPECT_EQ(slots_of(utc["days"][0]).front(), local_time(2026, 12, 14, 15, 15, 0));
  // A booking of 30 minutes from 23:45 ends after midnight. With no closing time given, that does
  // not rule the start out.
  EXPECT_EQ(slots_of(utc["days"][6]).back(), local_time(2026, 12, 20, 23, 45, 0));
  // 15:02 UTC is already past midnight in Seoul: the first day is the 15th there.
  const Json seoul = booking::booking_slots(Json::object(), Json::array(), 30, now, kKst);
  // In Seoul the clock reads 00:02 on the 15th, so the week starts a day later than in UTC.
  EXPECT_EQ(seoul["days"][0]["day"], local_time(2026, 12, 15, 0, 0, kKst));

  const Json closed = booking::booking_slots(Json{{"closed_now", true}}, Json::array(), 30, now, 0);
  // A shop marked closed gives an empty list of days, although it has no hours that would shut it.
  // The length is still reported.
  EXPECT_EQ(closed, Json::parse(R"({"minutes": 30, "days": []})"));
  // One booking from an hour ago that lasts eight days covers the whole week. Days without a free
  // start are left out altogether, not listed with empty slots.
  const Json full = booking::booking_slots(
      Json::object(), Json::array({Json{{"at", now - 3600}, {"minutes", 8 * 1440}}}), 30, now, 0);
  EXPECT_EQ(full["days"], Json::array());
}

TEST(BookingSlots, the_week_grid_matches_an_independent_calendar_at_several_offsets) {
  // Weekdays 0 (Sunday) to 6: a late Friday running past midnight into Saturday,
  // a short Sunday, Monday closed.
  const Json hours = Json::parse(R"({
    "0": {"open": "11:00", "close": "15:00"},
    "2": {"open": "09:00", "close": "18:00"},
    "3": {"open": "09:30", "close": "18:00"},
    "4": {"open": "09:00", "close": "21:15"},
    "5": {"open": "17:00", "close": "02:00"},
    "6": {"open": "10:00", "close": "19:45"}
  })");
  // 14 December 2026 is a Monday, the day missing from the hours, so a closed day falls inside the
  // week that is looked at.
  const std::int64_t base = local_time(2026, 12, 14, 0, 0, 0);
  struct Case {
    std::int64_t now;
    std::int64_t tz;
    std::int64_t minutes;
    bool with_hours;
  };
  std::vector<Case> cases;
  // Offsets west and east of UTC, a half-hour one, and the far east; clocks
  // across the UTC day, some on a local day's edge.
  for (const std::int64_t tz : {-600, -210, 0, 330, 540, 840}) {
    // Taking the offset off again makes the local clock read the same at each offset: midnight,
    // 07:00:01, 13:37 and 23:59:59 on the 14th. The first and last lie on the edges of a local
    // day.
    for (const std::int64_t into : {0, 7 * 3600 + 1, 13 * 3600 + 37 * 60, 23 * 3600 + 59 * 60 + 59})
      cases.push_back({base + into - tz * 60, tz, 45, true});
    // Here the second is the same for all offsets, so the local date differs: at -600 it is still
    // the evening of the 13th. Ten minutes also puts the raised minimum length to the test.
    cases.push_back({base + 5 * 3600 + 17, tz, 10, false});
    cases.push_back({base + 86'400 * 3 + 600, tz, 180, true});
  }
  Json input = Json::array();
  Json ours = Json::array();
  for (const Case& c : cases) {
    // Both ways of describing a shop are used: with its weekly hours, and as an empty object that
    // sets no limits.
    const Json shop = c.with_hours ? Json{{"hours", hours}} : Json::object();
    // Two bookings on the next local day, one without a length.
    const Json taken = Json::array({Json{{"at", c.now + 86'400 + 3600}, {"minutes", 50}},
                                    Json{{"at", c.now + 2 * 86'400 - 900}}, Json{{"at", "later"}}});
    // The question and our own answer are added in the same round, so position i means the same
    // case in both lists. A shop without hours is passed on as null.
    input.push_back(Json{{"now", c.now},
                         {"tz", c.tz},
                         {"minutes", c.minutes},
                         {"hours", c.with_hours ? hours : Json(nullptr)},
                         {"taken", taken}});
    ours.push_back(booking::booking_slots(shop, taken, c.minutes, c.now, c.tz));
  }
  // All the cases go to the second implementation in one question, so the script has to be run
  // just once.
  const Json want = oracle::run("calendar.mjs", Json{{"slots", input}})["slots"];
  // The sizes are compared first, because the loop below reads both lists by position.
  ASSERT_EQ(want.size(), ours.size());
  for (std::size_t i = 0; i < ours.size(); ++i) {
    // Two empty answers would also be equal, so this makes sure that every case really has starts
    // to compare.
    EXPECT_FALSE(want[i]["days"].empty()) << i;
    EXPECT_EQ(ours[i], want[i]) << "now " << cases[i].now << " offset " << cases[i].tz;
  }
}

}  // namespace
}  // namespace booking_test
