#include "assistant/zibo_greeting.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "assistant/ai_budget.h"
#include "assistant/ai_request.h"
#include "assistant/zibo_audit.h"
#include "assistant/zibo_consent.h"
#include "assistant/zibo_public.h"
#include "assistant/zibo_tool_data.h"
#include "common/json.h"
#include "common/text.h"
#include "shell/lib.h"
#include "shell/rt_within.h"

namespace zibo_agent {

namespace {

std::atomic<std::int64_t> g_greeting_limit_ms{kGreetingLimit.count()};

// Unicode scalar values of well-formed UTF-8: every byte that does not continue a sequence.
std::size_t greeting_scalars(std::string_view s) {
  std::size_t n = 0;
  for (const unsigned char c : s)
    n += (c & 0xC0) != 0x80;
  return n;
}

// The greeting's permit, held where the command can let it go at its limit
// while an abandoned request still runs.
struct GreetingPermit {
  std::mutex mutex;
  std::optional<ai_budget::Permit> permit;
  bool ended = false;
  // Set at the limit: an abandoned request stops its transfer instead of running its own 90 or 120 s.
  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
};

// Steps from the summary to the reply, owning all they use: at the limit the
// command answers without them and they run on to their end.
rt::Task<Result<std::string>> greet(Source& source, AuditFn audit, std::string provider, std::int64_t tz,
                                    Consent start, std::shared_ptr<ai_budget::Budget> budget,
                                    std::shared_ptr<GreetingPermit> slot) {
  auto today = co_await today_with(source, std::move(audit), tz);
  if (!today) co_return fail(today.error());
  const std::string user = greeting_user_text(greeting_summary(*today, start));

  auto before = load_consent();
  if (!before) co_return fail(before.error());
  if (*before != start) co_return fail(std::string(kGreetingConsentChanged));

  {
    std::lock_guard lock(slot->mutex);
    if (slot->ended) co_return fail(std::string(kGreetingFixed));
    auto permit = budget->begin(ai_budget::Kind::Owner);
    if (!permit) co_return fail(permit.error());
    // From here the request counts, whatever becomes of it.
    if (auto charged = permit->charge(); !charged) co_return fail(charged.error());
    slot->permit.emplace(std::move(*permit));
  }

  auto reply = co_await ai::ai_raw_limited(std::move(provider), std::string(kGreetingSystem), user, true, slot->cancel);
  if (!reply) co_return fail(std::string(kGreetingFailed));

  auto after = load_consent();
  if (!after) co_return fail(after.error());
  if (*after != start) co_return fail(std::string(kGreetingFixed));
  if (greeting_scalars(*reply) > kGreetingMaxChars || text::trim_white_space(*reply).empty())
    co_return fail(std::string(kGreetingFixed));
  co_return std::move(*reply);
}

void greeting_copy(Json& out, const Json& today, const char* key) {
  if (auto it = today.find(key); it != today.end()) out[key] = *it;
}

}  // namespace

void set_greeting_limit_for_tests(std::chrono::milliseconds limit) { g_greeting_limit_ms.store(limit.count()); }

Json greeting_summary(const Json& today, const Consent& consent) {
  Json out = Json::object();
  const auto wallet = today.is_object() ? today.find("wallet") : today.end();
  out["wallet"] = wallet == today.end() ? Json() : *wallet;
  if (!today.is_object() || wallet == today.end() || !wallet->is_string() ||
      wallet->get_ref<const std::string&>() != "open")
    return out;
  if (consent.balance) greeting_copy(out, today, "wallet_balance");
  if (consent.shop) {
    greeting_copy(out, today, "shop_sales");
    greeting_copy(out, today, "shop_orders");
  }
  greeting_copy(out, today, "node_status");
  greeting_copy(out, today, "backup_status");
  return out;
}

std::string greeting_user_text(const Json& summary) {
  // Compact, and non-ASCII text kept as it is.
  return "BEGIN_DATA_JSON\n" + summary.dump(-1, ' ', false, Json::error_handler_t::replace) + "\nEND_DATA_JSON";
}

rt::Task<Result<std::string>> greeting_with(Source& source, AuditFn audit, std::string provider, std::int64_t tz,
                                            std::shared_ptr<ai_budget::Budget> budget) {
  if (tz < -840 || tz > 840) co_return fail(std::string(kToolBadCall));
  auto start = load_consent();
  if (!start) co_return fail(start.error());
  if (!start->reviewed) co_return fail(std::string(kGreetingNotReviewed));

  if (!budget) budget = ai_budget::shared();
  auto slot = std::make_shared<GreetingPermit>();
  auto answered = co_await rt::within(greet(source, std::move(audit), std::move(provider), tz, *start, budget, slot),
                                  std::chrono::milliseconds(g_greeting_limit_ms.load()));
  {
    // However it ended, the in-flight slot is freed now; a charge already made stays counted.
    std::lock_guard lock(slot->mutex);
    slot->ended = true;
    slot->permit.reset();
    slot->cancel->store(true);
  }
  if (!answered) co_return fail(std::string(kGreetingFixed));
  co_return std::move(*answered);
}

void register_zibo_greeting_commands(lib::Table& table) {
  table.task("zibo_greeting", {"provider", "tz"}, [](std::string provider, std::int64_t tz) -> rt::Task<Result<Json>> {
    static Local local;
    auto said = co_await greeting_with(
        local, [](std::string_view name, bool success) { return zibo_agent::audit(name, success); }, std::move(provider),
        tz);
    if (!said) co_return fail(said.error());
    co_return Json(std::move(*said));
  });
}

}  // namespace zibo_agent
