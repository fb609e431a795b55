// Amount texts, the spent-today rule, delivery marks, names and addresses.
#include "wallet_link/amounts.h"

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "common/json.h"
#include "state_fixture.h"
#include "support/testing.h"

namespace wallet_link_amounts_test {
namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::TempDir;
using wallet_link::Req;
using wallet_link::Spend;
using wallet_link::State;

// The value that sums stop at when they would pass 64 bits.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

struct AmountCase {
  std::string text;
  // Empty means the text must be refused, which is different from a text that reads as 0.
  std::optional<std::uint64_t> sats;
};

TEST(WalletLinkAmounts, reads_the_owners_rvn_text) {
  // One RVN is 100,000,000 satoshis, so "1,000.5" gives 100050000000. Commas are dropped wherever
  // they stand: "1,2,3" reads as 123. A whole part is required but decimals are not, so "5." is
  // read and ".5" is refused. "123456789012" is refused for its twelve digits, although its value
  // in satoshis would still fit 64 bits.
  const std::vector<AmountCase> cases = {
      {"1,000.5", 100050000000u},
      {" 12 ", 1200000000u},
      {"\u3000 12\u00a0\n", 1200000000u},  // Unicode white space too
      {"0.00000001", 1u},
      {"5.", 500000000u},
      {"0", 0u},
      {"0.0", 0u},
      {"007.50", 750000000u},
      {"1,2,3", 12300000000u},
      {"99999999999.99999999", 9999999999999999999u},
      {"21000000000", 2100000000000000000u},
      {".5", std::nullopt},
      {"1.123456789", std::nullopt},
      {"+1", std::nullopt},
      {"-1", std::nullopt},
      {"1e3", std::nullopt},
      {"1.2.3", std::nullopt},
      {"123456789012", std::nullopt},
      {"1 000", std::nullopt},
      {"   ", std::nullopt},
      {"", std::nullopt},
      {",", std::nullopt},
      {"\u0661", std::nullopt},  // a digit, but not an ASCII one
  };
  for (const auto& c : cases) {
    // The quotes make leading and trailing blanks visible in a failure message.
    SCOPED_TRACE("\"" + c.text + "\"");
    EXPECT_EQ(wallet_link::parse_rvn(c.text), c.sats);
  }
}

TEST(WalletLinkAmounts, reads_a_phones_satoshi_text) {
  // Stricter than the owner's text: one to 18 digits, no leading zero, no zero amount and no
  // trimming. "007" is refused here, while the owner may type "007.50".
  const std::vector<AmountCase> cases = {
      {"1", 1u},
      {"999999999999999999", 999999999999999999u},
      {"120", 120u},
      {"0", std::nullopt},
      {"007", std::nullopt},
      {"1000000000000000000", std::nullopt},
      {"+5", std::nullopt},
      {" 5", std::nullopt},
      {"5 ", std::nullopt},
      {"", std::nullopt},
      {"1.0", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("\"" + c.text + "\"");
    EXPECT_EQ(wallet_link::sats_of(c.text), c.sats);
  }
}

using wallet_link_fixture::request;

TEST(WalletLinkSpentToday, counts_spends_of_the_last_day_and_sends_under_way) {
  constexpr std::int64_t now = 10'000'000'000;
  // 24 × 60 × 60 × 1000: times in the state are in milliseconds.
  constexpr std::int64_t day = 86'400'000;
  struct Case {
    const char* what;
    State state;
    // Id of a spend or request to leave out of the sum; the empty string leaves out nothing in
    // these cases.
    std::string excluded;
    std::uint64_t spent;
  };
  auto spends = [](std::map<std::string, Spend> s) {
    State st;
    st.spends = std::move(s);
    return st;
  };
  // Both maps are keyed by id, and a spend under the same id as a request belongs to that request.
  // Several cases below depend on this pairing.
  auto requests = [](std::map<std::string, Req> r, std::map<std::string, Spend> s = {}) {
    State st;
    st.requests = std::move(r);
    st.spends = std::move(s);
    return st;
  };
  // The window is open at its old end: a spend at now - day is out, and one a millisecond younger
  // is in. Requests that are sending or unknown count amount plus fee, 100 + 3 = 103, whatever
  // their age. Once a spend has the same id, only the spend is judged, even if it is too old or
  // belongs to another link. Sums past 64 bits stop at the largest value and do not wrap to a
  // small one.
  const std::vector<Case> cases = {
      {"nothing", State{}, "", 0},
      {"a spend exactly a day old", spends({{"a", {"L", now - day, 5}}}), "", 0},
      {"a spend a millisecond younger", spends({{"a", {"L", now - day + 1, 5}}}), "", 5},
      {"another link's spend", spends({{"a", {"M", now, 5}}}), "", 0},
      {"a spend in the future", spends({{"a", {"L", now + day, 5}}}), "", 5},
      {"the left-out spend", spends({{"a", {"L", now, 5}}, {"b", {"L", now, 6}}}), "a", 6},
      {"a sending request with its fee", requests({{"a", request("L", "sending", 100, 3)}}), "", 103},
      {"an unknown request", requests({{"a", request("L", "unknown", 100, 3)}}), "", 103},
      {"pending, refused and sent requests", requests({{"a", request("L", "pending", 100)},
                                                      {"b", request("L", "refused", 100)},
                                                      {"c", request("L", "sent", 100)}}),
       "", 0},
      {"a sending request a week old", requests({{"a", [&] {
                                                    // Both times are set a week back, so the case holds
                                                    // whichever of them a rule might look at.
                                                    auto q = request("L", "sending", 100);
                                                    q.received = now - 7 * day;
                                                    q.created = now - 7 * day;
                                                    return q;
                                                  }()}}),
       "", 100},
      {"a sent request counted once, through its spend",
       requests({{"a", request("L", "sent", 100, 3)}}, {{"a", {"L", now, 103}}}), "", 103},
      {"a sending request with a spend counts through the spend",
       requests({{"a", request("L", "sending", 100, 3)}}, {{"a", {"L", now - 2 * day, 103}}}), "", 0},
      {"a spend of another link still hides the request",
       requests({{"a", request("L", "unknown", 100)}}, {{"a", {"M", now, 1}}}), "", 0},
      {"the left-out request, though sending", requests({{"a", request("L", "sending", 100)}}), "a", 0},
      {"another link's request", requests({{"a", request("M", "sending", 100)}}), "", 0},
      {"two spends past the largest count", spends({{"a", {"L", now, kMax}}, {"b", {"L", now, 2}}}), "", kMax},
      {"amount and fee past the largest count", requests({{"a", request("L", "sending", kMax, 1)}}), "", kMax},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The question is always put for link "L", so anything recorded under "M" must add nothing.
    EXPECT_EQ(wallet_link::spent_today(c.state, "L", now, c.excluded), c.spent);
  }
}

TEST(WalletLinkSpentToday, a_time_near_the_smallest_counts_every_spend) {
  State st;
  st.spends["a"] = Spend{"L", std::numeric_limits<std::int64_t>::min(), 4};
  // Subtracting a day from this time would overflow the signed 64-bit type. The spend lies 5 ms
  // back and must still count.
  EXPECT_EQ(wallet_link::spent_today(st, "L", std::numeric_limits<std::int64_t>::min() + 5, ""), 4u);
}

// ---- delivery marks ----

Json signed_part(const std::string& id) {
  // The id goes into both the body and the signature, so parts with different ids differ in two
  // places. It is spliced in unescaped and must not contain quotes or backslashes.
  return Json::parse(R"({"body":{"v":1,"id":")" + id + R"(","linkId":"L"},"sig":"s-)" + id + R"("})");
}

TEST(WalletLinkMarkSent, clears_what_was_delivered_with_members_in_any_order) {
  TempDir dir;
  State st;
  st.links.push_back(wallet_link_fixture::link("L"));
  st.links.back().revoke_out = signed_part("rv");
  st.links.push_back(wallet_link_fixture::link("M"));
  // A second link with a revoke of its own, which is not among the delivered parts, shows that
  // only the matching one is cleared.
  st.links.back().revoke_out = signed_part("other");
  st.requests["a"] = request("L", "refused", 1);
  st.requests["a"].result = signed_part("a");
  st.requests["a"].seen_out = signed_part("seen-a");
  st.requests["b"] = request("L", "pending", 1);
  st.requests["b"].seen_out = signed_part("seen-b");
  ASSERT_TRUE(wallet_link::save(dir.path(), st));

  // The parts come back as the relay code holds them: members reordered.
  const auto reordered = [](const std::string& id) {
    return Json::parse(R"({"sig":"s-)" + id + R"(","body":{"linkId":"L","id":")" + id + R"(","v":1}})");
  };
  // The kind has to fit as well as the content: "seen-b" is waiting as a seen mark but is
  // delivered here as "other", so it must stay.
  ASSERT_TRUE(wallet_link::mark_sent(dir.path(), {{"result", reordered("a")},
                                                 {"seen", reordered("seen-a")},
                                                 {"revoke", reordered("rv")},
                                                 {"other", reordered("seen-b")}}));
  // mark_sent works on the saved file and not on st, so the outcome has to be read back from disk.
  const auto after = wallet_link::load(dir.path());
  ASSERT_TRUE(after);
  // Results are handled differently from the other marks: a flag is set and the part stays, while
  // a delivered seen or revoke part is removed.
  EXPECT_TRUE(after->requests.at("a").result_published);
  EXPECT_EQ(after->requests.at("a").result, signed_part("a"));  // kept, to answer a repeat
  EXPECT_FALSE(after->requests.at("a").seen_out);
  EXPECT_EQ(after->requests.at("b").seen_out, signed_part("seen-b"));
  EXPECT_FALSE(after->links[0].revoke_out);
  EXPECT_EQ(after->links[1].revoke_out, signed_part("other"));

  // The same result again: still published, the file still reads.
  ASSERT_TRUE(wallet_link::mark_sent(dir.path(), {{"result", signed_part("a")}}));
  const auto twice = wallet_link::load(dir.path());
  ASSERT_TRUE(twice);
  EXPECT_TRUE(twice->requests.at("a").result_published);
}

TEST(WalletLinkMarkSent, parts_that_differ_in_a_value_or_an_array_order_do_not_match) {
  TempDir dir;
  State st;
  st.requests["a"] = request("L", "pending", 1);
  st.requests["a"].seen_out = Json::parse(R"({"body":{"list":[1,2],"n":1},"sig":"s"})");
  ASSERT_TRUE(wallet_link::save(dir.path(), st));
  // Three near misses: an array in another order, the number 1 turned into the string "1", and a
  // missing member. A match on any of them would drop a mark that was never delivered.
  ASSERT_TRUE(wallet_link::mark_sent(dir.path(), {{"seen", Json::parse(R"({"body":{"list":[2,1],"n":1},"sig":"s"})")},
                                                 {"seen", Json::parse(R"({"body":{"list":[1,2],"n":"1"},"sig":"s"})")},
                                                 {"seen", Json::parse(R"({"body":{"list":[1,2]},"sig":"s"})")}}));
  EXPECT_TRUE(wallet_link::load(dir.path())->requests.at("a").seen_out);
}

// Gives 0 if the file cannot be examined. The word "struct" is needed because the function stat
// hides the type of the same name.
ino_t inode(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST(WalletLinkMarkSent, an_empty_list_leaves_the_file_alone) {
  TempDir dir;
  ASSERT_TRUE(wallet_link::save(dir.path(), State{}));
  // The time alone could stay equal if a rewrite fell within the clock's resolution, so the inode
  // is compared too.
  const auto before = fs::last_write_time(dir / "state.json");
  const auto inode_before = inode(dir / "state.json");
  ASSERT_TRUE(wallet_link::mark_sent(dir.path(), {}));
  EXPECT_EQ(fs::last_write_time(dir / "state.json"), before);
  EXPECT_EQ(inode(dir / "state.json"), inode_before);  // a save would have renamed a new file in

  // Not even a broken file is looked at.
  testing_support::write_file(dir / "state.json", "broken");
  EXPECT_TRUE(wallet_link::mark_sent(dir.path(), {}));
}

TEST(WalletLinkMarkSent, a_delivery_that_matches_nothing_still_rewrites_the_file) {
  TempDir dir;
  // The extra member "unknown" serves as a marker: loading ignores it and saving does not write
  // it, so its absence afterwards shows that the file was rewritten.
  testing_support::write_file(dir / "state.json", R"({"links":[],"unknown":1})");
  ASSERT_TRUE(wallet_link::mark_sent(dir.path(), {{"seen", signed_part("none")}}));
  EXPECT_EQ(read_file(dir / "state.json").find("unknown"), std::string::npos);
  // The search is for exact text, including the blank after the colon, so a change in how the file
  // is laid out fails here too.
  EXPECT_NE(read_file(dir / "state.json").find("\"orphan_revokes\": {}"), std::string::npos);
}

TEST(WalletLinkSameJson, compares_values_not_member_order) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  // The pairs with an extra member or element catch a comparison that only looks for the left
  // side's content in the right. {"a":1,"b":1} against {"a":1,"c":1} catches one that compares
  // only sizes and shared members.
  const std::vector<Case> cases = {
      {R"({"a":1,"b":[true,null]})", R"({"b":[true,null],"a":1})", true},
      {R"({"a":{"x":1,"y":2}})", R"({"a":{"y":2,"x":1}})", true},
      {R"({"a":1})", R"({"a":1,"b":1})", false},
      {R"({"a":1,"b":1})", R"({"a":1,"c":1})", false},
      {"[1,2]", "[2,1]", false},
      {"[1]", "[1,1]", false},
      {"1", "\"1\"", false},
      {"0", "false", false},
      {"null", "{}", false},
      {"-1", "-1", true},
      {"\"é\"", "\"é\"", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(wallet_link::same_json(Json::parse(c.a), Json::parse(c.b)), c.same);
    // Asked both ways round, since the answer must not depend on which value comes first.
    EXPECT_EQ(wallet_link::same_json(Json::parse(c.b), Json::parse(c.a)), c.same);
  }
  // The same number held once as unsigned and once as signed; the difference in storage type must
  // not count, unlike that between 1 and "1".
  EXPECT_TRUE(wallet_link::same_json(Json(std::uint64_t{5}), Json(std::int64_t{5})));  // read back vs built
}

// ---- names and addresses ----

TEST(WalletLinkNames, cleans_a_name_to_forty_printable_characters) {
  const std::string forty(40, 'x');
  // Each of these characters takes three bytes, so the 40 that remain are 120 bytes. A limit
  // counted in bytes would cut the name to 13 characters.
  std::string korean50;
  for (int i = 0; i < 50; ++i) korean50 += "가";
  std::string korean40;
  for (int i = 0; i < 40; ++i) korean40 += "가";
  struct Case {
    std::string in;
    std::string out;
  };
  // The order of steps shows in the results: white space is trimmed first, then controls are
  // dropped. In "\x01 B" the control shields the blank from trimming, which leaves " B". A name
  // with nothing left becomes the fallback passed as second argument.
  const std::vector<Case> cases = {
      {"\t\nA", "A"},
      {std::string(50, 'x'), forty},
      {korean50, korean40},
      {"\x01\x02\x7f", "기본"},
      {"", "기본"},
      {" \u3000 ", "기본"},
      {"  내 폰  ", "내 폰"},
      {"a\u0085b\u009fc", "abc"},     // C1 controls go too
      {"\x01 B", " B"},               // the gap a dropped control leaves stays
      {"A\x01 ", "A"},                // trailing white space went before the filter
      {"\u00a0x\u2003", "x"},         // no-break and em spaces are white space
      {std::string("a\0b", 3), "ab"}, // NUL is a control
      {"é", "é"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("\"" + c.in + "\"");
    EXPECT_EQ(wallet_link::clean_name(c.in, "기본"), c.out);
  }
}

TEST(WalletLinkNames, the_filter_stops_at_its_count_and_reads_bad_bytes_as_replacement) {
  // The control is dropped without using up the count, so three characters still come out. The
  // literal is split because "\x01cd" would be read as one long hex escape.
  EXPECT_EQ(wallet_link::printable("ab\x01" "cd", 3), "abc");
  // \xff is not valid UTF-8 and becomes U+FFFD, the three bytes ef bf bd.
  EXPECT_EQ(wallet_link::printable("a\xff", 5), "a\xef\xbf\xbd");
  // The filter itself has no fallback and returns an empty string; the substitute name comes from
  // clean_name.
  EXPECT_EQ(wallet_link::printable("\t\n", 5), "");
}

TEST(WalletLinkAddresses, takes_ravencoin_shaped_addresses_only) {
  struct Case {
    std::string address;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"RQ1JgsC5x7sHbYGjmZ2iJBoNHmrDTbvxqT", true},
      {"R" + std::string(25, '1'), true},
      {"R" + std::string(34, 'z'), true},
      {"R" + std::string(24, '1'), false},
      {"R" + std::string(35, '1'), false},
      {"rQ1JgsC5x7sHbYGjmZ2iJBoNHmrDTbvxqT", false},
      {"1Q1JgsC5x7sHbYGjmZ2iJBoNHmrDTbvxqT", false},
      {"RQ1JgsC5x7sHbYGjmZ2iJBoNHmrDTbvxq0", false},  // 0 is no Base58 digit
      {"RQ1JgsC5x7sHbYGjmZ2iJBoNHmrDTbvxqO", false},
      {"RQ1JgsC5x7sHbYGjmZ2iJBoNHmrDTbvxqI", false},
      {"RQ1JgsC5x7sHbYGjmZ2iJBoNHmrDTbvxql", false},
      {"RQ1JgsC5x7sHbYGjmZ2iJBoNHmrDTbvx q", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(wallet_link::address_ok(c.address), c.ok);
  }
}

}  // namespace
}  // namespace wallet_link_amounts_test
