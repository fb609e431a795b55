#include "assistant/ai_models.h"

namespace ai {

std::string anthropic_base() { return {}; }
std::string gemini_base() { return {}; }
std::optional<OpenAiCompat> openai_compat(std::string_view) { return std::nullopt; }
std::string default_model(std::string_view) { return {}; }
std::string default_image_model(std::string_view) { return {}; }
bool usable_model_id(std::string_view) { return false; }
std::string model_for(std::string_view) { return {}; }
std::string image_model_for(std::string_view) { return {}; }
std::optional<std::string> auto_model(std::string_view) { return std::nullopt; }
std::optional<ModelVersion> parse_ver(std::string_view, std::string_view) { return std::nullopt; }
std::optional<std::string> pick_latest(std::string_view, const std::vector<std::string>&) { return std::nullopt; }
std::optional<std::string> pick_latest_image(std::string_view, const std::vector<std::string>&) {
  return std::nullopt;
}
Result<std::vector<std::string>> fetch_model_ids(std::string_view, const std::string&) {
  return std::unexpected(std::string(kUnknownProvider));
}
Json refresh_models() { return Json::object(); }
Result<void> save_model(std::string_view, std::string_view) { return std::unexpected(std::string(kUnknownProvider)); }
Json model_settings() { return Json::object(); }

}  // namespace ai
