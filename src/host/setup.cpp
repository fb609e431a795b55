#include "host/setup.h"

#include <charconv>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "common/atomic_file.h"
#include "common/text.h"
#include "host/paths.h"
#include "host/platform.h"
#include "node/mining.h"
#include "shell/lib.h"

namespace setup {
namespace {

constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

std::optional<std::uint64_t> read_unsigned(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty() || s.front() == '+' || s.front() == '-') return std::nullopt;
  std::uint64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

std::uint64_t folder_gb(const std::filesystem::path& folder) {
  return platform::folder_bytes(folder) / kGiB;
}

}  // namespace

std::optional<std::uint64_t> memory_gb() {
  const auto bytes = platform::memory_bytes();
  if (!bytes) return std::nullopt;
  return *bytes / kGiB;
}

bool conf_prunes(std::string_view conf_text) {
  constexpr std::string_view kKey = "prune=";
  while (!conf_text.empty()) {
    const auto nl = conf_text.find('\n');
    const std::string_view line = text::trim(conf_text.substr(0, nl));
    conf_text = nl == std::string_view::npos ? std::string_view{} : conf_text.substr(nl + 1);
    if (!line.starts_with(kKey)) continue;
    const auto value = read_unsigned(text::trim(line.substr(kKey.size())));
    if (value && *value != 0) return true;
  }
  return false;
}

Json inspect_machine() {
  const std::string model = platform::model().value_or("");
  const bool laptop = platform::has_battery() || model.find("MacBook") != std::string::npos ||
                      model.find("Laptop") != std::string::npos;
  const auto free = platform::free_bytes("/");

  Json out = Json::object();
  out["model"] = model;
  out["cores"] = platform::processor_count().value_or(4);
  out["memory_gb"] = memory_gb().value_or(8);
  out["free_disk_gb"] = free ? *free / kGiB : 0;
  out["laptop"] = laptop;
  out["gpu"] = mining::detect_gpu();
  return out;
}

Json disk_now() {
  const auto node = paths::vezav_dir();
  const std::uint64_t chain_gb = folder_gb(node / "blocks") + folder_gb(node / "chainstate");
  const std::uint64_t ipfs_gb = folder_gb(paths::home() / ".ipfs");
  const bool pruned = conf_prunes(atomic_file::read(node / "vezav.conf").value_or(""));

  Json out = Json::object();
  out["chain_gb"] = chain_gb;
  out["ipfs_gb"] = ipfs_gb;
  out["total_gb"] = chain_gb + ipfs_gb;
  out["pruned"] = pruned;
  out["reclaimable_gb"] = pruned || chain_gb < 6 ? 0 : chain_gb - 6;
  return out;
}

void register_commands(lib::Table& table) {
  table.sync("inspect_machine", {}, [] { return inspect_machine(); });
  // Walks the whole chain folder: kept off the window thread.
  table.sync_blocking("disk_now", {}, [] { return disk_now(); });
}

}  // namespace setup
