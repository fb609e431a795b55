// The pieces of an end-to-end LAN sync test: the program's phone server with
// the owner's LAN commands as a process of its own (so that a test can start
// it again over the same data folder, as the owner restarts the phone
// connection server), the stand-in node whose wallet words give the store key,
// and the shop's devices: the Node client tests/oracle/lan_device.mjs, many
// devices in one process.
//
// The "/lan/" routes serve only the shop network and refuse loopback peers, so
// every test runs inside a network namespace of its own (`unshare -rn`) in
// which the desk listens on a private address of the loopback device and the
// devices reach it from private addresses; nothing leaves the namespace.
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

namespace lan_e2e {

using namespace std::chrono_literals;
using pairing_e2e::LineChild;

// The desk's address on the shop network of the namespace, and two more
// addresses devices may send from.
inline constexpr const char* kDeskIp = "10.88.0.1";
inline constexpr const char* kPeerB = "10.88.0.2";
inline constexpr const char* kPeerC = "10.88.0.3";

// The program's phone server (tests/doubles/phone-server-for-tests --lan).
class Desk {
 public:
  explicit Desk(const std::filesystem::path& log);
  // The command's answer, or its refusal sentence.
  Result<Json> command(const std::string& name, const Json& args = Json::object());
  // The answer of a command that must succeed.
  Json must(const std::string& name, const Json& args = Json::object());
  // What the owner answers in the native dialog from now on.
  void owner_says(bool yes);
  // Every dialog shown so far: {"title", "message"}.
  Json dialogs();
  std::string log() const { return child_.stderr_text(); }
  // SIGKILL, as a crash or a pulled plug would end the program.
  void kill() { child_.kill(); }

 private:
  LineChild child_;
};

// The shop's devices.
class Devices {
 public:
  explicit Devices(const std::filesystem::path& log);
  // Every answer, {"ok": false, ...} included.
  Json ask(const Json& command, std::chrono::milliseconds timeout = 120s);
  // The answer of a command that must succeed; a test failure otherwise.
  Json must(const Json& command, std::chrono::milliseconds timeout = 120s);

 private:
  LineChild child_;
};

// Waits until `ready` answers a value, asking again every 100 ms, at most
// `limit`; null otherwise.
Json wait_for(const std::function<std::optional<Json>()>& ready, std::chrono::milliseconds limit = 60s);

class LanE2E : public ::testing::Test {
 public:
  void SetUp() override;
  void TearDown() override;

  // True in the outer run, which only ran the test again in the namespace.
  bool outer() const { return outer_; }

  void start_desk();
  std::string url() const;
  std::filesystem::path lan_dir() const { return app_ / "lan"; }

  // Switches LAN sync on, sets the store identity, hands the desk its first
  // signed list (issued now, or at `first_list_at`) and makes the first data
  // key; the phone server is started again, so that it carries the LAN routes.
  void open_shop(std::optional<std::int64_t> first_list_at = std::nullopt);
  // An offer, a device that reads it and says hello, the owner's approval
  // with that role, the grant; answers the grant, with "helloCode" the code
  // the device showed.
  Json join(const std::string& as, const std::string& role, const std::string& from = kDeskIp);
  // The offer text of a new offer.
  std::string offer();
  // A revocation list signed with the store key (from the wallet's words).
  Json signed_list(std::int64_t seq, const std::vector<std::string>& revoked, std::int64_t issued_at_ms);

  testing_support::TempDir tmp_;
  std::filesystem::path app_ = tmp_ / "app";
  std::optional<testing_support::EnvGuard> home_, bind_, port_env_;
  std::optional<standin::Node> node_;
  std::unique_ptr<Desk> desk_;
  std::unique_ptr<Devices> devices_;
  std::uint16_t port_ = 0;
  int desk_runs_ = 0;
  std::string store_sk_, store_pub_, store_id_;

 private:
  bool outer_ = false;
};

std::int64_t now_ms();

}  // namespace lan_e2e
