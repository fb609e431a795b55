#include "node/reindex_run.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <ctime>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <signal.h>

#include "common/atomic_file.h"
#include "common/json.h"
#include "common/proc.h"
#include "common/text.h"
#include "host/awake.h"
#include "host/health.h"
#include "host/paths.h"
#include "node/conf.h"
#include "node/services.h"
#include "node/vezav.h"
#include "node/words_restore_state.h"
#include "shell/lib.h"

namespace reindex_run {
namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// Reindex runs

constexpr int kGoneTries = 60;
constexpr int kAnswerTries = 90;
// With "-daemon" the launcher ends at once; one that does not must not hold the
// run (and the running flag) forever.
constexpr auto kLauncherLimit = std::chrono::seconds(60);

std::atomic<std::int64_t> g_gone_pause_ms{1000};
std::atomic<std::int64_t> g_answer_pause_ms{2000};

Json asset_probe_params() {
  return Json::array({std::string(kAssetProbeName)});
}

Json address_probe_params() {
  Json query = Json::object();
  query["addresses"] = Json::array({std::string(kAddressProbeAddress)});
  return Json::array({std::move(query)});
}

Json started_answer() {
  Json out = Json::object();
  out["started"] = true;
  return out;
}

// Keep-awake starts or ends a child and may wait for it: off the I/O threads.
rt::Task<void> sync_awake() {
  auto job = [] { awake::sync_with_mode(); };
  co_await rt::waiting(std::move(job));
}

rt::Task<void> release_if(bool held) {
  if (!held) co_return;
  auto job = [] { agent_release(); };
  co_await rt::waiting(std::move(job));
}

// A node that keeps old block files only cannot build these indexes: the node
// refuses "-reindex" with them, and dropping the prune line instead would make
// it download the whole chain again without asking the owner.
bool prunes(const Json& values) {
  const auto it = values.find("prune");
  return it != values.end() && it->is_number_integer() && it->get<std::int64_t>() != 0;
}

bool pruned_now() {
  const Json view = conf::conf_read();
  const auto it = view.find("values");
  return it != view.end() && it->is_object() && prunes(*it);
}

// Both indexes on, every other managed key as the owner had it; the prune
// line is judged on the file as it is when the indexes are written.
Result<void> switch_indexes_on() {
  auto wrote = conf::conf_update([](const Json& values) -> Result<Json> {
    if (prunes(values)) return fail(std::string(kPruned));
    return Json{{"addressindex", 1}, {"assetindex", 1}};
  });
  if (!wrote) return fail(std::move(wrote.error()));
  return {};
}

Result<void> relaunch(const fs::path& dir) {
  const auto program = services::which("ravend");
  if (!program) return fail(std::string(kNoNodeProgram));
  proc::Options options;
  options.timeout = kLauncherLimit;
  options.max_output = 64 * 1024;
  paths::note_node_folder(dir);
  const auto r = proc::run(
      {*program, "-datadir=" + text::utf8_lossy(dir.string()), "-server=1", "-reindex", "-daemon"}, options);
  if (!r) return fail(std::string(kRelaunchFailed) + r.error().message());
  if (r->timed_out) return fail(std::string(kRelaunchFailed) + "60초 안에 끝나지 않았습니다.");
  if (r->exit_code == 0) return {};
  return fail(services::launcher_why(*r));
}

// ---------------------------------------------------------------------------
// Chain health

constexpr std::uint64_t kTailWindow = 16384;
constexpr std::size_t kTailLines = 40;
// The window starts 16 KiB before the end the file had; a log that grows fast
// meanwhile is not read further than this.
constexpr std::size_t kReadCap = 1024 * 1024;

constexpr std::string_view kCorruptSign = "Corrupted block database detected";
constexpr std::string_view kProgressSigns[] = {"init message: Verifying blocks", "UpdateTip",
                                               "Rebuilding chain state", "Reindexing block file",
                                               "LoadBlockIndexDB"};

std::atomic<std::int64_t> g_heal_pause_ms{3000};

Json not_read(std::string why) {
  Json out = Json::object();
  out["ok"] = false;
  out["why"] = std::move(why);
  return out;
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  while (from < text.size()) {
    std::size_t end = text.find('\n', from);
    const bool last = end == std::string::npos;
    if (last) end = text.size();
    std::string line = text.substr(from, end - from);
    if (!last && !line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    from = end + 1;
  }
  return lines;
}

double one_decimal(double x) {
  return std::round(x * 10.0) / 10.0;
}

struct Seen {
  std::int64_t count = 0;
  std::int64_t time = 0;
};

// Lock order: SEEN before RATE.
std::mutex g_seen_lock;
std::optional<Seen> g_seen;
std::mutex g_rate_lock;
double g_rate = 0;

std::mutex g_clock_lock;
std::function<std::int64_t()> g_clock;

std::int64_t now_unix() {
  {
    std::lock_guard guard(g_clock_lock);
    if (g_clock) return g_clock();
  }
  const std::time_t t = std::time(nullptr);
  return t < 0 ? 0 : static_cast<std::int64_t>(t);
}

std::optional<std::int64_t> block_count(const Json& info) {
  if (!info.is_object()) return std::nullopt;
  const auto it = info.find("blocks");
  if (it == info.end()) return std::nullopt;
  if (it->is_number_unsigned()) {
    const auto v = it->get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(v);
  }
  if (it->is_number_integer()) return it->get<std::int64_t>();
  return std::nullopt;
}

}  // namespace

// ---------------------------------------------------------------------------
// Reindex runs

bool reindex_arm(bool on) {
  if (on) {
    services::marker::set(services::marker::kReindexArmed);
  } else {
    services::marker::clear(services::marker::kReindexArmed);
  }
  return services::marker::exists(services::marker::kReindexArmed);
}

fs::path plist_path() {
  return health::node_agent_path();
}

bool agent_hold() {
  std::error_code ec;
  if (!fs::is_regular_file(plist_path(), ec)) return false;
  // A take-down that fails is not worse than none: the run goes on as without agent.
  (void)health::node_agent_unload();
  return true;
}

void agent_release() {
  std::error_code ec;
  if (!fs::is_regular_file(plist_path(), ec)) return;
  (void)health::node_agent_load();
}

bool caught_up(const Json& info) {
  if (!info.is_object()) return false;
  const auto progress = info.find("verificationprogress");
  if (progress == info.end() || !progress->is_number() || progress->get<double>() < kCaughtUpProgress)
    return false;
  const auto blocks = block_count(info);
  const auto headers = info.find("headers");
  if (!blocks || headers == info.end() || !headers->is_number_integer()) return false;
  return headers->get<std::int64_t>() == *blocks;
}

rt::Task<Result<Json>> reindex_start() {
  if (auto hold = words_restore::node_start_hold()) co_return fail(std::move(*hold));
  auto check = [] { return pruned_now(); };
  if (co_await rt::blocking(std::move(check))) co_return fail(std::string(kPruned));
  if (RUNNING.exchange(true)) co_return fail(std::string(kAlreadyRunning));
  co_await sync_awake();

  Result<Json> result = co_await run();
  if (!result) RUNNING.store(false);
  co_await sync_awake();
  co_return result;
}

rt::Task<Result<Json>> run() {
  auto hold = [] { return agent_hold(); };
  const bool held = co_await rt::waiting(std::move(hold));

  auto write = [] { return switch_indexes_on(); };
  Result<void> wrote = co_await rt::blocking(std::move(write));
  if (!wrote) {
    co_await release_if(held);
    co_return fail(std::move(wrote.error()));
  }

  (void)co_await vezav::call_rpc("stop", Json::array());  // a node that is not running just fails it

  const fs::path dir = paths::vezav_dir();
  bool gone = false;
  for (int i = 0; i < kGoneTries && !gone; ++i) {
    co_await rt::sleep(std::chrono::milliseconds(g_gone_pause_ms.load()));
    gone = services::node_gone(dir);
  }
  if (!gone) {
    co_await release_if(held);
    co_return fail(std::string(kOldNodeStays));
  }

  auto launch = [dir] { return relaunch(dir); };
  Result<void> launched = co_await rt::waiting(std::move(launch));
  if (!launched) {
    co_await release_if(held);
    co_return fail(std::move(launched.error()));
  }

  bool up = false;
  for (int i = 0; i < kAnswerTries && !up; ++i) {
    co_await rt::sleep(std::chrono::milliseconds(g_answer_pause_ms.load()));
    up = (co_await vezav::call_rpc("getblockchaininfo", Json::array())).has_value();
  }
  if (!up) {
    co_await release_if(held);
    co_return fail(std::string(kNotBack));
  }
  if (held) services::marker::set(services::marker::kReindexAgentHeld);
  co_return started_answer();
}

bool asset_index_answers(const Result<Json>& answer) {
  if (!answer) return false;
  if (!answer->is_string()) return true;
  const auto& text = answer->get_ref<const std::string&>();
  return !text.starts_with(kAssetIndexOff) && text.find("assetindex") == std::string::npos;
}

rt::Task<Json> reindex_progress() {
  const Result<Json> info = co_await vezav::call_rpc("getblockchaininfo", Json::array());
  double progress = 0;
  Json blocks = nullptr;
  bool caught = false;
  if (info && info->is_object()) {
    const auto vp = info->find("verificationprogress");
    if (vp != info->end() && vp->is_number()) progress = std::clamp(vp->get<double>(), 0.0, 1.0);
    if (const auto b = info->find("blocks"); b != info->end()) blocks = *b;
    caught = caught_up(*info);
  }
  const bool assets =
      asset_index_answers(co_await vezav::call_rpc(std::string(kAssetProbeMethod), asset_probe_params()));
  const bool address =
      (co_await vezav::call_rpc(std::string(kAddressProbeMethod), address_probe_params())).has_value();
  // The probes answer as soon as the rebuilt part of the chain is indexed; the
  // indexes are whole only once the node has caught up again.
  const bool answers = assets && address && caught;

  if (answers) {
    RUNNING.store(false);
    co_await sync_awake();
    services::marker::set(services::marker::kReindexedAddressIndex);
    services::marker::set(services::marker::kReindexedAssetIndex);
    services::marker::clear(services::marker::kReindexLaunched);
    if (services::marker::exists(services::marker::kReindexAgentHeld)) {
      co_await release_if(true);
      services::marker::clear(services::marker::kReindexAgentHeld);
    }
  }

  Json out = Json::object();
  out["running"] = RUNNING.load();
  out["progress"] = progress;
  out["blocks"] = std::move(blocks);
  out["answers"] = answers;
  out["assets"] = assets;
  out["caught_up"] = caught;
  co_return out;
}

void set_waits_for_tests(std::chrono::milliseconds gone_pause, std::chrono::milliseconds answer_pause) {
  g_gone_pause_ms.store(gone_pause.count());
  g_answer_pause_ms.store(answer_pause.count());
}

// ---------------------------------------------------------------------------
// Chain health

Json node_log_tail() {
  if (words_restore::log_hidden()) return not_read(std::string(kLogHidden));
  const fs::path path = paths::vezav_dir() / "debug.log";
  const std::string path_text = text::utf8_lossy(path.string());

  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    Json out = not_read(std::string(kNoLog));
    out["path"] = path_text;
    return out;
  }
  const auto size = static_cast<std::uint64_t>(st.st_size);
  const std::uint64_t start = size > kTailWindow ? size - kTailWindow : 0;
  const auto read = services::tail_since(path, start, kReadCap);
  if (!read) return not_read(std::string(kLogUnread));

