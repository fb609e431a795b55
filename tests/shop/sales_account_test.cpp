// The sales account: its secret holders, the balance of its receive
// addresses, the reveal of its extended public key, and the node path that
// carries the wallet's secrets.
#include <chrono>
#include <cstdint>
#include <deque>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/json.h"
#include "node/vezav.h"
#include "shell/rt.h"
#include "shop/sales_account.h"
#include "support/command.h"
#include "support/oracle.h"
#include "support/standin.h"
#include "support/testing.h"
#include "wallet/identity.h"
#include "wallet/send.h"

namespace {

using namespace std::chrono_literals;
using testing_support::command;
using testing_support::kLegalWords;

// Ends by telling the user that a failed check is not a balance of 0, so no failure may be
// answered with a zero sum. The tests below expect this one text whatever went wrong.
constexpr std::string_view kBalanceText =
    "금액을 확인하지 못했어요. 메인넷 동기화와 주소 색인을 확인해 주세요. 확인 실패는 잔액 0이 아니에요.";
// The one answer for a failed reveal. It does not tell a wrong pass phrase from a missing word
// list or a node that refuses.
constexpr std::string_view kRevealText =
    "판매 계정을 열지 못했어요. 암호가 설정된 12단어 지갑과 노드 상태를 확인해 주세요.";
// The text of the secret node path, one level below the reveal. A reveal that meets it answers
// with kRevealText instead.
constexpr std::string_view kSecretText = "판매 계정 인증 실패";
constexpr const char* kSalesPass = "sales pass phrase";

// Reads through a pointer taken before the wipe, so the caller must be sure that the buffer still
// belongs to a living object.
bool all_zero(const char* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    if (p[i] != 0) return false;
  return true;
}

// ---------------------------------------------------------------------------
// The holders.

TEST(SalesHolders, a_text_zeroes_its_bytes_and_empties_when_wiped_or_moved_from) {
  const std::string secret(64, 'p');  // longer than a short text kept inside the object
  // Built from a copy, so that secret stays intact for the comparison before the wipe.
  sales_account::Text text{std::string(secret)};
  const char* bytes = text.view().data();
  const std::size_t n = text.view().size();
  ASSERT_EQ(text.view(), secret);
  text.wipe();
  EXPECT_TRUE(text.empty());
  // The buffer is still the text's own (emptying keeps it): its bytes are zero.
  EXPECT_TRUE(all_zero(bytes, n));

  // Two characters usually fit inside the string object itself. A move then copies them instead of
  // handing over a buffer, and without an extra step the source would keep its bytes. The pointer
  // stays usable because short_one lives to the end of the test.
  sales_account::Text short_one{std::string("pw")};
  const char* inside = short_one.view().data();
  sales_account::Text taken = std::move(short_one);
  EXPECT_EQ(taken.view(), "pw");
  EXPECT_TRUE(short_one.empty());  // NOLINT(bugprone-use-after-move): the moved-from state is the point
  EXPECT_TRUE(all_zero(inside, 2));
}

TEST(SalesHolders, a_secret_json_zeroes_every_text_inside_and_keeps_keys_numbers_and_shape) {
  Json value = {{"word_list", std::string(80, 'w')},
                {"a", Json::array({std::string(40, 'x'), Json{{"inner", std::string(40, 'y')}}})},
                {"n", 5},
                {"flag", true}};
  sales_account::SecretJson held(std::move(value));
  // A reference into the JSON tree, not a copy: the pointer taken from it must be to the very
  // bytes that wipe has to clear.
  const auto& words = held.value()["word_list"].get_ref<const std::string&>();
  const char* bytes = words.data();
  // A text inside an object inside an array, which is reached only if the wipe goes down through
  // both kinds of container.
  const auto& inner = held.value()["a"][1]["inner"].get_ref<const std::string&>();
  const char* inner_bytes = inner.data();

  held.wipe();
  // Texts become "" and not null, and the number and the flag keep their values. Keys stay
  // readable, so a secret must never be used as a key.
  EXPECT_EQ(held.value(), (Json{{"word_list", ""}, {"a", Json::array({"", Json{{"inner", ""}}})}, {"n", 5}, {"flag", true}}));
  EXPECT_TRUE(all_zero(bytes, 80));
  EXPECT_TRUE(all_zero(inner_bytes, 40));
}

// ---------------------------------------------------------------------------
// A node seam that answers from a script and records every call.

struct ScriptedRpc final : sales_account::SalesRpc {
  // One queue for each method, so answers to different methods can be scripted in any order, while
  // answers to the same method come out in the order they were added.
  std::map<std::string, std::deque<Result<Json>>> answers;  // unscripted calls answer null
  std::vector<std::pair<std::string, Json>> calls;

