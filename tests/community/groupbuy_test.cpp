// Group buys: the deadline test of an order, the stock left after paid lines,
// recording a paid order, and the waiting list with its offers.
#include "community/groupbuy.h"

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <sys/resource.h>

#include <gtest/gtest.h>

#include "common/file_ops.h"
#include "common/json.h"
#include "shell/lib.h"
#include "support/testing.h"

namespace groupbuy_test {
namespace {

using testing_support::EnvGuard;
using testing_support::TempDir;

// The clock and the calendar day are separate inputs to the calls below, so these two need not
// name the same moment. kNow is in seconds; kDeadline is a day written as the number yyyymmdd.
// Plain arithmetic on it works because the tests stay inside one month: kDeadline + 1 is 20261211
// and kDeadline - 5 is 20261205.
constexpr std::int64_t kNow = 1'800'000'000;
constexpr std::int64_t kDeadline = 20261210;

// 딸기 closes on 2026-12-10; 커피 is no group buy; 복숭아's dates do not read.
Json menu_with_stock(std::int64_t strawberries) {
  // Tests index this array by position, so new items belong at the end. 복숭아 has a readable
  // deadline but a pickup with a one-digit day, which is enough for the whole group to count as
  // unreadable. 사과 has no "min" and still closes on its deadline.
  return Json::array({
      Json{{"name", "딸기"},
           {"price", 20000},
           {"stock", strawberries},
           {"group", {{"pickup", "2026-12-20"}, {"deadline", "2026-12-10"}, {"min", 5}}}},
      Json{{"name", "커피"}, {"price", 3000}, {"stock", 10}},
      Json{{"name", "복숭아"},
           {"price", 9000},
           {"stock", 10},
           {"group", {{"pickup", "2026-12-1"}, {"deadline", "2026-12-01"}}}},
      Json{{"name", "사과"},
           {"price", 9000},
           {"stock", 10},
           {"group", {{"pickup", "2026-12-05"}, {"deadline", "2026-12-05"}}}},
  });
}

class GroupBuys : public testing::Test {
 protected:
  // Parses the file on disk instead of asking groupbuy::load(), so the assertions see what was
  // really written and not a state kept in memory.
  Json store() { return Json::parse(testing_support::read_file(dir / "groupbuy.json")); }
  void put_store(const Json& state) { testing_support::write_file(dir / "groupbuy.json", state.dump(2)); }
  // Joins the line for 딸기 with inputs that are accepted by default: the deadline day itself, one
  // piece, a valid contact. Which state the new entry gets depends on the stock in the menu passed
  // in.
  Json join(const Json& menu, std::int64_t qty = 1, const std::string& contact = "010-1234-5678",
            std::int64_t today = kDeadline) {
    // The check is an EXPECT because gtest's ASSERT macros need a function that returns void. A
    // refused join therefore marks the test as failed but lets it run on with a null Json.
    auto joined = groupbuy::public_wait_add(menu, "딸기", qty, "민지", contact, today, kNow);
    EXPECT_TRUE(joined) << (joined ? "" : joined.error());
    return joined ? *joined : Json();
  }

