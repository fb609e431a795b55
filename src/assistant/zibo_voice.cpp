/*
 * Turns a recorded clip into text through one of three speech services, and keeps the list of
 * providers the user has agreed to. A transcription checks its input, the consent, the key and the
 * budget in that order, then posts the request on another thread and polls for the answer.
 * GENERATION is the shared cancel signal: voice_cancel and a withdrawn consent raise it, and a
 * running transcription that sees a new value ends as "cancelled". The consent file is read and
 * written only under CONSENT_LOCK. Failures travel as short code words.
 */
#include "assistant/zibo_voice.h"

#include <algorithm>
#include <array>
#include <random>

#include <sys/stat.h>

#include <openssl/evp.h>

#include "assets/ipfs.h"
#include "assistant/ai_budget.h"
#include "assistant/ai_endpoint.h"
#include "assistant/ai_key_read.h"
#include "assistant/ai_models.h"
#include "assistant/ai_redact.h"
#include "common/atomic_file.h"
#include "common/hex.h"
#include "common/json.h"
#include "common/json_in.h"
#include "host/paths.h"
#include "shell/lib.h"

namespace zibo_voice {
namespace fs = std::filesystem;

ConsentLock CONSENT_LOCK;
// Only ever counted up and compared for equality with the value a transcription saw at its start.
// One step therefore cancels all transcriptions then running, not a chosen one.
std::atomic<std::uint64_t> GENERATION{0};

namespace {

// The providers that consent can be given for. endpoint and request tell the same names apart on
// their own, so a new provider needs a place in all three.
constexpr std::array<std::string_view, 3> kSpeechProviders = {"openai", "groq", "google"};
constexpr std::array<std::string_view, 10> kLanguages = {"ko", "en", "ja", "zh", "it",
                                                         "es", "fr", "pt", "de", "ru"};
constexpr std::string_view kMicrophonePane =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone";
constexpr std::string_view kGooglePath = "/v1beta/models/gemini-3.8-flash:generateContent";

using Code = std::unexpected<std::string>;
Code code(std::string_view c) { return Code(std::string(c)); }

bool speech_provider(std::string_view p) {
  return std::find(kSpeechProviders.begin(), kSpeechProviders.end(), p) != kSpeechProviders.end();
}

std::string_view trim_ascii(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(s.front()))
    s.remove_prefix(1);
  while (!s.empty() && space(s.back()))
    s.remove_suffix(1);
  return s;
}

std::string base64(std::span<const std::uint8_t> bytes) {
  // Base64 gives four characters for each started group of three bytes: 5 bytes make 4 * ((5 + 2)
  // / 3) = 8 characters. EVP_EncodeBlock also writes a closing NUL, which lands on the string's
  // own terminator.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(std::max(n, 0)));
  return out;
}

// Sixteen random bytes make the separator so unlikely to occur inside a clip that request does not
// search the clip for it.
std::string boundary() {
  std::random_device rd;
  std::array<std::uint8_t, 16> raw{};
  for (auto& b : raw)
    b = static_cast<std::uint8_t>(rd());
  return "sablewick-" + hex::encode(std::span<const std::uint8_t>(raw));
}

// Holds CONSENT_LOCK for a step; a step that throws leaves the lock broken.
template <class F, class R = std::invoke_result_t<F>>
std::optional<R> under_consent_lock(F&& step) {
  std::lock_guard lock(CONSENT_LOCK.mutex);
  // Once a step has thrown, later calls get no answer: voice_consent then says false and
  // voice_set_consent says "storage", so a broken lock never counts as consent.
  if (CONSENT_LOCK.broken.load()) return std::nullopt;
  try {
    return step();
  } catch (...) {
    CONSENT_LOCK.broken.store(true);
    return std::nullopt;
  }
}

bool listed(const std::vector<std::string>& list, std::string_view provider) {
  return std::find(list.begin(), list.end(), provider) != list.end();
}

// What the request task leaves for the command, which may have moved on.
struct Flight {
  std::mutex mutex;
  std::optional<std::expected<std::string, std::string>> answer;  // under mutex
};

}  // namespace

