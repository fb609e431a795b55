// The desktop front end, built at build time and compiled into the program
// Brotli-compressed. Windows ask for a path and get the file.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace embedded {

struct Entry {
  const char* path;    // "/index.html"
  std::size_t offset;  // into the blob
  std::size_t packed;  // compressed size
  std::size_t size;    // original size
  const char* mime;
};

struct File {
  const Entry* entry;
  std::string_view packed;  // the Brotli bytes
};

// The embedded file for a request path, by the serving rule: the path itself,
// then with ".html", then as a folder's "index.html", and finally "/index.html".
// Nothing only when no pages are embedded at all.
std::optional<File> find(std::string_view path);

// The file's original bytes.
std::string unpack(const File& file);

// Every embedded path.
std::vector<std::string_view> paths();

// The content policy every window's pages run under; it lets them show the
// phone server's pictures and pages on its configured port.
std::string content_policy();

namespace generated {
extern const Entry kEntries[];
extern const std::size_t kCount;
const unsigned char* blob();
}  // namespace generated

}  // namespace embedded
