// Wallet files: the wallet pass-phrase checks with their shared back-off, and
// importing a locked wallet file (".swwallet": a "wallet.dat" locked with the
// backup key) through the restore swap.
//
// An import runs in two steps, as a dropped file's restore does: prepare opens
// the file into the app folder's "wallet-import" staging folder and keeps it
// under an id; apply swaps it in with the restore body; cancel drops it.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/core.h"
#include "shell/lib.h"
#include "shell/rt.h"

namespace walletfile {

// Wrong wallet pass phrases in a row, and the Unix time before which none is
// tried; shared by reauth and reauth_for_restore.
inline std::atomic<std::uint32_t> FAILS{0};
inline std::atomic<std::int64_t> NEXT_TRY{0};

// Seconds to wait after the n-th wrong pass phrase in a row: 0 below 5, then
// 30, 60, 120, 240, 480 and 900 from the 10th on.
std::int64_t wait_after(std::uint32_t n);

// Counts one wrong pass phrase at Unix time `now` and sets NEXT_TRY.
void count_wrong(std::int64_t now);

inline constexpr std::string_view kWrongWalletPass = "지갑 암호가 맞지 않습니다.";
inline constexpr std::string_view kNeedWalletPass = "지갑 암호를 넣어 주세요.";
inline constexpr std::string_view kImportBusy = "다른 지갑 파일 작업이 진행 중이에요. 끝난 뒤 다시 해 주세요.";

// The staging folder of imports, in the app folder.
inline constexpr std::string_view kStagingFolder = "wallet-import";

// Proves the pass phrase against the node's encrypted wallet (opened and
// locked again through the shared one-operation unlock). A wrong one is
// counted; success clears the count.
rt::Task<Result<void>> reauth(std::string pass);

// What proves the owner before a dropped file replaces the wallet: "wallet"
// (the node took the pass phrase), "backup" (it is this computer's backup pass
// phrase, for a node that cannot check) or "none" (nothing to prove: the node
// answers, its wallet is not encrypted and no backup pass phrase is set).
// A damaged backup envelope counts as a set pass phrase that nothing matches.
rt::Task<Result<std::string>> reauth_for_restore(std::string pass);

// Opens the locked wallet file at `path` ("key": `secret` is the paper key,
// "pass": a backup pass phrase) into the staging folder and keeps it as the
// prepared import: {"ok", "id", "size", "fingerprint", "current_exists",
// "same_as_current"}. Blocks; call it off the I/O threads.
Result<Json> wallet_import_prepare(const std::string& path, const std::string& mode, const std::string& secret);

// The same from a descriptor the caller opened (and hashed) itself, so what
// is imported is exactly the file that was checked. `fd` stays the caller's.
Result<Json> wallet_import_prepare_fd(int fd, const std::string& mode, const std::string& secret);

// Swaps the prepared import `id` in as the node's "wallet.dat" through the
// restore body and answers its answer; the staging folder goes afterwards.
rt::Task<Result<Json>> wallet_import_apply(std::string id, bool confirmed);

// Drops any prepared import and removes the staging folder; {"ok": true}.
Json wallet_import_cancel();

// Removes a printed key sheet left in the app folder. No sheet is written by
// this build, so there is nothing to remove yet.
void sweep_key_sheet();

// wallet_import_cancel.
void register_commands(lib::Table& t);

}  // namespace walletfile

namespace words_restore {

// Undoes a restore from recovery words: under the restore locks of the app
// folder and the node folder, the restored wallet moves aside and the wallet
// set aside as `aside` comes back (see undo_in).
Result<void> undo(std::string_view aside);

}  // namespace words_restore
