// Bringing the computer's services up once the owner has settled how the
// program is used: the small one-time preparations, the start of the node and
// IPFS, and the report of what was done.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "common/core.h"
#include "shell/rt.h"

namespace lib {
class Table;
}

namespace boot {

// Prepares "vezav.conf" for a first start (server, the two indexes on a folder
// without chain data, UPnP once). Answers the owner's notes, 0 to 3.
std::vector<std::string> prep_conf();

// Turns the program's login start on once. A note, or nothing.
std::optional<std::string> prep_autostart();

// Whether the IPFS repository ($IPFS_PATH or ~/.ipfs) holds its "config".
bool ipfs_repo_ready();

// Runs "ipfs init --profile=lowpower".
Result<void> ipfs_init();

// Starts the quick tunnel when the tunnel program is there. A note, or nothing.
std::optional<std::string> prep_tunnel();

// {ready, why[, path]}: whether a miner program is on this computer.
Json mining_why();

// Keeps the report; `boot_report` answers it from then on.
void remember(Json report);

// The kept report, or {"pending": true}.
Json last_report();

// The whole sequence: wait for a settled computer, prepare, start the parts,
// keep the report. Runs once per process, spawned by the start-up.
rt::Task<void> run();

// Tests shorten the 1 s wait between looks at the usage mode.
void set_poll_for_tests(std::chrono::milliseconds interval);

// Registers `boot_report`.
void register_commands(lib::Table& table);

}  // namespace boot
