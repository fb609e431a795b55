// The delivery key: kept in a real Secret Service (a private session bus with
// an unlocked gnome-keyring), kept in memory only when no keyring answers, and
// the web-order listing that reads it, against the maker's service double.
#include "shop/delivery_key.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "common/json.h"
#include "doubles/maker_double.h"
#include "shop/remote_sales.h"
#include "support/private_keyring.h"
#include "support/testing.h"

namespace delivery_key_test {
namespace {

namespace fs = std::filesystem;
using doubles::MakerDouble;
using testing_support::EnvGuard;
using testing_support::PrivateKeyring;
using testing_support::TempDir;

// Tests compare the complete note with this text, so a change of wording in the key store has to
// be repeated here.
const std::string kNoKeyringText =
    "시스템 열쇠고리에 닿을 수 없습니다. 배송 열쇠는 이번 실행 동안만 기억하고 디스크에는 두지 않습니다.";

// Whether any file under `root` holds `needle`.
bool any_file_holds(const fs::path& root, const std::string& needle) {
  // The error_code overloads keep the walk from throwing. A root that does not exist, such as an
  // app folder nobody created, gives an answer of false, as does a walk that ends on an error.
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    std::ifstream in(it->path(), std::ios::binary);
    // Read as raw bytes in one string, so the key is found anywhere, even inside a binary file.
    // The extra parentheses keep the line from being parsed as a function declaration.
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text.find(needle) != std::string::npos) return true;
  }
  return false;
}

// These three wrappers block until the asynchronous call is done, so the tests can read as plain
// sequences.
delivery_key::State set(std::string key) {
  return rt::block(delivery_key::set(std::move(key)));
}
std::optional<std::string> get() {
  return rt::block(delivery_key::get());
}
delivery_key::State state() {
  return rt::block(delivery_key::state());
}

// ---------------------------------------------------------------------------
// With a keyring.

class DeliveryKeyringIntegration : public ::testing::Test {
 protected:
  // One keyring serves the whole suite. start() returns the reason it could not run, empty on
  // success, and SetUp turns that into a skip for each test.
  static void SetUpTestSuite() {
    keyring_ = new PrivateKeyring();
    why_ = keyring_->start();
  }
  static void TearDownTestSuite() {
    // The key store must let go of its connection before the keyring behind it is deleted.
    delivery_key::reset_for_tests();
    delete keyring_;
    keyring_ = nullptr;
  }
  void SetUp() override {
    if (!why_.empty()) GTEST_SKIP() << "no private keyring: " << why_;
    // The keyring outlives a single test, so a key left by the previous one is cleared from it
    // first; the reset then drops what is remembered in memory.
    rt::block(delivery_key::clear());
    delivery_key::reset_for_tests();
  }

  static inline PrivateKeyring* keyring_ = nullptr;
  static inline std::string why_;
  TempDir tmp_;
  EnvGuard home_{"ZULTO_VEZAV_HOME", (tmp_ / "app").string()};
};

// The search for the key covers the whole temporary folder, which contains the app's home, so a
// copy in any file there would fail the test.
TEST_F(DeliveryKeyringIntegration, a_key_handed_over_lives_in_the_keyring_and_in_no_file_of_ours) {
  EXPECT_EQ(state().place, delivery_key::Place::none);
  const auto kept = set("maker-key-7f3a");
  EXPECT_EQ(kept.place, delivery_key::Place::keyring);
  EXPECT_FALSE(kept.note);
  EXPECT_EQ(delivery_key::to_json(kept), Json::parse(R"({"stored":true,"where":"keyring","note":null})"));

  // A fresh connection and no copy in memory: only the keyring can answer.
  delivery_key::reset_for_tests();
  EXPECT_EQ(get(), "maker-key-7f3a");
  EXPECT_EQ(state().place, delivery_key::Place::keyring);
  EXPECT_FALSE(any_file_holds(tmp_.path(), "maker-key-7f3a"));

  set("maker-key-second");
  // Without this reset the answer could come from memory and would not show that the keyring entry
  // itself was replaced.
  delivery_key::reset_for_tests();
  EXPECT_EQ(get(), "maker-key-second") << "a new key replaces the old one";
}

// Storing an empty key is a removal, the same as clear(). Each removal is followed by a reset, so
// that nullopt proves the keyring entry is gone and not merely the copy in memory.
TEST_F(DeliveryKeyringIntegration, an_empty_key_and_a_clear_remove_it_from_the_keyring) {
  ASSERT_EQ(set("maker-key-1").place, delivery_key::Place::keyring);
  const auto emptied = set("");
  EXPECT_EQ(emptied.place, delivery_key::Place::none);
  delivery_key::reset_for_tests();
  EXPECT_EQ(get(), std::nullopt);

  ASSERT_EQ(set("maker-key-2").place, delivery_key::Place::keyring);
  EXPECT_EQ(rt::block(delivery_key::clear()).place, delivery_key::Place::none);
  delivery_key::reset_for_tests();
  EXPECT_EQ(get(), std::nullopt);
  EXPECT_EQ(state().place, delivery_key::Place::none);
}

