// The narrow form of a photo's web address the desk accepts for downloading
// it: read as browsers read it (weburl::parse), then HTTPS on port 443, no
// credentials, no fragment.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/weburl.h"

namespace upload {

inline constexpr std::string_view kPhotoUrlUnreadable = "사진 HTTPS 주소를 확인해 주세요.";
inline constexpr std::string_view kPhotoUrlRefused =
    "인증정보 없는 공개 HTTPS 사진 주소(443 포트)를 사용해 주세요.";
inline constexpr std::size_t kPhotoUrlMaxBytes = 2048;

using weburl::ParsedUrl;

// A photo address the desk may download: parsed, and then HTTPS, port 443
// given or implied, no user name or password, no fragment, at most 2,048 bytes
// as received. kPhotoUrlUnreadable when it does not parse (whatever its
// length), else kPhotoUrlRefused.
std::expected<ParsedUrl, std::string> photo_url(std::string_view text);

}  // namespace upload
