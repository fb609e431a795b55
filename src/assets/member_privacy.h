// The shop's member-data policy, "member_privacy.json" in the data folder: how
// much personal data of members is recorded and for how many months it may be
// kept, with the consent texts a member reads before anything is written down.
// The policy enforces nothing itself; its readers do.
//
// Also here: the member group catalogue ("member_groups.json") as its readers
// see it, with its rules and its lock, and the record of the daily clean-up.
// Changing the catalogue and running the clean-up touch the member book, so
// they live with it (community/member_book.h).
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/core.h"

namespace member_privacy {

inline constexpr std::string_view kFileName = "member_privacy.json";
inline constexpr std::string_view kCleanupFileName = "member_privacy_cleanup.json";
inline constexpr std::string_view kGroupsFileName = "member_groups.json";

// The version of the consent texts below; a member's stored consent is current
// only when it names this one.
inline constexpr std::string_view kConsentVersion = "member-privacy-v4";

inline constexpr std::string_view kReadFailed = "회원 정보 설정을 읽지 못했습니다.";
inline constexpr std::string_view kDamaged = "회원 정보 설정이 손상되었습니다.";
inline constexpr std::string_view kStateDamaged = "회원 정보 설정 파일이 손상되었습니다.";
inline constexpr std::string_view kBadLevel = "회원 정보 수집 범위가 올바르지 않습니다.";
inline constexpr std::string_view kBadMonths = "회원 정보 보관 개월 수가 올바르지 않습니다.";

inline constexpr std::string_view kGroupsReadFailed = "회원 분류 설정을 읽지 못했습니다.";
inline constexpr std::string_view kGroupsDamaged = "회원 분류 설정이 손상되었습니다.";
inline constexpr std::string_view kTooManyGroups = "GROUP_INVALID: 분류는 20개까지 만들 수 있습니다.";
inline constexpr std::string_view kBadGroupName =
    "GROUP_INVALID: 분류 이름은 제어문자 없이 1~12자로 적어 주세요.";
inline constexpr std::string_view kRepeatedGroup = "GROUP_INVALID: 같은 분류 이름을 두 번 쓸 수 없습니다.";
inline constexpr std::string_view kGroupsNotList = "GROUP_INVALID: 분류는 문자열 배열로 보내 주세요.";
inline constexpr std::string_view kTooManyMemberGroups =
    "GROUP_INVALID: 회원 분류는 5개까지 지정할 수 있습니다.";
inline constexpr std::string_view kUnknownGroup = "GROUP_INVALID: 가게 목록에 있는 분류를 골라 주세요.";
inline constexpr std::string_view kBadRename =
    "GROUP_INVALID: 이름 바꾸기의 이전·새 분류와 중복을 확인해 주세요.";

// Held around every read and write of the policy file.
extern std::mutex LOCK;
// Held around every read and change of the group catalogue; whoever also needs
// the member book's lock takes this one first.
extern std::mutex GROUPS_LOCK;

struct Policy {
  std::string level = "name_last4";    // "none", "name", "name_last4" or "name_phone"
  std::uint32_t retention_months = 6;  // 3, 6 or 12

  // The level first, then the months; the first failing rule's sentence.
  Result<void> validate() const;
};

Json to_json(const Policy& policy);

// The policy in the file, checked: the default policy when there is no file,
// kReadFailed, kDamaged for a file that is not an object with a text "level"
// and a whole "retention_months" that fits 32 bits, or the check's sentence.
Result<Policy> member_privacy_get();

// Checks the policy, then replaces the file (the earlier one kept as
// "member_privacy.json.bak"); answers the policy as saved, or the check's
// sentence, or the system's description of the failed step.
Result<Policy> member_privacy_set(std::string level, std::uint32_t retention_months);

// {"ko", "en", "ja", "zh"}: what the shop collects at the policy's level and
// how long it keeps it, with the staff-memo note for every level but "none".
Json consent_text(const Policy& policy);

// One run of the daily clean-up as it was stored.
struct CleanupResult {
  std::int64_t at = 0;
  bool ok = false;
  std::uint64_t redacted = 0;
  std::optional<std::string> error;
};

Json to_json(const CleanupResult& result);

// The stored record of the last clean-up; nothing when there is none or it
// cannot be read as one.
std::optional<CleanupResult> last_cleanup();

// {"consent_version", "consent_text", "policy", "policy_error", "last_cleanup"}
// for the settings panel and the member form. Never fails.
Json member_privacy_state();

// --- The group catalogue ---------------------------------------------------

// Unicode white space cut from both ends.
std::string trimmed(std::string_view text);
// U+0000..U+001F or U+007F..U+009F somewhere in the text.
bool has_control(std::string_view text);

// The catalogue in "member_groups.json" (empty when missing); the caller holds
// GROUPS_LOCK. kGroupsReadFailed, or kGroupsDamaged for a file that is not
// {"groups": [texts]} or breaks the catalogue rules.
Result<std::vector<std::string>> read_groups();

// The catalogue rules: at most 20 names, each 1 to 12 characters once trimmed
// and without control characters, none twice. Answers the trimmed names.
Result<std::vector<std::string>> validate_group_list(const std::vector<std::string>& names);

// A member's groups: at most 5, each in the catalogue, repeats dropped, in the
// order given, trimmed.
Result<std::vector<std::string>> clean_member_groups(const std::vector<std::string>& requested,
                                                     const std::vector<std::string>& catalogue);

// An array of texts, or kGroupsNotList.
Result<std::vector<std::string>> parse_member_groups(const Json& value);

// The catalogue, read under GROUPS_LOCK.
Result<std::vector<std::string>> member_groups_get();

// Runs `operation` with the catalogue while GROUPS_LOCK is held; the catalogue's
// read error instead when it cannot be read.
template <class T>
Result<T> with_member_groups(const std::function<Result<T>(const std::vector<std::string>&)>& operation) {
  std::lock_guard hold(GROUPS_LOCK);
  auto catalogue = read_groups();
  if (!catalogue) return fail(catalogue.error());
  return operation(*catalogue);
}

}  // namespace member_privacy
