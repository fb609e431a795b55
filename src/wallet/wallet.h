// The node wallet's pass phrase: encrypt, change, unlock for a time, lock, and its state.
//
// The pass phrase lives only in the node; this module keeps nothing. Pass
// phrases taken from a command are overwritten once the command is done and
// never written to a log.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/core.h"
#include "node/vezav.h"
#include "shell/rt.h"

namespace lib {
class Table;
}

namespace wallet {

// {"encrypted", "unlocked", "unlocked_until"}, or the gateway's text.
rt::Task<Result<Json>> encryption_state();

// Closes the wallet ("walletlock"); the gateway's text on failure, also for a
// wallet that was never encrypted.
rt::Task<Result<void>> lock_wallet();

// Puts a first pass phrase on the wallet; the node then encrypts and stops.
// {"encrypted": true, "node_stopped": true, "sure"}: "sure" is false when the
// reply was lost on the way, so the outcome must be read from the node once it
// is back. A refusal by the node, or a request that never reached it, is an
// error, not a lost reply.
rt::Task<Result<Json>> encrypt_wallet(std::string passphrase, std::string confirm);

// Replaces the pass phrase; the node keeps running.
rt::Task<Result<void>> change_passphrase(std::string old_pass, std::string new_pass, std::string confirm);

// Opens the wallet for 10 to 3600 seconds and leaves it to the node to close it.
rt::Task<Result<void>> unlock_for(std::string passphrase, std::int64_t seconds);

// The owner's sentence for a refused unlock: a wrong pass phrase (-14) or anything else.
std::string unlock_failure_message(const vezav::RpcFailure& failure);

// Overwrites a secret's bytes and empties it.
void wipe_secret(std::string& secret);
inline void wipe_secret(std::optional<std::string>& secret) {
  if (secret) wipe_secret(*secret);
}

// Wipes the pass phrases a command holds on every way out of it.
class Scrub {
 public:
  template <class... S>
  explicit Scrub(S*... secrets) : wipe_([=] { (wipe_secret(*secrets), ...); }) {}
  ~Scrub() { wipe_(); }
  Scrub(const Scrub&) = delete;
  Scrub& operator=(const Scrub&) = delete;

 private:
  std::function<void()> wipe_;
};

// Length in Unicode scalar values, as the pass-phrase rules count it.
std::size_t char_count(std::string_view text);

// The desktop commands of this module.
void register_commands(lib::Table& table);

}  // namespace wallet
