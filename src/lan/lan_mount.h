// The LAN sync slot: the switchable LAN service the phone server keeps in its
// shared state, the "lan" folder with its key files, and the arming that reads
// them and puts a LAN server state into the slot.
//
// Promises:
// - A missing or broken file never stops the phone server: arming only ends in
//   the matching mount state, which the status screen shows with its sentence.
// - Arming, revocation updates and the saving of a rotation run one at a time
//   under the slot's arming lock, taken before any other lock of the slot and
//   before the server state's own locks.
// - A server state, once in the slot, stays there for the life of the process;
//   arming replaces its parts in place and disarming only clears its live flag.
// - A key record or list that would take back what is in force is never put
//   in force; the old keys stay live and the refusal word is kept for the
//   status screen.
// - Every file of the folder is written whole or not at all (private temporary
//   file, flushed, renamed, folder flushed). "settings.json" is only read.
// - A damaged "devices.json" is never overwritten: it is moved aside to a
//   name with the time, and until the owner puts a sound history back (or
//   removes the kept copy) the history reads as damaged and is not saved. A
//   file that cannot be read at the moment stays where it is; only that try
//   is refused.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/core.h"
#include "common/file_ops.h"
#include "common/json.h"
#include "lan/lan_keys.h"

namespace lan_handler {
class LanServerState;
}

namespace lan_mount {

// ---------------------------------------------------------------------------
// Mount state and the words the status screen shows.

enum class MountState : std::uint8_t {
  off = 0,
  no_store = 1,
  bad_store = 2,
  no_data_key = 3,
  bad_data_key = 4,
  store_failed = 5,
  keys_rejected = 6,
  on = 7,
};

// "off", "no-store", ... "on".
std::string_view mount_word(MountState state) noexcept;
// The owner's sentence for the state.
std::string_view mount_say(MountState state) noexcept;

// Why a key record was refused while another one stays in force.
enum class KeyRefusal : std::uint8_t { shape, list, meta, revoked_session, envelope, rollback, list_rollback };

// "keys-shape", "keys-list", ... "keys-list-rollback": static texts.
std::string_view refusal_word(KeyRefusal refusal) noexcept;

// What the slot knows of the revocation list in force and of the last update.
struct RevMeta {
  std::optional<std::uint64_t> seq;
  std::optional<std::uint64_t> issued_at;
  std::optional<std::uint64_t> last_try_at;
  std::optional<std::uint64_t> last_ok_at;
  std::optional<std::string_view> last_result;  // "updated", "kept-current", "failed"
  std::optional<std::string_view> last_error;   // a failure word
  bool operator==(const RevMeta&) const = default;
};

// The store this desk speaks for: its id and the public key of its store key.
struct StoreIdentity {
  std::string store_id;   // 64 lower-case hex
  std::string store_key;  // 66 lower-case hex, a compressed secp256k1 key
  // Both checked; nothing when either is off (upper case is refused).
  static std::optional<StoreIdentity> checked(std::string_view store_id, std::string_view store_key);
  bool operator==(const StoreIdentity&) const = default;
};

// ---------------------------------------------------------------------------
// The "lan" folder.

inline constexpr std::string_view kSettingsFile = "settings.json";
inline constexpr std::string_view kStoreFile = "store.json";
inline constexpr std::string_view kKeysFile = "keys.json";
inline constexpr std::string_view kRevocationFile = "revocation.json";
inline constexpr std::string_view kDevicesFile = "devices.json";
inline constexpr std::string_view kLogFolder = "log";

inline constexpr std::string_view kSaveKeysFailed = "열쇠 기록을 저장하지 못했어요.";
inline constexpr std::string_view kSaveListFailed = "철회 목록을 저장하지 못했어요.";
inline constexpr std::string_view kSaveHistoryFailed = "기기 이력을 저장하지 못했어요.";
inline constexpr std::string_view kSaveStoreFailed = "가게 번호를 저장하지 못했어요.";

// The largest file of the folder read; a longer one reads as unreadable.
inline constexpr std::size_t kMaxFileBytes = 16U << 20U;

// The data folder's "lan" folder.
std::filesystem::path lan_dir();

// The device history as read, telling a damaged file from a missing one.
struct DeviceHistory {
  enum class Status : std::uint8_t { ok, missing, damaged };
  Status status = Status::missing;
  std::vector<Json> certs;  // empty unless ok
  std::string kept;         // damaged: the name the damaged file was moved to, or "devices.json"
                            // itself when it stays (unreadable this time, or not movable)
};

// The owner's sentence for a damaged device history (names the kept copy).
std::string damaged_history_say(std::string_view kept);

// Where the LAN key files live.
class LanKeySource {
 public:
  virtual ~LanKeySource() = default;
  // no_store (missing) or bad_store.
  virtual std::expected<StoreIdentity, MountState> store_identity() const = 0;
  // no_data_key (missing) or bad_data_key (unreadable or refused by the parser).
  virtual std::expected<lan_keys::LanKeyRecord, MountState> key_record() const = 0;
  virtual std::expected<void, std::string> save_key_record(const Json& record) const = 0;
  // Only an object; nothing when missing, unreadable or not an object.
  virtual std::optional<Json> revocation_list() const = 0;
  virtual std::expected<void, std::string> save_revocation_list(const Json& list) const = 0;
  // The certificates; empty in every other case, a damaged file included.
  virtual std::vector<Json> device_history() const = 0;
  // The same, saying whether the history is sound, missing or damaged (a
  // damaged file is moved aside on the first read). Approvals and
  // disconnects refuse on damaged.
  virtual DeviceHistory device_history_checked() const = 0;
  // Refused (kSaveHistoryFailed) while the history reads as damaged.
  virtual std::expected<void, std::string> save_device_history(const std::vector<Json>& certs) const = 0;
};

// The key source over the files of one "lan" folder.
class FileLanKeys final : public LanKeySource {
 public:
  explicit FileLanKeys(std::filesystem::path dir) : dir_(std::move(dir)) {}
  const std::filesystem::path& dir() const { return dir_; }

