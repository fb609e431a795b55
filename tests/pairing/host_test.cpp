/*
 * Checks how the desk numbers, seals and refuses messages to paired phones, edits its book of
 * phones and rejects a waiting hello, without opening a connection. Most tests build a book from
 * phone() records or a slot from waiting_slot(), call one host function at a fixed time, and then
 * look at both the result and the state left behind. Sealed events are opened again with the key
 * of their room, so the checks see what a receiver would read. The fill byte given to phone() must
 * also go to open_as_phone(), since both derive the channel key from it.
 */
#include "pairing/host.h"

#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/hex.h"
#include "common/json.h"

namespace host_test {
namespace {

using namespace pairing;

// In milliseconds, like the expires_ms derived from it. A fixed time makes checks on "ts" exact.
constexpr std::int64_t kNow = 1'760'000'000'000;

// Each call generates new keys, so a test that compares an event's pubkey must keep one result and
// send with it.
proto::DeviceKeys desk_keys() {
  auto keys = proto::DeviceKeys::generate();
  EXPECT_TRUE(keys);
  return *keys;
}

// A whole key from one number: key_of(7) holds 0x07 in each byte, which phone() stores as the text
// "0707..." in lower-case hex.
proto::Key32 key_of(std::uint8_t fill) {
  proto::Key32 key;
  key.bytes.fill(fill);
  return key;
}

host::Peer phone(std::string sign, std::uint8_t key_fill, std::string room) {
  host::Peer peer;
  peer.sign = std::move(sign);
  peer.dh = std::string(64, 'b');
  peer.name = "폰";
  peer.ch_key = hex::encode(key_of(key_fill).bytes);
  peer.ch_room = std::move(room);
  peer.perms = proto::Perms{true, true, "phone", 10};
  // This is the last number used, not the next one, so the first message sent from this record
  // carries seq 2.
  peer.tx_seq = 1;
  return peer;
}

const std::string kSignA(64, 'a');
const std::string kSignE(64, 'e');
const std::string kRoomA(64, '1');
const std::string kRoomE(64, '2');

// What the phone reads from a sealed event of its channel.
Json open_as_phone(const proto::ChatEvent& event, const std::string& room, std::uint8_t key_fill) {
  proto::Room r;
  r.room = room;
  r.key = key_of(key_fill);
  auto opened = proto::open_message(r, event.to_json());
  EXPECT_TRUE(opened) << (opened ? "" : opened.error().text());
  // A failed open gives a null Json, so the caller's comparisons fail as ordinary expectations.
  return opened ? opened->message : Json();
}

TEST(PeerBookSend, sends_are_numbered_one_after_the_other_with_fresh_ids) {
  const auto keys = desk_keys();
  host::PeerBook book;
  book.peers.push_back(phone(kSignA, 7, kRoomA));

  auto first = host::send(book, keys, kSignA, "pong", Json::object(), kNow);
  auto second = host::send(book, keys, kSignA, "relays", Json{{"lan", nullptr}, {"relays", Json::array()}}, kNow + 1);
  ASSERT_TRUE(first) << first.error().text();
  ASSERT_TRUE(second) << second.error().text();
  // The record started at 1; the two sends took 2 and 3, and the last one taken is what stays
  // stored.
  EXPECT_EQ(book.peers[0].tx_seq, 3);

  const Json one = open_as_phone(first->event, kRoomA, 7);
  const Json two = open_as_phone(second->event, kRoomA, 7);
  // send() returns the plain message next to the sealed event, and the two must agree field for
  // field.
  EXPECT_EQ(one, first->message);
  EXPECT_EQ(one["seq"], 2);
  EXPECT_EQ(two["seq"], 3);
  EXPECT_EQ(one["t"], "pong");
  EXPECT_EQ(two["ts"], kNow + 1);
  EXPECT_NE(one["id"], two["id"]);
  EXPECT_TRUE(proto::lower_hex(one["id"].get<std::string>(), 32));
  EXPECT_EQ(first->event.room(), kRoomA);
  EXPECT_EQ(first->event.pubkey, keys.sign_pub);
}

TEST(PeerBookSend, a_send_that_cannot_be_sealed_keeps_the_number_for_the_next) {
  const auto keys = desk_keys();
  host::PeerBook book;
  book.peers.push_back(phone(kSignA, 7, kRoomA));
  // The 5000-character reason makes the message too large to seal, while the phone and its stored
  // key are in order.
  const Json too_large = Json{{"re", std::string(32, 'f')}, {"reason", std::string(5000, 'x')}};
  auto failed = host::send(book, keys, kSignA, "denied", too_large, kNow);
  ASSERT_FALSE(failed);
  // The number is stored only once sealing has worked. A failure that used it up would leave a
  // gap, and the next message would carry 3 instead of 2.
  EXPECT_EQ(book.peers[0].tx_seq, 1);
  auto next = host::send(book, keys, kSignA, "pong", Json::object(), kNow);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->message["seq"], 2);
}

TEST(PeerBookSend, a_stored_number_at_the_end_of_its_range_fails_the_send_and_stays) {
  // "peers.json" may hold any signed 64-bit number here.
  const auto keys = desk_keys();
  host::PeerBook book;
  book.peers.push_back(phone(kSignA, 7, kRoomA));
  // The next number would be the maximum plus one, which a signed 64-bit integer cannot hold, so
  // the send has to fail before it counts up.
  book.peers[0].tx_seq = std::numeric_limits<std::int64_t>::max();
  auto sent = host::send(book, keys, kSignA, "pong", Json::object(), kNow);
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().code(), "bad_message");
  EXPECT_EQ(book.peers[0].tx_seq, std::numeric_limits<std::int64_t>::max());
}

