// Folder generations: what a stored generation holds and what it leaves when
// a step fails, the completeness check that restore and pruning trust, the
// day's generation, pruning to seven, and the daily archive copy's check.
#include "backup/backup_folders.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backup/backup.h"
#include "backup/backup_zip.h"
#include "common/json.h"
#include "support/command.h"
#include "support/killed_at.h"
#include "support/testing.h"

namespace backup_folders_test {
namespace {

namespace fs = std::filesystem;
using testing_support::EnvGuard;
using testing_support::TempDir;
using testing_support::read_file;
using testing_support::write_file;

// Both sentences are compared whole with the answers of backup_now, so any change of wording in
// the command has to be made here too.
constexpr const char* kBusy = "다른 백업이 진행 중입니다. 끝난 뒤 다시 눌러 주세요.";
constexpr const char* kNotAFolder = "폴더가 아닙니다. 저장할 폴더를 고르세요.";

// Passing an error code makes a folder that cannot be opened read as an empty set instead of
// throwing. Hidden names are included, so a comparison with an exact set also catches leftover dot
// files.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) out.insert(e.path().filename().string());
  return out;
}

// The digest is taken from the copy on disk, so the record agrees with its file until a test
// changes one of the two.
Json record_of(const fs::path& copies, const std::string& name, const std::string& what) {
  const auto d = backup::file_digest(copies / name);
  EXPECT_TRUE(d) << name;
  return backup::file_record(name, what, *d);
}

// Gives each test its own home, data and app folders, two source copies and a PreparedBackup
// describing them. The member order matters: root comes first because the initialisers after it
// read root.path(), and it is destroyed last.
class Generations : public testing::Test {
 protected:
  TempDir root;
  EnvGuard home{"HOME", (root.path() / "home").string()};
  EnvGuard data{"XDG_DATA_HOME", (root.path() / "share").string()};
  EnvGuard app{"ZULTO_VEZAV_HOME", (root.path() / "app").string()};
  fs::path copies = root.path() / "copies";
  fs::path out = root.path() / "out";
  backup::PreparedBackup prepared;

  // Appends to prepared.files rather than replacing it, so a test that calls this again must reset
  // prepared first. The order is relied on by index elsewhere: files[0] is the wallet and files[1]
  // is the shop file.
  void SetUp() override {
    fs::create_directories(root.path() / "app");
    fs::create_directories(out);
    // The size of 70000 is repeated in the expected record text, and the truncation case cuts this
    // file to 69999.
    write_file(copies / "wallet.dat", testing_support::pattern_bytes(70000, 3));
    write_file(copies / "shop.json", R"({"name":"카페"})");
    prepared.folder = copies;
    prepared.files.push_back(record_of(copies, "wallet.dat", "지갑 열쇠"));
    prepared.files.push_back(record_of(copies, "shop.json", "가게 이름·메뉴·사진·영업 정보 — 이 파일이 곧 가게입니다"));
  }

