/*
 * Turns typed recovery words into a checked phrase, and words into wallet addresses. A phrase
 * passes through split and append_lower into one normalised text, whose words are looked up in the
 * sorted list, packed into 11-bit groups and tested against their checksum. Addresses take a
 * separate path: one seed, a key per position, then two hashes and Base58Check. The word list and
 * the RIPEMD-160 method are built on first use and shared from then on. Buffers that hold the
 * words or bits derived from them are wiped in check() before it returns.
 */
#include "wallet/words.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <glib.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include "common/digest.h"
#include "common/secret.h"
#include "common/text.h"
#include "wallet/identity.h"

namespace words {

using digest::sha256;
namespace detail {
// The word list's text, generated from english.txt at build time.
extern const std::string_view kEnglishText;
}  // namespace detail

namespace {

// ---------------------------------------------------------------------------
// UTF-8

struct Decoded {
  char32_t c = 0;
  std::size_t len = 1;
  bool ok = false;  // false: one byte that starts no well-formed sequence
};

// Needs i < s.size(). A default result has length 1 and ok false, so a caller that steps by len
// moves past a bad byte and can find the next good character.
Decoded decode_at(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {b0, 1, true};
  std::size_t len = 0;
  char32_t c = 0;
  char32_t least = 0;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, c = b0 & 0x1F, least = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, c = b0 & 0x0F, least = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, c = b0 & 0x07, least = 0x10000;
  } else {
    return {};
  }
  // Tested before the loop reads on, since a sequence cut off by the end of the text would be read
  // past it.
  if (i + len > s.size()) return {};
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return {};
    c = (c << 6) | (b & 0x3F);
  }
  // Refuses longer spellings of small values, surrogates and values beyond Unicode. The bytes E0
  // 80 AF decode to 0x2F, which is below the 0x800 a three-byte form must reach.
  if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return {};
  return {c, len, true};
}

// Sets the length for non-spaces too, because the callers step by it either way. A lone byte A0 is
// malformed, so it is not taken for the no-break space U+00A0.
bool space_at(std::string_view s, std::size_t i, std::size_t* len) {
  const Decoded d = decode_at(s, i);
  *len = d.len;
  return d.ok && is_white_space(d.c);
}

// ---------------------------------------------------------------------------
// Lower case. GLib's per-character mapping is used because it ignores the
// locale (its whole-text lower-casing turns "I" into a dotless "ı" under a
// Turkish locale, which would change the seed). What it leaves out of the full
// default mapping is added here: the one unconditional two-character mapping,
// the final sigma, and the letter-like numbers and circled letters.

bool cased(char32_t c) {
  switch (g_unichar_type(c)) {
    case G_UNICODE_UPPERCASE_LETTER:
    case G_UNICODE_LOWERCASE_LETTER:
    case G_UNICODE_TITLECASE_LETTER:
      return true;
    default:
      // Ordinal signs, Roman numerals and circled letters count as cased although their general
      // category need not be a cased letter one.
      return c == 0xAA || c == 0xBA || (c >= 0x2160 && c <= 0x217F) || (c >= 0x24B6 && c <= 0x24E9);
  }
}

// Characters that may stand between a letter and a sigma without ending the word, so the
// final-sigma test looks through them.
bool case_ignorable(char32_t c) {
  switch (g_unichar_type(c)) {
    case G_UNICODE_NON_SPACING_MARK:
    case G_UNICODE_ENCLOSING_MARK:
    case G_UNICODE_FORMAT:
    case G_UNICODE_MODIFIER_LETTER:
    case G_UNICODE_MODIFIER_SYMBOL:
      return true;
    default:
      break;
  }
  // Apostrophes, full stops, colons and middle dots inside words.
  constexpr char32_t kMid[] = {0x27,   0x2E,   0x3A,   0xB7,   0x387,  0x55F,  0x5F4,  0x2018, 0x2019,
                               0x2024, 0x2027, 0xFE13, 0xFE52, 0xFE55, 0xFF07, 0xFF0E, 0xFF1A};
  return std::find(std::begin(kMid), std::end(kMid), c) != std::end(kMid);
}

// Whether a cased letter follows position i of the piece, past case-ignorable ones.
bool cased_follows(std::string_view piece, std::size_t i) {
  while (i < piece.size()) {
    const Decoded d = decode_at(piece, i);
    // A malformed byte ends the word here, just as it resets the context in append_lower.
    if (!d.ok) return false;
    if (cased(d.c)) return true;
    if (!case_ignorable(d.c)) return false;
    i += d.len;
  }
  return false;
}

