#include "desktop/app_lock_commands.h"

#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <mutex>
#include <utility>

#include "backup/lockbox.h"
#include "common/json.h"
#include "common/secret.h"
#include "desktop/app_lock.h"
#include "node/vezav.h"
#include "wallet/identity.h"
#include "wallet/send.h"

namespace app_lock {
namespace {

// What the node says about the wallet's pass phrase.
enum class Wallet { encrypted, plain, undetermined };

rt::Task<Wallet> wallet_kind() {
  auto st = co_await vezav::wallet_lock_state();
  if (!st || !st->is_object()) co_return Wallet::undetermined;
  auto it = st->find("encrypted");
  if (it == st->end() || !it->is_boolean()) co_return Wallet::undetermined;
  co_return it->get<bool>() ? Wallet::encrypted : Wallet::plain;
}

rt::Task<bool> backup_pass_damaged() {
  auto job = [] { return !lockbox::pass_read_checked().has_value(); };
  co_return co_await rt::blocking(std::move(job));
}

rt::Task<bool> backup_pass_set() {
  auto job = [] {
    const Json st = lockbox::backup_pass_state();
    auto it = st.find("set");
    return it != st.end() && it->is_boolean() && it->get<bool>();
  };
  co_return co_await rt::blocking(std::move(job));
}

// One unlock attempt at a time: the second waits for the first's count, so a
// burst of attempts cannot all pass the wait before any is counted.
rt::Semaphore& attempt_gate() {
  static rt::Semaphore gate(1);
  return gate;
}

enum class Check { right, wrong, unanswered };

// The node checks the wallet pass phrase by opening the wallet for two
// seconds; it is locked again at once. No other operation of ours opens or
// locks the wallet meanwhile, so this never locks it under one of them.
rt::Task<Check> check_wallet_pass(std::string pass) {
  auto outcome = std::make_shared<Check>(Check::unanswered);
  sends::Operation op = [pass = std::move(pass), outcome]() -> rt::Task<Result<Json>> {
    auto opened = co_await vezav::call_rpc_detailed("walletpassphrase", vezav::array_of(pass, 2));
    if (opened) {
      *outcome = Check::right;
      auto relocked = co_await vezav::call_rpc("walletlock", Json::array());
      if (!relocked) {
        std::fprintf(stderr, "암호를 확인한 뒤 지갑을 다시 잠그지 못했어요: %s\n", relocked.error().c_str());
        std::fflush(stderr);
      }
    } else if (opened.error().code && *opened.error().code == -14) {
      *outcome = Check::wrong;
    }
    co_return Json(nullptr);
  };
  auto job = sends::with_wallet_alone(std::move(op));
  (void)co_await std::move(job);
  co_return *outcome;
}

lockbox::PassVerdict backup_check(std::string pass) {
  return lockbox::pass_verdict(pass);
}

rt::Task<Result<Json>> verified(std::string_view by) {
  auto job = [] { return release(); };
  auto released = co_await rt::blocking(std::move(job));
  if (!released) co_return fail(std::move(released.error()));
  Json out = Json::object();
  out["locked"] = false;
  out["verified_by"] = std::string(by);
  out["no_secret"] = by == "none";
  co_return out;
}

Result<Json> wrong_attempt() {
  (void)note_wrong_attempt();
  return fail(std::string(kWrong));
}

Json only_unlocked() {
  Json out = Json::object();
  out["locked"] = false;
  return out;
}

}  // namespace

rt::Task<Result<void>> require_secret_to_lock() {
  if (is_locked()) co_return Result<void>{};
  const Wallet w = co_await wallet_kind();
  const bool backup = co_await backup_pass_set();
  if (w == Wallet::plain) co_return fail(std::string(kNeedsWalletPass));
  if (w == Wallet::encrypted || backup) co_return Result<void>{};
  co_return fail(std::string(kCannotTellToLock));
}

rt::Task<Result<Json>> lock_now(std::string reason) {
  if (reason != "manual" && reason != "store") co_return fail(std::string(kBadReason));
  if (reason == "store") {
    auto allowed = co_await require_secret_to_lock();
    if (!allowed) co_return fail(std::move(allowed.error()));
  }
  auto job = [reason] { return lock(reason); };
  auto locked = co_await rt::blocking(std::move(job));
  if (!locked) co_return fail(std::move(locked.error()));
  co_return lock_view(*locked);
}

rt::Task<Result<Json>> unlock(std::optional<std::string> passphrase, std::optional<std::string> words_pass) {
  const std::string pass = passphrase.value_or(std::string());
  if (!is_locked()) co_return only_unlocked();
  auto permit = co_await attempt_gate().acquire();
  // An attempt before this one may have unlocked already.
  if (!is_locked()) co_return only_unlocked();
  if (const std::int64_t left = wait_left(); left > 0)
    co_return fail(std::string(kWaitPrefix) + std::to_string(left) + std::string(kWaitSuffix));

  Wallet w = co_await wallet_kind();
  if (w == Wallet::encrypted) {
    if (pass.empty()) co_return fail(std::string(kNeedWalletPass));
    const Check c = co_await check_wallet_pass(pass);
    if (c == Check::right) co_return co_await verified("wallet");
    if (c == Check::wrong) co_return wrong_attempt();
    w = Wallet::undetermined;
  }

  // The backup pass decides. A damaged envelope was still set by the owner:
  // never "nothing set", and never a wrong pass phrase either.
  lockbox::PassVerdict verdict = lockbox::PassVerdict::none;
  if (pass.empty()) {
    if (co_await backup_pass_damaged())
      verdict = lockbox::PassVerdict::damaged;
    else if (co_await backup_pass_set())
      verdict = lockbox::PassVerdict::mismatch;
  } else {
    auto job = [pass] { return backup_check(pass); };
    verdict = co_await rt::blocking(std::move(job));
  }
  if (verdict == lockbox::PassVerdict::matches) co_return co_await verified("backup");
  if (verdict == lockbox::PassVerdict::damaged && w == Wallet::plain) {
    if (pass.empty()) co_return fail(std::string(kEnvelopeDamaged));
    std::string typed_pass = words_pass ? std::move(*words_pass) : std::string();
    if (words_pass) secret::wipe(*words_pass);
    auto job = identity::words_match(pass, std::move(typed_pass));
    const std::optional<bool> same = co_await std::move(job);
    if (!same) co_return fail(std::string(identity::kWordsUnreadable));
    if (*same) co_return co_await verified("words");
    (void)note_wrong_attempt();
    co_return fail(std::string(identity::kWordsWrong));
  }
  if (w == Wallet::plain) {
    if (verdict == lockbox::PassVerdict::none) co_return co_await verified("none");
    if (pass.empty()) co_return fail(std::string(kNeedPass));
    co_return wrong_attempt();
  }
  // Only the node could check anything now: a damaged envelope proves nothing either way.
  if (verdict == lockbox::PassVerdict::none || verdict == lockbox::PassVerdict::damaged || pass.empty())
    co_return fail(std::string(kCannotVerify));
  co_return wrong_attempt();
}

rt::Task<Json> lock_state() {
  const State s = state();
  auto info = co_await vezav::wallet_lock_state();
  const bool backup = co_await backup_pass_set();
  Json out = lock_view(s);
  out["wallet_encrypted"] = nullptr;
  if (info && info->is_object()) {
    if (auto it = info->find("encrypted"); it != info->end() && it->is_boolean())
      out["wallet_encrypted"] = *it;
  }
  out["backup_pass"] = backup;
  out["backup_pass_damaged"] = co_await backup_pass_damaged();
  co_return out;
}

keyring::Item witness_item(const std::filesystem::path& folder) {
  keyring::Item item;
  item.schema = "kr.sablewick.app-lock";
  item.attribute = "folder";
  item.value = folder.lexically_normal().string();
  item.label = "Sablewick 앱 잠금";
  return item;
}

void use_keyring_witness(const std::filesystem::path& folder) {
  struct Shared {
    keyring::Item item;
    std::mutex mu;  // one keyring write at a time, always the newest
    std::uint64_t wanted = 0;
    bool wanted_locked = false;
    std::uint64_t written = 0;
    bool warned = false;  // a computer without a keyring hears it once
  };
  auto shared = std::make_shared<Shared>();
  shared->item = witness_item(folder);
  // Asked at once, so the answer is usually in by the first load (which
  // needs it only when the lock file is missing).
  auto answer = std::make_shared<std::promise<std::optional<bool>>>();
  std::shared_future<std::optional<bool>> said = answer->get_future().share();
  rt::post_waiting([shared, answer] {
    const keyring::Found found = keyring::search(shared->item);
    if (!found.reached) {
      answer->set_value(std::nullopt);
    } else if (found.secret) {
      answer->set_value(*found.secret == "locked");
    } else {
      // Filed but closed: it may well say locked.
      answer->set_value(found.locked);
    }
  });
  Witness w;
  w.said_locked = [said]() -> std::optional<bool> {
    // A keyring that does not answer soon counts as absent.
    if (said.wait_for(std::chrono::seconds(3)) != std::future_status::ready) return std::nullopt;
    return said.get();
  };
  w.note = [shared](bool locked) {
    {
      std::lock_guard lock(shared->mu);
      ++shared->wanted;
      shared->wanted_locked = locked;
    }
    rt::post_waiting([shared] {
      std::lock_guard lock(shared->mu);
      if (shared->written == shared->wanted) return;
      if (!keyring::store(shared->item, shared->wanted_locked ? "locked" : "unlocked") && !shared->warned) {
        shared->warned = true;
        std::fprintf(stderr, "잠금 기록을 키링에 남기지 못했어요. 잠금 파일만으로 잠금을 지킵니다.\n");
        std::fflush(stderr);
      }
      shared->written = shared->wanted;
    });
  };
  use_witness(std::move(w));
}

void register_commands(lib::Table& table) {
  use_wallet_locker([] {
    rt::spawn([]() -> rt::Task<void> { (void)co_await vezav::call_rpc("walletlock", Json::array()); }());
  });
  table.task("app_lock_now", {"reason"}, [](std::string reason) -> rt::Task<Result<Json>> {
    auto job = lock_now(std::move(reason));
    co_return co_await std::move(job);
  });
  table.task("app_unlock", {"passphrase", "wordsPass"},
             [](std::optional<std::string> passphrase, std::optional<std::string> words_pass) -> rt::Task<Result<Json>> {
               auto job = unlock(std::move(passphrase), std::move(words_pass));
               co_return co_await std::move(job);
             });
  table.task("app_lock_state", {}, []() -> rt::Task<Result<Json>> {
    auto job = lock_state();
    co_return co_await std::move(job);
  });
}

}  // namespace app_lock
