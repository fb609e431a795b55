// Wallet rows, the deposit tracker, node health and the bounded event queue.
#include "desktop/mini_feed.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using mini_feed::Event;
using mini_feed::Health;
using mini_feed::Kind;
using mini_feed::NodeState;
using mini_feed::Row;
using mini_feed::Tracker;

// Follows wallet data on its way to events: row_from turns a JSON entry into a Row,
// Tracker::ingest compares rows with the ones it remembers and returns deposit events, Health
// turns node readings into node events, and Bundler holds events that wait. Times are numbers
// passed in by the tests, so no clock is involved. A tracker's first ingest raises nothing, which
// is why tests that expect events from their first deposit ingest an empty listing before it.
Json receive(const std::string& txid, std::int64_t conf, double amount = 1.5, std::int64_t vout = 0) {
  return Json{{"category", "receive"}, {"txid", txid}, {"vout", vout}, {"amount", amount},
              {"confirmations", conf},  {"time", 1765000000}};
}

// A refused entry fails the test but does not stop it; the empty Row keeps the caller from reading
// an optional without a value.
Row row_of(const Json& entry) {
  auto r = mini_feed::row_from(entry);
  EXPECT_TRUE(r) << entry.dump();
  return r.value_or(Row{});
}

// Drops amounts and times, so one comparison checks which events were raised, how many and in what
// order.
std::vector<Kind> kinds(const std::vector<Event>& events) {
  std::vector<Kind> out;
  for (const auto& e : events)
    out.push_back(e.kind);
  return out;
}

// A key reads txid:vout:asset:direction. A vout that is missing, fractional or too large becomes
// -1 and the row is kept, while a missing, empty or overlong txid gives no row.
TEST(MiniFeedRows, entries_become_rows_or_are_skipped) {
  const std::string long_txid(129, 'a');
  // 2^63 is one more than a signed 64-bit integer can hold, so it must not wrap into a negative
  // vout.
  const Json huge = Json(std::uint64_t{1} << 63);
  struct Case {
    const char* what;
    Json entry;
    std::optional<std::string> key;  // none: no row
  } cases[] = {
      {"receive", receive("t1", 2), "t1:0:RVN:in"},
      {"send", {{"category", "send"}, {"txid", "t2"}, {"vout", 1}, {"amount", -2.5}}, "t2:1:RVN:out"},
      {"generate", {{"category", "generate"}, {"txid", "t3"}, {"vout", 0}}, std::nullopt},
      {"immature", {{"category", "immature"}, {"txid", "t3"}, {"vout", 0}}, std::nullopt},
      {"no txid", {{"category", "receive"}, {"vout", 0}}, std::nullopt},
      {"empty txid", {{"category", "receive"}, {"txid", ""}}, std::nullopt},
      {"txid too long", {{"category", "receive"}, {"txid", long_txid}}, std::nullopt},
      {"not an object", Json::array({"receive"}), std::nullopt},
      {"asset", {{"category", "receive"}, {"txid", "t4"}, {"vout", 2}, {"asset_name", "CAFE/COFFEE"}}, "t4:2:CAFE/COFFEE:in"},
      {"asset named RVN", {{"category", "receive"}, {"txid", "t5"}, {"vout", 0}, {"asset_name", "RVN"}}, "t5:0:RVN:in"},
      {"vout fraction", {{"category", "receive"}, {"txid", "t6"}, {"vout", 1.5}}, "t6:-1:RVN:in"},
      {"vout beyond signed range", {{"category", "receive"}, {"txid", "t7"}, {"vout", huge}}, "t7:-1:RVN:in"},
      {"no vout", {{"category", "send"}, {"txid", "t8"}}, "t8:-1:RVN:out"},
  };
  for (const auto& c : cases) {
    const auto r = mini_feed::row_from(c.entry);
    // Stops the test on a mismatch, so the key read below is present whenever the row is.
    ASSERT_EQ(r.has_value(), c.key.has_value()) << c.what;
    if (r) {
      EXPECT_EQ(r->key, *c.key) << c.what;
    }
  }
}