  void answer(const std::string& method, Result<Json> r) { answers[method].push_back(std::move(r)); }

  // The call is recorded before its answer is looked up, so a call that is scripted to fail is
  // counted too.
  rt::Task<Result<Json>> call(std::string method, Json params) override {
    calls.emplace_back(method, params);
    // Looking up an unknown method creates an empty queue, which leads to the null answer. The
    // same happens once a queue has run out: a method scripted with one failure answers null from
    // its second call on.
    auto& queue = answers[method];
    if (queue.empty()) co_return Json(nullptr);
    // Moved out before pop_front, which destroys the element at the front.
    Result<Json> r = std::move(queue.front());
    queue.pop_front();
    co_return r;
  }

  std::vector<std::string> methods() const {
    std::vector<std::string> out;
    for (const auto& c : calls)
      out.push_back(c.first);
    return out;
  }
};

// ---------------------------------------------------------------------------
// Balance.

const std::string kTip(64, 'a');

// The state in which a balance may be read: main chain, initial download finished, as many blocks
// as headers, and a 64-character tip hash. Tests change one value at a time.
Json synced_info() {
  return {{"chain", "main"}, {"initialblockdownload", false}, {"blocks", 1000}, {"headers", 1000}, {"bestblockhash", kTip}};
}

// A well-formed address of `length` characters, distinct for each i.
std::string address(int i, std::size_t length = 34) {
  // The padding shrinks as the number gets longer, so the length stays exact: address(7) is R, 32
  // times b and 7, which makes 34; address(99, 35) is R, 32 times b and 99, which makes 35.
  std::string digits = std::to_string(i);
  return "R" + std::string(length - 1 - digits.size(), 'b') + digits;
}

std::vector<std::string> addresses(int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i)
    out.push_back(address(i));
  return out;
}

// Runs the coroutine to its end on this thread, so rpc and its recorded calls can be read as soon
// as this returns.
Result<Json> balance(ScriptedRpc& rpc, std::vector<std::string> list) {
  return rt::block(sales_account::balance_with(rpc, std::move(list)));
}

struct ListCase {
  const char* name;
  std::vector<std::string> list;
};

TEST(SalesBalance, refuses_a_malformed_address_list_before_asking_the_node) {
  // The sizes lie just outside the limits: 101 addresses where 100 pass, and 25 and 36 characters
  // where 26 and 35 pass in the next test. The two cases with a bad character keep the right
  // length, 34 bytes, so the character itself must be what is refused; é takes two bytes, hence 31
  // times b instead of 32.
  const std::vector<ListCase> cases = {
      {"empty", {}},
      {"101 addresses", addresses(101)},
      {"one address twice", {address(1), address(2), address(1)}},
      {"25 characters", {address(1, 25)}},
      {"36 characters", {address(1, 36)}},
      {"lower-case r", {"r" + address(1).substr(1)}},
      {"an underscore", {"R" + std::string(32, 'b') + "_"}},
      {"a non-ASCII letter", {"R" + std::string(31, 'b') + "é"}},
  };
  for (const auto& c : cases) {
    ScriptedRpc rpc;
    // The node would answer well, so the failure can come only from the list. The empty call
    // record then shows that the list was checked first.
    rpc.answer("getblockchaininfo", synced_info());
    const auto r = balance(rpc, c.list);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), kBalanceText) << c.name;
    EXPECT_TRUE(rpc.calls.empty()) << c.name;
  }
}

TEST(SalesBalance, sums_100_addresses_in_three_calls_and_answers_the_sum_as_text) {
  ScriptedRpc rpc;
  rpc.answer("getblockchaininfo", synced_info());
  // "received" is larger on purpose: it counts everything that ever came in, and the answer must
  // be taken from "balance".
  rpc.answer("getaddressbalance", Json{{"balance", 123456789}, {"received", 999999999}});
  rpc.answer("getbestblockhash", kTip);
  // 98 addresses of the usual length and one at each end of the allowed range, 26 and 35
  // characters, make exactly 100, the largest list accepted.
  auto list = addresses(98);
  list.push_back(address(98, 26));
  list.push_back(address(99, 35));
  const auto r = balance(rpc, list);
  ASSERT_TRUE(r) << r.error();
  // The sum is given as text because it can reach 2100000000000000000, far above 2^53 (about 9 ×
  // 10^15), where a reader that keeps numbers as doubles starts to lose single satoshis.
  EXPECT_EQ(r->dump(), R"({"confirmedSats":"123456789","checked":100})");
  EXPECT_EQ(rpc.methods(), (std::vector<std::string>{"getblockchaininfo", "getaddressbalance", "getbestblockhash"}));
  EXPECT_EQ(rpc.calls[0].second, Json::array());
  // The whole list goes into one request, in the order given, instead of one request for each
  // address.
  EXPECT_EQ(rpc.calls[1].second, Json::array({Json{{"addresses", list}}}));
  EXPECT_EQ(rpc.calls[2].second, Json::array());
}

