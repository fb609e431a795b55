// The scriptable Nostr relay of tests/doubles/relay_double.mjs, a Node process
// of its own serving wss:// on a free loopback port under a certificate
// authority made for the test. Each entry of `serve` is {"event": E} with an
// optional "forge" ("sig": one signature digit changed; "id": other content
// under the same id) and "times" (sent that often). What clients publish is
// checked by nostr-tools and logged.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <sys/types.h>

#include "common/json.h"
#include "doubles/test_ca.h"

namespace doubles {

class NodeRelay {
 public:
  using Json = nlohmann::ordered_json;

  // Starts the relay and waits (up to 60 s) until it listens; throws
  // std::runtime_error when Node cannot start it.
  explicit NodeRelay(Json serve = Json::array());
  ~NodeRelay();
  NodeRelay(const NodeRelay&) = delete;
  NodeRelay& operator=(const NodeRelay&) = delete;

  // "wss://127.0.0.1:<port>/".
  std::string url() const;
  // The authority's certificate for SABLEWICK_EXTRA_CA.
  const std::filesystem::path& ca_file() const { return ca_file_; }

  // Every logged line so far: {"type": "REQ", "sub", "filters"},
  // {"type": "EVENT", "event", "verified", "stringified"}, ...
  std::vector<Json> log() const;
  // The logged lines of one type.
  std::vector<Json> logged(const std::string& type) const;

 private:
  TestCa ca_;
  std::filesystem::path dir_;
  std::filesystem::path ca_file_;
  std::filesystem::path log_file_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace doubles
