// Opening a backup for restore: a folder generation is used where it lies; a
// zip archive is unpacked into the private "restore-open" folder of the app
// folder; a locked archive is first unlocked there into "backup.zip" (with
// this computer's backup key, else the paper key or pass phrase the owner
// typed) and then unpacked beside it.
//
// Callers hold the restore admission (recover::RestoreOperation) for the
// whole call: nothing here takes a lock of its own, and everything runs on
// the calling thread and blocks it.
#pragma once

#include <filesystem>
#include <string_view>

#include "backup/restore_files.h"
#include "common/core.h"

namespace recover {

inline constexpr std::string_view kScratchName = "restore-open";
inline constexpr std::string_view kUnlockedName = "backup.zip";

inline constexpr std::string_view kScratchAsSource =
    "임시 복원 폴더는 백업 원본으로 사용할 수 없습니다. 원래 백업 파일을 골라 주세요.";
inline constexpr std::string_view kNeitherFileNorFolder = "파일도 폴더도 아닙니다.";
inline constexpr std::string_view kCleanupFailed = "이전 임시 파일을 정리하지 못했습니다. 저장 폴더를 확인해 주세요: ";
inline constexpr std::string_view kScratchLeft = "; 임시 복원 폴더를 정리해 주세요: ";
inline constexpr std::string_view kOtherComputer =
    "이 백업은 다른 컴퓨터에서 만든 것입니다. 그때 정하신 암호를 넣어 주세요.";
inline constexpr std::string_view kPassRightFileDamaged = "암호는 맞는데 파일이 손상됐습니다.";
inline constexpr std::string_view kNoPassWay =
    "이 백업에는 암호로 여는 길이 없습니다. 만든 컴퓨터의 열쇠(9agn-…)가 있어야 합니다.";

// The scratch folder: "restore-open" in the app folder.
std::filesystem::path scratch_dir();

// True when the file counts as locked by its name alone: its last extension
// is "ztlock" or "잠김" (a name whose only dot leads has none).
bool locked_by_name(const std::filesystem::path& name);

// Opens `source` (a folder, a zip archive or a locked archive) and answers
// the folder its files lie in: the source itself for a folder, else the
// scratch folder, made anew (0700). `pass` is the paper key or the backup
// pass phrase, possibly empty. A refusal leaves no scratch folder behind
// unless removing it failed, which the sentence then says. With `report`, an
// archive's files are reported as they are written (a folder's are not).
Result<std::filesystem::path> unpack_with(const std::filesystem::path& source, std::string_view pass,
                                          restore_files::UnpackReport* report = nullptr);

// The same for a backup file the caller holds open (restore_files::
// regular_file), so the bytes it hashed are the bytes unlocked and unpacked
// whatever the path names meanwhile. `name` is the path it was opened by: it
// decides the locked-by-name test and the scratch-folder check.
Result<std::filesystem::path> unpack_file(const restore_files::OpenFile& source, const std::filesystem::path& name,
                                          std::string_view pass, restore_files::UnpackReport* report = nullptr);

// Removes the scratch folder with everything in it; a missing one is success.
Result<void> cleanup_opened();

}  // namespace recover
