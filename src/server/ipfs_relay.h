// The two public routes that bridge the desk's loopback-only IPFS gateway to
// the phones: GET "/ipfs/{*path}" hands one gateway path's content to the
// phone, GET "/api/ipfs-kind" tells a page what kind of file an identifier
// holds. Both are customer routes and read nothing of the shared state.
//
// The relay reaches the gateway on 127.0.0.1 only. Each decoded path segment
// is percent-encoded again before it enters the gateway address, so an
// escaped "?", "#", space or line break stays part of the name it was in.
// The relay holds each answer whole in memory, so it reads at most
// kRelayBodyMax bytes and runs at most kRelayRunning requests at a time
// (later ones wait their turn); a request keeps its turn until its answer
// has been sent, however slowly the phone reads. So requests from the quick
// tunnel cannot make the desk hold more than kRelayRunning * kRelayBodyMax
// bytes of content. The turns are shared fairly: one client (counted as the
// relay's places count it, a tunnel visitor under the address the tunnel
// names, the desk's own loopback not at all) holds at most kRelayPerClient,
// and outside clients together at most kRelayOutside, so slow readers from
// outside can never keep the shop network's phones from their turns.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "server/order_routes.h"

namespace server {

inline constexpr std::uint64_t kRelayBodyMax = 32ull << 20;
inline constexpr std::size_t kRelayRunning = 4;
inline constexpr std::size_t kRelayPerClient = 1;
inline constexpr std::size_t kRelayOutside = 2;
// Connecting, the head and the whole body of one relayed request.
inline constexpr auto kRelayLimit = std::chrono::seconds(20);

// The gateway target for a decoded path and the raw query ("/ipfs/" + the
// segments re-encoded + the kept query), or nothing when the path holds "..".
// The query is kept only when every parameter name is one of "format",
// "filename", "download", "dag-scope" and "car-scope" and it is plain
// visible ASCII.
std::optional<std::string> relay_target(std::string_view decoded_path, std::optional<std::string_view> query);

rt::Task<Response> ipfs_relay(const ServerState& state, Request request, order_routes::RouteInputs inputs);
rt::Task<Response> api_ipfs_kind(const ServerState& state, Request request, order_routes::RouteInputs inputs);

// The relay's time limit for tests that play a silent gateway (nullopt gives
// kRelayLimit back), and how many relays may start now without waiting.
void set_relay_limit_for_tests(std::optional<std::chrono::milliseconds> limit);
std::size_t relay_permits_free();

// The relayed bytes fetched and not yet sent, the most there were at once
// since the last reset, and the requests waiting for their turn.
struct RelayHeld {
  std::uint64_t bytes = 0;
  std::uint64_t peak = 0;
  std::size_t waiting = 0;
};
RelayHeld relay_held();
void reset_relay_peak_for_tests();

}  // namespace server
