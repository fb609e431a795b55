// Reading the text of a call from a page into its JSON value.
//
// Pages send a file's content as "bytes": an array of byte values, one JSON
// number for each byte. Read as plain JSON, a 90 MB file becomes tens of
// millions of values of sixteen bytes each and more; here such an array
// becomes one binary value holding the bytes, built as the text is read.
#pragma once

#include <string_view>

#include "common/core.h"

namespace call_text {

// The value of `text`, exactly as Json::parse reads it, except that the value
// of every object member named "bytes" that is an array of whole numbers from
// 0 to 255 (the empty array too) is a binary value holding those bytes. Any
// other "bytes" member is left as it is. A discarded value when `text` is not
// JSON; never throws.
Json read(std::string_view text);

// `value` with every binary value in it turned back into the array of byte
// values it was read from: what a command that takes any JSON value sees.
Json plain(const Json& value);

}  // namespace call_text