TEST(PeerBookSend, refuses_unknown_phones_bad_stored_keys_and_messages_the_desk_may_not_send) {
  const auto keys = desk_keys();
  host::PeerBook book;
  book.peers.push_back(phone(kSignA, 7, kRoomA));
  auto upper = phone(kSignE, 8, kRoomE);
  // The key keeps its 64 characters and is still hex, so the upper-case letters alone must make
  // the stored record unacceptable.
  upper.ch_key.replace(0, 2, "AB");
  book.peers.push_back(upper);

  struct Case {
    const char* what;
    std::string sign;
    std::string type;
    proto::PairingError code;
  };
  const std::vector<Case> cases = {
      {"a phone not in the book", std::string(64, 'f'), "pong", proto::err::unknown_device},
      {"an upper-case stored key", kSignE, "pong", proto::err::bad_store},
      {"a type only phones send", kSignA, "view.wallet", proto::err::unknown_type},
  };
  for (const auto& c : cases) {
    auto sent = host::send(book, keys, c.sign, c.type, Json::object(), kNow);
    ASSERT_FALSE(sent) << c.what;
    EXPECT_EQ(sent.error(), c.code) << c.what << ": " << sent.error().text();
  }
  // None of the refusals may use up a number, whichever check caused it.
  EXPECT_EQ(book.peers[0].tx_seq, 1);
  EXPECT_EQ(book.peers[1].tx_seq, 1);

  auto short_key = phone(kSignE, 8, kRoomE);
  // Now the key is lower-case again but 63 characters long, so this tests the length by itself.
  short_key.ch_key.pop_back();
  book.peers[1] = short_key;
  auto sent = host::send(book, keys, kSignE, "pong", Json::object(), kNow);
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error(), proto::err::bad_store);
}

TEST(PeerBookRemove, removes_every_record_of_the_sign_and_keeps_the_others_in_order) {
  host::PeerBook book;
  book.peers.push_back(phone(kSignA, 1, kRoomA));
  book.peers.push_back(phone(kSignE, 2, kRoomE));
  // A second record with the same sign but another room and key. Removal goes by sign, so one call
  // has to take out both.
  book.peers.push_back(phone(kSignA, 3, std::string(64, '3')));
  book.peers.push_back(phone(std::string(64, 'c'), 4, std::string(64, '4')));

  // Removing a sign that is not in the book changes nothing.
  book.remove(std::string(64, 'f'));
  EXPECT_EQ(book.peers.size(), 4u);
  EXPECT_EQ(book.rooms(), (std::vector<std::string>{kRoomA, kRoomE, std::string(64, '3'), std::string(64, '4')}));

  book.remove(kSignA);
  EXPECT_EQ(book.rooms(), (std::vector<std::string>{kRoomE, std::string(64, '4')}));
  EXPECT_EQ(book.get_mut(kSignA), nullptr);
  ASSERT_NE(book.get_mut(kSignE), nullptr);
  EXPECT_EQ(book.get_mut(kSignE)->ch_room, kRoomE);
}

// A slot with a hello waiting, as event handling leaves it.
host::Slot waiting_slot(std::string hello_id) {
  host::Slot slot;
  slot.hello.room = std::string(64, '9');
  slot.hello.key = key_of(5);
  // Copied before hello_id is moved into the pending approval below; in the other order used_by
  // would be read from a moved-from string.
  slot.used_by = hello_id;
  host::PendingSlot pending;
  pending.approval.id = std::move(hello_id);
  pending.approval.phone_sign = kSignA;
  pending.approval.at = kNow;
  pending.ch_room = kRoomA;
  pending.ch_key = key_of(6);
  slot.pending = std::move(pending);
  slot.expires_ms = kNow + 120'000;
  return slot;
}

