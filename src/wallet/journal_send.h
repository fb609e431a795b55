// One node call that moves coins or assets, made at most once: the payout is
// opened in the journal, the node is asked once, and only a refusal the node
// certainly gave closes the payout unsent. What comes back is either the
// transaction of an earlier, finished call, or the node's answer with the
// still open payout, for the caller to read and record.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

#include "common/core.h"
#include "common/json.h"
#include "shell/rt.h"
#include "shell/zibo_lifecycle.h"
#include "wallet/payout_guard.h"

namespace journal_send {

// The call was made and answered. `quit_guard` keeps the program from
// finishing its quit until the caller has recorded the outcome.
struct Answered {
  Json answer;
  payout_guard::Pending pending;
  zibo_lifecycle::Transfer quit_guard;
};

// The same request had finished before: its transaction, nothing asked.
struct Finished {
  std::string txid;
};

using Outcome = std::variant<Finished, Answered>;

// Opens `kind`/`id` with `intent` in `folder` and calls `method` once. Fails
// while the program quits, when the journal refuses (a payout of the kind is
// open), with the node's sentence after a certain refusal (the payout closed
// unsent), and with the node's sentence followed by `unknown_advice` when the
// call may have gone through (the payout stays open and blocks its kind).
rt::Task<Result<Outcome>> call_once(std::filesystem::path folder, std::string kind, std::string id,
                                    std::string intent, std::string method, Json params,
                                    std::string unknown_advice);

}  // namespace journal_send
