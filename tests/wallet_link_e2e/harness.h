// The pieces of an end-to-end wallet-link test: the program's wallet-link
// commands as a process of their own (tests/doubles/wallet-link-desk-for-tests,
// so a test can run a second one over the same data folder), the stand-in node
// with an encrypted 12-word wallet it pays from, a private keyring for the
// link key, the shop's own relay and three public ones (one over TLS), and
// the phone: tests/oracle/wallet_link_phone.mjs, our own client written from
// the wire formats.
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
#include "support/four_relays.h"
#include "support/private_keyring.h"
#include "support/standin.h"
#include "support/testing.h"

namespace wallet_link_e2e {

using namespace std::chrono_literals;
using pairing_e2e::LineChild;

inline constexpr const char* kPassphrase = "가게 지갑 암호 1234";

std::int64_t now_ms();

// Waits until `ready` answers a value, asking again every 100 ms, at most
// `limit`; null otherwise.
Json wait_for(const std::function<std::optional<Json>()>& ready, std::chrono::milliseconds limit = 90s);

// The program's wallet-link commands (tests/doubles/wallet-link-desk-for-tests).
class Desk {
 public:
  explicit Desk(const std::filesystem::path& log);
  // The command's answer, or its refusal sentence.
  Result<Json> command(const std::string& name, const Json& args = Json::object());
  // The answer of a command that must succeed.
  Json must(const std::string& name, const Json& args = Json::object());
  // Sends a command without waiting; `await` gives its answer.
  void start(const std::string& tag, const std::string& name, const Json& args = Json::object());
  Result<Json> await(const std::string& tag);
  // Locks or unlocks the whole app.
  void app_locked(bool locked);
  void kill() { child_.kill(); }
  std::string log() const { return child_.stderr_text(); }

 private:
  LineChild child_;
};

// The phone (tests/oracle/wallet_link_phone.mjs).
class Phone {
 public:
  explicit Phone(const std::filesystem::path& log);
  // Every answer, {"ok": false, ...} included.
  Json ask(const Json& command, std::chrono::milliseconds timeout = 120s);
  // The answer of a command that must succeed; a test failure otherwise.
  Json must(const Json& command, std::chrono::milliseconds timeout = 120s);

 private:
  LineChild child_;
};

// Relays and the phone only: the phone client's own checks against
// nostr-tools and the relay doubles, no desk.
class PhoneOnly : public ::testing::Test {
 public:
  void SetUp() override;
  void TearDown() override;

  testing_support::TempDir tmp_;
  community_testing::FourRelays relays_;
  std::unique_ptr<Phone> phone_;
};

class WalletLinkE2E : public ::testing::Test {
 public:
  void SetUp() override;
  void TearDown() override;

  // Starts (or starts again) the desk program over the same folder.
  void start_desk();
  std::unique_ptr<Desk> another_desk(const std::string& name);

  // The offer text of an offer the owner opens now.
  Json open_offer(const std::string& name = "가게 컴퓨터");
  // An offer, the phone's reading and accept, the inbox until the owner sees
  // the code, the confirmation; answers {"linkId", "code", "offer"}.
  Json link(const std::string& daily_rvn = "1000", const std::string& phone_name = "사장님 폰");
  // Calls the inbox until `ready` holds for its answer; that answer.
  Json inbox_until(const std::function<bool(const Json&)>& ready, std::chrono::milliseconds limit = 90s);
  // The inbox until the request is listed as pending; its view entry.
  Json pending(const std::string& id);
  // Waits until the phone has fetched a desk message that matches `wanted`
  // (the phone's "wait" command without "do"), calling the inbox meanwhile as
  // the page does; {"message", "index"}, or a message that names what never
  // came in its "problems".
  Json phone_gets(const Json& wanted, std::chrono::milliseconds limit = 90s);
  // Review and approval of a pending request; the approval's answer or refusal.
  Result<Json> review_and_approve(const std::string& id, const Json& passphrase = kPassphrase);

  // Node calls of that method so far.
  std::size_t node_calls(const std::string& method);
  Json stored_state();

  testing_support::TempDir tmp_;
  std::filesystem::path app_ = tmp_ / "app";
  testing_support::EnvGuard home_{"ZULTO_VEZAV_HOME", app_.string()};
  testing_support::PrivateKeyring keyring_;
  std::optional<community_testing::FourRelays> relays_;
  std::optional<standin::Node> node_;
  std::unique_ptr<Desk> desk_;
  std::unique_ptr<Phone> phone_;
  int desk_runs_ = 0;
  // The phone wallet's own receiving addresses, and one of nobody's.
  std::vector<std::string> phone_addresses_;
  std::string elsewhere_;
};

}  // namespace wallet_link_e2e
