/*
 * Trims, checks, repairs and escapes UTF-8 text without keeping any state. sequence_length decides
 * what is well-formed: utf8_valid and utf8_lossy step through text by its answers, and white_at
 * uses it to decode a character for trim_white_space. The JSON functions share the table kEscaped,
 * so what json_plain accepts is what append_json_string copies unchanged between the quotes.
 */
#include "common/text.h"

#include <array>
#include <cstdint>

namespace text {

// The result is a view into the caller's bytes, so it must not outlive them.
std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front()))
    s.remove_prefix(1);
  while (!s.empty() && is_space(s.back()))
    s.remove_suffix(1);
  return s;
}

bool is_blank(std::string_view s) {
  return trim(s).empty();
}


namespace {

// Length of the well-formed sequence starting at s[i], or 0 when it is ill-formed.
// On 0, *bad receives how many bytes form the maximal ill-formed subpart (at least 1).
std::size_t sequence_length(std::string_view s, std::size_t i, std::size_t* bad) {
  const auto b0 = static_cast<std::uint8_t>(s[i]);
  *bad = 1;
  if (b0 < 0x80) return 1;
  std::size_t need = 0;
  // Bounds for the second byte only; later ones span 0x80 to 0xBF. E0 and F0 raise the lower bound
  // to refuse overlong forms, ED lowers the upper one to refuse surrogates, and F4 to stop at
  // U+10FFFF.
  std::uint8_t lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    // Text cut off inside a character is ill-formed too. For E2 82 at the end, *bad is 2 by now,
    // so both bytes count as one subpart.
    if (i + k >= s.size()) return 0;
    const auto b = static_cast<std::uint8_t>(s[i + k]);
    const std::uint8_t l = (k == 1) ? lo : 0x80;
    const std::uint8_t h = (k == 1) ? hi : 0xBF;
    if (b < l || b > h) return 0;
    *bad = k + 1;
  }
  return need + 1;
}

}  // namespace

namespace {

// The white-space character (well-formed UTF-8) that starts at s[i]: its
// length, or 0 when none starts there.
std::size_t white_at(std::string_view s, std::size_t i) {
  std::size_t bad = 0;
  const std::size_t n = sequence_length(s, i, &bad);
  if (n == 0) return 0;
  auto cp = static_cast<char32_t>(static_cast<std::uint8_t>(s[i]) & (n == 1 ? 0x7F : n == 2 ? 0x1F : n == 3 ? 0x0F : 0x07));
  for (std::size_t k = 1; k < n; ++k)
    cp = (cp << 6) | (static_cast<std::uint8_t>(s[i + k]) & 0x3F);
  return is_white_space(cp) ? n : 0;
}

}  // namespace

std::string_view trim_white_space(std::string_view s) {
  while (!s.empty()) {
    const std::size_t n = white_at(s, 0);
    if (n == 0) break;
    s.remove_prefix(n);
  }
  // A character's start cannot be read off its end, so lengths 1 to 4 are tried, and one counts
  // only if the character starting there reaches exactly to the end. A three-byte space is found
  // at length 3, because its continuation bytes start nothing.
  while (!s.empty()) {
    std::size_t n = 0;
    for (std::size_t len = 1; len <= 4 && len <= s.size() && n == 0; ++len)
      if (white_at(s, s.size() - len) == len) n = len;
    if (n == 0) break;
    s.remove_suffix(n);
  }
  return s;
}

bool utf8_valid(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    std::size_t bad = 0;
    const std::size_t n = sequence_length(s, i, &bad);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

namespace {

// The bytes a JSON text escapes: the control bytes, the quote and the backslash.
constexpr auto kEscaped = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 0x20; ++c)
    t[static_cast<std::size_t>(c)] = true;
  t['"'] = t['\\'] = true;
  return t;
}();

}  // namespace

// Bytes from 0x80 up count as plain, so this says nothing about valid UTF-8. Empty text is plain.
bool json_plain(std::string_view s) {
  bool escaped = false;
  for (const char c : s)
    escaped |= kEscaped[static_cast<unsigned char>(c)];
  return !escaped;
}

// Copies unescaped stretches whole and breaks only at escaped bytes. For a"b, the quote at 1
// flushes a and sets run to 2, and the append after the loop adds b. s must not view into out,
// whose buffer may move on reserve.
void append_json_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.reserve(out.size() + s.size() + 2);
  out += '"';
  std::size_t run = 0;  // start of the bytes not yet copied
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (!kEscaped[c]) continue;
    out.append(s.substr(run, i - run));
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default: {
        const char escaped[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0x0F]};
        out.append(escaped, sizeof escaped);
      }
    }
  }
  out.append(s.substr(run));
  out += '"';
}

// Each ill-formed subpart becomes one U+FFFD: E2 82 41 gives one mark and then A. bad is at least
// 1, so the loop always moves on.
std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    std::size_t bad = 0;
    const std::size_t n = sequence_length(s, i, &bad);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      // The lead byte and the valid continuations so far form one bad subpart.
      i += bad;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// c is taken to be a valid code point, as surrogates and values past U+10FFFF are not checked for.
// U+AC00 takes the three-byte branch and gives EA B0 80.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// A path may hold bytes that are not UTF-8, and these are replaced, so the text may no longer name
// the same file.
std::string path_text(const std::filesystem::path& p) {
  return utf8_lossy(p.string());
}

// Works in one pass over the input, so the ampersands it writes are not escaped again; an entity
// already in s is, and &lt; becomes &amp;lt;.
std::string markup_escape(std::string_view s, bool apostrophe) {
  std::string out;
  out.reserve(s.size());
  for (const char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        if (apostrophe) {
          out += "&#39;";
        } else {
          out += c;
        }
        break;
      default:
        out += c;
    }
  }
  return out;
}

bool has_control(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x20 || b == 0x7F) return true;
    // U+0080 to U+009F are encoded as C2 80 to C2 9F. The second byte has to be checked because C2
    // also leads printable characters such as C2 A9.
    if (b == 0xC2 && i + 1 < s.size()) {
      const auto next = static_cast<unsigned char>(s[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

}  // namespace text
