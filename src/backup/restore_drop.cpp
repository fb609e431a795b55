/*
 * Checks a locked file by path, opens it with the owner's secret and, in a separate call, restores
 * from it. Both open and apply go through check_open, which ties a digest to the descriptor it was
 * read from; they compare digests to notice a file that changed between steps. open leaves one
 * Ticket in a mutex-guarded slot, and apply must take it out before doing anything else with the
 * restore. Work in other modules goes through a replaceable set of functions, Calls, copied at the
 * start of each flow. Two atomics shared by all openings count failures and hold back the next
 * try.
 */
#include "backup/restore_drop.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <utility>

#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include "backup/recover_apply.h"
#include "backup/recover_open.h"
#include "backup/recover_survey.h"
#include "backup/restore_lock.h"
#include "backup/walletfile.h"
#include "common/digest.h"
#include "common/json.h"
#include "common/secret.h"
#include "common/text.h"
#include "node/vezav.h"

namespace restore_drop {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPickFile = "백업 파일을 창에 끌어다 놓거나 파일 선택창에서 골라 주세요.";
constexpr std::string_view kNotOurName = "세이블윅 백업 파일(.ztlock · .swwallet)이 아니에요.";
constexpr std::string_view kCannotOpen = "그 파일을 열 수 없어요. 다시 놓아 주세요.";
constexpr std::string_view kNotRegular =
    "일반 파일이 아니에요(바로가기·폴더는 받지 않아요). 원래 백업 파일을 놓아 주세요.";
constexpr std::string_view kEmpty = "빈 파일이에요.";
constexpr std::string_view kTooBig = "백업 파일로 보기에는 너무 커요. 다른 파일을 놓아 주세요.";
constexpr std::string_view kUnreadable = "파일을 읽지 못했어요. 권한을 확인해 주세요.";
constexpr std::string_view kNotLockedFile = "잠근 백업 형식이 아니에요. 파일이 손상됐거나 다른 파일이에요.";
constexpr std::string_view kBackOffLead = "열쇠·암호를 여러 번 틀려서 잠시 기다려야 해요. ";
constexpr std::string_view kBackOffTail = "초 뒤에 다시 해 주세요.";
constexpr std::string_view kBadMode = "여는 방법이 올바르지 않아요.";
constexpr std::string_view kNeedSecret = "종이의 52글자 열쇠 또는 백업 암호를 넣어 주세요.";
// Not a sentence for the owner: open searches error texts for it. An error saying that another
// restore or import is busy has to keep these words, or the busy moment is counted as a failed
// secret.
constexpr std::string_view kUnderWay = "진행 중";
constexpr std::string_view kFreshNeedsSecret =
    "이 컴퓨터에는 아직 지갑이 없어서, 백업을 여는 종이의 52글자 열쇠나 백업 암호가 본인 확인이 돼요. 그 열쇠나 "
    "암호를 넣어 주세요.";
constexpr std::string_view kWalletAppeared =
    "백업을 연 뒤에 이 컴퓨터에 지갑이 생겨서 되살리지 않았어요. 아무것도 바꾸지 않았어요. 백업 파일을 다시 놓고 "
    "본인 확인부터 해 주세요.";
constexpr std::string_view kChangedWhileOpening =
    "확인하는 사이에 파일이 바뀌었어요. 아무것도 바꾸지 않았어요. 처음부터 다시 해 주세요.";
constexpr std::string_view kNothingToRestore = "이 백업에는 되돌릴 것이 없어요. 다른 백업을 놓아 주세요.";
constexpr std::string_view kNeedConfirm = "되살리기 전에 확인이 필요해요.";
constexpr std::string_view kNodeRunning =
    "레이븐 노드가 아직 켜져 있어요. 노드를 완전히 끈 뒤 다시 눌러 주세요. 아직 아무것도 바꾸지 않았어요.";
constexpr std::string_view kChangedSinceOpen =
    "확인한 뒤에 파일이 바뀌었어요. 아무것도 바꾸지 않았어요. 처음부터 다시 해 주세요.";
constexpr std::string_view kTicketStale = "확인한 지 오래돼서 다시 확인해야 해요. 처음부터 다시 해 주세요.";
constexpr std::string_view kNoTicket = "되살리기 준비가 없어요(이미 쓰였거나 취소됐어요). 처음부터 다시 해 주세요.";

// The first eight bytes a file of either kind must have. Its length is also what check_open passes
// to sum_file for the head it compares.
constexpr std::string_view kLockMagic = "ZTRLOCK1";

// Guards g_slot. It is held only for a move or reset, never across a co_await and never together
// with g_calls_mutex: take_ticket reads the clock before locking, and cancel_all unlocks before it
// fetches the calls.
std::mutex g_slot_mutex;
// At most one prepared restore exists at a time; a newer opening replaces it.
std::optional<Ticket> g_slot;

std::mutex g_calls_mutex;
// The caller holds g_calls_mutex while using the reference, since it points at the shared object
// itself. The first use fills it with the real calls.
Calls& calls_slot() {
  static Calls calls = real_calls();
  return calls;
}
// Answers a copy, so a flow can keep using it across suspensions without holding the lock, and a
// replacement made meanwhile does not change the functions it already holds.
Calls calls() {
  std::lock_guard lock(g_calls_mutex);
  return calls_slot();
}

// Overwrites a secret the command was given once the body is done with it,
// on every way out.
struct WipeOnExit {
  // Points at the caller's string, which must outlive the guard. Coroutine parameters do: they are
  // destroyed after the body's locals.
  std::string* text;
  ~WipeOnExit() { secret::wipe(*text); }
};

// Two lowercase digits a byte, high half first: 0xAF gives "af". Digests and ticket ids are
// compared as text, so the case must stay the same everywhere.
std::string hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

// Sixteen random bytes as 32 hex digits. If both sources fail the program ends, because a
// predictable id must not reach a ticket.
std::string fresh_id() {
  std::array<std::uint8_t, 16> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    // The system's generator failing is no reason to hand out a guessable id:
    // a second source, the one libc draws from the kernel.
    if (::getentropy(bytes.data(), bytes.size()) != 0) std::abort();
  }
  return hex(bytes);
}