TEST(MiniFeedRows, fields_follow_their_fallbacks) {
  // The sign is removed from the amount and the direction is kept in incoming. The label would
  // make a received row a sale, so the sale check below depends on the direction alone.
  const Row send = row_of({{"category", "send"}, {"txid", "s"}, {"vout", 0}, {"amount", -2.5}, {"label", "order"}});
  EXPECT_FALSE(send.incoming);
  EXPECT_DOUBLE_EQ(send.amount, 2.5);
  EXPECT_FALSE(send.sale) << "outgoing rows are never sales";

  const Row asset = row_of({{"category", "receive"}, {"txid", "a"}, {"asset_name", "CAFE"}, {"amount", 3}});
  EXPECT_EQ(asset.asset, "CAFE");
  EXPECT_DOUBLE_EQ(asset.amount, 3);
  // The coin's own name in asset_name leaves asset empty, so such a row is treated as coins and
  // not as an asset.
  EXPECT_FALSE(row_of({{"category", "receive"}, {"txid", "r"}, {"asset_name", "RVN"}}).asset);

  // The word order has to match as a whole, since orders is refused below, while sell: may be
  // followed by more text. A label that is not text is no sale.
  EXPECT_TRUE(row_of({{"category", "receive"}, {"txid", "x"}, {"label", "order"}}).sale);
  EXPECT_TRUE(row_of({{"category", "receive"}, {"txid", "x"}, {"label", "sell:CAFE#1"}}).sale);
  EXPECT_FALSE(row_of({{"category", "receive"}, {"txid", "x"}, {"label", "orders"}}).sale);
  EXPECT_FALSE(row_of({{"category", "receive"}, {"txid", "x"}, {"label", 5}}).sale);

  // Negative confirmations must survive, because the tracker reads them as a conflicted payment.
  // Values that are not whole or do not fit fall back to 0.
  EXPECT_EQ(row_of({{"category", "receive"}, {"txid", "x"}, {"confirmations", -1}}).confirmations, -1);
  EXPECT_EQ(row_of({{"category", "receive"}, {"txid", "x"}, {"confirmations", std::uint64_t{1} << 63}}).confirmations, 0);
  EXPECT_EQ(row_of({{"category", "receive"}, {"txid", "x"}, {"confirmations", 2.5}}).confirmations, 0);
  // A number written as text is not parsed; the amount falls back to 0.
  EXPECT_DOUBLE_EQ(row_of({{"category", "receive"}, {"txid", "x"}, {"amount", "1.5"}}).amount, 0);

  EXPECT_EQ(row_of({{"category", "receive"}, {"txid", "x"}, {"time", -5}}).time, -5);
  EXPECT_EQ(row_of({{"category", "receive"}, {"txid", "x"}, {"timereceived", 1765000100}}).time, 1765000100);
  // A time that is not a whole number counts as missing, so timereceived is used: 1.5 is passed
  // over and 77 taken. A negative whole time, as above, is kept.
  EXPECT_EQ(row_of({{"category", "receive"}, {"txid", "x"}, {"time", 1.5}, {"timereceived", 77}}).time, 77);
  EXPECT_EQ(row_of({{"category", "receive"}, {"txid", "x"}}).time, 0);
  EXPECT_EQ(row_of({{"category", "receive"}, {"txid", "x"}, {"timereceived", 0}}).time, 0);
}

TEST(MiniFeedRows, a_listing_gives_coins_then_assets_and_looks_at_4096_elements) {
  Json txs = Json::array();
  // 4000 generated entries, 95 coins and the first asset make 4096 elements, so the second asset
  // is the first one past the limit. The rows are then 95 + 1 = 96.
  for (int i = 0; i < 4000; ++i)
    txs.push_back({{"category", "generate"}, {"txid", "g" + std::to_string(i)}});
  for (int i = 0; i < 95; ++i)
    txs.push_back(receive("c" + std::to_string(i), 1));
  Json assets = Json::array({{{"category", "receive"}, {"txid", "a0"}, {"asset_name", "CAFE"}},
                             {{"category", "receive"}, {"txid", "a1"}, {"asset_name", "CAFE"}}});
  const auto rows = mini_feed::rows_from_listsinceblock({{"transactions", txs}, {"asset_transactions", assets}});
  ASSERT_EQ(rows.size(), 96u) << "the generated entries count towards the 4096 though they give no row";
  EXPECT_EQ(rows.front().key, "c0:0:RVN:in");
  EXPECT_EQ(rows[94].key, "c94:0:RVN:in");
  // The asset entry has no vout, hence the -1 in its key.
  EXPECT_EQ(rows.back().key, "a0:-1:CAFE:in");

  // A transactions value that is not an array is passed over without losing the assets beside it;
  // a reply that is not an object gives no rows.
  EXPECT_TRUE(mini_feed::rows_from_listsinceblock({{"transactions", "x"}, {"asset_transactions", assets}}).size() == 2);
  EXPECT_TRUE(mini_feed::rows_from_listsinceblock(Json::array()).empty());
}

