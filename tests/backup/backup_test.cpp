// The backup survey as the owner's machine view shows it: the eleven items in
// their order with what is on disk, the fixed list of what a backup leaves
// out, and the two records read back (moved to the folder in use, or null).
#include "backup/backup.h"

#include <cstdint>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "common/digest.h"
#include "common/hex.h"
#include "common/json.h"
#include "host/app_dir_move.h"
#include "host/paths.h"
#include "support/testing.h"

namespace backup_test {
namespace {

using testing_support::EnvGuard;
using testing_support::TempDir;

// Points the home, data and app folders into a temporary root, so no test reads or writes the
// user's own files. root has to be declared first: members are initialised in declaration order
// and the guards use its path.
class BackupSurvey : public testing::Test {
 protected:
  TempDir root;
  EnvGuard home{"HOME", root.path().string()};
  EnvGuard data{"XDG_DATA_HOME", (root.path() / "share").string()};
  EnvGuard app{"ZULTO_VEZAV_HOME", (root.path() / "app").string()};
};

TEST_F(BackupSurvey, lists_the_wallet_then_the_shop_files_with_what_is_there) {
  testing_support::write_file(root.path() / "app" / "shop.json", R"({"name":"카페"})");
  // A folder where a file is expected, to fix what the survey reports as present.
  std::filesystem::create_directories(root.path() / "app" / "tickets.json");
  const Json survey = backup::backup_survey();
  ASSERT_EQ(survey.size(), 4u);
  // Json keeps insertion order here: sorted by name, "automatic" would come first. The order is
  // part of the result, so the tests compare keys as a list.
  EXPECT_EQ(survey.begin().key(), "items");

  const char* kNames[] = {"wallet.dat",    "shop.json",   "shopkey.json",        "tickets.json",
                          "bookings.json", "passes.json", "create_history.json", "sessions.json",
                          "orders.json",   "fills.json",  "sweep.json"};
  const Json& items = survey["items"];
  ASSERT_EQ(items.size(), 11u);
  for (std::size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(items[i]["name"], kNames[i]);
    std::vector<std::string> keys;
    for (auto it = items[i].begin(); it != items[i].end(); ++it)
      keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"name", "path", "exists", "size", "why"}));
  }
  // The wallet comes from a different folder than the other items, the one given by
  // paths::vezav_dir(), while shop.json is in the app folder.
  EXPECT_EQ(items[0]["path"], (paths::vezav_dir() / "wallet.dat").string());
  EXPECT_EQ(items[0]["why"], "지갑 열쇠 — 이게 없으면 자산에 손도 못 댑니다");
  // A missing file stays in the list with exists false and size 0, so the list has eleven entries
  // whatever is on disk.
  EXPECT_EQ(items[0]["exists"], false);
  EXPECT_EQ(items[0]["size"], 0);
  EXPECT_EQ(items[1]["path"], (root.path() / "app" / "shop.json").string());
  EXPECT_EQ(items[1]["exists"], true);
  // The size is in bytes, not characters: the two Korean letters take three bytes each in UTF-8,
  // which makes 17 bytes for 13 characters.
  EXPECT_EQ(items[1]["size"], std::string(R"({"name":"카페"})").size());
  EXPECT_EQ(items[1]["why"], "가게 이름·메뉴·사진·영업 정보 — 이 파일이 곧 가게입니다");
  EXPECT_EQ(items[3]["exists"], true) << "a folder of that name counts as present";
  EXPECT_EQ(items[9]["why"], "이미 보낸 주문 — 없으면 복구한 뒤 같은 자산을 한 번 더 보냅니다");

  EXPECT_EQ(survey["excluded"], Json::parse(R"([{"name":"AI 열쇠","why":"복구 뒤 설정에서 다시 입력하세요."},
              {"name":"브라우저·PWA 지갑과 파일","why":"해당 웹앱에서 별도로 내보내세요."},
              {"name":"IPFS 파일창고 원본·공개 장부",
               "why":"IPFS 파일창고 원본은 별도로 보관하고, 공개 장부는 노드에서 다시 동기화하세요."}])"));
  // Without record files both keys are still present and hold null, which is why the survey has
  // four entries above.
  EXPECT_TRUE(survey["last"].is_null());
  EXPECT_TRUE(survey["automatic"].is_null());
}

