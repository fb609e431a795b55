// The desk: opening from the pairing folder, the pairing code, the hello,
// approval, route announcements and every check an incoming phone event
// passes.
#include "pairing/desk.h"

#include <sys/stat.h>

#include <limits>

#include <gtest/gtest.h>

#include "common/json.h"
#include "pairing/desk_phone.h"
#include "support/testing.h"

namespace {

using namespace desk_testing;
using testing_support::mode_of;
using testing_support::read_file;
using testing_support::write_file;

// ---- opening ----

TEST(DeskOpen, creates_a_private_folder_and_keys_and_reads_them_back) {
  // The rig's constructor already opens the desk on a folder that does not exist yet, so the modes
  // below are those of a first start.
  DeskRig rig;
  EXPECT_EQ(mode_of(rig.dir) & 0777, 0700u);
  EXPECT_EQ(mode_of(rig.dir / "device.json") & 0777, 0600u);
  std::string sign = rig->keys.sign_pub;
  std::string text = read_file(rig.dir / "device.json");
  // The same public key shows that the keys were read and not made anew; the same text shows that
  // a second opening does not rewrite the file.
  rig.reopen();
  EXPECT_EQ(rig->keys.sign_pub, sign);
  EXPECT_EQ(read_file(rig.dir / "device.json"), text);
}

// A keys file that exists but can't be used is an error, even when it is empty; only a missing one
// leads to new keys. Replacing it unasked would change the desk's public key.
TEST(DeskOpen, refuses_a_broken_keys_file_and_leaves_it_alone) {
  const char* broken[] = {"not json", R"({"v":2,"sign_sk":"00","dh_sk":"00"})", ""};
  for (const char* text : broken) {
    testing_support::TempDir tmp;
    write_file(tmp.path() / "pairing" / "device.json", text);
    auto opened = desk::Desk::open(tmp.path() / "pairing");
    ASSERT_FALSE(opened.has_value()) << text;
    EXPECT_EQ(opened.error(), "이 컴퓨터의 연결 열쇠 파일이 망가졌어요. 「연결 다시 시작」으로 새로 만들 수 있어요.");
    EXPECT_EQ(read_file(tmp.path() / "pairing" / "device.json"), text);
  }
}

TEST(DeskOpen, names_the_folder_it_could_not_make) {
  testing_support::TempDir tmp;
  // A regular file where a parent folder should be makes the creation fail whatever rights the
  // test runs with.
  write_file(tmp.path() / "file", "x");
  auto opened = desk::Desk::open(tmp.path() / "file" / "pairing");
  ASSERT_FALSE(opened.has_value());
  EXPECT_TRUE(opened.error().starts_with("연결 폴더를 만들지 못했어요: ")) << opened.error();
}

TEST(DeskOpen, a_payment_found_under_way_is_unknown_and_never_sent) {
  DeskRig rig;
  Phone phone;
  rig.pair(phone, phone_money(10));
  ASSERT_TRUE(rig->save_peers());
  // The request is stored as sending before any work runs, and the Send exists only in the
  // returned list. Dropping the desk at this point leaves a payment on disk whose outcome nobody
  // recorded.
  auto work = rig->handle_event(phone.message("req.send", send_body(2), rig.now), rig.now);
  ASSERT_EQ(count_sends(work), 1u);
  std::string id = phone.last_id;
  // The program stops here, before the work runs.
  rig.reopen();
  // On opening, a stored sending becomes unknown, because the file can't tell whether the money
  // left. Taking it up again could pay twice.
  EXPECT_EQ(rig.request(id)->status, desk::Status::unknown);
  // Nothing takes it up again: neither the work left over, nor the retry.
  rig.run(work);
  rig.run(rig->retry_unlock(rig.now));
  EXPECT_EQ(rig.backend.sends, 0);
  EXPECT_EQ(rig.request(id)->status, desk::Status::unknown);
  // It still counts against the day's limit.
  EXPECT_EQ(rig->spent_sats(phone.keys.sign_pub, rig.now), 200'000'000u);
}

// ---- the pairing code ----

TEST(DeskQr, expires_120_s_after_the_start_of_the_second) {
  // The time is rounded down to whole seconds before the 120 s are added. Shown at kT0 + 999 ms,
  // the code expires at kT0 + 120,000 ms and so lives 119,001 ms. The link carries seconds while
  // the slot holds milliseconds, and both must name the same moment.
  DeskRig rig;
  auto qr = rig->show_qr("가게", std::nullopt, {}, kT0 + 999);
  ASSERT_TRUE(qr.has_value());
  EXPECT_EQ(qr->expires_s, kT0 / 1000 + 120);
  EXPECT_EQ(rig->slot->expires_ms, (kT0 / 1000 + 120) * 1000);
  EXPECT_NE(qr->link.find("&e=" + std::to_string(kT0 / 1000 + 120) + "&"), std::string::npos);
  EXPECT_EQ(qr->hello_room, proto::hello_room(Phone::code_of(qr->link)).room);
}

TEST(DeskQr, a_replaced_code_stays_listened_on) {
  DeskRig rig;
  auto first = rig->show_qr("가게", std::nullopt, {}, rig.now);
  auto second = rig->show_qr("가게", std::nullopt, {}, rig.now + 1);
  ASSERT_TRUE(first && second);
  int a = 0, b = 0;
  // Showing a code lists its room once, and replacing it lists the room again. After two codes the
  // first room is therefore there twice and the second once, so a hello sent to the old code's
  // room can still be heard.
  for (const auto& [room, at] : rig->left_rooms) {
    a += room == first->hello_room;
    b += room == second->hello_room;
  }
  EXPECT_EQ(a, 2);
  EXPECT_EQ(b, 1);
  EXPECT_NE(first->link, second->link);
}

// The leading space makes the name invalid for a link. The failure also clears the code shown
// before it, so a caller can't go on showing the earlier one after this error.
TEST(DeskQr, a_link_that_cannot_be_built_leaves_no_code_shown) {
  DeskRig rig;
  ASSERT_TRUE(rig->show_qr("가게", std::nullopt, {}, rig.now));
  auto bad = rig->show_qr(" 가게", std::nullopt, {}, rig.now);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().code(), "qr_invalid");
  EXPECT_FALSE(rig->slot.has_value());
}

