// Printed sheets as the owner saves them to PDF from the browser, for every
// template in every language: A4 pages, one per sheet, the faces they are
// drawn in, the text on each page and the QR code read back off the paper.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "assets/certificate.h"
#include "assets/create_history.h"
#include "common/json.h"
#include "common/proc.h"
#include "common/text.h"
#include "support/oracle.h"
#include "support/testing.h"

namespace certificate_pdf_test {
namespace {

namespace fs = std::filesystem;
using testing_support::EnvGuard;
using testing_support::TempDir;
using testing_support::write_file;

constexpr std::string_view kBase = "https://maker.example/verify/";
const fs::path kDejaVu = "/usr/share/fonts/truetype/dejavu";
const fs::path kNotoCjk = "/usr/share/fonts/opentype/noto";  // Debian fonts-noto-cjk

// One language's printout: three entries, one per template, five sheets.
struct Printout {
  std::string lang;
  // Only the Japanese and Chinese stacks name faces beyond the document's
  // own, and this machine has them (Noto Serif CJK JP and SC); Korean and
  // English sheets must come out of the embedded faces alone.
  bool system_cjk;
  std::string course, proof, thanks;  // the three documents' titles
  std::string title;                  // the entries' own title: the course on every sheet
  std::vector<std::string> recipients;
  std::string issuer, signer;
  // Texts the stylesheet sets in the system sans-serif stack: the footer's
  // labels (certificate number, verification address, fingerprint), its
  // how-to line (the QR sentence, then the fingerprint sentence when there
  // is a fingerprint) and the empty photo box's word.
  std::string number_label, address_label, fingerprint_label, qr_sentence, fingerprint_sentence, photo;
};

const std::vector<std::string> kNames = {"ABC#SURYO260924-1", "ABC#SURYO260924-2", "ABC#Kim Mina",
                                         "ABC#[2026]{A}@$%&*?:.()_-", "ABC#SURYO260924-3"};
const std::string kFingerprint = "QmYwAPJzv5CZsnA625s3Xf2nemtYgPpHdWEz79ojWnPbdG";

const Printout kPrintouts[] = {
    {"ko",
     false,
     "수료증",
     "증명서",
     "감사장",
     "도자기 기초",
     {"김하나", "Mina Kim", "박서진", "이두리", "최세나"},
     "흙과 불 공방",
     "박서진",
     "증서 번호",
     "확인 주소",
     "원본 지문",
     "휴대폰 카메라로 QR을 찍거나 maker.example/verify 에 증서 번호를 넣으면 누구나 진짜인지 확인할 수 "
     "있어요.",
     "원본 파일을 함께 넣으면 지문이 같은지도 볼 수 있어요.",
     "사진"},
    {"en",
     false,
     "Certificate of Completion",
     "Certificate",
     "Letter of Appreciation",
     "Pottery Basics",
     {"Hana Kim", "Mina Kim", "Seojin Park", "Duri Lee", "Sena Choi"},
     "Clay & Fire Studio",
     "Seojin Park",
     "Certificate No.",
     "Verify at",
     "Original fingerprint",
     "Scan the QR code, or enter the certificate number at maker.example/verify, to check that it is "
     "genuine.",
     "Add the original file there to compare its fingerprint.",
     "Photo"},
    {"ja",
     true,
     "修了証",
     "証明書",
     "感謝状",
     "陶芸の基礎",
     {"佐藤美咲", "Mina Kim", "中村さくら", "伊藤ゆい", "松本あおい"},
     "やきもの工房",
     "佐藤",
     "証書番号",
     "確認先",
     "原本の指紋",
     "QRコードを読み取るか、maker.example/verify に証書番号を入力すると、誰でも本物か確認できます。",
     "原本ファイルを入れると、指紋が一致するかも確認できます。",
     "写真"},
    {"zh",
     true,
     "结业证书",
     "证明书",
     "感谢状",
     "陶艺基础",
     {"陈思远", "Mina Kim", "王小明", "李华", "张伟"},
     "泥与火 Studio",
     "陈",
     "证书编号",
     "核验网址",
     "原件指纹",
     "扫描二维码，或在 maker.example/verify 输入证书编号，任何人都可以核实真伪。",
     "同时放入原件文件，还可以比对指纹是否一致。",
     "照片"},
};

std::u32string code_points(std::string_view s) {
  std::u32string out;
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    const std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4;
    char32_t cp = n == 1 ? c : c & (0x7f >> n);
    for (std::size_t k = 1; k < n && i + k < s.size(); ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3f);
    out.push_back(cp);
    i += n;
  }
  return out;
}

// Text as read back from the PDF, made comparable with what was printed:
// white space dropped (letter spacing reads back as spaces), ligatures spelt
// out, Latin letters in lower case (the proof template's eyebrow is set in
// capitals).
std::string fold(std::string_view s) {
  std::string out;
  for (char32_t cp : code_points(s)) {
    if (cp <= 0x20 || cp == 0xa0 || cp == 0x3000) continue;
    static const std::map<char32_t, std::string_view> kLigatures = {
        {0xfb00, "ff"}, {0xfb01, "fi"}, {0xfb02, "fl"}, {0xfb03, "ffi"}, {0xfb04, "ffl"}};
    if (const auto lig = kLigatures.find(cp); lig != kLigatures.end()) {
      out += lig->second;
      continue;
    }
    if (cp >= 'A' && cp <= 'Z') cp += 'a' - 'A';
    text::append_utf8(out, cp);
  }
  return out;
}

// Whether the text holds Hangul or a CJK character, none of which DejaVu
// has: in a DejaVu face such a character is an empty box.
bool has_cjk(std::string_view s) {
  for (const char32_t cp : code_points(s)) {
    if ((cp >= 0x1100 && cp <= 0x11ff) || (cp >= 0x2e80 && cp <= 0x9fff) || (cp >= 0xac00 && cp <= 0xd7af) ||
        (cp >= 0xf900 && cp <= 0xfaff) || (cp >= 0xff00 && cp <= 0xffef))
      return true;
  }
  return false;
}

bool holds(const std::string& haystack, std::string_view needle) {
  return haystack.find(fold(needle)) != std::string::npos;
}

std::string xml_text(std::string s) {
  std::string out;
  bool in_tag = false;
  for (const char c : s) {
    if (c == '<') in_tag = true;
    if (!in_tag) out += c;
    if (c == '>') in_tag = false;
  }
  for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
           {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&#39;", "'"}, {"&amp;", "&"}}) {
    for (auto at = out.find(from); at != std::string::npos; at = out.find(from, at + to.size()))
      out.replace(at, from.size(), to);
  }
  return out;
}

std::string attribute(const std::string& tag, const std::string& name) {
  const auto at = tag.find(" " + name + "=\"");
  if (at == std::string::npos) return {};
  const auto from = at + name.size() + 3;
  return tag.substr(from, tag.find('"', from) - from);
}

// The face without a subset's tag ("AAAAAA+").
std::string face_of(const std::string& name) {
  const auto plus = name.find('+');
  return plus == 6 ? name.substr(7) : name;
}

// Each run of text pdftohtml finds, with the face it is drawn in.
std::vector<std::pair<std::string, std::string>> runs_of(const std::string& xml) {
  std::map<std::string, std::string> faces;
  std::vector<std::pair<std::string, std::string>> runs;
  std::istringstream lines(xml);
  for (std::string line; std::getline(lines, line);) {
    const auto start = line.find_first_not_of(" \t");
    if (start == std::string::npos) continue;
    line.erase(0, start);
    if (line.starts_with("<fontspec ")) {
      faces[attribute(line, "id")] = face_of(attribute(line, "family"));
    } else if (line.starts_with("<text ")) {
      const auto open_end = line.find('>');
      const auto close = line.rfind("</text>");
      if (open_end == std::string::npos || close == std::string::npos || close < open_end) continue;
      runs.emplace_back(faces[attribute(line.substr(0, open_end), "font")],
                        xml_text(line.substr(open_end + 1, close - open_end - 1)));
    }
  }
  return runs;
}

struct Font {
  std::string face;  // "" for an unnamed Type 3 font
  bool type3 = false;
  bool embedded = false;
  std::string row;
};

std::vector<Font> fonts_of(const std::string& listing) {
  std::vector<Font> fonts;
  std::istringstream rows(listing);
  std::size_t lines = 0;
  for (std::string row; std::getline(rows, row);) {
    if (++lines <= 2 || text::is_blank(row)) continue;
    // name type encoding emb sub uni object ID; the type may be two words.
    std::istringstream cells(row);
    std::vector<std::string> cell;
    for (std::string c; cells >> c;)
      cell.push_back(c);
    Font f;
    f.row = row;
    if (cell.size() < 7) {
      fonts.push_back(f);
      continue;
    }
    f.face = cell[0] == "[none]" ? "" : face_of(cell[0]);
    f.type3 = row.find(" Type 3 ") != std::string::npos;
    f.embedded = cell[cell.size() - 5] == "yes";
    fonts.push_back(f);
  }
  return fonts;
}

std::string run_ok(const std::vector<std::string>& argv) {
  proc::Options opts;
  opts.timeout = std::chrono::seconds(180);
  opts.max_output = 64 * 1024 * 1024;
  const auto done = proc::run(argv, opts);
  if (!done) {
    ADD_FAILURE() << argv[0] << ": " << done.error().message();
    return {};
  }
  EXPECT_EQ(done->exit_code, 0) << argv[0] << ": " << done->err;
  return done->out;
}

void PrintTo(const Printout& p, std::ostream* os) {
  *os << p.lang;
}

class SheetPdfBrowser : public ::testing::TestWithParam<Printout> {
 protected:
  void SetUp() override { certificate::set_verify_base(std::string(kBase)); }
  void TearDown() override { certificate::set_verify_base(""); }

