// The certificate marks, the recipients' photos, the files dropped on the
// window and the certificate fonts, through the commands the pages call.
#include "assets/cert_files.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "assets/create_history.h"
#include "common/cert_assets.h"
#include "common/json.h"
#include "shell/dropbox.h"
#include "support/command.h"
#include "support/testing.h"

namespace cert_files_test {
namespace {

namespace fs = std::filesystem;
using testing_support::command;
using testing_support::EnvGuard;
using testing_support::keys_in_order;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// Just the 8-byte PNG signature followed by plain text. No image could be decoded from it, so the
// tests that save it depend on the commands judging a picture by its leading bytes.
const std::string kPngBytes = std::string("\x89PNG\r\n\x1a\n", 8) + "picture";
const std::string kJpegBytes = std::string("\xff\xd8\xff\xe0", 4) + "photo";
// Built from the byte strings above, so it must stay below them: objects in one source file are
// initialized in the order they are defined.
const std::string kPngUrl = "data:image/png;base64," + cert_assets::b64_encode(kPngBytes);
const std::string kJpegUrl = "data:image/jpeg;base64," + cert_assets::b64_encode(kJpegBytes);

// Pads the number in lowercase hex to 32 digits, the entry id form these tests use: id_of(10) is
// 31 zeros and then "a". The buffer has one more byte for the terminator.
std::string id_of(int n) {
  char buf[33];
  std::snprintf(buf, sizeof buf, "%032x", n);
  return buf;
}

// Gives each test its own temporary home folder. Tests put files straight into that folder to set
// up a state, run a command, then look at both the answer and the files on disk.
class CertFiles : public ::testing::Test {
 protected:
  // The extension is .img for PNG and JPEG alike, so the media type of a mark that is read back
  // has to come from its bytes, not from its name.
  fs::path mark_file(const std::string& kind) const { return app_ / "cert-assets" / (kind + ".img"); }
  // Positions count from 0 and follow the order of the photo list, so the second photo of an entry
  // is 1.img.
  fs::path photo_file(const std::string& id, int pos) const {
    return app_ / "create-photos" / id / (std::to_string(pos) + ".img");
  }
  // A history of one entry with the given "recipients" (absent when null).
  void entry(const std::string& id, const Json& recipients) const {
    // Starts from an empty history and overwrites the file, so a second call replaces the earlier
    // entry instead of adding to it.
    Json e = {{"id", id}, {"status", "done"}, {"kind", "certificate"}, {"title", "수료증"}, {"at", 1}};
    if (!recipients.is_null()) e["recipients"] = recipients;
    Json s = create_history::empty();
    s["entries"].push_back(e);
    write_file(app_ / "create_history.json", s.dump(2));
  }
  // A folder dropped on the window.
  fs::path dropped(const std::string& name) const {
    const fs::path p = dir_ / name;
    fs::create_directories(p);
    // Creating the folder is not enough: the read commands refuse a path that has not been
    // remembered as dropped.
    dropbox::remember({p.string()});
    return p;
  }
  // Writes the file before remembering it, under "drops", so a test can place an undropped
  // neighbour in the same folder.
  fs::path dropped_file(const std::string& name, const std::string& bytes) const {
    const fs::path p = dir_ / "drops" / name;
    write_file(p, bytes);
    dropbox::remember({p.string()});
    return p;
  }