  enum class ReadFault : std::uint8_t { missing, unreadable };
  // The file dir/name parsed as JSON (strictly: no key twice, nesting and
  // size bounded).
  static std::expected<Json, ReadFault> read(const std::filesystem::path& dir, std::string_view name);

  std::expected<StoreIdentity, MountState> store_identity() const override;
  std::expected<lan_keys::LanKeyRecord, MountState> key_record() const override;
  std::expected<void, std::string> save_key_record(const Json& record) const override;
  std::optional<Json> revocation_list() const override;
  std::expected<void, std::string> save_revocation_list(const Json& list) const override;
  std::vector<Json> device_history() const override;
  DeviceHistory device_history_checked() const override;
  std::expected<void, std::string> save_device_history(const std::vector<Json>& certs) const override;

  // {"v": 1, "storeId", "storeKey"} indented by two spaces; or kSaveStoreFailed.
  std::expected<void, std::string> save_store_identity(const StoreIdentity& identity) const;

 private:
  std::filesystem::path dir_;
};

// True only when lan_dir/"settings.json" is JSON whose "lanSync" is true.
bool read_config(const std::filesystem::path& lan_dir);

// The file calls of the folder's writers go through this slot (tests stop or
// fail them).
file_ops::Slot& file_ops_slot();

// ---------------------------------------------------------------------------
// The routes the slot serves while armed.

inline constexpr std::size_t kLanBodyMax = 131072;

struct LanRoute {
  std::string_view method;
  std::string_view path;
  std::uint8_t number;  // what the route runner is given
};

// POST "/lan/push", "/lan/pull", "/lan/latest", "/lan/hello", "/lan/grant", in this order.
std::span<const LanRoute> lan_routes() noexcept;
// The route number of a path; nothing for another path.
std::optional<std::uint8_t> route_number(std::string_view path) noexcept;

// What a route answers: its HTTP status and JSON body.
struct RouteAnswer {
  std::uint16_t status = 500;
  Json body;
};

// The LAN routes as the phone router mounts them: they hold the shared server
// state and run one request at a time per call.
class LanRouter {
 public:
  explicit LanRouter(std::shared_ptr<lan_handler::LanServerState> state) : state_(std::move(state)) {}
  const std::shared_ptr<lan_handler::LanServerState>& state() const { return state_; }
  // Serves one request: blocks (hashing, signature checks, file writes), so
  // the caller runs it on the blocking pool. `peer` is the socket peer's
  // address. A body over kLanBodyMax is refused before this is called.
  RouteAnswer run(std::uint8_t route, std::string_view body, std::string_view peer) const;

