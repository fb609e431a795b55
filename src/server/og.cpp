/*
 * Serves the two customer-facing pages with their link previews filled in. A route handler copies
 * the shop settings or the offer out of the shared state under its lock, works out the base
 * address from the tunnel or the request headers, and hands both with the request path to the text
 * functions. Those pick a title, description, image and page address out of the JSON, build the
 * meta lines, and splice them into the embedded page. Text travels raw until the meta lines or
 * title are written, where it is clipped and then escaped once. Missing or unusable data shortens
 * the preview or leaves the page as embedded; it does not fail the request.
 */
#include "server/og.h"

#include <cstdint>
#include <utility>

#include "common/json.h"
#include "common/text.h"
#include "host/tunnel.h"
#include "server/order_routes.h"
#include "server/phone_files.h"

namespace server {
namespace og {
namespace {

// One Unicode scalar of valid UTF-8 at `i`: its value and its length. Bytes
// that do not start a sequence count as one character of their own, so a
// damaged text never stalls the walk.
std::pair<char32_t, std::size_t> next_char(std::string_view s, std::size_t i) {
  // `i` must be below s.size(); both callers loop on that condition.
  const auto b = static_cast<unsigned char>(s[i]);
  std::size_t len = 1;
  char32_t cp = b;
  if (b >= 0xF0 && b < 0xF8) {
    len = 4;
    cp = b & 0x07;
  } else if (b >= 0xE0) {
    // Bytes from 0xF8 up also land here and get length 1, as do stray continuation bytes by
    // default, so they leave through the single-byte return below.
    len = b < 0xF0 ? 3 : 1;
    cp = b & 0x0F;
  } else if (b >= 0xC0) {
    len = 2;
    cp = b & 0x1F;
  }
  // A sequence cut off by the end of the text is taken as one byte, which keeps the reads below
  // inside `s`.
  if (len == 1 || i + len > s.size()) return {b, 1};
  for (std::size_t k = 1; k < len; ++k) {
    const auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) return {b, 1};
    // Each continuation byte adds six bits: for C3 A9 the lead leaves 3, and (3 << 6) | 0x29 gives
    // 0xE9, "é".
    cp = (cp << 6) | (c & 0x3F);
  }
  return {cp, len};
}

// A host with an optional port: letters, digits, "-", "." and ":" only, so
// nothing in it can leave the attribute or point the preview elsewhere.
bool plain_host(std::string_view host) {
  // 253 is the longest a DNS name can be in text form; here the port counts toward it too.
  if (host.empty() || host.size() > 253) return false;
  for (const char c : host) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '.' || c == ':';
    if (!ok) return false;
  }
  return true;
}

std::optional<std::string> from_public(std::string_view address) {
  std::string_view trimmed = text::trim(address);
  while (trimmed.ends_with('/')) trimmed.remove_suffix(1);
  if (!trimmed.starts_with("https://") && !trimmed.starts_with("http://")) return std::nullopt;
  std::string_view host = trimmed.substr(trimmed.find("://") + 3);
  if (const auto more = host.find("://"); more != std::string_view::npos) host = host.substr(0, more);
  if (!plain_host(host)) return std::nullopt;
  return std::string(trimmed);
}

// Gives an empty string for a non-object, a missing key and a non-string value alike, so callers
// need only one emptiness test and wrongly typed settings cannot throw.
std::string text_of(const Json& object, std::string_view key) {
  if (!object.is_object()) return {};
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return {};
  return std::string(text::trim(it->get_ref<const std::string&>()));
}

// "/ipfs/<cid>" or "/ipfs/<cid>/<file>" for a shop icon, or none.
std::optional<std::string> icon_path(std::string_view icon) {
  const auto slash = icon.find('/');
  if (slash == std::string_view::npos) {
    if (!cid_v0(icon)) return std::nullopt;
    return "/ipfs/" + std::string(icon);
  }
  const std::string_view cid = icon.substr(0, slash);
  const std::string_view file = icon.substr(slash + 1);
  // Only the first slash splits the icon, so a second one stays in `file` and fails the character
  // check below: one file directly under the identifier is the deepest path accepted.
  if (!cid_v0(cid) || file.empty() || file.size() > 40 || file.find("..") != std::string_view::npos)
    return std::nullopt;
  for (const char c : file) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '_' || c == '-';
    if (!ok) return std::nullopt;
  }
  return "/ipfs/" + std::string(cid) + "/" + std::string(file);
}

// Writes `content` as it is, so the caller must have passed any outside text through attr() first.
void meta(std::string& out, std::string_view kind, std::string_view key, std::string_view content, bool indent) {
  if (indent) out += "    ";
  out += "<meta ";
  out += kind;
  out += "=\"";
  out += key;
  out += "\" content=\"";
  out += content;
  out += "\" />\n";
}

}  // namespace

