// Listing an issued asset on the maker's service: the key kept in a real
// Secret Service (a private session bus with an unlocked gnome-keyring) and
// never handed back, the POST against the HTTPS double, the service's
// refusals, and a key the service calls wrong removed.
#include "assets/listing.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "common/json.h"
#include "doubles/https_double.h"
#include "shell/lib.h"
#include "support/command.h"
#include "support/private_keyring.h"
#include "support/testing.h"

namespace listing_test {
namespace {

namespace fs = std::filesystem;
using doubles::HttpReply;
using doubles::HttpsDouble;
using testing_support::EnvGuard;
using testing_support::PrivateKeyring;
using testing_support::TempDir;

// The header, error, printed-output and disk checks below all search for this exact string, so it
// must stay distinctive; a common word could turn up in an unrelated file and fail them.
const std::string kKey = "listing-key-5c1e9a";
const std::string kTarget = "/api/rvn/listing";

// Walks the whole tree and reads each regular file in full as bytes. The error_code overloads keep
// a vanished entry from throwing: an entry that cannot be examined is skipped, and an error from
// the walk itself, such as a missing root, ends it with false.
bool any_file_holds(const fs::path& root, const std::string& needle) {
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    std::ifstream in(it->path(), std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text.find(needle) != std::string::npos) return true;
  }
  return false;
}

class ListingIntegration : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    keyring_ = new PrivateKeyring();
    // An empty answer from start() counts as success. SetUp and TearDown both decide by this
    // string, so it must be set before the first test runs.
    why_ = keyring_->start();
  }
  static void TearDownTestSuite() {
    delete keyring_;
    keyring_ = nullptr;
  }
  void SetUp() override {
    // A skip in SetUp still lets gtest run TearDown, which is why TearDown looks at why_ again
    // before it touches the keyring. The keyring is shared by the suite, so the key is forgotten
    // both before and after a test; otherwise one test's key would answer for the next.
    if (!why_.empty()) GTEST_SKIP() << "no private keyring: " << why_;
    listing::forget_key();
    listing::register_commands(table_);
  }
  void TearDown() override {
    if (why_.empty()) listing::forget_key();
  }

  lib::Answer post(Json args) { return testing_support::command(table_, "listing_post", std::move(args)); }
  // A valid listing whose field order is also the order expected in the posted body. With an empty
  // key the "key" argument is left out altogether, which asks the command to use the kept one.
  Json args(const std::string& key = "") {
    Json a = {{"asset", "ZULTO/SONG/MOON"},
              {"kind", "song"},
              {"title", "달빛항구"},
              {"rvn", 12.5},
              {"payTo", "RStoreAddress111111111111111111111"},
              {"by", "민지"}};
    if (!key.empty()) a["key"] = key;
    return a;
  }
  bool stored() {
    const auto answer = testing_support::command(table_, "listing_key_state");
    EXPECT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->size(), 1u) << "the state answers whether a key is kept, nothing more";
    return answer && (*answer)["stored"] == true;
  }

  static inline PrivateKeyring* keyring_ = nullptr;
  static inline std::string why_;
  TempDir tmp_;
  EnvGuard home_{"ZULTO_VEZAV_HOME", (tmp_ / "app").string()};
  // Declaration order matters here: service_ must exist before base_ and ca_ read its address and
  // certificate file, just as tmp_ comes before home_. Destruction runs backwards, so the guards
  // go before the server and the folder they name.
  HttpsDouble service_;
  // The slash added here, absent in the test without a keyring, must not change the route:
  // requests are still expected at exactly kTarget.
  EnvGuard base_{"SABLEWICK_LISTING_BASE", service_.base_url() + "/"};
  EnvGuard ca_{"SABLEWICK_EXTRA_CA", service_.ca_file().string()};
  lib::Table table_;
};

