// The door relays kept in "doors.json", as the desk and the set-up checklist see them.
#pragma once

#include <string_view>

#include "common/core.h"

namespace lib {
class Table;
}

namespace door {

// Shown on a door whose relay has no password.
inline constexpr std::string_view kNoPasswordWarning =
    "비밀번호가 없습니다 — 같은 와이파이에 있는 누구나 이 문을 열 수 있습니다. 셸리 앱에서 비밀번호를 걸고 "
    "여기에도 넣으세요.";

// {"doors": [...]}: every stored door without its "password", followed by
// "protected" (the password is a non-empty text) and "warn". A missing,
// unreadable or damaged "doors.json" lists no doors. Never fails.
Json door_list();

// Registers `door_list`.
void register_commands(lib::Table& table);

}  // namespace door
