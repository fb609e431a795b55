/*
 * Builds folder layouts in temporary directories and checks how resolve chooses between the old
 * and the new folder, whether it renames, and what it prints to stderr. In the decision table,
 * make lays a Shape down on both sides, describe records each side, and the test compares that
 * record with what is there after the call. Other tests make the system refuse the rename, run a
 * real child process, or build Resolved values by hand to check notices and debug forms. The rest
 * cover the facts read from a path and the rewriting of stored paths.
 */
#include "host/app_dir_move.h"

#include <chrono>
#include <thread>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <linux/fs.h>

#include "host_testing.h"
#include "support/testing.h"

namespace {

namespace fs = std::filesystem;
using namespace app_dir_move;
using testing_support::TempDir;
using testing_support::write_file;

// Data and DataFolder both count as app data, one through a file and the other through a
// subfolder; Unrelated holds a file that does not count. The two link shapes differ in their
// target, which is absent for DanglingLink and an empty folder for LinkToEmptyFolder.
enum class Shape { Missing, File, DanglingLink, Empty, Unrelated, Data, DataFolder, LinkToEmptyFolder };

// Creates the parent folder for each shape, so with Missing the path itself is absent but its
// parent is there. Link targets go under scratch, apart from the path being shaped.
void make(const fs::path& p, Shape shape, const fs::path& scratch) {
  fs::create_directories(p.parent_path());
  switch (shape) {
    case Shape::Missing:
      break;
    case Shape::File:
      write_file(p, "not a folder");
      break;
    case Shape::DanglingLink:
      fs::create_symlink(scratch / "nowhere", p);
      break;
    case Shape::Empty:
      fs::create_directory(p);
      break;
    case Shape::Unrelated:
      // The folder p is not created here or for Data, so both rely on write_file making the
      // missing folder.
      write_file(p / "notes.txt", "mine");
      break;
    case Shape::Data:
      write_file(p / "shop.json", "{}");
      break;
    case Shape::DataFolder:
      fs::create_directories(p / "pairing");
      break;
    case Shape::LinkToEmptyFolder:
      // create_directories accepts a target that already exists, so a second link to the same
      // empty folder in one scratch would not fail.
      fs::create_directories(scratch / "empty-target");
      fs::create_directory_symlink(scratch / "empty-target", p);
      break;
  }
}

// What is at a path, for checking that a refused move touched nothing.
std::string describe(const fs::path& p) {
  // symlink_status looks at the link itself; status would follow it and report a dangling link as
  // missing. Passing ec turns a failed lookup into a status instead of an exception.
  std::error_code ec;
  const auto st = fs::symlink_status(p, ec);
  if (!fs::exists(st)) return "missing";
  // Must come before the directory test, because the status of a link is not that of a directory
  // and the link would be described as a file.
  if (fs::is_symlink(st)) return "link";
  if (!fs::is_directory(st)) return "file";
  // Lists the top-level names, not their contents: Data gives "folder:shop.json," and Empty gives
  // "folder:". The iteration order is unspecified, which does no harm here because make puts at
  // most one entry in a folder.
  std::string out = "folder:";
  for (const auto& e : fs::directory_iterator(p))
    out += e.path().filename().string() + ",";
  return out;
}

// The search resumes after the inserted text, so a replacement that contains the searched text is
// not replaced again. The searched text must not be empty: it would be found at each step and the
// loop would not end.
std::string replace_all(std::string s, const std::string& what, const std::string& with) {
  for (auto at = s.find(what); at != std::string::npos; at = s.find(what, at + with.size()))
    s.replace(at, what.size(), with);
  return s;
}

// Old and new folder are siblings under one base. The path methods only compute names; nothing
// exists there until make runs, which lets a test give each side its own shape.
class Fixture {
 public:
  TempDir home;
  TempDir scratch;
  fs::path base() const { return home.path() / ".local" / "share"; }
  fs::path fresh() const { return base() / "Sablewick"; }
  fs::path legacy() const { return base() / "ZultoVezav"; }
};

// ---------------------------------------------------------------------------
// The decision table

struct MoveCase {
  // Becomes part of the test's name through the lambda at the end of the table, so it must be
  // unique and use only letters, digits and underscores.
  const char* name;
  Shape legacy;
  Shape fresh;
  // An empty string is a list with nothing in it, while nullopt means the list could not be
  // obtained. The table expects both to let the move go ahead.
  std::optional<std::string> ps;  // "{legacy}" stands for the old folder's path
  // Expected debug_form of the outcome, which must also appear in parentheses at the end of the
  // printed line.
  const char* debug;
  // Not the same as moved: with data on both sides the new folder is used although nothing is
  // renamed.
  bool uses_new;
  bool moved;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const MoveCase& c, std::ostream* os) {
  *os << c.name;
}

class Resolution : public testing::TestWithParam<MoveCase> {};

// Runs once per table row: lay down both shapes, record them, resolve, then compare the outcome,
// the chosen path, the printed line and both folders.
TEST_P(Resolution, decides_moves_and_reports_one_line) {
  const auto& c = GetParam();
  Fixture f;
  make(f.legacy(), c.legacy, f.scratch.path());
  make(f.fresh(), c.fresh, f.scratch.path());
  // Taken before resolve because a move has to carry this listing across: for old data and no new
  // folder, "folder:shop.json," and "missing" must become "missing" and "folder:shop.json,".
  const std::string legacy_before = describe(f.legacy());
  const std::string fresh_before = describe(f.fresh());
  std::optional<std::string> ps;
  // The temporary path is known only at run time, so the table's marker is filled in here. A row
  // without a process list keeps ps empty.
  if (c.ps) ps = replace_all(*c.ps, "{legacy}", f.legacy().string());

  // The capture has to end before the checks, so that it holds resolve's output alone. The text is
  // later compared whole, so a second line would fail the test.
  testing::internal::CaptureStderr();
  const Resolved r = resolve(f.base(), ps);
  const std::string line = testing::internal::GetCapturedStderr();

  EXPECT_EQ(debug_form(r.outcome), c.debug);
  const fs::path in_use = c.uses_new ? f.fresh() : f.legacy();
  EXPECT_EQ(r.folder, in_use);
  EXPECT_EQ(r.legacy, f.legacy());
  EXPECT_EQ(line, "앱 자료 폴더: " + in_use.string() + " (" + c.debug + ")\n");
  if (c.moved) {
    EXPECT_EQ(describe(f.legacy()), "missing");
    EXPECT_EQ(describe(f.fresh()), legacy_before);
  } else {
    EXPECT_EQ(describe(f.legacy()), legacy_before);
    EXPECT_EQ(describe(f.fresh()), fresh_before);
  }
}

// The first line names a program elsewhere and must not matter; the second has the old folder's
// path followed by a slash, which is what blocks the move.
constexpr const char* kRunning = "/usr/bin/bash\n{legacy}/run/ravend -daemon\n";

// A mention in the process list counts when a slash or backslash follows the old path:
// "{legacy}/x" blocks the move, "{legacy}-old/x" and a path at the end of a line do not. An empty
// old folder moves, but one holding just notes.txt stays where it is while the new path is used.
// InUse creates nothing: in neither_exists the new folder must still be missing afterwards.
INSTANTIATE_TEST_SUITE_P(
    Cases, Resolution,
    testing::Values(
        MoveCase{"neither_exists", Shape::Missing, Shape::Missing, "", "InUse", true, false},
        MoveCase{"legacy_is_a_file", Shape::File, Shape::Missing, "", "InUse", true, false},
        MoveCase{"legacy_with_data_alone_moves", Shape::Data, Shape::Missing, "", "Renamed", true, true},
        MoveCase{"empty_legacy_alone_moves", Shape::Empty, Shape::Missing, "", "Renamed", true, true},
        MoveCase{"empty_new_folder_makes_way", Shape::Data, Shape::Empty, "", "Renamed", true, true},
        MoveCase{"ps_unavailable_counts_as_nothing_running", Shape::Data, Shape::Missing, std::nullopt,
                 "Renamed", true, true},
        MoveCase{"new_holds_an_unrelated_file", Shape::Data, Shape::Unrelated, "", "Legacy(NewHasNoData)",
                 false, false},
        MoveCase{"new_is_a_link_to_an_empty_folder", Shape::Data, Shape::LinkToEmptyFolder, "",
                 "Legacy(NewHasNoData)", false, false},
        MoveCase{"both_hold_data", Shape::Data, Shape::DataFolder, "", "BothHaveData", true, false},
        MoveCase{"new_is_a_file", Shape::Data, Shape::File, "", "Legacy(NewIsNotAFolder)", false, false},
        MoveCase{"new_is_a_dangling_link", Shape::Data, Shape::DanglingLink, "", "Legacy(NewIsNotAFolder)",
                 false, false},
        MoveCase{"new_not_a_folder_even_for_empty_legacy", Shape::Empty, Shape::File, "",
                 "Legacy(NewIsNotAFolder)", false, false},
        MoveCase{"legacy_without_known_data_is_left", Shape::Unrelated, Shape::Empty, "", "InUse", true,
                 false},
        MoveCase{"daemon_running_inside_legacy", Shape::Data, Shape::Missing, kRunning,
                 "Legacy(ProgramRunning)", false, false},
        MoveCase{"daemon_blocks_even_an_empty_new_folder", Shape::DataFolder, Shape::Empty, kRunning,
                 "Legacy(ProgramRunning)", false, false},
        MoveCase{"backslash_after_the_path_counts", Shape::Data, Shape::Missing, "x {legacy}\\run\\ipfs",
                 "Legacy(ProgramRunning)", false, false},
        MoveCase{"second_mention_on_a_line_counts", Shape::Data, Shape::Missing, "cp {legacy} {legacy}/x",
                 "Legacy(ProgramRunning)", false, false},
        MoveCase{"path_alone_at_line_end_does_not_count", Shape::Data, Shape::Missing, "open {legacy}\n",
                 "Renamed", true, true},
        MoveCase{"longer_sibling_name_does_not_count", Shape::Data, Shape::Missing, "ls {legacy}-old/x",
                 "Renamed", true, true}),
    [](const auto& p) { return std::string(p.param.name); });

// Listing the processes starts a program of its own at every start: only a
// move of the old folder may depend on it.
TEST(ResolutionProcessList, is_asked_only_when_the_old_folder_would_move) {
  const struct {
    const char* name;
    Shape legacy;
    Shape fresh;
    // Compared as a count of 1 or 0, so asking twice within one resolve fails as well.
    bool asked;
  } cases[] = {
      {"neither_exists", Shape::Missing, Shape::Missing, false},
      {"only_the_new_folder", Shape::Missing, Shape::DataFolder, false},
      {"both_hold_data", Shape::Data, Shape::DataFolder, false},
      {"new_is_a_file", Shape::Data, Shape::File, false},
      {"legacy_with_data_alone", Shape::Data, Shape::Missing, true},
      {"empty_new_folder_makes_way", Shape::Data, Shape::Empty, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    make(f.legacy(), c.legacy, f.scratch.path());
    make(f.fresh(), c.fresh, f.scratch.path());
    // The callback counts its calls and answers with an empty list, so nothing blocks the move in
    // the rows that do ask.
    int asked = 0;
    testing::internal::CaptureStderr();
    (void)resolve(f.base(), std::function<std::optional<std::string>()>([&] {
                    ++asked;
                    return std::optional<std::string>("");
                  }));
    (void)testing::internal::GetCapturedStderr();
    EXPECT_EQ(asked, c.asked ? 1 : 0);
  }
}

// ---------------------------------------------------------------------------
// A rename the system refuses

// Makes a folder refuse changes inside it while the object lives: through its
// permissions for an ordinary user, through the immutable flag for root, who
// ignores permissions.
class FrozenFolder {
 public:
  // A failure is not thrown but leaves frozen_ false, so the caller has to check frozen() before
  // relying on the folder refusing changes.
  explicit FrozenFolder(fs::path path) : path_(std::move(path)) {
    if (::geteuid() != 0) {
      // Mode 0555 takes away write permission on the directory, which renaming an entry in it
      // needs, but still allows listing and entering it.
      frozen_ = ::chmod(path_.c_str(), 0555) == 0;
      return;
    }
    set_immutable(true);
  }
  // Undoes the freeze only if it took effect. It has to run before the surrounding temporary
  // directory is removed, since a frozen folder would refuse the deletion of its entries too.
  ~FrozenFolder() {
    if (!frozen_) return;
    if (::geteuid() != 0) {
      ::chmod(path_.c_str(), 0755);
    } else {
      set_immutable(false);
    }
  }
  // Not copyable, because the first copy to be destroyed would thaw the folder while another still
  // reports it as frozen.
  FrozenFolder(const FrozenFolder&) = delete;
  FrozenFolder& operator=(const FrozenFolder&) = delete;
  bool frozen() const { return frozen_; }

 private:
  // Changes frozen_ only when the system accepted the new flags. If the folder cannot be opened or
  // its file system has no such flags, the method returns quietly and the state stays as it was.
  void set_immutable(bool on) {
    const int fd = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    int flags = 0;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
      // The flags are read first and one bit is set or cleared, so the folder's other attributes
      // survive both the freeze and the thaw.
      flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
      if (::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0) frozen_ = on;
    }
    ::close(fd);
  }

  fs::path path_;
  bool frozen_ = false;
};

TEST(ResolutionRenameFailed, keeps_the_old_folder_and_quotes_the_system_reason) {
  Fixture f;
  make(f.legacy(), Shape::Data, f.scratch.path());
  // Declared outside the block because they are checked after FrozenFolder has thawed the folder.
  Resolved r;
  std::string line;
  {
    // Freezes the parent of both folders, since a rename changes entries there and not inside the
    // old folder. The parent exists because make created it along with the old folder.
    FrozenFolder frozen(f.base());
    if (!frozen.frozen()) GTEST_SKIP() << "cannot make a folder refuse a rename here";
    testing::internal::CaptureStderr();
    r = resolve(f.base(), "");
    line = testing::internal::GetCapturedStderr();
  }
  // Guards the std::get below, which throws if the outcome holds another alternative.
  ASSERT_TRUE(std::holds_alternative<Legacy>(r.outcome)) << debug_form(r.outcome);
  const auto* why = std::get_if<RenameFailed>(&std::get<Legacy>(r.outcome).why);
  ASSERT_NE(why, nullptr);
  // The wording comes from the system, so the test does not fix it; it takes the text from the
  // outcome and checks that the printed line quotes the same.
  EXPECT_FALSE(why->error.empty());
  EXPECT_EQ(r.folder, f.legacy());
  EXPECT_EQ(line,
            "앱 자료 폴더: " + f.legacy().string() + " (Legacy(RenameFailed(\"" + why->error + "\")))\n");
  EXPECT_TRUE(fs::exists(f.legacy() / "shop.json"));
  EXPECT_FALSE(fs::exists(f.fresh()));
}

// ---------------------------------------------------------------------------
// Facts

TEST(FolderFacts, describe_what_is_at_a_path) {
  Fixture f;
  const fs::path root = f.scratch.path();
  const struct {
    Shape shape;
    // A dangling link exists but is not a folder. A link to an empty folder has the same four
    // facts as a real empty one, yet the decision table lets only the real one make way for the
    // move.
    Facts want;
  } cases[] = {
      {Shape::Missing, {false, false, false, false}},
      {Shape::File, {true, false, false, false}},
      {Shape::DanglingLink, {true, false, false, false}},
      {Shape::Empty, {true, true, true, false}},
      {Shape::Unrelated, {true, true, false, false}},
      {Shape::Data, {true, true, false, true}},
      {Shape::DataFolder, {true, true, false, true}},
      {Shape::LinkToEmptyFolder, {true, true, true, false}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(n);
    // The counter is raised after use, so the trace above shows the number in the folder's name.
    // Each case needs its own name because they share one root.
    const fs::path p = root / ("case" + std::to_string(n++));
    make(p, c.shape, root);
    const Facts got = facts_of(p);
    EXPECT_EQ(got.exists, c.want.exists);
    EXPECT_EQ(got.is_dir, c.want.is_dir);
    EXPECT_EQ(got.empty, c.want.empty);
    EXPECT_EQ(got.has_data, c.want.has_data);
  }
}

// Neither shop.json nor the pairing folder is present, so this name has to be enough by itself.
TEST(FolderFacts, the_order_books_change_log_alone_counts_as_data) {
  TempDir dir;
  testing_support::write_file(dir / "order-state.log", "{}\n");
  EXPECT_TRUE(facts_of(dir.path()).has_data);
}

// A check that follows the link would find nothing and take the folder for one without data; the
// entry itself is what counts.
TEST(FolderFacts, a_dangling_link_under_a_known_name_still_counts_as_data) {
  TempDir dir;
  fs::create_symlink(dir / "nowhere", dir / "lock-keys");
  EXPECT_TRUE(facts_of(dir.path()).has_data);
}

// ---------------------------------------------------------------------------
// What the owner is told

const fs::path kLegacy = "/home/o/.local/share/ZultoVezav";
const fs::path kNew = "/home/o/.local/share/Sablewick";

// The sentence shared by the four reasons. It names the old folder as the one in use, so it fits
// only outcomes that keep it.
std::string legacy_message(const std::string& reason) {
  return "자료 폴더 이름을 Sablewick로 바꾸려 했지만 " + reason + " 이번에는 옛 폴더(" + kLegacy.string() +
         ")를 그대로 써요. 자료는 그대로 안전하고, 프로그램을 다시 켜면 한 번 더 시도해요.";
}

// For a refused rename the owner gets a general reason; the system's own text, here "Permission
// denied", is not part of the expected message.
TEST(Notice, names_the_reason_for_keeping_the_old_folder) {
  const struct {
    Why why;
    std::string reason;
  } cases[] = {
      {NewIsNotAFolder{}, "Sablewick 자리에 폴더가 아닌 것이 있어서"},
      {NewHasNoData{}, "새 폴더(Sablewick)에 다른 파일이 이미 있어서"},
      {ProgramRunning{}, "노드나 IPFS 파일창고가 아직 돌고 있어서"},
      {RenameFailed{"Permission denied"}, "다른 프로그램이 폴더를 쓰고 있어서"},
  };
  for (const auto& c : cases) {
    // The folder in use and the old folder are the same path when the move was refused, so "using"
    // and "old_folder" must agree as well.
    const Resolved r{kLegacy, kLegacy, Legacy{c.why}};
    SCOPED_TRACE(debug_form(r.outcome));
    const auto n = r.notice();
    ASSERT_TRUE(n.has_value());
    const Json want = {{"kind", "using-old-folder"},
                       {"message", legacy_message(c.reason)},
                       {"using", kLegacy.string()},
                       {"old_folder", kLegacy.string()}};
    EXPECT_EQ(n->dump(), want.dump());  // dump compares the key order too
  }
}

TEST(Notice, both_folders_with_data_names_both) {
  // Unlike the refused moves, the folder in use and the old folder differ here, so swapping the
  // two fields would be noticed.
  const Resolved r{kNew, kLegacy, BothHaveData{}};
  const Json want = {
      {"kind", "both-have-data"},
      {"message", "옛 폴더(" + kLegacy.string() + ")에도 가게 자료가 있어요. 지금은 새 폴더(" +
                      kNew.string() +
                      ")만 쓰고, 옛 폴더는 지우지도 합치지도 않고 그대로 두었어요. 어느 쪽 자료를 "
                      "쓸지는 직접 정해 주세요."},
      {"using", kNew.string()},
      {"old_folder", kLegacy.string()}};
  ASSERT_TRUE(r.notice().has_value());
  EXPECT_EQ(r.notice()->dump(), want.dump());
}

TEST(Notice, nothing_to_say_when_the_new_folder_is_in_use_or_was_moved_into) {
  // The extra parentheses keep the commas inside the braces from being read as separate macro
  // arguments.
  EXPECT_FALSE((Resolved{kNew, kLegacy, InUse{}}.notice().has_value()));
  EXPECT_FALSE((Resolved{kNew, kLegacy, Renamed{}}.notice().has_value()));
}

// The byte 0xFF cannot occur in UTF-8. In the notice it must become U+FFFD, the three bytes EF BF
// BD, and the result must still serialise without an exception.
TEST(Notice, paths_that_are_not_utf8_are_shown_with_replacement_characters) {
  const Resolved r{"/h/Zulto\xff", "/h/Zulto\xff", Legacy{ProgramRunning{}}};
  const auto n = r.notice();
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ((*n)["using"], "/h/Zulto\xEF\xBF\xBD");
  EXPECT_NO_THROW((void)n->dump());
}

TEST(DebugForm, names_the_variant_and_quotes_the_rename_error_as_a_literal) {
  const struct {
    Outcome outcome;
    const char* want;
  } cases[] = {
      {InUse{}, "InUse"},
      {Renamed{}, "Renamed"},
      {BothHaveData{}, "BothHaveData"},
      {Legacy{NewIsNotAFolder{}}, "Legacy(NewIsNotAFolder)"},
      {Legacy{NewHasNoData{}}, "Legacy(NewHasNoData)"},
      {Legacy{ProgramRunning{}}, "Legacy(ProgramRunning)"},
      {Legacy{RenameFailed{"Permission denied"}}, R"(Legacy(RenameFailed("Permission denied")))"},
      {Legacy{RenameFailed{"a \"b\" \\ c\nd\te\x01 '\xC2\x85"}},
       R"(Legacy(RenameFailed("a \"b\" \\ c\nd\te\u{1} '\u{85}")))"},
      {Legacy{RenameFailed{"폴더"}}, R"(Legacy(RenameFailed("폴더")))"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(debug_form(c.outcome), c.want);
}

// ---------------------------------------------------------------------------
// Stored paths

TEST(RebasePath, points_paths_inside_the_old_folder_into_the_new_one) {
  const std::string from = kLegacy.string();
  const std::string to = kNew.string();
  // The old path must match from the first character and end at a separator or at the end of the
  // text. So the old path alone becomes the new one, while "-old/backups" after it belongs to a
  // sibling folder and stays, as does a path that merely contains the old one. The separator is
  // kept as written.
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {from + "/backups", to + "/backups"},
      {from + "\\backups", to + "\\backups"},
      {from, to},
      {from + "-old/backups", from + "-old/backups"},
      {"/elsewhere" + from + "/backups", "/elsewhere" + from + "/backups"},
      {"relative/backups", "relative/backups"},
      {"", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(rebase_path_str(c.in, kLegacy, kNew), c.out) << c.in;
}

// The folders are compared as paths, not as text. Replacing the prefix blindly would turn
// ".../ZultoVezav/backups" into ".../ZultoVezav//backups" when the new path has a trailing slash.
TEST(RebasePath, leaves_text_alone_when_both_folders_are_the_same_path) {
  const std::string in = kLegacy.string() + "/backups";
  EXPECT_EQ(rebase_path_str(in, kLegacy, kLegacy), in);
  EXPECT_EQ(rebase_path_str(in, kLegacy, kLegacy.string() + "/"), in);
  EXPECT_EQ(rebase_path_str(in, kLegacy, "/home/o/.local//share/./ZultoVezav"), in);
}

// ---------------------------------------------------------------------------
// The real process list

TEST(AppDirMoveIntegration, a_daemon_started_from_the_old_folder_blocks_the_move) {
  Fixture f;
  make(f.legacy(), Shape::Data, f.scratch.path());
  const std::string shown_as = (f.legacy() / "run" / "ravend").string();
  const pid_t child = host_testing::spawn_sleeper(shown_as);
  ASSERT_GT(child, 0);

  std::optional<std::string> lines;
  // The child may not show its command line right after the spawn, so the list is read up to 100
  // times with 20 ms between tries. Running out of tries does not fail here; the outcome check
  // below does.
  for (int i = 0; i < 100; ++i) {
    lines = running_command_lines();
    if (lines && lines->find(shown_as) != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  testing::internal::CaptureStderr();
  const Resolved r = resolve(f.base(), lines);
  testing::internal::GetCapturedStderr();
  // Done before the assertions, because a failing ASSERT returns at once and would leave the child
  // running.
  host_testing::kill_and_reap(child);

  // Without a list resolve would go ahead and move the folder, so this tells a failed listing from
  // a wrong decision.
  ASSERT_TRUE(lines.has_value());
  EXPECT_EQ(debug_form(r.outcome), "Legacy(ProgramRunning)");
  EXPECT_EQ(r.folder, f.legacy());
  EXPECT_TRUE(fs::exists(f.legacy() / "shop.json"));
}

}  // namespace
