// The program's wallet-link commands without the desktop, for the end-to-end
// tests: the real command table entries over the data folder named by
// ZULTO_VEZAV_HOME, the node it finds there, the relays SABLEWICK_NOSTR_RELAYS
// names and the keyring of the session bus it inherited. It prints
// {"ready": true, "pid": N} once, then answers one line per line until its
// standard input closes, so a test that dies takes it along:
//
//   command <name> <JSON arguments>   the command, waited for, as the main
//                                     window sends it → {"answer": value} or
//                                     {"error": sentence}
//   start <tag> <name> <JSON>         the command sent without waiting
//                                     → {"started": tag}; its answer is kept
//   await <tag>                       the kept answer of that command, waited for
//   lock | unlock                     locks or unlocks the whole app as the
//                                     owner would → {"locked": bool}
//
// "start" and "await" let a test send commands at once (two approvals, an
// approval and a revocation) and see how the program orders them.
#include <future>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include <unistd.h>

#include "common/json.h"
#include "desktop/app_lock.h"
#include "shell/lib.h"
#include "wallet_link/commands.h"

namespace {

using Pending = std::shared_future<lib::Answer>;

// Sends "<name> <JSON>" through the table; the future of its answer, or the
// refusal when the line is not a command.
Result<Pending> send(const lib::Table& table, const std::string& line) {
  const auto space = line.find(' ');
  const std::string name = line.substr(0, space);
  Json args = Json::object();
  if (space != std::string::npos) {
    try {
      args = Json::parse(line.substr(space + 1));
    } catch (const nlohmann::json::exception& e) {
      return std::unexpected(std::string("arguments are not JSON: ") + e.what());
    }
  }
  auto done = std::make_shared<std::promise<lib::Answer>>();
  Pending answer = done->get_future().share();
  if (!table.dispatch(lib::Call{"main", name, std::move(args),
                                lib::Responder([done](lib::Answer a) { done->set_value(std::move(a)); })}))
    return std::unexpected(lib::not_found_text(name));
  return answer;
}

Json reply(const lib::Answer& a) {
  if (!a) return Json{{"error", a.error()}};
  return Json{{"answer", *a}};
}

}  // namespace

int main() {
  lib::Table table;
  wallet_link::register_commands(table);
  std::map<std::string, Pending> kept;
  std::cout << Json{{"ready", true}, {"pid", ::getpid()}}.dump() << std::endl;
  std::string line;
  constexpr std::string_view kCommand = "command ";
  constexpr std::string_view kStart = "start ";
  constexpr std::string_view kAwait = "await ";
  while (std::getline(std::cin, line)) {
    Json out;
    if (line.starts_with(kCommand)) {
      const auto sent = send(table, line.substr(kCommand.size()));
      out = sent ? reply(sent->get()) : Json{{"error", sent.error()}};
    } else if (line.starts_with(kStart)) {
      const std::string rest = line.substr(kStart.size());
      const auto space = rest.find(' ');
      const std::string tag = rest.substr(0, space);
      const auto sent = send(table, space == std::string::npos ? "" : rest.substr(space + 1));
      if (sent) {
        kept.insert_or_assign(tag, *sent);
        out = Json{{"started", tag}};
      } else {
        out = Json{{"error", sent.error()}};
      }
    } else if (line.starts_with(kAwait)) {
      const auto it = kept.find(line.substr(kAwait.size()));
      out = it == kept.end() ? Json{{"error", "nothing started under that tag"}} : reply(it->second.get());
    } else if (line == "lock" || line == "unlock") {
      app_lock::set_locked(line == "lock");
      out = Json{{"locked", app_lock::is_locked()}};
    } else {
      out = Json{{"error", "unknown line"}};
    }
    std::cout << out.dump() << std::endl;
  }
  return 0;
}
