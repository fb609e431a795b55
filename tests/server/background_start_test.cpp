// The background tasks that the phone server starts, the developer-fee payer
// and the pinning of the shop's own asset files, start only once per process:
// the desk asks for the start as often as it shows the phone codes. A fresh
// program of its own makes the starts, so no earlier test in this process can
// have started either task first.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "assets/pin_mine.h"
#include "common/json.h"
#include "recording_router.h"
#include "server/phone_start.h"
#include "server/server_state.h"
#include "server/server_tokens.h"
#include "shell/rt.h"
#include "shop/devfee_pay.h"
#include "support/testing.h"

namespace background_start_test {
namespace {

namespace fs = std::filesystem;
using testing_support::EnvGuard;

constexpr const char* kChildRequest = "SABLEWICK_TEST_BACKGROUND_START_CHILD";
constexpr int kStarts = 4;

// What the child does: counts each task's starts while the phone server is
// started kStarts times on one port (the first binds it, the others find it
// running), then asks for each task once more directly; writes {"starts":
// [answers or errors], "payers" and "pinners" after the starts, and both
// again after the direct asks} and ends without running a test.
class ChildEntry : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* request_path = std::getenv(kChildRequest);
    if (request_path == nullptr) return;
    auto payers = std::make_shared<std::atomic<int>>(0);
    auto pinners = std::make_shared<std::atomic<int>>(0);
    devfee::set_auto_pay_starter([payers](rt::Task<void>) { payers->fetch_add(1); });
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
    result["payers"] = payers->load();
    result["pinners"] = pinners->load();
    devfee::start_auto_pay();
    peers::start_auto_pin();
    result["payers_asked_again"] = payers->load();
    result["pinners_asked_again"] = pinners->load();
    Json said = Json::object();
    said["said"] = result.dump();
    said["log"] = Json::array();
    testing_support::write_file(testing_support::read_file(request_path), said.dump());
    std::fflush(nullptr);
    ::_exit(0);
  }
};
[[maybe_unused]] const auto* const kChildEntry = ::testing::AddGlobalTestEnvironment(new ChildEntry);

TEST(BackgroundStartIntegration,
     the_fee_payer_and_the_pinning_start_once_however_often_the_phone_server_starts) {
  testing_support::TempDir dir;
  EnvGuard home{"ZULTO_VEZAV_HOME", (dir.path() / "app").string()};
  const fs::path request_path = dir.path() / "child.json";
  const fs::path result_path = dir.path() / "child.result";
  testing_support::write_file(request_path, result_path.string());
  const auto ran = testing_support::run_this_test_again(kChildRequest, request_path, result_path);
  ASSERT_TRUE(WIFEXITED(ran.status) && WEXITSTATUS(ran.status) == 0)
      << "status " << ran.status << " " << ran.said;
  const Json result = Json::parse(ran.said);
  EXPECT_EQ(result["starts"], Json::array({true, true, true, true})) << result.dump();
  EXPECT_EQ(result["payers"], 1) << result.dump();
  EXPECT_EQ(result["pinners"], 1) << result.dump();
  EXPECT_EQ(result["payers_asked_again"], 1) << result.dump();
  EXPECT_EQ(result["pinners_asked_again"], 1) << result.dump();
}

}  // namespace
}  // namespace background_start_test
