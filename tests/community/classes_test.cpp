// Class sessions: saving, booking by people with a waiting list, cancelling
// with a move-up, listing by start, and the store under crashes and races.
#include "community/classes.h"

#include <atomic>
#include <csignal>
#include <filesystem>
#include <functional>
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
#include "support/killed_at.h"
#include "support/testing.h"

namespace classes_test {
namespace {

namespace fs = std::filesystem;
using testing_support::EnvGuard;
using testing_support::TempDir;

// Every time handed to the store derives from this value, so stored stamps can be checked exactly:
// make saves at kNow and book books at kNow + 1, which is the 1800000001 seen later in a waiting
// entry.
constexpr std::int64_t kNow = 1'800'000'000;

// Gives each test its own empty store. The store is reached through the environment variable, so a
// test that needs saved sessions builds on this fixture, while pure decoration needs no fixture.
class Sessions : public testing::Test {
 protected:
  // Must stay declared before home, whose initializer reads dir.path(). Members are destroyed in
  // reverse, so home goes first and the directory after it.
  TempDir dir;
  EnvGuard home{"ZULTO_VEZAV_HOME", dir.path().string()};

  fs::path file() const { return dir / "sessions.json"; }
  // Parses the raw file rather than asking the store, so it shows records as written, without the
  // computed keys that the session calls add to their answers.
  Json on_disk() const { return Json::parse(testing_support::read_file(file())); }

  // A session of `seats` saved under `id`.
  Json make(const std::string& id, std::int64_t seats, const std::string& starts = "2026-08-25T19:30") {
    auto saved =
        classes::session_save(id, "도자기 교실", starts, 90, seats, Json(30000), "KRW", "2층", "", kNow);
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and do not
    // compile in a function that returns Json. On failure the caller gets a null Json.
    EXPECT_TRUE(saved) << (saved ? "" : saved.error());
    return saved ? *saved : Json();
  }

