// The member book: its file, member numbers, saving members under the privacy
// policy, groups on passes and the redaction of expired members.
#include "community/pass.h"

#include <csignal>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "assets/member_privacy.h"
#include "common/file_ops.h"
#include "community/member_book.h"
#include "community/pass_visits.h"
#include "support/file_calls.h"
#include "support/file_change.h"
#include "support/killed_at.h"
#include "support/oracle.h"
#include "support/testing.h"

namespace pass_test {
namespace {

namespace fs = std::filesystem;
using testing_support::EnvGuard;
using testing_support::FileClock;
using testing_support::Swap;
using testing_support::swap_in;
using testing_support::mode_of;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// Length of a UTC day in seconds. Adding it to a midnight gives the next one, and multiplying a
// day count since the epoch by it gives that day's first second.
constexpr std::int64_t kDay = 86'400;
// 2026-02-27 00:00:00 UTC.
constexpr std::int64_t k20260227 = 1'772'150'400;

// Each test gets its own temporary app folder, and the environment guard points the store at it,
// so no book, backup or policy file carries over. The helpers read and write the files directly,
// which lets a test compare what the store says with what is on disk.
class MemberBook : public ::testing::Test {
 protected:
  TempDir app_;
  // Members are built in declaration order and this initialiser reads app_.path(), so app_ has to
  // stay above it. Destruction runs the other way: the variable is restored before the folder goes
  // away.
  EnvGuard home_{"ZULTO_VEZAV_HOME", app_.path().string()};

  fs::path file(const std::string& name = "passes.json") const { return app_ / name; }
  // Writes a book straight to disk, bypassing pass::save, so no backup is made and nothing is
  // checked. With another name it lays down a backup of the same shape.
  void store(const Json& passes, const std::string& name = "passes.json") const {
    Json doc = Json::object();
    doc["passes"] = passes;
    write_file(file(name), doc.dump(2));
  }
  // Parses the file afresh on each call, so it shows what was written and not what the store may
  // hold in memory.
  Json on_disk(const std::string& name = "passes.json") const {
    return Json::parse(read_file(file(name)))["passes"];
  }
  // The assertion ends this helper, not the test that called it: after a failed set the test is
  // marked failed but carries on.
  void policy(const std::string& level, std::uint32_t months = 6) const {
    ASSERT_TRUE(member_privacy::member_privacy_set(level, months));
  }
  // Puts a group catalogue in place without touching any pass, unlike member_groups_set, which
  // also renames and prunes the groups in the book.
  void catalogue(const std::vector<std::string>& groups) const {
    write_file(file("member_groups.json"), Json{{"groups", groups}}.dump());
  }
  // Finds the files a damaged book was moved to. They are matched by prefix, so the tests do not
  // depend on what follows it in the name.
  std::vector<fs::path> set_aside() const {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(app_.path()))
      if (e.path().filename().string().starts_with("passes.json.damaged-")) out.push_back(e.path());
    return out;
  }
};

// Only whether a change succeeded.
Result<void> done(const Result<Json>& changed) {
  if (!changed) return fail(changed.error());
  return {};
}

// Keys in more are written after asset and name, so a key given in both places takes its value
// from more.
Json member(const std::string& asset, const std::string& name, Json more = Json::object()) {
  Json p = Json::object();
  p["asset"] = asset;
  p["name"] = name;
  for (auto& [k, v] : more.items())
    p[k] = v;
  return p;
}

// A valid period member with defaults for what most tests do not care about. The store stamps its
// times from now, so a test that checks stamps passes its own value: 2000 comes back as updated,
// and 77 as the time of a first memo.
pass::MemberFields fields(const std::string& asset, const std::string& name, const std::string& phone = "",
                          std::int64_t now = 1'700'000'000) {
  pass::MemberFields f;
  f.asset = asset;
  f.name = name;
  f.phone = phone;
  f.kind = "period";
  // Dates without a time are decimal yyyymmdd numbers, here 31 December 2026, while now and the
  // visit stamps are Unix seconds.
  f.expires = 20261231;
  f.now = now;
  return f;
}

// ---------------------------------------------------------------------------
// The file

TEST_F(MemberBook, a_missing_or_unreadable_book_loads_empty_and_the_first_save_makes_no_backup) {
  // Besides a missing file, the rounds cover text that is not JSON and valid JSON of the wrong
  // shape: an array at the top, passes as an object, and no passes key. Loading reports none of
  // these as an error; it gives an empty array.
  for (const std::string text : {"", "not json", "[]", R"({"passes":{}})", R"({"other":[]})"}) {
    SCOPED_TRACE(text);
    if (!text.empty()) write_file(file(), text);
    EXPECT_EQ(pass::load(), Json::array());
    // The last round's file has to be gone before the save below, which checks that a save with no
    // earlier book makes no backup. Removing a file that does not exist is not an error.
    fs::remove(file());
  }
  ASSERT_TRUE(pass::save(Json::array({member("GYM/M#AAAA", "김")})));
  EXPECT_EQ(on_disk(), Json::array({member("GYM/M#AAAA", "김")}));
  EXPECT_FALSE(fs::exists(file("passes.json.bak")));
  // The mask leaves the permission bits alone, without the file type. The book holds names and
  // phone numbers, so just its owner may read it.
  EXPECT_EQ(mode_of(file()) & 0777, 0600u);
}

TEST_F(MemberBook, a_save_keeps_the_book_before_it_and_drops_other_top_level_keys) {
  write_file(file(), R"({"passes":[{"asset":"A","odd":{"x":1}}],"note":"old"})");
  const Json first = Json::parse(R"([{"asset":"A","odd":{"x":1}}])");
  // A plain load and save is enough to lose the top-level note, because the save writes an object
  // holding passes and nothing else. The unknown key odd sits inside a pass and survives.
  ASSERT_TRUE(pass::save(pass::load()));
  EXPECT_EQ(Json::parse(read_file(file())), Json({{"passes", first}}));
  const Json second = Json::array({member("B", "이")});
  ASSERT_TRUE(pass::save(second));
  // This compares text, not parsed values, so the two-space indentation and the lack of a trailing
  // newline are part of the file format here.
  EXPECT_EQ(read_file(file()), Json({{"passes", second}}).dump(2));
  EXPECT_EQ(on_disk("passes.json.bak"), first);
  EXPECT_EQ(on_disk(), second);
  // After a save the backup is one book behind. rewrite_backup replaces it with the given passes,
  // in the same bytes as the book; that is what clears a removed or redacted member from the
  // backup.
  ASSERT_TRUE(pass::rewrite_backup(second));
  EXPECT_EQ(read_file(file("passes.json.bak")), read_file(file()));
  EXPECT_EQ(mode_of(file("passes.json.bak")) & 0777, 0600u);
}

TEST_F(MemberBook, a_failed_write_leaves_the_book_and_its_backup_as_they_were) {
  store(Json::array({member("A", "김")}));
  store(Json::array({member("OLD", "박")}), "passes.json.bak");
  const std::string book = read_file(file()), backup = read_file(file("passes.json.bak"));
  // The hook is asked before each file call. A negative errno makes the call fail with that error,
  // and nullopt lets it go ahead. Here each write fails as if the disk were full, whichever file
  // it is for.
  testing_support::LoggingOps full([](long, const std::string& op, const fs::path&, std::string_view, int) {
    return op == "write" ? std::optional<long>(-ENOSPC) : std::nullopt;
  });
  pass::use_file_ops(&full);
  const auto saved = pass::save(Json::array({member("B", "이")}));
  // The store keeps a plain pointer to the file operations. It is reset before the first
  // assertion, since a failed ASSERT returns at once and would leave the pointer aimed at a
  // destroyed local object for later tests.
  pass::use_file_ops(nullptr);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), std::string(pass::kSaveFailed) + file_ops::describe(ENOSPC));
  EXPECT_EQ(read_file(file()), book);
  EXPECT_EQ(read_file(file("passes.json.bak")), backup);
  EXPECT_FALSE(fs::exists(file("passes.json.tmp")));
}