// The waiting hello lives in the slot, and a new code replaces the whole slot. An approval after
// that finds nobody, so the owner can't approve a phone that answered an earlier code.
TEST(DeskQr, a_new_code_drops_the_waiting_hello_without_an_answer) {
  DeskRig rig;
  Phone phone;
  auto qr = rig->show_qr("가게", std::nullopt, {}, rig.now);
  rig->receive(phone.hello(qr->link, rig.now), rig.now);
  ASSERT_TRUE(rig->slot->pending);
  ASSERT_TRUE(rig->show_qr("가게", std::nullopt, {}, rig.now));
  auto ok = rig->approve(phone_money(0), "가게", std::nullopt, {}, rig.now);
  ASSERT_FALSE(ok.has_value());
  EXPECT_EQ(ok.error().code(), "no_pending");
}

// ---- the hello ----

// The reject a hello got, as the phone reads it in the hello room.
Json reject_of(const std::string& link, const desk::Handled& h) {
  // Anything but exactly one published event gives null, whose fields compare unequal to the
  // expected strings, so the calling test fails instead of crashing.
  if (h.work.size() != 1) return Json();
  auto* p = std::get_if<desk::Publish>(&h.work[0]);
  if (!p) return Json();
  // A refused phone has no channel, so the answer is sealed with the room and key that both sides
  // derive from the code in the link.
  auto opened = proto::open_message(proto::hello_room(Phone::code_of(link)), p->event.to_json());
  return opened ? opened->message : Json();
}

