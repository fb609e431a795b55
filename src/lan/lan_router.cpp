/*
 * Takes one LAN request from the live check to a JSON answer with a status. The entry point turns
 * whatever is thrown below it into a 500; push and pull go on to lan_exchange, while latest, hello
 * and grant take an in-flight slot and are served here. Those three work on one shared snapshot of
 * the key record, so the keys and the revocation list in an answer belong together even if the
 * record is replaced meanwhile. The pairing book and the store are reached after the rate and
 * identity checks have passed.
 */
#include "lan/lan_router.h"

#include <limits>
#include <string>

#include "common/json.h"
#include "lan/lan_exchange.h"

namespace lan_handler {

namespace {

// The clock reads unsigned; the routes compare signed times.
std::int64_t clock_ms(LanServerState& state) {
  const std::uint64_t now = state.now_ms();
  // A direct cast of a reading above 2^63 - 1 would give a negative time. The clamp makes 2^64 - 1
  // read as 2^63 - 1 instead of -1.
  constexpr auto top = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(now > top ? top : now);
}

// The string value of a member, or the empty text when it is not a string.
std::string_view text_of(const Json& body, const char* key) {
  auto it = body.find(key);
  if (it == body.end() || !it->is_string()) return {};
  // The view points into the string held by body, so body must outlive it and stay unchanged while
  // it is in use.
  return it->get_ref<const std::string&>();
}

LanResponse ok(Json body) { return LanResponse{std::move(body), 200}; }

// The steps hello and grant share before they reach the book: the rotation
// gate, the body, the keyless window and the offer's store id.
std::expected<std::pair<std::shared_ptr<const LanAuth>, Json>, LanResponse> pairing_request(
    LanServerState& state, std::string_view raw, std::string_view peer, std::size_t key_count, std::int64_t& now) {
  auto auth = state.auth();
  if (!auth->fresh) return std::unexpected(deny(503, "rotation-required"));
  auto body = parse(raw);
  if (!body) return std::unexpected(std::move(body.error()));
  now = clock_ms(state);
  // No device is proven yet, so the limiter gets the peer without a device id.
  if (!state.rate_ok(now, peer, std::nullopt)) return std::unexpected(deny(429, "rate"));
  auto store = body->find("storeId");
  // The exact count refuses extra members: hello passes 4 (storeId, nonce, devicePubKey,
  // deviceName), grant 3, without the name. The end test must come before the value is read.
  if (body->size() != key_count || store == body->end() || !store->is_string() ||
      store->get_ref<const std::string&>() != auth->store_id) {
    return std::unexpected(deny(403, "bad-offer"));
  }
  return std::pair{std::move(auth), std::move(*body)};
}

LanResponse hello(LanServerState& state, std::string_view raw, std::string_view peer) {
  std::int64_t now = 0;
  auto req = pairing_request(state, raw, peer, 4, now);
  if (!req) return std::move(req.error());
  const auto& [auth, body] = *req;
  auto book = state.lock_book();
  if (!book) return deny(500, "internal");
  auto code = (*book)->hello(auth->store_id, text_of(body, "nonce"), text_of(body, "devicePubKey"),
                             text_of(body, "deviceName"), now);
  if (!code) {
    // A full book becomes 429, any other refusal 403; both carry the book's own word.
    if (code.error() == lan_pair::kPairFull) return deny(429, code.error());
    return deny(403, code.error());
  }
  Json out = Json::object();
  out["code"] = std::move(*code);
  return ok(std::move(out));
}

LanResponse grant(LanServerState& state, std::string_view raw, std::string_view peer) {
  std::int64_t now = 0;
  auto req = pairing_request(state, raw, peer, 3, now);
  if (!req) return std::move(req.error());
  const auto& [auth, body] = *req;
  // Three outcomes: an error is a refusal, an empty optional means still pending, a value is the
  // certificate. Declared outside the block so the book is released before the certificate is
  // checked and the answer built.
  std::expected<std::optional<Json>, std::string> found;
  {
    auto book = state.lock_book();
    if (!book) return deny(500, "internal");
    found = (*book)->granted(auth->store_id, text_of(body, "nonce"), text_of(body, "devicePubKey"), now);
  }
  if (!found) return deny(403, found.error());
  if (!*found) {
    Json out = Json::object();
    out["pending"] = true;
    return ok(std::move(out));
  }
  Json cert = std::move(**found);
  auto shaped = lan_cert::validate_cert_with(cert, true);
  // The certificate came from the desk's own book, so a bad shape is answered as an internal
  // error, not as the device's refusal.
  if (!shaped) return deny(500, "internal");

  const Json* envelope = nullptr;
  auto session = auth->keys.sessions.find(shaped->cert.cert_id);
  // The envelope goes out only when the session was made for this very certificate; otherwise the
  // answer simply lacks "dataKey". The signature is read here because cert is moved into the
  // answer below.
  if (session != auth->keys.sessions.end() && session->second.cert_sig == text_of(cert, "sig") &&
      session->second.envelope) {
    envelope = &*session->second.envelope;
  }
  Json out = Json::object();
  out["cert"] = std::move(cert);
  out["revocationList"] = auth->revocation ? *auth->revocation : Json(nullptr);
  if (envelope) out["dataKey"] = *envelope;
  return ok(std::move(out));
}

LanResponse latest(LanServerState& state, std::string_view raw, std::string_view peer) {
  auto auth = state.auth();
  if (!auth->fresh) return deny(503, "rotation-required");
  auto body = parse(raw);
  if (!body) return std::move(body.error());
  const std::int64_t now = clock_ms(state);
  if (!state.rate_ok(now, peer, std::nullopt)) return deny(429, "rate");
  // Runs after the peer's rate check, so a peer over its limit costs no signature work. The cast
  // back to unsigned is exact, as clock_ms yields no negative time.
  auto verified = verify_lan_request_dir(*auth, *body, Dir::latest, static_cast<std::uint64_t>(now),
                                         state.replay_check());
  if (!verified) return deny_reason(verified.error());

  // An expired or revoked certificate still learns the list (so the device
  // sees why it is out), never the key.
  const Json* envelope = nullptr;
  if (!verified->standing) {
    auto session = auth->keys.sessions.find(verified->cert.cert_id);
    if (session != auth->keys.sessions.end()) {
      // Unlike grant, a session that belongs to another device or signature refuses the request.
      // Having no session at all still gets the list, without a key.
      if (session->second.device_id != verified->cert.device_id || session->second.cert_sig != verified->cert_sig) {
        return deny(403, "bad-cert");
      }
      if (session->second.envelope) envelope = &*session->second.envelope;
    }
  }
  // The second count is by device id, which is usable only now that the request is verified.
  if (!state.rate_ok(now, peer, verified->cert.device_id)) return deny(429, "rate");
  {
    auto store = lock_store(state, auth->store_id);
    if (!store) return std::move(store.error());
    // The nonce is spent after both rate checks and before the answer is built; if it cannot be
    // recorded, no list or key goes out.
    auto used = (*store)->store.use_nonce(verified->nonce, verified->cert.device_id, now,
                                         nonce_keep_until(verified->ts, now));
    if (!used) return store_err(state, used.error());
  }
  Json out = Json::object();
  out["revocationList"] = auth->revocation ? *auth->revocation : Json(nullptr);
  if (envelope) out["dataKey"] = *envelope;
  return ok(std::move(out));
}

}  // namespace

LanResponse handle_route(LanServerState& state, int route, std::string_view body, std::string_view peer) {
  switch (route) {
    case kRoutePush: return lan_exchange::handle(state, true, body, peer);
    case kRoutePull: return lan_exchange::handle(state, false, body, peer);
    case kRouteLatest:
    case kRouteHello:
    case kRouteGrant: break;
    default: return deny(500, "internal");
  }
  // The slot is held by this local until the route returns. When none is free the request is
  // refused at once instead of waiting.
  auto slot = InFlight::enter(state);
  if (!slot) return deny(503, "busy");
  if (route == kRouteLatest) return latest(state, body, peer);
  if (route == kRouteHello) return hello(state, body, peer);
  return grant(state, body, peer);
}

namespace router {

LanResponse run(LanServerState& state, int route, std::string_view body, std::string_view peer) noexcept {
  try {
    if (!state.live.load()) return deny(404, "off");
    LanResponse answer = handle_route(state, route, body, peer);
    // Only the status is replaced; the body the route built is kept.
    if (answer.status < 100 || answer.status > 999) answer.status = 500;
    return answer;
  } catch (...) {
    try {
      return deny(500, "internal");
    } catch (...) {
      // Building the refusal itself ran out of memory: an empty body still
      // carries the status.
      return LanResponse{Json(), 500};
    }
  }
}

}  // namespace router

}  // namespace lan_handler