  // A party put on the waiting list also counts as success here; callers that care must look at
  // "waitlisted" in the answer.
  Json book(const std::string& id, const std::string& name, std::int64_t people) {
    auto booked = classes::session_book(id, name, "010-1234-5678", people, kNow + 1);
    EXPECT_TRUE(booked) << (booked ? "" : booked.error());
    return booked ? *booked : Json();
  }
};

TEST_F(Sessions, a_saved_session_keeps_its_fields_in_order_trimmed_and_decorated) {
  const auto saved = classes::session_save("s1", "  도자기 교실 ", "2026-08-25T19:30", 90, 6, Json(30000),
                                           "KRW", " 2층 ", " 앞치마 ", kNow);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(*saved, Json::parse(R"({"id": "s1", "title": "도자기 교실", "starts": "2026-08-25T19:30",
    "minutes": 90, "seats": 6, "price": 30000, "currency": "KRW", "place": "2층", "note": "앞치마",
    "booked": [], "waiting": [], "updated": 1800000000,
    "taken": 0, "left": 6, "waiting_count": 0, "full": false, "free": false})"));
  EXPECT_EQ(testing_support::keys_in_order(*saved),
            (std::vector<std::string>{"id", "title", "starts", "minutes", "seats", "price", "currency",
                                      "place", "note", "booked", "waiting", "updated", "taken", "left",
                                      "waiting_count", "full", "free"}));
  // The file holds the record without the decoration, pretty-printed.
  const std::string text = testing_support::read_file(file());
  EXPECT_TRUE(text.starts_with("{\n  \"sessions\": [\n    {\n      \"id\": \"s1\",")) << text;
  // Twelve stored keys, "id" to "updated". The answer above has seventeen, since the five from
  // "taken" to "free" are worked out on the way out and not stored.
  EXPECT_EQ(on_disk()["sessions"][0].size(), 12u);
  EXPECT_EQ(testing_support::mode_of(file()), 0600u);
}

// The title is judged before the seats: the case with an empty title and 0 seats expects the
// title's refusal. A title of spaces counts as empty.
TEST_F(Sessions, saving_refuses_a_blank_title_and_no_seats) {
  struct Case {
    const char* title;
    std::int64_t seats;
    const char* refusal;
  };
  const Case cases[] = {
      {"  ", 4, "이름이 필요합니다."},
      {"", 0, "이름이 필요합니다."},
      {"요가", 0, "자리는 1개 이상이어야 합니다."},
      {"요가", -2, "자리는 1개 이상이어야 합니다."},
  };
  for (const Case& c : cases) {
    const auto saved = classes::session_save("s1", c.title, "", 60, c.seats, Json(0), "", "", "", kNow);
    ASSERT_FALSE(saved) << c.title << c.seats;
    EXPECT_EQ(saved.error(), c.refusal);
  }
  // A refusal comes before any write, so in a fresh directory not even an empty store file
  // appears.
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(Sessions, saving_again_keeps_the_bookings_and_moves_the_session_last) {
  make("a", 4, "2026-08-01T10:00");
  make("b", 4, "2026-08-02T10:00");
  book("a", "김하늘", 2);
  book("a", "이바다", 3);  // does not fit: waits
  // Raises the seats from 4 to 5, so the waiting party of 3 would now fit beside the booked 2. It
  // still waits afterwards: saving carries both lists over and moves no one up, which is left to
  // cancelling.
  const auto again = classes::session_save("a", "도자기 교실 (심화)", "2026-08-03T10:00", 120, 5,
                                           Json(nullptr), "KRW", "", "", kNow + 9);
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)["booked"].size(), 1u);
  EXPECT_EQ((*again)["waiting"].size(), 1u);
  // The null price passed above reads as free.
  EXPECT_EQ((*again)["free"], true);
  const Json stored = on_disk()["sessions"];
  // Still two records: saving under a known id replaces the old one and puts the new one at the
  // end, giving b, a.
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0]["id"], "b");
  EXPECT_EQ(stored[1]["id"], "a");
  // The list orders by start whatever the file order.
  make("c", 4, "2026-07-30T10:00");
  std::vector<std::string> ids;
  const Json listed = classes::session_list();
  for (const Json& s : listed["sessions"])
    ids.push_back(s["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"c", "b", "a"}));
}

// A party is never split between seats and the waiting list, and waiting is an answer with its own
// message, not an error.
TEST_F(Sessions, a_party_that_does_not_fit_waits_whole) {
  make("s", 2);
  const Json two = book("s", "김하늘", 2);
  EXPECT_EQ(two["waitlisted"], false);
  EXPECT_EQ(two["message"], "예약됐습니다.");
  const Json one = book("s", "이바다", 1);
  EXPECT_EQ(one["waitlisted"], true);
  EXPECT_EQ(one["message"], "자리가 찼습니다. 대기자로 올려 두었고, 자리가 나면 순서대로 연락드립니다.");
  EXPECT_EQ(one["session"]["waiting_count"], 1);
  EXPECT_EQ(one["session"]["waiting"][0],
            Json::parse(R"({"name": "이바다", "phone": "010-1234-5678", "people": 1, "at": 1800000001})"));
}

TEST_F(Sessions, seats_left_count_people_not_bookings) {
  make("s", 5);
  book("s", "김하늘", 3);
  const Json after = book("s", "이바다", 2)["session"];
  // "taken" is the number of bookings, here 2, while "left" subtracts people: 5 - 3 - 2 = 0. The
  // two therefore need not add up to "seats".
  EXPECT_EQ(after["taken"], 2);
  EXPECT_EQ(after["left"], 0);
  EXPECT_EQ(after["full"], true);
  // Four seats, one party of three: one seat left, and a pair waits.
  make("t", 4);
  EXPECT_EQ(book("t", "박", 3)["session"]["left"], 1);
  EXPECT_EQ(book("t", "최", 2)["waitlisted"], true);
}

TEST_F(Sessions, booking_no_or_negative_people_books_one_and_refuses_blank_names_and_unknown_sessions) {
  make("s", 3);
  // Zero and negative counts are raised to one instead of being refused. Both bookings fit in the
  // three seats, so each is the last entry in "booked".
  for (std::int64_t people : {0, -3})
    EXPECT_EQ(book("s", "김" + std::to_string(people), people)["session"]["booked"].back()["people"], 1);
  const auto blank = classes::session_book("s", " \t", "", 1, kNow);
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error(), "이름이 필요합니다.");
  const auto none = classes::session_book("nope", "김", "", 1, kNow);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "없는 회차입니다.");
}

