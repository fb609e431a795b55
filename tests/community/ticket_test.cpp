// Pass tickets issued when an order of pass items is paid, and the order's
// tickets as its page shows them.
#include "community/ticket.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/file_ops.h"
#include "common/json.h"
#include "community/pass_view.h"
#include "shell/lib.h"
#include "support/command.h"
#include "support/file_calls.h"
#include "support/file_change.h"
#include "support/killed_at.h"
#include "support/oracle.h"
#include "support/testing.h"

namespace ticket_test {
namespace {

namespace fs = std::filesystem;
using testing_support::EnvGuard;
using testing_support::FileClock;
using testing_support::Swap;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// Unix seconds for a UTC calendar day, at noon unless an hour is given: the day's distance from
// 1970-01-01 times 86,400 plus the hours. utc(1970, 1, 2, 1) is 86,400 + 3,600 = 90,000. Tests add
// up to 3599 to reach the last second of an hour.
std::int64_t utc(int y, unsigned m, unsigned d, int hour = 12) {
  using namespace std::chrono;
  return sys_days{year{y} / month{m} / day{d}}.time_since_epoch().count() * 86'400 + hour * 3600;
}

// One entry for each way a name can be judged: whole months, whole days, a fractional month count,
// a count written as text, no period at all, and a Latin name for the letter case check.
const Json kMenu = Json::parse(R"([
  {"name": "한달권", "price": 50000, "pass_months": 1},
  {"name": "하루권", "price": 5000, "pass_days": 1},
  {"name": "반달권", "price": 30000, "pass_months": 1.5},
  {"name": "글자권", "price": 30000, "pass_months": "1"},
  {"name": "커피", "price": 3000},
  {"name": "Day Pass", "price": 5000, "pass_days": 1}
])");

class Tickets : public testing::Test {
 protected:
  TempDir dir;
  // Declared after dir because its value is read from dir.path(); members are built in this order
  // and destroyed in reverse, so the guard goes before the folder it points to.
  EnvGuard home{"ZULTO_VEZAV_HOME", dir.path().string()};
};

// Quantities are cut down to whole units: 2.7 gives two tickets and 0.5 gives none, while the
// coffee has no period in the menu. That leaves two tickets, both for the monthly item.
TEST_F(Tickets, a_pass_item_gives_one_ticket_per_unit_with_its_period) {
  const std::int64_t now = utc(2026, 1, 31);
  const Json items = Json::parse(R"([{"name": "한달권", "qty": 2.7}, {"name": "커피", "qty": 1},
                                     {"name": "하루권", "qty": 0.5}])");
  const Json issued = ticket::issue_for_order("addrA", items, kMenu, now).value();
  ASSERT_EQ(issued.size(), 2u);
  std::set<std::string> codes;
  for (const Json& t : issued) {
    EXPECT_EQ(t["item"], "한달권");
    EXPECT_EQ(t["order"], "addrA");
    EXPECT_EQ(t["from"], 20260131);
    EXPECT_EQ(t["until"], 20260227);  // the 31st clamped to February's 28th, less a day
    const std::string code = t["code"];
    EXPECT_EQ(code.size(), 8u);
    // The 31 characters a code may use: digits and capitals without 0, 1, I, L and O.
    EXPECT_EQ(code.find_first_not_of("23456789ABCDEFGHJKMNPQRSTUVWXYZ"), std::string::npos) << code;
    codes.insert(code);
  }
  // Codes go into a set, so two equal codes would leave a size of 1.
  EXPECT_EQ(codes.size(), 2u);
}

TEST_F(Tickets, paying_twice_gives_the_same_tickets) {
  const Json items = Json::parse(R"([{"name": "하루권", "qty": 1}])");
  const Json first = ticket::issue_for_order("addrA", items, kMenu, utc(2026, 5, 5)).value();
  // Asked a day later on purpose: a fresh ticket would start on 20260506, so equality with the
  // first answer shows that the order's stored tickets came back unchanged.
  const Json again = ticket::issue_for_order("addrA", items, kMenu, utc(2026, 5, 6)).value();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(again, first);
  // A one-day pass ends on the day it starts, as the last day is the start plus the period less a
  // day.
  EXPECT_EQ(first[0]["until"], 20260505);
  EXPECT_EQ(ticket::for_order("addrA", utc(2026, 5, 5))["tickets"].size(), 1u);
}

// A phone's poll sees the list as the file holds it, also after another
// program put a file in place.
TEST_F(Tickets, an_orders_tickets_follow_a_file_replaced_on_disk) {
  const Json items = Json::parse(R"([{"name": "하루권", "qty": 1}])");
  const std::int64_t now = utc(2026, 5, 5);
  for (const std::int64_t ahead : {-FileClock::kMinute, FileClock::kMinute}) {
    for (const Swap how : {Swap::restored_over, Swap::edited_in_place}) {
      SCOPED_TRACE(std::string(testing_support::swap_name(how)) + (ahead > 0 ? ", stamp settled" : ", stamp fresh"));
      const FileClock clock(ahead);
      // Each round starts without a file. The round before left its ticket under addrB, and with
      // that still stored the count of one further down would be two.
      fs::remove(dir / "tickets.json");
      const Json issued = ticket::issue_for_order("addrA", items, kMenu, now).value();
      // This read comes before the swap, so a list remembered from it would still show addrA
      // afterwards and fail the checks below.
      ASSERT_EQ(ticket::for_order("addrA", now)["tickets"].size(), 1u);
      const std::string code = issued[0]["code"];

      std::string text = read_file(dir / "tickets.json");
      const auto at = text.find("\"addrA\"");
      ASSERT_NE(at, std::string::npos);
      // The new text is as long as the old, seven characters with the quotes, so the file's size
      // does not give the change away.
      text.replace(at, 7, "\"addrB\"");
      testing_support::swap_in(dir / "tickets.json", text, how);

      EXPECT_TRUE(ticket::for_order("addrA", now)["tickets"].empty());
      ASSERT_EQ(ticket::for_order("addrB", now)["tickets"].size(), 1u);
      // A change starts from the file's list too.
      ASSERT_TRUE(ticket::ticket_use(code, now));
      // Read from the file itself: the use must have added its visit to the swapped-in list. Had
      // it started from the older list, the order would be addrA again.
      const Json stored = Json::parse(read_file(dir / "tickets.json"))["tickets"];
      ASSERT_EQ(stored.size(), 1u);
      EXPECT_EQ(stored[0]["order"], "addrB");
      EXPECT_EQ(stored[0]["visits"].size(), 1u);
      EXPECT_EQ(ticket::for_order("addrB", now)["tickets"][0]["used_today"], 1);
    }
  }
}