  // The order of these three members matters. Members are initialized from top to bottom, app_ is
  // built from dir_, and home_ takes its value from app_.
  TempDir dir_;
  fs::path app_ = dir_ / "app";
  EnvGuard home_{"ZULTO_VEZAV_HOME", app_.string()};
};

// ---------------------------------------------------------------------------
// Marks

TEST_F(CertFiles, marks_start_empty_and_save_replaces_one_kind_only) {
  auto none = command("certificate_marks");
  ASSERT_TRUE(none) << none.error();
  // Comparing the dumped text fixes the key order too, and shows that a missing mark is an
  // explicit null rather than an absent key.
  EXPECT_EQ(none->dump(), R"({"logo":null,"stamp":null})");

  auto logo = command("certificate_mark_save", {{"kind", "logo"}, {"image", kPngUrl}});
  ASSERT_TRUE(logo) << logo.error();
  EXPECT_EQ(keys_in_order(*logo), (std::vector<std::string>{"logo", "stamp"}));
  EXPECT_EQ((*logo)["logo"], kPngUrl);
  EXPECT_TRUE((*logo)["stamp"].is_null());
  EXPECT_EQ(read_file(mark_file("logo")), kPngBytes);
  // The mask drops the file type bits and leaves the permissions: owner read and write for the
  // file, owner access alone for its folder.
  EXPECT_EQ(testing_support::mode_of(mark_file("logo")) & 0777, 0600u);
  EXPECT_EQ(testing_support::mode_of(app_ / "cert-assets") & 0777, 0700u);

  auto both = command("certificate_mark_save", {{"kind", "stamp"}, {"image", kJpegUrl}});
  ASSERT_TRUE(both) << both.error();
  // The answer holds both marks after a save, so the logo saved earlier must still be there when
  // the stamp is written.
  EXPECT_EQ((*both)["logo"], kPngUrl);
  EXPECT_EQ((*both)["stamp"], kJpegUrl);
  EXPECT_EQ(cert_assets::mark("stamp"), kJpegUrl);
}

// A stored file is checked again when it is read. Wrong leading bytes and an empty file both count
// as no mark, not as an error.
TEST_F(CertFiles, a_mark_file_of_other_bytes_shows_as_null) {
  write_file(mark_file("logo"), "GIF89a not a png");
  write_file(mark_file("stamp"), "");
  EXPECT_EQ(command("certificate_marks")->dump(), R"({"logo":null,"stamp":null})");
  EXPECT_EQ(cert_assets::mark("logo"), std::nullopt);
}

TEST_F(CertFiles, mark_save_refusals_change_nothing) {
  write_file(mark_file("logo"), kPngBytes);
  // Base64 spends 4 characters on 3 bytes, so limit * 4 / 3 characters hold about the limit and
  // the 9 extra go past it. With a limit of 1,572,864 bytes that is 2,097,152 + 9 = 2,097,161
  // characters. That is no multiple of 4, yet the expected error is about size, so the length has
  // to be judged before the text is decoded.
  const std::string too_big =
      "data:image/png;base64," + std::string(cert_assets::kMarkLimit * 4 / 3 + 9, 'A');
  // Kinds match exactly, so "Logo" is refused. The last case declares PNG but carries JPEG bytes:
  // the declared type and the content must agree.
  struct Case {
    std::string kind, image, error;
  } cases[] = {
      {"Logo", kPngUrl, "로고나 도장만 넣을 수 있어요."},
      {"seal", kPngUrl, "로고나 도장만 넣을 수 있어요."},
      {"logo", "data:image/gif;base64,R0lG", "PNG 나 JPG 그림만 넣을 수 있어요."},
      {"logo", too_big, "그림이 너무 커요(1536KB 까지)."},
      {"logo", "data:image/png;base64," + cert_assets::b64_encode(kJpegBytes),
       "그림 파일이 아니거나 너무 커요."},
  };
  for (const auto& c : cases) {
    auto got = command("certificate_mark_save", {{"kind", c.kind}, {"image", c.image}});
    ASSERT_FALSE(got) << c.kind;
    EXPECT_EQ(got.error(), c.error) << c.kind;
    // Checked after each case: the logo stored beforehand keeps its bytes, and no stamp file
    // appears as a side effect.
    EXPECT_EQ(read_file(mark_file("logo")), kPngBytes);
    EXPECT_FALSE(fs::exists(mark_file("stamp")));
  }
}

TEST_F(CertFiles, mark_clear_removes_one_kind_and_accepts_a_missing_file) {
  write_file(mark_file("logo"), kPngBytes);
  write_file(mark_file("stamp"), kJpegBytes);
  auto got = command("certificate_mark_clear", {{"kind", "stamp"}});
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ((*got)["logo"], kPngUrl);
  EXPECT_TRUE((*got)["stamp"].is_null());
  EXPECT_FALSE(fs::exists(mark_file("stamp")));

  // The stamp is already gone here. Clearing it again succeeds and answers the current marks, so a
  // page can repeat the command without handling an error.
  auto again = command("certificate_mark_clear", {{"kind", "stamp"}});
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE((*again)["stamp"].is_null());

  EXPECT_EQ(command("certificate_mark_clear", {{"kind", "STAMP"}}).error(), "로고나 도장만 넣을 수 있어요.");
}

TEST_F(CertFiles, mark_clear_that_cannot_remove_says_so) {
  // A folder where the file should be cannot be unlinked.
  fs::create_directories(mark_file("logo") / "inside");
  EXPECT_EQ(command("certificate_mark_clear", {{"kind", "logo"}}).error(), "지우지 못했어요.");
  // The folder's content survives, so clearing a mark must not turn into a recursive delete.
  EXPECT_TRUE(fs::exists(mark_file("logo") / "inside"));
}

// ---------------------------------------------------------------------------
// Photos

TEST_F(CertFiles, photos_are_allowed_one_per_recipient_or_one_without_recipients) {
  // A non-empty array allows as many photos as it has names. An absent value, an empty array and a
  // value that is not an array all fall back to one photo.
  struct Case {
    Json recipients;
    std::size_t accepted;
  } cases[] = {
      {Json::array({"가", "나", "다"}), 3},
      {nullptr, 1},
      {Json::array(), 1},
      {"세 사람", 1},
  };
  // The id is the same in all cases; entry() rewrites the history each time, so the limit follows
  // the latest recipients.
  for (const auto& c : cases) {
    const std::string id = id_of(7);
    entry(id, c.recipients);
    // The parentheses matter: they make a vector of that many copies of the URL, where braces
    // would make a list of two elements.
    auto ok =
        command("create_photos_save", {{"id", id}, {"photos", std::vector<Json>(c.accepted, kJpegUrl)}});
    ASSERT_TRUE(ok) << c.recipients.dump() << ": " << ok.error();
    EXPECT_EQ(*ok, c.accepted);
    // One photo too many, and PNG where the accepted ones were JPEG. If the refused call wrote
    // anything, photo 0 would no longer hold the JPEG bytes checked below.
    auto more =
        command("create_photos_save", {{"id", id}, {"photos", std::vector<Json>(c.accepted + 1, kPngUrl)}});
    EXPECT_EQ(more.error(), "사진이 받는 사람보다 많아요.") << c.recipients.dump();
    EXPECT_EQ(read_file(photo_file(id, 0)), kJpegBytes);
    EXPECT_EQ(cert_assets::photo(id, 0), kJpegUrl);
  }
}

TEST_F(CertFiles, photos_save_writes_images_and_removes_nulls_in_place) {
  const std::string id = id_of(9);
  entry(id, Json::array({"가", "나", "다", "라"}));
  // Positions 1 and 3 are filled beforehand: 1 meets a null in the list and must go, while 3 lies
  // past the end of the three-element list.
  write_file(photo_file(id, 1), kPngBytes);
  write_file(photo_file(id, 3), kPngBytes);
  auto got =
      command("create_photos_save", {{"id", id}, {"photos", Json::array({kJpegUrl, nullptr, kPngUrl})}});
  ASSERT_TRUE(got) << got.error();
  // The answer counts the images written, not the list length: three elements with one null give
  // 2. The null also keeps its position, so the PNG lands in 2.img and not in 1.img.
  EXPECT_EQ(*got, 2);
  EXPECT_EQ(read_file(photo_file(id, 0)), kJpegBytes);
  EXPECT_FALSE(fs::exists(photo_file(id, 1)));
  EXPECT_EQ(read_file(photo_file(id, 2)), kPngBytes);
  EXPECT_EQ(read_file(photo_file(id, 3)), kPngBytes);  // beyond the list: left alone
  EXPECT_EQ(testing_support::mode_of(photo_file(id, 0)) & 0777, 0600u);
  EXPECT_EQ(cert_assets::photo(id, 1), std::nullopt);

  // An empty list answers 0 and touches nothing.
  auto none = command("create_photos_save", {{"id", id}, {"photos", Json::array()}});
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ(*none, 0);
  EXPECT_TRUE(fs::exists(photo_file(id, 0)));
}

TEST_F(CertFiles, one_bad_photo_writes_nothing) {
  const std::string id = id_of(10);
  entry(id, Json::array({"가", "나", "다"}));
  const std::string big = "data:image/jpeg;base64," + std::string(cert_assets::kPhotoLimit * 4 / 3 + 9, 'A');
  // A good photo comes first in each list, so saving one by one would leave 0.img behind when the
  // later one fails. The whole list has to be checked before the first write.
  struct Case {
    Json photos;
    std::string error;
  } cases[] = {
      {Json::array({kJpegUrl, "data:text/plain;base64,eA==", kPngUrl}), "PNG 나 JPG 그림만 넣을 수 있어요."},
      {Json::array({kJpegUrl, nullptr, big}), "그림이 너무 커요(400KB 까지)."},
      {Json::array({kJpegUrl, "data:image/png;base64,@@@@"}), "그림을 읽지 못했어요."},
  };
  for (const auto& c : cases) {
    auto got = command("create_photos_save", {{"id", id}, {"photos", c.photos}});
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), c.error);
    // Not even the entry's folder may exist, so it must not be created until the checks have
    // passed.
    EXPECT_FALSE(fs::exists(app_ / "create-photos" / id));
  }
}

