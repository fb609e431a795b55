// The pairing protocol between the desk and the owner's phone app: the desk's
// pairing keys and "device.json", the pairing link, the hello, accept and
// reject messages, the sealed kind-42 chat events that carry every later
// message, the channel messages, the permissions and the request decision.
//
// Everything here is a pure function of its arguments and safe on any
// thread: no file, clock or network access; callers pass the time. Only key
// generation, nonces, message ids and signing randomness draw from the
// operating system's secure random source. Every check fails closed with one
// short code and no detail. Secret bytes (X25519 secrets, room and channel
// keys, plaintexts) are overwritten with zeros when the value holding them
// goes away.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <secp256k1_extrakeys.h>

#include "common/core.h"

namespace pairing::proto {

// One short snake_case code; its display text is the code itself. It holds a
// static text, so it is cheap to copy and compare.
class PairingError {
 public:
  constexpr explicit PairingError(const char* code) noexcept : code_(code) {}
  constexpr std::string_view code() const noexcept { return code_; }
  std::string text() const { return std::string(code_); }
  friend bool operator==(const PairingError& a, const PairingError& b) noexcept { return a.code() == b.code(); }

 private:
  const char* code_;
};

template <class T>
using Res = std::expected<T, PairingError>;

// The codes, one constant each so no caller retypes them.
namespace err {
inline constexpr PairingError bad_device_key{"bad_device_key"};
inline constexpr PairingError random_failed{"random_failed"};
inline constexpr PairingError qr_invalid{"qr_invalid"};
inline constexpr PairingError bad_hello{"bad_hello"};
inline constexpr PairingError bad_hex{"bad_hex"};
inline constexpr PairingError bad_accept{"bad_accept"};
inline constexpr PairingError bad_reject{"bad_reject"};
inline constexpr PairingError bad_peer_key{"bad_peer_key"};
inline constexpr PairingError open_failed{"open_failed"};
inline constexpr PairingError bad_message{"bad_message"};
inline constexpr PairingError message_too_large{"message_too_large"};
inline constexpr PairingError bad_time{"bad_time"};
inline constexpr PairingError seal_failed{"seal_failed"};
inline constexpr PairingError secret_field{"secret_field"};
inline constexpr PairingError message_too_deep{"message_too_deep"};
inline constexpr PairingError bad_event{"bad_event"};
inline constexpr PairingError bad_version{"bad_version"};
inline constexpr PairingError unknown_type{"unknown_type"};
inline constexpr PairingError not_permitted{"not_permitted"};
inline constexpr PairingError over_limit{"over_limit"};
inline constexpr PairingError bad_request{"bad_request"};
// Raised by the desk and the peer book.
inline constexpr PairingError decrypt_failed{"decrypt_failed"};
inline constexpr PairingError sender_mismatch{"sender_mismatch"};
inline constexpr PairingError replay{"replay"};
inline constexpr PairingError code_used{"code_used"};
inline constexpr PairingError no_pending{"no_pending"};
inline constexpr PairingError pending_expired{"pending_expired"};
inline constexpr PairingError bad_store{"bad_store"};
inline constexpr PairingError unknown_device{"unknown_device"};
inline constexpr PairingError wrong_room{"wrong_room"};
inline constexpr PairingError old_seq{"old_seq"};
inline constexpr PairingError future{"future"};
inline constexpr PairingError stale{"stale"};
}  // namespace err

using ByteView = std::span<const std::uint8_t>;

// The bytes of a text, for `sha256` and the like.
inline ByteView bytes_of(std::string_view text) noexcept {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// 32 secret bytes, zeroed when the value goes away.
struct Key32 {
  std::array<std::uint8_t, 32> bytes{};

  Key32() = default;
  explicit Key32(std::span<const std::uint8_t, 32> from) noexcept;
  Key32(const Key32&) = default;
  Key32& operator=(const Key32&) = default;
  ~Key32();

  const std::uint8_t* data() const noexcept { return bytes.data(); }
  std::uint8_t* data() noexcept { return bytes.data(); }
  static constexpr std::size_t size() noexcept { return 32; }
  std::span<const std::uint8_t, 32> span() const noexcept { return bytes; }
  friend bool operator==(const Key32& a, const Key32& b) noexcept { return a.bytes == b.bytes; }
};

// Whether the text is exactly `chars` characters of 0-9 and a-f.
bool lower_hex(std::string_view text, std::size_t chars) noexcept;

// ---- keys, link and hello ----

// The desk's pairing identity, kept in "device.json".
struct DeviceKeys {
  std::string sign_pub;          // BIP340 x-only public key, 64 lower-case hex
  std::string dh_pub;            // X25519 public key, 64 lower-case hex
  secp256k1_keypair sign_pair{};  // signs every chat event the desk sends
  Key32 dh_secret;               // X25519 static secret

  DeviceKeys() = default;
  DeviceKeys(const DeviceKeys&) = default;
  DeviceKeys& operator=(const DeviceKeys&) = default;
  ~DeviceKeys();

  // New keys from the secure random source, or "random_failed".
  static Res<DeviceKeys> generate();
  // "bad_device_key" when the signing secret is zero or not below the order.
  static Res<DeviceKeys> from_secrets(std::span<const std::uint8_t, 32> sign_sk,
                                      std::span<const std::uint8_t, 32> dh_sk);
  // The compact text of "device.json": {"v":1,"sign_sk":hex,"dh_sk":hex}.
  std::string encode_local() const;
  // Any fault of the text gives "bad_device_key"; further keys are ignored.
  static Res<DeviceKeys> decode_local(std::string_view text);
};

// A room id (the "e" tag of its events) with the key of its sealed content.
struct Room {
  std::string room;  // 64 lower-case hex
  Key32 key;
};

// A checked hello.
struct Hello {
  std::string phone_sign;
  std::string phone_dh;
  std::string name;
  std::vector<std::string> want;
  std::int64_t ts = 0;
};

// Exactly `n` bytes from 2n lower-case hex characters, or `on_error`.
Res<std::vector<std::uint8_t>> unhex(std::size_t n, std::string_view text, PairingError on_error);

// SHA-256 of the parts' concatenation, nothing between them.
std::array<std::uint8_t, 32> sha256(std::initializer_list<ByteView> parts);

// A JSON number that is a whole value within ±(2^53 − 1), else none.
std::optional<std::int64_t> safe_int(const Json& value);

// X25519 of our secret and the peer's key text; "bad_peer_key" for bad text
// or an all-zero result.
Res<Key32> derive_shared(std::span<const std::uint8_t, 32> our_secret, std::string_view peer_pub);

// The hello room and hello key a 16-byte pairing code implies.
Room hello_room(std::span<const std::uint8_t, 16> code);

// The pairing link "sablewick://pair?v=1&s=...", or "qr_invalid".
Res<std::string> build_pair_qr(std::string_view sign_pub, std::string_view dh_pub, std::string_view code_hex,
                               std::string_view name, const std::vector<std::string>& relays,
                               std::int64_t expiry_s, const std::optional<std::string>& lan = std::nullopt);

bool is_valid_name(std::string_view name);
bool valid_port(std::string_view port);
bool relay_path(std::string_view path);
bool is_lan_relay_url(std::string_view url);
bool is_remote_relay_url(std::string_view url);
bool valid_relay_list(const std::vector<std::string>& urls);
bool valid_relay_value(const Json& value);

// The opened hello checked, or "bad_hello".
Res<Hello> parse_hello(const Json& value);

// "XXXX-XXXX-XX" (upper-case hex) of a signing and an X25519 key, or "bad_hex".
Res<std::string> fingerprint(std::string_view sign_pub, std::string_view dh_pub);

struct Perms;

// The accept message, or "bad_accept".
Res<Json> build_accept(const Perms& perms, std::string_view desk_name, const std::optional<std::string>& lan,
                       const std::vector<std::string>& relays, std::int64_t ts_ms, std::int64_t seq);

// The reject message (absent values as null), or "bad_reject".
Res<Json> build_reject(const std::optional<std::string>& re, const std::optional<std::string>& reason);

// ---- sealed channel and chat events ----

// A kind-42 chat event as the pairing protocol uses it.
struct ChatEvent {
  std::string id;
  std::string pubkey;
  std::int64_t created_at = 0;
  std::int64_t kind = 42;
  std::vector<std::vector<std::string>> tags;
  std::string content;
  std::string sig;

  // The seven keys in the order above.
  Json to_json() const;
  // The room id: the second element of the first tag.
  std::string_view room() const noexcept;
};

// A pairing's channel: room, 6-digit comparison code and key.
struct Channel {
  std::string room;
  std::string sas;
  Key32 key;
};

// Derives the channel from the hello: the desk's X25519 secret, the pairing
// code and the four public keys (desk signing, desk X25519, phone signing,
// phone X25519). "bad_peer_key" on bad key text or an all-zero secret.
Res<Channel> derive_channel_desktop(std::span<const std::uint8_t, 32> desk_dh_secret,
                                    std::span<const std::uint8_t, 16> code, std::string_view desk_sign,
                                    std::string_view desk_dh, std::string_view phone_sign,
                                    std::string_view phone_dh);

// The cipher's associated data: compact [1,room,pubkey,created_at].
std::string aad(std::string_view room, std::string_view pubkey, std::int64_t created_at);

// The event id: SHA-256 of [0,pubkey,created_at,42,tags,content] through the
// relay's serialiser; none when a text is not valid UTF-8.
std::optional<std::array<std::uint8_t, 32>> hash_event(std::string_view pubkey, std::int64_t created_at,
                                                       const std::vector<std::vector<std::string>>& tags,
                                                       std::string_view content);

// Fixed nonce and signing randomness, for reproducible events in tests.
struct SealOptions {
  std::optional<std::array<std::uint8_t, 24>> nonce;
  std::optional<std::array<std::uint8_t, 32>> aux_rand;
};

struct Sealed {
  ChatEvent event;
  std::string plaintext;  // zeroed when the value goes away

  Sealed() = default;
  Sealed(const Sealed&) = default;
  Sealed(Sealed&&) noexcept = default;
  Sealed& operator=(const Sealed&) = default;
  Sealed& operator=(Sealed&&) noexcept = default;
  ~Sealed();
};

// Seals a message into a signed chat event of the room; see the codes above.
Res<Sealed> seal_message(const Room& room, const DeviceKeys& keys, const Json& message, std::int64_t now_ms,
                         const SealOptions& options = {});

struct Opened {
  ChatEvent event;
  Json message;  // its texts are zeroed when the value goes away

  Opened() = default;
  Opened(const Opened&) = default;
  Opened(Opened&&) noexcept = default;
  Opened& operator=(const Opened&) = default;
  Opened& operator=(Opened&&) noexcept = default;
  ~Opened();
};

// Checks and opens an event of the room; every failure is "open_failed".
Res<Opened> open_message(const Room& room, const Json& event);

// The full check of an incoming chat event, or "bad_event".
Res<ChatEvent> verify_chat_event(const Json& event);

// "secret_field" for a secret-looking key anywhere, "message_too_deep" for a
// value deeper than level 16 (the message itself is level 0).
Res<void> assert_no_secret_fields(const Json& value, int depth = 0);

enum class Direction { from_phone, from_desk, either };

// {"v":1,"t":type,"id":id,"seq":seq,"ts":ts,"body":body}, checked as either
// direction.
Res<Json> build_channel_message(std::string_view type, std::string_view id, std::int64_t seq, std::int64_t ts_ms,
                                const Json& body);

// A copy of a valid channel message, or "bad_message", "bad_version" or
// "unknown_type".
Res<Json> parse_channel_message(const Json& message, Direction direction);

// ---- requests and permissions ----

struct Perms {
  bool view = false;
  bool request = false;
  std::string money = "desktop";  // "phone" or "desktop"
  std::uint64_t daily_limit_rvn = 0;

  // {"view","request","money","daily_limit_rvn"} in this order.
  Json to_value() const;
  friend bool operator==(const Perms&, const Perms&) = default;
};

// The body rules of a channel message type.
bool valid_body(std::string_view type, const Json& body);

// The exact JSON shape of permissions arriving from outside the record.
bool is_perms(const Json& value);

enum class Decision { process, desktop_confirm, automatic };

// "process", "desktop_confirm" or "auto".
std::string_view decision_text(Decision decision) noexcept;

// What the desk does with a request: a decision, or "not_permitted",
// "over_limit", "bad_request" or "unknown_type". `spent_rvn_today` is the RVN
// already sent without asking in the phone's last 24 hours.
Res<Decision> authorize(const Json& perms, std::string_view type, const Json& body, double spent_rvn_today);

// The exact satoshis of an RVN amount with at most 8 decimals, in
// [0, 21,000,000,000] RVN; none otherwise.
std::optional<std::uint64_t> rvn_to_sats(double rvn);

}  // namespace pairing::proto
