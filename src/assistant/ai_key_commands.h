// The owner's key commands on the AI settings page, and the move of old
// plain key files into the keyring at start-up.
//
// Every command takes the AI key lock for its whole body and runs it on a
// waiting thread: the lock may wait for another program on the same folder,
// and the keyring for the owner's answer to its prompt. No command ever
// answers a key, only where keys are and their last four characters.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/core.h"
#include "shell/lib.h"

namespace ai {

// What api_key_status warns of while a key is still in a plain file.
inline constexpr std::string_view kPlainFileWarning =
    "AI 키가 OS 보안 저장소 대신 이 컴퓨터의 평문 파일에 남아 있습니다(파일 권한 0600).";

// The "custom" argument of save_device_api_key (the endpoint module's record).
struct DeviceCustomConfig;

// The command bodies, each taking the lock itself; the table runs them on a
// waiting thread.
Result<Json> save_api_key(std::string_view provider, std::string_view key);                   // {"warning"}
// `custom` may be null (then the saved endpoint settings count).
Result<Json> save_device_api_key(std::string_view provider, std::string_view key, bool consent,
                                 const DeviceCustomConfig* custom);                            // null
Result<Json> delete_api_key(std::string_view provider);                                      // null
Result<Json> move_api_key_to_keychain(std::string_view provider);                            // null
// Where every provider's key is; never fails (a lock failure is its "warning").
Json api_key_status();

// save_api_key, save_device_api_key, delete_api_key,
// move_api_key_to_keychain and api_key_status.
void register_key_commands(lib::Table& table);

// Starts a thread of its own that moves the providers' old plain key files
// into the keyring, and returns at once; the thread reports nothing.
void migrate_keys_on_start();

// The same work on the calling thread (the thread's body).
void migrate_keys_now();

}  // namespace ai
