// The node launch agent (the node run by itself at login, kept running), and
// the two read-only reports of the front end: can the shop take orders now,
// and where the money stands.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "common/core.h"
#include "host/platform.h"
#include "shell/rt.h"

namespace lib {
class Table;
}

namespace health {

// ---------------------------------------------------------------------------
// Node launch agent.

// The node launch agent's label (a build setting). The agent's file name and
// the systemd unit's name come from it, so they never change between versions.
std::string node_label();

// The home folder's "Library/LaunchAgents" (no environment override).
std::filesystem::path agents_dir();

// agents_dir()/"<node label>.plist": the file reindex and wallet restore
// unload and load while they work.
std::filesystem::path node_agent_path();

// The node launch agent's property-list text.
std::string node_plist_text(const std::string& node_program, const std::string& data_dir);

// {home, data_dir, ravend (null when no node program is found)}. Blocking.
Json default_paths();

// Installs the node launch agent for this node program and data folder, and
// starts it. Only the node program the locator finds, or an executable file
// named "ravend", is accepted. Blocking.
Result<void> autostart_enable(const std::string& node_program, const std::string& data_dir);

// {installed, path}.
Json autostart_status();

// Stops and removes the node launch agent. Never fails. Blocking.
void autostart_disable();

// Takes the node agent down and up again around work on the node's folder
// (what `launchctl unload -w` / `load -w` of node_agent_path() did). The
// answer says whether it took; callers may ignore it as they ignored launchctl.
platform::Applied node_agent_unload();
platform::Applied node_agent_load();

// ---------------------------------------------------------------------------
// Service health.

// Blocks the node still has to catch up from which payments may go unseen.
inline constexpr std::uint64_t kCatchingUp = 21;

// The answer for what was found: {state, why, fix, node, behind, ipfs, phone, tunnel}.
Json health_answer(bool node, std::uint64_t behind, bool ipfs, bool phone_on, bool tunnel_on);

// Asks the node and the IPFS API (5 s) and answers health_answer(). Never fails.
rt::Task<Json> service_health(bool phone_on, bool tunnel_on);

// ---------------------------------------------------------------------------
// Money status.

// {node, wallet, our_share, songs} from the three node answers (each the
// result or the failure) and the developer-fee summary.
Json money_answer(const Result<Json>& chain, const Result<Json>& wallet, Json our_share,
                  const Result<Json>& assets);

// Asks the node one question after the other and answers money_answer(). Never fails.
rt::Task<Json> money_status();

// Registers autostart_enable, autostart_disable, autostart_status,
// default_paths, service_health and money_status.
void register_commands(lib::Table& table);

}  // namespace health
