// The JSON-RPC server: HTTP/1.1 on 127.0.0.1 with Basic authentication, many
// connections at once, each kept alive between requests.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "control.h"
#include "node.h"

namespace server {

struct Credentials {
  std::string user;
  std::string password;
};

// Serves until the "stop" method or SIGTERM/SIGINT. Without a port (server=0) it
// only waits for a signal. `ready` runs once the port listens. Answers the reason
// when the port cannot be opened.
std::optional<std::string> serve(node::Node& node, control::Control& control, const Credentials& credentials,
                                 std::optional<std::uint16_t> port, const std::function<void()>& ready);

}  // namespace server
