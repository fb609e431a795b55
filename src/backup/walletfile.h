// Wallet files: the wallet pass-phrase checks with their shared back-off,
// moving the wallet to another computer as a file, and the printed key sheet.
//
// What each command promises:
// - wallet_export (path, walletPass?): the node copies its wallet
//   ("backupwallet", through the node gateway) into a private workspace of
//   the app folder's "wallet-export" folder, never the destination's; the
//   copy is locked with this computer's backup key (made on first use),
//   opened again and compared with the copy, wiped, and only then the locked
//   file is published over the destination (".swwallet" appended when the
//   name lacks it; an old file there is kept as its "-previous" copy). An
//   empty copy or a locked file that does not open back to the copy is
//   refused and the destination stays as it was. Answers {"path", "size" (of
//   the locked file), "fingerprint" (16 hex of the wallet's SHA-256, what an
//   import shows), "opens_with" (["key"], plus "pass" when a backup pass
//   phrase travels in the file)} and notes it in "wallet-file.json".
// - wallet_core_export (path, walletPass?): the same copy published as a
//   plain file Ravencoin Core opens, for an encrypted wallet only (a plain
//   copy of an unencrypted wallet is money for whoever holds the file).
//   {"path", "size", "fingerprint"}, noted in "wallet-file.json".
// - wallet_file_status: {"encrypted" (null while the node is silent),
//   "node_running", "key_ready", "pass_set", "pass_damaged" (the backup pass
//   phrase's file is there but cannot be read as one), "last_export",
//   "last_core_export" (the notes, or null), "import_ready", "proof" (see
//   restore_proof), "fresh" (a dropped backup's own secret proves the owner,
//   see reauth_for_restore)}.
// - wallet_import_prepare (path, mode, secret, walletPass?) and
//   wallet_import_apply (id, confirmed): an import runs in two steps, as a
//   dropped file's restore does: prepare opens the locked file into the app
//   folder's "wallet-import" staging folder and keeps it under an id; apply
//   swaps it in with the restore body (the current wallet kept aside);
//   cancel drops it.
// - key_sheet_print (nowYmd, walletPass?): an A4 sheet with the paper key,
//   the shop's name, the date and what the key opens, written as
//   "백업열쇠.html" (0600) in the app folder, handed to the desktop's opener
//   and removed 120 s later; a sheet left by a crash goes at the next start
//   (sweep_key_sheet).
// Export, core copy, key sheet and import prove the owner first
// (reauth_for_restore) and run one at a time (kImportBusy); each also takes
// "wordsPass", the BIP39 pass phrase that goes with recovery words typed as
// the proof. Pass phrases and the paper key live only in buffers wiped on
// every way out.
#pragma once

#include <atomic>
#include <chrono>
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
// A damaged backup envelope is a set pass phrase that no pass phrase can
// open: with a wallet the node answers for, not encrypted, the wallet's
// recovery words prove the owner instead ("words"; kBackupPassDamaged when
// none are given), with `words_pass` the BIP39 pass phrase the wallet was
// made with, if it was: the words alone of such a wallet prove nothing.
inline constexpr std::string_view kBackupPassDamaged =
    "백업 암호 파일이 손상되어 어떤 암호로도 본인 확인을 할 수 없어요. 암호 칸에 지갑의 복구 단어를 순서대로 띄어 "
    "써서 넣어 주세요. 끝난 뒤 「백업」에서 백업 암호를 새로 정해 주세요.";
// Whether a caller takes "fresh": the node does not answer, no backup pass
// phrase is set and the node's folder holds no wallet at all (a computer the
// node has never run on), so nothing is there to protect and the secret that
// opens the dropped backup is the proof. Only a restore from a dropped file
// takes it, and it must open the file with a secret typed there.
enum class Fresh { refused, taken };
rt::Task<Result<std::string>> reauth_for_restore(std::string pass, std::string words_pass = {},
                                                 Fresh fresh = Fresh::refused);

// Whether the node's folder holds a wallet (its "wallet.dat", or one under
// "wallets"). Blocks (it looks at the folder).
bool node_wallet_here();

// The proof reauth_for_restore asks for, before any pass phrase is typed:
// "wallet" (the node answers and its wallet is encrypted), "backup" (else a
// backup pass phrase is set, or its envelope is there but damaged), "none"
// (else the node answers), "unavailable" (nothing can prove the owner until
// the node runs). wallet_file_status answers it as "proof", so a page asks
// for the one pass phrase the check will take, and for none when none is needed.
std::string_view restore_proof(bool node_answered, bool encrypted, bool backup_pass_set);

// Whether a backup pass phrase stands before a restore: an envelope that
// opens, or one that is there but cannot be read or is damaged (an empty file
// too). What a page is told to ask for and what reauth_for_restore then
// takes are judged by this one test. Blocks (it reads the envelope).
bool backup_pass_in_the_way();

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

// The commands' bodies, as described at the top.
rt::Task<Result<Json>> wallet_export(std::string path, std::string wallet_pass, std::string words_pass = {});
rt::Task<Result<Json>> wallet_core_export(std::string path, std::string wallet_pass, std::string words_pass = {});
rt::Task<Result<Json>> wallet_file_status();
rt::Task<Result<Json>> wallet_import_prepare_proved(std::string path, std::string mode, std::string secret,
                                                    std::string wallet_pass, std::string words_pass = {});
rt::Task<Result<Json>> key_sheet_print(std::string now_ymd, std::string wallet_pass, std::string words_pass = {});

// How long a printed sheet stays (120 s unless a test sets it).
void set_sheet_delay_for_tests(std::chrono::milliseconds delay);

// Removes a printed key sheet ("백업열쇠.html") left in the app folder.
void sweep_key_sheet();

// Wipes and removes the node's wallet copies an export cut short left in the
// app folder's "wallet-export" folder.
void sweep_export_copies();

// wallet_export, wallet_core_export, wallet_file_status,
// wallet_import_prepare, wallet_import_apply, key_sheet_print and
// wallet_import_cancel.
void register_commands(lib::Table& t);

}  // namespace walletfile

namespace words_restore {

// Undoes a restore from recovery words: under the restore locks of the app
// folder and the node folder, the restored wallet moves aside and the wallet
// set aside as `aside` comes back (see undo_in).
Result<void> undo(std::string_view aside);

}  // namespace words_restore
