// Cleaning a roster read from a photo. Whatever a vision model answers, the
// roster page must get a table it can show without surprises: a bounded
// number of rows of exactly six text cells, no invisible or control
// characters, and a list of doubtful rows that still points at the right rows
// once empty ones are gone. Pure functions: nothing kept, nothing sent.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "common/core.h"

namespace ai {

// The six cells of a roster row, in the order every row carries them.
inline constexpr std::array<std::string_view, 6> kRosterFields = {"recipient", "course", "grade",
                                                                  "date",      "number", "note"};

inline constexpr std::size_t kRosterMaxRows = 500;
inline constexpr std::size_t kRosterCellChars = 120;
inline constexpr std::size_t kRosterWhyChars = 200;

// One cell as text: a number as its JSON text, a text with line breaks and
// tabs made spaces and control, zero-width and direction characters dropped,
// trimmed and cut to `limit` characters (code points). Absent, null, booleans,
// arrays and objects give "". The text must be UTF-8 (as parsed JSON is).
std::string roster_cell(const Json* value, std::size_t limit);

// {"rows", "unsure", "why"} made from a parsed reply, or nothing when the
// reply has no "rows" array (also when it is not an object): the caller then
// reports the reply as unreadable.
std::optional<Json> sanitize_roster(const Json& reply);

}  // namespace ai
