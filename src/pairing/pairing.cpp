/*
 * Carries out the owner's pairing commands as short jobs on the desk. A job changes or copies desk
 * state, and whatever it leaves (an event, a work list, a refusal, a failed write) comes out
 * through captured locals that are acted on after with_desk returns. show_qr and approve run two
 * jobs with a route look-up between them, so the second job meets a desk that may have changed
 * since the first. Failure has two levels: the Result of with_desk says whether the desk could be
 * had, the locals say what the desk answered. real_env supplies the callbacks and
 * register_commands binds them to command names.
 */
#include "pairing/pairing.h"

#include <chrono>
#include <exception>
#include <utility>

#include "common/secret.h"
#include "common/text.h"
#include "pairing/host.h"
#include "pairing/net.h"
#include "pairing/view.h"
#include "server/relay_store.h"
#include "shop/shop.h"
#include "wallet/server_files.h"

namespace pairing {

namespace {

// One code point of well-formed UTF-8 at `at`: its value and length; a
// stray byte counts as one character of its own.
std::pair<char32_t, std::size_t> next_char(std::string_view s, std::size_t at) {
  // The high bits of the first byte choose the length: 0xEC is 1110 1100, so b >> 4 is 0xE and n
  // is 3. A byte that cannot start a sequence, such as a lone 0x80, falls through to 1.
  const auto b = static_cast<unsigned char>(s[at]);
  std::size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
  // A sequence cut short by the end of the text is reduced to one byte, which keeps the loop below
  // inside the view.
  if (at + n > s.size()) n = 1;
  if (n == 1) return {b, 1};
  // The mask keeps the payload bits of the first byte: for n = 3 it is 0x0F, so 0xEC leaves 0xC.
  char32_t c = b & (0x7F >> n);
  for (std::size_t i = 1; i < n; ++i) {
    const auto x = static_cast<unsigned char>(s[at + i]);
    // A byte without the 10 prefix breaks the sequence. Just the first byte is then consumed, so
    // the caller still advances and the next call starts at the byte that broke it.
    if ((x >> 6) != 0x2) return {b, 1};
    c = (c << 6) | (x & 0x3F);
  }
  return {c, n};
}

// Drops white space at both ends, judged by code point. The text is first split into a list
// because UTF-8 is decoded forwards here, while trimming the end needs the character boundaries
// from the back.
std::string trim_unicode(std::string_view s) {
  struct Char {
    std::size_t at, size;
    bool white;
  };
  std::vector<Char> chars;
  for (std::size_t at = 0; at < s.size();) {
    const auto [c, n] = next_char(s, at);
    chars.push_back({at, n, text::is_white_space(c)});
    at += n;
  }
  std::size_t first = 0;
  std::size_t last = chars.size();
  while (first < last && chars[first].white) ++first;
  while (last > first && chars[last - 1].white) --last;
  // For empty or blank text, first has reached chars.size(), so chars[first] below would be out of
  // range.
  if (first == last) return {};
  // The length runs from the first kept character to the end of the last one: for " ab " the kept
  // entries start at 1 and 2, giving 2 + 1 - 1 = 2 bytes.
  return std::string(s.substr(chars[first].at, chars[last - 1].at + chars[last - 1].size - chars[first].at));
}

// Counts code points rather than bytes, so the cut cannot fall inside a well-formed one: three
// Hangul syllables keep 9 bytes. Shorter text comes back whole.
std::string first_chars(std::string_view s, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t taken = 0; at < s.size() && taken < count; ++taken) at += next_char(s, at).second;
  return std::string(s.substr(0, at));
}

// Whether the text is a transaction id as the wallet gives it.
bool txid_shape(std::string_view txid) { return proto::lower_hex(txid, 64); }

// The routes over the settings' extra relays, off the runtime's threads: the
// look-up asks the system for its address and the tunnel for its state.
rt::Task<Result<Routes>> routes_on_worker(const Env& env, std::vector<std::string> extra) {
  // The job borrows env by reference. show_qr and approve keep their shared_ptr in their own
  // coroutine frame while they await this task, which is what keeps the reference valid.
  auto job = [&env, extra = std::move(extra)]() -> Result<Routes> {
    try {
      return env.routes(extra);
    } catch (const std::exception&) {
      return fail(std::string(kRoutesFailed));
    }
  };
  // This outer try covers an exception from the waiting call itself; the job has already turned a
  // standard exception from the look-up into a failure.
  try {
    co_return co_await rt::waiting(std::move(job));
  } catch (const std::exception&) {
    co_return fail(std::string(kRoutesFailed));
  }
}

// Gives an empty text when the desk's public keys do not decode, so the answer's "fingerprint" is
// a string either way.
std::string fingerprint_of(const desk::Desk& desk) {
  auto fp = proto::fingerprint(desk.keys.sign_pub, desk.keys.dh_pub);
  return fp ? *fp : std::string();
}

}  // namespace

