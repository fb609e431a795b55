// One watcher listing of 4,096 wallet entries taken the whole way the mini
// feed takes it (parse, rows, Tracker::ingest on a primed tracker, then the
// snapshot) beside a bare parse of the same text. Rounds of the two are
// interleaved so a busy moment of the machine meets both; it prints the median
// of each and the ratio bare / feed.
//
// Run by hand on one quiet core, e.g.:
//   taskset -c 11 build/bench/bench/mini_feed_bench [rounds, default 41]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop/mini_feed.h"
#include "desktop/mini_snapshot.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kEntries = 4096;
constexpr std::int64_t kNow = 1765000000;

double millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// A node's answer: mostly receipts (a tenth of them sales, some assets), a few
// sends, each entry with the fields a real node writes. `conf` moves every
// entry on, so the primed tracker has work: about half the receipts confirm.
std::string listing(std::int64_t conf) {
  Json txs = Json::array();
  Json assets = Json::array();
  for (int i = 0; i < kEntries; ++i) {
    char txid[65];
    std::snprintf(txid, sizeof txid, "%064x", i * 2654435761u);
    Json e = {{"account", ""},
              {"address", "RXissueAssetXXXXXXXXXXXXXXXXXhhZGt"},
              {"category", i % 16 == 0 ? "send" : "receive"},
              {"amount", 1.25 + i * 0.00000001},
              {"label", i % 10 == 0 ? "order" : ""},
              {"vout", i % 3},
              {"confirmations", conf + i % 2},
              {"blockhash", std::string(64, 'c')},
              {"blockindex", 1},
              {"blocktime", kNow - 60 * (kEntries - i)},
              {"txid", txid},
              {"walletconflicts", Json::array()},
              {"time", kNow - 60 * (kEntries - i)},
              {"timereceived", kNow - 60 * (kEntries - i)},
              {"bip125-replaceable", "no"}};
    if (i % 8 == 7) {
      e["asset_name"] = "CAFE/COFFEE";
      assets.push_back(std::move(e));
    } else {
      txs.push_back(std::move(e));
    }
  }
  return Json{{"transactions", txs}, {"asset_transactions", assets}, {"removed", Json::array()},
              {"lastblock", std::string(64, 'b')}}
      .dump();
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 41;
  const std::string before = listing(0);
  const std::string after = listing(1);

  mini_feed::Tracker primed;
  primed.ingest(mini_feed::rows_from_listsinceblock(Json::parse(before)), 1, kNow);
  mini_feed::Health health;
  health.observe(5000, 5000, 8, kNow);
  mini_feed::SnapshotInputs in;
  in.now = kNow;
  in.shop = true;
  in.balances = std::pair{1234.5, 2.0};

  std::size_t events = 0;
  std::size_t sink = 0;
  const auto feed_once = [&] {
    mini_feed::Tracker t = primed;  // copied outside the measured part
    const auto start = Clock::now();
    auto rows = mini_feed::rows_from_listsinceblock(Json::parse(after));
    events = t.ingest(std::move(rows), 1, kNow).size();
    sink += mini_feed::snapshot(t, health, in).size();
    return millis(Clock::now() - start);
  };
  const auto bare_once = [&] {
    const auto start = Clock::now();
    sink += Json::parse(after).size();
    return millis(Clock::now() - start);
  };

  feed_once();
  bare_once();
  std::vector<double> feed_ms;
  std::vector<double> bare_ms;
  for (int i = 0; i < rounds; ++i) {
    if (i % 2 == 0) {
      feed_ms.push_back(feed_once());
      bare_ms.push_back(bare_once());
    } else {
      bare_ms.push_back(bare_once());
      feed_ms.push_back(feed_once());
    }
  }
  const double f = median(feed_ms);
  const double b = median(bare_ms);
  std::printf("a listing of %d entries (%zu bytes, %zu events raised), %d interleaved rounds\n", kEntries,
              after.size(), events, rounds);
  std::printf("  feed   median %.3f ms (parse, rows, ingest, snapshot)\n", f);
  std::printf("  bare   median %.3f ms (parse)\n", b);
  std::printf("  ratio bare/feed %.3f\n", b / f);
  return sink == 0 ? 1 : 0;
}
