// One phone request and its answer as the router, the gates and the route
// handlers see them, free of the HTTP library: the serve task (phone_serve)
// turns each request read from a socket into a Request and writes the
// Response back; the sealed route builds inner requests of the same kind.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace server {

struct Header {
  std::string name;  // as sent; compared case-insensitively
  std::string value;
};

// The client's socket address as the server recorded it.
struct Peer {
  std::string ip;  // "127.0.0.1", "192.168.0.20", "::1" (no brackets, no zone)
  std::uint16_t port = 0;
};

struct Request {
  std::string method;  // "GET", "POST", "HEAD", ...
  std::string target;  // the request target as sent (origin form or absolute)
  std::vector<Header> headers;
  std::string body;
  // The connection's client address; none on requests built inside the
  // program (the sealed route's inner requests).
  std::optional<Peer> peer;
  // Markers a request may carry.
  bool sealed_inner = false;          // opened from a sealed envelope
  bool local_wallet_publish = false;  // the desk's own web view publishing without a token
  // An inner request carries the inside/outside verdict of the outer request
  // that brought it (true = outside); the gates use it instead of judging the
  // inner request's copied Host alone.
  std::optional<bool> outer_outside;
  // The serve task's inside/outside verdict on this request (true =
  // outside), judged once as its head arrived; from_outside reads it.
  std::optional<bool> outside;
};

struct Response {
  unsigned status = 200;
  std::vector<Header> headers;
  std::string body;
  // What the answer keeps until it has been sent (or its connection ended):
  // a route that bounds how many of its answers exist at once holds its
  // permit here, since a slow reader keeps the body in memory that long.
  std::shared_ptr<const void> hold;
};

// The first value of header `name` (case-insensitive), if present.
std::optional<std::string_view> first_header(const std::vector<Header>& headers, std::string_view name);
// How often header `name` occurs.
std::size_t header_count(const std::vector<Header>& headers, std::string_view name);
// The path part of a request target without its query; "/" for an empty path.
std::string_view request_path(std::string_view target);
// The query part after the first "?", if any.
std::optional<std::string_view> request_query(std::string_view target);

// Small answer builders.
Response text_response(unsigned status, std::string_view text);  // text/plain; charset=utf-8
Response json_response(unsigned status, std::string body);       // application/json
Response empty_response(unsigned status);

}  // namespace server