TEST_F(BackupSurvey, reads_the_records_back_and_moves_an_old_folder_dest) {
  const auto legacy = paths::resolved_default().legacy;
  const auto folder = paths::resolved_default().folder;
  // If the two folders were the same, the moved path below would equal the stored one and the test
  // would prove nothing.
  ASSERT_NE(legacy, folder);
  testing_support::write_file(
      root.path() / "app" / "backup-last.json",
      R"({"at":1700000000,"dest":")" + (legacy / "backups" / "a.zip").string() + R"(","count":10})");
  testing_support::write_file(root.path() / "app" / "backup-auto-status.json",
                              R"({"dest":"/elsewhere/b.zip"})");
  Json survey = backup::backup_survey();
  // Only the legacy folder at the front of dest is replaced; the rest of the path, at and count
  // stay as written. The other record's dest lies outside that folder and comes back unchanged.
  EXPECT_EQ(survey["last"],
            Json({{"at", 1700000000}, {"dest", (folder / "backups" / "a.zip").string()}, {"count", 10}}));
  EXPECT_EQ(survey["automatic"], Json({{"dest", "/elsewhere/b.zip"}}));

  // A bare 7 is valid JSON without a dest to move, so it is returned as it is. Broken JSON gives
  // null, and the survey itself still succeeds.
  testing_support::write_file(root.path() / "app" / "backup-last.json", "7");
  testing_support::write_file(root.path() / "app" / "backup-auto-status.json", "{not json");
  survey = backup::backup_survey();
  EXPECT_EQ(survey["last"], 7);
  EXPECT_TRUE(survey["automatic"].is_null());
}

TEST_F(BackupSurvey, a_digest_streams_the_bytes_it_reads_and_names_what_it_cannot_read) {
  // Chunk edges: empty, one byte short of a chunk, exactly two chunks, just past one.
  for (const std::size_t size : {std::size_t{0}, std::size_t{65535}, std::size_t{131072}, std::size_t{65537}}) {
    std::string bytes(size, '\0');
    // Byte i is i * 31 + 7 cut to eight bits, so the file starts 7, 38, 69. Neighbouring bytes
    // differ, so a read that is one byte off changes the digest.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 31 + 7);
    const auto file = root.path() / "blob";
    testing_support::write_file(file, bytes);
    const auto digest = backup::file_digest(file);
    ASSERT_TRUE(digest) << digest.error();
    EXPECT_EQ(digest->size, size);
    // The expected value is hashed from the whole buffer in one go, so a chunk lost or counted
    // twice while streaming would show.
    EXPECT_EQ(digest->sha256, hex::encode(digest::sha256(bytes))) << size;
  }
  // A folder gets its own message, while a path that cannot be read gets the general one with the
  // system's reason behind it.
  std::filesystem::create_directories(root.path() / "app" / "shop.json");
  EXPECT_EQ(backup::file_digest(root.path() / "app" / "shop.json").error(),
            "백업 항목이 파일이 아닙니다. 원본 파일을 확인하세요.");
  const auto missing = backup::file_digest(root.path() / "nothing");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("파일을 읽지 못했습니다. 권한을 확인하세요: ")) << missing.error();
  // Some reason must follow the fixed lead. Its wording is not checked, as it comes from the
  // system.
  EXPECT_GT(missing.error().size(), std::string("파일을 읽지 못했습니다. 권한을 확인하세요: ").size());
}

TEST(BackupDay, is_the_utc_calendar_day) {
  // 2026-12-20 00:30 in Seoul is still the 19th in UTC.
  EXPECT_EQ(backup::day_text(1797694200), "2026-12-19");
  EXPECT_EQ(backup::day_text(0), "1970-01-01");
  // Times before 1970 are held at the first day; plain arithmetic would give 1969-12-31.
  EXPECT_EQ(backup::day_text(-5), "1970-01-01");
  // 2000 is divisible by 400 and so has a leap day, although most century years do not.
  EXPECT_EQ(backup::day_text(951782400), "2000-02-29");
  // The value depends on the clock, so only the shape is checked: ten characters with dashes at
  // positions 4 and 7.
  const std::string today = backup::today();
  ASSERT_EQ(today.size(), 10u);
  EXPECT_EQ(today[4], '-');
  EXPECT_EQ(today[7], '-');
}

TEST(BackupReadme, names_the_records_between_the_fixed_lines) {
  const std::string tail =
      "Not included / 포함하지 않음: blockchain, IPFS media, browser/PWA wallet and files, AI API keys.\n"
      "공개 장부, IPFS 파일창고 원본, 브라우저/PWA 지갑과 파일, AI API 키는 별도로 보관하세요.\n"
      "\n"
      "Restore / 되돌리기: 앱의 [이 컴퓨터] → [되돌리기]에서 이 백업을 고르세요.\n"
      "다른 컴퓨터에서는 백업 암호 또는 백업 열쇠가 필요합니다. 지갑 복구 단어와는 다릅니다.\n"
      "지갑을 복원하기 전에 Ravencoin 노드를 완전히 종료하세요. 같은 지갑을 여러 컴퓨터에서 동시에 사용하지 "
      "마세요.\n";
  // Two of the four entries have no usable name, one a number and one not an object. They are left
  // out without failing the text or leaving a blank line.
  const std::vector<Json> two = {Json{{"name", "wallet.dat"}}, Json{{"name", 7}}, Json{{"name", "shop.json"}},
                                 Json("not a record")};
  EXPECT_EQ(backup::backup_readme(two),
            "Sablewick Desktop backup\n\nIncluded files / 포함한 파일:\nwallet.dat\nshop.json\n\n" + tail);
  // The names are joined by newlines and followed by a blank line. With no names the join is
  // empty, so three newlines follow the heading.
  EXPECT_EQ(backup::backup_readme({}), "Sablewick Desktop backup\n\nIncluded files / 포함한 파일:\n\n\n" + tail);
}

