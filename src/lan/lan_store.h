// The shop's shared LAN log: one append-only file of JSON lines in the LAN
// log folder, holding every chunk of entries the desk accepted from a device
// and every request nonce it has used up.
//
// Opening rebuilds the whole view in memory (entries in arrival order with an
// index by id, the accepted chunk ids, the live nonces); afterwards replay,
// duplicate and id checks are look-ups. A write that fails is cut back to the
// length before it, so a torn line never counts; when even that fails the
// store refuses every write until it is recovered from the file. Expired nonce
// lines are dropped by rewriting the file through a private temporary file,
// never in place. One store holds the file's exclusive lock for its life.
//
// A store is used by one caller at a time (the LAN server state keeps it under
// its store mutex).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <array>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <optional>
#include <utility>
#include <vector>

#include "common/core.h"
#include "common/file_ops.h"

namespace lan_store {

// In this order. Routes answer NonceReplay, Quota and ClockBehind in their own
// words and every other case as a store failure.
enum class StoreError {
  Io,           // a file step failed, or a nonce not in the LAN nonce form
  Corrupt,      // a line of the log the reader refuses
  Busy,         // the log's lock is held elsewhere
  NonceReplay,  // the nonce is live in the book
  Quota,        // the book is full, in total or for this device
  Failed,       // a write could not be undone: writes wait for recover()
  ClockBehind,  // the desk clock reads over 300 s before the newest nonce line
                // or the end of a nonce it has forgotten
};

// "Io", "Corrupt", ... as the diagnostic line prints them.
std::string_view error_name(StoreError error) noexcept;

inline constexpr const char* kLogName = "lan-log.jsonl";
inline constexpr const char* kTempName = "lan-log.jsonl.tmp";
// The file a compaction off the request path builds; only one runs at a time.
inline constexpr const char* kAsideName = "lan-log.jsonl.aside";
inline constexpr std::size_t kMaxLineBytes = 524288;
// A chunk line is one level deeper than the sealed chunk text it came from,
// which may nest 32 levels; deeper is damage, and would cost stack to copy.
inline constexpr std::size_t kMaxLineDepth = 40;
inline constexpr std::size_t kMaxLiveNonces = 200000;
inline constexpr std::size_t kMaxDeviceNonces = 20000;
inline constexpr std::size_t kCompactThreshold = 4096;
// The expiry of an old nonce line written without "x".
inline constexpr std::int64_t kDefaultNonceLifeMs = 2592030000;
// How far the desk clock may read before the newest nonce line it wrote, or
// before the end of a nonce it has forgotten.
inline constexpr std::int64_t kClockBackMs = 300000;

struct NonceRec {
  std::string device;
  std::int64_t expiry = 0;
};

// What merging a list of entries did.
struct MergeCounts {
  std::size_t added = 0;      // new ids, appended
  std::size_t differing = 0;  // ids held with other content (the held entry stays)
  std::size_t unchanged = 0;  // ids held with equal content
  bool operator==(const MergeCounts&) const = default;
};

// An accepted chunk, or one whose id was accepted before (nothing written).
struct Appended {
  bool duplicate = false;
  MergeCounts counts;
};

// What a compaction off the request path reads: the log's first `length`
// bytes as they were at `now_ms`, on the file with this identity.
struct CompactionPlan {
  std::filesystem::path path;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::size_t length = 0;
  std::int64_t now_ms = 0;
  std::size_t stale = 0;  // the stale lines counted when it was taken
};

// The descriptor of a log a compaction replaced. Closing it frees the old
// file's blocks, which takes longer the longer the log was, so the holder
// lets it go after leaving the store's lock.
class OldLog {
 public:
  OldLog() = default;
  explicit OldLog(int fd) : fd_(fd) {}
  OldLog(OldLog&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  OldLog& operator=(OldLog&& other) noexcept;
  ~OldLog() { close(); }

 private:
  void close() noexcept;
  int fd_ = -1;
};

class LanStore {
 public:
  // Opens (creating when missing) folder/"lan-log.jsonl" at `now_ms`.
  static std::expected<LanStore, StoreError> open(const std::filesystem::path& folder, std::int64_t now_ms);

  LanStore(LanStore&& other) noexcept;
  LanStore& operator=(LanStore&& other) noexcept;
  LanStore(const LanStore&) = delete;
  LanStore& operator=(const LanStore&) = delete;
  ~LanStore();

  // Uses up `nonce` for `device` until max(expiry, now). Refuses a live one.
  std::expected<void, StoreError> use_nonce(std::string_view nonce, std::string_view device, std::int64_t now_ms,
                                            std::int64_t expiry_ms);

  bool has_chunk(std::string_view chunk_id) const;

  // Ids that would conflict: held with other content, or repeated with other
  // content earlier in `entries`; each once, in the order first found.
  std::vector<std::string> conflicts(std::span<const Json> entries) const;

