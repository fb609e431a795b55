/*
 * Keeps group-buy sales in groupbuy.json: paid lines, a waiting list for each item, and parcel
 * numbers. A change takes LOCK, loads the state, edits it and saves it, while public pages read a
 * kept view without the lock. Remaining stock is worked out, not stored: the menu's number less
 * paid lines that were not refunded and, for an order, less running offers. tick ends old offers
 * and hands free units to those waiting, and a payment turns an offer into paid. Paid orders that
 * could not be saved stay queued in memory until a later write succeeds.
 */
#include "community/groupbuy.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include <openssl/rand.h>

#include "common/atomic_file.h"
#include "common/file_ops.h"
#include "common/file_stamp.h"
#include "common/hex.h"
#include "common/json.h"
#include "common/jsonnum.h"
#include "common/sat.h"
#include "common/text.h"
#include "community/json_store.h"
#include "host/paths.h"
#include "shell/lib.h"
#include "shop/shop.h"

namespace groupbuy {

// Held from load to save by the functions that change the file, so that two changes cannot
// overwrite each other. It is not recursive: functions that are handed the state, such as tick and
// wait_cancel, do not take it, and a caller already holding it must not call those that do.
std::mutex LOCK;

namespace {

namespace fs = std::filesystem;

// Counts the waiting and offered entries of one item; entries that have ended do not use up
// places.
constexpr std::int64_t kWaitCap = 500;
constexpr std::int64_t kDefaultWindowHours = 24;
constexpr std::int64_t kMaxWindowHours = 336;
constexpr std::size_t kNameChars = 30;
// Final entries (expired, cancelled, paid) are kept a month for the
// customer's status page, and never more than this many at once.
constexpr std::int64_t kFinalKeepSeconds = 30 * 24 * 3600;
constexpr std::size_t kFinalCap = 2000;

file_ops::Slot g_ops;
file_ops::Ops& ops() {
  return g_ops.get();
}

// Paid orders whose lines are not in the file yet, with the menu they were
// paid against; guarded by LOCK.
std::vector<std::pair<Json, Json>> g_owed;

fs::path file() {
  return paths::app_file("groupbuy.json");
}

// The state used when there is no usable file. It has no "links" object; link_order makes that
// when the first offer is tied to an order.
Json fresh() {
  return Json{{"paid", Json::array()},
              {"wait", Json::array()},
              {"ship", Json::object()},
              {"window_h", kDefaultWindowHours},
              {"next_id", 1}};
}

// Absent, wrongly typed and empty all read as "". Where an empty argument must not match an entry
// that lacks the field, callers also test that the field is a string.
std::string gb_text(const Json& obj, const char* key) {
  if (!obj.is_object()) return {};
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Returns a copy, with null for a missing key, so the result can go straight into an answer.
Json gb_copy(const Json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? Json(nullptr) : *it;
}

// The reference leads into the state, or to one shared empty array when the key is missing or no
// array. It must not be used after that list has been replaced.
const Json& gb_list(const Json& state, const char* key) {
  static const Json empty = Json::array();
  if (!state.is_object()) return empty;
  auto it = state.find(key);
  return it != state.end() && it->is_array() ? *it : empty;
}

// The first item of that name wins, and the pointer is good only as long as the menu it was found
// in.
const Json* gb_menu_item(const Json& menu, const std::string& name) {
  if (!menu.is_array()) return nullptr;
  for (const Json& item : menu)
    if (gb_text(item, "name") == name) return &item;
  return nullptr;
}

// Active entries hold a place in line: they count towards kWaitCap and towards the position shown
// to a customer.
bool gb_active(const Json& entry) {
  const std::string state = gb_text(entry, "state");
  return state == "waiting" || state == "offered";
}

bool gb_final(const Json& entry) {
  const std::string state = gb_text(entry, "state");
  return state == "expired" || state == "cancelled" || state == "paid";
}

// An entry without a readable quantity stands for one unit, so a damaged entry still takes up
// stock instead of passing as free.
std::int64_t gb_qty_or_one(const Json& entry) {
  return jsonnum::member_i64(entry, "qty").value_or(1);
}

// Counts the bytes that do not continue a character (10xxxxxx), which gives code points for valid
// UTF-8: "가a" has 4 bytes and counts 2.
std::size_t utf8_length(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// C0 controls, DEL and the C1 controls (U+0080..U+009F, 0xC2 0x80..0x9F in UTF-8).
std::size_t control_at(std::string_view s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x20 || c == 0x7F) return 1;
  if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
      static_cast<unsigned char>(s[i + 1]) <= 0x9F)
    return 2;
  return 0;
}

bool has_control(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i)
    if (control_at(s, i)) return true;
  return false;
}

std::string without_controls(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    // Moves on by the whole length of the control, since dropping just the first byte of a
    // two-byte C1 control would leave a broken character behind.
    if (const std::size_t n = control_at(s, i)) {
      i += n;
      continue;
    }
    out += s[i++];
  }
  return out;
}

std::string first_chars(std::string_view s, std::size_t n) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      // The cut falls before the first byte of character n + 1, so no character is split. With n =
      // 2, "가나다" keeps its first 6 bytes.
      if (chars == n) return std::string(s.substr(0, i));
      ++chars;
    }
  }
  return std::string(s);
}

// --- The file ---------------------------------------------------------------

enum class Read { ok, missing, damaged, unreadable };

struct Loaded {
  Read how = Read::missing;
  Json state;
  int error = 0;  // errno, when unreadable
};

