// Paying the developer fee: everything the ledger owes, in one transaction to
// the maker's address, at most once per payout through the payout journal
// (kind "devfee"), by the owner's command or by the background payer every
// 180 s.
//
// The payer never opens the wallet: it pays only from a wallet the owner left
// open (or one without a pass phrase), and never from one that is open only
// because another operation of ours unlocked it for itself.
#pragma once

#include <atomic>
#include <functional>
#include <string_view>

#include "common/core.h"
#include "shell/rt.h"

namespace lib {
class Table;
}

namespace devfee {

// Set while one payment runs; a second one is refused, not queued.
extern std::atomic<bool> PAYING;

inline constexpr std::string_view kBusy = "이미 개발비를 보내는 중입니다. 잠시 뒤에 다시 확인해 주세요.";
inline constexpr std::string_view kNoAddress = "보낼 주소가 아직 정해지지 않았습니다.";
inline constexpr std::string_view kTooLittle = "아직 보낼 만큼 쌓이지 않았습니다.";
// More than any real run of sales owes between two payments: the ledger is
// looked at before such a sum leaves the wallet.
inline constexpr std::string_view kTooMuch =
    "쌓인 개발비가 1,000 RVN을 넘어 보내지 않았습니다. 개발비 장부가 맞는지 먼저 확인해 주세요.";
inline constexpr std::string_view kIntentError = "정산 기록 오류";
inline constexpr std::string_view kAlreadyDone = "이미 처리한 정산입니다.";
inline constexpr std::string_view kNoTxid = "보내지 못했습니다. 지갑이 잠겨 있는지 확인해 주세요.";
inline constexpr std::string_view kWalletLocked =
    "지갑이 잠겨 있어 개발비를 보내지 않았습니다. 지갑을 연 뒤 다시 보내 주세요.";

// Pays round8(owed) when it is from 0.01 to 1 000 RVN: {"txid", "sent",
// "left"}, or the refusal. The ledger is booked before the payout is closed,
// so a payment whose booking did not finish keeps the journal blocked instead
// of being paid again.
rt::Task<Result<Json>> fee_pay();

// One turn of the background payer: pays when the ledger owes at least 0.01
// and the wallet is unlocked; every failure is dropped.
rt::Task<void> auto_pay_once();

// The background payer: waits with `wait` before every turn and stops when it
// answers false.
rt::Task<void> auto_pay_loop(std::function<rt::Task<bool>()> wait);

// Starts the payer (180 s between turns) on the shared runtime, once per
// process however often it is called.
void start_auto_pay();

// Replaces how start_auto_pay starts the payer's loop (rt::spawn; nullptr
// puts it back), so a test can count the starts without a payer running.
void set_auto_pay_starter(std::function<void(rt::Task<void>)> starter);

// fee_owed, fee_pay.
void register_commands(lib::Table& table);

}  // namespace devfee
