// Reading a web address the way browsers do: the WHATWG URL parser for an
// absolute address without a base. The one reader of addresses that outside
// people type (photo addresses, AI endpoints, order addresses).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace weburl {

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
std::optional<ParsedUrl> parse(std::string_view text);

}  // namespace weburl
