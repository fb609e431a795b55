#include "wallet/payout_guard.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>

#include <sys/file.h>
#include <unistd.h>

#include "common/file_ops.h"

namespace payout_guard {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDiffers = "기존 지급 내용과 다릅니다. 대표 확인이 필요합니다.";
constexpr std::string_view kDiffersReading = "기존 지급 내용과 다릅니다.";
constexpr std::string_view kBadId = "지급 식별자가 올바르지 않습니다.";
constexpr std::string_view kBadIdShort = "지급 식별자 오류";
constexpr std::string_view kFolderFailed = "지급 기록 폴더 생성 실패";
constexpr std::string_view kPendingNotSaved = "지급 기록 저장 실패";
constexpr std::string_view kSyncFailed = "지급 기록 동기화 실패";
constexpr std::string_view kNoParent = "저장 경로 오류";
constexpr std::string_view kParentFailed = "저장 폴더 생성 실패";
constexpr std::string_view kClock = "시계 오류";
constexpr std::string_view kTempFailed = "임시 기록 생성 실패";
constexpr std::string_view kNotSaved = "기록 저장 실패";
constexpr std::string_view kNotReplaced = "기록 교체 실패";
constexpr std::string_view kLockFolderFailed = "원장 폴더 생성 실패";
constexpr std::string_view kLockFileFailed = "원장 잠금 파일 오류";
constexpr std::string_view kLockHeld = "다른 프로세스가 원장을 처리 중입니다.";

constexpr std::size_t kTxidLength = 64;
constexpr std::size_t kMaxIdLength = 128;

std::atomic<file_ops::Ops*> g_ops{nullptr};

file_ops::Ops& ops() {
  file_ops::Ops* p = g_ops.load(std::memory_order_acquire);
  return p != nullptr ? *p : file_ops::system();
}

std::unexpected<std::string> refuse(std::string_view sentence) {
  return fail(std::string(sentence));
}

bool valid_identifier(std::string_view s) {
  if (s.empty() || s.size() > kMaxIdLength) return false;
  for (const char c : s) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  return true;
}

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool is_txid(std::string_view s) {
  if (s.size() != kTxidLength) return false;
  for (const char c : s)
    if (!is_hex(c)) return false;
  return true;
}

// Transaction id, LF, then the intent: the shape every done record has.
bool well_formed_done(std::string_view record) {
  return record.size() > kTxidLength && record[kTxidLength] == '\n' && is_txid(record.substr(0, kTxidLength));
}

bool done_valid_for(std::string_view record, std::string_view intent) {
  return record.size() == kTxidLength + 1 + intent.size() && well_formed_done(record) &&
         record.substr(kTxidLength + 1) == intent;
}

// Creates `dir` with its missing parents. With `durable`, each folder made
// here is flushed into its parent: a ledger folder that a power cut could
// take back would take every record in it along.
int make_dirs(file_ops::Ops& o, const fs::path& dir, bool durable) {
  int r = o.make_dir(dir);
  if (r == -ENOENT) {
    const fs::path parent = dir.parent_path();
    if (parent.empty() || parent == dir) return r;
    if (const int p = make_dirs(o, parent, durable); p != 0) return p;
    r = o.make_dir(dir);
  }
  if (r < 0) return r;
  if (r == 0 && durable) return o.sync_dir(dir.parent_path());
  return 0;
}

// The decimal nanoseconds since the epoch, without a 128-bit type: the
// seconds followed by the nine-digit fraction.
std::optional<std::string> nanos_since_epoch() {
  using namespace std::chrono;
  const auto since = system_clock::now().time_since_epoch();
  if (since < system_clock::duration::zero()) return std::nullopt;
  const auto secs = duration_cast<seconds>(since);
  const long long frac = duration_cast<nanoseconds>(since - secs).count();
  if (secs.count() == 0) return std::to_string(frac);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%lld%09lld", static_cast<long long>(secs.count()), frac);
  return std::string(buf);
}

std::string done_record(std::string_view txid, std::string_view intent) {
  std::string record;
  record.reserve(txid.size() + 1 + intent.size());
  record.append(txid);
  record.push_back('\n');
  record.append(intent);
  return record;
}

Result<void> remove_record(const fs::path& path) {
  if (ops().unlink(path) != 0) return refuse(kUnconfirmed);
  return sync_parent(path);
}

// Whether the kind's pending record belongs to a payout whose done record is
// already written with the same intent: sent and recorded, only its
// acknowledgement (or, cut short, its close) never came. Anything that cannot
// be read or does not match exactly is not settled.
bool pending_settled(const fs::path& folder, const std::string& kind, const fs::path& pending_path) {
  file_ops::Ops& o = ops();
  std::string pending;
  if (o.read(pending_path, &pending) != 0) return false;
  const auto lf = pending.find('\n');
  if (lf == std::string::npos) return false;
  const std::string_view id = std::string_view(pending).substr(0, lf);
  if (!valid_identifier(id)) return false;
  std::string done;
  if (o.read(folder / (kind + "-" + std::string(id) + ".done"), &done) != 0) return false;
  return done_valid_for(done, std::string_view(pending).substr(lf + 1));
}

}  // namespace

