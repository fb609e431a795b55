// The snapshot record of the small windows.
#include "desktop/mini_snapshot.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using mini_feed::Health;
using mini_feed::NodeState;
using mini_feed::Row;
using mini_feed::SnapshotInputs;
using mini_feed::Tracker;

constexpr std::int64_t kNow = 1765000000;  // 2025-12-06 05:46:40 UTC

// Builds one wallet row. Its key joins txid, asset and direction, so a second row with the same
// three stands for the same payment, which is how a later test reverses one. The sale flag is
// dropped for outgoing rows.
Row row(std::string txid, double amount, std::int64_t conf, std::int64_t time, bool incoming = true,
        bool sale = false, std::optional<std::string> asset = std::nullopt) {
  Row r;
  r.key = txid + ":0:" + (asset ? *asset : "RVN") + (incoming ? ":in" : ":out");
  // Moved only after the key has been built, since the key reads the asset.
  r.asset = std::move(asset);
  r.amount = amount;
  r.confirmations = conf;
  r.time = time;
  r.incoming = incoming;
  r.sale = incoming && sale;
  return r;
}

Tracker tracker_of(std::vector<Row> rows) {
  Tracker t;
  t.ingest(std::move(rows), 1, kNow);
  return t;
}

std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> out;
  for (const auto& [k, v] : object.items())
    out.push_back(k);
  return out;
}

// Inputs with the shop mode, balances, lock and note all filled in; mask, need, locale and tz keep
// their defaults, and each test changes just what it is about.
SnapshotInputs inputs() {
  SnapshotInputs in;
  in.now = kNow;
  in.shop = true;
  in.balances = std::pair{1234.5, 2.0};
  in.lock = "open";
  in.note = "이 컴퓨터가 잠들지 않게 하고 있습니다 — 밤새 들어온 입금을 받으려면 필요합니다.";
  in.holding = true;
  in.unseen = 3;
  return in;
}

TEST(MiniSnapshot, the_record_has_its_keys_in_order_and_its_values) {
  Health h;
  // 510 less 500 leaves the node 10 blocks behind, which makes it "syncing" and the status "warn".
  h.observe(500, 510, 8, kNow);
  // The incoming row is given second but is 30 seconds newer, so it has to come out first.
  const Tracker t = tracker_of({row("out1", 2.5, 3, kNow - 60, false), row("in1", 1.5, 0, kNow - 30, true, true)});
  const Json s = mini_feed::snapshot(t, h, inputs());
  EXPECT_EQ(keys_of(s), (std::vector<std::string>{"masked", "locale", "status", "node", "balance", "recent", "lock",
                                                  "awake", "seller", "unseen", "need"}));
  EXPECT_EQ(s["status"], "warn");
  EXPECT_EQ(s["node"].dump(), R"({"state":"syncing","blocks":500,"peers":8,"behind":10})");
  // Thousands are grouped and trailing zeros dropped: 1234.5 gives "1,234.5" and 2.0 gives "2".
  EXPECT_EQ(s["balance"].dump(), R"({"known":true,"confirmed":"1,234.5","pending":"2","has_pending":true})");
  ASSERT_EQ(s["recent"].size(), 2u);
  EXPECT_EQ(s["recent"][0].dump(), R"({"dir":"in","sale":true,"amount":"+1.5","unit":"RVN","conf":0,"done":false,"ago":30})");
  // The outgoing amount carries U+2212, not the ASCII hyphen.
  EXPECT_EQ(s["recent"][1]["amount"], "\u22122.5");
  EXPECT_EQ(s["recent"][1]["dir"], "out");
  EXPECT_EQ(s["recent"][1]["unit"], "RVN");
  EXPECT_EQ(s["lock"], "open");
  EXPECT_EQ(s["awake"].dump(), R"({"holding":true,"note":"이 컴퓨터가 잠들지 않게 하고 있습니다 — 밤새 들어온 입금을 받으려면 필요합니다."})");
  // The one sale has 0 confirmations, so it is counted as pending as well. The outgoing 2.5 adds
  // to none of these numbers.
  EXPECT_EQ(s["seller"].dump(),
            R"({"sales":1,"sales_rvn":"1.5","deposits":0,"deposits_rvn":"0","pending":1})");
  EXPECT_EQ(s["unseen"], 3);
  EXPECT_EQ(s["need"], 1);
}

