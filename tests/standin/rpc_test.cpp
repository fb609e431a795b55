// The stand-in's JSON-RPC surface as a raw HTTP client meets it: the answer
// shapes, the faults tests arm, held requests and the request record.
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/json.h"
#include "support/oracle.h"
#include "support/standin.h"

namespace {

using namespace std::chrono_literals;
using standin::Client;
using standin::HttpAnswer;
using standin::request_body;

// Parsing with exceptions off turns bad text into a discarded value, so a test can check for it
// with is_discarded instead of catching an exception.
Json parsed(const HttpAnswer& a) {
  return Json::parse(a.body, nullptr, false);
}

// The tests look at raw HTTP answers through post and call, and use node.rpc for setup and for
// reading state back. Each test has a node of its own, so armed faults, holds and records do not
// carry over.
class StandinRpcIntegration : public ::testing::Test {
 protected:
  // A new client, and so a new connection, for each request: a connection broken by a fault cannot
  // spoil the next call, and several threads may call at once.
  HttpAnswer post(const std::string& body, std::chrono::milliseconds timeout = 10s) {
    return Client(node.port(), node.credentials()).post(body, timeout);
  }
  HttpAnswer call(const std::string& method, const Json& params = Json::array(),
                  std::chrono::milliseconds timeout = 10s) {
    return post(request_body(method, params), timeout);
  }
  standin::Node node;
};

TEST_F(StandinRpcIntegration, answers_result_error_and_id_in_that_order) {
  // The id comes back with its type kept, be it text, a number or null.
  for (const Json& id : {Json("kestrel-desk"), Json(7), Json(nullptr)}) {
    const auto a = post(request_body("getblockcount", Json::array(), id));
    ASSERT_TRUE(a.complete) << a.error;
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.content_type, "application/json");
    // Compared as text, not as parsed JSON, so the key order and the closing newline count too:
    // for id 7 the body is {"result":0,"error":null,"id":7} and a newline.
    EXPECT_EQ(a.body, Json({{"result", 0}, {"error", nullptr}, {"id", id}}).dump() + "\n");
  }
}

TEST_F(StandinRpcIntegration, refuses_bad_credentials_with_401_and_an_empty_body) {
  const std::string good = node.credentials();
  // The credentials have the form user:password.
  const std::string user = good.substr(0, good.find(':'));
  // In turn: nothing at all, a wrong password, a wrong user with the right password, the right
  // pair with one character too many, and a user without colon or password. The fourth would pass
  // a check that compared only the beginning.
  for (const std::string& credentials :
       {std::string(), user + ":wrong", "someone" + good.substr(user.size()), good + "x", user}) {
    const auto a = Client(node.port(), credentials).post(request_body("getblockcount", Json::array()));
    EXPECT_TRUE(a.complete) << credentials;
    EXPECT_EQ(a.status, 401) << credentials;
    EXPECT_EQ(a.body, "") << credentials;
  }
  // The refusals before it do not shut out a caller with the right credentials.
  EXPECT_EQ(call("getblockcount").status, 200);
}

// The body is kept as raw text so that a case can also send something that is not valid JSON.
struct ErrorCase {
  const char* what;
  std::string body;
  int status;
  int code;
  std::string message;
};

