// The AI provider keys in the keyring, one item per provider and generation.
//
// Every read or change of a key file, a generation marker or a keyring item
// runs under the AI key lock (lock_keys), which orders the threads of this
// process (a mutex) and every other process on the same data folder (flock on
// "ai-keys.lock"). Taking it and every keyring call block, perhaps for as long
// as the owner looks at an unlock prompt: callers run them on a waiting thread
// (rt::waiting), never on the window's or an I/O thread.
//
// A keyring failure travels as a StoreError and reaches the owner's screen
// only as its key-store text: "key-store:" and compact JSON
// {"stage","kind","code"} with an optional "previous" object. No error ever
// holds a key.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/core.h"
#include "common/file_ops.h"
#include "common/keyring.h"

namespace ai {

using Path = std::filesystem::path;

// The provider ids, in the order every list of all providers follows.
inline constexpr std::array<std::string_view, 7> kProviders = {"anthropic", "openai", "google", "groq",
                                                               "xai",       "meta",   "custom"};

// True only for one of kProviders, compared exactly.
bool known(std::string_view id);

// Where the keys live on this build, for the settings page: "linux".
std::string_view platform();

// The owner's sentences of the lock and the private files.
inline constexpr std::string_view kLockFolderFailed = "AI 설정 폴더를 열지 못했습니다.";
inline constexpr std::string_view kLockFileFailed = "AI 키 잠금 파일을 열지 못했습니다.";
inline constexpr std::string_view kLockFailed = "AI 키 잠금을 얻지 못했습니다.";
inline constexpr std::string_view kWriteFailed =
    "AI 설정을 저장하지 못했습니다. 설정 폴더 권한과 여유 공간을 확인하세요.";
inline constexpr std::string_view kRemoveFailed =
    "AI 키 파일을 지우지 못했습니다. 설정 폴더 권한을 확인하세요.";

// ---------------------------------------------------------------------------
// The lock

// The held AI key lock: the process-wide mutex and the open, exclusively
// locked "ai-keys.lock". Dropping it releases the mutex, then closes the file
// (which drops the file lock). Move-only.
class KeyGuard {
 public:
  KeyGuard(KeyGuard&& other) noexcept;
  KeyGuard& operator=(KeyGuard&& other) noexcept;
  KeyGuard(const KeyGuard&) = delete;
  KeyGuard& operator=(const KeyGuard&) = delete;
  ~KeyGuard();

 private:
  friend std::expected<KeyGuard, std::string> lock_keys();
  KeyGuard(std::unique_lock<std::mutex> held, int fd) : held_(std::move(held)), fd_(fd) {}
  void release() noexcept;
  std::unique_lock<std::mutex> held_;
  int fd_ = -1;
};

// Orders the threads of this process before any of them waits on the file.
extern std::mutex KEY_LOCK;

// Takes the lock: the mutex, then the app folder (made when missing), then
// "ai-keys.lock" in it (made 0600, never emptied), then an exclusive flock,
// waiting as long as another holder keeps it. Fails with kLockFolderFailed,
// kLockFileFailed or kLockFailed; the mutex is never left held after a failure.
std::expected<KeyGuard, std::string> lock_keys();

// ---------------------------------------------------------------------------
// Private files

// The file calls of the key files, for tests that fail or stop the process
// at one of them.
file_ops::Slot& file_slot();

// Replaces `target` with `bytes`, owner-only (0600), crash-safe: through a
// fresh temporary beside it named with the target's extension replaced by
// "pending-" and a random 64-bit lower-case hex number ("openai.pending-1f…"),
// flushed, renamed over the target, the folder flushed. Any failure answers
// kWriteFailed and leaves the target as it was (or wholly replaced, when only
// the folder flush failed).
std::expected<void, std::string> write_private(const Path& target, std::string_view bytes);

// Removes a key file; one that is not there counts as removed. Fails with kRemoveFailed.
std::expected<void, std::string> remove_key(const Path& path);

// The folder's canonical form; when that fails the folder itself if absolute,
// else joined to `working` (the process's folder, "." when unreadable).
Path absolute_data_dir_at(const Path& folder, const Path& working);

// The generation marker of a provider: the app folder's "<id>.generation".
Path generation_path(std::string_view id);

// ---------------------------------------------------------------------------
// Errors

// One keyring or key-file failure: a plain kind (with the keyring's numeric
// status where one exists; the desktop keyring has none, so "code" is null
// here), or a located error: a stage word, the error met there, and
// optionally the error of the step before. Immutable; copies share the chain.
class StoreError {
 public:
  enum class Kind {
    no_entry,
    unavailable,
    access_denied,
    cancelled,
    keychain_locked,
    corrupt,
    file_permission,
    duplicate,
    other,
  };

