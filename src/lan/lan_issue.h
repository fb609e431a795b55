// Building and issuing device certificates. A certificate leaves here only
// signed, checked against the list in force and with a serial no known
// certificate of the store holds, because the certificate id names a store and
// a serial, not a device.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/core.h"
#include "common/json.h"
#include "lan/lan_cert.h"

namespace lan_issue {

// Hex SHA-256 of the 33 bytes of a compressed public key; nothing unless the
// text passes lan_cert::is_public_key.
std::optional<std::string> device_id_of(std::string_view pub_key);

// The unsigned body of a certificate for a device key and role, with the
// role's full scope list and notAfter = issuedAt + lifetime (1 ms to 30 days);
// nothing when any value is out of its range.
std::optional<Json> cert_body(std::string_view store_id, std::string_view device_pub_key, std::string_view role,
                              std::int64_t issued_at, std::int64_t lifetime, std::uint64_t serial);

struct IssueFailure {
  enum class Kind {
    body,              // the body fails the shape check
    known,             // a known certificate is malformed, of another store or not signed by the store key
    duplicate_serial,  // a known certificate has the body's serial
    sign,              // signing failed (see `sign`)
    check,             // the signed certificate fails against the list (see `reason`)
  };
  Kind kind = Kind::body;
  lan_cert::SignFailure sign = lan_cert::SignFailure::shape;
  lan_cert::CertReason reason = lan_cert::CertReason::shape;
};

// Signs the body with the store key through `signer` and checks the result
// against `revocation_list` at `now`, so a certificate is never issued while the
// list is stale or dated ahead.
std::expected<Json, IssueFailure> issue_device_cert(const Json& body, std::string_view store_pub_key,
                                                    const lan_cert::Signer& signer, std::int64_t now,
                                                    const Json& revocation_list, std::span<const Json> known);

}  // namespace lan_issue
