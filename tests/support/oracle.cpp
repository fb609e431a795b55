#include "support/oracle.h"

#include <filesystem>

#include "common/json.h"
#include "common/proc.h"
#include "support/testing.h"

namespace oracle {
namespace {

// Enough of a long output to see what went wrong without flooding the log.
std::string excerpt(const std::string& text) {
  constexpr std::size_t kLimit = 4000;
  if (text.size() <= kLimit) return text;
  return text.substr(0, kLimit) + "\n... (" + std::to_string(text.size() - kLimit) + " more bytes)";
}

}  // namespace

Json run(const std::string& script_name, const Json& input, std::chrono::milliseconds timeout) {
  const auto folder = testing_support::source_dir() / "tests" / "oracle";
  const auto script = folder / script_name;
  const std::string who = "oracle " + script_name;
  if (!std::filesystem::is_regular_file(script)) throw Failure(who + ": no such script " + script.string());
  proc::Options options;
  options.input = input.dump();
  options.timeout = timeout;
  const auto done = proc::run({"node", script.string()}, options);
  if (!done) throw Failure(who + ": node could not be started: " + done.error().message());
  if (done->timed_out) {
    throw Failure(who + ": no answer within " + std::to_string(timeout.count()) + " ms\n" +
                  excerpt(done->err));
  }
  if (done->exit_code != 0) {
    std::string hint;
    if (done->err.find("ERR_MODULE_NOT_FOUND") != std::string::npos) {
      hint = "\n(its packages are missing: run scripts/setup, or npm ci in " + folder.string() + ")";
    }
    const std::string how = done->signal != 0 ? "ended by signal " + std::to_string(done->signal)
                                              : "exited with " + std::to_string(done->exit_code);
    throw Failure(who + ": " + how + "\n" + excerpt(done->err) + hint);
  }
  try {
    return Json::parse(done->out);
  } catch (const nlohmann::json::exception& e) {
    throw Failure(who + ": answer is not JSON (" + e.what() + ")\nstdout:\n" + excerpt(done->out) +
                  "\nstderr:\n" + excerpt(done->err));
  }
}

}  // namespace oracle
