// What the host probes and keep-awake need from the operating system, read the
// Linux way: /proc/meminfo, /sys/class/dmi/id, /sys/class/power_supply,
// statvfs, a walk of our own over a folder, and a `systemd-inhibit` child.
//
// The text parsers are pure functions; the readers around them answer nothing
// (or false) when the source cannot be read, and the callers choose the fallback.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

namespace platform {

// ---------------------------------------------------------------------------
// Parsers.

// The value of one "Key:   123 kB" line of /proc/meminfo, in bytes (the key
// matched exactly, at the start of a line). Nothing when the line is missing,
// the number is not a plain unsigned decimal or the byte count overflows.
std::optional<std::uint64_t> meminfo_bytes(std::string_view meminfo, std::string_view key);

// Memory a new program could take without swapping: MemAvailable, else (older
// kernels) MemFree plus Inactive. Nothing when neither can be read.
std::optional<std::uint64_t> available_bytes(std::string_view meminfo);

// Whether one /sys/class/power_supply entry is the machine's own battery: its
// "type" is "Battery" and its "scope" (may be absent) is not "Device", which
// marks the battery of a wireless mouse or keyboard.
bool is_system_battery(std::string_view type_text, std::string_view scope_text);

// ---------------------------------------------------------------------------
// Readers.

// Total memory in bytes (/proc/meminfo MemTotal).
std::optional<std::uint64_t> memory_bytes();

// Available memory in bytes (see available_bytes).
std::optional<std::uint64_t> free_memory_bytes();

// The machine's model as the firmware names it (DMI product_name, trimmed,
// invalid UTF-8 replaced). Nothing when unreadable.
std::optional<std::string> model();

// Whether a system battery is present.
bool has_battery();

// Processors this process may run on. Nothing when the count cannot be had.
std::optional<unsigned> processor_count();

// Bytes an unprivileged user may still write on the volume holding the path
// (statvfs). Nothing when the path cannot be queried.
std::optional<std::uint64_t> free_bytes(const std::filesystem::path& path);

// Bytes of the regular files under a folder, walked without following links,
// each hard-linked file once; unreadable parts are skipped. 0 when the folder
// cannot be listed.
std::uint64_t folder_bytes(const std::filesystem::path& folder);

// ---------------------------------------------------------------------------
// Keep-awake child.

// A running `systemd-inhibit --what=sleep:idle … cat` child whose lock is held.
// Its `cat` reads our end of a pipe: when this process ends for any reason the
// pipe closes, `cat` exits and the inhibitor lock goes with it, so the child
// never outlives the program.
struct Inhibitor {
  pid_t pid = -1;
  int pipe_fd = -1;  // our writing end; closing it ends the child
};

// Starts the child and waits (at most `limit`) until the lock is taken. Nothing
// when the tool is missing or cannot take the lock (no logind, no bus), the
// failed child already reaped.
std::optional<Inhibitor> start_inhibitor(std::chrono::milliseconds limit = std::chrono::seconds(3));

// Ends the child: closes the pipe, sends SIGTERM and reaps it. Failures are ignored.
void stop_inhibitor(Inhibitor& inhibitor);

// ---------------------------------------------------------------------------
// Login items the Linux way. The macOS property lists are written by the
// callers as they are; these make them take effect here: an XDG autostart
// entry for the program, a systemd user unit for the node. Each step answers
// whether it could be applied, so a caller can tell a machine without
// systemctl from one where the item is really in place.

enum class Applied {
  done,     // in place (or, for a removal, gone)
  no_tool,  // systemctl could not be started
  failed,   // a file could not be written or removed, or systemctl said no
  refused,  // a path cannot be written safely into the file's format
};

// $XDG_CONFIG_HOME when it is an absolute path, else the home folder's ".config".
std::filesystem::path config_home();

// config_home()/autostart/<label>.desktop
std::filesystem::path login_entry_path(const std::string& label);

// config_home()/systemd/user/<label>.service
std::filesystem::path user_unit_path(const std::string& label);

// One argument of a desktop entry's Exec key: always quoted, with the quoting
// and string escapes of the Desktop Entry format and "%" doubled. Nothing for
// text with control characters or invalid UTF-8, which the format cannot carry.
std::optional<std::string> desktop_exec_arg(std::string_view arg);

// One argument of a systemd command line: quoted, C-escaped, "%" and "$"
// doubled so neither specifiers nor variables are expanded. Nothing as above.
std::optional<std::string> systemd_exec_arg(std::string_view arg);

// The autostart entry that runs the program at login.
std::optional<std::string> login_entry_text(const std::string& name, const std::filesystem::path& executable);

// The user unit that keeps the node running: `<node> -datadir=<dir> -server=1`,
// restarted whenever it ends, at most every 30 s.
std::optional<std::string> node_unit_text(const std::filesystem::path& node_program,
                                          const std::filesystem::path& data_dir);

// Writes (replacing) or removes the autostart entry.
Applied login_entry_install(const std::string& label, const std::filesystem::path& executable);
Applied login_entry_remove(const std::string& label);

// Writes the unit, reloads the user manager and enables and starts it.
Applied node_unit_install(const std::string& label, const std::filesystem::path& node_program,
                          const std::filesystem::path& data_dir);
// Enables and starts an installed unit again (nothing to do without its file).
Applied node_unit_load(const std::string& label);
// Disables and stops the unit, keeping its file.
Applied node_unit_unload(const std::string& label);
// Disables and stops the unit, removes its file and reloads the user manager.
Applied node_unit_remove(const std::string& label);

// Runs `systemctl --user <args…>` within a time limit (tests shorten it).
Applied systemctl_user(const std::vector<std::string>& args);
void set_systemctl_limit_for_tests(std::chrono::milliseconds limit);

// ---------------------------------------------------------------------------
// Tests read /proc and /sys from a fixture tree instead ("" restores "/").
void set_root_for_tests(const std::filesystem::path& root);

}  // namespace platform