// Expects one piece without white space: the sigma rule looks no further than the piece, so its
// end is the end of the word.
void append_lower(std::string& out, std::string_view piece) {
  bool after_cased = false;  // a cased letter precedes, past case-ignorable ones
  for (std::size_t i = 0; i < piece.size();) {
    const Decoded d = decode_at(piece, i);
    if (!d.ok) {
      out.push_back(piece[i]);
      after_cased = false;
      i += 1;
      continue;
    }
    const char32_t c = d.c;
    if (c < 0x80) {
      out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : static_cast<char>(c));
    } else if (c == 0x130) {
      // U+0130 becomes "i" and the combining dot U+0307: two bytes in, three out.
      out += "i\xCC\x87";
    } else if (c == 0x3A3) {
      // A sigma is final when a cased letter stands before it and none after it. The last letter
      // of "ΟΔΟΣ" becomes "ς", while a lone "Σ" becomes "σ".
      text::append_utf8(out, after_cased && !cased_follows(piece, i + d.len) ? 0x3C2 : 0x3C3);
    } else if (c >= 0x2160 && c <= 0x216F) {
      text::append_utf8(out, c + 0x10);
    } else if (c >= 0x24B6 && c <= 0x24CF) {
      text::append_utf8(out, c + 0x1A);
    } else {
      text::append_utf8(out, static_cast<char32_t>(g_unichar_tolower(static_cast<gunichar>(c))));
    }
    // Looks at the character before mapping. Case-ignorable ones leave the flag alone, so in "Α'Σ"
    // the apostrophe does not hide the alpha and the sigma is still final.
    if (cased(c)) {
      after_cased = true;
    } else if (!case_ignorable(c)) {
      after_cased = false;
    }
    i += d.len;
  }
}

// ---------------------------------------------------------------------------
// Hashes

const EVP_MD* ripemd_md() {
  // Fetched once and kept for the life of the process; the pointer is shared by all later calls.
  static const EVP_MD* md = [] {
    EVP_MD* m = EVP_MD_fetch(nullptr, "RIPEMD160", nullptr);
    if (m == nullptr) {
      // Builds that keep RIPEMD-160 only in the legacy provider; loading it
      // explicitly stops the default one loading by itself, so load both.
      OSSL_PROVIDER_load(nullptr, "default");
      OSSL_PROVIDER_load(nullptr, "legacy");
      m = EVP_MD_fetch(nullptr, "RIPEMD160", nullptr);
    }
    return m;
  }();
  if (md == nullptr) {
    // Every address depends on it: a build without it is broken, not degraded.
    std::fputs("sablewick: OpenSSL offers no RIPEMD-160\n", stderr);
    std::abort();
  }
  return md;
}

}  // namespace

// ---------------------------------------------------------------------------

bool is_white_space(char32_t c) {
  // The zero-width space U+200B and the mark U+FEFF are not in the set. Pasted inside a phrase
  // they stay part of a word, which check() then reports as not in the list.
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The pieces are views into the text and hold only as long as it does. In " ab  c" the start moves
// to 1, "ab" is cut at 3, the second space finds i equal to start and adds nothing, and "c" is
// added after the loop.
std::vector<std::string_view> split(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t len = 1;
    if (space_at(text, i, &len)) {
      if (i > start) out.push_back(text.substr(start, i - start));
      start = i + len;
    }
    i += len;
  }
  if (start < text.size()) out.push_back(text.substr(start));
  return out;
}

// One forward pass notes the first and the last character that is not white space. With none,
// first stays at the size and end at 0, which gives the empty view. The answer points into the
// text.
std::string_view trim(std::string_view text) {
  std::size_t first = text.size();
  std::size_t end = 0;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t len = 1;
    if (!space_at(text, i, &len)) {
      first = std::min(first, i);
      end = i + len;
    }
    i += len;
  }
  return first < end ? text.substr(first, end - first) : std::string_view{};
}

std::string normalise(std::string_view text) {
  const auto pieces = split(text);
  std::string out;
  // Lower-casing grows a character by half at most: reserving enough up front
  // means no reallocation leaves a stray copy of the words behind.
  out.reserve(text.size() * 2 + 1);
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    // Spaces go only between pieces, so the number of words is the number of spaces plus one;
    // check() counts on that.
    if (k > 0) out.push_back(' ');
    append_lower(out, pieces[k]);
  }
  return out;
}

// ---------------------------------------------------------------------------

std::span<const std::string_view> wordlist() {
  static const std::array<std::string_view, 2048> list = [] {
    std::array<std::string_view, 2048> l{};
    std::string_view rest = detail::kEnglishText;
    for (auto& w : l) {
      // A word is taken only up to a line feed, so the text needs one after each of its 2048
      // words, the last included; entries not reached stay empty. The views point into the
      // built-in text and no word is copied.
      const auto nl = rest.find('\n');
      if (nl == std::string_view::npos) break;
      w = rest.substr(0, nl);
      rest.remove_prefix(nl + 1);
    }
    return l;
  }();
  return list;
}

