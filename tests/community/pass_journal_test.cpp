// Check-ins kept in the visits journal beside the member book: what readers
// see, which journal a book takes, torn appends, folds and cuts at any step.
#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "backup/backup_zip.h"
#include "community/pass.h"
#include "community/pass_visits.h"
#include "shell/lib.h"
#include "shop/sample.h"
#include "support/file_calls.h"
#include "support/killed_at.h"
#include "support/testing.h"

namespace pass_journal_test {
namespace {

namespace fs = std::filesystem;
using testing_support::EnvGuard;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// 24 * 60 * 60 seconds.
constexpr std::int64_t kDay = 86'400;
// 2026-03-01 12:00:00 UTC.
constexpr std::int64_t kNoon = 1'772'366'400;
// The largest size there is, used as a bound that no file or line count in these tests reaches.
constexpr std::size_t kNever = std::numeric_limits<std::size_t>::max();

// Every book takes the journal, and nothing folds unless a test asks.
pass::JournalPolicy journal_always() {
  // A bound of 0 bytes lets even the smallest book qualify, so the tests need no large files. With
  // folding out of reach, a journal keeps its lines until a test folds it or writes the book
  // whole.
  pass::JournalPolicy p;
  p.from_book_bytes = 0;
  p.fold_lines = kNever;
  p.fold_bytes = kNever;
  return p;
}

// The book stays below its bound, so a check-in rewrites the whole file. This is the behaviour the
// journal is measured against.
pass::JournalPolicy journal_never() {
  pass::JournalPolicy p;
  p.from_book_bytes = kNever;
  return p;
}

// Gives each test an empty home and the policy that journals everything. The policy is shared by
// the whole process and not tied to the directory, so it has to be put back at the end.
class VisitJournal : public ::testing::Test {
 protected:
  TempDir app_;
  EnvGuard home_{"ZULTO_VEZAV_HOME", app_.path().string()};
  // Installing a policy returns the one it replaces, which is kept here for TearDown.
  pass::JournalPolicy old_ = pass::use_journal_policy(journal_always());

  void TearDown() override { pass::use_journal_policy(old_); }

