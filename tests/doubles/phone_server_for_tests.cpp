// The program's own phone server without the desktop, for the phone pages'
// browser tests: the real router, gates, pages and sealed route over a state
// with fresh tokens, in the data folder named by ZULTO_VEZAV_HOME, listening
// where SABLEWICK_PHONE_BIND and SABLEWICK_PHONE_PORT say. It prints the
// start's answer (the links with their tokens and desk key) as one JSON line,
// or {"error": sentence} and ends with 1, and then serves until its standard
// input closes, so a test that dies takes the server with it.
//
// The order routes run on the system clock moved on by what the test asked:
// a line "advance <seconds>" on standard input moves it that much further and
// is answered {"advanced": <seconds in all>}, so a test can let a quote run
// out without waiting for it.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "server/order_routes.h"
#include "server/phone_start.h"
#include "server/server_state.h"
#include "server/server_tokens.h"
#include "shop/shop.h"

int main() {
  static std::atomic<std::int64_t> ahead{0};
  order_routes::set_clock_for_tests([] {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::seconds>(since).count() + ahead.load();
  });

  server::ServerState state;
  // The shop settings of the data folder, as the program hands them over.
  **state.shop->lock() = shop::shop_load();
  **state.owner_token->lock() = std::string(64, 'a');
  **state.role_tokens->lock() = {{"staff", std::string(64, 'b')}, {"scanner", std::string(64, 'c')}};
  // Expired on purpose: the start renews all three with fresh random tokens
  // and writes them to the data folder, as the program does.
  **state.tokens_expire_at->lock() = 0;

  server::StartParts parts = server::StartParts::program();
  // The links name the loopback address; the test reaches nothing else.
  parts.local_ip = [] { return std::optional<std::string>("127.0.0.1"); };

  const auto answer = rt::block(server::start_phone_server(state, std::move(parts)));
  if (!answer) {
    std::cout << nlohmann::json{{"error", answer.error()}}.dump() << std::endl;
    return 1;
  }
  std::cout << answer->dump() << std::endl;
  std::string line;
  constexpr std::string_view kAdvance = "advance ";
  while (std::getline(std::cin, line)) {
    if (!line.starts_with(kAdvance)) continue;
    try {
      ahead += std::stoll(line.substr(kAdvance.size()));
    } catch (const std::exception&) {
      continue;
    }
    std::cout << nlohmann::json{{"advanced", ahead.load()}}.dump() << std::endl;
  }
  return 0;
}
