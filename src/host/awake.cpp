#include "host/awake.h"

#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "common/json.h"
#include "host/mode.h"
#include "host/platform.h"
#include "host/reindex_flag.h"
#include "shell/lib.h"

namespace awake {
namespace {

// Lock order: g_on_mutex before g_hold_mutex, never the other way.
std::mutex g_hold_mutex;
std::optional<platform::Inhibitor> g_hold;

std::mutex g_on_mutex;
bool g_on = false;

std::mutex g_probe_mutex;
std::function<bool()> g_reindex_probe;

// Only a run in progress keeps the computer awake: "reindex-armed" merely asks
// the next node start for one.
bool reindex_running() {
  std::function<bool()> probe;
  {
    std::lock_guard lock(g_probe_mutex);
    probe = g_reindex_probe;
  }
  if (probe) return probe();
  return reindex_run::RUNNING.load();
}

std::string current_mode() {
  const Json report = mode::mode_get();
  auto it = report.find("mode");
  return it != report.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

void sync_with_mode() {
  const std::string mode = current_mode();
  const bool reindex = reindex_running();

  if (!reindex && mode != "shop") {
    {
      std::lock_guard lock(g_hold_mutex);
      if (g_hold) {
        platform::stop_inhibitor(*g_hold);
        g_hold.reset();
      }
    }
    std::lock_guard lock(g_on_mutex);
    g_on = false;
    return;
  }

  // One critical section from the test to the setting, so two calls at once start one child.
  std::lock_guard on_lock(g_on_mutex);
  if (g_on) return;
  auto child = platform::start_inhibitor();
  if (!child) return;
  {
    std::lock_guard hold_lock(g_hold_mutex);
    g_hold = *child;
  }
  g_on = true;
}

Json awake_status() {
  bool holding = false;
  {
    std::lock_guard lock(g_on_mutex);
    holding = g_on;
  }
  const std::string mode = current_mode();
  const bool reindex = reindex_running();
  const bool shop = mode == "shop";

  const char* note = "";
  if (holding) {
    note = reindex ? kReindexNote : kHoldingNote;
  } else if (reindex || shop) {
    note = kCannotNote;
  }
  Json out = Json::object();
  out["holding"] = holding;
  out["mode"] = mode;
  out["why"] = reindex ? "reindex" : shop ? "shop" : "";
  out["note"] = note;
  return out;
}

void register_commands(lib::Table& table) {
  table.sync_blocking("awake_status", {}, [] { return awake_status(); });
}

void set_reindex_probe_for_tests(std::function<bool()> probe) {
  std::lock_guard lock(g_probe_mutex);
  g_reindex_probe = std::move(probe);
}

}  // namespace awake
