/*
 * Runs the desk in this process and links it to the relays. An incoming event enters through
 * `on_event_from`, waits in its road's queue, and is taken by `drain`, which has batches checked
 * and handed to the desk; the work that leaves goes to `process`, which sends events out by
 * `publish`. Beside that, `main_loop` ticks the desk and keeps routes and relay clients current.
 * After each job on the open desk the ROOMS table is rebuilt, and the intake filters by it without
 * the desk's lock. Where the two locks nest, DESK_MUTEX is taken before ROOMS_MUTEX.
 */
#include "pairing/net.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "common/json.h"
#include "common/phone_port.h"
#include "host/paths.h"
#include "host/tunnel.h"
#include "pairing/backend.h"
#include "server/relay_store.h"
#include "wallet/nostrpub.h"
#include "wallet/server_files.h"

namespace pairing::net {
namespace {

constexpr std::string_view kDeviceFile = "device.json";
// Work left by incoming events runs beside the intake; at most this many at once.
constexpr std::size_t kEventWorkMax = 8;
// Events checked and handed to the desk in one go.
constexpr std::size_t kBatch = 32;
// Roads at most (the phone server's relay and the relay clients).
constexpr std::size_t kRoadsMax = 16;

// --- process-wide state (never destroyed: tasks may outlive the statics) ---

std::atomic<bool> STARTED{false};

// Guards DESK. It is not recursive, so a job running on the desk must not call with_open_desk or
// with_desk_do again.
std::mutex& DESK_MUTEX = *new std::mutex;
std::optional<desk::Desk>& DESK = *new std::optional<desk::Desk>;

// Each listened room with who may act in it: anyone in the shown code's hello
// room, the paired phone in its channel, nobody in a room the desk left (its
// events are still carried on the phone server's relay).
struct Listener {
  enum class Who { nobody, phone, anyone };
  Who who = Who::nobody;
  std::string sign;
};
using RoomMap = std::unordered_map<std::string, Listener>;
// Shared, because each incoming event reads the table while only a refresh or a reset writes it.
std::shared_mutex& ROOMS_MUTEX = *new std::shared_mutex;
std::optional<RoomMap>& ROOMS = *new std::optional<RoomMap>;

std::mutex& CLIENTS_MUTEX = *new std::mutex;
std::optional<std::map<std::string, Sender>>& CLIENTS = *new std::optional<std::map<std::string, Sender>>;

// The main loop of an earlier start ends when this moves on (tests only).
std::atomic<std::uint64_t> GENERATION{0};
// Finished rounds of the main loop; a round that is still working is not counted yet.
std::atomic<std::uint64_t> CYCLES{0};

std::mutex& TUNE_MUTEX = *new std::mutex;
test_seam::Tuning& TUNING = *new test_seam::Tuning;
std::shared_ptr<desk::Backend>& BACKEND = *new std::shared_ptr<desk::Backend>;
std::function<std::int64_t()>& CLOCK = *new std::function<std::int64_t()>;

test_seam::Tuning tuning() {
  std::lock_guard lock(TUNE_MUTEX);
  return TUNING;
}

// Creates the real backend on first use unless one was set before. The returned pointer keeps a
// backend alive for its user even if set_backend swaps it meanwhile.
std::shared_ptr<desk::Backend> backend() {
  std::lock_guard lock(TUNE_MUTEX);
  if (!BACKEND) BACKEND = std::make_shared<RealBackend>();
  return BACKEND;
}

// --- the intake of incoming events ---

// Ids of events already given to the desk: a copy that a second road brings
// is dropped before it costs a signature check or a queue place.
class TakenIds {
 public:
  bool contains(const std::string& id, std::int64_t now) {
    prune(now);
    return ids_.contains(id);
  }
  // Entries are appended as they are taken, so the oldest is at the front and pruning looks only
  // there. Adding a known id again does not renew its time.
  void add(const std::string& id, std::int64_t now) {
    prune(now);
    if (!ids_.insert(id).second) return;
    order_.emplace_back(now, id);
    // Past the size limit the oldest ids go even if they are still young. Both containers change
    // together, or an id would stay in `ids_` with nothing left to expire it.
    while (order_.size() > kTakenMax) {
      ids_.erase(order_.front().second);
      order_.pop_front();
    }
  }
  void clear() {
    ids_.clear();
    order_.clear();
  }

