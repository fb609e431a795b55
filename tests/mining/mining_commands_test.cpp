/*
 * Builds one command table from the GPU, miner and line registrations and checks it from two
 * sides: what each entry declares, and what comes back when a command is called with JSON
 * arguments. Calls go through the test helper, which hands back either a value or an error text.
 * Error texts are compared whole, so a change in wording or in a key's name fails here.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mining/gpu.h"
#include "mining/miner.h"
#include "mining/miner_lines.h"
#include "support/command.h"

namespace {

lib::Table mining_table() {
  lib::Table table;
  mining::register_gpu_commands(table);
  mining::register_miner_commands(table);
  mining::register_line_commands(table);
  return table;
}

TEST(MiningCommands, registered_with_the_keys_the_page_sends) {
  const lib::Table table = mining_table();
  struct Case {
    const char* name;
    std::vector<std::string> keys;
  };
  const std::vector<Case> cases = {
      {"miner_start", {"binary", "pool", "address", "worker", "power"}},
      {"miner_running", {}},
      {"miner_stop", {}},
      {"miner_command", {"pool", "address", "worker", "power"}},
      {"known_pools", {}},
      {"mac_miners", {}},
      {"detect_gpu", {}},
      {"gpu_presets", {}},
      {"power_curve", {"power"}},
  };
  // The keys are compared as vectors, so their order counts as well as their names. ASSERT_NE
  // leaves the test on an unknown name, before `entry` is dereferenced.
  for (const auto& c : cases) {
    const auto* entry = table.find(c.name);
    ASSERT_NE(entry, nullptr) << c.name;
    EXPECT_EQ(entry->kind, lib::Kind::Sync) << c.name;
    EXPECT_EQ(entry->keys, c.keys) << c.name;
  }
}

TEST(MiningCommands, arguments_of_the_wrong_type_never_reach_the_miner) {
  const lib::Table table = mining_table();
  // One argument object serves both refused starts and only `power` changes between them, so each
  // error must come from that key.
  Json args = Json::object();
  args["binary"] = "kawpowminer";
  args["pool"] = "p:1";
  args["address"] = "RAddr";
  args["worker"] = "";
  args["power"] = -5;
  const auto negative = testing_support::command(table, "miner_start", args);
  ASSERT_FALSE(negative);
  EXPECT_EQ(negative.error(), "invalid args `power` for command `miner_start`: invalid value: integer `-5`, expected u32");
  args["power"] = "70";
  const auto text = testing_support::command(table, "miner_start", args);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error(), R"(invalid args `power` for command `miner_start`: invalid type: string "70", expected u32)");
  const auto missing = testing_support::command(table, "power_curve", Json::object());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "command power_curve missing required key power");
  // Asked after the two refused starts, this also shows that neither of them left a miner running.
  const auto running = testing_support::command(table, "miner_running");
  ASSERT_TRUE(running);
  EXPECT_EQ(running->dump(), R"({"running":false})");
  const auto curve = testing_support::command(table, "power_curve", Json::parse(R"({"power":75})"));
  ASSERT_TRUE(curve);
  EXPECT_EQ((*curve)["noise"], "들립니다");
}

}  // namespace
