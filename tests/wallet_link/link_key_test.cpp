/*
 * Checks under which name a data folder's link key is filed in the keyring, and how the text
 * stored there becomes a key again. The name depends on the folder's path alone, so its tests
 * compare it with a hash worked out here and touch no keyring. The others use one private keyring
 * for the whole suite and a temporary folder for each test, which gives each test a key of its
 * own. Tests that lock the keyring open it again before they look at what it kept, and TearDown
 * does so for a test that stopped early. The case without any keyring runs in a child process.
 */
#include "wallet_link/link_key.h"

#include <array>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <sys/wait.h>

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include "common/keyring.h"
#include "support/private_keyring.h"
#include "support/testing.h"

namespace {

namespace fs = std::filesystem;
using testing_support::EnvGuard;
using testing_support::PrivateKeyring;
using testing_support::TempDir;

// The owner's sentences, as the link key's failure table words them.
const std::string kUnreadable = "보안 저장소에서 연결 열쇠를 읽지 못했어요.";
// For stored text that is not 64 hex digits.
const std::string kBrokenText = "연결 열쇠가 깨졌어요. 연결을 끊고 다시 연결해 주세요.";
// For 64 proper hex digits whose number can't be a secret key, such as zero.
const std::string kBrokenValue = "연결 열쇠가 깨졌어요.";

// Computed here with OpenSSL directly, so the expected names don't lean on the code under test.
std::string sha256_hex(const std::string& text) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> d{};
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), d.data());
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : d) {
    // The high four bits come first: the byte 0xa7 is written as "a7".
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

std::string expected_service(const std::string& path_text) {
  // Sixteen hex digits are the first 8 bytes of the hash, enough to keep folders apart in a short
  // name.
  return "kr.sablewick.wallet-link." + sha256_hex(path_text).substr(0, 16);
}

std::string hex_of(const wallet_link::Secret& key) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (auto b : key.bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

// Changes only the letters a to f, so "7c1f" becomes "7C1F" and the number it spells stays the
// same.
std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// ---------------------------------------------------------------------------
// The service name: pure, no keyring needed.

TEST(LinkKeyService, names_the_canonical_folder_so_a_symlink_shares_it_and_two_folders_do_not) {
  TempDir tmp;
  fs::create_directories(tmp / "one");
  fs::create_directories(tmp / "two");
  fs::create_symlink(tmp / "one", tmp / "link");
  // The expected name is built from the resolved path, because the temporary folder may itself lie
  // behind a symlink.
  const std::string one = fs::canonical(tmp / "one").string();

  const std::string service = wallet_link::keystore::service_for(tmp / "one");
  EXPECT_EQ(service, expected_service(one));
  EXPECT_EQ(wallet_link::keystore::service_for(tmp / "link"), service);
  // A detour through ".." is a different text for the same folder and must not lead to a second
  // key.
  EXPECT_EQ(wallet_link::keystore::service_for(tmp / "one" / ".." / "one"), service);
  EXPECT_NE(wallet_link::keystore::service_for(tmp / "two"), service);
}

TEST(LinkKeyService, takes_a_missing_folder_as_given_and_replaces_bytes_that_are_not_utf8) {
  // A path that doesn't exist can't be resolved, so its text is hashed as it stands.
  EXPECT_EQ(wallet_link::keystore::service_for("/no/such/folder/here"),
            expected_service("/no/such/folder/here"));

  TempDir tmp;
  // The byte 0xff occurs nowhere in UTF-8, while a Linux file name may hold it.
  const fs::path odd = tmp / std::string("caf\xff");
  fs::create_directories(odd);
  const std::string resolved = fs::canonical(odd).string();
  // The bad byte is the last of the path. It is cut off and the three bytes of U+FFFD, the
  // replacement character, take its place before hashing.
  std::string replaced = resolved.substr(0, resolved.size() - 1) + "\xEF\xBF\xBD";
  EXPECT_EQ(wallet_link::keystore::service_for(odd), expected_service(replaced));
}

TEST(LinkKeyService, follows_the_data_folder) {
  TempDir tmp;
  fs::create_directories(tmp / "app");
  // service() takes no folder; it has to find this one through the environment variable.
  EnvGuard home("ZULTO_VEZAV_HOME", (tmp / "app").string());
  EXPECT_EQ(wallet_link::keystore::service(), expected_service(fs::canonical(tmp / "app").string()));
}

// A program that reaches no keyring at all: a child of its own, so no
// session connection of this process stands in the way.
constexpr const char* kNoKeyringRequest = "SABLEWICK_TEST_LINK_KEY_NO_KEYRING";

TEST(LinkKeyService, without_a_keyring_the_store_cannot_be_opened) {
  // Only the child finds this variable. It points the session bus at a socket that does not exist,
  // asks for a key and writes down what it was told.
  if (const char* request = std::getenv(kNoKeyringRequest)) {
    const fs::path dir(request);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir / "no-bus").string()).c_str(), 1);
    auto key = wallet_link::link_secret_for(dir / "app");
    // A key would be a failure too, so it is written as a text that can't match the expected
    // sentence; the key itself is not written out.
    testing_support::write_file(dir / "said", key ? std::string("a key") : key.error());
    std::_Exit(0);
  }
  TempDir tmp;
  const auto ran = testing_support::run_this_test_again(kNoKeyringRequest, tmp.path(), tmp / "result");
  ASSERT_TRUE(WIFEXITED(ran.status) && WEXITSTATUS(ran.status) == 0) << ran.said;
  // Asked separately, so that a child that ended well without writing anything is not mistaken for
  // one that wrote the wrong sentence.
  ASSERT_TRUE(fs::exists(tmp / "said"));
  EXPECT_EQ(testing_support::read_file(tmp / "said"), "보안 저장소를 열지 못했어요.");
}

