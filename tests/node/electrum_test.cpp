/*
 * Checks the Electrum client from the bottom up: address decoding and script hashing first, then
 * the request and answer line, then the views and commands built on them. Expected addresses and
 * hashes come from an external script run through the oracle, so the code is not compared with
 * itself. The network tests start a local server double, point the client at it through the port
 * variable and set canned replies per method before calling. Time limits are process-wide state,
 * so a test that changes them has to put them back.
 */
#include "node/electrum.h"

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/hex.h"
#include "common/json.h"
#include "doubles/electrum_double.h"
#include "shell/lib.h"
#include "support/oracle.h"
#include "support/testing.h"

namespace {

using namespace std::chrono_literals;
using doubles::ElectrumDouble;
using doubles::ElectrumReply;
using testing_support::EnvGuard;

// Twenty bytes in hex, the length that the 0x14 push in both script templates below announces.
const std::string kHash = "8f1e2d3c4b5a69788796a5b4c3d2e1f00112233a";

// Addresses and script hashes as the independent packages make them.
struct Known {
  std::string key_hash_address;     // version 60, "R…"
  std::string script_hash_address;  // version 122, "r…"
  std::string key_hash_script_hash;
  std::string script_script_hash;
};

// The external script is run once, on first use, and its result kept for all later tests. 3c and
// 7a are the hex forms of the version bytes 60 and 122.
const Known& known() {
  static const Known k = [] {
    const std::string p2pkh = "76a914" + kHash + "88ac";
    const std::string p2sh = "a914" + kHash + "87";
    const Json a =
        oracle::run("address.mjs", {{"encode", {"3c" + kHash, "7a" + kHash}}, {"scripthash", {p2pkh, p2sh}}});
    return Known{a["encode"][0], a["encode"][1], a["scripthash"][0], a["scripthash"][1]};
  }();
  return k;
}

// Each payload is encoded by the oracle and must come back byte for byte. "0000ff" covers leading
// zero bytes, which Base58 writes as leading "1" characters and a plain number conversion would
// lose. Payloads of one and three bytes pass as well: the length is not checked at this level.
TEST(Electrum, base58check_matches_an_independent_decoder) {
  std::vector<std::string> payloads = {"3c" + kHash, "7a" + kHash, "6f" + kHash,
                                       "00" + kHash, "0000ff",     "01"};
  const Json encoded = oracle::run("address.mjs", {{"encode", payloads}});
  for (std::size_t i = 0; i < payloads.size(); ++i) {
    const std::string address = encoded["encode"][i];
    const auto got = electrum::base58check(address);
    ASSERT_TRUE(got) << address << ": " << got.error();
    EXPECT_EQ(hex::encode(*got), payloads[i]) << address;
  }
  // A Ravencoin key-hash address gives 21 bytes, the version byte first.
  const auto rvn = electrum::base58check(known().key_hash_address);
  ASSERT_TRUE(rvn);
  EXPECT_EQ(rvn->size(), 21u);
  EXPECT_EQ((*rvn)[0], 60);
}

// The three errors are told apart: a character outside the alphabet, too few bytes to hold a
// checksum and a payload, and a checksum that does not match.
TEST(Electrum, base58check_refuses_what_is_not_an_address) {
  std::string wrong_sum = known().key_hash_address;
  // Swaps the last character for another valid one, so nothing but the checksum can be wrong. The
  // oracle then confirms that this really is no address.
  wrong_sum.back() = wrong_sum.back() == 'z' ? 'y' : 'z';
  ASSERT_TRUE(oracle::run("address.mjs", {{"decode", {wrong_sum}}})["decode"][0].is_null());
  struct Case {
    std::string address;
    std::string_view text;
  } cases[] = {
      {"R0" + known().key_hash_address.substr(2), electrum::kBadCharacter},
      {"RO" + known().key_hash_address.substr(2), electrum::kBadCharacter},
      {"RI" + known().key_hash_address.substr(2), electrum::kBadCharacter},
      {"Rl" + known().key_hash_address.substr(2), electrum::kBadCharacter},
      {known().key_hash_address + " ", electrum::kBadCharacter},
      {"R\xC3\xA9" + known().key_hash_address.substr(2), electrum::kBadCharacter},
      {"", electrum::kTooShort},
      {"1111", electrum::kTooShort},
      {"2", electrum::kTooShort},
      {wrong_sum, electrum::kBadChecksum},
      {"Ravencoin", electrum::kBadChecksum},
  };
  for (const auto& c : cases) {
    const auto got = electrum::base58check(c.address);
    ASSERT_FALSE(got) << c.address;
    EXPECT_EQ(got.error(), c.text) << c.address;
  }
}

// The empty script has a hash like any other, and upper-case hex digits are accepted.
TEST(Electrum, scripthash_matches_an_independent_hash) {
  const std::vector<std::string> scripts = {"", "76a914" + kHash + "88ac", "A914" + kHash + "87", "00"};
  const Json want = oracle::run("address.mjs", {{"scripthash", scripts}});
  for (std::size_t i = 0; i < scripts.size(); ++i) {
    const auto got = electrum::scripthash(scripts[i]);
    ASSERT_TRUE(got) << scripts[i];
    EXPECT_EQ(*got, want["scripthash"][i]) << scripts[i];
  }
  EXPECT_EQ(electrum::scripthash("76zz").error(), electrum::kBadHexDigit);
  // A sign has to be refused explicitly, because common number parsers would accept "+a" as ten.
  EXPECT_EQ(electrum::scripthash("+a").error(), electrum::kBadHexDigit);
  EXPECT_EQ(electrum::scripthash("76a").error(), electrum::kOddHex);
}

// Amounts are in units of 1/100000000. An entry counts as coin when its name is RVN in any case,
// missing, or not a string: 1 + 0.5 + 0.25 + 0.25 = 2.0. The two SHOP/TICKET entries add up to
// 4.0, and a negative amount counts as 0 but still lists its asset.
TEST(Electrum, node_entries_are_summed_into_coins_and_assets) {
  const Json entries = Json::array({
      {{"assetName", "RVN"}, {"satoshis", 100000000}, {"txid", "a"}},
      {{"satoshis", 50000000}, {"txid", "b"}},
      {{"assetName", "SHOP/TICKET"}, {"satoshis", 200000000}},
      {{"assetName", "SHOP/TICKET"}, {"satoshis", 200000000}},
      {{"assetName", "rVn"}, {"satoshis", 25000000}},
      {{"assetName", 7}, {"satoshis", 25000000}},
      {{"assetName", "BADGE"}, {"satoshis", -5}},
      {{"assetName", "Zed"}, {"satoshis", 1}},
      {{"assetName", "apple"}, {"satoshis", 1}},
  });
  const Json out = electrum::node_address_view("RAddr", entries);
  EXPECT_EQ(out["rvn"], 2.0);
  // Assets are sorted by byte value, so the upper-case "Zed" comes before "apple".
  EXPECT_EQ(out["assets"].dump(), R"({"BADGE":0.0,"SHOP/TICKET":4.0,"Zed":1e-08,"apple":1e-08})");
  EXPECT_EQ(out["utxo"], entries);
  const std::vector<std::string> order = {"address", "rvn", "assets", "utxo", "source", "trusted"};
  std::vector<std::string> keys;
  for (auto it = out.begin(); it != out.end(); ++it)
    keys.push_back(it.key());
  EXPECT_EQ(keys, order);
  EXPECT_EQ(out["source"], electrum::kNodeSource);
  EXPECT_EQ(out["trusted"], true);

  // A node answer that is no list gives a complete view with empty members, not an error.
  const Json empty = electrum::node_address_view("RAddr", Json::object());
  EXPECT_EQ(empty["rvn"], 0.0);
  EXPECT_EQ(empty["assets"], Json::object());
  EXPECT_EQ(empty["utxo"], Json::array());
}

// Pins how each command is run and which arguments it requires; an empty key list means that it
// can be called without any.
TEST(Electrum, commands_are_registered_with_their_manifest_kinds) {
  lib::Table table;
  electrum::register_commands(table);
  struct Case {
    const char* name;
    lib::Kind kind;
    std::vector<std::string> keys;
  } cases[] = {
      {"wallet_view", lib::Kind::Sync, {"address"}},
      {"address_assets", lib::Kind::Sync, {"address"}},
      {"holds_asset", lib::Kind::Sync, {"address", "asset"}},
      {"electrum_status", lib::Kind::Sync, {}},
      {"chain_address", lib::Kind::Task, {"address"}},
      {"wallet_send_signed", lib::Kind::Task, {"hex"}},
  };
  for (const auto& c : cases) {
    const auto* entry = table.find(c.name);
    ASSERT_NE(entry, nullptr) << c.name;
    EXPECT_EQ(entry->kind, c.kind) << c.name;
    EXPECT_EQ(entry->keys, c.keys) << c.name;
  }
}

// The double is declared before the guard because the guard reads its port, and both exist before
// SetUp runs. Of the three limits, the second bounds a silence and the third the whole answer.
class ElectrumIntegration : public ::testing::Test {
 protected:
  void SetUp() override { electrum::set_limits_for_tests({2s, 2s, 10s}); }
  void TearDown() override { electrum::set_limits_for_tests({}); }

