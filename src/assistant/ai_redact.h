// Keeping provider keys out of every text a provider sends back.
//
// A provider may quote the key it was given (an error that repeats the
// request, an echo service, a proxy's page), or only part of it. Whatever it
// sends, and whatever the web client writes about a call, passes here with the
// key of that request before a window or a phone sees it.
#pragma once

#include <string>
#include <string_view>

#include "common/core.h"

namespace ai {

// What stands in for key text.
inline constexpr std::string_view kKeyMask = "[키 가림]";

// The text with every occurrence of the key replaced by the mask; for a key of
// 8 or more characters (Unicode scalar values, not bytes) then also every
// occurrence of its first 8 characters, and after that of its last 8. Plain
// left-to-right replacement without overlaps; each pass works on the output
// of the one before. An empty key changes nothing. Never fails.
std::string redact_external_error(std::string_view text, std::string_view key);

// Every text value inside `value`, at any depth, redacted as above; member
// names, numbers, booleans and null stay as they are.
void redact_value(Json& value, std::string_view key);

}  // namespace ai
