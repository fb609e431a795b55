/*
 * Serves and changes the one endpoint the owner sets up: address, label and model lie in a JSON
 * file, the key in the key store under the id "custom". Both entry points take the AI key lock
 * first and hold it until they return, so neither runs in the middle of the other.
 */
#include "assistant/ai_custom.h"

#include "assistant/ai_endpoint.h"
#include "assistant/ai_key_read.h"
#include "assistant/ai_keys.h"
#include "common/secret.h"

namespace ai {
namespace {

// Characters as the owner counts them (Unicode scalar values).
std::size_t scalar_count(std::string_view s) {
  // Continuation bytes (10xxxxxx) are skipped, so a three-byte Hangul syllable counts once.
  std::size_t n = 0;
  for (const char c : s)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

std::string custom_json(const CustomConfig& config) {
  Json out = Json::object();
  out["label"] = config.label;
  out["base_url"] = config.base_url;
  out["model"] = config.model;
  return out.dump(2);
}

}  // namespace

Result<CustomRequest> custom_request_settings() {
  auto lock = lock_keys();
  if (!lock) return std::unexpected(std::move(lock.error()));
  const auto config = custom_config();
  if (!config) return std::unexpected(std::string(kNoCustomProvider));
  std::string key;
  // A key that cannot be read leaves `key` empty, and the request goes on as a keyless one if the
  // validation below accepts that.
  if (auto read = read_key_source_locked("custom")) key = std::move(read->key);
  auto base = ai_endpoint::validate(config->base_url, config->model, key);
  if (!base) {
    secret::wipe(key);
    return std::unexpected(std::move(base.error()));
  }
  return CustomRequest{std::move(*base), config->model, std::move(key)};
}

Result<std::optional<std::string>> save_custom_provider(std::string_view label, std::string_view base_url,
                                                        std::string_view model, std::string_view key) {
  std::string cleaned = normalize_api_key(key);
  struct Wipe {
    std::string& s;
    // Runs on each return, refusals included. `k` below is a view into the same string, so it must
    // not outlive this function.
    ~Wipe() { secret::wipe(s); }
  } wipe{cleaned};
  const std::string_view k = ai_endpoint::trim(cleaned);

  auto lock = lock_keys();
  if (!lock) return std::unexpected(std::move(lock.error()));
  if (!atomic_file::make_dirs(paths::app_dir())) {
    return std::unexpected(store_text(StoreError::Kind::file_permission, stage::set));
  }
  // Checked before anything stored is touched: 15 characters are refused, 16 pass. A blank key
  // passes too, as it means no new key.
  if (!k.empty() && scalar_count(k) <= 15) return std::unexpected(std::string(kKeyTooShort));

  if (ai_endpoint::trim(base_url).empty()) {
    // The key goes first: if its deletion fails, the endpoint is still on file and the clearing
    // can be repeated.
    if (auto deleted = delete_key_locked("custom"); !deleted) return std::unexpected(std::move(deleted.error()));
    if (auto removed = remove_key(paths::app_file(std::string(kCustomFile))); !removed) {
      return std::unexpected(std::move(removed.error()));
    }
    return std::optional<std::string>{};
  }

  auto base = ai_endpoint::validate(base_url, model, cleaned);
  if (!base) return std::unexpected(std::move(base.error()));

  // A stored key follows the endpoint only to the same https address: never
  // to another host, and never over plain http.
  const auto current = custom_config();
  const bool same = current && current->base_url == *base && !base->starts_with("http://");
  if (!same) {
    // Deleted before the new address is written: a failure in between leaves the old address
    // without a key, not the new address with the old key.
    if (auto deleted = delete_key_locked("custom"); !deleted) return std::unexpected(std::move(deleted.error()));
  }

  CustomConfig config;
  const auto trimmed_label = ai_endpoint::trim(label);
  config.label = trimmed_label.empty() ? *base : std::string(trimmed_label);
  config.base_url = *base;
  config.model = std::string(ai_endpoint::trim(model));
  if (auto written = write_private(paths::app_file(std::string(kCustomFile)), custom_json(config)); !written) {
    return std::unexpected(std::move(written.error()));
  }

  std::optional<std::string> warning;
  // With a blank key and an unchanged https address, the stored key stays in use.
  if (!k.empty()) {
    auto saved = save_key_locked("custom", k);
    if (!saved) return std::unexpected(std::move(saved.error()));
    warning = std::move(*saved);
  }
  return warning;
}

}  // namespace ai
