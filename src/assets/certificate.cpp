#include "assets/certificate.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <numbers>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <qrencode.h>

#include "assets/cert_files.h"
#include "assets/create_history.h"
#include "common/cert_assets.h"
#include "common/https.h"
#include "common/proc.h"
#include "common/text.h"
#include "host/paths.h"
#include "shell/lib.h"

#ifndef SABLEWICK_VERIFY_BASE_DEFAULT
#define SABLEWICK_VERIFY_BASE_DEFAULT ""
#endif

namespace certificate {
namespace {

constexpr std::string_view kNotDone = "아직 다 만들지 않았어요. 만들기가 끝난 뒤에 인쇄할 수 있어요.";
constexpr std::string_view kNotPrintable = "티켓은 인쇄 대신 판매 링크와 QR을 써요.";
constexpr std::string_view kNoNames = "아직 공개 장부 이름이 없어요. 만들기가 끝난 뒤에 인쇄할 수 있어요.";
constexpr std::string_view kNoSuchSheet = "그 차례의 증서가 없어요.";

enum class Doc { authenticity = 0, appreciation = 1, certificate = 2, completion = 3 };

struct DocTexts {
  std::string_view title, who, first, body;
};

// [document][language]
constexpr std::array<std::array<DocTexts, 4>, 4> kDocs = {{
    {{
        {"작품 보증서", "소장하는 분", "작품", "위 작품이 원본임을 증명합니다. 증서 번호마다 한 점뿐이에요."},
        {"Certificate of Authenticity", "Owner", "Work",
         "This certifies that the work above is an original. Each certificate number exists only once."},
        {"作品保証書", "所蔵者", "作品",
         "上記の作品が原本であることを証明します。証書番号ごとに一点のみです。"},
        {"作品证书", "收藏者", "作品", "兹证明上述作品为原作。每个证书编号仅对应一件。"},
    }},
    {{
        {"감사장", "받는 분", "내용", "보내 주신 마음과 수고에 깊이 감사드리며 이 글을 드립니다."},
        {"Letter of Appreciation", "Presented to", "For",
         "With sincere thanks for your kindness and dedication."},
        {"感謝状", "贈呈", "内容", "日頃のご厚意とご尽力に深く感謝し、ここに感謝の意を表します。"},
        {"感谢状", "致", "内容", "衷心感谢您的付出与支持，特此致谢。"},
    }},
    {{
        {"증명서", "성명", "내용", "위 사람이 위 내용을 갖추었음을 증명합니다."},
        {"Certificate", "Name", "Subject",
         "This certifies that the person named above meets the requirements stated."},
        {"証明書", "氏名", "内容", "上記の者が上記の内容を満たしていることを証明します。"},
        {"证明书", "姓名", "内容", "兹证明上述人员符合上述内容。"},
    }},
    {{
        {"수료증", "성명", "과정", "위 사람은 위 과정을 성실히 마쳤기에 이 증서를 드립니다."},
        {"Certificate of Completion", "Name", "Course",
         "This certifies that the person named above has successfully completed the course."},
        {"修了証", "氏名", "課程", "上記の者は本課程を修了したことをここに証します。"},
        {"结业证书", "姓名", "课程", "兹证明上述人员已圆满完成本课程。"},
    }},
}};

struct Labels {
  std::string_view grade, number, date, issuer, signature, seal, photo, cert_no, verify_at, fingerprint,
      fingerprint_sentence, pages, button, hint;
};

constexpr std::array<Labels, 4> kLabels = {{
    {"등급", "발급 번호", "발급일", "발급자", "서명", "(인)", "사진", "증서 번호", "확인 주소", "원본 지문",
     "원본 파일을 함께 넣으면 지문이 같은지도 볼 수 있어요.", "{0}장", "인쇄 · PDF로 저장",
     "인쇄하거나 PDF로 저장하려면 <b>⌘P</b>(윈도우는 <b>Ctrl+P</b>)를 누르세요. 이 안내 줄은 인쇄되지 "
     "않아요."},
    {"Grade", "No.", "Date of issue", "Issued by", "Signature", "", "Photo", "Certificate No.", "Verify at",
     "Original fingerprint", "Add the original file there to compare its fingerprint.", "{0} pages",
     "Print · Save as PDF",
     "To print or save as PDF, press <b>⌘P</b> (<b>Ctrl+P</b> on Windows). This bar is not printed."},
    {"等級", "発行番号", "発行日", "発行者", "署名", "(印)", "写真", "証書番号", "確認先", "原本の指紋",
     "原本ファイルを入れると、指紋が一致するかも確認できます。", "{0}枚", "印刷・PDF保存",
     "印刷またはPDF保存は <b>⌘P</b>（Windowsは <b>Ctrl+P</b>）。この案内は印刷されません。"},
    {"等级", "编号", "签发日期", "签发方", "签名", "(章)", "照片", "证书编号", "核验网址", "原件指纹",
     "同时放入原件文件，还可以比对指纹是否一致。", "{0} 张", "打印 · 存为 PDF",
     "按 <b>⌘P</b>（Windows 为 <b>Ctrl+P</b>）即可打印或另存为 PDF。此提示不会被打印。"},
}};

constexpr std::array<std::string_view, 12> kMonths = {"January",   "February", "March",    "April",
                                                      "May",       "June",     "July",     "August",
                                                      "September", "October",  "November", "December"};

std::string qr_sentence(CertLang lang, std::string_view address) {
  const std::string a(address);
  switch (lang) {
    case CertLang::en:
      return "Scan the QR code, or enter the certificate number at " + a + ", to check that it is genuine.";
    case CertLang::ja:
      return "QRコードを読み取るか、" + a + " に証書番号を入力すると、誰でも本物か確認できます。";
    case CertLang::zh:
      return "扫描二维码，或在 " + a + " 输入证书编号，任何人都可以核实真伪。";
    case CertLang::ko:
      break;
  }
  return "휴대폰 카메라로 QR을 찍거나 " + a + " 에 증서 번호를 넣으면 누구나 진짜인지 확인할 수 있어요.";
}

std::size_t li(CertLang lang) {
  return static_cast<std::size_t>(lang);
}

// A field's text, empty when it is missing or not a text.
std::string text_of(const Json& obj, const char* key) {
  if (!obj.is_object()) return {};
  const auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

std::vector<std::string> texts_of(const Json& obj, const char* key) {
  std::vector<std::string> out;
  if (!obj.is_object()) return out;
  const auto it = obj.find(key);
  if (it == obj.end() || !it->is_array()) return out;
  for (const auto& e : *it)
    if (e.is_string()) out.push_back(e.get<std::string>());
  return out;
}

std::string title_of(const Json& entry) {
  auto shown = text_of(entry, "display_title");
  return shown.empty() ? text_of(entry, "title") : shown;
}

Doc doc_of(std::string_view tmpl) {
  if (tmpl == "thanks") return Doc::appreciation;
  if (tmpl == "proof") return Doc::certificate;
  return Doc::completion;
}

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  std::size_t at = 0;
  while ((at = s.find(from, at)) != std::string::npos) {
    s.replace(at, from.size(), to);
    at += to.size();
  }
}

// Width of a text in rough character units: spaces narrow, Latin letters
// middling, everything else (Hangul, CJK) full.
double width_of(std::string_view s) {
  double w = 0;
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = 1;
    if (c >= 0xF0)
      len = 4;
    else if (c >= 0xE0)
      len = 3;
    else if (c >= 0xC0)
      len = 2;
    if (c == ' ')
      w += 0.3;
    else if (c >= 'A' && c <= 'Z')
      w += 0.66;
    else if (c < 128)
      w += 0.52;
    else
      w += 1.0;
    i += len;
  }
  return w;
}

std::string name_class(std::string_view name) {
  if (name.empty()) return {};
  const double w = width_of(name);
  if (w > 24) return " xxlong";
  if (w > 17) return " xlong";
  if (w > 10) return " long";
  for (const char c : name)
    if (static_cast<unsigned char>(c) >= 128) return {};
  return " latin";
}

std::string fact(std::string_view label, std::string_view value, bool small) {
  if (value.empty()) return {};
  return "<div><dt>" + esc(label) + "</dt><dd" + (small ? " class=\"small\"" : "") + ">" + esc(value) +
         "</dd></div>";
}

std::string fixed(double v, int decimals) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  std::string out = buf;
  if (out.starts_with('-') && out.find_first_not_of("-0.") == std::string::npos) out.erase(0, 1);
  return out;
}

