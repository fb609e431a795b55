#include "wallet/journal_send.h"

#include <utility>

#include "common/json.h"
#include "node/vezav.h"

namespace journal_send {

// GCC 12 takes the coroutine frame's own operator new/delete pair of this
// function for a mismatch once it inlines the allocation; the pair is Asio's.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
rt::Task<Result<Outcome>> call_once(std::filesystem::path folder, std::string kind, std::string id,
                                    std::string intent, std::string method, Json params,
                                    std::string unknown_advice) {
  auto transfer = zibo_lifecycle::begin_transfer();
  if (!transfer) co_return fail(std::move(transfer.error()));
  auto open = [folder, kind, id, intent] { return payout_guard::begin(folder, kind, id, intent); };
  auto begun = co_await rt::blocking(std::move(open));
  if (!begun) co_return fail(std::move(begun.error()));
  if (auto* paid = std::get_if<payout_guard::AlreadyPaid>(&*begun)) co_return Outcome(Finished{paid->txid});
  payout_guard::Pending pending = std::move(std::get<payout_guard::Opened>(*begun).pending);

  auto sent = co_await vezav::call_rpc_detailed(method, std::move(params));
  if (!sent) {
    if (sent.error().code || sent.error().never_sent) {
      auto abandon = [&pending] { return std::move(pending).abandon_unsent(); };
      // A failed close leaves the pending record, which only blocks more: still safe.
      (void)co_await rt::blocking(std::move(abandon));
      co_return fail(std::move(sent.error().message));
    }
    co_return fail(sent.error().message + unknown_advice);
  }
  co_return Outcome(Answered{std::move(*sent), std::move(pending), std::move(*transfer)});
}
#pragma GCC diagnostic pop

}  // namespace journal_send