// request_open and request_decline also use this as their gate. A new desk status that the owner
// may act on has to be added here, or both will treat it as finished.
bool unfinished(desk::Status s) {
  return s == desk::Status::waiting || s == desk::Status::waiting_unlock || s == desk::Status::opened;
}

std::string qr_failed_text(std::string_view code) { return "QR 을 만들지 못했어요 (" + std::string(code) + ")."; }

std::int64_t now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

// Trimming comes before cutting, so leading blanks do not use up the count. A blank name gives an
// empty text, not none; desk_name still falls back to the default because the name rule refuses
// empty text.
std::optional<std::string> shop_name_of(const Json& shop) {
  if (!shop.is_object()) return std::nullopt;
  const auto it = shop.find("name");
  if (it == shop.end() || !it->is_string()) return std::nullopt;
  return first_chars(trim_unicode(it->get_ref<const std::string&>()), kShopNameChars);
}

std::optional<std::string> shop_name() { return shop_name_of(shop::shop_load()); }

std::string desk_name(const std::optional<std::string>& shop) {
  if (shop && proto::is_valid_name(*shop)) return *shop;
  return std::string(kDefaultDeskName);
}

// ---- the commands ----

rt::Task<Result<Json>> show_qr(std::shared_ptr<const Env> env) {
  // The first job just copies the extra relays out, so that the look-up below runs without the
  // desk's lock. Passing true lets this command open a desk that was never set up.
  std::vector<std::string> extra;
  if (auto r = env->with_desk(true, [&](desk::Desk& d) { extra = d.settings.extra_relays; }); !r)
    co_return fail(std::move(r.error()));
  auto routes = co_await routes_on_worker(*env, std::move(extra));
  if (!routes) co_return fail(std::move(routes.error()));
  // The clock is read after the look-up, so the time given to the desk does not include a slow
  // wait for the routes.
  const std::int64_t now = env->now();

  std::optional<proto::PairingError> refused;
  desk::ShownQr shown;
  std::string fingerprint;
  std::string name;
  // The job can end in three ways: the desk cannot be had (opened holds the failure), the desk
  // refuses (refused is set), or shown is filled. The two checks after it must come before shown
  // is used.
  auto opened = env->with_desk(true, [&](desk::Desk& d) {
    name = desk_name(env->shop_name());
    auto qr = d.show_qr(name, routes->lan, routes->outside, now);
    if (!qr) {
      refused = qr.error();
      return;
    }
    shown = std::move(*qr);
    fingerprint = fingerprint_of(d);
  });
  if (!opened) co_return fail(std::move(opened.error()));
  if (refused) co_return fail(qr_failed_text(refused->code()));

  // Reached only once the desk has accepted the code, so a refusal starts nothing. On a first
  // pairing this begins the network loop; later calls return at once.
  env->start();
  env->reconcile_clients();
  auto svg = env->qr_svg(shown.link);
  // The link carries the pairing code; only its picture leaves here.
  secret::wipe(shown.link);
  // Checked after the wipe, so the link is erased whether or not the picture could be drawn.
  if (!svg) co_return fail(std::move(svg.error()));
  Json out = Json::object();
  out["svg"] = std::move(*svg);
  out["expires_at"] = shown.expires_s;
  out["fingerprint"] = std::move(fingerprint);
  out["desk_name"] = std::move(name);
  // The LAN address is given as text or null, while the outside relays are reduced to whether
  // there is one.
  out["lan"] = routes->lan ? Json(*routes->lan) : Json(nullptr);
  out["outside"] = !routes->outside.empty();
  co_return out;
}

