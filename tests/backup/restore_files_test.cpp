// Unpacking a backup archive treats it as hostile: the corpus below holds the
// archives an attacker would hand over (written by yazl where it will, by our
// raw writer where yazl refuses), and each must be refused with nothing left
// behind, neither outside the scratch folder nor in it.
#include "backup/restore_files.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <istream>
#include <iterator>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <rapidcheck/gtest.h>

#include "backup/recover_open.h"
#include "common/file_ops.h"
#include "common/hex.h"
#include "common/json.h"
#include "raw_zip.h"
#include "support/file_calls.h"
#include "support/oracle.h"
#include "support/testing.h"

namespace restore_files_test {
namespace {

namespace fs = std::filesystem;
namespace rf = recover::restore_files;
using testing_support::EnvGuard;
using testing_support::TempDir;

// Every path under `root` (links not followed), relative to it.
std::set<std::string> tree(const fs::path& root) {
  // A root that does not exist, or a folder that cannot be opened, ends the walk through the error
  // code, not by an exception. A missing root therefore yields an empty set, and an empty set
  // alone does not prove that the folder is there.
  std::set<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    out.insert(fs::relative(it->path(), root).string());
  return out;
}

// Hands the entries to the zip_corpus.mjs script, which writes the archive to `out`. `entries` is
// a JSON array of objects such as those entry() builds; tests add further keys, "dir" or
// "compress", by hand.
void yazl(const fs::path& out, const Json& entries) {
  Json ask = Json::object();
  ask["out"] = out.string();
  ask["entries"] = entries;
  oracle::run("zip_corpus.mjs", ask);
}

// The "mode" key is left out altogether when no mode is given, so the script can tell an absent
// mode from a mode of 0.
Json entry(const std::string& name, const std::string& text, std::optional<int> mode = std::nullopt) {
  Json e = Json::object();
  e["name"] = name;
  e["text"] = text;
  if (mode) e["mode"] = *mode;
  return e;
}

TEST(EntryFileName, keeps_only_a_last_component_that_stays_inside) {
  struct Case {
    std::string name;
    std::optional<std::string> file;
  };
  // What decides is whether the walk ever climbs above its start: "a/b/../c.json" goes to depth 2,
  // back to 1 and ends as c.json, while "a/../../x" passes through depth -1 and is refused
  // although it ends in a plain name. A name ending in "." or ".." has no file to offer. The NUL
  // case needs its explicit length of 3, or the string would stop at "a" and be a good name.
  const Case cases[] = {
      {"shop.json", "shop.json"},
      {"data/shop.json", "shop.json"},
      {"dir\\shop.json", "shop.json"},
      {"a/b/../c.json", "c.json"},
      {"./x", "x"},
      {"a//b", "b"},
      {"../shop.json", std::nullopt},
      {"/etc/shop.json", std::nullopt},
      {"a/..", std::nullopt},
      {"a/.", std::nullopt},
      {".", std::nullopt},
      {"", std::nullopt},
      {"a/../../x", std::nullopt},
      {"..\\x", std::nullopt},
      {"a\\..\\..\\x", std::nullopt},
      {"C:\\x", std::nullopt},
      {"c:x", std::nullopt},
      {"\\\\server\\share\\x", std::nullopt},
      {std::string("a\0b", 3), std::nullopt},
  };
  // PrintToString escapes the name, so that a failure on the entry with a NUL in it still shows
  // which case it was.
  for (const auto& c : cases) EXPECT_EQ(rf::entry_file_name(c.name), c.file) << testing::PrintToString(c.name);
}

// Gives each test a private root holding `in` for archives and `app` for the application's home.
// The members are initialised in the order they are declared, and both `app` and `sources` build
// on root.path(), so `root` has to stay first.
class Unpack : public testing::Test {
 protected:
  TempDir root;
  EnvGuard app{"ZULTO_VEZAV_HOME", (root.path() / "app").string()};
  fs::path sources = root.path() / "in";

  // Both folders are made before any snapshot of the tree is taken; otherwise an app folder
  // created during unpacking would count as something left behind.
  void SetUp() override {
    fs::create_directories(sources);
    fs::create_directories(root.path() / "app");
  }
  fs::path scratch() const { return root.path() / "app" / "restore-open"; }

