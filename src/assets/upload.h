// Files added to the local IPFS daemon through its HTTP API on 127.0.0.1
// (port SABLEWICK_IPFS_API_PORT, default 5001), pinned, under a version-0
// content identifier ("Qm…").
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/core.h"
#include "shell/rt.h"

namespace lib {
class Table;
}

namespace upload {

inline constexpr std::string_view kNoHash = "IPFS 파일창고가 해시를 돌려주지 않았습니다";
inline constexpr std::string_view kUnreachable = "IPFS 파일창고에 올리지 못했습니다: ";

// One file to add: its name and its bytes.
struct Incoming {
  std::string name;
  std::string bytes;
};

// Adds and pins the file: {cid, name, size} with the identifier of the last
// line the daemon reports; or a Korean sentence for a daemon or transport
// failure, kNoHash for an answer without a line that names a hash.
rt::Task<Result<Json>> ipfs_add_file(Incoming file);

// The asset's "metadata.json" in the RIP-14 frame, which other shops read
// from IPFS, so its keys and their order are fixed:
//   {"rip0014": {"metadata": {"asset_data": {"name", "description"[, "keywords"]},
//                             ["admin_data": {["website_url"], ["issuer"]},]
//                             ["other_data": {"name_<lang>"…, "description_<lang>"…}]}}}
// `names` and `descriptions` map language codes to texts; anything else adds
// nothing. A blank text (empty or only Unicode white space) is left out, any
// other is stored exactly as typed; "name" and "description" are always
// stored. An object that would stay empty is left out. Never fails.
Json build_metadata(const std::string& name, const std::string& description, const Json& names,
                    const Json& descriptions, const std::optional<std::string>& website,
                    const std::optional<std::string>& issuer, const std::optional<std::string>& keywords);

// Registers `build_metadata`.
void register_metadata_commands(lib::Table& table);

}  // namespace upload
