// The whole-file JSON stores of tickets, bookings and group buys: one document
// read whole and rewritten whole, crash-safe, open to this user only.
//
// A file that is there but cannot be read as JSON is not silently replaced:
// a writer moves it aside first ("<name>.damaged-<unix seconds>"), so the
// shop can still recover what it held.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "common/core.h"
#include "common/file_ops.h"

namespace json_store {

struct Loaded {
  std::optional<Json> doc;  // nothing when missing or damaged
  bool damaged = false;     // a file is there but it is not readable JSON
};

Loaded load(const std::filesystem::path& file);

// Moves a damaged file aside; answers the system's description of a failure.
Result<void> set_aside(const std::filesystem::path& file, std::int64_t now);

// The same through `ops`, for stores whose file calls tests can cut: the
// first free name of "<name>.damaged-<now>" and "<name>.damaged-<now>-<n>",
// and the folder flushed after the move.
Result<void> set_aside_through(file_ops::Ops& ops, const std::filesystem::path& file, std::int64_t now);

// A store file holding {"<key>": [...]}, read through `ops`: the list, or an
// empty one marked damaged when a file is there that cannot be read or is not
// such a document. A missing file is an empty list.
struct List {
  Json items = Json::array();
  bool damaged = false;
};
List read_list_through(file_ops::Ops& ops, const std::filesystem::path& file, std::string_view key);

// The same of a file's bytes already read.
List list_of(const std::string& text, std::string_view key);

// Replaces the file with the document, pretty-printed with two spaces, making
// the folder when missing; answers the system's description of a failure.
Result<void> save(const std::filesystem::path& file, const Json& doc);

// The current Unix second (0 before 1970), for the name of a set-aside file.
std::int64_t now_unix();

}  // namespace json_store
