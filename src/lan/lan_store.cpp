#include "lan/lan_store.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <limits>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/json.h"
#include "lan/lan_proof.h"

namespace lan_store {
namespace {

constexpr std::int64_t kMaxTime = std::numeric_limits<std::int64_t>::max();

bool is_hex64(const Json& v) {
  if (!v.is_string()) return false;
  const auto& s = v.get_ref<const std::string&>();
  return s.size() == 64 && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// A JSON integer within the signed 64-bit range.
std::optional<std::int64_t> int64_of(const Json& v) {
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(kMaxTime)) return static_cast<std::int64_t>(u);
  }
  return std::nullopt;
}

std::int64_t default_expiry(std::int64_t at) {
  return at > kMaxTime - kDefaultNonceLifeMs ? kMaxTime : at + kDefaultNonceLifeMs;
}

// Content equality of two entries, whatever order a device wrote their keys in.
bool same_json(const Json& a, const Json& b) {
  if (a.is_object() && b.is_object()) {
    if (a.size() != b.size()) return false;
    for (auto it = a.begin(); it != a.end(); ++it) {
      auto other = b.find(it.key());
      if (other == b.end() || !same_json(*it, *other)) return false;
    }
    return true;
  }
  if (a.is_array() && b.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (!same_json(a[i], b[i])) return false;
    return true;
  }
  return a == b;
}

const std::string* entry_id(const Json& entry) {
  if (!entry.is_object()) return nullptr;
  auto it = entry.find("id");
  if (it == entry.end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
}

// One nonce line as the reader accepts it.
struct NonceLine {
  std::string nonce;
  std::int64_t at = 0;
  std::int64_t expiry = 0;
  std::string device;
};

std::optional<NonceLine> nonce_line(const Json& line) {
  auto n = line.find("n");
  auto at = line.find("at");
  if (n == line.end() || !n->is_string() || !lan_proof::is_lan_nonce(n->get_ref<const std::string&>()))
    return std::nullopt;
  if (at == line.end()) return std::nullopt;
  NonceLine out;
  out.nonce = n->get<std::string>();
  auto when = int64_of(*at);
  if (!when) return std::nullopt;
  out.at = *when;
  out.expiry = default_expiry(out.at);
  if (auto x = line.find("x"); x != line.end()) {
    auto e = int64_of(*x);
    if (!e) return std::nullopt;
    out.expiry = *e;
  }
  if (auto d = line.find("d"); d != line.end()) {
    if (!d->is_string()) return std::nullopt;
    out.device = d->get<std::string>();
  }
  return out;
}

// The line's kind: 'c', 'n', or 0 for a line the reader refuses.
char kind_of(const Json& line) {
  if (!line.is_object()) return 0;
  auto t = line.find("t");
  if (t == line.end() || !t->is_string()) return 0;
  const auto& s = t->get_ref<const std::string&>();
  if (s == "c" || s == "n") return s[0];
  return 0;
}

// Splits the usable part of a log (up to its last line feed) into lines.
template <class Each>
bool each_line(std::string_view text, Each each) {
  std::size_t start = 0;
  while (start < text.size()) {
    const auto end = text.find('\n', start);
    if (end == std::string_view::npos) break;
    if (!each(text.substr(start, end - start))) return false;
    start = end + 1;
  }
  return true;
}

std::size_t usable_length(std::string_view text) {
  const auto last = text.rfind('\n');
  return last == std::string_view::npos ? 0 : last + 1;
}

StoreError lock_error(int r) { return r == -EWOULDBLOCK || r == -EAGAIN ? StoreError::Busy : StoreError::Io; }

// Creates the folder and its missing parents.
bool make_folder(file_ops::Ops& ops, const std::filesystem::path& dir) {
  if (dir.empty()) return true;
  std::vector<std::filesystem::path> missing;
  std::error_code ec;
  for (auto p = dir; !p.empty(); p = p.parent_path()) {
    if (std::filesystem::is_directory(p, ec)) break;
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it)
    if (ops.make_dir(*it) < 0) return false;
  return true;
}

// A compacted file is written in slices, each sent to the disk before the
// next, and flushed once at the end. A request's own flush of the log waits
// for the file system's journal, and the journal for the aside file's blocks
// still in memory: one flush of the whole file of a long history held a
// request for tens of milliseconds. Written out as it goes, a request waits
// for one slice at most; a flush per slice would instead make every request
// meanwhile wait for a flush of its own.
constexpr std::size_t kWriteSlice = std::size_t{256} << 10;

int write_flushed(file_ops::Ops& ops, int fd, std::string_view bytes) {
  while (bytes.size() > kWriteSlice) {
    if (const int r = file_ops::write_all(ops, fd, bytes.substr(0, kWriteSlice)); r != 0) return r;
    bytes.remove_prefix(kWriteSlice);
    // Only pacing: the flush below is what makes the file durable, and says
    // when it is not.
    (void)::sync_file_range(fd, 0, 0,
                            SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
  }
  if (const int r = file_ops::write_all(ops, fd, bytes); r != 0) return r;
  return ops.sync_data(fd);
}

}  // namespace

std::string_view error_name(StoreError error) noexcept {
  switch (error) {
    case StoreError::Io: return "Io";
    case StoreError::Corrupt: return "Corrupt";
    case StoreError::Busy: return "Busy";
    case StoreError::NonceReplay: return "NonceReplay";
    case StoreError::Quota: return "Quota";
    case StoreError::Failed: return "Failed";
    case StoreError::ClockBehind: return "ClockBehind";
  }
  return "Io";
}

file_ops::Slot& LanStore::ops() {
  static file_ops::Slot slot;
  return slot;
}

LanStore::LanStore(LanStore&& other) noexcept { *this = std::move(other); }

LanStore& LanStore::operator=(LanStore&& other) noexcept {
  if (this == &other) return *this;
  close_file();
  path_ = std::move(other.path_);
  fd_ = std::exchange(other.fd_, -1);
  entries_ = std::move(other.entries_);
  by_id_ = std::move(other.by_id_);
  chunks_ = std::move(other.chunks_);
  book_ = std::move(other.book_);
  device_counts_ = std::move(other.device_counts_);
  expiry_order_ = std::move(other.expiry_order_);
  newest_at_ = other.newest_at_;
  stale_ = other.stale_;
  threshold_ = other.threshold_;
  failed_ = other.failed_;
  schedule_ = std::move(other.schedule_);
  return *this;
}

LanStore::~LanStore() { close_file(); }

void LanStore::close_file() noexcept {
  if (fd_ >= 0) ops().get().close(fd_);
  fd_ = -1;
}

std::expected<LanStore, StoreError> LanStore::open(const std::filesystem::path& folder, std::int64_t now_ms) {
  auto& ops = LanStore::ops().get();
  if (!make_folder(ops, folder)) return std::unexpected(StoreError::Io);

  LanStore store;
  store.path_ = folder / kLogName;
  std::error_code ec;
  const bool existed = std::filesystem::exists(std::filesystem::symlink_status(store.path_, ec));

  const int fd = ops.create(store.path_, 0600, file_ops::Create::append);
  if (fd < 0) return std::unexpected(StoreError::Io);
  store.fd_ = fd;
  if (const int r = ops.lock(fd, LOCK_EX | LOCK_NB); r < 0) return std::unexpected(lock_error(r));
  if (!existed && ops.sync_dir(folder) < 0) return std::unexpected(StoreError::Io);
  // A compaction cut off before it swapped its file in leaves the log whole;
  // its half-built file is of no use to anyone while this store holds the lock.
  if (const auto aside = folder / kAsideName; std::filesystem::exists(std::filesystem::symlink_status(aside, ec))) {
    if (const int r = ops.unlink(aside); r < 0 && r != -ENOENT) return std::unexpected(StoreError::Io);
  }

  std::string text;
  if (ops.read(store.path_, &text) < 0) return std::unexpected(StoreError::Io);
  const std::size_t usable = usable_length(text);
  const auto lines = static_cast<std::size_t>(std::count(text.begin(), text.begin() + usable, '\n'));
  store.book_.reserve(std::min(lines, kMaxLiveNonces + 1));
  store.expiry_order_.reserve(std::min(lines, kMaxLiveNonces + 1));

  bool corrupt = false;
  each_line(std::string_view(text).substr(0, usable), [&](std::string_view raw) {
    if (raw.empty()) return true;
    if (raw.size() > kMaxLineBytes) return !(corrupt = true);
    auto read = lan_proof::parse_strict(raw, kMaxLineBytes, kMaxLineDepth);
    if (!read) return !(corrupt = true);
    Json line = std::move(*read);
    const char kind = kind_of(line);
    if (kind == 'c') {
      auto id = line.find("chunkId");
      auto entries = line.find("entries");
      if (id == line.end() || !is_hex64(*id) || entries == line.end() || !entries->is_array())
        return !(corrupt = true);
      store.chunks_.insert(id->get<std::string>());
      store.merge_owned(std::move(*entries));
      return true;
    }
    if (kind == 'n') {
      auto n = nonce_line(line);
      if (!n) return !(corrupt = true);
      store.newest_at_ = std::max(store.newest_at_, n->at);
      if (n->expiry < now_ms) {
        store.forget_until(n->expiry);
        ++store.stale_;
      } else
        store.remember_nonce(key_of(n->nonce), n->expiry, n->device);
      return true;
    }
    return !(corrupt = true);
  });
  if (corrupt) return std::unexpected(StoreError::Corrupt);

  if (usable < text.size()) {
    if (ops.truncate(fd, static_cast<off_t>(usable)) < 0 || ops.sync_data(fd) < 0)
      return std::unexpected(StoreError::Io);
  }
  if (store.stale_ > 0) {
    if (auto done = store.compact(); !done) return std::unexpected(done.error());
  }
  store.threshold_ = kCompactThreshold;
  store.failed_ = false;
  return store;
}

std::expected<void, StoreError> LanStore::append_line(const Json& line) {
  if (failed_) return std::unexpected(StoreError::Failed);
  std::string bytes;
  try {
    bytes = line.dump();
  } catch (const nlohmann::json::exception&) {
    return std::unexpected(StoreError::Io);
  }
  bytes.push_back('\n');

  auto& ops = LanStore::ops().get();
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return std::unexpected(StoreError::Io);
  const off_t before = st.st_size;

  int r = file_ops::write_all(ops, fd_, bytes);
  if (r == 0) r = ops.sync_data(fd_);
  if (r == 0) return {};

  // Leave no part of the line behind: the next opening would drop a torn
  // tail, but a later whole line after it would be read as part of it.
  if (ops.truncate(fd_, before) == 0 && ops.sync_data(fd_) == 0) return std::unexpected(StoreError::Io);
  failed_ = true;
  return std::unexpected(StoreError::Failed);
}

MergeCounts LanStore::merge(std::span<const Json> entries) {
  Json copy = Json::array();
  for (const Json& entry : entries) copy.push_back(entry);
  return merge_owned(std::move(copy));
}

MergeCounts LanStore::merge_owned(Json&& entries) {
  MergeCounts counts;
  for (Json& entry : entries) {
    const std::string* id = entry_id(entry);
    if (!id) continue;
    if (auto held = by_id_.find(*id); held != by_id_.end()) {
      if (same_json(entries_[held->second], entry))
        ++counts.unchanged;
      else
        ++counts.differing;
      continue;
    }
    by_id_.emplace(*id, entries_.size());
    entries_.push_back(std::move(entry));
    ++counts.added;
  }
  return counts;
}

std::vector<std::string> LanStore::conflicts(std::span<const Json> entries) const {
  std::vector<std::string> found;
  std::unordered_set<std::string> named;
  std::unordered_map<std::string, const Json*> earlier;
  for (const Json& entry : entries) {
    const std::string* id = entry_id(entry);
    if (!id) continue;
    bool conflict = false;
    if (auto held = by_id_.find(*id); held != by_id_.end()) {
      conflict = !same_json(entries_[held->second], entry);
    }
    if (auto seen = earlier.find(*id); seen != earlier.end()) {
      conflict = conflict || !same_json(*seen->second, entry);
    } else {
      earlier.emplace(*id, &entry);
    }
    if (conflict && named.insert(*id).second) found.push_back(*id);
  }
  return found;
}

bool LanStore::knows_nonce(std::string_view nonce) const {
  return lan_proof::is_lan_nonce(nonce) && book_.contains(key_of(nonce));
}

bool LanStore::has_chunk(std::string_view chunk_id) const { return chunks_.contains(std::string(chunk_id)); }

std::expected<Appended, StoreError> LanStore::append_chunk(std::string_view chunk_id, std::string_view device_id,
                                                           std::span<const Json> entries) {
  if (failed_) return std::unexpected(StoreError::Failed);
  if (has_chunk(chunk_id)) return Appended{.duplicate = true, .counts = {}};
  Json line = Json::object();
  line["t"] = "c";
  line["chunkId"] = std::string(chunk_id);
  line["deviceId"] = std::string(device_id);
  line["entries"] = Json::array();
  for (const Json& e : entries) line["entries"].push_back(e);
  if (auto written = append_line(line); !written) return std::unexpected(written.error());
  chunks_.insert(std::string(chunk_id));
  return Appended{.duplicate = false, .counts = merge_owned(std::move(line["entries"]))};
}

std::size_t LanStore::KeyHash::operator()(const NonceKey& k) const noexcept {
  // Every byte counts: devices choose their nonces.
  return std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(k.data()), k.size()));
}