constexpr std::string_view kCheckSeal =
    "<svg viewBox=\"0 0 48 48\" width=\"15mm\" height=\"15mm\" aria-hidden=\"true\">"
    "<circle cx=\"24\" cy=\"24\" r=\"22\" fill=\"none\" stroke=\"currentColor\" stroke-width=\"1.6\"/>"
    "<circle cx=\"24\" cy=\"24\" r=\"17.5\" fill=\"none\" stroke=\"currentColor\" stroke-width=\".7\" "
    "stroke-dasharray=\"1.4 1.6\"/>"
    "<path d=\"M15.5 24.5l6 6 11-12\" fill=\"none\" stroke=\"currentColor\" stroke-width=\"2.6\" "
    "stroke-linecap=\"round\" stroke-linejoin=\"round\"/></svg>";

constexpr std::string_view kFlourish =
    "<svg viewBox=\"0 0 160 24\" width=\"48mm\" height=\"7.2mm\" aria-hidden=\"true\" fill=\"none\" "
    "stroke=\"currentColor\" stroke-width=\".9\" stroke-linecap=\"round\">"
    "<path d=\"M6 12c18 0 26-9 40-9s18 9 34 9\"/><path d=\"M154 12c-18 0-26-9-40-9s-18 9-34 9\"/>"
    "<path stroke-width=\".6\" d=\"M40 12c10 0 16 7 26 7\"/><path stroke-width=\".6\" d=\"M120 12c-10 0-16 "
    "7-26 7\"/>"
    "<path d=\"M80 5.5l4.5 6.5-4.5 6.5-4.5-6.5z\" fill=\"currentColor\" stroke=\"none\"/></svg>";

std::string leaf(double r, double deg, double rot, double k) {
  const double rad = deg * std::numbers::pi / 180.0;
  const std::string cx = fixed(60 + r * std::cos(rad), 2);
  const std::string cy = fixed(36 + r * std::sin(rad), 2);
  return "<ellipse cx=\"" + cx + "\" cy=\"" + cy + "\" rx=\"" + fixed(2.3 * k, 2) + "\" ry=\"" +
         fixed(5.6 * k, 2) + "\" transform=\"rotate(" + fixed(rot, 1) + " " + cx + " " + cy + ")\"/>";
}

std::string stem(double from_deg, double to_deg) {
  const auto x = [](double d) { return fixed(60 + 27 * std::cos(d * std::numbers::pi / 180.0), 2); };
  const auto y = [](double d) { return fixed(36 + 27 * std::sin(d * std::numbers::pi / 180.0), 2); };
  return "<path d=\"M" + x(from_deg) + " " + y(from_deg) + " A27 27 0 0 1 " + x(to_deg) + " " + y(to_deg) +
         "\" fill=\"none\" stroke=\"currentColor\" stroke-width=\".7\"/>";
}

std::string laurel() {
  std::string leaves;
  for (int i = 0; i < 8; ++i) {
    const double a = 104 + 17.5 * i;
    const double k = 1 - 0.045 * i;
    leaves += leaf(23.4, a, a + 24, k);
    leaves += leaf(30.6, a, a - 24, k);
  }
  for (int i = 0; i < 8; ++i) {
    const double b = 180 - (104 + 17.5 * i);
    const double k = 1 - 0.045 * i;
    leaves += leaf(23.4, b, b + 180 - 24, k);
    leaves += leaf(30.6, b, b + 180 + 24, k);
  }
  return "<svg viewBox=\"0 0 120 72\" width=\"38mm\" height=\"22.8mm\" aria-hidden=\"true\"><g "
         "fill=\"currentColor\">" +
         leaves + "</g>" + stem(98, 232) + stem(308, 82) + "<circle cx=\"60\" cy=\"" + fixed(64, 1) +
         "\" r=\"1.6\" fill=\"currentColor\"/></svg>";
}

