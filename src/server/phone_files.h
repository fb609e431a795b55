// The phone pages, scripts and pictures, built from phone/ when the program
// is built and compiled into it Brotli-compressed. The phone server answers
// them from memory; nothing is read from disk while serving.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace phone_files {

struct Entry {
  const char* path;    // "/admin.html"
  std::size_t offset;  // into the blob
  std::size_t packed;  // compressed size
  std::size_t size;    // original size
  const char* mime;    // the packer's guess; the routes name their own types
};

// The original bytes of the built file `path` ("/wallet.bundle.js"), or
// nothing when the build made no such file. The files are unpacked once, on
// the first request, and kept for the life of the process.
std::optional<std::string_view> file(std::string_view path);

namespace generated {
extern const Entry kEntries[];
extern const std::size_t kCount;
const unsigned char* blob();
}  // namespace generated

}  // namespace phone_files