LanStore::NonceKey LanStore::key_of(std::string_view nonce) {
  NonceKey key{};
  auto digit = [](char c) { return static_cast<std::uint8_t>(c <= '9' ? c - '0' : c - 'a' + 10); };
  for (std::size_t i = 0; i < key.size() && 2 * i + 1 < nonce.size(); ++i)
    key[i] = static_cast<std::uint8_t>(digit(nonce[2 * i]) << 4 | digit(nonce[2 * i + 1]));
  return key;
}

void LanStore::lower_count(const std::string& device) {
  if (auto c = device_counts_.find(device); c != device_counts_.end()) {
    if (c->second > 0) --c->second;
    if (c->second == 0) device_counts_.erase(c);
  }
}

void LanStore::remember_nonce(const NonceKey& nonce, std::int64_t expiry, const std::string& device) {
  if (auto old = book_.find(nonce); old != book_.end()) {
    lower_count(old->second.device);
    old->second = NonceRec{device, expiry};
  } else {
    book_.emplace(nonce, NonceRec{device, expiry});
  }
  expiry_order_.emplace_back(expiry, nonce);
  std::push_heap(expiry_order_.begin(), expiry_order_.end(), std::greater<>{});
  ++device_counts_[device];
}

void LanStore::forget_until(std::int64_t expiry) {
  // A forgotten nonce's request had its ts at most 600 s before its expiry,
  // so it passes the time window again only on a clock 300 s or more behind
  // that expiry; counting the expiry as a line just after it makes the clock
  // check refuse exactly those readings.
  if (expiry < INT64_MAX) newest_at_ = std::max(newest_at_, expiry + 1);
}

