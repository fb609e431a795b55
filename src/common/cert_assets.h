// Binary data through JSON and web pages: standard Base64 and PNG/JPEG data
// URLs. Pure functions: no file, lock or network.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "common/core.h"

namespace cert_assets {

inline constexpr std::string_view kPng = "image/png";
inline constexpr std::string_view kJpeg = "image/jpeg";

inline constexpr std::string_view kNotPngOrJpeg = "PNG 나 JPG 그림만 넣을 수 있어요.";
inline constexpr std::string_view kUnreadable = "그림을 읽지 못했어요.";
inline constexpr std::string_view kNotImageOrTooBig = "그림 파일이 아니거나 너무 커요.";

// Standard Base64 (RFC 4648 alphabet) with "=" padding and no line breaks.
std::string b64_encode(std::string_view bytes);

// The bytes of a Base64 text, or none when a character (after any run of
// trailing "=" is removed) is not of the standard alphabet. Missing or
// surplus padding is accepted and leftover bits are dropped unchecked.
std::optional<std::string> b64_decode(std::string_view text);

// "data:image/png;base64,…" or "data:image/jpeg;base64,…" for bytes that
// begin with the PNG or JPEG signature; none for anything else.
std::optional<std::string> data_url(std::string_view bytes);

struct Image {
  std::string bytes;
  std::string_view media_type;  // kPng or kJpeg
};

// The PNG or JPEG image carried by a data URL of one of the two prefixes
// above, at most `limit` bytes once decoded. The Base64 length is checked
// against the limit before anything is decoded. Refusals: kNotPngOrJpeg,
// "그림이 너무 커요(<limit / 1024>KB 까지).", kUnreadable, kNotImageOrTooBig.
Result<Image> image_from_data_url(std::string_view text, std::size_t limit);

}  // namespace cert_assets
