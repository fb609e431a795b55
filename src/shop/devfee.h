// The developer-fee ledger ("devfee.json" in the app folder): what the shop
// owes the maker and has paid so far, read for the status screens.
#pragma once

#include "common/core.h"

namespace devfee {

// The ledger object. Never fails: a missing, unreadable, non-UTF-8 or
// unparsable file reads as the fresh ledger {owed: 0.0, sent_total: 0.0,
// history: []}; any other JSON value is answered as it is.
Json read();

// {owed, sent_total, count, last_at, why}: the amounts as stored, the number
// of history rows, the "at" of the last row (or null) and a sentence on
// whether the fee is being collected. Never fails.
Json snapshot();

}  // namespace devfee
