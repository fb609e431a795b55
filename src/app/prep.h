// The "prepare this computer" button of the node catch-up panel: gives the node
// more memory when asked and makes the program start with the computer, one
// row per step so the owner sees what was done and what was not.
#pragma once

#include <string_view>

#include "common/core.h"
#include "shell/rt.h"

namespace lib {
class Table;
}

namespace prep {

inline constexpr std::string_view kMemoryWhat = "메모리 넉넉히 주기";
inline constexpr std::string_view kLoginWhat = "컴퓨터 켤 때 같이 켜기";
// There is no virus-scan exclusion to set on this platform; the answer says so.
inline constexpr std::string_view kManual = "맥에는 검사 제외 설정이 없습니다. 이 항목은 건너뜁니다.";

// One row: {what, ok, say}.
Json step(std::string_view what, bool ok, std::string_view say);

// The memory row (only when `boost`), then the login row:
// {steps, failed, manual, folder}. Never an error: a failed step is a row.
rt::Task<Json> pc_prepare(bool boost);

// Registers `pc_prepare`.
void register_commands(lib::Table& table);

}  // namespace prep
