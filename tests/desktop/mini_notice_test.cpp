// One notice per batch of feed events, and the amount text.
#include "desktop/mini_notice.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using mini_feed::Event;
using mini_feed::Kind;

// Checks how notice folds a batch of events into one title and body, and how fmt_amount and
// fmt_units write the amounts. One kind leads the batch and chooses the title; the body speaks of
// the events of that kind and counts the others in brackets. With the mask on, bodies give counts
// or a fixed sentence in place of amounts. Events from both helpers carry the same time, so
// urgency and position in the batch decide which one leads.
Event deposit(Kind kind, double amount, bool sale = false, std::optional<std::string> asset = std::nullopt) {
  return Event{amount, std::move(asset), 100, sale, kind};
}
// An event without amount or asset; orders carry the sale flag, the other kinds do not.
Event plain(Kind kind) { return Event{std::nullopt, std::nullopt, 100, kind == Kind::order, kind}; }

TEST(MiniNotice, the_examples_read_as_written) {
  const std::vector<Event> batch = {deposit(Kind::deposit_seen, 1.5), deposit(Kind::deposit_seen, 2),
                                    deposit(Kind::deposit_seen, 3), plain(Kind::order)};
  // The first deposit gives the amount 1.5, the other two become "외 2건", and the order is the one
  // other event. The count covers the whole batch, so it is 4.
  const auto ko = mini_feed::notice(batch, false, "ko");
  ASSERT_TRUE(ko);
  EXPECT_EQ(ko->title, "입금 감지");
  EXPECT_EQ(ko->body, "1.5 RVN 외 2건 (다른 소식 1건)");
  EXPECT_EQ(ko->count, 4u);
  EXPECT_EQ(ko->kind, Kind::deposit_seen);
  // Compares the written text, so the order of the keys and the unescaped Korean are checked along
  // with the values.
  EXPECT_EQ(mini_feed::to_json(*ko).dump(),
            R"j({"kind":"deposit_seen","count":4,"title":"입금 감지","body":"1.5 RVN 외 2건 (다른 소식 1건)"})j");

  // The mask is on here, so the body gives the number of payments, 3, and no amount; the bracket
  // for other events stays.
  const auto en = mini_feed::notice(batch, true, "en");
  ASSERT_TRUE(en);
  EXPECT_EQ(en->title, "Incoming payment");
  EXPECT_EQ(en->body, "You have 3 incoming payments. (+1 other)");

  EXPECT_FALSE(mini_feed::notice({}, false, "ko"));
}

// The leading event stands second in the batch, except in the two cases with node_down and
// awake_lost. Those rank equal, and swapping them shows that the earlier one wins.
TEST(MiniNotice, the_lead_is_the_most_urgent_kind_and_the_earliest_among_equals) {
  const struct {
    std::vector<Event> batch;
    Kind lead;
  } cases[] = {
      {{plain(Kind::node_recovered), deposit(Kind::deposit_seen, 1)}, Kind::deposit_seen},
      {{plain(Kind::node_down), deposit(Kind::deposit_dropped, 1)}, Kind::deposit_dropped},
      {{plain(Kind::node_down), plain(Kind::awake_lost)}, Kind::node_down},
      {{plain(Kind::awake_lost), plain(Kind::node_down)}, Kind::awake_lost},
      {{deposit(Kind::deposit_seen, 1), deposit(Kind::deposit_confirmed, 1)}, Kind::deposit_confirmed},
      {{plain(Kind::node_recovered), plain(Kind::order)}, Kind::order},
      {{plain(Kind::node_stalled), deposit(Kind::deposit_confirmed, 1)}, Kind::node_stalled},
  };
  for (const auto& c : cases) {
    const auto n = mini_feed::notice(c.batch, false, "ko");
    ASSERT_TRUE(n);
    EXPECT_EQ(n->kind, c.lead) << mini_feed::kind_name(c.lead);
  }
  // The deposit leads from second place, so its amount opens the body and the earlier recovery is
  // counted as the other event.
  const auto n = mini_feed::notice(std::vector<Event>{plain(Kind::node_recovered), deposit(Kind::deposit_seen, 1)},
                                   false, "ko");
  EXPECT_EQ(n->title, "입금 감지");
  EXPECT_EQ(n->body, "1 RVN (다른 소식 1건)");
}