TEST(HostDeny, refuses_the_waiting_hello_in_the_hello_room_and_clears_it) {
  const auto keys = desk_keys();
  const std::string hello_id(64, '7');
  std::optional<host::Slot> slot = waiting_slot(hello_id);
  auto rejection = host::Host::deny(slot, keys, "denied", kNow);
  ASSERT_TRUE(rejection);
  ASSERT_TRUE(slot);
  EXPECT_FALSE(slot->pending);
  // Only the waiting hello is cleared. The slot still records which hello used its code.
  EXPECT_EQ(slot->used_by, hello_id);

  // The rejection opens with the slot's hello key, not with the channel key held in the pending
  // hello.
  auto opened = proto::open_message(slot->hello, rejection->to_json());
  ASSERT_TRUE(opened);
  // Comparing the whole message also catches a field too many, not just a wrong one.
  EXPECT_EQ(opened->message, Json::parse(R"({"v":1,"t":"reject","re":")" + hello_id + R"(","reason":"denied"})"));
}

TEST(HostDeny, gives_nothing_without_a_slot_or_a_waiting_hello) {
  const auto keys = desk_keys();
  std::optional<host::Slot> none;
  EXPECT_FALSE(host::Host::deny(none, keys, "expired", kNow));
  EXPECT_FALSE(none);

  std::optional<host::Slot> used = waiting_slot(std::string(64, '7'));
  // The code has been used but no hello waits any more, so there is nobody to reject and used_by
  // must survive the call.
  used->pending.reset();
  EXPECT_FALSE(host::Host::deny(used, keys, "expired", kNow));
  ASSERT_TRUE(used);
  EXPECT_EQ(used->used_by, std::string(64, '7'));
}

TEST(HostDeny, clears_the_waiting_hello_even_when_the_rejection_cannot_be_sealed) {
  const auto keys = desk_keys();
  // This id cannot be sealed into a rejection. The caller gets no event, yet the hello must not
  // stay waiting because of that.
  std::optional<host::Slot> slot = waiting_slot("not-a-hello-id");
  EXPECT_FALSE(host::Host::deny(slot, keys, "expired", kNow));
  ASSERT_TRUE(slot);
  EXPECT_FALSE(slot->pending);
}

TEST(HostReject, answers_a_later_hello_in_the_hello_room_without_touching_the_slot) {
  const auto keys = desk_keys();
  // The slot is const and its own hello still waits; the rejection names the other hello's id in
  // "re".
  const host::Slot slot = waiting_slot(std::string(64, '7'));
  const std::string other(64, '8');
  auto rejected = host::reject_in(slot, keys, other, "code_used", kNow);
  ASSERT_TRUE(rejected);
  EXPECT_EQ(rejected->room(), slot.hello.room);
  auto opened = proto::open_message(slot.hello, rejected->to_json());
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->message["re"], other);
  EXPECT_EQ(opened->message["reason"], "code_used");
  ASSERT_TRUE(slot.pending);

  // The reason is checked against known ones, and an unknown one comes back as an error, where
  // deny() would simply return nothing.
  auto bad = host::reject_in(slot, keys, other, "because", kNow);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), proto::err::bad_reject);
}

// With the expiry at kNow + 120 000, the slot is still kept at kNow + 420 000 and becomes stale
// one millisecond later.
TEST(HostSlot, a_slot_is_stale_only_300_s_past_its_expiry_with_no_hello_waiting) {
  host::Slot slot = waiting_slot(std::string(64, '7'));
  // The same moment that counts as stale further down does not count while a hello waits.
  EXPECT_FALSE(slot.stale(slot.expires_ms + 300'001));
  slot.clear_pending();
  EXPECT_FALSE(slot.stale(slot.expires_ms + 300'000));
  EXPECT_TRUE(slot.stale(slot.expires_ms + 300'001));
}

TEST(HostSpentToday, each_paired_phone_gets_its_tally_and_anyone_else_zero) {
  host::PeerBook book;
  book.peers.push_back(phone(kSignA, 1, kRoomA));
  book.peers.push_back(phone(kSignE, 2, kRoomE));
  // The tally is given in units of 1/100 000 000, so 150 000 000 becomes 1.5. A paired phone that
  // spent nothing still gets an entry, hence the size of 2; an unknown sign gets 0.0 without one.
  const auto spent =
      host::spent_today(book, [](const std::string& sign) -> std::uint64_t { return sign == kSignA ? 150'000'000 : 0; });
  EXPECT_EQ(spent.size(), 2u);
  EXPECT_DOUBLE_EQ(host::spent_of(spent, kSignA), 1.5);
  EXPECT_DOUBLE_EQ(host::spent_of(spent, kSignE), 0.0);
  EXPECT_DOUBLE_EQ(host::spent_of(spent, std::string(64, 'f')), 0.0);
}

TEST(HostDrop, a_drop_carries_no_reply_and_names_the_phone_and_reason) {
  const auto out = host::drop_("replay", kSignA);
  EXPECT_FALSE(out.reply);
  EXPECT_EQ(out.sign, kSignA);
  EXPECT_EQ(out.reason, "replay");
}

}  // namespace
}  // namespace host_test
