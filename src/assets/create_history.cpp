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
    text = atomic_file::read(paths::app_file(std::string(kFileName)));
  }
  if (!text) return out;
  const Json store = Json::parse(*text, nullptr, false);
  if (!store.is_object()) return out;
  const auto version = store.find("version");
  const auto entries = store.find("entries");
  const auto prints = store.find("fingerprints");
  // Only a healthy history counts; "1.0" is not the integer 1.
  if (version == store.end() || !version->is_number_integer() || *version != 1) return out;
  if (entries == store.end() || !entries->is_array()) return out;
  if (prints == store.end() || !prints->is_array()) return out;
  for (const auto& p : *prints)
    if (p.is_string()) out.insert(p.get<std::string>());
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