TEST_F(CertFiles, photos_of_an_unknown_or_malformed_entry_are_refused) {
  entry(id_of(1), nullptr);
  const auto photos = Json::array({kJpegUrl});
  // The three ids fail in different ways: one is a path, one has 33 characters instead of 32, and
  // one is well formed but has no entry. The last gets its own message, which tells a malformed id
  // from an unknown one.
  EXPECT_EQ(command("create_photos_save", {{"id", "../../x"}, {"photos", photos}}).error(),
            "기록을 찾지 못했어요.");
  EXPECT_EQ(command("create_photos_save", {{"id", id_of(1) + "0"}, {"photos", photos}}).error(),
            "기록을 찾지 못했어요.");
  EXPECT_EQ(command("create_photos_save", {{"id", id_of(2)}, {"photos", photos}}).error(),
            "그 기록을 찾지 못했어요.");
  EXPECT_FALSE(fs::exists(app_ / "create-photos"));
  // Reading checks the id as well, and a malformed one answers as if there were no photo.
  EXPECT_EQ(cert_assets::photo("../x", 0), std::nullopt);
}

TEST_F(CertFiles, forget_photos_removes_the_entry_folder_and_nothing_for_a_bad_id) {
  write_file(photo_file(id_of(1), 0), kJpegBytes);
  write_file(photo_file(id_of(2), 0), kJpegBytes);
  write_file(app_ / "create-photos" / "keep" / "0.img", kJpegBytes);
  cert_assets::forget_photos(id_of(1));
  cert_assets::forget_photos(id_of(3));  // missing: ignored
  // The folder "keep" exists, but its name does not have the form of an entry id, so it must stay.
  cert_assets::forget_photos("keep");
  // Joining an empty id to the photo folder would give the photo folder itself, and a recursive
  // delete there would take the photos of all entries.
  cert_assets::forget_photos("");
  EXPECT_FALSE(fs::exists(app_ / "create-photos" / id_of(1)));
  EXPECT_TRUE(fs::exists(photo_file(id_of(2), 0)));
  EXPECT_TRUE(fs::exists(app_ / "create-photos" / "keep" / "0.img"));
  EXPECT_TRUE(fs::exists(app_ / "create-photos"));
}