void LanStore::purge(std::int64_t now_ms) {
  while (!expiry_order_.empty() && expiry_order_.front().first < now_ms) {
    std::pop_heap(expiry_order_.begin(), expiry_order_.end(), std::greater<>{});
    const auto [expiry, nonce] = expiry_order_.back();
    expiry_order_.pop_back();
    auto rec = book_.find(nonce);
    if (rec == book_.end() || rec->second.expiry != expiry) continue;
    lower_count(rec->second.device);
    book_.erase(rec);
    forget_until(expiry);
    ++stale_;
  }
}

std::expected<void, StoreError> LanStore::use_nonce(std::string_view nonce, std::string_view device,
                                                    std::int64_t now_ms, std::int64_t expiry_ms) {
  if (failed_) return std::unexpected(StoreError::Failed);
  // Nonces live only as long as a request's time window, so a clock set back
  // past the newest line could let a request whose nonce was dropped in again.
  // No clock reads 300 s behind a line within 300 s of the earliest time.
  if (newest_at_ >= INT64_MIN + kClockBackMs && now_ms < newest_at_ - kClockBackMs)
    return std::unexpected(StoreError::ClockBehind);
  purge(now_ms);
  if (!lan_proof::is_lan_nonce(nonce)) return std::unexpected(StoreError::Io);
  const NonceKey key = key_of(nonce);
  if (book_.contains(key)) return std::unexpected(StoreError::NonceReplay);
  if (book_.size() >= kMaxLiveNonces) return std::unexpected(StoreError::Quota);
  if (auto c = device_counts_.find(std::string(device)); c != device_counts_.end() && c->second >= kMaxDeviceNonces)
    return std::unexpected(StoreError::Quota);

  if (stale_ > book_.size() && stale_ >= threshold_) {
    if (schedule_) {
      schedule_(now_ms);
    } else if (auto done = compact(); !done) {
      std::fprintf(stderr, "[lan] 로그 압축 실패(원본 유지): %s\n", std::string(error_name(done.error())).c_str());
      if (failed_) return std::unexpected(StoreError::Failed);
    }
  }

  const std::int64_t expiry = std::max(expiry_ms, now_ms);
  Json line = Json::object();
  line["t"] = "n";
  line["n"] = std::string(nonce);
  line["at"] = now_ms;
  line["x"] = expiry;
  line["d"] = std::string(device);
  if (auto written = append_line(line); !written) return std::unexpected(written.error());
  newest_at_ = std::max(newest_at_, now_ms);
  remember_nonce(key, expiry, std::string(device));
  return {};
}

