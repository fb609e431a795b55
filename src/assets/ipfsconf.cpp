#include "assets/ipfsconf.h"

#include <array>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <utility>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include "node/services.h"
#include "shell/lib.h"

namespace ipfsconf {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// Applying a profile rewrites the daemon's config file; give it time.
constexpr auto kApplyLimit = std::chrono::seconds(30);

constexpr std::array<std::string_view, 3> kProfiles = {"server", "default-networking", "lowpower"};

// "500 Internal Server Error"; the number alone for a status without a standard phrase.
std::string status_text(unsigned status) {
  const auto reason = http::obsolete_reason(static_cast<http::status>(status));
  std::string out = std::to_string(status);
  if (!reason.empty() && reason != "<unknown-status>") {
    out += ' ';
    out.append(reason.data(), reason.size());
  }
  return out;
}

}  // namespace

rt::Task<Result<Json>> ipfs_apply_profile(std::string name) {
  if (std::find(kProfiles.begin(), kProfiles.end(), name) == kProfiles.end())
    co_return fail(std::string(kUnknownProfile));

  const std::uint16_t port = services::ipfs_api_port();
  beast::tcp_stream stream(co_await asio::this_coro::executor);
  stream.expires_after(kApplyLimit);  // one limit for connecting, sending and the answer
  beast::error_code ec;
  const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
  co_await stream.async_connect(endpoint, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return fail(std::string(kNotApplied) + ec.message());

  // The accepted names hold only letters and "-", which need no percent-encoding.
  http::request<http::empty_body> req{http::verb::post, "/api/v0/config/profile/apply?arg=" + name, 11};
  req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  req.content_length(0);
  co_await http::async_write(stream, req, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return fail(std::string(kNotApplied) + ec.message());

  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  co_await http::async_read_header(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return fail(std::string(kNotApplied) + ec.message());
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_both, ignored);

  const unsigned status = parser.get().result_int();
  if (status < 200 || status > 299) co_return fail(std::string(kRefused) + status_text(status));

  Json out = Json::object();
  out["applied"] = name;
  out["needs_restart"] = true;
  co_return out;
}

void register_commands(lib::Table& table) {
  table.task("ipfs_apply_profile", {"name"}, [](std::string name) { return ipfs_apply_profile(std::move(name)); });
}

}  // namespace ipfsconf
