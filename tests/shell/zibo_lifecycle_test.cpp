/*
 * Checks the handshake that lets the program quit, and the word that describes the wallet's lock.
 * A held transfer makes prepare_quit refuse; once it succeeds, new transfers are refused, and only
 * then does finish_quit run the exit function it is given. The count of transfers and the quitting
 * flag belong to the process, so tests share them. The lock word only informs: a node that cannot
 * be reached gives "unknown" and does not stop the quit.
 */
#include "shell/zibo_lifecycle.h"

#include <gtest/gtest.h>

#include "assistant/zibo_quit.h"
#include "common/json.h"
#include "support/standin.h"
#include "support/testing.h"

namespace {

using testing_support::EnvGuard;
using testing_support::TempDir;

// Every test leaves the process-wide quit state as it found it.
class QuitFlow : public testing::Test {
 protected:
  // A successful prepare_quit leaves the flag set, and begin_transfer would then refuse in the
  // next test.
  void TearDown() override { zibo_lifecycle::set_quitting(false); }
};

TEST_F(QuitFlow, lock_words_from_the_node_state) {
  struct Case {
    Result<Json> state;
    const char* word;
  };
  // Only a complete state gets a definite word: "unlocked" without "encrypted" is "unknown", not
  // "open".
  const Case cases[] = {
      {Json{{"encrypted", false}, {"unlocked", true}, {"unlocked_until", nullptr}}, "unencrypted"},
      {Json{{"encrypted", true}, {"unlocked", false}, {"unlocked_until", 0}}, "locked"},
      {Json{{"encrypted", true}, {"unlocked", true}, {"unlocked_until", 1700000000}}, "open"},
      {fail("노드에 닿지 못했습니다"), "unknown"},
      {Json{{"unlocked", true}}, "unknown"},
      {Json("odd"), "unknown"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(zibo_lifecycle::lock_word(c.state), c.word) << (c.state ? c.state->dump() : c.state.error());
}

TEST_F(QuitFlow, a_transfer_in_flight_holds_the_quit_back_until_it_ends) {
  auto transfer = zibo_lifecycle::begin_transfer();
  ASSERT_TRUE(transfer);
  auto refused = rt::block(zibo_lifecycle::prepare_quit());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "진행 중인 전송이 끝난 뒤 종료해 주세요.");
  EXPECT_FALSE(zibo_lifecycle::quitting());

  bool exited = false;
  EXPECT_EQ(zibo_lifecycle::finish_quit([&] { exited = true; }).error(), "종료 준비가 끝나지 않았어요.");
  EXPECT_FALSE(exited);

  { auto done = std::move(*transfer); }
  // Moving the transfer into the inner scope ended it there, which brings the count back to zero.
  EXPECT_EQ(zibo_lifecycle::active(), 0u);
  TempDir app;
  EnvGuard home{"ZULTO_VEZAV_HOME", app.path().string()};
  // No node here: the lock cannot be read, and the owner may still quit.
  auto prepared = rt::block(zibo_lifecycle::prepare_quit());
  ASSERT_TRUE(prepared) << prepared.error();
  EXPECT_EQ((*prepared)["lock"], "unknown");
  EXPECT_EQ(zibo_lifecycle::begin_transfer().error(), zibo_lifecycle::kQuitting);
  ASSERT_TRUE(zibo_lifecycle::finish_quit([&] { exited = true; }));
  EXPECT_TRUE(exited);
}

class QuitFlowIntegration : public QuitFlow {};

TEST_F(QuitFlowIntegration, an_unencrypted_wallet_on_the_node_is_said_so) {
  TempDir app;
  EnvGuard home{"ZULTO_VEZAV_HOME", app.path().string()};
  standin::Node node;
  node.point_program_here(app.path());
  const Json status = rt::block(zibo_lifecycle::status(false));
  EXPECT_EQ(status, Json({{"lock", "unencrypted"}, {"active", 0}, {"tray", false}}));
  auto prepared = rt::block(zibo_lifecycle::prepare_quit());
  ASSERT_TRUE(prepared);
  EXPECT_EQ((*prepared)["lock"], "unencrypted");
}

}  // namespace
