// The program's JSON type, with nlohmann's classes for it compiled once.
//
// Every file that reads or writes JSON includes this header rather than
// <nlohmann/json.hpp>. nlohmann's library is made of templates only, so each
// file compiled its own copy of the value type, the parser and the writer, and
// those copies took a large part of the build's processor time. The
// declarations below say that json.cpp compiles them once; a file then
// compiles only the member templates it calls with its own types.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/core.h"

namespace json_instances {
// The two inputs the program parses from: a std::string, and a character
// range (std::string_view, const char*).
using StringInput = nlohmann::detail::iterator_input_adapter<std::string::const_iterator>;
using CharsInput = nlohmann::detail::iterator_input_adapter<const char*>;
}  // namespace json_instances

extern template class nlohmann::basic_json<nlohmann::ordered_map>;
extern template struct nlohmann::ordered_map<std::string, Json>;
extern template class std::vector<Json>;
// Only the constant iterator: members of the other one that convert from the
// constant one do not compile for Json, so that one stays implicit.
extern template class nlohmann::detail::iter_impl<const Json>;
extern template class nlohmann::detail::serializer<Json>;
extern template class nlohmann::detail::json_sax_dom_parser<Json>;
extern template class nlohmann::detail::json_sax_dom_callback_parser<Json>;
extern template class nlohmann::detail::lexer<Json, json_instances::StringInput>;
extern template class nlohmann::detail::lexer<Json, json_instances::CharsInput>;
extern template class nlohmann::detail::parser<Json, json_instances::StringInput>;
extern template class nlohmann::detail::parser<Json, json_instances::CharsInput>;
