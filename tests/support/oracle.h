// Asks an independent implementation under tests/oracle/ (a Node script with
// pinned npm packages) for the answers our own code must match.
#pragma once

#include <chrono>
#include <stdexcept>
#include <string>

#include "common/core.h"

namespace oracle {

// The script could not answer: Node is missing, the script failed or timed out,
// or it printed something that is not JSON. The text carries the script's stderr.
// Thrown out of a test body, GoogleTest reports it as that test's failure.
struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Asks tests/oracle/<script_name> the question `input` and returns the JSON it
// answers. The oracle host of the test run (tests/oracle/host.mjs, started by a
// CTest fixture) answers when its socket does; otherwise the script runs as
// `node tests/oracle/<script_name>` with the question on standard input, as
// for a test program run by hand. Either way the script reads the same text
// and its answer is read the same way. Packages resolve from
// tests/oracle/node_modules (installed by scripts/setup) whatever the test's
// working folder. The timeout counts from the question, the host's other
// work included.
Json run(const std::string& script_name, const Json& input,
         std::chrono::milliseconds timeout = std::chrono::seconds(60));

// The folder of the host to ask (its host.json names the socket), when set and
// not empty; by default <build folder>/oracle-host, the fixture's.
inline constexpr const char* kHostFolderVariable = "SABLEWICK_ORACLE_HOST";

}  // namespace oracle
