// The offer claims' file "orders.json" in the data folder: every claim
// (payment address, offer id, receiving address, and the offer's asset for a
// person reading the file), rewritten whole after each claim and read back
// when the phone server starts and on the desk's `load_orders`.
//
// The claims are the only record of where a paid asset must go, so the file
// is never given up silently: a file that cannot be parsed (or is not the
// {"orders": [...]} object) is moved aside as "orders.json.damaged-<unix>" and
// reported on standard error before anything is written over it, and a write
// that fails is answered as a failure.
#pragma once

#include <string_view>

#include "common/core.h"
#include "server/server_state.h"

namespace server {

inline constexpr std::string_view kOrdersFile = "orders.json";
inline constexpr std::string_view kOrdersNotSaved = "주문 기록을 저장하지 못했습니다.";

// Writes every claim to "orders.json" (two-space indented, the claim's offer
// asset copied, null when that offer is not published), holding `claims` and
// then `offers` for the whole write so two writers never interleave. Fails
// with kOrdersNotSaved when `claims` is broken, when a damaged file cannot be
// moved aside, or when the write fails (the previous file then stays).
Result<void> persist_orders(const ServerState& state);

// Reads "orders.json" into `claims` (entries with text "address", "id" and
// "deliver_to"; others are skipped; claims held already stay) and answers
// {"orders": the file's "orders" member as found}, {"orders": []} when the
// file is missing, unreadable or damaged. Never fails.
Json restore_orders(const ServerState& state);

}  // namespace server
