// Helpers shared by the tests: temporary folders, environment overrides, the
// source tree's location and loopback sockets.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "common/core.h"
#include "support/loopback.h"

namespace testing_support {

// The project's source folder and build folder.
std::filesystem::path source_dir();
std::filesystem::path binary_dir();

// A fresh folder under the system temporary folder, removed with its content at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Sets (or with nullopt unsets) an environment variable and restores it at the end.
class EnvGuard {
 public:
  EnvGuard(std::string name, std::optional<std::string> value);
  ~EnvGuard();
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Writes a file, creating its folder.
void write_file(const std::filesystem::path& path, const std::string& content);

// Reads a whole file ("" when missing).
std::string read_file(const std::filesystem::path& path);

// Replaces the first `from` in a file with `to` of the same length, in place
// (same inode), once the file system's clock has moved past the file's last
// change: only the file's times tell the new text from the old. Throws when
// the lengths differ or `from` is not there.
void edit_in_place(const std::filesystem::path& file, const std::string& from, const std::string& to);

// The permission bits of a file or folder itself (a link is not followed);
// 07777 when there is nothing there.
mode_t mode_of(const std::filesystem::path& path);

// The member names of a JSON object in their stored order.
std::vector<std::string> keys_in_order(const Json& object);

// The twelve recovery words of the standard test vector "legal winner …".
inline constexpr const char* kLegalWords =
    "legal winner thank year wave sausage worth useful legal winner thank yellow";

// Starts argv[0] with the rest as its arguments and answers its pid; the child
// is killed when the test process dies, so a crashed test leaves nothing
// running. The caller reaps it. Throws std::runtime_error when fork fails.
// With `output`, the child's standard output and error go to that file.
pid_t spawn_tied(std::vector<std::string> argv, const std::filesystem::path& output = {});

// A private D-Bus session bus of this test's own, listening on `dir`/"bus".
// It is answered only once the daemon takes connections: the socket file is
// made before the daemon listens on it, so its mere presence is not enough.
struct PrivateBus {
  pid_t pid = -1;       // the daemon; the caller stops and reaps it
  std::string address;  // "unix:path=…"
  std::string error;    // why there is no bus; empty when there is one
};
PrivateBus start_private_bus(const std::filesystem::path& dir);

// `size` bytes of a fixed pseudo-random pattern chosen by `seed`: content that
// no chunker or compressor finds regular.
std::string pattern_bytes(std::size_t size, unsigned seed);

// What a run of the current test in a child process left: the child writes
// {"said": text, "log": [text…]} to the result file when it gets to the end.
struct ChildRun {
  std::string said;              // the child's own summary, or why it did not start
  int status = 0;                // as waitpid(2) gives it; -1 when it did not start
  std::vector<std::string> log;  // the child's numbered calls
};

// Runs this test program again for the current test alone, with the
// environment variable `request_variable` naming `request_file`, and waits for
// it. With `started`, the child is left running, its pid answered there, and
// nothing is read.
ChildRun run_this_test_again(const std::string& request_variable, const std::filesystem::path& request_file,
                             const std::filesystem::path& result_file, pid_t* started = nullptr);

// A crash test's step in a small program of its own (tests/<folder>/programs):
// each of the many steps a crash test kills then costs a small program's
// start instead of the whole sanitized test program's. The program `name`
// that tests/<folder>/CMakeLists.txt builds beside that folder's test program.
std::filesystem::path child_program(const std::string& folder, const std::string& name);

// Runs `program` with `request_file` as its one argument, its output and
// errors ours, and waits for it, as run_this_test_again does.
ChildRun run_child_program(const std::filesystem::path& program, const std::filesystem::path& request_file,
                           const std::filesystem::path& result_file, pid_t* started = nullptr);

}  // namespace testing_support
