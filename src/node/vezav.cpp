// The node gateway: one HTTP/1.1 client of the local node on loopback.
//
// Beast, not a general HTTP library, because nothing here may ever send a
// request twice: a library that quietly re-sends on a reused connection that
// died could pay twice. Moving calls always open a connection of their own;
// other calls may reuse an idle one that is still alive.
#include "node/vezav.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "common/atomic_file.h"
#include "common/cert_assets.h"
#include "common/json.h"
#include "common/json_in.h"
#include "common/jsonnum.h"
#include "common/secret.h"
#include "common/text.h"
#include "host/paths.h"
#include "node/words_restore_state.h"
#include "shell/lib.h"
#include "shell/zibo_companion.h"
#include "shell/zibo_lifecycle.h"

namespace vezav {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr std::array<std::string_view, 20> kMovingMethods = {
    "sendtoaddress",
    "sendmany",
    "sendfromaddress",
    "sendrawtransaction",
    "issue",
    "reissue",
    "issueunique",
    "issuequalifierasset",
    "issuerestrictedasset",
    "reissuerestrictedasset",
    "transfer",
    "transferfromaddress",
    "transferfromaddresses",
    "transferqualifier",
    "addtagtoaddress",
    "removetagfromaddress",
    "freezeaddress",
    "unfreezeaddress",
    "freezerestrictedasset",
    "unfreezerestrictedasset",
};

// Methods whose request or answer carries a pass phrase, recovery words or a
// private key: their buffers are overwritten once the call is over.
constexpr std::array<std::string_view, 10> kSecretMethods = {
    "walletpassphrase", "walletpassphrasechange", "getmywords", "encryptwallet",
    "dumpprivkey",      "importprivkey",          "dumpwallet", "importwallet",
    "sethdseed",        "signmessagewithprivkey",
};

constexpr std::string_view kIndexOffText =
    "자산 색인이 꺼져 있습니다. 「이 컴퓨터 → RVN 노드」에서 색인을 켜면 회원권·표·굿즈가 보입니다. "
    "한 번 켜면 장부를 다시 훑느라 몇 시간 걸립니다.";
constexpr std::uint16_t kDefaultPort = 8766;
constexpr auto kIdleKeep = std::chrono::seconds(90);
constexpr std::size_t kBodyLimit = 256u * 1024 * 1024;
// Room for a usual answer in one read.
constexpr std::size_t kFirstRead = 16u * 1024;
// The secret path's one time limit.
constexpr auto kSecretLimit = std::chrono::milliseconds(15'000);

bool is_secret_method(std::string_view m) {
  return std::find(kSecretMethods.begin(), kSecretMethods.end(), m) != kSecretMethods.end();
}

// ---------------------------------------------------------------------------
// Limits

std::mutex g_limits_lock;
Limits g_limits;
CallWatcher g_watcher;  // under g_limits_lock
// Set with g_watcher, so the calls of a program without one take no lock.
std::atomic<bool> g_watching{false};

Limits limits() {
  std::lock_guard lock(g_limits_lock);
  return g_limits;
}

// ---------------------------------------------------------------------------
// Connections

// A task's sockets live on the runtime and its exchange runs in the task
// itself; a blocking caller's live on its own thread (ThreadSide below). So a
// call costs no hand-over to another thread and back.
struct Connection {
  Connection() : socket(rt::io().get_executor()) {}
  explicit Connection(const asio::any_io_executor& ex) : socket(ex) {}
  tcp::socket socket;
  std::uint16_t port = 0;
  std::chrono::steady_clock::time_point idle_since;
  // The answers' read buffer, kept with the connection so a call allocates
  // none; wiped after an answer that carries secrets.
  beast::flat_buffer buffer;
};

// Idle connections kept for reuse, newest last.
class Pool {
 public:
  std::unique_ptr<Connection> take(std::uint16_t port) {
    std::lock_guard lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    std::unique_ptr<Connection> found;
    for (auto it = idle_.begin(); it != idle_.end();) {
      if (now - (*it)->idle_since > kIdleKeep) {
        it = idle_.erase(it);
      } else if (!found && (*it)->port == port && still_open(**it)) {
        found = std::move(*it);
        it = idle_.erase(it);
      } else {
        ++it;
      }
    }
    return found;
  }

  void give_back(std::unique_ptr<Connection> c) {
    c->idle_since = std::chrono::steady_clock::now();
    std::lock_guard lock(mutex_);
    idle_.push_back(std::move(c));
  }

 private:
  // A node that closed its end shows as readable with nothing to read.
  static bool still_open(Connection& c) {
    auto& sock = c.socket;
    if (!sock.is_open()) return false;
    char byte;
    const ssize_t n = ::recv(sock.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n == 0) return false;
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
    return false;  // unread bytes from the node: not a clean idle connection
  }

  std::mutex mutex_;
  std::vector<std::unique_ptr<Connection>> idle_;
};

// Never destroyed, like the deadlines below: calls may still be finishing
// while the process exits.
Pool& pool() {
  static Pool* p = new Pool();
  return *p;
}

// A calling thread's own connections. They belong to a context of the thread
// that nothing ever runs: a socket of the runtime's would wake a runtime
// thread at every answer that arrives on it, for nothing.
struct ThreadSide {
  asio::io_context context;
  Pool idle;  // destroyed before the context
};

ThreadSide& thread_side() {
  thread_local ThreadSide side;
  return side;
}

// The four calls in flight, shared by tasks on the runtime and by callers
// that block on their own threads; waiters of both kinds are served first
// come, first served.
class Gate {
 public:
  explicit Gate(std::size_t permits) : free_(permits) {}

  class Permit {
   public:
    explicit Permit(Gate* g) : g_(g) {}
    Permit(Permit&& o) noexcept : g_(std::exchange(o.g_, nullptr)) {}
    Permit& operator=(Permit&&) = delete;
    ~Permit() {
      if (g_) g_->release();
    }

   private:
    Gate* g_;
  };

  rt::Task<Permit> acquire() {
    std::shared_ptr<rt::detail::Wakeup> turn;
    {
      std::lock_guard lock(mutex_);
      if (free_ > 0 && waiters_.empty()) {
        --free_;
        co_return Permit(this);
      }
      turn = std::make_shared<rt::detail::Wakeup>();
      waiters_.push_back(Waiter{turn, nullptr});
    }
    // release() hands its permit straight to the first waiter.
    co_await turn->wait();
    co_return Permit(this);
  }

  // Waits on the calling thread.
  Permit acquire_blocking() {
    std::unique_lock lock(mutex_);
    if (free_ > 0 && waiters_.empty()) {
      --free_;
      return Permit(this);
    }
    Blocked me;
    waiters_.push_back(Waiter{nullptr, &me});
    me.cv.wait(lock, [&] { return me.granted; });
    return Permit(this);
  }

 private:
  struct Blocked {
    std::condition_variable cv;
    bool granted = false;  // under the gate's lock
  };
  struct Waiter {
    std::shared_ptr<rt::detail::Wakeup> task;
    Blocked* thread;
  };

  void release() {
    std::shared_ptr<rt::detail::Wakeup> next;
    {
      std::lock_guard lock(mutex_);
      if (waiters_.empty()) {
        ++free_;
        return;
      }
      Waiter w = std::move(waiters_.front());
      waiters_.pop_front();
      if (w.thread) {
        // Told under the lock: the waiter leaves, and its state with it, as
        // soon as it sees the grant.
        w.thread->granted = true;
        w.thread->cv.notify_one();
        return;
      }
      next = std::move(w.task);
    }
    next->wake();
  }

  std::mutex mutex_;
  std::size_t free_;
  std::deque<Waiter> waiters_;
};

Gate& gate() {
  static Gate* g = new Gate(4);  // never destroyed, as the pool
  return *g;
}

// The time limits of the exchanges in flight.
//
// The runtime has several threads, so a limit may run out on one while its
// exchange goes on in another: the watch never touches the socket object, it
// only shuts the connection down through its descriptor, which ends a
// pending connect, write or read with an error. An exchange ends its watch
// before it lets the socket go, so the descriptor is still the exchange's own
// whenever the watch uses it.
//
// One timer serves every limit. It is set again only for a limit sooner than
// the one it waits for, so a call arms and ends its limit without a system
// call and without waking another thread; the timer wakes about once per
// limit's length to look for the next one.
class Deadlines {
 public:
  using Clock = std::chrono::steady_clock;

  struct Entry {
    int fd = -1;
    bool passed = false;  // under the lock
    std::multimap<Clock::time_point, Entry*>::iterator at;
  };

  Deadlines() : timer_(rt::io().get_executor()) {}

  void arm(Entry& e, Clock::time_point when) {
    std::lock_guard lock(mutex_);
    e.passed = false;
    e.at = armed_.emplace(when, &e);
    if (when < waking_at_) wait_until(when);
  }

  // Ends the watch; whether the time ran out first.
  bool settle(Entry& e) {
    std::lock_guard lock(mutex_);
    if (!e.passed) armed_.erase(e.at);
    e.fd = -1;
    return e.passed;
  }

  bool passed(const Entry& e) {
    std::lock_guard lock(mutex_);
    return e.passed;
  }

 private:
  // Under the lock.
  void wait_until(Clock::time_point when) {
    waking_at_ = when;
    const std::uint64_t turn = ++turn_;
    timer_.expires_at(when);
    timer_.async_wait([this, turn](const beast::error_code&) { wake(turn); });
  }

  void wake(std::uint64_t turn) {
    std::lock_guard lock(mutex_);
    if (turn != turn_) return;  // set again since, for a sooner limit
    waking_at_ = Clock::time_point::max();
    const auto now = Clock::now();
    while (!armed_.empty() && armed_.begin()->first <= now) {
      Entry* e = armed_.begin()->second;
      e->passed = true;
      ::shutdown(e->fd, SHUT_RDWR);
      armed_.erase(armed_.begin());
    }
    if (!armed_.empty()) wait_until(armed_.begin()->first);
  }

  std::mutex mutex_;
  asio::steady_timer timer_;
  std::multimap<Clock::time_point, Entry*> armed_;
  Clock::time_point waking_at_ = Clock::time_point::max();
  std::uint64_t turn_ = 0;
};

Deadlines& deadlines() {
  // Never destroyed: calls may still be finishing while the process exits.
  static Deadlines* d = new Deadlines();
  return *d;
}

// The limit of one exchange, from its start to the last byte of the answer.
class Deadline {
 public:
  Deadline(tcp::socket& socket, std::chrono::milliseconds limit) {
    entry_.fd = socket.native_handle();
    deadlines().arm(entry_, Deadlines::Clock::now() + limit);
  }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;
  ~Deadline() { settle(); }

  // Whether the time ran out.
  bool passed() { return deadlines().passed(entry_); }

  // Ends the watch; whether the time had run out first.
  bool settle() {
    if (settled_) return passed_;
    settled_ = true;
    passed_ = deadlines().settle(entry_);
    return passed_;
  }

 private:
  Deadlines::Entry entry_;
  bool settled_ = false;
  bool passed_ = false;
};

// Where the node lives: its folder and its configuration.
struct NodePlace {
  std::filesystem::path dir;
  std::optional<std::string> conf;  // vezav.conf, when readable
};

NodePlace node_place() {
  NodePlace p{paths::vezav_dir(), std::nullopt};
  if (auto text = atomic_file::read(p.dir / "vezav.conf")) p.conf = std::move(*text);
  return p;
}

std::optional<std::string> conf_lookup(const std::optional<std::string>& conf, std::string_view key) {
  if (!conf) return std::nullopt;
  std::string_view rest = *conf;
  while (!rest.empty()) {
    const auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = text::trim(line);
    if (line.empty() || line.front() == '#') continue;
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    if (text::trim(line.substr(0, eq)) != key) continue;
    const auto value = text::trim(line.substr(eq + 1));
    if (value.empty()) return std::nullopt;
    return std::string(value);
  }
  return std::nullopt;
}

std::uint16_t port_of(const NodePlace& place) {
  const auto v = conf_lookup(place.conf, "rpcport");
  if (!v) return kDefaultPort;
  std::string_view s = *v;
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.find_first_not_of("0123456789") != std::string_view::npos) return kDefaultPort;
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size() || value > 65535) return kDefaultPort;
  return static_cast<std::uint16_t>(value);
}

