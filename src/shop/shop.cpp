#include "shop/shop.h"

#include <nlohmann/json.hpp>

#include "common/atomic_file.h"
#include "host/paths.h"
#include "shell/lib.h"

namespace shop {

Json shop_load() {
  auto stored = atomic_file::read_json(paths::app_file("shop.json"));
  return stored && stored->is_object() ? std::move(*stored) : Json::object();
}

Result<void> shop_save(Json doc) {
  if (auto written = atomic_file::write(paths::app_file("shop.json"), doc.dump(2)); !written)
    return fail("저장하지 못했습니다: " + written.error().message());
  return {};
}

void register_commands(lib::Table&) {}

}  // namespace shop
