// The web wallet's address and send routes through the phone router, with the
// stand-in node, the ElectrumX double and the explorer double on loopback:
// the view of each source under "utxos", the fixed English refusals, the
// node's refusals worded for the phone, and the boundary's slots, deadline
// and headers.
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>

#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include "common/json.h"
#include "doubles/electrum_double.h"
#include "doubles/https_double.h"
#include "node/publicbook.h"
#include "node/vezav.h"
#include "phone_client.h"
#include "server/companion.h"
#include "server/phone_router.h"
#include "server/phone_serve.h"
#include "serving.h"
#include "support/oracle.h"
#include "support/standin.h"
#include "support/testing.h"

namespace chain_routes_test {
namespace {

using namespace std::chrono_literals;
using doubles::ElectrumDouble;
using doubles::ElectrumReply;
using doubles::ExplorerDouble;
using server::Request;
using server::Response;
using testing_support::EnvGuard;
using testing_support::TempDir;

// The length check answers with this one at status 400, before any source is asked.
constexpr const char* kWrongLength = "Check the Ravencoin address and retry.";
// This goes out with status 502 when no source could answer, whatever the inner reason was.
constexpr const char* kNoSource = "Check the local node or configured public address index, then retry.";
// The send route gives this one sentence for every transaction text it refuses by itself.
constexpr const char* kBad = "Check the address, asset name or transaction ID and retry.";

// The encoding script runs once per process; later calls return the same stored string.
const std::string& address() {
  static const std::string a = [] {
    const Json got = oracle::run("address.mjs", {{"encode", {"3c8f1e2d3c4b5a69788796a5b4c3d2e1f00112233a"}}});
    return got["encode"][0].get<std::string>();
  }();
  return a;
}

// One output of 3 RVN to OP_TRUE, spending an output the node does not know.
std::string raw_tx(char fill = 'a') {
  // The fields stand in the order of the wire format: version, input count, spent txid and index,
  // empty script, sequence, output count, value, script and lock time. Numbers are little-endian,
  // so 00a3e11100000000 reads as 0x11e1a300, which is 300000000 satoshis. Another fill names
  // another spent output and so gives the transaction another txid; it must be a hex digit.
  return "01000000"
         "01" +
         std::string(64, fill) +
         "00000000"
         "00"
         "ffffffff"
         "01"
         "00a3e11100000000"
         "0151"
         "00000000";
}

Request phone(std::string method, std::string target, std::string body = "") {
  Request r;
  r.method = std::move(method);
  r.target = std::move(target);
  // The Origin names the same host and port as Host, which the boundary accepts. It has to stay
  // second in the list, because the foreign-page test changes it by its index.
  r.headers = {{"Host", "192.168.0.5:8790"}, {"Origin", "http://192.168.0.5:8790"}};
  if (!body.empty()) r.headers.push_back({"Content-Type", "application/json"});
  r.body = std::move(body);
  r.peer = server::Peer{"192.168.0.20", 50000};
  return r;
}

// Parsing does not throw here on a body that is not JSON; it gives back a discarded value.
Json body_of(const Response& r) {
  return Json::parse(r.body, nullptr, false);
}

class ChainRoutesIntegration : public testing::Test {
 protected:
  // The default options leave the node without an address index, so address requests pass it by
  // and go on to the other sources.
  explicit ChainRoutesIntegration(standin::Node::Options options = {}) : node(options) {}
  void SetUp() override {
    // These limits belong to the process and not to the fixture, so TearDown has to set them back
    // for the tests that follow.
    vezav::set_limits_for_tests({.moving = 3s, .other = 3s});
    publicbook::set_timeout_for_tests(5s);
    node.point_program_here(app);
  }
  void TearDown() override {
    vezav::set_limits_for_tests({});
    publicbook::set_timeout_for_tests(12s);
    // Only one test sets a deadline, but clearing it here undoes it even when that test stops
    // early.
    companion::set_deadline_for_tests(std::nullopt);
  }