std::expected<void, StoreError> LanStore::compact() {
  auto& ops = LanStore::ops().get();
  std::string text;
  if (ops.read(path_, &text) < 0) return std::unexpected(StoreError::Io);

  std::string kept;
  kept.reserve(text.size());
  bool corrupt = false;
  each_line(std::string_view(text).substr(0, usable_length(text)), [&](std::string_view raw) {
    if (raw.empty()) return true;
    auto read = lan_proof::parse_strict(raw, kMaxLineBytes, kMaxLineDepth);
    if (!read) return !(corrupt = true);
    Json line = std::move(*read);
    if (kind_of(line) == 'n') {
      // Only the line that set a live nonce's expiry stays; an older line of a
      // nonce used again after it expired goes with the other stale ones.
      auto n = nonce_line(line);
      if (!n) return true;
      auto rec = book_.find(key_of(n->nonce));
      if (rec == book_.end() || rec->second.expiry != n->expiry) return true;
    }
    kept.append(raw);
    kept.push_back('\n');
    return true;
  });
  if (corrupt) return std::unexpected(StoreError::Corrupt);

  const auto dir = log_dir();
  const auto temp = dir / kTempName;
  if (const int r = ops.unlink(temp); r < 0 && r != -ENOENT) return std::unexpected(StoreError::Io);
  const int tfd = ops.create(temp, 0600, file_ops::Create::exclusive);
  if (tfd < 0) return std::unexpected(StoreError::Io);
  struct stat st {};
  if (::fstat(tfd, &st) != 0 || (st.st_mode & 07777) != 0600) {
    ops.close(tfd);
    ops.unlink(temp);
    return std::unexpected(StoreError::Io);
  }
  int r = file_ops::write_all(ops, tfd, kept);
  if (r == 0) r = ops.sync_data(tfd);
  const int closed = ops.close(tfd);
  if (r != 0 || closed != 0) {
    ops.unlink(temp);
    return std::unexpected(StoreError::Io);
  }
  if (auto swapped = swap_in(temp); !swapped) return swapped;
  stale_ = 0;
  return {};
}

