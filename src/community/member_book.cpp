/*
 * Applies the member-data policy to the member book, on demand and once a day. A group change is
 * checked here first and then handed to the pass module, while the clean-up reads the policy,
 * redacts by its retention and stores the outcome in a file. The daily loop runs that clean-up as
 * a blocking job and goes on after a failed run. The desk commands turn page arguments into calls
 * of the policy and group functions and their results into JSON.
 */
#include "community/member_book.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "common/atomic_file.h"
#include "common/json.h"
#include "community/pass.h"
#include "host/paths.h"
#include "shell/lib.h"

namespace member_privacy {

namespace {

// A system clock set before 1970 counts as 0, so the time is not negative.
std::int64_t system_now() {
  const auto s =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  return s < 0 ? 0 : static_cast<std::int64_t>(s);
}

bool contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

Result<std::vector<std::string>> member_groups_set(
    const std::vector<std::string>& groups, const std::vector<std::pair<std::string, std::string>>& renames) {
  auto valid = validate_group_list(groups);
  if (!valid) return valid;
  std::vector<pass::Rename> pairs;
  // Trimmed before the checks below, so a stray space around a name does not make it miss its
  // catalogue entry.
  for (const auto& [from, to] : renames)
    pairs.emplace_back(trimmed(from), trimmed(to));
  // Held until the return, so the renames are carried out against the same catalogue they were
  // checked against.
  std::lock_guard hold(GROUPS_LOCK);
  auto current = read_groups();
  if (!current) return current;
  std::vector<std::string> olds;
  // With groups A and B now and B and C in the new list, A to C passes, A to D is refused, and a
  // second rename of A is refused too. Two old names may share one new name, which merges them.
  for (const auto& [from, to] : pairs) {
    if (!contains(*current, from) || !contains(*valid, to) || contains(olds, from))
      return fail(std::string(kBadRename));
    olds.push_back(from);
  }
  if (auto reconciled = pass::reconcile_member_groups(*valid, pairs, *valid); !reconciled)
    return fail(reconciled.error());
  return valid;
}

CleanupResult run_cleanup_once(std::int64_t now) {
  CleanupResult result;
  result.at = now;
  // Without a policy the run ends before any redaction, so no data is removed under a guessed
  // retention.
  if (auto policy = member_privacy_get(); !policy) {
    result.error = std::string(kStateDamaged);
  } else if (auto redacted = pass::redact_expired_members(now, policy->retention_months); !redacted) {
    // An unreadable book keeps its own sentence; other failures are folded into the general one.
    result.error = redacted.error() == pass::kBookUnreadable ? std::string(pass::kBookUnreadable)
                                                             : std::string(kCleanupError);
  } else {
    result.ok = true;
    result.redacted = *redacted;
  }
  const auto dir = paths::app_dir();
  const auto stored = [&]() -> bool {
    if (!atomic_file::make_dirs(dir)) return false;
    return atomic_file::write_via(dir / kCleanupFileName, dir / "member_privacy_cleanup.json.tmp",
                                  to_json(result).dump(), 0600)
        .has_value();
  }();
  // The redaction has already happened by now, so the count stays in the answer even though the
  // run is reported as failed.
  if (!stored) {
    result.ok = false;
    result.error = std::string(kCleanupError);
  }
  return result;
}

rt::Task<void> keep_cleaning(std::chrono::milliseconds every, std::function<std::int64_t()> clock,
                             std::stop_token stop) {
  while (!stop.stop_requested()) {
    bool ok = false;
    // An exception from the clock or the clean-up counts as a failed run; uncaught, it would end
    // the loop for good.
    try {
      // The reference stays valid because the clock lives in this coroutine's frame, which waits
      // for the job.
      auto job = [&clock] { return run_cleanup_once(clock()); };
      ok = (co_await rt::blocking(std::move(job))).ok;
    } catch (...) {
      ok = false;
    }
    if (!ok) std::fprintf(stderr, "%s\n", std::string(kCleanupFailedLine).c_str());
    // The pause starts after the run ends. A stop asked for meanwhile is noticed when the pause is
    // over.
    co_await rt::sleep(every);
  }
}

void run_cleanup() {
  rt::spawn(keep_cleaning(std::chrono::duration_cast<std::chrono::milliseconds>(kCleanupEvery),
                          [] { return system_now(); }));
}

void register_commands(lib::Table& table) {
  table.sync_blocking("member_privacy_get", {}, []() -> Result<Json> {
    auto policy = member_privacy_get();
    if (!policy) return fail(policy.error());
    return to_json(*policy);
  });
  table.sync_blocking("member_privacy_set", {"level", "retentionMonths"},
                      [](std::string level, std::uint32_t months) -> Result<Json> {
                        auto saved = member_privacy_set(std::move(level), months);
                        if (!saved) return fail(saved.error());
                        return to_json(*saved);
                      });
  table.sync_blocking("member_privacy_state", {}, [] { return member_privacy_state(); });
  table.sync_blocking("member_groups_get", {}, []() -> Result<Json> {
    auto groups = member_groups_get();
    if (!groups) return fail(groups.error());
    return Json(*groups);
  });
  table.sync_blocking("member_groups_set", {"groups", "renames"},
                      [](std::vector<std::string> groups, std::optional<Json> renames) -> Result<Json> {
                        std::vector<std::pair<std::string, std::string>> pairs;
                        // Renames are optional and must look like [["old","new"]]. One misshapen
                        // entry refuses the whole call before anything is changed.
                        if (renames) {
                          bool shaped = renames->is_array();
                          if (shaped)
                            for (const Json& r : *renames) {
                              if (!r.is_array() || r.size() != 2 || !r[0].is_string() || !r[1].is_string()) {
                                shaped = false;
                                break;
                              }
                              pairs.emplace_back(r[0].get<std::string>(), r[1].get<std::string>());
                            }
                          if (!shaped) return fail(std::string(kBadRename));
                        }
                        auto saved = member_groups_set(groups, pairs);
                        if (!saved) return fail(saved.error());
                        return Json(*saved);
                      });
}

}  // namespace member_privacy