// ---------------------------------------------------------------------------
// Dropped files

TEST_F(CertFiles, drop_ext_names_pictures_and_tables) {
  // The part after the last dot decides, in any letter case: "b.c.Png" is an image while
  // "a.csv.bak" is nothing. A name without a dot, such as "jpg", has no extension.
  struct Case {
    std::string name;
    std::optional<std::string_view> kind;
  } cases[] = {
      {"a.jpg", "image"},      {"a.JPEG", "image"},      {"b.c.Png", "image"},  {"x.gif", "image"},
      {"x.webp", "image"},     {"x.HEIC", "image"},      {"x.heif", "image"},   {"명단.xlsx", "table"},
      {"a.XLS", "table"},      {"a.csv", "table"},       {"a", std::nullopt},   {"a.", std::nullopt},
      {"a.txt", std::nullopt}, {"a.jpgx", std::nullopt}, {"jpg", std::nullopt}, {"a.csv.bak", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(cert_assets::drop_ext(c.name), c.kind) << c.name;
}

TEST_F(CertFiles, a_dropped_file_answers_its_name_kind_and_base64) {
  const auto table = dropped_file("ROSTER.CSV", "이름,과정\n가,나\n");
  auto got = command("create_dropped_read", {{"path", table.string()}});
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(keys_in_order(*got), (std::vector<std::string>{"name", "kind", "data"}));
  EXPECT_EQ((*got)["name"], "ROSTER.CSV");
  EXPECT_EQ((*got)["kind"], "table");
  // The data decodes to the exact bytes of the file; the table is passed on without being parsed.
  EXPECT_EQ(cert_assets::b64_decode((*got)["data"].get<std::string>()), "이름,과정\n가,나\n");

  const auto pic = dropped_file("사진.jpg", kJpegBytes);
  auto photo = command("create_dropped_read", {{"path", pic.string()}});
  ASSERT_TRUE(photo) << photo.error();
  EXPECT_EQ((*photo)["kind"], "image");
  EXPECT_EQ((*photo)["name"], "사진.jpg");
}

TEST_F(CertFiles, a_name_that_is_not_utf8_is_answered_with_replacement_characters) {
  // The byte 0xFF cannot occur in UTF-8, though a file name on disk may hold it. The file must be
  // opened by its raw name, while the name in the answer has to be valid text, so the byte becomes
  // U+FFFD, encoded as EF BF BD.
  const auto pic = dropped_file(std::string("a\xff") + ".png", kPngBytes);
  auto got = command("create_dropped_read", {{"path", pic.string()}});
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ((*got)["name"], "a\xEF\xBF\xBD.png");
}

TEST_F(CertFiles, dropped_file_refusals) {
  // A real photo that was never remembered, so its refusal comes from the missing drop and not
  // from the file itself.
  const auto undropped = dir_ / "drops" / "later.jpg";
  write_file(undropped, kJpegBytes);
  const auto link = dir_ / "drops" / "link.jpg";
  // The link is remembered and its target is a readable photo, yet it is refused: links are not
  // followed, or a dropped link could reach a file that was not dropped.
  fs::create_symlink(undropped, link);
  dropbox::remember({link.string()});
  const auto text = dropped_file("notes.txt", "x");
  const auto folder_jpg = dropped("album.jpg");
  // Remembered but never created, like a file deleted between the drop and the read.
  const auto gone = dir_ / "drops" / "gone.png";
  dropbox::remember({gone.string()});
  struct Case {
    fs::path path;
    std::string error;
  } cases[] = {
      {undropped, "방금 창에 놓은 파일만 읽을 수 있어요."},
      {link, "파일이 아니에요."},
      {text, "명단 표(xlsx·xls·csv)나 사진 파일만 읽어요."},
      {gone, "파일을 찾지 못했어요."},
  };
  for (const auto& c : cases)
    EXPECT_EQ(command("create_dropped_read", {{"path", c.path.string()}}).error(), c.error) << c.path;
  // A folder is listed, whatever its name; named as a file inside a folder it is not a file.
  EXPECT_TRUE(command("create_dropped_read", {{"path", folder_jpg.string()}}));
  // Called directly because the command lists a folder instead of reading it as a file, so this
  // refusal cannot be reached with the same path there.
  EXPECT_EQ(cert_assets::read_dropped_file(folder_jpg, std::nullopt).error(), "파일이 아니에요.");
}

TEST_F(CertFiles, a_dropped_file_over_25_mib_is_refused_unread_and_one_at_the_limit_is_read) {
  const auto big = dropped_file("big.png", "");
  // Growing an empty file with truncate sets its size without writing 25 MiB of data. The added
  // bytes read as zeros.
  ASSERT_EQ(::truncate(big.c_str(), cert_assets::kDroppedLimit + 1), 0);
  EXPECT_EQ(command("create_dropped_read", {{"path", big.string()}}).error(),
            "big.png — 너무 커요(25MB 까지).");
  ASSERT_EQ(::truncate(big.c_str(), cert_assets::kDroppedLimit), 0);
  // Exactly at the limit is still accepted. The content is all zeros under a .png name, so a
  // dropped file is classed by its extension and its leading bytes are not checked.
  auto got = command("create_dropped_read", {{"path", big.string()}});
  ASSERT_TRUE(got) << got.error();
  // Base64 writes 4 characters for each started group of 3 bytes. For 26,214,400 bytes that is 4 *
  // (26,214,402 / 3) = 34,952,536 characters.
  EXPECT_EQ((*got)["data"].get<std::string>().size(), 4 * ((cert_assets::kDroppedLimit + 2) / 3));
}

TEST_F(CertFiles, a_dropped_folder_lists_its_own_pictures_in_byte_order) {
  const auto folder = dropped("roll");
  write_file(folder / "b.jpg", kJpegBytes);
  write_file(folder / "A.PNG", kPngBytes);
  write_file(folder / ".hidden.jpg", kJpegBytes);
  write_file(folder / "notes.txt", "x");
  write_file(folder / "list.xlsx", "x");
  // A folder with a picture's name: it must neither be listed as a picture nor be entered, so
  // c.jpg inside it stays out too.
  fs::create_directories(folder / "sub.jpg");
  write_file(folder / "sub.jpg" / "c.jpg", kJpegBytes);
  fs::create_symlink(folder / "b.jpg", folder / "link.jpg");
  auto got = command("create_dropped_read", {{"path", folder.string()}});
  ASSERT_TRUE(got) << got.error();
  // Hidden files, text, tables, subfolders and links are left out. Byte order puts "A.PNG" first
  // because 'A' (0x41) is below 'b' (0x62).
  EXPECT_EQ(got->dump(), R"({"folder":true,"files":["A.PNG","b.jpg"]})");

  auto one = command("create_dropped_read_in", {{"folder", folder.string()}, {"name", "A.PNG"}});
  ASSERT_TRUE(one) << one.error();
  EXPECT_EQ((*one)["kind"], "image");
  EXPECT_EQ(cert_assets::b64_decode((*one)["data"].get<std::string>()), kPngBytes);
}

TEST_F(CertFiles, a_folder_holds_at_most_600_pictures) {
  const auto folder = dropped("many");
  // Empty files are enough, since listing goes by name and type and does not open the pictures.
  for (int i = 0; i < 600; ++i)
    write_file(folder / (std::to_string(i) + ".jpg"), "");
  auto got = command("create_dropped_read", {{"path", folder.string()}});
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ((*got)["files"].size(), 600u);
  // The loop made 0.jpg to 599.jpg, so this is picture 601. The whole listing is then refused
  // rather than cut to the first 600.
  write_file(folder / "600.jpg", "");
  EXPECT_EQ(command("create_dropped_read", {{"path", folder.string()}}).error(),
            "한 폴더에 사진 600장까지 읽어요.");
}

TEST_F(CertFiles, an_unlistable_folder_says_so) {
  // Root ignores permission bits, so the folder closed below would still be listed and the
  // expected error would not come.
  if (::geteuid() == 0) GTEST_SKIP() << "root lists every folder";
  const auto folder = dropped("closed");
  fs::permissions(folder, fs::perms::none);
  // EXPECT rather than ASSERT, so a failure here does not skip the line that gives the folder its
  // permissions back.
  EXPECT_EQ(command("create_dropped_read", {{"path", folder.string()}}).error(), "폴더를 읽지 못했어요.");
  fs::permissions(folder, fs::perms::owner_all);
}

TEST_F(CertFiles, reading_inside_a_dropped_folder_refuses_unsafe_names_and_tables) {
  const auto folder = dropped("inside");
  write_file(folder / "list.csv", "x");
  // This file and outside.jpg really exist, so the refusals below come from the form of the name
  // and not from a missing file.
  write_file(folder / "sub" / "a.jpg", kJpegBytes);
  write_file(dir_ / "outside.jpg", kJpegBytes);
  const auto plain = dropped_file("plain.jpg", kJpegBytes);
  const auto undropped = dir_ / "other";
  fs::create_directories(undropped);
  write_file(undropped / "a.jpg", kJpegBytes);
  // Names are refused, not repaired: separators of either kind, a colon, a leading dot, an
  // embedded NUL and an empty name all fail. The explicit length 6 keeps the NUL inside the
  // string. list.csv could be read if dropped by itself, but within a folder just pictures are
  // read.
  struct Case {
    fs::path folder;
    std::string name, error;
  } cases[] = {
      {undropped, "a.jpg", "방금 창에 놓은 폴더만 읽을 수 있어요."},
      {folder, "../outside.jpg", "파일 이름이 올바르지 않아요."},
      {folder, "..", "파일 이름이 올바르지 않아요."},
      {folder, "sub/a.jpg", "파일 이름이 올바르지 않아요."},
      {folder, ".hidden.jpg", "파일 이름이 올바르지 않아요."},
      {folder, "c:a.jpg", "파일 이름이 올바르지 않아요."},
      {folder, "a\\b.jpg", "파일 이름이 올바르지 않아요."},
      {folder, std::string("a\0.jpg", 6), "파일 이름이 올바르지 않아요."},
      {folder, "", "파일 이름이 올바르지 않아요."},
      {plain, "a.jpg", "폴더가 아니에요."},
      {folder, "list.csv", "사진 파일만 읽어요."},
      {folder, "gone.jpg", "파일을 찾지 못했어요."},
  };
  for (const auto& c : cases)
    EXPECT_EQ(command("create_dropped_read_in", {{"folder", c.folder.string()}, {"name", c.name}}).error(),
              c.error)
        << c.name;
}

// ---------------------------------------------------------------------------
// Fonts

TEST_F(CertFiles, the_font_css_holds_five_woff2_rules_and_stays_the_same) {
  auto first = command("certificate_font_css");
  ASSERT_TRUE(first) << first.error();
  auto second = command("certificate_font_css");
  ASSERT_TRUE(second) << second.error();
  const std::string css = first->get<std::string>();
  EXPECT_EQ(css, second->get<std::string>());
  // Comparing addresses shows that the function returns a reference to one lasting string and does
  // not build the large text again for each call.
  EXPECT_EQ(&cert_assets::font_css(), &cert_assets::font_css());
  EXPECT_EQ(css, cert_assets::font_css());

  // The order is part of the check. "300 700" is a weight range, so one font file covers several
  // weights; the two rules with that range differ in style, given by the parallel array below.
  const std::vector<std::pair<std::string, std::string>> faces = {{
                                                                      "SW Cert Serif",
                                                                      "400",
                                                                  },
                                                                  {"SW Cert Serif", "700"},
                                                                  {"SW Cert Serif", "800"},
                                                                  {"Cormorant Garamond", "300 700"},
                                                                  {"Cormorant Garamond", "300 700"}};
  const char* styles[] = {"normal", "normal", "normal", "normal", "italic"};
  // Position of the next unread character. It moves over the head, the font data and the tail of
  // each rule, so the five rules must follow one another without a gap.
  std::size_t at = 0;
  std::size_t total = 0;
  for (std::size_t i = 0; i < faces.size(); ++i) {
    const std::string head = "@font-face{font-family:\"" + faces[i].first +
                             "\";font-weight:" + faces[i].second + ";font-style:" + styles[i] +
                             ";font-display:block;src:url(data:font/woff2;base64,";
    // ASSERT stops the test at the first mismatch, because the later positions would be
    // meaningless.
    ASSERT_EQ(css.compare(at, head.size(), head), 0) << i << ": " << css.substr(at, 120);
    at += head.size();
    const std::string tail = ") format(\"woff2\");}\n";
    // The base64 alphabet has no closing parenthesis, so the first match is the end of this font's
    // data.
    const auto end = css.find(tail, at);
    ASSERT_NE(end, std::string::npos) << i;
    const auto font = cert_assets::b64_decode(std::string_view(css).substr(at, end - at));
    ASSERT_TRUE(font) << i;
    // The four bytes that open a WOFF2 file, which shows that the embedded data is a font of the
    // format the rule names.
    EXPECT_EQ(font->substr(0, 4), "wOF2") << i;
    total += font->size();
    at = end + tail.size();
  }
  // Nothing may follow the fifth rule, so an added face fails here until the lists above include
  // it.
  EXPECT_EQ(at, css.size());
  EXPECT_GT(total, 1'000'000u);
}

}  // namespace
}  // namespace cert_files_test
