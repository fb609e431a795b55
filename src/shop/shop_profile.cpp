/*
 * Turns a shop owner's entries into a rip0014 document, and reads such documents back for shops
 * listed on the chain. On the reading side each asset row is handled by its own task: the row's
 * ipfs_hash must parse as a content identifier before the local gateway is asked for it, and the
 * answer is then folded into the row. Fields of a fetched document are treated as another party's
 * input, so links, icons and identifiers are checked again while merging. A failed fetch still
 * yields a row, marked offline and titled from the asset name. The finished rows come back sorted
 * by asset name.
 */
#include "shop/shop_profile.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <exception>
#include <utility>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include "common/https.h"
#include "common/json.h"
#include "common/json_in.h"
#include "common/text.h"
#include "shop/shop_names.h"
#include "shop/shopkey.h"

namespace shop {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

// Tests only for content: a value that passes is still stored with whatever blanks surround it
// unless the caller trims it.
bool not_blank(const std::optional<std::string>& s) {
  return s && !text::is_blank(*s);
}

// The "en" entry when the key exists, else the "ko" entry; "" when that is not a text.
std::string main_text(const Json& by_language) {
  if (!by_language.is_object()) return {};
  auto it = by_language.find("en");
  if (it == by_language.end()) it = by_language.find("ko");
  if (it == by_language.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

// Blank translations are left out, and the others become flat keys: prefix "name_" with code "ko"
// gives "name_ko". Any code is written here, while merge_profile reads back only ko, en, ja and
// zh.
void add_language_keys(Json& out, const Json& by_language, std::string_view prefix) {
  if (!by_language.is_object()) return;
  for (const auto& [code, value] : by_language.items()) {
    if (value.is_string() && !text::is_blank(value.get_ref<const std::string&>()))
      out[std::string(prefix) + code] = value;
  }
}

bool web_link(std::string_view s) {
  return s.starts_with("https://") || s.starts_with("http://");
}

// ---------------------------------------------------------------------------
// Content identifiers.

constexpr std::size_t kMaxIdText = 256;

// Treats the text as one big number, multiplying what is there by 58 and adding each digit. "21"
// first gives [1], then 1 * 58 + 0 = [58]. Empty text gives empty bytes, not a failure.
std::optional<std::vector<std::uint8_t>> base58_decode(std::string_view s) {
  static constexpr std::string_view kAlphabet = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
  std::vector<std::uint8_t> out;  // little-endian big number
  // Leading '1' digits have the value zero and would vanish from the number, so they are counted
  // here and put back as zero bytes, one for each.
  std::size_t zeros = 0;
  while (zeros < s.size() && s[zeros] == '1')
    ++zeros;
  for (const char c : s) {
    const auto pos = kAlphabet.find(c);
    if (pos == std::string_view::npos) return std::nullopt;
    std::uint32_t carry = static_cast<std::uint32_t>(pos);
    for (auto& byte : out) {
      carry += static_cast<std::uint32_t>(byte) * 58;
      byte = static_cast<std::uint8_t>(carry & 0xff);
      carry >>= 8;
    }
    // The carry can outgrow the present bytes; what is left extends the number at its high end.
    while (carry) {
      out.push_back(static_cast<std::uint8_t>(carry & 0xff));
      carry >>= 8;
    }
  }
  // The zeros go at the end because the number is still little-endian; the reversal then brings
  // them to the front.
  out.insert(out.end(), zeros, 0);
  std::reverse(out.begin(), out.end());
  return out;
}

// One alphabet per call, so text of mixed case is refused. 36 bytes are 288 bits, written as 58
// characters of 5 bits (290), which leaves 2 bits over at the end.
std::optional<std::vector<std::uint8_t>> base32_decode(std::string_view s, bool upper) {
  const std::string_view alphabet =
      upper ? "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567" : "abcdefghijklmnopqrstuvwxyz234567";
  std::vector<std::uint8_t> out;
  std::uint32_t bits = 0;
  int count = 0;
  for (const char c : s) {
    const auto pos = alphabet.find(c);
    if (pos == std::string_view::npos) return std::nullopt;
    // Old bits fall off the top of the 32-bit word harmlessly: at most 7 unread bits wait here, so
    // 12 are ever needed at once.
    bits = (bits << 5) | static_cast<std::uint32_t>(pos);
    count += 5;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<std::uint8_t>((bits >> count) & 0xff));
    }
  }
  // Leftover bits are padding and must be zero in a canonical text.
  if (count >= 5 || (bits & ((1U << count) - 1)) != 0) return std::nullopt;
  return out;
}

// The case must match the prefix letter that chose it: "1e" gives 30 when lower case is asked for
// and a failure when upper case is. The even length checked first is what keeps s[i + 1] within
// the text.
std::optional<std::vector<std::uint8_t>> base16_decode(std::string_view s, bool upper) {
  if (s.size() % 2 != 0) return std::nullopt;
  auto nibble = [upper](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (!upper && c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (upper && c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < s.size(); i += 2) {
    const int hi = nibble(s[i]);
    const int lo = nibble(s[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
  }
  return out;
}

// Seven bits a byte, lowest group first, a set high bit meaning that more follow: a0 03 reads as
// 32 + 3 * 128 = 416. Moves `at` past what it read, so consecutive calls walk through the fields.
// Fails when the bytes run out or when a ninth byte still asks for more, which keeps the shift
// inside 64 bits.
std::optional<std::uint64_t> read_varint(const std::vector<std::uint8_t>& bytes, std::size_t& at) {
  std::uint64_t value = 0;
  for (int shift = 0; shift < 63; shift += 7) {
    if (at >= bytes.size()) return std::nullopt;
    const std::uint8_t b = bytes[at++];
    value |= static_cast<std::uint64_t>(b & 0x7f) << shift;
    if (!(b & 0x80)) return value;
  }
  return std::nullopt;
}

// A multihash that fills the rest of the bytes exactly.
bool whole_multihash(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  const auto code = read_varint(bytes, at);
  const auto length = read_varint(bytes, at);
  // `at` never passes the end, so the subtraction cannot wrap. Equality refuses both a cut-off
  // digest and trailing bytes.
  return code && length && *length == bytes.size() - at;
}

// ---------------------------------------------------------------------------
// Icons.

bool plain_path(std::string_view path) {
  if (path.empty()) return false;
  std::size_t start = 0;
  // The bound includes path.size() so that a trailing slash is seen: for "a/" the second round
  // starts at 2, finds an empty part and refuses the path.
  while (start <= path.size()) {
    const auto slash = path.find('/', start);
    const auto part =
        path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (part.empty() || part == "." || part == "..") return false;
    for (const char c : part) {
      const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '.' || c == '_' || c == '-';
      if (!ok) return false;
    }
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return true;
}

bool web_address_text(std::string_view rest) {
  if (rest.empty() || rest.front() == '/') return false;
  return std::none_of(rest.begin(), rest.end(), [](char c) {
    // Without the cast, bytes of non-ASCII text would be negative where char is signed and would
    // count as control characters.
    const auto u = static_cast<unsigned char>(c);
    return u <= 0x20 || u == 0x7f || c == '"' || c == '\'' || c == '<' || c == '>' || c == '\\' || c == '`';
  });
}

// Accepts just the four listed image types, spelled exactly so; anything else, SVG included, falls
// through to false. The body is checked for its characters but not decoded.
bool raster_data_address(std::string_view icon) {
  static constexpr std::array<std::string_view, 4> kHeads{"data:image/png;base64,", "data:image/jpeg;base64,",
                                                          "data:image/gif;base64,",
                                                          "data:image/webp;base64,"};
  for (const auto head : kHeads) {
    if (!icon.starts_with(head)) continue;
    const auto body = icon.substr(head.size());
    return !body.empty() && std::all_of(body.begin(), body.end(), [](char c) {
      return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
             c == '/' || c == '=';
    });
  }
  return false;
}

// ---------------------------------------------------------------------------
// Merging.

std::string fallback_title(const Json& asset) {
  std::string_view name =
      asset.is_string() ? text::trim(asset.get_ref<const std::string&>()) : std::string_view{};
  // Both prefixes are 5 bytes long, which the fixed cut below relies on. "SW.S.MY_CAFE" becomes
  // "MY CAFE"; a name without either prefix keeps all its text.
  if (name.size() > 4 && (name.starts_with(kShopPrefix) || name.starts_with(kOldShopPrefix)))
    name.remove_prefix(5);
  std::string title(name);
  std::replace(title.begin(), title.end(), '_', ' ');
  return title;
}

// Gives a shared null for a missing key or a non-object, so look-ups can be chained without checks
// in between. Otherwise the reference points into `object`, which must outlive it and stay
// unmodified.
const Json& member(const Json& object, const char* key) {
  static const Json kAbsent;
  if (!object.is_object()) return kAbsent;
  const auto it = object.find(key);
  return it == object.end() ? kAbsent : *it;
}

// Nothing for a value that is not a text or is blank, so a caller has one case to handle for
// missing, mistyped and empty fields.
std::optional<std::string> trimmed_text(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  const auto t = text::trim(value.get_ref<const std::string&>());
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

Json text_or_null(const std::optional<std::string>& s) {
  return s ? Json(*s) : Json(nullptr);
}

// ---------------------------------------------------------------------------
// Fetching.

constexpr std::size_t kMaxDocument = 262144;
// One allowance for the whole exchange, not for each step.
constexpr std::chrono::seconds kFetchTimeout{4};

// The local gateway's port: 8080 unless the setting moves it (tests).
std::uint16_t gateway_port() {
  const std::string text = https::setting("SABLEWICK_IPFS_GATEWAY_PORT", "8080");
  try {
    // stoul throws on text that is not a number or is too large; that, like 0 or 70000, ends at
    // the default below.
    const auto port = std::stoul(text);
    if (port > 0 && port < 65536) return static_cast<std::uint16_t>(port);
  } catch (const std::exception&) {
  }
  return 8080;
}

// Every failure, whether refused connection, timeout, bad status, oversized body or unreadable
// JSON, becomes an empty result, so callers see just "no document".
static rt::Task<std::optional<Json>> fetch_document_on_strand(std::string cid) {
  try {
    const auto port = gateway_port();
    beast::tcp_stream stream(co_await asio::this_coro::executor);
    // Set once before connecting and not renewed, so the deadline covers connect, write and read
    // together.
    stream.expires_after(kFetchTimeout);
    co_await stream.async_connect(asio::ip::tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port),
                                  asio::use_awaitable);
    http::request<http::empty_body> request{http::verb::get, "/ipfs/" + cid, 11};
    request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    co_await http::async_write(stream, request, asio::use_awaitable);
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    // Must be set before reading: the parser then stops an oversized body with an error instead of
    // collecting it in memory.
    parser.body_limit(kMaxDocument);
    co_await http::async_read(stream, buffer, parser, asio::use_awaitable);
    const auto& response = parser.get();
    const unsigned status = response.result_int();
    // Redirects are not followed; a 3xx answer counts as no document.
    if (status < 200 || status > 299) co_return std::nullopt;
    if (response.body().size() > kMaxDocument) co_return std::nullopt;
    Json document = json_in::read(response.body());
    if (document.is_discarded()) co_return std::nullopt;
    co_return document;
  } catch (const std::exception&) {
    co_return std::nullopt;
  }
}

// A tcp_stream and its timeout timer must not be used from two threads at once, hence the strand.
// The identifier is taken by value so that it outlives the caller's suspension.
rt::Task<std::optional<Json>> fetch_document(std::string cid) {
  co_return co_await rt::on_own_strand(fetch_document_on_strand(std::move(cid)));
}

// A missing document still gives a row, marked offline; an empty result means that an exception
// escaped, and shop_profiles drops that row.
rt::Task<std::optional<Json>> profile_row(Json row) {
  try {
    const Json& hash = member(row, "ipfs_hash");
    std::optional<Json> document;
    // Only a well-formed identifier reaches the gateway's path: no "/", "..",
    // query or anything else a listed asset could smuggle into the request.
    if (hash.is_string() && is_content_id(hash.get_ref<const std::string&>()))
      document = co_await fetch_document(hash.get<std::string>());
    // `hash` refers into `row`, so it must not be used once the row has been moved.
    co_return merge_profile(std::move(row), document);
  } catch (const std::exception&) {
    co_return std::nullopt;
  }
}

// The view points into the row and lasts no longer than it. Rows without a text name compare as ""
// and so sort first.
std::string_view asset_text(const Json& row) {
  const Json& a = member(row, "asset");
  return a.is_string() ? std::string_view(a.get_ref<const std::string&>()) : std::string_view{};
}

}  // namespace

// Decodes the text instead of matching its look. The 46-character "Qm" form is a bare multihash: 2
// header bytes and a 32-byte digest, 34 in all. In the other form the first letter names the base,
// and the bytes must be version 1, a codec and one multihash that reaches exactly to the end.
bool is_content_id(std::string_view text) {
  if (text.size() < 2 || text.size() > kMaxIdText) return false;
  if (text.size() == 46 && text.starts_with("Qm")) {
    const auto bytes = base58_decode(text);
    return bytes && bytes->size() == 34 && (*bytes)[0] == 0x12 && (*bytes)[1] == 0x20;
  }
  std::optional<std::vector<std::uint8_t>> bytes;
  const auto rest = text.substr(1);
  switch (text.front()) {
    case 'b':
      bytes = base32_decode(rest, false);
      break;
    case 'B':
      bytes = base32_decode(rest, true);
      break;
    case 'z':
      bytes = base58_decode(rest);
      break;
    case 'f':
      bytes = base16_decode(rest, false);
      break;
    case 'F':
      bytes = base16_decode(rest, true);
      break;
    default:
      return false;
  }
  if (!bytes) return false;
  std::size_t at = 0;
  const auto version = read_varint(*bytes, at);
  const auto codec = read_varint(*bytes, at);
  // An unreadable version is an empty optional, which never equals 1, so it needs no test of its
  // own.
  return version == 1 && codec && whole_multihash(*bytes, at);
}

bool is_safe_icon(std::string_view icon) {
  if (icon.starts_with("https://")) return web_address_text(icon.substr(8));
  if (icon.starts_with("data:")) return raster_data_address(icon);
  const auto slash = icon.find('/');
  if (slash == std::string_view::npos) return is_content_id(icon);
  return is_content_id(icon.substr(0, slash)) && plain_path(icon.substr(slash + 1));
}

// Optional fields that are blank are left out rather than stored empty. The icon and menu
// identifier are stored without a check of their form; merge_profile does that when a document is
// read.
Json build_shop_profile(const ProfileEntries& e) {
  Json other = Json::object();
  add_language_keys(other, e.display_names, "name_");
  add_language_keys(other, e.descriptions, "description_");
  other["zulto_shop"] = true;
  other["payment_address"] = e.payment_address;
  if (auto key = shopkey::shop_pubkey()) other["nostr_pubkey"] = *key;
  other["delivery"] = e.delivery;
  other["pickup"] = e.pickup;
  if (not_blank(e.location)) other["location"] = *e.location;
  // Coordinates are written as a pair or not at all, since one alone marks no place.
  if (e.lat && e.lon) {
    other["lat"] = *e.lat;
    other["lon"] = *e.lon;
  }
  if (not_blank(e.phone)) other["phone"] = *e.phone;
  if (not_blank(e.menu_cid)) other["menu_cid"] = *e.menu_cid;
  // A link of another scheme is silently left out; the rest of the document is still built.
  if (e.order_url) {
    const auto url = text::trim(*e.order_url);
    if (web_link(url)) other["order_url"] = std::string(url);
  }

  Json asset = Json::object();
  asset["name"] = main_text(e.display_names);
  asset["description"] = main_text(e.descriptions);
  asset["type"] = "shop";
  if (not_blank(e.icon)) asset["icon"] = *e.icon;
  if (not_blank(e.photos_cid)) asset["photos_cid"] = std::string(text::trim(*e.photos_cid));

  Json metadata = Json::object();
  metadata["asset_data"] = std::move(asset);
  metadata["other_data"] = std::move(other);
  Json rip = Json::object();
  rip["metadata"] = std::move(metadata);
  Json document = Json::object();
  document["rip0014"] = std::move(rip);
  return document;
}

// Adds to the row and keeps its other keys. The title is never taken from an untrimmed or blank
// name: it falls back to the asset name.
Json merge_profile(Json row, const std::optional<Json>& document) {
  if (!row.is_object()) row = Json::object();
  std::string title = fallback_title(member(row, "asset"));
  // Only these four keys are set for an offline row; readers must expect name, icon and the rest
  // to be absent.
  if (!document) {
    row["profile_ok"] = false;
    row["offline"] = true;
    row["title"] = std::move(title);
    row["menu_count"] = 0;
    return row;
  }
  // A document of another shape yields shared nulls here, so it ends with profile_ok true but
  // empty fields: the flag says that a document was read, not that it describes a shop.
  const Json& metadata = member(member(*document, "rip0014"), "metadata");
  const Json& asset = member(metadata, "asset_data");
  const Json& other = member(metadata, "other_data");

  row["profile_ok"] = true;
  row["offline"] = false;
  const auto name = trimmed_text(member(asset, "name"));
  row["name"] = text_or_null(name);
  row["title"] = name ? *name : title;
  row["description"] = trimmed_text(member(asset, "description")).value_or("");
  auto icon = trimmed_text(member(asset, "icon"));
  if (icon && !is_safe_icon(*icon)) icon.reset();
  row["icon"] = text_or_null(icon);
  const Json& menu = member(other, "menu");
  row["menu_count"] = menu.is_array() ? menu.size() : 0;
  for (const char* key : {"payment_address", "location", "phone", "menu_cid", "order_url", "nostr_pubkey"}) {
    auto value = trimmed_text(member(other, key));
    // Another shop's links open on customers' phones: web pages only; and its
    // menu identifier goes into a gateway address, so only a real identifier.
    if (value && std::string_view(key) == "order_url" && !web_link(*value)) value.reset();
    if (value && std::string_view(key) == "menu_cid" && !is_content_id(*value)) value.reset();
    row[key] = text_or_null(value);
  }
  for (const char* key : {"delivery", "pickup", "zulto_shop"}) {
    const Json& flag = member(other, key);
    // Only a real boolean counts; "true" as a text or 1 as a number reads as false.
    row[key] = flag.is_boolean() ? flag.get<bool>() : false;
  }
  for (const char* key : {"lat", "lon"}) {
    const Json& n = member(other, key);
    row[key] = n.is_number() ? Json(n.get<double>()) : Json(nullptr);
  }
  // Missing translations add no key, unlike the fields above, which are set to null.
  for (const char* code : {"ko", "en", "ja", "zh"}) {
    for (const std::string prefix : {"name_", "description_"}) {
      const std::string key = prefix + code;
      if (auto value = trimmed_text(member(other, key.c_str()))) row[key] = *value;
    }
  }
  return row;
}

// The result can be shorter than `rows` and is in another order, so match entries by asset name
// and not by position.
rt::Task<std::vector<Json>> shop_profiles(std::vector<Json> rows) {
  std::vector<rt::Task<std::optional<Json>>> tasks;
  tasks.reserve(rows.size());
  for (auto& row : rows)
    tasks.push_back(profile_row(std::move(row)));
  auto done = co_await rt::when_all(std::move(tasks));
  std::vector<Json> merged;
  for (auto& row : done) {
    if (row) merged.push_back(std::move(*row));
  }
  std::stable_sort(merged.begin(), merged.end(),
                   [](const Json& a, const Json& b) { return asset_text(a) < asset_text(b); });
  co_return merged;
}

}  // namespace shop
