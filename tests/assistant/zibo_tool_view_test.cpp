/*
 * Feeds raw JSON answers of the assistant's tools through zibo_agent::project and compares the
 * serialized result with an exact expected text. Most tests are tables of ViewCase rows run by
 * expect_projections, which passes a fixed clock so that stamped answers stay reproducible.
 * Because the comparison is textual, member order, explicit nulls and the spelling of a number (3
 * against 3.0) all belong to the contract. The later tests cover what a row cannot express:
 * default counts, the real clock, a marker text pushed through the reading tools, and the separate
 * public_projection for a balance.
 */
#include "assistant/zibo_tool_view.h"

#include <chrono>
#include <cmath>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/json.h"

namespace {

// Passed as the last argument of project. It reappears as as_of in the price row below, so
// changing it means changing that expected text too.
constexpr std::int64_t kNow = 1766000000;

// One projection, with both inputs given as JSON text. Integers and floating-point numbers stay
// distinct after parsing, which several rows rely on.
struct ViewCase {
  const char* tool;
  // Must be well-formed JSON: a typing mistake makes Json::parse throw and ends the whole test
  // instead of failing one row.
  const char* raw;
  // The arguments of the tool call. In these tables only count, for the two list tools, changes
  // the outcome; the other rows pass an empty object.
  const char* args;
  // Compared byte for byte with dump(), so members must stand in the order the projection writes
  // them, without spaces.
  const char* want;
};

// Uses EXPECT, so a failing row does not hide the rows after it; the tool name and raw text in the
// message identify the row. The span takes its length from the array, so a new row needs no count
// elsewhere.
void expect_projections(std::span<const ViewCase> cases) {
  for (const ViewCase& c : cases) {
    const Json got = zibo_agent::project(c.tool, Json::parse(c.raw), Json::parse(c.args), kNow);
    EXPECT_EQ(got.dump(), c.want) << c.tool << " " << c.raw;
  }
}

// A raw status of no_data wins over whatever data stands beside it. Here rate and confirmed are
// fields that the price and wallet tools would otherwise keep.
TEST(ZiboToolView, a_raw_no_data_is_no_data_for_every_tool) {
  // Written out by hand, so a new reading tool must be added here, and in the marker text test
  // further down, to be covered.
  for (const char* tool : {"wallet_balance", "recent_transactions", "rvn_price_krw", "shop_sales", "shop_orders",
                           "node_status", "backup_status", "fee_status", "chain_overview", "security_rank",
                           "node_reach", "settings_status", "groupbuy_status"}) {
    // The bare object is expected even from tools with a shape of their own: shop_orders would
    // otherwise write counts, and backup_status a last_success_at. The status check therefore has
    // to come before the shaping for each tool.
    EXPECT_EQ(zibo_agent::project(tool, Json::parse(R"({"status":"no_data","rate":1,"confirmed":2})"),
                                  Json::object(), kNow)
                  .dump(),
              R"({"status":"no_data"})")
        << tool;
  }
}

// Each tool keeps its listed numbers and booleans, in the listed order, and
// drops everything else the source put into its answer.
TEST(ZiboToolView, keeps_only_the_allowed_fields_of_each_tool) {
  // A field of the wrong type is dropped, not converted: confirmed "12" disappears while
  // unconfirmed 0.5 stays. When no listed field is left the status becomes no_data, as for
  // behind_honest alone in chain_overview, which does not list it although node_status does.
  // security_rank keeps stale and very_stale as its status but turns fresh into ok. A state
  // outside the known words counts as absent, and names that have no projection give no_data.
  const ViewCase cases[] = {
      {"wallet_balance", R"({"unconfirmed":0.5,"confirmed":12,"address":"RXy","txid":"ab"})", "{}",
       R"({"status":"ok","confirmed":12,"unconfirmed":0.5})"},
      {"wallet_balance", R"({"confirmed":"12","unconfirmed":0.5})", "{}", R"({"status":"ok","unconfirmed":0.5})"},
      {"wallet_balance", R"({"confirmed":"12","unconfirmed":"0.5"})", "{}", R"({"status":"no_data"})"},
      {"rvn_price_krw",
       R"({"currency":"KRW","rate":41.5,"sources":[{"name":"업비트"}],"spread":0.01,"unstable":false,"dropped":["x"],"direct":true,"symbol":"₩"})",
       "{}", R"({"status":"ok","rate":41.5,"unstable":false,"direct":true,"as_of":1766000000,"source":"exchanges"})"},
      {"rvn_price_krw", R"({"currency":"KRW","rate":"41.5"})", "{}", R"({"status":"no_data"})"},
      {"node_status",
       R"({"blocks":100,"headers":101,"progress":0.99,"peers":8,"synced":false,"behind_honest":true,"tip_time":5,"chain":"main"})",
       "{}", R"({"status":"ok","blocks":100,"headers":101,"progress":0.99,"peers":8,"synced":false,"behind_honest":true})"},
      {"fee_status",
       R"({"owed":1.5,"sent_total":3,"count":2,"rate":0.01,"address":"RFee","ready":true,"history":[{"txid":"x"}]})", "{}",
       R"({"status":"ok","owed":1.5,"sent_total":3,"count":2,"rate":0.01,"ready":true})"},
      {"chain_overview",
       R"({"blocks":1,"headers":2,"progress":1.0,"synced":true,"behind_honest":false,"peers":3,"tip_time":4,"hashrate_hs":5.5,"difficulty":6,"mempool_count":7,"mempool_bytes":8,"as_of":9,"note":"n"})",
       "{}",
       R"({"status":"ok","blocks":1,"headers":2,"progress":1.0,"synced":true,"peers":3,"tip_time":4,"hashrate_hs":5.5,"difficulty":6,"mempool_count":7,"mempool_bytes":8,"as_of":9,"source":"own_node","not_yet_readable":["rich_list","asset_holders","address_rank"]})"},
      {"chain_overview", R"({"behind_honest":true})", "{}", R"({"status":"no_data"})"},
      {"security_rank",
       R"({"status":"stale","attack_cost_usd_hour":1200.5,"hashrate_hs":3,"market_cap_usd":4,"nicehash_ratio":0.5,"rank":12,"coin_count":80,"as_of":7,"fetched_at":8,"refresh_failed":false,"source":"crypto51","url":"https://x"})",
       "{}",
       R"({"status":"stale","attack_cost_usd_hour":1200.5,"hashrate_hs":3,"market_cap_usd":4,"nicehash_ratio":0.5,"rank":12,"coin_count":80,"as_of":7,"fetched_at":8,"refresh_failed":false,"source":"crypto51"})"},
      {"security_rank", R"({"status":"very_stale","rank":3})", "{}",
       R"({"status":"very_stale","rank":3,"source":"crypto51"})"},
      {"security_rank", R"({"status":"fresh","rank":3})", "{}", R"({"status":"ok","rank":3,"source":"crypto51"})"},
      {"node_reach", R"({"state":"unknown"})", "{}", R"({"status":"ok","state":"unknown"})"},
      {"node_reach", R"({"state":"receiving","inbound":2,"total":9,"peers":["1.2.3.4"]})", "{}",
       R"({"status":"ok","inbound":2,"total":9,"state":"receiving"})"},
      {"node_reach", R"({"state":"open to all"})", "{}", R"({"status":"no_data"})"},
      {"settings_status",
       R"({"server":1,"upnp":1,"prune":0,"dbcache":450,"maxmempool":300,"assetindex":1,"addressindex":0,"maxconnections":40,"rpcpassword":3})",
       "{}",
       R"({"status":"ok","upnp":1,"maxconnections":40,"dbcache":450,"maxmempool":300,"prune":0,"assetindex":1,"addressindex":0})"},
      {"settings_status", "null", "{}", R"({"status":"no_data"})"},
      {"groupbuy_status", R"({"items":3,"problems":0,"to_ship":2,"refund_due":1.5,"names":["a"]})", "{}",
       R"({"status":"ok","items":3,"problems":0,"to_ship":2,"refund_due":1.5})"},
      {"groupbuy_status", R"({"items":null,"problems":null,"to_ship":0,"refund_due":0})", "{}",
       R"({"status":"ok","to_ship":0,"refund_due":0})"},
      {"prepare_send", R"({"address":"R","amount":1})", "{}", R"({"status":"no_data"})"},
      {"made_up", R"({"rate":1})", "{}", R"({"status":"no_data"})"},
  };
  expect_projections(cases);
}

// A total is replaced by null when mixed_currency is true or unreadable_rows is a positive whole
// number. The null says that the sum is unknown; leaving the member out or writing 0 would read
// differently.
TEST(ZiboToolView, sales_totals_are_withheld_when_they_cannot_be_trusted) {
  // With unreadable_rows 2 the total 30000 becomes null, while 0 and 0.5 leave the total in place.
  // A copied total keeps its position when it turns null. The currency passes as KRW or RVN, but
  // Won and krw are dropped without affecting the total, and a currency alone is enough for status
  // ok.
  const ViewCase cases[] = {
      {"shop_sales",
       R"({"from":20261201,"to":20261220,"rows":[{"kind":"sale","at":1,"items":["x"]}],"sales":3,"refunds":1,"total":30000,"total_rvn":700.5,"currency":"KRW","mixed_currency":false,"unstable_rows":2,"unreadable_rows":0,"per_item":{},"tax_note":"t"})",
       "{}",
       R"({"status":"ok","from":20261201,"to":20261220,"sales":3,"refunds":1,"total":30000,"total_rvn":700.5,"mixed_currency":false,"unreadable_rows":0,"currency":"KRW"})"},
      {"shop_sales", R"({"sales":3,"refunds":1,"total":30000,"mixed_currency":true,"currency":"KRW"})", "{}",
       R"({"status":"ok","sales":3,"refunds":1,"total":null,"mixed_currency":true,"currency":"KRW"})"},
      {"shop_sales", R"({"sales":3,"total":30000,"unreadable_rows":2})", "{}",
       R"({"status":"ok","sales":3,"total":null,"unreadable_rows":2})"},
      // Without a copied total the null is added after the copied fields.
      {"shop_sales", R"({"sales":3,"total":"30000","mixed_currency":true})", "{}",
       R"({"status":"ok","sales":3,"mixed_currency":true,"total":null})"},
      {"shop_sales", R"({"sales":3,"total":5,"currency":"Won"})", "{}", R"({"status":"ok","sales":3,"total":5})"},
      {"shop_sales", R"({"sales":3,"total":5,"currency":"krw"})", "{}", R"({"status":"ok","sales":3,"total":5})"},
      {"shop_sales", R"({"sales":3,"total":5,"currency":"RVN"})", "{}",
       R"({"status":"ok","sales":3,"total":5,"currency":"RVN"})"},
      {"shop_sales", R"({"total":5,"unreadable_rows":0.5})", "{}",
       R"({"status":"ok","total":5,"unreadable_rows":0.5})"},
      {"shop_sales", R"({"currency":"KRW"})", "{}", R"({"status":"ok","currency":"KRW"})"},
  };
  expect_projections(cases);
}

// Ledger rows and pending orders are merged into one list, newest first, carrying only a status
// word and a time. The counts come from sales, refunds and pending.count under new names.
TEST(ZiboToolView, orders_show_counts_and_the_newest_kinds_and_times_only) {
  // In the first row the void entry at 400 is the newest but has no place in the list, so it must
  // go before the count of 3 applies: 300, 250 and 200 remain and 100 is cut. In the second row
  // -1, "1" and 2.0 are not whole non-negative integers, so each count is null and not 0. The
  // times "x", 1.5, -5 and 18446744073709551615 become null as well, but their entries are kept.
  const ViewCase cases[] = {
      {"shop_orders",
       R"({"sales":2,"refunds":1,"rows":[{"kind":"sale","at":100,"items":[{"name":"커피"}],"amount":5000,"table":"3"},{"kind":"refund","at":200,"to":"RAddr"},{"kind":"sale","at":300,"note":"손님 메모"},{"kind":"void","at":400}],"pending":{"count":1,"orders":[{"quoted_at":250,"address":"RPay","items":["x"],"amount":1}]}})",
       R"({"count":3})",
       R"({"status":"ok","counts":{"paid_today":2,"refunded_today":1,"awaiting_payment":1},"recent":[{"status":"sale","at":300},{"status":"awaiting_payment","at":250},{"status":"refund","at":200}]})"},
      // Equal times keep the ledger rows before the pending orders; timeless rows go last.
      {"shop_orders",
       R"({"sales":-1,"refunds":"1","rows":[{"kind":"sale","at":"x"},{"kind":"sale","at":50},{"kind":"refund","at":1.5},{"kind":"sale","at":-5}],"pending":{"count":2.0,"orders":[{"quoted_at":50},{"quoted_at":18446744073709551615}]}})",
       "{}",
       R"({"status":"ok","counts":{"paid_today":null,"refunded_today":null,"awaiting_payment":null},"recent":[{"status":"sale","at":50},{"status":"awaiting_payment","at":50},{"status":"sale","at":null},{"status":"refund","at":null},{"status":"awaiting_payment","at":null}]})"},
      {"shop_orders", "{}", "{}",
       R"({"status":"ok","counts":{"paid_today":null,"refunded_today":null,"awaiting_payment":null},"recent":[]})"},
  };
  expect_projections(cases);
}

// Both list tools are called with an empty argument object, so the limit comes from the projection
// itself.
TEST(ZiboToolView, the_default_count_of_the_list_tools_is_five) {
  Json rows = Json::array();
  // The rows run from oldest to newest, so an answer that merely kept the first five would end at
  // 5 and fail the checks on both ends.
  for (int i = 1; i <= 7; ++i)
    rows.push_back(Json({{"kind", "sale"}, {"at", i}}));
  const Json orders = zibo_agent::project("shop_orders", Json({{"rows", rows}}), Json::object(), kNow);
  // Has to be an ASSERT, because front() and back() on an empty array are undefined. Five of seven
  // newest first are 7, 6, 5, 4, 3, which gives the two ends checked next.
  ASSERT_EQ(orders.at("recent").size(), 5U);
  EXPECT_EQ(orders.at("recent").front().at("at"), 7);
  EXPECT_EQ(orders.at("recent").back().at("at"), 3);
  // Transactions use category and time where orders use kind and at, and the raw answer is the
  // array itself, not an object holding rows.
  Json txs = Json::array();
  for (int i = 1; i <= 7; ++i)
    txs.push_back(Json({{"category", "receive"}, {"time", i}}));
  const Json recent = zibo_agent::project("recent_transactions", txs, Json::object(), kNow);
  ASSERT_EQ(recent.at("recent").size(), 5U);
  EXPECT_EQ(recent.at("recent").front().at("time"), 7);
  EXPECT_EQ(recent.at("recent").back().at("time"), 3);
}

// The newest entry is taken to be the last one in the array, not the one with the greatest time.
TEST(ZiboToolView, transactions_show_the_newest_first_without_ids_or_addresses) {
  // In the first row count 2 picks the last two entries in reverse, although their times are "50"
  // and -40 and an earlier entry has 30. Amounts are written as floating-point numbers, so 5
  // becomes 5.0. Values of the wrong type, or confirmations too large for a signed integer, become
  // null while the entry stays. A negative time is kept here, unlike in shop_orders, and the
  // category move is reported as unknown. An empty array is a valid empty list, but an object is
  // no_data.
  const ViewCase cases[] = {
      {"recent_transactions",
       R"([{"category":"receive","amount":1,"confirmations":9,"time":10,"txid":"t1","address":"RA"},
           {"category":"send","amount":-2.5,"confirmations":8,"time":20,"txid":"t2","label":"x","fee":-0.01},
           {"category":"generate","amount":3,"confirmations":7,"time":30,"blockhash":"b"},
           {"category":"immature","amount":"4","confirmations":1.5,"time":-40},
           {"category":"move","amount":5,"confirmations":18446744073709551615,"time":"50"}])",
       R"({"count":2})",
       R"({"status":"ok","recent":[{"category":"unknown","amount":5.0,"confirmations":null,"time":null},{"category":"immature","amount":null,"confirmations":null,"time":-40}]})"},
      {"recent_transactions",
       R"([{"category":"receive","amount":1,"confirmations":9,"time":10,"txid":"t1"},{"category":"orphan","amount":0.5,"confirmations":0,"time":11}])",
       R"({"count":10})",
       R"({"status":"ok","recent":[{"category":"orphan","amount":0.5,"confirmations":0,"time":11},{"category":"receive","amount":1.0,"confirmations":9,"time":10}]})"},
      {"recent_transactions", "[]", "{}", R"({"status":"ok","recent":[]})"},
      {"recent_transactions", R"({"txid":"x"})", "{}", R"({"status":"no_data"})"},
  };
  expect_projections(cases);
}

