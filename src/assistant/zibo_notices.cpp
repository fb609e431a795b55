/*
 * Turns events and wallet answers into notices for the owner. notice_body and observe_body queue a
 * step through the app, and notice_step then runs on the main thread: it marks the tray and either
 * tells the active main window or opens the companion's bubble, within the quiet hours, the mute
 * and the daily limit. expire ends the bubble later. Deposits are recognised by Receipts, one
 * process-wide memory of outputs already seen, which is used under receipts_lock.
 */
#include "assistant/zibo_notices.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <limits>
#include <vector>

#include "assistant/zibo_companion_commands.h"
#include "assistant/zibo_placement.h"
#include "common/json.h"

namespace zibo_companion {
namespace {

// The views point at literals, so one taken from here stays valid for the whole run.
constexpr std::array<std::string_view, 4> kKinds = {"order", "hello", "backup", "deposit"};

// The texts outlive every queued step.
std::string_view stored_kind(std::string_view kind) {
  for (const auto k : kKinds) {
    if (k == kind) return k;
  }
  // Empty stands for an unknown kind; notice_kind relies on it.
  return {};
}

bool quiet(int hour, int start, int end) {
  if (start < end) return start <= hour && hour < end;
  // The span crosses midnight. From 22 to 8, hours 23 and 3 are quiet and 8 is not, as the end
  // hour is outside. Equal hours fall through to no quiet time.
  if (start > end) return hour >= start || hour < end;
  return false;
}

void queue_notice(std::string_view kind) {
  const auto app = APP.get();
  if (!app) return;
  // The step may run after the caller's text is gone, so it captures the stored view and not the
  // argument.
  const auto known = stored_kind(kind);
  // A loop that cannot take the step drops the notice; the caller never hears.
  app->run_on_main([app, known] {
    if (app->managed()) notice_step(*app, known);
  });
}

// Bounds what one remembered key can take: 128 characters, the colon and at most 20 for the
// number.
constexpr std::size_t kMaxTxid = 128;

// The receive output a row names, "txid:vout"; none for other rows.
std::optional<std::string> receive_key(const Json& row) {
  if (!row.is_object()) return std::nullopt;
  const auto category = row.find("category");
  if (category == row.end() || !category->is_string() || category->get_ref<const std::string&>() != "receive")
    return std::nullopt;
  const auto txid = row.find("txid");
  if (txid == row.end() || !txid->is_string()) return std::nullopt;
  const auto& id = txid->get_ref<const std::string&>();
  if (id.size() > kMaxTxid) return std::nullopt;
  // Stays 0 when vout is absent, not a whole number or too large. Rows of one txid without a
  // usable vout therefore share the key "txid:0" and count once.
  std::int64_t vout = 0;
  if (const auto v = row.find("vout"); v != row.end()) {
    if (v->is_number_unsigned()) {
      const auto n = v->get<std::uint64_t>();
      if (n <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        vout = static_cast<std::int64_t>(n);
    } else if (v->is_number_integer()) {
      vout = v->get<std::int64_t>();
    }
  }
  std::string key;
  // 21 is the colon plus the longest 64-bit number, 20 characters with its minus sign.
  key.reserve(id.size() + 21);
  key.append(id).push_back(':');
  key.append(std::to_string(vout));
  return key;
}

std::int64_t row_time(const Json& row) {
  if (!row.is_object()) return std::numeric_limits<std::int64_t>::min();
  const auto t = row.find("time");
  if (t == row.end() || !t->is_number_integer()) return std::numeric_limits<std::int64_t>::min();
  if (t->is_number_unsigned()) return std::numeric_limits<std::int64_t>::max();
  return t->get<std::int64_t>();
}

// The rows of an answer worth looking at, newest kept when there are more
// than one answer's share. The node lists "listtransactions" oldest first,
// so its newest are its last rows; "listsinceblock" lists in no useful order,
// so its newest are found by their time.
std::vector<const Json*> pick_rows(std::string_view method, const Json& result) {
  // The pointers lead into result, so the list must not outlive it.
  std::vector<const Json*> rows;
  if (method == "listtransactions") {
    if (!result.is_array()) return rows;
    const std::size_t n = result.size();
    // Tested before subtracting, as the sizes are unsigned and a short list would wrap round to a
    // huge start.
    const std::size_t first = n > Receipts::kRowsRead ? n - Receipts::kRowsRead : 0;
    rows.reserve(n - first);
    for (std::size_t i = first; i < n; ++i) rows.push_back(&result[i]);
    return rows;
  }
  if (!result.is_object()) return rows;
  for (const char* member : {"transactions", "asset_transactions"}) {
    const auto list = result.find(member);
    // A member that is absent or no array is skipped, and the other one still counts.
    if (list == result.end() || !list->is_array()) continue;
    for (const auto& row : *list) rows.push_back(&row);
  }
  if (rows.size() > Receipts::kRowsRead) {
    // Newest first; of rows of the same second the later listed, as the node
    // appends what it learns.
    std::vector<std::pair<std::int64_t, std::size_t>> order;
    order.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) order.emplace_back(row_time(*rows[i]), i);
    // Pairs compare by their first part and then by index, so on a tie the later row leads. Only
    // the kRowsRead places used below are put in order; the size test above guarantees that many
    // exist.
    std::partial_sort(order.begin(), order.begin() + Receipts::kRowsRead, order.end(),
                      [](const auto& a, const auto& b) { return a > b; });
    std::vector<const Json*> newest;
    newest.reserve(Receipts::kRowsRead);
    for (std::size_t i = 0; i < Receipts::kRowsRead; ++i) newest.push_back(rows[order[i].second]);
    return newest;
  }
  return rows;
}

}  // namespace

bool notice_kind(std::string_view kind) { return !stored_kind(kind).empty(); }

void notice_body(std::string_view kind) {
  // The mini window's order feed waits for the mini window to keep an app
  // handle; until then there is nothing to feed.
  if (!notice_kind(kind)) return;
  queue_notice(kind);
}

// Remembers the receive outputs of an answer and tells whether one of them is new. Several new
// rows still give a single true, hence one notice. An output first met through one method is not
// new when the other lists it.
bool Receipts::take(std::string_view method, const Json& result) {
  std::size_t bit = 0;
  if (method == "listtransactions") {
    bit = 1;
  } else if (method == "listsinceblock") {
    bit = 2;
  } else {
    return false;
  }
  // Each method has its own mark. Its first answer only fills the memory; without this, receipts
  // from before the start would be announced as deposits.
  const bool was_primed = primed_.test(bit);
  bool fresh = false;
  for (const Json* row : pick_rows(method, result)) {
    auto key = receive_key(*row);
    if (!key || seen_.contains(*key)) continue;
    seen_.insert(*key);
    order_.push_back(std::move(*key));
    if (was_primed) fresh = true;
  }
  while (order_.size() > kCapacity) {
    // The set entry goes first, because front() is gone after the pop. A forgotten key that is
    // listed again counts as new, so kCapacity has to cover what answers still repeat.
    seen_.erase(order_.front());
    order_.pop_front();
  }
  primed_.set(bit);
  return fresh;
}

// The marks go together with the keys: with an empty memory and a mark left set, the next answer's
// old rows would all look new.
void Receipts::clear() {
  order_.clear();
  seen_.clear();
  primed_.reset();
}

// Hold this for as long as the reference from receipts() is in use; Receipts does no locking in
// the code here.
std::mutex& receipts_lock() {
  static std::mutex lock;
  return lock;
}

Receipts& receipts() {
  static Receipts memory;
  return memory;
}

void observe_body(std::string_view method, const Json& result) {
  // Other methods leave before the lock, so they never wait for it.
  if (method != "listtransactions" && method != "listsinceblock") return;
  std::lock_guard guard(receipts_lock());
  if (receipts().take(method, result)) queue_notice("deposit");
}

void notice_step(App& app, std::string_view kind) {
  // Comes before the checks: a notice held back by quiet hours, mute or limit still marks the
  // tray.
  if (app.has_tray()) app.tray_badge(true);
  Resident& resident = app.resident();
  if (resident.held.load()) return;
  // The main window takes the notice itself, so no bubble opens and the daily count is not used
  // up.
  if (app.main_active()) {
    (void)app.emit(kMainWindow, "companion-notice", Json(std::string(kind)));
    return;
  }
  // A copy, so an early return or a failed save leaves the resident's settings unchanged.
  Settings next = resident.settings_copy();
  const std::int64_t now = now_seconds();
  const std::int64_t local = now - static_cast<std::int64_t>(next.timezone) * 60;
  const std::int64_t day = local_day(now, next.timezone);
  // The second modulo lifts a negative remainder: local -3600 gives 82800, which is hour 23 of the
  // day before, matching local_day.
  const std::int64_t second_of_day = ((local % 86400) + 86400) % 86400;
  const int hour = static_cast<int>(second_of_day / 3600);
  if (quiet(hour, next.quiet_start, next.quiet_end)) return;
  if (next.muted_day == day) return;
  if (next.alert_day == day) {
    // With a limit of 5 the fifth bubble of the day is shown and the sixth is dropped. On another
    // day the count starts again at 1, unless the limit is 0.
    if (next.alert_count >= next.daily_limit) return;
    ++next.alert_count;
  } else {
    if (next.daily_limit == 0) return;
    next.alert_day = day;
    next.alert_count = 1;
  }
  assert(app.on_main_thread() && "the companion's settings are written on the main thread");
  // Saved before anything is shown, so a bubble does not appear without being counted. If show
  // fails afterwards, the count stays spent.
  if (!persist(next)) return;
  resident.set_settings(std::move(next));
  resident.set_message(std::string(kind));
  if (!show(app, false)) return;
  (void)resize(app, true, kNoticeHeight);
  (void)app.emit(kCompanionWindow, "companion-notice", Json(std::string(kind)));
  expire(app);
}

void expire(App& app) {
  // fetch_add answers the old value, so the 1 added gives this timer's own number. If a second
  // notice raises it from 6 to 7, the first timer finds 7, does nothing, and the bubble gets its
  // full time from the second notice.
  const std::uint64_t g = app.resident().generation.fetch_add(1) + 1;
  // The app lives for the whole process, so the pointer outlasts the timer.
  App* target = &app;
  app.later(kBubbleLife, [target, g] {
    App& a = *target;
    if (a.resident().generation.load() != g) return;
    // Read when the timer fires, so a change made while the bubble was open counts. With
    // always_visible only the bubble closes, unless the main window is active; otherwise the whole
    // companion is hidden.
    if (settings(a).always_visible) {
      if (a.main_active()) {
        (void)hide(a);
      } else {
        (void)resize(a, false, kNoticeHeight);
      }
    } else {
      (void)hide(a);
    }
  });
}

}  // namespace zibo_companion
