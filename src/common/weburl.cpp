/*
 * Turns the text of an absolute web address into a ParsedUrl and writes one back as text. parse
 * strips the input, then walks it byte by byte through a state machine that gathers bytes in one
 * shared buffer and moves finished parts into the result, percent-encoded by the set for that
 * part. Hosts go through host_parse, which chooses between IPv6, opaque and domain reading; a
 * domain is decoded, mapped to ASCII and checked before it can count as IPv4. A failed step ends
 * in nullopt, so no half-read address comes out. target and href join the stored parts and rely on
 * their being encoded already.
 */
#include "common/weburl.h"

#include <algorithm>
#include <array>
#include <clocale>
#include <cstring>
#include <memory>
#include <utility>

#include <curl/curl.h>
#include <locale.h>

#include "common/text.h"

namespace weburl {
namespace {

// For these schemes parse reads a backslash as a slash and sends the host through the domain rules
// instead of the opaque ones. The scheme must already be in lower case.
bool special(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

// A scheme without an entry yields nullopt, which compares unequal to any given port, so parse
// keeps the port: https with 443 is stored without one, foo with 443 keeps it.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool alpha(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool digit(unsigned char c) {
  return c >= '0' && c <= '9';
}
bool hexdigit(unsigned char c) {
  return digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// Needs a byte that hexdigit accepted, since anything else falls through to the last line and
// gives a meaningless number.
int hexval(unsigned char c) {
  if (digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}
// Works on ASCII alone and ignores the locale, so the bytes of a multi-byte character pass
// unchanged.
char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// The bytes to percent-encode, by part of the address. Query is contained in SpecialQuery and in
// Path, and Path in Userinfo; Fragment stands apart, with the backquote but without '#'.
enum class Set { C0, Fragment, Query, SpecialQuery, Path, Userinfo };

// The percent sign is in none of the sets, so escapes already typed are not encoded twice: "%20"
// stays "%20". Bytes from 0x7F up are in all of them, so a UTF-8 character is written byte by
// byte, é as %C3%A9.
bool in_set(unsigned char c, Set set) {
  if (c < 0x20 || c > 0x7E) return true;
  if (set == Set::C0) return false;
  if (set == Set::Fragment) return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
  const bool query = c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
  if (set == Set::Query) return query;
  if (set == Set::SpecialQuery) return query || c == '\'';
  const bool path = query || c == '?' || c == '`' || c == '{' || c == '}';
  if (set == Set::Path) return path;
  return path || c == '^' || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || c == '[' ||
         c == '\\' || c == ']' || c == '|';
}

void encode_into(std::string& out, unsigned char c, Set set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  if (in_set(c, set)) {
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 15];
  } else {
    out += static_cast<char>(c);
  }
}

// Decodes once and does not look at its own output again: "%2541" becomes "%41". A percent sign
// without two hex digits behind it is copied as it stands. The result can hold any byte, zero
// included, which is why host_parse looks for forbidden bytes after this call.
std::string percent_decode(std::string_view in) {
  std::string out;
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size() && hexdigit(in[i + 1]) && hexdigit(in[i + 2])) {
      out += static_cast<char>(hexval(in[i + 1]) * 16 + hexval(in[i + 2]));
      i += 2;
    } else {
      out += in[i];
    }
  }
  return out;
}

// The percent sign is not listed because opaque hosts keep their escapes. forbidden_domain adds
// it, since a domain has already been decoded when it is tested.
bool forbidden_host(unsigned char c) {
  switch (c) {
    case 0x00:
    case 0x09:
    case 0x0A:
    case 0x0D:
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

bool forbidden_domain(unsigned char c) {
  return forbidden_host(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// One IPv4 part: decimal, "0x" hexadecimal or "0" octal. Values past 2^32
// are kept as "too big" rather than wrapped.
std::optional<std::uint64_t> ipv4_number(std::string_view in) {
  if (in.empty()) return std::nullopt;
  int radix = 10;
  // "0x" with nothing behind it leaves no digits and counts as 0, and a lone "0" is too short for
  // the octal branch and reads as decimal 0. "010" is 8, while "08" fails on its last digit.
  if (in.size() >= 2 && in[0] == '0' && (in[1] == 'x' || in[1] == 'X')) {
    in.remove_prefix(2);
    radix = 16;
  } else if (in.size() >= 2 && in[0] == '0') {
    in.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (unsigned char c : in) {
    int d = -1;
    if (radix == 16 && hexdigit(c)) d = hexval(c);
    if (radix == 10 && digit(c)) d = c - '0';
    if (radix == 8 && c >= '0' && c <= '7') d = c - '0';
    if (d < 0) return std::nullopt;
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(d);
    // Holding the value at 2^40 keeps the next multiplication, by 16 at most, well inside 64 bits.
    // It is still above the largest limit in ipv4_parse, 2^32, so an endless run of digits is
    // refused there instead of wrapping to a small address.
    if (value > (1ULL << 40)) value = (1ULL << 40);
  }
  return value;
}

// Returns at least one part, so callers may use back() untested. Empty parts are kept: "1." gives
// "1" and "". The parts are views into the input and must not outlive it.
std::vector<std::string_view> split_dots(std::string_view in) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const auto dot = in.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(in.substr(start));
      return parts;
    }
    parts.push_back(in.substr(start, dot - start));
    start = dot + 1;
  }
}

// Decides by the last label, one trailing dot ignored, whether a domain has to be read as IPv4.
// Digits alone are enough even if they form no valid number: "a.09" answers true and then fails in
// ipv4_parse, so it cannot pass as a name.
bool ends_in_number(std::string_view in) {
  auto parts = split_dots(in);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const auto last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), [](unsigned char c) { return digit(c); }))
    return true;
  return ipv4_number(last).has_value();
}

