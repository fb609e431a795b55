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

#include <filesystem>

#include "refund_program.h"
#include "wallet/journal_suites.h"

int main(int argc, char** argv) {
  return journal_test::child_main(
      argc, argv, [](const std::filesystem::path& folder) { return refund_program::refund_steps(folder); });
}
