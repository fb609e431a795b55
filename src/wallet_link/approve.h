// The owner's decision on a phone's payment request: approval signs and
// broadcasts exactly the reviewed transaction, at most once, only while the
// app stays unlocked, records the payment and sends the phone a signed
// result; refusal marks the request refused and sends a signed refusal.
//
// Paying once rests on, in this order: the request is still payable with its
// fee; the payout journal holds an open "wallet-link" record for it before
// anything is signed; the request is "sending" (with the transaction id it
// will have) before anything is broadcast; and a send whose outcome cannot be
// established is never repeated: the request becomes "unknown" and the
// journal record stays open until the node or the done record settles it
// (settle_paid), which blocks every other wallet-link payout meanwhile.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/core.h"
#include "shell/rt.h"
#include "shop/sales_account.h"
#include "wallet/send.h"
#include "wallet_link/link_sign.h"
#include "wallet_link/review.h"

namespace wallet_link {

class Net;  // the relays (inbox.h)

inline constexpr std::string_view kJournalKind = "wallet-link";

inline constexpr std::string_view kAppLocked =
    "앱이 잠겨 보내지 않았어요. 잠금을 푼 뒤 다시 확인하고 승인해 주세요.";
inline constexpr std::string_view kWalletLocked = "지갑이 잠겨 있어요. 암호를 넣어 주세요.";
inline constexpr std::string_view kUnlockFailed = "암호가 맞지 않거나 지갑을 열지 못했어요.";
inline constexpr std::string_view kNotSigned = "서명하지 못했어요. 지갑 잠금과 노드 상태를 확인해 주세요.";
inline constexpr std::string_view kOutcomeUnknown =
    "보냈는지 확인하지 못했어요. 다시 보내지 말고 거래 내역을 확인해 주세요.";
// The node refused the broadcast for good: nothing left, the request waits again.
inline constexpr std::string_view kSendRefused =
    "노드가 거래를 받지 않아 보내지 않았어요. 요청은 그대로 기다려요.";
inline constexpr std::string_view kNotPending = "이미 처리했거나 없는 요청이에요.";
// Seconds a pass phrase opens the wallet for.
inline constexpr std::int64_t kUnlockSeconds = 30;

// The payout journal beside the wallet-link folder ("payouts" in the same
// data folder).
std::filesystem::path journal_folder(const std::filesystem::path& link_folder);

// The journal's intent for a reviewed request: "link|<link id>|<to>|<sats>|<fingerprint>".
std::string payout_intent(std::string_view link_id, std::string_view to, std::uint64_t sats,
                          std::string_view fingerprint);

// Runs `job` with the node wallet open for it: a wallet that is not
// encrypted or already open (not by us) is used as it is and left so; a
// locked one needs the pass phrase (empty counts as none), is opened for 30 s
// and locked again after the job. Unlocks of the program's other operations
// are never ridden nor locked under them (sends::with_unlocked_as).
rt::Task<Result<Json>> with_unlocked_rpc(sales_account::SalesRpc& node, sales_account::Text passphrase,
                                         sends::Operation job);

// Approval of request `id` for the review named by `fingerprint`: {"txid"};
// {"txid", "again": true} for a request already sent (only its result is
// published again); {"txid", "warning": sentence} when the transaction went
// out but recording or telling the phone failed; or the sentence that
// stopped it before anything was sent.
rt::Task<Result<Json>> approve_with(std::filesystem::path folder, std::string id, std::string fingerprint,
                                    sales_account::Text passphrase, std::int64_t now, const Secret& secret,
                                    PayNode& node, Net& net);

// Refusal of a waiting request: signed, stored, delivered when its link is
// known. Answers null, or the sentence that stopped it.
rt::Task<Result<Json>> refuse_with(std::filesystem::path folder, const Secret& secret, std::string id,
                                   Net& net);

// Settles what an earlier approval left open: each "sending" or "unknown"
// request whose journal done record, or the node's own transaction list for
// the transaction id kept in the request, proves it paid is recorded as sent
// (journal closed, result signed and delivered). Nothing is ever put back
// without such proof. Runs at the start of approval and before the inbox.
rt::Task<Result<void>> settle_paid(std::filesystem::path folder, const Secret& secret, std::int64_t now,
                                   sales_account::SalesRpc& node, Net& net);

}  // namespace wallet_link
