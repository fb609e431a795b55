#include "assistant/ai_endpoint.h"

namespace ai_endpoint {

std::expected<std::string, std::string> validate(std::string_view, std::string_view, std::string_view) {
  return std::unexpected(std::string(kBadBase));
}

bool local_host(std::string_view) {
  return false;
}

std::chrono::milliseconds limit(std::chrono::milliseconds nominal) {
  return nominal;
}

void set_limit_cap(std::optional<std::chrono::milliseconds>) {}

std::expected<https::Client, std::string> client() {
  return std::unexpected(std::string(kNoClient));
}

}  // namespace ai_endpoint
