// The phone server's route table as data, and the pure steps the router takes
// on a request head before any handler runs: finding the route of a path and
// method, the group's body limit, decoding a query, recognising a JSON content
// type and a WebSocket upgrade head. Kept apart from the router so each step
// can be tested on its own, and so the table reads as one list in the order
// the routes are added.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "server/phone_http.h"

namespace server {

// Companion (the phone wallet's routes), public, staff and LAN sync routes.
enum class RouteGroup : std::uint8_t { Companion, Public, Staff, Lan };

// What the router decodes from the query before the handler runs.
enum class RouteQuery : std::uint8_t {
  None,
  Map,       // a malformed query refuses the request with 400
  Tolerant,  // a malformed query is handed to the handler as a failure
};

// What the router reads of the body before the handler runs.
enum class RouteBody : std::uint8_t {
  None,
  Json,   // needs a JSON content type (415) and valid JSON (400)
  Bytes,  // the raw bytes
};

struct RouteRow {
  RouteGroup group = RouteGroup::Public;
  std::string_view method;   // "GET" or "POST"; a GET route also answers HEAD
  std::string_view pattern;  // "{name}" one segment, "{*path}" the rest of the path
  std::string_view handler;  // the handler the route reaches, by name
  RouteQuery query = RouteQuery::None;
  RouteBody body = RouteBody::None;
};

// All routes in the order they are added: 9 companion, 51 public, 27 staff and
// 5 LAN rows.
std::span<const RouteRow> phone_route_table();

// The most body bytes a route of the group reads.
std::size_t group_body_limit(RouteGroup group);

struct RouteMatch {
  const RouteRow* row = nullptr;  // none when the path is served but not with this method
  std::string path_value;         // what the braces of the pattern matched, undecoded
  std::string_view allow;         // the methods the path takes, for a 405's "allow"; the index's
  // Every route of the path, whatever its method; the index's.
  const std::vector<const RouteRow*>* path_rows = nullptr;
};

// The routes of a router, looked up by path and method. A literal path wins
// over a pattern.
class RouteIndex {
 public:
  explicit RouteIndex(std::vector<const RouteRow*> rows);
  // Nothing when no route serves the path.
  std::optional<RouteMatch> match(std::string_view method, std::string_view path) const;

 private:
  struct PathRoutes {
    std::vector<const RouteRow*> rows;
    std::string allow;
  };
  static std::optional<std::string> pattern_value(std::string_view pattern, std::string_view path);
  static RouteMatch pick(const PathRoutes& routes, std::string_view method, std::string value);

  std::unordered_map<std::string_view, PathRoutes> literal_;
  std::vector<std::pair<std::string_view, PathRoutes>> patterns_;  // in table order
};

using QueryMap = std::map<std::string, std::string>;

// Percent-decodes one component ("+" a space when `plus_space`); nothing when
// an escape is broken or the bytes are not UTF-8.
std::optional<std::string> percent_decode(std::string_view text, bool plus_space);

// A query string as a map: pieces split at "&", names and values decoded
// (a repeated name keeps its last value, a piece without "=" has an empty
// value, empty pieces are skipped); nothing when a piece cannot be decoded.
std::optional<QueryMap> decode_query(std::string_view query);

// Whether a content type names JSON: "application/json" or "application/<x>+json",
// in any case, with parameters allowed.
bool json_content_type(std::optional<std::string_view> value);

enum class UpgradeHead : std::uint8_t {
  Valid,
  NotUpgrade,  // a plain request: 426 with "upgrade: websocket"
  Bad,         // an upgrade with a missing or wrong key or version: 400
};

// Whether the head asks for a WebSocket: "connection" lists "upgrade",
// "upgrade" is "websocket", "sec-websocket-version" is 13 and
// "sec-websocket-key" is the Base64 form of 16 bytes.
UpgradeHead websocket_upgrade_head(const std::vector<Header>& headers);

}  // namespace server
