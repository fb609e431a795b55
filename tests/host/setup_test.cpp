#include "host/setup.h"

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "host/platform.h"
#include "host_testing.h"
#include "node/mining.h"
#include "shell/lib.h"
#include "support/testing.h"

namespace {

namespace fs = std::filesystem;
using host_testing::kGiB;
using host_testing::sparse_file;
using testing_support::EnvGuard;
using testing_support::TempDir;
using testing_support::write_file;

// ---------------------------------------------------------------------------
// Pruning in the node configuration

TEST(SetupConf, only_a_plain_nonzero_prune_line_prunes) {
  struct Case {
    const char* conf;
    bool want;
  } cases[] = {
      {"prune=550\n", true},
      {"  prune=+550  \r\n", true},
      {"server=1\nprune=0\n", false},
      {"prune=\n", false},
      {"prune =550\n", false},
      {"prune=abc\nprune= -1\nprune=++5\n", false},
      {"#prune=550\n", false},
      {"prune=0\nprune=\nprune=2048", true},  // a later valid line still counts
      {"", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(setup::conf_prunes(c.conf), c.want) << c.conf;
}

// ---------------------------------------------------------------------------
// Machine survey, from a fixture /proc and /sys

class SetupMachine : public testing::Test {
 protected:
  TempDir root_;
  void SetUp() override { platform::set_root_for_tests(root_.path()); }
  void TearDown() override { platform::set_root_for_tests({}); }
  void put(const std::string& rel, const std::string& content) { write_file(root_ / rel, content); }
};

std::vector<std::string> keys_of(const Json& obj) {
  std::vector<std::string> out;
  for (const auto& [k, v] : obj.items())
    out.push_back(k);
  return out;
}

TEST_F(SetupMachine, reports_the_machine_with_keys_in_order) {
  put("proc/meminfo", "MemTotal:       16777212 kB\nMemAvailable: 1 kB\n");  // 4 kB short of 16 GiB
  put("sys/class/dmi/id/product_name", "ThinkPad X1\n");
  put("sys/class/power_supply/BAT0/type", "Battery\n");
  const Json got = setup::inspect_machine();
  EXPECT_EQ(keys_of(got),
            (std::vector<std::string>{"model", "cores", "memory_gb", "free_disk_gb", "laptop", "gpu"}));
  EXPECT_EQ(got["model"], "ThinkPad X1");
  EXPECT_EQ(got["memory_gb"], 15);  // rounded down
  EXPECT_TRUE(got["laptop"].get<bool>());
  EXPECT_GE(got["cores"].get<std::uint64_t>(), 1u);
  EXPECT_TRUE(got["free_disk_gb"].is_number_unsigned());
  EXPECT_EQ(got["gpu"], mining::detect_gpu());
  EXPECT_FALSE(got["gpu"]["can_mine"].get<bool>());
}

TEST_F(SetupMachine, unreadable_sources_give_the_fallbacks) {
  const Json got = setup::inspect_machine();
  EXPECT_EQ(got["model"], "");
  EXPECT_EQ(got["memory_gb"], 8);
  EXPECT_FALSE(got["laptop"].get<bool>());
  EXPECT_EQ(setup::memory_gb(), std::nullopt);
}

TEST_F(SetupMachine, a_laptop_model_name_counts_without_a_battery) {
  for (const char* model : {"MacBookPro18,1", "Gaming Laptop 15"}) {
    put("sys/class/dmi/id/product_name", model);
    EXPECT_TRUE(setup::inspect_machine()["laptop"].get<bool>()) << model;
  }
  put("sys/class/dmi/id/product_name", "laptop stand");  // the test is case-sensitive
  EXPECT_FALSE(setup::inspect_machine()["laptop"].get<bool>());
}

// ---------------------------------------------------------------------------
// Disk-use report

class SetupDisk : public testing::Test {
 protected:
  TempDir app_;
  TempDir home_;
  TempDir node_;
  EnvGuard app_env_{"ZULTO_VEZAV_HOME", app_.path().string()};
  EnvGuard home_env_{"HOME", home_.path().string()};

  void SetUp() override { write_file(app_ / "vezav-datadir.txt", node_.path().string() + "\n"); }
  void chain(std::uint64_t blocks_gb, std::uint64_t chainstate_gb) {
    // Split over a sub-folder: the walk must go below the first level.
    ASSERT_TRUE(sparse_file(node_ / "blocks/blk00000.dat", blocks_gb * kGiB - 10));
    ASSERT_TRUE(sparse_file(node_ / "blocks/index/000001.ldb", 10));
    ASSERT_TRUE(sparse_file(node_ / "chainstate/000002.ldb", chainstate_gb * kGiB + kGiB - 1));
  }
};

Json report(std::uint64_t chain, std::uint64_t ipfs, bool pruned, std::uint64_t reclaimable) {
  return Json{{"chain_gb", chain},
              {"ipfs_gb", ipfs},
              {"total_gb", chain + ipfs},
              {"pruned", pruned},
              {"reclaimable_gb", reclaimable}};
}

TEST_F(SetupDisk, measures_chain_and_ipfs_and_what_pruning_gives_back) {
  chain(40, 7);
  ASSERT_TRUE(sparse_file(home_ / ".ipfs/blocks/AB/x.data", 2 * kGiB + 5));
  EXPECT_EQ(setup::disk_now().dump(), report(47, 2, false, 41).dump());
}

TEST_F(SetupDisk, a_pruned_node_has_nothing_to_give_back) {
  chain(40, 7);
  write_file(node_ / "vezav.conf", "server=1\nprune=550\n");
  EXPECT_EQ(setup::disk_now().dump(), report(47, 0, true, 0).dump());
}

TEST_F(SetupDisk, a_chain_under_six_gb_has_nothing_to_give_back) {
  chain(4, 1);
  EXPECT_EQ(setup::disk_now().dump(), report(5, 0, false, 0).dump());
}

TEST_F(SetupDisk, an_empty_node_folder_measures_zero) {
  EXPECT_EQ(setup::disk_now().dump(), report(0, 0, false, 0).dump());
}

TEST_F(SetupDisk, the_commands_answer_the_survey_and_the_report) {
  chain(40, 7);
  lib::Table table;
  setup::register_commands(table);
  auto machine = host_testing::dispatch(table, "inspect_machine", Json::object());
  ASSERT_TRUE(machine.has_value()) << machine.error();
  EXPECT_EQ(keys_of(*machine).size(), 6u);

  std::optional<lib::Answer> got;
  std::atomic<bool> done{false};
  ASSERT_TRUE(table.dispatch(lib::Call{"main", "disk_now", Json::object(), lib::Responder([&](lib::Answer a) {
                                         got = std::move(a);
                                         done = true;
                                       })}));
  for (int i = 0; i < 500 && !done; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(done.load());
  ASSERT_TRUE(got->has_value()) << got->error();
  EXPECT_EQ(got->value().dump(), report(47, 0, false, 41).dump());
}

}  // namespace