// The expiry is inclusive: a hello at that very millisecond is taken and waits for the owner, and
// one millisecond later it is refused. The hello is sealed at the same moment it is received, so
// its own age plays no part.
TEST(DeskHello, counts_until_the_expiry_itself) {
  for (std::int64_t late : {0, 1}) {
    DeskRig rig;
    Phone phone;
    auto qr = rig->show_qr("가게", std::nullopt, {}, rig.now);
    std::int64_t at = qr->expires_s * 1000 + late;
    Json hello = phone.hello(qr->link, at);
    auto h = rig->receive(hello, at);
    if (late == 0) {
      EXPECT_TRUE(h.work.empty());
      ASSERT_TRUE(rig->slot->pending);
      EXPECT_EQ(rig->slot->pending->approval.phone_sign, phone.keys.sign_pub);
      EXPECT_EQ(rig->slot->pending->approval.name, phone.name);
      EXPECT_EQ(rig->slot->pending->approval.sas.size(), 6u);
      EXPECT_EQ(rig->slot->pending->approval.fingerprint, *proto::fingerprint(phone.keys.sign_pub, phone.keys.dh_pub));
    } else {
      Json r = reject_of(qr->link, h);
      EXPECT_EQ(r["t"], "reject");
      // A hello carries no message id, so the reject refers to it by the id of its event.
      EXPECT_EQ(r["re"], hello["id"]);
      EXPECT_EQ(r["reason"], "expired");
      EXPECT_FALSE(rig->slot->pending);
    }
  }
}

// Expiry is checked before use. At the expiry itself the second phone hears "code_used", and one
// millisecond later "expired", although the code is still used then. Neither attempt may displace
// the first phone, or the owner would approve a device other than the one shown.
TEST(DeskHello, a_second_phone_cannot_take_a_used_code) {
  DeskRig rig;
  Phone first, second;
  auto qr = rig->show_qr("가게", std::nullopt, {}, rig.now);
  rig->receive(first.hello(qr->link, rig.now), rig.now);
  std::int64_t expiry = qr->expires_s * 1000;
  struct Case {
    std::int64_t at;
    const char* reason;
  } cases[] = {{expiry, "code_used"}, {expiry + 1, "expired"}};
  for (const auto& c : cases) {
    auto h = rig->receive(second.hello(qr->link, c.at), c.at);
    EXPECT_EQ(reject_of(qr->link, h)["reason"], c.reason);
    ASSERT_TRUE(rig->slot->pending);
    EXPECT_EQ(rig->slot->pending->approval.phone_sign, first.keys.sign_pub);
  }
}

