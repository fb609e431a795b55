// The shop's member-data policy, "member_privacy.json" in the data folder: how
// much personal data of members is recorded and for how many months it may be
// kept. The policy enforces nothing itself; its readers do.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "common/core.h"

namespace member_privacy {

inline constexpr std::string_view kFileName = "member_privacy.json";
inline constexpr std::string_view kReadFailed = "회원 정보 설정을 읽지 못했습니다.";
inline constexpr std::string_view kDamaged = "회원 정보 설정이 손상되었습니다.";
inline constexpr std::string_view kBadLevel = "회원 정보 수집 범위가 올바르지 않습니다.";
inline constexpr std::string_view kBadMonths = "회원 정보 보관 개월 수가 올바르지 않습니다.";

// Held around every read and write of the policy file.
extern std::mutex LOCK;

struct Policy {
  std::string level = "name_last4";    // "none", "name", "name_last4" or "name_phone"
  std::uint32_t retention_months = 6;  // 3, 6 or 12

  // The level first, then the months; the first failing rule's sentence.
  Result<void> validate() const;
};

// The policy in the file, checked: the default policy when there is no file,
// kReadFailed, kDamaged for a file that is not an object with a text "level"
// and a whole "retention_months" that fits 32 bits, or the check's sentence.
Result<Policy> member_privacy_get();

}  // namespace member_privacy
