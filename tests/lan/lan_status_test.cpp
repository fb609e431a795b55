// The owner's LAN status commands: setting the store identity from the
// wallet's words (through a stand-in for the node), the status answer, and
// the list update through the command table.
#include "lan/lan_status.h"

#include <atomic>
#include <string>

#include <gtest/gtest.h>

#include "common/digest.h"
#include "common/hex.h"
#include "desktop/app_lock.h"
#include "doc_fixture.h"
#include "lan/lan_handler.h"
#include "shell/lib.h"
#include "slot_fixture.h"
#include "support/command.h"
#include "support/oracle.h"
#include "support/testing.h"

namespace lan_status_test {
namespace {

namespace fs = std::filesystem;
using identity::SeedFailure;
using lan_doc_fixture::kNow;
using slot_fixture::Folder;
using slot_fixture::read_text;

const std::string kStoreId = lan_doc_fixture::store_id();

// Clears the process-wide lock on each way out, including the early return of a failed ASSERT, so
// later tests do not start locked.
struct Unlock {
  ~Unlock() { app_lock::set_locked(false); }
};

// Words as the node would give them, counting the asks.
struct FakeWords {
  // Shared, so the copy captured by source() counts on the same number the test reads afterwards.
  std::shared_ptr<std::atomic<int>> asked = std::make_shared<std::atomic<int>>(0);
  std::string words = testing_support::kLegalWords;
  std::string passphrase = "가게";
  std::optional<SeedFailure> failure;

  // Words, passphrase and failure are copied when source() is called, so later changes to the
  // struct have no effect. A coroutine lambda's captures live in the closure, not in the
  // coroutine's frame, so the closure must last until the task ends.
  lan_status::WordsSource source() const {
    return [asked = asked, w = words, p = passphrase,
            f = failure]() -> rt::Task<std::expected<identity::Words, SeedFailure>> {
      // Counted before the failure is looked at, so a refused read counts as an ask too.
      asked->fetch_add(1);
      if (f) co_return std::unexpected(*f);
      co_return identity::Words(w, p);
    };
  }
};

// Blocks until the task is done. The temporary source lives to the end of this full expression,
// and so through the whole run.
Result<Json> store_set(const std::string& id, const Folder& folder, const FakeWords& words) {
  return rt::block(lan_status::store_set(id, folder.dir(), words.source()));
}

TEST(LanStoreSet, a_store_id_of_the_wrong_shape_is_refused_before_the_node_is_asked) {
  // Each id breaks the shape in its own way: upper case, one character short, one too long, the
  // right length with a letter that is not hex, and empty.
  for (const std::string& id : {std::string(64, 'A'), std::string(63, 'a'), std::string(65, 'a'),
                                std::string(63, 'a') + "g", std::string()}) {
    Folder folder;
    FakeWords words;
    const auto answer = store_set(id, folder, words);
    ASSERT_FALSE(answer) << id;
    EXPECT_EQ(answer.error(), "가게 번호 모양이 맞지 않아요.");
    // Zero asks proves the order: the shape is checked before the wallet's words are read.
    EXPECT_EQ(words.asked->load(), 0);
    EXPECT_FALSE(fs::exists(folder.file(lan_mount::kStoreFile)));
  }
}

TEST(LanStoreSet, the_app_lock_refuses_even_a_valid_store_id) {
  Unlock unlock;
  app_lock::set_locked(true);
  Folder folder;
  FakeWords words;
  // The id has a valid shape, so the lock is the only reason left to refuse.
  const auto answer = store_set(kStoreId, folder, words);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "지갑이 잠겨 있어요. 잠금을 푼 뒤 다시 해 주세요.");
  EXPECT_EQ(words.asked->load(), 0);
}

TEST(LanStoreSet, a_failed_words_read_answers_its_marked_sentence_and_keeps_the_old_file) {
  Folder folder;
  folder.store();
  // Read once before the refusals and compared once after them, so a write by any of the four
  // calls would have to restore the same bytes to go unnoticed.
  const std::string before = read_text(folder.file(lan_mount::kStoreFile));
  const struct {
    SeedFailure::Case which;
    const char* text;
  } kCases[] = {
      {SeedFailure::UNAVAILABLE,
       "[SEED_UNAVAILABLE] RVN 노드에 연결하지 못했습니다. 「이 컴퓨터 → RVN 노드」에서 켜져 있는지 확인해 주세요."},
      {SeedFailure::LOCKED, "[SEED_LOCKED] 지갑이 잠겨 있어 12단어를 읽을 수 없습니다. 「지갑 열기」를 눌러 주세요."},
      {SeedFailure::OTHER,
       "[SEED_OTHER] 12단어를 확인하지 못했습니다. 노드가 바쁘거나 지갑 조회에 문제가 있을 수 있습니다. 잠시 뒤 다시 "
       "시도해 주세요."},
  };
  for (const auto& c : kCases) {
    FakeWords words;
    words.failure = SeedFailure{c.which};
    // Sixty-four times "e" passes the shape check, so the call gets as far as the words.
    const auto answer = store_set(std::string(64, 'e'), folder, words);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), c.text);
  }
  FakeWords few;
  // Here the read succeeds but three words are no valid BIP-39 phrase, so it is the key derivation
  // that fails, with a sentence that has no marker.
  few.words = "legal winner thank";
  const auto answer = store_set(std::string(64, 'e'), folder, few);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "가게 열쇠를 만들지 못했어요.");
  EXPECT_EQ(read_text(folder.file(lan_mount::kStoreFile)), before);
}

