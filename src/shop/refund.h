// The foreign-spend scan over the registry of the transactions this program
// sent itself since it started (wallet/own_sends.h), so that the wallet page
// can tell spends made by this program from spends made by anyone else.
//
// The foreign-spend scan lists the wallet's sends of a recent window that are
// not in the registry, whichever program or feature made them. Right after a
// start the program's own earlier sends are among them; the answer says so.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>

#include "common/core.h"
#include "shell/rt.h"
#include "wallet/own_sends.h"

namespace lib {
class Table;
}

namespace refund {

// The registry itself (remember_ours, ours_snapshot) is the wallet's, whose
// sends register first: wallet/own_sends.h.

inline constexpr std::string_view kHistoryUnreadable =
    "지갑 기록을 읽지 못했어요. 노드가 따라잡은 뒤 다시 해 주세요.";
inline constexpr std::string_view kNothingRegistered =
    "앱을 켠 뒤 이 앱이 보낸 기록이 아직 없어, 아래 목록에 정상 출금이 섞일 수 있습니다.";
// The widest window the scan looks back: 31 days.
inline constexpr std::int64_t kMaxHours = 744;

// The sends of a "listsinceblock" answer at or after `since` (Unix seconds)
// whose transaction ids are not in `ours`, coin sends first, then asset
// sends, each in the node's order: [{"txid", "time", "address", "amount",
// "asset", "is_owner_token"}], or the owner's sentence.
Result<Json> spends_not_ours(const Json& listing, std::int64_t since, const std::unordered_set<std::string>& ours);

// {"spends", "trustworthy", "note"} for the last `since_hours` hours (0 to
// 744) before `now`: the node's listing from far enough back, cut by time.
rt::Task<Result<Json>> foreign_spends_at(std::int64_t since_hours, std::int64_t now);
// The same up to the program's clock.
rt::Task<Result<Json>> foreign_spends(std::int64_t since_hours);

// The desktop commands of the registry.
void register_commands(lib::Table& table);

}  // namespace refund
