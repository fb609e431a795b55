// Printouts, previews and saved certificate files.

#include <array>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <sys/resource.h>

#include <gtest/gtest.h>

#include "assets/certificate.h"
#include "assets/create_history.h"
#include "common/cert_assets.h"
#include "common/json.h"
#include "common/proc.h"
#include "shell/lib.h"
#include "support/command.h"
#include "support/testing.h"

namespace certificate_print_test {
namespace {

namespace fs = std::filesystem;
using testing_support::EnvGuard;
using testing_support::mode_of;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// Ids have to look like ones the history accepts: thirty-two 'd' characters get as far as the
// lookup and fail as not found, while "../../etc/passwd" is turned away as malformed before any
// lookup.
const std::string kA(32, 'a');
const std::string kB(32, 'b');
const std::string kC(32, 'c');
// Just the eight-byte PNG signature and four more bytes. The preview test expects this to pass as
// a photo, so the image check has to judge by the leading bytes and must not demand a picture that
// decodes.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "face";

// Counts matches that do not overlap, because the search resumes after the end of the last one:
// "aa" is found once in "aaa". The part must not be empty, since an empty match would be found
// again at the same position without end.
std::size_t count_of(const std::string& s, const std::string& part) {
  std::size_t n = 0;
  for (auto at = s.find(part); at != std::string::npos; at = s.find(part, at + part.size()))
    ++n;
  return n;
}

// A stored-only ZIP archive: the smallest spreadsheet file a reader opens.
std::string zip_of(const std::vector<std::pair<std::string, std::string>>& files) {
  // Lookup table for the CRC-32 that ZIP stores with each file. Entry i is byte i after eight
  // shift steps, so the checksum can take a byte at a time. Entry 128 shifts down to 1 in seven
  // steps and the eighth turns it into 0xedb88320.
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int k = 0; k < 8; ++k)
      c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  // Reads the table by reference, so the table has to be filled first. The register starts with
  // all bits set and is inverted at the end, which gives 0 for an empty body.
  const auto crc = [&](const std::string& s) {
    std::uint32_t c = 0xffffffffu;
    for (unsigned char b : s)
      c = table[(c ^ b) & 0xff] ^ (c >> 8);
    return c ^ 0xffffffffu;
  };
  // Appends the low bytes of v, lowest first, as ZIP wants its numbers; higher bytes are dropped.
  // 0x04034b50 in four bytes becomes 50 4b 03 04, which begins with the letters PK.
  const auto le = [](std::string& out, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
      out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  };
  // One pass fills two buffers: headers with their bodies in out, and the matching directory
  // records in central. The directory can only follow once the last body is in place, because its
  // own position is written into the closing record.
  std::string out, central;
  for (const auto& [name, body] : files) {
    // Has to be taken before the header is appended, since the directory record points at the
    // start of that header. The first file gets 0, the second gets 30 header bytes plus the first
    // name and body.
    const auto offset = static_cast<std::uint32_t>(out.size());
    const auto sum = crc(body);
    const auto size = static_cast<std::uint32_t>(body.size());
    const auto name_size = static_cast<std::uint32_t>(name.size());
    // Signature, version, flags, method, time and date. Method 0 means stored, so the body follows
    // unpacked. The date 0x21 is month 1 shifted by five bits plus day 1, thus 1 January 1980; as
    // it is fixed, two calls give the same bytes.
    le(out, 0x04034b50, 4), le(out, 20, 2), le(out, 0, 2), le(out, 0, 2), le(out, 0, 2), le(out, 0x21, 2);
    // The size appears twice, as packed and as unpacked length, which are equal for a stored file.
    // The name length and an empty extra field close the header, and the name and body must follow
    // directly.
    le(out, sum, 4), le(out, size, 4), le(out, size, 4), le(out, name_size, 2), le(out, 0, 2);
    out += name + body;
    // The directory record repeats the header's values, with the same checksum and sizes. A reader
    // may compare the two, so a change to one has to be made to the other.
    le(central, 0x02014b50, 4), le(central, 20, 2), le(central, 20, 2), le(central, 0, 2), le(central, 0, 2);
    le(central, 0, 2), le(central, 0x21, 2), le(central, sum, 4), le(central, size, 4), le(central, size, 4);
    le(central, name_size, 2), le(central, 0, 2), le(central, 0, 2), le(central, 0, 2), le(central, 0, 2);
    // The offset is the last field before the name. It leads a reader from the directory back to
    // the local header.
    le(central, 0, 4), le(central, offset, 4);
    central += name;
  }
  // Taken before the directory is appended, so it is the directory's first byte. Reading it a line
  // later would point past the end of the directory.
  const auto at = static_cast<std::uint32_t>(out.size());
  const auto count = static_cast<std::uint32_t>(files.size());
  out += central;
  // The closing record, which a reader looks for from the end of the archive. The count goes in
  // twice, for this disk and for the whole archive, then the directory's size and start, then an
  // empty comment.
  le(out, 0x06054b50, 4), le(out, 0, 2), le(out, 0, 2), le(out, count, 2), le(out, count, 2);
  le(out, static_cast<std::uint32_t>(central.size()), 4), le(out, at, 4), le(out, 0, 2);
  return out;
}

// Five parts that lead from one to the next: the package relations name the workbook, its sheet
// carries rId1, and the workbook's relations resolve rId1 to sheet1.xml, relative to xl/. The ids
// and part names must agree across the parts. The single cell holds its text inline, so no shared
// string part is needed.
std::string sample_xlsx() {
  return zip_of({
      {"[Content_Types].xml",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Types "
       "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"><Default Extension=\"rels\" "
       "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/><Default Extension=\"xml\" "
       "ContentType=\"application/xml\"/><Override PartName=\"/xl/workbook.xml\" "
       "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/"
       "><Override "
       "PartName=\"/xl/worksheets/sheet1.xml\" "
       "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/></Types>"},
      {"_rels/.rels",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships "
       "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship Id=\"rId1\" "
       "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
       "Target=\"xl/workbook.xml\"/></Relationships>"},
      {"xl/workbook.xml",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><workbook "
       "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
       "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets><sheet "
       "name=\"명단\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
      {"xl/_rels/workbook.xml.rels",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships "
       "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship Id=\"rId1\" "
       "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
       "Target=\"worksheets/sheet1.xml\"/></Relationships>"},
      {"xl/worksheets/sheet1.xml",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><worksheet "
       "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData><row r=\"1\"><c "
       "r=\"A1\" "
       "t=\"inlineStr\"><is><t>받는 사람</t></is></c></row></sheetData></worksheet>"},
  });
}

// Runs the printing and saving calls against a throwaway app folder and home, with the desktop's
// file opener replaced by a small script that logs the path it gets. A test stores a history,
// makes a call, then compares the returned path, the files on disk and the log.
class Prints : public ::testing::Test {
 protected:
  // The app folder is deliberately not created here: the preview test checks that it still does
  // not exist after the call. The verify base is not part of the fixture, so TearDown has to clear
  // it for whatever test comes next.
  void SetUp() override {
    certificate::set_verify_base("https://maker.example/verify/");
    // Each run appends one line, so the log shows how often and in which order files were opened.
    // The log's path is put between single quotes and therefore must not contain one.
    write_file(opener_, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + opened_.string() + "'\n");
    // The script is started as a program, so it needs the execute bit.
    fs::permissions(opener_, fs::perms::owner_all);
    // Samples go here when the folder exists. Creating it makes the home folder too.
    fs::create_directories(home_dir_ / "Downloads");
  }
  void TearDown() override { certificate::set_verify_base(""); }

  // Changes replace whole top-level values and do not merge into them. Giving one name leaves one
  // name, but the two default recipients stay unless they are given as well.
  static Json entry(const std::string& id, Json changes = Json::object()) {
    Json e = {{"id", id},
              {"status", "done"},
              {"kind", "certificate"},
              {"template", "course"},
              {"title", "도자기 기초"},
              {"names", {"MAKER#A1", "MAKER#A2"}},
              {"recipients", {"김하나", "이두리"}}};
    for (auto it = changes.begin(); it != changes.end(); ++it)
      e[it.key()] = it.value();
    return e;
  }
  // Writes a new history file from an empty store, so a second call replaces the entries of the
  // first instead of adding to them.
  void store(const std::vector<Json>& entries) {
    Json s = create_history::empty();
    for (const auto& e : entries)
      s["entries"].push_back(e);
    write_file(app_ / "create_history.json", s.dump(2));
  }
  // Compared with "" where nothing should have been opened. The log file does not exist yet in
  // that case, so the comparison depends on read_file giving an empty string for it.
  std::string opened() const { return read_file(opened_); }
  // Swaps the script for one that prints to standard error and exits with 3. It does not write to
  // the log, so opened() keeps what it held before.
  void fail_opener() {
    write_file(opener_, "#!/bin/sh\necho 'no display here' >&2\nexit 3\n");
    fs::permissions(opener_, fs::perms::owner_all);
  }

  // Must stay the first member. Members are built in this order, so the paths below can use it,
  // and destroyed in reverse, so the environment guards go before the folder does.
  TempDir dir_;
  fs::path app_ = dir_ / "app";
  fs::path home_dir_ = dir_ / "home";
  fs::path opener_ = dir_ / "opener.sh";
  fs::path opened_ = dir_ / "opened.txt";
  // The guards come after the paths they take and are in place before SetUp and the test body run.
  // Without them the calls would work on the real home and start the real opener.
  EnvGuard app_env_{"ZULTO_VEZAV_HOME", app_.string()};
  EnvGuard home_env_{"HOME", home_dir_.string()};
  EnvGuard opener_env_{"SABLEWICK_FILE_OPENER", opener_.string()};
};

// Without an index the entry's sheets go into one file named after the id. An index counts from 0
// but the file name counts from 1, so index 0 gives "-1" and index 1 gives "-2".
TEST_F(Prints, one_entry_prints_all_sheets_or_one_persons_and_opens_it) {
  store({entry(kA)});
  auto all = certificate::create_print(kA, "ko", std::nullopt);
  ASSERT_TRUE(all) << all.error();
  const fs::path whole = app_ / "printouts" / ("certificate-" + kA + ".html");
  EXPECT_EQ((*all)["path"], whole.string());
  // The quote is left open in the search text, so a sheet matches whatever further classes it has.
  EXPECT_EQ(count_of(read_file(whole), "<section class=\"sheet"), 2U);
  // Printouts carry people's names, so the file is for the owner alone, and so is the folder
  // around it.
  EXPECT_EQ(mode_of(whole), 0600U);
  EXPECT_EQ(mode_of(app_ / "printouts"), 0700U);

  auto one = certificate::create_print(kA, "ko", 0);
  ASSERT_TRUE(one) << one.error();
  const fs::path first = app_ / "printouts" / ("certificate-" + kA + "-1.html");
  EXPECT_EQ((*one)["path"], first.string());
  const std::string html = read_file(first);
  EXPECT_EQ(count_of(html, "<section class=\"sheet"), 1U);
  // Both names are checked, because a count of one sheet would not tell which of the two people it
  // belongs to.
  EXPECT_NE(html.find("MAKER#A1"), std::string::npos);
  EXPECT_EQ(html.find("MAKER#A2"), std::string::npos);
  EXPECT_NE(html.find("1장"), std::string::npos);
  // One opener call per printout, in the order the printouts were made.
  EXPECT_EQ(opened(), whole.string() + "\n" + first.string() + "\n");

  auto second = certificate::create_print(kA, "ko", 1);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ((*second)["path"], (app_ / "printouts" / ("certificate-" + kA + "-2.html")).string());
}

// Five files belong to kA here: the whole entry, person 2, the shared printout and two lists.
// Removal has to find them by the id in the name, whatever the suffix and extension.
TEST_F(Prints, forgetting_an_entry_takes_every_printout_made_of_it) {
  store({entry(kA), entry(kB)});
  ASSERT_TRUE(certificate::create_print(kA, "ko", std::nullopt));
  ASSERT_TRUE(certificate::create_print(kA, "ko", 1));
  // A shared printout is filed under its first id. It therefore goes away with kA, even though it
  // also shows the sheets of kB.
  ASSERT_TRUE(certificate::create_print_many({kA, kB}, "ko"));
  ASSERT_TRUE(certificate::certificate_file_save("list", kA + ".csv", cert_assets::b64_encode("x"), false));
  ASSERT_TRUE(certificate::certificate_file_save("list", kA + ".xlsx", cert_assets::b64_encode("x"), false));
  ASSERT_TRUE(certificate::create_print(kB, "ko", std::nullopt));
  create_history::remove_prints(kA);
  std::vector<std::string> left;
  // Directory order is unspecified; the comparison below works without sorting because a single
  // name is expected.
  for (const auto& file : fs::directory_iterator(app_ / "printouts"))
    left.push_back(file.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"certificate-" + kB + ".html"});
}

// Each case fails for a reason of its own: an index one past the last of two names, an entry still
// being sent, a ticket, an id that is not stored and an id that is malformed.
TEST_F(Prints, entries_that_cannot_be_printed_write_nothing) {
  store({entry(kA), entry(kB, {{"status", "sending"}}), entry(kC, {{"kind", "ticket"}})});
  struct Case {
    std::string id;
    std::optional<std::uint64_t> index;
    std::string error;
  } cases[] = {
      {kA, 2, "그 차례의 증서가 없어요."},
      {kB, std::nullopt, "아직 다 만들지 않았어요. 만들기가 끝난 뒤에 인쇄할 수 있어요."},
      {kC, std::nullopt, "티켓은 인쇄 대신 판매 링크와 QR을 써요."},
      {std::string(32, 'd'), std::nullopt, "그 기록을 찾지 못했어요."},
      {"../../etc/passwd", std::nullopt, "기록 번호가 올바르지 않아요."},
  };
  for (const auto& c : cases) {
    auto got = certificate::create_print(c.id, "ko", c.index);
    ASSERT_FALSE(got) << c.id;
    EXPECT_EQ(got.error(), c.error) << c.id;
  }
  // Not even the folder may appear, so the checks have to come before the first write. The log
  // shows that nothing was handed to the opener either.
  EXPECT_FALSE(fs::exists(app_ / "printouts"));
  EXPECT_EQ(opened(), "");
}

// The file is written first and opened second, so a failing opener turns the result into an error
// while the printout remains for the owner to open by hand.
TEST_F(Prints, a_printout_that_cannot_be_opened_stays_written) {
  store({entry(kA)});
  fail_opener();
  auto got = certificate::create_print(kA, "ko", std::nullopt);
  ASSERT_FALSE(got);
  // The script's echo ends its message with a line break, which must not show up in the error
  // text.
  EXPECT_EQ(got.error(), "브라우저를 열지 못했어요: no display here");
  EXPECT_TRUE(fs::exists(app_ / "printouts" / ("certificate-" + kA + ".html")));

  auto many = certificate::create_print_many({kA}, "ko");
  ASSERT_FALSE(many);
  EXPECT_EQ(many.error(), "브라우저를 열지 못했어요: no display here");
  // The shared printout follows the same order of writing and opening. Its path comes from
  // shared_path, which joins the id and the suffix.
  EXPECT_TRUE(fs::exists(certificate::shared_path(kA, "all.html")));
}

// The first entry decides the language, the title and the bar of the document, while each sheet
// follows its own entry. The caller's "zh" has no effect, since both entries name a language.
TEST_F(Prints, several_entries_print_in_one_document_in_the_first_ones_language) {
  store({entry(kA, {{"lang", "ko"}, {"display_title", "봄 학기 수료"}}),
         entry(kB, {{"lang", "en"}, {"names", {"MAKER#B1"}}, {"recipients", {"Kim"}}})});
  auto got = certificate::create_print_many({kA, kB}, "zh");
  ASSERT_TRUE(got) << got.error();
  const fs::path path = app_ / "printouts" / ("certificate-" + kA + "-all.html");
  EXPECT_EQ((*got)["path"], path.string());
  EXPECT_EQ(opened(), path.string() + "\n");
  const std::string html = read_file(path);
  EXPECT_TRUE(html.starts_with("<!doctype html><html lang=\"ko\">"));
  EXPECT_NE(html.find("<title>봄 학기 수료</title>"), std::string::npos);
  // Two names of kA and one of kB make three sheets.
  EXPECT_NE(html.find("<span>3장</span>"), std::string::npos);
  EXPECT_NE(html.find("인쇄 · PDF로 저장"), std::string::npos);
  EXPECT_EQ(count_of(html, "<section class=\"sheet"), 3U);
  // The closing tag matters in this search: Korean sheets show the same English words in a small
  // line above their title, and those must not count as the heading.
  EXPECT_NE(html.find(">Certificate of Completion</h1>"), std::string::npos);
  EXPECT_EQ(count_of(html, ">수료증</h1>"), 2U);
}

// Tries both ends of the allowed range, 0 and 21 entries, then exactly 20.
TEST_F(Prints, printing_many_takes_one_to_twenty_finished_entries) {
  std::vector<Json> entries;
  std::vector<std::string> ids;
  for (int i = 0; i < 21; ++i) {
    // Thirty-two hexadecimal digits and the closing zero byte. For i = 20 the id ends in 15, which
    // is 21 in hexadecimal.
    char id[33];
    std::snprintf(id, sizeof id, "%032x", i + 1);
    ids.push_back(id);
    // One name for each entry keeps the number of sheets equal to the number of entries, which the
    // last check counts on.
    entries.push_back(entry(id, {{"names", {"MAKER#N"}}, {"recipients", Json::array()}}));
  }
  entries.push_back(entry(kB, {{"status", "started"}}));
  store(entries);
  // The 21 entries are stored and finished, so nothing but their number can be the reason for the
  // refusal.
  for (const auto& list : {std::vector<std::string>{}, ids}) {
    auto got = certificate::create_print_many(list, "ko");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "한 번에 기록 20건까지 묶어 인쇄할 수 있어요.");
  }
  // An unfinished entry in the middle refuses the whole request. The finished one before it must
  // not leave a partial printout, as the folder check shows.
  auto mixed = certificate::create_print_many({ids[0], kB, ids[1]}, "ko");
  ASSERT_FALSE(mixed);
  EXPECT_EQ(mixed.error(), "아직 다 만들지 않았어요. 만들기가 끝난 뒤에 인쇄할 수 있어요.");
  EXPECT_FALSE(fs::exists(app_ / "printouts"));

