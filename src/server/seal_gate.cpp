/*
 * Judges a request from its method, target and flags alone, and builds the JSON bodies for
 * refusals. No state is kept here; the counter belongs to the caller.
 */
#include "server/seal_gate.h"

#include "common/json.h"

namespace server {
namespace {

constexpr std::string_view kLocalPublishPath = "/api/nostr/publish";
constexpr std::string_view kSealedPath = "/api/scan/sealed";

std::string_view path_of(std::string_view target) {
  return target.substr(0, target.find('?'));
}

}  // namespace

bool protected_path(std::string_view path) {
  if (path.starts_with("/api/admin/") || path.starts_with("/api/staff/")) return true;
  if (path.starts_with("/api/scan/")) return path != kSealedPath;
  return path == "/api/owner-ask" || path == "/api/keepphoto" || path == kLocalPublishPath;
}

bool has_t_param(std::string_view target) {
  const auto mark = target.find('?');
  if (mark == std::string_view::npos) return false;
  std::string_view query = target.substr(mark + 1);
  while (true) {
    const auto amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    // A piece without "=" is compared whole, so "a=1&t" and "t=" both count, while "tt=1" does
    // not.
    if (piece.substr(0, piece.find('=')) == "t") return true;
    if (amp == std::string_view::npos) return false;
    query.remove_prefix(amp + 1);
  }
}

GateVerdict plain_gate_verdict(const PlainRequestView& request) {
  if (request.sealed) return GateVerdict::Pass;
  const std::string_view path = path_of(request.target);
  const bool t_param = has_t_param(request.target);
  // Must come before the refusal below, because protected_path covers this path too and would turn
  // the local publish away.
  if (request.method == "POST" && path == kLocalPublishPath && !t_param && !request.token_header &&
      request.trusted_loopback)
    return GateVerdict::PassLocalPublish;
  if (protected_path(path) || t_param || request.token_header) return GateVerdict::Refuse;
  return GateVerdict::Pass;
}

PlainAnswer plain_gate_refusal(bool role_found, bool t_param) {
  // A "t" parameter gives 403 even when no role was found; an unknown header token, or a protected
  // path with no token, gives 401.
  const bool required = role_found || t_param;
  Json body = Json::object();
  body["error"] = kSealRequiredText;
  body["code"] = required ? kSealRequiredCode : kBadTokenCode;
  return {required ? 403u : 401u, std::move(body)};
}

PlainAnswer seal_plain_error(unsigned status, std::string_view code) {
  Json body = Json::object();
  body["code"] = code;
  return {status, std::move(body)};
}

void count_plain_request(PlainRequests& counter, std::int64_t now) {
  // The count stays at its largest value instead of wrapping to 0, and a negative time is stored
  // as 0, which reads as never.
  if (counter.count < UINT64_MAX) ++counter.count;
  counter.last_at = now < 0 ? 0 : now;
}

}  // namespace server