  Response run(Request r) { return rt::block(router->run(std::move(r))); }
  Response get_address(const std::string& a) { return run(phone("GET", "/api/chain/address?address=" + a)); }
  Response send(const std::string& hex) {
    Json b = Json::object();
    b["hex"] = hex;
    return run(phone("POST", "/api/chain/send", b.dump()));
  }
  void fault(const std::string& method, Json spec) {
    spec["method"] = method;
    if (!spec.contains("times")) spec["times"] = 0;
    node.rpc("standin_fault", Json::array({spec}));
  }
  // The count covers the node's whole life, so a test compares it with the total of all its
  // requests so far, not with those since the last check.
  std::size_t asked(const std::string& method) {
    std::size_t n = 0;
    for (const auto& r : node.rpc("standin_requests"))
      if (r["method"] == method) ++n;
    return n;
  }

  TempDir tmp;
  std::filesystem::path app = tmp / "app";
  EnvGuard app_dir{"ZULTO_VEZAV_HOME", app.string()};
  standin::Node node;
  ElectrumDouble electrum_server;
  // Each guard publishes the port or address of the double declared just above it, so a double
  // must come before its guard, and the router after them all.
  EnvGuard electrum_port{"SABLEWICK_ELECTRUM_PORT", std::to_string(electrum_server.port())};
  ExplorerDouble explorer;
  EnvGuard ca{"SABLEWICK_EXTRA_CA", explorer.ca_file().string()};
  EnvGuard url{"SABLEWICK_EXPLORER_URL", explorer.base_url()};
  server::ServerState state;
  std::shared_ptr<const server::PhoneRouter> router = server::build_phone_router(state);
};

class ChainRoutesIndexedIntegration : public ChainRoutesIntegration {
 protected:
  // With the index on, the node can answer getaddressutxos itself.
  ChainRoutesIndexedIntegration() : ChainRoutesIntegration(standin::Node::Options{.addressindex = true}) {}
};

// ---------------------------------------------------------------------------
// Address

TEST_F(ChainRoutesIntegration, an_address_outside_26_to_35_bytes_asks_no_source) {
  // These are the first lengths outside the range on either side. The digit 1 is a valid base58
  // character, so only the length can be at fault.
  for (const std::size_t length : {25u, 36u}) {
    const Response r = get_address(std::string(length, '1'));
    EXPECT_EQ(r.status, 400u) << length;
    EXPECT_EQ(body_of(r)["error"], kWrongLength) << length;
  }
  EXPECT_EQ(asked("getaddressutxos"), 0u);
  EXPECT_TRUE(electrum_server.lines().empty());
  EXPECT_TRUE(explorer.requests().empty());

  // 26 and 35 bytes reach the sources (and fail there: nothing answers them).
  for (const std::size_t length : {26u, 35u}) {
    const Response r = get_address(std::string(length, '1'));
    // The length is accepted now, so the failure moves from the request, 400, to the sources, 502.
    EXPECT_EQ(r.status, 502u) << length;
    EXPECT_EQ(body_of(r)["error"], kNoSource) << length;
  }
  // Each of the two accepted lengths asked the node once; the refused ones added nothing.
  EXPECT_EQ(asked("getaddressutxos"), 2u);
}

TEST_F(ChainRoutesIntegration, the_query_must_name_the_address_once) {
  // The parameter is missing, misspelt and given twice. The doubled one holds a good address both
  // times, so it is the repetition that is refused.
  for (const std::string& target :
       std::vector<std::string>{"/api/chain/address", "/api/chain/address?addr=x",
                                "/api/chain/address?address=" + address() + "&address=" + address()}) {
    const Response r = run(phone("GET", target));
    EXPECT_EQ(r.status, 400u) << target;
    // These refusals are plain text, unlike the JSON error object of the length check.
    EXPECT_TRUE(server::first_header(r.headers, "content-type")->starts_with("text/plain")) << target;
  }
}

TEST_F(ChainRoutesIntegration, without_the_address_index_electrum_answers_under_utxos_without_assets) {
  // The entry keeps the ElectrumX field names all the way to the phone, and its 250000000 satoshis
  // become 2.5 under rvn.
  const Json unspent = Json::array({{{"tx_hash", "aa"}, {"tx_pos", 0}, {"height", 5}, {"value", 250000000}}});
  electrum_server.on("blockchain.scripthash.listunspent", ElectrumReply::result(unspent));
  const Response r = get_address(address());
  ASSERT_EQ(r.status, 200u) << r.body;
  const Json want = {{"address", address()},
                     {"rvn", 2.5},
                     {"utxos", unspent},
                     {"source", "127.0.0.1:" + std::to_string(electrum_server.port())},
                     {"trusted", true}};
  // Comparing the whole text also fixes the order of the fields and shows that no assets field is
  // there.
  EXPECT_EQ(r.body, want.dump());
}

TEST_F(ChainRoutesIntegration, with_node_and_electrum_down_the_explorer_answers_untrusted) {
  // This guard covers the fixture's port for the length of the test, and nothing listens on the
  // port it names.
  EnvGuard no_electrum{"SABLEWICK_ELECTRUM_PORT", std::to_string(doubles::unused_port())};
  // The explorer gives the value as text and the index as vout. The answer has to turn them into
  // the number 50000000 under satoshis and into outputIndex.
  explorer.holds(address(), 50000000, Json::array({{{"txid", "cd"}, {"vout", 1}, {"value", "50000000"}}}));
  const Response r = get_address(address());
  ASSERT_EQ(r.status, 200u) << r.body;
  const Json got = body_of(r);
  EXPECT_EQ(got["rvn"], 0.5);
  EXPECT_EQ(
      got["utxos"],
      Json::array({{{"txid", "cd"}, {"outputIndex", 1}, {"satoshis", 50000000}, {"address", address()}}}));
  EXPECT_FALSE(got.contains("utxo"));
  EXPECT_EQ(got["assets"], Json::object());
  // The empty assets object alone would read as owning none, so this flag says that they could not
  // be learned.
  EXPECT_EQ(got["assets_unknown"], true);
  EXPECT_EQ(got["trusted"], false);
  EXPECT_EQ(got["source"], "공개 조회처 (127.0.0.1)");
}

TEST_F(ChainRoutesIntegration, a_non_base58_address_with_only_the_explorer_up_gets_the_fixed_sentence) {
  EnvGuard no_electrum{"SABLEWICK_ELECTRUM_PORT", std::to_string(doubles::unused_port())};
  // Neither 0 nor a small l belongs to the base58 alphabet. One character is replaced and the
  // length kept, so both texts get past the length check.
  for (const std::string& bad :
       std::vector<std::string>{"R0" + address().substr(2), "Rl" + address().substr(2)}) {
    const Response r = get_address(bad);
    EXPECT_EQ(r.status, 502u) << bad;
    EXPECT_EQ(r.body, Json({{"error", kNoSource}}).dump()) << "no inner reason reaches the phone";
  }
  // The explorer could have answered, but a text that is not base58 is stopped before a request to
  // it is made.
  EXPECT_TRUE(explorer.requests().empty());
}

TEST_F(ChainRoutesIndexedIntegration, with_the_address_index_the_node_answers_first) {
  const Response r = get_address(address());
  ASSERT_EQ(r.status, 200u) << r.body;
  const Json want = {{"address", address()},     {"rvn", 0.0},
                     {"assets", Json::object()}, {"utxos", Json::array()},
                     {"source", "이 가게 서버"}, {"trusted", true}};
  // The balance is compared as text, so it must be written 0.0; a whole number 0 would fail.
  EXPECT_EQ(r.body, want.dump());
  // An empty list from the node is an answer and not a failure, so the next source is not tried.
  EXPECT_TRUE(electrum_server.lines().empty());
}

// ---------------------------------------------------------------------------
// Send

TEST_F(ChainRoutesIntegration, a_send_answers_the_oracles_txid_and_a_mined_resend_is_known) {
  const std::string raw = raw_tx();
  // The expected txid comes from a separate script, so the router's own hashing is not checked
  // against itself.
  const Json oracle = oracle::run("txid.mjs", {{"raw_transactions", {raw}}});
  const Response first = send(raw);
  ASSERT_EQ(first.status, 200u) << first.body;
  EXPECT_EQ(first.body, Json({{"txid", oracle["txids"][0]}}).dump());

  // Mining a block moves the transaction from the pool into the chain, so the resend meets a node
  // that already has it confirmed.
  node.rpc("standin_mine", {{{"blocks", 1}}});
  const Response again = send(raw);
  EXPECT_EQ(again.status, 503u);
  EXPECT_EQ(body_of(again)["error"], "이미 네트워크에 알려진 거래입니다. 거래 ID로 확인하세요.");
  EXPECT_EQ(asked("sendrawtransaction"), 2u) << "nothing is retried";
}

TEST_F(ChainRoutesIntegration, refused_transactions_never_reach_the_node) {
  const std::string raw = raw_tx();
  // Each entry breaks one rule of the reader. In the wide form fdfc00 is 252, which a single byte
  // can hold, and fe01000000 spends four bytes on a count of 1; only the shortest form is
  // accepted. The last value, 0000000000002000, is 2^53 when read little-endian.
  const std::vector<std::string> bad = {
      raw + "00",                     // a trailing byte
      raw.substr(0, raw.size() - 1),  // odd digits
      std::string(200'001, 'a'),      // over the size limit
      "01000000"
      "01" +
          std::string(64, 'a') +
          "00000000"
          "00"
          "ffffffff"
          "00"
          "00000000",  // no output
      "01000000"
      "01" +
          std::string(64, 'a') +
          "00000000"
          "fdfc00" +
          std::string(504, '5') +
          "ffffffff"
          "01"
          "00a3e11100000000"
          "0151"
          "00000000",  // 252 in the wide form
      "01000000"
      "fe01000000" +
          std::string(64, 'a') +
          "00000000"
          "00"
          "ffffffff"
          "01"
          "00a3e11100000000"
          "0151"
          "00000000",  // the four-byte form
      "01000000"
      "01" +
          std::string(64, 'a') +
          "00000000"
          "00"
          "ffffffff"
          "01"
          "0000000000002000"
          "0151"
          "00000000",  // 2^53 satoshis
  };
  for (const std::string& hex : bad) {
    const Response r = send(hex);
    EXPECT_EQ(r.status, 400u) << hex.substr(0, 80);
    EXPECT_EQ(r.body, Json({{"error", kBad}}).dump());
  }
  // Neither count can be negative, so a sum of zero shows that the node got neither the status
  // question nor the transaction.
  EXPECT_EQ(asked("getblockchaininfo") + asked("sendrawtransaction"), 0u);
}

TEST_F(ChainRoutesIntegration, exactly_200000_digits_pass_the_size_check) {
  // A script of 99 942 bytes cannot be written in the short forms: the reader,
  // not the size check, refuses it, so the size check let it through.
  const std::string hex = std::string(200'000, 'a');
  const Response r = send(hex);
  // A refusal for size and one from the reader share the status 400, so the same digits, 100000
  // bytes, also go straight to companion::txid.
  EXPECT_EQ(r.status, 400u);
  EXPECT_TRUE(companion::txid(hex)) << "200 000 digits are a readable length";
}

TEST_F(ChainRoutesIntegration, the_body_must_be_json_with_a_text_hex) {
  struct Case {
    std::string body;
    std::string type;
    unsigned status;
  };
  // The statuses tell the faults apart: 422 for JSON of the wrong shape, 400 for text that is not
  // JSON, 415 for another content type and 413 for a body over 210000 bytes.
  const std::vector<Case> cases = {
      {R"({"hex":1})", "application/json", 422}, {R"({"other":"x"})", "application/json", 422},
      {"[1]", "application/json", 422},          {"{", "application/json", 400},
      {R"({"hex":"00"})", "text/plain", 415},    {std::string(210'001, ' '), "application/json", 413},
  };
  for (const Case& c : cases) {
    Request r = phone("POST", "/api/chain/send", c.body);
    for (auto& h : r.headers)
      if (h.name == "Content-Type") h.value = c.type;
    const Response got = run(std::move(r));
    EXPECT_EQ(got.status, c.status) << c.body.substr(0, 20);
    EXPECT_EQ(server::first_header(got.headers, "vary"), "Origin")
        << "the boundary's headers on the router's refusals";
  }
}

TEST_F(ChainRoutesIntegration, a_syncing_node_broadcasts_nothing) {
  // With 100 blocks out of 200 known headers the node is still catching up, and the send must stop
  // at that check.
  node.rpc("standin_set", Json::array({{{"blocks", 100}, {"headers", 200}}}));
  const Response r = send(raw_tx());
  EXPECT_EQ(r.status, 503u);
  EXPECT_EQ(body_of(r)["error"], "메인넷 노드의 연결과 동기화 상태를 확인하세요.");
  EXPECT_EQ(asked("sendrawtransaction"), 0u);
}

TEST_F(ChainRoutesIntegration, node_refusals_are_worded_for_the_phone) {
  struct Case {
    Json fault;
    std::string want;
  };
  // The code alone does not decide: two cases share -26, and only the message separates a known
  // transaction from a rejected one. An unexpected code, a malformed answer and a connection
  // dropped after the commit leave the outcome open, so the phone is told to check the transaction
  // ID before it sends again.
  const std::vector<Case> cases = {
      {{{"mode", "error"}, {"code", -27}, {"message", "transaction already in block chain"}},
       "이미 네트워크에 알려진 거래입니다. 거래 ID로 확인하세요."},
      {{{"mode", "error"}, {"code", -26}, {"message", "18: txn-already-in-mempool"}},
       "이미 네트워크에 알려진 거래입니다. 거래 ID로 확인하세요."},
      {{{"mode", "error"}, {"code", -26}, {"message", "16: bad-txns-in-belowout"}},
       "서버가 거래를 거부했습니다. 서명·잔액·수수료를 폰에서 다시 확인하세요."},
      {{{"mode", "error"}, {"code", -25}, {"message", "Missing inputs"}},
       "입력을 찾을 수 없습니다. 이미 사용했거나 아직 서버가 확인하지 못한 입력입니다."},
      {{{"mode", "error"}, {"code", -22}, {"message", "TX decode failed"}},
       "거래 코드의 형식·버전·길이를 확인하세요. 폰에서 서명한 거래 코드를 다시 복사하세요."},
      {{{"mode", "error"}, {"code", -24}, {"message", "x"}},
       "전파 결과를 확인 못 했습니다. 다시 보내기 전에 거래 ID로 확인하세요."},
      {{{"mode", "array"}}, "전파 결과를 확인 못 했습니다. 다시 보내기 전에 거래 ID로 확인하세요."},
      {{{"mode", "commit_then_drop"}},
       "전파 결과를 확인 못 했습니다. 다시 보내기 전에 거래 ID로 확인하세요."},
  };
  // A fresh transaction for each case, so none is known to the node already.
  const std::string fills = "bcdef0123456789";
  std::size_t next = 0;
  for (const Case& c : cases) {
    Json spec = c.fault;
    // The fault applies to one call, so it is used up by its own case and cannot spill into the
    // next.
    spec["times"] = 1;
    fault("sendrawtransaction", spec);
    const Response r = send(raw_tx(fills.at(next++)));
    EXPECT_EQ(r.status, 503u) << c.fault.dump();
    EXPECT_EQ(body_of(r)["error"], c.want) << c.fault.dump();
  }
}

// ---------------------------------------------------------------------------
// Boundary

TEST_F(ChainRoutesIntegration, every_answer_past_the_origin_check_carries_the_boundary_headers) {
  // A foreign page must not read the refusal, so it goes out bare.
  Request foreign = phone("GET", "/api/chain/address?address=" + address());
  // Index 1 is the Origin header that phone() puts after Host.
  foreign.headers[1].value = "https://evil.example";
  const Response refused = run(foreign);
  EXPECT_EQ(refused.status, 403u);
  EXPECT_EQ(body_of(refused)["error"], "Open Sablewick at its configured origin and retry.");
  EXPECT_EQ(asked("getaddressutxos"), 0u);
  for (const char* name : {"access-control-allow-origin", "vary", "cache-control", "x-content-type-options"})
    EXPECT_FALSE(server::first_header(refused.headers, name)) << name;

  // One character is too short for an address, so this is a refusal from behind the origin check,
  // and it must carry all four headers.
  const Response short_one = get_address("x");
  EXPECT_EQ(server::first_header(short_one.headers, "access-control-allow-origin"), "http://192.168.0.5:8790");
  EXPECT_EQ(server::first_header(short_one.headers, "vary"), "Origin");
  EXPECT_EQ(server::first_header(short_one.headers, "cache-control"), "no-store");
  EXPECT_EQ(server::first_header(short_one.headers, "x-content-type-options"), "nosniff");

  Request bare_preflight = phone("OPTIONS", "/api/chain/send");
  // No route of this path serves PUT, so the preflight is refused and carries no permission a
  // browser could use.
  bare_preflight.headers.push_back({"Access-Control-Request-Method", "PUT"});
  const Response bare = run(bare_preflight);
  EXPECT_EQ(bare.status, 400u);
  EXPECT_FALSE(server::first_header(bare.headers, "access-control-allow-origin"));
  EXPECT_FALSE(server::first_header(bare.headers, "vary"));

  Request preflight = phone("OPTIONS", "/api/chain/send");
  preflight.headers.push_back({"Access-Control-Request-Method", "POST"});
  preflight.headers.push_back({"Access-Control-Request-Headers", "content-type"});
  const Response pre = run(preflight);
  EXPECT_EQ(pre.status, 204u);
  // Browsers may demand this permission before a public page can reach a device on the local
  // network. It is given here although the request did not ask for it.
  EXPECT_EQ(server::first_header(pre.headers, "access-control-allow-private-network"), "true");
  EXPECT_EQ(server::first_header(pre.headers, "vary"), "Origin");
}

TEST_F(ChainRoutesIntegration, a_ninth_request_is_refused_at_once_and_a_stuck_one_is_cut_off) {
  // The node keeps every address call until released, whatever the machine's load.
  vezav::set_limits_for_tests({.moving = 120s, .other = 120s});
  node.rpc("standin_hold", Json::array({{{"method", "getaddressutxos"}}}));
  // With this source gone too and the explorer holding nothing, the held requests have nowhere to
  // go once the node lets them off, hence the 502 further down.
  EnvGuard no_electrum{"SABLEWICK_ELECTRUM_PORT", std::to_string(doubles::unused_port())};
  std::vector<std::thread> held;
  // The list has its full size before the threads start, so each writes to its own element and
  // nothing is moved under them.
  std::vector<Response> answers(companion::kSlots);
  for (std::size_t i = 0; i < companion::kSlots; ++i)
    held.emplace_back([&, i] { answers[i] = get_address(address()); });
  // A thread that has started may not hold its slot yet, so the next request waits until all the
  // slots are really taken.
  while (companion::slots_in_use() < companion::kSlots)
    std::this_thread::sleep_for(5ms);

  const Response ninth = send(raw_tx());
  EXPECT_EQ(ninth.status, 429u);
  EXPECT_EQ(body_of(ninth)["error"], "The local node is busy; retry shortly.");
  EXPECT_EQ(server::first_header(ninth.headers, "vary"), "Origin");
  EXPECT_EQ(asked("getblockchaininfo"), 0u) << "refused before the node is asked";
  // A method no route of the path serves waits its turn like the rest.
  const Response unserved = run(phone("PUT", "/api/chain/send"));
  // The answer is 429 and not 405 because the slot is asked for before the method is matched.
  EXPECT_EQ(unserved.status, 429u);
  EXPECT_EQ(body_of(unserved)["error"], "The local node is busy; retry shortly.");

  node.rpc("standin_release", Json::array({Json::object()}));
  for (auto& t : held)
    t.join();
  for (const Response& r : answers)
    EXPECT_EQ(r.status, 502u) << r.body;
  EXPECT_EQ(companion::slots_in_use(), 0u);
  // The same request gets its 405 now that a slot is free, and the check below shows that a
  // refused method gives its slot back.
  const Response put = run(phone("PUT", "/api/chain/send"));
  EXPECT_EQ(put.status, 405u);
  EXPECT_EQ(server::first_header(put.headers, "allow"), "POST");
  EXPECT_EQ(server::first_header(put.headers, "vary"), "Origin");
  EXPECT_EQ(companion::slots_in_use(), 0u);

  // The node never answers this one; the deadline ends the request and frees its slot.
  node.rpc("standin_hold", Json::array({{{"method", "getaddressutxos"}}}));
  // The deadline is set only now, because it would have cut off the requests held above. The
  // node's own limits are still 120 seconds, so nothing but these 50 ms can end the next request.
  companion::set_deadline_for_tests(50ms);
  const Response cut = get_address(address());
  EXPECT_EQ(cut.status, 503u);
  EXPECT_EQ(body_of(cut)["error"], "The local node took too long; let it finish synchronizing and retry.");
  EXPECT_EQ(companion::slots_in_use(), 0u);
  // The node still holds the call whose request was cut off, so it is let go before the fixture
  // comes down.
  node.rpc("standin_release", Json::array({Json::object()}));
}

TEST_F(ChainRoutesIntegration, a_browser_preflights_and_sends_over_the_phone_servers_socket) {
  // The other tests call the router directly; here it sits behind a real socket, so the reading of
  // headers and bodies is tested too.
  const serving::Serving served(router);
  const std::uint16_t port = served.port();
  const std::string host = "127.0.0.1:" + std::to_string(port);

  phone_client::Connection c("127.0.0.1", port);
  // The page's origin is the public wallet site and differs from Host, so this is a cross-origin
  // request that the boundary has to accept by name.
  c.send("OPTIONS /api/chain/send HTTP/1.1\r\nHost: " + host +
         "\r\nOrigin: https://wallet.sablewick.shop\r\n" +
         "Access-Control-Request-Method: POST\r\nAccess-Control-Request-Headers: content-type\r\n\r\n");
  const auto pre = c.read_answer();
  ASSERT_TRUE(pre);
  EXPECT_EQ(pre->status, 204u);
  EXPECT_EQ(pre->header("access-control-allow-origin"), "https://wallet.sablewick.shop");
  EXPECT_EQ(pre->header("access-control-allow-methods"), "GET, POST, OPTIONS");

  const std::string raw = raw_tx('e');
  const std::string body = Json({{"hex", raw}}).dump();
  c.send("POST /api/chain/send HTTP/1.1\r\nHost: " + host + "\r\nOrigin: https://wallet.sablewick.shop\r\n" +
         "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
         body);
  // This answer comes over the connection that carried the preflight, so the server must keep it
  // open between requests.
  const auto sent = c.read_answer();
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->status, 200u) << sent->body;
  const Json oracle = oracle::run("txid.mjs", {{"raw_transactions", {raw}}});
  EXPECT_EQ(Json::parse(sent->body)["txid"], oracle["txids"][0]);
  EXPECT_EQ(sent->header("cache-control"), "no-store");

  // A declared body over the companion's limit is refused before it is read.
  c.send("POST /api/chain/send HTTP/1.1\r\nHost: " + host + "\r\nContent-Type: application/json\r\n" +
         "Content-Length: 210001\r\n\r\n");
  // Only the headers were sent, so an answer can come at all only because the declared length of
  // 210001 is judged without waiting for the body.
  const auto big = c.read_answer();
  ASSERT_TRUE(big);
  EXPECT_EQ(big->status, 413u);
  // This request named no Origin, and the early refusal still carries the boundary's header.
  EXPECT_EQ(big->header("vary"), "Origin");
}

}  // namespace
}  // namespace chain_routes_test
