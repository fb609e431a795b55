// The creation history, "create_history.json" in the data folder: one entry
// for every brand, ticket, batch of works or certificates the owner makes,
// written before any coin is burnt and brought up to date around every node
// send, so that a crash or a lost answer never leads to a second, paid send.
// The same file lists the file fingerprints this computer stamped into assets
// in place of an IPFS content identifier; they look like CIDv0 texts but name
// nothing on IPFS, so screens that show an asset's file tell them apart.
//
// Every read and write of the file holds LOCK from the load to the save; no
// node or network call is made while it is held. Object keys keep their
// insertion order: a replaced key keeps its place, a new key goes last, and a
// removed key's place is taken by the object's last key (remove_key).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "common/core.h"
#include "shell/rt.h"

namespace lib {
class Table;
}
namespace file_ops {
class Ops;
}

namespace create_history {

inline constexpr std::string_view kFileName = "create_history.json";

inline constexpr std::string_view kBadId = "기록 번호가 올바르지 않아요.";
inline constexpr std::string_view kNotFound = "그 기록을 찾지 못했어요.";
inline constexpr std::string_view kReadFailed =
    "만든 기록을 읽지 못했어요. 앱 자료 폴더 권한을 확인해 주세요.";
inline constexpr std::string_view kCorruptMarker = "CREATE_HISTORY_CORRUPT: ";
inline constexpr std::string_view kCorrupt =
    "CREATE_HISTORY_CORRUPT: 만든 기록 파일이 손상됐어요. 백업(설정 → 백업)에서 되살리거나, 「기록을 새로 "
    "시작」을 눌러 주세요 — 망가진 파일은 지우지 않고 옆에 남겨 둬요.";
inline constexpr std::string_view kWriteFailed =
    "이 컴퓨터에 기록을 남기지 못했어요. 앱 자료 폴더 권한과 여유 공간을 확인해 주세요.";
inline constexpr std::string_view kBadFingerprint = "파일 지문 모양이 올바르지 않습니다.";
inline constexpr std::string_view kAlreadySent =
    "이 기록은 이미 보냈거나 보냈는지 모르는 상태예요. 다시 보내지 않아요.";
inline constexpr std::string_view kPendingMarker = "SENT_UNKNOWN_PENDING: ";
inline constexpr std::string_view kBadKind = "무엇을 만드는지 다시 골라 주세요.";
inline constexpr std::string_view kNoTitle = "무엇을 만드는지 제목을 적어 주세요.";
inline constexpr std::string_view kBadBrand = "브랜드 이름을 확인해 주세요.";
inline constexpr std::string_view kTooManyRecipients = "받는 사람이 장수보다 많아요.";
inline constexpr std::string_view kBadTemplate = "양식을 다시 골라 주세요.";
inline constexpr std::string_view kBadRecipients = "받는 사람 목록을 확인해 주세요.";
inline constexpr std::string_view kBadIssuedOn = "발급일을 확인해 주세요.";
inline constexpr std::string_view kBadRows = "명단 표를 확인해 주세요.";
inline constexpr std::string_view kForgetOpen =
    "보냈는지 아직 모르는 기록이라 지우지 않았어요. 기록될 때까지 기다린 뒤 「다시 확인」을 눌러 주세요.";
inline constexpr std::string_view kHealthy = "만든 기록은 멀쩡해요 — 새로 시작할 필요가 없어요.";
inline constexpr std::string_view kMoveFailed =
    "망가진 기록을 옆으로 옮기지 못했어요. 앱 자료 폴더 권한을 확인해 주세요.";

inline constexpr std::size_t kMaxEntries = 2'000;
inline constexpr std::size_t kMaxFingerprints = 20'000;
inline constexpr std::int64_t kStaleSeconds = 2'592'000;  // 30 days
inline constexpr std::chrono::milliseconds kTidyEvery{86'400'000};

// Held around every read and write of the history file, never across a wait.
extern std::mutex LOCK;

// ---------------------------------------------------------------------------
// The store

// Reads and checks the file: the fresh store when there is none, kReadFailed
// when it cannot be read, kCorrupt unless it is an object with the integer
// "version" 1 and the arrays "entries" and "fingerprints". Hold LOCK.
Result<Json> load();

// Writes the store pretty-printed through write_private. Hold LOCK.
Result<void> save(const Json& store);

// {"version": 1, "fingerprints": [], "entries": []}.
Json empty();

// Under LOCK: load, run `change` on the store, save; the first failure is the
// answer and nothing after it runs (a failed change saves nothing).
Result<Json> with_store(const std::function<Result<Json>(Json& store)>& change);

// A copy of the first entry whose "id" is exactly `id`; kBadId unless `id` is
// 32 hexadecimal digits, kNotFound, or the load's failure.
Result<Json> create_history_get(const std::string& id);

// The owner-only crash-safe writer: the folder (made when missing) is closed
// to group and others, the bytes go to a fresh "<stem>.pending-<16 hex>"
// sibling made with mode 0600, are flushed, renamed over the target, and the
// folder is flushed so the rename itself survives a power cut. Any failure is
// kWriteFailed; a failed write leaves the earlier file whole.
Result<void> write_private(const std::filesystem::path& path, std::string_view bytes);

// Unix seconds, 0 before 1970.
std::int64_t now();

// 32 lower-case hexadecimal characters from the secure random generator.
std::string new_id();

// Exactly 32 ASCII hexadecimal digits, either case.
bool valid_id(std::string_view id);

// 46 bytes, "Qm" first, every character of the base58btc alphabet.
bool is_cid_v0(std::string_view text);

// "YYYY-MM-DD" with year 2000-2200, month 1-12, day 1-31 (no calendar check).
bool valid_ymd(std::string_view text);

// One free-text field of a JSON argument: absent for absent, null or a text
// that trims to nothing; the trimmed text; or the sentence made from `label`
// for a non-text, a control character (line breaks included) or more than
// `max` characters after trimming.
Result<std::optional<std::string>> clean_line(const Json* value, std::size_t max, std::string_view label);

// Removes `key` from the object; the object's last key takes its place.
void remove_key(Json& object, std::string_view key);

// ---------------------------------------------------------------------------
// Printouts ("printouts" in the data folder)

struct Printout {
  std::string id;  // the 32 hexadecimal digits after "certificate-", as written
  bool temporary;  // a writer's ".pending-" file
};

// The printout a file name stands for, or nothing.
std::optional<Printout> printout_name(std::string_view name);

// Whether the rest of a printout name after the id marks a file that can hold
// several entries' sheets or lists.
bool shared_tail(std::string_view rest);

// Removes the entry's printouts and every shared one; failures are ignored.
void remove_prints(const std::string& id);

// Removes "create-photos"/<id> of a well-formed id; failures are ignored.
void forget_photos(const std::string& id);

// ---------------------------------------------------------------------------
// Fingerprints

// The texts of the "fingerprints" list (other elements skipped), read under
// LOCK. Empty when the history cannot be loaded. Never fails.
std::set<std::string> fingerprint_set();

// Appends a CIDv0-shaped fingerprint once (the newest 20,000 are kept) and
// saves, also when it was listed already.
Result<void> remember_fingerprint(const std::string& fingerprint);

// Every CIDv0-shaped text in the bytes of a broken file, once each, in order.
std::vector<std::string> salvage_fingerprints(std::string_view bytes);

// ---------------------------------------------------------------------------
// Send states: "started", "sending", "sent-unknown", "brand-sent", "done".
// Each mark takes LOCK, loads, changes the first entry of that id and saves.

Result<void> mark_sending(const std::string& id, const std::string& step,
                          const std::vector<std::string>& names);
Result<void> mark_unknown(const std::string& id, const std::string& step,
                          const std::vector<std::string>& names);
Result<void> mark_not_sent(const std::string& id);
Result<void> mark_brand_sent(const std::string& id, const std::string& txid);
Result<void> mark_done(const std::string& id, const std::vector<std::string>& names, const std::string& txid);

// The "SENT_UNKNOWN_PENDING: " refusal while any entry is unresolved, the
// load's failure when the history cannot be read, or nothing.
std::optional<std::string> unknown_pending_error();

// "sending" or "sent-unknown".
bool is_unresolved(const Json& entry);

// A copy of the first unresolved entry of a loaded store.
std::optional<Json> unresolved_in(const Json& store);

// While no create step runs, every "sending" entry becomes "sent-unknown"
// with "interrupted"; true when one changed. The caller saves.
bool settle_interrupted(Json& store);

// Back to the status before the send ("started" or "brand-sent").
void restore_before_send(Json& entry);

// ---------------------------------------------------------------------------
// Entry commands

// The certificate and work details of an entry, cleaned for its kind.
Result<Json> clean_details(const Json& details, std::string_view kind);

Result<std::string> create_history_begin(const Json& entry);
Result<Json> create_history_details(const std::string& id, const Json& details);
// Every entry, newest "done_at" first; unfinished ones last, oldest first.
Result<Json> create_history_list();
Result<void> create_history_forget(const std::string& id);
// For a broken file: moves it aside and starts anew with what fingerprints
// can be salvaged; {"kept", "fingerprints"}.
Result<Json> create_history_restart();
// The fingerprint set ascending; [] when the history cannot be read.
Json create_fingerprints();

// ---------------------------------------------------------------------------
// The privacy tidy

// Clears the personal fields of entries done longer ago than the member-data
// retention period, settles sends cut off by a stopped program and removes
// orphan photo folders, old printouts and unfinished writes. `now` is the
// Unix time entries are judged by; file ages are read off the system clock.
void tidy(std::int64_t now);

// Runs tidy(clock()) on the blocking pool at once and then every `every`,
// until `stop`.
rt::Task<void> keep_tidy(std::chrono::milliseconds every, std::function<std::int64_t()> clock,
                         std::stop_token stop = {});

// The shell's history tidy task: keep_tidy every day on the system clock.
void start_tidy_task();

// The file calls of write_private go through `ops` (null: the system's);
// answers the one replaced. For tests.
file_ops::Ops* use_file_ops(file_ops::Ops* ops);

// Registers the seven history commands.
void register_commands(lib::Table& table);

// Registers only `create_fingerprints`.
void register_fingerprint_commands(lib::Table& table);

}  // namespace create_history
