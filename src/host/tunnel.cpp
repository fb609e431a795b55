#include "host/tunnel.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <limits>
#include <mutex>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/atomic_file.h"
#include "common/https.h"
#include "common/json.h"
#include "common/phone_port.h"
#include "common/proc.h"
#include "common/text.h"
#include "host/paths.h"
#include "shell/lib.h"

// The public hosts of the share sites and of the other sites a share link may
// open (build settings; the paths are fixed by what each site accepts).
#ifndef SABLEWICK_SHARE_HOST_X
#define SABLEWICK_SHARE_HOST_X "x.com"
#endif
#ifndef SABLEWICK_SHARE_HOST_X_OLD
#define SABLEWICK_SHARE_HOST_X_OLD "twitter.com"
#endif
#ifndef SABLEWICK_SHARE_HOST_THREADS
#define SABLEWICK_SHARE_HOST_THREADS "threads.net"
#endif
#ifndef SABLEWICK_SHARE_HOST_FACEBOOK
#define SABLEWICK_SHARE_HOST_FACEBOOK "www.facebook.com"
#endif
#ifndef SABLEWICK_SHARE_HOST_TELEGRAM
#define SABLEWICK_SHARE_HOST_TELEGRAM "t.me"
#endif
#ifndef SABLEWICK_SHARE_HOST_TELEGRAM_LONG
#define SABLEWICK_SHARE_HOST_TELEGRAM_LONG "telegram.me"
#endif
#ifndef SABLEWICK_SHARE_HOST_LINE
#define SABLEWICK_SHARE_HOST_LINE "line.me"
#endif
#ifndef SABLEWICK_SHARE_HOST_LINE_PLUGINS
#define SABLEWICK_SHARE_HOST_LINE_PLUGINS "social-plugins.line.me"
#endif
#ifndef SABLEWICK_SHARE_HOST_WHATSAPP
#define SABLEWICK_SHARE_HOST_WHATSAPP "wa.me"
#endif
#ifndef SABLEWICK_SHARE_HOST_KAKAO
#define SABLEWICK_SHARE_HOST_KAKAO "sharer.kakao.com"
#endif
#ifndef SABLEWICK_TEMPORARY_TUNNEL_SUFFIX
#define SABLEWICK_TEMPORARY_TUNNEL_SUFFIX ".trycloudflare.com"
#endif
#ifndef SABLEWICK_SHARE_HOST_MAP
#define SABLEWICK_SHARE_HOST_MAP "www.openstreetmap.org"
#endif

namespace tunnel {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::size_t kReaderBuffer = 8192;
constexpr std::size_t kDrainBuffer = 4096;
constexpr int kMaxAddressLines = 80;
constexpr auto kBeatInterval = std::chrono::seconds(300);
constexpr auto kProbeTimeout = std::chrono::seconds(8);

// Starts wait here one after the other; taken before CHILD, never inside it.
std::mutex g_start_mutex;
// CHILD: the running child we started. Taken before URL when both are held.
std::mutex g_child_mutex;
std::optional<pid_t> g_child;
// URL: the public address the child gave.
std::mutex g_url_mutex;
std::optional<std::string>& g_url = *new std::optional<std::string>;  // never destroyed: the heartbeat may outlive the statics
// BEAT: set once the heartbeat has been started.
std::atomic<bool> g_beat{false};
// The port of the latest start, for the heartbeat's restart.
std::atomic<std::uint16_t> g_port{phone_port::kDefault};

std::mutex g_hooks_mutex;
// Never destroyed, like the address above.
Announcer& g_announcer = *new Announcer;
Probe& g_probe = *new Probe;

std::optional<std::string> remembered_url() {
  std::lock_guard lock(g_url_mutex);
  return g_url;
}

void forget_url() {
  std::lock_guard lock(g_url_mutex);
  g_url.reset();
}

void reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

void end_child(pid_t pid) {
  ::kill(pid, SIGKILL);
  reap(pid);
}

// Unicode white space as the tunnel program's own output may carry it.
bool space_at(std::string_view s, std::size_t i, std::size_t* width) {
  const auto b = static_cast<unsigned char>(s[i]);
  *width = 1;
  if (b < 0x80) return text::is_space(static_cast<char>(b));
  char32_t cp = 0;
  std::size_t n = 0;
  if ((b & 0xE0) == 0xC0) {
    cp = b & 0x1F;
    n = 2;
  } else if ((b & 0xF0) == 0xE0) {
    cp = b & 0x0F;
    n = 3;
  } else {
    return false;
  }
  if (i + n > s.size()) return false;
  for (std::size_t k = 1; k < n; ++k) {
    const auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) return false;
    cp = (cp << 6) | (c & 0x3F);
  }
  *width = n;
  return text::is_white_space(cp);
}

