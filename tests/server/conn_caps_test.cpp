// The phone server's connection places: the caps the descriptor limit gives,
// the three rules a new connection passes (total, per address, outside
// share), the move of a tunnel connection into the outside share, and the
// raise of the descriptor limit at start.
#include "server/conn_caps.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/resource.h>

namespace conn_caps_test {
namespace {

using server::ConnBudget;
using server::ConnCaps;

TEST(ConnCaps, stay_below_the_descriptor_limit_and_leave_the_shop_network_its_share) {
  for (const std::uint64_t limit : {64ull, 256ull, 512ull, 1024ull, 4096ull, 1048576ull}) {
    const ConnCaps caps = ConnCaps::for_descriptors(limit);
    SCOPED_TRACE(limit);
    EXPECT_LT(caps.total, limit);
    // Files, node calls, the gateway and child pipes keep descriptors too.
    if (limit >= 512) {
      EXPECT_GE(limit - caps.total, 256u);
    }
    EXPECT_GT(caps.outside, 0u);
    EXPECT_GE(caps.total - caps.outside, caps.outside) << "the shop network keeps at least as many";
    EXPECT_GT(caps.per_address, 1u);
    EXPECT_LT(caps.per_address, caps.outside) << "one address never takes a whole share";
  }
  // The figure of the complaint: a soft limit of 1,024 descriptors.
  const ConnCaps at_1024 = ConnCaps::for_descriptors(1024);
  EXPECT_LE(at_1024.total, 768u);
}

// One step of a connection sequence against caps of 6 in total, 3 outside
// and 2 per address.
struct Step {
  enum Kind { Open, Close, ToOutside } kind;
  std::string ip;       // Open: the client address
  std::size_t index;    // Close, ToOutside: the place opened at this step
  bool granted;         // Open: a place; ToOutside: moved
};

TEST(ConnBudget, caps_connections_per_address_in_total_and_from_outside) {
  const auto budget = ConnBudget::make({6, 3, 2});
  const std::vector<Step> steps = {
      {Step::Open, "203.0.113.7", 0, true},
      {Step::Open, "203.0.113.7", 0, true},
      {Step::Open, "203.0.113.7", 0, false},  // its address is full
      {Step::Open, "198.51.100.2", 0, true},
      {Step::Open, "198.51.100.3", 0, false},  // the outside share is full
      {Step::Open, "192.168.0.20", 0, true},   // the shop network still gets in
      {Step::Open, "192.168.0.20", 0, true},
      {Step::Open, "192.168.0.20", 0, false},  // its address is full
      {Step::Open, "127.0.0.1", 0, true},      // the desk (or a tunnel client before its head)
      {Step::ToOutside, "", 8, false},         // a tunnel head while the share is full
      {Step::Close, "", 0, true},              // an outside client goes
      {Step::ToOutside, "", 8, true},          // now the tunnel connection fits
      {Step::Open, "198.51.100.3", 0, false},  // and holds the share again
      {Step::Open, "10.1.2.3", 0, true},       // the sixth place
      {Step::Open, "127.0.0.1", 0, false},     // total reached: nobody else
      {Step::Close, "", 5, true},
      {Step::Open, "127.0.0.1", 0, true},  // loopback is not counted per address
  };
  std::vector<std::optional<ConnBudget::Place>> places(steps.size());
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Step& step = steps[i];
    SCOPED_TRACE(i);
    switch (step.kind) {
      case Step::Open: {
        auto got = budget->admit(step.ip);
        EXPECT_EQ(got.has_value(), step.granted) << step.ip;
        if (got) places[i].emplace(std::move(*got));
        break;
      }
      case Step::Close:
        ASSERT_TRUE(places[step.index]);
        places[step.index].reset();
        break;
      case Step::ToOutside:
        ASSERT_TRUE(places[step.index]);
        EXPECT_EQ(places[step.index]->to_outside(), step.granted);
        break;
    }
  }
  EXPECT_EQ(budget->open(), 6u);
  EXPECT_EQ(budget->open_outside(), 3u);
  places.clear();
  EXPECT_EQ(budget->open(), 0u);
  EXPECT_EQ(budget->open_outside(), 0u);
  // Everything given back: an address that was full gets its places again.
  std::vector<ConnBudget::Place> again;
  for (int i = 0; i < 2; ++i) {
    auto place = budget->admit("203.0.113.7");
    ASSERT_TRUE(place);
    again.push_back(std::move(*place));
  }
}

TEST(DescriptorLimit, is_raised_to_the_hard_limit) {
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  if (before.rlim_max != RLIM_INFINITY && before.rlim_max < 128) GTEST_SKIP() << "hard limit too low to lower";
  rlimit lowered = before;
  lowered.rlim_cur = 100;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  EXPECT_EQ(server::descriptor_limit(), 100u);
  const std::uint64_t now = server::raise_descriptor_limit();
  rlimit after{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &after), 0);
  EXPECT_EQ(after.rlim_cur, before.rlim_max);
  EXPECT_EQ(now, server::descriptor_limit());
  ::setrlimit(RLIMIT_NOFILE, &before);
}

}  // namespace
}  // namespace conn_caps_test
