// Phone pairing end to end: the program's phone server with its pairing
// commands, the stand-in node, and the test phone (tests/oracle/phone), which
// plays the phone app from the wire formats alone and checks every event the
// desk sends with nostr-tools. Everything travels over real sockets through
// the program's own relay on loopback.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/json.h"
#include "harness.h"

namespace pairing_e2e {
namespace {

// Keeps the two phone-side steps that the tests share; pairing itself is left to each test, since
// some of them refuse it or let it run out.
class PairingIntegration : public PairingE2E {
 protected:
  // Sends a channel message and answers the desk's answer to it.
  Json request(const std::string& t, const Json& body = Json::object()) {
    // Waiting on the id just sent keeps an answer to an earlier request from being taken for this
    // one.
    const Json sent = phone_->must({{"do", "send"}, {"t", t}, {"body", body}});
    return phone_->must({{"do", "wait"}, {"kind", "channel"}, {"re", sent["id"]}})["entry"]["message"];
  }
  void expect_no_refused_desk_events() {
    // The inbox lists under "problems" what the phone objected to, so the array must be empty; the
    // failure text prints its contents.
    const Json inbox = phone_->must({{"do", "inbox"}});
    EXPECT_EQ(inbox["problems"], Json::array()) << inbox["problems"].dump(1);
  }
};

TEST_F(PairingIntegration, pairs_from_the_drawn_qr_and_answers_each_request_type) {
  const Json hello = pair();
  const Json accept = phone_->must({{"do", "wait"}, {"kind", "accept"}})["entry"]["message"];
  // pair() passes the limit as dailyLimitRvn, and the accept message carries it as
  // daily_limit_rvn.
  EXPECT_EQ(accept["perms"], Json::parse(R"({"view":true,"request":true,"money":"phone","daily_limit_rvn":100})"));
  EXPECT_EQ(accept["seq"], 1);

  const Json s = state();
  ASSERT_EQ(s["devices"].size(), 1u) << s.dump();
  // The device is stored under the public key that signed the hello event.
  EXPECT_EQ(s["devices"][0]["sign"], hello["event"]["pubkey"]);
  EXPECT_EQ(s["pending"], Json());

  const Json sent = phone_->must({{"do", "send"}, {"t", "ping"}});
  EXPECT_EQ(phone_->must({{"do", "wait"}, {"t", "pong"}})["entry"]["message"]["body"], Json::object()) << sent.dump();

  const Json wallet = request("view.wallet");
  ASSERT_EQ(wallet["t"], "view.wallet.r") << wallet.dump();
  // A missing "locked" becomes null here, so the check fails with the whole answer printed instead
  // of throwing.
  EXPECT_TRUE(wallet["body"].value("locked", Json()).is_boolean()) << wallet.dump();
  EXPECT_EQ(wallet["body"]["perms"], accept["perms"]);
  // Nothing has been paid yet, so the whole daily limit of 100 is left.
  EXPECT_EQ(wallet["body"]["limit_left_rvn"], 100);

  EXPECT_EQ(request("view.sales")["t"], "view.sales.r");
  EXPECT_EQ(request("view.certs")["t"], "view.certs.r");

  // The two request types take different ways: a guest QR is queued at once, a certificate waits
  // for the owner at the desk.
  const Json guest = request("req.guestqr");
  EXPECT_EQ(guest["t"], "req.status");
  EXPECT_EQ(guest["body"]["status"], "queued");
  const Json cert = request("req.cert", {{"title", "도자기 머그"}});
  EXPECT_EQ(cert["body"]["status"], "desktop_confirm");

  const Json waiting = desk_->must("pairing_waiting");
  // "re" in the answer is the id of the phone's request, and the desk lists the waiting guest QR
  // under that same id.
  EXPECT_EQ(waiting["guestqr"], Json::array({guest["body"]["re"]}));
  expect_no_refused_desk_events();
}

TEST_F(PairingIntegration, refuses_what_the_permissions_do_not_allow) {
  // Every permission is off and the limit is zero. The req.send case below still claims
  // approved_on_phone, which must not outweigh what the desk granted.
  pair({{"view", false}, {"request", false}, {"money", "desktop"}, {"dailyLimitRvn", 0}});
  const struct {
    const char* t;
    Json body;
  } cases[] = {
      {"view.wallet", Json::object()},
      {"view.certs", Json::object()},
      {"req.guestqr", Json::object()},
      {"req.send", {{"to", foreign_address()}, {"amount_rvn", 1}, {"approved_on_phone", true}}},
  };
  for (const auto& c : cases) {
    const Json answer = request(c.t, c.body);
    EXPECT_EQ(answer["t"], "denied") << c.t;
    EXPECT_EQ(answer["body"]["reason"], "not_permitted") << c.t;
  }
  // A denied request leaves no entry in the desk's list, and the payment never reaches the node.
  EXPECT_EQ(state()["requests"], Json::array());
  EXPECT_EQ(node_calls("sendtoaddress"), 0u);
  expect_no_refused_desk_events();
}

TEST_F(PairingIntegration, a_second_phone_and_a_refused_hello_get_reject_messages) {
  // Both phones read this one code, so the second hello meets a code that is already taken.
  const Json qr = desk_->must("pairing_show_qr");
  phone_->must({{"do", "read_qr"}, {"svg", qr["svg"]}});
  const Json first = phone_->must({{"do", "hello"}});
  // The first hello must be pending before the second phone speaks, or either of them could win
  // the code. A wait that runs out gives null, which is not a boolean, and ends the test here.
  ASSERT_TRUE(wait_for([&]() -> std::optional<Json> {
                if (state()["pending"].is_object()) return Json(true);
                return std::nullopt;
              }).is_boolean());

  TestPhone second(tmp_ / "phone2.log");
  second.must({{"do", "connect"}, {"as", "lan"}, {"url", relay_url()}});
  second.must({{"do", "read_qr"}, {"svg", qr["svg"]}});
  const Json late = second.must({{"do", "hello"}, {"name", "다른 폰"}});
  const Json used = second.must({{"do", "wait"}, {"kind", "reject"}, {"re", late["event"]["id"]}})["entry"];
  EXPECT_EQ(used["problem"], Json());
  EXPECT_EQ(used["message"]["reason"], "code_used");
  EXPECT_EQ(used["message"]["re"], late["event"]["id"]);
  // The first hello still waits, untouched.
  EXPECT_EQ(state()["pending"]["sas"], first["sas"]);

  desk_->must("pairing_reject");
  const Json refused = phone_->must({{"do", "wait"}, {"kind", "reject"}, {"re", first["event"]["id"]}})["entry"];
  EXPECT_EQ(refused["problem"], Json());
  EXPECT_EQ(refused["message"]["reason"], "denied");
  EXPECT_EQ(refused["message"]["re"], first["event"]["id"]);
  // The rejection cleared the pending hello, so a late approval finds nothing to approve and must
  // pair no device.
  EXPECT_EQ(desk_->command("pairing_approve", {{"view", true}, {"request", true}, {"money", "phone"},
                                               {"dailyLimitRvn", 1}}),
            Result<Json>(std::unexpected(std::string("기다리는 연결 요청이 없어요. 새 QR 로 다시 연결해 주세요."))));
  EXPECT_EQ(state()["devices"], Json::array());
}

TEST_F(PairingIntegration, the_same_event_over_several_roads_takes_effect_once) {
  pair();
  // A second connection to the same relay under another name stands in for another road.
  phone_->must({{"do", "connect"}, {"as", "lan2"}, {"url", relay_url()}});
  // Sent over "lan" alone and answered first, so the three publishes below are all repeats of an
  // event the desk has already handled.
  const Json sent = phone_->must({{"do", "send"}, {"t", "req.guestqr"}, {"via", {"lan"}}});
  const Json first = phone_->must({{"do", "wait"}, {"kind", "channel"}, {"re", sent["id"]}});
  for (const char* road : {"lan2", "lan", "lan2"})
    phone_->must({{"do", "publish"}, {"event", sent["event"]}, {"via", {road}}});
  // A later message shows the repeats were handled before it.
  // (answered at all: what the answer says is the views' business)
  EXPECT_TRUE(request("view.certs").is_object());

  std::size_t stored = 0;
  const Json listed = state();
  for (const auto& r : listed["requests"])
    stored += r["id"] == sent["id"];
  EXPECT_EQ(stored, 1u);
  // Counts by the request id in each answer, since a second answer would be an event of its own.
  std::size_t answers = 0;
  const Json inbox = phone_->must({{"do", "inbox"}});
  for (const auto& e : inbox["entries"])
    answers += answered_id(e) == sent["id"].get<std::string>();
  EXPECT_EQ(answers, 1u) << "a repeat within 30 s is answered by nothing new";
}

TEST_F(PairingIntegration, drops_stale_future_and_replayed_messages) {
  pair();
  const auto now_ms = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  // Offsets are in milliseconds. Each goes 120 s past its bound, so small clock differences cannot
  // bring the message back inside: a day plus two minutes back, and 300 s + 120 s = 420 s ahead.
  const struct {
    const char* why;
    std::int64_t ts_offset;
  } cases[] = {
      {"stale: older than a day", -86'400'000 - 120'000},
      {"future: more than five minutes ahead", 300'000 + 120'000},
  };
  for (const auto& c : cases) {
    const Json bad = phone_->must({{"do", "send"}, {"t", "view.certs"}, {"ts", now_ms() + c.ts_offset}});
    // Sent after the bad message, so its answer shows that the desk had its chance at the bad one.
    // Without it, a missing id could just mean that the message had not arrived yet.
    const Json good = request("view.certs");
    ASSERT_TRUE(good.is_object()) << c.why;
    std::vector<std::string> seen;
    // Each rx_seen entry is a pair of message id and time; only the ids matter here.
    for (const auto& [id, at] : stored_peers()["peers"][0]["rx_seen"].get<std::vector<std::pair<std::string, std::int64_t>>>())
      seen.push_back(id);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), bad["id"].get<std::string>()), 0) << c.why;
    EXPECT_EQ(std::count(seen.begin(), seen.end(), good["body"]["re"].get<std::string>()), 1) << c.why;
  }
  // The same message again under a new event (other nonce, same id) is a repeat.
  const Json once = phone_->must({{"do", "send"}, {"t", "req.guestqr"}});
  // The first copy is answered before the second is sent, so the second cannot overtake it.
  phone_->must({{"do", "wait"}, {"re", once["id"]}});
  phone_->must({{"do", "send"}, {"t", "req.guestqr"}, {"id", once["id"]}});
  EXPECT_TRUE(request("view.certs").is_object());
  std::size_t stored = 0;
  const Json listed = state();
  for (const auto& r : listed["requests"])
    stored += r["id"] == once["id"];
  EXPECT_EQ(stored, 1u);

