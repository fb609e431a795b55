#include "assistant/zibo_public.h"

#include <atomic>
#include <cstdint>
#include <utility>

#include "assistant/zibo_tool_view.h"

#include "common/https.h"
#include "common/json.h"
#include "common/text.h"
#include "node/publicbook.h"
#include "shell/lib.h"
#include "shell/rt_within.h"

namespace zibo_agent {

namespace {

constexpr std::string_view kBase58 = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";

std::atomic<std::int64_t> g_public_limit_ms{kPublicLimit.count()};

// The look-up on its own task: it owns its address, so an abandoned one can run on.
rt::Task<Result<Json>> ask_explorer(std::string address) { co_return co_await publicbook::address(std::move(address)); }

}  // namespace

void set_public_limit_for_tests(std::chrono::milliseconds limit) { g_public_limit_ms.store(limit.count()); }

bool address_shape(std::string_view text) {
  if (text.size() < 26 || text.size() > 35) return false;
  if (text.front() != 'R') return false;
  return text.find_first_not_of(kBase58) == std::string_view::npos;
}

rt::Task<Result<Json>> public_address(std::string address) {
  const std::string trimmed(text::trim_white_space(address));
  if (!address_shape(trimmed)) co_return fail(std::string(kNotAnAddress));
  // The source names the host the answer came from, read with the same
  // setting as the look-up itself.
  const std::string host = https::host_of(publicbook::base());
  auto answered = co_await rt::within(ask_explorer(trimmed), std::chrono::milliseconds(g_public_limit_ms.load()));
  if (!answered) co_return fail(std::string(kExplorerSlow));
  // The explorer's own words stay out: they may carry its body back.
  if (!*answered) co_return fail(std::string(kExplorerFailed));
  co_return public_projection(**answered, host);
}

void register_zibo_public_commands(lib::Table& table) {
  table.task("zibo_public_address", {"address"}, [](std::string address) -> rt::Task<Result<Json>> {
    co_return co_await public_address(std::move(address));
  });
}

}  // namespace zibo_agent
