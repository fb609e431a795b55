/*
 * Checks the free-space verdict against its 40 GB limit, the readings behind it, and the
 * asynchronous task that joins the two. Memory tests swap the system root for a temporary tree;
 * the task test uses environment variables and a datadir file to choose the folder to measure.
 * Readings of a real disk are compared within 1 GB, because other programs may write between them.
 */
#include "host/resources.h"

#include <optional>

#include <gtest/gtest.h>

#include "host/platform.h"
#include "host_testing.h"
#include "shell/lib.h"
#include "support/testing.h"

namespace {

using testing_support::EnvGuard;
using testing_support::TempDir;
using testing_support::write_file;

TEST(ResourcesDiskCheck, forty_gb_is_enough_and_less_is_short) {
  struct Case {
    std::optional<std::uint64_t> free;
    Json want;
  } cases[] = {
      {std::nullopt, Json{{"known", false}, {"short", false}}},
      {40, Json{{"known", true}, {"short", false}, {"free_gb", 40}, {"need_gb", 40}}},
      {1000, Json{{"known", true}, {"short", false}, {"free_gb", 1000}, {"need_gb", 40}}},
      {39, Json{{"known", true},
                {"short", true},
                {"free_gb", 39},
                {"need_gb", 40},
                {"message", "남은 공간이 부족합니다(현재 39GB, 필요 약 40GB)"}}},
      {0, Json{{"known", true},
               {"short", true},
               {"free_gb", 0},
               {"need_gb", 40},
               {"message", "남은 공간이 부족합니다(현재 0GB, 필요 약 40GB)"}}},
  };
  // An unknown amount is not reported as short and carries no amounts at all; 40 itself still
  // counts as enough.
  for (const auto& c : cases)
    EXPECT_EQ(resources::disk_check_answer(c.free).dump(), c.want.dump());
}

TEST(ResourcesFreeSpace, a_folder_not_made_yet_is_measured_at_its_nearest_parent) {
  TempDir dir;
  const auto here = resources::free_gb_at(dir.path());
  ASSERT_TRUE(here.has_value());
  // The same volume; allow for other writers between the two readings.
  const auto below = resources::free_gb_at(dir / "not/made/yet");
  ASSERT_TRUE(below.has_value());
  // The values are unsigned, so the smaller is taken from the larger; 99 - 100 would wrap to a
  // huge number and fail the limit of 1.
  EXPECT_LE(*below > *here ? *below - *here : *here - *below, 1u);
  EXPECT_EQ(resources::free_gb_at(""), std::nullopt);
}

class ResourcesMemory : public testing::Test {
 protected:
  TempDir root_;
  void SetUp() override { platform::set_root_for_tests(root_.path()); }
  void TearDown() override { platform::set_root_for_tests({}); }
};

TEST_F(ResourcesMemory, free_memory_in_whole_mb_and_nothing_when_unknown_or_zero) {
  EXPECT_EQ(resources::free_memory_mb(), std::nullopt);  // no /proc/meminfo
  write_file(root_ / "proc/meminfo", "MemTotal: 8000000 kB\nMemAvailable: 2098175 kB\n");
  EXPECT_EQ(resources::free_memory_mb(), 2048u);  // 1 kB short of 2049 MB
  write_file(root_ / "proc/meminfo", "MemFree: 0 kB\nInactive: 0 kB\n");
  // MemAvailable is absent here, so the fallback sum 0 + 0 applies, and a total of zero is
  // answered as unknown.
  EXPECT_EQ(resources::free_memory_mb(), std::nullopt);
}

TEST(ResourcesDiskCheckIntegration, the_task_measures_the_node_folder) {
  TempDir app;
  TempDir home;
  EnvGuard app_env{"ZULTO_VEZAV_HOME", app.path().string()};
  EnvGuard home_env{"HOME", home.path().string()};
  write_file(app / "vezav-datadir.txt", home.path().string());
  const Json got = rt::block(resources::start_disk_check());
  EXPECT_TRUE(got["known"].get<bool>());
  const auto expected_free = resources::free_gb_at(home.path());
  ASSERT_TRUE(expected_free.has_value());
  const auto measured = got["free_gb"].get<std::uint64_t>();
  EXPECT_LE(measured > *expected_free ? measured - *expected_free : *expected_free - measured, 1u);
  // The free space depends on the machine, so the message is tied to the measured value instead of
  // a fixed answer.
  EXPECT_EQ(got.contains("message"), measured < 40);
}

}  // namespace
