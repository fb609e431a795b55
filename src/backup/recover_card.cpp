/*
 * Gathers the recovery card as JSON, renders that JSON as one HTML page, writes the page to disk
 * and hands it to the desktop's opener; it also answers a fixed plan for a lost phone. Printing
 * runs these steps in a row on a freshly gathered card, and the first failed write or open ends
 * the run with a sentence for the user. The renderer checks the type of what it reads from the
 * JSON, so a card with gaps still gives a whole page. Nothing but constants is kept between calls.
 */
#include "backup/recover_card.h"

#include <fstream>
#include <system_error>

#include <cerrno>
#include <cstring>

#include "backup/recover.h"
#include "common/https.h"
#include "common/json.h"
#include "common/proc.h"
#include "common/text.h"
#include "host/paths.h"
#include "shop/shop.h"

namespace recover {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kCardFile = "복구카드.html";
// This desktop prints with Ctrl+P; the sheet and the answer say so.
constexpr std::string_view kPrintSay = "브라우저에서 열었습니다. Ctrl+P 를 누르면 인쇄됩니다.";
// Shown on screen only: the sheet's print style hides the paragraph that holds this text.
constexpr std::string_view kPrintTip = "인쇄하려면 Ctrl+P 를 누르세요. 이 파일은 지워도 프로그램에서 다시 만들 수 있습니다.";
constexpr std::string_view kWriteFailed = "파일을 쓰지 못했습니다: ";
constexpr std::string_view kOpenFailed = "브라우저를 열지 못했습니다: ";

// The order is part of the content: the sheet puts these in an ordered list, so a sentence's
// position here becomes its printed number, 1 to 6.
constexpr std::string_view kSteps[] = {
    "새 컴퓨터에 레이븐 노드와 이 프로그램을 설치합니다.",
    "노드를 아직 켜지 마세요.",
    "이 프로그램을 열고 [이 컴퓨터] → [되돌리기]에서 백업 폴더를 고릅니다.",
    "회원 수와 메뉴 개수가 맞는지 눈으로 확인하고 되돌립니다.",
    "노드를 켭니다. 장부를 따라잡는 동안에도 주문은 받을 수 있습니다.",
    "폰 QR을 다시 뽑아 직원들에게 나눠 줍니다 — 옛 QR은 더 이상 안 됩니다.",
};
constexpr std::string_view kWarnings[] = {
    "지갑 암호와 12단어는 이 종이에 적지 마세요. 따로, 다른 장소에 두세요.",
    "백업 폴더가 이 컴퓨터 안에만 있으면 컴퓨터와 함께 사라집니다. USB나 다른 컴퓨터에도 옮겨 두세요.",
};

// Element text only: the sheet puts no value into an attribute, so quotes
// stay as they are.
std::string card_escape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  // Going byte by byte is sound for UTF-8, because the bytes of a Korean character are all 0x80 or
  // above and never equal one of the three marks. One pass also keeps the "&" of an inserted
  // entity from being escaped again: "A&B <1>" becomes "A&amp;B &lt;1&gt;".
  for (char c : s) {
    if (c == '&')
      out += "&amp;";
    else if (c == '<')
      out += "&lt;";
    else if (c == '>')
      out += "&gt;";
    else
      out += c;
  }
  return out;
}

// An empty string counts as missing, as does a value of another type, so the fallback covers an
// unnamed shop as well as an absent one.
std::string text_or(const Json& v, std::string_view fallback) {
  if (v.is_string() && !v.get_ref<const std::string&>().empty()) return v.get<std::string>();
  return std::string(fallback);
}

// Returns a reference into `obj`, or to one shared null, so `obj` must outlive the result; do not
// pass a temporary and keep the answer. Since null is not an object, lookups can be chained: the
// "name" of an absent "node" is null again and needs no check in between.
const Json& member(const Json& obj, const char* key) {
  static const Json kNull;
  if (!obj.is_object()) return kNull;
  const auto it = obj.find(key);
  return it == obj.end() ? kNull : *it;
}

// Builds the inside of a list element and escapes each entry itself. Anything but an array gives
// an empty string, and entries that are not strings are skipped.
std::string items_of(const Json& list) {
  std::string out;
  if (!list.is_array()) return out;
  for (const auto& item : list)
    if (item.is_string()) out += "<li>" + card_escape(item.get_ref<const std::string&>()) + "</li>";
  return out;
}


}  // namespace

