// The chain routes against a scripted node: each route's answers and every
// row of their failure tables, the sync checks around the address look-ups,
// the network snapshot and the peer transports.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <rapidcheck.h>
#include <rapidcheck/gtest.h>

#include "common/hex.h"
#include "common/json.h"
#include "server/companion.h"
#include "server/companion_network.h"
#include "server/companion_routes.h"
#include "support/oracle.h"

namespace routes_test {
namespace {

using Answer = std::expected<Json, vezav::RpcFailure>;
using server::QueryMap;

// Both hashes are 64 lower-case hex digits, the form the sync check accepts. They differ so that a
// test can move the chain tip between two calls.
const std::string kBest(64, 'b');
const std::string kOtherBest(64, 'c');

// A node whose answers the test writes per method; it records every call.
struct Node {
  // Handlers are looked up by exact method name when a call arrives, so a test can change an
  // answer between two requests to the same node.
  std::map<std::string, std::function<Answer(const Json& params)>> methods;
  // Calls stand in the order made, refused ones included, so tests can check by index or count
  // both what was asked and what was never asked.
  std::vector<std::pair<std::string, Json>> calls;

  // Replaces any earlier handler for the method. The closure holds its own copy of the value and
  // gives it back whatever the parameters are, so a test that needs an answer per parameter sets
  // `methods` directly.
  void answer(const std::string& method, Json value) {
    methods[method] = [value](const Json&) { return Answer(value); };
  }
  // A code of nullopt makes a failure that carries no node error number, as in the case where the
  // connection is refused. The message matters only to tests where the code under test reads or
  // passes on the text.
  void refuse(const std::string& method, std::optional<std::int64_t> code, std::string message = "x") {
    methods[method] = [code, message](const Json&) {
      return Answer(std::unexpected(vezav::RpcFailure{code, message}));
    };
  }
  std::size_t count(const std::string& method) const {
    return static_cast<std::size_t>(std::ranges::count_if(calls, [&](const auto& c) { return c.first == method; }));
  }
};

// The closure shares ownership of the node, so a test can still read `calls` after the route has
// finished. The lambda is a coroutine that reaches `node` through the closure object, so the
// ChainRpc must outlive every task it starts. The method and parameters are taken by value and
// therefore live in the coroutine frame.
companion::ChainRpc rpc_of(std::shared_ptr<Node> node) {
  return [node](std::string method, Json params) -> rt::Task<Answer> {
    // Recorded before the handler is looked up, so a call to a method without a handler counts
    // too.
    node->calls.emplace_back(method, params);
    const auto it = node->methods.find(method);
    // A method the test did not set up fails with -32601, the JSON-RPC code for an unknown method.
    // A route that makes an unplanned call thus gets a failure instead of an empty success.
    if (it == node->methods.end()) co_return std::unexpected(vezav::RpcFailure{-32601, "Method not found"});
    co_return it->second(params);
  };
}

// The baseline state that passes the sync check: main chain, headers level with blocks, download
// finished. Tests spoil one field of it at a time, so a refusal can be traced to that field.
Json chain_info(std::string chain = "main", std::string best = kBest) {
  return {{"chain", chain},       {"blocks", 100},    {"headers", 100}, {"bestblockhash", best},
          {"initialblockdownload", false}, {"verificationprogress", 0.999}};
}

// A response reduced to what the tests compare. A null body stands both for an empty response and
// for the text "null", so a test that must tell these apart reads the raw body.
struct Answered {
  unsigned status;
  Json body;
};

Answered answered(const server::Response& r) {
  // An empty body is not valid JSON and would make the parser throw, so it is mapped to null
  // first. Any other malformed body still throws and fails the test.
  return {r.status, r.body.empty() ? Json() : Json::parse(r.body)};
}

// ---------------------------------------------------------------------------
// Fixtures: a key hash, its address (by the oracle), a raw transaction paying it.

const std::string kKeyHash = "8f1e2d3c4b5a69788796a5b4c3d2e1f00112233a";
// The pay-to-key-hash script: three opcode and push bytes, the 20-byte hash, two closing opcodes.
// That makes 25 bytes, or 0x19, the length written by hand where a transaction is assembled
// without raw_tx.
const std::string kScript = "76a914" + kKeyHash + "88ac";

// The encoded payload is the version byte 3c followed by the key hash. The oracle runs once, on
// the first call, and the static string keeps the returned reference valid for the rest of the
// run.
const std::string& address() {
  static const std::string a =
      oracle::run("address.mjs", {{"encode", {"3c" + kKeyHash}}})["encode"][0].get<std::string>();
  return a;
}

// Eight bytes, lowest first, as transaction amounts are stored. For 1000, which is 0x3e8, the
// first two rounds give "e8" and "03" and the other six give "00", so the result is
// "e803000000000000".
std::string le64(std::uint64_t v) {
  std::string out;
  for (int i = 0; i < 8; ++i) {
    // Two hex digits and the terminating null that snprintf writes.
    char piece[3];
    std::snprintf(piece, sizeof piece, "%02x", static_cast<unsigned>((v >> (8 * i)) & 0xff));
    out += piece;
  }
  return out;
}

// A compact-size count in hex (the short forms only).
std::string compact(std::size_t n) {
  const auto byte = [](std::size_t b) {
    const char* digits = "0123456789abcdef";
    return std::string{digits[(b >> 4) & 15], digits[b & 15]};
  };
  // Up to 252 the count is a single byte; from 253 on it is the marker fd and two bytes, low byte
  // first. For example 252 gives "fc", and 300, which is 0x12c, gives "fd2c01". The count must not
  // exceed 65535, because two bytes hold no more.
  if (n < 253) return byte(n);
  return "fd" + byte(n & 0xff) + byte(n >> 8);
}

// A transaction with outputs of these scripts (hex) and values.
std::string raw_tx(const std::vector<std::pair<std::uint64_t, std::string>>& outs, char fill = 'a') {
  // Version 1, one input, then the previous transaction hash made of `fill`, output index 0, an
  // empty input script and the final sequence number. `fill` must be a hex digit. Changing it
  // changes the transaction id, which lets tests build distinct transactions with the same
  // outputs.
  std::string tx = "01000000" "01" + std::string(64, fill) + "00000000" "00" "ffffffff";
  tx += compact(outs.size());
  // Scripts are hex text, so half their length is the byte count that the format wants.
  for (const auto& [value, script] : outs) tx += le64(value) + compact(script.size() / 2) + script;
  // The closing four bytes are the lock time, zero here.
  return tx + "00000000";
}

// Appends an asset transfer to the key-hash script: c0, a push of the data, and a drop opcode. The
// data is "rvnt", the name length, the name and the amount in hundred-millionths. For "ABC" that
// is 4 + 1 + 3 + 8 = 16 bytes, so the push length is "10". A one-byte push holds at most 75 bytes,
// which limits the name to 62 characters.
std::string asset_script(const std::string& name, std::uint64_t raw) {
  const std::string data = hex::encode(std::string_view("rvnt")) + compact(name.size()) + hex::encode(name) + le64(raw);
  return kScript + "c0" + compact(data.size() / 2) + data + "75";
}

// The node knows `raw` (its id) with an unspent output `vout`.
void knows(Node& node, const std::string& raw, std::uint32_t vout, Json out_extra = Json::object()) {
  // Both results are dereferenced unchecked, and `outs[vout]` is not range-checked below. `raw`
  // must therefore parse as a transaction and have an output `vout`.
  const std::string id = *companion::txid(raw);
  const auto outs = *companion::outputs(raw);
  // Copies the handlers set so far so that the new ones can fall back on them. Repeated calls
  // therefore add outputs instead of replacing them, and the newest is asked first. Indexing the
  // map creates an empty function when none was set, which is why each use tests it.
  auto previous = node.methods["gettxout"];
  auto previous_raw = node.methods["getrawtransaction"];
  Json out = {{"confirmations", 6},
              {"scriptPubKey", {{"hex", hex::encode(std::span<const std::uint8_t>(outs[vout].script))}}},
              {"coinbase", false}};
  // Replaces whole top-level fields: a null confirmation count stays in the record as null, and a
  // new `scriptPubKey` object takes the place of the old one entirely.
  out.update(out_extra);
  node.methods["gettxout"] = [=](const Json& p) -> Answer {
    // The parameters are positional, with the id first and the output index second. Anything else
    // falls through to the older handler and finally to null, the node's answer for a spent or
    // unknown output.
    if (p[0] == id && p[1] == vout) return out;
    return previous ? previous(p) : Answer(nullptr);
  };
  // Gives the bytes as a plain hex string for a matching id and pays no heed to a verbosity flag.
  // Tests of the transaction route, which asks for the verbose form, set their own answer.
  node.methods["getrawtransaction"] = [=](const Json& p) -> Answer {
    if (p[0] == id) return raw;
    return previous_raw ? previous_raw(p) : Answer(std::unexpected(vezav::RpcFailure{-5, "No such"}));
  };
}

// Only the chain state is answered; every other method fails until the test sets it. Tests that
// change a method on top of `knows` must do so afterwards, since `knows` wraps whatever is there.
std::shared_ptr<Node> synced_node() {
  auto node = std::make_shared<Node>();
  node->answer("getblockchaininfo", chain_info());
  return node;
}

// ---------------------------------------------------------------------------

TEST(Synced, accepts_only_a_synchronised_main_chain_node) {
  struct Case {
    const char* what;
    Json info;
    bool ok;
  };
  // Works on a fresh copy each time, so exactly one field differs from the baseline.
  const auto with = [](const char* key, Json v) {
    Json i = chain_info();
    i[key] = std::move(v);
    return i;
  };
  Json without_blocks = chain_info();
  without_blocks.erase("blocks");
  const std::vector<Case> cases = {
      {"a synced main node", chain_info(), true},
      {"zero blocks", with("blocks", 0), true},
      {"the test chain", chain_info("test"), false},
      {"regtest", chain_info("regtest"), false},
      {"still downloading", with("initialblockdownload", true), false},
      {"a download flag of 0", with("initialblockdownload", 0), false},
      {"a float block count", with("blocks", 1.5), false},
      {"a negative block count", with("blocks", -1), false},
      {"no block count", without_blocks, false},
      {"an upper-case best block", with("bestblockhash", std::string(64, 'B')), false},
      {"a short best block", with("bestblockhash", std::string(63, 'b')), false},
  };
  for (const Case& c : cases) {
    auto node = std::make_shared<Node>();
    node->answer("getblockchaininfo", c.info);
    const auto got = rt::block(companion::synced(rpc_of(node)));
    if (c.ok) {
      // Success carries the best block hash and not just a yes, which gives a caller something to
      // compare with a later check.
      EXPECT_EQ(got, c.info["bestblockhash"].get<std::string>()) << c.what;
    } else {
      // A wrong chain, an unfinished download and a malformed field all end in this one sentence.
      EXPECT_EQ(got, std::unexpected(std::string("Wait for the mainnet node to finish synchronizing, then refresh.")))
          << c.what;
    }
  }
  auto down = std::make_shared<Node>();
  // A failed call is kept apart from a node that answers but is not ready: the user is told to
  // start the node, not to wait for it.
  down->refuse("getblockchaininfo", -5);
  EXPECT_EQ(rt::block(companion::synced(rpc_of(down))),
            std::unexpected(
                std::string("Start the local node and check its address, asset and transaction indexes, then retry.")));
}

TEST(Response, a_null_result_answers_200_null) {
  // Checks the raw response, because `answered` would turn an empty body into null as well and
  // hide the difference.
  const auto r = companion::response(Json(nullptr));
  EXPECT_EQ(r.status, 200u);
  EXPECT_EQ(r.body, "null");
}

TEST(Broadcast, never_sends_for_a_syncing_node_and_hands_back_the_nodes_refusal) {
  const std::string raw = raw_tx({{1000, kScript}});
  auto syncing = std::make_shared<Node>();
  Json info = chain_info();
  info["initialblockdownload"] = true;
  syncing->answer("getblockchaininfo", info);
  // The node would accept the transaction and report the right id, so the refusal below can only
  // come from the sync check.
  syncing->answer("sendrawtransaction", *companion::txid(raw));
  const auto held = rt::block(companion::broadcast(rpc_of(syncing), raw));
  ASSERT_FALSE(held);
  // The error is a variant: a string is one of the program's own sentences, an RpcFailure is the
  // node's refusal. Asking std::get for the wrong alternative throws and fails the test.
  EXPECT_EQ(std::get<std::string>(held.error()), "메인넷 노드의 연결과 동기화 상태를 확인하세요.");
  EXPECT_EQ(syncing->count("sendrawtransaction"), 0u);

  auto node = synced_node();
  // Code and text must come through unaltered here, unlike in the routes, which replace the node's
  // words with their own sentences.
  node->refuse("sendrawtransaction", -26, "sendrawtransaction: 16: mandatory-script-verify-flag-failed");
  const auto refused = rt::block(companion::broadcast(rpc_of(node), raw));
  ASSERT_FALSE(refused);
  const auto& failure = std::get<vezav::RpcFailure>(refused.error());
  EXPECT_EQ(failure.code, -26);
  EXPECT_EQ(failure.message, "sendrawtransaction: 16: mandatory-script-verify-flag-failed");

  // The node reports success but names another transaction. The bytes may already be on their way
  // by then, so the sentence asks the user to look the transaction up by its id before sending
  // again.
  node->answer("sendrawtransaction", std::string(64, '0'));
  const auto other = rt::block(companion::broadcast(rpc_of(node), raw));
  ASSERT_FALSE(other);
  EXPECT_EQ(std::get<std::string>(other.error()), "전파 결과를 확인 못 했습니다. 다시 보내기 전에 거래 ID로 확인하세요.");
}

TEST(Capabilities, are_fixed) {
  const auto got = answered(companion::capabilities());
  EXPECT_EQ(got.status, 200u);
  // Comparing the serialised text fixes the key order as well as the values.
  EXPECT_EQ(got.body.dump(),
            R"({"version":1,"chain":true,"discovery":true,"assets":true,"network":true,"auctions":false})");
}

// --- "/api/chain/coin" ------------------------------------------------------

Answered coin(std::shared_ptr<Node> node, QueryMap q) {
  // The caller's shared_ptr is copied on the way in, so the test can still inspect the node after
  // the route has run.
  return answered(rt::block(companion::coin_route(rpc_of(std::move(node)), std::move(q))));
}

TEST(CoinRoute, answers_the_record_with_the_raw_transaction) {
  auto node = synced_node();
  // Output 0 has a different value and script, so a route that ignored `vout` would be caught.
  const std::string raw = raw_tx({{5, "51"}, {250'000'000, kScript}});
  knows(*node, raw, 1);
  const std::string id = *companion::txid(raw);
  // Leading zeros are accepted in the index: "001" is read as 1, and the answer gives the plain
  // number.
  const auto got = coin(node, {{"txid", id}, {"vout", "001"}});
  ASSERT_EQ(got.status, 200u) << got.body;
  Json want = Json::object();
  want["txid"] = id;
  want["vout"] = 1;
  want["address"] = address();
  want["satoshis"] = 250'000'000;
  want["scriptPubKey"] = kScript;
  want["confirmations"] = 6;
  want["rawTransaction"] = raw;
  EXPECT_EQ(got.body, want);
  EXPECT_EQ(got.body.dump(), want.dump());  // the key order too
}

TEST(CoinRoute, names_the_asset_an_output_carries) {
  auto node = synced_node();
  // The output carries no coin value, only the asset. Its raw amount of 150 000 000
  // hundred-millionths must come back as 1.5 while `satoshis` stays 0.
  const std::string raw = raw_tx({{0, asset_script("ABC", 150'000'000)}});
  knows(*node, raw, 0);
  const auto got = coin(node, {{"txid", *companion::txid(raw)}, {"vout", "0"}});
  ASSERT_EQ(got.status, 200u) << got.body;
  EXPECT_EQ(got.body["assetName"], "ABC");
  EXPECT_EQ(got.body["assetAmount"], 1.5);
  EXPECT_EQ(got.body["satoshis"], 0);
}

TEST(CoinRoute, refuses_malformed_parameters_with_400) {
  const std::string id(64, 'a');
  const std::vector<QueryMap> queries = {
      {},
      {{"txid", id}},
      {{"vout", "0"}},
      {{"txid", std::string(64, 'A')}, {"vout", "0"}},
      {{"txid", id.substr(1)}, {"vout", "0"}},
      {{"txid", id}, {"vout", "+1"}},
      {{"txid", id}, {"vout", " 1"}},
      {{"txid", id}, {"vout", ""}},
      {{"txid", id}, {"vout", "4294967296"}},
      {{"txid", id}, {"vout", "-1"}},
  };
  for (const auto& q : queries) {
    auto node = synced_node();
    const auto got = coin(node, q);
    EXPECT_EQ(got.status, 400u) << Json(q).dump();
    EXPECT_EQ(got.body["error"], "Check the address, asset name or transaction ID and retry.");
    // Parameters are checked before the node is asked anything, the sync check included.
    EXPECT_TRUE(node->calls.empty());
  }
  // The largest 32-bit index, 2^32 - 1, is still well formed, so this request reaches the node;
  // the list above shows that one more is refused with 400.
  auto node = synced_node();
  node->answer("gettxout", nullptr);
  EXPECT_EQ(coin(node, {{"txid", id}, {"vout", "4294967295"}}).status, 200u);  // unknown: null
}

TEST(CoinRoute, answers_null_for_a_spent_output) {
  auto node = synced_node();
  // Null for the output is a normal result and not a failure. getrawtransaction has no handler
  // here, so the 200 has to come from that null alone.
  node->answer("gettxout", nullptr);
  const auto got = coin(node, {{"txid", std::string(64, 'a')}, {"vout", "0"}});
  EXPECT_EQ(got.status, 200u);
  EXPECT_TRUE(got.body.is_null());
}

TEST(CoinRoute, refuses_what_the_node_cannot_prove) {
  // Output 0 pays the key hash and output 1 a script hash, so the same transaction serves the
  // supported and the unsupported case. Index 2 lies past its end.
  const std::string raw = raw_tx({{1000, kScript}, {7, "a914" + kKeyHash + "87"}});
  const std::string id = *companion::txid(raw);
  struct Case {
    const char* what;
    std::function<void(Node&)> setup;
    // The output the request asks for. It can differ from the one the setup registered, and the
    // value 2 also selects the special gettxout answer in the loop.
    std::uint32_t vout;
    std::string_view text;
  };
  const std::vector<Case> cases = {
      {"no confirmation count", [&](Node& n) { knows(n, raw, 0, {{"confirmations", nullptr}}); }, 0,
       "Missing confirmation count; refresh the chain record."},
      {"a float confirmation count", [&](Node& n) { knows(n, raw, 0, {{"confirmations", 1.5}}); }, 0,
       "Missing confirmation count; refresh the chain record."},
      {"a mempool output", [&](Node& n) { knows(n, raw, 0, {{"confirmations", 0}}); }, 0,
       "Wait for this output to mature, then refresh."},
      {"a young coinbase output",
       [&](Node& n) { knows(n, raw, 0, {{"confirmations", 99}, {"coinbase", true}}); }, 0,
       "Wait for this output to mature, then refresh."},
      {"no raw transaction",
       [&](Node& n) {
         // The order matters: `knows` installs both handlers, then the next line replaces only the
         // raw transaction one. The output itself stays valid, so the failure must come from the
         // bytes.
         knows(n, raw, 0);
         n.answer("getrawtransaction", Json::object());
       },
       0, "Previous transaction is unavailable; check the transaction index."},
      {"a raw transaction the node cannot give",
       [&](Node& n) {
         knows(n, raw, 0);
         n.refuse("getrawtransaction", -5);
       },
       0, "Start the local node and check its address, asset and transaction indexes, then retry."},
      {"another transaction's bytes",
       [&](Node& n) {
         // A different fill digit gives well-formed bytes with another id, so it is the hash
         // comparison that refuses them and not the parser.
         knows(n, raw, 0);
         n.answer("getrawtransaction", raw_tx({{1000, kScript}}, 'f'));
       },
       0, "Previous transaction hash does not match; refresh the chain record."},
      {"bytes that are no transaction",
       [&](Node& n) {
         knows(n, raw, 0);
         n.answer("getrawtransaction", "abc");
       },
       0, "Invalid transaction bytes; refresh the chain record."},
      {"an output past the end", [&](Node& n) { knows(n, raw, 1); }, 2,
       "Previous output is missing; refresh the chain record."},
      {"another script at the node",
       [&](Node& n) { knows(n, raw, 0, {{"scriptPubKey", {{"hex", "51"}}}}); }, 0,
       "Previous output script does not match; refresh the chain record."},
      {"a script-hash output", [&](Node& n) { knows(n, raw, 1); }, 1,
       "Unsupported previous output; use the Desktop wallet for this asset type."},
  };
  for (const Case& c : cases) {
    auto node = synced_node();
    c.setup(*node);
    // `knows` reads the script out of the transaction and cannot register an output that does not
    // exist. The answer is written by hand instead, after the setup, and leaves the raw
    // transaction handler in place so that the route gets as far as looking for output 2.
    if (c.vout == 2) {
      node->methods["gettxout"] = [](const Json&) -> Answer {
        return Json{{"confirmations", 6}, {"scriptPubKey", {{"hex", "51"}}}};
      };
    }
    const auto got = coin(node, {{"txid", id}, {"vout", std::to_string(c.vout)}});
    EXPECT_EQ(got.status, 503u) << c.what;
    EXPECT_EQ(got.body["error"], c.text) << c.what;
  }
  // A coinbase output with 100 confirmations is mature.
  auto node = synced_node();
  // Together with the 99-confirmation case above, this fixes the boundary for coinbase outputs at
  // exactly 100.
  knows(*node, raw, 0, {{"confirmations", 100}, {"coinbase", true}});
  EXPECT_EQ(coin(node, {{"txid", id}, {"vout", "0"}}).status, 200u);
}

// --- "/api/chain/coins" and "/api/chain/history" ----------------------------

Answered coins(std::shared_ptr<Node> node, const std::string& a) {
  return answered(rt::block(companion::coins_route(rpc_of(std::move(node)), {{"address", a}})));
}

Answered history(std::shared_ptr<Node> node, const std::string& a) {
  return answered(rt::block(companion::history_route(rpc_of(std::move(node)), {{"address", a}})));
}

// One entry as the address index would list it. The index `vout` is not checked against the
// transaction, so tests can list outputs that do not exist. A height of 10 counts as placed in a
// block, and `extra` overrides any field.
Json utxo(const std::string& raw, std::uint32_t vout, Json extra = Json::object()) {
  Json e = {{"address", address()}, {"txid", *companion::txid(raw)}, {"outputIndex", vout}, {"height", 10}};
  e.update(extra);
  return e;
}

// The index answers per asset name: RVN without "assetName".
void index_answers(Node& node, Json balances, std::map<std::string, Json> by_name) {
  node.answer("getaddressbalance", std::move(balances));
  // The reply depends on the name in the first parameter, so each asset has its own list. A name
  // that was not set up has an empty list, which is a valid answer and not an error.
  node.methods["getaddressutxos"] = [by_name](const Json& p) -> Answer {
    const std::string name = p[0].value("assetName", "RVN");
    const auto it = by_name.find(name);
    return it == by_name.end() ? Json::array() : it->second;
  };
}

TEST(AddressCheck, takes_only_mainnet_key_hash_addresses) {
  const Json encoded = oracle::run(
      "address.mjs", {{"encode", {"7a" + kKeyHash, "6f" + kKeyHash, "3c" + kKeyHash + "00"}}})["encode"];
  // Apart from the empty text, the entries fail by version byte, length or checksum. In base58 a
  // leading 1 stands for a zero byte: twenty-five of them decode to 25 bytes, the right size for a
  // version, a hash and a checksum, and thirty-six decode to too many.
  const std::vector<std::string> refused = {"",
                                            encoded[0].get<std::string>(),  // script hash
                                            encoded[1].get<std::string>(),  // test network
                                            encoded[2].get<std::string>(),  // 22 bytes
                                            address().substr(0, address().size() - 1) + "1",
                                            std::string(25, '1'),
                                            std::string(36, '1')};
  for (const auto& a : refused) {
    auto node = synced_node();
    EXPECT_EQ(coins(node, a).status, 400u) << a;
    EXPECT_EQ(history(node, a).status, 400u) << a;
    // Neither route may contact the node for an address it refuses.
    EXPECT_TRUE(node->calls.empty()) << a;
  }
}

TEST(CoinsRoute, gathers_rvn_and_asset_coins_in_the_index_order) {
  auto node = synced_node();
  const std::string rvn_a = raw_tx({{100, kScript}}, '1');
  const std::string rvn_b = raw_tx({{5, "51"}, {200, kScript}}, '2');
  const std::string abc = raw_tx({{0, asset_script("ABC", 300'000'000)}}, '3');
  knows(*node, rvn_a, 0);
  knows(*node, rvn_b, 1);
  knows(*node, abc, 0);
  Json unplaced = utxo(rvn_b, 1);
  unplaced.erase("height");  // an entry without a height is looked up
  // ZERO has no balance and ABC is listed twice. The RVN coins come first in the answer, then
  // those of the assets.
  index_answers(*node,
                {{{"assetName", "ZERO"}, {"balance", 0}}, {{"assetName", "ABC"}, {"balance", 3}},
                 {{"assetName", "ABC"}, {"balance", 3}}},
                {{"RVN", Json::array({utxo(rvn_a, 0), unplaced})},
                 {"ABC", Json::array({utxo(abc, 0)})}});
  node->calls.clear();
  const auto got = coins(node, address());
  ASSERT_EQ(got.status, 200u) << got.body;
  EXPECT_EQ(got.body["address"], address());
  ASSERT_EQ(got.body["coins"].size(), 3u) << got.body;
  EXPECT_EQ(got.body["coins"][0]["satoshis"], 100);
  EXPECT_EQ(got.body["coins"][1]["satoshis"], 200);
  EXPECT_EQ(got.body["coins"][2]["assetName"], "ABC");
  // One check before the look-ups and one after, so that a block arriving in between can be
  // noticed.
  EXPECT_EQ(node->count("getblockchaininfo"), 2u);
  // ABC is asked for once although it is listed twice. A second query would bring the same output
  // again, which the route treats as a duplicate and refuses.
  EXPECT_EQ(node->count("getaddressutxos"), 2u);  // RVN and ABC; ZERO has nothing
  for (const auto& [method, params] : node->calls)
    if (method == "getaddressutxos" && params[0].contains("assetName")) {
      EXPECT_EQ(params[0]["assetName"], "ABC");
    }
}

TEST(CoinsRoute, a_fresh_address_has_no_coins_and_was_never_used) {
  auto node = synced_node();
  // Empty lists are valid answers from a working index, so the routes must not take them for a
  // missing index.
  index_answers(*node, Json::array(), {});
  node->answer("getaddresstxids", Json::array());
  const auto got = coins(node, address());
  EXPECT_EQ(got.status, 200u);
  EXPECT_EQ(got.body["coins"], Json::array());
  const auto used = history(node, address());
  EXPECT_EQ(used.status, 200u);
  EXPECT_EQ(used.body.dump(), Json({{"address", address()}, {"used", false}, {"synced", true}}).dump());
}

TEST(CoinsRoute, leaves_out_unplaced_and_spent_entries) {
  auto node = synced_node();
  const std::string raw = raw_tx({{100, kScript}, {200, kScript}, {300, kScript}}, '4');
  // Output 0 is registered as unspent, so only its height of 0 can keep it out of the answer.
  knows(*node, raw, 0);
  index_answers(*node, Json::array(),
                {{"RVN", Json::array({utxo(raw, 0, {{"height", 0}}), utxo(raw, 1, {{"height", -3}}),
                                      utxo(raw, 2, {{"height", 2.5}}), utxo(raw, 3, {{"height", 5}})})}});
  // Output 3 is unknown to gettxout: spent meanwhile.
  auto got = coins(node, address());
  ASSERT_EQ(got.status, 200u) << got.body;
  EXPECT_EQ(got.body["coins"], Json::array());
}

TEST(CoinsRoute, refuses_every_index_answer_it_cannot_trust) {
  const std::string raw = raw_tx({{100, kScript}}, '5');
  // The same shape as `raw` but with another key hash, used for an index entry that claims our
  // address while the script pays someone else.
  const std::string other_raw = raw_tx({{100, "76a914" + std::string(40, '0') + "88ac"}}, '6');
  Json many_entries = Json::array();
  for (int i = 0; i < 201; ++i) many_entries.push_back({{"assetName", "A" + std::to_string(i)}, {"balance", 1}});
  // Each entry has height 0 and would be left out later, so the refusal shows that the limit of
  // 200 applies to the list as received, before anything is dropped.
  Json many_utxos = Json::array();
  for (int i = 0; i < 201; ++i) many_utxos.push_back(utxo(raw, static_cast<std::uint32_t>(i), {{"height", 0}}));
  struct Case {
    const char* what;
    Json balances;
    std::map<std::string, Json> by_name;
    std::string_view text;
  };
  // Some rows also fix the order of the checks. The name "*" is refused even with a zero balance,
  // and the output repeated under ABC has height 0 yet still counts as a duplicate, so duplicates
  // are detected before unplaced entries are dropped.
  const std::vector<Case> cases = {
      {"a balance answer that is no list", Json::object(), {}, "Enable the address and asset indexes, then refresh."},
      {"201 balance entries", many_entries, {}, "Enable the address and asset indexes, then refresh."},
      {"an empty asset name", {{{"assetName", ""}, {"balance", 1}}}, {}, "Invalid asset index response; refresh."},
      {"a name of 65 characters", {{{"assetName", std::string(65, 'A')}, {"balance", 1}}}, {},
       "Invalid asset index response; refresh."},
      {"a negative balance", {{{"assetName", "ABC"}, {"balance", -1}}}, {}, "Invalid asset index balance; refresh."},
      {"a text balance", {{{"assetName", "ABC"}, {"balance", "1"}}}, {}, "Invalid asset index balance; refresh."},
      {"the name *", {{{"assetName", "*"}, {"balance", 0}}}, {},
       "Too many assets for one lookup; use the Desktop wallet."},
      {"an unspent answer that is no list", Json::array(), {{"RVN", Json::object()}},
       "Enable the address index, then refresh."},
      {"201 unspent entries, even left out ones", Json::array(), {{"RVN", many_utxos}},
       "Too many inputs for one lookup; use the Desktop wallet."},
      {"an upper-case index txid", Json::array(),
       {{"RVN", Json::array({utxo(raw, 0, {{"txid", std::string(64, 'A')}})})}}, "Invalid index transaction; refresh."},
      {"a negative output index", Json::array(), {{"RVN", Json::array({utxo(raw, 0, {{"outputIndex", -1}})})}},
       "Invalid index output; refresh."},
      {"an output index of 2^32", Json::array(),
       {{"RVN", Json::array({utxo(raw, 0, {{"outputIndex", 4294967296LL}})})}}, "Invalid index output; refresh."},
      {"an entry of another address", Json::array(), {{"RVN", Json::array({utxo(raw, 0, {{"address", "Rx"}})})}},
       "Duplicate or mismatched address index output; refresh."},
      {"the same output twice across names", {{{"assetName", "ABC"}, {"balance", 1}}},
       {{"RVN", Json::array({utxo(raw, 0)})}, {"ABC", Json::array({utxo(raw, 0, {{"height", 0}})})}},
       "Duplicate or mismatched address index output; refresh."},
      {"an output paying another address", Json::array(), {{"RVN", Json::array({utxo(other_raw, 0)})}},
       "Indexed output belongs to another address; refresh."},
  };
  for (const Case& c : cases) {
    auto node = synced_node();
    // Both transactions are fully known to the node, so each refusal comes from the index answer
    // under test and not from a failed look-up.
    knows(*node, raw, 0);
    knows(*node, other_raw, 0);
    index_answers(*node, c.balances, c.by_name);
    const auto got = coins(node, address());
    EXPECT_EQ(got.status, 503u) << c.what;
    EXPECT_EQ(got.body["error"], c.text) << c.what;
  }
}

TEST(CoinsRoute, counts_names_up_to_200_with_rvn) {
  Json balances = Json::array();
  // 199 asset names and RVN make 200 look-ups, the most allowed. No name has outputs, so only the
  // count of names matters here.
  for (int i = 0; i < 199; ++i) balances.push_back({{"assetName", "A" + std::to_string(i)}, {"balance", 1}});
  auto node = synced_node();
  index_answers(*node, balances, {});
  EXPECT_EQ(coins(node, address()).status, 200u);
  // The balance list now has 200 entries, which is within its own limit, but with RVN there are
  // 201 names. That is why the sentence speaks of too many assets and not of a missing index.
  balances.push_back({{"assetName", "LAST"}, {"balance", 1}});
  // The handler holds its own copy of the list, so it must be installed again after the change.
  index_answers(*node, balances, {});
  const auto got = coins(node, address());
  EXPECT_EQ(got.status, 503u);
  EXPECT_EQ(got.body["error"], "Too many assets for one lookup; use the Desktop wallet.");
}

TEST(CoinsRoute, caps_the_proofs_at_3_800_000_bytes) {
  // Twenty outputs of one transaction of about 200 000 bytes: each record
  // carries the whole transaction.
  std::vector<std::pair<std::uint64_t, std::string>> outs(20, {1000, kScript});
  outs.emplace_back(0, "6a" + std::string(2 * 190'000, '0').substr(0, 0));
  // Supplies the outputs for the transaction put together next. The 92 hex digits skipped there
  // are version 8, input count 2, hash 64, index 8, script length 2 and sequence 8, so what is
  // kept starts at the output count.
  std::string raw = raw_tx(outs, '7');
  // Pad with one large input script so the transaction is ~200 000 bytes.
  raw = "01000000" "01" + std::string(64, '7') + "00000000" "fd" "1027" + std::string(20000, 'e') + "ffffffff" +
        raw.substr(8 + 2 + 64 + 8 + 2 + 8);
  // The bytes were spliced by hand, and `knows` dereferences the parse result unchecked. Stopping
  // here gives the parser's message instead of undefined behaviour.
  ASSERT_TRUE(companion::outputs(raw)) << companion::outputs(raw).error();
  auto node = synced_node();
  Json entries = Json::array();
  for (std::uint32_t i = 0; i < 20; ++i) {
    // Each round wraps the previous handlers, so in the end all twenty outputs are answered by a
    // chain of closures.
    knows(*node, raw, i);
    entries.push_back(utxo(raw, i));
  }
  index_answers(*node, Json::array(), {{"RVN", entries}});
  const auto got = coins(node, address());
  ASSERT_EQ(got.status, 200u) << got.body.dump().substr(0, 200);
  EXPECT_EQ(got.body["coins"].size(), 20u);
}

// Two outputs of one transaction of about 950 000 bytes, sized so that the
// two records come to exactly the limit, then four bytes past it.
TEST(CoinsRoute, refuses_proofs_past_3_800_000_bytes) {
  // The first four hex digits of the little-endian form are the low two bytes, which is enough for
  // a value up to 65535.
  const auto le16 = [](std::size_t v) { return le64(v).substr(0, 4); };
  // Builds a transaction whose size is steered by `tail`, the byte length of the last input
  // script. It must be at least 253 to suit the fd form of the length. Each extra byte adds two
  // hex digits to the record.
  const auto tx = [&](std::size_t tail) {
    std::string raw = "01000000" "5f";  // 95 inputs
    // The length fd1027 is 0x2710 with the low byte first, or 10 000 bytes, which is 20 000 hex
    // digits.
    for (int i = 0; i < 94; ++i) raw += std::string(64, '8') + "00000000" "fd1027" + std::string(20'000, 'e') + "ffffffff";
    raw += std::string(64, '8') + "00000000" "fd" + le16(tail) + std::string(2 * tail, 'e') + "ffffffff";
    // The values 1000 and 2000 both have four digits and the indexes 0 and 1 both have one, so the
    // two records serialise to the same length. The calculation below relies on this when it
    // doubles the size of one record.
    raw += "02" + le64(1000) + "19" + kScript + le64(2000) + "19" + kScript;
    return raw + "00000000";
  };
  // Uses a fresh node for each request, so handlers holding nearly two megabytes of text do not
  // pile up or answer for an older transaction.
  const auto ask = [&](const std::string& raw, int confirmations, std::size_t entries) {
    auto node = synced_node();
    Json list = Json::array();
    for (std::uint32_t i = 0; i < entries; ++i) {
      knows(*node, raw, i, {{"confirmations", confirmations}});
      list.push_back(utxo(raw, i));
    }
    index_answers(*node, Json::array(), {{"RVN", list}});
    return coins(node, address());
  };
  // One record's size, then the tail and confirmation count that make it 1 900 000.
  std::size_t tail = 5000;
  int confirmations = 6;
  const auto one = ask(tx(tail), confirmations, 1);
  ASSERT_EQ(one.status, 200u) << one.body.dump().substr(0, 200);
  // Measured as serialised JSON, so field names, address and script count as well as the
  // transaction bytes.
  std::size_t size = one.body["coins"][0].dump().size();
  ASSERT_LT(size, 1'900'000u);
  // The tail changes the size by two characters at a time, so an odd gap cannot be closed by it
  // alone. Going from 6 to 10 confirmations adds one digit. With a gap of 1351, for example, the
  // count takes one character and 675 more tail bytes take the remaining 1350.
  if ((1'900'000 - size) % 2 != 0) {
    confirmations = 10;
    ++size;
  }
  tail += (1'900'000 - size) / 2;
  // Keeps the last script no longer than the others and its length well within the two bytes
  // written for it.
  ASSERT_LE(tail, 10'000u);

  const auto at_limit = ask(tx(tail), confirmations, 2);
  ASSERT_EQ(at_limit.status, 200u) << at_limit.body.dump().substr(0, 200);
  // Confirms that the calculation hit the mark: twice 1 900 000. The limit itself is still
  // accepted, and only the records count towards it, not the brackets and commas around them.
  EXPECT_EQ(at_limit.body["coins"][0].dump().size() + at_limit.body["coins"][1].dump().size(), 3'800'000u);

  // One more tail byte is two hex digits in each of the two records.
  const auto past = ask(tx(tail + 1), confirmations, 2);
  EXPECT_EQ(past.status, 503u);
  EXPECT_EQ(past.body["error"], "Transaction proofs are too large for one lookup; use the Desktop wallet.");
}

TEST(AddressLookups, drop_an_answer_a_new_block_overtook) {
  auto moving = [] {
    auto node = std::make_shared<Node>();
    // The counter is shared through a pointer because the handler's call operator is const and
    // std::function may copy the closure; every copy must see the same count.
    auto calls = std::make_shared<int>(0);
    node->methods["getblockchaininfo"] = [calls](const Json&) -> Answer {
      // The first check sees one tip and every later check another, as if a block had arrived
      // during the look-up. All other answers are valid, so only the comparison of the two hashes
      // can refuse.
      return chain_info("main", ++*calls == 1 ? kBest : kOtherBest);
    };
    index_answers(*node, Json::array(), {});
    node->answer("getaddresstxids", Json::array());
    return node;
  };
  // Each route needs its own node. From the second call on, the tip no longer changes, so a reused
  // node would show the same hash before and after and the look-up would pass.
  for (const auto& got : {coins(moving(), address()), history(moving(), address())}) {
    EXPECT_EQ(got.status, 503u);
    EXPECT_EQ(got.body["error"], "A block changed during lookup; refresh again.");
  }
}

TEST(HistoryRoute, says_whether_the_address_was_used) {
  auto node = synced_node();
  node->answer("getaddresstxids", Json::array({std::string(64, 'd')}));
  EXPECT_EQ(history(node, address()).body["used"], true);
  // Call 0 is the sync check, so the history query is call 1. This fixes its exact parameters: an
  // object with the address list, then true.
  EXPECT_EQ(node->calls[1].second, Json::parse(R"([{"addresses":[")" + address() + R"("]},true])"));
  // Not a list, an upper-case id, and an entry that is no text. Reading any of these as "used" or
  // "unused" would mislead, so the route reports the index as unavailable.
  for (const Json& bad : {Json::object(), Json::array({std::string(64, 'D')}), Json::array({1})}) {
    node->answer("getaddresstxids", bad);
    const auto got = history(node, address());
    EXPECT_EQ(got.status, 503u) << bad;
    EXPECT_EQ(got.body["error"], "Enable the address history index, then retry.") << bad;
  }
  // No history handler is set on this node; the sync sentence shows that the chain was refused
  // before the index mattered.
  auto test_chain = std::make_shared<Node>();
  test_chain->answer("getblockchaininfo", chain_info("test"));
  EXPECT_EQ(history(test_chain, address()).body["error"],
            "Wait for the mainnet node to finish synchronizing, then refresh.");
}

// --- "/api/chain/transaction" -----------------------------------------------

Answered transaction(std::shared_ptr<Node> node, QueryMap q) {
  return answered(rt::block(companion::transaction_route(rpc_of(std::move(node)), std::move(q))));
}

TEST(TransactionRoute, tells_unknown_mempool_and_confirmed_apart) {
  const std::string raw = raw_tx({{1000, kScript}}, '8');
  const std::string id = *companion::txid(raw);
  auto node = synced_node();
  // With code -5 the wording decides. This text means that the node searched its whole index and
  // found nothing, so "unknown" is a true answer. The similar text that mentions -txindex means it
  // could not search, and is an error.
  node->refuse("getrawtransaction", -5, "getrawtransaction: No such mempool or blockchain transaction. Use gettransaction for wallet transactions.");
  auto got = transaction(node, {{"txid", id}});
  ASSERT_EQ(got.status, 200u);
  EXPECT_EQ(got.body["state"], "unknown");
  EXPECT_EQ(got.body["confirmations"], 0);
  EXPECT_TRUE(got.body["checkedAt"].is_number_integer());
  // The time of the check changes with every run, so its type is tested and the field removed
  // before the exact comparison.
  got.body.erase("checkedAt");
  EXPECT_EQ(got.body.dump(), Json({{"txid", id}, {"state", "unknown"}, {"confirmations", 0},
                                   {"source", "Sablewick Desktop"}}).dump());

  node->answer("getrawtransaction", nullptr);
  EXPECT_EQ(transaction(node, {{"txid", id}}).body["state"], "unknown");

  // A missing confirmation count means the same as 0: the node knows the transaction, but no block
  // holds it.
  node->answer("getrawtransaction", {{"txid", id}, {"hex", raw}});
  got = transaction(node, {{"txid", id}});
  EXPECT_EQ(got.body["state"], "mempool");
  EXPECT_FALSE(got.body.contains("blockhash"));

  node->answer("getrawtransaction", {{"txid", id}, {"hex", raw}, {"confirmations", 0}});
  EXPECT_EQ(transaction(node, {{"txid", id}}).body["state"], "mempool");

  // A positive count needs a valid block hash with it; without one the route answers 503.
  node->answer("getrawtransaction", {{"txid", id}, {"hex", raw}, {"confirmations", 3}, {"blockhash", kBest}});
  got = transaction(node, {{"txid", id}});
  EXPECT_EQ(got.body["state"], "confirmed");
  EXPECT_EQ(got.body["confirmations"], 3);
  EXPECT_EQ(got.body["blockhash"], kBest);
  // The look-up asks for the verbose form, which brings the count and block hash along with the
  // bytes. It is also the last call, so no second sync check follows it.
  EXPECT_EQ(node->calls.back().second, Json::array({id, true}));
}

TEST(TransactionRoute, refuses_what_it_cannot_vouch_for) {
  const std::string raw = raw_tx({{1000, kScript}}, '9');
  const std::string id = *companion::txid(raw);
  const std::string other = raw_tx({{1000, kScript}}, '0');
  struct Case {
    const char* what;
    std::function<void(Node&)> setup;
    std::string_view text;
  };
  // Turns a fixed answer into a setup function. The inner lambda keeps its own copy of the value
  // because it runs later, inside the loop.
  const auto answer = [](Json v) { return [v](Node& n) { n.answer("getrawtransaction", v); }; };
  const std::vector<Case> cases = {
      {"a node without its transaction index",
       [](Node& n) {
         // The same code -5 as for an unknown transaction. Answering "unknown" here would tell the
         // user that a possibly confirmed transaction does not exist.
         n.refuse("getrawtransaction", -5,
                  "getrawtransaction: No such mempool transaction. Use -txindex or provide a block hash to enable "
                  "blockchain transaction queries. Use gettransaction for wallet transactions.");
       },
       "Check the local node and transaction index, then retry."},
      {"another node error", [](Node& n) { n.refuse("getrawtransaction", -1); },
       "Check the local node and transaction index, then retry."},
      {"the node gone", [](Node& n) { n.refuse("getrawtransaction", std::nullopt, "connection refused"); },
       "Check the local node and transaction index, then retry."},
      {"another txid", answer({{"txid", std::string(64, 'e')}, {"hex", raw}}), "Transaction hash does not match; refresh."},
      {"bytes of another transaction", answer({{"txid", id}, {"hex", other}}), "Transaction hash does not match; refresh."},
      {"no bytes", answer({{"txid", id}}), "Invalid transaction bytes; refresh the chain record."},
      {"a conflicted transaction", answer({{"txid", id}, {"hex", raw}, {"confirmations", -1}}),
       "Transaction conflict; recheck the chain."},
      {"a float count", answer({{"txid", id}, {"hex", raw}, {"confirmations", 1.5}}),
       "Transaction conflict; recheck the chain."},
      {"confirmed without a block", answer({{"txid", id}, {"hex", raw}, {"confirmations", 2}}),
       "Block hash is missing; refresh."},
      {"confirmed in an upper-case block",
       answer({{"txid", id}, {"hex", raw}, {"confirmations", 2}, {"blockhash", std::string(64, 'B')}}),
       "Block hash is missing; refresh."},
  };
  for (const Case& c : cases) {
    auto node = synced_node();
    c.setup(*node);
    const auto got = transaction(node, {{"txid", id}});
    EXPECT_EQ(got.status, 503u) << c.what;
    EXPECT_EQ(got.body["error"], c.text) << c.what;
  }
  auto node = synced_node();
  EXPECT_EQ(transaction(node, {{"txid", std::string(64, 'A')}}).status, 400u);
  EXPECT_EQ(transaction(node, {}).status, 400u);
  // The node was not contacted for either bad request.
  EXPECT_TRUE(node->calls.empty());
}

// --- "/api/chain/asset" -----------------------------------------------------

Answered asset(std::shared_ptr<Node> node, QueryMap q) {
  return answered(rt::block(companion::asset_route(rpc_of(std::move(node)), std::move(q))));
}

TEST(AssetRoute, answers_the_record_or_null) {
  auto node = synced_node();
  // The node's flag 1 becomes true, the whole number 1000 becomes 1000.0, and `has_ipfs` is not
  // passed on. The keys come out in the route's own order, not the node's.
  node->answer("getassetdata", {{"name", "ABC"}, {"amount", 1000}, {"units", 2}, {"reissuable", 1},
                                {"has_ipfs", 1}, {"ipfs_hash", "QmTest"}});
  auto got = asset(node, {{"name", "ABC"}});
  ASSERT_EQ(got.status, 200u) << got.body;
  EXPECT_EQ(got.body.dump(),
            R"({"name":"ABC","units":2,"amount":1000.0,"reissuable":true,"ipfs_hash":"QmTest"})");
  // Without a hash the field is still present, as empty text, so a client need not test for it.
  node->answer("getassetdata", {{"name", "ABC"}, {"amount", 1.5}, {"units", 0}, {"reissuable", false}});
  EXPECT_EQ(asset(node, {{"name", "ABC"}}).body["ipfs_hash"], "");
  node->answer("getassetdata", nullptr);
  got = asset(node, {{"name", "ABC"}});
  EXPECT_EQ(got.status, 200u);
  EXPECT_TRUE(got.body.is_null());
  // 64 characters is the longest name accepted; one more is refused with 400, as are a space and a
  // missing name.
  node->answer("getassetdata", {{"name", std::string(64, 'N')}, {"amount", 1}, {"units", 0}, {"reissuable", 0}});
  EXPECT_EQ(asset(node, {{"name", std::string(64, 'N')}}).status, 200u);
  EXPECT_EQ(asset(node, {{"name", std::string(65, 'N')}}).status, 400u);
  EXPECT_EQ(asset(node, {{"name", "A B"}}).status, 400u);
  EXPECT_EQ(asset(node, {}).status, 400u);
}

TEST(AssetRoute, refuses_a_record_that_does_not_add_up) {
  // A valid record that each case alters in one field. Whole amounts and a true boolean pass, so
  // only the change can cause the refusal.
  const Json good = {{"name", "ABC"}, {"amount", 10}, {"units", 0}, {"reissuable", true}};
  struct Case {
    const char* what;
    Json change;
    std::string_view text;
  };
  // The number type counts too: units of 2.0 are refused although the value is whole. For
  // `reissuable` only 0, 1 or a boolean are taken, so 2 is refused.
  const std::vector<Case> cases = {
      {"units 9", {{"units", 9}}, "Asset units unavailable; refresh."},
      {"units -1", {{"units", -1}}, "Asset units unavailable; refresh."},
      {"units 2.0", {{"units", 2.0}}, "Asset units unavailable; refresh."},
      {"amount -1", {{"amount", -1}}, "Asset amount unavailable; refresh."},
      {"amount as text", {{"amount", "10"}}, "Asset amount unavailable; refresh."},
      {"another name", {{"name", "ABD"}}, "Asset metadata does not match; refresh."},
      {"an IPFS hash of 81 characters", {{"ipfs_hash", std::string(81, 'Q')}},
       "Asset metadata does not match; refresh."},
      {"reissuable yes", {{"reissuable", "yes"}}, "Asset metadata does not match; refresh."},
      {"reissuable 2", {{"reissuable", 2}}, "Asset metadata does not match; refresh."},
  };
  for (const Case& c : cases) {
    auto node = synced_node();
    Json record = good;
    record.update(c.change);
    node->answer("getassetdata", record);
    const auto got = asset(node, {{"name", "ABC"}});
    EXPECT_EQ(got.status, 503u) << c.what;
    EXPECT_EQ(got.body["error"], c.text) << c.what;
  }
  auto down = synced_node();
  down->refuse("getassetdata", -8);
  EXPECT_EQ(asset(down, {{"name", "ABC"}}).body["error"],
            "Start the local node and check its address, asset and transaction indexes, then retry.");
}

// --- "/api/network" ---------------------------------------------------------

Answered snapshot(std::shared_ptr<Node> node) {
  return answered(rt::block(companion::network::snapshot(rpc_of(std::move(node)))));
}

TEST(NetworkSnapshot, reports_the_nodes_view_in_order) {
  auto node = std::make_shared<Node>();
  // A test chain that is still downloading is reported as it is. The snapshot describes the node
  // and does not demand a synchronised main chain as the address look-ups do.
  Json info = chain_info("test");
  info["blocks"] = 7;
  info["headers"] = 9;
  info["initialblockdownload"] = true;
  // Progress may be a whole number and is passed on as 1, while the hash rate below turns from 5
  // into 5.0.
  info["verificationprogress"] = 1;
  node->answer("getblockchaininfo", info);
  node->answer("getmininginfo", {{"networkhashps", 5}});
  // Four peers for four ways to classify: a known network name wins over an odd address, an
  // inbound peer counts among the transports too, an unlisted network falls back to its address,
  // and so does a missing one. The transports come out sorted by name.
  node->answer("getpeerinfo", Json::parse(R"([
      {"inbound": false, "network": "ipv4", "addr": "x"},
      {"inbound": true, "network": "onion"},
      {"inbound": false, "network": "cjdns", "addr": "[2001:db8::1]:8767"},
      {"inbound": false, "addr": "p.b32.i2p:0"}])"));
  const auto got = answered(rt::block(companion::network::snapshot(rpc_of(node))));
  ASSERT_EQ(got.status, 200u) << got.body;
  Json body = got.body;
  EXPECT_TRUE(body["observedAt"].is_number_integer());
  body.erase("observedAt");
  EXPECT_EQ(body.dump(),
            R"({"version":1,"chain":"test","height":7,"headers":9,"bestBlockHash":")" + kBest +
                R"(","syncing":true,"progress":1,"hashrate":5.0,"peers":{"total":4,"inbound":1,"outbound":3,)"
                R"("transports":[{"network":"i2p","count":1},{"network":"ipv4","count":1},)"
                R"({"network":"ipv6","count":1},{"network":"onion","count":1}]},"scope":"local-node-peers"})");
}

TEST(NetworkSnapshot, refuses_an_incomplete_chain_state) {
  const auto with = [](const char* key, Json v) {
    Json i = chain_info();
    i[key] = std::move(v);
    return i;
  };
  // Each row breaks one expectation. 99 headers fall below the baseline's 100 blocks, and a
  // progress of 1.01 or -0.1 lies outside the range from 0 to 1.
  for (const Json& info : {with("headers", 99), with("verificationprogress", 1.01), with("verificationprogress", -0.1),
                           with("bestblockhash", std::string(64, 'B')), with("chain", "signet"),
                           with("blocks", 9007199254740992LL), with("initialblockdownload", "no"),
                           with("verificationprogress", "1")}) {
    auto node = std::make_shared<Node>();
    node->answer("getblockchaininfo", info);
    const auto got = snapshot(node);
    EXPECT_EQ(got.status, 503u) << info;
    EXPECT_EQ(got.body["error"], "The local node returned an incomplete network status; retry when it is ready.")
        << info;
  }
  auto down = std::make_shared<Node>();
  // A failed call has its own sentence, distinct from a node that answers with an unusable state.
  down->refuse("getblockchaininfo", std::nullopt);
  EXPECT_EQ(snapshot(down).body["error"],
            "Start the local node and check its address, asset and transaction indexes, then retry.");
}

TEST(NetworkSnapshot, answers_without_peers_or_hash_rate_it_cannot_read) {
  // One peer more than the 10 000 that are still summarised.
  Json too_many = Json::array();
  for (int i = 0; i < 10001; ++i) too_many.push_back({{"inbound", false}});
  struct Case {
    std::function<void(Node&)> setup;
    // Null means that the list could not be read, which differs from an empty list: that one gives
    // a full object of zeros.
    Json peers;
    Json hashrate;
  };
  const Json none = {{"total", 0}, {"inbound", 0}, {"outbound", 0}, {"transports", Json::array()}};
  const std::vector<Case> cases = {
      {[](Node&) {}, nullptr, nullptr},
      {[](Node& n) {
         n.answer("getpeerinfo", Json::array());
         n.answer("getmininginfo", {{"networkhashps", 0}});
       },
       none, 0.0},
      {[](Node& n) {
         n.answer("getpeerinfo", Json::object());
         n.answer("getmininginfo", {{"networkhashps", -1}});
       },
       nullptr, nullptr},
      {[&](Node& n) {
         n.answer("getpeerinfo", too_many);
         n.answer("getmininginfo", Json::object());
       },
       nullptr, nullptr},
      {[](Node& n) { n.answer("getpeerinfo", Json::parse(R"([{"inbound": true}, {"inbound": 1}])")); }, nullptr,
       nullptr},
  };
  for (const Case& c : cases) {
    auto node = synced_node();
    c.setup(*node);
    const auto got = snapshot(node);
    // Peers and hash rate are extras: losing them must not cost the user the chain state.
    ASSERT_EQ(got.status, 200u);
    EXPECT_EQ(got.body["peers"], c.peers);
    EXPECT_EQ(got.body["hashrate"], c.hashrate);
  }
}

TEST(PeerTransport, classes_a_peer_by_its_network_or_its_address) {
  struct Case {
    Json peer;
    std::string_view want;
  };
  // The name is matched exactly, so "Onion" is not recognised and the address decides. An IP
  // address counts only with a port, up to 65535, and IPv6 needs brackets as well, while the
  // .onion ending is enough without a port.
  const std::vector<Case> cases = {
      {{{"network", "i2p"}}, "i2p"},
      {{{"network", "Onion"}, {"addr", "203.0.113.5:8767"}}, "ipv4"},
      {{{"addr", "203.0.113.5:8767"}}, "ipv4"},
      {{{"addr", "[2001:db8::1]:8767"}}, "ipv6"},
      {{{"addr", "203.0.113.5"}}, "unknown"},
      {{{"addr", "2001:db8::1"}}, "unknown"},
      {{{"addr", "[2001:db8::1]"}}, "unknown"},
      {{{"addr", "abcdef.onion:8767"}}, "onion"},
      {{{"addr", "abcdef.onion"}}, "onion"},
      {{{"addr", "abcdef.b32.i2p:0"}}, "i2p"},
      {{{"addr", "203.0.113.5:99999"}}, "unknown"},
      {{{"addr", "256.0.0.1:1"}}, "unknown"},
      {{{"addr", 5}}, "unknown"},
      {Json::object(), "unknown"},
  };
  for (const Case& c : cases) EXPECT_EQ(companion::network::transport(c.peer), c.want) << c.peer;
}

// Whatever the node answers, a route answers 200 or 503 with one of its own
// sentences: the node's texts never reach the phone, and no answer shape
// crashes a route. Every text the generated node writes carries a marker.
rc::Gen<Json> any_json(int depth) {
  // Integers come from the full range and also from -2 to 299, since plausible counts would
  // otherwise hardly ever turn up. Every text ends in LEAK, so no generated chain name can equal
  // "main" and no text can pass as a hash.
  const auto leaf = rc::gen::oneOf(
      rc::gen::just(Json(nullptr)), rc::gen::map(rc::gen::arbitrary<bool>(), [](bool b) { return Json(b); }),
      rc::gen::map(rc::gen::arbitrary<std::int64_t>(), [](std::int64_t v) { return Json(v); }),
      rc::gen::map(rc::gen::inRange<std::int64_t>(-2, 300), [](std::int64_t v) { return Json(v); }),
      rc::gen::map(rc::gen::arbitrary<double>(), [](double v) { return Json(v); }),
      rc::gen::map(rc::gen::element<std::string>("", "main", "RVN", "ABC", std::string(64, 'b'), "xx"),
                   [](std::string s) { return Json(s.empty() ? std::string("LEAK") : s + "LEAK"); }));
  // Ends the recursion: every level below asks for one less.
  if (depth == 0) return leaf;
  // Keys are drawn from the names the routes read, so that generated objects get past the first
  // missing-field check often enough to reach later ones.
  const auto key = rc::gen::element<std::string>(
      "chain", "blocks", "headers", "bestblockhash", "initialblockdownload", "verificationprogress", "confirmations",
      "coinbase", "scriptPubKey", "hex", "txid", "outputIndex", "address", "height", "assetName", "balance", "units",
      "amount", "name", "reissuable", "ipfs_hash", "blockhash", "inbound", "network", "addr", "networkhashps");
  // The small sizes keep nested lists and objects from growing out of hand over the levels.
  return rc::gen::oneOf(
      leaf,
      rc::gen::map(rc::gen::resize(4, rc::gen::container<std::vector<Json>>(any_json(depth - 1))),
                   [](std::vector<Json> items) { return Json(std::move(items)); }),
      rc::gen::map(rc::gen::resize(6, rc::gen::container<std::vector<std::pair<std::string, Json>>>(
                                          rc::gen::pair(key, any_json(depth - 1)))),
                   [](const std::vector<std::pair<std::string, Json>>& members) {
                     Json o = Json::object();
                     // Keys may repeat among the generated pairs; the last value wins.
                     for (const auto& [k, v] : members) o[k] = v;
                     return o;
                   }));
}

RC_GTEST_PROP(NodeAnswers, never_reach_the_phone_and_never_break_a_route, ()) {
  auto node = std::make_shared<Node>();
  for (const char* method : {"getblockchaininfo", "gettxout", "getrawtransaction", "getaddressbalance",
                             "getaddressutxos", "getaddresstxids", "getassetdata", "getpeerinfo", "getmininginfo"}) {
    // On average one method in five refuses. The node's text carries the marker here too, so an
    // error that was passed on would be seen.
    if (*rc::gen::inRange(0, 5) == 0) {
      node->refuse(method, *rc::gen::inRange<std::int64_t>(-30, 0), "LEAK node text");
    } else {
      node->answer(method, *any_json(3));
    }
  }
  // Now and then a sane chain state, so the look-ups get past the sync check.
  if (*rc::gen::arbitrary<bool>()) node->answer("getblockchaininfo", chain_info());
  // Kept in a variable for the whole test, so that the closure outlives every task started from
  // it.
  const auto rpc = rpc_of(node);
  // A well-formed id, like the other parameters below. No request can therefore end in 400, which
  // leaves 200 and 503 as the permitted answers.
  const std::string id(64, 'b');
  std::vector<server::Response> answers;
  answers.push_back(rt::block(companion::network::snapshot(rpc)));
  answers.push_back(rt::block(companion::coin_route(rpc, {{"txid", id}, {"vout", "0"}})));
  answers.push_back(rt::block(companion::coins_route(rpc, {{"address", address()}})));
  answers.push_back(rt::block(companion::history_route(rpc, {{"address", address()}})));
  answers.push_back(rt::block(companion::transaction_route(rpc, {{"txid", id}})));
  answers.push_back(rt::block(companion::asset_route(rpc, {{"name", "ABC"}})));
  for (const auto& a : answers) {
    RC_ASSERT(a.status == 200u || a.status == 503u);
    // Parsing without exceptions turns malformed text into a discarded value, so the property
    // fails with a clear assertion.
    const Json body = Json::parse(a.body, nullptr, false);
    RC_ASSERT(!body.is_discarded());
    // Reading the text throws if the error field is missing or not a string, so this line also
    // demands that a failure always carries a sentence.
    if (a.status == 503u) RC_ASSERT(body["error"].get<std::string>().find("LEAK") == std::string::npos);
  }
}


}  // namespace
}  // namespace routes_test
