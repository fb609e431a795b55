// The shop on the public Nostr map: the registration file "map.json", the map
// status the desk reads, the presence loop with its tick, the withdrawal at
// exit, and the six desk commands of the map card.
//
// There is no map server: this computer signs the shop's card and, while the
// program runs and the shop is open, a presence beat every 300 s; when the shop
// closes, leaves the map or the program exits it signs a deletion. The events
// are made by map_format and go out through the Nostr client.
//
// "map.json" has one lock, FILE_LOCK, around every read-change-write: the
// commands save whole records, a tick re-reads the file and writes back only
// the fields it owns (the followed link, the card's time, the pending mark),
// so a registration or removal made while a tick runs is never undone. A tick
// also reads the file again before each event it publishes and sends nothing
// for a shop that has left the map meanwhile.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/core.h"
#include "community/map_format.h"
#include "shell/rt.h"

namespace lib {
class Table;
}

namespace map {

inline constexpr std::string_view kSaveFailed = "지도 설정을 저장하지 못했습니다: ";

// ---------------------------------------------------------------------------
// The registration file.

struct MapConfig {
  bool registered = false;
  std::string slug;
  std::string name;
  std::string category;
  std::string area;
  std::string shop_url;  // empty: no link
  bool follow_tunnel = false;
  std::int64_t created_at = 0;  // the current card's time; rises with every new card
  bool card_pending = false;

  friend bool operator==(const MapConfig&, const MapConfig&) = default;
};

// Around every read-change-write of "map.json".
extern std::mutex FILE_LOCK;

// "map.json" of the data folder; the all-default record (not registered) when
// the file is missing, unreadable or not a valid record (not JSON, a known key
// of the wrong type or repeated). Never fails, reports nothing.
MapConfig load();

// Writes "map.json" pretty-printed, keys in the record's order, crash-safe
// through "map.json.tmp" with mode 0600; or kSaveFailed and the system's words.
Result<void> save(const MapConfig& config);

// ---------------------------------------------------------------------------
// The status and the flags.

struct Status {
  std::string last_error;       // the last failure of a tick, at most 200 characters
  std::int64_t card_ok_at = 0;  // when the card last went out
  std::int64_t beat_ok_at = 0;  // the time stamp of the last beat out; 0 after a withdrawal
};

struct StatusCell {
  std::mutex mutex;
  Status value;
};
extern StatusCell& STATUS;

// A copy of the status taken under its lock.
Status status();

// The loop has been started in this process; a tick runs; the presence
// withdrawal has been sent (or tried) for the current closed period.
extern std::atomic<bool> RUNNING;
extern std::atomic<bool> BUSY;
extern std::atomic<bool> CLOSED_SENT;

// Writes "[map] " and the text to standard error and keeps its first 200
// characters in the status.
void note_error(std::string_view text);

// ---------------------------------------------------------------------------
// What the map reads from the rest of the program, replaceable by tests.

struct Hooks {
  std::function<std::int64_t()> now;                               // Unix seconds, 0 before 1970
  std::function<rt::Task<void>(std::chrono::milliseconds)> sleep;  // the loop's and BUSY's waits
  std::function<std::optional<std::string>()> tunnel_url;          // the quick tunnel's address
  // Publishes one map event signed by `map_pubkey`.
  std::function<rt::Task<Result<Json>>(Json event, std::string map_pubkey)> publish;
  // The longest wait for one publish: a relay that takes the event and never
  // answers or never reads must not hold a tick, and BUSY, for ever.
  std::chrono::milliseconds publish_limit{std::chrono::seconds(30)};
  // The withdrawal at exit.
  std::chrono::milliseconds exit_limit{std::chrono::seconds(3)};
};

// Replaces the hooks; an empty member keeps the program's own. Tests only.
void set_hooks(Hooks hooks);

// The current Unix time in seconds (0 before 1970).
std::int64_t now();

// The "url" text of tunnel::tunnel_status, or none.
std::optional<std::string> tunnel_url();

// "shop.json" of the data folder as a JSON object; empty when it cannot be read.
Json shop_json();

// ---------------------------------------------------------------------------
// Keys and cards.

struct Keys {
  map_format::RvnSigner signer;  // its address is the map issuer shown to the owner
  identity::Key nostr;
  std::string nostr_pubkey;  // x-only, 64 lower-case hexadecimal digits
};

// The map keys from the signboard key, made anew on every call; or the key
// loader's, the signer's or the x-only key's error text.
Result<Keys> keys();

// The card of a record: its slug, name, category and area, no contact, the link
// when not blank, and its time.
map_format::Card card_of(const MapConfig& config);

// The record's slug when valid, else one suggested from the shop's chain asset name.
std::string slug_for(const MapConfig& config);

// ---------------------------------------------------------------------------
// Publishing and the loop.

// One map event through the Nostr client, bounded by the publish limit; any
// answer that is not an error counts as success.
rt::Task<Result<void>> publish(Json event, std::string map_pubkey);

// One deletion naming the presence (and with `card_too` the card as well).
rt::Task<void> send_close(MapConfig config, bool card_too);

// One tick: takes BUSY (30 tries a second apart, then gives up silently), runs
// the body, lets BUSY go.
rt::Task<void> tick();
rt::Task<void> tick_inner();

// The loop: a tick at once, then one 300 s after each tick has ended, for ever.
rt::Task<void> presence_loop();

// Starts the loop unless this process already did.
void start();

// At exit, for a registered shop: withdraws the presence within the exit limit,
// blocking the calling thread. Not for a runtime thread's own use at exit.
void stop_on_exit();

// ---------------------------------------------------------------------------
// The desk commands.

// The "draft" argument of map_check and map_publish.
struct MapDraft {
  std::string name;
  std::string category;
  std::string area;
  std::string shop_url;  // empty when absent
};

// Reads a draft: "name", "category" and "area" texts required, "shop_url" text
// when present; anything else throws, which the command table answers with its
// argument error.
void from_json(const Json& j, MapDraft& draft);

// The card a draft makes under a slug: the area and link trimmed, the time now
// (1 when the clock gives less than 2), then normalised.
map_format::Card draft_card(const std::string& slug, const MapDraft& draft);

// The fixed tables the desk page offers: {name, group, area} ×25, {key, name} ×8.
Json area_table();
Json category_table();

Json map_load();
Json map_check(const MapDraft& draft);
Result<Json> map_publish(const MapDraft& draft);
Result<Json> map_unpublish();
Json map_status();
void map_presence_now();

// Registers the six map commands.
void register_commands(lib::Table& table);

}  // namespace map
