// The inbox call with a fake mailbox and fake relays: the fetch window, the
// read mark, what goes out and what is marked delivered, the offer's stage,
// and recording a payment.
#include "wallet_link/inbox.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/json.h"
#include "inbound_fixture.h"
#include "shell/rt.h"
#include "wallet_link/amounts.h"

namespace {

using inbound_testing::Inbound;
using inbound_testing::kNow;
using inbound_testing::kShopAddress;
using inbound_testing::request_id;
using testing::ElementsAre;
using wallet_link::State;

// Relays that take or refuse every event and keep what they took.
struct FakeNet final : wallet_link::Net {
  // Read at each publish, so a test can refuse in one call and accept in the next.
  bool accept = true;
  std::vector<Json> taken;
  // Counts refused events too, while taken holds the accepted ones. A refused event therefore
  // shows as asked 1 with taken empty.
  std::size_t asked = 0;
  rt::Task<Result<Json>> publish(Json event) override {
    ++asked;
    if (!accept) co_return std::unexpected(std::string("릴레이가 받지 않았습니다."));
    taken.push_back(std::move(event));
    co_return Json::object();
  }
};

// A mailbox that hands over what the test put in, or fails.
struct FakeMailbox final : wallet_link::Mailbox {
  // With online false the fetch is an error and hands over nothing. With complete false the events
  // still arrive, but the answer says that some relay did not finish.
  bool online = true;
  bool complete = true;
  // Copied into every fetch and never used up, so a later call gets the same events again unless
  // the test clears them. The since value does not filter them.
  std::vector<Json> events;
  std::vector<std::pair<std::string, std::int64_t>> asked;
  rt::Task<Result<nostrpub::Inbox>> fetch(std::string recipient, std::int64_t since) override {
    // Noted before the online check, so a fetch that fails is recorded as well.
    asked.emplace_back(std::move(recipient), since);
    if (!online) co_return std::unexpected(std::string("릴레이에 닿지 못했습니다. 인터넷을 확인해 주세요."));
    nostrpub::Inbox inbox;
    inbox.events = events;
    inbox.complete = complete;
    co_return inbox;
  }
};

struct InboxCall : Inbound {
  FakeNet net;
  FakeMailbox mailbox;

  // Lends the fixture's session to the process-wide one for a single call and then takes back
  // whatever the inbox made of it. An offer opened in one call is thus still there, with its
  // progress, in the next.
  Result<Json> call(std::int64_t now = kNow) {
    // The inbox takes the process-wide session; the fixture's is put there for the call.
    {
      // The inner block drops the lock before the inbox runs. Held across the call, it would block
      // an inbox that takes the same mutex.
      std::lock_guard lock(wallet_link::SESSION.mutex);
      wallet_link::SESSION.session = session;
    }
    auto answer = rt::block(wallet_link::inbox_with(net, mailbox, folder, desk, now));
    std::lock_guard lock(wallet_link::SESSION.mutex);
    session = wallet_link::SESSION.session;
    // Cleared even when the call failed, so that no offer leaks into the next test of this
    // process.
    wallet_link::SESSION.session.reset();
    return answer;
  }