// Reads lines from the child's standard error through one buffer, giving up
// at the deadline so that a child that never speaks cannot hold a start forever.
class LineReader {
 public:
  LineReader(int fd, std::chrono::steady_clock::time_point deadline) : fd_(fd), deadline_(deadline) {}

  // The next line without its newline; none at the end of the stream, on an
  // error or at the deadline. A last line without a newline is still a line.
  std::optional<std::string> next() {
    std::string line;
    for (;;) {
      if (pos_ == len_ && !fill()) {
        if (line.empty() || failed_) return std::nullopt;
        return line;
      }
      const char* start = buf_.data() + pos_;
      const auto* nl = static_cast<const char*>(std::memchr(start, '\n', len_ - pos_));
      if (nl != nullptr) {
        line.append(start, nl);
        pos_ = static_cast<std::size_t>(nl - buf_.data()) + 1;
        return line;
      }
      line.append(start, len_ - pos_);
      pos_ = len_;
    }
  }

 private:
  bool fill() {
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        failed_ = true;
        return false;
      }
      pollfd p{fd_, POLLIN, 0};
      const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
      if (ready < 0 && errno != EINTR) {
        failed_ = true;
        return false;
      }
      if (ready <= 0) continue;
      const ssize_t n = ::read(fd_, buf_.data(), buf_.size());
      if (n > 0) {
        pos_ = 0;
        len_ = static_cast<std::size_t>(n);
        return true;
      }
      if (n < 0 && errno == EINTR) continue;
      failed_ = n < 0;
      return false;
    }
  }

  int fd_;
  std::chrono::steady_clock::time_point deadline_;
  std::array<char, kReaderBuffer> buf_{};
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
  bool failed_ = false;
};

std::optional<std::string> read_address(LineReader& reader) {
  for (int i = 0; i < kMaxAddressLines; ++i) {
    auto line = reader.next();
    if (!line || !text::utf8_valid(*line)) return std::nullopt;
    if (auto address = address_in_line(*line)) return address;
  }
  return std::nullopt;
}

// Keeps reading and dropping a pipe until the child closes it, so the child
// never stalls on a full pipe; closes it at the end.
void drain_and_close(int fd) {
  std::array<char, kDrainBuffer> buf{};
  for (;;) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n > 0) continue;
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  ::close(fd);
}

struct PipePair {
  int r = -1;
  int w = -1;
  bool open() {
    int fds[2] = {-1, -1};
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    r = fds[0];
    w = fds[1];
    return true;
  }
  void close_all() {
    if (r >= 0) ::close(r);
    if (w >= 0) ::close(w);
    r = w = -1;
  }
};

std::chrono::seconds address_wait() {
  const std::string raw = https::setting("SABLEWICK_TUNNEL_WAIT_SECONDS", "");
  int seconds = 0;
  const auto [end, ec] = std::from_chars(raw.data(), raw.data() + raw.size(), seconds);
  if (ec != std::errc() || end != raw.data() + raw.size() || seconds <= 0) return std::chrono::seconds(60);
  return std::chrono::seconds(seconds);
}

// Ends tunnels that an earlier run of this program left behind towards the
// same local address. Only exact copies of our own command line are ended,
// so the owner's own tunnels and unrelated programs are never touched.
void clear_stale(const std::string& program, const std::string& local) {
  proc::Options options;
  options.timeout = 10s;
  // Twice "w": the command column must not be cut at the terminal's width.
  const auto listed = proc::run({"ps", "-ww", "-axo", "pid=,command="}, options);
  if (!listed) return;
  const std::string lines = text::utf8_lossy(listed->out);
  std::size_t from = 0;
  while (from < lines.size()) {
    std::size_t to = lines.find('\n', from);
    if (to == std::string::npos) to = lines.size();
    if (auto pid = stale_tunnel_pid(std::string_view(lines).substr(from, to - from), program, local))
      (void)::kill(*pid, SIGTERM);
    from = to + 1;
  }
}

