#include "common/store_settle.h"

#include <map>
#include <mutex>

namespace store_settle {

namespace {

std::mutex g_lock;  // guards g_answers only; never held while an answer runs
std::map<std::string, std::function<void()>, std::less<>> g_answers;

}  // namespace

void on(std::string file, std::function<void()> settle) {
  std::lock_guard hold(g_lock);
  g_answers[std::move(file)] = std::move(settle);
}

void settle(std::string_view file) {
  std::function<void()> answer;
  {
    std::lock_guard hold(g_lock);
    auto it = g_answers.find(file);
    if (it == g_answers.end()) return;
    answer = it->second;
  }
  if (answer) answer();
}

}  // namespace store_settle