  // The phone's reading of everything the desk published: (kind, body).
  std::vector<std::pair<std::string, Json>> phone_read() const {
    // Covers everything accepted since the test began or last cleared net.taken, in order of
    // publishing. Each message must also come from the desk's key, or the test fails.
    std::vector<std::pair<std::string, Json>> out;
    for (const Json& wrap : net.taken) {
      auto opened = phone_opens(wrap);
      if (!opened) {
        ADD_FAILURE() << "the phone could not open " << wrap.dump();
        continue;
      }
      EXPECT_EQ(opened->sender, desk_key);
      out.emplace_back(opened->kind, opened->signed_part["body"]);
    }
    return out;
  }
};

// A fresh state has no read mark, so the window counts back from now: 1 800 000 000 - 172 800 = 1
// 799 827 200 seconds. The two days are there because a gift wrap may carry a time that far in the
// past; a window starting at the mark itself would miss such a wrap.
TEST_F(InboxCall, the_fetch_window_starts_two_days_before_the_read_mark_or_now) {
  store_linked();
  ASSERT_TRUE(call().has_value());
  ASSERT_EQ(mailbox.asked.size(), 1u);
  EXPECT_EQ(mailbox.asked[0].first, desk_key);
  EXPECT_EQ(mailbox.asked[0].second, kNow / 1000 - 172'800);

  // The first call was complete and moved the mark to now, so an older mark is written to tell the
  // two starting points apart. The second window begins at 1 699 827 200.
  State s = state();
  s.last_fetch = 1'700'000'000;
  store(s);
  ASSERT_TRUE(call().has_value());
  EXPECT_EQ(mailbox.asked[1].second, 1'700'000'000 - 172'800);
}

// The extra 1999 ms shows that the division cuts off: 1 800 000 001 999 ms becomes 1 800 000 001
// s. Rounding up would put the mark ahead of the clock.
TEST_F(InboxCall, a_complete_fetch_moves_the_read_mark_to_now_in_whole_seconds) {
  store_linked();
  const auto answer = call(kNow + 1999);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ((*answer)["online"], true);
  EXPECT_EQ((*answer)["complete"], true);
  EXPECT_EQ(state().last_fetch, (kNow + 1999) / 1000);
}

// Moving the mark here could leave wraps that the unfinished relay still holds outside later
// windows.
TEST_F(InboxCall, a_fetch_some_relay_did_not_finish_leaves_the_read_mark) {
  State s;
  s.links.push_back(linked());
  s.last_fetch = 1'700'000'000;
  store(s);
  mailbox.complete = false;
  mailbox.events.push_back(from_phone("request", request_body(request_id(1))));
  const auto answer = call();
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ((*answer)["online"], true);
  EXPECT_EQ((*answer)["complete"], false);
  EXPECT_EQ(state().last_fetch, 1'700'000'000);
  // What did arrive is still taken in.
  EXPECT_EQ((*answer)["pending"].size(), 1u);
}

TEST_F(InboxCall, with_every_relay_down_expiry_still_runs_and_what_is_owed_is_still_tried) {
  State s;
  s.links.push_back(linked());
  s.last_fetch = 1'700'000'000;
  store(s);
  // Lives until kNow + 1000, so it is valid in the first call and expired in the second, which
  // runs at kNow + 2000.
  mailbox.events.push_back(from_phone("request", request_body(request_id(1), kNow - 1000, kNow + 1000)));
  ASSERT_TRUE(call().has_value());
  // Drops the receipt sent by the first call, so that phone_read below sees the messages of the
  // second call alone.
  net.taken.clear();

  // Only fetching fails from here on. The fake net still accepts, which is why the refusal can go
  // out and be marked as published in the same call.
  mailbox.online = false;
  const auto answer = call(kNow + 2000);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ((*answer)["online"], false);
  EXPECT_EQ((*answer)["complete"], false);
  EXPECT_EQ((*answer)["pending"], Json::array());
  const State after = state();
  EXPECT_EQ(after.last_fetch, kNow / 1000) << "moved by the first, complete call only";
  EXPECT_EQ(after.requests.at(request_id(1)).refused, "expired");
  EXPECT_TRUE(after.requests.at(request_id(1)).result_published);
  const auto read = phone_read();
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].first, "result");
  EXPECT_EQ(read[0].second["refused"], "expired");
}

// Follows one request through a single call: it shows up in pending, its receipt is published, and
// the copy of the receipt kept in seen_out is cleared because a relay took it.
TEST_F(InboxCall, a_request_is_answered_with_a_receipt_the_phone_can_read_and_the_view_shows_it) {
  store_linked();
  mailbox.events.push_back(from_phone("request", request_body(request_id(1))));
  const auto answer = call();
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(testing_support::keys_in_order(*answer),
            (std::vector<std::string>{"pending", "links", "offer", "online", "complete"}));
  ASSERT_EQ((*answer)["pending"].size(), 1u);
  EXPECT_EQ((*answer)["pending"][0]["id"], request_id(1));
  EXPECT_EQ((*answer)["pending"][0]["sats"], "150000000");
  // Null, since the fixture has no session unless open_offer was called.
  EXPECT_EQ((*answer)["offer"], nullptr);
  const auto read = phone_read();
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].first, "seen");
  EXPECT_EQ(read[0].second["id"], request_id(1));
  EXPECT_FALSE(state().requests.at(request_id(1)).seen_out.has_value()) << "delivered, so no longer owed";
}

// The mailbox hands over the same request again in the second call. One receipt must still come
// out, so a repeated request may not add another to the one already owed.
TEST_F(InboxCall, messages_no_relay_took_stay_owed_and_go_again_next_time) {
  store_linked();
  mailbox.events.push_back(from_phone("request", request_body(request_id(1))));
  net.accept = false;
  ASSERT_TRUE(call().has_value());
  EXPECT_EQ(net.asked, 1u);
  const State after_failure = state();
  EXPECT_TRUE(after_failure.requests.at(request_id(1)).seen_out.has_value());

  net.accept = true;
  ASSERT_TRUE(call(kNow + 3000).has_value());
  const auto read = phone_read();
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].first, "seen");
  // Compares with the receipt saved after the failure: what goes out later is that stored body,
  // not one made anew at kNow + 3000.
  EXPECT_EQ(read[0].second, (*after_failure.requests.at(request_id(1)).seen_out)["body"]);
  EXPECT_FALSE(state().requests.at(request_id(1)).seen_out.has_value());
}

