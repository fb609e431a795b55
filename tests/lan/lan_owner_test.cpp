// The owner's yes and the store key: the signer against an independent ECDSA,
// the order of the sequence's refusals (lock, dialog, words, key), the lock
// that comes while the dialog is open, and the key erased after the plan.
#include "lan/lan_owner.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/hex.h"
#include "desktop/app_lock.h"
#include "support/oracle.h"
#include "support/testing.h"

namespace {

using identity::SeedFailure;
using testing_support::kLegalWords;

// The app lock is process-wide: every test leaves it open.
struct LockReset {
  // The destructor also runs when an ASSERT macro returns from the test early, so a failed case
  // cannot leave the lock shut for the tests that follow.
  ~LockReset() { app_lock::set_locked(false); }
};

// Callers here pass 64 hex digits, which fill the digest. The digest starts zeroed, so a shorter
// text would leave zeros at its end.
lan_cert::Digest digest_of(const std::string& hex_text) {
  const auto bytes = *hex::decode(hex_text);
  lan_cert::Digest d{};
  std::copy(bytes.begin(), bytes.end(), d.begin());
  return d;
}

// A scripted run of the sequence: what the dialog answers, what the words
// read answers, and what happened.
struct Sequence {
  // The defaults describe a run that succeeds: the owner says yes, nothing happens on the way and
  // the words are legal. A refusal case changes just one of them.
  bool dialog_says = true;
  std::function<void()> during_dialog = [] {};
  std::function<void()> during_words = [] {};
  std::expected<identity::Words, SeedFailure> words = identity::Words(kLegalWords, "가게");

  int dialogs = 0;
  int reads = 0;
  int plans = 0;
  std::string store_key;

  Result<std::string> go() {
    // Each callback counts its call before it does anything else, so the three counters show how
    // far the sequence came even when a step then refuses.
    return lan_pair::with_store_key_bundle(
        [this] {
          ++dialogs;
          during_dialog();
          return dialog_says;
        },
        [this]() -> std::expected<identity::Words, SeedFailure> {
          ++reads;
          during_words();
          return words;
        },
        [this](const lan_cert::Signer& signer) -> std::string {
          ++plans;
          // The hex signature becomes the plan's result. That lets a test compare the key behind
          // the signer without the sequence ever handing the key out.
          const auto sig = signer(digest_of(std::string(64, '1')));
          return sig ? hex::encode(*sig) : "failed";
        });
  }
};

TEST(LanOwnerSequence, each_refusal_stops_before_the_next_step) {
  LockReset reset;
  struct Case {
    const char* what;
    std::function<void(Sequence&)> setup;
    const char* error;  // the owner's sentence
    // Expected calls at the moment of refusal: 0, 0 means not even the dialog opened, 1, 0 that
    // the words were never read, 1, 1 that the sequence stopped after reading them.
    int dialogs, reads;
  };
  const Case cases[] = {
      {"locked before", [](Sequence&) { app_lock::set_locked(true); }, "지갑이 잠겨 있어요. 잠금을 푼 뒤 다시 해 주세요.",
       0, 0},
      {"cancel", [](Sequence& r) { r.dialog_says = false; }, "사장님이 서명을 허락하지 않았어요.", 1, 0},
      // Locked and unlocked again while the owner looked at the dialog.
      {"lock came and went in the dialog",
       [](Sequence& r) {
         // The lock is open again when the dialog answers yes, so a look at the present state
         // alone would let this run through. The refusal depends on noticing that a lock happened
         // in between.
         r.during_dialog = [] {
           app_lock::set_locked(true);
           app_lock::set_locked(false);
         };
       },
       "지갑이 잠겨 있어요. 잠금을 푼 뒤 다시 해 주세요.", 1, 0},
      {"locked while the words were read", [](Sequence& r) { r.during_words = [] { app_lock::set_locked(true); }; },
       "지갑이 잠겨 있어요. 잠금을 푼 뒤 다시 해 주세요.", 1, 1},
      {"wallet locked", [](Sequence& r) { r.words = std::unexpected(SeedFailure{SeedFailure::LOCKED}); },
       "[SEED_LOCKED] 지갑이 잠겨 있어 12단어를 읽을 수 없습니다. 「지갑 열기」를 눌러 주세요.", 1, 1},
      {"no seed from the words", [](Sequence& r) { r.words = identity::Words("only three words", ""); },
       "가게 열쇠를 만들지 못했어요.", 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // An earlier row may have left the lock shut. It is opened before the setup, not after,
    // because the first row's setup shuts it on purpose.
    app_lock::set_locked(false);
    Sequence run;
    c.setup(run);
    const auto answer = run.go();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), c.error);
    EXPECT_EQ(run.dialogs, c.dialogs);
    EXPECT_EQ(run.reads, c.reads);
    // Holds for every row: a refused run never gives the plan a signer.
    EXPECT_EQ(run.plans, 0);
  }
}

