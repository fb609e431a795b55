/*
 * Models a block chain without storing blocks: hashes are computed from a seed and a height, and
 * times are either stepped from a base or read from a list of mined blocks. The tip is the base
 * height plus the length of that list, so mine raises it by appending and rebase replaces it by
 * moving the base and emptying the list. Hashes carry their own height in masked form, which lets
 * height_of check a single candidate. The JSON functions carry the whole state across a save and a
 * load.
 */
#include "chain.h"

#include <algorithm>
#include <ctime>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "common/hex.h"

namespace chain {
namespace {

using Bytes = codec::Bytes;

// Lowest byte first, cut to the asked width: 0x0102 in four bytes becomes 02 01 00 00.
Bytes le(std::uint64_t v, int bytes) {
  Bytes out;
  for (int i = 0; i < bytes; ++i)
    out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  return out;
}

// Four bytes that hide the height inside a hash, derived from the hash's own middle.
std::uint32_t height_mask(const Bytes& seed, std::span<const std::uint8_t> middle) {
  Bytes data = seed;
  data.insert(data.end(), middle.begin(), middle.end());
  const auto digest = codec::sha256d(data);
  return static_cast<std::uint32_t>(digest[0]) | static_cast<std::uint32_t>(digest[1]) << 8 |
         static_cast<std::uint32_t>(digest[2]) << 16 | static_cast<std::uint32_t>(digest[3]) << 24;
}

// The shown hash: four zero bytes as proof of work shows them, 24 bytes derived
// from seed and height, then the height under a mask so a look-up costs one hash
// instead of a walk down the chain.
Bytes hash_bytes(const Bytes& seed, std::int64_t height) {
  Bytes data = seed;
  const Bytes h = le(static_cast<std::uint64_t>(height), 8);
  data.insert(data.end(), h.begin(), h.end());
  const auto digest = codec::sha256d(data);
  Bytes out(4, 0);
  out.insert(out.end(), digest.begin(), digest.begin() + 24);
  // Only the low 32 bits of the height are kept. The mask depends on the seed and on bytes 4 to
  // 27, which stay readable in the finished hash, so a second XOR with the same mask gives the
  // height back.
  const std::uint32_t masked = static_cast<std::uint32_t>(height) ^ height_mask(seed, {out.data() + 4, 24});
  const Bytes tail = le(masked, 4);
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

}  // namespace

std::string network_name(address::Network network) {
  return std::string(address::params(network).name);
}

std::optional<address::Network> network_from_name(std::string_view name) {
  for (auto n : {address::Network::main, address::Network::test, address::Network::regtest}) {
    if (address::params(n).name == name) return n;
  }
  return std::nullopt;
}

Chain Chain::fresh(address::Network network, std::int64_t now) {
  Chain c;
  c.network = network;
  c.seed = codec::random_bytes(16);
  c.base_time = now;
  if (network == address::Network::regtest) c.difficulty = 4.656542373906925e-10;
  // A mainnet or testnet node that has just started already talks to a few peers.
  if (network != address::Network::regtest) c.peers_out = 8;
  return c;
}

std::int64_t Chain::now() const {
  return clock ? *clock : static_cast<std::int64_t>(std::time(nullptr));
}

std::int64_t Chain::time_of(std::int64_t height) const {
  // With base height 100 and base time 6000, height 98 is dated 6000 - 2 * 60 = 5880.
  if (height <= base_height) return base_time - (base_height - height) * kBlockSpacing;
  // Height base_height + 1 is index 0. Past the list, the call for the tip's own time ends at
  // once, because the tip is either the base or the last mined entry.
  const auto index = static_cast<std::size_t>(height - base_height - 1);
  if (index < mined_times.size()) return mined_times[index];
  // Beyond the tip: when such a block would come at the usual pace.
  return time_of(tip()) + (height - tip()) * kBlockSpacing;
}

std::int64_t Chain::median_time_of(std::int64_t height) const {
  std::vector<std::int64_t> times;
  // Covers up to eleven blocks, fewer near genesis, where the window is cut at height 0.
  for (std::int64_t h = std::max<std::int64_t>(0, height - 10); h <= height; ++h)
    times.push_back(time_of(h));
  std::sort(times.begin(), times.end());
  // An even count takes the later of the two middle times: at height 1 there are two, and index 1
  // is picked.
  return times[times.size() / 2];
}

std::int64_t Chain::median_time() const {
  return mediantime ? *mediantime : median_time_of(tip());
}

std::string Chain::hash_of(std::int64_t height) const {
  return hex::encode(hash_bytes(seed, height));
}

std::optional<std::int64_t> Chain::height_of(std::string_view hash) const {
  const auto bytes = hex::decode(hash);
  if (!bytes || bytes->size() != 32) return std::nullopt;
  if (!std::all_of(bytes->begin(), bytes->begin() + 4, [](auto b) { return b == 0; })) return std::nullopt;
  const std::uint32_t tail =
      static_cast<std::uint32_t>((*bytes)[28]) | static_cast<std::uint32_t>((*bytes)[29]) << 8 |
      static_cast<std::uint32_t>((*bytes)[30]) << 16 | static_cast<std::uint32_t>((*bytes)[31]) << 24;
  const std::int64_t height = tail ^ height_mask(seed, {bytes->data() + 4, 24});
  // Any 32 bytes unmask to some number, so the hash is built again and compared whole. That turns
  // away altered hashes and those made from another seed. The tip test comes first and spares the
  // rebuild for heights this chain has not reached.
  if (height > tip() || hash_bytes(seed, height) != *bytes) return std::nullopt;
  return height;
}

double Chain::verification_progress() const {
  if (progress) return *progress;
  // A header count at or below the tip, zero included, means nothing is left to fetch, and the
  // division below never sees a zero. Tip 50 of 200 headers gives 0.25.
  if (headers <= tip() || headers == 0) return 1.0;
  return static_cast<double>(tip()) / static_cast<double>(headers);
}

bool Chain::initial_download() const {
  constexpr std::int64_t kMaxTipAge = 24 * 60 * 60;
  // Either too few verified blocks or a tip more than a day old is enough, so a complete chain
  // with an old tip still counts as downloading.
  return verification_progress() < 0.9999 || time_of(tip()) < now() - kMaxTipAge;
}

void Chain::mine(std::int64_t count) {
  for (std::int64_t i = 0; i < count; ++i) {
    // The tip moves with each push, so the median is taken anew for every block. Under a clock
    // fixed at 1000 and a genesis dated 1000, the first two blocks get 1001 and 1002.
    mined_times.push_back(std::max(median_time_of(tip()) + 1, now()));
  }
  // Headers never fall behind the tip, while a larger count is kept, so mining can narrow the gap
  // without hiding it.
  headers = std::max(headers, tip());
  if (count > 0) mediantime.reset();
}

void Chain::rebase(std::int64_t height, std::int64_t tip_time) {
  // The seed stays, so a height keeps its hash across a rebase. The header count stays as well and
  // is not pulled to the new height here.
  base_height = height;
  base_time = tip_time;
  mined_times.clear();
  mediantime.reset();
}

Json to_json_without_times(const Chain& c) {
  return {
      {"network", network_name(c.network)},
      {"seed", hex::encode(c.seed)},
      {"base_height", c.base_height},
      {"base_time", c.base_time},
      {"headers", c.headers},
      {"progress", c.progress ? Json(*c.progress) : Json(nullptr)},
      {"mediantime", c.mediantime ? Json(*c.mediantime) : Json(nullptr)},
      {"difficulty", c.difficulty},
      {"networkhashps", c.networkhashps},
      {"peers_in", c.peers_in},
      {"peers_out", c.peers_out},
      {"peers_ipv6", c.peers_ipv6},
      {"peers_onion", c.peers_onion},
      {"peers_i2p", c.peers_i2p},
      {"foreign_mempool_count", c.foreign_mempool_count},
      {"foreign_mempool_bytes", c.foreign_mempool_bytes},
      {"clock", c.clock ? Json(*c.clock) : Json(nullptr)},
  };
}

Json to_json(const Chain& c) {
  Json j = to_json_without_times(c);
  j["mined_times"] = c.mined_times;
  return j;
}

// Fields read with at() must be present, or the JSON library throws. The optional ones are saved
// as null when unset, and a null leaves them empty here.
Chain chain_from_json(const Json& j) {
  Chain c;
  const auto network = network_from_name(j.at("network").get<std::string>());
  if (!network) throw std::runtime_error("unknown network");
  c.network = *network;
  auto seed = hex::decode(j.at("seed").get<std::string>());
  // An empty seed is refused because every hash and mask is derived from it.
  if (!seed || seed->empty()) throw std::runtime_error("bad chain seed");
  c.seed = std::move(*seed);
  c.base_height = j.at("base_height").get<std::int64_t>();
  c.base_time = j.at("base_time").get<std::int64_t>();
  c.mined_times = j.at("mined_times").get<std::vector<std::int64_t>>();
  c.headers = j.at("headers").get<std::int64_t>();
  if (!j.at("progress").is_null()) c.progress = j.at("progress").get<double>();
  if (!j.at("mediantime").is_null()) c.mediantime = j.at("mediantime").get<std::int64_t>();
  c.difficulty = j.at("difficulty").get<double>();
  c.networkhashps = j.at("networkhashps").get<double>();
  c.peers_in = j.at("peers_in").get<int>();
  c.peers_out = j.at("peers_out").get<int>();
  // State files written before the transports were modelled have IPv4 peers only.
  c.peers_ipv6 = j.value("peers_ipv6", 0);
  c.peers_onion = j.value("peers_onion", 0);
  c.peers_i2p = j.value("peers_i2p", 0);
  c.foreign_mempool_count = j.at("foreign_mempool_count").get<std::int64_t>();
  c.foreign_mempool_bytes = j.at("foreign_mempool_bytes").get<std::int64_t>();
  if (!j.at("clock").is_null()) c.clock = j.at("clock").get<std::int64_t>();
  return c;
}

}  // namespace chain
