// The developer-fee payment as the fee payment crash test runs it, shared by
// the test and its child program (tests/wallet/programs): the payment with its
// node call marked for the journal's taps. Header only.
#pragma once

#include <string>
#include <string_view>

#include "common/json.h"
#include "journal_files.h"
#include "node/vezav.h"
#include "shell/rt.h"
#include "shop/devfee_pay.h"

namespace devfee_pay_program {

inline void mark_node_call(std::string_view method, bool answered) {
  if (!vezav::is_send_method(method)) return;
  journal_test::point(answered ? journal_test::kAfterNode : journal_test::kBeforeNode);
}

// The payment in this process, with the journal's and the ledger's file calls
// tapped: what it answered.
inline std::string pay_here() {
  vezav::set_watcher_for_tests(mark_node_call);
  auto paid = rt::block(devfee::fee_pay());
  vezav::set_watcher_for_tests({});
  return paid ? "paid " + (*paid)["txid"].get<std::string>() : paid.error();
}

}  // namespace devfee_pay_program