TEST(LanOwnerSequence, the_plan_signs_with_the_store_key_of_the_words_and_the_key_is_erased_after) {
  LockReset reset;
  std::vector<std::array<std::uint8_t, 32>> released;
  // The observer holds a reference to the local vector and copies the bytes out, since the span
  // only borrows them. It is a static hook, so it outlives this test unless it is removed.
  lan_owner::StoreSigner::observe_release_for_tests([&](std::span<const std::uint8_t, 32> key) {
    released.emplace_back();
    std::copy(key.begin(), key.end(), released.back().begin());
  });
  Sequence run;
  const auto answer = run.go();
  // Removed before the first ASSERT: a failing one returns at once and would leave the hook
  // pointing at a vector that no longer exists.
  lan_owner::StoreSigner::observe_release_for_tests(nullptr);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(run.plans, 1);

  // RFC 6979 is deterministic: the desk's other store signer gives the same bytes.
  const auto secret = storesign::store_secret(kLegalWords, "가게");
  EXPECT_EQ(*answer, *storesign::sign_compact_hex(secret->span(), digest_of(std::string(64, '1'))));

  // Exactly one release is expected for one run; a key released twice, or not at all, fails here.
  ASSERT_EQ(released.size(), 1u);
  std::array<std::uint8_t, 32> ones{};
  ones.fill(0x01);
  // The bytes seen at release must all be 0x01, so a key still holding the store secret at that
  // moment fails the comparison.
  EXPECT_EQ(released[0], ones);
}

TEST(LanOwnerSignerOracleIntegration, signs_exactly_as_an_independent_rfc6979_signer) {
  const auto secret = storesign::store_secret(kLegalWords, "가게");
  ASSERT_TRUE(secret);
  const std::string sk = hex::encode(secret->span());
  auto signer = lan_owner::StoreSigner::make(identity::Key(*secret));
  ASSERT_TRUE(signer);
  // The row of f digits is larger than the group order, so the signer has to reduce it as the
  // standard says. The last row has 31 leading zero bytes, which shows that the digest keeps its
  // full width.
  const std::vector<std::string> digests = {
      std::string(64, '0'), std::string(64, 'f'), "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08",
      "00000000000000000000000000000000000000000000000000000000000000ff"};
  Json sign = Json::array();
  for (const auto& d : digests)
    sign.push_back({{"sk", sk}, {"msg", d}});
  // One oracle run returns both the public key and the signatures, in the order of the digests, so
  // the loop can compare by index.
  const Json want = oracle::run("ecdsa.mjs", {{"sign", sign}, {"pubkey", Json::array({sk})}});
  EXPECT_EQ(signer->public_key_hex(), want["pubkey"][0]);
  const auto as_signer = signer->as_signer();
  for (std::size_t i = 0; i < digests.size(); ++i) {
    const auto sig = as_signer(digest_of(digests[i]));
    ASSERT_TRUE(sig);
    EXPECT_EQ(hex::encode(*sig), want["sign"][i]) << digests[i];
  }
}

TEST(LanOwnerSigner, refuses_bytes_that_are_no_secret_key) {
  identity::Key zero;
  // A refusal is a null pointer, so a caller has to test the result before asking for as_signer().
  EXPECT_EQ(lan_owner::StoreSigner::make(std::move(zero)), nullptr);
  identity::Key order;
  // The group order itself is not below the order.
  const auto n = *hex::decode("fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141");
  std::copy(n.begin(), n.end(), order.bytes.begin());
  EXPECT_EQ(lan_owner::StoreSigner::make(std::move(order)), nullptr);
}

TEST(LanOwnerDialog, shows_the_title_and_the_body_with_the_closing_line) {
  std::string title, text;
  // The title reaches the dialog unchanged, while the body gains a blank line and the closing
  // sentence. The result is the dialog's own answer, both for yes and for no.
  const bool yes = lan_mount::owner_confirm(
      [&](std::string_view t, std::string_view m) {
        title = t;
        text = m;
        return true;
      },
      "새 기기 연결 확인", "새 기기 「폰」 연결 허락 (확인 번호 012345) — 서명 2번을 한 번에 해요");
  EXPECT_TRUE(yes);
  EXPECT_EQ(title, "새 기기 연결 확인");
  EXPECT_EQ(text, "새 기기 「폰」 연결 허락 (확인 번호 012345) — 서명 2번을 한 번에 해요\n\n맞으면 「확인」을 눌러 주세요.");
  EXPECT_FALSE(lan_mount::owner_confirm([](std::string_view, std::string_view) { return false; }, "t", "b"));
}

TEST(AppLockEpoch, a_lock_at_any_moment_since_the_epoch_counts) {
  LockReset reset;
  app_lock::set_locked(false);
  const auto first = app_lock::unlocked_epoch();
  EXPECT_TRUE(first.unlocked);
  EXPECT_TRUE(app_lock::still_unlocked(first.epoch));
  app_lock::set_locked(true);
  EXPECT_FALSE(app_lock::unlocked_epoch().unlocked);
  EXPECT_FALSE(app_lock::still_unlocked(first.epoch));
  app_lock::set_locked(false);
  // The lock is open again, yet the old epoch stays invalid. Work begun before a lock must take a
  // new epoch and cannot carry on with the one it holds.
  EXPECT_FALSE(app_lock::still_unlocked(first.epoch));
  const auto second = app_lock::unlocked_epoch();
  EXPECT_TRUE(app_lock::still_unlocked(second.epoch));
  // Unlocking again is no lock event.
  app_lock::set_locked(false);
  EXPECT_TRUE(app_lock::still_unlocked(second.epoch));
}

}  // namespace
