// The book of device offers and the approval plan.
//
// A device joins in four steps: the owner opens an offer on the desk (a code
// holding the store id and a one-time nonce), the device says hello with its
// public key and a name and gets a six-digit confirmation code, the owner
// compares the codes and approves, and the device fetches its grant. The book
// remembers the one open offer with the devices that greeted it; the plan
// issues the certificate and seals the shared data key for it.
//
// Promises:
// - The book never blocks or calls out; its owner holds one mutex around
//   every call (the LAN server state's `book`).
// - An offer lives for ten minutes after it was opened; a clock set back
//   before its opening makes it dead at once. A dead offer still takes the
//   owner's approval mark (the approval may finish after the offer ended).
// - Two devices of one offer never show the same code: a hello whose code a
//   device already listed in the offer shows is refused, so the owner cannot
//   be led to approve a look-alike.
// - Device names come from the devices: they are cleaned of control
//   characters here and must be shown as text, never as markup.
// - The plan only computes: it signs twice through the signer it is handed
//   (certificate and envelope), never sees the secret key, and answers the
//   result or one failure word.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/core.h"
#include "lan/lan_cert.h"
#include "lan/lan_keys.h"

namespace lan_pair {

// A device that said hello to the open offer.
struct Pending {
  std::string device_pub_key;
  std::string name;            // cleaned (clean_name)
  std::string code;            // six decimal digits, leading zeros kept
  std::optional<Json> grant;   // the issued certificate once approved
};

// The one offer the book holds.
struct Offer {
  std::string store_id;
  std::string nonce;              // 32 lower-case hex characters
  std::vector<Pending> pending;   // in order of arrival, at most kMaxPending
  std::int64_t opened_at = 0;      // milliseconds
};

inline constexpr std::int64_t kOfferLifeMs = 600'000;
inline constexpr std::size_t kMaxPending = 8;
inline constexpr std::size_t kMaxNameChars = 40;

// Refusal words of the book, passed to the device unchanged.
inline constexpr std::string_view kBadOffer = "bad-offer";
inline constexpr std::string_view kBadKey = "bad-key";
inline constexpr std::string_view kBadName = "bad-name";
inline constexpr std::string_view kPairFull = "pair-full";

class PairBook {
 public:
  // Replaces the offer, and every device waiting in it, by a fresh one.
  void open_with(std::string store_id, std::string nonce, std::int64_t now);

  // The offer when it is live for exactly this store id and nonce.
  const Offer* live(std::string_view store_id, std::string_view nonce, std::int64_t now) const;

  // The device's confirmation code, or a refusal word.
  std::expected<std::string, std::string> hello(std::string_view store_id, std::string_view nonce,
                                                std::string_view device_pub_key,
                                                std::string_view device_name, std::int64_t now);

  // The device's grant (none while it waits), or "bad-offer".
  std::expected<std::optional<Json>, std::string> granted(std::string_view store_id,
                                                          std::string_view nonce,
                                                          std::string_view device_pub_key,
                                                          std::int64_t now) const;

  // A copy of the device's entry while the offer is live and it has no grant.
  std::optional<Pending> waiting(std::string_view device_pub_key, std::int64_t now) const;

  // Gives the device's entry its grant; false (the grant dropped) when the
  // book holds no offer or the offer has no entry of that key.
  bool mark_approved(std::string_view device_pub_key, Json grant);

  // The waiting devices of the live offer, for the owner's page.
  Json pending_view(std::int64_t now) const;

  const std::optional<Offer>& offer() const { return offer_; }

 private:
  std::optional<Offer> offer_;
};

// The device name without white space at its ends: 1 to 40 characters, no
// control character (below U+0020, U+007F to U+009F); none otherwise, also
// for text that is not well-formed UTF-8.
std::optional<std::string> clean_name(std::string_view name);

// The six-digit code both sides derive from the offer's nonce and the device
// key: the first four bytes of SHA-256 over the canonical [nonce, key], as a
// big-endian number, modulo one million.
std::string confirmation_code(std::string_view nonce, std::string_view device_pub_key);
// The same from a digest, for the digest's first four bytes alone.
std::string code_of_digest(const std::array<std::uint8_t, 32>& digest);

// What the approval command hands the plan.
struct ApprovalInput {
  std::string store_key;
  std::string store_id;
  Json list;                          // the revocation list in force (null when none)
  std::vector<Json> known_certs;       // every certificate this store issued so far
  std::string device_pub_key;
  std::string role;
  std::optional<lan_keys::LanKeyRecord> keys;   // none before the first approval
  std::int64_t lifetime = 0;          // milliseconds
  std::int64_t now = 0;               // milliseconds; the certificate's issuedAt
  // The highest serial the desk ever handed out (certificates issued on the
  // page are not all among known_certs): the new serial lies above it too.
  std::uint64_t serial_floor = 0;
};

inline constexpr std::int64_t kApprovalLifetimeMs = 604'800'000;

// The signed certificate and the key record that holds its session.
struct Approval {
  Json cert;
  lan_keys::LanKeyRecord keys;
};

// Failure words of the plan (besides a certificate reason word and the
// data-key error text).
inline constexpr std::string_view kFailList = "list";
inline constexpr std::string_view kFailHistory = "history";
inline constexpr std::string_view kFailCertShape = "cert-shape";
inline constexpr std::string_view kFailCert = "cert";
inline constexpr std::string_view kFailDuplicateSerial = "duplicate-serial";
inline constexpr std::string_view kFailSign = "sign";
inline constexpr std::string_view kFailSeal = "seal";

std::expected<Approval, std::string> approve_plan(const ApprovalInput& input,
                                                  const lan_cert::Signer& signer);

// The owner's dialog sentence for approving the device.
std::string approve_reason(std::string_view device_name, std::string_view code);

// The first `count` characters (code points) of a name, for the dialogs;
// empty for text that is not well-formed UTF-8.
std::string first_chars(std::string_view s, std::size_t count);

}  // namespace lan_pair
