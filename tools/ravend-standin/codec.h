// Byte codecs of the chain: double SHA-256, ids shown byte-reversed, Base58Check,
// Base64 (HTTP Basic credentials, signed messages) and random bytes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace codec {

using Bytes = std::vector<std::uint8_t>;
using Hash256 = std::array<std::uint8_t, 32>;

// SHA-256 applied twice, as block and transaction ids and address checksums use it.
Hash256 sha256d(std::span<const std::uint8_t> data);

// Ids are shown with their bytes reversed (the hash read as a little-endian number).
std::string reversed_hex(std::span<const std::uint8_t> bytes);
// The bytes of a 64-digit id as shown; nothing for any other text.
std::optional<Hash256> from_reversed_hex(std::string_view text);

// Bytes from the operating system's random source.
Bytes random_bytes(std::size_t count);

std::string base58_encode(std::span<const std::uint8_t> data);
std::optional<Bytes> base58_decode(std::string_view text);

// Payload followed by the first four bytes of its double SHA-256.
std::string base58check_encode(std::span<const std::uint8_t> payload);
// The payload, when the text is Base58 and the checksum matches.
std::optional<Bytes> base58check_decode(std::string_view text);

// Standard alphabet with padding.
std::string base64_encode(std::span<const std::uint8_t> data);
// Standard alphabet with padding; nothing for malformed text.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace codec
