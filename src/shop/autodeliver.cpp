#include "shop/autodeliver.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/atomic_file.h"
#include "common/file_ops.h"
#include "common/json.h"
#include "host/paths.h"
#include "node/vezav.h"
#include "shell/lib.h"

namespace autodeliver {

namespace fs = std::filesystem;

namespace {

file_ops::Slot g_ops;
file_ops::Ops& ops() { return g_ops.get(); }

constexpr std::int64_t kDay = 86400;

std::mutex& clock_lock() {
  static std::mutex m;
  return m;
}
std::function<std::int64_t()>& clock_fn() {
  static std::function<std::int64_t()> fn;
  return fn;
}

std::int64_t day_of(std::int64_t t) { return t - t % kDay; }

// ---------------------------------------------------------------------------
// Moving a damaged store aside.

// "<file>.corrupt-<now>", with "-2", "-3", … when that name is taken; the
// file is never overwritten, and the move is flushed.
bool move_aside(const fs::path& file) {
  const std::string base = file.string() + ".corrupt-" + std::to_string(now_seconds());
  for (int n = 1; n < 100; ++n) {
    const fs::path to = n == 1 ? fs::path(base) : fs::path(base + "-" + std::to_string(n));
    auto moved = atomic_file::rename_no_replace(file, to);
    if (moved) {
      std::cerr << "[auto] " << file.filename().string() << " 손상: " << to.filename().string()
                << " 으로 옮겼습니다" << std::endl;
      return true;
    }
    if (moved.error() != std::errc::file_exists) break;
  }
  return false;
}

bool moved_aside_exists(const fs::path& folder, const std::string& name) {
  std::error_code ec;
  const std::string prefix = name + ".corrupt-";
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().string().starts_with(prefix)) return true;
  return false;
}

// Writes a store through its fixed temporary sibling ("<file>.tmp").
Result<void> save_file(const fs::path& folder, const char* name, const std::string& bytes) {
  if (auto made = atomic_file::make_dirs(folder); !made) return fail(made.error().message());
  const fs::path target = folder / name;
  auto r = file_ops::replace(ops(), target, fs::path(target.string() + ".tmp"), bytes, 0600,
                             file_ops::Create::truncate);
  if (!r) return fail(file_ops::describe(r.error().error));
  return {};
}

// ---------------------------------------------------------------------------
// The delivered set.

enum class Health { ok, damaged, unreadable };

struct Fills {
  std::mutex lock;
  fs::path folder;
  bool loaded = false;
  Health health = Health::ok;
  std::map<std::string, std::int64_t> days;
  // The payment addresses of the newest wallet listing.
  std::unordered_set<std::string> window;
};

Fills& FILLED() {
  static Fills fills;
  return fills;
}

constexpr std::size_t kFillsHigh = 5000;
constexpr std::size_t kFillsKeep = 4000;

// Under FILLED().lock: the set of the current data folder.
std::map<std::string, std::int64_t>& fills_locked() {
  Fills& f = FILLED();
  const fs::path folder = paths::app_dir();
  if (f.loaded && f.folder == folder) return f.days;
  f.days.clear();
  f.folder = folder;
  f.health = Health::ok;
  f.loaded = true;
  const fs::path file = folder / kFillsFile;
  std::string text;
  const int r = ops().read(file, &text);
  if (r == -ENOENT) return f.days;
  if (r < 0) {
    // Read again next time: the disk may come back.
    f.health = Health::unreadable;
    f.loaded = false;
    std::cerr << "[auto] " << kFillsFile << " 읽기 실패: " << file_ops::describe(-r) << std::endl;
    return f.days;
  }
  bool whole = false;
  try {
    // Key order is of no meaning here; the unordered reader parses a large set
    // without the ordered one's linear look-up per key.
    const nlohmann::json doc = nlohmann::json::parse(text);
    if (doc.is_object()) {
      whole = true;
      for (const auto& [key, value] : doc.items()) {
        if (!value.is_number_integer()) {
          whole = false;
          break;
        }
        f.days[key] = value.get<std::int64_t>();
      }
    }
  } catch (const nlohmann::json::exception&) {
  }
  if (!whole) {
    f.days.clear();
    if (!move_aside(file)) f.health = Health::damaged;  // could not move it: stay off it
  }
  return f.days;
}

// Under FILLED().lock.
std::optional<std::string> hold_locked() {
  Fills& f = FILLED();
  if (f.health == Health::unreadable) return std::string(kFillsUnreadable);
  if (f.health == Health::damaged || moved_aside_exists(f.folder, kFillsFile)) return std::string(kFillsHeld);
  return std::nullopt;
}

// Keeps the newest 4 000 once past 5 000, and every address the wallet
// listing still shows: dropping one of those would let the next cycle send
// its asset again.
void trim_fills(std::map<std::string, std::int64_t>& days, const std::unordered_set<std::string>& window) {
  if (days.size() <= kFillsHigh) return;
  std::vector<std::pair<std::string, std::int64_t>> kept;
  std::vector<std::pair<std::string, std::int64_t>> rest;
  for (const auto& entry : days)
    (window.contains(entry.first) ? kept : rest).push_back(entry);
  std::ranges::stable_sort(rest, [](const auto& a, const auto& b) { return a.second > b.second; });
  const std::size_t room = kept.size() < kFillsKeep ? kFillsKeep - kept.size() : 0;
  if (rest.size() > room) rest.resize(room);
  kept.insert(kept.end(), rest.begin(), rest.end());
  days = std::map<std::string, std::int64_t>(kept.begin(), kept.end());
}

// Compact JSON, written entry by entry: the set can hold thousands of keys.
Result<void> save_fills(const std::map<std::string, std::int64_t>& days) {
  std::string text = "{";
  try {
    for (const auto& [key, day] : days) {
      if (text.size() > 1) text += ',';
      text += nlohmann::json(key).dump();
      text += ':';
      text += std::to_string(day);
    }
  } catch (const nlohmann::json::exception& e) {
    return fail(e.what());  // a key that is not UTF-8
  }
  text += '}';
  return save_file(FILLED().folder, kFillsFile, text);
}

// Under FILLED().lock: the set after `change`, saved; failures on standard error.
template <class Change>
void change_fills(Change&& change) {
  auto& days = fills_locked();
  if (FILLED().health != Health::ok) {
    // Writing now would replace a file we could not read, or a damaged one
    // that could not be moved aside.
    change(days);
    std::cerr << "[auto] " << kFillsFile << " 을 읽지 못해 저장하지 않았습니다" << std::endl;
    return;
  }
  change(days);
  if (auto saved = save_fills(days); !saved)
    std::cerr << "[auto] " << kFillsFile << " 저장 실패: " << saved.error() << std::endl;
}

// ---------------------------------------------------------------------------
// The day's sent quantities.

struct Sent {
  std::mutex lock;
  fs::path folder;
  bool loaded = false;
  std::int64_t day = -1;
  std::map<std::string, double> amounts;
  std::optional<std::int64_t> held_day;  // the count of this day was lost
};

Sent& SENT_TODAY() {
  static Sent sent;
  return sent;
}

// Under SENT_TODAY().lock.
void sent_locked() {
  Sent& s = SENT_TODAY();
  const fs::path folder = paths::app_dir();
  if (s.loaded && s.folder == folder) return;
  s.folder = folder;
  s.day = -1;
  s.amounts.clear();
  s.held_day.reset();
  s.loaded = true;
  const fs::path file = folder / kSentFile;
  std::string text;
  const int r = ops().read(file, &text);
  if (r == -ENOENT) return;
  if (r < 0) {
    s.loaded = false;
    s.held_day = day_of(now_seconds());
    return;
  }
  try {
    const Json doc = Json::parse(text);
    const auto& sent = doc.at("sent");
    std::map<std::string, double> amounts;
    for (const auto& [asset, qty] : sent.items())
      amounts[asset] = qty.get<double>();
    s.day = doc.at("day").get<std::int64_t>();
    s.amounts = std::move(amounts);
    return;
  } catch (const Json::exception&) {
  }
  // Unknown count: no more unattended sends on the day it was found.
  s.held_day = day_of(now_seconds());
  move_aside(file);
}

Result<void> save_sent(std::int64_t day, const std::map<std::string, double>& amounts) {
  Json doc = Json::object();
  doc["day"] = day;
  Json sent = Json::object();
  for (const auto& [asset, qty] : amounts)
    sent[asset] = qty;
  doc["sent"] = std::move(sent);
  return save_file(SENT_TODAY().folder, kSentFile, doc.dump());
}

// Under SENT_TODAY().lock: today's amounts (a new day starts empty).
std::map<std::string, double> today_amounts(std::int64_t today) {
  const Sent& s = SENT_TODAY();
  return s.day == today ? s.amounts : std::map<std::string, double>{};
}

// A text member as a view into `order`; empty when missing or not a text.
std::string_view text_of(const Json& order, const char* key) {
  auto it = order.find(key);
  return it != order.end() && it->is_string() ? std::string_view(it->get_ref<const std::string&>())
                                              : std::string_view();
}

}  // namespace

