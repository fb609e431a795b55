// Reading what the owner dropped on the main window, and content by
// identifier from the IPFS daemon.
#include "assets/drop_publish.h"

#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "assets/upload.h"
#include "common/json.h"
#include "doubles/electrum_double.h"
#include "doubles/ipfs_api_double.h"
#include "shell/dropbox.h"
#include "shell/lib.h"
#include "shell/rt.h"
#include "support/command.h"
#include "support/ipfs.h"
#include "support/testing.h"

namespace drop_publish_tests {
namespace {

namespace fs = std::filesystem;
using doubles::IpfsApiDouble;
using testing_support::EnvGuard;
using testing_support::TempDir;
using testing_support::write_file;

// One scripted answer of the daemon double.
IpfsApiDouble::Answer reply(int status, std::string body,
                            IpfsApiDouble::Mode mode = IpfsApiDouble::Mode::Whole) {
  IpfsApiDouble::Answer a;
  a.status = status;
  a.body = std::move(body);
  a.mode = mode;
  return a;
}

// The tests compare these sentences whole, so a new wording in the program has to be repeated
// here. kNeither and kNotAFile belong to different commands: listing a link or a pipe answers the
// first, reading one answers the second.
const std::string kNotDropped = "방금 창에 놓은 파일·폴더만 읽을 수 있어요.";
const std::string kFileMissing = "파일을 찾지 못했어요.";
const std::string kNeither = "파일이나 폴더가 아니에요(바로가기는 따라가지 않아요).";
const std::string kFolderUnreadable = "폴더를 읽지 못했어요.";
const std::string kTooMany = "파일이 너무 많아요(2000개까지).";
const std::string kOddPath = "경로가 이상해요.";
const std::string kBadRel = "파일 경로가 올바르지 않아요.";
const std::string kFolderMissing = "폴더를 찾지 못했어요.";
const std::string kOutside = "놓은 폴더 밖의 파일은 읽지 않아요.";
const std::string kNotAFile = "파일이 아니에요(바로가기는 따라가지 않아요).";
const std::string kTooBig = "파일이 너무 커요(200MB 까지).";
const std::string kBadCid = "CID 모양이 아니에요(Qm… 46자).";
const std::string kUnreachable = "IPFS 에 닿지 못했어요. IPFS 가 켜져 있는지 확인해 주세요.";
const std::string kRefused = "이 CID 를 지금 받을 수 없어요.";
const std::string kBrokeOff = "받는 중에 끊겼어요.";

// 200 × 1,024 × 1,024 bytes. A file of exactly this length is still read; one byte more is
// refused.
constexpr std::uint64_t k200MiB = 209'715'200;

// A folder on disk that counts as dropped on the window.
struct Dropped {
  // dir stands before root because members are initialised in the order of their declaration, and
  // root's initialiser uses dir.
  TempDir dir;
  fs::path root = dir / "drop";
  // The text handed to remember has to be the text the tests pass later, since a dropped path is
  // matched as text: the same path with a "/" at its end is refused.
  Dropped() {
    fs::create_directory(root);
    dropbox::remember({root.string()});
  }
  // Tests pass nested names such as "a/sub/x.txt" without making a folder first, so this relies on
  // write_file to make the parents.
  void file(const std::string& rel, const std::string& content = "x") const {
    write_file(root / rel, content);
  }
};

// Keeps the order of the listing, so comparing the result checks the order of the walk as well as
// the names.
std::vector<std::string> rels(const Json& listing) {
  std::vector<std::string> out;
  for (const auto& f : listing["files"])
    out.push_back(f["rel"].get<std::string>());
  return out;
}

// Makes a file of the given length without writing its bytes: O_TRUNC empties what stood there,
// then ftruncate lengthens it and the gap reads as zeros. It returns void because the ASSERT
// macros leave with a plain return; a failure ends this helper, not the test that called it.
void sparse(const fs::path& path, std::uint64_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
  ::close(fd);
}

// Goes through the command table and not straight to the C++ functions, so the command names and
// the reading of their JSON arguments are tested too. The table is built anew for each call.
lib::Answer call(const std::string& name, Json args) {
  lib::Table table;
  drop_publish::register_commands(table);
  return testing_support::command(table, name, std::move(args));
}

// ---------------------------------------------------------------- listing

TEST(CreatorDroppedList, a_single_file_lists_as_one_entry_without_a_rel_and_reads_with_an_empty_rel) {
  TempDir dir;
  const fs::path png = dir / "a.png";
  write_file(png, "hello");
  dropbox::remember({png.string()});
  const auto listing = drop_publish::creator_dropped_list(png.string());
  ASSERT_TRUE(listing) << listing.error();
  // Comparing the dumped text fixes the order of the keys as well as their values. The rel is
  // empty because the dropped path is itself the file, and the read below passes that same empty
  // rel back.
  EXPECT_EQ(listing->dump(), R"({"folder":false,"name":"a.png","files":[{"rel":"","size":5}],"skipped":0})");
  const auto read = drop_publish::creator_dropped_read(png.string(), "");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->dump(), R"({"size":5,"data":"aGVsbG8="})");
}

// Eight files are written and two are listed. "Thumbs.DB" and "desktop.INI" show that those names
// match without regard to case, while inner.txt has a plain name and is left out because of the
// folder it lies in. Unlike links, these entries do not raise "skipped".
TEST(CreatorDroppedList, leaves_hidden_and_system_entries_out_without_counting_them) {
  Dropped d;
  d.file(".DS_Store");
  d.file("__MACOSX/._b.txt");
  d.file("__MACOSX/inner.txt");
  d.file("Thumbs.DB");
  d.file("desktop.INI");
  d.file(".git/config");
  d.file("b.txt", "bee");
  d.file("__macosx/kept.txt");  // only the exact name is litter
  const auto listing = drop_publish::creator_dropped_list(d.root.string());
  ASSERT_TRUE(listing) << listing.error();
  EXPECT_EQ(
      listing->dump(),
      R"({"folder":true,"name":"drop","files":[{"rel":"__macosx/kept.txt","size":1},{"rel":"b.txt","size":3}],)"
      R"("skipped":0})");
}

// One link points at a file, one at a folder inside the root, and one leads out of the root from a
// subfolder. A count of 3 therefore needs "skipped" to be carried through nested folders. A walk
// that followed to_folder would list inner.txt twice.
TEST(CreatorDroppedList, links_are_never_followed_and_each_counts_as_skipped) {
  Dropped d;
  d.file("real.txt");
  d.file("sub/inner.txt");
  fs::create_symlink(d.root / "real.txt", d.root / "to_file");
  fs::create_directory_symlink(d.root / "sub", d.root / "to_folder");
  fs::create_directory_symlink("/etc", d.root / "sub/to_etc");
  const auto listing = drop_publish::creator_dropped_list(d.root.string());
  ASSERT_TRUE(listing) << listing.error();
  EXPECT_EQ(rels(*listing), (std::vector<std::string>{"real.txt", "sub/inner.txt"}));
  EXPECT_EQ((*listing)["skipped"], 3);
}

// The order is decided name by name within a folder, not on whole paths. "c" sorts before "c-d" as
// the shorter of two names with the same start, so "c/x" comes first; whole paths would compare
// "-" (0x2D) with "/" (0x2F) and put "c-d" first. Capitals come before small letters, hence "B"
// before "a" and "m/Y" before "m/z".
TEST(CreatorDroppedList, lists_depth_first_in_byte_order_of_the_names) {
  Dropped d;
  for (const char* rel : {"a", "ab", "B", "m/z", "m/Y", "n", "c/x", "c-d"})
    d.file(rel);
  const auto listing = drop_publish::creator_dropped_list(d.root.string());
  ASSERT_TRUE(listing) << listing.error();
  EXPECT_EQ(rels(*listing), (std::vector<std::string>{"B", "a", "ab", "c/x", "c-d", "m/Y", "m/z", "n"}));
}

// The folder "9" holds two files at different depths but adds just one to "skipped", because it is
// counted where it is met and not entered.
TEST(CreatorDroppedList, walks_eight_folders_deep_and_counts_a_ninth_as_one_skipped_entry) {
  Dropped d;
  const std::string eight = "1/2/3/4/5/6/7/8";
  d.file(eight + "/deep.txt");
  d.file(eight + "/9/deeper.txt");
  d.file(eight + "/9/10/deepest.txt");
  const auto listing = drop_publish::creator_dropped_list(d.root.string());
  ASSERT_TRUE(listing) << listing.error();
  EXPECT_EQ(rels(*listing), (std::vector<std::string>{eight + "/deep.txt"}));
  EXPECT_EQ((*listing)["skipped"], 1);
}

// The file that breaks the limit lies in the root while the other 2,000 lie in "f", so the count
// has to run over the whole tree and not over one folder. Past the limit there is no shortened
// list: the call fails.
TEST(CreatorDroppedList, two_thousand_files_list_and_one_more_fails_the_listing) {
  Dropped d;
  for (int i = 0; i < 2000; ++i)
    d.file("f/" + std::to_string(i), "");
  const auto full = drop_publish::creator_dropped_list(d.root.string());
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ((*full)["files"].size(), 2000u);
  d.file("g", "");
  const auto over = drop_publish::creator_dropped_list(d.root.string());
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), kTooMany);
}

