// The guards of unattended delivery: the delivered set "fills.json" (what a
// mark leaves on disk, how the set is kept bounded without losing what the
// wallet listing still shows, and what a damaged file or a failed save do),
// the day's sent quantities against the caps, the confirmation policy and the
// wallet-history test the set is rebuilt from.
#include "shop/autodeliver.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/file_ops.h"
#include "shop/auto_fulfil.h"

#include <gtest/gtest.h>

#include "common/json.h"
#include "support/testing.h"

namespace {

using testing_support::read_file;
using testing_support::write_file;

// Rounds the system clock down to a UTC midnight, the form in which marks store their day: 200 000
// s gives 200 000 - 27 200 = 172 800. The Fills tests install no clock of their own, so marks and
// expectations both follow real time.
std::int64_t today() {
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  return now - now % 86400;
}

// Members are built in this order and destroyed in reverse: app_ needs tmp_, and home_ needs app_.
// The app folder itself is not created here, so a test starts with no "fills.json" at all.
class Fills : public ::testing::Test {
 protected:
  testing_support::TempDir tmp_;
  std::filesystem::path app_ = tmp_ / "app";
  testing_support::EnvGuard home_{"ZULTO_VEZAV_HOME", app_.string()};
};

TEST_F(Fills, a_mark_is_kept_on_disk_with_the_start_of_its_day) {
  EXPECT_FALSE(autodeliver::already_filled("Rpaid"));
  autodeliver::mark_filled("Rpaid");
  // Marking twice must not add a second entry; the comparison with the whole file text below would
  // show it.
  autodeliver::mark_filled("Rpaid");
  EXPECT_TRUE(autodeliver::already_filled("Rpaid"));
  // Compact, one key per address, the day a multiple of 86 400.
  EXPECT_EQ(read_file(app_ / "fills.json"), R"({"Rpaid":)" + std::to_string(today()) + "}");
}

// The mark for "Rtoday" makes 5 001 entries, which passes the limit and cuts the set to 4 000.
// Today's mark takes one place and the day before keeps 3 999, so the week-old marks all go.
TEST_F(Fills, beyond_five_thousand_marks_the_four_thousand_newest_stay) {
  // 5 000 older marks: 1 000 of a week ago, 4 000 of the day before.
  Json file = Json::object();
  for (int i = 0; i < 1000; ++i)
    file["Rold" + std::to_string(i)] = today() - 7 * 86400;
  for (int i = 0; i < 4000; ++i)
    file["Rnew" + std::to_string(i)] = today() - 86400;
  write_file(app_ / "fills.json", file.dump());
  // With exactly 5 000 entries the oldest marks are still found, so loading a file of that size
  // trims nothing.
  EXPECT_TRUE(autodeliver::already_filled("Rold0"));

  autodeliver::mark_filled("Rtoday");
  const Json kept = Json::parse(read_file(app_ / "fills.json"));
  EXPECT_EQ(kept.size(), 4000u);
  EXPECT_EQ(kept["Rtoday"], today());
  EXPECT_FALSE(kept.contains("Rold0"));
  // Asked through the lookup as well as the file, because the set in memory has to shrink together
  // with the one on disk.
  EXPECT_FALSE(autodeliver::already_filled("Rold999"));
  // One of the day-old marks gives way to today's.
  std::size_t day_old = 0;
  for (const auto& [key, day] : kept.items())
    day_old += key.starts_with("Rnew") ? 1 : 0;
  EXPECT_EQ(day_old, 3999u);
}

// ---------------------------------------------------------------------------
// The delivered set: exact keys, damaged files, failed saves, trimming.

namespace fs = std::filesystem;

// Fails every rename (the step that makes a save visible) with EIO.
class FailRename : public file_ops::Ops {
 public:
  int make_dir(const fs::path& d) override { return real().make_dir(d); }
  int create(const fs::path& f, mode_t m, file_ops::Create h) override { return real().create(f, m, h); }
  long write(int fd, std::string_view b) override { return real().write(fd, b); }
  int sync_file(int fd) override { return real().sync_file(fd); }
  int close(int fd) override { return real().close(fd); }
  int sync_dir(const fs::path& d) override { return real().sync_dir(d); }
  // Failures are reported as negative errno values. The other operations go to the real system, so
  // a save fails at its last step and the target file keeps its previous content.
  int rename(const fs::path&, const fs::path&) override { return -EIO; }
  int unlink(const fs::path& f) override { return real().unlink(f); }
  int read(const fs::path& f, std::string* out) override { return real().read(f, out); }
  int lock(int fd, int op) override { return real().lock(fd, op); }

