/*
 * Lists what lies in a file or folder the owner dropped on the window, reads one such file, and
 * fetches content by its identifier from the local IPFS daemon. The two drop commands refuse a
 * path that dropbox::was_dropped does not know. A listing hands out "rel" values, and a read takes
 * one back with the same root, checks it anew and walks down to it by descriptors, since the disk
 * may have changed in between. Both kinds of read stop one byte past their limit and answer the
 * size with the bytes in base64. The test hook is the only state kept here between calls.
 */
#include "assets/drop_publish.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <dirent.h>

#include "common/cert_assets.h"
#include "common/json.h"
#include "common/text.h"
#include "node/services.h"
#include "shell/dropbox.h"
#include "shell/lib.h"

namespace drop_publish {
namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

std::atomic<Hook> g_hook{nullptr};

// Runs the hook on the calling thread, so the read stands still at that moment until the hook
// returns. With no hook set this does nothing.
void at(Moment m) {
  if (const Hook h = g_hook.load(std::memory_order_acquire)) h(m);
}

// Closes the descriptor it holds when it goes.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same number twice, and by then it could belong to another open file.
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// Left out of a listing without a count: hidden entries and the litter other
// systems leave in folders.
bool litter(std::string_view name) {
  if (name.starts_with('.') || name == "__MACOSX") return true;
  const std::string lower = text::ascii_lower(name);
  return lower == "desktop.ini" || lower == "thumbs.db";
}

// Joins with '/', so {"a", "b", "c.txt"} gives "a/b/c.txt", the form plain_rel and
// creator_dropped_read split again.
std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += '/';
    out += p;
  }
  return out;
}

