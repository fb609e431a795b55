// A save killed (SIGKILL) at each file call it makes, with and without half
// of that call's bytes written: the file reads as the old state or the new.
#include <string>

#include <gtest/gtest.h>

#include "state_fixture.h"
#include "support/killed_at.h"
#include "support/testing.h"
#include "wallet/payout_guard.h"
#include "wallet_link/state.h"

namespace wallet_link_state_crash_test {
namespace {

using wallet_link::State;

State old_state() {
  State st;
  st.links.push_back(wallet_link_fixture::link("L1", "old"));
  st.wraps["w1"] = 1;
  return st;
}

State new_state() {
  State st = old_state();
  st.links[0].name = "new";
  st.links[0].revoked = true;
  for (int i = 0; i < 2000; ++i) st.wraps["w" + std::to_string(i)] = i;  // several writes' worth
  st.last_fetch = 1'700'000'000;
  return st;
}

TEST(WalletLinkStateCrash, a_save_killed_at_any_file_call_leaves_the_old_or_the_new_state) {
  const State before = old_state();
  const State after = new_state();
  for (const bool tear : {false, true}) {
    bool finished = false;
    long at = 1;
    for (; !finished && at < 100; ++at) {
      SCOPED_TRACE("call " + std::to_string(at) + (tear ? ", torn" : ""));
      testing_support::TempDir dir;
      ASSERT_TRUE(wallet_link::save(dir.path(), before));
      finished = testing_support::killed_at(
          payout_guard::use_file_ops, [&] { (void)wallet_link::save(dir.path(), after); }, at, tear);
      const auto read = wallet_link::load(dir.path());
      ASSERT_TRUE(read) << read.error();
      EXPECT_TRUE(*read == before || *read == after);
      if (finished) {
        EXPECT_EQ(*read, after);
      }
    }
    EXPECT_TRUE(finished);
    EXPECT_GT(at, 5);  // the kills did land inside the save
  }
}

}  // namespace
}  // namespace wallet_link_state_crash_test
