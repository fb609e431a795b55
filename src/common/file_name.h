// Names of files the program writes where the owner chose them: one rule for
// what such a name may hold, so no export, copy or saved picture takes a name
// that a list, a log or the next program to read it would split in two.
#pragma once

#include <string_view>

namespace file_name {

// The refusal of a name with a control character in it.
inline constexpr std::string_view kHasControl =
    "파일 이름에 줄바꿈이나 제어 문자가 있어 저장할 수 없습니다. 다른 이름을 골라 주세요.";

// Whether a name may not be written: it holds a control character (see
// text::has_control).
bool has_control(std::string_view name);

}  // namespace file_name
