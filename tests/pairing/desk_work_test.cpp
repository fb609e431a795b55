// The desk's work: views, automatic payments with their one-send promise,
// the timer, the daily limit, unpairing and the retry after an unlock.
#include "pairing/desk.h"

#include <chrono>
#include <filesystem>
#include <mutex>

#include <gtest/gtest.h>

#include "common/json.h"
#include "pairing/desk_phone.h"
#include "support/testing.h"

namespace {

using namespace desk_testing;
using testing_support::write_file;
using PhoneRequestRef = std::function<desk::PhoneRequest*()>;

// Every test starts with one phone paired under a 10 RVN daily limit. Receiving a message and
// running the work it leaves are separate steps here, so a test can run the same send twice,
// change the desk in between, or not run it at all.
struct DeskWork : ::testing::Test {
  DeskRig rig;
  Phone phone;
  void SetUp() override { rig.pair(phone, phone_money(10)); }
  // Looked up on each call and dereferenced without a check, so it is valid only while the phone
  // is still paired. Tests that remove the peer must not call it afterwards.
  host::Peer& peer() { return *rig->peers.get_mut(phone.keys.sign_pub); }
  // The returned work has not been run: the desk has recorded the request, but nothing has been
  // published or paid yet. A message the desk drops fails the test here, so replays have to go
  // through receive directly.
  desk::WorkList event(std::string t, Json body = Json::object()) {
    auto h = rig->receive(phone.message(std::move(t), std::move(body), rig.now), rig.now);
    EXPECT_EQ(h.dropped, "");
    return h.work;
  }
  // Sends the phone's message and runs what it left; the phone's answers.
  std::vector<Json> ask(std::string t, Json body = Json::object()) {
    rig.run(event(std::move(t), std::move(body)));
    return rig.take(phone);
  }
  // An automatic payment of `rvn`, already past the desk's checks.
  std::string paid_request(double rvn) {
    // The work list is checked for exactly one send and then thrown away. Callers build
    // desk::Send{id} themselves, which lets them choose when and how often the payment is
    // attempted. Until then the request stays in status sending.
    auto work = event("req.send", send_body(rvn));
    EXPECT_EQ(count_sends(work), 1u);
    return phone.last_id;
  }
};

// ---- views ----

TEST_F(DeskWork, the_wallet_view_says_what_is_left_of_the_day) {
  struct Case {
    proto::Perms perms;
    double left;
  } cases[] = {{phone_money(100), 70.0}, {proto::Perms{true, true, "desktop", 100}, 0.0}, {phone_money(1001), 0.0}};
  // One RVN is 100,000,000 sats, so the recorded 3,000,000,000 sats are 30 RVN. With a limit of
  // 100 that leaves 70. A phone whose payments are confirmed at the desk gets 0 even though its
  // limit is also 100, and a limit of 1001 gives 0 instead of 971.
  for (const auto& c : cases) {
    peer().perms = c.perms;
    peer().perms.view = true;
    // Without this the 30 RVN of the previous round would still be counted and the expected
    // remainders would be wrong.
    rig->requests.clear();
    desk::PhoneRequest spent;
    spent.id = random_hex16();
    spent.peer = phone.keys.sign_pub;
    spent.mode = proto::Decision::automatic;
    spent.status = desk::Status::done;
    spent.received_at = rig.now - 1000;
    spent.amount_sats = 3'000'000'000;
    rig->requests.push_back(spent);
    rig.backend.wallet_answer = Json{{"balance_rvn", 12.0}, {"assets", Json::array({{{"name", "A"}, {"amount", 1.0}}})}};
    auto answers = ask("view.wallet");
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0]["t"], "view.wallet.r");
    const Json& body = answers[0]["body"];
    // The order of the keys is compared too, so a field moved or inserted elsewhere fails even
    // when all values are right.
    EXPECT_EQ(testing_support::keys_in_order(body),
              (std::vector<std::string>{"balance_rvn", "assets", "locked", "re", "perms", "limit_left_rvn"}));
    EXPECT_EQ(body["limit_left_rvn"], c.left);
    EXPECT_EQ(body["locked"], false);
    EXPECT_EQ(body["re"], phone.last_id);
    EXPECT_EQ(body["perms"], peer().perms.to_value());
  }
}