std::string utc_day(std::uint64_t secs) {
  const auto t = static_cast<std::time_t>(secs);
  std::tm tm{};
  // A time past the calendar's years has no day to show.
  if (::gmtime_r(&t, &tm) == nullptr) return "";
  // Room for any year an int holds.
  char out[32];
  // tm_year counts from 1900 and tm_mon from 0, hence the two additions; the year is widened first
  // so that the sum cannot overflow an int. 86400 seconds gives "1970-01-02".
  std::snprintf(out, sizeof out, "%04lld-%02d-%02d", static_cast<long long>(tm.tm_year) + 1900, tm.tm_mon + 1,
                tm.tm_mday);
  return out;
}

// The length test comes first because the subtraction is unsigned and would wrap for a string
// shorter than the tail.
bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// The kind by the last path component's name, or nothing.
std::optional<Kind> kind_of(const fs::path& path) {
  // Only ASCII letters are lowered, so "A.ZTLOCK" matches while the Hangul ending is compared byte
  // for byte. The lengths below are bytes: ".잠김" is 1 + 3 + 3 = 7, the same as ".ztlock".
  const std::string name = text::ascii_lower(text::utf8_lossy(path.filename().string()));
  if (name.size() >= 9 && ends_with(name, ".swwallet")) return Kind::Wallet;
  if (name.size() >= 7 && (ends_with(name, ".ztlock") || ends_with(name, ".잠김"))) return Kind::Full;
  return std::nullopt;
}

std::string wait_sentence(std::int64_t secs) {
  return std::string(kBackOffLead) + std::to_string(secs) + std::string(kBackOffTail);
}

