// One refund of the refund crash test in a program of its own, as after a
// real crash: a small program that links only the refund and the journal
// suites, so each of the test's many refunds costs a small program's start
// instead of the whole test program's.
//
//   refund-crash-child <request>
//
// The request file names the folder, the request id, the call to stop before
// (0: never) and whether to tear a write there, and where to write the result:
// what the refund said and the calls it made.
#include <cstdio>
#include <string>

#include <unistd.h>

#include "refund_program.h"
#include "common/json.h"
#include "support/testing.h"
#include "wallet/journal_suites.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const Json request = Json::parse(testing_support::read_file(argv[1]), nullptr, false);
  if (!request.is_object()) return 2;
  const auto steps = refund_program::refund_steps(request["folder"].get<std::string>());
  const auto ran = journal_test::run_here(steps, request["id"], request["stop_at"], request["tear"]);
  Json result = Json::object();
  result["said"] = ran.said;
  result["log"] = ran.log;
  testing_support::write_file(request["result"].get<std::string>(), result.dump());
  std::fflush(nullptr);
  // No destructors: the runtime's threads are still parked on its state.
  ::_exit(0);
}