  fs::path file(const std::string& name = "passes.json") const { return app_ / name; }
  // Written past the store, so the file has no generation yet, like a book from before the
  // journal.
  void store(const Json& passes) const { write_file(file(), Json{{"passes", passes}}.dump(2)); }
  Json on_disk() const { return Json::parse(read_file(file())); }
  // Text after the last line break is returned as a line too, so a torn tail shows up in the
  // count: "a\nb" gives two lines and "a\n" gives one.
  std::vector<std::string> journal_lines() const {
    std::vector<std::string> out;
    const std::string text = read_file(file(std::string(pass::kVisitsFileName)));
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t end = text.find('\n', at);
      out.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
      if (end == std::string::npos) break;
      at = end + 1;
    }
    return out;
  }
  // The book as stored, read again through the store and given its journal.
  void start(const Json& passes) const {
    // Saving what was just loaded is what gives the book its generation and the journal its head.
    // The single line asserted is that head, which is why later counts are one more than the
    // visits.
    store(passes);
    ASSERT_TRUE(pass::save(pass::load()));
    ASSERT_EQ(journal_lines().size(), 1u);
  }
};

// A member with a number of visits to use up. A total of 10 with 3 used has 7 left.
Json punch(const std::string& asset, std::int64_t total, std::int64_t used = 0) {
  return Json{{"asset", asset}, {"name", "김" + asset}, {"kind", "punch"}, {"visits_total", total},
              {"visits_used", used}, {"updated", 5}};
}

// A member whose right ends on a day, written as digits: 20991231 is 31 December 2099.
Json period(const std::string& asset, std::int64_t expires) {
  return Json{{"asset", asset}, {"name", "이" + asset}, {"kind", "period"}, {"expires", expires}, {"updated", 6}};
}

// Counting, and not just looking for, a time is what lets the tests notice a visit taken in twice.
std::int64_t count_of(const Json& visits, std::int64_t at) {
  return std::count(visits.begin(), visits.end(), Json(at));
}

// ---------------------------------------------------------------------------
// The check-in's own path

TEST_F(VisitJournal, a_check_in_appends_one_flushed_line_and_leaves_the_book_file_alone) {
  start(Json::array({punch("A", 10, 3)}));
  // The raw bytes are kept, so even a rewrite with the same content but other spacing would be
  // noticed.
  const std::string book = read_file(file());
  testing_support::LoggingOps logged;
  // The logging calls are in place for the one check-in only. They are taken out before the first
  // assertion, since that can leave the test while the local object is still installed.
  pass::use_file_ops(&logged);
  const auto got = pass::check_in("A", kNoon);
  pass::use_file_ops(nullptr);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ((*got)["visits_used"], 4);
  EXPECT_EQ((*got)["visits"], Json::array({kNoon}));
  EXPECT_EQ(read_file(file()), book);
  // Reads and closes change nothing on disk and are left out. What remains is the order that makes
  // a visit durable: open the journal, one write for the line, then flush its data before the
  // check-in is acknowledged.
  std::vector<std::string> changes;
  for (const auto& call : logged.log())
    if (!call.starts_with("read ") && call != "close") changes.push_back(call);
  EXPECT_EQ(changes, (std::vector<std::string>{"create passes.json.visits", "write", "sync_data"}));
  const auto lines = journal_lines();
  ASSERT_EQ(lines.size(), 2u);  // the head and the visit
  // The line holds the count after the visit, 3 + 1 = 4, and not merely the time.
  EXPECT_EQ(Json::parse(lines[1]), Json::parse(R"({"asset":"A","at":)" + std::to_string(kNoon) +
                                               R"(,"visits_used":4})"));
  EXPECT_TRUE(read_file(file(std::string(pass::kVisitsFileName))).ends_with("\n"));
}

// The same day at the desk run twice, once with the journal and once with
// every check-in written whole: each reader answers the same, and so does
// every whole write that follows (it carries the journal's visits into the book).
TEST_F(VisitJournal, every_reader_and_every_whole_write_sees_what_a_whole_write_would_have_left) {
  // 200 earlier visits, at times 1000 to 1199, so that the new ones of this member meet the limit
  // on the length of the list.
  Json many = Json::array();
  for (int i = 0; i < 200; ++i)
    many.push_back(1000 + i);
  // A has 3 visits with 1 used, so two more check-ins succeed and the third is refused. D was last
  // changed 400 days ago and would fall to the three-month clean-up, unless that sees the visit
  // recorded in the journal.
  Json book = Json::array({punch("GYM/M#AAAA", 3, 1), period("GYM/M#BBBB", 20991231),
                           period("GYM/M#CCCC", 20260310), punch("GYM/M#DDDD", 50)});
  book[1]["visits"] = many;
  book[1]["phone"] = "010-1234-5678";
  book[3]["updated"] = kNoon - 400 * kDay;  // left to the clean-up unless its visit counts

  const struct {
    const char* what;
    std::function<Json()> answer;
  } readers[] = {
      {"load", [] { return pass::load(); }},
      {"snapshot", [] { return *pass::snapshot(); }},
      {"book", [] { return pass::book().whole(); }},
      {"look-up by name", [] { return pass::check_in_lookup("김gym", kNoon + kDay); }},
      {"look-up by phone", [] { return pass::check_in_lookup("5678", kNoon + kDay); }},
      {"member list", [] { return pass::list_members(kNoon + kDay); }},
      {"member card", [] { return pass::member_info("GYM/M#AAAA").value(); }},
      {"search",
       [] { return pass::search_members("gym", std::nullopt, std::nullopt, kNoon + kDay).value(); }},
      {"search by status",
       [] { return pass::search_members("", std::nullopt, std::string("over"), kNoon + kDay).value(); }},
  };
  const struct {
    const char* what;
    std::function<Json()> change;
  } writes[] = {
      {"extend", [] { return pass::extend("GYM/M#CCCC", 3, 0, kNoon + 2 * kDay).value(); }},
      {"memo", [] { return pass::member_memo_add("GYM/M#BBBB", "메모", kNoon + 2 * kDay).value(); }},
      {"redaction", [] { return Json(pass::redact_expired_members(kNoon + 2 * kDay, 3).value()); }},
      {"removal", []() -> Json {
         EXPECT_TRUE(pass::remove_member("GYM/M#CCCC"));
         return nullptr;
       }},
  };
  // Runs the whole day in its own directory under the policy given and returns all answers as one
  // object, so two runs can be compared key by key.
  const auto day = [&](const pass::JournalPolicy& policy) {
    const TempDir dir;
    const EnvGuard home("ZULTO_VEZAV_HOME", dir.path().string());
    pass::use_journal_policy(policy);
    write_file(dir / "passes.json", Json{{"passes", book}}.dump(2));
    EXPECT_TRUE(pass::save(pass::load()));
    const std::string before = read_file(dir / "passes.json");
    Json out = Json::object();
    Json answers = Json::array();
    // The order is chosen for its refusals: the fourth entry is A's third check-in, with no visits
    // left, and the last names an asset that is not in the book. The lines at index 3 and 7 below
    // depend on it.
    for (const auto& [asset, at] : std::vector<std::pair<std::string, std::int64_t>>{
             {"GYM/M#AAAA", kNoon}, {"GYM/M#BBBB", kNoon + 1}, {"GYM/M#AAAA", kNoon + 2},
             {"GYM/M#AAAA", kNoon + 3}, {"GYM/M#CCCC", kNoon + 4}, {"GYM/M#BBBB", kNoon + 5},
             {"GYM/M#DDDD", kNoon + 6}, {"GYM/M#NONE", kNoon + 7}}) {
      auto got = pass::check_in(asset, at);
      // A refusal is kept as its text, so the two runs also have to agree on the errors.
      answers.push_back(got ? *got : Json(got.error()));
    }
    out["check-ins"] = std::move(answers);
    // Taken before the whole writes below, which change the file under either policy.
    out["book file kept"] = read_file(dir / "passes.json") == before;
    for (const auto& r : readers)
      out[r.what] = r.answer();
    // The changes build on each other, C being extended first and removed last, and all readers
    // are asked again after each one. A visit lost or doubled in a fold would show in the answers
    // that follow.
    for (const auto& w : writes) {
      out[std::string(w.what) + " answer"] = w.change();
      out[std::string(w.what) + " book"] = Json::parse(read_file(dir / "passes.json"))["passes"];
      for (const auto& r : readers)
        out[std::string(w.what) + " then " + r.what] = r.answer();
    }
    return out;
  };
  const Json journaled = day(journal_always());
  const Json whole = day(journal_never());
  // These two flags prove that the runs took different paths. Without them the comparison could
  // pass with both using the same one.
  EXPECT_TRUE(journaled["book file kept"]);
  EXPECT_FALSE(whole["book file kept"]);
  for (const auto& [key, value] : whole.items()) {
    if (key == "book file kept") continue;
    SCOPED_TRACE(key);
    EXPECT_EQ(journaled[key], value);
  }
  // The day did what the desk expects, so the comparison is about something.
  EXPECT_EQ(whole["check-ins"][3], "횟수를 다 썼습니다");
  EXPECT_EQ(whole["check-ins"][7], std::string(pass::kNotRegistered));
  EXPECT_EQ(whole["member card"]["visits_left"], 0);
  // Zero although D's entry is 400 days old: the visit of this day keeps the member from being
  // redacted.
  EXPECT_EQ(whole["redaction answer"], 0);
  // Two visits were added to 200 and the list still holds 200, with the newest at its end.
  EXPECT_EQ(whole["load"][1]["visits"].size(), 200u);
  EXPECT_EQ(whole["load"][1]["visits"].back(), kNoon + 5);
}

// Desk and phones check in at once while others read: every visit is one
// line, none lost to another's append, and no reader sees a visit twice.
TEST_F(VisitJournal, concurrent_check_ins_each_add_one_visit_while_readers_look) {
  constexpr int kThreads = 6, kEach = 10;
  start(Json::array({punch("A", 1000), period("B", 20991231)}));
  // The extra place is for the reader, so that it starts together with the six writers.
  std::barrier go(kThreads + 1);
  std::atomic<bool> done{false};
  std::atomic<int> failed{0}, doubled{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      go.arrive_and_wait();
      // Odd threads check in A and even ones B, three threads each. The factor 100 keeps the times
      // apart: thread 1 uses kNoon + 100 to kNoon + 109.
      for (int i = 0; i < kEach; ++i)
        if (!pass::check_in(t % 2 ? "A" : "B", kNoon + t * 100 + i)) ++failed;
    });
  std::thread reader([&] {
    go.arrive_and_wait();
    while (!done) {
      // The count and the list come from one copy of the member. A starts with nothing used, so
      // the two must be equal at any moment, and a visit applied to one but not the other is
      // counted as a mismatch.
      const Json a = pass::book()[0];
      const std::size_t seen = a.contains("visits") ? a["visits"].size() : 0;
      if (a["visits_used"] != seen) ++doubled;
    }
  });
  for (auto& th : threads)
    th.join();
  // Set after the writers have joined, so the reader keeps looking for as long as check-ins are
  // going on.
  done = true;
  reader.join();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(doubled.load(), 0);
  // The head and 6 * 10 visits make 61 lines. No fold can shorten the journal, because the policy
  // of these tests has none.
  EXPECT_EQ(journal_lines().size(), 1u + kThreads * kEach);
  ASSERT_TRUE(pass::fold_visits());
  const Json book = on_disk()["passes"];
  // Half the threads with 10 visits each: 6 / 2 * 10 = 30 for either member.
  EXPECT_EQ(book[0]["visits_used"], kThreads / 2 * kEach);
  EXPECT_EQ(book[0]["visits"].size(), static_cast<std::size_t>(kThreads / 2 * kEach));
  EXPECT_EQ(book[1]["visits"].size(), static_cast<std::size_t>(kThreads / 2 * kEach));
}