// The byte 0xFF cannot occur in UTF-8. It is listed as EF BF BD, the encoding of U+FFFD, so the
// rel in the listing is not the name on disk.
TEST(CreatorDroppedList, names_that_are_not_utf8_are_listed_with_replacement_characters) {
  Dropped d;
  d.file("caf\xFF.txt");
  const auto listing = drop_publish::creator_dropped_list(d.root.string());
  ASSERT_TRUE(listing) << listing.error();
  EXPECT_EQ(rels(*listing), (std::vector<std::string>{"caf\xEF\xBF\xBD.txt"}));
}

TEST(CreatorDroppedList, refusals) {
  TempDir dir;
  const fs::path missing = dir / "gone";
  const fs::path link = dir / "link";
  const fs::path fifo = dir / "pipe";
  fs::create_symlink(dir.path(), link);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The first of these paths does not exist, yet it answers kFileMissing and not kNotDropped:
  // remembering a path does not depend on its being there. The link points at a real folder and is
  // still refused, as the dropped path itself is not followed.
  dropbox::remember({missing.string(), link.string(), fifo.string()});
  const struct {
    std::string path;
    std::string error;
  } cases[] = {
      {(dir / "never-dropped").string(), kNotDropped},
      {missing.string() + "/", kNotDropped},  // the same path, but not the same text
      {missing.string(), kFileMissing},
      {link.string(), kNeither},
      {fifo.string(), kNeither},
  };
  for (const auto& c : cases) {
    const auto got = drop_publish::creator_dropped_list(c.path);
    ASSERT_FALSE(got) << c.path;
    EXPECT_EQ(got.error(), c.error) << c.path;
  }
}

