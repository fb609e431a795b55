// One sale delivery of the vending crash test in a program of its own, as
// after a real crash: a small program that links only the delivery and the
// journal's file-call taps, so each of the test's many cuts costs a small
// program's start instead of the whole test program's.
//
//   sale-delivery-child <request>
//
// The request file names the sale, the call to stop before (0: never) and
// whether to tear a write there, and where to write the result: what the
// delivery said and the calls it made.
#include <cstdio>
#include <string>

#include <unistd.h>

#include "support/testing.h"
#include "common/json.h"
#include "vending_sale.h"
#include "wallet/journal_files.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const Json request = Json::parse(testing_support::read_file(argv[1]), nullptr, false);
  if (!request.is_object()) return 2;
  const auto sale = vending_sale::Sale::of(request["sale"]);
  const long stop_at = request["stop_at"];
  Json result = Json::object();
  if (stop_at > 0) {
    journal_test::StopAt stop(stop_at, journal_test::StopAt::How::kill, request["tear"].get<bool>());
    journal_test::Installed installed(stop);
    result["said"] = vending_sale::deliver(sale);
    result["log"] = stop.log();
  } else {
    journal_test::Tap tap;
    journal_test::Installed installed(tap);
    result["said"] = vending_sale::deliver(sale);
    result["log"] = tap.log();
  }
  testing_support::write_file(request["result"].get<std::string>(), result.dump());
  std::fflush(nullptr);
  // No destructors: the runtime's threads are still parked on its state.
  ::_exit(0);
}