  // Must stay declared before home, whose initializer reads dir.path(). Members are destroyed in
  // reverse, so the environment guard also goes before the folder it points to.
  TempDir dir;
  EnvGuard home{"ZULTO_VEZAV_HOME", dir.path().string()};
};

TEST(GroupBuyOrders, the_deadline_day_is_still_open) {
  const Json menu = menu_with_stock(10);
  const Json cart =
      Json::parse(R"([{"name": "커피", "qty": 1}, {"name": "딸기", "qty": 1}, {"name": "사과", "qty": 1}])");
  // 20261205 is the deadline of 사과, the earliest in the cart, so the three lines are still open.
  // One day later the same cart is refused because of 사과 alone.
  EXPECT_TRUE(groupbuy::can_order(menu, cart, kDeadline - 5));
  auto after_apples = groupbuy::can_order(menu, cart, 20261206);
  ASSERT_FALSE(after_apples);
  EXPECT_EQ(after_apples.error(), "「사과」 공동구매는 마감됐어요.");
  EXPECT_TRUE(groupbuy::can_order(menu, Json::parse(R"([{"name": "딸기", "qty": 1}])"), kDeadline));
  // On 20261211 both 딸기 and 사과 are closed. The sentence names 딸기 although 사과 closed earlier, so
  // the choice follows the cart and not the dates.
  auto closed = groupbuy::can_order(menu, cart, kDeadline + 1);
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error(), "「딸기」 공동구매는 마감됐어요.");  // the first closed item in cart order
  // Items whose group dates do not read are no group buy and never close.
  EXPECT_TRUE(groupbuy::can_order(menu, Json::parse(R"([{"name": "복숭아", "qty": 1}])"), 20991231));
}

TEST(GroupBuyOrders, stock_is_lowered_by_paid_lines_that_were_not_refunded) {
  const Json state = Json::parse(R"({"paid": [
    {"order": "a", "item": "딸기", "qty": 3, "refunded": false},
    {"order": "b", "item": "딸기", "qty": 4, "refunded": true},
    {"order": "c", "item": "커피", "qty": 4, "refunded": false},
    {"order": "d", "item": "복숭아", "qty": 4, "refunded": false}
  ]})");
  // For 딸기 the sum is 10 - 3 = 7: order a counts, and the 4 of order b do not because they were
  // refunded. The paid lines for 커피 and 복숭아 are there to show that they lower nothing.
  const Json adjusted = groupbuy::adjusted_menu_with(state, menu_with_stock(10));
  EXPECT_EQ(adjusted[0]["stock"], 7);
  EXPECT_EQ(adjusted[1]["stock"], 10);  // no group buy
  EXPECT_EQ(adjusted[2]["stock"], 10);  // dates that do not read
  // 2 - 3 would be -1; the stock shown stops at 0.
  EXPECT_EQ(groupbuy::adjusted_menu_with(state, menu_with_stock(2))[0]["stock"], 0);
}

TEST_F(GroupBuys, a_paid_order_records_its_group_lines_once_and_settles_its_offer) {
  const Json menu = menu_with_stock(1);
  const Json entry = join(menu);  // one left: offered at once
  // The link ties the waiting entry to the payment address. It has to come before record_paid and
  // use the same address as the sale below, since the sale itself carries no entry id or key.
  groupbuy::link_order("addrA", entry["id"], entry["key"]);
  const Json sale = Json::parse(R"({"kind": "sale", "at": 1800000100, "address": "addrA", "rvn": 10,
    "items": [{"name": "딸기", "qty": 1}, {"name": "커피", "qty": 1}]})");
  ASSERT_TRUE(groupbuy::record_paid(menu, sale));
  // Recording the same sale again succeeds and adds nothing, so a repeated report of one payment
  // is harmless to the stock count. The size check below would also catch a line for 커피, which is
  // no group buy.
  ASSERT_TRUE(groupbuy::record_paid(menu, sale));
  const Json state = store();
  ASSERT_EQ(state["paid"].size(), 1u);
  EXPECT_EQ(state["paid"][0]["item"], "딸기");
  EXPECT_EQ(state["paid"][0]["qty"], 1);
  // Half of the 10 paid, for one of two pieces in the cart. A split by menu price, 20000 against
  // 3000, would give about 8.7 instead.
  EXPECT_EQ(state["paid"][0]["rvn"], 5.0);
  EXPECT_EQ(state["paid"][0]["order"], "addrA");
  EXPECT_EQ(state["wait"][0]["state"], "paid");
  EXPECT_EQ(groupbuy::public_wait_state(entry["id"], entry["key"])->at("state"), "paid");
}

TEST_F(GroupBuys, only_an_offered_entry_is_linked_to_an_order) {
  const Json menu = menu_with_stock(0);
  const Json entry = join(menu);  // nothing free: waiting
  groupbuy::link_order("addrA", entry["id"], entry["key"]);
  // link_order reports nothing here, so the file is the evidence. It exists because join wrote it,
  // and the ignored link did not even leave an empty "links" behind.
  EXPECT_FALSE(store().contains("links"));
}

