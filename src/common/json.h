// The program's JSON type, with nlohmann's classes for it compiled once.
//
// Every file that reads or writes JSON includes this header rather than
// <nlohmann/json.hpp>. nlohmann's library is made of templates only, so each
// file compiled its own copy of the value type, the parser and the writer, and
// those copies took a large part of the build's processor time. The
// declarations below say that json.cpp compiles them once; a file then
// compiles only the member templates it calls with its own types.
#pragma once

#include <memory>
#include <streambuf>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/core.h"

namespace json_instances {
// The two inputs the program parses from: a std::string, and a character
// range (std::string_view, const char*).
using StringInput = nlohmann::detail::iterator_input_adapter<std::string::const_iterator>;
using CharsInput = nlohmann::detail::iterator_input_adapter<const char*>;

// A stream buffer's bytes taken a chunk at a time, so the parser reads each
// one from memory and asks the buffer again only at a chunk's end. What the
// buffer throws (a failed read) goes through the parser to its caller.
class ChunkInput {
 public:
  using char_type = char;
  explicit ChunkInput(std::streambuf& bytes);
  std::char_traits<char>::int_type get_character() {
    if (at_ != end_) [[likely]]
      return std::char_traits<char>::to_int_type(*at_++);
    return next_chunk();
  }

 private:
  std::char_traits<char>::int_type next_chunk();
  std::streambuf* bytes_;
  std::unique_ptr<char[]> chunk_;
  const char* at_ = nullptr;
  const char* end_ = nullptr;
};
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
extern template class nlohmann::detail::lexer<Json, json_instances::ChunkInput>;
extern template class nlohmann::detail::parser<Json, json_instances::ChunkInput>;

// Hands `sax` the events of the one JSON value `bytes` hold, read to their
// end (nothing may follow it but white space); false when they are not one.
template <class Sax>
bool sax_parse_chunks(std::streambuf& bytes, Sax* sax) {
  return nlohmann::detail::parser<Json, json_instances::ChunkInput>(json_instances::ChunkInput(bytes),
                                                                    nullptr, true, false)
      .sax_parse(sax, true);
}
