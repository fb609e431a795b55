// The attack-cost command against a listing served over HTTPS on loopback,
// with the clock in the test's hand.
#include <atomic>
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "common/json.h"
#include "doubles/https_double.h"
#include "node/chain_info.h"
#include "shell/lib.h"
#include "support/testing.h"

namespace {

using namespace std::chrono_literals;
using doubles::HttpReply;
using doubles::ListingDouble;
using testing_support::EnvGuard;

constexpr std::int64_t kStart = 1'709'300'000;  // 2024-03-01 13:33:20 UTC

// BTC costs more to attack, which makes RVN 2 of 2. RVN sits at index 1, which the failure table
// relies on when it erases it. The cost parameter lets a test tell one served listing from
// another.
Json good_listing(double rvn_cost = 1234.5) {
  return {{"last_updated", "2024-03-01T12:00:00Z"},
          {"coins", Json::array({{{"symbol", "BTC"}, {"attack_hourly_cost", 900000.0}, {"hash_rate", 1e20}},
                                 {{"symbol", "RVN"},
                                  {"attack_hourly_cost", rvn_cost},
                                  {"hash_rate", 5e12},
                                  {"market_cap", 2.5e8},
                                  {"network_vs_rentable_ratio", 0.25}}})}};
}

// Serves the listing from a local double and moves time by hand. The cache, clock and timeout
// belong to chain_info and outlive a test, so they are set on both sides of it.
class ChainSecurityIntegration : public ::testing::Test {
 protected:
  void SetUp() override {
    chain_info::reset_cache_for_tests();
    // The clock captures this fixture, so TearDown must clear it before the fixture is destroyed.
    chain_info::set_clock_for_tests([this] { return now.load(); });
    chain_info::set_fetch_timeout_for_tests(5s);
  }
  void TearDown() override {
    chain_info::set_clock_for_tests(nullptr);
    chain_info::set_fetch_timeout_for_tests(12s);
    chain_info::reset_cache_for_tests();
  }

  // Sets the time before asking, and no real waiting is needed. The command has no error result:
  // failures show up in the status member of the JSON.
  Json ask_at(std::int64_t t) {
    now = t;
    return rt::block(chain_info::chain_security());
  }

