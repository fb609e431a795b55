// The recovery words through the program's own command table, with the
// stand-in node restarted in between: a wallet keeps its words across a start,
// and is locked again after each read.
#include <filesystem>
#include <future>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "common/json.h"
#include "shell/lib.h"
#include "support/standin.h"
#include "support/testing.h"

namespace {

using testing_support::EnvGuard;
using testing_support::TempDir;

lib::Answer main_window_command(const std::string& name, Json args) {
  auto done = std::make_shared<std::promise<lib::Answer>>();
  auto answer = done->get_future();
  lib::deliver(lib::Call{"main", name, std::move(args),
                         lib::Responder([done](lib::Answer a) { done->set_value(std::move(a)); })});
  return answer.get();
}

TEST(RecoveryWordsProgramIntegration, the_same_words_come_back_after_the_node_starts_again) {
  TempDir tmp;
  const auto app = tmp / "app";
  EnvGuard app_env{"ZULTO_VEZAV_HOME", app.string()};
  standin::Node node;
  node.point_program_here(app);
  node.rpc("standin_set", Json::array({{{"encrypted", true}, {"passphrase", "가게 암호"}}}));

  const auto before = main_window_command("reveal_seed", {{"passphrase", "가게 암호"}});
  ASSERT_TRUE(before) << before.error();
  EXPECT_EQ((*before)["count"], 12);
  EXPECT_EQ(node.rpc("getwalletinfo")["unlocked_until"], 0);

  node.restart();
  const auto after = main_window_command("reveal_seed", {{"passphrase", "가게 암호"}});
  ASSERT_TRUE(after) << after.error();
  EXPECT_EQ((*after)["words"], (*before)["words"]);
  EXPECT_EQ((*after)["has_extra_passphrase"], false);
  EXPECT_EQ(node.rpc("getwalletinfo")["unlocked_until"], 0);
}

}  // namespace