  // Dropping the last id turns the refused list of 21 into an accepted one of 20.
  ids.pop_back();
  auto twenty = certificate::create_print_many(ids, "ko");
  ASSERT_TRUE(twenty) << twenty.error();
  EXPECT_EQ(count_of(read_file(certificate::shared_path(ids[0], "all.html")), "<section class=\"sheet"), 20U);
}

// The page sends template, recipients, issuer and rows inside "details", whereas a stored entry
// has them at the top level. The preview must bring them together and draw just the first person's
// sheet.
TEST_F(Prints, a_preview_is_one_clean_sheet_of_what_the_page_sends) {
  const Json sent = {{"kind", "certificate"},
                     {"title", "목공 입문"},
                     {"fingerprint", "QmYwAPJzv5CZsnA625s3Xf2nemtYgPpHdWEz79ojWnPbdG"},
                     {"names", {"MAKER#P1", "MAKER#P2"}},
                     {"details",
                      {{"template", "thanks"},
                       {"recipients", {"  최세나 ", "둘째"}},
                       {"issuer", "나무 공방"},
                       {"photo_slot", true},
                       {"rows", {{{"grade", "우수"}}}}}},
                     {"preview_photo", "data:image/png;base64," + cert_assets::b64_encode(kPng)}};
  auto got = certificate::create_certificate_preview(sent, "ko");
  ASSERT_TRUE(got) << got.error();
  ASSERT_TRUE(got->is_string());
  const std::string html = got->get<std::string>();
  // Finding t-thanks proves that the template was read from the details, as an entry without a
  // usable template would be drawn as a course.
  EXPECT_EQ(count_of(html, "<section class=\"sheet t-thanks"), 1U);
  EXPECT_NE(html.find("<body class=\"preview\">"), std::string::npos);
  EXPECT_EQ(html.find("class=\"bar\""), std::string::npos);
  EXPECT_EQ(html.find("@font-face"), std::string::npos);
  // The recipient was sent with spaces around it. Searching with the angle brackets shows that
  // they were trimmed and did not just go unnoticed.
  for (const std::string& part : std::vector<std::string>{
           "MAKER#P1", ">최세나<", "나무 공방", "우수", "QmYwAPJzv5CZsnA625s3Xf2nemtYgPpHdWEz79ojWnPbdG",
           "data:image/png;base64," + cert_assets::b64_encode(kPng)})
    EXPECT_NE(html.find(part), std::string::npos) << part;
  EXPECT_EQ(html.find("MAKER#P2"), std::string::npos);
  EXPECT_EQ(html.find("둘째"), std::string::npos);
  // Nothing of the history is read or written.
  EXPECT_FALSE(fs::exists(app_));
}

