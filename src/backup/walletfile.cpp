#include "backup/walletfile.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <mutex>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include "backup/backup_storage.h"
#include "backup/lockbox.h"
#include "backup/recover_apply.h"
#include "backup/recover_card.h"
#include "backup/restore_files.h"
#include "backup/restore_lock.h"
#include "backup/words_restore.h"
#include "common/atomic_file.h"
#include "common/file_name.h"
#include "common/json.h"
#include "common/secret.h"
#include "common/text.h"
#include "host/paths.h"
#include "node/vezav.h"
#include "shop/shop.h"
#include "wallet/identity.h"
#include "wallet/send.h"
#include "wallet/wallet.h"

namespace walletfile {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kWaitLead = "여러 번 틀려서 잠시 기다려야 해요. ";
constexpr std::string_view kWaitTail = "초 뒤에 다시 해 주세요.";
constexpr std::string_view kCannotCheck =
    "노드가 꺼져 있고 백업 암호도 정해져 있지 않아 지갑 암호를 확인할 수 없어요. 노드를 켠 뒤 다시 해 "
    "주세요(되살리기 직전에 끄시면 돼요).";
constexpr std::string_view kDamagedNoNode =
    "노드가 꺼져 있고 백업 암호 파일이 손상되어 본인 확인을 할 수 없어요. 노드를 켠 뒤 다시 해 주세요.";
constexpr std::string_view kBadImportMode = "여는 방법이 올바르지 않아요.";
constexpr std::string_view kEmptyWallet = "지갑 파일 안에 지갑이 비어 있어요. 다른 파일을 골라 주세요.";
constexpr std::string_view kStagingFailed = "지갑 파일을 풀어 둘 자리를 만들지 못했어요: ";
constexpr std::string_view kNoImport =
    "지갑 파일 준비가 없어요(이미 쓰였거나 취소됐어요). 처음부터 다시 해 주세요.";
constexpr std::string_view kNeedConfirm = "되살리기 전에 확인이 필요해요.";
constexpr std::string_view kWalletName = "wallet.dat";
constexpr std::string_view kEmptyCopy = "지갑 복사본이 비어 있어 내보내지 않았어요. 노드를 확인한 뒤 다시 해 주세요.";
constexpr std::string_view kReopenDiffers = "잠근 지갑 파일을 다시 열어 보니 원본과 달라 내보내지 않았어요.";
constexpr std::string_view kPlainRefused =
    "지갑에 암호가 없어 그대로 복사하면 파일을 가진 누구나 돈을 쓸 수 있어요. 지갑 암호를 먼저 정하거나 잠근 지갑 "
    "파일로 내보내 주세요.";
constexpr std::string_view kWriteFailed = "파일을 쓰지 못했습니다: ";
constexpr std::string_view kWholePath = "저장할 곳의 전체 경로가 필요합니다";
constexpr std::string_view kSheetSay = "브라우저에서 열었습니다. Ctrl+P 를 누르면 인쇄됩니다. 이 파일은 2분 뒤 지워집니다.";
constexpr std::string_view kLockedSuffix = ".swwallet";
constexpr std::string_view kNotesFile = "wallet-file.json";
constexpr std::size_t kNotesMost = 64 * 1024;

// The import that prepare made and apply will use.
struct Prepared {
  std::string id;
  fs::path folder;
};
std::mutex g_prepared_mutex;
std::optional<Prepared> g_prepared;

// One wallet-file task at a time: export, core copy, key sheet, prepare and
// apply.
std::atomic<bool> g_busy{false};

class BusyHold {
 public:
  static std::optional<BusyHold> take() {
    bool expected = false;
    if (!g_busy.compare_exchange_strong(expected, true)) return std::nullopt;
    return BusyHold();
  }
  BusyHold(BusyHold&& o) noexcept : owns_(std::exchange(o.owns_, false)) {}
  BusyHold& operator=(BusyHold&&) = delete;
  ~BusyHold() {
    if (owns_) g_busy.store(false, std::memory_order_release);
  }

 private:
  BusyHold() = default;
  bool owns_ = true;
};

std::int64_t now_secs() {
  const auto secs =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return secs < 0 ? 0 : static_cast<std::int64_t>(secs);
}

std::optional<std::string> waiting_refusal() {
  if (const std::int64_t left = NEXT_TRY.load() - now_secs(); left > 0)
    return std::string(kWaitLead) + std::to_string(left) + std::string(kWaitTail);
  return std::nullopt;
}

std::string hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

fs::path staging_root() {
  return paths::app_dir() / kStagingFolder;
}

void remove_all_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
}