// Each failing case still carries a fresh state, so a reader that only wants something to show can
// use it. The field `how` is what keeps load_for_change from writing such a state over a file it
// could not read.
Loaded read_state() {
  std::string text;
  const int r = ops().read(file(), &text);
  if (r == -ENOENT) return {Read::missing, fresh(), 0};
  if (r < 0) return {Read::unreadable, fresh(), -r};
  // Parsing without exceptions gives a discarded value for bad text. Valid JSON that is not an
  // object counts as damaged too, because later code looks up keys in it.
  Json doc = Json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return {Read::damaged, fresh(), 0};
  return {Read::ok, std::move(doc), 0};
}

// Counts this process's writes and set-asides of the file, so the kept view
// is dropped even when a change leaves the file's stamp as it was.
std::atomic<std::uint64_t> g_writes{0};

// The state as last read, with what it was read under: customers' menu pages
// read it on every request.
file_stamp::KeptCopy<Json>& kept() {
  // Made once and not deleted, so its destructor does not run at program exit.
  static auto* view = new file_stamp::KeptCopy<Json>;
  return *view;
}

// Moves a file that holds no JSON object out of the way, so the shop can
// still recover what it held; the next save starts a fresh state.
Result<void> set_aside() {
  auto moved = json_store::set_aside_through(ops(), file(), json_store::now_unix());
  // Counted whether or not the move succeeded, so a kept view cannot outlive a file that may have
  // moved.
  g_writes.fetch_add(1);
  return moved;
}

// The state a change works on. A damaged file goes aside first; a file that
// cannot be read at all refuses the change, so it is never written over.
Result<Json> load_for_change() {
  Loaded loaded = read_state();
  switch (loaded.how) {
    case Read::ok:
    case Read::missing:
      return std::move(loaded.state);
    case Read::damaged:
      // If the damaged file cannot be moved away the change is refused, because the save that
      // follows would destroy what it still held.
      if (auto aside = set_aside(); !aside) return fail(aside.error());
      return std::move(loaded.state);
    case Read::unreadable:
      break;
  }
  return fail(file_ops::describe(loaded.error));
}

// --- Carriers ---------------------------------------------------------------

struct Carrier {
  const char* name;
  const char* setting;
  const char* host;
  const char* path;
};

// The first field is the exact name gb_ship_set has to be given, and the board offers these same
// names. Each path ends where the parcel number is appended.
constexpr std::array<Carrier, 5> kCarriers{{
    {"CJ대한통운", "SABLEWICK_TRACK_CJ_HOST", "trace.cjlogistics.com", "/next/tracking.html?wblNo="},
    {"우체국", "SABLEWICK_TRACK_EPOST_HOST", "service.epost.go.kr",
     "/trace.RetrieveDomRigiTraceList.comm?sid1="},
    {"롯데택배", "SABLEWICK_TRACK_LOTTE_HOST", "www.lotteglogis.com",
     "/home/reservation/tracking/linkView?InvNo="},
    {"한진택배", "SABLEWICK_TRACK_HANJIN_HOST", "www.hanjin.com",
     "/kor/CMS/DeliveryMgr/WaybillResult.do?mCode=MN038&schLang=KR&wblnumText2="},
    {"로젠택배", "SABLEWICK_TRACK_LOGEN_HOST", "www.ilogen.com", "/web/personal/trace/"},
}};

// A host name with an optional port; anything else in the setting is ignored
// in favour of the default, so a link always points where its carrier is.
bool plain_host(std::string_view h) {
  if (h.empty() || h.size() > 253) return false;
  return std::all_of(h.begin(), h.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-' || c == ':';
  });
}

// The setting is read from the environment at each call. A value that fails plain_host falls back
// silently to the built-in host.
std::string carrier_host(const Carrier& c) {
  const char* set = std::getenv(c.setting);
  if (set) {
    const std::string_view h = text::trim(set);
    if (plain_host(h)) return std::string(h);
  }
  return c.host;
}

// An unknown carrier gives null, so the parcel is still recorded, just without a link. The number
// is appended as it is, and gb_ship_set passes digits only.
Json tracking_url(const std::string& carrier, const std::string& digits) {
  for (const Carrier& c : kCarriers)
    if (carrier == c.name) return "https://" + carrier_host(c) + c.path + digits;
  return nullptr;
}

// --- Paid lines ---------------------------------------------------------------

