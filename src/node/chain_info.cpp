/*
 * Produces two JSON views: the state of the chain as the local node sees it, and the cost of
 * attacking it according to a public listing. For the first, overview_read gathers the node's
 * answers and build_overview turns them into one object, with null for whatever is unusable. For
 * the second, chain_security decides from the cache whether to fetch; a fetch runs through
 * fetch_body and parse_security, and security_json grades the result by age. The cache and the
 * test clock are process-wide and each has its own lock.
 */
#include "node/chain_info.h"

#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>
#include <utility>
#include <vector>

#include "common/civil.h"
#include "common/https.h"
#include "common/json.h"
#include "common/json_in.h"
#include "common/jsonnum.h"
#include "common/text.h"
#include "node/vezav.h"
#include "shell/lib.h"

namespace chain_info {
namespace {

constexpr std::string_view kDefaultListingBase = "https://www.crypto51.app";
constexpr std::string_view kUserAgent = "Sablewick-desktop chain-info (read-only)";
constexpr std::uint64_t kMaxListing = 1'000'000;
// The two limits are compared differently: data exactly 419 s old is still reused, while a failure
// exactly 60 s old no longer holds back a new fetch.
constexpr std::int64_t kFreshFor = 419;
constexpr std::int64_t kRetryAfter = 60;
constexpr std::int64_t kDay = 86'400;

// fetched_at means something only while data is set. A success replaces both and clears failed_at;
// a failure sets failed_at alone, so older data survives it.
struct Cache {
  std::optional<Security> data;
  std::int64_t fetched_at = 0;
  std::optional<std::int64_t> failed_at;
};

// The one cache; its lock is held for a decision or a store, never across a fetch.
std::mutex g_cache_lock;
Cache g_cache;

std::mutex g_clock_lock;
std::function<std::int64_t()> g_clock;
// Atomic, so a fetch can read it without a lock while a test changes it.
std::atomic<std::int64_t> g_fetch_timeout_ms{12'000};

std::int64_t now_seconds() {
  {
    // The test clock is called with the lock held, so it must not call set_clock_for_tests itself:
    // the mutex is not recursive.
    std::lock_guard lock(g_clock_lock);
    if (g_clock) return g_clock();
  }
  const auto s =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  return s < 0 ? 0 : s;
}

// Unsigned is tested first because is_number_integer is true for unsigned values too; this way one
// above the signed range keeps its value. Negative numbers and fractions give nothing.
std::optional<std::uint64_t> non_negative_int(const Json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(v.get<std::int64_t>());
  return std::nullopt;
}

// Returns a pointer into the object instead of a copy, so it is valid only while that object lives
// unchanged. A missing key and a non-object both give nullptr.
const Json* member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

Json or_null(const std::optional<std::uint64_t>& v) {
  return v ? Json(*v) : Json(nullptr);
}

// Stricter than finite_pos: zero is refused here, since a hash rate or difficulty of 0 is no
// usable figure.
std::optional<double> finite_above_zero(const Json* v) {
  if (v == nullptr || !v->is_number()) return std::nullopt;
  const double d = v->get<double>();
  if (!std::isfinite(d) || d <= 0) return std::nullopt;
  return d;
}

// A non-empty run of ASCII digits, as a number.
std::optional<std::int64_t> decimal(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::int64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // from_chars stops at the first foreign character, so "12a" is caught by the end test and a
  // number too large by ec. "-0" parses as 0 and passes the sign test on v, so the leading minus
  // is checked separately.
  if (ec != std::errc() || end != s.data() + s.size() || v < 0 || s.front() == '-') return std::nullopt;
  return v;
}

// Empty fields are kept, so "12::30" gives three fields and an empty text gives one. The callers
// rely on this: they check the number of fields, and decimal then refuses the empty ones. The
// views point into the caller's text.
std::vector<std::string_view> split_all(std::string_view s, char sep) {
  std::vector<std::string_view> fields;
  for (;;) {
    const auto at = s.find(sep);
    fields.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return fields;
    s.remove_prefix(at + 1);
  }
}

// "last_updated" as Unix seconds, read as UTC; nothing when it breaks a rule.
std::optional<std::int64_t> parse_listing_time(std::string_view raw) {
  std::string_view s = text::trim(raw);
  while (!s.empty() && s.back() == 'Z')
    s.remove_suffix(1);
  // Both "T" and a space may part date from time, and "T" is tried first.
  auto cut = s.find('T');
  if (cut == std::string_view::npos) cut = s.find(' ');
  if (cut == std::string_view::npos) return std::nullopt;
  const std::string_view date = s.substr(0, cut);
  std::string_view time = s.substr(cut + 1);

  const auto ymd = split_all(date, '-');
  if (ymd.size() != 3) return std::nullopt;
  const auto year = decimal(ymd[0]);
  const auto month = decimal(ymd[1]);
  const auto day = decimal(ymd[2]);
  if (!year || !month || !day) return std::nullopt;
  if (*year < 1970 || *year > 2200 || *month < 1 || *month > 12) return std::nullopt;
  // Comes after the month check, so month_length is asked about months 1 to 12 only.
  if (*day < 1 || *day > civil::month_length(*year, *month)) return std::nullopt;

  // The fraction is dropped, but its digits are checked first: in "12:30:00.5+09:00" the offset
  // sits behind the dot, and cutting it off unchecked would hide it from the offset test below.
  if (const auto dot = time.find('.'); dot != std::string_view::npos) {
    const auto fraction = time.substr(dot + 1);
    for (const char c : fraction) {
      if (c < '0' || c > '9') return std::nullopt;
    }
    time = time.substr(0, dot);
  }
  // An offset would shift the time; only UTC is understood.
  if (time.find_first_of("+-") != std::string_view::npos) return std::nullopt;
  const auto hms = split_all(time, ':');
  if (hms.size() != 2 && hms.size() != 3) return std::nullopt;
  const auto hour = decimal(hms[0]);
  const auto minute = decimal(hms[1]);
  // "12:30" is accepted as 12:30:00.
  const auto second = hms.size() == 3 ? decimal(hms[2]) : std::optional<std::int64_t>(0);
  if (!hour || !minute || !second) return std::nullopt;
  // Second 60 is allowed for a leap second; the sum below carries it into the next minute.
  if (*hour > 23 || *minute > 59 || *second > 60) return std::nullopt;

  // Ten days after the start of 1970 at 01:02:03 this gives 10 * 86400 + 3600 + 120 + 3 = 867723.
  return static_cast<std::int64_t>(civil::days_from_civil(*year, *month, *day)) * kDay + *hour * 3'600 +
         *minute * 60 + *second;
}

Json no_data() {
  Json out = Json::object();
  out["status"] = "no_data";
  return out;
}

Result<Security> fetch_security() {
  auto body = fetch_body();
  if (!body) return fail(std::string(word(body.error())));
  // A JSON exception becomes an ordinary failure here, so chain_security can treat it like a
  // failed download and fall back on older data.
  try {
    auto document = json_in::parse(*body);
    if (!document) return fail(std::move(document.error()));
    if (auto security = parse_security(*document)) return *security;
  } catch (const nlohmann::json::exception& e) {
    return fail(e.what());
  }
  return fail("unusable listing");
}

}  // namespace

std::string_view word(FetchError error) {
  switch (error) {
    case FetchError::Client:
      return "client";
    case FetchError::Send:
      return "send";
    case FetchError::Status:
      return "status";
    case FetchError::TooLarge:
      return "too large";
    case FetchError::Read:
      return "read";
  }
  // Reached only by a value outside the enumeration. The switch has no default, which lets a
  // compiler warn when a new enumerator is left out.
  return "read";
}

std::string listing_base() {
  std::string url = https::setting("SABLEWICK_ATTACK_COST_URL", kDefaultListingBase);
  // fetch_body appends "/coins.json", so trailing slashes would otherwise double up in the
  // address.
  while (!url.empty() && url.back() == '/')
    url.pop_back();
  return url;
}

rt::Task<Result<Json>> chain_overview() {
  auto answers = co_await overview_read();
  if (!answers) co_return fail(std::move(answers.error()));
  // The clock is read after the answers are in, so "as_of" is not earlier than the figures it
  // dates.
  co_return build_overview(answers->status, answers->hashps, answers->mempool, answers->difficulty,
                           now_seconds());
}

rt::Task<Result<OverviewAnswers>> overview_read() {
  // Awaited alone and first: when the status fails there is no overview, and the three extra calls
  // are not made.
  auto status = co_await vezav::node_status();
  if (!status) co_return fail(std::move(status.error()));
  std::vector<rt::Task<Result<Json>>> jobs;
  jobs.push_back(vezav::call_rpc("getnetworkhashps", Json::array()));
  jobs.push_back(vezav::call_rpc("getmempoolinfo", Json::array()));
  jobs.push_back(vezav::call_rpc("getdifficulty", Json::array()));
  auto answers = co_await rt::when_all(std::move(jobs));
  // A failed extra call becomes an absent answer, which later shows as null and leaves the rest of
  // the overview intact. The indices below follow the order in which the jobs were pushed, so a
  // new job belongs at the end.
  auto present = [](Result<Json>& r) { return r ? std::optional<Json>(std::move(*r)) : std::nullopt; };
  OverviewAnswers out;
  out.status = std::move(*status);
  out.hashps = present(answers[0]);
  out.mempool = present(answers[1]);
  out.difficulty = present(answers[2]);
  co_return out;
}

Json build_overview(const Json& status, const std::optional<Json>& hashps, const std::optional<Json>& mempool,
                    const std::optional<Json>& difficulty, std::int64_t now) {
  // Wrong types, fractions and negative values become null, so a bad block count can't pass for a
  // real one.
  auto integer = [&](const char* key) {
    const Json* v = member(status, key);
    return v ? or_null(non_negative_int(*v)) : Json(nullptr);
  };
  auto signed_member = [&](const char* key) {
    const Json* v = member(status, key);
    if (v == nullptr) return Json(nullptr);
    const auto i = jsonnum::as_i64(*v);
    return i ? Json(*i) : Json(nullptr);
  };
  const Json* progress = member(status, "progress");
  const Json* synced_v = member(status, "synced");
  const Json* honest = member(status, "behind_honest");
  // A missing or non-boolean flag counts as not synced, which also blanks the hash rate and the
  // difficulty through network_figure.
  const bool synced = synced_v != nullptr && synced_v->is_boolean() && synced_v->get<bool>();

  // Figures a lagging node reports describe the past, not the network.
  auto network_figure = [&](const std::optional<Json>& answer) {
    if (!synced || !answer) return Json(nullptr);
    const auto d = finite_above_zero(&*answer);
    return d ? Json(*d) : Json(nullptr);
  };
  // Not tied to synced: the mempool figures describe this node's own pool, so they are given while
  // it is still catching up.
  auto mempool_member = [&](const char* key) {
    if (!mempool) return Json(nullptr);
    const Json* v = member(*mempool, key);
    return v ? or_null(non_negative_int(*v)) : Json(nullptr);
  };

  Json out = Json::object();
  out["blocks"] = integer("blocks");
  out["headers"] = integer("headers");
  // Passed on as the node gave it, without a range check; only non-numbers and non-finite values
  // turn into null.
  out["progress"] = progress != nullptr && progress->is_number() && std::isfinite(progress->get<double>())
                        ? *progress
                        : Json(nullptr);
  out["synced"] = synced;
  out["behind_honest"] = honest != nullptr && honest->is_boolean() ? *honest : Json(nullptr);
  out["peers"] = signed_member("peers");
  out["tip_time"] = signed_member("tip_time");
  out["hashrate_hs"] = network_figure(hashps);
  out["difficulty"] = network_figure(difficulty);
  out["mempool_count"] = mempool_member("size");
  out["mempool_bytes"] = mempool_member("bytes");
  out["as_of"] = now;
  return out;
}

rt::Task<Json> chain_security() {
  // One reading of the clock serves the whole call, the stored times included. After a failure
  // stamped 1000, calls up to 1059 are answered without a fetch, and one at 1060 may try again.
  const std::int64_t now = now_seconds();
  {
    std::lock_guard lock(g_cache_lock);
    const bool recent_failure = g_cache.failed_at && now - *g_cache.failed_at < kRetryAfter;
    // Tested before the failure cases, so data that is still fresh is not marked as a failed
    // refresh, even if an overlapping call has just failed.
    if (g_cache.data && now - g_cache.fetched_at <= kFreshFor) {
      co_return security_json(*g_cache.data, now, g_cache.fetched_at, false);
    }
    if (g_cache.data && recent_failure) co_return security_json(*g_cache.data, now, g_cache.fetched_at, true);
    if (!g_cache.data && recent_failure) co_return no_data();
  }

  // The lock was released with the block above. A std::mutex must be unlocked by the thread that
  // locked it, and a coroutine may resume on another one, so it can't be held across this await.
  auto fetched = co_await rt::waiting([] { return fetch_security(); });

  // Another call may have stored a result in the meantime, so the cache is read afresh below
  // instead of relying on what was seen before the fetch.
  std::lock_guard lock(g_cache_lock);
  if (fetched) {
    g_cache.data = *fetched;
    // Stamped with the start of the call, so the time spent fetching counts towards the age of the
    // data.
    g_cache.fetched_at = now;
    g_cache.failed_at.reset();
    co_return security_json(*fetched, now, now, false);
  }
  // Older data is kept and returned with "refresh_failed" set; without any, the answer is
  // "no_data". Either way the stamp starts the 60 s pause.
  g_cache.failed_at = now;
  if (g_cache.data) co_return security_json(*g_cache.data, now, g_cache.fetched_at, true);
  co_return no_data();
}

std::expected<std::string, FetchError> fetch_body() {
  https::Options options;
  options.timeout = std::chrono::milliseconds(g_fetch_timeout_ms.load());
  // With redirects off, the listing comes from the configured address itself or not at all.
  options.follow_redirects = false;
  options.user_agent = std::string(kUserAgent);
  options.max_body = kMaxListing;
  options.require_2xx = true;
  auto client = https::build(std::move(options));
  if (!client) return std::unexpected(FetchError::Client);
  auto answer = client->get(listing_base() + "/coins.json", {{"accept", "application/json"}});
  if (!answer) {
    // Cancelled and refused requests are reported as "send", as they have no word of their own in
    // FetchError.
    switch (answer.error().stage) {
      case https::Stage::Send:
      case https::Stage::Cancelled:
      case https::Stage::Refused:
        return std::unexpected(FetchError::Send);
      case https::Stage::Status:
        return std::unexpected(FetchError::Status);
      case https::Stage::TooLarge:
        return std::unexpected(FetchError::TooLarge);
      case https::Stage::Read:
        return std::unexpected(FetchError::Read);
    }
  }
  return std::move(answer->body);
}

// The listing time, an RVN entry, its attack cost and its hash rate are required, and lacking one
// gives nothing. Market cap and rental ratio are optional and merely stay empty.
std::optional<Security> parse_security(const Json& listing) {
  const Json* updated = member(listing, "last_updated");
  if (updated == nullptr || !updated->is_string()) return std::nullopt;
  const auto as_of = parse_listing_time(updated->get_ref<const std::string&>());
  if (!as_of) return std::nullopt;

  const Json* coins = member(listing, "coins");
  if (coins == nullptr || !coins->is_array() || coins->empty()) return std::nullopt;
  const Json* rvn = nullptr;
  for (const auto& coin : *coins) {
    const Json* symbol = member(coin, "symbol");
    // The match is case-sensitive and the first hit wins. rvn points into the listing, which must
    // outlive its use below.
    if (symbol != nullptr && symbol->is_string() && symbol->get_ref<const std::string&>() == "RVN") {
      rvn = &coin;
      break;
    }
  }
  if (rvn == nullptr) return std::nullopt;

  Security out;
  const Json* cost = member(*rvn, "attack_hourly_cost");
  const auto rvn_cost = cost ? finite_pos(*cost) : std::nullopt;
  if (!rvn_cost) return std::nullopt;
  const auto rate = finite_above_zero(member(*rvn, "hash_rate"));
  if (!rate) return std::nullopt;

  // With costs 500, 200 for RVN, 200, none and 50, count is 4, higher is 1 and the rank is 2.
  // Coins without a usable cost are left out of both numbers, and equal costs don't push RVN down.
  std::uint32_t count = 0;
  std::uint32_t higher = 0;
  for (const auto& coin : *coins) {
    const Json* c = member(coin, "attack_hourly_cost");
    const auto v = c ? finite_pos(*c) : std::nullopt;
    if (!v) continue;
    if (count < std::numeric_limits<std::uint32_t>::max()) ++count;
    // The limit is one below the maximum so that higher + 1 can't wrap round to rank 0.
    if (*v > *rvn_cost && higher < std::numeric_limits<std::uint32_t>::max() - 1) ++higher;
  }

  const Json* cap = member(*rvn, "market_cap");
  const Json* ratio = member(*rvn, "network_vs_rentable_ratio");
  out.market_cap = cap ? finite_pos(*cap) : std::nullopt;
  out.network_ratio = ratio ? finite_pos(*ratio) : std::nullopt;
  out.attack_cost = *rvn_cost;
  out.hash_rate = *rate;
  out.as_of = *as_of;
  out.rank = higher + 1;
  out.coin_count = count;
  return out;
}

Json security_json(const Security& security, std::int64_t now, std::int64_t fetched_at, bool refresh_failed) {
  // The age runs from the listing's own time, not from the fetch, so an old listing fetched just
  // now is still "stale". Exactly one day, 86400 s, is "ok", and exactly three days, 259200 s, is
  // "stale".
  const std::int64_t age = now - security.as_of;
  const char* grade = age <= kDay ? "ok" : age <= 3 * kDay ? "stale" : "very_stale";
  Json out = Json::object();
  out["status"] = grade;
  out["attack_cost_usd_hour"] = security.attack_cost;
  out["hashrate_hs"] = security.hash_rate;
  out["market_cap_usd"] = security.market_cap ? Json(*security.market_cap) : Json(nullptr);
  out["nicehash_ratio"] = security.network_ratio ? Json(*security.network_ratio) : Json(nullptr);
  out["rank"] = security.rank;
  out["coin_count"] = security.coin_count;
  out["as_of"] = security.as_of;
  out["fetched_at"] = fetched_at;
  out["refresh_failed"] = refresh_failed;
  out["source"] = "crypto51";
  return out;
}

std::optional<double> finite_pos(const Json& value) {
  // Zero passes, so a coin whose attack costs nothing still counts in the ranking.
  if (!value.is_number()) return std::nullopt;
  const double d = value.get<double>();
  if (!std::isfinite(d) || d < 0) return std::nullopt;
  return d;
}

bool is_stage2_question(std::string_view text) {
  // The size must equal the number of keywords: a larger one would add empty views, and an empty
  // text is found in every question.
  static constexpr std::array<std::string_view, 18> kKeywords = {
      "부자",      "보유량 순위", "보유자",     "큰 보유",     "상위 지갑", "고래",
      "rich list", "richlist",    "rich-list",  "top holders", "holder",    "whale",
      "주소 순위", "잔액 순위",   "잔액 몇 위", "富豪",        "持有者",    "保有者"};
  // ASCII lower-casing finds exactly what full Unicode lower-casing would: the
  // keywords' only cased letters are ASCII, and no non-ASCII capital lowers to
  // a sequence that completes one of them.
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // Keywords match anywhere, inside longer words too: "Shareholders" is lowered and then hit by
  // "holder".
  for (const auto keyword : kKeywords) {
    if (lower.find(keyword) != std::string::npos) return true;
  }
  return false;
}

void set_clock_for_tests(std::function<std::int64_t()> clock) {
  std::lock_guard lock(g_clock_lock);
  g_clock = std::move(clock);
}

void set_fetch_timeout_for_tests(std::chrono::milliseconds timeout) {
  g_fetch_timeout_ms.store(timeout.count());
}

// Empties the cache alone; a test clock or time-out that was set stays in force.
void reset_cache_for_tests() {
  std::lock_guard lock(g_cache_lock);
  g_cache = Cache{};
}

void register_commands(lib::Table& table) {
  table.task("chain_overview", {}, [] { return chain_overview(); });
  table.task("chain_security", {}, [] { return chain_security(); });
}

}  // namespace chain_info
