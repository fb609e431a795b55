// The desk side of phone pairing: the one pairing state of the process (keys,
// paired phones, phone requests, the shown pairing code with the hello that
// waits for the owner, and the memory that keeps repeats from acting twice),
// the steps its methods leave for later, and the runner that carries those
// steps out against the wallet.
//
// Every Desk method runs while the caller holds the process-wide desk lock and
// never waits: what needs the network or the node leaves it as Work, which
// run_work carries out after the lock is released, taking the lock again for
// each short step. All times are signed Unix milliseconds passed in by the
// caller.
//
// Money: a phone's automatic payment goes out at most once. It is marked
// "sending" on disk (requests and peers both written) before the node is
// asked; the check that the request may still be paid (not opened, declined,
// expired, unpaired, still within the phone's rights) is made under the lock
// in that same step; and the payout journal sees one id per phone request
// (journal_id), so even a repeat that got past all of that answers the earlier
// transaction instead of paying again. A payment whose outcome is unknown is
// "unknown" for good, also after a restart.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "common/core.h"
#include "pairing/desk_files.h"
#include "pairing/host.h"
#include "pairing/proto.h"
#include "shell/rt.h"

namespace pairing::desk {

// Failures of Desk::open besides the folder's (kFolderFailed), shown to the owner.
inline constexpr std::string_view kNoRandom = "안전한 무작위 값을 만들지 못했어요.";
inline constexpr std::string_view kBrokenKeys =
    "이 컴퓨터의 연결 열쇠 파일이 망가졌어요. 「연결 다시 시작」으로 새로 만들 수 있어요.";

// The time limits of the pairing code, the waiting hello, the channel and the requests.
inline constexpr std::int64_t kCodeLifeS = 120;          // a shown code is valid this long
inline constexpr std::int64_t kPendingLifeMs = host::kPendingMs;  // the owner decides on a hello within this
inline constexpr std::int64_t kSeenMs = 60'000;          // an event id counts as a second delivery
inline constexpr std::size_t kSeenMax = 20'000;          // event ids remembered at most
inline constexpr std::int64_t kFutureMs = 300'000;       // a phone's clock may run this far ahead
inline constexpr std::size_t kRxSeenMax = 5000;
inline constexpr std::int64_t kSeqWindow = 64;
inline constexpr std::int64_t kResendMs = 30'000;        // least time between two re-sends of a reply
inline constexpr std::size_t kRepliesMax = 2000;
inline constexpr std::int64_t kDefaultTzMin = 540;

// One step a desk method leaves for after the lock.
struct Publish {
  proto::ChatEvent event;
};
// Ask the backend for a view ("view.wallet", "view.sales" or "view.certs")
// and answer the phone.
struct View {
  std::string peer;  // the phone's sign key
  std::string re;    // the request's message id
  std::string what;
};
// Pay an automatically approved "req.send" request.
struct Send {
  std::string id;
};
using Work = std::variant<Publish, View, Send>;
using WorkList = std::vector<Work>;

// The start of a send_rvn failure that certainly paid nothing because the
// wallet was locked: the payment waits for the unlock.
inline constexpr std::string_view kSendLocked = "WALLET_LOCKED: ";

// The desk's only way to wallet data and payments. No call holds the desk
// lock, and the desk takes any answer time. Error texts never reach a phone.
class Backend {
 public:
  virtual ~Backend() = default;
  // {"balance_rvn", "assets": [...]}.
  virtual rt::Task<Result<Json>> wallet() = 0;
  virtual Result<std::vector<Json>> certs() = 0;
  // {"today": {...}, "month": {...}} for the local day of `now_ms`.
  virtual Result<Json> sales(std::int64_t now_ms, std::int64_t tz_offset_min) = 0;
  // True when the wallet is locked (or open only under someone else's unlock).
  virtual rt::Task<Result<bool>> wallet_locked() = 0;
  // The transaction id; a failure starting "SENT_UNKNOWN: " may have paid.
  // `journal_id` (see journal_id()) is the payout journal's request id, the
  // same for every attempt at one phone request.
  virtual rt::Task<Result<std::string>> send_rvn(std::string to, double amount_rvn, std::string journal_id) = 0;
};

// The payout journal's id of a phone's payment request: "phone-" and the first
// 16 bytes, as lower-case hex, of SHA-256 over the phone's sign key text and
// the request's message id text.
std::string journal_id(std::string_view phone_sign, std::string_view request_id);

// What show_qr answers.
struct ShownQr {
  std::string link;
  std::int64_t expires_s = 0;
  std::string hello_room;
};

// What approve answers.
struct Approved {
  proto::ChatEvent accept;
  host::Peer peer;
};

// What one incoming event did: the work it left, and when it was dropped, why
// (a short code such as "replay" or "stale"; empty when it was acted on or was
// only a second delivery of an event already seen).
struct Handled {
  WorkList work;
  std::string_view dropped;
};

struct CachedReply {
  proto::ChatEvent event;
  std::int64_t sent_at = 0;
};

struct Desk {
  Settings settings;
  std::filesystem::path dir;
  proto::DeviceKeys keys;
  host::PeerBook peers;
  std::vector<PhoneRequest> requests;  // oldest first
  // Rooms still listened on for a day after their last use: (room id, time).
  std::vector<std::pair<std::string, std::int64_t>> left_rooms;
  std::optional<host::Slot> slot;
  // The last answer to each (phone sign key, request id).
  std::map<std::pair<std::string, std::string>, CachedReply> replies;
  // Event ids of the last minute, with the time first seen, and their order.
  std::unordered_map<std::string, std::int64_t> seen;
  std::deque<std::pair<std::int64_t, std::string>> seen_order;
  // Requests whose payment has been started and not finished.
  std::set<std::string, std::less<>> sending;
  // One sentence per pairing file found damaged (and moved aside) at opening.
  std::vector<std::string> reports;