// Writes one paid order into the state; running it again adds nothing.
void apply_paid(Json& state, const Json& menu, const Json& order) {
  const std::string address = gb_text(order, "address");
  // The address identifies the order; without it a second run could not tell that the lines are
  // already there.
  if (address.empty()) return;
  const std::int64_t at = jsonnum::member_i64(order, "at").value_or(0);
  const Json rvn_value = gb_copy(order, "rvn");
  const double rvn = rvn_value.is_number() ? rvn_value.get<double>() : 0.0;
  const Json lines = order.is_object() && order.contains("items") && order["items"].is_array()
                         ? order["items"]
                         : Json::array();
  auto qty_of_line = [](const Json& line) {
    // A negative quantity counts as 0, so it can neither lower the total nor turn a share
    // negative.
    return std::max<std::int64_t>(0, jsonnum::member_i64(line, "qty").value_or(1));
  };
  std::int64_t total = 0;
  // The total covers the whole cart, ordinary items included, because the payment was made for all
  // of it and the shares below are parts of that sum.
  for (const Json& line : lines)
    total = sat::add(total, qty_of_line(line));

  // Lines of one item count together: a cart may carry an item twice.
  std::vector<std::pair<std::string, std::int64_t>> per_item;
  if (menu.is_array()) {
    for (const Json& line : lines) {
      const std::string name = gb_text(line, "name");
      const Json* item = gb_menu_item(menu, name);
      // Lines for ordinary menu items, unknown names and items without valid group-buy settings
      // are not recorded here.
      if (!item || !spec_of(*item)) continue;
      auto same =
          std::find_if(per_item.begin(), per_item.end(), [&](const auto& p) { return p.first == name; });
      if (same == per_item.end())
        per_item.emplace_back(name, qty_of_line(line));
      else
        same->second = sat::add(same->second, qty_of_line(line));
    }
  }
  Json& paid = arr(state, "paid");
  for (const auto& [name, qty] : per_item) {
    // Order and item together identify a paid line. This test makes a repeated run harmless and
    // also keeps a refund mark set in the meantime.
    const bool recorded = std::any_of(paid.begin(), paid.end(), [&](const Json& p) {
      return gb_text(p, "order") == address && gb_text(p, "item") == name;
    });
    if (recorded) continue;
    // The item's part of the payment by quantity, rounded to 8 decimals: 2 of 3 units in an order
    // of 10 give 6.66666667. A total of 0 gives 0 and avoids the division.
    const double share =
        total > 0 ? std::round(static_cast<double>(qty) * rvn / static_cast<double>(total) * 1e8) / 1e8 : 0.0;
    paid.push_back(Json{
        {"order", address}, {"item", name}, {"qty", qty}, {"rvn", share}, {"at", at}, {"refunded", false}});
  }

  std::optional<std::int64_t> wait_id = jsonnum::member_i64(order, "wait_id");
  // An id carried by the order itself comes first; otherwise the link stored by link_order under
  // the same address is used. Without either, the order did not come from the waiting list.
  if (!wait_id) {
    auto links = state.find("links");
    if (links != state.end() && links->is_object()) wait_id = jsonnum::member_i64(*links, address.c_str());
  }
  if (!wait_id) return;
  for (Json& entry : arr(state, "wait")) {
    // Only a standing offer becomes paid. An entry already expired or cancelled keeps its state,
    // while the paid lines above are recorded all the same.
    if (jsonnum::member_i64(entry, "id") != *wait_id || gb_text(entry, "state") != "offered") continue;
    entry["state"] = "paid";
    entry["order"] = address;
  }
}

void keep_owed(const Json& menu, const Json& order) {
  const std::string address = gb_text(order, "address");
  // One address has at most one place in the queue: a second report of the same order replaces the
  // first, so retries do not make the queue grow.
  for (auto& [m, o] : g_owed)
    if (gb_text(o, "address") == address) {
      m = menu;
      o = order;
      return;
    }
  g_owed.emplace_back(menu, order);
}

void report_owed(const std::string& why) {
  std::fprintf(stderr, "[phone] group-buy lines of %zu paid order(s) not stored yet: %s\n", g_owed.size(),
               why.c_str());
  std::fflush(stderr);
}

// Drops final entries a month old, then the oldest final ones past the cap.
void prune(Json& wait, std::int64_t now) {
  Json kept = Json::array();
  std::size_t finals = 0;
  for (Json& entry : wait) {
    if (gb_final(entry)) {
      // The age counts from the later of the request and the end of its offer. An entry cancelled
      // while still waiting has no "until" and is measured from "at" alone.
      const std::int64_t last = std::max(jsonnum::member_i64(entry, "at").value_or(0),
                                         jsonnum::member_i64(entry, "until").value_or(0));
      if (sat::add(last, kFinalKeepSeconds) <= now) continue;
      ++finals;
    }
    kept.push_back(std::move(entry));
  }
  if (finals > kFinalCap) {
    // New entries are appended, so the front of the list holds the earliest requests. With 2,003
    // final entries the first three are dropped, and active entries between them stay in their
    // order.
    std::size_t drop = finals - kFinalCap;
    Json capped = Json::array();
    for (Json& entry : kept) {
      if (drop > 0 && gb_final(entry)) {
        --drop;
        continue;
      }
      capped.push_back(std::move(entry));
    }
    kept = std::move(capped);
  }
  wait = std::move(kept);
}

Json item_view(const Json& state, const Json& item, const GroupBuySpec& spec, std::int64_t today) {
  const std::string name = gb_text(item, "name");
  // The sum takes in refunded lines too, unlike the stock calculation, so marking refunds does not
  // change whether the minimum was reached.
  std::int64_t paid_qty = 0;
  Json orders = Json::array(), refunds = Json::array(), waiting = Json::array();
  const Json& ship = state.contains("ship") && state["ship"].is_object() ? state["ship"] : Json::object();
  std::vector<const Json*> lines;
  for (const Json& line : gb_list(state, "paid"))
    if (line.is_object() && line.contains("item") && line["item"].is_string() && line["item"] == name)
      lines.push_back(&line);
  for (const Json* line : lines)
    paid_qty = sat::add(paid_qty, jsonnum::member_i64(*line, "qty").value_or(0));
  // The item comes from the adjusted menu, so its stock already has paid and unrefunded units
  // taken off. Units held by offers are not taken off here.
  const std::int64_t left = std::max<std::int64_t>(0, jsonnum::member_i64(item, "stock").value_or(0));
  std::string st;
  // The deadline day still belongs to the sale: with 20261025 the item is open or full on that
  // day, and becomes done or short from 20261026.
  if (today > spec.deadline)
    st = paid_qty >= spec.min ? "done" : "short";
  else
    st = left == 0 ? "full" : "open";
  for (const Json* line : lines) {
    const std::string order = gb_text(*line, "order");
    const auto shipped = ship.find(order);
    const bool has_order = line->contains("order") && (*line)["order"].is_string();
    orders.push_back(Json{{"order", gb_copy(*line, "order")},
                          {"qty", gb_copy(*line, "qty")},
                          {"rvn", gb_copy(*line, "rvn")},
                          {"refunded", gb_copy(*line, "refunded")},
                          {"ship", has_order && shipped != ship.end() ? *shipped : Json(nullptr)}});
    // Money is owed back only when the sale ended below its minimum, and only for lines not yet
    // marked by gb_refund_mark.
    if (st == "short" && !jsonnum::member_true(*line, "refunded"))
      refunds.push_back(Json{{"order", gb_copy(*line, "order")},
                             {"qty", gb_copy(*line, "qty")},
                             {"rvn", gb_copy(*line, "rvn")}});
  }
  for (const Json& entry : gb_list(state, "wait")) {
    if (!entry.is_object() || !entry.contains("item") || !entry["item"].is_string() ||
        entry["item"] != name || !gb_active(entry))
      continue;
    waiting.push_back(Json{{"id", gb_copy(entry, "id")},
                           {"qty", gb_copy(entry, "qty")},
                           {"name", gb_copy(entry, "name")},
                           {"contact", gb_copy(entry, "contact")},
                           {"state", gb_copy(entry, "state")},
                           {"until", gb_copy(entry, "until")}});
  }
  return Json{{"item", name},    {"pickup", spec.pickup}, {"deadline", spec.deadline},
              {"min", spec.min}, {"paid_qty", paid_qty},  {"left", left},
              {"state", st},     {"waiting", waiting},    {"refund_due", refunds},
              {"orders", orders}};
}

