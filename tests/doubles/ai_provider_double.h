// The AI providers as doubles: Anthropic messages, OpenAI-compatible chat
// completions, Gemini generateContent, their model lists and the two picture
// services, each answering in the provider's own documented shape. Tests bend
// the answers (error objects, pages, statuses without "error", stalls,
// redirects to a second double, echoes of the key, huge bodies) to show what
// the program makes of each.
//
// Point the program at a double by the provider base settings:
//   SABLEWICK_AI_ANTHROPIC_BASE = double.base_url()
//   SABLEWICK_AI_GEMINI_BASE    = double.base_url()
//   SABLEWICK_AI_OPENAI_BASE    = double.base_url() + "/v1" (and likewise
//                                 SABLEWICK_AI_XAI_BASE, SABLEWICK_AI_META_BASE;
//                                 SABLEWICK_AI_GROQ_BASE's path is "/openai/v1")
// and SABLEWICK_EXTRA_CA = double.ca_file(). A PlainHttp double serves a
// keyless custom endpoint on this computer.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/json.h"
#include "doubles/https_double.h"

namespace doubles {

class ProviderDouble : public HttpsDouble {
 public:
  using Json = nlohmann::ordered_json;

  ProviderDouble() = default;
  explicit ProviderDouble(SameCaAs same) : HttpsDouble(same) {}
  explicit ProviderDouble(PlainHttp plain) : HttpsDouble(plain) {}
  ~ProviderDouble() override;

  // ---- Where each request lands ----
  static constexpr const char* kMessages = "/v1/messages";
  static constexpr const char* kAnthropicModels = "/v1/models";
  static constexpr const char* kAnthropicModelList = "/v1/models?limit=100";
  static std::string gemini_path(const std::string& model) {
    return "/v1beta/models/" + model + ":generateContent";
  }
  static constexpr const char* kGeminiModels = "/v1beta/models";
  static constexpr const char* kGeminiModelList = "/v1beta/models?pageSize=200";
  // Under an OpenAI-compatible base path such as "/v1" or "/openai/v1".
  static std::string chat_path(const std::string& prefix = "/v1") { return prefix + "/chat/completions"; }
  static std::string models_path(const std::string& prefix = "/v1") { return prefix + "/models"; }
  static std::string images_path(const std::string& prefix = "/v1") { return prefix + "/images/generations"; }

  // ---- Scripting by provider ----
  void anthropic(HttpReply reply) { on("POST", kMessages, std::move(reply)); }
  void gemini(const std::string& model, HttpReply reply) { on("POST", gemini_path(model), std::move(reply)); }
  void chat(HttpReply reply, const std::string& prefix = "/v1") {
    on("POST", chat_path(prefix), std::move(reply));
  }
  void images(HttpReply reply, const std::string& prefix = "/v1") {
    on("POST", images_path(prefix), std::move(reply));
  }

  // Answers (method, target) by a function of the request, for answers that
  // depend on what was sent (a provider that quotes the key it got).
  void on_request(const std::string& method, const std::string& target,
                  std::function<HttpReply(const HttpRequest&)> answer);

  // ---- A model that answers a conversation step by step ----
  // The three wire formats of a text reply.
  enum class Format { Anthropic, Gemini, Chat };
  // Where a provider's text requests land and in which format it answers:
  // "anthropic", "google" (model `gemini_model`), "openai", "groq", "xai",
  // "meta" under the World's base settings.
  struct Endpoint {
    Format format;
    std::string target;
  };
  static Endpoint endpoint_of(const std::string& provider, const std::string& gemini_model = "gemini-3.8-flash");
  // A reply text in the format's success shape.
  static HttpReply says(Format format, const std::string& text);
  // Answers the n-th request to `target` with the n-th reply (counting from
  // the first request after this call); past the end, with the last one.
  void sequence(const std::string& method, const std::string& target, std::vector<HttpReply> replies);
  // The same for the provider's text endpoint, each text in its own format.
  void converse(const std::string& provider, const std::vector<std::string>& texts);
  // The model's one-line JSON: a tool call, and a text answer.
  static std::string tool_call(const std::string& name, const Json& args = Json::object());
  static std::string text_reply(const std::string& text);
  // The user text of each request to the provider's text endpoint, in order.
  std::vector<std::string> user_texts(const std::string& provider) const;
  // The system text of each such request, in order.
  std::vector<std::string> system_texts(const std::string& provider) const;

  // The JSON bodies of the requests to `target`, parsed; unparsable ones as null.
  std::vector<Json> bodies(const std::string& target) const;
  // The last request to `target`; throws when there is none.
  HttpRequest last(const std::string& target) const;

  // ---- Success bodies, as each API documents them ----
  // Anthropic: {"id", "type": "message", "role", "model", "content": [{"type": "text", "text"}], ...}.
  static Json anthropic_message(const std::string& text, const std::string& model = "claude-sonnet-5");
  // OpenAI chat completion: {"id", "object": "chat.completion", ..., "choices": [{"message": {...}}]}.
  static Json chat_completion(const std::string& text, const std::string& model = "gpt-4o");
  // Gemini: {"candidates": [{"content": {"parts": [{"text"}], "role": "model"}, ...}], ...}.
  static Json gemini_content(const std::string& text, const std::string& model = "gemini-3.8-flash");
  // Model lists: Anthropic {"data": [{"type": "model", "id", ...}], "has_more", ...};
  // OpenAI {"object": "list", "data": [{"id", "object": "model", ...}]};
  // Gemini {"models": [{"name": "models/<id>", ...}]}.
  static Json anthropic_models(const std::vector<std::string>& ids);
  static Json openai_models(const std::vector<std::string>& ids);
  static Json gemini_models(const std::vector<std::string>& ids);
  // Pictures: OpenAI {"created", "data": [{"b64_json"}]}; Gemini a candidate
  // whose parts are a text and {"inlineData": {"mimeType", "data"}}.
  static Json openai_image(const std::string& b64);
  static Json gemini_image(const std::string& mime, const std::string& b64);

  // ---- Refusals, as each API sends them ----
  // Anthropic: {"type": "error", "error": {"type", "message"}}.
  static HttpReply anthropic_error(int status, const std::string& type, const std::string& message);
  // OpenAI-compatible: {"error": {"message", "type", "param": null, "code"}}.
  static HttpReply openai_error(int status, const std::string& message, const std::string& code);
  // Gemini: {"error": {"code", "message", "status"}}.
  static HttpReply gemini_error(int status, const std::string& message, const std::string& state);

  // ---- Answers no provider should send, and a client must survive ----
  // An HTML page (a proxy's or a load balancer's) with the status.
  static HttpReply html(int status);
  // A redirect to `location`.
  static HttpReply redirect(const std::string& location, int status = 307);
  // A JSON body of about `bytes` bytes: {"pad": "xxxx..."}.
  static HttpReply huge(std::size_t bytes);

 protected:
  std::optional<HttpReply> respond(const HttpRequest& request) override;

 private:
  mutable std::mutex answers_mutex_;
  std::map<std::pair<std::string, std::string>, std::function<HttpReply(const HttpRequest&)>> answers_;
};

}  // namespace doubles