TEST_F(DeskWork, the_wallet_view_counts_an_unreadable_lock_state_as_locked) {
  struct Case {
    Result<bool> lock;
    bool locked;
  };
  // The third case is an error instead of an answer. It has to read as locked, because the phone
  // must not be told the wallet is open when nobody could find out.
  const std::vector<Case> cases = {{false, false}, {true, true}, {std::unexpected(std::string("노드 없음")), true}};
  for (const auto& c : cases) {
    rig.backend.locked_answers = {c.lock};
    auto answers = ask("view.wallet");
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0]["t"], "view.wallet.r");
    EXPECT_EQ(answers[0]["body"]["locked"], c.locked);
  }
  // A list too long for one message ends with what was left out.
  Json assets = Json::array();
  // 200 entries are more than one answer holds. The desk shortens the list and puts the number of
  // dropped entries in "more", so kept plus dropped must again give 200; an entry lost without
  // being counted would break the sum.
  for (int i = 0; i < 200; ++i) assets.push_back(Json{{"name", "ASSET" + std::to_string(i)}, {"amount", 1.0}});
  rig.backend.wallet_answer = Json{{"balance_rvn", 1.0}, {"assets", assets}};
  auto answers = ask("view.wallet");
  ASSERT_EQ(answers.size(), 1u);
  const Json& body = answers[0]["body"];
  EXPECT_EQ(testing_support::keys_in_order(body),
            (std::vector<std::string>{"balance_rvn", "assets", "locked", "re", "perms", "limit_left_rvn", "more"}));
  EXPECT_EQ(body["assets"].size() + body["more"].get<std::size_t>(), 200u);
}

TEST_F(DeskWork, a_view_the_backend_cannot_give_is_unavailable) {
  // The two errors differ in form, one with a code in front and one plain text. The phone gets the
  // same bare "unavailable" for both, so the backend's wording does not reach it.
  rig.backend.certs_answer = std::unexpected(std::string("CREATE_HISTORY_CORRUPT: 망가짐"));
  rig.backend.wallet_answer = std::unexpected(std::string("노드 없음"));
  for (const char* what : {"view.certs", "view.wallet"}) {
    auto answers = ask(what);
    ASSERT_EQ(answers.size(), 1u) << what;
    EXPECT_EQ(answers[0]["t"], "denied");
    EXPECT_EQ(answers[0]["body"], (Json{{"re", phone.last_id}, {"reason", "unavailable"}}));
  }
}

TEST_F(DeskWork, the_sales_view_asks_for_the_local_day_and_the_certs_fit_one_message) {
  auto answers = ask("view.sales");
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0]["t"], "view.sales.r");
  ASSERT_EQ(rig.backend.sales_asked.size(), 1u);
  // The pair is the current time in milliseconds and the offset from UTC in minutes: 540 is nine
  // hours ahead, -300 five hours behind. The changed setting has to show up on the very next
  // request.
  EXPECT_EQ(rig.backend.sales_asked[0], (std::pair<std::int64_t, std::int64_t>{rig.now, 540}));
  rig->settings.tz_offset_min = -300;
  ask("view.sales");
  EXPECT_EQ(rig.backend.sales_asked[1].second, -300);

  std::vector<Json> many;
  for (int i = 0; i < 200; ++i)
    many.push_back(Json{{"id", i}, {"name", std::string(40, 'c')}, {"date", 0}, {"count", 1}});
  // The names alone take 200 times 40, or 8000 bytes, so the full list cannot fit the 3600 bytes
  // checked below and the shortening is certain to happen.
  rig.backend.certs_answer = many;
  answers = ask("view.certs");
  ASSERT_EQ(answers.size(), 1u);
  const Json& body = answers[0]["body"];
  EXPECT_LE(body.dump().size(), 3600u);
  EXPECT_EQ(body["certs"].size() + body["more"].get<std::size_t>(), 200u);
}

// ---- automatic payments ----

