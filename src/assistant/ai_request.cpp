/*
 * Sends one request to an AI provider and gives back its reply or one error text. The public text
 * and photo coroutines pass a blocking job to rt::waiting; for a named provider, send_blocking
 * reads the key, picks one of three body shapes and calls its function, and finish turns the HTTP
 * result into masked text through read_answer and reply_text. picture_request takes its own path,
 * with the caller's key, a client that follows no redirects and the whole JSON answer as its
 * result. Nothing here retries or goes on to another provider, and no state is kept between calls.
 */
#include "assistant/ai_request.h"

#include <utility>

#include "assistant/ai_custom.h"
#include "assistant/ai_endpoint.h"
#include "assistant/ai_key_read.h"
#include "assistant/ai_models.h"
#include "assistant/ai_redact.h"
#include "common/json_in.h"

namespace ai {

namespace {

using Got = std::expected<https::Response, https::Failure>;

// Bodies go out as compact JSON, as the providers' own clients send them; a
// text that is not valid UTF-8 (a pasted fragment) is sent with U+FFFD in
// place of the broken bytes rather than not at all.
std::string body_text(const Json& body) {
  // The replace handler is needed because the library's default one throws on invalid UTF-8.
  return body.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Gives null both for a missing member and for a value that is not an object, so an answer can be
// walked step by step without type checks. The pointer refers into value and is valid only as long
// as that is alive and unchanged.
const Json* member(const Json& value, const char* name) {
  if (!value.is_object()) return nullptr;
  const auto it = value.find(name);
  return it == value.end() ? nullptr : &*it;
}

// Accepts null so that it can take the result of member directly; an index past the end gives null
// too.
const Json* element(const Json* value, std::size_t index) {
  if (value == nullptr || !value->is_array() || value->size() <= index) return nullptr;
  return &(*value)[index];
}

// An answer of an unexpected form therefore reads as an empty reply, not as an error.
std::string text_or_empty(const Json* value) {
  return value != nullptr && value->is_string() ? value->get<std::string>() : std::string();
}

// Where each shape keeps its reply text.
enum class Shape : std::uint8_t { Anthropic, Gemini, Chat };

// Follows one fixed path per shape and takes first entries only: content[0].text,
// candidates[0].content.parts[0].text or choices[0].message.content. A missing or wrongly typed
// step anywhere on the path gives an empty text.
std::string reply_text(Shape shape, const Json& answer) {
  switch (shape) {
    case Shape::Anthropic: {
      const Json* block = element(member(answer, "content"), 0);
      return text_or_empty(block != nullptr ? member(*block, "text") : nullptr);
    }
    case Shape::Gemini: {
      const Json* candidate = element(member(answer, "candidates"), 0);
      const Json* content = candidate != nullptr ? member(*candidate, "content") : nullptr;
      const Json* part = content != nullptr ? element(member(*content, "parts"), 0) : nullptr;
      return text_or_empty(part != nullptr ? member(*part, "text") : nullptr);
    }
    case Shape::Chat: {
      const Json* choice = element(member(answer, "choices"), 0);
      const Json* message = choice != nullptr ? member(*choice, "message") : nullptr;
      return text_or_empty(message != nullptr ? member(*message, "content") : nullptr);
    }
  }
  return {};
}

// Redirects fall outside the range, so a 302 that was not followed counts as a refusal.
bool success_status(long status) {
  return status >= 200 && status <= 299;
}

// How the provider's own error is worded: the chat shapes put "제공자 오류: "
// before its message, the picture requests give the message alone.
struct ErrorWords {
  // These defaults serve finish. picture_blocking passes an empty prefix instead, because it puts
  // the provider id in front itself.
  std::string_view prefix = kProviderPrefix;
  std::string_view no_message = kNoMessage;
};

// The answer's JSON, or the failure text every shape shares: not sent,
// unreadable, the provider's own error, or a refusal status without one.
// Not yet redacted.
Result<Json> read_answer(const Got& got, ErrorWords words = {}) {
  if (!got) {
    const auto& failure = got.error();
    // The stage picks the wording: a body that broke off or went over the size cap shares the read
    // prefix with unparsable JSON, and every other failure is worded as a connection that did not
    // work.
    if (failure.stage == https::Stage::Read || failure.stage == https::Stage::TooLarge) {
      return fail(std::string(kReadPrefix) + failure.text);
    }
    return fail(std::string(kConnectPrefix) + failure.text);
  }
  // The body is parsed before the status is looked at, so a provider's own message in a 401 answer
  // wins over the bare number. For the same reason a 502 carrying an HTML page is reported as
  // unreadable JSON, not as HTTP 502.
  auto parsed = json_in::parse(got->body);
  if (!parsed) return fail(std::string(kReadPrefix) + parsed.error());
  // An "error" member is enough to fail, even with status 200. Its message is used when it is a
  // text; {"error": {}} or an error given as a plain string ends in no_message.
  if (const Json* error = member(*parsed, "error")) {
    const Json* message = member(*error, "message");
    return fail(std::string(words.prefix) + (message != nullptr && message->is_string()
                                                 ? message->get<std::string>()
                                                 : std::string(words.no_message)));
  }
  // A refusal whose body lacks "error" (a proxy's {}, a gateway's own JSON)
  // is still a refusal: read as a blank reply it would end a fallback that
  // should go on to the next provider.
  if (!success_status(got->status)) {
    // A 503 with the body {} gives the prefix followed by "HTTP 503".
    return fail(std::string(words.prefix) + "HTTP " + std::to_string(got->status));
  }
  return std::move(*parsed);
}

// Replies and errors both pass through the masking, since either may quote the key. read_answer
// leaves its text unmasked, so a new caller of it has to mask as well.
Reply finish(const Got& got, Shape shape, std::string_view key) {
  auto answer = read_answer(got);
  if (!answer) return fail(redact_external_error(answer.error(), key));
  return redact_external_error(reply_text(shape, *answer), key);
}

https::Limits limits_of(std::chrono::milliseconds nominal, std::uint64_t body_cap = https::kTextBodyCap,
                        std::shared_ptr<std::atomic<bool>> cancel = {}) {
  https::Limits limits;
  // The nominal time goes through ai_endpoint::limit here, so the shape functions can pass their
  // plain constants.
  limits.timeout = ai_endpoint::limit(nominal);
  limits.max_body = body_cap;
  limits.cancel = std::move(cancel);
  return limits;
}

https::Headers json_headers() {
  return {{"Content-Type", "application/json"}};
}

// A key goes into a header only when it cannot end that header early.
Result<void> header_safe(std::string_view key) {
  if (!key_fits_header(key)) return fail(std::string(kUnusableStoredKey));
  return {};
}

// Format A: Anthropic messages.
Reply anthropic_blocking(https::Client& client, std::string_view key, std::string_view system, Json content,
                         std::uint32_t max_tokens, std::chrono::milliseconds limit,
                         std::shared_ptr<std::atomic<bool>> cancel = {}) {
  if (auto safe = header_safe(key); !safe) return fail(safe.error());
  Json message = Json::object();
  message["role"] = "user";
  // The API takes either a plain text or an array of blocks as content, which lets text tasks and
  // photos share this function.
  message["content"] = std::move(content);
  Json body = Json::object();
  body["model"] = model_for("anthropic");
  // The Messages API requires max_tokens, hence a plain number here where the chat shape has an
  // optional one. The system text is a field of the body, not a message.
  body["max_tokens"] = max_tokens;
  body["system"] = system;
  // Json::array is spelled out because the library decides for itself whether a bare braced list
  // means an array or an object.
  body["messages"] = Json::array({std::move(message)});
  auto headers = json_headers();
  headers.emplace_back("x-api-key", std::string(key));
  headers.emplace_back("anthropic-version", std::string(kAnthropicVersion));
  const Got got = client.post(anthropic_base() + "/v1/messages", headers, body_text(body),
                              limits_of(limit, https::kTextBodyCap, std::move(cancel)));
  return finish(got, Shape::Anthropic, key);
}

// Format B: Gemini generateContent.
Reply gemini_blocking(https::Client& client, std::string_view key, std::string_view system, Json parts,
                      std::optional<Json> config, std::chrono::milliseconds limit,
                      std::shared_ptr<std::atomic<bool>> cancel = {}) {
  if (auto safe = header_safe(key); !safe) return fail(safe.error());
  Json system_part = Json::object();
  system_part["text"] = system;
  Json instruction = Json::object();
  instruction["parts"] = Json::array({std::move(system_part)});
  Json turn = Json::object();
  turn["role"] = "user";
  turn["parts"] = std::move(parts);
  Json body = Json::object();
  body["systemInstruction"] = std::move(instruction);
  body["contents"] = Json::array({std::move(turn)});
  // Without a config the member is left out altogether and the provider's own defaults apply.
  if (config) body["generationConfig"] = std::move(*config);
  auto headers = json_headers();
  headers.emplace_back("x-goog-api-key", std::string(key));
  // This shape names the model in the URL, not in the body. The key goes into a header, so the URL
  // does not contain it.
  const std::string url = gemini_base() + "/v1beta/models/" + model_for("google") + ":generateContent";
  const Got got = client.post(url, headers, body_text(body), limits_of(limit, https::kTextBodyCap, std::move(cancel)));
  return finish(got, Shape::Gemini, key);
}

// Format C: OpenAI-compatible chat completions.
Reply chat_blocking(https::Client& client, std::string_view base, std::string_view model,
                    std::string_view key, std::string_view system, Json content,
                    std::optional<std::uint32_t> cap, bool json_reply,
                    std::shared_ptr<std::atomic<bool>> cancel = {}) {
  // The request URL is built from the base that validate returns, not from the argument. It runs
  // before the header check, so a refused address or model is reported ahead of an unusable key.
  auto normalised = ai_endpoint::validate(base, model, key);
  if (!normalised) return fail(normalised.error());
  if (auto safe = header_safe(key); !safe) return fail(safe.error());
  Json system_message = Json::object();
  system_message["role"] = "system";
  system_message["content"] = system;
  Json user_message = Json::object();
  user_message["role"] = "user";
  user_message["content"] = std::move(content);
  Json body = Json::object();
  body["model"] = model;
  body["messages"] = Json::array({std::move(system_message), std::move(user_message)});
  // Without a cap the field is absent, not zero.
  if (cap) body["max_tokens"] = *cap;
  // Asks the provider for a JSON object as the reply; left out otherwise, so that ordinary tasks
  // get free text.
  if (json_reply) body["response_format"] = Json{{"type", "json_object"}};
  auto headers = json_headers();
  // An empty key sends no Authorization header at all, rather than "Bearer " with nothing behind
  // it.
  if (!key.empty()) headers.emplace_back("Authorization", "Bearer " + std::string(key));
  const Got got =
      client.post(*normalised + "/chat/completions", headers, body_text(body),
                  limits_of(kChatLimit, https::kTextBodyCap, std::move(cancel)));
  return finish(got, Shape::Chat, key);
}

// Builds a Gemini part. The Anthropic and chat parts also need a "type" member, so ask_photo
// builds those by hand.
Json text_part(std::string_view text) {
  Json part = Json::object();
  part["text"] = text;
  return part;
}

// The key a request uses: read for every provider but "custom"; a missing
// key answers the key store's sentence, a stored empty one kEmptyKey.
Result<std::string> provider_key(std::string_view provider) {
  auto key = read_stored_key(provider);
  if (!key) return fail(key.error());
  if (key->empty()) return fail(std::string(kEmptyKey));
  return key;
}

// What differs per task between the three shapes.
struct Request {
  // A task fills in the content for all three shapes, because the provider is matched to a shape
  // only in send_blocking; the contents that are not sent go away with the Request.
  Json anthropic_content;
  std::uint32_t anthropic_tokens = 600;
  Json gemini_parts;
  std::optional<Json> gemini_config;
  std::chrono::milliseconds limit{kTextLimit};  // Anthropic and Gemini
  Json chat_content;
  std::optional<std::uint32_t> chat_cap;
  bool json_reply = false;
  std::shared_ptr<std::atomic<bool>> cancel;  // ends the transfer early when set
};

// Blocks for the key read and the whole transfer, so it must run inside a job given to
// rt::waiting, as its callers here do.
Result<KeyedReply> send_blocking(const std::string& provider, const std::string& system, Request request) {
  std::string key;
  // The custom provider's key is stored with its address and model and is read in its own branch
  // below; until then key stays empty.
  if (provider != "custom") {
    auto read = provider_key(provider);
    if (!read) return fail(read.error());
    key = std::move(*read);
  }
  auto client = ai_endpoint::client();
  if (!client) return fail(client.error());
  Reply reply;
  if (provider == "anthropic") {
    reply = anthropic_blocking(*client, key, system, std::move(request.anthropic_content),
                               request.anthropic_tokens, request.limit, request.cancel);
  } else if (const auto compat = openai_compat(provider)) {
    // Any id that openai_compat knows takes this path, with the base from its entry and the model
    // from model_for.
    reply = chat_blocking(*client, compat->base, model_for(provider), key, system,
                          std::move(request.chat_content), request.chat_cap, request.json_reply, request.cancel);
  } else if (provider == "google") {
    reply = gemini_blocking(*client, key, system, std::move(request.gemini_parts),
                            std::move(request.gemini_config), request.limit, request.cancel);
  } else if (provider == "custom") {
    auto custom = custom_request_settings();
    if (!custom) return fail(custom.error());
    // Key, address and model come from one read of the settings, so they belong together. The key
    // is kept in the outer variable because it is returned with the reply.
    key = custom->key;
    reply = chat_blocking(*client, custom->base_url, custom->model, key, system,
                          std::move(request.chat_content), request.chat_cap, request.json_reply, request.cancel);
  } else {
    return fail(std::string(kUnknownProvider));
  }
  if (!reply) return fail(reply.error());
  // The key goes back with the text so that a caller can mask again after parsing: a key written
  // with JSON escapes in the reply shows its plain form only once decoded.
  return KeyedReply{std::move(*reply), std::move(key)};
}

}  // namespace

// Refuses control bytes and DEL, because a carriage return or line feed would end the header line
// and begin another. Bytes from 0x80 up pass, and so does an empty key, which callers deal with
// themselves.
bool key_fits_header(std::string_view key) {
  for (const char c : key) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return false;
  }
  return true;
}

rt::Task<Reply> ai_raw_limited(std::string provider, std::string system, std::string user, bool limited) {
  // The extra nullptr selects the overload with a cancel flag, so this does not call itself; a
  // null flag means the transfer cannot be ended early.
  co_return co_await ai_raw_limited(std::move(provider), std::move(system), std::move(user), limited, nullptr);
}

rt::Task<Reply> ai_raw_limited(std::string provider, std::string system, std::string user, bool limited,
                               std::shared_ptr<std::atomic<bool>> cancel) {
  // The texts are moved into the job, so it does not depend on the coroutine's parameters while it
  // runs. The cancel flag is shared: a caller that keeps its own pointer can set it during the
  // transfer.
  auto job = [provider = std::move(provider), system = std::move(system), user = std::move(user), limited,
              cancel = std::move(cancel)]() {
    Request request;
    request.anthropic_content = user;
    // Sent whether or not limited is set, as this shape must always state a maximum. For the other
    // two, limited decides whether a cap of 600 is sent or none.
    request.anthropic_tokens = 600;
    request.gemini_parts = Json::array({text_part(user)});
    if (limited) request.gemini_config = Json{{"maxOutputTokens", 600}};
    request.chat_content = user;
    if (limited) request.chat_cap = 600;
    request.cancel = cancel;
    auto sent = send_blocking(provider, system, std::move(request));
    // The key is dropped here; the text has already been masked by finish.
    return sent ? Reply(std::move(sent->text)) : Reply(fail(sent.error()));
  };
  co_return co_await rt::waiting(std::move(job));
}

rt::Task<Reply> ai_raw(std::string provider, std::string system, std::string user) {
  co_return co_await ai_raw_limited(std::move(provider), std::move(system), std::move(user), false);
}

rt::Task<Reply> openai_compatible_content_limited(https::Client& client, std::string base, std::string model,
                                                  std::string key, std::string system, Json content,
                                                  std::optional<std::uint32_t> cap, bool json_reply) {
  // client is captured by reference and must outlive the awaited task, while everything else is
  // moved in. The lambda is mutable so that content can be moved out of it, which means the job
  // can run only once.
  auto job = [&client, base = std::move(base), model = std::move(model), key = std::move(key),
              system = std::move(system), content = std::move(content), cap, json_reply]() mutable {
    return chat_blocking(client, base, model, key, system, std::move(content), cap, json_reply);
  };
  co_return co_await rt::waiting(std::move(job));
}

rt::Task<Reply> openai_compatible_content(https::Client& client, std::string base, std::string model,
                                          std::string key, std::string system, Json content,
                                          bool json_reply) {
  co_return co_await openai_compatible_content_limited(client, std::move(base), std::move(model),
                                                       std::move(key), std::move(system), std::move(content),
                                                       std::nullopt, json_reply);
}

rt::Task<Reply> openai_compatible(https::Client& client, std::string base, std::string model, std::string key,
                                  std::string system, std::string user, bool json_reply) {
  // Makes a JSON string of the text, the plain form of a chat message's content.
  Json content = std::move(user);
  co_return co_await openai_compatible_content_limited(client, std::move(base), std::move(model),
                                                       std::move(key), std::move(system), std::move(content),
                                                       std::nullopt, json_reply);
}

rt::Task<Result<KeyedReply>> ask_json(std::string provider, std::string system, std::string input) {
  auto job = [provider = std::move(provider), system = std::move(system), input = std::move(input)]() {
    Request request;
    request.anthropic_content = input;
    // A structured answer gets more room than the 600 tokens of the plain text requests.
    request.anthropic_tokens = 1500;
    request.gemini_parts = Json::array({text_part(input)});
    // Gemini and the chat shape are told to answer in JSON by a setting of the request. The
    // Anthropic body built here has no such field, so for that provider the system text has to ask
    // for it.
    request.gemini_config = Json{{"responseMimeType", "application/json"}};
    request.chat_content = input;
    request.json_reply = true;
    return send_blocking(provider, system, std::move(request));
  };
  co_return co_await rt::waiting(std::move(job));
}

rt::Task<Result<KeyedReply>> ask_photo(std::string provider, std::string system, std::string mime,
                                       std::string b64, std::string line) {
  auto job = [provider = std::move(provider), system = std::move(system), mime = std::move(mime),
              b64 = std::move(b64), line = std::move(line)]() {
    Request request;
    // The same photo is written in three forms: an Anthropic source block, Gemini inline_data and
    // a data URL for chat. mime and b64 are used as given and not decoded here, so the caller must
    // have made sure that they match.
    Json source = Json::object();
    source["type"] = "base64";
    source["media_type"] = mime;
    source["data"] = b64;
    Json image = Json::object();
    image["type"] = "image";
    image["source"] = std::move(source);
    Json anthropic_line = Json::object();
    anthropic_line["type"] = "text";
    anthropic_line["text"] = line;
    request.anthropic_content = Json::array({std::move(image), std::move(anthropic_line)});
    // The largest reply allowance in these requests, since a photo's content may come back as a
    // long text.
    request.anthropic_tokens = 4000;

    Json inline_data = Json::object();
    inline_data["mime_type"] = mime;
    inline_data["data"] = b64;
    Json photo_part = Json::object();
    photo_part["inline_data"] = std::move(inline_data);
    request.gemini_parts = Json::array({std::move(photo_part), text_part(line)});
    request.gemini_config = Json{{"responseMimeType", "application/json"}};
    // Reaches the Anthropic and Gemini requests only; a chat request with a photo still runs under
    // kChatLimit.
    request.limit = kPhotoLimit;

    Json chat_line = Json::object();
    chat_line["type"] = "text";
    chat_line["text"] = line;
    Json url = Json::object();
    // With mime "image/png" the text begins "data:image/png;base64," and b64 follows directly.
    url["url"] = "data:" + mime + ";base64," + b64;
    Json chat_image = Json::object();
    chat_image["type"] = "image_url";
    chat_image["image_url"] = std::move(url);
    request.chat_content = Json::array({std::move(chat_line), std::move(chat_image)});
    request.json_reply = true;
    return send_blocking(provider, system, std::move(request));
  };
  co_return co_await rt::waiting(std::move(job));
}

namespace {

// Model and key are the caller's choice; nothing is looked up in the key store. Failures begin
// with the provider id, except for a client that could not be built and an unknown provider, which
// are reported bare.
Result<Json> picture_blocking(const std::string& provider, const std::string& model,
                              const std::string& prompt, const std::string& key) {
  const std::string prefix = provider + ": ";
  if (key.empty()) return fail(prefix + std::string(kEmptyKey));
  // Tested before any header is built, as the key is put into one unchanged below.
  if (!key_fits_header(key)) return fail(prefix + std::string(kUnusableStoredKey));
  https::Options options;
  options.timeout = ai_endpoint::limit(kPictureLimit);
  // The key travels in a header: a redirect would carry it to whatever host
  // the answer names, so none is followed.
  options.follow_redirects = false;
  // The picture arrives as base64 inside the JSON, about a third larger than its bytes, so the
  // picture cap applies here and not the one for text.
  options.max_body = https::kPictureBodyCap;
  auto client = https::build(options);
  if (!client) return fail(std::string(ai_endpoint::kNoClient));
  auto headers = json_headers();
  Json body = Json::object();
  std::string url;
  if (provider == "openai") {
    const auto compat = openai_compat("openai");
    url = (compat ? compat->base : std::string()) + "/images/generations";
    headers.emplace_back("Authorization", "Bearer " + key);
    body["model"] = model;
    body["prompt"] = prompt;
    body["size"] = "1024x1024";
    body["n"] = 1;
  } else if (provider == "google") {
    url = gemini_base() + "/v1beta/models/" + model + ":generateContent";
    headers.emplace_back("x-goog-api-key", key);
    Json content = Json::object();
    content["parts"] = Json::array({text_part(prompt)});
    body["contents"] = Json::array({std::move(content)});
    Json config = Json::object();
    // Text is allowed beside the picture, so an answer may hold text parts too and the caller has
    // to search for the one with the image.
    config["responseModalities"] = Json::array({"TEXT", "IMAGE"});
    body["generationConfig"] = std::move(config);
  } else {
    return fail(std::string(kUnknownProvider));
  }
  https::Limits limits;
  // The request gets the same time and size limits as the client built above; change them
  // together.
  limits.timeout = options.timeout;
  limits.max_body = https::kPictureBodyCap;
  const Got got = client->post(url, headers, body_text(body), limits);
  // The empty prefix leaves the provider's message bare, and the next line puts the id in front:
  // "openai: " and then the message. The joined text is masked as a whole.
  auto answer = read_answer(got, ErrorWords{"", "알 수 없는 오류"});
  if (!answer) return fail(redact_external_error(prefix + answer.error(), key));
  return std::move(*answer);
}

}  // namespace

// Succeeds with the provider's entire JSON answer, whose layout differs between the two providers;
// finding the image in it is left to the caller.
rt::Task<Result<Json>> picture_request(std::string provider, std::string model, std::string prompt,
                                       std::string key) {
  auto job = [provider = std::move(provider), model = std::move(model), prompt = std::move(prompt),
              key = std::move(key)]() { return picture_blocking(provider, model, prompt, key); };
  co_return co_await rt::waiting(std::move(job));
}

}  // namespace ai