TEST(DeskHello, the_same_hello_again_is_a_replay) {
  DeskRig rig;
  Phone phone;
  auto qr = rig->show_qr("가게", std::nullopt, {}, rig.now);
  Json hello = phone.hello(qr->link, rig.now);
  rig->receive(hello, rig.now);
  // Within a minute it is a second delivery; later, a replay.
  auto again = rig->receive(hello, rig.now + 59'999);
  EXPECT_TRUE(again.work.empty());
  // An empty reason means the event was swallowed as a second delivery, which is normal when
  // several relays carry it. After the minute the same event reaches the hello checks and is named
  // a replay.
  EXPECT_EQ(again.dropped, "");
  auto later = rig->receive(hello, rig.now + 61'000);
  EXPECT_TRUE(later.work.empty());
  EXPECT_EQ(later.dropped, "replay");
}

// Each event breaks one rule and must be dropped with its own reason and without taking the code,
// so that a good phone can still use it afterwards.
TEST(DeskHello, drops_what_is_not_a_good_hello) {
  DeskRig rig;
  Phone phone, other;
  auto qr = rig->show_qr("가게", std::nullopt, {}, rig.now);
  auto room = proto::hello_room(Phone::code_of(qr->link));
  // Signed by a key other than the one it names.
  auto forged = proto::seal_message(room, other.keys, phone.hello_message(rig.now), rig.now);
  EXPECT_EQ(rig->receive(forged->event.to_json(), rig.now).dropped, "sender_mismatch");
  // The hello's fields are a closed set: one unknown field spoils an otherwise good message.
  Json extra = phone.hello_message(rig.now);
  extra["lan"] = "x";
  auto bad = proto::seal_message(room, phone.keys, extra, rig.now + 1000);
  EXPECT_EQ(rig->receive(bad->event.to_json(), rig.now).dropped, "bad_hello");
  // The right room with a key other than the code's own: knowing where to send is not enough
  // without the code.
  proto::Room wrong_key{room.room, proto::Key32()};
  auto unreadable = proto::seal_message(wrong_key, phone.keys, phone.hello_message(rig.now), rig.now + 2000);
  EXPECT_EQ(rig->receive(unreadable->event.to_json(), rig.now).dropped, "decrypt_failed");
  Json no_key = phone.hello_message(rig.now);
  no_key["phone_dh"] = std::string(64, '0');  // gives an all-zero shared secret
  auto zero = proto::seal_message(room, phone.keys, no_key, rig.now + 3000);
  EXPECT_EQ(rig->receive(zero->event.to_json(), rig.now).dropped, "bad_peer_key");
  Json junk = {{"kind", 42}};
  EXPECT_EQ(rig->receive(junk, rig.now).dropped, "bad_event");
  EXPECT_FALSE(rig->slot->pending);
}

// A code outlives its expiry by 300,000 ms, during which a late hello still gets a reject. One
// millisecond after that the desk discards the slot while receiving, and the hello is treated as
// an event from a device it does not know.
TEST(DeskHello, a_hello_for_a_stale_code_finds_no_code) {
  DeskRig rig;
  Phone phone;
  auto qr = rig->show_qr("가게", std::nullopt, {}, rig.now);
  std::int64_t at = qr->expires_s * 1000 + 300'001;
  auto h = rig->receive(phone.hello(qr->link, at), at);
  EXPECT_EQ(h.dropped, "unknown_device");
  EXPECT_FALSE(rig->slot.has_value());
}

// ---- approval ----

TEST(DeskApprove, the_owner_has_300_s_to_decide) {
  // The 300 s run from the arrival of the hello, not from the showing of the code, and the last
  // millisecond still counts. Approval therefore works here at 300 s although the code itself
  // expired after 120 s.
  for (std::int64_t wait : {300'000, 300'001}) {
    DeskRig rig;
    Phone phone;
    auto qr = rig->show_qr("가게", std::nullopt, {}, rig.now);
    rig->receive(phone.hello(qr->link, rig.now), rig.now);
    auto ok = rig->approve(phone_money(5), "가게", std::nullopt, {}, rig.now + wait);
    if (wait == 300'001) {
      ASSERT_FALSE(ok.has_value());
      EXPECT_EQ(ok.error().code(), "pending_expired");
      EXPECT_TRUE(rig->slot->pending);  // the timer refuses it
      continue;
    }
    ASSERT_TRUE(ok.has_value());
    const auto& peer = ok->peer;
    EXPECT_EQ(peer.sign, phone.keys.sign_pub);
    // The accept has already used number 1 of the desk's own count. The phone's count starts at 0,
    // so its first message may carry 1.
    EXPECT_EQ(peer.tx_seq, 1);
    EXPECT_EQ(peer.rx_last_seq, 0);
    EXPECT_EQ(peer.paired_at, rig.now + wait);
    EXPECT_EQ(rig->peers.peers.size(), 1u);
    // The phone reads the accept in its new channel.
    phone.paired_with(peer);
    // Opening the accept with the room and key stored for the peer shows that it was sealed in the
    // new channel and not in the hello room.
    Json accept = phone.open(ok->accept);
    EXPECT_EQ(accept["t"], "accept");
    EXPECT_EQ(accept["seq"], 1);
    EXPECT_EQ(accept["perms"], phone_money(5).to_value());
    EXPECT_EQ(accept["desk_name"], "가게");
    // The code stays used, with nothing waiting.
    ASSERT_TRUE(rig->slot);
    EXPECT_TRUE(rig->slot->used_by);
    EXPECT_FALSE(rig->slot->pending);
  }
}

// A phone is known by its signing key, so pairing it again replaces its entry instead of adding
// one. Both pairings use the same device keys, so the room must depend on more than those, or the
// old channel would live on.
TEST(DeskApprove, pairing_again_replaces_the_old_channel) {
  DeskRig rig;
  Phone phone;
  rig.pair(phone, phone_money(5));
  std::string old_room = rig->peers.peers[0].ch_room;
  // Counters of the old channel that must not carry over.
  rig->peers.peers[0].tx_seq = 9;
  rig->peers.peers[0].rx_last_seq = 50;
  rig->peers.peers[0].rx_seen.emplace_back(random_hex16(), rig.now);
  rig.pair(phone, proto::Perms{true, false, "desktop", 0});
  ASSERT_EQ(rig->peers.peers.size(), 1u);
  const auto& peer = rig->peers.peers[0];
  EXPECT_NE(peer.ch_room, old_room);
  EXPECT_EQ(peer.tx_seq, 1);
  EXPECT_EQ(peer.rx_last_seq, 0);
  EXPECT_TRUE(peer.rx_seen.empty());
  EXPECT_EQ(peer.perms.money, "desktop");
  bool left = false;
  for (const auto& [room, at] : rig->left_rooms)
    left |= room == old_room;
  // The old room stays among the left rooms after its peer entry is replaced.
  EXPECT_TRUE(left);
}

TEST(DeskRoutes, announces_a_change_of_routes_once) {
  DeskRig rig;
  Phone phone;
  rig.pair(phone, phone_money(5));
  std::optional<std::string> lan = "ws://192.168.1.20:8790/api/relay";
  // The routes are compared with the last ones announced, which are kept in the settings. The
  // first call differs and gives one message per paired phone, here one; the second is equal and
  // gives none.
  auto first = rig->routes_changed(lan, {}, rig.now);
  auto second = rig->routes_changed(lan, {}, rig.now);
  auto msgs = published(phone, first);
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0]["t"], "relays");
  EXPECT_EQ(msgs[0]["body"], (Json{{"lan", *lan}, {"relays", Json::array()}}));
  // The accept took number 1, so this announcement is number 2 in the same count.
  EXPECT_EQ(msgs[0]["seq"], 2);
  EXPECT_TRUE(second.empty());
  EXPECT_EQ(*rig->settings.last_routes, (Json{{"lan", *lan}, {"relays", Json::array()}}));
}