  std::expected<Appended, StoreError> append_chunk(std::string_view chunk_id, std::string_view device_id,
                                                   std::span<const Json> entries);

  MergeCounts merge(std::span<const Json> entries);

  // Rewrites the log without the nonce lines no longer live.
  std::expected<void, StoreError> compact();

  // With a scheduler set, a nonce use that finds compaction due calls it
  // with its time instead of compacting; the scheduler then runs
  // plan_compaction, build_compacted and finish_compaction away from the
  // request. Kept across recover().
  using Scheduler = std::function<void(std::int64_t now_ms)>;
  void set_compaction_scheduler(Scheduler schedule) { schedule_ = std::move(schedule); }
  // The plan of a compaction now (under the store's lock), or nothing when
  // the store has failed.
  std::optional<CompactionPlan> plan_compaction(std::int64_t now_ms) const;
  // Writes and flushes the kept lines of the plan's part of the log into the
  // aside file. Touches no store: runs without the store's lock.
  static std::expected<void, StoreError> build_compacted(const CompactionPlan& plan);
  // Under the store's lock: when the log is still the planned file, copies
  // the lines appended since the plan into the aside file, puts it in place
  // of the log and writes on it from then on; otherwise drops it.
  std::expected<OldLog, StoreError> finish_compaction(const CompactionPlan& plan);
  // Under the store's lock: the planned log's length now, every line of it
  // whole, or nothing when the log is no longer the planned file.
  std::optional<std::size_t> planned_length(const CompactionPlan& plan) const;
  // Without the store's lock, between build_compacted and finish_compaction:
  // copies the lines appended since the plan, up to `length` from
  // planned_length, into the aside file and moves the plan past them, so
  // finish_compaction copies only what came after. A log of a long history
  // takes long to build, and the lines appended meanwhile would be copied and
  // flushed under the lock. Appends only ever end whole or are cut back to
  // where they began, so what planned_length saw stays as it was.
  static std::expected<void, StoreError> catch_up(CompactionPlan& plan, std::size_t length);

  // Reopens the log from its folder (the way out of the failed state).
  std::expected<void, StoreError> recover(std::int64_t now_ms);

  // The log's folder; empty when the path has none.
  std::filesystem::path log_dir() const;
  const std::filesystem::path& path() const { return path_; }

  // Every accepted entry, by position; positions never change.
  const std::vector<Json>& entries() const { return entries_; }
  std::size_t entry_count() const { return entries_.size(); }

  bool failed() const { return failed_; }
  std::size_t live_nonces() const { return book_.size(); }
  // Whether the nonce is in the book: the routes look before they record it.
  bool knows_nonce(std::string_view nonce) const;
  std::size_t stale_lines() const { return stale_; }
  std::size_t compact_threshold() const { return threshold_; }
  // Tests lower it to reach compaction with few lines.
  void set_compact_threshold(std::size_t lines) { threshold_ = lines; }

  // The file calls of every store go through this slot (tests fail or stop them).
  static file_ops::Slot& ops();

 private:
  LanStore() = default;
  std::expected<void, StoreError> append_line(const Json& line);
  // Puts the flushed file `temp` in place of the log and reopens it locked;
  // the replaced file's descriptor goes to `old` when given, else is closed.
  std::expected<void, StoreError> swap_in(const std::filesystem::path& temp, OldLog* old = nullptr);
  // Appends the planned log's bytes from plan.length up to `length` to the
  // aside file, flushed.
  static bool append_to_aside(const CompactionPlan& plan, std::size_t length);
  // Merges the elements of a JSON array, moving them in.
  MergeCounts merge_owned(Json&& entries);
  // A nonce as its 16 bytes: the book holds up to 200,000 of them.
  using NonceKey = std::array<std::uint8_t, 16>;
  struct KeyHash {
    std::size_t operator()(const NonceKey& k) const noexcept;
  };
  static NonceKey key_of(std::string_view nonce);
  void remember_nonce(const NonceKey& nonce, std::int64_t expiry, const std::string& device);
  void lower_count(const std::string& device);
  void purge(std::int64_t now_ms);
  // Holds the clock check to a nonce dropped from the book with `expiry`.
  void forget_until(std::int64_t expiry);
  void close_file() noexcept;

  std::filesystem::path path_;
  int fd_ = -1;
  std::vector<Json> entries_;
  std::unordered_map<std::string, std::size_t> by_id_;
  std::unordered_set<std::string> chunks_;
  std::unordered_map<NonceKey, NonceRec, KeyHash> book_;
  std::unordered_map<std::string, std::size_t> device_counts_;
  // The expiry order as a min-heap; an element whose nonce was remembered
  // again with another expiry is passed over when it comes up.
  std::vector<std::pair<std::int64_t, NonceKey>> expiry_order_;
  std::int64_t newest_at_ = INT64_MIN;
  std::size_t stale_ = 0;
  std::size_t threshold_ = kCompactThreshold;
  bool failed_ = false;
  Scheduler schedule_;
};

}  // namespace lan_store