// The first problem of a menu item's group-buy settings, or nothing.
std::optional<const char*> problem_of(const Json& item) {
  // Gives the owner the reason where spec_of just returns nothing. The tests run in the order the
  // settings depend on each other, since the two dates can be compared only once both have been
  // read.
  const Json g = gb_copy(item, "group");
  const Json pickup = gb_copy(g, "pickup"), deadline = gb_copy(g, "deadline");
  const auto p = pickup.is_string() ? parse_ymd(pickup.get<std::string>()) : std::nullopt;
  if (!p) return "수령일을 2026-11-05 모양으로 적어 주세요.";
  const auto d = deadline.is_string() ? parse_ymd(deadline.get<std::string>()) : std::nullopt;
  if (!d) return "마감일을 2026-10-25 모양으로 적어 주세요.";
  if (*d > *p) return "마감일이 수령일보다 늦어요.";
  // spec_of accepts an item without stock, but tick would count it as zero free units and no one
  // waiting would get an offer, so the board asks for the number.
  if (!jsonnum::member_i64(item, "stock")) return "공동구매는 최대 수량(남은 수량)을 적어야 해요.";
  return std::nullopt;
}

}  // namespace

// --- State ----------------------------------------------------------------------

Json load() {
  // Gives the caller its own copy, which may be changed without touching the view that other
  // readers share.
  return *view();
}

std::uint64_t writes() {
  return g_writes.load();
}

std::shared_ptr<const Json> view_if_current() {
  // Calls a test put in are made every time, so each read goes through them.
  if (&ops() != &file_ops::system()) return nullptr;
  const fs::path f = file();
  const auto stamp = file_stamp::seen(f);
  // Without a stamp, as when the file cannot be examined, there is nothing to compare a kept copy
  // with, so the caller has to read.
  if (!stamp) return nullptr;
  const std::uint64_t writes = g_writes.load();
  return kept().get(f, *stamp, writes);
}

std::shared_ptr<const Json> view() {
  if (auto state = view_if_current()) return state;
  const fs::path f = file();
  // Stamped before the read: a change after it only makes the next reader read again.
  const auto stamp = file_stamp::seen(f);
  const std::uint64_t writes = g_writes.load();
  // Takes no lock, and a missing, damaged or unreadable file shows as a fresh state. Nothing is
  // moved aside here; that is left to changes made under LOCK.
  auto state = std::make_shared<const Json>(read_state().state);
  // Kept under the stamp and count taken before the read. The shared pointer lets a reader finish
  // with its view even after a newer one has replaced it.
  if (&ops() == &file_ops::system() && stamp) {
    kept().put(f, *stamp, writes, state);
  }
  return state;
}

// Takes no lock itself. The temporary name is fixed, so two saves at the same time would write to
// one file; callers hold LOCK from the load onwards.
Result<void> save(const Json& state) {
  const fs::path f = file();
  if (auto made = atomic_file::make_dirs(f.parent_path()); !made) return fail(made.error().message());
  // Ill-formed UTF-8 is replaced while writing; with the default handler one bad byte in a
  // customer's name would make dump throw.
  const std::string body = state.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
  auto replaced = file_ops::replace(ops(), f, f.parent_path() / "groupbuy.json.tmp", body, 0600,
                                    file_ops::Create::truncate);
  // Even a failed replacement may have changed the file before its last step.
  g_writes.fetch_add(1);
  if (!replaced) return fail(file_ops::describe(replaced.error().error));
  return {};
}

// Repairs as it goes: a state that is no object, or a key that is no array, is replaced by an
// empty one. It therefore changes the state even when the caller only wants to look, which gb_list
// avoids.
Json& arr(Json& state, const char* key) {
  if (!state.is_object()) state = Json::object();
  Json& v = state[key];
  if (!v.is_array()) v = Json::array();
  return v;
}

// Draws 16 random bytes and gives them as 32 hex digits. A customer has to show this key together
// with the entry's id to see, cancel or use it.
std::string token() {
  std::array<unsigned char, 16> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) std::abort();  // no safe key can be made
  return hex::encode(std::span<const std::uint8_t>(bytes.data(), bytes.size()));
}