 private:
  static file_ops::Ops& real() { return file_ops::system(); }
};

// Saves fail for as long as an object of this type is in scope. autodeliver is handed a pointer to
// the member `ops`, so the destructor has to take it back; its body runs before `ops` is
// destroyed.
struct FailingSaves {
  FailRename ops;
  FailingSaves() { autodeliver::use_file_ops(&ops); }
  ~FailingSaves() { autodeliver::use_file_ops(nullptr); }
};

// Finds the copies a damaged file was renamed to, by the prefix "<name>.corrupt-". The order of
// the result is whatever the directory gives, and a folder that does not exist throws, so call it
// once the app folder is there.
std::vector<fs::path> moved_aside(const fs::path& folder, const std::string& name) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.path().filename().string().starts_with(name + ".corrupt-")) out.push_back(e.path());
  return out;
}

// Addresses differ by letter case, so "Rpaid" must not match "RPaid". The stored day 86 400 is one
// day after the epoch; marking again replaces it with today under the same key.
TEST_F(Fills, keys_are_exact_and_a_second_mark_moves_the_day_without_a_new_entry) {
  write_file(app_ / "fills.json", R"({"RPaid":86400})");
  EXPECT_TRUE(autodeliver::already_filled("RPaid"));
  EXPECT_FALSE(autodeliver::already_filled("Rpaid"));
  autodeliver::mark_filled("RPaid");
  EXPECT_EQ(read_file(app_ / "fills.json"), R"({"RPaid":)" + std::to_string(today()) + "}");
  autodeliver::unmark_filled("RPaid");
  // Removing an address that was never marked is harmless: the file ends as an empty object.
  autodeliver::unmark_filled("Rnever");
  EXPECT_EQ(read_file(app_ / "fills.json"), "{}");
}

// The texts cover an array instead of an object, a day that is a string, a day with a fraction,
// JSON cut off in the middle and an empty file. None of them may pass for an empty set, since that
// would let a paid order be delivered again.
TEST_F(Fills, a_damaged_file_is_moved_aside_and_holds_unattended_delivery_across_restarts) {
  const char* damaged[] = {"[1,2]", R"({"Rpaid":"yesterday"})", R"({"Rpaid":1.5})", "{\"Rpaid\":", ""};
  for (const char* text : damaged) {
    SCOPED_TRACE(text);
    // Each round needs a new folder, or the copy moved aside earlier would add to the count below.
    // forget_loaded comes after the write so that the next call reads this text and not the set in
    // memory.
    fs::remove_all(app_);
    write_file(app_ / "fills.json", text);
    autodeliver::forget_loaded();

    // Never read as "nothing delivered": the claim is refused, not granted.
    const auto claim = autodeliver::claim_filled("Rpaid");
    // A claim has three outcomes: an error, true for newly marked, and false for already marked.
    // This tests for the error, not for a false value.
    ASSERT_FALSE(claim);
    EXPECT_EQ(claim.error(), autodeliver::kFillsHeld);
    const auto aside = moved_aside(app_, "fills.json");
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(read_file(aside[0]), text);

    // The claims' own mark still lands, and the hold outlives a restart.
    autodeliver::mark_filled("Rsent");
    // Dropping the loaded state stands in for a restart; what follows can come only from the files
    // in the folder.
    autodeliver::forget_loaded();
    EXPECT_TRUE(autodeliver::already_filled("Rsent"));
    EXPECT_FALSE(autodeliver::fills_usable());
    // Still one copy: neither the new mark nor the reload moved another file aside.
    EXPECT_EQ(moved_aside(app_, "fills.json").size(), 1u);

    // Once the owner has cleared the moved file away, delivery goes on.
    fs::remove(aside[0]);
    // The hold follows the presence of the moved file: removing it is enough, with no
    // forget_loaded in between.
    EXPECT_TRUE(autodeliver::fills_usable());
    // The claim refused earlier left no mark behind, so the same address can be granted now.
    EXPECT_EQ(autodeliver::claim_filled("Rpaid"), true);
  }
}

