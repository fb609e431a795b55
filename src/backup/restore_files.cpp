#include "backup/restore_files.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <streambuf>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include "common/digest.h"
#include "common/file_ops.h"
#include "common/json.h"
#include "common/unique_fd.h"

namespace recover::restore_files {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kChunk = 64 * 1024;

file_ops::Slot file_calls;

std::string os_text(int error) { return file_ops::describe(error); }

bool same_identity(const struct stat& a, const struct stat& b) {
  return static_cast<std::uint32_t>(a.st_dev) == static_cast<std::uint32_t>(b.st_dev) &&
         static_cast<std::uint64_t>(a.st_ino) == static_cast<std::uint64_t>(b.st_ino);
}

// libzip reads the archive through this source: positioned reads on the held
// descriptor, so the path is never opened again and the descriptor's own
// offset (a caller may hash it too) is never moved.
struct FdSource {
  int fd = -1;
  zip_uint64_t size = 0;
  zip_uint64_t offset = 0;
  zip_error_t error{};
};

zip_int64_t fd_source(void* user, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto* s = static_cast<FdSource*>(user);
  switch (cmd) {
    case ZIP_SOURCE_OPEN:
      s->offset = 0;
      return 0;
    case ZIP_SOURCE_READ: {
      if (s->offset >= s->size) return 0;
      const zip_uint64_t want = std::min<zip_uint64_t>(len, s->size - s->offset);
      for (;;) {
        const ssize_t n = ::pread(s->fd, data, want, static_cast<off_t>(s->offset));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
          zip_error_set(&s->error, ZIP_ER_READ, errno);
          return -1;
        }
        s->offset += static_cast<zip_uint64_t>(n);
        return n;
      }
    }
    case ZIP_SOURCE_CLOSE:
      return 0;
    case ZIP_SOURCE_STAT: {
      auto* st = static_cast<zip_stat_t*>(data);
      zip_stat_init(st);
      st->size = s->size;
      st->valid |= ZIP_STAT_SIZE;
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&s->error, data, len);
    case ZIP_SOURCE_FREE:
      zip_error_fini(&s->error);
      delete s;
      return 0;
    case ZIP_SOURCE_SEEK: {
      const zip_int64_t to = zip_source_seek_compute_offset(s->offset, s->size, data, len, &s->error);
      if (to < 0) return -1;
      s->offset = static_cast<zip_uint64_t>(to);
      return 0;
    }
    case ZIP_SOURCE_TELL:
      return static_cast<zip_int64_t>(s->offset);
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                            ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL,
                                            ZIP_SOURCE_SUPPORTS, -1);
    default:
      zip_error_set(&s->error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
using Archive = std::unique_ptr<zip_t, ZipCloser>;

struct EntryCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};
using Entry = std::unique_ptr<zip_file_t, EntryCloser>;

// The entry's Unix mode when the archive tells it: the stored mode of an
// entry made on Unix, a plain file or folder mode for DOS-type systems.
std::optional<std::uint32_t> unix_mode(zip_t* z, zip_uint64_t index) {
  zip_uint8_t opsys = 0;
  zip_uint32_t attr = 0;
  if (zip_file_get_external_attributes(z, index, 0, &opsys, &attr) != 0) return std::nullopt;
  switch (opsys) {
    case ZIP_OPSYS_UNIX:
      return attr >> 16;
    case ZIP_OPSYS_DOS:
    case ZIP_OPSYS_OS_2:
    case ZIP_OPSYS_WINDOWS_NTFS:
    case ZIP_OPSYS_VFAT:
      return (attr & 0x10) ? std::uint32_t{040755} : std::uint32_t{0100644};
    default:
      return std::nullopt;
  }
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

using Fd = unique_fd::Fd;

int write_every_byte(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

// A file's bytes read back as they are written, by a reader on another
// thread: it reads as far as the writer has got and waits there. The writer
// never waits for the reader, so the next entries are unpacked (and read by
// their own readers) while a slow reader is still on this one; what it has
// not reached yet waits in the file, not in memory.
class WrittenBytes : public std::streambuf {
 public:
  WrittenBytes() : buffer_(kChunk) {}
  // The file written, read through its own descriptor (taken).
  void follow(int fd) {
    std::lock_guard hold(lock_);
    fd_ = Fd(fd);
  }
  // `n` more bytes were written.
  void wrote(std::uint64_t n) {
    {
      std::lock_guard hold(lock_);
      written_ += n;
    }
    ready_.notify_one();
  }
  // No more bytes: the reader sees the end once it has read those written.
  void close() {
    {
      std::lock_guard hold(lock_);
      closed_ = true;
    }
    ready_.notify_one();
  }
  // The unpacking failed: the reader sees the end at once.
  void cut() {
    {
      std::lock_guard hold(lock_);
      closed_ = true;
      cut_ = true;
    }
    ready_.notify_one();
  }

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    std::uint64_t end = 0;
    int fd = -1;
    {
      std::unique_lock hold(lock_);
      ready_.wait(hold, [this] { return written_ > read_ || closed_; });
      if (cut_ || written_ == read_) return traits_type::eof();
      end = written_;
      fd = fd_.get();
    }
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer_.size(), end - read_));
    ssize_t n = -1;
    do {
      n = ::pread(fd, buffer_.data(), want, static_cast<off_t>(read_));
    } while (n < 0 && errno == EINTR);
    // Bytes written and not read back end this reader with no answer: a
    // short read must not pass for the end of the file.
    if (n <= 0) throw std::system_error(n < 0 ? errno : EIO, std::generic_category());
    read_ += static_cast<std::uint64_t>(n);
    setg(buffer_.data(), buffer_.data(), buffer_.data() + n);
    return traits_type::to_int_type(*gptr());
  }

