// The market lists document from the maker's service, the chain tip and the
// market assets: pure readings, the fetch's limits against an HTTPS double, and
// the asset paging against the stand-in node.
#include "market/market_list.h"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/json.h"
#include "doubles/https_double.h"
#include "shell/lib.h"
#include "support/standin.h"
#include "support/testing.h"

namespace {

using namespace std::chrono_literals;
using doubles::HttpReply;
using doubles::HttpsDouble;
using testing_support::EnvGuard;
using testing_support::TempDir;

// The headers may lead the blocks by one at most: 100 against 101 is synced, 100 against 102 is
// not. Height is null whenever synced is false, so no caller gets a stale number. A missing
// `initialblockdownload` counts as finished, as the row with five blocks shows, and input of the
// wrong type gives an unsynced tip, not an error.
TEST(MarketTip, synced_only_in_step_with_the_headers) {
  const struct {
    Json info;
    Json want;
  } cases[] = {
      {{{"chain", "main"}, {"blocks", 100}, {"headers", 101}, {"initialblockdownload", false}},
       {{"chain", "main"}, {"height", 100}, {"synced", true}}},
      {{{"chain", "main"}, {"blocks", 100}, {"headers", 102}},
       {{"chain", "main"}, {"height", nullptr}, {"synced", false}}},
      {{{"chain", "test"}, {"blocks", 0}, {"headers", 0}},
       {{"chain", "test"}, {"height", nullptr}, {"synced", false}}},
      {{{"chain", "main"}, {"blocks", 100}, {"headers", 100}, {"initialblockdownload", true}},
       {{"chain", "main"}, {"height", nullptr}, {"synced", false}}},
      {{{"blocks", 5}, {"headers", 5}}, {{"chain", ""}, {"height", 5}, {"synced", true}}},  // no chain name
      {{{"chain", 7}, {"blocks", -1}, {"headers", 5}},
       {{"chain", ""}, {"height", nullptr}, {"synced", false}}},
      {{{"chain", "main"}, {"blocks", 5.5}, {"headers", 5}},
       {{"chain", "main"}, {"height", nullptr}, {"synced", false}}},
      {Json::array(), {{"chain", ""}, {"height", nullptr}, {"synced", false}}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(market::tip_from(c.info), c.want) << c.info.dump();
}

// The 40-byte limit counts the whole pattern: three for the prefix, 36 letters and the star. The
// star must come last and appear once, and lower case is refused.
TEST(MarketAssets, patterns_are_market_names_with_one_closing_star) {
  const struct {
    std::string pattern;
    bool valid;
  } cases[] = {
      {"SW.*", true},
      {"SW.M.*", true},
      {"SW.A_B.9*", true},
      {"SW." + std::string(36, 'A') + "*", true},   // 40 bytes
      {"SW." + std::string(37, 'A') + "*", false},  // 41 bytes
      {"SW.", false},
      {"SW.M", false},
      {"SW.*.*", false},
      {"SW.m.*", false},
      {"XY.M.*", false},
      {"SW.M-*", false},
      {"*", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(market::valid_pattern(c.pattern), c.valid) << c.pattern;
}

// An asset whose hash is unusable stays in the list with a null hash; only names ending in `!` and
// names already seen are dropped. The hash for SW.M.C has the full 46 characters, so it is the `+`
// that rules it out and not the length.
TEST(MarketAssets, pages_skip_owner_tokens_and_repeats_and_plain_hashes_only) {
  const std::string v0 = "Qm" + std::string(44, 'a');
  const std::vector<Json> pages = {
      {{"SW.M.A", {{"ipfs_hash", v0}}},
       {"SW.M.A!", {{"ipfs_hash", v0}}},
       {"SW.M.B", {{"ipfs_hash", "bafy" + std::string(55, 'b')}}},  // 59 characters
       {"SW.M.C", {{"ipfs_hash", "Qm" + std::string(43, 'a') + "+"}}},
       {"SW.M.D", {{"has_ipfs", 0}}}},
      {{"SW.M.A", {{"ipfs_hash", "Qm" + std::string(44, 'z')}}}, {"SW.M.E", {{"ipfs_hash", v0}}}},
  };
  // SW.M.A is on both pages with different hashes, and the first page's hash must win.
  const auto got = market::assets_from_pages(pages);
  ASSERT_TRUE(got) << got.error();
  const Json want = {{{"name", "SW.M.A"}, {"ipfs_hash", v0}},
                     {{"name", "SW.M.B"}, {"ipfs_hash", nullptr}},
                     {{"name", "SW.M.C"}, {"ipfs_hash", nullptr}},
                     {{"name", "SW.M.D"}, {"ipfs_hash", nullptr}},
                     {{"name", "SW.M.E"}, {"ipfs_hash", v0}}};
  EXPECT_EQ(*got, want);

  // One page that is not an object fails the whole result, even after a good page and even when
  // the array is empty.
  const auto bad = market::assets_from_pages({Json::object(), Json::array()});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "listassets did not return an object");
}

TEST(MarketAssets, pages_of_two_hundred_lead_on_for_at_most_five) {
  // Each page holds `sizes[k]` fresh names; the walk's requests are kept.
  auto walk = [](std::vector<int> sizes, std::vector<Json>& asked) {
    // The coroutine reads its captures through `pager`, so `pager` and both referenced vectors
    // must outlive the walk; `rt::block` returns only once the result is there.
    market::AssetPager pager = [&sizes, &asked](Json params) -> rt::Task<Result<Json>> {
      // Taken before the push, so `k` is the index of this request, starting at 0.
      const std::size_t k = asked.size();
      asked.push_back(params);
      // An explicit object, because a default `Json` is null and the size 0 case needs an empty
      // page that is still an object.
      Json page = Json::object();
      for (int i = 0; k < sizes.size() && i < sizes[k]; ++i)
        page["SW.P" + std::to_string(k) + "." + std::to_string(i)] = Json::object();
      co_return page;
    };
    return rt::block(market::list_assets_with("SW.*", pager));
  };
  // A page with fewer than 200 names ends the walk, while a full one leads to another request. Six
  // full pages are on offer in the third row, but the walk stops after five requests with 1000
  // names.
  const struct {
    std::vector<int> sizes;
    std::size_t requests, assets;
  } cases[] = {
      {{199}, 1, 199},
      {{200, 3}, 2, 203},
      {{200, 200, 200, 200, 200, 200}, 5, 1000},
      {{0}, 1, 0},
  };
  for (const auto& c : cases) {
    std::vector<Json> asked;
    const auto got = walk(c.sizes, asked);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(asked.size(), c.requests) << c.sizes.size();
    EXPECT_EQ(got->size(), c.assets) << c.sizes.size();
    // The last parameter is the offset: the third request, `k` = 2, starts at 400.
    for (std::size_t k = 0; k < asked.size(); ++k)
      EXPECT_EQ(asked[k], (Json{"SW.*", true, 200, 200 * static_cast<int>(k)}));
  }
}

// --- the lists document over HTTPS ----------------------------------------------

class MarketListsIntegration : public ::testing::Test {
 protected:
  // Runs even when a failed ASSERT leaves a test early, so a shortened timeout does not carry over
  // to the next test.
  void TearDown() override { market::set_lists_timeout_for_tests(20s); }
  std::string url() const { return maker_.base_url() + "/lists/signed-lists.json"; }
  lib::Answer fetch(const std::string& asked) { return rt::block(market::market_http_get(asked)); }

  // Must stay above the two guards: members are initialised in declaration order, and both guards
  // read the server's certificate file or address.
  HttpsDouble maker_;
  EnvGuard ca_{"SABLEWICK_EXTRA_CA", maker_.ca_file().string()};
  EnvGuard where_{"SABLEWICK_MARKET_LISTS_URL", url()};
};

TEST_F(MarketListsIntegration, fetches_only_the_configured_address) {
  // The byte 0xFF is not valid UTF-8, so it has to come back as U+FFFD, the three bytes EF BF BD
  // in the expected text.
  maker_.on("GET", "/lists/signed-lists.json", HttpReply::text("{\"lists\":[]}\xff tail"));
  const auto got = fetch(url());
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, (Json{{"ok", true}, {"status", 200}, {"text", "{\"lists\":[]}\xEF\xBF\xBD tail"}}));
  EXPECT_EQ(testing_support::keys_in_order(*got), (std::vector<std::string>{"ok", "status", "text"}));

  // The address must match exactly; the same host with an extra slash, a query or another path is
  // refused.
  for (const std::string& other : {url() + "/", url() + "?x=1", maker_.base_url() + "/lists/other.json"}) {
    const auto refused = fetch(other);
    ASSERT_FALSE(refused) << other;
    EXPECT_EQ(refused.error(), "허용된 주소가 아니에요.") << other;
  }
  EXPECT_EQ(maker_.requests().size(), 1u) << "no request for a refused address";
}

TEST_F(MarketListsIntegration, statuses_outside_success_answer_not_ok_and_redirects_are_not_followed) {
  HttpReply moved = HttpReply::text("", 302);
  moved.headers.emplace_back("Location", maker_.base_url() + "/lists/elsewhere.json");
  // The target would answer 200, so a followed redirect would show both in the status and in the
  // count below.
  maker_.on("GET", "/lists/elsewhere.json", HttpReply::text("{}"));
  for (const auto& [reply, status] :
       std::vector<std::pair<HttpReply, int>>{{HttpReply::text("gone", 404), 404}, {moved, 302}}) {
    maker_.on("GET", "/lists/signed-lists.json", reply);
    const auto got = fetch(url());
    ASSERT_TRUE(got) << got.error();
    // A 404 is still a successful fetch result, with `ok` false and the body "gone" left out.
    EXPECT_EQ(*got, (Json{{"ok", false}, {"status", status}, {"text", ""}}));
  }
  EXPECT_EQ(maker_.count("/lists/elsewhere.json"), 0u);
}

TEST_F(MarketListsIntegration, the_body_is_capped_at_eight_mebibytes_announced_or_received) {
  // Exactly 8,388,608 bytes still fits; the replies below are one byte longer.
  const std::string exact(8u << 20, 'x');
  maker_.on("GET", "/lists/signed-lists.json", HttpReply::text(exact));
  const auto fits = fetch(url());
  ASSERT_TRUE(fits) << fits.error();
  EXPECT_EQ((*fits)["text"].get_ref<const std::string&>().size(), exact.size());

  HttpReply announced = HttpReply::text(exact + "x");
  HttpReply streamed = HttpReply::text(exact + "x");
  streamed.chunked = true;  // no length announced: counted as it comes
  for (const auto& reply : {announced, streamed}) {
    maker_.on("GET", "/lists/signed-lists.json", reply);
    const auto got = fetch(url());
    ASSERT_FALSE(got) << (reply.chunked ? "chunked" : "announced");
    EXPECT_EQ(got.error(), "목록이 너무 커요.");
  }
}

TEST_F(MarketListsIntegration, a_slow_or_broken_server_is_a_failure_not_a_wait) {
  // Keeps the stalled reply from holding the test for the full 20 seconds.
  market::set_lists_timeout_for_tests(1500ms);
  maker_.on("GET", "/lists/signed-lists.json", HttpReply::stall());
  const auto slow = fetch(url());
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error(), "목록 주소에 닿지 못했어요.");

  // With the long timeout back, the cut reply fails because the connection closes and not because
  // time runs out.
  market::set_lists_timeout_for_tests(20s);
  HttpReply cut = HttpReply::text("{\"lists\":");
  cut.declared_length = 1000;  // the server closes after fewer bytes
  maker_.on("GET", "/lists/signed-lists.json", cut);
  const auto broken = fetch(url());
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), "받는 중에 끊겼어요.");
}

