#include "assistant/ai_key_commands.h"

#include <cstdio>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "assistant/ai_custom.h"
#include "assistant/ai_device_key.h"
#include "assistant/ai_endpoint.h"
#include "assistant/ai_key_read.h"
#include "assistant/ai_keys.h"
#include "common/json.h"
#include "common/secret.h"
#include "host/paths.h"

namespace ai {
namespace {

using Path = std::filesystem::path;

constexpr std::size_t kKeyLimit = 4096;
constexpr std::size_t kMinKeyChars = 16;
constexpr std::string_view kCustom = "custom";

// Wipes a key copy when the body ends, however it ends.
struct Wiped {
  std::string text;
  ~Wiped() { secret::wipe(text); }
};

std::size_t chars(std::string_view s) {
  std::size_t count = 0;
  for (const char c : s)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  return count;
}

std::string last4(std::string_view key) {
  if (chars(key) < 4) return {};
  std::size_t start = key.size();
  for (int seen = 0; seen < 4;) {
    --start;
    if ((static_cast<unsigned char>(key[start]) & 0xC0) != 0x80) ++seen;
  }
  return std::string(key.substr(start));
}

bool regular_file(const Path& path) {
  std::error_code ec;
  return std::filesystem::symlink_status(path, ec).type() == std::filesystem::file_type::regular && !ec;
}

Result<Json> unknown() {
  return fail(std::string(kUnknownProvider));
}

std::string unavailable(std::string_view at) {
  return store_text(StoreError::Kind::unavailable, at);
}

// Items of generations a device save left behind: no longer read, but they
// still hold the key the owner chose to keep elsewhere.
void remove_old_generations(GenerationStore& keys, std::uint32_t from, std::string_view provider) {
  for (const auto& left : keys.remove_generations(from))
    std::fprintf(stderr, "AI 키의 예전 세대(%s, %u)를 키체인에서 지우지 못했습니다: %s\n",
                 std::string(provider).c_str(), left.generation, left.error.safe_message(stage::remove).c_str());
}

// What the status learns of one provider.
struct Seen {
  std::string key;
  std::optional<std::string> source;  // none: "none"
  std::optional<std::string> error;
};

Seen look_locked(std::string_view provider) {
  Seen seen;
  if (present(fallback::path(provider))) {
    auto found = read_key_source_locked(provider);
    if (found) {
      seen.key = std::move(found->key);
      seen.source = std::string(source_name(found->source));
      (void)remove_key(last4_path(provider));
    } else if (found.error() == kNoKey) {
      (void)remove_key(last4_path(provider));
    } else {
      seen.error = found.error();
    }
    return seen;
  }
  if (present(deleted_path(provider))) {
    (void)remove_legacy_key(key_path(provider));
    (void)remove_key(last4_path(provider));
    return seen;
  }
  auto keys = store(provider);
  auto moved = migrate_locked(provider, keys);
  std::optional<std::string> key;
  if (moved) {
    key = std::move(*moved);
  } else if (auto got = keys.get()) {
    key = std::move(*got);
  } else if (auto old = legacy_fallback(provider)) {
    key = std::move(*old);
  } else {
    seen.error = moved.error();
  }
  if (!seen.error) (void)remove_key(last4_path(provider));
  if (key && !key_text_usable(*key)) {
    secret::wipe(*key);
    seen.error = std::string(kUnusableStoredKey);
    return seen;
  }
  if (key && !key->empty()) {
    // Without a keyring the migration above moved the key into the device file.
    seen.source = present(key_path(provider))           ? "legacy-file"
                  : present(fallback::path(provider)) ? "device-encrypted"
                                                       : "keychain";
    seen.key = std::move(*key);
  }
  return seen;
}

}  // namespace

Result<Json> save_api_key(std::string_view provider, std::string_view key) {
  if (!known(provider)) return unknown();
  const Wiped k{normalize_api_key(key)};
  auto guard = lock_keys();
  if (!guard) return fail(guard.error());
  // Cleaning trimmed it already.
  if (!k.text.empty() && chars(k.text) < kMinKeyChars) return fail(std::string(kKeyTooShort));
  if (provider == kCustom) {
    const auto settings = custom_config();
    if (!settings) return fail(std::string(kNoCustomProvider));
    if (auto ok = ai_endpoint::validate(settings->base_url, settings->model, k.text); !ok) return fail(ok.error());
  }
  auto saved = save_key_locked(provider, k.text);
  if (!saved) return fail(saved.error());
  Json answer = Json::object();
  answer["warning"] = *saved ? Json(**saved) : Json(nullptr);
  return answer;
}

Result<Json> save_device_api_key(std::string_view provider, std::string_view key, bool consent,
                                 const DeviceCustomConfig* custom) {
  if (!consent || !known(provider)) return fail(unavailable(stage::set));
  const Wiped k{normalize_api_key(key)};
  if (k.text.size() > kKeyLimit || !key_text_usable(k.text) || chars(k.text) < kMinKeyChars ||
      key_provider_mismatch(provider, k.text))
    return fail(std::string(kKeyNeedsOneLine));
  auto guard = lock_keys();
  if (!guard) return fail(guard.error());

  std::optional<std::string> custom_file;
  if (provider == kCustom) {
    std::optional<CustomConfig> settings;
    if (custom)
      settings = CustomConfig{custom->label, custom->base_url, custom->model};
    else
      settings = custom_config();
    if (!settings) return fail(std::string(kNoCustomProvider));
    auto base = ai_endpoint::validate(settings->base_url, settings->model, k.text);
    if (!base) return fail(base.error());
    Json prepared = Json::object();
    prepared["label"] = settings->label;
    prepared["base_url"] = *base;
    prepared["model"] = settings->model;
    custom_file = prepared.dump();
    // Until the new endpoint and its key are both in place, no reader may
    // pair the old key with the new address.
    if (auto r = write_private(deleted_path(provider), "deleted"); !r) return fail(r.error());
  }

  auto keys = store(provider);
  auto n = keys.generation();
  if (!n) return fail(n.error().safe_message(stage::set));
  if (*n >= kGenerationLimit) return fail(unavailable(stage::set));
  // A fresh generation first: from here on the older keyring items are not read.
  if (auto r = keys.write_generation(*n + 1); !r) return fail(r.error());
  if (auto r = fallback::write(provider, k.text); !r) return fail(r.error());
  if (custom_file)
    if (auto r = write_private(paths::app_file(std::string(kCustomFile)), *custom_file); !r) return fail(r.error());
  remove_old_generations(keys, *n, provider);
  if (auto r = remove_legacy_key(key_path(provider)); !r) return fail(r.error());
  if (auto r = remove_key(last4_path(provider)); !r) return fail(r.error());
  if (auto r = remove_key(deleted_path(provider)); !r) return fail(r.error());
  return Json(nullptr);
}

Result<Json> delete_api_key(std::string_view provider) {
  if (!known(provider)) return unknown();
  auto guard = lock_keys();
  if (!guard) return fail(guard.error());
  std::vector<std::string> failed;
  if (auto r = delete_key_locked(provider); !r) failed.push_back(r.error());
  if (provider == kCustom)
    if (auto r = remove_key(paths::app_file(std::string(kCustomFile))); !r) failed.push_back(r.error());
  if (failed.empty()) return Json(nullptr);
  std::string joined;
  for (const auto& f : failed) joined += (joined.empty() ? "" : "; ") + f;
  return fail(std::move(joined));
}

Result<Json> move_api_key_to_keychain(std::string_view provider) {
  if (!known(provider)) return unknown();
  auto guard = lock_keys();
  if (!guard) return fail(guard.error());
  if (present(deleted_path(provider))) return fail(std::string(kNoKey));
  auto file = fallback::read(provider);
  if (!file) return fail(file.error());
  const Wiped k{std::move(*file)};
  auto keys = store(provider);
  if (auto r = save_key_to_store(keys, k.text); !r) return fail(r.error());
  auto back = keys.get();
  const bool same = back && *back == k.text;
  if (back) secret::wipe(*back);
  if (!same) return fail(unavailable(stage::get));
  if (auto r = remove_key(fallback::path(provider)); !r) return fail(r.error());
  return Json(nullptr);
}

Json api_key_status() {
  Json configured = Json::object(), has_key = Json::object(), available = Json::object();
  Json last4s = Json::object(), errors = Json::object(), sources = Json::object();
  Json warning = nullptr;
  std::optional<CustomConfig> settings;

  auto guard = lock_keys();
  if (guard) settings = custom_config();
  for (const std::string_view id : kProviders) {
    const std::string p(id);
    Seen seen;
    if (guard)
      seen = look_locked(id);
    else
      seen.error = unavailable(stage::get);
    const bool custom = id == kCustom;
    const bool key = !seen.key.empty();
    configured[p] = custom ? settings.has_value() : key;
    has_key[p] = key;
    available[p] = custom ? settings && (key || settings->base_url.starts_with("http://")) : key;
    last4s[p] = last4(seen.key);
    if (seen.error) errors[p] = *seen.error;
    sources[p] = seen.source ? *seen.source : "none";
    secret::wipe(seen.key);
  }
  if (!guard) {
    warning = guard.error();
  } else {
    for (const std::string_view id : kProviders)
      if (regular_file(key_path(id)) && !present(deleted_path(id))) warning = std::string(kPlainFileWarning);
  }

  Json answer = Json::object();
  answer["configured"] = std::move(configured);
  answer["has_key"] = has_key;
  answer["available"] = available;
  for (const std::string_view id : kProviders)
    if (id != kCustom) answer[std::string(id)] = available[std::string(id)];
  answer["custom"] = settings.has_value();
  answer["custom_label"] = settings ? settings->label : std::string();
  answer["last4"] = std::move(last4s);
  answer["warning"] = std::move(warning);
  answer["storage_errors"] = std::move(errors);
  answer["storage_sources"] = std::move(sources);
  answer["platform"] = std::string(platform());
  return answer;
}

void migrate_keys_now() {
  auto guard = lock_keys();
  if (!guard) return;
  for (const std::string_view id : kProviders) {
    if (present(fallback::path(id))) continue;
    auto keys = store(id);
    if (auto moved = migrate_locked(id, keys); moved && *moved) secret::wipe(**moved);
  }
}

void migrate_keys_on_start() {
  // A thread that cannot be started costs nothing: the next read or status
  // query moves the keys instead.
  try {
    std::thread([] { migrate_keys_now(); }).detach();
  } catch (const std::system_error&) {
  }
}

void register_key_commands(lib::Table& table) {
  // Each body waits on the key lock (perhaps held by another program on the
  // same folder) and on the keyring: a waiting thread, never the runtime's.
  table.task("save_api_key", {"provider", "key"},
             [](std::string provider, std::string&& key) -> rt::Task<Result<Json>> {
               auto job = [&] { return save_api_key(provider, key); };
               auto answer = co_await rt::waiting(std::move(job));
               co_return answer;
             });
  table.task("save_device_api_key", {"provider", "key", "consent", "custom"},
             [](std::string provider, std::string&& key, bool consent,
                std::optional<DeviceCustomConfig>&& custom) -> rt::Task<Result<Json>> {
               auto job = [&] { return save_device_api_key(provider, key, consent, custom ? &*custom : nullptr); };
               auto answer = co_await rt::waiting(std::move(job));
               co_return answer;
             });
  table.task("delete_api_key", {"provider"}, [](std::string provider) -> rt::Task<Result<Json>> {
    auto job = [&] { return delete_api_key(provider); };
    auto answer = co_await rt::waiting(std::move(job));
    co_return answer;
  });
  table.task("move_api_key_to_keychain", {"provider"}, [](std::string provider) -> rt::Task<Result<Json>> {
    auto job = [&] { return move_api_key_to_keychain(provider); };
    auto answer = co_await rt::waiting(std::move(job));
    co_return answer;
  });
  table.task("api_key_status", {}, []() -> rt::Task<Result<Json>> {
    auto job = [] { return Result<Json>(api_key_status()); };
    auto answer = co_await rt::waiting(std::move(job));
    co_return answer;
  });
}

}  // namespace ai
