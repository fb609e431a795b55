// The shop map's format layer: the card record and its checks, the two map keys
// derived from the signboard key, the Ravencoin message signer, and the card
// (kind 31402), presence (kind 31403) and deletion (kind 5) events.
//
// Everything here is pure: it reads only its arguments, keeps no state and does
// no input or output. The registration file, the presence loop and the desk
// commands (map.h) build on it; the events go out through the Nostr client.
//
// Every card and beat carries, besides its Nostr signature, a plain ECDSA
// signature in the Ravencoin signed-message form by a second key, so a reader
// can tie the listing to a Ravencoin address. The signature is the 64-byte
// compact form (r then s) in standard Base64, 88 characters, with no recovery
// byte: a reader checks it against the public key the content carries.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/core.h"
#include "wallet/identity.h"

namespace map_format {

// ---------------------------------------------------------------------------
// Sentences: the card's problems, in the order they are listed.
inline constexpr std::string_view kBadSlug = "가게 주소 이름은 영문 소문자·숫자·- 로 2~40자여야 해요.";
inline constexpr std::string_view kBadName = "가게 이름은 1~40자여야 해요.";
inline constexpr std::string_view kBadCategory = "업종을 골라 주세요.";
inline constexpr std::string_view kBadArea =
    "동네는 5자리 지역 코드만 쓸 수 있어요. 정확한 위치는 받지 않아요.";
inline constexpr std::string_view kBadContact = "연락처는 80자 이하로 적어 주세요.";
inline constexpr std::string_view kBadUrl = "가게 링크는 https:// 로 시작해야 해요.";
inline constexpr std::string_view kBadTime = "시각이 올바르지 않아요.";
// The start of the signer's refusal of a key libsecp256k1 does not take.
inline constexpr std::string_view kBadSignerKey = "지도 서명 열쇠가 올바르지 않습니다: ";

// Labels of the two map keys, each hashed in front of the signboard key.
inline constexpr std::string_view kRvnKeyLabel = "ZULTO-DIRAD-MAPKEY-v1";
inline constexpr std::string_view kNostrKeyLabel = "ZULTO-DIRAD-MAPNOSTR-v1";

// The eight category codes a card may carry.
inline constexpr std::array<std::string_view, 8> kCategories{"food",   "cafe",    "other",   "living",
                                                             "repair", "grocery", "fitness", "education"};

// The geohash alphabet of the area cell (no a, i, l, o).
inline constexpr std::string_view kAreaAlphabet = "0123456789bcdefghjkmnpqrstuvwxyz";

// Event kinds of the map.
inline constexpr std::int64_t kCardKind = 31402;
inline constexpr std::int64_t kBeatKind = 31403;
inline constexpr std::int64_t kDeleteKind = 5;

// ---------------------------------------------------------------------------
// The card.

struct Card {
  std::string slug;      // the shop's address name on the map
  std::string name;      // shown as it is
  std::string category;  // one of kCategories
  std::string area;      // a geohash cell of 5 characters; never a precise position
  std::optional<std::string> contact;
  std::optional<std::string> shop_url;  // https links only
  std::int64_t created_at = 0;          // also the card event's time

  // A copy with name, contact and link trimmed of Unicode white space, and a
  // contact or link left empty by that made absent.
  Card normalized() const;

  friend bool operator==(const Card&, const Card&) = default;
};

// The card's problem sentences in the fixed order (slug, name, category, area,
// contact, link, time); empty when it may be published.
std::vector<std::string> card_problems(const Card& card);

// 2 to 40 bytes of lower-case ASCII letters, digits and "-", not beginning with "-".
bool is_slug(std::string_view slug);

// A display text: not blank after trimming, at most `max_units` UTF-16 code
// units, and none of the control, zero-width, direction or byte-order marks.
bool is_text(std::string_view text, std::size_t max_units);

// Exactly five characters of kAreaAlphabet.
bool is_area(std::string_view area);

// A secure web link of at most 200 UTF-16 units with no forbidden character,
// no white space after "https://" and a dot inside its host.
bool is_shop_url(std::string_view url);

// Whether the link lies under the quick tunnel's temporary domain, which
// changes at every start of the tunnel.
bool is_temporary_url(std::string_view url);

// A valid slug made from any text (a shop's asset or shop name): the asset
// name prefixes dropped, runs of other characters turned into one "-", at
// most 40 characters; "shop" when nothing usable is left.
std::string suggest_slug(std::string_view text);

// ---------------------------------------------------------------------------
// Keys and the Ravencoin signer.

struct MapKeys {
  identity::Key rvn;    // signs the Ravencoin signatures inside card and beat
  identity::Key nostr;  // signs the map's Nostr events
};

// Each key is SHA-256 of its label followed by the 32 bytes of the signboard
// key, taken as it is (an invalid one fails where it is used).
MapKeys derive_map_keys(std::span<const std::uint8_t, 32> signboard);

class RvnSigner {
 public:
  // The signer of a secret, or kBadSignerKey and the reason.
  static Result<RvnSigner> make(std::span<const std::uint8_t, 32> secret);

  // The compressed public key in lower-case hexadecimal (66 digits).
  const std::string& public_key() const { return public_key_; }
  // Its pay-to-public-key-hash address (version 60, beginning with R).
  const std::string& address() const { return address_; }

  // The Base64 compact signature (88 characters) of the message under the
  // "Dirad Signed Message:\n" prefix, double SHA-256, deterministic nonces.
  std::string sign(std::string_view message) const;

 private:
  RvnSigner() = default;
  identity::Key secret_;
  std::string public_key_;
  std::string address_;
};

// The 32-byte hash the signer signs: SHA-256 twice over the prefix, the
// message length as a compact size and the message.
std::array<std::uint8_t, 32> message_hash(std::string_view message);

// ---------------------------------------------------------------------------
// Events, each signed with the Nostr map key.

// The map name of a shop: the signer's address, "/", the slug.
std::string map_name(std::string_view address, std::string_view slug);

// The text a card's Ravencoin signature covers (compact JSON of nine items)
// and the card event; or the first problem of the normalised card, or the
// event signer's refusal.
std::string card_signed_text(const Card& normalized, std::string_view address);
Result<Json> build_card_event(const Card& card, const RvnSigner& signer,
                              std::span<const std::uint8_t, 32> nostr_key);

// The presence beat at time `at`; refuses a bad slug, a bad area or a time below 1.
Result<Json> build_beat_event(const RvnSigner& signer, std::span<const std::uint8_t, 32> nostr_key,
                              std::string_view slug, std::string_view area, std::int64_t at);

// The deletion of the presence (and with `card_too` of the card as well),
// presence first; slug and address are not checked here.
Result<Json> build_delete_event(std::span<const std::uint8_t, 32> nostr_key, std::string_view pubkey_hex,
                                std::string_view address, std::string_view slug, bool card_too,
                                std::int64_t at);

}  // namespace map_format