// ---------------------------------------------------------------------------

std::int64_t now_seconds() {
  {
    std::lock_guard lock(clock_lock());
    if (clock_fn()) return clock_fn()();
  }
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  return now < 0 ? 0 : now;
}

void set_clock(std::function<std::int64_t()> clock) {
  std::lock_guard lock(clock_lock());
  clock_fn() = std::move(clock);
}

file_ops::Ops* use_file_ops(file_ops::Ops* o) { return g_ops.use(o); }

void forget_loaded() {
  {
    std::lock_guard lock(FILLED().lock);
    FILLED().loaded = false;
    FILLED().window.clear();
  }
  std::lock_guard lock(SENT_TODAY().lock);
  SENT_TODAY().loaded = false;
}

void hold_fills() { FILLED().lock.lock(); }

void release_fills() {
  FILLED().loaded = false;
  FILLED().lock.unlock();
}

bool already_filled(const std::string& address) {
  std::lock_guard lock(FILLED().lock);
  return fills_locked().contains(address);
}

Result<void> fills_usable() {
  std::lock_guard lock(FILLED().lock);
  (void)fills_locked();
  if (auto held = hold_locked()) return fail(std::move(*held));
  return {};
}

Result<bool> claim_filled(const std::string& address) {
  std::lock_guard lock(FILLED().lock);
  auto& days = fills_locked();
  if (auto held = hold_locked()) return fail(std::move(*held));
  if (days.contains(address)) return false;
  auto next = days;
  next[address] = day_of(now_seconds());
  trim_fills(next, FILLED().window);
  if (auto saved = save_fills(next); !saved) {
    std::cerr << "[auto] " << kFillsFile << " 저장 실패: " << saved.error() << std::endl;
    return fail(std::string(kFillsNotSaved));
  }
  days = std::move(next);
  return true;
}

