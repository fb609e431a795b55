// Small services that the wallet, the phone server and the features above them
// use: this computer's address on the shop network (for the links and QR codes
// printed for phones), the payment QR picture, the clock in Unix seconds, and
// the private-file writer. The namespace keeps the phone server's name, where
// most of its callers live.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/core.h"
#include "common/file_ops.h"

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

// The same, with every call on the temporary and the target made through
// `ops` (the folders are made as above), so a store's tests can fail the
// writer or stop the process at any one of its calls.
std::expected<void, std::error_code> atomic_write_0600(file_ops::Ops& ops, const std::filesystem::path& path,
                                                       std::string_view bytes);

// The public IPv4 address whose route names the local address; the
// SABLEWICK_ROUTE_PROBE_ADDR environment variable overrides the built-in one.
std::string route_probe_address();

// The address this computer would use to reach the internet: the local end of
// a UDP socket connected to the probe address on port 80 (a UDP connect sends
// nothing). Nothing when any step fails, as on a machine without a network.
std::optional<std::string> local_ip();

// The private IPv4 addresses (10/8, 172.16/12, 192.168/16) in the output of
// "/sbin/ifconfig" or "ip addr", each once, in the order listed; the address
// of the Wi-Fi or first Ethernet interface ("en0", "wl...") first, else the
// probe's address when it is among them. Without any private address the
// list holds the probe's address, whatever its range, when there is one.
// `probe` is what local_ip() gave.
std::vector<std::string> local_ips_from(std::string_view tool_output,
                                        const std::optional<std::string>& probe);

// The list above for this computer. Waits for the tool, so it runs where
// blocking is allowed; a missing tool gives the probe's address or nothing.
std::vector<std::string> all_local_ips();

// The first of all_local_ips(), else "127.0.0.1".
std::string now_ip();

// The desktop commands of this module: `qr_svg`, `all_local_ips`, `now_ip`.
void register_commands(lib::Table& table);

}  // namespace server
