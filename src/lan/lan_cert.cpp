#include "lan/lan_cert.h"

namespace lan_cert {

std::array<std::uint8_t, 32> message_hash(std::span<const std::uint8_t>) { return {}; }
std::array<std::uint8_t, 32> message_hash(std::string_view) { return {}; }
std::optional<std::string> body_hash(const Json&) { return std::nullopt; }

std::string_view sign_failure_word(SignFailure failure) {
  switch (failure) {
    case SignFailure::shape: return "shape";
    case SignFailure::signer: return "signer";
    case SignFailure::key_mismatch: return "key-mismatch";
    case SignFailure::self_check: return "self-check";
  }
  return "shape";
}

std::expected<Json, SignFailure> sign_doc(std::string_view, const Json&, std::string_view, const Signer&) {
  return std::unexpected(SignFailure::shape);
}
bool signed_by(std::string_view, const Json&, std::string_view) { return false; }
const Json* read_doc(const Json&, std::size_t) { return nullptr; }
bool is_public_key(std::string_view) { return false; }
bool is_sha(const Json&) { return false; }
bool is_sha_text(std::string_view) { return false; }
std::optional<std::int64_t> int_in(const Json&, std::int64_t, std::int64_t) { return std::nullopt; }
std::optional<std::int64_t> time(const Json&) { return std::nullopt; }

std::string_view reason_word(CertReason reason) {
  switch (reason) {
    case CertReason::shape: return "shape";
    case CertReason::signature: return "signature";
    case CertReason::other_store: return "other-store";
    case CertReason::bad_clock: return "bad-clock";
    case CertReason::not_yet: return "not-yet";
    case CertReason::expired: return "expired";
    case CertReason::scope: return "scope";
    case CertReason::revoked: return "revoked";
    case CertReason::no_revocation_list: return "no-revocation-list";
    case CertReason::stale_revocation_list: return "stale-revocation-list";
    case CertReason::rollback: return "rollback";
    case CertReason::shrunk: return "shrunk";
  }
  return "shape";
}

std::optional<std::vector<std::string>> role_scopes(std::string_view) { return std::nullopt; }
std::string device_cert_id(std::string_view, std::uint64_t) { return {}; }
std::optional<ShapedCert> validate_cert_with(const Json&, bool) { return std::nullopt; }
std::expected<CheckedCert, CertReason> verify_cert_body(const Json&, std::string_view, std::int64_t,
                                                        std::span<const std::string>) {
  return std::unexpected(CertReason::shape);
}
std::expected<ListInfo, CertReason> verify_revocation_list(const Json&, std::string_view, std::string_view) {
  return std::unexpected(CertReason::shape);
}
std::expected<VerifiedCert, CertReason> verify_device_cert(const Json&, std::string_view, std::int64_t, const Json&,
                                                           std::span<const std::string>) {
  return std::unexpected(CertReason::shape);
}
std::expected<VerifiedCert, CertReason> verify_device_cert_prechecked(const Json&, std::string_view, std::int64_t,
                                                                      const ListOutcome&, std::string_view,
                                                                      std::span<const std::string>) {
  return std::unexpected(CertReason::shape);
}
ListAcceptance accept_revocation_list(const Json&, const Json&, std::string_view, std::string_view) {
  return CertReason::shape;
}

}  // namespace lan_cert
