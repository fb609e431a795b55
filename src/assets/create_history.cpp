#include "assets/create_history.h"

#include <fstream>
#include <iterator>
#include <utility>

#include <nlohmann/json.hpp>

#include "common/core.h"
#include "host/paths.h"

namespace create_history {

std::mutex LOCK;

std::set<std::string> fingerprint_set() {
  std::set<std::string> out;
  std::string bytes;
  {
    std::lock_guard lock(LOCK);
    std::ifstream in(paths::app_dir() / std::string(kFileName), std::ios::binary);
    if (!in) return out;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) return out;
  }
  const Json store = Json::parse(bytes, nullptr, false);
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

}  // namespace create_history
