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
//
// With "--pairing" it also answers the pairing commands and the desk's
// commands for phone-signed transactions, one line each:
// "command <name> <JSON arguments>" is answered {"answer": value} or
// {"error": sentence}, so an end-to-end test drives the owner's side of
// pairing while a test phone talks to the relay. The pairing clock moves on
// with "advance" too, and "--pairing-period-ms=N" shortens the pairing main
// loop's wait (so a payment that waits for the wallet's unlock is tried again
// within seconds, not half a minute); "cycles" answers {"cycles": N}, the
// main loop's rounds so far, so a test can wait for the loop to have looked.
//
// With "--lan" it answers the owner's LAN commands the same way (over the LAN
// slot of this server's state). The native OK/Cancel dialog they show is the
// test's: "owner yes" or "owner no" sets what the owner answers from then on
// (yes at the start), answered {"owner": bool}; "dialogs" answers {"dialogs":
// [{"title", "message"}, ...]}, every dialog shown so far.
//
// With "--sale" it answers, the same way, the desk's commands the sell sheet
// publishes an offer with: the offers, the shop settings, the RVN quote, the
// phone server's start and address, the public base, the share links and
// the QR picture; and those of the sale box and the sales ledger: the node's
// addresses and lock state, the payments to offers and claims, the hand
// delivery, the ledger's sweep, report and CSV.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "host/tunnel.h"
#include "lan/lan_commands.h"
#include "lan/lan_status.h"
#include "node/vezav.h"
#include "pairing/backend.h"
#include "pairing/net.h"
#include "pairing/pairing.h"
#include "server/companion_phone.h"
#include "server/offers.h"
#include "server/order_routes.h"
#include "server/phone_start.h"
#include "server/server_state.h"
#include "server/server_tokens.h"
#include "shell/lib.h"
#include "shop/ledger.h"
#include "shop/price.h"
#include "shop/shop.h"
#include "shop/vending.h"
#include "wallet/server_files.h"

namespace {

// One command through the table, waited for, as the main window sends it.
Json run_command(const lib::Table& table, const std::string& line) {
  const auto space = line.find(' ');
  const std::string name = line.substr(0, space);
  Json args = Json::object();
  if (space != std::string::npos) {
    try {
      args = Json::parse(line.substr(space + 1));
    } catch (const nlohmann::json::exception& e) {
      return Json{{"error", std::string("arguments are not JSON: ") + e.what()}};
    }
  }
  auto done = std::make_shared<std::promise<lib::Answer>>();
  auto answer = done->get_future();
  if (!table.dispatch(lib::Call{"main", name, std::move(args),
                                lib::Responder([done](lib::Answer a) { done->set_value(std::move(a)); })}))
    return Json{{"error", lib::not_found_text(name)}};
  const lib::Answer a = answer.get();
  if (!a) return Json{{"error", a.error()}};
  return Json{{"answer", *a}};
}

}  // namespace

int main(int argc, char** argv) {
  static std::atomic<std::int64_t> ahead{0};
  bool pairing_commands = false;
  bool lan_commands = false;
  bool sale_commands = false;
  pairing::net::test_seam::Tuning tuning;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    constexpr std::string_view kPeriod = "--pairing-period-ms=";
    if (arg == "--pairing") pairing_commands = true;
    if (arg == "--lan") lan_commands = true;
    if (arg == "--sale") sale_commands = true;
    if (arg.starts_with(kPeriod)) tuning.period = std::chrono::milliseconds(std::stoll(std::string(arg.substr(kPeriod.size()))));
  }
  lib::Table table;
  if (pairing_commands) {
    pairing::register_commands(table);
    // The desk's review and sending of a transaction the phone signed.
    companion::phone::register_commands(table);
    pairing::net::test_seam::tune(tuning);
    // The payments and views go to the program's own wallet, as in the program.
    pairing::net::test_seam::set_backend(std::make_shared<pairing::net::RealBackend>());
    pairing::net::test_seam::set_clock([] {
      const auto since = std::chrono::system_clock::now().time_since_epoch();
      return std::chrono::duration_cast<std::chrono::milliseconds>(since).count() + ahead.load() * 1000;
    });
  }

  order_routes::set_clock_for_tests([] {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::seconds>(since).count() + ahead.load();
  });

  server::ServerState state;
  // The owner's side of the native dialog: the answer the test chose, and
  // every dialog shown, for the test to read back.
  static std::atomic<bool> owner_yes{true};
  static std::mutex dialogs_mutex;
  static Json dialogs = Json::array();
  if (lan_commands) {
    const auto slot = [&state] { return state.lan; };
    const storesign::Ask ask = [](std::string_view title, std::string_view message) {
      const std::lock_guard lock(dialogs_mutex);
      dialogs.push_back({{"title", std::string(title)}, {"message", std::string(message)}});
      return owner_yes.load();
    };
    lan_commands::register_commands(table, slot, ask);
    lan_status::register_commands(table, slot);
  }
  if (sale_commands) {
    const auto slot = [&state] { return state; };
    server::register_offer_commands(table, slot);
    server::register_start_command(table, slot);
    server::register_commands(table);
    tunnel::register_commands(table);
    shop::register_commands(table);
    price::register_commands(table);
    vezav::register_commands(table);
    vending::register_commands(table);
    ledger::register_commands(table);
  }
  // The shop settings of the data folder, as the program hands them over.
  **state.shop->lock() = shop::shop_load();
  **state.owner_token->lock() = std::string(64, 'a');
  **state.role_tokens->lock() = {{"staff", std::string(64, 'b')}, {"scanner", std::string(64, 'c')}};
  // Expired on purpose: the start renews all three with fresh random tokens
  // and writes them to the data folder, as the program does.
  **state.tokens_expire_at->lock() = 0;

  // As the program wires it: the start starts phone pairing's network side.
  server::set_pairing_start(&pairing::net::start);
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
  constexpr std::string_view kCommand = "command ";
  while (std::getline(std::cin, line)) {
    if (pairing_commands && line == "cycles") {
      std::cout << Json{{"cycles", pairing::net::test_seam::cycles()}}.dump() << std::endl;
      continue;
    }
    if (lan_commands && (line == "owner yes" || line == "owner no")) {
      owner_yes = line == "owner yes";
      std::cout << Json{{"owner", owner_yes.load()}}.dump() << std::endl;
      continue;
    }
    if (lan_commands && line == "dialogs") {
      const std::lock_guard lock(dialogs_mutex);
      std::cout << Json{{"dialogs", dialogs}}.dump() << std::endl;
      continue;
    }
    if ((pairing_commands || lan_commands || sale_commands) && line.starts_with(kCommand)) {
      std::cout << run_command(table, line.substr(kCommand.size())).dump() << std::endl;
      continue;
    }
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
