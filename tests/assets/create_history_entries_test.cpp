// The history entry commands as the create screen calls them: begin, details,
// get, list, forget, restart.
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "assets/create_history.h"
#include "common/json.h"
#include "support/command.h"
#include "support/testing.h"

namespace create_history_entries_test {
namespace {

namespace fs = std::filesystem;
using testing_support::command;
using testing_support::EnvGuard;
using testing_support::keys_in_order;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// A fingerprint of the accepted shape, 46 characters long. Cutting it to 45 characters is how the
// refusal table below makes a bad one.
const std::string kCid = "QmYwAPJzv5CZsnA625s3Xf2nemtYgPpHdWEz79ojWnPbdG";

// Turns a small number into an id of 32 lowercase hex digits padded with zeros: 0xab gives thirty
// zeros and then "ab". The buffer holds 33 characters because snprintf also writes the closing
// null.
std::string id_of(int n) {
  char buf[33];
  std::snprintf(buf, sizeof buf, "%032x", n);
  return buf;
}

// Gives each test its own app folder and points the commands at it through the environment. Tests
// seed or read the history file directly and act through the commands, so what is on disk can be
// compared with what was answered.
class Entries : public ::testing::Test {
 protected:
  fs::path file() const { return app_ / "create_history.json"; }
  // Writes the file without going through the commands, so a test can set up states that begin
  // would not produce, such as entries with no kind, an old time or an open outcome.
  void store(const Json& s) const { write_file(file(), s.dump(2)); }
  Json stored() const { return Json::parse(read_file(file())); }
  // Starts from the module's own empty history, so the seeded file has the top-level keys a
  // healthy one needs and only the entries differ.
  static Json with(std::vector<Json> entries) {
    Json s = create_history::empty();
    for (auto& e : entries)
      s["entries"].push_back(std::move(e));
    return s;
  }
  // Builds a begin request that passes as it stands, then lays the changes over it key by key. A
  // null change is stored as null and does not remove the key, and "details" is replaced whole,
  // not merged.
  static Json work(Json changes = Json::object()) {
    Json e = {{"kind", "work"}, {"title", "가을 작품"}, {"brand", "MAKER"}, {"count", 2}};
    for (auto it = changes.begin(); it != changes.end(); ++it)
      e[it.key()] = it.value();
    return e;
  }
  lib::Answer begin(const Json& entry) { return command("create_history_begin", {{"entry", entry}}); }
  // The tail carries both the rest of the name and the extension: "-1.html" gives
  // certificate-<id>-1.html. The content is irrelevant, since the tests look only at whether the
  // file exists.
  void print(const std::string& id, const std::string& tail) const {
    write_file(app_ / "printouts" / ("certificate-" + id + tail), "x");
  }
  bool printed(const std::string& id, const std::string& tail) const {
    return fs::exists(app_ / "printouts" / ("certificate-" + id + tail));
  }
  void photo(const std::string& id) const { write_file(app_ / "create-photos" / id / "1.jpg", "x"); }
  // Looks for the entry's folder and not the picture in it, so a clean-up that left an empty
  // folder behind would still count as having photos.
  bool has_photo(const std::string& id) const { return fs::exists(app_ / "create-photos" / id); }

