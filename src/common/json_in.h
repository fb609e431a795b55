// Reading JSON that came from outside this program: request bodies, relay
// messages, answers of gateways, relays, explorers and other services, files
// handed over by peers. The parser builds a value of any depth, but copying,
// printing or comparing one recurses once per level, so a text of a few
// hundred kilobytes nested tens of thousands deep overflows the stack wherever
// its value goes next. Every such text is measured before it is parsed and
// refused when it nests deeper than kMaxDepth; nothing here throws.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "common/core.h"

namespace json_in {

// The deepest nesting of arrays and objects read; real documents stay far below.
inline constexpr std::size_t kMaxDepth = 512;

// Why a text too deep was refused; parse() gives it in place of the parser's words.
inline constexpr std::string_view kTooDeep = "JSON의 중첩이 512단계를 넘습니다";

// Whether the arrays and objects of the text nest no deeper than kMaxDepth.
// Brackets inside strings do not count. For a caller that parses with a
// callback or reader of its own; parse() and read() ask it themselves.
bool shallow_enough(std::string_view text);

// The value of the text, or why it is not one: kTooDeep, or the parser's own
// words for a text that is not JSON.
std::expected<Json, std::string> parse(std::string_view text);

// As parse(), but every number written with a fraction or an exponent comes
// back as a string holding the text as written ("0.10000000" stays exactly
// that), so amounts can be read into whole units without passing through a
// double. Integers stay numbers.
std::expected<Json, std::string> parse_exact(std::string_view text);

// The value of the text; a discarded value when parse() refuses it.
Json read(std::string_view text);

}  // namespace json_in