// One scripted answer for each of the three node calls, and the sum expected from them. An empty
// sats means that the answers must be refused.
struct NodeCase {
  const char* name;
  Json info;
  Json balance;
  Json best;
  std::optional<std::string> sats;  // the answer, or none for the failure text
};

TEST(SalesBalance, reads_the_sum_only_from_a_synced_main_chain_that_kept_its_tip) {
  // Changes one value of the synced state and leaves the others good, so the refusal belongs to
  // that value.
  auto info_with = [](const char* key, Json v) {
    Json i = synced_info();
    i[key] = std::move(v);
    return i;
  };
  auto bal = [](Json v) { return Json{{"balance", std::move(v)}}; };
  // The sum is accepted from 0 up to 2100000000000000000 and refused one above. For the short tip
  // hash both answers carry the same 63 characters, so it is the length that is refused and not a
  // change of tip. For the new block both hashes are well formed and just differ: the sum may then
  // belong to neither tip.
  const std::vector<NodeCase> cases = {
      {"a zero balance", synced_info(), bal(0), kTip, "0"},
      {"the most there can be", synced_info(), bal(2'100'000'000'000'000'000ULL), kTip, "2100000000000000000"},
      {"one satoshi more", synced_info(), bal(2'100'000'000'000'000'001ULL), kTip, std::nullopt},
      {"a negative balance", synced_info(), bal(-1), kTip, std::nullopt},
      {"a fractional balance", synced_info(), bal(1.5), kTip, std::nullopt},
      {"a balance as text", synced_info(), bal("5"), kTip, std::nullopt},
      {"no balance", synced_info(), Json::object(), kTip, std::nullopt},
      {"initial block download", info_with("initialblockdownload", true), bal(1), kTip, std::nullopt},
      {"a test chain", info_with("chain", "test"), bal(1), kTip, std::nullopt},
      {"blocks behind headers", info_with("headers", 1001), bal(1), kTip, std::nullopt},
      {"negative blocks", info_with("blocks", -1), bal(1), kTip, std::nullopt},
      {"a short tip hash", info_with("bestblockhash", std::string(63, 'a')), bal(1), std::string(63, 'a'), std::nullopt},
      {"a new block meanwhile", synced_info(), bal(1), std::string(64, 'c'), std::nullopt},
      {"a tip that is not text", synced_info(), bal(1), 7, std::nullopt},
  };
  for (const auto& c : cases) {
    ScriptedRpc rpc;
    rpc.answer("getblockchaininfo", c.info);
    rpc.answer("getaddressbalance", c.balance);
    rpc.answer("getbestblockhash", c.best);
    const auto r = balance(rpc, addresses(3));
    if (c.sats) {
      ASSERT_TRUE(r) << c.name << ": " << r.error();
      // The count is the number of addresses asked for, three in this test, and not a number
      // reported by the node.
      EXPECT_EQ(*r, (Json{{"confirmedSats", *c.sats}, {"checked", 3}})) << c.name;
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error(), kBalanceText) << c.name;
    }
  }
}

TEST(SalesBalance, a_failed_node_call_at_any_step_gives_the_failure_text) {
  for (const char* failing : {"getblockchaininfo", "getaddressbalance", "getbestblockhash"}) {
    ScriptedRpc rpc;
    // The failure goes into its queue ahead of the good answer added below, so the first call of
    // that method fails. The good answer behind it would serve a second attempt, so a retry would
    // succeed and break the expectation.
    for (const char* m : {"getblockchaininfo", "getaddressbalance", "getbestblockhash"}) {
      if (std::string_view(m) == failing) rpc.answer(m, fail("노드에 닿지 못했습니다"));
    }
    rpc.answer("getblockchaininfo", synced_info());
    rpc.answer("getaddressbalance", Json{{"balance", 1}});
    rpc.answer("getbestblockhash", kTip);
    const auto r = balance(rpc, addresses(2));
    ASSERT_FALSE(r) << failing;
    EXPECT_EQ(r.error(), kBalanceText) << failing;
  }
}

// ---------------------------------------------------------------------------
// Key derivation, against an independent implementation.

