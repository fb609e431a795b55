#include "backup/recover.h"

#include <string>

#include "common/atomic_file.h"
#include "common/digest.h"
#include "common/hex.h"
#include "common/json.h"
#include "common/json_in.h"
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
    // A restore may bring another computer's file: nesting too deep to be
    // an identity counts as damaged.
    Json parsed = json_in::read(*content);
    if (!parsed.is_discarded()) return parsed;
  }
  const std::string seed = machine_uuid() + "-" + text::utf8_lossy(paths::home().string());
  Json identity = Json::object();
  identity["id"] = hex::encode(digest::sha256(seed)).substr(0, 12);
  identity["name"] = "";
  // A failed write is only a lost cache: the next call makes the same id.
  (void)atomic_file::make_dirs(paths::app_dir());
  (void)atomic_file::write(path, identity.dump(2));
  return identity;
}

Result<Json> node_rename(std::string_view name) {
  Json identity = node_identity();
  if (identity.is_object()) identity["name"] = std::string(text::trim_white_space(name));
  // Replaced whole, never torn: a crash mid-write must not cost the owner's name.
  if (auto written = atomic_file::write(paths::app_file("node.json"), identity.dump(2)); !written)
    return fail("저장하지 못했습니다: " + written.error().message());
  return identity;
}

}  // namespace recover
