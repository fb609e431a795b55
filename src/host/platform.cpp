/*
 * Answers questions about the Linux machine, holds a lock against sleep, and sets up what starts
 * at login. The readers take their text from /proc and /sys through one replaceable root, hand it
 * to parsers that touch no files, and answer nothing when a value cannot be had. The lock lives in
 * a child process: start_inhibitor returns the child's pid and the pipe end that keeps it alive,
 * and stop_inhibitor must get both back. The login functions build a file's text, write it below
 * the user's config folder and, for the node's unit, tell systemd's user manager through
 * systemctl. Their steps report an Applied value, where refused means the text could not be built
 * and nothing was written.
 */
#include "host/platform.h"

#include <atomic>
#include <charconv>
#include <cstdlib>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sched.h>
#include <signal.h>

#include "common/atomic_file.h"
#include "common/proc.h"
#include "common/text.h"
#include "host/paths.h"


namespace platform {

namespace fs = std::filesystem;

namespace {

// Guards g_root, which set_root_for_tests may replace while another thread builds a path from it.
std::mutex g_root_mutex;
fs::path g_root = "/";

// relative_path() drops the leading slash, because joining an absolute path with / would discard
// g_root. With the root "/tmp/t", "/proc/meminfo" becomes "/tmp/t/proc/meminfo".
fs::path system_file(std::string_view absolute) {
  std::lock_guard lock(g_root_mutex);
  return g_root / fs::path(absolute).relative_path();
}

// The whole text must be digits: from_chars takes no sign or leading space for an unsigned value,
// and the end check refuses a tail, so "12x" gives nothing instead of 12. A number too large for
// 64 bits gives nothing too.
std::optional<std::uint64_t> parse_unsigned(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

std::optional<std::string> read_text(const fs::path& file) {
  auto content = atomic_file::read(file);
  if (!content) return std::nullopt;
  return std::move(*content);
}

}  // namespace

// ---------------------------------------------------------------------------
// Parsers.

std::optional<std::uint64_t> meminfo_bytes(std::string_view meminfo, std::string_view key) {
  // Walks the text line by line and stops at the first line that carries the key, even when its
  // value turns out unreadable.
  while (!meminfo.empty()) {
    const auto nl = meminfo.find('\n');
    const std::string_view line = meminfo.substr(0, nl);
    meminfo = nl == std::string_view::npos ? std::string_view{} : meminfo.substr(nl + 1);
    // The colon must follow the key directly, so "Inactive" matches "Inactive:" but not
    // "Inactive(anon):". The size test comes first, which keeps line[key.size()] within the line.
    if (line.size() <= key.size() || !line.starts_with(key) || line[key.size()] != ':') continue;
    std::string_view rest = text::trim(line.substr(key.size() + 1));
    std::uint64_t unit = 1;
    if (rest.ends_with("kB")) {
      unit = 1024;
      rest = text::trim(rest.substr(0, rest.size() - 2));
    }
    const auto n = parse_unsigned(rest);
    // Dividing first finds an overflow before the multiplication could wrap. "MemTotal: 16 kB"
    // passes and gives 16 * 1024 = 16384.
    if (!n || *n > UINT64_MAX / unit) return std::nullopt;
    return *n * unit;
  }
  return std::nullopt;
}

// Prefers the kernel's own estimate. Without that line, free and inactive memory are added; one of
// the two missing counts as zero, and only both missing gives nothing.
std::optional<std::uint64_t> available_bytes(std::string_view meminfo) {
  if (auto available = meminfo_bytes(meminfo, "MemAvailable")) return available;
  const auto free = meminfo_bytes(meminfo, "MemFree");
  const auto inactive = meminfo_bytes(meminfo, "Inactive");
  if (!free && !inactive) return std::nullopt;
  const std::uint64_t a = free.value_or(0), b = inactive.value_or(0);
  if (a > UINT64_MAX - b) return std::nullopt;
  return a + b;
}

// Scope "Device" marks the battery of a peripheral, such as a wireless mouse, which says nothing
// about how the computer itself is powered. The sysfs files end in a newline, hence the trimming.
bool is_system_battery(std::string_view type_text, std::string_view scope_text) {
  return text::trim(type_text) == "Battery" && text::trim(scope_text) != "Device";
}

// ---------------------------------------------------------------------------
// Readers.

std::optional<std::uint64_t> memory_bytes() {
  const auto text = read_text(system_file("/proc/meminfo"));
  if (!text) return std::nullopt;
  return meminfo_bytes(*text, "MemTotal");
}

std::optional<std::uint64_t> free_memory_bytes() {
  const auto text = read_text(system_file("/proc/meminfo"));
  if (!text) return std::nullopt;
  return available_bytes(*text);
}

std::optional<std::string> model() {
  const auto name = read_text(system_file("/sys/class/dmi/id/product_name"));
  if (!name) return std::nullopt;
  return text::utf8_lossy(text::trim(*name));
}

bool has_battery() {
  std::error_code ec;
  fs::directory_iterator it(system_file("/sys/class/power_supply"), ec);
  if (ec) return false;
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const auto type = read_text(it->path() / "type");
    // An entry without a readable type is passed over, so it cannot hide a battery listed after
    // it.
    if (!type) continue;
    if (is_system_battery(*type, read_text(it->path() / "scope").value_or(""))) return true;
  }
  return false;
}

std::optional<unsigned> processor_count() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // Counts the processors this process may run on, not those installed: pinned to 2 of 8, it
  // answers 2. The call can fail where the kernel's mask is larger than cpu_set_t, and then the
  // library's count is used.
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
  const unsigned n = std::thread::hardware_concurrency();
  // hardware_concurrency() answers 0 when it does not know, which must not pass for a count.
  if (n > 0) return n;
  return std::nullopt;
}

