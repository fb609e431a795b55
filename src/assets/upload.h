// Files added to the local IPFS daemon through its HTTP API on 127.0.0.1
// (port SABLEWICK_IPFS_API_PORT, default 5001), pinned, under a version-0
// content identifier ("Qm…").
#pragma once

#include <string>
#include <string_view>

#include "common/core.h"
#include "shell/rt.h"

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

}  // namespace upload
