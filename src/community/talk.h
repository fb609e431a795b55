// The talk key: the one key under which the program speaks in the public talk rooms.
//
// It lives in "talkkey.json" in the data folder. With a wallet that has
// recovery words it is the person key derived from them, so the same name comes
// back anywhere from the 12 words; a wallet without words gets a random key and
// the file is its only copy. A replaced file is always kept beside the new one.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/core.h"
#include "wallet/identity.h"

namespace lib {
class Table;
}

namespace talk {

// What "talkkey.json" holds, as far as anything reads it.
struct DiskKey {
  identity::Key key;
  std::string from;  // "random" when the file has none
  std::string path;  // empty when the file has none
};

// The talk key: from the file, else made once (from the words, or at random
// for a wallet without words) and stored. A file that exists but cannot be
// used is never replaced; blocks while the node is asked for the words.
Result<identity::Key> key();

// Puts `key` in place with this "from" and "path", keeping the current file
// as "talkkey-old-<seconds>[-n].json" first (never over another kept file);
// answers the key's x-only public key in hex. When the current file cannot be
// kept nothing changes.
Result<std::string> install_key(std::span<const std::uint8_t, 32> key, std::string_view from,
                                std::string_view path);

// What the file holds; nothing when it is missing, unreadable or its key unusable.
std::optional<DiskKey> key_on_disk();

// Whether "talkkey.json" is there at all, usable or not.
bool key_file_exists();

// The file's "from" when it is JSON with a text "from", whatever its key;
// nothing for a missing, unreadable or damaged file. The key is not looked at.
std::optional<std::string> key_file_from();

// {pubkey, recoverable, path, same_as_wallet, why}; may make the key first.
Result<Json> talk_me();

// Unix time in whole seconds; 0 when the clock reads before 1970.
std::uint64_t now();

// Registers `talk_me`.
void register_commands(lib::Table& table);

}  // namespace talk
