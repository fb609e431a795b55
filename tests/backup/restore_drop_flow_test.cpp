// The dropped-file restore end to end with the real neighbours: a backup made
// on one computer (the stand-in node's wallet and the shop files, locked with
// that computer's key) is dropped on a fresh computer and restored there by
// its paper key or by its pass phrase; the node then starts with the old
// wallet's words. And a backup swapped for another one after the last check,
// and swapped back, restores the checked backup's files.
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "backup/lockbox.h"
#include "backup/restore_drop.h"
#include "backup/backup_zip.h"
#include "common/json.h"
#include "node/vezav.h"
#include "support/standin.h"
#include "support/testing.h"

namespace restore_drop_flow_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::EnvGuard;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

constexpr const char* kBackupPass = "가게 백업 암호 2026";
constexpr const char* kOtherWords =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";

class RestoreDropIntegration : public testing::Test {
 protected:
  void SetUp() override {
    vezav::set_limits_for_tests({.moving = 5s, .other = 5s});
    (void)restore_drop::cancel_all();
  }
  void TearDown() override {
    (void)restore_drop::cancel_all();
    restore_drop::KEY_FAILS = 0;
    restore_drop::KEY_NEXT = 0;
    vezav::set_limits_for_tests({});
  }

  // One computer: its home, app folder and node, as the program sees them
  // while this computer is "on".
  struct Computer {
    explicit Computer(const fs::path& root) : home(root / "home"), app(root / "app") {
      fs::create_directories(home);
    }
    fs::path home, app;
    std::unique_ptr<standin::Node> node = std::make_unique<standin::Node>();
  };
  void use(const Computer& c) {
    home_env.emplace("HOME", c.home.string());
    app_env.emplace("ZULTO_VEZAV_HOME", c.app.string());
    c.node->point_program_here(c.app);
  }
  static void stop(Computer& c) {
    try {
      c.node->rpc("stop");
    } catch (...) {
    }
    ASSERT_TRUE(c.node->wait_exit(10s));
  }

  // Makes computer A's locked backup: its wallet (the legal-winner words), a
  // shop and its members; with a backup pass phrase when asked.
  fs::path back_up(Computer& a, bool with_pass) {
    use(a);
    a.node->rpc("standin_wallet", Json::array({{{"words", testing_support::kLegalWords}, {"passphrase", ""}}}));
    write_file(a.app / "shop.json", R"({"name":"달빛 공방","menu":[1,2,3]})");
    write_file(a.app / "passes.json", R"({"passes":[{"name":"하나"},{"name":"둘"}]})");
    if (with_pass) {
      const auto key = lockbox::key_get_or_make();
      EXPECT_TRUE(key);
      EXPECT_TRUE(lockbox::pass_store(*lockbox::wrap_key(*key, kBackupPass)));
    }
    fs::create_directories(tmp / "usb");  // backup_zip writes only into a folder that exists
    const auto made = rt::block(backup::backup_zip((tmp / "usb").string(), "카운터", true));
    EXPECT_TRUE(made) << (made ? "" : made.error());
    if (!made) return {};
    EXPECT_EQ((*made)["locked"], true);
    return fs::path((*made)["path"].get<std::string>());
  }

  // Drops the backup on computer B (fresh, its node running with other
  // words), opens it with the secret, stops the node and applies.
  void restore_on_fresh(Computer& b, const fs::path& file, const std::string& mode, const std::string& secret) {
    use(b);
    b.node->rpc("standin_wallet", Json::array({{{"words", kOtherWords}, {"passphrase", ""}}}));
    const auto inspected = restore_drop::inspect(file.string());
    ASSERT_TRUE(inspected) << inspected.error();
    EXPECT_EQ((*inspected)["kind"], "full");

    const auto opened = rt::block(restore_drop::open(file.string(), mode, secret, ""));
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ((*opened)["verified_by"], "none");
    std::vector<std::string> keys;
    for (const auto& item : (*opened)["items"])
      keys.push_back(item["key"]);
    EXPECT_EQ(keys, (std::vector<std::string>{"wallet", "shop", "passes"}));

    const std::string ticket = (*opened)["ticket"];
    EXPECT_EQ(rt::block(restore_drop::apply(ticket, secret, true)).error(),
              "레이븐 노드가 아직 켜져 있어요. 노드를 완전히 끈 뒤 다시 눌러 주세요. 아직 아무것도 바꾸지 않았어요.");
    stop(b);
    const auto applied = rt::block(restore_drop::apply(ticket, secret, true));
    ASSERT_TRUE(applied) << applied.error();
    EXPECT_EQ((*applied)["ok"], true) << applied->dump(2);
    EXPECT_EQ((*applied)["status"], "complete");

    EXPECT_EQ(read_file(b.app / "shop.json"), R"({"name":"달빛 공방","menu":[1,2,3]})");
    b.node->restart();
    const Json words = b.node->rpc("getmywords");
    EXPECT_EQ(words["word_list"], testing_support::kLegalWords);
  }

