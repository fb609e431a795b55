// The talk identity moved onto the keys of the recovery words: which key lives
// where, the person and legacy talk keys, and the commands that move the talk
// name between them. Sits above the talk and shop key modules, which build on
// identity.h.
#pragma once

#include <expected>
#include <optional>
#include <vector>

#include "common/core.h"
#include "shell/rt.h"
#include "wallet/identity.h"

namespace lib {
class Table;
}

namespace identity {

// The table of which key lives where, as the owner is shown it.
Json identity_paths();

// The person key and the legacy talk key (none when the words give none).
struct PersonKeys {
  Key person;
  std::optional<Key> legacy_talk;
};
rt::Task<std::expected<PersonKeys, SeedFailure>> both_keys_async();

// Registers `identity_paths` (and the person-key commands below).
void register_commands(lib::Table& table);

// Whether the talk key on this computer is the person key of the words, what
// the legacy talk key is, whether the old name has posts on the relays, and
// what to do. Changes nothing and never fails: a words failure goes into
// "seed_error" and "advice".
rt::Task<Json> identity_status();

// Moves the talk name onto the person key. Link notes signed by the old and the
// new key (and the old name's profile) are published first; when an old key
// existed and none of them reached a relay, nothing changes. The old key file
// is kept beside the new one.
rt::Task<Result<Json>> identity_adopt_person_key();

// Moves the talk name back onto the legacy talk key, keeping the file it replaces.
rt::Task<Result<Json>> identity_restore_legacy_key();

// Publishes the two link notes and the carried profile; the events that some
// relay took, in that order (empty without an old key). Never fails.
rt::Task<std::vector<Json>> publish_link(std::optional<Key> old_key, Key new_key);

}  // namespace identity
