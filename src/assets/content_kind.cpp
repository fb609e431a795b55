#include "assets/content_kind.h"

#include <algorithm>
#include <charconv>
#include <utility>

#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include "assets/ipfs.h"
#include "common/https.h"
#include "common/json.h"
#include "common/json_in.h"
#include "shell/lib.h"

namespace ipfs {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// A gateway head longer than this is no answer we can use.
constexpr std::size_t kHeadMax = 64 * 1024;

std::string gateway_origin(std::uint16_t port) {
  return "http://127.0.0.1:" + std::to_string(port);
}

// Tabs and 0x20..0x7E only: anything else in a field is treated as absent.
bool visible(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c == '\t' || (c >= 0x20 && c <= 0x7e);
  });
}

// An optional "+" and one or more digits, within 64 bits.
std::optional<std::uint64_t> unsigned_decimal(std::string_view text) {
  // Just one sign is dropped: "+42" gives 42, while "+" is left empty and "++5" fails the digit
  // test.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A number past 64 bits, such as 18446744073709551616, sets ec and counts as absent instead of
  // wrapping.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// What one gateway exchange gave back, after redirects.
struct Answer {
  unsigned status = 0;
  std::optional<std::string> content_type;
  std::optional<std::string> content_length;
  std::optional<std::string> body;  // GET only, when read whole within the bound
};

// A head as the gateway sent it, read field by field without judging the
// values, so that a malformed length is an absent length and not a broken
// exchange.
struct Head {
  unsigned status = 0;
  std::optional<std::string> content_type;
  std::optional<std::string> content_length;
  std::optional<std::string> location;
};

// Yields nothing only for a bad status line; a field line without a colon is skipped and the rest
// still read.
std::optional<Head> parse_head(std::string_view text) {
  const auto line_end = text.find("\r\n");
  if (line_end == std::string_view::npos) return std::nullopt;
  const std::string_view line = text.substr(0, line_end);
  // In "HTTP/1.1 200 OK" index 8 is the space, 9 to 11 the code and 12 a space or the line's end.
  // The length test comes before the indexing, which would otherwise run past a short line.
  if (!line.starts_with("HTTP/1.") || line.size() < 12 || line[8] != ' ' ||
      (line.size() > 12 && line[12] != ' '))
    return std::nullopt;
  const auto code = unsigned_decimal(line.substr(9, 3));
  // unsigned_decimal takes a leading plus, so "+20" would pass as status 20 without this test.
  if (!code || line.substr(9, 3).starts_with('+')) return std::nullopt;
  Head head;
  head.status = static_cast<unsigned>(*code);
  std::size_t at = line_end + 2;
  while (at < text.size()) {
    const auto end = text.find("\r\n", at);
    // An empty line, where end equals at, closes the head.
    if (end == std::string_view::npos || end == at) break;
    const std::string_view field = text.substr(at, end - at);
    at = end + 2;
    const auto colon = field.find(':');
    if (colon == std::string_view::npos) continue;
    const beast::string_view name(field.data(), colon);
    std::string_view value = field.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
      value.remove_suffix(1);
    // The first of repeated fields counts.
    auto keep = [&](std::optional<std::string>& slot) {
      if (!slot) slot = std::string(value);
    };
    if (beast::iequals(name, "content-type")) keep(head.content_type);
    if (beast::iequals(name, "content-length")) keep(head.content_length);
    if (beast::iequals(name, "location")) keep(head.location);
  }
  return head;
}

// The next target on the same gateway, or nothing for a redirect elsewhere:
// this client speaks only to the local gateway.
std::optional<std::string> next_target(const std::string& current, const std::string& location,
                                       const std::string& origin) {
  // The target is written into the next request line as it stands, so spaces, control bytes and
  // non-ASCII bytes are refused.
  const bool plain = std::all_of(location.begin(), location.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c > 0x20 && c < 0x7f;
  });
  // "//host/path" names another host, so it must be ruled out before the single-slash case accepts
  // it as a local path.
  if (!plain || location.starts_with("//")) return std::nullopt;
  if (location.starts_with('/')) return location;
  if (location.starts_with(origin + "/")) return location.substr(origin.size());
  // The gateway's own absolute addresses are already handled, so a colon here is taken as another
  // scheme or host.
  if (location.find(':') != std::string::npos) return std::nullopt;
  if (location.empty()) return std::nullopt;
  // A relative location replaces the last segment: "c" seen from "/ipfs/a/b" gives "/ipfs/a/c".
  return current.substr(0, current.rfind('/') + 1) + location;
}

