#include "server/seal_route.h"

#include <iostream>

#include "common/json.h"
#include "common/json_in.h"
#include "common/text.h"

namespace server {
namespace {

SealedRefusal sealed(unsigned status, std::string_view code, const shopseal::Ctx& ctx) {
  return SealedRefusal{status, std::string(code), ctx};
}

}  // namespace

SealedStep open_sealed(const SealedPort& port, std::string_view body, std::optional<std::string_view> host) {
  // 1-2. The outer body.
  if (body.size() > kSealedBodyMax) return seal_plain_error(400, kSealBadCode);
  const Json outer = text::utf8_valid(body) ? json_in::read(body) : Json(Json::value_t::discarded);
  if (outer.is_discarded()) return seal_plain_error(400, kSealBadCode);

  // 3. The desk key; its secret is wiped when `key` goes away, on every path.
  const auto key = port.desk_key();
  if (!key) {
    std::cerr << "[shopseal] " << key.error() << '\n';
    return seal_plain_error(500, kSealUnavailableCode);
  }

  // 4-5. Live tokens, then the envelope.
  if (!port.tokens_live()) return seal_plain_error(401, kSessionExpiredCode);
  auto opened = shopseal::open_request(key->secret, port.candidates(), outer);
  if (const auto* unopened = std::get_if<shopseal::Unopened>(&opened)) {
    if (*unopened == shopseal::Unopened::BadEnvelope) return seal_plain_error(400, kSealBadCode);
    Json fail_body = Json::object();
    fail_body["error"] = kNoRightText;
    fail_body["code"] = kBadTokenCode;
    return PlainAnswer{401, std::move(fail_body)};
  }
  if (const auto* bad = std::get_if<shopseal::BadInner>(&opened)) return sealed(400, kSealBadCode, bad->ctx);
  auto& request = std::get<shopseal::Opened>(opened);

  // 6. Admission and the replay file, under the memory's lock; the nonce is
  // spent before the inner route runs. The tokens are read again here, so a
  // token replaced since the envelope was opened counts as replaced.
  std::optional<SealedRefusal> refused;
  const bool held = port.with_seen([&](SealSeen& seen) {
    const std::int64_t now = port.now();
    if (seal_storage_blocked(seen, now)) {
      refused = sealed(503, kSealStorageCode, request.ctx);
    } else if (const auto refusal = shopseal::admit(request, port.candidates(), now, seen)) {
      refused = sealed(refusal->status, refusal->code, request.ctx);
    } else if (!port.save_seen(seen)) {
      refused = sealed(503, kSealStorageCode, request.ctx);
    }
  });
  if (!held) return sealed(503, kSealStorageCode, request.ctx);
  if (refused) return std::move(*refused);

  // 7. The inner request. Admission already holds the path to visible ASCII
  // starting with "/", so it is a valid request target.
  SealAdmitted admitted;
  admitted.inner.method = request.m;
  admitted.inner.target = request.path;
  admitted.inner.role = request.role;
  admitted.inner.token = request.token;
  if (host) admitted.inner.host = std::string(*host);
  if (request.m == "POST")
    admitted.inner.body = request.body.dump(-1, ' ', false, Json::error_handler_t::replace);
  admitted.ctx = request.ctx;
  return admitted;
}

Json seal_refusal(const SealedRefusal& refusal) {
  Json body = Json::object();
  body["code"] = refusal.code;
  return shopseal::seal_response(refusal.ctx, static_cast<std::uint16_t>(refusal.status), body);
}

Json seal_inner_answer(const shopseal::Ctx& ctx, std::uint16_t status, std::optional<std::string_view> body) {
  std::optional<Json> reply_body;
  if (body && body->size() <= kSealedAnswerMax && text::utf8_valid(*body)) {
    Json parsed = Json::parse(*body, nullptr, false);
    if (!parsed.is_discarded()) reply_body = std::move(parsed);
  }
  return shopseal::seal_response(ctx, status, reply_body);
}

Json shop_seal_state(const PlainRequests& counter) {
  Json state = Json::object();
  state["ready"] = shopseal::desk_key().has_value();  // the pair wipes its secret at once
  state["plain_count"] = counter.count;
  state["plain_last_at"] = counter.last_at;
  state["block_plain"] = shopseal::block_plain();
  return state;
}

Result<Json> shop_seal_block_set(bool on) {
  if (auto saved = shopseal::set_block_plain(on); !saved) return fail(std::move(saved.error()));
  Json answer = Json::object();
  answer["block_plain"] = shopseal::block_plain();
  return answer;
}

}  // namespace server
