// Whole numbers read out of node and relay answers: a JSON integer that fits a
// signed 64-bit value, whether the parser stored it as signed or unsigned.
// Fractions, exponents, texts and anything out of range read as nothing.
#pragma once

#include <cstdint>
#include <optional>

#include "common/core.h"

namespace jsonnum {

std::optional<std::int64_t> as_i64(const Json& v);

// The member `key` of an object read as above; nothing when `obj` is not an
// object or has no such member.
std::optional<std::int64_t> member_i64(const Json& obj, const char* key);

// Whether `obj` is an object whose member `key` is the boolean true; a
// missing member, another type or a non-object read as false.
bool member_true(const Json& obj, const char* key);

}  // namespace jsonnum