TEST_F(ListingIntegration, a_typed_key_is_kept_and_the_listing_posted_with_it) {
  service_.on("POST", kTarget, HttpReply::json({{"ok", true}}));
  EXPECT_FALSE(stored());

  ::testing::internal::CaptureStderr();
  // The capture spans both posts, so the search for the key covers the path that takes a typed key
  // and the path that fetches the kept one.
  const auto first = post(args(kKey));
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, Json::parse(R"({"ok":true})"));
  EXPECT_TRUE(stored());

  // The second listing is asked without a key: the kept one signs it.
  const auto second = post(args());
  const std::string printed = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(printed.find(kKey), std::string::npos) << "nothing printed names the key";

  const auto requests = service_.requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& r : requests) {
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, kTarget);
    EXPECT_EQ(r.header("x-rvn-listing-token"), kKey);
    EXPECT_EQ(r.header("content-type"), "application/json");
    // Compared byte for byte: the fields keep their order, 12.5 stays a number, Korean text
    // travels as plain UTF-8 rather than escapes, and no key slips into the body beside the
    // header.
    EXPECT_EQ(r.body, R"({"asset":"ZULTO/SONG/MOON","kind":"song","title":"달빛항구","rvn":12.5,)"
                      R"("payTo":"RStoreAddress111111111111111111111","by":"민지"})");
  }
  // The program's data folder is tmp_/app, so searching from tmp_ covers it and whatever is left
  // next to it.
  EXPECT_FALSE(any_file_holds(tmp_.path(), kKey)) << "the key lives in the keyring only";
}

TEST_F(ListingIntegration, the_service_refusal_is_shown_and_only_a_key_complaint_removes_the_key) {
  struct Case {
    const char* what;
    HttpReply reply;
    std::string shown;
    bool key_kept;
  };
  // A service sentence is shown as it came; without one the status is shown instead. So
  // {"ok":true} with status 500 still fails, as "노드 500", and a 200 answer lacking "ok" fails as
  // "노드 200". Success needs both a 2xx status and ok true.
  const Case cases[] = {
      {"ok false", HttpReply::json({{"ok", false}, {"error", "이미 올라온 자산입니다"}}),
       "이미 올라온 자산입니다", true},
      {"not 2xx with ok true", HttpReply::json({{"ok", true}}, 500), "노드 500", true},
      {"not JSON", HttpReply::text("<html>bad gateway</html>", 502), "노드 502", true},
      {"ok missing", HttpReply::json({{"listed", true}}), "노드 200", true},
      {"error about the key", HttpReply::json({{"ok", false}, {"error", "열쇠가 맞지 않습니다"}}, 401),
       "열쇠가 맞지 않습니다", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    service_.on("POST", kTarget, c.reply);
    // The key is typed afresh for each case, so what the case before did to the kept key cannot
    // decide this one. A typed key is thus kept even when the listing itself is refused, unless
    // the refusal is about the key.
    const auto answer = post(args(kKey));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "올리지 못했습니다 — " + c.shown);
    EXPECT_EQ(answer.error().find(kKey), std::string::npos);
    EXPECT_EQ(stored(), c.key_kept);
  }
}

// Relies on SetUp having forgotten the key. The missing key must be noticed before any connection
// is made, which the empty request list shows.
TEST_F(ListingIntegration, without_a_kept_key_nothing_is_sent) {
  const auto answer = post(args());
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), listing::kNoKey);
  EXPECT_TRUE(service_.requests().empty());
}

