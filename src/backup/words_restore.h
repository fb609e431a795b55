// Wallet restore from recovery words.
//
// The owner types the recovery words (and their pass phrase, if the wallet
// had one) and the node makes its wallet anew from them. The node does that
// only at a start that finds no "wallet.dat", with bip44=1, mnemonic= and
// mnemonicpassphrase= in its configuration; such a wallet knows no coins older
// than its birth until rescanblockchain has covered them (a pruned node
// rebuilds with -reindex instead). The restore is a chain of stages, each
// saved in the app folder's "words-restore.json" before the step it names, so
// a crash anywhere leaves a state that the next start can read and settle:
//
//   stopping       the node launch agent is held, "stop" sent, the node folder
//                  awaited free (at most 120 s); the node is held while BUSY.
//   set_aside      "wallet.dat" renamed to "wallet.dat.before-words-YYYYMMDD-
//                  HHMMSS" (the state's `aside`, null when there was none),
//                  under RESTORE_BUSY, the session lock and the node folder
//                  guard; node held.
//   creating       ravend started offline with -conf=<named pipe>; held.
//   created        the node answers with the new wallet; free.
//   waiting_rescan checked; the node restarted normally (a pruned node:
//   / reindexing   "words-reindex" marked, so the next start passes -reindex).
//   rescanning     RESCAN set while our rescanblockchain [0] runs; the gateway
//                  lets only "stop" and "abortrescan" through (kRescanHold).
//   rescanned, undone, closed   settled.
//   undoing        undo(aside) running; held. The aside's inode is saved
//                  first: after a crash, a "wallet.dat" with that inode is
//                  the old wallet back, any other is still the restored one.
//
// The state file: {stage, aside, plan ("rescan" or "prune"), network ("main",
// "test", "regtest"), first_receive, first_change, agent_held, log_offset,
// aborted, last_error, stage_at, aside_inode (0 or absent: unknown)}. It
// never holds a word or the pass phrase.
//
// The words and the pass phrase live only in buffers that are wiped: the
// command's arguments are wiped once read, and the words reach the node only
// through a 0600 named pipe in a fresh 0700 folder ".words-restore-<random>" of
// the app folder, written once while the launcher runs and removed on every
// path. They are never written to a file, logged, put on a command line or
// answered. A pass phrase a configuration line cannot carry (a "#", a line
// break, spaces at either end, over 256 bytes) is refused.
//
// Commands (all refusals are the owner's Korean sentences):
//   words_restore_preflight {words, passphrase?}: checks the words and the
//     node configuration (disablewallet, a wallet= other than wallet.dat, the
//     pass phrase), derives the first 20 receive and 20 change addresses for
//     the owner to compare, and asks the node (when it answers) whether the
//     first receive address is already its own. Answers {receive, change,
//     plan, network, node_running, wallet_exists, already_this_wallet, proof
//     ("wallet", "backup", "none" or "unavailable": what start will ask for),
//     stage, proof_words (true when the backup pass phrase's file is damaged
//     and the node answers for a plain wallet: the current wallet's own
//     recovery words, and their pass phrase if it has one, are the proof)}.
//     Changes nothing.
//   words_restore_start {words, passphrase?, walletPass?, wordsPass?}: admitted at "",
//     closed, undone, an interrupted stopping, and set_aside / creating /
//     created ("다시 하기"); refuses words the node already runs; proves the
//     owner (walletfile::reauth_for_restore, with its shared back-off; a
//     start again whose node is down asks for no proof, since the owner's
//     wallet is set aside already), then runs stopping → set_aside →
//     creating → created. A stop that takes over 120 s leaves everything as
//     it was; a failure after the set-aside stops the offline node and saves
//     set_aside with the reason in last_error. A start again moves the
//     unchecked words wallet to a "from-words" name and keeps the old aside.
//     Answers {stage, first_receive, first_change}.
//   words_restore_check: at created, the saved first receive and change
//     addresses must be the node's own at m/44'/{175 or 1}'/0'/{0 or 1}/0
//     (else the mismatch refusal, the stage staying created); then the
//     offline node is stopped (one that will not stop leaves the stage at
//     created) and a normal restart (start_normal) awaited until the node
//     answers.
//     Answers {match: true, stage ("waiting_rescan" or "reindexing"), plan}.
//   words_restore_rescan: at waiting_rescan or an interrupted rescanning,
//     starts rescanblockchain [0] in the background (posted to the node
//     straight, without a time limit) and answers at once {stage,
//     to_height}; its end saves rescanned, or waiting_rescan with aborted
//     (an abort) or last_error (any other end, a stop of the node too).
//   words_restore_status (allowed while the app is locked): the saved stage
//     with this process's flags; while rescanning, the last "Still
//     rescanning. At block N. Progress=P" line past `log_offset` (at most the
//     last 64 KiB are read, no node call). Answers {stage, plan, busy,
//     rescanning, interrupted, aborted and last_error (how the last rescan
//     ended), node_running (for an interrupted rescanning: whether the node
//     still runs, and so may still search; else null), progress, at_block,
//     aside, hold, wallet_encrypted, can {start, check, rescan, undo, abort,
//     close}}.
//   words_restore_undo: from set_aside to rescanned or reindexing (and an
//     interrupted undoing), with an aside known: the agent held, the node
//     stopped, undoing, the set-aside wallet back as "wallet.dat" (the
//     restored one kept under a "from-words" name), undone, "words-reindex"
//     dropped, the node started and the agent put back. Answers {stage,
//     kept (that name, or null when there was no restored wallet)}.
//   words_restore_abort: while rescanning, "abortrescan". Answers {aborted}.
//   words_restore_close: settles a finished or interrupted restore as closed.
//
// What the rest of the program meets of it — the flags and the saved stage
// that keep the node, the node log and other restores out of its way — lives
// below the node in node/words_restore_state.h; below here are the careful
// moves its set-aside and undo make. The undo's locked entry
// point lives with the wallet files (walletfile.h), above the restore locks
// it runs under; the commands live in words_restore_commands.h.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/core.h"
#include "node/words_restore_state.h"

