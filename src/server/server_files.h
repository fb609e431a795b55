// Small services of the phone server that the rest of the program uses: the
// payment QR picture, the clock in Unix seconds, and the private-file writer.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "common/core.h"

namespace lib {
class Table;
}

namespace server {

// The prefix of every QR failure; the encoder's reason follows it.
inline constexpr std::string_view kQrFailed = "QR을 만들지 못했습니다: ";

// The text as a QR code (level M, smallest version, automatic data mode) drawn
// as an SVG document: a quiet zone of four modules, square modules sized so the
// picture is at least 220 units wide, "#111111" on "#ffffff".
Result<std::string> qr_svg(std::string_view text);

// Whole seconds since 1970-01-01 UTC; 0 when the clock reads before 1970.
std::uint64_t now_unix();

// Replaces `path` with `bytes` through "<name>.<ext>.tmp" beside it (a name
// without an extension goes through "<name>.tmp.tmp"): the temporary is made
// 0600 whatever was lying there, flushed, renamed over the target, and the
// folder is flushed. Missing folders are created. Any step's failure is
// answered at once and leaves the target as it was.
std::expected<void, std::error_code> atomic_write_0600(const std::filesystem::path& path,
                                                       std::string_view bytes);

// The desktop commands of this module: `qr_svg`.
void register_commands(lib::Table& table);

}  // namespace server