// Calls deliver directly with an outbox made by hand, without a fetch or any processing before it.
TEST_F(InboxCall, deliver_wraps_each_message_for_its_phone_and_skips_what_cannot_be_wrapped) {
  State s;
  s.links.push_back(linked());
  auto revoke = wallet_link::sign_body("revoke", revoke_body(), desk);
  ASSERT_TRUE(revoke.has_value());
  // The revoke has to be in the saved state too, or there would be nothing for deliver to clear
  // once the message is taken.
  s.links[0].revoke_out = *revoke;
  store(s);
  wallet_link::Outbox out;
  // The bad key comes first on purpose: if a failed wrap ended the loop, the phone's message after
  // it would never go out. The net is asked once, because the first message never becomes an
  // event.
  out.push_back({"not-a-key", "revoke", *revoke});
  out.push_back({phone_key, "revoke", *revoke});
  const auto sent = rt::block(wallet_link::deliver(net, folder, desk, out));
  ASSERT_TRUE(sent.has_value()) << sent.error();
  EXPECT_EQ(net.asked, 1u);
  const auto read = phone_read();
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].first, "revoke");
  EXPECT_FALSE(state().links[0].revoke_out.has_value());
}

TEST_F(InboxCall, a_broken_state_is_the_answer_and_nothing_is_fetched_or_sent) {
  // Valid JSON, but an array where the state should be, so this tests the shape of the file and
  // not its syntax.
  testing_support::write_file(folder / "state.json", "[]");
  const auto answer = call();
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), "연결 기록이 깨져 있어요. 덮어쓰지 않고 멈췄어요.");
  EXPECT_TRUE(mailbox.asked.empty());
  EXPECT_EQ(net.asked, 0u);
}

// ---------------------------------------------------------------------------
// The offer's stage.

