// What the owner changes on a link after linking: its daily limit, guarded
// by the wallet pass phrase because a higher limit lets the phone ask for
// more, and the link itself, ended at once on the desk (its waiting requests
// refused) and told to the phone with a signed "revoke" that is sent again
// on every inbox call until a relay took it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/core.h"
#include "shell/rt.h"
#include "wallet_link/offer.h"

namespace wallet_link {

class Net;  // wallet_link/inbox.h

// No link that is not revoked has that id.
inline constexpr std::string_view kNoLiveLink = "이미 끊었거나 없는 연결이에요.";

// Sets the daily limit of the live link `link_id` in the state of `folder`
// and answers the view at `now_ms`. kBadDailyLimit (an empty text included),
// kNoLiveLink, or the state's sentences.
Result<Json> set_limit_in(const std::filesystem::path& folder, std::string_view link_id, std::string_view daily_rvn,
                          std::int64_t now_ms);

// wallet_link_set_limit: the limit is checked first, then the pass phrase
// (reveal_main_with: only its success counts), then set_limit_in. A wrong
// pass phrase changes nothing. The command layer holds GATE.
rt::Task<Result<Json>> set_limit_body(sales_account::SalesRpc& rpc, std::string link_id, std::string daily_rvn,
                                      sales_account::Text passphrase, Desk desk);
rt::Task<Result<Json>> set_limit_body(sales_account::SalesRpc& rpc, std::string link_id, std::string daily_rvn,
                                      sales_account::Text passphrase);

// wallet_link_revoke: signs {"v": 1, "linkId", "at": now} as kind "revoke",
// marks the link revoked with that part still owed ("revoke_out"), refuses
// its waiting requests (reason "revoked", no message), saves, and delivers
// the revoke. null once saved and delivered as far as the relays allow; only
// a failure to record the delivery is answered after the save, and the link
// stays revoked either way. The command layer holds GATE.
rt::Task<Result<Json>> revoke_body(Net& net, std::string link_id, Desk desk);
rt::Task<Result<Json>> revoke_body(std::string link_id);

}  // namespace wallet_link
