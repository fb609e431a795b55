// The owner's commands over the backup key: the pass phrase, its state, the
// paper key and unlocking a locked file.
#pragma once

#include <optional>
#include <string>

#include "common/core.h"
#include "shell/lib.h"
#include "shell/rt.h"

namespace lockbox {

inline constexpr std::string_view kNeedWalletPass = "이미 정해진 암호를 바꾸려면 지갑 암호를 넣어 주세요.";
inline constexpr std::string_view kWalletPassWrong = "지갑 암호가 맞지 않습니다.";
inline constexpr std::string_view kPassUnchecked = "암호를 확인하지 못했습니다. 다시 해 주세요.";
inline constexpr std::string_view kOutNotAbsolute = "풀어 둘 파일의 위치를 전체 경로로 정해 주세요.";

// Sets the backup pass phrase, or changes it: a change needs the wallet pass
// phrase (proved to the node through the program's shared wallet unlock) when
// the wallet is encrypted. Answers {"ok": true}.
rt::Task<Result<Json>> backup_pass_set(std::string pass, std::optional<std::string> wallet_pass);

// {"key": the paper text, "where": the key file}; makes the key on first use.
Result<Json> cloud_key_show();

// Opens the locked file with a paper key into a new file at `out`, an
// absolute path where nothing is yet. The plaintext never shows under that
// name unless complete and authentic; it is 0600 and flushed with its folder.
Result<Json> cloud_unlock(const std::string& locked, const std::string& out, const std::string& paper);

void register_commands(lib::Table& t);

}  // namespace lockbox