  // The order of these three members matters: app_ is built from dir_, and home_ from app_, and
  // members are initialised in the order they are declared. Destruction runs the other way, so the
  // environment guard goes before the folder it points to.
  TempDir dir_;
  fs::path app_ = dir_ / "app";
  EnvGuard home_{"ZULTO_VEZAV_HOME", app_.string()};
};

// ---------------------------------------------------------------------------
// Begin

TEST_F(Entries, begin_refuses_a_bad_entry_before_writing_anything) {
  // Each case spoils one thing in a valid request and names the exact sentence expected. Some
  // pairs mark a boundary: 81 characters against 80, 0 and 51 against 1 to 50, 1000001 for a
  // ticket. The count must be an integer in JSON too, so 5.0 and "5" fail. DIRAD has the same
  // shape as the accepted MAKER and is still refused, so shape alone does not decide a brand. The
  // last case gives three recipients to the default count of 2.
  struct Case {
    Json changes;
    std::string error;
  } cases[] = {
      {{{"kind", "Ticket"}}, "무엇을 만드는지 다시 골라 주세요."},
      {{{"kind", "photo"}}, "무엇을 만드는지 다시 골라 주세요."},
      {{{"kind", nullptr}}, "무엇을 만드는지 다시 골라 주세요."},
      {{{"title", "   "}}, "무엇을 만드는지 제목을 적어 주세요."},
      {{{"title", nullptr}}, "무엇을 만드는지 제목을 적어 주세요."},
      {{{"title", "a\nb"}}, "제목에는 줄바꿈이나 제어 문자를 넣을 수 없어요."},
      {{{"title", std::string(81, 'x')}}, "제목은(는) 80자까지 적을 수 있어요."},
      {{{"brand", "AB"}}, "브랜드 이름을 확인해 주세요."},
      {{{"brand", "ABCDEFGHIJKLM"}}, "브랜드 이름을 확인해 주세요."},
      {{{"brand", "Maker"}}, "브랜드 이름을 확인해 주세요."},
      {{{"brand", "MA_KER"}}, "브랜드 이름을 확인해 주세요."},
      {{{"brand", "RVN"}}, "브랜드 이름을 확인해 주세요."},
      {{{"brand", "DIRAD"}}, "브랜드 이름을 확인해 주세요."},
      {{{"brand", 5}}, "브랜드 이름을 확인해 주세요."},
      {{{"count", 0}}, "1부터 50까지 적어 주세요."},
      {{{"count", 51}}, "1부터 50까지 적어 주세요."},
      {{{"count", -1}}, "1부터 50까지 적어 주세요."},
      {{{"count", 5.0}}, "1부터 50까지 적어 주세요."},
      {{{"count", "5"}}, "1부터 50까지 적어 주세요."},
      {{{"kind", "ticket"}, {"count", 1000001}}, "1부터 1000000까지 적어 주세요."},
      {{{"fingerprint", kCid.substr(0, 45)}}, "파일 지문 모양이 올바르지 않습니다."},
      {{{"details", {{"template", "fancy"}}}}, "양식을 다시 골라 주세요."},
      {{{"kind", "certificate"}, {"details", {{"recipients", {"A", "B", "C"}}}}},
       "받는 사람이 장수보다 많아요."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.changes.dump());
    const auto got = begin(work(c.changes));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), c.error);
    // No case succeeds and the folder is shared by the whole loop, so a file written by any
    // earlier case would be caught here as well.
    EXPECT_FALSE(fs::exists(file()));
  }
}

TEST_F(Entries, begin_stores_the_entry_with_its_cleaned_details_in_order) {
  // Five recipients go in for a count of 3. Each is trimmed and the blanks at the end are dropped,
  // leaving three, so the request fits. The blank in the middle stays as an empty string, which
  // keeps "다라" in third place.
  const auto got = begin(work({{"kind", "certificate"},
                               {"count", 3},
                               {"title", " 수료증 "},
                               {"fingerprint", kCid},
                               {"details",
                                {{"recipients", {"가나", "  ", "다라", "", " "}},
                                 {"lang", "fr"},
                                 {"issuer", " 공방 "},
                                 {"unknown_key", 1},
                                 {"photo_slot", true},
                                 {"rows", {{{"course", "목공"}, {"date", "2025-03-01"}}, 7}}}}}));
  ASSERT_TRUE(got) << got.error();
  ASSERT_TRUE(got->is_string());
  const std::string id = *got;
  EXPECT_TRUE(create_history::valid_id(id));
  const Json e = stored()["entries"][0];
  // Checks order as well as presence. "lang" is missing because "fr" is dropped without an error,
  // and "unknown_key" is dropped too, while "template" appears although the request gave none.
  EXPECT_EQ(keys_in_order(e),
            (std::vector<std::string>{"id", "status", "at", "kind", "title", "brand", "count", "fingerprint",
                                      "names", "template", "recipients", "issuer", "photo_slot", "rows"}));
  EXPECT_EQ(e["id"], id);
  EXPECT_EQ(e["status"], "started");
  EXPECT_EQ(e["title"], "수료증");
  EXPECT_EQ(e["fingerprint"], kCid);
  EXPECT_EQ(e["template"], "course");
  EXPECT_EQ(e["recipients"].dump(), R"(["가나","","다라"])");
  // The row that was the number 7 becomes an empty object instead of being removed, so the rows
  // after such an entry would keep their positions.
  EXPECT_EQ(e["rows"].dump(), R"([{"course":"목공","date":"2025-03-01"},{}])");
  // A certificate of count 2 with two names and blanks after them passes; a second begin is a second entry.
  const auto again =
      begin(work({{"kind", "certificate"}, {"details", {{"recipients", {"A", "B", "", " "}}}}}));
  ASSERT_TRUE(again) << again.error();
  EXPECT_NE(*again, *got);
  EXPECT_EQ(stored()["entries"][1]["recipients"].dump(), R"(["A","B"])");
}

