/*
 * Serves the two chain routes by checking the input's shape and leaving the chain work to the
 * electrum and companion code. The address route insists on exactly one `address` in the raw query
 * before it looks the value up. The send route takes "hex" from the JSON body, has
 * companion::broadcast_hex check and send it, and turns the outcome into a 200, 400 or 503 answer.
 */
#include "server/chain_routes.h"

#include <string>
#include <utility>

#include "common/json.h"
#include "node/electrum.h"
#include "server/body_fields.h"
#include "server/companion.h"

namespace server {
namespace {

constexpr std::size_t kAddressMin = 26;
constexpr std::size_t kAddressMax = 35;

Response error_answer(unsigned status, std::string_view text) {
  Json body = Json::object();
  // The replace handler writes a substitute character for invalid UTF-8, where the default handler
  // would throw.
  body["error"] = text;
  return json_response(status, body.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// How many pieces of the raw query are named "address" (the map keeps only the last).
std::size_t address_pieces(std::string_view query) {
  // Names are compared after percent-decoding, so "address=a&addr%65ss=b" counts as two. Empty
  // pieces, as in "&&", are skipped.
  std::size_t count = 0;
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    const std::string_view name = piece.substr(0, piece.find('='));
    if (!piece.empty() && percent_decode(name, true) == std::optional<std::string>("address")) ++count;
  }
  return count;
}

}  // namespace

rt::Task<Response> chain_address_route(const ServerState&, Request request,
                                       order_routes::RouteInputs inputs) {
  const std::size_t pieces = address_pieces(request_query(request.target).value_or(""));
  if (pieces > 1) co_return text_response(400, "Invalid query string: `address` given more than once");
  // Without a query the iterator is only a placeholder; the next test checks inputs.query first,
  // so it is neither compared nor dereferenced.
  const auto it = inputs.query ? inputs.query->find("address") : QueryMap::const_iterator();
  if (!inputs.query || it == inputs.query->end() || pieces == 0)
    co_return text_response(400, "Invalid query string: missing `address`");
  std::string address = it->second;
  // Only the length is judged here, 26 to 35 bytes inclusive; the characters and checksum are not
  // looked at.
  if (address.size() < kAddressMin || address.size() > kAddressMax)
    co_return error_answer(400, kAddressCheck);

  auto view = co_await electrum::chain_address(std::move(address));
  if (!view) co_return error_answer(502, kNoSource);
  co_return json_response(
      200, electrum::phone_view(std::move(*view)).dump(-1, ' ', false, Json::error_handler_t::replace));
}

rt::Task<Response> chain_send_route(const ServerState&, Request, order_routes::RouteInputs inputs) {
  // The body_fields helpers carry a finished error response, which is passed on unchanged.
  if (auto shape = body_fields::object(inputs.body); !shape) co_return std::move(shape.error());
  auto hex = body_fields::text(inputs.body, "hex");
  if (!hex) co_return std::move(hex.error());

  // The sync check gives up at the request's deadline; the send itself never does.
  auto node = inputs.until ? companion::Local(*inputs.until) : companion::Local();
  auto sent = co_await companion::broadcast_hex(std::move(node), std::move(*hex));
  if (!sent) {
    // Input that was refused before any node call gets the fixed 400 answer. Every other failure
    // goes through companion::response as a 503 with its own text.
    if (sent.error().bad_input) co_return companion::bad();
    co_return companion::response(fail(std::move(sent.error().text)));
  }
  Json answer = Json::object();
  answer["txid"] = std::move(*sent);
  co_return companion::response(std::move(answer));
}

}  // namespace server
