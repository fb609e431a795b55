/*
 * Reads typed values out of parsed JSON, testing the type before each get so that a mismatch gives
 * an empty or false result.
 */
#include "common/jsonnum.h"

#include <limits>

#include "common/json.h"

namespace jsonnum {

std::optional<std::int64_t> as_i64(const Json& v) {
  // Tested first because is_number_integer() also holds for unsigned values: 9223372036854775808
  // would skip the range check and come back negative.
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return std::nullopt;
}

std::optional<std::int64_t> member_i64(const Json& obj, const char* key) {
  if (!obj.is_object()) return std::nullopt;
  auto it = obj.find(key);
  if (it == obj.end()) return std::nullopt;
  return as_i64(*it);
}

bool member_true(const Json& obj, const char* key) {
  if (!obj.is_object()) return false;
  const auto it = obj.find(key);
  return it != obj.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace jsonnum