// Only last.at is read, and it has to be an integer. File names, paths and exclusions never reach
// the answer.
TEST(ZiboToolView, a_backup_shows_only_when_it_last_succeeded) {
  // Without a usable time the answer still carries last_success_at as an explicit null beside
  // no_data, whether last is null, or its time is a text or 1.5. That differs from a raw no_data
  // status, which yields the status alone.
  const ViewCase cases[] = {
      {"backup_status", R"({"items":["a.json"],"excluded":["b"],"last":{"at":1765000000,"path":"/home/x"},"automatic":{}})",
       "{}", R"({"status":"ok","last_success_at":1765000000})"},
      {"backup_status", R"({"items":[],"last":null})", "{}", R"({"status":"no_data","last_success_at":null})"},
      {"backup_status", R"({"last":{"at":"1765000000"}})", "{}", R"({"status":"no_data","last_success_at":null})"},
      {"backup_status", R"({"last":{"at":1.5}})", "{}", R"({"status":"no_data","last_success_at":null})"},
  };
  expect_projections(cases);
}

TEST(ZiboToolView, the_price_is_stamped_with_the_clock_and_never_before_1970) {
  const Json raw = Json::parse(R"({"rate":41})");
  // A clock of -5 is clamped to 0, so as_of is never negative.
  EXPECT_EQ(zibo_agent::project("rvn_price_krw", raw, Json::object(), -5).at("as_of"), 0);
  // Read before the projection runs, so it is a lower bound for the stamp. Both values are whole
  // seconds, and the clock may tick between the two reads, hence a comparison with GE and not EQ.
  const auto before = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  // Leaves out the clock argument, so this is the call that exercises the default, the system
  // time.
  const Json now = zibo_agent::project("rvn_price_krw", raw, Json::object());
  EXPECT_GE(now.at("as_of").get<std::int64_t>(), before);
}

