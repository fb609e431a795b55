#include "host/mode.h"

#include <mutex>
#include <system_error>

#include "common/atomic_file.h"
#include "common/json.h"
#include "common/text.h"
#include "host/awake.h"
#include "host/paths.h"
#include "host/tunnel.h"
#include "node/services.h"
#include "shell/lib.h"
#include "shop/shop.h"

namespace mode {
namespace {

constexpr const char* kFile = "mode.json";

// Every save reads the whole object, sets "mode" and writes it back: one at a
// time, so keys kept beside the mode are never lost to a save running at the
// same moment.
std::mutex g_save_lock;

bool filled_text(const Json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() && !text::is_blank(it->get_ref<const std::string&>());
}

Json report(std::string value, bool chosen, bool inferred) {
  Json out = Json::object();
  out["mode"] = std::move(value);
  out["chosen"] = chosen;
  out["inferred"] = inferred;
  return out;
}

}  // namespace

Json read() {
  auto content = atomic_file::read(paths::app_file(kFile));
  if (!content) return Json::object();
  Json parsed = Json::parse(*content, nullptr, /*allow_exceptions=*/false);
  return parsed.is_object() ? parsed : Json::object();
}

Json mode_get() {
  const Json saved = read();
  if (auto it = saved.find("mode");
      it != saved.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
    return report(it->get<std::string>(), true, false);
  }
  // Someone who already named a shop, an asset or a menu is running a shop.
  const Json shop = shop::shop_load();
  auto menu = shop.find("menu");
  if (filled_text(shop, "name") || filled_text(shop, "asset") ||
      (menu != shop.end() && menu->is_array() && !menu->empty())) {
    return report("shop", true, true);
  }
  return report("", false, false);
}

Result<Json> mode_set(const std::string& value) {
  const std::string chosen(text::trim(value));
  if (chosen != "help" && chosen != "wallet" && chosen != "shop") {
    return fail("고를 수 있는 것은 「돕기」·「지갑」·「장사」 셋뿐입니다.");
  }
  {
    std::lock_guard guard(g_save_lock);
    Json obj = read();
    obj["mode"] = chosen;
    const auto dir = paths::app_dir();
    (void)atomic_file::make_dirs(dir);  // the write below reports what matters
    if (auto w = atomic_file::write(dir / kFile, obj.dump(2), 0600); !w) {
      return fail("고르신 것을 저장하지 못했습니다: " + w.error().message());
    }
  }
  awake::sync_with_mode();
  if (chosen == "wallet") {
    // A wallet-only computer shares no files and opens no public tunnel; the
    // node and the phone server stay up for the wallet itself.
    services::stop_ours("ipfs");
    if (tunnel::ours_running()) tunnel::tunnel_stop();
  }
  return mode_get();
}

StartFlags autostart_now() {
  if (mode_get()["mode"] == "wallet") return StartFlags{true, false, false, false};
  return StartFlags{};
}

void register_commands(lib::Table& table) {
  table.sync("mode_get", {}, [] { return mode_get(); });
  table.sync_blocking("mode_set", {"mode"}, [](std::string value) { return mode_set(value); });
}

}  // namespace mode