 private:
  void prune(std::int64_t now) {
    while (!order_.empty() && now - order_.front().first >= kTakenMs) {
      ids_.erase(order_.front().second);
      order_.pop_front();
    }
  }
  std::unordered_set<std::string> ids_;
  std::deque<std::pair<std::int64_t, std::string>> order_;
};

// Events wait per road (the phone server's relay, each relay client), and
// the roads take turns: a relay that floods fills only its own queue, and
// the same event from an honest road still gets through.
struct Inbox {
  // Guards all the fields below; it is released during signature checks and desk work.
  std::mutex mutex;
  std::map<std::string, std::deque<Json>> roads;
  // Kept as a name, not an iterator, because a road's entry is erased once its queue is empty.
  std::string last;  // the road served last
  // True while a drain task is at work, which keeps it to one at a time.
  bool draining = false;
  TakenIds taken;
  std::uint64_t offered = 0;
  std::uint64_t dropped = 0;
  std::size_t peak = 0;  // the longest a road's queue has been
};
Inbox& INBOX = *new Inbox;
rt::Semaphore& EVENT_WORK = *new rt::Semaphore(kEventWorkMax);

// The id as the event claims it, not yet checked; empty when it is missing or not a string.
std::string id_of(const Json& event) {
  if (!event.is_object()) return {};
  auto it = event.find("id");
  return it != event.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string text_of(const Json& event, const char* name) {
  auto it = event.find(name);
  return it != event.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Whether the desk could act on the event at all: a hello in the shown
// code's room, or a phone's message in its own channel. Anything else the
// desk drops unread, so it is dropped here before it costs a check.
bool could_act(const Json& event) {
  std::string room;
  // The room is the second element of the first tag; later tags are not looked at.
  if (auto tags = event.find("tags"); tags != event.end() && tags->is_array() && !tags->empty()) {
    const Json& first = (*tags)[0];
    if (first.is_array() && first.size() >= 2 && first[1].is_string()) room = first[1].get<std::string>();
  }
  std::shared_lock lock(ROOMS_MUTEX);
  if (!ROOMS) return false;
  auto it = ROOMS->find(room);
  if (it == ROOMS->end()) return false;
  switch (it->second.who) {
    case Listener::Who::anyone:
      return true;
    case Listener::Who::phone:
      // The pubkey is only a claim at this point. The signature is checked later, in take_batch.
      return it->second.sign == text_of(event, "pubkey");
    case Listener::Who::nobody:
      return false;
  }
  return false;
}

// Checks a batch outside the lock and gives what passes to the desk in one
// lock section; answers the work each event left.
std::vector<desk::WorkList> take_batch(std::vector<Json> batch) {
  const std::int64_t now = clock_ms();
  struct Checked {
    Json event;
    proto::ChatEvent chat;
  };
  std::vector<Checked> passed;
  for (auto& event : batch) {
    const std::string id = id_of(event);
    {
      std::lock_guard lock(INBOX.mutex);
      // A cheap look by the claimed id, so a known event skips the signature check.
      if (!id.empty() && INBOX.taken.contains(id, now)) continue;
    }
    auto chat = proto::verify_chat_event(event);
    if (!chat) continue;
    {
      std::lock_guard lock(INBOX.mutex);
      // The lock was free during the check, so the look is repeated in the same section as the
      // add. An id is added only after its event has passed, so a bad copy that borrows the id
      // does not block the real event.
      if (INBOX.taken.contains(chat->id, now)) continue;
      INBOX.taken.add(chat->id, now);
    }
    passed.push_back({std::move(event), std::move(*chat)});
  }
  std::vector<desk::WorkList> out;
  if (passed.empty()) return out;
  // With no open desk the job does not run and the answer is an empty list.
  with_open_desk([&](desk::Desk& d) {
    for (const auto& c : passed) {
      auto work = d.receive_checked(c.event, c.chat, now).work;
      if (!work.empty()) out.push_back(std::move(work));
    }
  });
  return out;
}

// Both parameters are taken by value because the task is spawned and outlives the loop that
// started it.
rt::Task<void> run_event_work(desk::WorkList work, rt::Semaphore::Permit permit) {
  // The permit goes when the work is done.
  const rt::Semaphore::Permit held = std::move(permit);
  co_await process(std::move(work));
}

// One event from each road in turn, starting after the road served last,
// until the batch is full or every road is empty. INBOX.mutex held.
void take_turns(std::vector<Json>& batch) {
  // If road a holds three events, b holds one and b was served last, the batch becomes a, b, a, a.
  // The queues in the map must not be empty, since front() is called without a test; that is why
  // an emptied road is erased at once.
  auto& roads = INBOX.roads;
  while (batch.size() < kBatch && !roads.empty()) {
    auto it = roads.upper_bound(INBOX.last);
    if (it == roads.end()) it = roads.begin();
    INBOX.last = it->first;
    batch.push_back(std::move(it->second.front()));
    it->second.pop_front();
    if (it->second.empty()) roads.erase(it);
  }
}

rt::Task<void> drain() {
  for (;;) {
    std::vector<Json> batch;
    {
      std::lock_guard lock(INBOX.mutex);
      take_turns(batch);
      if (batch.empty()) {
        // Cleared in the same lock section that found the queues empty. An event queued afterwards
        // sees false and starts a new drain; with a gap between the two steps it could be left
        // waiting with no task to take it.
        INBOX.draining = false;
        co_return;
      }
    }
    auto job = [b = std::move(batch)]() mutable { return take_batch(std::move(b)); };
    std::vector<desk::WorkList> works;
    try {
      // Signature checks and waiting for the desk's mutex would hold up other tasks, so the batch
      // runs as a blocking job.
      works = co_await rt::blocking(std::move(job));
    } catch (const std::exception&) {
      // A batch that throws is given up, but the loop goes on: leaving here would keep `draining`
      // true with no task behind it.
      continue;
    }
    for (auto& work : works) {
      // The permit is taken before the spawn. With eight works running the drain waits here and
      // fetches no further batch, so the backlog stays in the bounded road queues.
      auto permit = co_await EVENT_WORK.acquire();
      rt::spawn(run_event_work(std::move(work), std::move(permit)));
    }
  }
}

// --- the main loop ---

void append(desk::WorkList& to, desk::WorkList more) {
  for (auto& w : more)
    to.push_back(std::move(w));
}

rt::Task<void> main_loop(std::uint64_t generation) {
  for (std::uint64_t cycle = 1;; ++cycle) {
    // The period is read anew each round, so a tuned value applies from the next sleep.
    co_await rt::sleep(tuning().period);
    // Checked right after waking, so a loop from before a reset ends without touching the new
    // desk.
    if (GENERATION.load() != generation) co_return;
    const std::int64_t now = clock_ms();
    desk::WorkList work;
    // The lock covers only the tick. The work is run at the end of the round, since its steps lock
    // the desk again.
    with_open_desk([&](desk::Desk& d) { work = d.tick(now); });

    // Rounds 6, 12, 18 and so on. The wallet is asked only when some request waits for an unlock.
    if (cycle % 6 == 0) {
      bool waiting = false;
      with_open_desk([&](desk::Desk& d) {
        waiting = std::any_of(d.requests.begin(), d.requests.end(),
                              [](const desk::PhoneRequest& r) { return r.status == desk::Status::waiting_unlock; });
      });
      if (waiting) {
        auto be = backend();
        const Result<bool> locked = co_await be->wallet_locked();
        // An error leaves the lock state unknown and counts as no unlock, so the requests go on
        // waiting.
        if (locked && !*locked) with_open_desk([&](desk::Desk& d) { append(work, d.retry_unlock(now)); });
      }
    }

    // Each second round. The settings are copied out so that finding the routes does not hold the
    // desk's lock.
    if (cycle % 2 == 0) {
      std::vector<std::string> extra;
      bool paired = false;
      with_open_desk([&](desk::Desk& d) {
        extra = d.settings.extra_relays;
        paired = !d.peers.peers.empty();
      });
      if (paired) {
        auto job = [extra] { return routes(extra); };
        Routes r;
        try {
          r = co_await rt::blocking(std::move(job));
        } catch (const std::exception&) {
          r = {};
        }
        with_open_desk([&](desk::Desk& d) { append(work, d.routes_changed(r.lan, r.outside, now)); });
      }
      // Runs without paired phones too: a shown code's room needs clients, and clients must go
      // once no room is left.
      reconcile_clients();
    }

    // Awaited, so the next round's sleep starts only after this work is done.
    co_await process(std::move(work));
    CYCLES.fetch_add(1);
  }
}

// The caller holds DESK_MUTEX. On an error DESK stays empty, and a later call can try again.
Result<void> open_into_locked() {
  auto opened = desk::Desk::open(pairing_dir());
  if (!opened) return fail(opened.error());
  DESK.emplace(std::move(*opened));
  return {};
}

void install_relay_hooks() {
  relay::PairingHooks hooks;
  // Answered from ROOMS alone, so the relay does not wait for a job on the desk.
  hooks.is_pairing_room = [](std::string_view room) { return is_pairing_room(room); };
  hooks.verify_chat_event = [](const Json& event) { return proto::verify_chat_event(event).has_value(); };
  hooks.on_event = [](Json event) { on_event(std::move(event)); };
  relay::set_pairing_hooks(std::move(hooks));
}

bool in(const std::vector<std::string>& list, std::string_view text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

void drop_stale_slot(desk::Desk& d, std::int64_t now) {
  if (d.slot && d.slot->stale(now)) d.slot.reset();
}

}  // namespace

std::int64_t clock_ms() {
  std::function<std::int64_t()> clock;
  {
    std::lock_guard lock(TUNE_MUTEX);
    // Copied out and called after the lock is released, so a replaced clock may take its time or
    // use the tuning itself.
    clock = CLOCK;
  }
  if (clock) return clock();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  // A system clock set before 1970 reads as 0, so times are not negative.
  return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

std::vector<std::string> public_relays() {
  auto targets = nostrpub::targets();
  // The first target is the phone server's own relay.
  std::vector<std::string> out;
  for (std::size_t i = 1; i < targets.size() && out.size() < kMaxOutside; ++i)
    out.push_back(std::move(targets[i]));
  return out;
}

std::filesystem::path pairing_dir() {
  return paths::app_dir() / "pairing";
}

// Judged by the device file on disk, not by whether the desk is open. A missing file and a failed
// look both answer false.
bool ever_enabled() {
  std::error_code ec;
  const auto st = std::filesystem::status(pairing_dir() / kDeviceFile, ec);
  return !ec && std::filesystem::exists(st);
}

void start() {
  // The exchange lets one caller through; later calls do nothing until reset() clears the flag.
  if (STARTED.exchange(true)) return;
  install_relay_hooks();
  {
    std::lock_guard lock(DESK_MUTEX);
    // A failed open does not stop the start: the loop runs with the desk closed, and with_desk_do
    // can open it later.
    if (!DESK && ever_enabled()) (void)open_into_locked();
    if (DESK) refresh_rooms(*DESK);
  }
  CYCLES.store(0);
  rt::spawn(main_loop(GENERATION.load()));
}

// Does not open the desk; false means that the job did not run.
bool with_open_desk(const std::function<void(desk::Desk&)>& job) {
  std::lock_guard lock(DESK_MUTEX);
  if (!DESK) return false;
  job(*DESK);
  refresh_rooms(*DESK);
  return true;
}

Result<bool> with_desk_do(bool open, const std::function<void(desk::Desk&)>& job) {
  std::lock_guard lock(DESK_MUTEX);
  if (!DESK) {
    // With `open` false, a desk that was never enabled answers false and no desk is created. With
    // `open` true it is opened in any case. An error is returned only when opening itself fails.
    if (!open && !ever_enabled()) return false;
    if (auto opened = open_into_locked(); !opened) return fail(opened.error());
  }
  job(*DESK);
  refresh_rooms(*DESK);
  return true;
}

// The caller holds DESK_MUTEX, as this both changes the desk and reads it.
void refresh_rooms(desk::Desk& d, std::int64_t now) {
  // A room goes when its age reaches kLeftRoomMs: were that 1000, an age of 999 would stay and
  // 1000 would go.
  std::erase_if(d.left_rooms, [now](const auto& left) { return now - left.second > kLeftRoomMs - 1; });
  drop_stale_slot(d, now);
  // The order decides who wins when a room appears twice: left rooms come first with `nobody`,
  // then a paired phone's channel overwrites that, then the hello room.
  RoomMap rooms;
  for (const auto& [room, at] : d.left_rooms)
    rooms.try_emplace(room);
  for (const auto& peer : d.peers.peers)
    rooms[peer.ch_room] = Listener{Listener::Who::phone, peer.sign};
  if (d.slot) rooms[d.slot->hello.room] = Listener{Listener::Who::anyone, {}};
  // The new map is complete before the lock is taken, so readers wait only for the move and see
  // either the old table or the new one.
  std::unique_lock lock(ROOMS_MUTEX);
  ROOMS = std::move(rooms);
}

void refresh_rooms(desk::Desk& d) {
  refresh_rooms(d, clock_ms());
}

// Also true for rooms the desk has left, which could_act turns down.
bool is_pairing_room(std::string_view room) {
  std::shared_lock lock(ROOMS_MUTEX);
  if (!ROOMS) return false;
  return ROOMS->contains(std::string(room));
}

Wanted wanted_outside(desk::Desk& d, std::int64_t now) {
  Wanted w;
  // Left rooms are not asked for outside; this list holds the paired channels and the shown code's
  // room.
  w.rooms = d.peers.rooms();
  drop_stale_slot(d, now);
  if (d.slot) w.rooms.push_back(d.slot->hello.room);
  for (const auto& url : d.settings.extra_relays)
    if (proto::is_remote_relay_url(url)) w.urls.push_back(url);
  if (d.settings.public_backup) {
    for (auto& url : public_relays())
      w.urls.push_back(std::move(url));
  }
  return w;
}

void reconcile_clients() {
  Wanted w;
  // The desk is read before CLIENTS_MUTEX is taken, so this function does not hold both locks at
  // once.
  with_open_desk([&](desk::Desk& d) { w = wanted_outside(d, clock_ms()); });
  // With no room to listen in, an empty list makes the erase below drop all clients.
  if (w.rooms.empty()) w.urls.clear();
  const ClientTiming timing = tuning().client;
  std::lock_guard lock(CLIENTS_MUTEX);
  if (!CLIENTS) CLIENTS.emplace();
  std::erase_if(*CLIENTS, [&](const auto& entry) { return !in(w.urls, entry.first); });
  for (const auto& url : w.urls) {
    if (auto it = CLIENTS->find(url); it != CLIENTS->end()) {
      // A running client is kept and given the current rooms. A URL listed twice also ends here
      // the second time, so it gets one client.
      it->second.send(Cmd::set_rooms(w.rooms));
      continue;
    }
    auto [sender, receiver] = make_channel();
    // Queued before the client is spawned, so its rooms are already waiting when it starts.
    sender.send(Cmd::set_rooms(w.rooms));
    CLIENTS->emplace(url, std::move(sender));
    ClientHooks hooks;
    // The URL names the road, which gives each client its own queue in the inbox.
    hooks.on_event = [url](Json event) { on_event_from(url, std::move(event)); };
    rt::spawn(client(url, std::move(receiver), std::move(hooks), timing));
  }
}

Routes routes_from(bool relay_live, const std::optional<std::string>& local_ip, const Json& tunnel,
                   const std::vector<std::string>& extra_relays, std::uint16_t port) {
  Routes r;
  if (relay_live && local_ip) {
    std::string lan = "ws://" + *local_ip + ":" + std::to_string(port) + std::string(kRelayPath);
    if (proto::is_lan_relay_url(lan)) r.lan = std::move(lan);
  }
  if (tunnel.is_object()) {
    if (auto url = tunnel.find("url"); url != tunnel.end() && url->is_string()) {
      std::string text = url->get<std::string>();
      // A tunnel URL ending in two slashes loses both, its https scheme becomes wss, and then the
      // relay path is added. The result is used only if it passes as a remote relay URL.
      while (!text.empty() && text.back() == '/')
        text.pop_back();
      if (auto at = text.find("https://"); at != std::string::npos) text.replace(at, 8, "wss://");
      text += kRelayPath;
      if (proto::is_remote_relay_url(text)) r.outside.push_back(std::move(text));
    }
  }
  // The tunnel was added first, so it counts towards kMaxOutside and comes ahead of the extra
  // relays. A URL already in the list is skipped.
  for (const auto& url : extra_relays) {
    if (r.outside.size() >= kMaxOutside) break;
    if (proto::is_remote_relay_url(url) && !in(r.outside, url)) r.outside.push_back(url);
  }
  return r;
}

Routes routes(const std::vector<std::string>& extra_relays) {
  const bool live = server::RELAY_LIVE.load();
  std::optional<std::string> ip;
  if (live) ip = server::local_ip();
  return routes_from(live, ip, tunnel::tunnel_status(), extra_relays, phone_port::configured());
}

void on_event(Json event) {
  on_event_from({}, std::move(event));
}

void on_event_from(std::string road, Json event) {
  if (!event.is_object()) return;
  {
    std::lock_guard lock(INBOX.mutex);
    ++INBOX.offered;
  }
  // Done before the inbox lock is taken, as it needs ROOMS_MUTEX; the two are not held together.
  if (!could_act(event)) return;
  const std::string id = id_of(event);
  const std::int64_t now = clock_ms();
  std::lock_guard lock(INBOX.mutex);
  // Finds only events already taken. Two copies still waiting on different roads can both be
  // queued, and take_batch lets one through.
  if (!id.empty() && INBOX.taken.contains(id, now)) return;
  auto found = INBOX.roads.find(road);
  // Only roads with waiting events are in the map, so a seventeenth road is refused just while
  // sixteen others have a backlog.
  if (found == INBOX.roads.end() && INBOX.roads.size() >= kRoadsMax) {
    ++INBOX.dropped;
    return;
  }
  auto& queue = found != INBOX.roads.end() ? found->second : INBOX.roads[road];
  if (queue.size() >= kRoadMax) {
    ++INBOX.dropped;
    return;
  }
  queue.push_back(std::move(event));
  INBOX.peak = std::max(INBOX.peak, queue.size());
  // Tested and set under the inbox lock, so two events arriving together start one drain.
  if (!INBOX.draining) {
    INBOX.draining = true;
    rt::spawn(drain());
  }
}

rt::Task<void> process(desk::WorkList work) {
  if (work.empty()) co_return;
  // Held in this coroutine until the work ends, because run_work gets only a reference to the
  // backend.
  auto be = backend();
  // Each step takes the desk's lock for itself and refreshes the rooms after it; with the desk
  // closed a step is skipped.
  desk::OnDesk on_desk = [](const std::function<void(desk::Desk&)>& step) { with_open_desk(step); };
  co_await desk::run_work(std::move(work), *be, [] { return clock_ms(); }, std::move(on_desk),
                          [](const proto::ChatEvent& event) { publish(event); });
}

void publish(const proto::ChatEvent& event) {
  Json value;
  try {
    value = event.to_json();
  } catch (const std::exception&) {
    value = nullptr;
  }
  // The phone server's own relay gets the event first, then it is queued for each outside client.
  relay::publish_ephemeral(value);
  std::lock_guard lock(CLIENTS_MUTEX);
  if (!CLIENTS) return;
  for (const auto& [url, sender] : *CLIENTS)
    sender.send(Cmd::publish(value));
}

namespace test_seam {

// Running clients keep the timing they were started with; a new one reaches clients started later.
void tune(Tuning t) {
  std::lock_guard lock(TUNE_MUTEX);
  TUNING = std::move(t);
}

void set_backend(std::shared_ptr<desk::Backend> b) {
  std::lock_guard lock(TUNE_MUTEX);
  BACKEND = std::move(b);
}

void set_clock(std::function<std::int64_t()> clock) {
  std::lock_guard lock(TUNE_MUTEX);
  CLOCK = std::move(clock);
}

void reset() {
  // Moved on first, so the old main loop ends at its next wake-up.
  GENERATION.fetch_add(1);
  {
    std::lock_guard lock(CLIENTS_MUTEX);
    CLIENTS.reset();
  }
  {
    std::lock_guard lock(DESK_MUTEX);
    DESK.reset();
    // Taken inside the desk's lock, the same order as in refresh_rooms.
    std::unique_lock rooms(ROOMS_MUTEX);
    ROOMS.reset();
  }
  {
    // `draining` is left alone: a drain still running clears it when it finds the queues empty,
    // and clearing it here would let a second one start beside it.
    std::lock_guard lock(INBOX.mutex);
    INBOX.roads.clear();
    INBOX.last.clear();
    INBOX.taken.clear();
    INBOX.offered = 0;
    INBOX.dropped = 0;
    INBOX.peak = 0;
  }
  relay::set_pairing_hooks({});
  // Cleared last, so a new start() finds the old state gone.
  STARTED.store(false);
}

std::vector<std::string> client_urls() {
  std::lock_guard lock(CLIENTS_MUTEX);
  std::vector<std::string> out;
  if (CLIENTS)
    for (const auto& [url, sender] : *CLIENTS)
      out.push_back(url);
  return out;
}

std::uint64_t cycles() {
  return CYCLES.load();
}

// Counts events refused for a full queue or too many roads, not those could_act turned away or
// repeats.
std::uint64_t inbox_dropped() {
  std::lock_guard lock(INBOX.mutex);
  return INBOX.dropped;
}

// Counts each JSON object that arrived, before any filter.
std::uint64_t offered() {
  std::lock_guard lock(INBOX.mutex);
  return INBOX.offered;
}

std::size_t road_peak() {
  std::lock_guard lock(INBOX.mutex);
  return INBOX.peak;
}

}  // namespace test_seam

}  // namespace pairing::net