std::optional<std::string> ipv4_parse(std::string_view in) {
  auto parts = split_dots(in);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (auto p : parts) {
    auto n = ipv4_number(p);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::nullopt;
  // The last number fills the bytes that the others leave, 5 minus the count of parts. For "127.1"
  // the limit is 2^24, and 1 + (127 << 24) is 127.0.0.1. A single part may reach 2^32 - 1, so the
  // limit itself needs more than 32 bits.
  const std::uint64_t limit = 1ULL << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  std::uint64_t ipv4 = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    ipv4 += numbers[i] << (8 * (3 - i));
  return std::to_string((ipv4 >> 24) & 255) + "." + std::to_string((ipv4 >> 16) & 255) + "." +
         std::to_string((ipv4 >> 8) & 255) + "." + std::to_string(ipv4 & 255);
}

// Reads the text between the brackets into eight 16-bit pieces. piece is the index of the next one
// to fill; compress is the index just after the zero piece that "::" took, or -1 while there was
// no "::". A zone suffix fails like any other stray character.
std::optional<std::array<std::uint16_t, 8>> ipv6_parse(std::string_view in) {
  std::array<std::uint16_t, 8> address{};
  int piece = 0;
  int compress = -1;
  std::size_t p = 0;
  // Gives -1 past the end, so the tests below can look ahead without a bounds check of their own.
  auto at = [&](std::size_t i) -> int { return i < in.size() ? static_cast<unsigned char>(in[i]) : -1; };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    compress = ++piece;
  }
  while (at(p) != -1) {
    // With eight pieces filled, further input fails here, before address[8] could be written.
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      if (compress != -1) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && at(p) != -1 && hexdigit(static_cast<unsigned char>(at(p)))) {
      value = value * 16 + static_cast<unsigned>(hexval(static_cast<unsigned char>(at(p))));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      // The dot shows that the digits just read as hexadecimal begin a dotted IPv4 tail, so the
      // walk returns to their start. The tail takes two pieces and therefore has to begin at piece
      // 6 or earlier.
      p -= static_cast<std::size_t>(length);
      if (piece > 6) return std::nullopt;
      int seen = 0;
      while (at(p) != -1) {
        int v4 = -1;
        if (seen > 0) {
          if (at(p) == '.' && seen < 4)
            ++p;
          else
            return std::nullopt;
        }
        if (at(p) == -1 || !digit(static_cast<unsigned char>(at(p)))) return std::nullopt;
        while (at(p) != -1 && digit(static_cast<unsigned char>(at(p)))) {
          const int number = at(p) - '0';
          // A value of 0 followed by another digit is a leading zero and is refused: "0" passes,
          // "01" does not.
          if (v4 == -1)
            v4 = number;
          else if (v4 == 0)
            return std::nullopt;
          else
            v4 = v4 * 10 + number;
          if (v4 > 255) return std::nullopt;
          ++p;
        }
        address[static_cast<std::size_t>(piece)] =
            static_cast<std::uint16_t>(address[static_cast<std::size_t>(piece)] * 0x100 + v4);
        ++seen;
        if (seen == 2 || seen == 4) ++piece;
      }
      if (seen != 4) return std::nullopt;
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single colon at the end has no piece to introduce, so "1:" fails; in "1::" a second
      // colon follows and the loop goes on.
      if (at(p) == -1) return std::nullopt;
    } else if (at(p) != -1) {
      return std::nullopt;
    }
    address[static_cast<std::size_t>(piece)] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  // The pieces read after "::" move to the end, last one first, and the zeros they swap with fill
  // the gap. For "1::2" compress is 2 and piece is 3, so one swap exchanges address[2] and
  // address[7]. Without "::" exactly eight pieces are required.
  if (compress != -1) {
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[static_cast<std::size_t>(piece)],
                address[static_cast<std::size_t>(compress + swaps - 1)]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

std::string ipv6_serialize(const std::array<std::uint16_t, 8>& a) {
  // The first longest run of two or more zero pieces is written "::".
  int best = -1;
  // Starting at 1 leaves a lone zero piece written as "0", and the strict comparison below keeps
  // the first of two equally long runs.
  int best_len = 1;
  for (int i = 0; i < 8;) {
    if (a[static_cast<std::size_t>(i)] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && a[static_cast<std::size_t>(j)] == 0)
      ++j;
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  std::string out;
  static constexpr char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      // In the middle the piece before has already written its colon, so one more completes "::";
      // at the start both are needed.
      out += i == 0 ? "::" : ":";
      i += best_len - 1;
      continue;
    }
    std::string piece;
    unsigned v = a[static_cast<std::size_t>(i)];
    // The test comes after the first digit so that a zero piece still prints "0".
    do {
      piece.insert(piece.begin(), kHex[v & 15]);
      v >>= 4;
    } while (v != 0);
    out += piece;
    if (i != 7) out += ':';
  }
  return out;
}

// RFC 3492 decoding of one "xn--" label's tail into code points; nullopt
// when it is not valid Punycode.
std::optional<std::u32string> punycode_decode(std::string_view in) {
  constexpr std::uint32_t kBase = 36, kTmin = 1, kTmax = 26, kSkew = 38, kDamp = 700;
  std::u32string out;
  // The last hyphen parts the ASCII characters, copied as they are, from the coded insertions.
  // Without a hyphen the whole text is coded.
  const auto delim = in.rfind('-');
  std::size_t pos = 0;
  if (delim != std::string_view::npos) {
    for (std::size_t i = 0; i < delim; ++i) {
      if (static_cast<unsigned char>(in[i]) >= 0x80) return std::nullopt;
      out += static_cast<char32_t>(in[i]);
    }
    pos = delim + 1;
  }
  // n is the code point to insert and i leads to its place. For "mnchen-3ya" the digits 29, 24 and
  // 0 make i = 29 + 24 * 35 = 869. With six characters present count is 7, so n becomes 128 + 869
  // / 7 = 252, which is ü, and 869 % 7 = 1 is its index: "münchen".
  std::uint64_t n = 128, i = 0, bias = 72;
  while (pos < in.size()) {
    const std::uint64_t old_i = i;
    std::uint64_t w = 1;
    for (std::uint64_t k = kBase;; k += kBase) {
      if (pos >= in.size()) return std::nullopt;
      const unsigned char c = static_cast<unsigned char>(in[pos++]);
      std::uint64_t digit_value;
      if (c >= 'a' && c <= 'z')
        digit_value = c - 'a';
      else if (c >= 'A' && c <= 'Z')
        digit_value = c - 'A';
      else if (c >= '0' && c <= '9')
        digit_value = c - '0' + 26;
      else
        return std::nullopt;
      i += digit_value * w;
      // Together with the same bound on w this keeps the sums far from 64-bit overflow, as a digit
      // is at most 35.
      if (i > 0x10FFFF * 64ULL) return std::nullopt;
      const std::uint64_t t = k <= bias ? kTmin : (k >= bias + kTmax ? kTmax : k - bias);
      if (digit_value < t) break;
      w *= kBase - t;
      if (w > 0x10FFFF * 64ULL) return std::nullopt;
    }
    const std::uint64_t count = out.size() + 1;
    // Adapts the bias to the size of the last step, which sets the digit thresholds of the next
    // round. old_i is 0 in the first round alone, because i is raised after each insertion, and
    // that first step is damped more strongly.
    std::uint64_t delta = old_i == 0 ? (i - old_i) / kDamp : (i - old_i) / 2;
    delta += delta / count;
    std::uint64_t k = 0;
    while (delta > ((kBase - kTmin) * kTmax) / 2) {
      delta /= kBase - kTmin;
      k += kBase;
    }
    bias = k + (kBase - kTmin + 1) * delta / (delta + kSkew);
    n += i / count;
    i %= count;
    // Checked before the insertion because append_utf8 takes no surrogate and nothing past
    // U+10FFFF.
    if (n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF)) return std::nullopt;
    out.insert(out.begin() + static_cast<std::ptrdiff_t>(i), static_cast<char32_t>(n));
    ++i;
  }
  return out;
}