bool http_answers(const std::string& url) {
  https::Options options;
  options.timeout = kProbeTimeout;
  options.max_body = 64 * 1024;
  auto client = https::build(options);
  // A client we cannot build says nothing about the address.
  if (!client) return true;
  const auto answer = client->get(url);
  return answer.has_value() || answer.error().stage != https::Stage::Send;
}

rt::Task<void> run_announcement(Announcer announcer, std::string asset, std::string url) {
  try {
    (void)co_await announcer(std::move(asset), std::move(url));
  } catch (...) {
    // The announcement's outcome is not looked at.
  }
}

std::string exit_text(int status) {
  if (WIFEXITED(status)) return "exit status: " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "signal: " + std::to_string(WTERMSIG(status));
  return "status " + std::to_string(status);
}

std::string share_prefix(std::string_view host, std::string_view path) {
  return "https://" + std::string(host) + std::string(path);
}

const std::vector<std::string>& allowed_prefixes() {
  static const std::vector<std::string> prefixes = {
      "http://127.0.0.1:8080/ipfs/",
      share_prefix(SABLEWICK_SHARE_HOST_X, "/intent/"),
      share_prefix(SABLEWICK_SHARE_HOST_X_OLD, "/intent/"),
      share_prefix(SABLEWICK_SHARE_HOST_THREADS, "/intent/"),
      share_prefix("www." SABLEWICK_SHARE_HOST_THREADS, "/intent/"),
      share_prefix(SABLEWICK_SHARE_HOST_FACEBOOK, "/sharer/"),
      share_prefix(SABLEWICK_SHARE_HOST_TELEGRAM, "/share/"),
      share_prefix(SABLEWICK_SHARE_HOST_TELEGRAM_LONG, "/share/"),
      share_prefix(SABLEWICK_SHARE_HOST_LINE, "/R/msg/"),
      share_prefix(SABLEWICK_SHARE_HOST_LINE_PLUGINS, "/lineit/"),
      share_prefix(SABLEWICK_SHARE_HOST_WHATSAPP, "/"),
      share_prefix(SABLEWICK_SHARE_HOST_KAKAO, "/"),
      share_prefix(SABLEWICK_SHARE_HOST_MAP, "/?mlat="),
  };
  return prefixes;
}

}  // namespace

// ---------------------------------------------------------------------------
// Finding the program and reading its output.

std::vector<std::string> cloudflared_places() {
  const std::string configured = https::setting("SABLEWICK_CLOUDFLARED_PLACES", "");
  if (configured.empty()) {
    return {"/opt/homebrew/bin/cloudflared", "/usr/local/bin/cloudflared", "/usr/bin/cloudflared",
            "/snap/bin/cloudflared", "C:\\Program Files (x86)\\cloudflared\\cloudflared.exe"};
  }
  std::vector<std::string> places;
  std::size_t from = 0;
  while (from <= configured.size()) {
    std::size_t to = configured.find(':', from);
    if (to == std::string::npos) to = configured.size();
    if (to > from) places.push_back(configured.substr(from, to - from));
    from = to + 1;
  }
  return places;
}

std::optional<std::string> find_cloudflared() {
  for (const auto& place : cloudflared_places()) {
    std::error_code ec;
    if (fs::is_regular_file(fs::path(place), ec)) return place;
  }
  return std::nullopt;
}

std::string_view temporary_suffix() {
  return SABLEWICK_TEMPORARY_TUNNEL_SUFFIX;
}

std::optional<std::string> address_in_line(std::string_view line) {
  const std::size_t at = line.find("https://");
  if (at == std::string_view::npos) return std::nullopt;
  std::size_t end = at;
  while (end < line.size()) {
    std::size_t width = 1;
    if (line[end] == '|' || space_at(line, end, &width)) break;
    end += width;
  }
  std::string candidate(line.substr(at, end - at));
  const std::string suffix = text::ascii_lower(temporary_suffix());
  if (suffix.empty() || text::ascii_lower(candidate).find(suffix) == std::string::npos) return std::nullopt;
  return candidate;
}