TEST_F(Entries, begin_keeps_the_details_each_kind_allows) {
  // One set of details is sent for all three kinds. A field that a kind does not take is left out
  // of the stored entry and does not make begin fail.
  const Json details = {{"template", "thanks"},
                        {"recipients", {"A"}},
                        {"photo_slot", false},
                        {"rows", {{{"grade", "1"}}}},
                        {"signer", "S"}};
  for (const std::string kind : {"work", "ticket", "certificate"}) {
    SCOPED_TRACE(kind);
    ASSERT_TRUE(begin(work({{"kind", kind}, {"count", 1}, {"details", details}})));
    const Json e = stored()["entries"].back();
    EXPECT_EQ(e.contains("template"), kind == "certificate");
    EXPECT_EQ(e.contains("recipients"), kind != "ticket");
    // Tests for the key and not its value: the request says false, and a certificate must store
    // that false rather than treat it as not given.
    EXPECT_EQ(e.contains("photo_slot"), kind == "certificate");
    EXPECT_EQ(e.contains("rows"), kind == "certificate");
    EXPECT_EQ(e["signer"], "S");
  }
  // Without a fingerprint, or an empty one, null is stored; a ticket may count a million.
  for (const Json& f : {Json(nullptr), Json(""), Json(7)}) {
    ASSERT_TRUE(begin(work({{"kind", "ticket"}, {"count", 1000000}, {"fingerprint", f}})));
    // A fingerprint that is not a string, like 7, is treated as none given. That differs from a
    // string of the wrong shape, which is refused in the first test.
    EXPECT_TRUE(stored()["entries"].back()["fingerprint"].is_null());
  }
}

TEST_F(Entries, details_cleaning_refuses_each_bad_field_with_its_sentence) {
  // One character past the 400 a description may have.
  std::string long_description(401, 'x');
  // These cases call the cleaning function directly, so no history file is involved. "rows" given
  // as an object is refused outright, although a bad element inside a rows array is tolerated. A
  // bad date in a row is reported with the row's number counted from one: the second row's month
  // 13 gives "2번째 줄". A tab is refused in the signer and in the description alike.
  struct Case {
    Json details;
    std::string error;
  } cases[] = {
      {{{"recipients", "A"}}, "받는 사람 목록을 확인해 주세요."},
      {{{"recipients", Json(std::vector<std::string>(51, "A"))}}, "받는 사람은 한 번에 50명까지예요."},
      {{{"recipients", {"A", 5}}}, "받는 사람 이름을(를) 확인해 주세요."},
      {{{"issued_on", "2025-1-01"}}, "발급일을 확인해 주세요."},
      {{{"issuer", std::string(81, 'x')}}, "발급자 이름은(는) 80자까지 적을 수 있어요."},
      {{{"signer", "a\tb"}}, "서명 이름에는 줄바꿈이나 제어 문자를 넣을 수 없어요."},
      {{{"description", 5}}, "설명을(를) 확인해 주세요."},
      {{{"description", "a\tb"}}, "설명에는 제어 문자를 넣을 수 없어요."},
      {{{"description", long_description}}, "설명은(는) 400자까지 적을 수 있어요."},
      {{{"file_name", std::string(201, 'x')}}, "파일 이름은(는) 200자까지 적을 수 있어요."},
      {{{"rows", {{"course", "x"}}}}, "명단 표를 확인해 주세요."},
      {{{"rows", Json(std::vector<Json>(51, Json::object()))}}, "받는 사람은 한 번에 50명까지예요."},
      {{{"rows", {{{"grade", std::string(31, 'x')}}}}}, "등급은(는) 30자까지 적을 수 있어요."},
      {{{"rows", {{{"date", "2025-01-01"}}, {{"date", "2025-13-01"}}}}}, "2번째 줄 발급일을 확인해 주세요."},
  };
  for (const auto& c : cases) {
    const auto got = create_history::clean_details(c.details, "certificate");
    ASSERT_FALSE(got) << c.details.dump();
    EXPECT_EQ(got.error(), c.error) << c.details.dump();
  }
  // A description may hold line breaks.
  const auto kept = create_history::clean_details({{"description", " 첫 줄\n둘째 줄 "}}, "work");
  ASSERT_TRUE(kept) << kept.error();
  // Only the outer blanks are trimmed; the line break inside stays.
  EXPECT_EQ((*kept)["description"], "첫 줄\n둘째 줄");
}

