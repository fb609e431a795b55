// The wallet's key material: recovery words (BIP39, English list), hierarchical
// key derivation (BIP32), public keys and their hashes, and the two kinds of
// signature the node makes: over transactions and over signed messages.
//
// This is the node's own derivation, written apart from the program's, so that
// the two can be compared with each other and with the oracle.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "address.h"
#include "codec.h"

namespace keys {

using Secret = std::array<std::uint8_t, 32>;
using PubKey = std::array<std::uint8_t, 33>;  // compressed
using ChainCode = std::array<std::uint8_t, 32>;

inline constexpr std::uint32_t kHardened = 0x80000000U;

codec::Hash256 sha256(std::span<const std::uint8_t> data);
// RIPEMD-160 of SHA-256: what an address carries of a public key.
address::Hash160 hash160(std::span<const std::uint8_t> data);

// ---------------------------------------------------------------------------
// Recovery words

// The standard English list of 2048 words.
const std::vector<std::string>& word_list();

// 16 to 32 bytes of entropy (a multiple of 4) as 12 to 24 words, one space apart.
std::string words_from_entropy(std::span<const std::uint8_t> entropy);

// Fresh random words: 12 of them.
std::string new_words();

// The words in their standard form (lower case, one space apart), when every one
// is on the list, there are 12 to 24 of them in a multiple of 3 and the checksum holds.
std::optional<std::string> checked_words(std::string_view words);

// The 64-byte seed: PBKDF2-HMAC-SHA512, 2048 rounds, over the words and
// "mnemonic" + pass phrase, both byte for byte (no Unicode normalisation).
std::array<std::uint8_t, 64> seed_from_words(std::string_view words, std::string_view passphrase);

// ---------------------------------------------------------------------------
// Hierarchical keys

struct ExtKey {
  Secret key{};
  ChainCode chain{};
};
struct ExtPub {
  PubKey key{};
  ChainCode chain{};
};

ExtKey master(std::span<const std::uint8_t> seed);
// A child; indexes from kHardened up are hardened. Nothing in the (astronomically
// rare) case the standard says to skip that index.
std::optional<ExtKey> child(const ExtKey& parent, std::uint32_t index);
// A non-hardened child of a public key; nothing for a hardened index.
std::optional<ExtPub> child(const ExtPub& parent, std::uint32_t index);
ExtPub neuter(const ExtKey& key);
std::optional<ExtKey> derive(const ExtKey& root, std::span<const std::uint32_t> path);

// ---------------------------------------------------------------------------
// Keys and signatures

bool valid_secret(const Secret& secret);
Secret random_secret();
PubKey public_key(const Secret& secret);

// A DER signature with low S over a 32-byte digest.
codec::Bytes sign_der(const Secret& secret, const codec::Hash256& digest);

// Whether the DER signature (without its hash-type byte) by the public key (33
// or 65 bytes) is good for the digest. Signatures with a high S verify as their
// low-S twin, as the chain's own rules accept them; texts that do not parse
// as DER do not verify.
bool verify_der(std::span<const std::uint8_t> pubkey, std::span<const std::uint8_t> der,
                const codec::Hash256& digest);
// Whether the DER signature's S is above half the group order.
bool high_s(std::span<const std::uint8_t> der);

// The digest of a signed message: double SHA-256 of the length-prefixed prefix
// "Dirad Signed Message:\n" and the length-prefixed message.
codec::Hash256 message_hash(std::string_view message);
// 65 bytes: a header (27 + recovery id, + 4 for a compressed key) and r, s.
std::array<std::uint8_t, 65> sign_message(const Secret& secret, std::string_view message);
// The hash of the key that made the signature; nothing when no key can be recovered.
std::optional<address::Hash160> message_signer(std::span<const std::uint8_t> signature,
                                               std::string_view message);

}  // namespace keys
