// What one IPFS identifier holds, told from the local gateway's answer to a
// HEAD request (127.0.0.1, port SABLEWICK_IPFS_GATEWAY_PORT, default 8080)
// and, for a folder, from the daemon's own listing. Names and extensions are
// never consulted and media bodies never downloaded: the only body read is a
// listing or a JSON file announced below kJsonMax bytes.
//
// Every request makes a fresh connection with its own time limit; nothing is
// kept between inspections, so any number may run at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/core.h"
#include "shell/rt.h"

namespace lib {
class Table;
}

namespace ipfs {

// Leading text of the one failure; the HTTP client's words follow.
inline constexpr std::string_view kGatewayUnreachable = "Could not reach the local gateway: ";

// Each request of an inspection (HEAD, listing, JSON read) gets this long.
inline constexpr auto kInspectLimit = std::chrono::seconds(25);
// A JSON file is read only when announced below this many bytes.
inline constexpr std::uint64_t kJsonMax = 2'000'000;
// A folder listing longer than this is taken as no listing at all.
inline constexpr std::uint64_t kListingMax = 16ull << 20;
// Redirects followed in a row, on the gateway itself only.
inline constexpr int kMaxRedirects = 10;

// Whether an identifier may be inspected: 1 to 100 ASCII letters and digits,
// which every CIDv0 and base32/base58 CIDv1 is. Anything else would change the
// gateway path or the listing's query.
bool inspectable_cid(std::string_view cid);

// {"available": true, "mime", "size", "is_image", "is_video", "is_audio",
// "is_pdf", "is_dir", "entries", "metadata", "url"} in that order, or
// {"available": false} when the gateway's first answer is not 2xx or the
// identifier is not inspectable (then nothing is asked). Fails with
// kGatewayUnreachable + the client's words when the HEAD request got no status.
rt::Task<Result<Json>> content_kind(std::string cid, std::chrono::seconds limit = kInspectLimit);

// The daemon's listing of a folder as entry objects {"name", "hash", "size",
// "is_dir"}, in its order; nothing when no usable listing came back.
rt::Task<std::optional<Json>> dir_entries(std::string cid, std::chrono::seconds limit = kInspectLimit);

// The JSON body of a local gateway address ("http://127.0.0.1:<port>/…"),
// at most kJsonMax bytes, whatever the status; nothing on any failure or for
// any other address.
rt::Task<std::optional<Json>> fetch_json(std::string url, std::chrono::seconds limit = kInspectLimit);

// Registers `content_kind`.
void register_content_commands(lib::Table& table);

}  // namespace ipfs
