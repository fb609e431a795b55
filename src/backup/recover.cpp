#include "backup/recover.h"

#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "common/atomic_file.h"
#include "common/digest.h"
#include "common/hex.h"
#include "common/text.h"
#include "host/paths.h"

namespace recover {
namespace {

// The machine's own id (systemd's machine id), trimmed; the empty text when
// there is none.
std::string machine_uuid() {
  auto content = atomic_file::read("/etc/machine-id");
  if (!content) return {};
  return std::string(text::trim(text::utf8_lossy(*content)));
}

}  // namespace

Json node_identity() {
  const auto path = paths::app_file("node.json");
  if (auto content = atomic_file::read(path)) {
    Json parsed = Json::parse(*content, nullptr, false);
    if (!parsed.is_discarded()) return parsed;
  }
  const std::string seed = machine_uuid() + "-" + text::utf8_lossy(paths::home().string());
  Json identity = Json::object();
  identity["id"] = hex::encode(digest::sha256(seed)).substr(0, 12);
  identity["name"] = "";
  // A plain write: a damaged file is made again with the same id.
  (void)atomic_file::make_dirs(paths::app_dir());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << identity.dump(2);
  return identity;
}

}  // namespace recover