// ---------------------------------------------------------------------------

Phrase::Phrase(std::string text) noexcept : text_(std::move(text)) {
  // Moving a short string may copy its characters and leave them in the source, so the source is
  // wiped after each move.
  secret::wipe(text);
}

Phrase::Phrase(Phrase&& other) noexcept : text_(std::move(other.text_)) {
  secret::wipe(other.text_);
}

Phrase& Phrase::operator=(Phrase&& other) noexcept {
  // Without this test a self-assignment would wipe its own words. The old text is wiped first
  // because the string's move assignment does not clear what it replaces.
  if (this != &other) {
    secret::wipe(text_);
    text_ = std::move(other.text_);
    secret::wipe(other.text_);
  }
  return *this;
}

Phrase::~Phrase() {
  secret::wipe(text_);
}

std::string Problem::message() const {
  if (kind == Kind::Count) {
    return "복구 단어는 12개(또는 24개)여야 합니다. 지금 " + std::to_string(count) + "개입니다.";
  }
  if (kind == Kind::NotInList) {
    std::string list;
    for (std::size_t k = 0; k < positions.size(); ++k) {
      // A middle dot in UTF-8 separates the positions: 3 and 7 read "3·7".
      if (k > 0) list += "\xC2\xB7";
      list += std::to_string(positions[k]);
    }
    return list + "번째 단어가 복구 단어 목록에 없습니다. 철자를 확인해 주세요.";
  }
  // What remains is the checksum case. The checksum covers all the words together, so no position
  // can be named.
  return "단어 하나가 틀렸거나 순서가 바뀌었습니다. 어느 것인지는 계산으로 알 수 없습니다 — 종이에서 흐린 "
         "글자, "
         "비슷한 단어를 봐 주세요.";
}

// Refusals come in a fixed order: the count, then unknown words, then the checksum. A later test
// relies on the earlier ones having passed.
std::expected<Phrase, Problem> check(std::string_view text) {
  std::string norm = normalise(text);
  // Wipes the normalised words on each way out. On success it runs after the Phrase has taken them
  // and clears what the move left behind.
  struct Wiper {
    std::string& s;
    ~Wiper() { secret::wipe(s); }
  } wipe_norm{norm};

  // An empty text has no spaces either and would count as one word, hence the separate case.
  const std::size_t count =
      norm.empty() ? 0 : static_cast<std::size_t>(std::count(norm.begin(), norm.end(), ' ')) + 1;
  if (count != 12 && count != 18 && count != 24)
    return std::unexpected(Problem{Problem::Kind::Count, count, {}});

  const auto list = wordlist();
  std::array<std::uint16_t, 24> index{};
  std::vector<std::size_t> missing;
  std::string_view rest = norm;
  for (std::size_t k = 0; k < count; ++k) {
    const auto sp = rest.find(' ');
    const std::string_view word = rest.substr(0, sp);
    rest = sp == std::string_view::npos ? std::string_view{} : rest.substr(sp + 1);
    // The binary search needs the list in byte order; the position found is the word's 11-bit
    // value. Unknown words are collected rather than ending the loop, so the owner sees all of
    // them at once.
    const auto it = std::lower_bound(list.begin(), list.end(), word);
    if (it != list.end() && *it == word) {
      index[k] = static_cast<std::uint16_t>(it - list.begin());
    } else {
      missing.push_back(k + 1);
    }
  }
  if (!missing.empty()) {
    // The indexes of the recognised words are as secret as the words.
    secret::wipe(index.data(), sizeof index);
    return std::unexpected(Problem{Problem::Kind::NotInList, count, std::move(missing)});
  }

  // 24 words of 11 bits make 264 bits, exactly 33 bytes; shorter phrases leave the rest zero.
  std::array<std::uint8_t, 33> bits{};
  for (std::size_t k = 0; k < count; ++k) {
    for (std::size_t b = 0; b < 11; ++b) {
      if ((index[k] >> (10 - b)) & 1) {
        // Bits are packed highest first. The top bit of the second word has position 11, which is
        // byte 1 with mask 0x80 >> 3, or 0x10.
        const std::size_t at = k * 11 + b;
        bits[at / 8] = static_cast<std::uint8_t>(bits[at / 8] | (0x80 >> (at % 8)));
      }
    }
  }
  // One bit in 33 is checksum. 12 words give 132 bits, 4 of them checksum, so 16 bytes of entropy;
  // 18 words give 24 bytes and 24 words give 32.
  const std::size_t entropy_bytes = (count * 11 - count / 3) / 8;
  auto digest = sha256(std::span<const std::uint8_t>(bits.data(), entropy_bytes));
  // Keeps the top count / 3 bits: 0xF0 for 12 words, 0xFC for 18, 0xFF for 24. The checksum starts
  // on a byte edge, right after the entropy.
  const auto mask = static_cast<std::uint8_t>(0xFF << (8 - count / 3));
  const bool sound = (digest[0] & mask) == (bits[entropy_bytes] & mask);
  secret::wipe(bits.data(), bits.size());
  secret::wipe(digest.data(), digest.size());
  secret::wipe(index.data(), sizeof index);
  if (!sound) return std::unexpected(Problem{Problem::Kind::Checksum, count, {}});
  return Phrase(std::move(norm));
}

