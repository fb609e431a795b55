// A desk of its own for the pairing commands' tests: a fresh pairing folder,
// a clock the test sets, fixed routes, and a record of what the commands
// publish, process and reconcile, in place of the process-wide desk and the
// relays.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/core.h"
#include "pairing/desk.h"
#include "pairing/pairing.h"
#include "pairing/proto.h"
#include "support/testing.h"

namespace pairing_testing {

namespace fs = std::filesystem;

// A little after 2023-11-14: whole seconds plus a fraction.
inline constexpr std::int64_t kStart = 1'700'000'000'123;

struct DeskEnv {
  testing_support::TempDir home;
  fs::path dir = home.path() / "pairing";
  std::optional<pairing::desk::Desk> desk;
  std::int64_t now = kStart;
  pairing::Routes routes{std::string("ws://192.168.1.20:8790/api/relay"), {"wss://relay.example.com/api/relay"}};
  std::optional<std::string> shop;
  bool relay_live = true;
  bool routes_throw = false;

  std::vector<pairing::proto::ChatEvent> published;  // by the command itself
  std::vector<pairing::proto::ChatEvent> processed;  // Publish work it handed on
  int reconciles = 0;
  int starts = 0;
  int desk_jobs = 0;

  std::shared_ptr<const pairing::Env> env();

  // The pairing folder holds "device.json".
  bool set_up() const { return fs::exists(dir / pairing::desk::kDeviceFile); }
};

// A phone app as far as the tests need one: its keys and its channel once paired.
struct Phone {
  pairing::proto::DeviceKeys keys;
  std::string name;
  std::vector<std::string> want;
  pairing::proto::Room channel;  // set by pair()

  explicit Phone(std::string phone_name, std::vector<std::string> wants = {"view"});
};

// Seals the phone's hello into the shown code's hello room and gives it to
// the desk at `now`.
void say_hello(DeskEnv& e, const Phone& phone);

// Shows a code, says hello and approves through the commands; fills the
// phone's channel. Fails the test when a step fails.
void pair(DeskEnv& e, Phone& phone, const pairing::proto::Perms& perms = {});

// The channel message of a sealed event for the phone, or null.
Json open_for(const Phone& phone, const pairing::proto::ChatEvent& event);

// A request id as phones make them (32 lower-case hex) that reads as `label`.
std::string rid(std::string_view label);

// A stored request of a paired phone, as the desk keeps one; its id is rid(label).
pairing::desk::PhoneRequest request(const Phone& phone, std::string_view label, std::string type,
                                    pairing::desk::Status status, std::int64_t received_at);

}  // namespace pairing_testing
