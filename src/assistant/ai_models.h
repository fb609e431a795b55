// Which model each provider is asked, the built-in provider addresses, and
// the refresh that learns each provider's newest model.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <mutex>
#include <vector>

#include "assistant/ai_key_read.h"  // kUnknownProvider
#include "common/core.h"

namespace ai {

inline constexpr std::string_view kModelsFile = "models.json";
inline constexpr std::string_view kModelsAutoFile = "models-auto.json";
inline constexpr std::string_view kSaveFailed = "저장하지 못했습니다: ";

// Held while one of the settings files ("models.json", "models-auto.json",
// "ai-order.json") is read, changed and replaced, so no two writers lose each
// other's change: a mutex per file for this process's threads and flock on
// "<file>.lock" beside it for other processes. Blocks while another holds it.
class SettingsLock {
 public:
  SettingsLock(SettingsLock&& other) noexcept;
  SettingsLock& operator=(SettingsLock&&) = delete;
  SettingsLock(const SettingsLock&) = delete;
  ~SettingsLock();

 private:
  friend std::expected<SettingsLock, std::string> lock_settings(std::string_view file);
  SettingsLock(std::mutex* held, int fd) : held_(held), fd_(fd) {}
  std::mutex* held_ = nullptr;
  int fd_ = -1;
};
// The lock of one settings file in the app folder (made when missing);
// fails with the key-store text of "file-permission" at "set".
std::expected<SettingsLock, std::string> lock_settings(std::string_view file);

// The value of a small settings file in the app folder: nothing when it is
// missing, unreadable, larger than 1 MiB or not JSON.
std::optional<Json> read_settings(std::string_view file);

// Replaces a settings file crash-safe (a temporary of its own, renamed over
// it); the operating system's words on failure.
std::expected<void, std::string> write_settings(std::string_view file, const Json& value);

// Provider base addresses. Each is a setting (the environment variable in
// the comment), so tests point them at their doubles; no trailing "/".
std::string anthropic_base();  // SABLEWICK_AI_ANTHROPIC_BASE, "https://api.anthropic.com"
std::string gemini_base();     // SABLEWICK_AI_GEMINI_BASE, "https://generativelanguage.googleapis.com"

// A built-in OpenAI-compatible provider: its chat-completions base (ending
// in /v1, or /openai/v1 for Groq) and its default model.
struct OpenAiCompat {
  std::string base;
  std::string default_model;
};
// "openai" (SABLEWICK_AI_OPENAI_BASE), "groq" (SABLEWICK_AI_GROQ_BASE),
// "xai" (SABLEWICK_AI_XAI_BASE), "meta" (SABLEWICK_AI_META_BASE); nothing
// for any other id, "custom" included.
std::optional<OpenAiCompat> openai_compat(std::string_view provider);

// The built-in chat model of a provider; empty for "custom" and unknown ids.
std::string default_model(std::string_view provider);
// The built-in image model: Google's for "google", OpenAI's for every other id.
std::string default_image_model(std::string_view provider);

// 1 to 80 bytes of ASCII letters, digits and - . / : _, without "..".
bool usable_model_id(std::string_view id);

// The chat model to ask: the owner's choice ("models.json"), else the
// automatic one ("models-auto.json"), else the default; a candidate that is
// not a usable id gives the default. Never fails; reads both files afresh.
std::string model_for(std::string_view provider);
// The image model: "models-auto.json"'s "<provider>_image", else the default.
std::string image_model_for(std::string_view provider);

// The trimmed, non-empty string member of "models-auto.json", or nothing.
std::optional<std::string> auto_model(std::string_view member);

struct ModelVersion {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::string rest;
  bool operator==(const ModelVersion&) const = default;
};
// The version of a model id within a family ("models/" dropped first).
std::optional<ModelVersion> parse_ver(std::string_view id, std::string_view prefix);
// The newest chat / image model of the provider's family in a list.
std::optional<std::string> pick_latest(std::string_view provider, const std::vector<std::string>& ids);
std::optional<std::string> pick_latest_image(std::string_view provider, const std::vector<std::string>& ids);

// One provider's first page of model ids ("google", "anthropic", "openai",
// "xai"), or the client's description of what failed. Never follows a
// redirect. Blocks: call on rt::waiting.
Result<std::vector<std::string>> fetch_model_ids(std::string_view provider, const std::string& key);

// The body of ai_models_refresh: learns the newest models of every provider
// with a key and answers the "models-auto.json" value it ended with. Blocks.
Json refresh_models();

// The body of save_model: the owner's choice for a provider, or with a blank
// model no choice. Blocks (the file lock).
Result<void> save_model(std::string_view provider, std::string_view model);

// The body of model_settings: per built-in provider {"model", "default"}.
Json model_settings();

}  // namespace ai
