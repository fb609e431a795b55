/*
 * Translates between 20-byte hashes, their Base58Check text and their locking scripts, using one
 * table of version bytes per network for both encode and decode.
 */
#include "address.h"

#include "codec.h"
#include "common/hex.h"

namespace address {

const Params& params(Network network) {
  static constexpr Params kMain{"main", 60, 122, 8766};
  static constexpr Params kTest{"test", 111, 196, 18766};
  // These versions equal the test network's, so an address of one decodes under the other too;
  // only main's are distinct.
  static constexpr Params kRegtest{"regtest", 111, 196, 18443};
  switch (network) {
    case Network::main:
      return kMain;
    case Network::test:
      return kTest;
    case Network::regtest:
      return kRegtest;
  }
  return kMain;
}

std::string encode(Network network, const Hash160& hash, bool script) {
  const auto& p = params(network);
  codec::Bytes payload;
  payload.push_back(script ? p.script_version : p.key_version);
  payload.insert(payload.end(), hash.begin(), hash.end());
  return codec::base58check_encode(payload);
}

std::optional<Decoded> decode(Network network, std::string_view text) {
  const auto payload = codec::base58check_decode(text);
  // One version byte plus 20 hash bytes; the exact size also keeps the copy below inside out.hash.
  if (!payload || payload->size() != 21) return std::nullopt;
  const auto& p = params(network);
  Decoded out;
  if ((*payload)[0] == p.script_version) {
    out.script = true;
  } else if ((*payload)[0] != p.key_version) {
    return std::nullopt;
  }
  std::copy(payload->begin() + 1, payload->end(), out.hash.begin());
  return out;
}

std::string script_hex(const Decoded& decoded) {
  const std::string h = hex::encode(decoded.hash);
  // OP_HASH160 <20> OP_EQUAL, or OP_DUP OP_HASH160 <20> OP_EQUALVERIFY OP_CHECKSIG.
  return decoded.script ? "a914" + h + "87" : "76a914" + h + "88ac";
}

}  // namespace address