TEST_F(Tickets, items_that_are_no_pass_give_nothing) {
  struct Case {
    const char* what;
    Json items;
    Json menu;
  };
  // Names must match exactly, blanks and letter case included, and a period must be a whole
  // number. A null menu or null item list is accepted and counts as empty.
  const Case cases[] = {
      {"a plain item", Json::parse(R"([{"name": "커피", "qty": 3}])"), kMenu},
      {"months with a fraction", Json::parse(R"([{"name": "반달권", "qty": 1}])"), kMenu},
      {"months written as text", Json::parse(R"([{"name": "글자권", "qty": 1}])"), kMenu},
      {"a name that differs by a blank", Json::parse(R"([{"name": "한달권 ", "qty": 1}])"), kMenu},
      {"a name that differs in letter case", Json::parse(R"([{"name": "day pass", "qty": 1}])"), kMenu},
      {"no menu", Json::parse(R"([{"name": "한달권", "qty": 1}])"), Json()},
      {"no items", Json(), kMenu},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ticket::issue_for_order("addrX", c.items, c.menu, utc(2026, 1, 1)).value(), Json::array())
        << c.what;
  // With nothing to issue the store is not written, so no case creates the file.
  EXPECT_FALSE(std::filesystem::exists(dir / "tickets.json"));
}

// Bought on 15 January for a month, the ticket runs to 14 February. It was issued at 23:00, yet
// 01:00 on the same day is already valid: days are compared, not moments.
TEST_F(Tickets, the_orders_tickets_are_judged_on_the_day_asked) {
  ASSERT_EQ(ticket::issue_for_order("addrA", Json::parse(R"([{"name": "한달권", "qty": 1}])"), kMenu,
                                    utc(2026, 1, 15, 23))
                .value()
                .size(),
            1u);
  struct Case {
    std::int64_t at;
    bool valid;
    const char* why;
    // Days left count the day asked and the last day: 17 in January plus 14 in February make 31 on
    // the first day, 1 on the last, 32 on the day before the start and 0 once it is over.
    std::int64_t left;
  };
  const Case cases[] = {
      {utc(2026, 1, 15, 1), true, "", 31},
      {utc(2026, 2, 14, 23), true, "", 1},
      {utc(2026, 2, 15, 0), false, "기간이 지난 표입니다", 0},
      {utc(2026, 1, 14, 23), false, "아직 시작 안 한 표입니다", 32},
  };
  for (const Case& c : cases) {
    const Json mine = ticket::for_order("addrA", c.at);
    ASSERT_EQ(mine["tickets"].size(), 1u);
    const Json& t = mine["tickets"][0];
    EXPECT_EQ(t["item"], "한달권");
    EXPECT_EQ(t["valid"], c.valid) << c.at;
    EXPECT_EQ(t["why"], c.why) << c.at;
    EXPECT_EQ(t["left_days"], c.left) << c.at;
  }
  // An order without tickets gets an empty list in the usual shape, not an error.
  EXPECT_EQ(ticket::for_order("addrB", utc(2026, 1, 20)), Json::parse(R"({"tickets": []})"));
}

// ---------------------------------------------------------------------------
// The file

// The store's file calls swapped for a test's, put back at the end.
struct OpsInstalled {
  // The store is handed the address of ops, so the object must outlive this guard. Tests declare
  // the ops first and the guard after it, which destroys them in the right order.
  explicit OpsInstalled(file_ops::Ops& ops) { ticket::use_file_ops(&ops); }
  ~OpsInstalled() { ticket::use_file_ops(nullptr); }
};

// Random bytes counting up from a seed, so the codes can be worked out again.
struct CountingRandom {
  explicit CountingRandom(unsigned char seed) : next(seed) {
    // The source holds a pointer to this object, so it must stay in place while codes are made;
    // the destructor takes the source out again before the object is gone.
    ticket::use_random_source([this](std::span<unsigned char> out) {
      for (unsigned char& b : out)
        b = next++;
      return true;
    });
  }
  ~CountingRandom() { ticket::use_random_source(nullptr); }
  // Carries on from one call to the next and wraps from 255 to 0. From seed 7 the first code takes
  // bytes 7 to 22 and the second 23 to 38.
  unsigned char next;
};

// Reads the disk directly and not through the ticket functions, so a test sees what was really
// stored.
Json stored_tickets(const fs::path& file) {
  return Json::parse(read_file(file))["tickets"];
}

// The copies of damaged files, found by the fixed start of their names, as the rest of the name
// differs. Directory order is unspecified, so callers rely on the number found before using the
// first.
std::vector<fs::path> set_aside(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().starts_with("tickets.json.damaged-")) out.push_back(e.path());
  return out;
}

// A stored ticket record with sensible defaults. Naming this function like the namespace does no
// harm: a name before :: is looked up among namespaces and types only, so ticket::judge still
// finds the namespace.
Json ticket(const std::string& code, std::int64_t from, std::int64_t until, Json more = Json::object()) {
  Json t = Json::object();
  t["code"] = code;
  t["item"] = "한달권";
  t["months"] = 1;
  t["days"] = 0;
  // Derived from the code, so tickets with different codes belong to different orders.
  t["order"] = "addr-" + code;
  t["issued"] = 1;
  t["from"] = from;
  t["until"] = until;
  t["visits"] = Json::array();
  // Applied last, so a test can replace a default such as visits or until as well as add a key
  // such as name or promoted.
  for (auto& [k, v] : more.items())
    t[k] = v;
  return t;
}

