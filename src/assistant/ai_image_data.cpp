#include "assistant/ai_image_data.h"

#include "common/cert_assets.h"
#include "common/json.h"

namespace ai {
namespace {

// Sixteen Base64 characters are twelve bytes: enough for every signature below.
constexpr std::size_t kSniffChars = 16;

const Json* image_member(const Json& object, const char* name) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

}  // namespace

std::optional<std::string_view> image_mime_ok(std::string_view b64) {
  if (b64.size() < kSniffChars) return std::nullopt;
  const auto head = cert_assets::b64_decode(b64.substr(0, kSniffChars));
  if (!head) return std::nullopt;
  const std::string_view b = *head;
  if (b.size() >= 4 && b.substr(0, 4) == "\x89PNG") return kMimePng;
  if (b.size() >= 3 && b.substr(0, 3) == "\xFF\xD8\xFF") return kMimeJpeg;
  if (b.size() >= 12 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP") return kMimeWebp;
  return std::nullopt;
}

std::string_view image_extension(std::string_view mime) {
  if (mime == kMimeJpeg) return "jpg";
  if (mime == kMimeWebp) return "webp";
  return "png";
}

std::optional<ImageData> extract_google_image(const Json& reply) {
  const Json* candidates = image_member(reply, "candidates");
  if (candidates == nullptr || !candidates->is_array()) return std::nullopt;
  for (const Json& candidate : *candidates) {
    const Json* content = image_member(candidate, "content");
    const Json* parts = content == nullptr ? nullptr : image_member(*content, "parts");
    if (parts == nullptr || !parts->is_array()) return std::nullopt;
    for (const Json& part : *parts) {
      const Json* inline_data = image_member(part, "inlineData");
      if (inline_data == nullptr) inline_data = image_member(part, "inline_data");
      if (inline_data == nullptr) continue;
      const Json* data = image_member(*inline_data, "data");
      if (data == nullptr || !data->is_string()) continue;
      const Json* mime = image_member(*inline_data, "mimeType");
      if (mime == nullptr) mime = image_member(*inline_data, "mime_type");
      return ImageData{
          mime != nullptr && mime->is_string() ? mime->get<std::string>() : std::string(kMimePng),
          data->get<std::string>()};
    }
  }
  return std::nullopt;
}

std::optional<ImageData> extract_openai_image(const Json& reply) {
  const Json* data = image_member(reply, "data");
  if (data == nullptr || !data->is_array() || data->empty()) return std::nullopt;
  const Json* b64 = image_member(data->front(), "b64_json");
  if (b64 == nullptr || !b64->is_string()) return std::nullopt;
  return ImageData{std::string(kMimePng), b64->get<std::string>()};
}

}  // namespace ai
