// The receipt memory behind deposit notices: which node answers count, which
// rows are receive outputs, and what is remembered.
#include <string>

#include <gtest/gtest.h>

#include "assistant/zibo_notices.h"
#include "common/json.h"

namespace {

using zibo_companion::Receipts;

// The output number is taken as Json, not as an integer, so that tests can pass fractions, texts
// and values out of range.
Json receive(const std::string& txid, Json vout = 0, std::int64_t time = 1000) {
  return Json{{"category", "receive"}, {"txid", txid}, {"vout", std::move(vout)}, {"time", time}};
}

// Txids depend on the index alone, so overlapping ranges repeat rows: rows(0, 11) is rows(0, 10)
// plus the one new tx10.
Json rows(int from, int count, std::int64_t time = 1000) {
  Json out = Json::array();
  for (int i = from; i < from + count; ++i) out.push_back(receive("tx" + std::to_string(i), 0, time));
  return out;
}

Json since(Json coins, Json assets = Json::array()) {
  return Json{{"transactions", std::move(coins)}, {"asset_transactions", std::move(assets)}, {"lastblock", "00"}};
}

TEST(CompanionReceipts, the_first_answer_of_each_method_only_fills_the_memory) {
  Receipts r;
  // False means nothing to announce. Without this silent first round, old receipts would all be
  // announced as new.
  EXPECT_FALSE(r.take("listtransactions", rows(0, 10)));
  EXPECT_EQ(r.size(), 10u);
  EXPECT_TRUE(r.take("listtransactions", rows(0, 11)));
  EXPECT_FALSE(r.take("listtransactions", rows(0, 11))) << "the same rows again";
  // The other method primes on its own, even with rows never seen.
  EXPECT_FALSE(r.take("listsinceblock", since(rows(100, 1))));
  EXPECT_TRUE(r.take("listsinceblock", since(rows(101, 1))));
}

TEST(CompanionReceipts, other_methods_and_shapes_are_passed_by) {
  Receipts r;
  // Each method is asked twice, the second time with one more row; if it were tracked, the second
  // call would answer true.
  for (const char* method : {"getbalance", "gettransaction", "ListTransactions", ""}) {
    EXPECT_FALSE(r.take(method, rows(0, 3)));
    EXPECT_FALSE(r.take(method, rows(0, 4)));
  }
  EXPECT_EQ(r.size(), 0u);
  // The two methods have different shapes, a bare array and an object holding two lists; each is
  // refused in the other's shape.
  EXPECT_FALSE(r.take("listtransactions", Json{{"transactions", rows(0, 2)}}));
  EXPECT_FALSE(r.take("listsinceblock", rows(0, 2)));
  EXPECT_FALSE(r.take("listsinceblock", Json(nullptr)));
  EXPECT_EQ(r.size(), 0u);
  // Answers of the wrong shape still count as the method's first.
  EXPECT_TRUE(r.take("listsinceblock", Json{{"transactions", 5}, {"asset_transactions", rows(0, 1)}}));
  EXPECT_EQ(r.size(), 1u);
}

TEST(CompanionReceipts, only_receive_rows_with_a_short_text_txid_count) {
  const struct {
    const char* what;
    Json row;
    bool counted;
  } cases[] = {
      {"receive", receive("ab"), true},
      {"send", Json{{"category", "send"}, {"txid", "ab"}, {"vout", 0}}, false},
      {"generate", Json{{"category", "generate"}, {"txid", "ab"}, {"vout", 0}}, false},
      {"category in capitals", Json{{"category", "Receive"}, {"txid", "ab"}}, false},
      {"no category", Json{{"txid", "ab"}}, false},
      {"txid of 128 bytes", receive(std::string(128, 'a')), true},
      {"txid of 129 bytes", receive(std::string(129, 'a')), false},
      {"numeric txid", Json{{"category", "receive"}, {"txid", 12}}, false},
      {"no txid", Json{{"category", "receive"}}, false},
      {"not an object", Json("receive"), false},
  };
  for (const auto& c : cases) {
    Receipts r;
    // An empty answer uses up the silent first round, so the next result depends on the row alone.
    ASSERT_FALSE(r.take("listtransactions", Json::array()));
    EXPECT_EQ(r.take("listtransactions", Json::array({c.row})), c.counted) << c.what;
  }
}

TEST(CompanionReceipts, outputs_are_told_apart_by_their_number) {
  Receipts r;
  // The key is the txid together with the output number. Output 0 is remembered here, so whatever
  // falls back to 0 answers false: fractions, texts, a missing number, and 18446744073709551615,
  // which exceeds the signed 64-bit range. -1 and 9223372036854775807 fit that range and stay
  // distinct.
  r.take("listtransactions", Json::array({receive("ab", 0)}));
  EXPECT_FALSE(r.take("listtransactions", Json::array({receive("ab", 1.5)}))) << "1.5 counts as output 0";
  EXPECT_FALSE(r.take("listtransactions", Json::array({receive("ab", "1")}))) << "a text counts as output 0";
  EXPECT_FALSE(r.take("listtransactions", Json::array({Json{{"category", "receive"}, {"txid", "ab"}}})));
  EXPECT_FALSE(r.take("listtransactions", Json::array({receive("ab", 18446744073709551615ull)})));
  EXPECT_TRUE(r.take("listtransactions", Json::array({receive("ab", 1)})));
  EXPECT_TRUE(r.take("listtransactions", Json::array({receive("ab", -1)})));
  EXPECT_TRUE(r.take("listtransactions", Json::array({receive("ab", 9223372036854775807ll)})));
}

TEST(CompanionReceipts, a_new_receipt_among_only_asset_rows_is_noticed) {
  Receipts r;
  r.take("listsinceblock", since(rows(0, 2)));
  EXPECT_TRUE(r.take("listsinceblock", since(rows(0, 2), Json::array({receive("asset1")}))));
}

TEST(CompanionReceipts, the_oldest_keys_are_forgotten_past_2048) {
  Receipts r;
  // Three answers, because a single one adds at most 1024 keys. Together they bring 2100, so the
  // oldest 2100 - 2048 = 52 go, tx0 to tx51, and tx52 is the oldest one left.
  r.take("listtransactions", rows(0, 1000));
  r.take("listtransactions", rows(1000, 1000));
  r.take("listtransactions", rows(2000, 100));
  EXPECT_EQ(r.size(), 2048u);
  EXPECT_FALSE(r.take("listtransactions", rows(52, 1))) << "still remembered";
  EXPECT_TRUE(r.take("listtransactions", rows(0, 1))) << "forgotten, so noticed again";
  // Taking tx0 in again pushes another key out, so the size holds at the limit.
  EXPECT_EQ(r.size(), 2048u);
}

TEST(CompanionReceipts, long_transaction_lists_are_read_from_their_newest_end) {
  // The node lists oldest first; a receipt at the end of 1,500 rows is new.
  Receipts r;
  // The last 1024 rows are read, tx476 to tx1499. The next answer is read from tx477 to tx1500,
  // where only tx1500 is unknown; reading from the front would stop at tx1023 and miss it.
  r.take("listtransactions", rows(0, 1500));
  EXPECT_EQ(r.size(), 1024u) << "one answer's share";
  Json more = rows(0, 1501);
  EXPECT_TRUE(r.take("listtransactions", more));
  EXPECT_FALSE(r.take("listtransactions", more));
}

TEST(CompanionReceipts, long_since_block_answers_are_read_by_time) {
  // Rows in no useful order: the newest by time are read, ties to the later row.
  Receipts r;
  Json coins = rows(0, 1500, 1000);
  r.take("listsinceblock", since(coins));
  Json later = coins;
  // The new row goes to the front on purpose: reading the last 1024 by position would miss it,
  // while its time of 2000 puts it ahead of the rows at 1000.
  later.insert(later.begin(), receive("newcoin", 0, 2000));
  EXPECT_TRUE(r.take("listsinceblock", since(later)));

  // All 1201 asset rows share one second, more than the 1024 that are read, so time alone cannot
  // choose. If ties went to the earlier row, the one appended next would be left out and never
  // noticed.
  Json assets = rows(5000, 1200, 3000);
  assets.push_back(receive("newasset", 0, 3000));
  r.take("listsinceblock", since(coins, assets));
  Json again = assets;
  again.push_back(receive("newest", 0, 3000));
  EXPECT_TRUE(r.take("listsinceblock", since(coins, again))) << "same second: the later listed wins";
}

}  // namespace