std::string utf8(const std::u32string& in) {
  std::string out;
  for (const char32_t c : in)
    text::append_utf8(out, c);
  return out;
}

// One Unicode label through the IDNA mapping (UTS #46, non-transitional) of
// libcurl's IDN library, as browsers map host names. That library reads its
// input in the calling thread's character set, so the thread is switched to
// UTF-8 for the call alone.
std::optional<std::string> idna_label(const std::string& label) {
  // Made on first use, then shared by all threads and kept. On a system without this locale it
  // stays null, and hosts with non-ASCII labels are refused.
  static const locale_t kUtf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  if (kUtf8 == static_cast<locale_t>(nullptr)) return std::nullopt;
  // The mapping leaves ASCII as it is, so these would stay and refuse the
  // host anyway; libcurl must not read them as a port or a path.
  for (unsigned char c : label)
    if (forbidden_domain(c)) return std::nullopt;
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), &curl_url_cleanup);
  if (!url) return std::nullopt;
  const std::string text = "https://" + label + "/";
  if (curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
  char* host = nullptr;
  const locale_t before = uselocale(kUtf8);
  const CURLUcode got = curl_url_get(url.get(), CURLUPART_HOST, &host, CURLU_PUNYCODE);
  // The old locale returns before the result is looked at, so the failure path restores it as
  // well.
  uselocale(before);
  if (got != CURLUE_OK || host == nullptr) {
    curl_free(host);
    return std::nullopt;
  }
  std::string out(host);
  curl_free(host);
  for (char& c : out)
    c = lower(c);
  return out;
}