// Empties the slot that holds the shown code. Without an open desk the job does not run, and that
// counts as success because there is nothing to withdraw.
Result<void> cancel_qr(const Env& env) {
  auto r = env.with_desk(false, [](desk::Desk& d) { d.slot.reset(); });
  if (!r) return fail(std::move(r.error()));
  return {};
}

rt::Task<Result<Json>> approve(std::shared_ptr<const Env> env, bool view, bool request, std::string money,
                               std::uint64_t daily_limit_rvn) {
  // Both arguments are checked before the desk is touched, so a refused call changes nothing.
  if (money != "phone" && money != "desktop") co_return fail(std::string(kBadMoney));
  // 1000 itself passes. The bound matches proto::authorize, which turns a daily limit above 1000
  // into a cap of zero.
  if (daily_limit_rvn > 1000) co_return fail(std::string(kLimitTooLarge));
  proto::Perms perms;
  perms.view = view;
  perms.request = request;
  perms.money = std::move(money);
  perms.daily_limit_rvn = daily_limit_rvn;

  std::vector<std::string> extra;
  // Without a desk this job does not run and extra stays empty. The command goes on, and the
  // second job's answer of false is what reports that pairing is off.
  if (auto r = env->with_desk(false, [&](desk::Desk& d) { extra = d.settings.extra_relays; }); !r)
    co_return fail(std::move(r.error()));
  auto routes = co_await routes_on_worker(*env, std::move(extra));
  if (!routes) co_return fail(std::move(routes.error()));
  const std::int64_t now = env->now();

  std::optional<proto::PairingError> refused;
  std::optional<proto::ChatEvent> accept;
  std::string phone_name;
  std::optional<std::string> not_saved;
  auto ran = env->with_desk(false, [&](desk::Desk& d) {
    auto done = d.approve(perms, desk_name(env->shop_name()), routes->lan, routes->outside, now);
    if (!done) {
      refused = done.error();
      return;
    }
    accept = std::move(done->accept);
    phone_name = done->peer.name;
    Json last = Json::object();
    // The record takes the same routes that d.approve was given above, so the saved routes and the
    // phone's accept come from one look-up.
    last["lan"] = routes->lan ? Json(*routes->lan) : Json(nullptr);
    last["relays"] = routes->outside;
    d.settings.last_routes = std::move(last);
    // Both are written even when the first fails: the phone's record is the
    // one that must not be lost.
    auto settings = d.save_settings();
    auto peers = d.save_peers();
    if (!peers) not_saved = std::move(peers.error());
    else if (!settings) not_saved = std::move(settings.error());
  });
  // These checks must stay ahead of the use of *accept: it is set only when the job ran and
  // d.approve agreed.
  if (!ran) co_return fail(std::move(ran.error()));
  if (!*ran) co_return fail(std::string(kPairingOff));
  if (refused) {
    // An expired wait has its own sentence; other refusals read as "no request is waiting".
    co_return fail(std::string(*refused == proto::err::pending_expired ? kPendingExpired : kNoPending));
  }
  // The phone is paired for this run either way; it hears so at once.
  env->publish(*accept);
  env->reconcile_clients();
  if (not_saved) co_return fail(std::string(kApproveNotSaved) + *not_saved);
  Json out = Json::object();
  out["name"] = std::move(phone_name);
  co_return out;
}

// Success is also the answer when no desk is open or deny produced no event, so rejecting twice is
// not an error.
Result<void> reject(const Env& env) {
  const std::int64_t now = env.now();
  std::optional<proto::ChatEvent> refusal;
  auto r = env.with_desk(false, [&](desk::Desk& d) { refusal = host::Host::deny(d.slot, d.keys, "denied", now); });
  if (!r) return fail(std::move(r.error()));
  if (refusal) env.publish(*refusal);
  return {};
}

