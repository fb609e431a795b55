// The keyring calls that tell why an item could not be read, saved or removed.
#include "common/keyring.h"

#include <expected>
#include <string>

#include <sys/wait.h>

#include <gtest/gtest.h>

#include "support/private_keyring.h"
#include "support/testing.h"

namespace {

namespace fs = std::filesystem;

// The failure of an answer, or `fallback` when it succeeded.
template <class T, class E, class F>
E keyring_error_or(const std::expected<T, E>& r, F&& fallback) {
  // Reading error() from an answer that holds a value is undefined behaviour, so success is tested
  // first and turned into the fallback.
  return r ? E(std::forward<F>(fallback)) : r.error();
}

using testing_support::PrivateKeyring;
using testing_support::TempDir;

// Two attributes are set, service and account, so items of one service stay apart by account. An
// item with the service alone, like single_ below, matches all of them.
keyring::Item pair_item(const std::string& service, const std::string& account) {
  keyring::Item item{"kr.sablewick.test-faults", "service", service, "test"};
  item.second = keyring::Attribute{"account", account};
  return item;
}

// Each test starts from an empty "faults" service and may leave items or a locked keyring behind.
// TearDown puts both right, so the tests don't depend on their order.
class KeyringFaults : public ::testing::Test {
 protected:
  // shared() leaves its reason in why_ when there is no private keyring to use. An empty why_ is
  // therefore the sign that keyring_ can be used.
  static void SetUpTestSuite() { keyring_ = &PrivateKeyring::shared(&why_); }
  void SetUp() override {
    // A skip here drops the test body, but GoogleTest still runs TearDown, which is why TearDown
    // asks the same question again.
    if (!why_.empty()) GTEST_SKIP() << "no private keyring: " << why_;
  }
  void TearDown() override {
    if (!why_.empty()) return;
    (void)keyring_->unlock_login();
    // The unlock has to come first: a test that stopped at a failed assertion may have left the
    // keyring locked, and erase_all then answers locked and removes nothing. Results are ignored
    // because an account that was never filed answers no_object.
    for (const char* account : {"one", "two"})
      keyring::erase_all(pair_item("faults", account));
    // Searching by the service alone also catches an item filed without an account, which the two
    // calls above would not match.
    keyring::erase_all(single_);
  }

  static inline PrivateKeyring* keyring_ = nullptr;
  static inline std::string why_;
  // Filed under the service alone: it also answers a search for any account of it.
  keyring::Item single_{"kr.sablewick.test-faults", "service", "faults", "test"};
};

TEST_F(KeyringFaults, one_item_reads_writes_and_erases) {
  const keyring::Item item = pair_item("faults", "one");
  const auto none = keyring::read_one(item);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().fault, keyring::Fault::no_object);
  // Erasing nothing counts as a failure, so a caller can tell "removed" from "was not there".
  EXPECT_EQ(keyring_error_or(keyring::erase_all(item), keyring::Failure{}).fault, keyring::Fault::no_object);

  ASSERT_TRUE(keyring::write_one(item, "first"));
  ASSERT_TRUE(keyring::write_one(item, "second")) << "replaces the one item";
  EXPECT_EQ(keyring::read_one(item).value_or(""), "second");
  // After two writes the search must list one match; a write that added instead of replacing would
  // give two here.
  const auto all = keyring::search_all(item, true);
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 1u);
  EXPECT_FALSE(all->front().locked);
  EXPECT_EQ(all->front().secret, "second");

  ASSERT_TRUE(keyring::erase_all(item));
  EXPECT_EQ(keyring_error_or(keyring::read_one(item), keyring::Failure{}).fault, keyring::Fault::no_object);
}

TEST_F(KeyringFaults, several_items_under_one_name_are_reported_not_picked_from) {
  // Both items carry the service "faults" and differ in the account, so each is unique when asked
  // for in full and ambiguous when asked for by single_.
  const keyring::Item one = pair_item("faults", "one");
  ASSERT_TRUE(keyring::write_one(one, "account one"));
  ASSERT_TRUE(keyring::write_one(pair_item("faults", "two"), "account two"));
  // A search by the service alone now finds both.
  const auto read = keyring::read_one(single_);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().fault, keyring::Fault::several);
  // A write replaces the one match. With two matches there is no single item to replace, so it
  // refuses as the read does.
  EXPECT_EQ(keyring_error_or(keyring::write_one(single_, "third"), keyring::Failure{}).fault,
            keyring::Fault::several);
  const auto all = keyring::search_all(single_, true);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 2u);
  EXPECT_EQ(keyring::read_one(one).value_or(""), "account one") << "the failed write changed nothing";

  ASSERT_TRUE(keyring::erase_all(single_)) << "removes every match";
  // The fallback holds one blank match: a search that failed would give size 1 and fail the check,
  // instead of passing for an empty keyring.
  EXPECT_EQ(keyring::search_all(single_, false).value_or(std::vector<keyring::Match>{{}}).size(), 0u);
}

