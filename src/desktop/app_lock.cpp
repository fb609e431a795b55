#include "desktop/app_lock.h"

#include <array>
#include <mutex>

namespace app_lock {
namespace {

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

std::mutex g_lock;
bool g_locked = false;
// Every call that locks counts, even on a lock already shut: counting too
// often only refuses a flow, never lets one through.
std::uint64_t g_lock_events = 0;

}  // namespace

bool is_locked() noexcept {
  std::lock_guard lock(g_lock);
  return g_locked;
}

void set_locked(bool locked) noexcept {
  std::lock_guard lock(g_lock);
  g_locked = locked;
  if (locked) ++g_lock_events;
}

Epoch unlocked_epoch() noexcept {
  std::lock_guard lock(g_lock);
  return Epoch{!g_locked, g_lock_events};
}

bool still_unlocked(std::uint64_t epoch) noexcept {
  std::lock_guard lock(g_lock);
  return !g_locked && g_lock_events == epoch;
}

bool command_allowed(std::string_view command) noexcept {
  if (!is_locked()) return true;
  for (const auto name : kAllowList) {
    if (name.size() == command.size() && name == command) return true;
  }
  return false;
}

std::span<const std::string_view> allow_list() noexcept {
  return kAllowList;
}

void setup() {}

}  // namespace app_lock
