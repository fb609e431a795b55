// The program's own coin send as the payout send crash test runs it, shared by
// the test and its child program (tests/wallet/programs): the destination of a
// request, the send with its node call marked for the journal suites' taps,
// and the steps the suites drive. Header only.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/core.h"
#include "common/digest.h"
#include "common/json.h"
#include "journal_files.h"
#include "journal_suites.h"
#include "node/vezav.h"
#include "shell/rt.h"
#include "wallet/send.h"
#include "wallet/words.h"

namespace payout_send_program {

inline constexpr double kAmount = 1.5;

// A destination nobody else pays: its own for every folder and request.
inline std::string destination(const std::filesystem::path& folder, const std::string& id) {
  const auto hash = digest::sha256(folder.string() + "\n" + id);
  return words::base58check(60, std::span(hash.data(), 20));
}

// Marks the moving call of a send for the journal suites' taps.
inline void mark_node_call(std::string_view method, bool answered) {
  if (!vezav::is_send_method(method)) return;
  journal_test::point(answered ? journal_test::kAfterNode : journal_test::kBeforeNode);
}

inline Result<std::string> program_send(const std::filesystem::path& folder, const std::string& id) {
  vezav::set_watcher_for_tests(mark_node_call);
  auto sent = rt::block(sends::send_rvn(destination(folder, id), kAmount, std::nullopt, std::nullopt, id));
  vezav::set_watcher_for_tests({});
  if (!sent) return fail(sent.error());
  if (!sent->is_string()) return fail("the send answered " + sent->dump());
  return sent->get<std::string>();
}

// The steps of the program's send in `folder`, without the node's view of
// what it paid and without a way to run in a new process: a child needs
// neither, and the test adds both.
inline journal_test::SendSteps send_steps(const std::filesystem::path& folder) {
  journal_test::SendSteps steps;
  steps.ledger = folder / "app" / "payouts";
  steps.kind = "send";
  steps.intent = [folder](const std::string& id) {
    return sends::rvn_intent(destination(folder, id), kAmount, std::nullopt).value();
  };
  steps.send = [folder](const std::string& id) { return program_send(folder, id); };
  steps.ack = [](const std::string& id) { return sends::send_ack(id); };
  return steps;
}

}  // namespace payout_send_program