  TempDir dir_;
  fs::path app_ = dir_ / "app";
  EnvGuard app_env_{"ZULTO_VEZAV_HOME", app_.string()};
  EnvGuard home_env_{"HOME", (dir_ / "home").string()};
};

TEST_P(SheetPdfBrowser, each_sheet_prints_on_its_own_a4_page_in_its_own_faces_with_a_readable_qr) {
  if (!proc::find_in_path("chromium")) GTEST_SKIP() << "no chromium";
  for (const char* tool : {"pdfinfo", "pdffonts", "pdftotext", "pdftohtml", "pdftoppm"})
    if (!proc::find_in_path(tool)) GTEST_SKIP() << "no " << tool << " (poppler-utils)";
  const Printout& p = GetParam();
  const std::string kA(32, 'a'), kB(32, 'b'), kC(32, 'c');
  const auto& r = p.recipients;
  const Json common = {{"status", "done"},         {"kind", "certificate"}, {"lang", p.lang},
                       {"title", p.title},         {"issuer", p.issuer},    {"signer", p.signer},
                       {"issued_on", "2026-09-24"}};
  Json course = common, proof = common, thanks = common;
  course.update(
      {{"id", kA},
       {"template", "course"},
       {"names", {kNames[0], kNames[1]}},
       {"recipients", {r[0], r[1]}},
       {"fingerprint", kFingerprint},
       {"rows", {{{"grade", "A+"}, {"number", "2026-001"}}, {{"grade", "B"}, {"number", "2026-002"}}}}});
  proof.update({{"id", kB}, {"template", "proof"}, {"names", {kNames[2]}}, {"recipients", {r[2]}}});
  thanks.update({{"id", kC},
                 {"template", "thanks"},
                 {"names", {kNames[3], kNames[4]}},
                 {"recipients", {r[3], r[4]}},
                 {"photo_slot", true}});
  Json store = create_history::empty();
  store["entries"] = {course, proof, thanks};
  write_file(app_ / "create_history.json", store.dump(2));
  // Sheet by sheet: its recipient, document title and asset name.
  struct Sheet {
    std::string recipient, document, name;
  };
  const std::vector<Sheet> sheets = {{r[0], p.course, kNames[0]},
                                     {r[1], p.course, kNames[1]},
                                     {r[2], p.proof, kNames[2]},
                                     {r[3], p.thanks, kNames[3]},
                                     {r[4], p.thanks, kNames[4]}};

  auto written = certificate::write_print_many({kA, kB, kC}, p.lang);
  ASSERT_TRUE(written) << written.error();

  // The browser sees DejaVu and, for Japanese and Chinese, the installed CJK
  // faces their stacks name. As on a plain desktop, a family the machine
  // lacks (the system face among them) falls to the generic sans-serif face
  // and the generic faces are DejaVu's; with no rules at all the system face
  // would be whichever font comes first, here DejaVu's math face. A face the
  // document should have brought but did not shows up as another DejaVu face
  // or as boxes.
  std::string dirs = "<dir>" + kDejaVu.string() + "</dir>";
  if (p.system_cjk) {
    ASSERT_TRUE(fs::is_directory(kNotoCjk)) << "fonts-noto-cjk is not installed (scripts/setup)";
    dirs += "<dir>" + kNotoCjk.string() + "</dir>";
  }
  std::string rules =
      "<match target=\"pattern\"><test qual=\"all\" name=\"family\" "
      "compare=\"not_eq\"><string>sans-serif</string>"
      "</test><test qual=\"all\" name=\"family\" compare=\"not_eq\"><string>serif</string></test><test "
      "qual=\"all\" name=\"family\" compare=\"not_eq\"><string>monospace</string></test><edit "
      "name=\"family\" "
      "mode=\"append_last\"><string>sans-serif</string></edit></match>";
  for (const auto& [generic, face] :
       {std::pair{"sans-serif", "DejaVu Sans"}, std::pair{"serif", "DejaVu Serif"},
        std::pair{"monospace", "DejaVu Sans Mono"}})
    rules += std::string("<alias><family>") + generic + "</family><prefer><family>" + face +
             "</family></prefer></alias>";
  const fs::path fonts_conf = dir_ / "fonts.conf";
  write_file(fonts_conf, "<?xml version=\"1.0\"?><fontconfig>" + dirs + rules + "<cachedir>" +
                             (dir_ / "fc-cache").string() + "</cachedir></fontconfig>\n");
  const fs::path out = testing_support::binary_dir() / "artifacts";
  fs::create_directories(out);
  const fs::path pdf = out / ("certificate-sheets-" + p.lang + ".pdf");
  fs::remove(pdf);
  run_ok({"env", "FONTCONFIG_FILE=" + fonts_conf.string(), "chromium", "--headless", "--no-sandbox",
          "--disable-gpu", "--user-data-dir=" + (dir_ / "chromium").string(), "--no-pdf-header-footer",
          "--print-to-pdf=" + pdf.string(), "file://" + written->string()});
  ASSERT_TRUE(fs::exists(pdf));
  // Small pictures of the pages beside the PDF, for a person to look at.
  run_ok({"pdftoppm", "-png", "-r", "40", pdf.string(), (out / ("certificate-sheets-" + p.lang)).string()});

  // A4 portrait, one page per sheet.
  {
    const std::string info = run_ok({"pdfinfo", "-f", "1", "-l", "1000", pdf.string()});
    std::vector<std::pair<double, double>> sizes;
    std::istringstream lines(info);
    for (std::string line; std::getline(lines, line);) {
      double w = 0, h = 0;
      int page = 0;
      if (std::sscanf(line.c_str(), "Page %d size: %lf x %lf pts", &page, &w, &h) == 3)
        sizes.emplace_back(w, h);
    }
    ASSERT_EQ(sizes.size(), sheets.size()) << info;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      EXPECT_NEAR(sizes[i].first, 595.28, 1.0) << "page " << i + 1;
      EXPECT_NEAR(sizes[i].second, 841.89, 1.0) << "page " << i + 1;
    }
  }

