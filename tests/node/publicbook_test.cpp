/*
 * Checks the public explorer client at two levels: its text readers are called directly, while
 * address look-ups and the relay of a transaction run against a local HTTPS double. An integration
 * test first tells the double what to answer, then runs the asynchronous call to its end and
 * checks both the result and the requests the double recorded. The environment leads the client to
 * the double and its certificate, so it must be set before the call. A look-up asks for the
 * balance first and for the outputs after it, and a failed balance ends it.
 */
#include "node/publicbook.h"

#include <chrono>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "common/json.h"
#include "doubles/https_double.h"
#include "support/testing.h"

namespace {

using namespace std::chrono_literals;
using doubles::ExplorerDouble;
using doubles::HttpReply;
using testing_support::EnvGuard;

// It has 34 characters, so the cases that keep 33 and add one have a legal length and can fail
// only for their last character.
const std::string kAddress = "RBuDpR2pP2VqFQXmVZGqfPeGQwSGYpuqHq";

// One leading plus is allowed, then digits up to the end. The largest 64-bit value is read
// exactly, and one more gives 0 instead of wrapping round. A result of 0 therefore stands for a
// real zero as well as for an unreadable text.
TEST(Publicbook, reads_decimal_satoshi_texts_strictly) {
  struct Case {
    const char* text;
    std::uint64_t value;
  } cases[] = {
      {"150000000", 150000000},
      {"+150000000", 150000000},
      {"0", 0},
      {"18446744073709551615", std::numeric_limits<std::uint64_t>::max()},
      {"18446744073709551616", 0},
      {"-5", 0},
      {"12a", 0},
      {"++7", 0},
      {"+", 0},
      {"", 0},
      {" 5", 0},
      {"1.5", 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(publicbook::read_decimal(c.text), c.value) << c.text;
}

// Length and alphabet are all that counts: 26 times the same letter passes, so no checksum is
// verified. Refusing "/" and "?" also keeps an address from changing the request path it is put
// into.
TEST(Publicbook, an_address_must_look_like_26_to_42_base58_characters) {
  EXPECT_TRUE(publicbook::plausible_address(kAddress));
  EXPECT_TRUE(publicbook::plausible_address(std::string(26, 'R')));
  EXPECT_TRUE(publicbook::plausible_address(std::string(42, 'R')));
  for (const std::string& bad :
       {std::string(25, 'R'), std::string(43, 'R'), kAddress.substr(0, 33) + "l",
        kAddress.substr(0, 33) + "0", kAddress.substr(0, 33) + "O", kAddress.substr(0, 33) + "I",
        kAddress.substr(0, 33) + "/", kAddress.substr(0, 30) + "?x=1"}) {
    EXPECT_FALSE(publicbook::plausible_address(bad)) << bad;
  }
}

class PublicbookIntegration : public ::testing::Test {
 protected:
  void SetUp() override { publicbook::set_timeout_for_tests(5s); }
  // The time-out is shared by later tests in the process, so the 4 or 5 seconds used here must not
  // stay behind.
  void TearDown() override { publicbook::set_timeout_for_tests(12s); }

  static Result<Json> look_up(const std::string& address) { return rt::block(publicbook::address(address)); }
  // A client that cannot be built comes back as an ordinary failure, in the same form as a failed
  // relay. The client is moved into the call, so each relay builds its own.
  static Result<std::string> relay(const std::string& hex) {
    auto c = publicbook::client();
    if (!c) return fail(c.error());
    return rt::block(publicbook::broadcast(std::move(*c), hex));
  }

  // Must be declared before the two guards, which take the certificate file and the address from
  // it; it is also destroyed after them.
  ExplorerDouble explorer;
  EnvGuard ca{"SABLEWICK_EXTRA_CA", explorer.ca_file().string()};
  // The added slash must not show up doubled in a request: the tests count exact paths such as
  // "/api/v2/utxo/" followed by the address.
  EnvGuard url{"SABLEWICK_EXPLORER_URL", explorer.base_url() + "/"};
};

TEST_F(PublicbookIntegration, shows_the_balance_and_outputs_of_an_address_as_untrusted) {
  explorer.holds(
      kAddress, 150000000,
      Json::array({{{"txid", "ab12"}, {"vout", 1}, {"value", "150000000"}, {"confirmations", 3}}}));
  const auto view = look_up(kAddress);
  ASSERT_TRUE(view) << view.error();
  // 150000000 satoshi divided by 100000000 gives 1.5. In the output "vout" becomes "outputIndex",
  // the text "value" becomes the number "satoshis", and "confirmations" is dropped.
  const Json want = {
      {"address", kAddress},
      {"rvn", 1.5},
      {"utxo",
       Json::array({{{"txid", "ab12"}, {"outputIndex", 1}, {"satoshis", 150000000}, {"address", kAddress}}})},
      {"assets", Json::object()},
      {"assets_unknown", true},
      {"source", "공개 조회처 (127.0.0.1)"},
      {"trusted", false}};
  // Compared as text because 1 and 1.0 are equal as JSON values but print differently, so the kind
  // of each number is checked too.
  EXPECT_EQ(view->dump(), want.dump());
  EXPECT_EQ(explorer.count("/api/v2/address/" + kAddress), 1u);
  EXPECT_EQ(explorer.count("/api/v2/utxo/" + kAddress), 1u);
}

TEST_F(PublicbookIntegration, odd_explorer_fields_read_as_empty_or_zero) {
  explorer.balance(kAddress, HttpReply::json({{"balance", "-5"}}));
  // Each bad entry turns into a zero entry instead of being dropped, so three go in and three come
  // out. The types are strict: the number 7 is no amount, the text "2" no index and the number 5
  // no id.
  explorer.utxo(kAddress, HttpReply::json(Json::array({
                              {{"vout", -1}, {"value", 7}},
                              {{"txid", 5}, {"vout", "2"}, {"value", "12a"}},
                              "not an object",
                          })));
  const auto view = look_up(kAddress);
  ASSERT_TRUE(view) << view.error();
  EXPECT_EQ((*view)["rvn"], 0.0);
  const Json zero = {{"txid", ""}, {"outputIndex", 0}, {"satoshis", 0}, {"address", kAddress}};
  EXPECT_EQ((*view)["utxo"], Json::array({zero, zero, zero}));

  // An object where the list of outputs belongs gives an empty list, and the look-up still
  // succeeds.
  explorer.holds(kAddress, 0, {{"not", "a list"}});
  const auto odd = look_up(kAddress);
  ASSERT_TRUE(odd) << odd.error();
  EXPECT_EQ((*odd)["utxo"], Json::array());
}

TEST_F(PublicbookIntegration, a_malformed_address_is_refused_before_any_request) {
  // One is too short at 25 characters, one too long at 34 + 9 = 43, and one has a legal length but
  // a letter outside base58.
  for (const std::string& bad :
       {kAddress.substr(0, 25), kAddress + "RRRRRRRRR", kAddress.substr(0, 33) + "l"}) {
    const auto view = look_up(bad);
    ASSERT_FALSE(view) << bad;
    EXPECT_EQ(view.error(), publicbook::kBadAddress);
  }
  EXPECT_TRUE(explorer.requests().empty());
}

TEST_F(PublicbookIntegration, an_explorer_error_is_a_failure_not_an_empty_address) {
  struct Case {
    const char* name;
    HttpReply balance;
    std::string text;
  } cases[] = {
      {"error text",
       HttpReply::json({{"error", "Invalid address, decoded address is of unknown format"}}, 400),
       std::string(publicbook::kRefused) + "Invalid address, decoded address is of unknown format"},
      {"error status", HttpReply::json(Json::object(), 503), std::string(publicbook::kRefused) + "HTTP 503"},
  };
  for (const auto& c : cases) {
    // This sets both answers, so it has to come before the balance alone is replaced; the other
    // way round the error would be overwritten.
    explorer.holds(kAddress, 0, Json::array());
    explorer.balance(kAddress, c.balance);
    const auto view = look_up(kAddress);
    ASSERT_FALSE(view) << c.name;
    EXPECT_EQ(view.error(), c.text) << c.name;
  }
}

TEST_F(PublicbookIntegration, look_up_failures_name_where_they_broke_off) {
  // The prefix tells how far the exchange came: without headers the explorer is unreachable, while
  // headers followed by a stalled body make it unreadable.
  HttpReply slow = HttpReply::json({{"balance", "1"}});
  slow.delay = 120s;
  HttpReply cut = HttpReply::json({{"balance", "1"}});
  cut.stall_after_headers = 120s;
  HttpReply hang_up = HttpReply::json({});
  hang_up.close_without_answer = true;
  struct Case {
    const char* name;
    HttpReply balance;
    std::string_view prefix;
    const char* detail;
  } cases[] = {
      {"not JSON", HttpReply::text("<html>busy</html>"), publicbook::kUnreadable, "parse error"},
      {"silent past the time-out", slow, publicbook::kUnreachable, "timed out"},
      {"body cut off by the time-out", cut, publicbook::kUnreadable, "timed out"},
      {"closed without answer", hang_up, publicbook::kUnreachable, ""},
  };
  // Long enough for a TLS handshake on a busy machine, and far short of the
  // doubles' stalls (which end when the double stops, so they cost nothing).
  publicbook::set_timeout_for_tests(4s);
  // Two of the cases wait out the whole limit, so raising it lengthens this test by twice the
  // increase.
  for (const auto& c : cases) {
    explorer.holds(kAddress, 1, Json::array());
    explorer.balance(kAddress, c.balance);
    const auto view = look_up(kAddress);
    ASSERT_FALSE(view) << c.name;
    EXPECT_TRUE(view.error().starts_with(c.prefix)) << c.name << ": " << view.error();
    EXPECT_NE(view.error().find(c.detail), std::string::npos) << c.name << ": " << view.error();
  }
  // The second look-up waits for the first.
  EXPECT_EQ(explorer.count("/api/v2/utxo/" + kAddress), 0u);
}

TEST_F(PublicbookIntegration, an_explorer_without_a_trusted_certificate_is_unreachable) {
  // Hides the fixture's certificate setting until the end of this test. The handshake then fails
  // before a request is sent, which is why the double has recorded none.
  EnvGuard no_ca("SABLEWICK_EXTRA_CA", std::nullopt);
  explorer.holds(kAddress, 1, Json::array());
  const auto view = look_up(kAddress);
  ASSERT_FALSE(view);
  EXPECT_TRUE(view.error().starts_with(publicbook::kUnreachable)) << view.error();
  EXPECT_TRUE(explorer.requests().empty());
}

TEST_F(PublicbookIntegration, a_client_that_cannot_be_built_is_reported) {
  // An extra certificate file that cannot be read makes building the client fail; it is not passed
  // over in favour of the system's own certificates.
  EnvGuard bad_ca("SABLEWICK_EXTRA_CA", "/nonexistent/ca.pem");
  const auto view = look_up(kAddress);
  ASSERT_FALSE(view);
  EXPECT_TRUE(view.error().starts_with(publicbook::kClientFailed)) << view.error();
  EXPECT_FALSE(publicbook::client());
}

TEST_F(PublicbookIntegration, relays_the_hex_as_plain_text) {
  explorer.sendtx(HttpReply::json({{"result", "beef"}}));
  const auto id = relay("0200aabb");
  ASSERT_TRUE(id) << id.error();
  EXPECT_EQ(*id, "beef");
  // at() throws when nothing was recorded, so a relay that sent no request fails the test instead
  // of reading past the end.
  const auto seen = explorer.requests().at(0);
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.target, "/api/v2/sendtx/");
  EXPECT_EQ(seen.body, "0200aabb");
  EXPECT_EQ(seen.header("content-type"), "text/plain");
}

TEST_F(PublicbookIntegration, relay_answers_are_read_by_their_members) {
  struct Case {
    const char* name;
    HttpReply reply;
    // Holds either the id or the failure, so one comparison covers the outcome and the exact error
    // text. An "error" member wins even when the status is good and a "result" stands beside it.
    Result<std::string> want;
  } cases[] = {
      {"empty id", HttpReply::json({{"result", ""}}), std::string()},
      {"refused with a status", HttpReply::json({{"error", "txn-mempool-conflict"}}, 400),
       fail(std::string(publicbook::kRefused) + "txn-mempool-conflict")},
      {"error beats result", HttpReply::json({{"result", "beef"}, {"error", "no"}}),
       fail(std::string(publicbook::kRefused) + "no")},
      {"no id", HttpReply::json(Json::object()), fail(std::string(publicbook::kNoTxid))},
      {"id not a text", HttpReply::json({{"result", 5}}), fail(std::string(publicbook::kNoTxid))},
      {"not an object", HttpReply::json(Json::array({"beef"})), fail(std::string(publicbook::kNoTxid))},
  };
  for (const auto& c : cases) {
    explorer.sendtx(c.reply);
    EXPECT_EQ(relay("00"), c.want) << c.name;
  }
}

}  // namespace