// The service expects another key than the one stored. The first listing reports the rejection and
// removes the key; the second finds none, so `rejected` is false again.
TEST_F(DeliveryKeyringIntegration, a_key_the_service_refuses_is_removed_from_the_keyring) {
  MakerDouble maker("the-right-key");
  EnvGuard base{"SABLEWICK_MAKER_URL", maker.base_url()};
  EnvGuard ca{"SABLEWICK_EXTRA_CA", maker.ca_file().string()};
  ASSERT_EQ(set("a-stale-key").place, delivery_key::Place::keyring);

  auto listed = rt::block(remote_sales::list_web_orders());
  // A rejected key is not a failed call: the listing returns a value whose flags tell the page
  // what happened.
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ((*listed)["key"], false);
  EXPECT_EQ((*listed)["rejected"], true);
  delivery_key::reset_for_tests();
  EXPECT_EQ(get(), std::nullopt);

  auto again = rt::block(remote_sales::list_web_orders());
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ((*again)["key"], false);
  EXPECT_EQ((*again)["rejected"], false) << "the next listing only says a key is needed";
}

// ---------------------------------------------------------------------------
// Without a keyring: a session bus address where nothing listens.

class NoKeyring {
 public:
  // Members are built before this body runs, so the dead bus address is already in place when the
  // store resets and has to connect anew. The destructor's body likewise runs before the members
  // go, which leaves no state from this address for the next test.
  NoKeyring() { delivery_key::reset_for_tests(); }
  ~NoKeyring() { delivery_key::reset_for_tests(); }

 private:
  TempDir tmp_;
  // The socket path lies in a fresh folder where nothing is created, so connecting fails however
  // the machine's own session bus is set up.
  EnvGuard bus_{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (tmp_ / "nobody-listens").string()};
};

class DeliveryKeyNoKeyringIntegration : public ::testing::Test {
 protected:
  NoKeyring none_;
  TempDir tmp_;
  EnvGuard home_{"ZULTO_VEZAV_HOME", (tmp_ / "app").string()};
};

// The note is there before any key is set, so the owner can learn of the limit in advance. An
// empty key removes the copy in memory just as it does a stored one.
TEST_F(DeliveryKeyNoKeyringIntegration, a_key_is_kept_for_this_run_only_and_the_owner_is_told) {
  const auto before = state();
  EXPECT_EQ(before.place, delivery_key::Place::none);
  EXPECT_EQ(before.note, kNoKeyringText);

  const auto kept = set("maker-key-in-memory");
  EXPECT_EQ(kept.place, delivery_key::Place::memory);
  EXPECT_EQ(kept.note, kNoKeyringText);
  EXPECT_EQ(delivery_key::to_json(kept)["where"], "memory");
  EXPECT_EQ(get(), "maker-key-in-memory");
  EXPECT_EQ(state().place, delivery_key::Place::memory);
  EXPECT_FALSE(any_file_holds(tmp_.path(), "maker-key-in-memory"));

  EXPECT_EQ(set("").place, delivery_key::Place::none);
  EXPECT_EQ(get(), std::nullopt);
}

// ---------------------------------------------------------------------------
// The listing the desk's web-order box draws, with a key kept in memory.

class WebOrderListIntegration : public ::testing::Test {
 protected:
  // The limit is not part of the fixture and would outlast it, so the usual 15 s are put back
  // after each test.
  void TearDown() override { remote_sales::set_report_timeout_for_tests(std::chrono::seconds(15)); }

  Json list() {
    auto r = rt::block(remote_sales::list_web_orders());
    // EXPECT and not ASSERT, because ASSERT macros need a function returning void. On failure a
    // null Json is returned instead of reading a value that is not there.
    EXPECT_TRUE(r) << r.error();
    return r ? *r : Json();
  }
  // Orders differ by id and vout; the other fields are fixed, so two items with different
  // arguments stand for two separate payments.
  static Json item(const std::string& id, std::uint32_t vout) {
    return remote_sales::to_json(
        {id, "SHOP/TICKET", 1, "RbuyerAddress", "RorderAddress", 2.5, std::string(64, 'a'), vout});
  }

  // The order matters: none_ takes the keyring away before anything else is set up, and maker_
  // must exist before base_ and ca_ read its address and certificate file.
  NoKeyring none_;
  TempDir tmp_;
  fs::path app_ = tmp_ / "app";
  MakerDouble maker_{"key-1"};
  EnvGuard home_{"ZULTO_VEZAV_HOME", app_.string()};
  EnvGuard base_{"SABLEWICK_MAKER_URL", maker_.base_url()};
  EnvGuard ca_{"SABLEWICK_EXTRA_CA", maker_.ca_file().string()};
};

TEST_F(WebOrderListIntegration, without_a_key_nothing_is_asked_of_the_service) {
  const Json r = list();
  EXPECT_EQ(r["key"], false);
  EXPECT_EQ(r["rejected"], false);
  // The missing key is noticed before any connection is made, so the service sees no request.
  EXPECT_TRUE(maker_.requests().empty());
}