// The mark has to be on disk before a claim is granted; otherwise a crash after the send would
// forget the delivery. A failed save therefore has to undo the mark in memory too.
TEST_F(Fills, a_claim_marks_once_and_a_claim_that_cannot_be_saved_is_refused_and_leaves_no_mark) {
  write_file(app_ / "fills.json", R"({"Rold":86400})");
  {
    FailingSaves failing;
    const auto claim = autodeliver::claim_filled("Rpaid");
    ASSERT_FALSE(claim);
    EXPECT_EQ(claim.error(), autodeliver::kFillsNotSaved);
  }
  // Checked after the failing operations are gone: the address is unmarked in memory, and the file
  // still holds just the old entry.
  EXPECT_FALSE(autodeliver::already_filled("Rpaid"));
  EXPECT_EQ(read_file(app_ / "fills.json"), R"({"Rold":86400})");

  EXPECT_EQ(autodeliver::claim_filled("Rpaid"), true);
  // The second claim succeeds as a call but answers false, which tells the caller not to send
  // again.
  EXPECT_EQ(autodeliver::claim_filled("Rpaid"), false);
  autodeliver::forget_loaded();
  EXPECT_TRUE(autodeliver::already_filled("Rpaid"));
}

// Eight threads claim the same 20 addresses in the same order, so they collide: of 160 claims 20
// are granted and 140 answer false.
TEST_F(Fills, claims_from_many_threads_grant_each_address_once) {
  std::atomic<int> granted{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 20; ++i) {
        const auto claim = autodeliver::claim_filled("Rpaid" + std::to_string(i));
        // The first test rules out an error, the second an address another thread already took.
        if (claim && *claim) ++granted;
      }
    });
  for (auto& t : threads)
    t.join();
  EXPECT_EQ(granted.load(), 20);
  // Twenty entries on disk show that simultaneous saves did not overwrite one another's marks.
  EXPECT_EQ(Json::parse(read_file(app_ / "fills.json")).size(), 20u);
}

// An address still in the wallet listing could be picked up for delivery again, so its mark
// outranks newer ones. Of the 4 000 places "Rtoday" and "Rold7" take two, leaving 3 998; "Rold8",
// equally old but not listed, goes.
TEST_F(Fills, trimming_never_drops_an_address_the_wallet_listing_still_shows) {
  // The listed payment's mark is among the oldest: a plain trim by day would drop it.
  Json file = Json::object();
  for (int i = 0; i < 1000; ++i)
    file["Rold" + std::to_string(i)] = today() - 7 * 86400;
  for (int i = 0; i < 4000; ++i)
    file["Rnew" + std::to_string(i)] = today() - 86400;
  write_file(app_ / "fills.json", file.dump());
  // The listing must be noted before the next mark, because that mark does the trimming.
  // "Rnot-marked" covers a listed address that has no entry in the set.
  autodeliver::note_window({"Rold7", "Rnot-marked"});

  autodeliver::mark_filled("Rtoday");
  const Json kept = Json::parse(read_file(app_ / "fills.json"));
  EXPECT_EQ(kept.size(), 4000u);
  EXPECT_TRUE(kept.contains("Rold7"));
  EXPECT_TRUE(kept.contains("Rtoday"));
  EXPECT_FALSE(kept.contains("Rold8"));
  EXPECT_TRUE(autodeliver::already_filled("Rold7"));
}

// ---------------------------------------------------------------------------
// The day's sent quantities.

class SentToday : public Fills {
 protected:
  // 20 454 × 86 400, so the day boundaries in these tests fall at exact multiples of 86 400 from
  // here.
  static constexpr std::int64_t kMonday = 1'767'225'600;  // a UTC midnight
  std::int64_t now_ = kMonday + 3600;
  void SetUp() override {
    // The clock reads now_ at every call, so a test moves time by assigning to it. It captures the
    // fixture, which is why TearDown must remove it before the fixture is destroyed.
    autodeliver::set_clock([this] { return now_; });
  }
  void TearDown() override { autodeliver::set_clock(nullptr); }
};