TEST(MiniFeedTracker, the_first_listing_primes_silently_and_repeats_raise_nothing) {
  std::vector<Row> rows;
  // Confirmations run 0, 1, 2 in turn, so with need 1 the first listing holds both unconfirmed and
  // confirmed deposits, and neither sort may raise an event.
  for (int i = 0; i < 30; ++i)
    rows.push_back(row_of(receive("p" + std::to_string(i), i % 3)));
  Tracker t;
  EXPECT_TRUE(t.ingest(rows, 1, 100).empty());
  EXPECT_TRUE(t.primed);
  EXPECT_TRUE(t.ingest(rows, 1, 200).empty());
  // The second listing adds no second entry for a key that is already known.
  EXPECT_EQ(t.order.size(), 30u);
}

TEST(MiniFeedTracker, deposits_are_seen_confirmed_and_dropped_once_each) {
  Tracker t;
  // Uses up the silent first listing; without it the first step below would raise nothing.
  t.ingest({}, 3, 0);
  // need 3: seen at 0, nothing at 2, confirmed at 3, and nothing more.
  const struct {
    std::int64_t conf;
    std::vector<Kind> raised;
  } steps[] = {{0, {Kind::deposit_seen}}, {2, {}}, {3, {Kind::deposit_confirmed}}, {5, {}}, {-1, {}}};
  // The same key goes through the steps on one tracker, so each result depends on the steps before
  // it. The last one shows that a confirmed deposit turning negative is not reported as dropped.
  for (const auto& s : steps)
    EXPECT_EQ(kinds(t.ingest({row_of(receive("a", s.conf))}, 3, 50)), s.raised) << "conf " << s.conf;

  // Already confirmed on arrival: only the confirmation.
  const auto direct = t.ingest({row_of(receive("b", 4, 2.0))}, 3, 60);
  // With 4 confirmations against a need of 3, the seen event is skipped and not sent along with
  // the confirmation.
  ASSERT_EQ(kinds(direct), std::vector<Kind>{Kind::deposit_confirmed});
  EXPECT_EQ(direct[0].amount, 2.0);
  EXPECT_EQ(direct[0].at, 60);
  EXPECT_FALSE(direct[0].asset);

  // Seen, unconfirmed, then conflicted: dropped once.
  EXPECT_EQ(kinds(t.ingest({row_of(receive("c", 1))}, 3, 70)), std::vector<Kind>{Kind::deposit_seen});
  // A drop is reported because this key had been seen and was still short of 3 confirmations.
  EXPECT_EQ(kinds(t.ingest({row_of(receive("c", -1))}, 3, 80)), std::vector<Kind>{Kind::deposit_dropped});
  EXPECT_TRUE(t.ingest({row_of(receive("c", -1))}, 3, 90).empty());

  // Two outputs of one payment are two keys and two events.
  EXPECT_EQ(kinds(t.ingest({row_of(receive("d", 0, 1, 0)), row_of(receive("d", 0, 1, 1))}, 3, 95)),
            (std::vector<Kind>{Kind::deposit_seen, Kind::deposit_seen}));
  // A row missing from a later listing raises nothing and is kept.
  EXPECT_TRUE(t.ingest({}, 3, 97).empty());
  // Rows are kept across listings, not rebuilt from the latest one, so a payment that is absent
  // for a while does not count as new when it returns.
  EXPECT_TRUE(t.rows.contains("d:1:RVN:in"));
  // An outgoing row is remembered but raises nothing.
  EXPECT_TRUE(t.ingest({row_of({{"category", "send"}, {"txid", "e"}, {"vout", 0}, {"confirmations", 0}})}, 3, 99).empty());
  EXPECT_TRUE(t.rows.contains("e:0:RVN:out"));
  // The rows map holds both directions, but an outgoing key stays out of seen, which belongs to
  // deposits.
  EXPECT_FALSE(t.seen.contains("e:0:RVN:out"));
}