// ---- channel messages ----

struct DeskPaired : ::testing::Test {
  DeskRig rig;
  Phone phone;
  void SetUp() override { rig.pair(phone, phone_money(10)); }
  // Looks the entry up afresh on each call, since pairing and unpairing change the list. It may
  // only be used while the phone is paired, as the result is dereferenced unchecked.
  host::Peer& peer() { return *rig->peers.get_mut(phone.keys.sign_pub); }
  desk::Handled send(std::string t, Json body = Json::object()) {
    // Each call draws a new message id and the next sequence number, so no two sends are repeats
    // of each other. Tests that need a repeat use resend() or deliver the same event again.
    return rig->receive(phone.message(std::move(t), std::move(body), rig.now), rig.now);
  }
};

// Both ends are inclusive: one day (86,400,000 ms) back and five minutes ahead. The event itself
// is sealed at the present time with a new id and number, so only the "ts" inside the message
// decides.
TEST_F(DeskPaired, accepts_a_time_only_within_its_window) {
  struct Case {
    std::int64_t ts_offset;
    const char* dropped;
  } cases[] = {{-86'400'000, ""}, {-86'400'001, "stale"}, {300'000, ""}, {300'001, "future"}};
  for (const auto& c : cases) {
    auto h = rig->receive(phone.message("ping", Json::object(), rig.now, rig.now + c.ts_offset), rig.now);
    EXPECT_EQ(h.dropped, c.dropped) << c.ts_offset;
  }
}

// The cases share one peer and must run in this order. With 100 as the highest number seen, 36 is
// 64 behind and refused, while 37 is 63 behind and taken without lowering the highest. Then 150
// moves the window up, so that 86, again 64 behind, is refused.
TEST_F(DeskPaired, keeps_a_window_of_64_sequence_numbers) {
  peer().rx_last_seq = 100;
  struct Case {
    std::int64_t seq;
    const char* dropped;
    std::int64_t last_after;
  } cases[] = {{36, "old_seq", 100}, {37, "", 100}, {150, "", 150}, {86, "old_seq", 150}};
  for (const auto& c : cases) {
    auto h = rig->receive(phone.message("ping", Json::object(), rig.now, std::nullopt, c.seq), rig.now);
    EXPECT_EQ(h.dropped, c.dropped) << c.seq;
    EXPECT_EQ(peer().rx_last_seq, c.last_after) << c.seq;
  }
}

TEST_F(DeskPaired, a_stored_sequence_at_the_bottom_of_its_range_still_takes_messages) {
  // "peers.json" may hold any signed 64-bit number here.
  peer().rx_last_seq = std::numeric_limits<std::int64_t>::min();
  auto h = send("ping");
  EXPECT_EQ(h.dropped, "");
  EXPECT_EQ(peer().rx_last_seq, 1);
}

