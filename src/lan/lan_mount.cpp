/*
 * Decides from the files of one folder whether copying over the local network runs, and keeps the
 * running server state and its status in a shared slot. Arming reads the setting, store identity,
 * key record and revocation list, checks them against each other, and installs the result with an
 * opened log store. Requests then reach the handlers through a router that the slot hands out only
 * while the mount is on. Arming and list updates take the same arming lock, so they cannot
 * interleave, while smaller mutexes guard the slot's fields. Once made, the server state survives
 * disarming and re-arming, with its live flag switched off and on.
 */
#include "lan/lan_mount.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <system_error>
#include <utility>
#include <variant>

#include <sys/stat.h>
#include <unistd.h>

#include "common/atomic_file.h"
#include "common/secret.h"
#include "host/paths.h"
#include "lan/lan_cert.h"
#include "lan/lan_handler.h"
#include "lan/lan_proof.h"
#include "lan/lan_router.h"
#include "lan/lan_store.h"

namespace lan_mount {
namespace {

namespace fs = std::filesystem;

// A short machine word for a mount state, and the sentence shown to the user for it.
struct StateText {
  std::string_view word;
  std::string_view say;
};

// Indexed by the numeric value of MountState, so the rows must stay in the order of that enum. Row
// 0 is also the answer for a value outside the table.
constexpr std::array<StateText, 8> kStates = {{
    {"off", "같은 와이파이 자동 복사가 꺼져 있어요."},
    {"no-store", "가게 번호를 먼저 만들어 주세요."},
    {"bad-store", "가게 번호 기록이 망가져 있어요. 가게 번호를 다시 저장해 주세요."},
    {"no-data-key", "기기끼리 나눌 데이터 열쇠가 아직 없어요."},
    {"bad-data-key", "데이터 열쇠 기록이 망가져 있어요."},
    {"store-failed", "복사 기록을 열지 못했어요. 앱을 다시 켜 주세요."},
    {"keys-rejected",
     "데이터 열쇠 기록이 철회 목록과 맞지 않아 쓰지 않았어요. 기기 연결 화면에서 열쇠를 다시 바꿔 주세요."},
    {"on", "같은 와이파이의 내 기기와 자동으로 복사하고 있어요."},
}};

// Indexed by the numeric value of KeyRefusal, in the same order. These literals live as long as
// the program, which matters because the slot stores only a view of the word.
constexpr std::array<std::string_view, 7> kRefusals = {
    "keys-shape",    "keys-list",     "keys-meta",          "keys-revoked-session",
    "keys-envelope", "keys-rollback", "keys-list-rollback",
};

// The last number of a row is what LanRouter::run passes on to choose the handler, so it must
// agree with the handler's own numbering.
constexpr std::array<LanRoute, 5> kRoutes = {{
    {"POST", "/lan/push", 0},
    {"POST", "/lan/pull", 1},
    {"POST", "/lan/latest", 2},
    {"POST", "/lan/hello", 3},
    {"POST", "/lan/grant", 4},
}};

// A revocation list is usable this long after its "issuedAt", and may be
// dated this far ahead of the desk's clock.
constexpr std::uint64_t kListLifeMs = 86'400'000;
constexpr std::uint64_t kSkewMs = 30'000;

// Outcome words of an update, kept as static texts in the slot.
constexpr std::string_view kUpdated = "updated";
constexpr std::string_view kKeptCurrent = "kept-current";
constexpr std::string_view kFailed = "failed";

// Where a damaged device history is moved: its name, ".corrupt-" and the time.
constexpr std::string_view kCorruptInfix = ".corrupt-";

// Uppercase digits fail, so an id has a single accepted spelling and plain string comparison is
// enough elsewhere.
bool lower_hex(std::string_view text, std::size_t size) {
  return text.size() == size &&
         std::ranges::all_of(text, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The JSON type counts as well as the value: 1 passes, while 1.0, true and "1" do not. A signed 1
// set by code and an unsigned 1 from the parser are both accepted.
bool integer_one(const Json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>() == 1;
  return value.is_number_integer() && value.get<std::int64_t>() == 1;
}

// Writes the file whole or not at all, through the folder's file calls.
bool write_private(const fs::path& target, std::string_view bytes) {
  if (!atomic_file::make_dirs(target.parent_path())) return false;
  static std::atomic<unsigned> counter{0};
  // The process id and the counter keep temporary names apart between processes and between
  // threads, for example "keys.json.tmp-4242-0" and then "keys.json.tmp-4242-1". The file sits
  // beside its target, so both are on the same file system, and mode 0600 limits it to the owner.
  const fs::path temp = target.parent_path() / (target.filename().string() + ".tmp-" + std::to_string(::getpid()) +
                                                "-" + std::to_string(counter.fetch_add(1)));
  return file_ops::replace(file_ops_slot().get(), target, temp, bytes, 0600, file_ops::Create::exclusive)
      .has_value();
}

// Compact text of a value; nothing when it cannot be written (bad UTF-8).
std::optional<std::string> compact(const Json& value, int indent = -1) {
  // An indent of -1 gives a single line; a value of 0 or more gives line breaks with that many
  // spaces per level.
  try {
    return value.dump(indent);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::int64_t unix_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The newest kept copy of a damaged device history in the folder, if any.
std::optional<std::string> kept_history_copy(const fs::path& dir) {
  const std::string prefix = std::string(kDevicesFile) + std::string(kCorruptInfix);
  std::optional<std::string> newest;
  std::error_code ec;
  // A folder that cannot be opened sets ec, so the loop does not run and the answer is the same as
  // for no copy.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(prefix)) continue;
    // The names hold Unix seconds with the same number of digits, so a later second also compares
    // greater as text.
    if (!newest || name > *newest) newest = name;
  }
  return newest;
}

// Moves a damaged history aside (a further "-2", "-3", ... when the name is
// taken); the name it got, or nothing when it could not be moved.
std::optional<std::string> move_history_aside(const fs::path& dir) {
  const std::string base = std::string(kDevicesFile) + std::string(kCorruptInfix) + std::to_string(unix_seconds());
  // The first try uses the bare name, such as "devices.json.corrupt-1700000000", and the second
  // adds "-2". The rename refuses to replace, so an earlier copy is not overwritten. Only a taken
  // name leads to another try; other errors end the search at once.
  for (int n = 1; n <= 100; ++n) {
    const std::string name = n == 1 ? base : base + "-" + std::to_string(n);
    const auto moved = atomic_file::rename_no_replace(dir / std::string(kDevicesFile), dir / name);
    if (moved) return name;
    if (moved.error() != std::errc::file_exists) return std::nullopt;
  }
  return std::nullopt;
}

// Why a file of the folder gave no JSON: not there, not readable this time
// (the disk or the process's limits; the file may be sound), or read and
// found not to be one of our files.
enum class JsonFault : std::uint8_t { missing, io, content };

std::expected<Json, JsonFault> read_json(const fs::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0)
    return std::unexpected(errno == ENOENT ? JsonFault::missing : JsonFault::io);
  // The size is checked before anything is read, so an oversized file costs no memory. A folder or
  // device under this name also counts as bad content, not as a disk error.
  if (!S_ISREG(info.st_mode) || static_cast<std::uint64_t>(info.st_size) > kMaxFileBytes)
    return std::unexpected(JsonFault::content);
  // "keys.json" holds the data key: read it into one buffer big enough from
  // the start, so no outgrown copy is freed unwiped, and wipe it on every path.
  std::string text;
  text.reserve(static_cast<std::size_t>(info.st_size) + 1);
  if (const int r = file_ops_slot().get().read(file, &text); r < 0) {
    secret::wipe(text);
    return std::unexpected(r == -ENOENT ? JsonFault::missing : JsonFault::io);
  }
  // The value has its own copies of the strings, so the raw text can be wiped right after parsing,
  // before success is even looked at.
  auto value = lan_proof::parse_strict(text, kMaxFileBytes);
  secret::wipe(text);
  if (!value) return std::unexpected(JsonFault::content);
  return std::move(*value);
}

// A negative number has no unsigned meaning here and becomes "unknown" instead of wrapping to a
// huge value.
std::optional<std::uint64_t> as_u64(std::int64_t value) {
  if (value < 0) return std::nullopt;
  return static_cast<std::uint64_t>(value);
}

Json opt_json(const std::optional<std::uint64_t>& value) { return value ? Json(*value) : Json(nullptr); }
Json opt_json(const std::optional<std::string_view>& value) {
  return value ? Json(std::string(*value)) : Json(nullptr);
}

// The list information the verifier holds, when it holds a verified list.
const lan_cert::ListInfo* verified_list(const lan_handler::LanAuth& auth) {
  // There are two layers: a list may be absent, or present but not verified. Both give null. The
  // pointer leads into auth, so the caller must keep auth alive while using it.
  if (!auth.list || !auth.list->has_value()) return nullptr;
  return &**auth.list;
}

// A clock set on the slot wins; an empty one means the system clock.
lan_handler::LanServerState::Clock clock_of(const LanSlot& slot) {
  if (auto clock = slot.clock()) return clock;
  return lan_handler::LanServerState::system_clock();
}

// Values above INT64_MAX are clamped, since a plain cast would turn them into negative times.
std::int64_t signed_ms(std::uint64_t ms) {
  return ms > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(ms);
}

}  // namespace

// ---------------------------------------------------------------------------
// Words.

std::string_view mount_word(MountState state) noexcept {
  // The bounds check makes an unknown value read as "off" instead of reading past the table.
  const auto i = static_cast<std::size_t>(state);
  return i < kStates.size() ? kStates[i].word : kStates[0].word;
}

std::string_view mount_say(MountState state) noexcept {
  const auto i = static_cast<std::size_t>(state);
  return i < kStates.size() ? kStates[i].say : kStates[0].say;
}

std::string_view refusal_word(KeyRefusal refusal) noexcept {
  const auto i = static_cast<std::size_t>(refusal);
  return i < kRefusals.size() ? kRefusals[i] : kRefusals[0];
}

std::span<const LanRoute> lan_routes() noexcept { return kRoutes; }

// Matches the whole path exactly, so "/lan/latest" gives 2 and "/lan/latest/" gives nothing. The
// method is not looked at here.
std::optional<std::uint8_t> route_number(std::string_view path) noexcept {
  for (const LanRoute& route : kRoutes)
    if (route.path == path) return route.number;
  return std::nullopt;
}

fs::path lan_dir() { return paths::app_dir() / "lan"; }

// A system clock set before 1970 gives 0, as a negative count would wrap in the unsigned result.
std::uint64_t wall_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// Created at first use and shared by the reads and the whole-file writes, so replacing its
// contents affects both.
file_ops::Slot& file_ops_slot() {
  static file_ops::Slot slot;
  return slot;
}

// The id must be 64 lowercase hex digits and the key a well-formed public key. Code that takes a
// StoreIdentity from here need not check the formats again.
std::optional<StoreIdentity> StoreIdentity::checked(std::string_view store_id, std::string_view store_key) {
  if (!lower_hex(store_id, 64) || !lan_cert::is_public_key(store_key)) return std::nullopt;
  return StoreIdentity{std::string(store_id), std::string(store_key)};
}

std::string damaged_history_say(std::string_view kept) {
  // The plain file name is a signal: it means the history is still in its place, so the text asks
  // the user to try again later. Any other name is that of the moved copy, which the text tells
  // the user to restore or clear away.
  if (kept == kDevicesFile) {
    return "기기 이력 기록(devices.json)을 읽지 못했어요. 잠시 뒤 다시 해 주세요. 읽을 수 있을 때까지는 새 기기를 "
           "허락하거나 연결을 끊을 수 없어요.";
  }
  return "기기 이력 기록(devices.json)이 망가져 「" + std::string(kept) +
         "」(으)로 옮겨 두었어요. 기록을 되살리거나 그 파일을 치우기 전까지는 새 기기를 허락하거나 연결을 끊을 수 "
         "없어요.";
}

// ---------------------------------------------------------------------------
// The folder's files.

std::expected<Json, FileLanKeys::ReadFault> FileLanKeys::read(const fs::path& dir, std::string_view name) {
  auto value = read_json(dir / std::string(name));
  // Bad content and disk errors are merged here. Callers that must tell them apart, like the
  // device history, use read_json directly.
  if (!value) return std::unexpected(value.error() == JsonFault::missing ? ReadFault::missing : ReadFault::unreadable);
  return std::move(*value);
}

std::expected<StoreIdentity, MountState> FileLanKeys::store_identity() const {
  auto doc = read(dir_, kStoreFile);
  if (!doc) return std::unexpected(doc.error() == ReadFault::missing ? MountState::no_store : MountState::bad_store);
  const Json& d = *doc;
  // Exactly three members are allowed, so an unknown extra one makes the file bad. The test for
  // "v" comes before d["v"] because indexing a const object with a missing key is undefined.
  if (!d.is_object() || d.size() != 3 || !d.contains("v") || !integer_one(d["v"])) {
    return std::unexpected(MountState::bad_store);
  }
  const auto id = d.find("storeId");
  const auto key = d.find("storeKey");
  if (id == d.end() || key == d.end() || !id->is_string() || !key->is_string())
    return std::unexpected(MountState::bad_store);
  auto identity = StoreIdentity::checked(id->get_ref<const std::string&>(), key->get_ref<const std::string&>());
  if (!identity) return std::unexpected(MountState::bad_store);
  return std::move(*identity);
}

std::expected<lan_keys::LanKeyRecord, MountState> FileLanKeys::key_record() const {
  auto doc = read(dir_, kKeysFile);
  if (!doc) {
    return std::unexpected(doc.error() == ReadFault::missing ? MountState::no_data_key : MountState::bad_data_key);
  }
  auto record = lan_keys::LanKeyRecord::parse(*doc);
  // The parsed document also contains the data key, so it is wiped before the result is tested,
  // which covers the failing path too.
  secret::wipe(*doc);
  if (!record) return std::unexpected(MountState::bad_data_key);
  return std::move(*record);
}

std::expected<void, std::string> FileLanKeys::save_key_record(const Json& record) const {
  auto text = compact(record);
  if (!text) return std::unexpected(std::string(kSaveKeysFailed));
  const bool written = write_private(dir_ / std::string(kKeysFile), *text);
  // Wiped before the write result is examined, so the key text does not stay in freed memory when
  // saving fails.
  secret::wipe(*text);
  if (!written) return std::unexpected(std::string(kSaveKeysFailed));
  return {};
}

std::optional<Json> FileLanKeys::revocation_list() const {
  auto doc = read(dir_, kRevocationFile);
  // A missing, unreadable or non-object file all give nothing. The signature is not checked here;
  // callers pass the list through lan_cert before relying on it.
  if (!doc || !doc->is_object()) return std::nullopt;
  return std::move(*doc);
}

std::expected<void, std::string> FileLanKeys::save_revocation_list(const Json& list) const {
  const auto text = compact(list);
  if (!text || !write_private(dir_ / std::string(kRevocationFile), *text))
    return std::unexpected(std::string(kSaveListFailed));
  return {};
}

// Drops the status, so a damaged history looks the same as an empty one. Code that needs the
// difference must call device_history_checked.
std::vector<Json> FileLanKeys::device_history() const { return device_history_checked().certs; }

DeviceHistory FileLanKeys::device_history_checked() const {
  DeviceHistory out;
  auto doc = read_json(dir_ / std::string(kDevicesFile));
  if (!doc && doc.error() == JsonFault::missing) {
    // Moved aside earlier and not dealt with yet: still damaged.
    if (auto kept = kept_history_copy(dir_)) {
      out.status = DeviceHistory::Status::damaged;
      out.kept = std::move(*kept);
    }
    return out;
  }
  if (doc && doc->is_object() && doc->contains("v") && integer_one((*doc)["v"]) && doc->contains("certs") &&
      (*doc)["certs"].is_array()) {
    out.status = DeviceHistory::Status::ok;
    for (auto& cert : (*doc)["certs"])
      out.certs.push_back(std::move(cert));
    return out;
  }
  // Read as empty and saved over, it would lose every certificate it holds
  // (and with them the serials already given out): keep it, say so.
  out.status = DeviceHistory::Status::damaged;
  if (!doc && doc.error() == JsonFault::io) {
    // Unread is not damaged: refuse this time and leave the file in place.
    out.kept = std::string(kDevicesFile);
    return out;
  }
  if (auto moved = move_history_aside(dir_)) {
    out.kept = std::move(*moved);
    std::fprintf(stderr, "[lan] 망가진 기기 이력을 %s 으로 옮겼습니다\n", out.kept.c_str());
  } else {
    out.kept = std::string(kDevicesFile);
  }
  return out;
}

std::expected<void, std::string> FileLanKeys::save_device_history(const std::vector<Json>& certs) const {
  // This check can itself move a damaged file aside. The save still fails then, and keeps failing
  // while the moved copy is in the folder, because a missing file beside such a copy also counts
  // as damaged.
  if (device_history_checked().status == DeviceHistory::Status::damaged)
    return std::unexpected(std::string(kSaveHistoryFailed));
  Json doc = Json::object();
  doc["v"] = 1;
  doc["certs"] = Json(certs);
  const auto text = compact(doc);
  if (!text || !write_private(dir_ / std::string(kDevicesFile), *text))
    return std::unexpected(std::string(kSaveHistoryFailed));
  return {};
}

std::expected<void, std::string> FileLanKeys::save_store_identity(const StoreIdentity& identity) const {
  Json doc = Json::object();
  doc["v"] = 1;
  doc["storeId"] = identity.store_id;
  doc["storeKey"] = identity.store_key;
  const auto text = compact(doc, 2);
  if (!text || !write_private(dir_ / std::string(kStoreFile), *text))
    return std::unexpected(std::string(kSaveStoreFailed));
  return {};
}

bool read_config(const fs::path& lan_dir) {
  const auto doc = FileLanKeys::read(lan_dir, kSettingsFile);
  // Anything but a literal true under "lanSync" means off, including a missing or broken file, so
  // sharing has to be switched on explicitly.
  if (!doc || !doc->is_object()) return false;
  const auto it = doc->find("lanSync");
  return it != doc->end() && it->is_boolean() && it->get<bool>();
}

// ---------------------------------------------------------------------------
// The routes.

RouteAnswer LanRouter::run(std::uint8_t route, std::string_view body, std::string_view peer) const {
  // The router shares ownership of the state, so a request under way keeps it alive even if the
  // slot is given another.
  lan_handler::LanResponse answer = lan_handler::router::run(*state_, route, body, peer);
  return RouteAnswer{answer.status, std::move(answer.body)};
}

// ---------------------------------------------------------------------------
// The slot.

LanSlot::LanSlot() = default;
LanSlot::~LanSlot() = default;

std::shared_ptr<lan_handler::LanServerState> LanSlot::state() const {
  std::lock_guard lock(server_mutex_);
  return server_;
}

void LanSlot::disarm() {
  // The state stays in the slot so that a later arming can reuse its open store. Routers already
  // handed out share this object, so they see the cleared flag as well.
  if (const auto server = state()) server->live.store(false);
  set_mount(MountState::off);
}

std::optional<LanRouter> LanSlot::router() const {
  if (mount() != MountState::on) return std::nullopt;
  auto server = state();
  if (!server) return std::nullopt;
  return LanRouter(std::move(server));
}

std::optional<std::string_view> LanSlot::keys_error() const {
  std::lock_guard lock(keys_err_mutex_);
  return keys_err_;
}

// Only the view is stored, so the word must be static text. Passing nothing clears the error.
void LanSlot::set_keys_err(std::optional<std::string_view> word) {
  std::lock_guard lock(keys_err_mutex_);
  keys_err_ = word;
}

RevMeta LanSlot::rev_meta() const {
  std::lock_guard lock(rev_mutex_);
  return rev_;
}

void LanSlot::update_rev(const std::function<void(RevMeta&)>& change) {
  // The change runs with the mutex held, so it must be short and must not call rev_meta or
  // update_rev, which take the same lock.
  std::lock_guard lock(rev_mutex_);
  change(rev_);
}

void LanSlot::note_loaded_list() {
  const auto server = state();
  if (!server) return;
  const auto auth = server->auth();
  const lan_cert::ListInfo* list = auth ? verified_list(*auth) : nullptr;
  // The list pointer stays valid during the call because auth is held above. Without a verified
  // list both fields are cleared, which revocation_status reports as not present; the try and
  // result fields are left alone.
  update_rev([list](RevMeta& rev) {
    if (list) {
      rev.seq = as_u64(list->seq);
      rev.issued_at = as_u64(list->issued_at);
    } else {
      rev.seq.reset();
      rev.issued_at.reset();
    }
  });
}

MountState LanSlot::mount() const {
  std::lock_guard lock(mount_mutex_);
  return mount_;
}

void LanSlot::set_mount(MountState state) {
  std::lock_guard lock(mount_mutex_);
  mount_ = state;
}

// The lock is returned to the caller, who holds it over a whole arming or list update. The slot's
// other methods do not take it, so they can be called meanwhile.
std::unique_lock<std::mutex> LanSlot::lock_arming() { return std::unique_lock(arm_lock_); }

void LanSlot::set_state(std::shared_ptr<lan_handler::LanServerState> state) {
  std::lock_guard lock(server_mutex_);
  server_ = std::move(state);
}

void LanSlot::note_routes_mounted(bool mounted) { routes_mounted_.store(mounted); }
bool LanSlot::routes_mounted() const { return routes_mounted_.load(); }

void LanSlot::use_clock(Clock clock) {
  std::lock_guard lock(clock_mutex_);
  clock_ = std::move(clock);
}

LanSlot::Clock LanSlot::clock() const {
  std::lock_guard lock(clock_mutex_);
  return clock_;
}

void LanSlot::use_runner(Runner run) {
  std::lock_guard lock(clock_mutex_);
  runner_ = std::move(run);
}

LanSlot::Runner LanSlot::runner() const {
  std::lock_guard lock(clock_mutex_);
  return runner_;
}

// ---------------------------------------------------------------------------
// Arming.

MountState arm_from_disk(LanSlot& slot) { return arm_from_disk(slot, lan_dir(), wall_ms()); }

MountState arm_from_disk(LanSlot& slot, const fs::path& lan_dir, std::uint64_t now_ms) {
  // With the setting off, the other files are not read, so damage in them does not matter until it
  // is turned on.
  if (!read_config(lan_dir)) {
    slot.disarm();
    return MountState::off;
  }
  auto arming = slot.lock_arming();
  const auto current = slot.state();
  const FileLanKeys keys{lan_dir};
  const std::int64_t now = signed_ms(now_ms);

  // Everything before the verifier exists ends in a verdict: the armed state
  // (if any) stays but stops serving.
  const auto verdict = [&](MountState state) {
    if (current) current->live.store(false);
    slot.set_mount(state);
    return state;
  };
  const auto failed_store = [&] {
    if (current) current->live.store(false);
    slot.set_mount(MountState::store_failed);
    return MountState::store_failed;
  };

  auto identity = keys.store_identity();
  if (!identity) return verdict(identity.error());
  auto record = keys.key_record();
  if (!record) return verdict(record.error());
  // Ties the key record to this store. A record that parses but belongs to another store key or id
  // stops here.
  if (!record->check(identity->store_key, identity->store_id)) return verdict(MountState::keys_rejected);

  std::optional<Json> held = keys.revocation_list();
  // A saved list that does not verify is treated as absent, so it cannot block the list inside the
  // key record.
  if (held && !lan_cert::verify_revocation_list(*held, identity->store_key, identity->store_id)) held.reset();

  std::optional<Json> in_force;
  const auto offered =
      lan_cert::accept_revocation_list(held ? *held : Json(nullptr), record->revocations, identity->store_key,
                                       identity->store_id);
  // The key record carries its own list, which is offered against the saved one. If it is refused,
  // the whole record goes unused. If the saved list is kept, that one stays in force; otherwise
  // the record's list is taken and, when different, written to the file.
  if (std::holds_alternative<lan_cert::CertReason>(offered)) return verdict(MountState::keys_rejected);
  if (std::holds_alternative<lan_cert::ListKept>(offered)) {
    in_force = held;
  } else if (held && *held == record->revocations) {
    in_force = held;
  } else {
    // Copied, not moved, and done before the record itself is moved into LanAuth below.
    in_force = record->revocations;
    // The file only saves the next arming this step; the list is used anyway.
    (void)keys.save_revocation_list(*in_force);
  }

  auto next = lan_handler::LanAuth::make(identity->store_key, identity->store_id, std::move(*record),
                                         std::move(in_force));
  const fs::path log_folder = lan_dir / std::string(kLogFolder) / identity->store_id;

  if (!current) {
    auto store = lan_store::LanStore::open(log_folder, now);
    if (!store) {
      slot.set_mount(MountState::store_failed);
      return MountState::store_failed;
    }
    auto made = lan_handler::LanServerState::make(std::move(next), std::move(*store), clock_of(slot));
    // The runner is set before the state is published, so no other thread can fetch a state that
    // still lacks it.
    if (auto run = slot.runner()) made->use_runner(std::move(run));
    slot.set_state(std::move(made));
  } else {
    bool same_store = false;
    {
      // The inner scope releases the store slot before the keys or the store are replaced further
      // down.
      auto held_store = current->lock_store_slot();
      if (!held_store) return failed_store();
      // A store counts as the same only if both its id and its log folder match. A store that
      // failed earlier must recover before it serves again.
      same_store = (*held_store)->store_id == identity->store_id && (*held_store)->store.log_dir() == log_folder;
      if (same_store && (*held_store)->store.failed() && !(*held_store)->store.recover(now)) return failed_store();
    }
    if (same_store) {
      const auto in_use = current->auth();
      // Equal fingerprints mean nothing changed, so the keys in use are left alone and only the
      // live flag and status are renewed.
      if (in_use->fingerprint() != next.fingerprint()) {
        std::optional<KeyRefusal> refusal;
        // New files may not take the server back. With a verified list of seq 7 in use, files with
        // seq 6 or with no verified list are refused, while seq 7 or 8 passes. Without a verified
        // list in use, only the key check applies.
        if (next.keys.check_against(in_use->keys) == lan_keys::Succession::rollback) {
          refusal = KeyRefusal::rollback;
        } else if (const auto* old_list = verified_list(*in_use)) {
          const auto* new_list = verified_list(next);
          if (!new_list) {
            refusal = KeyRefusal::list;
          } else if (new_list->seq < old_list->seq) {
            refusal = KeyRefusal::list_rollback;
          }
        }
        if (refusal) {
          // The keys in force stay live; the status screen tells why the
          // files were not taken.
          slot.set_keys_err(refusal_word(*refusal));
          current->live.store(true);
          slot.set_mount(MountState::on);
          return MountState::on;
        }
        if (!current->replace_auth(std::move(next))) return failed_store();
      }
    } else {
      // Serving stops before the new store is opened, so no request is answered for the old store
      // during the change. If opening fails, it stays stopped.
      current->live.store(false);
      auto store = lan_store::LanStore::open(log_folder, now);
      if (!store) {
        slot.set_mount(MountState::store_failed);
        return MountState::store_failed;
      }
      current->replace_store_and_auth(std::move(next), std::move(*store));
    }
    current->live.store(true);
  }
  slot.set_mount(MountState::on);
  // Clears the word left by an earlier refusal. The refusing path above returns first, so its word
  // stays visible although the mount is on.
  slot.set_keys_err(std::nullopt);
  arming.unlock();
  slot.note_loaded_list();
  return MountState::on;
}

// ---------------------------------------------------------------------------
// Status.

Json keys_status(const LanSlot& slot) {
  Json out = Json::object();
  const auto server = slot.state();
  const auto last_error = opt_json(slot.keys_error());
  if (!server) {
    out["present"] = false;
    out["lastError"] = last_error;
    return out;
  }
  // All fields come from this one snapshot, so a key change during the call cannot mix old and new
  // values.
  const auto auth = server->auth();
  const bool fresh = auth->fresh;
  out["present"] = true;
  out["keyVersion"] = auth->keys.data_key.key_version;
  out["sessions"] = auth->keys.sessions.size();
  out["revocationSeq"] = auth->keys.revocation_seq;
  out["gate"] = fresh ? "ok" : "rotation-required";
  out["lastError"] = last_error;
  out["say"] = fresh ? "기기별 열쇠가 철회 목록과 맞아요."
                     : "끊은 기기가 있는데 데이터 열쇠를 아직 바꾸지 않아 자동 복사를 멈췄어요. 기기 연결 화면에서 "
                       "열쇠를 바꿔 주세요.";
  return out;
}

Json revocation_status(const LanSlot& slot, std::uint64_t now_ms) {
  const RevMeta rev = slot.rev_meta();
  const bool present = rev.issued_at.has_value();
  // A list dated slightly ahead gives a negative age through the unsigned wrap and the cast: now
  // 1000 and issued 21000 give -20000. That is not stale, nor ahead, since 21000 is within 1000 +
  // 30000. A date of 41000 would be ahead and reject all devices. An age of exactly one day is
  // still not stale.
  const std::int64_t age = present ? static_cast<std::int64_t>(now_ms - *rev.issued_at) : 0;
  const bool stale = !present || age > static_cast<std::int64_t>(kListLifeMs);
  const bool ahead = present && *rev.issued_at > now_ms + kSkewMs;
  const bool rejects_all = stale || ahead;
  Json out = Json::object();
  out["present"] = present;
  out["seq"] = opt_json(rev.seq);
  out["issuedAt"] = present ? Json(*rev.issued_at) : Json(nullptr);
  out["refreshBy"] = present ? Json(*rev.issued_at + kListLifeMs) : Json(nullptr);
  out["ageMs"] = present ? Json(age) : Json(nullptr);
  out["stale"] = stale;
  out["rejectsAll"] = rejects_all;
  out["lastTryAt"] = opt_json(rev.last_try_at);
  out["lastOkAt"] = opt_json(rev.last_ok_at);
  out["lastResult"] = opt_json(rev.last_result);
  out["lastError"] = opt_json(rev.last_error);
  out["autoRefresh"] = false;
  if (!present) {
    out["say"] = "기기 확인 목록이 없어 모든 기기를 막고 있어요. 「기기 연결」에서 목록을 새로 만들어 주세요.";
  } else if (rejects_all) {
    out["say"] = "기기 확인 목록이 하루가 지나 모든 기기를 막고 있어요. 이 컴퓨터에서 목록을 다시 확인해 주세요.";
  } else {
    out["say"] = "기기 확인 목록이 최신이에요.";
  }
  return out;
}

// ---------------------------------------------------------------------------
// Revocation list updates.

Json update_revocation(LanSlot& slot, const LanKeySource& keys, const Json& offered, std::uint64_t now_ms) {
  auto arming = slot.lock_arming();
  // Recorded before any check, so refused tries count too. The last success time changes only when
  // a new list is taken.
  slot.update_rev([now_ms](RevMeta& rev) { rev.last_try_at = now_ms; });

  const auto refuse = [&](std::string_view word) {
    // The word is kept as a view, so callers must pass static text. The status is built after
    // update_rev has returned, because it takes the same lock.
    slot.update_rev([word](RevMeta& rev) {
      rev.last_result = kFailed;
      rev.last_error = word;
    });
    Json out = Json::object();
    out["ok"] = false;
    out["error"] = std::string(word);
    out["revocation"] = revocation_status(slot, now_ms);
    return out;
  };

  const auto identity = keys.store_identity();
  if (!identity) return refuse(mount_word(identity.error()));

  auto server = slot.state();
  std::shared_ptr<const lan_handler::LanAuth> auth = server ? server->auth() : nullptr;
  // A running server for another store than the one on disk is ignored. The list and key record
  // are then taken from the files, and the server is not touched.
  if (!auth || auth->store_key != identity->store_key || auth->store_id != identity->store_id) {
    server.reset();
    auth.reset();
  }

  // The list in use comes before the saved file, which may lag behind if saving it failed during
  // arming.
  std::optional<Json> held = auth && auth->revocation ? auth->revocation : keys.revocation_list();
  auto outcome = lan_cert::accept_revocation_list(held ? *held : Json(nullptr), offered, identity->store_key,
                                                  identity->store_id);
  if (const auto* reason = std::get_if<lan_cert::CertReason>(&outcome)) return refuse(lan_cert::reason_word(*reason));
  if (std::holds_alternative<lan_cert::ListKept>(outcome)) {
    slot.update_rev([](RevMeta& rev) {
      rev.last_result = kKeptCurrent;
      rev.last_error.reset();
    });
    Json out = Json::object();
    out["ok"] = true;
    out["changed"] = false;
    out["revocation"] = revocation_status(slot, now_ms);
    return out;
  }
  auto& accepted = std::get<lan_cert::ListAccepted>(outcome);
  const lan_cert::ListInfo& info = accepted.info;
  // With now at 1,000,000 ms, a list dated up to 1,030,000 is accepted and a later one is refused
  // as "not-yet".
  if (info.issued_at > signed_ms(now_ms) + static_cast<std::int64_t>(kSkewMs)) return refuse("not-yet");

  // The list may not name a device the data key was not rotated away from.
  std::optional<lan_keys::LanKeyRecord> record;
  if (auth) {
    record = auth->keys;
  } else if (auto read = keys.key_record()) {
    record = std::move(*read);
  }
  if (record) {
    // If the keys were rotated at revocation seq 5, a list with seq 4 is refused. A list with seq
    // 5 or more passes only if each device it revokes was already left out at that rotation, since
    // another one could still hold the current data key.
    if (info.seq < 0 || static_cast<std::uint64_t>(info.seq) < record->revocation_seq) return refuse("rotation-required");
    if (!info.revoked.empty()) {
      const auto& rotated = record->revoked_at_rotation;
      for (const std::string& id : info.revoked)
        if (std::ranges::find(rotated, id) == rotated.end()) return refuse("rotation-required");
    }
  }

  // Saved first, then put in force: when the write fails, the running server and the status keep
  // the old list, and the next arming will not find a different one.
  if (!keys.save_revocation_list(accepted.doc)) return refuse("save-failed");
  if (server) server->set_revocation(accepted.doc);
  slot.update_rev([&info, now_ms](RevMeta& rev) {
    rev.seq = as_u64(info.seq);
    rev.issued_at = as_u64(info.issued_at);
    rev.last_ok_at = now_ms;
    rev.last_result = kUpdated;
    rev.last_error.reset();
  });
  Json out = Json::object();
  out["ok"] = true;
  out["changed"] = true;
  out["revocation"] = revocation_status(slot, now_ms);
  out["keys"] = keys_status(slot);
  return out;
}

std::optional<Json> newest_list(const LanSlot& slot, const LanKeySource& keys, const StoreIdentity& identity,
                                const std::optional<Json>& extra) {
  std::optional<Json> pick;
  const auto offer = [&](const std::optional<Json>& candidate) {
    if (!candidate) return;
    // Each candidate must be accepted over the pick so far, the first one over null. Lists that do
    // not verify for this store drop out, and the result is empty when none is accepted.
    const auto outcome = lan_cert::accept_revocation_list(pick ? *pick : Json(nullptr), *candidate,
                                                          identity.store_key, identity.store_id);
    if (std::holds_alternative<lan_cert::ListAccepted>(outcome)) pick = *candidate;
  };
  const auto server = slot.state();
  offer(server ? server->revocation_list() : std::nullopt);
  offer(keys.revocation_list());
  offer(extra);
  return pick;
}

}  // namespace lan_mount