 private:
  std::shared_ptr<lan_handler::LanServerState> state_;
};

// ---------------------------------------------------------------------------
// The slot.

class LanSlot {
 public:
  using Clock = std::function<std::uint64_t()>;
  using Runner = std::function<void(std::function<void()>)>;

  LanSlot();
  ~LanSlot();
  LanSlot(const LanSlot&) = delete;
  LanSlot& operator=(const LanSlot&) = delete;

  // The server state, or nothing (never armed since the start).
  std::shared_ptr<lan_handler::LanServerState> state() const;
  // Clears the live flag of the server state (which stays) and sets "off".
  void disarm();
  // The routes, only while "on" with a server state.
  std::optional<LanRouter> router() const;
  // The last key refusal word, or nothing.
  std::optional<std::string_view> keys_error() const;
  void set_keys_err(std::optional<std::string_view> word);
  RevMeta rev_meta() const;
  // Changes the metadata under its lock (one write).
  void update_rev(const std::function<void(RevMeta&)>& change);
  // Copies seq and issuedAt of the list the server state's verifier holds
  // (clears both when it holds no verified list). Nothing without a state.
  void note_loaded_list();

  MountState mount() const;
  void set_mount(MountState state);
  // Shorthand for mount() == on.
  bool armed() const { return mount() == MountState::on; }

  // Held for a whole arming, revocation update and saving of a rotation.
  std::unique_lock<std::mutex> lock_arming();

  // Puts a server state in; arming does it the first time it succeeds.
  void set_state(std::shared_ptr<lan_handler::LanServerState> state);

  // Whether the phone router now running mounted the LAN routes: the phone
  // server must be started again before a slot armed later serves.
  void note_routes_mounted(bool mounted);
  bool routes_mounted() const;

  // The clock of the server states arming makes (the system's by default).
  void use_clock(Clock clock);
  Clock clock() const;
  // Where the server states arming makes run their log compaction (in the
  // request that finds it due when none is given).
  void use_runner(Runner run);
  Runner runner() const;

 private:
  mutable std::mutex keys_err_mutex_;
  std::optional<std::string_view> keys_err_;
  mutable std::mutex mount_mutex_;
  MountState mount_ = MountState::off;
  mutable std::mutex rev_mutex_;
  RevMeta rev_;
  std::mutex arm_lock_;
  mutable std::mutex server_mutex_;
  std::shared_ptr<lan_handler::LanServerState> server_;
  std::atomic<bool> routes_mounted_{false};
  mutable std::mutex clock_mutex_;
  Clock clock_;
  Runner runner_;
};

// ---------------------------------------------------------------------------
// Arming.

// Arms the slot from the data folder's "lan" folder at the wall clock; the
// mount state reached (callers may ignore it).
MountState arm_from_disk(LanSlot& slot);
// The same for a given folder and time (milliseconds since 1970).
MountState arm_from_disk(LanSlot& slot, const std::filesystem::path& lan_dir, std::uint64_t now_ms);

// ---------------------------------------------------------------------------
// Status, as the owner's commands answer it.

// "present", and while a server state is in the slot "keyVersion",
// "sessions", "revocationSeq", "gate", "lastError", "say".
Json keys_status(const LanSlot& slot);
// The list in force as the slot's metadata tells it, judged at now_ms.
Json revocation_status(const LanSlot& slot, std::uint64_t now_ms);

// ---------------------------------------------------------------------------
// Revocation list updates.

// Offers one list: {"ok": true, "changed": true, ...} when taken in,
// {"ok": true, "changed": false, ...} when not newer, {"ok": false, "error":
// word, ...} when refused; the slot's metadata records the outcome.
Json update_revocation(LanSlot& slot, const LanKeySource& keys, const Json& offered, std::uint64_t now_ms);

// The newest acceptable list among the server state's, the key source's and
// `extra`; nothing written.
std::optional<Json> newest_list(const LanSlot& slot, const LanKeySource& keys, const StoreIdentity& identity,
                                const std::optional<Json>& extra);

// Milliseconds since 1970 on the wall clock; 0 before 1970.
std::uint64_t wall_ms();

}  // namespace lan_mount
