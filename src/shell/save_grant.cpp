/*
 * Keeps at most one unused path per window in a mutex-guarded map, from remember() until take().
 */
#include "shell/save_grant.h"

#include <map>
#include <mutex>

namespace save_grant {
namespace {

std::mutex g_mutex;
// The transparent comparator lets take() search by string_view directly.
std::map<std::string, std::string, std::less<>> g_paths;

}  // namespace

void remember(std::string_view window, std::string path) {
  const std::lock_guard lock(g_mutex);
  g_paths.insert_or_assign(std::string(window), std::move(path));
}

std::optional<std::string> take(std::string_view window) {
  const std::lock_guard lock(g_mutex);
  const auto it = g_paths.find(window);
  if (it == g_paths.end()) return std::nullopt;
  // Moved out first, since erase destroys the entry.
  std::string path = std::move(it->second);
  g_paths.erase(it);
  return path;
}

void clear() {
  const std::lock_guard lock(g_mutex);
  g_paths.clear();
}

}  // namespace save_grant
