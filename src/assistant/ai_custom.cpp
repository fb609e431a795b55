#include "assistant/ai_custom.h"

namespace ai {

Result<CustomRequest> custom_request_settings() {
  return std::unexpected(std::string(kNoCustomProvider));
}

Result<std::optional<std::string>> save_custom_provider(std::string_view, std::string_view, std::string_view,
                                                        std::string_view) {
  return std::unexpected(std::string(kNoCustomProvider));
}

}  // namespace ai
