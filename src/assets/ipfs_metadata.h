// Reading an asset's "metadata.json" back for display, whoever wrote it: our
// own RIP-14 frame (upload::build_metadata), a shop profile with keys of its
// own, or a plain object without the frame.
#pragma once

#include <string_view>

#include "common/core.h"

namespace lib {
class Table;
}

namespace ipfs {

// {"name", "description", "icon", "keywords", "website", "issuer", "attachments"}
// in that order. "name" and "description" prefer "other_data"'s
// "<key>_<lang>" (lang used as given, an empty text included) over
// "asset_data"'s plain text; the others have no language. A missing value or
// one that is not a text is null; "attachments" is "ipfs_attachments" as
// stored, or [] when there is none. Any document is accepted: unknown keys
// are ignored and other shapes read as nulls. Never fails.
Json read_metadata(const Json& doc, std::string_view lang);

// Registers `read_metadata`.
void register_metadata_commands(lib::Table& table);

}  // namespace ipfs
