// The disconnect plan and the history cleaning, against a test store whose key
// comes from fixed bytes. Every signed output is checked with the document
// checker; every new envelope is opened with the device's own secret.
#include "lan/lan_rotate.h"

#include <gtest/gtest.h>

#include <atomic>

#include "lan/lan_keys.h"
#include "lan/lan_pair.h"
#include "lan/plan_fixture.h"

namespace {

using namespace plan_fixture;

// A store with devices approved through the approval plan itself, so the key
// record in force is the one the desk would hold.
struct LanRotatePlan : ::testing::Test {
  TestStore store;
  TestKey cut{"device to cut"};
  TestKey stays1{"device that stays 1"};
  TestKey stays2{"device that stays 2"};
  Json list;
  // Kept in the order of approval. Tests rely on the positions, such as history[0] for the first
  // approved device and back() for the newest certificate.
  std::vector<Json> history;
  // Empty until the first approval; a plan made from an empty record takes the ListOnly form.
  std::optional<lan_keys::LanKeyRecord> keys;

  // Seq 4 with nothing revoked, so a plan's new list is expected at seq 5. It is dated before the
  // approvals below, the earliest of which is at kNow - 900.
  void SetUp() override { list = store.list(4, {}, kNow - 1000); }

  // Approves a device at `at` (the list must be fresh then) into history and keys.
  void approve(const TestKey& device, std::int64_t at = kNow - 500) {
    lan_pair::ApprovalInput in;
    in.store_key = store.key.pub;
    in.store_id = store.id;
    in.list = list;
    in.known_certs = history;
    in.device_pub_key = device.pub;
    in.role = "staff-pc";
    // The record of the previous approval goes back in, so each approval builds on the last one
    // and the final record holds the sessions of all of them.
    in.keys = keys;
    in.lifetime = kWeek;
    in.now = at;
    auto got = lan_pair::approve_plan(in, store.key.signer());
    // In a helper, a fatal assertion leaves only the helper. The test is marked as failed but goes
    // on, with history and keys as they were.
    ASSERT_TRUE(got) << got.error();
    history.push_back(got->cert);
    keys = std::move(got->keys);
  }