  ElectrumDouble server;
  EnvGuard port{"SABLEWICK_ELECTRUM_PORT", std::to_string(server.port())};
};

// The protocol ends a request with a line feed, so the JSON must stay on one line. The raw text is
// compared, which also fixes the member order and the absence of blanks.
TEST_F(ElectrumIntegration, sends_one_compact_request_line) {
  server.on("server.version", ElectrumReply::result({"ElectrumX 1.16", "1.4"}));
  const auto got = electrum::call("server.version", Json::array({"Sablewick Desktop", {"1.4", "1.4.2"}}));
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, Json::array({"ElectrumX 1.16", "1.4"}));
  ASSERT_EQ(server.lines().size(), 1u);
  EXPECT_EQ(server.lines()[0],
            R"({"id":1,"method":"server.version","params":["Sablewick Desktop",["1.4","1.4.2"]]})"
            "\n");
}

// An answer ends at the first line feed or when the server closes; bytes after the line feed are
// ignored. A "result" that is null is a success, while a missing one is an error, and an "error"
// of null does not count as a failure.
TEST_F(ElectrumIntegration, reads_the_answer_line_as_the_protocol_says) {
  const std::string long_text(20000, 'x');  // several reads of the 8 KiB buffer
  struct Case {
    const char* name;
    ElectrumReply reply;
    std::optional<Json> result;
    std::string error_start;
  } cases[] = {
      {"null result",
       ElectrumReply::line(R"({"id":1,"error":null,"result":null})"
                           "\n"),
       Json(nullptr), ""},
      {"long line", ElectrumReply::result(long_text), Json(long_text), ""},
      {"no final line feed", ElectrumReply::line(R"({"id":1,"result":5})"), Json(5), ""},
      {"bytes after the line", ElectrumReply::line("{\"id\":1,\"result\":6}\n{garbage"), Json(6), ""},
      {"no result", ElectrumReply::line("{\"id\":1}\n"), std::nullopt, "m.x: 결과가 없습니다"},
      {"not an object", ElectrumReply::line("[1,2]\n"), std::nullopt, "m.x: 결과가 없습니다"},
      {"server error", ElectrumReply::error({{"code", 1}, {"message", "bad"}}), std::nullopt,
       R"(m.x: {"code":1,"message":"bad"})"},
      {"closed without answer", {"", 0ms, true}, std::nullopt, std::string(electrum::kNotJson)},
      {"not JSON", ElectrumReply::line("hello\n"), std::nullopt, std::string(electrum::kNotJson)},
      {"not UTF-8", ElectrumReply::line("\"\xff\"\n"), std::nullopt,
       std::string(electrum::kReadFailed) + std::string(electrum::kNotUtf8)},
  };
  for (const auto& c : cases) {
    server.on("m.x", c.reply);
    const auto got = electrum::call("m.x", Json::array());
    ASSERT_EQ(got.has_value(), c.result.has_value()) << c.name << ": " << (got ? got->dump() : got.error());
    if (got) {
      EXPECT_EQ(*got, *c.result) << c.name;
    } else {
      // Just the start is compared, since the JSON parser adds its own details after the fixed
      // text.
      EXPECT_TRUE(got.error().starts_with(c.error_start)) << c.name << ": " << got.error();
    }
  }
}