  // Every face embedded: the document's own, the system's sans-serif and
  // monospace faces for the footer, and for Japanese and Chinese the CJK
  // faces, which the browser writes as unnamed Type 3 fonts.
  {
    const auto fonts = fonts_of(run_ok({"pdffonts", pdf.string()}));
    std::set<std::string> faces;
    bool type3 = false;
    for (const auto& f : fonts) {
      EXPECT_TRUE(f.embedded) << "not embedded: " << f.row;
      if (f.type3) {
        type3 = true;
        EXPECT_TRUE(p.system_cjk) << "a face the document does not bring: " << f.row;
      } else {
        faces.insert(f.face);
      }
    }
    EXPECT_EQ(type3, p.system_cjk) << "the system CJK faces";
    std::set<std::string> expected = {
        "NanumMyeongjo", "NanumMyeongjoBold", "NanumMyeongjoExtraBold", "CormorantGaramondLight-Light",
        "DejaVuSans",    "DejaVuSansMono"};
    // The italic eyebrow is left out of English sheets.
    if (p.lang != "en") expected.insert("CormorantGaramondLight-LightItalic");
    EXPECT_EQ(faces, expected);
  }

  // DejaVu draws only what the stylesheet sets in the system's sans-serif
  // and monospace stacks: the footer, the empty photo box and the proof
  // template's upright eyebrow.
  {
    std::string sans, mono = fold("maker.example/verify" + kFingerprint);
    for (const auto& s : {p.number_label, p.address_label, p.fingerprint_label, p.qr_sentence,
                          p.fingerprint_sentence, p.photo})
      sans += fold(s);
    if (p.lang != "en") sans += fold("Certificate");
    for (const auto& name : kNames)
      mono += fold(name);
    for (const auto& [face, run] :
         runs_of(run_ok({"pdftohtml", "-xml", "-i", "-q", "-stdout", pdf.string()}))) {
      if (face.starts_with("DejaVu")) {
        EXPECT_FALSE(has_cjk(run)) << "boxes in " << face << ": " << run;
      }
      if (face == "DejaVuSans") {
        EXPECT_NE(sans.find(fold(run)), std::string::npos) << "in DejaVu Sans: " << run;
      } else if (face == "DejaVuSansMono") {
        EXPECT_NE(mono.find(fold(run)), std::string::npos) << "in DejaVu Sans Mono: " << run;
      }
    }
  }

