// The phone web wallet's two Nostr routes: a query the shop computer fans out
// to its relays for anyone on the shop network, and the relaying of one event
// the owner's phone (or the desk's own web view) has already signed. Both only
// hand the work to the program's Nostr client, which keeps of what relays send
// only events their authors signed and that match what was asked.
#pragma once

#include <cstddef>
#include <string_view>

#include "server/order_routes.h"

namespace server {

// The longest "kinds" list a query may ask for.
inline constexpr std::size_t kQueryKindsMax = 20;
// Queries running at once; the next one is refused until one ends.
inline constexpr std::size_t kQueriesAtOnce = 8;
// The largest event body the publish route reads.
inline constexpr std::size_t kPublishBodyMax = 32'768;

// POST "/api/nostr/query": {"filter": {"kinds", "authors", "#p"}} ->
// 200 {"events": [...]}, 502 {"error"} when the client refuses, 400 {"error"}
// for more than kQueryKindsMax kinds, 429 {"error"} while kQueriesAtOnce
// queries run, 422 (plain text) for a body of the wrong shape.
rt::Task<Response> api_nostr_query(const ServerState& state, Request request,
                                   order_routes::RouteInputs inputs);

// POST "/api/nostr/publish": one signed event as the raw body ->
// 200 {"ok", "failed"}, or 401/413/400/429/502 {"error"}.
rt::Task<Response> api_nostr_publish(const ServerState& state, Request request,
                                     order_routes::RouteInputs inputs);

}  // namespace server
