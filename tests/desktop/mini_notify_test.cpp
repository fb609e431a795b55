// The mini window's notices through the desktop's notification service: a
// child run of this binary, whose session bus is the double's, delivers two
// batches; the double records what arrived.
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "desktop/mini.h"
#include "desktop/mini_fake_shell.h"
#include "doubles/notify_double.h"
#include "support/testing.h"

namespace mini_notify_test {

// Its presence alone lets child_delivers run; in an ordinary run of the whole binary that test
// skips itself.
constexpr const char* kChild = "SABLEWICK_MINI_NOTIFY_CHILD";
// Holds the path of a marker file: the child polls for it and stays alive until the parent has
// created it.
constexpr const char* kDone = "SABLEWICK_MINI_NOTIFY_DONE";

TEST(MiniNotifyIntegration, notices_reach_the_notification_service_with_their_texts_and_sound) {
  doubles::NotifyDouble service;
  ASSERT_EQ(service.error(), "");
  testing_support::TempDir dir;
  const auto done = dir / "done";
  // The variables are set in front of the command, so the parent's own environment keeps its
  // session bus. /proc/self/exe leads back to this same binary.
  const std::string command = "DBUS_SESSION_BUS_ADDRESS='" + service.address() + "' " + kChild + "=1 " + kDone +
                              "='" + done.string() + "' " +
                              std::filesystem::read_symlink("/proc/self/exe").string() +
                              " --gtest_filter=MiniNotifyIntegration.child_delivers 2>&1";
  std::FILE* child = ::popen(command.c_str(), "r");
  ASSERT_NE(child, nullptr);
  const auto got = service.wait_notices(2, std::chrono::seconds(60));
  // Written before the pipe is drained, because the child ends only on this file or its own
  // deadline; reading to the end first would hold the parent until that deadline. It is written
  // even when fewer than two notices came.
  testing_support::write_file(done, "");
  std::string output;
  std::array<char, 4096> chunk{};
  while (std::fgets(chunk.data(), chunk.size(), child) != nullptr) output += chunk.data();
  EXPECT_EQ(::pclose(child), 0) << output;
  // A run in which the test was skipped also exits with 0, so the exit status alone would not
  // prove that anything was delivered.
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;

  ASSERT_EQ(got.size(), 2u) << output;
  // Both arrive, from threads of their own, in either order.
  const bool korean_first = got[0].summary == "동기화가 멈췄어요";
  const auto& ko = got[korean_first ? 0 : 1];
  const auto& en = got[korean_first ? 1 : 0];
  EXPECT_EQ(ko.app_name, "sablewick");
  EXPECT_EQ(ko.summary, "동기화가 멈췄어요");
  EXPECT_EQ(ko.body, "15분 넘게 새 블록이 없어요.");
  EXPECT_TRUE(ko.has_sound_hint);
  EXPECT_EQ(ko.sound_name, "message-new-instant");
  EXPECT_EQ(en.summary, "Node not responding");
  EXPECT_EQ(en.body, "Payment detection has paused. Check the main window.");
  EXPECT_FALSE(en.has_sound_hint);
}

TEST(MiniNotifyIntegration, child_delivers) {
  const char* done = std::getenv(kDone);
  if (std::getenv(kChild) == nullptr || done == nullptr) GTEST_SKIP() << "runs only as the child of the test above";
  testing_support::TempDir dir;
  std::uint64_t now = 1'800'000'000;
  mini::set_clock_for_tests([&now] { return now; });
  auto deliver = [&](mini::Settings s, mini_feed::Kind kind) {
    auto& shell = mini_testing::install(dir.path(), true, s);
    // Passes each notice the fake shell receives on to the real os_notify, which is what puts it
    // on the bus.
    shell.also_notify = [](const std::string& title, const std::string& body, bool sound) {
      mini::os_notify("sablewick", title, body, sound);
    };
    mini::with_feed([&](mini::Feed& f) { f.bundler.push(mini_feed::Event{std::nullopt, std::nullopt, 0, false, kind}); });
    mini::deliver();
    // A full minute on, so the once-a-minute limit on batches cannot hold back the next one.
    now += 60;
  };
  mini::Settings ko;
  ko.sound = true;
  deliver(ko, mini_feed::Kind::node_stalled);
  mini::Settings en;
  en.locale = "en";
  deliver(en, mini_feed::Kind::node_down);
  // The notices leave on threads of their own: stay until the service has them.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  while (!std::filesystem::exists(done) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The clock lambda refers to the local variable now, so it has to go before this function
  // returns.
  mini::set_clock_for_tests(nullptr);
  EXPECT_TRUE(std::filesystem::exists(done));
}

}  // namespace mini_notify_test