OldLog& OldLog::operator=(OldLog&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void OldLog::close() noexcept {
  if (fd_ >= 0) LanStore::ops().get().close(fd_);
  fd_ = -1;
}

std::expected<void, StoreError> LanStore::swap_in(const std::filesystem::path& temp, OldLog* old) {
  auto& ops = LanStore::ops().get();
  const auto dir = log_dir();
  if (ops.rename(temp, path_) < 0) {
    ops.unlink(temp);
    return std::unexpected(StoreError::Io);
  }

  // The file on disk is the compacted one from here on; without a locked
  // handle on it the store must not write again.
  if (ops.sync_dir(dir) < 0) {
    failed_ = true;
    return std::unexpected(StoreError::Io);
  }
  const int nfd = ops.create(path_, 0600, file_ops::Create::append);
  if (nfd < 0) {
    failed_ = true;
    return std::unexpected(StoreError::Io);
  }
  if (const int l = ops.lock(nfd, LOCK_EX | LOCK_NB); l < 0) {
    ops.close(nfd);
    failed_ = true;
    return std::unexpected(lock_error(l));
  }
  if (old) *old = OldLog(std::exchange(fd_, -1));
  close_file();
  fd_ = nfd;
  return {};
}

std::expected<void, StoreError> LanStore::recover(std::int64_t now_ms) {
  auto& ops = LanStore::ops().get();
  if (fd_ >= 0) ops.lock(fd_, LOCK_UN);
  auto fresh = open(log_dir(), now_ms);
  if (!fresh) {
    if (fd_ >= 0) ops.lock(fd_, LOCK_EX | LOCK_NB);
    failed_ = true;
    return std::unexpected(fresh.error());
  }
  auto schedule = std::move(schedule_);
  *this = std::move(*fresh);
  schedule_ = std::move(schedule);
  return {};
}

std::optional<CompactionPlan> LanStore::plan_compaction(std::int64_t now_ms) const {
  if (failed_ || fd_ < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd_, &st) != 0 || st.st_size < 0) return std::nullopt;
  return CompactionPlan{.path = path_,
                        .device = static_cast<std::uint64_t>(st.st_dev),
                        .inode = static_cast<std::uint64_t>(st.st_ino),
                        .length = static_cast<std::size_t>(st.st_size),
                        .now_ms = now_ms,
                        .stale = stale_};
}

