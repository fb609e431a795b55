// Owner notices: orders, backups and incoming coins shown in the main window or the companion's bubble.
#pragma once

#include <bitset>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>

#include "assistant/zibo_resident.h"
#include "common/core.h"

namespace zibo_companion {

// How long a bubble stays open by itself.
inline constexpr std::chrono::seconds kBubbleLife{12};

// The notices notify() takes; any other kind is dropped.
bool notice_kind(std::string_view kind);

// The body registered with set_notifier: queues the notice step for a known
// kind on the main thread once APP is stored.
void notice_body(std::string_view kind);

// The body registered with set_observer: remembers the wallet's receive rows
// of "listtransactions" and "listsinceblock" answers and raises one
// "deposit" notice when a method already seen once brings new ones.
void observe_body(std::string_view method, const Json& result);

// The notice step on the main thread: the badge, then the main window or
// the bubble under quiet hours, the muted day and the daily limit.
void notice_step(App& app, std::string_view kind);

// Restarts the bubble's expiry: 12 s from now the bubble closes (or the
// companion hides) unless a later expiry, hide or hold came first.
void expire(App& app);

// The receipt memory of the node's answers: which receive outputs were seen,
// and which list methods have answered once since start.
class Receipts {
 public:
  static constexpr std::size_t kCapacity = 2048;  // keys kept
  static constexpr std::size_t kRowsRead = 1024;  // rows of one answer looked at

  // Takes one answer's result; true when it brought a receive output not
  // seen before on a method that had answered already.
  bool take(std::string_view method, const Json& result);
  std::size_t size() const { return order_.size(); }
  void clear();

 private:
  std::deque<std::string> order_;            // oldest first
  std::unordered_set<std::string> seen_;     // the same keys, for look-up
  std::bitset<3> primed_;                    // bit 1 listtransactions, bit 2 listsinceblock
};

// The process-wide memory observe_body uses, behind its lock.
std::mutex& receipts_lock();
Receipts& receipts();

}  // namespace zibo_companion