// The results are told apart in order: the opener could not be run, it gave no answer in time, or
// it ended with a code other than 0.
Result<void> open_with_desktop(const fs::path& file) {
  const std::string opener = https::setting("SABLEWICK_FILE_OPENER", "/usr/bin/xdg-open");
  const auto ran = proc::run({opener, file.string()});
  if (!ran) return fail(std::string(kOpenFailed) + ran.error().message());
  if (ran->timed_out) return fail(std::string(kOpenFailed) + opener + ": 응답이 없습니다");
  if (ran->exit_code != 0) {
    // The opener's own error text says most, so it goes first; then the signal, then the bare
    // code. With blank error text, no signal and code 3, the sentence ends in "종료 코드 3".
    const auto why = text::trim(ran->err);
    if (!why.empty()) return fail(std::string(kOpenFailed) + std::string(why));
    if (ran->signal != 0) return fail(std::string(kOpenFailed) + "신호 " + std::to_string(ran->signal));
    return fail(std::string(kOpenFailed) + "종료 코드 " + std::to_string(ran->exit_code));
  }
  return {};
}

Json recovery_card() {
  Json card = Json::object();
  card["node"] = node_identity();
  const Json shop = shop::shop_load();
  // A shop that is not an object or has no name is stored as "", which the sheet later prints as
  // "-".
  card["shop_name"] = shop.is_object() && shop.contains("name") ? shop["name"] : Json("");
  card["backup_folder"] = text::path_text(paths::app_dir() / "backups");
  Json steps = Json::array();
  for (auto s : kSteps)
    steps.push_back(std::string(s));
  card["steps"] = std::move(steps);
  Json warnings = Json::array();
  for (auto w : kWarnings)
    warnings.push_back(std::string(w));
  card["warnings"] = std::move(warnings);
  return card;
}

// Depends on the card and the date alone, reading no files, so the same input gives the same page.
// With an empty card the shop reads "-", the node "(이름 없음)", and the id, folder and both lists
// stay blank.
std::string recovery_card_html(const Json& card, std::string_view now_ymd) {
  const std::string shop = card_escape(text_or(member(card, "shop_name"), "-"));
  const std::string when = card_escape(now_ymd);
  const Json& node = member(card, "node");
  const std::string node_name = card_escape(text_or(member(node, "name"), "(이름 없음)"));
  const Json& id = member(node, "id");
  // Values are escaped once, here at the top; the lines below join them as they are. A new value
  // put on the sheet needs the same treatment before it is joined.
  const std::string node_id = card_escape(id.is_string() ? id.get_ref<const std::string&>() : std::string());
  const Json& folder = member(card, "backup_folder");
  const std::string place = card_escape(folder.is_string() ? folder.get_ref<const std::string&>() : std::string());

  std::string out;
  out += "<!doctype html>\n<html lang=\"ko\">\n<head>\n<meta charset=\"utf-8\">\n";
  out += "<title>복구 카드 — " + shop + "</title>\n";
  // The style sits inside the page, so the file needs no other beside it. A node id or folder path
  // may be one long run without spaces; break-all lets it wrap within its cell instead of running
  // off the A4 page.
  out +=
      "<style>\n"
      "@page { size: A4; margin: 18mm; }\n"
      "body { color: #000; font-size: 12pt; line-height: 1.75; "
      "font-family: system-ui, \"Apple SD Gothic Neo\", sans-serif; margin: 0; }\n"
      "h1 { font-size: 18pt; margin: 0 0 2mm; }\n"
      "h2 { font-size: 13pt; margin: 6mm 0 2mm; }\n"
      ".when { color: #777; font-size: 10pt; margin: 0 0 5mm; }\n"
      "table { width: 100%; border-collapse: collapse; }\n"
      "th, td { border: 1px solid #999; padding: 3mm 4mm; font-size: 11pt; text-align: left; "
      "vertical-align: top; word-break: break-all; overflow-wrap: anywhere; }\n"
      "th { width: 26mm; background: #eee; font-weight: 600; }\n"
      "small { font-size: 9pt; }\n"
      ".must { border: 2px solid #000; padding: 3mm 5mm; margin-top: 6mm; }\n"
      ".must h2 { margin-top: 0; }\n"
      ".tip { border-top: 1px solid #ccc; margin-top: 8mm; padding-top: 2mm; color: #777; font-size: 10pt; }\n"
      "@media print { .tip { display: none; } }\n"
      "</style>\n</head>\n<body>\n";
  out += "<h1>복구 카드</h1>\n";
  out += "<p class=\"when\">" + when + " 만듦 · 이 종이를 서랍에 두세요</p>\n";
  out += "<table>\n";
  out += "<tr><th>노드</th><td>" + node_name + "<br><small>" + node_id + "</small></td></tr>\n";
  out += "<tr><th>가게</th><td>" + shop + "</td></tr>\n";
  out += "<tr><th>백업 위치</th><td>" + place + "</td></tr>\n";
  out += "</table>\n";
  out += "<h2>컴퓨터가 죽었을 때</h2>\n<ol>" + items_of(member(card, "steps")) + "</ol>\n";
  out += "<div class=\"must\"><h2>꼭 지킬 것</h2>\n<ul>" + items_of(member(card, "warnings")) + "</ul></div>\n";
  // Joined without escaping, which holds as long as the constant has no "&", "<" or ">".
  out += "<p class=\"tip\">" + std::string(kPrintTip) + "</p>\n";
  out += "</body>\n</html>\n";
  return out;
}