TEST(MarketListsPlainIntegration, a_plain_http_address_is_never_reached) {
  HttpsDouble plain{doubles::PlainHttp{}};
  const std::string url = plain.base_url() + "/lists/signed-lists.json";
  plain.on("GET", "/lists/signed-lists.json", HttpReply::text("{}"));
  // The configured and requested addresses are equal, so the failure is the unreachable message
  // and not the refused-address one.
  EnvGuard where{"SABLEWICK_MARKET_LISTS_URL", url};
  const auto got = rt::block(market::market_http_get(url));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "목록 주소에 닿지 못했어요.");
  EXPECT_TRUE(plain.requests().empty());
}

// --- the chain's assets through the node ------------------------------------------

class MarketAssetsIntegration : public ::testing::Test {
 protected:
  void SetUp() override { node_.point_program_here(app_); }
  // Keeps only the `listassets` calls, so other requests the node has recorded do not upset the
  // counts.
  std::vector<Json> listassets_params() {
    std::vector<Json> out;
    for (const auto& r : node_.rpc("standin_requests"))
      if (r["method"] == "listassets") out.push_back(r["params"]);
    return out;
  }
  // Declared first because `app_` is built from it, and `home_` from `app_`.
  TempDir tmp_;
  std::filesystem::path app_ = tmp_ / "app";
  EnvGuard home_{"ZULTO_VEZAV_HOME", app_.string()};
  standin::Node node_;
};

