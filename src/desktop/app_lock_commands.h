// The app lock's commands: locking by hand or for the store, unlocking with a
// wait after wrong attempts, and the state the lock screen shows.
//
// Two secrets unlock: the node wallet's pass phrase (checked by the node) and
// the backup pass (checked here). Attempts run one at a time, so a burst of
// them cannot pass the wait together.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/core.h"
#include "common/keyring.h"
#include "shell/lib.h"
#include "shell/rt.h"

namespace app_lock {

inline constexpr std::string_view kNeedsWalletPassPrefix = "NEEDS_WALLET_PASS:";
inline constexpr std::string_view kNeedsWalletPass =
    "NEEDS_WALLET_PASS:지갑 암호가 아직 없어요. 암호가 없으면 잠가도 누구나 바로 풀 수 있어서 잠금이 의미가 "
    "없어요. 먼저 「지갑 화면 → 암호 걸기」에서 10글자 이상 암호를 정한 뒤 다시 켜 주세요.";
inline constexpr std::string_view kCannotTellToLock =
    "노드가 응답하지 않아 지갑 암호가 있는지 확인할 수 없어요. 노드를 켠 뒤 다시 켜 주세요.";
inline constexpr std::string_view kBadReason = "잠금 이유가 올바르지 않아요.";
inline constexpr std::string_view kWaitPrefix = "여러 번 틀려서 잠시 기다려야 해요. ";
inline constexpr std::string_view kWaitSuffix = "초 뒤에 다시 해 주세요.";
inline constexpr std::string_view kNeedWalletPass = "지갑 암호를 넣어 주세요.";
inline constexpr std::string_view kNeedPass = "암호를 넣어 주세요.";
inline constexpr std::string_view kCannotVerify =
    "노드가 응답하지 않아 암호를 확인할 수 없어요. 노드를 켠 뒤 다시 해 주세요.";
inline constexpr std::string_view kWrong = "암호가 맞지 않습니다.";
// A wallet without a pass phrase and a backup pass phrase whose file is
// damaged: no pass phrase can be checked, so the recovery words prove the
// owner (whoever holds them holds the wallet; the lock keeps nothing from them).
inline constexpr std::string_view kEnvelopeDamaged =
    "백업 암호 파일이 손상되어 어떤 암호로도 잠금을 풀 수 없어요. 지갑의 복구 단어를 순서대로 띄어 써서 넣으면 "
    "풀려요. 푼 뒤 「백업」에서 백업 암호를 새로 정해 주세요.";
// The words themselves are refused with identity::kWordsWrong and
// identity::kWordsUnreadable.

// Refuses a lock no secret could undo: nothing when the app is already locked
// or the wallet has a pass phrase (or the node cannot tell and a backup pass
// is set); kNeedsWalletPass for a plain wallet; kCannotTellToLock otherwise.
// The standby screen and the display submenu ask it before they lock.
rt::Task<Result<void>> require_secret_to_lock();

// "manual" locks at once; "store" asks require_secret_to_lock first; any other
// reason is kBadReason. Answers the lock view.
rt::Task<Result<Json>> lock_now(std::string reason);

// Unlocks after checking a secret; see the sentences above. With a wallet
// without a pass phrase and a damaged backup pass phrase file the secret is
// the wallet's recovery words (kEnvelopeDamaged when none is given), with
// `words_pass` the BIP39 pass phrase the wallet was made with, if it was.
rt::Task<Result<Json>> unlock(std::optional<std::string> passphrase,
                              std::optional<std::string> words_pass = std::nullopt);

// The lock view with "wallet_encrypted" (null when the node cannot tell),
// "backup_pass" and "backup_pass_damaged" (its file is there but cannot be
// read as one). Never fails.
rt::Task<Json> lock_state();

// Adds app_lock_now, app_unlock and app_lock_state to the table, and puts in
// the lock's node-wallet lock.
void register_commands(lib::Table& table);

// Puts in the keyring witness of the lock kept for the app folder `folder`
// (called once at start, with app_lock::use_folder). Its keyring calls run on
// waiting threads.
void use_keyring_witness(const std::filesystem::path& folder);

// The keyring item that witnesses the lock of `folder` (tests clear it).
keyring::Item witness_item(const std::filesystem::path& folder);

}  // namespace app_lock