Result<std::string> cookie_of(const NodePlace& place) {
  const auto path = place.dir / ".cookie";
  if (auto content = atomic_file::read(path)) {
    std::string trimmed(text::trim(*content));
    secret::wipe(*content);
    if (!trimmed.empty()) return trimmed;
  }
  auto user = conf_lookup(place.conf, "rpcuser");
  auto pass = conf_lookup(place.conf, "rpcpassword");
  if (user && pass) {
    std::string out = *user + ":" + *pass;
    secret::wipe(*pass);
    return out;
  }
  return fail(std::string(kNodeOff));
}

// ---------------------------------------------------------------------------
// The clock of the gateway's short memories of a node that is not there (the
// login without credentials, the refused connection below). Tests move it.

using MemoryClock = std::function<std::chrono::steady_clock::time_point()>;

std::mutex g_clock_lock;
MemoryClock g_clock;  // under g_clock_lock
// Set with g_clock, so a program without one takes no lock.
std::atomic<bool> g_clock_set{false};

std::chrono::steady_clock::time_point memory_now() {
  if (g_clock_set.load(std::memory_order_acquire)) {
    std::lock_guard lock(g_clock_lock);
    if (g_clock) return g_clock();
  }
  return std::chrono::steady_clock::now();
}

// How long a node found absent is taken as absent while nothing of its login
// changed. Pages ask the node many times a second (each customer opening the
// menu asks whether orders can be taken); one real attempt a second is plenty
// for a node that is off, and a node that comes up is reached within it.
constexpr auto kAbsentFor = std::chrono::seconds(1);

bool within_absent_memory(std::chrono::steady_clock::time_point since) {
  const auto now = memory_now();
  return now >= since && now - since < kAbsentFor;  // a clock set back ends it
}

// ---------------------------------------------------------------------------
// The login: where the node listens and with which credentials, kept between
// calls.
//
// Reading the choice file, the configuration and the cookie for every call
// cost more than the exchange itself. The login is kept with the identity,
// size and time of every file it came from and of every place whose change
// could move the node folder (with no saved choice: the wallet files and
// folders the folder's choice looked at); a call checks them with stat alone
// and reads everything again when one differs.
//
// File times are coarse: a file rewritten within the tick of its last change
// at the same size looks unchanged. So a login read while one of its files
// was that fresh is not trusted and is read again at the next call, until
// its files have been still for a while. And a call the node could not be
// reached for or turned away (401/403) makes the gateway read everything
// again, and try once more when that finds another port or other
// credentials: neither failure can have run anything on the node.

