// The guards of unattended delivery: the armed pass phrase, the delivered set
// "fills.json", the day's sent quantities against the owner's daily caps, the
// confirmation policy, and the wallet-history test the delivered set is
// rebuilt from.
//
// What it promises:
// - The armed pass phrase lives in memory only, is handed out as a copy, and
//   the old text is overwritten with zeros whenever it is replaced or forgotten.
// - A payment address is claimed for delivery (tested and marked) in one step,
//   and the mark is on disk before the claim answers: a failed save is no claim,
//   so nothing is sent that a restart could send again.
// - A damaged "fills.json" is moved aside, never read as empty: unattended
//   delivery is held (with a sentence) while the moved file is there.
// - The day's quantities are reserved under one lock (check and add together),
//   kept on disk, so neither overlapping cycles nor a restart can pass a cap.
//
// (The namespace is `autodeliver` because `auto` is a keyword.)
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/core.h"
#include "shell/rt.h"
#include "wallet/armed_pass.h"

namespace lib {
class Table;
}
namespace file_ops {
class Ops;
}

namespace autodeliver {

// The armed pass phrase (armed_pass, arm, auto_disable) is the wallet's:
// wallet/armed_pass.h, which the takings sweep reads too.

// The ownership tokens the wallet holds (its assets whose names end with
// "!"), in the node's order; or the node's error text. Unattended sending
// must not be armed while any are here.
rt::Task<Result<std::vector<std::string>>> owner_tokens();

// ---------------------------------------------------------------------------
// The delivered set "fills.json" in the data folder: the payment addresses
// whose sale was delivered, each with the start of the UTC day it was last
// marked. Automatic delivery never sends for an address in it again, so it
// outlives restarts. The set is read from the file once per data folder.
inline constexpr const char* kFillsFile = "fills.json";

// The hold while a damaged set lies moved aside: sending again what was
// delivered before is worse than not sending.
inline constexpr std::string_view kFillsHeld =
    "발송 기록(fills.json)이 손상되어 옆으로 옮겨 두었습니다. 같은 주문을 두 번 보내지 않도록 자동 발송을 "
    "멈춥니다. 기록을 확인하고 옮겨 둔 파일(fills.json.corrupt-…)을 치운 뒤에 다시 시작합니다.";
// The set could not be read at all (not a damaged text: the read itself failed).
inline constexpr std::string_view kFillsUnreadable =
    "발송 기록(fills.json)을 읽지 못해 자동 발송을 멈춥니다. 파일 권한과 저장 공간을 확인해 주세요.";
// A mark could not be saved, so the asset is not sent.
inline constexpr std::string_view kFillsNotSaved =
    "발송 기록(fills.json)을 저장하지 못해 보내지 않았습니다. 저장 공간을 확인해 주세요.";

// Whether `address` is in the delivered set (false while the set is held).
bool already_filled(const std::string& address);

// Nothing while unattended delivery may use the set; else the hold's sentence.
Result<void> fills_usable();

// Tests and marks `address` in one step, with the mark saved before it
// answers: true when this call marked it, false when it was marked already;
// a held set or a failed save is a refusal and leaves the set as it was.
Result<bool> claim_filled(const std::string& address);

// Adds `address` (today's day stamp) and saves the set; when it then holds
// more than 5 000 addresses only the 4 000 with the latest days stay, never
// one the wallet listing still shows (see note_window). A failed save keeps
// the mark in memory and is reported on standard error.
void mark_filled(const std::string& address);

// Removes `address` and saves the set (also when it was not there).
void unmark_filled(const std::string& address);

// The payment addresses the newest wallet listing holds: automatic delivery
// meets exactly these again, so trimming the set never drops one of them.
void note_window(std::vector<std::string> addresses);

// A copy of the set (address → day), for the desk and tests.
std::map<std::string, std::int64_t> fills();

// ---------------------------------------------------------------------------
// The day's sent quantities: per asset, what unattended delivery (claims and
// web orders alike) sent during the current UTC day, kept in
// "auto-sent.json" so that a restart on the same day goes on counting.
inline constexpr const char* kSentFile = "auto-sent.json";

inline constexpr std::string_view kSentNotSaved =
    "오늘 자동 발송량을 저장하지 못해 보내지 않았습니다. 저장 공간을 확인해 주세요.";
inline constexpr std::string_view kSentHeld =
    "오늘 자동 발송량 기록(auto-sent.json)이 손상되어 옆으로 옮겨 두었습니다. 한도를 지키려고 오늘은 자동 "
    "발송을 멈춥니다.";

// The quantity of `asset` sent today; 0 for an asset not sent today.
double sent_today(const std::string& asset);

// Adds to today's quantity of `asset` (a new day starts empty) and saves.
void add_sent(const std::string& asset, double quantity);

// One granted share of a day's cap, given back with release_sent when the
// asset was definitely not sent.
struct SentTicket {
  std::string asset;
  double quantity = 0;
  std::int64_t day = 0;
};

// The answer of reserve_sent.
struct Reserve {
  std::optional<SentTicket> ticket;  // granted: today's count already holds the quantity
  double counted = 0;                // today's quantity of the asset before this reservation
  std::optional<std::string> refusal;  // not over the cap, but the count could not be kept
};

// Checks today's quantity of `asset` plus `quantity` against `cap` and adds
// it, in one step, saved before it answers. Over the cap: no ticket, no
// refusal.
Reserve reserve_sent(const std::string& asset, double quantity, double cap);

// Gives a reservation back (only on the day it was made).
void release_sent(const SentTicket& ticket);

// {asset: sent_today} for each name given (a name given twice, one key).
Json auto_usage(const std::vector<std::string>& assets);

// ---------------------------------------------------------------------------
// Policy and history tests.

// {"need", "auto", "why"}: the confirmations a payment of `krw` won needs
// before automatic delivery, and whether it is sent automatically at all.
Json confirmation_policy(double krw);

// True when some wallet asset-history entry is a send of `asset` to `to`
// that is neither abandoned nor conflicted.
bool asset_went_to(const Json& entries, std::string_view asset, std::string_view to);

// Marks the payment address of every order (objects with "address",
// "deliver_to", "asset") whose asset the wallet's asset history shows sent to
// its buyer: {"delivered": [{"address", "asset"}], "count"}, or the history
// read's error text.
rt::Task<Result<Json>> rebuild_delivered(Json orders);

// The same over a history already at hand (no node call).
Json rebuild_from(const Json& orders, const Json& history);

// The current Unix time in seconds; tests put in their own clock.
std::int64_t now_seconds();
void set_clock(std::function<std::int64_t()> clock);  // nullptr: the system's

// The file calls of both stores go through `ops` (nullptr: the system's), so
// tests can fail, stop or power-cut a save; answers the one it replaces.
file_ops::Ops* use_file_ops(file_ops::Ops* ops);
// Both stores are read from disk again at their next use, and the noted
// listing is forgotten: what a restart of the program does (for tests).
void forget_loaded();

// Holds every read and change of the delivered set until release_fills, which
// then has it read "fills.json" again: a restore swaps the file meanwhile, and
// a save from memory would undo it. Both on the same thread.
void hold_fills();
void release_fills();

// The desktop commands of this module (the synchronous guards and the rebuild).
void register_commands(lib::Table& table);

}  // namespace autodeliver
