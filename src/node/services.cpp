#include "node/services.h"

#include <cerrno>
#include <mutex>
#include <utility>
#include <vector>

#include <sys/wait.h>

#include <signal.h>

namespace services {
namespace {

struct Registry {
  std::mutex lock;
  std::vector<std::pair<std::string, pid_t>> children;
};

Registry& registry() {
  static Registry r;
  return r;
}

pid_t wait_for(pid_t pid, int flags) {
  for (;;) {
    const pid_t r = ::waitpid(pid, nullptr, flags);
    if (r >= 0 || errno != EINTR) return r;
  }
}

}  // namespace

void adopt_child(const std::string& name, pid_t pid) {
  if (pid <= 0) return;  // kill(0) or kill(-1) would reach far more than one child
  auto& r = registry();
  std::lock_guard guard(r.lock);
  r.children.emplace_back(name, pid);
}

void stop_ours(const std::string& name) {
  // The wallet depends on the node; it is stopped through its own shutdown, never killed.
  if (name == "node") return;
  std::vector<pid_t> doomed;
  {
    auto& r = registry();
    std::lock_guard guard(r.lock);
    std::erase_if(r.children, [&](const auto& child) {
      if (child.first != name) return false;
      doomed.push_back(child.second);
      return true;
    });
  }
  for (const pid_t pid : doomed) {
    // Only a child we have not reaped yet is certainly still ours: once reaped
    // elsewhere its number may already belong to a stranger.
    if (wait_for(pid, WNOHANG) != 0) continue;
    ::kill(pid, SIGKILL);
    wait_for(pid, 0);
  }
}

}  // namespace services