// A book that is there but cannot be read is never written over as if it were
// empty: each change refuses, the file goes aside whole, and the backup stays.
TEST_F(MemberBook, no_change_writes_over_a_damaged_book) {
  // The policy and the catalogue let member_save and assign_groups past their own checks, so the
  // refusal below comes from the book and not from a setting.
  policy("name_phone");
  catalogue({"PT"});
  // The changes return different result types. Each lambda cuts its result down to success or the
  // error text, so that one loop can check them all in the same way.
  const struct {
    const char* what;
    std::function<Result<void>()> change;
  } changes[] = {
      {"member_save",
       [] { return pass::member_save(fields("GYM/M#AAAA", "김"), nullptr, true, "member-privacy-v4"); }},
      {"remove_member", [] { return pass::remove_member("GYM/M#AAAA"); }},
      {"assign_groups",
       []() -> Result<void> {
         auto r = pass::assign_groups("GYM/M#AAAA", {"PT"});
         if (!r) return fail(r.error());
         return {};
       }},
      {"member_groups_set",
       []() -> Result<void> {
         auto r = member_privacy::member_groups_set({"PT", "요가"}, {});
         if (!r) return fail(r.error());
         return {};
       }},
      {"redact_expired_members",
       []() -> Result<void> {
         // Six months is an accepted retention, so the error must come from the book and not from
         // the check on months.
         auto r = pass::redact_expired_members(k20260227, 6);
         if (!r) return fail(r.error());
         return {};
       }},
      {"insert_member_if_absent",
       [] { return pass::insert_member_if_absent(fields("T1", "김"), std::nullopt, std::nullopt, {}); }},
      {"check_in", [] { return done(pass::check_in("GYM/M#AAAA", k20260227)); }},
      {"extend", [] { return done(pass::extend("GYM/M#AAAA", 0, 1, k20260227)); }},
      {"set_frozen", [] { return done(pass::set_frozen("GYM/M#AAAA", true, k20260227)); }},
      {"add_visits", [] { return done(pass::add_visits("GYM/M#AAAA", 1, k20260227)); }},
      {"member_memo_add", [] { return done(pass::member_memo_add("GYM/M#AAAA", "메모", k20260227)); }},
      {"member_memo_delete", [] { return done(pass::member_memo_delete("GYM/M#AAAA", 1, 0)); }},
  };
  // The first text is cut off in the middle and does not parse. The other two parse but are not
  // books: passes is an object in one, and the other has an array at the top.
  for (const std::string damaged : {"{\"passes\": [ {\"asset\": \"GYM/M#AAAA\"", R"({"passes":{}})", "[]"}) {
    for (const auto& c : changes) {
      SCOPED_TRACE(std::string(c.what) + " over " + damaged);
      // Files set aside in earlier rounds are cleared first, so that finding exactly one below
      // proves this change put it there.
      for (const auto& p : set_aside())
        fs::remove(p);
      // The damaged file is written again for each change, because the change before it moved the
      // book away and a missing book is treated as empty, not as damaged.
      write_file(file(), damaged);
      store(Json::array({member("GYM/M#AAAA", "김")}), "passes.json.bak");
      const std::string backup = read_file(file("passes.json.bak"));
      const auto got = c.change();
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), "회원 장부를 읽지 못했습니다.");
      // The damaged file is moved, not copied, so its path is left free and no empty book is put
      // in its place.
      EXPECT_FALSE(fs::exists(file()));
      EXPECT_EQ(read_file(file("passes.json.bak")), backup);
      const auto aside = set_aside();
      // This is an ASSERT because the next line reads the first entry, which does not exist if
      // nothing was set aside.
      ASSERT_EQ(aside.size(), 1u);
      EXPECT_EQ(read_file(aside[0]), damaged);
    }
  }
}

// Whoever saves over a file that is not a book (the sample data does) keeps
// the last good copy: only a readable book becomes the backup.
TEST_F(MemberBook, a_save_over_a_damaged_file_keeps_the_last_good_backup) {
  write_file(file(), "{\"passes\": [");
  store(Json::array({member("A", "김")}), "passes.json.bak");
  const std::string backup = read_file(file("passes.json.bak"));
  // Unlike the changes above, save is handed a complete book and needs nothing from the old file,
  // so it goes ahead. The damaged text must not push the good backup out on the way.
  ASSERT_TRUE(pass::save(Json::array({member("B", "이")})));
  EXPECT_EQ(read_file(file("passes.json.bak")), backup);
  EXPECT_EQ(on_disk(), Json::array({member("B", "이")}));
}

TEST_F(MemberBook, a_book_that_cannot_be_read_is_refused_and_left_where_it_is) {
  // A folder at the book's path exists but cannot be read as a file, even by root, for whom
  // permission bits would not do. Nothing was read that could be judged damaged, so it is left
  // alone instead of being set aside.
  fs::create_directories(file());
  EXPECT_EQ(pass::remove_member("A").error(), "회원 장부를 읽지 못했습니다.");
  EXPECT_TRUE(fs::is_directory(file()));
  EXPECT_TRUE(set_aside().empty());
}

// ---------------------------------------------------------------------------
// Saves, backup rewrites and redactions killed part way

// The store's step cut short at file call `at` (half written when `tear`).
bool killed_at(const std::function<void()>& step, long at, bool tear) {
  // The helper receives the store's own setter so that it can put its cutting file operations in
  // place. The loop below takes true to mean that the step reached its end before call number at
  // came up.
  return testing_support::killed_at(&pass::use_file_ops, step, at, tear);
}

TEST_F(MemberBook, a_cut_at_any_file_call_leaves_the_book_and_its_backup_old_or_new_never_empty) {
  // updated is one second after the epoch and there are no visits, so with three months' retention
  // the cut-off is 1 April 1970. The redaction step below therefore finds this member due.
  const Json before =
      Json::array({member("GYM/M#AAAA", "김", {{"kind", "punch"}, {"updated", 1}, {"visits_total", 10}})});
  // A check-in on a punch pass adds one to visits_used, which starts at nothing here, appends the
  // time to visits and moves updated to the same time. visits_total stays at 10.
  const Json checked_in = Json::array({member("GYM/M#AAAA", "김",
                                              {{"kind", "punch"},
                                               {"updated", k20260227},
                                               {"visits_total", 10},
                                               {"visits_used", 1},
                                               {"visits", {k20260227}}})});
  // The older backup differs from both the old and the new book, so whatever is found in the
  // backup after a cut can be traced to one generation.
  const Json older = Json::array({member("GYM/M#OLD0", "박")});
  const Json after = Json::array({member("GYM/M#BBBB", "이")});
  // book_after and backup_after are the states a completed step leads to. The redaction has null
  // in both, which tells the loop to work its expected state out from the file.
  const struct {
    const char* what;
    std::function<void()> step;
    Json book_after, backup_after;
  } steps[] = {
      {"save", [&] { (void)pass::save(after); }, after, before},
      {"backup rewrite", [&] { (void)pass::rewrite_backup(after); }, before, after},
      {"redaction", [] { (void)pass::redact_expired_members(k20260227, 3); }, Json(), Json()},
      {"check-in", [] { (void)pass::check_in("GYM/M#AAAA", k20260227); }, checked_in, before},
  };
  for (const auto& s : steps) {
    for (const bool tear : {false, true}) {
      // Declared outside the loop because the checks after it use the number at which the step
      // first ran to its end.
      long at = 1;
      for (; at < 80; ++at) {
        SCOPED_TRACE(std::string(s.what) + " cut at call " + std::to_string(at) + (tear ? " torn" : ""));
        // A cut can leave temporary files behind. Wiping the folder makes each cut start from the
        // same two files.
        fs::remove_all(app_.path());
        fs::create_directories(app_.path());
        store(before);
        store(older, "passes.json.bak");
        const bool finished = killed_at(s.step, at, tear);
        // Reading both files is itself a check: a half-written book or backup would not parse as
        // JSON.
        const Json book = on_disk(), backup = on_disk("passes.json.bak");
        Json book_after = s.book_after, backup_after = s.backup_after;
        if (book_after.is_null()) {
          // The redaction's new book is the old one with the member's data gone.
          ASSERT_EQ(book.size(), 1u);
          // If the redacted mark is missing, the expected state stays null and the book has to
          // equal the old one. If it is there, the backup may also equal the redacted book, since
          // the redaction rewrites the backup after the book.
          book_after = book[0].contains("redacted") ? book : Json();
          backup_after = book_after;
        }
        // Either side of the change is fine after a cut, but nothing in between: no empty book, no
        // partial one and no mixture.
        EXPECT_TRUE(book == before || book == book_after) << book.dump();
        // The backup may be untouched, may be the book that was just replaced, or may be the
        // rewritten copy, depending on how far the step got.
        EXPECT_TRUE(backup == older || backup == before || backup == backup_after) << backup.dump();
        // An uncut run has to end with the new book exactly. A cut one may still show the old, so
        // this stronger check waits for the round that finished.
        if (finished) {
          if (!s.book_after.is_null()) {
            EXPECT_EQ(book, s.book_after);
          }
          break;
        }
      }
      // These bounds guard the loop itself. Ending by the third round would mean too few file
      // calls were cut to prove much, and reaching 80 would mean the step never ran to its end.
      EXPECT_GT(at, 3) << s.what;
      EXPECT_LT(at, 80) << s.what;
    }
  }
}