TEST(MiniFeedTracker, need_below_one_counts_as_one_and_sale_and_asset_travel_with_the_event) {
  // For both values a deposit with one confirmation is confirmed on arrival, with no seen event
  // before it.
  for (std::int64_t need : {0, -4}) {
    Tracker t;
    t.ingest({}, need, 0);
    Json entry = receive("s", 1, 7);
    entry["label"] = "order";
    entry["asset_name"] = "CAFE";
    const auto events = t.ingest({row_of(entry)}, need, 10);
    ASSERT_EQ(kinds(events), std::vector<Kind>{Kind::deposit_confirmed}) << need;
    EXPECT_TRUE(events[0].sale);
    EXPECT_EQ(events[0].asset, "CAFE");
  }
}

TEST(MiniFeedTracker, a_key_that_arrives_negative_or_was_confirmed_is_never_dropped) {
  Tracker t;
  t.ingest({row_of(receive("old", 1))}, 1, 0);  // primed with it confirmed
  // Going negative raises a drop only for a deposit that was seen and not yet confirmed. This one
  // was confirmed while priming, and the next was not known at all.
  EXPECT_TRUE(t.ingest({row_of(receive("old", -1))}, 1, 10).empty());
  EXPECT_TRUE(t.ingest({row_of(receive("new", -1))}, 1, 10).empty()) << "never seen before";
}

TEST(MiniFeedTracker, remembers_4096_keys_and_forgets_the_oldest_first) {
  Tracker t;
  std::vector<Row> rows;
  for (int i = 0; i < 4100; ++i)
    rows.push_back(row_of(receive("k" + std::to_string(i), 0)));
  // Primes the tracker, so these rows raise nothing. Of the 4100 keys the first four, k0 to k3,
  // are pushed out and k4 becomes the oldest.
  t.ingest(rows, 1, 0);
  ASSERT_EQ(t.order.size(), 4096u);
  EXPECT_EQ(t.rows.size(), 4096u);
  EXPECT_EQ(t.order.front(), "k4:0:RVN:in");
  // The key has to leave seen together with rows and order, otherwise the returning k0 would be
  // taken for known and raise nothing.
  EXPECT_FALSE(t.seen.contains("k0:0:RVN:in"));
  // A forgotten key that comes back is new again.
  EXPECT_EQ(kinds(t.ingest({row_of(receive("k0", 0))}, 1, 5)), std::vector<Kind>{Kind::deposit_seen});
  // Taking k0 back makes 4097 keys, so k4 is dropped in its turn.
  EXPECT_EQ(t.order.front(), "k5:0:RVN:in");
}

TEST(MiniFeedHealth, stalls_after_fifteen_minutes_without_a_block_unless_the_readings_had_a_gap) {
  Health h;
  // The arguments are blocks, headers, peers and the time in seconds.
  EXPECT_FALSE(h.observe(100, 100, 8, 0)) << "unknown to ok at start raises nothing";
  EXPECT_EQ(h.state, NodeState::ok);
  // Readings up to minute 14, at 840 s, stay ok; the stall comes at exactly 900 s without a new
  // block.
  for (int minute = 1; minute < 15; ++minute) {
    EXPECT_FALSE(h.observe(100, 100, 8, minute * 60));
    EXPECT_EQ(h.state, NodeState::ok) << minute;
  }
  const auto stalled = h.observe(100, 100, 8, 900);
  ASSERT_TRUE(stalled);
  EXPECT_EQ(stalled->kind, Kind::node_stalled);
  EXPECT_EQ(stalled->at, 900);
  EXPECT_FALSE(stalled->amount);
  EXPECT_FALSE(h.observe(100, 100, 8, 960)) << "once";

  // A new block ends the stall, and since the stall was reported, the recovery is too.
  const auto back = h.observe(101, 101, 8, 1020);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->kind, Kind::node_recovered);

  Health g;
  for (int minute = 0; minute < 15; ++minute)
    g.observe(100, 100, 8, minute * 60);
  // The last block is 1240 s old by now, well past 900, yet no stall is raised: time without
  // readings does not show that the node stood still. The timer starts again at 1240.
  EXPECT_FALSE(g.observe(100, 100, 8, 840 + 400)) << "a 400 s gap restarts the stall timer";
  EXPECT_EQ(g.progress_at, 1240);
  EXPECT_EQ(g.state, NodeState::ok);
}