TEST_F(DeskWork, a_payment_goes_out_once_and_answers_its_transaction) {
  std::string id = paid_request(1.5);
  // The second send finds the request already done and must do nothing. The guard is the request's
  // status, not the uniqueness of the entries in the work list.
  desk::WorkList twice{desk::Send{id}, desk::Send{id}};
  rig.run(twice);
  EXPECT_EQ(rig.backend.sends, 1);
  ASSERT_EQ(rig.backend.paid.size(), 1u);
  EXPECT_EQ(rig.backend.paid[0], (std::pair<std::string, double>{kAddr, 1.5}));
  // The journal id is derived from the phone's signing key and the request id, so each attempt at
  // the same request carries the same id and two phones using equal request ids do not collide.
  EXPECT_EQ(rig.backend.journal_ids[0], expected_journal_id(phone.keys.sign_pub, id));
  EXPECT_EQ(rig.request(id)->status, desk::Status::done);
  EXPECT_EQ(rig.request(id)->txid, std::string(64, 'a'));
  auto answers = rig.take(phone);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0]["body"],
            (Json{{"re", id}, {"status", "done"}, {"txid", std::string(64, 'a')}, {"limit_left_rvn", 8.5}}));
  // A repeat of the request 30 s later gets the same answer again.
  auto h = rig->receive(phone.resend(rig.now + 30'000), rig.now + 30'000);
  // The message counts as dropped, yet its work still holds the cached answer. A phone that missed
  // the first answer learns the transaction this way without a second payment.
  EXPECT_EQ(h.dropped, "replay");
  auto again = published(phone, h.work);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0]["body"]["txid"], std::string(64, 'a'));
  EXPECT_EQ(rig.backend.sends, 1);
}

TEST_F(DeskWork, every_outcome_of_a_send_is_recorded_and_told) {
  struct Case {
    Result<std::string> answer;
    desk::Status status;
    Json told;
  } cases[] = {
      {std::unexpected(std::string("SENT_UNKNOWN: 모름")), desk::Status::unknown,
       Json{{"status", "failed"}, {"note", "unknown"}, {"limit_left_rvn", 9.0}}},
      {std::unexpected(std::string("받는 주소가 올바르지 않습니다.")), desk::Status::failed,
       Json{{"status", "failed"}, {"note", "send_failed"}, {"limit_left_rvn", 10.0}}},
  };
  // The SENT_UNKNOWN prefix separates the two cases. The money may have left, so that 1 RVN stays
  // counted and 10 becomes 9; a plain failure gives it back and leaves 10. The phone sees "failed"
  // both times and can tell them apart only by the note.
  for (const auto& c : cases) {
    rig.backend.send_answer = c.answer;
    std::string id = paid_request(1);
    rig.run({desk::Send{id}});
    EXPECT_EQ(rig.request(id)->status, c.status);
    auto answers = rig.take(phone);
    ASSERT_EQ(answers.size(), 1u);
    Json body = answers[0]["body"];
    EXPECT_EQ(body, (Json{{"re", id}, {"status", c.told["status"]}, {"note", c.told["note"]},
                          {"limit_left_rvn", c.told["limit_left_rvn"]}}));
    // Final: nothing starts it again.
    int before = rig.backend.sends;
    rig.run({desk::Send{id}});
    rig.run(rig->retry_unlock(rig.now));
    EXPECT_EQ(rig.backend.sends, before);
    // The unknown payment would otherwise keep its 1 RVN counted, and the second case would report
    // 9 left instead of 10.
    rig->requests.clear();
  }
}

TEST_F(DeskWork, a_locked_wallet_queues_the_payment_until_it_opens) {
  // Each check of the lock takes the next scripted answer, and once the list is used up the wallet
  // reads as open. The first run therefore sees locked, the first retry an error, and the second
  // retry pays.
  rig.backend.locked_answers = {true, std::unexpected(std::string("노드 없음"))};
  std::string id = paid_request(2);
  rig.run({desk::Send{id}});
  EXPECT_EQ(rig.request(id)->status, desk::Status::waiting_unlock);
  EXPECT_EQ(rig.request(id)->note, "wallet_locked");
  auto answers = rig.take(phone);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0]["body"], (Json{{"re", id}, {"status", "queued"}, {"note", "wallet_locked"}}));
  // Still locked (the node does not answer): nothing new is told.
  rig.run(rig->retry_unlock(rig.now));
  EXPECT_TRUE(rig.take(phone).empty());
  EXPECT_EQ(rig.backend.sends, 0);
  // It still counts against the day meanwhile.
  EXPECT_EQ(rig->spent_sats(phone.keys.sign_pub, rig.now), 200'000'000u);
  // Unlocked: paid once, under the same journal id as every attempt.
  rig.run(rig->retry_unlock(rig.now));
  EXPECT_EQ(rig.backend.sends, 1);
  EXPECT_EQ(rig.backend.journal_ids[0], expected_journal_id(phone.keys.sign_pub, id));
  EXPECT_EQ(rig.request(id)->status, desk::Status::done);
}

