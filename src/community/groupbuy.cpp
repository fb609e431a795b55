#include "community/groupbuy.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string_view>

#include <nlohmann/json.hpp>
#include <openssl/rand.h>

#include "common/hex.h"
#include "common/jsonnum.h"
#include "common/sat.h"
#include "common/text.h"
#include "community/json_store.h"
#include "host/paths.h"
#include "shell/lib.h"

namespace groupbuy {

std::mutex LOCK;

namespace {

constexpr std::int64_t kWaitCap = 500;
constexpr std::int64_t kDefaultWindowHours = 24;
constexpr std::int64_t kMaxWindowHours = 336;
constexpr std::size_t kNameChars = 30;

std::filesystem::path file() { return paths::app_file("groupbuy.json"); }

Json fresh() {
  return Json{{"paid", Json::array()}, {"wait", Json::array()}, {"ship", Json::object()},
              {"window_h", kDefaultWindowHours}, {"next_id", 1}};
}

std::string text_of(const Json& obj, const char* key) {
  if (!obj.is_object()) return {};
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The list under `key`, made a list first when it is missing or something else.
Json& arr(Json& state, const char* key) {
  Json& v = state[key];
  if (!v.is_array()) v = Json::array();
  return v;
}

const Json& list_of(const Json& state, const char* key) {
  static const Json empty = Json::array();
  if (!state.is_object()) return empty;
  auto it = state.find(key);
  return it != state.end() && it->is_array() ? *it : empty;
}

// "YYYY-MM-DD" (blanks around allowed) as year × 10 000 + month × 100 + day.
std::optional<std::int64_t> parse_ymd(std::string_view raw) {
  const std::string_view s = text::trim(raw);
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  auto field = [&](std::size_t at, std::size_t n) -> std::optional<int> {
    std::string_view part = s.substr(at, n);
    if (!part.empty() && part.front() == '+') part.remove_prefix(1);
    int v = 0;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), v);
    if (ec != std::errc() || end != part.data() + part.size()) return std::nullopt;
    return v;
  };
  const auto y = field(0, 4), m = field(5, 2), d = field(8, 2);
  if (!y || !m || !d || *y < 2000 || *y > 2999 || *m < 1 || *m > 12 || *d < 1 || *d > 31) return std::nullopt;
  return std::int64_t{*y} * 10'000 + *m * 100 + *d;
}

struct Terms {
  std::int64_t pickup;
  std::int64_t deadline;
};

// A menu entry is a group-buy item when its "group" has readable "pickup" and
// "deadline" dates with the deadline not after the pickup.
std::optional<Terms> terms_of(const Json& entry) {
  if (!entry.is_object()) return std::nullopt;
  auto g = entry.find("group");
  if (g == entry.end() || !g->is_object()) return std::nullopt;
  const Json& pickup = g->value("pickup", Json());
  const Json& deadline = g->value("deadline", Json());
  if (!pickup.is_string() || !deadline.is_string()) return std::nullopt;
  const auto p = parse_ymd(pickup.get<std::string>());
  const auto d = parse_ymd(deadline.get<std::string>());
  if (!p || !d || *p < *d) return std::nullopt;
  return Terms{*p, *d};
}

// The first menu entry of that name; names match byte for byte.
const Json* menu_entry(const Json& menu, const std::string& name) {
  if (!menu.is_array()) return nullptr;
  for (const Json& entry : menu)
    if (text_of(entry, "name") == name) return &entry;
  return nullptr;
}

bool active(const Json& entry) {
  const std::string state = text_of(entry, "state");
  return state == "waiting" || state == "offered";
}

std::string token() {
  std::array<unsigned char, 16> bytes{};
  RAND_bytes(bytes.data(), static_cast<int>(bytes.size()));
  return hex::encode(std::span<const std::uint8_t>(bytes.data(), bytes.size()));
}

std::size_t utf8_length(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// C0 controls, DEL and the C1 controls (U+0080..U+009F, 0xC2 0x80..0x9F in UTF-8).
bool has_control(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7F) return true;
    if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) <= 0x9F) return true;
  }
  return false;
}

