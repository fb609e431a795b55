/*
 * Chooses which of the wallet's asset files to pin and pins them one after another.
 * pin_my_assets() lists the assets, filters them with file_cids(), applies the keep state in
 * split_by_policy() and passes item texts to pin_these(), which checks each item again against
 * fingerprints, keep file and chain. auto_pin_loop() repeats such a run in the background. The two
 * replaceable functions share one mutex and are copied out under it, so no lock is held while they
 * run.
 */
#include "assets/pin_mine.h"

#include <exception>
#include <mutex>
#include <optional>
#include <utility>

#include "assets/create_history.h"
#include "assets/ipfs.h"
#include "assets/peers.h"
#include "common/text.h"
#include "shell/lib.h"

namespace peers {
namespace {

std::mutex g_seams_lock;
PinStep g_pin_step;                                  // under g_seams_lock
std::function<void(rt::Task<void>)> g_auto_starter;  // under g_seams_lock

PinStep current_pin_step() {
  std::lock_guard lock(g_seams_lock);
  return g_pin_step;
}

rt::Task<Result<bool>> pin_step(std::string cid) {
  // The copy lives in this coroutine's frame, so the function outlasts the await even if
  // use_pin_step() replaces the global meanwhile.
  const PinStep step = current_pin_step();
  if (step) co_return co_await step(std::move(cid));
  co_return co_await ipfs::pin_add(std::move(cid));
}

// Accepts the CIDv0 text form only; a CIDv1 text such as one beginning "bafy" makes parse_item()
// return nothing.
bool well_formed_item_cid(std::string_view cid) {
  return cid.size() == 46 && cid.starts_with("Qm");
}

// The item split at its first separator, both halves trimmed; nothing for a
// text without the separator or with a CID half that is not well formed.
std::optional<PinItem> parse_item(std::string_view text) {
  const auto at = text.find(kItemSeparator);
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view cid = text::trim(text.substr(at + 1));
  if (!well_formed_item_cid(cid)) return std::nullopt;
  return PinItem{std::string(text::trim(text.substr(0, at))), std::string(cid)};
}

Json item_json(const PinItem& item) {
  Json out = Json::object();
  out["asset"] = item.asset;
  out["cid"] = item.cid;
  return out;
}

rt::Task<std::set<std::string>> read_fingerprints() {
  auto read = [] { return create_history::fingerprint_set(); };
  co_return co_await rt::blocking(std::move(read));
}

// Whether the keep file, read now, says skip for the CID.
rt::Task<bool> skipped_now(std::string cid) {
  auto read = [] { return asset_keep::load(); };
  const asset_keep::Prefs prefs = co_await rt::blocking(std::move(read));
  const auto found = prefs.decisions.find(cid);
  co_return found != prefs.decisions.end() && found->second == asset_keep::Decision::skip;
}

// The hash the chain gives the asset; empty when it gives none or the node
// cannot say.
rt::Task<std::string> chain_hash(std::string asset) {
  Json params = Json::array();
  params.push_back(std::move(asset));
  auto asking = vezav::call_rpc(std::string("getassetdata"), std::move(params));
  const auto answer = co_await std::move(asking);
  if (!answer || !answer->is_object()) co_return std::string();
  const auto hash = answer->find("ipfs_hash");
  if (hash == answer->end() || !hash->is_string()) co_return std::string();
  co_return hash->get<std::string>();
}

}  // namespace

std::string item_text(const PinItem& item) {
  std::string out = item.asset;
  out += kItemSeparator;
  out += item.cid;
  return out;
}

std::vector<PinItem> file_cids(const std::vector<vezav::AssetEntry>& entries,
                               const std::set<std::string>& fingerprints) {
  std::vector<PinItem> out;
  for (const auto& entry : entries) {
    if (entry.name.ends_with('!')) continue;
    if (!entry.ipfs_hash) continue;
    const std::string& hash = *entry.ipfs_hash;
    if (!hash.starts_with("Qm")) continue;
    if (fingerprints.contains(hash)) continue;
    // Duplicates stay: two assets sharing a hash give two items, and pin_these() compares each
    // with its own asset's chain hash.
    out.push_back(PinItem{entry.name, hash});
  }
  return out;
}

PolicySplit split_by_policy(const std::vector<PinItem>& items, const std::map<std::string, bool>& mine,
                            const asset_keep::Prefs& prefs) {
  PolicySplit out;
  const bool healthy = !prefs.damaged && prefs.migrated;
  for (const auto& item : items) {
    bool pin = false;
    if (healthy) {
      // Decisions are looked up by CID, so one decision covers every asset pointing to that file,
      // while ownership below goes by asset name.
      const auto decision = prefs.decisions.find(item.cid);
      if (decision != prefs.decisions.end()) {
        pin = decision->second == asset_keep::Decision::keep;
      } else {
        const auto own = mine.find(item.asset);
        // With auto_mine on and three undecided items, one true in mine, one false and one
        // missing, a single item is pinned and held_back becomes 2.
        pin = own != mine.end() && own->second && prefs.auto_mine;
      }
    }
    if (pin) {
      out.to_pin.push_back(item);
    } else {
      ++out.held_back;
    }
  }
  return out;
}

rt::Task<Json> pin_these(std::vector<std::string> texts) {
  // The cut comes before parsing: of 250 texts the last 50 are dropped, and malformed ones among
  // the first 200 still use up places. Neither kind appears in the report.
  if (texts.size() > kMaxItems) texts.resize(kMaxItems);
  std::vector<PinItem> items;
  for (const auto& text : texts)
    if (auto item = parse_item(text)) items.push_back(std::move(*item));

  Json pinned = Json::array();
  Json failed = Json::array();
  std::int64_t no_file = 0;
  std::int64_t fingerprints = 0;
  std::int64_t declined = 0;
  // Read once for the whole call, unlike the keep file, which is loaded afresh at each check
  // below.
  const std::set<std::string> made_here = co_await read_fingerprints();

  for (const auto& item : items) {
    // Local checks come first, then the chain query, and the root probe with its limit of 20
    // seconds last, so an item ruled out early costs little.
    if (made_here.contains(item.cid)) {
      ++fingerprints;
      continue;
    }
    if (co_await skipped_now(item.cid)) {
      ++declined;
      continue;
    }
    if (co_await chain_hash(item.asset) != item.cid) {  // an empty chain hash never equals a CID
      // A node that gave no usable answer is counted here too, because chain_hash() turns that
      // into an empty text.
      ++no_file;
      continue;
    }
    // A remembered miss is reported as failed without a new probe and is not noted again.
    if (recently_missed(item.cid)) {
      failed.push_back(item_json(item));
      continue;
    }
    if (!co_await root_alive(item.cid, kPinProbeSecs)) {
      note_missed(item.cid);
      failed.push_back(item_json(item));
      continue;
    }
    // The chain query and the probe take time in which the owner may have chosen to skip the file,
    // so the decision is read again just before pinning.
    if (co_await skipped_now(item.cid)) {
      ++declined;
      continue;
    }
    const Result<bool> pin = co_await pin_step(item.cid);
    // An error and a plain false answer count alike as a miss.
    if (!pin || !*pin) {
      note_missed(item.cid);
      failed.push_back(item_json(item));
      continue;
    }
    // A skip chosen while the pin was running is honoured by removing the pin again; the item
    // counts as declined whatever the removal answers.
    if (co_await skipped_now(item.cid)) {
      (void)co_await ipfs::pin_remove(item.cid);
      ++declined;
      continue;
    }
    pinned.push_back(item_json(item));
  }

  Json report = Json::object();
  report["pinned"] = std::move(pinned);
  report["failed"] = std::move(failed);
  report["no_file"] = no_file;
  report["fingerprints"] = fingerprints;
  report["declined"] = declined;
  report["note"] = std::string(kPinNote);
  co_return report;
}

rt::Task<Result<Json>> pin_my_assets() {
  auto entries = co_await vezav::list_assets();
  if (!entries) co_return fail(std::move(entries.error()));
  // Must come before the split, which holds back every item while the keep file is not migrated.
  const asset_keep::Prefs prefs = co_await asset_keep::ensure_migrated();

  std::map<std::string, bool> mine;
  for (const auto& entry : *entries)
    mine[entry.name] = entry.mine;
  const std::set<std::string> made_here = co_await read_fingerprints();

  // Fingerprints filtered out at this point enter neither held_back nor the report's fingerprints
  // count.
  const PolicySplit split = split_by_policy(file_cids(*entries, made_here), mine, prefs);
  std::vector<std::string> texts;
  texts.reserve(split.to_pin.size());
  for (const auto& item : split.to_pin)
    texts.push_back(item_text(item));

  Json report = co_await pin_these(std::move(texts));
  report["held_back"] = static_cast<std::int64_t>(split.held_back);
  // With 3 held back and none pinned the note is replaced; with 3 held back and 1 pinned, the one
  // from pin_these() stays.
  if (split.held_back > 0 && report["pinned"].empty()) report["note"] = std::string(kHeldBackNote);
  co_return report;
}

// Both functions are taken by value so that they live in the coroutine frame as long as the loop
// does.
rt::Task<void> auto_pin_loop(AutoPinWait wait, AutoPinRun run) {
  if (!co_await wait(kFirstAutoPin)) co_return;
  for (;;) {
    try {
      co_await run();
    } catch (const std::exception&) {
      // A failed run is dropped like its answer; the next one comes as planned.
    }
    // Waiting starts after the run ends, so runs of one loop never overlap: a run of 300 s puts
    // 2,100 s between two starts.
    if (!co_await wait(kBetweenAutoPins)) co_return;
  }
}

void set_auto_pin_starter(std::function<void(rt::Task<void>)> starter) {
  std::lock_guard lock(g_seams_lock);
  g_auto_starter = std::move(starter);
}

void start_auto_pin() {
  static std::once_flag once;
  std::call_once(once, [] {
    auto loop = auto_pin_loop(
        [](std::chrono::seconds delay) -> rt::Task<bool> {
          co_await rt::sleep(std::chrono::duration_cast<std::chrono::milliseconds>(delay));
          co_return true;
        },
        []() -> rt::Task<void> { (void)co_await pin_my_assets(); });
    std::function<void(rt::Task<void>)> starter;
    {
      std::lock_guard lock(g_seams_lock);
      // Copied so that the call happens outside the lock; a starter set after this point no longer
      // affects the loop.
      starter = g_auto_starter;
    }
    if (starter) {
      starter(std::move(loop));
    } else {
      rt::spawn(std::move(loop));
    }
  });
}

void use_pin_step(PinStep step) {
  std::lock_guard lock(g_seams_lock);
  g_pin_step = std::move(step);
}

void register_pin_commands(lib::Table& table) {
  table.task("pin_my_assets", {}, [] { return pin_my_assets(); });
}

}  // namespace peers