TEST(ZiboToolView, no_text_of_a_raw_answer_ever_survives) {
  // Every tool, given a raw answer whose every allowed field is a text: no text
  // value reaches the answer except the fixed status, source, state,
  // currency and category words.
  const char* tools[] = {"wallet_balance", "recent_transactions", "rvn_price_krw", "shop_sales", "shop_orders",
                         "node_status", "backup_status", "fee_status", "chain_overview", "security_rank",
                         "node_reach", "settings_status", "groupbuy_status"};
  // Has to be a text that is not part of any member name or fixed word, otherwise the search below
  // would match by accident.
  const std::string secret = "RSecretAddr9xTq";
  Json raw = Json::object();
  // The union of the field names of the tools, so one raw object can serve them all. A field newly
  // allowed for some tool belongs in this list, or the test will not notice its text getting
  // through.
  for (const char* k : {"confirmed", "unconfirmed", "rate", "unstable", "direct", "from", "to", "sales", "refunds",
                        "total", "total_rvn", "mixed_currency", "unreadable_rows", "blocks", "headers", "progress",
                        "peers", "synced", "behind_honest", "owed", "sent_total", "count", "ready", "tip_time",
                        "hashrate_hs", "difficulty", "mempool_count", "mempool_bytes", "as_of", "attack_cost_usd_hour",
                        "market_cap_usd", "nicehash_ratio", "rank", "coin_count", "fetched_at", "refresh_failed",
                        "inbound", "upnp", "maxconnections", "dbcache", "maxmempool", "prune", "assetindex",
                        "addressindex", "items", "problems", "to_ship", "refund_due", "state", "currency", "address",
                        "txid", "category", "note"})
    raw[k] = secret;
  // The nested values that shop_orders and backup_status read are out of reach of the flat loop
  // above, so they are filled separately.
  raw["rows"] = Json::array({Json({{"kind", secret}, {"at", secret}})});
  raw["pending"] = Json({{"count", secret}, {"orders", Json::array({Json({{"quoted_at", secret}})})}});
  raw["last"] = Json({{"at", secret}});
  for (const char* tool : tools) {
    // Searching the serialized answer covers nested values and member names alike, without knowing
    // the shape that each tool returns.
    const std::string dump = zibo_agent::project(tool, raw, Json::object(), kNow).dump();
    EXPECT_EQ(dump.find(secret), std::string::npos) << tool << " " << dump;
  }
}