std::optional<std::int64_t> parse_ymd(std::string_view raw) {
  const std::string_view s = text::trim(raw);
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  auto field = [&](std::size_t at, std::size_t n) -> std::optional<int> {
    std::string_view part = s.substr(at, n);
    // One leading plus sign is dropped, and from_chars itself accepts a minus; the range check
    // below then refuses negative values. The field must be used up to its end, so "1a" fails.
    if (!part.empty() && part.front() == '+') part.remove_prefix(1);
    int v = 0;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), v);
    if (part.empty() || ec != std::errc() || end != part.data() + part.size()) return std::nullopt;
    return v;
  };
  const auto y = field(0, 4), m = field(5, 2), d = field(8, 2);
  if (!y || !m || !d || *y < 2000 || *y > 2999 || *m < 1 || *m > 12 || *d < 1 || *d > 31) return std::nullopt;
  // Packs the date so that plain integer comparison follows the calendar: 2026-11-05 becomes
  // 20261105, which is greater than 20261025.
  return std::int64_t{*y} * 10'000 + *m * 100 + *d;
}

// Decides for the whole module whether an item is a group buy. An item whose dates cannot be read,
// or whose pickup lies before its deadline, gives nothing and is treated like an ordinary item;
// equal dates are accepted.
std::optional<GroupBuySpec> spec_of(const Json& item) {
  if (!item.is_object()) return std::nullopt;
  auto g = item.find("group");
  if (g == item.end() || !g->is_object()) return std::nullopt;
  const Json pickup = gb_copy(*g, "pickup"), deadline = gb_copy(*g, "deadline");
  if (!pickup.is_string() || !deadline.is_string()) return std::nullopt;
  const auto p = parse_ymd(pickup.get<std::string>());
  const auto d = parse_ymd(deadline.get<std::string>());
  if (!p || !d || *p < *d) return std::nullopt;
  // A missing minimum means 1, and 0 or less is raised to 1.
  const std::int64_t min = std::max<std::int64_t>(1, jsonnum::member_i64(*g, "min").value_or(1));
  return GroupBuySpec{*p, *d, min};
}

// While calls other than the system's are in place, view neither uses nor fills the kept copy.
file_ops::Ops* use_file_ops(file_ops::Ops* o) {
  return g_ops.use(o);
}

// --- Orders -----------------------------------------------------------------------

Result<void> can_order(const Json& menu, const Json& lines, std::int64_t today) {
  if (!menu.is_array() || !lines.is_array()) return {};
  for (const Json& line : lines) {
    const std::string name = gb_text(line, "name");
    const Json* item = gb_menu_item(menu, name);
    if (!item) continue;
    const auto spec = spec_of(*item);
    // Ordering is still allowed on the deadline day itself. Names that are not on the menu and
    // ordinary items pass, as this check is about the deadline alone.
    if (spec && today > spec->deadline) return fail("「" + name + "」 공동구매는 마감됐어요.");
  }
  return {};
}

Json adjusted_menu_with(const Json& state, const Json& menu) {
  Json out = menu;
  if (!out.is_array()) return out;
  const Json& paid = gb_list(state, "paid");
  for (Json& item : out) {
    // Ordinary items, and group buys without a stock number, keep what the menu says.
    if (!spec_of(item)) continue;
    const auto stock = jsonnum::member_i64(item, "stock");
    if (!stock) continue;
    const std::string name = gb_text(item, "name");
    std::int64_t sold = 0;
    for (const Json& line : paid)
      if (line.is_object() && line.contains("item") && line["item"].is_string() && line["item"] == name &&
          !jsonnum::member_true(line, "refunded"))
        sold = sat::add(sold, jsonnum::member_i64(line, "qty").value_or(0));
    // With a stock of 10, paid lines of 3 and 2, and the 2 refunded, 7 remain. If the owner lowers
    // the stock below what was sold, the result is 0 and not negative.
    item["stock"] = std::max<std::int64_t>(0, sat::sub(*stock, sold));
  }
  return out;
}

Json menu_for_order(const Json& state, const Json& menu, std::int64_t now,
                    const std::optional<WaitRef>& own) {
  // Starts from the stock less paid units and then takes off running offers: 7 left with an offer
  // for 2 leaves 5 for everyone else. Entries still waiting hold nothing back.
  Json out = adjusted_menu_with(state, menu);
  if (!out.is_array()) return out;
  const Json& wait = gb_list(state, "wait");
  for (Json& item : out) {
    if (!spec_of(item)) continue;
    const auto stock = jsonnum::member_i64(item, "stock");
    if (!stock) continue;
    const std::string name = gb_text(item, "name");
    std::int64_t held = 0;
    for (const Json& entry : wait) {
      if (gb_text(entry, "item") != name || gb_text(entry, "state") != "offered") continue;
      if (jsonnum::member_i64(entry, "until").value_or(0) <= now) continue;  // ended; the next tick says so
      // The customer who orders on an offer does not have their own units counted against them. Id
      // and key must both match, so knowing another entry's number frees nothing.
      if (own && jsonnum::member_i64(entry, "id") == own->id && entry.contains("key") &&
          entry["key"].is_string() && entry["key"] == own->key)
        continue;
      held = sat::add(held, std::max<std::int64_t>(0, gb_qty_or_one(entry)));
    }
    item["stock"] = std::max<std::int64_t>(0, sat::sub(*stock, held));
  }
  return out;
}