// The answer refers into obj or to one static null, so obj must outlive it; never pass a
// temporary. A missing member therefore reaches the window as null instead of throwing.
const Json& member_or_null(const Json& obj, const char* key) {
  static const Json kNull;
  if (!obj.is_object()) return kNull;
  const auto it = obj.find(key);
  return it == obj.end() ? kNull : *it;
}

// Reads the ticket, so it has to run before open moves the ticket into the slot. expires_in is the
// full life, which is right only for a ticket just made.
void common_tail(Json& answer, const Ticket& ticket, const std::string& verified_by) {
  answer["ticket"] = ticket.id;
  answer["kind"] = std::string(kind_text(ticket.kind));
  answer["verified_by"] = verified_by;
  answer["expires_in"] = kTicketLife;
}

// The file names the same kind and bytes as at the check before.
bool unchanged(const Result<Checked>& again, Kind kind, const std::string& digest) {
  // A check that fails outright also counts as a change, so a file deleted or made unreadable
  // meanwhile ends the flow the same way as one with other bytes.
  return again && again->record.kind == kind && again->record.digest == digest;
}

}  // namespace

std::string_view kind_text(Kind kind) {
  return kind == Kind::Wallet ? "wallet" : "full";
}

// The first four failures cost nothing; the fifth waits 30 seconds, then 60, 120, 240 and 480. The
// tenth would be 30 << 5 = 960 and is cut to 900, as is every later one; capping the doublings at
// 5 also keeps the shift in range.
std::int64_t wait_after(std::uint32_t n) {
  if (n < 5) return 0;
  const std::uint32_t doublings = std::min<std::uint32_t>(n - 5, 5);
  return std::min<std::int64_t>(30LL << doublings, 900);
}

// The tests run from cheap to costly: name, then lstat, then open, and only then the hash over the
// whole content. Each refusal has its own sentence, and no descriptor is kept after one.
Result<Checked> check_open(std::string_view raw) {
  const std::string_view trimmed = text::trim_white_space(raw);
  // A relative path is refused because it would depend on the program's current folder.
  if (trimmed.empty() || trimmed.front() != '/') return fail(std::string(kPickFile));
  const fs::path path{std::string(trimmed)};
  const auto kind = kind_of(path);
  if (!kind) return fail(std::string(kNotOurName));

  struct stat seen {};
  // lstat, not stat, so that a link is seen as a link and refused below instead of being judged by
  // its target.
  if (::lstat(path.c_str(), &seen) != 0) return fail(std::string(kCannotOpen));
  if (!S_ISREG(seen.st_mode)) return fail(std::string(kNotRegular));
  const std::uint64_t cap = *kind == Kind::Wallet ? kWalletCap : kFullCap;
  const auto length = static_cast<std::uint64_t>(seen.st_size);
  if (length == 0) return fail(std::string(kEmpty));
  if (length > cap) return fail(std::string(kTooBig));

  // Everything from here reads this one descriptor: a file swapped in at the
  // path later is not what gets hashed, unlocked or unpacked.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  // O_NOFOLLOW makes open fail with ELOOP if a link took the file's place after lstat, so the
  // owner reads the same sentence as for a link found at once. O_NONBLOCK keeps a pipe put there
  // from stalling the open.
  if (fd < 0) return fail(std::string(errno == ELOOP ? kNotRegular : kUnreadable));
  recover::restore_files::OpenFile file(fd);
  struct stat held {};
  if (::fstat(fd, &held) != 0) return fail(std::string(kUnreadable));
  // Device and inode together identify the file, so this confirms that the descriptor holds the
  // very file lstat looked at, not another one renamed into its place.
  if (!S_ISREG(held.st_mode) || held.st_dev != seen.st_dev || held.st_ino != seen.st_ino)
    return fail(std::string(kCannotOpen));

  // At most cap + 1 bytes, so a file that grows past its cap meanwhile is not read on and on.
  const auto hashed = digest::sum_file(fd, cap + 1, kLockMagic.size());
  if (!hashed) return fail(std::string(kUnreadable));
  if (hashed->size == 0) return fail(std::string(kEmpty));
  // The length test above used the size before reading; this one uses the bytes really read. A
  // wallet file of 268435456 bytes passes, while one that grew stops at 268435457 and is refused.
  if (hashed->size > cap) return fail(std::string(kTooBig));
  if (hashed->head != kLockMagic) return fail(std::string(kNotLockedFile));

  Checked out;
  out.record.kind = *kind;
  out.record.path = path;
  out.record.size = hashed->size;
  out.record.digest = hex(hashed->sha256);
  out.record.modified = seen.st_mtime > 0 ? static_cast<std::uint64_t>(seen.st_mtime) : 0;
  out.file = std::move(file);
  return out;
}

