#include "node/services.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <map>
#include <mutex>
#include <utility>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <signal.h>

#include "common/atomic_file.h"
#include "common/file_stamp.h"
#include "common/json.h"
#include "common/proc.h"
#include "common/text.h"
#include "host/paths.h"
#include "node/conf.h"
#include "node/vezav.h"
#include "node/words_restore_state.h"
#include "shell/lib.h"


namespace services {
namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// ---------------------------------------------------------------------------
// Our children

struct Registry {
  std::mutex lock;
  std::vector<std::pair<std::string, pid_t>> children;
};

Registry& registry() {
  static Registry r;
  return r;
}

pid_t wait_for(pid_t pid, int flags) {
  for (;;) {
    const pid_t r = ::waitpid(pid, nullptr, flags);
    if (r >= 0 || errno != EINTR) return r;
  }
}

void end_child(pid_t pid) {
  // Only a child we have not reaped yet is certainly still ours: once reaped
  // elsewhere its number may already belong to a stranger.
  if (wait_for(pid, WNOHANG) != 0) return;
  ::kill(pid, SIGKILL);
  wait_for(pid, 0);
}

std::vector<std::string> child_names() {
  auto& r = registry();
  std::lock_guard guard(r.lock);
  std::vector<std::string> names;
  for (const auto& child : r.children)
    names.push_back(child.first);
  return names;
}


// ---------------------------------------------------------------------------
// Locator

struct Looked {
  std::mutex lock;
  std::map<std::string, std::vector<std::string>, std::less<>> places;
};

Looked& looked() {
  static Looked l;
  return l;
}

bool regular_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);  // follows symbolic links
}

// A name is joined to folders as their last component: anything that could
// climb out of them, or read as an option of `which`, is no program name.
bool plain_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.front() != '-' &&
         name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

std::vector<fs::path> fixed_places(std::string_view name) {
  const fs::path home = paths::home();
  const std::string n(name);
  return {fs::path("/opt/homebrew/bin") / n,
          fs::path("/usr/local/bin") / n,
          home / "RavencoinBuilds-4.8.0/macos-arm64" / n,
          fs::path("/Applications/Dirad-Qt.app/Contents/MacOS") / n,
          home / "Applications/Dirad-Qt.app/Contents/MacOS" / n,
          home / ".local/bin" / n};
}

std::optional<std::string> ask_which(std::string_view name) {
  proc::Options options;
  options.max_output = 64 * 1024;
  const auto r = proc::run({"which", std::string(name)}, options);
  if (!r || r->exit_code != 0) return std::nullopt;
  const std::string out = text::utf8_lossy(r->out);
  const auto trimmed = text::trim(out);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);  // trusted as it is, whether or not a file is there
}

std::atomic<unsigned> g_copy_counter{0};

// Pairs of files last found to hold the same bytes, with the stamps both had
// then. The node's program is looked up on every status poll, and reading the
// shipped program and its copy whole (tens of megabytes) each time cost more
// than the rest of the poll; while both stamps stay as they were, and were
// taken after the files' last change had settled, the bytes are the same. A
// copy this process has just made is the other case: see remember_copy.
struct SameBytes {
  file_stamp::Stamp a;
  file_stamp::Stamp b;
};
std::mutex g_same_lock;
using SamePairs = std::map<std::pair<fs::path, fs::path>, SameBytes>;
// Under g_same_lock. Never destroyed: a lookup on a blocking thread may
// outlive the statics.
SamePairs& g_same = *new SamePairs;

