// The owner's eleven wallet-link commands. Nine run as tasks: each reads its
// arguments, waits for the wallet-link gate (one body at a time in this
// process), then takes the "wallet-link" process lock in the data folder (one
// program at a time on this data folder) and runs its body. The list and the
// cancel run at once and take neither.
//
// Every body gets its pass phrase in a zeroing holder; the link key and the
// pass phrases are wiped when the command ends, on every path.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/core.h"
#include "shell/rt.h"
#include "shop/sales_account.h"

namespace lib {
class Table;
}

namespace wallet_link {

// Name of the process lock ("wallet-link.lock" in the data folder).
inline constexpr std::string_view kProcessLockName = "wallet-link";

// A second program on the same data folder holds the process lock.
inline constexpr std::string_view kOtherProgram =
    "다른 창이나 프로그램에서 폰 지갑 연결을 쓰고 있어요. 그쪽을 닫은 뒤 다시 해 주세요.";
// The process lock could not be taken for another reason (folder or file).
inline constexpr std::string_view kNoProcessLock =
    "폰 지갑 연결을 시작하지 못했어요. 데이터 폴더를 확인해 주세요.";

// What each command runs once its arguments are read (and, for the tasks,
// the gate and the process lock are held). The program's bodies come from
// default_bodies(); tests put their own in.
struct Bodies {
  using Text = sales_account::Text;
  template <class... A>
  using TaskBody = std::function<rt::Task<Result<Json>>(A...)>;

  TaskBody<Text, std::string> offer;  // passphrase, name
  TaskBody<> offer_again;
  std::function<Result<Json>()> cancel;  // at once
  TaskBody<> inbox;
  TaskBody<std::string, std::string> confirm;                       // dailyRvn, phoneName
  std::function<Result<Json>()> list;                               // at once
  TaskBody<std::string> revoke;                                     // linkId
  TaskBody<std::string, std::string, Text> set_limit;               // linkId, dailyRvn, passphrase
  TaskBody<std::string> review;                                     // id
  TaskBody<std::string, std::string, std::optional<Text>> approve;  // id, fingerprint, passphrase
  TaskBody<std::string> refuse;                                     // id
};

// The program's bodies: the data folder's "wallet-link" state, the local
// node, the relays and the keyring's link key.
Bodies default_bodies();

// Registers the eleven commands with the given bodies.
void register_commands_with(lib::Table& table, Bodies bodies);

// Registers the eleven commands with the program's bodies.
void register_commands(lib::Table& table);

}  // namespace wallet_link
