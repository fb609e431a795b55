// Zip backups: what goes in, how the archive reads back in another zip reader
// (yauzl), the names and receipts at the destination, and the sentences of
// each failure, with nothing published and no scratch folder left behind.
#include "backup/backup_zip.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "backup/backup.h"
#include "backup/backup_places.h"
#include "backup/backup_storage.h"
#include "backup/lockbox.h"
#include "common/digest.h"
#include "common/hex.h"
#include "common/json.h"
#include "host/paths.h"
#include "shell/rt.h"
#include "support/oracle.h"
#include "support/standin.h"
#include "support/testing.h"

namespace backup_zip_test {
namespace {

namespace fs = std::filesystem;
using testing_support::EnvGuard;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

constexpr const char* kShopWhat = "가게 이름·메뉴·사진·영업 정보 — 이 파일이 곧 가게입니다";

// Returns the names in the object's own order, so comparing with a vector pins the order of the
// members as well as their names.
std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
  return keys;
}

std::string sha_of(const std::string& bytes) { return hex::encode(digest::sha256(bytes)); }

// HOME, the data folder and the app folder all point below one temporary root, so a backup run
// here keeps its key, records and scratch files away from the tester's own.
class BackupZip : public testing::Test {
 protected:
  // folder() is deliberately not created. The backup makes it, and some tests take its absence as
  // proof that nothing was published.
  void SetUp() override {
    fs::create_directories(app());
    fs::create_directories(dest());
  }
  fs::path app() const { return root.path() / "app"; }
  fs::path dest() const { return root.path() / "dest"; }
  fs::path folder() const { return dest() / "Sablewick-Backup"; }

  // Scratch folders the app folder still holds.
  std::vector<std::string> leftovers() const {
    // Looks in the app folder alone, which is where the scratch folders are made. Tests that care
    // about stray files at the destination list that folder themselves.
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(app()))
      if (e.path().filename().string().starts_with(".sw-backup-")) out.push_back(e.path().filename().string());
    return out;
  }

  // The yauzl reading of a plain zip.
  static Json read_zip(const fs::path& zip) { return oracle::run("zip_entries.mjs", Json{{"path", zip.string()}}); }

  // The archive fixed for every entry: Deflate, 1980-01-01 00:00, no ZIP64.
  static void expect_fixed_form(const Json& read) {
    EXPECT_FALSE(read["zip64_end"]);
    EXPECT_EQ(read["comment"], "");
    for (const Json& e : read["entries"]) {
      EXPECT_EQ(e["method"], 8) << e["name"];
      // A DOS date keeps the years since 1980 in the top seven bits, then four bits of month and
      // five of day. 0x0021 is year 0, month 1, day 1, that is 1980-01-01.
      EXPECT_EQ(e["dos_date"], 0x0021) << e["name"];
      EXPECT_EQ(e["dos_time"], 0) << e["name"];
      // An entry is described twice in a zip, in the central directory and in its local header, so
      // both are checked for ZIP64.
      EXPECT_FALSE(e["zip64"]) << e["name"];
      EXPECT_FALSE(e["local_zip64"]) << e["name"];
    }
  }

  // Declared before the guards because their values are built from its path. Destruction runs the
  // other way, so the variables are restored before the folder goes.
  TempDir root;
  EnvGuard home{"HOME", root.path().string()};
  EnvGuard data{"XDG_DATA_HOME", (root.path() / "share").string()};
  EnvGuard app_home{"ZULTO_VEZAV_HOME", (root.path() / "app").string()};
};

