/*
 * Parses an address and then applies one combined test to its parts, so that every refusal after
 * parsing gives the same sentence.
 */
#include "assets/photo_url.h"

namespace upload {

std::expected<ParsedUrl, std::string> photo_url(std::string_view text) {
  auto url = weburl::parse(text);
  if (!url) return std::unexpected(std::string(kPhotoUrlUnreadable));
  // Browser-style parsing drops a given :443, so a port still present here is a different one.
  const bool refused = text.size() > kPhotoUrlMaxBytes || url->scheme != "https" || !url->username.empty() ||
                       !url->password.empty() || url->fragment.has_value() || url->port.has_value() ||
                       !url->host || url->host->empty();
  if (refused) return std::unexpected(std::string(kPhotoUrlRefused));
  return std::move(*url);
}

}  // namespace upload
