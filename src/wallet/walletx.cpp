/*
 * Offers further wallet operations over the node's RPC: fee rate, transaction lookup and
 * abandoning, key pool, message channels, signed messages and payments from one chosen address.
 * Input is trimmed and checked before a call that changes something or opens the wallet. Calls
 * that need the private keys go through sends::with_unlocked_as: keypool_fill and sign_message by
 * way of unlocked_call, send_from directly, because its operation also writes the payout journal.
 * Functions that take a pass phrase wipe their own copy on every way out.
 */
#include "wallet/walletx.h"

#include <limits>
#include <utility>

#include "common/json.h"
#include "common/jsonnum.h"
#include "node/vezav.h"
#include "shell/lib.h"
#include "wallet/send.h"
#include "wallet/wallet.h"
#include "wallet/whose.h"

namespace walletx {

namespace {

constexpr std::string_view kLockedForSigning = "지갑이 잠겨 있습니다. 암호가 필요합니다.";
// The payout journal's kind of payments from one address.
constexpr std::string_view kSendFromKind = "send-from";
constexpr std::string_view kLockedForKeys = "채우려면 지갑을 열어야 합니다. 암호가 필요합니다.";

// Lets fee_rate_get answer with a number even when the node leaves a field out or gives it another
// type.
double number_or_zero(const Json& obj, const char* key) {
  if (!obj.is_object()) return 0;
  auto it = obj.find(key);
  return it != obj.end() && it->is_number() ? it->get<double>() : 0.0;
}

std::string trimmed(const std::string& s) {
  return std::string(whose::trim_space(s));
}

}  // namespace

// Runs one node method inside the shared unlock. locked_refusal is the sentence the owner gets
// when a pass phrase is needed and none was given, so each caller passes wording that fits its own
// task.
rt::Task<Result<Json>> unlocked_call(std::string method, Json params, std::optional<std::string> passphrase,
                                     std::int64_t seconds, std::string locked_refusal) {
  wallet::Scrub scrub(&passphrase);
  // One coordination of one-operation unlocks for the whole process: see sends::with_unlocked_as.
  sends::Operation op = [method = std::move(method), params = std::move(params)] {
    return vezav::call_rpc(method, params);
  };
  sends::UnlockPolicy policy{
      .seconds = seconds, .locked_refusal = std::move(locked_refusal), .plain_wrong_pass = false};
  // The pass phrase is passed as a copy, which leaves this function's own one intact for scrub to
  // wipe.
  auto job = sends::with_unlocked_as(passphrase, std::move(op), std::move(policy));
  auto awaited = co_await std::move(job);
  co_return awaited;
}

rt::Task<Result<Json>> fee_rate_get() {
  auto wallet_info = co_await vezav::call_rpc("getwalletinfo", Json::array());
  if (!wallet_info) co_return fail(std::move(wallet_info.error()));
  // Only the wallet's answer is required. If this second call fails, "relayfee" is 0 and the
  // wallet's own rate is still returned, so a 0 there can also mean that the relay fee is not
  // known.
  auto network = co_await vezav::call_rpc("getnetworkinfo", Json::array());
  Json out = Json::object();
  out["paytxfee"] = number_or_zero(*wallet_info, "paytxfee");
  out["relayfee"] = network ? number_or_zero(*network, "relayfee") : 0.0;
  co_return out;
}

rt::Task<Result<Json>> fee_rate_set(double per_kb) {
  // Written as a negated range so that NaN, which fails every comparison, is refused too. Both 0
  // and 1 pass; 1.5 does not.
  if (!(per_kb >= 0 && per_kb <= 1)) co_return fail("1 RVN/kB 를 넘는 값은 실수로 봅니다.");
  Json params = Json::array();
  params.push_back(per_kb);
  auto r = co_await vezav::call_rpc("settxfee", std::move(params));
  if (!r) co_return fail(std::move(r.error()));
  // Answers with the rate read back from the node, not with the number that was asked for.
  co_return co_await fee_rate_get();
}

rt::Task<Result<Json>> tx_detail(std::string txid) {
  co_return co_await vezav::call_rpc("gettransaction", vezav::array_of(trimmed(txid)));
}

rt::Task<Result<Json>> abandon_tx(std::string raw) {
  const std::string txid = trimmed(raw);
  // Checks the length alone, which catches a cut-off or doubled paste before the node is asked;
  // whether the 64 characters name a transaction is left to the node.
  if (txid.size() != 64) co_return fail("거래 번호(txid)는 64글자입니다.");
  auto tx = co_await vezav::call_rpc("gettransaction", vezav::array_of(txid));
  if (!tx) co_return fail(std::move(tx.error()));
  // A missing count reads as 0. Only a positive count is refused here: 3 stops with that number in
  // the message, while 0, or the negative count of a conflicted transaction, goes on to the node.
  const std::int64_t confirmations = jsonnum::member_i64(*tx, "confirmations").value_or(0);
  if (confirmations > 0) {
    co_return fail("이미 " + std::to_string(confirmations) +
                   "번 확인된 거래입니다. 확인된 거래는 포기할 수 없습니다.");
  }
  auto r = co_await vezav::call_rpc("abandontransaction", vezav::array_of(txid));
  if (!r) co_return fail(std::move(r.error()));
  Json out = Json::object();
  out["abandoned"] = true;
  out["txid"] = txid;
  co_return out;
}

rt::Task<Result<Json>> keypool_fill(std::optional<std::uint32_t> size,
                                    std::optional<std::string> passphrase) {
  wallet::Scrub scrub(&passphrase);
  Json params = Json::array();
  // Without a size the pool is filled to 1000 keys.
  params.push_back(size.value_or(1000));
  auto refill =
      co_await unlocked_call("keypoolrefill", std::move(params), passphrase, 60, std::string(kLockedForKeys));
  if (!refill) co_return fail(std::move(refill.error()));
  auto info = co_await vezav::call_rpc("getwalletinfo", Json::array());
  if (!info) co_return fail(std::move(info.error()));
  Json out = Json::object();
  // Set to null first, so the key is present in the answer even when the node does not report a
  // pool size.
  out["keypoolsize"] = nullptr;
  if (info->is_object()) {
    if (auto it = info->find("keypoolsize"); it != info->end()) out["keypoolsize"] = *it;
  }
  co_return out;
}

rt::Task<Result<Json>> channels_mine() {
  auto r = co_await vezav::call_rpc("viewallmessagechannels", Json::array());
  if (!r) co_return fail(std::move(r.error()));
  Json out = Json::object();
  out["channels"] = std::move(*r);
  co_return out;
}

rt::Task<Result<Json>> channel_leave(std::string raw) {
  // The trimmed name is both what the node receives and what "left" reports.
  const std::string channel = trimmed(raw);
  auto r = co_await vezav::call_rpc("unsubscribefromchannel", vezav::array_of(channel));
  if (!r) co_return fail(std::move(r.error()));
  Json out = Json::object();
  out["left"] = channel;
  co_return out;
}

rt::Task<Result<Json>> sign_message(std::string raw_address, std::string message,
                                    std::optional<std::string> passphrase) {
  wallet::Scrub scrub(&passphrase);
  const std::string address = trimmed(raw_address);
  // The message is trimmed only for this test. It is signed exactly as given, since spaces at its
  // ends are part of what the signature covers.
  if (address.empty() || whose::trim_space(message).empty()) co_return fail("주소와 문장이 모두 필요합니다.");
  auto check = co_await vezav::call_rpc("validateaddress", vezav::array_of(address));
  if (!check) co_return fail(std::move(check.error()));
  // Ownership is settled before the unlock, so an address of another wallet is refused without the
  // wallet being opened.
  if (!jsonnum::member_true(*check, "ismine"))
    co_return fail("이 지갑의 주소가 아닙니다. 내 주소로만 서명할 수 있습니다.");

  Json params = vezav::array_of(address);
  // Copied, not moved, because the answer returns the message as well.
  params.push_back(message);
  auto signature = co_await unlocked_call("signmessage", std::move(params), passphrase, 20,
                                          std::string(kLockedForSigning));
  if (!signature) co_return fail(std::move(signature.error()));
  Json out = Json::object();
  out["address"] = address;
  out["message"] = std::move(message);
  out["signature"] = std::move(*signature);
  co_return out;
}

rt::Task<Result<Json>> verify_message(std::string address, std::string signature, std::string message) {
  // Address and signature are trimmed but the message is not, which matches sign_message: a text
  // signed with a space at its end must be checked with that space. No unlock is needed, and the
  // address may belong to anyone.
  Json params = vezav::array_of(trimmed(address));
  params.push_back(trimmed(signature));
  params.push_back(std::move(message));
  auto r = co_await vezav::call_rpc("verifymessage", std::move(params));
  if (!r) co_return fail(std::move(r.error()));
  Json out = Json::object();
  // Any reply other than the boolean true counts as not valid.
  out["valid"] = *r == true;
  co_return out;
}

rt::Task<Result<Json>> send_from(std::string raw_from, std::string raw_to, double amount,
                                 std::optional<std::string> comment, std::optional<std::string> passphrase) {
  wallet::Scrub scrub(&passphrase);
  // The negated form refuses NaN as well as zero and negative amounts.
  if (!(amount > 0)) co_return fail("보낼 금액이 0보다 커야 합니다.");
  const std::string to = trimmed(raw_to);
  const std::string from = trimmed(raw_from);

  auto to_check = co_await vezav::call_rpc("validateaddress", vezav::array_of(to));
  if (!to_check) co_return fail(std::move(to_check.error()));
  // The two addresses are held to different rules: the receiving one need only be valid, while the
  // sending one must belong to this wallet.
  if (!jsonnum::member_true(*to_check, "isvalid")) co_return fail("받을 주소가 올바르지 않습니다.");
  auto from_check = co_await vezav::call_rpc("validateaddress", vezav::array_of(from));
  if (!from_check) co_return fail(std::move(from_check.error()));
  if (!jsonnum::member_true(*from_check, "ismine")) co_return fail("보낼 주소가 이 지갑의 것이 아닙니다.");

  Json params = vezav::array_of(from);
  params.push_back(to);
  params.push_back(amount);
  // The node takes its arguments by position: from, to, amount, comment. A missing comment goes
  // out as empty text, while the journal entry below records it as null, so the record still tells
  // the two apart.
  params.push_back(comment.value_or(""));
  // The journal's description of the payment, for example ["send-from", from, to, 2.5, null] for
  // 2.5 without a comment.
  Json what = Json::array();
  what.push_back("send-from");
  what.push_back(from);
  what.push_back(to);
  what.push_back(amount);
  what.push_back(comment ? Json(*comment) : Json(nullptr));
  std::string intent;
  try {
    // Strict mode throws on text that is not valid UTF-8, for instance in the comment. The payment
    // is then refused before anything is journaled or sent.
    intent = what.dump(-1, ' ', false, Json::error_handler_t::strict);
  } catch (const std::exception&) {
    co_return fail("지급 내용 오류");
  }
  // A payout of its own kind under a fresh id, closed as soon as the node names
  // the transaction: one call, never repeated; an unknown outcome keeps the kind
  // blocked until the owner has checked the wallet.
  sends::Operation op = [intent = std::move(intent), params = std::move(params)] {
    // A reply that is not a string gives no transaction id, so such a payment is not taken as
    // named by the node.
    auto txid_of = [](const Json& a) -> std::optional<std::string> {
      if (a.is_string()) return a.get<std::string>();
      return std::nullopt;
    };
    // The journal step and the node call form one operation, so both happen within the same turn
    // of the shared unlock.
    return sends::journaled_once(std::string(kSendFromKind), intent, "sendfromaddress", params, txid_of);
  };
  sends::UnlockPolicy policy{
      .seconds = 30, .locked_refusal = std::string(kLockedForSigning), .plain_wrong_pass = false};
  auto job = sends::with_unlocked_as(passphrase, std::move(op), std::move(policy));
  auto sent = co_await std::move(job);
  if (!sent) co_return fail(std::move(sent.error()));
  Json out = Json::object();
  out["txid"] = std::move(*sent);
  co_return out;
}

void register_commands(lib::Table& table) {
  table.task("fee_rate_get", {}, [] { return fee_rate_get(); });
  table.task("fee_rate_set", {"perKb"}, [](double per_kb) { return fee_rate_set(per_kb); });
  table.task("tx_detail", {"txid"}, [](std::string txid) { return tx_detail(std::move(txid)); });
  table.task("abandon_tx", {"txid"}, [](std::string txid) { return abandon_tx(std::move(txid)); });
  // Pass phrases are copied into the job from the call's own arguments, which
  // are wiped here; the job wipes its copy when it ends.
  table.task("keypool_fill", {"size", "passphrase"},
             [](std::optional<std::uint32_t> size, std::optional<std::string>&& passphrase) {
               auto job = keypool_fill(size, passphrase);
               wallet::wipe_secret(passphrase);
               return job;
             });
  table.task("channels_mine", {}, [] { return channels_mine(); });
  table.task("channel_leave", {"channel"},
             [](std::string channel) { return channel_leave(std::move(channel)); });
  table.task("sign_message", {"address", "message", "passphrase"},
             [](std::string address, std::string message, std::optional<std::string>&& passphrase) {
               auto job = sign_message(std::move(address), std::move(message), passphrase);
               wallet::wipe_secret(passphrase);
               return job;
             });
  table.task("verify_message", {"address", "signature", "message"},
             [](std::string address, std::string signature, std::string message) {
               return verify_message(std::move(address), std::move(signature), std::move(message));
             });
  table.task("send_from", {"from", "to", "amount", "comment", "passphrase"},
             [](std::string from, std::string to, double amount, std::optional<std::string> comment,
                std::optional<std::string>&& passphrase) {
               // The pass phrase is passed without std::move on purpose: a moved-from string has
               // unspecified contents, so wiping it afterwards could miss the secret's bytes.
               auto job = send_from(std::move(from), std::move(to), amount, std::move(comment), passphrase);
               wallet::wipe_secret(passphrase);
               return job;
             });
}

}  // namespace walletx
