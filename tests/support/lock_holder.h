// Another process holding a lock until the test lets go, and the node's own
// kind of lock on a file. Header only.
#pragma once

#include <filesystem>
#include <functional>
#include <stdexcept>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testing_support {

// A child process that runs `take` and holds what it took until destroyed;
// held() tells whether `take` answered true. A POSIX record lock can only be
// seen from another process, so a test of one needs this child.
class Holder {
 public:
  explicit Holder(const std::function<bool()>& take) {
    int up[2], down[2];
    if (::pipe(up) != 0 || ::pipe(down) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(up[0]);
      ::close(down[1]);
      const char ok = take() ? 1 : 0;
      (void)!::write(up[1], &ok, 1);
      char byte;
      (void)!::read(down[0], &byte, 1);
      ::_exit(0);
    }
    ::close(up[1]);
    ::close(down[0]);
    release_ = down[1];
    char ok = 0;
    held_ = ::read(up[0], &ok, 1) == 1 && ok == 1;
    ::close(up[0]);
  }
  ~Holder() {
    ::close(release_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;
  bool held() const { return held_; }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  bool held_ = false;
};

// The node's own kind of lock: a classic POSIX record lock over the whole
// file, which is made when missing.
inline bool node_style_lock(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  return fd >= 0 && ::fcntl(fd, F_SETLK, &whole) == 0;
}

}  // namespace testing_support
