/*
 * Keeps a shop on a public map by publishing signed events to Nostr relays: a card that describes
 * it, a regular beat that shows it is present, and deletions when it closes or leaves. Commands
 * change the record in map.json under FILE_LOCK and then spawn a tick or a close. The tick sends a
 * pending card and then a beat, and loads the record afresh around its waits, because the owner
 * may change it meanwhile. Outcomes are kept only in memory, in STATUS. Outside calls go through
 * replaceable hooks.
 */
#include "community/map.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <exception>
#include <memory>
#include <stdexcept>
#include <utility>

#include <boost/asio/steady_timer.hpp>

#include "common/atomic_file.h"
#include "common/hex.h"
#include "common/json.h"
#include "common/jsonnum.h"
#include "host/paths.h"
#include "host/tunnel.h"
#include "shell/lib.h"
#include "shell/rt_within.h"
#include "shop/shopkey.h"
#include "wallet/nostrpub.h"
#include "wallet/words.h"

namespace map {

// Held from load to save whenever map.json changes, but not while keys are made or a relay is
// awaited, which could block the owner's commands for long.
std::mutex FILE_LOCK;
// Never freed, like the hooks below: a close or a tick still running on the
// runtime's threads when the program ends writes here after static destruction.
StatusCell& STATUS = *new StatusCell;
// Set by the first start and not cleared here, so one presence loop runs per program.
std::atomic<bool> RUNNING{false};
// True while a tick is at work; tick alone sets and clears it.
std::atomic<bool> BUSY{false};
// True once the withdrawal for the current closed period was attempted. A tick that finds the shop
// open clears it, and so does map_publish.
std::atomic<bool> CLOSED_SENT{false};

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Five minutes, counted from the end of one tick to the start of the next.
constexpr auto kLoopPause = std::chrono::milliseconds(300s);
// Thirty tries have 29 pauses of one second between them, so a tick waits about 29 seconds for
// another before it gives up.
constexpr int kBusyTries = 30;
constexpr auto kBusyPause = std::chrono::milliseconds(1s);
// Counted in code points, not bytes: first_chars does the cutting.
constexpr std::size_t kErrorChars = 200;
constexpr std::string_view kPublishTooSlow = "릴레이가 제때 답하지 않아 지도 소식을 보내지 못했습니다.";

// ---------------------------------------------------------------------------
// The hooks.

std::mutex g_hooks_mutex;
std::shared_ptr<const Hooks>& g_hooks = *new std::shared_ptr<const Hooks>;

std::int64_t clock_now() {
  const auto secs =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  return secs < 0 ? 0 : secs;
}

std::optional<std::string> tunnel_address() {
  const Json status = tunnel::tunnel_status();
  if (status.is_object()) {
    if (auto it = status.find("url"); it != status.end() && it->is_string()) return it->get<std::string>();
  }
  return std::nullopt;
}

// The calls used outside tests. The two time limits are not set here and keep the defaults of
// Hooks.
Hooks program_hooks() {
  Hooks h;
  h.now = clock_now;
  h.sleep = [](std::chrono::milliseconds d) { return rt::sleep(d); };
  h.tunnel_url = tunnel_address;
  h.publish = [](Json event, std::string map_pubkey) {
    return nostrpub::nostr_publish_map(std::move(event), std::move(map_pubkey));
  };
  return h;
}

// A snapshot that callers keep for as long as they use it, so a test's
// replacement never pulls a function out from under a waiting tick.
std::shared_ptr<const Hooks> hooks() {
  std::lock_guard lock(g_hooks_mutex);
  // Built on first use, unless set_hooks has put a set in before.
  if (!g_hooks) g_hooks = std::make_shared<const Hooks>(program_hooks());
  return g_hooks;
}

// ---------------------------------------------------------------------------
// The file.

constexpr std::array<std::string_view, 9> kKeys{"registered",    "slug",       "name",
                                                "category",      "area",       "shop_url",
                                                "follow_tunnel", "created_at", "card_pending"};

std::filesystem::path map_file() {
  return paths::app_dir() / "map.json";
}

bool known_key(std::string_view key) {
  return std::find(kKeys.begin(), kKeys.end(), key) != kKeys.end();
}

// The record of a file's text, or none when the text is not one.
std::optional<MapConfig> parse_config(const std::string& text) {
  // A known key written twice makes the record ambiguous: refuse it whole.
  std::vector<std::string> seen;
  // The finished document keeps only one value per key, so a repetition can be seen only while
  // parsing. Given {"slug":"a","slug":"b"}, the second key event finds "slug" in `seen` and the
  // whole text is refused.
  bool repeated = false;
  auto watch = [&](int depth, nlohmann::detail::parse_event_t event, Json& parsed) {
    // Depth 1 means keys of the outermost object. A "name" inside a nested value is not counted as
    // a repetition.
    if (event == nlohmann::detail::parse_event_t::key && depth == 1 && parsed.is_string()) {
      const auto& key = parsed.get_ref<const std::string&>();
      if (known_key(key)) {
        if (std::find(seen.begin(), seen.end(), key) != seen.end()) repeated = true;
        seen.push_back(key);
      }
    }
    // Answering true keeps the value; false would drop it from the document.
    return true;
  };
  const Json doc = Json::parse(text, watch, false);
  if (doc.is_discarded() || !doc.is_object() || repeated) return std::nullopt;
  MapConfig c;
  bool ok = true;
  // A missing member leaves the default of MapConfig in place, while one of the wrong type spoils
  // the whole record. So {"registered":true,"slug":5} gives no record at all, not a registered
  // shop without a slug.
  auto flag = [&](const char* key, bool& out) {
    if (auto it = doc.find(key); it != doc.end()) {
      if (it->is_boolean()) {
        out = it->get<bool>();
      } else {
        ok = false;
      }
    }
  };
  auto words_of = [&](const char* key, std::string& out) {
    if (auto it = doc.find(key); it != doc.end()) {
      if (it->is_string()) {
        out = it->get<std::string>();
      } else {
        ok = false;
      }
    }
  };
  flag("registered", c.registered);
  words_of("slug", c.slug);
  words_of("name", c.name);
  words_of("category", c.category);
  words_of("area", c.area);
  words_of("shop_url", c.shop_url);
  flag("follow_tunnel", c.follow_tunnel);
  if (auto it = doc.find("created_at"); it != doc.end()) {
    const auto at = jsonnum::as_i64(*it);
    if (at) {
      c.created_at = *at;
    } else {
      ok = false;
    }
  }
  flag("card_pending", c.card_pending);
  if (!ok) return std::nullopt;
  return c;
}

// Writes the same nine keys that kKeys lists and parse_config reads. A new field has to be added
// in all three places, or it is lost on the next save or escapes the check for repeated keys.
std::string config_text(const MapConfig& c) {
  Json doc = Json::object();
  doc["registered"] = c.registered;
  doc["slug"] = c.slug;
  doc["name"] = c.name;
  doc["category"] = c.category;
  doc["area"] = c.area;
  doc["shop_url"] = c.shop_url;
  doc["follow_tunnel"] = c.follow_tunnel;
  doc["created_at"] = c.created_at;
  doc["card_pending"] = c.card_pending;
  return doc.dump(2, ' ', false, Json::error_handler_t::replace);
}

// For callers that do not hold FILE_LOCK. The mutex is not recursive, so code already under the
// lock must call load directly.
MapConfig locked_load() {
  std::lock_guard lock(FILE_LOCK);
  return load();
}

// The first `most` characters (code points) of a UTF-8 text.
std::string first_chars(std::string_view text, std::size_t most) {
  // Steps over one lead byte and then its continuation bytes (10xxxxxx), so a character is never
  // cut in half. For "가a" and most = 1, i goes from 0 to 3 and the three bytes of "가" come back.
  std::size_t count = 0;
  std::size_t i = 0;
  while (i < text.size() && count < most) {
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80)
      ++i;
    ++count;
  }
  return std::string(text.substr(0, i));
}

