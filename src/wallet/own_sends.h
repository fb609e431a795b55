// The registry of the transactions this program sent itself since it started:
// every feature that moves coins or assets out of the node wallet registers
// the transaction id right after the node accepted the send. Memory only:
// after every start it is empty again. The foreign-spend scan that reads it
// lives with the refunds (shop/refund.h).
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>

namespace refund {

// Registers one transaction id; an empty text is ignored. Never fails.
void remember_ours(std::string_view txid);

// A copy of the registry, taken under its lock.
std::unordered_set<std::string> ours_snapshot();

}  // namespace refund
