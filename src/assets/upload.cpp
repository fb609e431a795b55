#include "assets/upload.h"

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

#include "assets/ipfsconf.h"
#include "common/text.h"
#include "node/services.h"
#include "shell/lib.h"

namespace upload {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// Adding hashes and pins the file; a slow disk gets a minute.
constexpr auto kAddLimit = std::chrono::seconds(60);
constexpr std::uint64_t kAnswerMax = 1 << 20;
constexpr std::string_view kBoundary = "sablewick-file-boundary-7f3a9c";

std::string status_text(unsigned status) {
  const auto reason = http::obsolete_reason(static_cast<http::status>(status));
  std::string out = std::to_string(status);
  if (!reason.empty() && reason != "<unknown-status>") {
    out += ' ';
    out.append(reason.data(), reason.size());
  }
  return out;
}

// A file name for the form's header: quotes, backslashes and line breaks
// would end the header early, so they go.
std::string header_safe(std::string_view name) {
  std::string out;
  for (char c : name) {
    if (c == '"' || c == '\\' || c == '\r' || c == '\n') continue;
    out += c;
  }
  return out.empty() ? std::string("file") : out;
}

// Unicode's White_Space code points.
bool unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Empty, or only white space. Text that is not UTF-8 is never blank: the
// owner typed something.
bool blank_text(std::string_view s) {
  if (!text::utf8_valid(s)) return false;
  for (std::size_t i = 0; i < s.size();) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    std::size_t n = 1;
    char32_t c = b0;
    if (b0 >= 0xF0) {
      n = 4;
      c = b0 & 0x07;
    } else if (b0 >= 0xE0) {
      n = 3;
      c = b0 & 0x0F;
    } else if (b0 >= 0xC0) {
      n = 2;
      c = b0 & 0x1F;
    }
    for (std::size_t k = 1; k < n; ++k)
      c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    if (!unicode_space(c)) return false;
    i += n;
  }
  return true;
}

bool given(const std::optional<std::string>& v) {
  return v && !blank_text(*v);
}

// One "<prefix><lang>" key per language whose value is a text that is not blank.
void add_languages(Json& other, std::string_view prefix, const Json& texts) {
  if (!texts.is_object()) return;
  for (const auto& [lang, value] : texts.items()) {
    if (!value.is_string() || blank_text(value.get_ref<const std::string&>())) continue;
    other[std::string(prefix) + lang] = value;
  }
}

}  // namespace

rt::Task<Result<Json>> ipfs_add_file(Incoming file) {
  const std::uint16_t port = services::ipfs_api_port();
  beast::tcp_stream stream(co_await asio::this_coro::executor);
  stream.expires_after(kAddLimit);
  beast::error_code ec;
  const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
  co_await stream.async_connect(endpoint, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return fail(std::string(kUnreachable) + ec.message());

  std::string body;
  body.reserve(file.bytes.size() + 256);
  body += "--";
  body += kBoundary;
  body += "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + header_safe(file.name) +
          "\"\r\nContent-Type: application/octet-stream\r\n\r\n";
  body += file.bytes;
  body += "\r\n--";
  body += kBoundary;
  body += "--\r\n";

  http::request<http::string_body> req{http::verb::post, "/api/v0/add?pin=true&cid-version=0", 11};
  req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  req.set(http::field::content_type, "multipart/form-data; boundary=" + std::string(kBoundary));
  req.body() = std::move(body);
  req.prepare_payload();
  co_await http::async_write(stream, req, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return fail(std::string(kUnreachable) + ec.message());

  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(kAnswerMax);
  co_await http::async_read(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return fail(std::string(kUnreachable) + ec.message());
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_both, ignored);

  const unsigned status = parser.get().result_int();
  if (status < 200 || status > 299) co_return fail(std::string(ipfsconf::kRefused) + status_text(status));

  // One JSON line per added entry; the last names the file itself.
  const std::string& text = parser.get().body();
  std::string cid;
  std::size_t from = 0;
  while (from < text.size()) {
    std::size_t end = text.find('\n', from);
    if (end == std::string::npos) end = text.size();
    const Json line = Json::parse(text.substr(from, end - from), nullptr, false);
    if (line.is_object()) {
      if (const auto h = line.find("Hash"); h != line.end() && h->is_string()) cid = h->get<std::string>();
    }
    from = end + 1;
  }
  if (cid.empty()) co_return fail(std::string(kNoHash));
  Json out = Json::object();
  out["cid"] = cid;
  out["name"] = file.name;
  out["size"] = file.bytes.size();
  co_return out;
}

Json build_metadata(const std::string& name, const std::string& description, const Json& names,
                    const Json& descriptions, const std::optional<std::string>& website,
                    const std::optional<std::string>& issuer, const std::optional<std::string>& keywords) {
  Json other = Json::object();
  add_languages(other, "name_", names);
  add_languages(other, "description_", descriptions);

  Json asset = Json::object();
  asset["name"] = name;
  asset["description"] = description;
  if (given(keywords)) asset["keywords"] = *keywords;

  Json admin = Json::object();
  if (given(website)) admin["website_url"] = *website;
  if (given(issuer)) admin["issuer"] = *issuer;

  Json metadata = Json::object();
  metadata["asset_data"] = std::move(asset);
  if (!admin.empty()) metadata["admin_data"] = std::move(admin);
  if (!other.empty()) metadata["other_data"] = std::move(other);

  Json frame = Json::object();
  frame["metadata"] = std::move(metadata);
  Json doc = Json::object();
  doc["rip0014"] = std::move(frame);
  return doc;
}

void register_metadata_commands(lib::Table& table) {
  table.sync("build_metadata",
             {"name", "description", "names", "descriptions", "website", "issuer", "keywords"},
             [](std::string name, std::string description, Json names, Json descriptions,
                std::optional<std::string> website, std::optional<std::string> issuer,
                std::optional<std::string> keywords) {
               return build_metadata(name, description, names, descriptions, website, issuer, keywords);
             });
}

}  // namespace upload