  // Opens the archive as a restore would; on a refusal nothing may remain
  // but the sources and the app folder as it was.
  Result<fs::path> open_expecting_nothing_left(const fs::path& archive) {
    // The snapshot has to come after the archive is written, so callers write it first and then
    // call this. It compares names, not contents.
    const auto before = tree(root.path());
    auto opened = recover::unpack_with(archive, "");
    if (!opened) {
      EXPECT_EQ(tree(root.path()), before) << opened.error();
      // symlink_status looks at the name itself, so a dangling link left at the scratch path would
      // be found too, where plain exists() would follow it and report nothing.
      EXPECT_FALSE(fs::exists(fs::symlink_status(scratch())));
    }
    return opened;
  }
};

TEST_F(Unpack, refuses_every_archive_of_the_hostile_corpus_and_leaves_nothing) {
  using raw_zip::Entry;
  // An empty `raw` is what selects yazl, so a case fills one of the two lists and leaves the other
  // empty.
  struct Case {
    const char* what;
    std::vector<Entry> raw;  // our writer, when yazl would not write it
    Json yazl;               // else yazl's entries
    std::string_view refusal;
  };
  const std::string ok = "{\"name\":\"ok\"}";
  // A sound entry put ahead of the bad one in most raw cases, so that the refusal has to come from
  // the second entry and a good start does not carry the archive through.
  Entry good{"shop.json", ok};
  auto named = [&](std::string name) {
    Entry e{std::move(name), "x"};
    return std::vector<Entry>{good, e};
  };
  // An entry made under DOS carries no Unix mode; the attribute bit 0x10 is what marks it as a
  // folder, since its name has no trailing slash to tell.
  Entry dos_folder{"folder", "", std::nullopt, std::nullopt, 0, 0x10};
  // Zip keeps the Unix mode in the upper 16 bits of the external attributes, hence the shift. The
  // type bits 0010000 mean a FIFO, where 0100000 in the entries below means a regular file.
  Entry fifo{"pipe", "", std::nullopt, std::nullopt, 3, 0010644u << 16};
  // 0xFFFFFFFF would call for a ZIP64 record; the largest plain size is one less.
  Entry big_a{"a.json", "xyz"};
  // The sum is 3 + 4,294,967,294 = 4,294,967,297 bytes, one past 2^32. Neither entry is over the
  // limit alone, so the limit has to be applied to the total.
  Entry big_b{"b.json", "z", 0xFFFFFFFEu, std::nullopt, 3, 0100644u << 16, true};  // with a: 4 GiB + 1
  // Ten bytes of data declared as 9 here and as 11 in the next entry: one byte off in either
  // direction, the smallest lie the size check has to notice.
  Entry short_lie{"wallet.dat", "0123456789", 9, std::nullopt, 3, 0100644u << 16, true};
  Entry long_lie{"wallet.dat", "0123456789", 11, std::nullopt, 3, 0100644u << 16, true};
  // The size is true and only the checksum is wrong, so the size check cannot be what refuses this
  // one.
  Entry bad_crc{"wallet.dat", "0123456789", std::nullopt, 0x12345678u};

  // Different paths in the archive, but both flatten to shop.json, where the second would land on
  // the first.
  Json twins = Json::array();
  twins.push_back(entry("a/shop.json", ok));
  twins.push_back(entry("b/shop.json", ok));
  // One entry over the limit of 1,024. The names differ and the contents are one byte each, so
  // neither the twin check nor the size limit can be the reason for the refusal.
  Json many = Json::array();
  for (int i = 0; i < 1025; ++i) many.push_back(entry("f" + std::to_string(i), "x"));
  Json link = Json::array();
  link.push_back(entry("shop.json", ok));
  // Mode 0120777 has the type bits of a symbolic link, and for a link the entry's content is its
  // target. Written out as a link, it would point outside the scratch folder.
  link.push_back(entry("wallet.dat", "/home/someone/.ssh/id_rsa", 0120777));
  Json pipe = Json::array();
  pipe.push_back(entry("fifo", "", 0010644));

  const Case cases[] = {
      {"parent", named("../x"), {}, rf::kBadPath},
      {"deep parent", named("a/../../x"), {}, rf::kBadPath},
      {"absolute", named("/tmp/x"), {}, rf::kBadPath},
      {"folder name a/..", named("a/.."), {}, rf::kBadPath},
      {"backslash parent", named("..\\x"), {}, rf::kBadPath},
      {"backslash climb", named("a\\..\\..\\x"), {}, rf::kBadPath},
      {"drive", named("C:\\x"), {}, rf::kBadPath},
      {"NUL", named(std::string("x\0/../../y", 10)), {}, rf::kBadPath},
      {"link mode", {}, link, rf::kNotPlainEntry},
      {"fifo mode (yazl)", {}, pipe, rf::kNotPlainEntry},
      {"fifo mode (raw)", {good, fifo}, {}, rf::kNotPlainEntry},
      {"DOS folder without a slash", {good, dos_folder}, {}, rf::kNotPlainEntry},
      {"twin base names", {}, twins, rf::kTwinNames},
      {"twin base names, backslash", {good, Entry{"d\\shop.json", ok}}, {}, rf::kTwinNames},
      {"1,025 entries", {}, many, rf::kTooManyEntries},
      {"4 GiB + 1 declared", {big_a, big_b}, {}, rf::kTooLarge},
      {"shorter than declared", {good, long_lie}, {}, rf::kSizeMismatch},
      {"longer than declared", {good, short_lie}, {}, rf::kSizeMismatch},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A number per case keeps the archives apart; those already written stay in `in` and are part
    // of the next snapshot.
    const fs::path archive = sources / ("case" + std::to_string(n++) + ".zip");
    if (c.raw.empty())
      yazl(archive, c.yazl);
    else
      raw_zip::write(archive, c.raw);
    auto opened = open_expecting_nothing_left(archive);
    // ASSERT ends the whole test at the first archive that is accepted, so the cases after it do
    // not run; a wrong refusal text below only records a failure and goes on.
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), c.refusal);
  }