// Accepts a clip only when its declared type and its first bytes agree, and returns the names the
// services expect for it. The type is compared exactly, so "Audio/WebM" is refused.
std::expected<Format, std::string> audio_format(std::string_view declared, std::span<const std::uint8_t> clip,
                                                std::uint64_t duration_ms) {
  // Parameters are cut off: "audio/webm; codecs=opus" becomes "audio/webm". Without a semicolon
  // find gives npos and the whole text is kept.
  const std::string_view type = trim_ascii(declared.substr(0, declared.find(';')));
  if (clip.empty() || clip.size() > kMaxClip) return code("invalid_audio");
  if (duration_ms < 1 || duration_ms > kMaxDurationMs) return code("invalid_audio");
  auto starts = [&clip](std::size_t at, std::string_view magic) {
    if (clip.size() < at + magic.size()) return false;
    return std::equal(magic.begin(), magic.end(), clip.begin() + static_cast<std::ptrdiff_t>(at),
                      [](char m, std::uint8_t b) { return static_cast<std::uint8_t>(m) == b; });
  };
  if (type == "audio/mp4") {
    // An MP4 file opens with a four-byte box length, so its mark "ftyp" stands at offset 4, not 0.
    if (clip.size() >= 8 && starts(4, "ftyp")) return Format{std::string(type), "voice.m4a", "audio/m4a"};
  } else if (type == "audio/ogg") {
    if (starts(0, "OggS")) return Format{std::string(type), "voice.ogg", "audio/ogg"};
  } else if (type == "audio/webm") {
    if (starts(0, "\x1a\x45\xdf\xa3")) return Format{std::string(type), "voice.webm", "audio/webm"};
  }
  return code("invalid_audio");
}

bool language_ok(std::string_view language) {
  return std::find(kLanguages.begin(), kLanguages.end(), language) != kLanguages.end();
}

// For google the model is part of the path; the other two share a path below their own base and
// name the model in the form. If openai_compat has no entry, the result is "unsupported_provider"
// too.
std::expected<std::string, std::string> endpoint(std::string_view provider) {
  if (provider == "google") return ai::gemini_base() + std::string(kGooglePath);
  if (provider == "openai" || provider == "groq") {
    if (auto compat = ai::openai_compat(provider)) return compat->base + "/audio/transcriptions";
  }
  return code("unsupported_provider");
}

// Builds the whole request in memory and sends nothing. For google the clip travels as base64
// inside JSON and `language` is not used; for the others it travels as raw bytes in a multipart
// form. The caller must have passed the provider through endpoint, because any name but "google"
// and "groq" gets the model chosen for openai.
Request request(std::string_view url, std::string_view provider, std::string_view key,
                std::span<const std::uint8_t> clip, const Format& format, std::string_view language) {
  Request r;
  r.url = std::string(url);
  if (provider == "google") {
    Json body = Json::object();
    Json text_part = Json::object();
    text_part["text"] = std::string(kGoogleInstruction);
    Json sys_parts = Json::array();
    sys_parts.push_back(std::move(text_part));
    body["systemInstruction"]["parts"] = std::move(sys_parts);
    Json inline_data = Json::object();
    inline_data["mimeType"] = format.google_type;
    inline_data["data"] = base64(clip);
    Json audio_part = Json::object();
    audio_part["inlineData"] = std::move(inline_data);
    Json parts = Json::array();
    parts.push_back(std::move(audio_part));
    Json content = Json::object();
    content["parts"] = std::move(parts);
    Json contents = Json::array();
    contents.push_back(std::move(content));
    body["contents"] = std::move(contents);
    body["generationConfig"]["maxOutputTokens"] = 2048;
    r.body = body.dump();
    r.headers.emplace_back("x-goog-api-key", std::string(key));
    r.headers.emplace_back("content-type", "application/json");
    return r;
  }
  const std::string model = provider == "groq" ? "whisper-large-v3-turbo" : "gpt-4o-transcribe";
  const std::string b = boundary();
  // Names and values go in unescaped, so they must not hold quotes or line breaks. The callers'
  // values come from fixed lists: the model, "json" and a language that language_ok let through.
  auto field = [&r, &b](std::string_view name, std::string_view value) {
    r.body += "--" + b + "\r\nContent-Disposition: form-data; name=\"" + std::string(name) + "\"\r\n\r\n";
    r.body += value;
    r.body += "\r\n";
  };
  // Room for the clip plus the form text around it, so that appending a large clip does not make
  // the body grow in steps.
  r.body.reserve(clip.size() + 1024);
  field("model", model);
  field("response_format", "json");
  field("language", language);
  r.body += "--" + b + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + format.file_name +
            "\"\r\nContent-Type: " + format.type + "\r\n\r\n";
  r.body.append(reinterpret_cast<const char*>(clip.data()), clip.size());
  // The line break before the closing separator belongs to the separator, not to the clip, so the
  // service gets the clip's bytes unchanged.
  r.body += "\r\n--" + b + "--\r\n";
  r.headers.emplace_back("Authorization", "Bearer " + std::string(key));
  r.headers.emplace_back("content-type", "multipart/form-data; boundary=" + b);
  return r;
}