  // A plain error.
  StoreError(Kind kind, std::optional<std::int64_t> code = std::nullopt);

  // A located error: `source` met at `stage`, after `previous` when given.
  static StoreError at(StoreError source, std::string_view stage,
                       std::optional<StoreError> previous = std::nullopt);

  // The kind at the bottom of the chain of sources (a located error's kind is its source's).
  Kind kind() const;
  // The status of that kind, when it carries one.
  std::optional<std::int64_t> code() const;
  bool located() const { return located_ != nullptr; }
  // No keyring answered at all (no Secret Service on the session bus). It
  // reads as keychain-locked like a locked one, but nothing can be in it.
  static StoreError no_keyring();
  bool keyring_absent() const { return absent_; }
  // A located error's own stage word; empty for a plain one.
  std::string_view stage() const;
  // A located error's source and previous error; null when there is none.
  const StoreError* source() const;
  const StoreError* previous() const;

  // The diagnostic object {"stage","kind","code"[,"previous"]}: a plain error
  // at `stage`; a located one shows its own stage (the innermost label wins),
  // and its previous error as a diagnostic at "set".
  Json diagnostic(std::string_view stage) const;
  // "key-store:" and the diagnostic's compact JSON.
  std::string safe_message(std::string_view stage) const;

 private:
  struct Located;
  Kind kind_ = Kind::other;
  std::optional<std::int64_t> code_;
  std::shared_ptr<const Located> located_;
  bool absent_ = false;
};

// The kind's word in diagnostics ("no-entry", "keychain-locked", …).
std::string_view kind_word(StoreError::Kind kind);

// The stage words of diagnostics.
namespace stage {
inline constexpr std::string_view open = "open";
inline constexpr std::string_view get = "get";
inline constexpr std::string_view set = "set";
inline constexpr std::string_view remove = "delete";
inline constexpr std::string_view retry_set = "retry-set";
inline constexpr std::string_view recovery_delete = "recovery-delete";
inline constexpr std::string_view generation_set = "generation-set";
inline constexpr std::string_view generation_metadata = "generation-metadata";
inline constexpr std::string_view generation_limit = "generation-limit";
}  // namespace stage

// A keyring failure as a StoreError: no service or locked → keychain-locked;
// nothing filed → no-entry; refused → access-denied; several → duplicate;
// anything else → other; never a code.
StoreError classify_keyring_error(const keyring::Failure& failure);

// The key-store text of a plain error at a stage, e.g. the unavailable text at "set".
std::string store_text(StoreError::Kind kind, std::string_view stage);

// ---------------------------------------------------------------------------
// Key stores

// One provider's key. `remove` is the keychain's delete.
class KeyStore {
 public:
  virtual ~KeyStore() = default;
  // The key text; a missing key is "no-entry".
  virtual std::expected<std::string, StoreError> get() = 0;
  virtual std::expected<void, StoreError> set(std::string_view key) = 0;
  virtual std::expected<void, StoreError> remove() = 0;
};

// The keyring as the key stores reach it: one item by service and account.
// The desktop keyring by default; tests put in a scripted one.
class Keychain {
 public:
  virtual ~Keychain() = default;
  // Making the handle of an item; the desktop keyring needs nothing for it.
  virtual std::expected<void, keyring::Failure> open(const std::string& service, const std::string& account);
  virtual std::expected<std::string, keyring::Failure> get(const std::string& service,
                                                           const std::string& account) = 0;
  virtual std::expected<void, keyring::Failure> set(const std::string& service, const std::string& account,
                                                    std::string_view key) = 0;
  virtual std::expected<void, keyring::Failure> remove(const std::string& service,
                                                       const std::string& account) = 0;
};

// The keychain the stores use now.
Keychain& keychain();
// Puts a keychain in for tests (nullptr: the desktop keyring again); answers the one it replaces.
Keychain* use_keychain(Keychain* replacement);

// The keyring item of an AI key (the build's keyring prefix and "ai-key" as
// its schema, attributes "service" and "account").
keyring::Item keyring_item(const std::string& service, const std::string& account);

// The AI key service name of the build: SABLEWICK_KEYCHAIN_PREFIX and "ai-keys".
std::string_view service_base();

// The service of a data folder: service_base() when `app` and `fallback_default`
// name the same folder (compared in absolute form), else service_base(), "."
// and the first 16 bytes of SHA-256 of the absolute `app` in lower-case hex.
std::string service_for(const Path& app, const Path& fallback_default, const Path& working);

// The service of the app folder in use (paths::app_dir against the default folder).
std::string service();

// The keychain account of a generation: the id for 1, else "<id>.<n>".
std::string account_for(std::string_view id, std::uint32_t generation);

// One keychain item.
class OsStore final : public KeyStore {
 public:
  OsStore(std::string service, std::string account)
      : service_(std::move(service)), account_(std::move(account)) {}
  std::expected<std::string, StoreError> get() override;
  std::expected<void, StoreError> set(std::string_view key) override;
  std::expected<void, StoreError> remove() override;
  const std::string& account() const { return account_; }