TEST(ZiboToolView, the_public_balance_is_a_finite_non_negative_number) {
  // The second argument of public_projection comes back as source in each successful answer.
  const auto proj = [](const char* answer) {
    return zibo_agent::public_projection(Json::parse(answer), "rvn.example").dump();
  };
  // assets_unknown is true even though the raw answer contains an empty assets list, and the raw
  // trusted flag is dropped: neither claim of the source is passed on.
  EXPECT_EQ(proj(R"({"rvn":12.5,"address":"RA","utxos":[1],"assets":[],"trusted":true})"),
            R"({"status":"ok","rvn":12.5,"assets_unknown":true,"source":"rvn.example"})");
  // The balance is always written as a floating-point number, so the integer 3 becomes 3.0.
  EXPECT_EQ(proj(R"({"rvn":3})"), R"({"status":"ok","rvn":3.0,"assets_unknown":true,"source":"rvn.example"})");
  EXPECT_EQ(proj(R"({"rvn":0})"), R"({"status":"ok","rvn":0.0,"assets_unknown":true,"source":"rvn.example"})");
  // Negative zero passes because -0.0 is not less than 0, and its sign survives in the text.
  EXPECT_EQ(proj(R"({"rvn":-0.0})"), R"({"status":"ok","rvn":-0.0,"assets_unknown":true,"source":"rvn.example"})");
  // The largest unsigned 64-bit integer is converted to the nearest double, 2 to the power of 64,
  // and must not wrap to a negative number.
  EXPECT_EQ(proj(R"({"rvn":18446744073709551615})"),
            R"({"status":"ok","rvn":1.8446744073709552e+19,"assets_unknown":true,"source":"rvn.example"})");
  // Arrays and plain numbers are tried as well, so the root has to be checked for being an object
  // before rvn is looked up.
  for (const char* bad : {R"({"rvn":-1})", R"({"rvn":"12"})", R"({"rvn":null})", R"({})", "[]", "5"})
    EXPECT_EQ(proj(bad), R"({"status":"no_data"})") << bad;
  // Infinity and NaN have no JSON spelling, so these values are set in memory instead of being
  // parsed.
  Json huge = Json::object();
  huge["rvn"] = std::numeric_limits<double>::infinity();
  EXPECT_EQ(zibo_agent::public_projection(huge, "rvn.example").dump(), R"({"status":"no_data"})");
  // Every ordering comparison with NaN is false, so a test for less than zero would not stop it;
  // finiteness needs its own check.
  huge["rvn"] = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(zibo_agent::public_projection(huge, "rvn.example").dump(), R"({"status":"no_data"})");
}

}  // namespace
