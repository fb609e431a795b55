#include "server/phone_files.h"

#include <cstdint>
#include <map>
#include <string>

#include <brotli/decode.h>

namespace phone_files {
namespace {

std::string unpack(const Entry& entry) {
  std::string out(entry.size, '\0');
  std::size_t size = out.size();
  const auto* packed = generated::blob() + entry.offset;
  const auto rc = BrotliDecoderDecompress(entry.packed, reinterpret_cast<const uint8_t*>(packed), &size,
                                          reinterpret_cast<uint8_t*>(out.data()));
  if (rc != BROTLI_DECODER_RESULT_SUCCESS || size != out.size()) return {};
  return out;
}

// All files are unpacked together on the first request (a few hundred
// kilobytes); after that every answer reads constants only, with no lock.
const std::map<std::string_view, std::string>& unpacked() {
  static const std::map<std::string_view, std::string> files = [] {
    std::map<std::string_view, std::string> out;
    for (std::size_t i = 0; i < generated::kCount; ++i)
      out.emplace(generated::kEntries[i].path, unpack(generated::kEntries[i]));
    return out;
  }();
  return files;
}

}  // namespace

std::optional<std::string_view> file(std::string_view path) {
  const auto& files = unpacked();
  const auto it = files.find(path);
  if (it == files.end()) return std::nullopt;
  return std::string_view(it->second);
}

}  // namespace phone_files