// walk is called directly here, first with a folder that does not exist and then with the parent
// of the root, which has no place below the root. The second call gets the same files and skipped
// as the first.
TEST(CreatorDroppedList, the_walk_fails_on_a_folder_it_cannot_open_or_one_outside_the_root) {
  Dropped d;
  Json files = Json::array();
  std::uint64_t skipped = 0;
  auto got = drop_publish::walk(d.root, d.root / "absent", 1, files, skipped);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), kFolderUnreadable);
  got = drop_publish::walk(d.root, d.dir.path(), 0, files, skipped);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), kOddPath);
}

// ---------------------------------------------------------------- reading

TEST(CreatorDroppedRead, answers_the_bytes_in_standard_base64) {
  // Lengths 0 to 6 cover each remainder of division by three twice, so zero, one and two "=" signs
  // are seen. The last row, 00 FB FF, ends in the 6-bit value 63, which is "/" in the standard
  // alphabet and "_" in the URL one. Its length is given because a C string would end at the
  // leading zero byte.
  Dropped d;
  const struct {
    std::string bytes;
    const char* base64;
  } cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\x00\xfb\xff", 3), "APv/"},
  };
  for (const auto& c : cases) {
    d.file("sub/file.bin", c.bytes);
    const auto got = drop_publish::creator_dropped_read(d.root.string(), "sub/file.bin");
    ASSERT_TRUE(got) << got.error();
    // "size" counts the bytes of the file, not the characters of the base64 text: "foob" gives 4
    // and not 8.
    EXPECT_EQ((*got)["size"], c.bytes.size());
    EXPECT_EQ((*got)["data"], c.base64);
  }
}

