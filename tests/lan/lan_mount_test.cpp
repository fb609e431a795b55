// Arming the LAN slot from its folder: every verdict a file can give, the
// list chosen and written, re-arming with the same, newer, older or another
// store's files, and switching off.
#include "lan/lan_mount.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "doc_fixture.h"
#include "lan/lan_handler.h"
#include "lan/lan_store.h"
#include "slot_fixture.h"
#include "support/file_calls.h"

namespace lan_mount_test {
namespace {

namespace fs = std::filesystem;
using lan_doc_fixture::kNow;
using lan_doc_fixture::signed_list;
using lan_mount::MountState;
using slot_fixture::Folder;
using slot_fixture::read_text;
using slot_fixture::record;
using slot_fixture::write_text;

// Passes kNow as the clock, so list dates given as offsets from kNow, such as kNow - 10 or kNow +
// 5'000, stand in a fixed relation to it on every run.
MountState arm(lan_mount::LanSlot& slot, const Folder& folder) {
  return lan_mount::arm_from_disk(slot, folder.dir(), static_cast<std::uint64_t>(kNow));
}

// The sentences are compared byte for byte, so rewording one in the code means changing its row
// here too.
TEST(LanMountWords, every_state_has_its_word_and_sentence) {
  const struct {
    MountState state;
    const char* word;
    const char* say;
  } kStates[] = {
      {MountState::off, "off", "같은 와이파이 자동 복사가 꺼져 있어요."},
      {MountState::no_store, "no-store", "가게 번호를 먼저 만들어 주세요."},
      {MountState::bad_store, "bad-store", "가게 번호 기록이 망가져 있어요. 가게 번호를 다시 저장해 주세요."},
      {MountState::no_data_key, "no-data-key", "기기끼리 나눌 데이터 열쇠가 아직 없어요."},
      {MountState::bad_data_key, "bad-data-key", "데이터 열쇠 기록이 망가져 있어요."},
      {MountState::store_failed, "store-failed", "복사 기록을 열지 못했어요. 앱을 다시 켜 주세요."},
      {MountState::keys_rejected, "keys-rejected",
       "데이터 열쇠 기록이 철회 목록과 맞지 않아 쓰지 않았어요. 기기 연결 화면에서 열쇠를 다시 바꿔 주세요."},
      {MountState::on, "on", "같은 와이파이의 내 기기와 자동으로 복사하고 있어요."},
  };
  for (const auto& s : kStates) {
    EXPECT_EQ(lan_mount::mount_word(s.state), s.word);
    EXPECT_EQ(lan_mount::mount_say(s.state), s.say);
  }
  // A word's position is the numeric value of its KeyRefusal: index 5 must give "keys-rollback".
  // Reordering the enum or inserting a value in the middle shifts every later word and breaks the
  // loop below. A value appended at the end is checked only once its word is added here.
  const std::vector<std::string> words = {"keys-shape",    "keys-list",     "keys-meta",         "keys-revoked-session",
                                          "keys-envelope", "keys-rollback", "keys-list-rollback"};
  for (std::size_t i = 0; i < words.size(); ++i)
    EXPECT_EQ(lan_mount::refusal_word(static_cast<lan_mount::KeyRefusal>(i)), words[i]);
}

// Reading is strict about the value and lenient about other keys: an extra "other" is ignored,
// while the string "true", the number 1, a bare array and cut-off JSON all count as off. A
// repeated lanSync key is off even when both values are true.
TEST(LanMountConfig, only_the_json_value_true_switches_lan_sync_on) {
  const struct {
    const char* text;  // nullptr: no file
    bool on;
  } kCases[] = {
      {nullptr, false},
      {R"({"lanSync": true})", true},
      {R"({"lanSync": true, "other": 5})", true},
      {R"({"lanSync": "true"})", false},
      {R"({"lanSync": 1})", false},
      {R"({"lanSync": false})", false},
      {R"([true])", false},
      {R"({"lanSync": tru)", false},
      {R"({"lanSync": true, "lanSync": true})", false},
  };
  for (const auto& c : kCases) {
    Folder folder;
    // The null row writes nothing, so it shows that an absent settings file reads as off and not
    // as an error.
    if (c.text) write_text(folder.file(lan_mount::kSettingsFile), c.text);
    EXPECT_EQ(lan_mount::read_config(folder.dir()), c.on) << (c.text ? c.text : "(none)");
  }
}

// A missing file and a malformed one give different states, no_store and bad_store. The version
// must be the integer 1, so 1.0 is refused, and an extra key is refused as well. Key order does
// not matter when reading: the last row puts storeKey before storeId and is accepted.
TEST(LanMountIdentity, store_json_must_hold_exactly_the_identity) {
  const std::string id = lan_doc_fixture::store_id();
  const std::string key = lan_doc_fixture::store_key().pub;
  std::string upper_id = id;
  // Changes one character to upper case and keeps the length, so the row tests letter case and not
  // size.
  upper_id[0] = 'A';
  const struct {
    std::string text;  // empty: no file
    MountState want;
  } kCases[] = {
      {"", MountState::no_store},
      {"{", MountState::bad_store},
      {Json{{"v", 1}, {"storeId", id}, {"storeKey", key}, {"x", 1}}.dump(), MountState::bad_store},
      {Json{{"v", 2}, {"storeId", id}, {"storeKey", key}}.dump(), MountState::bad_store},
      {R"({"v": 1.0, "storeId": ")" + id + R"(", "storeKey": ")" + key + R"("})", MountState::bad_store},
      {Json{{"v", 1}, {"storeId", upper_id}, {"storeKey", key}}.dump(), MountState::bad_store},
      {Json{{"v", 1}, {"storeId", id}, {"storeKey", "02" + std::string(64, '0')}}.dump(), MountState::bad_store},
      {Json{{"v", 1}, {"storeId", id}, {"storeKey", 5}}.dump(), MountState::bad_store},
      {Json{{"v", 1}, {"storeKey", key}, {"storeId", id}}.dump(), MountState::on},
  };
  for (const auto& c : kCases) {
    Folder folder;
    if (!c.text.empty()) write_text(folder.file(lan_mount::kStoreFile), c.text);
    const auto got = folder.keys().store_identity();
    // The result carries either the identity or the MountState that explains its absence. The
    // ASSERTs leave the test before the wrong side is read.
    if (c.want == MountState::on) {
      ASSERT_TRUE(got) << c.text;
      EXPECT_EQ(got->store_id, id);
      EXPECT_EQ(got->store_key, key);
    } else {
      ASSERT_FALSE(got) << c.text;
      EXPECT_EQ(got.error(), c.want) << c.text;
    }
  }
}

// Unlike reading, writing has one exact form: v, storeId, storeKey in that order, indented by two
// spaces, with no newline at the end.
TEST(LanMountIdentity, the_identity_is_written_indented_in_its_key_order) {
  Folder folder;
  folder.store();
  const std::string want = "{\n  \"v\": 1,\n  \"storeId\": \"" + lan_doc_fixture::store_id() +
                           "\",\n  \"storeKey\": \"" + lan_doc_fixture::store_key().pub + "\"\n}";
  EXPECT_EQ(read_text(folder.file(lan_mount::kStoreFile)), want);
  // The mask keeps just the read, write and execute bits for owner, group and others. What remains
  // must be exactly owner read and write, so any access for group or others fails the test.
  EXPECT_EQ(fs::status(folder.file(lan_mount::kStoreFile)).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

// What arming answers for each way the folder can be off.
TEST(LanMountArm, each_missing_or_broken_file_gives_its_state) {
  // A list with seq 1 and date kNow like the sound one, but issued for store id "bbb…", so the
  // store is what sets it apart when a record embeds it.
  const Json other_store_list =
      signed_list(1, {}, kNow, 0, std::string(64, 'b'));
  const struct {
    const char* name;
    // Runs on a folder that ready() has already made fit to arm, and before the slot exists, so
    // the state that comes back is due to this one change.
    std::function<void(const Folder&)> spoil;
    MountState want;
  } kCases[] = {
      {"no settings", [](const Folder& f) { fs::remove(f.file(lan_mount::kSettingsFile)); }, MountState::off},
      {"lanSync a string", [](const Folder& f) { write_text(f.file(lan_mount::kSettingsFile), R"({"lanSync":"true"})"); },
       MountState::off},
      {"no store.json", [](const Folder& f) { fs::remove(f.file(lan_mount::kStoreFile)); }, MountState::no_store},
      {"store.json version 2",
       [](const Folder& f) {
         write_text(f.file(lan_mount::kStoreFile), Json{{"v", 2},
                                                        {"storeId", lan_doc_fixture::store_id()},
                                                        {"storeKey", lan_doc_fixture::store_key().pub}}
                                                       .dump());
       },
       MountState::bad_store},
      {"no keys.json", [](const Folder& f) { fs::remove(f.file(lan_mount::kKeysFile)); }, MountState::no_data_key},
      {"keys.json not JSON", [](const Folder& f) { write_text(f.file(lan_mount::kKeysFile), "{\"v\":2,"); },
       MountState::bad_data_key},
      {"keys.json with an eighth key",
       [](const Folder& f) {
         // Starts from a valid record, so the extra key is the sole fault. A record of the wrong
         // shape gives bad_data_key; one that is well formed but disagrees with its lists gives
         // keys_rejected, as in the rows that follow.
         Json r = record(1, signed_list(1, {}, kNow)).to_json();
         r["extra"] = 1;
         write_text(f.file(lan_mount::kKeysFile), r.dump());
       },
       MountState::bad_data_key},
      {"record under another store's list", [&](const Folder& f) { f.keys_file(record(1, other_store_list)); },
       MountState::keys_rejected},
      {"record whose seq disagrees with its list",
       [](const Folder& f) {
         auto r = record(1, signed_list(2, {}, kNow));
         // The embedded list says seq 2 while the record now claims 1. The two must be equal for
         // the record to be taken.
         r.revocation_seq = 1;
         f.keys_file(r);
       },
       MountState::keys_rejected},
      {"record whose embedded list is older than the held one, and dated earlier",
       [](const Folder& f) {
         // A higher seq must not come with an earlier date. Here seq 2 is dated kNow - 10 against
         // seq 1 at kNow, which is refused; seq 2 at kNow over seq 1 at kNow - 5'000 is accepted
         // in a later test.
         f.keys_file(record(1, signed_list(2, {}, kNow - 10)));
         f.list_file(signed_list(1, {}, kNow));  // seq 2 dated before seq 1: a roll-back
       },
       MountState::keys_rejected},
      {"a log line that is not JSON",
       [](const Folder& f) {
         write_text(f.dir() / "log" / lan_doc_fixture::store_id() / lan_store::kLogName, "not json\n");
       },
       MountState::store_failed},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Folder folder;
    folder.ready();
    c.spoil(folder);
    // A new slot for each row matters: one that was armed before keeps its state after a failure,
    // and the check for an empty state() would then fail.
    lan_mount::LanSlot slot;
    EXPECT_EQ(arm(slot, folder), c.want);
    EXPECT_EQ(slot.mount(), c.want);
    EXPECT_FALSE(slot.router());
    EXPECT_FALSE(slot.state());
  }
}

// The line is valid JSON this time, yet still not an acceptable log entry. Arming must refuse the
// log without truncating or rewriting it, so the content is compared afterwards.
TEST(LanMountArm, a_corrupt_log_is_left_as_it_was) {
  Folder folder;
  folder.ready();
  const fs::path log = folder.dir() / "log" / lan_doc_fixture::store_id() / lan_store::kLogName;
  write_text(log, "{\"t\":\"x\"}\n");
  lan_mount::LanSlot slot;
  EXPECT_EQ(arm(slot, folder), MountState::store_failed);
  EXPECT_EQ(read_text(log), "{\"t\":\"x\"}\n");
}

TEST(LanMountArm, a_sound_folder_arms_with_its_list_in_force) {
  Folder folder;
  const Json list = folder.ready();
  lan_mount::LanSlot slot;
  ASSERT_EQ(arm(slot, folder), MountState::on);
  const auto state = slot.state();
  ASSERT_TRUE(state);
  EXPECT_TRUE(state->live.load());
  EXPECT_TRUE(slot.router());
  EXPECT_FALSE(slot.keys_error());
  const auto auth = state->auth();
  EXPECT_EQ(auth->store_id, lan_doc_fixture::store_id());
  EXPECT_EQ(auth->store_key, lan_doc_fixture::store_key().pub);
  EXPECT_EQ(auth->revocation, list);
  const auto rev = slot.rev_meta();
  EXPECT_EQ(rev.seq, 1U);
  EXPECT_EQ(rev.issued_at, static_cast<std::uint64_t>(kNow));
  // Arming from disk does not count as a try, so this stays empty even though a list is in force.
  EXPECT_FALSE(rev.last_try_at);
  // The folder had no list file: the record's list is written there.
  EXPECT_EQ(folder.keys().revocation_list(), list);
  EXPECT_TRUE(fs::exists(folder.dir() / "log" / lan_doc_fixture::store_id() / lan_store::kLogName));
}

// Two lists can compete, the one in its own file and the one embedded in the key record. The
// winner has to end up both in the snapshot and in the list file, so the first two blocks check
// both places.
TEST(LanMountArm, the_newer_of_the_held_and_embedded_lists_is_in_force) {
  {
    SCOPED_TRACE("an older list file is replaced by the record's list");
    Folder folder;
    folder.switch_on();
    folder.store();
    const Json old_list = signed_list(1, {}, kNow - 5'000);
    const Json embedded = signed_list(2, {}, kNow);
    folder.list_file(old_list);
    folder.keys_file(record(1, embedded));
    lan_mount::LanSlot slot;
    ASSERT_EQ(arm(slot, folder), MountState::on);
    EXPECT_EQ(slot.state()->auth()->revocation, embedded);
    EXPECT_EQ(folder.keys().revocation_list(), embedded);
  }
  {
    SCOPED_TRACE("a newer list file stays in force");
    Folder folder;
    folder.switch_on();
    folder.store();
    // Dated 5'000 past the clock that arm() passes in, and still accepted. With seq 3 against the
    // embedded 2 it wins, and the file must not be overwritten by the record's list.
    const Json newer = signed_list(3, {}, kNow + 5'000);
    folder.keys_file(record(1, signed_list(2, {}, kNow)));
    folder.list_file(newer);
    lan_mount::LanSlot slot;
    ASSERT_EQ(arm(slot, folder), MountState::on);
    EXPECT_EQ(slot.state()->auth()->revocation, newer);
    EXPECT_EQ(slot.rev_meta().seq, 3U);
    EXPECT_EQ(folder.keys().revocation_list(), newer);
  }
  {
    SCOPED_TRACE("a list file of another store does not count");
    Folder folder;
    folder.switch_on();
    folder.store();
    const Json embedded = signed_list(2, {}, kNow);
    folder.keys_file(record(1, embedded));
    // Seq 9 would beat the embedded 2 if seq alone decided. A foreign list in the file is passed
    // over and arming succeeds, whereas a foreign list inside the key record makes arming fail
    // with keys_rejected.
    folder.list_file(signed_list(9, {}, kNow, 0, std::string(64, 'b')));
    lan_mount::LanSlot slot;
    ASSERT_EQ(arm(slot, folder), MountState::on);
    EXPECT_EQ(slot.state()->auth()->revocation, embedded);
  }
}

TEST(LanMountArm, arming_again_with_the_same_files_keeps_the_verifier) {
  Folder folder;
  folder.ready();
  lan_mount::LanSlot slot;
  ASSERT_EQ(arm(slot, folder), MountState::on);
  const auto state = slot.state();
  const auto auth = state->auth();
  ASSERT_EQ(arm(slot, folder), MountState::on);
  // Both checks compare identity, not content: code that took the state or the snapshot before the
  // second arming still holds the current one.
  EXPECT_EQ(slot.state(), state);
  EXPECT_EQ(state->auth(), auth) << "equal fingerprints keep the snapshot itself";
}

TEST(LanMountArm, a_newer_key_record_is_taken_in_place) {
  Folder folder;
  const Json list = folder.ready(1);
  lan_mount::LanSlot slot;
  ASSERT_EQ(arm(slot, folder), MountState::on);
  const auto state = slot.state();
  // Version 2 with different key bytes replaces version 1. The state object stays the same and
  // hands out a new snapshot, so holders of the state see the new key through auth() without
  // fetching the state again.
  folder.keys_file(record(2, list, {}, 0x44));
  ASSERT_EQ(arm(slot, folder), MountState::on);
  EXPECT_EQ(slot.state(), state);
  EXPECT_EQ(state->auth()->keys.data_key.key_version, 2U);
  EXPECT_FALSE(slot.keys_error());
}

// Once keys are in force, a file that would move them backwards does not fail the arming: the
// answer is still on, the old keys go on serving, and the refusal shows only in keys_error() and
// in lastError. Callers that look at the returned state alone will not notice it.
TEST(LanMountArm, files_that_would_take_back_the_keys_in_force_are_not_used) {
  {
    SCOPED_TRACE("a lower key version");
    Folder folder;
    const Json list = folder.ready(2);
    lan_mount::LanSlot slot;
    ASSERT_EQ(arm(slot, folder), MountState::on);
    folder.keys_file(record(1, list, {}, 0x44));
    EXPECT_EQ(arm(slot, folder), MountState::on);
    EXPECT_EQ(slot.state()->auth()->keys.data_key.key_version, 2U);
    EXPECT_EQ(slot.keys_error(), "keys-rollback");
    EXPECT_TRUE(slot.state()->live.load());
    EXPECT_EQ(lan_mount::keys_status(slot)["lastError"], "keys-rollback");
    // Once the files agree again the word goes.
    folder.keys_file(record(3, list, {}, 0x55));
    EXPECT_EQ(arm(slot, folder), MountState::on);
    EXPECT_FALSE(slot.keys_error());
  }
  {
    SCOPED_TRACE("the same key version with another data key");
    Folder folder;
    const Json list = folder.ready(2);
    lan_mount::LanSlot slot;
    ASSERT_EQ(arm(slot, folder), MountState::on);
    // An equal version is accepted only with the same key. Version 2 is in force, so version 2
    // with other key bytes is treated like a step back.
    folder.keys_file(record(2, list, {}, 0x77));
    EXPECT_EQ(arm(slot, folder), MountState::on);
    EXPECT_EQ(slot.keys_error(), "keys-rollback");
  }
  {
    SCOPED_TRACE("an older list once the newer one is gone from its file");
    Folder folder;
    folder.switch_on();
    folder.store();
    const Json embedded = signed_list(2, {}, kNow);
    folder.keys_file(record(1, embedded));
    folder.list_file(signed_list(3, {}, kNow + 1'000));
    lan_mount::LanSlot slot;
    ASSERT_EQ(arm(slot, folder), MountState::on);
    // First arming put seq 3 from this file in force over the embedded 2. With the file unreadable
    // only seq 2 is left on disk, and 2 is below 3, so the list in memory stays and the word names
    // the list, not the key.
    write_text(folder.file(lan_mount::kRevocationFile), "damaged");
    EXPECT_EQ(arm(slot, folder), MountState::on);
    EXPECT_EQ(slot.keys_error(), "keys-list-rollback");
    EXPECT_EQ(slot.state()->auth()->revocation->at("seq"), 3);
  }
}

// A failure after a successful arming differs from one on a new slot: the state object survives
// with its keys, but live turns false and the router is gone. Anyone who still holds the state
// must look at live before serving from it.
TEST(LanMountArm, a_failed_arming_keeps_the_state_but_stops_it_serving) {
  Folder folder;
  folder.ready();
  lan_mount::LanSlot slot;
  ASSERT_EQ(arm(slot, folder), MountState::on);
  const auto state = slot.state();
  fs::remove(folder.file(lan_mount::kStoreFile));
  EXPECT_EQ(arm(slot, folder), MountState::no_store);
  EXPECT_EQ(slot.state(), state);
  EXPECT_FALSE(state->live.load());
  EXPECT_FALSE(slot.router());
  // Status still reports the keys as present, because it speaks of what the kept state holds and
  // not of whether it is serving.
  EXPECT_EQ(lan_mount::keys_status(slot)["present"], true);
  // Mended, it serves again.
  folder.store();
  EXPECT_EQ(arm(slot, folder), MountState::on);
  // The pointer taken before the failure becomes live again, so mending the folder revives the old
  // state instead of building a second one.
  EXPECT_TRUE(state->live.load());
  EXPECT_TRUE(slot.router());
}

TEST(LanMountArm, switching_off_disarms_without_reading_the_rest) {
  Folder folder;
  folder.ready();
  lan_mount::LanSlot slot;
  ASSERT_EQ(arm(slot, folder), MountState::on);
  const auto state = slot.state();
  fs::remove(folder.file(lan_mount::kSettingsFile));
  // With the key record gone as well, reading it would give no_data_key. The answer off shows that
  // the switch is decided first.
  fs::remove(folder.file(lan_mount::kKeysFile));
  EXPECT_EQ(arm(slot, folder), MountState::off);
  EXPECT_EQ(slot.state(), state);
  EXPECT_FALSE(state->live.load());
  EXPECT_FALSE(slot.router());
}

TEST(LanMountArm, another_store_gets_its_own_log_in_the_same_state) {
  Folder folder;
  folder.ready();
  lan_mount::LanSlot slot;
  ASSERT_EQ(arm(slot, folder), MountState::on);
  const auto state = slot.state();

  const std::string other(64, 'c');
  folder.store(other);
  folder.keys_file(record(1, signed_list(1, {}, kNow, 0, other)));
  // The first arming wrote the former store's list here. Removing it leaves the new record's list
  // as the only candidate.
  fs::remove(folder.file(lan_mount::kRevocationFile));
  ASSERT_EQ(arm(slot, folder), MountState::on);
  EXPECT_EQ(slot.state(), state);
  EXPECT_EQ(state->auth()->store_id, other);
  // The store is reached through a lock that lasts as long as this variable, so the id and the log
  // folder are read from one and the same store.
  auto held = state->lock_store_slot();
  ASSERT_TRUE(held);
  EXPECT_EQ((*held)->store_id, other);
  // Logs are kept apart by store id under "log", so changing the store opens another folder and
  // does not mix entries into the earlier log.
  EXPECT_EQ((*held)->store.log_dir(), folder.dir() / "log" / other);
}

}  // namespace
}  // namespace lan_mount_test

namespace lan_mount_test {
namespace {

TEST(LanMountArm, a_record_holding_a_session_of_a_revoked_certificate_is_refused) {
  const Json cert = lan_doc_fixture::signed_cert(7);
  // Built from the same store id and the same number 7 as the certificate above, so that revoking
  // this id hits exactly that certificate.
  const std::string cert_id = lan_cert::device_cert_id(lan_doc_fixture::store_id(), 7);
  {
    // The control case: the same certificate under a list that revokes nothing must arm and count
    // as one session. Without it, the refusal below could come from a malformed certificate.
    SCOPED_TRACE("the session is sound while its certificate is not revoked");
    Folder folder;
    folder.switch_on();
    folder.store();
    folder.keys_file(record(1, signed_list(1, {}, kNow), {cert}));
    lan_mount::LanSlot slot;
    ASSERT_EQ(arm(slot, folder), MountState::on);
    EXPECT_EQ(lan_mount::keys_status(slot)["sessions"], 1);
  }
  Folder folder;
  folder.switch_on();
  folder.store();
  auto r = record(1, signed_list(1, {}, kNow), {cert});
  const Json revoking = signed_list(2, {cert_id}, kNow);
  // List, seq and the ids revoked at rotation are changed together so that the record agrees with
  // itself. Were revocation_seq left at 1, the mismatch with the list's seq 2 would already give
  // keys_rejected, and the test would say nothing about the session.
  r.revocations = revoking;
  r.revocation_seq = 2;
  r.revoked_at_rotation = {cert_id};
  folder.keys_file(r);
  lan_mount::LanSlot slot;
  EXPECT_EQ(arm(slot, folder), MountState::keys_rejected);
}

TEST(LanMountArm, a_store_that_could_not_undo_a_write_is_recovered_by_arming) {
  Folder folder;
  folder.ready();
  lan_mount::LanSlot slot;
  ASSERT_EQ(arm(slot, folder), MountState::on);
  const auto state = slot.state();
  {
    // Every write and every cut-back fails: the store enters its failed state.
    testing_support::LoggingOps failing([](long, const std::string& op, const fs::path&, std::string_view,
                                           int) -> std::optional<long> {
      // Failing write alone would leave the store able to cut the log back to its earlier length.
      // Truncate has to fail too before the store counts as failed. Other calls get no forced
      // result.
      if (op == "write" || op == "truncate") return -EIO;
      return std::nullopt;
    });
    auto* before = lan_store::LanStore::ops().use(&failing);
    auto held = state->lock_store_slot();
    ASSERT_TRUE(held);
    // The nonce must be refused when it could not be recorded, so the caller sees false and not a
    // success that the log does not hold.
    EXPECT_FALSE((*held)->store.use_nonce(std::string(32, 'a'), "d", kNow, kNow + 1));
    EXPECT_TRUE((*held)->store.failed());
    // The replacement is a local object installed by pointer, so the former one must be put back
    // before this block ends. The block also ends the store lock before arm() runs again.
    lan_store::LanStore::ops().use(before);
  }
  // The settings, identity and keys are unchanged, yet arming must not settle for the store it
  // already has: a failed one has to be brought back to a working state.
  ASSERT_EQ(arm(slot, folder), MountState::on);
  auto held = state->lock_store_slot();
  ASSERT_TRUE(held);
  EXPECT_FALSE((*held)->store.failed());
  // Uses a different nonce from the failed attempt, so the result shows that writing works again
  // and does not depend on whether the first nonce left a trace.
  EXPECT_TRUE((*held)->store.use_nonce(std::string(32, 'b'), "d", kNow, kNow + 1));
}

}  // namespace
}  // namespace lan_mount_test
