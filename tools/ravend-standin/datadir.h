// The node's files beside its state: the folder lock, the RPC cookie, the pid
// file, the wallet marker and the debug log.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace datadir {

// The exclusive record lock (fcntl) on "<dir>/.lock" for as long as this object
// lives. Record locks belong to the process: a forked child does not inherit it,
// and closing any other descriptor of the file in this process would drop it.
class Lock {
 public:
  // Nothing when another process holds it (or the file cannot be opened).
  static std::optional<Lock> take(const std::filesystem::path& dir);
  Lock(Lock&& other) noexcept;
  Lock& operator=(Lock&&) = delete;
  Lock(const Lock&) = delete;
  ~Lock();

 private:
  explicit Lock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// The line both the log and standard error get when the folder is taken.
std::string lock_conflict_line(const std::filesystem::path& dir);

// Appends one time-stamped line to "<dir>/debug.log".
void log(const std::filesystem::path& dir, std::string_view line);

// Writes the RPC credentials ("__cookie__:" and a random password) to "<dir>/.cookie",
// readable by this user only. False when it cannot be written.
bool write_cookie(const std::filesystem::path& dir, const std::string& cookie);
void remove_cookie(const std::filesystem::path& dir);

void write_pid(const std::filesystem::path& dir);
void remove_pid(const std::filesystem::path& dir);

// An empty "wallet.dat" tells the program that this folder holds a node wallet.
void ensure_wallet_marker(const std::filesystem::path& dir);

// The test switch for a corrupted chain-state database, the file
// "<dir>/standin-corrupt": while it exists every start fails unless it rebuilds
// (-reindex or -reindex-chainstate), which removes it.
bool corrupt(const std::filesystem::path& dir);
void clear_corrupt(const std::filesystem::path& dir);

}  // namespace datadir
