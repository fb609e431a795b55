// The sample shop: counting what the data files hold, filling the marked
// sample in (copying aside what it replaces) and clearing it out again.
#include "shop/sample.h"

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "common/file_ops.h"
#include "common/json.h"
#include "support/command.h"
#include "support/testing.h"

namespace {

namespace fs = std::filesystem;
using testing_support::command;
using testing_support::EnvGuard;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// A data folder of its own for each test.
struct App {
  // dir is declared before home because home reads its path. The data folder is the temporary
  // folder itself, so what a command writes lands directly beside the files a test put there.
  TempDir dir;
  EnvGuard home{"ZULTO_VEZAV_HOME", dir.path().string()};
  fs::path operator/(const std::string& name) const { return dir / name; }
};

// Every file in the folder and its bytes ("/" for a folder).
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  // The map sorts by name, so two snapshots compare equal whatever order the directory is listed
  // in. It does not descend: a change inside a subfolder would go unseen.
  std::map<std::string, std::string> files;
  for (const auto& e : fs::directory_iterator(dir))
    files[e.path().filename().string()] = e.is_directory() ? "/" : read_file(e.path());
  return files;
}

Json json_file(const fs::path& p) {
  // Parsing drops the layout, so tests that compare dump() with a constant pin values and key
  // order but not indentation. Text that does not parse throws and fails the test.
  return Json::parse(read_file(p));
}

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  // EXPECT is used because ASSERT macros need a function returning void. If stat fails, the zeroed
  // struct makes the result 0, which matches no mode expected here.
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  // The mask drops the file type bits and keeps the permissions with setuid, setgid and sticky, so
  // a regular private file gives exactly 0600.
  return st.st_mode & 07777;
}

