/*
 * Parses the whole setting into a wider unsigned before narrowing, so "80a" fails on its unread
 * tail and 70000 by range, both giving kDefault.
 */
#include "common/phone_port.h"

#include <charconv>
#include <string>

#include "common/https.h"

namespace phone_port {

std::uint16_t configured() {
  const std::string text = https::setting("SABLEWICK_PHONE_PORT", "");
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size() || value == 0 || value > 65535)
    return kDefault;
  return static_cast<std::uint16_t>(value);
}

}  // namespace phone_port
