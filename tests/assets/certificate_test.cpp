// Certificate sheets: which document, which texts, which marks and photos,
// and the document around them, read back from the HTML.
#include "assets/certificate.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "assets/cert_files.h"
#include "assets/create_history.h"
#include "common/cert_assets.h"
#include "common/json.h"
#include "common/proc.h"
#include "support/testing.h"

namespace certificate_test {
namespace {

namespace fs = std::filesystem;
using certificate::CertLang;
using testing_support::EnvGuard;
using testing_support::TempDir;
using testing_support::write_file;

// A PNG signature with four more bytes. It is enough here, since the tests compare the embedded
// bytes and do not need a picture that decodes.
const std::string kPngBytes = std::string("\x89PNG\r\n\x1a\n", 8) + "seal";
// The literal has to be split. Written together, the letters of "face" would be read as further
// hexadecimal digits of \xe0.
const std::string kJpegBytes = std::string("\xff\xd8\xff\xe0", 4) + "face";

// Resumes after each match, so overlapping matches count once. The part must not be empty, or the
// loop would stay at one position.
std::size_t count_of(const std::string& s, const std::string& part) {
  std::size_t n = 0;
  for (auto at = s.find(part); at != std::string::npos; at = s.find(part, at + part.size()))
    ++n;
  return n;
}

// The text between `open` and the next `close` after it.
std::string between(const std::string& s, const std::string& open, const std::string& close) {
  // When the opening text is absent, the result names it, so a failed comparison shows what was
  // missing. When the closing text is absent, the result runs to the end of the string.
  const auto a = s.find(open);
  if (a == std::string::npos) return "<missing " + open + ">";
  const auto b = s.find(close, a + open.size());
  return s.substr(a + open.size(), b - a - open.size());
}

// Renders entries straight from JSON, without going through commands or an opener. The app folder
// is temporary and starts out missing, so logos, seals and photos exist only where a test writes
// them. Tests then search the returned HTML for exact pieces or compare it whole.
class Sheets : public ::testing::Test {
 protected:
  // The verify base appears in the footer and the QR code of the sheets. It lives outside the
  // fixture, so it is cleared again after each test.
  void SetUp() override { certificate::set_verify_base("https://maker.example/verify/"); }
  void TearDown() override { certificate::set_verify_base(""); }