std::string ornament(std::string_view tmpl) {
  if (tmpl == "proof") return std::string(kCheckSeal);
  if (tmpl == "thanks") return std::string(kFlourish);
  return laurel();
}

struct QrFree {
  void operator()(QRcode* code) const { QRcode_free(code); }
};

// The QR code of `text` as inline SVG, 8 units a module, no quiet zone;
// empty when it cannot be encoded.
std::string qr_svg(const std::string& text) {
  if (text.find('\0') != std::string::npos) return {};
  std::unique_ptr<QRcode, QrFree> code(QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1));
  if (!code) return {};
  const int modules = code->width;
  const std::string size = std::to_string(modules * 8);
  std::string svg = "<svg role=\"img\" aria-label=\"QR\" width=\"" + size + "\" height=\"" + size +
                    "\" viewBox=\"0 0 " + size + " " + size + "\" shape-rendering=\"crispEdges\">";
  svg += "<rect x=\"0\" y=\"0\" width=\"" + size + "\" height=\"" + size + "\" fill=\"#ffffff\"/>";
  svg += "<path fill=\"#111111\" d=\"";
  for (int y = 0; y < modules; ++y)
    for (int x = 0; x < modules; ++x)
      if ((code->data[y * modules + x] & 1) != 0)
        svg += "M" + std::to_string(x * 8) + " " + std::to_string(y * 8) + "h8v8h-8z";
  svg += "\"/></svg>";
  return svg;
}

// "host/verify" of the verification page's base address.
std::string shown_address(std::string_view base) {
  if (base.empty()) return {};
  if (const auto scheme = base.find("://"); scheme != std::string_view::npos) base.remove_prefix(scheme + 3);
  const auto slash = base.find('/');
  return std::string(base.substr(0, slash)) + "/verify";
}

std::string& base_holder() {
  static std::string base = SABLEWICK_VERIFY_BASE_DEFAULT;
  return base;
}

std::string_view style();

}  // namespace

CertLang lang_of(std::string_view text) {
  if (text == "en") return CertLang::en;
  if (text == "ja") return CertLang::ja;
  if (text == "zh") return CertLang::zh;
  return CertLang::ko;
}

std::string_view lang_code(CertLang lang) {
  static constexpr std::array<std::string_view, 4> kCodes = {"ko", "en", "ja", "zh"};
  return kCodes[li(lang)];
}

const std::string& verify_base() {
  return base_holder();
}

void set_verify_base(std::string base) {
  base_holder() = std::move(base);
}

std::string esc(std::string_view text) {
  return text::markup_escape(text);
}

std::string verify_address(std::string_view base, std::string_view asset_name) {
  static constexpr std::string_view kKeep = "-_.!~*'()";
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out(base);
  out += "?a=";
  for (const char ch : asset_name) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
        kKeep.find(ch) != std::string_view::npos) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::optional<std::string> format_date(std::string_view text, CertLang lang) {
  std::vector<std::uint32_t> parts;
  std::size_t start = 0;
  while (true) {
    const auto dash = text.find('-', start);
    std::string_view part =
        text.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start);
    if (part.starts_with('+')) part.remove_prefix(1);
    bool ok = !part.empty();
    std::uint64_t v = 0;
    for (const char c : part) {
      if (c < '0' || c > '9') {
        ok = false;
        break;
      }
      v = v * 10 + static_cast<std::uint64_t>(c - '0');
      if (v > 0xFFFFFFFFull) {
        ok = false;
        break;
      }
    }
    if (ok) parts.push_back(static_cast<std::uint32_t>(v));
    if (dash == std::string_view::npos) break;
    start = dash + 1;
  }
  if (parts.size() != 3) return std::nullopt;
  const auto y = std::to_string(parts[0]), m = std::to_string(parts[1]), d = std::to_string(parts[2]);
  switch (lang) {
    case CertLang::ko:
      return y + "년 " + m + "월 " + d + "일";
    case CertLang::en: {
      const std::string month = parts[1] >= 1 && parts[1] <= 12 ? std::string(kMonths[parts[1] - 1]) : "";
      return month + " " + d + ", " + y;
    }
    case CertLang::ja:
    case CertLang::zh:
      break;
  }
  return y + "年" + m + "月" + d + "日";
}

SheetMarks marks() {
  SheetMarks out;
  if (const auto logo = cert_assets::mark("logo")) {
    out.css += ":root{--logo:url(" + *logo + ")}";
    out.has_logo = true;
  }
  if (const auto stamp = cert_assets::mark("stamp")) {
    out.css += ":root{--stamp:url(" + *stamp + ")}";
    out.has_stamp = true;
  }
  return out;
}

Result<Json> done_entry(const std::string& id) {
  auto entry = create_history::create_history_get(id);
  if (!entry) return fail(entry.error());
  if (text_of(*entry, "status") != "done") return fail(std::string(kNotDone));
  return entry;
}

