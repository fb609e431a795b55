// The plain-request gate: the inner gate of every phone route. Staff, scanner
// and owner phones must reach the desk through sealed envelopes, so an
// unsealed request that carries a role token (header or "t" query parameter)
// or aims at a staff or owner route is refused, while customer traffic and
// requests opened from an envelope pass. The desk's own web view may publish a
// Nostr event without a token.
//
// The decision is pure logic over what the router knows of a request; the
// router looks up the role and updates the counter of refused plain requests.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/core.h"
#include "common/json.h"

namespace server {

inline constexpr std::string_view kSealRequiredText =
    "암호화된 연결이 필요합니다. Sablewick 폰 앱에서 이 컴퓨터의 새 연결 QR을 찍어 주세요. 브라우저에서는 "
    "HTTPS 또는 이 컴퓨터의 127.0.0.1 주소를 사용하세요.";
inline constexpr std::string_view kSealRequiredCode = "SEAL_REQUIRED";
inline constexpr std::string_view kBadTokenCode = "BAD_TOKEN";

// What the gate reads of one request.
struct PlainRequestView {
  std::string_view method;
  std::string_view target;        // the path with its query, if any
  bool sealed = false;            // carries shopseal::SealedInner
  bool token_header = false;      // carries an "x-zulto-token" header, whatever its value
  bool trusted_loopback = false;  // trusted_loopback_request(request, true) holds
};

enum class GateVerdict : std::uint8_t {
  Pass,
  PassLocalPublish,  // pass, marked server::LocalWalletPublish
  Refuse,
};

// Paths only sealed requests may reach (compared without the query).
bool protected_path(std::string_view path);

// Whether the target's query has a piece named exactly "t" (no percent-decoding).
bool has_t_param(std::string_view target);

GateVerdict plain_gate_verdict(const PlainRequestView& request);

// An answer the router sends as JSON with the status.
struct PlainAnswer {
  unsigned status = 0;
  Json body;
};

// The refusal of a refused request. `role_found` is whether server::role_of
// found a live role for its header token; only then is the refusal counted.
PlainAnswer plain_gate_refusal(bool role_found, bool t_param);

// {"code": code} with the status: refusals the sealed route cannot seal.
PlainAnswer seal_plain_error(unsigned status, std::string_view code);

// The counter of refused plain requests that carried a live role token.
struct PlainRequests {
  std::uint64_t count = 0;
  std::int64_t last_at = 0;  // Unix seconds of the latest, 0 = never
};

// One more counted refusal at `now`.
void count_plain_request(PlainRequests& counter, std::int64_t now);

}  // namespace server