TEST_F(DeskWork, a_waiting_payment_the_phone_may_no_longer_make_goes_to_the_owner) {
  // One answer is enough: the retry hands the request to the owner because the permissions
  // changed, whatever the wallet's lock state is by then.
  rig.backend.locked_answers = {true};
  std::string id = paid_request(2);
  rig.run({desk::Send{id}});
  rig.take(phone);
  // Approved again, now with every payment at the desk.
  rig.pair(phone, proto::Perms{true, true, "desktop", 10});
  rig.run(rig->retry_unlock(rig.now));
  auto* r = rig.request(id);
  EXPECT_EQ(r->status, desk::Status::waiting);
  EXPECT_EQ(r->mode, proto::Decision::desktop_confirm);
  // The amount belongs to the automatic payment. Once the owner decides, the request must no
  // longer carry it as spending of the phone.
  EXPECT_FALSE(r->amount_sats.has_value());
  auto answers = rig.take(phone);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0]["body"], (Json{{"re", id}, {"status", "desktop_confirm"}}));
  EXPECT_EQ(rig.backend.sends, 0);
}

TEST_F(DeskWork, a_waiting_payment_of_a_phone_gone_goes_to_the_owner_untold) {
  rig.backend.locked_answers = {true};
  std::string id = paid_request(2);
  rig.run({desk::Send{id}});
  rig.take(phone);
  // Taking the peer straight out of the list leaves its request in waiting_unlock, whereas
  // forget_peer would have declined it. The retry must cope with a request whose phone is unknown,
  // and has nobody to tell.
  rig->peers.remove(phone.keys.sign_pub);  // gone without forget_peer
  rig.run(rig->retry_unlock(rig.now));
  EXPECT_EQ(rig.request(id)->status, desk::Status::waiting);
  EXPECT_TRUE(rig.out.empty());
  EXPECT_EQ(rig.backend.sends, 0);
}

// What the owner, the timer or the phone does while the desk asks the wallet
// whether it is locked, right before the money would move.
struct Meanwhile {
  const char* what;
  bool arrives_locked;  // the payment first waited for an unlock
  // The request is passed as a lookup function, not a pointer, so an action that changes the
  // desk's list does not work on a stale address.
  std::function<void(DeskRig&, Phone&, PhoneRequestRef)> act;
  desk::Status ends;
};