  // A complete generation at `dest`, made the way every caller makes one.
  fs::path stored(const fs::path& dest) {
    // A failed store is reported but does not stop the test, so dest is returned either way and
    // the caller's own checks still run.
    const auto r = backup::store_folder(prepared, dest);
    EXPECT_TRUE(r) << r.error();
    return dest;
  }
};

TEST_F(Generations, a_stored_generation_holds_the_copies_its_readme_and_its_record) {
  const fs::path dest = out / "Sablewick-0123456789abcdef";
  const auto answer = backup::store_folder(prepared, dest);
  ASSERT_TRUE(answer) << answer.error();

  // The order of the keys is checked here, which the value comparisons below do not do.
  EXPECT_EQ(testing_support::keys_in_order(*answer),
            (std::vector<std::string>{"done", "fail", "dest", "complete", "last", "warning"}));
  EXPECT_EQ((*answer)["done"], Json::parse(R"([{"name":"wallet.dat","path":")" + (dest / "wallet.dat").string() +
                                           R"("},{"name":"shop.json","path":")" + (dest / "shop.json").string() +
                                           R"("}])"));
  EXPECT_EQ((*answer)["fail"], Json::array());
  EXPECT_EQ((*answer)["dest"], dest.string());
  EXPECT_EQ((*answer)["complete"], true);
  EXPECT_EQ((*answer)["warning"], nullptr);
  EXPECT_EQ((*answer)["last"]["dest"], dest.string());
  EXPECT_EQ((*answer)["last"]["count"], 2);

  EXPECT_EQ(names_in(dest), (std::set<std::string>{"wallet.dat", "shop.json", "READ-ME.txt", ".backup-complete.json"}));
  EXPECT_EQ(read_file(dest / "wallet.dat"), read_file(copies / "wallet.dat"));
  EXPECT_EQ(read_file(dest / "shop.json"), R"({"name":"카페"})");
  // The whole text is compared, so the file names must appear in the order of prepared.files and
  // every line break counts.
  EXPECT_EQ(read_file(dest / "READ-ME.txt"),
            "Sablewick Desktop backup\n\nIncluded files / 포함한 파일:\nwallet.dat\nshop.json\n\n"
            "Not included / 포함하지 않음: blockchain, IPFS media, browser/PWA wallet and files, AI API keys.\n"
            "공개 장부, IPFS 파일창고 원본, 브라우저/PWA 지갑과 파일, AI API 키는 별도로 보관하세요.\n\n"
            "Restore / 되돌리기: 앱의 [이 컴퓨터] → [되돌리기]에서 이 백업을 고르세요.\n"
            "다른 컴퓨터에서는 백업 암호 또는 백업 열쇠가 필요합니다. 지갑 복구 단어와는 다릅니다.\n"
            "지갑을 복원하기 전에 Ravencoin 노드를 완전히 종료하세요. 같은 지갑을 여러 컴퓨터에서 동시에 사용하지 "
            "마세요.\n");
  const auto wallet = backup::file_digest(copies / "wallet.dat");
  const auto shop = backup::file_digest(copies / "shop.json");
  // Compared as raw text, not parsed, which fixes the key order, the lack of spaces and the
  // unescaped Korean. The "version 1.0" case further down depends on this layout, because it
  // replaces the character at offset 11.
  EXPECT_EQ(read_file(dest / ".backup-complete.json"),
            R"({"version":1,"files":[{"name":"wallet.dat","what":"지갑 열쇠","size":70000,"sha256":")" +
                wallet->sha256 +
                R"("},{"name":"shop.json","what":"가게 이름·메뉴·사진·영업 정보 — 이 파일이 곧 가게입니다","size":)" +
                std::to_string(shop->size) + R"(,"sha256":")" + shop->sha256 + R"("}]})");

  // Nothing but the generation is left beside it, and only this user reads it.
  EXPECT_EQ(names_in(out), (std::set<std::string>{dest.filename().string()}));
  EXPECT_EQ(testing_support::mode_of(dest), 0700u);
  EXPECT_EQ(testing_support::mode_of(dest / "wallet.dat"), 0600u);
  EXPECT_TRUE(backup::complete_snapshot(dest));
  EXPECT_EQ(Json::parse(read_file(root.path() / "app" / "backup-last.json"))["dest"], dest.string());
}

TEST_F(Generations, a_place_already_taken_is_refused_before_any_scratch_folder) {
  fs::create_directories(out / "empty");
  // The link's target is never created. A check that follows links would call this name free, so
  // the refusal has to come from looking at the link itself.
  fs::create_symlink(out / "nowhere", out / "dangling");
  // An existing folder is refused even when it is empty. The empty path gets a sentence of its
  // own, since there is no place to call taken.
  const std::pair<fs::path, std::string> cases[] = {
      {out / "empty", "이 백업 폴더에는 이미 자료가 있습니다. 새 폴더를 골라 다시 백업하세요."},
      {out / "dangling", "이 백업 폴더에는 이미 자료가 있습니다. 새 폴더를 골라 다시 백업하세요."},
      {"/", "이 백업 폴더에는 이미 자료가 있습니다. 새 폴더를 골라 다시 백업하세요."},
      {"", "백업 폴더를 다시 고르세요."},
  };
  for (const auto& [dest, sentence] : cases) {
    const auto r = backup::store_folder(prepared, dest);
    ASSERT_FALSE(r) << dest;
    EXPECT_EQ(r.error(), sentence) << dest;
  }
  // The exact set shows that no refusal left a scratch folder behind, and the next line that
  // nothing was put into the existing folder.
  EXPECT_EQ(names_in(out), (std::set<std::string>{"empty", "dangling"}));
  EXPECT_TRUE(names_in(out / "empty").empty());
}

