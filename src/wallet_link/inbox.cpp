/*
 * Runs one pass over the phone wallet's messages and reports the outcome as JSON. inbox_with loads
 * the state, fetches wraps, processes them with the open offer under the session lock, moves the
 * fetch mark, sends what is owed through deliver, and only then builds the answer. The steps share
 * their results through the state in the data folder, which they load afresh rather than pass
 * along. finish stands apart from that pass: it records a request's txid with a signed result.
 */
#include "wallet_link/inbox.h"

#include <chrono>
#include <mutex>
#include <utility>
#include <vector>

#include "common/json.h"
#include "wallet/nostrpub.h"
#include "wallet_link/amounts.h"
#include "wallet_link/giftwrap.h"
#include "wallet_link/session.h"
#include "wallet_link/state.h"

namespace wallet_link {
namespace {

std::int64_t clock_ms() {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  // A clock set before 1970 counts as 0 rather than as a negative time.
  return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

// How far the open offer has come, read while its lock is held: null without
// an offer, "waiting" until a phone answers, then "confirm" with the code to
// compare, or "cancelled" once that phone withdrew the same link.
Json offer_stage(const std::filesystem::path& folder, const std::optional<Session>& session) {
  if (!session || !session->offer) return nullptr;
  const Offer& offer = *session->offer;
  Json stage = Json::object();
  if (!session->accept) {
    stage["stage"] = "waiting";
    stage["expires"] = offer.expires;
    return stage;
  }
  const Accept& accept = *session->accept;
  const auto state = load(folder);
  if (!state) return nullptr;
  // Link id and phone key must both match, so a withdrawal stored under this id for another phone
  // leaves the offer at "confirm".
  if (const auto orphan = state->orphan_revokes.find(accept.link_id);
      orphan != state->orphan_revokes.end() && orphan->second.phone_key == accept.phone_key) {
    stage["stage"] = "cancelled";
    return stage;
  }
  stage["stage"] = "confirm";
  const auto code = confirm_code(offer, accept.phone_key);
  stage["code"] = code ? Json(*code) : Json(nullptr);
  stage["phoneKey"] = accept.phone_key;
  stage["phoneAddresses"] = Json::array();
  for (const auto& address : accept.phone_addresses)
    stage["phoneAddresses"].push_back(address);
  stage["offer"] = offer.to_json();
  return stage;
}

struct Taken {
  Outbox out;
  Json stage;
};

Result<void> mark_fetched(const std::filesystem::path& folder, std::int64_t now) {
  auto state = load(folder);
  if (!state) return std::unexpected(state.error());
  // `now` is in milliseconds and last_fetch in seconds, so 5 999 is stored as 5.
  state->last_fetch = now / 1000;
  return save(folder, *state);
}

}  // namespace

rt::Task<Result<Json>> Relays::publish(Json event) {
  co_return co_await nostrpub::nostr_publish(std::move(event));
}

rt::Task<Result<nostrpub::Inbox>> PublicRelays::fetch(std::string recipient, std::int64_t since) {
  co_return co_await nostrpub::nostr_query_public_inbox(std::move(recipient), since, walk_);
}

rt::Task<Result<void>> deliver(Net& net, std::filesystem::path folder, const Secret& secret, Outbox out) {
  std::vector<Delivered> delivered;
  for (Outgoing& entry : out) {
    auto wrap = pack(secret, entry.to, entry.kind, entry.part);
    if (!wrap) continue;  // tried again on the next inbox call
    auto published = co_await net.publish(std::move(*wrap));
    if (!published) continue;
    Delivered done;
    done.kind = std::move(entry.kind);
    done.signed_part = std::move(entry.part);
    delivered.push_back(std::move(done));
  }
  // `delivered` holds just the entries whose publish succeeded, so the others are not marked as
  // sent. The job refers to this coroutine's locals, which live on until the awaited call ends.
  auto job = [&folder, &delivered] { return mark_sent(folder, delivered); };
  co_return co_await rt::blocking(std::move(job));
}

// Can be repeated with the same id and txid: the stored result, its published flag and the
// recorded spend then stay as they were. Changes are made on a loaded copy and saved last, so an
// error before that leaves the stored state untouched.
Result<Finished> finish(const std::filesystem::path& folder, const Secret& secret, std::string_view id,
                        std::string_view txid, std::int64_t now) {
  auto state = load(folder);
  if (!state) return std::unexpected(state.error());
  const auto it = state->requests.find(std::string(id));
  if (it == state->requests.end()) return fail("요청 기록이 없어요.");
  Req& req = it->second;
  Json body = Json::object();
  body["v"] = 1;
  body["linkId"] = req.link_id;
  body["id"] = id;
  body["txid"] = txid;
  auto part = sign_body("result", std::move(body), secret);
  if (!part) return std::unexpected(part.error());
  req.status = "sent";
  req.txid = std::string(txid);
  // The pointer reaches into req.result, so it must be compared before that is replaced below.
  const auto stored_txid = [&req]() -> const Json* {
    if (!req.result || !req.result->is_object()) return nullptr;
    const auto b = req.result->find("body");
    if (b == req.result->end() || !b->is_object()) return nullptr;
    const auto t = b->find("txid");
    return t == b->end() ? nullptr : &*t;
  }();
  if (stored_txid == nullptr || !stored_txid->is_string() || stored_txid->get_ref<const std::string&>() != txid) {
    req.result = std::move(*part);
    req.result_published = false;
  }
  // Spends are keyed by request id, so a repeat call neither counts the amount and fee twice nor
  // moves the time.
  if (!state->spends.contains(it->first)) state->spends[it->first] = Spend{req.link_id, now, add_sats(req.sats, req.fee)};
  const Link* link = nullptr;
  for (const Link& candidate : state->links)
    if (candidate.link_id == req.link_id) {
      link = &candidate;
      break;
    }
  if (link == nullptr) return fail("연결 기록이 없어요.");
  if (auto saved = save(folder, *state); !saved) return std::unexpected(saved.error());
  return Finished{link->phone_key, *req.result};
}

rt::Task<Result<Json>> inbox_with(Net& net, Mailbox& mailbox, std::filesystem::path folder, const Secret& secret,
                                  std::int64_t now) {
  auto own = pubkey_of(secret);
  if (!own) co_return std::unexpected(own.error());
  auto read_state = [&folder] { return load(folder); };
  auto state = co_await rt::blocking(std::move(read_state));
  if (!state) co_return std::unexpected(state.error());
  const std::int64_t mark = state->last_fetch >= 1 ? state->last_fetch : now / 1000;
  // Wraps carry times up to 172 799 seconds before they were written, so the query has to start
  // before the mark to find one sent since.
  const std::int64_t since = mark - kFetchBackdate;

  // No relay answering is no error: the requests that ran out are still
  // refused and what is owed is still tried.
  auto fetched = co_await mailbox.fetch(*own, since);
  const bool online = fetched.has_value();
  const bool complete = online && fetched->complete;
  std::vector<Json> events;
  if (online) events = std::move(fetched->events);

  // Processing and reading the stage share one lock, so the stage fits the session that process
  // left. The lock stays within this blocking job and is not held across a co_await.
  auto take = [&]() -> Result<Taken> {
    std::lock_guard lock(SESSION.mutex);
    auto out = process(folder, secret, events, now, SESSION.session);
    if (!out) return std::unexpected(out.error());
    Taken taken;
    taken.out = std::move(*out);
    taken.stage = offer_stage(folder, SESSION.session);
    return taken;
  };
  auto taken = co_await rt::blocking(std::move(take));
  if (!taken) co_return std::unexpected(taken.error());

  // The mark moves only once process has succeeded on a complete fetch; otherwise the next call
  // starts from the old mark again.
  if (complete) {
    auto mark_job = [&folder, now] { return mark_fetched(folder, now); };
    if (auto marked = co_await rt::blocking(std::move(mark_job)); !marked) co_return std::unexpected(marked.error());
  }
  if (auto sent = co_await deliver(net, folder, secret, std::move(taken->out)); !sent)
    co_return std::unexpected(sent.error());

  // Read after deliver, so the answer reflects what mark_sent stored.
  auto view_job = [&folder, now] { return view(folder, now); };
  auto answer = co_await rt::blocking(std::move(view_job));
  if (!answer) co_return std::unexpected(answer.error());
  (*answer)["offer"] = std::move(taken->stage);
  (*answer)["online"] = online;
  (*answer)["complete"] = complete;
  co_return std::move(*answer);
}

rt::Task<Result<Json>> wallet_link_inbox_body(const Secret& secret) {
  Relays net;
  // Kept from call to call (GATE runs them one at a time), so each goes on
  // reading where the last one stopped.
  static PublicRelays mailbox;
  co_return co_await inbox_with(net, mailbox, state_folder(), secret, clock_ms());
}

}  // namespace wallet_link
