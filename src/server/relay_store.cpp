/*
 * Decides which signed events the relay accepts, keeps them in memory and in one JSON file, and
 * answers which of them fit a client's filters. An accepted event passes the checks in
 * Store::store, enters the store's deques and counters under one mutex, and reaches the file when
 * the saver loop next finds the dirty flag set. Chat events of pairing rooms take another path:
 * the hooks judge them, then they go into a short in-memory queue and out through the live
 * channel, not into the file. Store, queue, channel and hooks each have a mutex of their own, and
 * methods ending in _locked expect the store's mutex to be held already.
 */
#include "server/relay_store.h"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

#include "common/atomic_file.h"
#include "common/json.h"
#include "common/text.h"
#include "host/paths.h"
#include "host/tunnel.h"
#include "shell/lib.h"
#include "shell/rt.h"
#include "wallet/relay.h"
#include "wallet/server_files.h"

namespace server {
// Reported as "running" by relay_status.
std::atomic<bool> RELAY_LIVE{false};
}  // namespace server

namespace relay {

namespace store_parts {
namespace {

bool is_talk(std::int64_t kind) {
  return kind == 1 || kind == 40 || kind == 41 || kind == 42;
}

bool is_shop(std::int64_t kind) {
  return kind == 30078 || kind == 30402;
}

// The kind when it is one this relay keeps: a JSON integer, never a fraction.
std::optional<std::int64_t> kept_kind(const Json& event) {
  if (!event.is_object()) return std::nullopt;
  auto it = event.find("kind");
  if (it == event.end() || !it->is_number_integer()) return std::nullopt;
  // Checked before the signed read below, where an oversized number would wrap:
  // 18446744073709551615 would come out as -1.
  if (it->is_number_unsigned() && it->get<std::uint64_t>() > 100000) return std::nullopt;
  const auto kind = it->get<std::int64_t>();
  if (is_talk(kind) || is_shop(kind)) return kind;
  return std::nullopt;
}

// A missing or non-text member reads as empty, so callers can't tell it from one that is present
// but empty.
std::string text_or_empty(const Json& event, const char* name) {
  if (!event.is_object()) return {};
  auto it = event.find(name);
  return it != event.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string lower_id(const Json& event) {
  return text::ascii_lower(text_or_empty(event, "id"));
}

// Whether the event's id is `lower` in either letter case. Two events without
// an id count as the same, as the pairing queue wants. No copy: the pairing
// queue runs this over every queued event at each insertion.
bool id_is(const Json& event, std::string_view lower) {
  if (!event.is_object()) return lower.empty();
  auto it = event.find("id");
  if (it == event.end() || !it->is_string()) return lower.empty();
  const auto& id = it->get_ref<const std::string&>();
  if (id.size() != lower.size()) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    char c = id[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

// The first tag whose first element is the text `name`.
const Json* first_tag(const Json& event, std::string_view name) {
  // The pointer handed back leads into the event itself, so it holds only while the event lives
  // unchanged.
  auto it = event.find("tags");
  if (it == event.end() || !it->is_array()) return nullptr;
  for (const Json& tag : *it)
    if (tag.is_array() && !tag.empty() && tag[0].is_string() && tag[0].get_ref<const std::string&>() == name)
      return &tag;
  return nullptr;
}

// Compares as JSON, so the text "1" doesn't equal the number 1. A tag with a name and no value
// fits nothing.
bool has_tag(const Json& event, std::string_view name, const Json& value) {
  auto it = event.find("tags");
  if (it == event.end() || !it->is_array()) return false;
  for (const Json& tag : *it)
    if (tag.is_array() && tag.size() >= 2 && tag[0].is_string() &&
        tag[0].get_ref<const std::string&>() == name && tag[1] == value)
      return true;
  return false;
}

// Entries must be lowercase, since says_raven lowers the text and not the words.
constexpr std::array<std::string_view, 6> kRavenWords = {"ravencoin", "rvn", "zulto", "레이븐", "vezav", "asset"};

// Finds a word anywhere, even inside a longer one: "Assets" becomes "assets", which holds "asset".
bool says_raven(std::string_view text) {
  const std::string lower = text::ascii_lower(text);
  return std::ranges::any_of(kRavenWords, [&](std::string_view w) { return lower.find(w) != std::string::npos; });
}

// Spelled out as ASCII ranges because std::isalnum follows the locale and is undefined for
// negative char values, which the bytes of UTF-8 text can be.
bool is_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// A run of exactly 34 ASCII letters and digits starting with 'R': an address.
bool holds_address(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (!is_alnum(text[i])) {
      ++i;
      continue;
    }
    // Measures the whole run before judging it, so 35 letters and digits fail even when 34 of them
    // would fit. Only the shape is tested, not a checksum.
    std::size_t j = i;
    while (j < text.size() && is_alnum(text[j]))
      ++j;
    if (j - i == 34 && text[i] == 'R') return true;
    i = j;
  }
  return false;
}

// The "t" tags are tried first, then the content. An address counts in the content but not in a
// tag.
bool about_ravencoin(const Json& event) {
  auto it = event.find("tags");
  if (it != event.end() && it->is_array()) {
    for (const Json& tag : *it) {
      if (!tag.is_array() || tag.empty() || !tag[0].is_string() || tag[0].get_ref<const std::string&>() != "t")
        continue;
      if (tag.size() >= 2 && tag[1].is_string() && says_raven(tag[1].get_ref<const std::string&>())) return true;
    }
  }
  const std::string content = text_or_empty(event, "content");
  return says_raven(content) || holds_address(content);
}

// The shop name of a shop event's "d" tag, checked: 3 to 31 of A-Z 0-9 _ .,
// starting with a capital.
bool names_a_shop(const Json& event) {
  std::string name;
  if (const Json* d = first_tag(event, "d"); d && d->size() >= 2 && (*d)[1].is_string())
    name = (*d)[1].get<std::string>();
  if (name.starts_with("shop:")) name.erase(0, 5);
  // Cuts at the first '#', '/' or '~'; without one, find_first_of gives npos and min keeps the
  // full length. "shop:RAVEN/menu~2" loses its prefix, then becomes "RAVEN" and passes;
  // "shop:AB/menu" becomes "AB" and fails as too short.
  name = name.substr(0, std::min(name.size(), name.find_first_of("#/~")));
  if (name.size() < 3 || name.size() > 31) return false;
  if (name[0] < 'A' || name[0] > 'Z') return false;
  return std::ranges::all_of(name, [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
  });
}

// The whole value, uncut: "shop:RAVEN/1" and "shop:RAVEN/2" name the same shop but are separate
// slots in Store::store. Null when there is no value.
Json d_value(const Json& event) {
  const Json* d = first_tag(event, "d");
  return d && d->size() >= 2 ? (*d)[1] : Json();
}

// The replace handler puts a substitute character for broken UTF-8; with the default handler dump
// would throw on such text.
std::string compact(const Json& v) {
  return v.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace
}  // namespace store_parts

using namespace store_parts;

std::string talk_too_big(std::size_t bytes) {
  return "글이 너무 큽니다(" + std::to_string(bytes) + "바이트)";
}

std::string shop_too_big(std::size_t bytes) {
  return "가게 글이 너무 큽니다(" + std::to_string(bytes) + "바이트)";
}

namespace store_parts {
namespace {
// Anything that doesn't fit a signed 64-bit integer, and anything not an integer, becomes 0.
// Callers that care about a real 0 have to test for it themselves, as the kinds filter does.
std::int64_t as_int(const Json& v) {
  if (!v.is_number_integer()) return 0;
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    return u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? static_cast<std::int64_t>(u)
                                                                                     : 0;
  }
  return v.get<std::int64_t>();
}
}  // namespace
}  // namespace store_parts

std::int64_t int_member(const Json& event, const char* name) {
  if (!event.is_object()) return 0;
  auto it = event.find(name);
  return it == event.end() ? 0 : as_int(*it);
}

// Takes the second element of the very first tag, whatever that tag is called. An empty result
// means no room could be read.
std::string room_of(const Json& event) {
  if (!event.is_object()) return {};
  auto it = event.find("tags");
  if (it == event.end() || !it->is_array() || it->empty()) return {};
  const Json& first = (*it)[0];
  if (!first.is_array() || first.size() < 2 || !first[1].is_string()) return {};
  return first[1].get<std::string>();
}

namespace store_parts {
namespace {

bool same_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Without copies: a REQ runs this over every saved event.
bool text_in(const Json& list, const Json& event, const char* member, bool ids) {
  // List entries that aren't text are passed over. With ids set, letter case is ignored; otherwise
  // the texts must be identical. An empty list fits nothing.
  auto it = event.find(member);
  if (it == event.end() || !it->is_string()) return false;
  const std::string& have = it->get_ref<const std::string&>();
  for (const Json& want : list) {
    if (!want.is_string()) continue;
    const std::string& text = want.get_ref<const std::string&>();
    if (ids ? same_ignoring_ascii_case(text, have) : text == have) return true;
  }
  return false;
}

}  // namespace
}  // namespace store_parts

// The keys of a filter must all hold, while one fitting value is enough within a key.
// {"kinds":[1,42],"authors":["x"]} takes kind 1 or 42, but only from x. A filter that isn't an
// object fits everything.
bool matches(const Json& event, const Json& filter) {
  if (!filter.is_object()) return true;
  if (!event.is_object()) return false;
  for (const auto& [key, value] : filter.items()) {
    // A key whose value isn't a list, such as a number under "since" or "limit", doesn't narrow
    // the result here. An empty list under one of the keys handled below fits no event.
    if (!value.is_array()) continue;
    if (key == "kinds") {
      auto k = event.find("kind");
      if (k == event.end() || !k->is_number_integer()) return false;
      const std::int64_t kind = int_member(event, "kind");
      const bool hit = std::any_of(value.begin(), value.end(), [&](const Json& want) {
        // as_int turns an oversized number into 0, so without the last test a filter asking for
        // 18446744073709551615 would fit events of kind 0.
        return want.is_number_integer() && as_int(want) == kind && (kind != 0 || want == 0);
      });
      if (!hit) return false;
    } else if (key == "authors") {
      if (!text_in(value, event, "pubkey", false)) return false;
    } else if (key == "ids") {
      if (!text_in(value, event, "id", true)) return false;
    } else if (key.starts_with("#")) {
      const std::string_view name = std::string_view(key).substr(1);
      auto tags = event.find("tags");
      if (tags == event.end() || !tags->is_array() || tags->empty()) return false;
      bool hit = false;
      for (const Json& tag : *tags) {
        if (!tag.is_array() || tag.empty() || !tag[0].is_string() || tag[0].get_ref<const std::string&>() != name)
          continue;
        // A tag with a name alone counts as having the value null, so only a null in the filter
        // fits it. Static, so the reference below has something lasting to bind to.
        static const Json kNone;
        const Json& second = tag.size() >= 2 ? tag[1] : kNone;
        if (std::any_of(value.begin(), value.end(), [&](const Json& want) { return want == second; })) {
          hit = true;
          break;
        }
      }
      if (!hit) return false;
    }
  }
  return true;
}

// An empty list of filters fits nothing, unlike a single empty filter, which fits every object.
bool matches_any(const Json& event, const std::vector<Json>& filters) {
  return std::ranges::any_of(filters, [&](const Json& f) { return matches(event, f); });
}

namespace {
std::mutex g_hooks_mutex;
PairingHooks& g_hooks = *new PairingHooks;  // never destroyed: sessions may outlive the statics
}  // namespace

void set_pairing_hooks(PairingHooks hooks) {
  std::lock_guard lock(g_hooks_mutex);
  g_hooks = std::move(hooks);
}

// Hands out a copy, so the hooks run without this mutex and may take their time or set new hooks.
PairingHooks pairing_hooks() {
  std::lock_guard lock(g_hooks_mutex);
  return g_hooks;
}

// --- live channel ---------------------------------------------------------

Live::Receiver::~Receiver() {
  // The receiver reaches through live_ here and in take, so the Live has to outlive its receivers.
  std::lock_guard lock(live_->mutex_);
  live_->receivers_.erase(id_);
}

std::vector<Json> Live::Receiver::take() {
  std::lock_guard lock(live_->mutex_);
  std::vector<Json> out;
  // Sequence number of the oldest event still in the ring. With next_seq_ at 10 and four events
  // kept, first is 6: a receiver that stood at 3 skips to 6 and gets 6 to 9.
  const std::uint64_t first = live_->next_seq_ - live_->ring_.size();
  if (next_ < first) next_ = first;  // fell behind: the missed ones are gone
  for (; next_ < live_->next_seq_; ++next_)
    out.push_back(*live_->ring_[static_cast<std::size_t>(next_ - first)]);
  return out;
}

void Live::Receiver::on_send(std::function<void()> wake) {
  std::lock_guard lock(live_->mutex_);
  // Replaces an earlier wake. It isn't called for events already waiting, so a caller should
  // take() once after setting it.
  live_->receivers_[id_] = std::move(wake);
}

std::unique_ptr<Live::Receiver> Live::subscribe() {
  std::lock_guard lock(mutex_);
  const auto id = next_id_++;
  // An empty wake still registers the receiver, so send keeps events for it from now on. Starting
  // at next_seq_ leaves out everything sent before.
  receivers_[id] = nullptr;
  return std::unique_ptr<Receiver>(new Receiver(this, id, next_seq_));
}

bool Live::send(const Json& event) {
  std::vector<std::function<void()>> wakes;
  {
    std::lock_guard lock(mutex_);
    // Without receivers the event needn't be kept, as a later one starts after it anyway. The
    // false tells the caller nobody was subscribed.
    if (receivers_.empty()) return false;
    ring_.push_back(std::make_shared<const Json>(event));
    ++next_seq_;
    while (ring_.size() > room_)
      ring_.pop_front();
    for (const auto& [id, wake] : receivers_)
      if (wake) wakes.push_back(wake);
  }
  // Called after the lock is released, because a wake may call take(), which locks the same mutex.
  // A copied wake can also run just after its receiver is destroyed, so it must not count on the
  // receiver being alive.
  for (auto& wake : wakes)
    wake();
  return true;
}

std::size_t Live::receivers() const {
  std::lock_guard lock(mutex_);
  return receivers_.size();
}

// --- saved events ---------------------------------------------------------

std::vector<Json> load(const std::filesystem::path& file) {
  auto doc = atomic_file::read_json(file);
  if (!doc || !doc->is_object()) return {};
  auto it = doc->find("events");
  if (it == doc->end() || !it->is_array()) return {};
  return it->get<std::vector<Json>>();
}

void Store::load_locked() {
  if (loaded_) return;
  // Set before the read, so a missing or unusable file makes an empty store and isn't read again
  // on each call.
  loaded_ = true;
  auto doc = atomic_file::read_json(file_());
  if (!doc || !doc->is_object()) return;
  auto events = doc->find("events");
  if (events == doc->end() || !events->is_array()) return;
  // Without the list of outside positions every event counts as from outside.
  const auto marks = doc->find("outside");
  const bool marked = marks != doc->end() && marks->is_array();
  // Starts with every event outside when the list is missing, and with none outside when it is
  // there. Positions beyond the events are ignored.
  std::vector<bool> outside(events->size(), !marked);
  if (marked)
    for (const Json& at : *marks)
      if (at.is_number_unsigned() && at.get<std::uint64_t>() < outside.size())
        outside[static_cast<std::size_t>(at.get<std::uint64_t>())] = true;
  for (std::size_t i = 0; i < events->size(); ++i) {
    Json& e = (*events)[i];
    const bool shop = is_shop(int_member(e, "kind"));
    const Part part = !outside[i] ? Part::Own : shop ? Part::OutsideShop : Part::OutsideTalk;
    // The sender's address isn't in the file, so outside events from before a restart are counted
    // under the empty address.
    keep_locked(std::move(e), Held{part, {}});
  }
}

namespace store_parts {
namespace {
void count_down(std::unordered_map<std::string, std::size_t>& counts, const std::string& key) {
  auto it = counts.find(key);
  if (it != counts.end() && --it->second == 0) counts.erase(it);
}
}  // namespace
}  // namespace store_parts

// The one place that adds an event. events_ and held_ run in parallel, position by position, and
// the counters must change with them. ids_ counts instead of just listing, since a loaded file may
// repeat an id; a kind 40 event's id is a room's id.
void Store::keep_locked(Json event, Held held) {
  std::string id = lower_id(event);
  if (int_member(event, "kind") == 40) ++rooms_[id];
  ++ids_[std::move(id)];
  ++in_part_[held.part];
  if (held.part != Part::Own) ++per_address_[{held.part, held.address}];
  events_.push_back(std::move(event));
  held_.push_back(std::move(held));
}

// Undoes keep_locked. The counters come first because event and held refer into the deques and are
// gone after the erase. Entries that reach 0 are removed, so contains() on these maps means at
// least one such event is saved.
void Store::drop_at_locked(std::size_t at) {
  const Json& event = events_[at];
  const Held& held = held_[at];
  const std::string id = lower_id(event);
  if (int_member(event, "kind") == 40) count_down(rooms_, id);
  count_down(ids_, id);
  if (auto it = in_part_.find(held.part); it != in_part_.end() && --it->second == 0) in_part_.erase(it);
  if (held.part != Part::Own) {
    auto it = per_address_.find({held.part, held.address});
    if (it != per_address_.end() && --it->second == 0) per_address_.erase(it);
  }
  events_.erase(events_.begin() + static_cast<std::ptrdiff_t>(at));
  held_.erase(held_.begin() + static_cast<std::ptrdiff_t>(at));
}

bool Store::drop_oldest_locked(Part part, const std::string* address) {
  // Stops before the last position, which holds the event just added, so making room can't throw
  // out the newcomer. Without an address any sender's event qualifies; false means there was
  // nothing to drop.
  for (std::size_t i = 0; i + 1 < held_.size(); ++i) {
    if (held_[i].part != part || (address && held_[i].address != *address)) continue;
    drop_at_locked(i);
    return true;
  }
  return false;
}

bool Store::known_room(std::string_view id) {
  const std::string want = text::ascii_lower(id);
  std::lock_guard lock(mutex_);
  load_locked();
  return rooms_.contains(want);
}

// The flag in the result is the answer to the client, not proof of saving: an older shop event and
// a repeated talk event return true with a note and leave the store unchanged.
Outcome Store::store(Json event, std::int64_t now, const Source& from) {
  const auto kind = kept_kind(event);
  if (!kind) return {false, std::string(kOnlyShopEvents)};
  if (!verify(event)) return {false, std::string(kBadSignature)};
  // Measured on the compact form, so spaces in the text as sent don't count.
  const std::size_t bytes = compact(event).size();
  if (bytes > kMaxEventBytes) return {false, is_shop(*kind) ? shop_too_big(bytes) : talk_too_big(bytes)};
  if (is_talk(*kind)) {
    // A kind 40 event opens a room and may be about anything. A kind 42 event is free of the topic
    // test if its first "e" tag names a saved room; the other talk kinds must mention Ravencoin.
    bool in_room = *kind == 40;
    if (*kind == 42) {
      const Json* e = first_tag(event, "e");
      // known_room locks the mutex itself, so this has to stay ahead of the lock taken further
      // down.
      if (e && e->size() >= 2 && (*e)[1].is_string()) in_room = known_room((*e)[1].get_ref<const std::string&>());
    }
    if (!in_room && !about_ravencoin(event)) return {false, std::string(kNotRavenTalk)};
  } else {
    const std::string content = text_or_empty(event, "content");
    const auto body = text::trim(content);
    if (!body.empty() && !Json::accept(std::string(body))) return {false, std::string(kShopNotJson)};
    if (!names_a_shop(event)) return {false, std::string(kNoShopName)};
  }
  const std::int64_t created = int_member(event, "created_at");
  if (created > now + kMaxAheadSeconds) return {false, std::string(kFromFuture)};
  if (created < now - kMaxAgeSeconds) return {false, std::string(kTooOld)};

  const Part part = !from.outside ? Part::Own : is_shop(*kind) ? Part::OutsideShop : Part::OutsideTalk;
  std::lock_guard lock(mutex_);
  load_locked();
  std::vector<std::size_t> replaced;
  // A shop event replaces saved ones with the same kind, author and "d" value. On equal times the
  // newcomer wins, since only a strictly newer saved event turns it away.
  auto same_slot = [&](const Json& saved) {
    return saved.is_object() && int_member(saved, "kind") == *kind &&
           text_or_empty(saved, "pubkey") == text_or_empty(event, "pubkey") && has_tag(saved, "d", d_value(event));
  };
  if (is_shop(*kind)) {
    for (std::size_t i = 0; i < events_.size(); ++i) {
      if (!same_slot(events_[i])) continue;
      if (int_member(events_[i], "created_at") > created) return {true, std::string(kOlderThanSaved)};
      replaced.push_back(i);
    }
  } else {
    if (ids_.contains(lower_id(event))) return {true, std::string(kAlreadySaved)};
  }
  // An outside event pushes out only its own part's; with none there and the
  // store full of what the shop saved, there is nothing it may push out.
  if (part != Part::Own && replaced.empty() && events_.size() >= kMaxSaved && !in_part_.contains(part))
    return {false, std::string(kNoRoomOutside)};
  // Goes from the highest position down, because each erase shifts those after it. With 2 and 5 to
  // drop, erasing 2 first would move 5 to 4.
  for (auto at = replaced.rbegin(); at != replaced.rend(); ++at)
    drop_at_locked(*at);

  const std::string address = from.outside ? from.address : std::string();
  keep_locked(std::move(event), Held{part, address});
  // First the sender's own oldest events give way, then the oldest of the whole part, so one busy
  // address pays before others do. Both loops end when only the new event is left to drop.
  if (part != Part::Own) {
    const bool shop = part == Part::OutsideShop;
    while (per_address_[{part, address}] > (shop ? kShopPerAddress : kTalkPerAddress) &&
           drop_oldest_locked(part, &address)) {
    }
    while (in_part_[part] > (shop ? kOutsideShopMax : kOutsideTalkMax) && drop_oldest_locked(part, nullptr)) {
    }
  }
  // The shop's own event pushes out the oldest of any part; an outside one stays within its part
  // and gives up when nothing there can go.
  while (events_.size() > kMaxSaved) {
    if (part == Part::Own)
      drop_at_locked(0);
    else if (!drop_oldest_locked(part, nullptr))
      break;
  }
  // Set while the mutex is still held and the event is in place, so a saver that sees the flag
  // also finds the event.
  dirty_.store(true);
  return {true, {}};
}

// The query sees the deque itself, not a copy, under the lock. It should be quick, keep no
// reference to the events, and not call back into the store, which would lock again.
void Store::peek(const std::function<void(const std::deque<Json>&)>& query) {
  std::lock_guard lock(mutex_);
  load_locked();
  query(events_);
}

std::size_t Store::size() {
  std::lock_guard lock(mutex_);
  load_locked();
  return events_.size();
}

bool Store::save_if_changed() {
  // Cleared before the events are copied: one stored meanwhile sets the flag again and is written
  // next round. Clearing it after the write could lose that event.
  if (!dirty_.exchange(false)) return false;
  Json doc = Json::object();
  doc["events"] = Json::array();
  doc["outside"] = Json::array();
  {
    // Events and outside positions are copied under one lock, because a position means nothing if
    // the list shifts in between. Turning them into text and writing the file happen without it,
    // so a slow disk doesn't hold up clients.
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < events_.size(); ++i) {
      doc["events"].push_back(events_[i]);
      if (held_[i].part != Part::Own) doc["outside"].push_back(i);
    }
  }
  // A torn file would lose every saved event at the next start, so the
  // write goes through a flushed temporary and a rename.
  (void)server::atomic_write_0600(file_(), compact(doc));
  return true;
}

// --- pairing queue --------------------------------------------------------

bool Ephemeral::put(const Json& event, std::int64_t now) {
  std::lock_guard lock(mutex_);
  // Age is judged by the event's own created_at. One exactly kQueueSeconds old stays, as it does
  // in matching().
  std::erase_if(queue_, [&](const Json& e) { return int_member(e, "created_at") < now - kQueueSeconds; });
  const std::string id = lower_id(event);
  // False for a repeat lets publish_ephemeral skip the live channel, so receivers don't get the
  // same event twice while it is queued.
  if (std::ranges::any_of(queue_, [&](const Json& e) { return id_is(e, id); })) return false;
  queue_.push_back(event);
  while (queue_.size() > kMaxQueued)
    queue_.pop_front();
  return true;
}

std::vector<Json> Ephemeral::matching(const std::vector<Json>& filters, std::int64_t now) {
  std::lock_guard lock(mutex_);
  std::vector<Json> out;
  // The age is tested again because expired events leave the queue only when another one is put
  // in.
  for (const Json& e : queue_)
    if (int_member(e, "created_at") >= now - kQueueSeconds && matches_any(e, filters)) out.push_back(e);
  return out;
}

std::size_t Ephemeral::size() {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

// --- the process-wide relay -----------------------------------------------

Store& STORE = *new Store([] { return paths::app_file(kEventsFile); });
// Left undeleted like STORE and LIVE, so tasks and receivers still around at exit don't touch a
// destroyed object.
Ephemeral& EPHEMERAL = *new Ephemeral;
Live& LIVE = *new Live;

Live& live() {
  return LIVE;
}

namespace store_parts {
namespace {
std::int64_t unix_now() {
  return static_cast<std::int64_t>(server::now_unix());
}
}  // namespace
}  // namespace store_parts

Outcome store(Json event) {
  return STORE.store(std::move(event), unix_now());
}

// Reads the file and not STORE, so events accepted since the last save are absent.
std::vector<Json> load() {
  return load(paths::app_file(kEventsFile));
}

void publish_ephemeral(Ephemeral& queue, Live& channel, Json event, std::int64_t now) {
  // Queue first, channel second: a client that subscribes and then reads the queue meets a fresh
  // event in at least one of the two.
  if (!queue.put(event, now)) return;
  channel.send(event);
}

void publish_ephemeral(Json event) {
  publish_ephemeral(EPHEMERAL, LIVE, std::move(event), unix_now());
}

// No value means the event isn't for a pairing room and the caller should treat it like any other;
// an Outcome means it was dealt with here, accepted or refused.
std::optional<Outcome> take_pairing_event(Ephemeral& queue, Live& channel, const Json& event, std::int64_t now) {
  if (!event.is_object() || !event.contains("kind") || !event["kind"].is_number_integer() ||
      int_member(event, "kind") != 42)
    return std::nullopt;
  const PairingHooks hooks = pairing_hooks();
  if (!hooks.is_pairing_room || !hooks.is_pairing_room(room_of(event))) return std::nullopt;
  // With no verifier set, a pairing room refuses every event instead of letting it through
  // unchecked.
  if (!hooks.verify_chat_event || !hooks.verify_chat_event(event)) return Outcome{false, std::string(kBadSignature)};
  publish_ephemeral(queue, channel, event, now);
  // Runs for a repeated event too, since publish_ephemeral doesn't report one, so the hook has to
  // cope with seeing an event again.
  if (hooks.on_event) {
    // Takes what it needs as parameters by value, which the coroutine keeps in its own frame.
    // Captures would live in this local lambda, which is gone once the function returns.
    auto hand_on = [](std::function<void(Json)> fn, Json e) -> rt::Task<void> {
      fn(std::move(e));
      co_return;
    };
    rt::spawn(hand_on(hooks.on_event, event));
  }
  return Outcome{true, {}};
}

std::optional<Outcome> take_pairing_event(const Json& event) {
  return take_pairing_event(EPHEMERAL, LIVE, event, unix_now());
}

Json relay_status_of(bool running, std::size_t events, const Json& tunnel) {
  Json out = Json::object();
  out["running"] = running;
  out["events"] = events;
  // Stays null until the tunnel reports an address as text, so clients can test for it.
  out["url"] = nullptr;
  if (tunnel.is_object()) {
    auto it = tunnel.find("url");
    if (it != tunnel.end() && it->is_string()) {
      std::string url = it->get<std::string>();
      // The replacement is six characters long, so the search goes on right behind it: after a
      // match at 0, from 6.
      for (std::size_t at = url.find("https://"); at != std::string::npos; at = url.find("https://", at + 6))
        url.replace(at, 8, "wss://");
      out["url"] = url + "/api/relay";
    }
  }
  return out;
}

Json relay_status() {
  return relay_status_of(server::RELAY_LIVE.load(), STORE.size(), tunnel::tunnel_status());
}

namespace store_parts {
namespace {
rt::Task<void> save_forever(Store& store) {
  for (;;) {
    co_await rt::sleep(std::chrono::seconds(5));
    // The write goes through rt::blocking to keep disk work out of this coroutine's own thread.
    // The store is held by reference in an endless loop, so it must never be destroyed.
    auto job = [&store] { return store.save_if_changed(); };
    co_await rt::blocking(std::move(job));
  }
}
}  // namespace
}  // namespace store_parts

void start_saver() {
  static std::once_flag once;
  // Repeated calls start no second loop.
  std::call_once(once, [] { rt::spawn(save_forever(STORE)); });
}

void register_commands(lib::Table& table) {
  table.sync("relay_status", {}, []() -> Result<Json> { return relay_status(); });
}

}  // namespace relay