  // A damaged entry is the reader's error, whatever its words.
  raw_zip::write(sources / "crc.zip", {good, bad_crc});
  auto crc = open_expecting_nothing_left(sources / "crc.zip");
  ASSERT_FALSE(crc);
  EXPECT_FALSE(crc.error().empty());
  // The bytes open with the signature of a local file header, but there is no central directory to
  // read, so a check of the first four bytes alone would take this for an archive.
  testing_support::write_file(sources / "not.zip", "PK\x03\x04 but nothing after");
  auto junk = open_expecting_nothing_left(sources / "not.zip");
  ASSERT_FALSE(junk);
  EXPECT_EQ(junk.error(), rf::kNotBackup);
}

TEST_F(Unpack, limits_accept_exactly_1024_entries_and_4_gib_declared) {
  Json many = Json::array();
  // The names sit under d/ and are flattened to f0 through f1023, which is why the count and the
  // read below look for them directly in the folder.
  for (int i = 0; i < 1024; ++i) many.push_back(entry("d/f" + std::to_string(i), std::to_string(i)));
  yazl(sources / "many.zip", many);
  auto opened = recover::unpack_with(sources / "many.zip", "");
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(tree(*opened).size(), 1024u);
  EXPECT_EQ(testing_support::read_file(*opened / "f1023"), "1023");

  std::error_code ec;
  // The scratch folder of the successful unpacking has to go first. Were it in the snapshot,
  // open_expecting_nothing_left would fail on a correct refusal, as it demands both an unchanged
  // tree and no scratch folder.
  fs::remove_all(scratch(), ec);
  // Declared sizes of exactly 4 GiB pass the limit; the lie is caught at the
  // entry that tells it, by the size check and not the limit.
  raw_zip::write(sources / "four.zip",
                 {raw_zip::Entry{"a", "xy"}, raw_zip::Entry{"b", "y", 0xFFFFFFFEu, std::nullopt, 3, 0100644u << 16, true}});
  // Declared are 2 + 4,294,967,294 = 4,294,967,296 bytes, exactly 2^32. Entry b really holds one
  // byte.
  auto four = open_expecting_nothing_left(sources / "four.zip");
  ASSERT_FALSE(four);
  EXPECT_EQ(four.error(), rf::kSizeMismatch);
}

