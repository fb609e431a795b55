/*
 * Turns wallet snapshots into tray text and keeps the display entries of the tray menu in step
 * with them. attach_tray_menu builds the submenu and registers the shared state; while no state is
 * registered, on_snapshot returns at once. After that, on_snapshot formats its texts through
 * tray_lines and, under the tray lock, writes the title and adds, relabels or removes the summary
 * rows. Clicks arrive in on_menu, which changes the mode or starts the standby screen and calls
 * sync_tray when that fails.
 */
#include "desktop/display_tray.h"

#include <array>
#include <string_view>

#include "common/json.h"
#include "desktop/display_state.h"
#include "desktop/standby.h"

namespace display_mode {
namespace {

constexpr const char* kHidden = "••••";
constexpr const char* kStandbyItem = "dm-standby";
constexpr const char* kModePrefix = "dm-mode-";
constexpr std::array<const char*, 4> kRowIds = {"dm-sum-status", "dm-sum-balance", "dm-sum-alerts", "dm-sum-sep"};

struct ModeLabel {
  const char* mode;
  const char* en;
  const char* ko;
};
constexpr std::array<ModeLabel, 4> kModeLabels = {{
    {"window", "Full window", "큰 창"},
    {"mini", "Mini window", "작은 창"},
    {"chip", "Chip (tiny)", "칩 (아주 작게)"},
    {"menubar", "Menu bar only", "메뉴바만"},
}};

struct NodeWords {
  const char* state;
  const char* en;
  const char* ko;
};
constexpr std::array<NodeWords, 6> kNodeWords = {{
    {"ok", "Node OK", "노드 정상"},
    {"down", "Node not responding", "노드 응답 없음"},
    {"syncing", "Catching up", "따라잡는 중"},
    {"stalled", "Sync stalled", "동기화 멈춤"},
    {"rescanning", "Restoring wallet", "지갑 되살리는 중"},
    {"disconnected", "Disconnected", "연결 끊김"},
}};

// A member of an object, or null for anything else.
const Json& at(const Json& object, const char* key) {
  // Static, so the returned reference outlives the call. Null is not an object, so a nested lookup
  // on a missing member ends in null as well.
  static const Json none;
  if (!object.is_object()) return none;
  auto it = object.find(key);
  return it == object.end() ? none : *it;
}

// Floats, texts, null and negative numbers such as -1 give no count, which leaves the default to
// the caller.
std::optional<std::uint64_t> count_of(const Json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
  return std::nullopt;
}

}  // namespace

// "12.3456" gives "12.34", "1.50" gives "1.5" and "5.00" gives "5"; a text without a dot comes
// back unchanged.
std::string tray_amount(const Json& confirmed) {
  if (!confirmed.is_string()) return kHidden;
  const auto& text = confirmed.get_ref<const std::string&>();
  const auto dot = text.find('.');
  if (dot == std::string::npos) return text;
  std::string fraction = text.substr(dot + 1, 2);
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  std::string whole = text.substr(0, dot);
  return fraction.empty() ? whole : whole + "." + fraction;
}

TrayLines tray_lines(const Json& snapshot, const Settings& s) {
  const bool en = s.locale == "en";
  TrayLines out;

  const Json& status = at(snapshot, "status");
  // The hollow mark stays for a missing or unlisted status, just as the words below stay at
  // "Checking node" for an unlisted node state.
  const char* mark = "○";
  if (status == "ok") mark = "●";
  if (status == "bad") mark = "▲";
  const Json& node = at(snapshot, "node");
  const Json& state = at(node, "state");
  std::string words = en ? "Checking node" : "노드 확인 중";
  for (const auto& w : kNodeWords)
    if (state == w.state) words = en ? w.en : w.ko;
  out.status = std::string(mark) + " " + words;
  const Json& peers = at(node, "peers");
  // Status "ok" with node state "ok" and 8 peers reads "● Node OK · 8 peers"; a node that is down
  // gets no peer count.
  if ((peers.is_number_integer() || peers.is_number_unsigned()) && state != "down") {
    const std::string n = peers.dump();
    out.status += en ? " · " + n + " peers" : " · 연결 " + n + "곳";
  }

  const Json& balance = at(snapshot, "balance");
  const bool known = at(balance, "known") == true;
  const std::string amount = tray_amount(at(balance, "confirmed"));
  if (known) {
    out.balance = std::string(en ? "Balance " : "잔액 ") + amount;
    if (amount != kHidden) out.balance += " RVN";
  } else {
    out.balance = en ? "Checking balance" : "잔액 확인 중";
  }

  const std::uint64_t unseen = count_of(at(snapshot, "unseen")).value_or(0);
  if (unseen > 0)
    out.alerts = en ? std::to_string(unseen) + " new" : "새 소식 " + std::to_string(unseen);
  else
    out.alerts = en ? "No new alerts" : "새 소식 없음";

  // With "balance" chosen but the balance not yet known, the title falls through to the unseen
  // count: 120 unseen shows "99", and 0 unseen leaves no title.
  if (s.tray_text == "none") {
    out.title = std::nullopt;
  } else if (s.tray_text == "balance" && known) {
    out.title = amount == kHidden ? std::string(kHidden) : amount + " RVN";
  } else if (unseen > 0) {
    out.title = std::to_string(std::min<std::uint64_t>(unseen, 99));
  }
  return out;
}

Result<void> attach_tray_menu(std::vector<app::TrayEntry>& menu) {
  const Settings saved = read_settings();
  const bool en = saved.locale == "en";
  using Kind = app::TrayEntry::Kind;
  app::TrayEntry sub;
  sub.kind = Kind::submenu;
  sub.id = "dm-display";
  sub.label = en ? "Display" : "표시 방식";
  for (const auto& m : kModeLabels) {
    app::TrayEntry item;
    item.kind = Kind::check;
    item.id = std::string(kModePrefix) + m.mode;
    item.label = en ? m.en : m.ko;
    item.checked = saved.mode == m.mode;
    sub.entries.push_back(std::move(item));
  }
  app::TrayEntry separator;
  separator.kind = Kind::separator;
  separator.id = "dm-display-sep";
  sub.entries.push_back(std::move(separator));
  app::TrayEntry standby;
  standby.kind = Kind::item;
  standby.id = kStandbyItem;
  standby.label = en ? "Start standby screen" : "대기화면 켜기";
  sub.entries.push_back(std::move(standby));

  // The submenu becomes the fourth entry, or the last one when the menu has fewer than three;
  // inserting past the end would be undefined.
  const std::size_t at_index = std::min<std::size_t>(menu.size(), 3);
  menu.insert(menu.begin() + static_cast<std::ptrdiff_t>(at_index), std::move(sub));
  // The summary rows are made when they are first shown (on_snapshot).
  state().register_once(saved, TrayHandle{});
  return {};
}

void on_menu(const std::string& id) {
  if (id.size() <= 7) return;
  if (id.starts_with(kModePrefix)) {
    Prefs only;
    // "dm-mode-mini" yields the mode "mini". If set refuses it, the check marks are put back to
    // the settings in force.
    only.mode = id.substr(std::string_view(kModePrefix).size());
    if (!set(only)) sync_tray(settings());
    return;
  }
  if (id == kStandbyItem) {
    // The lambda captures nothing: a coroutine reads captures from the lambda object, which may be
    // gone once it has been suspended.
    desk().spawn([]() -> rt::Task<void> {
      const auto opened = co_await checked_standby_open();
      if (opened) co_return;
      Desk& d = desk();
      (void)d.open_main();
      d.emit("", "app-lock-refused", Json(opened.error()));
      sync_tray(settings());
    }());
  }
}

void sync_tray(const Settings& s) {
  // The marks need a registered tray, but the badge below is refreshed either way, after the tray
  // lock has been released.
  state().with_tray([&](TrayHandle&) {
    for (const auto& m : kModeLabels)
      (void)desk().tray_checked(std::string(kModePrefix) + m.mode, s.mode == m.mode);
  });
  desk().mini_badge();
}

void on_snapshot() {
  if (!state().registered()) return;
  const Settings s = settings();
  Desk& d = desk();
  // One snapshot serves the standby window, the locked main window and the tray, so they all show
  // the same figures.
  const Json snap = d.snapshot();
  if (d.has_window(kStandbyLabel)) d.emit(kStandbyLabel, "standby-snapshot", snap);
  if (d.is_locked()) d.emit("main", "app-lock-snapshot", snap);
  const TrayLines lines = tray_lines(snap, s);
  state().with_tray([&](TrayHandle& tray) {
    // The "alerts" text is the mini window's badge to write.
    if (s.tray_text != "alerts") (void)d.tray_text(lines.title);
    if (s.mode != "window") {
      const std::array<const std::string*, 3> texts = {&lines.status, &lines.balance, &lines.alerts};
      if (tray.rows_shown) {
        for (std::size_t i = 0; i < texts.size(); ++i) (void)d.tray_label(kRowIds[i], *texts[i]);
        return;
      }
      bool all = true;
      for (std::size_t i = 0; i < kRowIds.size(); ++i) {
        app::TrayEntry row;
        row.id = kRowIds[i];
        if (i < texts.size()) {
          row.kind = app::TrayEntry::Kind::item;
          row.label = *texts[i];
          row.enabled = false;
        } else {
          row.kind = app::TrayEntry::Kind::separator;
        }
        // An entry left from a half-failed try is taken out first.
        (void)d.tray_remove(row.id);
        // The insert stands before the && so that the remaining rows are still tried after one
        // fails. One failure keeps rows_shown false, and the next snapshot starts over.
        all = d.tray_insert(i, row) && all;
      }
      tray.rows_shown = all;
    } else if (tray.rows_shown) {
      bool all = true;
      for (const char* id : kRowIds) all = d.tray_remove(id) && all;
      // If a removal fails, the rows still count as shown, so the next snapshot in window mode
      // tries again.
      tray.rows_shown = !all;
    }
  });
}

}  // namespace display_mode
