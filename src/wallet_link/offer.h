// The link offer: proving with the pass phrase that the node wallet is a
// 12-word BIP44 wallet, the offer the desk shows as a QR code (the wallet's
// account key m/44'/175'/0', its first receive address, the desk's link key
// and a fresh nonce), and the owner's confirmation once a phone answered it.
//
// The open offer lives in SESSION only; a confirmed link goes to the state
// file. Every body here runs under GATE (the command layer holds it);
// wallet_link_cancel takes the session lock alone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/core.h"
#include "shell/rt.h"
#include "shop/sales_account.h"

namespace wallet_link {

// Pass phrase, node or wallet words unusable.
inline constexpr std::string_view kWalletOpenFailure =
    "지갑을 열지 못했어요. 암호가 설정된 12단어 지갑인지, 노드가 켜져 있는지 확인해 주세요.";
// The node does not hold the first receive address, or holds it at another path.
inline constexpr std::string_view kAddressFailure =
    "이 지갑의 받는 주소를 확인하지 못해 연결하지 않았어요. 12단어(BIP44)로 만든 지갑에서만 연결할 수 있어요.";

// The account-level key of the node wallet and the receive address at index 0 under it.
struct MainAccount {
  std::string xpub;
  std::string first_address;
};

// The receive address m/…/0/index below an account key m/44'/175'/0' given
// as "xpub" text (public derivation only); nothing for a negative index, a
// text that is not such a key (alphabet, check, version, depth 3, child 0')
// or a step that gives no valid key.
std::optional<std::string> receive_address(std::string_view xpub, std::int32_t index);

// Opens the wallet for one read with the pass phrase (locked again after),
// derives the account key and its first address, and has the node confirm
// the address as its own ("validateaddress"; a path, when the node names one,
// must be m/44'/175'/0'/0/0). kWalletOpenFailure or kAddressFailure otherwise.
// The pass phrase is wiped on every path.
rt::Task<Result<MainAccount>> reveal_main_with(sales_account::SalesRpc& rpc, sales_account::Text passphrase);

}  // namespace wallet_link