TEST(CreatorDroppedRead, refuses_a_bad_rel_before_the_disk_is_touched) {
  TempDir dir;
  // Dropped but not there: any look at the disk would answer another sentence.
  const std::string root = (dir / "not-there").string();
  // Without this call each case would answer kNotDropped, and the check of rel would not be
  // reached.
  dropbox::remember({root});
  // An empty rel is not among these, since it stands for the dropped path itself. The case with a
  // zero byte is built with its length, as a C string would stop after the "a". The last is one
  // byte over the limit of 1,024.
  const std::string cases[] = {"../x",
                               "a/../b",
                               "./a",
                               "a//b",
                               "a/",
                               "/etc/passwd",
                               "C:x",
                               "a\\b",
                               "a/.hidden",
                               ".",
                               "..",
                               std::string("a\0b", 3),
                               std::string(1025, 'a')};
  for (const auto& rel : cases) {
    const auto got = drop_publish::creator_dropped_read(root, rel);
    ASSERT_FALSE(got) << rel;
    EXPECT_EQ(got.error(), kBadRel) << rel;
  }
  // 1,024 bytes is still a path to look for.
  const auto longest = drop_publish::creator_dropped_read(root, std::string(1024, 'a'));
  // kFolderMissing shows that the name passed the check: the root is looked for before the file
  // inside it, and the root is not there.
  ASSERT_FALSE(longest);
  EXPECT_EQ(longest.error(), kFolderMissing);
}

TEST(CreatorDroppedRead, refusals) {
  Dropped d;
  TempDir outside;
  write_file(outside / "secret.txt", "secret");
  d.file("inside.txt");
  d.file("sub/x.txt");
  // A link to a folder and a link to a file are refused for different reasons. "out/secret.txt"
  // lies outside once its folder is resolved, so it answers kOutside. "alias.txt" points at a file
  // inside the root and still answers kNotAFile, because the last part of the path may not be a
  // link.
  fs::create_directory_symlink(outside.path(), d.root / "out");
  fs::create_symlink(d.root / "inside.txt", d.root / "alias.txt");
  // Opening a FIFO for reading normally waits until someone opens it for writing, so a reader that
  // did not guard against pipes would hang here instead of failing.
  ASSERT_EQ(::mkfifo((d.root / "pipe").c_str(), 0600), 0);
  const std::string root = d.root.string();
  const struct {
    std::string root;
    std::string rel;
    std::string error;
  } cases[] = {
      {(d.dir / "other").string(), "inside.txt", kNotDropped},
      {root, "out/secret.txt", kOutside},
      {root, "alias.txt", kNotAFile},
      {root, "sub", kNotAFile},
      {root, "pipe", kNotAFile},
      {root, "nothing.txt", kFileMissing},
      {root, "sub/nothing.txt", kFileMissing},
  };
  for (const auto& c : cases) {
    const auto got = drop_publish::creator_dropped_read(c.root, c.rel);
    ASSERT_FALSE(got) << c.rel;
    EXPECT_EQ(got.error(), c.error) << c.rel;
  }
  // A dropped folder that is gone by the time it is read.
  fs::remove_all(d.root);
  // The root is still remembered as dropped after it has gone from the disk, so the answer is
  // kFolderMissing and not kNotDropped.
  const auto gone = drop_publish::creator_dropped_read(root, "inside.txt");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), kFolderMissing);
}

// An empty rel reads the dropped path itself, so that path has to be a plain file. For a folder
// the same path can be listed, but reading it needs a rel.
TEST(CreatorDroppedRead, a_dropped_link_or_folder_is_not_read_as_a_file) {
  TempDir dir;
  write_file(dir / "real.txt", "real");
  fs::create_symlink(dir / "real.txt", dir / "link.txt");
  dropbox::remember({(dir / "link.txt").string(), dir.path().string()});
  for (const fs::path& p : {dir / "link.txt", dir.path()}) {
    const auto got = drop_publish::creator_dropped_read(p.string(), "");
    ASSERT_FALSE(got) << p;
    EXPECT_EQ(got.error(), kNotAFile) << p;
  }
}

