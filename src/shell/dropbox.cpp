#include "shell/dropbox.h"

#include <mutex>
#include <optional>
#include <set>

namespace dropbox {
namespace {

constexpr std::size_t kMaxHeld = 200;

std::mutex g_lock;
// Absent until the first drop: before it nothing counts as dropped.
std::optional<std::set<std::string, std::less<>>> g_dropped;

}  // namespace

void remember(const std::vector<std::string>& paths) {
  std::lock_guard lock(g_lock);
  if (!g_dropped) {
    g_dropped.emplace();
  } else if (g_dropped->size() > kMaxHeld) {
    g_dropped->clear();
  }
  g_dropped->insert(paths.begin(), paths.end());
}

bool was_dropped(std::string_view path) {
  std::lock_guard lock(g_lock);
  return g_dropped && g_dropped->contains(path);
}

}  // namespace dropbox