// A title that cannot be used does not fail the preview. It has to give the very page that a
// request without a title gives, so each refused title is compared with that page.
TEST_F(Prints, a_preview_leaves_out_titles_with_controls_or_over_120_characters) {
  const auto render = [](Json title) {
    Json sent = {{"kind", "certificate"}, {"names", {"MAKER#P1"}}, {"details", Json::object()}};
    if (!title.is_null()) sent["title"] = title;
    auto got = certificate::create_certificate_preview(sent, "ko");
    // EXPECT and not ASSERT, because ASSERT returns without a value and would not compile in a
    // function that returns a string.
    EXPECT_TRUE(got) << got.error();
    return got ? got->get<std::string>() : std::string();
  };
  const std::string none = render(nullptr);
  EXPECT_EQ(render("첫 줄\n둘째 줄"), none);
  EXPECT_EQ(render(std::string(121, 'x')), none);
  // U+0085 is a control character that takes two bytes in UTF-8, so a test for bytes below 0x20
  // would not catch it.
  EXPECT_EQ(render("끝\u0085"), none);
  EXPECT_EQ(render(7), none);
  // 119 letters and one Hangul syllable are 120 characters but 122 bytes. The limit has to count
  // characters, or this title would be left out.
  const std::string longest = std::string(119, 'x') + "가";
  EXPECT_NE(render(longest).find("<title>" + longest + "</title>"), std::string::npos);
}