TEST(CreatorDroppedRead, reads_a_file_of_exactly_200_mib_and_refuses_one_byte_more) {
  Dropped d;
  sparse(d.root / "big.bin", k200MiB);
  const auto got = drop_publish::creator_dropped_read(d.root.string(), "big.bin");
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ((*got)["size"], k200MiB);
  // A reference avoids a second copy of a text of about 280 million characters. For the same
  // reason the checks below print eight characters of it and not the whole.
  const auto& data = (*got)["data"].get_ref<const std::string&>();
  // 209,715,200 is 3 × 69,905,066 + 2, so there are 69,905,067 groups of four characters, which
  // makes 279,620,268. Zero bytes encode as "A", and the last two of them as "AAA=".
  EXPECT_EQ(data.size(), 279'620'268u);  // 200 MiB is 3k + 2 bytes: one "=" at the end
  EXPECT_TRUE(data.starts_with("AAAA")) << data.substr(0, 8);
  EXPECT_TRUE(data.ends_with("AAA=")) << data.substr(data.size() - 8);

  sparse(d.root / "big.bin", k200MiB + 1);
  const auto over = drop_publish::creator_dropped_read(d.root.string(), "big.bin");
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), kTooBig);
}

// ---------------------------------------------------------------- the read's own moment

// What a hook changes, set by each test before it installs the hook.
struct Scene {
  fs::path target;     // the path to change
  fs::path link_to;    // for a swap: where the link points
  std::uint64_t grow;  // for growth: the new length
  drop_publish::Moment when = drop_publish::Moment::checked;
};
// The hooks are plain functions that are told nothing but the moment, so the paths and lengths
// reach them through this global. A test has to fill it before the read that fires the hook.
Scene g_scene;

// The rename comes first because a symlink cannot be made under a name that is taken. The old file
// or folder stays beside the link with ".old" added, so the content is moved and not lost.
void swap_for_link(drop_publish::Moment m) {
  if (m != g_scene.when) return;
  fs::rename(g_scene.target, g_scene.target.string() + ".old");
  fs::create_symlink(g_scene.link_to, g_scene.target);
}

// At this moment the reader already holds the file open. truncate works on the same file through
// its path, so the reader sees it lengthen, with zeros, after its length was first looked at.
void grow(drop_publish::Moment m) {
  if (m != drop_publish::Moment::opened) return;
  ASSERT_EQ(::truncate(g_scene.target.c_str(), static_cast<off_t>(g_scene.grow)), 0);
}

// Removes the hook when the scope ends, also when an ASSERT leaves the test early; otherwise later
// tests would run with this one's hook.
struct HookGuard {
  explicit HookGuard(drop_publish::Hook h) { drop_publish::set_read_hook(h); }
  ~HookGuard() { drop_publish::set_read_hook(nullptr); }
};

TEST(CreatorDroppedRead, a_link_swapped_in_after_the_checks_is_not_followed) {
  TempDir outside;
  write_file(outside / "secret.txt", "secret");
  // Has the same name as the file in "sub", so that following a swapped folder link would find
  // something to read. Without it such a read would fail for want of the file, and the test would
  // prove less.
  write_file(outside / "x.txt", "secret too");
  using drop_publish::Moment;
  const struct {
    const char* rel;
    const char* swapped;  // the part of rel swapped for a link
    fs::path link_to;
    Moment when;
  } cases[] = {
      {"file.txt", "file.txt", outside / "secret.txt", Moment::checked},
      {"file.txt", "file.txt", outside / "secret.txt", Moment::opening},
      {"sub/x.txt", "sub", outside.path(), Moment::checked},
      {"a/sub/x.txt", "a/sub", outside.path(), Moment::checked},
      {"a/sub/x.txt", "a/sub/x.txt", outside / "x.txt", Moment::opening},
  };
  const HookGuard hook(&swap_for_link);
  for (const auto& c : cases) {
    // Each case gets a fresh folder, because the swap leaves a link in the tree.
    Dropped d;
    d.file("file.txt", "plain");
    d.file("sub/x.txt", "plain");
    d.file("a/sub/x.txt", "plain");
    g_scene = {d.root / c.swapped, c.link_to, 0, c.when};
    const auto got = drop_publish::creator_dropped_read(d.root.string(), c.rel);
    ASSERT_FALSE(got) << c.rel << " answered " << got->dump();
    // The answer is kNotAFile even when a folder was swapped. The same kind of link standing there
    // before the read answers kOutside, so this refusal comes from the opening and not from the
    // earlier checks.
    EXPECT_EQ(got.error(), kNotAFile) << c.rel;
  }
  // A dropped single file swapped for a link.
  TempDir dir;
  write_file(dir / "single.txt", "plain");
  dropbox::remember({(dir / "single.txt").string()});
  g_scene = {dir / "single.txt", outside / "secret.txt", 0, Moment::opening};
  const auto got = drop_publish::creator_dropped_read((dir / "single.txt").string(), "");
  ASSERT_FALSE(got) << got->dump();
  EXPECT_EQ(got.error(), kNotAFile);
}