TEST_F(Unpack, reads_no_more_of_an_entry_than_its_declared_size_and_one_byte) {
  // yazl deflates 4 MiB; the central record is then made to claim 10 bytes.
  yazl(sources / "bomb.zip", Json::array({entry("wallet.dat", std::string(4 << 20, 'a'))}));
  std::string bytes = testing_support::read_file(sources / "bomb.zip");
  // With a single entry in the archive, the first central record is the one for wallet.dat.
  const auto central = bytes.find("PK\x01\x02");
  ASSERT_NE(central, std::string::npos);
  // The uncompressed size lies 24 bytes into the central record and 22 bytes into the local
  // header, which starts the file. A field of four zeros is left alone: a writer that puts the
  // sizes after the data leaves zeros in the local header. Where a size of 4,194,304 stood, 10
  // stands now, in little-endian order.
  for (std::size_t at : {central + 24, std::size_t{22}})
    if (bytes.substr(at, 4) != std::string(4, '\0')) bytes.replace(at, 4, std::string("\x0a\0\0\0", 4));
  testing_support::write_file(sources / "bomb.zip", bytes);

  fs::create_directory(root / "out");
  // extract_archive is called directly because it leaves the partly written file in place, which
  // the size check below needs; unpack_with would have cleared it away.
  auto done = rf::extract_archive(sources / "bomb.zip", root / "out");
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), rf::kSizeMismatch);
  // The limit is 10 declared bytes plus the one extra byte that proves there is more. file_size
  // throws if the file is missing, so this also shows that writing had begun.
  EXPECT_LE(fs::file_size(root / "out" / "wallet.dat"), 11u);
}

// The archive's list is checked whole before anything is written, and a
// file with a reader of its own is written before the others: a refusal
// found while it is written leaves the files after it in the archive unwritten.
TEST_F(Unpack, checks_the_list_first_and_writes_the_files_with_readers_first) {
  const raw_zip::Entry first{"a.json", "[1]", std::nullopt, std::nullopt, 3, 0100644u << 16, true};
  const raw_zip::Entry lying{"orders.json", "{}", 100u, std::nullopt, 3, 0100644u << 16, true};
  const raw_zip::Entry climbing{"../up.json", "{}", std::nullopt, std::nullopt, 3, 0100644u << 16, true};
  // Whether a.json exists afterwards tells how far the unpacking got. With the bad name, the list
  // is refused before any write. With the lying size, a.json is written first in archive order,
  // unless orders.json has a reader and so moves ahead of it.
  const struct {
    const char* name;
    std::vector<raw_zip::Entry> entries;
    bool reader;
    std::string_view refusal;
    bool first_written;
  } cases[] = {
      {"a bad name after it", {first, climbing}, false, rf::kBadPath, false},
      {"a lying size, no reader", {first, lying}, false, rf::kSizeMismatch, true},
      {"a lying size, read first", {first, lying}, true, rf::kSizeMismatch, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A folder per case, so that an a.json written by one case cannot be mistaken for the next
    // one's.
    const fs::path out = root / "out" / c.name;
    fs::create_directories(out);
    raw_zip::write(sources / "order.zip", c.entries);
    auto archive = rf::regular_file(sources / "order.zip");
    ASSERT_TRUE(archive);
    rf::UnpackReport report;
    if (c.reader) {
      // The reader just drains the entry. Its presence in the map is what changes the order of
      // writing; what it does with the bytes plays no part here.
      report.readers.emplace("orders.json", [](std::streambuf& bytes) {
        while (bytes.sbumpc() != std::streambuf::traits_type::eof()) {
        }
      });
    }
    auto done = rf::extract_archive(*archive, out, &report);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), c.refusal);
    EXPECT_EQ(fs::exists(out / "a.json"), c.first_written);
  }
}

TEST_F(Unpack, flattens_names_skips_folders_and_writes_private_files) {
  Json entries = Json::array();
  Json folder = Json::object();
  folder["name"] = "data/";
  folder["dir"] = true;
  entries.push_back(folder);
  // The entries ask for modes 0777 and 0644, yet the file must come out as 0600: modes in the
  // archive are not carried over to the disk.
  entries.push_back(entry("data/shop.json", "{\"name\":\"가게\"}", 0100777));
  entries.push_back(entry("wallet.dat", std::string(100000, 'w'), 0100644));
  yazl(sources / "b.zip", entries);
  auto opened = recover::unpack_with(sources / "b.zip", "");
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(*opened, scratch());
  EXPECT_EQ(tree(*opened), (std::set<std::string>{"shop.json", "wallet.dat"}));
  EXPECT_EQ(testing_support::read_file(*opened / "shop.json"), "{\"name\":\"가게\"}");
  EXPECT_EQ(testing_support::read_file(*opened / "wallet.dat"), std::string(100000, 'w'));
  EXPECT_EQ(testing_support::mode_of(*opened / "shop.json"), 0600u);
  EXPECT_EQ(testing_support::mode_of(scratch()), 0700u);

  // A backslash is a separator too: the file lands under its last component.
  raw_zip::write(sources / "win.zip", {raw_zip::Entry{"dir\\shop.json", "{}", std::nullopt, std::nullopt, 0, 0x20}});
  // This unpacks into the same scratch folder as before. The exact set below therefore also shows
  // that wallet.dat from the previous archive is gone.
  auto win = recover::unpack_with(sources / "win.zip", "");
  ASSERT_TRUE(win) << win.error();
  EXPECT_EQ(tree(*win), (std::set<std::string>{"shop.json"}));
}

