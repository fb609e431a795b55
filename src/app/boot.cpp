#include "app/boot.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "common/atomic_file.h"
#include "common/json.h"
#include "common/phone_port.h"
#include "common/proc.h"
#include "common/text.h"
#include "host/autostart.h"
#include "host/mode.h"
#include "host/paths.h"
#include "host/tunnel.h"
#include "mining/miner_path.h"
#include "node/conf.h"
#include "node/services.h"
#include "shell/lib.h"

namespace boot {
namespace {

namespace fs = std::filesystem;

constexpr const char* kIpfsFailed = "IPFS 파일창고를 준비하지 못했습니다: ";

std::atomic<std::int64_t> g_poll_ms{1000};

std::mutex g_last_lock;
std::optional<Json> g_last;

// The integer 1, and nothing else (not 1.0, not "1", not true).
bool is_one(const Json& values, const char* key) {
  auto it = values.find(key);
  if (it == values.end() || !it->is_number_integer()) return false;
  return it->is_number_unsigned() ? it->get<std::uint64_t>() == 1 : it->get<std::int64_t>() == 1;
}

Json skipped(std::string what, std::string why) {
  Json entry = Json::object();
  entry["what"] = std::move(what);
  entry["why"] = std::move(why);
  return entry;
}

bool mode_chosen() {
  const Json m = mode::mode_get();
  auto it = m.find("chosen");
  return it != m.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

std::vector<std::string> prep_conf() {
  std::vector<std::string> notes;
  if (!atomic_file::make_dirs(paths::vezav_dir())) return notes;

  const Json status = paths::datadir_status();
  const bool has_chain = status.value("has_chain", false);
  const bool upnp_first_time = !services::marker::exists(services::marker::kUpnpDefaultAsked);
  if (upnp_first_time) services::marker::set(services::marker::kUpnpDefaultAsked);

  // Decided on the values read under the file's lock, so a setting saved at the
  // same moment (the settings card, the applied advice) is kept, not written over.
  bool indexes_switched = false;
  auto written = conf::conf_update([&](const Json& values) -> Result<Json> {
    Json patch = Json::object();
    if (!is_one(values, "server")) {
      patch["server"] = 1;
      notes.emplace_back("노드에 말을 걸 수 있게 열었습니다");
    }
    if (!has_chain) {
      std::string labels;
      if (!is_one(values, "assetindex")) {
        patch["assetindex"] = 1;
        labels = "자산";
      }
      if (!is_one(values, "addressindex")) {
        patch["addressindex"] = 1;
        labels += labels.empty() ? "주소" : "·주소";
      }
      if (!labels.empty()) {
        indexes_switched = true;
        notes.push_back(labels + " 색인을 처음부터 켰습니다 — 지금은 공짜입니다. 나중에 켜면 몇 시간 걸립니다.");
      }
    }
    if (upnp_first_time && !values.contains("upnp")) {
      patch["upnp"] = 1;
      notes.emplace_back(
          "바깥 접속 자동 열기(UPnP)를 켰습니다 — 노드 현황 사이트에 이 노드가 잡히게 합니다. 설정에서 끄실 수 "
          "있습니다");
    }
    return patch;
  });
  if (!written) {
    // Nothing of the change reached the file, so none of its notes hold.
    return {"설정을 갖추지 못했습니다: " + written.error()};
  }
  if (notes.empty()) return notes;
  // The indexes count as built from the start only once the file asks for them:
  // after a failed write no marker may spare the node its reindex later.
  if (indexes_switched) {
    services::marker::set(services::marker::kReindexedAssetIndex);
    services::marker::set(services::marker::kReindexedAddressIndex);
  }
  return notes;
}

std::optional<std::string> prep_autostart() {
  if (services::marker::exists(services::marker::kAutostartAsked)) return std::nullopt;
  // An owner who already has the login item chose it; that is no question asked by us.
  if (autostart::autostart_get()) return std::nullopt;
  services::marker::set(services::marker::kAutostartAsked);
  const auto installed = autostart::autostart_set(true);
  if (!installed || !*installed) return std::nullopt;
  return "컴퓨터를 켜면 이 프로그램도 같이 켜지게 했습니다 — 설정에서 끄실 수 있습니다";
}

bool ipfs_repo_ready() {
  fs::path repo;
  if (const char* env = std::getenv("IPFS_PATH"); env != nullptr && *env != '\0') {
    repo = env;
  } else {
    repo = paths::home() / ".ipfs";
  }
  std::error_code ec;
  return fs::exists(repo / "config", ec);
}

Result<void> ipfs_init() {
  const auto program = services::which("ipfs");
  if (!program) return fail("IPFS 파일창고 프로그램이 없습니다");
  proc::Options options;
  options.timeout = std::chrono::minutes(2);
  auto out = proc::run({*program, "init", "--profile=lowpower"}, options);
  if (!out) return fail(out.error().message());
  if (out->exit_code == 0) return {};
  if (ipfs_repo_ready()) return {};
  std::string err(text::trim(text::utf8_lossy(out->err)));
  return fail(err.empty() ? std::string("만들지 못했습니다") : err);
}

std::optional<std::string> prep_tunnel() {
  const Json status = tunnel::tunnel_status();
  if (status.value("running", false)) return std::nullopt;
  if (status.value("installed", false) != true) {
    return "바깥 연결은 준비물이 아직 없습니다 — 「이 컴퓨터 → 바깥 연결」에서 받으실 수 있습니다";
  }
  auto started = tunnel::tunnel_start(phone_port::configured());
  if (!started) return "바깥 연결을 켜지 못했습니다: " + started.error();
  if (auto url = started->find("url"); url != started->end() && url->is_string()) {
    return "바깥 연결을 켰습니다 — 손님이 가게 밖에서도 들어옵니다 (" + url->get<std::string>() + ")";
  }
  return std::nullopt;
}

Json mining_why() {
  Json out = Json::object();
  // The same folders the miner start looks in: what the report calls found is what a start would run.
  if (auto path = mining::find_miner("kawpowminer")) {
    out["ready"] = true;
    out["why"] = "캐는 프로그램이 있습니다. 「채굴」에서 켜기만 하면 됩니다.";
    out["path"] = *path;
  } else {
    out["ready"] = false;
    out["why"] =
        "이 컴퓨터로는 못 캡니다 — 캐는 프로그램(kawpowminer)이 없습니다. 채굴은 그래픽카드가 있는 따로 있는 "
        "기계에서 하고, 이 지갑 주소로 받으시면 됩니다.";
  }
  return out;
}

void remember(Json report) {
  std::lock_guard lock(g_last_lock);
  g_last = std::move(report);
}

Json last_report() {
  std::lock_guard lock(g_last_lock);
  if (g_last) return *g_last;
  Json pending = Json::object();
  pending["pending"] = true;
  return pending;
}

rt::Task<void> run() {
  // 1. A settled computer: a chosen mode, or a node folder already in use.
  //    Only the mode is watched while waiting.
  if (!mode_chosen() && !paths::has_wallet(paths::vezav_dir()) &&
      !paths::datadir_status().value("has_chain", false)) {
    while (!mode_chosen())
      co_await rt::sleep(std::chrono::milliseconds(g_poll_ms.load()));
  }

  // 2, 3. Configuration and login start.
  auto prepare = [] {
    std::vector<std::string> notes = prep_conf();
    if (auto note = prep_autostart()) notes.push_back(std::move(*note));
    return notes;
  };
  std::vector<std::string> notes = co_await rt::waiting(std::move(prepare));

  // 4. The flags as they are now: a mode chosen during the wait counts.
  const mode::StartFlags flags = mode::autostart_now();

  // 5. The IPFS repository, made once when IPFS is wanted and can be run.
  std::optional<std::string> ipfs_error;
  if (flags.ipfs) {
    auto init = []() -> std::optional<Result<void>> {
      if (ipfs_repo_ready() || !services::which("ipfs")) return std::nullopt;
      return ipfs_init();
    };
    if (auto done = co_await rt::waiting(std::move(init))) {
      if (*done) {
        notes.emplace_back("IPFS 파일창고를 처음 준비했습니다");
      } else {
        ipfs_error = kIpfsFailed + done->error();
      }
    }
  }

  // 6. The node always, IPFS when wanted.
  Json parts = co_await services::start_parts(flags.ipfs);

  // 7. The tunnel.
  if (flags.tunnel) {
    auto tunnel_step = [] { return prep_tunnel(); };
    if (auto note = co_await rt::waiting(std::move(tunnel_step))) notes.push_back(std::move(*note));
  }

  // 8, 9. The report.
  Json report = Json::object();
  report["notes"] = Json::array();
  for (auto& n : notes)
    report["notes"].push_back(std::move(n));
  report["started"] = Json::array();
  report["skipped"] = Json::array();
  if (parts.is_object()) {
    if (auto s = parts.find("started"); s != parts.end() && s->is_array()) report["started"] = *s;
    if (auto s = parts.find("skipped"); s != parts.end() && s->is_array()) report["skipped"] = *s;
  } else {
    report["skipped"].push_back(skipped("켜기", parts.is_string() ? parts.get<std::string>() : parts.dump()));
  }
  if (ipfs_error) report["skipped"].push_back(skipped("IPFS", std::move(*ipfs_error)));
  auto miner = [] { return mining_why(); };
  report["mining"] = co_await rt::waiting(std::move(miner));
  remember(std::move(report));
}

void set_poll_for_tests(std::chrono::milliseconds interval) {
  g_poll_ms.store(interval.count());
}

void register_commands(lib::Table& table) {
  table.task("boot_report", {}, []() -> rt::Task<Result<Json>> { co_return last_report(); });
}

}  // namespace boot
