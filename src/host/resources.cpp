#include "host/resources.h"

#include <exception>
#include <string>
#include <system_error>

#include "common/json.h"
#include "host/paths.h"
#include "host/platform.h"
#include "shell/lib.h"

namespace resources {
namespace {

constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

}  // namespace

std::optional<std::uint64_t> free_gb_at(const std::filesystem::path& path) {
  std::filesystem::path at = path;
  for (;;) {
    std::error_code ec;
    // status() follows links: a dangling link counts as missing.
    if (std::filesystem::exists(std::filesystem::status(at, ec)) && !ec) break;
    if (!at.has_relative_path() || at.parent_path() == at) return std::nullopt;
    at = at.parent_path();
  }
  const auto bytes = platform::free_bytes(at);
  if (!bytes) return std::nullopt;
  return *bytes / kGiB;
}

std::optional<std::uint64_t> free_memory_mb() {
  const auto bytes = platform::free_memory_bytes();
  if (!bytes || *bytes == 0) return std::nullopt;
  return *bytes / kMiB;
}

Json disk_check_answer(std::optional<std::uint64_t> free_gb) {
  Json out = Json::object();
  out["known"] = free_gb.has_value();
  out["short"] = free_gb.has_value() && *free_gb < kNeedGb;
  if (!free_gb) return out;
  out["free_gb"] = *free_gb;
  out["need_gb"] = kNeedGb;
  if (*free_gb < kNeedGb) {
    out["message"] = "남은 공간이 부족합니다(현재 " + std::to_string(*free_gb) + "GB, 필요 약 " +
                     std::to_string(kNeedGb) + "GB)";
  }
  return out;
}

rt::Task<Json> start_disk_check() {
  auto job = []() -> std::optional<std::optional<std::uint64_t>> {
    try {
      return free_gb_at(paths::vezav_dir());
    } catch (const std::exception&) {
      return std::nullopt;
    }
  };
  const auto measured = co_await rt::blocking(std::move(job));
  co_return disk_check_answer(measured ? *measured : std::nullopt);
}

void register_commands(lib::Table& table) {
  table.task("start_disk_check", {}, [] { return start_disk_check(); });
}

}  // namespace resources