TEST_F(Unpack, a_scratch_name_planted_as_a_link_is_replaced_not_followed) {
  testing_support::write_file(root / "victim" / "keep.txt", "mine");
  // The link leads from the scratch path to a folder with a file in it, so both ways of following
  // it would show: shop.json turning up in victim, or keep.txt being removed when the old scratch
  // is cleared.
  fs::create_directory_symlink(root / "victim", scratch());
  yazl(sources / "b.zip", Json::array({entry("shop.json", "{}")}));
  auto opened = recover::unpack_with(sources / "b.zip", "");
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_FALSE(fs::is_symlink(scratch()));
  EXPECT_EQ(tree(scratch()), (std::set<std::string>{"shop.json"}));
  EXPECT_EQ(tree(root / "victim"), (std::set<std::string>{"keep.txt"}));
  EXPECT_EQ(testing_support::read_file(root / "victim" / "keep.txt"), "mine");
}

TEST_F(Unpack, an_open_archive_unpacks_its_own_bytes_after_the_path_is_swapped) {
  yazl(sources / "b.zip", Json::array({entry("shop.json", "first")}));
  yazl(sources / "other.zip", Json::array({entry("shop.json", "second")}));
  auto file = rf::regular_file(sources / "b.zip");
  ASSERT_TRUE(file) << file.error();
  const auto before = rf::hash(*file);
  // The rename puts another file under the name, while the descriptor already open still refers to
  // the first one.
  fs::rename(sources / "other.zip", sources / "b.zip");

  // The path passed here now names the second archive, so reading "first" below shows that the
  // bytes came from the open file.
  auto opened = recover::unpack_file(*file, sources / "b.zip", "");
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(testing_support::read_file(*opened / "shop.json"), "first");
  // The unpacking has moved about in the file by now; the same digest again shows that hash() does
  // not depend on where it left off.
  EXPECT_EQ(rf::hash(*file), before);
}

// A restore asks for files to be checked as JSON while they are written: one
// JSON value of any kind with only white space around it, nested at most 512
// deep; every file written is reported with the digest of what it holds.
TEST_F(Unpack, reports_each_files_digest_and_whether_it_reads_as_json) {
  // 512 open brackets are the deepest nesting accepted; the next string has one more and must
  // fail, though it is otherwise well formed.
  const std::string deep = std::string(512, '[') + std::string(512, ']');
  const std::string deeper = std::string(513, '[') + std::string(513, ']');
  std::string big = "[";
  for (int i = 0; i < 40000; ++i) big += (i ? "," : "") + std::to_string(i * 37);
  // Some cases differ in one point only: big.json and torn_big.json are the same text with and
  // without the closing bracket, and the 600 brackets in brackets_in_text.json stand inside a
  // string, where they must not count as depth.
  const struct {
    const char* name;
    std::string text;
    bool json;
  } cases[] = {
      {"object.json", R"({"a":[1,2.5,{"b":null,"c":"가게"}],"d":true})", true},
      {"spaced.json", " \n\t[1]\r\n ", true},
      {"string.json", R"("just text")", true},
      {"brackets_in_text.json", "[\"" + std::string(600, '[') + "\"]", true},
      {"deep.json", deep, true},
      {"big.json", big + "]", true},
      {"torn.json", R"({"a":[1,2)", false},
      {"torn_big.json", big, false},
      {"trailing.json", "[1] [2]", false},
      {"too_deep.json", deeper, false},
      {"blank.json", "  ", false},
      {"bad_utf8.json", "[\"\xff\"]", false},
      {"comment.json", "[1] // note", false},
  };
  std::vector<raw_zip::Entry> entries;
  for (const auto& c : cases)
    entries.emplace_back(c.name, c.text, std::nullopt, std::nullopt, 3, 0100644u << 16, c.text.size() < 65535);
  // A lone brace is not JSON, but nobody asks for this file to be checked: it must be written as
  // it is and reported with no verdict, not with false.
  entries.emplace_back("unchecked.json", "{", std::nullopt, std::nullopt, 3, 0100644u << 16, false);
  raw_zip::write(sources / "b.zip", entries);

  // Checks the unpacking waits for answer with it; checks read on answer
  // once waited for.
  for (const bool read_on : {false, true}) {
    SCOPED_TRACE(read_on ? "read on" : "waited for");
    rf::UnpackReport report;
    for (const auto& c : cases) {
      report.check_json.insert(c.name);
      if (read_on) report.read_on.insert(c.name);
    }
    auto opened = recover::unpack_with(sources / "b.zip", "", &report);
    // The unpacking succeeds although several files are not valid JSON. The check only reports;
    // refusing is left to the caller.
    ASSERT_TRUE(opened) << opened.error();
    // The 13 cases and unchecked.json make 14: unchecked files are reported as well.
    ASSERT_EQ(report.files.size(), std::size(cases) + 1);
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      // With read_on the check may still be running once unpack_with has returned, so its verdict
      // may be read only after this wait.
      if (read_on) rf::wait_reader(report, c.name);
      EXPECT_EQ(testing_support::read_file(*opened / c.name), c.text);
      EXPECT_EQ(report.files[c.name].json, std::optional<bool>(c.json));
      auto written = rf::regular_file(*opened / c.name);
      ASSERT_TRUE(written);
      // The digest taken during writing is compared with one computed afresh from the file on
      // disk.
      EXPECT_EQ(report.files[c.name].digest, *rf::hash(*written));
    }
    EXPECT_EQ(report.files["unchecked.json"].json, std::nullopt);
    EXPECT_EQ(testing_support::read_file(*opened / "unchecked.json"), "{");
  }

  // A folder is used where it lies: nothing in it was written by unpacking.
  rf::UnpackReport none;
  auto folder = recover::unpack_with(sources, "", &none);
  ASSERT_TRUE(folder) << folder.error();
  EXPECT_TRUE(none.files.empty());
}

