/*
 * Turns a parsed JSON body into typed values, or into a ready 422 answer that the route can return
 * as it is. The readers share one lookup and one refusal builder and stop at the first misfit, so
 * the answer names a single field. The repeated-key check works on the raw text instead, following
 * the parser's events with a stack of open containers.
 */
#include "server/body_fields.h"

#include <set>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/json_in.h"
#include "common/jsonnum.h"

namespace body_fields {
namespace {

std::unexpected<server::Response> refuse(std::string why) {
  return std::unexpected(server::text_response(422, "Unreadable JSON body: " + why));
}

// The pointer looks into `body`, so it is good only while that value lives unchanged. A body that
// is not an object has no members to find and reads as a missing field.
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
  // Null counts as absent here, while a value of the wrong type is still refused rather than
  // dropped.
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

bool has_repeated_key(std::string_view raw, std::string_view nested) {
  struct Frame {
    bool object = false;
    bool watched = false;
    std::set<std::string> keys;
    std::string last_key;
  };
  std::vector<Frame> frames;
  bool repeated = false;
  const auto callback = [&](int, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
      case Json::parse_event_t::array_start: {
        Frame frame;
        frame.object = event == Json::parse_event_t::object_start;
        // Judged before the push, so `frames` still holds only the parents. With `nested` "shop",
        // {"shop":{"a":1,"a":2}} is caught, but {"shop":[{"a":1,"a":2}]} is not: the array's frame
        // makes the depth two.
        frame.watched = frame.object && (frames.empty() || (frames.size() == 1 && frames.back().object &&
                                                            frames.back().last_key == nested));
        frames.push_back(std::move(frame));
        break;
      }
      case Json::parse_event_t::object_end:
      case Json::parse_event_t::array_end:
        if (!frames.empty()) frames.pop_back();
        break;
      case Json::parse_event_t::key:
        if (!frames.empty() && frames.back().object && parsed.is_string()) {
          Frame& frame = frames.back();
          // Kept for unwatched objects too; the next container to open reads it to learn which
          // member it belongs to.
          frame.last_key = parsed.get<std::string>();
          if (frame.watched && !frame.keys.insert(frame.last_key).second) repeated = true;
        }
        break;
      case Json::parse_event_t::value:
        break;
    }
    return true;
  };
  if (!json_in::shallow_enough(raw)) return true;
  // With exceptions off, malformed text comes back as a discarded value, which counts as repeated
  // below.
  const Json reparsed = Json::parse(raw, callback, false);
  return repeated || reparsed.is_discarded();
}

}  // namespace body_fields