// The pointer leads into `obj`, so it holds only while that value lives unchanged. trimmed_member
// copies the text at once, which lets its callers pass a temporary.
const std::string* text_member(const Json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
}

std::string trimmed_member(const Json& obj, const char* key) {
  const std::string* v = text_member(obj, key);
  return v ? std::string(words::trim(*v)) : std::string();
}

// ---------------------------------------------------------------------------
// The tick's steps.

// The keys off the runtime's threads: a signboard key made for the first time
// asks the node for the wallet's words.
rt::Task<Result<Keys>> keys_waiting() {
  auto job = [] { return keys(); };
  co_return co_await rt::waiting(std::move(job));
}

// The answer is true even when the close failed: it only says that the attempt ended, which is
// what stop_on_exit waits for under its limit.
rt::Task<bool> withdraw_presence(MapConfig config) {
  co_await send_close(std::move(config), false);
  co_return true;
}

// The link of a followed tunnel moved: take the new address into a new card,
// unless the owner changed the registration meanwhile.
void follow_tunnel(const MapConfig& seen, const std::string& address, std::int64_t now) {
  std::lock_guard lock(FILE_LOCK);
  MapConfig fresh = load();
  // The tick waited for its keys after reading `seen`. A link that differs by now was set by the
  // owner, and the tunnel address must not overwrite it.
  if (!fresh.registered || !fresh.follow_tunnel || fresh.shop_url != seen.shop_url) return;
  fresh.shop_url = address;
  // The stamp must grow with every card, even if the clock stands still or runs back: with
  // created_at 100, a clock at 100 or 90 gives 101, and one at 500 gives 500. card_went_out tells
  // cards apart by this stamp alone.
  fresh.created_at = std::max(now, fresh.created_at + 1);
  fresh.card_pending = true;
  (void)save(fresh);  // a save that fails leaves the old link, and a later tick tries again
}