// Lists the folder open at `fd` (which this takes), `depth` down from the
// root, whose entries' "rel" start with `prefix`. Only descriptors are
// followed downwards, each opened without following a link.
Result<void> walk_open(int fd, std::vector<std::string>& prefix, int depth, Json& files,
                       std::uint64_t& skipped) {
  // On success the stream owns `fd` and closedir closes it; on failure it is still ours and has to
  // be closed here.
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return fail(std::string(kFolderUnreadable));
  }
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(dir)) {
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  // Fixes the order of the answer whatever order the disk gives. A folder's content stands at the
  // folder's own place: with a folder "a" and a file "a.txt", "a/z" comes before "a.txt".
  std::stable_sort(names.begin(), names.end());  // std::string compares bytes as unsigned

  Result<void> result;
  for (const auto& raw : names) {
    // System calls use `raw`, the exact bytes on disk; `name` is the readable text that goes into
    // the JSON. The two differ when a file name is not valid UTF-8.
    const std::string name = text::utf8_lossy(raw);
    if (litter(name)) continue;
    struct stat st {};
    // An entry that vanished since readdir, or cannot be examined, is left out without a count. So
    // are pipes, sockets and devices, which match none of the branches below.
    if (::fstatat(::dirfd(dir), raw.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISLNK(st.st_mode)) {
      ++skipped;
    } else if (S_ISREG(st.st_mode)) {
      // `files` is shared by the whole recursion, so the cap is on the full tree. Exactly
      // kFilesMax files pass; one more fails the listing instead of cutting it short.
      if (files.size() >= kFilesMax) {
        result = fail(std::string(kTooManyFiles));
        break;
      }
      prefix.push_back(name);
      Json entry = Json::object();
      entry["rel"] = joined(prefix);
      entry["size"] = static_cast<std::uint64_t>(st.st_size);
      prefix.pop_back();
      files.push_back(std::move(entry));
    } else if (S_ISDIR(st.st_mode)) {
      // A folder at depth kDepthMax is still listed; one below it counts as a single skipped
      // entry, however much it holds.
      if (depth + 1 > kDepthMax) {
        ++skipped;
        continue;
      }
      const int sub = ::openat(::dirfd(dir), raw.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0) {
        result = fail(std::string(kFolderUnreadable));
        break;
      }
      prefix.push_back(name);
      result = walk_open(sub, prefix, depth + 1, files, skipped);
      prefix.pop_back();
      // Leaves by break, not return, so that closedir below still runs on each level while the
      // failure travels up.
      if (!result) break;
    }
  }
  ::closedir(dir);
  return result;
}

// A "rel" from a listing: relative, no empty, hidden, "." or ".." part, and
// nothing another system would read as a drive or a separator.
bool plain_rel(std::string_view rel) {
  if (rel.size() > kRelMax || rel.starts_with('/')) return false;
  if (rel.find_first_of(std::string_view("\0:\\", 3)) != std::string_view::npos) return false;
  std::size_t from = 0;
  while (true) {
    // With no further '/', find gives npos and min turns it into the end of the text. For
    // "a/b.txt" the parts are 0-1 and 2-7, and 7 is the size, so it passes; "a/" and "a//b" fail
    // on an empty part.
    const std::size_t end = std::min(rel.find('/', from), rel.size());
    const std::string_view part = rel.substr(from, end - from);
    if (part.empty() || part.starts_with('.')) return false;
    if (end == rel.size()) return true;
    from = end + 1;
  }
}

// canonical follows every link and needs the path to exist, so a missing file or a dangling link
// gives nothing.
std::optional<fs::path> resolved(const fs::path& p) {
  std::error_code ec;
  auto out = fs::canonical(p, ec);
  if (ec) return std::nullopt;
  return out;
}

// Compares whole path parts, not characters: "/a/bc" is not within "/a/b", though its text starts
// the same. A path counts as within itself. Both sides must already be resolved, as ".." is not
// interpreted here.
bool within(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

std::string open_failure(int error) {
  if (error == ENOENT) return std::string(kFileMissing);
  // What O_NOFOLLOW reports for a link and O_DIRECTORY for something that is no folder.
  if (error == ELOOP || error == ENOTDIR) return std::string(kNotAFile);
  return std::string(kReadFailed);
}

// Everything is judged on the open descriptor itself: whatever the path
// pointed at before, this is the file that is read, and never more than
// `limit` bytes of it.
Result<Json> read_open(int raw_fd, int open_error, std::uint64_t limit) {
  if (raw_fd < 0) return fail(open_failure(open_error));
  const Fd fd(raw_fd);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(std::string(kFileMissing));
  if (!S_ISREG(st.st_mode)) return fail(std::string(kNotAFile));
  if (static_cast<std::uint64_t>(st.st_size) > limit) return fail(std::string(kFileTooBig));
  at(Moment::opened);

  std::string bytes;
  // The size was checked against `limit` above, so this reservation is bounded too.
  bytes.reserve(static_cast<std::size_t>(st.st_size));
  constexpr std::size_t kChunk = 1 << 20;
  // One byte past the limit tells a file that grew after fstat.
  const std::uint64_t most = limit + 1;
  // With a limit of 10 and a file that grew from 8 to 50 bytes, `most` is 11: the loop stops at 11
  // bytes, and the check after it refuses them.
  while (bytes.size() < most) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, most - bytes.size()));
    const std::size_t had = bytes.size();
    bytes.resize(had + want);
    const ssize_t n = ::read(fd.get(), bytes.data() + had, want);
    if (n < 0 && errno == EINTR) {
      bytes.resize(had);
      continue;
    }
    if (n < 0) return fail(std::string(kReadFailed));
    // Cuts the buffer back to what was really read, as read may give less than asked. At the end
    // of the file n is 0 and the added room goes away before the loop ends.
    bytes.resize(had + static_cast<std::size_t>(n));
    if (n == 0) break;
  }
  if (bytes.size() > limit) return fail(std::string(kFileTooBig));

  Json out = Json::object();
  out["size"] = bytes.size();
  out["data"] = cert_assets::b64_encode(bytes);
  return out;
}

// O_NONBLOCK keeps the open from hanging if a pipe takes the file's place after precheck; O_NOCTTY
// keeps a terminal from becoming the program's own. read_open then refuses both by fstat.
constexpr int kOpenFile = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// The metadata checks made before opening, so a device or a pipe is never opened.
Result<void> precheck(int dir_fd, const char* name, std::uint64_t limit) {
  struct stat st {};
  // Does not follow a link, so a link is answered with kNotAFile even when it points at a regular
  // file.
  if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return fail(std::string(kFileMissing));
  if (!S_ISREG(st.st_mode)) return fail(std::string(kNotAFile));
  if (static_cast<std::uint64_t>(st.st_size) > limit) return fail(std::string(kFileTooBig));
  return {};
}

// The daemon's answer to one API call, as far as content reads tell cases apart.
struct Posted {
  // `answered` covers every status, refusals included; `body` is filled only for 200-299.
  // `unreachable` is the default, so giving up before a response header has arrived needs no
  // assignment.
  enum class Outcome { answered, unreachable, broke_off, too_long } outcome = Outcome::unreachable;
  unsigned status = 0;
  std::string body;
};