// A refusal while a long check is still reading an earlier entry: the check
// and the caller's reader end before the answer comes back, and the answers
// they were writing to are still there when they do.
TEST_F(Unpack, a_refusal_ends_the_checks_still_reading_before_it_answers) {
  // 400,000 numbers make a text long enough that its check is likely to be still at work when the
  // unpacking comes to the second entry, which declares 100 bytes and holds one.
  std::string big = "[";
  for (int i = 0; i < 400000; ++i) big += (i ? "," : "") + std::to_string(i * 37);
  big += "]";
  raw_zip::write(sources / "late.zip",
                 {raw_zip::Entry{"a.json", big},
                  raw_zip::Entry{"b", "y", 100u, std::nullopt, 3, 0100644u << 16, true}});
  rf::UnpackReport report;
  report.check_json.insert("a.json");
  // Atomic because the reader may run on another thread than the test. It holds references to
  // these locals, so it must have ended before the test returns.
  std::atomic<bool> reading = false;
  std::atomic<std::size_t> seen = 0;
  report.readers.emplace("a.json", [&](std::streambuf& bytes) {
    reading = true;
    std::size_t n = 0;
    while (bytes.sbumpc() != std::streambuf::traits_type::eof()) ++n;
    seen = n;
  });
  auto opened = recover::unpack_with(sources / "late.zip", "", &report);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), rf::kSizeMismatch);
  EXPECT_TRUE(reading);
  // An upper bound and not an equality: the refusal may cut the reader's stream short, and how far
  // it got depends on timing.
  EXPECT_LE(seen.load(), big.size());
  EXPECT_FALSE(fs::exists(fs::symlink_status(scratch())));
}

