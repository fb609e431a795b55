/*
 * Builds a printable page of table QR codes, opens it on the desktop, and tells whether the shop's
 * address has moved since an earlier print. The sheet command turns each label into a link, the
 * link into an SVG and the SVGs into one HTML file. Links take one of two forms, depending on
 * whether the shop settings hold a chain asset. The address check reads the printed address from
 * shared state and changes nothing.
 */
#include "server/table_qr.h"

#include <system_error>
#include <utility>

#include "common/atomic_file.h"
#include "common/https.h"
#include "common/json.h"
#include "common/phone_port.h"
#include "common/proc.h"
#include "common/text.h"
#include "host/paths.h"
#include "host/tunnel.h"
#include "wallet/server_files.h"
#include "server/server_tokens.h"
#include "shell/lib.h"
#include "shop/shop.h"

namespace server {
namespace {

// The maker's web shop; a build setting, overridable at run time so tests
// can tell its links apart.
#ifndef SABLEWICK_MAKER_SHOP_URL_DEFAULT
#define SABLEWICK_MAKER_SHOP_URL_DEFAULT "https://sablewick.kr"
#endif
constexpr std::string_view kMakerShop = SABLEWICK_MAKER_SHOP_URL_DEFAULT;

// Returns a copy, so the lock is held only for the look-up. A failed lock or a name that is not
// text gives an empty string.
std::string shop_name(const ServerState& state) {
  auto held = state.shop->lock();
  if (!held) return {};
  const Json& shop = **held;
  if (!shop.is_object()) return {};
  const auto it = shop.find("name");
  return it != shop.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Read through shop_load, not from the shared state that shop_name uses. The result is trimmed, so
// a value of only spaces counts as no asset and selects the local link.
std::string chain_asset() {
  const Json shop = shop::shop_load();
  if (!shop.is_object()) return {};
  const auto it = shop.find("chain_asset");
  if (it == shop.end() || !it->is_string()) return {};
  return std::string(text::trim(it->get_ref<const std::string&>()));
}

std::filesystem::path sheet_folder() {
  return paths::desktop_dir().value_or(paths::home());
}

// Fails in two ways: the opener could not be run, or it ran and returned a nonzero exit code. The
// second reports the opener's error output, or the exit code when that output is blank.
Result<void> open_in_browser(const std::filesystem::path& file) {
  const std::string opener = https::setting("SABLEWICK_FILE_OPENER", "/usr/bin/xdg-open");
  const auto ran = proc::run({opener, file.string()});
  if (!ran) return fail(std::string(kBrowserFailed) + ran.error().message());
  if (ran->exit_code != 0) {
    const std::string why = text::trim(ran->err).empty() ? "종료 코드 " + std::to_string(ran->exit_code)
                                                         : std::string(text::trim(ran->err));
    return fail(std::string(kBrowserFailed) + why);
  }
  return {};
}

}  // namespace

// With an asset, the link goes to the web shop and does not depend on this computer's address:
// asset "SHOP" and label "5" give a path of "/s?a=SHOP&table=5". Without one, it holds the given
// address and the configured phone port, so a printed code stops working once either changes.
std::string table_link(std::string_view label, std::string_view ip, std::string_view asset) {
  if (!asset.empty()) {
    const std::string base = https::setting("SABLEWICK_MAKER_SHOP_URL", kMakerShop);
    std::string_view trimmed = base;
    // Drops every trailing slash, since the path added below brings its own.
    while (trimmed.ends_with('/'))
      trimmed.remove_suffix(1);
    return std::string(trimmed) + "/s?a=" + tunnel::urlencode(asset) + "&table=" + tunnel::urlencode(label);
  }
  return "http://" + std::string(ip) + ":" + std::to_string(phone_port::configured()) +
         "/?table=" + tunnel::urlencode(label);
}

// Escapes the name itself but inserts the cards as they are, so the caller must have escaped any
// text inside them.
std::string table_sheet_html(std::string_view name, std::string_view cards) {
  const std::string shop = text::markup_escape(name);
  std::string out;
  out += "<!doctype html>\n<html lang=\"ko\">\n<head>\n<meta charset=\"utf-8\">\n";
  out += "<title>테이블 QR — " + shop + "</title>\n";
  out +=
      "<style>\n"
      "@page { size: A4; margin: 12mm; }\n"
      "body { font: 12pt -apple-system, \"Apple SD Gothic Neo\", sans-serif; margin: 0; }\n"
      ".g { display: grid; grid-template-columns: repeat(3, 1fr); gap: 8mm; }\n"
      ".c { border: 1px dashed #999; border-radius: 4mm; padding: 6mm 4mm; text-align: center; "
      "break-inside: avoid; page-break-inside: avoid; }\n"
      ".c svg { width: 100%; height: auto; max-width: 46mm; }\n"
      ".t { font-size: 20pt; font-weight: 700; margin-bottom: 3mm; }\n"
      ".n { font-size: 9pt; color: #555; margin-top: 3mm; }\n"
      ".tip { font-size: 10pt; color: #555; margin-bottom: 6mm; }\n"
      "@media print { .tip { display: none; } }\n"
      "</style>\n</head>\n<body>\n";
  out += "<p class=\"tip\">인쇄하려면 ⌘P 를 누르세요. 점선을 따라 잘라 테이블에 두시면 됩니다.</p>\n";
  out += "<div class=\"g\">\n";
  out += cards;
  out += "</div>\n</body>\n</html>\n";
  return out;
}

Result<Json> table_qr_sheet(const ServerState& state, std::string_view ip,
                            const std::vector<std::string>& tables) {
  if (tables.empty()) return fail(std::string(kNoTables));
  const std::string name = shop_name(state);
  // The address found now wins; the caller's one serves only when none is found.
  const std::string address = local_ip().value_or(std::string(ip));
  const std::string asset = chain_asset();

  std::string cards;
  for (const std::string& raw : tables) {
    const std::string_view label = text::trim(raw);
    if (label.empty()) continue;
    auto svg = qr_svg(table_link(label, address, asset));
    // One failed code ends the whole command before anything is written, so a partial sheet is
    // never left behind.
    if (!svg) return fail(std::move(svg.error()));
    cards += "<div class=\"c\"><div class=\"t\">" + text::markup_escape(label) + "</div>" + *svg +
             "<div class=\"n\">" + text::markup_escape(name) + "</div></div>\n";
  }

  const std::filesystem::path file = sheet_folder() / std::string(kSheetName);
  if (auto written = atomic_file::write(file, table_sheet_html(name, cards), 0644); !written)
    return fail(std::string(kSheetWriteFailed) + written.error().message());
  // The file is already written here, so if opening fails the command reports an error but the
  // sheet stays in the folder.
  if (auto opened = open_in_browser(file); !opened) return fail(std::move(opened.error()));

  Json answer = Json::object();
  answer["path"] = file.string();
  answer["count"] = tables.size();
  answer["say"] = kSheetSay;
  return answer;
}

Json address_check(const ServerState& state) {
  const std::string now = local_ip().value_or("127.0.0.1");
  std::string printed;
  if (auto held = state.printed_ip->lock()) printed = **held;
  Json answer = Json::object();
  answer["now"] = now;
  answer["printed"] = printed;
  // An empty or loopback printed address never counts as changed, as no other phone could have
  // used it.
  answer["changed"] = !printed.empty() && printed != "127.0.0.1" && printed != now;
  return answer;
}

// The state function is called anew on each command instead of once at registration. The sheet
// command writes a file and waits for another program, hence the blocking registration.
void register_table_qr_commands(lib::Table& table, std::function<ServerState()> state) {
  table.sync_blocking("table_qr_sheet", {"ip", "tables"},
                      [state](std::string ip, std::vector<std::string> tables) -> Result<Json> {
                        return table_qr_sheet(state(), ip, tables);
                      });
  table.sync("address_check", {}, [state]() -> Result<Json> { return address_check(state()); });
}

}  // namespace server
