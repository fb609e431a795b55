// The IPFS daemon's own configuration, changed only through its API on
// 127.0.0.1 (port SABLEWICK_IPFS_API_PORT, default 5001): the five settings
// the desk offers with their explanations, reading and writing them, the
// three named profiles, and the storage link that relates the wallet's assets
// to what this computer keeps pinned.
//
// The daemon alone judges values; a changed setting or profile takes effect
// when the daemon restarts, and nothing here restarts it. Every request is a
// fresh connection with a time limit of its own; nothing is kept between calls.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "common/core.h"
#include "shell/rt.h"

namespace lib {
class Table;
}

namespace ipfsconf {

// Leads the sentence when the daemon answers with a status outside 200..299.
inline constexpr std::string_view kRefused = "IPFS 파일창고가 거부했습니다: ";
inline constexpr std::string_view kUnknownProfile = "알 수 없는 프로파일입니다.";
inline constexpr std::string_view kNotApplied = "적용하지 못했습니다: ";
inline constexpr std::string_view kNotConnected = "IPFS 파일창고에 연결하지 못했습니다: ";
inline constexpr std::string_view kNotChanged = "바꾸지 못했습니다: ";
// Only the offered settings are written: other keys reach the daemon's API
// address, its gateway and its cross-origin headers.
inline constexpr std::string_view kKeyNotOffered = "이 설정은 여기서 바꿀 수 없습니다.";
inline constexpr std::string_view kUnknown = "알 수 없음";
inline constexpr std::string_view kMeaning =
    "공개 장부는 '이 자산이 저 파일을 가리킨다'만 기록합니다. 파일 자체는 누군가 보관해야 남고, 보존하지 "
    "않은 것은 "
    "청소 때 이 컴퓨터에서 사라집니다.";

// The five settings, in order: [{key, label, type, what, cost, warn}...], all
// texts, "" for an empty cell. Types: "size", "duration", "number", "switch".
Json ipfs_options();

// Whether `key` is one of the five.
bool offered(std::string_view key);

// The daemon's value for one setting, whatever its JSON type, or nothing
// when the daemon cannot be asked or reports none. Never an error.
rt::Task<std::optional<Json>> get_cfg(std::string key);

// {values: {key: the daemon's value...} (offered keys it reported, in table
// order), repo_size, storage_max, objects (as the daemon gave them, or null)};
// fails only when the repository statistics cannot be read.
rt::Task<Result<Json>> ipfs_config_read();

// Writes one offered setting: the value as text, or as JSON when is_json (a
// number, true/false or a structure). kKeyNotOffered before any request for
// another key; kNotChanged or kRefused with the daemon's reason.
rt::Task<Result<void>> ipfs_config_write(std::string key, std::string value, bool is_json);

// Applies "server", "default-networking" or "lowpower" (exactly; any other name
// is refused before any request): {applied: name, needs_restart: true}, or a
// Korean sentence when the daemon cannot be reached or refuses.
rt::Task<Result<Json>> ipfs_apply_profile(std::string name);

// {assets, with_file, kept, at_risk, at_risk_names (first 8), gc_period,
// meaning}: the wallet's assets against this daemon's recursive pins, the
// identifiers compared as texts. Never fails: an unreachable node counts as no
// assets, an unreachable daemon as no pins and kUnknown for the period.
rt::Task<Json> chain_ipfs_link();

// The time limit of each kind of request. Tests shorten them; the program
// keeps the defaults.
struct Limits {
  std::chrono::seconds read{8};    // one setting
  std::chrono::seconds stat{12};   // the repository statistics
  std::chrono::seconds write{15};  // one setting written
  std::chrono::seconds apply{30};  // a profile rewrites the whole configuration file
};
void set_limits(Limits limits);

// Registers `ipfs_options`, `ipfs_config_read`, `ipfs_config_write`,
// `ipfs_apply_profile` and `chain_ipfs_link`.
void register_commands(lib::Table& table);

}  // namespace ipfsconf