// ---------------------------------------------------------------------------
// The book kept in memory

std::vector<std::string> codes_found(const Result<Json>& found) {
  // A failed search gives an empty list, so it shows up as a mismatch with the expected codes
  // instead of reading a result that is not there.
  std::vector<std::string> out;
  if (found)
    for (const Json& r : (*found)["results"])
      out.push_back(r["code"]);
  return out;
}

TEST_F(MemberBook, the_book_follows_a_file_replaced_on_disk) {
  // Both names end in the same two syllables, so one query matches whichever member is in the
  // book, and the code returned tells which book was searched. The far end date keeps either pass
  // from running out.
  const Json kim = Json::array({member("GYM/M#AAAA", "김민수", {{"kind", "period"}, {"expires", 20991231}})});
  const Json lee = Json::array({member("GYM/M#BBBB", "이민수", {{"kind", "period"}, {"expires", 20991231}})});
  Json doc = Json::object();
  doc["passes"] = lee;
  for (const std::int64_t ahead : {-FileClock::kMinute, FileClock::kMinute}) {
    for (const Swap how : {Swap::restored_over, Swap::edited_in_place}) {
      SCOPED_TRACE(std::string(testing_support::swap_name(how)) +
                   (ahead > 0 ? ", stamp settled" : ", stamp fresh"));
      const FileClock clock(ahead);
      ASSERT_TRUE(pass::save(kim));
      // The check-in and the search after it leave the store having worked with the first book, so
      // an outdated copy in memory would be noticed once the file is replaced.
      ASSERT_TRUE(pass::check_in("GYM/M#AAAA", k20260227));
      EXPECT_EQ(codes_found(pass::search_members("민수", {}, {}, k20260227)),
                std::vector<std::string>{"GYM/M#AAAA"});

      // The same length as the book the check-in wrote, so an edit in place
      // keeps the file's size.
      Json edited = lee;
      // Starting from the record on disk carries over the visit just made. The two edits keep the
      // byte length: four letters replace four, and one three-byte syllable in UTF-8 replaces
      // another. File size alone therefore cannot reveal an edit in place.
      edited[0] = on_disk()[0];
      edited[0]["asset"] = "GYM/M#BBBB";
      edited[0]["name"] = "이민수";
      doc["passes"] = edited;
      swap_in(file(), doc.dump(2), how);

      EXPECT_EQ(pass::load(), edited);
      EXPECT_EQ(codes_found(pass::search_members("민수", {}, {}, k20260227)),
                std::vector<std::string>{"GYM/M#BBBB"});
      // The first member is no longer in the file, so a check-in must not find them in a copy from
      // before the swap, nor write that copy back over the new file.
      EXPECT_EQ(pass::check_in("GYM/M#AAAA", k20260227).error(), pass::kNotRegistered);
      ASSERT_TRUE(pass::check_in("GYM/M#BBBB", k20260227 + 60));
      EXPECT_EQ(on_disk()[0]["asset"], "GYM/M#BBBB");
      // One visit came along in the copied record at k20260227, and the check-in a minute later
      // adds the second.
      EXPECT_EQ(on_disk()[0]["visits"].size(), 2u);
      // The book it replaced is the backup now, not the one held before.
      EXPECT_EQ(on_disk("passes.json.bak"), edited);
    }
  }
}

// A save that fails at any step leaves the book in memory as the file has it
// (the old one, or the new one when only the last flush failed), and the
// backup as it was unless the new book is in place.
TEST_F(MemberBook, a_failed_save_leaves_the_book_in_memory_as_the_file_has_it) {
  const Json before = Json::array({member("GYM/M#AAAA", "김", {{"kind", "punch"}, {"visits_total", 10}})});
  // Each row makes one kind of file call fail. A row without a file name fails that call for any
  // file; a named row fails it just for that file. in_place marks the failure that comes after the
  // new book has already taken the old one's place.
  const struct {
    const char* op;
    const char* file;
    int error;
    bool in_place;  // the new book is in the file after all
  } failures[] = {
      {"create", "passes.json.tmp", EACCES, false},  // a folder this user may not write
      {"write", "", ENOSPC, false},
      {"sync_file", "", EIO, false},
      {"rename", "passes.json", EROFS, false},
      {"sync_dir", "", EIO, true},
  };
  for (const auto& f : failures) {
    SCOPED_TRACE(f.op);
    // With book and backup both removed, the save below creates a book and no backup. A backup
    // found after the check-in must then have been made by that check-in.
    fs::remove(file());
    fs::remove(file("passes.json.bak"));
    ASSERT_TRUE(pass::save(before));
    // Loading first gives the store the chance to hold the book in memory before the failing
    // change.
    ASSERT_EQ(pass::load(), before);
    testing_support::LoggingOps failing([&](long, const std::string& op, const fs::path& path, std::string_view,
                                            int) -> std::optional<long> {
      if (op != f.op) return std::nullopt;
      // Testing the first character tells a row without a file name from one that has to match the
      // path's last part.
      if (*f.file && path.filename() != f.file) return std::nullopt;
      return -f.error;
    });
    pass::use_file_ops(&failing);
    const auto checked = pass::check_in("GYM/M#AAAA", k20260227);
    pass::use_file_ops(nullptr);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error(), std::string(pass::kSaveFailed) + file_ops::describe(f.error));
    // Memory has to follow the file in both outcomes. Dropping the change after any error would be
    // wrong for the sync_dir row, where the new book is already on disk although the caller is
    // told the save failed.
    EXPECT_EQ(pass::load(), on_disk());
    EXPECT_EQ(on_disk() != before, f.in_place);
    const Json card = pass::member_info("GYM/M#AAAA").value();
    // With ten visits in total, a check-in that reached the file leaves nine and one that did not
    // leaves ten.
    EXPECT_EQ(card["visits_left"], f.in_place ? 9 : 10);
    EXPECT_EQ(fs::exists(file("passes.json.bak")), f.in_place);
    if (f.in_place) {
      EXPECT_EQ(on_disk("passes.json.bak"), before);
    }
    EXPECT_FALSE(fs::exists(file("passes.json.tmp")));
    EXPECT_FALSE(fs::exists(file("passes.json.bak.tmp")));
  }
  // A real folder this user may not write, where the system enforces it.
  if (::geteuid() != 0) {
    // The last row above left the checked-in book in the file, so the starting book is saved again
    // before the folder is closed to writing.
    ASSERT_TRUE(pass::save(before));
    // Without the write bit no file can be created or renamed in the folder, while existing ones
    // can still be opened. Root ignores these bits, hence the check on the user id.
    fs::permissions(app_.path(), fs::perms::owner_read | fs::perms::owner_exec);
    const auto checked = pass::check_in("GYM/M#AAAA", k20260227);
    // Write permission comes back before anything is asserted, because the temporary folder has to
    // be removable at the end whatever the result.
    fs::permissions(app_.path(), fs::perms::owner_all);
    EXPECT_FALSE(checked);
    EXPECT_EQ(pass::load(), before);
    EXPECT_EQ(on_disk(), before);
  }
}

