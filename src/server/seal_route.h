// The sealed request route's own steps, apart from the router: opening the
// body posted to "/api/scan/sealed" into the inner request that the phone
// router then runs (size and JSON checks, the desk key, live tokens, the
// envelope, the replay memory and its file), and sealing the inner answer.
// Also the two desk commands over the seal setting.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include "common/core.h"
#include "server/seal_gate.h"
#include "server/seal_replay.h"
#include "shop/shopseal.h"

namespace server {

inline constexpr std::size_t kSealedBodyMax = 200000;
inline constexpr std::size_t kSealedAnswerMax = 1000000;

inline constexpr std::string_view kSealBadCode = "SEAL_BAD";
inline constexpr std::string_view kSealUnavailableCode = "SEAL_UNAVAILABLE";
inline constexpr std::string_view kSessionExpiredCode = "SESSION_EXPIRED";
inline constexpr std::string_view kSealStorageCode = "SEAL_STORAGE";
inline constexpr std::string_view kNoRightText = "권한 없음";

// What the route reaches of the shared state. The program fills it from
// ServerState; tests fill it with their own.
struct SealedPort {
  std::function<Result<shopseal::DeskKey>()> desk_key = [] { return shopseal::desk_key(); };
  std::function<bool()> tokens_live;
  // ("owner", token), ("staff", token), ("scanner", token); empty for none.
  std::function<std::vector<shopseal::Candidate>()> candidates;
  std::function<std::int64_t()> now = [] { return shopseal::now(); };
  // Runs `step` on the replay memory under its lock, held from the damage
  // check through the save; false when the lock was left broken by a failed
  // holder, which refuses like a damaged memory.
  std::function<bool(const std::function<void(SealSeen&)>& step)> with_seen;
  std::function<std::expected<void, std::error_code>(const SealSeen&)> save_seen;
};

// The inner request as the inner route sees it: headers "x-zulto-token" (the
// token), "content-type: application/json", "host" when the outer had one,
// and the shopseal::SealedInner marker; no client address.
struct InnerRequest {
  std::string method;
  std::string target;
  std::string role;
  std::string token;
  std::optional<std::string> host;
  std::string body;  // compact JSON for POST, empty for GET
};

struct SealAdmitted {
  InnerRequest inner;
  shopseal::Ctx ctx;
};

// A refusal answered sealed: status and {"code": code}.
struct SealedRefusal {
  unsigned status = 0;
  std::string code;
  shopseal::Ctx ctx;
};

using SealedStep = std::variant<PlainAnswer, SealedRefusal, SealAdmitted>;

// Steps 1 to 7 of one sealed request: a plain refusal, a sealed refusal, or
// the admitted inner request to dispatch.
SealedStep open_sealed(const SealedPort& port, std::string_view body, std::optional<std::string_view> host);

// The envelope of a sealed refusal.
Json seal_refusal(const SealedRefusal& refusal);

// The envelope of the inner answer: its status, and its body when that could
// be read, is at most 1,000,000 bytes and is JSON.
Json seal_inner_answer(const shopseal::Ctx& ctx, std::uint16_t status, std::optional<std::string_view> body);

// `shop_seal_state` over a copy of the plain-request counter:
// {"ready", "plain_count", "plain_last_at", "block_plain"}.
Json shop_seal_state(const PlainRequests& counter);

// `shop_seal_block_set`: {"block_plain": value read back}, or the save sentence.
Result<Json> shop_seal_block_set(bool on);

}  // namespace server
