// Recognising and taking out generated pictures. A provider's declared type is
// never trusted: what a picture is comes from its first bytes. Pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/core.h"

namespace ai {

inline constexpr std::string_view kMimePng = "image/png";
inline constexpr std::string_view kMimeJpeg = "image/jpeg";
inline constexpr std::string_view kMimeWebp = "image/webp";

// A picture as a provider sent it: the type it declared and the Base64 text.
struct ImageData {
  std::string mime;
  std::string b64;
};

// The picture type the Base64 text starts with: kMimePng, kMimeJpeg or
// kMimeWebp from its first 16 characters, or nothing (fewer than 16
// characters, not Base64, or other bytes).
std::optional<std::string_view> image_mime_ok(std::string_view b64);

// The file extension written for a recognised type: "png", "jpg", "webp".
std::string_view image_extension(std::string_view mime);

// The first inline picture of a Gemini generateContent reply: candidates in
// order, their "content"."parts" in order, "inlineData" (or "inline_data")
// with a text "data". The search ends at the first candidate without
// "content" or whose "parts" is not an array. Declared type "image/png" when
// the part names none.
std::optional<ImageData> extract_google_image(const Json& reply);

// The first picture of an OpenAI images/generations reply ("data"[0].
// "b64_json"), declared "image/png".
std::optional<ImageData> extract_openai_image(const Json& reply);

}  // namespace ai