TEST(DeskSendRace, nothing_is_paid_for_a_request_changed_during_the_last_check) {
  auto unpair = [](DeskRig& rig, Phone& phone, PhoneRequestRef) {
    rig->peers.remove(phone.keys.sign_pub);
    (void)rig->forget_peer(phone.keys.sign_pub);
  };
  std::vector<Meanwhile> cases = {
      {"opened", true, [](DeskRig&, Phone&, PhoneRequestRef r) { r()->status = desk::Status::opened; },
       desk::Status::opened},
      {"declined", true, [](DeskRig&, Phone&, PhoneRequestRef r) { r()->status = desk::Status::declined; },
       desk::Status::declined},
      {"expired", true,
       [](DeskRig& rig, Phone&, PhoneRequestRef) {
         // One millisecond more than 24 hours, the first moment at which the timer expires a
         // waiting request.
         rig.now += 86'400'001;
         rig->tick(rig.now);
       },
       desk::Status::expired},
      {"unpaired while waiting", true, unpair, desk::Status::declined},
      {"unpaired while sending", false, unpair, desk::Status::declined},
  };
  for (auto& c : cases) {
    DeskRig rig;
    Phone phone;
    rig.pair(phone, phone_money(10));
    auto work = rig->handle_event(phone.message("req.send", send_body(2), rig.now), rig.now);
    ASSERT_EQ(count_sends(work), 1u);
    std::string id = phone.last_id;
    if (c.arrives_locked) {
      // This run uses up the single locked answer and parks the request. The hook is installed
      // only afterwards, so the change hits the second check, the one that would otherwise lead to
      // paying.
      rig.backend.locked_answers = {true};
      rig.run({desk::Send{id}});
      ASSERT_EQ(rig.request(id)->status, desk::Status::waiting_unlock) << c.what;
    }
    PhoneRequestRef ref = [&] { return rig.request(id); };
    rig.backend.during_locked_check = [&] { c.act(rig, phone, ref); };
    rig.run({desk::Send{id}});
    EXPECT_EQ(rig.backend.sends, 0) << c.what;
    EXPECT_EQ(rig.request(id)->status, c.ends) << c.what;
    // Giving up has to clear the in-flight mark as well, otherwise the request would look busy for
    // good.
    EXPECT_FALSE(rig->in_flight(id)) << c.what;
  }
}

TEST_F(DeskWork, a_request_is_in_flight_while_the_wallet_is_asked) {
  std::string id = paid_request(2);
  bool during = false;
  // The mark must cover both waits, the lock check and the send itself, because either one gives
  // other work a chance to touch the request. It is gone once the run has ended.
  rig.backend.during_locked_check = [&] { during = rig->in_flight(id); };
  bool while_sending = false;
  rig.backend.during_send = [&] { while_sending = rig->in_flight(id); };
  rig.run({desk::Send{id}});
  EXPECT_TRUE(during);
  EXPECT_TRUE(while_sending);
  EXPECT_FALSE(rig->in_flight(id));
}

// The backend waits on the runtime's timer, so two runners really overlap.
struct SlowBackend : FakeBackend {
  rt::Task<Result<bool>> wallet_locked() override {
    co_await rt::sleep(std::chrono::milliseconds(20));
    co_return false;
  }
  rt::Task<Result<std::string>> send_rvn(std::string to, double amount, std::string journal_id) override {
    co_await rt::sleep(std::chrono::milliseconds(20));
    auto inner = FakeBackend::send_rvn(std::move(to), amount, std::move(journal_id));
    co_return co_await std::move(inner);
  }
};

TEST_F(DeskWork, runners_side_by_side_pay_a_request_once) {
  std::string id = paid_request(2);
  SlowBackend slow;
  std::mutex lock;
  // The mutex is held for one plain step and never across a co_await. The runners can therefore
  // interleave between steps, and the desk's own state has to stop the second payment.
  desk::OnDesk on_desk = [&](const std::function<void(desk::Desk&)>& step) {
    std::lock_guard hold(lock);
    step(*rig);
  };
  desk::Clock clock = [&] { return rig.now; };
  desk::PublishFn publish = [&](const proto::ChatEvent&) {};
  std::vector<rt::Task<bool>> runs;
  // The lambda captures nothing and takes what it needs as parameters, which live in the coroutine
  // frame. Captures would belong to the temporary lambda, gone before the task finishes. The
  // backend goes by reference, since slow outlives the block call below.
  for (int i = 0; i < 4; ++i)
    runs.push_back([](desk::WorkList w, desk::Backend& b, desk::Clock c, desk::OnDesk o,
                      desk::PublishFn p) -> rt::Task<bool> {
      co_await desk::run_work(std::move(w), b, std::move(c), std::move(o), std::move(p));
      co_return true;
    }(desk::WorkList{desk::Send{id}}, slow, clock, on_desk, publish));
  rt::block(rt::when_all(std::move(runs)));
  EXPECT_EQ(slow.sends, 1);
  EXPECT_EQ(rig.request(id)->status, desk::Status::done);
}

// A file the desk cannot write: its temporary name taken by a folder.
void block_writes(const std::filesystem::path& dir, const char* tmp_name) {
  // The inner folder keeps the blocking one from being empty, so a plain remove cannot clear the
  // way either. This is also why allow_writes needs remove_all.
  std::filesystem::create_directories(dir / tmp_name / "x");
}
void allow_writes(const std::filesystem::path& dir, const char* tmp_name) { std::filesystem::remove_all(dir / tmp_name); }