Json oracle_keys(const std::string& words, const std::string& passphrase, const Json& accounts,
                 const Json& indexes = Json::array()) {
  // The result lists "xpubs" in the order of the accounts asked for, and "addresses" as one list
  // for each account, in the order of the indexes. Tests therefore pick by position in the
  // request, not by account number.
  return oracle::run("xpub.mjs",
                     {{"words", words}, {"passphrase", passphrase}, {"accounts", accounts}, {"indexes", indexes}});
}

TEST(SalesKey, matches_the_oracle_for_several_accounts_with_and_without_the_words_pass_phrase) {
  // Covers both ends of the range: 0, and 2147483647, the largest value an std::int32_t can hold.
  // 100 is the account that the reveal uses by default in these tests.
  const Json accounts = {0, 1, 100, 2147483647};
  for (const std::string passphrase : {"", "TREZOR"}) {
    // The pass phrase here belongs to the twelve words and changes the seed. It is not the one
    // that unlocks the wallet.
    const auto seed = identity::seed_from_words(kLegalWords, passphrase);
    ASSERT_TRUE(seed);
    const Json expected = oracle_keys(kLegalWords, passphrase, accounts)["xpubs"];
    for (std::size_t i = 0; i < accounts.size(); ++i) {
      const auto key = sales_account::account_xpub_at(seed->span(), accounts[i].get<std::int32_t>());
      ASSERT_TRUE(key) << accounts[i];
      EXPECT_EQ(*key, expected[i].get<std::string>()) << "account " << accounts[i] << " pass '" << passphrase << "'";
      // The length and the first four letters are checked apart from the oracle, so a fault shared
      // by both sides in the outer form would still show.
      EXPECT_EQ(key->size(), 111u);
      EXPECT_EQ(key->substr(0, 4), "xpub");
    }
  }
}

TEST(SalesKey, refuses_a_negative_account) {
  const auto seed = identity::seed_from_words(kLegalWords, "");
  ASSERT_TRUE(seed);
  // A negative number gives no key at all. Converted to an unsigned index it would have named some
  // other account.
  EXPECT_EQ(sales_account::account_xpub_at(seed->span(), -1), std::nullopt);
}

// ---------------------------------------------------------------------------
// The reveal, over a scripted node.

Json words_answer(const std::string& passphrase = "") {
  // The "passphrase" key is left out when there is none, so tests with an empty one also cover an
  // answer without that key.
  Json a = {{"word_list", kLegalWords}};
  if (!passphrase.empty()) a["passphrase"] = passphrase;
  return a;
}

// The pass phrase is moved into a Text, the holder that zeroes its bytes, and is handed over to
// the reveal.
Result<std::string> reveal(ScriptedRpc& rpc, std::string passphrase, std::int32_t account = 100) {
  return rt::block(sales_account::reveal_account_with(rpc, sales_account::Text(std::move(passphrase)), account));
}

// The full course of a reveal that gets as far as asking for the words. Tests also use the
// positions: 2 is the unlock, 3 reads the words, and 4 is the last lock.
const std::vector<std::string> kRevealCalls = {"getwalletinfo", "walletlock", "walletpassphrase", "getmywords",
                                               "walletlock"};

TEST(SalesReveal, locks_opens_for_20_seconds_reads_the_words_and_locks_again_in_this_order) {
  ScriptedRpc rpc;
  // The wallet counts as open here, and the reveal still locks it first, so that its own 20
  // seconds replace whatever unlock time was left.
  rpc.answer("getwalletinfo", Json{{"unlocked_until", 1900000000}});  // open before: locked all the same
  rpc.answer("getmywords", words_answer("TREZOR"));
  const auto r = reveal(rpc, kSalesPass);
  ASSERT_TRUE(r) << r.error();
  // Compared with the key derived using the pass phrase from the wallet's answer; if it were
  // dropped, the words would still give a valid but different key.
  EXPECT_EQ(*r, oracle_keys(kLegalWords, "TREZOR", {100})["xpubs"][0].get<std::string>());
  EXPECT_EQ(rpc.methods(), kRevealCalls);
  EXPECT_EQ(rpc.calls[2].second, Json::array({kSalesPass, 20}));
  // All calls but the unlock go out with an empty list, so the pass phrase appears in one request
  // and no other.
  for (std::size_t i : {0u, 1u, 3u, 4u})
    EXPECT_EQ(rpc.calls[i].second, Json::array()) << rpc.calls[i].first;
}

