// The system's stop signal (logout, shutdown, a service stop): nobody is at
// the desk to answer the quit dialog, so the program quits by itself, after
// the coin-moving call under way and with the wallet locked; a second signal
// does not wait.
#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <signal.h>

#include "support/standin.h"
#include "window/session.h"

namespace window_testing {
namespace {

using StopSignalWindow = WindowTest;

// Sends coins from the wallet page's own command and names the moment.
const std::string kSendProbe = main_probe(R"js(  (async () => {
    document.title = 'SENDING';
    const sent = await call('send_rvn', { toAddress: 'RNKvrfLTmNeFCNA4wEi3WG7pKQyS6NAmpa', amount: 1, requestId: crypto.randomUUID() });
    document.title = 'PROBE ' + JSON.stringify({ sent });
  })();
)js");

// A funded, encrypted wallet the owner opened by hand, so that nothing of the
// program's own locks it, and a send the node holds open once it arrives.
class HeldSend {
 public:
  HeldSend() {
    node.rpc("standin_set", Json::array({Json{{"blocks", 300}}}));
    const Json funds = node.rpc("getnewaddress", Json::array({""}));
    node.rpc("standin_pay", Json::array({Json{{"address", funds}, {"amount", 100}, {"confirmations", 1}}}));
    node.rpc("standin_set", Json::array({Json{{"encrypted", true}, {"passphrase", "stop pass phrase"}}}));
    node.rpc("walletpassphrase", Json::array({"stop pass phrase", 600}));
    node.rpc("standin_hold", Json::array({Json{{"method", "sendtoaddress"}}}));
    node.rpc("standin_requests_clear");
  }

  Options options() {
    Options o;
    o.script = kSendProbe;
    o.env = korean_env();
    o.prepare = [this](const fs::path& home) { make_app(home, "wallet", node); };
    return o;
  }

  // The node's methods asked since the start, in order.
  std::vector<std::string> methods() {
    std::vector<std::string> out;
    for (const Json& r : node.rpc("standin_requests"))
      out.push_back(r.value("method", ""));
    return out;
  }

  // Waits until the send has reached the node, where it is held.
  bool arrived() {
    for (int i = 0; i < 600; ++i) {
      const auto asked = methods();
      if (std::find(asked.begin(), asked.end(), "sendtoaddress") != asked.end()) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

  standin::Node node;
};

TEST_F(StopSignalWindow, waits_for_the_send_under_way_locks_the_wallet_and_ends_cleanly) {
  HeldSend held;
  Session session(held.options());
  ASSERT_TRUE(session.ready());
  ASSERT_TRUE(session.wait_for("sablewick: main title SENDING", 300s)) << session.err();
  ASSERT_TRUE(held.arrived()) << session.err();

  ASSERT_EQ(::kill(session.program(), SIGTERM), 0);
  ASSERT_TRUE(session.wait_for("종료 신호를 받았습니다.", 60s)) << session.err();
  // The held send keeps the program: it neither ends nor locks under the send.
  EXPECT_FALSE(session.wait_exit(3s)) << session.err();
  auto asked = held.methods();
  EXPECT_EQ(std::find(asked.begin(), asked.end(), "walletlock"), asked.end()) << Json(asked).dump();

  held.node.rpc("standin_release");
  EXPECT_EQ(session.wait_exit(120s), 0) << session.err();
  asked = held.methods();
  const auto send = std::find(asked.begin(), asked.end(), "sendtoaddress");
  const auto lock = std::find(asked.begin(), asked.end(), "walletlock");
  ASSERT_NE(lock, asked.end()) << Json(asked).dump();
  EXPECT_LT(send, lock) << Json(asked).dump();
  EXPECT_EQ(held.node.rpc("getwalletinfo")["unlocked_until"], 0);
  EXPECT_NE(session.err().find("종료 신호로 끝냅니다. 지갑: locked\n"), std::string::npos) << session.err();
  EXPECT_EQ(session.err().find("QUIT CLICKED"), std::string::npos);
}

TEST_F(StopSignalWindow, a_second_signal_ends_the_program_at_once) {
  HeldSend held;
  Session session(held.options());
  ASSERT_TRUE(session.ready());
  ASSERT_TRUE(session.wait_for("sablewick: main title SENDING", 300s)) << session.err();
  ASSERT_TRUE(held.arrived()) << session.err();

  ASSERT_EQ(::kill(session.program(), SIGTERM), 0);
  ASSERT_TRUE(session.wait_for("종료 신호를 받았습니다.", 60s)) << session.err();
  ASSERT_EQ(::kill(session.program(), SIGINT), 0);
  // The send is still held: only the second signal can have ended it.
  EXPECT_EQ(session.wait_exit(30s), 128 + SIGINT) << session.err();
  held.node.rpc("standin_release");
}

TEST_F(StopSignalWindow, without_a_display_the_signal_locks_the_wallet_before_the_end) {
  HeldSend held;
  held.node.rpc("standin_release");
  Options options = held.options();
  options.headless = true;
  Session session(options);
  ASSERT_TRUE(session.wait_for("Sablewick Desktop 실행 중", 300s)) << session.err();

  ASSERT_EQ(::kill(session.program(), SIGTERM), 0);
  EXPECT_EQ(session.wait_exit(120s), 0) << session.err();
  const auto asked = held.methods();
  EXPECT_NE(std::find(asked.begin(), asked.end(), "walletlock"), asked.end()) << Json(asked).dump();
  EXPECT_EQ(held.node.rpc("getwalletinfo")["unlocked_until"], 0);
  EXPECT_NE(session.err().find("종료 신호로 끝냅니다. 지갑: locked\n"), std::string::npos) << session.err();
}

}  // namespace
}  // namespace window_testing
