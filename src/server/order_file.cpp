#include "server/order_file.h"

#include <cstdio>
#include <limits>
#include <map>
#include <set>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/atomic_file.h"
#include "common/jsonnum.h"
#include "common/sat.h"
#include "host/paths.h"
#include "server/order_book.h"
#include "server/order_routes.h"
#include "shop/ledger.h"
#include "shop/shop.h"
#include "wallet/server_files.h"

namespace server {

std::mutex ORDER_STATE_SAVE;

namespace {

constexpr std::int64_t kDoneKeptSeconds = 604'800;

void say(const std::string& line) {
  std::fprintf(stderr, "[phone] %s\n", line.c_str());
  std::fflush(stderr);
}

// Set when a damaged file could not be moved aside at start: until it is, no
// snapshot may land on top of it.
std::mutex g_damaged_mutex;
std::optional<std::filesystem::path> g_damaged_in_place;

Json optional_json(const auto& value) { return value ? Json(*value) : Json(nullptr); }

// Parses with every object's keys checked for repeats: a repeated key makes
// the whole text unreadable instead of one value silently winning.
std::optional<Json> parse_no_repeats(std::string_view text) {
  std::vector<std::set<std::string>> seen;
  bool repeated = false;
  const Json::parser_callback_t check = [&](int, Json::parse_event_t event, Json& parsed) {
    if (event == Json::parse_event_t::object_start) {
      seen.emplace_back();
    } else if (event == Json::parse_event_t::object_end) {
      if (!seen.empty()) seen.pop_back();
    } else if (event == Json::parse_event_t::key && !seen.empty()) {
      if (!seen.back().insert(parsed.get<std::string>()).second) repeated = true;
    }
    return true;
  };
  Json doc = Json::parse(text.begin(), text.end(), check, /*allow_exceptions=*/false);
  if (doc.is_discarded() || repeated) return std::nullopt;
  return doc;
}

template <class T>
std::optional<T> whole(const Json& value) {
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return std::nullopt;
    return static_cast<T>(v);
  }
  if (value.is_number_integer()) {
    const auto v = value.get<std::int64_t>();
    if (v < static_cast<std::int64_t>(std::numeric_limits<T>::min())) return std::nullopt;
    if (v >= 0 && static_cast<std::uint64_t>(v) > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
      return std::nullopt;
    return static_cast<T>(v);
  }
  return std::nullopt;
}

// A member read by `read`; false when required and missing, or of the wrong type.
template <class T, class Read>
bool take(const Json& obj, const char* key, bool required, std::optional<T>& out, Read read) {
  const auto found = obj.find(key);
  if (found == obj.end() || found->is_null()) return !required;
  out = read(*found);
  return out.has_value();
}

std::optional<std::string> text_of(const Json& v) {
  if (!v.is_string()) return std::nullopt;
  return v.get<std::string>();
}
std::optional<double> number_of(const Json& v) {
  if (!v.is_number()) return std::nullopt;
  return v.get<double>();
}

std::optional<SavedOrder> order_from(const Json& obj) {
  if (!obj.is_object()) return std::nullopt;
  std::optional<std::string> address, state;
  std::optional<std::int64_t> at, until, paid_at;
  std::optional<std::uint32_t> ticket;
  SavedOrder order;
  if (!take(obj, "address", true, address, text_of) || !take(obj, "state", true, state, text_of) ||
      !take(obj, "at", true, at, whole<std::int64_t>) || !take(obj, "ticket", true, ticket, whole<std::uint32_t>) ||
      !take(obj, "table", false, order.table, text_of) || !take(obj, "expect", false, order.expect, number_of) ||
      !take(obj, "until", false, until, whole<std::int64_t>) || !take(obj, "fee", false, order.fee, number_of) ||
      !take(obj, "paid_at", false, paid_at, whole<std::int64_t>) ||
      !take(obj, "key_sha256", false, order.key_sha256, text_of))
    return std::nullopt;
  order.address = *address;
  order.state = *state;
  order.at = *at;
  order.ticket = *ticket;
  order.until = until;
  order.paid_at = paid_at;
  return order;
}

std::filesystem::path file_in(const std::filesystem::path& folder) { return folder / std::string(kOrderStateFile); }

// Moves a damaged file to "order-state.json.corrupt-<now>" (a further "-2",
// "-3", ... when that name is taken: an earlier damaged copy is kept too).
bool move_aside(const std::filesystem::path& path, std::int64_t now) {
  const std::string base = path.string() + ".corrupt-" + std::to_string(now);
  for (int n = 1; n <= 100; ++n) {
    const std::string name = n == 1 ? base : base + "-" + std::to_string(n);
    auto moved = atomic_file::rename_no_replace(path, name);
    if (moved) return true;
    if (moved.error() != std::errc::file_exists) return false;
  }
  return false;
}

}  // namespace

namespace {

// One order as it stands in the file's "orders" list: the object at the
// list's depth, so the file is the texts joined (nlohmann's two-space layout;
// a JSON string never holds a raw line break, so every break is the layout's).
std::string order_text(const SavedOrder& order) {
  Json row = Json::object();
  row["address"] = order.address;
  row["state"] = order.state;
  row["at"] = order.at;
  row["ticket"] = order.ticket;
  row["table"] = optional_json(order.table);
  row["expect"] = optional_json(order.expect);
  row["until"] = optional_json(order.until);
  row["fee"] = optional_json(order.fee);
  row["paid_at"] = optional_json(order.paid_at);
  row["key_sha256"] = optional_json(order.key_sha256);
  // nlohmann writes doubles in their shortest form that reads back exactly.
  const std::string flat = row.dump(2);
  std::string text;
  text.reserve(flat.size() + 64);
  text += "    ";
  for (const char c : flat) {
    text += c;
    if (c == '\n') text += "    ";
  }
  return text;
}

// The file's bytes from the head of the book and each order's text.
template <class TextOf>
std::string join_order_state(const SavedOrderState& saved, TextOf text_of_order) {
  std::string bytes = "{\n  \"version\": " + Json(saved.version).dump() + ",\n  \"saved_at\": " +
                      Json(saved.saved_at).dump() + ",\n  \"next_ticket\": " + Json(saved.next_ticket).dump() +
                      ",\n  \"ticket_day\": " + Json(saved.ticket_day).dump() + ",\n  \"orders\": ";
  if (saved.orders.empty()) return bytes + "[]\n}";
  bytes += "[\n";
  for (std::size_t i = 0; i < saved.orders.size(); ++i) {
    if (i > 0) bytes += ",\n";
    bytes += text_of_order(saved.orders[i]);
  }
  return bytes + "\n  ]\n}";
}

// The text last written for each order of the book, with the values it was
// made from: an order that did not change since is not serialised again. The
// text is a function of those values alone, so whatever replaced the book or
// the file in between (a restore, another folder) cannot make it wrong.
// Guarded by ORDER_STATE_SAVE.
struct OrderText {
  SavedOrder order;
  std::string text;
  std::uint64_t written = 0;  // the write that last used it
};
std::map<std::string, OrderText> g_order_texts;
std::uint64_t g_order_writes = 0;

std::string cached_order_state_text(const SavedOrderState& saved) {
  const std::uint64_t write = ++g_order_writes;
  std::string bytes = join_order_state(saved, [&](const SavedOrder& order) -> const std::string& {
    OrderText& kept = g_order_texts[order.address];
    if (kept.written == 0 || !(kept.order == order)) {
      kept.text = order_text(order);
      kept.order = order;
    }
    kept.written = write;
    return kept.text;
  });
  // Orders that left the book take their texts with them.
  std::erase_if(g_order_texts, [&](const auto& entry) { return entry.second.written != write; });
  return bytes;
}

}  // namespace

std::string order_state_text(const SavedOrderState& saved) { return join_order_state(saved, order_text); }

std::optional<SavedOrderState> parse_order_state(std::string_view text) {
  const auto doc = parse_no_repeats(text);
  if (!doc || !doc->is_object()) return std::nullopt;
  std::optional<std::uint32_t> version, next;
  std::optional<std::int64_t> saved_at, day;
  const auto list = doc->find("orders");
  if (!take(*doc, "version", true, version, whole<std::uint32_t>) ||
      !take(*doc, "saved_at", true, saved_at, whole<std::int64_t>) ||
      !take(*doc, "next_ticket", true, next, whole<std::uint32_t>) ||
      !take(*doc, "ticket_day", true, day, whole<std::int64_t>) || list == doc->end() || !list->is_array())
    return std::nullopt;
  SavedOrderState saved{*version, *saved_at, *next, *day, {}};
  for (const Json& item : *list) {
    auto order = order_from(item);
    if (!order) return std::nullopt;
    saved.orders.push_back(std::move(*order));
  }
  return saved;
}

SavedOrderState snapshot_order_state(const ServerState& state, std::int64_t now) {
  SavedOrderState saved;
  saved.saved_at = now;
  if (auto held = state.orders->lock()) {
    saved.orders.reserve((*held)->size());
    for (const auto& [address, life] : **held) {
      const auto& [order_state, at, ticket] = life;
      // now is never negative, so this side of the comparison cannot overflow
      // whatever `at` a hand-edited file carried.
      if (order_state == kDone && at < now - kDoneKeptSeconds) continue;
      saved.orders.push_back(SavedOrder{address, order_state, at, ticket, {}, {}, {}, {}, {}, {}});
    }
  }
  // Each side map under its own lock in turn, read straight into the orders:
  // the map and the list are both in address order, so one walk pairs them.
  const auto fill = [&](const auto& field, auto member) {
    auto held = field->lock();
    if (!held) return;
    auto entry = (*held)->begin();
    const auto end = (*held)->end();
    for (SavedOrder& order : saved.orders) {
      while (entry != end && entry->first < order.address) ++entry;
      if (entry == end) return;
      if (entry->first == order.address) order.*member = entry->second;
    }
  };
  fill(state.tables, &SavedOrder::table);
  fill(state.expect, &SavedOrder::expect);
  fill(state.until, &SavedOrder::until);
  fill(state.fee, &SavedOrder::fee);
  fill(state.paid_at, &SavedOrder::paid_at);
  fill(state.order_keys, &SavedOrder::key_sha256);
  {
    auto day = state.ticket_day->lock();
    auto next = state.next_ticket->lock();
    saved.next_ticket = next ? **next : 1;
    saved.ticket_day = day ? **day : 0;
  }
  return saved;
}

Result<void> persist_order_state(const ServerState& state, const std::filesystem::path& folder, std::int64_t now) {
  std::lock_guard save(ORDER_STATE_SAVE);
  const auto path = file_in(folder);
  {
    std::lock_guard guard(g_damaged_mutex);
    if (g_damaged_in_place && *g_damaged_in_place == path) {
      if (!move_aside(path, now)) {
        say(std::string(kOrderStateNotSaved) + " 손상된 파일을 옮기지 못해 덮어쓰지 않습니다.");
        return fail(std::string(kOrderStateNotSaved));
      }
      g_damaged_in_place.reset();
    }
  }
  const std::string bytes = cached_order_state_text(snapshot_order_state(state, now));
  if (auto written = atomic_write_0600(path, bytes); !written) {
    say(std::string(kOrderStateNotSaved) + " " + written.error().message());
    return fail(std::string(kOrderStateNotSaved));
  }
  return {};
}

Result<void> persist_order_state(const ServerState& state) {
  return persist_order_state(state, paths::app_dir(), order_routes::now());
}

std::size_t restore_from_ledger(const ServerState& state, std::int64_t now, std::int64_t offset_min,
                                std::uint32_t cap) {
  struct Sold {
    std::int64_t at = 0;
    std::uint32_t ticket = 0;
    std::optional<std::string> table;
  };
  const std::int64_t today = ticket_day_of(now, offset_min);
  // Read by UTC dates with a day to spare at the end, for a clock that was
  // ahead when the row was written; rows come sorted by their time.
  const std::vector<Json> rows = ledger::read_rows(ledger::date_of(sat::add(now, -kLedgerRestoreSeconds)),
                                                   ledger::date_of(sat::add(now, 86'400)), 0, std::nullopt);
  std::map<std::string, Sold> sold;
  std::set<std::string> refunded;
  for (const Json& row : rows) {
    if (!row.is_object()) continue;
    const auto address = row.find("address");
    if (address == row.end() || !address->is_string() || address->get_ref<const std::string&>().empty()) continue;
    const auto kind = row.find("kind");
    if (kind == row.end() || !kind->is_string()) continue;
    if (*kind == "refund") refunded.insert(address->get<std::string>());
    if (*kind != "sale") continue;
    Sold s;
    s.at = jsonnum::member_i64(row, "at").value_or(0);
    if (const auto t = row.find("ticket"); t != row.end()) s.ticket = whole<std::uint32_t>(*t).value_or(0);
    if (const auto t = row.find("table"); t != row.end() && t->is_string()) s.table = t->get<std::string>();
    sold[address->get<std::string>()] = std::move(s);  // a later sale of the address wins
  }

  std::uint32_t highest = 0;
  std::size_t added = 0;
  for (const auto& [address, s] : sold) {
    const bool of_today = ticket_day_of(s.at, offset_min) == today;
    if (of_today) highest = std::max(highest, s.ticket);
    // Only today's orders may still be waiting at the counter; a refunded one
    // is over whenever it was paid.
    const std::string_view order_state = of_today && !refunded.contains(address) ? kPaid : kDone;
    bool inserted = false;
    if (auto held = state.orders->lock())
      inserted = (*held)->try_emplace(address, OrderLife{std::string(order_state), s.at, s.ticket}).second;
    if (!inserted) continue;
    ++added;
    if (auto held = state.paid_at->lock()) (*held)->try_emplace(address, s.at);
    if (s.table)
      if (auto held = state.tables->lock()) (*held)->try_emplace(address, *s.table);
  }

  if (highest > 0) {
    auto day = state.ticket_day->lock();
    auto next = state.next_ticket->lock();
    if (day && next) {
      // The counter is never set back: a run after this one, or after the
      // day's own orders went on, finds it past the ledger's ticket.
      const bool ahead = **day == today && **next > highest;
      if (!ahead) {
        **day = today;
        **next = highest < cap ? highest + 1 : 1;
      }
    }
  }
  return added;
}

void restore_order_state(const ServerState& state, const std::filesystem::path& folder, std::int64_t now,
                         std::int64_t offset_min, std::uint32_t cap) {
  const auto path = file_in(folder);
  auto bytes = atomic_file::read(path);
  if (!bytes) return;
  auto saved = parse_order_state(*bytes);
  if (!saved) {
    if (!move_aside(path, now)) {
      std::lock_guard guard(g_damaged_mutex);
      g_damaged_in_place = path;
    }
    say("주문 상태 파일이 손상되어 별도 보존하고 빈 상태로 시작합니다");
    // The customers' paid orders and the day's numbers are in the ledger.
    const std::size_t added = restore_from_ledger(state, now, offset_min, cap);
    if (added > 0) {
      std::uint32_t next = 1;
      if (auto held = state.next_ticket->lock()) next = **held;
      say("장부에서 결제된 주문 " + std::to_string(added) + "건을 되살렸습니다. 오늘 다음 번호표는 " +
          std::to_string(next) + "번입니다");
      (void)persist_order_state(state, folder, now);
    }
    return;
  }
  if (auto next = state.next_ticket->lock()) **next = saved->next_ticket;
  if (auto day = state.ticket_day->lock()) **day = saved->ticket_day;
  const std::map<std::string, Json> still_open = ledger::pending_index();
  for (const SavedOrder& order : saved->orders) {
    if (!is_order_state(order.state)) continue;
    bool unverified = false;
    if (is_paid_like(order.state)) {
      const std::int64_t t = order.paid_at.value_or(order.at);
      if (!ledger::was_sold_near(order.address, t)) {
        unverified = true;
        say("주문 " + order.address.substr(0, 8) + "… 를 " + order.state +
            " 로 복원했지만 장부에서 못 찾아 unverified 로 남깁니다");
      }
    }
    if (auto held = state.orders->lock()) (**held)[order.address] = OrderLife{order.state, order.at, order.ticket};
    if (order.table)
      if (auto held = state.tables->lock()) (**held)[order.address] = *order.table;
    if (order.expect)
      if (auto held = state.expect->lock()) (**held)[order.address] = *order.expect;
    if (order.until)
      if (auto held = state.until->lock()) (**held)[order.address] = *order.until;
    if (order.fee)
      if (auto held = state.fee->lock()) (**held)[order.address] = *order.fee;
    if (unverified)
      if (auto held = state.unverified->lock()) (*held)->insert(order.address);
    // Judged paid by the sweep (only the sweep gives a paid time) and still
    // open in the pending ledger: its sale row was never written, and the next
    // sweep writes it. A state the desk set by hand is left as it was.
    if (unverified && order.paid_at && still_open.contains(order.address))
      if (auto held = state.unsettled->lock()) (**held)[order.address] = Unsettled{"", *order.paid_at, 0};
    if (order.paid_at)
      if (auto held = state.paid_at->lock()) (**held)[order.address] = *order.paid_at;
    if (order.key_sha256)
      if (auto held = state.order_keys->lock()) (**held)[order.address] = *order.key_sha256;
  }
}

void restore_order_state(const ServerState& state, const std::filesystem::path& folder, std::int64_t now) {
  restore_order_state(state, folder, now, local_tz_offset_min(), shop::ticket_cap());
}

void restore_order_state(const ServerState& state) {
  restore_order_state(state, paths::app_dir(), order_routes::now());
}

}  // namespace server