void mark_filled(const std::string& address) {
  std::lock_guard lock(FILLED().lock);
  change_fills([&](auto& days) {
    days[address] = day_of(now_seconds());
    trim_fills(days, FILLED().window);
  });
}

void unmark_filled(const std::string& address) {
  std::lock_guard lock(FILLED().lock);
  change_fills([&](auto& days) { days.erase(address); });
}

void note_window(std::vector<std::string> addresses) {
  std::lock_guard lock(FILLED().lock);
  FILLED().window = std::unordered_set<std::string>(std::make_move_iterator(addresses.begin()),
                                                    std::make_move_iterator(addresses.end()));
}

std::map<std::string, std::int64_t> fills() {
  std::lock_guard lock(FILLED().lock);
  return fills_locked();
}

// ---------------------------------------------------------------------------

double sent_today(const std::string& asset) {
  std::lock_guard lock(SENT_TODAY().lock);
  sent_locked();
  const auto amounts = today_amounts(day_of(now_seconds()));
  auto it = amounts.find(asset);
  return it == amounts.end() ? 0.0 : it->second;
}

void add_sent(const std::string& asset, double quantity) {
  std::lock_guard lock(SENT_TODAY().lock);
  sent_locked();
  Sent& s = SENT_TODAY();
  const std::int64_t today = day_of(now_seconds());
  s.amounts = today_amounts(today);
  s.day = today;
  s.amounts[asset] += quantity;
  if (auto saved = save_sent(s.day, s.amounts); !saved)
    std::cerr << "[auto] " << kSentFile << " 저장 실패: " << saved.error() << std::endl;
}