std::optional<std::uint64_t> free_bytes(const fs::path& path) {
  struct statvfs st {};
  if (::statvfs(path.c_str(), &st) != 0) return std::nullopt;
  // f_bavail is counted in f_frsize units; f_bsize stands in only when that field is zero.
  // f_bavail leaves out blocks reserved for root, so 1000 blocks of 4096 bytes give 4096000 bytes
  // this user can really fill.
  const std::uint64_t unit = st.f_frsize != 0 ? st.f_frsize : st.f_bsize;
  if (unit != 0 && st.f_bavail > UINT64_MAX / unit) return std::nullopt;
  return static_cast<std::uint64_t>(st.f_bavail) * unit;
}

// Adds up file lengths, not disk blocks, so a sparse file counts in full. An unlistable folder
// gives 0, and an error during the walk ends it with the total reached so far.
std::uint64_t folder_bytes(const fs::path& folder) {
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  if (ec) return 0;
  std::set<std::pair<dev_t, ino_t>> seen_links;
  std::uint64_t total = 0;
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    struct stat st {};
    // lstat looks at a symbolic link itself, so a link is skipped as not regular and its target is
    // not counted through it.
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    // A file with several hard links is counted at its first name only: 10 bytes under two names
    // add 10, not 20. Files with one link stay out of the set, which keeps it small.
    if (st.st_nlink > 1 && !seen_links.emplace(st.st_dev, st.st_ino).second) continue;
    total += static_cast<std::uint64_t>(st.st_size);
  }
  return total;
}

// ---------------------------------------------------------------------------
// Keep-awake child.

namespace {

// Owns one descriptor and closes it on each way out of a function. Copying is barred because two
// owners would close the same number twice, and the second close could hit a descriptor opened in
// between.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  // Gives the descriptor up without closing it; the caller has to close it from then on.
  int release() { return std::exchange(fd, -1); }
};

