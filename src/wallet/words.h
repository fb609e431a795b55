// Recovery words: the check of a typed phrase with its one-sentence refusal,
// the wallet's own addresses from the words, and the encoders every
// address-making feature shares (Base58Check, RIPEMD-160, SHA-256).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace words {

// ---------------------------------------------------------------------------
// Text rules shared by everything that reads recovery words.

// Unicode white space (the White_Space property: tabs and line breaks, the
// no-break and ideographic spaces, the line and paragraph separators...).
bool is_white_space(char32_t c);

// The pieces of a text between runs of Unicode white space, empty pieces
// dropped. Bytes that are not UTF-8 count as ordinary characters.
std::vector<std::string_view> split(std::string_view text);

// The text without Unicode white space at both ends.
std::string_view trim(std::string_view text);

// The pieces joined by single ASCII spaces, with the full Unicode lower-case
// mapping applied (the same in every locale; "İ" becomes two characters and a
// word-final capital sigma "ς"). Bytes that are not UTF-8 are kept as they are.
// Nothing else is normalised. The caller wipes the answer when it is secret.
std::string normalise(std::string_view text);

// ---------------------------------------------------------------------------
// The English word list.

// The 2048 words of the standard BIP39 English list, in the list's own
// (byte-sorted) order; a word's index is its 11-bit value.
std::span<const std::string_view> wordlist();

// ---------------------------------------------------------------------------
// Checking typed words.

// A normalised, valid recovery phrase. Its text is overwritten with zeros
// when it is released; it cannot be copied.
class Phrase {
 public:
  explicit Phrase(std::string text) noexcept;
  Phrase(Phrase&& other) noexcept;
  Phrase& operator=(Phrase&& other) noexcept;
  Phrase(const Phrase&) = delete;
  Phrase& operator=(const Phrase&) = delete;
  ~Phrase();

  // Lower-case words separated by single spaces.
  std::string_view text() const { return text_; }

 private:
  std::string text_;
};

// Why a text is not a valid phrase.
struct Problem {
  enum class Kind : std::uint8_t {
    Count,      // the word count is not 12, 18 or 24
    NotInList,  // some words are not in the English list
    Checksum,   // every word is, but the checksum bits do not match
  };
  Kind kind = Kind::Checksum;
  std::size_t count = 0;               // Count: the number of words (0 for an empty text)
  std::vector<std::size_t> positions;  // NotInList: 1-based, ascending, all of them

  // The owner's sentence.
  std::string message() const;
};

// The normalised phrase, or why the text is refused. Only reads the input.
std::expected<Phrase, Problem> check(std::string_view text);

// ---------------------------------------------------------------------------
// Addresses of the words.

// Version bytes of pay-to-public-key-hash addresses.
inline constexpr std::uint8_t kMainVersion = 60;   // "R…", coin type 175
inline constexpr std::uint8_t kTestVersion = 111;  // test chains, coin type 1

// The address at m/44'/{175 for version 60, else 1}'/0'/{change}/{index};
// nothing when the key cannot be derived.
std::optional<std::string> address_at(std::span<const std::uint8_t, 64> seed, std::uint32_t change,
                                      std::uint32_t index, std::uint8_t version);

struct Addresses {
  std::vector<std::string> receive;
  std::vector<std::string> change;
};

// The first n receive and m change addresses of the words; nothing when the
// words give no seed or any address fails.
std::optional<Addresses> addresses(std::string_view words, std::string_view passphrase, std::uint32_t n,
                                   std::uint32_t m, std::uint8_t version);

// ---------------------------------------------------------------------------
// Encoders.

// Plain Base58 (Bitcoin alphabet, a "1" for each leading zero byte).
std::string base58(std::span<const std::uint8_t> bytes);

// Base58Check of the version byte and the payload.
std::string base58check(std::uint8_t version, std::span<const std::uint8_t> payload);

// RIPEMD-160 of a 32-byte digest (SHA-256 then this is HASH160).
std::array<std::uint8_t, 20> ripemd160(std::span<const std::uint8_t, 32> digest);


}  // namespace words