// Maps a reply to the transcript or a code word. The status is judged first, because for a refused
// reply dispatch has collected no body to parse. A 429 gives the same "budget" as the program's
// own limit does.
std::expected<std::string, std::string> response_text(long status, std::string_view body, std::string_view provider,
                                                      std::string_view key) {
  if (status == 401 || status == 403) return code("key");
  if (status == 429) return code("budget");
  if (status < 200 || status > 299) return code("network");
  if (body.size() > kMaxReplyBody) return code("response");
  const Json reply = json_in::read(body);
  if (reply.is_discarded()) return code("response");
  std::string transcript;
  if (provider == "google") {
    const Json::json_pointer where("/candidates/0/content/parts");
    if (!reply.is_object() || !reply.contains(where) || !reply.at(where).is_array()) return code("response");
    for (const Json& part : reply.at(where)) {
      if (!part.is_object()) continue;
      // Parts marked as thoughts are the model's reasoning, not speech. The other texts are joined
      // without a separator: a thought "hm", then "hel" and "lo", give "hello".
      if (const auto t = part.find("thought"); t != part.end() && t->is_boolean() && t->get<bool>()) continue;
      const auto text = part.find("text");
      if (text == part.end() || !text->is_string()) continue;
      transcript += text->get_ref<const std::string&>();
    }
  } else {
    const auto text = reply.is_object() ? reply.find("text") : reply.end();
    if (!reply.is_object() || text == reply.end() || !text->is_string()) return code("response");
    transcript = text->get<std::string>();
  }
  // Measured before trimming, so surrounding blanks count towards the limit.
  if (transcript.size() > kMaxTranscript) return code("response");
  const std::string_view trimmed = ai_endpoint::trim(transcript);
  // A transcript of blanks only is reported as "silence", so a successful result is never empty at
  // this point.
  if (trimmed.empty()) return code("silence");
  // The text comes from outside and could repeat the key, so the key is handed along for
  // redaction.
  return ai::redact_external_error(trimmed, key);
}

std::expected<std::string, std::string> dispatch(https::Client& client, const Request& req,
                                                 std::string_view provider, std::string_view key,
                                                 const std::shared_ptr<std::atomic<bool>>& cancel) {
  std::string body;
  // Tells the two reasons for a missing answer apart: a reply that the sink stopped for its length
  // is "response", anything else is "network".
  bool too_long = false;
  https::Limits limits;
  limits.timeout = ai_endpoint::limit(kRequestLimit);
  limits.cancel = cancel;
  // Only a 2xx body reaches the sink; a refused reply is never read.
  limits.on_body = [&body, &too_long](long, std::string_view piece) {
    // Tested before appending, so `body` never grows beyond kMaxReplyBody, however the reply is
    // split into pieces.
    if (body.size() + piece.size() > kMaxReplyBody) {
      too_long = true;
      return false;
    }
    body.append(piece);
    return true;
  };
  auto answer = client.post(req.url, req.headers, req.body, limits);
  if (!answer) {
    if (too_long) return code("response");
    return code("network");
  }
  return response_text(answer->status, body, provider, key);
}

fs::path consent_path() { return paths::app_dir() / std::string(kConsentFile); }