// ---------------------------------------------------------------------------
// The keyring and the key in it.

class LinkKey : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { keyring_ = &PrivateKeyring::shared(&why_); }
  void SetUp() override {
    if (!why_.empty()) GTEST_SKIP() << "no private keyring: " << why_;
    fs::create_directories(folder_);
  }
  void TearDown() override {
    // Also runs after a skipped test, when there is no keyring to clean. The unlock comes first
    // because an item can't be cleared from a locked keyring.
    if (why_.empty()) {
      (void)keyring_->unlock_login();
      keyring::clear(wallet_link::keystore::item_for(folder_));
    }
  }

  static inline PrivateKeyring* keyring_ = nullptr;
  static inline std::string why_;
  TempDir tmp_;
  // Built from tmp_, so it must stay declared after it: members are initialised in the order of
  // their declaration.
  fs::path folder_ = tmp_ / "app";
};

TEST_F(LinkKey, keyring_items_with_two_attributes_are_told_apart_by_the_second) {
  keyring::Item a{"kr.sablewick.test-pair", "service", "shared", "a"};
  a.second = keyring::Attribute{"account", "first"};
  // The copy shares the schema, the service and even the label; the account set on the next line
  // is all that tells the two apart.
  keyring::Item b = a;
  b.second = keyring::Attribute{"account", "second"};
  ASSERT_TRUE(keyring::store(a, "alpha"));
  ASSERT_TRUE(keyring::store(b, "beta"));

  EXPECT_EQ(keyring::lookup(a).secret, "alpha");
  EXPECT_EQ(keyring::lookup(b).secret, "beta");
  EXPECT_EQ(keyring::search(a).secret, "alpha");
  EXPECT_EQ(keyring::search(b).secret, "beta");

  ASSERT_TRUE(keyring::clear(a));
  const keyring::Found gone = keyring::search(a);
  // This is what "not there" looks like: the keyring was reached, nothing is locked and no secret
  // came back. A locked item differs from it only in the locked mark.
  EXPECT_TRUE(gone.reached);
  EXPECT_FALSE(gone.secret);
  EXPECT_FALSE(gone.locked);
  EXPECT_EQ(keyring::search(b).secret, "beta") << "clearing one account leaves the other";
  keyring::clear(b);
}

TEST_F(LinkKey, a_locked_keyring_is_seen_as_locked_not_as_empty) {
  keyring::Item item{"kr.sablewick.test-pair", "service", "locked", "x"};
  item.second = keyring::Attribute{"account", "one"};
  ASSERT_TRUE(keyring::store(item, "kept"));
  ASSERT_EQ(keyring_->lock_login(), "");

  const keyring::Found found = keyring::search(item);
  EXPECT_TRUE(found.reached);
  EXPECT_TRUE(found.locked);
  EXPECT_FALSE(found.secret);

  ASSERT_EQ(keyring_->unlock_login(), "");
  EXPECT_EQ(keyring::search(item).secret, "kept");
  // TearDown clears just the item of folder_, so a test removes whatever else it filed.
  keyring::clear(item);
}