TEST_F(DeskPaired, one_event_from_two_relays_takes_effect_once) {
  Json event = phone.message("view.wallet", Json::object(), rig.now);
  auto first = rig->receive(event, rig.now);
  auto second = rig->receive(event, rig.now + 1000);
  // The work holds the request for the view and no answer yet. It is not run in this test, so no
  // answer is remembered, and the later replay has nothing to send again.
  EXPECT_EQ(first.work.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<desk::View>(first.work[0]));
  EXPECT_TRUE(second.work.empty());
  // A minute later the event is new to the relay memory, but the phone's
  // message id is not.
  auto later = rig->receive(event, rig.now + 61'000);
  EXPECT_EQ(later.dropped, "replay");
  EXPECT_TRUE(later.work.empty());
}

TEST_F(DeskPaired, a_repeat_gets_the_last_answer_again_at_most_every_30_s) {
  // Without the right to view, the desk answers within receive() itself, so there is an answer to
  // repeat without running any work.
  peer().perms.view = false;
  auto first = send("view.wallet");
  auto answers = published(phone, first.work);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0]["t"], "denied");
  EXPECT_EQ(answers[0]["body"], (Json{{"re", phone.last_id}, {"reason", "not_permitted"}}));
  const std::string answer_id = std::get<desk::Publish>(first.work[0]).event.id;
  struct Case {
    std::int64_t after;  // since the first answer
    bool answered;
  } cases[] = {{10'000, false}, {30'000, true}, {50'000, false}, {60'000, true}};
  // The 30 s count from the last time the answer went out, not from the first. At 10 s it is too
  // soon; at 30 s it goes out and the count restarts; 50 s is only 20 s later; 60 s is 30 s later,
  // so it goes out again.
  for (const auto& c : cases) {
    // The resend is a new event around the same message, so the memory of delivered events does
    // not catch it and the message id has to.
    auto h = rig->receive(phone.resend(rig.now + c.after), rig.now + c.after);
    EXPECT_EQ(h.dropped, "replay") << c.after;
    ASSERT_EQ(h.work.size(), c.answered ? 1u : 0u) << c.after;
    if (c.answered) {
      // The stored event itself is published again, not sealed anew, so a phone that got both
      // copies can tell they are one answer.
      EXPECT_EQ(std::get<desk::Publish>(h.work[0]).event.id, answer_id);
    }
  }
}

TEST_F(DeskPaired, a_message_from_ahead_of_time_stays_a_repeat_while_it_is_acceptable) {
  // Its "ts" is five minutes ahead: it is acceptable until that "ts" is a
  // day old, so its id must be remembered that long too.
  std::int64_t ts = rig.now + 300'000;
  Json event = phone.message("view.wallet", Json::object(), rig.now, ts);
  ASSERT_EQ(rig->receive(event, rig.now).work.size(), 1u);
  // At this moment the "ts" is 86,400,000 + 200,000 - 300,000 = 86,300,000 ms old, which is still
  // acceptable. An id kept for only a day after arrival would be gone already, and the message
  // would take effect a second time.
  std::int64_t replay_at = rig.now + 86'400'000 + 200'000;
  auto h = rig->receive(event, replay_at);
  EXPECT_EQ(h.dropped, "replay");
  EXPECT_TRUE(h.work.empty());
  // And once the "ts" is a day old it is stale anyway.
  auto after = rig->receive(event, ts + 86'400'001);
  EXPECT_EQ(after.dropped, "stale");
}