// Any doubt about the file reads as no consent: missing, not a regular file, too large, not JSON,
// not an array, or holding one entry that is not a string. The caller holds CONSENT_LOCK.
std::vector<std::string> read_consent(const fs::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  if (static_cast<std::uint64_t>(st.st_size) > kMaxConsentFile) return {};
  auto text = atomic_file::read(file);
  // The size is tested again because the file may have grown between stat and read.
  if (!text || text->size() > kMaxConsentFile) return {};
  const Json value = Json::parse(*text, nullptr, false);
  if (value.is_discarded() || !value.is_array()) return {};
  std::vector<std::string> out;
  for (const Json& e : value) {
    if (!e.is_string()) return {};
    out.push_back(e.get<std::string>());
  }
  return out;
}

bool voice_consent(std::string_view provider) {
  // A name outside the three is refused even if the file happens to list it.
  if (!speech_provider(provider)) return false;
  const auto answer = under_consent_lock([provider] { return listed(read_consent(consent_path()), provider); });
  return answer.value_or(false);
}

// Giving consent adds one provider to the list; withdrawing it empties the list for all of them
// and does not look at the provider's name. A file that read_consent rejects counts as empty, so
// the next change replaces it.
std::expected<void, std::string> voice_set_consent(std::string_view provider, bool allowed) {
  const auto answer = under_consent_lock([provider, allowed]() -> std::expected<void, std::string> {
    std::vector<std::string> list = read_consent(consent_path());
    if (!allowed) {
      // Raised before the file is written, so running transcriptions are cancelled even if storing
      // the withdrawal fails.
      GENERATION.fetch_add(1);
      list.clear();
    } else {
      if (!speech_provider(provider)) return code("unsupported_provider");
      if (!listed(list, provider)) list.emplace_back(provider);
    }
    const fs::path path = consent_path();
    std::string text;
    // dump throws on text that is not valid UTF-8. Caught here, that is an ordinary "storage"
    // failure; let through, it would leave the lock broken.
    try {
      text = Json(list).dump();
    } catch (const std::exception&) {
      return code("storage");
    }
    if (!atomic_file::make_dirs(path.parent_path())) return code("storage");
    if (!atomic_file::write(path, text, 0600)) return code("storage");
    return {};
  });
  if (!answer) return code("storage");
  return *answer;
}

void voice_cancel() { GENERATION.fetch_add(1); }

rt::Task<std::expected<std::string, std::string>> voice_transcribe(std::string provider,
                                                                   std::vector<std::uint8_t> audio,
                                                                   std::string mime, std::uint32_t duration_ms,
                                                                   std::string language) {
  co_return co_await voice_transcribe_on(ai_budget::shared(), std::move(provider), std::move(audio),
                                         std::move(mime), duration_ms, std::move(language));
}

