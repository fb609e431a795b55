/*
 * Reads the policy file into a checked Policy. The file's shape and the number's range are tested
 * before conversion and the permitted values last, so a caller gets either a valid policy or one
 * sentence saying why not.
 */
#include "community/member_privacy.h"

#include <cerrno>
#include <limits>
#include <system_error>

#include <nlohmann/json.hpp>

#include "common/atomic_file.h"
#include "host/paths.h"

namespace member_privacy {

std::mutex LOCK;

Result<void> Policy::validate() const {
  if (level != "none" && level != "name" && level != "name_last4" && level != "name_phone")
    return fail(std::string(kBadLevel));
  if (retention_months != 3 && retention_months != 6 && retention_months != 12)
    return fail(std::string(kBadMonths));
  return {};
}

Result<Policy> member_privacy_get() {
  // The mutex is not recursive: a caller that already holds LOCK must not call this.
  std::lock_guard hold(LOCK);
  const auto text = atomic_file::read(paths::app_file(std::string(kFileName)));
  if (!text) {
    if (text.error() == std::errc::no_such_file_or_directory) return Policy{};
    return fail(std::string(kReadFailed));
  }
  // Parsing without exceptions turns broken JSON into a discarded value, which the object test
  // refuses.
  const Json parsed = Json::parse(*text, nullptr, false);
  if (!parsed.is_object()) return fail(std::string(kDamaged));
  const auto level = parsed.find("level");
  const auto months = parsed.find("retention_months");
  if (level == parsed.end() || !level->is_string()) return fail(std::string(kDamaged));
  if (months == parsed.end() || !months->is_number_integer()) return fail(std::string(kDamaged));
  if (months->is_number_unsigned()) {
    // The range is tested before the cast to 32 bits; otherwise 4294967302 would wrap to 6 and
    // pass as a valid retention.
    if (months->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max())
      return fail(std::string(kDamaged));
  } else if (months->get<std::int64_t>() < 0 ||
             months->get<std::int64_t>() > std::numeric_limits<std::uint32_t>::max()) {
    return fail(std::string(kDamaged));
  }
  Policy policy;
  policy.level = level->get<std::string>();
  policy.retention_months = static_cast<std::uint32_t>(months->get<std::uint64_t>());
  if (auto ok = policy.validate(); !ok) return fail(ok.error());
  return policy;
}

}  // namespace member_privacy
