// The phone server's start reads the offer claims back from "orders.json" and
// says how many orders the file listed.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/json.h"
#include "recording_router.h"
#include "server/phone_start.h"
#include "server/server_state.h"
#include "server/server_tokens.h"
#include "shell/rt.h"
#include "support/testing.h"

namespace offer_start_test {
namespace {

using testing_support::read_file;
using testing_support::write_file;

class OfferStart : public ::testing::Test {
 protected:
  OfferStart() {
    **state_.owner_token->lock() = std::string(64, 'a');
    **state_.role_tokens->lock() = {{"staff", std::string(64, 'b')}, {"scanner", std::string(64, 'c')}};
    **state_.tokens_expire_at->lock() = server::token_clock() + 1'000'000;
  }

  // Starts on a free loopback port and answers what the start wrote to standard error.
  std::string start_and_read_errors() {
    std::uint16_t port = 0;
    ::close(testing_support::bind_loopback(&port, false));
    server::StartParts parts;
    parts.address = server::PhoneAddress{"127.0.0.1", port};
    parts.build_router = [](server::ServerState) {
      return std::shared_ptr<const server::PhoneRouter>(std::make_shared<recording::Router>());
    };
    parts.local_ip = [] { return std::optional<std::string>("192.168.77.5"); };
    parts.desk_key_hex = [] { return Result<std::string>(std::string(64, '0')); };

    const auto log = dir_.path() / "stderr.txt";
    std::fflush(stderr);
    const int saved = ::dup(2);
    const int file = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_GE(file, 0);
    ::dup2(file, 2);
    ::close(file);
    const auto started = rt::block(server::start_phone_server(state_, std::move(parts)));
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    EXPECT_TRUE(started) << started.error();
    return read_file(log);
  }

  testing_support::TempDir dir_;
  server::ServerState state_;
};

TEST_F(OfferStart, the_start_says_how_many_orders_the_file_listed_and_restores_the_usable_ones) {
  struct Case {
    const char* what;
    std::string content;  // empty: no file
    std::string line;     // empty: no such line
    std::size_t claims;
  };
  const std::vector<Case> cases = {
      {"no file", "", "", 0},
      {"a list that is an object", R"({"orders": {}})", "", 0},
      {"an empty list", R"({"orders": []})", "", 0},
      {"three entries, one without its receiver",
       R"({"orders": [{"address": "Ra", "id": "o", "deliver_to": "Rx"}, {"address": "Rb", "id": "o"},
                      {"address": "Rc", "id": "o", "deliver_to": "Ry", "asset": "CAFE"}]})",
       "[phone] 지난 주문 3건을 되읽었습니다\n", 2},
      {"a file cut off in the middle", R"({"orders": [{"address": "Ra", "id": "o", "deliv)", "", 0},
  };
  // Each case has an app folder of its own: the loops the first start leaves
  // running may write into the folder while a case would clear it.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const auto app = dir_.path() / ("app-" + std::to_string(i));
    testing_support::EnvGuard home{"ZULTO_VEZAV_HOME", app.string()};
    if (!c.content.empty()) write_file(app / "orders.json", c.content);
    state_.claims->lock().value()->clear();
    const std::string errors = start_and_read_errors();
    if (c.line.empty()) {
      EXPECT_EQ(errors.find("지난 주문"), std::string::npos) << c.what << "\n" << errors;
    } else {
      EXPECT_NE(errors.find(c.line), std::string::npos) << c.what << "\n" << errors;
    }
    EXPECT_EQ(state_.claims->lock().value()->size(), c.claims) << c.what;
  }
}

}  // namespace
}  // namespace offer_start_test
