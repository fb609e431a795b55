#include "host/instance.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include "host/app_folder.h"

namespace instance {
namespace {
namespace instance_detail {

namespace fs = std::filesystem;

// The longest line either side reads: the request "show", the answer "ok".
constexpr std::size_t kLineMax = 16;
// How long the running side waits for one request's line.
constexpr int kRequestSeconds = 2;

std::mutex g_mutex;
std::map<fs::path, int>& g_locks = *new std::map<fs::path, int>;  // never closed: held until the process ends
std::function<void()>& g_show = *new std::function<void()>;      // never destroyed: the listener outlives statics

std::string system_words(int error) {
  return std::strerror(error);
}

// A descriptor closed when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// The socket's address. A folder path too long for a socket address is
// reached through the folder's own descriptor, which `folder_fd` keeps open
// while the address is used.
struct SocketAddress {
  sockaddr_un address{};
  Fd folder_fd;
};

Result<void> fill(SocketAddress& out, const fs::path& folder) {
  out.address.sun_family = AF_UNIX;
  std::string path = (folder / kSocketName).string();
  if (path.size() >= sizeof(out.address.sun_path)) {
    Fd dir(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) return fail(system_words(errno));
    path = "/proc/self/fd/" + std::to_string(dir.get()) + "/" + std::string(kSocketName);
    out.folder_fd.reset(dir.release());
  }
  std::memcpy(out.address.sun_path, path.c_str(), path.size() + 1);
  return {};
}

// Whether the other end of a connected local socket runs as this user.
bool same_user(int socket) {
  ucred peer{};
  socklen_t size = sizeof peer;
  return ::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && size == sizeof peer &&
         peer.uid == ::geteuid();
}

void set_timeouts(int socket, std::chrono::milliseconds limit) {
  const auto ms = std::max<std::int64_t>(limit.count(), 1);
  timeval tv{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>((ms % 1000) * 1000)};
  ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// One line of at most kLineMax bytes, without its newline; nothing on a time-out,
// a closed connection or a longer line.
std::optional<std::string> read_line(int socket) {
  std::string line;
  char c = 0;
  while (line.size() <= kLineMax) {
    const ssize_t n = ::recv(socket, &c, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n != 1) return std::nullopt;
    if (c == '\n') return line;
    line.push_back(c);
  }
  return std::nullopt;
}

bool send_all(int socket, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void answer(int connection) {
  // The folder is the user's own, but the socket is a control channel all the
  // same: nobody else may bring the window up.
  if (!same_user(connection)) return;
  set_timeouts(connection, std::chrono::seconds(kRequestSeconds));
  if (read_line(connection) != "show") return;
  std::function<void()> show;
  {
    std::lock_guard lock(g_mutex);
    show = g_show;
  }
  if (show) show();
  (void)send_all(connection, "ok\n");
}

void serve(int listener) {
  for (;;) {
    Fd connection(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
    if (connection.get() >= 0) {
      answer(connection.get());
    } else if (errno != EINTR && errno != ECONNABORTED) {
      // Out of descriptors or memory for a moment: try again a little later.
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  }
}

}  // namespace instance_detail
}  // namespace

using namespace instance_detail;

Result<Claim> claim(const fs::path& folder) {
  std::lock_guard lock(g_mutex);
  if (g_locks.contains(folder)) return Claim::Ours;
  app_folder::harden_dir(folder);
  const fs::path path = folder / kLockName;
  Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) return fail("자료 폴더의 잠금 파일을 열지 못했습니다: " + system_words(errno));
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return Claim::Held;
    return fail("자료 폴더를 잠그지 못했습니다: " + system_words(errno));
  }
  g_locks.emplace(folder, fd.release());
  return Claim::Ours;
}

Result<void> listen(const fs::path& folder) {
  SocketAddress where;
  if (auto filled = fill(where, folder); !filled) return filled;
  Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (listener.get() < 0) return fail(system_words(errno));
  // A socket left by an earlier run that ended without tidying: the lock says
  // nobody else is using it.
  ::unlink(where.address.sun_path);
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&where.address), sizeof where.address) != 0)
    return fail(system_words(errno));
  if (::chmod(where.address.sun_path, 0600) != 0) return fail(system_words(errno));
  if (::listen(listener.get(), 4) != 0) return fail(system_words(errno));
  // The stop signals belong to the start's own threads: none may land here.
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &before);
  std::thread(serve, listener.release()).detach();
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return {};
}

void set_show_hook(std::function<void()> show) {
  std::lock_guard lock(g_mutex);
  g_show = std::move(show);
}

Result<void> ask_to_show(const fs::path& folder, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  SocketAddress where;
  if (auto filled = fill(where, folder); !filled) return filled;
  for (;;) {
    Fd connection(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (connection.get() < 0) return fail(system_words(errno));
    if (::connect(connection.get(), reinterpret_cast<const sockaddr*>(&where.address), sizeof where.address) == 0) {
      if (!same_user(connection.get())) return fail("다른 사용자의 프로그램이 답했습니다.");
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      set_timeouts(connection.get(), std::max(left, std::chrono::milliseconds(1000)));
      if (!send_all(connection.get(), "show\n")) return fail(system_words(errno));
      if (read_line(connection.get()) != "ok") return fail("답이 오지 않았습니다.");
      return {};
    }
    const int error = errno;
    // The running program may not be listening yet, or an earlier run's
    // socket is still lying there.
    const bool not_yet = error == ENOENT || error == ECONNREFUSED || error == EAGAIN || error == EINTR;
    if (!not_yet || std::chrono::steady_clock::now() >= deadline) return fail(system_words(error));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

std::optional<int> claim_or_hand_over(const fs::path& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0 && st.st_uid != ::geteuid()) return std::nullopt;
  const Result<Claim> claimed = claim(folder);
  if (!claimed) {
    std::fprintf(stderr, "시작 준비에 실패했습니다: %s\n", claimed.error().c_str());
    return 1;
  }
  if (*claimed == Claim::Ours) {
    // Without the socket the program still runs; a later start cannot bring it up.
    if (auto listening = listen(folder); !listening)
      std::fprintf(stderr, "[instance] 다음 시작의 창 요청을 받을 수 없습니다: %s\n", listening.error().c_str());
    return std::nullopt;
  }
  if (auto asked = ask_to_show(folder, std::chrono::seconds(10)); !asked) {
    std::fprintf(stderr, "%s (%s)\n", std::string(kNoAnswer).c_str(), asked.error().c_str());
    return 1;
  }
  std::fprintf(stderr, "%s\n", std::string(kHandedOver).c_str());
  return 0;
}

}  // namespace instance