TEST(CreatorDroppedRead, a_file_that_grows_past_the_limit_while_open_is_refused_not_read_whole) {
  Dropped d;
  d.file("grows.txt", std::string(1000, 'g'));
  const HookGuard hook(&grow);
  // The third argument of the read lowers the limit to 1,000 bytes. The first round "grows" the
  // file to the length it already has, which shows that a file exactly at the limit passes with
  // the hook at work.
  g_scene = {d.root / "grows.txt", {}, 1000, drop_publish::Moment::opened};
  const auto same = drop_publish::creator_dropped_read(d.root.string(), "grows.txt", 1000);
  ASSERT_TRUE(same) << same.error();
  EXPECT_EQ((*same)["size"], 1000);

  // The file is 1,000 bytes long when it is checked and 1,001 once it is open, so a length taken
  // before the opening cannot settle the matter.
  g_scene.grow = 1001;
  const auto grown = drop_publish::creator_dropped_read(d.root.string(), "grows.txt", 1000);
  ASSERT_FALSE(grown);
  EXPECT_EQ(grown.error(), kTooBig);

  // The same at the real limit, with a file that is sparse on disk.
  sparse(d.root / "grows.txt", k200MiB);
  g_scene.grow = k200MiB + 4096;
  const auto big = drop_publish::creator_dropped_read(d.root.string(), "grows.txt");
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error(), kTooBig);
}

TEST(CreatorDroppedRead, the_file_commands_answer_through_the_table) {
  Dropped d;
  d.file("x/y.txt", "foobar");
  const auto listing = call("creator_dropped_list", Json{{"path", d.root.string()}});
  ASSERT_TRUE(listing) << listing.error();
  EXPECT_EQ(rels(*listing), (std::vector<std::string>{"x/y.txt"}));
  const auto read = call("creator_dropped_read", Json{{"root", d.root.string()}, {"rel", "x/y.txt"}});
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ((*read)["data"], "Zm9vYmFy");
  // A rel left out is an error and is not taken as the empty rel, which would mean the dropped
  // path itself. The next line shows that a number is not accepted as a path.
  EXPECT_FALSE(call("creator_dropped_read", Json{{"root", d.root.string()}}));
  EXPECT_FALSE(call("creator_dropped_list", Json{{"path", 3}}));
}

// ---------------------------------------------------------------- content by identifier

const std::string kCid = "QmYwAPJzv5CZsnA625s3Xf2nemtYgPpHdWEz79ojWnPbdG";

std::string first_line(const std::string& head) {
  return head.substr(0, head.find("\r\n"));
}

TEST(CreatorCidRead, asks_the_daemon_for_one_byte_more_than_the_limit) {
  IpfsApiDouble api(reply(200, "foobar"));
  EnvGuard port("SABLEWICK_IPFS_API_PORT", std::to_string(api.port()));
  // The blanks and the line end around the CID are trimmed: the request below carries the bare
  // identifier. With no limit given, 25 MiB applies, 26,214,400 bytes, and the request asks for
  // one more. That extra byte tells content of exactly the limit from content that is longer.
  const auto got = rt::block(drop_publish::creator_cid_read("  " + kCid + "\n", std::nullopt));
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->dump(), R"({"size":6,"data":"Zm9vYmFy"})");
  const auto heads = api.heads();
  ASSERT_EQ(heads.size(), 1u);
  EXPECT_EQ(first_line(heads[0]), "POST /api/v0/cat?arg=" + kCid + "&length=26214401 HTTP/1.1");
  EXPECT_NE(heads[0].find("Content-Length: 0\r\n"), std::string::npos) << heads[0];
}

