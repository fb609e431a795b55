#include "wallet_link/approve.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "common/text.h"
#include "desktop/app_lock.h"
#include "node/vezav.h"
#include "shop/refund.h"
#include "wallet/payout_guard.h"
#include "wallet_link/inbox.h"
#include "wallet_link/process.h"

namespace wallet_link {
namespace {

namespace fs = std::filesystem;

// How much of a node's failure an answer quotes, in characters.
constexpr std::size_t kReasonChars = 120;
// Room that no short-string buffer holds, so a pass phrase never sits inside
// a string object.
constexpr std::size_t kPassReserve = 64;

bool is_txid(std::string_view text) {
  if (text.size() != 64) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::optional<std::string> txid_in(const Json& value) {
  if (value.is_string() && is_txid(value.get_ref<const std::string&>())) return value.get<std::string>();
  return std::nullopt;
}

// The first `count` characters (code points) of a UTF-8 text.
std::string first_chars(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t n = 0; at < text.size() && n < count; ++n) {
    ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80)
      ++at;
  }
  return std::string(text.substr(0, at));
}

std::string with_reason(std::string_view sentence, std::string_view reason) {
  return std::string(sentence) + " (" + first_chars(reason, kReasonChars) + ")";
}

bool contains_already(std::string_view message) {
  return text::ascii_lower(message).find("already") != std::string::npos;
}

Json txid_answer(const std::string& txid) {
  Json out = Json::object();
  out["txid"] = txid;
  return out;
}

Json warned(const std::string& txid, std::string warning) {
  Json out = txid_answer(txid);
  out["warning"] = std::move(warning);
  return out;
}

Outbox one_result(Finished finished) {
  Outbox out;
  out.push_back(Outgoing{std::move(finished.phone_key), "result", std::move(finished.result)});
  return out;
}

// Sets the request's status (and kept transaction id) and saves, when the
// request is in the file.
Result<void> mark(const fs::path& folder, const std::string& id, std::string_view status,
                  const std::optional<std::string>& txid, bool set_txid) {
  auto state = load(folder);
  if (!state) return fail(std::move(state.error()));
  const auto it = state->requests.find(id);
  if (it == state->requests.end()) return {};
  it->second.status = std::string(status);
  if (set_txid) it->second.txid = txid;
  return save(folder, *state);
}

// The send certainly did not happen: the journal's record goes first, then
// the request waits again (without the transaction id it would have had).
Result<Json> put_back(payout_guard::Pending pending, const fs::path& folder, const std::string& id,
                      std::string sentence) {
  if (auto gone = std::move(pending).abandon_unsent(); !gone) return fail(std::move(gone.error()));
  if (auto back = mark(folder, id, "pending", std::nullopt, true); !back)
    return fail(std::move(back.error()));
  return fail(std::move(sentence));
}

// The job's answer once the transaction is out: the journal closed, or the
// txid with why it could not be closed (the request stays "sending" with its
// txid, which settle_paid completes later).
Json closed(payout_guard::Pending pending, const std::string& txid) {
  if (auto done = std::move(pending).complete(txid); !done) return warned(txid, std::move(done.error()));
  return txid_answer(txid);
}

struct Job {
  fs::path folder;
  fs::path journal;
  std::string id;
  std::string intent;
  std::string hex;
  std::uint64_t epoch = 0;
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
// Signs and sends the reviewed transaction once: {"txid"} (maybe with
// "warning"), or why nothing went out, or that the outcome is open.
rt::Task<Result<Json>> sign_and_send(const Job& job, PayNode& node) {
  auto begun = payout_guard::begin(job.journal, kJournalKind, job.id, job.intent);
  if (!begun) co_return fail(std::move(begun.error()));
  if (auto* paid = std::get_if<payout_guard::AlreadyPaid>(&*begun)) co_return txid_answer(paid->txid);
  payout_guard::Pending pending = std::move(std::get<payout_guard::Opened>(*begun).pending);

  // "sending" before anything is signed; when it cannot be saved nothing was
  // signed, so the record is abandoned rather than left to block every payout.
  {
    auto state = load(job.folder);
    Result<void> saved;
    if (!state) {
      saved = fail(std::move(state.error()));
    } else if (const auto it = state->requests.find(job.id); it == state->requests.end()) {
      saved = fail(std::string(kNotPending));
    } else {
      it->second.status = "sending";
      saved = save(job.folder, *state);
    }
    if (!saved) {
      if (auto gone = std::move(pending).abandon_unsent(); !gone) co_return fail(std::move(gone.error()));
      co_return fail(std::move(saved.error()));
    }
  }

  if (!app_lock::still_unlocked(job.epoch))
    co_return put_back(std::move(pending), job.folder, job.id, std::string(kAppLocked));

  auto signed_tx = co_await node.call("signrawtransaction", vezav::array_of(job.hex));
  std::string signed_hex;
  if (signed_tx && signed_tx->is_object()) {
    const auto complete = signed_tx->find("complete");
    const auto hex = signed_tx->find("hex");
    if (complete != signed_tx->end() && complete->is_boolean() && complete->get<bool>() &&
        hex != signed_tx->end() && hex->is_string())
      signed_hex = hex->get<std::string>();
  }
  if (signed_hex.empty()) co_return put_back(std::move(pending), job.folder, job.id, std::string(kNotSigned));

  std::optional<std::string> expected;
  if (auto decoded = co_await node.call("decoderawtransaction", vezav::array_of(signed_hex));
      decoded && decoded->is_object() && decoded->contains("txid"))
    expected = txid_in((*decoded)["txid"]);

  // The id the transaction will have is kept with the request before the
  // broadcast, so a send whose answer or record is lost can still be proven.
  if (expected) {
    if (auto kept = mark(job.folder, job.id, "sending", expected, true); !kept)
      co_return put_back(std::move(pending), job.folder, job.id, std::move(kept.error()));
  }

  if (!app_lock::still_unlocked(job.epoch))
    co_return put_back(std::move(pending), job.folder, job.id, std::string(kAppLocked));

  auto sent = co_await node.call_detailed("sendrawtransaction", vezav::array_of(signed_hex));
  if (sent) {
    if (auto txid = txid_in(*sent)) co_return closed(std::move(pending), *txid);
  }

  std::optional<vezav::RpcFailure> known_failure;
  if (expected) {
    auto known = co_await node.call_detailed("gettransaction", vezav::array_of(*expected));
    if (known) co_return closed(std::move(pending), *expected);
    known_failure = std::move(known.error());
  }

  // Definitely not sent: the request never reached the node, or the node
  // refused it (other than for already having it) and does not know the
  // transaction. Only then may it be tried again.
  if (!sent) {
    const vezav::RpcFailure& failure = sent.error();
    const bool refused = failure.code && *failure.code != -27 && !contains_already(failure.message) &&
                         known_failure && known_failure->code && *known_failure->code == -5;
    if (failure.never_sent || refused)
      co_return put_back(std::move(pending), job.folder, job.id, with_reason(kSendRefused, failure.message));
  }

  // The record stays open: nothing pays again until this is settled.
  if (auto unknown = mark(job.folder, job.id, "unknown", expected, false); !unknown)
    co_return fail(std::move(unknown.error()));
  if (!sent) co_return fail(with_reason(kOutcomeUnknown, sent.error().message));
  co_return fail(std::string(kOutcomeUnknown));
}
#pragma GCC diagnostic pop

// Records a transaction that is out: the phone's result signed, stored and
// delivered. A failure here does not hide that the money left.
rt::Task<Json> record_sent(const fs::path& folder, const Secret& secret, const std::string& id,
                           const std::string& txid, std::int64_t now, Net& net) {
  refund::remember_ours(txid);
  auto finished = finish(folder, secret, id, txid, now);
  if (!finished) co_return warned(txid, std::move(finished.error()));
  auto delivered = co_await deliver(net, folder, secret, one_result(std::move(*finished)));
  if (!delivered) co_return warned(txid, std::move(delivered.error()));
  co_return txid_answer(txid);
}

// The kept transaction id of a request, when the node's wallet shows that
// transaction and not as lost to a conflicting one.
rt::Task<std::optional<std::string>> proven_by_node(sales_account::SalesRpc& node, const Req& req) {
  if (!req.txid || !is_txid(*req.txid)) co_return std::nullopt;
  auto known = co_await node.call("gettransaction", vezav::array_of(*req.txid));
  if (!known || !known->is_object()) co_return std::nullopt;
  if (const auto confirmations = known->find("confirmations");
      confirmations != known->end() &&
      (!confirmations->is_number_integer() || confirmations->get<std::int64_t>() < 0))
    co_return std::nullopt;
  co_return *req.txid;
}

}  // namespace

fs::path journal_folder(const fs::path& link_folder) {
  return link_folder.parent_path() / "payouts";
}

std::string payout_intent(std::string_view link_id, std::string_view to, std::uint64_t sats,
                          std::string_view fingerprint) {
  std::string out = "link|";
  out.append(link_id);
  out.push_back('|');
  out.append(to);
  out.push_back('|');
  out.append(std::to_string(sats));
  out.push_back('|');
  out.append(fingerprint);
  return out;
}

rt::Task<Result<Json>> with_unlocked_rpc(sales_account::SalesRpc& node, sales_account::Text passphrase,
                                         sends::Operation job) {
  std::optional<std::string> pass;
  if (!passphrase.empty()) {
    // Kept on the heap from the start: a short text lives inside the string
    // object, and moving it into the call below leaves its bytes in the
    // argument object, which nobody wipes.
    pass.emplace();
    pass->reserve(std::max<std::size_t>(passphrase.view().size(), kPassReserve));
    pass->assign(passphrase.view());
  }
  passphrase.wipe();
  auto info = co_await node.call("getwalletinfo", Json::array());
  if (!info) {
    if (pass) secret::wipe(*pass);
    co_return fail(std::move(info.error()));
  }
  bool ran = false;
  sends::Operation op = [&ran, &job]() {
    ran = true;
    return job();
  };
  sends::UnlockPolicy policy;
  policy.seconds = kUnlockSeconds;
  policy.locked_refusal = std::string(kWalletLocked);
  policy.plain_wrong_pass = false;
  auto result = co_await sends::with_unlocked_as(std::move(pass), std::move(op), std::move(policy));
  if (pass) secret::wipe(*pass);
  // Before the job: the wallet stayed shut, for want of the pass phrase or
  // because the node would not open it.
  if (!result && !ran && result.error() != kWalletLocked) co_return fail(std::string(kUnlockFailed));
  co_return result;
}

rt::Task<Result<Json>> approve_with(fs::path folder, std::string id, std::string fingerprint,
                                    sales_account::Text passphrase, std::int64_t now, const Secret& secret,
                                    PayNode& node, Net& net) {
  // What an earlier approval left proven paid is recorded first.
  (void)co_await settle_paid(folder, secret, now, node, net);

  auto state = load(folder);
  if (!state) co_return fail(std::move(state.error()));
  if (const auto it = state->requests.find(id);
      it != state->requests.end() && it->second.status == "sent" && it->second.txid) {
    const std::string txid = *it->second.txid;
    auto finished = finish(folder, secret, id, txid, now);
    if (!finished) co_return fail(std::move(finished.error()));
    auto delivered = co_await deliver(net, folder, secret, one_result(std::move(*finished)));
    if (!delivered) co_return fail(std::move(delivered.error()));
    Json out = txid_answer(txid);
    out["again"] = true;
    co_return out;
  }

  const auto lock = app_lock::unlocked_epoch();
  if (!lock.unlocked) co_return fail(std::string(kAppLocked));

  const auto review = kept_review(folder, id);
  if (!review || review->fingerprint != fingerprint || now - review->at >= kReviewLifetimeMs)
    co_return fail(std::string(kReviewChanged));

  state = load(folder);
  if (!state) co_return fail(std::move(state.error()));
  auto live = live_request(*state, id, now, review->fee);
  if (!live) co_return fail(std::move(live.error()));
  state->requests[id].fee = review->fee;
  if (auto saved = save(folder, *state); !saved) co_return fail(std::move(saved.error()));

  if (!co_await input_values(node, review->inputs)) {
    drop_review(folder, id);
    co_return fail(std::string(kReviewChanged));
  }

  Job job;
  job.folder = folder;
  job.journal = journal_folder(folder);
  job.id = id;
  job.intent = payout_intent(live->req.link_id, live->req.to, live->req.sats, review->fingerprint);
  job.hex = review->hex;
  job.epoch = lock.epoch;
  auto sent = co_await with_unlocked_rpc(node, std::move(passphrase),
                                         [&job, &node]() { return sign_and_send(job, node); });
  if (!sent) co_return fail(std::move(sent.error()));

  drop_review(folder, id);
  const std::string txid = (*sent)["txid"].get<std::string>();
  // The journal could not be closed: the money left, the request stays
  // "sending" with its txid for settle_paid, and the owner is told.
  if (sent->contains("warning")) {
    refund::remember_ours(txid);
    co_return *sent;
  }
  co_return co_await record_sent(folder, secret, id, txid, now, net);
}

rt::Task<Result<Json>> refuse_with(fs::path folder, const Secret& secret, std::string id, Net& net) {
  auto state = load(folder);
  if (!state) co_return fail(std::move(state.error()));
  const auto it = state->requests.find(id);
  if (it == state->requests.end() || it->second.status != "pending") co_return fail(std::string(kNotPending));
  Req& req = it->second;

  Json body = Json::object();
  body["v"] = 1;
  body["linkId"] = req.link_id;
  body["id"] = id;
  body["refused"] = "refused";
  auto part = sign_body("result", std::move(body), secret);
  if (!part) co_return fail(std::move(part.error()));

  req.status = "refused";
  req.refused = "refused";
  req.result = *part;
  std::optional<std::string> recipient;
  for (const auto& link : state->links) {
    if (link.link_id == req.link_id) {
      recipient = link.phone_key;
      break;
    }
  }
  if (auto saved = save(folder, *state); !saved) co_return fail(std::move(saved.error()));
  drop_review(folder, id);

  if (recipient && is_txid(*recipient)) {
    Outbox out;
    out.push_back(Outgoing{*recipient, "result", std::move(*part)});
    auto delivered = co_await deliver(net, folder, secret, std::move(out));
    if (!delivered) co_return fail(std::move(delivered.error()));
  }
  co_return Json(nullptr);
}

rt::Task<Result<void>> settle_paid(fs::path folder, const Secret& secret, std::int64_t now,
                                   sales_account::SalesRpc& node, Net& net) {
  auto state = load(folder);
  if (!state) co_return fail(std::move(state.error()));
  const fs::path journal = journal_folder(folder);
  // An unreadable open record proves nothing; the node may still.
  std::optional<payout_guard::OpenRecord> open;
  if (auto record = payout_guard::open_record(journal, kJournalKind); record) open = std::move(*record);

  Result<void> outcome;
  for (const auto& [id, req] : state->requests) {
    if (req.status != "sending" && req.status != "unknown") continue;
    const bool record_open = open && open->id == id;
    std::optional<std::string> paid;
    if (record_open) {
      if (auto done = payout_guard::receipt(journal, kJournalKind, id, open->intent); done && *done)
        paid = **done;
    }
    if (!paid) paid = co_await proven_by_node(node, req);
    if (!paid) continue;
    if (record_open) {
      if (auto done = payout_guard::pending_of(journal, kJournalKind, *open).complete(*paid); !done) {
        if (outcome) outcome = fail(std::move(done.error()));
        continue;
      }
      open.reset();
    }
    Json recorded = co_await record_sent(folder, secret, id, *paid, now, net);
    if (recorded.contains("warning") && outcome) outcome = fail(recorded["warning"].get<std::string>());
  }
  co_return outcome;
}

}  // namespace wallet_link