TEST(MiniFeedHealth, two_readings_without_peers_disconnect_and_a_good_one_recovers) {
  Health h;
  // Ten blocks behind but with peers: this reading is enough for later trouble to be reported,
  // unlike a first reading without peers as in the next test.
  h.observe(10, 20, 3, 0);
  EXPECT_EQ(h.state, NodeState::syncing);
  EXPECT_EQ(h.behind, 10u);
  EXPECT_FALSE(h.observe(10, 20, 0, 15));
  EXPECT_EQ(h.state, NodeState::syncing) << "one reading with no peers changes nothing";
  const auto e = h.observe(10, 20, 0, 30);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->kind, Kind::node_disconnected);
  // A negative peer count keeps the node disconnected and is stored as given; the event is not
  // repeated.
  EXPECT_FALSE(h.observe(10, 20, -1, 45));
  EXPECT_EQ(h.peers, -1);
  const auto back = h.observe(12, 12, 2, 60);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->kind, Kind::node_recovered);
  EXPECT_EQ(h.state, NodeState::ok);
  EXPECT_EQ(h.behind, 0u);
  EXPECT_FALSE(h.observe(12, 14, 2, 70));
  EXPECT_EQ(h.state, NodeState::ok) << "two blocks behind is still ok";
  EXPECT_FALSE(h.observe(12, 15, 2, 75)) << "ok to syncing raises nothing";
  EXPECT_EQ(h.state, NodeState::syncing) << "three behind";
  // Going from syncing back to ok is silent. Headers at 10 under blocks at 15 must give 0, as the
  // unsigned difference would otherwise wrap to a huge number.
  EXPECT_EQ(h.observe(15, 10, 2, 90), std::nullopt);
  EXPECT_EQ(h.behind, 0u) << "headers below blocks";
}

// The state still moves through disconnected and down; just the events are held back, including a
// recovery from trouble that was not reported.
TEST(MiniFeedHealth, a_node_never_healthy_raises_no_node_events) {
  Health h;
  h.observe(10, 10, 0, 0);
  EXPECT_FALSE(h.observe(10, 10, 0, 15));
  EXPECT_EQ(h.state, NodeState::disconnected);
  EXPECT_FALSE(h.node_failed(30));
  EXPECT_FALSE(h.node_failed(45));
  EXPECT_EQ(h.state, NodeState::down);
  EXPECT_FALSE(h.observe(10, 10, 4, 60)) << "the first healthy reading only sets ever_ok";
  EXPECT_TRUE(h.ever_ok);
}

TEST(MiniFeedHealth, the_second_failure_in_a_row_is_down_once_and_restore_clears_the_count) {
  Health h;
  h.observe(10, 10, 4, 0);
  EXPECT_FALSE(h.node_failed(15));
  EXPECT_EQ(h.state, NodeState::ok) << "the first failure only counts";
  // The last readings stay in place after one failure and are cleared once the node counts as
  // down.
  EXPECT_EQ(h.blocks, 10u);
  const auto down = h.node_failed(30);
  ASSERT_TRUE(down);
  EXPECT_EQ(down->kind, Kind::node_down);
  EXPECT_EQ(down->at, 30);
  EXPECT_FALSE(h.blocks);
  EXPECT_FALSE(h.peers);
  EXPECT_FALSE(h.node_failed(45));
  // Failures go on being counted after the event, though down is reported once.
  EXPECT_EQ(h.failures, 3);

  h.restore_refused();
  EXPECT_EQ(h.state, NodeState::rescanning);
  EXPECT_EQ(h.failures, 0);
  EXPECT_FALSE(h.node_failed(60)) << "the count starts again after a restore refusal";
  // One failure after the refusal is a first failure again, so the rescanning state holds.
  EXPECT_EQ(h.state, NodeState::rescanning);
  EXPECT_FALSE(h.observe(11, 11, 4, 75)) << "rescanning to ok raises nothing";
  EXPECT_EQ(h.state, NodeState::ok);

  // More failures than the counter's top value of 255: it has to stop there, as wrapping to zero
  // would make a long outage look like a first failure.
  for (int i = 0; i < 300; ++i)
    h.node_failed(100);
  EXPECT_EQ(h.failures, 255) << "saturates";
}

TEST(MiniFeedBundler, keeps_at_most_200_pending_and_drops_the_newest) {
  mini_feed::Bundler b;
  // The time field carries the index, so the test can tell which event is missing: of 0 to 200,
  // the one at 200 is refused and the order of the others is kept.
  for (int i = 0; i < 201; ++i)
    b.push(Event{std::nullopt, std::nullopt, i, false, Kind::order});
  ASSERT_EQ(b.items.size(), 200u);
  EXPECT_EQ(b.items.front().at, 0);
  EXPECT_EQ(b.items.back().at, 199);
}

}  // namespace
