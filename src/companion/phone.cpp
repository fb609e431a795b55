/*
 * Picks a fixed sentence for a failed broadcast; the first test that matches decides.
 */
#include "companion/phone.h"

#include "companion/companion.h"

namespace companion::phone {

std::string relay_error(const vezav::RpcFailure& failure) {
  // The text is tested before the codes, so a -25 or -26 whose message holds one of these phrases
  // still gets kKnown.
  const bool known_text = failure.message.find("txn-already-in-mempool") != std::string::npos ||
                          failure.message.find("already in block chain") != std::string::npos;
  if (known_text || failure.code == -27) return std::string(kKnown);
  if (failure.code == -26) return std::string(kRejected);
  if (failure.code == -25) return std::string(kMissingInputs);
  if (failure.code == -22) return std::string(kMalformed);
  return std::string(kUnknownOutcome);
}

}  // namespace companion::phone
