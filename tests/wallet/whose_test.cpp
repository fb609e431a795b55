// Whose an address is and the owner-token pin: the readings of node answers,
// the token rules and the prepared-pin store, without a node.
#include "wallet/whose.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/json.h"
#include "node/vezav.h"
#include "support/command.h"
#include "support/oracle.h"
#include "support/standin.h"
#include "support/testing.h"
#include "wallet/wallet_node.h"

namespace {

using namespace std::chrono_literals;
using testing_support::command;
using whose::Outpoint;
using whose::Pin;
using whose::Seen;

// ---------------------------------------------------------------------------
// Pasted addresses.

TEST(WhoseClean, unwraps_schemes_queries_and_wrapping_characters) {
  // The scheme matches in any letter case, with or without "//", and the text is cut at "?", "#"
  // or "&". Trimming also has to run after the cut: in "vezav:RAbc123 ?amount=1" dropping the
  // query leaves a trailing blank, which must go too. Blanks include U+3000, U+00A0 and U+2003,
  // and a paste made of nothing but wrappers ends as the empty string.
  const struct {
    const char* pasted;
    const char* cleaned;
  } cases[] = {
      {"vezav:RAbc123?amount=5", "RAbc123"},
      {"VeZaV://RAbc123?amount=5&label=x", "RAbc123"},
      {"raven:RAbc123?amount=5", "RAbc123"},
      {"RAVEN:RAbc123", "RAbc123"},
      {"  \"RAbc123\"  ", "RAbc123"},
      {"<RAbc123>", "RAbc123"},
      {"(RAbc123)", "RAbc123"},
      {"`RAbc123`", "RAbc123"},
      {"'RAbc123'", "RAbc123"},
      {"「RAbc123」", "RAbc123"},
      {"\u3000\u00a0RAbc123\u2003\n", "RAbc123"},
      {"RAbc123#frag", "RAbc123"},
      {"RAbc123&x", "RAbc123"},
      {"\"vezav:RAbc123 ?amount=1\"", "RAbc123"},
      {"RA bc", "RA bc"},  // inner white space stays; the command then calls it invalid
      {"", ""},
      {"  \"\"  ", ""},
      {"vezav:", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(whose::clean_input(c.pasted), c.cleaned) << c.pasted;
}

TEST(WhoseClean, leaves_broken_utf8_at_the_ends_alone) {
  // The bytes e3 80 begin the UTF-8 form of both U+3000 and the corner bracket, which are stripped
  // when complete. Without its third byte the sequence is neither, so trimming must compare whole
  // characters and leave the fragment in place.
  EXPECT_EQ(whose::clean_input("\xe3\x80RAbc"), "\xe3\x80RAbc");
  EXPECT_EQ(whose::clean_input("RAbc\xe3"), "RAbc\xe3");
}

// ---------------------------------------------------------------------------
// Verdicts and HD paths.

TEST(WhoseJudge, tells_the_four_states_and_how_an_own_address_belongs) {
  // Flags count only as JSON booleans: the text "true" leaves an address invalid and the number 1
  // does not make it mine. The checks have an order that the rows fix: isvalid is settled before
  // ismine, and ismine before iswatchonly, so an answer with both of the latter set is "mine".
  const struct {
    const char* name;
    Json answer;
    const char* state;
    std::optional<std::string> kind;
    // The index is filled for receiving and change paths alone. An own address on another HD
    // branch, or without a usable path, has a kind but no index.
    std::optional<std::uint64_t> index;
  } cases[] = {
      {"not valid", {{"isvalid", false}, {"ismine", true}}, "invalid", {}, {}},
      {"valid only as text", {{"isvalid", "true"}}, "invalid", {}, {}},
      {"not an object", Json::array(), "invalid", {}, {}},
      {"foreign", {{"isvalid", true}, {"ismine", false}, {"iswatchonly", false}}, "not_mine", {}, {}},
      {"ismine as 1 does not count", {{"isvalid", true}, {"ismine", 1}}, "not_mine", {}, {}},
      {"watched", {{"isvalid", true}, {"ismine", false}, {"iswatchonly", true}}, "watch", {}, {}},
      {"receiving",
       {{"isvalid", true}, {"ismine", true}, {"hdkeypath", "m/44'/175'/0'/0/3"}},
       "mine",
       "receive",
       3},
      {"change", {{"isvalid", true}, {"ismine", true}, {"hdkeypath", "m/0'/1'/12'"}}, "mine", "change", 12},
      {"other HD path", {{"isvalid", true}, {"ismine", true}, {"hdkeypath", "m/0'/2'/3'"}}, "mine", "hd", {}},
      {"imported", {{"isvalid", true}, {"ismine", true}}, "mine", "imported", {}},
      {"path not a text", {{"isvalid", true}, {"ismine", true}, {"hdkeypath", 5}}, "mine", "imported", {}},
      {"mine beats watch",
       {{"isvalid", true}, {"ismine", true}, {"iswatchonly", true}},
       "mine",
       "imported",
       {}},
  };
  for (const auto& c : cases) {
    const auto v = whose::judge(c.answer);
    EXPECT_EQ(v.state, c.state) << c.name;
    EXPECT_EQ(v.kind, c.kind) << c.name;
    EXPECT_EQ(v.index, c.index) << c.name;
  }
}

// The last two steps of the path are read as chain and index, so "m/44'/175'/0'/0/7" and
// "m/0'/0'/7'" both give chain 0, index 7. Chain 0 is receiving and 1 is change; "m/0'/2'/3'" has
// chain 2 and is refused. The hardening marks ', h and H are dropped, even when doubled. A leading
// "+" is accepted while "-0" is not, and an index one above 2^64 - 1 gives no place instead of
// wrapping round.
TEST(WhoseHdChain, reads_receiving_and_change_positions_only) {
  const struct {
    const char* path;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> place;
  } cases[] = {
      {"m/0'/0'/7'", std::pair{0ull, 7ull}},
      {"m/44'/175'/0'/0/7", std::pair{0ull, 7ull}},
      {"m/0'/1'/12'", std::pair{1ull, 12ull}},
      {"m/0h/1H/12h", std::pair{1ull, 12ull}},
      {"m/0/+1/+4", std::pair{1ull, 4ull}},
      {"  m/0'/0'/18446744073709551615'  ", std::pair{0ull, 18446744073709551615ull}},
      {"m/0'/0'/18446744073709551616'", std::nullopt},
      {"m/0'/2'/3'", std::nullopt},
      {"m/0'", std::nullopt},
      {"m", std::nullopt},
      {"M/0'/0'/1'", std::nullopt},
      {"m/0'/0'/", std::nullopt},
      {"m/0'/0'/+", std::nullopt},
      {"m/0'/0'/1x", std::nullopt},
      {"m/0'/-0/1", std::nullopt},
      {"m/0'/0'/1''", std::pair{0ull, 1ull}},
  };
  for (const auto& c : cases) {
    const auto got = whose::hd_chain(c.path);
    // This has to be an ASSERT: were a place read where none is expected, the lines below would
    // dereference an empty optional.
    ASSERT_EQ(got.has_value(), c.place.has_value()) << c.path;
    if (got) {
      EXPECT_EQ(got->chain, c.place->first) << c.path;
      EXPECT_EQ(got->index, c.place->second) << c.path;
    }
  }
}

// ---------------------------------------------------------------------------
// Amounts.

TEST(WhoseAmounts, sums_exactly_and_saturates_at_the_integer_ends) {
  // Amounts become whole hundred-millionths, so sums can be made on integers. 0.1 has no exact
  // binary form, yet it must come out as 10,000,000, which needs rounding and not truncation.
  EXPECT_EQ(whose::hundred_millionths(0.1), 10'000'000);
  EXPECT_EQ(whose::hundred_millionths(1.5), 150'000'000);
  EXPECT_EQ(whose::hundred_millionths(-0.00000001), -1);
  // 0.000000016 is 1.6 units and rounds up to 2.
  EXPECT_EQ(whose::hundred_millionths(0.000000016), 2);
  EXPECT_EQ(whose::hundred_millionths(2.5e-8), 3);  // halves go away from zero, not to even
  EXPECT_EQ(whose::hundred_millionths(-2.5e-8), -3);
  // Converting NaN or a value outside the int64 range to an integer with a plain cast is undefined
  // behaviour in C++. These inputs therefore have results of their own: 0 for NaN and the nearer
  // end of the range for the huge values.
  EXPECT_EQ(whose::hundred_millionths(std::nan("")), 0);
  EXPECT_EQ(whose::hundred_millionths(1e300), INT64_MAX);
  EXPECT_EQ(whose::hundred_millionths(-1e300), INT64_MIN);
}

// ---------------------------------------------------------------------------
// Asset outputs and sightings.

Json outputs_of(std::initializer_list<Json> items) {
  // Pushing onto an explicit array keeps the result a list whatever the number of entries, which
  // matters for the tokens below that have a single output.
  Json list = Json::array();
  for (const auto& i : items)
    list.push_back(i);
  return list;
}

TEST(WhoseOutpoints, reads_owner_tokens_first_and_skips_broken_entries) {
  // The assets are put in as SHOP, BREAD!, ALPHA, APPLE!, which is not the order expected back.
  // Names ending in "!" come first, and within each group the rows go by name, then txid, then
  // vout: SHOP's entries arrive as bb:1, aa:2, aa:0 and leave as aa:0, aa:2, bb:1.
  Json answer = Json::object();
  answer["SHOP"] = {{"balance", 3},
                    {"outpoints", outputs_of({{{"txid", "bb"}, {"vout", 1}, {"amount", 1}},
                                              {{"txid", "aa"}, {"vout", 2}, {"amount", 2.5}},
                                              {{"txid", "aa"}, {"vout", 0}}})}};
  // One of these five entries survives, cc:0. The others have a txid that is not text, a negative
  // vout, a fractional vout, and no txid at all. A broken entry is dropped by itself and does not
  // spoil its neighbours.
  answer["BREAD!"] = {{"outpoints", outputs_of({{{"txid", "cc"}, {"vout", 0}, {"amount", 1}},
                                                {{"txid", 7}, {"vout", 0}},
                                                {{"txid", "dd"}, {"vout", -1}},
                                                {{"txid", "dd"}, {"vout", 1.5}},
                                                {{"vout", 3}}})}};
  // An asset whose outpoints are not a list adds no rows, but the answer as a whole is still
  // accepted.
  answer["ALPHA"] = {{"outpoints", "not a list"}};
  // An amount that is missing or not a number reads as 0 and does not drop the output. It still
  // has a usable txid and vout, so it can be followed to its address; SHOP's aa:0 is the case
  // without an amount.
  answer["APPLE!"] = {{"outpoints", outputs_of({{{"txid", "ee"}, {"vout", 4}, {"amount", "1"}}})}};
  const auto got = whose::outpoints_of(answer);
  ASSERT_TRUE(got) << got.error();
  const std::vector<std::tuple<std::string, std::string, std::uint64_t, double>> want = {
      {"APPLE!", "ee", 4, 0}, {"BREAD!", "cc", 0, 1}, {"SHOP", "aa", 0, 0},
      {"SHOP", "aa", 2, 2.5}, {"SHOP", "bb", 1, 1},
  };
  // The loop below indexes got by the size of want, so a shorter result has to stop the test here.
  ASSERT_EQ(got->size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ((*got)[i].asset, std::get<0>(want[i])) << i;
    EXPECT_EQ((*got)[i].txid, std::get<1>(want[i])) << i;
    EXPECT_EQ((*got)[i].vout, std::get<2>(want[i])) << i;
    EXPECT_EQ((*got)[i].amount, std::get<3>(want[i])) << i;
  }
}

TEST(WhoseOutpoints, refuses_an_answer_that_is_not_an_object) {
  // An answer of the wrong shape is an error and not an empty list. Otherwise a failed reading
  // would look like a wallet that holds no assets.
  for (const Json& bad : {Json::array(), Json(nullptr), Json("SHOP")}) {
    const auto got = whose::outpoints_of(bad);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "지갑의 자산 목록을 읽지 못했어요.");
  }
}

TEST(WhoseSeen, reads_addresses_and_confirmations_of_one_output) {
  // No reading comes back for a null answer, for one without scriptPubKey, or for addresses that
  // are a plain text instead of a list. Callers treat that absence as "could not tell", which
  // differs from an output seen with no address.
  EXPECT_FALSE(whose::seen_of(nullptr));
  EXPECT_FALSE(whose::seen_of({{"confirmations", 3}}));
  EXPECT_FALSE(whose::seen_of({{"scriptPubKey", {{"addresses", "RA"}}}}));

  // The number 5 in the address list is skipped and the texts around it are kept in their order.
  const auto s = whose::seen_of({{"confirmations", 4}, {"scriptPubKey", {{"addresses", {"RA", 5, "RB"}}}}});
  ASSERT_TRUE(s);
  EXPECT_EQ(s->addresses, (std::vector<std::string>{"RA", "RB"}));
  EXPECT_EQ(s->confirmations, 4);

  // A fractional confirmation count reads as 0, and so as unconfirmed. The empty address list
  // still yields a reading here; pin_from later turns such an output into "unknown".
  const auto fractional =
      whose::seen_of({{"confirmations", 1.5}, {"scriptPubKey", {{"addresses", Json::array()}}}});
  ASSERT_TRUE(fractional);
  EXPECT_TRUE(fractional->addresses.empty());
  EXPECT_EQ(fractional->confirmations, 0);
}

TEST(WhoseRvn, splits_by_confirmations_and_counts_only_the_exact_address) {
  // One confirmation is enough to count as confirmed: 1.0 + 0.5 gives 1.5. The address must match
  // exactly, so "ra" and "RA " add nothing although their amounts of 9 would show at once in
  // either sum.
  const Json unspent = Json::array({
      {{"address", "RA"}, {"amount", 1.0}, {"confirmations", 3}},
      {{"address", "RA"}, {"amount", 0.5}, {"confirmations", 1}},
      {{"address", "RA"}, {"amount", 0.25}, {"confirmations", 0}},
      {{"address", "RA"}, {"amount", 0.1}},                          // no confirmations: unconfirmed
      {{"address", "RA"}, {"amount", 0.2}, {"confirmations", 2.5}},  // not whole: unconfirmed
      {{"address", "ra"}, {"amount", 9}, {"confirmations", 9}},
      {{"address", "RA "}, {"amount", 9}, {"confirmations", 9}},
      {{"amount", 9}, {"confirmations", 9}},
  });
  const auto [confirmed, unconfirmed] = whose::rvn_at(unspent, "RA");
  EXPECT_EQ(confirmed, 1.5);
  EXPECT_EQ(unconfirmed, 0.55);  // 0.25 + 0.1 + 0.2 without the binary drift of adding doubles
  // An answer that is not a list gives two zeros and no failure.
  EXPECT_EQ(whose::rvn_at(Json::object(), "RA"), std::make_pair(0.0, 0.0));
}

// Builds one sighting with a single confirmation unless told otherwise; passing 0 makes the output
// unconfirmed.
Seen at(std::vector<std::string> addresses, std::int64_t confirmations = 1) {
  return Seen{std::move(addresses), confirmations};
}

TEST(WhoseHoldings, sums_one_row_per_asset_at_the_address_owner_tokens_first) {
  // The two lists run in parallel: seen[i] tells where outputs[i] sits. BREAD gets one row from
  // two outputs, 0.1 + 0.2 = 0.3 exactly, where adding doubles would give 0.30000000000000004. Its
  // second output has no confirmations, and one such output marks the whole row unconfirmed.
  const std::vector<Outpoint> outputs = {
      {"SHOP!", "t1", 0, 1}, {"BREAD", "t2", 0, 0.1}, {"BREAD", "t3", 1, 0.2},
      {"APPLE", "t4", 0, 7}, {"CAKE", "t5", 0, 1},    {"DONUT", "t6", 0, 1},
  };
  // An output that names two addresses counts in full for RA. APPLE sits at RB alone and CAKE has
  // no sighting, so neither gets a row.
  const std::vector<std::optional<Seen>> seen = {
      at({"RA"}), at({"RA"}), at({"RB", "RA"}, 0), at({"RB"}), std::nullopt, at({"RA"}, 2),
  };
  const auto rows = whose::holdings_at("RA", outputs, seen);
  // Comparing the rows as JSON checks the field names of to_json along with the sums.
  Json got = Json::array();
  for (const auto& r : rows)
    got.push_back(whose::to_json(r));
  const Json want = Json::parse(R"([
    {"owner": true, "name": "SHOP!", "amount": 1.0, "unconfirmed": false},
    {"owner": false, "name": "BREAD", "amount": 0.3, "unconfirmed": true},
    {"owner": false, "name": "DONUT", "amount": 1.0, "unconfirmed": false}
  ])");
  EXPECT_EQ(got, want);
}

// ---------------------------------------------------------------------------
// Which owner token a call needs.

TEST(WhoseParentToken, follows_each_methods_rule) {
  // For "issue" a "~" or "#" decides the cut before any "/" does, so "SHOP/BREAD#7" needs
  // "SHOP/BREAD!" and not "SHOP!". Without a tag mark the cut is at the last "/". A name starting
  // with "#" or "$" needs no token under this method, and neither does a root name, which has no
  // parent. White space round the name is ignored.
  const struct {
    const char* method;
    const char* name;
    // Qualifier and tag calls need the "#" name itself, without a "!". Tag calls add a missing "#"
    // in front and after the first "/" alone, so "KYC/STAFF/X" becomes "#KYC/#STAFF/X", while a
    // name that already starts with "#" stays as it is.
    std::optional<std::string> token;
  } cases[] = {
      {"issue", "SHOP/BREAD", "SHOP!"},
      {"issue", "SHOP/BREAD#7", "SHOP/BREAD!"},
      {"issue", "SHOP~NEWS", "SHOP!"},
      {"issue", "SHOP/A/B", "SHOP/A!"},
      {"issue", "SHOP/A~X/B", "SHOP/A!"},  // "~" before the last "/"
      {"issue", "SHOP", std::nullopt},
      {"issue", "#KYC/X", std::nullopt},
      {"issue", "$SHOP/X", std::nullopt},
      {"issue", "  SHOP/BREAD \t", "SHOP!"},
      {"issue", "   ", std::nullopt},
      {"issueunique", "SHOP/BREAD", "SHOP/BREAD!"},
      {"reissue", "$TICKET", "TICKET!"},
      {"reissue", "$$TICKET", "TICKET!"},
      {"reissue", "SHOP", "SHOP!"},
      {"reissue", "$", "!"},
      {"issuerestrictedasset", "$SHOP", "SHOP!"},
      {"freezerestrictedasset", "$SHOP", "SHOP!"},
      {"unfreezeaddress", "$SHOP", "SHOP!"},
      {"freezeaddress", "$", std::nullopt},
      {"unfreezerestrictedasset", "$$", std::nullopt},
      {"issuequalifierasset", "#KYC/#STAFF", "#KYC"},
      {"issuequalifierasset", "#KYC/#STAFF/#X", "#KYC/#STAFF"},
      {"issuequalifierasset", "#KYC", std::nullopt},
      {"issuequalifierasset", "/KYC", std::nullopt},
      {"addtagtoaddress", "KYC", "#KYC"},
      {"addtagtoaddress", "KYC/STAFF", "#KYC/#STAFF"},
      {"removetagfromaddress", "KYC/STAFF/X", "#KYC/#STAFF/X"},
      {"addtagtoaddress", "#KYC/STAFF", "#KYC/STAFF"},
      {"transfer", "SHOP/BREAD", std::nullopt},
      {"", "SHOP/BREAD", std::nullopt},
  };
  // The bare "$" shows that the methods differ at the edge: reissue strips it and still answers
  // "!", while the freeze calls answer that there is no token.
  for (const auto& c : cases)
    EXPECT_EQ(whose::parent_token(c.method, c.name), c.token) << c.method << " " << c.name;
}

TEST(WhoseReadyToken, maps_the_desks_issue_kinds) {
  // The kind decides before the name does: "root" needs no token even for "SHOP/BREAD". "unique"
  // takes the part before "#", but "bulk" takes the whole name, as issueunique does above. A
  // qualifier without its leading "#" gets one before its parent is cut off, so "KYC/#STAFF" gives
  // "#KYC". Kinds are matched with their letter case, which is why "Sub" yields nothing.
  const struct {
    const char* kind;
    const char* name;
    std::optional<std::string> token;
  } cases[] = {
      {"root", "SHOP", std::nullopt},
      {"root", "SHOP/BREAD", std::nullopt},
      {"sub", "SHOP/BREAD", "SHOP!"},
      {"unique", "SHOP/BREAD#7", "SHOP/BREAD!"},
      {"bulk", "SHOP", "SHOP!"},
      {"reissue", "$TICKET", "TICKET!"},
      {"qualifier", "KYC", std::nullopt},
      {"qualifier", "KYC/#STAFF", "#KYC"},
      {"qualifier", "#KYC/#STAFF", "#KYC"},
      {"qualifier", "", std::nullopt},
      {"restricted", "$SHOP", "SHOP!"},
      {"Sub", "SHOP/BREAD", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(whose::ready_token(c.kind, c.name), c.token) << c.kind << " " << c.name;
}

TEST(WhoseWithChange, puts_the_change_address_only_into_an_existing_place) {
  // Gives n distinct entries p0, p1 and so on, so a change address written into the wrong place,
  // or an entry moved, shows in the comparison.
  const auto list = [](std::size_t n) {
    Json a = Json::array();
    for (std::size_t i = 0; i < n; ++i)
      a.push_back("p" + std::to_string(i));
    return a;
  };
  // The place is a zero-based parameter index, and it is written only if the list already reaches
  // that far. For "issue" the index is 3: four parameters are just enough, while three come back
  // unchanged. The list is not padded, because a made-up filler would be sent to the node as a
  // real argument.
  const struct {
    const char* method;
    std::size_t length;
    std::optional<std::size_t> place;
  } cases[] = {
      {"issue", 8, 3},
      {"issue", 3, std::nullopt},
      {"issue", 4, 3},
      {"reissue", 7, 3},
      {"issueunique", 5, 4},
      {"issuequalifierasset", 6, 3},
      {"issuerestrictedasset", 8, 4},
      {"freezeaddress", 4, 2},
      {"unfreezeaddress", 3, 2},
      {"addtagtoaddress", 3, 2},
      {"removetagfromaddress", 2, std::nullopt},
      {"freezerestrictedasset", 2, 1},
      {"unfreezerestrictedasset", 3, 1},
      {"transfer", 8, std::nullopt},
  };
  for (const auto& c : cases) {
    Json want = list(c.length);
    if (c.place) want[*c.place] = "RCHANGE";
    EXPECT_EQ(whose::with_change(c.method, list(c.length), "RCHANGE"), want) << c.method << " " << c.length;
  }
  // Parameters that are not a list are handed back untouched.
  EXPECT_EQ(whose::with_change("issue", Json::object(), "R"), Json::object());
}

// ---------------------------------------------------------------------------
// Pins, their reports and the holding address.

Pin pin(std::optional<std::string> token, std::optional<std::string> address,
        std::optional<std::string> why) {
  // The arguments are token, address and why. A successful pin has an address and no why, a failed
  // one the reverse, and a call that needs no token has none of the three.
  return Pin{std::move(token), std::move(address), std::move(why)};
}

TEST(WhosePin, reports_each_shape_and_adds_the_txid_last) {
  // The dumped text is compared, not the parsed value, so the order of the keys is checked too.
  // Without a token the report has just two keys, both null; with one, owner_address and owner_why
  // are present even when they are null.
  EXPECT_EQ(pin({}, {}, {}).report().dump(), R"({"owner_token":null,"owner_pinned":null})");
  EXPECT_EQ(whose::issued("ab12", pin({}, {}, {})).dump(),
            R"({"owner_token":null,"owner_pinned":null,"txid":"ab12"})");
  EXPECT_EQ(
      whose::issued("ab12", pin("SHOP!", "RA", {})).dump(),
      R"({"owner_token":"SHOP!","owner_pinned":true,"owner_address":"RA","owner_why":null,"txid":"ab12"})");
  EXPECT_EQ(pin("SHOP!", {}, "many").report().dump(),
            R"({"owner_token":"SHOP!","owner_pinned":false,"owner_address":null,"owner_why":"many"})");
}

// The outcomes have a fixed precedence. No outputs at all is "not_found"; then any output without
// a sighting, or with no address, makes it "unknown"; only after that do two different addresses
// make it "many". RA, RB and one unseen output therefore give "unknown". An address named twice
// counts once, and confirmations play no part.
TEST(WhosePinFrom, needs_every_output_seen_at_one_address) {
  using S = std::vector<std::optional<Seen>>;
  const struct {
    const char* name;
    S seen;
    std::string want;  // the address, or the why after "why:"
  } cases[] = {
      {"nothing", {}, "why:not_found"},
      {"one", {at({"RA"})}, "RA"},
      {"all at one", {at({"RA"}), at({"RA"}, 0), at({"RA", "RA"})}, "RA"},
      {"two places", {at({"RA"}), at({"RB"})}, "why:many"},
      {"one output, two addresses", {at({"RA", "RB"})}, "why:many"},
      {"spent", {at({"RA"}), std::nullopt}, "why:unknown"},
      {"unknown beats many", {at({"RA"}), at({"RB"}), std::nullopt}, "why:unknown"},
      {"no address", {at({})}, "why:unknown"},
  };
  for (const auto& c : cases) {
    // The error may be read only when there is no address, hence the conditional; the prefix keeps
    // a reason from being mistaken for an address.
    const auto got = whose::pin_from(c.seen);
    EXPECT_EQ(got ? *got : "why:" + got.error(), c.want) << c.name;
  }
}

// ---------------------------------------------------------------------------
// The prepared-pin store, on a clock the test moves.

class WhoseReady : public ::testing::Test {
 protected:
  // The clock is shared by the whole process and this lambda reads now_ through the fixture, so it
  // must not outlive it. That is why TearDown replaces it with an empty function.
  void SetUp() override {
    whose::set_clock_for_tests([this] { return now_; });
  }
  void TearDown() override { whose::set_clock_for_tests({}); }
  // Ages the kept pins without sleeping: the store sees this time through the lambda set above.
  void pass(std::chrono::milliseconds d) { now_ += d; }

  // Each test uses tokens of its own: the store lives as long as the process.
  std::chrono::steady_clock::time_point now_ = std::chrono::steady_clock::time_point{} + 1000h;
};

TEST_F(WhoseReady, serves_a_kept_pin_once_while_younger_than_300_seconds) {
  // The limit is exclusive: 299.9 seconds still serves and exactly 300 does not. The clock keeps
  // moving from case to case, which does no harm because each case keeps its own token just before
  // its age is added.
  const struct {
    const char* token;
    std::chrono::milliseconds age;
    bool served;
  } cases[] = {
      {"AGE0!", 0ms, true},     {"AGE299!", 299s, true},  {"AGE299.9!", 299'900ms, true},
      {"AGE300!", 300s, false}, {"AGE301!", 301s, false},
  };
  for (const auto& c : cases) {
    const Pin kept = pin(c.token, "RHOLD", {});
    whose::keep_ready(kept);
    pass(c.age);
    // Taking removes the entry, so the result has to be held in a variable; a second call could
    // not return it again.
    const auto taken = whose::take_ready(c.token);
    EXPECT_EQ(taken.has_value(), c.served) << c.token;
    if (taken) {
      EXPECT_EQ(*taken, kept);
    }
    // Taken or too old, the entry is gone either way.
    EXPECT_FALSE(whose::take_ready(c.token)) << c.token;
  }
}

TEST_F(WhoseReady, keeps_failed_pins_but_not_look_ups_that_could_not_tell) {
  // "many", "not_found" and "not_mine" are findings about the token and are worth serving once.
  // "unknown" says that the look-up itself failed, so storing it would pass a passing fault on to
  // the next asset call.
  whose::keep_ready(pin("MANY!", {}, "many"));
  whose::keep_ready(pin("GONE!", {}, "not_found"));
  whose::keep_ready(pin("FOREIGN!", {}, "not_mine"));
  whose::keep_ready(pin("BUSY!", {}, "unknown"));
  EXPECT_EQ(whose::take_ready("MANY!"), pin("MANY!", {}, "many"));
  EXPECT_EQ(whose::take_ready("GONE!"), pin("GONE!", {}, "not_found"));
  EXPECT_EQ(whose::take_ready("FOREIGN!"), pin("FOREIGN!", {}, "not_mine"));
  EXPECT_FALSE(whose::take_ready("BUSY!"));
}

TEST_F(WhoseReady, a_later_keep_replaces_the_earlier_and_restarts_its_time) {
  // At the take, 400 seconds have gone by since the first keep but 200 since the second. If the
  // time were not restarted, the new pin would already be too old.
  whose::keep_ready(pin("SWAP!", "ROLD", {}));
  pass(200s);
  whose::keep_ready(pin("SWAP!", "RNEW", {}));
  pass(200s);
  EXPECT_EQ(whose::take_ready("SWAP!"), pin("SWAP!", "RNEW", {}));
}

TEST_F(WhoseReady, an_unknown_look_up_also_drops_the_pin_it_was_meant_to_renew) {
  // The unknown result is not stored, but it must still erase the entry under its token. Otherwise
  // RHOLD would go on being served although the latest look-up could not confirm it.
  whose::keep_ready(pin("RENEW!", "RHOLD", {}));
  whose::keep_ready(pin("RENEW!", {}, "unknown"));
  EXPECT_FALSE(whose::take_ready("RENEW!"));
}

TEST_F(WhoseReady, tokens_are_told_apart_exactly) {
  // The token is compared letter by letter, including its "!". The misses on the two other
  // spellings do not use up the entry, as the last take shows.
  whose::keep_ready(pin("Case!", "RA", {}));
  EXPECT_FALSE(whose::take_ready("CASE!"));
  EXPECT_FALSE(whose::take_ready("Case"));
  EXPECT_TRUE(whose::take_ready("Case!"));
}

// ---------------------------------------------------------------------------
// Owner-token rows.

TEST(WhoseOwnerPlaces, one_row_per_token_with_its_places_and_blind_spots) {
  // SHOP! adds up to 1 + 0.1 + 0.2 + 1 = 2.3. The output without a sighting, t4, still counts
  // towards the amount, because the wallet holds it; it is merely reported under "unknown", having
  // no address to show. PLAIN is not an owner token and gets no row.
  const std::vector<Outpoint> outputs = {
      {"ZED!", "t0", 0, 1},    {"SHOP!", "t1", 0, 1}, {"SHOP!", "t2", 0, 0.1},
      {"SHOP!", "t3", 0, 0.2}, {"SHOP!", "t4", 0, 1}, {"PLAIN", "t5", 0, 5},
  };
  // The second output names RB and RA, and RA is already known from the first, so it appears once
  // in the row. Its 0 confirmations mark the whole token unconfirmed.
  const std::vector<std::optional<Seen>> seen = {
      at({"RZ"}), at({"RA"}), at({"RB", "RA"}, 0), at({"RA"}), std::nullopt, at({"RA"}),
  };
  const Json want = Json::parse(R"([
    {"name": "SHOP!", "amount": 2.3, "addresses": ["RA", "RB"], "unconfirmed": true, "unknown": 1},
    {"name": "ZED!", "amount": 1.0, "addresses": ["RZ"], "unconfirmed": false, "unknown": 0}
  ])");
  EXPECT_EQ(whose::owner_places(outputs, seen), want);
  EXPECT_EQ(whose::owner_places({}, {}), Json::array());
}

// ---------------------------------------------------------------------------
// Against the stand-in node.

using wallet_testing::Calls;
using wallet_testing::foreign_address;

class WhoseIntegration : public wallet_testing::WalletNode {
 protected:
  WhoseIntegration() : WalletNode(wallet_testing::kRoomyLimits) {}

  // Makes the assets known to the chain, held nowhere yet.
  void assets(std::initializer_list<const char*> names) {
    // Builds the object of asset names before setting it, each with an amount of 0.
    Json list = Json::object();
    for (const char* n : names)
      list[n] = {{"amount", 0}};
    set({{"assets", list}});
  }
  // EXPECT is used because ASSERT cannot return from a function that has a result. On failure the
  // caller gets a null Json, so its comparisons fail instead of reading a missing value.
  Json whose_of(const std::string& pasted) {
    auto r = command("addr_whose", {{"address", pasted}});
    EXPECT_TRUE(r) << r.error();
    return r ? *r : Json();
  }
  // Waits for the asynchronous look-up and returns its pin, so that tests can compare it directly.
  static Pin pin_for(const std::string& method, const std::string& name) {
    return rt::block(whose::owner_pin(method, name));
  }
};

TEST_F(WhoseIntegration, malformed_pastes_are_invalid_without_asking_the_node) {
  // "R" and 99 letters make exactly 100 characters, the longest text still sent to the node; one
  // more letter is refused locally.
  const std::string hundred = "R" + std::string(99, 'a');
  // Besides length, anything that is not an ASCII letter or digit is refused, as is an empty text.
  // The reply carries the cleaned address, so the nested wrappers in the sixth case leave an empty
  // one.
  const struct {
    std::string pasted;
    std::string address;
  } cases[] = {
      {hundred + "b", hundred + "b"},
      {"RAb-cd", "RAb-cd"},
      {"RAb_cd", "RAb_cd"},
      {"RAbçd", "RAbçd"},
      {"", ""},
      {" \"<>\" ", ""},
      {"RA bc", "RA bc"},
  };
  for (const auto& c : cases) {
    clear_requests();
    const Json r = whose_of(c.pasted);
    EXPECT_EQ(r, (Json{{"address", c.address},
                       {"state", "invalid"},
                       {"kind", nullptr},
                       {"index", nullptr},
                       {"holdings", nullptr}}))
        << c.pasted;
    EXPECT_TRUE(calls().empty()) << c.pasted;
  }
  // A hundred letters are still worth asking about.
  clear_requests();
  // The state is the same as in the cases above, so the recorded validateaddress call is what
  // proves that this verdict came from the node.
  EXPECT_EQ(whose_of(hundred)["state"], "invalid");
  EXPECT_EQ(calls(), (Calls{{"validateaddress", Json::array({hundred})}}));
}

TEST_F(WhoseIntegration, foreign_and_watched_addresses_have_no_kind_and_no_holdings) {
  const std::string foreign = foreign_address();
  // Clearing after the setup leaves calls() with just the requests of the command. The single
  // validateaddress expected below shows that coins and assets are not looked up for an address
  // that is not ours.
  clear_requests();
  EXPECT_EQ(whose_of("\"vezav://" + foreign + "?amount=5\""), (Json{{"address", foreign},
                                                                    {"state", "not_mine"},
                                                                    {"kind", nullptr},
                                                                    {"index", nullptr},
                                                                    {"holdings", nullptr}}));
  EXPECT_EQ(calls(), (Calls{{"validateaddress", Json::array({foreign})}}));

  // Once imported without a key the same address changes from "not_mine" to "watch", but its
  // holdings remain null.
  node_.rpc("importaddress", Json::array({foreign, "", false}));
  EXPECT_EQ(whose_of(foreign), (Json{{"address", foreign},
                                     {"state", "watch"},
                                     {"kind", nullptr},
                                     {"index", nullptr},
                                     {"holdings", nullptr}}));
}

TEST_F(WhoseIntegration, an_own_address_shows_its_coins_and_assets_summed_exactly) {
  const std::string here = new_address();
  // This address belongs to the wallet too, so its 7 coins and its CAKE appear in the node's
  // lists. They must be filtered out by address and not by ownership.
  const std::string elsewhere = new_address();
  assets({"SHOP!", "BREAD", "CAKE"});
  pay(here, 1.5, 1);
  pay(here, 0.25, 0);
  pay(elsewhere, 7, 3);
  pay(here, 0.1, 2, "BREAD");
  pay(here, 0.2, 0, "BREAD");
  pay(here, 1, 4, "SHOP!");
  pay(elsewhere, 5, 4, "CAKE");

  const Json r = whose_of(here);
  EXPECT_EQ(r["state"], "mine");
  EXPECT_EQ(r["kind"], "receive");
  EXPECT_TRUE(r["index"].is_number_unsigned());
  // Four outputs are checked because the count covers the asset outputs of the whole wallet: two
  // of BREAD, one of SHOP! and the CAKE held elsewhere. The plain coins are not part of it.
  const Json want = Json::parse(R"({
    "rvn": {"confirmed": 1.5, "unconfirmed": 0.25},
    "assets": [
      {"owner": true, "name": "SHOP!", "amount": 1.0, "unconfirmed": false},
      {"owner": false, "name": "BREAD", "amount": 0.3, "unconfirmed": true}
    ],
    "partial": false, "checked": 4, "total": 4, "error": null
  })");
  EXPECT_EQ(r["holdings"], want);
}

TEST_F(WhoseIntegration, an_imported_key_is_mine_without_a_chain_position) {
  // A key brought in this way is judged like the "imported" row of the verdict table: mine, but
  // with no chain position to report.
  const std::string imported = node_.rpc("standin_import", Json::array({Json::object()}))["address"];
  const Json r = whose_of(imported);
  EXPECT_EQ(r["state"], "mine");
  EXPECT_EQ(r["kind"], "imported");
  EXPECT_EQ(r["index"], nullptr);
}

TEST_F(WhoseIntegration, follows_at_most_200_outputs_and_says_so) {
  const std::string here = new_address();
  assets({"TICKET"});
  // Makes 250 separate outputs of 1 each, 50 more than are followed.
  pay(here, 1, 1, "TICKET", 250);
  clear_requests();
  const Json h = whose_of(here)["holdings"];
  EXPECT_EQ(h["checked"], 200);
  EXPECT_EQ(h["total"], 250);
  EXPECT_EQ(h["partial"], true);
  // The sum covers the followed outputs alone, so it is a lower bound, and "partial" is what tells
  // the reader so.
  EXPECT_EQ(h["assets"][0]["amount"], 200.0);
  EXPECT_EQ(count("gettxout"), 200u);
}

TEST_F(WhoseIntegration, a_failed_coin_list_still_shows_the_assets_and_keeps_the_first_error) {
  const std::string here = new_address();
  assets({"BREAD"});
  pay(here, 2, 1, "BREAD");
  fault({{"method", "listunspent"}, {"mode", "error"}, {"code", -4}, {"message", "wallet busy"}});
  // With skip set to 1 this fault lets the first asset listing through and hits the second, so
  // both look-ups can be armed up front.
  fault({{"method", "listmyassets"}, {"mode", "error"}, {"code", -4}, {"message", "later"}, {"skip", 1}});
  Json h = whose_of(here)["holdings"];
  EXPECT_EQ(h["rvn"], (Json{{"confirmed", 0.0}, {"unconfirmed", 0.0}}));
  EXPECT_EQ(h["assets"].size(), 1u);
  EXPECT_EQ(h["error"], "listunspent: wallet busy");

  // The second look-up meets the armed asset-list fault: no rows, nothing followed.
  h = whose_of(here)["holdings"];
  // The coin-list fault has been used up by the first look-up, so the error now names the asset
  // listing.
  EXPECT_EQ(h["assets"], Json::array());
  EXPECT_EQ(h["checked"], 0);
  EXPECT_EQ(h["total"], 0);
  EXPECT_EQ(h["error"], "listmyassets: later");
}

TEST_F(WhoseIntegration, a_node_that_cannot_judge_the_address_is_the_answer) {
  // Without a verdict there is nothing to show, so the command itself fails. A failing coin or
  // asset list, by contrast, is reported inside the holdings.
  fault({{"method", "validateaddress"}, {"mode", "error"}, {"code", -1}, {"message", "down"}});
  const auto r = command("addr_whose", {{"address", foreign_address()}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "validateaddress: down");
}

// --- the pin ---------------------------------------------------------------

TEST_F(WhoseIntegration, pins_a_token_in_20_outputs_and_gives_up_at_21_without_following) {
  const std::string here = new_address();
  assets({"TWENTY!", "WIDE!"});
  pay(here, 1, 1, "TWENTY!", 20);
  pay(here, 1, 1, "WIDE!", 21);

  clear_requests();
  EXPECT_EQ(pin_for("reissue", "TWENTY"), (Pin{"TWENTY!", here, std::nullopt}));
  const auto seen = calls();
  // One asset listing, 20 gettxout calls and one validateaddress make 22. The validation comes
  // last because the address to judge is known only after all outputs agree on it.
  ASSERT_EQ(seen.size(), 22u);
  EXPECT_EQ(seen.front(), (std::pair<std::string, Json>{"listmyassets", Json::array({"TWENTY!", true})}));
  EXPECT_EQ(seen.back(), (std::pair<std::string, Json>{"validateaddress", Json::array({here})}));
  EXPECT_EQ(count("gettxout"), 20u);

  clear_requests();
  // All 21 outputs sit at the same address, yet the answer is "many": the limit is applied to the
  // number of outputs before any is followed.
  EXPECT_EQ(pin_for("issue", "WIDE/X"), (Pin{"WIDE!", std::nullopt, "many"}));
  EXPECT_EQ(count("gettxout"), 0u);
}

TEST_F(WhoseIntegration, a_pin_fails_with_the_reason_the_outputs_give) {
  const std::string a = new_address();
  const std::string b = new_address();
  // NONE! is known to the chain but nothing is paid in it, so its listing has no outputs and the
  // pin ends as "not_found".
  assets({"SPLIT!", "NONE!", "GONE!", "ODD!"});
  pay(a, 1, 1, "SPLIT!");
  pay(b, 1, 1, "SPLIT!");
  pay(a, 1, 1, "GONE!");
  pay(a, 1, 1, "ODD!");

  EXPECT_EQ(pin_for("issue", "SPLIT/X"), (Pin{"SPLIT!", std::nullopt, "many"}));
  EXPECT_EQ(pin_for("issue", "NONE/X"), (Pin{"NONE!", std::nullopt, "not_found"}));

  // Spent (also in the mempool) or missing: the node answers null.
  fault({{"method", "gettxout"}, {"mode", "null_result"}});
  EXPECT_EQ(pin_for("issue", "GONE/X"), (Pin{"GONE!", std::nullopt, "unknown"}));

  // Each fault here affects just the look-up that follows it. An error from the node and a null
  // output lead to the same "unknown", since neither tells where the token is.
  fault({{"method", "gettxout"}, {"mode", "error"}, {"code", -1}, {"message", "busy"}});
  EXPECT_EQ(pin_for("issue", "GONE/X"), (Pin{"GONE!", std::nullopt, "unknown"}));

  fault({{"method", "listmyassets"}, {"mode", "error"}, {"code", -1}, {"message", "busy"}});
  EXPECT_EQ(pin_for("issue", "GONE/X"), (Pin{"GONE!", std::nullopt, "unknown"}));

  fault({{"method", "validateaddress"}, {"mode", "error"}, {"code", -1}, {"message", "busy"}});
  EXPECT_EQ(pin_for("issue", "ODD/X"), (Pin{"ODD!", std::nullopt, "unknown"}));

  // A verdict other than "mine" for the holding address.
  fault({{"method", "validateaddress"}, {"mode", "null_result"}});
  // A null verdict is not an object and is judged invalid. The node did answer, so the reason is
  // "not_mine", unlike the failed call before it, which is "unknown".
  EXPECT_EQ(pin_for("issue", "ODD/X"), (Pin{"ODD!", std::nullopt, "not_mine"}));
}

TEST_F(WhoseIntegration, a_call_that_needs_no_token_asks_nothing) {
  // Neither name has a parent, so the pin stays empty, and both the direct call and the preparing
  // command finish without any request.
  clear_requests();
  EXPECT_EQ(pin_for("issue", "SHOP"), Pin{});
  EXPECT_EQ(pin_for("issuequalifierasset", "#KYC"), Pin{});
  const auto ready = command("owner_pin_ready", {{"kind", "root"}, {"name", "SHOP"}});
  ASSERT_TRUE(ready) << ready.error();
  EXPECT_EQ(ready->dump(), R"({"owner_token":null,"owner_pinned":null})");
  EXPECT_TRUE(calls().empty());
}

TEST_F(WhoseIntegration, a_prepared_pin_serves_the_next_asset_call_once) {
  const std::string here = new_address();
  assets({"PREP!"});
  pay(here, 1, 1, "PREP!");
  const auto ready = command("owner_pin_ready", {{"kind", "sub"}, {"name", "PREP/BREAD"}});
  ASSERT_TRUE(ready) << ready.error();
  EXPECT_EQ(*ready, (Json{{"owner_token", "PREP!"},
                          {"owner_pinned", true},
                          {"owner_address", here},
                          {"owner_why", nullptr}}));

  clear_requests();
  // The preparation used the kind "sub" and this call the method "issue", but both lead to PREP!,
  // and the store is keyed by the token. The empty request list shows that the pin came from
  // there.
  EXPECT_EQ(pin_for("issue", "PREP/BREAD"), (Pin{"PREP!", here, std::nullopt}));
  EXPECT_TRUE(calls().empty());
  // Taken: the next call looks afresh.
  EXPECT_EQ(pin_for("issue", "PREP/CAKE"), (Pin{"PREP!", here, std::nullopt}));
  // Counted since the clearing above: the first call added no listing, the second one did.
  EXPECT_EQ(count("listmyassets"), 1u);
}

TEST_F(WhoseIntegration, a_prepared_failure_is_used_but_a_look_up_that_could_not_tell_is_not) {
  const std::string a = new_address();
  const std::string b = new_address();
  assets({"TWICE!", "BUSY!"});
  pay(a, 1, 1, "TWICE!");
  pay(b, 1, 1, "TWICE!");
  pay(a, 1, 1, "BUSY!");

  // "bulk" and issueunique both take the whole name, so the failure prepared here is found by the
  // call below under the token TWICE!.
  ASSERT_EQ((*command("owner_pin_ready", {{"kind", "bulk"}, {"name", "TWICE"}}))["owner_why"], "many");
  clear_requests();
  EXPECT_EQ(pin_for("issueunique", "TWICE"), (Pin{"TWICE!", std::nullopt, "many"}));
  EXPECT_TRUE(calls().empty());

  // This fault is spent on the preparing command, whose "unknown" is not stored. The asset call
  // must then look for itself, and it finds the address because the node answers normally again.
  fault({{"method", "listmyassets"}, {"mode", "error"}, {"code", -1}, {"message", "busy"}});
  ASSERT_EQ((*command("owner_pin_ready", {{"kind", "bulk"}, {"name", "BUSY"}}))["owner_why"], "unknown");
  clear_requests();
  EXPECT_EQ(pin_for("issueunique", "BUSY"), (Pin{"BUSY!", a, std::nullopt}));
  EXPECT_EQ(count("listmyassets"), 1u);
}

TEST_F(WhoseIntegration, owner_tokens_lists_each_token_with_its_places) {
  auto r = command("owner_tokens_where");
  // A wallet without assets is a success with an empty list, not an error.
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->dump(), R"({"tokens":[],"partial":false})");

  const std::string a = new_address();
  const std::string b = new_address();
  assets({"ZED!", "SHOP!", "PLAIN"});
  pay(a, 1, 1, "SHOP!");
  pay(b, 1, 0, "SHOP!");
  pay(b, 1, 2, "ZED!");
  pay(a, 3, 2, "PLAIN");
  r = command("owner_tokens_where");
  ASSERT_TRUE(r) << r.error();
  // Rows are ordered by name, so SHOP! is first and ZED! second. PLAIN is left out.
  const Json shop = (*r)["tokens"][0];
  EXPECT_EQ(shop["name"], "SHOP!");
  EXPECT_EQ(shop["amount"], 2.0);
  EXPECT_EQ(shop["unconfirmed"], true);
  EXPECT_EQ(shop["unknown"], 0);
  EXPECT_EQ(shop["addresses"].size(), 2u);
  EXPECT_EQ((*r)["tokens"][1], (Json{{"name", "ZED!"},
                                     {"amount", 1.0},
                                     {"addresses", Json::array({b})},
                                     {"unconfirmed", false},
                                     {"unknown", 0}}));
  EXPECT_EQ((*r)["tokens"].size(), 2u);
  EXPECT_EQ((*r)["partial"], false);

  fault({{"method", "gettxout"}, {"mode", "error"}, {"code", -1}, {"message", "busy"}});
  r = command("owner_tokens_where");
  ASSERT_TRUE(r) << r.error();
  // The failed look-up counts under "unknown" of whichever token it hit.
  const auto unknown_total =
      (*r)["tokens"][0]["unknown"].get<int>() + (*r)["tokens"][1]["unknown"].get<int>();
  // Just one gettxout fails, so the counts of both tokens add up to 1. The command still succeeds
  // and shows the rest.
  EXPECT_EQ(unknown_total, 1);
}

TEST_F(WhoseIntegration, owner_tokens_follow_the_first_200_outputs) {
  assets({"MANY!"});
  pay(new_address(), 1, 1, "MANY!", 250);
  clear_requests();
  const auto r = command("owner_tokens_where");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["partial"], true);
  // As with the holdings of an address, the amount covers the 200 followed outputs and "partial"
  // marks it as incomplete.
  EXPECT_EQ((*r)["tokens"][0]["amount"], 200.0);
  EXPECT_EQ(count("gettxout"), 200u);

  // Here the listing is the whole basis of the answer, so its failure fails the command with the
  // node's message, while addr_whose would still answer with an error inside its holdings.
  fault({{"method", "listmyassets"}, {"mode", "error"}, {"code", -1}, {"message", "busy"}});
  const auto failed = command("owner_tokens_where");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "listmyassets: busy");
  // A null result is a reply without an error but of the wrong shape, so the text is the one
  // outpoints_of gives for an answer that is not an object.
  fault({{"method", "listmyassets"}, {"mode", "null_result"}});
  const auto odd = command("owner_tokens_where");
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error(), "지갑의 자산 목록을 읽지 못했어요.");
}

}  // namespace