Result<void> record_paid(const Json& menu, const Json& order) {
  std::lock_guard guard(LOCK);
  // Queued before the file is touched, so an order whose payment is done survives a failed load or
  // save in memory and is written with the next success.
  if (!gb_text(order, "address").empty()) keep_owed(menu, order);
  Result<Json> state = load_for_change();
  if (!state) {
    report_owed(state.error());
    return fail(state.error());
  }
  // Writes the earlier leftovers along with the new order, each against the menu it was paid
  // under, in the order they came in.
  for (const auto& [m, o] : g_owed)
    apply_paid(*state, m, o);
  if (auto saved = save(*state); !saved) {
    report_owed(saved.error());
    return saved;
  }
  // Cleared only after the save succeeded. If the file was in fact written although the save
  // reported a failure, the next run adds nothing twice.
  g_owed.clear();
  return {};
}

// Retries the queue without a new order. True means nothing is left to write, including when the
// queue was empty; false means the orders are still held and the call is worth repeating.
bool record_owed() {
  std::lock_guard guard(LOCK);
  if (g_owed.empty()) return true;
  Result<Json> state = load_for_change();
  if (!state) {
    report_owed(state.error());
    return false;
  }
  for (const auto& [m, o] : g_owed)
    apply_paid(*state, m, o);
  if (auto saved = save(*state); !saved) {
    report_owed(saved.error());
    return false;
  }
  g_owed.clear();
  return true;
}

Result<bool> gb_refund_mark(const std::string& order, const std::string& item) {
  std::lock_guard guard(LOCK);
  Result<Json> loaded = load_for_change();
  if (!loaded) return fail(loaded.error());
  Json& state = *loaded;
  bool found = false;
  for (Json& line : arr(state, "paid")) {
    if (!line.is_object() || gb_text(line, "order") != order || gb_text(line, "item") != item) continue;
    // gb_text reads a missing field as "", so an empty argument would match a line that has no
    // such field. These tests let only real strings match.
    if (!line.contains("order") || !line["order"].is_string() || !line.contains("item") ||
        !line["item"].is_string())
      continue;
    line["refunded"] = true;
    found = true;
  }
  if (auto saved = save(state); !saved) return fail(saved.error());
  // False means that no line matched, which is not an error; marking a line a second time gives
  // true again.
  return found;
}

// --- Waiting list ---------------------------------------------------------------

Json tick(Json& state, const Json& menu, std::int64_t today, std::int64_t now) {
  // The value comes from the file, so it is brought into range before use: 1000 stored hours would
  // count as 336, and 0 as 1.
  const std::int64_t window = std::clamp<std::int64_t>(
      jsonnum::member_i64(state, "window_h").value_or(kDefaultWindowHours), 1, kMaxWindowHours);
  Json offered = Json::array();
  Json& wait = arr(state, "wait");
  // Ended offers expire before stock is counted, so their units can go to the next in line in this
  // same run.
  for (Json& entry : wait)
    if (gb_text(entry, "state") == "offered" && jsonnum::member_i64(entry, "until").value_or(0) <= now)
      entry["state"] = "expired";
  // Runs even when the menu is unusable. It assigns the shortened list back into the same Json, so
  // the reference `wait` stays good for the loops below.
  prune(wait, now);
  if (!menu.is_array()) return offered;
  for (const Json& item : menu) {
    const auto spec = spec_of(item);
    if (!spec || spec->deadline < today) continue;
    const std::string name = gb_text(item, "name");
    // The caller passes the adjusted menu, with paid units already taken off. A plain menu would
    // let sold units be offered again.
    std::int64_t free = std::max<std::int64_t>(0, jsonnum::member_i64(item, "stock").value_or(0));
    for (const Json& entry : wait)
      if (gb_text(entry, "item") == name && gb_text(entry, "state") == "offered")
        free = sat::sub(free, gb_qty_or_one(entry));
    for (Json& entry : wait) {
      if (gb_text(entry, "item") != name || gb_text(entry, "state") != "waiting") continue;
      if (free <= 0) break;
      const std::int64_t q = gb_qty_or_one(entry);
      // The line is kept strictly in order: with 3 free and requests for 2, 2 and 1, the first
      // gets its offer, the second does not fit into the remaining 1, and the third does not
      // overtake it.
      if (q > free) break;
      free -= q;
      entry["state"] = "offered";
      // Fixes the end of the offer now: with a window of 24 hours that is now + 86,400 seconds. A
      // later change of the window leaves it alone.
      entry["until"] = sat::add(now, window * 3600);
      // Copied after state and end are set, so the returned entry already shows both.
      offered.push_back(entry);
    }
  }
  return offered;
}

Result<Json> public_wait_add(const Json& menu, const std::string& item, std::int64_t qty,
                             const std::string& name, const std::string& contact, std::int64_t today,
                             std::int64_t now) {
  std::lock_guard guard(LOCK);
  const Json* found = gb_menu_item(menu, item);
  const auto spec = found ? spec_of(*found) : std::nullopt;
  if (!spec) return fail("공동구매 품목이 아니에요.");
  if (spec->deadline < today) return fail("마감된 공동구매예요.");
  if (qty < 1 || qty > 99) return fail("수량을 1~99 사이로 적어 주세요.");
  const std::string reach(text::trim(contact));
  const std::size_t reach_chars = utf8_length(reach);
  // The contact is refused rather than shortened, since a cut or altered one might no longer reach
  // the customer; the name below is merely cleaned and cut.
  if (reach_chars < 3 || reach_chars > 60 || has_control(reach))
    return fail("결제 차례를 알려 드릴 연락처를 적어 주세요.");
  const std::string called = first_chars(without_controls(text::trim(name)), kNameChars);

  Result<Json> loaded = load_for_change();
  if (!loaded) return fail(loaded.error());
  Json& state = *loaded;
  const Json& line = gb_list(state, "wait");
  // Ended entries of the item do not count, and each item has its own limit. `line` points into
  // the state and is not used again once the state changes below.
  const auto in_line = std::count_if(
      line.begin(), line.end(), [&](const Json& e) { return gb_text(e, "item") == item && gb_active(e); });
  if (in_line >= kWaitCap) return fail("대기 신청이 너무 많아요. 가게에 직접 물어봐 주세요.");

  const std::int64_t id = std::max<std::int64_t>(1, jsonnum::member_i64(state, "next_id").value_or(1));
  // The next number is stored with the state, so ids are not handed out again after old entries
  // have been pruned.
  state["next_id"] = sat::add(id, 1);
  const std::string key = token();
  // The entry goes in before tick runs, without an "until", so it may get an offer at once if
  // units are free and nobody stands before it. Entry, counter and offers are then saved together.
  arr(state, "wait")
      .push_back(Json{{"id", id},
                      {"key", key},
                      {"item", item},
                      {"qty", qty},
                      {"name", called},
                      {"contact", reach},
                      {"at", now},
                      {"state", "waiting"}});
  (void)tick(state, adjusted_menu_with(state, menu), today, now);
  if (auto saved = save(state); !saved) return fail(saved.error());
  return Json{{"id", id}, {"key", key}};
}

