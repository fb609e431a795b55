// The wallet's secrets at rest once the wallet has a pass phrase: AES-256-GCM
// under a key stretched from the pass phrase. A wrong pass phrase shows as a
// failed authentication tag, so the pass phrase itself is never stored.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "codec.h"
#include "common/core.h"

namespace vault {

using Key = std::array<std::uint8_t, 32>;

struct Sealed {
  codec::Bytes salt;
  int rounds = 0;
  codec::Bytes nonce;
  codec::Bytes data;  // ciphertext followed by the 16-byte tag
};

// A fresh salt with the current number of rounds.
struct Stretch {
  codec::Bytes salt;
  int rounds = 0;
};
Stretch new_stretch();

// PBKDF2-HMAC-SHA512 of the pass phrase.
Key stretch(std::string_view passphrase, const Stretch& how);

Sealed seal(const Key& key, const Stretch& how, std::string_view plain);
// The plain text, or nothing when the key is wrong or the data was changed.
std::optional<std::string> open(const Key& key, const Sealed& sealed);

Json to_json(const Sealed& sealed);
// Throws on a malformed value.
Sealed sealed_from_json(const Json& value);

}  // namespace vault