TEST_F(GroupBuys, joining_is_refused_in_this_order_with_these_sentences) {
  struct Case {
    const char* what;
    const char* item;
    std::int64_t qty;
    std::string contact;
    std::int64_t today;
    const char* sentence;
  };
  // Most rows spoil one input and leave the others valid, so the sentence can have one cause. The
  // row with quantity 0 and contact "x" on a closed day spoils three at once and pins the order:
  // the deadline is judged first. The contact "  가나  " has six characters before trimming and two
  // after, and is six bytes long even when trimmed, so the length is counted in characters of the
  // trimmed text.
  const Case cases[] = {
      {"no group buy", "커피", 1, "010-1234-5678", kDeadline, "공동구매 품목이 아니에요."},
      {"not on the menu", "포도", 1, "010-1234-5678", kDeadline, "공동구매 품목이 아니에요."},
      {"dates that do not read", "복숭아", 1, "010-1234-5678", kDeadline, "공동구매 품목이 아니에요."},
      {"a day after the deadline", "딸기", 1, "010-1234-5678", kDeadline + 1, "마감된 공동구매예요."},
      {"closed beats a bad quantity", "딸기", 0, "x", kDeadline + 1, "마감된 공동구매예요."},
      {"qty 0", "딸기", 0, "010-1234-5678", kDeadline, "수량을 1~99 사이로 적어 주세요."},
      {"qty 100", "딸기", 100, "010-1234-5678", kDeadline, "수량을 1~99 사이로 적어 주세요."},
      {"qty -1", "딸기", -1, "010-1234-5678", kDeadline, "수량을 1~99 사이로 적어 주세요."},
      {"two characters", "딸기", 1, "  가나  ", kDeadline, "결제 차례를 알려 드릴 연락처를 적어 주세요."},
      {"61 characters", "딸기", 1, std::string(61, '7'), kDeadline,
       "결제 차례를 알려 드릴 연락처를 적어 주세요."},
      {"a line break inside", "딸기", 1, "010\n1234", kDeadline,
       "결제 차례를 알려 드릴 연락처를 적어 주세요."},
  };
  for (const Case& c : cases) {
    auto joined =
        groupbuy::public_wait_add(menu_with_stock(0), c.item, c.qty, "민지", c.contact, c.today, kNow);
    ASSERT_FALSE(joined) << c.what;
    EXPECT_EQ(joined.error(), c.sentence) << c.what;
  }
  // None of the refusals above may leave a trace: the folder started without a store and still has
  // none.
  EXPECT_FALSE(std::filesystem::exists(dir / "groupbuy.json"));
}

TEST_F(GroupBuys, an_entry_keeps_the_trimmed_contact_and_a_short_clean_name) {
  std::string name;
  for (int i = 0; i < 40; ++i)
    name += "가";
  // 99 is the highest quantity accepted, next to the refused 100 in the test above. The stock of 0
  // keeps the entry waiting, so it has no "until" among its keys.
  auto joined = groupbuy::public_wait_add(menu_with_stock(0), "딸기", 99, " \t" + name + "\x01 ", "  a@b  ",
                                          kDeadline, kNow);
  ASSERT_TRUE(joined) << joined.error();
  const Json entry = store()["wait"][0];
  EXPECT_EQ(testing_support::keys_in_order(entry),
            (std::vector<std::string>{"id", "key", "item", "qty", "name", "contact", "at", "state"}));
  // The cut is counted in characters, not bytes: thirty times 가 is 90 bytes in UTF-8, and a cut at
  // 30 bytes would leave ten of them.
  std::string thirty;
  for (int i = 0; i < 30; ++i)
    thirty += "가";
  EXPECT_EQ(entry["name"], thirty);
  EXPECT_EQ(entry["contact"], "a@b");
  EXPECT_EQ(entry["qty"], 99);
  EXPECT_EQ(entry["at"], kNow);
  EXPECT_EQ(entry["state"], "waiting");
  // Sixty characters are still a contact.
  EXPECT_TRUE(
      groupbuy::public_wait_add(menu_with_stock(0), "딸기", 1, "", std::string(60, '7'), kDeadline, kNow));
}

TEST_F(GroupBuys, ids_count_up_from_the_store_and_keys_are_fresh_hex) {
  // A next_id below 1 is not used as it stands: counting starts at 1, and after two joins the
  // stored value is 3.
  put_store(Json::parse(R"({"paid": [], "wait": [], "ship": {}, "window_h": 24, "next_id": -4})"));
  const Json first = join(menu_with_stock(0));
  const Json second = join(menu_with_stock(0));
  // The answer to a join holds just the id and the key. The two together are what later calls need
  // to ask about the entry or cancel it.
  EXPECT_EQ(testing_support::keys_in_order(first), (std::vector<std::string>{"id", "key"}));
  EXPECT_EQ(first["id"], 1);
  EXPECT_EQ(second["id"], 2);
  EXPECT_EQ(store()["next_id"], 3);
  for (const Json& j : {first, second}) {
    const std::string key = j["key"];
    EXPECT_EQ(key.size(), 32u);
    EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos) << key;
  }
  EXPECT_NE(first["key"], second["key"]);
}