TEST(MiniSnapshot, status_follows_the_node_state) {
  const struct {
    NodeState state;
    const char* status;
  } cases[] = {{NodeState::ok, "ok"},          {NodeState::unknown, "warn"},     {NodeState::syncing, "warn"},
               {NodeState::rescanning, "warn"}, {NodeState::down, "bad"},        {NodeState::disconnected, "bad"},
               {NodeState::stalled, "bad"}};
  for (const auto& c : cases) {
    Health h;
    // Set directly instead of through observe(), so the test covers only the step from state to
    // status.
    h.state = c.state;
    const Json s = mini_feed::snapshot(Tracker{}, h, inputs());
    EXPECT_EQ(s["status"], c.status) << mini_feed::state_name(c.state);
    EXPECT_EQ(s["node"]["state"], std::string(mini_feed::state_name(c.state)));
  }
}

TEST(MiniSnapshot, a_fresh_feed_knows_nothing) {
  // need 0 and an empty lock are unusable on purpose: they have to come out as 1 and "unknown".
  SnapshotInputs in;
  in.now = kNow;
  in.need = 0;
  in.lock = "";
  const Json s = mini_feed::snapshot(Tracker{}, Health{}, in);
  EXPECT_EQ(s["status"], "warn");
  EXPECT_EQ(s["node"].dump(), R"({"state":"unknown","blocks":null,"peers":null,"behind":null})");
  EXPECT_EQ(s["balance"].dump(), R"({"known":false,"confirmed":null,"pending":null,"has_pending":false})");
  EXPECT_EQ(s["recent"], Json::array());
  EXPECT_EQ(s["lock"], "unknown");
  EXPECT_EQ(s["seller"], nullptr) << "not the shop usage mode";
  EXPECT_EQ(s["need"], 1);
}

TEST(MiniSnapshot, mask_hides_every_amount_and_keeps_counts_and_states) {
  SnapshotInputs in = inputs();
  in.mask = true;
  const Tracker t = tracker_of({row("a", 1.5, 0, kNow - 10), row("b", 2, 1, kNow - 20, true, true)});
  const Json s = mini_feed::snapshot(t, Health{}, in);
  EXPECT_EQ(s["masked"], true);
  // has_pending stays true although the amount is null, so the page can still tell that something
  // is on its way.
  EXPECT_EQ(s["balance"].dump(), R"({"known":true,"confirmed":null,"pending":null,"has_pending":true})");
  for (const auto& r : s["recent"]) {
    EXPECT_EQ(r["amount"], nullptr);
    EXPECT_EQ(r["unit"], nullptr);
    EXPECT_TRUE(r["conf"].is_number_integer());
    EXPECT_TRUE(r["done"].is_boolean());
  }
  EXPECT_EQ(s["recent"][0]["ago"], 10);
  // Counts survive the mask: b is the sale, a is the deposit, and a, with 0 confirmations, is the
  // pending one. Only the two sums become null.
  EXPECT_EQ(s["seller"].dump(), R"({"sales":1,"sales_rvn":null,"deposits":1,"deposits_rvn":null,"pending":1})");
}