std::string sheet(const Json& entry, std::string_view tmpl, CertLang lang, const SheetInput& input,
                  const SheetMarks& marks) {
  const auto& texts =
      kDocs[static_cast<std::size_t>(text_of(entry, "kind") == "work" ? Doc::authenticity : doc_of(tmpl))]
           [li(lang)];
  const auto& labels = kLabels[li(lang)];
  static constexpr std::array<std::string_view, 4> kEnglishTitles = {
      "Certificate of Authenticity", "Letter of Appreciation", "Certificate", "Certificate of Completion"};
  const std::string_view english = kEnglishTitles[static_cast<std::size_t>(
      text_of(entry, "kind") == "work" ? Doc::authenticity : doc_of(tmpl))];

  Json row = Json::object();
  if (entry.is_object()) {
    const auto rows = entry.find("rows");
    if (rows != entry.end() && rows->is_array() && input.row < rows->size() && (*rows)[input.row].is_object())
      row = (*rows)[input.row];
  }
  std::string course = text_of(row, "course");
  if (course.empty()) course = title_of(entry);
  const std::string grade = text_of(row, "grade");
  const std::string number = text_of(row, "number");
  std::string date = text_of(row, "date");
  if (date.empty()) date = text_of(entry, "issued_on");
  std::string body = text_of(entry, "description");
  if (body.empty()) {
    body = texts.body;
  } else {
    replace_all(body, "{이름}", input.recipient);
    replace_all(body, "{name}", input.recipient);
    replace_all(body, "{과정}", course);
    replace_all(body, "{course}", course);
  }
  const bool photo_slot = entry.is_object() && entry.contains("photo_slot") && entry["photo_slot"] == true;
  const std::string issuer = text_of(entry, "issuer");
  const std::string signer = text_of(entry, "signer");
  const std::string fingerprint = text_of(entry, "fingerprint");
  const std::string orn = ornament(tmpl);
  const std::string line = "<span class=\"line\"></span>";

  std::string photo_box;
  if (photo_slot) {
    photo_box = input.photo
                    ? "<figure class=\"photo\"><img src=\"" + esc(*input.photo) + "\" alt=\"\"></figure>"
                    : "<figure class=\"photo empty\"><span>" + std::string(labels.photo) + "</span></figure>";
  }
  std::string date_cell;
  if (date.empty())
    date_cell = line;
  else if (auto shown = format_date(date, lang))
    date_cell = esc(*shown);
  else
    date_cell = esc(date);
  std::string signer_cell = esc(signer);
  if (signer.empty() && !marks.has_stamp) signer_cell = line;
  std::string seal;
  if (marks.has_stamp)
    seal = "<span class=\"seal\"><i class=\"stamp\"></i></span>";
  else if (!signer.empty())
    seal = "<span class=\"seal none\">" + std::string(labels.seal) + "</span>";

  const std::string base = verify_base();
  const std::string address = shown_address(base);
  const std::string qr = base.empty() ? std::string() : qr_svg(verify_address(base, input.asset_name));
  const std::string fp_class = fingerprint.empty() ? " none" : "";

  std::string s;
  s += "<section class=\"sheet t-" + std::string(tmpl) + (photo_slot ? " has-photo" : "") +
       "\"><div class=\"frame\" aria-hidden=\"true\"><i></i><i></i><i></i><i></i></div>\n";
  s += "<div class=\"wm\" aria-hidden=\"true\">" +
       (marks.has_logo ? std::string("<i class=\"logo\"></i>") : orn) + "</div>" + photo_box + "\n";
  s += "<div class=\"inner\">\n";
  s += "<header class=\"head\"><div class=\"mark\">" +
       (marks.has_logo ? std::string("<i class=\"logo\" role=\"img\" aria-label=\"logo\"></i>") : orn) +
       "</div>" + (lang == CertLang::en ? std::string() : "<p class=\"eyebrow\">" + esc(english) + "</p>") +
       "<h1 class=\"doc" + (lang == CertLang::en ? " latin" : "") + "\">" + std::string(texts.title) +
       "</h1><div class=\"rule\" aria-hidden=\"true\"></div></header>\n";
  s += "<div class=\"who\"><span class=\"label\">" + std::string(texts.who) + "</span><p class=\"name" +
       name_class(input.recipient) + "\">" +
       (input.recipient.empty() ? std::string("<span class=\"blank\"></span>") : esc(input.recipient)) +
       "</p></div>\n";
  s += "<dl class=\"facts\">" + fact(texts.first, course, width_of(course) > 30) +
       fact(labels.grade, grade, false) + fact(labels.number, number, true) + "</dl>\n";
  s += "<p class=\"body\">" + esc(body) + "</p>\n";
  s += "<div class=\"sign\">\n";
  s += "<div class=\"cell date\"><span class=\"label\">" + std::string(labels.date) +
       "</span><span class=\"v\">" + date_cell + "</span></div>\n";
  s += "<div class=\"cell issuer\"><span class=\"label\">" + std::string(labels.issuer) +
       "</span><span class=\"v\">" + (issuer.empty() ? line : esc(issuer)) + "</span></div>\n";
  s += "<div class=\"cell sig\"><span class=\"label\">" + std::string(labels.signature) +
       "</span><span class=\"v\">" + signer_cell + seal + "</span></div>\n";
  s += "</div>\n";
  s += "<footer class=\"proof\"><div><dl><dt>" + std::string(labels.cert_no) + "</dt><dd>" +
       esc(input.asset_name) + "</dd><dt>" + std::string(labels.verify_at) + "</dt><dd>" + esc(address) +
       "</dd><dt class=\"fpk" + fp_class + "\">" + std::string(labels.fingerprint) + "</dt><dd class=\"fp" +
       fp_class + "\">" + esc(fingerprint) + "</dd></dl>\n";
  s += "<p class=\"how\">" + esc(qr_sentence(lang, address)) +
       (fingerprint.empty() ? std::string() : " " + std::string(labels.fingerprint_sentence)) +
       "</p></div><div class=\"qr\">" + qr + "</div></footer>\n";
  s += "</div></section>";
  return s;
}

Result<SheetBatch> sheets_of(const Json& entry, std::string_view lang, bool preview, bool one,
                             std::size_t index, const SheetMarks& marks) {
  const std::string kind = text_of(entry, "kind");
  if (kind != "work" && kind != "certificate") return fail(std::string(kNotPrintable));
  const std::string own_lang = text_of(entry, "lang");
  const CertLang language = lang_of(own_lang.empty() ? lang : std::string_view(own_lang));
  std::string tmpl = "proof";
  if (kind == "certificate") {
    tmpl = text_of(entry, "template");
    if (tmpl != "proof" && tmpl != "course" && tmpl != "thanks") tmpl = "course";
  }
  const auto names = texts_of(entry, "names");
  if (names.empty()) return fail(std::string(kNoNames));
  const auto recipients = texts_of(entry, "recipients");
  std::vector<std::size_t> indices;
  if (preview) {
    indices.push_back(0);
  } else if (one) {
    if (index >= names.size()) return fail(std::string(kNoSuchSheet));
    indices.push_back(index);
  } else {
    for (std::size_t i = 0; i < names.size(); ++i)
      indices.push_back(i);
  }
  SheetBatch batch;
  batch.language = language;
  batch.count = indices.size();
  const std::string id = text_of(entry, "id");
  for (const auto i : indices) {
    SheetInput input;
    input.asset_name = names[i];
    input.recipient = i < recipients.size() ? recipients[i] : std::string();
    input.row = i;
    if (preview) {
      if (entry.contains("preview_photo") && entry["preview_photo"].is_string())
        input.photo = entry["preview_photo"].get<std::string>();
    } else {
      input.photo = cert_assets::photo(id, i);
    }
    batch.html += sheet(entry, tmpl, language, input, marks);
  }
  return batch;
}

