#include "assistant/ai_endpoint.h"

#include <arpa/inet.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>

#include "common/text.h"
#include "common/weburl.h"

namespace ai_endpoint {
namespace {

constexpr std::size_t kMaxBase = 2048;
constexpr std::size_t kMaxModel = 200;
constexpr std::size_t kMaxKey = 4096;

// The code point starting at s[i] and its length; a broken sequence reads as
// its first byte alone, so a stray byte is never taken for white space.
std::pair<char32_t, std::size_t> decode_at(std::string_view s, std::size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) return {b, 1};
  std::size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
  if (n == 0 || i + n > s.size()) return {0xFFFD, 1};
  char32_t c = b & (0x7F >> n);
  for (std::size_t k = 1; k < n; ++k) {
    const auto t = static_cast<unsigned char>(s[i + k]);
    if ((t & 0xC0) != 0x80) return {0xFFFD, 1};
    c = (c << 6) | (t & 0x3F);
  }
  return {c, n};
}

// Length of the code point that ends at s[end - 1].
std::size_t back_length(std::string_view s, std::size_t end) {
  std::size_t start = end - 1;
  while (start > 0 && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80)
    --start;
  const auto [c, n] = decode_at(s, start);
  return start + n == end ? n : 1;
}

std::atomic<std::int64_t> g_cap_ms{-1};

}  // namespace

std::string_view trim(std::string_view s) {
  while (!s.empty()) {
    const auto [c, n] = decode_at(s, 0);
    if (!text::is_white_space(c)) break;
    s.remove_prefix(n);
  }
  while (!s.empty()) {
    const std::size_t n = back_length(s, s.size());
    const auto [c, m] = decode_at(s, s.size() - n);
    if (m != n || !text::is_white_space(c)) break;
    s.remove_suffix(n);
  }
  return s;
}

bool has_control(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto [c, n] = decode_at(s, i);
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
    i += n;
  }
  return false;
}

bool local_host(std::string_view host) {
  if (host == "localhost") return true;
  while (!host.empty() && (host.front() == '[' || host.front() == ']'))
    host.remove_prefix(1);
  while (!host.empty() && (host.back() == '[' || host.back() == ']'))
    host.remove_suffix(1);
  const std::string text(host);
  std::array<unsigned char, 16> a{};
  if (inet_pton(AF_INET, text.c_str(), a.data()) == 1) {
    return a[0] == 10 || a[0] == 127 || (a[0] == 172 && (a[1] & 0xF0) == 16) || (a[0] == 192 && a[1] == 168);
  }
  if (inet_pton(AF_INET6, text.c_str(), a.data()) == 1) {
    static constexpr std::array<unsigned char, 16> kLoopback{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return a == kLoopback || (a[0] & 0xFE) == 0xFC;
  }
  return false;
}

std::expected<std::string, std::string> validate(std::string_view base, std::string_view model,
                                                 std::string_view key) {
  const auto fail = [](std::string_view text) { return std::unexpected(std::string(text)); };
  if (base.size() > kMaxBase || has_control(base)) return fail(kBadBase);
  if (model.size() > kMaxModel || trim(model).empty() || has_control(model)) return fail(kBadModel);
  if (key.size() > kMaxKey || has_control(key)) return fail(kBadKey);
  const auto url = weburl::parse(trim(base));
  if (!url) return fail(kBadBase);
  if (!url->username.empty() || !url->password.empty() || url->query || url->fragment || !url->host ||
      url->host->empty() || url->port == std::uint16_t{0}) {
    return fail(kBadParts);
  }
  const bool secure = url->scheme == "https";
  const bool local_plain = url->scheme == "http" && local_host(*url->host) && trim(key).empty();
  if (!secure && !local_plain) return fail(kPlainHttp);
  std::string out = url->href();
  while (!out.empty() && out.back() == '/')
    out.pop_back();
  return out;
}

std::chrono::milliseconds limit(std::chrono::milliseconds nominal) {
  const auto cap = g_cap_ms.load();
  if (cap >= 0 && nominal.count() > cap) return std::chrono::milliseconds(cap);
  return nominal;
}

void set_limit_cap(std::optional<std::chrono::milliseconds> cap) {
  g_cap_ms.store(cap ? cap->count() : -1);
}

std::expected<https::Client, std::string> client() {
  https::Options options;
  options.timeout = limit(kRequestLimit);
  options.connect_timeout = limit(kConnectLimit);
  options.follow_redirects = false;
  options.max_body = https::kTextBodyCap;
  options.plain_http_host = [](std::string_view host) { return local_host(host); };
  auto built = https::build(std::move(options));
  if (!built) return std::unexpected(std::string(kNoClient));
  return std::move(*built);
}

}  // namespace ai_endpoint
