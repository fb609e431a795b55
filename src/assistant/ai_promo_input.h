// What a promotion draft is written from: the subject chosen from the owner's
// words, and the one sheet of facts the model may use (public shop facts, or
// the program's own facts). The shop's private settings never reach it.
#pragma once

#include <string>
#include <string_view>

#include "common/core.h"

namespace ai {

inline constexpr std::string_view kPromoApp = "app";
inline constexpr std::string_view kPromoShop = "shop";
inline constexpr std::string_view kPromoCustom = "custom";

inline constexpr std::string_view kRegisterMenuFirst = "Register your menu first";
inline constexpr std::string_view kInvalidAppFacts = "Invalid app facts";

// "app", "shop" or "custom" from keywords of the lower-cased request (words
// naming this program, the app or the wallet win over shop words; a blank
// request is about the shop). Never fails.
std::string_view promo_target(std::string_view request);

// The request lower-cased the way browsers lower-case text (full Unicode
// mapping), as promo_target reads it. The text must be UTF-8.
std::string promo_lower(std::string_view text);

// The program's public web page for a language: the base for "ko", else the
// base, "/", the language and "/".
std::string promo_public_url(std::string_view language);

// The promotion sheet: {"target", "language", "request", "public_url", and
// "shop" (public shop facts) for "shop" or "app_facts" for "app"}.
// kRegisterMenuFirst when the target is "shop" and no real menu item is left.
Result<Json> promo_input(std::string_view target, std::string_view language, std::string_view request,
                         const Json& shop);

}  // namespace ai