TEST_F(Entries, begin_is_refused_while_another_entrys_outcome_is_open) {
  // The time of 1 is far older than the thirty days after which unfinished entries are pruned. An
  // entry in "sending" must survive that and block the new one, because its outcome is still
  // unknown.
  store(with({{{"id", id_of(1)}, {"status", "sending"}, {"title", "봄 티켓"}, {"at", 1}}}));
  const std::string before = read_file(file());
  const auto got = begin(work());
  ASSERT_FALSE(got);
  EXPECT_EQ(
      got.error(),
      "SENT_UNKNOWN_PENDING: 보냈는지 아직 모르는 만들기가 있어요(봄 티켓). 기록될 때까지 기다린 뒤 「다시 "
      "확인」을 눌러 주세요 — 새로 만들면 같은 것을 두 번 태울 수 있어요.");
  // The refusal has to leave the file byte for byte as it was, so begin may not prune or rewrite
  // before this check.
  EXPECT_EQ(read_file(file()), before);
}

TEST_F(Entries, begin_prunes_stale_unfinished_entries_with_their_printouts_and_photos) {
  const std::int64_t now = create_history::now();
  const std::int64_t day = 86'400;
  // Entry 1 is five seconds past thirty days and entry 2 a full day past, so both go. Entry 3 is
  // ancient but done and stays. Entry 4 is a day inside the limit, so a slow run cannot tip it
  // over. Entry 5 has no time at all and is treated as stale.
  store(with({{{"id", id_of(1)}, {"status", "started"}, {"at", now - 30 * day - 5}},
              {{"id", id_of(2)}, {"status", "brand-sent"}, {"at", now - 31 * day}},
              {{"id", id_of(3)}, {"status", "done"}, {"at", 1}},
              {{"id", id_of(4)}, {"status", "started"}, {"at", now - 29 * day}},
              {{"id", id_of(5)}, {"status", "started"}}}));
  for (int i = 1; i <= 4; ++i) {
    print(id_of(i), "-1.html");
    photo(id_of(i));
  }
  const auto got = begin(work());
  ASSERT_TRUE(got) << got.error();
  const Json entries = stored()["entries"];
  // Entries 3 and 4 plus the new one. Survivors keep their order and the new entry goes to the
  // end.
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0]["id"], id_of(3));
  EXPECT_EQ(entries[1]["id"], id_of(4));
  EXPECT_EQ(entries[2]["id"], *got);
  EXPECT_FALSE(printed(id_of(1), "-1.html"));
  EXPECT_FALSE(has_photo(id_of(2)));
  EXPECT_TRUE(printed(id_of(3), "-1.html"));
  EXPECT_TRUE(has_photo(id_of(4)));
}

TEST_F(Entries, the_two_thousand_and_first_entry_pushes_out_the_oldest) {
  std::vector<Json> entries;
  const std::int64_t now = create_history::now();
  // Fills the history exactly to its limit. All are done and dated now, so pruning by age cannot
  // be what removes one.
  for (int i = 1; i <= 2000; ++i)
    entries.push_back({{"id", id_of(i)}, {"status", "done"}, {"at", now}});
  store(with(entries));
  print(id_of(1), ".html");
  photo(id_of(1));
  // The second entry gets a printout too, to show that only the files of the entry pushed out are
  // deleted.
  print(id_of(2), ".html");
  const auto got = begin(work());
  ASSERT_TRUE(got) << got.error();
  const Json after = stored()["entries"];
  ASSERT_EQ(after.size(), 2000u);
  EXPECT_EQ(after[0]["id"], id_of(2));
  // The size stays at 2000: the first entry left, the second moved to the front, and the new one
  // took the last place.
  EXPECT_EQ(after[1999]["id"], *got);
  EXPECT_FALSE(printed(id_of(1), ".html"));
  EXPECT_FALSE(has_photo(id_of(1)));
  EXPECT_TRUE(printed(id_of(2), ".html"));
}

