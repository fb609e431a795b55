// The web wallet's two chain routes: the coins and assets of any address, from
// the best source that answers, and the relay of one transaction the phone
// signed itself. Neither touches the shop's wallet, keys or files.
#pragma once

#include <string_view>

#include "server/order_routes.h"

namespace server {

inline constexpr std::string_view kAddressCheck = "Check the Ravencoin address and retry.";
inline constexpr std::string_view kNoSource =
    "Check the local node or configured public address index, then retry.";

// GET "/api/chain/address?address=…".
rt::Task<Response> chain_address_route(const ServerState& state, Request request,
                                       order_routes::RouteInputs inputs);

// POST "/api/chain/send" {"hex": …}.
rt::Task<Response> chain_send_route(const ServerState& state, Request request,
                                    order_routes::RouteInputs inputs);

}  // namespace server
