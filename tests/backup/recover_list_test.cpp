// The restorable list: which generation folders of this computer count, how
// each is graded and offered, and how they join the finder's answer.
#include "backup/recover_list.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "backup/backup.h"
#include "backup/backup_folders.h"
#include "common/json.h"
#include "support/command.h"
#include "support/testing.h"

namespace recover_list_test {
namespace {

namespace fs = std::filesystem;
using testing_support::EnvGuard;
using testing_support::TempDir;
using testing_support::write_file;

// Sets access and modification time alike, on a link itself and not its target. The ASSERT returns
// only from this helper: a failure is recorded, but the calling test carries on.
void set_mtime(const fs::path& p, std::int64_t unix_seconds) {
  const timespec times[2] = {{unix_seconds, 0}, {unix_seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

// Generations live under a temporary root, and the completeness check is a plain lookup in a list
// of accepted paths. A test thereby decides the verdict for each folder without building a valid
// record.
class RestorableList : public testing::Test {
 protected:
  Json list() { return recover::restore_files::backup_list(gens, check); }
  Json all(std::vector<backup_find::Place> places = {}) {
    return recover::backup_folders_at(gens, places, check);
  }
  // Builds one generation folder and returns its path. The record is just "{}", because here only
  // its presence matters; whether it passes is decided by the accepted list.
  fs::path gen(const std::string& name, bool record = false, bool wallet = true) {
    const auto p = gens / name;
    fs::create_directories(p);
    if (wallet) write_file(p / "wallet.dat", "wallet of " + name);
    if (record) write_file(p / ".backup-complete.json", "{}");
    return p;
  }

  TempDir root;
  fs::path gens = root / "backups";
  std::vector<fs::path> accepted;
  // The lambda captures the fixture and reads the list when called, so a test may fill it after
  // creating folders. Paths are compared exactly, so the code under test must pass the same
  // spelling as the generations root joined with the name.
  backup_find::CompleteCheck check = [this](const fs::path& p) {
    return std::find(accepted.begin(), accepted.end(), p) != accepted.end();
  };
};

TEST_F(RestorableList, only_dated_real_folders_count_greatest_name_first) {
  // The suffix takes one or more hex digits. "2025-13-45" counts because only the shape of the
  // date is tested, not the calendar.
  for (const char* counted : {"2025-03-01", "2025-03-01-retry-0a", "2025-03-02", "2025-03-01-retry-ff",
                              "2025-03-01-retry-0", "2025-13-45"})
    gen(counted);
  // Each name misses the pattern in one way: no digit after the suffix, a one-digit month, a stray
  // letter, a non-hex "g", a cut-off suffix.
  for (const char* not_counted :
       {"2025-03-01-retry-", "2025-3-01", "2025-03-01x", "2025-03-01-retry-0g", "2025-03-01-retr"})
    gen(not_counted);
  write_file(gens / "2025-04-01-retry-1", "a file");
  // The link has a valid name and leads to a real generation, yet must not count; if followed, it
  // would list the same backup twice.
  fs::create_directory_symlink(gens / "2025-03-02", gens / "2025-05-05");
  const Json listing = list();
  EXPECT_EQ(listing["root"], gens.string());
  std::vector<std::string> days;
  for (const auto& row : listing["folders"])
    days.push_back(row["day"]);
  // Names sort as plain text, descending: "ff" beats "0a" as 'f' is above '0', "0a" beats "0" by
  // being longer, and the bare date comes last because it is a prefix of its retries.
  EXPECT_EQ(days, (std::vector<std::string>{"2025-13-45", "2025-03-02", "2025-03-01-retry-ff",
                                            "2025-03-01-retry-0a", "2025-03-01-retry-0", "2025-03-01"}));
}

TEST_F(RestorableList, each_generation_is_graded_by_its_record) {
  const auto good = gen("2025-03-03", true);
  const auto bad = gen("2025-03-02", true);
  const auto old = gen("2025-03-01", false, false);
  // Only one of the two recorded folders is accepted. The other has a record that fails the check,
  // which grades it invalid, while the folder without a record is graded legacy.
  accepted = {good};
  const Json rows = list()["folders"];
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], Json({{"day", "2025-03-03"},
                           {"path", good.string()},
                           {"wallet", true},
                           {"complete", true},
                           {"verification", "complete"},
                           {"warning", ""}}));
  EXPECT_EQ(rows[1], Json({{"day", "2025-03-02"},
                           {"path", bad.string()},
                           {"wallet", true},
                           {"complete", false},
                           {"verification", "invalid"},
                           {"warning", "백업 내용이 완료 기록과 다릅니다. 다른 백업을 골라 주세요."}}));
  // A missing wallet shows in its own field and does not change the grade or drop the row.
  EXPECT_EQ(rows[2],
            Json({{"day", "2025-03-01"},
                  {"path", old.string()},
                  {"wallet", false},
                  {"complete", false},
                  {"verification", "legacy"},
                  {"warning", "이전 형식의 백업입니다. 완전한 백업인지 아직 검증되지 않았습니다."}}));
}

TEST_F(RestorableList, offered_generations_join_the_finder_and_refused_ones_close_the_rejects) {
  const auto good = gen("2025-03-01-retry-1a", true);
  const auto old = gen("2025-02-01");
  const auto bad = gen("2025-01-01", true);
  accepted = {good};
  // Times are set after the folders are filled, since creating a file updates its directory's
  // time. The record gets 3000 and its folder 1, so the expected 3000 can only come from the
  // record.
  set_mtime(good / ".backup-complete.json", 3000);
  set_mtime(good, 1);
  set_mtime(old, 2000);
  // Something the finder turns down at a place, so the order of the rejects shows.
  const auto desktop = root / "Desktop";
  write_file(desktop / "Sablewick-Backup" / "Sablewick.zip", "not a zip");
  const Json answer = all({{"바탕화면", desktop}});
  EXPECT_EQ(testing_support::keys_in_order(answer),
            (std::vector<std::string>{"root", "folders", "items", "rejected"}));
  EXPECT_EQ(answer["folders"].size(), 3u);
  ASSERT_EQ(answer["items"].size(), 2u) << answer.dump(1);
  // The name keeps the retry suffix while the day is cut to the date: "2025-03-01-retry-1a" gives
  // "2025-03-01".
  EXPECT_EQ(answer["items"][0], Json({{"kind", "folder"},
                                      {"path", good.string()},
                                      {"name", "2025-03-01-retry-1a"},
                                      {"day", "2025-03-01"},
                                      {"place", "이 컴퓨터"},
                                      {"scheme", "app"},
                                      {"previous", false},
                                      {"locked", false},
                                      {"at", 3000},
                                      {"verification", "complete"}}));
  EXPECT_EQ(answer["items"][1]["path"], old.string());
  EXPECT_EQ(answer["items"][1]["at"], 2000);  // no record: the folder's own time
  EXPECT_EQ(answer["items"][1]["verification"], "legacy");
  // All three generations stay in the folder rows, but the refused one moves from the items to the
  // rejects, after what the finder turned down.
  ASSERT_EQ(answer["rejected"].size(), 2u);
  EXPECT_EQ(answer["rejected"][0]["why"], "백업 파일 형식이 아닙니다.");
  EXPECT_EQ(answer["rejected"][1],
            Json({{"path", bad.string()},
                  {"place", "이 컴퓨터"},
                  {"why", "백업 내용이 완료 기록과 다릅니다. 다른 백업을 골라 주세요."}}));
}

TEST_F(RestorableList, no_generations_folder_still_runs_the_finder) {
  const Json answer = all();
  EXPECT_EQ(answer, Json({{"root", gens.string()},
                          {"folders", Json::array()},
                          {"items", Json::array()},
                          {"rejected", Json::array()}}));
  // The date is the name's first ten bytes, unless they would cut a character.
  const Json odd = Json({{"folders", Json::array({{{"path", "/x1"}, {"day", 5}},
                                                  {{"path", "/x2"}, {"day", "2025-03-0é1"}},
                                                  {{"path", "/x3"}, {"day", "2025-03-01-é"}}})}});
  // In "2025-03-0é1" the first nine bytes are ASCII and é takes bytes ten and eleven, so a cut at
  // ten would split it and the whole name is kept. In "2025-03-01-é" the cut falls before the
  // hyphen. A day that is not a string gives null.
  const Json combined = recover::combined_backups(odd, {}, check);
  ASSERT_EQ(combined["items"].size(), 3u);
  EXPECT_EQ(combined["items"][0]["day"], nullptr);
  EXPECT_EQ(combined["items"][1]["day"], "2025-03-0é1");
  EXPECT_EQ(combined["items"][2]["day"], "2025-03-01");
}

TEST(RestorableListCommand, backup_folders_lists_the_data_folders_generations) {
  TempDir root;
  EnvGuard app{"ZULTO_VEZAV_HOME", (root / "app").string()};
  // The home folder is moved as well, so backups in the real home of whoever runs the tests cannot
  // add items to the count below.
  EnvGuard home{"HOME", (root / "home").string()};
  write_file(root / "app" / "backups" / "2025-03-01" / "wallet.dat", "w");
  lib::Table table;
  recover::register_list_commands(table);
  const auto answer = testing_support::command(table, "backup_folders");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["root"], (root / "app" / "backups").string());
  ASSERT_EQ((*answer)["items"].size(), 1u) << answer->dump(1);
  // With no record written, the registered command can answer legacy without a valid completeness
  // record having to be built.
  EXPECT_EQ((*answer)["items"][0]["verification"], "legacy");
}

}  // namespace
}  // namespace recover_list_test