// Puts a list on disk without going through the ticket functions. Keys in more come before the
// tickets key in the document.
void store(const fs::path& file, const Json& tickets, Json more = Json::object()) {
  Json doc = more;
  doc["tickets"] = tickets;
  write_file(file, doc.dump(2));
}

TEST_F(Tickets, issuing_writes_the_file_whole_in_its_key_order_open_to_this_user_only) {
  // The extra note key is there to be dropped: issuing writes a document with the tickets key
  // alone, unlike the name removal, which keeps other keys.
  store(dir / "tickets.json", Json::array(), Json{{"note", "old"}});
  const Json issued = ticket::issue_for_order("addrA", Json::parse(R"([{"name": "하루권", "qty": 1}])"),
                                              kMenu, utc(2026, 5, 5))
                          .value();
  const std::string text = read_file(dir / "tickets.json");
  const Json doc = Json::parse(text);
  EXPECT_EQ(testing_support::keys_in_order(doc), std::vector<std::string>{"tickets"});
  ASSERT_EQ(doc["tickets"].size(), 1u);
  EXPECT_EQ(doc["tickets"], issued);
  EXPECT_EQ(testing_support::keys_in_order(doc["tickets"][0]),
            (std::vector<std::string>{"code", "item", "months", "days", "order", "issued", "from", "until",
                                      "visits"}));
  // The first 16 characters fix the layout: a line break after the brace and an indent of two
  // spaces.
  EXPECT_EQ(text.substr(0, 16), "{\n  \"tickets\": [");
  // The mask keeps the permission bits alone. The file was there before issuing, so its
  // permissions must come out right on a replacement too, not just on a first write.
  EXPECT_EQ(testing_support::mode_of(dir / "tickets.json") & 0777, 0600u);
  EXPECT_FALSE(fs::exists(dir / "tickets.json.tmp"));
}

TEST_F(Tickets, issuing_into_a_missing_folder_makes_it) {
  // Overrides the fixture's folder for this test with a path whose last two levels do not exist.
  // As a local it is destroyed before the fixture's own guard.
  const EnvGuard deeper{"ZULTO_VEZAV_HOME", (dir / "new" / "home").string()};
  ASSERT_EQ(ticket::issue_for_order("addrA", Json::parse(R"([{"name": "하루권", "qty": 1}])"), kMenu,
                                    utc(2026, 5, 5))
                .value()
                .size(),
            1u);
  EXPECT_EQ(stored_tickets(dir / "new" / "home" / "tickets.json").size(), 1u);
}

TEST_F(Tickets, quantities_count_whole_units_up_to_999) {
  // Fractions are cut off, 5000 is held at 999, and a negative number, text, a boolean or no
  // quantity gives no ticket. None of these is an error.
  const struct {
    Json qty;
    std::size_t tickets;
  } cases[] = {{2.7, 2}, {0.5, 0}, {5000, 999}, {1, 1}, {-3, 0}, {"2", 0}, {Json(), 0}, {true, 0}};
  // Numbers the orders so that each case has its own address. With a shared one, later cases would
  // get the tickets of the first case that issued some.
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.qty.dump());
    Json line = Json::object();
    line["name"] = "하루권";
    // A null in the table stands for a line without the qty key.
    if (!c.qty.is_null()) line["qty"] = c.qty;
    const auto issued =
        ticket::issue_for_order("addr" + std::to_string(n++), Json::array({line}), kMenu, utc(2026, 5, 5));
    ASSERT_TRUE(issued) << issued.error();
    EXPECT_EQ(issued->size(), c.tickets);
  }
}

TEST_F(Tickets, only_the_first_menu_entry_of_a_name_is_looked_at) {
  // The first entry has no period, so the name gives nothing, even though the second entry of that
  // name would make a pass.
  const Json menu = Json::parse(R"([{"name": "이용권", "price": 1}, {"name": "이용권", "pass_days": 3}])");
  EXPECT_EQ(
      ticket::issue_for_order("a", Json::parse(R"([{"name": "이용권", "qty": 1}])"), menu, utc(2026, 1, 1))
          .value(),
      Json::array());
  const Json flipped =
      Json::parse(R"([{"name": "이용권", "pass_days": 3}, {"name": "이용권", "pass_months": 2}])");
  const Json t =
      ticket::issue_for_order("b", Json::parse(R"([{"name": "이용권", "qty": 1}])"), flipped, utc(2026, 1, 1))
          .value();
  ASSERT_EQ(t.size(), 1u);
  // Zero months shows that the second entry's two months were not merged in. Three days from 1
  // January end on the 3rd.
  EXPECT_EQ(t[0]["months"], 0);
  EXPECT_EQ(t[0]["days"], 3);
  EXPECT_EQ(t[0]["until"], 20260103);
}