Reserve reserve_sent(const std::string& asset, double quantity, double cap) {
  std::lock_guard lock(SENT_TODAY().lock);
  sent_locked();
  Sent& s = SENT_TODAY();
  const std::int64_t today = day_of(now_seconds());
  Reserve out;
  if (s.held_day && *s.held_day == today) {
    out.refusal = std::string(kSentHeld);
    return out;
  }
  auto amounts = today_amounts(today);
  out.counted = amounts[asset];
  if (!(out.counted + quantity <= cap)) return out;
  amounts[asset] += quantity;
  if (auto saved = save_sent(today, amounts); !saved) {
    std::cerr << "[auto] " << kSentFile << " 저장 실패: " << saved.error() << std::endl;
    out.refusal = std::string(kSentNotSaved);
    return out;
  }
  s.day = today;
  s.amounts = std::move(amounts);
  out.ticket = SentTicket{asset, quantity, today};
  return out;
}

void release_sent(const SentTicket& ticket) {
  std::lock_guard lock(SENT_TODAY().lock);
  sent_locked();
  Sent& s = SENT_TODAY();
  if (s.day != ticket.day) return;
  auto it = s.amounts.find(ticket.asset);
  if (it == s.amounts.end()) return;
  it->second = std::max(0.0, it->second - ticket.quantity);
  if (auto saved = save_sent(s.day, s.amounts); !saved)
    std::cerr << "[auto] " << kSentFile << " 저장 실패: " << saved.error() << std::endl;
}

Json auto_usage(const std::vector<std::string>& assets) {
  Json out = Json::object();
  for (const auto& asset : assets)
    if (!out.contains(asset)) out[asset] = sent_today(asset);
  return out;
}

// ---------------------------------------------------------------------------

Json confirmation_policy(double krw) {
  int need = 12;
  bool automatic = false;
  if (krw <= 10000) {
    need = 1, automatic = true;
  } else if (krw <= 100000) {
    need = 3, automatic = true;
  } else if (krw <= 1000000) {
    need = 12, automatic = true;
  }
  Json out = Json::object();
  out["need"] = need;
  out["auto"] = automatic;
  out["why"] = automatic ? std::to_string(need) + "번 확인되면 자동으로 보냅니다"
                         : std::string("금액이 커서 자동으로 보내지 않습니다. 사람이 확인하고 보냅니다.");
  return out;
}

namespace {

// The one entry test of asset_went_to, without the asset and buyer.
// Answers the buyer address a qualifying send went to, or nothing.
const std::string* delivered_to(const Json& e) {
  if (!e.is_object()) return nullptr;
  auto category = e.find("category");
  if (category == e.end() || !category->is_string() || category->get_ref<const std::string&>() != "send")
    return nullptr;
  if (auto a = e.find("abandoned"); a != e.end() && a->is_boolean() && a->get<bool>()) return nullptr;
  if (auto c = e.find("confirmations"); c != e.end() && c->is_number_integer() && c->get<std::int64_t>() < 0)
    return nullptr;
  auto to = e.find("destination");
  if (to == e.end()) to = e.find("address");
  if (to == e.end() || !to->is_string()) return nullptr;
  return &to->get_ref<const std::string&>();
}

const std::string* asset_of(const Json& e) {
  auto name = e.find("asset_name");
  return name != e.end() && name->is_string() ? &name->get_ref<const std::string&>() : nullptr;
}

}  // namespace

bool asset_went_to(const Json& entries, std::string_view asset, std::string_view to) {
  if (!entries.is_array()) return false;
  for (const auto& e : entries) {
    const std::string* went = delivered_to(e);
    if (!went || *went != to) continue;
    const std::string* name = asset_of(e);
    if (name && *name == asset) return true;
  }
  return false;
}

