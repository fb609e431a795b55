// Updates: the lowest version this computer may run (the floor), and checking
// for and installing a newer release whose description the maker signed.
//
// The release description ("latest.json") and its minisign signature
// ("latest.json.minisig") are read from the release address. Only a
// signature made with the build's update key in minisign's pre-hashed form
// (Ed25519 over the BLAKE2b-512 of the file) is believed, and its trusted
// comment must be signed too. A build without an update key believes nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/core.h"
#include "shell/lib.h"

namespace secure_update {

// Records `version` (semantic-version text of the running program) as the
// lowest allowed version when it is newer than the stored floor. Holds the
// update lock while it reads and writes; a damaged floor is left as it is
// and answered as an error.
Result<void> initialize_policy(const std::string& version);

// The stored floor, or nothing when none is stored yet.
Result<std::optional<std::string>> floor();

// Semantic versions: "1.2.3", "1.2.3-rc.1", "1.2.3+build" (build ignored).
struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre;  // empty for a release
};
std::optional<Version> parse_version(std::string_view text);
// Precedence: negative, zero or positive as a is older than, equal to or newer than b.
int compare(const Version& a, const Version& b);

// Checks a minisign signature file over `message` with a minisign public key
// (the base64 line of a ".pub" file). Only the pre-hashed form is accepted.
Result<void> verify_minisign(std::string_view message, std::string_view signature_file,
                             std::string_view public_key);

// What the release description says, once verified. Its integer "sequence"
// grows with every description the maker signs; the highest one believed is
// kept beside the floor and never lowered, so an older signed description
// served again is refused. "platforms" names, per platform, the version of
// the package built for it; only a release whose entry for this computer's
// platform names the release's own version is offered here.
struct Release {
  std::string version;
  std::string notes;
  std::string url;     // where the package is
  std::string sha256;  // the package's digest, hex
  std::uint64_t sequence = 0;
  std::optional<std::string> platform_version;  // platforms[platform()].version
};

// This computer's platform as release descriptions name it ("linux-x86_64").
std::string_view platform();
// Verifies and reads a description against the build's key (or `public_key`).
Result<Release> read_release(std::string_view description, std::string_view signature_file,
                             std::string_view public_key);

// The release address (SABLEWICK_UPDATE_URL) and the build's update key.
std::string release_base();
std::string_view build_key();

// What installing stops first, in this order; the program's own by default.
struct Stops {
  std::function<void()> miner;     // the miner child
  std::function<void()> services;  // the program's children
  std::function<void()> map;       // the map presence
};
Stops default_stops();

// Installs a verified release. This build has no installer of its own;
// tests give one (with the stops to record) and get it back on nullptr.
using Installer = std::function<Result<void>(const Release& release)>;
struct Seam {
  Installer installer;
  Stops stops;
};
void use_seam(std::optional<Seam> seam);

// The commands' bodies: the answer of check_update, and install_update.
// Both refuse a description whose sequence is below the stored one, and a
// newer release without this platform's package; installing also waits while
// a restore from recovery words is under way.
Result<Json> check_update_now();
Result<Json> install_update_now();

// Adds check_update and install_update to the table.
void register_commands(lib::Table& table);

}  // namespace secure_update