Result<void> unpair(const Env& env, const std::string& sign) {
  const std::int64_t now = env.now();
  std::optional<proto::ChatEvent> goodbye;
  std::optional<std::string> not_saved;
  auto r = env.with_desk(false, [&](desk::Desk& d) {
    // The room is noted with the time it was left, so that refresh_rooms goes on listening there
    // for kLeftRoomMs. It has to be read before remove takes the peer's record away.
    if (const auto* peer = d.peers.get(sign)) d.left_rooms.emplace_back(peer->ch_room, now);
    // Sealed while the phone and its channel key are still in the book.
    if (auto sent = host::send(d.peers, d.keys, sign, "unpair", Json::object(), now)) goodbye = std::move(sent->event);
    d.peers.remove(sign);
    // The phone is out of the book in memory whatever the disk says, so it
    // is refused for the rest of this run; a failed write is the owner's to
    // hear, or the phone would come back with its rights after a restart.
    if (auto saved = d.forget_peer(sign); !saved) not_saved = std::move(saved.error());
  });
  // The clients are matched to the desk even on this path, before the failure is reported.
  if (!r) {
    env.reconcile_clients();
    return fail(std::move(r.error()));
  }
  // The goodbye is queued before reconcile_clients, which runs no relay client once no room needs
  // one; in the other order the event could find no client left to carry it.
  if (goodbye) env.publish(*goodbye);
  env.reconcile_clients();
  if (not_saved) return fail(std::string(kUnpairNotSaved) + *not_saved);
  return {};
}

// Hands a request to the screen and marks it opened. A request that is already opened passes the
// check too, so opening it again gives the same content.
Result<Json> request_open(const Env& env, const std::string& id) {
  // A view is enough, because the refusals are constants that outlive the job.
  std::optional<std::string_view> refused;
  Json out;
  auto r = env.with_desk(false, [&](desk::Desk& d) {
    desk::PhoneRequest* req = d.find_request(id);
    if (req == nullptr) {
      refused = kNoSuchRequest;
      return;
    }
    // A payment under way may be paying at this moment: it is not the
    // owner's to open.
    if (!unfinished(req->status) || d.in_flight(id)) {
      refused = kRequestFinished;
      return;
    }
    req->status = desk::Status::opened;
    // The fields are copied out under the lock; req points into the desk and must not be used once
    // the job has ended.
    out = Json::object();
    out["id"] = req->id;
    out["t"] = req->t;
    out["body"] = req->body;
    out["peer_name"] = req->peer_name;
    (void)d.save_requests();
  });
  if (!r) return fail(std::move(r.error()));
  if (!*r) return fail(std::string(kPairingOff));
  if (refused) return fail(std::string(*refused));
  return out;
}

// The id and txid are taken by value, because the coroutine can still be running after the
// caller's own strings are gone.
rt::Task<Result<void>> request_done(std::shared_ptr<const Env> env, std::string id, std::optional<std::string> txid) {
  if (txid && !txid_shape(*txid)) co_return fail(std::string(kBadTxid));
  const std::int64_t now = env->now();
  desk::WorkList work;
  auto r = env->with_desk(false, [&](desk::Desk& d) {
    desk::PhoneRequest* req = d.find_request(id);
    // A payment needs a txid to be marked done, while a "req.cert" may finish without one. A
    // request that is missing or not opened is left as it is, and the call still succeeds.
    if (req != nullptr && req->status == desk::Status::opened && (txid || req->t != "req.send")) {
      req->status = desk::Status::done;
      req->txid = txid;
      Json body = Json::object();
      body["re"] = req->id;
      body["status"] = "done";
      if (txid) body["txid"] = *txid;
      (void)d.reply(req->peer, req->id, "req.status", body, now, work);
    }
    (void)d.save_requests();
  });
  if (!r) co_return fail(std::move(r.error()));
  // d.reply only fills the work list under the lock; the sending happens here, after the lock is
  // released.
  if (!work.empty()) co_await env->process(std::move(work));
  co_return Result<void>{};
}

rt::Task<Result<void>> request_decline(std::shared_ptr<const Env> env, std::string id) {
  const std::int64_t now = env->now();
  desk::WorkList work;
  auto r = env->with_desk(false, [&](desk::Desk& d) {
    desk::PhoneRequest* req = d.find_request(id);
    // A request with work under way is left alone, for the same reason as in request_open; the
    // call then succeeds without a reply.
    if (req != nullptr && unfinished(req->status) && !d.in_flight(id)) {
      req->status = desk::Status::declined;
      Json body = Json::object();
      body["re"] = req->id;
      // The phone reads "rejected" with a note, while the desk's own record says declined; the two
      // words belong to different vocabularies.
      body["status"] = "rejected";
      body["note"] = "declined";
      (void)d.reply(req->peer, req->id, "req.status", body, now, work);
    }
    (void)d.save_requests();
  });
  if (!r) co_return fail(std::move(r.error()));
  if (!work.empty()) co_await env->process(std::move(work));
  co_return Result<void>{};
}