  // Returns a fresh copy, so a test can spoil one field without touching the fixture.
  lan_rotate::RotationInput input(std::string_view device) const {
    lan_rotate::RotationInput in;
    in.store_key = store.key.pub;
    in.store_id = store.id;
    in.list = list;
    in.history = history;
    in.device_id = std::string(device);
    in.keys = keys;
    in.now = kNow;
    return in;
  }
};

TEST_F(LanRotatePlan, disconnecting_moves_the_others_to_a_new_key_and_revokes_every_certificate_of_the_device) {
  // The approvals of the cut device are mixed with the others, so its certificates are not
  // neighbours in the history and a plan that stopped at the first match would be noticed.
  approve(cut, kNow - 900);
  approve(stays1);
  approve(cut, kNow - 800);  // approved again: a second certificate
  approve(stays2);
  approve(cut, kNow - 700);
  std::atomic<int> calls{0};
  auto got = lan_rotate::rotate_plan(input(device_id(cut)), store.key.signer(&calls));
  ASSERT_TRUE(got) << got.error();
  ASSERT_TRUE(std::holds_alternative<lan_rotate::Full>(got->form));
  const auto& full = std::get<lan_rotate::Full>(got->form);
  // Counts certificates, not devices: the one device was approved three times. Sealed counts the
  // remaining devices, hence 3 and 2.
  EXPECT_EQ(full.revoked_certs, 3u);
  EXPECT_EQ(full.sealed, 2u);
  EXPECT_EQ(calls.load(), 3) << "the list and one envelope per remaining device";

  const Json& next = got->list();
  EXPECT_TRUE(lan_cert::signed_by(lan_cert::kRevokeTag, next, store.key.pub));
  EXPECT_EQ(next["seq"], 5);
  EXPECT_EQ(next["issuedAt"], kNow);
  // The expected ids are gathered from the history and sorted, because the list carries its ids in
  // ascending order and the comparison is made element by element.
  std::vector<std::string> want;
  for (const auto& cert : history) {
    if (cert["deviceId"] == device_id(cut)) want.push_back(store.cert_id(cert));
  }
  std::sort(want.begin(), want.end());
  EXPECT_EQ(next["revoked"].get<std::vector<std::string>>(), want);
  // The desk takes the new list over the old one.
  EXPECT_TRUE(std::holds_alternative<lan_cert::ListAccepted>(
      lan_cert::accept_revocation_list(list, next, store.key.pub, store.id)));

  const auto& rec = full.keys;
  // Raising the version is not enough, the key bytes must change as well: the cut device already
  // holds the old key.
  EXPECT_EQ(rec.data_key.key_version, keys->data_key.key_version + 1);
  EXPECT_NE(rec.data_key.key, keys->data_key.key);
  EXPECT_EQ(rec.revocation_seq, 5u);
  // The record remembers which ids it was rotated away from, and they must match the new list
  // exactly. An id in the list but not in the record would leave the disconnect without its
  // rotation.
  EXPECT_EQ(rec.revoked_at_rotation, want);
  EXPECT_TRUE(rec.check(store.key.pub, store.id));
  ASSERT_EQ(rec.sessions.size(), 2u);
  // Sessions are keyed by certificate id, so each device's certificate is first looked up by
  // public key. The session must also carry that certificate's signature, which ties it to this
  // very certificate and not just to the device.
  for (const TestKey* device : {&stays1, &stays2}) {
    const Json* cert = nullptr;
    for (const auto& c : history) {
      if (c["devicePubKey"] == device->pub) cert = &c;
    }
    ASSERT_NE(cert, nullptr);
    auto session = rec.sessions.find(store.cert_id(*cert));
    ASSERT_NE(session, rec.sessions.end());
    EXPECT_EQ(session->second.cert_sig, (*cert)["sig"]);
    ASSERT_TRUE(session->second.envelope);
    auto opened = lan_keys::open_data_key(*session->second.envelope, device->secret, store.key.pub);
    ASSERT_TRUE(opened);
    // The data key is shared by all devices, whereas the session key is the one stored for this
    // device alone. The envelope has to deliver both.
    EXPECT_EQ(opened->data_key, rec.data_key);
    EXPECT_EQ(opened->session_key, session->second.key);
  }
  // Taking begin() and its envelope without a check is possible because the assertions above
  // proved two sessions, each with an envelope.
  auto cut_opens = lan_keys::open_data_key(*rec.sessions.begin()->second.envelope, cut.secret, store.key.pub);
  EXPECT_FALSE(cut_opens) << "the cut device cannot open anyone's envelope";
}

TEST_F(LanRotatePlan, without_a_key_record_only_the_list_is_signed) {
  // The certificate is made directly instead of through approve, which would also have created a
  // key record. With no data key there is nothing to rotate or seal, so the list is the single
  // signature.
  history = {store.cert(cut, 1, kNow - 100)};
  keys.reset();
  std::atomic<int> calls{0};
  auto got = lan_rotate::rotate_plan(input(device_id(cut)), store.key.signer(&calls));
  ASSERT_TRUE(got) << got.error();
  ASSERT_TRUE(std::holds_alternative<lan_rotate::ListOnly>(got->form));
  EXPECT_EQ(std::get<lan_rotate::ListOnly>(got->form).revoked_certs, 1u);
  EXPECT_EQ(calls.load(), 1);
  EXPECT_TRUE(lan_cert::signed_by(lan_cert::kRevokeTag, got->list(), store.key.pub));
}

TEST_F(LanRotatePlan, ids_already_listed_are_not_repeated_and_the_merged_ids_come_out_sorted) {
  approve(cut);
  approve(stays1);
  const std::string early = store.cert_id(history[0]);
  const std::string foreign_low(64, '0');
  const std::string foreign_high(64, 'f');
  // Replaced only after the approvals, since the id of the cut certificate does not exist before.
  // The list names that id already, so merging it again must give three ids and not four. The two
  // foreign ids lie at the extreme ends of the sort order and must survive although the history
  // does not know them.
  list = store.list(4, {foreign_high, early, foreign_low}, kNow - 1000);
  auto got = lan_rotate::rotate_plan(input(device_id(cut)), store.key.signer());
  ASSERT_TRUE(got) << got.error();
  auto revoked = got->list()["revoked"].get<std::vector<std::string>>();
  std::vector<std::string> want = {foreign_low, early, foreign_high};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(revoked, want);
}

TEST_F(LanRotatePlan, expired_and_earlier_revoked_devices_get_no_session_and_do_not_stop_the_plan) {
  approve(cut);
  approve(stays1);
  TestKey old_device{"expired device"};
  TestKey revoked_device{"revoked device"};
  // A certificate lasts one week here: issued at kNow - kWeek - 10, it ends at kNow - 10.
  history.push_back(store.cert(old_device, 50, kNow - kWeek - 10));  // expired at kNow - 10
  history.push_back(store.cert(revoked_device, 51, kNow - 2000));
  // At this point back() is the certificate of the revoked device; the list must be built before
  // anything else is added to the history.
  list = store.list(4, {store.cert_id(history.back())}, kNow - 1000);
  auto got = lan_rotate::rotate_plan(input(device_id(cut)), store.key.signer());
  ASSERT_TRUE(got) << got.error();
  const auto& full = std::get<lan_rotate::Full>(got->form);
  // Four devices are in the history. One is being cut, one has expired and one was revoked
  // earlier, which leaves a single envelope, for history[1].
  EXPECT_EQ(full.sealed, 1u);
  EXPECT_TRUE(full.keys.sessions.contains(store.cert_id(history[1])));
}

TEST_F(LanRotatePlan, another_device_issued_more_than_30_s_ahead_stops_the_plan) {
  approve(cut);
  TestKey ahead{"device from the future"};
  // One millisecond past the 30,000 ms allowed for clocks that differ. Unlike an expired device,
  // which is passed over, a certificate from the future ends the whole plan.
  history.push_back(store.cert(ahead, 60, kNow + 30'001));
  auto got = lan_rotate::rotate_plan(input(device_id(cut)), store.key.signer());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "not-yet");
}

TEST_F(LanRotatePlan, each_failure_before_signing_ends_the_plan_with_its_word) {
  approve(cut);
  TestKey other{"other device"};
  std::string upper = device_id(cut);
  // The cast to unsigned char is needed because toupper is undefined for negative char values.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Properly signed for another device, but with the serial of the first approval, so the clash of
  // serials is the only thing wrong with it.
  Json same_serial = store.cert(other, history[0]["serial"].get<std::uint64_t>(), kNow - 100);
  struct Case {
    const char* what;
    // Each change works on a new input that would otherwise succeed, so the word can only come
    // from the changed field.
    std::function<void(lan_rotate::RotationInput&)> change;
    std::string word;
  };
  const Case cases[] = {
      {"device id in upper case", [&](auto& in) { in.device_id = upper; }, "rotation"},
      {"store id not a hash", [](auto& in) { in.store_id = "shop"; }, "rotation"},
      {"no list", [](auto& in) { in.list = nullptr; }, "list"},
      {"a list of another store id", [&](auto& in) {
         // Only the id is replaced. The list is well formed and correctly signed for that other
         // id, and is still refused.
         TestStore elsewhere;
         elsewhere.id = hash_text("another shop");
         in.list = elsewhere.list(4, {}, kNow);
       }, "list"},
      {"a list dated 30,001 ms ahead", [&](auto& in) { in.list = store.list(4, {}, kNow + 30'001); }, "list-time"},
      {"two certificates with one serial", [&](auto& in) { in.history.push_back(same_serial); }, "history"},
      {"a device absent from the history", [&](auto& in) { in.device_id = device_id(other); }, "unknown-device"},
  };
  for (const auto& c : cases) {
    auto in = input(device_id(cut));
    c.change(in);
    auto got = lan_rotate::rotate_plan(in, store.key.signer());
    ASSERT_FALSE(got) << c.what;
    EXPECT_EQ(got.error(), c.word) << c.what;
  }
  auto in = input(device_id(cut));
  // The last value still accepted, next to the 30,001 ms case above which is refused with
  // "list-time".
  in.list = store.list(4, {}, kNow + 30'000);
  auto ahead = lan_rotate::rotate_plan(in, store.key.signer());
  ASSERT_TRUE(ahead) << "30,000 ms ahead is still taken: " << ahead.error();
  // The new list is issued at now, before the one in force: saving it must
  // meet the rollback rule rather than replace a newer list.
  auto saved = lan_cert::accept_revocation_list(in.list, ahead->list(), store.key.pub, store.id);
  ASSERT_TRUE(std::holds_alternative<lan_cert::CertReason>(saved));
  EXPECT_EQ(lan_cert::reason_word(std::get<lan_cert::CertReason>(saved)), "rollback");
  // The input is the valid one, so everything before signing passes and the failure has to come
  // from the signer.
  auto unsigned_plan = lan_rotate::rotate_plan(input(device_id(cut)), failing_signer());
  ASSERT_FALSE(unsigned_plan);
  EXPECT_EQ(unsigned_plan.error(), "sign");
}

// Ids of certificates that expired by now leave the list as prunedBefore
// rises to now; without that, 900 disconnects would end all disconnecting.
TEST_F(LanRotatePlan, a_full_list_of_expired_certificates_makes_room_by_raising_prunedBefore) {
  TestKey old_device{"long gone device"};
  std::vector<std::string> old_ids;
  for (std::uint64_t serial = 1; serial <= 900; ++serial) {
    // Adding the serial gives every certificate its own issue time, from 1 to 900 ms after kNow -
    // 2 weeks. With a lifetime of one week they all ended about a week before kNow.
    history.push_back(store.cert(old_device, serial, kNow - 2 * kWeek + static_cast<std::int64_t>(serial)));
    old_ids.push_back(store.cert_id(history.back()));
  }
  // The list is full with 900 ids, and its prune mark lies before the first of these certificates
  // was issued, so none of them is covered by the mark yet.
  list = store.list(4, old_ids, kNow - 1000, kNow - 3 * kWeek);
  approve(cut);
  approve(stays1);
  auto got = lan_rotate::rotate_plan(input(device_id(cut)), store.key.signer());
  ASSERT_TRUE(got) << got.error();
  const Json& next = got->list();
  EXPECT_EQ(next["prunedBefore"], kNow);
  // The 900 old certificates fill positions 0 to 899, so history[900] is the one approved for the
  // cut device. Its id is the only one left: the others are dropped in the same step that adds it.
  EXPECT_EQ(next["revoked"].get<std::vector<std::string>>(), std::vector<std::string>{store.cert_id(history[900])});
  // Dropping ids is accepted because the mark rose with it; under an unchanged mark the same list
  // would count as shrunk.
  EXPECT_TRUE(std::holds_alternative<lan_cert::ListAccepted>(
      lan_cert::accept_revocation_list(list, next, store.key.pub, store.id)));
  // The dropped certificates still count as revoked through prunedBefore.
  for (std::size_t i = 0; i < 900; ++i) ASSERT_LE(history[i]["notAfter"].get<std::int64_t>(), kNow) << i;
}

TEST_F(LanRotatePlan, a_full_list_of_ids_the_history_does_not_know_still_needs_pruning) {
  std::vector<std::string> ids;
  // These are hashes of plain text with no certificate behind them. The plan cannot learn when
  // such an id expires, so it may not drop any, and the cut device's id would be number 901.
  for (int i = 0; i < 900; ++i) ids.push_back(hash_text("unknown certificate " + std::to_string(i)));
  list = store.list(4, ids, kNow - 1000);
  approve(cut);
  auto got = lan_rotate::rotate_plan(input(device_id(cut)), store.key.signer());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "prune-required");
}

TEST_F(LanRotatePlan, the_cut_devices_own_expired_certificates_stay_named) {
  approve(cut);
  // Being expired keeps a device from getting a session, but it does not keep the certificate of
  // the device being cut out of the list. Both ids are expected, the valid one and the expired
  // one.
  history.push_back(store.cert(cut, 70, kNow - kWeek - 5));  // expired at kNow - 5
  auto got = lan_rotate::rotate_plan(input(device_id(cut)), store.key.signer());
  ASSERT_TRUE(got) << got.error();
  auto revoked = got->list()["revoked"].get<std::vector<std::string>>();
  EXPECT_EQ(revoked.size(), 2u);
  EXPECT_TRUE(std::find(revoked.begin(), revoked.end(), store.cert_id(history.back())) != revoked.end());
}

TEST_F(LanRotatePlan, the_history_is_cleaned_to_one_certificate_per_serial_in_ascending_order) {
  TestKey other{"other device"};
  Json c7 = store.cert(other, 7, kNow);
  Json c3 = store.cert(cut, 3, kNow);
  // The second c7 is an exact repeat and is merged without complaint; the result is ordered by
  // serial, 3 before 7, whatever the input order was.
  auto cleaned = lan_rotate::clean_history({c7, c3, c7}, store.key.pub, store.id);
  ASSERT_TRUE(cleaned);
  EXPECT_EQ(*cleaned, (std::vector<Json>{c3, c7}));

  // The same serial as c7 but a different certificate. There is no rule for choosing between them,
  // so the whole history is refused.
  Json clash = store.cert(cut, 7, kNow);
  EXPECT_EQ(lan_rotate::clean_history({c7, clash}, store.key.pub, store.id).error(), "history");
  TestStore elsewhere;
  elsewhere.id = hash_text("another shop");
  EXPECT_EQ(lan_rotate::clean_history({elsewhere.cert(cut, 1, kNow)}, store.key.pub, store.id).error(), "history");
  Json unsigned_cert = c3;
  // A certificate without its signature is not skipped. One bad entry fails the cleaning, so the
  // caller never goes on with a history that silently lost a device.
  unsigned_cert.erase("sig");
  EXPECT_EQ(lan_rotate::clean_history({unsigned_cert}, store.key.pub, store.id).error(), "history");
}

TEST(LanRotateSentences, the_dialog_counts_devices_and_signatures_and_cuts_the_name_to_sixteen) {
  // Twenty Hangul syllables take 60 bytes in UTF-8. The cut falls after 16 characters, which is 48
  // bytes, so it must count characters and not bytes.
  const std::string twenty = "가나다라마바사아자차카타파하가나다라마바";
  EXPECT_EQ(lan_rotate::disconnect_reason(twenty, 2),
            "「가나다라마바사아자차카타파하가나」 연결 끊기 — 남은 기기 2대에 새 열쇠를 나눠요 (서명 3번을 한 번에 해요)");
  EXPECT_EQ(lan_rotate::disconnect_reason("폰", 0), "「폰」 연결 끊기 — 남은 기기가 없어요 (서명 2번을 한 번에 해요)");
}

TEST(LanRotateSentences, each_failure_code_has_the_owners_sentence) {
  struct Case {
    const char* code;
    const char* say;
  };
  const Case cases[] = {
      {"declined", "끊지 않았어요. 사장님이 허락하지 않았어요."},
      {"unknown-device", "이 컴퓨터가 연결해 준 기기가 아니에요. 기기 목록을 다시 확인해 주세요."},
      {"rotation-required",
       "끊은 기기가 있는데 열쇠를 아직 바꾸지 않아 자동 복사를 멈췄어요. 「끊기」를 다시 눌러 열쇠를 바꿔 주세요."},
      {"keys-rollback", "끊지 못했어요. 아무것도 바뀌지 않았어요. 다시 해 주세요."},
      {"", "끊지 못했어요. 아무것도 바뀌지 않았어요. 다시 해 주세요."},
  };
  // The last two rows share one general sentence: a code without a sentence of its own, even an
  // empty one, still gives the owner something to read.
  for (const auto& c : cases) EXPECT_EQ(lan_rotate::disconnect_say(c.code), c.say) << c.code;
}

}  // namespace
