// POST "/api/keepphoto": the owner's phone, through the sealed channel, asks
// the desk to keep and pin its own copy of a photo on a public web server.
// At most kKeepsRunning keeps run at a time across all phones; one more is
// refused at once rather than queued.
#pragma once

#include <cstddef>
#include <optional>

#include "assets/photo_keep.h"
#include "server/order_routes.h"

namespace server {

inline constexpr std::size_t kKeepsRunning = 2;

rt::Task<Response> api_keep_photo(const ServerState& state, Request request,
                                  order_routes::RouteInputs inputs);

// How keeps reach the network, for tests (nullopt gives the real network back).
void set_keep_net_for_tests(std::optional<upload::PhotoNet> net);

}  // namespace server
