// One test's AI world: a private app folder, an in-memory keychain, the
// provider doubles every base setting points at, and keys saved the way the
// owner's key commands save them.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "assistant/ai_custom.h"
#include "assistant/ai_endpoint.h"
#include "assistant/ai_key_read.h"
#include "assistant/ai_keys.h"
#include "doubles/ai_provider_double.h"
#include "shell/rt.h"
#include "support/testing.h"

namespace ai_world {

// The keyring as a map: what the key stores set, they get back.
class MemoryKeychain : public ai::Keychain {
 public:
  std::expected<std::string, keyring::Failure> get(const std::string& service,
                                                   const std::string& account) override {
    std::lock_guard lock(mutex_);
    auto it = items_.find({service, account});
    if (it == items_.end()) return std::unexpected(keyring::Failure{keyring::Fault::no_object, "none"});
    return it->second;
  }
  std::expected<void, keyring::Failure> set(const std::string& service, const std::string& account,
                                            std::string_view key) override {
    std::lock_guard lock(mutex_);
    items_[{service, account}] = std::string(key);
    return {};
  }
  std::expected<void, keyring::Failure> remove(const std::string& service,
                                               const std::string& account) override {
    std::lock_guard lock(mutex_);
    if (items_.erase({service, account}) == 0) {
      return std::unexpected(keyring::Failure{keyring::Fault::no_object, "none"});
    }
    return {};
  }

 private:
  std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::string> items_;
};

// Keys that pass the key checks and name no other provider.
inline std::string key_of(const std::string& provider) {
  return "test-" + provider + "-key-0123456789abcdefXYZ";
}

class World {
 public:
  World()
      : home_("ZULTO_VEZAV_HOME", app_.path().string()),
        ca_("SABLEWICK_EXTRA_CA", provider.ca_file().string()),
        node_ca_("NODE_EXTRA_CA_CERTS", provider.ca_file().string()),
        anthropic_("SABLEWICK_AI_ANTHROPIC_BASE", provider.base_url()),
        gemini_("SABLEWICK_AI_GEMINI_BASE", provider.base_url()),
        openai_("SABLEWICK_AI_OPENAI_BASE", provider.base_url() + "/v1"),
        groq_("SABLEWICK_AI_GROQ_BASE", provider.base_url() + "/openai/v1"),
        xai_("SABLEWICK_AI_XAI_BASE", provider.base_url() + "/xai/v1"),
        meta_("SABLEWICK_AI_META_BASE", provider.base_url() + "/meta/v1") {
    previous_ = ai::use_keychain(&keychain_);
  }
  ~World() {
    ai::use_keychain(previous_);
    ai_endpoint::set_limit_cap(std::nullopt);
  }
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  // Saves a key as save_api_key does; throws when the store refuses it.
  void save_key(const std::string& id, const std::string& key) {
    auto guard = ai::lock_keys();
    if (!guard) throw std::runtime_error(guard.error());
    auto saved = ai::save_key_locked(id, key);
    if (!saved) throw std::runtime_error(saved.error());
  }
  void save_key(const std::string& id) { save_key(id, key_of(id)); }

  // The owner's custom endpoint; throws when it is refused.
  void save_custom(const std::string& base, const std::string& model, const std::string& key) {
    auto saved = ai::save_custom_provider("test", base, model, key);
    if (!saved) throw std::runtime_error(saved.error());
  }

  const std::filesystem::path& app() const { return app_.path(); }

  doubles::ProviderDouble provider;

 private:
  testing_support::TempDir app_;
  testing_support::EnvGuard home_;
  testing_support::EnvGuard ca_;
  testing_support::EnvGuard node_ca_;
  testing_support::EnvGuard anthropic_;
  testing_support::EnvGuard gemini_;
  testing_support::EnvGuard openai_;
  testing_support::EnvGuard groq_;
  testing_support::EnvGuard xai_;
  testing_support::EnvGuard meta_;
  MemoryKeychain keychain_;
  ai::Keychain* previous_ = nullptr;
};

template <class T>
T run(rt::Task<T> task) {
  return rt::block(std::move(task));
}

}  // namespace ai_world
