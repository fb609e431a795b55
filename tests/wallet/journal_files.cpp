/*
 * Stands between the payment journal and the file system, so that a test can number its file
 * calls, make one fail, stop the process at one, or work out what a power cut would leave. Every
 * call goes through Tap::run, which logs it, asks before() for a substitute answer, otherwise does
 * the real call, and reports to after(). FailAt and StopAt step in at before(), while PowerModel
 * follows along in after() and later yields disk images that materialize() writes out. Installed
 * puts a tap in place for the journal and for point(). That pointer and the table of descriptors
 * are shared by the whole process, so one tap is in place at a time.
 */
#include "journal_files.h"

#include <csignal>
#include <fstream>
#include <stdexcept>

#include <unistd.h>

#include "wallet/payout_guard.h"

namespace journal_test {
namespace fs = std::filesystem;

namespace {

// The tap that point() reports to, null while none is installed. Not owned: Installed sets and
// clears it.
Tap* g_installed = nullptr;

// These words start the log lines that Tap::find searches, so changing one can break searches for
// it. The question mark is reached only by a value outside the enumeration.
const char* op_name(Op op) {
  switch (op) {
    case Op::make_dir:
      return "make_dir";
    case Op::create:
      return "create";
    case Op::write:
      return "write";
    case Op::sync_file:
      return "sync_file";
    case Op::close:
      return "close";
    case Op::sync_dir:
      return "sync_dir";
    case Op::rename:
      return "rename";
    case Op::unlink:
      return "unlink";
    case Op::read:
      return "read";
    case Op::lock:
      return "lock";
    case Op::point:
      return "point";
  }
  return "?";
}

}  // namespace

// Uses file names without their folders, so the text does not depend on the temporary folder. A
// write to descriptor 5 of /tmp/x/j reads "write fd5 j". For a descriptor the tap did not open,
// the name is empty.
std::string describe(const Call& call) {
  std::string s = op_name(call.op);
  switch (call.op) {
    case Op::point:
      return s + " " + std::string(call.name);
    case Op::write:
    case Op::sync_file:
    case Op::close:
    case Op::lock:
      return s + " fd" + std::to_string(call.fd) + " " + call.path.filename().string();
    case Op::rename:
      return s + " " + call.path.filename().string() + " " + call.to.filename().string();
    default:
      return s + " " + call.path.filename().string();
  }
}

// ---------------------------------------------------------------------------
// Tap.

long Tap::find(std::string_view text, long after) const {
  // Line i holds call i + 1, so starting at index after skips exactly that many calls. A match in
  // log_[4] returns 5, and passing 5 back goes on with log_[5]. The answer 0 is free to mean not
  // found, as calls count from 1.
  for (long i = after; i < static_cast<long>(log_.size()); ++i)
    if (log_[static_cast<std::size_t>(i)].find(text) != std::string::npos) return i + 1;
  return 0;
}

// No substitute answer: the real call goes ahead.
std::optional<long> Tap::before(const Call&, long) {
  return std::nullopt;
}

void Tap::after(const Call&, long, long) {}

template <class Real>
long Tap::run(const Call& call, Real&& real) {
  const long number = ++count_;
  // Logged before the hook runs, so that the log also holds a call that is then made to fail.
  log_.push_back(std::to_string(number) + " " + describe(call));
  // A substitute answer replaces the real call completely, yet after() still hears of it. That
  // keeps one after() for each number, which PowerModel relies on.
  if (auto instead = before(call, number)) {
    after(call, number, *instead);
    return *instead;
  }
  const long answer = real();
  after(call, number, answer);
  return answer;
}

namespace {
// Writes, closes and syncs name a descriptor; the tap remembers which file it is.
std::map<int, fs::path>& fd_paths() {
  static std::map<int, fs::path> paths;
  return paths;
}
// Looks up without inserting, so an unknown descriptor gives an empty path and leaves the table
// unchanged.
fs::path path_of(int fd) {
  auto it = fd_paths().find(fd);
  return it == fd_paths().end() ? fs::path() : it->second;
}
}  // namespace

// Touches no file and answers 0, but takes a number like any other call, so a failure or a stop
// can be aimed at it. The create mode in the record is a mere filler here and in the other calls
// except create.
void Tap::point(std::string_view name) {
  Call c{Op::point, {}, {}, -1, {}, file_ops::Create::exclusive, name};
  run(c, [] { return 0L; });
}

int Tap::make_dir(const fs::path& dir) {
  Call c{Op::make_dir, dir, {}, -1, {}, file_ops::Create::exclusive, {}};
  return static_cast<int>(run(c, [&] { return static_cast<long>(file_ops::system().make_dir(dir)); }));
}

int Tap::create(const fs::path& file, mode_t mode, file_ops::Create how) {
  Call c{Op::create, file, {}, -1, {}, how, {}};
  const int fd =
      static_cast<int>(run(c, [&] { return static_cast<long>(file_ops::system().create(file, mode, how)); }));
  // Only a successful open is remembered. A reused number simply overwrites the older name.
  if (fd >= 0) fd_paths()[fd] = file;
  return fd;
}

long Tap::write(int fd, std::string_view bytes) {
  Call c{Op::write, path_of(fd), {}, fd, bytes, file_ops::Create::exclusive, {}};
  // The answer may be less than the size of bytes, and it is passed on as it is.
  return run(c, [&] { return file_ops::system().write(fd, bytes); });
}

int Tap::sync_file(int fd) {
  Call c{Op::sync_file, path_of(fd), {}, fd, {}, file_ops::Create::exclusive, {}};
  return static_cast<int>(run(c, [&] { return static_cast<long>(file_ops::system().sync_file(fd)); }));
}

int Tap::close(int fd) {
  Call c{Op::close, path_of(fd), {}, fd, {}, file_ops::Create::exclusive, {}};
  const int r = static_cast<int>(run(c, [&] { return static_cast<long>(file_ops::system().close(fd)); }));
  // Forgotten whatever close answered, since the system may hand the number to another file. The
  // record above already has its own copy of the path.
  fd_paths().erase(fd);
  return r;
}

int Tap::sync_dir(const fs::path& dir) {
  Call c{Op::sync_dir, dir, {}, -1, {}, file_ops::Create::exclusive, {}};
  return static_cast<int>(run(c, [&] { return static_cast<long>(file_ops::system().sync_dir(dir)); }));
}

int Tap::rename(const fs::path& from, const fs::path& to) {
  Call c{Op::rename, from, to, -1, {}, file_ops::Create::exclusive, {}};
  return static_cast<int>(run(c, [&] { return static_cast<long>(file_ops::system().rename(from, to)); }));
}

int Tap::unlink(const fs::path& file) {
  Call c{Op::unlink, file, {}, -1, {}, file_ops::Create::exclusive, {}};
  return static_cast<int>(run(c, [&] { return static_cast<long>(file_ops::system().unlink(file)); }));
}

int Tap::read(const fs::path& file, std::string* out) {
  Call c{Op::read, file, {}, -1, {}, file_ops::Create::exclusive, {}};
  return static_cast<int>(run(c, [&] { return static_cast<long>(file_ops::system().read(file, out)); }));
}

int Tap::lock(int fd, int operation) {
  // The record does not carry the operation, so taking and releasing a lock look the same in the
  // log.
  Call c{Op::lock, path_of(fd), {}, fd, {}, file_ops::Create::exclusive, {}};
  return static_cast<int>(run(c, [&] { return static_cast<long>(file_ops::system().lock(fd, operation)); }));
}

// The tap must outlive this object. Installations do not nest: the destructor leaves no tap at all
// and does not bring back an earlier one.
Installed::Installed(Tap& tap) {
  payout_guard::use_file_ops(&tap);
  g_installed = &tap;
}

Installed::~Installed() {
  payout_guard::use_file_ops(nullptr);
  g_installed = nullptr;
}

void point(std::string_view name) {
  // Without a tap a mark does nothing, so marked code also runs outside these tests.
  if (g_installed != nullptr) g_installed->point(name);
}

// ---------------------------------------------------------------------------
// Failing and stopping.

std::optional<long> FailAt::before(const Call&, long number) {
  // A failure is answered as the negated error number, so ENOSPC, 28 on Linux, becomes -28. The
  // file is left untouched, as the real call is skipped.
  if (number == number_) return -error_;
  return std::nullopt;
}

std::optional<long> StopAt::before(const Call& call, long number) {
  if (number != number_) return std::nullopt;
  // Leaves a torn write behind: of 7 bytes the first 3 reach the file. It goes straight to the
  // system and so gets no number. A single byte cannot be torn, and then nothing is written.
  if (tear_ && call.op == Op::write && call.bytes.size() > 1)
    file_ops::system().write(call.fd, call.bytes.substr(0, call.bytes.size() / 2));
  // Neither way runs destructors or exit handlers, so nothing is tidied up after the stop. The
  // exit code lets a parent tell this end from others, and SIGKILL cannot be caught.
  if (how_ == How::exit) ::_exit(kStopExit);
  ::raise(SIGKILL);
  ::_exit(kStopExit);  // not reached
}

// ---------------------------------------------------------------------------
// Power cuts.

PowerModel::PowerModel(const fs::path& root) : root_(fs::absolute(root).lexically_normal().string()) {
  // Drops a trailing slash, because inside() expects the slash right after the root's text.
  while (root_.size() > 1 && root_.back() == '/')
    root_.pop_back();
  for (const auto& entry : fs::recursive_directory_iterator(root_)) {
    const std::string k = key(entry.path());
    if (entry.is_directory()) {
      // The value -1 marks a folder. For a file it is the index of its bytes.
      live_[k] = -1;
    } else {
      std::ifstream in(entry.path(), std::ios::binary);
      live_bytes_.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      live_[k] = static_cast<int>(live_bytes_.size()) - 1;
    }
  }
  // What was there at the start counts as safely on disk. This is state 0, so states_[n] is the
  // state after call n, provided the model sees the calls from the first one on.
  now_.durable = live_;
  now_.durable_bytes = live_bytes_;
  states_.push_back(now_);
}

std::string PowerModel::key(const fs::path& p) const {
  std::string k = fs::absolute(p).lexically_normal().string();
  while (k.size() > 1 && k.back() == '/')
    k.pop_back();
  return k;
}

// Asks for the slash as well, so that /a/jx is not taken to lie in /a/j. The root itself is not
// inside.
bool PowerModel::inside(const std::string& k) const {
  return k.size() > root_.size() && k.compare(0, root_.size(), root_) == 0 && k[root_.size()] == '/';
}

void PowerModel::snapshot() {
  states_.push_back(now_);
}

void PowerModel::after(const Call& call, long, long answer) {
  const auto parent_of = [](const std::string& k) { return fs::path(k).parent_path().string(); };
  // A failed call changes nothing, but the snapshot at the end is still taken, or the states would
  // fall out of step with the call numbers.
  if (answer >= 0) {
    switch (call.op) {
      case Op::make_dir: {
        const std::string k = key(call.path);
        if (answer == 0 && inside(k)) {
          live_[k] = -1;
          now_.unflushed.push_back({EntryChange::link, parent_of(k), k, {}, -1});
        }
        break;
      }
      case Op::create: {
        const std::string k = key(call.path);
        if (!inside(k)) break;
        int inode;
        if (auto it = live_.find(k); it != live_.end()) {
          inode = it->second;
          // Empties the live bytes alone. On disk the old content stays until the file is synced.
          if (call.how == file_ops::Create::truncate) live_bytes_[static_cast<std::size_t>(inode)].clear();
        } else {
          live_bytes_.emplace_back();
          // Both lists grow together so that one index serves both. The durable bytes start empty:
          // a name that survives without a sync of its file leads to an empty file.
          now_.durable_bytes.emplace_back();
          inode = static_cast<int>(live_bytes_.size()) - 1;
          live_[k] = inode;
          now_.unflushed.push_back({EntryChange::link, parent_of(k), k, {}, inode});
        }
        fds_[static_cast<int>(answer)] = inode;
        break;
      }
      case Op::write:
        if (auto it = fds_.find(call.fd); it != fds_.end())
          live_bytes_[static_cast<std::size_t>(it->second)].append(
              call.bytes.substr(0, static_cast<std::size_t>(answer)));
        break;
      case Op::sync_file:
        if (auto it = fds_.find(call.fd); it != fds_.end()) {
          const auto i = static_cast<std::size_t>(it->second);
          // Makes the content durable but not the name, which takes a sync of the folder.
          now_.durable_bytes[i] = live_bytes_[i];
        }
        break;
      case Op::close:
        fds_.erase(call.fd);
        break;
      // Applies the waiting changes of this one folder in their order and keeps those of other
      // folders waiting.
      case Op::sync_dir: {
        const std::string folder = key(call.path);
        std::vector<EntryChange> left;
        for (const auto& change : now_.unflushed) {
          if (change.folder != folder) {
            left.push_back(change);
            continue;
          }
          if (change.kind == EntryChange::link) now_.durable[change.path] = change.inode;
          if (change.kind == EntryChange::unlink) now_.durable.erase(change.path);
          if (change.kind == EntryChange::rename) {
            now_.durable.erase(change.path);
            now_.durable[change.to] = change.inode;
          }
        }
        now_.unflushed = std::move(left);
        break;
      }
      case Op::rename: {
        const std::string from = key(call.path);
        const std::string to = key(call.to);
        if (!inside(from) || !inside(to)) break;
        // A change is filed under a single folder, so a move between two could not be flushed
        // correctly and is refused.
        if (parent_of(from) != parent_of(to))
          throw std::logic_error("a rename across folders is not modelled");
        const int inode = live_.at(from);
        live_.erase(from);
        live_[to] = inode;
        now_.unflushed.push_back({EntryChange::rename, parent_of(to), from, to, inode});
        break;
      }
      case Op::unlink: {
        const std::string k = key(call.path);
        if (!inside(k)) break;
        live_.erase(k);
        now_.unflushed.push_back({EntryChange::unlink, parent_of(k), k, {}, -1});
        break;
      }
      case Op::read:
      case Op::lock:
      case Op::point:
        break;
    }
  }
  snapshot();
}

// Lists the disks a power cut after that many calls may leave: the durable entries plus the first
// 0, 1, 2 and so on of the waiting changes, in order. Two waiting changes give three images, none
// gives one. A number beyond the calls seen throws.
std::vector<Image> PowerModel::after_calls(long calls) const {
  const State& s = states_.at(static_cast<std::size_t>(calls));
  std::vector<Image> images;
  std::map<std::string, int> entries = s.durable;
  for (std::size_t kept = 0;; ++kept) {
    if (kept > 0) {
      const auto& change = s.unflushed[kept - 1];
      if (change.kind == EntryChange::link) entries[change.path] = change.inode;
      if (change.kind == EntryChange::unlink) entries.erase(change.path);
      if (change.kind == EntryChange::rename) {
        entries.erase(change.path);
        entries[change.to] = change.inode;
      }
    }
    Image image;
    for (const auto& [path, inode] : entries) {
      // An entry whose folder did not survive went with it.
      bool reachable = true;
      // Climbs to the root, which has no entry of its own. Each folder on the way must be present
      // and marked as a folder.
      for (fs::path up = fs::path(path).parent_path(); up.string() != root_; up = up.parent_path()) {
        auto it = entries.find(up.string());
        if (it == entries.end() || it->second != -1) {
          reachable = false;
          break;
        }
      }
      if (!reachable) continue;
      const std::string rel = fs::path(path).lexically_relative(root_).string();
      if (inode < 0) {
        image[rel] = std::nullopt;
      } else {
        // Takes the synced bytes and not the live ones, so content written but never synced is
        // missing even where the name survived.
        image[rel] = s.durable_bytes[static_cast<std::size_t>(inode)];
      }
    }
    images.push_back(std::move(image));
    if (kept == s.unflushed.size()) break;
  }
  return images;
}

void materialize(const Image& image, const fs::path& into) {
  fs::create_directories(into);
  for (const auto& [rel, content] : image) {
    const fs::path p = into / rel;
    if (!content) {
      fs::create_directories(p);
      continue;
    }
    // Makes the parent folders too, so the result does not depend on folders being listed before
    // their files.
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << *content;
    if (!out) throw std::runtime_error("cannot write " + p.string());
  }
}

}  // namespace journal_test
