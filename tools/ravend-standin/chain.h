// The block chain as this node sees it: its tip, header count, sync progress,
// block hashes and times, peers, the share of the mempool that is not ours, and
// the node's clock.
//
// Tests jump the chain to any height (a million blocks is one number), so blocks
// up to a base height exist only as arithmetic: their hashes derive from a
// per-folder seed and the height, their times step back from the base time one
// minute per block. Blocks mined by this node after the base keep their own times.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "address.h"
#include "codec.h"
#include "common/core.h"

namespace chain {

inline constexpr std::int64_t kBlockSpacing = 60;
// A coinbase output may be spent only this many blocks deep.
inline constexpr std::int64_t kCoinbaseMaturity = 100;

struct Chain {
  address::Network network = address::Network::main;
  codec::Bytes seed;
  std::int64_t base_height = 0;
  std::int64_t base_time = 0;
  std::vector<std::int64_t> mined_times;  // blocks base_height+1 .. tip
  std::int64_t headers = 0;
  std::optional<double> progress;          // set by a test; else from blocks and headers
  std::optional<std::int64_t> mediantime;  // set by a test; dropped when the tip moves
  double difficulty = 1;
  double networkhashps = 0;
  int peers_in = 0;
  int peers_out = 0;
  // Outbound peers reached over other transports than IPv4 (within peers_out).
  int peers_ipv6 = 0;
  int peers_onion = 0;
  int peers_i2p = 0;
  std::int64_t foreign_mempool_count = 0;  // other people's transactions waiting
  std::int64_t foreign_mempool_bytes = 0;
  std::optional<std::int64_t> clock;  // fixed unix time; nothing follows the system clock

  // A new chain whose genesis block is dated now.
  static Chain fresh(address::Network network, std::int64_t now);

  std::int64_t now() const;
  std::int64_t tip() const { return base_height + static_cast<std::int64_t>(mined_times.size()); }
  std::int64_t time_of(std::int64_t height) const;
  std::int64_t median_time_of(std::int64_t height) const;
  std::int64_t median_time() const;
  std::string hash_of(std::int64_t height) const;
  // The height of one of our blocks' hashes (any letter case).
  std::optional<std::int64_t> height_of(std::string_view hash) const;
  double verification_progress() const;
  bool initial_download() const;

  // Appends `count` blocks dated by the clock, never before the median rule allows.
  void mine(std::int64_t count);
  // Replaces the chain by one of `height` blocks whose tip is dated `tip_time`.
  void rebase(std::int64_t height, std::int64_t tip_time);
};

Json to_json(const Chain& chain);
// Without the block times, which the state journal saves one by one.
Json to_json_without_times(const Chain& chain);
// Throws on a malformed value (the caller moves such a file aside).
Chain chain_from_json(const Json& value);

std::string network_name(address::Network network);
std::optional<address::Network> network_from_name(std::string_view name);

}  // namespace chain