// Seats are 3, held by two bookings of one name and one of another. Cancelling the doubled name
// frees 2, which the waiting pair fills exactly, so nothing is left and the single person behind
// them keeps waiting.
TEST_F(Sessions, cancelling_removes_every_booking_of_the_name_and_moves_up_the_first_in_line_when_it_fits) {
  make("s", 3);
  book("s", "김하늘", 1);
  book("s", "김하늘", 1);
  book("s", "이바다", 1);
  book("s", "박", 2);  // waits
  book("s", "최", 1);  // waits behind
  // The spaces around the name are trimmed before matching, as they are for fields when saving.
  const auto cancelled = classes::session_cancel("s", " 김하늘 ", kNow + 5);
  ASSERT_TRUE(cancelled) << cancelled.error();
  EXPECT_EQ((*cancelled)["message"], "취소했습니다. 대기 1번 박님이 자동으로 들어갔습니다 — 연락해 주세요.");
  EXPECT_EQ((*cancelled)["promoted"]["name"], "박");
  const Json& session = (*cancelled)["session"];
  EXPECT_EQ(session["booked"].size(), 2u);
  EXPECT_EQ(session["booked"][1]["name"], "박");
  EXPECT_EQ(session["waiting"].size(), 1u);
  EXPECT_EQ(session["updated"], kNow + 5);
  EXPECT_EQ(session["left"], 0);
}

// One seat comes free but the party needs three, so it stays in the list and "promoted" is null.
// The second cancel empties the session, 3 seats are free, and the party takes them all.
TEST_F(Sessions, a_party_larger_than_the_seats_freed_keeps_its_place_in_line) {
  make("s", 3);
  book("s", "김하늘", 1);
  book("s", "이바다", 2);
  book("s", "박", 3);  // waits: needs every seat
  const auto cancelled = classes::session_cancel("s", "김하늘", kNow + 5);
  ASSERT_TRUE(cancelled);
  EXPECT_EQ((*cancelled)["message"], "취소했습니다.");
  EXPECT_TRUE((*cancelled)["promoted"].is_null());
  EXPECT_EQ((*cancelled)["session"]["waiting"].size(), 1u);
  EXPECT_EQ((*cancelled)["session"]["left"], 1);
  // Once the rest cancel too, the party fits and moves up.
  const auto next = classes::session_cancel("s", "이바다", kNow + 6);
  ASSERT_TRUE(next);
  EXPECT_EQ((*next)["promoted"]["name"], "박");
  EXPECT_EQ((*next)["session"]["full"], true);
}

// Only booked names can be cancelled. The cases are a name that merely waits, the beginning of a
// booked name, which shows that names match whole, and an empty name.
TEST_F(Sessions, cancelling_a_name_not_booked_changes_nothing) {
  make("s", 1);
  book("s", "김하늘", 1);
  book("s", "이바다", 1);  // waits
  // Compared as text, so even a changed "updated" stamp or a reordered list would show.
  const std::string before = testing_support::read_file(file());
  for (const char* name : {"이바다", "김하", ""}) {
    const auto cancelled = classes::session_cancel("s", name, kNow + 5);
    ASSERT_FALSE(cancelled) << name;
    EXPECT_EQ(cancelled.error(), "그 이름으로 예약된 것이 없습니다.");
  }
  EXPECT_EQ(testing_support::read_file(file()), before);
  EXPECT_EQ(classes::session_cancel("none", "김하늘", kNow).error(), "없는 회차입니다.");
  // With nobody waiting the cancel names no one.
  make("t", 2);
  book("t", "김", 1);
  const auto plain = classes::session_cancel("t", "김", kNow);
  ASSERT_TRUE(plain);
  EXPECT_EQ((*plain)["message"], "취소했습니다.");
  EXPECT_TRUE((*plain)["promoted"].is_null());
}