  // Each page holds its own sheet's recipient, document, course, issuer and
  // number, and the footer's words.
  {
    const std::string all = run_ok({"pdftotext", "-raw", "-enc", "UTF-8", pdf.string(), "-"});
    std::vector<std::string> pages;
    std::istringstream split(all);
    for (std::string page; std::getline(split, page, '\f');)
      pages.push_back(fold(page));
    ASSERT_GE(pages.size(), sheets.size());
    for (std::size_t i = 0; i < sheets.size(); ++i) {
      SCOPED_TRACE("page " + std::to_string(i + 1));
      EXPECT_TRUE(holds(pages[i], sheets[i].recipient)) << sheets[i].recipient;
      EXPECT_TRUE(holds(pages[i], sheets[i].document)) << sheets[i].document;
      EXPECT_TRUE(holds(pages[i], p.title)) << p.title;
      EXPECT_TRUE(holds(pages[i], p.issuer)) << p.issuer;
      EXPECT_TRUE(holds(pages[i], p.number_label)) << p.number_label;
      EXPECT_TRUE(holds(pages[i], p.address_label)) << p.address_label;
      EXPECT_TRUE(holds(pages[i], p.qr_sentence)) << p.qr_sentence;
      // Only the course entry has a fingerprint; elsewhere its cells are hidden.
      const bool fingerprint = sheets[i].document == p.course;
      EXPECT_EQ(holds(pages[i], p.fingerprint_label), fingerprint) << p.fingerprint_label;
      EXPECT_EQ(holds(pages[i], p.fingerprint_sentence), fingerprint) << p.fingerprint_sentence;
      EXPECT_EQ(holds(pages[i], kFingerprint), fingerprint) << kFingerprint;
      for (std::size_t k = 0; k < sheets.size(); ++k)
        EXPECT_EQ(holds(pages[i], sheets[k].name), k == i) << sheets[k].name;
    }
  }