  std::vector<std::string> lines = split_lines(*read);
  const std::size_t from = lines.size() > kTailLines ? lines.size() - kTailLines : 0;
  Json shown = Json::array();
  for (std::size_t i = from; i < lines.size(); ++i)
    shown.push_back(words_restore::mask_line(std::move(lines[i])));

  Json out = Json::object();
  out["ok"] = true;
  out["path"] = path_text;
  out["size_mb"] = one_decimal(static_cast<double>(size) / 1048576.0);
  out["lines"] = std::move(shown);
  return out;
}

Json chain_broken() {
  const Json tail = node_log_tail();
  const auto ok = tail.find("ok");
  if (ok == tail.end() || !ok->is_boolean() || !ok->get<bool>()) {
    Json out = Json::object();
    out["broken"] = false;
    out["known"] = false;
    return out;
  }
  std::optional<std::size_t> bad;
  std::optional<std::size_t> good;
  if (const auto lines = tail.find("lines"); lines != tail.end() && lines->is_array()) {
    std::size_t i = 0;
    for (const auto& line : *lines) {
      if (!line.is_string()) continue;
      const auto& s = line.get_ref<const std::string&>();
      if (s.find(kCorruptSign) != std::string::npos) bad = i;
      for (const auto sign : kProgressSigns) {
        if (s.find(sign) != std::string::npos) good = i;
      }
      ++i;
    }
  }
  Json out = Json::object();
  out["known"] = true;
  out["broken"] = bad.has_value() && (!good || *good <= *bad);
  out["why"] = std::string(kBrokenWhy);
  out["how"] = std::string(kBrokenHow);
  return out;
}

