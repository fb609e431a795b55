// The pieces of an end-to-end pairing test: the program's phone server with
// its pairing commands as a process of its own (so a test can kill it and
// start it again over the same data folder), the stand-in node it pays
// through, and the test phone, a Node client playing the phone app.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/core.h"
#include "common/json.h"
#include "line_child.h"
#include "support/standin.h"
#include "support/testing.h"

namespace pairing_e2e {

using namespace std::chrono_literals;

// The program's phone server (tests/doubles/phone-server-for-tests) over a
// data folder, answering pairing commands sent to it as lines.
class DeskProgram {
 public:
  DeskProgram(const std::filesystem::path& app_dir, std::uint16_t port, const std::filesystem::path& log);

  // The command's answer, or its refusal text.
  Result<Json> command(const std::string& name, const Json& args = Json::object());
  // The answer of a command that must succeed.
  Json must(const std::string& name, const Json& args = Json::object());
  // Moves the program's clock on.
  void advance(std::int64_t seconds);
  // Waits until the pairing main loop has gone round `n` more times.
  void wait_cycles(std::uint64_t n);
  void kill() { child_.kill(); }
  std::string log() const { return child_.stderr_text(); }
  const Json& started() const { return started_; }

 private:
  LineChild child_;
  Json started_;
};

// The Node test phone (tests/oracle/phone/phone.mjs).
class TestPhone {
 public:
  explicit TestPhone(const std::filesystem::path& log);
  // Every answer, {"ok": false, ...} included.
  Json ask(Json command, std::chrono::milliseconds timeout = 90s);
  // The answer of a command that must succeed; a test failure otherwise.
  Json must(Json command, std::chrono::milliseconds timeout = 90s);

 private:
  LineChild child_;
};

// The request id a phone inbox entry answers ("" for anything else).
inline std::string answered_id(const Json& entry) {
  const Json& m = entry.contains("message") ? entry["message"] : entry;
  if (!m.is_object() || !m.contains("body") || !m["body"].is_object()) return "";
  return m["body"].value("re", "");
}

// Waits until `ready` answers a value, asking again every 100 ms, for at most
// `limit`; the last value (or null) otherwise. Events travel through relays
// and tasks, so the tests wait for their effect rather than for a time.
Json wait_for(const std::function<std::optional<Json>()>& ready, std::chrono::milliseconds limit = 60s);

// The shared set-up: a data folder, the stand-in node the program pays
// through, the program and a phone connected to its own relay.
// Public, so the tables of steps in the tests may reach it.
class PairingE2E : public ::testing::Test {
 public:
  PairingE2E() = default;
  explicit PairingE2E(standin::Node::Options node) : node_(std::move(node)) {}
  void SetUp() override;
  void TearDown() override;

  // Starts (or starts again) the program over the same folder.
  void start_desk();
  // Sets the phone port to a free one and starts the desk there.
  void start_desk_on_a_free_port();
  std::string relay_url() const;

  // Shows a pairing code, reads it from the QR picture, says hello and
  // approves with these permissions; answers the phone's hello answer.
  Json pair(const Json& perms = {{"view", true}, {"request", true}, {"money", "phone"}, {"dailyLimitRvn", 100}},
            TestPhone* other = nullptr);
  Json state() { return desk_->must("pairing_state"); }
  // The stored request of that id as "requests.json" holds it (null when none).
  Json stored_request(const std::string& id);
  Json stored_peers();

  // Node calls of that method so far.
  std::size_t node_calls(const std::string& method);
  // Waits until the node holds a request back (after "standin_hold").
  bool wait_held();
  void node_fault(Json spec) { node_.rpc("standin_fault", Json::array({std::move(spec)})); }
  std::string foreign_address();

  testing_support::TempDir tmp_;
  std::filesystem::path app_ = tmp_ / "app";
  testing_support::EnvGuard home_{"ZULTO_VEZAV_HOME", app_.string()};
  testing_support::EnvGuard bind_{"SABLEWICK_PHONE_BIND", "127.0.0.1"};
  std::uint16_t port_ = 0;
  std::optional<testing_support::EnvGuard> port_env_;
  standin::Node node_;
  std::unique_ptr<DeskProgram> desk_;
  std::unique_ptr<TestPhone> phone_;
  int desk_runs_ = 0;
};

}  // namespace pairing_e2e
