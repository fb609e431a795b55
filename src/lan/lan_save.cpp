#include "lan/lan_save.h"

namespace lan_mount {

Json save_rotation(LanSlot&, LanKeySource&, const Json&) {
  return Json{{"ok", false}, {"error", "save-failed"}};
}

}  // namespace lan_mount

namespace lan_serials {

Result<DeviceFile> read(const std::filesystem::path&) { return DeviceFile{}; }
Result<void> write(const std::filesystem::path&, const DeviceFile&) { return {}; }
std::uint64_t highest(const DeviceFile& file) { return file.mark; }
Result<std::uint64_t> reserve(const std::filesystem::path&, std::uint64_t floor) { return floor + 1; }
Result<void> with_file_lock(const std::function<Result<void>()>& step) { return step(); }
file_ops::Ops* use_file_ops(file_ops::Ops*) { return nullptr; }

}  // namespace lan_serials