// The first and last days against JavaScript's own calendar, at offsets
// around midnight, month ends, leap days and the years' turn; and the last
// day against the member book's own period end.
TEST_F(Tickets, first_and_last_days_match_the_calendar_oracle) {
  // Adding 3599 to hour 23 gives 23:59:59, the last second of a day. The plain 0 is the epoch
  // itself, and 2100 is a year divisible by four that has no leap day.
  const std::int64_t times[] = {
      utc(2026, 1, 15, 0),          utc(2026, 1, 31, 23),         utc(2024, 2, 29, 12),
      utc(2025, 12, 31, 23) + 3599, utc(2026, 5, 5, 0),           utc(2026, 12, 13, 23),
      utc(2027, 3, 31, 1),          utc(1999, 12, 31, 23) + 3599, 0,
      utc(2100, 2, 28, 12)};
  // Months and days, alone and combined, with counts past a year: 13 and 25 months and 400 days.
  const std::pair<int, int> periods[] = {{1, 0}, {0, 1}, {1, 10}, {12, 0}, {13, 5}, {0, 400}, {25, 0}};
  Json menu = Json::array(), items = Json::array(), asked = Json::array();
  for (const auto& [m, d] : periods) {
    const std::string name = "권" + std::to_string(m) + "-" + std::to_string(d);
    Json entry = Json::object();
    entry["name"] = name;
    // A zero part is left out of the entry, so the menu holds positive counts only.
    if (m > 0) entry["pass_months"] = m;
    if (d > 0) entry["pass_days"] = d;
    menu.push_back(entry);
    items.push_back(Json{{"name", name}, {"qty", 1}});
  }
  std::vector<Json> got;
  int n = 0;
  for (const std::int64_t t : times) {
    // A new address for each time, or the first time's tickets would come back. The returned list
    // is used and not the file, because issuing at a later time prunes tickets that ended long
    // before it.
    const Json issued = ticket::issue_for_order("at" + std::to_string(n++), items, menu, t).value();
    ASSERT_EQ(issued.size(), std::size(periods));
    for (std::size_t i = 0; i < std::size(periods); ++i) {
      asked.push_back(Json::array({t, periods[i].first, periods[i].second}));
      // Question and answer are pushed together, so index i means the same ticket in asked, got
      // and want. This relies on tickets coming back in the order of the items.
      got.push_back(issued[i]);
    }
  }
  // One oracle run answers all 70 questions, ten times by seven periods.
  const Json want = oracle::run("calendar.mjs", Json{{"tickets", asked}})["tickets"];
  ASSERT_EQ(want.size(), got.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(asked[i].dump());
    EXPECT_EQ(got[i]["from"], want[i]["from"]);
    EXPECT_EQ(got[i]["until"], want[i]["until"]);
    // The second check starts from the ticket's own first day and the same months and days, so the
    // store and the member book must agree on the last day.
    const auto end = pass::period_end(got[i]["from"].get<std::int64_t>(), asked[i][1].get<std::int64_t>(),
                                      asked[i][2].get<std::int64_t>());
    ASSERT_TRUE(end);
    EXPECT_EQ(got[i]["until"], (*end)["end"]);
  }
}

TEST_F(Tickets, a_purchase_east_of_utc_takes_the_utc_date) {
  // 08:00 on 2026-12-14 nine hours east of UTC is 23:00 on the 13th in UTC.
  const Json t = ticket::issue_for_order("a", Json::parse(R"([{"name": "하루권", "qty": 1}])"), kMenu,
                                         utc(2026, 12, 14, 8) - 9 * 3600)
                     .value();
  EXPECT_EQ(t[0]["from"], 20261213);
  EXPECT_EQ(t[0]["until"], 20261213);
}

TEST_F(Tickets, codes_are_the_hash_of_the_address_and_the_random_bytes) {
  const std::string address = "RJ9uzBVfmGLs8kV1hYQhTr8q4bW1tAbXvP 한글";
  // Must stay alive until the tickets are issued. Each ticket takes 16 bytes in turn: 7 to 22, 23
  // to 38 and 39 to 54.
  const CountingRandom random(7);
  const Json issued = ticket::issue_for_order(address, Json::parse(R"([{"name": "한달권", "qty": 3}])"),
                                              kMenu, utc(2026, 3, 3))
                          .value();
  ASSERT_EQ(issued.size(), 3u);
  Json asked = Json::array();
  for (int i = 0; i < 3; ++i) {
    std::string hex;
    // Writes the 16 bytes the source gave ticket i as hex. The second ticket starts at 7 + 16 =
    // 23, written 17.
    for (int b = 0; b < 16; ++b) {
      // Two hex digits and the closing zero byte.
      char two[3];
      std::snprintf(two, sizeof two, "%02x", static_cast<unsigned>(7 + i * 16 + b));
      hex += two;
    }
    asked.push_back(Json{{"address", address}, {"random", hex}});
  }
  // A byte run that wraps past 255, and an empty address.
  std::array<unsigned char, 16> high{};
  // Six bytes from 250 to 255, then ten from 0 to 9, the same run as the hex text in the last
  // oracle question.
  for (std::size_t b = 0; b < high.size(); ++b)
    high[b] = static_cast<unsigned char>(250 + b);
  asked.push_back(Json{{"address", ""}, {"random", "fafbfcfdfeff00010203040506070809"}});
  const Json want = oracle::run("ticket_code.mjs", Json{{"codes", asked}})["codes"];
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(issued[i]["code"], want[i]) << i;
  // The fourth answer belongs to the empty address. The bytes are passed in here, so the counting
  // source plays no part.
  EXPECT_EQ(ticket::code_of("", high), want[3]);
}

TEST_F(Tickets, without_random_bytes_nothing_is_issued) {
  ticket::use_random_source([](std::span<unsigned char>) { return false; });
  const auto issued =
      ticket::issue_for_order("a", Json::parse(R"([{"name": "하루권", "qty": 1}])"), kMenu, utc(2026, 5, 5));
  // Reset before the checks, because a failing ASSERT leaves the test at once and later tests
  // would keep a source that yields nothing.
  ticket::use_random_source(nullptr);
  ASSERT_FALSE(issued);
  EXPECT_EQ(issued.error(), "표 번호를 만들 난수를 얻지 못했습니다.");
  EXPECT_FALSE(fs::exists(dir / "tickets.json"));
}

TEST_F(Tickets, issuing_prunes_tickets_ended_ninety_days_ago) {
  // The limit is inclusive: a ticket that ended on 1 April goes, exactly 90 days back (29 + 31 +
  // 30), while one that ended on 2 April stays.
  const std::int64_t now = utc(2026, 6, 30);  // 90 days after 2026-04-01
  store(dir / "tickets.json",
        Json::array({ticket("GONE", 20260101, 20260401), ticket("KEPT", 20260101, 20260402),
                     ticket("NOEND", 20260101, 0), ticket("TEXT", 20260101, 0)}));
  // The helper writes a numeric last day, so two records are changed afterwards: one loses the
  // key, one holds it as text. Neither has a number to judge by, and both must stay, even with a
  // text date long past.
  Json records = stored_tickets(dir / "tickets.json");
  records[2].erase("until");
  records[3]["until"] = "20260101";
  store(dir / "tickets.json", records);
  ASSERT_EQ(ticket::issue_for_order("new", Json::parse(R"([{"name": "하루권", "qty": 1}])"), kMenu, now)
                .value()
                .size(),
            1u);
  std::vector<std::string> codes;
  for (const Json& t : stored_tickets(dir / "tickets.json"))
    codes.push_back(t["code"]);
  ASSERT_EQ(codes.size(), 4u);
  // The kept tickets come first in their old order and the new one is appended. Its code is
  // random, so just the first three are compared.
  EXPECT_EQ((std::vector<std::string>(codes.begin(), codes.begin() + 3)),
            (std::vector<std::string>{"KEPT", "NOEND", "TEXT"}));
}

