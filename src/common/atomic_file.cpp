#include "common/atomic_file.h"

#include <atomic>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "common/file_ops.h"

namespace atomic_file {
namespace {

std::error_code code(int negated_errno) {
  return {-negated_errno, std::system_category()};
}

std::filesystem::path temp_sibling(const std::filesystem::path& target) {
  static std::atomic<unsigned> counter{0};
  auto name = target.filename().string();
  name += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
  return target.parent_path() / name;
}

std::expected<void, std::error_code> write_through(const std::filesystem::path& target,
                                                   const std::filesystem::path& tmp, std::string_view data,
                                                   mode_t mode, file_ops::Create how) {
  auto r = file_ops::replace(file_ops::system(), target, tmp, data, mode, how);
  if (!r) return std::unexpected(std::error_code(r.error().error, std::system_category()));
  return {};
}

}  // namespace

std::expected<void, std::error_code> sync_dir(const std::filesystem::path& dir) {
  if (const int r = file_ops::system().sync_dir(dir); r != 0) return std::unexpected(code(r));
  return {};
}

std::expected<void, std::error_code> write(const std::filesystem::path& target, std::string_view data,
                                           mode_t mode) {
  return write_through(target, temp_sibling(target), data, mode, file_ops::Create::exclusive);
}

std::expected<void, std::error_code> write_via(const std::filesystem::path& target,
                                               const std::filesystem::path& temp, std::string_view data,
                                               mode_t mode) {
  // A temporary of a fixed name may be left over from a write cut short.
  return write_through(target, temp, data, mode, file_ops::Create::truncate);
}

std::expected<std::string, std::error_code> read(const std::filesystem::path& path) {
  std::string out;
  if (const int r = file_ops::system().read(path, &out); r != 0) return std::unexpected(code(r));
  return out;
}

std::optional<Json> read_json(const std::filesystem::path& path) {
  const auto content = read(path);
  if (!content) return std::nullopt;
  Json parsed = Json::parse(*content, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

}  // namespace atomic_file
