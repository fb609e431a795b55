// Two small pieces the keeping of asset files shares: the root probe, which
// asks this computer's IPFS daemon whether a file's root block can be found
// within a time limit, and the recent-miss memory, which remembers for six
// hours the files that could not be found so that pinning does not search for
// them again and again. The memory lives in this process only; it starts empty
// with every start of the program.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "shell/rt.h"

namespace lib {
class Table;
}

namespace peers {

// A file found missing counts as recently missed for this many whole seconds.
inline constexpr std::int64_t kMissForgetSecs = 21'600;
// Recording a miss while more than this many are remembered forgets them all
// first, so the memory never holds more than one more than this.
inline constexpr std::size_t kMissedLimit = 5'000;

// A file's CID as the keep file and the probe accept it: exactly 46 bytes,
// beginning "Qm", every byte an ASCII letter or digit (no base58 check).
bool well_formed_cid(std::string_view cid);

// The longest and shortest probe `cid_alive` makes, in seconds.
inline constexpr std::uint32_t kProbeMinSecs = 1;
inline constexpr std::uint32_t kProbeMaxSecs = 60;

// True when the daemon answers "block/stat" about the CID with a 2xx status
// within `seconds` (connecting, sending and the answer's head together), on a
// connection of its own; false for anything else. The daemon is the one at
// 127.0.0.1 on SABLEWICK_IPFS_API_PORT (default 5001).
rt::Task<bool> root_alive(std::string cid, std::uint32_t seconds);

// The same against an API base such as "http://127.0.0.1:5001/api/v0".
rt::Task<bool> root_alive_at(std::string base, std::string cid, std::uint32_t seconds);

// The probe's limit for a `cid_alive` call: 0 becomes 1, anything above 60 is 60.
std::uint32_t probe_limit(std::uint64_t requested_secs);

// The command `cid_alive`: false at once for a CID (after trimming) that is
// not 46 ASCII letters and digits beginning "Qm"; else the probe's answer.
// The recent-miss memory is neither read nor changed.
rt::Task<bool> cid_alive(std::string cid, std::uint64_t timeout_secs);

// Records a miss of the CID now (a later miss moves its time forward).
void note_missed(std::string_view cid);
// True while fewer than kMissForgetSecs whole seconds have passed since the
// CID's last recorded miss.
bool recently_missed(std::string_view cid);
// Forgets the CID's miss, so the next pinning run tries the file at once.
void forget_missed(std::string_view cid);
// How many CIDs the memory holds, however old their misses.
std::size_t missed_count();

// The monotonic clock the memory reads; empty puts the steady clock back.
using MonoClock = std::function<std::chrono::steady_clock::time_point()>;
void use_clock(MonoClock clock);

// Registers `cid_alive`.
void register_commands(lib::Table& table);

}  // namespace peers