// Whether two files hold the same bytes; false when either cannot be read. A
// rebuilt program often keeps its size, so only the contents tell an update.
bool same_contents(const fs::path& a, const fs::path& b) {
  const auto a_stamp = file_stamp::of(a);
  const auto b_stamp = file_stamp::of(b);
  if (!a_stamp || !b_stamp || a_stamp->size != b_stamp->size) return false;
  auto key = std::pair{a, b};
  {
    std::lock_guard lock(g_same_lock);
    const auto found = g_same.find(key);
    if (found != g_same.end() && found->second.a == *a_stamp && found->second.b == *b_stamp) return true;
  }
  const auto a_text = atomic_file::read(a);
  const auto b_text = atomic_file::read(b);
  const bool same = a_text && b_text && *a_text == *b_text;
  const std::int64_t now = file_stamp::now_ns();
  const bool keep = same && file_stamp::settled(*a_stamp, now) && file_stamp::settled(*b_stamp, now) &&
                    file_stamp::of(a) == a_stamp && file_stamp::of(b) == b_stamp;
  std::lock_guard lock(g_same_lock);
  if (keep) {
    g_same.insert_or_assign(std::move(key), SameBytes{*a_stamp, *b_stamp});
  } else {
    g_same.erase(key);
  }
  return same;
}

// Notes a copy of `shipped` just renamed into place at `target`, the file this
// process wrote (inode `written`), as holding the same bytes. Only a write
// into it within the same clock tick could keep its stamp, so it is trusted at
// once where the file system keeps times finer than a second; the shipped file
// must have settled, and kept its stamp through the copy.
void remember_copy(const fs::path& shipped, const file_stamp::Stamp& shipped_before, const fs::path& target,
                   ino_t written) {
  const auto shipped_after = file_stamp::of(shipped);
  const auto copy = file_stamp::of(target);
  if (!shipped_after || *shipped_after != shipped_before || !copy || copy->ino != written) return;
  if (!file_stamp::settled(shipped_before, file_stamp::now_ns())) return;
  const bool fine = copy->mtime_ns % 1'000'000'000 != 0 || copy->ctime_ns % 1'000'000'000 != 0;
  if (!fine) return;
  std::lock_guard lock(g_same_lock);
  g_same.insert_or_assign(std::pair{shipped, target}, SameBytes{shipped_before, *copy});
}

// The shipped program's copy in the app folder's "run" folder (copied again when
// its contents differ), or the shipped path itself when no copy can be made there.
std::string run_copy(const fs::path& shipped) {
  const fs::path app = paths::app_dir();
  if (app.empty()) return text::path_text(shipped);
  const fs::path run = app / "run";
  if (!atomic_file::make_dirs(run)) return text::path_text(shipped);

  const fs::path target = run / shipped.filename();
  if (!same_contents(shipped, target)) {
    // Written beside the target and renamed over it: a node still running from
    // the old copy keeps its file, and two copies at once leave one whole file.
    const fs::path tmp = run / ("." + shipped.filename().string() + ".copy-" + std::to_string(::getpid()) +
                                "-" + std::to_string(g_copy_counter.fetch_add(1)));
    const auto shipped_stamp = file_stamp::of(shipped);
    std::error_code copy_ec;
    fs::copy_file(shipped, tmp, fs::copy_options::overwrite_existing, copy_ec);
    if (!copy_ec) fs::permissions(tmp, fs::perms(0755), copy_ec);
    const auto written = copy_ec ? std::nullopt : file_stamp::of(tmp);
    if (!copy_ec) fs::rename(tmp, target, copy_ec);
    if (copy_ec) {
      std::error_code ignored;
      fs::remove(tmp, ignored);
    } else {
      fs::permissions(target, fs::perms(0755), copy_ec);
      if (shipped_stamp && written) remember_copy(shipped, *shipped_stamp, target, written->ino);
    }
  }
  return regular_file(target) ? text::path_text(target) : text::path_text(shipped);
}

std::optional<std::string> beside(std::string_view name, const fs::path& d) {
  const std::string n(name);
  const fs::path places[] = {d / "vendor" / n,       d / n,
                             d / "bin" / n,          d / "../Resources/vendor" / n,
                             d / "../Resources" / n, d / "../Resources/bin" / n,
                             d / "../lib" / n};
  for (const auto& place : places) {
    if (regular_file(place)) return run_copy(place);
  }
  return std::nullopt;
}

