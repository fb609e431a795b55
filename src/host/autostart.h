// The program's own login item: a per-user launch agent that opens this
// program when the owner logs in, plus the audit and tidy of the node agent
// that would run the node on its own. On Linux the property list is still
// written and an XDG autostart entry beside it makes it take effect.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/core.h"

namespace lib {
class Table;
}

namespace autostart {

// The program login agent's label (a build setting).
std::string label();

// The program login agent file: $ZULTO_VEZAV_LAUNCHAGENTS (when set, valid
// UTF-8 and not blank) or ~/Library/LaunchAgents, then "<label>.plist".
std::filesystem::path agent_path();

// Whether the program login agent file exists.
bool autostart_get();

// Installs (true) or removes (false) the program login agent; answers whether
// the file exists afterwards, or the Korean sentence of the failed step.
Result<bool> autostart_set(bool on);

// The first three lines of every launch agent file: the XML declaration, the
// property list's document type and the opening plist element.
inline constexpr const char* kPlistHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
    "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n";

// "&", "<" and ">" as XML entities, in that order.
std::string xml_escape(std::string_view text);

// The property-list text of a login agent that runs the given arguments.
std::string plist_text(const std::string& label, const std::vector<std::string>& arguments);

// What `autostart_set(true)` would run: "/usr/bin/open -a <bundle>" when the
// executable lies inside an ".app" folder, else the executable itself.
std::vector<std::string> program_arguments(const std::filesystem::path& executable);

// {app, node, extra, why}: which login items are installed and advice on them.
Json autostart_audit();

// Removes the node launch agent: {removed: true, note} or {removed: false}.
Result<Json> autostart_tidy();

// Registers autostart_get, autostart_set, autostart_audit and autostart_tidy.
void register_commands(lib::Table& table);

}  // namespace autostart