// The pending card, stamped anew so the gate's week never runs out on a card
// that waited; none once the shop left the map or no card is pending.
std::optional<MapConfig> restamp_pending(std::int64_t now) {
  std::lock_guard lock(FILE_LOCK);
  MapConfig fresh = load();
  if (!fresh.registered || !fresh.card_pending) return std::nullopt;
  // Saved before the card is sent, because card_went_out compares the stamp in the file with the
  // one sent. If this save fails the two differ, and the card stays pending for a later tick.
  fresh.created_at = std::max(now, fresh.created_at + 1);
  (void)save(fresh);
  return fresh;
}

// The card of `sent` went out: it is no longer pending, unless a newer card
// took its place meanwhile.
void card_went_out(const MapConfig& sent) {
  std::lock_guard lock(FILE_LOCK);
  MapConfig fresh = load();
  // If the card stamped 500 is on its way while the owner publishes a new one stamped 501, the
  // file holds 501 when the first send ends. The flag then stays set and the new card still goes
  // out.
  if (!fresh.card_pending || fresh.created_at != sent.created_at) return;
  fresh.card_pending = false;
  (void)save(fresh);
}

}  // namespace

// ---------------------------------------------------------------------------

MapConfig load() {
  // A missing, unreadable or refused file gives the default record instead of an error. It takes
  // no lock, so a caller that means to change and save the record must hold FILE_LOCK first.
  auto text = atomic_file::read(map_file());
  if (!text) return MapConfig{};
  return parse_config(*text).value_or(MapConfig{});
}