TEST_F(StandinRpcIntegration, answers_errors_with_the_node_codes_and_statuses) {
  // A fresh node suffices for these cases: its chain is at height 0, so height 5 lies beyond the
  // tip, and its wallet has nothing to send. An unknown method gives 404 and a malformed request
  // 400; the other errors, a parse error among them, give 500.
  const std::vector<ErrorCase> cases = {
      {"unknown method", request_body("nosuchmethod", Json::array()), 404, -32601, "Method not found"},
      {"body not JSON", "{\"method\": ", 500, -32700, "Parse error"},
      {"unknown block", request_body("getblockheader", {std::string(64, '0')}), 500, -5, "Block not found"},
      {"block hash not hex", request_body("getblockheader", {"xyz"}), 500, -5, "Block not found"},
      {"height beyond tip", request_body("getblockhash", {5}), 500, -8, "Block height out of range"},
      {"raw tx not hex", request_body("sendrawtransaction", {"zz"}), 500, -22, "TX decode failed"},
      {"raw tx cut short", request_body("sendrawtransaction", {"0100000001"}), 500, -22, "TX decode failed"},
      {"send to nonsense", request_body("sendtoaddress", Json::array({"notanaddress", 1})), 500, -5,
       "Invalid Ravencoin address"},
      {"send without funds",
       request_body("sendtoaddress", Json::array({"RGV6X6BLiFs4hUgbGHp4fnzaPCYE1iKft1", 1})), 500, -6,
       "Insufficient funds"},
      {"address index off",
       request_body("getaddressutxos", {{{"addresses", {"RGV6X6BLiFs4hUgbGHp4fnzaPCYE1iKft1"}}}}), 500, -5,
       "Address index not enabled"},
      {"method not text", R"({"jsonrpc":"1.0","id":1,"method":5,"params":[]})", 400, -32600,
       "Method must be a string"},
  };
  for (const auto& c : cases) {
    const auto a = post(c.body);
    ASSERT_TRUE(a.complete) << c.what;
    EXPECT_EQ(a.status, c.status) << c.what;
    const Json j = parsed(a);
    // An error answer still carries a result, which is null.
    EXPECT_TRUE(j["result"].is_null()) << c.what;
    EXPECT_EQ(j["error"]["code"], c.code) << c.what;
    EXPECT_EQ(j["error"]["message"], c.message) << c.what;
  }
}

TEST_F(StandinRpcIntegration, serves_several_requests_on_one_kept_alive_connection) {
  // One client for all rounds, unlike the fixture's post, which opens a new one each time.
  Client client(node.port(), node.credentials());
  for (int i = 0; i < 3; ++i) {
    const auto a = client.post(request_body("getblockcount", Json::array()));
    ASSERT_TRUE(a.complete) << a.error;
    // A completed answer alone would not show that the connection stayed open.
    EXPECT_TRUE(client.connected());
  }
}

// What a raw client must see for each fault mode armed on getblockcount.
struct FaultCase {
  const char* mode;
  // Further arguments for arming the fault, such as a code or a delay; an empty pair of braces
  // leaves this null.
  Json extra;
  std::function<void(const HttpAnswer&)> check;
};