// Each change writes the book's bytes once: the earlier book becomes the
// backup without being written again.
TEST_F(MemberBook, a_member_change_writes_the_book_once_and_keeps_the_earlier_one_as_backup) {
  policy("name_phone");
  catalogue({"PT"});
  // This is written in the form the store itself would keep, with an end date far enough away that
  // each change below is accepted.
  const Json before = Json::array(
      {member("GYM/M#AAAA", "김", {{"kind", "period"}, {"expires", 20991231}, {"phone", ""}, {"updated", 1}})});
  const struct {
    const char* what;
    std::function<bool()> change;
  } changes[] = {
      {"check_in", [] { return pass::check_in("GYM/M#AAAA", k20260227).has_value(); }},
      {"extend", [] { return pass::extend("GYM/M#AAAA", 3, 0, k20260227).has_value(); }},
      {"member_memo_add", [] { return pass::member_memo_add("GYM/M#AAAA", "메모", k20260227).has_value(); }},
      {"assign_groups", [] { return pass::assign_groups("GYM/M#AAAA", {"PT"}).has_value(); }},
      {"member_save",
       [] {
         return pass::member_save(fields("GYM/M#BBBB", "이"), nullptr, true, "member-privacy-v4").has_value();
       }},
  };
  for (const auto& c : changes) {
    SCOPED_TRACE(c.what);
    store(before);
    ASSERT_EQ(pass::load(), before);
    // Without a hook the calls go through and are just recorded, so the log shows the real work of
    // one change.
    testing_support::LoggingOps logged;
    pass::use_file_ops(&logged);
    const bool changed = c.change();
    pass::use_file_ops(nullptr);
    ASSERT_TRUE(changed);
    std::vector<std::string> creates;
    std::size_t written = 0;
    for (const auto& entry : logged.log()) {
      if (entry.starts_with("create ")) creates.push_back(entry);
      if (entry == "write") ++written;
    }
    // A single create, for the book's temporary file, means the backup was not built as a new
    // file. Together with the single write it shows that the earlier book's own bytes became the
    // backup.
    EXPECT_EQ(creates, std::vector<std::string>{"create passes.json.tmp"});
    EXPECT_EQ(written, 1u);
    EXPECT_EQ(on_disk("passes.json.bak"), before);
    EXPECT_EQ(mode_of(file("passes.json.bak")) & 0777, 0600u);
    // Without this, a change that reported success but altered nothing could satisfy the
    // comparison with memory below.
    EXPECT_NE(on_disk(), before);
    EXPECT_EQ(pass::load(), on_disk());
  }
}

// ---------------------------------------------------------------------------
// Member numbers

TEST(MemberNumbers, hash_the_untrimmed_seed_with_the_book_basis_under_the_normalised_root) {
  // The root is trimmed, loses its trailing slashes and is upper-cased, and it affects just the
  // part before the number: the rows with seed abc all end in GM7C whatever their root.
  const struct {
    std::string root, seed, want;
  } cases[] = {
      {"gym", "abc", "GYM/M#GM7C"},
      {"GYM", "", "GYM/M#TEQ6"},
      {"  gym//  ", "abc", "GYM/M#GM7C"},
      {"\xE3\x80\x80gym/\xC2\xA0", "abc", "GYM/M#GM7C"},  // ideographic and no-break spaces
      {"straße", "abc", "STRASSE/M#GM7C"},                // full Unicode upper-casing
      {"", "abc", "/M#GM7C"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.root + " / " + c.seed);
    EXPECT_EQ(pass::member_number(c.root, c.seed), c.want);
  }
  // A leading space in the seed gives a different number. Trimming seeds would therefore change
  // the numbers members get.
  EXPECT_NE(pass::member_number("GYM", " abc"), "GYM/M#GM7C");
  EXPECT_NE(pass::member_number("GYM", "abc"), "GYM/M#XDDQ");
}

// ---------------------------------------------------------------------------
// The save plan

struct PlanCase {
  const char* what;
  std::string level;
  // Null reaches the planner as a null pointer, the same as for a person who is not in the book.
  Json stored;  // null: no stored pass
  std::string name, phone;
  // Null means no extra fields were sent. Other types are passed through as they are, so a string
  // or an array can be tried where an object belongs.
  Json extra;
  bool consent;
  // Consent given without a version counts as stale, just like consent to an older version.
  std::optional<std::string> version;
  std::string error;  // empty: planned
  std::string phone_stored = "";
  Json changes = Json();  // checked when not null; {} for no change at all
};

