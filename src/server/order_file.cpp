#include "server/order_file.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <limits>
#include <map>
#include <set>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

#include "common/atomic_file.h"
#include "common/digest.h"
#include "common/file_ops.h"
#include "common/hex.h"
#include "common/json.h"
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
// the whole text unreadable instead of one value silently winning. Text
// nested deeper than `depth` is unreadable too.
std::optional<Json> parse_no_repeats(std::string_view text, int depth = std::numeric_limits<int>::max()) {
  std::vector<std::set<std::string>> seen;
  bool repeated = false;
  const Json::parser_callback_t check = [&](int level, Json::parse_event_t event, Json& parsed) {
    if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) && level >= depth)
      repeated = true;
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

// Each side map of the book with the order field it fills.
template <class Fill>
void each_side_map(const ServerState& state, Fill&& fill) {
  fill(state.tables, &SavedOrder::table);
  fill(state.expect, &SavedOrder::expect);
  fill(state.until, &SavedOrder::until);
  fill(state.fee, &SavedOrder::fee);
  fill(state.paid_at, &SavedOrder::paid_at);
  fill(state.order_keys, &SavedOrder::key_sha256);
}

// One order as it stands in the file's "orders" list: the object at the
// list's depth, so the file is the texts joined (nlohmann's two-space layout;
// a JSON string never holds a raw line break, so every break is the layout's).
// One order's members in the file's order, every one written (null when absent).
Json order_row(const SavedOrder& order) {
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
  return row;
}