TEST_F(StandinRpcIntegration, each_fault_mode_answers_as_armed_then_the_next_call_is_normal) {
  const std::vector<FaultCase> cases = {
      {"hang",
       {},
       [](const HttpAnswer& a) {
         // A silent node: the caller's own timeout ends the wait, and no status line ever came,
         // hence status 0.
         EXPECT_TRUE(a.timed_out);
         EXPECT_EQ(a.status, 0);
       }},
      {"close",
       {},
       [](const HttpAnswer& a) {
         // Here the node ends the connection itself, so the answer is incomplete without any
         // timeout.
         EXPECT_FALSE(a.complete);
         EXPECT_FALSE(a.timed_out);
         EXPECT_EQ(a.status, 0);
       }},
      {"not_json",
       {},
       [](const HttpAnswer& a) {
         EXPECT_EQ(a.status, 200);
         EXPECT_TRUE(parsed(a).is_discarded()) << a.body;
       }},
      {"truncated",
       {},
       [](const HttpAnswer& a) {
         // The status line arrives but the body stops short, so the caller has a 200 and still no
         // usable answer.
         EXPECT_EQ(a.status, 200);
         EXPECT_FALSE(a.complete);
         EXPECT_FALSE(a.timed_out);
         EXPECT_TRUE(parsed(a).is_discarded()) << a.body;
       }},
      {"http401",
       {},
       [](const HttpAnswer& a) {
         EXPECT_EQ(a.status, 401);
         EXPECT_EQ(a.body, "");
       }},
      {"error",
       {{"code", -28}, {"message", "Loading block index..."}},
       [](const HttpAnswer& a) {
         EXPECT_EQ(a.status, 500);
         EXPECT_EQ(parsed(a)["error"], Json({{"code", -28}, {"message", "Loading block index..."}}));
       }},
      {"error",
       {{"code", -8}, {"message", "Asset index NOT YET ACTIVE"}},
       [](const HttpAnswer& a) { EXPECT_EQ(parsed(a)["error"]["message"], "Asset index NOT YET ACTIVE"); }},
      {"no_message",
       {{"code", -5}},
       [](const HttpAnswer& a) {
         // Comparing the whole error object shows that no message was filled in.
         EXPECT_EQ(parsed(a)["error"], Json({{"code", -5}}));
       }},
      {"no_result",
       {},
       [](const HttpAnswer& a) {
         // Valid JSON with neither result nor error, as distinct from null_result below, where
         // both keys are present and null.
         const Json j = parsed(a);
         EXPECT_EQ(a.status, 200);
         ASSERT_TRUE(j.is_object()) << a.body;
         EXPECT_FALSE(j.contains("result"));
         EXPECT_FALSE(j.contains("error"));
       }},
      {"null_result",
       {},
       [](const HttpAnswer& a) {
         EXPECT_EQ(a.status, 200);
         // standin-test is the id request_body sends when it is given none.
         EXPECT_EQ(parsed(a), Json({{"result", nullptr}, {"error", nullptr}, {"id", "standin-test"}}));
       }},
      {"array",
       {},
       [](const HttpAnswer& a) {
         EXPECT_EQ(a.status, 200);
         EXPECT_TRUE(parsed(a).is_array()) << a.body;
       }},
      {"result",
       {{"result", {{"hex", "ab"}, {"complete", false}}}},
       [](const HttpAnswer& a) {
         EXPECT_EQ(a.status, 200);
         EXPECT_EQ(parsed(a)["result"], Json({{"hex", "ab"}, {"complete", false}}));
       }},
      {"delay",
       {{"ms", 80}},
       [](const HttpAnswer& a) {
         EXPECT_EQ(a.status, 200);
         // Only late, otherwise the normal answer: the chain is still at height 0.
         EXPECT_EQ(parsed(a)["result"], 0);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    Json args = {{"method", "getblockcount"}, {"mode", c.mode}};
    // Modes without extra arguments hold null here, and update accepts only an object.
    if (c.extra.is_object()) args.update(c.extra);
    node.rpc("standin_fault", {args});
    // Taken after arming, so the measured time covers the faulty call alone.
    const auto start = std::chrono::steady_clock::now();
    // Only the silent node needs the caller to give up; every other answer gets
    // all the time a busy machine could want.
    c.check(call("getblockcount", Json::array(), std::string(c.mode) == "hang" ? 3s : 60s));
    // Only the lower bound is checked; a busy machine may take any time longer.
    if (std::string(c.mode) == "delay") {
      EXPECT_GE(std::chrono::steady_clock::now() - start, 80ms);
    }
    // A fault armed without times is used up by one call, so this one must be normal.
    const auto next = call("getblockcount");
    EXPECT_EQ(next.status, 200);
    EXPECT_EQ(parsed(next)["result"], 0);
  }
}

TEST_F(StandinRpcIntegration, a_fault_counts_its_times_and_zero_means_until_cleared) {
  // In error mode the node answers 500, which tells a faulted call from a normal one. Each use
  // makes a call and so uses up one of the armed times.
  auto faulted = [&] { return call("getbestblockhash").status == 500; };
  node.rpc("standin_fault", {{{"method", "getbestblockhash"}, {"mode", "error"}, {"times", 2}}});
  EXPECT_TRUE(faulted());
  EXPECT_TRUE(faulted());
  EXPECT_FALSE(faulted());

  node.rpc("standin_fault", {{{"method", "getbestblockhash"}, {"mode", "error"}, {"times", 0}}});
  // Four calls go well past the two counted above, and the fault still holds.
  for (int i = 0; i < 4; ++i)
    EXPECT_TRUE(faulted());
  EXPECT_EQ(call("getblockcount").status, 200) << "other methods are not affected";
  // Mode none clears a fault that would otherwise last.
  node.rpc("standin_fault", {{{"method", "getbestblockhash"}, {"mode", "none"}}});
  EXPECT_FALSE(faulted());
}

TEST_F(StandinRpcIntegration, commit_then_drop_does_the_work_and_answers_nothing) {
  node.rpc("standin_set", {{{"balance", 10}}});
  node.rpc("standin_fault", {{{"method", "sendtoaddress"}, {"mode", "commit_then_drop"}}});
  // Paying an address of the same wallet makes both sides of the payment visible in its own list.
  const std::string to = node.rpc("getnewaddress");
  const auto a = call("sendtoaddress", Json::array({to, 4}));
  // The caller gets no status and cannot tell this from a send that never happened; only the
  // transaction list below shows the work was done.
  EXPECT_FALSE(a.complete);
  EXPECT_EQ(a.status, 0);
  const Json sends = node.rpc("listtransactions");
  ASSERT_EQ(sends.size(), 2u);  // the send and its arrival at our own address
  EXPECT_EQ(sends[0]["category"], "send");
  // Sent amounts are listed as negative.
  EXPECT_EQ(sends[0]["amount"], -4.0);
}

TEST_F(StandinRpcIntegration, holds_requests_until_released_while_serving_others) {
  node.rpc("standin_hold", {{{"method", "getblockcount"}}});
  constexpr int kCallers = 6;
  // Raised by several threads, hence atomic.
  std::atomic<int> answered{0};
  std::vector<std::thread> callers;
  for (int i = 0; i < kCallers; ++i) {
    // Each thread waits on its own connection, so a held request blocks neither the others nor the
    // test's own calls.
    callers.emplace_back([&] {
      if (call("getblockcount").status == 200) ++answered;
    });
  }
  // The threads reach the node at their own pace, so the count is polled until all six are held or
  // the deadline passes.
  int held = 0;
  for (auto deadline = std::chrono::steady_clock::now() + 60s;
       held < kCallers && std::chrono::steady_clock::now() < deadline;) {
    held = node.rpc("standin_held").get<int>();
    std::this_thread::sleep_for(2ms);
  }
  // This expects rather than asserts: leaving the test here would destroy threads not yet joined,
  // which ends the whole program.
  EXPECT_EQ(held, kCallers);
  EXPECT_EQ(call("getbestblockhash").status, 200) << "other methods pass while some are held";
  // Held means that no caller has had an answer yet.
  EXPECT_EQ(answered.load(), 0);

  // The release reports how many requests it let go.
  EXPECT_EQ(node.rpc("standin_release"), kCallers);
  // The answers are still on their way when the release returns, so the count is final only after
  // the joins.
  for (auto& t : callers)
    t.join();
  EXPECT_EQ(answered.load(), kCallers);
  EXPECT_EQ(node.rpc("standin_held"), 0);
  EXPECT_EQ(call("getblockcount").status, 200) << "the hold ends with the release";
}

TEST_F(StandinRpcIntegration, a_held_caller_that_gives_up_is_no_longer_counted) {
  node.rpc("standin_hold", {{{"method", "getblockcount"}}});
  // The short timeout makes the caller give up, and its client goes away with the call, which
  // closes the connection.
  const auto a = call("getblockcount", Json::array(), 50ms);
  EXPECT_TRUE(a.timed_out);
  // Starts at 1 so that the loop asks at least once. The node may notice the departed caller a
  // little later, hence the polling.
  int held = 1;
  for (auto deadline = std::chrono::steady_clock::now() + 60s;
       held != 0 && std::chrono::steady_clock::now() < deadline;) {
    held = node.rpc("standin_held").get<int>();
  }
  EXPECT_EQ(held, 0);
}

TEST_F(StandinRpcIntegration, records_every_node_request_with_its_user) {
  call("getblockcount");
  call("getblockhash", {0});
  // Refused for its credentials, yet it must still appear in the record, marked as not authorized.
  Client(node.port(), "intruder:nope").post(request_body("sendtoaddress", Json::array({"x", 1})));
  const Json record = node.rpc("standin_requests");
  ASSERT_EQ(record.size(), 3u) << record.dump();  // the controls themselves are not recorded
  EXPECT_EQ(record[0]["method"], "getblockcount");
  // The user name that comes with the node's cookie credentials.
  EXPECT_EQ(record[0]["user"], "__cookie__");
  EXPECT_EQ(record[0]["authorized"], true);
  EXPECT_EQ(record[1]["method"], "getblockhash");
  EXPECT_EQ(record[1]["params"], Json::array({0}));
  EXPECT_EQ(record[1]["id"], "standin-test");
  EXPECT_EQ(record[1]["jsonrpc"], "1.0");
  EXPECT_EQ(record[2]["method"], "sendtoaddress");
  EXPECT_EQ(record[2]["user"], "intruder");
  EXPECT_EQ(record[2]["authorized"], false);

  node.rpc("standin_requests_clear");
  // Clearing leaves an empty list, not null.
  EXPECT_EQ(node.rpc("standin_requests"), Json::array());
}

TEST_F(StandinRpcIntegration, sendrawtransaction_answers_the_reversed_double_sha256_and_credits_the_wallet) {
  const std::string mine = node.rpc("getnewaddress");
  // The script goes into the raw transaction behind the length byte 19, which is 25 in
  // hexadecimal, so the address must be one with a 25-byte script.
  const std::string script = node.rpc("validateaddress", {mine})["scriptPubKey"];
  // Version 1, one input spending an output unknown to the node, one output of
  // 3 RVN (0x11e1a300 satoshis) to our address, lock time 0.
  const std::string raw =
      "01000000"
      "01" +
      std::string(64, 'a') +
      "00000000"
      "00"
      "ffffffff"
      "01" +
      "00a3e11100000000"
      "19" +
      script + "00000000";
  // The txid is worked out by separate code, so the node is not checked against itself. In the raw
  // bytes the amount stands lowest byte first: 00a3e111 reads as 0x11e1a300, or 300000000
  // satoshis.
  const Json oracle = oracle::run("txid.mjs", {{"raw_transactions", {raw}}});

  const auto first = call("sendrawtransaction", {raw});
  ASSERT_EQ(first.status, 200) << first.body;
  // The id is shown in reversed byte order, as the oracle also gives it.
  EXPECT_EQ(parsed(first)["result"], oracle["txids"][0]);
  EXPECT_EQ(parsed(call("sendrawtransaction", {raw}))["result"], oracle["txids"][0])
      << "a resent one is the same";
  // Still 3 and not 6 after the second sending, and the mempool holds one transaction.
  EXPECT_EQ(node.rpc("getunconfirmedbalance"), 3.0);
  EXPECT_EQ(node.rpc("getmempoolinfo")["size"], 1);

  node.rpc("standin_mine", {{{"blocks", 1}}});
  const Json again = parsed(call("sendrawtransaction", {raw}));
  // A resend is harmless while the transaction waits, but an error once it is in a block. A caller
  // that repeats a send has to take -27 as already done.
  EXPECT_EQ(again["error"]["code"], -27) << "once mined it is refused as known";
  EXPECT_EQ(node.rpc("getbalance"), 3.0);
}

}  // namespace
