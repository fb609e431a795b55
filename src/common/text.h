// Small text helpers: white-space trimming, ASCII case and UTF-8 checks.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace text {

// True for the ASCII white space that trimming removes (space, tab, CR, LF, VT, FF).
constexpr bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// True for a code point of Unicode's White_Space property.
constexpr bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The view without white space at both ends.
std::string_view trim(std::string_view s);

// True when the string is blank after trimming.
bool is_blank(std::string_view s);

// The view without Unicode white space (is_white_space) at both ends. Bytes
// that do not form well-formed UTF-8 are never white space.
std::string_view trim_white_space(std::string_view s);

// The text with ASCII capitals made small; every other byte unchanged.
std::string ascii_lower(std::string_view s);

// True when the bytes are well-formed UTF-8 (no overlongs, surrogates or code points past U+10FFFF).
bool utf8_valid(std::string_view s);

// Whether the text holds a control character: a byte below 0x20, 0x7F, or
// U+0080 to U+009F (C2 80 to C2 9F in UTF-8).
bool has_control(std::string_view s);

// Appends the text as a JSON string with the fewest escapes: the quote, the
// backslash and the characters below U+0020 only (\b \t \n \f \r by name, the
// rest as lower-case \u00xx), every other byte as it is. Both the event ids
// and the LAN documents hash this exact form. The text must be UTF-8.
void append_json_string(std::string& out, std::string_view s);

// Whether a JSON text holds `s` as it stands between its quotes: nothing in
// it to escape (no control byte, quote or backslash).
bool json_plain(std::string_view s);

// Appends one code point (at most U+10FFFF, no surrogate) as UTF-8.
void append_utf8(std::string& out, char32_t c);

// The text with every ill-formed UTF-8 sequence replaced by U+FFFD, one per maximal bad subpart.
std::string utf8_lossy(std::string_view s);

// A path as UTF-8 text for JSON answers and files, bad bytes replaced.
std::string path_text(const std::filesystem::path& p);

// The text with the five characters that can open or end markup in HTML or
// XML (& < > " ') written as entities, for element text and quoted
// attribute values alike. Without `apostrophe` the ' stays as it is, for
// markup whose bytes are fixed and whose attributes are all double-quoted.
std::string markup_escape(std::string_view s, bool apostrophe = true);

}  // namespace text
