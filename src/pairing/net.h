// The network side of phone pairing: the one desk of the process, the rooms
// it listens on, the relay clients that reach phones outside the shop, and
// the loop that drives the desk's timers every 5 seconds.
//
// Events reach the desk along two roads: the phone server's own relay hands
// on the events of the desk's rooms (its pairing hooks, set by start), and
// each relay client hands on what its relay delivers. Either way an event
// waits in one bounded queue, its signature is checked before the desk's lock
// is taken, and it takes effect once however many roads bring it. Outgoing
// events go to the phone server's relay and to every relay client.
//
// Locks, always in this order: DESK (the desk), then ROOMS (inside
// refresh_rooms). CLIENTS is never taken while DESK is held. None is held
// across a wait.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/core.h"
#include "pairing/desk.h"
#include "pairing/proto.h"
#include "pairing/relay_client.h"
#include "shell/rt.h"

namespace pairing::net {

// The phone server relay's path. The LAN relay address carries the phone
// server's configured port (SABLEWICK_PHONE_PORT, 8790 unless set), like
// every other address of that server the program gives out.
inline constexpr std::string_view kRelayPath = "/api/relay";
// Outside relays announced to phones at most.
inline constexpr std::size_t kMaxOutside = 3;
// A shown code is listened to until this long after its expiry (no hello waiting).
inline constexpr std::int64_t kStaleMs = 300'000;
// Rooms the desk left are listened to on the phone server's relay this long.
inline constexpr std::int64_t kLeftRoomMs = 86'400'000;
// Incoming events waiting for the desk on each road; more are dropped until
// it catches up.
inline constexpr std::size_t kRoadMax = 64;
// Event ids already taken, remembered for a minute and at most this many.
inline constexpr std::size_t kTakenMax = 4096;
inline constexpr std::int64_t kTakenMs = 60'000;

// The three public relays of the public backup: the Nostr client's own
// (SABLEWICK_NOSTR_RELAYS), in their order.
std::vector<std::string> public_relays();

// The app folder's "pairing" folder.
std::filesystem::path pairing_dir();

// True when pairing was ever set up: "device.json" exists in the pairing
// folder. Creates nothing.
bool ever_enabled();

// Starts pairing's network side once per process (later calls return at
// once): sets the phone server relay's pairing hooks, opens the desk when
// pairing was ever set up, and starts the main loop. Never fails the caller.
void start();

// Runs the job on the open desk, then refresh_rooms, under DESK; does
// nothing without an open desk. Answers whether a desk was open.
bool with_open_desk(const std::function<void(desk::Desk&)>& job);

// The desk for a command: opens it from the pairing folder when none is held
// (only when `open`, or pairing was ever set up), runs the job and then
// refresh_rooms under DESK. Answers false when no desk is open and none was
// opened, true when the job ran, or the opening's failure.
Result<bool> with_desk_do(bool open, const std::function<void(desk::Desk&)>& job);

// with_desk_do for a job with a result: none when no desk was open.
template <class Job>
auto with_desk(bool open, Job&& job) {
  using R = std::invoke_result_t<Job&, desk::Desk&>;
  if constexpr (std::is_void_v<R>) {
    return with_desk_do(open, [&](desk::Desk& d) { job(d); });
  } else {
    std::optional<R> out;
    auto ran = with_desk_do(open, [&](desk::Desk& d) { out.emplace(job(d)); });
    using Out = Result<std::optional<R>>;
    if (!ran) return Out(std::unexpected(std::move(ran.error())));
    return Out(std::move(out));
  }
}

// Rewrites the set of listened rooms from the desk (its paired phones'
// channels, the shown code's hello room unless stale, the rooms it left less
// than a day ago), dropping a stale code and old left rooms. DESK must be held.
void refresh_rooms(desk::Desk& desk, std::int64_t now);
void refresh_rooms(desk::Desk& desk);

// Whether the desk listens on the room; false before the first refresh.
bool is_pairing_room(std::string_view room);

// The rooms that need outside relays (paired phones' channels, then the
// shown code's hello room; never the rooms left) and the relays to run for
// them (the extra relays that pass the remote relay check, then with the
// public backup on the public relays). Drops a stale code. DESK must be held.
struct Wanted {
  std::vector<std::string> rooms;
  std::vector<std::string> urls;
};
Wanted wanted_outside(desk::Desk& desk, std::int64_t now);

// Starts, updates and stops the relay clients to match wanted_outside: none
// without a room. Takes DESK, then CLIENTS after releasing it.
void reconcile_clients();

// The relay routes announced to phones.
struct Routes {
  std::optional<std::string> lan;    // the phone server's relay on the shop network
  std::vector<std::string> outside;  // 0 to 3, in order of preference
};
// The routes now: the LAN relay while the phone server's relay is live and a
// shop-network address is known; the quick tunnel's relay, then the extra
// relays. Asks the system, so callers run it on the blocking pool.
Routes routes(const std::vector<std::string>& extra_relays);
// The same from given facts: whether the relay is live, the shop-network
// address, the tunnel's status ({"url"} while it runs), the phone port.
Routes routes_from(bool relay_live, const std::optional<std::string>& local_ip, const Json& tunnel,
                   const std::vector<std::string>& extra_relays, std::uint16_t port = 8790);

// Hands an incoming event to the desk. An event the desk could not act on
// (not a hello in the shown code's room, nor a paired phone's message in its
// channel) or whose id was already taken is dropped at once; the others wait
// in the queue of their road (dropped when it is full), are checked outside
// the lock, then given to the desk, and the work they leave runs as a task of
// its own. Never waits. on_event is the phone server relay's road.
void on_event(Json event);
void on_event_from(std::string road, Json event);

// Carries out desk work with the real backend, this module's clock, the open
// desk and publish.
rt::Task<void> process(desk::WorkList work);

// Gives the event to the phone server's relay (never saved) and queues it to
// every relay client. Waits for no relay.
void publish(const proto::ChatEvent& event);

// Unix milliseconds, 0 before 1970 (or the test clock).
std::int64_t clock_ms();

// The seams the tests use; the program never calls them.
namespace test_seam {
struct Tuning {
  std::chrono::milliseconds period{5'000};
  ClientTiming client;
};
// Before start.
void tune(Tuning tuning);
// Replaces the backend that work runs against (the real one when null).
void set_backend(std::shared_ptr<desk::Backend> backend);
void set_clock(std::function<std::int64_t()> clock);
// Forgets everything of the process's pairing: stops the loop and the
// clients, drops the desk, the rooms, the queue and the start.
void reset();
// The URLs of the running relay clients, in order.
std::vector<std::string> client_urls();
// Main-loop cycles finished since the last start.
std::uint64_t cycles();
// Events dropped because their road's queue was full.
std::uint64_t inbox_dropped();
// Events handed to on_event since the last reset.
std::uint64_t offered();
// The longest any road's queue has been since the last reset.
std::size_t road_peak();
}  // namespace test_seam

}  // namespace pairing::net
