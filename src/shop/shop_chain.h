// The shop on the chain: finding this wallet's shop asset, posting chain
// messages on an asset's channel, and the read-only look-ups of shop assets
// (a shop's age, whether a name is free, the list of shops).
//
// Every node call goes through the node gateway; nothing here keeps state,
// except the payout journal's record of each chain message, so that the same
// message is never posted twice.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/core.h"
#include "shell/rt.h"

namespace lib {
class Table;
}

namespace shop {

// A listed name the node has no entry for.
inline constexpr std::string_view kShopNotOnChain = "공개 장부에서 이 가게를 찾지 못했습니다.";
// The node could not settle whether a name exists; never a guessed answer.
inline constexpr std::string_view kNameCannotTell =
    "확인 불가: 이 이름이 체인에 이미 있는지 노드에 묻지 못했어요. 노드가 다 따라잡았는지 확인한 뒤 「다시 "
    "조회」를 "
    "눌러 주세요.";

// The journal kind of chain messages.
inline constexpr std::string_view kMessageKind = "message";

// Asks the node for the wallet's ownership tokens under "SW.S.*" and then "SHOP*".
// {"asset": name} when exactly one shop asset is held, otherwise
// {"asset": null, "candidates": [names]}. Fails with the gateway's sentence only
// when the "SHOP*" listing fails; a failed "SW.S.*" listing is passed over.
rt::Task<Result<Json>> shop_detect_asset();

// Posts `ipfs_hash` on the message channel `channel` (both as given) and
// answers the transaction id, or "" when the node's answer holds none.
// A message is permanent, so each (channel, hash) pair is journaled as one
// payout: a repeat answers the recorded transaction id instead of posting
// again, and a message whose outcome is unknown blocks the next one with the
// journal's refusal until the owner has looked.
rt::Task<Result<Json>> broadcast_message(std::string channel, std::string ipfs_hash);

// The one path of every chain message: "sendmessage" with [channel, hash],
// journaled as the payout `id` of kMessageKind, the transaction registered as
// ours. A repeat of a finished id answers its transaction without asking the
// node; an answer without a transaction id is the empty text and leaves the
// record open, as does an answer that never arrived; the failure of such a
// call is the node's sentence followed by `unknown_advice`.
rt::Task<Result<Json>> post_message(std::string channel, std::string ipfs_hash, std::string id,
                                    std::string unknown_advice = {});

// When a shop asset came onto the chain: {asset, block, since, pending: false},
// or {asset, pending: true} while the node gives it no block.
rt::Task<Result<Json>> shop_history(std::string asset);

// Whether a wanted shop name is still free on the chain (true/false). A rule
// problem of the normalised name fails with its sentence before the node is
// asked; kNameCannotTell when the node cannot say.
rt::Task<Result<Json>> shop_name_free(std::string name);

// {count, shops}: the shops the node lists under both prefixes, one page.
rt::Task<Result<Json>> list_shops(std::int64_t count, std::int64_t start);

// Registers the commands of the shop's chain look-ups, names and profile:
// shop_detect_asset, broadcast_message, shop_history, shop_name_free,
// list_shops, build_shop_profile and shop_asset_name.
void register_chain_commands(lib::Table& table);

}  // namespace shop