std::string without_controls(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7F) continue;
    if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) <= 0x9F) {
      ++i;
      continue;
    }
    out += s[i];
  }
  return out;
}

std::string first_chars(std::string_view s, std::size_t n) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (chars == n) return std::string(s.substr(0, i));
      ++chars;
    }
  }
  return std::string(s);
}

std::int64_t qty_of(const Json& entry) { return jsonnum::member_i64(entry, "qty").value_or(1); }

// Offers running out become "expired"; then each open group buy's free stock
// goes to its waiting entries strictly in line: an entry that does not fit
// holds back everyone behind it.
void tick(Json& state, const Json& menu, std::int64_t today, std::int64_t now) {
  const std::int64_t window =
      std::clamp<std::int64_t>(jsonnum::member_i64(state, "window_h").value_or(kDefaultWindowHours), 1,
                               kMaxWindowHours);
  Json& wait = arr(state, "wait");
  for (Json& entry : wait)
    if (text_of(entry, "state") == "offered" && jsonnum::member_i64(entry, "until").value_or(0) <= now)
      entry["state"] = "expired";
  if (!menu.is_array()) return;
  for (const Json& item : menu) {
    const auto terms = terms_of(item);
    if (!terms || terms->deadline < today) continue;
    const std::string name = text_of(item, "name");
    std::int64_t free = std::max<std::int64_t>(0, jsonnum::member_i64(item, "stock").value_or(0));
    for (const Json& entry : wait)
      if (text_of(entry, "item") == name && text_of(entry, "state") == "offered") free = sat::sub(free, qty_of(entry));
    for (Json& entry : wait) {
      if (text_of(entry, "item") != name || text_of(entry, "state") != "waiting") continue;
      if (free <= 0) break;
      const std::int64_t q = qty_of(entry);
      if (q > free) break;
      free -= q;
      entry["state"] = "offered";
      entry["until"] = sat::add(now, window * 3600);
    }
  }
}

// The state a writer works on; a damaged file is moved aside first.
Result<Json> load_for_change() {
  json_store::Loaded loaded = json_store::load(file());
  if (loaded.damaged) {
    if (auto aside = json_store::set_aside(file(), json_store::now_unix()); !aside)
      return fail("공동구매 기록을 저장하지 못했습니다: " + aside.error());
  }
  if (loaded.doc && loaded.doc->is_object()) return std::move(*loaded.doc);
  return fresh();
}

Result<void> save(const Json& state) {
  if (auto saved = json_store::save(file(), state); !saved)
    return fail("공동구매 기록을 저장하지 못했습니다: " + saved.error());
  return {};
}

void log_unsaved(const char* what, const std::string& why) {
  std::fprintf(stderr, "[phone] group buy %s not stored: %s\n", what, why.c_str());
}

}  // namespace

Json load() {
  json_store::Loaded loaded = json_store::load(file());
  if (loaded.doc && loaded.doc->is_object()) return std::move(*loaded.doc);
  return fresh();
}

Json adjusted_menu_with(const Json& state, const Json& menu) {
  Json out = menu;
  if (!out.is_array()) return out;
  const Json& paid = list_of(state, "paid");
  for (Json& item : out) {
    if (!terms_of(item)) continue;
    const auto stock = jsonnum::member_i64(item, "stock");
    if (!stock) continue;
    const std::string name = text_of(item, "name");
    std::int64_t sold = 0;
    for (const Json& line : paid)
      if (text_of(line, "item") == name && !jsonnum::member_true(line, "refunded"))
        sold = sat::add(sold, jsonnum::member_i64(line, "qty").value_or(0));
    item["stock"] = std::max<std::int64_t>(0, sat::sub(*stock, sold));
  }
  return out;
}

Result<void> can_order(const Json& menu, const Json& items, std::int64_t today) {
  if (!menu.is_array() || !items.is_array()) return {};
  for (const Json& line : items) {
    const std::string name = text_of(line, "name");
    const Json* entry = menu_entry(menu, name);
    if (!entry) continue;
    const auto terms = terms_of(*entry);
    if (terms && today > terms->deadline) return fail("「" + name + "」 공동구매는 마감됐어요.");
  }
  return {};
}