TEST(MiniSnapshot, recent_shows_the_five_newest_and_never_a_reversed_payment) {
  // Equal times: the later first seen comes first.
  Tracker t = tracker_of({row("r1", 1, 1, kNow - 600), row("r2", 2, 1, kNow - 500), row("r3", 3, 1, kNow - 100),
                          row("r4", 4, 1, kNow - 100), row("r5", 5, 1, kNow - 300), row("r6", 6, 1, kNow - 200)});
  // Six rows compete for five places: r3 and r4 share a time and r4 was seen later, so it leads;
  // r1, 600 seconds old, drops out.
  Json s = mini_feed::snapshot(t, Health{}, inputs());
  std::vector<std::string> amounts;
  for (const auto& r : s["recent"])
    amounts.push_back(r["amount"]);
  EXPECT_EQ(amounts, (std::vector<std::string>{"+4", "+3", "+6", "+5", "+2"}));

  // The same key with -1 confirmations marks r4 as reversed. Its place becomes free and r1 moves
  // up into the list.
  t.ingest({row("r4", 4, -1, kNow - 100)}, 1, kNow);
  s = mini_feed::snapshot(t, Health{}, inputs());
  amounts.clear();
  for (const auto& r : s["recent"])
    amounts.push_back(r["amount"]);
  EXPECT_EQ(amounts, (std::vector<std::string>{"+3", "+6", "+5", "+2", "+1"}));
  EXPECT_EQ(s["seller"]["deposits"], 5) << "the reversed payment leaves today's count too";
  // 1 + 2 + 3 + 5 + 6 = 17. The sum covers the whole day, not just the five rows shown.
  EXPECT_EQ(s["seller"]["deposits_rvn"], "17");
}

TEST(MiniSnapshot, today_is_the_owners_local_day) {
  // 2025-12-06 15:30 UTC is 00:30 on the 7th at UTC+9; 14:30 UTC is still the 6th there.
  const std::int64_t d1530 = 1765035000, d1430 = 1765031400;
  SnapshotInputs in = inputs();
  // Minutes east of UTC: 540 is nine hours.
  in.tz = 540;
  in.now = d1530 + 3600;  // 01:30 local on the 7th
  const Tracker t = tracker_of({row("late", 1, 1, d1530), row("early", 2, 1, d1430), row("timeless", 4, 0, 0),
                                row("sold", 8, 1, d1530, true, true, "CAFE"), row("sent", 16, 1, d1530, false)});
  // The deposits are late with 1 and timeless with 4, giving 5; timeless is also the only one
  // counted with 0 confirmations, hence one pending. The outgoing 16 appears nowhere.
  const Json s = mini_feed::snapshot(t, Health{}, in);
  EXPECT_EQ(s["seller"].dump(), R"({"sales":1,"sales_rvn":"0","deposits":2,"deposits_rvn":"5","pending":1})")
      << "late and timeless count, early is the day before, the asset sale is counted but not summed";
  const auto timeless = std::find_if(s["recent"].begin(), s["recent"].end(), [](const Json& r) { return r["amount"] == "+4"; });
  ASSERT_NE(timeless, s["recent"].end());
  // A time of 0 means the row has none yet, so its age is 0 and not the seconds since 1970.
  EXPECT_EQ((*timeless)["ago"], 0);

  // West of UTC and before 1970 the day still floors.
  in.tz = -300;
  in.now = 3600;  // 1970-01-01 01:00 UTC is 1969-12-31 20:00 at UTC-5
  // In local seconds now is -14400, eve -10800 and morning 54000. Floored by 86400 they fall on
  // days -1, -1 and 0, so only eve counts; division that truncates toward zero would put all three
  // on day 0 and give "3".
  const Tracker old = tracker_of({row("eve", 1, 1, 7200), row("morning", 2, 1, 20 * 3600)});
  EXPECT_EQ(mini_feed::snapshot(old, Health{}, in)["seller"]["deposits_rvn"], "1");
}

TEST(MiniSnapshot, need_and_locale_shape_done_and_the_note) {
  SnapshotInputs in = inputs();
  in.need = 2;
  in.locale = "en";
  const Json s = mini_feed::snapshot(tracker_of({row("one", 1, 1, kNow)}), Health{}, in);
  EXPECT_EQ(s["recent"][0]["conf"], 1);
  // One confirmation is not enough when two are needed; with the default of 1 this row would be
  // done.
  EXPECT_EQ(s["recent"][0]["done"], false);
  EXPECT_EQ(s["need"], 2);
  EXPECT_EQ(s["locale"], "en");
  // The note from inputs() is Korean, and with the English locale it is left empty.
  EXPECT_EQ(s["awake"]["note"], "");
}

}  // namespace
