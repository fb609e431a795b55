// Reading a route's typed JSON body: each member the route declares, with its
// type checked, before the route does anything. A body that does not fit is
// refused with a plain-text 422, as the router refuses bodies it cannot parse,
// so such a request never reaches the route's own work.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "common/core.h"
#include "server/phone_http.h"

namespace body_fields {

// Whether the body object, or its object member `nested`, names a member
// twice (the parsed value keeps only the last one, so the raw text is read
// again); also true for a text that is not JSON or nests too deep to read.
bool has_repeated_key(std::string_view raw, std::string_view nested);

template <class T>
using Field = std::expected<T, server::Response>;

// The body is a JSON object.
Field<void> object(const Json& body);

// A required text member.
Field<std::string> text(const Json& body, const char* key);
// An optional text member (missing or null: nothing).
Field<std::optional<std::string>> opt_text(const Json& body, const char* key);
// A required signed 64-bit whole number (no fraction, no exponent beyond range, no text).
Field<std::int64_t> whole(const Json& body, const char* key);
// An optional signed 64-bit whole number (missing or null: nothing).
Field<std::optional<std::int64_t>> opt_whole(const Json& body, const char* key);
// A required member of any JSON type (null included).
Field<Json> any(const Json& body, const char* key);

}  // namespace body_fields