std::optional<pid_t> stale_tunnel_pid(std::string_view line, std::string_view program, std::string_view local) {
  const std::string_view trimmed = text::trim(line);
  std::size_t cut = 0;
  while (cut < trimmed.size() && !text::is_space(trimmed[cut]))
    ++cut;
  std::string_view word = trimmed.substr(0, cut);
  const std::string_view command = text::trim(trimmed.substr(cut));
  if (word.size() > 1 && word[0] == '+' && word[1] != '-') word.remove_prefix(1);
  std::int32_t pid = 0;
  const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), pid);
  if (word.empty() || ec != std::errc() || end != word.data() + word.size()) return std::nullopt;
  if (pid < 2 || pid == ::getpid()) return std::nullopt;
  const std::string ours = std::string(program) + " tunnel --url " + std::string(local) + " --no-autoupdate";
  if (command != ours) return std::nullopt;
  return static_cast<pid_t>(pid);
}

// ---------------------------------------------------------------------------
// Start, stop and status.

Json tunnel_status() {
  const auto path = find_cloudflared();
  bool held = false;
  {
    std::lock_guard child_lock(g_child_mutex);
    if (g_child) {
      int status = 0;
      if (::waitpid(*g_child, &status, WNOHANG) != 0) {
        g_child.reset();
        forget_url();
      }
    }
    held = g_child.has_value();
  }
  const auto url = remembered_url();
  Json out = Json::object();
  out["installed"] = path.has_value();
  out["running"] = held && url.has_value();
  out["url"] = url ? Json(*url) : Json(nullptr);
  out["how"] = path ? "" : "받기";
  out["path"] = path ? Json(text::path_text(fs::path(*path))) : Json(nullptr);
  return out;
}

Result<Json> tunnel_start(std::uint16_t port) {
  std::lock_guard start_lock(g_start_mutex);
  {
    std::lock_guard child_lock(g_child_mutex);
    if (g_child) return fail(std::string(kAlreadyOn));
  }
  const auto program = find_cloudflared();
  if (!program) return fail(std::string(kNotInstalled));

  const std::string local = "http://127.0.0.1:" + std::to_string(port);
  clear_stale(*program, local);

  PipePair out, err;
  if (!out.open() || !err.open()) {
    out.close_all();
    err.close_all();
    return fail(std::string(kCannotRead));
  }
  const auto started = proc::start({*program, "tunnel", "--url", local, "--no-autoupdate"}, {-1, out.w, err.w});
  ::close(out.w);
  ::close(err.w);
  out.w = err.w = -1;
  if (!started) {
    out.close_all();
    err.close_all();
    return fail(std::string(kCannotRun) + started.error().message());
  }
  const pid_t pid = *started;

  std::optional<std::string> address;
  {
    LineReader reader(err.r, std::chrono::steady_clock::now() + address_wait());
    address = read_address(reader);
  }
  std::thread(drain_and_close, out.r).detach();
  std::thread(drain_and_close, err.r).detach();

  if (!address) {
    end_child(pid);
    return fail(std::string(kNoAddress));
  }
  {
    std::lock_guard url_lock(g_url_mutex);
    g_url = *address;
  }
  {
    std::lock_guard child_lock(g_child_mutex);
    g_child = pid;
  }
  g_port = port;
  announce_now(*address);
  if (!g_beat.exchange(true)) rt::spawn(start_heartbeat());

  Json answer = Json::object();
  answer["url"] = *address;
  answer["warning"] = std::string(kTemporaryWarning);
  return answer;
}

bool ours_running() {
  std::lock_guard lock(g_child_mutex);
  return g_child.has_value();
}

void tunnel_stop() {
  std::optional<pid_t> child;
  {
    std::lock_guard lock(g_child_mutex);
    child = std::exchange(g_child, std::nullopt);
  }
  if (child) end_child(*child);
  forget_url();
  announce_now(std::nullopt);
}

// ---------------------------------------------------------------------------
// Announcements and the heartbeat.

