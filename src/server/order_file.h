// The order book's file "order-state.json" in the data folder: written whole
// after every change of the book and after each payment sweep, read back once
// when the phone server starts. Restored paid orders that the sales ledger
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
#include "server/server_state.h"

namespace server {

// Held for the whole of one write, so snapshots land one at a time and in
// order. Taken before any order-book lock, and only by the writer.
extern std::mutex ORDER_STATE_SAVE;

inline constexpr std::string_view kOrderStateFile = "order-state.json";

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

// Writes the book to "order-state.json" in the data folder, the same bytes as
// order_state_text gives; only orders that changed since the last write are
// serialised again (the others' text is kept in memory). A failure leaves
// the previous file as it was, prints "[phone] " and the reason to standard
// error, and is answered with kOrderStateNotSaved so a caller that answers
// somebody can say so. Call it holding no order-book lock.
Result<void> persist_order_state(const ServerState& state);
Result<void> persist_order_state(const ServerState& state, const std::filesystem::path& folder, std::int64_t now);

// Reads "order-state.json" from the data folder into the book, once at the
// phone server's start before its router is built. A missing file starts an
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