// The empty answer reaches the JSON parser, and the parser's own message is passed on behind the
// fixed text.
TEST_F(ElectrumIntegration, a_server_closing_at_once_gives_the_parsers_end_of_input_text) {
  server.on("m.x", {"", 0ms, true});
  const auto got = electrum::call("m.x", Json::array());
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().find("unexpected end of input"), std::string::npos) << got.error();
}

TEST_F(ElectrumIntegration, a_silent_server_is_given_up_after_the_read_limit) {
  struct Case {
    electrum::Limits limits;
    const char* says;
  } cases[] = {
      {{30s, 3s, 120s}, "no answer for 3 s (timed out)"},  // silence
      {{30s, 120s, 3s}, "no complete answer within 3 s"},  // the whole answer
  };
  // The server stays silent for as long as the client waits. The limit being
  // timed is seconds long, the other one far longer, so on a busy machine only
  // the limit under test can run out, and the bound on the wait still shows that
  // it is the one that ended it.
  server.on("m.x", {"", 0ms, false, true});
  for (const auto& c : cases) {
    electrum::set_limits_for_tests(c.limits);
    const auto start = std::chrono::steady_clock::now();
    const auto got = electrum::call("m.x", Json::array());
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), std::string(electrum::kReadFailed) + c.says);
    // A little under the 3 s limit, to leave room for timer rounding.
    EXPECT_GE(took, 2900ms);
    EXPECT_LT(took, 60s);
  }
}

