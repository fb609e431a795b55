#include "doubles/ai_provider_double.h"

#include <stdexcept>

namespace doubles {

ProviderDouble::~ProviderDouble() {
  // respond() reads answers_: no connection may still be served when it goes.
  stop();
}

void ProviderDouble::on_request(const std::string& method, const std::string& target,
                                std::function<HttpReply(const HttpRequest&)> answer) {
  std::lock_guard lock(answers_mutex_);
  answers_[{method, target}] = std::move(answer);
}

std::optional<HttpReply> ProviderDouble::respond(const HttpRequest& request) {
  std::function<HttpReply(const HttpRequest&)> answer;
  {
    std::lock_guard lock(answers_mutex_);
    auto it = answers_.find({request.method, request.target});
    if (it == answers_.end()) return std::nullopt;
    answer = it->second;
  }
  return answer(request);
}

std::vector<ProviderDouble::Json> ProviderDouble::bodies(const std::string& target) const {
  std::vector<Json> out;
  for (const auto& r : requests()) {
    if (r.target != target) continue;
    out.push_back(Json::parse(r.body, nullptr, false));
    if (out.back().is_discarded()) out.back() = nullptr;
  }
  return out;
}

HttpRequest ProviderDouble::last(const std::string& target) const {
  const auto all = requests();
  for (auto it = all.rbegin(); it != all.rend(); ++it) {
    if (it->target == target) return *it;
  }
  throw std::runtime_error("no request to " + target);
}

ProviderDouble::Json ProviderDouble::anthropic_message(const std::string& text, const std::string& model) {
  Json block = {{"type", "text"}, {"text", text}};
  return {{"id", "msg_01XFDUDYJgAACzvnptvVoYEL"},
          {"type", "message"},
          {"role", "assistant"},
          {"model", model},
          {"content", Json::array({block})},
          {"stop_reason", "end_turn"},
          {"stop_sequence", nullptr},
          {"usage", {{"input_tokens", 12}, {"output_tokens", 6}}}};
}

ProviderDouble::Json ProviderDouble::chat_completion(const std::string& text, const std::string& model) {
  Json choice = {{"index", 0},
                 {"message", {{"role", "assistant"}, {"content", text}, {"refusal", nullptr}}},
                 {"logprobs", nullptr},
                 {"finish_reason", "stop"}};
  return {{"id", "chatcmpl-B9MBs8CjcvOU2jLn4n570S5qMJKcT"},
          {"object", "chat.completion"},
          {"created", 1736467200},
          {"model", model},
          {"choices", Json::array({choice})},
          {"usage", {{"prompt_tokens", 19}, {"completion_tokens", 10}, {"total_tokens", 29}}}};
}

ProviderDouble::Json ProviderDouble::gemini_content(const std::string& text, const std::string& model) {
  Json part = {{"text", text}};
  Json candidate = {{"content", {{"parts", Json::array({part})}, {"role", "model"}}},
                    {"finishReason", "STOP"},
                    {"index", 0}};
  return {{"candidates", Json::array({candidate})},
          {"usageMetadata", {{"promptTokenCount", 8}, {"candidatesTokenCount", 5}, {"totalTokenCount", 13}}},
          {"modelVersion", model},
          {"responseId", "mfV4aOeYLqeUz7IPlaWO8QQ"}};
}

ProviderDouble::Json ProviderDouble::anthropic_models(const std::vector<std::string>& ids) {
  Json data = Json::array();
  for (const auto& id : ids) {
    data.push_back(
        {{"type", "model"}, {"id", id}, {"display_name", id}, {"created_at", "2026-02-19T00:00:00Z"}});
  }
  return {{"data", data},
          {"has_more", false},
          {"first_id", ids.empty() ? Json(nullptr) : Json(ids.front())},
          {"last_id", ids.empty() ? Json(nullptr) : Json(ids.back())}};
}

ProviderDouble::Json ProviderDouble::openai_models(const std::vector<std::string>& ids) {
  Json data = Json::array();
  for (const auto& id : ids) {
    data.push_back({{"id", id}, {"object", "model"}, {"created", 1715367049}, {"owned_by", "system"}});
  }
  return {{"object", "list"}, {"data", data}};
}

ProviderDouble::Json ProviderDouble::gemini_models(const std::vector<std::string>& ids) {
  Json models = Json::array();
  for (const auto& id : ids) {
    models.push_back({{"name", "models/" + id},
                      {"version", "001"},
                      {"displayName", id},
                      {"inputTokenLimit", 1048576},
                      {"outputTokenLimit", 65536},
                      {"supportedGenerationMethods", Json::array({"generateContent", "countTokens"})}});
  }
  return {{"models", models}};
}

ProviderDouble::Json ProviderDouble::openai_image(const std::string& b64) {
  Json item = {{"b64_json", b64}};
  return {{"created", 1736467200},
          {"data", Json::array({item})},
          {"usage", {{"total_tokens", 100}, {"input_tokens", 50}, {"output_tokens", 50}}}};
}

ProviderDouble::Json ProviderDouble::gemini_image(const std::string& mime, const std::string& b64) {
  Json text = {{"text", "Here is the picture."}};
  Json picture = {{"inlineData", {{"mimeType", mime}, {"data", b64}}}};
  Json candidate = {{"content", {{"parts", Json::array({text, picture})}, {"role", "model"}}},
                    {"finishReason", "STOP"},
                    {"index", 0}};
  return {{"candidates", Json::array({candidate})}, {"modelVersion", "gemini-3.1-flash-image"}};
}

HttpReply ProviderDouble::anthropic_error(int status, const std::string& type, const std::string& message) {
  return HttpReply::json({{"type", "error"}, {"error", {{"type", type}, {"message", message}}}}, status);
}

HttpReply ProviderDouble::openai_error(int status, const std::string& message, const std::string& code) {
  return HttpReply::json(
      {{"error",
        {{"message", message}, {"type", "invalid_request_error"}, {"param", nullptr}, {"code", code}}}},
      status);
}

HttpReply ProviderDouble::gemini_error(int status, const std::string& message, const std::string& state) {
  return HttpReply::json({{"error", {{"code", status}, {"message", message}, {"status", state}}}}, status);
}

HttpReply ProviderDouble::html(int status) {
  HttpReply r;
  r.status = status;
  r.content_type = "text/html";
  r.body = "<html><head><title>" + std::to_string(status) +
           "</title></head><body><h1>Service unavailable</h1></body></html>";
  return r;
}

HttpReply ProviderDouble::redirect(const std::string& location, int status) {
  HttpReply r;
  r.status = status;
  r.body = "{}";
  r.headers.emplace_back("Location", location);
  return r;
}

HttpReply ProviderDouble::huge(std::size_t bytes) {
  HttpReply r;
  r.body = "{\"pad\":\"" + std::string(bytes, 'x') + "\"}";
  return r;
}

}  // namespace doubles