// The wallet state, the pass phrase typed, further scripted answers, and the exact calls that may
// be made before the reveal gives up.
struct RevealCase {
  const char* name;
  Json info;
  std::string passphrase;
  std::vector<std::pair<std::string, Result<Json>>> answers;
  std::vector<std::string> calls;
};

TEST(SalesReveal, every_failure_gives_the_one_text_and_a_started_reveal_always_locks_again) {
  // An encrypted wallet reports unlocked_until, with 0 for locked. A wallet that lacks the key is
  // not encrypted, which the first case uses.
  const Json locked = {{"unlocked_until", 0}};
  // The call lists show where each failure stops. Before the first lock nothing was opened, so
  // nothing is locked. A failed first lock ends the reveal without sending the pass phrase. Once
  // the unlock has been tried, a last walletlock follows, even when the unlock itself failed. In
  // the final case walletlock succeeds once and then fails: the key was made but is held back,
  // because the wallet may still be open.
  const std::vector<RevealCase> cases = {
      {"an unencrypted wallet", Json{{"walletversion", 169900}}, kSalesPass, {}, {"getwalletinfo"}},
      {"a fractional unlock time", Json{{"unlocked_until", 1.5}}, kSalesPass, {}, {"getwalletinfo"}},
      {"an empty pass phrase", locked, "", {}, {"getwalletinfo"}},
      {"a failed first lock", locked, kSalesPass, {{"walletlock", fail("walletlock: refused")}}, {"getwalletinfo", "walletlock"}},
      {"a wrong pass phrase",
       locked,
       kSalesPass,
       {{"walletpassphrase", fail(std::string(kSecretText))}},
       {"getwalletinfo", "walletlock", "walletpassphrase", "walletlock"}},
      {"a wallet without words", locked, kSalesPass, {{"getmywords", fail(std::string(kSecretText))}}, kRevealCalls},
      {"words that are not a text", locked, kSalesPass, {{"getmywords", Json{{"word_list", 12}}}}, kRevealCalls},
      {"words with a bad checksum",
       locked,
       kSalesPass,
       {{"getmywords", Json{{"word_list", "legal winner thank year wave sausage worth useful legal winner thank thank"}}}},
       kRevealCalls},
      {"a non-ASCII pass phrase of the words", locked, kSalesPass, {{"getmywords", words_answer("pässword")}}, kRevealCalls},
      {"a failed last lock after the key was made",
       locked,
       kSalesPass,
       {{"getmywords", words_answer()}, {"walletlock", Json(nullptr)}, {"walletlock", fail("walletlock: refused")}},
       kRevealCalls},
  };
  for (const auto& c : cases) {
    ScriptedRpc rpc;
    rpc.answer("getwalletinfo", c.info);
    // Added in order, which matters where the same method appears twice: the first entry answers
    // the first lock, the second the last one.
    for (const auto& [m, a] : c.answers)
      rpc.answer(m, a);
    const auto r = reveal(rpc, c.passphrase);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), kRevealText) << c.name;
    EXPECT_EQ(rpc.methods(), c.calls) << c.name;
  }
}

TEST(SalesReveal, a_negative_account_is_refused_without_a_node_call) {
  ScriptedRpc rpc;
  const auto r = reveal(rpc, kSalesPass, -1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kRevealText);
  // The account is checked ahead of everything else, so a bad number does not even close a wallet
  // that is open.
  EXPECT_TRUE(rpc.calls.empty());
}

// ---------------------------------------------------------------------------
// Against the stand-in node, through the desk's commands.

class SalesIntegration : public ::testing::Test {
 protected:
  void SetUp() override {
    // These limits hold for the whole process and are put back in TearDown. A full minute keeps a
    // slow machine from ending a call that the test means to succeed.
    vezav::set_limits_for_tests({.moving = 60s, .other = 60s});
    node_.point_program_here(app_);
    set({{"blocks", 300}});
  }
  void TearDown() override { vezav::set_limits_for_tests({}); }

