// The AI web client and the rules every OpenAI-compatible endpoint meets.
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "common/https.h"

namespace ai_endpoint {

inline constexpr std::string_view kBadBase = "AI 주소를 다시 입력하세요. HTTPS 또는 로컬 HTTP 주소를 사용하세요.";
inline constexpr std::string_view kBadModel = "AI 서버에 설치된 모델 이름을 입력하세요.";
inline constexpr std::string_view kBadKey = "API 키를 줄바꿈 없이 다시 입력하세요.";
inline constexpr std::string_view kBadParts =
    "AI 주소에서 아이디·비밀번호·물음표 뒤 값을 빼고 다시 저장하세요.";
inline constexpr std::string_view kPlainHttp =
    "HTTP는 로컬·사설망의 키 없는 AI만 사용할 수 있습니다. 원격 AI는 HTTPS로 바꾸세요.";
inline constexpr std::string_view kNoClient = "AI 연결을 준비하지 못했습니다. 앱을 다시 열어 주세요.";

// Checks an endpoint's base address, model and key (each untrimmed, as the
// owner typed or the file holds them) and answers the base address in its
// normalised form without a trailing "/", or the sentence that says what to
// change. Plain http passes only towards a local host and without a key.
std::expected<std::string, std::string> validate(std::string_view base, std::string_view model,
                                                 std::string_view key);

// The text without Unicode white space at both ends (the owner's fields and
// the stored values are trimmed this way).
std::string_view trim(std::string_view text);

// Whether the text holds a control character: U+0000..U+001F, U+007F..U+009F.
bool has_control(std::string_view text);

// Whether plain http may be used towards this host (as the URL reader gives
// it, IPv6 in brackets): "localhost", loopback, and the private IPv4 and
// unique-local IPv6 ranges. No other name, link-local or mapped address.
bool local_host(std::string_view host);

// The time limit to use for a wait the program normally allows `nominal`
// for. Tests shorten every AI limit at once through set_limit_cap.
std::chrono::milliseconds limit(std::chrono::milliseconds nominal);
// Test seam: from now on limit() answers at most `cap` (nullopt: no cap).
void set_limit_cap(std::optional<std::chrono::milliseconds> cap);

inline constexpr std::chrono::milliseconds kConnectLimit{15'000};
inline constexpr std::chrono::milliseconds kRequestLimit{120'000};

// A new client for AI provider requests: redirects never followed (a 3xx is
// handed back as it came), 15 s to connect, 120 s per request unless the
// request sets its own (https::Limits), text answers capped at
// https::kTextBodyCap, plain http only towards local_host() and never with a
// key header. One per operation; kNoClient when it cannot be built.
std::expected<https::Client, std::string> client();

}  // namespace ai_endpoint
