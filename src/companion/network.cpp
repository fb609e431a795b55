/*
 * Gives a peer one of the names in kClasses, judged from its JSON. transport trusts a recognised
 * "network" field first, then looks at the ending of "addr", and last has socket_family parse the
 * address as a numeric one; what none of these can place is "unknown".
 */
#include "companion/network.h"

#include <boost/asio/ip/address.hpp>
#include <nlohmann/json.hpp>

namespace companion::network {
namespace {

constexpr std::string_view kClasses[] = {"i2p", "ipv4", "ipv6", "onion", "unknown"};

// "a.b.c.d:port" or "[v6]:port" with a decimal port of 0..65535.
std::string_view socket_family(std::string_view text) {
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return {};
  const std::string_view port = text.substr(colon + 1);
  // At most five digits keep the value at 99999 or less, so the sum cannot overflow; 65536 is then
  // refused below.
  if (port.empty() || port.size() > 5) return {};
  unsigned value = 0;
  for (const char c : port) {
    if (c < '0' || c > '9') return {};
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 65535) return {};
  std::string_view host = text.substr(0, colon);
  boost::system::error_code ec;
  // Only a bracketed host is tried as IPv6: "[::1]:8333" gives "ipv6", while a bare "::1" splits
  // into host ":" and port "1" and fails as IPv4.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
    boost::asio::ip::make_address_v6(std::string(host), ec);
    return ec ? std::string_view() : std::string_view("ipv6");
  }
  boost::asio::ip::make_address_v4(std::string(host), ec);
  return ec ? std::string_view() : std::string_view("ipv4");
}

}  // namespace

std::string transport(const Json& peer) {
  if (peer.is_object()) {
    if (const auto it = peer.find("network"); it != peer.end() && it->is_string()) {
      const auto& named = it->get_ref<const std::string&>();
      // A name outside the list is no error; the address decides instead.
      for (const auto name : kClasses)
        if (named == name) return named;
    }
  }
  std::string addr;
  if (peer.is_object())
    if (const auto it = peer.find("addr"); it != peer.end() && it->is_string())
      addr = it->get<std::string>();
  const std::string_view whole = addr;
  const auto colon = whole.rfind(':');
  const std::string_view host = colon == std::string_view::npos ? whole : whole.substr(0, colon);
  const auto ends = [&](std::string_view suffix) { return host.ends_with(suffix) || whole.ends_with(suffix); };
  if (ends(".onion")) return "onion";
  if (ends(".b32.i2p")) return "i2p";
  if (const auto family = socket_family(whole); !family.empty()) return std::string(family);
  return "unknown";
}

}  // namespace companion::network
