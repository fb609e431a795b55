// Translation of talk posts through the maker's translation service: the text
// and the target language go out as they are, the service's translation comes
// back. Nothing is kept.
//
// The service is "/api/translate" under SABLEWICK_TRANSLATE_BASE (a build
// setting, which the environment overrides at run time).
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "common/core.h"
#include "shell/rt.h"

namespace lib {
class Table;
}

namespace talk {

inline constexpr std::string_view kNotTranslated = "옮기지 못했습니다";
inline constexpr std::string_view kAnswerUnreadable = "답을 읽지 못했습니다: ";

// The service's address: the base without trailing slashes, then "/api/translate".
std::string translate_url();

// {translation}, or why not: the transport's or the reader's words after the
// sentence, or the service's own "error" text unchanged. One POST of {text,
// to} within 20 s; whatever the HTTP status, the JSON answer decides.
rt::Task<Result<Json>> talk_translate(std::string text, std::string to);

// Registers `talk_translate`.
void register_translate_commands(lib::Table& table);

// The time a translation may take, 20 s. Tests shorten it; the program never changes it.
std::chrono::milliseconds translate_timeout();
void set_translate_timeout_for_tests(std::chrono::milliseconds timeout);

}  // namespace talk
