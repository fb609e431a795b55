#include "mining/miner_lines.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "assets/ipfs.h"
#include "support/testing.h"

namespace {

TEST(MinerCommand, lines_for_three_miners) {
  struct Case {
    std::string pool, address, worker;
    std::uint32_t power;
    std::string trex, nbminer, gminer;
    std::uint32_t level;
  };
  const std::vector<Case> cases = {
      {"rvn.example:6060", "RAddr", "counter pc", 70,
       "t-rex -a kawpow -o stratum+tcp://rvn.example:6060 -u RAddr.counter_pc -p x --pl 70",
       "nbminer -a kawpow -o stratum+tcp://rvn.example:6060 -u RAddr.counter_pc --power-limit 70",
       "miner --algo kawpow --server rvn.example:6060 --user RAddr.counter_pc --pl 70", 70},
      {"p:1", "RAddr", "", 20, "t-rex -a kawpow -o stratum+tcp://p:1 -u RAddr.shop -p x --pl 40",
       "nbminer -a kawpow -o stratum+tcp://p:1 -u RAddr.shop --power-limit 40",
       "miner --algo kawpow --server p:1 --user RAddr.shop --pl 40", 40},
      {"p:1", "RAddr", "   ", 100, "t-rex -a kawpow -o stratum+tcp://p:1 -u RAddr.shop -p x",
       "nbminer -a kawpow -o stratum+tcp://p:1 -u RAddr.shop",
       "miner --algo kawpow --server p:1 --user RAddr.shop", 100},
      // Pool and address go in as given; a tab in the worker stays.
      {" p:1 ", "", " a\tb ", 250, "t-rex -a kawpow -o stratum+tcp:// p:1  -u .a\tb -p x",
       "nbminer -a kawpow -o stratum+tcp:// p:1  -u .a\tb", "miner --algo kawpow --server  p:1  --user .a\tb",
       100},
  };
  for (const auto& c : cases) {
    const Json got = mining::miner_command(c.pool, c.address, c.worker, c.power);
    EXPECT_EQ(testing_support::keys_in_order(got),
              (std::vector<std::string>{"trex", "nbminer", "gminer", "note", "power"}));
    EXPECT_EQ(got["trex"], c.trex);
    EXPECT_EQ(got["nbminer"], c.nbminer);
    EXPECT_EQ(got["gminer"], c.gminer);
    EXPECT_EQ(got["note"],
              "풀 주소와 포트는 쓰시는 풀의 안내를 따르세요. 주소 부분만 여기서 가져가시면 됩니다.");
    EXPECT_EQ(got["power"], c.level);
  }
}

TEST(KnownPools, four_pools_with_their_ports) {
  const Json pools = mining::known_pools();
  ASSERT_EQ(pools.size(), 4u);
  const std::vector<std::pair<std::string, std::string>> want = {
      {"2Miners", ":6060"}, {"WoolyPooly", ":55555"}, {"HeroMiners", ":1145"}, {"Nanopool", ":12433"}};
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(testing_support::keys_in_order(pools[i]), (std::vector<std::string>{"name", "url"}));
    EXPECT_EQ(pools[i]["name"], want[i].first);
    const std::string url = pools[i]["url"];
    EXPECT_TRUE(url.ends_with(want[i].second)) << url;
    EXPECT_EQ(url.find("://"), std::string::npos) << url;
    EXPECT_GT(url.size(), want[i].second.size()) << url;
  }
  testing_support::EnvGuard host("SABLEWICK_POOL_NANOPOOL", "pool.test.example");
  EXPECT_EQ(mining::known_pools()[3]["url"], "pool.test.example:12433");
}

TEST(MacMiners, three_miners_whose_pages_the_link_opener_accepts) {
  const Json rows = mining::mac_miners();
  ASSERT_EQ(rows.size(), 3u);
  const std::vector<std::pair<std::string, std::string>> want = {
      {"Thinminerpro", "Swift + Metal. 애플 실리콘 전용으로 새로 썼습니다."},
      {"MacMiner", "v0.4.0부터 KAWPOW. M1 Max에서 25W 정도 씁니다."},
      {"kawpowminer", "공식 구현. macOS 실행 파일이 있습니다."}};
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(testing_support::keys_in_order(rows[i]), (std::vector<std::string>{"name", "what", "url"}));
    EXPECT_EQ(rows[i]["name"], want[i].first);
    EXPECT_EQ(rows[i]["what"], want[i].second);
    // "받으러 가기" opens the page through the link opener, which refuses what it does not know.
    EXPECT_TRUE(ipfs::link_allowed(rows[i]["url"].get<std::string>())) << rows[i]["url"];
  }
}

}  // namespace