file_ops::Ops* use_file_ops(file_ops::Ops* o) {
  return g_ops.exchange(o, std::memory_order_acq_rel);
}

Result<void> sync_parent(const fs::path& path) {
  const fs::path parent = path.parent_path();
  if (parent.empty()) return refuse(kNoParent);
  if (ops().sync_dir(parent) != 0) return refuse(kSyncFailed);
  return {};
}

Result<void> atomic_write(const fs::path& path, std::string_view content) {
  const fs::path parent = path.parent_path();
  if (parent.empty()) return refuse(kNoParent);
  file_ops::Ops& o = ops();
  if (make_dirs(o, parent, /*durable=*/true) != 0) return refuse(kParentFailed);
  const auto nanos = nanos_since_epoch();
  if (!nanos) return refuse(kClock);
  fs::path temp = path;
  temp.replace_extension("tmp-" + std::to_string(::getpid()) + "-" + *nanos);
  const auto r = file_ops::replace(o, path, temp, content, 0600, file_ops::Create::exclusive);
  if (r) return {};
  switch (r.error().step) {
    case file_ops::Failure::create:
      return refuse(kTempFailed);
    case file_ops::Failure::write:
      return refuse(kNotSaved);
    case file_ops::Failure::rename:
      return refuse(kNotReplaced);
    case file_ops::Failure::sync_dir:
      break;
  }
  return refuse(kSyncFailed);
}

// ---------------------------------------------------------------------------
// Guards and locks.

Result<MutationGuard> MutationGuard::take(const fs::path& folder, std::string_view kind) {
  file_ops::Ops& o = ops();
  fs::path path = folder / (std::string(kind) + ".guard");
  // Not flushed: the guard only keeps out the processes that run beside this
  // one, and none of them outlives a power cut. The records it guards carry
  // their own flushes; a guard a cut brings back only blocks the kind, which
  // is the safe side.
  const int fd = o.create(path, 0600, file_ops::Create::exclusive);
  if (fd < 0) return refuse(kUnconfirmed);
  o.close(fd);
  return MutationGuard(std::move(path));
}

MutationGuard::MutationGuard(MutationGuard&& other) noexcept : path_(std::move(other.path_)) {
  other.path_.clear();
}

MutationGuard::~MutationGuard() {
  release();
}

void MutationGuard::release() {
  if (path_.empty()) return;
  ops().unlink(path_);
  path_.clear();
}

Result<ProcessLock> ProcessLock::take(const fs::path& folder, std::string_view name) {
  file_ops::Ops& o = ops();
  if (make_dirs(o, folder, /*durable=*/false) != 0) return refuse(kLockFolderFailed);
  const int fd = o.create(folder / (std::string(name) + ".lock"), 0600, file_ops::Create::keep);
  if (fd < 0) return refuse(kLockFileFailed);
  if (o.lock(fd, LOCK_EX | LOCK_NB) != 0) {
    o.close(fd);
    return refuse(kLockHeld);
  }
  return ProcessLock(fd);
}