  // Opens the desk from the pairing folder, creating the folder and the keys
  // when they are missing. Fails with kFolderFailed and the system's words,
  // kNoRandom, the write's failure, or kBrokenKeys (the file stays as it is).
  static Result<Desk> open(const std::filesystem::path& dir);

  // Shows a new pairing code, valid 120 s from the start of the current second.
  proto::Res<ShownQr> show_qr(std::string_view desk_name, const std::optional<std::string>& lan,
                              const std::vector<std::string>& relays, std::int64_t now);
  // Turns the waiting hello into a paired phone ("no_pending",
  // "pending_expired" or the sealing's code). Writes no file.
  proto::Res<Approved> approve(const proto::Perms& perms, std::string_view desk_name,
                               const std::optional<std::string>& lan, const std::vector<std::string>& relays,
                               std::int64_t now);
  // Tells every paired phone the new relay routes, once per change.
  WorkList routes_changed(const std::optional<std::string>& lan, const std::vector<std::string>& relays,
                          std::int64_t now);

  // One pairing chat event from any relay.
  WorkList handle_event(const Json& event, std::int64_t now);
  Handled receive(const Json& event, std::int64_t now);
  // The same for an event the caller has already checked with
  // proto::verify_chat_event (`checked` is what that gave), so a flood is
  // checked once, before the lock.
  Handled receive_checked(const Json& event, const proto::ChatEvent& checked, std::int64_t now);

  // The timer: refuses a hello left waiting, drops a stale code, expires old requests.
  WorkList tick(std::int64_t now);
  // Seals an answer for the phone, caches it for repeats and queues its
  // publication; false (and nothing queued) when it cannot be sealed.
  bool reply(std::string_view peer, std::string_view re, std::string_view type, const Json& body, std::int64_t now,
             WorkList& out);
  // Satoshis of the phone's automatic payments within the last 24 hours.
  std::uint64_t spent_sats(std::string_view peer, std::int64_t now) const;
  // RVN the phone may still send without asking, at `now`.
  double limit_left_rvn(std::string_view peer, std::int64_t now) const;
  // Drops what the desk keeps for a phone that left and declines its waiting
  // requests; the first failed write, if any.
  Result<void> forget_peer(std::string_view peer);
  // Takes up the payments that waited for the wallet to be unlocked.
  WorkList retry_unlock(std::int64_t now);

  // Whether the request's payment is under way right now. The owner's open
  // and decline refuse such a request: it may be paying at this moment.
  bool in_flight(std::string_view id) const { return sending.contains(id); }

  // A slot more than 300 s past its expiry, with no hello waiting.
  bool slot_stale(std::int64_t now) const { return slot && slot->stale(now); }
  // Why automatic payments must wait now (a damaged request list hides the
  // day's tally), or none.
  std::optional<std::string> payments_held(std::int64_t now) const;

  Result<void> save_peers();
  Result<void> save_requests();
  Result<void> save_settings();
  void trim_requests(std::int64_t now);

  PhoneRequest* find_request(std::string_view id);
};

// Runs a step on the open desk under its lock; does nothing when no desk is open.
using OnDesk = std::function<void(const std::function<void(Desk&)>&)>;
using Clock = std::function<std::int64_t()>;
using PublishFn = std::function<void(const proto::ChatEvent&)>;

// The stored copy of a request's body: its first 24 entries, keys cut to 40
// characters, texts to 500, lists to the texts among their first 60 items
// (each cut to 80); nulls and objects left out. Characters, not bytes.
Json clean_body(const Json& body);

// Carries out the work and what its steps add, pass after pass, until none is
// left. Backend calls run one at a time without the lock; each desk step looks
// its request up again, since the desk may have changed in between.
rt::Task<void> run_work(WorkList work, Backend& backend, Clock clock, OnDesk on_desk, PublishFn publish);

}  // namespace pairing::desk