void link_order(const std::string& addr, std::int64_t id, const std::string& key) {
  std::lock_guard guard(LOCK);
  Result<Json> state = load_for_change();
  if (!state) return log_unsaved("link", state.error());
  bool found = false;
  for (const Json& entry : list_of(*state, "wait")) {
    if (jsonnum::member_i64(entry, "id") != id || text_of(entry, "key") != key) continue;
    found = text_of(entry, "state") == "offered";
    break;
  }
  if (!found) return;
  Json& links = (*state)["links"];
  if (!links.is_object()) links = Json::object();
  links[addr] = id;
  if (auto saved = save(*state); !saved) log_unsaved("link", saved.error());
}

Result<void> record_paid(const Json& menu, const Json& sale_row) {
  std::lock_guard guard(LOCK);
  Result<Json> loaded = load_for_change();
  if (!loaded) {
    log_unsaved("lines", loaded.error());
    return fail(loaded.error());
  }
  Json& state = *loaded;
  const std::string address = text_of(sale_row, "address");
  if (address.empty()) return {};
  const std::int64_t at = jsonnum::member_i64(sale_row, "at").value_or(0);
  const Json rvn_value = sale_row.is_object() ? sale_row.value("rvn", Json()) : Json();
  const double rvn = rvn_value.is_number() ? rvn_value.get<double>() : 0.0;
  const Json lines = sale_row.is_object() && sale_row.contains("items") && sale_row["items"].is_array()
                         ? sale_row["items"]
                         : Json::array();
  auto qty_of_line = [](const Json& line) {
    return std::max<std::int64_t>(0, jsonnum::member_i64(line, "qty").value_or(1));
  };
  std::int64_t total = 0;
  for (const Json& line : lines) total = sat::add(total, qty_of_line(line));

  Json& paid = arr(state, "paid");
  if (menu.is_array()) {
    for (const Json& line : lines) {
      const std::string name = text_of(line, "name");
      const Json* entry = menu_entry(menu, name);
      if (!entry || !terms_of(*entry)) continue;
      const bool recorded = std::any_of(paid.begin(), paid.end(), [&](const Json& p) {
        return text_of(p, "order") == address && text_of(p, "item") == name;
      });
      if (recorded) continue;  // a second settlement of the same order adds nothing
      const std::int64_t qty = qty_of_line(line);
      const double share =
          total > 0 ? std::round(static_cast<double>(qty) * rvn / static_cast<double>(total) * 1e8) / 1e8 : 0.0;
      paid.push_back(Json{{"order", address}, {"item", name},      {"qty", qty},        {"rvn", share},
                          {"address", address}, {"at", at}, {"refunded", false}});
    }
  }
  std::optional<std::int64_t> wait_id = jsonnum::member_i64(sale_row, "wait_id");
  if (!wait_id) {
    auto links = state.find("links");
    if (links != state.end() && links->is_object()) wait_id = jsonnum::member_i64(*links, address.c_str());
  }
  if (wait_id) {
    for (Json& entry : arr(state, "wait")) {
      if (jsonnum::member_i64(entry, "id") != *wait_id || text_of(entry, "state") != "offered") continue;
      entry["state"] = "paid";
      entry["order"] = address;
    }
  }
  // The sweep that pays the order goes on whatever this answers; the log
  // keeps a lost line from going unnoticed.
  Result<void> saved = save(state);
  if (!saved) log_unsaved("lines", saved.error());
  return saved;
}

Result<bool> gb_refund_mark(const std::string& order, const std::string& item) {
  std::lock_guard guard(LOCK);
  Result<Json> loaded = load_for_change();
  if (!loaded) return fail(loaded.error());
  Json& state = *loaded;
  bool found = false;
  for (Json& line : arr(state, "paid")) {
    if (!line.is_object() || text_of(line, "order") != order || text_of(line, "item") != item) continue;
    line["refunded"] = true;
    found = true;
  }
  if (auto saved = save(state); !saved) return fail(saved.error());
  return found;
}