// Decoration takes whatever JSON a stored record holds and falls back instead of failing: a price
// that is not a positive number is free, seats that are not a number are 0, and a list that is not
// an array is empty.
TEST(SessionDecoration, reads_stored_values_leniently) {
  struct Case {
    const char* what;
    const char* session;
    std::int64_t taken, left, waiting;
    bool full, free;
  };
  const Case cases[] = {
      {"no price", R"({"seats": 3})", 0, 3, 0, false, true},
      {"a zero price", R"({"seats": 3, "price": 0})", 0, 3, 0, false, true},
      {"a negative price", R"({"seats": 3, "price": -5})", 0, 3, 0, false, true},
      {"a text price", R"({"seats": 3, "price": "5000"})", 0, 3, 0, false, true},
      {"a positive price", R"({"seats": 3, "price": 0.5})", 0, 3, 0, false, false},
      {"text seats read as none", R"({"seats": "3", "booked": [{"people": 1}]})", 1, 0, 0, true, true},
      {"odd people count one", R"({"seats": 4, "booked": [{"people": "2"}, {"people": 1.5}, {}]})", 3, 1, 0,
       false, true},
      {"lists that are not lists", R"({"seats": 4, "booked": {"a": 1}, "waiting": "x"})", 0, 4, 0, false,
       true},
      {"more booked than seats", R"({"seats": 1, "booked": [{"people": 2}], "waiting": [{}, {}]})", 1, 0, 2,
       true, true},
  };
  for (const Case& c : cases) {
    const Json d = classes::decorate(Json::parse(c.session));
    EXPECT_EQ(d["taken"], c.taken) << c.what;
    // Never negative: with 1 seat and a booking for 2 people it is 0, not -1. People that are not
    // whole numbers count as one, so "2", 1.5 and a missing count take 3 of 4 seats and leave 1.
    EXPECT_EQ(d["left"], c.left) << c.what;
    EXPECT_EQ(d["waiting_count"], c.waiting) << c.what;
    EXPECT_EQ(d["full"], c.full) << c.what;
    EXPECT_EQ(d["free"], c.free) << c.what;
  }
  // Keys of the same name are replaced where they stand; a non-object comes back as it is.
  const Json d = classes::decorate(Json::parse(R"({"left": 99, "id": "x", "seats": 2})"));
  // "left" was already present, so it keeps its first place with a new value; the other computed
  // keys are appended.
  EXPECT_EQ(testing_support::keys_in_order(d),
            (std::vector<std::string>{"left", "id", "seats", "taken", "waiting_count", "full", "free"}));
  EXPECT_EQ(classes::decorate(Json("x")), Json("x"));
}

TEST_F(Sessions, removing_drops_every_session_of_the_id_and_rewrites_the_file_when_none_matched) {
  make("a", 2);
  make("b", 2);
  ASSERT_TRUE(classes::session_remove("a"));
  EXPECT_EQ(on_disk()["sessions"].size(), 1u);
  const std::string before = testing_support::read_file(file());
  // Removing an unknown id succeeds, unlike booking or cancelling one, and leaves the content byte
  // for byte the same.
  ASSERT_TRUE(classes::session_remove("none"));
  EXPECT_EQ(testing_support::read_file(file()), before);
}

TEST_F(Sessions, a_damaged_file_reads_as_no_sessions_and_is_kept_aside_before_a_save) {
  // JSON cut off in the middle of a record, as a broken write could leave it.
  testing_support::write_file(file(), "{\"sessions\": [{\"id\": ");
  EXPECT_EQ(classes::session_list(), Json::parse(R"({"sessions": []})"));
  EXPECT_EQ(classes::session_book("s", "김", "", 1, kNow).error(), "없는 회차입니다.");
  make("s", 2);
  int aside = 0;
  for (const auto& e : fs::directory_iterator(dir.path()))
    if (e.path().filename().string().starts_with("sessions.json.damaged-")) {
      ++aside;
      EXPECT_EQ(testing_support::read_file(e.path()), "{\"sessions\": [{\"id\": ");
    }
  // One copy in total after a listing, a refused booking and a save, holding the damaged text
  // unchanged.
  EXPECT_EQ(aside, 1);
  EXPECT_EQ(on_disk()["sessions"].size(), 1u);
}