namespace words_restore {

// Renames `from` to `to` only while nothing is at `to`; the failure is a
// sentence with the system's reason.
Result<void> move_no_clobber(const std::filesystem::path& from, const std::filesystem::path& to);

// UTC seconds; tests give a fixed clock.
using Clock = std::function<std::time_t()>;

// "wallet.dat.from-words-" and the UTC stamp YYYYMMDD-HHMMSS of `t`.
std::string from_words_name(std::time_t t);

// The undo's job in the held node folder `dir` (its canonical path): the
// wallet there, when there is one, moves aside to a fresh "from-words" name
// (a taken name gets "-2", "-3", ... with a fresh stamp), then the set-aside
// wallet `aside` becomes "wallet.dat". Neither move replaces a file. The
// name the restored wallet moved to goes to `kept` (when given; empty when
// there was none).
Result<void> undo_in(const std::filesystem::path& dir, std::string_view aside, const Clock& now = {},
                     std::string* kept = nullptr);

// ---------------------------------------------------------------------------
// The whole saved state, as the flow writes it.

struct Saved {
  std::string stage;
  std::optional<std::string> aside;
  std::string plan;     // "rescan" or "prune"
  std::string network;  // "main", "test" or "regtest"
  std::string first_receive;
  std::string first_change;
  bool agent_held = false;
  std::uint64_t log_offset = 0;
  bool aborted = false;
  std::string last_error;
  std::time_t stage_at = 0;
  std::uint64_t aside_inode = 0;  // the aside's, saved as the undo begins; 0: unknown
};

// The saved state of `data_folder`, or nothing as read_state.
std::optional<Saved> read_saved(const std::filesystem::path& data_folder);
// Writes it crash-safe (0600).
Result<void> write_saved(const std::filesystem::path& data_folder, const Saved& saved);

// "prune" when the node configuration's prune value is above 0, else "rescan".
std::string plan_for(std::optional<std::string_view> prune);

// The refusal of a recovery pass phrase that a configuration line cannot carry.
inline constexpr std::string_view kBadPassphrase =
    "비밀 문구에 # 이나 줄바꿈, 앞뒤 빈칸이 있거나 너무 길면(256바이트 초과) 노드에 전할 수 없어 되살리지 "
    "않았습니다.";
bool passphrase_fits(std::string_view passphrase);

// The last "Still rescanning. At block N. Progress=P" line of the log at
// `log` past byte `offset`, reading at most the last 64 KiB.
struct RescanProgress {
  std::int64_t at_block = 0;
  double progress = 0;
};
std::optional<RescanProgress> rescan_progress(const std::filesystem::path& log, std::uint64_t offset);

// What the owner may do now with a restore in `stage`, given this process's
// BUSY and RESCAN.
struct Can {
  bool start = false, check = false, rescan = false, undo = false, abort = false, close = false;
};
// A stopping or rescanning stage that no flow of this process runs any more.
bool interrupted(const Saved& saved, bool busy, bool rescan);
Can can_now(const Saved& saved, bool busy, bool rescan);

// ---------------------------------------------------------------------------
// The named pipe the creating start reads its configuration from.

// vezav.conf's lines (`conf_text`) without those of mnemonic,
// mnemonicpassphrase, bip44, wallet, connect, listen, dnsseed and upnp (also
// in their "no…" forms), then bip44=1, mnemonic=, mnemonicpassphrase= (when
// there is one), connect=0, listen=0, dnsseed=0, upnp=0. A secret text: the
// caller wipes it.
std::string pipe_conf(std::string_view conf_text, std::string_view words, std::string_view passphrase);

// A 0600 named pipe "conf" in a fresh 0700 folder ".words-restore-XXXXXX" of
// the app folder; the folder goes when the pipe is dropped.
class ConfPipe {
 public:
  static Result<ConfPipe> make(const std::filesystem::path& app_folder);
  ConfPipe(ConfPipe&& other) noexcept;
  ConfPipe& operator=(ConfPipe&&) = delete;
  ConfPipe(const ConfPipe&) = delete;
  ~ConfPipe();
  const std::filesystem::path& path() const { return fifo_; }