// The SHA-256 of the regular file at `path` (a final link is not followed),
// or nothing.
std::optional<std::string> digest_of(const fs::path& path) {
  auto file = recover::restore_files::regular_file(path);
  if (!file) return std::nullopt;
  auto sum = recover::restore_files::hash(*file);
  if (!sum) return std::nullopt;
  return hex(*sum);
}

// ---- notes of the last exports ("wallet-file.json") ----

fs::path notes_path() {
  return paths::app_dir() / kNotesFile;
}

// The notes, or an empty object when there are none or they do not read.
Json read_notes() {
  std::ifstream in(notes_path(), std::ios::binary);
  if (!in) return Json::object();
  std::string text(kNotesMost + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  const auto got = static_cast<std::size_t>(in.gcount());
  if (got > kNotesMost) return Json::object();
  text.resize(got);
  Json notes = Json::parse(text, nullptr, false);
  return notes.is_object() ? notes : Json::object();
}

// A note is a convenience for the status card: failing to write it does not
// undo an export that is already published.
void note_export(std::string_view which, const Json& what) {
  Json notes = read_notes();
  notes[std::string(which)] = what;
  (void)atomic_file::write(notes_path(), notes.dump(1) + "\n", 0600);
}

Json note_or_null(const Json& notes, const char* key) {
  const auto it = notes.find(key);
  return it != notes.end() && it->is_object() ? *it : Json(nullptr);
}

// ---- export ----

// The node's plain copies wait to be sealed in a private folder of the data
// folder, never beside the destination: a destination is a stick or a cloud
// folder that anyone may carry off, and a copy left there by a crash would be
// the whole wallet in the clear.
constexpr std::string_view kCopiesFolder = "wallet-export";

fs::path copies_root() {
  return paths::app_dir() / kCopiesFolder;
}

// Overwrites a regular file with zeros, flushes that, and removes it, so the
// plain bytes do not wait in free space for whoever reads the disk next. A
// link is removed, never followed.
void wipe_file(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
      static const std::array<char, 64 * 1024> kZeros{};
      off_t at = 0;
      while (at < st.st_size) {
        const auto want = static_cast<std::size_t>(std::min<off_t>(st.st_size - at, kZeros.size()));
        const ssize_t n = ::pwrite(fd, kZeros.data(), want, at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        at += n;
      }
      (void)::fsync(fd);
    }
    ::close(fd);
  }
  std::error_code ec;
  fs::remove(file, ec);
}

// Wipes every regular file under `dir` (links are not followed), then
// removes the folder. Anything but a folder at `dir` is only removed: a link
// there must not lead the wipe into another folder.
void wipe_tree(const fs::path& dir) {
  std::error_code ec;
  if (fs::symlink_status(dir, ec).type() != fs::file_type::directory) {
    fs::remove(dir, ec);
    return;
  }
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code kind;
    if (it->symlink_status(kind).type() == fs::file_type::regular) wipe_file(it->path());
  }
  remove_all_quietly(dir);
}

// A fresh workspace in the copies folder (0700). Exports run one at a time,
// so whatever is in the folder already is a copy a crash left: it goes first.
Result<backup_storage::Workspace> make_copy_workspace() {
  const fs::path root = copies_root();
  wipe_tree(root);
  if (auto made = atomic_file::make_dirs(root); !made)
    return fail(std::string(kWriteFailed) + made.error().message());
  return backup_storage::Workspace::make(root);
}

// Where an export goes: an absolute file path, `suffix` appended when the
// name does not end with it.
Result<fs::path> export_target(const std::string& path, std::string_view suffix) {
  fs::path target(path);
  if (path.empty() || !target.is_absolute() || !target.has_filename())
    return fail(std::string(kWriteFailed) + std::string(kWholePath));
  if (file_name::has_control(path)) return fail(std::string(file_name::kHasControl));
  if (!suffix.empty() && !target.filename().string().ends_with(suffix)) target += std::string(suffix);
  return target;
}

