// What the desktop's pairing card and its banner show: one consistent picture
// of the desk taken under its lock. The screen polls these every few seconds,
// so they never open the desk and stay one pass over the phones and at most
// two over the requests.
//
// Besides reading, both drop a pairing code that went stale long ago, and the
// card's view remembers the screen's time-zone offset for the desk's sales
// answers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/core.h"
#include "pairing/desk.h"
#include "pairing/pairing.h"

namespace pairing {

// {"at": at, "secs": whole seconds from `at` to `now`, never below 0}.
Json ago_text(std::int64_t at, std::int64_t now);

// The card's picture of an open desk at `now`, after taking the screen's
// time-zone offset when it is one the settings keep.
Json state_of(desk::Desk& desk, std::int64_t now, std::optional<std::int64_t> tz_offset_min,
              const std::string& desk_name, bool server_running);
// The banner's three values of an open desk at `now`.
Json waiting_of(desk::Desk& desk, std::int64_t now);

// The picture when pairing was never set up.
Json state_off(bool server_running);
// The banner when pairing is off or its desk cannot be opened.
Json waiting_off();

// `pairing_state`: the card's picture, or the desk's opening failure.
Result<Json> pairing_state(const Env& env, std::optional<std::int64_t> tz_offset_min);
// `pairing_waiting`: never fails.
Json pairing_waiting(const Env& env);

}  // namespace pairing