// POSTs an empty body to "/api/v0" + `call` on the local daemon through a
// fresh connection, `time_limit` for the whole exchange. A body longer than
// `body_max` is not read on.
static rt::Task<Posted> post_api_on_strand(std::string call, std::uint64_t body_max, std::chrono::milliseconds time_limit) {
  using Outcome = Posted::Outcome;
  Posted out;
  const std::uint16_t port = services::ipfs_api_port();
  beast::tcp_stream stream(co_await asio::this_coro::executor);
  // Set once and never renewed, so connecting, sending and reading share this one deadline.
  stream.expires_after(time_limit);
  beast::error_code ec;
  const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
  co_await stream.async_connect(endpoint, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return out;

  http::request<http::empty_body> req{http::verb::post, "/api/v0" + call, 11};
  req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  req.content_length(0);
  co_await http::async_write(stream, req, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return out;

  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  // Must be set before reading: Beast's own limit for a response body is 8 MB.
  parser.body_limit(body_max);
  co_await http::async_read_header(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
  // A Content-Length above the limit is already refused while the header is parsed; a body without
  // a stated length is caught in the read below.
  if (ec == http::error::body_limit) {
    out.outcome = Outcome::too_long;
    co_return out;
  }
  if (ec) co_return out;
  out.status = parser.get().result_int();
  if (out.status >= 200 && out.status <= 299) {
    co_await http::async_read(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
    if (ec == http::error::body_limit) {
      out.outcome = Outcome::too_long;
      co_return out;
    }
    // Covers a connection lost midway and a deadline that ran out during the body; the part
    // received is dropped.
    if (ec) {
      out.outcome = Outcome::broke_off;
      co_return out;
    }
    out.body = std::move(parser.get().body());
  }
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
  out.outcome = Outcome::answered;
  co_return out;
}

// tcp_stream runs its timer beside the pending read or write, and the two must not run at the same
// time, so the exchange gets a strand of its own.
rt::Task<Posted> post_api(std::string call, std::uint64_t body_max, std::chrono::milliseconds time_limit) {
  co_return co_await rt::on_own_strand(post_api_on_strand(std::move(call), body_max, time_limit));
}

// Letters and digits only, so the identifier can go into the query string without escaping.
bool cid_shape(std::string_view cid) {
  return cid.size() == 46 && cid.starts_with("Qm") && std::all_of(cid.begin(), cid.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
         });
}

}  // namespace

std::string cid_too_big_text(std::uint64_t limit) {
  return "너무 커요(" + std::to_string(limit / 1'048'576) + "MB 까지).";
}

Result<void> walk(const fs::path& root, const fs::path& dir, int depth, Json& files, std::uint64_t& skipped) {
  // Purely textual, without touching the disk. "/a/b/c" under "/a/b" gives "c", which starts every
  // "rel"; "/a/x" gives "../x" and is refused. The root itself gives ".", which leaves the prefix
  // empty.
  const fs::path rel = dir.lexically_normal().lexically_relative(root.lexically_normal());
  if (rel.empty() || *rel.begin() == "..") return fail(std::string(kOddPath));
  std::vector<std::string> prefix;
  for (const auto& part : rel) {
    if (part == "." || part.empty()) continue;
    prefix.push_back(text::utf8_lossy(part.native()));
  }
  if (depth > kDepthMax) {
    ++skipped;
    return {};
  }
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail(std::string(kFolderUnreadable));
  return walk_open(fd, prefix, depth, files, skipped);
}

Result<Json> creator_dropped_list(const std::string& path) {
  if (!dropbox::was_dropped(path)) return fail(std::string(kNotDropped));
  struct stat st {};
  // lstat judges the dropped item itself, so a dropped link is neither file nor folder and is
  // refused.
  if (::lstat(path.c_str(), &st) != 0) return fail(std::string(kFileMissing));
  const std::string name = text::utf8_lossy(fs::path(path).filename().native());

  Json files = Json::array();
  std::uint64_t skipped = 0;
  if (S_ISDIR(st.st_mode)) {
    if (auto walked = walk(path, path, 0, files, skipped); !walked) return fail(std::move(walked.error()));
  } else if (S_ISREG(st.st_mode)) {
    Json entry = Json::object();
    // An empty "rel" stands for the dropped file itself; creator_dropped_read takes it back in
    // that meaning.
    entry["rel"] = "";
    entry["size"] = static_cast<std::uint64_t>(st.st_size);
    files.push_back(std::move(entry));
  } else {
    return fail(std::string(kNeitherFileNorFolder));
  }
  Json out = Json::object();
  out["folder"] = S_ISDIR(st.st_mode);
  out["name"] = name;
  out["files"] = std::move(files);
  out["skipped"] = skipped;
  return out;
}

Result<Json> creator_dropped_read(const std::string& root, const std::string& rel, std::uint64_t limit) {
  if (!dropbox::was_dropped(root)) return fail(std::string(kNotDropped));
  if (rel.empty()) {
    if (auto ok = precheck(AT_FDCWD, root.c_str(), limit); !ok) return fail(std::move(ok.error()));
    at(Moment::opening);
    const int fd = ::open(root.c_str(), kOpenFile);
    // errno is passed on before any other call can change it; read_open looks at it only when `fd`
    // is negative.
    return read_open(fd, errno, limit);
  }
  if (!plain_rel(rel)) return fail(std::string(kBadRel));

  const auto real_root = resolved(root);
  if (!real_root) return fail(std::string(kFolderMissing));
  const auto real_file = resolved(fs::path(root) / rel);
  if (!real_file) return fail(std::string(kFileMissing));
  // Both sides are resolved, so a link on the way to the dropped folder does no harm, while a link
  // inside it that leads out is refused.
  if (!within(*real_file, *real_root)) return fail(std::string(kOutside));
  at(Moment::checked);

  // The check above gives the owner the right sentence; the walk below is
  // what keeps the read inside: one part at a time from the dropped folder,
  // no link followed, so a part swapped for a link since is refused.
  Fd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir.get() < 0) return fail(errno == ENOENT ? std::string(kFolderMissing) : open_failure(errno));
  std::size_t from = 0;
  while (true) {
    const std::size_t slash = rel.find('/', from);
    // For "a/b/c.txt": opens "a" from the root, "b" from "a", then checks and opens "c.txt" in
    // "b". Each folder is closed by reset once the next one is open.
    const std::string part = rel.substr(from, slash == std::string::npos ? std::string::npos : slash - from);
    if (slash == std::string::npos) {
      if (auto ok = precheck(dir.get(), part.c_str(), limit); !ok) return fail(std::move(ok.error()));
      at(Moment::opening);
      const int fd = ::openat(dir.get(), part.c_str(), kOpenFile);
      return read_open(fd, errno, limit);
    }
    const int next = ::openat(dir.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) return fail(open_failure(errno));
    dir.reset(next);
    from = slash + 1;
  }
}

rt::Task<Result<Json>> creator_cid_read(std::string cid, std::optional<std::uint64_t> max_bytes,
                                        std::chrono::milliseconds time_limit) {
  const std::string id(text::trim(cid));
  if (!cid_shape(id)) co_return fail(std::string(kBadCid));
  // Absent or too large becomes kCidMax, and 0 becomes 1.
  const std::uint64_t limit = std::max<std::uint64_t>(1, std::min(max_bytes.value_or(kCidMax), kCidMax));

  // One byte more than the limit is asked for: getting it tells content that is too long.
  Posted got =
      co_await post_api("/cat?arg=" + id + "&length=" + std::to_string(limit + 1), limit + 1, time_limit);
  using Outcome = Posted::Outcome;
  switch (got.outcome) {
    case Outcome::unreachable:
      co_return fail(std::string(kIpfsUnreachable));
    case Outcome::broke_off:
      co_return fail(std::string(kCidBrokeOff));
    case Outcome::too_long:
      co_return fail(cid_too_big_text(limit));
    case Outcome::answered:
      break;
  }
  if (got.status < 200 || got.status > 299) co_return fail(std::string(kCidRefused));
  // The parser lets limit + 1 bytes through, so this check catches that one extra byte: with a
  // limit of 10, 11 bytes arrive and are refused.
  if (got.body.size() > limit) co_return fail(cid_too_big_text(limit));
  Json out = Json::object();
  out["size"] = got.body.size();
  out["data"] = cert_assets::b64_encode(got.body);
  co_return out;
}

void set_read_hook(Hook hook) {
  // Pairs with the acquire load in at(). A null hook switches the calls off again.
  g_hook.store(hook, std::memory_order_release);
}

void register_commands(lib::Table& table) {
  // Reading up to 200 MiB is no work for the window's thread.
  table.sync_blocking("creator_dropped_list", {"path"},
                      [](std::string path) { return creator_dropped_list(path); });
  // Takes no limit from the caller; the function's default applies.
  table.sync_blocking("creator_dropped_read", {"root", "rel"},
                      [](std::string root, std::string rel) { return creator_dropped_read(root, rel); });
  // A task and not a blocking call, because it spends its time awaiting the daemon.
  table.task("creator_cid_read", {"cid", "maxBytes"},
             [](std::string cid, std::optional<std::uint64_t> max_bytes) {
               return creator_cid_read(std::move(cid), max_bytes);
             });
}

}  // namespace drop_publish
