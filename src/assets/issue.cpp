#include "assets/issue.h"

#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

namespace issue {
namespace {

// A JSON integer at or above 0 (a number with a fraction is none).
std::optional<std::uint64_t> whole(const Json& status, const char* key) {
  const auto it = status.find(key);
  if (it == status.end()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(it->get<std::int64_t>());
  return std::nullopt;
}

}  // namespace

bool chain_caught_up(const Json& status) {
  if (!status.is_object()) return false;
  const auto ibd = status.find("initialblockdownload");
  if (ibd == status.end() || !ibd->is_boolean() || ibd->get<bool>()) return false;
  const auto blocks = whole(status, "blocks");
  const auto headers = whole(status, "headers");
  return blocks && headers && *blocks > 0 && *blocks == *headers;
}

}  // namespace issue