TEST_F(Sessions, a_failed_write_is_answered_and_the_earlier_file_stays) {
  make("s", 2);
  const std::string before = testing_support::read_file(file());
  // The two failures hit different stages: "write" while the temporary is being filled, "rename"
  // when it is complete but not yet in place. Either way the temporary must be gone afterwards.
  for (const char* failing : {"write", "rename"}) {
    testing_support::LoggingOps broken([failing](long, const std::string& op, const fs::path&,
                                                 std::string_view, int) -> std::optional<long> {
      // Errors travel as negative errno values; the refusal expected below carries the description
      // of the same ENOSPC.
      if (op == failing) return -ENOSPC;
      return std::nullopt;
    });
    classes::use_file_ops(&broken);
    const auto booked = classes::session_book("s", "김", "", 1, kNow);
    const auto removed = classes::session_remove("s");
    // Restored before the first ASSERT, which may leave the test early; the store would otherwise
    // keep a pointer to the destroyed local object.
    classes::use_file_ops(nullptr);
    const std::string reason = std::string("저장하지 못했습니다: ") + file_ops::describe(ENOSPC);
    ASSERT_FALSE(booked) << failing;
    EXPECT_EQ(booked.error(), reason);
    ASSERT_FALSE(removed) << failing;
    EXPECT_EQ(removed.error(), reason);
    EXPECT_EQ(testing_support::read_file(file()), before);
    EXPECT_FALSE(fs::exists(dir / "sessions.json.tmp"));
  }
}

// Writing beside the real file and renaming over it is what lets a reader find either the old
// content or the new.
TEST_F(Sessions, the_write_goes_through_the_named_temporary) {
  testing_support::LoggingOps logging;
  classes::use_file_ops(&logging);
  make("s", 2);
  classes::use_file_ops(nullptr);
  const auto log = logging.log();
  EXPECT_NE(std::find(log.begin(), log.end(), "create sessions.json.tmp"), log.end());
  EXPECT_NE(std::find(log.begin(), log.end(), "rename sessions.json.tmp sessions.json"), log.end());
}

// Two of three seats are gone, so eight rivals compete for one. Each booking reads, changes and
// saves the whole file; without exclusion two desks could both see the free seat, or one save
// could overwrite another's booking.
TEST_F(Sessions, of_desks_booking_the_last_seat_at_once_exactly_one_gets_it) {
  make("s", 3);
  book("s", "먼저", 2);
  std::vector<std::thread> desks;
  std::atomic<int> seated{0};
  for (int i = 0; i < 8; ++i)
    desks.emplace_back([&, i] {
      const auto booked = classes::session_book("s", "손님" + std::to_string(i), "", 1, kNow);
      if (booked && (*booked)["waitlisted"] == false) ++seated;
    });
  for (std::thread& t : desks)
    t.join();
  EXPECT_EQ(seated.load(), 1);
  const Json session = classes::session_list()["sessions"][0];
  EXPECT_EQ(session["booked"].size(), 2u);
  EXPECT_EQ(session["waiting"].size(), 7u);  // no booking lost to a later save
}

// The store's step cut short at file call `at` (half written when `tear`).
bool killed_at(const std::function<void()>& step, long at, bool tear) {
  // Hands over the store's own use_file_ops as the way to install the failing calls. The result is
  // true when the step finished before reaching call number `at`.
  return testing_support::killed_at(&classes::use_file_ops, step, at, tear);
}

