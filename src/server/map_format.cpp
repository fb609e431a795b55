/*
 * Tells quick-tunnel addresses from other ones by looking for a suffix fixed at build time.
 */
#include "server/map_format.h"

#include <string>

#include "common/text.h"

#ifndef SABLEWICK_TEMPORARY_TUNNEL_SUFFIX
#define SABLEWICK_TEMPORARY_TUNNEL_SUFFIX ".trycloudflare.com"
#endif

namespace map_format {

std::string_view temporary_suffix() {
  return SABLEWICK_TEMPORARY_TUNNEL_SUFFIX;
}

bool is_temporary_url(std::string_view url) {
  const std::string suffix = text::ascii_lower(temporary_suffix());
  // An empty suffix would be found in every address, so it matches none.
  return !suffix.empty() && text::ascii_lower(url).find(suffix) != std::string::npos;
}

}  // namespace map_format
