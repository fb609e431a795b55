// Keys made from the wallet's recovery words. The talk identity moved onto
// them lives in community/identity_person.h, above the talk and shop keys
// built on these.
//
// The words are never stored: whoever needs a word-derived key reads the words
// from the node (words_async), derives the key and lets the words go. Seeds,
// normalised words and keys live in buffers that are overwritten with zeros
// before they are released.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/core.h"
#include "common/secret.h"
#include "shell/rt.h"

namespace vezav {
struct RpcFailure;
}
// libsecp256k1's context type, declared as the library does.
struct secp256k1_context_struct;

namespace identity {

// ---------------------------------------------------------------------------
// Secret bytes.

// The secrets below are wiped with the program's one wiper.
using secret::wipe;

// Fixed-size secret bytes, overwritten with zeros when released; every copy is
// a secret of its own and wiped likewise.
template <std::size_t N>
struct Secret {
  std::array<std::uint8_t, N> bytes{};

  Secret() = default;
  Secret(const Secret&) = default;
  Secret& operator=(const Secret&) = default;
  ~Secret() { wipe(bytes.data(), N); }

  operator std::span<const std::uint8_t, N>() const { return bytes; }
  operator std::span<const std::uint8_t>() const { return bytes; }
  std::span<const std::uint8_t, N> span() const { return bytes; }
};

using Seed = Secret<64>;  // a BIP39 seed
using Key = Secret<32>;   // a valid secp256k1 secret key

// The process's one curve context, randomised once.
const secp256k1_context_struct* curve();

// Whether 32 bytes form a valid secret key (not zero, below the group order).
bool valid_key(std::span<const std::uint8_t, 32> key);

// A fresh secret key from the system's secure random source, drawn again until
// it is valid; nothing when the source fails.
std::optional<Key> random_key();

// The 33-byte compressed public key of a valid secret key; nothing for an invalid one.
std::optional<std::array<std::uint8_t, 33>> public_key(std::span<const std::uint8_t, 32> key);

// ---------------------------------------------------------------------------
// Seed and derivation.

// Where the program's own keys live (account 7' under coin type 175).
inline constexpr std::string_view kPersonPath = "m/44'/175'/7'/0/0";
inline constexpr std::string_view kStorePath = "m/44'/175'/7'/1'/0'";
inline constexpr std::string_view kArtistPath = "m/44'/175'/7'/2'/0'";
// Tag of the chat key of installations older than the person key.
inline constexpr std::string_view kTalkTag = "ZULTO-DIRAD-TALKKEY-v1";

// The BIP39 seed of the words and pass phrase: the words split at Unicode white
// space, joined by single spaces and lower-cased (no NFKD; the pass phrase is
// used byte for byte), PBKDF2-HMAC-SHA512 with 2048 rounds. Nothing for fewer
// than 12 words; neither the word list nor the checksum is looked at.
std::optional<Seed> seed_from_words(std::string_view words, std::string_view passphrase);

// HMAC-SHA512 of the parts, one after the other.
Secret<64> hmac_sha512(std::span<const std::uint8_t> key,
                       std::initializer_list<std::span<const std::uint8_t>> parts);

// BIP32 private derivation along a path such as "m/44'/175'/7'/1'/0'" ("'" or
// "h" marks a hardened step) from a seed (64 bytes from the words; BIP32 allows
// 16 to 64). Nothing for a malformed path or an invalid key on the way; no next
// index is tried.
std::optional<Key> derive(std::span<const std::uint8_t> seed, std::string_view path);

// Unix time in whole seconds; 0 when the clock reads before 1970.
std::int64_t now();

// ---------------------------------------------------------------------------
// Reading the words from the node.

// Why the words could not be read.
struct SeedFailure {
  enum Case : std::uint8_t { UNAVAILABLE = 0, LOCKED = 1, NOT_MNEMONIC = 2, OTHER = 3 };
  Case which = OTHER;

  std::string_view name() const;      // "LOCKED"
  std::string_view sentence() const;  // the owner's sentence for the case
  // "[SEED_" + name + "] " + sentence: the one text every caller shows the owner.
  std::string public_error() const;

  friend bool operator==(SeedFailure, SeedFailure) = default;
};

// The start of every public_error text, which the pages look for.
inline constexpr std::string_view kSeedMarker = "[SEED_";

// The words as the node gave them (not normalised) and the BIP39 pass phrase
// (empty when none). Both are wiped when released.
struct Words {
  std::string words;
  std::string passphrase;

  Words() = default;
  Words(std::string w, std::string p) : words(std::move(w)), passphrase(std::move(p)) {
    wipe(w);
    wipe(p);
  }
  Words(const Words&) = default;
  Words& operator=(const Words&) = default;
  Words(Words&& other) noexcept : words(std::move(other.words)), passphrase(std::move(other.passphrase)) {
    wipe(other.words);
    wipe(other.passphrase);
  }
  Words& operator=(Words&& other) noexcept {
    if (this != &other) {
      wipe(words);
      wipe(passphrase);
      words = std::move(other.words);
      passphrase = std::move(other.passphrase);
      wipe(other.words);
      wipe(other.passphrase);
    }
    return *this;
  }
  ~Words() {
    wipe(words);
    wipe(passphrase);
  }
};

// The words and pass phrase of a "getmywords" answer; nothing when "word_list"
// is not a text of at least 12 words.
std::optional<Words> split_words(const Json& answer);

// The case of a failed "getmywords" call.
SeedFailure classify_seed_rpc(const vezav::RpcFailure& failure);

// Asks the node for the words (at most 25 s, then OTHER).
rt::Task<std::expected<Words, SeedFailure>> words_async();

// One sentence for wrong words and a wrong pass phrase, so that it never
// tells which of the two was right.
inline constexpr std::string_view kWordsWrong =
    "복구 단어가 맞지 않습니다. 적어 둔 단어를 순서대로 띄어 써서 넣고, 지갑을 만들 때 복구 단어 암호를 "
    "정했다면 그 암호도 넣어 주세요.";
inline constexpr std::string_view kWordsUnreadable =
    "노드에게서 복구 단어를 받지 못해 확인할 수 없어요. 노드를 켠 뒤 다시 해 주세요.";

// Whether `typed` is the wallet's recovery words, word by word, letter case
// and spacing aside, and `typed_passphrase` the BIP39 pass phrase the wallet
// was made with, byte for byte (empty for a wallet made without one); nothing
// when the node cannot give them. Whoever holds the words and the pass phrase
// holds the wallet, so a check that nothing else can settle may take them as
// proof of the owner; the words alone of a wallet made with a pass phrase are
// not.
rt::Task<std::optional<bool>> words_match(std::string typed, std::string typed_passphrase);

// Tests shorten the 25 s limit of words_async; the program never does.
void set_words_limit_for_tests(std::chrono::milliseconds limit);

// The artist key, read from the node's words from synchronous code; or the
// public_error text of the failure.
Result<Key> artist_key();

}  // namespace identity
