// The backup finder over small folder trees: which names count at which
// level, every reason a candidate is turned down, the receipts, the order of
// the answer and the thinning of duplicates.
#include "backup/backup_find.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "backup/backup.h"
#include "common/json.h"
#include "support/testing.h"

namespace backup_find_test {
namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;
using testing_support::write_file;

// "abc" and its SHA-256 (the FIPS 180-2 example).
constexpr const char* kAbcSha = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// The finder looks at the leading bytes and not at the archive's structure, so the signature of a
// ZIP local file header with any text behind it passes as a backup.
const std::string kZip = std::string("PK\x03\x04", 4) + "zip body";
// The marker is eight bytes long, exactly what digest keeps as the head of a file.
const std::string kLocked = "ZTRLOCK1 locked body";

// Call this last: writing to a file, or creating something inside a folder, sets the time to now
// again. A link's own time is changed, not its target's.
void set_mtime(const fs::path& p, std::int64_t unix_seconds) {
  const timespec times[2] = {{unix_seconds, 0}, {unix_seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

std::string sha_of(const fs::path& p) {
  // value() throws when the file cannot be read, so a broken setup fails the test instead of
  // comparing empty hashes.
  return backup_find::digest(p).value().sha256;
}

void write_receipt(const fs::path& file, Json receipt) {
  write_file(backup::receipt_path(file), receipt.dump());
}

// A receipt that matches the file as it is now.
void receipt_for(const fs::path& file, std::int64_t at, const std::string& day = "2025-03-01") {
  // Size and hash are taken at this moment, so the file needs its final content first. Any later
  // write to it makes the receipt a mismatch.
  write_receipt(file, {{"size", fs::file_size(file)}, {"sha256", sha_of(file)}, {"at", at}, {"day", day}});
}

class Finder : public testing::Test {
 protected:
  // Searches the two standard places. Items in known join the answer as if they had been found.
  Json find(Json known = Json::array()) { return backup_find::find(places, check, std::move(known)); }
  Json find_at(std::vector<backup_find::Place> at) { return backup_find::find(at, check, Json::array()); }
  // The reject of one path, or null.
  static Json why(const Json& answer, const fs::path& p) {
    for (const auto& r : answer["rejected"])
      if (r["path"] == p.string()) return r["why"];
    return nullptr;
  }
  // The listed item of one path, or null when the path was rejected or passed over.
  static Json item(const Json& answer, const fs::path& p) {
    for (const auto& i : answer["items"])
      if (i["path"] == p.string()) return i;
    return nullptr;
  }

  TempDir root;
  fs::path desktop = root / "Desktop";
  fs::path drive = root / "drive";
  fs::path backups = desktop / "Sablewick-Backup";
  // The order counts: a folder reachable from two places is listed under the first. Neither folder
  // exists until a test writes into it.
  std::vector<backup_find::Place> places{{"바탕화면", desktop}, {"USB", drive}};
  std::vector<fs::path> accepted;  // generation folders the completeness check accepts
  // Reads accepted when it is called, so a test can fill the list after the fixture is built. By
  // default no generation is complete.
  backup_find::CompleteCheck check = [this](const fs::path& p) {
    return std::find(accepted.begin(), accepted.end(), p) != accepted.end();
  };
};

TEST_F(Finder, nothing_to_search_answers_two_empty_lists) {
  EXPECT_EQ(backup_find::find({}, check, Json::array()),
            Json({{"items", Json::array()}, {"rejected", Json::array()}}));
  // A place that does not exist is neither an error nor a reject.
  EXPECT_EQ(find_at({{"없는 곳", root / "missing"}}),
            Json({{"items", Json::array()}, {"rejected", Json::array()}}));
}

TEST_F(Finder, a_locked_archive_with_its_receipt_in_a_backup_folder) {
  const auto file = backups / "Sablewick.zip.ztlock";
  write_file(file, kLocked);
  receipt_for(file, 1'740'787'200, "2025-03-01");
  // The same bytes straight on the desktop are not looked at.
  write_file(desktop / "Sablewick.zip.ztlock", kLocked);
  const Json answer = find();
  EXPECT_EQ(answer["rejected"], Json::array());
  ASSERT_EQ(answer["items"].size(), 1u) << answer.dump(1);
  // The whole object is compared, which also shows that an item without duplicates has no also
  // key. The values of at and day come from the receipt, not from the file's time.
  EXPECT_EQ(answer["items"][0], Json({{"kind", "file"},
                                      {"path", file.string()},
                                      {"name", "Sablewick.zip.ztlock"},
                                      {"place", "바탕화면"},
                                      {"scheme", "sablewick"},
                                      {"previous", false},
                                      {"locked", true},
                                      {"size", kLocked.size()},
                                      {"sha256", sha_of(file)},
                                      {"at", 1'740'787'200},
                                      {"day", "2025-03-01"},
                                      {"verification", "complete"}}));
}

TEST_F(Finder, every_archive_candidate_turned_down_says_why) {
  // Each row breaks one rule. A receipt that matches cannot rescue wrong leading bytes (d, e, f).
  // Either a wrong size (h) or a hash in capitals (i) is a mismatch, and a size given as text (j)
  // is no size. The last row fails for its missing receipt only, so locked content under a plain
  // name is no fault in itself.
  const struct {
    const char* name;
    std::string content;  // "<dir>" makes a folder, "<link>" a link to a good file
    const char* receipt;  // "match", "none", or a receipt's JSON text with {size} and {sha} filled in
    const char* why;
  } cases[] = {
      {"Sablewick-a.zip", "<dir>", "none", "일반 파일이 아닙니다."},
      {"Sablewick-b.zip", "<link>", "none", "일반 파일이 아닙니다."},
      {"Sablewick-c.zip", "", "none", "빈 파일입니다."},
      {"Sablewick-d.zip.ztlock", kZip, "match", "잠근 백업 형식이 아닙니다. 파일이 손상됐을 수 있습니다."},
      {"ZULTOVezav-e.zip.잠김", kZip, "match", "잠근 백업 형식이 아닙니다. 파일이 손상됐을 수 있습니다."},
      {"Sablewick-f.zip", "PK\x05\x06 not a local header", "match", "백업 파일 형식이 아닙니다."},
      {"Sablewick-g.zip", kZip, "not json", "완료 영수증과 내용이 다릅니다."},
      {"Sablewick-h.zip", kZip, R"({"size": 1, "sha256": "{sha}"})", "완료 영수증과 내용이 다릅니다."},
      {"Sablewick-i.zip", kZip, R"({"size": {size}, "sha256": "{SHA}"})", "완료 영수증과 내용이 다릅니다."},
      {"Sablewick-j.zip", kZip, R"({"size": "{size}", "sha256": "{sha}"})", "완료 영수증과 내용이 다릅니다."},
      {"Sablewick-k.zip", kZip, "none", "완료 영수증이 없습니다. 끝까지 저장되지 않은 백업일 수 있습니다."},
      {"Sablewick.zip", kLocked, "none", "완료 영수증이 없습니다. 끝까지 저장되지 않은 백업일 수 있습니다."},
  };
  // The link's target is a valid archive outside the searched places, so the link itself is the
  // only reason for the refusal.
  write_file(root / "good", kZip);
  for (const auto& c : cases) {
    const auto file = backups / c.name;
    if (c.content == "<dir>")
      fs::create_directories(file);
    else if (c.content == "<link>")
      fs::create_symlink(root / "good", file);
    else
      write_file(file, c.content);
    const std::string receipt = c.receipt;
    if (receipt == "match") {
      receipt_for(file, 1);
    } else if (receipt != "none") {
      // Fills in the placeholders from the real file, so a row can be right in one field and wrong
      // in the other. For h the hash is correct and only the size of 1 is wrong. A text without
      // placeholders, such as "not json", is written as it stands.
      std::string text = receipt;
      const auto size = std::to_string(fs::file_size(file));
      std::string sha = sha_of(file), upper = sha;
      for (auto& ch : upper)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      for (const auto& [from, to] :
           {std::pair{std::string("{size}"), size}, std::pair{std::string("{sha}"), sha},
            std::pair{std::string("{SHA}"), upper}})
        if (const auto at = text.find(from); at != std::string::npos) text.replace(at, from.size(), to);
      write_file(backup::receipt_path(file), text);
    }
  }
  const Json answer = find();
  EXPECT_EQ(answer["items"], Json::array()) << answer.dump(1);
  for (const auto& c : cases) {
    EXPECT_EQ(why(answer, backups / c.name), c.why) << c.name;
  }
  for (const auto& one : answer["rejected"])
    EXPECT_EQ(one["place"], "바탕화면");
  // Equal counts mean one reject for each row and none for the receipt files, which lie in the
  // same folder.
  EXPECT_EQ(answer["rejected"].size(), std::size(cases));
}

TEST_F(Finder, names_and_contents_decide_scheme_form_and_lock) {
  // The lock flag follows the leading bytes, so this file is reported as locked although its name
  // has no locked ending.
  write_file(backups / "Sablewick-x.zip", kLocked);  // a locked file under a plain name
  receipt_for(backups / "Sablewick-x.zip", 10);
  write_file(backups / "ZULTOVezav-y.zip", kZip);  // legacy, no receipt: its own time
  // Two days and five seconds after the epoch, which gives the day 1970-01-03 checked below.
  set_mtime(backups / "ZULTOVezav-y.zip", 86'400 * 2 + 5);
  // The text after the marker differs from file to file on purpose: files with the same bytes
  // would be merged into one item, and the count of four would not hold.
  write_file(backups / "ZULTOVezav-z-이전.zip.잠김", "ZTRLOCK1 legacy");
  write_file(backups / "Sablewick-w-previous.zip.ztlock", "ZTRLOCK1 older");
  // The day is handed on as the receipt gives it, even when it is no date.
  receipt_for(backups / "Sablewick-w-previous.zip.ztlock", 20, "아무 글");
  // Not ours, or a current name with the old locked ending: passed over in silence.
  for (const char* other :
       {"Sablewick-q.zip.잠김", "Sablewickq.zip", "Sablewick-q.tar", "zultovezav-q.zip", "x.zip"})
    write_file(backups / other, "junk");
  const Json answer = find();
  EXPECT_EQ(answer["rejected"], Json::array()) << answer.dump(1);
  // The five names in the loop above appear in neither list, although their content would not pass
  // as a backup.
  ASSERT_EQ(answer["items"].size(), 4u) << answer.dump(1);

  const Json x = item(answer, backups / "Sablewick-x.zip");
  EXPECT_EQ(x["locked"], true);
  EXPECT_EQ(x["verification"], "complete");
  const Json y = item(answer, backups / "ZULTOVezav-y.zip");
  EXPECT_EQ(y["scheme"], "zultoraven");
  EXPECT_EQ(y["locked"], false);
  // An older name is accepted without a receipt, but only as legacy. The same lack under a current
  // name is a reject, as row k of the test above shows.
  EXPECT_EQ(y["verification"], "legacy");
  EXPECT_EQ(y["at"], 86'400 * 2 + 5);
  EXPECT_EQ(y["day"], "1970-01-03");
  const Json z = item(answer, backups / "ZULTOVezav-z-이전.zip.잠김");
  EXPECT_EQ(z["locked"], true);
  EXPECT_EQ(z["previous"], true);
  EXPECT_EQ(z["scheme"], "zultoraven");
  const Json w = item(answer, backups / "Sablewick-w-previous.zip.ztlock");
  EXPECT_EQ(w["previous"], true);
  EXPECT_EQ(w["day"], "아무 글");
  EXPECT_EQ(w["at"], 20);
}

TEST_F(Finder, generation_folders_count_at_every_level_by_their_record) {
  // The five folders cover the levels: straight in a place, in a backup folder, and in a backup
  // folder inside a backup folder. The name of bad has capital hex digits, which still count as a
  // generation name.
  const auto good = desktop / "Sablewick-00ff00ff00ff00ff";
  const auto bad = backups / "Sablewick-00FF00FF00FF00FA";
  const auto bare = backups / "Sablewick-Backup" / "Sablewick-0000000000000001";
  const auto legacy = drive / "ZULTOVezav-Backup" / "ZULTOVezav-abcdefabcdefabcd";
  const auto legacy_empty = drive / "ZULTOVezav-0000000000000000";
  for (const auto& g : {good, bad})
    write_file(g / ".backup-complete.json", "{}");
  fs::create_directories(bare);
  write_file(legacy / "wallet.dat", "w");
  fs::create_directories(legacy_empty);
  // bad has a record as well but is not in this list, so it stands for a folder whose content no
  // longer agrees with its record.
  accepted = {good};
  // Wrong digit counts, and a link to a good generation, are passed over.
  fs::create_directories(desktop / "Sablewick-00ff00ff00ff00f");
  // This name has 17 hex digits and the one before it 15, where a generation has 16.
  fs::create_directories(desktop / "Sablewick-00ff00ff00ff00ff0");
  fs::create_directory_symlink(good, backups / "Sablewick-1111111111111111");
  // Set after the record was written, since creating that file changed the folder's time. Day 400
  // is 35 days into 1971, so 5 February.
  set_mtime(good, 86'400 * 400);

  const Json answer = find();
  // legacy_empty is in neither list: an older folder with nothing in it is passed over, while an
  // empty one with a current name is rejected.
  ASSERT_EQ(answer["items"].size(), 2u) << answer.dump(1);
  // A generation folder has no size and no sha256, and its time and day come from the folder's
  // modification time.
  EXPECT_EQ(item(answer, good), Json({{"kind", "folder"},
                                      {"path", good.string()},
                                      {"name", "Sablewick-00ff00ff00ff00ff"},
                                      {"place", "바탕화면"},
                                      {"scheme", "sablewick"},
                                      {"previous", false},
                                      {"locked", false},
                                      {"at", 86'400 * 400},
                                      {"day", "1971-02-05"},
                                      {"verification", "complete"}}));
  // This folder is not in accepted either. An older generation is listed without passing the
  // completeness check, and its verification says so.
  EXPECT_EQ(item(answer, legacy)["verification"], "legacy");
  EXPECT_EQ(item(answer, legacy)["place"], "USB");
  EXPECT_EQ(
      answer["rejected"],
      Json::array(
          {{{"path", bad.string()}, {"place", "바탕화면"}, {"why", "백업 내용이 완료 기록과 다릅니다."}},
           {{"path", bare.string()}, {"place", "바탕화면"}, {"why", "완료 기록이 없는 폴더입니다."}}}));
}

TEST_F(Finder, a_folder_reached_twice_is_listed_once_under_the_first_place) {
  write_file(backups / "Sablewick.zip", kZip);
  receipt_for(backups / "Sablewick.zip", 5);
  // Reached first as a backup folder: found under that place.
  auto answer = find_at({{"바탕화면", desktop}, {"다시", backups}});
  ASSERT_EQ(answer["items"].size(), 1u);
  EXPECT_EQ(answer["items"][0]["place"], "바탕화면");
  // Reached first as a place folder: archives there are never examined in this call.
  answer = find_at({{"곧장", backups}, {"바탕화면", desktop}});
  // The desktop does lead to this folder as a backup folder, but by then it has been visited, so
  // the order of the places decides whether its archive is found.
  EXPECT_EQ(answer["items"], Json::array());
  EXPECT_EQ(answer["rejected"], Json::array());
}

TEST_F(Finder, the_answer_is_newest_first_and_the_same_bytes_stay_once_at_their_best) {
  // The same bytes: a current complete copy on the desktop and a legacy one on the drive.
  const auto current = backups / "Sablewick.zip";
  const auto old = drive / "ZULTOVezav-Backup" / "ZULTOVezav.zip";
  write_file(current, kZip);
  write_file(old, kZip);
  // The two rounds swap which copy is newer. The complete one wins both times, so the state of a
  // copy outweighs its age, and the other path is kept under also.
  for (const bool current_newer : {true, false}) {
    receipt_for(current, current_newer ? 200 : 100);
    set_mtime(old, current_newer ? 100 : 200);
    const Json answer = find();
    ASSERT_EQ(answer["items"].size(), 1u) << answer.dump(1);
    EXPECT_EQ(answer["items"][0]["path"], current.string());
    EXPECT_EQ(answer["items"][0]["also"], Json::array({old.string()}));
  }

  // Items passed in take part: one without a time goes last, equal times go by rank, then by path.
  const Json known =
      Json::array({{{"kind", "folder"}, {"path", "/z"}, {"scheme", "app"}, {"verification", "legacy"}},
                   {{"path", "/b"}, {"at", 300}, {"scheme", "zultoraven"}, {"verification", "complete"}},
                   {{"path", "/c"}, {"at", 300}, {"scheme", "app"}, {"verification", "legacy"}},
                   {{"path", "/a"}, {"at", 300}, {"scheme", "zultoraven"}, {"verification", "complete"}},
                   {{"path", "/a"}, {"at", 1}},
                   {{"path", "/d"}, {"at", -4}}});
  // The second round left its times in place, so current now counts as 100.
  const Json answer = find(known);
  std::vector<std::string> order;
  for (const auto& i : answer["items"])
    order.push_back(i["path"]);
  // At time 300 the app scheme goes before zultoraven even with a weaker verification, then /a
  // goes before /b by path. Next comes current with 100, and after it /z without a time and /d
  // with a negative one. The second /a, with time 1, is dropped because its path is already
  // listed.
  EXPECT_EQ(order, (std::vector<std::string>{"/c", "/a", "/b", current.string(), "/z", "/d"}));
  EXPECT_EQ(answer["items"][3]["also"], Json::array({old.string()}));
}

TEST_F(Finder, four_gibibytes_are_examined_and_one_byte_more_is_refused) {
  const auto edge = backups / "Sablewick-edge.zip";
  const auto over = backups / "Sablewick-over.zip";
  // The first size is 2 to the power of 32 and still allowed, so the limit is inclusive. Neither
  // number fits in 32 bits.
  for (const auto& [p, size] : {std::pair{edge, 4'294'967'296ULL}, std::pair{over, 4'294'967'297ULL}}) {
    // open() creates the file but not the folders above it.
    fs::create_directories(p.parent_path());
    const int fd = ::open(p.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    // Extending an empty file leaves a hole that reads as zeros, so both files take up next to no
    // disk space, though reading the first one still means going through 4 GiB.
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    ::close(fd);
  }
  const Json answer = find();
  // Zeros are no zip: the edge file was read to the end to learn it.
  EXPECT_EQ(why(answer, edge), "백업 파일 형식이 아닙니다.");
  // This file holds only zeros as well, so getting the size as the reason shows that the size is
  // checked before the format.
  EXPECT_EQ(why(answer, over), "백업 크기가 4 GB를 넘습니다.");
}

TEST(FinderDigest, hashes_counts_and_keeps_the_first_bytes) {
  TempDir root;
  write_file(root / "abc", "abc");
  const auto d = backup_find::digest(root / "abc");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->sha256, kAbcSha);
  EXPECT_EQ(d->size, 3u);
  // The head always has eight bytes. A shorter file is padded with zeros, and only size tells how
  // many of them are real.
  EXPECT_EQ(d->head, (std::array<unsigned char, 8>{'a', 'b', 'c', 0, 0, 0, 0, 0}));
  // Longer than one read: every block counts, the head is the file's start.
  std::string big(65'536 * 2 + 7, 'x');
  // Eight characters replace eight, so the length stays as computed. The seven bytes beyond the
  // two full blocks make sure that a short last read is counted too.
  big.replace(0, 8, "ZTRLOCK1");
  write_file(root / "big", big);
  const auto b = backup_find::digest(root / "big");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->size, big.size());
  EXPECT_EQ(std::string(b->head.begin(), b->head.end()), "ZTRLOCK1");
  EXPECT_FALSE(backup_find::digest(root / "missing"));
  // A folder opens but cannot be read.
  EXPECT_FALSE(backup_find::digest(root.path()));
}

}  // namespace
}  // namespace backup_find_test
