#include "assistant/zibo_today.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "assistant/zibo_audit.h"
#include "assistant/zibo_public.h"
#include "assistant/zibo_tool_data.h"
#include "common/json.h"
#include "shell/lib.h"
#include "shell/rt_within.h"

namespace zibo_agent {

namespace {

std::atomic<std::int64_t> g_today_limit_ms{kTodayLimit.count()};

std::chrono::milliseconds today_limit() { return std::chrono::milliseconds(g_today_limit_ms.load()); }

std::int64_t today_now() {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  return s.count() < 0 ? 0 : s.count();
}

// Each read owns what it reads with, so one abandoned at the limit can run on.
rt::Task<Result<Json>> lock_read(Source& source, std::int64_t tz) {
  co_return co_await source.get("lock", Json::object(), tz);
}

rt::Task<Result<Json>> tool_read(Source& source, std::string name, std::int64_t tz) {
  co_return co_await read_tool(source, name, Json::object(), std::string(), nullptr, tz);
}

Json today_no_data() {
  Json out = Json::object();
  out["status"] = "no_data";
  return out;
}

// One source within its own limit: its answer, or no_data when it failed or was slow.
rt::Task<Json> bounded_read(Source& source, std::string name, std::int64_t tz) {
  auto read = co_await rt::within(tool_read(source, std::move(name), tz), today_limit());
  if (!read || !*read) co_return today_no_data();
  co_return std::move(**read);
}

// Locked unless "unlocked" is the boolean true and an integer unlock expiry,
// when there is one, is still ahead; a null, missing or fractional expiry does not lock.
bool today_locked(const Json& state, std::int64_t now) {
  const auto unlocked = state.is_object() ? state.find("unlocked") : state.end();
  if (unlocked == state.end() || !unlocked->is_boolean() || !unlocked->get<bool>()) return true;
  const auto until = state.find("unlocked_until");
  if (until == state.end()) return false;
  // JSON reads a non-negative whole number as unsigned.
  if (until->is_number_unsigned()) return static_cast<std::uint64_t>(now) >= until->get<std::uint64_t>();
  if (until->is_number_integer()) return now >= until->get<std::int64_t>();
  return false;
}

bool today_ok(const Json& answer) {
  const auto it = answer.is_object() ? answer.find("status") : answer.end();
  return it != answer.end() && it->is_string() && it->get_ref<const std::string&>() == "ok";
}

}  // namespace

void set_today_limit_for_tests(std::chrono::milliseconds limit) { g_today_limit_ms.store(limit.count()); }

rt::Task<Result<Json>> today_with(Source& source, AuditFn audit, std::int64_t tz) {
  if (tz < -840 || tz > 840) co_return fail(std::string(kToolBadCall));
  Json summary = Json::object();
  auto state = co_await rt::within(lock_read(source, tz), today_limit());
  if (!state || !*state) {
    summary["wallet"] = "no_data";
    co_return summary;
  }
  if (today_locked(**state, today_now())) {
    summary["wallet"] = "locked";
    co_return summary;
  }
  summary["wallet"] = "open";
  // All five start together, each with its own limit.
  std::vector<rt::Task<Json>> reads;
  for (const auto name : kTodaySources)
    reads.push_back(bounded_read(source, std::string(name), tz));
  std::vector<Json> answers = co_await rt::when_all(std::move(reads));
  for (std::size_t i = 0; i < kTodaySources.size(); ++i) {
    const std::string name(kTodaySources[i]);
    if (auto recorded = audit(name, today_ok(answers[i])); !recorded) co_return fail(recorded.error());
    summary[name] = std::move(answers[i]);
  }
  co_return summary;
}

void register_zibo_today_commands(lib::Table& table) {
  table.task("zibo_today", {"tz"}, [](std::int64_t tz) -> rt::Task<Result<Json>> {
    // The local source keeps no state; one serves every summary, also reads
    // abandoned at their limit.
    static Local local;
    co_return co_await today_with(local, [](std::string_view name, bool success) { return zibo_agent::audit(name, success); },
                                  tz);
  });
}

}  // namespace zibo_agent
