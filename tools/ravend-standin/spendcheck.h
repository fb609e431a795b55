// Signature checks of a transaction's inputs against the outputs they spend,
// as the node runs them before a transaction enters its mempool: first under
// the relay policy's rules (strict DER, low S, defined hash types, minimal
// pushes, a clean stack), then, when that fails, under the chain's own rules
// only, which decides whether the refusal is a policy one ("64: ...") or an
// invalid transaction ("16: ...").
//
// The scripts understood are the ones the chain's wallets write: pay to key
// hash (with or without an asset payload after it), pay to key, bare multisig
// and pay to script hash over any of those. The asset payload after
// OP_RVN_ASSET is data and is not run.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "codec.h"
#include "tx.h"

namespace spendcheck {

inline constexpr std::uint32_t kSighashAll = 1;
inline constexpr std::uint32_t kSighashNone = 2;
inline constexpr std::uint32_t kSighashSingle = 3;
inline constexpr std::uint32_t kSighashAnyoneCanPay = 0x80;

// The digest a legacy signature of input `index` signs: the transaction with
// every other input's script emptied, that input's script replaced by
// `script_code`, trimmed by the hash type, followed by the hash type.
codec::Hash256 signature_hash(const tx::Transaction& transaction, std::size_t index,
                              std::span<const std::uint8_t> script_code, std::uint32_t hash_type);

// The relay policy's refusal of the signature scripts themselves, checked
// before any spent output is looked up: "scriptsig-size" (over 1 650 bytes)
// or "scriptsig-not-pushonly".
std::optional<std::string> nonstandard_script_sig(const tx::Transaction& transaction);

// The refusal of input `index` spending an output locked by `spent_script`,
// worded as the node words it after its reject code ("16: mandatory-script-
// verify-flag-failed (...)" or "64: non-mandatory-script-verify-flag (...)");
// nothing when the input may spend it.
std::optional<std::string> refuse_input(const tx::Transaction& transaction, std::size_t index,
                                        std::span<const std::uint8_t> spent_script);

}  // namespace spendcheck