TEST(LanStoreSet, the_words_are_wiped_whatever_the_derivation_gives) {
  // Two words make the derivation fail; the full phrase is the one the other tests derive a key
  // from. Both ways out must wipe.
  for (const std::string& given : {std::string("legal winner"), std::string(testing_support::kLegalWords)}) {
    // Copies, because the call empties the strings it is handed.
    std::string words = given;
    std::string pass = "가게";
    (void)lan_status::store_identity_from_words(words, pass, kStoreId);
    EXPECT_TRUE(words.empty());
    EXPECT_TRUE(pass.empty());
  }
}

TEST(LanStoreSetOracleIntegration, the_store_key_of_the_words_is_saved_and_its_fingerprint_answered) {
  // The store path's key by @scure/bip39 and @scure/bip32, its public key by @noble/curves.
  const Json seeds = oracle::run("keys.mjs", {{"seeds", Json::array({{{"words", testing_support::kLegalWords},
                                                                       {"passphrase", "가게"},
                                                                       {"raw", true}}})}});
  // The expected key comes from a separate implementation, so a mistake in our own derivation
  // cannot confirm itself.
  const std::string sk = oracle::run(
      "keys.mjs", {{"derive", Json::array({{{"seed", seeds["seeds"][0]}, {"path", "m/44'/175'/7'/1'/0'"}}})}})["derive"][0];
  // Nothing is signed here; the script is run only to turn the secret into its public key.
  const std::string pub = oracle::run("ecdsa.mjs", {{"sign", Json::array()}, {"pubkey", Json::array({sk})}})["pubkey"][0];

  Folder folder;
  FakeWords words;
  const auto answer = store_set(kStoreId, folder, words);
  ASSERT_TRUE(answer) << answer.error();
  // The fingerprint is the SHA-256 of the decoded key bytes, not of the hex text.
  EXPECT_EQ(*answer, (Json{{"storeId", kStoreId}, {"fingerprint", hex::encode(digest::sha256(*hex::decode(pub)))}}));
  EXPECT_FALSE(answer->contains("storeKey"));
  // Compared byte for byte: field order, two-space indent and the missing final newline are all
  // part of what is checked.
  EXPECT_EQ(read_text(folder.file(lan_mount::kStoreFile)),
            "{\n  \"v\": 1,\n  \"storeId\": \"" + kStoreId + "\",\n  \"storeKey\": \"" + pub + "\"\n}");
  const auto identity = folder.keys().store_identity();
  ASSERT_TRUE(identity);
  EXPECT_EQ(identity->store_key, pub);
}