TEST_F(DeskWork, a_payment_waits_until_it_is_on_disk) {
  for (const char* tmp : {"requests.tmp", "peers.tmp"}) {
    rig->requests.clear();
    // The send counter runs on through both rounds, so each round compares with its own starting
    // value.
    int before = rig.backend.sends;
    block_writes(rig.dir, tmp);
    // A failed write of either file leaves the request in waiting_unlock, the same state a locked
    // wallet causes, so retry_unlock picks it up in both situations.
    auto work = event("req.send", send_body(1));
    std::string id = phone.last_id;
    EXPECT_EQ(count_sends(work), 0u) << tmp;
    EXPECT_EQ(rig.request(id)->status, desk::Status::waiting_unlock) << tmp;
    // Still not on disk: the retry does not pay either.
    rig.run(rig->retry_unlock(rig.now));
    EXPECT_EQ(rig.backend.sends, before) << tmp;
    EXPECT_EQ(rig.request(id)->status, desk::Status::waiting_unlock) << tmp;
    allow_writes(rig.dir, tmp);
    rig.run(rig->retry_unlock(rig.now));
    EXPECT_EQ(rig.backend.sends, before + 1) << tmp;
    EXPECT_EQ(rig.request(id)->status, desk::Status::done) << tmp;
    rig.take(phone);
  }
}

TEST_F(DeskWork, a_restart_in_the_middle_of_a_send_never_pays_again) {
  std::string id = paid_request(2);
  std::string journal;
  // The record must reach the disk before the node is asked. Written afterwards, a crash in
  // between would leave no trace that money may have moved.
  rig.backend.during_send = [&] {
    // On disk the request is "sending" while the node is asked.
    auto text = testing_support::read_file(rig.dir / "requests.json");
    Json file = Json::parse(text);
    ASSERT_EQ(file.size(), 1u);
    EXPECT_EQ(file[0]["status"], "sending");
  };
  rig.run({desk::Send{id}});
  journal = rig.backend.journal_ids.at(0);
  // Whatever the program knew of the answer, the file decides after a
  // restart: the same request is never sent a second time.
  auto file = testing_support::read_file(rig.dir / "requests.json");
  Json list = Json::parse(file);
  // Puts the file back to the moment before the answer was saved: sending, with no transaction.
  // Reopening turns that into unknown, a final state, so neither a direct send nor the retry pays.
  list[0]["status"] = "sending";
  list[0].erase("txid");
  write_file(rig.dir / "requests.json", list.dump());
  rig.reopen();
  // A fresh backend starts its counter at 0, so any send after the restart shows.
  rig.backend = FakeBackend{};
  rig.run({desk::Send{id}});
  rig.run(rig->retry_unlock(rig.now));
  EXPECT_EQ(rig.backend.sends, 0);
  EXPECT_EQ(rig.request(id)->status, desk::Status::unknown);
  EXPECT_EQ(journal, expected_journal_id(phone.keys.sign_pub, id));
}

TEST_F(DeskWork, a_damaged_request_list_sends_payments_to_the_owner) {
  // The peers are written first so that the pairing survives the reopening and only the request
  // list is damaged. With that list unreadable the desk cannot know what was already spent, so it
  // holds automatic payments.
  ASSERT_TRUE(rig->save_peers());
  write_file(rig.dir / "requests.json", "{broken");
  rig.reopen();
  phone.paired_with(*rig->peers.get(phone.keys.sign_pub));
  ASSERT_TRUE(rig->payments_held(rig.now).has_value());
  auto work = event("req.send", send_body(1));
  EXPECT_EQ(count_sends(work), 0u);
  auto answers = published(phone, work);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0]["body"], (Json{{"re", phone.last_id}, {"status", "desktop_confirm"}}));
  EXPECT_EQ(rig.request(phone.last_id)->mode, proto::Decision::desktop_confirm);
}

// ---- the daily limit ----

