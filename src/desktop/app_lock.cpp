/*
 * Keeps one process-wide lock state, loads it on first use and decides from it which commands may
 * run. lock, release and note_wrong_attempt change it under g_mu and number the change; persist,
 * persist_tries and emit then copy the newest values and do the file writes and callbacks without
 * g_mu. Where both mutexes are held, g_write_mu is taken before g_mu. A failed write does not undo
 * the change in memory. A lock file that cannot be understood loads as locked.
 */
#include "desktop/app_lock.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <limits>
#include <mutex>
#include <utility>
#include <vector>

#include "common/atomic_file.h"
#include "common/file_ops.h"
#include "common/json.h"
#include "common/json_in.h"
#include "shell/lock_gate.h"

namespace app_lock {
namespace {

// command_allowed compares whole names, so an entry admits exactly one command. The size must
// follow the entries: a larger one would pad the array with empty names, which match an empty
// command.
constexpr std::array<std::string_view, 84> kAllowList = {
    "app_lock_state",
    "app_unlock",
    "app_lock_now",
    "mini_state",
    "mini_set",
    "mini_show",
    "mini_open_main",
    "mini_seen",
    "display_mode_get",
    "standby_open",
    "standby_state",
    "standby_exit",
    "companion_settings",
    "companion_open_main",
    "companion_show",
    "companion_bubble",
    "companion_sample",
    "companion_move",
    "companion_signal",
    "companion_click",
    "companion_dismiss",
    "companion_hold",
    "voice_cancel",
    "zibo_lifecycle_status",
    "zibo_take_close_request",
    "zibo_prepare_quit",
    "zibo_finish_quit",
    "zibo_cancel_quit",
    "zibo_hide_main",
    "node_status",
    "network_state",
    "wallet_balance",
    "recent_transactions",
    "wallet_since",
    "list_assets",
    "wallet_lock_state",
    "encryption_state",
    "services_status",
    "service_health",
    "money_status",
    "boot_report",
    "datadir_status",
    "node_identity",
    "node_version",
    "mode_get",
    "awake_status",
    "ipfs_status",
    "relay_status",
    "tunnel_status",
    "electrum_status",
    "mining_status",
    "miner_running",
    "mac_miners",
    "sync_stalled",
    "reindex_state",
    "reindex_progress",
    "words_restore_status",
    "backup_survey",
    "backup_pass_state",
    "autostart_status",
    "rvn_rate",
    "today_ymd",
    "check_update",
    "api_key_status",
    "model_settings",
    "ai_order_read",
    "zibo_consent",
    "shop_load",
    "ledger_range",
    "ledger_pending",
    "pin_list",
    "owner_tokens",
    "create_fingerprints",
    "create_history_list",
    "my_channels",
    "fee_owed",
    "sweep_read",
    "map_status",
    "map_load",
    "fee_read",
    "qr_svg",
    "services_start",
    "lock_wallet",
    "auto_disable",
};

// A lock file is a few dozen bytes; anything much larger is not one.
constexpr std::size_t kMaxFileBytes = 4096;
// Longest wait in seconds: backoff_seconds stops at it and parse_tries cuts a stored time to it.
constexpr std::int64_t kMaxWait = 900;

struct Inner {
  State state;
  // Raised by every lock, also of an app already locked, and left alone by a release. It is not
  // written to disk.
  std::uint64_t epoch = 0;
  Tries tries;
  // Every change of the state (and of the tries) is numbered, so the writer
  // can tell the newest from one it has already put on disk.
  std::uint64_t change = 0;
  std::uint64_t tries_change = 0;
};

std::mutex g_mu;  // guards everything below but the writer's own record
bool g_loaded = false;
Inner g_inner;
std::optional<std::filesystem::path> g_folder;
bool g_set_up = false;
std::vector<std::function<void()>> g_hooks;
Emitter g_emitter;
std::function<void()> g_wallet_locker;
Witness g_witness;
std::function<std::int64_t()> g_clock;
file_ops::Slot g_ops;

// The one writer: whoever holds it writes the newest numbered state, so a
// write that comes later than a newer one's never puts the older back.
std::mutex g_write_mu;
// The change number last tried, whether or not it reached the disk; g_written_ok tells which. If
// writing change 7 failed, the next persist tries 7 again even without a newer change.
std::uint64_t g_written = 0;
bool g_written_ok = true;
std::uint64_t g_tries_written = 0;
bool g_tries_written_ok = true;

std::int64_t system_now() {
  const auto s =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  return s < 0 ? 0 : static_cast<std::int64_t>(s);
}

std::int64_t now_locked_out() {
  // Called without g_mu: the clock seam may be any function.
  std::function<std::int64_t()> clock;
  {
    std::lock_guard lock(g_mu);
    clock = g_clock;
  }
  return clock ? clock() : system_now();
}

State locked_manual_zero() {
  // Stands in for a lock whose details cannot be read; since is 0 because no start time is known.
  return State{true, std::string("manual"), std::int64_t{0}};
}

bool known_reason(std::string_view r) {
  return r == "manual" || r == "store" || r == "standby";
}

// The file's state as the reader decides it.
State parse_state(std::string_view text) {
  if (text.size() > kMaxFileBytes) return locked_manual_zero();
  auto parsed = json_in::parse(text);
  if (!parsed || !parsed->is_object()) return locked_manual_zero();
  const Json& j = *parsed;
  // An unknown key counts as damage, so a key added to serialise must be added here too, or the
  // next start comes up locked.
  for (const auto& [key, value] : j.items()) {
    if (key != "locked" && key != "reason" && key != "since") return locked_manual_zero();
  }
  if (!j.contains("locked") || !j["locked"].is_boolean()) return locked_manual_zero();
  std::optional<std::string> reason;
  if (j.contains("reason")) {
    if (j["reason"].is_string()) {
      reason = j["reason"].get<std::string>();
    } else if (!j["reason"].is_null()) {
      return locked_manual_zero();
    }
  }
  std::optional<std::int64_t> since;
  if (j.contains("since")) {
    const Json& v = j["since"];
    // is_number_integer is true for unsigned numbers as well, so those are split off and
    // range-checked: 9223372036854775808 is one past the largest int64 and would turn negative in
    // the cast.
    if (v.is_number_integer() && !v.is_number_unsigned()) {
      since = v.get<std::int64_t>();
    } else if (v.is_number_unsigned()) {
      const auto u = v.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return locked_manual_zero();
      since = static_cast<std::int64_t>(u);
    } else if (!v.is_null()) {
      return locked_manual_zero();
    }
  }
  // The field types are checked by now: {"locked":false,"reason":5} has already been answered as
  // locked, while {"locked":false,"reason":"x"} is unlocked and its reason is dropped.
  if (!j["locked"].get<bool>()) return State{};
  // {"locked":true} alone becomes a manual lock with since 0; with a known reason, a missing since
  // stays empty.
  if (!reason || !known_reason(*reason)) return locked_manual_zero();
  return State{true, std::move(reason), since};
}

Tries parse_tries(std::string_view text, std::int64_t now) {
  if (text.size() > kMaxFileBytes) return {};
  auto parsed = json_in::parse(text);
  if (!parsed || !parsed->is_object()) return {};
  const Json& j = *parsed;
  if (j.size() != 2 || !j.contains("failed") || !j.contains("retry_at")) return {};
  if (!j["failed"].is_number_unsigned() || !j["retry_at"].is_number_integer()) return {};
  const auto failed = j["failed"].get<std::uint64_t>();
  Tries t;
  // Cut to the largest count rather than narrowed, since a stored 4294967296 would wrap to 0
  // attempts.
  t.failed = failed > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                                : static_cast<std::uint32_t>(failed);
  const Json& at = j["retry_at"];
  // The unsigned comparison comes first because a value beyond int64, read as signed, would come
  // out negative and be set to 0 below, ending the wait. With now at 1000, a stored 5000 becomes
  // 1900 and a stored 1200 stays.
  t.retry_at = at.is_number_unsigned() && at.get<std::uint64_t>() > static_cast<std::uint64_t>(now + kMaxWait)
                   ? now + kMaxWait
                   : at.get<std::int64_t>();
  // A clock set back must not stretch the wait past its longest.
  if (t.retry_at > now + kMaxWait) t.retry_at = now + kMaxWait;
  if (t.retry_at < 0) t.retry_at = 0;
  return t;
}

// Loads the files once, under g_mu. Before a folder is named the lock lives
// in memory only.
void ensure_loaded_locked(std::int64_t now) {
  if (g_loaded) return;
  g_loaded = true;
  // Only the state and the tries start afresh; the epoch and the change numbers keep counting
  // across a reload.
  g_inner.state = State{};
  g_inner.tries = Tries{};
  if (!g_folder) return;
  auto& ops = g_ops.get();
  std::string text;
  const int r = ops.read(*g_folder / kFileName, &text);
  if (r == -ENOENT) {
    // Gone: only the witness can say whether a lock was there. A witness that
    // remembers one, or one that is filed but closed, keeps the app locked.
    if (g_witness.said_locked) {
      // This runs with g_mu held, so the witness must not call back into the lock: the mutex is
      // not recursive. No answer leaves the state unlocked, as does an answer that nothing was
      // locked.
      const auto said = g_witness.said_locked();
      if (said && *said) {
        g_inner.state = locked_manual_zero();
        std::fprintf(stderr, "잠금 파일이 없지만 잠겨 있던 기록이 있어 잠근 채로 시작합니다.\n");
        std::fflush(stderr);
      }
    }
  } else if (r < 0) {
    // The file is there but unreadable, so it may hold a lock; only -ENOENT counts as having no
    // file.
    g_inner.state = locked_manual_zero();
  } else {
    g_inner.state = parse_state(text);
  }
  std::string tries;
  if (ops.read(*g_folder / kTriesFileName, &tries) >= 0) g_inner.tries = parse_tries(tries, now);
}

void ensure_loaded() {
  // The clock is read before g_mu: the tries' cap needs it only at load.
  bool loaded = false;
  {
    std::lock_guard lock(g_mu);
    loaded = g_loaded;
  }
  if (loaded) return;
  const std::int64_t now = now_locked_out();
  // Another thread may have loaded in between; ensure_loaded_locked checks g_loaded again and then
  // leaves that state alone.
  std::lock_guard lock(g_mu);
  ensure_loaded_locked(now);
}

std::string serialise(const State& s) {
  Json j = Json::object();
  j["locked"] = s.locked;
  j["reason"] = s.reason ? Json(*s.reason) : Json(nullptr);
  j["since"] = s.since ? Json(*s.since) : Json(nullptr);
  return j.dump();
}

bool write_file(const std::filesystem::path& target, std::string_view bytes) {
  // The folder is the program's data folder; a missing one is made as every
  // store makes it.
  if (!atomic_file::make_dirs(target.parent_path())) return false;
  auto temp = target;
  temp += ".tmp";
  return file_ops::replace(g_ops.get(), target, temp, bytes, 0600, file_ops::Create::truncate).has_value();
}

Result<void> persist() {
  // Held from the copy to the end of the write. If a lock is change 4, a release is change 5 and
  // both wait here, the first one in writes 5 and the second finds it written and returns.
  std::lock_guard writer(g_write_mu);
  std::uint64_t change = 0;
  State latest;
  std::optional<std::filesystem::path> folder;
  Witness witness;
  {
    std::lock_guard lock(g_mu);
    change = g_inner.change;
    latest = g_inner.state;
    folder = g_folder;
    witness = g_witness;
  }
  // Without a folder the lock lives in memory, and that counts as success.
  if (!folder) return {};
  if (change == g_written && g_written_ok) return {};
  const bool ok = write_file(*folder / kFileName, serialise(latest));
  g_written = change;
  g_written_ok = ok;
  if (!ok) return fail(std::string(kWriteFailed));
  // The witness hears only of states that reached the file, and still under g_write_mu, so its
  // notes follow the order of the writes.
  if (witness.note) witness.note(latest.locked);
  return {};
}

void persist_tries() {
  std::lock_guard writer(g_write_mu);
  std::uint64_t change = 0;
  Tries latest;
  std::optional<std::filesystem::path> folder;
  {
    std::lock_guard lock(g_mu);
    change = g_inner.tries_change;
    latest = g_inner.tries;
    folder = g_folder;
  }
  if (!folder) return;
  if (change == g_tries_written && g_tries_written_ok) return;
  Json j = Json::object();
  j["failed"] = latest.failed;
  j["retry_at"] = latest.retry_at;
  const bool ok = write_file(*folder / kTriesFileName, j.dump());
  g_tries_written = change;
  g_tries_written_ok = ok;
  if (!ok) {
    std::fprintf(stderr, "잠금 해제 시도 횟수를 저장하지 못했어요.\n");
    std::fflush(stderr);
  }
}

// The windows and the hooks follow the newest state, also when two changes
// raced and this one's event goes out last.
void emit() {
  Emitter emitter;
  std::vector<std::function<void()>> hooks;
  State latest;
  {
    std::lock_guard lock(g_mu);
    if (!g_set_up) return;
    emitter = g_emitter;
    hooks = g_hooks;
    latest = g_inner.state;
  }
  // Callbacks run without g_mu, so they may ask state() or is_locked() themselves. What they throw
  // is dropped, so one failing hook does not keep the next from running.
  if (emitter) {
    Json payload = Json::object();
    payload["locked"] = latest.locked;
    payload["reason"] = latest.reason ? Json(*latest.reason) : Json(nullptr);
    try {
      emitter("app-lock-changed", payload);
    } catch (...) {
    }
  }
  for (auto& hook : hooks) {
    try {
      hook();
    } catch (...) {
    }
  }
}

}  // namespace

void use_folder(std::filesystem::path folder) {
  std::lock_guard lock(g_mu);
  g_folder = std::move(folder);
  // The next use loads from the new folder, and what its files say replaces a lock held in memory
  // until then.
  g_loaded = false;
}

void setup() {
  // Comes before g_mu is taken, because ensure_loaded takes it itself.
  ensure_loaded();
  std::lock_guard lock(g_mu);
  g_set_up = true;
}

bool is_locked() noexcept {
  try {
    ensure_loaded();
  } catch (...) {
    // Nothing could be read: stay on the safe side.
    return true;
  }
  std::lock_guard lock(g_mu);
  return g_inner.state.locked;
}

State state() {
  ensure_loaded();
  std::lock_guard lock(g_mu);
  return g_inner.state;
}

Result<State> lock(std::string_view reason) {
  const std::string r = known_reason(reason) ? std::string(reason) : std::string("manual");
  ensure_loaded();
  const std::int64_t t = now_locked_out();
  State copy;
  std::function<void()> locker;
  {
    std::lock_guard lock(g_mu);
    // The start time belongs to the whole locked period: "store" at 1000 followed by "standby" at
    // 1060 leaves reason "standby" and since 1000.
    if (!g_inner.state.locked) g_inner.state.since = t;
    g_inner.state.reason = r;
    g_inner.state.locked = true;
    ++g_inner.epoch;
    ++g_inner.change;
    // The caller gets the state this call made, even if another thread changes it during the
    // write.
    copy = g_inner.state;
    locker = g_wallet_locker;
  }
  auto written = persist();
  emit();
  // The wallet is asked to lock even after a failed write, because the app is locked in memory all
  // the same; the error is returned only after that.
  if (locker) {
    try {
      locker();
    } catch (...) {
    }
  }
  if (!written) return std::unexpected(written.error());
  return copy;
}

Result<void> release() {
  ensure_loaded();
  {
    std::lock_guard lock(g_mu);
    // The epoch is deliberately not reset here, or still_unlocked could miss a lock that this
    // release ended.
    g_inner.state = State{};
    g_inner.tries = Tries{};
    ++g_inner.change;
    ++g_inner.tries_change;
  }
  auto written = persist();
  persist_tries();
  emit();
  return written;
}

void set_locked(bool locked) noexcept {
  try {
    ensure_loaded();
  } catch (...) {
  }
  std::lock_guard lock(g_mu);
  if (locked) {
    // system_now is used because now_locked_out would take g_mu a second time. No change number is
    // raised, so persist sees nothing new to write.
    if (!g_inner.state.locked) g_inner.state = State{true, std::string("manual"), system_now()};
    ++g_inner.epoch;
  } else {
    g_inner.state = State{};
  }
}

Epoch unlocked_epoch() noexcept {
  try {
    ensure_loaded();
  } catch (...) {
    return Epoch{false, 0};
  }
  std::lock_guard lock(g_mu);
  // Both values are read under one hold of g_mu, so no lock can fall between them.
  return Epoch{!g_inner.state.locked, g_inner.epoch};
}

bool still_unlocked(std::uint64_t epoch) noexcept {
  try {
    ensure_loaded();
  } catch (...) {
    return false;
  }
  std::lock_guard lock(g_mu);
  // Being unlocked is not enough: with epoch 3 noted, a lock makes it 4, and after the release 4
  // still differs from 3, so the answer is false.
  return !g_inner.state.locked && g_inner.epoch == epoch;
}

bool command_allowed(std::string_view command) noexcept {
  if (!is_locked()) return true;
  for (const auto name : kAllowList) {
    if (name.size() == command.size() && name == command) return true;
  }
  return false;
}

namespace {
// The gate sits below the lock and asks it through this answer. Whatever links
// the lock puts it in before any command can run: the program and the
// libraries' own tests alike, so no path exists where the lock is held but the
// gate does not consult it.
[[maybe_unused]] const bool g_gate_asks_the_lock = (lock_gate::use_check(&command_allowed), true);
}  // namespace

std::span<const std::string_view> allow_list() noexcept {
  return kAllowList;
}

Json lock_view(const State& s) {
  Json j = Json::object();
  j["locked"] = s.locked;
  j["reason"] = s.reason ? Json(*s.reason) : Json(nullptr);
  j["since"] = s.since ? Json(*s.since) : Json(nullptr);
  return j;
}

std::int64_t now() {
  return now_locked_out();
}

std::int64_t backoff_seconds(std::uint32_t failed_attempts) noexcept {
  // Returning early also keeps the unsigned subtraction below from wrapping.
  if (failed_attempts < 5) return 0;
  // The cap of 5 keeps the shift small for huge counts. Five attempts give 30 s, six give 60, nine
  // give 480, and ten give 960, which is cut to 900.
  const std::uint32_t doublings = failed_attempts - 5 > 5 ? 5 : failed_attempts - 5;
  const std::int64_t wait = std::int64_t{30} << doublings;
  return wait < kMaxWait ? wait : kMaxWait;
}

Tries tries() {
  ensure_loaded();
  std::lock_guard lock(g_mu);
  return g_inner.tries;
}

std::int64_t wait_left() {
  ensure_loaded();
  // The clock is read before the lock is taken, since now_locked_out needs g_mu itself.
  const std::int64_t t = now_locked_out();
  std::lock_guard lock(g_mu);
  const std::int64_t left = g_inner.tries.retry_at - t;
  return left > 0 ? left : 0;
}

Tries note_wrong_attempt() {
  ensure_loaded();
  const std::int64_t t = now_locked_out();
  Tries copy;
  {
    std::lock_guard lock(g_mu);
    auto& tr = g_inner.tries;
    // The count stops at its largest value; wrapping to 0 would end the wait.
    if (tr.failed < std::numeric_limits<std::uint32_t>::max()) ++tr.failed;
    // Below five attempts this is t itself, which wait_left answers as 0.
    tr.retry_at = t + backoff_seconds(tr.failed);
    ++g_inner.tries_change;
    copy = tr;
  }
  persist_tries();
  return copy;
}

void on_change(std::function<void()> hook) {
  std::lock_guard lock(g_mu);
  g_hooks.push_back(std::move(hook));
}

void use_emitter(Emitter emitter) {
  std::lock_guard lock(g_mu);
  g_emitter = std::move(emitter);
}

void tell_refused(std::string_view refusal) {
  Emitter emitter;
  {
    std::lock_guard lock(g_mu);
    emitter = g_emitter;
  }
  if (!emitter) return;
  try {
    emitter("app-lock-refused", Json(std::string(refusal)));
  } catch (...) {
  }
}

void use_wallet_locker(std::function<void()> locker) {
  std::lock_guard lock(g_mu);
  g_wallet_locker = std::move(locker);
}

void use_witness(Witness witness) {
  std::lock_guard lock(g_mu);
  g_witness = std::move(witness);
}

void use_clock(std::function<std::int64_t()> clock) {
  std::lock_guard lock(g_mu);
  g_clock = std::move(clock);
}

file_ops::Ops* use_file_ops(file_ops::Ops* ops) {
  return g_ops.use(ops);
}

void reset_for_tests() {
  // Both mutexes are taken in the order persist uses, so a write under way ends before its record
  // is cleared. The file calls set through use_file_ops stay in place.
  std::lock_guard writer(g_write_mu);
  std::lock_guard lock(g_mu);
  g_loaded = false;
  g_inner = Inner{};
  g_folder.reset();
  g_set_up = false;
  g_hooks.clear();
  g_emitter = nullptr;
  g_wallet_locker = nullptr;
  g_witness = Witness{};
  g_clock = nullptr;
  g_written = 0;
  g_written_ok = true;
  g_tries_written = 0;
  g_tries_written_ok = true;
}

}  // namespace app_lock
