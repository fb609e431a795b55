// One automatic delivery cycle of the auto-fulfil crash test in a program of
// its own, as after a real crash: a small program that links only the cycle
// and the journal's file-call taps, so each of the test's many cuts costs a
// small program's start instead of the whole test program's.
//
//   auto-fulfil-child <request>
//
// The request file names the offer, the call to stop before (0: never) and
// whether to tear a write there, and where to write the result: the cycle's
// report and the calls it made.
#include <cstdio>
#include <string>

#include <unistd.h>

#include "auto_fulfil_cycle.h"
#include "common/json.h"
#include "shop/autodeliver.h"
#include "support/testing.h"
#include "wallet/journal_files.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const Json request = Json::parse(testing_support::read_file(argv[1]), nullptr, false);
  if (!request.is_object()) return 2;
  const long stop_at = request["stop_at"];
  Json result = Json::object();
  auto run = [&](journal_test::Tap& tap) {
    journal_test::Installed installed(tap);
    autodeliver::use_file_ops(&tap);
    result["said"] = auto_fulfil_cycle::cycle(request["offer"]);
    autodeliver::use_file_ops(nullptr);
    result["log"] = tap.log();
  };
  if (stop_at > 0) {
    journal_test::StopAt stop(stop_at, journal_test::StopAt::How::kill, request["tear"].get<bool>());
    run(stop);
  } else {
    journal_test::Tap tap;
    run(tap);
  }
  testing_support::write_file(request["result"].get<std::string>(), result.dump());
  std::fflush(nullptr);
  // No destructors: the runtime's threads are still parked on its state.
  ::_exit(0);
}
