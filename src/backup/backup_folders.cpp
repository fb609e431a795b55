/*
 * Builds backup generations as plain folders and judges, finds and prunes them. store_folder
 * copies the prepared files into a scratch folder, writes the completion record, re-reads
 * everything through complete_snapshot and only then renames the scratch into place. complete_day
 * and prune_complete_generations rely on the same check, so a folder with a missing or altered
 * listed file counts for neither. backup_now holds the gate while it prepares the files and hands
 * store_folder to the blocking pool. The file helpers share one replaceable set of operations,
 * g_ops.
 */
#include "backup/backup_folders.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <system_error>

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include "backup/backup.h"
#include "backup/backup_storage.h"
#include "backup/backup_zip.h"
#include "common/json_in.h"
#include "common/text.h"
#include "shell/rt.h"

namespace backup {
namespace {
// Named apart: the library compiles its files in batches, one unnamed namespace for all.
namespace folders_ {

namespace fs = std::filesystem;

constexpr std::string_view kRecordName = ".backup-complete.json";
constexpr std::string_view kReadme = "READ-ME.txt";
constexpr std::string_view kWallet = "wallet.dat";

constexpr std::string_view kDestTaken = "이 백업 폴더에는 이미 자료가 있습니다. 새 폴더를 골라 다시 백업하세요.";
constexpr std::string_view kNoParent = "백업 폴더를 다시 고르세요.";
constexpr std::string_view kNoName = "백업 파일 이름이 없습니다";
// Joined straight onto a file name, since it begins with the particle that follows the noun; the
// system's text comes after the colon.
constexpr std::string_view kCopyFailed = "을 저장하지 못했습니다. 여유 공간을 확인하세요: ";
constexpr std::string_view kScratchUnverified =
    "백업을 검증하지 못했습니다. 여유 공간과 파일 권한을 확인한 뒤 다시 백업하세요.";
constexpr std::string_view kRenameFailed =
    "새 백업 폴더를 저장하지 못했습니다. 기존 백업은 보존했습니다. 다른 폴더를 골라 주세요: ";
constexpr std::string_view kStoredUnverified =
    "저장한 백업을 확인하지 못했습니다. 기존 백업은 지우지 말고 다시 백업하세요.";

// A completion record lists at most eleven files; anything far larger is not one.
constexpr std::uintmax_t kMaxRecordBytes = 1 << 20;
// How many complete automatic generations pruning keeps.
constexpr std::size_t kKeep = 7;

// Takes a positive errno. The ops() calls answer negated ones, so the helpers below flip the sign
// before returning.
std::string sys_text(int err) { return std::generic_category().message(err); }

// Creates, writes, flushes and renames in the helpers go through this slot; reads call the system
// directly, so a replacement set does not see them.
file_ops::Slot g_ops;
file_ops::Ops& ops() { return g_ops.get(); }

// Closes a descriptor opened through ops() on every path.
struct Handle {
  int fd = -1;
  explicit Handle(int f) : fd(f) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  // Covers the early returns, where an earlier error is already being reported and the close
  // result is dropped. Success paths use close_now, which sets fd to -1 first so that this
  // destructor cannot close the same number twice.
  ~Handle() {
    if (fd >= 0) ops().close(fd);
  }
  // Closes now: 0, or the errno of a failed close.
  int close_now() { return -ops().close(std::exchange(fd, -1)); }
};

// Copies one file into a new file (0600) through a fixed buffer, flushes it
// and closes it. The errno of the first failure, else 0; `flushing` tells a
// failed flush or close (the system's text alone) from a failed copy.
int copy_into(const fs::path& from, const fs::path& to, bool* flushing) {
  *flushing = false;
  // O_NOFOLLOW makes a symbolic link in the source's place fail with ELOOP instead of copying
  // whatever it points to.
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (in < 0) return errno;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } in_closer{in};
  Handle out(ops().create(to, 0600, file_ops::Create::exclusive));
  // A failed create arrives as a negative descriptor: -28 becomes errno 28 (ENOSPC), and Handle
  // leaves negative values unclosed.
  if (out.fd < 0) return -out.fd;
  std::vector<char> buf(1 << 16);
  for (;;) {
    // Short reads are normal, so only n bytes are written each time. A 100000-byte file gives
    // 65536, then 34464, then 0, which ends the loop.
    const auto n = ::read(in, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) break;
    if (const int r = file_ops::write_all(ops(), out.fd, std::string_view(buf.data(), static_cast<std::size_t>(n)));
        r != 0) {
      return -r;
    }
  }
  *flushing = true;
  if (const int r = ops().sync_file(out.fd); r != 0) return -r;
  // The close is checked because some file systems report a delayed write error only here.
  return out.close_now();
}

// Writes a new small file whole, flushed to the disk and closed.
int write_flushed(const fs::path& file, std::string_view bytes) {
  Handle fd(ops().create(file, 0600, file_ops::Create::exclusive));
  if (fd.fd < 0) return -fd.fd;
  if (const int r = file_ops::write_all(ops(), fd.fd, bytes); r != 0) return -r;
  if (const int r = ops().sync_file(fd.fd); r != 0) return -r;
  return fd.close_now();
}

// Flushing a file does not make its name durable; the folder holding the entry needs a sync of its
// own.
int sync_folder(const fs::path& dir) { return -ops().sync_dir(dir); }

// Renames the scratch folder to `to` without ever replacing what stands
// there. A file system that lacks the no-replace flag (FUSE, some USB
// sticks) gets a plain rename after one more look: that can only replace a
// folder that appeared empty in between, never one with content.
int rename_folder(const fs::path& from, const fs::path& to) {
  const int r = ops().rename_at2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
  if (r == 0) return 0;
  // Only "flag not supported" answers reach the fallback. EEXIST or any other error from the first
  // call is final.
  if (r != -EINVAL && r != -ENOSYS) return -r;
  struct stat st{};
  // lstat rather than stat, so even a dangling link counts as something standing there. Below, any
  // error but ENOENT leaves the question open and stops the rename.
  if (::lstat(to.c_str(), &st) == 0) return EEXIST;
  if (errno != ENOENT) return errno;
  return -ops().rename(from, to);
}

std::optional<std::string> read_small(const fs::path& file, std::uintmax_t cap) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  std::string out;
  char buf[16384];
  for (;;) {
    const auto n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
    // Checked after each chunk, so memory passes the cap by at most one 16 KiB read. A file of
    // exactly `cap` bytes is accepted, one byte more is refused.
    if (out.size() > cap) return std::nullopt;
  }
}

// A name a generation may hold: one of the manifest's or the wallet's.
bool backup_file_name(const std::string& name) {
  if (name == kWallet) return true;
  for (const auto& e : manifest()) {
    if (e.name == name) return true;
  }
  return false;
}

// A record name that stays inside the folder it is joined to.
bool plain_name(const std::string& name) {
  // The name is joined to both the source and the scratch folder. Joining an absolute path would
  // replace the folder outright, and a NUL would cut the name short at the system call.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

// A folder that cannot be opened yields no entries, and an error midway ends the walk quietly, so
// callers may see a partial list, in no particular order.
template <class F>
void each_entry(const fs::path& dir, F&& f) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    f(*it);
  }
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace folders_
}  // namespace

