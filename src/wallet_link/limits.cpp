/*
 * Changes a linked phone's daily limit or ends its link, each time by loading the folder's state,
 * editing one live link and saving the whole state again. The coroutines do their slow waiting
 * (the pass phrase check, the key read) before the load, so nothing is awaited between load and
 * save and no stale copy is written back. A revocation is saved before it is published, with its
 * signed part kept in the state, so a failed delivery cannot undo it.
 */
#include "wallet_link/limits.h"

#include <utility>
#include <vector>

#include "common/json.h"
#include "wallet_link/inbox.h"
#include "wallet_link/process.h"
#include "wallet_link/state.h"

namespace wallet_link {

namespace {

// The pointer reaches into state.links, so it holds only while that vector is neither resized nor
// destroyed. Revoked links stay in the list and are passed over, which makes a second revoke of
// the same id answer kNoLiveLink.
Link* live_link(State& state, std::string_view link_id) {
  for (auto& link : state.links)
    if (link.link_id == link_id && !link.revoked) return &link;
  return nullptr;
}

}  // namespace

Result<Json> set_limit_in(const std::filesystem::path& folder, std::string_view link_id, std::string_view daily_rvn,
                          std::int64_t now_ms) {
  const auto limit = daily_limit(daily_rvn);
  if (!limit) return fail(std::string(kBadDailyLimit));
  auto state = load(folder);
  if (!state) return fail(std::move(state.error()));
  Link* link = live_link(*state, link_id);
  if (link == nullptr) return fail(std::string(kNoLiveLink));
  link->daily_sats = *limit;
  if (auto saved = save(folder, *state); !saved) return fail(std::move(saved.error()));
  // The view is built from the folder, not from the copy edited here, so it has to come after the
  // save.
  return view(folder, now_ms);
}

rt::Task<Result<Json>> set_limit_body(sales_account::SalesRpc& rpc, std::string link_id, std::string daily_rvn,
                                      sales_account::Text passphrase, Desk desk) {
  // A limit that cannot be stored never costs the owner a pass phrase.
  if (!daily_limit(daily_rvn)) co_return fail(std::string(kBadDailyLimit));
  // Only success or failure of the reveal matters; the account it returns is dropped.
  auto checking = reveal_main_with(rpc, std::move(passphrase));
  auto checked = co_await std::move(checking);
  if (!checked) co_return fail(std::move(checked.error()));
  // The limit text is parsed again inside, and the clock is read only now, since the pass phrase
  // check may have taken a while.
  co_return set_limit_in(desk.folder, link_id, daily_rvn, desk.now_ms());
}

rt::Task<Result<Json>> set_limit_body(sales_account::SalesRpc& rpc, std::string link_id, std::string daily_rvn,
                                      sales_account::Text passphrase) {
  auto job = set_limit_body(rpc, std::move(link_id), std::move(daily_rvn), std::move(passphrase), program_desk());
  auto r = co_await std::move(job);
  co_return r;
}

rt::Task<Result<Json>> revoke_body(Net& net, std::string link_id, Desk desk) {
  // Capturing by reference works because desk is a by-value parameter: it lives in the coroutine's
  // frame until the waiting read is over.
  auto reading = [&desk] { return desk.link_key(); };
  auto key = co_await rt::waiting(std::move(reading));
  if (!key) co_return fail(std::move(key.error()));

  // One clock reading serves both the signed "at" and revoked_at, so the phone and the desk hold
  // the same moment.
  const std::int64_t now = desk.now_ms();
  auto state = load(desk.folder);
  if (!state) co_return fail(std::move(state.error()));
  Link* link = live_link(*state, link_id);
  if (link == nullptr) co_return fail(std::string(kNoLiveLink));

  Json body = Json::object();
  body["v"] = 1;
  body["linkId"] = link_id;
  body["at"] = now;
  // Signing comes before any change to the link, so a body or key that cannot be signed leaves the
  // stored state untouched.
  auto signed_part = sign_body("revoke", std::move(body), *key);
  if (!signed_part) co_return fail(std::move(signed_part.error()));

  link->revoked = true;
  link->revoked_at = now;
  // Copied here because the same part is moved into the message below; swapping the two would
  // store an emptied part.
  link->revoke_out = *signed_part;
  Outgoing message;
  message.to = link->phone_key;
  message.kind = "revoke";
  message.part = std::move(*signed_part);
  // Done before the save, so the revoked mark and the refused requests reach the disk in one
  // write.
  cancel_pending(*state, link_id);
  if (auto saved = save(desk.folder, *state); !saved) co_return fail(std::move(saved.error()));

  // What no relay took stays in "revoke_out" and goes out with the next inbox call.
  Outbox out;
  out.push_back(std::move(message));
  auto delivering = deliver(net, desk.folder, *key, std::move(out));
  auto delivered = co_await std::move(delivering);
  if (!delivered) co_return fail(std::move(delivered.error()));
  co_return Json(nullptr);
}

rt::Task<Result<Json>> revoke_body(std::string link_id) {
  // The job holds a reference to this local, which outlives it because the job is awaited to its
  // end here.
  Relays relays;
  auto job = revoke_body(relays, std::move(link_id), program_desk());
  auto r = co_await std::move(job);
  co_return r;
}

}  // namespace wallet_link
