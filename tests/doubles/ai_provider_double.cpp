/*
 * Scripts provider answers on top of the HTTPS double and reads back what the client sent. The
 * base class's serve() calls respond(), which looks in answers_; when nothing matches there, the
 * base turns to its own scripted replies and then to a 404. sequence() and converse() are built on
 * on_request(), so they win over a reply set with on() for the same method and target. The static
 * builders keep no state, and the inspecting methods work on a copy of the base's request log.
 */
#include "doubles/ai_provider_double.h"

#include <atomic>
#include <memory>
#include <stdexcept>

namespace doubles {

ProviderDouble::~ProviderDouble() {
  // respond() reads answers_: no connection may still be served when it goes.
  stop();
}

// A second call for the same pair replaces the first answer. The target must match to the last
// character, query included: an answer for "/v1/models" is not used for "/v1/models?limit=100".
void ProviderDouble::on_request(const std::string& method, const std::string& target,
                                std::function<HttpReply(const HttpRequest&)> answer) {
  std::lock_guard lock(answers_mutex_);
  answers_[{method, target}] = std::move(answer);
}

std::optional<HttpReply> ProviderDouble::respond(const HttpRequest& request) {
  // The answer is copied out under the lock and called after the lock is freed, so a slow answer
  // holds up no other lookup and an answer may itself call on_request() without deadlock.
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
    // The false turns parse exceptions off: bad or empty text gives a discarded value, which the
    // next line stores as null. That keeps one entry per matching request, so indexes still line
    // up with the order of arrival.
    out.push_back(Json::parse(r.body, nullptr, false));
    if (out.back().is_discarded()) out.back() = nullptr;
  }
  return out;
}

HttpRequest ProviderDouble::last(const std::string& target) const {
  // requests() returns a copy, so it is called once and both iterators come from the same vector.
  // The log grows at its end, hence the backward walk: in A, B, A a search for A finds the third
  // entry.
  const auto all = requests();
  for (auto it = all.rbegin(); it != all.rend(); ++it) {
    if (it->target == target) return *it;
  }
  throw std::runtime_error("no request to " + target);
}

ProviderDouble::Json ProviderDouble::anthropic_message(const std::string& text, const std::string& model) {
  // A brace list made up of pairs that start with a string becomes a JSON object. Where a list is
  // wanted, the builders therefore say Json::array explicitly.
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
  // The usage figures are fixed, whatever the text, but they do add up: 19 + 10 = 29.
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
  // An empty list has no first or last id, and front() or back() on an empty vector is undefined,
  // so null goes out. Both branches are Json because the conditional needs one common type.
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
    // Only "name" carries the prefix: the id "a" is listed with the name "models/a" and the
    // displayName "a".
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
  // The text part comes before the picture, so a reader that looks at parts[0] alone finds no
  // inlineData.
  Json candidate = {{"content", {{"parts", Json::array({text, picture})}, {"role", "model"}}},
                    {"finishReason", "STOP"},
                    {"index", 0}};
  return {{"candidates", Json::array({candidate})}, {"modelVersion", "gemini-3.1-flash-image"}};
}

HttpReply ProviderDouble::anthropic_error(int status, const std::string& type, const std::string& message) {
  return HttpReply::json({{"type", "error"}, {"error", {{"type", type}, {"message", message}}}}, status);
}

HttpReply ProviderDouble::openai_error(int status, const std::string& message, const std::string& code) {
  // The type is the same for every status, so two such errors differ only by status, message and
  // code.
  return HttpReply::json(
      {{"error",
        {{"message", message}, {"type", "invalid_request_error"}, {"param", nullptr}, {"code", code}}}},
      status);
}

HttpReply ProviderDouble::gemini_error(int status, const std::string& message, const std::string& state) {
  // The number goes out twice, as the HTTP status and as error.code; `state` fills the textual
  // status in the body.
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
  // The wrapping adds ten bytes, so huge(1000) has a body of 1010. It stays valid JSON: the size
  // is all that is odd about it.
  r.body = "{\"pad\":\"" + std::string(bytes, 'x') + "\"}";
  return r;
}

// A name not listed here, "openai" included, ends up with the chat format under "/v1", so a
// misspelt provider raises no error. `gemini_model` matters for "google" alone.
ProviderDouble::Endpoint ProviderDouble::endpoint_of(const std::string& provider, const std::string& gemini_model) {
  if (provider == "anthropic") return {Format::Anthropic, kMessages};
  if (provider == "google") return {Format::Gemini, gemini_path(gemini_model)};
  if (provider == "groq") return {Format::Chat, chat_path("/openai/v1")};
  if (provider == "xai") return {Format::Chat, chat_path("/xai/v1")};
  if (provider == "meta") return {Format::Chat, chat_path("/meta/v1")};
  return {Format::Chat, chat_path("/v1")};
}

