/*
 * Counts moving calls and holds the quit flags behind one mutex, so that each check and its update
 * are a single step. A call takes a Transfer from begin_transfer, and its destructor gives the
 * count back. start_quitting needs a count of zero, while set_quitting and quit_for_good act at
 * any count and leave it to finish_quit to refuse until the calls have ended.
 */
#include "shell/zibo_lifecycle.h"

#include <mutex>
#include <optional>

#include "common/json.h"

namespace zibo_lifecycle {
namespace {

// The quit state. A plain lock, held only for a check and an update, never
// while anything waits for the node.
struct Gate {
  bool quitting = false;
  bool for_good = false;
  std::uint64_t active = 0;
};

std::mutex g_lock;
Gate g_gate;

}  // namespace

Transfer& Transfer::operator=(Transfer&& other) noexcept {
  if (this != &other) {
    // The old value moves into a temporary whose destructor returns its count; overwriting live_
    // directly would leave that call counted and hold up quitting.
    Transfer dropped(std::move(*this));
    live_ = other.live_;
    other.live_ = false;
  }
  return *this;
}

Transfer::~Transfer() {
  if (!live_) return;
  std::lock_guard lock(g_lock);
  if (g_gate.active > 0) --g_gate.active;
}

std::expected<Transfer, std::string> begin_transfer() {
  std::lock_guard lock(g_lock);
  if (g_gate.quitting) return std::unexpected(std::string(kQuitting));
  ++g_gate.active;
  return Transfer();
}

std::uint64_t active() {
  std::lock_guard lock(g_lock);
  return g_gate.active;
}

bool quitting() {
  std::lock_guard lock(g_lock);
  return g_gate.quitting;
}

void set_quitting(bool quitting) {
  std::lock_guard lock(g_lock);
  // After quit_for_good, set_quitting(false) leaves quitting true.
  g_gate.quitting = quitting || g_gate.for_good;
}

void quit_for_good() {
  std::lock_guard lock(g_lock);
  g_gate.quitting = true;
  g_gate.for_good = true;
}

bool start_quitting() {
  std::lock_guard lock(g_lock);
  if (g_gate.quitting || g_gate.active > 0) return false;
  g_gate.quitting = true;
  return true;
}

std::string lock_word(const Result<Json>& state) {
  if (!state || !state->is_object()) return "unknown";
  auto flag = [&](const char* key) -> std::optional<bool> {
    auto it = state->find(key);
    if (it == state->end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
  };
  const auto encrypted = flag("encrypted");
  // A missing flag equals neither true nor false: {unlocked: false} alone gives "locked",
  // {encrypted: true} alone ends as "unknown".
  if (encrypted == false) return "unencrypted";
  const auto unlocked = flag("unlocked");
  if (unlocked == false) return "locked";
  if (encrypted == true && unlocked == true) return "open";
  return "unknown";
}

Result<void> finish_quit(const std::function<void()>& exit) {
  std::lock_guard lock(g_lock);
  if (!g_gate.quitting || g_gate.active != 0) return fail("종료 준비가 끝나지 않았어요.");
  exit();
  return {};
}

}  // namespace zibo_lifecycle
