// The shop's own files as the desk reads them, laid out by the tests.
#pragma once

#include <cstdint>
#include <string>

#include "common/core.h"

namespace standin {
class Node;
}

namespace window_testing {

// Today's month file of the sales ledger (the UTC month of the rows) and
// the time now.
struct Today {
  std::int64_t now;
  std::string month_file;  // "YYYY-MM.jsonl"
};

Today today_utc();

// A paid sale of the ledger, in the rate and source the desk records.
Json sale_row(std::int64_t at, const std::string& address, const Json& items, double amount, double rvn);

// A customer's payment of 147.5 RVN, confirmed once, to a new address of the
// stand-in's wallet on a chain of 20 blocks; answers the address.
std::string pay_an_order(standin::Node& node);

}  // namespace window_testing
