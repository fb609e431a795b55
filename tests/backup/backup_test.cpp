// The backup survey as the owner's machine view shows it: the eleven items in
// their order with what is on disk, the fixed list of what a backup leaves
// out, and the two records read back (moved to the folder in use, or null).
#include "backup/backup.h"

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "host/app_dir_move.h"
#include "host/paths.h"
#include "support/testing.h"

namespace backup_test {
namespace {

using testing_support::EnvGuard;
using testing_support::TempDir;

class BackupSurvey : public testing::Test {
 protected:
  TempDir root;
  EnvGuard home{"HOME", root.path().string()};
  EnvGuard data{"XDG_DATA_HOME", (root.path() / "share").string()};
  EnvGuard app{"ZULTO_VEZAV_HOME", (root.path() / "app").string()};
};

TEST_F(BackupSurvey, lists_the_wallet_then_the_shop_files_with_what_is_there) {
  testing_support::write_file(root.path() / "app" / "shop.json", R"({"name":"카페"})");
  std::filesystem::create_directories(root.path() / "app" / "tickets.json");
  const Json survey = backup::backup_survey();
  ASSERT_EQ(survey.size(), 4u);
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
  EXPECT_EQ(items[0]["path"], (paths::vezav_dir() / "wallet.dat").string());
  EXPECT_EQ(items[0]["why"], "지갑 열쇠 — 이게 없으면 자산에 손도 못 댑니다");
  EXPECT_EQ(items[0]["exists"], false);
  EXPECT_EQ(items[0]["size"], 0);
  EXPECT_EQ(items[1]["path"], (root.path() / "app" / "shop.json").string());
  EXPECT_EQ(items[1]["exists"], true);
  EXPECT_EQ(items[1]["size"], std::string(R"({"name":"카페"})").size());
  EXPECT_EQ(items[1]["why"], "가게 이름·메뉴·사진·영업 정보 — 이 파일이 곧 가게입니다");
  EXPECT_EQ(items[3]["exists"], true) << "a folder of that name counts as present";
  EXPECT_EQ(items[9]["why"], "이미 보낸 주문 — 없으면 복구한 뒤 같은 자산을 한 번 더 보냅니다");

  EXPECT_EQ(survey["excluded"], Json::parse(R"([{"name":"AI 열쇠","why":"복구 뒤 설정에서 다시 입력하세요."},
              {"name":"브라우저·PWA 지갑과 파일","why":"해당 웹앱에서 별도로 내보내세요."},
              {"name":"IPFS 파일창고 원본·공개 장부",
               "why":"IPFS 파일창고 원본은 별도로 보관하고, 공개 장부는 노드에서 다시 동기화하세요."}])"));
  EXPECT_TRUE(survey["last"].is_null());
  EXPECT_TRUE(survey["automatic"].is_null());
}

TEST_F(BackupSurvey, reads_the_records_back_and_moves_an_old_folder_dest) {
  const auto legacy = paths::resolved_default().legacy;
  const auto folder = paths::resolved_default().folder;
  ASSERT_NE(legacy, folder);
  testing_support::write_file(
      root.path() / "app" / "backup-last.json",
      R"({"at":1700000000,"dest":")" + (legacy / "backups" / "a.zip").string() + R"(","count":10})");
  testing_support::write_file(root.path() / "app" / "backup-auto-status.json",
                              R"({"dest":"/elsewhere/b.zip"})");
  Json survey = backup::backup_survey();
  EXPECT_EQ(survey["last"],
            Json({{"at", 1700000000}, {"dest", (folder / "backups" / "a.zip").string()}, {"count", 10}}));
  EXPECT_EQ(survey["automatic"], Json({{"dest", "/elsewhere/b.zip"}}));

  testing_support::write_file(root.path() / "app" / "backup-last.json", "7");
  testing_support::write_file(root.path() / "app" / "backup-auto-status.json", "{not json");
  survey = backup::backup_survey();
  EXPECT_EQ(survey["last"], 7);
  EXPECT_TRUE(survey["automatic"].is_null());
}

}  // namespace
}  // namespace backup_test