// Callers hold FILE_LOCK. The temporary file has one fixed name, which two saves at once would
// share. Mode 0600 leaves the file to this user alone.
Result<void> save(const MapConfig& config) {
  const auto file = map_file();
  (void)atomic_file::make_dirs(file.parent_path());  // the write below reports what matters
  const auto written =
      atomic_file::write_via(file, paths::app_dir() / "map.json.tmp", config_text(config), 0600);
  if (!written) return fail(std::string(kSaveFailed) + written.error().message());
  return {};
}

Status status() {
  std::lock_guard lock(STATUS.mutex);
  return STATUS.value;
}

// The log gets the whole text, the status only its beginning. It locks STATUS.mutex, so it must
// not be called with that mutex held.
void note_error(std::string_view text) {
  std::fprintf(stderr, "[map] %.*s\n", static_cast<int>(text.size()), text.data());
  std::fflush(stderr);
  std::lock_guard lock(STATUS.mutex);
  STATUS.value.last_error = first_chars(text, kErrorChars);
}

// Calls left empty in the replacement fall back to the program's own, so a test can swap just the
// clock. The two limits are always taken from the replacement.
void set_hooks(Hooks replacement) {
  Hooks h = program_hooks();
  if (replacement.now) h.now = std::move(replacement.now);
  if (replacement.sleep) h.sleep = std::move(replacement.sleep);
  if (replacement.tunnel_url) h.tunnel_url = std::move(replacement.tunnel_url);
  if (replacement.publish) h.publish = std::move(replacement.publish);
  h.publish_limit = replacement.publish_limit;
  h.exit_limit = replacement.exit_limit;
  std::lock_guard lock(g_hooks_mutex);
  g_hooks = std::make_shared<const Hooks>(std::move(h));
}

std::int64_t now() {
  return hooks()->now();
}

std::optional<std::string> tunnel_url() {
  return hooks()->tunnel_url();
}

// A missing, unreadable or non-object file becomes an empty object, so callers can look up members
// without checking first.
Json shop_json() {
  auto doc = atomic_file::read_json(paths::app_dir() / "shop.json");
  if (!doc || !doc->is_object()) return Json::object();
  return std::move(*doc);
}

// Both map keys derive from the shop's signboard key: one signs as the Ravencoin address, the
// other signs the Nostr events. That key may be made here on first use, which can take long, so
// the coroutines go through keys_waiting.
Result<Keys> keys() {
  auto board = shopkey::load_or_make();
  if (!board) return fail(board.error());
  const map_format::MapKeys derived = map_format::derive_map_keys(*board);
  auto signer = map_format::RvnSigner::make(derived.rvn);
  if (!signer) return fail(signer.error());
  auto x = shopkey::xonly(derived.nostr);
  if (!x) return fail(x.error());
  return Keys{std::move(*signer), derived.nostr, hex::encode(*x)};
}

map_format::Card card_of(const MapConfig& config) {
  map_format::Card card;
  card.slug = config.slug;
  card.name = config.name;
  card.category = config.category;
  card.area = config.area;
  // A blank link is left out, so the card has no link instead of an empty one.
  if (!words::trim(config.shop_url).empty()) card.shop_url = config.shop_url;
  card.created_at = config.created_at;
  return card;
}

// A valid stored slug wins over a new suggestion. The slug is part of the id that map_publish
// answers, so a shop that publishes again stays the same entry even if "chain_asset" has changed
// since.
std::string slug_for(const MapConfig& config) {
  if (map_format::is_slug(config.slug)) return config.slug;
  return map_format::suggest_slug(trimmed_member(shop_json(), "chain_asset"));
}

// ---------------------------------------------------------------------------

rt::Task<Result<void>> publish(Json event, std::string map_pubkey) {
  // Keeps the hook set alive until the publish has ended, even if set_hooks replaces it meanwhile.
  const auto h = hooks();
  auto job = h->publish(std::move(event), std::move(map_pubkey));
  // The outer result is empty when the limit ran out; the inner one is the answer of the publish
  // call itself. The two failures get different sentences.
  const auto answer = co_await rt::within(std::move(job), h->publish_limit);
  if (!answer) co_return fail(std::string(kPublishTooSlow));
  if (!*answer) co_return fail(answer->error());
  co_return Result<void>{};
}

