// Moving the signboard key onto the shop's chain profile.
//
// A shop whose signboard key was drawn at random has its secret only in
// "shopkey.json". The move, once, points the shop asset at a new profile
// document that names the word-derived key (one reissue, which burns
// 100 RVN) and installs that key, so the 12 words alone bring it back.
//
// The reissue is journaled (kind kJournalKind, one request id per asset and
// new key), so a move that stopped after the reissue (the key could not be
// installed) is finished by pressing again without a second burn. One move
// runs at a time in this process.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/core.h"
#include "common/json.h"
#include "shell/rt.h"

namespace lib {
class Table;
}

namespace shopmove {

inline constexpr std::string_view kJournalKind = "keymove";
inline constexpr std::string_view kAlready = "이미 12단어에서 나온 열쇠를 쓰고 있습니다. 바꿀 것이 없습니다.";
inline constexpr std::string_view kBusy = "간판 열쇠를 옮기는 중입니다. 끝난 뒤에 다시 확인해 주세요.";

// A shop asset's state on the chain and its profile document.
struct ChainProfile {
  std::string ipfs_hash;  // never empty
  Json doc;               // the parsed document, any JSON type
  double amount = 0;
  bool reissuable = false;
};

// The version-0 content identifier ("Qm…") of a file added whole in one
// chunk, as the daemon names it; nothing for a file too large for one chunk.
std::optional<std::string> cid_v0_of(std::string_view bytes);

// "getassetdata" of the asset and its document: from the local daemon's
// gateway (127.0.0.1, port SABLEWICK_IPFS_GATEWAY_PORT, default 8080), else
// the maker's service (SABLEWICK_MAKER_URL), else a public gateway
// (SABLEWICK_PUBLIC_IPFS_URL); 12 s each. What the two outside gateways send
// counts only when its bytes hash to the identifier asked for.
rt::Task<Result<ChainProfile>> chain_profile(std::string asset);

// {asset, cid, amount, reissuable, max_add, now_pubkey, new_pubkey, blocked, burn, note}.
rt::Task<Result<Json>> shop_key_move_plan();

// The move: {txid, asset, qty, cid, pubkey, owner_pinned, note}, or one sentence.
rt::Task<Result<Json>> shop_key_move(double qty, std::optional<std::string> passphrase);

// Registers `shop_key_move_plan` and `shop_key_move`.
void register_commands(lib::Table& table);

}  // namespace shopmove
