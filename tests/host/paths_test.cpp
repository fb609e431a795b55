/*
 * Checks how the program finds its folders: the home, the desktop's download and desktop folders,
 * its own app folder, and the node's data folder with its wallet and chain size. Tests steer the
 * code through environment variables and temporary folders, then compare the returned path or the
 * JSON from datadir_status. Most answers are worked out afresh on each call, so one test can
 * change a file or variable and ask again. The default app folder is the exception: it is resolved
 * once per process, and tests that reach it must go through resolution_home(). Variables are
 * process-wide, so the guards have to be in place before the call they are meant for.
 */
#include "host/paths.h"

#include <set>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "host/app_dir_move.h"
#include "host_testing.h"
#include "support/lock_holder.h"
#include "support/testing.h"

namespace {

namespace fs = std::filesystem;
using host_testing::kGiB;
using host_testing::sparse_file;
using testing_support::EnvGuard;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// This sentence is the error of datadir_set, while kFoundNote and kAskNote appear as the "note" of
// a status. The wording differs from kAskNote, so the two cannot be swapped.
constexpr const char* kNoWalletSetNote =
    "이 폴더에 wallet.dat 이 없습니다. 레이븐 코어의 데이터 폴더를 골라 주세요.";
constexpr const char* kFoundNote = "기존 레이븐 코어 지갑을 찾았습니다. 이 폴더를 그대로 씁니다.";
constexpr const char* kAskNote = "이 폴더에 wallet.dat 이 없습니다. 코어가 쓰는 폴더를 골라 주세요.";

// ---------------------------------------------------------------------------
// Home folder

struct HomeCase {
  const char* name;
  // nullopt means the variable is unset and "" means it is set but empty; the cases cover both,
  // and both lead on to the next source.
  std::optional<std::string> home;
  std::optional<std::string> userprofile;
  const char* expected;  // nullptr: the temporary folder
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const HomeCase& c, std::ostream* os) {
  *os << c.name;
}

class HomeTest : public testing::TestWithParam<HomeCase> {};

TEST_P(HomeTest, picks_the_first_usable_variable_else_the_temporary_folder) {
  const auto& c = GetParam();
  TempDir tmp;
  EnvGuard h("HOME", c.home);
  EnvGuard u("USERPROFILE", c.userprofile);
  // Points the last fallback at a folder known to the test, so the rows that expect nullptr have a
  // definite path to compare with.
  EnvGuard t("TMPDIR", tmp.path().string());
  EXPECT_EQ(paths::home(), c.expected ? fs::path(c.expected) : tmp.path());
}

// Blank and usable are judged apart from trimming: " \t\n" is passed over, but " /home/owner " is
// kept with its spaces. The byte 0xff cannot occur in UTF-8, so a home containing it is passed
// over as well.
INSTANTIATE_TEST_SUITE_P(
    Cases, HomeTest,
    testing::Values(HomeCase{"home", "/home/owner", "/users/other", "/home/owner"},
                    HomeCase{"home_kept_untrimmed", " /home/owner ", std::nullopt, " /home/owner "},
                    HomeCase{"blank_home_gives_way", " \t\n", "/users/owner", "/users/owner"},
                    HomeCase{"empty_home_gives_way", "", "/users/owner", "/users/owner"},
                    HomeCase{"non_utf8_home_gives_way", "/home/\xff", "/users/owner", "/users/owner"},
                    HomeCase{"blank_home_no_profile", "  ", std::nullopt, nullptr},
                    HomeCase{"blank_profile_no_home", std::nullopt, "  ", nullptr},
                    HomeCase{"nothing_set", std::nullopt, std::nullopt, nullptr}),
    [](const auto& p) { return std::string(p.param.name); });

// ---------------------------------------------------------------------------
// Download folder

// Each case is a fresh home holding `folders`, with `dirs` as the user-dirs
// file (none when null) in ~/.config, or in `config` (relative to the home,
// given to XDG_CONFIG_HOME as an absolute path unless `relative_config`).
TEST(DownloadDir, is_the_folder_the_desktop_names_else_downloads_else_none) {
  const struct {
    const char* name;
    std::vector<std::string> folders;
    const char* dirs;
    const char* expected;  // relative to the home; "" is the home itself; nullptr: none
    // The two defaults let most rows stop after `expected`; only the XDG_CONFIG_HOME rows fill
    // them in.
    const char* config = nullptr;
    bool relative_config = false;
  } cases[] = {
      {"korean_desktop",
       {"다운로드", "Downloads"},
       "XDG_DESKTOP_DIR=\"$HOME/바탕화면\"\nXDG_DOWNLOAD_DIR=\"$HOME/다운로드\"\n",
       "다운로드"},
      {"korean_desktop_without_downloads", {"다운로드"}, "XDG_DOWNLOAD_DIR=\"$HOME/다운로드\"", "다운로드"},
      {"named_folder_missing", {"Downloads"}, "XDG_DOWNLOAD_DIR=\"$HOME/다운로드\"\n", "Downloads"},
      {"no_file", {"Downloads"}, nullptr, "Downloads"},
      {"nothing", {}, nullptr, nullptr},
      {"named_folder_missing_and_no_downloads", {}, "XDG_DOWNLOAD_DIR=\"$HOME/다운로드\"\n", nullptr},
      {"the_home_itself", {"Downloads"}, "XDG_DOWNLOAD_DIR=\"$HOME\"\n", ""},
      {"last_line_wins_comments_do_not",
       {"받은 파일", "다운로드", "old"},
       "XDG_DOWNLOAD_DIR=\"$HOME/old\"\n  XDG_DOWNLOAD_DIR=\"$HOME/받은 파일\"  \n# "
       "XDG_DOWNLOAD_DIR=\"$HOME/다운로드\"\n",
       "받은 파일"},
      {"escaped_quote", {"a\"b"}, "XDG_DOWNLOAD_DIR=\"$HOME/a\\\"b\"\n", "a\"b"},
      {"relative_value_names_nothing",
       {"다운로드", "Downloads"},
       "XDG_DOWNLOAD_DIR=\"다운로드\"\n",
       "Downloads"},
      {"unquoted_value_names_nothing",
       {"다운로드", "Downloads"},
       "XDG_DOWNLOAD_DIR=$HOME/다운로드\n",
       "Downloads"},
      {"unclosed_quote_names_nothing",
       {"다운로드", "Downloads"},
       "XDG_DOWNLOAD_DIR=\"$HOME/다운로드\n",
       "Downloads"},
      {"config_home",
       {"내려받기", "다운로드"},
       "XDG_DOWNLOAD_DIR=\"$HOME/내려받기\"\n",
       "내려받기",
       "settings"},
      {"relative_config_home_is_ignored",
       {"다운로드", "Downloads"},
       "XDG_DOWNLOAD_DIR=\"$HOME/다운로드\"\n",
       "Downloads",
       "settings",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir home;
    EnvGuard h("HOME", home.path().string());
    // Three outcomes: no config unsets the variable, "settings" normally becomes <home>/settings,
    // and with relative_config it stays the bare word "settings".
    EnvGuard x("XDG_CONFIG_HOME",
               c.config ? std::optional<std::string>(c.relative_config ? std::string(c.config)
                                                                       : (home / c.config).string())
                        : std::nullopt);
    for (const auto& f : c.folders)
      fs::create_directories(home / f);
    // In the relative row the file still goes to <home>/settings. Ignoring the variable means
    // looking in ~/.config, where there is no file, so the answer is "Downloads" although the file
    // names an existing 다운로드.
    if (c.dirs) write_file(home / (c.config ? c.config : ".config") / "user-dirs.dirs", c.dirs);
    const auto got = paths::download_dir();
    if (!c.expected) {
      // The streamed text is evaluated only when the expectation fails, that is when a value
      // exists to be read.
      EXPECT_FALSE(got.has_value()) << got->string();
      continue;
    }
    ASSERT_TRUE(got.has_value());
    // Compares the folders themselves, not their spelling. For the row expecting "", home / ""
    // ends in a slash, so comparing text could fail for the same folder.
    EXPECT_TRUE(fs::equivalent(*got, home / c.expected)) << got->string();
  }
}

// The desktop folder is read from the same file by its own line.
TEST(DesktopDir, is_the_folder_the_desktop_names_else_desktop_else_none) {
  // The second row has only a download line and an existing 다운로드, yet expects "Desktop": a line
  // for one folder must not answer for the other. In the last row the named folder exists too, and
  // the answer is still none.
  const struct {
    const char* name;
    std::vector<std::string> folders;
    const char* dirs;
    const char* expected;  // relative to the home; nullptr: none
  } cases[] = {
      {"korean_desktop",
       {"바탕화면", "Desktop", "다운로드"},
       "XDG_DESKTOP_DIR=\"$HOME/바탕화면\"\nXDG_DOWNLOAD_DIR=\"$HOME/다운로드\"\n",
       "바탕화면"},
      {"only_the_download_line", {"다운로드", "Desktop"}, "XDG_DOWNLOAD_DIR=\"$HOME/다운로드\"\n", "Desktop"},
      {"named_folder_missing", {"Desktop"}, "XDG_DESKTOP_DIR=\"$HOME/바탕화면\"\n", "Desktop"},
      {"nothing", {"다운로드"}, "XDG_DOWNLOAD_DIR=\"$HOME/다운로드\"\n", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir home;
    EnvGuard h("HOME", home.path().string());
    EnvGuard x("XDG_CONFIG_HOME", std::nullopt);
    for (const auto& f : c.folders)
      fs::create_directories(home / f);
    write_file(home / ".config" / "user-dirs.dirs", c.dirs);
    const auto got = paths::desktop_dir();
    if (!c.expected) {
      EXPECT_FALSE(got.has_value()) << got->string();
      continue;
    }
    ASSERT_TRUE(got.has_value());
    EXPECT_TRUE(fs::equivalent(*got, home / c.expected)) << got->string();
  }
}

TEST(DownloadDir, an_absolute_folder_is_used_as_named) {
  TempDir home;
  TempDir elsewhere;
  EnvGuard h("HOME", home.path().string());
  EnvGuard x("XDG_CONFIG_HOME", std::nullopt);
  // The usual fallback exists as well, so the test fails if the named folder outside the home is
  // passed over.
  fs::create_directories(home / "Downloads");
  write_file(home / ".config" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"" + elsewhere.path().string() + "\"\n");
  // Comparing an optional with a path needs no check first: an empty optional is simply unequal.
  EXPECT_EQ(paths::download_dir(), elsewhere.path());
}

// ---------------------------------------------------------------------------
// App folder

TEST(AppDir, override_is_used_as_given_with_its_spaces) {
  // The override is taken byte for byte, and the folder does not have to exist for the path to be
  // returned. Only a value that is blank throughout counts as no override.
  EnvGuard z("ZULTO_VEZAV_HOME", " /srv/shop data ");
  EXPECT_EQ(paths::app_dir(), fs::path(" /srv/shop data "));
  EXPECT_EQ(paths::app_file("shop.json"), fs::path(" /srv/shop data ") / "shop.json");
}

// The resolution runs once per process; every test that reaches it must give it
// the same home, or the first one to run would decide for the others. That home
// keeps the old folder in use (a file stands at the new name), so the resolution
// has a notice to show. Its data folder is the default one under the home, so
// a data folder named by the environment the tests run in is never touched.
const fs::path& resolution_home() {
  // Static, so the folder lasts until the process ends. The resolved value is remembered for just
  // as long and points inside it.
  static const TempDir dir;
  // The initializer runs once, on the first call, and after `dir` because it is declared later.
  // Parallel first calls wait for it, so no caller sees the folder half prepared.
  static const bool prepared = [] {
    const fs::path base = dir.path() / ".local" / "share";
    write_file(base / "ZultoVezav" / "shop.json", "{}");
    write_file(base / "Sablewick", "not a folder");
    return true;
  }();
  (void)prepared;
  return dir.path();
}

fs::path resolved_legacy() {
  return resolution_home() / ".local" / "share" / "ZultoVezav";
}

// HOME and XDG_DATA_HOME as the resolution's tests need them.
struct ResolutionHome {
  // Building this guard prepares the folders, so a test that declares a ResolutionHome before
  // calling into paths:: cannot trigger the resolution too early.
  EnvGuard home{"HOME", resolution_home().string()};
  EnvGuard data{"XDG_DATA_HOME", std::nullopt};
};

TEST(AppDir, blank_override_falls_back_to_the_resolved_folder) {
  ResolutionHome h;
  // Blank, unlike the override with spaces around a real path, so the remembered default answers
  // instead.
  EnvGuard z("ZULTO_VEZAV_HOME", "  \t ");
  EXPECT_EQ(paths::app_dir(), resolved_legacy());
}

TEST(AppDir, the_data_folder_follows_xdg_data_home_only_when_it_is_absolute) {
  const struct {
    const char* name;
    std::optional<std::string> xdg;
    const char* expected;
  } cases[] = {
      {"unset", std::nullopt, "/home/owner/.local/share"},
      {"absolute", "/srv/data", "/srv/data"},
      {"relative_is_ignored", "data", "/home/owner/.local/share"},
      {"blank_is_ignored", "  ", "/home/owner/.local/share"},
  };
  EnvGuard h("HOME", "/home/owner");
  for (const auto& c : cases) {
    EnvGuard x("XDG_DATA_HOME", c.xdg);
    // data_home() reads the variables on each call, unlike the resolved app folder; that is why
    // four rows can expect different answers in one process.
    EXPECT_EQ(paths::data_home(), fs::path(c.expected)) << c.name;
  }
}

TEST(AppDir, resolution_runs_once_and_every_thread_sees_the_same_value) {
  ResolutionHome h;
  // Sized before the threads start, so the references to its slots stay valid. Each thread writes
  // only its own slot and needs no lock.
  std::vector<const app_dir_move::Resolved*> seen(8, nullptr);
  {
    // The jthreads join when this block ends, so the reads below come after all eight writes.
    std::vector<std::jthread> threads;
    for (auto& slot : seen)
      threads.emplace_back([&slot] { slot = &paths::resolved_default(); });
  }
  // The set holds addresses, not values: size 1 means that all threads were given the very same
  // object, not equal copies.
  EXPECT_EQ(std::set(seen.begin(), seen.end()).size(), 1u);
  const auto& r = *seen.front();
  EXPECT_EQ(r.folder, resolved_legacy());
  EXPECT_EQ(app_dir_move::debug_form(r.outcome), "Legacy(NewIsNotAFolder)");
}

TEST(AppDir, status_shows_the_resolution_notice_only_without_the_override) {
  TempDir app;
  ResolutionHome h;
  EnvGuard z("ZULTO_VEZAV_HOME", std::nullopt);
  // Copied out of the status object, which is a temporary and is gone after this statement.
  const Json shown = paths::datadir_status()["app_folder_notice"];
  ASSERT_TRUE(shown.is_object());
  EXPECT_EQ(shown["kind"], "using-old-folder");
  EXPECT_EQ(shown["using"], resolved_legacy().string());

  // Sets the same variable again while z is still alive. z2 is destroyed first, so the guards
  // unwind in the right order.
  EnvGuard z2("ZULTO_VEZAV_HOME", app.path().string());
  EXPECT_TRUE(paths::datadir_status()["app_folder_notice"].is_null());
}

// ---------------------------------------------------------------------------
// Node data folder

class NodeFolder : public testing::Test {
 protected:
  // Both folders must be declared before the guards that read their paths.
  TempDir home_;
  TempDir app_;
  EnvGuard home_env_{"HOME", home_.path().string()};
  // Unset, so a test that takes HOME away falls through to the temporary folder and not to a
  // profile from the surrounding environment.
  EnvGuard profile_env_{"USERPROFILE", std::nullopt};
  EnvGuard app_env_{"ZULTO_VEZAV_HOME", app_.path().string()};

  fs::path raven() const { return home_.path() / ".raven"; }
  fs::path dot_vezav() const { return home_.path() / ".vezav"; }
  fs::path choice_file() const { return app_.path() / "vezav-datadir.txt"; }
  // One byte is enough, since has_wallet goes by the file's name and place.
  static void give_wallet(const fs::path& folder) { write_file(folder / "wallet.dat", "w"); }
};

TEST_F(NodeFolder, candidates_are_ravends_own_folder_then_dot_vezav) {
  // The order is part of the result: when both folders hold a wallet, the earlier one is used.
  EXPECT_EQ(paths::datadir_candidates(), (std::vector<fs::path>{raven(), dot_vezav()}));
}

// A relative home would make the candidates depend on the working directory, so the list is empty
// instead.
TEST_F(NodeFolder, a_relative_home_yields_no_candidates) {
  EnvGuard h("HOME", "relative/home");
  EXPECT_TRUE(paths::datadir_candidates().empty());
}

struct CandidateCase {
  const char* name;
  bool wallet_in_raven;
  bool wallet_in_dot_vezav;
  // A flag and not a path, because the parameters are created before the fixture has made its
  // temporary home.
  bool expect_dot_vezav;
  const char* source;
};

void PrintTo(const CandidateCase& c, std::ostream* os) {
  *os << c.name;
}

class CandidateChoice : public NodeFolder, public testing::WithParamInterface<CandidateCase> {};

TEST_P(CandidateChoice, first_candidate_with_a_wallet_wins_else_ravends_own_folder) {
  const auto& c = GetParam();
  if (c.wallet_in_raven) give_wallet(raven());
  if (c.wallet_in_dot_vezav) give_wallet(dot_vezav());
  const fs::path want = c.expect_dot_vezav ? dot_vezav() : raven();
  EXPECT_EQ(paths::vezav_dir(), want);
  const Json status = paths::datadir_status();
  EXPECT_EQ(status["path"], want.string());
  EXPECT_EQ(status["source"], c.source);
  // Without a saved choice the two go together: "found" means a candidate holds a wallet,
  // "default" means neither does. A saved folder breaks this link, as it may have no wallet.
  EXPECT_EQ(status["has_wallet"], std::string(c.source) == "found");
  EXPECT_EQ(status["note"], std::string(c.source) == "found" ? kFoundNote : kAskNote);
}

// With two wallets .raven wins as the first candidate. With none it is used as well, but the
// source is then "default" and the note asks for a folder.
INSTANTIATE_TEST_SUITE_P(Cases, CandidateChoice,
                         testing::Values(CandidateCase{"both_have_wallets", true, true, false, "found"},
                                         CandidateCase{"only_raven", true, false, false, "found"},
                                         CandidateCase{"only_dot_vezav", false, true, true, "found"},
                                         CandidateCase{"neither", false, false, false, "default"}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(NodeFolder, the_default_is_reported_even_when_it_does_not_exist) {
  const Json status = paths::datadir_status();
  // Checked after the status call, so it also shows that asking for the status does not create the
  // folder.
  EXPECT_FALSE(fs::exists(raven()));
  EXPECT_EQ(status["path"], raven().string());
  EXPECT_EQ(status["source"], "default");
  EXPECT_EQ(status["chain_gb"], 0u);
  EXPECT_EQ(status["has_chain"], false);
}

TEST_F(NodeFolder, status_keys_come_in_their_fixed_order) {
  const Json status = paths::datadir_status();
  std::vector<std::string> keys;
  // items() walks the keys in the order they are stored, so this fails if a key is moved, added or
  // dropped in datadir_status.
  for (const auto& [k, v] : status.items())
    keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"path", "has_wallet", "source", "note", "chain_gb", "has_chain",
                                            "app_folder_notice", "candidates", "node_folder"}));
  EXPECT_TRUE(status["chain_gb"].is_number_unsigned());
  // The resolution's notice stays hidden while the override chooses the app folder.
  EXPECT_TRUE(status["app_folder_notice"].is_null());
  // Two plain strings in braces make a JSON array; only a list of key and value pairs would become
  // an object.
  EXPECT_EQ(status["candidates"], (Json{raven().string(), dot_vezav().string()}));
}

// Another process holding a folder's ".lock" as a running node does.
struct LockHolder : testing_support::Holder {
  // The folder is captured by value, so the callback does not depend on the argument's lifetime.
  // The expectation makes a lock that was not obtained fail here, not as a puzzling status later.
  explicit LockHolder(const fs::path& folder) : Holder([folder] { return take(folder); }) { EXPECT_TRUE(held()); }
  static bool take(const fs::path& folder) {
    std::error_code ec;
    // Takes an error code so that a failure does not throw; without the folder the lock cannot be
    // taken, and held() reports it. The last block of the test below needs this step, as its
    // folder does not exist yet.
    fs::create_directories(folder, ec);
    return testing_support::node_style_lock(folder / ".lock");
  }
};

// The card names the folder the running node holds when it is another one
// (a node started before the folder was chosen keeps its own).
TEST_F(NodeFolder, names_the_folder_a_running_node_holds) {
  // With a wallet in both, .raven is the folder in use, so the lock on .vezav belongs to a
  // different folder than the "path" shown.
  give_wallet(raven());
  give_wallet(dot_vezav());
  write_file(dot_vezav() / ".lock", "");
  EXPECT_TRUE(paths::datadir_status()["node_folder"].is_null());  // a lock file nobody holds
  {
    LockHolder node(dot_vezav());
    const Json status = paths::datadir_status();
    EXPECT_EQ(status["path"], raven().string());
    EXPECT_EQ(status["node_folder"], dot_vezav().string());
    EXPECT_TRUE(paths::node_holds(dot_vezav()));
    EXPECT_FALSE(paths::node_holds(raven()));
  }
  // The holder's scope has ended, so the lock is free again although the .lock file remains. It is
  // the lock that counts, not the file.
  EXPECT_TRUE(paths::datadir_status()["node_folder"].is_null());
  {
    // The chosen folder, outside the candidates, held by the node.
    const fs::path chosen = home_.path() / "chain";
    give_wallet(chosen);
    // The choice is saved in the app folder and stays in force for the next block, where the held
    // folder is therefore neither the chosen one nor a candidate.
    ASSERT_TRUE(paths::datadir_set(chosen.string()));
    LockHolder node(chosen);
    EXPECT_EQ(paths::datadir_status()["node_folder"], chosen.string());
  }
  {
    // The folder the program started its node in, before the owner chose
    // the one above: found by the program's note.
    const fs::path before = home_.path() / "old chain";
    paths::note_node_folder(before);
    // A note alone is not enough: the folder is named only once its lock is held.
    EXPECT_TRUE(paths::datadir_status()["node_folder"].is_null());
    LockHolder node(before);
    EXPECT_EQ(paths::datadir_status()["node_folder"], before.string());
  }
}

TEST_F(NodeFolder, a_path_that_is_not_utf8_is_shown_with_replacement_characters) {
  // Only the temporary-folder fallback can bring such a home in.
  EnvGuard h("HOME", std::nullopt);
  // HOME and USERPROFILE are both unset here, so the home becomes this folder, whose name ends in
  // a byte that is not UTF-8.
  EnvGuard t("TMPDIR", (home_.path() / "t\xff").string());
  fs::create_directories(home_.path() / "t\xff");
  // EF BF BD is the UTF-8 form of U+FFFD, the replacement character, and stands for the single
  // byte 0xff.
  const fs::path shown = home_.path() / "t\xEF\xBF\xBD" / ".raven";
  const Json status = paths::datadir_status();
  EXPECT_EQ(status["path"], shown.string());
  EXPECT_EQ(status["candidates"][0], shown.string());
  // A JSON string with invalid UTF-8 makes dump() throw, so the replacement has to happen before
  // the path enters the status.
  EXPECT_NO_THROW((void)status.dump());
}

// ---------------------------------------------------------------------------
// Wallet detection

struct WalletCase {
  const char* name;
  // Paths relative to the test's folder. Parents come into being with the file, which is how
  // "wallet.dat/inner" turns wallet.dat into a folder.
  std::vector<const char*> files;  // created inside the folder
  bool has_wallet;
};

void PrintTo(const WalletCase& c, std::ostream* os) {
  *os << c.name;
}

class WalletDetection : public testing::TestWithParam<WalletCase> {};

TEST_P(WalletDetection, finds_a_wallet_at_the_top_in_wallets_or_one_level_below) {
  TempDir dir;
  for (const char* f : GetParam().files)
    write_file(dir / f, "x");
  EXPECT_EQ(paths::has_wallet(dir.path()), GetParam().has_wallet);
}

// The search goes one folder deep inside wallets and no further: wallets/main/wallet.dat counts,
// wallets/main/deep/wallet.dat does not. A sub-folder without a wallet must not end the search,
// and a sub-folder outside wallets is not looked at.
INSTANTIATE_TEST_SUITE_P(
    Cases, WalletDetection,
    testing::Values(
        WalletCase{"top", {"wallet.dat"}, true}, WalletCase{"in_wallets", {"wallets/wallet.dat"}, true},
        WalletCase{"one_below_wallets", {"wallets/main/wallet.dat"}, true},
        WalletCase{"later_entry_of_wallets", {"wallets/a/notes.txt", "wallets/b/wallet.dat"}, true},
        WalletCase{"two_below_wallets", {"wallets/main/deep/wallet.dat"}, false},
        WalletCase{"wallet_dat_is_a_folder", {"wallet.dat/inner"}, false},
        WalletCase{"other_subfolder", {"backup/wallet.dat"}, false}, WalletCase{"nothing", {}, false}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(WalletDetectionMissing, a_missing_folder_has_no_wallet) {
  TempDir dir;
  // The answer is a plain false, not an exception, so callers may ask about a folder that is not
  // there.
  EXPECT_FALSE(paths::has_wallet(dir / "gone"));
}

// ---------------------------------------------------------------------------
// Saved choice

TEST_F(NodeFolder, saved_choice_is_honoured_only_while_absolute_and_existing) {
  // Lies outside the home and the app folder, so no candidate can match it and a result can only
  // come from the choice file.
  TempDir external;
  const fs::path disk = external / "disk";
  fs::create_directories(disk);
  const std::string ext = disk.string();
  struct Case {
    const char* name;
    std::string content;
    bool honoured;
  } cases[] = {
      {"exact", ext, true},
      {"spaces_before_line_end_after", "  \t" + ext + "\r\n", true},
      {"relative", "some/folder", false},
      {"missing_folder", ext + "/unplugged", false},
      {"a_file", ext + "/file.txt", false},
      {"empty", "", false},
      {"not_utf8", ext + "\xff", false},
  };
  // Makes the a_file row fail for being a file; without this it would only repeat the
  // missing_folder row.
  write_file(disk / "file.txt", "x");
  // The folder really exists under this name, so the not_utf8 row is turned down for its encoding
  // and nothing else.
  fs::create_directories(ext + "\xff");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(choice_file(), c.content);
    const auto saved = paths::saved_datadir();
    if (c.honoured) {
      // Both honoured rows expect the bare path: "  \t" in front and "\r\n" behind are stripped,
      // so a file saved with other line ends still works.
      EXPECT_EQ(saved, std::optional<fs::path>(disk));
    } else {
      EXPECT_EQ(saved, std::nullopt);
    }
  }
}

TEST_F(NodeFolder, no_choice_file_means_no_choice) {
  EXPECT_EQ(paths::saved_datadir(), std::nullopt);
}

TEST_F(NodeFolder, a_saved_folder_that_vanishes_gives_way_to_the_candidates) {
  TempDir external;
  const fs::path disk = external / "disk";
  give_wallet(disk);
  give_wallet(dot_vezav());
  write_file(choice_file(), " " + disk.string() + "\n");

  EXPECT_EQ(paths::vezav_dir(), disk);
  EXPECT_EQ(paths::datadir_status()["source"], "saved");

  // The choice file is left as it was and still names the folder. The next call looks again, finds
  // it gone, and moves on to .vezav, the only candidate with a wallet.
  fs::remove_all(disk);
  EXPECT_EQ(paths::vezav_dir(), dot_vezav());
  EXPECT_EQ(paths::datadir_status()["source"], "found");
}

TEST_F(NodeFolder, a_saved_folder_without_a_wallet_is_still_used_and_asks_for_the_right_one) {
  TempDir external;
  // A wallet in .raven would win if the saved folder were skipped. The explicit choice keeps
  // priority, and only the note asks for another folder.
  give_wallet(raven());
  write_file(choice_file(), external.path().string());
  const Json status = paths::datadir_status();
  EXPECT_EQ(status["path"], external.path().string());
  EXPECT_EQ(status["source"], "saved");
  EXPECT_EQ(status["has_wallet"], false);
  EXPECT_EQ(status["note"], kAskNote);
}

// ---------------------------------------------------------------------------
// Sizes

TEST(DirGb, counts_only_regular_files_directly_inside_summed_before_rounding) {
  TempDir dir;
  ASSERT_TRUE(sparse_file(dir / "a.dat", kGiB / 2));
  // The two files make 1 GiB and one byte, which rounds down to 1. Rounding each file first would
  // give 0 + 0 = 0.
  ASSERT_TRUE(sparse_file(dir / "b.dat", kGiB / 2 + 1));
  ASSERT_TRUE(sparse_file(dir / "sub" / "big.dat", 3 * kGiB));
  TempDir outside;
  ASSERT_TRUE(sparse_file(outside / "big.dat", 3 * kGiB));
  // The link leads to 3 GiB outside the folder and sub holds another 3 GiB; counting either would
  // lift the result from 1 to 4.
  fs::create_symlink(outside / "big.dat", dir / "link.dat");
  EXPECT_EQ(paths::dir_gb(dir.path()), 1u);
}

TEST(DirGb, an_unlistable_folder_measures_zero) {
  TempDir dir;
  EXPECT_EQ(paths::dir_gb(dir / "missing"), 0u);
  // A 2 GiB file passed as the folder would give 2 if its own size were taken, so the expected 0
  // shows that only a listing counts.
  ASSERT_TRUE(sparse_file(dir / "file", 2 * kGiB));
  EXPECT_EQ(paths::dir_gb(dir / "file"), 0u);
}

struct ChainCase {
  const char* name;
  std::uint64_t blocks;
  std::uint64_t chainstate;
  // The expected sum of the two folders, each already rounded down to whole GiB.
  std::uint64_t chain_gb;
};

void PrintTo(const ChainCase& c, std::ostream* os) {
  *os << c.name;
}

class ChainSize : public NodeFolder, public testing::WithParamInterface<ChainCase> {};

TEST_P(ChainSize, each_sub_folder_is_rounded_down_on_its_own) {
  const auto& c = GetParam();
  give_wallet(raven());
  ASSERT_TRUE(sparse_file(raven() / "blocks" / "blk00000.dat", c.blocks));
  ASSERT_TRUE(sparse_file(raven() / "chainstate" / "000001.ldb", c.chainstate));
  const Json status = paths::datadir_status();
  EXPECT_EQ(status["chain_gb"], c.chain_gb);
  // Follows the rounded number, not the presence of files: two folders one byte short of 1 GiB
  // each still report no chain.
  EXPECT_EQ(status["has_chain"], c.chain_gb != 0);
}

// Rounding comes before adding. 0.6 and 0.7 GiB give 0 + 0 = 0, not 1, and twice 1.5 GiB gives 1 +
// 1 = 2, not 3.
INSTANTIATE_TEST_SUITE_P(Cases, ChainSize,
                         testing::Values(ChainCase{"both_under_one", kGiB * 6 / 10, kGiB * 7 / 10, 0},
                                         ChainCase{"one_and_a_half_each", kGiB * 3 / 2, kGiB * 3 / 2, 2},
                                         ChainCase{"exactly_one", kGiB, 0, 1},
                                         ChainCase{"a_byte_short", kGiB - 1, kGiB - 1, 0}),
                         [](const auto& p) { return std::string(p.param.name); });

// ---------------------------------------------------------------------------
// Choosing the node data folder

TEST_F(NodeFolder, datadir_set_refuses_in_the_documented_order_and_writes_nothing) {
  TempDir other;
  write_file(other / "file.txt", "x");
  fs::create_directories(other / "empty");
  // The rows follow the order of the checks: the form of the path, then whether it is a folder,
  // then the wallet. "." does exist as a folder, so its error shows that the form is judged first.
  const struct {
    const char* name;
    std::string input;
    const char* error;
  } cases[] = {
      {"empty", "", "폴더 주소가 올바르지 않습니다."},
      {"blank", " \n", "폴더 주소가 올바르지 않습니다."},
      {"relative_even_if_it_exists", ".", "폴더 주소가 올바르지 않습니다."},
      {"missing", (other / "missing").string(), "그런 폴더가 없습니다."},
      {"a_file", (other / "file.txt").string(), "그런 폴더가 없습니다."},
      {"no_wallet", (other / "empty").string(), kNoWalletSetNote},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = paths::datadir_set(c.input);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.error);
    // Checked in each row, since a choice written in spite of the error would be picked up by the
    // next status.
    EXPECT_FALSE(fs::exists(choice_file()));
  }
}

TEST_F(NodeFolder, datadir_set_saves_the_trimmed_path_privately_and_reports_it) {
  TempDir external;
  // The wallet lies in wallets/main, so has_wallet has to use its deeper search for the call to be
  // accepted.
  give_wallet(external / "wallets" / "main");
  ASSERT_TRUE(sparse_file(external / "blocks" / "blk00000.dat", 2 * kGiB));
  const auto r = paths::datadir_set("  " + external.path().string() + "\n");
  ASSERT_TRUE(r.has_value()) << r.error();
  // The file holds the path alone: the spaces and the line break of the input are gone, and none
  // is added at the end.
  EXPECT_EQ(read_file(choice_file()), external.path().string());
  struct stat st {};
  ASSERT_EQ(::stat(choice_file().c_str(), &st), 0);
  // Owner read and write only; the mask removes the file-type bits.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ((*r)["path"], external.path().string());
  EXPECT_EQ((*r)["source"], "saved");
  EXPECT_EQ((*r)["has_wallet"], true);
  EXPECT_EQ((*r)["note"], kFoundNote);
  EXPECT_EQ((*r)["chain_gb"], 2u);
  EXPECT_EQ((*r)["has_chain"], true);
}

TEST_F(NodeFolder, datadir_set_creates_a_missing_app_folder) {
  TempDir external;
  give_wallet(external.path());
  // Two missing levels, so the parents have to be created as well as the last folder.
  const fs::path nested = app_.path() / "a" / "b";
  EnvGuard z("ZULTO_VEZAV_HOME", nested.string());
  ASSERT_TRUE(paths::datadir_set(external.path().string()).has_value());
  EXPECT_EQ(read_file(nested / "vezav-datadir.txt"), external.path().string());
}

TEST_F(NodeFolder, datadir_set_reports_a_failed_write_with_the_system_reason) {
  TempDir external;
  give_wallet(external.path());
  write_file(app_ / "plain-file", "x");
  // The app folder would have to lie below a regular file, so it cannot be created, whatever the
  // user's rights are.
  EnvGuard z("ZULTO_VEZAV_HOME", (app_.path() / "plain-file" / "app").string());
  const auto r = paths::datadir_set(external.path().string());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(),
            "폴더를 기억하지 못했습니다: " + std::make_error_code(std::errc::not_a_directory).message());
}

// ---------------------------------------------------------------------------
// Commands

class DatadirCommands : public NodeFolder {
 protected:
  lib::Table table_;
  // NodeFolder prepares everything through its members and has no SetUp of its own, so nothing is
  // lost by not calling a base version.
  void SetUp() override { paths::register_commands(table_); }
};

TEST_F(DatadirCommands, argument_errors_are_answered_by_the_table) {
  const struct {
    Json payload;
    std::string error_start;
  } cases[] = {
      {Json::object(), "command datadir_set missing required key path"},
      {Json{{"path", 5}}, "invalid args `path` for command `datadir_set`: "},
      {Json{{"path", nullptr}}, "invalid args `path` for command `datadir_set`: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload.dump());
    const auto a = host_testing::dispatch(table_, "datadir_set", c.payload);
    ASSERT_FALSE(a.has_value());
    // Only the start is compared, because the text after the colon describes the type mismatch and
    // is not fixed here.
    EXPECT_TRUE(a.error().starts_with(c.error_start)) << a.error();
  }
}

TEST_F(DatadirCommands, commands_answer_the_status_or_the_sentence) {
  TempDir external;
  give_wallet(external.path());

  // A relative path is a valid string argument, so it passes the table's check and the sentence
  // comes from datadir_set.
  const auto refused = host_testing::dispatch(table_, "datadir_set", Json{{"path", "relative"}});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "폴더 주소가 올바르지 않습니다.");

  const auto set = host_testing::dispatch(table_, "datadir_set", Json{{"path", external.path().string()}});
  ASSERT_TRUE(set.has_value()) << set.error();
  EXPECT_EQ((*set)["source"], "saved");

  const auto status = host_testing::dispatch(table_, "datadir_status", Json::object());
  ASSERT_TRUE(status.has_value()) << status.error();
  // The answer to datadir_set must equal a status asked for right afterwards, so a caller can show
  // it without a second request.
  EXPECT_EQ(*status, *set);
}

}  // namespace