// A reader the unpacking need not wait for reads on after it has answered,
// the whole entry, and wait_reader waits for it.
TEST_F(Unpack, a_reader_left_reading_reads_the_whole_entry_after_the_answer) {
  std::string big(3 << 20, 'x');
  // Marks the start of every 4,096-byte block with a letter running from a to z and round again:
  // offset 0 gets 'a', 4,096 gets 'b', 106,496 gets 'a' once more. A lost or swapped block would
  // then show in the comparison, which it would not in a run of plain x.
  for (std::size_t i = 0; i < big.size(); i += 4096) big[i] = static_cast<char>('a' + (i / 4096) % 26);
  raw_zip::write(sources / "on.zip", {raw_zip::Entry{"orders.json", big}, raw_zip::Entry{"shop.json", "{}"}});
  rf::UnpackReport report;
  std::mutex lock;
  std::condition_variable changed;
  bool answered = false;
  bool waited_for_answer = false;
  std::string seen;
  report.readers.emplace("orders.json", [&](std::streambuf& bytes) {
    {
      std::unique_lock hold(lock);
      // The reader refuses to start until the test has its answer. If the unpacking waited for the
      // reader, neither could go on; the two-minute limit turns that deadlock into a false result.
      // The predicate covers an answer given before the wait begins.
      waited_for_answer = changed.wait_for(hold, std::chrono::minutes(2), [&] { return answered; });
    }
    std::istream in(&bytes);
    seen.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  });
  report.read_on.insert("orders.json");
  auto opened = recover::unpack_with(sources / "on.zip", "", &report);
  ASSERT_TRUE(opened) << opened.error();
  {
    std::lock_guard hold(lock);
    answered = true;
  }
  changed.notify_all();
  // Has to come before the next two checks: the reader writes `seen` without holding the lock, and
  // only its end makes the string ready to read.
  rf::wait_reader(report, "orders.json");
  EXPECT_TRUE(waited_for_answer) << "the unpacking waited for the reader";
  EXPECT_EQ(seen, big);
  rf::wait_reader(report, "shop.json");  // none there: answers at once
}

TEST(RegularFile, opens_only_the_plain_file_the_path_names) {
  TempDir dir;
  testing_support::write_file(dir / "plain", "abc");
  fs::create_symlink(dir / "plain", dir / "link");
  // With no writer at the other end, an ordinary blocking open for reading would hang on this
  // FIFO, so a wrong open shows as a test that never finishes.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  fs::create_directory(dir / "folder");

  EXPECT_TRUE(rf::regular_file(dir / "plain"));
  // The link points to a good plain file and is refused all the same: what counts is the thing at
  // the path, not what it leads to.
  for (const char* name : {"link", "fifo", "folder"}) {
    auto opened = rf::regular_file(dir / name);
    ASSERT_FALSE(opened) << name;
    EXPECT_EQ(opened.error(), rf::kNotRegular) << name;
  }
  auto missing = rf::regular_file(dir / "missing");
  ASSERT_FALSE(missing);
  EXPECT_FALSE(missing.error().empty());
}

// Swaps the file under the path at one of regular_file's calls: "open" just
// before the open, "recheck" just before the second look at the path.
class SwapAt : public testing_support::LoggingOps {
 public:
  SwapAt(std::string when, std::function<void()> swap) : when_(std::move(when)), swap_(std::move(swap)) {}
  // The swap runs before the call is passed on, so the open already meets the new file, after the
  // first look has seen the old one.
  int open_at(int dir, const Path& f, int flags, mode_t m) override {
    if (when_ == "open") swap_();
    return LoggingOps::open_at(dir, f, flags, m);
  }
  int stat_at(int dir, const Path& f, struct ::stat* out, int flags) override {
    // Looks at the path are counted across the object's life, so an object serves for a single
    // call of regular_file: the first look is let through, the second triggers the swap.
    if (++looks_ == 2 && when_ == "recheck") swap_();
    return LoggingOps::stat_at(dir, f, out, flags);
  }

 private:
  std::string when_;
  std::function<void()> swap_;
  int looks_ = 0;
};

TEST(RegularFile, refuses_a_file_swapped_between_its_checks) {
  struct Case {
    const char* when;
    const char* swap;
    std::optional<std::string_view> sentence;  // nothing: the system's own error
  };
  const Case cases[] = {
      {"recheck", "other file", rf::kChanged}, {"recheck", "link", rf::kChanged}, {"recheck", "removed", rf::kChanged},
      {"open", "fifo", rf::kChanged},          {"open", "link", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.when) + " " + c.swap);
    TempDir dir;
    const fs::path file = dir / "b.zip";
    testing_support::write_file(file, "checked");
    testing_support::write_file(dir / "other", "swapped in");
    const std::string swap = c.swap;
    // The file is removed in every case, so "removed" needs no branch of its own. The ASSERT
    // inside leaves only this function, not the test.
    SwapAt ops(c.when, [&] {
      fs::remove(file);
      if (swap == "other file") fs::rename(dir / "other", file);
      if (swap == "link") fs::create_symlink(dir / "other", file);
      if (swap == "fifo") {
        ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
      }
    });
    rf::use_file_ops(&ops);
    auto opened = rf::regular_file(file);
    // Taken back before any ASSERT can leave the loop body; otherwise a pointer to the destroyed
    // `ops` would stay installed for later tests.
    rf::use_file_ops(nullptr);
    ASSERT_FALSE(opened);
    // A link put there before the open is stopped by the open itself, and the system's error for a
    // link it may not follow is ELOOP. A FIFO can be opened, so there it is the second look that
    // notices the change.
    if (c.sentence)
      EXPECT_EQ(opened.error(), *c.sentence);
    else
      EXPECT_EQ(opened.error(), file_ops::describe(ELOOP));
  }
}

