// The outside daemons this program starts (the node, IPFS) and their stopping.
#pragma once

#include <string>

#include <sys/types.h>

namespace services {

// Records a child process this program started under a name ("ipfs", "node").
void adopt_child(const std::string& name, pid_t pid);

// Kills and waits for every child of that name this program started, and forgets
// them. Daemons started by others are left alone; "node" is refused silently.
void stop_ours(const std::string& name);

}  // namespace services
