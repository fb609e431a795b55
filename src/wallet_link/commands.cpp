#include "wallet_link/commands.h"

#include <chrono>
#include <cstdio>
#include <utility>

#include "host/paths.h"
#include "shell/lib.h"
#include "wallet/payout_guard.h"
#include "wallet_link/approve.h"
#include "wallet_link/inbox.h"
#include "wallet_link/limits.h"
#include "wallet_link/link_key.h"
#include "wallet_link/offer.h"
#include "wallet_link/review.h"
#include "wallet_link/state.h"

namespace wallet_link {
namespace {

using sales_account::Text;

// What the payout journal's lock answers when another process holds it.
constexpr std::string_view kLockHeldText = "다른 프로세스가 원장을 처리 중입니다.";

Result<Json> fail(std::string_view sentence) {
  return std::unexpected(std::string(sentence));
}

// The gate orders this program's bodies; the lock keeps a second program on
// the same data folder out, which the gate cannot see.
template <class... A>
auto guarded(Bodies::TaskBody<A...> body) {
  return [body = std::move(body)](A... args) -> rt::Task<Result<Json>> {
    auto permit = co_await GATE.acquire();
    auto lock = payout_guard::ProcessLock::take(paths::app_dir(), kProcessLockName);
    if (!lock) co_return fail(lock.error() == kLockHeldText ? kOtherProgram : kNoProcessLock);
    auto answer = co_await body(std::move(args)...);
    co_return answer;
  };
}

// Unix ms, 0 when the clock reads before 1970.
std::int64_t clock_ms() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

// The keyring waits on another program: a waiting thread, not the runtime's.
rt::Task<Result<Secret>> read_link_secret() {
  auto reading = [] { return link_secret(); };
  auto secret = co_await rt::waiting(std::move(reading));
  co_return secret;
}

}  // namespace

void register_commands_with(lib::Table& table, Bodies bodies) {
  // Texts arrive as plain strings (the table wipes them when the command
  // ends) and go on to the bodies in zeroing holders. A pass phrase is taken
  // by reference: a by-value copy in the coroutine frame and the moved-from
  // one the call leaves behind would keep a short text's bytes unwiped.
  table.task("wallet_link_offer", {"passphrase", "name"},
             [run = guarded(std::move(bodies.offer))](std::string&& passphrase,
                                                      std::string name) -> rt::Task<Result<Json>> {
               auto answer = co_await run(Text(std::move(passphrase)), std::move(name));
               co_return answer;
             });
  table.task("wallet_link_offer_again", {}, guarded(std::move(bodies.offer_again)));
  table.sync("wallet_link_cancel", {}, [body = std::move(bodies.cancel)]() { return body(); });
  table.task("wallet_link_inbox", {}, guarded(std::move(bodies.inbox)));
  table.task("wallet_link_confirm", {"dailyRvn", "phoneName"}, guarded(std::move(bodies.confirm)));
  // A synchronous command, but it reads the state file: off the window thread.
  table.sync_blocking("wallet_link_list", {}, [body = std::move(bodies.list)]() { return body(); });
  table.task("wallet_link_revoke", {"linkId"}, guarded(std::move(bodies.revoke)));
  table.task("wallet_link_set_limit", {"linkId", "dailyRvn", "passphrase"},
             [run = guarded(std::move(bodies.set_limit))](std::string link_id, std::string daily_rvn,
                                                          std::string&& passphrase) -> rt::Task<Result<Json>> {
               auto answer =
                   co_await run(std::move(link_id), std::move(daily_rvn), Text(std::move(passphrase)));
               co_return answer;
             });
  table.task("wallet_link_review", {"id"}, guarded(std::move(bodies.review)));
  table.task("wallet_link_approve", {"id", "fingerprint", "passphrase"},
             [run = guarded(std::move(bodies.approve))](
                 std::string id, std::string fingerprint,
                 std::optional<std::string>&& passphrase) -> rt::Task<Result<Json>> {
               std::optional<Text> held;
               if (passphrase) held.emplace(std::move(*passphrase));
               auto answer = co_await run(std::move(id), std::move(fingerprint), std::move(held));
               co_return answer;
             });
  table.task("wallet_link_refuse", {"id"}, guarded(std::move(bodies.refuse)));
}

Bodies default_bodies() {
  using sales_account::NativeRpc;
  Bodies b;
  b.offer = [](Text passphrase, std::string name) -> rt::Task<Result<Json>> {
    NativeRpc rpc;
    auto answer = co_await offer_body(rpc, std::move(passphrase), std::move(name));
    co_return answer;
  };
  b.offer_again = []() -> rt::Task<Result<Json>> {
    auto answer = co_await offer_again_body();
    co_return answer;
  };
  b.cancel = []() -> Result<Json> {
    auto done = wallet_link_cancel();
    if (!done) return std::unexpected(std::move(done.error()));
    return Json(nullptr);
  };
  b.inbox = []() -> rt::Task<Result<Json>> {
    auto secret = co_await read_link_secret();
    if (!secret) co_return fail(secret.error());
    // What an earlier approval sent but could not record is settled first,
    // so the view below shows it paid. It only records what is proven; the
    // inbox goes on whatever it answers (the approval settles again).
    NativePayNode node;
    Relays net;
    auto settled = co_await settle_paid(state_folder(), *secret, clock_ms(), node, net);
    if (!settled)
      std::fprintf(stderr, "[wallet-link] settling an earlier payment: %s\n", settled.error().c_str());
    auto answer = co_await wallet_link_inbox_body(*secret);
    co_return answer;
  };
  b.confirm = [](std::string daily_rvn, std::string phone_name) -> rt::Task<Result<Json>> {
    auto answer = co_await confirm_body(std::move(daily_rvn), std::move(phone_name));
    co_return answer;
  };
  b.list = [] { return wallet_link_list(); };
  b.revoke = [](std::string link_id) -> rt::Task<Result<Json>> {
    auto answer = co_await revoke_body(std::move(link_id));
    co_return answer;
  };
  b.set_limit = [](std::string link_id, std::string daily_rvn, Text passphrase) -> rt::Task<Result<Json>> {
    NativeRpc rpc;
    auto answer =
        co_await set_limit_body(rpc, std::move(link_id), std::move(daily_rvn), std::move(passphrase));
    co_return answer;
  };
  b.review = [](std::string id) -> rt::Task<Result<Json>> {
    NativePayNode node;
    auto answer = co_await review_with(state_folder(), std::move(id), clock_ms(), node);
    co_return answer;
  };
  b.approve = [](std::string id, std::string fingerprint,
                 std::optional<Text> passphrase) -> rt::Task<Result<Json>> {
    auto secret = co_await read_link_secret();
    if (!secret) co_return fail(secret.error());
    NativePayNode node;
    Relays net;
    Text pass = passphrase ? std::move(*passphrase) : Text();
    auto answer = co_await approve_with(state_folder(), std::move(id), std::move(fingerprint),
                                        std::move(pass), clock_ms(), *secret, node, net);
    co_return answer;
  };
  b.refuse = [](std::string id) -> rt::Task<Result<Json>> {
    auto secret = co_await read_link_secret();
    if (!secret) co_return fail(secret.error());
    Relays net;
    auto answer = co_await refuse_with(state_folder(), *secret, std::move(id), net);
    co_return answer;
  };
  return b;
}

void register_commands(lib::Table& table) {
  register_commands_with(table, default_bodies());
}

}  // namespace wallet_link