std::string document(CertLang lang, std::string_view title, std::string_view sheets, std::size_t count,
                     bool preview, const SheetMarks& marks) {
  const auto& labels = kLabels[li(lang)];
  std::string bar;
  if (!preview) {
    std::string pages(labels.pages);
    replace_all(pages, "{0}", std::to_string(count));
    bar = "<div class=\"bar\"><span>" + esc(pages) + "</span><span>" + std::string(labels.hint) +
          "</span><button type=\"button\" onclick=\"window.print()\">" + std::string(labels.button) +
          "</button></div>";
  }
  std::string out = "<!doctype html><html lang=\"" + std::string(lang_code(lang)) +
                    "\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
                    "content=\"width=device-width,initial-scale=1\"><meta name=\"referrer\" "
                    "content=\"no-referrer\"><title>" +
                    esc(title) + "</title><style>";
  if (!preview) out += cert_assets::font_css();
  out += style();
  out += marks.css;
  out += "</style></head><body";
  if (preview) out += " class=\"preview\"";
  out += ">" + bar + "<main>";
  out += sheets;
  out += "</main></body></html>";
  return out;
}

Result<std::string> render_one(const Json& entry, std::string_view lang, bool preview, bool one,
                               std::size_t index) {
  const auto m = marks();
  auto batch = sheets_of(entry, lang, preview, one, index, m);
  if (!batch) return fail(batch.error());
  return document(batch->language, title_of(entry), batch->html, batch->count, preview, m);
}

}  // namespace certificate

// Printouts, previews and saved files.
namespace certificate {
namespace {

constexpr std::string_view kTooManyPrints = "한 번에 기록 {0}건까지 묶어 인쇄할 수 있어요.";
constexpr std::string_view kBrowserFailed = "브라우저를 열지 못했어요: ";
constexpr std::string_view kOpenFailed = "파일을 열지 못했어요: ";
constexpr std::string_view kBadPreviewName = "미리보기 이름을 확인해 주세요.";
constexpr std::string_view kTooLarge = "파일이 너무 커요.";
constexpr std::string_view kUnreadable = "파일을 읽지 못했어요.";
constexpr std::string_view kBadFileName = "파일 이름이 올바르지 않아요.";
constexpr std::string_view kBadSampleName = "샘플 파일 이름이 올바르지 않아요.";
constexpr std::string_view kNoSampleSlot = "다운로드 폴더에 샘플 파일을 만들지 못했어요.";
constexpr std::string_view kUnknownFile = "알 수 없는 파일이에요.";
constexpr std::string_view kNotASample = "방금 받은 샘플 파일만 열 수 있어요.";
constexpr std::string_view kSampleStem = "증서_명단_샘플";

std::mutex SAMPLES_LOCK;
std::vector<std::filesystem::path> SAMPLES;

// Runs the desktop's opener on the file; the failure is the system's own text.
Result<void> open_file(const std::filesystem::path& file) {
  const std::string opener = https::setting("SABLEWICK_FILE_OPENER", "/usr/bin/xdg-open");
  const auto ran = proc::run({opener, file.string()});
  if (!ran) return fail(ran.error().message());
  if (ran->timed_out) return fail(opener + ": 응답이 없어요");
  if (ran->exit_code != 0) {
    const auto why = text::trim(ran->err);
    if (!why.empty()) return fail(std::string(why));
    if (ran->signal != 0) return fail("신호 " + std::to_string(ran->signal));
    return fail("종료 코드 " + std::to_string(ran->exit_code));
  }
  return {};
}

Json path_answer(const std::filesystem::path& path) {
  return Json{{"path", text::utf8_lossy(path.string())}};
}

// Each code point of well-formed UTF-8; false for anything else.
bool for_each_code_point(std::string_view s, const std::function<void(char32_t)>& each) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    char32_t cp = n == 1 ? c : c & (0x7f >> n);
    for (std::size_t k = 1; k < n; ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3f);
    each(cp);
    i += n;
  }
  return true;
}

// A short single-line text: at most 120 characters, none below 32 and none
// from 127 to 159.
bool plain_short_text(std::string_view s) {
  if (!text::utf8_valid(s)) return false;
  std::size_t count = 0;
  bool clean = true;
  for_each_code_point(s, [&](char32_t cp) {
    ++count;
    if (cp < 32 || (cp >= 127 && cp <= 159)) clean = false;
  });
  return clean && count <= 120;
}

// Creates `path` only when nothing of that name exists and writes all bytes;
// a file that could not be written whole is taken away again.
bool create_new(const std::filesystem::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const auto n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  const bool closed = ::close(fd) == 0;
  if (done == bytes.size() && closed) return true;
  ::unlink(path.c_str());
  return false;
}

}  // namespace

std::filesystem::path shared_path(std::string_view id, std::string_view suffix) {
  return paths::app_dir() / "printouts" / ("certificate-" + std::string(id) + "-" + std::string(suffix));
}

std::filesystem::path downloads_folder() {
  return paths::download_dir().value_or(paths::home());
}

Result<Json> create_print(const std::string& id, std::string_view lang, std::optional<std::uint64_t> index) {
  auto entry = done_entry(id);
  if (!entry) return fail(entry.error());
  auto html = render_one(*entry, lang, false, index.has_value(), static_cast<std::size_t>(index.value_or(0)));
  if (!html) return fail(html.error());
  const std::string file = index ? "certificate-" + id + "-" + std::to_string(*index + 1) + ".html"
                                 : "certificate-" + id + ".html";
  const auto path = paths::app_dir() / "printouts" / file;
  if (auto wrote = create_history::write_private(path, *html); !wrote) return fail(wrote.error());
  if (auto opened = open_file(path); !opened) return fail(std::string(kBrowserFailed) + opened.error());
  return path_answer(path);
}

