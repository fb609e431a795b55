// The node's configuration file "vezav.conf" in the node data folder: the eight
// keys this program manages, read and written without disturbing any other line.
//
// A write drops every managed line, keeps all other lines where they were and
// appends the managed keys in a fixed order. Every write reads, changes and
// writes the file under one process-wide lock, so two changes at once both
// land. A caller changing some keys passes only those to conf_update; the
// settings card's conf_write passes the whole set, and a key it leaves out (or
// null) loses its line. The previous file is kept as "vezav.conf.bak".
// Changes take effect at the node's next start.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "common/core.h"
#include "shell/rt.h"

namespace lib {
class Table;
}

namespace conf {

// The managed keys, in the order their lines are written.
inline constexpr std::array<std::string_view, 8> kManagedKeys = {
    "prune", "dbcache", "maxconnections", "maxmempool", "assetindex", "addressindex", "server", "upnp"};

// Whether a setting's value is a secret, whatever its letter case or network
// prefix ("regtest.rpcpassword"): passwords of every service the node talks
// to ("rpcpassword", "torpassword"), salted RPC logins ("rpcauth"), and
// recovery words with their pass phrase ("mnemonic", "mnemonicpassphrase").
// Every place that shows settings or the node's log hides these.
bool holds_secret(std::string_view key);

// What "others" shows in place of a secret's value (a password, an RPC login,
// recovery words).
inline constexpr std::string_view kMasked = "********";

// {path, exists, values: {managed key: integer} in order of first appearance,
// others: [every other non-blank, non-comment line, trimmed, secrets masked]}.
// Never fails: an unreadable file reads as empty.
Json conf_read();

// Rewrites the managed lines from `values` (an object of managed keys to integers;
// any other value counts as an empty object, a non-integer as 0) and answers
// {wrote: [{key, value}], backup, needs_restart: true}, or a Korean sentence.
Result<Json> conf_write(const Json& values);

// Decides a change on the current managed values (as conf_read's "values"),
// read under the file's lock, and writes it before the lock is let go. The
// change answers a patch: a managed key with a value sets its line, with null
// drops it; keys it does not name keep their lines, other members are ignored.
// An answer with no managed key writes nothing ({wrote: [], backup,
// needs_restart: false}); a change that fails writes nothing and its sentence
// is the answer. Otherwise answers as conf_write, "wrote" listing every
// managed line of the new file. The change must not call back into this module.
using Change = std::function<Result<Json>(const Json& values)>;
Result<Json> conf_update(const Change& change);

// Whether a line reads exactly "assetindex=1" or "assetindex=true" (the first
// such line decides; false when the file cannot be read).
bool wants_assetindex();
// The same for "addressindex".
bool wants_addressindex();

// ---------------------------------------------------------------------------
// Database cache advice. A large "dbcache" speeds a catch-up from the start;
// once caught up it only holds memory the till needs, hence the restore.

// The value in force when the file has no "dbcache" line, and what a restore writes (MB).
inline constexpr std::int64_t kUsualDbcache = 450;

inline constexpr std::string_view kBoostNote =
    "설정했습니다. **노드를 껐다 켜야** 적용됩니다 — 재색인은 이어서 합니다(처음부터 다시 하지 않습니다).";
inline constexpr std::string_view kRestoreNote = "되돌렸습니다. **노드를 껐다 켜야** 적용됩니다.";

// The current "dbcache" of a conf_read() answer: its integer value, else 450.
std::int64_t dbcache_now(const Json& conf_view);

// The advice {memory_gb, measured, free_mb, now, suggest, lower, worth_it, why}
// for total memory (nothing: unreadable, 8 assumed), the current value and free
// memory in MB (nothing: unreadable).
Json dbcache_advice(std::optional<std::uint64_t> memory_gb, std::int64_t now,
                    std::optional<std::uint64_t> free_mb);

// Measures this computer (free memory on the blocking pool) and advises. Never fails.
rt::Task<Json> dbcache_suggest();

// Writes the suggestion, keeping every other managed line:
// {set, mb, free_mb, note}, or the sentence of conf_write.
rt::Task<Result<Json>> dbcache_boost();

// Puts 450 back when the value is above it: {changed: true, from, now: 450, note}
// or {changed: false, now}; or the sentence of conf_write.
rt::Task<Result<Json>> dbcache_restore();

// Tests replace the memory readings (total GB, free MB); an empty function
// restores the real reading.
using MemoryProbe = std::function<std::optional<std::uint64_t>()>;
void set_memory_probes_for_tests(MemoryProbe total_gb, MemoryProbe free_mb);

// The eight managed keys explained for the settings card, in the card's order:
// {key, label, unit, type, recommended, off, what, cost, [needs_reindex,] warn, danger}.
Json conf_options();

// The three presets that fill the card's whole value set: {id, name, why, values, note}.
Json conf_templates();

// Registers conf_read, conf_write, dbcache_suggest, dbcache_boost and dbcache_restore.
void register_commands(lib::Table& table);

}  // namespace conf
