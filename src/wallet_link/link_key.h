// The desk's link key: one secp256k1 secret per data folder, kept in the
// desktop's keyring as the generic password "wallet-link-key" under a service
// name of its own, created the first time a link command needs it and never
// replaced afterwards. Phones know its public key as the offer's "desktopKey",
// so a new key silently cuts every linked phone off.
//
// The keyring calls wait on another program (and perhaps on the owner), so
// callers run them off the window thread; the link commands hold the
// wallet-link gate around them, so the first-use creation never runs twice.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/core.h"
#include "common/keyring.h"
#include "wallet_link/link_sign.h"

namespace wallet_link {

namespace keystore {

// The keyring account of the link key.
inline constexpr std::string_view kAccount = "wallet-link-key";

// "<prefix>wallet-link.<16 hex>": the build's keychain prefix, then the first
// 16 lower-case hex digits of the SHA-256 of the data folder's canonical path
// (the path as given when it cannot be resolved; invalid UTF-8 replaced by
// U+FFFD). The same folder reached through a symbolic link names the same
// service; two folders name two. Never fails.
std::string service_for(const std::filesystem::path& data_folder);

// The service of this program's data folder (paths::app_dir()).
std::string service();

// The keyring item of the link key of a data folder: the service above and
// the account kAccount.
keyring::Item item_for(const std::filesystem::path& data_folder);

}  // namespace keystore

// The owner's sentences of the link key.
inline constexpr std::string_view kKeyringClosed = "보안 저장소를 열지 못했어요.";
inline constexpr std::string_view kKeyUnreadable = "보안 저장소에서 연결 열쇠를 읽지 못했어요.";
inline constexpr std::string_view kKeyBrokenText = "연결 열쇠가 깨졌어요. 연결을 끊고 다시 연결해 주세요.";
inline constexpr std::string_view kKeyBrokenValue = "연결 열쇠가 깨졌어요.";
inline constexpr std::string_view kKeyNotStored = "보안 저장소에 연결 열쇠를 넣지 못했어요.";

// The link key of this data folder, or one of the sentences above. Creates
// and stores a key only when the keyring, locked items included, holds no
// item of this service and account: a locked keyring or an item that cannot
// be read answers kKeyUnreadable and never makes a new key. Blocks on the
// keyring; call it from a waiting thread.
Result<Secret> link_secret();

// The same for the data folder given (tests and tools).
Result<Secret> link_secret_for(const std::filesystem::path& data_folder);

}  // namespace wallet_link