std::optional<fs::path> running_exe_dir() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty() || !exe.has_parent_path()) return std::nullopt;
  return exe.parent_path();
}

// ---------------------------------------------------------------------------
// Markers

fs::path marker_path(std::string_view name) {
  return paths::app_dir() / std::string(name);
}

// ---------------------------------------------------------------------------
// Status

constexpr auto kIpfsProbeLimit = std::chrono::seconds(4);
constexpr std::uint16_t kIpfsApiPort = 5001;

// Whether the IPFS API answers POST /api/v0/id with a 2xx status within the limit.
static rt::Task<bool> ipfs_probe_on_strand(std::chrono::milliseconds limit) {
  const std::uint16_t port = ipfs_api_port();
  beast::tcp_stream stream(co_await asio::this_coro::executor);
  stream.expires_after(limit);  // one limit for connecting, sending and the answer
  beast::error_code ec;
  const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
  co_await stream.async_connect(endpoint, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return false;
  http::request<http::empty_body> req{http::verb::post, "/api/v0/id", 11};
  req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  req.content_length(0);
  co_await http::async_write(stream, req, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return false;
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  co_await http::async_read_header(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return false;
  const unsigned status = parser.get().result_int();
  co_return status >= 200 && status <= 299;
}

rt::Task<bool> ipfs_probe(std::chrono::milliseconds limit) {
  co_return co_await rt::on_own_strand(ipfs_probe_on_strand(limit));
}

struct Located {
  bool node_installed = false;
  std::optional<std::string> node_path;
  bool ipfs_installed = false;
  std::optional<std::string> ipfs_path;
  std::vector<std::string> node_looked;
};

Json path_or_null(const std::optional<std::string>& p) {
  return p ? Json(*p) : Json(nullptr);
}

bool contains(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// ---------------------------------------------------------------------------
// Start

constexpr std::string_view kNodeMasked =
    "노드가 켜지지 않았습니다. 복구 단어 설정 문제로 보입니다 — 내용은 보안을 위해 옮기지 않습니다.";
constexpr std::string_view kNoDaemonMode =
    "이 컴퓨터에서는 노드를 뒤로 돌릴 수 없습니다. 프로그램을 다시 받아 주세요.";
constexpr std::string_view kStoppedAtOnce =
    "노드가 켜지자마자 멈췄습니다. 레이븐 코어가 켜져 있는지 확인해 주세요.";
constexpr std::string_view kNotStarted = "노드가 켜지지 않았습니다: ";
constexpr std::size_t kWhyChars = 200;
constexpr std::uint64_t kEmptyChainBytes = 1'000'000;
// With "-daemon" the launcher ends at once; one that does not (a node that
// ignores the switch and stays in the foreground) must not hold the start forever.
constexpr auto kLauncherLimit = std::chrono::seconds(60);

std::atomic<std::int64_t> g_launch_wait_ms{2500};

bool shows_lock(std::string_view text) {
  const std::string lower = text::ascii_lower(text);
  return lower.find("cannot obtain a lock") != std::string::npos ||
         lower.find("probably already running") != std::string::npos;
}

// The first n characters (code points) of valid UTF-8 text.
std::string first_chars(const std::string& s, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t count = 0; i < s.size() && count < n; ++count) {
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80)
      ++i;
  }
  return s.substr(0, i);
}

Json skipped_entry(std::string_view what, std::string_view why) {
  Json e = Json::object();
  e["what"] = std::string(what);
  e["why"] = std::string(why);
  return e;
}

// One part's outcome: its started entry or its skipped entry.
struct Part {
  bool started = false;
  Json entry;
};

Part skip(std::string_view what, std::string_view why) {
  return Part{false, skipped_entry(what, why)};
}

Result<void> run_launcher(const std::vector<std::string>& argv) {
  proc::Options options;
  options.timeout = kLauncherLimit;
  options.max_output = 64 * 1024;
  const auto r = proc::run(argv, options);
  if (!r) return fail(r.error().message());
  if (r->exit_code == 0) return {};
  return fail(launcher_why(*r));
}

std::uint64_t size_or_zero(const fs::path& p) {
  std::error_code ec;
  const auto size = fs::file_size(p, ec);
  return ec ? 0 : size;
}

// What the blocking half of a node start did.
struct NodeLaunch {
  bool located = false;
  bool rebuild = false;  // the chain is rebuilt for a wanted index
  bool asset = false;
  bool address = false;
  fs::path log;
  std::uint64_t log_size = 0;
  Result<void> outcome;
  bool words = false;  // "words-reindex" steered this launch
  bool heal = false;   // "chainstate-heal" steered this launch
};

NodeLaunch launch_node() {
  NodeLaunch l;
  const auto program = which("ravend");
  if (!program) return l;
  l.located = true;

  const fs::path dir = paths::vezav_dir();
  const std::string dir_text = text::path_text(dir);
  (void)atomic_file::make_dirs(dir);  // the node says it better when this failed
  l.asset = conf::wants_assetindex();
  l.address = conf::wants_addressindex();
  l.rebuild = marker::exists(marker::kReindexArmed) && !marker::exists(marker::kReindexLaunched) &&
              ((l.asset && !marker::exists(marker::kReindexedAssetIndex)) ||
               (l.address && !marker::exists(marker::kReindexedAddressIndex)));

  // The repair markers steer this launch and are taken away only once it has
  // succeeded: a launch that fails leaves the repair asked for the next one.
  std::vector<std::string> argv{*program, "-datadir=" + dir_text, "-server=1"};
  const bool words = marker::exists(marker::kWordsReindex);
  l.words = words;
  if (marker::exists(marker::kChainstateHeal)) {
    l.heal = true;
    argv.emplace_back("-reindex-chainstate");
  } else if (words || l.rebuild) {
    argv.emplace_back("-reindex");
  } else if ((l.asset || l.address) && chain_is_empty(dir)) {
    // Almost no chain yet: building the index from the start costs nothing.
    argv.emplace_back("-reindex");
  }
  argv.emplace_back("-daemon");

  l.log = dir / "debug.log";
  l.log_size = size_or_zero(l.log);
  paths::note_node_folder(dir);
  l.outcome = run_launcher(argv);
  return l;
}

rt::Task<Part> start_node(bool running) {
  if (auto hold = words_restore::node_start_hold()) co_return skip(kNodeWhat, *hold);
  if (running) co_return skip(kNodeWhat, kAlreadyOn);

  auto launch = [] { return launch_node(); };
  NodeLaunch l = co_await rt::waiting(std::move(launch));
  if (!l.located) co_return skip(kNodeWhat, kNodeNotInstalled);

  co_await rt::sleep(std::chrono::milliseconds(g_launch_wait_ms.load()));

  auto settle = [&l]() -> Result<void> {
    // A second node on a folder in use may still report success: its lock
    // complaint in the log's new part overrides the launcher.
    if (const auto fresh = tail_since(l.log, l.log_size)) {
      if (auto conflict = lock_line(*fresh)) return fail(std::move(*conflict));
    }
    if (!l.outcome) return l.outcome;
    if (l.words) marker::clear(marker::kWordsReindex);
    if (l.heal) marker::clear(marker::kChainstateHeal);
    // The indexes count as built only once the reindex check has seen the node
    // caught up with them; until then this marker keeps the next start from
    // throwing the node's progress away with another rebuild.
    if (l.rebuild) marker::set(marker::kReindexLaunched);
    return {};
  };
  const Result<void> result = co_await rt::blocking(std::move(settle));
  if (!result) co_return skip(kNodeWhat, result.error());

  Json entry = Json::object();
  entry["what"] = std::string(kNodeWhat);
  entry["note"] = std::string(l.rebuild ? kReindexNote : kCatchingUpNote);
  entry["reindexing"] = l.rebuild;
  co_return Part{true, std::move(entry)};
}

Part start_ipfs(bool running) {
  if (running) return skip(kIpfsWhat, kAlreadyOn);
  const auto program = which("ipfs");
  if (!program) return skip(kIpfsWhat, kIpfsNotInstalled);
  // The repository is the boot's business; a daemon that dies at once for want
  // of it is still reported as started, and reaped by the next stop.
  const auto pid = proc::start({*program, "daemon", "--migrate=true"});
  if (!pid) return skip(kIpfsWhat, pid.error().message());
  remember("ipfs", *pid);
  Json entry = Json::object();
  entry["what"] = std::string(kIpfsWhat);
  entry["note"] = "";
  return Part{true, std::move(entry)};
}

}  // namespace

std::uint16_t ipfs_api_port() {
  const char* v = std::getenv("SABLEWICK_IPFS_API_PORT");
  if (v == nullptr) return kIpfsApiPort;
  const std::string_view s(v);
  unsigned port = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), port);
  if (ec != std::errc() || end != s.data() + s.size() || port == 0 || port > 65535) return kIpfsApiPort;
  return static_cast<std::uint16_t>(port);
}

