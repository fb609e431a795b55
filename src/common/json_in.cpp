#include "common/json_in.h"

#include <exception>

#include "common/json.h"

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

namespace {

// The library's own tree builder, with fractional numbers kept as their text.
class ExactNumbers : public nlohmann::detail::json_sax_dom_parser<Json> {
 public:
  using Base = nlohmann::detail::json_sax_dom_parser<Json>;
  explicit ExactNumbers(Json& into) : Base(into, false) {}

  bool number_float(number_float_t /*value*/, const string_t& text) {
    string_t copy = text;
    return Base::string(copy);
  }
  template <class Exception>
  bool parse_error(std::size_t at, const std::string& token, const Exception& ex) {
    words = ex.what();
    return Base::parse_error(at, token, ex);
  }

  std::string words;
};

}  // namespace

std::expected<Json, std::string> parse_exact(std::string_view text) {
  if (!shallow_enough(text)) return std::unexpected(std::string(kTooDeep));
  Json out;
  ExactNumbers builder(out);
  try {
    if (!Json::sax_parse(text, &builder) || builder.is_errored())
      return std::unexpected(builder.words.empty() ? std::string("not JSON") : builder.words);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  return out;
}

Json read(std::string_view text) {
  auto parsed = parse(text);
  if (!parsed) return Json(Json::value_t::discarded);
  return std::move(*parsed);
}

}  // namespace json_in
