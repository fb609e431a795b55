// The local node's view of the network for the phone wallet: chain, height,
// best block, download state, peers by transport and the network hash rate.
// Works on any chain: the phone shows a test node as such instead of waiting.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/core.h"
#include "server/companion.h"
#include "server/phone_http.h"
#include "shell/rt.h"

namespace companion::network {

inline constexpr std::string_view kIncomplete =
    "The local node returned an incomplete network status; retry when it is ready.";

// How one "getpeerinfo" entry reaches the node: "i2p", "ipv4", "ipv6",
// "onion" or "unknown".
std::string transport(const Json& peer);

// The server's clock in Unix milliseconds; 0 before 1970.
std::int64_t now_ms();

// GET "/api/network": 200 with the snapshot, or 503 {"error"}.
rt::Task<server::Response> snapshot(ChainRpc rpc);

}  // namespace companion::network
