// Reading the stand-in's refusals in tests: the node's error code and message.
#pragma once

#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>

#include "common/json.h"
#include "support/standin.h"

namespace standin_calls {

struct Refusal {
  int code = 0;
  std::string message;
};

// The node's refusal of the call; nothing when it answered a result.
inline std::optional<Refusal> refusal(standin::Node& node, const std::string& method,
                                      Json params = Json::array()) {
  try {
    node.rpc(method, std::move(params));
    return std::nullopt;
  } catch (const std::runtime_error& e) {
    // standin::Node::rpc words it "<method>: error <code> <message>".
    const std::string text = e.what();
    const std::string marker = method + ": error ";
    if (!text.starts_with(marker)) throw;
    const std::string rest = text.substr(marker.size());
    const auto space = rest.find(' ');
    return Refusal{std::atoi(rest.substr(0, space).c_str()),
                   space == std::string::npos ? "" : rest.substr(space + 1)};
  }
}

}  // namespace standin_calls