std::optional<std::string> announce_asset() {
  const auto content = atomic_file::read(paths::app_file("shop.json"));
  if (!content) return std::nullopt;
  const Json settings = Json::parse(*content, nullptr, false);
  if (!settings.is_object()) return std::nullopt;
  const auto it = settings.find("chain_asset");
  if (it == settings.end() || !it->is_string()) return std::nullopt;
  const std::string_view asset = text::trim(it->get_ref<const std::string&>());
  if (asset.empty()) return std::nullopt;
  return std::string(asset);
}

void announce_now(std::optional<std::string> url) {
  auto asset = announce_asset();
  if (!asset) return;
  Announcer announcer;
  {
    std::lock_guard lock(g_hooks_mutex);
    announcer = g_announcer;
  }
  if (!announcer) return;
  rt::spawn(run_announcement(std::move(announcer), std::move(*asset), url.value_or("")));
}

void set_announcer(Announcer announcer) {
  std::lock_guard lock(g_hooks_mutex);
  g_announcer = std::move(announcer);
}

void set_probe(Probe probe) {
  std::lock_guard lock(g_hooks_mutex);
  g_probe = std::move(probe);
}

bool heartbeat_advance(int& minutes) {
  minutes += 5;
  if (minutes > 44) {
    minutes = 0;
    return true;
  }
  return false;
}

void heartbeat_check(bool reannounce) {
  const Json status = tunnel_status();
  const Json& remembered = status.at("url");
  if (!status.value("running", false) || !remembered.is_string()) return;
  const std::string url = remembered.get<std::string>();
  Probe probe;
  {
    std::lock_guard lock(g_hooks_mutex);
    probe = g_probe;
  }
  const bool alive = probe ? probe(url) : http_answers(url);
  if (alive) {
    if (reannounce) announce_now(url);
    return;
  }
  std::cerr << "[tunnel] 알린 주소가 죽었습니다. 새로 잡습니다: " << url << '\n';
  tunnel_stop();
  const auto started = tunnel_start(g_port.load());
  if (!started) {
    std::cerr << "[tunnel] 다시 잡지 못했습니다: " << started.error() << '\n';
    return;
  }
  const std::string fresh = started->value("url", "");
  if (fresh.empty()) {
    std::cerr << "[tunnel] 새 주소를 못 받았습니다\n";
    return;
  }
  std::cerr << "[tunnel] 새 주소로 알립니다: " << fresh << '\n';
  announce_now(fresh);
}

rt::Task<void> start_heartbeat() {
  int minutes = 0;
  for (;;) {
    co_await rt::sleep(kBeatInterval);
    const bool reannounce = heartbeat_advance(minutes);
    auto job = [reannounce] {
      try {
        heartbeat_check(reannounce);
      } catch (const std::exception& e) {
        std::cerr << "[tunnel] " << e.what() << '\n';
      }
    };
    co_await rt::waiting(std::move(job));
  }
}

// ---------------------------------------------------------------------------
// Share links.

std::string urlencode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

Json public_base(std::string_view local_ip, std::uint16_t port) {
  Json out = Json::object();
  if (auto url = remembered_url()) {
    out["base"] = *url;
    out["public"] = true;
    return out;
  }
  out["base"] = "http://" + std::string(local_ip) + ":" + std::to_string(port);
  out["public"] = false;
  out["note"] = std::string(kLocalOnlyNote);
  return out;
}

