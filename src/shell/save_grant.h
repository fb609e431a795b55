// The paths the shell's save dialog gave each window. A command that writes a
// file at a path a page names writes only where the owner has just chosen in
// that window's dialog, so a page (or a script that got into one) cannot pick
// a file of its own to replace.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace save_grant {

// Records the path the dialog of `window` answered; it replaces that window's
// earlier one.
void remember(std::string_view window, std::string path);

// The window's recorded path, used up: one choice is good for one write, and
// a page that names another path has to ask the owner again.
std::optional<std::string> take(std::string_view window);

// Forgets every recorded path (tests).
void clear();

}  // namespace save_grant