namespace {

Result<void> leave_heal_marker() {
  auto set = services::marker::set(services::marker::kChainstateHeal);
  if (!set) return fail(std::string(kHealMarkFailed) + set.error());
  return {};
}

bool node_started(const Json& report) {
  const auto started = report.find("started");
  if (started == report.end() || !started->is_array()) return false;
  return std::any_of(started->begin(), started->end(), [](const Json& e) {
    return e.is_object() && e.value("what", std::string()) == services::kNodeWhat;
  });
}

}  // namespace

rt::Task<Result<Json>> chain_heal() {
  auto mark = [] { return leave_heal_marker(); };
  Result<void> marked = co_await rt::blocking(std::move(mark));
  if (!marked) co_return fail(std::move(marked.error()));

  auto stop = [] { return services::services_stop(); };
  (void)co_await rt::waiting(std::move(stop));
  // The node is no child of ours: it is asked to stop itself, or the start
  // below would find it running and the repair would never happen. The
  // marker stays for the next start when it does not stop.
  auto stopping = services::node_stop();
  auto stopped = co_await std::move(stopping);
  if (!stopped) co_return fail(std::move(stopped.error()));
  co_await rt::sleep(std::chrono::milliseconds(g_heal_pause_ms.load()));
  const Json report = co_await services::services_start(std::nullopt);

  Json out = Json::object();
  out["ok"] = node_started(report);
  out["note"] = std::string(kHealNote);
  co_return out;
}

