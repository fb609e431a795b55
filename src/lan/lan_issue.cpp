#include "lan/lan_issue.h"

namespace lan_issue {

std::optional<std::string> device_id_of(std::string_view) { return std::nullopt; }

std::optional<Json> cert_body(std::string_view, std::string_view, std::string_view, std::int64_t, std::int64_t,
                              std::uint64_t) {
  return std::nullopt;
}

std::expected<Json, IssueFailure> issue_device_cert(const Json&, std::string_view, const lan_cert::Signer&,
                                                    std::int64_t, const Json&, std::span<const Json>) {
  return std::unexpected(IssueFailure{});
}

}  // namespace lan_issue