// The same check for a caller that needs only the facts: the descriptor is let go here, so whoever
// goes on to read the content must use check_open.
Result<FileRecord> check_file(std::string_view path) {
  auto checked = check_open(path);
  if (!checked) return std::unexpected(std::move(checked.error()));
  return std::move(checked->record);
}

// Taking empties the slot under the lock, so of two calls with the same id only one gets the
// ticket. A wrong id leaves the held ticket alone.
Result<Ticket> take_ticket(std::string_view id) {
  const std::int64_t now = calls().now();
  std::lock_guard lock(g_slot_mutex);
  if (!g_slot || g_slot->id != id) return fail(std::string(kNoTicket));
  // The last second is excluded: a ticket made at 1000 expires at 1600, works at 1599 and is
  // refused at 1600.
  if (now >= g_slot->expires) {
    g_slot.reset();
    return fail(std::string(kTicketStale));
  }
  Ticket taken = std::move(*g_slot);
  g_slot.reset();
  return taken;
}

void put_back(Ticket ticket) {
  std::lock_guard lock(g_slot_mutex);
  g_slot = std::move(ticket);
}

Json cancel_all() {
  bool had = false;
  {
    std::lock_guard lock(g_slot_mutex);
    had = g_slot.has_value();
    g_slot.reset();
  }
  // Outside the slot's lock, since the cleanup removes files and would keep other ticket calls
  // waiting.
  const Calls c = calls();
  c.import_cancel();
  c.cleanup();
  Json answer = Json::object();
  answer["ok"] = true;
  answer["had"] = had;
  return answer;
}

// Changes nothing and issues no ticket. open repeats the whole check, so nothing answered here is
// relied on later.
Result<Json> inspect(std::string_view path) {
  auto record = check_file(path);
  if (!record) return std::unexpected(std::move(record.error()));
  Json answer = Json::object();
  answer["kind"] = std::string(kind_text(record->kind));
  answer["name"] = text::path_text(record->path.filename());
  answer["path"] = text::path_text(record->path);
  answer["size"] = record->size;
  answer["modified"] = record->modified;
  answer["day"] = utc_day(record->modified);
  answer["scope"] = record->kind == Kind::Full ? "wallet_and_shop" : "wallet_only";
  return answer;
}