TEST_F(GroupBuys, an_item_holds_at_most_500_active_entries) {
  Json wait = Json::array();
  // Odd ids wait and even ids are offered, giving 250 + 249 = 499 active entries, so both states
  // must count towards the limit. "until" lies an hour after the kNow that the joins pass, so the
  // offers have not run out when the limit is tested.
  for (int i = 1; i <= 499; ++i)
    wait.push_back(Json{{"id", i},
                        {"key", "k"},
                        {"item", "딸기"},
                        {"qty", 1},
                        {"state", i % 2 ? "waiting" : "offered"},
                        {"until", kNow + 3600}});
  // Finished entries of the same item, and the 사과 entry below, must not count. If one did, the
  // join meant to be the 500th would already be refused. The ids come out as 1499, 1500 and 1501,
  // clear of the others.
  for (const char* state : {"expired", "cancelled", "paid"})
    wait.push_back(
        Json{{"id", 1000 + wait.size()}, {"key", "k"}, {"item", "딸기"}, {"qty", 1}, {"state", state}});
  wait.push_back(Json{{"id", 5000}, {"key", "k"}, {"item", "사과"}, {"qty", 1}, {"state", "waiting"}});
  put_store(Json{{"wait", wait}, {"next_id", 6000}});
  // join checks for success itself, so this line proves that 500 are allowed; the next attempt
  // proves that 501 are not.
  join(menu_with_stock(0));  // the 500th
  auto refused =
      groupbuy::public_wait_add(menu_with_stock(0), "딸기", 1, "", "010-1234-5678", kDeadline, kNow);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "대기 신청이 너무 많아요. 가게에 직접 물어봐 주세요.");
}

TEST_F(GroupBuys, freed_stock_is_offered_strictly_in_line) {
  // Two left; the first in line wants three, so nobody behind may jump ahead.
  const Json menu = menu_with_stock(2);
  const Json a = join(menu, 3);
  const Json b = join(menu, 1);
  // One piece would fit into the two that are left, but b stays behind a, whose three do not fit.
  EXPECT_EQ(groupbuy::public_wait_state(b["id"], b["key"])->at("state"), "waiting");
  ASSERT_TRUE(groupbuy::public_wait_cancel(a["id"], a["key"]));
  // With a gone, b and c ask for 1 + 1 = 2, exactly the stock, so both are offered in the same
  // run.
  const Json c = join(menu, 1);  // joining runs the offers
  const Json b_now = *groupbuy::public_wait_state(b["id"], b["key"]);
  EXPECT_EQ(b_now["state"], "offered");
  // The store began without a file, so the default window of 24 hours applies: 86400 seconds after
  // the time passed to the join.
  EXPECT_EQ(b_now["until"], kNow + 24 * 3600);
  EXPECT_EQ(b_now["position"], 1);
  EXPECT_EQ(groupbuy::public_wait_state(c["id"], c["key"])->at("state"), "offered");
}

TEST_F(GroupBuys, the_state_tells_the_place_in_line_while_active) {
  const Json menu = menu_with_stock(0);
  const Json first = join(menu);
  const Json second = join(menu);
  const Json third = join(menu);
  EXPECT_EQ(*groupbuy::public_wait_state(third["id"], third["key"]),
            Json::parse(R"({"item": "딸기", "qty": 1, "state": "waiting", "until": null, "position": 3})"));
  // The place is worked out among active entries, so a cancelled one moves those behind it up: the
  // third goes from 3 to 2. The cancelled entry can still be looked up, but has a null position.
  ASSERT_TRUE(groupbuy::public_wait_cancel(first["id"], first["key"]));
  EXPECT_EQ(groupbuy::public_wait_state(third["id"], third["key"])->at("position"), 2);
  const Json gone = *groupbuy::public_wait_state(first["id"], first["key"]);
  EXPECT_EQ(gone["state"], "cancelled");
  EXPECT_TRUE(gone["position"].is_null());
  // Id and key must belong to the same entry. A real id with a foreign key finds nothing, and
  // neither does a real key with an id that was not given out.
  EXPECT_FALSE(groupbuy::public_wait_state(second["id"], "0123456789abcdef0123456789abcdef"));
  EXPECT_FALSE(groupbuy::public_wait_state(0, second["key"]));
}

