// A small, marked sample shop in the data files, so a new owner can see the
// main screens with content before entering anything real, and take it out
// again.
//
// The fill writes a sample shop (through shop::shop_save), four member passes
// to "passes.json" and two class sessions to "sessions.json". Before it
// replaces anything, every data file that exists is copied aside as
// "<name>.덮기전" (a further ".2", ".3", ... when that copy is already taken,
// so no earlier copy is ever replaced); when a copy cannot be made the fill
// stops and no data file changes. The clear removes only marked entries:
// passes whose identifier begins "GYM/M#SAMPLE", sessions whose identifier
// begins "s-sample-", and the shop settings while the shop is named
// "샘플 로스터리". Nothing here touches the node, the wallet or the network.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/core.h"

namespace file_ops {
class Ops;
}
namespace lib {
class Table;
}

namespace sample {

// The name of the sample shop, its only marker.
inline constexpr std::string_view kShopName = "샘플 로스터리";
inline constexpr std::string_view kPassPrefix = "GYM/M#SAMPLE";
inline constexpr std::string_view kSessionPrefix = "s-sample-";

// {menu, members, sessions, has_real_work}: the entries the data files hold,
// sample ones included; a file that cannot be read or parsed counts 0.
Json sample_check();

// Fills the sample in, copying aside what it replaces. Refused without
// `force` while sample_check finds anything. `now` (Unix seconds) sets the
// passes' dates and times.
Result<Json> sample_fill(std::int64_t now, bool force);

// Removes the marked entries; {removed: [{what, count}]} for each file changed.
Result<Json> sample_clear();

// The length of the list under `key` in the data file `file`; 0 when the file
// cannot be read or parsed or holds no list there.
std::int64_t count(const std::string& file, std::string_view key);

// Replaces the data file `file` with `value` as pretty JSON, crash-safe with
// mode 0600 through "<file>.tmp". The error is "<file>: <reason>".
Result<void> write(const std::string& file, const Json& value);

// The calls the copies aside are made through from now on; nullptr restores
// the system's. Answers the ones in force before. For tests.
file_ops::Ops* use_file_ops(file_ops::Ops* ops);

// Registers `sample_check`, `sample_fill` and `sample_clear`.
void register_commands(lib::Table& table);

}  // namespace sample