// The node's copy in the workspace: a regular, non-empty file. Its size.
Result<std::uint64_t> copy_size(const fs::path& copy) {
  struct stat st {};
  if (::lstat(copy.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0)
    return fail(std::string(kEmptyCopy));
  return static_cast<std::uint64_t>(st.st_size);
}

std::uint64_t size_of(const fs::path& p) {
  std::error_code ec;
  const auto n = fs::file_size(p, ec);
  return ec ? 0 : static_cast<std::uint64_t>(n);
}

Json export_note(const fs::path& target, std::uint64_t size, const std::string& fingerprint) {
  Json note = Json::object();
  note["path"] = text::path_text(target);
  note["size"] = size;
  note["fingerprint"] = fingerprint;
  note["at"] = now_secs();
  return note;
}

// The node's copy locked with this computer's key, opened again and
// compared, then published over `target` (the old file kept as "-previous").
Result<Json> lock_and_publish(const backup_storage::Workspace& ws, const fs::path& target) {
  const fs::path copy = ws.path() / kWalletName;
  auto wallet_size = copy_size(copy);
  if (!wallet_size) return std::unexpected(std::move(wallet_size.error()));
  const auto digest = digest_of(copy);
  if (!digest) return fail(std::string(kEmptyCopy));
  auto key = lockbox::key_get_or_make();
  if (!key) return std::unexpected(std::move(key.error()));
  const bool with_pass = lockbox::backup_pass_state().value("set", false) == true;
  const fs::path locked = ws.path() / target.filename();
  if (auto done = lockbox::lock_file(copy, locked, *key); !done)
    return std::unexpected(std::move(done.error()));
  const fs::path check = ws.path() / "reopened.dat";
  if (!lockbox::unlock_file(locked, check, *key) || !backup_storage::equal_files(copy, check))
    return fail(std::string(kReopenDiffers));
  // Sealed and checked: the plain bytes go before anything reaches the
  // destination, so only the locked file is ever written there.
  wipe_file(check);
  wipe_file(copy);
  if (auto published = backup_storage::publish_file(locked, target); !published)
    return std::unexpected(std::move(published.error()));
  const std::uint64_t size = size_of(target);
  const std::string fingerprint = digest->substr(0, 16);
  Json answer = Json::object();
  answer["path"] = text::path_text(target);
  answer["size"] = size;
  answer["fingerprint"] = fingerprint;
  Json opens = Json::array();
  opens.push_back("key");
  if (with_pass) opens.push_back("pass");
  answer["opens_with"] = std::move(opens);
  note_export("last_export", export_note(target, size, fingerprint));
  return answer;
}

// The node's copy published as it is, for Ravencoin Core.
Result<Json> publish_plain(const backup_storage::Workspace& ws, const fs::path& target) {
  const fs::path copy = ws.path() / kWalletName;
  auto wallet_size = copy_size(copy);
  if (!wallet_size) return std::unexpected(std::move(wallet_size.error()));
  const auto digest = digest_of(copy);
  if (!digest) return fail(std::string(kEmptyCopy));
  // publish_file reads its copy back and compares it with the source.
  if (auto published = backup_storage::publish_file(copy, target); !published)
    return std::unexpected(std::move(published.error()));
  const std::string fingerprint = digest->substr(0, 16);
  Json answer = Json::object();
  answer["path"] = text::path_text(target);
  answer["size"] = *wallet_size;
  answer["fingerprint"] = fingerprint;
  note_export("last_core_export", export_note(target, *wallet_size, fingerprint));
  return answer;
}

// Asks the node for a copy of its wallet into a workspace of the private
// copies folder and hands it to `finish` on the blocking pool. The workspace
// is wiped when this ends, whatever the answer.
template <class Finish>
rt::Task<Result<Json>> with_node_copy(fs::path target, Finish finish) {
  // (The pool hands back a default-constructible value.)
  auto making = [] { return std::optional(make_copy_workspace()); };
  auto made = co_await rt::blocking(std::move(making));
  auto& ws = *made;
  if (!ws) co_return std::unexpected(std::move(ws.error()));
  Json params = Json::array();
  params.push_back(text::path_text(ws->path() / kWalletName));
  auto copied = co_await vezav::call_rpc("backupwallet", std::move(params));
  Result<Json> answer = Json(nullptr);
  if (!copied) {
    answer = std::unexpected(std::move(copied.error()));
  } else {
    auto finishing = [&ws, &target, &finish] { return finish(*ws, target); };
    answer = co_await rt::blocking(std::move(finishing));
  }
  auto dropping = [w = std::move(*ws)]() mutable {
    wipe_tree(w.path());
    auto gone = std::move(w);
    (void)gone;
  };
  co_await rt::blocking(std::move(dropping));
  co_return answer;
}

// ---- the key sheet ----

constexpr std::string_view kSheetFile = "백업열쇠.html";
std::atomic<std::int64_t> g_sheet_delay_ms{120'000};
// Each printed sheet's number: a removal due for an older sheet leaves a
// newer one alone.
std::atomic<std::uint64_t> g_sheet_printed{0};

fs::path sheet_path() {
  return paths::app_dir() / kSheetFile;
}

std::string sheet_escape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string sheet_html(std::string_view paper, std::string_view shop_name, std::string_view now_ymd) {
  const std::string shop = sheet_escape(shop_name.empty() ? std::string_view("-") : shop_name);
  const std::string when = sheet_escape(now_ymd);
  // One buffer that never grows: the caller wipes it, and a reallocation
  // would leave a copy of the key behind.
  std::string out;
  out.reserve(8 * 1024 + 2 * (shop.size() + when.size()));
  out += "<!doctype html>\n<html lang=\"ko\">\n<head>\n<meta charset=\"utf-8\">\n";
  out += "<title>백업 열쇠 — " + shop + "</title>\n";
  out +=
      "<style>\n"
      "@page { size: A4; margin: 18mm; }\n"
      "body { color: #000; font-size: 12pt; line-height: 1.7; "
      "font-family: system-ui, \"Apple SD Gothic Neo\", sans-serif; margin: 0; }\n"
      "h1 { font-size: 18pt; margin: 0 0 2mm; }\n"
      "h2 { font-size: 13pt; margin: 6mm 0 2mm; }\n"
      ".when { color: #555; font-size: 10pt; margin: 0 0 5mm; }\n"
      ".key { font-family: ui-monospace, \"DejaVu Sans Mono\", monospace; font-size: 17pt; "
      "letter-spacing: 0.5pt; border: 2px solid #000; padding: 5mm; word-break: break-all; }\n"
      ".must { border: 1px solid #999; padding: 3mm 5mm; margin-top: 6mm; }\n"
      ".tip { border-top: 1px solid #ccc; margin-top: 8mm; padding-top: 2mm; color: #555; "
      "font-size: 10pt; }\n"
      "@media print { .tip { display: none; } }\n"
      "</style>\n</head>\n<body>\n";
  out += "<h1>백업 열쇠</h1>\n";
  out += "<p class=\"when\">" + shop + " · " + when + " 인쇄</p>\n";
  out += "<p class=\"key\">";
  out += paper;
  out += "</p>\n";
  out += "<h2>이 열쇠로 여는 것</h2>\n<ul>";
  out += "<li>이 컴퓨터에서 잠근 지갑 파일 (.swwallet)</li>";
  out += "<li>이 컴퓨터에서 만든 가게 백업 (.zip.ztlock)</li>";
  out += "<li>이 컴퓨터에서 내보낸 상품 열쇠 파일</li>";
  out += "</ul>\n";
  out += "<div class=\"must\"><h2>꼭 지킬 것</h2>\n<ul>";
  out += "<li>이 종이를 가진 사람은 위의 파일을 열 수 있습니다. 금고나 잠긴 서랍에 두세요.</li>";
  out += "<li>지갑 암호와 복구 단어는 이 종이에 적지 말고 다른 곳에 따로 두세요.</li>";
  out += "<li>열쇠를 칠 때 대시(-)와 빈칸은 넣지 않아도 됩니다.</li>";
  out += "</ul></div>\n";
  out += "<p class=\"tip\">인쇄하려면 Ctrl+P 를 누르세요. 이 파일은 2분 뒤 저절로 지워집니다.</p>\n";
  out += "</body>\n</html>\n";
  return out;
}

// Writes the sheet (0600, crash-safe) and opens it; a sheet the browser did
// not take is removed at once. Answers its number.
Result<std::uint64_t> write_and_open_sheet(std::string_view now_ymd) {
  auto key = lockbox::key_get_or_make();
  if (!key) return std::unexpected(std::move(key.error()));
  const Json shop = shop::shop_load();
  const auto name = shop.is_object() ? shop.find("name") : shop.end();
  const std::string shop_name =
      name != shop.end() && name->is_string() ? name->get<std::string>() : std::string();
  std::string paper = lockbox::to_paper(*key);
  std::string html = sheet_html(paper, shop_name, now_ymd);
  secret::wipe(paper);
  const fs::path file = sheet_path();
  const std::uint64_t number = g_sheet_printed.fetch_add(1) + 1;
  auto written = atomic_file::write(file, html, 0600);
  secret::wipe(html);
  if (!written) return fail(std::string(kWriteFailed) + written.error().message());
  if (auto opened = recover::open_with_desktop(file); !opened) {
    std::error_code ec;
    fs::remove(file, ec);
    return std::unexpected(std::move(opened.error()));
  }
  return number;
}

// For a caller that takes "fresh" (the node silent, no backup pass phrase in
// the way): whether the node's folder holds no wallet to protect.
rt::Task<bool> nothing_to_protect(Fresh fresh) {
  if (fresh != Fresh::taken) co_return false;
  auto looking = [] { return !node_wallet_here(); };
  co_return co_await rt::blocking(std::move(looking));
}

rt::Task<void> remove_sheet_later(std::uint64_t number, std::chrono::milliseconds delay) {
  co_await rt::sleep(delay);
  if (g_sheet_printed.load() != number) co_return;
  auto removing = [] {
    std::error_code ec;
    fs::remove(sheet_path(), ec);
  };
  co_await rt::blocking(std::move(removing));
}

}  // namespace

std::int64_t wait_after(std::uint32_t n) {
  if (n < 5) return 0;
  const std::uint32_t doublings = std::min<std::uint32_t>(n - 5, 5);
  return std::min<std::int64_t>(30LL << doublings, 900);
}

void count_wrong(std::int64_t now) {
  const std::uint32_t n = FAILS.fetch_add(1) + 1;
  NEXT_TRY.store(now + wait_after(n));
}

rt::Task<Result<void>> reauth(std::string pass) {
  wallet::Scrub scrub(&pass);
  if (auto wait = waiting_refusal()) co_return fail(std::move(*wait));
  if (pass.empty()) co_return fail(std::string(kNeedWalletPass));
  // Through the shared one-operation unlock: a bare "walletlock" afterwards
  // would lock the wallet under a send of another operation that holds it
  // open. The node checks the pass phrase even when the wallet is open.
  sends::UnlockPolicy policy;
  policy.seconds = 2;
  policy.check_when_open = true;
  policy.plain_wrong_pass = true;
  sends::Operation nothing = []() -> rt::Task<Result<Json>> { co_return Json::object(); };
  auto job = sends::with_unlocked_as(std::move(pass), std::move(nothing), std::move(policy));
  auto proved = co_await std::move(job);
  if (!proved) {
    if (proved.error() == sends::kWrongPass) {
      count_wrong(now_secs());
      co_return fail(std::string(kWrongWalletPass));
    }
    co_return std::unexpected(std::move(proved.error()));
  }
  FAILS.store(0, std::memory_order_release);
  NEXT_TRY.store(0);
  co_return Result<void>{};
}

rt::Task<Result<std::string>> reauth_for_restore(std::string pass, std::string words_pass, Fresh fresh) {
  wallet::Scrub scrub(&pass);
  wallet::Scrub scrub_words_pass(&words_pass);
  if (auto wait = waiting_refusal()) co_return fail(std::move(*wait));
  auto asking = vezav::wallet_lock_state();
  auto state = co_await std::move(asking);
  const bool answered = state.has_value();
  if (answered && state->is_object() && state->value("encrypted", false) == true) {
    auto proving = reauth(std::move(pass));
    auto proved = co_await std::move(proving);
    if (!proved) co_return std::unexpected(std::move(proved.error()));
    co_return std::string("wallet");
  }
  if (!pass.empty()) {
    // One Argon2id derivation: the blocking pool, not the I/O threads.
    auto checking = [&pass] { return lockbox::pass_verdict(pass); };
    const auto verdict = co_await rt::blocking(std::move(checking));
    if (verdict == lockbox::PassVerdict::matches) co_return std::string("backup");
    if (verdict == lockbox::PassVerdict::mismatch) {
      count_wrong(now_secs());
      co_return fail(std::string(kWrongWalletPass));
    }
    // A damaged envelope is a set pass phrase, never "no pass phrase" (any
    // text would pass), and no pass phrase opens it: the words decide.
    if (verdict == lockbox::PassVerdict::damaged) {
      if (!answered) co_return fail(std::string(kDamagedNoNode));
      auto comparing = identity::words_match(std::move(pass), std::move(words_pass));
      const std::optional<bool> same = co_await std::move(comparing);
      if (!same) co_return fail(std::string(identity::kWordsUnreadable));
      if (!*same) {
        count_wrong(now_secs());
        co_return fail(std::string(identity::kWordsWrong));
      }
      FAILS.store(0, std::memory_order_release);
      NEXT_TRY.store(0);
      co_return std::string("words");
    }
    if (answered) co_return std::string("none");
    if (co_await nothing_to_protect(fresh)) co_return std::string("fresh");
    co_return fail(std::string(kCannotCheck));
  }
  auto reading = [] { return std::pair(backup_pass_in_the_way(), !lockbox::pass_read_checked().has_value()); };
  const auto [in_the_way, damaged] = co_await rt::blocking(std::move(reading));
  if (damaged) co_return fail(std::string(answered ? kBackupPassDamaged : kDamagedNoNode));
  if (in_the_way) co_return fail(std::string(kNeedWalletPass));
  if (answered) co_return std::string("none");
  if (co_await nothing_to_protect(fresh)) co_return std::string("fresh");
  co_return fail(std::string(kCannotCheck));
}

bool node_wallet_here() {
  return paths::has_wallet(paths::vezav_dir());
}

bool backup_pass_in_the_way() {
  // "set" counts an envelope of at least one byte; the check refuses every
  // envelope it cannot open, an empty one too.
  return lockbox::backup_pass_state().value("set", false) == true || !lockbox::pass_read_checked().has_value();
}

std::string_view restore_proof(bool node_answered, bool encrypted, bool backup_pass_set) {
  if (node_answered && encrypted) return "wallet";
  if (backup_pass_set) return "backup";
  return node_answered ? "none" : "unavailable";
}

Result<Json> wallet_import_prepare(const std::string& path, const std::string& mode, const std::string& secret) {
  auto file = recover::restore_files::regular_file(fs::path(path));
  if (!file) return std::unexpected(std::move(file.error()));
  return wallet_import_prepare_fd(file->fd(), mode, secret);
}

Result<Json> wallet_import_prepare_fd(int fd, const std::string& mode, const std::string& secret) {
  auto busy = BusyHold::take();
  if (!busy) return fail(std::string(kImportBusy));
  if (mode != "key" && mode != "pass") return fail(std::string(kBadImportMode));
  auto key = mode == "key" ? lockbox::from_paper(secret) : lockbox::key_from_pass(fd, secret);
  if (!key) return std::unexpected(std::move(key.error()));

  // A new import replaces an old one: one staging folder, one import in it.
  {
    std::lock_guard lock(g_prepared_mutex);
    g_prepared.reset();
  }
  const fs::path root = staging_root();
  remove_all_quietly(root);
  std::array<std::uint8_t, 16> raw{};
  if (RAND_bytes(raw.data(), static_cast<int>(raw.size())) != 1 && ::getentropy(raw.data(), raw.size()) != 0)
    std::abort();
  const std::string id = hex(raw);
  const fs::path folder = root / id;
  if (auto made = atomic_file::make_dirs(folder); !made)
    return fail(std::string(kStagingFailed) + made.error().message());
  auto unlocked = lockbox::unlock_into(fd, *key, folder, kWalletName);
  if (!unlocked) {
    remove_all_quietly(root);
    return std::unexpected(std::move(unlocked.error()));
  }
  struct stat st {};
  if (::lstat(unlocked->c_str(), &st) != 0 || st.st_size <= 0) {
    remove_all_quietly(root);
    return fail(std::string(kEmptyWallet));
  }
  const auto fresh = digest_of(*unlocked);
  if (!fresh) {
    remove_all_quietly(root);
    return fail(std::string(kStagingFailed) + "읽지 못했습니다");
  }
  const fs::path current = paths::vezav_dir() / kWalletName;
  struct stat cur {};
  const bool current_exists = ::lstat(current.c_str(), &cur) == 0;
  const auto current_digest = current_exists ? digest_of(current) : std::nullopt;

  {
    std::lock_guard lock(g_prepared_mutex);
    g_prepared = Prepared{id, folder};
  }
  Json answer = Json::object();
  answer["ok"] = true;
  answer["id"] = id;
  answer["size"] = static_cast<std::uint64_t>(st.st_size);
  // Enough of the digest to compare by eye with another copy.
  answer["fingerprint"] = fresh->substr(0, 16);
  answer["current_exists"] = current_exists;
  answer["same_as_current"] = current_digest && *current_digest == *fresh;
  return answer;
}

rt::Task<Result<Json>> wallet_import_apply(std::string id, bool confirmed) {
  if (!confirmed) co_return fail(std::string(kNeedConfirm));
  auto busy = BusyHold::take();
  if (!busy) co_return fail(std::string(kImportBusy));
  std::optional<Prepared> prepared;
  {
    std::lock_guard lock(g_prepared_mutex);
    if (g_prepared && !id.empty() && g_prepared->id == id) prepared = std::exchange(g_prepared, std::nullopt);
  }
  if (!prepared) co_return fail(std::string(kNoImport));
  const fs::path folder = prepared->folder;
  auto restoring = [&folder] {
    std::vector<std::string> keys;
    keys.emplace_back("wallet");
    return recover::restore_apply(folder, keys, "");
  };
  auto answer = co_await rt::blocking(std::move(restoring));
  // A swap that changed nothing (the node still answered) leaves the
  // import ready, so the owner stops the node and applies the same file
  // again. Otherwise the staging copy has done its work: the restore keeps
  // its own copies of what it replaced.
  const bool unchanged = answer && answer->is_object() && answer->value("status", std::string()) == "failed";
  bool kept = false;
  if (unchanged) {
    std::lock_guard lock(g_prepared_mutex);
    if (!g_prepared) {
      g_prepared = std::move(prepared);
      kept = true;
    }
  }
  if (!kept) {
    auto removing = [] { remove_all_quietly(staging_root()); };
    co_await rt::blocking(std::move(removing));
  }
  co_return answer;
}

Json wallet_import_cancel() {
  {
    std::lock_guard lock(g_prepared_mutex);
    g_prepared.reset();
  }
  // A prepare or apply under way owns the staging folder until it ends; it
  // removes what it no longer needs itself.
  if (!g_busy.load()) remove_all_quietly(staging_root());
  Json answer = Json::object();
  answer["ok"] = true;
  return answer;
}

rt::Task<Result<Json>> wallet_export(std::string path, std::string wallet_pass, std::string words_pass) {
  wallet::Scrub scrub(&wallet_pass);
  wallet::Scrub scrub_words_pass(&words_pass);
  auto busy = BusyHold::take();
  if (!busy) co_return fail(std::string(kImportBusy));
  auto target = export_target(path, kLockedSuffix);
  if (!target) co_return std::unexpected(std::move(target.error()));
  auto proving = reauth_for_restore(std::move(wallet_pass), std::move(words_pass));
  auto proved = co_await std::move(proving);
  if (!proved) co_return std::unexpected(std::move(proved.error()));
  auto exporting = with_node_copy(std::move(*target), lock_and_publish);
  co_return co_await std::move(exporting);
}

rt::Task<Result<Json>> wallet_core_export(std::string path, std::string wallet_pass, std::string words_pass) {
  wallet::Scrub scrub(&wallet_pass);
  wallet::Scrub scrub_words_pass(&words_pass);
  auto busy = BusyHold::take();
  if (!busy) co_return fail(std::string(kImportBusy));
  auto target = export_target(path, "");
  if (!target) co_return std::unexpected(std::move(target.error()));
  auto proving = reauth_for_restore(std::move(wallet_pass), std::move(words_pass));
  auto proved = co_await std::move(proving);
  if (!proved) co_return std::unexpected(std::move(proved.error()));
  auto asking = vezav::wallet_lock_state();
  auto state = co_await std::move(asking);
  if (!state) co_return std::unexpected(std::move(state.error()));
  if (!state->is_object() || state->value("encrypted", false) != true)
    co_return fail(std::string(kPlainRefused));
  auto exporting = with_node_copy(std::move(*target), publish_plain);
  co_return co_await std::move(exporting);
}

rt::Task<Result<Json>> wallet_file_status() {
  auto asking = vezav::wallet_lock_state();
  auto state = co_await std::move(asking);
  auto reading = [] {
    Json files = Json::object();
    std::error_code ec;
    files["key_ready"] = fs::is_regular_file(lockbox::key_path(), ec);
    files["pass_set"] = lockbox::backup_pass_state().value("set", false);
    files["pass_damaged"] = !lockbox::pass_read_checked().has_value();
    files["pass_in_the_way"] = backup_pass_in_the_way();
    files["wallet_here"] = node_wallet_here();
    files["notes"] = read_notes();
    return files;
  };
  const Json files = co_await rt::blocking(std::move(reading));
  const bool answered = state.has_value() && state->is_object();
  Json answer = Json::object();
  answer["encrypted"] = answered ? Json(state->value("encrypted", false) == true) : Json(nullptr);
  answer["node_running"] = answered;
  answer["key_ready"] = files["key_ready"];
  answer["pass_set"] = files["pass_set"];
  // With a plain wallet the recovery words and their pass phrase prove the owner then.
  answer["pass_damaged"] = files["pass_damaged"];
  answer["proof"] = std::string(restore_proof(answered, answered && state->value("encrypted", false) == true,
                                              files["pass_in_the_way"] == true));
  // Where the proof is "unavailable": a restore from a dropped file takes the
  // secret that opens it instead (reauth_for_restore's "fresh").
  answer["fresh"] = answer["proof"] == "unavailable" && files["wallet_here"] == false;
  answer["last_export"] = note_or_null(files["notes"], "last_export");
  answer["last_core_export"] = note_or_null(files["notes"], "last_core_export");
  {
    std::lock_guard lock(g_prepared_mutex);
    answer["import_ready"] = g_prepared.has_value();
  }
  co_return answer;
}

rt::Task<Result<Json>> wallet_import_prepare_proved(std::string path, std::string mode, std::string secret,
                                                    std::string wallet_pass, std::string words_pass) {
  wallet::Scrub scrub_secret(&secret);
  wallet::Scrub scrub_pass(&wallet_pass);
  wallet::Scrub scrub_words_pass(&words_pass);
  // Refused before the owner check, so a busy answer counts no pass phrase.
  if (g_busy.load()) co_return fail(std::string(kImportBusy));
  auto proving = reauth_for_restore(std::move(wallet_pass), std::move(words_pass));
  auto proved = co_await std::move(proving);
  if (!proved) co_return std::unexpected(std::move(proved.error()));
  // One Argon2id derivation and a streamed unlock: the blocking pool.
  auto preparing = [&] { return wallet_import_prepare(path, mode, secret); };
  co_return co_await rt::blocking(std::move(preparing));
}

rt::Task<Result<Json>> key_sheet_print(std::string now_ymd, std::string wallet_pass, std::string words_pass) {
  wallet::Scrub scrub(&wallet_pass);
  wallet::Scrub scrub_words_pass(&words_pass);
  auto busy = BusyHold::take();
  if (!busy) co_return fail(std::string(kImportBusy));
  auto proving = reauth_for_restore(std::move(wallet_pass), std::move(words_pass));
  auto proved = co_await std::move(proving);
  if (!proved) co_return std::unexpected(std::move(proved.error()));
  auto printing = [&now_ymd] { return write_and_open_sheet(now_ymd); };
  auto printed = co_await rt::blocking(std::move(printing));
  if (!printed) co_return std::unexpected(std::move(printed.error()));
  const auto delay = std::chrono::milliseconds(g_sheet_delay_ms.load());
  rt::spawn(remove_sheet_later(*printed, delay));
  Json answer = Json::object();
  answer["path"] = text::path_text(sheet_path());
  answer["say"] = std::string(kSheetSay);
  answer["removes_in"] = std::chrono::duration_cast<std::chrono::seconds>(delay).count();
  co_return answer;
}

void set_sheet_delay_for_tests(std::chrono::milliseconds delay) {
  g_sheet_delay_ms.store(delay.count());
}

void sweep_key_sheet() {
  std::error_code ec;
  fs::remove(sheet_path(), ec);
}

void sweep_export_copies() {
  wipe_tree(copies_root());
}

void register_commands(lib::Table& t) {
  t.task("wallet_export", {"path", "walletPass", "wordsPass"},
         [](std::string path, std::optional<std::string> pass, std::optional<std::string> words_pass) {
           return wallet_export(std::move(path), pass.value_or(std::string()), words_pass.value_or(std::string()));
         });
  t.task("wallet_core_export", {"path", "walletPass", "wordsPass"},
         [](std::string path, std::optional<std::string> pass, std::optional<std::string> words_pass) {
           return wallet_core_export(std::move(path), pass.value_or(std::string()),
                                     words_pass.value_or(std::string()));
         });
  t.task("wallet_file_status", {}, [] { return wallet_file_status(); });
  t.task("wallet_import_prepare", {"path", "mode", "secret", "walletPass", "wordsPass"},
         [](std::string path, std::string mode, std::string secret, std::optional<std::string> pass,
            std::optional<std::string> words_pass) {
           return wallet_import_prepare_proved(std::move(path), std::move(mode), std::move(secret),
                                               pass.value_or(std::string()), words_pass.value_or(std::string()));
         });
  t.task("wallet_import_apply", {"id", "confirmed"},
         [](std::string id, bool confirmed) { return wallet_import_apply(std::move(id), confirmed); });
  t.task("key_sheet_print", {"nowYmd", "walletPass", "wordsPass"},
         [](std::string now_ymd, std::optional<std::string> pass, std::optional<std::string> words_pass) {
           return key_sheet_print(std::move(now_ymd), pass.value_or(std::string()), words_pass.value_or(std::string()));
         });
  // It removes a folder: off the window thread.
  t.sync_blocking("wallet_import_cancel", {}, [] { return Result<Json>(wallet_import_cancel()); });
}

}  // namespace walletfile

namespace words_restore {

Result<void> undo(std::string_view aside) {
  const std::string name(aside);
  return recover::with_datadir_locked(paths::app_dir(), paths::vezav_dir(),
                                      [&name](const recover::restore_lock::DataDirGuard& guard) {
                                        return undo_in(guard.canonical(), name);
                                      });
}

}  // namespace words_restore
