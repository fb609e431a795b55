/*
 * Runs its steps strictly in order, start, pause, health check, so the health report describes the
 * services after the start request rather than before it. Both reports then move into one answer.
 */
#include "node/open_shop.h"

#include <chrono>

#include "common/json.h"
#include "host/health.h"
#include "host/mode.h"
#include "node/services.h"
#include "shell/lib.h"

namespace services {

rt::Task<Json> open_shop() {
  Json started = co_await start_parts(mode::autostart_now().ipfs);
  co_await rt::sleep(std::chrono::milliseconds(1500));
  Json health = co_await health::service_health(false, false);
  Json answer = Json::object();
  answer["services"] = std::move(started);
  answer["health"] = std::move(health);
  co_return answer;
}

void register_open_shop(lib::Table& table) {
  table.task("open_shop", {}, [] { return open_shop(); });
}

}  // namespace services
