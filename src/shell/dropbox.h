// The record of paths the owner dropped on the main window. Commands that read
// a file the page names read it only when that exact path was dropped this run.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace dropbox {

// Records the paths of one drop. When more than 200 paths are already held, the
// record is emptied first, so it holds at most 200 plus the latest drop.
void remember(const std::vector<std::string>& paths);

// Whether this exact text (byte for byte) was dropped during this run.
bool was_dropped(std::string_view path);

}  // namespace dropbox