// A domain in its ASCII form, label by label (the full stop and its
// ideographic and full-width forms separate labels); nullopt where the
// mapping refuses it. An "xn--" label must decode to a label that maps back
// to itself.
std::optional<std::string> domain_to_ascii(const std::string& domain) {
  // Begins with one empty label, so text without a separator is one label. A trailing dot leaves
  // an empty last label, which keeps the dot in the result: "a." stays "a.".
  std::vector<std::string> labels(1);
  for (std::size_t i = 0; i < domain.size();) {
    const std::string_view rest(domain.data() + i, domain.size() - i);
    if (rest.front() == '.') {
      labels.emplace_back();
      i += 1;
    } else if (rest.starts_with("\xE3\x80\x82") || rest.starts_with("\xEF\xBC\x8E") ||
               rest.starts_with("\xEF\xBD\xA1")) {
      labels.emplace_back();
      i += 3;
    } else {
      labels.back() += rest.front();
      i += 1;
    }
  }
  std::string out;
  for (std::size_t n = 0; n < labels.size(); ++n) {
    std::string label = labels[n];
    // ASCII labels skip libcurl and are just lower-cased; host_parse looks for their forbidden
    // bytes afterwards.
    if (std::all_of(label.begin(), label.end(), [](unsigned char c) { return c < 0x80; })) {
      for (char& c : label)
        c = lower(c);
    } else {
      auto mapped = idna_label(label);
      if (!mapped) return std::nullopt;
      label = *mapped;
    }
    // Applies to labels that were just mapped as well as typed ones. "xn--mnchen-3ya" decodes to
    // "münchen" and has to map back to the same text, while "xn--abc-" decodes to plain "abc" and
    // is refused.
    if (label.starts_with("xn--")) {
      auto decoded = punycode_decode(std::string_view(label).substr(4));
      if (!decoded || decoded->empty() ||
          std::all_of(decoded->begin(), decoded->end(), [](char32_t c) { return c < 0x80; }))
        return std::nullopt;
      auto again = idna_label(utf8(*decoded));
      if (!again || *again != label) return std::nullopt;
    }
    if (n > 0) out += '.';
    out += label;
  }
  return out;
}

