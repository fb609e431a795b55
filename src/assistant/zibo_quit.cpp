/*
 * Locks the wallet on the way to quitting, along two paths. prepare_quit() can refuse and take the
 * quit back, while quit_unasked() waits a bounded time, tries the lock and reports the outcome as
 * text. Both judge the wallet by the word lock_state() reads.
 */
#include "assistant/zibo_quit.h"

#include <cstdint>

#include "common/json.h"
#include "node/vezav.h"
#include "shell/app.h"
#include "shell/lib.h"
#include "shell/zibo_lifecycle.h"

namespace zibo_lifecycle {

rt::Task<std::string> lock_state() {
  co_return lock_word(co_await vezav::wallet_lock_state());
}

rt::Task<Result<Json>> prepare_quit() {
  if (!start_quitting()) co_return fail("진행 중인 전송이 끝난 뒤 종료해 주세요.");
  Json answer = Json::object();
  std::string word = co_await lock_state();
  // Words other than "open" are passed on as they are, with quitting still in force.
  if (word != "open") {
    answer["lock"] = std::move(word);
    co_return answer;
  }
  // The node's own words are not shown: the owner only needs to know it failed.
  if (auto locked = co_await vezav::call_rpc("walletlock", Json::array()); !locked) {
    set_quitting(false);
    co_return fail("지갑을 잠그지 못했어요. 계속 쓰기로 돌아가 다시 확인해 주세요.");
  }
  // An accepted walletlock is not taken as proof; the state is read again.
  if (co_await lock_state() != "locked") {
    set_quitting(false);
    co_return fail("지갑 잠금을 확인하지 못했어요.");
  }
  answer["lock"] = "locked";
  co_return answer;
}

rt::Task<std::string> quit_unasked(std::chrono::milliseconds bound) {
  quit_for_good();
  const auto deadline = std::chrono::steady_clock::now() + bound;
  // Polls every 100 ms, so the wait can run slightly past the bound. The node calls after it are
  // not covered by the bound.
  while (active() > 0 && std::chrono::steady_clock::now() < deadline)
    co_await rt::sleep(std::chrono::milliseconds(100));
  const std::uint64_t unfinished = active();
  std::string word = co_await lock_state();
  // Locked even under a call that outlived the wait: the program ends either way.
  if (word == "open") {
    (void)co_await vezav::call_rpc("walletlock", Json::array());
    // The lock call's result is dropped, so this second reading is what the logged line relies on.
    word = co_await lock_state();
  }
  std::string line = "종료 신호로 끝냅니다. 지갑: " + word;
  if (unfinished > 0) line += ", 끝나지 않은 전송 " + std::to_string(unfinished) + "건";
  co_return line;
}

rt::Task<Json> status(bool tray) {
  std::string word = co_await lock_state();
  Json out = Json::object();
  out["lock"] = std::move(word);
  out["active"] = active();
  out["tray"] = tray;
  co_return out;
}

void register_commands(lib::Table& table) {
  table.task("zibo_prepare_quit", {}, []() -> rt::Task<Result<Json>> { return prepare_quit(); });
  table.task("zibo_lifecycle_status", {}, []() -> rt::Task<Result<Json>> {
    co_return co_await status(app::has_tray());
  });
}

}  // namespace zibo_lifecycle
