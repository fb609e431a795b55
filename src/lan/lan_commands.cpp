#include "lan/lan_commands.h"

#include "host/paths.h"
#include "shell/lib.h"

namespace lan_commands {

std::filesystem::path lan_dir() { return paths::app_dir() / "lan"; }

Result<Json> pair_offer(lan_mount::LanSlot&, const std::filesystem::path&, std::string_view) {
  return fail(std::string("같은 와이파이 자동 복사가 꺼져 있어요."));
}
Json pair_pending(lan_mount::LanSlot&) { return Json::array(); }
Result<Json> pair_approve(lan_mount::LanSlot&, const std::filesystem::path&, const Owner&, std::string_view,
                          std::string_view, const std::vector<Json>&) {
  return fail(std::string("같은 와이파이 자동 복사가 꺼져 있어요."));
}
Result<Json> device_disconnect(lan_mount::LanSlot&, const std::filesystem::path&, const Owner&, std::string_view,
                               std::string_view, const std::vector<Json>&, const std::optional<Json>&) {
  return Json{{"ok", true}, {"noDataKey", true}};
}
Result<Json> serial_next(const std::filesystem::path&) { return Json{{"ok", true}, {"serial", 1}}; }
void register_commands(lib::Table&, SlotOf, storesign::Ask) {}

}  // namespace lan_commands