Json share_targets(std::string_view text, std::string_view link) {
  const std::string t = urlencode(text);
  const std::string u = urlencode(link);
  const std::string both = urlencode(std::string(text) + "\n" + std::string(link));
  const auto entry = [](const char* id, const char* name, std::string url) {
    Json e = Json::object();
    e["id"] = id;
    e["name"] = name;
    e["url"] = std::move(url);
    return e;
  };
  Json links = Json::array();
  links.push_back(entry("x", "X", share_prefix(SABLEWICK_SHARE_HOST_X, "/intent/tweet?text=") + t + "&url=" + u));
  links.push_back(
      entry("threads", "스레드", share_prefix("www." SABLEWICK_SHARE_HOST_THREADS, "/intent/post?text=") + both));
  links.push_back(
      entry("facebook", "페이스북", share_prefix(SABLEWICK_SHARE_HOST_FACEBOOK, "/sharer/sharer.php?u=") + u));
  links.push_back(entry("telegram", "텔레그램",
                        share_prefix(SABLEWICK_SHARE_HOST_TELEGRAM, "/share/url?url=") + u + "&text=" + t));
  links.push_back(entry("line", "라인", share_prefix(SABLEWICK_SHARE_HOST_LINE, "/R/msg/text/?") + both));
  links.push_back(entry("whatsapp", "왓츠앱", share_prefix(SABLEWICK_SHARE_HOST_WHATSAPP, "/?text=") + both));

  const auto manual = [](const char* name, const char* why) {
    Json e = Json::object();
    e["name"] = name;
    e["why"] = why;
    return e;
  };
  Json by_hand = Json::array();
  by_hand.push_back(manual("인스타그램", "게시물에 링크를 넣을 수 없습니다. 저장한 QR 사진을 올리세요."));
  by_hand.push_back(manual("틱톡", "게시물에 링크를 넣을 수 없습니다. 저장한 QR 사진을 올리세요."));
  by_hand.push_back(
      manual("카카오톡", "카카오 개발자 앱키가 있어야 붙일 수 있습니다. 지금은 링크를 복사해 붙여넣으세요."));

  Json out = Json::object();
  out["links"] = std::move(links);
  out["manual"] = std::move(by_hand);
  return out;
}

bool share_allowed(std::string_view url) {
  // The phone server's own pages, on the port it listens on.
  if (url.starts_with("http://127.0.0.1:" + std::to_string(phone_port::configured()) + "/")) return true;
  for (const auto& prefix : allowed_prefixes()) {
    if (url.starts_with(prefix)) return true;
  }
  return false;
}

Result<void> open_share(const std::string& url) {
  if (!share_allowed(url)) return fail(std::string(kRefusedAddress));
  const std::string opener = https::setting("SABLEWICK_SHARE_OPENER", "/usr/bin/xdg-open");
  const auto started = proc::start({opener, url});
  if (!started) return fail("브라우저를 열지 못했습니다: " + started.error().message());
  int status = 0;
  pid_t w = 0;
  while ((w = ::waitpid(*started, &status, 0)) < 0 && errno == EINTR) {
  }
  if (w < 0) return fail("브라우저를 열지 못했습니다: " + std::string(std::strerror(errno)));
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return fail("브라우저가 " + exit_text(status) + " 로 끝났습니다");
  return {};
}

std::string install_advice() {
  // Cloudflare publishes the package for apt and dnf from its own repository,
  // which those managers do not know until it is added.
  static constexpr std::array<std::pair<const char*, std::string_view>, 4> kManagers = {{
      {"brew", "brew install cloudflared"},
      {"apt-get", "Cloudflare 패키지 저장소(pkg.cloudflare.com)를 더한 뒤 sudo apt-get install cloudflared"},
      {"dnf", "Cloudflare 패키지 저장소(pkg.cloudflare.com)를 더한 뒤 sudo dnf install cloudflared"},
      {"pacman", "sudo pacman -S cloudflared"},
  }};
  for (const auto& [manager, command] : kManagers) {
    if (proc::find_in_path(manager))
      return std::string(kPackage) + " 이 컴퓨터에서는 터미널에서: " + std::string(command);
  }
  return std::string(kPackage) +
         " Cloudflare 공식 안내(developers.cloudflare.com 의 「cloudflared 내려받기」)에서 이 컴퓨터에 맞는 "
         "것을 받아 설치해 주세요.";
}

// ---------------------------------------------------------------------------

void register_commands(lib::Table& table) {
  table.sync_blocking("tunnel_start", {"port"}, [](std::uint16_t port) { return tunnel_start(port); });
  table.sync_blocking("tunnel_stop", {}, [] { tunnel_stop(); });
  table.sync("tunnel_status", {}, [] { return tunnel_status(); });
  table.task("tunnel_install", {}, []() -> rt::Task<Result<Json>> {
    auto advice = co_await rt::waiting([] { return install_advice(); });
    co_return fail(std::string(kInstallOff) + " " + advice);
  });
  table.sync("public_base", {"localIp", "port"},
             [](std::string local_ip, std::uint16_t port) { return public_base(local_ip, port); });
  table.sync("share_targets", {"text", "url"},
             [](std::string text, std::string url) { return share_targets(text, url); });
  table.sync_blocking("open_share", {"url"}, [](std::string url) { return open_share(url); });
}

}  // namespace tunnel
