/*
 * Looks up compressed front-end files in a table and blob built into the program. A request path
 * loses its query and fragment, is decoded, and is tried under several names; the result only
 * points into the blob, and decompressing is a separate step. The page policy is put together on
 * its own, around the configured phone port.
 */
#include "shell/embedded.h"

#include <cstring>

#include <brotli/decode.h>

#include "common/phone_port.h"

namespace embedded {
namespace {

const Entry* lookup(std::string_view path) {
  for (std::size_t i = 0; i < generated::kCount; ++i) {
    if (path == generated::kEntries[i].path) return &generated::kEntries[i];
  }
  return nullptr;
}

// Request paths arrive percent-encoded; the table holds them decoded.
std::string decoded(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < in.size(); ++i) {
    // "%2F" gives 2 * 16 + 15 = 47, a slash; "%zz", or "%2" at the end, is copied as it stands.
    if (in[i] == '%' && i + 2 < in.size() && hex(in[i + 1]) >= 0 && hex(in[i + 2]) >= 0) {
      out += static_cast<char>(hex(in[i + 1]) * 16 + hex(in[i + 2]));
      i += 2;
    } else {
      out += in[i];
    }
  }
  return out;
}

File file_of(const Entry* e) {
  return File{e, std::string_view(reinterpret_cast<const char*>(generated::blob()) + e->offset, e->packed)};
}

}  // namespace

std::optional<File> find(std::string_view path) {
  // The query and fragment never name a file.
  path = path.substr(0, path.find_first_of("?#"));
  // Decoding follows the cut, so an encoded "%3F" stays part of the name. p is never empty, which
  // front() relies on.
  std::string p = decoded(path.empty() ? std::string_view("/") : path);
  if (p.front() != '/') p.insert(p.begin(), '/');
  if (const Entry* e = lookup(p)) return file_of(e);
  // "docs" is tried as "/docs", "/docs.html", "/docs/index.html", then "/index.html".
  if (const Entry* e = lookup(p + ".html")) return file_of(e);
  std::string folder = p;
  if (folder.back() != '/') folder += '/';
  if (const Entry* e = lookup(folder + "index.html")) return file_of(e);
  if (const Entry* e = lookup("/index.html")) return file_of(e);
  return std::nullopt;
}

std::string unpack(const File& file) {
  std::string out(file.entry->size, '\0');
  // Goes in as the room available and comes back as the bytes written; a count short of
  // entry->size is a failure too. Failure gives an empty string, as an empty file does.
  std::size_t size = out.size();
  const auto rc =
      BrotliDecoderDecompress(file.packed.size(), reinterpret_cast<const uint8_t*>(file.packed.data()), &size,
                              reinterpret_cast<uint8_t*>(out.data()));
  if (rc != BROTLI_DECODER_RESULT_SUCCESS || size != out.size()) return {};
  return out;
}

std::vector<std::string_view> paths() {
  std::vector<std::string_view> out;
  for (std::size_t i = 0; i < generated::kCount; ++i)
    out.emplace_back(generated::kEntries[i].path);
  return out;
}

std::string content_policy() {
  const std::string phone = "http://127.0.0.1:" + std::to_string(phone_port::configured());
  // The phone port is listed for pictures, media and frames but not in connect-src, so pages can
  // show what it serves but not fetch it from script. 'unsafe-inline' admits style elements, while
  // style-src-attr still bars style attributes.
  return "default-src 'self'; "
         "script-src 'self' 'wasm-unsafe-eval'; "
         "worker-src 'self'; "
         "style-src 'self' 'unsafe-inline'; "
         "style-src-attr 'none'; "
         "img-src 'self' data: blob: https: http://127.0.0.1:8080 " +
         phone +
         "; "
         "media-src 'self' data: blob: https: http://127.0.0.1:8080 " +
         phone +
         "; "
         "font-src 'self' data:; "
         "frame-src https://www.youtube.com https://www.youtube-nocookie.com https://player.vimeo.com "
         "http://127.0.0.1:8080 " +
         phone +
         "; "
         "connect-src 'self' data: blob:; "
         "object-src 'none'; "
         "base-uri 'self'; "
         "form-action 'none'";
}

}  // namespace embedded