TEST_F(SentToday, quantities_add_up_within_a_utc_day_survive_a_restart_and_start_again_at_midnight) {
  autodeliver::add_sent("BREAD", 2);
  autodeliver::add_sent("BREAD", 3);
  EXPECT_EQ(autodeliver::sent_today("BREAD"), 5);
  EXPECT_EQ(autodeliver::sent_today("CAKE"), 0);

  // A restart on the same day keeps counting: the cap is not given back.
  autodeliver::forget_loaded();
  EXPECT_EQ(autodeliver::sent_today("BREAD"), 5);

  // The last second of the day still counts 5; one second later the count reads 0 although nothing
  // was added or reset.
  now_ = kMonday + 86400 - 1;
  EXPECT_EQ(autodeliver::sent_today("BREAD"), 5);
  now_ = kMonday + 86400;
  EXPECT_EQ(autodeliver::sent_today("BREAD"), 0);
  autodeliver::add_sent("BREAD", 1);
  EXPECT_EQ(autodeliver::sent_today("BREAD"), 1);

  // Asking for "BREAD" twice gives one key, and an asset with nothing sent appears as zero.
  // Quantities are written as floating-point numbers, hence 1.0 and 0.0.
  const Json usage = autodeliver::auto_usage({"BREAD", "CAKE", "BREAD"});
  EXPECT_EQ(usage.dump(), R"({"BREAD":1.0,"CAKE":0.0})");
}

// The arguments are asset, quantity and cap. `counted` is the amount before the request: 0 for the
// first, 2 for the third, where 2 + 1 would pass the cap of 2.
TEST_F(SentToday, a_reservation_checks_and_takes_the_cap_in_one_step_and_is_given_back_only_that_day) {
  auto first = autodeliver::reserve_sent("BREAD", 1, 2);
  ASSERT_TRUE(first.ticket);
  EXPECT_EQ(first.counted, 0);
  auto second = autodeliver::reserve_sent("BREAD", 1, 2);
  ASSERT_TRUE(second.ticket);
  const auto over = autodeliver::reserve_sent("BREAD", 1, 2);
  // Neither a ticket nor a refusal means the cap is reached. A refusal text is kept for a count
  // that cannot be saved or read.
  EXPECT_FALSE(over.ticket);
  EXPECT_FALSE(over.refusal);
  EXPECT_EQ(over.counted, 2);

  autodeliver::release_sent(*second.ticket);
  EXPECT_EQ(autodeliver::sent_today("BREAD"), 1);
  // A share taken yesterday is not given back from today's count.
  now_ += 86400;
  autodeliver::add_sent("BREAD", 1);
  // The first ticket belongs to the day before. Were it taken off today's count, the 1 just added
  // would drop to 0 and the cap would allow one unit too many.
  autodeliver::release_sent(*first.ticket);
  EXPECT_EQ(autodeliver::sent_today("BREAD"), 1);

  // A count that cannot be saved grants nothing.
  {
    FailingSaves failing;
    const auto unsaved = autodeliver::reserve_sent("CAKE", 1, 5);
    EXPECT_FALSE(unsaved.ticket);
    EXPECT_EQ(unsaved.refusal, std::string(autodeliver::kSentNotSaved));
  }
  // The failed reservation is also undone in memory, so it uses up none of the cap.
  EXPECT_EQ(autodeliver::sent_today("CAKE"), 0);
}

// 80 attempts compete for a cap of 25. Checking and adding in separate steps would let two threads
// both see 24 and both go ahead; here 25 get a ticket and 55 do not.
TEST_F(SentToday, overlapping_reservations_never_pass_the_cap) {
  std::atomic<int> granted{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 10; ++i)
        if (autodeliver::reserve_sent("BREAD", 1, 25).ticket) ++granted;
    });
  for (auto& t : threads)
    t.join();
  EXPECT_EQ(granted.load(), 25);
  // Read again from disk, to show that the saved count matches the tickets handed out.
  autodeliver::forget_loaded();
  EXPECT_EQ(autodeliver::sent_today("BREAD"), 25);
}

