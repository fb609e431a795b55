#include "lan/lan_proof.h"

namespace lan_proof {

std::string_view strict_error_word(StrictError error) {
  switch (error) {
    case StrictError::too_large: return "too-large";
    case StrictError::too_deep: return "too-deep";
    case StrictError::duplicate_key: return "duplicate-key";
    case StrictError::not_json: return "not-json";
  }
  return "not-json";
}

std::expected<Json, StrictError> parse_strict(std::string_view, std::size_t, std::size_t) {
  return std::unexpected(StrictError::not_json);
}

std::expected<void, std::string> canonical(const Json&, std::string&) {
  return std::unexpected(std::string(kCanonical));
}

std::expected<std::string, std::string> canonical_string(const Json&) {
  return std::unexpected(std::string(kCanonical));
}

bool is_lan_nonce(std::string_view) { return false; }

std::expected<std::string, std::string> mac(ProofKey, std::string_view, std::uint64_t, const ProofBinding&,
                                            std::string_view, const Json&) {
  return std::unexpected(std::string(kBadNonce));
}

std::expected<std::string, std::string> push_proof_v2(ProofKey, std::uint64_t, const ProofBinding&, std::string_view,
                                                      std::string_view, std::uint64_t) {
  return std::unexpected(std::string(kBadNonce));
}

std::expected<std::string, std::string> pull_proof_v2(ProofKey, std::uint64_t, const ProofBinding&, std::string_view,
                                                      std::uint64_t, std::uint64_t, bool,
                                                      const std::optional<std::string>&,
                                                      const std::optional<Json>&) {
  return std::unexpected(std::string(kBadNonce));
}

}  // namespace lan_proof