TEST_F(BackupZip, an_unlocked_archive_holds_the_shop_files_then_the_readme_as_another_reader_sees_it) {
  const std::string shop = R"({"name":"카페 모래","menu":[1,2,3]})";
  write_file(app() / "shop.json", shop);
  write_file(app() / "fills.json", "[]");
  // false leaves the wallet out, so no node is needed.
  auto prepared = backup::prepare_backup_blocking(false);
  ASSERT_TRUE(prepared) << prepared.error();
  ASSERT_EQ(prepared->files.size(), 2u);
  EXPECT_EQ(prepared->files[0],
            Json({{"name", "shop.json"}, {"what", kShopWhat}, {"size", shop.size()}, {"sha256", sha_of(shop)}}));
  // shop.json comes before fills.json although the alphabet says otherwise, so the order is the
  // program's own and not that of a sorted folder listing.
  EXPECT_EQ(prepared->files[1]["name"], "fills.json");
  EXPECT_FALSE(prepared->wallet_encrypted);

  // The day is passed in, which lets the receipt be checked against a fixed value further down.
  const auto answer = backup::publish_archive(*prepared, dest(), " 우리 가게 (본점) ", false, "2026-12-20");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(keys_of(*answer), (std::vector<std::string>{"path", "folder", "pretty", "name", "size", "size_text",
                                                        "inside", "wallet_included", "wallet_encrypted", "locked",
                                                        "verified", "warning"}));
  // The outer spaces are trimmed, then the inner space and the two brackets each become an
  // underscore. Runs are not merged: the space and the opening bracket after 가게 give two in a row.
  EXPECT_EQ((*answer)["name"], "Sablewick-우리_가게__본점_.zip");
  EXPECT_EQ((*answer)["path"], (folder() / "Sablewick-우리_가게__본점_.zip").string());
  EXPECT_EQ((*answer)["folder"], folder().string());
  EXPECT_EQ((*answer)["pretty"], backup::pretty_place(folder()));
  EXPECT_EQ((*answer)["inside"], Json(prepared->files));
  EXPECT_EQ((*answer)["wallet_included"], false);
  // Null and not false: without a wallet inside there is nothing to say about its encryption. The
  // backup that does hold an unencrypted wallet answers false.
  EXPECT_TRUE((*answer)["wallet_encrypted"].is_null());
  EXPECT_EQ((*answer)["locked"], false);
  EXPECT_EQ((*answer)["verified"], true);
  EXPECT_EQ((*answer)["warning"], "암호화하지 않은 백업입니다. 다른 사람이 열 수 없도록 보관하세요.");
  EXPECT_FALSE(fs::exists(app() / "backup-last.json")) << "only a backup with the wallet is recorded";

  const fs::path zip = folder() / "Sablewick-우리_가게__본점_.zip";
  EXPECT_EQ((*answer)["size"], fs::file_size(zip));
  const Json read = read_zip(zip);
  // Two shop files and the readme. The records in inside list just the two, because the readme is
  // written by the archive step and has no record of its own.
  ASSERT_EQ(read["entries"].size(), 3u);
  EXPECT_EQ(read["entries"][0]["name"], "shop.json");
  EXPECT_EQ(read["entries"][0]["sha256"], sha_of(shop));
  EXPECT_EQ(read["entries"][1]["name"], "fills.json");
  EXPECT_EQ(read["entries"][2]["name"], "READ-ME.txt");
  // The readme is built from the file list, so the same list must give the same text again.
  EXPECT_EQ(read["entries"][2]["sha256"], sha_of(backup::backup_readme(prepared->files)));
  expect_fixed_form(read);

  // The receipt is a hidden file beside the archive: a dot, the full archive name, then
  // .complete.json.
  const Json receipt = Json::parse(read_file(folder() / ".Sablewick-우리_가게__본점_.zip.complete.json"));
  EXPECT_EQ(keys_of(receipt), (std::vector<std::string>{"version", "day", "at", "size", "sha256"}));
  EXPECT_EQ(receipt["version"], 1);
  EXPECT_EQ(receipt["day"], "2026-12-20");
  EXPECT_TRUE(backup::matching_receipt(zip));
}

TEST_F(BackupZip, the_locked_backup_of_the_desk_opens_with_the_key_and_reads_back_whole) {
  write_file(app() / "tickets.json", R"({"tickets":[]})");
  // The arguments are the destination, the label and whether to take the wallet. A blank label
  // adds nothing to the base name.
  const auto answer = rt::block(backup::backup_zip(dest().string(), "   ", false));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["name"], "Sablewick.zip.ztlock");
  EXPECT_EQ((*answer)["locked"], true);
  EXPECT_EQ((*answer)["warning"], "");
  EXPECT_TRUE(leftovers().empty());
  // Just the locked file and its receipt may remain. A plain Sablewick.zip beside them would give
  // away what the lock is meant to protect.
  for (const auto& e : fs::directory_iterator(folder()))
    EXPECT_TRUE(e.path().filename() == "Sablewick.zip.ztlock" ||
                e.path().filename() == ".Sablewick.zip.ztlock.complete.json")
        << e.path();

  // This has to return the very key the backup locked with. If a new one were made at each call,
  // the unlocking below would fail.
  const auto key = lockbox::key_get_or_make();
  ASSERT_TRUE(key) << key.error();
  const fs::path opened = root.path() / "opened.zip";
  ASSERT_TRUE(lockbox::unlock_file(folder() / "Sablewick.zip.ztlock", opened, *key));
  const Json read = read_zip(opened);
  ASSERT_EQ(read["entries"].size(), 2u);
  EXPECT_EQ(read["entries"][0]["name"], "tickets.json");
  EXPECT_EQ(read["entries"][1]["name"], "READ-ME.txt");
  expect_fixed_form(read);
}