  const Json inbox = phone_->must({{"do", "inbox"}});
  EXPECT_EQ(inbox["problems"], Json::array()) << inbox["problems"].dump(1);
}

TEST_F(PairingIntegration, accepts_a_sequence_inside_the_window_of_sixty_four) {
  pair();
  const auto probe = [&](std::int64_t seq) {
    const Json sent = phone_->must({{"do", "send"}, {"t", "view.certs"}, {"seq", seq}});
    return sent["id"].get<std::string>();
  };
  // Uses ask instead of must because silence is one of the expected outcomes, and must would
  // record it as a failure.
  const auto answered = [&](const std::string& id) {
    return phone_->ask({{"do", "wait"}, {"re", id}, {"timeout_ms", 15000}}).value("ok", false);
  };
  // Jumping to 100 is accepted and moves the window: 100 - 64 = 36, so 36 falls just outside and
  // 37 is the lowest number still taken.
  EXPECT_TRUE(answered(probe(100)));
  // Sent before 37 but checked after it, so the answer to 37 shows that the desk was still
  // answering when 36 got none.
  const std::string old = probe(36);
  EXPECT_TRUE(answered(probe(37)));
  EXPECT_FALSE(answered(old)) << "seq 36 is at or below 100 - 64";
  // Accepting the older 37 must not pull the highest number back, or the window would slide down
  // with it.
  EXPECT_EQ(stored_peers()["peers"][0]["rx_last_seq"], 100);
}