// ---------------------------------------------------------------------------
// Details, get, list

TEST_F(Entries, details_replace_the_cleaned_fields_and_leave_the_rest) {
  // The count is 1 but three names were made, so the three recipients sent below are accepted: the
  // names raise the limit above the count.
  store(with({{{"id", id_of(1)},
               {"status", "done"},
               {"kind", "certificate"},
               {"count", 1},
               {"names", {"B#A", "B#B", "B#C"}},
               {"recipients", {"old"}},
               {"issuer", "old issuer"},
               {"file_name", "a.pdf"},
               {"lang", "ko"},
               {"rows", {{{"course", "c"}}}},
               {"photo_slot", true}}}));
  auto got = command(
      "create_history_details",
      {{"id", id_of(1)}, {"details", {{"recipients", {"A", "B", "C"}}, {"lang", "fr"}, {"file_name", "b"}}}});
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ((*got)["recipients"].dump(), R"(["A","B","C"])");
  // A text field left out of the new details is removed, not kept. The next lines show the
  // exceptions: an unusable "lang" leaves the stored "ko", the stored file name wins over the "b"
  // sent, and rows that were not mentioned stay.
  EXPECT_FALSE(got->contains("issuer"));
  EXPECT_EQ((*got)["lang"], "ko");
  EXPECT_EQ((*got)["file_name"], "a.pdf");
  EXPECT_TRUE(got->contains("rows"));
  EXPECT_EQ((*got)["template"], "course");
  // The answer is the entry as written to disk, so a caller can show it without reading it again.
  EXPECT_EQ(stored()["entries"][0], *got);
  // Three names were made: a fourth recipient is one too many, whatever the count.
  got = command("create_history_details",
                {{"id", id_of(1)}, {"details", {{"recipients", {"A", "B", "C", "D"}}}}});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "받는 사람이 장수보다 많아요.");
  // "rows" set to null removes the rows; "photo_slot" not given stays.
  got = command("create_history_details", {{"id", id_of(1)}, {"details", {{"rows", nullptr}}}});
  ASSERT_TRUE(got) << got.error();
  EXPECT_FALSE(got->contains("rows"));
  EXPECT_EQ((*got)["photo_slot"], true);
}

TEST_F(Entries, details_of_an_entry_with_nothing_made_and_no_count_accept_one_recipient) {
  // With no names and a count of 0 the limit does not fall to zero: one recipient still passes and
  // two are refused.
  store(with({{{"id", id_of(1)}, {"status", "started"}, {"kind", "work"}, {"count", 0}}}));
  EXPECT_TRUE(command("create_history_details", {{"id", id_of(1)}, {"details", {{"recipients", {"A"}}}}}));
  const auto two =
      command("create_history_details", {{"id", id_of(1)}, {"details", {{"recipients", {"A", "B"}}}}});
  ASSERT_FALSE(two);
  EXPECT_EQ(two.error(), "받는 사람이 장수보다 많아요.");
  // A well-formed id with no entry and a malformed id get different sentences. For "12" the id is
  // what is reported, even though the details are missing as well.
  EXPECT_EQ(command("create_history_details", {{"id", id_of(2)}, {"details", nullptr}}).error(),
            "그 기록을 찾지 못했어요.");
  EXPECT_EQ(command("create_history_details", {{"id", "12"}}).error(), "기록 번호가 올바르지 않아요.");
}

TEST_F(Entries, get_answers_the_entry_of_the_exact_id) {
  store(with({{{"id", id_of(0xab)}, {"status", "done"}, {"title", "T"}}}));
  const auto got = command("create_history_get", {{"id", id_of(0xab)}});
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ((*got)["title"], "T");
  // The id must contain letters for this to test anything, which is why it is 0xab and not a plain
  // digit. The uppercase form passes the check on shape, as "not found" shows, but the comparison
  // respects case.
  std::string upper = id_of(0xab);
  for (auto& ch : upper)
    ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  EXPECT_EQ(command("create_history_get", {{"id", upper}}).error(), "그 기록을 찾지 못했어요.");
  EXPECT_EQ(command("create_history_get", {{"id", "x"}}).error(), "기록 번호가 올바르지 않아요.");
}

