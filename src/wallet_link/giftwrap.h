// The link's messages travel over public Nostr relays as gift wraps: the
// signed message sits in an unsigned rumor (kind 14), the rumor is encrypted
// into a seal signed by the sender (kind 13), and the seal into a wrap signed
// by a one-time key (kind 1059), the only event the relays see. Both layers
// use NIP-44 version 2; the seal's and the wrap's times are moved back by up
// to two days so the relays cannot tell when a message was written.
//
// Every key here (conversation keys, message keys, the one-time key) lives in
// a zeroing holder and is wiped on every path. All functions are pure apart
// from drawing random bytes; any thread may call them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/core.h"
#include "common/json.h"
#include "wallet/identity.h"
#include "wallet_link/link_sign.h"

// OpenSSL's MAC context, declared as the library does.
struct evp_mac_ctx_st;

namespace wallet_link {

inline constexpr std::int64_t kWrapKind = 1059;
inline constexpr std::int64_t kSealKind = 13;
inline constexpr std::int64_t kRumorKind = 14;

// The seal's and the wrap's "created_at" lie this many seconds at most before the rumor's.
inline constexpr std::int64_t kMaxBackdate = 172'799;

// NIP-44 plaintexts are 1 to 65 535 bytes.
inline constexpr std::size_t kMaxPlaintext = 65'535;

// The rumor content's prefix that a reader parses, in characters.
inline constexpr std::size_t kEnvelopeChars = 8'000;

inline constexpr std::string_view kBadRecipient = "받는 열쇠가 올바르지 않습니다.";
inline constexpr std::string_view kCannotSeal = "봉인하지 못했습니다.";

using ConvKey = identity::Secret<32>;
// ChaCha20 key (0-31), ChaCha20 nonce (32-43), HMAC key (44-75).
using MessageKeys = identity::Secret<76>;
using Nonce = std::span<const std::uint8_t, 32>;

// The NIP-44 v2 conversation key of a secret and the other party's x-only key
// text (either letter case; the point with even y): HKDF-SHA256 extract with
// the salt "nip44-v2" over the x coordinate of the shared point. Nothing for
// an invalid secret, a text that is not 32 bytes of hex, or no such point.
std::optional<ConvKey> conv_key(std::span<const std::uint8_t, 32> secret, std::string_view other_key);

// HKDF-SHA256 expand of the conversation key with the nonce as info, 76 bytes.
std::optional<MessageKeys> message_keys(const ConvKey& conversation, Nonce nonce);

// XORs the ChaCha20 key stream (RFC 8439, counter 0) into the bytes; false
// when the cipher could not run, the bytes then unchanged or partly changed.
bool chacha(const MessageKeys& keys, std::span<std::uint8_t> bytes);

// An HMAC-SHA256 under the message keys' HMAC key, already fed with the nonce
// and the ciphertext.
class Mac {
 public:
  Mac(Mac&& other) noexcept;
  Mac& operator=(Mac&& other) noexcept;
  Mac(const Mac&) = delete;
  Mac& operator=(const Mac&) = delete;
  ~Mac();

  // The tag; the computation is spent afterwards (a second call gives nothing).
  std::optional<std::array<std::uint8_t, 32>> finish();
  // Finishes and compares with `tag` in constant time.
  bool matches(std::span<const std::uint8_t, 32> tag);

 private:
  friend std::optional<Mac> mac(const MessageKeys&, Nonce, std::span<const std::uint8_t>);
  explicit Mac(evp_mac_ctx_st* ctx) noexcept : ctx_(ctx) {}
  evp_mac_ctx_st* ctx_ = nullptr;
};

std::optional<Mac> mac(const MessageKeys& keys, Nonce nonce, std::span<const std::uint8_t> ciphertext);

// The padded length of an n-byte plaintext, without the 2 length bytes: 32 up
// to 32 bytes, then n rounded up to chunks of 32 (up to 256) or of an eighth of
// the next power of two.
std::size_t padded_len(std::size_t n);

// Base64 (with "=") of 2 | nonce | ChaCha20(padded plaintext) | HMAC; nothing
// for a plaintext outside 1 to 65 535 bytes.
std::optional<std::string> nip44_encrypt(std::string_view plaintext, const ConvKey& conversation, Nonce nonce);

// The plaintext, or nothing: wrong size, "#", Base64 that is not canonical,
// another version, a MAC that does not match (checked before anything is
// decrypted), bad padding or text that is not UTF-8.
std::optional<std::string> nip44_decrypt(std::string_view payload, const ConvKey& conversation);

// The NIP-01 id of a kind-14 event: hex SHA-256 of the compact JSON
// [0, pubkey, created_at, 14, tags, content]; nothing for text that is not UTF-8.
std::optional<std::string> event_id(std::string_view sender, std::int64_t created_at, const Json& tags,
                                    std::string_view content);

// The wrap of the message {"swwl1": kind, "s": signed part} from the link key
// to the recipient's key text, with fresh nonces, a fresh one-time key and
// two independent backdates. kBadLinkKey, kBadRecipient, kCannotSeal or the
// event signer's sentence.
Result<Json> pack(const Secret& key, std::string_view recipient, std::string_view kind, const Json& signed_part);

// A message a wrap carried.
struct Opened {
  std::string sender;  // the seal's key text
  std::string kind;    // "request", "accept", "result" or "revoke"
  Json signed_part;    // the envelope's "s", an object
};

// Opens a wrap addressed to the own key, by the reader's rules: both events
// pass relay::verify, both layers decrypt, the rumor is the sender's and its
// id is right, it is addressed to us (or comes from us), and its envelope
// (the first 8 000 characters of its content) names a kind the desk reads.
// Nothing for anything else; the wrap's own "p" tag is not looked at.
std::optional<Opened> open_wrap(const Secret& own, const Json& wrap);

// The same with the own key text already derived, for a caller opening many.
std::optional<Opened> open_wrap(const Secret& own, std::string_view own_key, const Json& wrap);

}  // namespace wallet_link