ProcessLock::ProcessLock(ProcessLock&& other) noexcept : file_(other.file_) {
  other.file_ = -1;
}

ProcessLock::~ProcessLock() {
  if (file_ < 0) return;
  ops().lock(file_, LOCK_UN);
  ops().close(file_);
}

// ---------------------------------------------------------------------------
// Records.

Result<Begin> begin(const fs::path& folder, std::string_view kind, std::string_view id,
                    std::string_view intent) {
  if (!valid_identifier(kind) || !valid_identifier(id)) return refuse(kBadId);
  file_ops::Ops& o = ops();
  if (make_dirs(o, folder, /*durable=*/true) != 0) return refuse(kFolderFailed);
  auto guard = MutationGuard::take(folder, kind);
  if (!guard) return std::unexpected(guard.error());

  const std::string kind_text(kind);
  fs::path pending_path = folder / (kind_text + ".pending");
  fs::path done_path = folder / (kind_text + "-" + std::string(id) + ".done");

  // A finished payout answers before the pending record is looked at, so a
  // repeat gets its transaction id even while another payout of the kind is open.
  std::string done;
  if (o.read(done_path, &done) == 0) {
    if (!done_valid_for(done, intent)) return refuse(kDiffers);
    return Begin(AlreadyPaid{done.substr(0, kTxidLength)});
  }

  // A payout left waiting for an acknowledgement that never came (the page
  // went away, or the acknowledgement failed) is settled by its done record:
  // it does not hold up the next one.
  if (pending_settled(folder, kind_text, pending_path)) {
    if (auto r = remove_record(pending_path); !r) return std::unexpected(r.error());
  }

  const int fd = o.create(pending_path, 0600, file_ops::Create::exclusive);
  if (fd < 0) return refuse(kUnconfirmed);
  std::string record;
  record.reserve(id.size() + 1 + intent.size());
  record.append(id);
  record.push_back('\n');
  record.append(intent);
  if (file_ops::write_all(o, fd, record) != 0 || o.sync_file(fd) != 0) {
    o.close(fd);
    return refuse(kPendingNotSaved);
  }
  if (o.close(fd) != 0) return refuse(kPendingNotSaved);
  if (auto s = sync_parent(pending_path); !s) return std::unexpected(s.error());

  // Another process may have finished this very request between the first
  // read and the creation above.
  const int again = o.read(done_path, &done);
  if (again == -ENOENT) {
    return Begin(Opened{Pending{std::move(pending_path), std::move(done_path), std::string(intent)}});
  }
  if (again != 0) return refuse(kUnconfirmed);
  if (!done_valid_for(done, intent)) return refuse(kDiffers);
  if (auto r = remove_record(pending_path); !r) return std::unexpected(r.error());
  return Begin(AlreadyPaid{done.substr(0, kTxidLength)});
}

Result<void> Pending::complete_waiting_ack(std::string_view txid) const {
  if (!is_txid(txid)) return refuse(kUnconfirmed);
  return atomic_write(done_path, done_record(txid, intent));
}

Result<void> Pending::complete(std::string_view txid) && {
  // The done record is durable before the pending record goes, so a cut in
  // between leaves both, which a repeat and acknowledge both understand.
  if (auto w = complete_waiting_ack(txid); !w) return w;
  return remove_record(pending_path);
}

Result<void> Pending::abandon_unsent() && {
  return remove_record(pending_path);
}