Result<std::filesystem::path> write_print_many(const std::vector<std::string>& ids, std::string_view lang) {
  if (ids.empty() || ids.size() > kPrintManyLimit) {
    std::string sentence(kTooManyPrints);
    replace_all(sentence, "{0}", std::to_string(kPrintManyLimit));
    return fail(sentence);
  }
  std::vector<Json> entries;
  for (const auto& id : ids) {
    auto entry = done_entry(id);
    if (!entry) return fail(entry.error());
    entries.push_back(std::move(*entry));
  }
  const auto m = marks();
  std::string sheets;
  std::size_t count = 0;
  CertLang language = CertLang::ko;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    auto batch = sheets_of(entries[i], lang, false, false, 0, m);
    if (!batch) return fail(batch.error());
    if (i == 0) language = batch->language;
    sheets += batch->html;
    count += batch->count;
  }
  const auto path = shared_path(ids.front(), "all.html");
  const auto html = document(language, title_of(entries.front()), sheets, count, false, m);
  if (auto wrote = create_history::write_private(path, html); !wrote) return fail(wrote.error());
  return path;
}

Result<Json> create_print_many(const std::vector<std::string>& ids, std::string_view lang) {
  auto path = write_print_many(ids, lang);
  if (!path) return fail(path.error());
  if (auto opened = open_file(*path); !opened) return fail(std::string(kBrowserFailed) + opened.error());
  return path_answer(*path);
}

Result<Json> create_certificate_preview(const Json& entry, std::string_view lang) {
  static const Json kNull = nullptr;
  const bool object = entry.is_object();
  const auto field = [&](const char* key) -> const Json* {
    if (!object) return nullptr;
    const auto it = entry.find(key);
    return it == entry.end() ? nullptr : &*it;
  };
  const Json* kind_value = field("kind");
  const std::string kind = kind_value && kind_value->is_string() ? kind_value->get<std::string>() : "";
  const Json* details = field("details");
  auto preview = create_history::clean_details(details ? *details : kNull, kind);
  if (!preview) return fail(preview.error());
  for (const char* key : {"kind", "title", "fingerprint"}) {
    const Json* value = field(key);
    if (value && value->is_string() && plain_short_text(value->get_ref<const std::string&>()))
      (*preview)[key] = *value;
  }
  const Json* names = field("names");
  if (!names || !names->is_array() || names->empty() || !(*names)[0].is_string())
    return fail(std::string(kBadPreviewName));
  const auto& first = (*names)[0].get_ref<const std::string&>();
  if (first.empty() || first.size() > 40) return fail(std::string(kBadPreviewName));
  (*preview)["names"] = Json::array({first});
  if (const Json* photo = field("preview_photo"); photo && photo->is_string()) {
    const auto& url = photo->get_ref<const std::string&>();
    if (auto image = cert_assets::image_from_data_url(url, cert_assets::kPhotoLimit); !image)
      return fail(image.error());
    (*preview)["preview_photo"] = url;
  }
  auto html = render_one(*preview, lang, true, false, 0);
  if (!html) return fail(html.error());
  return Json(std::move(*html));
}

Result<Json> certificate_file_save(std::string_view kind, std::string_view name, std::string_view data,
                                   bool open) {
  if (data.size() >= kSaveLimit) return fail(std::string(kTooLarge));
  const auto bytes = cert_assets::b64_decode(data);
  if (!bytes) return fail(std::string(kUnreadable));
  std::filesystem::path path;
  if (kind == "list") {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return fail(std::string(kBadFileName));
    const std::string ext(name.substr(dot + 1));
    if (ext != "csv" && ext != "xlsx") return fail(std::string(kBadFileName));
    const std::string id(name.substr(0, dot));
    if (auto entry = done_entry(id); !entry) return fail(entry.error());
    path = shared_path(id, "list." + ext);
    if (auto wrote = create_history::write_private(path, *bytes); !wrote) return fail(wrote.error());
  } else if (kind == "sample") {
    const std::string stem(kSampleStem);
    std::string ext;
    if (name == stem + ".csv")
      ext = "csv";
    else if (name == stem + ".xlsx")
      ext = "xlsx";
    else
      return fail(std::string(kBadSampleName));
    const auto folder = downloads_folder();
    bool made = false;
    for (int k = 1; k <= 99 && !made; ++k) {
      path = folder / (k == 1 ? stem + "." + ext : stem + " (" + std::to_string(k) + ")." + ext);
      made = create_new(path, *bytes);
    }
    if (!made) return fail(std::string(kNoSampleSlot));
    remember_sample(path);
  } else {
    return fail(std::string(kUnknownFile));
  }
  if (open) {
    if (auto opened = open_file(path); !opened) return fail(std::string(kOpenFailed) + opened.error());
  }
  Json answer = path_answer(path);
  answer["where"] =
      path.has_parent_path() ? Json(text::utf8_lossy(path.parent_path().string())) : Json(nullptr);
  return answer;
}

void remember_sample(const std::filesystem::path& path) {
  std::lock_guard lock(SAMPLES_LOCK);
  if (SAMPLES.size() >= kSampleSlots) SAMPLES.clear();
  SAMPLES.push_back(path);
}

Result<void> certificate_sample_open(const std::string& path) {
  const std::filesystem::path wanted(path);
  {
    std::lock_guard lock(SAMPLES_LOCK);
    if (std::find(SAMPLES.begin(), SAMPLES.end(), wanted) == SAMPLES.end())
      return fail(std::string(kNotASample));
  }
  if (auto opened = open_file(wanted); !opened) return fail(std::string(kOpenFailed) + opened.error());
  return {};
}

