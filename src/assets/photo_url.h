// Reading a photo's web address the way browsers do (the WHATWG URL parser
// for an absolute address without a base), and the narrow form the desk
// accepts for downloading a photo: HTTPS on port 443, no credentials, no
// fragment.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace upload {

inline constexpr std::string_view kPhotoUrlUnreadable = "사진 HTTPS 주소를 확인해 주세요.";
inline constexpr std::string_view kPhotoUrlRefused =
    "인증정보 없는 공개 HTTPS 사진 주소(443 포트)를 사용해 주세요.";
inline constexpr std::size_t kPhotoUrlMaxBytes = 2048;

// An address as the URL parser leaves it: scheme and host lower-cased, a host
// in its ASCII form (IPv4 hosts in dotted decimal, IPv6 hosts in brackets),
// the scheme's default port removed, everything percent-encoded.
struct ParsedUrl {
  std::string scheme;
  std::string username;
  std::string password;
  std::optional<std::string> host;    // absent for an address without an authority
  std::optional<std::uint16_t> port;  // absent when not given or the default
  bool opaque_path = false;           // "mailto:x": the path is one text
  std::vector<std::string> path;      // segments; opaque_path: one element
  std::optional<std::string> query;
  std::optional<std::string> fragment;
  bool host_ipv4 = false;
  bool host_ipv6 = false;

  // The address serialized as browsers show it (their "href").
  std::string href() const;
  // The path and query, as sent in the request line.
  std::string target() const;
};

// The parsed address, or nullopt where a browser's URL parser fails.
std::optional<ParsedUrl> parse_url(std::string_view text);

// A photo address the desk may download: parsed, and then HTTPS, port 443
// given or implied, no user name or password, no fragment, at most 2,048 bytes
// as received. kPhotoUrlUnreadable when it does not parse (whatever its
// length), else kPhotoUrlRefused.
std::expected<ParsedUrl, std::string> photo_url(std::string_view text);

}  // namespace upload