fs::path recovery_card_folder() {
  return paths::desktop_dir().value_or(paths::app_dir());
}

Result<Json> recovery_card_print(std::string_view now_ymd) {
  const std::string sheet = recovery_card_html(recovery_card(), now_ymd);
  const fs::path file = recovery_card_folder() / fs::path(std::string(kCardFile));
  {
    // The card holds nothing secret and is made again on demand: a plain
    // write over the last one, as the sheet promises.
    errno = 0;
    // errno is cleared just before because a stream need not set it on failure; if it is still 0,
    // EIO stands in so that the sentence has a reason.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (!out) return fail(std::string(kWriteFailed) + std::strerror(errno ? errno : EIO));
    out.write(sheet.data(), static_cast<std::streamsize>(sheet.size()));
    // Small writes may sit in the stream's buffer, and a full disk would then show only when the
    // destructor closes the file, where the error is lost. Flushing first brings it out in time
    // for the check below.
    out.flush();
    if (!out) return fail(std::string(kWriteFailed) + std::strerror(errno ? errno : EIO));
  }
  // The block above has ended, so the stream is closed and the browser reads a finished file. If
  // the opener fails, the written sheet stays on disk, but the caller gets the error and not the
  // path.
  if (auto opened = open_with_desktop(file); !opened) return std::unexpected(std::move(opened.error()));
  Json answer = Json::object();
  answer["path"] = text::path_text(file);
  answer["say"] = std::string(kPrintSay);
  return answer;
}

Json phone_lost_plan() {
  Json plan = Json::object();
  plan["calm"] = "지갑은 안전합니다. 폰에는 열쇠가 들어 있지 않습니다.";
  plan["risk"] = "잃어버린 폰으로 가게 화면을 열 수 있습니다 — 주문 보기, 상태 바꾸기, 문 열기까지.";
  Json steps = Json::array();
  // Holds `steps` by reference, so it may be called only before `steps` is moved into the plan
  // below.
  auto step = [&steps](std::string_view what, std::string_view why) {
    Json s = Json::object();
    s["do"] = std::string(what);
    s["why"] = std::string(why);
    steps.push_back(std::move(s));
  };
  step("출입 문을 잠시 수동으로 돌립니다", "가장 급한 것은 문입니다");
  step("[모든 폰 로그아웃]을 누릅니다", "잃어버린 폰의 주소가 즉시 무효가 됩니다");
  step("새 QR을 뽑아 직원 폰에 다시 붙입니다", "직원 폰도 같이 끊기므로 다시 연결해야 합니다");
  plan["steps"] = std::move(steps);
  Json not_needed = Json::array();
  not_needed.push_back("지갑 암호를 바꿀 필요는 없습니다 — 폰은 암호를 모릅니다.");
  not_needed.push_back("자산을 옮길 필요도 없습니다.");
  plan["not_needed"] = std::move(not_needed);
  return plan;
}

void register_card_commands(lib::Table& t) {
  // The card may write a fresh identity and the print waits for the opener:
  // both leave the window thread.
  t.sync_blocking("recovery_card", {}, [] { return Result<Json>(recovery_card()); });
  t.sync_blocking("recovery_card_print", {"nowYmd"},
                  [](std::string now_ymd) { return recovery_card_print(now_ymd); });
  // Builds its answer from constants, with no disk access and no process to wait for, so unlike
  // the two above it need not leave the window thread.
  t.sync("phone_lost_plan", {}, [] { return Result<Json>(phone_lost_plan()); });
}

}  // namespace recover