Result<void> set_public_backup(const Env& env, bool on) {
  std::optional<std::string> not_saved;
  auto r = env.with_desk(false, [&](desk::Desk& d) {
    // The old value is kept so that a failed write can be undone inside the same job, before
    // another command sees the new one.
    const bool before = d.settings.public_backup;
    d.settings.public_backup = on;
    // A refused switch is no switch: left in memory, the card would show it
    // and the next reconcile by any command would act on it.
    if (auto saved = d.save_settings(); !saved) {
      not_saved = std::move(saved.error());
      d.settings.public_backup = before;
    }
  });
  if (!r) return fail(std::move(r.error()));
  if (not_saved) return fail(std::move(*not_saved));
  env.reconcile_clients();
  return {};
}

// ---- wiring ----

std::shared_ptr<const Env> real_env() {
  // Built on first use and shared from then on; C++ makes the initialisation of a local static run
  // once even with several threads.
  static const std::shared_ptr<const Env> env = [] {
    auto e = std::make_shared<Env>();
    e->with_desk = [](bool open, const std::function<void(desk::Desk&)>& job) { return net::with_desk_do(open, job); };
    e->routes = [](const std::vector<std::string>& extra) {
      // The network side has its own Routes type with the same two fields, so they are moved
      // across one by one.
      auto r = net::routes(extra);
      return Routes{std::move(r.lan), std::move(r.outside)};
    };
    e->publish = [](const proto::ChatEvent& event) { net::publish(event); };
    e->process = [](desk::WorkList work) -> rt::Task<void> { return net::process(std::move(work)); };
    e->reconcile_clients = [] { net::reconcile_clients(); };
    e->start = [] { net::start(); };
    e->qr_svg = [](std::string_view text) { return server::qr_svg(text); };
    e->shop_name = [] { return shop_name(); };
    e->relay_live = [] { return server::RELAY_LIVE.load(); };
    // The network side's clock: now_ms() in the program, and the one clock
    // of a test that sets it.
    e->now = [] { return net::clock_ms(); };
    return std::shared_ptr<const Env>(std::move(e));
  }();
  return env;
}

// The lambdas hold the shared_ptr, so Env lives as long as the table's commands. Coroutines
// receive the pointer itself because they may outlast the call; synchronous commands finish within
// it and take a plain reference.
void register_commands(lib::Table& table, std::shared_ptr<const Env> env) {
  // The synchronous ones wait for the desk's lock, which a phone's event or
  // another command may hold across a file write: they keep their kind but
  // answer from a waiting thread, never from the window's.
  table.task("pairing_show_qr", {}, [env]() { return show_qr(env); });
  table.sync_blocking("pairing_cancel_qr", {}, [env]() { return cancel_qr(*env); });
  // The names stand in the same order as the lambda's parameters: "dailyLimitRvn" is the fourth
  // name and limit the fourth parameter. Change both together.
  table.task("pairing_approve", {"view", "request", "money", "dailyLimitRvn"},
             [env](bool view, bool request, std::string money, std::uint64_t limit) {
               return approve(env, view, request, std::move(money), limit);
             });
  table.sync_blocking("pairing_reject", {}, [env]() { return reject(*env); });
  table.sync_blocking("pairing_unpair", {"sign"}, [env](std::string sign) { return unpair(*env, sign); });
  table.sync_blocking("pairing_request_open", {"id"}, [env](std::string id) { return request_open(*env, id); });
  table.task("pairing_request_done", {"id", "txid"}, [env](std::string id, std::optional<std::string> txid) {
    return request_done(env, std::move(id), std::move(txid));
  });
  table.task("pairing_request_decline", {"id"}, [env](std::string id) { return request_decline(env, std::move(id)); });
  table.sync_blocking("pairing_set_public_backup", {"on"}, [env](bool on) { return set_public_backup(*env, on); });
  table.sync_blocking("pairing_state", {"tzOffsetMin"},
                      [env](std::optional<std::int64_t> tz) { return pairing_state(*env, tz); });
  table.sync_blocking("pairing_waiting", {}, [env]() { return pairing_waiting(*env); });
}

void register_commands(lib::Table& table) { register_commands(table, real_env()); }

}  // namespace pairing