// The order matters: waiting time, mode, file, owner proof, and only then the secret. Refusals
// before the secret is tried neither count as failures nor lengthen the wait.
rt::Task<Result<Json>> open(std::string path, std::string mode, std::string secret, std::string wallet_pass,
                            std::string words_pass) {
  WipeOnExit wipe_secret{&secret};
  WipeOnExit wipe_pass{&wallet_pass};
  WipeOnExit wipe_words_pass{&words_pass};
  const Calls c = calls();
  // With KEY_NEXT at 1030 and the clock at 1012 the owner is told 18 seconds.
  if (const std::int64_t left = KEY_NEXT.load() - c.now(); left > 0) co_return fail(wait_sentence(left));
  if (mode != "pass" && mode != "key") co_return fail(std::string(kBadMode));

  auto checking = [&path] { return check_open(path); };
  auto checked = co_await rt::blocking(std::move(checking));
  if (!checked) co_return std::unexpected(std::move(checked.error()));
  const Kind kind = checked->record.kind;
  const std::string first_digest = checked->record.digest;

  // The owner check counts its own wrong pass phrases; the back-off here is
  // for secrets that do not open the file.
  auto proving = c.reauth(std::move(wallet_pass), std::move(words_pass));
  auto verified_by = co_await std::move(proving);
  if (!verified_by) co_return std::unexpected(std::move(verified_by.error()));
  // With nothing on this computer to protect, the file's own secret is the
  // proof: one typed here, never this computer's key opening its own backup.
  const bool fresh = *verified_by == "fresh";
  if (fresh && secret.empty()) co_return fail(std::string(kFreshNeedsSecret));

  Json answer = Json::object();
  std::vector<std::string> keys;
  std::optional<std::string> import_id;
  // A placeholder that both branches overwrite; its empty error is never answered.
  Result<Json> opened = fail(std::string());
  if (kind == Kind::Full) {
    // An empty secret goes through for a full backup, because this computer's backup key may open
    // it. The captures refer to this coroutine's frame, which stays alive while the work is
    // awaited.
    auto surveying = [&c, &checked, &secret] { return c.survey(*checked, secret); };
    opened = co_await rt::blocking(std::move(surveying));
  } else {
    // Returns before anything is tried, so a forgotten secret does not count as a failure.
    if (secret.empty()) co_return fail(std::string(kNeedSecret));
    auto preparing = [&c, &checked, &mode, &secret] { return c.import_prepare(*checked, mode, secret); };
    opened = co_await rt::blocking(std::move(preparing));
  }
  if (!opened) {
    if (opened.error().find(kUnderWay) == std::string::npos) {
      // fetch_add answers the old count, hence the + 1. A fifth failure at 1000 sets KEY_NEXT to
      // 1030; the first four set it to the present second, which holds nobody back.
      const std::uint32_t n = KEY_FAILS.fetch_add(1) + 1;
      KEY_NEXT.store(c.now() + wait_after(n));
    }
    co_return std::unexpected(std::move(opened.error()));
  }
  // Reset as soon as the file has opened; the refusals further down say nothing about the secret
  // and leave the count at zero.
  KEY_FAILS.store(0, std::memory_order_release);
  KEY_NEXT.store(0);

  if (kind == Kind::Full) {
    const Json& items = member_or_null(*opened, "items");
    if (items.is_array())
      for (const auto& item : items) {
        // These keys go into the ticket and are what apply later asks to have restored, so the
        // restore covers the rows the owner was shown.
        const Json& key = member_or_null(item, "key");
        if (key.is_string()) keys.push_back(key.get<std::string>());
      }
    answer["items"] = items;
    answer["day"] = member_or_null(*opened, "day");
    answer["empty"] = member_or_null(*opened, "empty");
    answer["note"] = member_or_null(*opened, "note");
  } else {
    const Json& id = member_or_null(*opened, "id");
    if (id.is_string()) import_id = id.get<std::string>();
    keys.emplace_back("wallet");
    answer["fingerprint"] = member_or_null(*opened, "fingerprint");
    answer["size"] = member_or_null(*opened, "size");
    answer["same_as_current"] = member_or_null(*opened, "same_as_current");
    // Shaped like survey_opened's wallet row, without its detail, so both kinds answer with an
    // items list.
    Json item = Json::object();
    item["key"] = "wallet";
    item["what"] = "지갑";
    item["why"] = "잔액과 자산의 열쇠입니다";
    Json items = Json::array();
    items.push_back(std::move(item));
    answer["items"] = std::move(items);
  }

  // The ticket keeps a path and a digest, not the descriptor, so the path must still lead to the
  // bytes that were just opened.
  auto rechecking = [&path] { return check_open(path); };
  auto again = co_await rt::blocking(std::move(rechecking));
  if (!unchanged(again, kind, first_digest)) {
    // cancel_all rather than the cleanup alone: a wallet import may be prepared by now, and a
    // ticket from an earlier opening goes too.
    auto cancelling = [] { return cancel_all(); };
    (void)co_await rt::blocking(std::move(cancelling));
    co_return fail(std::string(kChangedWhileOpening));
  }
  // Only a full backup can get here, since a wallet file always adds its one key.
  if (keys.empty()) {
    auto tidying = [&c] { c.cleanup(); };
    co_await rt::blocking(std::move(tidying));
    co_return fail(std::string(kNothingToRestore));
  }

  Ticket ticket;
  ticket.id = fresh_id();
  ticket.path = checked->record.path;
  ticket.digest = first_digest;
  ticket.import_id = std::move(import_id);
  ticket.keys = std::move(keys);
  ticket.expires = c.now() + kTicketLife;
  ticket.kind = kind;
  ticket.fresh = fresh;
  common_tail(answer, ticket, *verified_by);
  put_back(std::move(ticket));
  co_return answer;
}

