// What the shop map needs to know about shop addresses: whether one is a
// temporary quick-tunnel address, which changes at every start of the tunnel
// and so must not be kept as a shop's lasting link.
#pragma once

#include <string_view>

namespace map_format {

// The quick-tunnel service's domain suffix for temporary addresses (a build
// setting); the tunnel finds its own public address by the same suffix.
std::string_view temporary_suffix();

// True when `url`, ASCII letters made small, contains the temporary suffix.
bool is_temporary_url(std::string_view url);

}  // namespace map_format
