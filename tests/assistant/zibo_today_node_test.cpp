// Today's summary through the program's own data source and audit file,
// against the stand-in node: an open wallet gives its five sources and five
// rows; an encrypted, locked wallet gives the lock alone and no row.
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "assistant/zibo_audit.h"
#include "assistant/zibo_today.h"
#include "assistant/zibo_tool_data.h"
#include "common/json.h"
#include "support/standin.h"
#include "support/testing.h"

namespace {

TEST(TodayOnTheNode, reads_an_open_wallet_then_a_locked_one) {
  testing_support::TempDir app;
  testing_support::EnvGuard home{"ZULTO_VEZAV_HOME", app.path().string()};
  standin::Node node;
  node.point_program_here(app.path());
  zibo_agent::Local local;
  auto record = [](std::string_view name, bool success) { return zibo_agent::audit(name, success); };

  auto answer = rt::block(zibo_agent::today_with(local, record, 540));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["wallet"], "open") << answer->dump();
  EXPECT_EQ((*answer)["wallet_balance"]["status"], "ok") << answer->dump();
  EXPECT_EQ((*answer)["node_status"]["status"], "ok") << answer->dump();
  // No shop settings on this computer: nothing to sum.
  EXPECT_EQ((*answer)["shop_sales"], Json::parse(R"({"status":"no_data"})")) << answer->dump();
  auto rows = zibo_agent::audit_rows();
  ASSERT_TRUE(rows) << rows.error();
  ASSERT_EQ(rows->size(), 5u);
  EXPECT_EQ((*rows)[0].name, "wallet_balance");
  EXPECT_EQ((*rows)[4].name, "node_status");

  node.rpc("encryptwallet", Json::array({"today pass phrase"}));
  ASSERT_TRUE(node.wait_exit(std::chrono::seconds(30))) << "the node stops after the encryption";
  node.restart();
  answer = rt::block(zibo_agent::today_with(local, record, 540));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, Json::parse(R"({"wallet":"locked"})"));
  rows = zibo_agent::audit_rows();
  ASSERT_TRUE(rows) << rows.error();
  EXPECT_EQ(rows->size(), 5u) << "a locked wallet reads no tool";
}

}  // namespace
