// Promotion drafts: four channel texts (X, Instagram, Kakao, a local notice)
// written by the owner's providers from the promotion sheet alone, under the
// owner's daily budget. Only shown to the owner; nothing is ever posted.
// This command's refusals are short English texts, as the page expects.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/core.h"
#include "shell/rt.h"

namespace ai_budget {
class Budget;
}

namespace ai {

inline constexpr std::array<std::string_view, 4> kPromoChannels = {"x", "instagram", "kakao", "local"};
inline constexpr std::size_t kPromoMaxChars = 10'000;

inline constexpr std::string_view kPromoBadLanguage = "Unsupported promotion language";
inline constexpr std::string_view kPromoTooLong = "Promotion request too long";
inline constexpr std::string_view kPromoBadTarget = "Unsupported promotion target";
inline constexpr std::string_view kPromoNoKey = "No owner AI key";
inline constexpr std::string_view kPromoBadDraft = "Invalid promotion draft";

// The fixed system text of every promotion request.
std::string_view promo_prompt();

// The four drafts of a reply (a code fence allowed): each channel a text that
// is not blank and at most 10 000 characters, kept as it came; anything else
// in the reply is dropped. kPromoBadDraft when one channel fails.
Result<Json> promo_drafts(std::string_view reply);

// {"x", "instagram", "kakao", "local"} or the error text. One Owner permit for
// the whole call, one count charged for every provider asked.
rt::Task<Result<Json>> ai_promo(std::string provider, std::string language, std::string request,
                                std::optional<std::string> target);

// The same under the given budget instead of the process's (tests).
rt::Task<Result<Json>> ai_promo_on(std::shared_ptr<ai_budget::Budget> budget, std::string provider,
                                   std::string language, std::string request,
                                   std::optional<std::string> target);

}  // namespace ai