rt::Task<bool> ipfs_answers(std::chrono::milliseconds limit) {
  co_return co_await ipfs_probe(limit);
}

// ---------------------------------------------------------------------------
// Locator

std::optional<std::string> which_from(std::string_view name, const std::optional<fs::path>& exe_dir) {
  if (!plain_name(name)) return std::nullopt;
  const auto fixed = fixed_places(name);
  for (const auto& place : fixed) {
    if (regular_file(place)) return text::path_text(place);
  }
  if (auto found = ask_which(name)) return found;
  if (exe_dir && !exe_dir->empty()) {
    if (auto found = beside(name, *exe_dir)) return found;
  }
  std::vector<std::string> texts;
  for (const auto& place : fixed)
    texts.push_back(text::path_text(place));
  auto& l = looked();
  std::lock_guard guard(l.lock);
  l.places.insert_or_assign(std::string(name), std::move(texts));
  return std::nullopt;
}

std::optional<std::string> which(std::string_view name) {
  return which_from(name, running_exe_dir());
}

std::vector<std::string> looked_at(std::string_view name) {
  auto& l = looked();
  std::lock_guard guard(l.lock);
  const auto it = l.places.find(name);
  return it == l.places.end() ? std::vector<std::string>{} : it->second;
}

// ---------------------------------------------------------------------------
// Our children

