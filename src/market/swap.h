// Swap offers: the lot, the signed offer and the wallet opening for one swap step.
//
// An offer is a partially signed transaction in lowercase hexadecimal: one
// input (a lot, a wallet output holding exactly the quantity for sale) and one
// output at index 0 (the price to a fresh address of the maker), signed
// "SINGLE|ANYONECANPAY" so a taker may add inputs and outputs around it.
//
// Amounts are whole units of 10^-8 (RVN and asset quantities alike), read
// from the node's decimal text and sent to it as decimal texts, so no
// rounding of a double ever moves a figure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/core.h"
#include "shell/rt.h"
#include "wallet/send.h"

namespace lib {
class Table;
}

namespace swap {

// A figure in units of 10^-8.
using Atoms = std::int64_t;
inline constexpr Atoms kCoin = 100'000'000;

// A figure of the page: an integer, a decimal number or a decimal text ("12.5"),
// with at most eight decimals kept (rounded half away from zero beyond them).
// Nothing for anything else, negative zero aside, or for a figure out of range.
std::optional<Atoms> atoms_of(const Json& value);
// A decimal text: an optional sign, digits with an optional point, an
// optional exponent ("1e-08").
std::optional<Atoms> atoms_of_text(std::string_view text);
// A figure of a node answer read with vezav::call_rpc_exact: an integer or the
// decimal text the node wrote; never a double.
std::optional<Atoms> node_atoms(const Json& value);
// The same as a member of a node answer: 0 when it is missing or unreadable.
Atoms atoms_or_zero(const Json& object, std::string_view key);

// The shortest decimal text of the figure, never in exponent notation: "3",
// "2.5", "0.0001", "-0.00000001".
std::string decimal_text(Atoms value);
// The same with exactly eight decimals: "10.20000000".
std::string decimal_text8(Atoms value);
// The figure as a JSON number for answers to the page.
Json number_of(Atoms value);

// The pass-phrase refusal of a locked wallet.
inline constexpr std::string_view kLocked = "지갑이 잠겨 있습니다. 암호가 필요합니다.";
inline constexpr std::string_view kNoAddress = "받을 주소를 만들지 못했습니다.";

// Runs one swap step with the wallet open: a locked wallet is opened for 60
// seconds with the pass phrase (without one: kLocked; a refusal of the node is
// answered unchanged) and locked again when the step ends, however it ends,
// unless another operation of the program still holds it open. A wallet the
// owner opened, or one never encrypted, is used as it is. This is the shared
// one-operation unlock of the wallet sends, so overlapping operations never
// lock the wallet under each other.
rt::Task<Result<Json>> with_wallet_open(std::optional<std::string> passphrase, sends::Operation step);

// The lot for the quantity: the first outpoint object {txid, vout, amount}
// the node lists for the asset ("listmyassets" [asset, true]) holding exactly
// that quantity; null when there is none.
rt::Task<Result<Json>> exact_outpoint(std::string asset, Atoms amount);

// Checks the node's decoded unsigned offer before it is signed: output 0 pays
// the price to the own address.
Result<void> check_offer_shape(const Json& decoded, std::string_view own_address, Atoms price);

// {ready, have, why}: whether a lot for the quantity exists and what the
// wallet holds of the asset.
rt::Task<Result<Json>> swap_ready(std::string asset, Atoms amount);
// {already: true}, or {already: false, txid, note} after sending the quantity
// to a fresh address of the wallet.
rt::Task<Result<Json>> swap_make_lot(std::string asset, Atoms amount, std::optional<std::string> passphrase);
// {hex, asset, amount, price, pay_to, txid, vout}: a signed offer on the lot.
rt::Task<Result<Json>> swap_offer(std::string asset, Atoms amount, Atoms price,
                                  std::optional<std::string> passphrase);

// Adds swap_ready, swap_make_lot and swap_offer to the table.
void register_offer_commands(lib::Table& table);

}  // namespace swap
