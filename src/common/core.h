// The few types every module speaks: JSON values and value-or-error results.
#pragma once

#include <expected>
#include <string>

#include <nlohmann/json_fwd.hpp>

// JSON that keeps the order of object keys, as files and answers are written.
using Json = nlohmann::ordered_json;

// A value, or the complete Korean sentence that tells the owner what failed.
template <class T>
using Result = std::expected<T, std::string>;

// Shorthand for the failing side of a Result.
inline std::unexpected<std::string> fail(std::string sentence) {
  return std::unexpected<std::string>(std::move(sentence));
}
