// Whole sends cut short: killed at every call, or power-cut after every call,
// then retried, with the records checked against what the node paid. The
// send is given as steps, so the same suites run our recorder stand-in for
// the node and, later, the program's own send command.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/core.h"

namespace journal_test {

// What a send and its acknowledgement said in a process of their own, and
// how that process ended.
struct Fresh {
  std::string said;              // "paid <txid>", "refused <text>", …
  int status = 0;                // as waitpid(2) gives it
  std::vector<std::string> log;  // the numbered calls, when it ran to the end
};

// One whole send as the program makes it: open, node call, record the
// transaction id, acknowledge. Set up in a folder of its own.
struct SendSteps {
  std::filesystem::path ledger;  // the journal's folder
  std::string kind = "send";
  // The intent the journal records for a request id.
  std::function<std::string(const std::string& id)> intent;
  // Pays the payout of `id`: its transaction id or the error text. Calls
  // point(kBeforeNode) and point(kAfterNode) around the node call.
  std::function<Result<std::string>(const std::string& id)> send;
  std::function<Result<void>(const std::string& id)> ack;
  // The transactions the node committed for `id`.
  std::function<std::vector<std::string>(const std::string& id)> node_txids;
  // Runs the send of `id` and its acknowledgement in a new process, stopped
  // before call `stop_at` (0: never; with `tear`, a write there is half made
  // first). Unset: a fork of this process, which suits sends that start no
  // threads; a send that runs on the program's runtime needs a new program.
  std::function<Fresh(const std::string& id, long stop_at, bool tear)> fresh;
};

// The send of `id` and its acknowledgement in this process, with the calls
// tapped, stopped before call `stop_at` as above: what a new process runs.
Fresh run_here(const SendSteps& steps, const std::string& id, long stop_at, bool tear);

// Makes the steps of a send in `folder` (which exists and is empty). The
// ledger must sit in a folder of its own below `folder`, "app" for instance,
// for the power-cut suite to model; the node keeps its state outside it.
using MakeSteps = std::function<SendSteps(const std::filesystem::path& folder)>;

// The whole of a crash test's child program (tests/<folder>/programs): reads
// the request file named by its one argument ({"folder", "id", "stop_at",
// "tear", "result"}), runs the send of the steps `make` gives for the folder,
// writes {"said", "log"} to the result file, and ends without destructors
// (the runtime's threads are still parked on its state).
int child_main(int argc, char** argv, const MakeSteps& make);

// Kills the send at every journal call and on both sides of the node call
// (and, at each write, after half of it), then retries from fresh processes:
// the same request, then a new one. At most one transaction per request ever;
// a retry of a paid request answers its transaction id or the unconfirmed
// sentence; every transaction stays covered by a record. With `shards` > 1
// only every shards-th point from `shard` on is tried, so that a slow send
// can be spread over several tests that run side by side.
void kill_at_every_point(const MakeSteps& make, int shard = 0, int shards = 1);

// Fails each call of the send in turn (EIO) and retries in this process, with
// the same promises as above.
void fail_at_every_call(const MakeSteps& make);

// Power-cuts the send after every call, under every order in which its
// unflushed entry changes may have reached the disk, and checks what comes
// back. With `earlier_payout` the ledger already holds a closed payout;
// otherwise the send is the first and makes the ledger folder.
void cut_power_at_every_point(const MakeSteps& make, bool earlier_payout);

// The records in `ledger` against the node: no torn done record, a pending
// record that is one of the payouts (or a cut-short prefix of one, which
// blocks), every transaction covered by its done record or the pending record.
void expect_sound_records(const std::filesystem::path& ledger, const std::string& kind,
                          const std::function<std::string(const std::string&)>& intent,
                          const std::vector<std::string>& ids,
                          const std::function<std::vector<std::string>(const std::string&)>& node_txids);

// Our stand-in for the node: each payment is a line "<id> <txid>" appended to
// a file and flushed, as a node commits a transaction for good.
class RecorderNode {
 public:
  explicit RecorderNode(std::filesystem::path log) : log_(std::move(log)) {}
  std::string pay(const std::string& id) const;
  std::vector<std::string> txids(const std::string& id) const;

 private:
  std::filesystem::path log_;
};

// The send of the journal's own callers, against a RecorderNode: ledger
// folder/"app"/"payouts", node log folder/"node.log". Closed in two steps
// (record, then acknowledge) as kind "send"; or, with `at_once`, in one
// (complete) as kind "sale", with nothing left to acknowledge.
SendSteps recorder_steps(const std::filesystem::path& folder, bool at_once = false);

}  // namespace journal_test