TEST_F(Generations, a_failed_store_leaves_nothing_under_the_name_nor_beside_it) {
  struct Case {
    const char* what;
    // Runs after the fixture has been rebuilt, so it damages a fresh backup and may touch either
    // the copies on disk or the records.
    std::function<void(backup::PreparedBackup&)> spoil;
    std::string sentence;  // the answer begins with it
  };
  // Each case breaks one thing. Where the expected sentence ends in a colon, the detail after it
  // is left open, which is why only the beginning is compared.
  const std::vector<Case> cases = {
      {"a copy missing from the workspace", [&](auto&) { fs::remove(copies / "shop.json"); },
       "shop.json을 저장하지 못했습니다. 여유 공간을 확인하세요: "},
      {"a record without a name", [](auto& p) { p.files[1].erase("name"); }, "백업 파일 이름이 없습니다"},
      {"a copy that no longer matches its record",
       [](auto& p) { p.files[1]["sha256"] = std::string(64, '0'); },
       "백업을 검증하지 못했습니다. 여유 공간과 파일 권한을 확인한 뒤 다시 백업하세요."},
      {"a name that would leave the folder", [](auto& p) { p.files[1]["name"] = "../shop.json"; },
       "../shop.json을 저장하지 못했습니다. 여유 공간을 확인하세요: "},
  };
  for (const auto& c : cases) {
    // SetUp appends, so without this reset the second case would hold four records and index 1
    // would no longer be the only shop entry. Removing the copies as well clears what the previous
    // case did to them.
    prepared = backup::PreparedBackup();
    fs::remove_all(copies);
    SetUp();
    c.spoil(prepared);
    const auto r = backup::store_folder(prepared, out / "gen");
    ASSERT_FALSE(r) << c.what;
    EXPECT_TRUE(r.error().starts_with(c.sentence)) << c.what << ": " << r.error();
    EXPECT_TRUE(names_in(out).empty()) << c.what;
    // Seen from out or from copies, "../shop.json" is this path; seen from out/gen it would be
    // out/shop.json, which the check above already rules out.
    EXPECT_FALSE(fs::exists(root.path() / "shop.json")) << c.what;
  }
}

TEST_F(Generations, a_store_cut_short_at_any_file_call_leaves_nothing_or_a_complete_generation) {
  const fs::path dest = out / "gen";
  // The whole sweep runs twice, the second time with torn cuts, because a partly done call can
  // leave a different state from one that never happened.
  for (const bool tear : {false, true}) {
    bool finished = false;
    long at = 1;
    // Moves the cut one file call further each round until a run gets through uncut. The limit of
    // 500 ends the loop if that never happens, and the check on finished after the loop then
    // fails.
    for (; !finished && at < 500; ++at) {
      // The result of the store is dropped on purpose: a run that was cut has no answer to give,
      // so only what is on disk is judged.
      finished = testing_support::killed_at(
          &backup::use_folder_file_ops, [&] { (void)backup::store_folder(prepared, dest); }, at, tear);
      if (fs::exists(dest)) {
        EXPECT_TRUE(backup::complete_snapshot(dest)) << "cut at call " << at << (tear ? " (torn)" : "");
      }
      // A cut leaves at most a scratch folder beside it, never another name.
      for (const auto& name : names_in(out)) {
        EXPECT_TRUE(name == "gen" || name.starts_with(".sw-backup-")) << name << " at call " << at;
      }
      if (finished) {
        EXPECT_TRUE(fs::exists(dest));
      }
      // Each cut needs a free name. A generation left from the previous round would make the next
      // store refuse at once instead of reaching its writes.
      fs::remove_all(out);
      fs::create_directories(out);
    }
    EXPECT_TRUE(finished);
    // The increment runs once more after the finishing round, so a run that finishes at 10 leaves
    // 11 here and passes. A store that bypassed the replaced file calls would finish in the first
    // round and leave 2.
    EXPECT_GT(at, 10) << "the store makes its writes through the seam";
  }
}

TEST_F(Generations, a_record_that_cannot_be_written_is_a_warning_not_a_failure) {
  // A folder standing where the file should go blocks the write whatever rights the user has,
  // which removing permissions would not do for root.
  fs::create_directories(root.path() / "app" / "backup-last.json");
  const auto r = backup::store_folder(prepared, out / "gen");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["warning"], "백업 파일은 저장했지만 완료 시각을 기록하지 못했습니다. 설정 폴더 권한을 확인하세요.");
  EXPECT_TRUE(backup::complete_snapshot(out / "gen"));
}