// 100000000 + 50000000 gives 1.5. The entry without a value and the negative one add nothing, yet
// all four stay in "utxo" exactly as the server sent them.
TEST_F(ElectrumIntegration, the_wallet_view_sums_every_listed_output) {
  const Json unspent = Json::array({
      {{"tx_hash", "aa"}, {"tx_pos", 0}, {"height", 100}, {"value", 100000000}},
      {{"tx_hash", "bb"}, {"tx_pos", 1}, {"height", 0}, {"value", 50000000}},  // unconfirmed counts too
      {{"tx_hash", "cc"}, {"tx_pos", 2}, {"height", 0}},
      {{"tx_hash", "dd"}, {"tx_pos", 3}, {"height", 0}, {"value", -7}},
  });
  server.on("blockchain.scripthash.listunspent", ElectrumReply::result(unspent));
  const auto view = electrum::wallet_view(known().key_hash_address);
  ASSERT_TRUE(view) << view.error();
  const Json want = {{"address", known().key_hash_address},
                     {"rvn", 1.5},
                     {"utxo", unspent},
                     {"source", "127.0.0.1:" + std::to_string(server.port())},
                     {"trusted", true}};
  EXPECT_EQ(view->dump(), want.dump());
  const Json request = Json::parse(server.lines().at(0));
  // The server is asked about the script hash, not the address, and the expected hash comes from
  // the oracle.
  EXPECT_EQ(request["params"], Json::array({known().key_hash_script_hash}));
}

// The version byte chooses the script template. Using the key-hash template for an "r" address
// would produce the hash of a different script, and the server would answer for that one.
TEST_F(ElectrumIntegration, a_script_hash_address_is_asked_about_its_own_script) {
  server.on("blockchain.scripthash.listunspent", ElectrumReply::result(Json::array()));
  const auto view = electrum::wallet_view(known().script_hash_address);
  ASSERT_TRUE(view) << view.error();
  const Json request = Json::parse(server.lines().at(0));
  EXPECT_EQ(request["params"], Json::array({known().script_script_hash}));
}

// A server error, an unreadable line and a closed connection end in the same text, unlike
// electrum::call, which reports each in detail. A well-formed answer that is not a list is no
// failure: it reads as zero coins.
TEST_F(ElectrumIntegration, the_wallet_view_hides_server_failures_behind_one_sentence) {
  const ElectrumReply failures[] = {
      ElectrumReply::error({{"code", 1}}), ElectrumReply::line("nope\n"), {"", 0ms, true}};
  for (const auto& reply : failures) {
    server.on("blockchain.scripthash.listunspent", reply);
    const auto view = electrum::wallet_view(known().key_hash_address);
    ASSERT_FALSE(view) << reply.raw;
    EXPECT_EQ(view.error(), electrum::kNoServer);
  }
  server.on("blockchain.scripthash.listunspent", ElectrumReply::result({{"not", "a list"}}));
  const auto odd = electrum::wallet_view(known().key_hash_address);
  ASSERT_TRUE(odd);
  EXPECT_EQ((*odd)["rvn"], 0.0);
  EXPECT_EQ((*odd)["utxo"], Json::array());
}

