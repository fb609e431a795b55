/*
 * Carries out the pass phrase commands through the node's RPC calls. Each function that takes
 * secrets sets up a Scrub first, checks the input locally, and only then builds the parameters and
 * calls the node. encrypt_wallet also asks for the wallet's state beforehand, and sorts a failed
 * call by whether the node refused, was never reached or left no reply. The command handlers copy
 * secrets into the job and wipe the arguments they were given.
 */
#include "wallet/wallet.h"

#include <optional>
#include <utility>

#include <openssl/crypto.h>

#include "common/json.h"
#include "common/secret.h"
#include "shell/lib.h"

namespace wallet {

namespace {

// Counted in characters by char_count(), not in bytes.
constexpr std::size_t kMinPassLength = 10;
constexpr std::int64_t kWrongPassCode = -14;
// Ends with an open bracket: each use appends the reason and closes it.
const std::string kNotReached = "노드에 연결하지 못했습니다. 암호를 걸지 않았습니다. (";

// The node's parameters built in place, so that no unwiped copy of a secret is
// left behind; the gateway wipes this array once the request is written.
Json secret_params(const std::string& a) {
  Json p = Json::array();
  p.emplace_back(a);
  return p;
}

}  // namespace

void wipe_secret(std::string& text) {
  secret::wipe(text);
}

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so each character counts
// once, by its first byte. "암호" takes six bytes and counts as 2.
std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  for (char c : text)
    n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

std::string unlock_failure_message(const vezav::RpcFailure& failure) {
  if (failure.code == kWrongPassCode) return "암호가 맞지 않습니다.";
  return "지갑 잠금을 해제하지 못했습니다. 노드 연결과 지갑 상태를 확인한 뒤 다시 시도해 주세요.";
}

rt::Task<Result<Json>> encryption_state() {
  auto info = co_await vezav::call_rpc("getwalletinfo", Json::array());
  if (!info) co_return fail(std::move(info.error()));
  std::optional<std::int64_t> until;
  if (info->is_object()) {
    if (auto it = info->find("unlocked_until"); it != info->end()) {
      // is_number_integer() is also true for unsigned values, so the two kinds are separated here.
      // The range test below keeps a large unsigned value from turning negative in the cast.
      if (it->is_number_integer() && !it->is_number_unsigned()) {
        until = it->get<std::int64_t>();
      } else if (it->is_number_unsigned() && it->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX)) {
        until = static_cast<std::int64_t>(it->get<std::uint64_t>());
      }
    }
  }
  Json out = Json::object();
  out["encrypted"] = until.has_value();
  // The node leaves "unlocked_until" out for a wallet without a pass phrase, which reads as not
  // encrypted and unlocked. A 0 reads as encrypted and locked, and a positive time as encrypted
  // and unlocked.
  out["unlocked"] = !until || *until > 0;
  out["unlocked_until"] = until ? Json(*until) : Json(nullptr);
  co_return out;
}

rt::Task<Result<void>> lock_wallet() {
  auto r = co_await vezav::call_rpc("walletlock", Json::array());
  if (!r) co_return fail(std::move(r.error()));
  co_return Result<void>{};
}

rt::Task<Result<void>> unlock_for(std::string passphrase, std::int64_t seconds) {
  // Stands before the first check so that a refused call wipes the pass phrase too.
  Scrub scrub(&passphrase);
  // Both ends are allowed: 10 and 3600 pass, 9 and 3601 do not.
  if (seconds < 10 || seconds > 3600) co_return fail("잠금 해제는 10초에서 1시간 사이만 됩니다.");
  Json params = secret_params(passphrase);
  params.push_back(seconds);
  auto r = co_await vezav::call_rpc_detailed("walletpassphrase", std::move(params));
  if (!r) co_return fail(unlock_failure_message(r.error()));
  co_return Result<void>{};
}