// Rewrites the generation's record through `edit`.
void edit_record(const fs::path& gen, const std::function<void(Json&)>& edit) {
  // Only the record is rewritten, so a case can make it disagree with untouched files, or bring it
  // back into agreement after changing them.
  Json rec = Json::parse(read_file(gen / ".backup-complete.json"));
  edit(rec);
  write_file(gen / ".backup-complete.json", rec.dump());
}

// Every case works on its own copy of one good generation, so changes do not add up and the
// "untouched" case shows that copying alone does no harm.
TEST_F(Generations, only_a_record_that_still_agrees_with_its_files_is_complete) {
  const fs::path good = stored(out / "good");
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> change;
    bool complete;
  };
  // In the "version 1.0" case the text {"version":1 has its digit at offset 11, so the replacement
  // gives {"version":1.0. The number is equal but not written as an integer, and the record is
  // refused.
  const std::vector<Case> cases = {
      {"untouched", [](auto&) {}, true},
      {"an extra file and a changed README",
       [](const fs::path& g) {
         // Neither file is listed in the record, so the check has nothing to compare them with and
         // the generation stays complete.
         write_file(g / "extra.bin", "x");
         write_file(g / "READ-ME.txt", "changed");
       },
       true},
      {"version 1.0", [](const fs::path& g) { write_file(g / ".backup-complete.json",
                                                         read_file(g / ".backup-complete.json")
                                                             .replace(11, 1, "1.0")); },
       false},
      {"version 2", [](const fs::path& g) { edit_record(g, [](Json& r) { r["version"] = 2; }); }, false},
      {"no files", [](const fs::path& g) { edit_record(g, [](Json& r) { r["files"] = Json::array(); }); }, false},
      {"no wallet listed", [](const fs::path& g) { edit_record(g, [](Json& r) { r["files"].erase(0); }); }, false},
      {"an empty wallet",
       [](const fs::path& g) {
         write_file(g / "wallet.dat", "");
         // The record is made to match the emptied file in both size and digest, so the refusal
         // can only come from the rule that a wallet must not be empty.
         edit_record(g, [&](Json& r) {
           r["files"][0]["size"] = 0;
           r["files"][0]["sha256"] = backup::file_digest(g / "wallet.dat")->sha256;
         });
       },
       false},
      {"a listed file that is no backup file",
       [](const fs::path& g) {
         write_file(g / "notes.txt", "n");
         // Size and digest of the added entry are correct, which leaves its name as the only
         // reason to refuse it.
         edit_record(g, [&](Json& r) {
           r["files"].push_back(backup::file_record("notes.txt", "메모", *backup::file_digest(g / "notes.txt")));
         });
       },
       false},
      {"one byte changed",
       [](const fs::path& g) {
         auto s = read_file(g / "shop.json");
         // Flipping one bit turns the "a" of "name" into a backquote and keeps the length, so the
         // size still agrees and only the digest can notice.
         s[3] ^= 1;
         write_file(g / "shop.json", s);
       },
       false},
      {"a truncated wallet", [](const fs::path& g) { fs::resize_file(g / "wallet.dat", 69999); }, false},
      {"a listed file gone", [](const fs::path& g) { fs::remove(g / "shop.json"); }, false},
      {"the size as text", [](const fs::path& g) { edit_record(g, [](Json& r) { r["files"][1]["size"] = "14"; }); },
       false},
      {"no record", [](const fs::path& g) { fs::remove(g / ".backup-complete.json"); }, false},
      {"a record that is not JSON", [](const fs::path& g) { write_file(g / ".backup-complete.json", "{\"version\":1,"); },
       false},
  };
  int n = 0;
  for (const auto& c : cases) {
    const fs::path g = out / ("case" + std::to_string(n++));
    fs::copy(good, g, fs::copy_options::recursive);
    c.change(g);
    EXPECT_EQ(backup::complete_snapshot(g), c.complete) << c.what;
  }
  EXPECT_FALSE(backup::complete_snapshot(out / "missing"));
}