struct FileStamp {
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  std::int64_t mtime_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

FileStamp stamp_of(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  return {true, st.st_dev, st.st_ino, st.st_size,
          std::int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

std::int64_t wall_clock_ns() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return std::int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// How long after its last change a file's stamp is not yet proof that it is
// unchanged: far above the coarsest tick of the file systems' clocks.
constexpr std::int64_t kStillFor_ns = 100'000'000;

struct Watched {
  std::filesystem::path path;
  FileStamp stamp;
  // A wallet file counts by being there: the node writes into it all the time.
  bool presence_only = false;

  bool unchanged() const {
    const FileStamp now = stamp_of(path);
    return presence_only ? now.exists == stamp.exists : now == stamp;
  }
};

// Tells a call when the stamps of a login's files are worth looking at, so
// that a call costs no stat per file: three of them cost a fifth of a call.
// Every folder from the root down to each file is watched (inotify) for the
// next name on the way being made, removed or renamed, the file's own folder
// also for its content changing, and a watched folder for entries made or
// removed in it. An event for one of those, an event lost, a watch that
// could not be set up, or kRecheck since the stamps were last looked at
// sends the call to the stamps, which decide as before: a file changed
// through a name outside these folders (a hard link) shows within kRecheck.
class WayWatch {
 public:
  static constexpr auto kRecheck = std::chrono::milliseconds(100);

  explicit WayWatch(const std::vector<Watched>& watched) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    for (const Watched& w : watched) {
      std::filesystem::path at = w.path;
      bool own_folder = true;
      while (at.has_relative_path()) {
        const std::filesystem::path folder = at.parent_path();
        add(folder, at.filename().string(), own_folder && !w.presence_only ? kWay | kContent : kWay);
        own_folder = false;
        at = folder;
      }
      if (!w.presence_only) add(w.path, std::string(), kWay | IN_ONLYDIR);
    }
    checked_ = std::chrono::steady_clock::now();
  }
  WayWatch(const WayWatch&) = delete;
  WayWatch& operator=(const WayWatch&) = delete;
  ~WayWatch() {
    if (fd_ >= 0) ::close(fd_);
  }

  // Nothing when the stamps need not be looked at; else a mark for settled().
  std::optional<std::uint64_t> stirred() {
    std::lock_guard lock(mutex_);
    if (fd_ < 0 || broken_) return 0;
    drain();
    if (events_ != settled_ || std::chrono::steady_clock::now() - checked_ >= kRecheck) return events_;
    return std::nullopt;
  }

  // The stamps were found unchanged after stirred() gave `mark`.
  void settled(std::uint64_t mark) {
    std::lock_guard lock(mutex_);
    if (events_ != mark) return;  // more came meanwhile
    settled_ = mark;
    checked_ = std::chrono::steady_clock::now();
  }

 private:
  static constexpr std::uint32_t kWay = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
  static constexpr std::uint32_t kContent = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE;

  struct Way {
    int wd;
    std::string name;  // empty: any entry
    std::uint32_t mask;
  };

  void add(const std::filesystem::path& folder, std::string name, std::uint32_t mask) {
    if (fd_ < 0) return;
    const int wd = ::inotify_add_watch(fd_, folder.c_str(), mask | IN_MASK_ADD | IN_DELETE_SELF | IN_MOVE_SELF);
    // A missing folder is seen being made from the nearest one that is there.
    if (wd < 0) {
      if (errno != ENOENT && errno != ENOTDIR) broken_ = true;
      return;
    }
    ways_.push_back(Way{wd, std::move(name), mask & ~std::uint32_t{IN_ONLYDIR}});
  }

  // Under the lock.
  void drain() {
    alignas(inotify_event) char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n <= 0) {
        if (n < 0 && errno != EAGAIN && errno != EINTR) broken_ = true;
        if (n < 0 && errno == EINTR) continue;
        return;
      }
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        if (relevant(*e)) ++events_;
      }
    }
  }

  bool relevant(const inotify_event& e) const {
    // A watched folder itself gone or moved, a watch dropped, events lost.
    if (e.mask & (IN_Q_OVERFLOW | IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF) || e.len == 0) return true;
    const std::string_view name(e.name);
    return std::any_of(ways_.begin(), ways_.end(), [&](const Way& w) {
      return w.wd == e.wd && (e.mask & w.mask) != 0 && (w.name.empty() || w.name == name);
    });
  }

  int fd_;
  bool broken_ = false;
  std::vector<Way> ways_;
  std::mutex mutex_;
  std::uint64_t events_ = 0;   // relevant events read
  std::uint64_t settled_ = 0;  // of them, those the stamps were looked at after
  std::chrono::steady_clock::time_point checked_;
};

struct Login {
  std::filesystem::path app;  // the app folder and home it was read for
  std::filesystem::path home;
  std::vector<Watched> watched;
  bool fresh_files = false;  // some file had changed just before it was read
  std::chrono::steady_clock::time_point read_at;  // on memory_now()
  std::unique_ptr<WayWatch> way;
  std::uint16_t port = kDefaultPort;
  // "Basic " and the credentials, or why there are none.
  std::expected<std::string, std::string> authorization = std::unexpected(std::string());

  Login() = default;
  Login(const Login&) = delete;
  Login& operator=(const Login&) = delete;
  ~Login() {
    if (authorization) secret::wipe(*authorization);
  }

  bool same_target(const Login& other) const {
    return port == other.port && authorization == other.authorization;
  }
};

void watch(std::vector<Watched>& out, std::filesystem::path path, bool presence_only = false) {
  FileStamp stamp = stamp_of(path);
  out.push_back({std::move(path), stamp, presence_only});
}

// The places whose change can change whether a folder holds a wallet: its
// wallet file, its "wallets" folder, the wallet file there, and each folder
// in that one (a wallet file appearing inside changes the folder's time; a
// new folder changes the time of "wallets").
void watch_wallet_places(std::vector<Watched>& out, const std::filesystem::path& folder) {
  watch(out, folder / "wallet.dat", true);
  const auto wallets = folder / "wallets";
  watch(out, wallets);
  watch(out, wallets / "wallet.dat", true);
  std::error_code ec;
  std::filesystem::directory_iterator it(wallets, ec);
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    std::error_code kind_ec;
    if (it->is_directory(kind_ec)) watch(out, it->path());
  }
}

// Everything read afresh. Stamps are taken before the reads, so a change
// that falls between the two shows at the next call.
std::shared_ptr<const Login> read_login() {
  auto login = std::make_shared<Login>();
  login->read_at = memory_now();
  login->app = paths::app_dir();
  login->home = paths::home();
  watch(login->watched, paths::choice_file());
  // A saved folder that goes away takes its configuration and cookie along,
  // which their stamps show.
  const auto saved = paths::saved_datadir();
  if (!saved) {
    for (const auto& candidate : paths::datadir_candidates())
      watch_wallet_places(login->watched, candidate);
  }
  const auto dir = saved ? *saved : paths::vezav_dir();
  watch(login->watched, dir / "vezav.conf");
  watch(login->watched, dir / ".cookie");
  // Stamped again once watched, so a change between the two is not lost.
  login->way = std::make_unique<WayWatch>(login->watched);
  for (Watched& w : login->watched)
    w.stamp = stamp_of(w.path);

  NodePlace place{dir, std::nullopt};
  if (auto text = atomic_file::read(dir / "vezav.conf")) place.conf = std::move(*text);
  login->port = port_of(place);
  auto cookie = cookie_of(place);
  if (place.conf) secret::wipe(*place.conf);  // may hold rpcpassword
  if (!cookie) {
    login->authorization = std::unexpected(std::move(cookie.error()));
  } else if (cookie->find(':') == std::string::npos) {
    login->authorization = std::unexpected(std::string(kCookieBroken));
  } else {
    login->authorization = "Basic " + cert_assets::b64_encode(*cookie);
  }
  if (cookie) secret::wipe(*cookie);
  const std::int64_t since = wall_clock_ns() - kStillFor_ns;
  login->fresh_files = std::any_of(login->watched.begin(), login->watched.end(), [since](const Watched& w) {
    return !w.presence_only && w.stamp.exists && w.stamp.mtime_ns >= since;
  });
  return login;
}

bool still_current(const Login& login) {
  // A node that starts writes its cookie, which the cookie's stamp shows; a
  // login without credentials is read again besides once it is kAbsentFor
  // old, for whatever its stamps cannot show.
  if (login.fresh_files) return false;
  if (!login.authorization && !within_absent_memory(login.read_at)) return false;
  if (!paths::is_app_dir(login.app) || !paths::is_home(login.home)) return false;
  const auto mark = login.way->stirred();
  if (!mark) return true;
  const bool unchanged = std::all_of(login.watched.begin(), login.watched.end(),
                                     [](const Watched& w) { return w.unchanged(); });
  if (unchanged) login.way->settled(*mark);
  return unchanged;
}

// Counts every change of what a reading call would meet before sending: a
// login read afresh, a node remembered absent or forgotten. A refusal kept by
// reading_call_refusal holds only while this stays the same.
std::atomic<std::uint64_t> g_refusal_ground{0};

void ground_moved() { g_refusal_ground.fetch_add(1, std::memory_order_acq_rel); }

class LoginCache {
 public:
  // The login, read again when something it came from changed, or always
  // when `afresh`. The checks and reads run outside the lock.
  std::shared_ptr<const Login> get(bool afresh) {
    std::shared_ptr<const Login> kept;
    {
      std::lock_guard lock(mutex_);
      kept = kept_;
    }
    if (!afresh && kept && still_current(*kept)) return kept;
    auto fresh = read_login();
    std::lock_guard lock(mutex_);
    kept_ = fresh;
    ground_moved();
    return fresh;
  }

 private:
  std::mutex mutex_;
  std::shared_ptr<const Login> kept_;
};

