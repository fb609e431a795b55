// The desk's lasting pairing state in the data folder's "pairing" subfolder:
// the paired phones ("peers.json"), the phones' requests ("requests.json") and
// the pairing settings ("settings.json"), with the one private writer that
// also writes "device.json".
//
// Promises:
// - Every file is written whole, compact, owner-only (0600), through a
//   temporary beside it ("peers.tmp" for "peers.json") that is flushed before
//   it is renamed over the target, and the folder is flushed after the rename.
// - A file is read whole by strict rules (right types, no key twice, nothing
//   after the value, bounded size and nesting); any fault makes the whole
//   file unreadable. A missing file starts empty. An unreadable one is never
//   overwritten: it is moved aside beside itself ("requests.json.damaged-<ms>")
//   and reported; while it cannot be moved, writes of it are refused.
// - While the requests of the last 24 hours may be lost with a damaged
//   "requests.json", the daily limit is unknown: `payment_hold` then names
//   the reason, and the desk must make no automatic payment.
//
// The desk calls all of this under its lock; the process-wide damage record
// has a lock of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/core.h"
#include "common/file_ops.h"
#include "common/json.h"
#include "pairing/host.h"
#include "pairing/proto.h"

namespace pairing::desk {

inline constexpr std::string_view kPairingFolder = "pairing";
inline constexpr std::string_view kPeersFile = "peers.json";
inline constexpr std::string_view kRequestsFile = "requests.json";
inline constexpr std::string_view kSettingsFile = "settings.json";
inline constexpr std::string_view kDeviceFile = "device.json";

// A failed private write: this, then the system's words.
inline constexpr std::string_view kWriteFailed = "연결 기록을 쓰지 못했어요: ";
// The pairing folder could not be made: this, then the system's words.
inline constexpr std::string_view kFolderFailed = "연결 폴더를 만들지 못했어요: ";
// Why automatic payments wait while the day's requests are not known.
inline constexpr std::string_view kPaymentsHeld =
    "연결 요청 기록(requests.json)이 망가져 오늘 폰이 보낸 금액을 알 수 없어요. 폰 자동 지급을 멈추고 PC 에서 "
    "확인을 받아요.";

// The largest file each reader takes; the savers refuse to write more, so a
// file the desk wrote can always be read back.
inline constexpr std::size_t kPeersMaxBytes = 16u << 20;
inline constexpr std::size_t kRequestsMaxBytes = 16u << 20;
inline constexpr std::size_t kSettingsMaxBytes = 1u << 20;

// Where a phone request stands.
enum class Status { waiting, waiting_unlock, opened, sending, done, failed, unknown, declined, expired };

std::string_view status_text(Status status) noexcept;
std::optional<Status> status_from(std::string_view text) noexcept;
// done, failed, unknown, expired and declined: nothing starts from them.
bool is_final(Status status) noexcept;

// "auto", "desktop_confirm" or "process" back to the decision.
std::optional<proto::Decision> decision_from(std::string_view text) noexcept;

// One request a phone sent, as kept in "requests.json".
struct PhoneRequest {
  std::string id;         // the channel message's id
  std::string peer;       // the sender's sign
  std::string peer_name;  // its name when the request arrived
  std::string t;          // "req.send", "req.cert" or "req.guestqr"
  Json body;
  proto::Decision mode = proto::Decision::desktop_confirm;
  Status status = Status::waiting;
  std::int64_t received_at = 0;
  std::int64_t expires_at = 0;
  std::optional<std::uint64_t> amount_sats;
  std::optional<std::string> txid;
  std::optional<std::string> note;  // "unpaired", "wallet_locked" or "send_failed"
};

// The pairing settings.
struct Settings {
  bool public_backup = false;
  std::vector<std::string> extra_relays;
  std::optional<Json> last_routes;  // {"lan": text or null, "relays": [texts]}
  std::optional<std::int64_t> tz_offset_min;
};

// The time-zone offsets the settings keep, in minutes east of UTC.
inline constexpr std::int64_t kTzMin = -720;
inline constexpr std::int64_t kTzMax = 840;

// The file texts, compact, keys in file order.
Json peer_value(const host::Peer& peer);
std::string peers_text(const host::PeerBook& book);
Json request_value(const PhoneRequest& request);
std::string requests_text(const std::vector<PhoneRequest>& requests);
std::string settings_text(const Settings& settings);

// The readers: none for any fault of the text.
std::optional<host::PeerBook> parse_peers(std::string_view text);
std::optional<std::vector<PhoneRequest>> parse_requests(std::string_view text);
std::optional<Settings> parse_settings(std::string_view text);

// Writes `bytes` to `target` through its ".tmp" sibling (extension replaced),
// mode 0600. On failure the target is as it was and the error is
// kWriteFailed and the system's words. A target found damaged and not yet
// moved aside is moved first; while it cannot be, the write is refused.
Result<void> write_private(const std::filesystem::path& target, std::string_view bytes);

// The calls the writers and readers make from now on; nullptr restores the
// system's. Answers the ones in force before. For tests.
file_ops::Ops* use_file_ops(file_ops::Ops* ops);

// The three files of the folder `dir`, through write_private.
Result<void> save_peers(const std::filesystem::path& dir, const host::PeerBook& book);
Result<void> save_requests(const std::filesystem::path& dir, const std::vector<PhoneRequest>& requests);
Result<void> save_settings(const std::filesystem::path& dir, const Settings& settings);

// Makes the folder with its parents and sets it to 0700 (a failure of that
// ignored); kFolderFailed and the system's words when it cannot be made.
Result<void> make_folder(const std::filesystem::path& dir);

// What the desk starts with.
struct Loaded {
  host::PeerBook peers;
  std::vector<PhoneRequest> requests;  // "sending" already turned "unknown"
  Settings settings;
  std::vector<std::string> reports;    // one Korean sentence per damaged file
};

// Reads the three files of `dir` (made already). A missing file starts
// empty; a damaged one is moved aside and reported (see above). `now` is Unix
// ms, for the moved-aside names and the payment hold.
Loaded load_files(const std::filesystem::path& dir, std::int64_t now);

// The reports of damaged files of `dir` since it was loaded.
std::vector<std::string> damage_reports(const std::filesystem::path& dir);

// kPaymentsHeld while automatic payments must wait for `dir`: its
// "requests.json" was damaged less than 24 hours ago (by the moved-aside
// copies' names, so a restart keeps the hold), or lies damaged in place.
std::optional<std::string> payment_hold(const std::filesystem::path& dir, std::int64_t now);

// An automatic payment that counts against the phone's daily limit at `now`:
// mode "auto", received less than 24 hours ago, and "done", "sending",
// "unknown" or "waiting_unlock".
bool counts_today(const PhoneRequest& request, std::int64_t now) noexcept;

// The amounts of `peer`'s requests that count today, in satoshis.
std::uint64_t spent_sats(const std::vector<PhoneRequest>& requests, std::string_view peer, std::int64_t now);

inline constexpr std::int64_t kDayMs = 86'400'000;
inline constexpr std::int64_t kRequestKeepMs = 2 * kDayMs;
inline constexpr std::size_t kMaxRequests = 500;

// Removes requests received 48 hours or more before `now`, then the oldest
// while more than 500 remain, passing over those that still count today (the
// daily limit must see them until they are a day old).
void trim_requests(std::vector<PhoneRequest>& requests, std::int64_t now);

// Keeps the first three quarters of the array under `key` until the compact
// JSON of `value` is at most kFitBytes, and sets "more" to how many were left
// out, so a view answer fits one sealed message. Unchanged when `key` holds
// no array.
inline constexpr std::size_t kFitBytes = 3600;
Json fit_list(Json value, std::string_view key);

}  // namespace pairing::desk