TEST_F(BackupZip, an_empty_data_folder_gives_the_readme_alone) {
  auto prepared = backup::prepare_backup_blocking(false);
  ASSERT_TRUE(prepared) << prepared.error();
  EXPECT_TRUE(prepared->files.empty());
  const auto answer = backup::publish_archive(*prepared, dest(), "", false, "2026-12-20");
  ASSERT_TRUE(answer) << answer.error();
  // An empty list and not null, so a reader of the answer can walk through it without a special
  // case.
  EXPECT_EQ((*answer)["inside"], Json::array());
  const Json read = read_zip(folder() / "Sablewick.zip");
  ASSERT_EQ(read["entries"].size(), 1u);
  EXPECT_EQ(read["entries"][0]["name"], "READ-ME.txt");
}

TEST_F(BackupZip, a_bad_shop_file_stops_the_backup_before_anything_is_published) {
  // An empty sentence marks a case that must succeed.
  struct Case {
    const char* what;
    std::function<void()> make;
    std::string sentence;
  };
  const std::vector<Case> cases = {
      {"half-written JSON", [&] { write_file(app() / "passes.json", R"({"members":[)"); },
       "passes.json의 내용을 읽지 못했습니다. 원본을 확인한 뒤 다시 백업하세요."},
      {"a folder", [&] { fs::create_directories(app() / "passes.json"); },
       "passes.json이 파일이 아닙니다. 원본을 확인하세요."},
      {"a link to nowhere is missing, not broken", [&] { fs::create_symlink(root.path() / "gone", app() / "passes.json"); },
       ""},
  };
  // A good file is always present, so a refusal comes from passes.json, and the succeeding case
  // has exactly one file to hold.
  write_file(app() / "shop.json", "{}");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // remove_all clears whatever the previous case left, be it a file, a folder or a link. For a
    // link it removes the link itself.
    fs::remove_all(app() / "passes.json");
    c.make();
    const auto answer = rt::block(backup::backup_zip(dest().string(), "", false));
    if (c.sentence.empty()) {
      ASSERT_TRUE(answer) << answer.error();
      // The link with no target counts as a missing file: passes.json is left out and shop.json
      // alone is stored.
      EXPECT_EQ((*answer)["inside"].size(), 1u);
      // Takes the published backup away again, so a refusal case placed after this one could still
      // rely on the folder being absent.
      fs::remove_all(folder());
    } else {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error(), c.sentence);
      // The destination folder is not even created, which shows that the files are checked before
      // publishing begins.
      EXPECT_FALSE(fs::exists(folder()));
    }
    EXPECT_TRUE(leftovers().empty());
  }
}

TEST_F(BackupZip, the_gate_and_the_destination_are_checked_first) {
  {
    // The permit is held until the closing brace of this block. While it lives, a second
    // try_take() and a whole backup are both turned away.
    auto held = backup::GatePermit::try_take();
    ASSERT_TRUE(held);
    EXPECT_FALSE(backup::GatePermit::try_take());
    // The destination is a good folder here, so the refusal can only come from the gate.
    const auto busy = rt::block(backup::backup_zip(dest().string(), "", false));
    EXPECT_EQ(busy.error(), "다른 백업이 진행 중입니다. 끝난 뒤 다시 눌러 주세요.");
  }
  write_file(root.path() / "a-file", "x");
  // A plain file and a path that does not exist get the same sentence.
  for (const fs::path& where : {root.path() / "a-file", root.path() / "missing"}) {
    const auto refused = rt::block(backup::backup_zip(where.string(), "", false));
    EXPECT_EQ(refused.error(), "폴더가 아닙니다. 저장할 폴더를 고르세요.") << where;
  }
  // The permit taken here is a temporary and is given back at the end of the statement, so the
  // backup that follows can take it.
  EXPECT_TRUE(backup::GatePermit::try_take()) << "released on every path";

  // A blank folder means the documents folder.
  const auto answer = rt::block(backup::backup_zip(" \t", "", false));
  ASSERT_TRUE(answer) << answer.error();
  // The fixture makes no Documents folder, so the backup has to create it under HOME.
  EXPECT_EQ((*answer)["folder"], (root.path() / "Documents" / "Sablewick-Backup").string());
  EXPECT_EQ((*answer)["pretty"], "내 서류함/Sablewick-Backup");
}

