#include "mining/miner.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <deque>
#include <exception>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/json.h"
#include "common/proc.h"
#include "common/text.h"
#include "mining/miner_lines.h"
#include "mining/miner_path.h"

namespace mining {

// ---------------------------------------------------------------------------
// Lines

void LineReader::feed(std::string_view bytes) {
  for (const char c : bytes) {
    if (pending_return_) {
      pending_return_ = false;
      if (c == '\n') {
        end_line(false);
        continue;
      }
      end_line(true);
    }
    if (c == '\r') {
      pending_return_ = true;
    } else if (c == '\n') {
      end_line(false);
    } else {
      push(c);
    }
  }
}

void LineReader::finish() {
  if (pending_return_) {
    pending_return_ = false;
    end_line(true);
  } else if (!line_.empty()) {
    end_line(false);
  }
}

void LineReader::push(char c) {
  line_.push_back(c);
  // Only the tail is ever shown: a progress line that never ends must not grow
  // without bound. Trimmed in steps so each byte costs little.
  if (line_.size() >= 2 * kLastLineMax) line_.erase(0, line_.size() - kLastLineMax);
}

void LineReader::end_line(bool by_return) {
  // A return at the start of a line rewrites nothing.
  if (by_return && line_.empty()) return;
  std::string_view raw = line_;
  if (raw.size() > kLastLineMax) {
    raw.remove_prefix(raw.size() - kLastLineMax);
    // Not the middle of a character: at most three continuation bytes go.
    for (int i = 0; i < 3 && !raw.empty() && (static_cast<unsigned char>(raw.front()) & 0xC0) == 0x80; ++i)
      raw.remove_prefix(1);
  }
  std::string out = text::utf8_lossy(raw);
  if (out.size() > kLastLineMax) {
    std::size_t cut = out.size() - kLastLineMax;
    while (cut < out.size() && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80)
      ++cut;
    out.erase(0, cut);
  }
  line_.clear();
  on_line_(std::move(out));
}

namespace {

// ---------------------------------------------------------------------------
// State

struct Child {
  pid_t pid = -1;  // also the id of its process group
  std::uint64_t id = 0;
};

struct Record {
  std::uint64_t id = 0;  // which start it belongs to, so a late reader cannot write into a newer one
  std::string path;
  std::uint64_t since = 0;
  std::string last;
};

std::mutex g_slot_lock;
std::optional<Child> g_slot;
std::mutex g_info_lock;
std::optional<Record> g_info;
std::atomic<std::uint64_t> g_next_id{1};

std::uint64_t now_unix() {
  const auto s =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

// The kernel ties a child's death signal to the thread that forked it, not to
// the process: a child started from a pool thread that later ends would be
// killed with it. Every miner is therefore started from this one thread,
// which lives as long as the process and does nothing else.
class Spawner {
 public:
  static Spawner& get() {
    // Never destroyed: the thread may still wait on it while statics go.
    static Spawner* const instance = [] {
      auto* s = new Spawner;
      std::thread([s] { s->loop(); }).detach();
      return s;
    }();
    return *instance;
  }

  std::expected<pid_t, std::error_code> start(const std::vector<std::string>& argv,
                                              const std::array<int, 3>& streams) {
    std::packaged_task<std::expected<pid_t, std::error_code>()> task([&] {
      proc::StartOptions options;
      options.die_with_parent = true;
      options.own_group = true;
      return proc::start(argv, streams, options);
    });
    auto done = task.get_future();
    {
      std::lock_guard lock(lock_);
      jobs_.emplace_back([&task] { task(); });
    }
    wake_.notify_one();
    return done.get();
  }

 private:
  void loop() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(lock_);
        wake_.wait(lock, [&] { return !jobs_.empty(); });
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
  }

  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
};

void set_last(std::uint64_t id, std::string line) {
  std::lock_guard lock(g_info_lock);
  if (g_info && g_info->id == id) g_info->last = std::move(line);
}

// Drains both outputs until both end: standard output into the last line,
// standard error read and dropped, so neither pipe can fill and stall the
// miner.
void read_output(int out_fd, int err_fd, std::uint64_t id) {
  LineReader reader([id](std::string line) { set_last(id, std::move(line)); });
  std::array<char, 16 * 1024> buf{};
  while (out_fd >= 0 || err_fd >= 0) {
    std::array<pollfd, 2> fds{};
    nfds_t n = 0;
    if (out_fd >= 0) fds[n++] = {out_fd, POLLIN, 0};
    if (err_fd >= 0) fds[n++] = {err_fd, POLLIN, 0};
    if (::poll(fds.data(), n, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (nfds_t i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      const ssize_t k = ::read(fds[i].fd, buf.data(), buf.size());
      if (k < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      const bool is_out = fds[i].fd == out_fd;
      if (k <= 0) {
        ::close(fds[i].fd);
        (is_out ? out_fd : err_fd) = -1;
        if (is_out) reader.finish();
        continue;
      }
      if (is_out) reader.feed(std::string_view(buf.data(), static_cast<std::size_t>(k)));
    }
  }
  if (out_fd >= 0) ::close(out_fd);
  if (err_fd >= 0) ::close(err_fd);
}

void kill_and_reap(pid_t pid) {
  // The group first: whatever the miner started goes with it.
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

Result<std::string> find_program(const std::string& name) {
  if (name.find('/') != std::string::npos) {
    switch (check_miner_path(name)) {
      case PathVerdict::Ok:
        return name;
      case PathVerdict::Unsafe:
        return fail(name + std::string(kUnsafeTail));
      case PathVerdict::NotFound:
        break;
    }
    return fail(name + std::string(kNotFoundTail));
  }
  if (auto found = find_miner(name)) return *found;
  return fail(name + std::string(kNotFoundTail));
}

struct PipeEnds {
  int r = -1, w = -1;
  ~PipeEnds() {
    if (r >= 0) ::close(r);
    if (w >= 0) ::close(w);
  }
};

}  // namespace

// ---------------------------------------------------------------------------
// Commands

Result<Json> miner_start(const std::string& binary, const std::string& pool, const std::string& address,
                         const std::string& worker, std::uint32_t power) {
  // Held across the whole start: a stop that comes meanwhile waits for the
  // child to be in the slot, so it can never miss one.
  std::lock_guard slot_lock(g_slot_lock);
  if (g_slot) return fail(std::string(kAlreadyMining));
  const std::string to(text::trim_white_space(address));
  if (to.empty()) return fail(std::string(kNoAddress));
  const std::string where(text::trim_white_space(pool));
  if (where.empty()) return fail(std::string(kNoPool));
  auto program = find_program(std::string(text::trim_white_space(binary)));
  if (!program) return std::unexpected(program.error());

  const std::uint32_t p = power_level(power);
  std::vector<std::string> argv{
      *program, "-a", "kawpow", "-o", "stratum+tcp://" + where, "-u", to + "." + worker_label(worker),
      "-p",     "x"};
  if (power < 100) {
    argv.emplace_back("--pl");
    argv.push_back(std::to_string(p));
  }

  PipeEnds out, err;
  {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return fail(std::string(kStartFailed) + std::strerror(errno));
    out.r = fds[0], out.w = fds[1];
    if (::pipe2(fds, O_CLOEXEC) != 0) return fail(std::string(kStartFailed) + std::strerror(errno));
    err.r = fds[0], err.w = fds[1];
  }
  std::expected<pid_t, std::error_code> started = std::unexpected(std::error_code());
  try {
    started = Spawner::get().start(argv, {-1, out.w, err.w});
  } catch (const std::exception& e) {
    return fail(std::string(kStartFailed) + e.what());
  }
  if (!started) return fail(std::string(kStartFailed) + started.error().message());
  ::close(out.w), out.w = -1;
  ::close(err.w), err.w = -1;

  const std::uint64_t id = g_next_id.fetch_add(1);
  try {
    std::thread(read_output, out.r, err.r, id).detach();
  } catch (const std::exception& e) {
    kill_and_reap(*started);
    return fail(std::string(kStartFailed) + e.what());
  }
  out.r = -1, err.r = -1;  // the reader owns them now

  {
    std::lock_guard info_lock(g_info_lock);
    g_info = Record{id, *program, now_unix(), std::string(kStarting)};
  }
  g_slot = Child{*started, id};

  Json answer = Json::object();
  answer["running"] = true;
  answer["binary"] = *program;
  answer["power"] = p;
  answer["note"] = std::string(kStopsWithApp);
  return answer;
}

Json miner_running() {
  bool held = false;
  {
    std::lock_guard lock(g_slot_lock);
    held = g_slot.has_value();
  }
  std::optional<Record> info;
  {
    std::lock_guard lock(g_info_lock);
    info = g_info;
  }
  Json out = Json::object();
  if (!held || !info) {
    out["running"] = false;
    return out;
  }
  const auto now = static_cast<std::int64_t>(now_unix());
  out["running"] = true;
  out["since"] = info->since;
  out["minutes"] = (now - static_cast<std::int64_t>(info->since)) / 60;
  out["binary"] = info->path;
  out["last"] = info->last;
  return out;
}

Json miner_stop() {
  bool was_running = false;
  {
    std::lock_guard lock(g_slot_lock);
    if (auto child = std::exchange(g_slot, std::nullopt)) {
      kill_and_reap(child->pid);
      was_running = true;
    }
  }
  {
    std::lock_guard lock(g_info_lock);
    g_info.reset();
  }
  Json out = Json::object();
  out["running"] = false;
  out["was_running"] = was_running;
  return out;
}

void register_miner_commands(lib::Table& table) {
  // These wait on the spawner thread or on the child's end: off the window thread.
  table.sync_blocking("miner_start", {"binary", "pool", "address", "worker", "power"},
                      [](std::string binary, std::string pool, std::string address, std::string worker,
                         std::uint32_t power) { return miner_start(binary, pool, address, worker, power); });
  table.sync("miner_running", {}, [] { return miner_running(); });
  table.sync_blocking("miner_stop", {}, [] { return miner_stop(); });
}

}  // namespace mining
