/*
 * Turns a device key and role into an unsigned certificate body, then signs a body and returns it
 * only once the result verifies. The body from cert_body can go straight to issue_device_cert,
 * which validates whatever it is given afresh. No state is kept between calls, so a serial is
 * unique only among the certificates the caller passes as known.
 */
#include "lan/lan_issue.h"

#include <limits>

#include "common/digest.h"
#include "common/hex.h"

namespace lan_issue {

std::optional<std::string> device_id_of(std::string_view pub_key) {
  if (!lan_cert::is_public_key(pub_key)) return std::nullopt;
  const auto bytes = hex::decode(pub_key);
  if (!bytes) return std::nullopt;
  // The hash covers the decoded bytes, not the hex text.
  return hex::encode(digest::sha256(std::span<const std::uint8_t>(*bytes)));
}

std::optional<Json> cert_body(std::string_view store_id, std::string_view device_pub_key, std::string_view role,
                              std::int64_t issued_at, std::int64_t lifetime, std::uint64_t serial) {
  const auto device_id = device_id_of(device_pub_key);
  if (!device_id) return std::nullopt;
  const auto scopes = lan_cert::role_scopes(role);
  if (!scopes) return std::nullopt;
  if (lifetime < 1 || lifetime > lan_cert::kMaxCertLifeMs || issued_at < 1) return std::nullopt;
  // Tested before the addition because signed overflow is undefined; lifetime is at least 1 here,
  // so the subtraction cannot overflow.
  if (issued_at > std::numeric_limits<std::int64_t>::max() - lifetime) return std::nullopt;
  const std::int64_t not_after = issued_at + lifetime;
  if (not_after > lan_cert::kMaxTime) return std::nullopt;

  Json body = Json::object();
  body["v"] = 1;
  body["storeId"] = store_id;
  body["deviceId"] = *device_id;
  body["devicePubKey"] = device_pub_key;
  body["role"] = role;
  body["scopes"] = *scopes;
  body["issuedAt"] = issued_at;
  body["notAfter"] = not_after;
  body["serial"] = serial;
  // The store id and serial were copied in unchecked, so this is where a malformed one is refused.
  if (!lan_cert::validate_cert_with(body, false)) return std::nullopt;
  return body;
}

std::expected<Json, IssueFailure> issue_device_cert(const Json& body, std::string_view store_pub_key,
                                                    const lan_cert::Signer& signer, std::int64_t now,
                                                    const Json& revocation_list, std::span<const Json> known) {
  using Kind = IssueFailure::Kind;
  const auto shaped = lan_cert::validate_cert_with(body, false);
  if (!shaped) return std::unexpected(IssueFailure{Kind::body});
  // One bad entry refuses the whole issue, even if its serial differs; the first failing entry
  // decides the kind.
  for (const auto& cert : known) {
    const auto other = lan_cert::validate_cert_with(cert, true);
    if (!other || other->cert.store_id != shaped->cert.store_id ||
        !lan_cert::signed_by(lan_cert::kCertTag, other->doc, store_pub_key)) {
      return std::unexpected(IssueFailure{Kind::known});
    }
    if (other->cert.serial == shaped->cert.serial) return std::unexpected(IssueFailure{Kind::duplicate_serial});
  }
  auto signed_cert = lan_cert::sign_doc(lan_cert::kCertTag, shaped->doc, store_pub_key, signer);
  if (!signed_cert) {
    IssueFailure f{Kind::sign};
    f.sign = signed_cert.error();
    return std::unexpected(f);
  }
  // Runs after the signer was used, so a failure here discards a certificate already signed.
  const auto checked = lan_cert::verify_device_cert(*signed_cert, store_pub_key, now, revocation_list, {});
  if (!checked) {
    IssueFailure f{Kind::check};
    f.reason = checked.error();
    return std::unexpected(f);
  }
  return std::move(*signed_cert);
}

}  // namespace lan_issue
