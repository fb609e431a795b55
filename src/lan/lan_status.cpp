#include "lan/lan_status.h"

#include "shell/lib.h"

namespace lan_status {

Result<lan_mount::StoreIdentity> store_identity_from_words(std::string& words, std::string& passphrase,
                                                           std::string_view) {
  words.clear();
  passphrase.clear();
  return std::unexpected(std::string(kNoStoreKey));
}

rt::Task<Result<Json>> store_set(std::string, std::filesystem::path) {
  co_return std::unexpected(std::string(kBadStoreId));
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

void register_commands(lib::Table&, SlotOf) {}

}  // namespace lan_status
