#include "shop/autodeliver.h"

#include <mutex>
#include <utility>

#include <nlohmann/json.hpp>

#include "node/vezav.h"
#include "shell/lib.h"
#include "wallet/wallet.h"

namespace autodeliver {

namespace {

std::mutex& pass_lock() {
  static std::mutex m;
  return m;
}

std::optional<std::string>& AUTO_PASS() {
  static std::optional<std::string> pass;
  return pass;
}

// Under pass_lock.
void forget_locked() {
  auto& pass = AUTO_PASS();
  wallet::wipe_secret(pass);
  pass.reset();
}

}  // namespace

std::optional<std::string> armed_pass() {
  // Handed out as a copy so that the lock is held only for the copy.
  std::lock_guard lock(pass_lock());
  return AUTO_PASS();
}

void arm(std::string passphrase) {
  {
    std::lock_guard lock(pass_lock());
    forget_locked();
    AUTO_PASS().emplace(passphrase);
  }
  wallet::wipe_secret(passphrase);
}

void auto_disable() {
  std::lock_guard lock(pass_lock());
  forget_locked();
}

rt::Task<Result<std::vector<std::string>>> owner_tokens() {
  auto held = co_await vezav::call_rpc("listmyassets", Json::array());
  if (!held) co_return fail(std::move(held.error()));
  std::vector<std::string> tokens;
  if (!held->is_object()) co_return tokens;
  for (const auto& item : held->items())
    if (item.key().ends_with('!')) tokens.push_back(item.key());
  co_return tokens;
}

void register_commands(lib::Table& table) {
  table.sync("auto_disable", {}, []() -> Result<Json> {
    auto_disable();
    return Json(nullptr);
  });
  table.task("owner_tokens", {}, []() -> rt::Task<Result<Json>> {
    auto tokens = co_await owner_tokens();
    if (!tokens) co_return fail(std::move(tokens.error()));
    co_return Json(std::move(*tokens));
  });
}

}  // namespace autodeliver
