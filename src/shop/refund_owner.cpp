#include "shop/refund_owner.h"

#include <charconv>
#include <cmath>
#include <utility>
#include <vector>

#include "common/json.h"
#include "common/jsonnum.h"
#include "node/publicbook.h"
#include "node/vezav.h"
#include "shell/lib.h"
#include "shop/devfee.h"
#include "shop/refund.h"
#include "shop/refund_staff.h"
#include "wallet/payout_guard.h"
#include "wallet/send.h"
#include "wallet/wallet.h"

namespace refund {

namespace {

// Every RVN there will ever be, rounded up: anything above is a typing slip.
constexpr double kMaxAmount = 21'000'000'000.0;

// The shortest decimal text that reads back as the same number, never in
// exponent form: the owner reads these in a sentence.
std::string plain_number(double value) {
  char buf[512];
  const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  if (r.ec != std::errc{}) return "0";
  return std::string(buf, r.ptr);
}

std::string balance_refusal(double balance, double amount) {
  return "지갑에 " + plain_number(balance) + " RVN 있습니다. " + plain_number(amount) +
         " RVN을 보낼 수 없습니다. 환불은 새로 보내는 것이라 잔액이 있어야 합니다.";
}

// What the payout journal accepts as an id.
bool request_id_ok(std::string_view id) {
  if (id.empty() || id.size() > 128) return false;
  for (const char c : id) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::optional<std::string> text_txid(const Json& answer) {
  if (answer.is_string()) return answer.get<std::string>();
  return std::nullopt;
}

Json payer(std::optional<std::string> address, std::string_view source) {
  Json out = Json::object();
  out["address"] = address ? Json(std::move(*address)) : Json(nullptr);
  out["source"] = std::string(source);
  return out;
}

// The explorer's payer, offered only when every input names one and the same
// well-formed main-network address: an answer we cannot check must not put a
// wrong address, or one of several payers, in front of the owner.
Json explorer_payer(const publicbook::TxPayers& payers) {
  if (payers.inputs.empty() || payers.inputs.front().empty() || payers.inputs.front().front().empty())
    return payer(std::nullopt, kFromExplorer);
  const std::string& first = payers.inputs.front().front();
  bool one = mainnet_address(first);
  for (const auto& input : payers.inputs)
    one = one && input.size() == 1 && input.front() == first;
  if (one) return payer(first, kFromExplorer);
  Json out = payer(std::nullopt, kFromExplorer);
  out["note"] = std::string(kExplorerNotOnePayer);
  return out;
}

// The first input's spent output on our own node: its first address. Nothing
// when the node cannot tell (no such transaction, no index, an odd answer).
rt::Task<std::optional<Json>> node_payer(std::string txid) {
  auto tx = co_await vezav::call_rpc("getrawtransaction", vezav::array_of(txid, 1));
  if (!tx || !tx->is_object()) co_return std::nullopt;
  const auto vin = tx->find("vin");
  if (vin == tx->end() || !vin->is_array() || vin->empty()) co_return std::nullopt;
  const Json& first = vin->front();
  const auto prev_txid = first.is_object() ? first.find("txid") : first.end();
  const auto index = first.is_object() ? jsonnum::member_i64(first, "vout") : std::nullopt;
  // A coinbase input spends nothing: nobody paid it.
  if (!first.is_object() || prev_txid == first.end() || !prev_txid->is_string() || !index || *index < 0)
    co_return payer(std::nullopt, kFromOurNode);
  auto prev = co_await vezav::call_rpc("getrawtransaction", vezav::array_of(prev_txid->get<std::string>(), 1));
  if (!prev || !prev->is_object()) co_return std::nullopt;
  const auto vout = prev->find("vout");
  if (vout == prev->end() || !vout->is_array() || static_cast<std::uint64_t>(*index) >= vout->size())
    co_return std::nullopt;
  const Json& spent = (*vout)[static_cast<std::size_t>(*index)];
  if (!spent.is_object()) co_return std::nullopt;
  const auto script = spent.find("scriptPubKey");
  if (script == spent.end() || !script->is_object()) co_return std::nullopt;
  const auto addresses = script->find("addresses");
  if (addresses == script->end() || !addresses->is_array() || addresses->empty() || !addresses->front().is_string())
    co_return std::nullopt;
  co_return payer(addresses->front().get<std::string>(), kFromOurNode);
}

}  // namespace

std::string refund_comment(std::string_view reason) {
  return "환불: " + std::string(reason);
}

rt::Task<Result<Json>> refund(std::string to, double amount, std::string reason,
                              std::optional<std::string> passphrase, std::string request_id) {
  wallet::Scrub scrub(&passphrase);
  if (!std::isfinite(amount) || amount <= 0 || amount > kMaxAmount) co_return fail(std::string(kBadAmount));
  if (!request_id_ok(request_id)) co_return fail(std::string(kNoRequestId));
  const std::string comment = refund_comment(reason);
  auto intent = sends::rvn_intent(to, amount, comment);
  if (!intent) co_return fail(std::move(intent.error()));

  // A retry of a refund that went through answers it again, whatever the
  // wallet holds now.
  auto read_receipt = [&] {
    return payout_guard::receipt(sends::ledger_folder(), kRefundKind, request_id, *intent);
  };
  auto earlier = co_await rt::blocking(read_receipt);
  if (!earlier) co_return fail(std::move(earlier.error()));
  if (*earlier) {
    Json out = Json::object();
    out["txid"] = **earlier;
    out["amount"] = amount;
    out["to"] = to;
    out["dev_fee_back"] = 0.0;
    co_return out;
  }

  auto check = co_await sends::check_address(to);
  if (!check) co_return fail(std::move(check.error()));
  if ((*check)["valid"] != true) co_return fail(std::string(kBadAddress));

  auto held = co_await vezav::call_rpc("getbalance", Json::array());
  const double balance = held && held->is_number() ? held->get<double>() : 0.0;
  if (amount > balance) co_return fail(balance_refusal(balance, amount));

  Json params = Json::array();
  params.push_back(to);
  params.push_back(amount);
  params.push_back(comment);
  params.push_back("");
  params.push_back(false);
  // No transaction id is no proof that nothing left: the payout stays open.
  std::string no_txid = std::string(vezav::kSentUnknown) + std::string(kNoTxid) + std::string(sends::kUnknownAdvice);
  sends::Operation op = [id = request_id, intent = *intent, params = std::move(params),
                         no_txid = std::move(no_txid)] {
    return sends::journaled_once_as(std::string(kRefundKind), id, intent, "sendtoaddress", params, text_txid,
                                    no_txid);
  };
  // The node's own refusal of a wrong pass phrase is answered as it is.
  sends::UnlockPolicy policy{
      .seconds = 30, .locked_refusal = std::string(sends::kLocked), .plain_wrong_pass = false};
  auto job = sends::with_unlocked_as(passphrase, std::move(op), std::move(policy));
  auto sent = co_await std::move(job);
  if (!sent) co_return fail(std::move(sent.error()));
  // The journaled send has registered the transaction as ours already.
  const std::string txid = sent->is_string() ? sent->get<std::string>() : std::string();

  auto credit_job = [amount] { return devfee::refund_credit(amount); };
  const double credit = co_await rt::blocking(std::move(credit_job));
  Json out = Json::object();
  out["txid"] = txid;
  out["amount"] = amount;
  out["to"] = to;
  out["dev_fee_back"] = credit;
  co_return out;
}

bool may_have_sent(std::string_view failure) {
  return failure.starts_with(vezav::kSentUnknown) || failure.ends_with(sends::kUnknownAdvice) ||
         failure.starts_with(sends::kSentNotRecorded);
}

rt::Task<Result<Json>> refund_payer(std::string address) {
  Json which = Json::object();
  which["addresses"] = vezav::array_of(address);
  auto ids = co_await vezav::call_rpc("getaddresstxids", vezav::array_of(std::move(which)));
  std::optional<std::string> txid;
  if (ids && ids->is_array() && !ids->empty() && ids->front().is_string()) txid = ids->front().get<std::string>();
  if (!txid) {
    auto view = co_await publicbook::address(address);
    if (!view) co_return fail(std::move(view.error()));
    const auto utxo = view->is_object() ? view->find("utxo") : view->end();
    if (view->is_object() && utxo != view->end() && utxo->is_array() && !utxo->empty() &&
        utxo->front().is_object()) {
      const auto it = utxo->front().find("txid");
      if (it != utxo->front().end() && it->is_string() && !it->get<std::string>().empty())
        txid = it->get<std::string>();
    }
    if (!txid) co_return payer(std::nullopt, kNotFound);
  }
  auto job = refund_payer_of_tx(std::move(*txid));
  co_return co_await std::move(job);
}

rt::Task<Result<Json>> refund_payer_of_tx(std::string txid) {
  auto ours_job = node_payer(txid);
  if (auto ours = co_await std::move(ours_job)) co_return std::move(*ours);
  auto theirs = co_await publicbook::payer_of(txid);
  if (!theirs) co_return fail(std::move(theirs.error()));
  co_return explorer_payer(*theirs);
}

void register_owner_commands(lib::Table& table) {
  // The pass phrase is copied into the job from the call's own argument, which
  // is wiped here; the job wipes its copy when it ends.
  table.task("refund", {"toAddress", "amount", "reason", "passphrase", "requestId"},
             [](std::string to, double amount, std::string reason, std::optional<std::string>&& passphrase,
                std::optional<std::string> request_id) {
               auto job = refund(std::move(to), amount, std::move(reason), passphrase, request_id.value_or(""));
               wallet::wipe_secret(passphrase);
               return job;
             });
  table.task("refund_payer", {"address"}, [](std::string address) { return refund_payer(std::move(address)); });
}

}  // namespace refund
