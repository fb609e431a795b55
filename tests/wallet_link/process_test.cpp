// Inbound processing against real gift wraps: the phone's answer to an offer,
// its requests and revocations, the expiry pass, what is sent again, pruning,
// and wraps that are forged or broken.
#include "wallet_link/process.h"

#include <cctype>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/json.h"
#include "inbound_fixture.h"
#include "wallet_link/amounts.h"

namespace {

using inbound_testing::Inbound;
using inbound_testing::kDaily;
using inbound_testing::kinds_of;
using inbound_testing::kNow;
using inbound_testing::kPhoneAddress;
using inbound_testing::kShopAddress;
using inbound_testing::request_id;
using testing::ElementsAre;
using wallet_link::State;

using Process = Inbound;

// Feeds wrapped phone messages to the inbound processing at chosen times and compares the saved
// state, the open offer and the messages queued to go out. Most tests store a state, build events
// with from_phone or wrap_from, call run, and then read state() and session again. Links,
// requests, spends and remembered wraps live in the state file, while an accept is held in the
// session until the owner acts. Running with no events still does the expiry pass, queues again
// what is owed and prunes, so several tests use an empty run to let time pass. The last groups
// call the shared checks and prune directly on a State in memory.
TEST_F(Process, the_fixture_addresses_are_addresses) {
  EXPECT_TRUE(wallet_link::address_ok(kPhoneAddress));
  EXPECT_TRUE(wallet_link::address_ok(kShopAddress));
}

// ---------------------------------------------------------------------------
// The phone's answer to an open offer.

TEST_F(Process, an_accept_is_taken_until_five_minutes_after_the_offer_expired) {
  // The offer ends at kNow + 60'000 and the grace is 300'000 ms, so an accept at kNow + 360'000 is
  // taken and one at kNow + 360'001 is not.
  const struct {
    std::int64_t now;
    bool taken;
  } cases[] = {{kNow + 60'000, true}, {kNow + 60'000 + 300'000, true}, {kNow + 60'000 + 300'001, false}};
  for (const auto& c : cases) {
    // Each round starts from an empty state and a new offer; otherwise the wrap or the accept of
    // the round before could decide this one.
    store(State{});
    open_offer(kNow + 60'000);
    const auto out = run({from_phone("accept", accept_body())}, c.now);
    EXPECT_TRUE(out.empty()) << "the desk answers an accept only through the owner";
    ASSERT_TRUE(session.has_value());
    EXPECT_EQ(session->accept.has_value(), c.taken) << c.now - kNow;
    if (c.taken) {
      EXPECT_EQ(session->accept->link_id, link);
      EXPECT_EQ(session->accept->phone_key, phone_key);
      EXPECT_THAT(session->accept->phone_addresses, ElementsAre(kPhoneAddress));
    }
  }
}

TEST_F(Process, an_accept_that_breaks_a_rule_is_dropped) {
  std::vector<std::string> nine(9, kPhoneAddress);
  std::vector<std::string> eight(8, kPhoneAddress);
  // from_stranger defaults to false, so just the last case has to name it.
  struct Case {
    const char* what;
    Json body;
    bool taken;
    bool from_stranger = false;
  };
  std::vector<Case> cases;
  // The eight are copies of one address: repeats are not refused, they only count towards the
  // ceiling of eight.
  cases.push_back({"eight addresses", accept_body(eight), true});
  cases.push_back({"nine addresses", accept_body(nine), false});
  cases.push_back({"no address", accept_body({}), false});
  // Swaps only the first letter and keeps the length, so the prefix alone must be what fails.
  cases.push_back({"an address with r", accept_body({"r" + kPhoneAddress.substr(1)}), false});
  cases.push_back({"an address of 36 characters", accept_body({kPhoneAddress + "AB"}), false});
  Json v2 = accept_body();
  v2["v"] = 2;
  cases.push_back({"v 2", v2, false});
  // The link id must be the one that belongs to this offer and phone; another well-formed one of
  // 64 characters is not enough.
  Json other_link = accept_body();
  other_link["linkId"] = std::string(64, 'c');
  cases.push_back({"another link id", other_link, false});
  // The same key in other letters. Keys are compared as text elsewhere, so one spelling only is
  // accepted.
  Json upper = accept_body();
  std::string upper_key = phone_key;
  for (char& ch : upper_key)
    ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  upper["phoneKey"] = upper_key;
  cases.push_back({"an upper-case phone key", upper, false});
  cases.push_back({"sent by someone else", accept_body(), false, true});

  for (const auto& c : cases) {
    store(State{});
    open_offer();
    // The stranger seals the phone's signed answer: the sender is not the phone.
    const Json wrap =
        c.from_stranger ? wrap_from(stranger, desk_key, "accept", c.body, &phone) : from_phone("accept", c.body);
    run({wrap});
    EXPECT_EQ(session->accept.has_value(), c.taken) << c.what;
  }
}

TEST_F(Process, an_accept_signed_as_another_kind_or_without_an_offer_is_dropped) {
  store(State{});
  open_offer();
  // The body is a valid accept and the wrap says accept; only the kind the signature was made for
  // differs. The signature therefore has to cover the kind, or a part signed for one purpose could
  // serve another.
  auto part = wallet_link::sign_body("request", accept_body(), phone);
  ASSERT_TRUE(part.has_value());
  auto wrap = wallet_link::pack(phone, desk_key, "accept", *part);
  ASSERT_TRUE(wrap.has_value());
  run({*wrap});
  EXPECT_FALSE(session->accept.has_value());

  // With no offer open, a valid accept must be dropped and must not bring a session into being.
  session.reset();
  run({from_phone("accept", accept_body())});
  EXPECT_FALSE(session.has_value());
}

TEST_F(Process, only_the_first_valid_answer_to_an_offer_is_kept) {
  store(State{});
  open_offer();
  run({from_phone("accept", accept_body())});
  ASSERT_TRUE(session->accept.has_value());
  const auto first = *session->accept;
  // Valid in itself and different only in its address. Keeping the first means that the addresses
  // cannot change while the owner is deciding.
  run({from_phone("accept", accept_body({kShopAddress}))});
  EXPECT_EQ(*session->accept, first);
}

TEST_F(Process, a_revoke_before_the_accept_drops_it_and_after_it_is_kept_as_an_orphan) {
  // Revoke first: the answer arrives already withdrawn.
  store(State{});
  open_offer();
  // Events are handled in the order given: the revoke is saved as an orphan because no link exists
  // yet, and the accept that follows finds it and is dropped.
  run({from_phone("revoke", revoke_body()), from_phone("accept", accept_body())});
  EXPECT_FALSE(session->accept.has_value());
  ASSERT_TRUE(state().orphan_revokes.contains(link));

  // Accept first, in one fetch: the answer is held and the revoke kept beside it.
  store(State{});
  open_offer();
  run({from_phone("accept", accept_body()), from_phone("revoke", revoke_body())});
  // The accept stays in the session although it was withdrawn, so whoever completes the link has
  // to look at the orphan revokes as well.
  EXPECT_TRUE(session->accept.has_value());
  const auto orphans = state().orphan_revokes;
  ASSERT_TRUE(orphans.contains(link));
  // The key is kept with the orphan so that it can be matched to the phone that sent it, not just
  // to a link id.
  EXPECT_EQ(orphans.at(link).phone_key, phone_key);
  EXPECT_EQ(orphans.at(link).at, kNow);

  // Accept and revoke in two fetches.
  store(State{});
  open_offer();
  run({from_phone("accept", accept_body())});
  run({from_phone("revoke", revoke_body())}, kNow + 1);
  EXPECT_TRUE(session->accept.has_value());
  // The time kept is that of processing, not the one in the body: the same default body run one ms
  // later gives kNow + 1.
  EXPECT_EQ(state().orphan_revokes.at(link).at, kNow + 1);
}

// ---------------------------------------------------------------------------
// Requests.

TEST_F(Process, a_request_that_passes_is_pending_with_a_receipt_saved_before_it_goes_out) {
  store_linked();
  const std::string id = request_id(1);
  const auto out = run({from_phone("request", request_body(id))});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].to, phone_key);
  EXPECT_EQ(out[0].kind, "seen");
  const Json& body = out[0].part["body"];
  Json expected = Json::object();
  expected["v"] = 1;
  expected["linkId"] = link;
  expected["id"] = id;
  expected["at"] = kNow;
  // Amounts travel as decimal text, so no reader has to fit them into a floating number; this one
  // is 1000 RVN.
  expected["dailySats"] = "100000000000";
  // The request just received is not counted as spent while it waits.
  expected["spentToday"] = "0";
  EXPECT_EQ(body, expected);
  EXPECT_TRUE(wallet_link::verify_body("seen", out[0].part, desk_key));

  const State s = state();
  ASSERT_TRUE(s.requests.contains(id));
  const auto& req = s.requests.at(id);
  EXPECT_EQ(req.status, "pending");
  EXPECT_EQ(req.kind, "send");
  EXPECT_EQ(req.to, kShopAddress);
  EXPECT_EQ(req.sats, 150'000'000u);
  EXPECT_EQ(req.received, kNow);
  // The state holds the very part that was sent, so a later resend repeats it instead of signing a
  // new one.
  EXPECT_EQ(req.seen_out, out[0].part);
  // The id is also noted apart from the request itself, with its own, shorter age for pruning.
  EXPECT_EQ(s.seen.at(id), kNow);
}

TEST_F(Process, a_request_to_one_of_the_phones_own_addresses_is_a_fill) {
  store_linked();
  // An amount of 5 keeps the limit out of it; the address, one listed on the link, is what turns
  // the kind from send to fill.
  run({from_phone("request", request_body(request_id(1), kNow - 1000, kNow + 300'000, "5", kPhoneAddress))});
  EXPECT_EQ(state().requests.at(request_id(1)).kind, "fill");
}

TEST_F(Process, a_request_is_refused_or_ignored_by_its_times) {
  // The bounds are inclusive: 600'000 ms open, 120'000 ms ahead and an expiry equal to now all
  // pass, and one ms more fails. Shape is judged before time, so a request that expires before it
  // was made, or was created at zero, is ignored even though it has also expired.
  const struct {
    const char* what;
    std::int64_t created;
    std::int64_t expires;
    const char* outcome;  // "pending", a refusal reason, or "" for ignored
  } cases[] = {
      {"open exactly ten minutes", kNow - 300'000, kNow + 300'000, "pending"},
      {"open ten minutes and one ms", kNow - 300'001, kNow + 300'000, ""},
      {"created exactly two minutes ahead", kNow + 120'000, kNow + 130'000, "pending"},
      {"created two minutes and one ms ahead", kNow + 120'001, kNow + 130'000, "future"},
      {"expired a ms ago", kNow - 10'000, kNow - 1, "expired"},
      {"expiring now", kNow - 10'000, kNow, "pending"},
      {"expiring before it was made", kNow, kNow - 1, ""},
      {"expiring as it was made", kNow, kNow, ""},
      {"created at zero", 0, 100, ""},
  };
  for (const auto& c : cases) {
    // Storing a new state each round clears the record of the last one, which lets all the cases
    // share one request id.
    store_linked();
    const std::string id = request_id(7);
    const auto out = run({from_phone("request", request_body(id, c.created, c.expires))});
    const State s = state();
    const std::string outcome = c.outcome;
    if (outcome.empty()) {
      EXPECT_TRUE(out.empty()) << c.what;
      EXPECT_FALSE(s.requests.contains(id)) << c.what;
      // An ignored request leaves its id unused, so the phone can still send a proper request
      // under it.
      EXPECT_FALSE(s.seen.contains(id)) << c.what;
      continue;
    }
    ASSERT_TRUE(s.requests.contains(id)) << c.what;
    const auto& req = s.requests.at(id);
    ASSERT_EQ(out.size(), 1u) << c.what;
    if (outcome == "pending") {
      EXPECT_EQ(req.status, "pending") << c.what;
      EXPECT_EQ(out[0].kind, "seen") << c.what;
      continue;
    }
    EXPECT_EQ(req.status, "refused") << c.what;
    // The kind becomes refused too, so a refused request no longer shows whether it was a send or
    // a fill.
    EXPECT_EQ(req.kind, "refused") << c.what;
    EXPECT_EQ(req.refused, outcome) << c.what;
    // Queued is not delivered: the mark stays false after run, and so the refusal is owed again on
    // the next pass.
    EXPECT_FALSE(req.result_published) << c.what;
    EXPECT_EQ(out[0].kind, "result") << c.what;
    Json refusal = Json::object();
    refusal["v"] = 1;
    refusal["linkId"] = link;
    refusal["id"] = id;
    refusal["refused"] = outcome;
    EXPECT_EQ(out[0].part["body"], refusal) << c.what;
    // As with the receipt, the stored result and the one sent are the same signed part.
    EXPECT_EQ(req.result, out[0].part) << c.what;
    EXPECT_TRUE(wallet_link::verify_body("result", out[0].part, desk_key)) << c.what;
    EXPECT_EQ(s.seen.at(id), kNow) << c.what;
  }
}

TEST_F(Process, a_request_is_ignored_for_any_shape_fault) {
  // Changes one member of a valid body at a time, so a case that is ignored points to that member
  // alone. A discarded value means the member is erased.
  const auto with = [this](const char* key, Json value) {
    Json body = request_body(request_id(3));
    if (value.is_discarded())
      body.erase(key);
    else
      body[key] = std::move(value);
    return body;
  };
  // Json has this value type for failed parsing; it is no real JSON value, so it can mark a
  // removal without clashing with a null.
  const Json discarded = Json::value_t::discarded;
  const struct {
    const char* what;
    Json body;
    bool pending;
  } cases[] = {
      {"eighteen nines", with("sats", "999999999999999999"), true},
      {"one satoshi", with("sats", "1"), true},
      {"sats zero", with("sats", "0"), false},
      {"a leading zero", with("sats", "0150000000"), false},
      {"nineteen digits", with("sats", "1000000000000000000"), false},
      {"a sign", with("sats", "+150000000"), false},
      {"sats as a number", with("sats", 150000000), false},
      {"no sats", with("sats", discarded), false},
      {"v 2", with("v", 2), false},
      {"chain rvn-test", with("chain", "rvn-test"), false},
      {"account 1", with("account", 1), false},
      {"account as text", with("account", "0"), false},
      {"an upper-case id", with("id", std::string(64, 'A')), false},
      {"an id of 63", with("id", std::string(63, 'a')), false},
      {"an id as a number", with("id", 5), false},
      {"an address with r", with("to", "r" + kShopAddress.substr(1)), false},
      {"no expiry", with("expires", discarded), false},
  };
  for (const auto& c : cases) {
    // The daily limit is no limit, so only the shape decides.
    store_linked(2'100'000'000'000'000'000u);
    const auto out = run({from_phone("request", c.body)});
    const State s = state();
    EXPECT_EQ(s.requests.size(), c.pending ? 1u : 0u) << c.what;
    // A shape fault gets no refusal: there is neither a record nor an answer, unlike the time and
    // limit cases.
    EXPECT_EQ(out.size(), c.pending ? 1u : 0u) << c.what;
  }
}

// Sender and signer are separate checks: the seal must come from the link's phone and the body
// must be signed by it. Each of the three wraps fails at least one of them.
TEST_F(Process, a_request_of_another_phone_a_revoked_link_or_a_wrong_signature_is_ignored) {
  const std::string id = request_id(4);
  // The stranger seals a request for our link.
  store_linked();
  EXPECT_TRUE(run({wrap_from(stranger, desk_key, "request", request_body(id))}).empty());
  // The stranger seals the phone's own signed request: the sender is not the link's phone.
  EXPECT_TRUE(run({wrap_from(stranger, desk_key, "request", request_body(id), &phone)}).empty());
  // The phone seals a request the stranger signed.
  EXPECT_TRUE(run({wrap_from(phone, desk_key, "request", request_body(id), &stranger)}).empty());
  EXPECT_TRUE(state().requests.empty());

  State revoked;
  revoked.links.push_back(linked());
  // Here sender and signature are both right; only the revoked mark on the link stops the request,
  // and no refusal is sent.
  revoked.links[0].revoked = true;
  store(revoked);
  EXPECT_TRUE(run({from_phone("request", request_body(id))}).empty());
  EXPECT_TRUE(state().requests.empty());
}

// Spent 40'000'000 and asked 150'000'000 make 190'000'000. A daily limit of exactly that passes,
// and 189'999'999 refuses.
TEST_F(Process, the_daily_limit_takes_what_was_spent_up_to_the_satoshi) {
  const std::uint64_t spent = 40'000'000;
  const std::uint64_t asked = 150'000'000;
  const struct {
    std::uint64_t daily;
    const char* status;
  } cases[] = {{spent + asked, "pending"}, {spent + asked - 1, "refused"}};
  for (const auto& c : cases) {
    State s;
    s.links.push_back(linked(c.daily));
    // Stored under another request's id and one second old, so it falls within the day that is
    // summed.
    s.spends[request_id(90)] = wallet_link::Spend{link, kNow - 1000, spent};
    store(s);
    const auto out = run({from_phone("request", request_body(request_id(5)))});
    const auto req = state().requests.at(request_id(5));
    EXPECT_EQ(req.status, c.status) << c.daily;
    ASSERT_EQ(out.size(), 1u);
    if (req.status == "refused") {
      EXPECT_EQ(req.refused, "daily-limit");
    } else {
      // Shows what was spent before, without the 150'000'000 now waiting.
      EXPECT_EQ(out[0].part["body"]["spentToday"], "40000000");
    }
  }
}

TEST_F(Process, a_request_sent_again_in_another_wrap_is_answered_with_its_result_and_decided_once) {
  store_linked();
  const std::string id = request_id(6);
  const Json body = request_body(id);
  const auto first = run({from_phone("request", body)});
  ASSERT_THAT(kinds_of(first), ElementsAre("seen"));
  const State after_first = state();

  // Before any result: the repeat changes nothing; only the undelivered receipt goes again.
  const auto second = run({from_phone("request", body)}, kNow + 5);
  EXPECT_THAT(kinds_of(second), ElementsAre("seen"));
  EXPECT_EQ(state().requests, after_first.requests);

  // The owner refused it (its result is published): the repeat sends that result once more.
  State s = state();
  auto refusal = wallet_link::sign_body("result", Json::object({{"v", 1}, {"refused", "refused"}}), desk);
  ASSERT_TRUE(refusal.has_value());
  s.requests.at(id).status = "refused";
  s.requests.at(id).refused = "refused";
  s.requests.at(id).result = *refusal;
  s.requests.at(id).result_published = true;
  // With the receipt gone and the result marked as published, nothing is owed any more, so
  // whatever the next run sends can only be the answer to the repeats.
  s.requests.at(id).seen_out.reset();
  store(s);
  const auto third = run({from_phone("request", body), from_phone("request", body)}, kNow + 10);
  ASSERT_EQ(third.size(), 1u) << "two repeats in one fetch answer once";
  EXPECT_EQ(third[0].kind, "result");
  EXPECT_EQ(third[0].part, *refusal);
  // Answering a repeat does not touch the record: the result stays marked as published and is not
  // owed again.
  EXPECT_EQ(state().requests.at(id), s.requests.at(id));
}

TEST_F(Process, a_repeat_of_a_request_that_expired_since_keeps_its_record) {
  store_linked();
  const std::string id = request_id(8);
  const Json body = request_body(id, kNow - 1000, kNow + 1000);
  run({from_phone("request", body)});
  // Later the request runs out and is refused by the expiry pass; its repeat changes nothing more.
  run({}, kNow + 2000);
  const auto expired = state().requests.at(id);
  EXPECT_EQ(expired.refused, "expired");
  run({from_phone("request", body)}, kNow + 3000);
  // Judged anew, the repeat would be refused as well, but a known id is not judged again.
  // Comparing the whole record shows that the result was not signed a second time either.
  EXPECT_EQ(state().requests.at(id), expired);
}

// ---------------------------------------------------------------------------
// The phone's revocation.

TEST_F(Process, the_phones_revoke_ends_its_link_and_refuses_what_waits_without_a_word) {
  State s;
  s.links.push_back(linked());
  store(s);
  // Leaves two pending requests, each with a receipt still owed, for the revoke to clear away.
  run({from_phone("request", request_body(request_id(1))), from_phone("request", request_body(request_id(2)))});
  const auto out = run({from_phone("revoke", revoke_body())}, kNow + 10);
  EXPECT_TRUE(out.empty()) << "nothing is answered for a revoke, and no receipt is owed any more";
  const State after = state();
  EXPECT_TRUE(after.links[0].revoked);
  EXPECT_EQ(after.links[0].revoked_at, kNow + 10);
  // revoke_out holds a revoke the desk owes the phone. The phone ended this link itself, so there
  // is nothing to tell it.
  EXPECT_FALSE(after.links[0].revoke_out.has_value());
  for (const auto& id : {request_id(1), request_id(2)}) {
    const auto& req = after.requests.at(id);
    EXPECT_EQ(req.status, "refused");
    EXPECT_EQ(req.refused, "revoked");
    // Refused without a result: the link is over and the phone asked for the end, so there is
    // nothing to deliver.
    EXPECT_FALSE(req.result.has_value());
  }
  // The desk held the link, so the revoke was used at once; orphans are only for links it does not
  // know.
  EXPECT_TRUE(after.orphan_revokes.empty());
}

TEST_F(Process, a_revoke_that_is_not_the_links_own_changes_nothing) {
  Json v2 = revoke_body();
  v2["v"] = 2;
  Json at_zero = revoke_body(0);
  Json other_link = revoke_body();
  other_link["linkId"] = std::string(64, 'd');
  // A revoke body whose signature is for another kind.
  auto as_request = wallet_link::sign_body("request", revoke_body(), phone);
  ASSERT_TRUE(as_request.has_value());
  // Packed as a revoke around a part signed as a request, so the outer kind is right and only the
  // signature can give it away.
  auto as_request_wrap = wallet_link::pack(phone, desk_key, "revoke", *as_request);
  ASSERT_TRUE(as_request_wrap.has_value());
  // Only the last case leaves an orphan. Its link may still come into being through an accept that
  // arrives later, whereas the others are invalid or name a link that is held.
  const struct {
    const char* what;
    Json wrap;
    bool orphan;  // kept for a link the desk does not hold
  } cases[] = {
      {"signed by a stranger", wrap_from(stranger, desk_key, "revoke", revoke_body()), false},
      {"v 2", from_phone("revoke", v2), false},
      {"at 0", from_phone("revoke", at_zero), false},
      {"signed as a request", *as_request_wrap, false},
      {"for a link the desk does not hold", from_phone("revoke", other_link), true},
  };
  for (const auto& c : cases) {
    store_linked();
    run({c.wrap});
    const State s = state();
    EXPECT_FALSE(s.links[0].revoked) << c.what;
    EXPECT_EQ(s.orphan_revokes.size(), c.orphan ? 1u : 0u) << c.what;
  }
  // A link already revoked takes no orphan either.
  State revoked;
  revoked.links.push_back(linked());
  revoked.links[0].revoked = true;
  revoked.links[0].revoked_at = kNow - 50;
  store(revoked);
  run({from_phone("revoke", revoke_body())});
  // The first revoke fixes the time; a later one must not move it.
  EXPECT_EQ(state().links[0].revoked_at, kNow - 50);
  EXPECT_TRUE(state().orphan_revokes.empty());
}

// ---------------------------------------------------------------------------
// After the events: expiry, what is owed again, pruning.

TEST_F(Process, requests_that_ran_out_are_refused_as_expired_after_the_events) {
  store_linked();
  // The two run out at kNow + 10 and kNow + 20, so a run at kNow + 15 falls between them and
  // expires just the first.
  run({from_phone("request", request_body(request_id(2), kNow - 1000, kNow + 10)),
       from_phone("request", request_body(request_id(1), kNow - 1000, kNow + 20))});
  const auto out = run({}, kNow + 15);
  const State s = state();
  EXPECT_EQ(s.requests.at(request_id(2)).status, "refused");
  EXPECT_EQ(s.requests.at(request_id(2)).refused, "expired");
  EXPECT_EQ(s.requests.at(request_id(1)).status, "pending");
  // The refusal goes out, and the receipt still owed to the waiting one.
  ASSERT_EQ(out.size(), 2u);
  // Receipts are queued ahead of results, whatever the request ids.
  EXPECT_EQ(out[0].kind, "seen");
  EXPECT_EQ(out[0].part["body"]["id"], request_id(1));
  EXPECT_EQ(out[1].kind, "result");
  EXPECT_EQ(out[1].part["body"]["refused"], "expired");
  EXPECT_EQ(out[1].part["body"]["id"], request_id(2));
  EXPECT_TRUE(wallet_link::verify_body("result", out[1].part, desk_key));
}

TEST_F(Process, everything_undelivered_is_queued_again_once_each) {
  State s;
  s.links.push_back(linked());
  wallet_link::Link gone = linked();
  // A second link, already revoked by the desk, whose revoke message has not reached the phone
  // yet.
  gone.link_id = std::string(64, 'e');
  gone.phone_key = std::string(64, 'f');
  gone.revoked = true;
  auto revoke = wallet_link::sign_body("revoke", Json::object({{"v", 1}, {"linkId", gone.link_id}}), desk);
  ASSERT_TRUE(revoke.has_value());
  gone.revoke_out = *revoke;
  s.links.push_back(gone);
  // The body is just a number, enough to tell the queued messages apart below. A lambda that
  // returns a value cannot use ASSERT, so a failed signing is reported and an empty object stands
  // in.
  const auto signed_body = [this](const char* kind, int n) {
    auto part = wallet_link::sign_body(kind, Json::object({{"n", n}}), desk);
    EXPECT_TRUE(part.has_value());
    return part.value_or(Json::object());
  };
  const auto req = [&](const std::string& link_id, const char* status) {
    wallet_link::Req r;
    r.link_id = link_id;
    r.kind = "send";
    r.to = kShopAddress;
    r.sats = 1;
    r.created = kNow - 100;
    // Still open at kNow, so the expiry pass refuses none of these and adds no message of its own.
    r.expires = kNow + 100'000;
    r.received = kNow - 100;
    r.status = status;
    return r;
  };
  // Pending with a receipt owed: queued.
  s.requests[request_id(1)] = req(link, "pending");
  s.requests[request_id(1)].seen_out = signed_body("seen", 1);
  // A receipt owed but no longer pending, or of a revoked link: not queued.
  s.requests[request_id(2)] = req(link, "refused");
  s.requests[request_id(2)].seen_out = signed_body("seen", 2);
  s.requests[request_id(3)] = req(gone.link_id, "pending");
  s.requests[request_id(3)].seen_out = signed_body("seen", 3);
  // Results not published: queued, also for a revoked link; two requests with one equal result go once.
  s.requests[request_id(4)] = req(link, "sent");
  s.requests[request_id(4)].result = signed_body("result", 4);
  s.requests[request_id(5)] = req(gone.link_id, "refused");
  s.requests[request_id(5)].result = signed_body("result", 5);
  s.requests[request_id(6)] = req(link, "refused");
  // Signed separately from the result of request 4 and yet equal to it, so the test also relies on
  // the same body getting the same signature.
  s.requests[request_id(6)].result = signed_body("result", 4);
  // Published, or of no link at all: not queued.
  s.requests[request_id(7)] = req(link, "sent");
  s.requests[request_id(7)].result = signed_body("result", 7);
  s.requests[request_id(7)].result_published = true;
  // A result goes to the phone key of its link; with no such link there is nobody to send it to.
  s.requests[request_id(8)] = req(std::string(64, '9'), "refused");
  s.requests[request_id(8)].result = signed_body("result", 8);
  store(s);

  const auto out = run({});
  // Requests 1, 4 and 5 and the desk's revoke. Request 6 repeats 4, and 2, 3, 7 and 8 owe nothing
  // that can be sent.
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0].kind, "seen");
  EXPECT_EQ(out[0].to, phone_key);
  EXPECT_EQ(out[0].part["body"]["n"], 1);
  EXPECT_EQ(out[1].kind, "result");
  EXPECT_EQ(out[1].part["body"]["n"], 4);
  EXPECT_EQ(out[2].kind, "result");
  EXPECT_EQ(out[2].to, gone.phone_key);
  EXPECT_EQ(out[2].part["body"]["n"], 5);
  EXPECT_EQ(out[3].kind, "revoke");
  EXPECT_EQ(out[3].to, gone.phone_key);
  EXPECT_EQ(out[3].part, *revoke);
  // Queuing changes nothing: the marks move only when a relay took the message.
  EXPECT_EQ(state().requests, s.requests);
}

// Each kind of record gets one entry exactly at its age and one a ms younger. The one at the limit
// goes, so a record lives strictly less than its age: one day for seen, two for spends, three for
// orphan revokes and wraps, seven for requests.
TEST_F(Process, pruning_drops_each_kind_of_record_exactly_at_its_age) {
  const std::int64_t now = kNow;
  const std::int64_t day = 86'400'000;
  State s;
  s.links.push_back(linked());
  // Kept in seconds while the other times are in ms, hence the division here and the
  // multiplication below.
  s.last_fetch = (now - day) / 1000;  // the last complete fetch was a day ago
  s.seen["at-limit"] = now - day;
  s.seen["younger"] = now - day + 1;
  s.spends["at-limit"] = wallet_link::Spend{link, now - 2 * day, 1};
  s.spends["younger"] = wallet_link::Spend{link, now - 2 * day + 1, 1};
  s.orphan_revokes["at-limit"] = wallet_link::OrphanRevoke{phone_key, now - 3 * day};
  s.orphan_revokes["younger"] = wallet_link::OrphanRevoke{phone_key, now - 3 * day + 1};
  // Wraps age from the last complete fetch, not from now.
  const std::int64_t mark = s.last_fetch * 1000;
  s.wraps[std::string(64, '1')] = mark - 3 * day;
  s.wraps[std::string(64, '2')] = mark - 3 * day + 1;
  const auto req = [&](const char* status, std::int64_t received) {
    wallet_link::Req r;
    r.link_id = link;
    r.kind = "send";
    r.to = kShopAddress;
    r.sats = 1;
    r.created = received;
    r.expires = now + 1000;  // not expired, so the expiry pass leaves them
    r.received = received;
    r.status = status;
    return r;
  };
  // Age removes only the finished ones, sent and refused. A pending, sending or unknown request
  // stays however old, because its outcome is still open.
  for (const char* status : {"sent", "refused", "pending", "sending", "unknown"}) {
    s.requests[std::string(status) + "-at-limit"] = req(status, now - 7 * day);
    s.requests[std::string(status) + "-younger"] = req(status, now - 7 * day + 1);
  }
  store(s);
  run({});
  const State p = state();
  const auto keys = [](const auto& map) {
    std::vector<std::string> out;
    for (const auto& [k, v] : map)
      out.push_back(k);
    return out;
  };
  EXPECT_THAT(keys(p.seen), ElementsAre("younger"));
  EXPECT_THAT(keys(p.spends), ElementsAre("younger"));
  EXPECT_THAT(keys(p.orphan_revokes), ElementsAre("younger"));
  EXPECT_THAT(keys(p.wraps), ElementsAre(std::string(64, '2')));
  // The map yields its keys in sorted order, which is why the exact list can be written down.
  EXPECT_THAT(keys(p.requests),
              ElementsAre("pending-at-limit", "pending-younger", "refused-younger", "sending-at-limit",
                          "sending-younger", "sent-younger", "unknown-at-limit", "unknown-younger"));
  // Links are not pruned at all.
  EXPECT_EQ(p.links.size(), 1u);
}

// The cut lies three days before the earlier of the last complete fetch and now. The extreme
// values check that neither turning seconds into ms nor taking off the three days wraps round to a
// late time, which would drop everything.
TEST_F(Process, pruning_wraps_counts_from_now_when_no_fetch_was_complete_and_never_overflows) {
  const std::int64_t day = 86'400'000;
  const struct {
    std::int64_t last_fetch;
    std::int64_t now;
  } cases[] = {
      {0, kNow},                                          // never: min(0, now) keeps every wrap
      {std::numeric_limits<std::int64_t>::max(), kNow},   // saturates, then now is the earlier
      {std::numeric_limits<std::int64_t>::min(), kNow},   // saturates low: nothing overflows
      {kNow / 1000, 0},                                   // a clock before 1970
  };
  for (const auto& c : cases) {
    State s;
    s.last_fetch = c.last_fetch;
    s.wraps[std::string(64, '1')] = c.now - 3 * day;
    s.wraps[std::string(64, '2')] = c.now - 3 * day + 1;
    // Called directly on a State in memory, so the extreme fetch times do not have to pass through
    // the state file.
    wallet_link::prune(s, c.now);
    // Where the cut falls back to zero or the lowest value, both wraps are newer than it and stay.
    // In the other two cases now is the earlier time, so the wrap exactly three days old goes.
    const std::size_t expected = c.last_fetch == 0 || c.last_fetch == std::numeric_limits<std::int64_t>::min() ? 2u : 1u;
    EXPECT_EQ(s.wraps.size(), expected) << c.last_fetch << " " << c.now;
  }
}

// ---------------------------------------------------------------------------
// Wraps: examined once, forged copies, broken ones.

TEST_F(Process, a_wrap_is_examined_once_even_when_two_relays_deliver_it) {
  store_linked();
  const Json wrap = from_phone("request", request_body(request_id(1)));
  // The second copy is recognised within the same fetch, not only by what an earlier run saved.
  const auto out = run({wrap, wrap});
  EXPECT_EQ(out.size(), 1u);
  EXPECT_EQ(state().wraps.at(wrap["id"].get<std::string>()), kNow);
  // Fetched again later: skipped by its id before anything is opened.
  const auto later = run({wrap}, kNow + 5);
  // The time stays that of the first sight, so delivering a wrap again does not make it younger
  // for pruning.
  EXPECT_EQ(state().wraps.at(wrap["id"].get<std::string>()), kNow);
  // This is the receipt still owed from the first run, not an answer to the repeated wrap.
  EXPECT_THAT(kinds_of(later), ElementsAre("seen"));
}

TEST_F(Process, a_forged_copy_of_a_wraps_id_arriving_first_does_not_hide_the_real_wrap) {
  store_linked();
  const Json real = from_phone("request", request_body(request_id(1)));
  const std::string id = real["id"];
  // Each forgery keeps the real id and changes one other thing: the signature, the content or the
  // kind. An id alone proves nothing, so the wrap has to be verified before its id is remembered.
  Json bad_sig = real;
  std::string sig = bad_sig["sig"];
  // Picks a different hex digit whichever one was there, so the signature keeps its shape but is
  // sure to change.
  sig[10] = sig[10] == 'a' ? 'b' : 'a';
  bad_sig["sig"] = sig;
  Json other_content = real;
  other_content["content"] = "forged";
  Json other_kind = real;
  other_kind["kind"] = 1;
  for (const Json& forged : {bad_sig, other_content, other_kind}) {
    run({forged});
    EXPECT_FALSE(state().wraps.contains(id)) << "a wrap that is not genuine is not remembered";
  }
  // In one fetch too, the forgery first.
  const auto out = run({bad_sig, other_content, real});
  EXPECT_THAT(kinds_of(out), ElementsAre("seen"));
  EXPECT_TRUE(state().requests.contains(request_id(1)));
  EXPECT_TRUE(state().wraps.contains(id));
}

TEST_F(Process, a_genuine_wrap_that_fails_a_later_check_is_still_remembered) {
  store_linked();
  // Sealed for someone else; sealed for us but carrying a "seen"; not JSON at all inside.
  const Json elsewhere = wrap_from(phone, stranger_key, "request", request_body(request_id(1)));
  const Json seen_kind = from_phone("seen", request_body(request_id(2)));
  std::vector<Json> wraps = {elsewhere, seen_kind};
  run(wraps);
  const State s = state();
  // Both were genuine on the outside, so opening them again would only fail again; remembering
  // them saves that work on later fetches.
  for (const Json& w : wraps)
    EXPECT_TRUE(s.wraps.contains(w["id"].get<std::string>()));
  EXPECT_TRUE(s.requests.empty());
}

TEST_F(Process, events_without_a_proper_id_are_skipped_and_not_remembered) {
  store_linked();
  const Json real = from_phone("request", request_body(request_id(1)));
  // The same id in capitals. If it were accepted, one wrap could be remembered under two
  // spellings.
  std::string upper = real["id"];
  for (char& ch : upper)
    ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  Json upper_id = real;
  upper_id["id"] = upper;
  Json no_id = real;
  no_id.erase("id");
  // The last three are not objects at all, so the shape of an event has to be checked before its
  // id is read.
  run({upper_id, no_id, Json("text"), Json::array(), Json(nullptr)});
  EXPECT_TRUE(state().wraps.empty());
  EXPECT_TRUE(state().requests.empty());
}

TEST_F(Process, a_broken_state_file_stops_processing_and_stays_as_it_was) {
  // Valid JSON in which links is a number, so it is the loader's check of the shape that fails,
  // not the parser.
  testing_support::write_file(folder / "state.json", "{\"links\": 5}");
  auto out = wallet_link::process(folder, desk, {}, kNow, session);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error(), "연결 기록이 깨져 있어요. 덮어쓰지 않고 멈췄어요.");
  // The file is compared byte for byte: a state that cannot be read must not be replaced by an
  // empty one, which would lose the links.
  EXPECT_EQ(testing_support::read_file(folder / "state.json"), "{\"links\": 5}");
}

// ---------------------------------------------------------------------------
// The checks review and approval reuse.

TEST_F(Process, live_request_answers_each_reason_in_order) {
  State s;
  s.links.push_back(linked(1000));
  wallet_link::Req r;
  r.link_id = link;
  r.kind = "send";
  r.to = kShopAddress;
  r.sats = 600;
  r.created = kNow - 100;
  // Expires exactly at kNow, which still counts as live; one ms later it does not.
  r.expires = kNow;
  r.received = kNow - 100;
  r.status = "pending";
  s.requests["ok"] = r;
  s.spends["other"] = wallet_link::Spend{link, kNow - 10, 300};
  // A sending request of the link counts with its fee; the checked one is left out.
  wallet_link::Req sending = r;
  sending.status = "sending";
  sending.sats = 50;
  // Adds 50 + 10 = 60 to the sum, since the fee of a payment under way uses up the limit too.
  sending.fee = 10;
  s.requests["sending"] = sending;
  // The last argument is added on top of the request's own amount. The sending request gets the
  // same answer as a missing one, because only a pending one can be live.
  const struct {
    const char* id;
    std::int64_t now;
    std::uint64_t extra;
    const char* error;  // nullptr: live
  } cases[] = {
      {"ok", kNow, 40, nullptr},  // 300 + 60 + 600 + 40 = 1000
      {"ok", kNow, 41, "수수료까지 합치면 오늘 한도를 넘어요."},
      {"ok", kNow + 1, 0, "요청 시간(10분)이 지났어요."},
      {"missing", kNow, 0, "이미 처리했거나 없는 요청이에요."},
      {"sending", kNow, 0, "이미 처리했거나 없는 요청이에요."},
  };
  for (const auto& c : cases) {
    const auto live = wallet_link::live_request(s, c.id, c.now, c.extra);
    if (c.error == nullptr) {
      ASSERT_TRUE(live.has_value()) << live.error();
      // The answer carries the whole request and its link, so a caller need not look them up
      // again.
      EXPECT_EQ(live->req, r);
      EXPECT_EQ(live->link, s.links[0]);
    } else {
      ASSERT_FALSE(live.has_value()) << c.id;
      EXPECT_EQ(live.error(), c.error) << c.id;
    }
  }
  s.links[0].revoked = true;
  const auto revoked = wallet_link::live_request(s, "ok", kNow, 0);
  ASSERT_FALSE(revoked.has_value());
  EXPECT_EQ(revoked.error(), "연결이 끊긴 폰의 요청이에요.");
  // Saturating sums: an extra of 2^64-1 is over any limit, never wrapped under it.
  s.links[0].revoked = false;
  // The other amounts come to 960, and 960 + 2^64 - 1 would wrap to 959, far under the limit.
  // Saturated it is 2^64 - 1, which exceeds a limit of 2^64 - 2 by one; with the limit at the very
  // top the two would be equal and the request would pass.
  s.links[0].daily_sats = std::numeric_limits<std::uint64_t>::max() - 1;
  EXPECT_FALSE(wallet_link::live_request(s, "ok", kNow, std::numeric_limits<std::uint64_t>::max()).has_value());
}

TEST_F(Process, verify_revoke_holds_only_for_the_senders_signature_over_that_link) {
  auto part = wallet_link::sign_body("revoke", revoke_body(), phone);
  ASSERT_TRUE(part.has_value());
  EXPECT_TRUE(wallet_link::verify_revoke(*part, phone_key, link));
  // The part is unchanged in this check and the next; only the expected key or link differs, so
  // both are compared with what the caller names.
  EXPECT_FALSE(wallet_link::verify_revoke(*part, stranger_key, link));
  EXPECT_FALSE(wallet_link::verify_revoke(*part, phone_key, std::string(64, 'c')));
  Json unsigned_part = *part;
  unsigned_part.erase("sig");
  EXPECT_FALSE(wallet_link::verify_revoke(unsigned_part, phone_key, link));
  // A part without body or signature must give false rather than throw.
  EXPECT_FALSE(wallet_link::verify_revoke(Json::object(), phone_key, link));
}

TEST_F(Process, cancel_pending_refuses_only_that_links_waiting_requests) {
  State s;
  wallet_link::Req r;
  r.link_id = link;
  r.status = "pending";
  s.requests["a"] = r;
  s.requests["b"] = r;
  s.requests["b"].status = "sending";
  s.requests["c"] = r;
  s.requests["c"].link_id = "other";
  // Works on the State in memory and leaves saving to the caller.
  wallet_link::cancel_pending(s, link);
  EXPECT_EQ(s.requests["a"].status, "refused");
  EXPECT_EQ(s.requests["a"].refused, "revoked");
  // A sending request is already being paid, so marking it refused would give a wrong account of
  // it.
  EXPECT_EQ(s.requests["b"].status, "sending");
  EXPECT_EQ(s.requests["c"].status, "pending");
}

// ---------------------------------------------------------------------------
// What strangers can make the desk keep.

// A wrap id of the test's own, 64 lower-case hex.
std::string wrap_id(std::size_t n) {
  static const char* const kHex = "0123456789abcdef";
  std::string id(64, '0');
  // Writes n in hex from the right end: 26 gives an id that ends in 1a after 62 zeros. The ids
  // therefore sort in the order of n.
  for (std::size_t i = 0; i < 16; ++i, n >>= 4)
    id[63 - i] = kHex[n & 15];
  return id;
}

TEST_F(Process, a_strangers_wrap_is_remembered_only_while_few_are_and_a_known_senders_always) {
  State s;
  s.links.push_back(linked());
  // One short of 2000, so that exactly one more wrap from a stranger still fits.
  for (std::size_t n = 0; n < 1'999; ++n)
    s.wraps[wrap_id(n)] = kNow - 1000;
  store(s);
  open_offer();
  // A phone that is not linked yet, answering the open offer.
  const wallet_link::Secret newcomer = inbound_testing::key_of(150);
  const std::string newcomer_key = inbound_testing::key_text(newcomer);
  Json answer = accept_body();
  answer["phoneKey"] = newcomer_key;
  // Derived from the desk's key, the phone's key and the offer's nonce. The desk can work it out
  // again, so an answer with any other id would not be taken.
  answer["linkId"] = wallet_link::link_id(desk_key, newcomer_key, inbound_testing::kNonce);

  Json strangers_request = request_body(request_id(7));
  strangers_request["linkId"] = std::string(64, 'c');
  const Json first = wrap_from(stranger, desk_key, "request", strangers_request);
  const Json second = wrap_from(stranger, desk_key, "request", strangers_request);
  // Sent by the linked phone but sealed to another key. The desk cannot open it and so cannot
  // learn who sent it, and it counts as a stranger's.
  const Json not_for_us = wrap_from(phone, stranger_key, "request", request_body(request_id(8)));
  const Json request = from_phone("request", request_body(request_id(1)));
  const Json accept = wrap_from(newcomer, desk_key, "accept", answer);
  run({first, second, not_for_us, request, accept});

  const State after = state();
  EXPECT_TRUE(after.wraps.contains(first["id"])) << "the 2000th wrap is still kept";
  EXPECT_FALSE(after.wraps.contains(second["id"]));
  EXPECT_FALSE(after.wraps.contains(not_for_us["id"]));
  EXPECT_TRUE(after.wraps.contains(request["id"]));
  EXPECT_TRUE(after.wraps.contains(accept["id"]));
  // 1999 from before, the first stranger's wrap, the request and the accept make 2002: known
  // senders go past the mark that stops strangers.
  EXPECT_EQ(after.wraps.size(), 2'002u);
  // Not remembered is still read: the linked phone's request and the answer were taken.
  EXPECT_EQ(after.requests.at(request_id(1)).status, "pending");
  ASSERT_TRUE(session->accept.has_value());
  EXPECT_EQ(session->accept->phone_key, newcomer_key);
}

TEST_F(Process, strangers_revokes_for_links_the_offer_does_not_name_are_kept_only_while_few_are) {
  store(State{});
  open_offer();
  std::vector<Json> events;
  // One more than the 16 that are kept for links no offer names.
  for (int n = 0; n < 17; ++n) {
    Json body = revoke_body();
    body["linkId"] = request_id(500 + n);  // any 64 hex: a link no offer named
    events.push_back(wrap_from(stranger, desk_key, "revoke", body));
  }
  // The phone answering the offer withdraws, then its answer arrives.
  events.push_back(from_phone("revoke", revoke_body()));
  events.push_back(from_phone("accept", accept_body()));
  run(events);

  const State after = state();
  // 16 from strangers and the phone's own make 17.
  EXPECT_EQ(after.orphan_revokes.size(), 17u);
  EXPECT_FALSE(after.orphan_revokes.contains(request_id(516))) << "the 17th stranger's revoke";
  ASSERT_TRUE(after.orphan_revokes.contains(link));
  EXPECT_EQ(after.orphan_revokes.at(link).phone_key, phone_key);
  // Without its place among the orphans the revoke would have been lost, and the accept right
  // behind it would have been taken.
  EXPECT_FALSE(session->accept.has_value()) << "the withdrawn answer is dropped";
}

TEST_F(Process, pruning_keeps_the_newest_wraps_and_orphan_revokes_an_older_file_holds_beyond_the_ceilings) {
  State s;
  // Times rise with n and all lie within about 17 minutes of kNow, far inside the age limits, so
  // only the ceiling on the number can remove any.
  for (std::size_t n = 0; n < 20'003; ++n)
    s.wraps[wrap_id(n)] = kNow - 1'000'000 + static_cast<std::int64_t>(n);
  for (std::size_t n = 0; n < 66; ++n)
    s.orphan_revokes[wrap_id(n)] = wallet_link::OrphanRevoke{phone_key, kNow - 1000 + static_cast<std::int64_t>(n)};
  wallet_link::prune(s, kNow);
  // Of 20'003 wraps the three oldest go, n = 0, 1 and 2, and n = 3 is the oldest one left.
  EXPECT_EQ(s.wraps.size(), 20'000u);
  for (std::size_t n : {0u, 1u, 2u})
    EXPECT_FALSE(s.wraps.contains(wrap_id(n))) << n;
  EXPECT_TRUE(s.wraps.contains(wrap_id(3)));
  // Of 66 orphan revokes the two oldest go, so n = 1 is gone and n = 2 stays.
  EXPECT_EQ(s.orphan_revokes.size(), 64u);
  EXPECT_FALSE(s.orphan_revokes.contains(wrap_id(1)));
  EXPECT_TRUE(s.orphan_revokes.contains(wrap_id(2)));
}

}  // namespace