// text is in the form that href prints, with the brackets around an IPv6 address.
struct Host {
  std::string text;
  bool ipv4 = false;
  bool ipv6 = false;
};

// A bracketed host is IPv6 whatever the scheme. An opaque host may be empty and keeps its case and
// escapes. For a domain the order matters: decoding comes first so that escaped digits count, and
// IPv4 comes last so that it sees the mapped text, as in "0x7F.1", which ends as 127.0.0.1.
std::optional<Host> host_parse(std::string_view in, bool opaque) {
  if (!in.empty() && in.front() == '[') {
    if (in.back() != ']' || in.size() < 2) return std::nullopt;
    auto v6 = ipv6_parse(in.substr(1, in.size() - 2));
    if (!v6) return std::nullopt;
    std::string bracketed = "[";
    bracketed += ipv6_serialize(*v6);
    bracketed += ']';
    return Host{std::move(bracketed), false, true};
  }
  if (opaque) {
    std::string out;
    for (unsigned char c : in) {
      if (forbidden_host(c)) return std::nullopt;
      encode_into(out, c, Set::C0);
    }
    return Host{out};
  }
  const std::string domain = percent_decode(in);
  auto mapped = domain_to_ascii(domain);
  if (!mapped) return std::nullopt;
  const std::string& ascii_domain = *mapped;
  if (ascii_domain.empty()) return std::nullopt;
  // Tested on the mapped text, so bytes that arrived as escapes are seen: "a%2Fb" has become "a/b"
  // and fails here.
  for (unsigned char c : ascii_domain)
    if (forbidden_domain(c)) return std::nullopt;
  if (ends_in_number(ascii_domain)) {
    auto v4 = ipv4_parse(ascii_domain);
    if (!v4) return std::nullopt;
    return Host{*v4, true, false};
  }
  return Host{ascii_domain};
}