namespace fs = std::filesystem;

bool complete_snapshot(const fs::path& folder) {
  using namespace folders_;
  const auto body = read_small(folder / kRecordName, kMaxRecordBytes);
  if (!body) return false;
  auto record = json_in::parse(*body);
  if (!record || !record->is_object()) return false;
  const auto files = record->find("files");
  if (files == record->end() || !files->is_array() || files->empty()) return false;
  const auto version = record->find("version");
  if (version == record->end() || !version->is_number_integer() || version->get<std::int64_t>() != 1) return false;
  // Looks for the wallet row before any file is hashed, so a record without one is refused
  // cheaply. The size here is only the record's claim; the loop below holds it to the real file.
  const bool wallet = std::any_of(files->begin(), files->end(), [](const Json& f) {
    if (!f.is_object()) return false;
    const auto n = f.find("name");
    const auto s = f.find("size");
    return n != f.end() && n->is_string() && *n == kWallet && s != f.end() && s->is_number_unsigned() &&
           s->get<std::uint64_t>() > 0;
  });
  if (!wallet) return false;
  for (const auto& f : *files) {
    if (!f.is_object()) return false;
    const auto n = f.find("name");
    if (n == f.end() || !n->is_string()) return false;
    const auto& name = n->get_ref<const std::string&>();
    // One unknown name refuses the whole folder instead of being skipped. Files present but not
    // listed are not looked at.
    if (!backup_file_name(name)) return false;
    const auto d = file_digest(folder / name);
    if (!d) return false;
    const auto s = f.find("size");
    // A size written as -1 or 5.0 is not an unsigned number and fails before the comparison.
    if (s == f.end() || !s->is_number_unsigned() || s->get<std::uint64_t>() != d->size) return false;
    const auto h = f.find("sha256");
    if (h == f.end() || !h->is_string() || h->get_ref<const std::string&>() != d->sha256) return false;
  }
  return true;
}