  void set(Json values) { node_.rpc("standin_set", Json::array({std::move(values)})); }
  // The wallet of the words, encrypted with kSalesPass and locked.
  void wallet_of(const std::string& passphrase) {
    // The words go in first, then the encryption, and the record of requests is cleared last, so a
    // test sees just the calls made after this setup.
    node_.rpc("standin_wallet", Json::array({{{"words", kLegalWords}, {"passphrase", passphrase}}}));
    set({{"encrypted", true}, {"passphrase", kSalesPass}});
    node_.rpc("standin_requests_clear");
  }
  // An unencrypted wallet has no unlocked_until; the fallback -1 then counts as not locked. Asking
  // is itself a getwalletinfo request that the node records, so tests compare methods() before
  // calling this, or clear the record afterwards.
  bool locked() { return node_.rpc("getwalletinfo").value("unlocked_until", -1) == 0; }
  // The node requests since the last clear (test controls left out).
  std::vector<Json> requests() {
    std::vector<Json> out;
    for (const auto& r : node_.rpc("standin_requests")) {
      // rfind with position 0 matches just at the start of the name, so this drops methods that
      // begin with "standin_" and keeps a name that merely contains it.
      if (r["method"].get<std::string>().rfind("standin_", 0) != 0) out.push_back(r);
    }
    return out;
  }
  std::vector<std::string> methods() {
    std::vector<std::string> out;
    for (const auto& r : requests())
      out.push_back(r["method"]);
    return out;
  }

  // Declared ahead of the others because app_ and the environment guard are built from it, and so
  // that the directory outlives both them and the node.
  testing_support::TempDir tmp_;
  std::filesystem::path app_ = tmp_ / "app";
  testing_support::EnvGuard home_{"ZULTO_VEZAV_HOME", app_.string()};
  // The balance is read through getaddressbalance, which a node can answer only with its address
  // index switched on.
  standin::Node node_{standin::Node::Options{.addressindex = true}};
};

TEST_F(SalesIntegration, the_reveal_matches_the_oracle_and_sends_its_secrets_on_their_own_path) {
  // Both rounds run on the same node; wallet_of replaces the wallet and clears the record, so the
  // second round does not see the requests of the first.
  for (const std::string words_pass : {"", "TREZOR"}) {
    wallet_of(words_pass);
    const auto r = command("sales_account_reveal", {{"passphrase", kSalesPass}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, oracle_keys(kLegalWords, words_pass, {100})["xpubs"][0]) << "pass '" << words_pass << "'";
    EXPECT_EQ(methods(), kRevealCalls);
    const auto reqs = requests();
    EXPECT_EQ(reqs[2]["params"], Json::array({kSalesPass, 20}));
    // Positions 2 and 3 are walletpassphrase, which carries the pass phrase out, and getmywords,
    // which brings the words back. The id "sales" marks requests sent on the secret path.
    for (std::size_t i : {2u, 3u}) {
      EXPECT_EQ(reqs[i]["id"], "sales") << reqs[i]["method"];
      EXPECT_EQ(reqs[i]["jsonrpc"], "1.0");
    }
    EXPECT_TRUE(locked());
  }
}

TEST_F(SalesIntegration, the_key_of_account_0_matches_the_oracle) {
  wallet_of("");
  // The same steps as the command, but over the real node seam directly, which allows an account
  // other than 100 to be asked for.
  sales_account::NativeRpc rpc;
  const auto r = rt::block(sales_account::reveal_account_with(rpc, sales_account::Text(kSalesPass), 0));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, oracle_keys(kLegalWords, "", {0})["xpubs"][0].get<std::string>());
}

