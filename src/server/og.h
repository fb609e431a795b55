// The customer page "/" and the buy page "/buy", and the link previews in
// them. Chat apps and social sites fetch a shared link without running its
// script, so the shop's name and picture (or the offer's) must already stand
// in the HTML: before a page goes out, its title and the block between
// "<!--og-->" and "<!--/og-->" are rewritten from the shop settings or the
// offer. Everything here except og_base and the two routes is pure text work;
// a page that lacks a marker pair or title keeps that part as embedded.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/core.h"
#include "server/phone_http.h"
#include "server/server_state.h"
#include "shell/rt.h"

namespace order_routes {
struct RouteInputs;
}

namespace server {

// The address a preview's links start with ("https://shop.example",
// "http://192.168.0.7:8790"), from the quick tunnel when it runs, else from
// the request's "host" and "x-forwarded-proto" headers; none when neither
// gives a plain host.
std::optional<std::string> og_base(const std::vector<Header>& headers);

// GET "/": the customer page with the shop's preview. Always 200.
rt::Task<Response> customer_page(const ServerState& state, Request request, order_routes::RouteInputs inputs);

// GET "/buy?id=": the buy page with the offer's preview. Always 200.
rt::Task<Response> buy_page(const ServerState& state, Request request, order_routes::RouteInputs inputs);

namespace og {

// The markers around the preview block in both page documents.
inline constexpr std::string_view kOpen = "<!--og-->";
inline constexpr std::string_view kClose = "<!--/og-->";

// What a customer preview says when the shop wrote no description.
inline constexpr std::string_view kDefaultDescription = "주문·예약 · 레이븐코인 결제";
// The buy preview's description, after the shop's name and " · " when there is one.
inline constexpr std::string_view kBuyDescription = "레이븐코인으로 바로 삽니다.";

// The base from the tunnel's public address (preferred), the host header and
// the forwarded protocol.
std::optional<std::string> base_from(const std::optional<std::string>& public_address,
                                     const std::optional<std::string>& host,
                                     const std::optional<std::string>& proto);

// The customer page with the shop's name, description and icon.
std::string customer(std::string_view page, const Json& shop, const std::optional<std::string>& base,
                     std::string_view path_query);

// The buy page with the offer's asset, quantity, shop and image.
std::string buy(std::string_view page, const std::optional<Json>& offer, const std::optional<std::string>& base,
                std::string_view path_query);

// The preview block: OpenGraph and Twitter meta lines, laid out to sit
// between the markers.
std::string tags(std::string_view title, std::string_view description, const std::optional<std::string>& image,
                 const std::optional<std::string>& page_url);

// The page with `block` between the markers and `title` in the title element.
std::string inject(std::string_view page, std::string_view title, std::string_view block);

// Trimmed, then cut to `limit` characters with "…" when longer.
std::string clip(std::string_view text, std::size_t limit);

// Escaped for a double-quoted attribute; line breaks become spaces and other
// control characters are dropped.
std::string attr(std::string_view text);

// Whether `text` is a 46-character Base58 identifier beginning with "Qm".
bool cid_v0(std::string_view text);

// The path and query kept to a safe set of characters, at most 200, always
// beginning with "/".
std::string safe_path_q(std::string_view path_query);

}  // namespace og
}  // namespace server
