// The lock of the whole app. While locked, only the commands of the allow-list
// run, from every window, and the phone routes, pairing, LAN and store-key
// commands that move money or keys refuse. The lock survives restarts through
// "app-lock.json" in the app folder; before the program names that folder the
// lock lives in memory only (the libraries' own tests run that way).
//
// Every change is numbered and the file is written by one writer that always
// writes the newest state, so a lock racing a release ends with whichever came
// last, also after a restart. A second witness in the desktop's keyring (put
// in by the lock's commands) says whether a lock existed, so deleting the file
// does not unlock; someone working as this same user can still remove both.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/core.h"

namespace file_ops {
class Ops;
}

namespace app_lock {

inline constexpr std::string_view kFileName = "app-lock.json";
// The wrong-attempt count and the wait, kept apart so a restart does not zero them.
inline constexpr std::string_view kTriesFileName = "app-lock-tries.json";
inline constexpr std::string_view kWriteFailed = "잠금 상태를 저장하지 못했어요.";

// The lock as stored and shown: a reason ("manual", "store" or "standby") and
// the Unix second its locked period began, both only while locked.
struct State {
  bool locked = false;
  std::optional<std::string> reason;
  std::optional<std::int64_t> since;
  friend bool operator==(const State&, const State&) = default;
};

// Names the app folder that holds the lock's files; once, at start, before
// anything reads the lock. The first use after it loads the files.
void use_folder(std::filesystem::path folder);

// Once at start, before any command runs: loads the lock and from then on
// sends its changes to the windows and the change hooks.
void setup();

bool is_locked() noexcept;
State state();

// Locks for `reason` ("store", "standby"; anything else is "manual"). A second
// lock keeps the first since. The lock holds in memory even when the file
// could not be written; the answer is then kWriteFailed. The node wallet is
// asked to lock too (through the hook the lock's commands put in).
Result<State> lock(std::string_view reason);

// Unlocks and clears the wrong-attempt count; kWriteFailed when the file
// could not be written (the unlock holds in memory anyway).
Result<void> release();

// For tests of the code that consults the lock: changes it in memory only
// (no file, no events). Locking counts towards the epoch like lock().
void set_locked(bool locked) noexcept;

// The lock's state and how many times it has been locked so far, read together.
// A flow that asks the owner and then acts keeps the epoch from before it asked,
// so a lock that came and went in between still stops it.
struct Epoch {
  bool unlocked = true;
  std::uint64_t epoch = 0;
};
Epoch unlocked_epoch() noexcept;

// True only while unlocked now and never locked since `epoch` was read.
bool still_unlocked(std::uint64_t epoch) noexcept;

// Unlocked: true for every name. Locked: true only for the allow-list.
bool command_allowed(std::string_view command) noexcept;

// The allow-list, in its fixed order.
std::span<const std::string_view> allow_list() noexcept;

// {"locked", "reason", "since"}: what the pages see.
Json lock_view(const State& state);

// The current Unix time in whole seconds (0 before 1970), through the clock seam.
std::int64_t now();

// ---- the unlock back-off ----

// The wait after the n-th wrong attempt: none below 5, then 30 s doubling up
// to 900 s.
std::int64_t backoff_seconds(std::uint32_t failed_attempts) noexcept;

struct Tries {
  std::uint32_t failed = 0;
  std::int64_t retry_at = 0;  // Unix seconds; 0 when there is no wait
};
Tries tries();

// Seconds left before a secret may be checked again; 0 when there is no wait.
std::int64_t wait_left();

// Counts a wrong attempt, sets the wait and writes both to their own file
// (a failed write keeps them in memory). Answers the new count and wait.
Tries note_wrong_attempt();

// ---- hooks and seams ----

// Runs after every lock and release, once setup() has run (the display modes
// follow the lock through it). Hooks are kept for the life of the process.
void on_change(std::function<void()> hook);

// Sends an event with its payload to every window; set by the program.
// Nothing is sent before setup().
using Emitter = std::function<void(std::string_view event, const Json& payload)>;
void use_emitter(Emitter emitter);

// Sends "app-lock-refused" with the refusal text to every window (a lock
// asked for outside the main page, refused for want of a secret).
void tell_refused(std::string_view refusal);

// Asks the node wallet to lock, without waiting; set by the lock's commands.
void use_wallet_locker(std::function<void()> locker);

// The keyring witness of the lock. `said_locked` answers whether the last
// state it holds was locked (none when the keyring did not answer); it is
// asked only when the file is missing. `note` records a state written to the
// file and must not block.
struct Witness {
  std::function<std::optional<bool>()> said_locked;
  std::function<void(bool locked)> note;
};
void use_witness(Witness witness);

// Replaces the clock (nullptr: the system's).
void use_clock(std::function<std::int64_t()> clock);

// Puts in the file calls of the lock's writes (nullptr: the system's again);
// answers the one replaced.
file_ops::Ops* use_file_ops(file_ops::Ops* ops);

// Forgets the loaded state, the folder and the hooks, so the next use loads
// again as a restart would (tests only).
void reset_for_tests();

}  // namespace app_lock
