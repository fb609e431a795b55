// A crash test's step in a small program of its own (tests/<folder>/programs):
// each of the many steps a crash test kills then costs a small program's
// start instead of the whole sanitized test program's. Header only.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <sys/types.h>
#include <sys/wait.h>

#include "common/json.h"
#include "common/proc.h"
#include "support/testing.h"

namespace testing_support {

// The program `name` that tests/<folder>/CMakeLists.txt builds beside that
// folder's test program.
inline std::filesystem::path child_program(const std::string& folder, const std::string& name) {
  return binary_dir() / "tests" / folder / name;
}

// Runs `program` with `request_file` as its one argument, its output and
// errors ours, and waits for it; then reads what it wrote to `result_file`
// ({"said": ..., "log": [...]}), when it lived to write it. With `started`,
// the child is left running, its pid answered there, and nothing is read.
inline ChildRun run_child_program(const std::filesystem::path& program, const std::filesystem::path& request_file,
                                  const std::filesystem::path& result_file, pid_t* started = nullptr) {
  ChildRun out;
  const auto child = proc::start({program.string(), request_file.string()}, {-1, 1, 2});
  if (!child) {
    out.said = "the child did not start: " + child.error().message();
    out.status = -1;
    return out;
  }
  if (started != nullptr) {
    *started = *child;
    return out;
  }
  ::waitpid(*child, &out.status, 0);
  std::error_code ec;
  if (std::filesystem::exists(result_file, ec)) {
    const auto result = nlohmann::ordered_json::parse(read_file(result_file), nullptr, false);
    if (result.is_object()) {
      out.said = result.value("said", std::string());
      if (result.contains("log") && result["log"].is_array()) out.log = result["log"].get<std::vector<std::string>>();
    }
  }
  return out;
}

}  // namespace testing_support