TEST_F(MarketAssetsIntegration, lists_through_the_node_and_refuses_bad_patterns_unasked) {
  // The lower-case letter makes the pattern invalid, and the empty request list shows it was
  // turned down before the node was asked.
  const auto bad = rt::block(market::market_list_assets("SW.m*"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "찾는 이름 모양이 올바르지 않아요.");
  EXPECT_TRUE(listassets_params().empty());

  const auto none = rt::block(market::market_list_assets("SW.*"));
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ(*none, Json::array());
  // An empty page is shorter than 200, so one request settles it, and no assets is a success with
  // an empty array.
  ASSERT_EQ(listassets_params().size(), 1u);
  EXPECT_EQ(listassets_params()[0], (Json{"SW.*", true, 200, 0}));

  const auto tip = rt::block(market::market_chain_tip());
  ASSERT_TRUE(tip) << tip.error();
  EXPECT_EQ((*tip)["chain"], "main");

  // Set only now, since the fault applies to one `listassets` call and would otherwise hit the
  // successful listing above.
  node_.rpc(
      "standin_fault",
      Json::array({Json{
          {"method", "listassets"}, {"mode", "error"}, {"code", -8}, {"message", "boom"}, {"times", 1}}}));
  const auto failed = rt::block(market::market_list_assets("SW.*"));
  ASSERT_FALSE(failed);
  // Looks for the node's message inside the error, so the wording around it may change.
  EXPECT_NE(failed.error().find("boom"), std::string::npos) << failed.error();
}

}  // namespace