TEST(MiniNotice, titles_and_fixed_bodies_in_both_languages) {
  const struct {
    Kind kind;
    const char *ko_title, *ko_body, *en_title, *en_body;
  } cases[] = {
      {Kind::node_down, "노드가 답하지 않아요", "입금 감지가 멈췄어요. 큰 화면에서 확인해 주세요.", "Node not responding",
       "Payment detection has paused. Check the main window."},
      {Kind::node_disconnected, "인터넷 연결이 끊겼어요", "0확인 입금은 믿지 마세요. 확인될 때까지 기다리세요.",
       "Disconnected from network", "Do not trust unconfirmed payments until it reconnects."},
      {Kind::node_stalled, "동기화가 멈췄어요", "15분 넘게 새 블록이 없어요.", "Sync has stalled",
       "No new block for over 15 minutes."},
      {Kind::node_recovered, "노드가 다시 정상이에요", "입금 감지를 다시 하고 있어요.", "Node is back",
       "Payment detection resumed."},
      {Kind::awake_lost, "컴퓨터가 잠들 수 있어요", "잠들면 밤사이 입금 확인이 멈춰요.", "This computer may sleep",
       "If it sleeps, overnight payments won't be checked."},
      {Kind::order, "새 주문", "손님 주문이 들어왔어요.", "New order", "A customer placed an order."},
  };
  for (const auto& c : cases) {
    // A batch of one has no bracket for others, so the whole body can be compared with the fixed
    // text.
    const std::vector<Event> one = {plain(c.kind)};
    const auto ko = mini_feed::notice(one, false, "ko");
    // The mask is on for English and off for Korean. These kinds hold no amount, so it must not
    // change their text.
    const auto en = mini_feed::notice(one, true, "en");
    ASSERT_TRUE(ko && en);
    EXPECT_EQ(ko->title, c.ko_title);
    EXPECT_EQ(ko->body, c.ko_body);
    EXPECT_EQ(en->title, c.en_title);
    EXPECT_EQ(en->body, c.en_body);
  }
  // Several orders share one sentence with their number in it. They are of the leading kind, so no
  // bracket follows.
  const std::vector<Event> orders = {plain(Kind::order), plain(Kind::order), plain(Kind::order)};
  EXPECT_EQ(mini_feed::notice(orders, false, "ko")->body, "손님 주문 3건이 들어왔어요.");
  EXPECT_EQ(mini_feed::notice(orders, false, "en")->body, "Customers placed 3 orders.");
}

TEST(MiniNotice, deposit_titles_and_bodies_with_and_without_amounts) {
  using V = std::vector<Event>;
  // A sale title needs every deposit of the leading kind to be a sale: with one sale out of two
  // the plain title is used. Amounts are not added up, so 1 and 2 RVN read as the first amount and
  // one more. An asset name may contain braces and must come out unchanged, not be taken as a
  // place to fill in.
  const struct {
    const char* what;
    V batch;
    bool mask;
    const char* locale;
    const char *title, *body;
  } cases[] = {
      {"one sale, one not", V{deposit(Kind::deposit_confirmed, 1, true), deposit(Kind::deposit_confirmed, 2)}, false,
       "ko", "입금 확인됨", "1 RVN 외 1건"},
      {"both sales", V{deposit(Kind::deposit_confirmed, 1, true), deposit(Kind::deposit_confirmed, 2, true)}, false,
       "ko", "판매 입금 확인됨", "1 RVN 외 1건"},
      {"sale seen, English", V{deposit(Kind::deposit_seen, 1234.5, true)}, false, "en", "Sale payment incoming",
       "1,234.5 RVN"},
      {"sale confirmed, English", V{deposit(Kind::deposit_confirmed, 2, true), deposit(Kind::deposit_confirmed, 3, true)},
       false, "en-US", "Sale payment confirmed", "2 RVN and 1 more"},
      {"confirmed, English", V{deposit(Kind::deposit_confirmed, 2)}, false, "en", "Payment confirmed", "2 RVN"},
      {"asset", V{deposit(Kind::deposit_seen, 3, false, "CAFE/COFFEE")}, false, "ko", "입금 감지", "3 CAFE/COFFEE"},
      {"dropped, amount", V{deposit(Kind::deposit_dropped, 0.5), deposit(Kind::deposit_dropped, 9)}, false, "ko",
       "입금이 취소됐을 수 있어요", "0.5 RVN 외 1건"},
      {"dropped, masked", V{deposit(Kind::deposit_dropped, 0.5)}, true, "ko", "입금이 취소됐을 수 있어요",
       "큰 화면에서 확인해 주세요."},
      {"dropped, masked, English", V{deposit(Kind::deposit_dropped, 0.5)}, true, "en",
       "A payment may have been reversed", "Please check in the main window."},
      {"seen, masked", V{deposit(Kind::deposit_seen, 1)}, true, "ko", "입금 감지", "입금이 있어요."},
      {"seen ×2, masked", V{deposit(Kind::deposit_seen, 1), deposit(Kind::deposit_seen, 1)}, true, "ko", "입금 감지",
       "입금 2건이 있어요."},
      {"seen, masked, English", V{deposit(Kind::deposit_seen, 1)}, true, "en", "Incoming payment",
       "You have an incoming payment."},
      {"confirmed, masked", V{deposit(Kind::deposit_confirmed, 1)}, true, "ko", "입금 확인됨", "입금이 확인됐어요."},
      {"confirmed ×2, masked", V{deposit(Kind::deposit_confirmed, 1), deposit(Kind::deposit_confirmed, 1)}, true, "ko",
       "입금 확인됨", "입금 2건이 확인됐어요."},
      {"confirmed, masked, English", V{deposit(Kind::deposit_confirmed, 1)}, true, "en", "Payment confirmed",
       "A payment was confirmed."},
      {"confirmed ×2, masked, English", V{deposit(Kind::deposit_confirmed, 1), deposit(Kind::deposit_confirmed, 1)},
       true, "en", "Payment confirmed", "2 payments were confirmed."},
      {"others, English", V{deposit(Kind::deposit_seen, 1), plain(Kind::order), plain(Kind::node_recovered)}, false,
       "en", "Incoming payment", "1 RVN (+2 other)"},
      {"an asset name with braces", V{deposit(Kind::deposit_seen, 1, false, "A{}B"), deposit(Kind::deposit_seen, 1)},
       false, "ko", "입금 감지", "1 A{}B 외 1건"},
  };
  for (const auto& c : cases) {
    const auto n = mini_feed::notice(c.batch, c.mask, c.locale);
    ASSERT_TRUE(n) << c.what;
    EXPECT_EQ(n->title, c.title) << c.what;
    EXPECT_EQ(n->body, c.body) << c.what;
    // Events in the bracket count too: one deposit, an order and a recovery make 3.
    EXPECT_EQ(n->count, c.batch.size()) << c.what;
  }
}