TEST_F(GroupBuys, cancelling_twice_succeeds_and_a_paid_entry_stays) {
  put_store(Json::parse(R"({"wait": [
    {"id": 1, "key": "k1", "item": "딸기", "qty": 1, "state": "waiting"},
    {"id": 2, "key": "k2", "item": "딸기", "qty": 1, "state": "paid"},
    {"id": 3, "key": "k3", "item": "딸기", "qty": 1, "state": "expired"}
  ], "next_id": 4})"));
  ASSERT_TRUE(groupbuy::public_wait_cancel(1, "k1"));
  // A repeated cancel counts as success, so a client may safely send it again. Cancelling an
  // expired entry succeeds too but leaves its state as it was.
  ASSERT_TRUE(groupbuy::public_wait_cancel(1, "k1"));
  EXPECT_EQ(store()["wait"][0]["state"], "cancelled");
  ASSERT_TRUE(groupbuy::public_wait_cancel(3, "k3"));
  EXPECT_EQ(store()["wait"][2]["state"], "expired");

  struct Case {
    std::int64_t id;
    const char* key;
    const char* sentence;
  };
  // Key k2 exists, but not for id 1; id 9 does not exist at all. Both get the same sentence, so
  // the answer does not tell which half was wrong.
  const Case cases[] = {
      {2, "k2", "결제한 예약은 취소할 수 없어요. 못 가시면 다른 분께 넘길 수 있어요."},
      {1, "k2", "그런 대기 신청이 없어요."},
      {9, "k1", "그런 대기 신청이 없어요."},
  };
  for (const Case& c : cases) {
    auto refused = groupbuy::public_wait_cancel(c.id, c.key);
    ASSERT_FALSE(refused) << c.id;
    EXPECT_EQ(refused.error(), c.sentence) << c.id;
  }
  EXPECT_EQ(store()["wait"][1]["state"], "paid");
}

TEST_F(GroupBuys, a_damaged_store_is_kept_aside_before_the_next_write) {
  testing_support::write_file(dir / "groupbuy.json", "{\"wait\": [");
  // Reading a damaged store gives the fresh default state instead of an error. The join that
  // follows then saves over that path, which is why the old bytes have to be moved to another name
  // first.
  EXPECT_EQ(groupbuy::load(),
            Json::parse(R"({"paid": [], "wait": [], "ship": {}, "window_h": 24, "next_id": 1})"));
  join(menu_with_stock(0));
  int aside = 0;
  // Exactly one copy is expected, holding the damaged bytes unchanged, while the store proper
  // starts again with the single new entry.
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    if (e.path().filename().string().starts_with("groupbuy.json.damaged-")) {
      ++aside;
      EXPECT_EQ(testing_support::read_file(e.path()), "{\"wait\": [");
    }
  EXPECT_EQ(aside, 1);
  EXPECT_EQ(store()["wait"].size(), 1u);
}