TEST_F(DeskPaired, drops_events_that_are_not_this_phones) {
  // This phone holds the right room and key but signs with a key that is not paired. The sender is
  // identified by its signature, and knowing the channel key does not replace that.
  Phone stranger;
  stranger.channel = *phone.channel;
  EXPECT_EQ(rig->receive(stranger.message("ping", Json::object(), rig.now), rig.now).dropped, "unknown_device");
  // The phone's own key in a room that is not its channel.
  Phone copy;
  copy.keys = phone.keys;
  copy.channel = proto::Room{std::string(64, 'b'), phone.channel->key};
  EXPECT_EQ(rig->receive(copy.message("ping", Json::object(), rig.now), rig.now).dropped, "wrong_room");
  // A stored key the desk cannot use.
  std::string key = peer().ch_key;
  peer().ch_key = std::string(64, 'A');
  EXPECT_EQ(send("ping").dropped, "decrypt_failed");
  // Put back so that the cases below fail for their own reasons and not for the broken key.
  peer().ch_key = key;
  // Messages the phone may not send.
  proto::Room room = *phone.channel;
  Json bad_v = {{"v", 2}, {"t", "ping"}, {"id", random_hex16()}, {"seq", 90}, {"ts", rig.now}, {"body", Json::object()}};
  auto sealed = proto::seal_message(room, phone.keys, bad_v, rig.now);
  EXPECT_EQ(rig->receive(sealed->event.to_json(), rig.now).dropped, "bad_version");
  Json wrong_way = bad_v;
  wrong_way["v"] = 1;
  // The type exists in the protocol, but it goes from the desk to the phone, so from a phone it
  // counts as unknown.
  wrong_way["t"] = "relays";
  sealed = proto::seal_message(room, phone.keys, wrong_way, rig.now + 1000);
  EXPECT_EQ(rig->receive(sealed->event.to_json(), rig.now).dropped, "unknown_type");
  Json extra = wrong_way;
  extra["t"] = "ping";
  extra["x"] = 1;
  // Goes through raw() because the point is the desk's own check of the fields, not the one made
  // when sealing.
  EXPECT_EQ(rig->receive(phone.raw(extra, rig.now), rig.now).dropped, "bad_message");
  EXPECT_TRUE(peer().rx_seen.empty());  // none of them used up an id
}

TEST_F(DeskPaired, answers_a_ping_without_caching_it) {
  auto h = send("ping");
  auto msgs = published(phone, h.work);
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0]["t"], "pong");
  // Replies are remembered in order to answer repeats, and a pong is not worth keeping. A pong
  // from the phone asks for nothing, so it gives no work.
  EXPECT_TRUE(rig->replies.empty());
  EXPECT_TRUE(send("pong").work.empty());
}

TEST_F(DeskPaired, refuses_a_body_with_a_secret_looking_key) {
  std::string id = random_hex16();
  // The key sits inside the body and has capitals, and is still recognised. The message is well
  // formed otherwise, so it is not dropped but answered with a denial, and nothing of it is
  // stored.
  Json m = {{"v", 1}, {"t", "req.cert"}, {"id", id}, {"seq", 5}, {"ts", rig.now}, {"body", {{"Seed_Words", "x"}}}};
  phone.last_id = id;
  auto h = rig->receive(phone.raw(m, rig.now), rig.now);
  EXPECT_EQ(h.dropped, "");
  auto msgs = published(phone, h.work);
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0]["body"], (Json{{"re", phone.last_id}, {"reason", "bad_request"}}));
  EXPECT_TRUE(rig->requests.empty());
}

TEST_F(DeskPaired, stores_a_request_for_the_owner_and_says_so) {
  struct Case {
    const char* t;
    Json body;
    const char* told;
  } cases[] = {{"req.cert", Json{{"title", "x"}}, "desktop_confirm"},
               {"req.guestqr", Json::object(), "queued"},
               {"req.send", Json{{"to", kAddr}, {"amount_rvn", 1.5}}, "desktop_confirm"}};
  // The payment is within the limit of 10 but lacks "approved_on_phone", so it waits for the owner
  // like the other two. A waiting request has no satoshi amount; that is set when a payment starts
  // by itself, as the next test shows.
  for (const auto& c : cases) {
    auto h = send(c.t, c.body);
    auto msgs = published(phone, h.work);
    ASSERT_EQ(msgs.size(), 1u) << c.t;
    EXPECT_EQ(msgs[0]["t"], "req.status");
    EXPECT_EQ(msgs[0]["body"], (Json{{"re", phone.last_id}, {"status", c.told}}));
    auto* r = rig.request(phone.last_id);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->status, desk::Status::waiting);
    EXPECT_FALSE(r->amount_sats.has_value());
    EXPECT_EQ(r->peer_name, phone.name);
    EXPECT_EQ(r->expires_at, rig.now + 86'400'000);
    EXPECT_EQ(count_sends(h.work), 0u);
  }
  // The request list is on disk.
  Json file = Json::parse(read_file(rig.dir / "requests.json"));
  EXPECT_EQ(file.size(), 3u);
}

