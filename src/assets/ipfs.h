// The program's client of the local IPFS daemon's HTTP API (127.0.0.1, port
// SABLEWICK_IPFS_API_PORT, default 5001, under "/api/v0"): its status and
// repository, its storage limit, pins and a quick aliveness probe; and the
// link opener that hands allow-listed links to the desktop.
//
// Every call makes a fresh connection with a time limit of its own and keeps
// nothing between calls. The pin, pin-list, status and repository operations
// fail with English texts (the storage screens show them as they come); the
// storage limit and the link opener with the owner's sentences.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/core.h"
#include "shell/rt.h"

namespace lib {
class Table;
}

namespace ipfs {

// Leading texts of the failures; the HTTP client's or the reader's own words follow.
inline constexpr std::string_view kNotReachable = "IPFS daemon is not reachable: ";
inline constexpr std::string_view kPinFailed = "Pinning failed: ";
inline constexpr std::string_view kUnexpected = "IPFS returned something unexpected: ";
inline constexpr std::string_view kBadRepoStats = "Could not read repo stats: ";
inline constexpr std::string_view kBadPinList = "Could not read the pin list: ";
inline constexpr std::string_view kStorageRange = "5GB 에서 500GB 사이로 정해 주세요.";
inline constexpr std::string_view kStorageUnreachable = "IPFS 파일창고에 닿지 못했습니다: ";
inline constexpr std::string_view kLinkRefused = "이 주소는 열지 않습니다. 우리가 아는 곳만 엽니다.";

// The daemon has no answer time of its own for these calls; a daemon that
// takes a connection and never answers must not hold a screen forever.
inline constexpr auto kCallLimit = std::chrono::seconds(60);
// Pinning may fetch the whole content first.
inline constexpr auto kPinLimit = std::chrono::seconds(300);

// One request to the daemon: a POST to its API, the target the part after
// "/api/v0/"; or a GET of its local gateway, the target the part after the
// first "/" ("ipfs/<cid>/metadata.json").
struct Request {
  enum class To : std::uint8_t { Api, Gateway };
  To to = To::Api;
  std::string target;
  std::string body;                              // sent as is; empty for the plain calls
  std::string content_type;                      // none when empty
  std::chrono::milliseconds limit = kCallLimit;  // connecting, sending and the whole answer
  // OnRefusal: a 2xx status alone decides and a refusal's body is its reason;
  // OnSuccess: a refusal's status alone is its reason.
  enum class Body : std::uint8_t { Always, OnRefusal, OnSuccess, Never };
  Body read_body = Body::Always;
  std::uint64_t body_max = 64ull << 20;
};

// What the daemon answered.
struct Reply {
  unsigned status = 0;
  std::string status_text;  // "500 Internal Server Error"; the number alone for a status without a phrase
  std::optional<std::string> body;  // absent when it was not asked for or could not be read
  std::string body_error;           // the client's words when the body could not be read
  std::string stream_error;         // an "X-Stream-Error" field or trailer: the daemon failed mid-answer
  bool ok() const { return status >= 200 && status <= 299; }
};

// The exchange all calls of this folder share; fails with the HTTP client's
// description when no answer arrived (not reachable, refused, reset, timed out).
rt::Task<std::expected<Reply, std::string>> exchange(Request request);

// The local gateway's port: SABLEWICK_IPFS_GATEWAY_PORT, 8080 when unset or
// not a port.
std::uint16_t gateway_port();

// Percent-encodes a query value: every byte but A-Z a-z 0-9 - . _ ~.
std::string query_value(std::string_view text);

// POST "/api/v0/" + path with an empty body within kCallLimit; the answer
// whatever its status, or kNotReachable + the client's description.
rt::Task<Result<Reply>> post(std::string path);

// Pins one CID (recursively): true, or kPinFailed + the client's words, or
// "IPFS refused to pin {cid}: {body}".
rt::Task<Result<bool>> pin_add(std::string cid);

// Unpins one CID: true, or a failure of post(), or "Could not unpin {cid}: {body}".
rt::Task<Result<bool>> pin_remove(std::string cid);

// The recursively pinned CIDs, in the daemon's order; empty when its answer
// names no "Keys" object.
rt::Task<Result<std::vector<std::string>>> pin_list();

// {"running", "peers" (count or null), "id", "version"}, or only
// {"running": false} when the daemon does not answer.
rt::Task<Result<Json>> ipfs_status();

// {"used_bytes", "max_bytes", "objects"}; a figure the daemon leaves out or
// gives in another shape is 0.
rt::Task<Result<Json>> repo_size();

// Whether the first byte of the content arrives with a 2xx status within the
// given seconds. Never fails.
rt::Task<bool> check_alive(std::string cid, std::uint64_t seconds);

// Sets the daemon's storage limit to gb rounded (halves away from zero), for
// 5 <= gb <= 500: {"storage_max": "20GB", "needs_restart": true}.
rt::Task<Result<Json>> ipfs_set_storage_max(double gb);

// Whether the link is one the opener hands on (a prefix of the allow-list, or
// exactly one of its fixed targets).
bool link_allowed(std::string_view link);

// Opens an allowed link with the desktop's opener (SABLEWICK_FILE_OPENER,
// default /usr/bin/xdg-open) and waits for it; kLinkRefused, a line feed and
// the link for anything else.
rt::Task<Result<void>> open_external(std::string link);

// Registers the commands of the storage screens and `open_external`.
void register_commands(lib::Table& table);

}  // namespace ipfs
