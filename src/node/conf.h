// The node's configuration file "vezav.conf" in the node data folder: the eight
// keys this program manages, read and written without disturbing any other line.
//
// A write drops every managed line, keeps all other lines where they were and
// appends the given managed keys in a fixed order; a key left out (or null)
// loses its line, so a caller changing one key reads all values, changes it and
// passes them all back. The previous file is kept as "vezav.conf.bak".
// Changes take effect at the node's next start.
#pragma once

#include <array>
#include <string_view>

#include "common/core.h"

namespace lib {
class Table;
}

namespace conf {

// The managed keys, in the order their lines are written.
inline constexpr std::array<std::string_view, 8> kManagedKeys = {
    "prune", "dbcache", "maxconnections", "maxmempool", "assetindex", "addressindex", "server", "upnp"};

// What "others" shows in place of an "rpcpassword" or "rpcauth" value.
inline constexpr std::string_view kMasked = "********";

// {path, exists, values: {managed key: integer} in order of first appearance,
// others: [every other non-blank, non-comment line, trimmed, secrets masked]}.
// Never fails: an unreadable file reads as empty.
Json conf_read();

// Rewrites the managed lines from `values` (an object of managed keys to integers;
// any other value counts as an empty object, a non-integer as 0) and answers
// {wrote: [{key, value}], backup, needs_restart: true}, or a Korean sentence.
Result<Json> conf_write(const Json& values);

// Whether a line reads exactly "assetindex=1" or "assetindex=true" (the first
// such line decides; false when the file cannot be read).
bool wants_assetindex();
// The same for "addressindex".
bool wants_addressindex();

// Registers `conf_read` and `conf_write`.
void register_commands(lib::Table& table);

}  // namespace conf