  // The QR code on each page, read off the paper, is the verification
  // address of that page's asset as the oracle builds it.
  {
    const fs::path pictures = dir_ / "pages";
    fs::create_directories(pictures);
    run_ok({"pdftoppm", "-gray", "-r", "150", pdf.string(), (pictures / "page").string()});
    std::vector<std::pair<int, std::string>> files;
    for (const auto& f : fs::directory_iterator(pictures)) {
      const std::string stem = f.path().stem().string();
      files.emplace_back(std::stoi(stem.substr(stem.rfind('-') + 1)), f.path().string());
    }
    std::sort(files.begin(), files.end());
    ASSERT_EQ(files.size(), sheets.size());
    Json names = Json::array(), paths = Json::array();
    for (std::size_t i = 0; i < sheets.size(); ++i) {
      names.push_back(sheets[i].name);
      paths.push_back(files[i].second);
    }
    const Json read = oracle::run("qr_page.mjs", {{"base", kBase}, {"names", names}, {"pictures", paths}});
    for (std::size_t i = 0; i < sheets.size(); ++i) {
      ASSERT_TRUE(read["read"][i].is_string()) << "no QR code found on page " << i + 1;
      EXPECT_EQ(read["read"][i], read["addresses"][i]) << "page " << i + 1;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Languages, SheetPdfBrowser, ::testing::ValuesIn(kPrintouts),
                         [](const ::testing::TestParamInfo<Printout>& c) { return c.param.lang; });

}  // namespace
}  // namespace certificate_pdf_test
