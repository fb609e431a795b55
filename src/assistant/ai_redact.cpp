#include "assistant/ai_redact.h"

#include <cstddef>
#include <vector>

#include "common/json.h"

namespace ai {

namespace {

// Byte offsets of each character's start in UTF-8 text. A byte that cannot
// start a character (a stray continuation byte) counts as one character of its
// own, so a key that is not valid UTF-8 is still cut only between whole units.
std::vector<std::size_t> char_starts(std::string_view text) {
  std::vector<std::size_t> starts;
  std::size_t i = 0;
  while (i < text.size()) {
    starts.push_back(i);
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t len = 1;
    if (lead >= 0xF0 && lead <= 0xF7) {
      len = 4;
    } else if (lead >= 0xE0) {
      len = 3;
    } else if (lead >= 0xC0) {
      len = 2;
    }
    if (lead >= 0xF8) len = 1;
    std::size_t n = 1;
    while (n < len && i + n < text.size() && (static_cast<unsigned char>(text[i + n]) & 0xC0) == 0x80)
      ++n;
    i += n;
  }
  return starts;
}

std::string replace_all(std::string_view text, std::string_view needle) {
  std::string out;
  if (needle.empty()) return std::string(text);
  out.reserve(text.size());
  std::size_t from = 0;
  while (true) {
    const std::size_t at = text.find(needle, from);
    if (at == std::string_view::npos) break;
    out.append(text.substr(from, at - from));
    out.append(kKeyMask);
    from = at + needle.size();
  }
  out.append(text.substr(from));
  return out;
}

}  // namespace

std::string redact_external_error(std::string_view text, std::string_view key) {
  if (key.empty()) return std::string(text);
  std::string out = replace_all(text, key);
  const auto starts = char_starts(key);
  if (starts.size() >= 8) {
    const std::size_t first_end = starts.size() > 8 ? starts[8] : key.size();
    out = replace_all(out, key.substr(0, first_end));
    out = replace_all(out, key.substr(starts[starts.size() - 8]));
  }
  return out;
}

void redact_value(Json& value, std::string_view key) {
  if (key.empty()) return;
  // An explicit stack: a reply nested deeper than the thread's stack allows
  // must not end the program.
  std::vector<Json*> todo{&value};
  while (!todo.empty()) {
    Json* at = todo.back();
    todo.pop_back();
    if (at->is_string()) {
      *at = redact_external_error(at->get_ref<const std::string&>(), key);
    } else if (at->is_array() || at->is_object()) {
      for (auto& item : *at)
        todo.push_back(&item);
    }
  }
}

}  // namespace ai
