// The shape check of a staff route's JSON body, as the HTTP layer words it:
// a body that is not an object, lacks a required member or has a member of
// the wrong type is refused with 422 and a plain-text reason before the route
// looks at who is asking. Members not listed are ignored.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "common/core.h"
#include "server/phone_http.h"

namespace route_body {

enum class Kind : std::uint8_t { Text, Number };

struct Member {
  std::string_view name;
  Kind kind;
  bool required;  // an optional member may be absent or null
};

// The 422 answer, or nothing when `body` has the shape.
std::optional<server::Response> shape_refusal(const Json& body, std::span<const Member> members);

}  // namespace route_body
