// What a restore from recovery words makes the rest of the program respect:
// its saved state (and the set-aside name it may be trusted with), the node
// start hold and the hidden log, the no-clobber move and the undo's two moves.
#include "backup/words_restore.h"

#include "backup/restore_lock.h"
#include "backup/walletfile.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "common/json.h"
#include "support/testing.h"

namespace words_restore_test {
namespace {

namespace fs = std::filesystem;
using testing_support::EnvGuard;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

class WordsRestore : public testing::Test {
 protected:
  void TearDown() override {
    words_restore::BUSY = false;
    words_restore::RESCAN = false;
  }
  void save(const std::string& json) { write_file(root.path() / "words-restore.json", json); }
  TempDir root;
  EnvGuard app{"ZULTO_VEZAV_HOME", root.path().string()};
};

TEST_F(WordsRestore, reads_a_state_only_when_its_aside_name_is_safe) {
  const std::string long_ok = "wallet.dat." + std::string(68, 'a');  // 79 bytes
  const std::string too_long = long_ok + "a";                          // 80 bytes
  const std::vector<std::pair<std::string, bool>> cases = {
      {R"({"stage":"set_aside","aside":"wallet.dat.1"})", true},
      {R"({"stage":"set_aside","aside":"wallet.dat.from-words-20261220-1.bak"})", true},
      {R"({"stage":"set_aside","aside":")" + long_ok + R"("})", true},
      {R"({"stage":"set_aside","aside":")" + too_long + R"("})", false},
      {R"({"stage":"set_aside","aside":"wallet.dat."})", true},       // 11 bytes
      {R"({"stage":"set_aside","aside":"wallet.dat"})", false},        // 10 bytes
      {R"({"stage":"set_aside","aside":"wallet.dat./../x"})", false},  // a slash
      {R"({"stage":"set_aside","aside":"wallet.dat.a b"})", false},
      {R"({"stage":"set_aside","aside":"Wallet.dat.1"})", false},
      {R"({"stage":"set_aside","aside":"wallet.dat.지갑"})", false},
      {R"({"stage":"set_aside","aside":7})", false},
      {R"({"stage":7})", false},
      {R"(["set_aside"])", false},
      {"not json", false},
      {R"({"stage":"creating"})", true},
      {R"({})", true},
  };
  for (const auto& [file, readable] : cases) {
    save(file);
    EXPECT_EQ(words_restore::read_state(root.path()).has_value(), readable) << file;
  }
  fs::remove(root.path() / "words-restore.json");
  EXPECT_FALSE(words_restore::read_state(root.path()));
}

TEST_F(WordsRestore, keeps_the_aside_name_and_stage_it_read) {
  save(R"({"stage":"undoing","aside":"wallet.dat.before-words"})");
  const auto state = words_restore::read_state(root.path());
  ASSERT_TRUE(state);
  EXPECT_EQ(state->stage, "undoing");
  EXPECT_EQ(state->aside, "wallet.dat.before-words");
}

TEST_F(WordsRestore, holds_the_node_and_hides_the_log_by_stage_and_flags) {
  const std::string hold =
      "지갑을 되살리는 중이라 노드를 켜지 않았습니다. 「이 컴퓨터 › 백업 › 복구 단어로 되살리기」에서 이어 하거나 "
      "옛 지갑으로 되돌려 주세요.";
  struct Case {
    const char* stage;  // nullptr: no state file
    bool busy;
    bool holds;
    bool hides;
  };
  const Case cases[] = {
      {nullptr, false, false, false},   {nullptr, true, false, true},      {"", false, false, false},
      {"closed", false, false, false},  {"undone", false, false, false},   {"creating", false, true, true},
      {"undoing", false, true, true},   {"set_aside", false, true, true},  {"stopping", false, false, true},
      {"stopping", true, true, true},   {"rescanning", false, false, true},
  };
  for (const auto& c : cases) {
    if (c.stage)
      save(std::string(R"({"stage":")") + c.stage + "\"}");
    else
      fs::remove(root.path() / "words-restore.json");
    words_restore::BUSY = c.busy;
    const auto said = words_restore::node_start_hold();
    EXPECT_EQ(said.has_value(), c.holds) << (c.stage ? c.stage : "(none)") << " busy " << c.busy;
    if (said) {
      EXPECT_EQ(*said, hold);
    }
    EXPECT_EQ(words_restore::log_hidden(), c.hides) << (c.stage ? c.stage : "(none)") << " busy " << c.busy;
  }
  words_restore::BUSY = false;
  fs::remove(root.path() / "words-restore.json");
  words_restore::RESCAN = true;
  EXPECT_TRUE(words_restore::log_hidden());
  EXPECT_EQ(words_restore::node_start_hold(),
            "지갑을 되살리는 중입니다 — 옛 거래를 찾고 있습니다. 끝나면 다시 입금을 확인합니다.");
}

TEST_F(WordsRestore, masks_lines_that_mention_mnemonic) {
  EXPECT_EQ(words_restore::mask_line("dumpwallet: MNEMONIC legal winner"),
            "(복구 단어가 들어 있을 수 있는 줄이라 가렸습니다)");
  EXPECT_EQ(words_restore::mask_line("UpdateTip height=5"), "UpdateTip height=5");
}

TEST_F(WordsRestore, never_moves_over_a_file) {
  write_file(root.path() / "a", "new");
  write_file(root.path() / "b", "old");
  EXPECT_FALSE(words_restore::move_no_clobber(root.path() / "a", root.path() / "b"));
  EXPECT_EQ(read_file(root.path() / "b"), "old");
  EXPECT_EQ(read_file(root.path() / "a"), "new");
  ASSERT_TRUE(words_restore::move_no_clobber(root.path() / "a", root.path() / "c"));
  EXPECT_EQ(read_file(root.path() / "c"), "new");
  EXPECT_FALSE(fs::exists(root.path() / "a"));
}

// 2026-12-20 13:04:05 UTC.
constexpr std::time_t kAt = 1797771845;

TEST_F(WordsRestore, undo_sets_the_restored_wallet_aside_and_brings_the_old_one_back) {
  EXPECT_EQ(words_restore::from_words_name(kAt), "wallet.dat.from-words-20261220-130405");
  const fs::path dir = root.path() / "node";
  write_file(dir / "wallet.dat", "restored");
  write_file(dir / "wallet.dat.old", "owner's");
  // The first and second names are taken: the third try carries "-3".
  write_file(dir / "wallet.dat.from-words-20261220-130405", "x");
  write_file(dir / "wallet.dat.from-words-20261220-130405-2", "y");
  ASSERT_TRUE(words_restore::undo_in(dir, "wallet.dat.old", [] { return kAt; }));
  EXPECT_EQ(read_file(dir / "wallet.dat"), "owner's");
  EXPECT_EQ(read_file(dir / "wallet.dat.from-words-20261220-130405-3"), "restored");
  EXPECT_EQ(read_file(dir / "wallet.dat.from-words-20261220-130405"), "x");
  EXPECT_FALSE(fs::exists(dir / "wallet.dat.old"));
}

TEST_F(WordsRestore, undo_without_a_current_wallet_only_brings_the_old_one_back) {
  const fs::path dir = root.path() / "node";
  write_file(dir / "wallet.dat.old", "owner's");
  ASSERT_TRUE(words_restore::undo_in(dir, "wallet.dat.old", [] { return kAt; }));
  EXPECT_EQ(read_file(dir / "wallet.dat"), "owner's");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST_F(WordsRestore, undo_without_the_set_aside_wallet_leaves_the_current_one) {
  const fs::path dir = root.path() / "node";
  write_file(dir / "wallet.dat", "restored");
  const auto undone = words_restore::undo_in(dir, "wallet.dat.gone", [] { return kAt; });
  ASSERT_FALSE(undone);
  EXPECT_EQ(read_file(dir / "wallet.dat"), "restored");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
  // A name the state file could not have held is refused before any move.
  EXPECT_FALSE(words_restore::undo_in(dir, "../wallet.dat", [] { return kAt; }));
  EXPECT_EQ(read_file(dir / "wallet.dat"), "restored");
}

TEST_F(WordsRestore, undo_runs_only_while_it_holds_the_node_folder) {
  const fs::path dir = root.path() / "node";
  write_file(root.path() / "vezav-datadir.txt", dir.string());
  write_file(dir / "wallet.dat", "restored");
  write_file(dir / "wallet.dat.old", "owner's");
  {
    auto held = recover::restore_lock::DataDirGuard::acquire(dir);
    ASSERT_TRUE(held) << held.error();
    EXPECT_FALSE(words_restore::undo("wallet.dat.old"));
    EXPECT_EQ(read_file(dir / "wallet.dat"), "restored");
  }
  ASSERT_TRUE(words_restore::undo("wallet.dat.old"));
  EXPECT_EQ(read_file(dir / "wallet.dat"), "owner's");
  EXPECT_FALSE(fs::exists(dir / "wallet.dat.old"));
}

}  // namespace
}  // namespace words_restore_test

namespace words_restore_pipe_test {
namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

TEST(WordsRestorePipe, the_configuration_drops_what_the_restore_sets_and_adds_its_own_lines) {
  const std::string conf =
      "server=1\nrpcport=18443\nmnemonic=old words here\n  wallet = other.dat\nnolisten=1\n-upnp=1\n"
      "listen=1 # on\nconnect=1.2.3.4\ndnsseed=1\nbip44=0\nmnemonicpassphrase=old\nprune=550\n# a note\n"
      "[test]\nrpcallowip=127.0.0.1";
  EXPECT_EQ(words_restore::pipe_conf(conf, "alpha beta", "pass 7"),
            "server=1\nrpcport=18443\nprune=550\n# a note\n[test]\nrpcallowip=127.0.0.1\n"
            "bip44=1\nmnemonic=alpha beta\nmnemonicpassphrase=pass 7\nconnect=0\nlisten=0\ndnsseed=0\nupnp=0\n");
  EXPECT_EQ(words_restore::pipe_conf("", "alpha", ""),
            "bip44=1\nmnemonic=alpha\nconnect=0\nlisten=0\ndnsseed=0\nupnp=0\n");
}

// A text that grows frees its old buffer with the words in it, where no wipe
// reaches; built in one buffer of exactly its size, it never grew.
TEST(WordsRestorePipe, the_configuration_is_written_into_room_reserved_for_all_of_it) {
  const std::string long_conf = std::string(5000, '#') + "\nserver=1\nmnemonic=old\n";
  const std::string words = "abandon ability able about above absent absorb abstract absurd abuse access accident";
  const struct {
    std::string conf;
    std::string pass;
  } cases[] = {{"", ""}, {"server=1\n", "pass 7"}, {long_conf, ""}, {long_conf, std::string(300, 'p')}};
  for (const auto& c : cases) {
    const std::string line = words_restore::pipe_conf(c.conf, words, c.pass);
    EXPECT_EQ(line.capacity(), line.size()) << c.conf.size() << " " << c.pass.size();
  }
}

TEST(WordsRestorePipe, a_private_pipe_in_a_private_folder_that_goes_with_it) {
  TempDir app;
  fs::path folder;
  {
    auto pipe = words_restore::ConfPipe::make(app.path());
    ASSERT_TRUE(pipe) << pipe.error();
    folder = pipe->path().parent_path();
    EXPECT_EQ(folder.parent_path(), app.path());
    EXPECT_TRUE(folder.filename().string().starts_with(".words-restore-"));
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700);
    ASSERT_EQ(::stat(pipe->path().c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600);
  }
  EXPECT_FALSE(fs::exists(folder));
}

TEST(WordsRestorePipe, feeds_a_reader_once_and_wipes_the_text) {
  TempDir app;
  auto pipe = words_restore::ConfPipe::make(app.path());
  ASSERT_TRUE(pipe) << pipe.error();
  std::string got;
  std::thread reader([&] { got = testing_support::read_file(pipe->path()); });
  std::string text = words_restore::pipe_conf("rpcport=1\n", "alpha beta", "");
  const std::string sent = text;
  const auto fed = words_restore::feed_pipe(
      pipe->path(), text, [] { return true; }, std::chrono::steady_clock::now() + std::chrono::seconds(30));
  reader.join();
  ASSERT_TRUE(fed) << fed.error();
  EXPECT_EQ(got, sent);
  EXPECT_TRUE(text.empty());
}

TEST(WordsRestorePipe, gives_up_when_no_reader_can_come_and_still_wipes) {
  TempDir app;
  auto pipe = words_restore::ConfPipe::make(app.path());
  ASSERT_TRUE(pipe);
  std::string text = "mnemonic=alpha\n";
  int asked = 0;
  const auto fed = words_restore::feed_pipe(
      pipe->path(), text, [&] { return ++asked < 3; }, std::chrono::steady_clock::now() + std::chrono::hours(1));
  EXPECT_FALSE(fed);
  EXPECT_EQ(asked, 3);
  EXPECT_TRUE(text.empty());
}

TEST(WordsRestorePipe, leftover_pipe_folders_are_swept_and_nothing_else) {
  TempDir app;
  fs::create_directories(app.path() / ".words-restore-abc123");
  testing_support::write_file(app.path() / ".words-restore-abc123" / "conf", "x");
  fs::create_directories(app.path() / "keep");
  testing_support::write_file(app.path() / ".words-restore-file", "not a folder");
  // A save of the state cut short by a kill leaves its temporary beside it.
  testing_support::write_file(app.path() / "words-restore.json.tmp-4242-0", R"({"stage":"creat)");
  testing_support::write_file(app.path() / "words-restore.json", R"({"stage":"closed"})");
  words_restore::sweep_pipes(app.path());
  EXPECT_FALSE(fs::exists(app.path() / ".words-restore-abc123"));
  EXPECT_FALSE(fs::exists(app.path() / "words-restore.json.tmp-4242-0"));
  EXPECT_TRUE(fs::exists(app.path() / "words-restore.json"));
  EXPECT_TRUE(fs::exists(app.path() / "keep"));
  EXPECT_TRUE(fs::exists(app.path() / ".words-restore-file"));
}

}  // namespace
}  // namespace words_restore_pipe_test

