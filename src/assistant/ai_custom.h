// The owner's own OpenAI-compatible endpoint ("custom.json" and the key
// stored under the provider id "custom").
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "assistant/ai_key_read.h"
#include "common/atomic_file.h"
#include "common/core.h"
#include "common/json.h"
#include "host/paths.h"

namespace ai {

inline constexpr std::string_view kCustomFile = "custom.json";
inline constexpr std::string_view kNoCustomProvider = "커스텀 제공자가 설정되지 않았습니다.";

// What "custom.json" holds, members in the file's order.
struct CustomConfig {
  std::string label;
  std::string base_url;
  std::string model;
  bool operator==(const CustomConfig&) const = default;
};

// The optional "custom" argument of save_device_api_key: an object
// {"label", "base_url", "model"} (unknown members ignored; a missing or
// repeated member is an error) or an array of exactly these three strings.
struct DeviceCustomConfig {
  std::string label;
  std::string base_url;
  std::string model;
};
// Throws (as the command table's argument reader expects) on a bad shape.
// Inline with custom_config below, so the key commands, which sit below this
// library, read the same shapes without linking it.
inline void from_json(const nlohmann::ordered_json& j, DeviceCustomConfig& out) {
  if (j.is_array()) {
    if (j.size() != 3) throw std::invalid_argument("expected an array of 3 strings");
    out.label = j.at(0).get<std::string>();
    out.base_url = j.at(1).get<std::string>();
    out.model = j.at(2).get<std::string>();
    return;
  }
  if (!j.is_object()) throw std::invalid_argument("expected an object or an array");
  // The reader keeps the last of two equal names; the raw text is gone, so a
  // repeated member cannot be seen here. The page sends objects it built.
  out.label = j.at("label").get<std::string>();
  out.base_url = j.at("base_url").get<std::string>();
  out.model = j.at("model").get<std::string>();
}

// "custom.json" read afresh: nothing when it is missing, not JSON, or lacks
// one of its three strings. Takes no lock; callers wanting a view consistent
// with the stored key hold the AI key lock around it.
inline std::optional<CustomConfig> custom_config() {
  const auto json = atomic_file::read_json(paths::app_file(std::string(kCustomFile)));
  if (!json || !json->is_object()) return std::nullopt;
  const auto text = [&](const char* name) -> const std::string* {
    const auto it = json->find(name);
    return it != json->end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
  };
  const auto* label = text("label");
  const auto* base = text("base_url");
  const auto* model = text("model");
  if (label == nullptr || base == nullptr || model == nullptr) return std::nullopt;
  return CustomConfig{*label, *base, *model};
}

// What a request to the custom endpoint needs. The key is empty when none is
// stored (a keyless server on the shop network).
struct CustomRequest {
  std::string base_url;  // normalised again by ai_endpoint::validate
  std::string model;     // as stored
  std::string key;
};

// Reads the endpoint and its key under the AI key lock and checks them again
// with ai_endpoint::validate. kNoCustomProvider when none is set; the lock's
// or the validation's sentence otherwise. Blocks (the key lock, the keyring):
// call on rt::waiting.
Result<CustomRequest> custom_request_settings();

// The body of save_custom_provider: saves or, with a blank address, clears
// the endpoint and its key. Answers the key store's warning (or nothing).
// Blocks: call on rt::waiting.
Result<std::optional<std::string>> save_custom_provider(std::string_view label, std::string_view base_url,
                                                        std::string_view model, std::string_view key);

}  // namespace ai
