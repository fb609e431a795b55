// The sale delivery as the vending crash test runs it, shared by the test and
// its child program (tests/shop/programs): one paid sale, and its delivery
// with the transfer's node call marked for the journal's taps. Header only.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/core.h"
#include "common/json.h"
#include "node/vezav.h"
#include "shell/rt.h"
#include "shop/vending.h"
#include "wallet/journal_files.h"

namespace vending_sale {

inline constexpr const char* kAsset = "CRUMB";
inline constexpr double kQty = 2;
inline constexpr double kPaid = 3;

// One payment of a case: where it was paid, by which output, and the buyer
// that receives the asset for it.
struct Sale {
  std::string order;
  std::string payment;
  std::string buyer;

  Json to_json() const { return {{"order", order}, {"payment", payment}, {"buyer", buyer}}; }
  static Sale of(const Json& j) { return {j["order"], j["payment"], j["buyer"]}; }
  std::string id() const { return vending::sale_request_id(payment, 0); }
  std::string intent() const { return *vending::sale_intent(order, payment, 0, kPaid, kAsset, kQty, buyer); }
};

inline void mark_transfer(std::string_view method, bool answered) {
  if (method != "transfer") return;
  journal_test::point(answered ? journal_test::kAfterNode : journal_test::kBeforeNode);
}

// The delivery as the desk asks for it: "paid <txid>" or "refused <text>".
inline std::string deliver(const Sale& sale) {
  vezav::set_watcher_for_tests(mark_transfer);
  auto sent = rt::block(vending::fulfil_sale(kAsset, kQty, sale.buyer, std::nullopt, kPaid, sale.order,
                                             sale.payment, 0u));
  vezav::set_watcher_for_tests({});
  return sent ? "paid " + *sent : "refused " + sent.error();
}

}  // namespace vending_sale