LoginCache& logins() {
  static LoginCache* c = new LoginCache();  // never destroyed, as the pool
  return *c;
}

// A node that refused the connection, with the login the call was made with
// and the sentence it ended with. For kAbsentFor a reading call under that
// same login fails at once with that sentence, without a connection attempt
// and without reading the node's files again. Another login (any file of it
// changed: a node that starts writes its cookie) is not covered, nor is a
// moving call; a call that reaches the node under the login ends the memory.
class AbsentNode {
 public:
  std::optional<std::string> recall(const std::shared_ptr<const Login>& login) {
    if (!armed_.load(std::memory_order_acquire)) return std::nullopt;
    std::lock_guard lock(mutex_);
    if (!login_ || login_ != login) return std::nullopt;
    if (!within_absent_memory(since_)) {
      clear();
      return std::nullopt;
    }
    return message_;
  }

  void remember(std::shared_ptr<const Login> login, const std::string& message) {
    const auto now = memory_now();
    std::lock_guard lock(mutex_);
    login_ = std::move(login);
    since_ = now;
    message_ = message;
    armed_.store(true, std::memory_order_release);
    ground_moved();
  }

  void forget(const std::shared_ptr<const Login>& login) {
    if (!armed_.load(std::memory_order_acquire)) return;
    std::lock_guard lock(mutex_);
    if (login_ == login) clear();
  }

 private:
  void clear() {
    login_.reset();
    armed_.store(false, std::memory_order_release);
    ground_moved();
  }

  std::mutex mutex_;
  std::atomic<bool> armed_{false};  // whether login_ is set
  std::shared_ptr<const Login> login_;
  std::chrono::steady_clock::time_point since_;
  std::string message_;
};

AbsentNode& absent_node() {
  static AbsentNode* a = new AbsentNode();  // never destroyed, as the pool
  return *a;
}

// ---------------------------------------------------------------------------
// One exchange

// Where an exchange failed, which decides what the failure is called.
enum class Stage { Connect, NoResponse, Body };

struct Exchange {
  bool ok = false;
  Stage stage = Stage::Connect;
  beast::error_code error;
  unsigned status = 0;
  std::string body;
  bool keep_alive = false;
};

using Request = http::request<http::string_body>;
using RequestWriter = http::request_serializer<http::string_body>;

Request make_request(std::uint16_t port, const std::string& authorization, std::string body) {
  Request req{http::verb::post, "/", 11};
  req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  req.set(http::field::authorization, authorization);
  req.set(http::field::content_type, "application/json");
  req.keep_alive(true);
  req.body() = std::move(body);
  req.prepare_payload();
  return req;
}

// Zeroes the whole storage of a read buffer as it goes, for answers that carry
// a pass phrase or recovery words: the raw bytes stay there after parsing.
struct WipeOnExit {
  beast::flat_buffer& buffer;
  bool on;
  ~WipeOnExit() {
    if (!on) return;
    buffer.consume(buffer.size());
    const auto all = buffer.prepare(buffer.capacity());  // the same storage, from its start
    secret::wipe(all.data(), all.size());
  }
};

// The connection's buffer, empty, with room for a usual answer in one read;
// what an unusually long answer grew it to goes.
beast::flat_buffer& fresh_buffer(Connection& c) {
  c.buffer.clear();
  if (c.buffer.capacity() > 4 * kFirstRead) c.buffer.shrink_to_fit();
  c.buffer.reserve(kFirstRead);
  return c.buffer;
}

// What the read of the answer left: `late` when the time ran out first.
void take_answer(Exchange& out, http::response_parser<http::string_body>& parser, const beast::error_code& rec,
                 bool late) {
  if (parser.is_header_done()) {
    out.stage = Stage::Body;
    out.status = parser.get().result_int();
  }
  out.body = std::move(parser.get().body());
  if (rec) {
    out.error = late ? beast::error::timeout : rec;
    return;
  }
  // An answer read whole counts even when the time ran out at its last byte;
  // its connection was shut down, though.
  out.keep_alive = parser.get().keep_alive() && !late;
  out.ok = true;
}

rt::Task<Exchange> exchange(Connection& c, bool fresh, RequestWriter& writer,
                            std::chrono::milliseconds timeout, bool secret) {
  Exchange out;
  beast::error_code ec;
  if (fresh) {
    c.socket.open(tcp::v4(), ec);
    if (ec) {
      out.error = ec;
      co_return out;
    }
  }
  // One deadline for connecting, sending and reading the whole answer.
  Deadline deadline(c.socket, timeout);
  if (fresh) {
    const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), c.port);
    co_await c.socket.async_connect(endpoint, asio::redirect_error(asio::use_awaitable, ec));
    if (deadline.passed()) ec = beast::error::timeout;
    if (ec) {
      out.error = ec;
      co_return out;
    }
    c.socket.set_option(tcp::no_delay(true), ec);
  }
  out.stage = Stage::NoResponse;
  // What the socket takes at once is written without waiting; only a request
  // larger than that waits for room.
  if (!c.socket.non_blocking()) c.socket.non_blocking(true, ec);
  if (!ec) http::write(c.socket, writer, ec);
  if (ec == asio::error::would_block) {
    ec = {};
    co_await http::async_write(c.socket, writer, asio::redirect_error(asio::use_awaitable, ec));
  }
  if (ec) {
    out.error = deadline.passed() ? beast::error::timeout : ec;
    co_return out;
  }
  // Header and body in one read; a header that arrived decides the stage.
  beast::flat_buffer& buffer = fresh_buffer(c);
  const WipeOnExit wipe_buffer{buffer, secret};
  http::response_parser<http::string_body> parser;
  parser.body_limit(kBodyLimit);
  beast::error_code rec;
  co_await http::async_read(c.socket, buffer, parser, asio::redirect_error(asio::use_awaitable, rec));
  take_answer(out, parser, rec, deadline.settle());
  co_return out;
}

// The same exchange done on the calling thread, for a caller that waits for
// the answer anyway: nothing is handed to the runtime's threads and back. The
// time limit is the same watch, which ends a blocked connect, write or read.
Exchange exchange_now(Connection& c, bool fresh, RequestWriter& writer, std::chrono::milliseconds timeout,
                      bool secret) {
  Exchange out;
  beast::error_code ec;
  if (fresh) {
    c.socket.open(tcp::v4(), ec);
    if (ec) {
      out.error = ec;
      return out;
    }
  }
  Deadline deadline(c.socket, timeout);
  if (fresh) {
    const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), c.port);
    c.socket.connect(endpoint, ec);
    if (deadline.passed()) ec = beast::error::timeout;
    if (ec) {
      out.error = ec;
      return out;
    }
    c.socket.set_option(tcp::no_delay(true), ec);
  }
  out.stage = Stage::NoResponse;
  http::write(c.socket, writer, ec);
  if (ec) {
    out.error = deadline.passed() ? beast::error::timeout : ec;
    return out;
  }
  beast::flat_buffer& buffer = fresh_buffer(c);
  const WipeOnExit wipe_buffer{buffer, secret};
  http::response_parser<http::string_body> parser;
  parser.body_limit(kBodyLimit);
  beast::error_code rec;
  http::read(c.socket, buffer, parser, rec);
  take_answer(out, parser, rec, deadline.settle());
  return out;
}

std::string describe(const beast::error_code& ec) {
  if (ec == beast::error::timeout) return "시간 초과 (operation timed out)";
  if (ec == asio::error::connection_refused) return std::string(kNodeRefused);
  return ec.message();
}

using CallResult = std::expected<Json, RpcFailure>;

std::unexpected<RpcFailure> failure(std::string message, std::optional<std::int64_t> code = std::nullopt) {
  return std::unexpected(RpcFailure{code, std::move(message)});
}

std::unexpected<RpcFailure> never_sent(std::string message) {
  return std::unexpected(RpcFailure{std::nullopt, std::move(message), true});
}

// One call up to its exchange: checked, with its login and request body.
struct Prepared {
  std::string method;
  bool moving = false;
  bool secret = false;
  bool exact = false;  // fractional numbers of the answer kept as their text
  std::optional<zibo_lifecycle::Transfer> guard;
  std::shared_ptr<const Login> login;
  std::string request_body;
  std::chrono::milliseconds timeout{0};

