// Opening a backup: folders where they lie, archives into the private scratch
// folder, locked archives by this computer's key, a paper key or the pass
// phrase the file carries, in that order.
#include "backup/recover_open.h"

#include <cstring>
#include <fstream>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "backup/lockbox.h"
#include "common/json.h"
#include "support/oracle.h"
#include "support/testing.h"

namespace recover_open_test {
namespace {

namespace fs = std::filesystem;
using testing_support::EnvGuard;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

class Open : public testing::Test {
 protected:
  TempDir root;
  EnvGuard app{"ZULTO_VEZAV_HOME", (root.path() / "app").string()};
  fs::path zip = root.path() / "plain.zip";

  void SetUp() override {
    Json shop = Json::object();
    shop["name"] = "data/shop.json";
    shop["text"] = "{\"name\":\"가게\"}";
    Json ask = Json::object();
    ask["out"] = zip.string();
    ask["entries"] = Json::array({shop});
    oracle::run("zip_corpus.mjs", ask);
  }

  fs::path scratch() const { return root.path() / "app" / "restore-open"; }

  // Locks the plain archive as the computer whose app folder is `home` would,
  // with its pass phrase set when one is given; answers that computer's key.
  lockbox::Key lock_as(const fs::path& home, const fs::path& out, const std::string& pass = "") {
    EnvGuard other("ZULTO_VEZAV_HOME", home.string());
    fs::create_directories(home);
    auto key = lockbox::key_get_or_make();
    EXPECT_TRUE(key) << key.error();
    if (!pass.empty()) {
      auto envelope = lockbox::wrap_key(*key, pass);
      EXPECT_TRUE(envelope) << envelope.error();
      EXPECT_TRUE(lockbox::pass_store(*envelope));
    }
    auto locked = lockbox::lock_file(zip, out, *key);
    EXPECT_TRUE(locked) << locked.error();
    return *key;
  }

  void expect_refused(const fs::path& source, const std::string& pass, std::string_view sentence) {
    auto opened = recover::unpack_with(source, pass);
    ASSERT_FALSE(opened) << "opened with " << pass;
    EXPECT_EQ(opened.error(), sentence) << "pass " << pass;
    EXPECT_FALSE(fs::exists(fs::symlink_status(scratch())));
  }

  void expect_opened(const fs::path& source, const std::string& pass) {
    auto opened = recover::unpack_with(source, pass);
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(*opened, scratch());
    EXPECT_EQ(read_file(scratch() / "shop.json"), "{\"name\":\"가게\"}");
    EXPECT_TRUE(fs::is_regular_file(scratch() / "backup.zip"));
  }
};

TEST_F(Open, a_folder_is_used_where_it_lies_and_the_scratch_folder_is_never_a_source) {
  fs::create_directories(root / "backups" / "2025-03-01");
  auto folder = recover::unpack_with(root / "backups" / "2025-03-01", "");
  ASSERT_TRUE(folder);
  EXPECT_EQ(*folder, root / "backups" / "2025-03-01");
  EXPECT_FALSE(fs::exists(scratch()));

  expect_refused(root / "missing.zip", "", recover::kNeitherFileNorFolder);

  lock_as(root / "app", root / "b.zip.ztlock");
  expect_opened(root / "b.zip.ztlock", "");
  for (const fs::path& inside : {scratch() / "backup.zip", scratch(), scratch() / "." / "shop.json"}) {
    auto refused = recover::unpack_with(inside, "");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), recover::kScratchAsSource);
  }
  EXPECT_TRUE(fs::exists(scratch() / "shop.json"));  // still there: refused before removing anything
}

TEST_F(Open, this_computers_key_opens_a_locked_file_whatever_its_name) {
  lock_as(root / "app", root / "b.zip");  // "ZTRLOCK1" inside, a plain name outside
  expect_opened(root / "b.zip", "");
}

