// The takings sweep and the small store of opening hours beside it.
//
// Both live in "sweep.json" in the data folder; every read-change-write of that
// file holds one process-wide lock, so a settings change and an hours change
// made at the same moment never drop each other's keys. A sweep pass sends
// everything above the amount to leave to the owner's vault address. It is not
// journaled: each pass works its amount out afresh from the balance, which
// already counts the wallet's own unconfirmed spends, so a pass whose outcome
// is unknown never makes the next one pay it again, and never stops the next
// one either.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/core.h"
#include "shell/rt.h"

namespace lib {
class Table;
}

namespace sweep {

// What a pass answers when the wallet is locked and no pass phrase is at hand.
inline constexpr std::string_view kLockedSay =
    "지갑이 잠겨 있어 옮기지 못하고 있습니다.                         "
    "「이 컴퓨터」에서 자동 발송을 켜면 그때 넣은 암호로 같이 옮깁니다.";

inline constexpr std::string_view kBadVault = "보낼 주소가 올바르지 않습니다.";
inline constexpr std::string_view kOwnVault =
    "이 지갑의 주소입니다. 옮기는 의미가 없습니다 — 다른 컴퓨터의 지갑 주소를 넣으세요.";

// The parsed "sweep.json"; an empty object when it is missing or broken.
Json load();

// Writes the value pretty-printed as the new "sweep.json".
Result<void> save(const Json& value);

// Sets the pause of every pass until this Unix time (0 or a past time lifts it).
void sweep_hold(std::int64_t until_unix);

// The pause in force.
std::int64_t hold_until();

// (balance - keep) in RVN cut down to 8 decimals, as doubles.
double amount_to_move(double balance, double keep);

// One pass; the answer object, or the node's sentence.
rt::Task<Result<Json>> sweep_run(std::optional<std::string> passphrase);

// Switches the sweep on (checking the vault address with the node) or off.
rt::Task<Result<Json>> sweep_configure(std::string to, double above, double keep, bool enabled);

// Opening hours.
Result<void> hours_save(const Json& hours, const std::string& closed_note);
Result<void> set_manual(const std::string& state);
Json is_open(std::int64_t now_minutes, std::uint64_t weekday);

void register_commands(lib::Table& table);

}  // namespace sweep
