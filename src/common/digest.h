// SHA-256, the one hash the whole program shares (OpenSSL underneath).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace digest {

std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> data);
std::array<std::uint8_t, 32> sha256(std::string_view data);

}  // namespace digest
