// One send of the payout send crash test in a program of its own, as after a
// real crash: a small program that links only the send and the journal suites,
// so each of the test's many sends costs a small program's start instead of
// the whole test program's.
//
//   payout-send-crash-child <request>
//
// The request file names the folder, the request id, the call to stop before
// (0: never) and whether to tear a write there, and where to write the result:
// what the send and its acknowledgement said and the calls they made.
#include <cstdio>
#include <string>

#include <unistd.h>

#include "journal_suites.h"
#include "common/json.h"
#include "payout_send_program.h"
#include "support/testing.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const Json request = Json::parse(testing_support::read_file(argv[1]), nullptr, false);
  if (!request.is_object()) return 2;
  const auto steps = payout_send_program::send_steps(request["folder"].get<std::string>());
  const auto ran = journal_test::run_here(steps, request["id"], request["stop_at"], request["tear"]);
  Json result = Json::object();
  result["said"] = ran.said;
  result["log"] = ran.log;
  testing_support::write_file(request["result"].get<std::string>(), result.dump());
  std::fflush(nullptr);
  // No destructors: the runtime's threads are still parked on its state.
  ::_exit(0);
}