TEST_F(LinkKey, the_first_call_creates_one_key_and_every_later_call_returns_it) {
  auto first = wallet_link::link_secret_for(folder_);
  ASSERT_TRUE(first) << first.error();
  // Read past the link key code, straight from the keyring, to see the stored text itself.
  const keyring::Found stored = keyring::search(wallet_link::keystore::item_for(folder_));
  ASSERT_TRUE(stored.secret);
  EXPECT_EQ(*stored.secret, hex_of(*first)) << "stored as 64 lower-case hex digits";

  for (int i = 0; i < 3; ++i) {
    auto again = wallet_link::link_secret_for(folder_);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->bytes, first->bytes);
  }
}

TEST_F(LinkKey, two_data_folders_have_two_keys_and_a_symlinked_folder_shares_its_key) {
  const fs::path other = tmp_ / "other";
  fs::create_directories(other);
  // Made after folder_ exists, so the alias resolves to it and gets the same service name.
  fs::create_symlink(folder_, tmp_ / "alias");
  auto mine = wallet_link::link_secret_for(folder_);
  auto theirs = wallet_link::link_secret_for(other);
  auto aliased = wallet_link::link_secret_for(tmp_ / "alias");
  ASSERT_TRUE(mine && theirs && aliased);
  EXPECT_NE(mine->bytes, theirs->bytes);
  EXPECT_EQ(aliased->bytes, mine->bytes);
  keyring::clear(wallet_link::keystore::item_for(other));
}

TEST_F(LinkKey, a_locked_keyring_answers_the_sentence_and_keeps_the_key_it_holds) {
  auto original = wallet_link::link_secret_for(folder_);
  ASSERT_TRUE(original) << original.error();
  ASSERT_EQ(keyring_->lock_login(), "");

  // Asked twice, because a first refusal that filed a new key or changed the old one could show
  // only at the next call.
  for (int i = 0; i < 2; ++i) {
    auto locked = wallet_link::link_secret_for(folder_);
    ASSERT_FALSE(locked);
    EXPECT_EQ(locked.error(), kUnreadable);
  }

  // A folder without a key cannot file one in a locked keyring either (no
  // one here answers the keyring's unlock prompt).
  const fs::path fresh = tmp_ / "fresh";
  // The sentence differs from the one above: here the search finds no item, and it is the attempt
  // to file a new key that fails.
  auto refused = wallet_link::link_secret_for(fresh);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "보안 저장소에 연결 열쇠를 넣지 못했어요.");

  ASSERT_EQ(keyring_->unlock_login(), "");
  auto after = wallet_link::link_secret_for(folder_);
  ASSERT_TRUE(after) << after.error();
  EXPECT_EQ(after->bytes, original->bytes) << "the locked keyring must not have been given a new key";
  // Looked up once the keyring is open again, since only then does a missing secret prove that
  // nothing was filed.
  EXPECT_FALSE(keyring::search(wallet_link::keystore::item_for(fresh)).secret);
}

TEST_F(LinkKey, reads_the_stored_text_by_its_rules) {
  const std::string valid = "7c1f3e0a9b8d2c4e5f60718293a4b5c6d7e8f90112233445566778899aabbccd";
  struct Case {
    const char* what;
    std::string stored;
    std::optional<std::string> sentence;  // none: the key `valid` reads back
  };
  // Hex of either case is read, but only at exactly 64 digits. A secret must also lie between 1
  // and one below the group order, so zero and the order itself, the nearest values outside, are
  // refused though their text is well formed.
  const Case cases[] = {
      {"lower-case hex", valid, std::nullopt},
      {"upper-case hex", upper(valid), std::nullopt},
      {"63 characters", valid.substr(0, 63), kBrokenText},
      {"66 characters", valid + "00", kBrokenText},
      {"not hex", "zz" + valid.substr(2), kBrokenText},
      {"empty", "", kBrokenText},
      {"64 zeros", std::string(64, '0'), kBrokenValue},
      {"the group order", "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141", kBrokenValue},
  };
  const keyring::Item item = wallet_link::keystore::item_for(folder_);
  for (const auto& c : cases) {
    // Stores over the text of the case before, so every case runs against the same item.
    ASSERT_TRUE(keyring::store(item, c.stored)) << c.what;
    auto key = wallet_link::link_secret_for(folder_);
    if (c.sentence) {
      ASSERT_FALSE(key) << c.what;
      EXPECT_EQ(key.error(), *c.sentence) << c.what;
      // Replacing a broken key would silently cut the phone off from the desk, so the owner is
      // told and the stored text stays.
      EXPECT_EQ(keyring::search(item).secret, c.stored) << c.what << ": a broken key is never replaced";
    } else {
      ASSERT_TRUE(key) << c.what << ": " << key.error();
      EXPECT_EQ(hex_of(*key), valid) << c.what;
    }
  }
}

}  // namespace