// `card_too` is true when the shop leaves the map and false when it only closes or the program
// ends. Without keys or a valid slug it ends silently, while a failed build or send is noted for
// the status.
rt::Task<void> send_close(MapConfig config, bool card_too) {
  auto k = co_await keys_waiting();
  if (!k || !map_format::is_slug(config.slug)) co_return;
  auto event = map_format::build_delete_event(k->nostr, k->nostr_pubkey, k->signer.address(), config.slug,
                                              card_too, now());
  if (!event) {
    note_error(event.error());
    co_return;
  }
  const auto sent = co_await publish(std::move(*event), k->nostr_pubkey);
  if (!sent) {
    note_error(sent.error());
    co_return;
  }
  std::lock_guard lock(STATUS.mutex);
  // Zero marks the shop as no longer present, but only after the deletion was taken. The lock is
  // taken after the last co_await, so the coroutine never waits while holding it.
  STATUS.value.beat_ok_at = 0;
}

// Lets one tick work at a time, whether it comes from the loop, a publish or the owner. A caller
// that cannot get its turn leaves quietly.
rt::Task<void> tick() {
  const auto h = hooks();
  bool owned = false;
  for (int attempt = 0; attempt < kBusyTries; ++attempt) {
    // exchange answers the former value, so of several waiting ticks just one sees false and owns
    // the flag.
    if (!BUSY.exchange(true)) {
      owned = true;
      break;
    }
    if (attempt + 1 < kBusyTries) co_await h->sleep(kBusyPause);
  }
  if (!owned) co_return;
  // An exception caught here becomes a noted error and the flag is released below; if it stayed
  // set, later ticks would all wait in vain.
  try {
    co_await tick_inner();
  } catch (const std::exception& e) {
    note_error(e.what());
  }
  BUSY.store(false);
}

// Checks for closing first, then gets the keys, follows the tunnel, sends a pending card and last
// the beat. A card that could not be sent does not stop the beat, but one that could not be built
// ends the tick.
rt::Task<void> tick_inner() {
  const auto h = hooks();
  MapConfig config = locked_load();
  if (!config.registered) co_return;
  if (jsonnum::member_true(shop_json(), "closed_now")) {
    // Set before the attempt: a failed withdrawal waits for the next closed period.
    if (CLOSED_SENT.exchange(true)) co_return;
    co_await send_close(std::move(config), false);
    co_return;
  }
  // An open shop ends the closed period, so the next closing sends its withdrawal again.
  CLOSED_SENT.exchange(false);
  auto k = co_await keys_waiting();
  if (!k) {
    note_error(k.error());
    co_return;
  }
  if (config.follow_tunnel) {
    // A new address only marks a card as pending here. The block below picks that card up in the
    // same tick, so the map gets the new link without waiting for the next round.
    const auto address = h->tunnel_url();
    if (address && *address != config.shop_url && map_format::is_shop_url(*address))
      follow_tunnel(config, *address, h->now());
  }

  if (auto pending = restamp_pending(h->now())) {
    auto card = map_format::build_card_event(card_of(*pending), k->signer, k->nostr);
    if (!card) {
      note_error(card.error());
      co_return;
    }
    const auto sent = co_await publish(std::move(*card), k->nostr_pubkey);
    if (sent) {
      card_went_out(*pending);
      std::lock_guard lock(STATUS.mutex);
      STATUS.value.card_ok_at = h->now();
      STATUS.value.last_error.clear();
    } else {
      note_error(sent.error());
    }
  }

  // Read again because sending the card may have taken long. A shop that left meanwhile gets no
  // beat, the beat carries the current slug and area, and card_pending now tells whether the card
  // went out.
  config = locked_load();
  if (!config.registered) co_return;
  const std::int64_t at = h->now();
  auto beat = map_format::build_beat_event(k->signer, k->nostr, config.slug, config.area, at);
  if (!beat) {
    note_error(beat.error());
    co_return;
  }
  const auto sent = co_await publish(std::move(*beat), k->nostr_pubkey);
  if (!sent) {
    note_error(sent.error());
    co_return;
  }
  std::lock_guard lock(STATUS.mutex);
  STATUS.value.beat_ok_at = at;
  // A good beat does not hide a card's failure: while a card is pending, its error stays visible.
  if (!config.card_pending) STATUS.value.last_error.clear();
}

