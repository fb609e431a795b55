#include "assistant/ai_budget.h"

#include <chrono>
#include <limits>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "common/atomic_file.h"
#include "common/core.h"
#include "host/paths.h"

namespace ai_budget {
namespace {

constexpr std::int64_t kDay = 86'400;
constexpr std::size_t kMaxFileBytes = 1024;

std::int64_t system_now() {
  const auto secs =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  return secs < 0 ? 0 : static_cast<std::int64_t>(secs);
}

}  // namespace

std::optional<Usage> parse_usage(std::string_view text) {
  if (text.size() > kMaxFileBytes) return std::nullopt;
  // nlohmann keeps the last of repeated keys, so they are counted as the parser meets them.
  std::set<std::string> seen;
  bool repeated = false;
  const auto note = [&](int depth, Json::parse_event_t event, Json& parsed) {
    if (depth == 1 && event == Json::parse_event_t::key && !seen.insert(parsed.get<std::string>()).second)
      repeated = true;
    return true;
  };
  const Json doc = Json::parse(text, note, false);
  if (repeated || doc.is_discarded() || !doc.is_object() || doc.size() != 4) return std::nullopt;
  for (const char* key : {"day", "customer", "owner", "last_customer"})
    if (!doc.contains(key) || !doc[key].is_number_integer()) return std::nullopt;
  const auto fits_u32 = [](const Json& v) {
    return v.is_number_unsigned() && v.get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max();
  };
  // nlohmann reads a non-negative integer as unsigned; a signed 64-bit field
  // must also fit that range.
  const auto as_i64 = [](const Json& v) -> std::optional<std::int64_t> {
    if (v.is_number_unsigned()) {
      const auto u = v.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
      return static_cast<std::int64_t>(u);
    }
    return v.get<std::int64_t>();
  };
  if (!fits_u32(doc["customer"]) || !fits_u32(doc["owner"])) return std::nullopt;
  const auto day = as_i64(doc["day"]);
  const auto last = as_i64(doc["last_customer"]);
  if (!day || !last) return std::nullopt;
  Usage usage{*day, doc["customer"].get<std::uint32_t>(), doc["owner"].get<std::uint32_t>(), *last};
  if (usage.customer > kDailyLimit || usage.owner > kDailyLimit) return std::nullopt;
  if (usage.day < 0 || usage.day % kDay != 0 || usage.last_customer < 0) return std::nullopt;
  return usage;
}

std::shared_ptr<Budget> Budget::load(const std::filesystem::path& path) {
  auto budget = std::make_shared<Budget>();
  budget->path_ = path;
  auto text = atomic_file::read(path);
  if (!text) {
    budget->storage_failed_ = text.error() != std::errc::no_such_file_or_directory;
    return budget;
  }
  if (auto usage = parse_usage(*text))
    budget->usage_ = *usage;
  else
    budget->storage_failed_ = true;
  return budget;
}

std::pair<std::uint32_t, std::uint32_t> Budget::counts() {
  return counts_at(system_now());
}

std::pair<std::uint32_t, std::uint32_t> Budget::counts_at(std::int64_t now) {
  std::lock_guard lock(mutex_);
  if (storage_failed_) return {kDailyLimit, kDailyLimit};
  const std::int64_t today = (now < 0 ? 0 : now) / kDay * kDay;
  if (usage_.day != today) usage_ = Usage{today, 0, 0, 0};
  return {usage_.customer, usage_.owner};
}

std::shared_ptr<Budget> shared() {
  static const std::shared_ptr<Budget> budget = Budget::load(paths::app_dir() / "ai-usage.json");
  return budget;
}

}  // namespace ai_budget