TEST_F(BackupZip, a_second_backup_keeps_the_first_as_the_previous_copy_with_its_receipt) {
  write_file(app() / "shop.json", R"({"v":1})");
  // Prepares anew on every call, because the preparation copies shop.json as it is at that moment
  // and its records describe that copy.
  const auto once = [&] {
    auto prepared = backup::prepare_backup_blocking(false);
    EXPECT_TRUE(prepared);
    const auto answer = backup::publish_archive(*prepared, dest(), "", false, "2026-12-20");
    EXPECT_TRUE(answer) << answer.error();
  };
  once();
  const std::string first = read_file(folder() / "Sablewick.zip");
  const std::string first_receipt = read_file(folder() / ".Sablewick.zip.complete.json");
  write_file(app() / "shop.json", R"({"v":2})");
  once();
  EXPECT_EQ(read_file(folder() / "Sablewick-previous.zip"), first);
  // The receipt moves along unchanged. It holds version, day, time, size and digest but no file
  // name, so it still fits the archive after the renaming.
  EXPECT_EQ(read_file(folder() / ".Sablewick-previous.zip.complete.json"), first_receipt);
  EXPECT_TRUE(backup::matching_receipt(folder() / "Sablewick.zip"));
  const std::string second = read_file(folder() / "Sablewick.zip");
  EXPECT_NE(second, first);

  write_file(app() / "shop.json", R"({"v":3})");
  once();
  // One previous copy is kept. The third backup pushes the second into that place, and the first
  // is gone.
  EXPECT_EQ(read_file(folder() / "Sablewick-previous.zip"), second);
  EXPECT_TRUE(backup::matching_receipt(folder() / "Sablewick-previous.zip"));

  // A file edited by hand still becomes the previous copy, without a receipt.
  write_file(folder() / "Sablewick.zip", "edited");
  // The earlier receipt is taken away so that one found afterwards could only have been put there
  // by the next backup. The receipt of Sablewick.zip still describes the bytes before the edit, so
  // it must not travel along with the edited file.
  fs::remove(folder() / ".Sablewick-previous.zip.complete.json");
  once();
  EXPECT_EQ(read_file(folder() / "Sablewick-previous.zip"), "edited");
  EXPECT_FALSE(fs::exists(folder() / ".Sablewick-previous.zip.complete.json"));
}

TEST_F(BackupZip, verification_refuses_an_archive_that_differs_from_its_records) {
  // Past one read chunk, so the entry is read back in pieces.
  write_file(app() / "shop.json", "\"" + std::string(70000, 'a') + "\"");
  auto prepared = backup::prepare_backup_blocking(false);
  ASSERT_TRUE(prepared) << prepared.error();
  const auto zip = root.path() / "check.zip";
  // Writing and checking are called directly, without publishing, so the archive can be damaged
  // and checked again in place.
  ASSERT_TRUE(backup::write_archive(prepared->files, prepared->folder, zip));
  ASSERT_TRUE(backup::verify_archive(prepared->files, zip));

  // Each list below is a copy of the good records with one thing changed, so each sentence has a
  // single cause. prepared->files stays as it was for the last check.
  auto other_sha = prepared->files;
  other_sha[0]["sha256"] = std::string(64, 'f');
  auto one_more = prepared->files;
  // The archive has no such entry. The count is compared first, so the empty digest of the added
  // record does not come into it.
  one_more.push_back(Json{{"name", "sweep.json"}, {"what", "자동 송금 설정"}, {"size", 2}, {"sha256", ""}});
  auto renamed = prepared->files;
  // Entry names are matched with their case, so SHOP.json does not find shop.json.
  renamed[0]["name"] = "SHOP.json";
  auto nameless = prepared->files;
  nameless[0]["name"] = 3;
  struct Case {
    const char* what;
    // A reference, so the changed lists must outlive the cases; they are locals of the same test
    // declared earlier.
    const std::vector<Json>& records;
    std::string sentence;
  };
  const std::vector<Case> cases = {
      {"another digest", other_sha, "백업의 shop.json이 원본 사본과 다릅니다. 다시 백업하세요."},
      {"one record more", one_more, "백업 파일 수가 맞지 않습니다. 다시 백업하세요."},
      {"a name in another case", renamed, "백업에서 SHOP.json을 찾지 못했습니다. 다시 백업하세요."},
      {"a name that is no text", nameless, "백업 파일 이름이 없습니다"},
  };
  for (const auto& c : cases) EXPECT_EQ(backup::verify_archive(c.records, zip).error(), c.sentence) << c.what;

  // A flipped byte in the middle of the compressed entry: inflate or CRC-32 catches it.
  std::string bytes = read_file(zip);
  // The local header takes 30 bytes and the name nine, so without an extra field the data starts
  // at byte 39. Deflate shrinks by at most about 1032 to 1, which leaves at least 68 bytes for the
  // 70002 stored ones, so byte 60 lies inside them. An exclusive or with a nonzero value always
  // changes the byte.
  bytes[60] = static_cast<char>(bytes[60] ^ 0x55);
  write_file(zip, bytes);
  const auto damaged = backup::verify_archive(prepared->files, zip);
  ASSERT_FALSE(damaged);
  // Just the beginning is compared, since the rest depends on which check noticed the damage.
  EXPECT_TRUE(damaged.error().starts_with("백업 파일이 손상되었습니다. 다시 백업하세요: ")) << damaged.error();
}