// ---------------------------------------------------------------------------

std::optional<std::string> address_at(std::span<const std::uint8_t, 64> seed, std::uint32_t change,
                                      std::uint32_t index, std::uint8_t version) {
  // The version byte picks the coin type here and leads the encoded address below, so path and
  // prefix come from one value.
  const int coin = version == kMainVersion ? 175 : 1;
  const std::string path =
      "m/44'/" + std::to_string(coin) + "'/0'/" + std::to_string(change) + "/" + std::to_string(index);
  const auto key = identity::derive(seed, path);
  if (!key) return std::nullopt;
  const auto pub = identity::public_key(*key);
  if (!pub) return std::nullopt;
  return base58check(version, ripemd160(sha256(*pub)));
}

std::optional<Addresses> addresses(std::string_view words, std::string_view passphrase, std::uint32_t n,
                                   std::uint32_t m, std::uint8_t version) {
  // The seed is derived once for all n + m addresses. A single failure gives up the whole answer,
  // so a caller does not get a list with gaps in its indexes.
  const auto seed = identity::seed_from_words(words, passphrase);  // wiped when it goes
  if (!seed) return std::nullopt;
  Addresses out;
  out.receive.reserve(n);
  out.change.reserve(m);
  for (std::uint32_t i = 0; i < n; ++i) {
    auto a = address_at(*seed, 0, i, version);
    if (!a) return std::nullopt;
    out.receive.push_back(std::move(*a));
  }
  for (std::uint32_t i = 0; i < m; ++i) {
    auto a = address_at(*seed, 1, i, version);
    if (!a) return std::nullopt;
    out.change.push_back(std::move(*a));
  }
  return out;
}

// ---------------------------------------------------------------------------

std::string base58check(std::uint8_t version, std::span<const std::uint8_t> payload) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(payload.size() + 5);
  bytes.push_back(version);
  bytes.insert(bytes.end(), payload.begin(), payload.end());
  // The checksum is the first four bytes of a double SHA-256 and covers the version byte too. A
  // 20-byte hash thus becomes 25 bytes before encoding.
  const auto check_sum = sha256(sha256(bytes));
  bytes.insert(bytes.end(), check_sum.begin(), check_sum.begin() + 4);
  return base58(bytes);
}

std::string base58(std::span<const std::uint8_t> bytes) {
  static constexpr char kAlphabet[] = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
  // Leading zero bytes add nothing to the number, so they are counted here and written as "1" in
  // front.
  std::size_t zeros = 0;
  while (zeros < bytes.size() && bytes[zeros] == 0)
    ++zeros;
  std::vector<std::uint8_t> digits;  // base 58, least significant first
  // A byte needs about 1.37 base-58 digits; 138 / 100 rounds that up. 25 bytes reserve 35 places.
  digits.reserve(bytes.size() * 138 / 100 + 1);
  for (std::size_t i = zeros; i < bytes.size(); ++i) {
    // Multiplies the number so far by 256 and adds the next byte. For the bytes 01 00 the digit 1
    // becomes 256 = 4 * 58 + 24, stored as 24, 4 and written in reverse as "5R".
    unsigned carry = bytes[i];
    for (auto& d : digits) {
      carry += static_cast<unsigned>(d) << 8;
      d = static_cast<std::uint8_t>(carry % 58);
      carry /= 58;
    }
    while (carry > 0) {
      digits.push_back(static_cast<std::uint8_t>(carry % 58));
      carry /= 58;
    }
  }
  std::string out(zeros, '1');
  for (auto it = digits.rbegin(); it != digits.rend(); ++it)
    out.push_back(kAlphabet[*it]);
  return out;
}

std::array<std::uint8_t, 20> ripemd160(std::span<const std::uint8_t, 32> digest) {
  std::array<std::uint8_t, 20> out{};
  unsigned int len = 0;
  // ripemd_md() ends the program rather than answer null, so the method is there by this point.
  EVP_Digest(digest.data(), digest.size(), out.data(), &len, ripemd_md(), nullptr);
  return out;
}

}  // namespace words
