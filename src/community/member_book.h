// What the member-data policy does with the member book: changing the group
// catalogue (which renames and prunes the groups on every pass) and the daily
// clean-up that removes the personal data whose retention is over. With the
// desk commands of the policy and the catalogue.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "assets/member_privacy.h"
#include "common/core.h"
#include "shell/rt.h"

namespace lib {
class Table;
}

namespace member_privacy {

inline constexpr std::string_view kCleanupFailedLine = "Member privacy cleanup failed; retrying in 24 hours";
inline constexpr std::string_view kCleanupError = "정리 중 오류가 났습니다.";
// Between two clean-ups.
inline constexpr std::chrono::seconds kCleanupEvery{86'400};

// Validates the new catalogue and the renames (each old name in the current
// catalogue, each new name in the new list, no old name twice), then has the
// member book follow and the catalogue file replaced; answers the new catalogue.
Result<std::vector<std::string>> member_groups_set(
    const std::vector<std::string>& groups, const std::vector<std::pair<std::string, std::string>>& renames);

// One clean-up at `now`: the policy's retention applied to the member book,
// the outcome stored in "member_privacy_cleanup.json" and answered.
CleanupResult run_cleanup_once(std::int64_t now);

// Runs the clean-up at once and then every `every` on the blocking pool, for
// as long as the process runs; a failed run writes kCleanupFailedLine to
// standard error. `clock` gives the time of each run; `stop` ends the loop
// before its next run.
rt::Task<void> keep_cleaning(std::chrono::milliseconds every, std::function<std::int64_t()> clock,
                             std::stop_token stop = {});

// Starts keep_cleaning with the system clock and kCleanupEvery. Returns at once.
void run_cleanup();

// Registers member_privacy_get, member_privacy_set, member_privacy_state,
// member_groups_get and member_groups_set.
void register_commands(lib::Table& table);

}  // namespace member_privacy
