// The snapshot record the small windows, the lock screen and the tray show:
// balance, recent rows, node health, wallet lock, keep-awake and today's takings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "common/core.h"
#include "desktop/mini_feed.h"
#include "desktop/mini_notice.h"

namespace mini_feed {

// Everything the feed remembers between watcher cycles, guarded by the mini
// window's feed lock (`mini::Feed` is this type).
struct Feed {
  Health health;
  Bundler bundler;
  std::optional<std::pair<double, double>> balances;  // (confirmed, pending) RVN
  Tracker tracker;                       // primed = the snapshot's "watching"
  std::string lock_label;                // "none", "locked", "open", "unknown"; empty before the first refresh
  std::optional<std::string> last_block; // the listing's anchor, a 64-character block hash
  bool awake_lost = false;
  std::optional<Notice> last_notice;     // written by the mini window's delivery
  std::uint32_t unseen = 0;              // written by the delivery and mini_seen
};

// What the record is built from besides the tracker and the health record;
// `mini::snapshot` fills it under the feed lock.
struct SnapshotInputs {
  std::optional<std::pair<double, double>> balances;  // (confirmed, pending) RVN
  std::string locale = "ko";
  std::string lock = "unknown";  // the feed's lock label, "unknown" when it is empty
  std::string note;              // awake_status "note", empty for locale "en"
  std::int64_t now = 0;
  std::uint64_t need = 1;
  std::int32_t tz = 0;  // minutes east of UTC
  std::uint32_t unseen = 0;
  bool mask = false;
  bool holding = false;
  bool shop = false;  // the usage mode is exactly "shop"
};

// The record without "watching" and "notice" (which `mini::snapshot` adds).
// Reads only; cannot fail.
Json snapshot(const Tracker& tracker, const Health& health, const SnapshotInputs& in);

}  // namespace mini_feed
