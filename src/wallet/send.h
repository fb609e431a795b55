// Money out of the node wallet on the owner's word: journaled coin and asset
// sends, ownership-token moves, the one-operation wallet unlock they share,
// and the read-only address check, address history and send preview.
//
// Every send here is a payout of the journal (payout_guard) in the "payouts"
// folder of the data folder, so a repeated request never pays twice. A send
// the node definitely refused (it answered with an error object) is closed as
// unsent; a send whose outcome is unknown keeps its kind blocked until the
// owner has looked over the wallet and cleared the pending record.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/core.h"
#include "shell/rt.h"

namespace lib {
class Table;
}

namespace sends {

inline constexpr std::string_view kLocked = "지갑이 잠겨 있습니다. 암호가 필요합니다.";
inline constexpr std::string_view kWrongPass = "암호가 맞지 않습니다.";
inline constexpr std::string_view kBadAddress = "받는 주소가 올바르지 않습니다.";
// Appended to the failure of a send whose outcome is unknown: the payout stays
// open and the owner has to settle it before the next one.
inline constexpr std::string_view kUnknownAdvice =
    " 보냈는지 알 수 없어 지급 기록을 열어 둡니다. 거래 내역에서 이 지급이 나갔는지 확인한 뒤 대표가 지급 "
    "기록을 "
    "정리해야 다음 지급을 할 수 있습니다.";

// The node sent the payout and answered its transaction id, but the record of
// it could not be written: the answer says the money left, names the
// transaction and warns against sending again (the payout stays open).
inline constexpr std::string_view kSentNotRecorded =
    "돈은 나갔지만 지급 기록을 남기지 못했습니다. 다시 보내지 마세요. 거래 번호: ";

// The ledger folder of every payout sent from here.
std::filesystem::path ledger_folder();

// One operation run while the wallet is open.
using Operation = std::function<rt::Task<Result<Json>>()>;

// How one caller wants the wallet opened.
struct UnlockPolicy {
  std::int64_t seconds = 30;
  std::string locked_refusal = std::string(kLocked);
  // Answer kWrongPass when the node's refusal mentions "incorrect".
  bool plain_wrong_pass = true;
  // Have the node check the pass phrase even when the wallet is open (and
  // lock it again afterwards): for an operation that keeps the pass phrase
  // for later, which an open wallet would otherwise take unchecked.
  bool check_when_open = false;
};

// Opens a locked wallet for the one operation and locks it again afterwards.
// Every unlock of the program for one operation goes through here: the
// process counts the operations that hold an unlock, and only the last one out
// locks, so overlapping operations never lock the wallet under each other. An
// operation that arrives while another of ours holds the wallet open still
// needs the pass phrase (checked by the node), as if the wallet were locked,
// and asks the node for no less than what the holders' window has left.
// An opening holds the quit guard until the wallet is locked again, so the
// quit flow cannot begin meanwhile, and no opening starts once it has.
rt::Task<Result<Json>> with_unlocked_as(std::optional<std::string> passphrase, Operation op,
                                        UnlockPolicy policy);
rt::Task<Result<Json>> with_unlocked(std::optional<std::string> passphrase, Operation op);

// The same coordination for an operation that locks and opens the wallet
// with its own node calls, because its pass phrase must not pass through the
// gateway (the sales account's reveal): it waits until no operation is
// inside with_unlocked_as, then keeps the unlock transitions to itself for
// its whole run. So its locks never fall under another operation, and no
// other operation opens the wallet in the middle of it; those wait and then
// find the wallet as the operation left it.
rt::Task<Result<Json>> with_wallet_alone(Operation op);

// How many operations hold an unlock right now (for tests).
int unlock_holders();
// How many operations wait in with_wallet_alone right now (for tests).
int alone_waiting();

// {"valid", "is_mine"} from one "validateaddress".
rt::Task<Result<Json>> check_address(std::string address);
// The same verdict from a "validateaddress" answer already at hand.
Json address_check_of(const Json& validateaddress_answer);

// {"known", "count", "last_time", "last_amount", "label"}: this wallet's sends
// to the address among its newest 200 transaction-list entries.
rt::Task<Result<Json>> address_history(std::string address);
// The same from a "listtransactions" answer.
Json history_from(const Json& listing, std::string_view address);

// The address check, the history and what the wallet holds, in one answer.
rt::Task<Result<Json>> preview_send(std::string address, std::optional<std::string> asset, double amount);

// The intents the journal compares byte for byte.
Result<std::string> rvn_intent(const std::string& address, double amount,
                               const std::optional<std::string>& comment);
Result<std::string> asset_intent(const std::string& asset, double qty, const std::string& address);

rt::Task<Result<Json>> send_rvn(std::string address, double amount, std::optional<std::string> comment,
                                std::optional<std::string> passphrase, std::optional<std::string> request_id);
rt::Task<Result<Json>> send_asset(std::string asset, double qty, std::string address,
                                  std::optional<std::string> passphrase,
                                  std::optional<std::string> request_id);
Result<void> send_ack(std::string_view request_id);

rt::Task<Result<Json>> move_owner_token(std::string asset, std::string confirm_name, std::string address,
                                        std::optional<std::string> passphrase);
rt::Task<Result<Json>> transfer_ownership(std::string asset, std::string address, std::string typed,
                                          std::optional<std::string> passphrase);

// A journaled one-shot payout without a caller's request id: a fresh id per
// call under `kind`, closed at once on success (there is no acknowledgement
// step), the transaction registered as ours. `txid_of` reads the node's
// answer; an answer without a transaction id fails with `no_txid` (by
// default the unconfirmed-result sentence) and leaves the payout open.
rt::Task<Result<Json>> journaled_once(std::string kind, std::string intent, std::string method, Json params,
                                      std::function<std::optional<std::string>(const Json&)> txid_of,
                                      std::string no_txid = {});
// The same under the caller's own request id, which the caller keeps across
// its retries: a repeat of a finished request answers its transaction without
// asking the node again, and a repeat of one whose outcome is open is refused.
rt::Task<Result<Json>> journaled_once_as(std::string kind, std::string id, std::string intent, std::string method,
                                         Json params, std::function<std::optional<std::string>(const Json&)> txid_of,
                                         std::string no_txid = {});

// A fresh request id: 32 hexadecimal characters from the system's randomness.
std::string fresh_request_id();

// The transaction id of a "transfer" answer: its first element when that is a text.
std::optional<std::string> first_txid(const Json& answer);

// The desktop commands of this module.
void register_commands(lib::Table& table);

}  // namespace sends
