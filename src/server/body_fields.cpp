#include "server/body_fields.h"

#include <nlohmann/json.hpp>

#include "common/jsonnum.h"

namespace body_fields {
namespace {

std::unexpected<server::Response> refuse(std::string why) {
  return std::unexpected(server::text_response(422, "Unreadable JSON body: " + why));
}

const Json* member(const Json& body, const char* key) {
  auto it = body.find(key);
  return it == body.end() ? nullptr : &*it;
}

}  // namespace

Field<void> object(const Json& body) {
  if (!body.is_object()) return refuse("expected an object");
  return {};
}

Field<std::string> text(const Json& body, const char* key) {
  const Json* v = member(body, key);
  if (!v) return refuse(std::string("missing field `") + key + "`");
  if (!v->is_string()) return refuse(std::string("field `") + key + "` is not a string");
  return v->get<std::string>();
}

Field<std::optional<std::string>> opt_text(const Json& body, const char* key) {
  const Json* v = member(body, key);
  if (!v || v->is_null()) return std::optional<std::string>();
  if (!v->is_string()) return refuse(std::string("field `") + key + "` is not a string");
  return std::optional<std::string>(v->get<std::string>());
}

Field<std::int64_t> whole(const Json& body, const char* key) {
  const Json* v = member(body, key);
  if (!v) return refuse(std::string("missing field `") + key + "`");
  const auto n = jsonnum::as_i64(*v);
  if (!n) return refuse(std::string("field `") + key + "` is not a 64-bit whole number");
  return *n;
}

Field<std::optional<std::int64_t>> opt_whole(const Json& body, const char* key) {
  const Json* v = member(body, key);
  if (!v || v->is_null()) return std::optional<std::int64_t>();
  const auto n = jsonnum::as_i64(*v);
  if (!n) return refuse(std::string("field `") + key + "` is not a 64-bit whole number");
  return std::optional<std::int64_t>(*n);
}

Field<Json> any(const Json& body, const char* key) {
  const Json* v = member(body, key);
  if (!v) return refuse(std::string("missing field `") + key + "`");
  return *v;
}

}  // namespace body_fields