// The planner decides what may be stored without touching a file. Each case gives it a stored
// pass, the typed values and a privacy level, and expects either the exact refusal or the phone
// and extra fields to be saved.
TEST(MemberPlan, applies_the_level_and_asks_for_consent_only_for_new_personal_data) {
  const std::string v4 = "member-privacy-v4";
  // Consent to the older version still covers a phone number added later, but not an extra field
  // such as gender, which needs consent to the current version.
  const Json v3_member = Json::parse(
      R"({"asset":"A","name":"김","phone":"","extra":{"consent_at":5,"consent_version":"member-privacy-v3"}})");
  const Json v4_member = Json::parse(
      R"({"asset":"A","name":"김","phone":"010-1111-2222","extra":{"consent_at":5,"consent_version":"member-privacy-v4"}})");
  // The consent kept on a redacted pass is of the current version, yet it does not count: entering
  // the person's data again needs a new one.
  const Json redacted = Json::parse(
      R"({"asset":"A","name":"","redacted":true,"extra":{"consent_at":5,"consent_version":"member-privacy-v4"}})");
  // Under name_last4 the number 010-1234-5678 becomes 5678, but a number equal to the stored one
  // stays whole. Under name a changed number is ignored and the stored one kept, while a blank one
  // clears it. Consent keys sent in extra are dropped, which leaves no change at all. A renewed
  // consent to the version already stored keeps its old time; moving from the older version
  // records 1234 and the new version.
  const PlanCase cases[] = {
      {"none refuses a new name", "none", nullptr, "김", "", nullptr, true, v4,
       "MEMBER_INFO_OFF: 이 가게는 회원 정보를 받지 않습니다(설정 → 회원 정보)."},
      {"none keeps the stored name", "none", v4_member, " 김 ", "", nullptr, false, std::nullopt, ""},
      {"last4 keeps four digits", "name_last4", v4_member, "김", "010-1234-5678", nullptr, false,
       std::nullopt, "", "5678"},
      {"last4 keeps fewer", "name_last4", v4_member, "김", "12", nullptr, false, std::nullopt, "", "12"},
      {"last4 needs a digit", "name_last4", v4_member, "김", "abc", nullptr, false, std::nullopt,
       "전화번호의 숫자를 적어 주세요."},
      {"last4 keeps the same number whole", "name_last4", v4_member, "김", "010-1111-2222", nullptr, false,
       std::nullopt, "", "010-1111-2222"},
      {"name_phone takes a full number", "name_phone", v4_member, "김", "+82 10-1234-5678", nullptr, false,
       std::nullopt, "", "+82 10-1234-5678"},
      {"name_phone 21 characters", "name_phone", v4_member, "김", "010123456789012345678", nullptr, false,
       std::nullopt, "전화번호를 확인해 주세요."},
      {"name_phone brackets", "name_phone", v4_member, "김", "(010) 1234", nullptr, false, std::nullopt,
       "전화번호를 확인해 주세요."},
      {"name_phone no digit", "name_phone", v4_member, "김", "+ -", nullptr, false, std::nullopt,
       "전화번호를 확인해 주세요."},
      {"name drops a changed phone", "name", v4_member, "김", "010-9999-9999", nullptr, false, std::nullopt,
       "", "010-1111-2222"},
      {"name clears with an empty phone", "name", v4_member, "김", " ", nullptr, false, std::nullopt, "", ""},
      {"extra as a string", "name_phone", v4_member, "김", "", "x", false, std::nullopt,
       "추가 항목을 확인해 주세요."},
      {"extra as an array", "name_phone", v4_member, "김", "", Json::array(), false, std::nullopt,
       "추가 항목을 확인해 주세요."},
      {"consent keys cannot be set",
       "name_phone",
       v4_member,
       "김",
       "010-1111-2222",
       {{"consent_at", 1}},
       false,
       std::nullopt,
       "",
       "010-1111-2222",
       Json::object()},
      {"clearing a field under name",
       "name",
       v4_member,
       "김",
       "",
       {{"birth_year", "   "}},
       false,
       std::nullopt,
       "",
       "",
       Json{{"birth_year", ""}}},
      {"setting a field under name",
       "name",
       v4_member,
       "김",
       "",
       {{"birth_year", "1990"}},
       false,
       std::nullopt,
       "MEMBER_FIELD_OFF: 이 가게 설정으로는 생년·성별·비상 연락처를 받지 않아요(설정 → 회원 정보에서 "
       "「이름·전화 "
       "전체」일 때만)."},
      {"a new member without consent", "name_phone", nullptr, "", "", nullptr, false, std::nullopt,
       "CONSENT_REQUIRED: 새로 적는 개인정보가 있어요. 회원에게 동의를 받았는지 확인해 주세요."},
      {"a redacted member without consent", "name_phone", redacted, "김", "", nullptr, false, std::nullopt,
       "CONSENT_REQUIRED: 새로 적는 개인정보가 있어요. 회원에게 동의를 받았는지 확인해 주세요."},
      {"an older consent covers a new phone", "name_phone", v3_member, "김", "010-1234-5678", nullptr, false,
       std::nullopt, "", "010-1234-5678"},
      {"an older consent does not cover a new field",
       "name_phone",
       v3_member,
       "김",
       "",
       {{"gender", "F"}},
       false,
       std::nullopt,
       "CONSENT_REQUIRED: 새로 적는 개인정보가 있어요. 회원에게 동의를 받았는지 확인해 주세요."},
      {"no consent at all for a first phone", "name_phone",
       Json::parse(R"({"asset":"A","name":"김","phone":""})"), "김", "010-1234-5678", nullptr, false,
       std::nullopt,
       "CONSENT_REQUIRED: 새로 적는 개인정보가 있어요. 회원에게 동의를 받았는지 확인해 주세요."},
      {"a new consent is recorded",
       "name_phone",
       v3_member,
       "김",
       "",
       {{"gender", "F"}},
       true,
       v4,
       "",
       "",
       Json{{"gender", "F"}, {"consent_at", 1234}, {"consent_version", "member-privacy-v4"}}},
      {"a current consent keeps its time", "name_phone", v4_member, "김", "010-1111-2222", nullptr, true, v4,
       "", "010-1111-2222", Json::object()},
      {"an older version", "name_phone", v4_member, "김", "", nullptr, true, "member-privacy-v3",
       "CONSENT_VERSION_STALE: 동의 내용이 바뀌었어요. 다시 읽고 동의해 주세요."},
      {"no version", "name_phone", v4_member, "김", "", nullptr, true, std::nullopt,
       "CONSENT_VERSION_STALE: 동의 내용이 바뀌었어요. 다시 읽고 동의해 주세요."},
      {"a control character", "name_phone", v4_member, "김\t", "", nullptr, false, std::nullopt,
       "이름과 전화번호에는 제어문자를 넣을 수 없습니다."},
      {"a C1 control character", "name_phone", v4_member, "김", "010\xC2\x85", nullptr, false, std::nullopt,
       "이름과 전화번호에는 제어문자를 넣을 수 없습니다."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Json* stored = c.stored.is_null() ? nullptr : &c.stored;
    const Json* extra = c.extra.is_null() ? nullptr : &c.extra;
    // The last argument is the current time. 1234 is easy to tell from the stored consent time of
    // 5, so a case shows whether consent was recorded anew or kept.
    const auto plan = pass::plan_member(stored, c.name, c.phone, extra, c.consent, c.version, c.level, 1234);
    if (!c.error.empty()) {
      ASSERT_FALSE(plan);
      EXPECT_EQ(plan.error(), c.error);
      continue;
    }
    ASSERT_TRUE(plan) << plan.error();
    EXPECT_EQ(plan->phone, c.phone_stored);
    // An empty object in the table stands for a plan without a set of changes, not for a plan
    // holding an empty one.
    if (c.changes.is_object() && c.changes.empty()) {
      EXPECT_FALSE(plan->changes) << plan->changes->dump();
    } else if (!c.changes.is_null()) {
      ASSERT_TRUE(plan->changes);
      EXPECT_EQ(*plan->changes, c.changes);
    }
  }
}

// ---------------------------------------------------------------------------
// Saving and removing members

TEST_F(MemberBook, a_save_rebuilds_the_pass_at_the_end_keeping_its_history) {
  policy("name_phone");
  // The first pass carries a group that is not a string and an unknown key, along with the history
  // a save has to keep: visits, memos, the used count and the issue time.
  store(Json::parse(R"([
    {"asset":"A","name":"김","phone":"","kind":"punch","visits_used":3,"frozen_at":0,"visits":[10,20],
     "memos":[{"at":1,"text":"t","by":"owner"}],"groups":["PT",7],"issued":100,"odd":true,
     "extra":{"consent_at":50,"consent_version":"member-privacy-v4","gender":"F"}},
    {"asset":"B","name":"이"}])"));
  // Name, phone and note are given with spaces around them, which the saved pass must not have.
  auto f = fields("A", " 김민 ", " 010-1234-5678 ", 2000);
  f.kind = "punch";
  f.visits_total = 10;
  f.note = " 메모 ";
  // One extra field changes while the stored consent is already of the current version, so
  // consent_at has to stay 50 and not become 2000.
  const Json extra = {{"gender", "M"}};
  ASSERT_TRUE(pass::member_save(f, &extra, true, "member-privacy-v4"));
  const Json book = on_disk();
  ASSERT_EQ(book.size(), 2u);
  // The saved member moves behind B, because its old entry is taken out and the rebuilt one is
  // appended. Code that holds an index into the book cannot rely on it after a save.
  EXPECT_EQ(book[0]["asset"], "B");
  // The typed fields come from the form; visits_used, frozen_at, visits, memos and issued come
  // from the stored pass. The number among the groups and the unknown key odd are gone, so a new
  // field must be added to the rebuild or the next save loses it.
  EXPECT_EQ(book[1], Json::parse(R"({"asset":"A","name":"김민","phone":"010-1234-5678","kind":"punch",
    "expires":20261231,"visits_total":10,"visits_used":3,"frozen_at":0,"note":"메모",
    "extra":{"consent_at":50,"consent_version":"member-privacy-v4","gender":"M"},"visits":[10,20],
    "memos":[{"at":1,"text":"t","by":"owner"}],"groups":["PT"],"issued":100,"updated":2000})"));
  EXPECT_EQ(testing_support::keys_in_order(book[1]),
            (std::vector<std::string>{"asset", "name", "phone", "kind", "expires", "visits_total",
                                      "visits_used", "frozen_at", "note", "extra", "visits", "memos",
                                      "groups", "issued", "updated"}));
}

TEST_F(MemberBook, a_redacted_member_saved_with_consent_is_an_ordinary_pass_again) {
  policy("name_last4");
  store(Json::parse(R"([{"asset":"A","name":"","kind":"period","visits":[5],"groups":["PT"],
    "extra":{"consent_at":5,"consent_version":"member-privacy-v4"},"redacted":true,"redacted_at":9}])"));
  // The stored consent is current, but the redaction ended its effect, so entering the name again
  // is refused until consent is given anew.
  EXPECT_EQ(pass::member_save(fields("A", "김"), nullptr, false, std::nullopt).error(),
            "CONSENT_REQUIRED: 새로 적는 개인정보가 있어요. 회원에게 동의를 받았는지 확인해 주세요.");
  ASSERT_TRUE(pass::member_save(fields("A", "김", "010-1234-5678"), nullptr, true, "member-privacy-v4"));
  const Json p = on_disk()[0];
  // The level in force is applied on the way back in as well, and just the last four digits of the
  // number are stored.
  EXPECT_EQ(p["phone"], "5678");
  EXPECT_EQ(p["visits"], Json::array({5}));
  // The visit history survives redaction and return. The group on the old pass does not come back.
  EXPECT_EQ(p["groups"], Json::array());
  // Both marks have to go: search and group assignment treat a pass marked redacted as a member
  // without data.
  EXPECT_FALSE(p.contains("redacted"));
  EXPECT_FALSE(p.contains("redacted_at"));
}