// With an unreadable count nobody knows how much of the cap is used, so nothing is granted that
// day. Unlike the hold on "fills.json", this one ends with the day, even with the moved file still
// in place.
TEST_F(SentToday, a_damaged_count_is_moved_aside_and_stops_unattended_sends_for_that_day) {
  write_file(app_ / "auto-sent.json", "{\"day\":");
  const auto held = autodeliver::reserve_sent("BREAD", 1, 100);
  EXPECT_FALSE(held.ticket);
  EXPECT_EQ(held.refusal, std::string(autodeliver::kSentHeld));
  EXPECT_EQ(moved_aside(app_, "auto-sent.json").size(), 1u);
  now_ += 86400;
  EXPECT_TRUE(autodeliver::reserve_sent("BREAD", 1, 100).ticket);
}

// ---------------------------------------------------------------------------
// Policy, offers and the wallet-history test.

TEST(ConfirmationPolicy, thresholds_and_sentences) {
  // Upper limits are inclusive: 10 000 needs one confirmation and 10 001 three, while 1 000 000 is
  // the last amount sent automatically. NaN compares false with every number, yet must land on the
  // manual side. Comparing the whole dump fixes key order and wording too.
  const struct {
    double krw;
    const char* answer;
  } cases[] = {
      {0, R"({"need":1,"auto":true,"why":"1번 확인되면 자동으로 보냅니다"})"},
      {10000, R"({"need":1,"auto":true,"why":"1번 확인되면 자동으로 보냅니다"})"},
      {10001, R"({"need":3,"auto":true,"why":"3번 확인되면 자동으로 보냅니다"})"},
      {100000, R"({"need":3,"auto":true,"why":"3번 확인되면 자동으로 보냅니다"})"},
      {1000000, R"({"need":12,"auto":true,"why":"12번 확인되면 자동으로 보냅니다"})"},
      {1000001,
       R"({"need":12,"auto":false,"why":"금액이 커서 자동으로 보내지 않습니다. 사람이 확인하고 보냅니다."})"},
      {std::nan(""),
       R"({"need":12,"auto":false,"why":"금액이 커서 자동으로 보내지 않습니다. 사람이 확인하고 보냅니다."})"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(autodeliver::confirmation_policy(c.krw).dump(), c.answer) << c.krw;
}

// In the array form position 1 is the quantity and position 6 the optional krw, which reads as 0
// when left out. Unknown keys in the object form are ignored.
TEST(AutoOfferReading, objects_and_arrays_of_six_or_seven_values_with_krw_optional) {
  const auto a = Json::parse(R"({"asset":"BREAD","qty":1,"address":"Rpay","deliver_to":"Rbuyer",
                                 "daily_cap":5,"rvn":10,"extra":true})")
                     .get<autodeliver::AutoOffer>();
  EXPECT_EQ(a.asset, "BREAD");
  EXPECT_EQ(a.deliver_to, "Rbuyer");
  EXPECT_EQ(a.krw, 0);
  const auto b = Json::parse(R"(["BREAD",2,"Rpay","Rbuyer",5,10,1200])").get<autodeliver::AutoOffer>();
  EXPECT_EQ(b.qty, 2);
  EXPECT_EQ(b.krw, 1200);
  EXPECT_EQ(Json::parse(R"(["BREAD",2,"Rpay","Rbuyer",5,10])").get<autodeliver::AutoOffer>().krw, 0);
  // Rejected in turn: an object without daily_cap, an array of five, an array of eight, and a
  // quantity given as a string, which is not converted.
  for (const char* bad : {R"({"asset":"BREAD","qty":1,"address":"Rpay","deliver_to":"Rbuyer","rvn":10})",
                          R"(["BREAD",2,"Rpay","Rbuyer",5])", R"(["BREAD",2,"Rpay","Rbuyer",5,10,1,2])",
                          R"({"asset":"BREAD","qty":"1","address":"Rpay","deliver_to":"R","daily_cap":5,"rvn":1})"})
    EXPECT_ANY_THROW((void)Json::parse(bad).get<autodeliver::AutoOffer>()) << bad;
}

// Zero confirmations count, since the asset is already on its way; -1 and abandoned sends do not.
// `address` is consulted just when `destination` is absent: a null or numeric destination does not
// fall back to it. Asset names match by exact case.
TEST(AssetWentTo, only_a_live_send_of_the_asset_to_the_buyer_counts) {
  const struct {
    const char* entry;
    bool counts;
  } cases[] = {
      {R"({"category":"send","asset_name":"BREAD","destination":"Rbuyer","confirmations":0})", true},
      {R"({"category":"send","asset_name":"BREAD","address":"Rbuyer"})", true},
      {R"({"category":"send","asset_name":"BREAD","destination":"Rbuyer","abandoned":false})", true},
      {R"({"category":"receive","asset_name":"BREAD","destination":"Rbuyer"})", false},
      {R"({"category":"send","asset_name":"BREAD","destination":"Rother"})", false},
      {R"({"category":"send","asset_name":"CAKE","destination":"Rbuyer"})", false},
      {R"({"category":"send","asset_name":"bread","destination":"Rbuyer"})", false},
      {R"({"category":"send","asset_name":"BREAD","destination":"Rbuyer","abandoned":true})", false},
      {R"({"category":"send","asset_name":"BREAD","destination":"Rbuyer","confirmations":-1})", false},
      {R"({"category":"send","asset_name":"BREAD","destination":null,"address":"Rbuyer"})", false},
      {R"({"category":"send","asset_name":"BREAD","destination":7,"address":"Rbuyer"})", false},
  };
  for (const auto& c : cases) {
    const Json history = Json::array({Json::parse(c.entry)});
    EXPECT_EQ(autodeliver::asset_went_to(history, "BREAD", "Rbuyer"), c.counts) << c.entry;
  }
}

// "Rp2" comes first although the history shows Rb1's send earlier: the answer follows the orders.
// Left out are Rp3 (received, not sent), Rp4 (abandoned), Rp5 (empty buyer), Rp6 (no asset), Rp7
// (asset not a string) and the entry that is no object.
TEST_F(Fills, the_rebuild_marks_and_lists_the_orders_the_history_shows_delivered_in_input_order) {
  autodeliver::mark_filled("Rknown");
  const Json history = Json::parse(R"([
    {"category":"receive","asset_name":"CAKE","destination":"Rb3"},
    {"category":"send","asset_name":"BREAD","destination":"Rb1","confirmations":2},
    {"category":"send","asset_name":"CAKE","address":"Rb2"},
    {"category":"send","asset_name":"BREAD","destination":"Rb4","abandoned":true},
    {"category":"send","asset_name":"BREAD","destination":"Rb5"}
  ])");
  const Json orders = Json::parse(R"([
    {"address":"Rp2","deliver_to":"Rb2","asset":"CAKE"},
    {"address":"Rp1","deliver_to":"Rb1","asset":"BREAD","extra":1},
    {"address":"Rp3","deliver_to":"Rb3","asset":"CAKE"},
    {"address":"Rp4","deliver_to":"Rb4","asset":"BREAD"},
    {"address":"Rp5","deliver_to":"","asset":"BREAD"},
    {"address":"Rp6","deliver_to":"Rb5"},
    {"address":"Rp7","deliver_to":"Rb5","asset":7},
    {"address":"Rknown","deliver_to":"Rb5","asset":"BREAD"},
    "not an order"
  ])");
  const Json answer = autodeliver::rebuild_from(orders, history);
  EXPECT_EQ(answer.dump(),
            R"({"delivered":[{"address":"Rp2","asset":"CAKE"},{"address":"Rp1","asset":"BREAD"},)"
            R"({"address":"Rknown","asset":"BREAD"}],"count":3})");
  // "Rknown" was marked beforehand, yet it is listed and counted in the answer without becoming a
  // second mark.
  const auto marks = autodeliver::fills();
  EXPECT_EQ(marks.size(), 3u);
  for (const char* a : {"Rp1", "Rp2", "Rknown"})
    EXPECT_EQ(marks.at(a), today()) << a;
  EXPECT_EQ(autodeliver::rebuild_from(Json::array(), history).dump(), R"({"delivered":[],"count":0})");
}

}  // namespace
