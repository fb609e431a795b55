/*
 * Turns bytes into hex, Base58 and Base64 text and back, with double SHA-256 and OpenSSL
 * randomness beside them. The Base58Check pair wraps the plain Base58 pair and adds a four-byte
 * checksum taken from sha256d. Decoders answer bad text with nullopt, while failures inside
 * OpenSSL are thrown.
 */
#include "codec.h"

#include <algorithm>
#include <stdexcept>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include "common/hex.h"

namespace codec {
namespace {

constexpr std::string_view kBase58 = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";

Hash256 sha256(std::span<const std::uint8_t> data) {
  Hash256 out{};
  unsigned int size = 0;
  // EVP_Digest cannot fail for SHA-256 short of memory exhaustion.
  if (EVP_Digest(data.data(), data.size(), out.data(), &size, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 failed");
  }
  return out;
}

int base58_value(char c) {
  const auto at = kBase58.find(c);
  return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

}  // namespace

Hash256 sha256d(std::span<const std::uint8_t> data) {
  const Hash256 once = sha256(data);
  return sha256(once);
}

std::string reversed_hex(std::span<const std::uint8_t> bytes) {
  Bytes copy(bytes.rbegin(), bytes.rend());
  return hex::encode(copy);
}

std::optional<Hash256> from_reversed_hex(std::string_view text) {
  // 64 hex digits are exactly 32 bytes, which keeps the copy below within the array.
  if (text.size() != 64) return std::nullopt;
  auto bytes = hex::decode(text);
  if (!bytes) return std::nullopt;
  Hash256 out{};
  std::copy(bytes->rbegin(), bytes->rend(), out.begin());
  return out;
}

Bytes random_bytes(std::size_t count) {
  Bytes out(count);
  // A count of zero skips OpenSSL and returns an empty vector.
  if (count > 0 && RAND_bytes(out.data(), static_cast<int>(count)) != 1) {
    throw std::runtime_error("no random bytes from OpenSSL");
  }
  return out;
}

std::string base58_encode(std::span<const std::uint8_t> data) {
  // Leading zero bytes add nothing to the number's value, so they are counted apart and written as
  // one '1' each; otherwise decoding could not restore them. Bytes 0, 0, 5 give "116".
  std::size_t zeros = 0;
  while (zeros < data.size() && data[zeros] == 0)
    ++zeros;
  // Base-256 to base-58 by repeated division; digits collected least significant first.
  std::vector<std::uint8_t> digits;
  for (std::size_t i = zeros; i < data.size(); ++i) {
    // Each new byte multiplies the number so far by 256 and adds itself. For bytes 1, 0 the digits
    // go from {1} to 256 = 4 * 58 + 24, stored as {24, 4} and written as "5R".
    int carry = data[i];
    for (auto& d : digits) {
      carry += d << 8;
      d = static_cast<std::uint8_t>(carry % 58);
      carry /= 58;
    }
    while (carry > 0) {
      digits.push_back(static_cast<std::uint8_t>(carry % 58));
      carry /= 58;
    }
  }
  std::string out(zeros, '1');
  for (auto it = digits.rbegin(); it != digits.rend(); ++it)
    out.push_back(kBase58[*it]);
  return out;
}

std::optional<Bytes> base58_decode(std::string_view text) {
  std::size_t ones = 0;
  while (ones < text.size() && text[ones] == '1')
    ++ones;
  std::vector<std::uint8_t> bytes;  // least significant first
  for (std::size_t i = ones; i < text.size(); ++i) {
    int carry = base58_value(text[i]);
    if (carry < 0) return std::nullopt;
    for (auto& b : bytes) {
      // The encoder's step turned round: multiply by 58 and add. "5R" starts as {4}, then 4 * 58 +
      // 24 = 256 leaves {0, 1}, which is bytes 1, 0 once reversed.
      carry += b * 58;
      b = static_cast<std::uint8_t>(carry & 0xFF);
      carry >>= 8;
    }
    while (carry > 0) {
      bytes.push_back(static_cast<std::uint8_t>(carry & 0xFF));
      carry >>= 8;
    }
  }
  Bytes out(ones, 0);
  out.insert(out.end(), bytes.rbegin(), bytes.rend());
  return out;
}

std::string base58check_encode(std::span<const std::uint8_t> payload) {
  Bytes data(payload.begin(), payload.end());
  const Hash256 check = sha256d(payload);
  data.insert(data.end(), check.begin(), check.begin() + 4);
  return base58_encode(data);
}

std::optional<Bytes> base58check_decode(std::string_view text) {
  auto data = base58_decode(text);
  // Fewer than four bytes cannot hold the checksum, and the size subtraction below would wrap
  // round. Exactly four leave an empty payload, which still has to match its checksum.
  if (!data || data->size() < 4) return std::nullopt;
  const std::span<const std::uint8_t> payload(data->data(), data->size() - 4);
  const Hash256 check = sha256d(payload);
  if (!std::equal(check.begin(), check.begin() + 4, data->end() - 4)) return std::nullopt;
  return Bytes(payload.begin(), payload.end());
}

std::string base64_encode(std::span<const std::uint8_t> data) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < data.size(); i += 3) {
    const std::size_t left = data.size() - i;
    // Missing bytes of a short last group count as zero bits and show up as '='. The single byte
    // 0x4D gives the values 19 and 16, hence "TQ==".
    std::uint32_t n = static_cast<std::uint32_t>(data[i]) << 16;
    if (left > 1) n |= static_cast<std::uint32_t>(data[i + 1]) << 8;
    if (left > 2) n |= data[i + 2];
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.push_back(left > 1 ? kAlphabet[(n >> 6) & 63] : '=');
    out.push_back(left > 2 ? kAlphabet[n & 63] : '=');
  }
  return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  // Unpadded text is refused by its length; empty text passes and decodes to an empty string.
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text[i + k];
      // Padding counts only in the last two places of the final group; anywhere else '=' has no
      // value and the text is refused.
      if (c == '=' && last && k >= 2) {
        v[k] = 0;
        ++pad;
        continue;
      }
      if (pad > 0) return std::nullopt;  // data after padding
      v[k] = value(c);
      if (v[k] < 0) return std::nullopt;
    }
    const std::uint32_t n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    out.push_back(static_cast<char>((n >> 16) & 0xFF));
    // Each '=' drops one output byte: "TQ==" has two, so only 0x4D is written.
    if (pad < 2) out.push_back(static_cast<char>((n >> 8) & 0xFF));
    if (pad < 1) out.push_back(static_cast<char>(n & 0xFF));
  }
  return out;
}

}  // namespace codec
