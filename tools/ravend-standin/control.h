// The stand-in's test controls: the "standin_*" methods, the faults they arm,
// held requests and the record of every request received.
//
// Faults and holds apply to node methods only, never to the controls themselves,
// so a test can always reach the node to clear what it armed.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/core.h"
#include "node.h"

namespace control {

inline constexpr std::string_view kPrefix = "standin_";
// The pass phrase standin_set {encrypted: true} seals the wallet with when the
// test names none.
inline constexpr std::string_view kDefaultPassphrase = "standin pass phrase";

enum class Mode {
  hang,              // take the request, never answer
  close,             // close the connection without answering
  not_json,          // 200 with a body that is not JSON
  truncated,         // a Content-Length larger than the body sent, then close
  http401,           // 401 with an empty body
  error,             // an error object with the armed code and message
  no_message,        // an error object with a code and no message
  no_result,         // an object with neither result nor error
  null_result,       // success with a null result, as "gettxout" answers for a spent output
  array,             // a JSON array
  commit_then_drop,  // do the work, then close without answering
  delay,             // wait, then answer normally
  result,            // success with the armed result in place of the node's own
  empty_copy,        // "backupwallet" succeeds but leaves an empty copy
};

struct Fault {
  Mode mode = Mode::hang;
  int code = -1;
  std::string message;
  std::int64_t ms = 0;
  Json result;  // what mode "result" answers
};

class Control {
 public:
  static bool is_control(const std::string& method) { return method.starts_with(kPrefix); }

  // Answers a "standin_*" method; nothing for an unknown one.
  std::optional<node::Reply> call(node::Node& node, const std::string& method, const Json& params);

  // The fault armed for this method (or for "*"), counting it as used.
  std::optional<Fault> take_fault(const std::string& method);

  // `request` is the whole JSON-RPC body; `user` the name the caller authenticated with.
  void record(const Json& request, const std::string& user, bool authorized);

  // Whether requests for this method are to be held.
  bool holds(const std::string& method) const;
  // Parks a held request; `wake` is called when a release lets it go.
  std::uint64_t park(const std::string& method, std::function<void()> wake);
  // Forgets a parked request (released, or its connection closed).
  void unpark(std::uint64_t ticket);

 private:
  struct Armed {
    Fault fault;
    std::int64_t remaining = 1;  // 0: every matching request
    std::int64_t skip = 0;       // matching requests let through before the fault starts
  };
  struct Parked {
    std::uint64_t ticket;
    std::string method;
    std::function<void()> wake;
  };

  node::Reply arm_fault(const Json& args);
  node::Reply release(const Json& args);

  std::map<std::string, Armed> faults_;
  std::vector<std::string> held_methods_;
  std::vector<Parked> parked_;
  std::uint64_t next_ticket_ = 1;
  Json requests_ = Json::array();
};

}  // namespace control
