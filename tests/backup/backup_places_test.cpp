// Where backups may go: the owner's USB switch with its forgiving reading,
// the cloud folders found in the home folder (each folder once, named by the
// first source that finds it), the default place and the cloud it travels
// with, and the short place texts of messages.
#include "backup/backup_places.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/json.h"
#include "host/paths.h"
#include "support/command.h"
#include "support/testing.h"

namespace backup_places_test {
namespace {

namespace fs = std::filesystem;
using testing_support::EnvGuard;
using testing_support::TempDir;
using testing_support::write_file;

class Places : public testing::Test {
 protected:
  TempDir root;
  fs::path home = root.path() / "home";
  fs::path app = root.path() / "app";
  EnvGuard home_var{"HOME", home.string()};
  EnvGuard data{"XDG_DATA_HOME", (root.path() / "share").string()};
  EnvGuard app_var{"ZULTO_VEZAV_HOME", app.string()};
  EnvGuard storage{"SABLEWICK_CLOUD_STORAGE", (home / "Library" / "CloudStorage").string()};
  EnvGuard drive_roots{"SABLEWICK_DRIVE_ROOTS", (root.path() / "media").string()};
  EnvGuard one_drive{"OneDrive", std::nullopt};
  EnvGuard one_consumer{"OneDriveConsumer", std::nullopt};
  EnvGuard one_commercial{"OneDriveCommercial", std::nullopt};
  EnvGuard appdata{"APPDATA", std::nullopt};
  EnvGuard localappdata{"LOCALAPPDATA", std::nullopt};

  void SetUp() override { fs::create_directories(home); }
  void dir(const fs::path& p) { fs::create_directories(p); }
};

std::vector<std::pair<std::string, std::string>> listed() {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& p : backup::cloud_folder_list()) out.emplace_back(p.name, p.path.string());
  return out;
}

TEST_F(Places, the_usb_switch_reads_locked_unless_the_file_says_false) {
  const fs::path file = app / "backup-usb.json";
  EXPECT_EQ(backup::usb_lock_read(), Json::parse(R"({"lock":true})")) << "no file";
  const std::pair<const char*, bool> cases[] = {
      {"{}", true},           {R"({"lock":"no"})", true}, {R"({"lock":0})", true},
      {"{\"lock\":fal", true}, {"[false]", true},          {R"({"lock":false})", false},
      {R"({"lock":true})", true},
  };
  for (const auto& [content, lock] : cases) {
    write_file(file, content);
    EXPECT_EQ(backup::usb_should_lock(), lock) << content;
  }

  fs::remove_all(app);
  lib::Table table;
  backup::register_place_commands(table);
  const auto set = testing_support::command(table, "usb_lock_set", Json::parse(R"({"lock":false})"));
  ASSERT_TRUE(set) << set.error();
  EXPECT_EQ(*set, Json::parse(R"({"lock":false})"));
  EXPECT_EQ(testing_support::read_file(file), R"({"lock":false})") << "compact, no line end";
  const auto read = testing_support::command(table, "usb_lock_read");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, Json::parse(R"({"lock":false})"));
  EXPECT_FALSE(testing_support::command(table, "usb_lock_set", Json::object())) << "lock is required";
}

TEST_F(Places, a_switch_that_cannot_be_saved_says_so) {
  write_file(app, "a file where the data folder should be");
  const auto set = backup::usb_lock_set(false);
  ASSERT_FALSE(set);
  EXPECT_TRUE(set.error().starts_with("저장하지 못했습니다: ")) << set.error();
  EXPECT_TRUE(backup::usb_should_lock());
}