TEST_F(ListingIntegration, a_listing_is_checked_before_the_key_is_kept_or_anything_sent) {
  struct Case {
    const char* what;
    Json change;
    std::string error;
  };
  // The limit counts characters, not bytes. "가" takes three bytes in UTF-8, so sixty of them are
  // 180 bytes and must pass, while sixty-one must fail; a byte count would refuse both.
  std::string long_title;
  for (int i = 0; i < 61; ++i)
    long_title += "가";
  std::string sixty;
  for (int i = 0; i < 60; ++i)
    sixty += "가";
  const Case cases[] = {
      {"zero price", {{"rvn", 0}}, "값을 넣어 주세요. 값 없는 물건은 상점에 못 세웁니다."},
      {"negative price", {{"rvn", -2}}, "값을 넣어 주세요. 값 없는 물건은 상점에 못 세웁니다."},
      {"blank title", {{"title", "   "}}, "보여줄 이름을 넣어 주세요."},
      {"61 characters", {{"title", long_title}}, std::string(listing::kLongTitle)},
      {"unknown kind", {{"kind", "weird"}}, std::string(listing::kBadListing)},
      {"no address", {{"payTo", ""}}, std::string(listing::kBadListing)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Json a = args(kKey);
    // update() replaces a single field of an otherwise valid listing, so the sentence that comes
    // back can only be due to that field.
    a.update(c.change);
    const auto answer = post(a);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), c.error);
  }
  EXPECT_TRUE(service_.requests().empty());
  // All the refused listings carried a key, so an empty keyring here proves that the checks run
  // before the key is stored.
  EXPECT_FALSE(stored());

  service_.on("POST", kTarget, HttpReply::json({{"ok", true}}));
  Json a = args(kKey);
  a["title"] = sixty;
  EXPECT_TRUE(post(a)) << "sixty Korean characters are allowed";
}

TEST_F(ListingIntegration, only_an_https_service_is_reached) {
  // Replaces the HTTPS base for the rest of this test. The scheme is judged before the typed key
  // is kept, so the refusal leaves nothing stored.
  EnvGuard plain{"SABLEWICK_LISTING_BASE", "http://127.0.0.1:9"};
  const auto answer = post(args(kKey));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), listing::kNotHttps);
  EXPECT_FALSE(stored());
}

TEST_F(ListingIntegration, a_service_that_does_not_answer_is_a_failure_without_the_key) {
  EnvGuard gone{"SABLEWICK_LISTING_BASE", "https://127.0.0.1:1"};
  const auto answer = post(args(kKey));
  ASSERT_FALSE(answer);
  // Only the opening words are fixed, because the rest comes from the failed connection and may
  // differ between systems.
  EXPECT_TRUE(answer.error().starts_with("올리지 못했습니다 — ")) << answer.error();
  EXPECT_EQ(answer.error().find(kKey), std::string::npos);
}

// Without a keyring (a session bus address where nothing listens) a typed
// key signs its one listing and is kept nowhere.
TEST(ListingNoKeyringIntegration, a_typed_key_serves_its_one_listing_and_is_not_kept) {
  TempDir tmp;
  // The socket path lies in a fresh folder where nothing was created, so connecting to the session
  // bus fails. It is set before the first listing call so that no real session keyring is reached.
  EnvGuard bus{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (tmp / "nobody-listens").string()};
  EnvGuard home{"ZULTO_VEZAV_HOME", (tmp / "app").string()};
  HttpsDouble service;
  EnvGuard base{"SABLEWICK_LISTING_BASE", service.base_url()};
  EnvGuard ca{"SABLEWICK_EXTRA_CA", service.ca_file().string()};
  service.on("POST", kTarget, HttpReply::json({{"ok", true}}));

  auto posted = rt::block(listing::post(
      {"ZULTO/SONG/MOON", "song", "달빛항구", 12.5, "RStoreAddress111111111111111111111", "민지"}, kKey));
  ASSERT_TRUE(posted) << posted.error();
  ASSERT_EQ(service.requests().size(), 1u);
  EXPECT_EQ(service.requests()[0].header("x-rvn-listing-token"), kKey);
  EXPECT_FALSE(rt::block(listing::key_stored()));
  auto again = rt::block(listing::post(
      {"ZULTO/SONG/MOON", "song", "달빛항구", 12.5, "RStoreAddress111111111111111111111", "민지"}, ""));
  ASSERT_FALSE(again);
  // An empty key asks for the kept one. Getting kNoKey right after a successful post shows that
  // the typed key did not linger in memory either.
  EXPECT_EQ(again.error(), listing::kNoKey);
  EXPECT_FALSE(any_file_holds(tmp.path(), kKey));
}

}  // namespace
}  // namespace listing_test