// Ends the child and reaps it, so no zombie stays behind. The guard matters because kill() with 0
// or a negative pid signals whole groups of processes.
void end_child(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

// Returns an inhibitor only once the lock is proven held. On any failure the pipes are closed and
// a child already started is ended and reaped.
std::optional<Inhibitor> start_inhibitor(std::chrono::milliseconds limit) {
  // hold: its reading end becomes the child's stdin; our writing end stays open
  // for as long as we want the lock. ready: the child's stdout, which `cat`
  // only writes to once systemd-inhibit has taken the lock and started it.
  int hold_fds[2], ready_fds[2];
  // Close-on-exec keeps our writing end out of child programs. A `cat` that inherited it would
  // hold its own input open and never see end of file.
  if (::pipe2(hold_fds, O_CLOEXEC) != 0) return std::nullopt;
  Fd hold_r(hold_fds[0]), hold_w(hold_fds[1]);
  if (::pipe2(ready_fds, O_CLOEXEC) != 0) return std::nullopt;
  Fd ready_r(ready_fds[0]), ready_w(ready_fds[1]);

  // Written before the child exists, so a child that fails at once can never
  // leave us writing into a closed pipe.
  if (::write(hold_w.fd, "1", 1) != 1) return std::nullopt;

  const auto started = proc::start({"systemd-inhibit", "--what=sleep:idle", "--who=Sablewick Desktop",
                                    "--why=입금과 노드 작업을 놓치지 않도록 깨워 둡니다", "--mode=block", "cat"},
                                   {hold_r.fd, ready_w.fd, -1});
  if (!started) return std::nullopt;
  const pid_t pid = *started;
  // The child has its own copies by now. If ready_w stayed open here, a child that died early
  // would cause no end of file, and the poll below would wait out the whole limit.
  hold_r.reset();
  ready_w.reset();

  // The echoed byte proves the lock; end of file or silence means no lock.
  pollfd p{ready_r.fd, POLLIN, 0};
  int polled = 0;
  do {
    polled = ::poll(&p, 1, static_cast<int>(limit.count()));
  } while (polled < 0 && errno == EINTR);
  char byte = 0;
  // A timeout leaves polled at 0. A child that ended without the lock makes poll return 1 for the
  // hang-up, and read then returns 0.
  if (polled != 1 || ::read(ready_r.fd, &byte, 1) != 1) {
    hold_w.reset();
    end_child(pid);
    return std::nullopt;
  }
  // Released, not copied: the destructor would close the writing end on return, `cat` would end
  // and the lock would go with it.
  return Inhibitor{pid, hold_w.release()};
}

// Closing the pipe lets `cat` finish by itself before the signal is sent. The object is then
// cleared, since a reaped pid may be given to another process.
void stop_inhibitor(Inhibitor& inhibitor) {
  if (inhibitor.pipe_fd >= 0) ::close(inhibitor.pipe_fd);
  end_child(inhibitor.pid);
  inhibitor = Inhibitor{};
}

// ---------------------------------------------------------------------------
// Login items.

namespace {

// Milliseconds one systemctl call may take; atomic so that a test can change it while another
// thread reads it.
std::atomic<std::int64_t> g_systemctl_ms{20'000};

// Text a line-oriented file can carry in one value: valid UTF-8 and no control
// character, so no path can end a line and start a key of its own.
bool one_line(std::string_view s) {
  if (!text::utf8_valid(s)) return false;
  for (const char c : s) {
    // Where char is signed, the bytes of a Korean path are negative and would all fall below 0x20,
    // so they are compared as unsigned.
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7f) return false;
  }
  return true;
}

Applied write_config(const fs::path& file, const std::string& content) {
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) return Applied::failed;
  return atomic_file::write(file, content, 0644) ? Applied::done : Applied::failed;
}

// A file that is already gone counts as done, because fs::remove sets an error only when a removal
// fails.
Applied remove_file(const fs::path& file) {
  std::error_code ec;
  fs::remove(file, ec);
  return ec ? Applied::failed : Applied::done;
}

// A path that cannot be examined counts as missing.
bool file_exists(const fs::path& file) {
  std::error_code ec;
  return fs::exists(file, ec);
}

std::string unit_name(const std::string& label) {
  return label + ".service";
}

// The first step that did not succeed decides the outcome.
Applied worse(Applied a, Applied b) {
  return a != Applied::done ? a : b;
}

}  // namespace

// A relative XDG_CONFIG_HOME is ignored, as the base directory rules ask; it would otherwise
// depend on the folder the program was started in.
fs::path config_home() {
  if (const char* v = std::getenv("XDG_CONFIG_HOME"); v != nullptr && *v != '\0') {
    const fs::path p(v);
    if (p.is_absolute()) return p;
  }
  return paths::home() / ".config";
}

fs::path login_entry_path(const std::string& label) {
  return config_home() / "autostart" / (label + ".desktop");
}

fs::path user_unit_path(const std::string& label) {
  return config_home() / "systemd" / "user" / unit_name(label);
}