std::optional<Json> public_wait_state(std::int64_t id, const std::string& key) {
  // Works on the stored state and runs no tick, so an offer whose time has passed may still read
  // "offered" here; "until" goes along in the answer.
  const Json state = load();
  const Json& wait = gb_list(state, "wait");
  for (std::size_t i = 0; i < wait.size(); ++i) {
    const Json& entry = wait[i];
    if (jsonnum::member_i64(entry, "id") != id || !entry.contains("key") || !entry["key"].is_string() ||
        entry["key"] != key)
      continue;
    Json position;
    // The place belongs to the first entry of that id.
    const auto first = std::find_if(wait.begin(), wait.end(),
                                    [&](const Json& e) { return jsonnum::member_i64(e, "id") == id; });
    // Counts the active entries for the same item before this one: with two ahead the place is 3.
    // An entry that is paid, expired or cancelled has a null position.
    if (gb_active(*first)) {
      std::int64_t ahead = 0;
      for (auto it = wait.begin(); it != first; ++it)
        if (gb_text(*it, "item") == gb_text(*first, "item") && gb_active(*it)) ++ahead;
      position = ahead + 1;
    }
    return Json{{"item", gb_copy(entry, "item")},
                {"qty", gb_copy(entry, "qty")},
                {"state", gb_copy(entry, "state")},
                {"until", gb_copy(entry, "until")},
                {"position", position}};
  }
  return std::nullopt;
}

Result<void> wait_cancel(Json& state, std::int64_t id, const std::optional<std::string>& key) {
  Json& wait = arr(state, "wait");
  auto entry = std::find_if(wait.begin(), wait.end(),
                            [&](const Json& e) { return jsonnum::member_i64(e, "id") == id; });
  if (entry == wait.end()) return fail("그런 대기 신청이 없어요.");
  // No key means that the desk is asking and the id is enough. A wrong key gets the same sentence
  // as an unknown id, so the answer does not reveal that the entry exists.
  if (key && (!entry->contains("key") || !(*entry)["key"].is_string() || (*entry)["key"] != *key))
    return fail("그런 대기 신청이 없어요.");
  const std::string st = gb_text(*entry, "state");
  if (st == "paid") return fail("결제한 예약은 취소할 수 없어요. 못 가시면 다른 분께 넘길 수 있어요.");
  // Cancelling something already cancelled or expired changes nothing and still succeeds, so a
  // repeated press is no error.
  if (st == "waiting" || st == "offered") (*entry)["state"] = "cancelled";
  return {};
}

namespace {

Result<void> cancel_and_save(std::int64_t id, const std::optional<std::string>& key) {
  std::lock_guard guard(LOCK);
  Result<Json> loaded = load_for_change();
  if (!loaded) return fail(loaded.error());
  if (auto cancelled = wait_cancel(*loaded, id, key); !cancelled) return cancelled;
  // No tick is run here, so the units of a cancelled offer pass to the next in line at a later
  // tick, such as when the board is opened.
  return save(*loaded);
}

}  // namespace

Result<void> public_wait_cancel(std::int64_t id, const std::string& key) {
  return cancel_and_save(id, key);
}

Result<void> gb_wait_cancel(std::int64_t id) {
  return cancel_and_save(id, std::nullopt);
}

Result<Json> gb_window_set(std::int64_t hours) {
  // Holds for offers made from now on; an offer already given keeps its end.
  if (hours < 1 || hours > kMaxWindowHours) return fail("1시간에서 14일 사이로 정해 주세요.");
  std::lock_guard guard(LOCK);
  Result<Json> loaded = load_for_change();
  if (!loaded) return fail(loaded.error());
  (*loaded)["window_h"] = hours;
  if (auto saved = save(*loaded); !saved) return fail(saved.error());
  return Json{{"window_h", hours}};
}

void link_order(const std::string& order, std::int64_t id, const std::string& key) {
  std::lock_guard guard(LOCK);
  // Returns nothing to the caller: a failure is only written to the error output. The order then
  // has no stored link, so apply_paid can find the entry only if the order itself carries wait_id.
  Result<Json> state = load_for_change();
  if (!state) {
    std::fprintf(stderr, "[phone] group-buy offer not linked to its order: %s\n", state.error().c_str());
    return;
  }
  for (const Json& entry : gb_list(*state, "wait")) {
    // Id, key and a standing offer are all required, so a customer cannot tie an order to someone
    // else's place in line.
    if (jsonnum::member_i64(entry, "id") != id || !entry.contains("key") || !entry["key"].is_string() ||
        entry["key"] != key || gb_text(entry, "state") != "offered")
      continue;
    Json& links = (*state)["links"];
    if (!links.is_object()) links = Json::object();
    // Stored under the address that apply_paid later looks up as the order's "address"; both must
    // be the same text.
    links[order] = id;
    break;
  }
  if (auto saved = save(*state); !saved)
    std::fprintf(stderr, "[phone] group-buy offer not linked to its order: %s\n", saved.error().c_str());
}