TEST_F(Places, each_cloud_folder_is_listed_once_under_the_first_source_that_finds_it) {
  // The variable names home/OneDrive first, so the fixed folder of that name adds nothing.
  dir(home / "OneDrive");
  EnvGuard od{"OneDrive", (home / "OneDrive").string()};
  // Dropbox's settings name one folder twice; it also hides the fixed "Nextcloud"
  // folder, which differs only in letter case.
  dir(home / "NEXTCLOUD");
  dir(home / "Nextcloud");
  Json info = Json::object();
  info["personal"]["path"] = (home / "NEXTCLOUD").string();
  info["business"]["path"] = (home / "NEXTCLOUD").string();
  write_file(home / ".dropbox" / "info.json", info.dump());
  // A link to a folder already listed is not listed again; a file is no folder.
  fs::create_directory_symlink(home / "OneDrive", home / "Box");
  write_file(home / "Dropbox", "not a folder");
  dir(home / "Google Drive");
  dir(home / "OneDrive - Shop Ltd");
  dir(home / "OneDrive-Shop");  // no " - ": not a company folder
  const fs::path cloud_root = home / "Library" / "CloudStorage";
  dir(cloud_root / "OneDrive-Personal");
  dir(cloud_root / "GoogleDrive-someone");
  dir(cloud_root / "Box-Box");
  write_file(cloud_root / "Dropbox-file", "");

  auto found = listed();
  // Home and cloud-storage listings come in the file system's order; compare the
  // fixed part in order and those as sets.
  const std::vector<std::pair<std::string, std::string>> head = {
      {"OneDrive", (home / "OneDrive").string()},
      {"Dropbox", (home / "NEXTCLOUD").string()},
      {"Google Drive", (home / "Google Drive").string()},
  };
  ASSERT_GE(found.size(), head.size());
  EXPECT_EQ(std::vector(found.begin(), found.begin() + 3), head);
  std::vector rest(found.begin() + 3, found.end());
  std::sort(rest.begin(), rest.end());
  const std::vector<std::pair<std::string, std::string>> tail = {
      {"Box-Box", (cloud_root / "Box-Box").string()},
      {"Google Drive", (cloud_root / "GoogleDrive-someone").string()},
      {"OneDrive", (cloud_root / "OneDrive-Personal").string()},
      {"OneDrive 회사", (home / "OneDrive - Shop Ltd").string()},
  };
  EXPECT_EQ(rest, tail);
}

TEST_F(Places, the_default_place_names_the_cloud_it_travels_with) {
  const auto via_of = [] { return backup::cloud_folders()["default"]; };
  dir(home / "Documents");
  Json def = via_of();
  EXPECT_EQ(def, Json::parse(R"({"path":")" + (home / "Documents").string() +
                             R"(","label":"내 서류함","via":null})"));

  // The documents folder inside the OneDrive folder (home has no Documents of its own).
  fs::remove_all(home / "Documents");
  dir(home / "OD" / "Documents");
  EnvGuard od{"OneDrive", (home / "OD").string()};
  def = via_of();
  EXPECT_EQ(def["path"], (home / "OD" / "Documents").string());
  EXPECT_EQ(def["via"], "OneDrive");
  const Json folders = backup::cloud_folders()["folders"];
  EXPECT_EQ(folders, Json::parse(R"([{"name":"OneDrive","path":")" + (home / "OD").string() + R"("}])"));
}

TEST_F(Places, a_path_reads_as_its_place_and_the_rest) {
  dir(home / "Documents" / "a");
  dir(home / "Desktop");
  dir(home / "iCloudDrive" / "shop");
  dir(home / "work");
  const std::pair<fs::path, std::string> cases[] = {
      {home / "Documents", "내 서류함"},
      {home / "Documents" / "a" / "b.zip", "내 서류함/a/b.zip"},
      {home / "Desktop" / "x", "바탕화면/x"},
      {home / "iCloudDrive" / "shop", "iCloud Drive/shop"},  // before the home folder's label
      {home / "work", "내 폴더/work"},
      {home, "내 폴더"},
      {root.path() / "elsewhere" / "f.zip", (root.path() / "elsewhere" / "f.zip").string()},
  };
  for (const auto& [path, text] : cases) EXPECT_EQ(backup::pretty_place(path), text) << path;
  // A link into a place reads as where it leads.
  fs::create_directory_symlink(home / "Documents" / "a", root.path() / "link");
  EXPECT_EQ(backup::pretty_place(root.path() / "link"), "내 서류함/a");
}

TEST_F(Places, places_list_documents_desktop_clouds_then_drives) {
  dir(home / "MEGA");
  const auto places = backup::backup_places();
  ASSERT_EQ(places.size(), 3u) << "no drive is mounted under the test's drive root";
  EXPECT_EQ(places[0], std::make_pair(std::string("내 서류함"), home / "Documents"));
  EXPECT_EQ(places[1], std::make_pair(std::string("바탕화면"), home / "Desktop"));
  EXPECT_EQ(places[2], std::make_pair(std::string("MEGA"), home / "MEGA"));
  EXPECT_EQ(backup::external_drives(), Json::parse(R"({"drives":[]})"));
}

}  // namespace
}  // namespace backup_places_test