void remember(const std::string& name, pid_t pid) {
  if (pid <= 0) return;  // kill(0) or kill(-1) would reach far more than one child
  auto& r = registry();
  std::lock_guard guard(r.lock);
  r.children.emplace_back(name, pid);
}

void stop_ours(const std::string& name) {
  // The node is never killed: the wallet inside it stops through its own shutdown.
  if (name == "node") return;
  auto& r = registry();
  // Held for the whole kill and wait, so a start entering a new child waits for it.
  std::lock_guard guard(r.lock);
  std::erase_if(r.children, [&](const auto& child) {
    if (child.first != name) return false;
    end_child(child.second);
    return true;
  });
}

Json services_stop() {
  Json stopped = Json::array();
  {
    auto& r = registry();
    std::lock_guard guard(r.lock);
    for (const auto& [name, pid] : r.children) {
      end_child(pid);
      stopped.push_back(name);
    }
    r.children.clear();
  }
  Json out = Json::object();
  out["stopped"] = std::move(stopped);
  return out;
}

void stop_on_exit() {
  if (words_restore::RESCAN.load()) {
    // The rescan goes on in the node; nothing it needs is a child of ours.
    stop_ours("ipfs");
    return;
  }
  (void)services_stop();
}

// ---------------------------------------------------------------------------
// The node's own stop

