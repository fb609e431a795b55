#include "shop/shop.h"

#include <nlohmann/json.hpp>

#include "common/atomic_file.h"
#include "host/paths.h"

namespace shop {

Json shop_load() {
  auto content = atomic_file::read(paths::app_file("shop.json"));
  if (!content) return Json::object();
  Json parsed = Json::parse(*content, nullptr, /*allow_exceptions=*/false);
  return parsed.is_object() ? parsed : Json::object();
}

}  // namespace shop
