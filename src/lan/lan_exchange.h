// The exchange of sync log entries: "/lan/push" adds a device's sealed chunk
// to the desk's log, "/lan/pull" hands a device a sealed page of what the
// other devices wrote. Both are signed requests admitted by lan_handler.
//
// Promises:
// - Every success carries a proof keyed with the device's proof key over the
//   answer's facts and the request's nonce.
// - A chunk is stored at most once; pushing it again answers 409 with
//   "duplicate": true and a valid proof. A push that clashes with stored
//   entries (422 "conflict") or is refused before that records no nonce.
// - Only entries with a canonical form are accepted: their chunk id is the
//   hash of that form, and an entry without one could not be told apart.
// - A pull page is taken under the store lock, at most 50 entries and 65,536
//   bytes of plain text; a device never gets its own entries back and only
//   the kinds its certificate may read.
// - The device's derived keys are wiped when the request ends.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "lan/lan_handler.h"

namespace lan_exchange {

inline constexpr std::size_t kPageEntries = 50;
inline constexpr std::size_t kPageBytes = 65536;
// Larger single entries never fit a page: brackets and one separator.
inline constexpr std::size_t kEntryMaxBytes = 65534;

// The four entry kinds, each tied to the certificate scope of its name.
bool known_kind(std::string_view kind) noexcept;
// Whether a certificate holding `scopes` may pull entries of `kind`.
bool may_pull(std::span<const std::string> scopes, std::string_view kind) noexcept;

// Routes 0 (push, `is_push`) and 1 (pull), on the blocking pool, with the
// in-flight step; `peer` is the socket peer's address text.
lan_handler::LanResponse handle(lan_handler::LanServerState& state, bool is_push, std::string_view body,
                                std::string_view peer);

}  // namespace lan_exchange