namespace {

// Whether the process named by the node's pid file still exists.
bool pid_alive(const fs::path& dir) {
  const auto text = atomic_file::read(dir / "ravend.pid");
  if (!text) return false;
  const std::string_view digits = text::trim(*text);
  long long pid = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9' || pid > 4'000'000'000LL) return false;
    pid = pid * 10 + (c - '0');
  }
  if (pid <= 1) return false;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

std::atomic<std::int64_t> g_stop_pause_ms{500};

}  // namespace

bool node_gone(const fs::path& dir) {
  return !paths::node_holds(dir) && !pid_alive(dir);
}

rt::Task<Result<Json>> node_stop() {
  const bool was_running = (co_await vezav::call_rpc("getblockchaininfo", Json::array())).has_value();
  // A node that did not answer may still be starting and hold its folder:
  // it is asked to stop all the same, and waited for like one that answered.
  (void)co_await vezav::call_rpc("stop", Json::array());
  const fs::path dir = paths::vezav_dir();
  for (int i = 0; i < kNodeStopTries; ++i) {
    const bool answers = (co_await vezav::call_rpc("getblockchaininfo", Json::array())).has_value();
    auto gone = [&dir] { return node_gone(dir); };
    if (!answers && co_await rt::blocking(std::move(gone))) {
      Json out = Json::object();
      out["stopped"] = true;
      out["was_running"] = was_running;
      co_return out;
    }
    co_await rt::sleep(std::chrono::milliseconds(g_stop_pause_ms.load()));
  }
  co_return fail(std::string(kNodeStillOn));
}

void set_stop_pause_for_tests(std::chrono::milliseconds pause) {
  g_stop_pause_ms.store(pause.count());
}

// ---------------------------------------------------------------------------
// Status

rt::Task<Json> services_status() {
  const auto node_probe = co_await vezav::call_rpc("getblockchaininfo", Json::array());
  const bool node_running = node_probe.has_value();
  const bool ipfs_running = co_await ipfs_probe(kIpfsProbeLimit);
  const auto ours = child_names();

  auto locate = [] {
    // Each lookup may ask `which` and refresh the run copy: done once per program.
    Located found;
    found.node_path = which("ravend");
    found.node_installed = found.node_path.has_value();
    found.ipfs_path = which("ipfs");
    found.ipfs_installed = found.ipfs_path.has_value();
    found.node_looked = looked_at("ravend");
    return found;
  };
  const Located found = co_await rt::waiting(std::move(locate));

  Json node = Json::object();
  node["running"] = node_running;
  node["installed"] = found.node_installed;
  node["path"] = path_or_null(found.node_path);
  node["ours"] = contains(ours, "node");
  node["install"] = std::string(kNodeInstallText);
  node["looked"] = found.node_looked;

  Json ipfs = Json::object();
  ipfs["running"] = ipfs_running;
  ipfs["installed"] = found.ipfs_installed;
  ipfs["path"] = path_or_null(found.ipfs_path);
  ipfs["ours"] = contains(ours, "ipfs");
  ipfs["install"] = std::string(kIpfsInstallText);

  Json out = Json::object();
  out["node"] = std::move(node);
  out["ipfs"] = std::move(ipfs);
  co_return out;
}

// ---------------------------------------------------------------------------
// Markers

namespace marker {

bool exists(std::string_view name) {
  if (paths::app_dir().empty()) return false;
  std::error_code ec;
  return fs::exists(marker_path(name), ec);
}

Result<void> set(std::string_view name) {
  if (paths::app_dir().empty()) return fail("프로그램 자료 폴더가 정해지지 않았습니다.");
  if (auto wrote = atomic_file::write(marker_path(name), "1"); !wrote) return fail(wrote.error().message());
  return {};
}

void clear(std::string_view name) {
  if (paths::app_dir().empty()) return;
  std::error_code ignored;
  fs::remove(marker_path(name), ignored);
}

}  // namespace marker