TEST_F(PairingIntegration, unpairing_from_either_side_forgets_the_phone) {
  const Json hello = pair();
  const std::string sign = hello["event"]["pubkey"];
  // Leaves a request undecided, so that unpairing has something to close.
  const Json cert = request("req.cert", {{"title", "찻잔"}});
  const std::string id = cert["body"]["re"];

  EXPECT_EQ(desk_->must("pairing_unpair", {{"sign", sign}}), Json());
  EXPECT_EQ(state()["devices"], Json::array());
  EXPECT_EQ(stored_peers()["peers"], Json::array());
  // The request outlives the phone in the file, closed as "declined" with a note that gives the
  // cause.
  EXPECT_EQ(stored_request(id)["status"], "declined");
  EXPECT_EQ(stored_request(id)["note"], "unpaired");
  // The phone's next request meets a desk that no longer knows it.
  const Json after = phone_->must({{"do", "send"}, {"t", "view.certs"}});
  EXPECT_FALSE(phone_->ask({{"do", "wait"}, {"re", after["id"]}, {"timeout_ms", 10000}}).value("ok", false));

  // Paired again, the phone leaves by itself.
  pair();
  phone_->must({{"do", "send"}, {"t", "unpair"}});
  // Unlike the desk's own command, this unpair travels as an event, so its effect has to be waited
  // for.
  const Json gone = wait_for([&]() -> std::optional<Json> {
    if (state()["devices"].empty()) return Json(true);
    return std::nullopt;
  });
  EXPECT_EQ(gone, Json(true));
}