// ---------------------------------------------------------------------------
// Which journal a book takes

TEST_F(VisitJournal, a_book_takes_only_the_journal_of_its_own_generation) {
  // The journal's head names the generation of the book it belongs to. If a book of another
  // generation is put in its place, the visits in the journal must not be added to it, as they may
  // already be in that book or belong to a later one.
  const struct {
    const char* what;
    std::function<void(const fs::path& dir)> replace;
    std::vector<std::int64_t> visits;  // those the replaced store shows
  } cases[] = {
      {"the earlier book put back from its backup copy",
       [](const fs::path& d) {
         fs::copy_file(d / "passes.json.bak", d / "passes.json", fs::copy_options::overwrite_existing);
       },
       {kNoon}},
      {"the book written again without its generation, as an older program saves it",
       [](const fs::path& d) {
         Json doc = Json::parse(read_file(d / "passes.json"));
         doc.erase("generation");
         write_file(d / "passes.json", doc.dump(2));
       },
       {kNoon, kNoon + 10, kNoon + 20}},
      {"book and journal restored together from a copy of both",
       [](const fs::path& d) {
         fs::copy_file(d / "copy.json", d / "passes.json", fs::copy_options::overwrite_existing);
         fs::copy_file(d / "copy.visits", d / std::string(pass::kVisitsFileName),
                       fs::copy_options::overwrite_existing);
       },
       {kNoon, kNoon + 10}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(app_.path());
    fs::create_directories(app_.path());
    // After the steps below, the book holds the visits at 0, 10 and 20 seconds and its journal the
    // one at 30. The backup copy is the book before the last fold, with the first visit alone, and
    // the copied pair holds the visit at 0 in the book and the one at 10 in the journal.
    start(Json::array({punch("A", 10)}));
    ASSERT_TRUE(pass::check_in("A", kNoon));
    ASSERT_TRUE(pass::extend("A", 1, 0, kNoon + 5));  // folds the first visit in
    ASSERT_TRUE(pass::check_in("A", kNoon + 10));
    fs::copy_file(file(), file("copy.json"));
    fs::copy_file(file(std::string(pass::kVisitsFileName)), file("copy.visits"));
    ASSERT_TRUE(pass::check_in("A", kNoon + 20));
    ASSERT_TRUE(pass::fold_visits());
    ASSERT_TRUE(pass::check_in("A", kNoon + 30));

    c.replace(app_.path());
    const Json shown = pass::load()[0];
    // The visit at 30 seconds appears in none of the cases, since its journal belongs to the book
    // that was replaced. The copied pair does show its journalled visit, because both files name
    // the same generation.
    EXPECT_EQ(shown["visits"], Json(c.visits));
    EXPECT_EQ(pass::member_info("A").value()["visits_left"], 10 - static_cast<int>(c.visits.size()));
    // The next visit goes on from what is shown, and a journal that named
    // another book never comes back.
    const auto next = pass::check_in("A", kNoon + 40);
    ASSERT_TRUE(next) << next.error();
    // The new visit comes straight after those shown. The fold then has to write exactly this
    // list, which rules out that the rejected journal is picked up later.
    Json want = Json(c.visits);
    want.push_back(kNoon + 40);
    EXPECT_EQ((*next)["visits"], want);
    EXPECT_EQ(pass::load()[0]["visits"], want);
    ASSERT_TRUE(pass::fold_visits());
    EXPECT_EQ(on_disk()["passes"][0]["visits"], want);
    EXPECT_EQ(on_disk()["passes"][0]["visits_used"], want.size());
  }
}

TEST_F(VisitJournal, a_torn_last_line_is_no_visit_and_the_next_one_follows_a_whole_line) {
  start(Json::array({punch("A", 10)}));
  ASSERT_TRUE(pass::check_in("A", kNoon));
  const fs::path journal = file(std::string(pass::kVisitsFileName));
  const std::string whole = read_file(journal);
  // The second tail is complete JSON and lacks just the line break. It is no visit either: the
  // break is written last, so without it the line was not finished or acknowledged.
  for (const std::string torn : {R"({"asset":"A","at":)", R"({"asset":"A","at":1772366460,"visits_used":2})"}) {
    SCOPED_TRACE(torn);
    write_file(journal, whole + torn);
    EXPECT_EQ(pass::load()[0]["visits"], Json::array({kNoon}));
    EXPECT_EQ(pass::load()[0]["visits_used"], 1);
    // The time is the same as in the second torn tail, 1772366460. If the tail were taken in after
    // all, the visit would be there twice or the count would be 3.
    const auto next = pass::check_in("A", kNoon + 60);
    ASSERT_TRUE(next) << next.error();
    EXPECT_EQ((*next)["visits"], Json::array({kNoon, kNoon + 60}));
    EXPECT_EQ(pass::load()[0]["visits_used"], 2);
    const auto lines = journal_lines();
    // Head, first visit and new visit. The torn text was removed and not continued, as otherwise
    // the new line would be glued to it and unreadable.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(Json::parse(lines[2])["at"], kNoon + 60);
    EXPECT_TRUE(read_file(journal).ends_with("\n"));
    // Puts the journal back to the head and one visit for the next tail.
    write_file(journal, whole);
  }
}

// ---------------------------------------------------------------------------
// Folding

TEST_F(VisitJournal, a_fold_writes_the_visits_into_the_next_generation_and_starts_an_empty_journal) {
  start(Json::array({punch("A", 10), period("B", 20991231)}));
  const Json first = on_disk();
  ASSERT_TRUE(pass::check_in("A", kNoon));
  ASSERT_TRUE(pass::check_in("B", kNoon + 1));
  // What the readers show before the fold is the measure for the book after it: folding moves
  // visits and must not change any answer.
  const Json shown = pass::load();
  ASSERT_TRUE(pass::fold_visits());
  EXPECT_EQ(on_disk()["passes"], shown);
  EXPECT_EQ(on_disk()["generation"], first["generation"].get<std::int64_t>() + 1);
  // The book as it was before the fold remains as the backup copy, still with its own generation.
  EXPECT_EQ(Json::parse(read_file(file("passes.json.bak"))), first);
  const auto lines = journal_lines();
  ASSERT_EQ(lines.size(), 1u);
  // The new journal names the new book. Had it kept the old generation, the visits recorded from
  // now on would not count.
  EXPECT_EQ(Json::parse(lines[0]), Json({{"generation", on_disk()["generation"]}}));
  EXPECT_EQ(pass::load(), shown);
  // Nothing to fold writes nothing.
  const std::string book = read_file(file());
  ASSERT_TRUE(pass::fold_visits());
  EXPECT_EQ(read_file(file()), book);
}

TEST_F(VisitJournal, a_journal_past_its_bound_is_folded_on_the_blocking_pool) {
  start(Json::array({punch("A", 10)}));
  const std::int64_t generation = on_disk()["generation"];
  pass::JournalPolicy policy = journal_always();
  // The third check-in reaches the bound. The fixture puts the earlier policy back, so the changed
  // one does not leak into other tests.
  policy.fold_lines = 3;
  pass::use_journal_policy(policy);
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(pass::check_in("A", kNoon + i));
  // The fold runs on another thread after the check-in has answered, so its result is waited for.
  // The 60 seconds are merely the limit for a failure.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (on_disk()["generation"] == generation && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // One step up and three visits in the book: a single fold took them all.
  ASSERT_EQ(on_disk()["generation"], generation + 1);
  EXPECT_EQ(on_disk()["passes"][0]["visits"], Json::array({kNoon, kNoon + 1, kNoon + 2}));
  EXPECT_EQ(on_disk()["passes"][0]["visits_used"], 3);
}

// ---------------------------------------------------------------------------
// Files that others copy by name

// The program's wiring (its command table registers the book's answer)
// writes the journal into the book before a backup copies it.
TEST_F(VisitJournal, a_backup_copies_the_book_with_the_visits_of_its_journal) {
  // Both variables lead into the test's directory, so a path made from either does not touch the
  // home of whoever runs the test.
  const EnvGuard home("HOME", app_.path().string());
  const EnvGuard data("XDG_DATA_HOME", (app_ / "share").string());
  (void)lib::commands();
  start(Json::array({punch("A", 10), period("B", 20991231)}));
  ASSERT_TRUE(pass::check_in("A", kNoon));
  ASSERT_TRUE(pass::check_in("B", kNoon + 1));
  const Json shown = pass::load();
  auto prepared = backup::prepare_backup_blocking(false);
  ASSERT_TRUE(prepared) << prepared.error();
  // The copy is read directly as a file, without the store, because whoever restores a backup has
  // the book alone to go by. Its visits must therefore be inside it.
  const Json copied = Json::parse(read_file(prepared->folder / "passes.json"));
  ASSERT_EQ(copied["passes"], shown);
  EXPECT_EQ(shown[0]["visits"], Json::array({kNoon}));
  // The store shows the same after the fold the backup asked for.
  EXPECT_EQ(pass::load(), shown);
  // The head alone is left, so the visits now in the book cannot be added a second time.
  EXPECT_EQ(journal_lines().size(), 1u);
}

TEST_F(VisitJournal, the_sample_data_sets_the_journal_aside_with_the_book_and_its_clear_keeps_it) {
  // The prefix in the asset is what marks a member as sample data.
  Json sample_member = punch(std::string(sample::kPassPrefix) + "1", 10);
  start(Json::array({punch("A", 10), sample_member}));
  ASSERT_TRUE(pass::check_in("A", kNoon));
  ASSERT_TRUE(pass::check_in(sample_member["asset"], kNoon + 1));
  const Json shown = pass::load();

  // A clear drops the sample members and keeps the real ones' visits.
  ASSERT_TRUE(sample::sample_clear());
  ASSERT_EQ(pass::load().size(), 1u);
  // The whole member is compared, so the visit made through the journal has to survive the clear
  // along with the rest.
  EXPECT_EQ(pass::load()[0], shown[0]);

  // A fill sets the book and its journal aside together; put back, they
  // show the member as before.
  const std::string book = read_file(file()), journal = read_file(file(std::string(pass::kVisitsFileName)));
  ASSERT_TRUE(sample::sample_fill(kNoon, true));
  EXPECT_EQ(read_file(file("passes.json.덮기전")), book);
  EXPECT_EQ(read_file(file("passes.json.visits.덮기전")), journal);
  // The sample members alone are shown. A journal left in place could otherwise have been read
  // beside the new book.
  EXPECT_EQ(pass::load().size(), 4u);
  // Both files go back under their names before anything is read, since the book and its journal
  // belong together by generation.
  fs::rename(file("passes.json.덮기전"), file());
  fs::rename(file("passes.json.visits.덮기전"), file(std::string(pass::kVisitsFileName)));
  ASSERT_EQ(pass::load().size(), 1u);
  EXPECT_EQ(pass::load()[0], shown[0]);
}

// ---------------------------------------------------------------------------
// Cut at any step

TEST_F(VisitJournal, a_cut_at_any_step_of_an_append_or_a_fold_keeps_every_acknowledged_visit_once) {
  // The visits t1 and t2 were acknowledged and must survive a cut at any file call. t3 is made by
  // the step being cut, and t4 shows that the store still works afterwards.
  const std::int64_t t1 = kNoon, t2 = kNoon + 1, t3 = kNoon + 2, t4 = kNoon + 3;
  const struct {
    const char* what;
    std::function<void()> step;
    bool visits;  // the step records t3
  } steps[] = {
      {"check-in", [&] { (void)pass::check_in("A", t3); }, true},
      {"fold", [] { (void)pass::fold_visits(); }, false},
      {"whole write", [&] { (void)pass::extend("B", 1, 0, t3); }, false},
  };
  for (const auto& s : steps) {
    // A torn cut leaves part of a write behind, while a plain one stops between two calls.
    for (const bool tear : {false, true}) {
      long at = 1;
      // Each turn cuts one file call later, on a store built anew, until the step gets through
      // before the cut is reached. The 80 stops the loop if that does not happen.
      for (; at < 80; ++at) {
        SCOPED_TRACE(std::string(s.what) + " cut at call " + std::to_string(at) + (tear ? " torn" : ""));
        fs::remove_all(app_.path());
        fs::create_directories(app_.path());
        start(Json::array({punch("A", 10), period("B", 20991231)}));
        ASSERT_TRUE(pass::check_in("A", t1));
        ASSERT_TRUE(pass::check_in("A", t2));
        const bool finished = testing_support::killed_at(&pass::use_file_ops, s.step, at, tear);
        const Json kept = pass::load()[0];
        EXPECT_EQ(count_of(kept["visits"], t1), 1);
        EXPECT_EQ(count_of(kept["visits"], t2), 1);
        // A check-in that ran to its end must have kept its visit. One that was cut may have kept
        // it or not, as its caller had no answer, but the check below still allows it once at
        // most.
        if (finished && s.visits) {
          EXPECT_EQ(count_of(kept["visits"], t3), 1);
        }
        EXPECT_LE(count_of(kept["visits"], t3), s.visits ? 1 : 0);
        // The count and the list have to agree after a cut as well, or the member would lose or
        // gain a visit.
        EXPECT_EQ(kept["visits_used"], kept["visits"].size());
        // The store goes on from there: the next visit counts once, on top.
        const auto next = pass::check_in("A", t4);
        ASSERT_TRUE(next) << next.error();
        // Built from what the cut left, since t3 may or may not be part of it.
        Json want = kept["visits"];
        want.push_back(t4);
        EXPECT_EQ((*next)["visits"], want);
        // A second look from the disk: the fold has to complete on whatever files the cut left
        // behind, and without taking a visit in again.
        ASSERT_TRUE(pass::fold_visits());
        EXPECT_EQ(on_disk()["passes"][0]["visits"], want);
        if (finished) break;
      }
      // Ending above 2 means that at least the first two calls were really cut, and ending below
      // 80 that the step was seen to finish. Without these a step that made no file calls would
      // pass untested.
      EXPECT_GT(at, 2) << s.what;
      EXPECT_LT(at, 80) << s.what;
    }
  }
}

}  // namespace
}  // namespace pass_journal_test
