#include "app/setup_apply.h"

#include <utility>

#include "assets/ipfsconf.h"
#include "common/json.h"
#include "host/setup.h"
#include "node/conf.h"
#include "shell/lib.h"

namespace setup {

rt::Task<Result<Json>> apply_setup(Json chosen, std::string ipfs_profile) {
  // The boot preparation set the indexes and UPnP; the advice does not speak of
  // them, so they keep their current lines unless the object names them.
  const Json patch = chosen.is_object() ? chosen : Json::object();
  if (auto written = conf::conf_update([&patch](const Json&) -> Result<Json> { return patch; }); !written)
    co_return fail(std::move(written.error()));

  const auto applied = co_await ipfsconf::ipfs_apply_profile(std::move(ipfs_profile));
  Json out = Json::object();
  out["conf_written"] = true;
  out["ipfs_applied"] = applied.has_value();
  out["needs_node_restart"] = true;
  out["note"] = std::string(kApplyNote);
  co_return out;
}

void register_commands(lib::Table& table) {
  table.sync("inspect_machine", {}, [] { return inspect_machine(); });
  table.sync("recommend_setup_for", {"shopOnly"},
             [](bool shop_only) { return recommend_setup_for(shop_only); });
  table.sync("recommend_setup", {}, [] { return recommend_setup_for(false); });
  table.task("apply_setup", {"conf", "ipfsProfile"}, [](Json chosen, std::string ipfs_profile) {
    return apply_setup(std::move(chosen), std::move(ipfs_profile));
  });
  // Walks the whole chain folder: kept off the window thread.
  table.sync_blocking("disk_now", {}, [] { return disk_now(); });
}

}  // namespace setup