// The full course of one transcription, with the budget passed in by the caller. The checks that
// need no file or network come first, so a bad request costs neither a key lookup nor budget.
rt::Task<std::expected<std::string, std::string>> voice_transcribe_on(std::shared_ptr<ai_budget::Budget> budget,
                                                                      std::string provider,
                                                                      std::vector<std::uint8_t> audio,
                                                                      std::string mime, std::uint32_t duration_ms,
                                                                      std::string language) {
  auto url = endpoint(provider);
  if (!url) co_return code(url.error());
  auto format = audio_format(mime, audio, duration_ms);
  if (!format) co_return code(format.error());
  if (!language_ok(language)) co_return code("invalid_audio");
  // Taken before the first wait, so a cancellation during the consent, key or budget step is still
  // noticed by the loop below.
  const std::uint64_t started = GENERATION.load();

  auto consent = [&provider] { return voice_consent(provider); };
  if (!co_await rt::blocking(std::move(consent))) co_return code("consent");

  auto reading = [&provider] { return ai::read_key(provider); };
  Result<std::string> read = co_await rt::waiting(std::move(reading));
  if (!read || read->empty()) co_return code("key");
  auto key = std::make_shared<const std::string>(std::move(*read));

  auto made = ai_endpoint::client();
  if (!made) co_return code("network");

  // Charged before sending: the request counts whatever becomes of it.
  auto admit = [&budget]() -> std::shared_ptr<ai_budget::Permit> {
    auto permit = budget->begin(ai_budget::Kind::Owner);
    // A permit that cannot be charged is dropped here and reported like a refused one, as a null
    // pointer.
    if (!permit || !permit->charge()) return nullptr;
    return std::make_shared<ai_budget::Permit>(std::move(*permit));
  };
  // Held until the command ends; the count stays charged.
  const std::shared_ptr<ai_budget::Permit> permit = co_await rt::blocking(std::move(admit));
  if (!permit) co_return code("budget");

  // The request runs on a waiting thread of its own; the command only polls
  // for its answer or a cancellation, so an abandoned request never holds it.
  auto client = std::make_shared<https::Client>(std::move(*made));
  auto req = std::make_shared<const Request>(request(*url, provider, *key, audio, *format, language));
  // The request already holds its own copy of the clip; this frees the original now instead of
  // when the command ends.
  std::vector<std::uint8_t>().swap(audio);
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  auto flight = std::make_shared<Flight>();
  // Everything is captured by value or shared pointer because this task can outlive the command,
  // whose locals are gone after a cancellation.
  rt::post_waiting([client, req, provider, key, cancel, flight] {
    auto answer = dispatch(*client, *req, provider, *key, cancel);
    std::lock_guard lock(flight->mutex);
    flight->answer = std::move(answer);
  });
  std::optional<std::expected<std::string, std::string>> answer;
  while (true) {
    {
      std::lock_guard lock(flight->mutex);
      if (flight->answer) {
        answer = std::move(flight->answer);
        break;
      }
    }
    if (GENERATION.load() != started) {
      // Asks the transfer to stop, but the command does not wait for it. A late answer goes into
      // the Flight and is freed with it.
      cancel->store(true);
      co_return code("cancelled");
    }
    co_await rt::sleep(kCancelPoll);
  }
  // The loop leaves as soon as an answer is there, without looking at GENERATION, so a
  // cancellation that came just before is caught here and the text is dropped.
  if (GENERATION.load() != started) co_return code("cancelled");
  // Consent is read once more because the file can change without GENERATION moving, for instance
  // by another process. Text is returned only if consent still stands.
  auto still = [&provider] { return voice_consent(provider); };
  if (!co_await rt::blocking(std::move(still))) co_return code("cancelled");
  co_return std::move(*answer);
}

void register_commands(lib::Table& table) {
  // The names stand in the same order as the handler's parameters; the two lists have to change
  // together.
  table.task("voice_transcribe", {"provider", "audio", "mime", "durationMs", "language"},
             [](std::string provider, lib::Bytes audio, std::string mime, std::uint32_t duration_ms,
                std::string language) -> rt::Task<lib::Answer> {
               auto answer = co_await voice_transcribe(std::move(provider), std::move(audio), std::move(mime),
                                                       duration_ms, std::move(language));
               if (!answer) co_return fail(std::move(answer.error()));
               co_return Json(std::move(*answer));
             });
  // File reads under a lock: off the window thread, though quick.
  table.sync_blocking("voice_consent", {"provider"}, [](std::string provider) { return voice_consent(provider); });
  table.sync_blocking("voice_set_consent", {"provider", "allowed"},
                      [](std::string provider, bool allowed) -> lib::Answer {
                        auto done = voice_set_consent(provider, allowed);
                        if (!done) return fail(std::move(done.error()));
                        // Success carries no value, so the page gets null.
                        return Json(nullptr);
                      });
  // Takes neither the consent lock nor a file, so cancelling cannot get stuck behind a consent
  // step.
  table.sync("voice_cancel", {}, [] { voice_cancel(); });
  // No system pane for the microphone exists on this desktop: the link opener
  // refuses the address, and the page hides its button here.
  table.task("voice_open_microphone_settings", {}, []() -> rt::Task<lib::Answer> {
    // The answer is always a failure of two lines: the link opener's refusal text, then the
    // refused address.
    co_return fail(std::string(ipfs::kLinkRefused) + "\n" + std::string(kMicrophonePane));
  });
}

}  // namespace zibo_voice