// The first tick runs at once. The hooks are fetched anew each round, so a replaced sleep takes
// effect from the next pause.
rt::Task<void> presence_loop() {
  for (;;) {
    co_await tick();
    const auto h = hooks();
    co_await h->sleep(kLoopPause);
  }
}

// Safe to call again: only the call that finds RUNNING false spawns the loop.
void start() {
  if (RUNNING.exchange(true)) return;
  rt::spawn(presence_loop());
}

// Blocks the caller for at most exit_limit. Only the presence is withdrawn: the card stays on the
// map and the record stays registered.
void stop_on_exit() {
  const MapConfig config = locked_load();
  if (!config.registered) return;
  const auto h = hooks();
  try {
    // A withdrawal that has not gone out by the limit is dropped: the program is leaving.
    (void)rt::block(rt::within(withdraw_presence(config), h->exit_limit));
  } catch (const std::exception&) {
  }
}

// ---------------------------------------------------------------------------
// The commands.

void from_json(const Json& j, MapDraft& draft) {
  // Name, category and area must be there, while a missing link becomes empty text. A member that
  // is there but is not text is refused, so "shop_url": null throws too.
  if (!j.is_object()) throw std::invalid_argument("the draft is not an object");
  auto text = [&](const char* key, bool required) {
    auto it = j.find(key);
    if (it == j.end()) {
      if (required) throw std::invalid_argument(std::string("the draft has no \"") + key + "\"");
      return std::string();
    }
    if (!it->is_string()) throw std::invalid_argument(std::string("the draft's \"") + key + "\" is not text");
    return it->get<std::string>();
  };
  draft.name = text("name", true);
  draft.category = text("category", true);
  draft.area = text("area", true);
  draft.shop_url = text("shop_url", false);
}

map_format::Card draft_card(const std::string& slug, const MapDraft& draft) {
  map_format::Card card;
  card.slug = slug;
  card.name = draft.name;
  card.category = draft.category;
  card.area = std::string(words::trim(draft.area));
  if (const auto link = words::trim(draft.shop_url); !link.empty()) card.shop_url = std::string(link);
  const std::int64_t t = now();
  // Keeps the stamp at 1 or above: a clock at 0 gives 1, one at 5 gives 5. It serves only to judge
  // the card, since map_publish stores a stamp of its own.
  card.created_at = t < 2 ? 1 : t;
  return card.normalized();
}