TEST_F(Tickets, a_damaged_file_is_kept_aside_before_the_first_change) {
  // Three kinds of damage: JSON cut short, JSON that is not an object, and an object whose tickets
  // value is not a list.
  for (const std::string& damaged :
       {std::string("{\"tickets\": ["), std::string("[1, 2]"), std::string(R"({"tickets": {}})")}) {
    SCOPED_TRACE(damaged);
    // An emptied folder each round, so the copy set aside in the round before is not counted
    // again.
    fs::remove_all(dir.path());
    fs::create_directories(dir.path());
    write_file(dir / "tickets.json", damaged);
    // Reads and refused uses change nothing.
    EXPECT_EQ(ticket::ticket_list(utc(2026, 5, 5)), Json::parse(R"({"tickets": [], "count": 0})"));
    EXPECT_EQ(ticket::ticket_use("ABCDEFGH", utc(2026, 5, 5)).error(), "그런 표가 없습니다.");
    EXPECT_EQ(read_file(dir / "tickets.json"), damaged);
    EXPECT_TRUE(set_aside(dir.path()).empty());

    // What goes to stderr while the damaged file is put aside is caught and dropped, not checked.
    testing::internal::CaptureStderr();
    ASSERT_TRUE(ticket::issue_for_order("a", Json::parse(R"([{"name": "하루권", "qty": 1}])"), kMenu,
                                        utc(2026, 5, 5)));
    (void)testing::internal::GetCapturedStderr();
    const auto aside = set_aside(dir.path());
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(read_file(aside[0]), damaged);
    // The new list starts empty, as nothing is carried over from the damaged text.
    EXPECT_EQ(stored_tickets(dir / "tickets.json").size(), 1u);
  }
}

TEST_F(Tickets, a_file_that_cannot_be_read_is_not_replaced) {
  // A folder with the file's name makes reading fail. That is treated differently from damaged
  // content: the issue is refused, and the folder is neither moved aside nor replaced.
  fs::create_directories(dir / "tickets.json");
  const auto issued =
      ticket::issue_for_order("a", Json::parse(R"([{"name": "하루권", "qty": 1}])"), kMenu, utc(2026, 5, 5));
  ASSERT_FALSE(issued);
  EXPECT_TRUE(issued.error().starts_with("표를 저장하지 못했습니다: ")) << issued.error();
  EXPECT_TRUE(fs::is_directory(dir / "tickets.json"));
}

// Only a change writes: a repeated settlement, a refused use and every read
// leave the file as it was.
TEST_F(Tickets, nothing_but_a_change_writes_the_file) {
  const Json items = Json::parse(R"([{"name": "하루권", "qty": 1}])");
  const Json first = ticket::issue_for_order("a", items, kMenu, utc(2026, 5, 5)).value();
  const std::string code = first[0]["code"];
  // Installed after the first issue, so the write that created the file is not in the log.
  testing_support::LoggingOps logged;
  const OpsInstalled installed(logged);
  // The calls cover each way to change nothing: an order already settled, a refused or unknown
  // code, plain reads, a row callback that returns false, an order without a pass and a ticket
  // that has no name to remove.
  const std::function<void()> reads[] = {
      [&] { (void)ticket::issue_for_order("a", items, kMenu, utc(2026, 5, 6)); },
      [&] { (void)ticket::ticket_use(code, utc(2026, 5, 6)); },  // over: refused
      [&] { (void)ticket::ticket_use("NOSUCH", utc(2026, 5, 5)); },
      [&] { (void)ticket::ticket_find(code, utc(2026, 5, 5)); },
      [&] { (void)ticket::ticket_list(utc(2026, 5, 5)); },
      [&] { (void)ticket::for_order("a", utc(2026, 5, 5)); },
      [&] { (void)ticket::with_rows([](Json&) { return false; }); },
      [&] { (void)ticket::issue_for_order("b", Json::parse(R"([{"name": "커피", "qty": 1}])"), kMenu, 1); },
      [&] { (void)ticket::redact_member_names({code}); },
  };
  for (const auto& read : reads)
    read();
  for (const std::string& call : logged.log())
    EXPECT_TRUE(call.starts_with("read ")) << call;
}

TEST_F(Tickets, a_failed_write_is_reported_and_issues_afresh_later) {
  const Json items = Json::parse(R"([{"name": "하루권", "qty": 2}])");
  ASSERT_TRUE(ticket::issue_for_order("old", items, kMenu, utc(2026, 5, 5)));
  const std::string before = read_file(dir / "tickets.json");
  // The hook answers a call in place of the disk when it returns a value, here a negative errno,
  // and lets the call through on nullopt. Reads therefore still work and the writes fail.
  testing_support::LoggingOps full([](long, const std::string& op, const fs::path&, std::string_view, int) {
    return op == "write" ? std::optional<long>(-ENOSPC) : std::nullopt;
  });
  {
    // The inner block ends the guard, so the checks and the second attempt below run on the usual
    // file calls.
    const OpsInstalled installed(full);
    const auto issued = ticket::issue_for_order("new", items, kMenu, utc(2026, 5, 5));
    ASSERT_FALSE(issued);
    EXPECT_EQ(issued.error(), "표를 저장하지 못했습니다: " + file_ops::describe(ENOSPC));
  }
  EXPECT_EQ(read_file(dir / "tickets.json"), before);
  // The tickets that failed to be saved must not linger in memory: the order shows none, and the
  // later call issues two as if for the first time.
  EXPECT_EQ(ticket::for_order("new", utc(2026, 5, 5))["tickets"], Json::array());
  const Json later = ticket::issue_for_order("new", items, kMenu, utc(2026, 5, 5)).value();
  EXPECT_EQ(later.size(), 2u);
  EXPECT_EQ(ticket::for_order("new", utc(2026, 5, 5))["tickets"].size(), 2u);
}

