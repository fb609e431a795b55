// The quit guard: while a coin- or asset-moving node call is under way the
// program does not finish quitting, and once quitting has begun no new moving
// call may start.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>

#include "common/core.h"

namespace zibo_lifecycle {

// The refusal while the program prepares to quit.
inline constexpr const char* kQuitting = "프로그램 종료를 준비하고 있어요.";

// One moving call in flight, for as long as it lives. Move-only.
class Transfer {
 public:
  Transfer(Transfer&& other) noexcept : live_(other.live_) { other.live_ = false; }
  Transfer& operator=(Transfer&& other) noexcept;
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  ~Transfer();

 private:
  friend std::expected<Transfer, std::string> begin_transfer();
  Transfer() = default;
  bool live_ = true;
};

// Admits one moving call, or refuses with kQuitting while quitting.
std::expected<Transfer, std::string> begin_transfer();

// The number of moving calls in flight.
std::uint64_t active();

// Whether quitting has begun; the quit flow sets and clears it (a quit for
// good stays).
bool quitting();
void set_quitting(bool quitting);

// Begins quitting when no moving call is in flight and quitting has not begun
// yet, in one step with the check; false otherwise.
bool start_quitting();

// Begins quitting for good, for a quit nobody is asked about: no new moving
// call may start from here on, and nothing withdraws it (not the quit
// dialog's cancel, not a page that died). Calls under way go on.
void quit_for_good();

// The wallet's lock in the quit flow's four words, from the node's
// {encrypted, unlocked, unlocked_until}: "unencrypted", "locked", "open", or
// "unknown" when the state could not be read.
std::string lock_word(const Result<Json>& state);

// Runs `exit` when quitting was prepared and no moving call is in flight,
// still under the quit lock so that nothing can slip in between.
Result<void> finish_quit(const std::function<void()>& exit);

}  // namespace zibo_lifecycle
