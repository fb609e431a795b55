// The payout journal: every payout out of the node wallet is paid once.
//
// Before a payout is sent its caller opens it under a kind and a request id,
// with the bytes that say what is paid (the intent): "<kind>.pending" in the
// ledger folder. Once the node has given a transaction id the caller records
// it in "<kind>-<id>.done"; a repeat of the same request is answered from
// there instead of paying again. While a payout of a kind is open, no other
// payout of that kind opens; wherever the journal cannot prove the previous
// payout settled, it refuses with kUnconfirmed and leaves the records for the
// owner to look over. The only open payout the journal closes on its own is
// one its done record proves sent and recorded.
//
// Every file-system call goes through the file_ops seam (use_file_ops), so
// tests can fail, stop or power-cut the journal at any call. All calls block.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/core.h"

namespace file_ops {
class Ops;
}

namespace payout_guard {

// The refusal the owner sees whenever a previous payout may be in flight.
inline constexpr std::string_view kUnconfirmed =
    "이전 지급 결과가 미확인입니다. 재송금하지 말고 거래 내역과 지급 기록을 대표에게 확인받아 주세요.";

// One open payout, owned by the caller that opened it. Dropping it without
// complete or abandon_unsent leaves its pending record on disk on purpose:
// that is how a payout whose outcome is unknown keeps its kind blocked.
struct Pending {
  std::filesystem::path pending_path;  // "<kind>.pending"
  std::filesystem::path done_path;     // "<kind>-<id>.done"
  std::string intent;

  // Records the transaction id and closes the payout.
  Result<void> complete(std::string_view txid) &&;
  // Records the transaction id; the payout stays open until acknowledge.
  Result<void> complete_waiting_ack(std::string_view txid) const;
  // Nothing was broadcast: closes the payout without a done record.
  Result<void> abandon_unsent() &&;
};

// `begin` found this request already paid.
struct AlreadyPaid {
  std::string txid;  // as the node gave it
};

// `begin` opened the payout; the caller sends now.
struct Opened {
  Pending pending;
};

using Begin = std::variant<AlreadyPaid, Opened>;

// Opens a payout of `kind` under `id` in `folder`, creating the folder. An
// open payout whose done record already holds its own intent (sent and
// recorded, never acknowledged) is closed first instead of blocking.
Result<Begin> begin(const std::filesystem::path& folder, std::string_view kind, std::string_view id,
                    std::string_view intent);

// Closes a payout recorded with complete_waiting_ack. Success also when it is
// already closed.
Result<void> acknowledge(const std::filesystem::path& folder, std::string_view kind, std::string_view id);

// The transaction id of a finished payout, nothing when it never finished.
// Reads only.
Result<std::optional<std::string>> receipt(const std::filesystem::path& folder, std::string_view kind,
                                           std::string_view id, std::string_view intent);

// Whether any payout of `kind` under `id` is on record, whatever its intent:
// finished, or the kind's open one. A record that cannot be read counts as
// one (it may have been sent). Reads only.
Result<bool> recorded(const std::filesystem::path& folder, std::string_view kind, std::string_view id);

// The request id of the kind's open payout, nothing when none is open. A
// pending record that cannot be read or understood is an error (kUnconfirmed):
// whoever asks must treat that payout as possibly sent. Reads only.
Result<std::optional<std::string>> open_payout(const std::filesystem::path& folder, std::string_view kind);

// The kind's open payout as it was opened, so a caller that finds it proven
// sent after a restart can complete it; nothing when none is open. An
// unreadable record is kUnconfirmed, as above. Reads only.
struct OpenRecord {
  std::string id;
  std::string intent;
};
Result<std::optional<OpenRecord>> open_record(const std::filesystem::path& folder, std::string_view kind);
// The open payout of an open_record, to complete or abandon.
Pending pending_of(const std::filesystem::path& folder, std::string_view kind, const OpenRecord& open);

// The right to change the records of one kind: "<kind>.guard", made
// exclusively. A second taker is refused, never kept waiting. Neither taking
// nor releasing flushes anything: a guard excludes live processes only.
// Released on destruction (the file is removed).
class MutationGuard {
 public:
  static Result<MutationGuard> take(const std::filesystem::path& folder, std::string_view kind);

  MutationGuard(MutationGuard&& other) noexcept;
  MutationGuard& operator=(MutationGuard&&) = delete;
  MutationGuard(const MutationGuard&) = delete;
  MutationGuard& operator=(const MutationGuard&) = delete;
  ~MutationGuard();

  // Removes the guard file now rather than at destruction.
  void release();
  const std::filesystem::path& path() const { return path_; }

 private:
  explicit MutationGuard(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;  // empty once released
};

// A non-blocking exclusive flock on "<name>.lock" in `folder`, so one process
// at a time runs a guarded job. The lock belongs to the open file: a second
// take fails even in the same process. The lock file is never emptied or
// removed.
class ProcessLock {
 public:
  static Result<ProcessLock> take(const std::filesystem::path& folder, std::string_view name);

  ProcessLock(ProcessLock&& other) noexcept;
  ProcessLock& operator=(ProcessLock&&) = delete;
  ProcessLock(const ProcessLock&) = delete;
  ProcessLock& operator=(const ProcessLock&) = delete;
  ~ProcessLock();

 private:
  explicit ProcessLock(int file) : file_(file) {}
  int file_;  // -1 once moved from
};

// Crash-safe write of a private file: a 0600 temporary beside the target
// ("<stem>.tmp-<pid>-<nanos>"), flushed, renamed over the target, folder
// flushed. Missing folders are created. A failure leaves the old content and
// no temporary.
Result<void> atomic_write(const std::filesystem::path& path, std::string_view content);

// Flushes the folder that holds `path`.
Result<void> sync_parent(const std::filesystem::path& path);

// The calls the journal makes from now on; nullptr restores the system's.
// Answers the ones in force before. For tests.
file_ops::Ops* use_file_ops(file_ops::Ops* ops);

}  // namespace payout_guard
