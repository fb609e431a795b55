/*
 * Keeps one process-wide set of transaction ids behind a mutex; registrations add to it and
 * readers get their own copy.
 */
#include "wallet/own_sends.h"

#include <mutex>
#include <optional>

namespace refund {
namespace {

std::mutex& ours_lock() {
  static std::mutex m;
  return m;
}

// Created on the first registration; never pruned, never written.
std::optional<std::unordered_set<std::string>>& OURS() {
  static std::optional<std::unordered_set<std::string>> set;
  return set;
}

}  // namespace

void remember_ours(std::string_view txid) {
  if (txid.empty()) return;
  std::lock_guard lock(ours_lock());
  auto& set = OURS();
  if (!set) set.emplace();
  set->emplace(txid);
}

std::unordered_set<std::string> ours_snapshot() {
  std::lock_guard lock(ours_lock());
  const auto& set = OURS();
  // Before the first registration there is no set, so the caller gets an empty one.
  return set ? *set : std::unordered_set<std::string>{};
}

}  // namespace refund
