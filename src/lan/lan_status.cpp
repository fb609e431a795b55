#include "lan/lan_status.h"

#include <algorithm>
#include <utility>

#include "common/secret.h"
#include "desktop/app_lock.h"
#include "shell/lib.h"
#include "shop/storesign.h"

namespace lan_status {
namespace {

bool lower_hex_64(std::string_view text) {
  return text.size() == 64 &&
         std::ranges::all_of(text, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

Result<lan_mount::StoreIdentity> store_identity_from_words(std::string& words, std::string& passphrase,
                                                           std::string_view store_id) {
  auto secret = storesign::store_secret(words, passphrase);
  secret::wipe(words);
  secret::wipe(passphrase);
  if (!secret) return std::unexpected(std::string(kNoStoreKey));
  auto store_key = storesign::pubkey_hex(secret->span());
  secret.reset();  // the key wipes itself
  if (!store_key) return std::unexpected(std::string(kNoStoreKey));
  auto identity = lan_mount::StoreIdentity::checked(store_id, *store_key);
  if (!identity) return std::unexpected(std::string(kBadStoreId));
  return std::move(*identity);
}

rt::Task<Result<Json>> store_set(std::string store_id, std::filesystem::path lan_dir, WordsSource words) {
  if (app_lock::is_locked()) co_return std::unexpected(std::string(kAppLocked));
  // Checked before the node is asked for anything.
  if (!lower_hex_64(store_id)) co_return std::unexpected(std::string(kBadStoreId));
  auto read = co_await words();
  if (!read) co_return std::unexpected(read.error().public_error());
  auto identity = store_identity_from_words(read->words, read->passphrase, store_id);
  if (!identity) co_return std::unexpected(identity.error());
  const lan_mount::FileLanKeys keys{lan_dir};
  if (auto saved = keys.save_store_identity(*identity); !saved) co_return std::unexpected(saved.error());
  Json out = Json::object();
  out["storeId"] = identity->store_id;
  out["fingerprint"] = storesign::fingerprint(identity->store_key);
  co_return out;
}

Json sync_status(const lan_mount::LanSlot& slot, std::uint64_t now_ms) {
  const auto state = slot.mount();
  Json out = Json::object();
  out["state"] = std::string(lan_mount::mount_word(state));
  out["on"] = state == lan_mount::MountState::on;
  out["say"] = std::string(lan_mount::mount_say(state));
  out["revocation"] = lan_mount::revocation_status(slot, now_ms);
  out["keys"] = lan_mount::keys_status(slot);
  return out;
}

Json sync_status(const lan_mount::LanSlot& slot, std::uint64_t now_ms, const lan_mount::LanKeySource& keys) {
  Json out = sync_status(slot, now_ms);
  const auto history = keys.device_history_checked();
  if (history.status == lan_mount::DeviceHistory::Status::damaged) {
    Json devices = Json::object();
    devices["damaged"] = true;
    devices["kept"] = history.kept;
    devices["say"] = lan_mount::damaged_history_say(history.kept);
    out["devices"] = std::move(devices);
  }
  return out;
}

void register_commands(lib::Table& table, SlotOf slot) {
  auto shared = std::make_shared<SlotOf>(std::move(slot));
  // A slot the shared state always has; this one only stands in should it not.
  const auto slot_of = [shared]() {
    if (auto s = (*shared)()) return s;
    static const auto empty = std::make_shared<lan_mount::LanSlot>();
    return empty;
  };
  table.task("lan_store_set", {"storeId"}, [](std::string store_id) {
    return store_set(std::move(store_id), lan_mount::lan_dir(), [] { return identity::words_async(); });
  });
  // Both read files and may wait for an arming in progress: they answer from
  // a waiting thread, never from the window's.
  table.sync_blocking("lan_sync_status", {}, [slot_of]() -> Result<Json> {
    const lan_mount::FileLanKeys keys{lan_mount::lan_dir()};
    return sync_status(*slot_of(), lan_mount::wall_ms(), keys);
  });
  table.sync_blocking("lan_revocation_update", {"list"}, [slot_of](Json list) -> Result<Json> {
    const lan_mount::FileLanKeys keys{lan_mount::lan_dir()};
    return lan_mount::update_revocation(*slot_of(), keys, list, lan_mount::wall_ms());
  });
}

}  // namespace lan_status
