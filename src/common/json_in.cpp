#include "common/json_in.h"

#include <algorithm>
#include <exception>
#include <utility>
#include <vector>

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

namespace {

// The value of a text, built from the library's parser events member for
// member as its own builder makes it: the same order, and a repeated key
// keeps its first place and takes its last value. The library's builder
// adds each member to its object as the key is read, so a growing object
// copies every member it holds, nested values and all (the pair's key is
// const, which rules a move out): a node answer's outer object copied its
// whole "result" twice. Here an object's members wait in a list of their own
// and every finished value is moved into its parent, never copied.
class Builder {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  // `exact`: fractional numbers become strings of their text as written.
  explicit Builder(bool exact) : exact_(exact) {}

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool value) { return put(Json(value)); }
  bool number_integer(number_integer_t value) { return put(Json(value)); }
  bool number_unsigned(number_unsigned_t value) { return put(Json(value)); }
  bool number_float(number_float_t value, const string_t& text) {
    return exact_ ? put(Json(text)) : put(Json(value));
  }
  // The parser's own buffer; it is cleared before it is filled again.
  bool string(string_t& value) { return put(Json(std::move(value))); }
  bool binary(binary_t& value) { return put(Json(std::move(value))); }

  bool start_object(std::size_t) {
    frames_.push_back(Frame{true, Json(), {}, 0});
    return true;
  }
  bool key(string_t& name) {
    auto& members = frames_.back().members;
    const auto same = std::find_if(members.begin(), members.end(), [&](const auto& m) { return m.first == name; });
    if (same == members.end()) {
      members.emplace_back(std::move(name), Json());
      frames_.back().pending = members.size() - 1;
    } else {
      frames_.back().pending = static_cast<std::size_t>(same - members.begin());
    }
    return true;
  }
  bool end_object() {
    Frame done = std::move(frames_.back());
    frames_.pop_back();
    Json object(Json::value_t::object);
    auto& kept = static_cast<Json::object_t::Container&>(object.get_ref<Json::object_t&>());
    kept.reserve(done.members.size());
    for (auto& [name, value] : done.members)
      kept.emplace_back(std::move(name), std::move(value));
    return put(std::move(object));
  }
  bool start_array(std::size_t) {
    frames_.push_back(Frame{false, Json(Json::value_t::array), {}, 0});
    return true;
  }
  bool end_array() {
    Json array = std::move(frames_.back().array);
    frames_.pop_back();
    return put(std::move(array));
  }

  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception& ex) {
    words_ = ex.what();
    errored_ = true;
    return false;
  }

  bool errored() const { return errored_; }
  const std::string& words() const { return words_; }
  Json take() { return std::move(root_); }

 private:
  struct Frame {
    bool object = false;
    Json array;                                      // an array's elements so far
    std::vector<std::pair<std::string, Json>> members;  // an object's, in the order first read
    std::size_t pending = 0;                         // the member whose value comes next
  };

  bool put(Json value) {
    if (frames_.empty()) {
      root_ = std::move(value);
    } else if (Frame& at = frames_.back(); at.object) {
      at.members[at.pending].second = std::move(value);
    } else {
      at.array.get_ref<Json::array_t&>().push_back(std::move(value));
    }
    return true;
  }

  bool exact_;
  bool errored_ = false;
  std::string words_;
  std::vector<Frame> frames_;
  Json root_;
};

// `words`: what a refused text is called when the parser said nothing.
std::expected<Json, std::string> build(std::string_view text, bool exact, std::string_view words) {
  if (!shallow_enough(text)) return std::unexpected(std::string(kTooDeep));
  Builder builder(exact);
  try {
    if (!Json::sax_parse(text, &builder) || builder.errored())
      return std::unexpected(builder.words().empty() ? std::string(words) : builder.words());
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  return builder.take();
}

}  // namespace

std::expected<Json, std::string> parse(std::string_view text) {
  return build(text, false, "not JSON");
}

std::expected<Json, std::string> parse_exact(std::string_view text) {
  return build(text, true, "not JSON");
}

Json read(std::string_view text) {
  auto parsed = parse(text);
  if (!parsed) return Json(Json::value_t::discarded);
  return std::move(*parsed);
}

}  // namespace json_in