TEST_F(Prints, a_preview_needs_a_first_name_and_a_usable_photo) {
  // Overlays its changes on a valid request, so each refusal below can be traced to the one value
  // that was changed.
  const auto preview = [](Json changes) {
    Json sent = {{"kind", "work"}, {"title", "달항아리"}, {"names", {"MAKER#W1"}}};
    for (auto it = changes.begin(); it != changes.end(); ++it)
      sent[it.key()] = it.value();
    return certificate::create_certificate_preview(sent, "ko");
  };
  // Null, an empty list, a number, an empty string, 41 characters and a bare string instead of a
  // list all lead to the same message.
  for (const Json& names : {Json(nullptr), Json::array(), Json({7}), Json({""}), Json({std::string(41, 'N')}),
                            Json("MAKER#W1")}) {
    auto got = preview({{"names", names}});
    ASSERT_FALSE(got) << names;
    EXPECT_EQ(got.error(), "미리보기 이름을 확인해 주세요.") << names;
  }
  // Forty characters are the longest name that passes. The number in second place does no harm,
  // because the preview needs only the first name.
  auto forty = preview({{"names", {std::string(40, 'N'), 7}}});
  ASSERT_TRUE(forty) << forty.error();
  EXPECT_NE(forty->get<std::string>().find(std::string(40, 'N')), std::string::npos);

  // The expected message is fetched from the image check itself with the same limit, so the
  // preview has to pass that message on unchanged.
  const std::string gif = "data:image/gif;base64," + cert_assets::b64_encode("GIF89a");
  auto bad = preview({{"preview_photo", gif}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), cert_assets::image_from_data_url(gif, 409'600).error());
  // kPng adds 12 bytes to 409,600, so the decoded picture is 12 bytes over the limit while its
  // leading bytes are still those of a PNG.
  const std::string big =
      "data:image/png;base64," + cert_assets::b64_encode(kPng + std::string(409'600, 'x'));
  auto large = preview({{"preview_photo", big}});
  ASSERT_FALSE(large);
  EXPECT_EQ(large.error(), cert_assets::image_from_data_url(big, 409'600).error());

  // A preview refuses an unknown template, while rendering an entry directly falls back to the
  // course. The kind is set as well, since the default here is a work.
  auto refused = preview({{"kind", "certificate"}, {"details", {{"template", "fancy"}}}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "양식을 다시 골라 주세요.");
  auto ticket = preview({{"kind", "ticket"}});
  ASSERT_FALSE(ticket);
  EXPECT_EQ(ticket.error(), "티켓은 인쇄 대신 판매 링크와 QR을 써요.");
}

// A list is stored beside the printouts under its entry's id, so the same finished-entry rule
// applies to it, and removing the entry's prints takes it along.
TEST_F(Prints, a_batch_list_is_saved_into_the_printouts_and_opened) {
  store({entry(kA), entry(kB, {{"status", "sent-unknown"}})});
  // The text starts with a UTF-8 byte order mark and has CRLF line ends. The file is compared byte
  // for byte, so neither may be changed on the way.
  const std::string csv = "\xEF\xBB\xBF받는 사람,과정\r\n김하나,도자기 기초\r\n";
  auto got = certificate::certificate_file_save("list", kA + ".csv", cert_assets::b64_encode(csv), true);
  ASSERT_TRUE(got) << got.error();
  const fs::path path = app_ / "printouts" / ("certificate-" + kA + "-list.csv");
  // Comparing the whole dump also fails if the answer gains a key beyond these two.
  EXPECT_EQ(got->dump(), Json({{"path", path.string()}, {"where", (app_ / "printouts").string()}}).dump());
  EXPECT_EQ(read_file(path), csv);
  EXPECT_EQ(mode_of(path), 0600U);
  EXPECT_EQ(opened(), path.string() + "\n");

  auto sheet =
      certificate::certificate_file_save("list", kA + ".xlsx", cert_assets::b64_encode(sample_xlsx()), false);
  ASSERT_TRUE(sheet) << sheet.error();
  // sample_xlsx is called a second time here. That works because the archive carries a fixed date
  // and no clock time.
  EXPECT_EQ(read_file(app_ / "printouts" / ("certificate-" + kA + "-list.xlsx")), sample_xlsx());
  EXPECT_EQ(opened(), path.string() + "\n");

  // The names pin down an exact form: id, dot, lower-case extension and nothing after it. The long
  // text's length leaves 3 over when divided by four, so it is not complete padded base64 either,
  // yet the answer must be about its size.
  struct Case {
    std::string kind, name, data, error;
  } cases[] = {
      {"list", kA + ".CSV", "", "파일 이름이 올바르지 않아요."},
      {"list", kA, "", "파일 이름이 올바르지 않아요."},
      {"list", kA + ".csv.txt", "", "파일 이름이 올바르지 않아요."},
      {"list", kB + ".csv", "", "아직 다 만들지 않았어요. 만들기가 끝난 뒤에 인쇄할 수 있어요."},
      {"list", "../x.csv", "", "기록 번호가 올바르지 않아요."},
      {"list", kA + ".csv", "not base64!", "파일을 읽지 못했어요."},
      {"list", kA + ".csv", std::string(11'184'819, 'A'), "파일이 너무 커요."},
      {"photo", kA + ".csv", "", "알 수 없는 파일이에요."},
      {"sample", "증서_명단.csv", "", "샘플 파일 이름이 올바르지 않아요."},
      {"sample", "../증서_명단_샘플.csv", "", "샘플 파일 이름이 올바르지 않아요."},
  };
  // Opening is requested in every case, so a refusal that still reached the opener would add a
  // line to the log checked below.
  for (const auto& c : cases) {
    auto refused = certificate::certificate_file_save(c.kind, c.name, c.data, true);
    ASSERT_FALSE(refused) << c.name;
    EXPECT_EQ(refused.error(), c.error) << c.name;
  }
  EXPECT_FALSE(fs::exists(app_ / "printouts" / ("certificate-" + kB + "-list.csv")));
  EXPECT_EQ(opened(), path.string() + "\n");
}

// A taken name gets a number before the extension, starting with 2, and the earlier file keeps its
// content.
TEST_F(Prints, samples_go_to_downloads_under_a_free_name) {
  const std::string csv = "\xEF\xBB\xBF받는 사람\r\n※ 설명\r\n";
  const auto save = [&](const std::string& name, const std::string& bytes) {
    auto got = certificate::certificate_file_save("sample", name, cert_assets::b64_encode(bytes), false);
    EXPECT_TRUE(got) << got.error();
    return got ? *got : Json();
  };
  const fs::path downloads = home_dir_ / "Downloads";
  Json first = save("증서_명단_샘플.csv", csv);
  Json sheet = save("증서_명단_샘플.xlsx", sample_xlsx());
  EXPECT_EQ(first["path"], (downloads / "증서_명단_샘플.csv").string());
  EXPECT_EQ(first["where"], downloads.string());
  EXPECT_EQ(sheet["path"], (downloads / "증서_명단_샘플.xlsx").string());
  EXPECT_EQ(read_file(downloads / "증서_명단_샘플.csv"), csv);
  EXPECT_EQ(opened(), "");

  // Three saves under one name give the plain name, "(2)" and "(3)". The differing contents show
  // that each went into its own file.
  Json again = save("증서_명단_샘플.csv", "second");
  Json third = save("증서_명단_샘플.csv", "third");
  EXPECT_EQ(again["path"], (downloads / "증서_명단_샘플 (2).csv").string());
  EXPECT_EQ(third["path"], (downloads / "증서_명단_샘플 (3).csv").string());
  EXPECT_EQ(read_file(downloads / "증서_명단_샘플.csv"), csv);
  EXPECT_EQ(read_file(downloads / "증서_명단_샘플 (2).csv"), "second");

  // The spreadsheet arrives whole: a zip reader lists its parts.
  if (proc::find_in_path("unzip")) {
    // Runs only where unzip is installed; the rest of the test does not depend on it and goes on
    // without a skip.
    const auto listed = proc::run({"unzip", "-l", (downloads / "증서_명단_샘플.xlsx").string()});
    ASSERT_TRUE(listed && listed->exit_code == 0) << (listed ? listed->err : "");
    EXPECT_NE(listed->out.find("[Content_Types].xml"), std::string::npos);
    EXPECT_NE(listed->out.find("xl/workbook.xml"), std::string::npos);
  }

  // The path that the save returned is what the page hands back for opening, so it has to be
  // accepted as it is.
  ASSERT_TRUE(certificate::certificate_sample_open(sheet["path"].get<std::string>()));
  EXPECT_EQ(opened(), (downloads / "증서_명단_샘플.xlsx").string() + "\n");
}

TEST_F(Prints, samples_go_to_the_home_folder_without_downloads_and_stop_after_99_names) {
  // This removes a directory only when it is empty, which it still is at this point.
  fs::remove(home_dir_ / "Downloads");
  auto got =
      certificate::certificate_file_save("sample", "증서_명단_샘플.csv", cert_assets::b64_encode("a"), false);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ((*got)["where"], home_dir_.string());
  EXPECT_EQ((*got)["path"], (home_dir_ / "증서_명단_샘플.csv").string());

  // The save above took the plain name and this loop takes (2) to (99), so 99 names are gone and
  // the next save has none left. It must stop there, without trying (100) or writing over a taken
  // file.
  for (int k = 2; k <= 99; ++k)
    write_file(home_dir_ / ("증서_명단_샘플 (" + std::to_string(k) + ").csv"), "taken");
  auto full =
      certificate::certificate_file_save("sample", "증서_명단_샘플.csv", cert_assets::b64_encode("b"), false);
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error(), "다운로드 폴더에 샘플 파일을 만들지 못했어요.");
  EXPECT_EQ(read_file(home_dir_ / "증서_명단_샘플 (99).csv"), "taken");
  EXPECT_FALSE(fs::exists(home_dir_ / "증서_명단_샘플 (100).csv"));
}

// The limit applies to the whole process, so it is lifted again before the first assertion on the
// result, which could end the test early.
TEST_F(Prints, a_sample_that_cannot_be_written_whole_leaves_no_file) {
  // Writes past a one-byte file size limit fail (EFBIG with the signal ignored).
  struct rlimit before {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  // By default this signal ends the process. Ignored, it lets the write return an error that the
  // code under test can handle.
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit tight = before;
  // Just the soft limit is lowered. The hard limit stays as it was, so the old value can be set
  // again without special rights.
  tight.rlim_cur = 1;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tight), 0);
  auto got = certificate::certificate_file_save("sample", "증서_명단_샘플.csv",
                                                cert_assets::b64_encode("two bytes"), false);
  ::setrlimit(RLIMIT_FSIZE, &before);
  std::signal(SIGXFSZ, old_handler);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "다운로드 폴더에 샘플 파일을 만들지 못했어요.");
  // One byte fits under the limit, so a partly written file is possible and has to be removed
  // after the failure.
  EXPECT_TRUE(fs::is_empty(home_dir_ / "Downloads"));
}

// The three refused paths are a list saved moments ago, a file with a sample's name that this run
// did not save, and a system file. Neither location nor name is enough; the path must have been
// remembered when a sample was saved.
TEST_F(Prints, only_samples_saved_in_this_run_can_be_opened) {
  store({entry(kA)});
  auto list = certificate::certificate_file_save("list", kA + ".csv", cert_assets::b64_encode("x"), false);
  ASSERT_TRUE(list) << list.error();
  const fs::path earlier = home_dir_ / "Downloads" / "증서_명단_샘플.xlsx";
  write_file(earlier, "from an earlier run");
  for (const std::string& path :
       std::vector<std::string>{(*list)["path"].get<std::string>(), earlier.string(), "/etc/passwd"}) {
    auto got = certificate::certificate_sample_open(path);
    ASSERT_FALSE(got) << path;
    EXPECT_EQ(got.error(), "방금 받은 샘플 파일만 열 수 있어요.") << path;
  }
  EXPECT_EQ(opened(), "");

  auto saved = certificate::certificate_file_save("sample", "증서_명단_샘플.xlsx",
                                                  cert_assets::b64_encode("y"), false);
  ASSERT_TRUE(saved) << saved.error();
  // Taken from the answer, because the earlier file already holds the plain name and this sample
  // was saved as "(2)".
  const std::string path = (*saved)["path"].get<std::string>();
  // Compared by components: a doubled separator names the same file.
  const std::string doubled = (home_dir_ / "Downloads").string() + "//" + fs::path(path).filename().string();
  EXPECT_TRUE(certificate::certificate_sample_open(doubled));
  // Done after the successful opening. The error below then comes from the opener, which means the
  // path itself passed the check.
  fail_opener();
  auto broken = certificate::certificate_sample_open(path);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), "파일을 열지 못했어요: no display here");

  // The list keeps 21 paths at most; once it fills, the older ones go.
  for (int i = 0; i < 21; ++i)
    certificate::remember_sample(dir_ / ("other-" + std::to_string(i)));
  // These 21 newer paths fill the list, so the sample that could be opened before is refused now.
  // The remembered files need not exist.
  auto forgotten = certificate::certificate_sample_open(path);
  ASSERT_FALSE(forgotten);
  EXPECT_EQ(forgotten.error(), "방금 받은 샘플 파일만 열 수 있어요.");
}

// As with printouts, saving comes before opening: the call reports the opener's error, but the
// sample is complete on disk.
TEST_F(Prints, a_saved_file_that_cannot_be_opened_stays_saved) {
  fail_opener();
  auto got =
      certificate::certificate_file_save("sample", "증서_명단_샘플.csv", cert_assets::b64_encode("z"), true);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "파일을 열지 못했어요: no display here");
  EXPECT_EQ(read_file(home_dir_ / "Downloads" / "증서_명단_샘플.csv"), "z");
}

// Calls go through the command table with JSON arguments, so a renamed key or a command left out
// of registration fails here, although the direct calls above would still pass.
TEST_F(Prints, the_commands_take_the_pages_keys) {
  store({entry(kA)});
  lib::Table table;
  certificate::register_commands(table);
  auto one = testing_support::command(table, "create_print", {{"id", kA}, {"lang", "ko"}, {"index", 1}});
  ASSERT_TRUE(one) << one.error();
  EXPECT_EQ((*one)["path"], (app_ / "printouts" / ("certificate-" + kA + "-2.html")).string());
  auto many = testing_support::command(table, "create_print_many", {{"ids", {kA}}, {"lang", "ko"}});
  ASSERT_TRUE(many) << many.error();
  auto preview =
      testing_support::command(table, "create_certificate_preview",
                               {{"entry", {{"kind", "work"}, {"names", {"MAKER#W"}}}}, {"lang", "en"}});
  ASSERT_TRUE(preview) << preview.error();
  EXPECT_TRUE(preview->is_string());
  auto saved = testing_support::command(table, "certificate_file_save",
                                        {{"kind", "sample"},
                                         {"name", "증서_명단_샘플.csv"},
                                         {"data", cert_assets::b64_encode("q")},
                                         {"open", false}});
  ASSERT_TRUE(saved) << saved.error();
  // Opens the path that the previous command returned, because other paths are refused. A command
  // with nothing to give back answers with null.
  auto opened_sample =
      testing_support::command(table, "certificate_sample_open", {{"path", (*saved)["path"]}});
  ASSERT_TRUE(opened_sample) << opened_sample.error();
  EXPECT_TRUE(opened_sample->is_null());
}

// A printout as the owner saves it to PDF: one A4 page per sheet, every face
// embedded from the document's own fonts (the browser sees DejaVu alone).
using PrintBrowser = Prints;

// Skips where the browser or the PDF tools are missing, so a pass means that the drawing really
// ran.
TEST_F(PrintBrowser, a_printout_saved_as_pdf_has_a_page_per_sheet_and_embedded_faces) {
  if (!proc::find_in_path("chromium")) GTEST_SKIP() << "no chromium";
  if (!proc::find_in_path("pdfinfo") || !proc::find_in_path("pdffonts")) GTEST_SKIP() << "no poppler-utils";
  // Two names and three names make the five pages expected below. The second entry has one
  // recipient fewer than names, so its last sheet has a blank name line.
  store(
      {entry(kA,
             {{"lang", "ko"}, {"issuer", "흙과 불 공방"}, {"signer", "박서진"}, {"issued_on", "2026-09-24"}}),
       entry(kB, {{"lang", "en"},
                  {"template", "proof"},
                  {"names", {"MAKER#B1", "MAKER#B2", "MAKER#B3"}},
                  {"recipients", {"Mina Park", "Jae Kim"}}})});
  auto written = certificate::write_print_many({kA, kB}, "ko");
  ASSERT_TRUE(written) << written.error();
  const fs::path fonts_conf = dir_ / "fonts.conf";
  write_file(fonts_conf,
             "<?xml version=\"1.0\"?><fontconfig><dir>/usr/share/fonts/truetype/dejavu</dir><cachedir>" +
                 (dir_ / "fc-cache").string() + "</cachedir></fontconfig>\n");
  const fs::path out = testing_support::binary_dir() / "artifacts";
  fs::create_directories(out);
  const fs::path pdf = out / "certificate-printout.pdf";
  // The artifacts folder outlives the test. A PDF left from an earlier run would satisfy the
  // exists check even if the browser wrote nothing.
  fs::remove(pdf);
  proc::Options opts;
  opts.timeout = std::chrono::seconds(180);
  const auto printed =
      proc::run({"env", "FONTCONFIG_FILE=" + fonts_conf.string(), "chromium", "--headless", "--no-sandbox",
                 "--disable-gpu", "--user-data-dir=" + (dir_ / "chromium").string(), "--no-pdf-header-footer",
                 "--print-to-pdf=" + pdf.string(), "file://" + written->string()},
                opts);
  ASSERT_TRUE(printed && printed->exit_code == 0 && fs::exists(pdf)) << (printed ? printed->err : "");

  const auto info = proc::run({"pdfinfo", pdf.string()});
  ASSERT_TRUE(info && info->exit_code == 0) << (info ? info->err : "");
  // Searching with the line break in front ties the key to the start of a line. From "\nPages:
  // 5\n" it skips the break, the key, the colon and the spaces and returns "5"; a key that is not
  // there gives an empty string.
  const auto field = [&](const std::string& key) {
    const auto at = info->out.find("\n" + key + ":");
    if (at == std::string::npos) return std::string();
    const auto from = info->out.find_first_not_of(' ', at + key.size() + 2);
    return info->out.substr(from, info->out.find('\n', from) - from);
  };
  EXPECT_EQ(field("Pages"), "5") << info->out;
  EXPECT_TRUE(field("Page size").ends_with("(A4)")) << info->out;

  const auto fonts = proc::run({"pdffonts", pdf.string()});
  ASSERT_TRUE(fonts && fonts->exit_code == 0) << (fonts ? fonts->err : "");
  // name type encoding emb sub uni object ID; a subset's name carries a tag
  // ("AAAAAA+") before the face.
  std::set<std::string> faces;
  std::istringstream rows(fonts->out);
  std::size_t lines = 0;
  for (std::string row; std::getline(rows, row);) {
    // The first two lines are the column titles and the dashes below them.
    if (++lines <= 2) continue;
    std::istringstream cells(row);
    std::vector<std::string> cell;
    for (std::string c; cells >> c;)
      cell.push_back(c);
    // Has to come before the subtraction below, which would wrap around for a row with fewer than
    // five cells.
    ASSERT_GE(cell.size(), 7U) << row;
    // Counted from the end, because a type such as "CID TrueType" takes two cells. The last five
    // are emb, sub, uni and the two numbers of the object id, so in a row of nine cells emb is at
    // index 4.
    EXPECT_EQ(cell[cell.size() - 5], "yes") << "not embedded: " << row;
    // A name without a subset tag is kept whole: find then gives npos, and adding 1 wraps it to 0.
    faces.insert(cell[0].substr(cell[0].find('+') + 1));
  }
  for (const char* face : {"NanumMyeongjo", "NanumMyeongjoBold", "NanumMyeongjoExtraBold",
                           "CormorantGaramondLight-Light", "CormorantGaramondLight-LightItalic"})
    EXPECT_TRUE(faces.contains(face)) << face << " missing from\n" << fonts->out;
}

}  // namespace
}  // namespace certificate_print_test
