/*
 * Checks that stopping children by name kills and reaps the processes adopted under that name, and
 * that the name node is exempt.
 */
#include "node/services.h"

#include <gtest/gtest.h>

#include "host_testing.h"

namespace {

using host_testing::reaped_elsewhere;
using host_testing::spawn_sleeper;
using host_testing::still_running;

TEST(Services, stop_ours_kills_and_reaps_every_child_of_that_name_only) {
  const pid_t a = spawn_sleeper();
  const pid_t b = spawn_sleeper();
  const pid_t other = spawn_sleeper();
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  ASSERT_GT(other, 0);
  // The other name is adopted between the two ipfs children, so stopping has to search past it.
  services::adopt_child("ipfs", a);
  services::adopt_child("tunnel", other);
  services::adopt_child("ipfs", b);

  services::stop_ours("ipfs");

  EXPECT_TRUE(reaped_elsewhere(a));
  EXPECT_TRUE(reaped_elsewhere(b));
  EXPECT_TRUE(still_running(other));
  services::stop_ours("tunnel");
  EXPECT_TRUE(reaped_elsewhere(other));
}

TEST(Services, the_node_is_never_killed_this_way) {
  const pid_t node = spawn_sleeper();
  ASSERT_GT(node, 0);
  services::adopt_child("node", node);
  services::stop_ours("node");
  EXPECT_TRUE(still_running(node));
  // stop_ours left it running, so the test must end it itself.
  host_testing::kill_and_reap(node);
}

}  // namespace
