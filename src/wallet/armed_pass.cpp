#include "wallet/armed_pass.h"

#include <mutex>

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

}  // namespace autodeliver
