// Printed table codes: a sheet of one QR card per table, each carrying the
// order link for that table, written to the owner's Desktop and opened in the
// browser; and the check that warns when the computer's shop-network address
// has moved away from the one the printed codes carry.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/core.h"
#include "server/server_state.h"

namespace lib {
class Table;
}

namespace server {

inline constexpr std::string_view kSheetName = "테이블QR.html";
inline constexpr std::string_view kNoTables = "테이블을 하나 이상 적어 주세요.";
inline constexpr std::string_view kSheetWriteFailed = "파일을 쓰지 못했습니다: ";
inline constexpr std::string_view kBrowserFailed = "브라우저를 열지 못했습니다: ";
inline constexpr std::string_view kSheetSay = "브라우저에서 열었습니다. ⌘P 를 누르면 인쇄됩니다.";

// The order link of one table: the maker's web shop page of `chain_asset`
// when the shop has one, else this computer's customer page at `ip` on the
// phone server's port.
std::string table_link(std::string_view label, std::string_view ip, std::string_view chain_asset);

// The printable page around the cards. `cards` are finished card elements.
std::string table_sheet_html(std::string_view shop_name, std::string_view cards);

// Writes the sheet for the non-blank labels of `tables` (in order) to the
// Desktop folder (else the home folder) and opens it with the system's
// opener (SABLEWICK_FILE_OPENER, "/usr/bin/xdg-open"). Answers {"path",
// "count", "say"}.
Result<Json> table_qr_sheet(const ServerState& state, std::string_view ip, const std::vector<std::string>& tables);

// {"now", "printed", "changed"}: whether the address printed codes carry
// differs from the one in use now. Never fails.
Json address_check(const ServerState& state);

// The desktop commands `table_qr_sheet` and `address_check`.
void register_table_qr_commands(lib::Table& table, std::function<ServerState()> state);

}  // namespace server
