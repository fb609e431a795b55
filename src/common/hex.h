// Lower-case hexadecimal.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace hex {

// Lower-case hex of the bytes.
std::string encode(std::span<const std::uint8_t> bytes);
std::string encode(std::string_view bytes);

// The bytes of an even-length hex text (either letter case); nothing for any other text.
std::optional<std::vector<std::uint8_t>> decode(std::string_view text);

}  // namespace hex
