// The member book: "passes.json" in the data folder, {"passes": [...]}, one
// free-form object per member pass, named by the member's number on the chain
// ("GYM/M#GM7C") or a ticket's code in its "asset". Every change but a
// check-in takes the whole list, changes it and writes it whole, under
// STORE_LOCK. The parsed
// book is kept in memory between uses and read again only when the file
// changed (another program, a restore, a hand); a change's book is kept only
// once the file holds it.
//
// Check-ins do not rewrite the book: once the book is big enough that a
// rewrite costs (JournalPolicy), each visit is one line appended and flushed
// to "passes.json.visits" beside it, and every reader sees the passes with
// those visits merged in, exactly as a rewrite would have left them. The
// journal names the book it extends by the book's "generation" (a book
// without one is generation 0, which no journal names): a journal of another
// generation (a restored or replaced book) is ignored. Every whole write of
// the book folds the journal in: the book with generation + 1, then a new
// empty journal; a journal grown past its bound is folded on the blocking
// pool.
//
// What the book promises:
// - A save replaces the file through a flushed temporary (mode 0600) and a
//   rename, keeping the earlier book as "passes.json.bak" (the earlier file
//   itself, under a second name, so its bytes are not written again): a cut
//   at any point leaves the old book or the new one whole, never an empty one.
// - A book that is there but cannot be read is never taken for an empty one
//   by a writer: the change is refused, the damaged file moved aside
//   ("passes.json.damaged-<unix seconds>") and nothing written over it. Views
//   (`load`) show such a book as empty.
// - Removing personal data (a member, the clean-up) rewrites the backup copy too.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "assets/member_privacy.h"
#include "common/core.h"
#include "community/pass_view.h"
#include "shell/rt.h"

namespace file_ops {
class Ops;
}
namespace lib {
class Table;
}

namespace pass {

inline constexpr std::string_view kFileName = "passes.json";
inline constexpr std::string_view kSaveFailed = "저장하지 못했습니다: ";
inline constexpr std::string_view kBookUnreadable = "회원 장부를 읽지 못했습니다.";
inline constexpr std::string_view kPolicyUnavailable =
    "MEMBER_POLICY_UNAVAILABLE: 회원 정보 설정을 읽지 못했어요. 설정 → 회원 정보에서 다시 저장한 뒤 해 "
    "주세요.";
inline constexpr std::string_view kConsentStale =
    "CONSENT_VERSION_STALE: 동의 내용이 바뀌었어요. 다시 읽고 동의해 주세요.";
inline constexpr std::string_view kBadExtra = "추가 항목을 확인해 주세요.";
inline constexpr std::string_view kControlChars = "이름과 전화번호에는 제어문자를 넣을 수 없습니다.";
inline constexpr std::string_view kInfoOff =
    "MEMBER_INFO_OFF: 이 가게는 회원 정보를 받지 않습니다(설정 → 회원 정보).";
inline constexpr std::string_view kNoDigits = "전화번호의 숫자를 적어 주세요.";
inline constexpr std::string_view kBadPhone = "전화번호를 확인해 주세요.";
inline constexpr std::string_view kFieldOff =
    "MEMBER_FIELD_OFF: 이 가게 설정으로는 생년·성별·비상 연락처를 받지 않아요(설정 → 회원 정보에서 "
    "「이름·전화 "
    "전체」일 때만).";
inline constexpr std::string_view kConsentRequired =
    "CONSENT_REQUIRED: 새로 적는 개인정보가 있어요. 회원에게 동의를 받았는지 확인해 주세요.";
inline constexpr std::string_view kNameRequired = "이름이 필요합니다.";
inline constexpr std::string_view kNotMember = "NOT_MEMBER: 회원이 아닌 표입니다.";
inline constexpr std::string_view kRedacted = "MEMBER_REDACTED: 이미 정보가 지워진 회원입니다.";
inline constexpr std::string_view kAlreadyMember = "이미 회원으로 등록된 표입니다.";
inline constexpr std::string_view kQueryInvalid = "QUERY_INVALID: 검색어와 분류·상태 조건을 확인해 주세요.";
inline constexpr std::string_view kRestoreNote = "장부 복구 — 이름과 기간을 다시 넣어 주세요";

// Serialises every change of the book. Taken after member_privacy::GROUPS_LOCK
// and before ticket::LOCK, never in another order.
extern std::mutex STORE_LOCK;

// --- The store ---------------------------------------------------------------

inline constexpr std::string_view kVisitsFileName = "passes.json.visits";

// The passes (a JSON array); empty when the file is missing, unreadable or damaged.
Json load();

// The book as readers see it, without a copy: the file's passes, each with
// the visits of the journal merged in. Immutable: a change makes a new one.
class Book {
 public:
  using Overlay = std::unordered_map<std::size_t, std::shared_ptr<const Json>>;
  Book();  // no passes
  Book(std::shared_ptr<const Json> passes, std::shared_ptr<const Overlay> overlay);
  std::size_t size() const { return passes_->size(); }
  const Json& operator[](std::size_t i) const {
    if (!overlay_->empty())
      if (auto it = overlay_->find(i); it != overlay_->end()) return *it->second;
    return (*passes_)[i];
  }
  // The first pass of the asset; null when none has it.
  const Json* find(const std::string& asset) const;
  // A copy of the whole list.
  Json whole() const;