 private:
  std::string service_;
  std::string account_;
};

// The highest generation a provider can reach.
inline constexpr std::uint32_t kGenerationLimit = 1024;

// One provider's key across its generations: the current generation holds
// new keys; a read falls back to older ones unless the provider has a
// device-encrypted file. The caller holds the lock.
class GenerationStore final : public KeyStore {
 public:
  explicit GenerationStore(std::string id) : id_(std::move(id)) {}

  std::expected<std::string, StoreError> get() override;
  std::expected<void, StoreError> set(std::string_view key) override;
  // Deletes the current generation's item only ("no-entry" answered unchanged).
  std::expected<void, StoreError> remove() override;

  // The current generation (1 without a marker), or the located
  // "generation-metadata" error (unavailable: unreadable; other: not 1..1024).
  std::expected<std::uint32_t, StoreError> generation() const;
  // Writes the marker (write_private); its failure text.
  std::expected<void, std::string> write_generation(std::uint32_t generation) const;
  // The item of one generation, or the located "open" error.
  std::expected<OsStore, StoreError> open(std::uint32_t generation) const;
  // Moves to generation n + 1 and stores the key there, `so_far` being why.
  std::expected<void, StoreError> next_generation(std::uint32_t n, std::string_view key, StoreError so_far);

  // Deletes the items of generations `from` down to 1, every one attempted,
  // so no older generation keeps a live key after a device save or a delete.
  // Answers the failures other than "no-entry", each located at "delete"
  // with its generation.
  struct Leftover {
    std::uint32_t generation;
    StoreError error;
  };
  std::vector<Leftover> remove_generations(std::uint32_t from);

  const std::string& id() const { return id_; }

 private:
  std::string id_;
};

// The key store of a provider: the only way other modules get one.
GenerationStore store(std::string_view id);

}  // namespace ai
