// The automatic pinning of the wallet's own files starts with the phone
// server, and only once per process: the desk asks for the start as often as
// it shows the phone codes. A fresh program of its own makes the starts, so no
// earlier test in this process can have started the pinning first.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "assets/pin_mine.h"
#include "common/proc.h"
#include "recording_router.h"
#include "server/phone_start.h"
#include "server/server_state.h"
#include "server/server_tokens.h"
#include "shell/rt.h"
#include "support/testing.h"

namespace auto_pin_start_test {
namespace {

namespace fs = std::filesystem;
using testing_support::EnvGuard;

constexpr const char* kChildResult = "SABLEWICK_TEST_AUTO_PIN_CHILD";
constexpr int kStarts = 4;

// What the child does: counts the pinning's starts while the phone server is
// started kStarts times on one port (the first binds it, the others find it
// running) and the pinning is asked for once more directly; writes
// {"starts": [answers or errors], "after_starts": n, "pinners": n} and ends without running a test.
class ChildEntry : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* result_path = std::getenv(kChildResult);
    if (result_path == nullptr) return;
    auto pinners = std::make_shared<std::atomic<int>>(0);
    peers::set_auto_pin_starter([pinners](rt::Task<void>) { pinners->fetch_add(1); });

    server::ServerState state;
    **state.owner_token->lock() = std::string(64, 'a');
    **state.role_tokens->lock() = {{"staff", std::string(64, 'b')}, {"scanner", std::string(64, 'c')}};
    **state.tokens_expire_at->lock() = server::token_clock() + 1'000'000;
    std::uint16_t port = 0;
    ::close(testing_support::bind_loopback(&port, false));

    Json result = {{"starts", Json::array()}};
    for (int i = 0; i < kStarts; ++i) {
      server::StartParts parts;
      parts.address = server::PhoneAddress{"127.0.0.1", port};
      parts.build_router = [](server::ServerState) {
        return std::shared_ptr<const server::PhoneRouter>(std::make_shared<recording::Router>(
            recording::Router::Fixed{{"/api/shop", {200, "{}"}}, {"/api/relay", {426, ""}}}));
      };
      parts.local_ip = [] { return std::optional<std::string>("192.168.77.5"); };
      parts.desk_key_hex = [] { return Result<std::string>(std::string(64, '0')); };
      const auto started = rt::block(server::start_phone_server(state, std::move(parts)));
      result["starts"].push_back(started ? Json(started->value("running", false)) : Json(started.error()));
    }
    result["after_starts"] = pinners->load();
    peers::start_auto_pin();
    result["pinners"] = pinners->load();
    testing_support::write_file(result_path, result.dump());
    std::fflush(nullptr);
    ::_exit(0);
  }
};
[[maybe_unused]] const auto* const kChildEntry = ::testing::AddGlobalTestEnvironment(new ChildEntry);

TEST(AutoPinStartIntegration, the_pinning_starts_once_however_often_the_phone_server_is_started) {
  testing_support::TempDir dir;
  EnvGuard home{"ZULTO_VEZAV_HOME", (dir.path() / "app").string()};
  const fs::path result_path = dir.path() / "child.result";
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::expected<pid_t, std::error_code> child;
  {
    EnvGuard asked(kChildResult, result_path.string());
    child = proc::start({fs::read_symlink("/proc/self/exe").string(),
                         std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name()},
                        {-1, 1, 2});
  }
  ASSERT_TRUE(child) << child.error().message();
  int status = 0;
  ::waitpid(*child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  const Json result = Json::parse(testing_support::read_file(result_path));
  EXPECT_EQ(result["starts"], Json::array({true, true, true, true})) << result.dump();
  EXPECT_EQ(result["after_starts"], 1) << result.dump();
  EXPECT_EQ(result["pinners"], 1) << result.dump();
}

}  // namespace
}  // namespace auto_pin_start_test