// Several rows may share an area, as three of them do with "wydk8", so a stored area cannot be
// turned back into one name.
Json area_table() {
  struct Row {
    const char* name;
    const char* group;
    const char* area;
  };
  static constexpr Row kRows[] = {
      {"의왕시", "의왕", "wydk3"},
      {"의왕 내손동", "의왕", "wydk9"},
      {"의왕 부곡동", "의왕", "wydk2"},
      {"안양 만안구", "안양·군포·과천", "wydk8"},
      {"안양 동안구", "안양·군포·과천", "wydk8"},
      {"군포시", "안양·군포·과천", "wydk8"},
      {"과천시", "안양·군포·과천", "wydkc"},
      {"수원 장안구", "수원", "wydk4"},
      {"수원 권선구", "수원", "wyd7c"},
      {"수원 팔달구", "수원", "wydk4"},
      {"수원 영통구", "수원", "wyd7g"},
      {"성남 수정구", "성남", "wydmj"},
      {"성남 중원구", "성남", "wydkv"},
      {"성남 분당구", "성남", "wydks"},
      {"서울 강남구", "서울", "wydm7"},
      {"서울 서초구", "서울", "wydm4"},
      {"서울 송파구", "서울", "wydmk"},
      {"서울 관악구", "서울", "wydm0"},
      {"서울 동작구", "서울", "wydm2"},
      {"서울 영등포구", "서울", "wydjr"},
      {"서울 마포구", "서울", "wydjx"},
      {"서울 종로구", "서울", "wydmc"},
      {"서울 용산구", "서울", "wydm9"},
      {"서울 강서구", "서울", "wydjw"},
      {"서울 노원구", "서울", "wydq5"},
  };
  Json out = Json::array();
  for (const Row& r : kRows)
    out.push_back(Json{{"name", r.name}, {"group", r.group}, {"area", r.area}});
  return out;
}

Json category_table() {
  static constexpr std::pair<const char*, const char*> kRows[] = {
      {"food", "음식"},   {"grocery", "과일·채소"}, {"cafe", "카페"},      {"fitness", "운동·체육관"},
      {"living", "생활"}, {"repair", "수리"},       {"education", "배움"}, {"other", "기타"},
  };
  Json out = Json::array();
  for (const auto& [key, name] : kRows)
    out.push_back(Json{{"key", key}, {"name", name}});
  return out;
}

// Fills the form even for a shop that never registered, taking the name from shop.json when the
// record has none. Keys that cannot be made leave "issuer" null instead of failing the command.
Json map_load() {
  const MapConfig config = load();
  const Json shop = shop_json();
  const auto tunnel = tunnel_url();
  const std::string order_url = trimmed_member(shop, "order_url");
  std::string shop_url = config.shop_url;
  // The saved link comes first, then the order link if the map accepts it, then the tunnel's
  // address, and empty text when there is none of them.
  if (shop_url.empty()) shop_url = map_format::is_shop_url(order_url) ? order_url : tunnel.value_or("");
  const auto k = keys();
  Json out = Json::object();
  out["registered"] = config.registered;
  out["name"] = !config.name.empty() ? config.name : trimmed_member(shop, "name");
  out["category"] = config.category;
  out["area"] = config.area;
  out["shop_url"] = shop_url;
  out["tunnel_url"] = tunnel ? Json(*tunnel) : Json(nullptr);
  out["order_url"] = order_url;
  out["issuer"] = k ? Json(k->signer.address()) : Json(nullptr);
  out["areas"] = area_table();
  out["categories"] = category_table();
  return out;
}

// Changes nothing and makes no keys. It judges the same draft_card as map_publish, so both report
// the same problems for the same record.
Json map_check(const MapDraft& draft) {
  const map_format::Card card = draft_card(slug_for(load()), draft);
  Json problems = Json::array();
  for (auto& p : map_format::card_problems(card))
    problems.push_back(std::move(p));
  Json preview = Json::object();
  preview["name"] = card.name;
  preview["category"] = card.category;
  preview["area"] = card.area;
  preview["shopUrl"] = card.shop_url ? Json(*card.shop_url) : Json(nullptr);
  Json out = Json::object();
  out["problems"] = std::move(problems);
  out["preview"] = std::move(preview);
  out["temporary_url"] = card.shop_url.has_value() && map_format::is_temporary_url(*card.shop_url);
  out["no_url"] = !card.shop_url.has_value();
  return out;
}