// The last case has a correct checksum but 22 bytes instead of 21, so it passes base58check and is
// caught by the view's own length check.
TEST_F(ElectrumIntegration, a_bad_address_never_reaches_the_server) {
  const Json payload = oracle::run("address.mjs", {{"encode", {"3c" + kHash + "00"}}});
  struct Case {
    std::string address;
    std::string_view text;
  } cases[] = {
      {"Rl" + known().key_hash_address.substr(2), electrum::kBadCharacter},
      {"", electrum::kTooShort},
      {payload["encode"][0], electrum::kBadLength},
  };
  for (const auto& c : cases) {
    const auto view = electrum::wallet_view(c.address);
    ASSERT_FALSE(view);
    EXPECT_EQ(view.error(), c.text);
  }
  // Proves that the address is checked before a request is sent.
  EXPECT_TRUE(server.lines().empty());
}

// Being up is judged by a server.version call, and its result is passed through under "server".
TEST_F(ElectrumIntegration, status_reports_a_running_server) {
  server.on("server.version", ElectrumReply::result({"ElectrumX 1.16", "1.4"}));
  const Json want = {
      {"running", true}, {"server", {"ElectrumX 1.16", "1.4"}}, {"what", electrum::kRunningWhat}};
  EXPECT_EQ(electrum::electrum_status().dump(), want.dump());
}

// The port was found unused, so the connection is refused instead of timing out. Status treats
// this as a normal answer with running set to false, while the wallet view gives an error.
TEST(ElectrumOffIntegration, nothing_listening_fails_at_once_and_status_says_why) {
  EnvGuard port("SABLEWICK_ELECTRUM_PORT", std::to_string(doubles::unused_port()));
  EnvGuard how("SABLEWICK_ELECTRUM_HOW_URL", "https://example.invalid/electrumx");
  // "At once" means without waiting out any limit: with limits of minutes, a
  // bound of seconds tells the two apart however busy the machine is.
  electrum::set_limits_for_tests({120s, 120s, 120s});
  const auto start = std::chrono::steady_clock::now();
  const Json status = electrum::electrum_status();
  const Json want = {{"running", false},
                     {"why", electrum::kNotRunning},
                     {"what", electrum::kStoppedWhat},
                     {"how", "https://example.invalid/electrumx"}};
  EXPECT_EQ(status.dump(), want.dump());
  EXPECT_EQ(electrum::wallet_view(known().key_hash_address).error(), electrum::kNoServer);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
  // This test has no fixture with a TearDown, so it must restore the limits itself.
  electrum::set_limits_for_tests({});
}

// The command is registered as Sync, yet it must not run on the thread that dispatches it, because
// a slow server would then block the caller.
TEST(ElectrumOffIntegration, the_status_command_answers_off_the_calling_thread) {
  EnvGuard port("SABLEWICK_ELECTRUM_PORT", std::to_string(doubles::unused_port()));
  lib::Table table;
  electrum::register_commands(table);
  std::promise<lib::Answer> answer;
  const auto caller = std::this_thread::get_id();
  std::thread::id answered_on;
  lib::Call call;
  call.name = "electrum_status";
  call.payload = Json::object();
  // The thread id is stored before set_value, and get() below waits for that call, so reading
  // answered_on afterwards needs no lock.
  call.respond = lib::Responder([&](lib::Answer a) {
    answered_on = std::this_thread::get_id();
    answer.set_value(std::move(a));
  });
  ASSERT_TRUE(table.dispatch(std::move(call)));
  auto fut = answer.get_future();
  ASSERT_EQ(fut.wait_for(10s), std::future_status::ready);
  const auto got = fut.get();
  ASSERT_TRUE(got);
  EXPECT_EQ((*got)["running"], false);
  EXPECT_NE(answered_on, caller);
}

// Out of range on both sides, not a number, negative, and digits followed by a letter: each is
// replaced by the default instead of being cut or wrapped. An unset variable gives the same
// default, seen here through source().
TEST(ElectrumSettings, port_falls_back_to_50001_for_anything_but_a_port) {
  for (const char* bad : {"0", "65536", "abc", "-5", "5000x"}) {
    EnvGuard port("SABLEWICK_ELECTRUM_PORT", std::string(bad));
    EXPECT_EQ(electrum::port(), 50001) << bad;
  }
  EnvGuard unset("SABLEWICK_ELECTRUM_PORT", std::nullopt);
  EXPECT_EQ(electrum::source(), "127.0.0.1:50001");
}

}  // namespace