namespace words_restore_crash_test {
namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// The files a crash may leave at each stage, and what the next start or undo
// finds: the stage it goes on from and the files then in the node folder.
TEST(WordsRestoreCrash, settles_each_stage_to_one_wallet_and_the_aside_intact) {
  const std::string aside = "wallet.dat.before-words-20261228-101500";
  const std::time_t at = 1'798'452'000;  // 2026-12-28 10:00:00 UTC
  const std::string from_words = words_restore::from_words_name(at);
  struct Case {
    const char* stage;
    bool has_aside;      // the state names an aside
    bool wallet;         // "wallet.dat" on disk ("new" content)
    bool aside_on_disk;  // the aside on disk ("old" content)
    const char* settled;  // the stage, or the refusal
    std::vector<std::pair<std::string, std::string>> files;  // name → content afterwards
    // The undo's two moves done: the restored wallet under its "from-words"
    // name, the aside (its inode saved as the undo began) as "wallet.dat".
    bool undo_moved = false;
    // The aside was there as the undo began (its inode saved) and went since.
    bool aside_went = false;
  };
  const std::string gone = "옆에 남겨 둔 옛 지갑(" + aside +
                           ")이 노드 폴더에 없어 되돌리지 못했습니다. 지금 노드의 wallet.dat 은 복구 단어로 만든 지갑 "
                           "그대로입니다. 옛 지갑 파일을 그 이름으로 노드 폴더에 다시 놓은 뒤 되돌려 주세요.";
  const std::vector<Case> cases = {
      // Crashed before the rename: the old wallet is still wallet.dat.
      {"set_aside", true, true, false, "", {{"wallet.dat", "new"}}},
      // Renamed, no new wallet yet.
      {"set_aside", true, false, true, "set_aside", {{aside, "old"}}},
      // Renamed and a words wallet made before the stage moved on: set aside unchecked.
      {"set_aside", true, true, true, "set_aside", {{aside, "old"}, {from_words, "new"}}},
      {"creating", true, true, true, "creating", {{aside, "old"}, {from_words, "new"}}},
      {"creating", true, false, true, "creating", {{aside, "old"}}},
      // A node that had no wallet: nothing to keep, nothing to move.
      {"creating", false, true, false, "creating", {{"wallet.dat", "new"}}},
      // The undo finished its moves before the stage was saved.
      {"undoing", true, false, false, "undone", {{"wallet.dat", "old"}, {from_words, "new"}}, true},
      // The kept wallet went while "wallet.dat" is still the restored one:
      // nothing came back, and nothing moves.
      {"undoing", true, true, false, gone.c_str(), {{"wallet.dat", "new"}}, false, true},
      // The same from a state that never saved the aside's inode.
      {"undoing", true, true, false, gone.c_str(), {{"wallet.dat", "new"}}},
      {"undoing", true, true, true, "undoing", {{"wallet.dat", "new"}, {aside, "old"}}},
      {"created", true, true, true, "created", {{"wallet.dat", "new"}, {aside, "old"}}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    if (c.wallet) write_file(dir.path() / "wallet.dat", "new");
    if (c.aside_on_disk) write_file(dir.path() / aside, "old");
    words_restore::Saved saved;
    saved.stage = c.stage;
    if (c.has_aside) saved.aside = aside;
    if (c.has_aside && c.aside_on_disk) saved.aside_inode = words_restore::inode_of(dir.path() / aside);
    if (c.undo_moved) {
      write_file(dir.path() / aside, "old");
      saved.aside_inode = words_restore::inode_of(dir.path() / aside);
      write_file(dir.path() / from_words, "new");
      fs::rename(dir.path() / aside, dir.path() / "wallet.dat");
    }
    if (c.aside_went) {
      write_file(dir.path() / aside, "old");
      saved.aside_inode = words_restore::inode_of(dir.path() / aside);
      fs::remove(dir.path() / aside);
    }
    const auto settled = words_restore::settle_after_crash(dir.path(), saved, [at] { return at; });
    EXPECT_EQ(settled ? *settled : settled.error(), c.settled) << c.stage;
    std::vector<std::pair<std::string, std::string>> found;
    for (const auto& e : fs::directory_iterator(dir.path()))
      found.emplace_back(e.path().filename().string(), read_file(e.path()));
    std::sort(found.begin(), found.end());
    auto want = c.files;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(found, want) << c.stage << " wallet " << c.wallet << " aside " << c.aside_on_disk;
  }
}

}  // namespace
}  // namespace words_restore_crash_test