TEST_F(DeskWork, the_day_is_the_last_24_hours) {
  desk::PhoneRequest r;
  r.id = random_hex16();
  r.peer = phone.keys.sign_pub;
  r.mode = proto::Decision::automatic;
  r.status = desk::Status::done;
  r.received_at = rig.now;
  r.amount_sats = 5;
  rig->requests.push_back(r);
  // The window is 86,400,000 ms and its end is exclusive: the 5 sats count at 86,399,999 ms and
  // are free again exactly one day after they were received.
  EXPECT_EQ(rig->spent_sats(phone.keys.sign_pub, rig.now + 86'399'999), 5u);
  EXPECT_EQ(rig->spent_sats(phone.keys.sign_pub, rig.now + 86'400'000), 0u);
  struct Case {
    desk::Status status;
    proto::Decision mode;
    std::uint64_t counted;
  } cases[] = {{desk::Status::sending, proto::Decision::automatic, 5},
               {desk::Status::unknown, proto::Decision::automatic, 5},
               {desk::Status::waiting_unlock, proto::Decision::automatic, 5},
               {desk::Status::failed, proto::Decision::automatic, 0},
               {desk::Status::expired, proto::Decision::automatic, 0},
               {desk::Status::done, proto::Decision::desktop_confirm, 0}};
  // Money that has left, may have left or is still going to leave counts. Failed and expired
  // requests do not, and neither does a payment the owner confirmed at the desk, even when it is
  // done.
  for (const auto& c : cases) {
    rig->requests[0].status = c.status;
    rig->requests[0].mode = c.mode;
    EXPECT_EQ(rig->spent_sats(phone.keys.sign_pub, rig.now), c.counted);
  }
}

TEST_F(DeskWork, a_payment_past_the_limit_goes_to_the_owner) {
  std::string first = paid_request(6);
  rig.run({desk::Send{first}});
  rig.take(phone);
  // After 6 of 10 RVN exactly 4 are left. One sat more is refused and takes nothing from the day,
  // so the exact 4 afterwards still goes through.
  auto over = ask("req.send", send_body(4.00000001));
  ASSERT_EQ(over.size(), 1u);
  EXPECT_EQ(over[0]["body"], (Json{{"re", phone.last_id}, {"reason", "over_limit"}}));
  ask("req.send", send_body(4));
  EXPECT_EQ(rig.request(phone.last_id)->status, desk::Status::done);
  // A day later the first payment no longer counts.
  rig.now += 86'400'000;
  ask("req.send", send_body(6));
  EXPECT_EQ(rig.request(phone.last_id)->status, desk::Status::done);
  // The payments of 6, 4 and 6 RVN; the refused one never reached the backend.
  EXPECT_EQ(rig.backend.sends, 3);
}

// ---- the timer ----

TEST_F(DeskWork, the_timer_expires_what_nobody_decided) {
  event("req.cert", Json::object());
  std::string waiting = phone.last_id;
  std::string sending = paid_request(1);
  rig.take(phone);
  rig.now += 86'400'001;
  auto work = rig->tick(rig.now);
  EXPECT_EQ(rig.request(waiting)->status, desk::Status::expired);
  // A request already being sent is not expired however old it is, since its outcome is up to the
  // wallet and telling the phone "rejected" could be false.
  EXPECT_EQ(rig.request(sending)->status, desk::Status::sending);
  auto answers = published(phone, work);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0]["body"], (Json{{"re", waiting}, {"status", "rejected"}, {"note", "expired"}}));
  Json file = Json::parse(testing_support::read_file(rig.dir / "requests.json"));
  EXPECT_EQ(file[0]["status"], "expired");
}