TEST_F(SalesIntegration, a_wallet_open_before_is_locked_after_and_a_wrong_pass_phrase_leaves_it_locked) {
  wallet_of("");
  // Opened for 600 seconds, far longer than the test needs, so a locked wallet afterwards is the
  // work of the reveal and not of the time running out.
  node_.rpc("walletpassphrase", Json::array({kSalesPass, 600}));
  ASSERT_FALSE(locked());
  ASSERT_TRUE(command("sales_account_reveal", {{"passphrase", kSalesPass}}));
  EXPECT_TRUE(locked());

  node_.rpc("walletpassphrase", Json::array({kSalesPass, 600}));
  node_.rpc("standin_requests_clear");
  const auto r = command("sales_account_reveal", {{"passphrase", "not the pass phrase"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kRevealText);
  // getmywords is missing: after a refused unlock the words are not asked for, but the last lock
  // still goes out. The wallet had been open before, and the first lock alone already ended that.
  EXPECT_EQ(methods(), (std::vector<std::string>{"getwalletinfo", "walletlock", "walletpassphrase", "walletlock"}));
  EXPECT_TRUE(locked());
}

TEST_F(SalesIntegration, the_balance_sums_the_accounts_first_100_receive_addresses) {
  wallet_of("");
  Json indexes = Json::array();
  for (int i = 0; i < 100; ++i)
    indexes.push_back(i);
  // Account 100 is the only one asked for, so its addresses are at position 0, with indexes 0 to
  // 99 in order.
  const Json list = oracle_keys(kLegalWords, "", {100}, indexes)["addresses"][0];
  auto pay = [&](const std::string& to, double amount) {
    node_.rpc("standin_pay", Json::array({{{"address", to}, {"amount", amount}, {"confirmations", 1}}}));
  };
  // Pays the first, the last and one address in between, so a list cut short at either end would
  // give a smaller sum: 1.5 + 2 + 0.25 = 3.75 coins, or 375000000 satoshis.
  pay(list[0], 1.5);
  pay(list[99], 2);
  pay(list[40], 0.25);
  node_.rpc("standin_requests_clear");

  const auto r = command("sales_account_balance", {{"addresses", list}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, (Json{{"confirmedSats", "375000000"}, {"checked", 100}}));
  EXPECT_EQ(methods(), (std::vector<std::string>{"getblockchaininfo", "getaddressbalance", "getbestblockhash"}));
  EXPECT_EQ(requests()[1]["params"], Json::array({Json{{"addresses", list}}}));
}

TEST_F(SalesIntegration, secret_calls_fail_with_one_text_on_a_cookie_without_colon_a_node_error_or_another_method) {
  wallet_of("");
  // Another method is refused here, before it could reach the node.
  auto r = rt::block(vezav::sales_secret_rpc::call("getbalance", Json::array()));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kSecretText);

  // The node's error answer (a wrong pass phrase).
  r = rt::block(vezav::sales_secret_rpc::call("walletpassphrase", Json::array({"wrong", 20})));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kSecretText);
  EXPECT_EQ(methods(), std::vector<std::string>{"walletpassphrase"});

  // Credentials that cannot be split: nothing is sent at all.
  node_.rpc("standin_requests_clear");
  // A node cookie has the form user:password. Without the colon there is no way to tell the two
  // apart, so the call must fail before it sends anything.
  testing_support::write_file(node_.datadir() / ".cookie", "no-colon-here");
  r = rt::block(vezav::sales_secret_rpc::call("getmywords", Json::array()));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kSecretText);
  EXPECT_TRUE(methods().empty());
}

TEST_F(SalesIntegration, a_secret_call_takes_no_place_among_the_gateways_calls_in_flight) {
  wallet_of("");
  // getmywords needs an open wallet, and the secret call below does not open it by itself.
  node_.rpc("walletpassphrase", Json::array({kSalesPass, 600}));
  node_.rpc("standin_hold", Json::array({{{"method", "getblockcount"}}}));
  // The gateway's four places, all taken by calls the node holds.
  std::vector<std::future<Result<Json>>> held;
  // Each call blocks its thread until the node answers, so every one of them needs a thread of its
  // own.
  for (int i = 0; i < 4; ++i)
    held.push_back(std::async(std::launch::async, [] { return rt::block(vezav::call_rpc("getblockcount", Json::array())); }));
  // Waits until the node really holds all four; merely starting the threads does not mean that the
  // places are taken. The deadline ends the loop in any case, and the ASSERT after it decides.
  for (auto deadline = std::chrono::steady_clock::now() + 60s;
       node_.rpc("standin_held").get<int>() < 4 && std::chrono::steady_clock::now() < deadline;)
    std::this_thread::sleep_for(10ms);
  ASSERT_EQ(node_.rpc("standin_held").get<int>(), 4);

  // If this call needed a place as well, it would have to wait for one of the held calls, and
  // those are released only further down.
  const auto words = rt::block(vezav::sales_secret_rpc::call("getmywords", Json::array()));
  ASSERT_TRUE(words) << words.error();
  EXPECT_EQ((*words)["word_list"], kLegalWords);
  // Answered while all four were still held.
  EXPECT_EQ(node_.rpc("standin_held").get<int>(), 4);

  // Must come before the futures are read: get() waits for the answer, and the node gives none
  // while the method is on hold.
  node_.rpc("standin_release", Json::array({{{"method", "getblockcount"}}}));
  for (auto& h : held)
    EXPECT_TRUE(h.get());
}

// ---------------------------------------------------------------------------
// The reveal and the other operations that open the wallet.

