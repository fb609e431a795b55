// One request to one AI provider, in each provider's own wire format.
//
// Three chat shapes: Anthropic messages, Gemini generateContent and the
// OpenAI chat completions that OpenAI, Groq, xAI, Meta and the owner's custom
// endpoint share; plus the picture requests, the model lists and the
// connection probe. Every text a provider or the web client gives back leaves
// here redacted with the key of its request. Nothing here retries, falls back
// to another provider or counts usage: that is the callers' business.
//
// The asynchronous calls do their waiting (key store, network) on a waiting
// thread (rt::waiting), never on the runtime's I/O threads. A provider's HTTP
// status is read only to tell a failure from a success: an answer outside
// 200..299 is a failure even when its body lacks "error".
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "common/core.h"
#include "common/https.h"
#include "common/json.h"
#include "shell/rt.h"

namespace ai {

// A reply text (possibly empty) or the Korean error text.
using Reply = Result<std::string>;

// ---- Texts the callers and the pages recognise ----
// A key that was stored but is empty.
inline constexpr std::string_view kEmptyKey = "API 키가 저장되어 있지 않습니다.";
inline constexpr std::string_view kConnectPrefix = "연결하지 못했습니다: ";
inline constexpr std::string_view kReadPrefix = "응답을 읽지 못했습니다: ";
inline constexpr std::string_view kProviderPrefix = "제공자 오류: ";
inline constexpr std::string_view kNoMessage = "알 수 없음";
inline constexpr std::string_view kAnthropicVersion = "2023-06-01";

// Time limits of the requests, before ai_endpoint::limit (the tests' seam).
inline constexpr std::chrono::milliseconds kTextLimit{90'000};      // Anthropic and Gemini text, JSON
inline constexpr std::chrono::milliseconds kChatLimit{120'000};     // OpenAI-compatible chat
inline constexpr std::chrono::milliseconds kPhotoLimit{120'000};    // photo reading
inline constexpr std::chrono::milliseconds kPictureLimit{150'000};  // picture generation

// ---- The one-shot text request ----

// One question to one provider: the key of `provider` (for "custom" the custom
// endpoint's settings and key), the model it is set to, one request. With
// `limited` the reply is capped at 600 output tokens; Anthropic is always
// capped at 600. Errors of the key store, the client, the custom settings and
// the endpoint check come back unchanged; provider and transport texts and
// the reply are redacted.
rt::Task<Reply> ai_raw_limited(std::string provider, std::string system, std::string user, bool limited);
// The same, ended early when `cancel` is set (from any thread): the transfer
// stops at its next progress tick and the answer is a connection failure.
rt::Task<Reply> ai_raw_limited(std::string provider, std::string system, std::string user, bool limited,
                               std::shared_ptr<std::atomic<bool>> cancel);

// ai_raw_limited with `limited` off.
rt::Task<Reply> ai_raw(std::string provider, std::string system, std::string user);

// ---- OpenAI-compatible chat completions ----

// One chat request to `base` + "/chat/completions" on `client`, 120 s. The
// content is the user message: a JSON string or a list of content parts.
// `cap` adds "max_tokens"; `json_reply` asks for a JSON object. With an empty
// key no "Authorization" header is sent (a keyless endpoint on this computer
// or the shop's network). Base, model and key pass ai_endpoint::validate
// first; its text comes back unchanged. The client must outlive the call.
rt::Task<Reply> openai_compatible_content_limited(https::Client& client, std::string base, std::string model,
                                                  std::string key, std::string system, Json content,
                                                  std::optional<std::uint32_t> cap, bool json_reply);
// Without a token cap.
rt::Task<Reply> openai_compatible_content(https::Client& client, std::string base, std::string model,
                                          std::string key, std::string system, Json content, bool json_reply);
// The user text as a JSON string, without a token cap.
rt::Task<Reply> openai_compatible(https::Client& client, std::string base, std::string model, std::string key,
                                  std::string system, std::string user, bool json_reply);

// ---- Task requests that parse the reply themselves (form filling, photo reading) ----

// A reply text together with the key of its request, so the caller can redact
// what it parses out of the text (`text` itself is already redacted).
struct KeyedReply {
  std::string text;
  std::string key;
};

// One JSON-reply request for form filling: Anthropic with 1500 output tokens,
// Gemini with "responseMimeType" "application/json", OpenAI-compatible and
// custom with JSON mode; the input is sent as given.
rt::Task<Result<KeyedReply>> ask_json(std::string provider, std::string system, std::string input);

// One photo-reading request: the photo (`mime` "image/png" or "image/jpeg",
// `b64` canonical standard Base64) with the text `line`; Anthropic with 4000
// output tokens, Gemini and OpenAI-compatible with a JSON reply; 120 s.
rt::Task<Result<KeyedReply>> ask_photo(std::string provider, std::string system, std::string mime,
                                       std::string b64, std::string line);

// ---- Picture generation ----

// One picture request to "openai" (images/generations, 1024x1024, one) or
// "google" (generateContent with text and image output), 150 s, with the
// provider's key; it never follows a redirect, so the key never reaches a
// second host. The parsed answer, or a text starting with the provider id,
// ": " and the failure, redacted with the key.
rt::Task<Result<Json>> picture_request(std::string provider, std::string model, std::string prompt,
                                       std::string key);

// Whether a key may go into a header: no control characters (C0, DEL). The
// key store refuses such keys already; this holds for keys from anywhere.
bool key_fits_header(std::string_view key);

}  // namespace ai
