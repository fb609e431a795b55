// The owner refund as the refund crash test runs it, shared by the test and
// its child program (tests/shop/programs): the customer of a request, the
// refund with its node call marked for the journal suites' taps, and the steps
// the suites drive. Header only.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/core.h"
#include "common/digest.h"
#include "common/json.h"
#include "node/vezav.h"
#include "shell/rt.h"
#include "shop/refund_owner.h"
#include "wallet/journal_files.h"
#include "wallet/journal_suites.h"
#include "wallet/send.h"
#include "wallet/words.h"

namespace refund_program {

inline constexpr double kAmount = 1.25;

// A customer nobody else pays: its own for every folder and request.
inline std::string customer(const std::filesystem::path& folder, const std::string& id) {
  const auto hash = digest::sha256(folder.string() + "\n" + id);
  return words::base58check(60, std::span(hash.data(), 20));
}

inline void mark_send(std::string_view method, bool answered) {
  if (method != "sendtoaddress") return;
  journal_test::point(answered ? journal_test::kAfterNode : journal_test::kBeforeNode);
}

inline Result<std::string> program_refund(const std::filesystem::path& folder, const std::string& id) {
  vezav::set_watcher_for_tests(mark_send);
  auto paid = rt::block(refund::refund(customer(folder, id), kAmount, "", std::nullopt, id));
  vezav::set_watcher_for_tests({});
  if (!paid) return fail(paid.error());
  return (*paid)["txid"].get<std::string>();
}

// The steps of the refund in `folder`, without the node's view of what it
// paid and without a way to run in a new process: a child needs neither, and
// the test adds both.
inline journal_test::SendSteps refund_steps(const std::filesystem::path& folder) {
  journal_test::SendSteps steps;
  steps.ledger = folder / "app" / "payouts";
  steps.kind = std::string(refund::kRefundKind);
  steps.intent = [folder](const std::string& id) {
    return sends::rvn_intent(customer(folder, id), kAmount, refund::refund_comment("")).value();
  };
  steps.send = [folder](const std::string& id) { return program_refund(folder, id); };
  // A refund closes its payout at once: nothing to acknowledge.
  steps.ack = [](const std::string&) -> Result<void> { return {}; };
  return steps;
}

}  // namespace refund_program