TEST_F(Open, a_plain_archive_named_as_locked_is_opened_as_locked) {
  fs::copy_file(zip, root / "b.잠김");
  expect_refused(root / "b.잠김", "", recover::kOtherComputer);
  EXPECT_TRUE(recover::locked_by_name("x.zip.ztlock"));
  EXPECT_FALSE(recover::locked_by_name(".ztlock"));
  EXPECT_FALSE(recover::locked_by_name("x.ztlock.zip"));
}

TEST_F(Open, another_computers_file_opens_only_by_its_paper_key_without_a_pass_phrase) {
  const auto key = lock_as(root / "other", root / "b.zip.ztlock");
  expect_refused(root / "b.zip.ztlock", " \t ", recover::kOtherComputer);
  expect_refused(root / "b.zip.ztlock", "short", recover::kNoPassWay);
  expect_refused(root / "b.zip.ztlock", "a long pass phrase", recover::kNoPassWay);
  std::string paper = lockbox::to_paper(key);
  std::erase(paper, '-');
  for (auto& c : paper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  expect_opened(root / "b.zip.ztlock", paper);
}

TEST_F(Open, another_computers_file_opens_by_the_pass_phrase_it_carries) {
  // The pass phrase is itself a paper text (of no key that locked anything):
  // tried as a paper key first, it fails, and is tried again as the pass.
  lockbox::Key stranger;
  stranger.span()[0] = 7;
  const std::string pass = lockbox::to_paper(stranger);
  lock_as(root / "other", root / "b.zip.ztlock", pass);
  expect_refused(root / "b.zip.ztlock", "the wrong pass phrase", lockbox::kWrongPass);
  expect_opened(root / "b.zip.ztlock", pass);
}

TEST_F(Open, a_right_pass_phrase_on_a_damaged_file_says_so) {
  lock_as(root / "other", root / "b.zip.ztlock", "correct horse battery");
  std::string bytes = read_file(root / "b.zip.ztlock");
  bytes[40] ^= 1;  // inside the ciphertext
  write_file(root / "b.zip.ztlock", bytes);
  expect_refused(root / "b.zip.ztlock", "correct horse battery", recover::kPassRightFileDamaged);
}

TEST_F(Open, an_entry_named_like_the_unlocked_archive_meets_it_in_the_folder) {
  Json inner = Json::object();
  inner["name"] = "backup.zip";
  inner["text"] = "x";
  Json ask = Json::object();
  ask["out"] = zip.string();
  ask["entries"] = Json::array({inner});
  oracle::run("zip_corpus.mjs", ask);
  lock_as(root / "app", root / "b.zip.ztlock");
  expect_refused(root / "b.zip.ztlock", "", std::strerror(EEXIST));
}

// The peak resident size since it was last reset, in KiB.
long peak_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

TEST_F(Open, a_large_locked_backup_streams_through_without_being_held_in_memory) {
  constexpr std::uintmax_t kSize = 256ULL << 20;  // far above the bound below
  write_file(root / "big", "");
  fs::resize_file(root / "big", kSize);
  {
    auto key = lockbox::key_get_or_make();
    ASSERT_TRUE(key);
    ASSERT_TRUE(lockbox::lock_file(root / "big", root / "big.zip.ztlock", *key));
  }
  fs::remove(root / "big");

  std::ofstream("/proc/self/clear_refs") << "5";
  const long before = peak_kib();
  ASSERT_GT(before, 0);
  // What it unlocks to is no zip: the opening ends at the archive check, after
  // every byte has gone through the unlock.
  auto opened = recover::unpack_with(root / "big.zip.ztlock", "");
  const long grown = peak_kib() - before;
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "이 파일은 세이블윅 백업이 아닙니다.");
  EXPECT_LT(grown, 96L * 1024) << "peak grew by " << grown << " KiB for a " << (kSize >> 20) << " MiB backup";
  EXPECT_FALSE(fs::exists(scratch()));
}

}  // namespace
}  // namespace recover_open_test