// 1.5 RVN becomes 150,000,000 satoshis, kept as an integer. The request is stored as sending by
// the time receive() returns, and the phone is told nothing yet, because the outcome is known only
// after the work has run.
TEST_F(DeskPaired, an_automatic_payment_is_stored_sending_with_its_satoshis) {
  auto h = send("req.send", send_body(1.5));
  EXPECT_EQ(count_sends(h.work), 1u);
  EXPECT_TRUE(published(phone, h.work).empty());
  auto* r = rig.request(phone.last_id);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->status, desk::Status::sending);
  EXPECT_EQ(r->mode, proto::Decision::automatic);
  EXPECT_EQ(r->amount_sats, 150'000'000u);
}

TEST_F(DeskPaired, cleans_a_stored_body) {
  Json body = {{"to", kAddr}, {"amount_rvn", 1}};
  // With "to" and "amount_rvn" the body has 30 members, and the first 24 in their sent order are
  // kept: those two and k0 to k21. k22 is the first to go.
  for (int i = 0; i < 28; ++i)
    body["k" + std::to_string(i)] = i;
  auto h = send("req.send", body);
  const Json& kept = rig.request(phone.last_id)->body;
  EXPECT_EQ(kept.size(), 24u);
  EXPECT_EQ(kept.begin().key(), "to");
  EXPECT_FALSE(kept.contains("k22"));
  EXPECT_TRUE(kept.contains("k21"));
}

TEST(DeskBody, keeps_what_a_stored_body_may_hold) {
  std::string han600;
  for (int i = 0; i < 600; ++i)
    han600 += "한";
  std::string han500;
  for (int i = 0; i < 500; ++i)
    han500 += "한";
  Json items = Json::array();
  // Even places hold numbers and odd places strings of 100 characters. The cut to 60 items comes
  // before the strings are picked out, which leaves 30; the other order would keep all 35.
  for (int i = 0; i < 70; ++i)
    items.push_back(i % 2 ? Json(std::string(100, 'x')) : Json(i));
  // The first and last keys, of 45 and 42 characters, are both cut to the same 40 and so become
  // one member.
  Json body = {{std::string(45, 'k'), 1},
               {"text", han600},
               {"list", items},
               {"gone", nullptr},
               {"obj", Json::object()},
               {"flag", true},
               {std::string(40, 'k') + "zz", 2}};
  Json kept = desk::clean_body(body);
  EXPECT_EQ(kept[std::string(40, 'k')], 2);  // the later value, the earlier place
  EXPECT_EQ(kept.begin().key(), std::string(40, 'k'));
  EXPECT_EQ(kept["text"], han500);
  ASSERT_EQ(kept["list"].size(), 30u);  // the strings among the first 60
  EXPECT_EQ(kept["list"][0], std::string(80, 'x'));
  EXPECT_FALSE(kept.contains("gone"));
  EXPECT_FALSE(kept.contains("obj"));
  EXPECT_EQ(kept["flag"], true);
  EXPECT_EQ(desk::clean_body(Json("x")), Json::object());
}

TEST_F(DeskPaired, unpair_from_the_phone_removes_it_quietly) {
  send("req.cert", Json::object());
  std::string waiting = phone.last_id;
  send("req.guestqr", Json::object());
  std::string opened = phone.last_id;
  // Set by hand to have one request the owner has already opened. Unpairing declines only what is
  // still waiting and leaves this one as it is.
  rig.request(opened)->status = desk::Status::opened;
  // Copied first, because unpairing removes the entry it is read from.
  std::string room = peer().ch_room;
  auto h = send("unpair");
  EXPECT_TRUE(h.work.empty());
  EXPECT_TRUE(rig->peers.peers.empty());
  EXPECT_EQ(rig.request(waiting)->status, desk::Status::declined);
  EXPECT_EQ(rig.request(waiting)->note, "unpaired");
  EXPECT_EQ(rig.request(opened)->status, desk::Status::opened);
  bool left = false;
  for (const auto& [r, at] : rig->left_rooms)
    left |= r == room;
  EXPECT_TRUE(left);
  // The removal must reach the disk at once, or the phone would be paired again after a restart.
  EXPECT_EQ(Json::parse(read_file(rig.dir / "peers.json"))["peers"].size(), 0u);
  // Its later messages are a stranger's.
  EXPECT_EQ(send("ping").dropped, "unknown_device");
}

}  // namespace
