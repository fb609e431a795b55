// The shop's two colours for the customer pages: a dark accent under white
// text and a light tint under dark text, each tested for readability by its
// relative luminance when saved and again when read.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/core.h"

namespace shop {

// Relative luminance (0 black to 1 white) of a colour written as six hexadecimal
// digits after trimming white space and dropping leading "#"; nothing otherwise.
std::optional<double> luminance(std::string_view colour);

// {accent, tint} in force: each stored colour as stored when readable (accent
// below 0.3, tint above 0.8), else its default "#3b3f8f" / "#fdf1e7".
Json theme_read();
// The same judged from a settings document already read.
Json theme_of(const Json& settings);

// Stores {accent, tint} exactly as passed under `theme` after both pass the
// readability test (accent first), and answers `theme_read` afterwards.
Result<Json> theme_save(const std::string& accent, const std::string& tint);

}  // namespace shop
