// One developer-fee payment of the fee payment crash test in a program of its
// own, as after a real crash: a small program that links only the payment and
// the journal's file-call taps, so each of the test's many kills costs a small
// program's start instead of the whole test program's.
//
//   devfee-pay-child <request>
//
// The request file names the fee address, the call to stop before (0: never)
// and whether to tear a write there, and where to write the result: what the
// payment answered and, run to its end, the calls it made. The data folder is
// the one the environment names.
#include <cstdio>
#include <string>

#include <unistd.h>

#include "devfee_pay_program.h"
#include "common/json.h"
#include "journal_files.h"
#include "shop/devfee.h"
#include "support/testing.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const Json request = Json::parse(testing_support::read_file(argv[1]), nullptr, false);
  if (!request.is_object()) return 2;
  devfee::use_fee_address_for_tests(request["fee"].get<std::string>());
  const long stop_at = request["stop_at"];
  Json result = Json::object();
  if (stop_at > 0) {
    journal_test::StopAt stop(stop_at, journal_test::StopAt::How::kill, request["tear"]);
    journal_test::Installed installed(stop);
    result["said"] = devfee_pay_program::pay_here();
  } else {
    journal_test::Tap tap;
    journal_test::Installed installed(tap);
    result["said"] = devfee_pay_program::pay_here();
    result["log"] = tap.log();
  }
  testing_support::write_file(request["result"].get<std::string>(), result.dump());
  std::fflush(nullptr);
  // No destructors: the runtime's threads are still parked on its state.
  ::_exit(0);
}