  // Atomic because the clock may be read on another thread than the test's.
  std::atomic<std::int64_t> now{kStart};
  // Declared above the two guards, which read its CA file and address as they are built.
  ListingDouble service;
  EnvGuard ca{"SABLEWICK_EXTRA_CA", service.ca_file().string()};
  EnvGuard url{"SABLEWICK_ATTACK_COST_URL", service.base_url()};
};

TEST_F(ChainSecurityIntegration, fetches_the_listing_and_answers_rvns_figures) {
  service.listing(HttpReply::json(good_listing()));
  const Json out = ask_at(kStart);
  // The listing is dated 12:00:00 and asked for at 13:33:20, an age of 5600 s, hence ok.
  const Json want = {{"status", "ok"},         {"attack_cost_usd_hour", 1234.5},
                     {"hashrate_hs", 5e12},    {"market_cap_usd", 2.5e8},
                     {"nicehash_ratio", 0.25}, {"rank", 2},
                     {"coin_count", 2},        {"as_of", 1709294400},
                     {"fetched_at", kStart},   {"refresh_failed", false},
                     {"source", "crypto51"}};
  EXPECT_EQ(out.dump(), want.dump());
  const auto seen = service.requests().at(0);
  EXPECT_EQ(seen.method, "GET");
  // The path is added to the configured base address.
  EXPECT_EQ(seen.target, "/coins.json");
  EXPECT_EQ(seen.header("accept"), "application/json");
  EXPECT_EQ(seen.header("user-agent"), "Sablewick-desktop chain-info (read-only)");
}

// The limit is exclusive: at 419 s the cached copy answers, at 420 s a new fetch is made.
TEST_F(ChainSecurityIntegration, a_good_listing_is_reused_for_419_seconds) {
  service.listing(HttpReply::json(good_listing()));
  ASSERT_EQ(ask_at(kStart)["fetched_at"], kStart);
  // A different cost is served from here on, so an early fetch would show in the figures as well
  // as in the count.
  service.listing(HttpReply::json(good_listing(99.0)));
  for (const std::int64_t later : {100, 419}) {
    const Json again = ask_at(kStart + later);
    EXPECT_EQ(again["fetched_at"], kStart) << later;
    EXPECT_EQ(again["attack_cost_usd_hour"], 1234.5) << later;
    EXPECT_EQ(again["refresh_failed"], false) << later;
  }
  EXPECT_EQ(service.fetches(), 1u);

  const Json fresh = ask_at(kStart + 420);
  EXPECT_EQ(service.fetches(), 2u);
  EXPECT_EQ(fresh["fetched_at"], kStart + 420);
  EXPECT_EQ(fresh["attack_cost_usd_hour"], 99.0);
}

// A failure is remembered too: 59 s later the answer is still no_data without a new request, and
// at 60 s the service is asked again.
TEST_F(ChainSecurityIntegration, after_a_failed_first_fetch_waits_60_seconds_before_trying_again) {
  service.listing(HttpReply::text("down", 500));
  const Json no_data = {{"status", "no_data"}};
  EXPECT_EQ(ask_at(kStart), no_data);
  EXPECT_EQ(ask_at(kStart + 59), no_data);
  EXPECT_EQ(service.fetches(), 1u);

  service.listing(HttpReply::json(good_listing()));
  const Json later = ask_at(kStart + 60);
  EXPECT_EQ(service.fetches(), 2u);
  EXPECT_EQ(later["status"], "ok");
  EXPECT_EQ(later["fetched_at"], kStart + 60);
}

TEST_F(ChainSecurityIntegration, a_failed_refresh_keeps_showing_the_older_listing_marked) {
  service.listing(HttpReply::json(good_listing()));
  ask_at(kStart);
  service.listing(HttpReply::text("down", 503));

  // 500 s is past the 420 s of reuse, so a refresh is tried and fails. fetched_at stays at the
  // time of the last good fetch.
  const Json failed = ask_at(kStart + 500);
  EXPECT_EQ(service.fetches(), 2u);
  EXPECT_EQ(failed["fetched_at"], kStart);
  EXPECT_EQ(failed["refresh_failed"], true);
  EXPECT_EQ(failed["attack_cost_usd_hour"], 1234.5);

  // 559 - 500 = 59 s after the failure there is no new attempt, and the mark stays. The wait runs
  // from the failed attempt, not from the good fetch.
  const Json quiet = ask_at(kStart + 559);
  EXPECT_EQ(service.fetches(), 2u);
  EXPECT_EQ(quiet["refresh_failed"], true);

  service.listing(HttpReply::json(good_listing(7.0)));
  const Json recovered = ask_at(kStart + 560);
  EXPECT_EQ(service.fetches(), 3u);
  EXPECT_EQ(recovered["refresh_failed"], false);
  EXPECT_EQ(recovered["fetched_at"], kStart + 560);
  EXPECT_EQ(recovered["attack_cost_usd_hour"], 7.0);
}

// A listing fetched this very moment can still be stale, because its age counts from last_updated:
// 25 h is over one day, 73 h over three.
TEST_F(ChainSecurityIntegration, the_age_grade_follows_the_clock_not_the_fetch) {
  service.listing(HttpReply::json(good_listing()));  // listed at 2024-03-01 12:00 UTC
  const std::int64_t listed = 1709294400;
  EXPECT_EQ(ask_at(listed + 25 * 3600)["status"], "stale");
  chain_info::reset_cache_for_tests();
  EXPECT_EQ(ask_at(listed + 73 * 3600)["status"], "very_stale");
}

TEST_F(ChainSecurityIntegration, every_kind_of_failed_fetch_is_treated_alike) {
  HttpReply slow = HttpReply::json(good_listing());
  slow.delay = 120s;  // ends when the double stops
  HttpReply declared = HttpReply::json(good_listing());
  // Only the declared length is too large; the body is a small, good listing, so the header alone
  // must cause the refusal.
  declared.declared_length = 1'000'001;
  HttpReply streamed = HttpReply::json({{"last_updated", "2024-03-01T12:00:00Z"},
                                        {"pad", std::string(1'000'001, 'x')},
                                        {"coins", good_listing()["coins"]}});
  // Chunked replies carry no length up front, so the size only shows while reading. The JSON is
  // otherwise complete, with RVN in it.
  streamed.chunked = true;
  HttpReply moved = HttpReply::text("", 302);
  moved.headers = {{"Location", "/elsewhere.json"}};
  Json no_rvn = good_listing();
  no_rvn["coins"].erase(1);
  Json offset = good_listing();
  // Even a zero offset is refused, though it names the same instant as "Z".
  offset["last_updated"] = "2024-03-01T12:00:00+00:00";
  struct Case {
    const char* name;
    HttpReply reply;
  } cases[] = {
      {"server error", HttpReply::text("down", 500)},
      {"time-out", slow},
      {"declared too large", declared},
      {"streamed too large", streamed},
      {"redirect", moved},
      {"not JSON", HttpReply::text("<html>")},
      {"no RVN", HttpReply::json(no_rvn)},
      {"time-zone offset", HttpReply::json(offset)},
  };
  // The redirect target serves a good listing, so following it would give ok instead of no_data.
  service.on("GET", "/elsewhere.json", HttpReply::json(good_listing()));
  for (const auto& c : cases) {
    // Only the slow answer may run into the limit, and only after its request
    // arrived (it is counted): the limit leaves a loaded machine's TLS handshake
    // ample time, the others get more still.
    chain_info::set_fetch_timeout_for_tests(c.reply.delay > 0ms ? 4s : 10s);
    // Without this the wait after the previous row's failure would answer no_data at the same
    // clock time, with no request sent.
    chain_info::reset_cache_for_tests();
    service.listing(c.reply);
    const auto before = service.fetches();
    EXPECT_EQ(ask_at(kStart), Json({{"status", "no_data"}})) << c.name;
    // Shows that the request did arrive, so no_data came from this reply and not from a failed
    // connection.
    EXPECT_EQ(service.fetches(), before + 1) << c.name;
  }
  EXPECT_EQ(service.count("/elsewhere.json"), 0u);
}

TEST_F(ChainSecurityIntegration, an_unreachable_service_gives_no_data) {
  EnvGuard no_ca("SABLEWICK_EXTRA_CA", std::nullopt);  // the system store does not know the test CA
  service.listing(HttpReply::json(good_listing()));
  EXPECT_EQ(ask_at(kStart), Json({{"status", "no_data"}}));
  // The handshake fails before any HTTP request is sent, so the good listing is not even counted
  // as fetched.
  EXPECT_EQ(service.fetches(), 0u);
}

// Runs without the fixture, so only the CA path is set. It names a missing file, and the failure
// carries the word "client".
TEST(ChainInfo, fetch_body_names_its_failures) {
  EnvGuard bad_ca("SABLEWICK_EXTRA_CA", "/nonexistent/ca.pem");
  const auto body = chain_info::fetch_body();
  ASSERT_FALSE(body);
  EXPECT_EQ(chain_info::word(body.error()), "client");
  EXPECT_EQ(chain_info::word(chain_info::FetchError::TooLarge), "too large");
}

TEST(ChainInfo, commands_are_registered_as_tasks) {
  lib::Table table;
  chain_info::register_commands(table);
  for (const char* name : {"chain_overview", "chain_security"}) {
    // The ASSERT guards the dereferences below, as find gives a pointer that is null when the name
    // is absent.
    const auto* entry = table.find(name);
    ASSERT_NE(entry, nullptr) << name;
    EXPECT_EQ(entry->kind, lib::Kind::Task) << name;
    EXPECT_TRUE(entry->keys.empty()) << name;
  }
}

}  // namespace