// --- Board and parcels ------------------------------------------------------------

Result<Json> gb_overview(std::int64_t today, std::int64_t now) {
  Json menu = Json::array();
  // The shop is read before LOCK is taken, so the group-buy lock is not held meanwhile.
  if (const Json shop = shop::shop_load(); shop.is_object() && shop.contains("menu")) menu = shop["menu"];

  std::lock_guard guard(LOCK);
  Result<Json> loaded = load_for_change();
  if (!loaded) return fail(loaded.error());
  Json& state = *loaded;
  // A full copy taken before tick, compared at the end to decide whether anything has to be
  // written.
  const Json before = state;
  const Json adjusted = adjusted_menu_with(state, menu);
  Json newly = tick(state, adjusted, today, now);

  Json items = Json::array(), problems = Json::array();
  if (adjusted.is_array())
    for (const Json& item : adjusted)
      if (const auto spec = spec_of(item)) items.push_back(item_view(state, item, *spec, today));
  // Goes over the plain menu and also takes items that spec_of rejected. These are missing from
  // the item list, so this is where the owner learns why.
  if (menu.is_array())
    for (const Json& item : menu)
      if (item.is_object() && item.contains("group"))
        if (const auto why = problem_of(item))
          problems.push_back(Json{{"item", gb_text(item, "name")}, {"why", *why}});

  std::int64_t to_ship = 0;
  const Json& ship = state.contains("ship") && state["ship"].is_object() ? state["ship"] : Json::object();
  // Counts lines, not orders: an order with two group-buy items adds 2 until its parcel is
  // recorded, and then both drop out at once.
  for (const Json& line : gb_list(state, "paid"))
    if (!jsonnum::member_true(line, "refunded") && !ship.contains(gb_text(line, "order"))) ++to_ship;
  std::int64_t refund_due = 0;
  for (const Json& view : items)
    refund_due += static_cast<std::int64_t>(view["refund_due"].size());

  Json board =
      Json{{"items", items},           {"problems", problems},     {"newly_offered", newly},
           {"to_ship", to_ship},       {"refund_due", refund_due}, {"window_h", gb_copy(state, "window_h")},
           {"carriers", Json::array()}};
  for (const Carrier& c : kCarriers)
    board["carriers"].push_back(c.name);
  // Reading the board changes nothing by itself: only what the tick did is
  // written, so a look at the board never rewrites the file.
  if (state != before)
    if (auto saved = save(state); !saved) return fail(saved.error());
  return board;
}

Result<Json> gb_ship_set(const std::string& order, const std::string& carrier, const std::string& number,
                         std::int64_t now) {
  std::lock_guard guard(LOCK);
  const std::string address(text::trim(order));
  if (address.empty()) return fail("주문이 없어요.");
  std::string digits;
  for (char c : number)
    if (c >= '0' && c <= '9') digits += c;
  if (digits.size() < 8 || digits.size() > 20) return fail("송장번호는 숫자 8~20자리예요.");
  Result<Json> loaded = load_for_change();
  if (!loaded) return fail(loaded.error());
  Json& state = *loaded;
  Json& ship = state["ship"];
  if (!ship.is_object()) ship = Json::object();
  const std::string name(text::trim(carrier));
  Json record{{"carrier", name}, {"number", digits}, {"at", now}, {"url", tracking_url(name, digits)}};
  // One parcel for each order: sending again replaces the earlier record, which is how a mistyped
  // number is corrected. The order is not checked against the paid lines.
  ship[address] = record;
  if (auto saved = save(state); !saved) return fail(saved.error());
  return record;
}

std::optional<Json> public_ship(const std::string& order) {
  const Json state = load();
  auto ship = state.find("ship");
  // Asked for by order address alone, without a key, and answered from the kept view. An unknown
  // order and one that has not been sent both give nothing.
  if (ship == state.end() || !ship->is_object()) return std::nullopt;
  auto record = ship->find(order);
  if (record == ship->end()) return std::nullopt;
  return *record;
}

void register_commands(lib::Table& table) {
  // The names in braces follow the order of the lambda's parameters. The public functions,
  // record_paid and link_order are not registered here.
  table.sync("gb_refund_mark", {"order", "item"}, [](std::string order, std::string item) -> Result<Json> {
    auto marked = gb_refund_mark(order, item);
    if (!marked) return fail(std::move(marked.error()));
    return Json(*marked);
  });
  table.sync("gb_wait_cancel", {"id"}, [](std::int64_t id) -> Result<Json> {
    if (auto cancelled = gb_wait_cancel(id); !cancelled) return fail(std::move(cancelled.error()));
    return Json(nullptr);
  });
  table.sync("gb_window_set", {"hours"}, [](std::int64_t hours) { return gb_window_set(hours); });
  table.sync("gb_overview", {"todayYmd", "nowUnix"},
             [](std::int64_t today, std::int64_t now) { return gb_overview(today, now); });
  table.sync("gb_ship_set", {"order", "carrier", "number", "nowUnix"},
             [](std::string order, std::string carrier, std::string number, std::int64_t now) {
               return gb_ship_set(order, carrier, number, now);
             });
}

}  // namespace groupbuy