Result<Json> store_folder(const PreparedBackup& prepared, const fs::path& dest) {
  using namespace folders_;
  std::error_code ec;
  const auto st = fs::symlink_status(dest, ec);
  // An absent path may be reported through ec as well as through the type, so that one error
  // passes. The link itself is examined, so a dangling link at `dest` counts as taken.
  if (ec && ec != std::errc::no_such_file_or_directory) return fail(ec.message());
  if (!ec && st.type() != fs::file_type::not_found) return fail(std::string(kDestTaken));
  const auto parent = dest.parent_path();
  // A bare name such as "abc" has no parent. The scratch folder is made from the parent so that
  // the final rename stays within one file system.
  if (parent.empty()) return fail(std::string(kNoParent));

  auto workspace = backup_storage::Workspace::make(parent);
  if (!workspace) return fail(workspace.error());
  const auto scratch = workspace->path();

  Json done = Json::array();
  for (const auto& rec : prepared.files) {
    const auto n = rec.is_object() ? rec.find("name") : rec.end();
    if (!rec.is_object() || n == rec.end() || !n->is_string()) return fail(std::string(kNoName));
    const auto& name = n->get_ref<const std::string&>();
    if (!plain_name(name)) return fail(name + std::string(kCopyFailed) + sys_text(EINVAL));
    bool flushing = false;
    if (const int e = copy_into(prepared.folder / name, scratch / name, &flushing); e != 0) {
      return fail(flushing ? sys_text(e) : name + std::string(kCopyFailed) + sys_text(e));
    }
    Json row = Json::object();
    row["name"] = name;
    // Names the final place although the copy is still in scratch; the rows are handed out only
    // after the rename has succeeded.
    row["path"] = text::path_text(dest / name);
    done.push_back(std::move(row));
  }

  if (const int e = write_flushed(scratch / kReadme, backup_readme(prepared.files)); e != 0) return fail(sys_text(e));
  Json record = Json::object();
  record["version"] = 1;
  record["files"] = Json::array();
  // The rows are taken over as prepared, not measured on the copies, so the check below compares
  // the copies with what preparation recorded.
  for (const auto& rec : prepared.files) record["files"].push_back(rec);
  if (const int e = write_flushed(scratch / kRecordName, record.dump()); e != 0) return fail(sys_text(e));

  if (!complete_snapshot(scratch)) return fail(std::string(kScratchUnverified));
  // The entries must be durable before the rename, or a crash could leave the final name on a
  // folder that lacks some of them.
  if (const int e = sync_folder(scratch); e != 0) return fail(sys_text(e));
  if (const int e = rename_folder(scratch, dest); e != 0) return fail(std::string(kRenameFailed) + sys_text(e));
  // From here on the generation is the owner's: the workspace must not take it.
  workspace->keep = true;
  // Makes the rename itself durable. A failure here or in the check below answers an error, yet
  // the folder stays at `dest`.
  if (const int e = sync_folder(parent); e != 0) return fail(sys_text(e));
  if (!complete_snapshot(dest)) return fail(std::string(kStoredUnverified));

  Json warning = nullptr;
  // The generation is already in place, so a failure to note it becomes a warning beside a
  // successful answer.
  if (auto r = record_backup(dest, prepared.files.size()); !r) warning = r.error();

  Json out = Json::object();
  out["done"] = std::move(done);
  out["fail"] = Json::array();
  out["dest"] = text::path_text(dest);
  out["complete"] = true;
  out["last"] = last_backup();
  out["warning"] = std::move(warning);
  return out;
}

std::optional<fs::path> complete_day(const fs::path& folder, std::string_view day) {
  using namespace folders_;
  std::optional<fs::path> found;
  const std::string retry = std::string(day) + "-retry-";
  each_entry(folder, [&](const fs::directory_entry& e) {
    // each_entry cannot be stopped early, so later entries are passed over here without hashing
    // them. With several matches, directory order decides which is found.
    if (found) return;
    const auto name = e.path().filename().string();
    if ((name == day || name.starts_with(retry)) && complete_snapshot(e.path())) found = e.path();
  });
  return found;
}