Json rebuild_from(const Json& orders, const Json& history) {
  // The (asset, buyer) pairs the orders ask about, then one pass over the
  // history that looks each qualifying send up among them: the work is one
  // history pass plus a look-up per row, not orders × history, and nothing is
  // copied out of the history.
  struct Wanted {
    std::string_view address, to, asset;
  };
  using Pair = std::pair<std::string_view, std::string_view>;
  struct PairHash {
    std::size_t operator()(const Pair& p) const noexcept {
      const std::size_t a = std::hash<std::string_view>{}(p.first);
      return a ^ (std::hash<std::string_view>{}(p.second) + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
    }
  };
  std::vector<Wanted> wanted;
  std::unordered_set<Pair, PairHash> asked;
  if (orders.is_array()) {
    wanted.reserve(orders.size());
    for (const auto& order : orders) {
      if (!order.is_object() || !order.contains("asset")) continue;
      const Wanted w{text_of(order, "address"), text_of(order, "deliver_to"), text_of(order, "asset")};
      if (w.to.empty() || w.asset.empty()) continue;
      wanted.push_back(w);
      asked.emplace(w.asset, w.to);
    }
  }
  std::unordered_set<Pair, PairHash> found;
  if (history.is_array() && !asked.empty()) {
    for (const auto& e : history) {
      const std::string* went = delivered_to(e);
      const std::string* name = went ? asset_of(e) : nullptr;
      if (!name) continue;
      const Pair pair{*name, *went};
      if (asked.contains(pair)) found.insert(pair);
    }
  }
  Json delivered = Json::array();
  std::vector<std::string> marks;
  for (const auto& w : wanted) {
    if (!found.contains(Pair{w.asset, w.to})) continue;
    marks.emplace_back(w.address);
    Json entry = Json::object();
    entry["address"] = w.address;
    entry["asset"] = w.asset;
    delivered.push_back(std::move(entry));
  }
  if (!marks.empty()) {
    // One save for the whole rebuild; each mark as mark_filled makes it.
    std::lock_guard lock(FILLED().lock);
    change_fills([&](auto& days) {
      const std::int64_t today = day_of(now_seconds());
      for (const auto& address : marks) {
        days[address] = today;
        trim_fills(days, FILLED().window);
      }
    });
  }
  Json out = Json::object();
  const std::size_t count = delivered.size();
  out["delivered"] = std::move(delivered);
  out["count"] = count;
  return out;
}

rt::Task<Result<Json>> rebuild_delivered(Json orders) {
  auto history = co_await vezav::wallet_asset_txs();
  if (!history) co_return fail(std::move(history.error()));
  co_return rebuild_from(orders, *history);
}

// ---------------------------------------------------------------------------

rt::Task<Result<std::vector<std::string>>> owner_tokens() {
  auto held = co_await vezav::call_rpc("listmyassets", Json::array());
  if (!held) co_return fail(std::move(held.error()));
  std::vector<std::string> tokens;
  if (!held->is_object()) co_return tokens;
  for (const auto& item : held->items())
    if (item.key().ends_with('!')) tokens.push_back(item.key());
  co_return tokens;
}

void register_commands(lib::Table& table) {
  table.sync("auto_disable", {}, []() -> Result<Json> {
    auto_disable();
    return Json(nullptr);
  });
  table.sync("auto_usage", {"assets"},
             [](std::vector<std::string> assets) -> Result<Json> { return auto_usage(assets); });
  table.sync("confirmation_policy", {"krw"}, [](double krw) -> Result<Json> { return confirmation_policy(krw); });
  table.task("owner_tokens", {}, []() -> rt::Task<Result<Json>> {
    auto tokens = co_await owner_tokens();
    if (!tokens) co_return fail(std::move(tokens.error()));
    co_return Json(std::move(*tokens));
  });
  table.task("rebuild_delivered", {"orders"}, [](Json orders) { return rebuild_delivered(std::move(orders)); });
}

}  // namespace autodeliver
