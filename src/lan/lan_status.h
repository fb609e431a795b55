// The owner's LAN status commands: setting the store identity, the status of
// LAN sync, and offering a revocation list by hand.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/core.h"
#include "lan/lan_mount.h"
#include "shell/rt.h"
#include "wallet/identity.h"

namespace lib {
class Table;
}

namespace lan_status {

inline constexpr std::string_view kAppLocked = "지갑이 잠겨 있어요. 잠금을 푼 뒤 다시 해 주세요.";
inline constexpr std::string_view kBadStoreId = "가게 번호 모양이 맞지 않아요.";
inline constexpr std::string_view kNoStoreKey = "가게 열쇠를 만들지 못했어요.";

// The store identity of the words' store key with this store id. The words
// and the pass phrase are wiped (zeroed, emptied) whatever the outcome.
Result<lan_mount::StoreIdentity> store_identity_from_words(std::string& words, std::string& passphrase,
                                                           std::string_view store_id);

// Where `lan_store_set` reads the wallet's words: the node, or a test's stand-in.
using WordsSource = std::function<rt::Task<std::expected<identity::Words, identity::SeedFailure>>()>;

// The body of `lan_store_set`, writing "store.json" into `lan_dir`.
rt::Task<Result<Json>> store_set(std::string store_id, std::filesystem::path lan_dir, WordsSource words);

// The answer of `lan_sync_status` at now_ms: "state", "on", "say",
// "revocation", "keys"; with the key files given, also "devices" while the
// device history is damaged (approvals and disconnects wait for the owner).
Json sync_status(const lan_mount::LanSlot& slot, std::uint64_t now_ms);
Json sync_status(const lan_mount::LanSlot& slot, std::uint64_t now_ms, const lan_mount::LanKeySource& keys);

using SlotOf = std::function<std::shared_ptr<lan_mount::LanSlot>()>;

// lan_store_set, lan_sync_status, lan_revocation_update over the slot of the
// phone server's shared state.
void register_commands(lib::Table& table, SlotOf slot);

}  // namespace lan_status
