// Set-up every test program shares. Google Test reports every test of a
// suite whose shared setup failed (a daemon or node that did not start, an
// exception from SetUpTestSuite) as skipped, and CTest counts a skipped test
// as no failure. This listener fails each of those tests instead, under the
// setup's own failure.
#include <cstdlib>

#include <gtest/gtest.h>

namespace {

class SuiteSetUpFailed : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override {
    const ::testing::TestSuite* suite = ::testing::UnitTest::GetInstance()->current_test_suite();
    if (suite != nullptr && suite->ad_hoc_test_result().Failed())
      ADD_FAILURE() << "this suite's shared setup failed (see above)";
  }
};

[[maybe_unused]] const bool registered = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new SuiteSetUpFailed);
  // Every IPFS daemon a test starts, itself or through the program, dials no
  // first peers out on the internet: test traffic stays on loopback.
  ::setenv("SABLEWICK_IPFS_BOOTSTRAP", "", 0);
  return true;
}();

}  // namespace
