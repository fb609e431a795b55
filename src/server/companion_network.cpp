/*
 * Builds the JSON snapshot of the local node's chain, peers and hash rate that answers one phone
 * request. Control runs through snapshot: the chain state is fetched first and checked as a whole,
 * and only then are the peers and mining figures asked for, whose failure turns into null fields.
 * peers_of counts the peer list by the class that transport gives each entry, and transport falls
 * back on the address when the node names no known class. Nothing is kept between requests.
 */
#include "server/companion_network.h"

#include <chrono>
#include <cmath>
#include <map>

#include <boost/asio/ip/address.hpp>

#include "common/json.h"

namespace companion::network {
namespace {

// A reader that keeps JSON numbers as doubles holds each whole number below this limit exactly.
constexpr std::uint64_t kBelow2To53 = std::uint64_t{1} << 53;
constexpr std::size_t kMaxPeers = 10'000;

constexpr std::string_view kClasses[] = {"i2p", "ipv4", "ipv6", "onion", "unknown"};

// "a.b.c.d:port" or "[v6]:port" with a decimal port of 0..65535.
std::string_view socket_family(std::string_view text) {
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return {};
  const std::string_view port = text.substr(colon + 1);
  // Five digits at most keep value under 100000, so it cannot overflow before the range test.
  if (port.empty() || port.size() > 5) return {};
  unsigned value = 0;
  for (const char c : port) {
    if (c < '0' || c > '9') return {};
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 65535) return {};
  std::string_view host = text.substr(0, colon);
  boost::system::error_code ec;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
    boost::asio::ip::make_address_v6(std::string(host), ec);
    return ec ? std::string_view() : std::string_view("ipv6");
  }
  // An IPv6 address without brackets lands here too: "2001:db8::5" splits into port "5" and host
  // "2001:db8:", which is no IPv4 address, so the result is empty.
  boost::asio::ip::make_address_v4(std::string(host), ec);
  return ec ? std::string_view() : std::string_view("ipv4");
}

// Takes whole numbers only, whether the parser stored them signed or unsigned: 5 passes, while -1,
// 5.0, 2^53 and a missing member give nothing.
std::optional<std::uint64_t> count_below_2_53(const Json* value) {
  if (value == nullptr) return std::nullopt;
  std::uint64_t v = 0;
  if (value->is_number_unsigned()) {
    v = value->get<std::uint64_t>();
  } else if (value->is_number_integer() && value->get<std::int64_t>() >= 0) {
    v = static_cast<std::uint64_t>(value->get<std::int64_t>());
  } else {
    return std::nullopt;
  }
  if (v >= kBelow2To53) return std::nullopt;
  return v;
}

// A missing key and a non-object both give a null pointer, so callers test once; a key holding
// JSON null still gives a pointer. It points into object and is valid no longer than that.
const Json* member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// The node's chain state passes every check, or nothing of it is shown.
bool chain_state_sane(const Json& info) {
  const Json* chain = member(info, "chain");
  if (chain == nullptr || !(*chain == "main" || *chain == "test" || *chain == "regtest")) return false;
  const auto blocks = count_below_2_53(member(info, "blocks"));
  const auto headers = count_below_2_53(member(info, "headers"));
  if (!blocks || !headers || *headers < *blocks) return false;
  const Json* best = member(info, "bestblockhash");
  // get_ref throws on another type, so the string test has to come first.
  if (best == nullptr || !best->is_string()) return false;
  const auto& hash = best->get_ref<const std::string&>();
  if (hash.size() != 64 || !std::ranges::all_of(hash, [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
      }))
    return false;
  const Json* ibd = member(info, "initialblockdownload");
  if (ibd == nullptr || !ibd->is_boolean()) return false;
  const Json* progress = member(info, "verificationprogress");
  if (progress == nullptr || !progress->is_number()) return false;
  const double p = progress->get<double>();
  return std::isfinite(p) && p >= 0 && p <= 1;
}

// One peer without a boolean "inbound" turns the whole result into null, so partial counts are not
// shown. An empty list is valid and gives zeros.
Json peers_of(const Json& list) {
  if (!list.is_array() || list.size() > kMaxPeers) return nullptr;
  std::size_t inbound = 0;
  std::map<std::string, std::size_t> by_class;
  for (const Json& peer : list) {
    const Json* in = member(peer, "inbound");
    if (in == nullptr || !in->is_boolean()) return nullptr;
    if (in->get<bool>()) ++inbound;
    ++by_class[transport(peer)];
  }
  Json transports = Json::array();
  // The map is ordered by name, so the transports come out sorted, and their counts add up to
  // "total".
  for (const auto& [name, count] : by_class) {
    Json one = Json::object();
    one["network"] = name;
    one["count"] = count;
    transports.push_back(std::move(one));
  }
  Json peers = Json::object();
  peers["total"] = list.size();
  peers["inbound"] = inbound;
  peers["outbound"] = list.size() - inbound;
  peers["transports"] = std::move(transports);
  return peers;
}

}  // namespace

std::string transport(const Json& peer) {
  if (peer.is_object()) {
    if (const auto it = peer.find("network"); it != peer.end() && it->is_string()) {
      const auto& named = it->get_ref<const std::string&>();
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
  // The suffix may stand before a port or end the text: "abc.onion:80" matches through host,
  // "abc.onion" through whole.
  const auto ends = [&](std::string_view suffix) { return host.ends_with(suffix) || whole.ends_with(suffix); };
  if (ends(".onion")) return "onion";
  if (ends(".b32.i2p")) return "i2p";
  if (const auto family = socket_family(whole); !family.empty()) return std::string(family);
  return "unknown";
}

std::int64_t now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) return 0;
  return std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
}

rt::Task<server::Response> snapshot(ChainRpc node) {
  const auto info = co_await rpc(node, "getblockchaininfo", Json::array());
  if (!info) co_return response(fail(info.error()));
  // Past this check the info->at calls below cannot throw, since each member they read was found
  // present.
  if (!chain_state_sane(*info)) co_return response(fail(std::string(kIncomplete)));

  // The peers and the hash rate are extras: without them the snapshot still stands.
  const auto peers = co_await node("getpeerinfo", Json::array());
  const auto mining = co_await node("getmininginfo", Json::array());
  Json hashrate = nullptr;
  if (mining) {
    const Json* rate = member(*mining, "networkhashps");
    if (rate != nullptr && rate->is_number() && std::isfinite(rate->get<double>()) && rate->get<double>() >= 0)
      hashrate = rate->get<double>();
  }

  Json body = Json::object();
  body["version"] = 1;
  body["chain"] = info->at("chain");
  body["height"] = info->at("blocks");
  body["headers"] = info->at("headers");
  body["bestBlockHash"] = info->at("bestblockhash");
  body["syncing"] = info->at("initialblockdownload");
  body["progress"] = info->at("verificationprogress");
  body["hashrate"] = std::move(hashrate);
  // A failed call and a malformed list look the same to the phone: null.
  body["peers"] = peers ? peers_of(*peers) : Json(nullptr);
  body["observedAt"] = now_ms();
  body["scope"] = "local-node-peers";
  co_return response(body);
}

}  // namespace companion::network