// The kept state is the file's after every kind of change, by this process
// or by anyone else, and is shared while nothing changed.
TEST_F(GroupBuys, the_kept_state_follows_every_change_of_the_file) {
  const auto file = dir / "groupbuy.json";
  const Json fresh = Json::parse(R"({"paid": [], "wait": [], "ship": {}, "window_h": 24, "next_id": 1})");
  put_store(Json{{"paid", Json::array()}, {"window_h", 12}});
  const auto first = groupbuy::view();
  EXPECT_EQ((*first)["window_h"], 12);
  // This compares pointers, not contents: an unchanged file must give back the very same object,
  // without a new parse.
  EXPECT_EQ(groupbuy::view(), first);
  EXPECT_EQ(groupbuy::view_if_current(), first);

  // The steps run in order on one file and build on each other: the edit in place looks for the 48
  // that the save before it wrote. That edit keeps the length, so a change noticed by file size
  // alone would be missed here.
  const struct {
    const char* name;
    std::function<void()> change;
    std::function<bool(const Json&)> holds;
  } steps[] = {
      {"the program's save", [] { ASSERT_TRUE(groupbuy::gb_window_set(48)); },
       [](const Json& s) { return s["window_h"] == 48; }},
      {"an edit in place of the same length",
       [&] { testing_support::edit_in_place(file, R"("window_h": 48)", R"("window_h": 47)"); },
       [](const Json& s) { return s["window_h"] == 47; }},
      {"a removal", [&] { std::filesystem::remove(file); }, [&](const Json& s) { return s == fresh; }},
      {"a new file", [&] { put_store(Json{{"window_h", 5}}); }, [](const Json& s) { return s["window_h"] == 5; }},
      {"a damaged file", [&] { testing_support::edit_in_place(file, "}", "?"); },
       [&](const Json& s) { return s == fresh; }},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    s.change();
    // Has to be asked before load(), which reads the file again and renews the kept state. Null is
    // expected even after the program's own save. After load() a state is kept again, also when
    // the file is gone or damaged; then it is the fresh default.
    EXPECT_EQ(groupbuy::view_if_current(), nullptr);
    EXPECT_TRUE(s.holds(groupbuy::load())) << groupbuy::load();
    const auto kept = groupbuy::view_if_current();
    ASSERT_NE(kept, nullptr);
    EXPECT_TRUE(s.holds(*kept));
  }
}

TEST_F(GroupBuys, a_join_that_cannot_be_written_answers_the_stores_sentence) {
  testing_support::write_file(dir / "not-a-folder", "x");
  // Replaces the fixture's home for this test with a path that is a regular file. Nothing can be
  // created below it, so the system answers ENOTDIR whatever rights the user has.
  EnvGuard blocked{"ZULTO_VEZAV_HOME", (dir / "not-a-folder").string()};
  auto joined =
      groupbuy::public_wait_add(menu_with_stock(0), "딸기", 1, "", "010-1234-5678", kDeadline, kNow);
  ASSERT_FALSE(joined);
  // The system's own words, with nothing of the program's before them.
  EXPECT_EQ(joined.error(), file_ops::describe(ENOTDIR));
}

// The owner's refund mark, after a refund of a group-buy line.

TEST_F(GroupBuys, a_refund_mark_releases_the_lines_stock_and_answers_whether_a_line_matched) {
  put_store(Json::parse(R"({"paid": [
    {"order": "addrA", "item": "딸기", "qty": 3, "rvn": 6, "at": 1, "refunded": false},
    {"order": "addrB", "item": "딸기", "qty": 4, "rvn": 8, "at": 2, "refunded": false},
    {"order": "addrB", "item": "커피", "qty": 1, "rvn": 1, "at": 2, "refunded": false}
  ], "wait": [], "ship": {}, "next_id": 1})"));
  // Both 딸기 lines still count at the start: 10 - 3 - 4 = 3. After addrB is marked, only the 3 of
  // addrA remain and the last check sees 7.
  ASSERT_EQ(groupbuy::adjusted_menu_with(store(), menu_with_stock(10))[0]["stock"], 3);

  struct Case {
    const char* order;
    const char* item;
    bool found;
  };
  const std::vector<Case> cases = {
      {"addrB", "딸기", true},  {"addrB", "딸기", true},  // marked before: still a match
      {"addrC", "딸기", false},                           // no such order
      {"addrA", "딸", false},                             // names are compared whole
      {"addra", "딸기", false},                           // and addresses exactly
  };
  for (const Case& c : cases) {
    // The result has two layers: failure means the store could not be saved, while the boolean
    // inside says whether a line matched. No match is therefore a successful false.
    auto marked = groupbuy::gb_refund_mark(c.order, c.item);
    ASSERT_TRUE(marked) << marked.error();
    EXPECT_EQ(*marked, c.found) << c.order << " " << c.item;
  }
  const Json state = store();
  EXPECT_EQ(state["paid"][0]["refunded"], false);
  EXPECT_EQ(state["paid"][1]["refunded"], true);
  EXPECT_EQ(state["paid"][2]["refunded"], false);  // the same order's other item
  // The refunded quantity is for sale again.
  EXPECT_EQ(groupbuy::adjusted_menu_with(state, menu_with_stock(10))[0]["stock"], 7);
}