  Prepared() = default;
  Prepared(const Prepared&) = delete;
  Prepared& operator=(const Prepared&) = delete;
  ~Prepared() {
    if (secret) secret::wipe(request_body);
  }
};

// Whether a name needs no escape in a JSON text: letters, digits and '_'.
bool plain_name(std::string_view name) {
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

// Steps 2 and 3: why a call is refused before anything is sent, with the
// login it goes under. Every way of calling, and the question of whether a
// reading call would be refused now, go through this one test.
std::optional<std::string> refusal_before_sending(std::string_view method, bool moving,
                                                  std::shared_ptr<const Login>& login) {
  // 2. While a restored wallet is rescanned the node must not be disturbed.
  if (words_restore::RESCAN.load() && method != "stop" && method != "abortrescan")
    return std::string(words_restore::kRescanHold);

  // 3. Credentials.
  login = logins().get(false);
  if (!login->authorization) return login->authorization.error();
  if (!moving) return absent_node().recall(login);
  return std::nullopt;
}

// Steps 1 to 4, which both ways of calling share.
std::expected<std::unique_ptr<Prepared>, RpcFailure> prepare(std::string method, Json params) {
  auto p = std::make_unique<Prepared>();
  p->moving = is_send_method(method);
  p->secret = is_secret_method(method);
  p->method = std::move(method);
  // A pass phrase in the parameters is wiped on every way out, refusals included.
  struct ScrubParams {
    Json& params;
    bool on;
    ~ScrubParams() {
      if (on) sales_secret_rpc::wipe(params);
    }
  } scrub_params{params, p->secret};

  // 1. A moving call holds the quit guard for its whole length.
  if (p->moving) {
    auto t = zibo_lifecycle::begin_transfer();
    if (!t) return never_sent(std::move(t.error()));
    p->guard.emplace(std::move(*t));
  }

  // 2, 3.
  if (auto refused = refusal_before_sending(p->method, p->moving, p->login)) return never_sent(std::move(*refused));

  // 4. The body.
  // The bytes of {"jsonrpc", "id", "method", "params"} in that order, made
  // without building the object around the parameters. Room for all of it
  // is taken first, so no copy of a secret is left behind by a regrowth.
  // The usual call (a method name of letters and digits, no parameters) is
  // written as the library would write it without starting its writer twice.
  std::string params_text = params.is_array() && params.empty() ? std::string("[]") : params.dump();
  const std::string method_text = plain_name(p->method) ? '"' + p->method + '"' : Json(p->method).dump();
  constexpr std::string_view kHead = R"({"jsonrpc":"1.0","id":"kestrel-desk","method":)";
  constexpr std::string_view kParams = R"(,"params":)";
  p->request_body.reserve(kHead.size() + method_text.size() + kParams.size() + params_text.size() + 1);
  p->request_body += kHead;
  p->request_body += method_text;
  p->request_body += kParams;
  p->request_body += params_text;
  p->request_body += '}';
  if (p->secret) secret::wipe(params_text);

  const auto lim = limits();
  p->timeout = p->moving ? lim.moving : lim.other;
  return p;
}

// The connection one try goes out on: an idle one for a query, else a new one.
struct Outgoing {
  std::unique_ptr<Connection> conn;
  bool fresh = false;
};

// `side` is the calling thread's own, for an exchange done on it.
Outgoing connection_for(const Prepared& p, ThreadSide* side) {
  const std::uint16_t port = p.login->port;
  Pool& idle = side ? side->idle : pool();
  Outgoing out{p.moving ? nullptr : idle.take(port), false};
  if (!out.conn) {
    out.conn = side ? std::make_unique<Connection>(side->context.get_executor()) : std::make_unique<Connection>();
    out.conn->port = port;
    out.fresh = true;
  }
  return out;
}

// After a try: whether to send once more. Not reached, or turned away at the
// door: nothing ran on the node. When the node's files now say another port
// or other credentials, the call tries those, once.
std::expected<bool, RpcFailure> try_again(Prepared& p, const Exchange& ex, bool& again) {
  const bool unreached = !ex.ok && ex.stage == Stage::Connect;
  const bool turned_away = ex.stage == Stage::Body && (ex.status == 401 || ex.status == 403);
  if (!again || !(unreached || turned_away)) return false;
  again = false;
  auto reread = logins().get(true);
  const bool same = reread->same_target(*p.login);
  // Held even when it changes nothing here: the next call gets this login,
  // which the memory of a refusal is kept with.
  p.login = std::move(reread);
  if (same) return false;
  if (!p.login->authorization) return never_sent(p.login->authorization.error());
  return true;
}

CallResult judge_answer(Prepared& p, Exchange& ex, std::uint16_t port, std::unique_ptr<Connection> conn,
                        Pool& idle);

// Steps 8 to 10: what the exchange's outcome means to the caller. A refused
// connection is remembered with the call's login; any other outcome under
// that login ends the memory.
CallResult judge(Prepared& p, Exchange& ex, std::uint16_t port, std::unique_ptr<Connection> conn, Pool& idle) {
  const std::shared_ptr<const Login> login = std::move(p.login);
  const bool refused = !ex.ok && ex.stage == Stage::Connect && ex.error == asio::error::connection_refused;
  CallResult out = judge_answer(p, ex, port, std::move(conn), idle);
  if (refused && !out) {
    absent_node().remember(login, out.error().message);
  } else {
    absent_node().forget(login);
  }
  return out;
}

CallResult judge_answer(Prepared& p, Exchange& ex, std::uint16_t port, std::unique_ptr<Connection> conn,
                        Pool& idle) {
  const std::string& method = p.method;
  const bool moving = p.moving;
  const bool secret = p.secret;
  if (secret) secret::wipe(p.request_body);

  // The owner is told the product's limit even when a test shortened the wait.
  constexpr std::uint64_t moving_seconds = 180;

  // 8. No response.
  if (ex.stage != Stage::Body && !ex.ok) {
    if (moving && ex.stage != Stage::Connect) return failure(sent_unknown_message(method, moving_seconds));
    // Only a connection that was never made proves the node saw nothing.
    auto fails = [&](std::string message) {
      return ex.stage == Stage::Connect ? never_sent(std::move(message)) : failure(std::move(message));
    };
    if (ex.error == beast::error::timeout) {
      return fails("노드가 20초 안에 답하지 않았습니다 (" + method + "). 따라잡는 중이거나 바쁠 수 있습니다.");
    }
    return fails("노드에 닿지 못했습니다 (http://127.0.0.1:" + std::to_string(port) + "): " + describe(ex.error));
  }

  // 9. A response: read it as JSON.
  const bool refused = ex.status == 401 || ex.status == 403;
  Json answer;
  std::string parse_error;
  if (!ex.ok) {
    parse_error = describe(ex.error);
  } else {
    auto parsed = p.exact ? json_in::parse_exact(ex.body) : json_in::parse(ex.body);
    if (parsed) {
      answer = std::move(*parsed);
    } else {
      parse_error = std::move(parsed.error());
    }
  }
  if (secret) secret::wipe(ex.body);
  if (!parse_error.empty()) {
    if (moving && !refused) return failure(sent_unknown_message(method, moving_seconds));
    // The node turns a request with wrong credentials away before any method runs.
    if (refused) return never_sent("Node returned something that is not JSON: " + parse_error);
    return failure("Node returned something that is not JSON: " + parse_error);
  }
  if (ex.keep_alive && !moving) idle.give_back(std::move(conn));

  // 10. Judge the answer.
  if (answer.is_object()) {
    if (auto err = answer.find("error"); err != answer.end() && !err->is_null()) {
      std::string text = "unknown error";
      std::optional<std::int64_t> code;
      if (err->is_object()) {
        if (auto m = err->find("message"); m != err->end() && m->is_string()) text = m->get<std::string>();
        if (auto c = err->find("code"); c != err->end()) {
          if (c->is_number_integer()) {
            code = c->get<std::int64_t>();
          } else if (c->is_number_unsigned() &&
                     c->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX)) {
            code = static_cast<std::int64_t>(c->get<std::uint64_t>());
          }
        }
      }
      if (text.find("NOT YET ACTIVE") != std::string::npos) return failure(std::string(kIndexOffText));
      return failure(method + ": " + text, code);
    }
    if (auto res = answer.find("result"); res != answer.end()) {
      Json value = std::move(*res);
      // Recovery words and private keys are the caller's alone; an exact
      // answer's amounts are texts the observer does not read.
      if (!secret && !p.exact) zibo_companion::observe_rpc(method, value);
      return value;
    }
  }
  return failure(method + ": response had no result");
}

