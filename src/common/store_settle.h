// Writing a store's whole state into its file before another module copies
// that file by name.
//
// A backup copies the shop's files by name, and the sample data sets the
// owner's files aside by name; a store that keeps part of its state beside
// its file (the member book's visits journal beside "passes.json") would be
// copied without it. Such a store's answer is registered here by
// app/program.cpp, and the copier asks for it first. A file without an
// answer needs nothing. Runs on the caller's thread: the answer may write
// the whole file, so a copier calls it off the window thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace store_settle {

// Registers how to write the store of `file` (a name in the app folder)
// whole; a second registration for the same name replaces the first.
void on(std::string file, std::function<void()> settle);

// Runs the answer registered for `file`, if any.
void settle(std::string_view file);

}  // namespace store_settle