TEST(LanSyncStatus, the_status_answer_before_and_after_arming) {
  lan_mount::LanSlot slot;
  const Json before = lan_status::sync_status(slot, static_cast<std::uint64_t>(kNow));
  EXPECT_EQ(before["state"], "off");
  EXPECT_EQ(before["on"], false);
  EXPECT_EQ(before["say"], "같은 와이파이 자동 복사가 꺼져 있어요.");
  EXPECT_EQ(before["revocation"]["present"], false);
  // With no list at all the status counts as stale and rejects everyone, so a missing list never
  // reads as "nobody is revoked".
  EXPECT_EQ(before["revocation"]["stale"], true);
  EXPECT_EQ(before["revocation"]["rejectsAll"], true);
  // Comparing the whole object also checks that lastError is there as null and that no further
  // field is.
  EXPECT_EQ(before["keys"], (Json{{"present", false}, {"lastError", nullptr}}));
  std::vector<std::string> keys;
  for (const auto& [k, v] : before.items())
    keys.push_back(k);
  // Lookups by name cannot see order, so the names are collected in turn; a renamed, added or
  // moved field fails here.
  EXPECT_EQ(keys, (std::vector<std::string>{"state", "on", "say", "revocation", "keys"}));

  Folder folder;
  folder.ready();
  ASSERT_EQ(lan_mount::arm_from_disk(slot, folder.dir(), static_cast<std::uint64_t>(kNow)), lan_mount::MountState::on);
  // Asked one millisecond after arming, so ageMs must come out as 1 and a constant zero would
  // fail.
  const Json on = lan_status::sync_status(slot, static_cast<std::uint64_t>(kNow + 1));
  EXPECT_EQ(on["state"], "on");
  EXPECT_EQ(on["on"], true);
  EXPECT_EQ(on["say"], "같은 와이파이의 내 기기와 자동으로 복사하고 있어요.");
  EXPECT_EQ(on["revocation"]["ageMs"], 1);
  EXPECT_EQ(on["keys"]["present"], true);
  // Disarmed, the state stays, and so does "present".
  slot.disarm();
  EXPECT_EQ(lan_status::sync_status(slot, static_cast<std::uint64_t>(kNow))["keys"]["present"], true);
}

TEST(LanStatusCommands, the_commands_read_the_phone_servers_slot) {
  // Declared before the guard, so on the way out the environment is put back first and the folder
  // deleted after.
  testing_support::TempDir home;
  testing_support::EnvGuard env("ZULTO_VEZAV_HOME", home.path().string());
  auto slot = std::make_shared<lan_mount::LanSlot>();
  lib::Table table;
  // The commands get the very slot the test holds, so the test can look at what they did to it.
  lan_status::register_commands(table, [slot] { return slot; });

  const auto status = testing_support::command(table, "lan_sync_status");
  ASSERT_TRUE(status);
  EXPECT_EQ((*status)["state"], "off");

  // No store identity yet: the update answers its word, never an error text.
  const auto update = testing_support::command(table, "lan_revocation_update", {{"list", "not a list"}});
  // The command itself succeeds; the refusal is inside its answer. The list sent is malformed too,
  // yet the word is "no-store", so the store identity is checked first.
  ASSERT_TRUE(update);
  EXPECT_EQ((*update)["ok"], false);
  EXPECT_EQ((*update)["error"], "no-store");
  // Even a refused update leaves the time of its attempt in the slot.
  EXPECT_TRUE(slot->rev_meta().last_try_at);

  // Opens the same folder the commands use under the home set above, so the identity saved here is
  // the one they find.
  const lan_mount::FileLanKeys keys(home.path() / "lan");
  ASSERT_TRUE(keys.save_store_identity({kStoreId, lan_doc_fixture::store_key().pub}));
  // The commands take no time argument, so this list is stamped with the real clock instead of
  // kNow.
  const Json list = lan_doc_fixture::signed_list(1, {}, static_cast<std::int64_t>(lan_mount::wall_ms()));
  const auto taken = testing_support::command(table, "lan_revocation_update", {{"list", list}});
  ASSERT_TRUE(taken);
  EXPECT_EQ((*taken)["changed"], true);
  EXPECT_EQ(keys.revocation_list(), list);
  // The same field was true with no list; taking a valid one turns it round.
  EXPECT_EQ(testing_support::command(table, "lan_sync_status")->at("revocation")["rejectsAll"], false);

  const auto bad = testing_support::command(table, "lan_store_set", {{"storeId", "ABC"}});
  // Here a bad argument is an error of the command, unlike the list update, which reports its
  // refusal in the answer.
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "가게 번호 모양이 맞지 않아요.");
}

}  // namespace
}  // namespace lan_status_test