// Answers as soon as the record is saved. Whether a relay took the card shows only later in
// map_status, and while the shop is closed the card stays pending until a tick finds it open.
Result<Json> map_publish(const MapDraft& draft) {
  // The draft is judged before the keys are made, and again under the lock
  // against the record as it is then.
  if (auto problems = map_format::card_problems(draft_card(slug_for(load()), draft)); !problems.empty())
    return fail(problems.front());
  // The keys may wait on the node for the words: not under the file's lock.
  auto k = keys();
  if (!k) return fail(k.error());
  const auto tunnel = tunnel_url();
  std::string slug;
  {
    std::lock_guard lock(FILE_LOCK);
    MapConfig config = load();
    slug = slug_for(config);
    const map_format::Card card = draft_card(slug, draft);
    if (auto problems = map_format::card_problems(card); !problems.empty()) return fail(problems.front());
    config.registered = true;
    config.slug = slug;
    config.name = card.name;
    config.category = card.category;
    config.area = card.area;
    config.shop_url = card.shop_url.value_or("");
    // The link follows the tunnel only if it is a temporary one and is the tunnel's address right
    // now. A link the owner typed in from elsewhere is therefore never replaced.
    config.follow_tunnel =
        card.shop_url && map_format::is_temporary_url(*card.shop_url) && tunnel && *tunnel == *card.shop_url;
    config.created_at = std::max(now(), config.created_at + 1);
    config.card_pending = true;
    if (auto saved = save(config); !saved) return fail(saved.error());
  }
  CLOSED_SENT.exchange(false);
  // Does nothing when the loop already runs, so the separate tick below sends the card without
  // waiting out the pause. If the loop's first tick starts too, BUSY puts one after the other.
  start();
  rt::spawn(tick());
  Json out = Json::object();
  out["ok"] = true;
  out["issuer"] = k->signer.address();
  out["id"] = map_format::map_name(k->signer.address(), slug);
  return out;
}

// The record is saved before anything is sent, so a failed save leaves the shop on the map. The
// slug stays in the record, and a later publish takes up the same entry.
Result<Json> map_unpublish() {
  MapConfig config;
  {
    std::lock_guard lock(FILE_LOCK);
    config = load();
    // A shop that is not registered gets the same answer, and no deletion is sent.
    if (!config.registered) return Json{{"ok", true}};
    config.registered = false;
    config.card_pending = false;
    if (auto saved = save(config); !saved) return fail(saved.error());
  }
  {
    std::lock_guard lock(STATUS.mutex);
    STATUS.value.beat_ok_at = 0;
    STATUS.value.card_ok_at = 0;
  }
  // The deletion goes out in the background from this copy of the record, card included.
  rt::spawn(send_close(std::move(config), true));
  return Json{{"ok", true}};
}

// The two times come from memory, so after a restart they start over, while the registration comes
// from the file. "closed" is reported only for a registered shop.
Json map_status() {
  const MapConfig config = load();
  const Status s = status();
  Json out = Json::object();
  out["registered"] = config.registered;
  out["card_pending"] = config.card_pending;
  out["card_ok_at"] = s.card_ok_at;
  out["beat_ok_at"] = s.beat_ok_at;
  out["closed"] = config.registered && jsonnum::member_true(shop_json(), "closed_now");
  out["last_error"] = s.last_error;
  out["area"] = config.area;
  out["temporary_url"] = map_format::is_temporary_url(config.shop_url);
  return out;
}

// Returns at once. The spawned tick takes its turn behind a running one and reads the record
// again, so leaving the map in between is noticed.
void map_presence_now() {
  if (load().registered) rt::spawn(tick());
}

void register_commands(lib::Table& table) {
  // map_load and map_publish make the map keys, which may ask the node for the
  // wallet's words when the signboard key is new: never on the window thread.
  table.sync_blocking("map_load", {}, [] { return map_load(); });
  table.sync("map_check", {"draft"}, [](MapDraft draft) { return map_check(draft); });
  table.sync_blocking("map_publish", {"draft"}, [](MapDraft draft) { return map_publish(draft); });
  table.sync("map_unpublish", {}, [] { return map_unpublish(); });
  table.sync("map_status", {}, [] { return map_status(); });
  table.sync("map_presence_now", {}, [] { map_presence_now(); });
}

}  // namespace map