 private:
  ConfPipe() = default;
  std::filesystem::path folder_;
  std::filesystem::path fifo_;
};

// Writes `text` once into the pipe at `fifo` as soon as a reader opens it,
// trying while `reader_may_come` says so and at most until `give_up` (steady
// clock); then wipes `text`. Fails when no reader came.
Result<void> feed_pipe(const std::filesystem::path& fifo, std::string& text,
                       const std::function<bool()>& reader_may_come,
                       std::chrono::steady_clock::time_point give_up);

// The inode of the regular file at `path` (a link is not followed), or 0.
std::uint64_t inode_of(const std::filesystem::path& path);

// The refusal of an undo whose set-aside wallet `aside` is not in the node
// folder `dir`, saying what the folder holds now.
std::string kept_wallet_gone(const std::filesystem::path& dir, std::string_view aside);

// What a crash left in the held node folder `dir` for a restore saved at
// `saved`, settled before start or undo goes on: at set_aside, a named aside
// that is missing while "wallet.dat" exists means the set-aside rename never
// happened (answers ""); at undoing, it means the undo finished ("undone")
// only when "wallet.dat" is the aside's inode, and otherwise that the kept
// wallet is gone (kept_wallet_gone; nothing moves). At set_aside or
// creating, a "wallet.dat" beside an existing aside is an unchecked words
// wallet and moves to a fresh "from-words" name first. Answers the stage the
// restore is at now.
Result<std::string> settle_after_crash(const std::filesystem::path& dir, const Saved& saved, const Clock& now = {});

// Removes ".words-restore-*" folders and "words-restore.json.tmp-*"
// temporaries of the state a crash left in the app folder.
void sweep_pipes(const std::filesystem::path& app_folder);

}  // namespace words_restore
