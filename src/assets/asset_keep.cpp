#include "assets/asset_keep.h"

#include <cerrno>
#include <filesystem>
#include <optional>
#include <utility>

#include <sys/stat.h>

#include "assets/peers.h"
#include "common/atomic_file.h"
#include "common/file_ops.h"
#include "common/json.h"
#include "common/text.h"
#include "host/paths.h"
#include "shell/lib.h"

namespace asset_keep {

std::mutex LOCK;

namespace {

namespace fs = std::filesystem;

file_ops::Slot g_ops;
file_ops::Ops& ops() {
  return g_ops.get();
}

std::mutex g_pin_list_mutex;
PinList g_pin_list;

PinList current_pin_list() {
  std::lock_guard lock(g_pin_list_mutex);
  return g_pin_list;
}

Prefs damaged_state() {
  Prefs p;
  p.damaged = true;
  return p;
}

const char* word(Decision d) {
  return d == Decision::keep ? "keep" : "skip";
}

// The decisions come in ascending order and each key once, so they are put at
// the end of the object directly: the object's own insertion looks each key up
// from the start, which for 20,000 decisions is far too slow.
Json decisions_json(const Prefs& prefs) {
  Json out = Json::object();
  auto& entries = static_cast<Json::object_t::Container&>(out.get_ref<Json::object_t&>());
  entries.reserve(prefs.decisions.size());
  for (const auto& [cid, d] : prefs.decisions)
    entries.emplace_back(cid, Json(word(d)));
  return out;
}

// Takes the lock, loads, refuses a damaged file, lets `change` work on the
// state, saves and answers the view; all of it on the blocking pool, so the
// lock is taken and released on one thread and no runtime thread waits on it.
template <class Change>
rt::Task<Result<Json>> change_locked(Change change) {
  auto job = [&change]() -> Result<Json> {
    std::lock_guard lock(LOCK);
    Prefs prefs = load();
    if (prefs.damaged) return fail(std::string(kDamaged));
    if (auto refused = change(prefs); !refused) return fail(std::move(refused.error()));
    if (auto saved = save(prefs); !saved) return fail(std::move(saved.error()));
    return view(prefs);
  };
  co_return co_await rt::blocking(std::move(job));
}

}  // namespace

Prefs load() {
  std::string body;
  const int r = ops().read(paths::app_file(std::string(kFileName)), &body);
  if (r == -ENOENT) return Prefs{};
  if (r < 0 || !text::utf8_valid(body)) return damaged_state();
  // Read into a sorted object: the key order of the file does not matter, and
  // the ordered form would look every key up from the start.
  const auto doc = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.is_object()) return damaged_state();

  Prefs prefs;
  if (auto it = doc.find("auto_mine"); it != doc.end()) {
    if (!it->is_boolean()) return damaged_state();
    prefs.auto_mine = it->get<bool>();
  }
  if (auto it = doc.find("migrated"); it != doc.end()) {
    if (!it->is_boolean()) return damaged_state();
    prefs.migrated = it->get<bool>();
  }
  if (auto it = doc.find("decisions"); it != doc.end()) {
    if (!it->is_object()) return damaged_state();
    for (auto entry = it->begin(); entry != it->end(); ++entry) {
      if (!peers::well_formed_cid(entry.key()) || !entry->is_string()) continue;
      const auto& value = entry->get_ref<const std::string&>();
      if (value == "keep") {
        prefs.decisions[entry.key()] = Decision::keep;
      } else if (value == "skip") {
        prefs.decisions[entry.key()] = Decision::skip;
      }
    }
  }
  return prefs;
}

Result<void> save(const Prefs& prefs) {
  const fs::path dir = paths::app_dir();
  // A folder that cannot be made shows as the temporary's failure below.
  (void)atomic_file::make_dirs(dir);
  const std::string bytes = render(prefs).dump(2);
  // The temporary is made with exactly 0600, whatever the umask, and the rename
  // keeps that mode.
  const auto r =
      file_ops::replace(ops(), dir / kFileName, dir / kTempName, bytes, 0600, file_ops::Create::truncate);
  // Once renamed the new content is in place; only the folder's flush failed.
  if (!r && r.error().step != file_ops::Failure::sync_dir)
    return fail(std::string(kSaveFailed) + file_ops::describe(r.error().error));
  return {};
}

Json view(const Prefs& prefs) {
  Json out = Json::object();
  out["auto_mine"] = prefs.auto_mine;
  out["migrated"] = prefs.migrated;
  out["damaged"] = prefs.damaged;
  out["decisions"] = decisions_json(prefs);
  return out;
}

Json render(const Prefs& prefs) {
  Json out = Json::object();
  out["version"] = 1;
  out["auto_mine"] = prefs.auto_mine;
  out["migrated"] = prefs.migrated;
  out["decisions"] = decisions_json(prefs);
  return out;
}

