// A private app folder, a keyring kept in memory and the provider doubles,
// with every provider base address pointed at them: what the endpoint, model
// and order tests share.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "assistant/ai_endpoint.h"
#include "assistant/ai_key_read.h"
#include "assistant/ai_keys.h"
#include "doubles/ai_provider_double.h"
#include "support/testing.h"

namespace ai_endpoint_test {

// The keyring as a map of (service, account) to key.
class MemoryKeychain : public ai::Keychain {
 public:
  std::expected<std::string, keyring::Failure> get(const std::string& service, const std::string& account) override {
    const std::lock_guard lock(mutex_);
    const auto it = items_.find({service, account});
    if (it == items_.end()) return std::unexpected(keyring::Failure{keyring::Fault::no_object, {}});
    return it->second;
  }
  std::expected<void, keyring::Failure> set(const std::string& service, const std::string& account,
                                            std::string_view key) override {
    const std::lock_guard lock(mutex_);
    items_[{service, account}] = std::string(key);
    return {};
  }
  std::expected<void, keyring::Failure> remove(const std::string& service, const std::string& account) override {
    const std::lock_guard lock(mutex_);
    if (items_.erase({service, account}) == 0) {
      return std::unexpected(keyring::Failure{keyring::Fault::no_object, {}});
    }
    return {};
  }

 private:
  std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::string> items_;
};

// Keys that look like each provider's own (none carries another's prefix).
inline const std::map<std::string, std::string>& sample_keys() {
  static const std::map<std::string, std::string> keys = {
      {"anthropic", "sk-ant-api03-aaaaaaaaaaaaaaaaaaaa"}, {"openai", "sk-proj-bbbbbbbbbbbbbbbbbbbbbb"},
      {"google", "AIzaSyCccccccccccccccccccccccccccc"},     {"groq", "gsk_dddddddddddddddddddddddd"},
      {"xai", "xai-eeeeeeeeeeeeeeeeeeeeeeee"},              {"meta", "LLM|ffffffffffffffffffffffff"},
      {"custom", "custom-key-gggggggggggggggggg"}};
  return keys;
}

class EndpointWorld : public ::testing::Test {
 protected:
  testing_support::TempDir app;
  testing_support::EnvGuard home{"ZULTO_VEZAV_HOME", app.path().string()};
  MemoryKeychain keychain;
  ai::Keychain* previous = ai::use_keychain(&keychain);
  doubles::ProviderDouble provider;
  testing_support::EnvGuard ca{"SABLEWICK_EXTRA_CA", provider.ca_file().string()};
  testing_support::EnvGuard anthropic_base{"SABLEWICK_AI_ANTHROPIC_BASE", provider.base_url()};
  testing_support::EnvGuard gemini_base{"SABLEWICK_AI_GEMINI_BASE", provider.base_url()};
  testing_support::EnvGuard openai_base{"SABLEWICK_AI_OPENAI_BASE", provider.base_url() + "/v1"};
  testing_support::EnvGuard xai_base{"SABLEWICK_AI_XAI_BASE", provider.base_url() + "/xai/v1"};
  testing_support::EnvGuard meta_base{"SABLEWICK_AI_META_BASE", provider.base_url() + "/meta/v1"};
  testing_support::EnvGuard groq_base{"SABLEWICK_AI_GROQ_BASE", provider.base_url() + "/openai/v1"};

  ~EndpointWorld() override {
    ai::use_keychain(previous);
    ai_endpoint::set_limit_cap(std::nullopt);
  }

  // Stores a provider's key as the key commands do.
  void store_key(const std::string& id, const std::string& key) {
    auto lock = ai::lock_keys();
    ASSERT_TRUE(lock) << lock.error();
    const auto saved = ai::save_key_locked(id, key);
    ASSERT_TRUE(saved) << saved.error();
  }
  void store_key(const std::string& id) { store_key(id, sample_keys().at(id)); }

  std::filesystem::path file(const std::string& name) const { return app / name; }
};

}  // namespace ai_endpoint_test