TEST_F(MemberBook, a_save_refuses_before_anything_is_written) {
  // Level none: no new member can be saved at all.
  policy("none");
  EXPECT_EQ(pass::member_save(fields("A", ""), nullptr, true, "member-privacy-v4").error(),
            "이름이 필요합니다.");
  EXPECT_FALSE(fs::exists(file()));
  // A policy file that cannot be parsed stops the save. The store does not fall back to some
  // default level, which might accept more than the shop chose.
  write_file(file("member_privacy.json"), "{");
  const std::string unavailable =
      "MEMBER_POLICY_UNAVAILABLE: 회원 정보 설정을 읽지 못했어요. 설정 → 회원 정보에서 다시 저장한 뒤 해 "
      "주세요.";
  EXPECT_EQ(pass::member_save(fields("A", "김"), nullptr, true, "member-privacy-v4").error(), unavailable);
  // The check made ahead of a save gives the same refusal, so a caller can learn of it before
  // doing any other work.
  EXPECT_EQ(pass::member_save_precheck("김", "", nullptr, true, "member-privacy-v4").error(), unavailable);
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(MemberBook, removing_a_member_also_clears_it_from_the_backup) {
  store(Json::array({member("A", "김"), member("B", "이")}));
  // Saving the book unchanged creates a backup that still holds A, which is what the removal then
  // has to clear.
  ASSERT_TRUE(pass::save(pass::load()));
  ASSERT_TRUE(pass::remove_member("A"));
  EXPECT_EQ(on_disk(), Json::array({member("B", "이")}));
  // An ordinary save would leave the removed person in the backup. The removal rewrites it as
  // well, so the two files end up with the same bytes.
  EXPECT_EQ(read_file(file("passes.json.bak")), read_file(file()));
  // Removing a code that is not in the book succeeds and changes no member, so repeating a removal
  // does no harm.
  ASSERT_TRUE(pass::remove_member("NOPE"));
  EXPECT_EQ(on_disk(), Json::array({member("B", "이")}));
}

// ---------------------------------------------------------------------------
// Groups on passes

TEST_F(MemberBook, a_catalogue_change_renames_and_prunes_every_members_groups) {
  catalogue({"Yoga", "Kids", "A", "B", "PT"});
  store(Json::parse(R"([
    {"asset":"1","groups":["Yoga","Kids"]},
    {"asset":"2","groups":["Yoga","Pilates"]},
    {"asset":"3","groups":["A"]},
    {"asset":"4","groups":["B","PT"]},
    {"asset":"5","redacted":true,"groups":["Kids"]},
    {"asset":"6"}])"));
  // The renames include a chain, A to B and B to C, and each pass must go through it one step at a
  // time. PT is missing from the new list and has to disappear from the passes. The padded name in
  // the list is trimmed before it is compared with the rename targets.
  const auto got = member_privacy::member_groups_set({" Pilates ", "Kids", "B", "C"},
                                                     {{"Yoga", "Pilates"}, {"A", "B"}, {"B", "C"}});
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, (std::vector<std::string>{"Pilates", "Kids", "B", "C"}));
  const Json book = on_disk();
  EXPECT_EQ(book[0]["groups"], Json::parse(R"(["Pilates","Kids"])"));
  // Yoga becomes Pilates, which this member already had, so the two fold into one entry.
  EXPECT_EQ(book[1]["groups"], Json::parse(R"(["Pilates"])"));
  // A became B and stopped there. Applying the renames one after another over the same list would
  // have carried it on to C.
  EXPECT_EQ(book[2]["groups"], Json::parse(R"(["B"])"));
  EXPECT_EQ(book[3]["groups"], Json::parse(R"(["C"])"));
  // A redacted member loses the groups altogether, even Kids, which is still in the list.
  EXPECT_EQ(book[4]["groups"], Json::array());
  // A pass that had no groups key gets an empty list.
  EXPECT_EQ(book[5]["groups"], Json::array());
  EXPECT_EQ(Json::parse(read_file(file("member_groups.json"))),
            Json::parse(R"({"groups":["Pilates","Kids","B","C"]})"));
  // The catalogue keeps its previous version next to it, as the book does.
  EXPECT_EQ(Json::parse(read_file(file("member_groups.json.bak")))["groups"][0], "Yoga");
  EXPECT_EQ(mode_of(file("member_groups.json")) & 0777, 0600u);
}

TEST_F(MemberBook, a_bad_rename_changes_nothing) {
  catalogue({"Yoga", "PT"});
  store(Json::parse(R"([{"asset":"1","groups":["Yoga"]}])"));
  const std::string book = read_file(file()), groups = read_file(file("member_groups.json"));
  // Each row breaks one rule of a rename: the new name must be in the new list, an old name may
  // appear once, and it must exist in the current catalogue.
  const std::vector<std::pair<std::string, std::string>> bad[] = {
      {{"Yoga", "Pilates"}},               // new name not in the list
      {{"Yoga", "PT"}, {"Yoga", "Kids"}},  // the same old name twice
      {{"Gone", "PT"}},                    // old name not in the catalogue
  };
  for (const auto& renames : bad) {
    EXPECT_EQ(member_privacy::member_groups_set({"PT", "Kids"}, renames).error(),
              "GROUP_INVALID: 이름 바꾸기의 이전·새 분류와 중복을 확인해 주세요.");
    // Both files are compared byte for byte, because the check has to come before either is
    // written. A catalogue changed without the book, or the reverse, would leave members in groups
    // that do not exist.
    EXPECT_EQ(read_file(file()), book);
    EXPECT_EQ(read_file(file("member_groups.json")), groups);
  }
}

TEST_F(MemberBook, the_first_catalogue_makes_an_empty_book) {
  // A missing book is no obstacle here, unlike a damaged one: the change goes over zero members
  // and writes the result.
  ASSERT_TRUE(member_privacy::member_groups_set({"PT"}, {}));
  EXPECT_EQ(on_disk(), Json::array());
  EXPECT_EQ(member_privacy::member_groups_get().value(), std::vector<std::string>{"PT"});
}