std::string order_text(const SavedOrder& order) {
  const Json row = order_row(order);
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
// the file in between (a restore, another folder) cannot make it wrong. While
// g_disk.known, the values are also exactly the book the file and its change
// log hold. Guarded by ORDER_STATE_SAVE.
struct OrderText {
  SavedOrder order;
  std::string text;           // empty until a whole write needs it
  std::uint64_t written = 0;  // the whole write that last used it
};
std::map<std::string, OrderText> g_order_texts;
std::uint64_t g_order_writes = 0;

std::string cached_order_state_text(const SavedOrderState& saved) {
  const std::uint64_t write = ++g_order_writes;
  std::string bytes = join_order_state(saved, [&](const SavedOrder& order) -> const std::string& {
    OrderText& kept = g_order_texts[order.address];
    if (kept.text.empty() || !(kept.order == order)) {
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

// ------------------------------------------------------------ the change log
//
// A book of many orders is not written whole at every change: each change is
// one line appended to "order-state.log" beside the file and flushed before
// the change is answered. The log's first line names the SHA-256 of the
// file's bytes it extends, so a file put back from elsewhere never takes the
// lines of another; every further line holds the day's counter, the whole
// new entry of each order that changed and the addresses of those that left.
// When the log has grown past the file's own size the book is written whole
// again (the file first, so a cut between the two steps leaves the old log
// beside a file it does not name, and the new file already holds its lines).

file_ops::Slot g_ops;

constexpr std::size_t kWholeBytesDefault = 64 * 1024;
std::atomic<std::size_t> g_whole_bytes{kWholeBytesDefault};

// The most a log may hold to be read: the writer folds it long before.
constexpr std::size_t kLogMostBytes = 64 * 1024 * 1024;
// A line is an object holding lists of flat objects.
constexpr int kLogLineDepth = 3;

std::filesystem::path log_in(const std::filesystem::path& folder) { return folder / std::string(kOrderLogFile); }

std::string hash_of(std::string_view bytes) {
  const auto sum = digest::sha256(bytes);
  return hex::encode(std::span<const std::uint8_t>(sum));
}

// Which file is at a name: another file put there, or this one changed by
// another hand, reads differently.
struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  std::int64_t mtime_ns = 0;
  bool operator==(const FileId&) const = default;
};

std::optional<FileId> file_id_of(file_ops::Ops& ops, const std::filesystem::path& path) {
  struct ::stat st {};
  if (ops.stat_at(AT_FDCWD, path, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return FileId{st.st_dev, st.st_ino, st.st_size,
                static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

// A damaged log that could not be moved aside: it is neither removed nor
// replaced, so the book is then written whole only. Guarded by g_damaged_mutex.
std::optional<std::filesystem::path> g_log_kept_in_place;

bool log_kept_in_place(const std::filesystem::path& folder) {
  std::lock_guard guard(g_damaged_mutex);
  return g_log_kept_in_place && *g_log_kept_in_place == log_in(folder);
}

// What this process last wrote into one folder. Guarded by ORDER_STATE_SAVE.
struct OnDisk {
  bool known = false;  // the folder holds exactly g_order_texts and the counter below
  std::filesystem::path folder;
  std::string base_hash;
  std::size_t base_bytes = 0;
  FileId base_id;
  bool has_log = false;  // a log naming this file was started
  std::size_t log_bytes = 0;
  FileId log_id;
  std::uint32_t next_ticket = 1;
  std::int64_t ticket_day = 0;
};
OnDisk g_disk;

bool still_ours(file_ops::Ops& ops, const std::filesystem::path& folder) {
  if (!g_disk.known || g_disk.folder != folder || log_kept_in_place(folder)) return false;
  if (file_id_of(ops, file_in(folder)) != g_disk.base_id) return false;
  return !g_disk.has_log || file_id_of(ops, log_in(folder)) == g_disk.log_id;
}

// The orders that are new or differ from what the folder holds (whole), and
// the addresses that left it.
struct Changes {
  std::vector<SavedOrder> set;
  std::vector<std::string> drop;
  bool empty() const { return set.empty() && drop.empty(); }
};

std::string log_line(const SavedOrderState& saved, const Changes& changes) {
  Json line = Json::object();
  line["next_ticket"] = saved.next_ticket;
  line["ticket_day"] = saved.ticket_day;
  Json set = Json::array();
  for (const SavedOrder& order : changes.set)
    set.push_back(order_row(order));
  line["set"] = std::move(set);
  line["drop"] = changes.drop;
  return line.dump() + "\n";
}

std::string log_head(const std::string& base_hash) { return Json{{"extends", base_hash}}.dump() + "\n"; }

void forget_disk() { g_disk.known = false; }

Result<void> not_saved(const std::string& why) {
  say(std::string(kOrderStateNotSaved) + " " + why);
  return fail(std::string(kOrderStateNotSaved));
}

Result<void> write_whole(file_ops::Ops& ops, const SavedOrderState& saved, const std::filesystem::path& folder) {
  forget_disk();
  const std::string bytes = cached_order_state_text(saved);
  if (auto written = atomic_write_0600(ops, file_in(folder), bytes); !written)
    return not_saved(written.error().message());
  const auto id = file_id_of(ops, file_in(folder));
  // A log left from the file before names that file's bytes, so readers pass
  // over it already; it goes only so that it is not read again and again.
  if (!id || log_kept_in_place(folder)) return {};  // written; the next write is whole again
  const int removed = ops.unlink(log_in(folder));
  if (removed != 0 && removed != -ENOENT) return {};
  g_disk = OnDisk{true, folder, hash_of(bytes), bytes.size(), *id, false, 0, {}, saved.next_ticket,
                  saved.ticket_day};
  return {};
}

Result<void> append_line(file_ops::Ops& ops, const std::filesystem::path& folder, const std::string& line) {
  const auto path = log_in(folder);
  std::size_t total = g_disk.log_bytes + line.size();
  if (!g_disk.has_log) {
    // The log starts whole with its first line, under its final name only once flushed.
    const std::string bytes = log_head(g_disk.base_hash) + line;
    if (auto written = atomic_write_0600(ops, path, bytes); !written) return not_saved(written.error().message());
    total = bytes.size();
  } else {
    const int fd = ops.create(path, 0600, file_ops::Create::append);
    if (fd < 0) return not_saved(file_ops::describe(-fd));
    int r = file_ops::write_all(ops, fd, line);
    if (r == 0) r = ops.sync_data(fd);
    const int closed = ops.close(fd);
    if (r == 0) r = closed;
    if (r != 0) return not_saved(file_ops::describe(-r));
  }
  const auto id = file_id_of(ops, path);
  if (!id) return {};  // flushed; the next write is whole
  g_disk.has_log = true;
  g_disk.log_bytes = total;
  g_disk.log_id = *id;
  g_disk.known = true;
  return {};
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
  each_side_map(state, fill);
  {
    auto day = state.ticket_day->lock();
    auto next = state.next_ticket->lock();
    saved.next_ticket = next ? **next : 1;
    saved.ticket_day = day ? **day : 0;
  }
  return saved;
}

namespace {

// What changed in the book since the folder was written, read straight from
// the book's maps and compared with the values kept for each order: a change
// costs a walk of the maps, and only the orders that changed are copied.
// Orders the file leaves out (done more than kDoneKeptSeconds before `now`)
// count as gone, as in snapshot_order_state.
Changes book_changes(const ServerState& state, std::int64_t now) {
  // Every address whose entry differs, in address order once sorted.
  std::vector<std::string> differ;
  Changes out;
  std::vector<OrderText*> kept_in_book;  // the kept entries still in the book, in address order
  kept_in_book.reserve(g_order_texts.size());
  if (auto held = state.orders->lock()) {
    auto kept = g_order_texts.begin();
    for (const auto& [address, life] : **held) {
      const auto& [order_state, at, ticket] = life;
      if (order_state == kDone && at < now - kDoneKeptSeconds) continue;
      while (kept != g_order_texts.end() && kept->first < address) out.drop.push_back((kept++)->first);
      if (kept != g_order_texts.end() && kept->first == address) {
        const SavedOrder& was = kept->second.order;
        if (was.state != order_state || was.at != at || was.ticket != ticket) differ.push_back(address);
        kept_in_book.push_back(&kept->second);
        ++kept;
      } else {
        differ.push_back(address);
      }
    }
    for (; kept != g_order_texts.end(); ++kept)
      out.drop.push_back(kept->first);
  }
  const auto compare = [&](const auto& field, auto member) {
    auto held = field->lock();
    if (!held) return;
    auto entry = (*held)->begin();
    const auto end = (*held)->end();
    for (OrderText* kept : kept_in_book) {
      const auto& was = kept->order.*member;
      while (entry != end && entry->first < kept->order.address) ++entry;
      const bool here = entry != end && entry->first == kept->order.address;
      if (here ? !(was && *was == entry->second) : was.has_value()) differ.push_back(kept->order.address);
    }
  };
  compare(state.tables, &SavedOrder::table);
  compare(state.expect, &SavedOrder::expect);
  compare(state.until, &SavedOrder::until);
  compare(state.fee, &SavedOrder::fee);
  compare(state.paid_at, &SavedOrder::paid_at);
  compare(state.order_keys, &SavedOrder::key_sha256);
  std::ranges::sort(differ);
  differ.erase(std::unique(differ.begin(), differ.end()), differ.end());
  if (differ.empty()) return out;

  // The whole entry of each, one lookup per map.
  out.set.reserve(differ.size());
  if (auto held = state.orders->lock()) {
    for (const std::string& address : differ) {
      const auto found = std::as_const(**held).find(address);
      if (found == (*held)->end()) continue;  // gone since: the next write drops it
      const auto& [order_state, at, ticket] = found->second;
      out.set.push_back(SavedOrder{address, order_state, at, ticket, {}, {}, {}, {}, {}, {}});
    }
  }
  const auto fill = [&](const auto& field, auto member) {
    auto held = field->lock();
    if (!held) return;
    for (SavedOrder& order : out.set)
      if (const auto found = std::as_const(**held).find(order.address); found != (*held)->end())
        order.*member = found->second;
  };
  each_side_map(state, fill);
  // An order changed back to what the folder holds between the walks is no change.
  std::erase_if(out.set, [](const SavedOrder& order) {
    const auto kept = g_order_texts.find(order.address);
    return kept != g_order_texts.end() && kept->second.order == order;
  });
  return out;
}

// Which book g_order_texts was last brought up to, and when: the book's
// own record of what was written since (BookMap::take_changes) then tells
// what can differ from them. Guarded by ORDER_STATE_SAVE.
struct TextsOf {
  std::uint64_t book = 0;  // the orders field's number; 0: none
  std::int64_t now = 0;
  // No kept "done" order is older than this, so none left the file by age
  // alone since (a bound: it may be lower than the oldest kept).
  std::int64_t oldest_done = std::numeric_limits<std::int64_t>::max();
};
TextsOf g_texts_of;

std::uint64_t book_number(const ServerState& state) {
  auto held = state.orders->read();
  return held ? held->version().field : 0;
}

// The kept texts now stand for `state`'s book at `now`.
void texts_are_of(const ServerState& state, std::int64_t now) {
  g_texts_of.book = book_number(state);
  g_texts_of.now = now;
  g_texts_of.oldest_done = std::numeric_limits<std::int64_t>::max();
  for (const auto& [address, kept] : g_order_texts)
    if (kept.order.state == kDone) g_texts_of.oldest_done = std::min(g_texts_of.oldest_done, kept.order.at);
}

// The addresses written in any of the book's maps since the last take, or
// nothing when one of them may have changed all over.
std::optional<std::set<std::string>> take_book_changes(const ServerState& state) {
  std::set<std::string> keys;
  bool all = false;
  const auto take = [&](const auto& field) {
    auto held = field->lock();
    if (!held) {
      all = true;
      return;
    }
    BookChanges changes = (*held)->take_changes();
    if (changes.all) all = true;
    if (!all) keys.merge(changes.keys);
  };
  take(state.orders);
  take(state.tables);
  take(state.expect);
  take(state.until);
  take(state.fee);
  take(state.paid_at);
  take(state.order_keys);
  if (all) return std::nullopt;
  return keys;
}

// What book_changes answers, found from the addresses written since the kept
// texts were last brought up to this book: every other order is as they hold
// it. Nothing when that cannot be told (another book, a clock set back, a
// kept "done" order that may have aged out of the file).
std::optional<Changes> tracked_changes(const ServerState& state, const std::set<std::string>& written,
                                       std::int64_t now) {
  if (g_texts_of.book == 0 || g_texts_of.book != book_number(state) || now < g_texts_of.now ||
      g_texts_of.oldest_done < now - kDoneKeptSeconds)
    return std::nullopt;
  Changes out;
  std::vector<SavedOrder> entries;
  if (auto held = state.orders->lock()) {
    const auto& book = std::as_const(**held);
    for (const std::string& address : written) {
      const auto found = book.find(address);
      const bool in_file = found != book.end() && !(std::get<0>(found->second) == kDone &&
                                                     std::get<1>(found->second) < now - kDoneKeptSeconds);
      if (in_file) {
        const auto& [order_state, at, ticket] = found->second;
        entries.push_back(SavedOrder{address, order_state, at, ticket, {}, {}, {}, {}, {}, {}});
      } else if (g_order_texts.contains(address)) {
        out.drop.push_back(address);
      }
    }
  } else {
    return std::nullopt;
  }
  const auto fill = [&](const auto& field, auto member) {
    auto held = field->lock();
    if (!held) return;
    const auto& side = std::as_const(**held);
    for (SavedOrder& order : entries)
      if (const auto found = side.find(order.address); found != side.end()) order.*member = found->second;
  };
  each_side_map(state, fill);
  for (SavedOrder& order : entries) {
    const auto kept = g_order_texts.find(order.address);
    if (kept == g_order_texts.end() || !(kept->second.order == order)) out.set.push_back(std::move(order));
  }
  return out;
}

// The book written whole; the kept texts are then its snapshot.
Result<void> write_whole_of(file_ops::Ops& ops, const ServerState& state, const std::filesystem::path& folder,
                            std::int64_t now) {
  auto written = write_whole(ops, snapshot_order_state(state, now), folder);
  texts_are_of(state, now);
  return written;
}

}  // namespace

Result<void> persist_order_state(const ServerState& state, const std::filesystem::path& folder, std::int64_t now) {
  std::lock_guard save(ORDER_STATE_SAVE);
  file_ops::Ops& ops = g_ops.get();
  const auto path = file_in(folder);
  {
    std::lock_guard guard(g_damaged_mutex);
    if (g_damaged_in_place && *g_damaged_in_place == path) {
      if (!move_aside(path, now)) {
        say(std::string(kOrderStateNotSaved) + " 손상된 파일을 옮기지 못해 덮어쓰지 않습니다.");
        return fail(std::string(kOrderStateNotSaved));
      }
      g_damaged_in_place.reset();
      forget_disk();
    }
  }
  // Taken at every write, so what the book counts is what changed since the
  // texts were last brought up to it, whichever way this write goes.
  const std::optional<std::set<std::string>> written = take_book_changes(state);
  const std::size_t bound = g_whole_bytes.load();
  // A small file costs no more to write whole than a line, and is then
  // always whole on disk.
  if (!still_ours(ops, folder) || g_disk.base_bytes + g_disk.log_bytes <= bound)
    return write_whole_of(ops, state, folder, now);
  std::optional<Changes> tracked;
  if (written) tracked = tracked_changes(state, *written, now);
  Changes changes = tracked ? std::move(*tracked) : book_changes(state, now);
  SavedOrderState head;
  {
    auto day = state.ticket_day->lock();
    auto next = state.next_ticket->lock();
    head.next_ticket = next ? **next : 1;
    head.ticket_day = day ? **day : 0;
  }
  // Nothing changed: what the folder holds is already the book.
  if (changes.empty() && head.next_ticket == g_disk.next_ticket && head.ticket_day == g_disk.ticket_day) {
    if (!tracked) texts_are_of(state, now);
    return {};
  }
  const std::string line = log_line(head, changes);
  if (g_disk.log_bytes + line.size() > std::max(bound, g_disk.base_bytes))
    return write_whole_of(ops, state, folder, now);
  forget_disk();
  if (auto appended = append_line(ops, folder, line); !appended) return appended;
  if (!g_disk.known) return {};
  for (const std::string& address : changes.drop)
    g_order_texts.erase(address);
  for (SavedOrder& order : changes.set) {
    if (order.state == kDone) g_texts_of.oldest_done = std::min(g_texts_of.oldest_done, order.at);
    OrderText& kept = g_order_texts[order.address];
    kept.order = std::move(order);
    kept.text.clear();
  }
  if (tracked)
    g_texts_of.now = now;
  else
    texts_are_of(state, now);
  g_disk.next_ticket = head.next_ticket;
  g_disk.ticket_day = head.ticket_day;
  return {};
}

file_ops::Ops* use_file_ops(file_ops::Ops* ops) { return g_ops.use(ops); }

std::size_t set_whole_write_bytes_for_tests(std::size_t bytes) { return g_whole_bytes.exchange(bytes); }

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

namespace {

// Moves a log that cannot be read to "order-state.log.corrupt-<now>"; one
// that cannot be moved stays where it is, never removed nor replaced.
void keep_log_aside(const std::filesystem::path& folder, std::int64_t now) {
  if (move_aside(log_in(folder), now)) return;
  std::lock_guard guard(g_damaged_mutex);
  g_log_kept_in_place = log_in(folder);
}

// One line of the log laid over the book, all of it or (when it is not one)
// nothing.
bool take_line(std::string_view text, std::map<std::string, SavedOrder>& book, SavedOrderState& saved) {
  const auto line = parse_no_repeats(text, kLogLineDepth);
  if (!line || !line->is_object()) return false;
  std::optional<std::uint32_t> next;
  std::optional<std::int64_t> day;
  const auto set = line->find("set");
  const auto drop = line->find("drop");
  if (!take(*line, "next_ticket", true, next, whole<std::uint32_t>) ||
      !take(*line, "ticket_day", true, day, whole<std::int64_t>) || set == line->end() || !set->is_array() ||
      drop == line->end() || !drop->is_array())
    return false;
  std::vector<SavedOrder> orders;
  for (const Json& item : *set) {
    auto order = order_from(item);
    if (!order) return false;
    orders.push_back(std::move(*order));
  }
  if (!std::ranges::all_of(*drop, [](const Json& a) { return a.is_string(); })) return false;
  for (const Json& address : *drop)
    book.erase(address.get<std::string>());
  for (SavedOrder& order : orders) {
    std::string address = order.address;
    book.insert_or_assign(std::move(address), std::move(order));
  }
  saved.next_ticket = *next;
  saved.ticket_day = *day;
  return true;
}

// Lays the change log that extends the file's `base` bytes over the book read
// from them. A log naming other bytes is one a whole write left behind (its
// lines are in the file already) or one of another file: it is passed over.
// The bytes after the last line break are a line a crash cut short, never
// answered to anybody, and are passed over too.
void merge_log(SavedOrderState& saved, std::string_view base, const std::filesystem::path& folder, std::int64_t now) {
  const auto path = log_in(folder);
  std::error_code ec;
  const auto status = std::filesystem::symlink_status(path, ec);
  if (ec || status.type() == std::filesystem::file_type::not_found) return;
  std::optional<std::string> text;
  if (status.type() == std::filesystem::file_type::regular) {
    const auto size = std::filesystem::file_size(path, ec);
    if (!ec && size <= kLogMostBytes)
      if (auto read = atomic_file::read(path)) text = std::move(*read);
  }
  std::string_view rest = text ? std::string_view(*text) : std::string_view();
  const auto next_line = [&rest]() -> std::optional<std::string_view> {
    const auto end = rest.find('\n');
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    return line;
  };
  // The head is written with the first line in one whole-file write: a log
  // without a readable one was damaged after it was written.
  const auto head_line = text ? next_line() : std::nullopt;
  const auto head = head_line ? parse_no_repeats(*head_line, 1) : std::nullopt;
  const std::string* extends = nullptr;
  if (head && head->is_object())
    if (const auto it = head->find("extends"); it != head->end() && it->is_string())
      extends = &it->get_ref<const std::string&>();
  if (extends == nullptr) {
    keep_log_aside(folder, now);
    say("주문 변경 기록이 손상되어 별도 보존했습니다");
    return;
  }
  if (*extends != hash_of(base)) return;
  std::map<std::string, SavedOrder> book;
  for (SavedOrder& order : saved.orders) {
    std::string address = order.address;
    book.insert_or_assign(std::move(address), std::move(order));
  }
  bool damaged = false;
  while (const auto line = next_line()) {
    if (!take_line(*line, book, saved)) {
      damaged = true;
      break;
    }
  }
  saved.orders.clear();
  saved.orders.reserve(book.size());
  for (auto& [address, order] : book)
    saved.orders.push_back(std::move(order));
  if (damaged) {
    keep_log_aside(folder, now);
    say("주문 변경 기록이 손상되어 별도 보존하고, 손상된 줄 앞까지의 변경만 되읽었습니다");
  }
}

}  // namespace

void restore_order_state(const ServerState& state, const std::filesystem::path& folder, std::int64_t now,
                         std::int64_t offset_min, std::uint32_t cap) {
  const auto path = file_in(folder);
  auto bytes = atomic_file::read(path);
  if (!bytes) return;
  auto saved = parse_order_state(*bytes);
  if (saved) merge_log(*saved, *bytes, folder, now);
  if (!saved) {
    if (!move_aside(path, now)) {
      std::lock_guard guard(g_damaged_mutex);
      g_damaged_in_place = path;
    }
    // Its log names the damaged bytes: kept beside them, never laid over another book.
    if (std::error_code ec; std::filesystem::exists(std::filesystem::symlink_status(log_in(folder), ec)))
      keep_log_aside(folder, now);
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