TEST_F(Entries, the_list_puts_the_newest_finished_first_and_the_unfinished_after_in_begun_order) {
  // An integer "done_at" is what makes an entry finished here; entries 2 and 4 have no status at
  // all. Entry 3 holds 300.0, a floating-point number, so it counts as unfinished despite having
  // the largest value.
  store(with({{{"id", id_of(1)}, {"status", "started"}},
              {{"id", id_of(2)}, {"done_at", 100}},
              {{"id", id_of(3)}, {"done_at", 300.0}},
              {{"id", id_of(4)}, {"done_at", 200}},
              {{"id", id_of(5)}, {"status", "sending"}}}));
  const auto got = command("create_history_list");
  ASSERT_TRUE(got) << got.error();
  std::vector<std::string> order;
  for (const auto& e : *got)
    order.push_back(e["id"]);
  // Finished entries come by falling "done_at", 200 before 100, and then 1, 3 and 5 in the order
  // they stand in the file.
  EXPECT_EQ(order, (std::vector<std::string>{id_of(4), id_of(2), id_of(1), id_of(3), id_of(5)}));
  // Valid JSON that is not an object still counts as corrupt. Searching from position 0 and
  // expecting 0 tests for the prefix, leaving the rest of the message free.
  write_file(file(), "[]");
  EXPECT_EQ(command("create_history_list").error().rfind("CREATE_HISTORY_CORRUPT: ", 0), 0u);
}

// ---------------------------------------------------------------------------
// Forget and restart

TEST_F(Entries, forget_removes_the_entry_its_files_and_every_combined_printout) {
  store(with({{{"id", id_of(1)}, {"status", "done"}}, {{"id", id_of(2)}, {"status", "done"}}}));
  print(id_of(1), ".html");
  // The "-all" and "-list" files carry entry 2's id, yet forgetting entry 1 must delete them. Its
  // "-2.html" is an ordinary printout and stays with its entry.
  print(id_of(2), "-all.html");
  print(id_of(2), "-list.csv");
  print(id_of(2), "-2.html");
  photo(id_of(1));
  auto got = command("create_history_forget", {{"id", id_of(1)}});
  ASSERT_TRUE(got) << got.error();
  EXPECT_TRUE(got->is_null());
  ASSERT_EQ(stored()["entries"].size(), 1u);
  EXPECT_FALSE(printed(id_of(1), ".html"));
  EXPECT_FALSE(printed(id_of(2), "-all.html"));
  EXPECT_FALSE(printed(id_of(2), "-list.csv"));
  EXPECT_TRUE(printed(id_of(2), "-2.html"));
  EXPECT_FALSE(has_photo(id_of(1)));
  // No entry of that id: null all the same, after the same clean-up.
  print(id_of(2), "-all.html");
  got = command("create_history_forget", {{"id", id_of(9)}});
  ASSERT_TRUE(got) << got.error();
  EXPECT_FALSE(printed(id_of(2), "-all.html"));
}

TEST_F(Entries, forget_refuses_an_entry_whose_outcome_is_open) {
  // Both statuses mean the outcome is open. The seed replaces the whole file on each pass, so the
  // second status does not depend on the first.
  for (const std::string status : {"sending", "sent-unknown"}) {
    store(with({{{"id", id_of(1)}, {"status", status}}}));
    print(id_of(1), ".html");
    const std::string before = read_file(file());
    const auto got = command("create_history_forget", {{"id", id_of(1)}});
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(),
              "보냈는지 아직 모르는 기록이라 지우지 않았어요. 기록될 때까지 기다린 뒤 「다시 확인」을 눌러 "
              "주세요.");
    EXPECT_EQ(read_file(file()), before);
    EXPECT_TRUE(printed(id_of(1), ".html"));
  }
}