TEST_F(InboxCall, the_offer_stage_goes_from_waiting_to_confirm_or_cancelled) {
  // Starts without any link, as the offer is what would create one. With no session either, the
  // stage is null.
  store(State{});
  EXPECT_EQ((*call())["offer"], nullptr);

  open_offer(kNow + 60'000);
  auto answer = call();
  Json waiting = Json::object();
  waiting["stage"] = "waiting";
  waiting["expires"] = kNow + 60'000;
  EXPECT_EQ((*answer)["offer"], waiting);

  mailbox.events.push_back(from_phone("accept", accept_body()));
  answer = call(kNow + 1);
  // Refers into answer, so it may be used only until the next call assigns answer again.
  const Json& stage = (*answer)["offer"];
  EXPECT_EQ(testing_support::keys_in_order(stage),
            (std::vector<std::string>{"stage", "code", "phoneKey", "phoneAddresses", "offer"}));
  EXPECT_EQ(stage["stage"], "confirm");
  ASSERT_TRUE(stage["code"].is_string());
  // Both sides work the code out from the offer and the phone's key. The session can be read here
  // because call copied it back.
  EXPECT_EQ(stage["code"], *wallet_link::confirm_code(*session->offer, phone_key));
  EXPECT_EQ(stage["code"].get<std::string>().size(), 6u);
  EXPECT_EQ(stage["phoneKey"], phone_key);
  EXPECT_EQ(stage["phoneAddresses"], Json::array({inbound_testing::kPhoneAddress}));
  EXPECT_EQ(stage["offer"], session->offer->to_json());
  EXPECT_TRUE(net.taken.empty()) << "an accept is answered by the owner's confirmation, not here";

  // The accept is still in the mailbox, so this call gets the accept and the revoke together. The
  // repeated accept must not bring the stage back to confirm.
  mailbox.events.push_back(from_phone("revoke", revoke_body()));
  answer = call(kNow + 2);
  Json cancelled = Json::object();
  cancelled["stage"] = "cancelled";
  EXPECT_EQ((*answer)["offer"], cancelled);
}

// ---------------------------------------------------------------------------
// Recording a payment.

struct Finish : Inbound {
  // Writes the request straight into the state, already in the status given, so these tests need
  // no wrap and no approval step. The link is stored with it because finish refuses a request
  // whose link is gone.
  void store_request(const char* status = "sending", std::uint64_t fee = 2000) {
    State s;
    s.links.push_back(linked());
    wallet_link::Req r;
    r.link_id = link;
    r.kind = "send";
    r.to = kShopAddress;
    r.sats = 150'000'000;
    r.created = kNow - 1000;
    r.expires = kNow + 100'000;
    r.received = kNow - 900;
    r.status = status;
    r.fee = fee;
    s.requests[request_id(1)] = r;
    store(s);
  }
};

// Recording the same txid twice has to change nothing: the second call returns the first result,
// and the whole state equals the one saved before it. A result already published therefore is not
// owed again, and the day's spending is not counted twice.
TEST_F(Finish, records_the_payment_with_a_signed_result_and_counts_the_spend_once) {
  store_request();
  const std::string txid(64, 'a');
  const auto first = wallet_link::finish(folder, desk, request_id(1), txid, kNow);
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_EQ(first->phone_key, phone_key);
  Json body = Json::object();
  body["v"] = 1;
  body["linkId"] = link;
  body["id"] = request_id(1);
  body["txid"] = txid;
  EXPECT_EQ(first->result["body"], body);
  EXPECT_TRUE(wallet_link::verify_body("result", first->result, desk_key));
  State s = state();
  const auto& req = s.requests.at(request_id(1));
  EXPECT_EQ(req.status, "sent");
  EXPECT_EQ(req.txid, txid);
  EXPECT_EQ(req.result, first->result);
  EXPECT_FALSE(req.result_published);
  ASSERT_EQ(s.spends.size(), 1u);
  // The spend is the amount plus the fee, 150 000 000 + 2 000 = 150 002 000 sats, booked at the
  // time passed to finish.
  EXPECT_EQ(s.spends.at(request_id(1)), (wallet_link::Spend{link, kNow, 150'002'000}));

  // Published since; the same payment recorded again an hour later keeps all of it.
  s.requests.at(request_id(1)).result_published = true;
  store(s);
  const auto again = wallet_link::finish(folder, desk, request_id(1), txid, kNow + 3'600'000);
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(again->result, first->result);
  EXPECT_EQ(state(), s);
}

TEST_F(Finish, another_txid_replaces_the_result_but_not_the_spend) {
  store_request();
  ASSERT_TRUE(wallet_link::finish(folder, desk, request_id(1), std::string(64, 'a'), kNow).has_value());
  State s = state();
  // Set to true first, so that the false expected below can only come from the second finish. The
  // new result has to go out again, as the phone was told the old txid.
  s.requests.at(request_id(1)).result_published = true;
  store(s);
  const auto other = wallet_link::finish(folder, desk, request_id(1), std::string(64, 'b'), kNow + 5);
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ(other->result["body"]["txid"], std::string(64, 'b'));
  const State after = state();
  EXPECT_EQ(after.requests.at(request_id(1)).txid, std::string(64, 'b'));
  EXPECT_FALSE(after.requests.at(request_id(1)).result_published);
  // Still the time of the first call and not kNow + 5: the request is booked under its id once,
  // whichever txid it ends with.
  EXPECT_EQ(after.spends.at(request_id(1)).at, kNow);
}

TEST_F(Finish, an_unknown_request_or_link_is_refused_and_nothing_is_saved) {
  store_request();
  const auto unknown = wallet_link::finish(folder, desk, request_id(2), std::string(64, 'a'), kNow);
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error(), "요청 기록이 없어요.");

  State s = state();
  // The request stays and only its link goes, which leads to the second error and not to the
  // first.
  s.links.clear();
  store(s);
  // Read after the store above, so any later difference in the bytes could only come from finish.
  const std::string before = testing_support::read_file(folder / "state.json");
  const auto no_link = wallet_link::finish(folder, desk, request_id(1), std::string(64, 'a'), kNow);
  ASSERT_FALSE(no_link.has_value());
  EXPECT_EQ(no_link.error(), "연결 기록이 없어요.");
  EXPECT_EQ(testing_support::read_file(folder / "state.json"), before);
}

// The fee is the largest 64-bit value. Adding 150 000 000 with wraparound would give 149 999 999,
// a small spend that leaves room under the daily limit; the sum stays at the maximum, and that
// value also survives saving and loading.
TEST_F(Finish, the_spend_saturates) {
  store_request("sending", std::numeric_limits<std::uint64_t>::max());
  ASSERT_TRUE(wallet_link::finish(folder, desk, request_id(1), std::string(64, 'a'), kNow).has_value());
  EXPECT_EQ(state().spends.at(request_id(1)).sats, std::numeric_limits<std::uint64_t>::max());
}

}  // namespace
