// Stand-ins for the journal's file calls: a tap that numbers every call, and
// taps that fail a call, stop the process at a call, or keep what a power cut
// at any call would leave on disk.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/file_ops.h"

namespace journal_test {

enum class Op { make_dir, create, write, sync_file, close, sync_dir, rename, unlink, read, lock, point };

struct Call {
  Op op;
  std::filesystem::path path;  // the file or folder; a rename's source
  std::filesystem::path to;    // a rename's target
  int fd = -1;
  std::string_view bytes;  // what a write was asked to write
  file_ops::Create how = file_ops::Create::exclusive;
  std::string_view name;  // a point's name
};

std::string describe(const Call& call);

// Runs every call on the system, numbering them from 1 (points included).
class Tap : public file_ops::Ops {
 public:
  long calls() const { return count_; }
  // "<number> <call>" per call, for messages and for finding a call's number.
  const std::vector<std::string>& log() const { return log_; }
  // The number of the first logged call whose description contains `text`; 0 when none.
  long find(std::string_view text, long after = 0) const;

  // A numbered place outside the file system, such as the node call, which the
  // stopping and power-cut taps treat like a call.
  void point(std::string_view name);

  int make_dir(const std::filesystem::path& dir) override;
  int create(const std::filesystem::path& file, mode_t mode, file_ops::Create how) override;
  long write(int fd, std::string_view bytes) override;
  int sync_file(int fd) override;
  int close(int fd) override;
  int sync_dir(const std::filesystem::path& dir) override;
  int rename(const std::filesystem::path& from, const std::filesystem::path& to) override;
  int unlink(const std::filesystem::path& file) override;
  int read(const std::filesystem::path& file, std::string* out) override;
  int lock(int fd, int operation) override;

 protected:
  // An answer that replaces the call, or nothing to make it.
  virtual std::optional<long> before(const Call& call, long number);
  virtual void after(const Call& call, long number, long answer);

 private:
  template <class Real>
  long run(const Call& call, Real&& real);
  long count_ = 0;
  std::vector<std::string> log_;
};

// Makes `tap` the journal's file calls while it lives, and the target of point().
class Installed {
 public:
  explicit Installed(Tap& tap);
  ~Installed();
  Installed(const Installed&) = delete;
  Installed& operator=(const Installed&) = delete;
};

// The installed tap's point(); nothing without one.
void point(std::string_view name);

// The points around the node call of a send.
inline constexpr std::string_view kBeforeNode = "before the node call";
inline constexpr std::string_view kAfterNode = "after the node call";

// Answers -error at call `number` instead of making it.
class FailAt : public Tap {
 public:
  FailAt(long number, int error) : number_(number), error_(error) {}

 protected:
  std::optional<long> before(const Call& call, long number) override;

 private:
  long number_;
  int error_;
};

// Stops the process just before call `number`: SIGKILL, or _exit(kStopExit).
// With `tear`, a write at that call first writes half its bytes.
class StopAt : public Tap {
 public:
  static constexpr int kStopExit = 86;
  enum class How { kill, exit };
  StopAt(long number, How how, bool tear) : number_(number), how_(how), tear_(tear) {}

 protected:
  std::optional<long> before(const Call& call, long number) override;

 private:
  long number_;
  How how_;
  bool tear_;
};

// What a folder tree holds after a power cut: relative path → content, or
// nothing for a folder.
using Image = std::map<std::string, std::optional<std::string>>;

// Keeps, beside the real calls, what is durable under `root`: a file's bytes
// once its fsync has run, a creation, rename or removal once its folder's
// fsync has run. Whatever was under `root` at the start counts as durable.
class PowerModel : public Tap {
 public:
  explicit PowerModel(const std::filesystem::path& root);

  // The trees a power cut after `calls` calls can leave (0 ≤ calls ≤ calls()).
  // The first drops every entry change not yet flushed; each next one keeps
  // one more of them, in the order they were made, as a file system that
  // commits its entry changes in order may. Unflushed bytes never survive.
  std::vector<Image> after_calls(long calls) const;

 protected:
  void after(const Call& call, long number, long answer) override;

 private:
  struct EntryChange {
    enum Kind { link, unlink, rename } kind;
    std::string folder;
    std::string path;
    std::string to;
    int inode;  // -1: a folder
  };
  struct State {
    std::map<std::string, int> durable;  // path → inode (-1 folder)
    std::vector<EntryChange> unflushed;
    std::vector<std::string> durable_bytes;  // by inode
  };
  std::string key(const std::filesystem::path& p) const;
  bool inside(const std::string& key) const;
  void snapshot();

  std::string root_;
  std::map<std::string, int> live_;
  std::vector<std::string> live_bytes_;
  std::map<int, int> fds_;
  State now_;
  std::vector<State> states_;  // after 0, 1, … calls
};

// Writes an image into `into` (created).
void materialize(const Image& image, const std::filesystem::path& into);

}  // namespace journal_test