  // Changes replace whole top-level values. A null is stored as null and does not remove the key,
  // which several tests use to try a value of the wrong type.
  static Json entry(Json changes = Json::object()) {
    Json e = {{"id", std::string(32, 'a')},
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
  // Gives the whole document with the sheets of every name. The language given here is the
  // caller's and counts only when the entry has none of its own.
  static std::string all(const Json& e, std::string_view lang = "ko") {
    auto got = certificate::render_one(e, lang, false, false, 0);
    EXPECT_TRUE(got) << got.error();
    return got ? *got : std::string();
  }
  // Gives the bare markup of the sheet at index 0. The marks are passed in empty, so a logo or
  // seal on disk has no effect on it.
  static std::string first_sheet(const Json& e, std::string_view lang = "ko") {
    auto got = certificate::sheets_of(e, lang, false, true, 0, certificate::SheetMarks{});
    EXPECT_TRUE(got) << got.error();
    return got ? got->html : std::string();
  }

  // Declared ahead of the path and the guard, which are built from it; all three are ready before
  // SetUp runs.
  TempDir dir_;
  fs::path app_ = dir_ / "app";
  EnvGuard home_{"ZULTO_VEZAV_HOME", app_.string()};
};

// Names that are null, a bare string or a list without any string count as no names at all. The
// last case asks for index 2 of two names and so lies one past the end.
TEST_F(Sheets, entries_that_cannot_be_printed_are_refused) {
  struct Case {
    Json changes;
    bool one;
    std::size_t index;
    std::string error;
  } cases[] = {
      {{{"kind", "ticket"}}, false, 0, "티켓은 인쇄 대신 판매 링크와 QR을 써요."},
      {{{"kind", nullptr}}, false, 0, "티켓은 인쇄 대신 판매 링크와 QR을 써요."},
      {{{"names", nullptr}}, false, 0, "아직 공개 장부 이름이 없어요. 만들기가 끝난 뒤에 인쇄할 수 있어요."},
      {{{"names", {1, nullptr}}},
       false,
       0,
       "아직 공개 장부 이름이 없어요. 만들기가 끝난 뒤에 인쇄할 수 있어요."},
      {{{"names", "MAKER#A1"}},
       false,
       0,
       "아직 공개 장부 이름이 없어요. 만들기가 끝난 뒤에 인쇄할 수 있어요."},
      {Json::object(), true, 2, "그 차례의 증서가 없어요."},
  };
  // The changed values are printed with a failure, since most cases share their message and could
  // not be told apart by it.
  for (const auto& c : cases) {
    auto got = certificate::render_one(entry(c.changes), "ko", false, c.one, c.index);
    ASSERT_FALSE(got) << c.changes.dump();
    EXPECT_EQ(got.error(), c.error) << c.changes.dump();
  }
}

// The id not in the store and the id of an unfinished entry give different messages, so the lookup
// has to come before the check of the status.
TEST_F(Sheets, only_finished_entries_are_read_from_the_history) {
  Json store = create_history::empty();
  store["entries"].push_back(entry({{"id", std::string(32, 'b')}, {"status", "sending"}}));
  store["entries"].push_back(entry({{"id", std::string(32, 'c')}}));
  write_file(app_ / "create_history.json", store.dump(2));
  EXPECT_EQ(certificate::done_entry(std::string(32, 'b')).error(),
            "아직 다 만들지 않았어요. 만들기가 끝난 뒤에 인쇄할 수 있어요.");
  EXPECT_EQ(certificate::done_entry(std::string(32, 'd')).error(), "그 기록을 찾지 못했어요.");
  auto done = certificate::done_entry(std::string(32, 'c'));
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ((*done)["title"], "도자기 기초");
}

// A work is drawn as a proof whatever its template says. For certificates the template is compared
// exactly: "Thanks" with a capital falls back to the course, as null does.
TEST_F(Sheets, kind_and_template_choose_document_class_and_ornament) {
  struct Case {
    Json changes;
    std::string cls, title, ornament;
  } cases[] = {
      {{{"kind", "work"}, {"template", "thanks"}}, "t-proof", "작품 보증서", "viewBox=\"0 0 48 48\""},
      {{{"template", "thanks"}}, "t-thanks", "감사장", "viewBox=\"0 0 160 24\""},
      {{{"template", "proof"}}, "t-proof", "증명서", "viewBox=\"0 0 48 48\""},
      {{{"template", "course"}}, "t-course", "수료증", "viewBox=\"0 0 120 72\""},
      {{{"template", "Thanks"}}, "t-course", "수료증", "viewBox=\"0 0 120 72\""},
      {{{"template", nullptr}}, "t-course", "수료증", "viewBox=\"0 0 120 72\""},
  };
  for (const auto& c : cases) {
    const auto html = first_sheet(entry(c.changes));
    // The closing bracket is part of the match, so the sheet has these classes and no others;
    // has-photo would show up here.
    EXPECT_TRUE(html.starts_with("<section class=\"sheet " + c.cls + "\">")) << html.substr(0, 60);
    EXPECT_NE(html.find("<h1 class=\"doc\">" + c.title + "</h1>"), std::string::npos) << c.title;
    // Watermark and mark both carry the ornament when no logo is stored.
    EXPECT_EQ(count_of(html, c.ornament), 2u) << c.title;
  }
}

// "ko-KR" is taken as Korean by its first part. "EN" is not recognised in capitals and also ends
// as Korean, not as the caller's language.
TEST_F(Sheets, each_language_has_its_titles_labels_and_eyebrow) {
  struct Case {
    std::string lang, code, title, who, first, eyebrow;
  } cases[] = {
      {"ko", "ko", "수료증", "성명", "과정", "<p class=\"eyebrow\">Certificate of Completion</p>"},
      {"en", "en", "Certificate of Completion", "Name", "Course", ""},
      {"ja", "ja", "修了証", "氏名", "課程", "<p class=\"eyebrow\">Certificate of Completion</p>"},
      {"zh", "zh", "结业证书", "姓名", "课程", "<p class=\"eyebrow\">Certificate of Completion</p>"},
      {"ko-KR", "ko", "수료증", "성명", "과정", "<p class=\"eyebrow\">Certificate of Completion</p>"},
      {"EN", "ko", "수료증", "성명", "과정", "<p class=\"eyebrow\">Certificate of Completion</p>"},
  };
  for (const auto& c : cases) {
    // The caller's "zh" differs from most of the entry languages, so a sheet that followed the
    // caller instead of the entry would show it.
    const auto html = all(entry({{"lang", c.lang}}), "zh");
    EXPECT_TRUE(html.starts_with("<!doctype html><html lang=\"" + c.code + "\">")) << c.lang;
    // Starts at the end of the tag because the class differs: Latin titles have "doc latin",
    // others "doc".
    EXPECT_NE(html.find("\">" + c.title + "</h1>"), std::string::npos) << c.lang;
    EXPECT_NE(html.find("<span class=\"label\">" + c.who + "</span>"), std::string::npos) << c.lang;
    EXPECT_NE(html.find("<dt>" + c.first + "</dt>"), std::string::npos) << c.lang;
    // The eyebrow repeats the title in English, so an English sheet leaves it out. The comparison
    // checks presence and absence in one go.
    EXPECT_EQ(html.find("<p class=\"eyebrow\">") != std::string::npos, !c.eyebrow.empty()) << c.lang;
    if (!c.eyebrow.empty()) {
      EXPECT_NE(html.find(c.eyebrow), std::string::npos) << c.lang;
    }
  }
  // Without a language of its own the entry follows the caller's.
  EXPECT_TRUE(all(entry(), "ja").starts_with("<!doctype html><html lang=\"ja\">"));
  // Here the language comes from the caller alone, and the Latin title class has to follow it too.
  EXPECT_NE(all(entry(), "en").find("<h1 class=\"doc latin\">Certificate of Completion</h1>"),
            std::string::npos);
}

// The text depends on kind first and template second: a work has its own wording, although its
// template is still "course". The entries have no language, so the one passed in chooses the
// translation.
TEST_F(Sheets, default_bodies_read_as_written) {
  struct Case {
    Json changes;
    std::string lang, body;
  } cases[] = {
      {{{"kind", "work"}}, "ko", "위 작품이 원본임을 증명합니다. 증서 번호마다 한 점뿐이에요."},
      {{{"kind", "work"}},
       "en",
       "This certifies that the work above is an original. Each certificate number exists only once."},
      {{{"template", "thanks"}}, "ja", "日頃のご厚意とご尽力に深く感謝し、ここに感謝の意を表します。"},
      {{{"template", "proof"}}, "zh", "兹证明上述人员符合上述内容。"},
      {{{"template", "course"}}, "ko", "위 사람은 위 과정을 성실히 마쳤기에 이 증서를 드립니다."},
  };
  for (const auto& c : cases)
    EXPECT_EQ(between(first_sheet(entry(c.changes), c.lang), "<p class=\"body\">", "</p>"), c.body) << c.lang;
}

// Filling comes first so that inserted values are escaped together with the text around them. The
// other way round, the brackets in "<김>" would reach the page as a tag.
TEST_F(Sheets, placeholders_are_filled_before_escaping_and_missing_recipients_stay_blank) {
  // Two names but one recipient and one row, so the second sheet has to do without both. The
  // Korean and English placeholders stand for the same values.
  const Json e = entry({{"recipients", {"<김>"}},
                        {"rows", {{{"course", "A&B"}}}},
                        {"description", "{이름}님 {name}, {과정} / {course}"}});
  auto batch = certificate::sheets_of(e, "ko", false, false, 0, {});
  ASSERT_TRUE(batch) << batch.error();
  EXPECT_EQ(batch->count, 2u);
  // Splits the markup at the second section. Searching from position 1 skips the first one, which
  // starts at 0.
  const auto first = batch->html.substr(0, batch->html.find("<section", 1));
  const auto second = batch->html.substr(batch->html.find("<section", 1));
  EXPECT_EQ(between(first, "<p class=\"body\">", "</p>"), "&lt;김&gt;님 &lt;김&gt;, A&amp;B / A&amp;B");
  EXPECT_NE(first.find("<p class=\"name\">&lt;김&gt;</p>"), std::string::npos);
  // The second sheet has no recipient and no row: the entry's title is its course.
  EXPECT_NE(second.find("<p class=\"name\"><span class=\"blank\"></span></p>"), std::string::npos);
  // Without a recipient the placeholder becomes empty and is not left in the text, so the sentence
  // begins with "님".
  EXPECT_EQ(between(second, "<p class=\"body\">", "</p>"), "님 , 도자기 기초 / 도자기 기초");
}

// Splits at the hyphens and keeps the parts that are whole numbers; exactly three are needed.
// "2026-x-09-24" loses its x and passes, while "2026- 9-24" loses " 9" and fails. A leading plus
// sign is accepted. No result means that the text is shown as it was given.
TEST_F(Sheets, dates_are_written_per_language_and_others_as_given) {
  // Month 13 is not refused: the English form just has no name for it, which leaves " 1, 2026".
  // The number 4294967296 is one more than 32 bits can hold, so it is dropped and two parts
  // remain.
  struct Case {
    std::string text;
    CertLang lang;
    std::optional<std::string> shown;
  } cases[] = {
      {"2026-09-24", CertLang::ko, "2026년 9월 24일"},
      {"2026-09-24", CertLang::en, "September 24, 2026"},
      {"2026-09-24", CertLang::ja, "2026年9月24日"},
      {"2026-09-24", CertLang::zh, "2026年9月24日"},
      {"2026-13-01", CertLang::en, " 1, 2026"},
      {"+2026-+1-02", CertLang::ko, "2026년 1월 2일"},
      {"2026-x-09-24", CertLang::ko, "2026년 9월 24일"},
      {"24.09.2026", CertLang::ko, std::nullopt},
      {"2026-9", CertLang::ko, std::nullopt},
      {"2026- 9-24", CertLang::ko, std::nullopt},
      {"4294967296-1-1", CertLang::ko, std::nullopt},
      {"", CertLang::ko, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(certificate::format_date(c.text, c.lang), c.shown) << c.text;

  // Reads the date cell of a Korean sheet. The closing text includes the end of the cell, because
  // an empty date holds a span of its own.
  const auto cell = [&](const Json& changes) {
    return between(first_sheet(entry(changes)),
                   "<div class=\"cell date\"><span class=\"label\">발급일</span><span class=\"v\">",
                   "</span></div>\n");
  };
  EXPECT_EQ(cell({{"issued_on", "2026-09-24"}}), "2026년 9월 24일");
  // The row's date wins over the entry's, even though it cannot be written out in words. Falling
  // back to the other date would print one that was not meant for this person.
  EXPECT_EQ(cell({{"issued_on", "2026-09-24"}, {"rows", {{{"date", "24.09.2026"}}}}}), "24.09.2026");
  // With no date at all the cell keeps a line to write on.
  EXPECT_EQ(cell(Json::object()), "<span class=\"line\"></span>");
}

// Names are measured by estimated width and not by length: 19 narrow letters come to 9.88 and stay
// at full size, while 16 capitals come to 10.56 and are made smaller. Hangul counts as wider, so
// 11 syllables are enough.
TEST_F(Sheets, long_names_get_smaller_classes_and_wide_courses_small_facts) {
  const auto repeat = [](const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i)
      out += s;
    return out;
  };
  // The closing quote is part of each match. A long name in Latin letters thus has "long" alone,
  // in place of "latin".
  struct Case {
    std::string name, cls;
  } cases[] = {
      {"Kim Hana", " latin"},
      {"abcdefghijklmnopqrs", " latin"},  // 19 × 0.52 = 9.88
      {repeat("A", 16), " long"},         // 10.56
      {"김하나", ""},
      {repeat("가", 11), " long"},
      {repeat("가", 18), " xlong"},
      {repeat("가", 25), " xxlong"},
  };
  for (const auto& c : cases)
    EXPECT_NE(first_sheet(entry({{"recipients", {c.name}}})).find("<p class=\"name" + c.cls + "\">"),
              std::string::npos)
        << c.name;
  const auto first_fact = [&](const std::string& course) {
    return between(first_sheet(entry({{"title", course}})), "<dl class=\"facts\">", "</dl>");
  };
  // Thirty syllables stay at normal size and the thirty-first switches to the small class, so
  // these two lines hold the limit from both sides.
  EXPECT_EQ(first_fact(repeat("가", 31)),
            "<div><dt>과정</dt><dd class=\"small\">" + repeat("가", 31) + "</dd></div>");
  EXPECT_EQ(first_fact(repeat("가", 30)), "<div><dt>과정</dt><dd>" + repeat("가", 30) + "</dd></div>");
}

// Fixes the order of course, grade and number, and shows that the number gets the small class
// whatever its length. A fact without a value has no cell at all, as the course tests above show.
TEST_F(Sheets, facts_show_grade_and_number_only_when_given) {
  const Json e = entry({{"rows", {{{"grade", "A+"}, {"number", "2026-001"}}}}});
  EXPECT_EQ(between(first_sheet(e, "en"), "<dl class=\"facts\">", "</dl>"),
            "<div><dt>Course</dt><dd>도자기 기초</dd></div><div><dt>Grade</dt><dd>A+</dd></div>"
            "<div><dt>No.</dt><dd class=\"small\">2026-001</dd></div>");
}

// The name goes into a query, where a bare # would start the fragment and cut the name off. A
// space becomes %20 and not a plus sign, and 가 is written as its three UTF-8 bytes, EA B0 80.
TEST_F(Sheets, the_qr_address_encodes_the_name_byte_by_byte) {
  EXPECT_EQ(certificate::verify_address("https://maker.example/verify/", "MAKER#A 1"),
            "https://maker.example/verify/?a=MAKER%23A%201");
  EXPECT_EQ(certificate::verify_address("b/", "Az09-_.!~*'()/?&=가"),
            "b/?a=Az09-_.!~*'()%2F%3F%26%3D%EA%B0%80");

  const auto html = first_sheet(entry());
  // The printed address drops the scheme and the closing slash, which leaves a short form to type
  // in, while the QR code uses the full address.
  EXPECT_NE(html.find("<dt>증서 번호</dt><dd>MAKER#A1</dd><dt>확인 주소</dt><dd>maker.example/verify</dd>"),
            std::string::npos);
  EXPECT_NE(
      html.find(
          "<p class=\"how\">휴대폰 카메라로 QR을 찍거나 maker.example/verify 에 증서 번호를 넣으면 누구나 "
          "진짜인지 확인할 수 있어요.</p>"),
      std::string::npos);
  // The search ends at the footer's closing tags so that it takes in the whole drawing. Inside an
  // HTML document an SVG needs no namespace, so it must have been removed.
  const auto qr = between(html, "<div class=\"qr\">", "</div></footer>");
  EXPECT_TRUE(qr.starts_with("<svg role=\"img\" aria-label=\"QR\" ")) << qr.substr(0, 80);
  EXPECT_EQ(qr.find("xmlns="), std::string::npos);
  EXPECT_NE(qr.find("#111111"), std::string::npos);
  EXPECT_TRUE(qr.ends_with("</svg>"));
}

// The entry has no language of its own, so the caller's picks the sentence. In each one the short
// address takes the place that the language's grammar needs.
TEST_F(Sheets, the_english_and_other_qr_sentences) {
  EXPECT_NE(
      first_sheet(entry(), "en")
          .find("Scan the QR code, or enter the certificate number at maker.example/verify, to check that it "
                "is genuine."),
      std::string::npos);
  EXPECT_NE(first_sheet(entry(), "ja")
                .find("QRコードを読み取るか、maker.example/verify "
                      "に証書番号を入力すると、誰でも本物か確認できます。"),
            std::string::npos);
  EXPECT_NE(first_sheet(entry(), "zh")
                .find("扫描二维码，或在 maker.example/verify 输入证书编号，任何人都可以核实真伪。"),
            std::string::npos);
}

// A stored seal takes the place of the line or of the (인) mark, with or without a signer. The
// blank line remains only when both are missing.
TEST_F(Sheets, the_signature_cell_follows_signer_and_seal) {
  struct Case {
    std::string signer;
    bool stamp;
    std::string cell;
  } cases[] = {
      {"", false, "<span class=\"line\"></span>"},
      {"", true, "<span class=\"seal\"><i class=\"stamp\"></i></span>"},
      {"박대표", false, "박대표<span class=\"seal none\">(인)</span>"},
      {"박대표", true, "박대표<span class=\"seal\"><i class=\"stamp\"></i></span>"},
  };
  for (const auto& c : cases) {
    // Just the flag is set, without any style text. The sheet contributes an empty element, and
    // the picture itself comes from the document's stylesheet.
    certificate::SheetMarks m;
    m.has_stamp = c.stamp;
    const auto html = certificate::sheet(entry({{"signer", c.signer}}), "course", CertLang::ko,
                                         {"MAKER#A1", "김하나", 0, {}}, m);
    // The closing text reaches to the end of the whole signature row. The cell contains spans, and
    // a plain closing span would cut it off at the first of them.
    EXPECT_EQ(between(html, "<div class=\"cell sig\"><span class=\"label\">서명</span><span class=\"v\">",
                      "</span></div>\n</div>"),
              c.cell)
        << c.signer << c.stamp;
  }
  // The (인) mark belongs to the Korean sheet; in English the same element is there but empty.
  const auto en =
      certificate::sheet(entry({{"signer", "Park"}}), "course", CertLang::en, {"N", "", 0, {}}, {});
  EXPECT_NE(en.find("<span class=\"v\">Park<span class=\"seal none\"></span></span>"), std::string::npos);
}

// The two cells stay in the markup with the class "none", while the sentence about adding the
// original file is left out altogether. A change to the hiding has to treat the two differently.
TEST_F(Sheets, without_a_fingerprint_its_cells_are_hidden) {
  const auto none = first_sheet(entry());
  EXPECT_NE(none.find("<dt class=\"fpk none\">원본 지문</dt><dd class=\"fp none\"></dd>"), std::string::npos);
  EXPECT_EQ(none.find("원본 파일을 함께"), std::string::npos);
  const std::string fp = "QmYwAPJzv5CZsnA625s3Xf2nemtYgPpHdWEz79ojWnPbdG";
  const auto with = first_sheet(entry({{"fingerprint", fp}}));
  EXPECT_NE(with.find("<dt class=\"fpk\">원본 지문</dt><dd class=\"fp\">" + fp + "</dd>"), std::string::npos);
  EXPECT_NE(with.find("확인할 수 있어요. 원본 파일을 함께 넣으면 지문이 같은지도 볼 수 있어요.</p>"),
            std::string::npos);
}

TEST_F(Sheets, the_laurel_wreath_has_32_leaves_two_stems_and_a_knot) {
  const auto html = first_sheet(entry());
  const auto wreath = between(html, "<div class=\"mark\">", "</div>");
  EXPECT_TRUE(wreath.starts_with(
      "<svg viewBox=\"0 0 120 72\" width=\"38mm\" height=\"22.8mm\" aria-hidden=\"true\"><g "
      "fill=\"currentColor\">"
      "<ellipse cx=\"54.34\" cy=\"58.70\" rx=\"2.30\" ry=\"5.60\" transform=\"rotate(128.0 54.34 58.70)\"/>"
      "<ellipse cx=\"52.60\" cy=\"65.69\" rx=\"2.30\" ry=\"5.60\" transform=\"rotate(80.0 52.60 65.69)\"/>"))
      << wreath.substr(0, 400);
  EXPECT_EQ(count_of(wreath, "<ellipse "), 32u);
  EXPECT_NE(wreath.find(
                "</g><path d=\"M56.24 62.74 A27 27 0 0 1 43.38 14.72\" fill=\"none\" stroke=\"currentColor\" "
                "stroke-width=\".7\"/><path d=\"M76.62 14.72 A27 27 0 0 1 63.76 62.74\" fill=\"none\" "
                "stroke=\"currentColor\" stroke-width=\".7\"/><circle cx=\"60\" cy=\"64.0\" r=\"1.6\" "
                "fill=\"currentColor\"/></svg>"),
            std::string::npos);
}

// Photos are found by the entry's id and the sheet's index, which counts from 0. Storing only
// 1.img therefore gives the second sheet a photo and leaves the first with an empty frame.
TEST_F(Sheets, stored_marks_and_photos_reach_the_sheets) {
  write_file(app_ / "cert-assets" / "logo.img", kPngBytes);
  write_file(app_ / "cert-assets" / "stamp.img", kJpegBytes);
  write_file(app_ / "create-photos" / std::string(32, 'a') / "1.img", kJpegBytes);
  const auto m = certificate::marks();
  EXPECT_TRUE(m.has_logo);
  EXPECT_TRUE(m.has_stamp);
  // Both files end in .img, so the media type has to come from their leading bytes: PNG for the
  // logo and JPEG for the seal.
  EXPECT_EQ(m.css, ":root{--logo:url(data:image/png;base64," + cert_assets::b64_encode(kPngBytes) +
                       ")}:root{--stamp:url(data:image/jpeg;base64," + cert_assets::b64_encode(kJpegBytes) +
                       ")}");

  const auto html = all(entry({{"photo_slot", true}}));
  // The pictures are written once, at the end of the style, and the sheets refer to them. However
  // many sheets there are, the data does not repeat.
  EXPECT_NE(html.find(m.css + "</style>"), std::string::npos);
  EXPECT_EQ(count_of(html, "<section class=\"sheet t-course has-photo\">"), 2u);
  // With a logo stored, both the watermark and the mark at the top change from the ornament to the
  // logo; hence two matches in two sheets for each.
  EXPECT_EQ(count_of(html, "<div class=\"wm\" aria-hidden=\"true\"><i class=\"logo\"></i></div>"), 2u);
  EXPECT_EQ(
      count_of(html, "<div class=\"mark\"><i class=\"logo\" role=\"img\" aria-label=\"logo\"></i></div>"),
      2u);
  // Sheet 0 has no stored photo, sheet 1 has one.
  EXPECT_NE(html.find("</div><figure class=\"photo empty\"><span>사진</span></figure>\n"), std::string::npos);
  EXPECT_NE(html.find("</div><figure class=\"photo\"><img src=\"data:image/jpeg;base64," +
                      cert_assets::b64_encode(kJpegBytes) + "\" alt=\"\"></figure>\n"),
            std::string::npos);
  // No photo slot: no box at all.
  EXPECT_EQ(all(entry()).find("<figure"), std::string::npos);
}

// The page count comes from the names, not the recipients: three names with two recipients still
// make three sheets. The title is escaped like any other text, though it stands outside the
// sheets.
TEST_F(Sheets, the_document_has_the_print_bar_fonts_and_every_sheet) {
  const auto ko = all(entry({{"names", {"M#1", "M#2", "M#3"}}, {"display_title", "봄 <수료>"}}));
  EXPECT_NE(ko.find("<title>봄 &lt;수료&gt;</title>"), std::string::npos);
  EXPECT_NE(ko.find("<style>" + cert_assets::font_css()), std::string::npos);
  // Ending the match at the first section shows that nothing comes between the bar and the sheets.
  EXPECT_NE(
      ko.find("<body><div class=\"bar\"><span>3장</span><span>인쇄하거나 PDF로 저장하려면 <b>⌘P</b>(윈도우는 "
              "<b>Ctrl+P</b>)를 누르세요. 이 안내 줄은 인쇄되지 않아요.</span><button type=\"button\" "
              "onclick=\"window.print()\">인쇄 · PDF로 저장</button></div><main><section "),
      std::string::npos);
  EXPECT_EQ(count_of(ko, "<section class=\"sheet"), 3u);
  EXPECT_TRUE(ko.ends_with("</div></section></main></body></html>"));
  EXPECT_NE(
      ko.find(
          "<meta charset=\"utf-8\"><meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">"
          "<meta name=\"referrer\" content=\"no-referrer\">"),
      std::string::npos);

  const std::pair<std::string, std::string> bars[] = {
      {"en", "<span>3 pages</span>"}, {"ja", "<span>3枚</span>"}, {"zh", "<span>3 张</span>"}};
  // The search begins at the bar, so the same number elsewhere on the page would not satisfy it.
  for (const auto& [lang, count] : bars)
    EXPECT_NE(all(entry({{"names", {"M#1", "M#2", "M#3"}}}), lang).find("<div class=\"bar\">" + count),
              std::string::npos)
        << lang;
  EXPECT_NE(all(entry(), "en")
                .find("<button type=\"button\" onclick=\"window.print()\">Print · Save as PDF</button>"),
            std::string::npos);

  // The stylesheet loads nothing from outside the document.
  const auto style = between(ko, "<style>", "</style>");
  // The fonts are part of this same style, so they too have to be embedded and not linked.
  EXPECT_EQ(style.find("http"), std::string::npos);
  EXPECT_NE(style.find("size:A4"), std::string::npos);
  EXPECT_NE(style.find("296.6mm"), std::string::npos);
}

// Index 1 is the second name, and its recipient has to be taken from the same index. The bar
// counts the sheets in the document, so it says one page although the entry has two names.
TEST_F(Sheets, one_sheet_of_a_batch_is_the_one_at_its_index) {
  auto got = certificate::render_one(entry(), "ko", false, true, 1);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(count_of(*got, "<section class=\"sheet"), 1u);
  EXPECT_NE(got->find("<dd>MAKER#A2</dd>"), std::string::npos);
  EXPECT_NE(got->find(">이두리</p>"), std::string::npos);
  EXPECT_NE(got->find("<span>1장</span>"), std::string::npos);
}

// Previewing overrides the other arguments: the call asks for all sheets at an index past the two
// names, and still gets one sheet and no refusal.
TEST_F(Sheets, a_preview_is_one_sheet_with_its_own_photo_and_no_bar_or_fonts) {
  // This stored photo would belong to the sheet shown. It is there to prove that a preview uses
  // what was sent with the request and ignores the disk.
  write_file(app_ / "create-photos" / std::string(32, 'a') / "0.img", kPngBytes);
  auto got = certificate::render_one(
      entry({{"photo_slot", true}, {"preview_photo", "data:image/jpeg;base64,AAAA"}}), "ko", true, false, 5);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(count_of(*got, "<section class=\"sheet"), 1u);
  EXPECT_EQ(got->find("class=\"bar\""), std::string::npos);
  EXPECT_EQ(got->find("@font-face"), std::string::npos);
  EXPECT_NE(got->find("</head><body class=\"preview\"><main><section"), std::string::npos);
  // The address is embedded as it came, although AAAA is not a JPEG. At this level nothing checks
  // the photo; create_certificate_preview does that before it renders.
  EXPECT_NE(got->find("<img src=\"data:image/jpeg;base64,AAAA\" alt=\"\">"), std::string::npos);
  // Without a preview photo the stored one is not used.
  auto plain = certificate::render_one(entry({{"photo_slot", true}}), "ko", true, false, 0);
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_NE(plain->find("<figure class=\"photo empty\">"), std::string::npos);
}

// The ampersand must not be replaced after the others, or the "&lt;" made from "<" would turn into
// "&amp;lt;". The slash and the Hangul syllable pass through unchanged.
TEST_F(Sheets, esc_replaces_the_five_special_characters_only) {
  EXPECT_EQ(certificate::esc("a&b<c>d\"e'f/g가"), "a&amp;b&lt;c&gt;d&quot;e&#39;f/g가");
}

// The fifteen lines of one sheet, slot by slot, for an English proof
// certificate with every field given (the QR drawing compared apart).
TEST_F(Sheets, a_whole_sheet_reads_line_by_line) {
  // The entry's "en" has to win over the "ko" passed below. Recipient and course stay in Korean,
  // so only the fixed texts are translated, and neither the name nor the course gets a Latin
  // class.
  const Json e = entry({{"template", "proof"},
                        {"lang", "en"},
                        {"issuer", "Clay & Co"},
                        {"signer", "Park"},
                        {"issued_on", "2026-09-24"},
                        {"fingerprint", "QmX"},
                        {"rows", {{{"grade", "A"}}}}});
  auto batch = certificate::sheets_of(e, "ko", false, true, 0, {});
  ASSERT_TRUE(batch) << batch.error();
  std::string html = batch->html;
  // Sixteen is the length of the opening tag, so the replacement starts right behind it and the
  // tag itself stays for the comparison.
  const auto qr_at = html.find("<div class=\"qr\">") + 16;
  // Both positions are worked out before the replacement changes the length of the string.
  const auto qr_end = html.find("</div></footer>");
  html.replace(qr_at, qr_end - qr_at, "QR");
  // Used twice below, because without a logo the watermark and the mark at the top show the same
  // drawing.
  const std::string seal(
      "<svg viewBox=\"0 0 48 48\" width=\"15mm\" height=\"15mm\" aria-hidden=\"true\">"
      "<circle cx=\"24\" cy=\"24\" r=\"22\" fill=\"none\" stroke=\"currentColor\" stroke-width=\"1.6\"/>"
      "<circle cx=\"24\" cy=\"24\" r=\"17.5\" fill=\"none\" stroke=\"currentColor\" stroke-width=\".7\" "
      "stroke-dasharray=\"1.4 1.6\"/>"
      "<path d=\"M15.5 24.5l6 6 11-12\" fill=\"none\" stroke=\"currentColor\" stroke-width=\"2.6\" "
      "stroke-linecap=\"round\" stroke-linejoin=\"round\"/></svg>");
  const std::string expected =
      "<section class=\"sheet t-proof\"><div class=\"frame\" "
      "aria-hidden=\"true\"><i></i><i></i><i></i><i></i></div>\n"
      "<div class=\"wm\" aria-hidden=\"true\">" +
      seal +
      "</div>\n"
      "<div class=\"inner\">\n"
      "<header class=\"head\"><div class=\"mark\">" +
      seal +
      "</div><h1 class=\"doc latin\">Certificate</h1>"
      "<div class=\"rule\" aria-hidden=\"true\"></div></header>\n"
      "<div class=\"who\"><span class=\"label\">Name</span><p class=\"name\">김하나</p></div>\n"
      "<dl class=\"facts\"><div><dt>Subject</dt><dd>도자기 "
      "기초</dd></div><div><dt>Grade</dt><dd>A</dd></div></dl>\n"
      "<p class=\"body\">This certifies that the person named above meets the requirements stated.</p>\n"
      "<div class=\"sign\">\n"
      "<div class=\"cell date\"><span class=\"label\">Date of issue</span><span class=\"v\">September 24, "
      "2026</span></div>\n"
      "<div class=\"cell issuer\"><span class=\"label\">Issued by</span><span class=\"v\">Clay &amp; "
      "Co</span></div>\n"
      "<div class=\"cell sig\"><span class=\"label\">Signature</span><span class=\"v\">Park<span "
      "class=\"seal none\"></span></span></div>\n"
      "</div>\n"
      "<footer class=\"proof\"><div><dl><dt>Certificate No.</dt><dd>MAKER#A1</dd><dt>Verify "
      "at</dt><dd>maker.example/verify</dd>"
      "<dt class=\"fpk\">Original fingerprint</dt><dd class=\"fp\">QmX</dd></dl>\n"
      "<p class=\"how\">Scan the QR code, or enter the certificate number at maker.example/verify, to check "
      "that it is genuine. "
      "Add the original file there to compare its fingerprint.</p></div><div class=\"qr\">QR</div></footer>\n"
      "</div></section>";
  // Compared whole, so a moved line, a lost line break or a changed attribute fails here even
  // where the tests for single pieces would still find theirs.
  EXPECT_EQ(html, expected);
}

}  // namespace
}  // namespace certificate_test

namespace certificate_test {
namespace {

// Each template drawn by a browser, in each language once, kept as a
// screenshot beside the build; the drawing must not be an empty page.
using SheetBrowser = Sheets;

// The four cases cover each language and each template once, plus a work. Sheets are drawn from
// files in the temporary folder, while the screenshots go beside the build so they can be looked
// at later.
TEST_F(SheetBrowser, draws_each_template_and_language) {
  if (!proc::find_in_path("chromium")) GTEST_SKIP() << "no chromium";
  // Adds the seal element to the signature cell. No logo is stored, so the ornaments are drawn as
  // well.
  write_file(app_ / "cert-assets" / "stamp.img", kPngBytes);
  struct Case {
    std::string tmpl, kind, lang;
  } cases[] = {
      {"course", "certificate", "ko"},
      {"proof", "certificate", "en"},
      {"thanks", "certificate", "ja"},
      {"course", "work", "zh"},
  };
  const fs::path out = testing_support::binary_dir() / "artifacts";
  fs::create_directories(out);
  // For Korean and English sheets the browser sees DejaVu alone, so every
  // other face must come from the document's own fonts: a broken embed shows
  // as empty boxes. Japanese and Chinese sheets name the system's CJK faces
  // after the embedded serif, which carries Hangul but not every Han glyph.
  const fs::path fonts_conf = dir_ / "fonts.conf";
  write_file(fonts_conf,
             "<?xml version=\"1.0\"?><fontconfig><dir>/usr/share/fonts/truetype/dejavu</dir><cachedir>" +
                 (dir_ / "fc-cache").string() + "</cachedir></fontconfig>\n");
  for (const auto& c : cases) {
    // The entry is given no language, so the one passed to render_one decides. A photo slot
    // without a photo draws the empty frame.
    const Json e = entry({{"template", c.tmpl},
                          {"kind", c.kind},
                          {"issuer", "흙과 불 공방"},
                          {"signer", "박서진"},
                          {"issued_on", "2026-09-24"},
                          {"fingerprint", "QmYwAPJzv5CZsnA625s3Xf2nemtYgPpHdWEz79ojWnPbdG"},
                          {"photo_slot", true},
                          {"rows", {{{"grade", "A"}, {"number", "2026-001"}}}}});
    auto html = certificate::render_one(e, c.lang, false, true, 0);
    ASSERT_TRUE(html) << html.error();
    // Template, kind and language are all in the name, since "course" occurs twice and would
    // otherwise overwrite its own screenshot.
    const fs::path page = dir_ / ("sheet-" + c.tmpl + "-" + c.kind + "-" + c.lang + ".html");
    write_file(page, *html);
    const fs::path shot = out / ("certificate-" + c.tmpl + "-" + c.kind + "-" + c.lang + ".png");
    // Removes the picture of an earlier run, which would otherwise pass the exists check when the
    // browser wrote none.
    fs::remove(shot);
    proc::Options opts;
    opts.timeout = std::chrono::seconds(180);
    std::vector<std::string> argv;
    // For Japanese and Chinese the list stays empty, so the command starts with chromium itself
    // and the browser sees the system's fonts.
    if (c.lang == "ko" || c.lang == "en") argv = {"env", "FONTCONFIG_FILE=" + fonts_conf.string()};
    argv.insert(argv.end(), {"chromium", "--headless", "--no-sandbox", "--disable-gpu", "--hide-scrollbars",
                             "--user-data-dir=" + (dir_ / "chromium").string(), "--window-size=794,1180",
                             "--screenshot=" + shot.string(), "file://" + page.string()});
    const auto drawn = proc::run(argv, opts);
    // A clean exit alone is not enough; the file must be there too. When the process did not start
    // there is no error text to show.
    ASSERT_TRUE(drawn && drawn->exit_code == 0 && fs::exists(shot)) << (drawn ? drawn->err : "");
    // Without ImageMagick's convert the test still checks that a screenshot was made, but not what
    // is on it.
    if (proc::find_in_path("convert")) {
      const auto spread =
          proc::run({"convert", shot.string(), "-format", "%[fx:standard_deviation]", "info:"});
      ASSERT_TRUE(spread && spread->exit_code == 0);
      // The deviation runs on a scale from 0 to 1, and a page of one colour gives 0. Text and
      // lines on paper have to lift it above 0.02.
      EXPECT_GT(std::stod(spread->out), 0.02) << shot;
    }
  }
}

}  // namespace
}  // namespace certificate_test
