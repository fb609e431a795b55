// The disconnect plan: a new signed revocation list naming every certificate
// of the device, and a new data key sealed again for every device that stays.
//
// Promises:
// - The plan only computes; nothing changes until the disconnect command
//   saves its result. It signs once for the list and once per remaining
//   device through the signer it is handed.
// - Each rotation raises the list's seq and the key record's keyVersion by 1.
// - The list stays bounded: a rotation raises "prunedBefore" to now and drops
//   the ids of certificates that expired by then (they count as revoked
//   through "prunedBefore"), so old disconnects never fill it. The ids of the
//   device being disconnected always stay named.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/core.h"
#include "lan/lan_cert.h"
#include "lan/lan_keys.h"

namespace lan_rotate {

struct RotationInput {
  std::string store_key;
  std::string store_id;
  Json list;                        // the revocation list in force
  std::vector<Json> history;        // every certificate this store issued
  std::string device_id;             // the device to disconnect
  std::optional<lan_keys::LanKeyRecord> keys;   // none when no data key was made yet
  std::int64_t now = 0;             // milliseconds
};

// No key record: only the new list.
struct ListOnly {
  Json list;
  std::size_t revoked_certs = 0;     // the device's certificates found in the history
};

// A new key generation; its revocations field holds the new list.
struct Full {
  lan_keys::LanKeyRecord keys;
  std::size_t revoked_certs = 0;
  std::size_t sealed = 0;           // session entries of the new record
};

struct RotatePlan {
  std::variant<ListOnly, Full> form;
  // The new signed list, in either form.
  const Json& list() const;
};

inline constexpr std::size_t kMaxRevoked = 900;

// Failure words of the plan (besides certificate reason words, key-record
// fault words and the data-key error text).
inline constexpr std::string_view kFailRotation = "rotation";
inline constexpr std::string_view kFailList = "list";
inline constexpr std::string_view kFailListTime = "list-time";
inline constexpr std::string_view kFailHistory = "history";
inline constexpr std::string_view kFailUnknownDevice = "unknown-device";
inline constexpr std::string_view kFailPruneRequired = "prune-required";
inline constexpr std::string_view kFailSign = "sign";
inline constexpr std::string_view kFailRepeatedRng = "repeated-rng";
inline constexpr std::string_view kFailSeal = "seal";

std::expected<RotatePlan, std::string> rotate_plan(const RotationInput& input,
                                                   const lan_cert::Signer& signer);

// Every certificate of the history once, ascending by serial, each checked
// against the store key and id; "history" when any fails or two differ in one
// serial.
std::expected<std::vector<Json>, std::string> clean_history(const std::vector<Json>& history,
                                                            std::string_view store_key,
                                                            std::string_view store_id);

// The owner's dialog sentence; `remaining` counts the still-valid
// certificates of the other devices.
std::string disconnect_reason(std::string_view device_name, std::size_t remaining);

// The owner's sentence for a failure code of the plan or of saving it.
std::string disconnect_say(std::string_view code);

}  // namespace lan_rotate