// The store's step cut short at file call `at` (half written when `tear`).
bool killed_at(const std::function<void()>& step, long at, bool tear) {
  // Hands over the store's own switch so the helper can put its file calls in place. The answer is
  // true when the step ran to its end, which tells the caller there was no call number `at` left
  // to cut.
  return testing_support::killed_at(&ticket::use_file_ops, step, at, tear);
}

TEST_F(Tickets, a_cut_at_any_file_call_leaves_the_old_list_or_the_new_one) {
  const std::int64_t now = utc(2026, 5, 5);
  // Valid on the day used below, so the use step is accepted, and carrying a name, so the name
  // removal has something to write.
  const Json before = Json::array({ticket("AAAAAAAA", 20260501, 20260531, {{"name", "김"}})});
  const struct {
    const char* what;
    std::function<void()> step;
    // Recognises the new list by the step's effect, such as a second ticket for order b, since new
    // codes are random and the exact text is not known beforehand.
    std::function<bool(const Json&)> is_new;
    const char* start;  // the file before the step; "" for the list above
  } steps[] = {
      {"issuing",
       [&] {
         (void)ticket::issue_for_order("b", Json::parse(R"([{"name": "하루권", "qty": 1}])"), kMenu, now);
       },
       [](const Json& t) { return t.size() == 2 && t[1]["order"] == "b"; }, ""},
      {"issuing over a damaged file",
       [&] {
         (void)ticket::issue_for_order("b", Json::parse(R"([{"name": "하루권", "qty": 1}])"), kMenu, now);
       },
       [](const Json& t) { return t.size() == 1 && t[0]["order"] == "b"; }, "{\"tickets\": ["},
      {"a use", [&] { (void)ticket::ticket_use("AAAAAAAA", now); },
       [](const Json& t) { return t.size() == 1 && t[0]["visits"].size() == 1; }, ""},
      {"the name removal", [] { (void)ticket::redact_member_names({"AAAAAAAA"}); },
       [](const Json& t) { return t.size() == 1 && !t[0].contains("name"); }, ""},
  };
  for (const auto& s : steps) {
    for (const bool tear : {false, true}) {
      long at = 1;
      // Cuts the step at its first file call, then at its second, and so on, until a number is
      // reached at which it finishes. Every round rebuilds the folder, so no cut inherits the
      // leftovers of another.
      for (; at < 40; ++at) {
        SCOPED_TRACE(std::string(s.what) + " cut at call " + std::to_string(at) + (tear ? " torn" : ""));
        fs::remove_all(dir.path());
        fs::create_directories(dir.path());
        const std::string start = *s.start ? std::string(s.start) : Json{{"tickets", before}}.dump(2);
        write_file(dir / "tickets.json", start);
        const bool finished = killed_at(s.step, at, tear);
        const bool there = fs::exists(dir / "tickets.json");
        const std::string text = there ? read_file(dir / "tickets.json") : std::string();
        // Parsed without exceptions: torn or empty text gives a discarded value, which counts as
        // not being the new list.
        const Json doc = Json::parse(text, nullptr, false);
        // The old list must be there byte for byte, not just with equal content.
        const bool old_whole = there && text == start;
        const bool new_whole = there && !doc.is_discarded() && doc.is_object() && doc.contains("tickets") &&
                               s.is_new(doc["tickets"]);
        // Between moving a damaged file aside and writing the new one there is
        // no file, which reads as no tickets.
        EXPECT_TRUE(old_whole || new_whole || (*s.start && !there)) << text;
        // A damaged file is never lost: it is in place or kept aside whole.
        if (*s.start && !old_whole) {
          const auto aside = set_aside(dir.path());
          ASSERT_EQ(aside.size(), 1u);
          EXPECT_EQ(read_file(aside[0]), start);
        }
        if (finished) {
          // A step that was not cut must have taken effect; the old list is no longer an accepted
          // outcome.
          EXPECT_TRUE(new_whole);
          break;
        }
      }
      // At least three calls were really cut before the step finished, and it finished within the
      // 39 tries. Without these bounds a step that did no file work, or never ended, would pass.
      EXPECT_GT(at, 3) << s.what;
      EXPECT_LT(at, 40) << s.what;
    }
  }
}

TEST_F(Tickets, threads_settling_one_order_at_once_issue_its_tickets_once) {
  const Json items = Json::parse(R"([{"name": "한달권", "qty": 3}])");
  constexpr int kThreads = 8;
  // Sized beforehand and written by index, so each thread has its own slot and no lock is needed.
  std::vector<Json> answers(kThreads);
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      ready.fetch_add(1);
      // Holds every thread until all eight have started, so that their calls overlap instead of
      // running one after another.
      while (ready.load() < kThreads)
        std::this_thread::yield();
      answers[i] = ticket::issue_for_order("race", items, kMenu, utc(2026, 5, 5)).value();
    });
  for (auto& t : threads)
    t.join();
  ASSERT_EQ(answers[0].size(), 3u);
  for (const Json& a : answers)
    EXPECT_EQ(a, answers[0]);
  // Three tickets in the file, the same ones every thread was given, show that one thread issued
  // and the other seven got its result.
  EXPECT_EQ(stored_tickets(dir / "tickets.json"), answers[0]);
}

// ---------------------------------------------------------------------------
// Judgement and use

