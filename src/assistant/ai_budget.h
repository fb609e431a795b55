// The process-wide daily budget of AI requests, kept in "ai-usage.json" in the
// app folder: per audience (customers, the owner) at most 200 requests a UTC
// day. This build reads the day's counts for the owner's status screen; the
// permits that admit and charge requests come with the AI requests themselves.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

namespace ai_budget {

inline constexpr std::uint32_t kDailyLimit = 200;

// What the usage file holds. `day` is Unix seconds of the UTC day's start.
struct Usage {
  std::int64_t day = 0;
  std::uint32_t customer = 0;
  std::uint32_t owner = 0;
  std::int64_t last_customer = 0;
};

class Budget {
 public:
  // Reads the usage file. Never fails: a missing file is a day with nothing
  // used; an unreadable, oversized or invalid one marks the store as failed
  // for the life of the process.
  static std::shared_ptr<Budget> load(const std::filesystem::path& path);

  // (customer requests used today, owner requests used today); a new UTC day
  // clears both first (in memory). (200, 200) once the store has failed, so a
  // display shows the allowance as spent.
  std::pair<std::uint32_t, std::uint32_t> counts();

  // The same at a given clock (Unix seconds), for tests.
  std::pair<std::uint32_t, std::uint32_t> counts_at(std::int64_t now);

 private:
  std::filesystem::path path_;
  std::mutex mutex_;
  Usage usage_;
  bool storage_failed_ = false;
};

// The usage read from a file's text, or nothing when the text is not exactly
// {"day", "customer", "owner", "last_customer"} within the rules.
std::optional<Usage> parse_usage(std::string_view text);

// The one budget of the process, loaded from the app folder on first use.
std::shared_ptr<Budget> shared();

}  // namespace ai_budget