TEST_F(MemberBook, assigning_groups_takes_only_the_catalogues_names_for_an_unredacted_member) {
  store(Json::parse(R"([{"asset":"A","name":"김","updated":5},{"asset":"R","redacted":true}])"));
  // There is no catalogue file yet, so no name can be valid. An empty list is still accepted
  // below, since it names no group.
  EXPECT_EQ(pass::assign_groups("A", {"PT"}).error(), "GROUP_INVALID: 가게 목록에 있는 분류를 골라 주세요.");
  ASSERT_TRUE(pass::assign_groups("A", {}));
  EXPECT_EQ(on_disk()[0]["groups"], Json::array());
  catalogue({"PT", "요가", "1", "2", "3", "4"});
  // Names are trimmed and repeats folded, so three spellings of PT give one group. The limit of
  // five counts the entries as sent: six times PT is refused though it would fold into one. A
  // trailing newline is not trimmed away, so that name is not found.
  const struct {
    std::vector<std::string> groups;
    std::string asset, error;
    Json stored;
  } cases[] = {
      {{"PT", " PT", "PT "}, "A", "", Json::array({"PT"})},
      {{" 요가 ", "PT"}, "A", "", Json::array({"요가", "PT"})},
      {{"PT", "PT", "PT", "PT", "PT", "PT"},
       "A",
       "GROUP_INVALID: 회원 분류는 5개까지 지정할 수 있습니다.",
       {}},
      {{"PT\n"}, "A", "GROUP_INVALID: 가게 목록에 있는 분류를 골라 주세요.", {}},
      {{"PT"}, "R", "MEMBER_REDACTED: 이미 정보가 지워진 회원입니다.", {}},
      {{"PT"}, "NONE", "NOT_MEMBER: 회원이 아닌 표입니다.", {}},
  };
  for (const auto& c : cases) {
    const auto got = pass::assign_groups(c.asset, c.groups);
    if (!c.error.empty()) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), c.error);
      continue;
    }
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ((*got)["code"], c.asset);
    EXPECT_EQ((*got)["groups"], c.stored);
    EXPECT_EQ(on_disk()[0]["groups"], c.stored);
    // Assigning groups must leave updated alone. Redaction reads it as a sign of activity for
    // passes without an end date, so changing it would put off the day their data is cleared.
    EXPECT_EQ(on_disk()[0]["updated"], 5);
  }
}

TEST_F(MemberBook, a_ticket_becomes_a_member_only_once) {
  catalogue({"PT"});
  const auto f = fields("T1", "김", "", 77);
  // The first memo takes its time from the form's now, 77, and the group name is trimmed before it
  // is looked up in the catalogue.
  ASSERT_TRUE(pass::insert_member_if_absent(f, std::nullopt, pass::FirstMemo{"staff", "첫 방문"}, {" PT"}));
  const Json p = on_disk()[0];
  EXPECT_EQ(p["memos"], Json::parse(R"([{"at":77,"by":"staff","text":"첫 방문"}])"));
  EXPECT_EQ(p["groups"], Json::array({"PT"}));
  // The code is already in the book, so a second attempt is refused instead of replacing the
  // member, as member_save would do.
  EXPECT_EQ(pass::insert_member_if_absent(f, std::nullopt, std::nullopt, {}).error(),
            "이미 회원으로 등록된 표입니다.");
  EXPECT_EQ(on_disk().size(), 1u);
}

// ---------------------------------------------------------------------------
// Search

TEST_F(MemberBook, a_search_finds_names_codes_and_phone_endings_newest_first) {
  catalogue({"PT"});
  // The data sets traps for the search: 34 occurs in the middle of both phone numbers and at the
  // end of one code, one phone is stored as just four digits, and the most recently updated entry
  // is redacted but still has a matching name.
  store(Json::parse(R"([
    {"asset":"GYM/M#AB12","name":"Kim Minji","phone":"010-5512-3456","kind":"period","expires":20991231,"updated":1},
    {"asset":"GYM/M#CD34","name":"이서연","phone":"3412","kind":"punch","visits_total":5,"visits_used":7,"updated":3,
     "groups":["PT"]},
    {"asset":"GYM/M#EF56","name":"kim","redacted":true,"updated":9}])"));
  const auto codes = [](const Result<Json>& r) {
    std::vector<std::string> out;
    for (const auto& row : (*r)["results"])
      out.push_back(row["code"]);
    return out;
  };
  const std::int64_t now = k20260227;
  // Letter case does not matter. The redacted kim is left out although the name matches.
  EXPECT_EQ(codes(pass::search_members("KIM", {}, {}, now)), std::vector<std::string>{"GYM/M#AB12"});
  // The match is on the code ending in CD34. Neither phone number ends in 34, and digits in the
  // middle of a number do not count.
  EXPECT_EQ(codes(pass::search_members("34", {}, {}, now)), (std::vector<std::string>{"GYM/M#CD34"}));
  EXPECT_EQ(codes(pass::search_members("3456", {}, {}, now)), std::vector<std::string>{"GYM/M#AB12"});
  EXPECT_EQ(codes(pass::search_members("3412", {}, {}, now)), std::vector<std::string>{"GYM/M#CD34"});
  // An empty query is allowed when a group or a status narrows the search.
  EXPECT_EQ(codes(pass::search_members("", {}, "over", now)), std::vector<std::string>{"GYM/M#CD34"});
  const auto row = (*pass::search_members("", "PT", {}, now))["results"][0];
  // Seven visits used out of five gives zero left, not minus two, and the status over. A pass
  // without an end date reports until as 0.
  EXPECT_EQ(row, Json::parse(R"({"code":"GYM/M#CD34","name":"이서연","until":0,"kind":"punch","visits_left":0,
    "groups":["PT"],"status":"over"})"));
  // Refused are an empty query without a filter, a single letter, a control character, a group not
  // in the catalogue and an unknown status.
  for (const auto& [q, g, s] :
       std::vector<std::tuple<std::string, std::optional<std::string>, std::optional<std::string>>>{
           {"", {}, {}}, {"k", {}, {}}, {"kim\n", {}, {}}, {"kim", "Yoga", {}}, {"kim", {}, "gone"}}) {
    EXPECT_EQ(pass::search_members(q, g, s, now).error(),
              "QUERY_INVALID: 검색어와 분류·상태 조건을 확인해 주세요.");
  }
}

TEST_F(MemberBook, a_search_stops_after_thirty_rows) {
  // These are the two sides of the limit: with 30 matches the page is full and more is false, with
  // 31 the page still has 30 rows and more is true.
  for (const int n : {30, 31}) {
    Json passes = Json::array();
    for (int i = 0; i < n; ++i)
      passes.push_back(member("GYM/M#" + std::to_string(1000 + i), "kim"));
    store(passes);
    const auto got = pass::search_members("kim", {}, {}, k20260227);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ((*got)["results"].size(), 30u);
    EXPECT_EQ((*got)["more"], n == 31);
  }
}

// ---------------------------------------------------------------------------
// Redaction