// The match is on the first two letters and minds case, so "english" passes while "EN" and the
// shorter "e" do not. Locales that fail it get the Korean text.
TEST(MiniNotice, only_locales_starting_with_en_are_english) {
  const std::vector<Event> one = {plain(Kind::node_down)};
  for (const char* locale : {"en", "en-US", "english"})
    EXPECT_EQ(mini_feed::notice(one, false, locale)->title, "Node not responding") << locale;
  for (const char* locale : {"e", "fr", "ko", "", "EN"})
    EXPECT_EQ(mini_feed::notice(one, false, locale)->title, "노드가 답하지 않아요") << locale;
}

TEST(MiniAmount, writes_eight_decimals_at_most_with_grouped_thousands) {
  // Values are rounded to eight decimals and trailing zeros are cut. 0.123456789 rounds up in its
  // last place, 0.000000004 is under half a unit and gives 0, and 999.999999999 carries into the
  // whole part, which then needs its comma: 1,000.
  const struct {
    double x;
    const char* text;
  } cases[] = {
      {0, "0"},
      {1.5, "1.5"},
      {1234.5, "1,234.5"},
      {1000000, "1,000,000"},
      {0.000000004, "0"},
      {0.123456789, "0.12345679"},
      {21000000, "21,000,000"},
      {0.1, "0.1"},
      {100, "100"},
      {999.999999999, "1,000"},
      {123456.00000001, "123,456.00000001"},
      {12, "12"},
      {123, "123"},
      {1234567.25, "1,234,567.25"},
      {21000000000.0, "21,000,000,000"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(mini_feed::fmt_amount(c.x), c.text) << c.x;
}

// One unit is 0.00000001, so 150000000 units are 1.5.
TEST(MiniAmount, whole_units_read_the_same_and_survive_sums) {
  EXPECT_EQ(mini_feed::fmt_units(0), "0");
  EXPECT_EQ(mini_feed::fmt_units(150000000), "1.5");
  // The remainder is padded to eight digits: 1 unit beyond 1234567 whole coins is written
  // .00000001, not .1.
  EXPECT_EQ(mini_feed::fmt_units(123456700000001), "1,234,567.00000001");
  EXPECT_EQ(mini_feed::fmt_units(1), "0.00000001");
  // Adding whole units is exact, 10000000 + 20000000, while the doubles 0.1 and 0.2 do not add up
  // to exactly 0.3.
  EXPECT_EQ(mini_feed::to_units(0.1) + mini_feed::to_units(0.2), 30000000);
  // 2.1e18 still fits a signed 64-bit integer, whose limit is about 9.22e18.
  EXPECT_EQ(mini_feed::to_units(21000000000.0), 2100000000000000000);
  // The conversion has to round: a product of doubles can land just below the whole number, and
  // cutting it off would lose a unit.
  EXPECT_EQ(mini_feed::to_units(1.23456789), 123456789);
}

}  // namespace
