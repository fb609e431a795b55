#include "lan/lan_mount.h"

#include <array>
#include <chrono>

#include "host/paths.h"

namespace lan_mount {
namespace {

struct StateText {
  std::string_view word;
  std::string_view say;
};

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

constexpr std::array<std::string_view, 7> kRefusals = {
    "keys-shape",    "keys-list",     "keys-meta",          "keys-revoked-session",
    "keys-envelope", "keys-rollback", "keys-list-rollback",
};

constexpr std::array<LanRoute, 5> kRoutes = {{
    {"POST", "/lan/push", 0},
    {"POST", "/lan/pull", 1},
    {"POST", "/lan/latest", 2},
    {"POST", "/lan/hello", 3},
    {"POST", "/lan/grant", 4},
}};

}  // namespace

std::string_view mount_word(MountState state) noexcept {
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

std::optional<std::uint8_t> route_number(std::string_view path) noexcept {
  for (const LanRoute& route : kRoutes)
    if (route.path == path) return route.number;
  return std::nullopt;
}

std::filesystem::path lan_dir() { return paths::app_dir() / "lan"; }

std::uint64_t wall_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

file_ops::Slot& file_ops_slot() {
  static file_ops::Slot slot;
  return slot;
}

std::optional<StoreIdentity> StoreIdentity::checked(std::string_view, std::string_view) { return std::nullopt; }

std::string damaged_history_say(std::string_view kept) {
  return "기기 이력 기록이 망가져 " + std::string(kept) + " 으로 옮겨 두었어요.";
}

std::expected<Json, FileLanKeys::ReadFault> FileLanKeys::read(const std::filesystem::path&, std::string_view) {
  return std::unexpected(ReadFault::missing);
}
std::expected<StoreIdentity, MountState> FileLanKeys::store_identity() const {
  return std::unexpected(MountState::no_store);
}
std::expected<lan_keys::LanKeyRecord, MountState> FileLanKeys::key_record() const {
  return std::unexpected(MountState::no_data_key);
}
std::expected<void, std::string> FileLanKeys::save_key_record(const Json&) const {
  return std::unexpected(std::string(kSaveKeysFailed));
}
std::optional<Json> FileLanKeys::revocation_list() const { return std::nullopt; }
std::expected<void, std::string> FileLanKeys::save_revocation_list(const Json&) const {
  return std::unexpected(std::string(kSaveListFailed));
}
std::vector<Json> FileLanKeys::device_history() const { return {}; }
DeviceHistory FileLanKeys::device_history_checked() const { return {}; }
std::expected<void, std::string> FileLanKeys::save_device_history(const std::vector<Json>&) const {
  return std::unexpected(std::string(kSaveHistoryFailed));
}
std::expected<void, std::string> FileLanKeys::save_store_identity(const StoreIdentity&) const {
  return std::unexpected(std::string(kSaveStoreFailed));
}

bool read_config(const std::filesystem::path&) { return false; }

RouteAnswer LanRouter::run(std::uint8_t, std::string_view, std::string_view) const {
  return {404, Json{{"reason", "off"}}};
}

LanSlot::LanSlot() = default;
LanSlot::~LanSlot() = default;

std::shared_ptr<lan_handler::LanServerState> LanSlot::state() const {
  std::lock_guard lock(server_mutex_);
  return server_;
}
void LanSlot::disarm() { set_mount(MountState::off); }
std::optional<LanRouter> LanSlot::router() const { return std::nullopt; }
std::optional<std::string_view> LanSlot::keys_error() const {
  std::lock_guard lock(keys_err_mutex_);
  return keys_err_;
}
void LanSlot::set_keys_err(std::optional<std::string_view> word) {
  std::lock_guard lock(keys_err_mutex_);
  keys_err_ = word;
}
RevMeta LanSlot::rev_meta() const {
  std::lock_guard lock(rev_mutex_);
  return rev_;
}
void LanSlot::update_rev(const std::function<void(RevMeta&)>& change) {
  std::lock_guard lock(rev_mutex_);
  change(rev_);
}
void LanSlot::note_loaded_list() {}
MountState LanSlot::mount() const {
  std::lock_guard lock(mount_mutex_);
  return mount_;
}
void LanSlot::set_mount(MountState state) {
  std::lock_guard lock(mount_mutex_);
  mount_ = state;
}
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

MountState arm_from_disk(LanSlot& slot) { return arm_from_disk(slot, lan_dir(), wall_ms()); }
MountState arm_from_disk(LanSlot& slot, const std::filesystem::path&, std::uint64_t) {
  slot.disarm();
  return MountState::off;
}

Json keys_status(const LanSlot& slot) {
  Json out = Json::object();
  out["present"] = false;
  const auto err = slot.keys_error();
  out["lastError"] = err ? Json(std::string(*err)) : Json(nullptr);
  return out;
}
Json revocation_status(const LanSlot&, std::uint64_t) { return Json::object(); }

Json update_revocation(LanSlot&, const LanKeySource&, const Json&, std::uint64_t) {
  return Json{{"ok", false}, {"error", "no-store"}};
}
std::optional<Json> newest_list(const LanSlot&, const LanKeySource&, const StoreIdentity&,
                                const std::optional<Json>&) {
  return std::nullopt;
}

}  // namespace lan_mount
