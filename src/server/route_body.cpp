/*
 * Members are checked in the order the caller lists them and the first misfit ends the walk, so a
 * body with several faults reports one.
 */
#include "server/route_body.h"

#include <string>

#include "common/json.h"

namespace route_body {
namespace {

constexpr std::string_view kPrefix = "Failed to deserialize the JSON body into the target type: ";

server::Response refused(std::string reason) {
  return server::text_response(422, std::string(kPrefix) + reason);
}

}  // namespace

std::optional<server::Response> shape_refusal(const Json& body, std::span<const Member> members) {
  if (!body.is_object()) return refused("expected an object");
  for (const Member& member : members) {
    const auto it = body.find(member.name);
    // An explicit null counts as absent, so an optional null passes with no type check and the
    // route must still expect it.
    if (it == body.end() || it->is_null()) {
      if (member.required) return refused("missing field `" + std::string(member.name) + "`");
      continue;
    }
    const bool fits = member.kind == Kind::Text ? it->is_string() : it->is_number();
    if (!fits)
      return refused("invalid type for `" + std::string(member.name) + "`, expected " +
                     (member.kind == Kind::Text ? "a string" : "a number"));
  }
  return std::nullopt;
}

}  // namespace route_body