TEST_F(KeyringFaults, a_locked_keyring_is_locked_for_every_call_and_a_plain_lookup_sees_nothing) {
  const keyring::Item item = pair_item("faults", "one");
  ASSERT_TRUE(keyring::write_one(item, "kept"));
  // lock_login answers an empty text on success. The checks below mean nothing on an open keyring,
  // hence the assertion.
  ASSERT_EQ(keyring_->lock_login(), "");

  EXPECT_EQ(keyring_error_or(keyring::read_one(item), keyring::Failure{}).fault, keyring::Fault::locked);
  EXPECT_EQ(keyring_error_or(keyring::write_one(item, "new"), keyring::Failure{}).fault,
            keyring::Fault::locked);
  EXPECT_EQ(keyring_error_or(keyring::erase_all(item), keyring::Failure{}).fault, keyring::Fault::locked);
  // Nothing filed yet, but the collection it would go into is closed.
  const auto fresh = keyring::write_one(pair_item("faults", "two"), "new");
  ASSERT_FALSE(fresh);
  EXPECT_EQ(fresh.error().fault, keyring::Fault::locked) << fresh.error().detail;
  // Unlike the three calls above, the search succeeds on a locked keyring: it lists the item,
  // marks it locked and leaves its secret out.
  const auto all = keyring::search_all(item, true);
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 1u);
  EXPECT_TRUE(all->front().locked);
  EXPECT_FALSE(all->front().secret);
  // The plain lookup cannot tell this from a missing item: why the calls above exist.
  const keyring::Found plain = keyring::lookup(item);
  EXPECT_FALSE(plain.secret);

  ASSERT_EQ(keyring_->unlock_login(), "");
  // The old secret is still there, so neither the refused write nor the refused erase touched the
  // item.
  EXPECT_EQ(keyring::read_one(item).value_or(""), "kept");
}

// Present in the environment only for the second run of the test; its value is the folder the two
// processes share.
constexpr const char* kNoBusRequest = "SW_KEYRING_NO_BUS";

TEST(KeyringAbsent, without_a_session_bus_every_call_reports_no_service) {
  // The test has two halves. The first run finds no request, starts this same test again with one
  // and judges the outcome; the second run takes this branch, where the bus address names a socket
  // that does not exist.
  if (const char* request = std::getenv(kNoBusRequest)) {
    const fs::path dir(request);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir / "no-bus").string()).c_str(), 1);
    const keyring::Item item = pair_item("faults", "one");
    // One letter for each call that answered no_service and a dash for one that did not: a write
    // failing in some other way would give "r-es".
    std::string said;
    said += keyring_error_or(keyring::read_one(item), keyring::Failure{}).fault == keyring::Fault::no_service
                ? "r"
                : "-";
    said += keyring_error_or(keyring::write_one(item, "x"), keyring::Failure{}).fault ==
                    keyring::Fault::no_service
                ? "w"
                : "-";
    said += keyring_error_or(keyring::erase_all(item), keyring::Failure{}).fault == keyring::Fault::no_service
                ? "e"
                : "-";
    said += keyring_error_or(keyring::search_all(item, false), keyring::Failure{}).fault ==
                    keyring::Fault::no_service
                ? "s"
                : "-";
    testing_support::write_file(dir / "said", said);
    // Leaves at once, without GoogleTest's own report. Status 0 says only that the child came this
    // far; the verdict is in the file.
    std::_Exit(0);
  }
  TempDir tmp;
  const auto ran = testing_support::run_this_test_again(kNoBusRequest, tmp.path(), tmp / "result");
  // WEXITSTATUS has a meaning only after a normal exit, so WIFEXITED is asked first.
  ASSERT_TRUE(WIFEXITED(ran.status) && WEXITSTATUS(ran.status) == 0) << ran.said;
  EXPECT_EQ(testing_support::read_file(tmp / "said"), "rwes");
}

}  // namespace
