#include "assets/create_history.h"

#include <nlohmann/json.hpp>

#include "common/atomic_file.h"
#include "common/core.h"
#include "host/paths.h"
#include "shell/lib.h"

namespace create_history {

std::mutex LOCK;

std::set<std::string> fingerprint_set() {
  std::set<std::string> out;
  std::expected<std::string, std::error_code> text;
  {
    std::lock_guard hold(LOCK);
    text = atomic_file::read(paths::app_file("create_history.json"));
  }
  if (!text) return out;
  const Json doc = Json::parse(*text, nullptr, false);
  if (!doc.is_object()) return out;
  const auto list = doc.find("fingerprints");
  if (list == doc.end() || !list->is_array()) return out;
  for (const auto& item : *list)
    if (item.is_string()) out.insert(item.get<std::string>());
  return out;
}

void register_fingerprint_commands(lib::Table& table) {
  table.sync("create_fingerprints", {}, []() -> Result<Json> {
    Json out = Json::array();
    for (const auto& fingerprint : fingerprint_set())
      out.push_back(fingerprint);
    return out;
  });
}

}  // namespace create_history
