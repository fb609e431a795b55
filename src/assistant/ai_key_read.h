// Reading a provider's key wherever it is kept: the keyring, the file
// encrypted for this computer, and the plain files earlier versions left in
// the app folder, which a read moves into the keyring (or, where no keyring
// answers at all, into the encrypted file) and wipes.
//
// A deletion marker beside the keys wins over everything: while it is there
// no key of that provider is read, whatever a keyring item or a file still
// holds. Every function but read_key() and the path functions expects the
// caller to hold the AI key lock (lock_keys()); read_key() takes it itself
// and blocks while it waits for the lock and the keyring, so tasks call it
// on a waiting thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "assistant/ai_keys.h"
#include "common/core.h"

namespace ai {

// An id outside the seven providers.
inline constexpr std::string_view kUnknownProvider = "알 수 없는 제공자입니다.";
// No key is stored for the provider (a deletion marker counts as none).
inline constexpr std::string_view kNoKey = "API 키가 저장되어 있지 않습니다. 설정에서 넣어 주세요.";
// A stored key with a line break or another control character: sent on, it
// would end a request header early and start one of its own.
inline constexpr std::string_view kUnusableStoredKey =
    "저장된 API 키에 줄바꿈이나 제어 문자가 있어 쓸 수 없습니다. 설정에서 키를 다시 넣어 주세요.";

// Where a key was found.
enum class KeySource { keychain, device_encrypted, legacy_file };
// "keychain", "device-encrypted" or "legacy-file".
std::string_view source_name(KeySource source);

struct SourcedKey {
  std::string key;
  KeySource source;
};

// The provider's key, or "" when none is stored; kUnknownProvider (without
// touching the app folder), a lock text, a key-store text or
// kUnusableStoredKey otherwise.
Result<std::string> read_key(std::string_view provider);

// The same, but a missing key answers kNoKey, so a caller can tell it from a
// stored empty key ("").
Result<std::string> read_stored_key(std::string_view provider);

// The key with where it was found, or kNoKey, kUnknownProvider, a key-store
// text of stage "get", the device file's corrupt text or kUnusableStoredKey.
// A legacy key is moved into the keyring on the way when it can be.
Result<SourcedKey> read_key_source_locked(std::string_view provider);

// Moves a legacy key file of `provider` into `store` when the store has no
// key: answers the key now in force, nothing when there is none, or a text.
// A file whose text holds a control character moves only its first line,
// and only when that is a usable key; otherwise the file is wiped and the
// answer is kUnusableStoredKey.
// A key the store refuses is answered from the file, which stays for a later
// attempt; where no keyring answers at all, the key is written to the device
// file instead and the plain files are wiped.
Result<std::optional<std::string>> migrate_locked(std::string_view provider, KeyStore& store);

// The legacy file's key (trimmed, at least 16 characters), unless a deletion
// marker is there or the file cannot be read.
std::optional<std::string> legacy_fallback(std::string_view provider);

// Wipes and removes the legacy key file, then removes the ".last4" file;
// both are tried, their failure texts joined with "; ".
Result<void> cleanup_legacy_artifacts(std::string_view provider);

// Overwrites a regular file at `path` with zeros (never through a link), then
// removes whatever is at `path` with remove_key().
Result<void> remove_legacy_key(const std::filesystem::path& path);

// Why a legacy key file could not be read; no caller shows it.
enum class PrivateReadError { open, not_regular, mode, io, too_long, not_utf8 };

// A legacy key file's text as it is (callers trim): only a regular file,
// never through a link, at most 4096 bytes of UTF-8; made 0600 on the way.
std::expected<std::string, PrivateReadError> read_private_key(const std::filesystem::path& path);

// Whether something (a file, a link, anything) is at `path`.
bool present(const std::filesystem::path& path);

// In the app folder: "<provider>.key", "<provider>.last4", "<provider>.deleted".
std::filesystem::path key_path(std::string_view provider);
std::filesystem::path last4_path(std::string_view provider);
std::filesystem::path deleted_path(std::string_view provider);

// False for a key holding a character below U+0020 or from U+007F to U+009F.
bool key_text_usable(std::string_view key);

// ---------------------------------------------------------------------------
// Checking, saving and deleting a key.

inline constexpr std::string_view kKeyNeedsOneLine = "API 키를 줄바꿈 없이 다시 입력하세요.";
inline constexpr std::string_view kKeyOtherProvider =
    "키 형식이 고른 회사와 맞지 않아요. 키를 발급한 회사를 다시 골라 주세요.";
inline constexpr std::string_view kKeyEmpty = "키가 비어 있어요";
inline constexpr std::string_view kKeyTooShort = "키가 너무 짧아요";
inline constexpr std::string_view kMarkerLeft =
    "키는 저장됐지만 삭제 표식을 정리하지 못했습니다. 다시 저장해 주세요.";

// A pasted key without its line breaks, quotes, "Bearer " or "key=" around
// it. Never fails.
std::string normalize_api_key(std::string_view pasted);

// True when the (trimmed) key starts with another provider's published
// prefix; never for "custom".
bool key_provider_mismatch(std::string_view provider, std::string_view key);

// Checks the key, stores it trimmed in the provider's keyring item, and
// removes the device file, the old plain files and the deletion marker.
// Answers a warning for clean-ups that failed after the key was stored, or
// the failure text. The caller holds the lock and has checked the id.
Result<std::optional<std::string>> save_key_locked(std::string_view provider, std::string_view key);

// Sets the key in `store`; a failure is the key-store text of stage "set".
Result<void> save_key_to_store(KeyStore& store, std::string_view key);

// Hides the provider's key from every reader first (the deletion marker),
// then removes it from the keyring (every generation, older ones best
// effort) and every file. Answers the texts of what could not be removed,
// joined with "; ". The caller holds the lock.
Result<void> delete_key_locked(std::string_view provider);

}  // namespace ai