rt::Task<CallResult> call_once(std::string method, Json params,
                               std::optional<std::chrono::steady_clock::time_point> until = std::nullopt,
                               bool exact = false) {
  auto prepared = prepare(std::move(method), std::move(params));
  if (!prepared) co_return std::unexpected(std::move(prepared.error()));
  Prepared& p = **prepared;
  p.exact = exact;

  // 5. At most four calls past this point.
  auto permit = co_await gate().acquire();
  if (until && !p.moving) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - std::chrono::steady_clock::now());
    if (left.count() <= 0) co_return never_sent("노드에 묻기 전에 시간이 다 됐습니다 (" + p.method + ").");
    p.timeout = std::min(p.timeout, left);
  }

  // 6, 7. Send and wait.
  std::uint16_t port = 0;
  Outgoing out;
  Exchange ex;
  for (bool again = true;;) {
    port = p.login->port;
    out = connection_for(p, nullptr);
    Request req = make_request(port, *p.login->authorization, std::move(p.request_body));
    {
      RequestWriter writer{req};
      ex = co_await exchange(*out.conn, out.fresh, writer, p.timeout, p.secret);
    }
    p.request_body = std::move(req.body());  // taken back so it can be wiped or sent again
    auto more = try_again(p, ex, again);
    if (!more) co_return std::unexpected(std::move(more.error()));
    if (!*more) break;
  }
  co_return judge(p, ex, port, std::move(out.conn), pool());
  // 11. The permit and the guard go back as the frame ends.
}

// The same call done wholly on the calling thread.
CallResult call_once_now(std::string method, Json params) {
  auto prepared = prepare(std::move(method), std::move(params));
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  Prepared& p = **prepared;

  auto permit = gate().acquire_blocking();
  ThreadSide& side = thread_side();

  std::uint16_t port = 0;
  Outgoing out;
  Exchange ex;
  for (bool again = true;;) {
    port = p.login->port;
    out = connection_for(p, &side);
    Request req = make_request(port, *p.login->authorization, std::move(p.request_body));
    {
      RequestWriter writer{req};
      ex = exchange_now(*out.conn, out.fresh, writer, p.timeout, p.secret);
    }
    p.request_body = std::move(req.body());
    auto more = try_again(p, ex, again);
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) break;
  }
  return judge(p, ex, port, std::move(out.conn), side.idle);
}

}  // namespace

// ---------------------------------------------------------------------------

bool is_send_method(std::string_view method) noexcept {
  return std::find(kMovingMethods.begin(), kMovingMethods.end(), method) != kMovingMethods.end();
}

std::optional<std::string> conf_value(std::string_view key) {
  const NodePlace place = node_place();
  return conf_lookup(place.conf, key);
}

Result<std::string> read_cookie() {
  return cookie_of(node_place());
}

std::string rpc_url() {
  return "http://127.0.0.1:" + std::to_string(port_of(node_place()));
}

std::string sent_unknown_message(std::string_view method, std::uint64_t seconds) {
  return std::string(kSentUnknown) + "노드가 " + std::to_string(seconds) + "초 안에 답하지 않았어요 (" +
         std::string(method) +
         "). 보냈는지 아직 몰라요 — 기록될 때까지 기다려 주세요. 같은 것을 다시 보내지 마세요.";
}

namespace sales_secret_rpc {

void wipe(Json& value) {
  secret::wipe(value);
}

Body::~Body() {
  secret::wipe(bytes_);
}

std::string Body::take() noexcept {
  std::string out = std::move(bytes_);
  secret::wipe(bytes_);
  return out;
}

rt::Task<Result<Json>> call(std::string method, Json params) {
  auto failed = [] { return fail(std::string(kFailure)); };
  if (method != "walletpassphrase" && method != "getmywords") {
    wipe(params);
    co_return failed();
  }

  Json request = Json::object();
  request["jsonrpc"] = "1.0";
  request["id"] = "sales";
  request["method"] = method;
  request["params"] = std::move(params);
  wipe(params);  // a moved-from text may keep its short bytes inside
  std::optional<Body> body;
  try {
    body.emplace(request.dump());
  } catch (const nlohmann::json::exception&) {
    wipe(request);
    co_return failed();
  }
  wipe(request);

  // The gateway's own reading of the node's place and credentials.
  NodePlace place = node_place();
  auto cookie = cookie_of(place);
  const std::uint16_t port = port_of(place);
  if (place.conf) secret::wipe(*place.conf);  // may hold rpcpassword
  if (!cookie) co_return failed();
  if (cookie->find(':') == std::string::npos) {
    secret::wipe(*cookie);
    co_return failed();
  }
  std::string authorization = "Basic " + cert_assets::b64_encode(*cookie);
  secret::wipe(*cookie);

  // A connection of its own, closed afterwards: nothing of this exchange is
  // left in the gateway's pool.
  auto conn = std::make_unique<Connection>();
  conn->port = port;
  Request req = make_request(port, authorization, body->take());
  secret::wipe(authorization);
  body.reset();
  Exchange ex;
  {
    RequestWriter writer{req};
    ex = co_await exchange(*conn, true, writer, kSecretLimit, true);
  }
  secret::wipe(req.body());
  conn.reset();
  if (!ex.ok) {
    secret::wipe(ex.body);
    co_return failed();
  }

  std::string copy = ex.body;
  secret::wipe(ex.body);
  auto parsed = json_in::parse(copy);
  secret::wipe(copy);
  if (!parsed) co_return failed();
  Json answer = std::move(*parsed);
  if (!answer.is_object()) {
    wipe(answer);
    co_return failed();
  }
  if (auto err = answer.find("error"); err != answer.end() && !err->is_null()) {
    wipe(answer);
    co_return failed();
  }
  auto res = answer.find("result");
  if (res == answer.end()) {
    wipe(answer);
    co_return failed();
  }
  Json result = std::move(*res);
  wipe(answer);
  co_return result;
}

}  // namespace sales_secret_rpc

void set_limits_for_tests(Limits l) {
  std::lock_guard lock(g_limits_lock);
  g_limits = l;
}

void set_clock_for_tests(std::function<std::chrono::steady_clock::time_point()> clock) {
  std::lock_guard lock(g_clock_lock);
  g_clock = std::move(clock);
  g_clock_set.store(static_cast<bool>(g_clock), std::memory_order_release);
}

void set_watcher_for_tests(CallWatcher watcher) {
  std::lock_guard lock(g_limits_lock);
  g_watcher = std::move(watcher);
  g_watching.store(static_cast<bool>(g_watcher), std::memory_order_release);
}

namespace {

CallWatcher current_watcher() {
  if (!g_watching.load(std::memory_order_acquire)) return {};
  std::lock_guard lock(g_limits_lock);
  return g_watcher;
}

// A call told to the tests' watcher before it goes out and once it is settled.
rt::Task<std::expected<Json, RpcFailure>> watched_call(CallWatcher watcher, std::string method, Json params) {
  watcher(method, false);
  auto r = co_await call_once(method, std::move(params));
  watcher(method, true);
  co_return r;
}

}  // namespace

rt::Task<std::expected<Json, RpcFailure>> call_rpc_detailed(std::string method, Json params) {
  if (auto watcher = current_watcher())
    co_return co_await watched_call(std::move(watcher), std::move(method), std::move(params));
  co_return co_await call_once(std::move(method), std::move(params));
}

rt::Task<std::expected<Json, RpcFailure>> call_rpc_detailed_until(std::string method, Json params,
                                                                  std::chrono::steady_clock::time_point until) {
  if (auto watcher = current_watcher()) {
    watcher(method, false);
    auto r = co_await call_once(method, std::move(params), until);
    watcher(method, true);
    co_return r;
  }
  co_return co_await call_once(std::move(method), std::move(params), until);
}

rt::Task<Result<Json>> call_rpc_exact(std::string method, Json params) {
  auto watcher = current_watcher();
  if (watcher) watcher(method, false);
  auto r = co_await call_once(method, std::move(params), std::nullopt, true);
  if (watcher) watcher(method, true);
  if (!r) co_return fail(std::move(r.error().message));
  co_return std::move(*r);
}