// A ticket is good for one try: only a running node puts it back. Any other refusal or failure
// after it is taken means opening the file again.
rt::Task<Result<Json>> apply(std::string ticket_id, std::string secret, bool confirmed) {
  WipeOnExit wipe_secret{&secret};
  // Tested before the ticket is taken, so an unconfirmed call does not use it up.
  if (!confirmed) co_return fail(std::string(kNeedConfirm));
  auto taken = take_ticket(ticket_id);
  if (!taken) co_return std::unexpected(std::move(taken.error()));
  Ticket ticket = std::move(*taken);
  const Calls c = calls();

  auto asking = c.node_answers();
  const bool node_up = co_await std::move(asking);
  if (node_up) {
    // Goes back with its old expiry, so the owner can stop the node and press again within what
    // remains of the ten minutes.
    put_back(std::move(ticket));
    co_return fail(std::string(kNodeRunning));
  }
  if (ticket.fresh) {
    // A node started and stopped since the opening may have made a wallet,
    // which the opening's proof did not cover.
    auto looking = [&c] { return c.wallet_here(); };
    if (co_await rt::blocking(std::move(looking))) {
      auto cancelling = [] { return cancel_all(); };
      (void)co_await rt::blocking(std::move(cancelling));
      co_return fail(std::string(kWalletAppeared));
    }
  }

  const std::string path = ticket.path.string();
  auto checking = [&path] { return check_open(path); };
  // This opens a new descriptor and hashes again; the restore below then reads through it, so the
  // digest compared here belongs to the bytes handed over.
  auto again = co_await rt::blocking(std::move(checking));
  if (!unchanged(again, ticket.kind, ticket.digest)) {
    auto cancelling = [] { return cancel_all(); };
    (void)co_await rt::blocking(std::move(cancelling));
    co_return fail(std::string(kChangedSinceOpen));
  }

  // A wallet file was already prepared at opening, so its id is enough and the secret goes unused.
  // A full backup needs the secret again to be unlocked from the new descriptor.
  if (ticket.kind == Kind::Wallet) {
    auto importing = c.import_apply(ticket.import_id.value_or(std::string()));
    auto answer = co_await std::move(importing);
    co_return answer;
  }
  auto restoring = c.restore(*again, std::move(ticket.keys), std::move(secret));
  auto answer = co_await std::move(restoring);
  co_return answer;
}

