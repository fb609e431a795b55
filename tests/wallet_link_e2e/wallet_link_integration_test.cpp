// The wallet link end to end: the program's commands in their own process,
// the stand-in node paying from an encrypted 12-word wallet, the relays and
// our phone. Every wait is for an event (a listed request, a message on the
// relays), never for a time.
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"

namespace wallet_link_e2e {
namespace {

// The type is checked first because reading a string out of another JSON type throws. regex_match
// has to cover the whole text, so 63 or 65 digits fail, and so do upper-case ones.
bool is_txid(const Json& v) { return v.is_string() && std::regex_match(v.get<std::string>(), std::regex("[0-9a-f]{64}")); }

// Works on the answer of any command that carries a "pending" list. An answer without one counts
// as not listed.
bool listed(const Json& answer, const std::string& id) {
  for (const auto& p : answer.value("pending", Json::array()))
    if (p.value("id", "") == id) return true;
  return false;
}

// Messages of that kind for that request the phone has fetched so far.
std::vector<Json> messages(Phone& phone, const std::string& kind, const std::string& id) {
  // Fetches once and does not wait or call the inbox, unlike phone_gets. An empty answer therefore
  // means something only after a step that shows the desk has already dealt with the request, such
  // as complete_rounds.
  std::vector<Json> out;
  const Json fetched = phone.must({{"do", "fetch"}});
  for (const auto& m : fetched.value("messages", Json::array()))
    if (m.value("kind", "") == kind && m["body"].value("id", "") == id) out.push_back(m);
  return out;
}

class WalletLinkIntegration : public WalletLinkE2E {
 public:
  // Inbox rounds in which some relay delivered everything, so every wrap
  // published before the first of them has been read.
  void complete_rounds(int n) {
    // Checks that something did not happen rest on this: after a complete round a missing request
    // was read and left out, not merely late. An answer without "complete" does not count as a
    // round.
    for (int i = 0; i < n; ++i) inbox_until([](const Json& in) { return in.value("complete", false); });
  }
  // `extra` is laid over the plain command, so a case can replace the times, hold the wrap back
  // with "publish": false, or spoil one of its layers. Success here is the phone's own and says
  // nothing about what the desk makes of the request.
  Json request(const std::string& to, const std::string& sats, Json extra = Json::object()) {
    Json c = {{"do", "request"}, {"to", to}, {"sats", sats}};
    c.update(extra);
    return phone_->must(c);
  }
};

TEST_F(WalletLinkIntegration, the_owner_and_the_phone_see_the_same_code_and_the_link_is_kept) {
  // The offer names the node wallet's own account key: the phone derives the
  // same one from the wallet's words.
  node_->rpc("walletpassphrase", Json::array({kPassphrase, 30}));
  const Json words = node_->rpc("getmywords");
  // Locked again so that linking starts from a locked wallet and not from what is left of the 30
  // seconds.
  node_->rpc("walletlock");
  const Json wallet = phone_->must({{"do", "account"}, {"words", words["word_list"]}, {"passphrase", words.value("passphrase", "")}});

  const Json linked = link("1000", "사장님 폰");
  const Json offer = linked["offer"];
  EXPECT_EQ(offer["xpub"], wallet["xpub"]);
  EXPECT_EQ(offer["firstAddress"], wallet["firstAddress"]);
  EXPECT_EQ(offer["name"], "가게 컴퓨터");

  const Json view = desk_->must("wallet_link_list");
  ASSERT_EQ(view["links"].size(), 1u) << view.dump();
  const Json l = view["links"][0];
  EXPECT_EQ(l["linkId"], linked["linkId"]);
  EXPECT_EQ(l["name"], "사장님 폰");
  EXPECT_EQ(l["phoneAddresses"], Json(phone_addresses_));
  // The limit was given as 1000 RVN and is kept in units of 100000000 to the coin, as text.
  EXPECT_EQ(l["dailySats"], "100000000000");
  EXPECT_EQ(l["spentToday"], "0");
  EXPECT_EQ(l["revoked"], false);
  // The session ended with the confirmation, and nothing went to the phone.
  const Json after = desk_->must("wallet_link_inbox");
  EXPECT_TRUE(after["offer"].is_null()) << after.dump();
  EXPECT_EQ(phone_->must({{"do", "fetch"}})["messages"], Json::array());
  EXPECT_EQ(desk_->command("wallet_link_confirm", {{"dailyRvn", ""}, {"phoneName", ""}}).error(), "연결 QR 이 없어요.");
}

TEST_F(WalletLinkIntegration, an_answer_to_a_replaced_offer_is_not_taken_and_a_withdrawn_answer_cancels) {
  const Json first = open_offer();
  phone_->must({{"do", "read_offer"}, {"text", first["text"]}, {"keep", true}});
  // This command answers the bare offer without a text, so the phone's offer_text makes the text
  // further down.
  const Json again = desk_->must("wallet_link_offer_again");
  // The link id is hashed over the nonce. With a new nonce, an answer to the first offer carries
  // an id that no longer fits the open one.
  EXPECT_NE(again["nonce"], first["offer"]["nonce"]);
  // The phone answers the offer it scanned, which the desk has replaced.
  phone_->must({{"do", "accept"}, {"addresses", phone_addresses_}});
  // The answer was published before these rounds, so it has been read by now. A stage that is
  // still "waiting" then means it was turned down.
  complete_rounds(2);
  EXPECT_EQ(desk_->must("wallet_link_inbox")["offer"].value("stage", ""), "waiting");
  // It scans the new one, answers, and then withdraws before the owner confirms.
  const std::string text = phone_->must({{"do", "offer_text"}, {"offer", again}})["text"];
  phone_->must({{"do", "read_offer"}, {"text", text}, {"keep", true}});
  phone_->must({{"do", "accept"}, {"addresses", phone_addresses_}});
  // The withdrawal goes out only after the desk has reached "confirm", so it has to undo an answer
  // already taken and a code already shown.
  inbox_until([](const Json& in) { return in["offer"].value("stage", "") == "confirm"; });
  phone_->must({{"do", "revoke"}});
  inbox_until([](const Json& in) { return in["offer"].value("stage", "") == "cancelled"; });
  EXPECT_EQ(desk_->command("wallet_link_confirm", {{"dailyRvn", ""}, {"phoneName", ""}}).error(),
            "폰에서 연결을 취소했어요. 연결하지 않았어요. 처음부터 다시 해 주세요.");
  EXPECT_EQ(desk_->must("wallet_link_list")["links"], Json::array());
}

TEST_F(WalletLinkIntegration, a_new_daily_limit_needs_the_pass_phrase_and_reaches_the_phone_with_the_next_receipt) {
  const Json linked = link("1000");
  const auto wrong = desk_->command("wallet_link_set_limit",
                                    {{"linkId", linked["linkId"]}, {"dailyRvn", "5"}, {"passphrase", "틀린 암호"}});
  EXPECT_EQ(wrong.error(), "지갑을 열지 못했어요. 암호가 설정된 12단어 지갑인지, 노드가 켜져 있는지 확인해 주세요.");
  // The failed attempt must leave the old limit standing: 1000 RVN, not 5.
  EXPECT_EQ(desk_->must("wallet_link_list")["links"][0]["dailySats"], "100000000000");
  const Json view = desk_->must("wallet_link_set_limit",
                                {{"linkId", linked["linkId"]}, {"dailyRvn", "5"}, {"passphrase", kPassphrase}});
  EXPECT_EQ(view["links"][0]["dailySats"], "500000000");
  const Json sent = request(elsewhere_, "100000000");
  Json seen = phone_gets({{"kind", "seen"}, {"id", sent["id"]}});
  EXPECT_EQ(seen["message"]["body"]["dailySats"], "500000000");
  // Over the new limit, a request is refused on arrival (a waiting request
  // counts for nothing yet).
  const Json over = request(elsewhere_, "500000001");
  // The amount is one unit above 500000000 on its own, so the refusal does not hang on the earlier
  // request that is still waiting.
  Json refused = phone_gets({{"kind", "result"}, {"id", over["id"]}});
  EXPECT_EQ(refused["message"]["body"]["refused"], "daily-limit");
}

TEST_F(WalletLinkIntegration, a_request_is_receipted_reviewed_approved_sent_once_and_answered_with_a_signed_result) {
  const Json linked = link();
  const Json sent = request(elsewhere_, "150000000");
  const std::string id = sent["id"];
  const Json entry = pending(id);
  EXPECT_EQ(entry["kind"], "send");
  EXPECT_EQ(entry["to"], elsewhere_);
  EXPECT_EQ(entry["sats"], "150000000");
  EXPECT_EQ(entry["phoneName"], "사장님 폰");

  Json seen = phone_gets({{"kind", "seen"}, {"id", id}});
  EXPECT_EQ(seen["message"]["problems"], Json::array()) << seen.dump();
  EXPECT_EQ(seen["message"]["body"]["dailySats"], "100000000000");
  EXPECT_EQ(seen["message"]["body"]["spentToday"], "0");

  const Json review = desk_->must("wallet_link_review", {{"id", id}});
  // The default is true, so a review that lacks "short" stops the test here, before its amounts
  // and fingerprint are used.
  ASSERT_EQ(review.value("short", true), false) << review.dump();
  EXPECT_EQ(review["kind"], "send");
  EXPECT_EQ(review["to"], elsewhere_);
  EXPECT_EQ(review["sats"], "150000000");
  EXPECT_EQ(review["isMine"], false);
  const std::uint64_t fee = std::stoull(review["feeSats"].get<std::string>());
  EXPECT_GT(fee, 0u);
  // Amounts travel as text, so the fee is parsed before the sum. A fee of 20000 would make the
  // total "150020000".
  EXPECT_EQ(review["totalSats"], std::to_string(150'000'000 + fee));

  // Approval takes the fingerprint from the review just made, together with the pass phrase, so
  // each payment in these tests goes through review first.
  const Json approved = desk_->must("wallet_link_approve",
                                    {{"id", id}, {"fingerprint", review["fingerprint"]}, {"passphrase", kPassphrase}});
  ASSERT_TRUE(is_txid(approved["txid"])) << approved.dump();
  // "again" marks an approval that found the payment already made. A first approval must come
  // without it.
  EXPECT_FALSE(approved.contains("again"));
  EXPECT_EQ(node_calls("sendrawtransaction"), 1u);
  // The node has the payment, to the address the phone named.
  const Json tx = node_->rpc("gettransaction", Json::array({approved["txid"]}));
  EXPECT_EQ(tx.value("txid", ""), approved["txid"]) << tx.dump();
  // The wallet was locked again after the one send.
  EXPECT_EQ(node_->rpc("getwalletinfo")["unlocked_until"], 0);

  Json result = phone_gets({{"kind", "result"}, {"id", id}});
  EXPECT_EQ(result["message"]["problems"], Json::array()) << result.dump();
  EXPECT_EQ(result["message"]["body"]["txid"], approved["txid"]);

  const Json view = desk_->must("wallet_link_list");
  EXPECT_EQ(view["pending"], Json::array());
  // The day's spending counts the fee as well, so it equals the review's total and not the
  // 150000000 that was asked for.
  EXPECT_EQ(view["links"][0]["spentToday"], review["totalSats"]);
  // The inbox reads the public relays only: the shop's own relay holds no gift wraps.
  for (const auto& frame : relays_->own_.received()) EXPECT_EQ(frame.find("\"REQ\""), std::string::npos) << frame;
  // Keeps the check on the shop's relay from passing just because the word never turns up in
  // recorded frames: the same search on a public relay must find it. Each matching frame adds one,
  // as the comparison converts to 0 or 1.
  std::size_t asked = 0;
  for (const auto& frame : relays_->b_.received()) asked += frame.find("\"REQ\"") != std::string::npos;
  EXPECT_GT(asked, 0u);
  // A request to one of the phone's own addresses is a top-up.
  const Json fill = request(phone_addresses_[1], "1000");
  EXPECT_EQ(pending(fill["id"])["kind"], "fill");
  // Its receipt counts what the first payment spent, fee included.
  Json counted = phone_gets({{"kind", "seen"}, {"id", fill["id"]}});
  EXPECT_EQ(counted["message"]["body"]["spentToday"], review["totalSats"]);
}

TEST_F(WalletLinkIntegration, requests_the_desk_must_refuse_are_answered_with_their_reason) {
  link("1");  // a daily limit of 1 RVN
  struct Case {
    const char* what;
    // Milliseconds added to one shared reading of the clock; negative for a request made in the
    // past.
    std::int64_t created_from_now;
    // Milliseconds from creation to expiry. Made 400000 ago and lasting 300000, the second case
    // ran out 100 seconds before the test sent it.
    std::int64_t lasts;
    const char* sats;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"made more than two minutes ahead", 300'000, 600'000, "1000", "future"},
      {"already run out", -400'000, 300'000, "1000", "expired"},
      {"over the daily limit", 0, 600'000, "100000001", "daily-limit"},
  };
  std::vector<std::string> ids;
  // Read once, so every case is measured from the same moment.
  const std::int64_t now = now_ms();
  for (const auto& c : cases) {
    const std::int64_t created = now + c.created_from_now;
    // All the requests go out before the first answer is awaited, so the desk can meet them
    // together and each answer has to be matched by id.
    ids.push_back(request(elsewhere_, c.sats, {{"created", created}, {"expires", created + c.lasts}})["id"]);
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    Json r = phone_gets({{"kind", "result"}, {"id", ids[i]}});
    EXPECT_EQ(r["message"]["body"].value("refused", ""), cases[i].reason) << cases[i].what;
    EXPECT_EQ(r["message"]["problems"], Json::array()) << cases[i].what << r.dump();
    // A request refused on arrival gets a result and no receipt. The result has arrived by this
    // point.
    EXPECT_TRUE(messages(*phone_, "seen", ids[i]).empty()) << cases[i].what;
  }
  // Exactly the limit is still within it.
  const Json at_limit = request(elsewhere_, "100000000");
  // Being listed is the proof: 100000000 is taken where 100000001 was refused a moment ago, so the
  // limit is inclusive.
  pending(at_limit["id"]);
  // The owner's refusal.
  EXPECT_TRUE(desk_->must("wallet_link_refuse", {{"id", at_limit["id"]}}).is_null());
  Json refused = phone_gets({{"kind", "result"}, {"id", at_limit["id"]}});
  EXPECT_EQ(refused["message"]["body"]["refused"], "refused");
  // The first refusal took the request off the list, so a second one finds nothing to refuse and
  // sends no further answer.
  EXPECT_EQ(desk_->command("wallet_link_refuse", {{"id", at_limit["id"]}}).error(), "이미 처리했거나 없는 요청이에요.");
  EXPECT_EQ(desk_->must("wallet_link_list")["pending"], Json::array());
  EXPECT_EQ(node_calls("sendrawtransaction"), 0u);
}

TEST_F(WalletLinkIntegration, the_owner_revokes_the_phone_learns_it_and_its_later_requests_go_unanswered) {
  const Json linked = link();
  const Json waiting = request(elsewhere_, "1000");
  // The request has to be listed before the link is cut; otherwise the revocation would have
  // nothing to drop.
  pending(waiting["id"]);
  EXPECT_TRUE(desk_->must("wallet_link_revoke", {{"linkId", linked["linkId"]}}).is_null());
  const Json view = desk_->must("wallet_link_list");
  EXPECT_EQ(view["links"][0]["revoked"], true);
  EXPECT_EQ(view["pending"], Json::array());
  Json revoke = phone_gets({{"kind", "revoke"}});
  EXPECT_EQ(revoke["message"]["problems"], Json::array()) << revoke.dump();
  EXPECT_EQ(revoke["message"]["body"]["linkId"], linked["linkId"]);
  // The waiting request was dropped without a result.
  EXPECT_TRUE(messages(*phone_, "result", waiting["id"]).empty());
  // The desk records why it dropped the request, although it sends the phone no result for it.
  EXPECT_EQ(stored_state()["requests"][waiting["id"].get<std::string>()]["refused"], "revoked");

  // The phone client goes on sending after it has read the revocation, so it is the desk that has
  // to leave the request out.
  const Json later = request(elsewhere_, "1000");
  // Without these rounds the three checks below could pass simply because the request had not been
  // read yet.
  complete_rounds(2);
  EXPECT_FALSE(listed(desk_->must("wallet_link_list"), later["id"]));
  EXPECT_TRUE(messages(*phone_, "seen", later["id"]).empty());
  EXPECT_TRUE(messages(*phone_, "result", later["id"]).empty());
  EXPECT_EQ(desk_->command("wallet_link_revoke", {{"linkId", linked["linkId"]}}).error(), "이미 끊었거나 없는 연결이에요.");
}

TEST_F(WalletLinkIntegration, the_phone_revokes_and_its_waiting_requests_can_no_longer_be_paid) {
  link();
  const Json waiting = request(elsewhere_, "1000");
  pending(waiting["id"]);
  // Reviewed before the phone revokes, so the approval below carries a real fingerprint and the
  // right pass phrase. What stops it is the revocation and not a missing review.
  const Json review = desk_->must("wallet_link_review", {{"id", waiting["id"]}});
  phone_->must({{"do", "revoke"}});
  // Reads the first link directly, which needs the link made above to stay in the view. A revoked
  // link does stay, marked as such.
  const Json gone = inbox_until([](const Json& in) { return in["links"][0].value("revoked", false); });
  EXPECT_EQ(gone["pending"], Json::array());
  const auto approve = desk_->command("wallet_link_approve",
                                      {{"id", waiting["id"]}, {"fingerprint", review["fingerprint"]}, {"passphrase", kPassphrase}});
  EXPECT_EQ(approve.error(), "이미 처리했거나 없는 요청이에요.");
  EXPECT_EQ(node_calls("sendrawtransaction"), 0u);
  // The desk answers nothing to a phone's revoke.
  EXPECT_TRUE(messages(*phone_, "result", waiting["id"]).empty());
  EXPECT_EQ(phone_->must({{"do", "fetch"}})["problems"], Json::array());
}

TEST_F(WalletLinkIntegration, a_request_sent_again_is_answered_once_and_its_result_sent_again) {
  link();
  // Built but not published: the answer carries the wrap, the body and the id, so the test can
  // decide what is sent, and how often.
  const Json built = request(elsewhere_, "25000000", {{"publish", false}});
  const std::string id = built["id"];
  // The same wrap twice, then the same request in a wrap of its own.
  phone_->must({{"do", "publish"}, {"event", built["wrap"]}});
  phone_->must({{"do", "publish"}, {"event", built["wrap"]}});
  pending(id);
  // The new wrap is another event around the same body. Only the request id inside shows that the
  // desk has met it before.
  phone_->must({{"do", "message"}, {"kind", "request"}, {"body", built["body"]}});
  complete_rounds(2);
  // Three deliveries and one receipt: the repeats were recognised both as the same wrap and as the
  // same request.
  EXPECT_EQ(messages(*phone_, "seen", id).size(), 1u);
  const auto paid = review_and_approve(id);
  ASSERT_TRUE(paid) << paid.error();
  Json first = phone_gets({{"kind", "result"}, {"id", id}});
  // Asked again after the payment: the same signed result again, nothing paid again.
  phone_->must({{"do", "message"}, {"kind", "request"}, {"body", built["body"]}});
  // Starts the search just past the first result. Without "after" the wait could be met at once by
  // the message already fetched, and would prove nothing about a second sending.
  Json again = phone_gets({{"kind", "result"}, {"id", id}, {"after", first["index"].get<int>() + 1}});
  EXPECT_NE(again["message"]["wrapId"], first["message"]["wrapId"]);
  // The wrap is new but the signature and the body are not, so the desk sends the stored result
  // again and does not compose another.
  EXPECT_EQ(again["message"]["sig"], first["message"]["sig"]);
  EXPECT_EQ(again["message"]["body"], first["message"]["body"]);
  // The owner approving once more only publishes the result again.
  const Json repeat = desk_->must("wallet_link_approve", {{"id", id}, {"fingerprint", "0"}, {"passphrase", nullptr}});
  // Neither a matching fingerprint nor a pass phrase was given, and the command still succeeds. A
  // request already paid is answered from what was stored, without opening the wallet.
  EXPECT_EQ(repeat["txid"], (*paid)["txid"]);
  EXPECT_EQ(repeat["again"], true);
  EXPECT_EQ(node_calls("sendrawtransaction"), 1u);
}

TEST_F(WalletLinkIntegration, a_forged_copy_seen_first_does_not_hide_the_real_wrap) {
  link();
  const Json built = request(elsewhere_, "1000", {{"publish", false}});
  const Json copy = phone_->must({{"do", "bad_sig_copy"}, {"event", built["wrap"]}});
  // The equal id is the point of the test. A desk that noted an id as read before checking the
  // signature would skip the real wrap when it came.
  EXPECT_EQ(copy["event"]["id"], built["wrap"]["id"]);
  phone_->must({{"do", "publish"}, {"event", copy["event"]}});
  // The forged copy must have been read before the real wrap goes out, or the order this test is
  // about would not occur.
  complete_rounds(1);
  EXPECT_FALSE(listed(desk_->must("wallet_link_list"), built["id"]));
  phone_->must({{"do", "publish"}, {"event", built["wrap"]}});
  pending(built["id"]);
}

TEST_F(WalletLinkIntegration, wraps_that_are_not_the_linked_phones_are_dropped_without_an_answer) {
  link();
  const std::string stranger_sk = std::string(63, '0') + "7";
  const std::string stranger = phone_->must({{"do", "pub"}, {"sk", stranger_sk}})["pub"];
  struct Case {
    const char* what;
    // Laid over the plain request command, so each case differs from a sound request in this one
    // respect.
    Json how;
  };
  const std::vector<Case> cases = {
      {"the rumor names another recipient", {{"forge", {{"rumorTo", stranger}}}}},
      {"the seal is sealed for another key", {{"forge", {{"sealFor", stranger}}}}},
      {"the wrap is sealed for another key", {{"forge", {{"wrapFor", stranger}}}}},
      {"the rumor claims another author", {{"forge", {{"rumorPubkey", stranger}}}}},
      {"the rumor id is not its hash", {{"forge", {{"rumorId", std::string(64, 'e')}}}}},
      {"the seal's signature is broken", {{"forge", {{"badSealSig", true}}}}},
      {"sealed by a stranger", {{"from", stranger_sk}}},
      {"signed by a stranger", {{"signWith", stranger_sk}}},
  };
  std::vector<std::string> ids;
  for (const auto& c : cases) ids.push_back(request(elsewhere_, "1000", c.how)["id"]);
  // A sound request published after them: once it is listed, they were read.
  const Json sound = request(elsewhere_, "1000");
  pending(sound["id"]);
  // One further complete round, begun after every wrap was on the relays, so the result does not
  // depend on the order in which the relays handed them over.
  complete_rounds(1);
  const Json view = desk_->must("wallet_link_list");
  const Json state = stored_state();
  // Looks for a trace in four places: the owner's list, the stored requests, the stored receipts
  // and the phone. A dropped wrap leaves none.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_FALSE(listed(view, ids[i])) << cases[i].what;
    EXPECT_FALSE(state["requests"].contains(ids[i])) << cases[i].what;
    EXPECT_FALSE(state["seen"].contains(ids[i])) << cases[i].what;
    EXPECT_TRUE(messages(*phone_, "result", ids[i]).empty()) << cases[i].what;
  }
}

TEST_F(WalletLinkIntegration, a_locked_app_sends_nothing_even_when_locked_while_the_node_signs) {
  link();
  const Json sent = request(elsewhere_, "30000000");
  pending(sent["id"]);
  const Json review = desk_->must("wallet_link_review", {{"id", sent["id"]}});
  // The same arguments serve both attempts, so the fingerprint and the pass phrase are right each
  // time and only the lock can be the reason for the refusal.
  const Json args = {{"id", sent["id"]}, {"fingerprint", review["fingerprint"]}, {"passphrase", kPassphrase}};
  const std::string locked = "앱이 잠겨 보내지 않았어요. 잠금을 푼 뒤 다시 확인하고 승인해 주세요.";
  desk_->app_locked(true);
  EXPECT_EQ(desk_->command("wallet_link_approve", args).error(), locked);
  desk_->app_locked(false);
  // Locked while the node signs, and unlocked again at once: still nothing sent.
  node_->rpc("standin_hold", Json::array({{{"method", "signrawtransaction"}}}));
  desk_->start("pay", "wallet_link_approve", args);
  // wait_for answers null when time runs out, so this stops the test unless the node really holds
  // the signing call. Locking any earlier would only repeat the check made above.
  ASSERT_FALSE(wait_for([&]() -> std::optional<Json> {
                 if (node_->rpc("standin_held").get<int>() > 0) return Json(true);
                 return std::nullopt;
               }).is_null());
  desk_->app_locked(true);
  // Unlocked before the node is released, so the app is open again when the signature comes back.
  // Asking only whether it is locked at that moment would let the payment go; the desk has to
  // notice that a lock came in between.
  desk_->app_locked(false);
  node_->rpc("standin_release");
  EXPECT_EQ(desk_->await("pay").error(), locked);
  EXPECT_EQ(node_calls("sendrawtransaction"), 0u);
  // A stopped payment is not a refusal: the request stays listed and can be approved later.
  EXPECT_TRUE(listed(desk_->must("wallet_link_list"), sent["id"]));
  // The wallet is not left open.
  EXPECT_EQ(node_->rpc("getwalletinfo")["unlocked_until"], 0);
  // Reviewed again, it goes out once.
  const auto paid = review_and_approve(sent["id"]);
  EXPECT_TRUE(paid) << paid.error();
  // One call over the whole test, so neither of the stopped attempts reached the broadcast.
  EXPECT_EQ(node_calls("sendrawtransaction"), 1u);
}

TEST_F(WalletLinkIntegration, a_payment_whose_outcome_was_lost_is_settled_later_and_the_phone_told) {
  link();
  const Json sent = request(elsewhere_, "30000000");
  pending(sent["id"]);
  // The node takes the transaction but the answer is lost, and the check
  // that follows fails too: the desk cannot tell, so it must not send again.
  node_->rpc("standin_fault", Json::array({{{"method", "sendrawtransaction"}, {"mode", "commit_then_drop"}, {"times", 1}}}));
  // "times" limits each fault to a single call. The check made after the restart therefore reaches
  // the node and can find the transaction.
  node_->rpc("standin_fault", Json::array({{{"method", "gettransaction"}, {"mode", "close"}, {"times", 1}}}));
  const auto lost = review_and_approve(sent["id"]);
  ASSERT_FALSE(lost) << lost->dump();
  // Finding the sentence at position 0 means the error begins with it; more text may follow.
  EXPECT_EQ(lost.error().rfind("보냈는지 확인하지 못했어요. 다시 보내지 말고 거래 내역을 확인해 주세요.", 0), 0u) << lost.error();
  // The program ends and starts again; what the node knows settles it.
  desk_->kill();
  // The new process knows only what the first one stored in the folder, so the open payment must
  // have been written down before the program was killed.
  start_desk();
  Json result = phone_gets({{"kind", "result"}, {"id", sent["id"]}});
  ASSERT_TRUE(is_txid(result["message"]["body"]["txid"])) << result.dump();
  EXPECT_EQ(result["message"]["problems"], Json::array());
  EXPECT_EQ(stored_state()["requests"][sent["id"].get<std::string>()]["status"], "sent");
  // The count is still one: the payment was settled by asking the node about it, not by
  // broadcasting it again.
  EXPECT_EQ(node_calls("sendrawtransaction"), 1u);
  // Nothing is left open: the next request pays.
  const Json next = request(elsewhere_, "20000000");
  pending(next["id"]);
  const auto paid = review_and_approve(next["id"]);
  EXPECT_TRUE(paid) << paid.error();
  EXPECT_EQ(node_calls("sendrawtransaction"), 2u);
}

TEST_F(WalletLinkIntegration, a_broadcast_the_node_refuses_for_good_leaves_the_request_waiting_and_payable) {
  link();
  const Json sent = request(elsewhere_, "30000000");
  pending(sent["id"]);
  // Here the node does answer, with an error, so the desk can know that nothing was sent. In the
  // test before this one the answer was lost.
  node_->rpc("standin_fault", Json::array({{{"method", "sendrawtransaction"}, {"mode", "error"}, {"code", -26},
                                             {"message", "16: bad-txns-in-belowout"}, {"times", 1}}}));
  const auto refused = review_and_approve(sent["id"]);
  ASSERT_FALSE(refused) << refused->dump();
  EXPECT_NE(refused.error().rfind("보냈는지 확인하지 못했어요.", 0), 0u) << "a definite refusal is not an unknown outcome";
  // Still listed, because a payment known to have failed leaves the request open.
  EXPECT_TRUE(listed(desk_->must("wallet_link_list"), sent["id"]));
  // The fault was used up by the first attempt. This goes through a new review and reaches a node
  // that accepts the broadcast.
  const auto paid = review_and_approve(sent["id"]);
  ASSERT_TRUE(paid) << paid.error();
  Json result = phone_gets({{"kind", "result"}, {"id", sent["id"]}});
  EXPECT_EQ(result["message"]["body"]["txid"], (*paid)["txid"]);
  // One result in all, so the failed attempt told the phone nothing.
  EXPECT_EQ(messages(*phone_, "result", sent["id"]).size(), 1u);
}

TEST_F(WalletLinkIntegration, a_result_no_relay_took_is_sent_again_until_one_does) {
  link();
  const Json sent = request(elsewhere_, "30000000");
  pending(sent["id"]);
  doubles::RelayScript refusing;
  refusing.on_event = doubles::OnEvent::Refuse;
  // All three public relays turn events away. They still answer queries, so the inbox rounds and
  // the phone's fetch below go on working.
  for (auto* relay : {&relays_->tls_, &relays_->b_, &relays_->c_}) relay->script(refusing);
  const auto paid = review_and_approve(sent["id"]);
  // The approval succeeds although no relay took the result: the payment is done, and telling the
  // phone is a separate step that can be repeated.
  ASSERT_TRUE(paid) << paid.error();
  complete_rounds(1);
  EXPECT_TRUE(messages(*phone_, "result", sent["id"]).empty());
  // This stored mark tells the results still to be delivered from those a relay has taken.
  EXPECT_EQ(stored_state()["requests"][sent["id"].get<std::string>()]["result_published"], false);
  for (auto* relay : {&relays_->tls_, &relays_->b_, &relays_->c_}) relay->script(doubles::RelayScript());
  Json result = phone_gets({{"kind", "result"}, {"id", sent["id"]}});
  EXPECT_EQ(result["message"]["body"]["txid"], (*paid)["txid"]);
  // Ignores the inbox answer and looks at the stored state after each round. The phone can have
  // the message before the desk has written down that it was published, so a single look could
  // come too early.
  inbox_until([&](const Json&) {
    return stored_state()["requests"][sent["id"].get<std::string>()].value("result_published", false);
  });
  EXPECT_EQ(node_calls("sendrawtransaction"), 1u);
}

TEST_F(WalletLinkIntegration, two_approvals_at_once_send_once) {
  link();
  const Json sent = request(elsewhere_, "30000000");
  pending(sent["id"]);
  const Json review = desk_->must("wallet_link_review", {{"id", sent["id"]}});
  const Json args = {{"id", sent["id"]}, {"fingerprint", review["fingerprint"]}, {"passphrase", kPassphrase}};
  // Both commands are sent before either is awaited, and the tags tell the two answers apart.
  desk_->start("a", "wallet_link_approve", args);
  desk_->start("b", "wallet_link_approve", args);
  const auto a = desk_->await("a");
  const auto b = desk_->await("b");
  std::set<std::string> txids;
  int fresh = 0;
  for (const auto* r : {&a, &b}) {
    // The approval that comes second may be refused or may be given the first one's transaction
    // with "again". Both are accepted; what counts is checked after the loop.
    if (!*r) {
      EXPECT_EQ(r->error(), "이미 처리했거나 없는 요청이에요.");
      continue;
    }
    ASSERT_TRUE(is_txid((**r)["txid"])) << (**r).dump();
    txids.insert((**r)["txid"]);
    if (!(**r).contains("again")) ++fresh;
  }
  // One approval made the payment, every id answered is the same, and the node saw one broadcast.
  // Together these rule out a second payment however the two were interleaved.
  EXPECT_EQ(fresh, 1);
  EXPECT_EQ(txids.size(), 1u);
  EXPECT_EQ(node_calls("sendrawtransaction"), 1u);
}

TEST_F(WalletLinkIntegration, a_revocation_sent_during_an_approval_waits_for_it) {
  const Json linked = link();
  const Json sent = request(elsewhere_, "30000000");
  pending(sent["id"]);
  const Json review = desk_->must("wallet_link_review", {{"id", sent["id"]}});
  // Stops the approval at the broadcast itself, the moment when a revocation taken at once would
  // leave a payment in flight for a link already cut.
  node_->rpc("standin_hold", Json::array({{{"method", "sendrawtransaction"}}}));
  desk_->start("pay", "wallet_link_approve",
               {{"id", sent["id"]}, {"fingerprint", review["fingerprint"]}, {"passphrase", kPassphrase}});
  ASSERT_FALSE(wait_for([&]() -> std::optional<Json> {
                 if (node_->rpc("standin_held").get<int>() > 0) return Json(true);
                 return std::nullopt;
               }).is_null());
  desk_->start("cut", "wallet_link_revoke", {{"linkId", linked["linkId"]}});
  // Released only after the revocation has been sent, so the two overlap on every run and not just
  // by luck.
  node_->rpc("standin_release");
  const auto paid = desk_->await("pay");
  const auto cut = desk_->await("cut");
  ASSERT_TRUE(paid) << paid.error();
  EXPECT_TRUE(cut && cut->is_null());
  const Json state = stored_state();
  // The request must end as "sent", not as dropped by the revocation, although the link is revoked
  // as well. That shows the revocation was applied after the payment had been recorded.
  EXPECT_EQ(state["requests"][sent["id"].get<std::string>()]["status"], "sent");
  EXPECT_EQ(state["links"][0]["revoked"], true);
  EXPECT_EQ(node_calls("sendrawtransaction"), 1u);
  // The phone hears both: the payment's result and the revocation.
  EXPECT_EQ(phone_gets({{"kind", "result"}, {"id", sent["id"]}})["message"]["body"]["txid"],
            (*paid)["txid"]);
  phone_gets({{"kind", "revoke"}});
}

TEST_F(WalletLinkIntegration, an_inbox_a_confirmation_and_a_cancel_at_once_leave_one_outcome) {
  const Json opened = open_offer();
  phone_->must({{"do", "read_offer"}, {"text", opened["text"]}, {"keep", true}});
  phone_->must({{"do", "accept"}, {"addresses", phone_addresses_}});
  // Brought to "confirm" first, so the confirmation and the cancel both have a live offer to
  // compete for.
  inbox_until([](const Json& in) { return in["offer"].value("stage", "") == "confirm"; });
  desk_->start("inbox", "wallet_link_inbox");
  desk_->start("confirm", "wallet_link_confirm", {{"dailyRvn", "5"}, {"phoneName", "폰"}});
  desk_->start("cancel", "wallet_link_cancel");
  const auto inbox = desk_->await("inbox");
  const auto confirm = desk_->await("confirm");
  const auto cancel = desk_->await("cancel");
  EXPECT_TRUE(inbox) << inbox.error();
  // The cancel succeeds whichever came first; with the offer already confirmed it has nothing left
  // to undo, and it does not remove the link.
  EXPECT_TRUE(cancel && cancel->is_null());
  const Json view = desk_->must("wallet_link_list");
  // Either order is allowed, but the answer and the stored links must agree: a confirmation that
  // succeeded leaves one link with its limit of 5 RVN, and one that failed leaves none.
  if (confirm) {
    ASSERT_EQ(view["links"].size(), 1u);
    EXPECT_EQ(view["links"][0]["dailySats"], "500000000");
  } else {
    EXPECT_EQ(confirm.error(), "연결 QR 이 없어요.");
    EXPECT_EQ(view["links"], Json::array());
  }
  // Either way the offer is gone.
  EXPECT_TRUE(desk_->must("wallet_link_inbox")["offer"].is_null());
}

TEST_F(WalletLinkIntegration, a_second_program_on_the_same_folder_cannot_pay_meanwhile) {
  link();
  const Json one = request(elsewhere_, "30000000");
  const Json two = request(elsewhere_, "40000000");
  pending(one["id"]);
  pending(two["id"]);
  const Json review_one = desk_->must("wallet_link_review", {{"id", one["id"]}});
  // A process of its own over the same data folder, so nothing held in the first program's memory
  // can keep the two apart.
  auto other = another_desk("second-desk");
  node_->rpc("standin_hold", Json::array({{{"method", "sendrawtransaction"}}}));
  desk_->start("pay", "wallet_link_approve",
               {{"id", one["id"]}, {"fingerprint", review_one["fingerprint"]}, {"passphrase", kPassphrase}});
  // Goes on only once the node holds the broadcast, so the first program is certainly in the
  // middle of its payment when the other one asks.
  ASSERT_FALSE(wait_for([&]() -> std::optional<Json> {
                 if (node_->rpc("standin_held").get<int>() > 0) return Json(true);
                 return std::nullopt;
               }).is_null());
  // The other program holds no review of its own and cannot even look.
  const auto meanwhile = other->command("wallet_link_review", {{"id", two["id"]}});
  ASSERT_FALSE(meanwhile) << meanwhile->dump();
  // The refused command is a review of the second request, which pays nothing and is not the one
  // being paid. So the whole folder is reserved during a payment, not just one request.
  EXPECT_EQ(meanwhile.error(), "다른 창이나 프로그램에서 폰 지갑 연결을 쓰고 있어요. 그쪽을 닫은 뒤 다시 해 주세요.");
  node_->rpc("standin_release");
  ASSERT_TRUE(desk_->await("pay"));
  EXPECT_EQ(node_calls("sendrawtransaction"), 1u);
  // Once the first is done, the other program works on the same folder.
  const auto later = other->command("wallet_link_review", {{"id", two["id"]}});
  // The same command now succeeds while the first program is still running, so the folder is given
  // up when the approval ends and not when the process does.
  EXPECT_TRUE(later) << later.error();
}

}  // namespace
}  // namespace wallet_link_e2e
