// The automatic delivery cycle as the auto-fulfil crash test runs it, shared
// by the test and its child program (tests/shop/programs): one cycle with the
// transfer's node call marked for the journal's taps. Header only.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/core.h"
#include "common/json.h"
#include "node/vezav.h"
#include "shell/rt.h"
#include "shop/auto_fulfil.h"
#include "shop/autodeliver.h"
#include "wallet/journal_files.h"

namespace auto_fulfil_cycle {

inline constexpr const char* kAsset = "LOAF";

inline void mark_transfer(std::string_view method, bool answered) {
  if (method != "transfer") return;
  journal_test::point(answered ? journal_test::kAfterNode : journal_test::kBeforeNode);
}

// One cycle over `offer`, as the desk's cycle asks for it: its report, or "refused <text>".
inline std::string cycle(const Json& offer) {
  vezav::set_watcher_for_tests(mark_transfer);
  auto done = rt::block(autodeliver::auto_fulfil({offer.get<autodeliver::AutoOffer>()}, 1, std::nullopt));
  vezav::set_watcher_for_tests({});
  return done ? done->dump() : "refused " + done.error();
}

}  // namespace auto_fulfil_cycle