std::optional<std::string> desktop_exec_arg(std::string_view arg) {
  if (!one_line(arg)) return std::nullopt;
  // The quoting rule first, then the string escape that the file reader undoes
  // before it: a literal backslash ends up as four.
  std::string quoted = "\"";
  for (const char c : arg) {
    // Inside the quotes these four characters need a backslash. A percent sign is doubled instead,
    // as it would start a field code such as %f.
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  // The second pass doubles each backslash of the first: $ becomes \$ and then \\$, while a single
  // backslash becomes two and then four.
  std::string out;
  for (const char c : quoted) {
    if (c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// One pass is enough for a unit file. Doubled % and $ stand for the plain characters, so systemd
// expands no specifier or variable in a path: "/a$b" is written as "/a$$b".
std::optional<std::string> systemd_exec_arg(std::string_view arg) {
  if (!one_line(arg)) return std::nullopt;
  std::string out = "\"";
  for (const char c : arg) {
    if (c == '\\' || c == '"') out += '\\';
    if (c == '%') out += '%';
    if (c == '$') out += '$';
    out += c;
  }
  out += '"';
  return out;
}

// Gives nothing when the name or the path has a control character or broken UTF-8, so a
// half-formed entry is never written.
std::optional<std::string> login_entry_text(const std::string& name, const fs::path& executable) {
  const auto exec = desktop_exec_arg(executable.string());
  if (!exec || !one_line(name)) return std::nullopt;
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=" + name + "\n"
         "Exec=" + *exec + "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

std::optional<std::string> node_unit_text(const fs::path& node_program, const fs::path& data_dir) {
  std::error_code ec;
  // The user manager starts units in its own folder, not ours.
  const fs::path program = fs::absolute(node_program, ec);
  if (ec) return std::nullopt;
  const fs::path dir = fs::absolute(data_dir, ec);
  if (ec) return std::nullopt;
  const auto a0 = systemd_exec_arg(program.string());
  // The option and its path are quoted as one piece, so a folder with a space in its name still
  // arrives as a single argument.
  const auto a1 = systemd_exec_arg("-datadir=" + dir.string());
  const auto a2 = systemd_exec_arg("-server=1");
  if (!a0 || !a1 || !a2) return std::nullopt;
  // In the foreground, no -daemon: the manager keeps it running, as launchd would.
  return "[Unit]\n"
         "Description=Ravencoin node started at login by Sablewick Desktop\n"
         "\n"
         "[Service]\n"
         "ExecStart=" + *a0 + " " + *a1 + " " + *a2 + "\n"
         "Restart=always\n"
         "RestartSec=30\n"
         "\n"
         "[Install]\n"
         "WantedBy=default.target\n";
}

Applied login_entry_install(const std::string& label, const fs::path& executable) {
  const auto content = login_entry_text("Sablewick Desktop", executable);
  if (!content) return Applied::refused;
  return write_config(login_entry_path(label), *content);
}

Applied login_entry_remove(const std::string& label) {
  return remove_file(login_entry_path(label));
}

// no_tool means that systemctl gave no result to judge; a run that timed out or ended with another
// code than 0 is failed. Callers use the difference to stop early.
Applied systemctl_user(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"systemctl", "--user"};
  argv.insert(argv.end(), args.begin(), args.end());
  proc::Options options;
  options.timeout = std::chrono::milliseconds(g_systemctl_ms.load());
  options.max_output = 64 * 1024;
  const auto out = proc::run(argv, options);
  if (!out) return Applied::no_tool;
  return out->exit_code == 0 && !out->timed_out ? Applied::done : Applied::failed;
}

void set_systemctl_limit_for_tests(std::chrono::milliseconds limit) {
  g_systemctl_ms.store(limit.count());
}

Applied node_unit_install(const std::string& label, const fs::path& node_program, const fs::path& data_dir) {
  const auto content = node_unit_text(node_program, data_dir);
  if (!content) return Applied::refused;
  if (const Applied w = write_config(user_unit_path(label), *content); w != Applied::done) return w;
  // The manager has to read the new file before it can enable the unit. A failed reload does not
  // stop the enabling but is still what gets reported; with no systemctl at all the second call is
  // spared and the file stays.
  const Applied reload = systemctl_user({"daemon-reload"});
  if (reload == Applied::no_tool) return reload;
  return worse(reload, systemctl_user({"enable", "--now", unit_name(label)}));
}

Applied node_unit_load(const std::string& label) {
  // Without the file there is nothing to start, so this is a failure, whereas unloading or
  // removing a missing unit is already done.
  if (!file_exists(user_unit_path(label))) return Applied::failed;
  return systemctl_user({"enable", "--now", unit_name(label)});
}

Applied node_unit_unload(const std::string& label) {
  if (!file_exists(user_unit_path(label))) return Applied::done;
  return systemctl_user({"disable", "--now", unit_name(label)});
}

Applied node_unit_remove(const std::string& label) {
  const fs::path unit = user_unit_path(label);
  if (!file_exists(unit)) return Applied::done;
  // Stopped before the file goes: without its file the manager could no longer
  // be told to disable it.
  const Applied stopped = systemctl_user({"disable", "--now", unit_name(label)});
  // The file is removed even when the stop failed, so the unit is not left in place for the next
  // login.
  const Applied removed = remove_file(unit);
  // Without systemctl a reload is pointless; a failed removal outranks the missing tool in the
  // answer.
  if (stopped == Applied::no_tool) return worse(removed, stopped);
  // The reload makes the manager drop the removed unit. The earliest failure is the one reported:
  // stop, then removal, then reload.
  return worse(worse(stopped, removed), systemctl_user({"daemon-reload"}));
}

void set_root_for_tests(const fs::path& root) {
  std::lock_guard lock(g_root_mutex);
  // An empty path puts the real root back.
  g_root = root.empty() ? fs::path("/") : root;
}

}  // namespace platform
