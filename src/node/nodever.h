// Whether the node program this computer would run can follow the chain to its
// end: node programs older than 4.8 stop at block 4,489,527.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "common/core.h"

namespace lib {
class Table;
}

namespace nodever {

inline constexpr std::string_view kNotFound = "노드 프로그램을 찾지 못했습니다.";
inline constexpr std::string_view kSayOk = "이 판으로 끝까지 따라잡을 수 있습니다.";
inline constexpr std::string_view kSayTooOld =
    "🔴 이 판은 블록 4,489,527 에서 멈춥니다. 4.8.0 이상이 필요합니다 — 이 프로그램에 4.8.0 이 같이 들어 있으니 "
    "그것으로 바꾸실 수 있습니다.";
inline constexpr std::string_view kSayUnknown = "판을 읽지 못했습니다. 그대로 씁니다.";

// What the "-version" output says: the version line (trimmed), and whether that
// version is 4.8 or later (nothing when no version could be read from it).
struct Reading {
  std::optional<std::string> line;
  std::optional<bool> ok;
};

// Reads the output of "ravend -version" (any bytes).
Reading read_version_output(std::string_view output);

// The verdict on one version line: nothing when it holds no "v" followed by a
// digit, or when its major number does not fit 32 bits.
std::optional<bool> line_ok(std::string_view line);

// {known: false, why} when no node program is found, else {known: true, path,
// line, ok, say}. Runs the node program once with "-version" and waits for it, at
// most the time limit; one that runs longer is killed and counts as unreadable.
// Never fails.
Json node_version();

// The time limit of the "-version" run (10 s). Tests shorten it.
void set_version_limit_for_tests(std::chrono::milliseconds limit);

// Registers node_version.
void register_commands(lib::Table& table);

}  // namespace nodever
