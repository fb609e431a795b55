#include "common/json_in.h"

#include <exception>

#include <nlohmann/json.hpp>

namespace json_in {

bool shallow_enough(std::string_view text) {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxDepth) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

std::expected<Json, std::string> parse(std::string_view text) {
  if (!shallow_enough(text)) return std::unexpected(std::string(kTooDeep));
  // The throwing form, caught here, keeps the parser's words for the caller.
  try {
    return Json::parse(text);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

Json read(std::string_view text) {
  auto parsed = parse(text);
  if (!parsed) return Json(Json::value_t::discarded);
  return std::move(*parsed);
}

}  // namespace json_in
