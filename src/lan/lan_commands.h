// The owner's device-connection commands: the offer code a new device scans,
// the devices waiting in it, approving one, disconnecting one, and reserving
// a certificate serial for the page's own issuing.
//
// Approval and disconnection sign with the store key after the owner's yes
// (lan_owner.h). Only one of them runs at a time in the process: both start
// from the key record in force and the device history, and a second one
// running beside the first would sign from the same state and lose one side's
// change. The second is refused at once and changes nothing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/core.h"
#include "lan/lan_owner.h"
#include "shop/storesign.h"

namespace lib {
class Table;
}

namespace lan_mount {
class LanSlot;
}

namespace lan_commands {

// Where the LAN slot of the phone server's shared state is found.
using SlotOf = std::function<std::shared_ptr<lan_mount::LanSlot>()>;

// What the approval and disconnect bodies use besides their arguments.
struct Owner {
  storesign::Ask ask;              // the native OK/Cancel dialog
  lan_pair::ReadWords read_words;  // the wallet's words, read to the end
};

// The "lan" folder of the data folder.
std::filesystem::path lan_dir();

// `lan_pair_offer`: {"offerText", "expiresAt", "restartNeeded", "say"} or the sentence.
Result<Json> pair_offer(lan_mount::LanSlot& slot, const std::filesystem::path& lan_dir, std::string_view store_name);

// `lan_pair_pending`: the waiting devices of the live offer; never fails.
Json pair_pending(lan_mount::LanSlot& slot);

// `lan_pair_approve`: {"ok": true, "cert", "keyVersion", "say"} or the sentence.
Result<Json> pair_approve(lan_mount::LanSlot& slot, const std::filesystem::path& lan_dir, const Owner& owner,
                          std::string_view device_pub_key, std::string_view role, const std::vector<Json>& known_certs);

// `lan_device_disconnect`: {"ok": true, "noDataKey": true}, the rotated answer, or the sentence.
Result<Json> device_disconnect(lan_mount::LanSlot& slot, const std::filesystem::path& lan_dir, const Owner& owner,
                               std::string_view device_id, std::string_view device_name,
                               const std::vector<Json>& known_certs, const std::optional<Json>& known_list);

// `lan_serial_next`: {"ok": true, "serial": N}, N reserved for the page's issuing.
Result<Json> serial_next(const std::filesystem::path& lan_dir);

// Registers the five commands; `ask` is the native dialog, called on a
// waiting thread.
void register_commands(lib::Table& table, SlotOf slot, storesign::Ask ask);

}  // namespace lan_commands