// Moves the cut one file call later each round until the booking completes uncut, once with clean
// cuts and once with torn writes.
TEST_F(Sessions, a_cut_at_any_file_call_leaves_the_old_sessions_or_the_new) {
  for (const bool tear : {false, true}) {
    for (long at = 1; at < 40; ++at) {
      SCOPED_TRACE("cut at call " + std::to_string(at) + (tear ? " torn" : ""));
      // Each round starts from an empty directory, so nothing left behind by the previous cut can
      // influence the next. The path is recreated because the fixture's environment variable still
      // points to it.
      fs::remove_all(dir.path());
      fs::create_directories(dir.path());
      make("s", 2);
      const Json before = on_disk();
      const bool finished = killed_at([] { (void)classes::session_book("s", "김", "", 1, kNow); }, at, tear);
      const Json now = on_disk();
      // Reading the real file directly means a half-written sessions.json cannot pass as either
      // state.
      EXPECT_TRUE(now == before || now["sessions"][0]["booked"].size() == 1u) << now.dump();
      if (finished) {
        EXPECT_EQ(now["sessions"][0]["booked"].size(), 1u);
        break;
      }
    }
  }
}

TEST_F(Sessions, the_desk_commands_read_their_arguments_as_sent) {
  lib::Table table;
  classes::register_commands(table);
  const Json save_args{{"id", "s"},         {"title", "요가"}, {"starts", "2026-08-25T19:30"},
                       {"minutes", 60},     {"seats", 2},      {"price", 15000},
                       {"currency", "KRW"}, {"place", ""},     {"note", ""},
                       {"nowUnix", kNow}};
  const auto saved = testing_support::command(table, "session_save", save_args);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ((*saved)["price"], 15000);
  const auto booked = testing_support::command(
      table, "session_book",
      Json{{"id", "s"}, {"name", "김"}, {"phone", ""}, {"people", 1}, {"nowUnix", kNow}});
  ASSERT_TRUE(booked) << booked.error();
  EXPECT_EQ((*booked)["waitlisted"], false);
  const auto listed = testing_support::command(table, "session_list");
  ASSERT_TRUE(listed);
  EXPECT_EQ((*listed)["sessions"].size(), 1u);
  const auto cancelled =
      testing_support::command(table, "session_cancel", Json{{"id", "s"}, {"name", "김"}, {"nowUnix", kNow}});
  ASSERT_TRUE(cancelled) << cancelled.error();
  EXPECT_EQ((*cancelled)["message"], "취소했습니다.");
  const auto removed = testing_support::command(table, "session_remove", Json{{"id", "s"}});
  ASSERT_TRUE(removed);
  // A successful removal answers with JSON null, not with a session.
  EXPECT_EQ(*removed, Json(nullptr));

  // A text price is refused at the command, although decoration would read the same stored value
  // as free. Leaving the key out is refused as well.
  Json text_price = save_args;
  text_price["price"] = "15000";
  Json no_price = save_args;
  no_price.erase("price");
  Json fraction_seats = save_args;
  // Seats must be a whole number; 2.5 is refused, not rounded.
  fraction_seats["seats"] = 2.5;
  const struct {
    const char* name;
    Json args;
    const char* key;
  } cases[] = {
      {"session_save", text_price, "price"},
      {"session_save", no_price, "price"},
      {"session_save", fraction_seats, "seats"},
      {"session_book", Json{{"id", "s"}, {"name", "김"}, {"phone", ""}, {"nowUnix", kNow}}, "people"},
      {"session_cancel", Json{{"id", "s"}, {"name", 3}, {"nowUnix", kNow}}, "name"},
      {"session_remove", Json::object(), "id"},
  };
  for (const auto& c : cases) {
    const auto answer = testing_support::command(table, c.name, c.args);
    ASSERT_FALSE(answer) << c.name << " " << c.args.dump();
    // The refusal must name the offending key. Session "s" was removed above, so the booking and
    // cancelling cases also show that arguments are checked before the session is looked up.
    EXPECT_NE(answer.error().find(c.key), std::string::npos) << answer.error();
  }
}

}  // namespace
}  // namespace classes_test