Result<void> acknowledge(const fs::path& folder, std::string_view kind, std::string_view id) {
  if (!valid_identifier(kind) || !valid_identifier(id)) return refuse(kBadIdShort);
  auto guard = MutationGuard::take(folder, kind);
  if (!guard) return std::unexpected(guard.error());

  file_ops::Ops& o = ops();
  const std::string kind_text(kind);
  std::string done;
  if (o.read(folder / (kind_text + "-" + std::string(id) + ".done"), &done) != 0 || !well_formed_done(done))
    return refuse(kUnconfirmed);
  std::string expected;
  expected.reserve(id.size() + done.size() - kTxidLength);
  expected.append(id);
  expected.append(std::string_view(done).substr(kTxidLength));  // LF and intent

  const fs::path pending_path = folder / (kind_text + ".pending");
  std::string pending;
  const int r = o.read(pending_path, &pending);
  if (r == -ENOENT) return {};
  if (r != 0 || pending != expected) return refuse(kUnconfirmed);
  if (o.unlink(pending_path) != 0) return refuse(kUnconfirmed);
  // The guard goes before the folder flush so that one flush makes the guard's
  // coming and going and the removal durable together; flushed after it, a
  // power cut could bring the guard back and block every later payout of the
  // kind over a payout that was settled. The flush itself stays: without it a
  // cut could bring the pending record back, and until the next begin the
  // kind would name a settled payout as its open one.
  guard->release();
  return sync_parent(pending_path);
}

Result<std::optional<std::string>> receipt(const fs::path& folder, std::string_view kind, std::string_view id,
                                           std::string_view intent) {
  if (!valid_identifier(kind) || !valid_identifier(id)) return refuse(kBadIdShort);
  std::string done;
  const int r = ops().read(folder / (std::string(kind) + "-" + std::string(id) + ".done"), &done);
  if (r == -ENOENT) return std::optional<std::string>();
  if (r != 0) return refuse(kUnconfirmed);
  if (!done_valid_for(done, intent)) return refuse(kDiffersReading);
  return std::optional<std::string>(done.substr(0, kTxidLength));
}

Result<bool> recorded(const fs::path& folder, std::string_view kind, std::string_view id) {
  if (!valid_identifier(kind) || !valid_identifier(id)) return refuse(kBadIdShort);
  std::string done;
  const int r = ops().read(folder / (std::string(kind) + "-" + std::string(id) + ".done"), &done);
  if (r == 0) return true;
  if (r != -ENOENT) return refuse(kUnconfirmed);
  auto open = open_payout(folder, kind);
  if (!open) return std::unexpected(std::move(open.error()));
  return *open == std::optional<std::string>(std::string(id));
}

Result<std::optional<std::string>> open_payout(const fs::path& folder, std::string_view kind) {
  if (!valid_identifier(kind)) return refuse(kBadIdShort);
  std::string pending;
  const int r = ops().read(folder / (std::string(kind) + ".pending"), &pending);
  if (r == -ENOENT) return std::optional<std::string>();
  if (r != 0) return refuse(kUnconfirmed);
  const auto lf = pending.find('\n');
  if (lf == std::string::npos || !valid_identifier(std::string_view(pending).substr(0, lf)))
    return refuse(kUnconfirmed);
  return std::optional<std::string>(pending.substr(0, lf));
}

Result<std::optional<OpenRecord>> open_record(const fs::path& folder, std::string_view kind) {
  if (!valid_identifier(kind)) return refuse(kBadIdShort);
  std::string pending;
  const int r = ops().read(folder / (std::string(kind) + ".pending"), &pending);
  if (r == -ENOENT) return std::optional<OpenRecord>();
  if (r != 0) return refuse(kUnconfirmed);
  const auto lf = pending.find('\n');
  if (lf == std::string::npos || !valid_identifier(std::string_view(pending).substr(0, lf)))
    return refuse(kUnconfirmed);
  return std::optional<OpenRecord>(OpenRecord{pending.substr(0, lf), pending.substr(lf + 1)});
}

Pending pending_of(const fs::path& folder, std::string_view kind, const OpenRecord& open) {
  const std::string kind_text(kind);
  return Pending{folder / (kind_text + ".pending"), folder / (kind_text + "-" + open.id + ".done"), open.intent};
}

}  // namespace payout_guard