 private:
  std::mutex lock_;
  std::condition_variable ready_;
  Fd fd_;
  std::uint64_t written_ = 0;
  std::uint64_t read_ = 0;
  bool closed_ = false;
  bool cut_ = false;
  std::vector<char> buffer_;
};

bool reads_as_json(std::streambuf& bytes);

}  // namespace

// A reader of one entry (its JSON check, or a caller's), run on a thread of
// its own while the loop inflates and writes that entry and the ones after
// it. Dropping it unwaited (a refused archive) cuts its bytes short and
// waits for the thread.
class ReaderThread {
 public:
  explicit ReaderThread(std::function<void(std::streambuf&)> read)
      : read_(std::move(read)), thread_([this] {
          try {
            read_(bytes_);
          } catch (...) {
            // A reader that failed has answered nothing; its caller reads
            // the file written instead.
          }
        }) {}
  ~ReaderThread() {
    bytes_.cut();
    std::lock_guard hold(join_lock_);
    if (thread_.joinable()) thread_.join();
  }
  ReaderThread(const ReaderThread&) = delete;
  ReaderThread& operator=(const ReaderThread&) = delete;

  WrittenBytes& bytes() { return bytes_; }
  // The bytes written are complete: the reader reads on to their end.
  void done() { bytes_.close(); }
  // Waits for the reader; the bytes written must be complete.
  void wait() {
    bytes_.close();
    std::lock_guard hold(join_lock_);
    if (thread_.joinable()) thread_.join();
  }

 private:
  WrittenBytes bytes_;
  std::function<void(std::streambuf&)> read_;
  std::mutex join_lock_;  // a reader left reading is waited for from another thread
  std::thread thread_;
};

namespace {

// An entry's bytes as they are inflated: each piece is written to the new
// file, added to the digest and told to the entry's readers. At most `cap`
// bytes are read.
class EntryBytes : public std::streambuf {
 public:
  EntryBytes(zip_file_t* entry, int out, zip_uint64_t cap, digest::Sha256* sha, std::vector<WrittenBytes*> readers)
      : entry_(entry), out_(out), cap_(cap), sha_(sha), readers_(std::move(readers)), buffer_(kChunk) {}

