#include "backup/walletfile.h"

#include <array>
#include <chrono>
#include <mutex>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "backup/lockbox.h"
#include "backup/recover_apply.h"
#include "backup/restore_files.h"
#include "backup/restore_lock.h"
#include "backup/words_restore.h"
#include "common/atomic_file.h"
#include "common/secret.h"
#include "common/text.h"
#include "host/paths.h"
#include "node/vezav.h"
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
constexpr std::string_view kBadImportMode = "여는 방법이 올바르지 않아요.";
constexpr std::string_view kEmptyWallet = "지갑 파일 안에 지갑이 비어 있어요. 다른 파일을 골라 주세요.";
constexpr std::string_view kStagingFailed = "지갑 파일을 풀어 둘 자리를 만들지 못했어요: ";
constexpr std::string_view kNoImport =
    "지갑 파일 준비가 없어요(이미 쓰였거나 취소됐어요). 처음부터 다시 해 주세요.";
constexpr std::string_view kNeedConfirm = "되살리기 전에 확인이 필요해요.";
constexpr std::string_view kWalletName = "wallet.dat";

// The import that prepare made and apply will use.
struct Prepared {
  std::string id;
  fs::path folder;
};
std::mutex g_prepared_mutex;
std::optional<Prepared> g_prepared;

// One wallet-file task at a time: prepare and apply.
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

rt::Task<Result<std::string>> reauth_for_restore(std::string pass) {
  wallet::Scrub scrub(&pass);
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
    // A damaged envelope is a set pass phrase that nothing matches, never
    // "no pass phrase": otherwise any text would pass.
    if (verdict == lockbox::PassVerdict::mismatch) {
      count_wrong(now_secs());
      co_return fail(std::string(kWrongWalletPass));
    }
    if (answered) co_return std::string("none");
    co_return fail(std::string(kCannotCheck));
  }
  auto reading = [] { return lockbox::backup_pass_state(); };
  const Json pass_state = co_await rt::blocking(std::move(reading));
  if (pass_state.value("set", false) == true) co_return fail(std::string(kNeedWalletPass));
  if (answered) co_return std::string("none");
  co_return fail(std::string(kCannotCheck));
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
    auto answer = recover::restore_apply(folder, keys, "");
    // The staging copy has done its work whatever the answer: the restore
    // keeps its own copies of what it replaced.
    remove_all_quietly(staging_root());
    return answer;
  };
  auto answer = co_await rt::blocking(std::move(restoring));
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

void sweep_key_sheet() {}

void register_commands(lib::Table& t) {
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
