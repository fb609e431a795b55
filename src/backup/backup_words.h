// The wallet's recovery words, its address pool and the node-folder check:
// three short runs of node calls for the owner's safekeeping of the wallet.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/core.h"
#include "shell/lib.h"
#include "shell/rt.h"

namespace backup {

// {"words", "count", "has_extra_passphrase"}: the wallet's recovery words in
// their order. Only a wallet under a pass phrase gives them; the pass phrase
// (sent as typed) opens it for this one read through the program's shared
// unlock, which locks it again afterwards unless another operation of ours
// still holds it open.
rt::Task<Result<Json>> reveal_seed(std::string passphrase);

// {"addresses", "count"}: `count` (1 to 500) fresh receiving addresses under
// one label, made one after the other. A failure stops the batch and says
// how many were made before it.
rt::Task<Result<Json>> address_pool(std::uint32_t count, std::string label);

// {"lock_present", "node_responding", "note"}: whether the node's data folder
// holds a ".lock" entry and whether a node answers. Never fails.
rt::Task<Json> exclusive_check();

// X11 lets any program read the screen: the recovery-word dialog shows this
// under the words, since we cannot keep them out of a capture.
inline constexpr std::string_view kNoCaptureGuard =
    "이 컴퓨터에서는 다른 프로그램이 화면을 찍는 것을 막을 수 없습니다. 복구 단어를 적는 동안 화면 공유·녹화 "
    "프로그램을 끄고 주변에 보는 사람이 없는지 확인하세요.";

// reveal_seed {passphrase}, address_pool {count, label}, exclusive_check.
void register_words_commands(lib::Table& t);

}  // namespace backup
