// Transactions in their wire format, and the output scripts the wallet writes
// and recognises (pay-to-key-hash, optionally carrying an asset transfer).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "address.h"
#include "codec.h"

namespace tx {

struct OutPoint {
  codec::Hash256 hash{};  // in wire order; shown reversed
  std::uint32_t index = 0;
  bool operator==(const OutPoint&) const = default;
};

struct Input {
  OutPoint prevout;
  codec::Bytes script_sig;
  std::uint32_t sequence = 0xFFFFFFFF;
};

struct Output {
  std::int64_t value = 0;
  codec::Bytes script;
};

struct Transaction {
  std::int32_t version = 2;
  std::vector<Input> inputs;
  std::vector<Output> outputs;
  std::uint32_t lock_time = 0;
};

codec::Bytes serialize(const Transaction& transaction);

// The transaction, when the bytes hold exactly one with at least one input and one output.
std::optional<Transaction> parse(std::span<const std::uint8_t> bytes);
// The same for an unfinished draft, which may have no inputs yet.
std::optional<Transaction> parse_draft(std::span<const std::uint8_t> bytes);

// The id as shown: the reversed double SHA-256 of the serialised bytes.
std::string txid(std::span<const std::uint8_t> serialized);

// A coinbase input spends no earlier output.
bool is_coinbase(const Transaction& transaction);

codec::Bytes pay_to_key_hash(const address::Hash160& hash);
// The locking script of an address (key hash or script hash).
codec::Bytes pay_to(const address::Decoded& to);
// The same script followed by the transfer of `amount` (1e-8 units) of the asset `name`.
codec::Bytes asset_transfer(const address::Hash160& hash, const std::string& name, std::int64_t amount);

// What the chain records about an asset where it is made or reissued.
struct AssetTerms {
  int units = 0;  // a reissue writes -1 for "unchanged"
  bool reissuable = true;
  std::string ipfs_hash;  // base58 text; written only when it decodes to 34 bytes
};
// The script that makes `amount` of a new asset at the key hash ("rvnq").
codec::Bytes asset_new(const address::Hash160& hash, const std::string& name, std::int64_t amount,
                       const AssetTerms& terms);
// The script that makes a new asset's ownership token "NAME!" ("rvno").
codec::Bytes asset_owner(const address::Hash160& hash, const std::string& token);
// The script that adds `amount` (0 allowed) to an asset and may change its terms ("rvnr").
codec::Bytes asset_reissue(const address::Hash160& hash, const std::string& name, std::int64_t amount,
                           const AssetTerms& terms);

// Which of the chain's asset payloads a script carries. Ownership tokens are
// made by a new-asset payload of their own, so the node lists both as new.
enum class AssetKind { transfer, issue, owner, reissue };

// What a locking script pays to, as far as the wallet understands it.
struct Destination {
  address::Decoded to;
  std::optional<std::string> asset;  // set for an asset payload
  std::int64_t asset_amount = 0;
  AssetKind asset_kind = AssetKind::transfer;
};
std::optional<Destination> read_script(std::span<const std::uint8_t> script);

// The script in the node's assembly notation ("OP_DUP OP_HASH160 <hex> ...").
std::string script_asm(std::span<const std::uint8_t> script);
// A record output: OP_RETURN followed by pushes only, 83 bytes at most.
bool is_null_data(std::span<const std::uint8_t> script);
// OP_RETURN and one push of the bytes (at most 80 of them).
codec::Bytes null_data(std::span<const std::uint8_t> data);
// The node's name for the script's kind: "pubkeyhash", "scripthash",
// "new_asset", "reissue_asset", "transfer_asset", "nulldata" or "nonstandard".
std::string script_type(std::span<const std::uint8_t> script);

// The node's name for an asset payload's kind: "new_asset", "reissue_asset"
// or "transfer_asset".
std::string asset_type(AssetKind kind);

}  // namespace tx