std::expected<void, StoreError> LanStore::build_compacted(const CompactionPlan& plan) {
  auto& ops = LanStore::ops().get();
  std::string text;
  if (ops.read(plan.path, &text) < 0) return std::unexpected(StoreError::Io);
  if (text.size() < plan.length) return std::unexpected(StoreError::Io);
  const std::string_view part = std::string_view(text).substr(0, plan.length);

  // A nonce line stays while its nonce can still come back; every line of an
  // expired nonce goes (a nonce is used again only after its line expired).
  std::string kept;
  kept.reserve(part.size());
  bool corrupt = false;
  each_line(part.substr(0, usable_length(part)), [&](std::string_view raw) {
    if (raw.empty()) return true;
    auto read = lan_proof::parse_strict(raw, kMaxLineBytes, kMaxLineDepth);
    if (!read) return !(corrupt = true);
    if (kind_of(*read) == 'n') {
      auto n = nonce_line(*read);
      if (!n || n->expiry < plan.now_ms) return true;
    }
    kept.append(raw);
    kept.push_back('\n');
    return true;
  });
  if (corrupt) return std::unexpected(StoreError::Corrupt);

  const auto aside = plan.path.parent_path() / kAsideName;
  if (const int r = ops.unlink(aside); r < 0 && r != -ENOENT) return std::unexpected(StoreError::Io);
  const int fd = ops.create(aside, 0600, file_ops::Create::exclusive);
  if (fd < 0) return std::unexpected(StoreError::Io);
  int r = write_flushed(ops, fd, kept);
  const int closed = ops.close(fd);
  if (r != 0 || closed != 0) {
    ops.unlink(aside);
    return std::unexpected(StoreError::Io);
  }
  return {};
}