rt::Task<Result<Json>> call_rpc(std::string method, Json params) {
  std::expected<Json, RpcFailure> r;
  if (auto watcher = current_watcher())
    r = co_await watched_call(std::move(watcher), std::move(method), std::move(params));
  else
    r = co_await call_once(std::move(method), std::move(params));
  if (!r) co_return fail(std::move(r.error().message));
  co_return std::move(*r);
}

std::expected<Json, RpcFailure> call_rpc_detailed_blocking(std::string method, Json params) {
  // A runtime thread must not wait on the node itself: the runtime may need
  // it for the very work it waits for.
  if (rt::inside()) return rt::block(call_rpc_detailed(std::move(method), std::move(params)));
  auto watcher = current_watcher();
  if (!watcher) return call_once_now(std::move(method), std::move(params));
  watcher(method, false);
  auto r = call_once_now(method, std::move(params));
  watcher(method, true);
  return r;
}

Result<Json> call_rpc_blocking(std::string method, Json params) {
  auto r = call_rpc_detailed_blocking(std::move(method), std::move(params));
  if (!r) return fail(std::move(r.error().message));
  return std::move(*r);
}

namespace {

// The refusal reading_call_refusal last found, given again for kRefusalKept
// while nothing of the gateway's own view moved (g_refusal_ground): the pages
// ask it for every customer request, and checking the login's files is a
// system call each time. A request a moment after another meets what that
// one met, as requests that share one readiness call already do.
constexpr auto kRefusalKept = std::chrono::milliseconds(1);

struct KeptRefusal {
  std::mutex mutex;
  bool set = false;
  std::uint64_t ground = 0;
  std::chrono::steady_clock::time_point at;
  std::string why;
};

KeptRefusal& kept_refusal() {
  static auto* k = new KeptRefusal();  // never destroyed, as the pool
  return *k;
}

}  // namespace

std::optional<std::string> reading_call_refusal() {
  // A watched call is one the tests mean to see go out.
  if (g_watching.load(std::memory_order_acquire)) return std::nullopt;
  if (words_restore::RESCAN.load()) return std::string(words_restore::kRescanHold);
  KeptRefusal& kept = kept_refusal();
  const auto now = memory_now();
  {
    std::lock_guard lock(kept.mutex);
    if (kept.set && kept.ground == g_refusal_ground.load(std::memory_order_acquire) && now >= kept.at &&
        now - kept.at < kRefusalKept)
      return kept.why;
  }
  // Taken before the look, so a change during it ends what is kept.
  const std::uint64_t ground = g_refusal_ground.load(std::memory_order_acquire);
  std::shared_ptr<const Login> login;
  auto refused = refusal_before_sending("getblockchaininfo", false, login);
  std::lock_guard lock(kept.mutex);
  kept.set = refused.has_value();
  if (refused) {
    kept.ground = ground;
    kept.at = now;
    kept.why = *refused;
  }
  return refused;
}

}  // namespace vezav

// ===========================================================================
// Views of the node, the network and the wallet.

namespace vezav {
namespace {

using jsonnum::as_i64;
using jsonnum::member_i64;

double as_f64_or_zero(const Json& v) {
  return v.is_number() ? v.get<double>() : 0.0;
}

std::expected<std::uint64_t, std::string> read_u64(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end()) return std::unexpected(std::string("missing field `") + key + "`");
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer()) {
    if (it->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(it->get<std::int64_t>());
    return std::unexpected("invalid value: integer `" + it->dump() + "` for `" + key + "`, expected u64");
  }
  return std::unexpected("invalid type: " + std::string(it->type_name()) + " `" + it->dump() + "` for `" +
                         key + "`, expected u64");
}

std::expected<ChainInfo, std::string> read_chain_info(const Json& a) {
  if (!a.is_object())
    return std::unexpected("invalid type: " + std::string(a.type_name()) + ", expected an object");
  ChainInfo info;
  auto blocks = read_u64(a, "blocks");
  if (!blocks) return std::unexpected(blocks.error());
  auto headers = read_u64(a, "headers");
  if (!headers) return std::unexpected(headers.error());
  auto vp = a.find("verificationprogress");
  if (vp == a.end()) return std::unexpected("missing field `verificationprogress`");
  if (!vp->is_number()) return std::unexpected("invalid type for `verificationprogress`, expected f64");
  info.blocks = *blocks;
  info.headers = *headers;
  info.verificationprogress = vp->get<double>();
  if (auto mt = a.find("mediantime"); mt != a.end() && !mt->is_null()) {
    auto v = as_i64(*mt);
    if (!v) return std::unexpected("invalid type for `mediantime`, expected i64");
    info.mediantime = v;
  }
  return info;
}

// The newest block's header time; never fails.
rt::Task<Result<Json>> tip_time() {
  auto hash = co_await call_rpc("getbestblockhash", Json::array());
  if (!hash || !hash->is_string()) co_return Json(nullptr);
  auto header = co_await call_rpc("getblockheader", array_of(*hash));
  if (!header) co_return Json(nullptr);
  if (auto t = member_i64(*header, "time")) co_return Json(*t);
  co_return Json(nullptr);
}

// Asset names are ASCII by the chain's rules, where full case mapping is
// plain A-Z to a-z; any other byte is left as it is.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  }
  return out;
}

}  // namespace

rt::Task<Result<ChainInfo>> chain_info() {
  auto answer = co_await call_rpc("getblockchaininfo", Json::array());
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  auto info = read_chain_info(*answer);
  if (!info) co_return fail("Unexpected chain info: " + info.error());
  co_return std::move(*info);
}

rt::Task<Result<Json>> node_status() {
  std::vector<rt::Task<Result<Json>>> jobs;
  jobs.push_back(call_rpc("getblockchaininfo", Json::array()));
  jobs.push_back(tip_time());
  jobs.push_back(call_rpc("getconnectioncount", Json::array()));
  auto results = co_await rt::when_all(std::move(jobs));
  auto& info_answer = results[0];
  if (!info_answer) co_return fail(std::move(info_answer.error()));
  auto info = read_chain_info(*info_answer);
  if (!info) co_return fail("Unexpected chain info: " + info.error());

  Json peers = nullptr;
  if (results[2]) {
    if (auto p = as_i64(*results[2])) peers = *p;
  }
  const std::uint64_t behind = info->headers > info->blocks ? info->headers - info->blocks : 0;
  const bool behind_honest = !(behind < info->blocks && info->verificationprogress < 0.9);
  Json tip = results[1] ? *results[1] : Json(nullptr);
  if (tip.is_null() && info->mediantime) tip = *info->mediantime;

  Json out = Json::object();
  out["peers"] = peers;
  out["blocks"] = info->blocks;
  out["headers"] = info->headers;
  out["progress"] = info->verificationprogress;
  out["behind"] = behind;
  out["behind_honest"] = behind_honest;
  out["tip_time"] = tip;
  out["synced"] = behind < 3;
  co_return out;
}

Json reach_from_peers(const Json& peers) {
  Json out = Json::object();
  if (!peers.is_array()) {
    out["state"] = "unknown";
    return out;
  }
  std::uint64_t inbound = 0;
  for (const auto& p : peers) {
    if (!p.is_object()) continue;
    auto it = p.find("inbound");
    if (it != p.end() && it->is_boolean() && it->get<bool>()) ++inbound;
  }
  const std::uint64_t total = peers.size();
  out["state"] = total == 0 ? "unknown" : inbound > 0 ? "receiving" : "not_seen";
  out["inbound"] = inbound;
  out["total"] = total;
  return out;
}

rt::Task<Json> network_state() {
  std::int64_t p = 0;
  if (auto r = co_await call_rpc("getconnectioncount", Json::array()); r) {
    if (auto v = as_i64(*r)) p = *v;
  }
  const bool online = p >= 1;
  Json out = Json::object();
  out["peers"] = p;
  out["online"] = online;
  out["zero_conf_ok"] = online;
  out["headline"] = online ? std::to_string(p) + "곳과 연결됨" : std::string("인터넷이 끊겼습니다");
  out["still_works"] = array_of(std::string(kPhoneOrdersLine), "회원권 확인·출입 QR", "수업 신청과 대기자",
                                "메뉴·사진 보여주기");
  out["stopped"] = online ? Json::array()
                          : array_of("받은 돈 확인 — 새 블록이 오지 않습니다",
                                     "보내기 — 받아 두었다가 인터넷이 돌아오면 나갑니다");
  out["advice"] =
      online ? "" : "인터넷이 돌아올 때까지 큰 금액은 현금으로 받으세요. 소액도 확인이 안 된 상태입니다.";
  out["held_hours"] = 336;
  co_return out;
}