TEST(DeskTick, refuses_a_hello_left_waiting_more_than_300_s) {
  DeskRig rig;
  Phone phone;
  auto qr = rig->show_qr("가게", std::nullopt, {}, rig.now);
  Json hello = phone.hello(qr->link, rig.now);
  rig->receive(hello, rig.now);
  // Exactly 300,000 ms is still in time; the refusal comes one millisecond later.
  EXPECT_TRUE(rig->tick(rig.now + 300'000).empty());
  EXPECT_TRUE(rig->slot->pending);
  auto work = rig->tick(rig.now + 300'001);
  ASSERT_EQ(work.size(), 1u);
  // The phone is not paired yet, so the refusal travels through the room derived from the code in
  // the link, and the test opens it with that same code.
  auto opened = proto::open_message(proto::hello_room(Phone::code_of(qr->link)),
                                    std::get<desk::Publish>(work[0]).event.to_json());
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(opened->message["reason"], "expired");
  EXPECT_EQ(opened->message["re"], hello["id"]);
  EXPECT_FALSE(rig->slot->pending);
  // Stale once 300 s past the code's expiry.
  rig->tick(qr->expires_s * 1000 + 300'000);
  EXPECT_TRUE(rig->slot.has_value());
  rig->tick(qr->expires_s * 1000 + 300'001);
  EXPECT_FALSE(rig->slot.has_value());
}

// ---- the answer cache ----

TEST_F(DeskWork, the_answer_cache_keeps_a_day_and_at_most_2000_answers) {
  desk::WorkList work;
  ASSERT_TRUE(rig->reply(phone.keys.sign_pub, "old", "req.status", Json{{"re", std::string(32, 'a')}}, rig.now, work));
  rig.now += 86'400'000;
  ASSERT_TRUE(rig->reply(phone.keys.sign_pub, "new", "req.status", Json{{"re", std::string(32, 'b')}}, rig.now, work));
  // An answer exactly 86,400,000 ms old is already dropped when the next one is stored.
  EXPECT_FALSE(rig->replies.contains({phone.keys.sign_pub, "old"}));
  EXPECT_TRUE(rig->replies.contains({phone.keys.sign_pub, "new"}));
  for (int i = 0; i < 2000; ++i)
    rig->replies[{phone.keys.sign_pub, std::to_string(i)}] = desk::CachedReply{{}, rig.now};
  ASSERT_TRUE(rig->reply(phone.keys.sign_pub, "last", "req.status", Json{{"re", std::string(32, 'c')}}, rig.now, work));
  // With "new" the cache holds 2001 fresh answers, so age cannot remove them. Going past the bound
  // empties the cache entirely instead of dropping the oldest, and only the answer just given
  // remains.
  ASSERT_EQ(rig->replies.size(), 1u);
  EXPECT_TRUE(rig->replies.contains({phone.keys.sign_pub, "last"}));
  EXPECT_EQ(work.size(), 3u);
  // Only the three real replies advanced the sequence number; entries put straight into the map
  // did not.
  EXPECT_EQ(peer().tx_seq, 4);
}

// ---- unpairing ----

TEST_F(DeskWork, forgetting_a_phone_leaves_the_owners_open_requests) {
  event("req.cert", Json::object());
  std::string opened = phone.last_id;
  // Opened means the owner has already taken the request up, so unpairing leaves it alone, while
  // the one still waiting is declined.
  rig.request(opened)->status = desk::Status::opened;
  event("req.guestqr", Json::object());
  std::string waiting = phone.last_id;
  rig->peers.remove(phone.keys.sign_pub);
  EXPECT_TRUE(rig->forget_peer(phone.keys.sign_pub).has_value());
  EXPECT_EQ(rig.request(opened)->status, desk::Status::opened);
  EXPECT_EQ(rig.request(waiting)->status, desk::Status::declined);
  EXPECT_TRUE(rig->replies.empty());
  // Its answers now go nowhere.
  desk::WorkList work;
  EXPECT_FALSE(rig->reply(phone.keys.sign_pub, opened, "req.status", Json{{"re", opened}, {"status", "done"}},
                          rig.now, work));
  EXPECT_TRUE(work.empty());
}

TEST_F(DeskWork, forgetting_a_phone_reports_a_failed_write) {
  block_writes(rig.dir, "peers.tmp");
  auto forgot = rig->forget_peer(phone.keys.sign_pub);
  ASSERT_FALSE(forgot.has_value());
  EXPECT_TRUE(forgot.error().starts_with("연결 기록을 쓰지 못했어요: ")) << forgot.error();
  // The phone is gone from memory even though the write failed. The error tells the caller that
  // the file on disk may still list it.
  EXPECT_TRUE(rig->peers.peers.empty());
}

}  // namespace