// Real data of an owner who has been at it for a while.
void put_real_data(const App& app) {
  // These give the counts the refusal test expects: one menu entry, one member, two sessions. The
  // tickets and bookings are in no count, yet a forced fill has to copy them too.
  write_file(app / "shop.json", R"({"name":"진짜 가게","menu":[{"name":"국밥","price":9000}],"hours":{}})");
  write_file(app / "passes.json", R"({"passes":[{"asset":"GYM/M#KIM","name":"김철수"}]})");
  write_file(app / "sessions.json", R"({"sessions":[{"id":"s-1","title":"요가"},{"id":"s-2"}]})");
  write_file(app / "tickets.json", R"({"tickets":[1,2,3]})");
  write_file(app / "bookings.json", R"({"bookings":[{"who":"이영희"}]})");
}

// Compared as exact text, so the order of the keys and of the walk's steps is part of what is
// tested. The counts agree with the constants below: four menu lines, four passes, two sessions.
constexpr const char* kFillAnswer =
    R"({"filled":true,"menu":4,"members":4,"sessions":2,)"
    R"("note":"공개 장부와 지갑은 건드리지 않았습니다. 전부 이 컴퓨터의 파일뿐입니다.",)"
    R"("walk":["내 가게 → 메뉴판: 가격 없는 줄이 어떻게 보이나",)"
    R"("내 가게 → 가게 정보: 좌표가 들어갔으니 지도에서 확인이 열리나",)"
    R"("출입·회원: 정상·곧만료·정지·횟수 네 가지가 다르게 보이나",)"
    R"("수업: 마감된 회차에서 취소하면 대기자가 올라오나",)"
    R"("손님 폰 QR: 사진 네 장이 실제로 뜨나"]})";

// The last menu line has a null price and a null image, which keeps the case of an unpriced line
// in the sample. The list has four entries, so a second fill sees a menu of 4.
constexpr const char* kSampleShop =
    R"({"name":"샘플 로스터리","name_en":"Sample Roastery","description":"샘플입니다 — 실제 가게가 아닙니다",)"
    R"("location":"서울 어딘가 1층","phone":"","pickup":true,"delivery":false,"payment_address":"",)"
    R"("lat":37.498095,"lon":127.02761,"icon":"QmZYRLyTXskYN89TSrhELMm5CCHRi3RyXCjSyABz8tRbvK","currency":"KRW",)"
    R"("menu":[{"name":"샘플 아메리카노","price":4500,"image":"Qmd23gcQWAZTKZrstpnXTPyUo4VsbtVL5bcuXmks4JQuCC"},)"
    R"({"name":"샘플 카페라떼","price":5000,"image":"QmbibWRDaWKyJKQPKjAr7N83ckz3eAyU34vKdWss1eUQF6"},)"
    R"({"name":"샘플 치즈케이크","price":6500,"image":"QmZ7vS5KRg9AT3ZkBMCo6TH8AV8gLauokonW3PbMuv1XHd"},)"
    R"({"name":"샘플 오늘의 원두","price":null,"image":null}]})";

// The passes and sessions of a fill at Unix time 0.
constexpr const char* kPassesAtZero =
    R"({"passes":[)"
    R"({"asset":"GYM/M#SAMPLE1","name":"김샘플","phone":"","kind":"period","expires":19700210,"visits_total":0,)"
    R"("visits_used":0,"visits":[],"frozen_at":0,"note":"샘플","issued":0,"updated":0},)"
    R"({"asset":"GYM/M#SAMPLE2","name":"이곧만료","phone":"","kind":"period","expires":19700104,"visits_total":0,)"
    R"("visits_used":0,"visits":[],"frozen_at":0,"note":"샘플","issued":0,"updated":0},)"
    R"({"asset":"GYM/M#SAMPLE3","name":"박정지","phone":"","kind":"period","expires":19700302,"visits_total":0,)"
    R"("visits_used":0,"visits":[],"frozen_at":0,"note":"샘플","issued":0,"updated":0},)"
    R"({"asset":"GYM/M#SAMPLE4","name":"최횟수","phone":"","kind":"punch","expires":0,"visits_total":10,)"
    R"("visits_used":8,"visits":[],"frozen_at":0,"note":"샘플","issued":0,"updated":0}]})";

// The start times are fixed text; just the "at" and "updated" stamps follow the fill's clock. The
// second class is full, with 2 seats taken by one booking for 2 people, which is why it has
// someone waiting.
constexpr const char* kSessionsAtZero =
    R"({"sessions":[)"
    R"({"id":"s-sample-1","title":"샘플 무료 뜨개질 교실","starts":"2026-08-25T19:30","minutes":90,"seats":10,)"
    R"("price":0,"currency":"KRW","place":"2층","note":"샘플",)"
    R"("booked":[{"name":"김샘플","phone":"","people":1,"at":0}],"waiting":[],"updated":0},)"
    R"({"id":"s-sample-2","title":"샘플 원두 클래스","starts":"2026-08-27T14:00","minutes":60,"seats":2,)"
    R"("price":20000,"currency":"KRW","place":"1층","note":"샘플",)"
    R"("booked":[{"name":"이곧만료","phone":"","people":2,"at":0}],)"
    R"("waiting":[{"name":"박대기","phone":"","people":1,"at":0}],"updated":0}]})";

// Goes through the command rather than the C++ function, so argument reading is covered as well.
// Passing the time in makes the dates and stamps in the written files repeatable.
lib::Answer fill(std::int64_t now, bool force) {
  return command("sample_fill", Json{{"nowUnix", now}, {"force", force}});
}

// ---------------------------------------------------------------------------
// Counting

TEST(SampleCheck, counts_every_entry_and_reads_what_it_cannot_parse_as_none) {
  // has_real_work is true as soon as one of the three counts is above zero, which the members-only
  // and sessions-only cases show. A torn file, a value that is no list, or a folder in a file's
  // place counts as 0 and does not make the check fail.
  const struct {
    const char* name;
    std::map<std::string, std::string> files;  // a value "/" makes a folder
    const char* want;
  } cases[] = {
      {"empty folder", {}, R"({"menu":0,"members":0,"sessions":0,"has_real_work":false})"},
      {"real entries",
       {{"shop.json", R"({"menu":[{},{},{}]})"},
        {"passes.json", R"({"passes":[1,2]})"},
        {"sessions.json", R"({"sessions":[{}]})"}},
       R"({"menu":3,"members":2,"sessions":1,"has_real_work":true})"},
      {"only members",
       {{"passes.json", R"({"passes":[{}]})"}},
       R"({"menu":0,"members":1,"sessions":0,"has_real_work":true})"},
      {"only sessions",
       {{"sessions.json", R"({"sessions":[{}]})"}},
       R"({"menu":0,"members":0,"sessions":1,"has_real_work":true})"},
      {"unparsable passes, menu not a list",
       {{"shop.json", R"({"menu":{"a":1}})"}, {"passes.json", R"({"passes":[1,)"}},
       R"({"menu":0,"members":0,"sessions":0,"has_real_work":false})"},
      {"lists under the wrong key or not lists",
       {{"passes.json", R"({"sessions":[1],"passes":"x"})"}, {"sessions.json", R"([[1,2]])"}},
       R"({"menu":0,"members":0,"sessions":0,"has_real_work":false})"},
      {"folders in place of files",
       {{"passes.json", "/"}, {"shop.json", "/"}},
       R"({"menu":0,"members":0,"sessions":0,"has_real_work":false})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case, so files of one case cannot add to the counts of the next.
    App app;
    for (const auto& [name, content] : c.files) {
      if (content == "/")
        fs::create_directories(app / name);
      else
        write_file(app / name, content);
    }
    const auto answer = command("sample_check");
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(answer->dump(), c.want);
  }
}

// ---------------------------------------------------------------------------
// Filling

TEST(SampleFill, fills_an_empty_folder_with_the_marked_sample) {
  App app;
  const auto answer = fill(0, false);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(answer->dump(), kFillAnswer);
  EXPECT_EQ(json_file(app / "shop.json").dump(), kSampleShop);
  EXPECT_EQ(json_file(app / "passes.json").dump(), kPassesAtZero);
  EXPECT_EQ(json_file(app / "sessions.json").dump(), kSessionsAtZero);
  // Nothing was there, so nothing was copied, and no temporary is left.
  const auto files = snapshot(app.dir.path());
  std::vector<std::string> names;
  for (const auto& [name, bytes] : files)
    names.push_back(name);
  // The exact list of names, sorted by the map, would also reveal a leftover temporary or an
  // unneeded copy, which separate checks for the three files would miss.
  EXPECT_EQ(names, (std::vector<std::string>{"passes.json", "sessions.json", "shop.json"}));
}

TEST(SampleFill, writes_the_data_files_pretty_and_private) {
  App app;
  ASSERT_TRUE(fill(1'700'000'000, false).has_value());
  // shop.json is left out of this loop: the layout and mode checked here are those of the two list
  // files.
  for (const char* name : {"passes.json", "sessions.json"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(mode_of(app / name), 0600u);
    const std::string text = read_file(app / name);
    // The text has to equal its own dump with two blanks of indentation, so even a trailing
    // newline would fail.
    EXPECT_EQ(text, Json::parse(text).dump(2));
  }
}

TEST(SampleFill, dates_the_passes_by_the_utc_day_of_now) {
  // The last days lie 40, 3 and 60 days after the UTC day of now. From 1 January 1970 that gives
  // 10 February, 4 January and 2 March. A time before 1970 must round down to its day: -1 belongs
  // to 31 December 1969, so the first pass ends on 9 February, where division truncating toward
  // zero would give the 10th.
  const struct {
    std::int64_t now;
    std::int64_t valid, soon, frozen;  // the three period passes' last days
  } cases[] = {
      {0, 19700210, 19700104, 19700302},
      {86'399, 19700210, 19700104, 19700302},  // still the first day
      {-1, 19700209, 19700103, 19700301},      // the last second of 1969
      {-31'536'000, 19690210, 19690104, 19690302},
      {1'709'251'199, 20240409, 20240303, 20240429},  // 29 February 2024, late
      {4'102'444'799, 21000209, 21000103, 21000301},  // 2100 is no leap year
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.now);
    App app;
    ASSERT_TRUE(fill(c.now, false).has_value());
    // The list is copied out of a temporary document, so it stays valid after this statement.
    const Json passes = json_file(app / "passes.json")["passes"];
    EXPECT_EQ(passes[0]["expires"], c.valid);
    EXPECT_EQ(passes[1]["expires"], c.soon);
    EXPECT_EQ(passes[2]["expires"], c.frozen);
    // The fourth pass is counted by visits, not by date, so its expiry stays 0 whatever now is.
    EXPECT_EQ(passes[3]["expires"], 0);
    // The frozen pass alone carries the time in frozen_at. The cases with a now other than 0 are
    // the ones that tell it apart from the other passes, whose frozen_at is 0.
    EXPECT_EQ(passes[2]["frozen_at"], c.now);
    EXPECT_EQ(passes[0]["frozen_at"], 0);
    for (const auto& p : passes) {
      EXPECT_EQ(p["issued"], c.now);
      EXPECT_EQ(p["updated"], c.now);
    }
    const Json sessions = json_file(app / "sessions.json")["sessions"];
    EXPECT_EQ(sessions[1]["waiting"][0]["at"], c.now);
    // The class times do not move with now, unlike the stamps.
    EXPECT_EQ(sessions[0]["starts"], "2026-08-25T19:30");
  }
}

TEST(SampleFill, a_second_fill_without_force_is_refused_and_changes_nothing) {
  App app;
  ASSERT_TRUE(fill(0, false).has_value());
  const auto before = snapshot(app.dir.path());
  // A different time is used on purpose of the comparison: if the fill did write, the stamps would
  // turn from 0 to 99 and the snapshots would differ.
  const auto answer = fill(99, false);
  ASSERT_FALSE(answer.has_value());
  // The sample counts as existing work like real data does, so the sentence gives the first fill's
  // own 4, 4 and 2.
  EXPECT_EQ(answer.error(), "이미 메뉴 4개, 회원 4명, 수업 2개가 있습니다. 샘플을 넣으면 덮어씁니다.");
  EXPECT_EQ(snapshot(app.dir.path()), before);
}

TEST(SampleFill, refuses_real_data_without_force_with_its_counts) {
  App app;
  put_real_data(app);
  const auto before = snapshot(app.dir.path());
  const auto answer = fill(0, false);
  ASSERT_FALSE(answer.has_value());
  // Two sessions were put in place but one menu entry and one member, so a mix-up of the session
  // count with the others would show.
  EXPECT_EQ(answer.error(), "이미 메뉴 1개, 회원 1명, 수업 2개가 있습니다. 샘플을 넣으면 덮어씁니다.");
  EXPECT_EQ(snapshot(app.dir.path()), before);
}

TEST(SampleFill, a_forced_fill_copies_every_data_file_aside_first) {
  App app;
  put_real_data(app);
  const auto before = snapshot(app.dir.path());
  const auto answer = fill(0, true);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(answer->dump(), kFillAnswer);
  // Five files are copied though the fill writes three: tickets and bookings are kept aside too,
  // and their originals must come through unchanged, as checked after the loop.
  for (const char* name : {"shop.json", "passes.json", "sessions.json", "tickets.json", "bookings.json"}) {
    SCOPED_TRACE(name);
    const std::string copy = std::string(name) + ".덮기전";
    EXPECT_EQ(read_file(app / copy), before.at(name));
    // The originals were made by the test helper, so this checks the mode given to the copy: the
    // data in it must be as private as in the data files.
    EXPECT_EQ(mode_of(app / copy), 0600u);
  }
  EXPECT_EQ(read_file(app / "tickets.json"), before.at("tickets.json"));
  EXPECT_EQ(read_file(app / "bookings.json"), before.at("bookings.json"));
  EXPECT_EQ(json_file(app / "passes.json").dump(), kPassesAtZero);
}

// Follows the numbering of copies of passes.json over four forced fills: the real data goes to the
// plain name, the first sample to ".2", the second to ".3", and the fourth fill adds none. A taken
// name is not overwritten, so the owner's data survives repeated fills.
TEST(SampleFill, a_second_forced_fill_keeps_the_copies_of_the_real_data) {
  App app;
  put_real_data(app);
  const auto real = snapshot(app.dir.path());
  ASSERT_TRUE(fill(0, true).has_value());
  const std::string first_sample = read_file(app / "passes.json");
  // Ten days later the sample has other dates and stamps, so its bytes differ from the first one
  // and that first one needs a copy of its own.
  ASSERT_TRUE(fill(86'400 * 10, true).has_value());
  EXPECT_EQ(read_file(app / "passes.json.덮기전"), real.at("passes.json"));
  EXPECT_EQ(read_file(app / "shop.json.덮기전"), real.at("shop.json"));
  EXPECT_EQ(read_file(app / "passes.json.덮기전.2"), first_sample);
  // Bytes that already have a copy need no further one.
  EXPECT_FALSE(fs::exists(app / "tickets.json.덮기전.2"));
  const std::string second_sample = read_file(app / "passes.json");
  // Same time as before, so this fill writes the same bytes again. What it replaces, the second
  // sample, had no copy yet and becomes ".3".
  ASSERT_TRUE(fill(86'400 * 10, true).has_value());
  EXPECT_EQ(read_file(app / "passes.json.덮기전.3"), second_sample);
  // The file now equals the copy ".3", so no ".4" may appear.
  ASSERT_TRUE(fill(86'400 * 10, true).has_value());
  EXPECT_FALSE(fs::exists(app / "passes.json.덮기전.4"));
  EXPECT_EQ(read_file(app / "passes.json.덮기전"), real.at("passes.json"));
}

// Neither file adds to the counts: the shop has settings but no menu, and the passes are cut off
// mid-entry. The fill therefore goes ahead without force, and the copies are what keeps the phone
// number and the torn text from being lost.
TEST(SampleFill, files_that_count_as_empty_are_still_copied_before_they_are_replaced) {
  App app;
  const std::string settings = R"({"name":"진짜 가게","phone":"02-000-0000"})";
  const std::string torn = R"({"passes":[{"asset":"GYM/M#KIM",)";
  write_file(app / "shop.json", settings);
  write_file(app / "passes.json", torn);
  const auto answer = fill(0, false);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(read_file(app / "shop.json.덮기전"), settings);
  EXPECT_EQ(read_file(app / "passes.json.덮기전"), torn);
  // There was no sessions.json to begin with, and a file that is absent gets no empty copy.
  EXPECT_FALSE(fs::exists(app / "sessions.json.덮기전"));
}

// Fails one kind of call on files whose name holds `needle`; the rest is real.
class FailOn : public file_ops::Ops {
 public:
  enum class Call { read, create, rename };
  FailOn(Call call, std::string needle) : call_(call), needle_(std::move(needle)) {}
  int make_dir(const fs::path& dir) override { return real().make_dir(dir); }
  int create(const fs::path& file, mode_t mode, file_ops::Create how) override {
    // Failures are returned as a negative errno, without touching the disk.
    if (hit(Call::create, file)) return -EACCES;
    return real().create(file, mode, how);
  }
  long write(int fd, std::string_view bytes) override { return real().write(fd, bytes); }
  int sync_file(int fd) override { return real().sync_file(fd); }
  int close(int fd) override { return real().close(fd); }
  int sync_dir(const fs::path& dir) override { return real().sync_dir(dir); }
  int rename(const fs::path& from, const fs::path& to) override {
    // Matched against the target, since that is the name the caller wants to end up with. The
    // source stays where it is, as after a real failed rename.
    if (hit(Call::rename, to)) return -EROFS;
    return real().rename(from, to);
  }
  int unlink(const fs::path& file) override { return real().unlink(file); }
  int read(const fs::path& file, std::string* out) override {
    // Returns before the real read, so out keeps what the caller had in it.
    if (hit(Call::read, file)) return -EIO;
    return real().read(file, out);
  }
  int lock(int fd, int operation) override { return real().lock(fd, operation); }

 private:
  static file_ops::Ops& real() { return file_ops::system(); }
  bool hit(Call call, const fs::path& file) const {
    // Looks at the file name alone, so the folder's path cannot match by accident. Being a
    // substring search, it also hits longer names: "passes.json" matches "passes.json.덮기전" too.
    return call == call_ && file.filename().string().find(needle_) != std::string::npos;
  }
  Call call_;
  std::string needle_;
};

// Installs the operations for one scope and passes nullptr at its end, also when an ASSERT returns
// early. It keeps no ownership: the object must outlive this one, so it has to be declared first.
struct SampleOpsInstalled {
  explicit SampleOpsInstalled(file_ops::Ops& ops) { sample::use_file_ops(&ops); }
  ~SampleOpsInstalled() { sample::use_file_ops(nullptr); }
};

// The cases fail at the first, a middle and the last copy, and at reading a source. In each the
// outcome is the same: an error naming the data file, and a folder exactly as before.
TEST(SampleFill, a_copy_that_cannot_be_made_stops_the_fill_and_changes_no_file) {
  const struct {
    const char* name;
    FailOn::Call call;
    const char* needle;
    bool force;
    const char* file;  // named in the sentence
  } cases[] = {
      {"first copy cannot be created", FailOn::Call::create, "shop.json.덮기전", true, "shop.json"},
      {"a later copy cannot be created", FailOn::Call::create, "sessions.json.덮기전", true, "sessions.json"},
      {"the last copy cannot be renamed", FailOn::Call::rename, "bookings.json.덮기전", true,
       "bookings.json"},
      {"a data file cannot be read", FailOn::Call::read, "passes.json", true, "passes.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    App app;
    put_real_data(app);
    // Taken before the failing operations are installed, so it shows the folder as the owner left
    // it.
    const auto before = snapshot(app.dir.path());
    FailOn ops(c.call, c.needle);
    const SampleOpsInstalled installed(ops);
    const auto answer = fill(0, c.force);
    ASSERT_FALSE(answer.has_value());
    // The sentence names the data file, not the copy's name. What follows the colon is the cause
    // and is left open.
    EXPECT_TRUE(answer.error().starts_with("덮어쓰기 전에 \"" + std::string(c.file) +
                                           "\" 파일을 따로 보관하지 못해 샘플을 넣지 않았습니다: "))
        << answer.error();
    // Comparing the whole folder also rules out leftovers: when the bookings copy fails, copies
    // made for other files must be gone again, and so must temporaries.
    EXPECT_EQ(snapshot(app.dir.path()), before);
  }
}

// The torn file counts as no members, so the refusal by counts does not protect it. The failed
// copy has to stop the fill instead.
TEST(SampleFill, an_unforced_fill_whose_copy_fails_leaves_the_unparsable_file) {
  App app;
  const std::string torn = R"({"passes":[{"asset":"GYM/M#KIM",)";
  write_file(app / "passes.json", torn);
  FailOn ops(FailOn::Call::create, "passes.json.덮기전");
  const SampleOpsInstalled installed(ops);
  const auto answer = fill(0, false);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(read_file(app / "passes.json"), torn);
  // The shop settings are the first thing a fill writes, so their absence shows that copying comes
  // before the first write.
  EXPECT_FALSE(fs::exists(app / "shop.json"));
}

// The write order is shop settings, passes, sessions, and a failure ends the fill without undoing
// earlier steps. With the passes blocked, shop.json is already the sample's while passes.json does
// not exist.
TEST(SampleFill, a_failed_write_stops_at_its_step) {
  const struct {
    const char* name;
    const char* blocked;  // a folder put where this file must go
    const char* error_start;
    bool shop_written, passes_written;
  } cases[] = {
      {"shop settings", "shop.json", "저장하지 못했습니다: ", false, false},
      {"passes", "passes.json.tmp", "passes.json: ", true, false},
      {"sessions", "sessions.json.tmp", "sessions.json: ", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    App app;
    // A folder cannot be opened for writing or replaced by renaming a file over it. Putting one at
    // the temporary's name blocks a single step and leaves the others working.
    fs::create_directories(app / c.blocked);
    const auto answer = fill(0, false);
    ASSERT_FALSE(answer.has_value());
    EXPECT_TRUE(answer.error().starts_with(c.error_start)) << answer.error();
    // Asks for a regular file because in the first case the blocking folder itself bears the name
    // shop.json, and exists() would be true for it.
    EXPECT_EQ(fs::is_regular_file(app / "shop.json"), c.shop_written);
    EXPECT_EQ(fs::exists(app / "passes.json"), c.passes_written);
    // Sessions come last, so in none of the three cases are they written.
    EXPECT_FALSE(fs::exists(app / "sessions.json"));
  }
}

TEST(SampleFill, arguments_of_the_wrong_kind_never_reach_the_fill) {
  App app;
  // Covers each key missing, a number given as text, and 1 in place of true. Three of the four
  // would be forced or near-forced fills, so a lenient reader would leave files in the folder and
  // fail the check at the end.
  for (const Json& args : {Json{{"nowUnix", 0}}, Json{{"force", true}},
                           Json{{"nowUnix", "0"}, {"force", true}}, Json{{"nowUnix", 0}, {"force", 1}}}) {
    SCOPED_TRACE(args.dump());
    EXPECT_FALSE(command("sample_fill", args).has_value());
  }
  EXPECT_TRUE(fs::is_empty(app.dir.path()));
}

// ---------------------------------------------------------------------------
// Clearing

TEST(SampleClear, takes_out_a_fresh_sample_whole) {
  App app;
  ASSERT_TRUE(fill(0, false).has_value());
  const auto answer = command("sample_clear");
  ASSERT_TRUE(answer.has_value()) << answer.error();
  // The two list files report how many entries went; the shop counts as one, whatever the length
  // of its menu.
  EXPECT_EQ(answer->dump(),
            R"({"removed":[{"what":"passes.json","count":4},{"what":"sessions.json","count":2},)"
            R"({"what":"shop.json","count":1}]})");
  // The file stays with an empty list rather than being deleted.
  EXPECT_EQ(json_file(app / "passes.json").dump(), R"({"passes":[]})");
  EXPECT_EQ(json_file(app / "sessions.json").dump(), R"({"sessions":[]})");
  const Json reset = json_file(app / "shop.json");
  EXPECT_FALSE(reset.contains("name"));
  EXPECT_FALSE(reset.contains("menu"));
  // The settings save carries the picture over, as it does for every save.
  EXPECT_EQ(reset.value("icon", Json()), "QmZYRLyTXskYN89TSrhELMm5CCHRi3RyXCjSyABz8tRbvK") << reset.dump();
  EXPECT_EQ(mode_of(app / "passes.json"), 0600u);
  // Clearing twice is harmless: the lists hold no marked entry and the shop has lost the sample's
  // name, so nothing is reported as removed.
  const auto again = command("sample_clear");
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->dump(), R"({"removed":[]})");
}

// A pass is judged by its asset, and by its id if it has no asset. The match is a case-sensitive
// prefix with no trimming, so "GYM/M#SAMPLE" alone goes while "GYM/M#sample2" and the one with a
// blank in front stay. An asset of 5 still counts as present, so that entry's id is not consulted.
// Three go: SAMPLE1, SAMPLE4 and the bare prefix.
TEST(SampleClear, removes_only_marked_entries_and_keeps_the_rest_in_order) {
  App app;
  write_file(app / "passes.json", R"({"passes":[
      {"asset":"GYM/M#SAMPLE1","name":"a"},
      {"asset":"GYM/M#KIM","name":"real"},
      {"asset":"GYM/M#sample2","name":"lower case"},
      {"asset":5,"id":"GYM/M#SAMPLE3","name":"asset not text"},
      {"id":"GYM/M#SAMPLE4","name":"judged by id"},
      {"asset":" GYM/M#SAMPLE5","name":"blank in front"},
      "GYM/M#SAMPLE6",
      {"asset":"GYM/M#SAMPLE","name":"bare prefix"}
    ],"other":1})");
  // The session prefix ends in a dash, so "s-sample" stays and "s-sample-2" goes. The entry with
  // asset "x" stays although its id matches, because asset is looked at first here too.
  write_file(app / "sessions.json", R"({"sessions":[
      {"id":"s-1","title":"real"},
      {"id":"s-sample-2"},
      {"id":"s-sample","title":"prefix cut short"},
      {"asset":"x","id":"s-sample-9","title":"judged by asset"},
      {"title":"no identifier"}
    ]})");
  const auto answer = command("sample_clear");
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(answer->dump(),
            R"({"removed":[{"what":"passes.json","count":3},{"what":"sessions.json","count":1}]})");
  // The rewritten document holds just its list: "other" from the input is not in the expected
  // text.
  EXPECT_EQ(json_file(app / "passes.json").dump(),
            R"({"passes":[{"asset":"GYM/M#KIM","name":"real"},{"asset":"GYM/M#sample2","name":"lower case"},)"
            R"({"asset":5,"id":"GYM/M#SAMPLE3","name":"asset not text"},)"
            R"({"asset":" GYM/M#SAMPLE5","name":"blank in front"},"GYM/M#SAMPLE6"]})");
  EXPECT_EQ(json_file(app / "sessions.json").dump(),
            R"({"sessions":[{"id":"s-1","title":"real"},{"id":"s-sample","title":"prefix cut short"},)"
            R"({"asset":"x","id":"s-sample-9","title":"judged by asset"},{"title":"no identifier"}]})");
}

TEST(SampleClear, keeps_entries_added_after_the_fill) {
  App app;
  ASSERT_TRUE(fill(0, false).has_value());
  Json passes = json_file(app / "passes.json");
  // The new pass goes behind the sample entries and the new session in front of them, so removal
  // is tried on both sides of what must stay. The files are also written back compact, which the
  // clear has to accept.
  passes["passes"].push_back(Json{{"asset", "GYM/M#LEE"}, {"name", "이진짜"}});
  write_file(app / "passes.json", passes.dump());
  Json sessions = json_file(app / "sessions.json");
  sessions["sessions"].insert(sessions["sessions"].begin(), Json{{"id", "s-77"}});
  write_file(app / "sessions.json", sessions.dump());
  ASSERT_TRUE(command("sample_clear").has_value());
  EXPECT_EQ(json_file(app / "passes.json").dump(), R"({"passes":[{"asset":"GYM/M#LEE","name":"이진짜"}]})");
  EXPECT_EQ(json_file(app / "sessions.json").dump(), R"({"sessions":[{"id":"s-77"}]})");
}

// With nothing to remove, a file must keep its exact bytes, not be rewritten in another layout.
// The shop is recognised by its full name as text: "샘플 로스터리 2호점" merely starts with it and stays,
// and so does a name held in an array.
TEST(SampleClear, leaves_files_without_marked_entries_untouched) {
  const struct {
    const char* name;
    std::map<std::string, std::string> files;
  } cases[] = {
      {"nothing at all", {}},
      {"only real entries",
       {{"passes.json", R"({"passes":[{"asset":"GYM/M#KIM"}]})"}, {"sessions.json", R"({"sessions":[]})"}}},
      {"lists that are not lists",
       {{"passes.json", R"({"passes":{"asset":"GYM/M#SAMPLE1"}})"},
        {"sessions.json", R"([{"id":"s-sample-1"}])"}}},
      {"unparsable files", {{"passes.json", R"({"passes":[{"asset":"GYM/M#SAMPLE1"})"}}},
      {"a renamed sample shop", {{"shop.json", R"({"name":"샘플 로스터리 2호점","menu":[]})"}}},
      {"a shop name that is not text", {{"shop.json", R"({"name":["샘플 로스터리"]})"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    App app;
    for (const auto& [name, content] : c.files)
      write_file(app / name, content);
    const auto before = snapshot(app.dir.path());
    const auto answer = command("sample_clear");
    ASSERT_TRUE(answer.has_value()) << answer.error();
    // An unreadable or oddly shaped file is no error for the clear; it answers with an empty list.
    EXPECT_EQ(answer->dump(), R"({"removed":[]})");
    EXPECT_EQ(snapshot(app.dir.path()), before);
  }
}

TEST(SampleClear, a_failed_write_stops_with_what_was_done_kept) {
  App app;
  ASSERT_TRUE(fill(0, false).has_value());
  // Blocks the temporary of the second step, so the clear has finished the passes and has not
  // reached the shop.
  fs::create_directories(app / "sessions.json.tmp");
  const auto answer = command("sample_clear");
  ASSERT_FALSE(answer.has_value());
  EXPECT_TRUE(answer.error().starts_with("sessions.json: ")) << answer.error();
  EXPECT_EQ(json_file(app / "passes.json").dump(), R"({"passes":[]})");
  // Both sample sessions are still there, so the failed save did not harm the old file, and
  // running the clear again can pick up from here.
  EXPECT_EQ(json_file(app / "sessions.json")["sessions"].size(), 2u);
  // The shop comes after the sessions and keeps the sample's name, by which a later clear can
  // still recognise it.
  EXPECT_EQ(json_file(app / "shop.json")["name"], "샘플 로스터리");
}

}  // namespace
