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

#include <filesystem>

#include "journal_suites.h"
#include "payout_send_program.h"

int main(int argc, char** argv) {
  return journal_test::child_main(argc, argv, [](const std::filesystem::path& folder) {
    return payout_send_program::send_steps(folder);
  });
}
