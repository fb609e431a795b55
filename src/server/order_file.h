// The order book's file "order-state.json" in the data folder, with the
// change log "order-state.log" beside it: written after every change of the
// book and after each payment sweep, read back once when the phone server
// starts. A small book is written whole each time; a large one gets one
// flushed line in the log per change and is written whole again when the log
// has grown past the file. Restored paid orders that the sales ledger
// does not show stay in the book but are marked unverified, so a customer's
// poll never shows a ticket the shop cannot account for; those the sweep paid
// (they carry a paid time) whose order is still open in the pending ledger
// owe their sale row, which the next sweep writes (and so verifies them).
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/core.h"
#include "common/file_ops.h"
#include "server/server_state.h"

namespace server {

// Held for the whole of one write, so snapshots land one at a time and in
// order. Taken before any order-book lock, and only by the writer.
extern std::mutex ORDER_STATE_SAVE;

inline constexpr std::string_view kOrderStateFile = "order-state.json";
// Changes since the file was last written whole. Its first line names the
// SHA-256 of the file's bytes it extends; each further line is one write:
// {"next_ticket", "ticket_day", "set": [whole new order entries],
// "drop": [addresses that left the file]}.
inline constexpr std::string_view kOrderLogFile = "order-state.log";

// A failed write, as the writer answers it (and prints after "[phone] ").
inline constexpr std::string_view kOrderStateNotSaved = "주문 상태를 저장하지 못했습니다.";

struct SavedOrder {
  std::string address;
  std::string state;
  std::int64_t at = 0;
  std::uint32_t ticket = 0;
  std::optional<std::string> table;
  std::optional<double> expect;
  std::optional<std::int64_t> until;
  std::optional<double> fee;
  std::optional<std::int64_t> paid_at;
  std::optional<std::string> key_sha256;  // the hash of the ordering phone's key

  bool operator==(const SavedOrder&) const = default;
};

struct SavedOrderState {
  std::uint32_t version = 1;
  std::int64_t saved_at = 0;
  std::uint32_t next_ticket = 1;
  std::int64_t ticket_day = 0;
  std::vector<SavedOrder> orders;
};

// The file's bytes: two-space indentation, keys in the file's order, every
// order key written (null when absent), amounts in their shortest exact form.
std::string order_state_text(const SavedOrderState& saved);
// Reads the file's bytes; nothing when they are damaged (not JSON, a key
// twice, a required key missing, a wrong type or an integer out of range).
std::optional<SavedOrderState> parse_order_state(std::string_view text);

// Snapshot of the book as the file holds it at `now`: "done" orders last
// changed more than seven days before `now` are left out.
SavedOrderState snapshot_order_state(const ServerState& state, std::int64_t now);

// Writes the book into the data folder, durably before it answers. Written
// whole, "order-state.json" has the bytes order_state_text gives, and only
// orders that changed since are serialised again (the others' text is kept
// in memory). It is written whole while it is small, when the log would
// grow past the file's size, and whenever the folder does not hold what
// this process last wrote there (the first write after a start, a file put
// back by hand); otherwise the orders that changed (or left) and the day's
// counter are one line appended to "order-state.log" and flushed, and a book
// that did not change is not written at all. A failure leaves what the
// folder held as it was, prints "[phone] " and the reason to standard
// error, and is answered with kOrderStateNotSaved so a caller that answers
// somebody can say so; the next write is then whole. Call it holding no
// order-book lock.
Result<void> persist_order_state(const ServerState& state);
Result<void> persist_order_state(const ServerState& state, const std::filesystem::path& folder, std::int64_t now);

// Reads "order-state.json" and the lines of "order-state.log" that extend it
// from the data folder into the book, once at the phone server's start
// before its router is built. A log naming other bytes than the file's is
// passed over, and so is a last line a crash cut short; a log damaged
// otherwise is renamed to "order-state.log.corrupt-<seconds>" and reported,
// its lines before the damage taken. A missing file starts an
// empty book silently; a damaged one is renamed to
// "order-state.json.corrupt-<seconds>" (never overwritten) and reported on
// standard error, and the book is then rebuilt from the sales ledger
// (restore_from_ledger); only when that found something is a fresh file
// written at once, so a second start still finds it. An intact file is not
// rewritten here.
void restore_order_state(const ServerState& state);
void restore_order_state(const ServerState& state, const std::filesystem::path& folder, std::int64_t now);
void restore_order_state(const ServerState& state, const std::filesystem::path& folder, std::int64_t now,
                         std::int64_t offset_min, std::uint32_t cap);

// Puts the writer's file calls through `ops` (nullptr: the system's again),
// answering the ones it replaces, so a test can fail a call or stop the
// process at it.
file_ops::Ops* use_file_ops(file_ops::Ops* ops);
// Sets the size up to which the book is always written whole (64 KiB), so a
// test reaches the log with a small book; answers the size it replaces.
std::size_t set_whole_write_bytes_for_tests(std::size_t bytes);

// How far back the ledger's sale rows are read into the book: as long as the
// file keeps handed-over orders.
inline constexpr std::int64_t kLedgerRestoreSeconds = 604'800;

// Puts the sold orders of the last kLedgerRestoreSeconds, as the sales
// ledger's sale rows give them (address, paid time, ticket, table), into a
// book that lost its file: those of the ticket day of `now` (at `offset_min`)
// as "paid", older and refunded ones as "done". The day's counter goes on
// after the highest ticket the day's rows hold (1 after `cap`). Orders the
// book holds already and a counter already past that ticket are left as they
// are, so running it again changes nothing. Answers how many orders it added.
std::size_t restore_from_ledger(const ServerState& state, std::int64_t now, std::int64_t offset_min,
                                std::uint32_t cap);

}  // namespace server
