// Offering revocation lists to the slot, the choice of the newest list, and
// the status the owner's screen shows of the list and the keys.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "doc_fixture.h"
#include "lan/lan_handler.h"
#include "lan/lan_mount.h"
#include "slot_fixture.h"

namespace lan_revocation_test {
namespace {

namespace fs = std::filesystem;
using lan_doc_fixture::kNow;
using lan_doc_fixture::signed_list;
using lan_mount::MountState;
using slot_fixture::Folder;
using slot_fixture::read_text;
using slot_fixture::record;
using slot_fixture::write_text;

// The list dates are signed milliseconds while the slot calls take an unsigned clock, so the cast
// is made once here. Offers made at kAt see the armed list at age 0.
constexpr auto kAt = static_cast<std::uint64_t>(kNow);
// The three ids have the 64-character length of a certificate id and differ in the last digit
// alone, which also puts a, b and c in ascending order.
const std::string kCertA = std::string(63, '0') + "a";
const std::string kCertB = std::string(63, '0') + "b";
const std::string kCertC = std::string(63, '0') + "c";

// An armed slot whose key record was rotated away from a and b under list
// seq 5 (prunedBefore 10), issued at kNow.
struct Armed {
  // Declared before the slot, so the folder is destroyed after it and outlives the slot that was
  // armed from it.
  Folder folder;
  lan_mount::LanSlot slot;
  Json list;
  Armed() {
    // The switch, the store identity and the key record must be on disk before arm_from_disk runs,
    // because arming reads them from the folder. Once it returns, the revocation file exists too:
    // later tests read its text and its write time.
    folder.switch_on();
    folder.store();
    list = signed_list(5, {kCertA, kCertB}, kNow, 10);
    folder.keys_file(record(1, list));
    // The ASSERT macros need a function that can return, which a constructor is not. The exception
    // makes gtest fail the test instead of letting it run against an unarmed slot.
    if (lan_mount::arm_from_disk(slot, folder.dir(), kAt) != MountState::on) throw std::runtime_error("arming");
  }
  // Both the slot and the folder's keys go in, so one call can change the verifier in memory and
  // the file. The tests below therefore check the two separately.
  Json offer(const Json& list_offered, std::uint64_t now = kAt) {
    return lan_mount::update_revocation(slot, folder.keys(), list_offered, now);
  }
};

// A list with seq 6, ids a and b, date kNow and prune mark 10 would be acceptable. Each signed
// case departs from it in one point, so the word it gets can be tied to a single rule.
TEST(LanRevocationUpdate, each_list_that_may_not_replace_the_one_in_force_is_refused_with_its_word) {
  const struct {
    const char* name;
    Json offered;
    const char* error;
  } kCases[] = {
      {"not an object", Json("list"), "shape"},
      {"an eighth key",
       [] {
         // The extra key is added after signing, and the expected word is still "shape", not
         // "signature": a list of the wrong form is refused for its form.
         Json l = signed_list(6, {kCertA, kCertB}, kNow, 10);
         l["x"] = 1;
         return l;
       }(),
       "shape"},
      {"signed for another store", signed_list(6, {kCertA, kCertB}, kNow, 10, std::string(64, 'b')), "other-store"},
      {"signed by another key",
       signed_list(6, {kCertA, kCertB}, kNow, 10, lan_doc_fixture::store_id(), lan_doc_fixture::device_key()),
       "signature"},
      {"a higher seq dated earlier", signed_list(6, {kCertA, kCertB}, kNow - 1, 10), "rollback"},
      {"a lower prune mark", signed_list(6, {kCertA, kCertB}, kNow, 9), "rollback"},
      {"an id dropped under the same prune mark", signed_list(6, {kCertA}, kNow, 10), "shrunk"},
      {"dated more than 30 s ahead", signed_list(6, {kCertA, kCertB}, kNow + 30'001, 10), "not-yet"},
      {"a device the data key was not rotated away from", signed_list(6, {kCertA, kCertB, kCertC}, kNow, 10),
       "rotation-required"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // A fresh slot and folder per case, because a refusal leaves its traces in the revocation
    // metadata and would colour the next case.
    Armed armed;
    const std::string file_before = read_text(armed.folder.file(lan_mount::kRevocationFile));
    const Json answer = armed.offer(c.offered);
    EXPECT_EQ(answer["ok"], false);
    EXPECT_EQ(answer["error"], c.error);
    // A refusal still reports the state of the list in force, so the caller can show it, but it
    // has no keys part since nothing about the keys was touched.
    EXPECT_TRUE(answer.contains("revocation"));
    EXPECT_FALSE(answer.contains("keys"));
    EXPECT_EQ(read_text(armed.folder.file(lan_mount::kRevocationFile)), file_before);
    EXPECT_EQ(armed.slot.state()->auth()->revocation, armed.list);
    const auto rev = armed.slot.rev_meta();
    EXPECT_EQ(rev.last_result, "failed");
    EXPECT_EQ(rev.last_error, c.error);
    EXPECT_EQ(rev.last_try_at, kAt);
    // The metadata keeps two things apart: the last try, now failed with its word and time, and
    // the list in force, still seq 5. Arming is not counted as a successful refresh, so last_ok_at
    // is empty.
    EXPECT_EQ(rev.seq, 5U);
    EXPECT_FALSE(rev.last_ok_at);
  }
}

// The seq is compared before the rotation rule. The offered seq 5 list names c, which at seq 6 is
// refused as "rotation-required", but here it is merely not newer than seq 5 and the answer is ok
// with changed false.
TEST(LanRevocationUpdate, a_list_that_is_not_newer_changes_nothing) {
  Armed armed;
  const auto file = armed.folder.file(lan_mount::kRevocationFile);
  const auto written = fs::last_write_time(file);
  const auto inode = fs::hard_link_count(file);
  for (const Json& offered : {armed.list, signed_list(5, {kCertA, kCertB, kCertC}, kNow, 10),
                              signed_list(4, {}, kNow, 0)}) {
    const Json answer = armed.offer(offered);
    EXPECT_EQ(answer["ok"], true);
    EXPECT_EQ(answer["changed"], false);
    EXPECT_FALSE(answer.contains("keys"));
  }
  // An equal write time shows that the file was not even rewritten with the same content.
  EXPECT_EQ(fs::last_write_time(file), written);
  EXPECT_EQ(fs::hard_link_count(file), inode);
  EXPECT_EQ(armed.slot.rev_meta().last_result, "kept-current");
  EXPECT_FALSE(armed.slot.rev_meta().last_error);
}

TEST(LanRevocationUpdate, a_newer_list_goes_to_the_file_and_the_armed_verifier) {
  Armed armed;
  // A prune mark that rose may drop ids.
  const Json newer = signed_list(6, {kCertA}, kNow + 1'000, 11);
  // The clock is set 1,000 ms after the list's own date, so the checks below can tell issued_at
  // (kAt + 1,000) from last_ok_at (kAt + 2,000).
  const Json answer = armed.offer(newer, kAt + 2'000);
  EXPECT_EQ(answer["ok"], true);
  EXPECT_EQ(answer["changed"], true);
  EXPECT_EQ(answer["revocation"]["seq"], 6);
  EXPECT_EQ(answer["revocation"]["issuedAt"], kNow + 1'000);
  EXPECT_EQ(answer["keys"]["present"], true);
  // The gate stays open because the new list names only a, and the key record was already rotated
  // away from a and b.
  EXPECT_EQ(answer["keys"]["gate"], "ok");
  EXPECT_EQ(armed.folder.keys().revocation_list(), newer);
  EXPECT_EQ(armed.slot.state()->auth()->revocation, newer);
  const auto rev = armed.slot.rev_meta();
  EXPECT_EQ(rev.seq, 6U);
  EXPECT_EQ(rev.issued_at, kAt + 1'000);
  EXPECT_EQ(rev.last_ok_at, kAt + 2'000);
  EXPECT_EQ(rev.last_result, "updated");
  EXPECT_FALSE(rev.last_error);
  // The old list can never come back.
  EXPECT_EQ(armed.offer(armed.list)["changed"], false);
  EXPECT_EQ(armed.slot.state()->auth()->revocation, newer);
}

TEST(LanRevocationUpdate, without_a_server_state_only_the_file_changes) {
  Folder folder;
  folder.store();
  lan_mount::LanSlot slot;
  {
    SCOPED_TRACE("no keys.json: the rotation test is skipped");
    const Json first = signed_list(1, {kCertA}, kNow);
    const Json answer = lan_mount::update_revocation(slot, folder.keys(), first, kAt);
    EXPECT_EQ(answer["ok"], true);
    EXPECT_EQ(answer["changed"], true);
    // With no server state the answer still has a keys part, which says that no keys are present;
    // the slot stays unarmed afterwards.
    EXPECT_EQ(answer["keys"], (Json{{"present", false}, {"lastError", nullptr}}));
    EXPECT_EQ(folder.keys().revocation_list(), first);
    EXPECT_FALSE(slot.state());
  }
  {
    SCOPED_TRACE("with keys.json the list must not name a device the key was not rotated from");
    // The rotation rule reads the key record from disk, so it holds without an armed verifier. The
    // record covers a: seq 2 naming a and b is refused, and seq 2 naming a alone goes through.
    folder.keys_file(record(1, signed_list(1, {kCertA}, kNow)));
    const Json answer = lan_mount::update_revocation(slot, folder.keys(), signed_list(2, {kCertA, kCertB}, kNow), kAt);
    EXPECT_EQ(answer["error"], "rotation-required");
    EXPECT_EQ(lan_mount::update_revocation(slot, folder.keys(), signed_list(2, {kCertA}, kNow), kAt)["changed"], true);
  }
}

TEST(LanRevocationUpdate, without_a_store_identity_nothing_is_offered) {
  lan_mount::LanSlot slot;
  {
    Folder folder;
    // The offered list is the same in both blocks, so the word depends on the store file alone:
    // absent gives "no-store", present but without an identity gives "bad-store".
    EXPECT_EQ(lan_mount::update_revocation(slot, folder.keys(), signed_list(1, {}, kNow), kAt)["error"], "no-store");
  }
  {
    Folder folder;
    write_text(folder.file(lan_mount::kStoreFile), "{}");
    EXPECT_EQ(lan_mount::update_revocation(slot, folder.keys(), signed_list(1, {}, kNow), kAt)["error"], "bad-store");
  }
}

TEST(LanRevocationUpdate, a_list_that_cannot_be_saved_stays_out) {
  Armed armed;
  // A folder in place of the file: the rename over it fails.
  fs::remove(armed.folder.file(lan_mount::kRevocationFile));
  // The child "x" keeps the folder from being empty, so no platform's rename can quietly replace
  // it.
  fs::create_directories(armed.folder.file(lan_mount::kRevocationFile) / "x");
  const Json answer = armed.offer(signed_list(6, {kCertA, kCertB}, kNow, 10));
  EXPECT_EQ(answer["ok"], false);
  EXPECT_EQ(answer["error"], "save-failed");
  // A list that could not be written must not take force in memory either, or the verifier would
  // hold a list that is lost at the next start.
  EXPECT_EQ(armed.slot.state()->auth()->revocation, armed.list);
  EXPECT_EQ(armed.slot.rev_meta().seq, 5U);
}

TEST(LanRevocationNewest, the_newest_acceptable_list_of_the_three_places_wins) {
  Armed armed;
  const lan_mount::StoreIdentity identity{lan_doc_fixture::store_id(), lan_doc_fixture::store_key().pub};
  // The three places are the slot, the revocation file and the optional extra argument. With no
  // extra, the slot and the file offer nothing newer than seq 5.
  EXPECT_EQ(lan_mount::newest_list(armed.slot, armed.folder.keys(), identity, std::nullopt), armed.list);
  const Json extra = signed_list(7, {kCertA, kCertB}, kNow, 10);
  EXPECT_EQ(lan_mount::newest_list(armed.slot, armed.folder.keys(), identity, extra), extra);
  // An extra list that would take ids back is passed over.
  EXPECT_EQ(lan_mount::newest_list(armed.slot, armed.folder.keys(), identity, signed_list(8, {kCertA}, kNow, 10)),
            armed.list);
  const Json in_file = signed_list(6, {kCertA, kCertB}, kNow, 10);
  // Only the file is changed and the slot is not armed again, so seq 6 can win solely because the
  // file is read at the time of the call.
  armed.folder.list_file(in_file);
  EXPECT_EQ(lan_mount::newest_list(armed.slot, armed.folder.keys(), identity, std::nullopt), in_file);
  lan_mount::LanSlot empty;
  Folder bare;
  EXPECT_FALSE(lan_mount::newest_list(empty, bare.keys(), identity, std::nullopt));
}

TEST(LanStatusRevocation, the_list_in_force_is_judged_against_the_desk_clock) {
  {
    SCOPED_TRACE("no list");
    lan_mount::LanSlot slot;
    // Without a list the status fails closed: stale and rejectsAll are both true, while every
    // value that would come from a list is null.
    const Json s = lan_mount::revocation_status(slot, kAt);
    EXPECT_EQ(s, (Json{{"present", false},
                       {"seq", nullptr},
                       {"issuedAt", nullptr},
                       {"refreshBy", nullptr},
                       {"ageMs", nullptr},
                       {"stale", true},
                       {"rejectsAll", true},
                       {"lastTryAt", nullptr},
                       {"lastOkAt", nullptr},
                       {"lastResult", nullptr},
                       {"lastError", nullptr},
                       {"autoRefresh", false},
                       {"say", "기기 확인 목록이 없어 모든 기기를 막고 있어요. 「기기 연결」에서 목록을 새로 만들어 "
                               "주세요."}}));
  }
  // The limits are inclusive. An age of 86,400,000 ms is still fresh and one millisecond more
  // blocks all devices. A date 30 s ahead is tolerated; 40 s ahead blocks all, yet does not count
  // as stale, so the two flags must stay separate.
  const struct {
    const char* name;
    std::int64_t offset;  // now minus issuedAt
    bool stale;
    bool rejects_all;
    const char* say;
  } kCases[] = {
      {"fresh", 1'000, false, false, "기기 확인 목록이 최신이에요."},
      {"one day exactly", 86'400'000, false, false, "기기 확인 목록이 최신이에요."},
      {"a day and a millisecond",
       86'400'001, true, true, "기기 확인 목록이 하루가 지나 모든 기기를 막고 있어요. 이 컴퓨터에서 목록을 다시 확인해 주세요."},
      {"30 s ahead", -30'000, false, false, "기기 확인 목록이 최신이에요."},
      {"40 s ahead", -40'000, false, true,
       "기기 확인 목록이 하루가 지나 모든 기기를 막고 있어요. 이 컴퓨터에서 목록을 다시 확인해 주세요."},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    lan_mount::LanSlot slot;
    // The status is computed from the metadata alone, so setting seq and issued_at is enough and
    // no signed list is needed.
    slot.update_rev([](lan_mount::RevMeta& rev) {
      rev.seq = 4;
      rev.issued_at = kAt;
    });
    const Json s = lan_mount::revocation_status(slot, static_cast<std::uint64_t>(kNow + c.offset));
    EXPECT_EQ(s["present"], true);
    EXPECT_EQ(s["seq"], 4);
    EXPECT_EQ(s["issuedAt"], kNow);
    EXPECT_EQ(s["refreshBy"], kNow + 86'400'000);
    // The age is signed: a list dated 40 s ahead reports -40,000, not a huge unsigned number.
    EXPECT_EQ(s["ageMs"], c.offset);
    EXPECT_EQ(s["stale"], c.stale);
    EXPECT_EQ(s["rejectsAll"], c.rejects_all);
    EXPECT_EQ(s["say"], c.say);
  }
}

TEST(LanStatusKeys, the_keys_status_follows_the_verifier_in_force) {
  lan_mount::LanSlot slot;
  EXPECT_EQ(lan_mount::keys_status(slot), (Json{{"present", false}, {"lastError", nullptr}}));

  Armed armed;
  EXPECT_EQ(lan_mount::keys_status(armed.slot),
            (Json{{"present", true},
                  {"keyVersion", 1},
                  {"sessions", 0},
                  {"revocationSeq", 5},
                  {"gate", "ok"},
                  {"lastError", nullptr},
                  {"say", "기기별 열쇠가 철회 목록과 맞아요."}}));
  // A list revoking a device the key was not rotated away from closes the gate.
  armed.slot.state()->set_revocation(signed_list(6, {kCertA, kCertB, kCertC}, kNow, 10));
  // This list was set straight on the verifier. Offered through update_revocation it would have
  // been refused with the same word, so the gate is a second check, made on whatever list is in
  // force.
  const Json closed = lan_mount::keys_status(armed.slot);
  EXPECT_EQ(closed["gate"], "rotation-required");
  EXPECT_EQ(closed["say"],
            "끊은 기기가 있는데 데이터 열쇠를 아직 바꾸지 않아 자동 복사를 멈췄어요. 기기 연결 화면에서 열쇠를 바꿔 "
            "주세요.");
}

}  // namespace
}  // namespace lan_revocation_test