rt::Task<Result<void>> change_passphrase(std::string old_pass, std::string new_pass, std::string confirm) {
  Scrub scrub(&old_pass, &new_pass, &confirm);
  if (new_pass != confirm) co_return fail("새 암호를 두 번 다르게 입력하셨습니다.");
  // Only the new pass phrase is measured; a shorter one already in use can still be replaced.
  if (char_count(new_pass) < kMinPassLength) co_return fail("암호는 10자 이상이어야 합니다.");
  Json params = secret_params(old_pass);
  params.emplace_back(new_pass);
  auto r = co_await vezav::call_rpc("walletpassphrasechange", std::move(params));
  if (!r) {
    // The node's message for a wrong current pass phrase says "incorrect".
    if (r.error().find("incorrect") != std::string::npos) co_return fail("지금 쓰는 암호가 맞지 않습니다.");
    co_return fail(std::move(r.error()));
  }
  co_return Result<void>{};
}

rt::Task<Result<Json>> encrypt_wallet(std::string passphrase, std::string confirm) {
  Scrub scrub(&passphrase, &confirm);
  if (passphrase != confirm) co_return fail("두 번 입력한 암호가 서로 다릅니다.");
  if (char_count(passphrase) < kMinPassLength)
    co_return fail("암호는 10자 이상이어야 합니다. 잊지 않으면서 남이 못 맞출 것으로 정하세요.");

  auto state = co_await encryption_state();
  if (!state) co_return fail(std::move(state.error()));
  if ((*state)["encrypted"] == true) co_return fail("이미 암호가 걸려 있습니다. 바꾸려면 '암호 바꾸기'를 쓰세요.");

  auto info = co_await vezav::call_rpc("getwalletinfo", Json::array());
  if (!info) co_return fail(kNotReached + info.error() + ")");
  // Looks for the key alone, whatever its value. encryption_state() needs an integer there, so
  // this also stops a wallet whose "unlocked_until" has another form.
  if (info->is_object() && info->contains("unlocked_until"))
    co_return fail("이미 암호가 걸려 있습니다. 바꾸시려면 「암호 바꾸기」를 쓰세요.");

  auto r = co_await vezav::call_rpc_detailed("encryptwallet", secret_params(passphrase));
  // The node answered with an error object: it refused and encrypted nothing.
  // A request that never reached it did nothing either. Only a reply that
  // never arrived leaves the outcome open.
  if (!r && r.error().code) co_return fail("노드가 암호 걸기를 거절했습니다. 암호를 걸지 않았습니다. (" + r.error().message + ")");
  if (!r && r.error().never_sent) co_return fail(kNotReached + r.error().message + ")");
  // Reached in two cases: the node confirmed, or the request went out and no reply came back.
  // "encrypted" is true in both, so a caller must read "sure" before relying on it.
  Json out = Json::object();
  out["encrypted"] = true;
  out["node_stopped"] = true;
  out["sure"] = r.has_value();
  co_return out;
}

void register_commands(lib::Table& table) {
  // Secrets are taken by reference from the call's own arguments, copied into
  // the job and wiped here; the job wipes its copy when it ends.
  table.task("encrypt_wallet", {"passphrase", "confirm"}, [](std::string&& passphrase, std::string&& confirm) {
    auto job = encrypt_wallet(passphrase, confirm);
    wipe_secret(passphrase);
    wipe_secret(confirm);
    return job;
  });
  table.task("change_passphrase", {"old", "new", "confirm"},
             [](std::string&& old_pass, std::string&& new_pass, std::string&& confirm) {
               auto job = change_passphrase(old_pass, new_pass, confirm);
               wipe_secret(old_pass);
               wipe_secret(new_pass);
               wipe_secret(confirm);
               return job;
             });
  table.task("unlock_for", {"passphrase", "seconds"}, [](std::string&& passphrase, std::int64_t seconds) {
    auto job = unlock_for(passphrase, seconds);
    wipe_secret(passphrase);
    return job;
  });
  table.task("lock_wallet", {}, [] { return lock_wallet(); });
  table.task("encryption_state", {}, [] { return encryption_state(); });
}

}  // namespace wallet