rt::Task<Json> node_reachability() {
  auto r = co_await call_rpc("getpeerinfo", Json::array());
  if (!r) co_return reach_from_peers(Json(nullptr));
  co_return reach_from_peers(*r);
}

std::string asset_root(std::string_view name) {
  std::string_view prefix = name.substr(0, name.find_first_of("/#"));
  while (!prefix.empty() && prefix.front() == '$')
    prefix.remove_prefix(1);
  return std::string(prefix);
}

Json to_json(const AssetEntry& e) {
  Json out = Json::object();
  out["name"] = e.name;
  out["amount"] = e.amount;  // always a float, so 5 is written 5.0
  out["ipfs_hash"] = e.ipfs_hash ? Json(*e.ipfs_hash) : Json(nullptr);
  out["mine"] = e.mine;
  out["root"] = e.root;
  out["units"] = e.units ? Json(*e.units) : Json(nullptr);
  out["reissuable"] = e.reissuable ? Json(*e.reissuable) : Json(nullptr);
  return out;
}

rt::Task<Result<std::vector<AssetEntry>>> list_assets() {
  auto held = co_await call_rpc("listmyassets", Json::array());
  if (!held) co_return fail(std::move(held.error()));
  if (!held->is_object()) co_return fail("listmyassets did not return an object");

  std::set<std::string, std::less<>> owned;
  std::vector<std::string> detail_names;
  for (const auto& [name, value] : held->items()) {
    if (!name.empty() && name.back() == '!') {
      std::string_view base = name;
      while (!base.empty() && base.back() == '!')
        base.remove_suffix(1);
      owned.emplace(base);
    } else {
      detail_names.push_back(name);
    }
  }

  std::vector<rt::Task<Result<Json>>> details;
  details.reserve(detail_names.size());
  for (const auto& n : detail_names)
    details.push_back(call_rpc("getassetdata", array_of(n)));
  auto answers = co_await rt::when_all(std::move(details));

  struct Detail {
    std::optional<std::string> ipfs_hash;
    std::optional<std::int64_t> units;
    std::optional<bool> reissuable;
  };
  std::map<std::string, Detail, std::less<>> by_name;
  for (std::size_t i = 0; i < detail_names.size(); ++i) {
    Detail d;
    if (answers[i] && answers[i]->is_object()) {
      const Json& a = *answers[i];
      if (auto h = a.find("ipfs_hash");
          h != a.end() && h->is_string() && !h->get_ref<const std::string&>().empty())
        d.ipfs_hash = h->get<std::string>();
      if (auto u = a.find("units"); u != a.end()) d.units = as_i64(*u);
      if (auto r = a.find("reissuable"); r != a.end()) {
        if (auto v = as_i64(*r)) d.reissuable = *v != 0;
      }
    }
    by_name.insert_or_assign(detail_names[i], std::move(d));
  }

  std::vector<AssetEntry> out;
  for (const auto& [name, value] : held->items()) {
    if (!name.empty() && name.back() == '!') continue;
    AssetEntry e;
    e.name = name;
    e.amount = as_f64_or_zero(value);
    e.root = asset_root(name);
    e.mine = owned.contains(e.root) || owned.contains(name);
    if (auto it = by_name.find(name); it != by_name.end()) {
      e.ipfs_hash = it->second.ipfs_hash;
      e.units = it->second.units;
      e.reissuable = it->second.reissuable;
    }
    out.push_back(std::move(e));
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const AssetEntry& a, const AssetEntry& b) { return lower(a.name) < lower(b.name); });
  co_return out;
}

rt::Task<Result<Json>> wallet_lock_state() {
  auto info = co_await call_rpc("getwalletinfo", Json::array());
  if (!info) co_return fail(std::move(info.error()));
  const auto until = member_i64(*info, "unlocked_until");
  Json out = Json::object();
  out["encrypted"] = until.has_value();
  out["unlocked"] = !until || *until != 0;
  out["unlocked_until"] = until ? Json(*until) : Json(nullptr);
  co_return out;
}

rt::Task<Result<Json>> wallet_balance() {
  std::vector<rt::Task<Result<Json>>> jobs;
  jobs.push_back(call_rpc("getbalance", Json::array()));
  jobs.push_back(call_rpc("getunconfirmedbalance", Json::array()));
  auto r = co_await rt::when_all(std::move(jobs));
  if (!r[0]) co_return fail(std::move(r[0].error()));
  Json out = Json::object();
  out["confirmed"] = as_f64_or_zero(*r[0]);
  out["unconfirmed"] = r[1] ? as_f64_or_zero(*r[1]) : 0.0;
  co_return out;
}

rt::Task<Result<std::string>> new_address(std::string label) {
  auto r = co_await call_rpc("getnewaddress", array_of(std::move(label)));
  if (!r) co_return fail(std::move(r.error()));
  if (!r->is_string()) co_return fail("getnewaddress did not return an address");
  co_return r->get<std::string>();
}

rt::Task<Result<double>> received_by_address(std::string address, std::uint32_t min_conf) {
  auto r = co_await call_rpc("getreceivedbyaddress", array_of(std::move(address), min_conf));
  if (!r) co_return fail(std::move(r.error()));
  co_return as_f64_or_zero(*r);
}

rt::Task<Result<Json>> wallet_since(std::optional<std::string> block) {
  Json params = Json::array();
  if (block && !block->empty()) params = array_of(*block, 1, true);
  co_return co_await call_rpc("listsinceblock", std::move(params));
}

rt::Task<Result<Json>> recent_transactions(std::uint32_t count) {
  co_return co_await call_rpc("listtransactions", array_of("*", count, 0, true));
}

Result<Json> asset_transactions_of(Json answer) {
  if (answer.is_object()) {
    if (auto it = answer.find("asset_transactions"); it != answer.end() && it->is_array())
      return std::move(*it);
  }
  return fail("지갑의 자산 기록을 읽지 못했어요. 노드가 따라잡은 뒤 다시 해 주세요.");
}

rt::Task<Result<Json>> wallet_asset_txs() {
  auto r = co_await call_rpc("listsinceblock", Json::array());
  if (!r) co_return fail(std::move(r.error()));
  co_return asset_transactions_of(std::move(*r));
}

void register_commands(lib::Table& t) {
  t.task("node_status", {}, []() { return node_status(); });
  t.task("network_state", {}, []() -> rt::Task<Json> { co_return co_await network_state(); });
  t.task("node_reachability", {}, []() -> rt::Task<Json> { co_return co_await node_reachability(); });
  t.task("list_assets", {}, []() -> rt::Task<Result<Json>> {
    auto list = co_await list_assets();
    if (!list) co_return fail(std::move(list.error()));
    Json out = Json::array();
    for (const auto& e : *list)
      out.push_back(to_json(e));
    co_return out;
  });
  t.task("wallet_lock_state", {}, []() { return wallet_lock_state(); });
  t.task("wallet_balance", {}, []() { return wallet_balance(); });
  t.task("new_address", {"label"}, [](std::string label) -> rt::Task<Result<Json>> {
    auto a = co_await new_address(std::move(label));
    if (!a) co_return fail(std::move(a.error()));
    co_return Json(*a);
  });
  t.task("wallet_since", {"block"},
         [](std::optional<std::string> block) { return wallet_since(std::move(block)); });
  t.task("recent_transactions", {"count"}, [](std::uint32_t count) { return recent_transactions(count); });
  t.task("received_by_address", {"address", "minConf"},
         [](std::string address, std::uint32_t min_conf) -> rt::Task<Result<Json>> {
           auto r = co_await received_by_address(std::move(address), min_conf);
           if (!r) co_return fail(std::move(r.error()));
           co_return Json(*r);
         });
}

}  // namespace vezav