TEST(Hash, digests_the_whole_file_wherever_its_position_was) {
  TempDir dir;
  std::string big;
  // i * 7 alone repeats every 256 bytes; adding i / 300 shifts the pattern as it goes, so that
  // blocks read twice or out of order would change the digest.
  for (int i = 0; i < 200000; ++i) big.push_back(static_cast<char>(i * 7 + i / 300));
  testing_support::write_file(dir / "big", big);
  testing_support::write_file(dir / "empty", "");
  Json ask = Json::object();
  ask["files"] = Json::array({(dir / "big").string(), (dir / "empty").string()});
  const Json want = oracle::run("sha256.mjs", ask);

  auto file = rf::regular_file(dir / "big");
  ASSERT_TRUE(file);
  // Leaves the descriptor in the middle of the file. A hash that read on from there would miss the
  // first 70,000 bytes and differ from the script's digest.
  ASSERT_EQ(::lseek(file->fd(), 70000, SEEK_SET), 70000);
  auto got = rf::hash(*file);
  ASSERT_TRUE(got);
  EXPECT_EQ(hex::encode(*got), want["files"][0].get<std::string>());
  auto empty = rf::regular_file(dir / "empty");
  ASSERT_TRUE(empty);
  EXPECT_EQ(hex::encode(*rf::hash(*empty)), want["files"][1].get<std::string>());
}

// Whatever bytes of an archive are changed, unpacking either refuses or
// writes only plain private files under plain names inside the folder, never
// more than the declared sizes allow.
RC_GTEST_PROP(ExtractArchive, mutated_archives_never_escape_or_overrun, ()) {
  // Static, so the script runs once and not for every generated example; each example then edits
  // its own copy.
  static const std::string base = [] {
    TempDir dir;
    Json entries = Json::array();
    entries.push_back(entry("data/shop.json", "{\"name\":\"가게\",\"menu\":[1,2,3]}"));
    entries.push_back(entry("wallet.dat", std::string(3000, 'w')));
    Json stored = entry("passes.json", "{\"passes\":[]}");
    // One entry is stored uncompressed, so that edits hit plain content as well as deflated data.
    stored["compress"] = false;
    entries.push_back(stored);
    yazl(dir / "base.zip", entries);
    return testing_support::read_file(dir / "base.zip");
  }();
  std::string bytes = base;
  // The upper end is exclusive, giving 1 to 7 edits. An edit may draw the byte already there and
  // change nothing.
  const auto edits = *rc::gen::inRange(1, 8);
  for (int i = 0; i < edits; ++i) {
    const auto at = *rc::gen::inRange<std::size_t>(0, bytes.size());
    bytes[at] = *rc::gen::arbitrary<char>();
  }
  // About half of the examples are cut short as well, to any length from 0 up to the full size;
  // the + 1 is there because the upper end is exclusive.
  if (*rc::gen::arbitrary<bool>()) bytes.resize(*rc::gen::inRange<std::size_t>(0, bytes.size() + 1));

  TempDir dir;
  testing_support::write_file(dir / "a.zip", bytes);
  fs::create_directory(dir / "out");
  auto done = rf::extract_archive(dir / "a.zip", dir / "out");
  // Walks the parent folder and not just `out`, so a file that climbed one level would be seen.
  // This runs after a refusal too, since files written before it stay behind and must obey the
  // same rules.
  for (const auto& name : tree(dir.path())) {
    if (name == "a.zip" || name == "out") continue;
    const fs::path p = dir.path() / name;
    RC_ASSERT(p.parent_path() == dir / "out");
    RC_ASSERT(fs::is_regular_file(fs::symlink_status(p)));
    RC_ASSERT(testing_support::mode_of(p) == 0600u);
  }
  // The base archive has three entries and names are flattened, so a successful run has at most
  // three files to show.
  if (done) RC_ASSERT(tree(dir / "out").size() <= 3u);
}

}  // namespace
}  // namespace restore_files_test