TEST_F(GroupBuys, a_refund_mark_without_a_match_still_writes_the_store) {
  ASSERT_FALSE(std::filesystem::exists(dir / "groupbuy.json"));
  auto marked = groupbuy::gb_refund_mark("addrA", "딸기");
  ASSERT_TRUE(marked) << marked.error();
  EXPECT_FALSE(*marked);
  // The file now exists with an empty "paid" list, so the mark saves the state even when it
  // changed nothing.
  EXPECT_EQ(store()["paid"], Json::array());
}

TEST_F(GroupBuys, a_refund_mark_that_cannot_be_saved_answers_the_stores_sentence_and_marks_nothing) {
  const Json before =
      Json::parse(R"({"paid": [{"order": "addrA", "item": "딸기", "qty": 3, "refunded": false}]})");
  // The size of this compact text becomes the limit below. Turning false into true would by itself
  // shorten it by a byte, so the test relies on the saved document being longer for other reasons,
  // such as layout or further keys. Keep this text minimal.
  const std::string written = before.dump();
  testing_support::write_file(dir / "groupbuy.json", written);
  // No file may grow past the old one's size, so the new document cannot be
  // written (this works for root too, unlike a folder's permissions).
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // By default SIGXFSZ ends the process when a write passes the limit. Ignored, it lets the write
  // fail with EFBIG, which the store can report.
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  // Only the soft limit is lowered. With the hard limit untouched, an unprivileged process may
  // raise the soft one again afterwards.
  small.rlim_cur = written.size();
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // Limit and signal handler belong to the whole process, so both are put back before the first
  // ASSERT, which could leave the function early and carry the small limit into later tests.
  auto marked = groupbuy::gb_refund_mark("addrA", "딸기");
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, old_handler);
  ASSERT_FALSE(marked);
  EXPECT_EQ(marked.error(), file_ops::describe(EFBIG));
  EXPECT_EQ(testing_support::read_file(dir / "groupbuy.json"), written);
}

TEST_F(GroupBuys, the_desk_command_takes_the_order_and_the_item_and_answers_a_boolean) {
  put_store(Json::parse(R"({"paid": [{"order": "addrA", "item": "딸기", "qty": 3, "refunded": false}]})"));
  lib::Table table;
  groupbuy::register_commands(table);
  const lib::Table::Entry* entry = table.find("gb_refund_mark");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->kind, lib::Kind::Sync);
  // Turns the callback style of dispatch into a plain return value. The promise sits in a
  // shared_ptr because it cannot be copied itself, and this keeps the lambda copyable. get() waits
  // until the responder has been called; a command that never answers would hang the test here.
  auto call = [&](Json args) {
    auto done = std::make_shared<std::promise<lib::Answer>>();
    auto answer = done->get_future();
    table.dispatch(lib::Call{"main", "gb_refund_mark", std::move(args),
                             lib::Responder([done](lib::Answer a) { done->set_value(std::move(a)); })});
    return answer.get();
  };
  const auto missing = call({{"order", "addrA"}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), lib::missing_key_text("gb_refund_mark", "item"));
  // A key of the wrong type is refused as well, and the error names that key. The check of the
  // file afterwards shows that neither refused call marked the line.
  const auto number = call({{"order", 7}, {"item", "딸기"}});
  ASSERT_FALSE(number);
  EXPECT_NE(number.error().find("order"), std::string::npos) << number.error();
  EXPECT_EQ(store()["paid"][0]["refunded"], false);

  // Over the command table, too, an unknown order is an answer of false and not an error.
  const auto none = call({{"order", "addrB"}, {"item", "딸기"}});
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ(*none, Json(false));
  const auto marked = call({{"order", "addrA"}, {"item", "딸기"}});
  ASSERT_TRUE(marked) << marked.error();
  EXPECT_EQ(*marked, Json(true));
  EXPECT_EQ(store()["paid"][0]["refunded"], true);
}

TEST_F(GroupBuys, the_parcel_is_read_by_the_order_address) {
  // Asked before a store file exists: the result is empty, just as for an address that has no
  // parcel in the file later on.
  EXPECT_FALSE(groupbuy::public_ship("addrA"));
  put_store(Json::parse(R"({"ship": {"addrA": {"carrier": "우체국", "number": "1234567890123"}}})"));
  EXPECT_EQ(*groupbuy::public_ship("addrA"),
            Json::parse(R"({"carrier": "우체국", "number": "1234567890123"})"));
  EXPECT_FALSE(groupbuy::public_ship("addrB"));
}

}  // namespace
}  // namespace groupbuy_test