 private:
  std::shared_ptr<const Json> passes_;
  std::shared_ptr<const Overlay> overlay_;
};
Book book();

// The same without a copy: the book as it stands now, which no change alters
// (a change puts in a new one).
std::shared_ptr<const Json> snapshot();

// The passes for a change; the caller holds STORE_LOCK. A missing file is an
// empty book; a file that cannot be read is refused with kBookUnreadable, and
// one that is not {"passes": [...]} is moved aside first.
Result<Json> load_for_change();

// Replaces "passes.json" with {"passes": passes}, the earlier book kept as
// "passes.json.bak" (unless it was not a readable book). kSaveFailed and the
// system's description on failure; the book on disk is then unchanged.
Result<void> save(const Json& passes);
Result<void> save(Json&& passes);

// What a check-in changes on a pass: a punch pass's new "visits_used", the
// time appended to "visits" (the newest kVisitsKept kept) and "updated".
struct Visit {
  std::int64_t at = 0;
  std::optional<std::int64_t> visits_used;
};
void apply_visit(Json& pass, const Visit& visit);

// One visit of the member of `asset`, under STORE_LOCK (taken here): `plan`
// sees the pass as readers do and answers the visit or a refusal (which
// writes nothing). The visit goes to the journal, or into a whole write when
// the book is small or has no journal of its generation yet. Answers the pass
// after the visit; kNotRegistered, kBookUnreadable or kSaveFailed otherwise.
Result<Json> record_visit(const std::string& asset, const std::function<Result<Visit>(const Json& pass)>& plan);

// Writes the journal's visits into the book (a whole write) when it holds any.
Result<void> fold_visits();

// When the journal is used and folded. Defaults: books from 1 MiB; a fold
// once 2,000 visits or 256 KiB are waiting.
struct JournalPolicy {
  std::size_t from_book_bytes = std::size_t{1} << 20;
  std::size_t fold_lines = 2'000;
  std::size_t fold_bytes = std::size_t{256} << 10;
};
// Puts in a policy; answers the one it replaces. For tests and measurements.
JournalPolicy use_journal_policy(const JournalPolicy& policy);

// Replaces "passes.json.bak" with {"passes": passes}; the system's description on failure.
Result<void> rewrite_backup(const Json& passes);

// Puts in the file calls the book's writers make (nullptr: the system's);
// answers the one it replaces. For tests.
file_ops::Ops* use_file_ops(file_ops::Ops* ops);

// --- Member numbers ----------------------------------------------------------

// The root trimmed, its trailing "/" dropped, upper-cased.
std::string normalised_root(std::string_view root);

// The root, "/M#" and a four-character code hashed from the seed's bytes.
std::string member_number(std::string_view root, std::string_view seed);

// {"numbers": [{"asset", "sold"}], "count"}: member numbers under the root on
// the chain that no named pass uses; "sold" when this wallet no longer holds
// it. Node failures count as empty answers.
rt::Task<Json> unclaimed_numbers(std::string root);

// Adds a pass for each member number under the root that the wallet holds and
// the book lacks; {"found", "restored", "today"}.
rt::Task<Result<Json>> rebuild_members(std::string root, std::int64_t now);

// --- Saving members under the privacy policy ---------------------------------

// The policy, or kPolicyUnavailable.
Result<member_privacy::Policy> member_policy();

struct MemberPlan {
  std::string name;             // trimmed
  std::string phone;            // as the level keeps it
  std::optional<Json> changes;  // keys to set in "extra", or nothing to change
};

// What a save may write of a member under the level, with the consent
// recorded; refuses what the level or a missing consent does not allow.
// Reads and writes nothing; `clock` stands for the program's clock.
Result<MemberPlan> plan_member(const Json* stored, std::string_view name, std::string_view phone,
                               const Json* extra, bool consent,
                               const std::optional<std::string>& consent_version, std::string_view level,
                               std::optional<std::int64_t> clock = std::nullopt);

struct MemberFields {
  std::string asset, name, phone, kind;
  std::int64_t expires = 0, visits_total = 0;
  std::string note;
  std::int64_t now = 0;
};

// Rebuilds the pass of `fields.asset` from its known keys and the fields,
// moving it to the end of the book. kNameRequired for a blank name.
Result<void> put_member(Json& book, const MemberFields& fields, const std::optional<Json>& changes);

Result<void> member_save(const MemberFields& fields, const Json* extra, bool consent,
                         const std::optional<std::string>& consent_version);

// The checks of a save of a new member, before its number is issued.
Result<void> member_save_precheck(std::string_view name, std::string_view phone, const Json* extra,
                                  bool consent, const std::optional<std::string>& consent_version);

// Drops every pass of the asset (none is no error), rewrites the backup, then
// drops the member's openings from the door log; a log that cannot be
// cleaned is reported after the removal.
Result<void> remove_member(const std::string& asset);
inline constexpr std::string_view kRemovedButLogKept = "회원은 지웠지만 출입 기록에서 지우지 못했습니다: ";

// --- Groups on passes ---------------------------------------------------------

using Rename = std::pair<std::string, std::string>;

// Renames and prunes every member's groups to the catalogue, saves the book,
// then replaces "member_groups.json" with `to_write` (the earlier one kept as
// "member_groups.json.bak"). The caller holds GROUPS_LOCK.
Result<void> reconcile_member_groups(const std::vector<std::string>& catalogue,
                                     const std::vector<Rename>& renames,
                                     const std::vector<std::string>& to_write);

// {"code", "groups"}: the member's groups replaced by the cleaned list.
Result<Json> assign_groups(const std::string& asset, const std::vector<std::string>& groups);
Result<Json> member_groups_assign(std::string asset, std::vector<std::string> groups);

struct FirstMemo {
  std::string author, text;
};

// Adds the pass unless one of that asset exists, with its groups and first memo.
Result<void> insert_member_if_absent(const MemberFields& fields, const std::optional<Json>& changes,
                                     const std::optional<FirstMemo>& memo,
                                     const std::vector<std::string>& groups);

// {"results": [...], "more"}: at most 30 unredacted members matching the query,
// group and status, newest first.
Result<Json> search_members(const std::string& query, const std::optional<std::string>& group,
                            const std::optional<std::string>& status, std::int64_t now);

// --- Redaction ---------------------------------------------------------------

// Removes the personal data of every pass whose retention is over; answers how
// many this call redacted.
Result<std::uint64_t> redact_expired_members(std::int64_t now, std::uint32_t retention_months);

// Registers member_number, unclaimed_numbers, rebuild_members, member_save,
// member_save_precheck, remove_member and member_groups_assign, and the
// commands of the passes' daily use (register_visit_commands).
void register_commands(lib::Table& table);

}  // namespace pass