TEST_F(Generations, pruning_keeps_the_newest_seven_complete_automatic_generations) {
  const fs::path backups = root.path() / "backups";
  // Kept outside the pruned folder so that the template itself is not counted as a generation.
  const fs::path good = stored(out / "template");
  const auto put = [&](const std::string& name) { fs::copy(good, backups / name, fs::copy_options::recursive); };
  fs::create_directories(backups);
  for (int d = 1; d <= 7; ++d) put("2025-01-0" + std::to_string(d));
  fs::create_directories(backups / "2024-12-31");  // incomplete
  // This name and the next hold complete copies but do not have the shape of an automatic name, so
  // pruning must neither count nor delete them.
  put("2025-1-01");
  put("2025-01-01-old");
  backup::prune_complete_generations(backups);
  // Ten is the seven dated generations, the incomplete one and the two with other names.
  EXPECT_EQ(names_in(backups).size(), 10u) << "seven complete ones: nothing to delete";

  put("2025-01-08");
  put("2025-01-09");
  backup::prune_complete_generations(backups);
  // Nine complete automatic generations are now present, so the two oldest, 2025-01-01 and
  // 2025-01-02, go. 2024-12-31 is older still but stays, because incomplete folders are left
  // alone.
  EXPECT_EQ(names_in(backups),
            (std::set<std::string>{"2024-12-31", "2025-1-01", "2025-01-01-old", "2025-01-03", "2025-01-04",
                                   "2025-01-05", "2025-01-06", "2025-01-07", "2025-01-08", "2025-01-09"}));

  // A retry generation counts once more and sorts right after its day's.
  put("2025-01-05-retry-00000000000000ab");
  put("2025-01-04-retry-00000000000000ab");
  fs::remove(backups / "2025-01-04-retry-00000000000000ab" / "shop.json");  // incomplete: never counted
  backup::prune_complete_generations(backups);
  // Eight complete ones count here: 03, 04, 05, the retry of 05, 06, 07, 08 and 09. One is too
  // many, so 2025-01-03 goes, while the incomplete retry of 04 stays without taking a place.
  EXPECT_EQ(names_in(backups),
            (std::set<std::string>{"2024-12-31", "2025-1-01", "2025-01-01-old", "2025-01-04",
                                   "2025-01-04-retry-00000000000000ab", "2025-01-05",
                                   "2025-01-05-retry-00000000000000ab", "2025-01-06", "2025-01-07", "2025-01-08",
                                   "2025-01-09"}));
  // A missing folder must be passed over quietly; an exception here would fail the test.
  backup::prune_complete_generations(root.path() / "no such folder");
}

TEST(GenerationNames, the_shape_of_an_automatic_name) {
  // Only the shape is judged, not the calendar, so 2025-13-45 passes. After the date, nothing or
  // "-retry-" may follow; the part after that last hyphen may be empty, but the hyphen itself is
  // required.
  const std::pair<const char*, bool> cases[] = {
      {"2025-03-01", true},         {"2025-13-45", true},  {"2025-03-01-retry-", true},
      {"2025-03-01-retry-00ab", true}, {"2025-3-01", false}, {"2025-03-01-old", false},
      {"2025_03_01", false},        {"2025-03-0a", false}, {"2025-03-01-retry", false},
      {"", false},                  {"Sablewick-0000000000000000", false},
  };
  for (const auto& [name, ok] : cases) EXPECT_EQ(backup::automatic_generation_name(name), ok) << name;
  // The number is written as sixteen lower-case hex digits padded with zeros: 171 is ab. The
  // largest 64-bit value on the next line fills all sixteen, so names keep one length.
  EXPECT_EQ(backup::generation_name("/b", "2025-03-01-retry", 171), fs::path("/b/2025-03-01-retry-00000000000000ab"));
  EXPECT_EQ(backup::generation_name("/b", "Sablewick", ~0ull), fs::path("/b/Sablewick-ffffffffffffffff"));
  const auto a = backup::unique_generation("/b", "Sablewick");
  const auto b = backup::unique_generation("/b", "Sablewick");
  // The suffix is not predictable, so its form is matched by pattern, and two calls with the same
  // arguments must differ.
  EXPECT_TRUE(std::regex_match(a.filename().string(), std::regex("Sablewick-[0-9a-f]{16}"))) << a;
  EXPECT_NE(a, b);
}