TEST_F(MemberBook, redaction_falls_due_on_the_cut_off_day_in_utc) {
  // For each pass kept_on is a moment at which the data must still be there and redacted_on the
  // first second of the cut-off day, when it must go. Six months after 31 August would be 31
  // February, which is drawn back to the 28th, so the pass is kept at the start of the 27th and
  // redacted a day later.
  const struct {
    const char* what;
    Json pass;
    std::uint32_t months;
    std::int64_t kept_on, redacted_on;  // Unix seconds
  } cases[] = {
      // Ended 2025-08-31, 6 months: cut-off 2026-02-28.
      {"period end", Json::parse(R"({"asset":"A","kind":"period","expires":20250831})"), 6, k20260227,
       k20260227 + kDay},
      // Last visit 2025-01-15 12:00 UTC, 3 months: cut-off 2025-04-15.
      {"punch visit", Json::parse(R"({"asset":"A","kind":"punch","visits":[1736942400],"issued":1})"), 3,
       1744675200 - 1, 1744675200},
      // No end date: the latest of visits, updated and issued.
      {"period without end",
       Json::parse(R"({"asset":"A","kind":"period","expires":0,"visits":[1],"updated":1736942400,
        "issued":2})"),
       3, 1744675200 - 1, 1744675200},
      // 08:30 in a zone nine hours ahead is 23:30 UTC of the day before.
      {"utc day", Json::parse(R"({"asset":"A","kind":"punch","visits":[1736983800]})"), 3, 1744675200 - 1,
       1744675200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    store(Json::array({c.pass}));
    // The earlier moment has to be tried first, since redaction cannot be undone and both calls
    // work on the same file.
    auto kept = pass::redact_expired_members(c.kept_on, c.months);
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_EQ(*kept, 0u);
    EXPECT_FALSE(on_disk()[0].contains("redacted"));
    auto got = pass::redact_expired_members(c.redacted_on, c.months);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, 1u);
    EXPECT_EQ(on_disk()[0]["redacted"], true);
  }
}

TEST_F(MemberBook, the_cut_off_follows_the_calendar_of_the_oracle) {
  // Month ends across leap and common years, for each retention.
  const std::int64_t ends[] = {20250831, 20231130, 20240131, 20230829,
                               20991231, 21000831, 20240229, 20250228};
  // All the dates go to the oracle in a single run. The answers come back in this order, so the
  // loops below must go over the end dates and the months in the same way to keep the index in
  // step.
  Json shifts = Json::array();
  for (const std::int64_t end : ends)
    for (const int months : {3, 6, 12})
      shifts.push_back(Json::array({end, months}));
  const Json want = oracle::run("calendar.mjs", Json{{"shifts", shifts}})["shifts"];
  std::size_t i = 0;
  for (const std::int64_t end : ends) {
    for (const std::uint32_t months : {3u, 6u, 12u}) {
      const std::int64_t cut = want[i++];
      SCOPED_TRACE(std::to_string(end) + " + " + std::to_string(months) + " = " + std::to_string(cut));
      // The day's start in UTC, from the date the oracle gave.
      const std::int64_t y = cut / 10000, m = cut / 100 % 100, d = cut % 100;
      const auto day = std::chrono::sys_days{std::chrono::year_month_day{
          std::chrono::year{static_cast<int>(y)}, std::chrono::month{static_cast<unsigned>(m)},
          std::chrono::day{static_cast<unsigned>(d)}}};
      // sys_days counts whole UTC days since the epoch, so the product is the first second of the
      // cut-off day.
      const std::int64_t start = day.time_since_epoch().count() * kDay;
      store(Json::array({Json{{"asset", "A"}, {"kind", "period"}, {"expires", end}}}));
      // The boundary is exact: nothing happens one second before the day begins, and the pass is
      // redacted in its first second.
      EXPECT_EQ(pass::redact_expired_members(start - 1, months).value(), 0u);
      EXPECT_EQ(pass::redact_expired_members(start, months).value(), 1u);
    }
  }
}

TEST_F(MemberBook, redaction_empties_the_personal_fields_and_keeps_the_pass_and_the_consent) {
  write_file(file("tickets.json"), R"({"tickets":[{"code":"A","name":"김"},{"code":"B","name":"이"}]})");
  // One pass is due and three are not, each for its own reason: the second ended long ago but is
  // frozen, the third has no dates to count from, and the last ends far in the future.
  store(Json::parse(R"([
    {"asset":"A","name":"김","phone":"5678","kind":"period","expires":20240101,"visits_total":0,"visits_used":0,
     "frozen_at":0,"note":"n","extra":{"gender":"F","consent_version":"member-privacy-v4","birth_year":"1990",
     "consent_at":5},"visits":[3],"memos":[{"at":1,"text":"t","by":"owner"}],"groups":["PT"],"issued":1,"updated":2},
    {"asset":"F","name":"정","kind":"period","expires":20200101,"frozen_at":20200105},
    {"asset":"N","name":"최"},
    {"asset":"B","name":"이","kind":"period","expires":20991231}])"));
  ASSERT_EQ(pass::redact_expired_members(k20260227, 12).value(), 1u);
  const Json book = on_disk();
  // The name, phone, note, memos, groups and personal extra fields are emptied. Dates, counts and
  // visits stay, as does the record of consent. updated is still 2, so the redaction does not
  // count as activity; its own time goes into redacted_at.
  EXPECT_EQ(book[0], Json::parse(R"({"asset":"A","name":"","phone":"","kind":"period","expires":20240101,
    "visits_total":0,"visits_used":0,"frozen_at":0,"note":"","extra":{"consent_at":5,
    "consent_version":"member-privacy-v4"},"visits":[3],"memos":[],"groups":[],"issued":1,"updated":2,
    "redacted":true,"redacted_at":1772150400})"));
  EXPECT_EQ(testing_support::keys_in_order(book[0]["extra"]),
            (std::vector<std::string>{"consent_at", "consent_version"}));
  EXPECT_FALSE(book[1].contains("redacted"));  // frozen
  EXPECT_FALSE(book[2].contains("redacted"));  // no end date
  EXPECT_FALSE(book[3].contains("redacted"));
  EXPECT_EQ(read_file(file("passes.json.bak")), read_file(file()));
  // The name was also kept with the ticket of the same code. There the key is removed altogether,
  // and tickets of members who are not redacted stay as they are.
  EXPECT_EQ(Json::parse(read_file(file("tickets.json"))),
            Json::parse(R"({"tickets":[{"code":"A"},{"code":"B","name":"이"}]})"));

  // A second run redacts nothing new but clears the backup and the tickets again.
  store(Json::array({member("OLD", "남은 이름")}), "passes.json.bak");
  write_file(file("tickets.json"), R"({"tickets":[{"code":"A","name":"다시"}]})");
  // The count covers newly redacted members, so it is zero here, but the cleaning is repeated for
  // those already marked. That lets a later run finish one that was interrupted after the book was
  // written.
  ASSERT_EQ(pass::redact_expired_members(k20260227, 12).value(), 0u);
  EXPECT_EQ(read_file(file("passes.json.bak")), read_file(file()));
  EXPECT_EQ(Json::parse(read_file(file("tickets.json"))), Json::parse(R"({"tickets":[{"code":"A"}]})"));
}

TEST_F(MemberBook, redaction_refuses_other_retentions_and_a_missing_book_is_nothing_to_do) {
  // The accepted retentions seen in these tests are 3, 6 and 12 months. Zero is refused too and
  // does not mean clearing at once.
  for (const std::uint32_t months : {0u, 4u, 24u})
    EXPECT_EQ(pass::redact_expired_members(k20260227, months).error(),
              "회원 정보 보관 개월 수가 올바르지 않습니다.");
  EXPECT_EQ(pass::redact_expired_members(k20260227, 6).value(), 0u);
  // With no book there is nothing to clear, and the run must not create an empty one.
  EXPECT_FALSE(fs::exists(file()));
  store(Json::array({member("A", "김", {{"expires", 20200101}, {"kind", "period"}})}));
  write_file(file("tickets.json"), "{broken");
  EXPECT_EQ(pass::redact_expired_members(k20260227, 6).error(), "표 장부 형식이 올바르지 않습니다.");
  // The call reports the broken tickets file, but by then the book is already redacted and saved.
  // An error here therefore does not mean that nothing changed.
  EXPECT_EQ(on_disk()[0]["redacted"], true);
}

}  // namespace
}  // namespace pass_test