std::optional<std::string> base_from(const std::optional<std::string>& public_address,
                                     const std::optional<std::string>& host,
                                     const std::optional<std::string>& proto) {
  // A public address that is not usable does not end the search; the host header is tried next.
  if (public_address) {
    if (auto base = from_public(*public_address)) return base;
  }
  if (!host) return std::nullopt;
  const std::string_view h = text::trim(*host);
  if (!plain_host(h)) return std::nullopt;
  std::string scheme = "https";
  if (h.starts_with("localhost") || h.starts_with("127.") || h.starts_with("192.168.") || h.starts_with("10."))
    scheme = "http";
  // A forwarded protocol overrides the guess from the host, but only when it is exactly http or
  // https; other values are ignored.
  if (proto) {
    const std::string p = text::ascii_lower(text::trim(*proto));
    if (p == "http" || p == "https") scheme = p;
  }
  return scheme + "://" + std::string(h);
}

// Counts code points rather than bytes, so a Korean character is never split. The ellipsis comes
// on top of the limit: with limit 3, "abc" stays whole and "abcd" becomes "abc…".
std::string clip(std::string_view input, std::size_t limit) {
  const std::string_view trimmed = text::trim(input);
  std::size_t i = 0;
  std::size_t count = 0;
  while (i < trimmed.size() && count < limit) {
    i += next_char(trimmed, i).second;
    ++count;
  }
  if (i >= trimmed.size()) return std::string(trimmed);
  return std::string(trimmed.substr(0, i)) + "\u2026";
}

std::string attr(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (std::size_t i = 0; i < input.size();) {
    const auto [cp, len] = next_char(input, i);
    const std::string_view piece = input.substr(i, len);
    // Advance before the switch: its `continue` statements go straight to the next loop round, and
    // would repeat the same character forever otherwise.
    i += len;
    switch (cp) {
      case '\t':
      case '\n':
      case '\r':
        out += ' ';
        continue;
      case '"':
        out += "&quot;";
        continue;
      case '&':
        out += "&amp;";
        continue;
      case '\'':
        out += "&#39;";
        continue;
      case '<':
        out += "&lt;";
        continue;
      case '>':
        out += "&gt;";
        continue;
      default:
        break;
    }
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) continue;
    out += piece;
  }
  return out;
}

bool cid_v0(std::string_view s) {
  if (s.size() != 46 || !s.starts_with("Qm")) return false;
  for (const char c : s) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum || c == '0' || c == 'O' || c == 'I' || c == 'l') return false;
  }
  return true;
}

// Unlisted characters are dropped, not encoded; "%" is kept so that queries already
// percent-encoded survive. The limit counts kept characters. The leading slash is tested after
// filtering, so "<b>/x" filters to "b/x" and ends as "/".
std::string safe_path_q(std::string_view path_query) {
  static constexpr std::string_view kExtra = "/?=&-_.~%";
  std::string out;
  for (const char c : path_query) {
    if (out.size() >= 200) break;
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      kExtra.find(c) != std::string_view::npos;
    if (keep) out += c;
  }
  if (out.empty() || out.front() != '/') return "/";
  return out;
}

std::string tags(std::string_view title, std::string_view description, const std::optional<std::string>& image,
                 const std::optional<std::string>& page_url) {
  // Clip first, then escape: the other way round, the limit would count entity letters and could
  // cut "&amp;" in half.
  const std::string desc = attr(clip(description, 110));
  std::string out;
  meta(out, "property", "og:type", "website", false);
  meta(out, "property", "og:title", attr(clip(title, 60)), true);
  meta(out, "property", "og:description", desc, true);
  meta(out, "name", "description", desc, true);
  if (page_url) meta(out, "property", "og:url", attr(*page_url), true);
  if (image) meta(out, "property", "og:image", attr(*image), true);
  meta(out, "name", "twitter:card", image ? "summary_large_image" : "summary", true);
  // Indents the closing marker, which follows the block directly; likewise the first meta line has
  // no indent because it continues the opening marker's line.
  out += "    ";
  return out;
}

// Both markers stay in the page and only the text between them is replaced. Since the two cannot
// overlap, `open < close` is enough to keep the length from going below zero. `block` goes in
// verbatim and must already be escaped, while `title` is clipped and escaped here.
std::string inject(std::string_view page, std::string_view title, std::string_view block) {
  std::string out(page);
  const auto open = out.find(kOpen);
  const auto close = out.find(kClose);
  if (open != std::string::npos && close != std::string::npos && open < close) {
    const std::size_t from = open + kOpen.size();
    out.replace(from, close - from, block);
  }
  if (!text::is_blank(title)) {
    static constexpr std::string_view kTitle = "<title>";
    const auto start = out.find(kTitle);
    const auto end = out.find("</title>");
    if (start != std::string::npos && end != std::string::npos && start < end) {
      const std::size_t from = start + kTitle.size();
      // Only the start of "<title>" must come first; a "</title>" inside the
      // opening tag's own text cannot happen, so `end` is past `from` here.
      if (end >= from) out.replace(from, end - from, attr(clip(title, 60)));
    }
  }
  return out;
}