TEST_F(SalesIntegration, a_reveal_waits_for_an_operation_holding_the_wallet_open_instead_of_locking_under_it) {
  wallet_of("");
  node_.rpc("standin_hold", Json::array({{{"method", "getblockcount"}}}));
  // An operation opens the wallet and waits on its node call.
  auto first = std::async(std::launch::async, [] {
    // getblockcount is on hold at the node, so with_unlocked stays in the middle of its work with
    // the wallet open until the test releases it.
    sends::Operation op = [] { return vezav::call_rpc("getblockcount", Json::array()); };
    return rt::block(sends::with_unlocked(std::string(kSalesPass), std::move(op)));
  });
  for (auto deadline = std::chrono::steady_clock::now() + 60s;
       node_.rpc("standin_held").get<int>() == 0 && std::chrono::steady_clock::now() < deadline;)
    std::this_thread::sleep_for(10ms);
  ASSERT_EQ(node_.rpc("standin_held").get<int>(), 1);
  ASSERT_FALSE(locked());
  // Removes the operation's unlock and the getwalletinfo that locked() has just sent, so whatever
  // is recorded from here on comes from the reveal.
  node_.rpc("standin_requests_clear");

  auto revealed = std::async(std::launch::async, [] { return command("sales_account_reveal", {{"passphrase", kSalesPass}}); });
  // The reveal either waits for the operation or (the fault) goes ahead.
  for (auto deadline = std::chrono::steady_clock::now() + 60s;
       sends::alone_waiting() == 0 && revealed.wait_for(0s) != std::future_status::ready &&
       std::chrono::steady_clock::now() < deadline;)
    std::this_thread::sleep_for(10ms);
  // Being counted as waiting shows that the reveal has started and is held back. An empty request
  // list alone could also mean that its thread had not run yet.
  EXPECT_EQ(sends::alone_waiting(), 1);
  EXPECT_TRUE(methods().empty()) << "the reveal called the node while another operation held the wallet open";
  EXPECT_FALSE(locked());

  // Cleared before the release, not after it: the operation sends its last walletlock as soon as
  // it is let go, and a later clear could wipe out the very request that is checked below.
  node_.rpc("standin_requests_clear");
  node_.rpc("standin_release", Json::array({{{"method", "getblockcount"}}}));
  const auto op = first.get();
  ASSERT_TRUE(op) << op.error();
  const auto key = revealed.get();
  ASSERT_TRUE(key) << key.error();
  EXPECT_EQ(*key, oracle_keys(kLegalWords, "", {100})["xpubs"][0]);
  // The operation's own last lock, then the reveal's five calls.
  std::vector<std::string> expected = {"walletlock"};
  // The order is the proof: the operation closes the wallet itself, and only then does the reveal
  // begin with getwalletinfo. A reveal that overlapped would put its calls ahead of that
  // walletlock.
  expected.insert(expected.end(), kRevealCalls.begin(), kRevealCalls.end());
  EXPECT_EQ(methods(), expected);
  EXPECT_TRUE(locked());
  // Back to zero, so a finished reveal leaves no trace in the count that would make it look as if
  // it were still waiting.
  EXPECT_EQ(sends::alone_waiting(), 0);
}

TEST_F(SalesIntegration, an_operation_that_comes_during_a_reveal_opens_the_wallet_after_it) {
  wallet_of("");
  // Stops the reveal at its fourth call, when it has unlocked the wallet and not yet locked it
  // again. That is the moment at which another operation could do harm.
  node_.rpc("standin_hold", Json::array({{{"method", "getmywords"}}}));
  auto revealed = std::async(std::launch::async, [] { return command("sales_account_reveal", {{"passphrase", kSalesPass}}); });
  for (auto deadline = std::chrono::steady_clock::now() + 60s;
       node_.rpc("standin_held").get<int>() == 0 && std::chrono::steady_clock::now() < deadline;)
    std::this_thread::sleep_for(10ms);
  ASSERT_EQ(node_.rpc("standin_held").get<int>(), 1);

  auto second = std::async(std::launch::async, [] {
    // Uses getmywords because the node answers it only with an open wallet: success shows that the
    // operation had the wallet open for itself and was not cut off by the reveal's last lock.
    sends::Operation op = [] { return vezav::call_rpc("getmywords", Json::array()); };
    return rt::block(sends::with_unlocked(std::string(kSalesPass), std::move(op)));
  });
  node_.rpc("standin_release", Json::array({{{"method", "getmywords"}}}));
  ASSERT_TRUE(revealed.get());
  // The operation found the wallet as the reveal left it (locked), opened it
  // itself and could use it.
  const auto op = second.get();
  ASSERT_TRUE(op) << op.error();
  EXPECT_EQ((*op)["word_list"], kLegalWords);
  EXPECT_TRUE(locked());
  // Just the first five requests are compared. They must be the reveal's, with nothing of the
  // operation in between; what follows is the operation's own unlock, call and lock, and the
  // getwalletinfo sent by locked().
  const auto m = methods();
  // Needed before the comparison, since begin() + 5 would run past the end of a shorter list.
  ASSERT_GE(m.size(), kRevealCalls.size());
  EXPECT_EQ(std::vector<std::string>(m.begin(), m.begin() + 5), kRevealCalls);
}

}  // namespace