// ---------------------------------------------------------------------------
// Start

std::string node_why(std::string_view launcher_text) {
  // The text may quote the recovery words: it is never passed on.
  if (words_restore::masks_node_error(launcher_text)) return std::string(kNodeMasked);
  if (shows_lock(launcher_text)) return std::string(kAlreadyRunning);
  if (text::ascii_lower(launcher_text).find("-daemon is not supported") != std::string::npos)
    return std::string(kNoDaemonMode);
  if (launcher_text.empty()) return std::string(kStoppedAtOnce);
  return std::string(kNotStarted) + first_chars(text::utf8_lossy(launcher_text), kWhyChars);
}

std::string launcher_why(const proc::Output& ran) {
  std::string said(text::trim(text::utf8_lossy(ran.err)));
  if (said.empty()) said = std::string(text::trim(text::utf8_lossy(ran.out)));
  return node_why(said);
}

std::optional<std::string> lock_line(std::string_view log_text) {
  if (shows_lock(log_text)) return std::string(kAlreadyRunning);
  return std::nullopt;
}

std::optional<std::string> tail_since(const fs::path& file, std::uint64_t offset, std::size_t limit) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || offset > static_cast<std::uint64_t>(st.st_size)) {
    ::close(fd);
    return std::nullopt;
  }
  // Grown in steps rather than sized to the limit up front: a large limit on a
  // short remainder must not cost its whole size.
  std::string bytes;
  char buf[8192];
  while (bytes.size() < limit) {
    const std::size_t want = std::min(sizeof buf, limit - bytes.size());
    const ssize_t k = ::pread(fd, buf, want, static_cast<off_t>(offset + bytes.size()));
    if (k < 0 && errno == EINTR) continue;
    if (k < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (k == 0) break;
    bytes.append(buf, static_cast<std::size_t>(k));
  }
  ::close(fd);
  return text::utf8_lossy(bytes);
}

bool chain_is_empty(const fs::path& node_dir) {
  const fs::path first = node_dir / "blocks" / "blk00000.dat";
  std::error_code ec;
  if (!fs::is_regular_file(first, ec)) return false;
  const auto size = fs::file_size(first, ec);
  return !ec && size < kEmptyChainBytes;
}

rt::Task<Json> start_parts(bool ipfs) {
  const Json status = co_await services_status();
  const bool node_running = status["node"]["running"].get<bool>();
  const bool ipfs_running = status["ipfs"]["running"].get<bool>();

  Json started = Json::array();
  Json skipped = Json::array();
  Part node = co_await start_node(node_running);
  (node.started ? started : skipped).push_back(std::move(node.entry));

  if (ipfs) {
    auto job = [ipfs_running] { return start_ipfs(ipfs_running); };
    Part part = co_await rt::waiting(std::move(job));
    (part.started ? started : skipped).push_back(std::move(part.entry));
  }

  Json out = Json::object();
  out["started"] = std::move(started);
  out["skipped"] = std::move(skipped);
  co_return out;
}

rt::Task<Json> services_start(std::optional<std::string> only) {
  const bool node_only = only && text::trim(*only) == "node";
  co_return co_await start_parts(!node_only);
}

void set_launch_wait_for_tests(std::chrono::milliseconds wait) {
  g_launch_wait_ms.store(wait.count());
}

void register_commands(lib::Table& table) {
  table.task("services_status", {}, []() { return services_status(); });
  // Kills and waits for children: kept off the window thread.
  table.sync_blocking("services_stop", {}, [] { return services_stop(); });
  table.task("node_stop", {}, [] { return node_stop(); });
  table.task("services_start", {"only"},
             [](std::optional<std::string> only) { return services_start(std::move(only)); });
}

}  // namespace services