TEST_F(BackupZip, a_copy_that_changed_since_its_digest_or_is_too_large_for_zip_is_refused) {
  write_file(app() / "shop.json", R"({"a":1})");
  auto prepared = backup::prepare_backup_blocking(false);
  ASSERT_TRUE(prepared) << prepared.error();
  // The record says seven bytes, and the changed copy has eight.
  write_file(prepared->folder / "shop.json", R"({"a":12})");
  const auto zip = root.path() / "x.zip";
  EXPECT_EQ(backup::write_archive(prepared->files, prepared->folder, zip).error(),
            "shop.json의 크기가 바뀌었습니다. 다시 백업하세요.");
  // Publishing the same preparation meets the same refusal, and the next check shows that no
  // archive appears under its final name.
  EXPECT_EQ(backup::publish_archive(*prepared, dest(), "", false, "2026-12-20").error(),
            "shop.json의 크기가 바뀌었습니다. 다시 백업하세요.");
  EXPECT_FALSE(fs::exists(folder() / "Sablewick.zip"));

  // A sparse copy one byte past 4 GiB − 1: refused before a byte is read.
  const auto big = prepared->folder / "orders.json";
  const int fd = ::open(big.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  // Extending an empty file stores no data, so the test needs no 4 GiB of disk. 0x100000000 is
  // 4294967296, one more than a 32-bit size field can hold.
  ASSERT_EQ(::ftruncate(fd, 0x100000000LL), 0);
  ::close(fd);
  // The recorded size equals the real one, so the check for a changed size passes and the refusal
  // comes from the zip limit.
  std::vector<Json> records = {Json{{"name", "orders.json"}, {"what", "손님이 적은 받을 주소"},
                                    {"size", 0x100000000ULL}, {"sha256", ""}}};
  const auto refused = backup::write_archive(records, prepared->folder, zip);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("orders.json을 끝까지 담지 못했습니다: ")) << refused.error();
}

TEST(BackupNames, labels_are_cleaned_and_sizes_written_in_tenths_of_a_mebibyte) {
  // The label is cut at 48 characters, not bytes: 가 and 47 b's remain, though 가 alone takes three
  // bytes in UTF-8. A hyphen stays, a slash and a dot become underscores, and numerals of other
  // scripts are kept.
  const std::vector<std::pair<std::string, std::string>> labels = {
      {" 우리 가게 (본점) ", "Sablewick-우리_가게__본점_"},
      {"   ", "Sablewick"},
      {"", "Sablewick"},
      {"a-b/c.d", "Sablewick-a-b_c_d"},
      {std::string(60, 'x'), "Sablewick-" + std::string(48, 'x')},
      {"가" + std::string(50, 'b'), "Sablewick-가" + std::string(47, 'b')},
      {"Ⅻ²٣", "Sablewick-Ⅻ²٣"},
  };
  for (const auto& [label, base] : labels) EXPECT_EQ(backup::base_name(label), base) << label;

  // The rounding edge lies at a twentieth of a mebibyte, 52428.8 bytes: 52429 rounds up to 0.1 and
  // 52428 down to 0.0.
  const std::vector<std::pair<std::uint64_t, std::string>> sizes = {
      {1572864, "1.5 MB"}, {52429, "0.1 MB"}, {52428, "0.0 MB"}, {0, "0.0 MB"}, {12897485, "12.3 MB"}};
  for (const auto& [bytes, text] : sizes) EXPECT_EQ(backup::size_text(bytes), text) << bytes;
}