bool redirect(unsigned status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// HEAD or GET of a gateway path, following redirects on the gateway within one
// deadline; the client's words when no status came back.
static rt::Task<std::expected<Answer, std::string>> gateway_on_strand(http::verb verb, std::string target,
                                                     std::chrono::seconds limit) {
  using Failed = std::unexpected<std::string>;
  const std::uint16_t port = gateway_port();
  const std::string origin = gateway_origin(port);
  // Fixed once before the loop, so redirects share the time instead of each hop starting a new
  // limit.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (int hop = 0;; ++hop) {
    beast::tcp_stream stream(co_await asio::this_coro::executor);
    stream.expires_at(deadline);
    beast::error_code ec;
    co_await stream.async_connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port),
                                  asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return Failed(ec.message());
    http::request<http::empty_body> req{verb, target, 11};
    req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    co_await http::async_write(stream, req, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return Failed(ec.message());

    Head head;
    Answer answer;
    // A HEAD reply may state a Content-Length but carries no body, so only the head is read, as
    // raw text for parse_head.
    if (verb == http::verb::head) {
      std::string raw;
      for (;;) {
        // n ends just after the blank line, but raw may already hold bytes beyond it. Hence only
        // the first n are parsed, then erased, so that a following head is found at the start of
        // raw. A head that outgrows kHeadMax ends in an error.
        const std::size_t n =
            co_await asio::async_read_until(stream, asio::dynamic_buffer(raw, kHeadMax), "\r\n\r\n",
                                            asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return Failed(ec.message());
        auto parsed = parse_head(std::string_view(raw).substr(0, n));
        if (!parsed) co_return Failed("malformed response head");
        raw.erase(0, n);
        // Interim answers (100 Continue) carry nothing of the content.
        if (parsed->status >= 200 || parsed->status < 100) {
          head = std::move(*parsed);
          break;
        }
      }
    } else {
      // Both reads below must share this buffer, because the header read can already pull in the
      // start of the body.
      beast::flat_buffer buffer;
      http::response_parser<http::string_body> parser;
      parser.body_limit(kJsonMax);
      co_await http::async_read_header(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return Failed(ec.message());
      head.status = parser.get().result_int();
      if (const auto it = parser.get().find(http::field::location); it != parser.get().end())
        head.location = std::string(it->value());
      // The body of a redirect with a location is left unread, as the connection is dropped
      // anyway.
      if (!redirect(head.status) || !head.location) {
        co_await http::async_read(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
        // A body that breaks off or passes the limit is no failed exchange: the status is kept and
        // body stays empty, which fetch_json turns into nothing.
        if (!ec) answer.body = std::move(parser.get().body());
      }
    }
    beast::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_both, ignored);

    // A redirect that next_target refuses falls through and is returned with its 3xx status, which
    // content_kind reports as not available.
    if (redirect(head.status) && head.location) {
      auto next = next_target(target, *head.location, origin);
      if (next) {
        // hop starts at 0, so exactly kMaxRedirects redirects are followed; with a limit of 3, the
        // fourth fails.
        if (hop + 1 > kMaxRedirects) co_return Failed("too many redirects");
        target = std::move(*next);
        continue;
      }
    }
    answer.status = head.status;
    // Only the HEAD branch fills type and length; after a GET both are absent.
    answer.content_type = std::move(head.content_type);
    answer.content_length = std::move(head.content_length);
    co_return answer;
  }
}

rt::Task<std::expected<Answer, std::string>> gateway(http::verb verb, std::string target,
                                                     std::chrono::seconds limit) {
  // A Beast stream's timer and socket operations must not run concurrently, so the whole exchange
  // goes through one strand.
  co_return co_await rt::on_own_strand(gateway_on_strand(verb, std::move(target), limit));
}

// The result has all four keys whatever the link holds: a missing or mistyped value becomes "", 0
// or false.
Json entry_of(const Json& link) {
  const auto text = [&](const char* key) {
    const auto it = link.find(key);
    return it != link.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  Json entry = Json::object();
  entry["name"] = text("Name");
  entry["hash"] = text("Hash");
  const auto size = link.find("Size");
  entry["size"] = size != link.end() && size->is_number_unsigned() ? size->get<std::uint64_t>() : 0;
  const auto type = link.find("Type");
  entry["is_dir"] = type != link.end() && type->is_number_integer() && type->get<std::int64_t>() == 1;
  return entry;
}

}  // namespace

// Letters and digits only, so a CID cannot add a path segment, an escape or a query parameter to
// the targets built from it.
bool inspectable_cid(std::string_view cid) {
  return !cid.empty() && cid.size() <= 100 && std::all_of(cid.begin(), cid.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
  });
}

// Nothing means the listing could not be had or had the wrong shape; an empty array means it was
// read and has no links.
rt::Task<std::optional<Json>> dir_entries(std::string cid, std::chrono::seconds limit) {
  if (!inspectable_cid(cid)) co_return std::nullopt;
  Request request;
  request.target = "ls?arg=" + query_value(cid);
  request.limit = limit;
  request.body_max = kListingMax;
  auto asking = exchange(std::move(request));
  const auto reply = co_await std::move(asking);
  if (!reply || !reply->body) co_return std::nullopt;
  const Json doc = json_in::read(*reply->body);
  if (doc.is_discarded()) co_return std::nullopt;
  if (!doc.is_object()) co_return std::nullopt;
  const auto objects = doc.find("Objects");
  if (objects == doc.end() || !objects->is_array() || objects->empty()) co_return std::nullopt;
  const Json& first = objects->front();
  if (!first.is_object()) co_return std::nullopt;
  const auto links = first.find("Links");
  if (links == first.end() || !links->is_array()) co_return std::nullopt;
  Json out = Json::array();
  // A link that is not an object still gives a blank entry, so the count matches the listing.
  for (const auto& link : *links)
    out.push_back(link.is_object() ? entry_of(link) : entry_of(Json::object()));
  co_return out;
}

rt::Task<std::optional<Json>> fetch_json(std::string url, std::chrono::seconds limit) {
  const std::string origin = gateway_origin(gateway_port());
  if (!url.starts_with(origin + "/")) co_return std::nullopt;
  auto asking = gateway(http::verb::get, url.substr(origin.size()), limit);
  const auto answer = co_await std::move(asking);
  if (!answer || !answer->body) co_return std::nullopt;
  Json doc = json_in::read(*answer->body);
  if (doc.is_discarded()) co_return std::nullopt;
  co_return doc;
}

// Three outcomes: an error when the gateway gives no usable reply, only "available": false for a
// refused CID or a status outside 200 to 299, and otherwise the full object. The limit applies to
// each request separately, so a follow-up can add as much time again.
rt::Task<Result<Json>> content_kind(std::string cid, std::chrono::seconds limit) {
  if (!inspectable_cid(cid)) co_return Json{{"available", false}};
  const std::string path = "/ipfs/" + query_value(cid);
  auto asking = gateway(http::verb::head, path, limit);
  const auto head = co_await std::move(asking);
  if (!head) co_return fail(std::string(kGatewayUnreachable) + head.error());
  if (head->status < 200 || head->status > 299) co_return Json{{"available", false}};

  std::string mime = "application/octet-stream";
  // Parameters are cut off: "text/html; charset=utf-8" becomes "text/html". Without a semicolon
  // find gives npos and substr keeps the whole value.
  if (head->content_type && visible(*head->content_type))
    mime = head->content_type->substr(0, head->content_type->find(';'));
  std::optional<std::uint64_t> size;
  // A malformed length leaves size empty, which shows as null below and also rules out the JSON
  // fetch.
  if (head->content_length && visible(*head->content_length)) size = unsigned_decimal(*head->content_length);

  const std::string url = gateway_origin(gateway_port()) + path;
  Json entries = Json::array();
  Json metadata = nullptr;
  // The gateway can answer for a directory with an HTML page, so the type alone does not tell a
  // folder from a web page; the listing does.
  if (mime == "text/html") {
    auto listing = dir_entries(cid, limit);
    if (auto got = co_await std::move(listing)) entries = std::move(*got);
  } else if (mime == "application/json" && size && *size < kJsonMax) {
    auto reading = fetch_json(url, limit);
    if (auto got = co_await std::move(reading)) metadata = std::move(*got);
  }

  Json out = Json::object();
  out["available"] = true;
  out["mime"] = mime;
  out["size"] = size ? Json(*size) : Json(nullptr);
  out["is_image"] = mime.starts_with("image/");
  out["is_video"] = mime.starts_with("video/");
  out["is_audio"] = mime.starts_with("audio/");
  out["is_pdf"] = mime == "application/pdf";
  // Must come before entries is moved into the result on the next line.
  out["is_dir"] = !entries.empty();
  out["entries"] = std::move(entries);
  out["metadata"] = std::move(metadata);
  out["url"] = url;
  co_return out;
}

void register_content_commands(lib::Table& table) {
  table.task("content_kind", {"cid"}, [](std::string cid) { return content_kind(std::move(cid)); });
}

}  // namespace ipfs
