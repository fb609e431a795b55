// Installing a changed key record, and the desk's one source of certificate
// serials.
//
// save_rotation is the one way the owner's approval and disconnect put a new
// key record in force: checked against the store identity, the record and the
// list in force, written to "keys.json" (and "revocation.json" when its list
// is new), then handed to the armed server state.
//
// Serials: certificates issued on the page and by approvals share one store,
// and a certificate id names a certificate by store and serial. The desk keeps
// the highest serial it ever handed out (the mark, beside "certs" in
// "devices.json"), so a serial is never issued twice even after the page lost
// its own book.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

#include "common/core.h"
#include "common/file_ops.h"

namespace lan_mount {

class LanSlot;
class LanKeySource;

// {"ok": true, "keyVersion", "sessions", "listSaved", "applied"} or
// {"ok": false, "error": word}. Holds the slot's arm lock for the whole run.
Json save_rotation(LanSlot& slot, const LanKeySource& keys, const Json& record);

}  // namespace lan_mount

namespace lan_serials {

// The key of the mark in "devices.json".
inline constexpr std::string_view kMarkKey = "serialMark";

// What "devices.json" holds: the certificates and the mark (0 when none).
struct DeviceFile {
  std::vector<Json> certs;
  std::uint64_t mark = 0;
};

// The file as it is; a missing file is empty. A file that is there but not a
// device history (or whose mark is no serial) is damaged: moved aside under a
// name with the time, and answered with the owner's sentence.
Result<DeviceFile> read(const std::filesystem::path& lan_dir);

// Writes {"v": 1, "certs", "serialMark"} crash-safe (0600, flushed, renamed).
Result<void> write(const std::filesystem::path& lan_dir, const DeviceFile& file);

// The highest serial the desk knows of: the mark, or any certificate's.
std::uint64_t highest(const DeviceFile& file);

// Reserves the next serial: max(highest, floor) + 1, written as the mark
// before it is answered. Serialised within the process.
Result<std::uint64_t> reserve(const std::filesystem::path& lan_dir, std::uint64_t floor = 0);

// Runs `step` with the file lock held: the approval appends its certificate
// under it, so a reservation in between cannot miss the new certificate.
Result<void> with_file_lock(const std::function<Result<void>()>& step);

// The file calls of write(), for tests that fail or cut them.
file_ops::Ops* use_file_ops(file_ops::Ops* ops);

}  // namespace lan_serials
