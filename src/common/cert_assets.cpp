/*
 * Turns bytes into Base64 and back, and wraps or unwraps PNG and JPEG images as data URLs. Encoder
 * and decoder both work from kAlphabet, so what one writes the other reads. Outgoing images are
 * recognised by their leading bytes alone; incoming ones must carry a known prefix, fit the length
 * limit, decode, and then begin with the signature their prefix promised.
 */
#include "common/cert_assets.h"

#include <array>
#include <cstdint>
#include <limits>

namespace cert_assets {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1a\n";
constexpr std::string_view kJpegSignature = "\xff\xd8\xff";
constexpr std::string_view kPngPrefix = "data:image/png;base64,";
constexpr std::string_view kJpegPrefix = "data:image/jpeg;base64,";

// Each byte's 6-bit value, or -1 for a byte outside the alphabet.
constexpr std::array<std::int8_t, 256> kValues = [] {
  std::array<std::int8_t, 256> v{};
  // Zero is the value of 'A', so unused entries need -1 to be told apart.
  v.fill(-1);
  for (std::size_t i = 0; i < kAlphabet.size(); ++i)
    v[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  return v;
}();

}  // namespace

std::string b64_encode(std::string_view bytes) {
  std::string out;
  out.reserve(4 * ((bytes.size() + 2) / 3));
  const auto at = [&](std::size_t i) {
    // The step through unsigned char keeps bytes from 0x80 up from being sign-extended over their
    // neighbours in the group.
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i]));
  };
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t group = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
    out += kAlphabet[group >> 18 & 63];
    out += kAlphabet[group >> 12 & 63];
    out += kAlphabet[group >> 6 & 63];
    out += kAlphabet[group & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 2) {
    // Sixteen bits fill three characters, the last with two zero bits below: "Ma" gives "TWE=".
    const std::uint32_t group = at(i) << 16 | at(i + 1) << 8;
    out += kAlphabet[group >> 18 & 63];
    out += kAlphabet[group >> 12 & 63];
    out += kAlphabet[group >> 6 & 63];
    out += '=';
  } else if (rest == 1) {
    const std::uint32_t group = at(i) << 16;
    out += kAlphabet[group >> 18 & 63];
    out += kAlphabet[group >> 12 & 63];
    out += "==";
  }
  return out;
}

std::optional<std::string> b64_decode(std::string_view text) {
  while (!text.empty() && text.back() == '=')
    text.remove_suffix(1);
  std::string out;
  out.reserve(text.size() / 4 * 3 + 3);
  std::uint32_t bits = 0;
  int waiting = 0;
  for (const char c : text) {
    const int value = kValues[static_cast<unsigned char>(c)];
    if (value < 0) return std::nullopt;
    // The mask cuts off bits that were written out long ago; at most 12 are waiting after this
    // step. For "TQ==", T (19) and Q (16) make 1232, whose upper eight of 12 bits are 77, 'M', and
    // four bits stay behind.
    bits = (bits << 6 | static_cast<std::uint32_t>(value)) & 0xffffff;
    waiting += 6;
    if (waiting >= 8) {
      waiting -= 8;
      out += static_cast<char>(bits >> waiting & 0xff);
    }
  }
  return out;
}

std::optional<std::string> data_url(std::string_view bytes) {
  std::string_view type;
  if (bytes.starts_with(kPngSignature)) {
    type = kPng;
  } else if (bytes.starts_with(kJpegSignature)) {
    type = kJpeg;
  } else {
    return std::nullopt;
  }
  return "data:" + std::string(type) + ";base64," + b64_encode(bytes);
}

Result<Image> image_from_data_url(std::string_view text, std::size_t limit) {
  std::string_view type;
  std::string_view body;
  if (text.starts_with(kPngPrefix)) {
    type = kPng;
    body = text.substr(kPngPrefix.size());
  } else if (text.starts_with(kJpegPrefix)) {
    type = kJpeg;
    body = text.substr(kJpegPrefix.size());
  } else {
    return fail(std::string(kNotPngOrJpeg));
  }
  // L * 4 / 3 + 8; a limit too large for that leaves no text too long.
  const std::size_t most = limit > (std::numeric_limits<std::size_t>::max() - 32) / 4
                               ? std::numeric_limits<std::size_t>::max()
                               : limit * 4 / 3 + 8;
  if (body.size() > most) return fail("그림이 너무 커요(" + std::to_string(limit / 1024) + "KB 까지).");
  auto bytes = b64_decode(body);
  if (!bytes) return fail(std::string(kUnreadable));
  const auto signature = type == kPng ? kPngSignature : kJpegSignature;
  // The length check leaves slack: a limit of 3000 passes 4008 characters, which unpadded decode
  // to 3006 bytes, so the real size is tested again.
  if (!bytes->starts_with(signature) || bytes->size() > limit) return fail(std::string(kNotImageOrTooBig));
  // `type` points at a constant, not into `text`, so the Image may outlive the URL.
  return Image{std::move(*bytes), type};
}

}  // namespace cert_assets
