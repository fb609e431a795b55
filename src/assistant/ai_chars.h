// Counting, cutting and trimming the texts of the assistant's tasks in
// characters (Unicode code points), as their limits are set, not in bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/text.h"

namespace ai::chars {

// The code points of UTF-8 text; ill-formed bytes read as U+FFFD, so a value
// built in code (not parsed) cannot throw a count off.
inline std::u32string decode(std::string_view s) {
  const std::string clean = text::utf8_lossy(s);
  std::u32string out;
  out.reserve(clean.size());
  for (std::size_t i = 0; i < clean.size();) {
    const auto b0 = static_cast<std::uint8_t>(clean[i]);
    const std::size_t n = b0 < 0x80 ? 1 : b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : 4;
    char32_t c = n == 1 ? b0 : n == 2 ? (b0 & 0x1F) : n == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    for (std::size_t k = 1; k < n; ++k)
      c = (c << 6) | (static_cast<std::uint8_t>(clean[i + k]) & 0x3F);
    out.push_back(c);
    i += n;
  }
  return out;
}

inline std::string encode(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (const char32_t c : s)
    text::append_utf8(out, c);
  return out;
}

inline std::size_t count(std::string_view s) {
  return decode(s).size();
}

// The first `n` characters.
inline std::string first(std::string_view s, std::size_t n) {
  std::u32string cps = decode(s);
  if (cps.size() > n) cps.resize(n);
  return encode(cps);
}

// The code points without Unicode white space at either end.
inline std::u32string trimmed(std::u32string_view cps) {
  std::size_t start = 0;
  while (start < cps.size() && text::is_white_space(cps[start]))
    ++start;
  std::size_t end = cps.size();
  while (end > start && text::is_white_space(cps[end - 1]))
    --end;
  return std::u32string(cps.substr(start, end - start));
}

inline std::string trim(std::string_view s) {
  return encode(trimmed(decode(s)));
}

inline bool blank(std::string_view s) {
  return text::trim_white_space(s).empty();
}

}  // namespace ai::chars
