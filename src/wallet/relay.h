// The event relay's authenticity test of a Nostr event, and the one NIP-01
// serialisation that both this test and the program's event signer hash.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "common/core.h"

namespace relay {

// The compact JSON text [0,pubkey,created_at,kind,tags,content] whose SHA-256
// is an event's id. `pubkey` goes in exactly as given (no change of case) and
// `tags` as it is, whatever its JSON type. Strings escape only the quote, the
// backslash and characters below U+0020 (\b \t \n \f \r, else \u00xx); every
// other character, U+007F and non-ASCII included, is written as raw UTF-8.
// Fails with the JSON writer's own message when a text is not valid UTF-8.
std::expected<std::string, std::string> serialise_for_id(std::string_view pubkey, std::int64_t created_at,
                                                         std::int64_t kind, const Json& tags,
                                                         std::string_view content);

// True only when the event's "id" (either letter case) is the SHA-256 of its
// serialisation and "sig" a valid BIP340 signature of that digest by "pubkey".
// A missing or malformed member, or anything but an object, gives false.
// "created_at" and "kind" that are not signed 64-bit integers count as 0, a
// missing "tags" as [] and a missing or non-text "content" as "". The answer
// depends on the event alone; safe on any thread. Keys that signed a valid
// event are kept parsed in a bounded cache all threads share.
bool verify(const Json& event);

}  // namespace relay