TEST_F(WebOrderListIntegration, reports_first_then_lists_with_the_key_header) {
  // One order already delivered and waiting for its acknowledgement, one still listed.
  const fs::path dir = app_ / "remote-sales";
  auto bound = remote_sales::bind(dir, *remote_sales::order_from_json(item("web-done", 1)));
  ASSERT_TRUE(bound) << bound.error();
  // Filling in the txid and this state by hand puts the record where a finished send would leave
  // it: delivered, but not yet acknowledged by the service.
  bound->record.txid = std::string(64, 'e');
  bound->record.state = "completion_pending";
  ASSERT_TRUE(remote_sales::save(dir, bound->record));
  // Bound but never sent, so it stays in its initial state: it is not reported and makes up the
  // `pending` count of 1.
  ASSERT_TRUE(remote_sales::bind(dir, *remote_sales::order_from_json(item("web-prepared", 3))));
  // The service still offers the delivered order at this point. Were the list fetched before the
  // report, two items would come back instead of one.
  maker_.add(item("web-done", 1));
  Json titled = item("web-new", 2);
  titled["title"] = "웹 입장권";
  maker_.add(titled);
  set("key-1");

  const Json r = list();
  EXPECT_EQ(r["key"], true);
  EXPECT_EQ(r["status"], 200);
  EXPECT_EQ(r["ok"], true);
  ASSERT_EQ(r["items"].size(), 1u) << "the report ran before the list, so the delivered order is gone";
  // The title is not among the fields item() fills in; it has to reach the page unchanged.
  EXPECT_EQ(r["items"][0], titled);
  EXPECT_EQ(r["pending"], 1) << "the prepared order waits";
  const auto requests = maker_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[1].method, "GET");
  EXPECT_EQ(requests[1].header("x-rvn-delivery-token"), "key-1");
}

// An empty token stands for "use the stored key". The service accepting the completion shows that
// the key was really sent.
TEST_F(WebOrderListIntegration, a_report_run_without_a_token_uses_the_kept_key) {
  const fs::path dir = app_ / "remote-sales";
  auto bound = remote_sales::bind(dir, *remote_sales::order_from_json(item("web-done", 1)));
  ASSERT_TRUE(bound) << bound.error();
  bound->record.txid = std::string(64, 'e');
  bound->record.state = "completion_pending";
  ASSERT_TRUE(remote_sales::save(dir, bound->record));
  maker_.add(item("web-done", 1));
  set("key-1");

  auto r = rt::block(remote_sales::retry_remote_completions(""));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["completed"], 1);
  ASSERT_EQ(maker_.accepted().size(), 1u);
}

TEST_F(WebOrderListIntegration, an_answer_without_success_gives_the_page_its_status_and_error) {
  struct Case {
    MakerDouble::Listing how;
    long status;
    Json error;
  };
  // A refusal can arrive with status 200, so `ok` cannot be derived from the status alone. The
  // HTML page with status 503 carries no readable error text, which gives a JSON null.
  for (const Case& c : {Case{MakerDouble::Listing::refuse, 200, "shop suspended"},
                        Case{MakerDouble::Listing::html_error, 503, nullptr}}) {
    SCOPED_TRACE(c.status);
    maker_.add(item("web-1", 1));
    maker_.listing(c.how);
    set("key-1");
    const Json r = list();
    EXPECT_EQ(r["key"], true);
    EXPECT_EQ(r["ok"], false);
    EXPECT_EQ(r["status"], c.status);
    EXPECT_EQ(r["error"], c.error);
    EXPECT_FALSE(r.contains("items"));
    EXPECT_EQ(get(), "key-1") << "only a 401 removes the key";
  }
}

// The same rule as with a keyring, here for a key that lives in memory.
TEST_F(WebOrderListIntegration, a_wrong_key_is_forgotten) {
  set("key-old");
  const Json r = list();
  EXPECT_EQ(r["key"], false);
  EXPECT_EQ(r["rejected"], true);
  EXPECT_EQ(get(), std::nullopt);
}

TEST_F(WebOrderListIntegration, a_service_that_never_answers_ends_at_the_limit) {
  remote_sales::set_report_timeout_for_tests(std::chrono::seconds(2));
  maker_.listing(MakerDouble::Listing::stall);
  set("key-1");
  const auto started = std::chrono::steady_clock::now();
  auto r = rt::block(remote_sales::list_web_orders());
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(r);
  // rfind with position 0 looks at the start alone, which makes this a prefix test; the text after
  // it is free to vary.
  EXPECT_EQ(r.error().rfind("웹 주문 목록을 받지 못했습니다", 0), 0u) << r.error();
  // With the limit at 2 s the wait must fall between 2 and 14 s. The upper bound stays below the
  // usual 15 s, so a shortened limit that had no effect would fail here.
  EXPECT_LT(took, std::chrono::seconds(14))
      << "the shortened limit, not the stall or the usual 15 s, ends the wait";
  EXPECT_GE(took, std::chrono::seconds(2));
}

}  // namespace
}  // namespace delivery_key_test