  // Reads, writes and hands over the whole entry.
  void drain() {
    while (underflow() != traits_type::eof()) setg(egptr(), egptr(), egptr());
  }
  zip_uint64_t copied() const { return copied_; }
  // The reader's or system's text of a failure, empty when none.
  const std::string& error() const { return error_; }

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    if (done_) return traits_type::eof();
    const zip_uint64_t want = std::min<zip_uint64_t>(buffer_.size(), cap_ - copied_);
    const zip_int64_t n = want == 0 ? 0 : zip_fread(entry_, buffer_.data(), want);
    if (n <= 0) {
      if (n < 0) error_ = zip_file_strerror(entry_);
      done_ = true;
      return traits_type::eof();
    }
    const std::size_t size = static_cast<std::size_t>(n);
    if (int e = write_every_byte(out_, buffer_.data(), size)) {
      error_ = os_text(e);
      done_ = true;
      return traits_type::eof();
    }
    if (sha_) sha_->update(std::string_view(buffer_.data(), size));
    for (WrittenBytes* reader : readers_) reader->wrote(size);
    copied_ += static_cast<zip_uint64_t>(n);
    setg(buffer_.data(), buffer_.data(), buffer_.data() + size);
    return traits_type::to_int_type(*gptr());
  }

 private:
  zip_file_t* entry_;
  int out_;
  zip_uint64_t cap_;
  digest::Sha256* sha_;
  std::vector<WrittenBytes*> readers_;
  std::vector<char> buffer_;
  zip_uint64_t copied_ = 0;
  bool done_ = false;
  std::string error_;
};

// Told each event by nlohmann's parser, it keeps nothing and only stops a
// value nested deeper than the limit; the parser itself decides the rest.
struct JsonCheck {
  int depth = 0;
  bool null() { return true; }
  bool boolean(bool) { return true; }
  bool number_integer(Json::number_integer_t) { return true; }
  bool number_unsigned(Json::number_unsigned_t) { return true; }
  bool number_float(Json::number_float_t, const Json::string_t&) { return true; }
  bool string(Json::string_t&) { return true; }
  bool binary(Json::binary_t&) { return true; }
  bool start_object(std::size_t) { return ++depth <= kMaxJsonNesting; }
  bool key(Json::string_t&) { return true; }
  bool end_object() { return --depth, true; }
  bool start_array(std::size_t) { return ++depth <= kMaxJsonNesting; }
  bool end_array() { return --depth, true; }
  template <typename Exception>
  bool parse_error(std::size_t, const std::string&, const Exception&) {
    return false;
  }
};

// Whether the bytes read as one JSON value and nothing after it but white
// space; reads as far as the parser needs.
// A failure to read the bytes back is no verdict: it is thrown on.
bool reads_as_json(std::streambuf& bytes) {
  JsonCheck check;
  try {
    return sax_parse_chunks(bytes, &check);
  } catch (const Json::exception&) {
    return false;
  }
}

