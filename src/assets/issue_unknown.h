// The record of asset issues whose outcome is still open: "issue_unknown.json"
// in the data folder, the names being sent right now in this run, and the
// decision that compares the record with the wallet's own asset transactions.
//
// An issue that reached the node and came back without an answer may already
// be on its way; it must never be sent again. The asset issuing screen marks
// each name before it sends and when the outcome stays open, clears it when
// the send finished either way, and asks the check before every new send.
// The issuing commands themselves ask record_of() and refuse a name whose
// outcome is open.
//
// Locks: LOCK around every read-modify-write of the file; SENDING's own lock
// around the set. The only nesting is LOCK, then SENDING.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "assets/create_history.h"
#include "common/core.h"
#include "shell/rt.h"

namespace lib {
class Table;
}

namespace issue_unknown {

inline constexpr std::string_view kFileName = "issue_unknown.json";
inline constexpr std::size_t kMaxEntries = 50;
// How long after its start an open send is still believed to be on its way.
inline constexpr std::int64_t kWaitSeconds = 3600;
// How much earlier than the mark a wallet transaction may be stamped and still
// be the marked send (the node's clock and ours differ).
inline constexpr std::int64_t kClockSlack = 600;

inline constexpr std::string_view kBadName = "자산 이름을 확인해 주세요.";
inline constexpr std::string_view kBadKind = "무엇을 발행하는지 다시 골라 주세요.";
inline constexpr std::string_view kBadState = "상태가 올바르지 않아요.";
// The private writer's failure.
inline constexpr std::string_view kSaveFailed = create_history::kWriteFailed;

extern std::mutex LOCK;

// The name trimmed of white space at both ends, or kBadName when that is
// empty, longer than 64 characters, or holds white space or a control
// character.
Result<std::string> check_name(std::string_view name);

// The record's entries, oldest first; empty when the file is missing or
// unreadable. A file that is not a JSON array is moved aside to
// "issue_unknown.corrupt-<unix seconds>.json" and the record starts empty.
// Callers hold LOCK.
std::vector<Json> load();

// Writes the entries, pretty-printed, owner-only and crash-safe; kSaveFailed
// when it could not. Callers hold LOCK.
Result<void> save(const std::vector<Json>& entries);

// Runs `step` on the set of names being sent now, under the set's own lock.
void sending_set(const std::function<void(std::set<std::string>&)>& step);

struct Seen {
  bool pending = false;  // an unconfirmed matching transaction
  bool landed = false;   // a matching transaction no older than the start (less the slack)
};

// What the wallet's asset transactions show of the probe name: rows of the
// kind's type ("reissue_asset" for "reissue", else "new_asset") that were not
// abandoned. Without a start time nothing counts as landed.
Seen wallet_sees(const Json& transactions, std::string_view probe, std::string_view kind,
                 std::optional<std::int64_t> start);

enum class Outcome : std::uint8_t { Sending, Pending, Landed, Unknown, None, GaveUp };

// The outcome's text as the check answers it (GaveUp is "none").
std::string_view outcome_text(Outcome outcome);

// The outcome of the entry (none when the record has no entry for the name),
// given whether the name is being sent now in this run.
Outcome decide(const std::optional<Json>& entry, bool sending_now, const Json& transactions,
               std::string_view probe, std::string_view kind, std::int64_t now);

// Records that `name` is being sent ("sending") or that its send came back
// without an answer ("unknown"; the start time of the entry is kept). A
// failure is the answer and leaves the record as it was; the caller must not
// send on a failed "sending" mark.
Result<void> issue_unknown_mark(const std::string& name, const std::string& kind,
                                const std::optional<std::string>& probe, const std::string& state);

// Forgets the name: the entry and the name being sent now.
Result<void> issue_unknown_clear(const std::string& name);

// {"state", "since"}: what became of the name's last send, from the record
// and the wallet. A landed send, or one that gave up after an hour with
// nothing pending, is cleared.
rt::Task<Result<Json>> issue_unknown_check(std::string name, std::string kind,
                                           std::optional<std::string> probe);

// Where a name stands for an issuing command that is about to send it.
enum class Record : std::uint8_t {
  None,        // nothing recorded
  SendingNow,  // marked "sending" in this run and not yet marked again: the caller's own mark
  Open,        // an outcome is open: a send came back without an answer, or was cut off by a restart
};

// The record's standing of the name (after check_name); kBadName for a bad
// name. An issuing command refuses to send an Open name.
Result<Record> record_of(std::string_view name);

// Unix seconds now, and a clock in its place for tests (empty: the system's).
std::int64_t now();
void use_clock(std::function<std::int64_t()> clock);

// Registers "issue_unknown_mark", "issue_unknown_clear" and "issue_unknown_check".
void register_commands(lib::Table& table);

}  // namespace issue_unknown