Result<Json> public_wait_add(const Json& menu, const std::string& item, std::int64_t qty, const std::string& name,
                             const std::string& contact, std::int64_t today, std::int64_t now) {
  std::lock_guard guard(LOCK);
  const Json* entry = menu_entry(menu, item);
  const auto terms = entry ? terms_of(*entry) : std::nullopt;
  if (!terms) return fail("공동구매 품목이 아니에요.");
  if (terms->deadline < today) return fail("마감된 공동구매예요.");
  if (qty < 1 || qty > 99) return fail("수량을 1~99 사이로 적어 주세요.");
  const std::string reach(text::trim(contact));
  const std::size_t reach_chars = utf8_length(reach);
  if (reach_chars < 3 || reach_chars > 60 || has_control(reach))
    return fail("결제 차례를 알려 드릴 연락처를 적어 주세요.");
  const std::string called = first_chars(without_controls(text::trim(name)), kNameChars);

  Result<Json> loaded = load_for_change();
  if (!loaded) return fail(loaded.error());
  Json& state = *loaded;
  const Json& line = list_of(state, "wait");
  const auto in_line = std::count_if(line.begin(), line.end(),
                                     [&](const Json& e) { return text_of(e, "item") == item && active(e); });
  if (in_line >= kWaitCap) return fail("대기 신청이 너무 많아요. 가게에 직접 물어봐 주세요.");

  const std::int64_t id = std::max<std::int64_t>(1, jsonnum::member_i64(state, "next_id").value_or(1));
  state["next_id"] = sat::add(id, 1);
  const std::string key = token();
  // Taken only now: adding a key to the state may move its other members.
  arr(state, "wait").push_back(Json{{"id", id},         {"key", key},       {"item", item}, {"qty", qty},
                      {"name", called},   {"contact", reach}, {"at", now},    {"state", "waiting"}});
  tick(state, adjusted_menu_with(state, menu), today, now);
  if (auto saved = save(state); !saved) return fail(saved.error());
  return Json{{"id", id}, {"key", key}};
}

std::optional<Json> public_wait_state(std::int64_t id, const std::string& key) {
  const Json state = load();
  const Json& wait = list_of(state, "wait");
  for (std::size_t i = 0; i < wait.size(); ++i) {
    const Json& entry = wait[i];
    if (jsonnum::member_i64(entry, "id") != id || text_of(entry, "key") != key) continue;
    Json position;
    if (active(entry)) {
      const std::string item = text_of(entry, "item");
      std::int64_t ahead = 0;
      for (std::size_t j = 0; j < i; ++j)
        if (text_of(wait[j], "item") == item && active(wait[j])) ++ahead;
      position = ahead + 1;
    }
    return Json{{"item", entry.value("item", Json())},
                {"qty", entry.value("qty", Json())},
                {"state", entry.value("state", Json())},
                {"until", entry.value("until", Json())},
                {"position", position}};
  }
  return std::nullopt;
}

Result<void> public_wait_cancel(std::int64_t id, const std::string& key) {
  std::lock_guard guard(LOCK);
  Result<Json> loaded = load_for_change();
  if (!loaded) return fail(loaded.error());
  Json& state = *loaded;
  Json& wait = arr(state, "wait");
  auto entry = std::find_if(wait.begin(), wait.end(),
                            [&](const Json& e) { return jsonnum::member_i64(e, "id") == id; });
  if (entry == wait.end() || text_of(*entry, "key") != key) return fail("그런 대기 신청이 없어요.");
  if (text_of(*entry, "state") == "paid")
    return fail("결제한 예약은 취소할 수 없어요. 못 가시면 다른 분께 넘길 수 있어요.");
  if (active(*entry)) (*entry)["state"] = "cancelled";
  return save(state);
}

std::optional<Json> public_ship(const std::string& addr) {
  const Json state = load();
  auto ship = state.find("ship");
  if (ship == state.end() || !ship->is_object()) return std::nullopt;
  auto record = ship->find(addr);
  if (record == ship->end()) return std::nullopt;
  return *record;
}

void register_commands(lib::Table& table) {
  table.sync("gb_refund_mark", {"order", "item"}, [](std::string order, std::string item) -> Result<Json> {
    auto marked = gb_refund_mark(order, item);
    if (!marked) return fail(std::move(marked.error()));
    return Json(*marked);
  });
}

}  // namespace groupbuy