// Copies one entry into a new file of the folder; at most declared + 1 bytes
// are read, so an entry that lies about its size is caught without writing
// more than that. With `found`, the bytes written are digested on their way
// and handed to `readers` as well. `checked`: the file is checked as JSON,
// and so put in place as it is.
Result<void> unpack_entry(zip_t* z, zip_uint64_t index, int dir, const std::string& name, zip_uint64_t declared,
                          Unpacked* found, const std::vector<ReaderThread*>& readers, bool checked) {
  // Read and write: the entry's readers read it back as it is written.
  Fd out(::openat(dir, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (out.get() < 0) return fail(os_text(errno));
  if (::fchmod(out.get(), 0600) != 0) return fail(os_text(errno));
  std::vector<WrittenBytes*> followers;
  for (ReaderThread* reader : readers) {
    const int own = ::fcntl(out.get(), F_DUPFD_CLOEXEC, 0);
    if (own < 0) return fail(os_text(errno));
    reader->bytes().follow(own);
    followers.push_back(&reader->bytes());
  }
  Entry entry(zip_fopen_index(z, index, 0));
  if (!entry) return fail(zip_strerror(z));
  std::optional<digest::Sha256> sha;
  if (found) sha.emplace();
  EntryBytes bytes(entry.get(), out.get(), declared + 1, sha ? &*sha : nullptr, std::move(followers));
  bytes.drain();
  for (ReaderThread* reader : readers) reader->bytes().close();
  if (!bytes.error().empty()) return fail(bytes.error());
  if (bytes.copied() != declared) return fail(std::string(kSizeMismatch));
  // Not flushed: the scratch folder never outlives the restore, and a file
  // that a restore puts in place is flushed before the switch. The writing
  // of a file the restore will check, and so put in place, is started now,
  // so that flush finds it on disk already; a file only read (the claims,
  // merged into a file of their own) is not written to the disk for nothing.
  if (checked) (void)::sync_file_range(out.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
  if (::close(out.release()) != 0) return fail(os_text(errno));
  if (found) found->digest = sha->finish();
  return {};
}

}  // namespace

OpenFile::~OpenFile() {
  if (fd_ >= 0) ::close(fd_);
}

OpenFile& OpenFile::operator=(OpenFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

int OpenFile::release() noexcept { return std::exchange(fd_, -1); }

Result<OpenFile> regular_file(const fs::path& path) {
  file_ops::Ops& ops = file_calls.get();
  struct stat before {};
  if (int r = ops.stat_at(AT_FDCWD, path, &before, AT_SYMLINK_NOFOLLOW); r < 0) return fail(os_text(-r));
  if (!S_ISREG(before.st_mode)) return fail(std::string(kNotRegular));
  // No link at the last component, and no wait on a pipe put there meanwhile.
  const int fd = ops.open_at(AT_FDCWD, path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK, 0);
  if (fd < 0) return fail(os_text(-fd));
  OpenFile file(fd);
  struct stat opened {};
  if (int r = ops.fstat(file.fd(), &opened); r < 0) return fail(os_text(-r));
  if (!S_ISREG(opened.st_mode)) return fail(std::string(kChanged));
  struct stat after {};
  if (int r = ops.stat_at(AT_FDCWD, path, &after, AT_SYMLINK_NOFOLLOW); r < 0) {
    if (r == -ENOENT || r == -ENOTDIR) return fail(std::string(kChanged));
    return fail(os_text(-r));
  }
  if (S_ISLNK(after.st_mode) || !same_identity(after, opened)) return fail(std::string(kChanged));
  return file;
}

file_ops::Ops* use_file_ops(file_ops::Ops* ops) { return file_calls.use(ops); }

std::expected<Digest, std::error_code> hash(const OpenFile& file) {
  const auto sum = digest::sum_file(file.fd());
  if (!sum) return std::unexpected(std::error_code(sum.error(), std::generic_category()));
  return sum->sha256;
}

std::optional<std::string> entry_file_name(std::string_view name) {
  if (name.empty() || name.find('\0') != std::string_view::npos) return std::nullopt;
  if (is_separator(name.front())) return std::nullopt;  // a root, or a \\server share
  if (name.size() >= 2 && name[1] == ':' &&
      ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')))
    return std::nullopt;  // a drive, as C:\x or C:x
  std::vector<std::string_view> kept;
  std::string_view last;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = start;
    while (end < name.size() && !is_separator(name[end])) ++end;
    const std::string_view part = name.substr(start, end - start);
    last = part;
    if (part == "..") {
      if (kept.empty()) return std::nullopt;
      kept.pop_back();
    } else if (!part.empty() && part != ".") {
      kept.push_back(part);
    }
    start = end + 1;
  }
  // The name must end in a component of its own: "a/.." or "a/." names a
  // folder, not a file (a trailing separator is a folder entry, skipped before).
  if (last.empty() || last == "." || last == ".." || kept.empty()) return std::nullopt;
  return std::string(kept.back());
}

Result<void> extract_archive(const fs::path& archive, const fs::path& destination) {
  auto file = regular_file(archive);
  if (!file) return fail(file.error());
  return extract_archive(*file, destination);
}

Result<void> extract_archive(const OpenFile& archive, const fs::path& destination) {
  return extract_archive(archive, destination, nullptr);
}

Result<void> extract_archive(const OpenFile& archive, const fs::path& destination, UnpackReport* report) {
  struct stat st {};
  if (::fstat(archive.fd(), &st) != 0) return fail(os_text(errno));
  auto* state = new FdSource{archive.fd(), static_cast<zip_uint64_t>(st.st_size), 0, {}};
  zip_error_init(&state->error);
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_function_create(fd_source, state, &error);
  if (!source) {
    zip_error_fini(&state->error);
    delete state;
    zip_error_fini(&error);
    return fail(std::string(kNotBackup));
  }
  Archive z(zip_open_from_source(source, ZIP_RDONLY, &error));
  zip_error_fini(&error);
  if (!z) {
    zip_source_free(source);
    return fail(std::string(kNotBackup));
  }
  const zip_int64_t count = zip_get_num_entries(z.get(), 0);
  if (count < 0) return fail(std::string(kNotBackup));
  if (static_cast<std::uint64_t>(count) > kMaxEntries) return fail(std::string(kTooManyEntries));

  Fd dir(::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir.get() < 0) return fail(os_text(errno));

  // Every entry is looked at before any is written, in the archive's order.
  struct Planned {
    zip_uint64_t index;
    std::string name;
    zip_uint64_t size;
  };
  std::vector<Planned> plan;
  std::set<std::string> names;
  std::uint64_t total = 0;
  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
    zip_stat_t entry;
    zip_stat_init(&entry);
    if (zip_stat_index(z.get(), i, 0, &entry) != 0) return fail(zip_strerror(z.get()));
    if (!(entry.valid & ZIP_STAT_NAME) || !entry.name) return fail(std::string(kBadPath));
    const std::string_view raw = entry.name;
    if (!raw.empty() && is_separator(raw.back())) continue;
    if (auto mode = unix_mode(z.get(), i); mode && (*mode & 070000) != 0) return fail(std::string(kNotPlainEntry));
    auto file_name = entry_file_name(raw);
    if (!file_name) return fail(std::string(kBadPath));
    if (!names.insert(*file_name).second) return fail(std::string(kTwinNames));
    if (!(entry.valid & ZIP_STAT_SIZE)) return fail(std::string(kSizeUnknown));
    if (total + entry.size < total) return fail(std::string(kSizeUnknown));
    total += entry.size;
    if (total > kMaxTotal) return fail(std::string(kTooLarge));
    plan.push_back(Planned{i, std::move(*file_name), entry.size});
  }
  // The files with readers of their own are written first: their reads are
  // the longest of a restore, and start at once.
  if (report) {
    std::ranges::stable_partition(plan, [report](const std::string& name) { return report->readers.contains(name); },
                                  &Planned::name);
  }
  const auto read_on = [report](const std::string& name) { return report && report->read_on.contains(name); };

  // Each check and reader reads its entry on a thread of its own while the
  // next entries are unpacked. A check answers into the file's record of
  // the report, which outlives it; a refusal cuts every one short and waits
  // for it before answering.
  std::vector<std::pair<std::shared_ptr<ReaderThread>, bool>> readers;  // with: read on after the answer
  std::map<std::string, std::vector<std::shared_ptr<ReaderThread>>> reading;
  for (const Planned& entry : plan) {
    Unpacked* found = report ? &report->files[entry.name] : nullptr;
    std::vector<ReaderThread*> these;
    auto start = [&](std::function<void(std::streambuf&)> read) {
      auto thread = std::make_shared<ReaderThread>(std::move(read));
      these.push_back(thread.get());
      const bool on = read_on(entry.name);
      if (on) reading[entry.name].push_back(thread);
      readers.emplace_back(std::move(thread), on);
    };
    // Left unset when the bytes could not be read back.
    const bool checked = report && report->check_json.contains(entry.name);
    if (checked)
      start([found](std::streambuf& bytes) { found->json = reads_as_json(bytes); });
    if (report) {
      if (const auto reader = report->readers.find(entry.name); reader != report->readers.end()) start(reader->second);
    }
    if (auto done =
            unpack_entry(z.get(), entry.index, dir.get(), entry.name, entry.size, found, these, checked);
        !done)
      return done;
  }
  for (auto& [reader, on] : readers) {
    if (on) reader->done();
    else reader->wait();
  }
  if (report) report->reading = std::move(reading);
  return {};
}

void wait_reader(const UnpackReport& report, const std::string& name) {
  if (const auto readers = report.reading.find(name); readers != report.reading.end())
    for (const auto& reader : readers->second) reader->wait();
}

}  // namespace recover::restore_files