// What a phone puts in a request is cut down before the desk keeps it.
TEST_F(PairingIntegration, a_request_body_is_kept_within_its_limits) {
  pair();
  Json body = Json::object();
  // Makes 30 keys, k100 to k129. Three digits each keep their sorted order the same as their
  // number order, which decides the keys that stay.
  for (int i = 0; i < 30; ++i)
    body["k" + std::to_string(100 + i)] = i;
  body["k100"] = std::string(600, 'x');
  body["k101"] = Json::array({"가나다" + std::string(100, 'y'), 7, nullptr});
  const Json answer = request("req.cert", body);
  EXPECT_EQ(answer["body"]["status"], "desktop_confirm");
  const Json kept = stored_request(answer["body"]["re"])["body"];
  ASSERT_TRUE(kept.is_object()) << kept.dump();
  // The first 24 keys are k100 to k123, so k124 is the first one dropped.
  EXPECT_EQ(kept.size(), 24u);
  // The string of 600 is cut to 500 characters.
  EXPECT_EQ(kept["k100"], std::string(500, 'x'));
  // Characters, not bytes: three Korean syllables and 77 of the rest.
  EXPECT_EQ(kept["k101"], Json::array({"가나다" + std::string(77, 'y')}));
  // The list above also lost its number and its null, and its text was cut to 3 + 77 = 80
  // characters.
  EXPECT_FALSE(kept.contains("k124"));

  // A body with a secret-looking key is refused and not kept.
  const Json secret = request("req.cert", {{"seed_words", "legal winner"}});
  EXPECT_EQ(secret["t"], "denied");
  EXPECT_EQ(secret["body"]["reason"], "bad_request");
  EXPECT_EQ(stored_request(secret["body"]["re"]), Json());
}

TEST_F(PairingIntegration, a_hello_after_the_code_ran_out_is_refused_as_expired) {
  const Json qr = desk_->must("pairing_show_qr");
  // The clock moves after the code is shown and before the hello is sent, so it is the code that
  // runs out and not a waiting hello.
  desk_->advance(121);
  phone_->must({{"do", "read_qr"}, {"svg", qr["svg"]}});
  const Json hello = phone_->must({{"do", "hello"}});
  const Json refused = phone_->must({{"do", "wait"}, {"kind", "reject"}})["entry"];
  EXPECT_EQ(refused["problem"], Json());
  EXPECT_EQ(refused["message"]["reason"], "expired");
  EXPECT_EQ(refused["message"]["re"], hello["event"]["id"]);
  // An expired hello must not be left for the owner to approve.
  EXPECT_EQ(state()["pending"], Json());
}

TEST_F(PairingIntegration, a_hello_left_waiting_five_minutes_is_refused_and_cannot_be_approved) {
  const Json qr = desk_->must("pairing_show_qr");
  phone_->must({{"do", "read_qr"}, {"svg", qr["svg"]}});
  const Json hello = phone_->must({{"do", "hello"}});
  // The hello has to be pending before the clock moves; otherwise the code itself could run out
  // first, which gives the same "expired" reason and would hide what is tested here.
  ASSERT_TRUE(wait_for([&]() -> std::optional<Json> {
                if (state()["pending"].is_object()) return Json(true);
                return std::nullopt;
              }).is_boolean());
  // Five minutes and one second.
  desk_->advance(301);
  const Json refused = phone_->must({{"do", "wait"}, {"kind", "reject"}})["entry"];
  EXPECT_EQ(refused["message"]["reason"], "expired");
  EXPECT_EQ(refused["message"]["re"], hello["event"]["id"]);
  EXPECT_FALSE(desk_->command("pairing_approve", {{"view", true}, {"request", true}, {"money", "phone"},
                                                  {"dailyLimitRvn", 1}}));
  EXPECT_EQ(state()["devices"], Json::array());
}

TEST_F(PairingIntegration, a_request_nobody_decided_expires_after_a_day) {
  pair();
  const Json cert = request("req.cert", {{"title", "접시"}});
  const std::string id = cert["body"]["re"];
  // One second more than a day of 86,400 seconds.
  desk_->advance(86'401);
  // Starts from the beginning of the inbox to find the first answer, whose index then tells the
  // next wait where to go on.
  const Json expired = phone_->must({{"do", "wait"}, {"t", "req.status"}, {"re", id}, {"after", 0}, {"kind", "channel"}});
  // The first answer was "desktop_confirm"; wait for the one after it.
  const Json later = phone_->must({{"do", "wait"}, {"re", id}, {"after", expired["index"].get<int>() + 1}})["entry"];
  // The phone is told "rejected" with the note "expired", while the desk's file keeps "expired" as
  // the status itself.
  EXPECT_EQ(later["message"]["body"]["status"], "rejected");
  EXPECT_EQ(later["message"]["body"]["note"], "expired");
  EXPECT_EQ(stored_request(id)["status"], "expired");
}

}  // namespace
}  // namespace pairing_e2e
