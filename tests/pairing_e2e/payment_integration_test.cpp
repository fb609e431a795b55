// Phone payments end to end: a paired test phone asks for RVN, the program
// pays through the stand-in node's wallet, and the node's request record
// shows how often "sendtoaddress" was really called. The program is killed at
// each step of an automatic payment and started again over the same folder;
// the phone then sends the same event again, as it does when no answer came.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/json.h"
#include "harness.h"

namespace pairing_e2e {
namespace {

constexpr const char* kPass = "standin pass phrase";

class PaymentIntegration : public PairingE2E {
 public:
  void SetUp() override {
    PairingE2E::SetUp();
    const std::string own = node_.rpc("getnewaddress", Json::array({""}));
    node_.rpc("standin_pay", Json::array({{{"address", own}, {"amount", 500}, {"confirmations", 6}}}));
  }

  Json ask_to_pay(double rvn, bool approved_on_phone = true) {
    return phone_->must({{"do", "send"},
                         {"t", "req.send"},
                         {"body", {{"to", foreign_address()}, {"amount_rvn", rvn}, {"approved_on_phone", approved_on_phone}}}});
  }
  Json answer_to(const Json& sent, const std::string& status = "") {
    Json q = {{"do", "wait"}, {"re", sent["id"]}};
    if (!status.empty()) q["t"] = "req.status";
    for (;;) {
      const Json got = phone_->must(q);
      const Json message = got.value("entry", Json()).value("message", Json());
      if (status.empty() || message.is_null() || message["body"].value("status", "") == status) return message;
      q["after"] = got["index"].get<int>() + 1;
    }
  }
  Json wait_stored_status(const std::string& id, const std::vector<std::string>& any_of) {
    return wait_for([&]() -> std::optional<Json> {
      const Json r = stored_request(id);
      for (const auto& s : any_of)
        if (r.is_object() && r.value("status", "") == s) return r;
      return std::nullopt;
    });
  }
  // The request's status as the desk holds it (the file may lag behind: a
  // payment found "sending" at opening is "unknown" in memory first).
  std::string desk_status(const std::string& id) {
    const Json s = state();
    for (const char* list : {"requests", "recent"})
      for (const auto& r : s[list])
        if (r.value("id", "") == id) return r.value("status", "");
    const Json stored = stored_request(id);
    return stored.is_object() ? stored.value("status", "") : "";
  }
  void restart_and_repeat(const Json& sent) {
    start_desk();
    phone_->must({{"do", "connect"}, {"as", "lan"}, {"url", relay_url()}});
    phone_->must({{"do", "publish"}, {"event", sent["event"]}});
    // Something later that the restarted program does answer.
    const Json probe = phone_->must({{"do", "send"}, {"t", "view.certs"}});
    phone_->must({{"do", "wait"}, {"re", probe["id"]}});
  }
};

TEST_F(PaymentIntegration, pays_once_within_the_limit_and_refuses_beyond_it) {
  pair();
  const Json sent = ask_to_pay(1.5);
  const Json done = answer_to(sent);
  ASSERT_EQ(done["body"]["status"], "done") << done.dump();
  EXPECT_EQ(done["body"]["limit_left_rvn"], 98.5);
  const Json record = stored_request(sent["id"]);
  EXPECT_EQ(record["amount_sats"], 150000000);
  EXPECT_EQ(record["txid"], done["body"]["txid"]);
  EXPECT_EQ(node_calls("sendtoaddress"), 1u);

  // The phone, hearing nothing, sends the same event again: no second payment.
  phone_->must({{"do", "publish"}, {"event", sent["event"]}});
  const Json over = phone_->must({{"do", "send"},
                                  {"t", "req.send"},
                                  {"body", {{"to", foreign_address()}, {"amount_rvn", 98.50000001}, {"approved_on_phone", true}}}});
  const Json refused = answer_to(over);
  EXPECT_EQ(refused["t"], "denied");
  EXPECT_EQ(refused["body"]["reason"], "over_limit");
  EXPECT_EQ(node_calls("sendtoaddress"), 1u);
}

TEST_F(PaymentIntegration, payments_for_the_owner_wait_and_a_decline_sends_nothing) {
  pair();
  const Json sent = ask_to_pay(2, /*approved_on_phone=*/false);
  EXPECT_EQ(answer_to(sent)["body"]["status"], "desktop_confirm");
  EXPECT_EQ(stored_request(sent["id"])["status"], "waiting");
  EXPECT_EQ(desk_->must("pairing_request_decline", {{"id", sent["id"]}}), Json());
  const Json declined = answer_to(sent, "rejected");
  EXPECT_EQ(declined["body"]["note"], "declined");
  EXPECT_EQ(node_calls("sendtoaddress"), 0u);
}

TEST_F(PaymentIntegration, a_locked_wallet_holds_the_payment_until_it_is_unlocked) {
  node_.rpc("standin_set", Json::array({{{"encrypted", true}, {"passphrase", kPass}}}));
  pair();
  const Json sent = ask_to_pay(1);
  const Json queued = answer_to(sent, "queued");
  EXPECT_EQ(queued["body"]["note"], "wallet_locked");
  EXPECT_EQ(wait_stored_status(sent["id"], {"waiting_unlock"})["status"], "waiting_unlock");
  EXPECT_EQ(node_calls("sendtoaddress"), 0u);

  node_.rpc("walletpassphrase", Json::array({kPass, 600}));
  // The main loop looks again every 30 s.
  const Json done = answer_to(sent, "done");
  EXPECT_TRUE(done["body"]["txid"].is_string()) << done.dump();
  EXPECT_EQ(node_calls("sendtoaddress"), 1u);
}

TEST_F(PaymentIntegration, a_payment_that_waited_for_the_unlock_past_its_day_never_goes_out) {
  node_.rpc("standin_set", Json::array({{{"encrypted", true}, {"passphrase", kPass}}}));
  pair();
  const Json sent = ask_to_pay(1);
  EXPECT_EQ(answer_to(sent, "queued")["body"]["note"], "wallet_locked");
  desk_->advance(86'401);
  EXPECT_EQ(answer_to(sent, "rejected")["body"]["note"], "expired");
  node_.rpc("walletpassphrase", Json::array({kPass, 600}));
  // Long enough for the loop's unlock check to have come round more than once.
  desk_->wait_cycles(14);
  EXPECT_EQ(node_calls("sendtoaddress"), 0u);
  EXPECT_EQ(stored_request(sent["id"])["status"], "expired");
}

// The owner acts while the payment waits for the wallet's lock state: either
// the command is refused and the payment goes out, or it is taken and nothing
// goes out; never both.
TEST_F(PaymentIntegration, unpair_or_decline_during_a_send_never_pays_a_refused_request) {
  const struct {
    const char* action;
  } cases[] = {{"pairing_unpair"}, {"pairing_request_decline"}, {"pairing_request_open"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action);
    const Json hello = pair();
    node_.rpc("standin_requests_clear");
    node_.rpc("standin_hold", Json::array({{{"method", "getwalletinfo"}}}));
    const Json sent = ask_to_pay(1);
    ASSERT_TRUE(wait_held());
    const std::string action = c.action;
    const Json args = action == "pairing_unpair" ? Json{{"sign", hello["event"]["pubkey"]}} : Json{{"id", sent["id"]}};
    const auto answer = desk_->command(action, args);
    node_.rpc("standin_release");
    const Json final = wait_stored_status(sent["id"], {"done", "failed", "unknown", "declined", "opened"});
    const std::size_t sends = node_calls("sendtoaddress");
    if (action == "pairing_unpair") {
      EXPECT_EQ(sends, 0u) << "a phone unpaired during its payment is not paid: " << final.dump();
    } else if (final.value("status", "") == "declined" || final.value("status", "") == "opened") {
      EXPECT_EQ(sends, 0u) << "the owner took the request, yet it was paid";
    } else {
      // The payment was already under way: the owner's command did not take it.
      EXPECT_EQ(final.value("status", ""), "done") << final.dump();
      EXPECT_EQ(sends, 1u);
      if (action == "pairing_request_open") {
        EXPECT_EQ(answer, Result<Json>(std::unexpected(std::string("이미 처리한 요청이에요."))));
      }
    }
    if (action != "pairing_unpair") desk_->command("pairing_unpair", {{"sign", hello["event"]["pubkey"]}});
  }
}

class PaymentKillIntegration : public PaymentIntegration, public ::testing::WithParamInterface<int> {};

// One moment of an automatic payment at which the program is stopped.
struct KillStep {
  const char* moment;
  std::function<void(PaymentKillIntegration&)> arm;                 // before the request
  std::function<void(PaymentKillIntegration&, const Json&)> reach;  // waits for the moment
  std::size_t most;                                                 // sends the node may have seen
  // What the crash took from the pairing folder besides (none when empty).
  std::function<void(PaymentKillIntegration&, const Json&)> damage = {};
};

// The phone's seen message ids and counters as if their last write was lost.
void forget_seen(PaymentKillIntegration& t, const Json&) {
  Json peers = t.stored_peers();
  for (auto& p : peers["peers"]) {
    p["rx_seen"] = Json::array();
    p["rx_last_seq"] = 0;
  }
  testing_support::write_file(t.app_ / "pairing" / "peers.json", peers.dump());
}

// The request itself gone from the request list as well.
void forget_request(PaymentKillIntegration& t, const Json& sent) {
  forget_seen(t, sent);
  const Json all = Json::parse(testing_support::read_file(t.app_ / "pairing" / "requests.json"));
  Json kept = Json::array();
  for (const auto& r : all)
    if (r.value("id", "") != sent["id"].get<std::string>()) kept.push_back(r);
  testing_support::write_file(t.app_ / "pairing" / "requests.json", kept.dump());
}

const std::vector<KillStep>& kill_steps() {
  const auto seen = [](const char* method) {
    return [method](PaymentKillIntegration& t, const Json&) {
      wait_for([&]() -> std::optional<Json> {
        if (t.node_calls(method) > 0) return Json(true);
        return std::nullopt;
      });
    };
  };
  static const std::vector<KillStep> steps = {
      {"while the lock check is held at the node",
       [](auto& t) { t.node_.rpc("standin_hold", Json::array({{{"method", "getwalletinfo"}}})); },
       [](auto& t, const Json&) { EXPECT_TRUE(t.wait_held()); }, 0},
      {"while the send is held at the node",
       [](auto& t) { t.node_.rpc("standin_hold", Json::array({{{"method", "sendtoaddress"}}})); },
       [](auto& t, const Json&) { EXPECT_TRUE(t.wait_held()); }, 1},
      {"after the node sent and dropped the answer",
       [](auto& t) { t.node_fault({{"method", "sendtoaddress"}, {"mode", "commit_then_drop"}, {"times", 1}}); },
       [](auto& t, const Json& sent) { t.wait_stored_status(sent["id"], {"unknown"}); }, 1},
      {"right after the node answered, around the status write and the acknowledgement", [](auto&) {},
       seen("sendtoaddress"), 1},
      {"after the answer went to the phone", [](auto&) {},
       [](auto& t, const Json& sent) { t.answer_to(sent, "done"); }, 1},
      // The repeat then gets past the seen ids: the stored request stops it.
      {"after the answer, with the phone's seen ids lost", [](auto&) {},
       [](auto& t, const Json& sent) { t.answer_to(sent, "done"); }, 1, forget_seen},
      // ... and without the stored request, the payout journal's id for this
      // phone's request answers the earlier payment.
      {"after the answer, with the seen ids and the request lost", [](auto&) {},
       [](auto& t, const Json& sent) { t.answer_to(sent, "done"); }, 1, forget_request},
  };
  return steps;
}

// The program is killed at one moment, started again over the same folder,
// and the phone sends the same event once more.
TEST_P(PaymentKillIntegration, a_payment_killed_at_this_step_goes_out_at_most_once) {
  const KillStep& step = kill_steps().at(static_cast<std::size_t>(GetParam()));
  SCOPED_TRACE(step.moment);
  pair();
  step.arm(*this);
  const Json sent = ask_to_pay(1);
  step.reach(*this, sent);
  desk_->kill();
  node_.rpc("standin_release");
  if (step.damage) step.damage(*this, sent);
  restart_and_repeat(sent);
  // A repeat taken as new pays (or is answered) in work of its own: wait for
  // the request to settle before counting.
  const Json settled = wait_for([&]() -> std::optional<Json> {
    const std::string s = desk_status(sent["id"]);
    if (!s.empty() && s != "sending") return Json(s);
    return std::nullopt;
  });
  EXPECT_LE(node_calls("sendtoaddress"), step.most);
  const std::string status = settled.is_string() ? settled.get<std::string>() : desk_status(sent["id"]);
  EXPECT_TRUE(status == "unknown" || status == "done") << "status " << status;
  if (node_calls("sendtoaddress") == 0) {
    EXPECT_NE(status, "done");
  }
  if (step.damage) {
    // The repeat was taken as new and still paid nothing twice.
    EXPECT_EQ(node_calls("sendtoaddress"), 1u);
    EXPECT_EQ(status, "done");
  }
}

INSTANTIATE_TEST_SUITE_P(Steps, PaymentKillIntegration, ::testing::Range(0, 7));

}  // namespace
}  // namespace pairing_e2e