TEST_F(Generations, the_days_generation_is_a_complete_one_of_its_name_or_a_retry) {
  const fs::path backups = root.path() / "backups";
  EXPECT_EQ(backup::complete_day(backups, "2025-03-01"), std::nullopt) << "no folder";
  fs::create_directories(backups / "2025-03-01");
  // A folder with the right name and a record file is not enough; "{}" lists no files, so the day
  // still has no generation.
  write_file(backups / "2025-03-01" / ".backup-complete.json", "{}");
  // A complete generation of another day, which must not be returned for 2025-03-01.
  stored(backups / "2025-02-28");
  EXPECT_EQ(backup::complete_day(backups, "2025-03-01"), std::nullopt);
  const fs::path retry = stored(backups / "2025-03-01-retry-00000000000000ab");
  // The incomplete folder with the plain name does not hide the retry: the search goes on to it
  // and returns its full path.
  EXPECT_EQ(backup::complete_day(backups, "2025-03-01"), retry);
}

// Builds the archive and its receipt by hand, so the check is tested without running a
// publication.
class DailyCopy : public testing::Test {
 protected:
  TempDir place;
  // An archive with the receipt the publication writes beside it.
  fs::path archive_with_receipt(bool locked, const std::string& day) {
    const auto paths = backup::daily_archive_paths(place.path(), locked);
    // The two lock kinds get different contents, so a receipt of one cannot match the archive of
    // the other.
    write_file(paths.archive, testing_support::pattern_bytes(5000, locked ? 1 : 2));
    // Size and digest come from the file just written, so the receipt agrees until a test changes
    // the archive.
    const auto d = backup::file_digest(paths.archive);
    Json receipt = Json::object();
    receipt["version"] = 1;
    receipt["day"] = day;
    receipt["at"] = 1740787200;
    receipt["size"] = d->size;
    receipt["sha256"] = d->sha256;
    write_file(paths.receipt, receipt.dump());
    return paths.archive;
  }
};

TEST_F(DailyCopy, the_days_copy_is_the_archive_of_that_lock_kind_with_a_matching_receipt_of_the_day) {
  const auto locked = backup::daily_archive_paths(place.path(), true);
  EXPECT_EQ(locked.archive, place.path() / "Sablewick-Backup" / "Sablewick.zip.ztlock");
  EXPECT_EQ(locked.receipt, place.path() / "Sablewick-Backup" / ".Sablewick.zip.ztlock.complete.json");
  EXPECT_EQ(backup::daily_archive_paths(place.path(), false).archive,
            place.path() / "Sablewick-Backup" / "Sablewick.zip");

  EXPECT_FALSE(backup::daily_copy_complete(place.path(), true, "2025-03-01")) << "nothing there";
  const auto archive = archive_with_receipt(true, "2025-03-01");
  EXPECT_TRUE(backup::daily_copy_complete(place.path(), true, "2025-03-01"));
  // Archive and receipt are unchanged here, so the day alone decides.
  EXPECT_FALSE(backup::daily_copy_complete(place.path(), true, "2025-03-02")) << "another day";
  EXPECT_FALSE(backup::daily_copy_complete(place.path(), false, "2025-03-01")) << "the other lock kind";
  auto bytes = read_file(archive);
  // The length stays at 5000 and the receipt is untouched, so the change shows only when the
  // archive is hashed again.
  bytes[100] ^= 1;
  write_file(archive, bytes);
  EXPECT_FALSE(backup::daily_copy_complete(place.path(), true, "2025-03-01")) << "changed after its receipt";
}

TEST_F(Generations, backup_now_refuses_a_place_that_is_no_folder_before_the_gate) {
  lib::Table table;
  backup::register_folder_commands(table);
  write_file(out / "file", "x");
  // Held until the test ends. With the gate taken, a bad folder that still answers kNotAFolder
  // proves that the place is checked before the gate is tried.
  auto permit = backup::GatePermit::try_take();
  ASSERT_TRUE(permit);
  for (const auto& dest : {std::string(), (out / "file").string(), (out / "missing").string()}) {
    Json args = Json::object();
    args["dest"] = dest;
    const auto r = testing_support::command(table, "backup_now", args);
    ASSERT_FALSE(r) << dest;
    EXPECT_EQ(r.error(), kNotAFolder) << dest;
  }
  Json args = Json::object();
  args["dest"] = out.string();
  // The folder is valid this time, so the call gets as far as the gate and finds it taken.
  const auto busy = testing_support::command(table, "backup_now", args);
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error(), kBusy);
  // Neither the refused places nor the busy answer may leave anything in the chosen folder.
  EXPECT_TRUE(names_in(out) == std::set<std::string>{"file"});
}

}  // namespace
}  // namespace backup_folders_test
