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
// Tests read /proc and /sys from a fixture tree instead ("" restores "/").
void set_root_for_tests(const std::filesystem::path& root);

}  // namespace platform