TEST(CreatorCidRead, refuses_what_is_not_a_version_0_identifier_without_a_request) {
  IpfsApiDouble api(reply(200, "x"));
  EnvGuard port("SABLEWICK_IPFS_API_PORT", std::to_string(api.port()));
  // Several cases have the right length of 46 and fail for another reason: a wrong first pair, a
  // sign that is no letter or digit, or a three-byte syllable that fills the length in bytes (2 +
  // 41 + 3) but not in characters.
  const std::string cases[] = {
      kCid.substr(0, 45),
      kCid + "a",
      "bafybeigdyrzt5sfp7udm7hu76uh7y26nf3efuylqabf3oclgtqy55fbzdi",
      "bafybeigdyrzt5sfp7udm7hu76uh7y26nf3efuylqabf3o",  // base32 form cut to 46
      "Qm" + std::string(43, 'a') + "-",
      "Qm" + std::string(43, 'a') + "/",
      "qm" + kCid.substr(2),
      "",
      "Qm" + std::string(41, 'a') + "\xEA\xB0\x80",  // a Hangul syllable makes 46 bytes
  };
  for (const auto& cid : cases) {
    const auto got = rt::block(drop_publish::creator_cid_read(cid, std::nullopt));
    ASSERT_FALSE(got) << cid;
    EXPECT_EQ(got.error(), kBadCid) << cid;
  }
  // The double answers 200 to whatever it gets, so an empty list of requests is what shows that
  // the check comes before the network.
  EXPECT_TRUE(api.heads().empty());
}

TEST(CreatorCidRead, content_longer_than_the_limit_is_refused_naming_the_limit_in_whole_mib) {
  // The length asked for is the limit plus one, with the limit held between 1 byte and 25 MiB: 0
  // asks for 2 bytes, and 2 to the power of 40 asks for 26,214,401. The sentence rounds down to
  // whole MiB, so 3,000,000 bytes, about 2.86 MiB, is named as 2MB.
  const struct {
    std::optional<std::uint64_t> max_bytes;
    std::size_t content;
    const char* length;  // the "&length=" asked for
    const char* error;   // none: answered
  } cases[] = {
      {1'000'000, 1'000'000, "1000001", nullptr},
      {1'000'000, 1'000'001, "1000001", "너무 커요(0MB 까지)."},
      {0, 1, "2", nullptr},
      {0, 2, "2", "너무 커요(0MB 까지)."},
      {3'000'000, 3'000'000, "3000001", nullptr},
      {3'000'000, 3'000'001, "3000001", "너무 커요(2MB 까지)."},
      {10, 50, "11", "너무 커요(0MB 까지)."},  // a daemon that sends more than asked
      {std::uint64_t{1} << 40, 3, "26214401", nullptr},
  };
  for (const auto& c : cases) {
    IpfsApiDouble api(reply(200, std::string(c.content, 'c')));
    EnvGuard port("SABLEWICK_IPFS_API_PORT", std::to_string(api.port()));
    const auto got = rt::block(drop_publish::creator_cid_read(kCid, c.max_bytes));
    if (c.error == nullptr) {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ((*got)["size"], c.content);
    } else {
      ASSERT_FALSE(got) << c.content;
      EXPECT_EQ(got.error(), c.error);
    }
    ASSERT_EQ(api.heads().size(), 1u);
    EXPECT_EQ(first_line(api.heads()[0]),
              "POST /api/v0/cat?arg=" + kCid + "&length=" + c.length + " HTTP/1.1");
  }
  EXPECT_EQ(drop_publish::cid_too_big_text(26'214'400), "너무 커요(25MB 까지).");
}

