// A long-lived helper process spoken to in JSON lines: one line out per line
// in. The test phone (a Node script) and the desk program both run this way,
// each its own process, so a test can kill the desk at a chosen moment and
// start it again over the same folder.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/types.h>

#include "common/core.h"
#include "common/json.h"

namespace pairing_e2e {

class LineChild {
 public:
  // Starts argv with pipes on standard input and output; standard error goes
  // to `err_file` so a failing test can show what the child said.
  LineChild(const std::vector<std::string>& argv, std::filesystem::path err_file);
  ~LineChild();
  LineChild(const LineChild&) = delete;
  LineChild& operator=(const LineChild&) = delete;

  void write_line(const std::string& line);
  // Ends the child's standard input (for helpers that read it whole first).
  void close_input();
  // The next line the child prints; throws when none comes within `timeout`
  // or the child ended.
  std::string read_line(std::chrono::milliseconds timeout);
  // The next line read as JSON.
  Json read_json(std::chrono::milliseconds timeout);

  // For the desk programs: sends "command <name> <args>" and reads the
  // answer line, {"answer": ...} or {"error": sentence}.
  Result<Json> command(const std::string& name, const Json& args, std::chrono::milliseconds timeout);
  // The answer of a command that must succeed; a test failure otherwise.
  Json must(const std::string& name, const Json& args, std::chrono::milliseconds timeout);

  // For the test clients (node scripts speaking one JSON line each way):
  // sends `request` and reads the answer.
  Json ask(const Json& request, std::chrono::milliseconds timeout);
  // The same for a request that must succeed ({"ok": true, ...}); a test
  // failure naming `who` and the request's "do" otherwise.
  Json ask_ok(const Json& request, std::chrono::milliseconds timeout, const std::string& who);

  // SIGKILL, as a crash or a pulled plug would end the program.
  void kill();
  bool running();
  pid_t pid() const { return pid_; }
  std::string stderr_text() const;

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string buffer_;
  std::filesystem::path err_file_;
  bool reaped_ = false;
};

}  // namespace pairing_e2e
