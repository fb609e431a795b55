#include "amount.h"

#include <cctype>
#include <string>

#include <nlohmann/json.hpp>

namespace amount {
namespace {

// Reads "[-]digits[.digits][e[+-]digits]" as a count of 1e-8 units, exactly.
std::optional<std::int64_t> parse_fixed8(const std::string& text) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  std::string digits;
  int exponent = 0;  // value = digits * 10^exponent
  bool any = false;
  bool point = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (std::isdigit(static_cast<unsigned char>(c))) {
      digits.push_back(c);
      if (point) --exponent;
      any = true;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (!any) return std::nullopt;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool eneg = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) eneg = text[i++] == '-';
    int e = 0;
    bool edigits = false;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
      if (e > 1000) return std::nullopt;
      e = e * 10 + (text[i] - '0');
      edigits = true;
    }
    if (!edigits) return std::nullopt;
    exponent += eneg ? -e : e;
  }
  if (i != text.size()) return std::nullopt;
  exponent += 8;  // to satoshis
  // Trailing zeros below the satoshi are harmless; anything else is too precise.
  while (exponent < 0) {
    if (digits.empty() || digits.back() != '0') {
      if (digits.find_first_not_of('0') == std::string::npos) {
        digits = "0";
        exponent = 0;
        break;
      }
      return std::nullopt;
    }
    digits.pop_back();
    ++exponent;
  }
  const auto first = digits.find_first_not_of('0');
  if (first == std::string::npos) return 0;
  digits.erase(0, first);
  // Nineteen digits always fit an unsigned 64-bit number; the range check follows.
  if (digits.size() + static_cast<std::size_t>(exponent) > 19) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits)
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  for (int k = 0; k < exponent; ++k)
    value *= 10;
  if (value > static_cast<std::uint64_t>(kMaxMoney)) return std::nullopt;
  const auto v = static_cast<std::int64_t>(value);
  return negative ? -v : v;
}

}  // namespace

std::optional<std::int64_t> from_json(const Json& value, bool allow_negative) {
  std::optional<std::int64_t> sats;
  if (value.is_number_integer() || value.is_number_unsigned() || value.is_number_float()) {
    // The shortest text that reads back as the same double is what the sender meant.
    sats = parse_fixed8(value.dump());
  } else if (value.is_string()) {
    sats = parse_fixed8(value.get<std::string>());
  }
  if (!sats) return std::nullopt;
  if (*sats > kMaxMoney || *sats < -kMaxMoney) return std::nullopt;
  if (*sats < 0 && !allow_negative) return std::nullopt;
  return sats;
}

Json to_json(std::int64_t satoshis) {
  return static_cast<double>(satoshis) / static_cast<double>(kCoin);
}

}  // namespace amount