// The sentence depends on how far the exchange got. With no answer at all it is kUnreachable, with
// a status other than 200 it is kRefused, and with a 200 whose body stops early it is kBrokeOff. A
// redirect is refused and not followed.
TEST(CreatorCidRead, failures) {
  const struct {
    const char* what;
    IpfsApiDouble::Answer reply;
    bool silent;
    std::string error;
  } cases[] = {
      {"not found", reply(404, "no link"), false, kRefused},
      {"server error", reply(500, "{}"), false, kRefused},
      {"redirect", reply(302, ""), false, kRefused},
      {"cut", reply(200, "half of it", IpfsApiDouble::Mode::Truncate), false, kBrokeOff},
      {"stalled", reply(200, "half of it", IpfsApiDouble::Mode::Stall), false, kBrokeOff},
      {"no answer", reply(200, ""), true, kUnreachable},
  };
  for (const auto& c : cases) {
    // An optional, because the double is made in one of two ways and has to outlive the branch
    // that makes it.
    std::optional<IpfsApiDouble> api;
    if (c.silent) {
      api.emplace(200, true);
    } else {
      api.emplace(c.reply);
    }
    EnvGuard port("SABLEWICK_IPFS_API_PORT", std::to_string(api->port()));
    // The server never finishes in the last two cases; any limit ends them.
    const auto got = rt::block(drop_publish::creator_cid_read(kCid, std::nullopt, std::chrono::seconds(1)));
    ASSERT_FALSE(got) << c.what;
    EXPECT_EQ(got.error(), c.error) << c.what;
  }
  // Here the connection has no server at the other end, while the silent double above has one that
  // does not reply. Both give the same sentence.
  EnvGuard port("SABLEWICK_IPFS_API_PORT", std::to_string(doubles::unused_port()));
  const auto got = rt::block(drop_publish::creator_cid_read(kCid, std::nullopt));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), kUnreachable);
}

TEST(CreatorCidRead, the_command_takes_cid_and_an_optional_max_bytes) {
  IpfsApiDouble api(reply(200, "abc"));
  EnvGuard port("SABLEWICK_IPFS_API_PORT", std::to_string(api.port()));
  for (const Json& args : {Json{{"cid", kCid}}, Json{{"cid", kCid}, {"maxBytes", nullptr}},
                           Json{{"cid", kCid}, {"maxBytes", 5}}}) {
    const auto got = call("creator_cid_read", args);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ((*got)["data"], "YWJj");
  }
  // A negative limit is refused and does not turn into a huge unsigned one. Neither this call nor
  // the next reaches the daemon: the three requests counted below are those of the loop.
  EXPECT_FALSE(call("creator_cid_read", Json{{"cid", kCid}, {"maxBytes", -1}}));
  EXPECT_FALSE(call("creator_cid_read", Json::object()));
  const auto heads = api.heads();
  ASSERT_EQ(heads.size(), 3u);
  EXPECT_EQ(first_line(heads[2]), "POST /api/v0/cat?arg=" + kCid + "&length=6 HTTP/1.1");
}

// The real daemon honours "&length=": content one byte longer than the limit
// comes back one byte longer, not whole.
TEST(CreatorCidReadIntegration, reads_content_the_daemon_holds_and_tells_when_it_is_longer_than_the_limit) {
  if (!ipfs_testing::installed()) GTEST_SKIP() << "the IPFS package is not installed";
  const ipfs_testing::Daemon daemon;
  const std::string note = "드롭으로 올린 작은 노트 - a note kept on IPFS";
  const auto added = rt::block(upload::ipfs_add_file({"note.txt", note}));
  ASSERT_TRUE(added) << added.error();
  const std::string cid = (*added)["cid"];

  const auto whole = rt::block(drop_publish::creator_cid_read(cid, std::nullopt));
  ASSERT_TRUE(whole) << whole.error();
  // The size is in bytes: the ten Hangul syllables take three each, so the 35 characters of the
  // note make 55 bytes.
  EXPECT_EQ((*whole)["size"], note.size());
  EXPECT_EQ((*whole)["data"], "65Oc66Gt7Jy866GcIOyYrOumsCDsnpHsnYAg64W47Yq4IC0gYSBub3RlIGtlcHQgb24gSVBGUw==");

  const auto exact = rt::block(drop_publish::creator_cid_read(cid, note.size()));
  ASSERT_TRUE(exact) << exact.error();
  EXPECT_EQ((*exact)["size"], note.size());

  // With a limit of 54 the daemon is asked for 55 bytes and has exactly 55, one over the limit.
  // The sentence names 0MB because 54 bytes are less than one MiB.
  const auto shorter = rt::block(drop_publish::creator_cid_read(cid, note.size() - 1));
  ASSERT_FALSE(shorter);
  EXPECT_EQ(shorter.error(), "너무 커요(0MB 까지).");
}

}  // namespace
}  // namespace drop_publish_tests
