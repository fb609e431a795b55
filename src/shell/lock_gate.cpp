#include "shell/lock_gate.h"

#include <atomic>

namespace lock_gate {
namespace {

// Read on every command from any thread; put in once at start.
std::atomic<Check> g_check{nullptr};

}  // namespace

void use_check(Check check) noexcept { g_check.store(check); }

bool allows(std::string_view command) noexcept {
  const Check check = g_check.load();
  return check == nullptr || check(command);
}

}  // namespace lock_gate