// The escaped forms count too, because encoding with the Path set leaves "%2e" in the buffer as
// typed.
bool single_dot(std::string_view s) {
  return s == "." || s == "%2e" || s == "%2E";
}
bool double_dot(std::string_view s) {
  if (s.size() == 2) return s == "..";
  std::string l(s);
  for (char& c : l)
    c = lower(c);
  return l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

}  // namespace

// Each segment brings its own leading slash, so "a" and "" give "/a/", and an empty list gives no
// slash. A query that is present but empty still writes its "?".
std::string ParsedUrl::target() const {
  std::string out;
  if (opaque_path) {
    out = path.empty() ? std::string() : path.front();
  } else {
    for (const auto& segment : path)
      out += "/" + segment;
  }
  if (query) out += "?" + *query;
  return out;
}

std::string ParsedUrl::href() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += *host;
    if (port) {
      out += ':';
      out += std::to_string(*port);
    }
  } else if (!opaque_path && path.size() > 1 && path.front().empty()) {
    // Without a host, a path whose first segment is empty would print as "//x" and be read back as
    // an authority. The "/." in front prevents that, and parse drops this dot segment again.
    out += "/.";
  }
  out += target();
  if (fragment) out += "#" + *fragment;
  return out;
}

std::optional<ParsedUrl> parse(std::string_view text) {
  // Leading and trailing C0 controls and spaces go, then every tab and line break.
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20)
    text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20)
    text.remove_suffix(1);
  std::string in;
  in.reserve(text.size());
  for (char c : text)
    if (c != '\t' && c != '\n' && c != '\r') in += c;

  enum class State {
    SchemeStart,
    Scheme,
    SpecialAuthoritySlashes,
    SpecialAuthorityIgnoreSlashes,
    PathOrAuthority,
    Authority,
    Host,
    Port,
    PathStart,
    Path,
    OpaquePath,
    Query,
    Fragment,
    File,
    FileSlash,
    FileHost
  };
  ParsedUrl url;
  State state = State::SchemeStart;
  // Holds the bytes of the part being read. A state empties it before handing over, except
  // FileHost, which leaves a drive letter in it for Path.
  std::string buffer;
  bool at_seen = false;
  bool inside_brackets = false;
  bool password_seen = false;
  bool is_special = false;
  const auto n = static_cast<std::ptrdiff_t>(in.size());

  auto shorten = [&] {
    if (url.scheme == "file" && url.path.size() == 1 && url.path[0].size() >= 2 &&
        alpha(static_cast<unsigned char>(url.path[0][0])) && url.path[0][1] == ':')
      return;
    if (!url.path.empty()) url.path.pop_back();
  };

  // Runs one step past the last byte, with c at -1, so that the final state can flush its buffer.
  // A state that does not consume a byte lowers p, and the loop's ++p then brings the same byte,
  // or the end, to the next state.
  for (std::ptrdiff_t p = 0; p <= n; ++p) {
    const int c = p < n ? static_cast<unsigned char>(in[static_cast<std::size_t>(p)]) : -1;
    const bool eof = c == -1;
    switch (state) {
      case State::SchemeStart:
        if (!eof && alpha(static_cast<unsigned char>(c))) {
          buffer += lower(static_cast<char>(c));
          state = State::Scheme;
        } else {
          return std::nullopt;  // no scheme, and there is no base to lean on
        }
        break;
      case State::Scheme:
        if (!eof && (alpha(static_cast<unsigned char>(c)) || digit(static_cast<unsigned char>(c)) ||
                     c == '+' || c == '-' || c == '.')) {
          buffer += lower(static_cast<char>(c));
        } else if (c == ':') {
          url.scheme = buffer;
          buffer.clear();
          is_special = special(url.scheme);
          if (url.scheme == "file") {
            url.host = "";
            state = State::File;
          } else if (is_special) {
            state = State::SpecialAuthoritySlashes;
          } else if (p + 1 < n && in[static_cast<std::size_t>(p + 1)] == '/') {
            state = State::PathOrAuthority;
            ++p;
          } else {
            url.opaque_path = true;
            // OpaquePath appends to path.front(), so the one element has to exist first.
            url.path.emplace_back();
            state = State::OpaquePath;
          }
        } else {
          return std::nullopt;
        }
        break;
      case State::SpecialAuthoritySlashes:
        if (c == '/' && p + 1 < n && in[static_cast<std::size_t>(p + 1)] == '/') {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++p;
        } else {
          state = State::SpecialAuthorityIgnoreSlashes;
          --p;
        }
        break;
      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::Authority;
          --p;
        }
        break;
      case State::PathOrAuthority:
        if (c == '/') {
          state = State::Authority;
        } else {
          state = State::Path;
          --p;
        }
        break;
      case State::Authority:
        if (c == '@') {
          // Another '@' shows that the earlier one belonged to the credentials, so it is put back
          // in encoded form. "a@b@h" gives the user name "a%40b" and the host "h".
          if (at_seen) buffer.insert(0, "%40");
          at_seen = true;
          for (unsigned char b : buffer) {
            // The first colon divides name and password; later ones are part of the password and
            // become %3A.
            if (b == ':' && !password_seen) {
              password_seen = true;
              continue;
            }
            if (password_seen)
              encode_into(url.password, b, Set::Userinfo);
            else
              encode_into(url.username, b, Set::Userinfo);
          }
          buffer.clear();
        } else if (eof || c == '/' || c == '?' || c == '#' || (is_special && c == '\\')) {
          if (at_seen && buffer.empty()) return std::nullopt;
          // Goes back to the first byte of the host, which was gathered here merely to look for an
          // '@'. With "host" in the buffer p drops by 5, and the loop's ++p lands on 'h'.
          p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::Host;
        } else {
          buffer += static_cast<char>(c);
        }
        break;
      case State::Host:
        // Inside brackets a colon belongs to the IPv6 address and does not start a port.
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return std::nullopt;
          auto host = host_parse(buffer, !is_special);
          if (!host) return std::nullopt;
          url.host = host->text;
          url.host_ipv4 = host->ipv4;
          url.host_ipv6 = host->ipv6;
          buffer.clear();
          state = State::Port;
        } else if (eof || c == '/' || c == '?' || c == '#' || (is_special && c == '\\')) {
          --p;
          if (is_special && buffer.empty()) return std::nullopt;
          auto host = host_parse(buffer, !is_special);
          if (!host) return std::nullopt;
          url.host = host->text;
          url.host_ipv4 = host->ipv4;
          url.host_ipv6 = host->ipv6;
          buffer.clear();
          state = State::PathStart;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer += static_cast<char>(c);
        }
        break;
      case State::Port:
        if (!eof && digit(static_cast<unsigned char>(c))) {
          buffer += static_cast<char>(c);
          if (buffer.size() > 10) {
            // Leading zeros may be many; the value still has to fit.
            const auto nz = buffer.find_first_not_of('0');
            if (nz != std::string::npos && buffer.size() - nz > 5) return std::nullopt;
          }
        } else if (eof || c == '/' || c == '?' || c == '#' || (is_special && c == '\\')) {
          if (!buffer.empty()) {
            const auto nz = buffer.find_first_not_of('0');
            const std::string digits = nz == std::string::npos ? "0" : buffer.substr(nz);
            if (digits.size() > 5) return std::nullopt;
            const unsigned long value = std::stoul(digits);
            if (value > 65535) return std::nullopt;
            if (default_port(url.scheme) == static_cast<std::uint16_t>(value))
              url.port.reset();
            else
              url.port = static_cast<std::uint16_t>(value);
            buffer.clear();
          }
          state = State::PathStart;
          --p;
        } else {
          return std::nullopt;
        }
        break;
      case State::PathStart:
        if (is_special) {
          state = State::Path;
          if (c != '/' && c != '\\') --p;
        } else if (c == '?') {
          url.query = "";
          state = State::Query;
        } else if (c == '#') {
          url.fragment = "";
          state = State::Fragment;
        } else if (!eof) {
          state = State::Path;
          if (c != '/') --p;
        }
        break;
      case State::Path:
        // A segment is judged when its end is reached. "/a/./b/../c" keeps a, skips the dot, adds
        // b, drops it at ".." and adds c, giving "/a/c". A dot at the very end adds an empty
        // segment instead, so "/a/." prints as "/a/".
        if (eof || c == '/' || (is_special && c == '\\') || c == '?' || c == '#') {
          const bool slash = c == '/' || (is_special && c == '\\');
          if (double_dot(buffer)) {
            // Browsers leave an address without a path of its own without one.
            const bool had_path = !url.path.empty();
            shorten();
            if (!slash && (is_special || had_path)) url.path.emplace_back();
          } else if (single_dot(buffer) && !slash) {
            url.path.emplace_back();
          } else if (!single_dot(buffer)) {
            if (url.scheme == "file" && url.path.empty() && buffer.size() == 2 &&
                alpha(static_cast<unsigned char>(buffer[0])) && (buffer[1] == ':' || buffer[1] == '|')) {
              buffer[1] = ':';
            }
            url.path.push_back(buffer);
          }
          buffer.clear();
          if (c == '?') {
            // Query writes through *url.query, so the value must exist before the state changes.
            // Being present but empty also keeps "x?" apart from "x".
            url.query = "";
            state = State::Query;
          }
          if (c == '#') {
            url.fragment = "";
            state = State::Fragment;
          }
        } else {
          encode_into(buffer, static_cast<unsigned char>(c), Set::Path);
        }
        break;
      case State::OpaquePath:
        if (c == '?') {
          url.query = "";
          state = State::Query;
        } else if (c == '#') {
          url.fragment = "";
          state = State::Fragment;
        } else if (!eof) {
          encode_into(url.path.front(), static_cast<unsigned char>(c), Set::C0);
        }
        break;
      case State::Query:
        if (c == '#' || eof) {
          // The query is encoded when it ends. The single quote is escaped for special schemes
          // alone: "it's" becomes "it%27s" under http and stays as typed under foo.
          for (unsigned char b : buffer)
            encode_into(*url.query, b, is_special ? Set::SpecialQuery : Set::Query);
          buffer.clear();
          if (c == '#') {
            url.fragment = "";
            state = State::Fragment;
          }
        } else {
          buffer += static_cast<char>(c);
        }
        break;
      case State::Fragment:
        if (!eof) encode_into(*url.fragment, static_cast<unsigned char>(c), Set::Fragment);
        break;
      case State::File:
        if (c == '/' || c == '\\') {
          state = State::FileSlash;
        } else {
          state = State::Path;
          --p;
        }
        break;
      case State::FileSlash:
        if (c == '/' || c == '\\') {
          state = State::FileHost;
        } else {
          state = State::Path;
          --p;
        }
        break;
      case State::FileHost:
        if (eof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          if (buffer.size() == 2 && alpha(static_cast<unsigned char>(buffer[0])) &&
              (buffer[1] == ':' || buffer[1] == '|')) {
            state = State::Path;  // a drive letter, not a host
          } else if (buffer.empty()) {
            url.host = "";
            state = State::PathStart;
          } else {
            auto host = host_parse(buffer, false);
            if (!host) return std::nullopt;
            url.host = host->text == "localhost" ? std::string() : host->text;
            url.host_ipv4 = host->ipv4;
            url.host_ipv6 = host->ipv6;
            buffer.clear();
            state = State::PathStart;
          }
        } else {
          buffer += static_cast<char>(c);
        }
        break;
    }
  }
  return url;
}

}  // namespace weburl