void apply_migration(Prefs& prefs, const std::vector<std::string>& pinned) {
  for (const auto& cid : pinned) {
    if (prefs.decisions.size() >= kMaxDecisions) break;
    if (!peers::well_formed_cid(cid)) continue;
    prefs.decisions.try_emplace(cid, Decision::keep);
  }
  prefs.migrated = true;
}

void use_pin_list(PinList pin_list) {
  std::lock_guard lock(g_pin_list_mutex);
  g_pin_list = std::move(pin_list);
}

rt::Task<Prefs> ensure_migrated() {
  auto first_load = [] { return load(); };
  Prefs first = co_await rt::blocking(std::move(first_load));
  if (first.damaged || first.migrated) co_return first;

  // The daemon is asked without the lock; whoever takes the lock first after
  // that writes, and the other finds the file migrated.
  const PinList pin_list = current_pin_list();
  if (!pin_list) co_return first;
  std::optional<Result<std::vector<std::string>>> pins;
  try {
    pins.emplace(co_await pin_list());
  } catch (const std::exception&) {
    co_return first;
  }
  if (!*pins) co_return first;

  auto take_over = [&pins] {
    std::lock_guard lock(LOCK);
    Prefs prefs = load();
    if (prefs.damaged || prefs.migrated) return prefs;
    apply_migration(prefs, **pins);
    // Not saved: the file still says not migrated, so a later call repeats this.
    (void)save(prefs);
    return prefs;
  };
  co_return co_await rt::blocking(std::move(take_over));
}

rt::Task<Result<Json>> asset_keep_state() {
  const Prefs prefs = co_await ensure_migrated();
  co_return view(prefs);
}

rt::Task<Result<Json>> asset_keep_set(std::vector<std::string> cids, std::string decision) {
  std::optional<Decision> wanted;  // none: clear
  if (decision == "keep") {
    wanted = Decision::keep;
  } else if (decision == "skip") {
    wanted = Decision::skip;
  } else if (decision != "clear") {
    co_return fail(std::string(kUnknownDecision));
  }
  if (cids.size() > kMaxPerCall) co_return fail(std::string(kTooManyAtOnce));
  std::erase_if(cids, [](const std::string& cid) { return !peers::well_formed_cid(cid); });

  (void)co_await ensure_migrated();

  auto change = [&cids, wanted](Prefs& prefs) -> Result<void> {
    if (wanted) {
      std::size_t fresh = 0;  // a repeated new CID counts each time
      for (const auto& cid : cids)
        fresh += prefs.decisions.contains(cid) ? 0 : 1;
      if (fresh + prefs.decisions.size() > kMaxDecisions) return fail(std::string(kFull));
    }
    for (const auto& cid : cids) {
      if (!wanted) {
        prefs.decisions.erase(cid);
        continue;
      }
      prefs.decisions.insert_or_assign(cid, *wanted);
      // The owner wants it now: the next pinning run looks for it at once.
      if (*wanted == Decision::keep) peers::forget_missed(cid);
    }
    return {};
  };
  co_return co_await change_locked(std::move(change));
}

rt::Task<Result<Json>> asset_keep_auto_mine(bool on) {
  (void)co_await ensure_migrated();
  auto change = [on](Prefs& prefs) -> Result<void> {
    prefs.auto_mine = on;
    return {};
  };
  co_return co_await change_locked(std::move(change));
}

rt::Task<Result<Json>> asset_keep_reset() {
  auto start_fresh = []() -> Result<void> {
    std::lock_guard lock(LOCK);
    const fs::path dir = paths::app_dir();
    const fs::path file = dir / kFileName;
    const fs::path aside = dir / kAsideName;
    struct stat st {};
    // A failed move aside is not reported: the fresh file replaces it either way.
    const bool moved = ::lstat(file.c_str(), &st) == 0 && ops().rename(file, aside) == 0;
    auto saved = save(Prefs{});
    if (!saved && moved) (void)ops().rename(aside, file);
    return saved;
  };
  if (auto fresh = co_await rt::blocking(std::move(start_fresh)); !fresh)
    co_return fail(std::move(fresh.error()));
  const Prefs prefs = co_await ensure_migrated();
  co_return view(prefs);
}

void register_commands(lib::Table& table) {
  table.task("asset_keep_state", {}, [] { return asset_keep_state(); });
  table.task("asset_keep_set", {"cids", "decision"}, [](std::vector<std::string> cids, std::string decision) {
    return asset_keep_set(std::move(cids), std::move(decision));
  });
  table.task("asset_keep_auto_mine", {"on"}, [](bool on) { return asset_keep_auto_mine(on); });
  table.task("asset_keep_reset", {}, [] { return asset_keep_reset(); });
}

file_ops::Ops* use_file_ops(file_ops::Ops* o) {
  return g_ops.use(o);
}

}  // namespace asset_keep