fs::path generation_name(const fs::path& parent, std::string_view prefix, std::uint64_t draw) {
  // Sixteen digits and the terminating NUL. A draw of 255 with prefix "P" gives
  // "P-00000000000000ff".
  char digits[17];
  std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(draw));
  return parent / (std::string(prefix) + "-" + digits);
}

fs::path unique_generation(const fs::path& parent, std::string_view prefix) {
  std::uint64_t draw = 0;
  randombytes_buf(&draw, sizeof draw);
  return generation_name(parent, prefix, draw);
}

bool automatic_generation_name(std::string_view name) {
  using namespace folders_;
  // The length test comes first so that substr and the indexing below stay in range. "1234-56-78"
  // passes, as does that plus "-retry-" (17 characters); "Sablewick-" with 16 hex digits does not,
  // so pruning passes over backup_now's folders.
  if (name.size() != 10 && !(name.size() >= 17 && name.substr(10, 7) == "-retry-")) return false;
  for (std::size_t i = 0; i < 10; ++i) {
    const bool dash = i == 4 || i == 7;
    if (dash ? name[i] != '-' : !is_digit(name[i])) return false;
  }
  return true;
}

void prune_complete_generations(const fs::path& folder) {
  using namespace folders_;
  std::vector<std::pair<std::string, fs::path>> kept;
  each_entry(folder, [&](const fs::directory_entry& e) {
    auto name = e.path().filename().string();
    if (automatic_generation_name(name) && complete_snapshot(e.path())) kept.emplace_back(std::move(name), e.path());
  });
  if (kept.size() <= kKeep) return;
  // Fixed-width year, month and day make text order the same as date order, and a plain day sorts
  // before its own retries.
  std::sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // With nine kept, i + 7 < 9 holds for 0 and 1, so the two oldest go. Even after a partial walk,
  // each folder removed has at least seven newer complete ones.
  for (std::size_t i = 0; i + kKeep < kept.size(); ++i) {
    std::error_code ec;
    fs::remove_all(kept[i].second, ec);
  }
}

DailyPaths daily_archive_paths(const fs::path& place, bool locked) {
  auto archive = place / "Sablewick-Backup" / (locked ? "Sablewick.zip.ztlock" : "Sablewick.zip");
  // Derived before `archive` is moved from in the return below.
  auto receipt = receipt_path(archive);
  return DailyPaths{std::move(archive), std::move(receipt)};
}

bool daily_copy_complete(const fs::path& place, bool locked, std::string_view day) {
  const auto receipt = matching_receipt(daily_archive_paths(place, locked).archive);
  if (!receipt || !receipt->is_object()) return false;
  const auto d = receipt->find("day");
  return d != receipt->end() && d->is_string() && d->get_ref<const std::string&>() == day;
}

rt::Task<Result<Json>> backup_now(std::string dest) {
  std::error_code ec;
  if (dest.empty() || !fs::is_directory(fs::path(dest), ec)) co_return fail(kNotAFolder);
  // The permit lives in the coroutine's frame, so the gate stays held across both waits below. The
  // folder is checked first, so a bad path never takes it.
  auto permit = GatePermit::try_take();
  if (!permit) co_return fail(kBusy);
  auto prepared = co_await prepare_backup(true);
  if (!prepared) co_return fail(std::move(prepared.error()));
  const auto target = unique_generation(fs::path(dest), "Sablewick");
  // The copies are removed here too, with the other file work, off the I/O threads.
  auto job = [&prepared, &target] {
    // The references stay valid because the coroutine is suspended, with its frame alive, until
    // the job has finished.
    const PreparedBackup done = std::move(*prepared);
    return store_folder(done, target);
  };
  auto result = co_await rt::blocking(std::move(job));
  co_return result;
}

// The slot is shared by the whole process, so a caller that swaps it should put the answered
// pointer back afterwards.
file_ops::Ops* use_folder_file_ops(file_ops::Ops* ops) { return folders_::g_ops.use(ops); }

void register_folder_commands(lib::Table& t) {
  t.task("backup_now", {"dest"}, [](std::string dest) -> rt::Task<Result<Json>> {
    co_return co_await backup_now(std::move(dest));
  });
}

}  // namespace backup