std::expected<OldLog, StoreError> LanStore::finish_compaction(const CompactionPlan& plan) {
  auto& ops = LanStore::ops().get();
  const auto aside = plan.path.parent_path() / kAsideName;
  struct stat st {};
  // A store recovered, compacted or switched since the plan keeps its log.
  if (failed_ || fd_ < 0 || path_ != plan.path || ::fstat(fd_, &st) != 0 ||
      static_cast<std::uint64_t>(st.st_dev) != plan.device || static_cast<std::uint64_t>(st.st_ino) != plan.inode ||
      st.st_size < 0 || static_cast<std::size_t>(st.st_size) < plan.length) {
    ops.unlink(aside);
    return OldLog{};
  }
  const auto size = static_cast<std::size_t>(st.st_size);
  // Whole lines only: every append under the lock ends whole or is cut back.
  if (size > plan.length && !append_to_aside(plan, size)) {
    ops.unlink(aside);
    return std::unexpected(StoreError::Io);
  }
  OldLog old;
  if (auto swapped = swap_in(aside, &old); !swapped) return std::unexpected(swapped.error());
  stale_ = stale_ > plan.stale ? stale_ - plan.stale : 0;
  return old;
}

std::optional<std::size_t> LanStore::planned_length(const CompactionPlan& plan) const {
  struct stat st {};
  if (failed_ || fd_ < 0 || path_ != plan.path || ::fstat(fd_, &st) != 0 ||
      static_cast<std::uint64_t>(st.st_dev) != plan.device || static_cast<std::uint64_t>(st.st_ino) != plan.inode ||
      st.st_size < 0 || static_cast<std::size_t>(st.st_size) < plan.length)
    return std::nullopt;
  return static_cast<std::size_t>(st.st_size);
}

std::expected<void, StoreError> LanStore::catch_up(CompactionPlan& plan, std::size_t length) {
  if (length <= plan.length) return {};
  if (!append_to_aside(plan, length)) {
    LanStore::ops().get().unlink(plan.path.parent_path() / kAsideName);
    return std::unexpected(StoreError::Io);
  }
  plan.length = length;
  return {};
}

bool LanStore::append_to_aside(const CompactionPlan& plan, std::size_t length) {
  auto& ops = LanStore::ops().get();
  std::string tail;
  const int in = ops.open_at(AT_FDCWD, plan.path, O_RDONLY | O_CLOEXEC, 0);
  bool ok = in >= 0 && ::lseek(in, static_cast<off_t>(plan.length), SEEK_SET) == static_cast<off_t>(plan.length);
  char buf[1 << 16];
  while (ok && tail.size() < length - plan.length) {
    const long n = ops.read_some(in, buf, std::min(sizeof buf, length - plan.length - tail.size()));
    if (n <= 0) ok = false;
    else tail.append(buf, static_cast<std::size_t>(n));
  }
  if (in >= 0) ops.close(in);
  const int out = ok ? ops.create(plan.path.parent_path() / kAsideName, 0600, file_ops::Create::append) : -1;
  const int r = out >= 0 ? write_flushed(ops, out, tail) : -1;
  const int closed = out >= 0 ? ops.close(out) : -1;
  return r == 0 && closed == 0;
}

std::filesystem::path LanStore::log_dir() const { return path_.parent_path(); }

}  // namespace lan_store