void register_commands(lib::Table& table) {
  table.sync_blocking("create_print", {"id", "lang", "index"},
                      [](std::string id, std::string lang, std::optional<std::uint64_t> index) {
                        return create_print(id, lang, index);
                      });
  table.sync_blocking(
      "create_print_many", {"ids", "lang"},
      [](std::vector<std::string> ids, std::string lang) { return create_print_many(ids, lang); });
  table.sync_blocking("create_certificate_preview", {"entry", "lang"},
                      [](Json entry, std::string lang) { return create_certificate_preview(entry, lang); });
  table.sync_blocking("certificate_file_save", {"kind", "name", "data", "open"},
                      [](std::string kind, std::string name, std::string data, bool open) {
                        return certificate_file_save(kind, name, data, open);
                      });
  table.sync_blocking("certificate_sample_open", {"path"}, [](std::string path) -> Result<Json> {
    if (auto opened = certificate_sample_open(path); !opened) return fail(opened.error());
    return Json(nullptr);
  });
}

}  // namespace certificate

namespace certificate {
namespace {

// One stylesheet for preview, printout and PDF. It loads nothing from outside
// the document: fonts arrive as data URLs, the logo and seal as --logo and
// --stamp.
constexpr std::string_view kStyle = R"css(@page{size:A4;margin:0}
*,*::before,*::after{box-sizing:border-box}
html{-webkit-print-color-adjust:exact;print-color-adjust:exact}
:root{--serif:"SW Cert Serif","AppleMyungjo","Batang","바탕","Noto Serif CJK KR","Noto Serif KR","Hiragino Mincho ProN","Yu Mincho","Songti SC","STSong",Georgia,"Times New Roman",serif;--latin:"Cormorant Garamond","SW Cert Serif",Georgia,"Times New Roman",serif;--sans:system-ui,-apple-system,"Segoe UI","Apple SD Gothic Neo","Malgun Gothic","Noto Sans CJK KR","SW Cert Serif",sans-serif;--mono:ui-monospace,"SF Mono",Menlo,Consolas,"DejaVu Sans Mono","SW Cert Serif",monospace}
:root:lang(ja){--serif:"SW Cert Serif","Hiragino Mincho ProN","Yu Mincho","YuMincho","MS PMincho","Noto Serif CJK JP",serif}
:root:lang(zh){--serif:"SW Cert Serif","Songti SC","STSong","SimSun","Noto Serif CJK SC",serif}
body{margin:0;background:#e7e4de;font-family:var(--serif);color:#221d17}
.none{display:none!important}
.bar{position:sticky;top:0;z-index:10;display:flex;align-items:center;justify-content:center;gap:18px;padding:10px 16px;background:rgba(231,228,222,.96);font:13px/1.5 var(--sans);color:#4d463d}
.bar button{font:600 13px var(--sans);color:#fff;background:#221d17;border:0;border-radius:999px;padding:8px 18px;cursor:pointer}
main{display:flex;flex-direction:column;align-items:center;gap:28px;padding:28px 0}
.sheet{--ink:#221d17;--soft:#4d463d;--muted:#857b6d;--line:#d6ccbb;--accent:#8a6a2f;--accent2:#b89a5e;--paper:#fffdf8;--tint:#f7f1e5;position:relative;width:210mm;height:296.6mm;overflow:hidden;background:var(--paper);color:var(--ink);box-shadow:0 2px 18px rgba(34,29,23,.16)}
.sheet.t-proof{--accent:#1d3557;--accent2:#b08d3c;--line:#c8d0dc;--muted:#6b7686;--paper:#ffffff;--tint:#eef2f7}
.sheet.t-thanks{--accent:#6d2e46;--accent2:#b98a78;--line:#dfccbf;--muted:#8b7470;--paper:#fbf6ef;--tint:#f5ebe0}
.frame{position:absolute;inset:0;pointer-events:none}
.frame i{position:absolute;display:block}
.wm{position:absolute;left:50%;top:52%;width:118mm;height:118mm;transform:translate(-50%,-50%);opacity:.055;color:var(--accent);display:flex;align-items:center;justify-content:center;pointer-events:none}
.wm svg{width:100%;height:100%}
.wm .logo{display:block;width:100%;height:100%;background:var(--logo) center/contain no-repeat;filter:grayscale(1)}
.inner{position:absolute;inset:30mm 26mm 20mm;display:flex;flex-direction:column;align-items:center;text-align:center}
.head{display:flex;flex-direction:column;align-items:center;width:100%}
.has-photo .head{padding:0 34mm}
.mark{height:20mm;display:flex;align-items:center;justify-content:center;color:var(--accent)}
.mark svg{max-height:20mm}
.mark .logo{display:block;width:60mm;height:20mm;background:var(--logo) center/contain no-repeat}
.eyebrow{margin:4mm 0 0;font:italic 300 11.5pt var(--latin);letter-spacing:.22em;color:var(--muted)}
.doc{margin:3mm 0 0;font:700 31pt/1.2 var(--serif);letter-spacing:.42em;margin-right:-.42em}
.doc.latin{font:600 27pt/1.2 var(--latin);letter-spacing:.06em;margin-right:-.06em}
.rule{position:relative;width:52mm;height:0;border-top:.3mm solid var(--accent2);margin:5mm 0 0}
.rule::after{content:"";position:absolute;left:50%;top:50%;width:2.2mm;height:2.2mm;background:var(--paper);border:.3mm solid var(--accent2);transform:translate(-50%,-50%) rotate(45deg)}
.photo{position:absolute;left:24mm;top:26mm;width:30mm;height:40mm;margin:0;border:.25mm solid var(--line);background:#fff;overflow:hidden;display:flex;align-items:center;justify-content:center}
.photo img{width:100%;height:100%;object-fit:cover;display:block}
.photo.empty{border:.3mm dashed var(--line)}
.photo.empty span{font:8pt var(--sans);color:var(--muted);letter-spacing:.1em}
.t-proof .photo{top:30mm}
.who{margin-top:auto;display:flex;flex-direction:column;align-items:center}
.who .label{font:9.5pt var(--serif);letter-spacing:.3em;color:var(--muted)}
.name{margin:2mm 0 0;min-width:100mm;max-width:158mm;padding:0 4mm 2mm;border-bottom:.25mm solid var(--line);font:700 34pt/1.25 var(--serif);overflow-wrap:anywhere}
.name.latin{font:600 32pt/1.25 var(--latin)}
.name.long{font-size:26pt}
.name.xlong{font-size:20pt}
.name.xxlong{font-size:16pt}
.name .blank{display:inline-block;width:90mm;height:1.25em}
.facts{display:grid;grid-template-columns:auto auto;justify-content:center;column-gap:6mm;row-gap:1.6mm;max-width:150mm;margin:8mm auto 0}
.facts div{display:contents}
.facts dt{text-align:right;font:10pt var(--serif);color:var(--muted);letter-spacing:.12em;align-self:baseline}
.facts dd{margin:0;text-align:left;font:700 15pt/1.35 var(--serif);align-self:baseline;overflow-wrap:anywhere}
.facts dd.small{font:400 12pt/1.45 var(--serif)}
.body{max-width:132mm;margin:9mm auto 0;font-size:12.5pt;line-height:1.95;color:var(--soft);white-space:pre-line;word-break:keep-all;overflow-wrap:anywhere}
.t-thanks .body{font-size:13pt;line-height:2.05}
.sign{margin-top:auto;width:100%;display:grid;grid-template-columns:1fr 1.35fr 1.15fr;align-items:end;padding-top:8mm}
.cell{display:flex;flex-direction:column;align-items:center;gap:2mm;padding:0 3mm;min-height:17mm;justify-content:flex-end}
.cell+.cell{border-left:.2mm solid var(--line)}
.cell .label{font:8.5pt var(--serif);letter-spacing:.2em;color:var(--muted)}
.cell .v{position:relative;font:600 12pt var(--serif);display:inline-flex;align-items:center}
.issuer .v{font:800 14pt var(--serif)}
.seal{display:inline-flex;align-items:center;justify-content:center;width:17mm;height:17mm;margin-left:-2mm;position:relative}
.seal .stamp{display:block;width:19mm;height:19mm;flex:none;background:var(--stamp) center/contain no-repeat;mix-blend-mode:multiply}
.seal.none{width:auto;height:auto;margin-left:1.5mm;font:400 10pt var(--serif);color:var(--muted)}
.line{display:inline-block;width:32mm;height:6mm;border-bottom:.25mm solid var(--ink)}
.proof{width:100%;margin-top:8mm;padding-top:4mm;border-top:.2mm solid var(--line);display:flex;justify-content:space-between;align-items:flex-end;gap:6mm;text-align:left}
.proof dl{margin:0;display:grid;grid-template-columns:auto 1fr;column-gap:3mm;row-gap:.8mm}
.proof dt{font:7.2pt var(--sans);color:var(--muted);letter-spacing:.04em}
.proof dd{margin:0;font:7.8pt var(--mono);color:var(--ink);overflow-wrap:anywhere}
.proof dd.fp{font-size:7pt}
.how{margin:2mm 0 0;font:7.2pt/1.55 var(--sans);color:var(--muted)}
.qr{flex:none;width:25mm;height:25mm;padding:1mm;background:#fff}
.qr svg{display:block;width:100%;height:100%}
.t-course .frame i:nth-child(1){inset:9mm;border:.9mm solid var(--accent2)}
.t-course .frame i:nth-child(2){inset:11.6mm;border:.25mm solid var(--accent2)}
.t-course .frame i:nth-child(3),.t-course .frame i:nth-child(4){inset:0}
.t-course .frame i:nth-child(3)::before,.t-course .frame i:nth-child(3)::after,.t-course .frame i:nth-child(4)::before,.t-course .frame i:nth-child(4)::after{content:"";position:absolute;width:4mm;height:4mm;background:var(--accent2);transform:translate(-50%,-50%) rotate(45deg)}
.t-course .frame i:nth-child(3)::before{left:7.2mm;top:7.2mm}
.t-course .frame i:nth-child(3)::after{right:7.2mm;top:7.2mm;transform:translate(50%,-50%) rotate(45deg)}
.t-course .frame i:nth-child(4)::before{left:7.2mm;bottom:7.2mm;top:auto;transform:translate(-50%,50%) rotate(45deg)}
.t-course .frame i:nth-child(4)::after{right:7.2mm;bottom:7.2mm;transform:translate(50%,50%) rotate(45deg)}
.t-proof .frame i:nth-child(1){left:0;right:0;top:0;height:15mm;background:var(--accent);border-bottom:1.4mm solid var(--accent2);height:16.4mm}
.t-proof .frame i:nth-child(2){inset:22mm 10mm 10mm;border:.3mm solid var(--line)}
.t-proof .frame i:nth-child(3){left:0;right:0;bottom:0;height:4mm;background:var(--accent)}
.t-proof .frame i:nth-child(4){display:none}
.t-proof .inner{top:32mm}
.t-proof .eyebrow{font:400 10pt var(--sans);letter-spacing:.34em;text-transform:uppercase;font-style:normal}
.t-proof .doc{color:var(--accent)}
.t-proof .proof{background:var(--tint);border-top:0;padding:3mm 4mm;border-radius:1mm}
.t-thanks .frame i:nth-child(1){inset:10mm;border:.5mm solid var(--accent2);border-radius:5mm}
.t-thanks .frame i:nth-child(2){inset:12.5mm;border:.2mm solid var(--accent2);border-radius:3.5mm}
.t-thanks .frame i:nth-child(3),.t-thanks .frame i:nth-child(4){inset:0}
.t-thanks .frame i:nth-child(3)::before,.t-thanks .frame i:nth-child(3)::after,.t-thanks .frame i:nth-child(4)::before,.t-thanks .frame i:nth-child(4)::after{content:"";position:absolute;width:16mm;height:16mm;border:.3mm solid var(--accent2);border-radius:50%}
.t-thanks .frame i:nth-child(3)::before{left:4mm;top:4mm}
.t-thanks .frame i:nth-child(3)::after{right:4mm;top:4mm}
.t-thanks .frame i:nth-child(4)::before{left:4mm;bottom:4mm}
.t-thanks .frame i:nth-child(4)::after{right:4mm;bottom:4mm}
body.preview{background:#fff}
body.preview main{padding:0;gap:0}
body.preview .sheet{box-shadow:none}
@media print{body{background:none}.bar{display:none}main{display:block;padding:0}.sheet{box-shadow:none;break-after:page;page-break-after:always}.sheet:last-child{break-after:auto;page-break-after:auto}}
)css";

std::string_view style() {
  return kStyle;
}

}  // namespace
}  // namespace certificate