TEST_F(BackupSurvey, the_default_parent_is_the_documents_folder_made_when_missing_else_home) {
  // The folder does not exist yet, so asking for the parent is also what creates it.
  EXPECT_EQ(backup::default_backup_parent(), root.path() / "Documents");
  EXPECT_TRUE(std::filesystem::is_directory(root.path() / "Documents"));
  struct stat meta {};
  ASSERT_EQ(::stat((root.path() / "Documents").c_str(), &meta), 0);
  // The mask drops the file type bits from st_mode and keeps the permission bits, which must give
  // access to the owner alone.
  EXPECT_EQ(meta.st_mode & 07777, 0700u);

  std::filesystem::remove(root.path() / "Documents");
  std::filesystem::create_directories(root.path() / "문서");
  // An existing 문서 is taken before a new Documents is made, so a Korean desktop does not get a
  // second documents folder.
  EXPECT_EQ(backup::default_backup_parent(), root.path() / "문서");

  std::filesystem::remove(root.path() / "문서");
  // The name is taken by a file, so the folder can neither be used nor made, and the home folder
  // is the fallback.
  testing_support::write_file(root.path() / "Documents", "a file, not a folder");
  EXPECT_EQ(backup::default_backup_parent(), root.path());
}

TEST_F(BackupSurvey, a_receipt_matches_only_its_files_size_and_digest) {
  const auto file = root.path() / "Sablewick.zip.ztlock";
  // These are 12 bytes, the number that the cases with a wrongly typed size repeat as 12.0, -12
  // and "12".
  testing_support::write_file(file, "locked bytes");
  const auto digest = backup::file_digest(file);
  ASSERT_TRUE(digest);
  EXPECT_EQ(backup::receipt_path(file), root.path() / ".Sablewick.zip.ztlock.complete.json");
  struct Case {
    const char* what;
    Json receipt;
    bool matches;
  };
  // The size must be a non-negative integer: 12.0 and "12" are refused although they name the
  // right amount. Extra keys such as version do not matter, but both size and digest must be there
  // and agree.
  const std::vector<Case> cases = {
      {"size and digest", {{"version", 9}, {"size", digest->size}, {"sha256", digest->sha256}}, true},
      {"size as a fraction", {{"size", 12.0}, {"sha256", digest->sha256}}, false},
      {"size negative", {{"size", -12}, {"sha256", digest->sha256}}, false},
      {"size as text", {{"size", "12"}, {"sha256", digest->sha256}}, false},
      {"another digest", {{"size", digest->size}, {"sha256", std::string(64, '0')}}, false},
      {"no digest", {{"size", digest->size}}, false},
      {"not an object", Json::array({digest->size, digest->sha256}), false},
  };
  for (const auto& c : cases) EXPECT_EQ(backup::matching_receipt_value(file, c.receipt), c.matches) << c.what;
  // The receipt is a correct one, but with no file to measure the answer is false, not an error.
  EXPECT_FALSE(backup::matching_receipt_value(root.path() / "gone", cases[0].receipt));

  EXPECT_FALSE(backup::matching_receipt(file)) << "no receipt file";
  testing_support::write_file(backup::receipt_path(file), cases[0].receipt.dump());
  // The whole receipt comes back, the version key included, not just the fields that were
  // compared.
  EXPECT_EQ(backup::matching_receipt(file), cases[0].receipt);
  // The receipt stays on disk, but the file is now 13 bytes with another digest, so it no longer
  // counts as confirmed.
  testing_support::write_file(file, "changed since");
  EXPECT_FALSE(backup::matching_receipt(file));
}

TEST_F(BackupSurvey, the_last_backup_record_is_written_whole_and_read_back) {
  ASSERT_TRUE(backup::record_backup("/media/usb/Sablewick-Backup/Sablewick.zip.ztlock", 11));
  const Json last = backup::last_backup();
  std::vector<std::string> keys;
  for (auto it = last.begin(); it != last.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"at", "dest", "count"}));
  // The time is taken from the clock, so only a lower bound in seconds can be checked.
  EXPECT_GT(last["at"].get<std::int64_t>(), 1700000000);
  EXPECT_EQ(last["dest"], "/media/usb/Sablewick-Backup/Sablewick.zip.ztlock");
  EXPECT_EQ(last["count"], 11);
  EXPECT_EQ(backup::backup_survey()["last"], last);

  std::filesystem::remove(root.path() / "app" / "backup-last.json");
  // A folder in the record's place makes the write fail for any user, including root, whom
  // permission bits would not stop.
  std::filesystem::create_directories(root.path() / "app" / "backup-last.json");
  // The message says first that the backup itself was stored, so the owner does not take a missing
  // record for a failed backup.
  EXPECT_EQ(backup::record_backup("/x", 1).error(),
            "백업 파일은 저장했지만 완료 시각을 기록하지 못했습니다. 설정 폴더 권한을 확인하세요.");
}

}  // namespace
}  // namespace backup_test
