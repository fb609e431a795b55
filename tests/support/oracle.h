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

// Runs `node tests/oracle/<script_name>` with `input` as JSON on standard input
// and returns the JSON it prints. Packages resolve from tests/oracle/node_modules
// (installed by scripts/setup) whatever the test's working folder.
Json run(const std::string& script_name, const Json& input,
         std::chrono::milliseconds timeout = std::chrono::seconds(60));

}  // namespace oracle