HttpReply ProviderDouble::says(Format format, const std::string& text) {
  switch (format) {
    case Format::Anthropic:
      return HttpReply::json(anthropic_message(text));
    case Format::Gemini:
      return HttpReply::json(gemini_content(text));
    case Format::Chat:
      break;
  }
  return HttpReply::json(chat_completion(text));
}

void ProviderDouble::sequence(const std::string& method, const std::string& target, std::vector<HttpReply> replies) {
  // With no replies, replies.size() - 1 in the answer below would wrap round to a huge index.
  if (replies.empty()) throw std::invalid_argument("a sequence needs at least one reply");
  // respond() copies the stored function for each request, so the counter sits behind a shared_ptr
  // and all copies advance the same one. Being atomic, it gives two simultaneous requests
  // different numbers.
  auto next = std::make_shared<std::atomic<std::size_t>>(0);
  on_request(method, target, [next, replies = std::move(replies)](const HttpRequest&) {
    const std::size_t n = next->fetch_add(1);
    // With two replies, requests numbered 0, 1, 2 and 3 get replies 0, 1, 1 and 1.
    return replies[n < replies.size() ? n : replies.size() - 1];
  });
}

void ProviderDouble::converse(const std::string& provider, const std::vector<std::string>& texts) {
  // No model is passed, so for "google" the script covers just the path of the default Gemini
  // model. An empty `texts` makes sequence() throw.
  const Endpoint at = endpoint_of(provider);
  std::vector<HttpReply> replies;
  for (const auto& text : texts)
    replies.push_back(says(at.format, text));
  sequence("POST", at.target, std::move(replies));
}

std::string ProviderDouble::tool_call(const std::string& name, const Json& args) {
  // Ordered JSON keeps the order of insertion: the name "find" with args {"n":1} gives
  // {"tool":"find","args":{"n":1}}.
  Json call = Json::object();
  call["tool"] = name;
  call["args"] = args;
  return call.dump();
}

std::string ProviderDouble::text_reply(const std::string& text) {
  Json reply = Json::object();
  reply["reply"] = text;
  // The -1 keeps the text on one line, and the false leaves non-ASCII characters as UTF-8 instead
  // of escaping them. Text that is not valid UTF-8 makes dump() throw.
  return reply.dump(-1, ' ', false);
}

namespace {

// Where each format carries the user text and the system text of a request.
std::string user_of(ProviderDouble::Format format, const nlohmann::ordered_json& body) {
  // at() and get() throw on a missing key, a short array, a wrong type and the null that bodies()
  // stores for unparsable text. The catch turns each case into an empty string.
  try {
    switch (format) {
      case ProviderDouble::Format::Anthropic:
        return body.at("messages").at(0).at("content").get<std::string>();
      case ProviderDouble::Format::Gemini:
        return body.at("contents").at(0).at("parts").at(0).at("text").get<std::string>();
      case ProviderDouble::Format::Chat:
        // Index 1, because this format carries the system text as message 0, where system_of()
        // reads it. Later turns of the conversation are not looked at.
        return body.at("messages").at(1).at("content").get<std::string>();
    }
  } catch (const std::exception&) {
  }
  return {};
}

std::string system_of(ProviderDouble::Format format, const nlohmann::ordered_json& body) {
  try {
    switch (format) {
      case ProviderDouble::Format::Anthropic:
        // Here the system text stands beside "messages", not in it. It must be a plain string; a
        // list of blocks yields an empty result.
        return body.at("system").get<std::string>();
      case ProviderDouble::Format::Gemini:
        return body.at("systemInstruction").at("parts").at(0).at("text").get<std::string>();
      case ProviderDouble::Format::Chat:
        return body.at("messages").at(0).at("content").get<std::string>();
    }
  } catch (const std::exception&) {
  }
  return {};
}

}  // namespace

// Entry i belongs to the i-th request at that endpoint; a body without the expected text leaves an
// empty string in its place, so the count still equals the number of requests.
std::vector<std::string> ProviderDouble::user_texts(const std::string& provider) const {
  const Endpoint at = endpoint_of(provider);
  std::vector<std::string> out;
  for (const auto& body : bodies(at.target))
    out.push_back(user_of(at.format, body));
  return out;
}

std::vector<std::string> ProviderDouble::system_texts(const std::string& provider) const {
  const Endpoint at = endpoint_of(provider);
  std::vector<std::string> out;
  for (const auto& body : bodies(at.target))
    out.push_back(system_of(at.format, body));
  return out;
}

}  // namespace doubles