TEST_F(Entries, restart_moves_a_broken_file_aside_and_keeps_what_fingerprints_it_can) {
  const std::string healthy = "만든 기록은 멀쩡해요 — 새로 시작할 필요가 없어요.";
  // With no file at all there is nothing broken, so restart refuses in the same words as for an
  // intact empty history.
  EXPECT_EQ(command("create_history_restart").error(), healthy);
  store(with({}));
  EXPECT_EQ(command("create_history_restart").error(), healthy);

  // The text stops in the middle of an entry, so it cannot be parsed as a whole. Its fingerprint
  // list is still readable and holds one good value and one bad, "x", so just one is expected to
  // be rescued.
  const std::string broken = R"({"version":1,"fingerprints":[")" + kCid + R"(","x"],"entries":[{"id":)";
  write_file(file(), broken);
  const std::int64_t before = create_history::now();
  const auto got = command("create_history_restart");
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(keys_in_order(*got), (std::vector<std::string>{"kept", "fingerprints"}));
  const std::string kept = (*got)["kept"];
  // stoll reads the digits after the prefix and stops at ".json". Rebuilding the name from that
  // number on the next line proves that nothing else is in it, and the two clock readings bracket
  // the time.
  const std::int64_t at = std::stoll(kept.substr(std::string("create_history.corrupt-").size()));
  EXPECT_EQ(kept, "create_history.corrupt-" + std::to_string(at) + ".json");
  EXPECT_GE(at, before);
  EXPECT_LE(at, create_history::now());
  EXPECT_EQ((*got)["fingerprints"], 1);
  EXPECT_EQ(read_file(app_ / kept), broken);
  // The file moved aside must be readable and writable by its owner alone.
  EXPECT_EQ(testing_support::mode_of(app_ / kept), 0600);
  EXPECT_EQ(stored().dump(), R"({"version":1,"fingerprints":[")" + kCid + R"("],"entries":[]})");
  // The replacement file counts as healthy, so a second restart is refused and cannot move it
  // aside too.
  EXPECT_EQ(command("create_history_restart").error(), healthy);
}

TEST_F(Entries, restart_never_moves_a_broken_file_over_one_kept_before) {
  write_file(file(), "{");
  // Kept files for this second and the next few, as if restarted a moment ago.
  const std::int64_t now = create_history::now();
  // The name is made from the current second, so five of them are occupied, from now to now + 4.
  // The test relies on the command running within that span; later, the name would be free and the
  // move would succeed.
  for (std::int64_t t = now; t < now + 5; ++t)
    write_file(app_ / ("create_history.corrupt-" + std::to_string(t) + ".json"), "older");
  const auto got = command("create_history_restart");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "망가진 기록을 옆으로 옮기지 못했어요. 앱 자료 폴더 권한을 확인해 주세요.");
  // When the move fails, the broken file must still be in its place and not replaced by an empty
  // history, or its content would be lost.
  EXPECT_EQ(read_file(file()), "{");
  EXPECT_EQ(read_file(app_ / ("create_history.corrupt-" + std::to_string(now) + ".json")), "older");
}

TEST_F(Entries, restart_passes_on_a_read_failure_unchanged) {
  // A directory where the file should be makes reading fail even for a user whom permissions do
  // not stop. Restart must report that and not take it for a broken history to move aside.
  fs::create_directories(file());
  EXPECT_EQ(command("create_history_restart").error(),
            "만든 기록을 읽지 못했어요. 앱 자료 폴더 권한을 확인해 주세요.");
}

TEST_F(Entries, the_commands_answer_off_the_delivering_thread) {
  // They read and rewrite the whole file with its flushes; the window's thread never waits on that.
  for (const std::string name : {"create_history_list", "create_fingerprints", "create_history_restart"}) {
    std::promise<std::thread::id> answered;
    // The responder records which thread it runs on; the answer itself is ignored, so it does not
    // matter that restart refuses here.
    lib::deliver(lib::Call{"main", name, Json::object(), lib::Responder([&answered](lib::Answer) {
                             answered.set_value(std::this_thread::get_id());
                           })});
    // Waiting on the future keeps the promise, captured by reference, in scope until the answer
    // arrives. A command that gave no answer would hang the test here rather than fail it.
    EXPECT_NE(answered.get_future().get(), std::this_thread::get_id()) << name;
  }
}

}  // namespace
}  // namespace create_history_entries_test
