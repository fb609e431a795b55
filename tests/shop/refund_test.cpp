// The registry of this program's own transactions, and the armed pass phrase
// of automatic delivery: both process-wide, in memory only.
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "shop/autodeliver.h"
#include "shop/refund.h"
#include "support/command.h"

namespace {

using testing_support::command;

TEST(Ours, registers_each_id_once_ignores_empty_ones_and_takes_concurrent_callers) {
  const auto before = refund::ours_snapshot().size();
  refund::remember_ours("");
  EXPECT_EQ(refund::ours_snapshot().size(), before);

  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 50; ++i)
        refund::remember_ours("ours-test-" + std::to_string((t * 50 + i) % 100));
    });
  for (auto& t : threads)
    t.join();
  const auto after = refund::ours_snapshot();
  EXPECT_EQ(after.size(), before + 100);
  EXPECT_TRUE(after.contains("ours-test-0"));
  EXPECT_TRUE(after.contains("ours-test-99"));
}

TEST(Ours, the_desk_command_registers_the_id) {
  const auto r = command("note_our_tx", {{"txid", "from-the-page"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->is_null());
  EXPECT_TRUE(refund::ours_snapshot().contains("from-the-page"));
}

TEST(ArmedPass, is_absent_until_armed_replaced_by_a_later_arming_and_forgotten_on_disable) {
  autodeliver::auto_disable();
  EXPECT_EQ(autodeliver::armed_pass(), std::nullopt);
  autodeliver::arm("first phrase");
  EXPECT_EQ(autodeliver::armed_pass(), "first phrase");
  autodeliver::arm("second");
  EXPECT_EQ(autodeliver::armed_pass(), "second");

  const auto r = command("auto_disable");
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->is_null());
  EXPECT_EQ(autodeliver::armed_pass(), std::nullopt);
  EXPECT_TRUE(command("auto_disable"));
}

}  // namespace
