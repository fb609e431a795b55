// Networks and their Base58Check addresses (pay-to-key-hash and pay-to-script-hash).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace address {

enum class Network { main, test, regtest };

struct Params {
  std::string_view name;        // as getblockchaininfo "chain" names it
  std::uint8_t key_version;     // pay-to-key-hash
  std::uint8_t script_version;  // pay-to-script-hash
  std::uint16_t rpc_port;       // when neither the command line nor vezav.conf sets one
};

const Params& params(Network network);

using Hash160 = std::array<std::uint8_t, 20>;

struct Decoded {
  Hash160 hash{};
  bool script = false;  // pay-to-script-hash rather than pay-to-key-hash
};

std::string encode(Network network, const Hash160& hash, bool script = false);

// An address of this network; nothing for bad text, a bad checksum or another network's version.
std::optional<Decoded> decode(Network network, std::string_view text);

// The locking script hex such an address stands for.
std::string script_hex(const Decoded& decoded);

}  // namespace address