  TempDir tmp;
  std::optional<EnvGuard> home_env, app_env;
};

TEST_F(RestoreDropIntegration, a_fresh_computer_restores_a_dropped_backup_by_its_paper_key) {
  Computer a(tmp / "a");
  const fs::path file = back_up(a, false);
  ASSERT_FALSE(file.empty());
  const std::string paper = lockbox::to_paper(*lockbox::key_get_or_make());
  Computer b(tmp / "b");
  restore_on_fresh(b, file, "key", paper);
}

TEST_F(RestoreDropIntegration, a_fresh_computer_restores_a_dropped_backup_by_its_pass_phrase) {
  Computer a(tmp / "a");
  const fs::path file = back_up(a, true);
  ASSERT_FALSE(file.empty());
  Computer b(tmp / "b");
  // A wrong pass phrase is a counted failure and leaves nothing to apply.
  use(b);
  const auto wrong = rt::block(restore_drop::open(file.string(), "pass", "틀린 암호입니다 정말로", ""));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(restore_drop::KEY_FAILS.load(), 1u);
  restore_on_fresh(b, file, "pass", kBackupPass);
  EXPECT_EQ(restore_drop::KEY_FAILS.load(), 0u);
}

// Two backups of this computer: A (the one the owner checked) and B. Right
// after the last check at apply, B is put at A's path, and A is put back as
// soon as the restore has begun reading: only A's files may come back.
TEST_F(RestoreDropIntegration, a_backup_swapped_away_and_back_during_apply_restores_the_checked_one) {
  Computer a(tmp / "a");
  use(a);
  write_file(a.app / "shop.json", R"({"name":"A"})");
  fs::create_directories(tmp / "one");
  fs::create_directories(tmp / "two");
  const auto made_a = rt::block(backup::backup_zip((tmp / "one").string(), "가게", false));
  ASSERT_TRUE(made_a) << made_a.error();
  write_file(a.app / "shop.json", R"({"name":"B"})");
  const auto made_b = rt::block(backup::backup_zip((tmp / "two").string(), "가게", false));
  ASSERT_TRUE(made_b) << made_b.error();
  const fs::path path_a = (*made_a)["path"].get<std::string>();
  const fs::path path_b = (*made_b)["path"].get<std::string>();
  write_file(a.app / "shop.json", R"({"name":"now"})");

  const auto opened = rt::block(restore_drop::open(path_a.string(), "key", "", ""));
  ASSERT_TRUE(opened) << opened.error();
  stop(a);

  // The real restore, entered right after apply's last check of the path.
  auto calls = restore_drop::real_calls();
  const auto real_restore = calls.restore;
  calls.restore = [&](const restore_drop::Checked& file, std::vector<std::string> keys,
                      std::string secret) -> rt::Task<Result<Json>> {
    fs::rename(path_a, tmp / "aside-A");
    fs::copy_file(path_b, path_a);
    auto restoring = real_restore(file, std::move(keys), std::move(secret));
    auto answer = co_await std::move(restoring);
    fs::remove(path_a);
    fs::rename(tmp / "aside-A", path_a);
    co_return answer;
  };
  const auto saved = restore_drop::use_calls(calls);
  const auto applied = rt::block(restore_drop::apply((*opened)["ticket"], "", true));
  restore_drop::use_calls(saved);
  ASSERT_TRUE(applied) << applied.error();
  EXPECT_EQ(read_file(a.app / "shop.json"), R"({"name":"A"})") << applied->dump(2);
}

}  // namespace
}  // namespace restore_drop_flow_test
