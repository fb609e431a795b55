// The shop's signboard key, the tagged key derivation and the program's one Nostr event signer.
//
// The signboard key lives in "shopkey.json" in the data folder. It is derived
// from the wallet's recovery words whenever they can be read, so the words
// alone bring it back; a wallet without words gets a random key, and the file
// is then its only copy.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/core.h"
#include "wallet/identity.h"

namespace lib {
class Table;
}

namespace shopkey {

// Tag of the signboard key's derivation from the words.
inline constexpr std::string_view kShopTag = "ZULTO-DIRAD-SHOPKEY-v1";

// The start of the sentences for a key outside the valid range.
inline constexpr std::string_view kBadKey = "열쇠가 올바르지 않습니다: ";

// SHA-256 over tag, 0x00, the normalised words (split at Unicode white space,
// joined by single spaces, lower-cased), 0x00 and the extra bytes, when that
// digest is a valid secret key; nothing for fewer than 12 words or an invalid digest.
std::optional<identity::Key> derive_with(std::string_view tag, std::string_view words,
                                         std::string_view extra);

// The signboard key from the wallet's words and pass phrase, read from the
// node now (blocks the calling thread), or why the words could not be read.
std::expected<identity::Key, identity::SeedFailure> from_seed();

// The signboard key: read from "shopkey.json", or made (from the words, or at
// random for a wallet without words) when the file is missing. A file that
// exists is never replaced; a broken one is reported.
Result<identity::Key> load_or_make();

// The BIP340 x-only public key of a secret key, or kBadKey and the reason.
Result<std::array<std::uint8_t, 32>> xonly(std::span<const std::uint8_t, 32> key);

// The signboard key's x-only public key as 64 lower-case hex digits.
Result<std::string> shop_pubkey();

// Moves the current file aside ("shopkey-old-<seconds>.json") and writes the
// key from the words; answers the new x-only public key in hex.
Result<std::string> install_seed_key();

// {exists, from, recoverable, why}: where the stored key came from. Never fails.
Json shopkey_origin();

// The shop settings the announcement carries, in order.
std::vector<std::pair<std::string, Json>> living_profile();

// The signed Nostr event {id, pubkey, created_at, kind, tags, content, sig};
// deterministic (BIP340 with 32 zero bytes of auxiliary data).
Result<Json> sign_with(std::span<const std::uint8_t, 32> key, std::int64_t kind, Json tags,
                       std::string_view content, std::int64_t created_at);

// Registers `shopkey_origin` and `shop_pubkey`.
void register_commands(lib::Table& table);

}  // namespace shopkey