// The name decides whether there is a preview at all: without it the page is returned unchanged,
// even if a description is set. Image and page address need a base, since preview links must be
// absolute; an unusable icon drops only the image.
std::string customer(std::string_view page, const Json& shop, const std::optional<std::string>& base,
                     std::string_view path_query) {
  const std::string name = text_of(shop, "name");
  if (name.empty()) return std::string(page);
  std::string description = text_of(shop, "description");
  if (description.empty()) description = kDefaultDescription;
  std::optional<std::string> image;
  std::optional<std::string> page_url;
  if (base) {
    if (auto path = icon_path(text_of(shop, "icon"))) image = *base + *path;
    page_url = *base + safe_path_q(path_query);
  }
  return inject(page, name, tags(name, description, image, page_url));
}

std::string buy(std::string_view page, const std::optional<Json>& offer, const std::optional<std::string>& base,
                std::string_view path_query) {
  if (!offer) return std::string(page);
  const std::string asset = text_of(*offer, "asset");
  if (asset.empty()) return std::string(page);
  std::int64_t qty = 1;
  if (const auto it = offer->find("qty"); it != offer->end()) {
    // Unsigned numbers count as integers here too, and a huge one would wrap in this conversion;
    // the next check sets it back to 1.
    if (it->is_number_integer()) qty = it->get<std::int64_t>();
    // A whole number above the signed range is not a quantity anyone offers.
    if (it->is_number_unsigned() && it->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) qty = 1;
  }
  // Quantities of one or less show the asset alone; 3 of "ROCK" reads "3 × ROCK".
  const std::string title = qty > 1 ? std::to_string(qty) + " × " + asset : asset;
  const std::string shop = text_of(*offer, "shop");
  const std::string description =
      shop.empty() ? std::string(kBuyDescription) : shop + " · " + std::string(kBuyDescription);
  std::optional<std::string> image;
  std::optional<std::string> page_url;
  if (base) {
    // The type test has to come before get_ref, which throws on a non-string.
    if (const auto it = offer->find("image"); it != offer->end() && it->is_string() && cid_v0(it->get_ref<const std::string&>()))
      image = *base + "/ipfs/" + it->get<std::string>();
    page_url = *base + safe_path_q(path_query);
  }
  return inject(page, title, tags(title, description, image, page_url));
}

}  // namespace og

namespace {

// Refuses the whole value when it holds a control byte other than tab or a byte outside ASCII, so
// such a header counts as absent.
std::optional<std::string> header_text(const std::vector<Header>& headers, std::string_view name) {
  const auto value = first_header(headers, name);
  if (!value) return std::nullopt;
  for (const char c : *value) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x80 || b == 0x7F || (b < 0x20 && b != '\t')) return std::nullopt;
  }
  return std::string(*value);
}

// The target's path with its query; `fallback` when the target has no path.
std::string path_and_query(std::string_view target, std::string_view fallback) {
  if (target.empty() || target.front() == '?') return std::string(fallback);
  std::string out(request_path(target));
  if (const auto query = request_query(target)) {
    out += '?';
    out += *query;
  }
  return out;
}

Response page_answer(std::string body) {
  Response answer;
  answer.status = 200;
  answer.headers.push_back({"content-type", "text/html; charset=utf-8"});
  answer.body = std::move(body);
  return answer;
}

}  // namespace

std::optional<std::string> og_base(const std::vector<Header>& headers) {
  std::optional<std::string> public_address;
  const Json tunnel = tunnel::public_base("", 0);
  if (tunnel.value("public", false) == true) {
    if (const auto it = tunnel.find("base"); it != tunnel.end() && it->is_string()) public_address = it->get<std::string>();
  }
  return og::base_from(public_address, header_text(headers, "host"), header_text(headers, "x-forwarded-proto"));
}

rt::Task<Response> customer_page(const ServerState& state, Request request, order_routes::RouteInputs) {
  Json shop = Json::object();
  // The settings are copied and the lock is released at the end of this statement, before the page
  // is built. If the lock fails, `shop` stays an empty object and the page goes out without a shop
  // preview.
  if (auto held = state.shop->lock()) shop = **held;
  const std::string path = path_and_query(request.target, "/");
  const auto base = og_base(request.headers);
  co_return page_answer(og::customer(phone_files::file("/customer.html").value_or(""), shop, base, path));
}

rt::Task<Response> buy_page(const ServerState& state, Request request, order_routes::RouteInputs inputs) {
  std::string id;
  if (inputs.query) {
    if (const auto it = inputs.query->find("id"); it != inputs.query->end()) id = it->second;
  }
  // Stays empty when the lock fails or the id is not published, and og::buy then returns the page
  // unchanged.
  std::optional<Json> offer;
  if (auto held = state.offers->lock()) {
    if (const auto it = (*held)->find(id); it != (*held)->end()) offer = it->second;
  }
  const std::string path = path_and_query(request.target, "/buy");
  const auto base = og_base(request.headers);
  co_return page_answer(og::buy(phone_files::file("/buy.html").value_or(""), offer, base, path));
}

}  // namespace server
