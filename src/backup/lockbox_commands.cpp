/*
 * Carries out the owner's commands over the backup key and binds them to their names in the
 * command table. Setting the pass phrase wraps the key in an envelope, opens that envelope again
 * as a check and only then stores it; replacing a stored one on an encrypted wallet first has the
 * wallet pass phrase proved. The other commands show the key as paper text or use such text to
 * open a locked file. Failures travel back as texts in Result.
 */
#include "backup/lockbox_commands.h"

#include <filesystem>
#include <utility>

#include "backup/lockbox.h"
#include "common/file_name.h"
#include "common/json.h"
#include "common/secret.h"
#include "common/text.h"
#include "node/vezav.h"
#include "wallet/send.h"

namespace lockbox {
namespace {

namespace fs = std::filesystem;

// Holds only a pointer, so it must be declared after the string it wipes: it is then destroyed
// first, on each way out of the scope.
struct WipeAtEnd {
  std::string* text;
  ~WipeAtEnd() { secret::wipe(*text); }
};

// Steps 3 to 6 of setting the pass phrase: every Argon2id derivation and the
// write, off the I/O threads.
Result<Json> wrap_and_store(const std::string& pass) {
  auto key = key_get_or_make();
  if (!key) return fail(std::move(key.error()));
  auto envelope = wrap_key(*key, pass);
  if (!envelope) return fail(std::move(envelope.error()));
  auto back = unwrap_key(*envelope, pass);
  if (!back) return fail(std::move(back.error()));
  // A wrapped key that does not open to the same key is never stored, as it would leave the owner
  // with a useless pass phrase.
  if (!(*back == *key)) return fail(std::string(kPassUnchecked));
  if (auto stored = pass_store(*envelope); !stored) return fail(std::move(stored.error()));
  Json ok = Json::object();
  ok["ok"] = true;
  return ok;
}

// Run once the wallet is open; it has nothing to do, since being reached is the proof.
rt::Task<Result<Json>> proved_done() {
  co_return Json(true);
}

}  // namespace

rt::Task<Result<Json>> backup_pass_set(std::string pass, std::optional<std::string> wallet_pass) {
  WipeAtEnd wipe_pass{&pass};
  std::string wallet = wallet_pass.value_or(std::string());
  WipeAtEnd wipe_wallet{&wallet};
  // The optional stays engaged after the wipe, so it still tells below whether a pass phrase was
  // given; the text itself is read from `wallet`.
  if (wallet_pass) secret::wipe(*wallet_pass);
  if (pass_length(pass) < PASS_MIN) co_return fail(std::string(kPassTooShort));

  auto read_stored = [] { return pass_read_checked(); };
  auto stored = co_await rt::blocking(std::move(read_stored));
  if (!stored) co_return fail(std::move(stored.error()));
  if (!stored->empty()) {
    // A change: the owner proves the wallet pass phrase first.
    auto state = co_await vezav::wallet_lock_state();
    if (!state) co_return fail(std::move(state.error()));
    const auto encrypted = state->find("encrypted");
    if (encrypted != state->end() && encrypted->is_boolean() && encrypted->get<bool>()) {
      if (!wallet_pass || text::is_blank(wallet)) co_return fail(std::string(kNeedWalletPass));
      // Through the shared unlock, so the check never locks the wallet under
      // another operation's send; the node checks the pass phrase even when
      // the wallet is open.
      sends::UnlockPolicy policy;
      policy.seconds = 2;
      policy.check_when_open = true;
      policy.locked_refusal = std::string(kWalletPassWrong);
      auto proved = co_await sends::with_unlocked_as(std::optional<std::string>(wallet), proved_done, policy);
      if (!proved) co_return fail(std::string(kWalletPassWrong));
    }
  }
  // Borrows `pass` instead of copying it; the coroutine's frame keeps it alive until the awaited
  // job ends.
  auto job = [&pass] { return wrap_and_store(pass); };
  co_return co_await rt::blocking(std::move(job));
}

Result<Json> cloud_key_show() {
  auto key = key_get_or_make();
  if (!key) return fail(std::move(key.error()));
  Json out = Json::object();
  out["key"] = to_paper(*key);
  out["where"] = text::path_text(key_path());
  return out;
}

Result<Json> cloud_unlock(const std::string& locked, const std::string& out, const std::string& paper) {
  auto key = from_paper(paper);
  if (!key) return fail(std::move(key.error()));
  const fs::path target(out);
  // "/home/u/" is absolute but has no file name, so it is refused too.
  if (!target.is_absolute() || !target.has_filename()) return fail(std::string(kOutNotAbsolute));
  if (file_name::has_control(out)) return fail(std::string(file_name::kHasControl));
  // "/home/u/a.zip" goes in as folder "/home/u" and name "a.zip".
  auto made = unlock_into(fs::path(locked), *key, target.parent_path(), target.filename().string());
  if (!made) return fail(std::move(made.error()));
  Json answer = Json::object();
  answer["ok"] = true;
  answer["path"] = out;
  return answer;
}

void register_commands(lib::Table& t) {
  t.task("backup_pass_set", {"pass", "walletPass"}, [](std::string pass, std::optional<std::string> wallet_pass) {
    return backup_pass_set(std::move(pass), std::move(wallet_pass));
  });
  t.sync("backup_pass_state", {}, [] { return Result<Json>(backup_pass_state()); });
  t.sync_blocking("cloud_key_show", {}, [] { return cloud_key_show(); });
  t.sync_blocking("cloud_unlock", {"locked", "out", "key"},
                  [](std::string locked, std::string out, std::string key) {
                    return cloud_unlock(locked, out, key);
                  });
}

}  // namespace lockbox
