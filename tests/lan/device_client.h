// Asking the shop device client (tests/oracle/lan_device.mjs) from the LAN
// tests: one batch of commands per call, every answer required to be ok.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/core.h"
#include "common/digest.h"
#include "common/hex.h"
#include "common/json.h"
#include "support/oracle.h"

namespace device_client {

inline constexpr const char* kStoreSk = "2222222222222222222222222222222222222222222222222222222222222222";
inline constexpr const char* kDeviceSk = "1111111111111111111111111111111111111111111111111111111111111111";
inline const std::string kStoreId(64, 'a');

// The client's answers to these commands, in order; each must be ok.
inline std::vector<Json> client(const Json& ops) {
  const Json answer = oracle::run("lan_device.mjs", {{"do", "batch"}, {"ops", ops}});
  if (!answer.value("ok", false)) throw oracle::Failure("batch refused: " + answer.dump());
  std::vector<Json> out;
  for (const auto& a : answer["answers"]) {
    if (!a.value("ok", false)) throw oracle::Failure("command refused: " + a.dump());
    out.push_back(a);
  }
  return out;
}

inline Json one(const Json& op) { return client(Json::array({op}))[0]; }

inline std::string pub_of(const char* sk) { return one({{"do", "keys"}, {"sk", sk}})["pub"]; }

inline std::string sha_hex(std::string_view bytes) { return hex::encode(digest::sha256(bytes)); }

// A certificate of the test store for that device key, signed by the client.
inline Json cert_for(const std::string& device_pub, const std::string& role = "remote", std::int64_t serial = 1) {
  return one({{"do", "make_cert"},
              {"sk", kStoreSk},
              {"storeId", kStoreId},
              {"devicePubKey", device_pub},
              {"role", role},
              {"issuedAt", 1'700'000'000'000},
              {"notAfter", 1'700'604'800'000},
              {"serial", serial}})["doc"];
}

}  // namespace device_client