TEST_F(Tickets, judgement_follows_the_first_and_last_days_in_utc) {
  const struct {
    const char* what;
    Json ticket;
    std::int64_t at;
    bool valid;
    const char* why;
    std::int64_t left;
  } cases[] = {
      {"first day", ticket("A", 20260505, 20260514), utc(2026, 5, 5, 0), true, "", 10},
      {"last day", ticket("A", 20260505, 20260514), utc(2026, 5, 14, 23) + 3599, true, "", 1},
      {"the day after", ticket("A", 20260505, 20260514), utc(2026, 5, 15, 0), false, "기간이 지난 표입니다",
       0},
      {"before it starts", ticket("A", 20260505, 20260514), utc(2026, 5, 1), false,
       "아직 시작 안 한 표입니다", 14},
      {"start after end", ticket("A", 20260510, 20260501), utc(2026, 5, 5), false, "아직 시작 안 한 표입니다",
       0},
      {"no until", ticket("A", 20260501, 0), utc(2026, 5, 5), false, "기간이 지난 표입니다", 0},
      {"until as text", ticket("A", 20260501, 0, {{"until", "20261231"}}), utc(2026, 5, 5), false,
       "기간이 지난 표입니다", 0},
      {"across a year", ticket("A", 20261220, 20270110), utc(2026, 12, 31), true, "", 11},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Json j = ticket::judge(c.ticket, c.at);
    EXPECT_EQ(j["valid"], c.valid);
    EXPECT_EQ(j["why"], c.why);
    EXPECT_EQ(j["left_days"], c.left);
    EXPECT_EQ(j["used_today"], 0);
  }
  // A value that is not an object is returned as it came.
  EXPECT_EQ(ticket::judge(Json("not a ticket"), 0), Json("not a ticket"));
  // The judged keys replace their own names where they stand, the rest follow.
  const Json j = ticket::judge(ticket("A", 20260505, 20260514, {{"used_today", 9}}), utc(2026, 5, 6));
  const auto keys = testing_support::keys_in_order(j);
  EXPECT_EQ(std::vector<std::string>(keys.end() - 4, keys.end()),
            (std::vector<std::string>{"used_today", "valid", "why", "left_days"}));
  EXPECT_EQ(j["used_today"], 0);
}

TEST_F(Tickets, uses_are_counted_per_utc_day) {
  store(dir / "tickets.json", Json::array({ticket("AAAAAAAA", 20260501, 20260531)}));
  // 23:30 on the 4th and 00:30 on the 5th fall on two days.
  EXPECT_EQ(ticket::ticket_use("AAAAAAAA", utc(2026, 5, 4, 23) + 1800).value()["used_today"], 1);
  EXPECT_EQ(ticket::ticket_use("AAAAAAAA", utc(2026, 5, 5, 0) + 1800).value()["used_today"], 1);
  // Codes are accepted with blanks or a tab around them and in small letters, and matched against
  // the stored capitals.
  EXPECT_EQ(ticket::ticket_use(" aaaaaaaa\t", utc(2026, 5, 5, 9)).value()["used_today"], 2);
  // A use does not spend the ticket: it can be used again on the same day and stays valid.
  const Json third = ticket::ticket_use("AaAaAaAa", utc(2026, 5, 5, 10)).value();
  EXPECT_EQ(third["used_today"], 3);
  EXPECT_EQ(third["valid"], true);
  // One visit on the 4th and three on the 5th are all kept; used_today counts only those of the
  // day asked.
  EXPECT_EQ(stored_tickets(dir / "tickets.json")[0]["visits"].size(), 4u);
  EXPECT_FALSE(stored_tickets(dir / "tickets.json")[0].contains("valid")) << "judgement is never stored";
}

TEST_F(Tickets, the_newest_two_hundred_visits_are_kept) {
  Json visits = Json::array();
  // Fills the record to the limit with 1000 to 1199, so one more use has to push out the oldest,
  // 1000, and leave 1001 in front.
  for (int i = 0; i < 200; ++i)
    visits.push_back(1000 + i);
  store(dir / "tickets.json", Json::array({ticket("AAAAAAAA", 20260501, 20260531, {{"visits", visits}})}));
  ASSERT_TRUE(ticket::ticket_use("AAAAAAAA", utc(2026, 5, 5)));
  const Json kept = stored_tickets(dir / "tickets.json")[0]["visits"];
  ASSERT_EQ(kept.size(), 200u);
  EXPECT_EQ(kept[0], 1001);
  EXPECT_EQ(kept[199], utc(2026, 5, 5));
}

TEST_F(Tickets, a_refused_use_records_nothing) {
  store(dir / "tickets.json", Json::array({ticket("AAAAAAAA", 20260501, 20260531)}));
  const std::string before = read_file(dir / "tickets.json");
  // One day after the last day and, below, one day before the first, the closest days on which a
  // use is refused.
  EXPECT_EQ(ticket::ticket_use("AAAAAAAA", utc(2026, 6, 1)).error(), "기간이 지난 표입니다");
  EXPECT_EQ(ticket::ticket_use("AAAAAAAA", utc(2026, 4, 30)).error(), "아직 시작 안 한 표입니다");
  EXPECT_EQ(ticket::ticket_use("BBBBBBBB", utc(2026, 5, 5)).error(), "그런 표가 없습니다.");
  EXPECT_EQ(read_file(dir / "tickets.json"), before);
}

TEST_F(Tickets, a_use_whose_visit_cannot_be_stored_is_refused) {
  store(dir / "tickets.json", Json::array({ticket("AAAAAAAA", 20260501, 20260531)}));
  const std::string before = read_file(dir / "tickets.json");
  // Writes go through and just the rename fails, so the new content exists but is not put in
  // place. The ticket is valid that day; the use is refused solely because its visit was not
  // stored.
  testing_support::LoggingOps full([](long, const std::string& op, const fs::path&, std::string_view, int) {
    return op == "rename" ? std::optional<long>(-EIO) : std::nullopt;
  });
  const OpsInstalled installed(full);
  const auto used = ticket::ticket_use("AAAAAAAA", utc(2026, 5, 5));
  ASSERT_FALSE(used);
  EXPECT_EQ(used.error(), "표를 저장하지 못했습니다: " + file_ops::describe(EIO));
  EXPECT_EQ(read_file(dir / "tickets.json"), before);
}