void set_heal_pause_for_tests(std::chrono::milliseconds pause) {
  g_heal_pause_ms.store(pause.count());
}

Json stall_step(std::int64_t count, std::int64_t now) {
  std::lock_guard seen_guard(g_seen_lock);
  std::lock_guard rate_guard(g_rate_lock);
  const std::int64_t prev = g_seen ? g_seen->count : count;
  const std::int64_t since = g_seen ? g_seen->time : now;

  Json out = Json::object();
  out["known"] = true;
  if (count > prev) {
    // Measured over at least 20 s, so one lucky poll does not make a speed.
    if (now - since > 19) {
      g_rate = static_cast<double>(count - prev) / static_cast<double>(now - since);
      g_seen = Seen{count, now};
    }
    out["stalled"] = false;
    out["blocks"] = count;
    out["rate"] = one_decimal(g_rate);
    return out;
  }
  if (!g_seen) g_seen = Seen{count, now};
  const std::int64_t quiet = std::max<std::int64_t>(0, now - since);  // a clock set back is no stall
  out["stalled"] = quiet >= 600;
  out["blocks"] = count;
  out["quiet_min"] = quiet / 60;
  out["why"] = std::string(kStalledWhy);
  return out;
}

rt::Task<Json> sync_stalled() {
  const std::int64_t now = now_unix();
  const Result<Json> info = co_await vezav::call_rpc("getblockchaininfo", Json::array());
  const auto count = info ? block_count(*info) : std::nullopt;
  if (!count) {
    Json out = Json::object();
    out["known"] = false;
    co_return out;
  }
  co_return stall_step(*count, now);
}

void reset_stall_memory_for_tests() {
  std::lock_guard seen_guard(g_seen_lock);
  std::lock_guard rate_guard(g_rate_lock);
  g_seen.reset();
  g_rate = 0;
}

void set_clock_for_tests(std::function<std::int64_t()> clock) {
  std::lock_guard guard(g_clock_lock);
  g_clock = std::move(clock);
}

void register_commands(lib::Table& table) {
  table.task("reindex_start", {}, []() { return reindex_start(); });
  table.task("reindex_progress", {}, []() { return reindex_progress(); });
  table.sync("reindex_state", {}, [] { return reindex_state(); });
  table.sync("reindex_arm", {"on"}, [](bool on) { return reindex_arm(on); });
  table.sync("node_log_tail", {}, [] { return node_log_tail(); });
  table.sync("chain_broken", {}, [] { return chain_broken(); });
  table.task("chain_heal", {}, []() { return chain_heal(); });
  table.task("sync_stalled", {}, []() { return sync_stalled(); });
}

}  // namespace reindex_run