Calls real_calls() {
  Calls c;
  c.now = [] {
    // A clock set before 1970 reads as 0, so the sums and comparisons made with this time never
    // start from a negative one.
    const auto secs =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    return secs < 0 ? std::int64_t{0} : static_cast<std::int64_t>(secs);
  };
  c.node_answers = []() -> rt::Task<bool> {
    auto asked = co_await vezav::call_rpc("getblockchaininfo", Json::array());
    co_return asked.has_value();
  };
  c.reauth = [](std::string pass, std::string words_pass) -> rt::Task<Result<std::string>> {
    auto proving = walletfile::reauth_for_restore(std::move(pass), std::move(words_pass), walletfile::Fresh::taken);
    auto answer = co_await std::move(proving);
    co_return answer;
  };
  c.wallet_here = [] { return walletfile::node_wallet_here(); };
  // The survey of the bytes of this descriptor, under the restore admission
  // the survey holds for its whole run.
  c.survey = [](const Checked& file, const std::string& secret) -> Result<Json> {
    // Held until the survey is finished, because survey_opened reads the scratch folder that
    // unpack_file filled and both expect their caller to hold the admission.
    auto operation = recover::RestoreOperation::begin();
    if (!operation) return std::unexpected(std::move(operation.error()));
    auto opened = recover::unpack_file(file.file, file.record.path, secret);
    if (!opened) return std::unexpected(std::move(opened.error()));
    return recover::survey_opened(text::path_text(file.record.path), *opened);
  };
  c.import_prepare = [](const Checked& file, const std::string& mode, const std::string& secret) {
    return walletfile::wallet_import_prepare_fd(file.file.fd(), mode, secret);
  };
  // The coroutine keeps only a reference to file, so the caller must hold the Checked until the
  // task is done, as apply does by awaiting it. keys and secret are its own, and it needs its own
  // guard because the one in apply watches only the string that was moved from.
  c.restore = [](const Checked& file, std::vector<std::string> keys,
                 std::string secret) -> rt::Task<Result<Json>> {
    WipeOnExit wipe_secret{&secret};
    auto restoring = [&file, &keys, &secret] {
      return recover::restore_apply_opened(file.file, file.record.path, keys, secret);
    };
    auto answer = co_await rt::blocking(std::move(restoring));
    co_return answer;
  };
  c.import_apply = [](std::string id) -> rt::Task<Result<Json>> {
    auto applying = walletfile::wallet_import_apply(std::move(id), true);
    auto answer = co_await std::move(applying);
    co_return answer;
  };
  c.import_cancel = [] { (void)walletfile::wallet_import_cancel(); };
  c.cleanup = [] { recover::청소(); };
  return c;
}

// A flow already running keeps its own copy of the old calls, except for cancel_all, which fetches
// the calls afresh each time.
Calls use_calls(Calls replacement) {
  std::lock_guard lock(g_calls_mutex);
  return std::exchange(calls_slot(), std::move(replacement));
}

// open and apply are tasks because they await the owner check, the node and the restore; inspect
// and cancel await nothing and stay synchronous.
void register_commands(lib::Table& t) {
  // Inspect hashes up to 4 GiB: off the window thread.
  t.sync_blocking("restore_drop_inspect", {"path"}, [](std::string path) { return inspect(path); });
  t.task("restore_drop_open", {"path", "mode", "secret", "walletPass", "wordsPass"},
         [](std::string path, std::string mode, std::string&& secret, std::string&& wallet_pass,
            std::optional<std::string> words_pass) -> rt::Task<Result<Json>> {
           // A missing wordsPass becomes the empty string, the same as open's default.
           std::string typed_words_pass = words_pass ? std::move(*words_pass) : std::string();
           auto opening = open(std::move(path), std::move(mode), std::move(secret), std::move(wallet_pass),
                               std::move(typed_words_pass));
           auto answer = co_await std::move(opening);
           co_return answer;
         });
  t.task("restore_drop_apply", {"ticket", "secret", "confirmed"},
         [](std::string ticket, std::string&& secret, bool confirmed) -> rt::Task<Result<Json>> {
           auto applying = apply(std::move(ticket), std::move(secret), confirmed);
           auto answer = co_await std::move(applying);
           co_return answer;
         });
  // Cancelling removes opened files: off the window thread too.
  t.sync_blocking("restore_drop_cancel", {}, [] { return Result<Json>(cancel_all()); });
}

}  // namespace restore_drop