TEST_F(Tickets, a_promoted_ticket_is_not_found_but_can_still_be_used) {
  // Promotion hides a ticket from the lookup by code alone. It can still be used, and the full
  // list still shows it.
  store(dir / "tickets.json", Json::array({ticket("AAAAAAAA", 20260501, 20260531, {{"promoted", true}}),
                                           ticket("BBBBBBBB", 20260501, 20260531)}));
  EXPECT_EQ(ticket::ticket_find("AAAAAAAA", utc(2026, 5, 5)).error(), "그런 표가 없습니다.");
  EXPECT_EQ(ticket::ticket_use("AAAAAAAA", utc(2026, 5, 5)).value()["used_today"], 1);
  const Json found = ticket::ticket_find(" bbbbbbbb ", utc(2026, 5, 5)).value();
  EXPECT_EQ(found["code"], "BBBBBBBB");
  EXPECT_EQ(found["valid"], true);
  // From 5 to 31 May, both included.
  EXPECT_EQ(found["left_days"], 27);
}

TEST_F(Tickets, the_list_shows_every_ticket_newest_first) {
  EXPECT_EQ(ticket::ticket_list(utc(2026, 5, 5)), Json::parse(R"({"tickets": [], "count": 0})"));
  // Sorted by issue time, latest first. MID1 and MID2 share a time and keep their file order, and
  // a time written as text sorts last, below even the 10 of OLD.
  store(dir / "tickets.json",
        Json::array({ticket("OLD", 20260101, 20260131, {{"issued", 10}}),
                     ticket("MID1", 20260501, 20260531, {{"issued", 20}}),
                     ticket("NEW", 20260501, 20260531, {{"issued", 30}, {"promoted", true}}),
                     ticket("MID2", 20260501, 20260531, {{"issued", 20}}),
                     ticket("TEXT", 20260501, 20260531, {{"issued", "40"}})}));
  const Json list = ticket::ticket_list(utc(2026, 5, 5));
  EXPECT_EQ(testing_support::keys_in_order(list), (std::vector<std::string>{"tickets", "count"}));
  EXPECT_EQ(list["count"], 5);
  std::vector<std::string> codes;
  for (const Json& t : list["tickets"])
    codes.push_back(t["code"]);
  EXPECT_EQ(codes, (std::vector<std::string>{"NEW", "MID1", "MID2", "OLD", "TEXT"}));
  // Listed tickets are judged for the time asked: index 3 is OLD, which ended on 31 January.
  EXPECT_EQ(list["tickets"][3]["why"], "기간이 지난 표입니다");
}

TEST_F(Tickets, the_desk_commands_read_their_arguments) {
  store(dir / "tickets.json", Json::array({ticket("AAAAAAAA", 20260501, 20260531)}));
  lib::Table table;
  ticket::register_commands(table);
  const std::int64_t now = utc(2026, 5, 5);
  EXPECT_EQ(testing_support::command(table, "ticket_list", {{"nowUnix", now}}).value()["count"], 1);
  EXPECT_EQ(testing_support::command(table, "ticket_find", {{"code", "aaaaaaaa"}, {"nowUnix", now}})
                .value()["valid"],
            true);
  EXPECT_EQ(testing_support::command(table, "ticket_use", {{"code", "AAAAAAAA"}, {"nowUnix", now}})
                .value()["used_today"],
            1);
  EXPECT_EQ(testing_support::command(table, "ticket_use", {{"code", "ZZZZZZZZ"}, {"nowUnix", now}}).error(),
            "그런 표가 없습니다.");
  // The time must be given as a whole number and the code as text. A wrong or absent argument
  // gives an error that names the command, and no value is converted.
  const struct {
    const char* name;
    Json args;
  } bad[] = {
      {"ticket_list", Json::object()},
      {"ticket_list", {{"nowUnix", 1.5}}},
      {"ticket_find", {{"nowUnix", now}}},
      {"ticket_find", {{"code", 5}, {"nowUnix", now}}},
      {"ticket_use", {{"code", "AAAAAAAA"}, {"nowUnix", "1"}}},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.args.dump());
    const auto answer = testing_support::command(table, b.name, b.args);
    ASSERT_FALSE(answer);
    EXPECT_NE(answer.error().find(b.name), std::string::npos) << answer.error();
  }
  // The single accepted use left the one visit; the unknown code and the refused calls added none.
  EXPECT_EQ(stored_tickets(dir / "tickets.json")[0]["visits"].size(), 1u);
}

// ---------------------------------------------------------------------------
// Names

TEST_F(Tickets, the_name_removal_writes_only_when_a_name_goes_and_keeps_other_keys) {
  EXPECT_TRUE(ticket::redact_member_names({"A"}));  // no file
  EXPECT_FALSE(fs::exists(dir / "tickets.json"));
  write_file(dir / "tickets.json", R"({"tickets":[{"code":"A"},{"code":"B","name":"이"}],"note":"kept"})");
  const std::string before = read_file(dir / "tickets.json");
  // A has no name and C is not in the file, so there is nothing to remove. That counts as success,
  // as does an empty set of codes.
  EXPECT_TRUE(ticket::redact_member_names({"A", "C"}));
  EXPECT_TRUE(ticket::redact_member_names({}));
  // Compared as text, so even a rewrite with the same content in another layout would be noticed.
  EXPECT_EQ(read_file(dir / "tickets.json"), before);
  EXPECT_TRUE(ticket::redact_member_names({"B"}));
  EXPECT_EQ(Json::parse(read_file(dir / "tickets.json")),
            Json::parse(R"({"tickets":[{"code":"A"},{"code":"B"}],"note":"kept"})"));
  EXPECT_FALSE(fs::exists(dir / "tickets.json.privacy.tmp"));
  // Cut-short JSON, a tickets value that is not a list and no tickets key at all. Issuing would
  // set a damaged file aside and go on, but the name removal reports an error and leaves the file
  // in place.
  for (const char* damaged : {"{", R"({"tickets":{}})", R"({"other":[]})"}) {
    write_file(dir / "tickets.json", damaged);
    EXPECT_EQ(ticket::redact_member_names({"B"}).error(), "표 장부 형식이 올바르지 않습니다.") << damaged;
    EXPECT_EQ(read_file(dir / "tickets.json"), damaged);
  }
}

}  // namespace
}  // namespace ticket_test