// The program's backup of a running node's wallet, end to end.
class BackupZipIntegration : public BackupZip {
 protected:
  // The base has to run first, because it creates the app folder that the node is then written
  // into.
  void SetUp() override {
    BackupZip::SetUp();
    node.point_program_here(app());
  }
  standin::Node node;
};

TEST_F(BackupZipIntegration, the_wallet_goes_first_and_the_backup_is_recorded) {
  write_file(app() / "shop.json", R"({"name":"카페"})");
  const auto answer = rt::block(backup::backup_zip(dest().string(), "본점", true));
  ASSERT_TRUE(answer) << answer.error();
  const Json& inside = (*answer)["inside"];
  ASSERT_EQ(inside.size(), 2u);
  // The copy in the archive is compared with the file the node itself uses, byte for byte through
  // size and digest.
  const std::string wallet = read_file(node.datadir() / "wallet.dat");
  ASSERT_FALSE(wallet.empty());
  EXPECT_EQ(inside[0], Json({{"name", "wallet.dat"}, {"what", "지갑 열쇠"}, {"size", wallet.size()},
                             {"sha256", sha_of(wallet)}}));
  EXPECT_EQ(inside[1]["name"], "shop.json");
  EXPECT_EQ((*answer)["wallet_included"], true);
  EXPECT_EQ((*answer)["wallet_encrypted"], false);
  // The warning belongs to unlocked archives. This one is locked, so the text is empty although
  // the wallet itself has no pass phrase.
  EXPECT_EQ((*answer)["warning"], "");

  const Json last = backup::last_backup();
  // The record names the locked file at the destination and counts the wallet and the shop file,
  // without the readme.
  EXPECT_EQ(last["dest"], (folder() / "Sablewick-본점.zip.ztlock").string());
  EXPECT_EQ(last["count"], 2);
  EXPECT_TRUE(leftovers().empty());

  const auto key = lockbox::key_get_or_make();
  ASSERT_TRUE(key);
  const fs::path opened = root.path() / "opened.zip";
  ASSERT_TRUE(lockbox::unlock_file(folder() / "Sablewick-본점.zip.ztlock", opened, *key));
  const Json read = read_zip(opened);
  // The wallet, the shop file and the readme, which again has no record in inside.
  ASSERT_EQ(read["entries"].size(), 3u);
  EXPECT_EQ(read["entries"][0]["name"], "wallet.dat");
  EXPECT_EQ(read["entries"][0]["sha256"], sha_of(wallet));
  expect_fixed_form(read);
}

TEST_F(BackupZipIntegration, a_node_that_cannot_copy_the_wallet_leaves_the_old_backup_alone) {
  write_file(app() / "shop.json", "{}");
  ASSERT_TRUE(rt::block(backup::backup_zip(dest().string(), "", true)));
  // The bytes and the record of a good backup are kept here, and each failure below must leave
  // both as they were.
  const std::string published = read_file(folder() / "Sablewick.zip.ztlock");
  const Json last = backup::last_backup();

  struct Case {
    const char* what;
    Json fault;
    std::string sentence;
  };
  const std::vector<Case> cases = {
      {"the node refuses", Json{{"method", "backupwallet"}, {"mode", "error"}, {"code", -4},
                                {"message", "Error: Wallet backup failed!"}},
       "지갑을 백업하지 못했습니다. 노드가 켜져 있고 연결되는지 확인한 뒤 다시 백업하세요. 기존 백업은 교체하지 "
       "않았습니다."},
      {"the node leaves an empty copy", Json{{"method", "backupwallet"}, {"mode", "empty_copy"}},
       "노드가 빈 지갑 사본을 만들었습니다. 노드 상태를 확인한 뒤 다시 백업하세요."},
  };
  // Both faults strike while the wallet is being copied, so neither run may get as far as
  // replacing the archive, and the scratch folder has to go all the same.
  for (const auto& c : cases) {
    node.rpc("standin_fault", Json::array({c.fault}));
    const auto answer = rt::block(backup::backup_zip(dest().string(), "", true));
    ASSERT_FALSE(answer) << c.what;
    EXPECT_EQ(answer.error(), c.sentence) << c.what;
    EXPECT_EQ(read_file(folder() / "Sablewick.zip.ztlock"), published) << c.what;
    EXPECT_EQ(backup::last_backup(), last) << c.what;
    EXPECT_TRUE(leftovers().empty()) << c.what;
  }
}

}  // namespace
}  // namespace backup_zip_test
