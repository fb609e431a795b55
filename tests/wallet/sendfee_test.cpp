// The fee preview against a substitute node call: the calls it makes, their
// exact parameters, and how each node answer becomes the fee answer.
#include "wallet/sendfee.h"

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/json.h"

namespace {

// A node that answers from a table and records what it was asked.
struct FakeNode {
  // Keyed by method name. A method with no entry gets a failed Result instead of an answer, so a
  // case can replace one answer and leave the rest working.
  std::map<std::string, Result<Json>> answers;
  // In call order, which lets the tests address a step by its index: 0 is the address listing, 1
  // the draft, 2 the funding.
  std::vector<std::pair<std::string, Json>> calls;

  sendfee::NodeCall call() {
    // The lambda holds a bare pointer to this node, so the node must stay in place and outlive the
    // estimate. It is a plain function that forwards to a static coroutine: the pointer and the
    // arguments are then copied into the coroutine's frame, and a suspended call does not depend
    // on the closure still existing.
    return [this](std::string method, Json params) -> rt::Task<Result<Json>> {
      return answer(this, method, params);
    };
  }
  static rt::Task<Result<Json>> answer(FakeNode* self, std::string method, Json params) {
    // Recorded before the lookup, so a call that ends in an error still counts as made.
    self->calls.emplace_back(method, params);
    auto it = self->answers.find(method);
    if (it == self->answers.end()) co_return fail(method + ": not here");
    co_return it->second;
  }
};

// A node on which the whole preview succeeds. The first listed address is blank and the second is
// wrapped in white space, so a good run has to skip one and trim the other to arrive at "RChange".
FakeNode working_node(Json fee = 0.00226) {
  FakeNode n;
  n.answers.emplace("listreceivedbyaddress", Json::parse(R"([{"address":"  "},{"address":" RChange\n"}])"));
  n.answers.emplace("createrawtransaction", Json("0200abcd"));
  Json funded = Json::object();
  funded["hex"] = "0200ffff";
  funded["fee"] = fee;
  funded["changepos"] = 1;
  n.answers.emplace("fundrawtransaction", funded);
  return n;
}

// Blocks until the task has finished, which keeps the borrowed node alive for the whole estimate.
Result<Json> estimate(FakeNode& n, std::string address, double amount) {
  return rt::block(sendfee::estimate_with(n.call(), std::move(address), amount));
}

// The amount is rounded to eight decimals before anything else uses it: 0.123456789 becomes
// 0.12345679, and adding the fee of 0.00226 gives the total 0.12571679.
TEST(SendFee, prices_the_funded_draft_with_the_exact_calls) {
  FakeNode n = working_node();
  const auto r = estimate(n, " RDest \n", 0.123456789);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->dump(), R"({"fee":0.00226,"amount":0.12345679,"total":0.12571679,"short":false})");
  ASSERT_EQ(n.calls.size(), 3u);
  EXPECT_EQ(n.calls[0], (std::pair<std::string, Json>{"listreceivedbyaddress", Json::array({0, true})}));
  // The amount travels as text with eight decimals, not as a JSON number, and the address has lost
  // its surrounding blanks.
  EXPECT_EQ(n.calls[1].second.dump(), R"([[],{"RDest":"0.12345679"}])");
  // The draft's hex is passed on from the answer before. With lockUnspents false the node does not
  // reserve the chosen coins, so a mere preview leaves them spendable.
  EXPECT_EQ(n.calls[2].second.dump(), R"(["0200abcd",{"lockUnspents":false,"changeAddress":"RChange"}])");
}

TEST(SendFee, refuses_bad_input_before_any_node_call) {
  // Each row spoils one input and keeps the other good, so the text shows which check refused.
  // White space inside an address is refused, the no-break space included, while blanks around it
  // are trimmed.
  const struct {
    std::string address;
    double amount;
    const char* error;
  } cases[] = {
      {"", 1, "받는 주소를 확인해 주세요."},
      {" \t\n", 1, "받는 주소를 확인해 주세요."},
      {"RAb cd", 1, "받는 주소를 확인해 주세요."},
      {"RAb\u00a0cd", 1, "받는 주소를 확인해 주세요."},
      {std::string(121, 'R'), 1, "받는 주소를 확인해 주세요."},
      {"RDest", 0, "금액은 0보다 커야 합니다."},
      {"RDest", -1, "금액은 0보다 커야 합니다."},
      {"RDest", std::numeric_limits<double>::infinity(), "금액은 0보다 커야 합니다."},
      {"RDest", std::nan(""), "금액은 0보다 커야 합니다."},
  };
  for (const auto& c : cases) {
    FakeNode n = working_node();
    const auto r = estimate(n, c.address, c.amount);
    ASSERT_FALSE(r) << c.address << " " << c.amount;
    EXPECT_EQ(r.error(), c.error);
    EXPECT_TRUE(n.calls.empty());
  }
  // The longest address let through is 120 characters; the table above has 121 refused.
  FakeNode n = working_node();
  EXPECT_TRUE(estimate(n, std::string(120, 'R'), 1));
}

// Two funding errors become a successful answer with short set and a null fee; the other errors
// come back unchanged. A fee must be a JSON number of zero or more, so the text "0.1" is refused.
TEST(SendFee, node_answers_map_to_answers_or_texts) {
  const struct {
    const char* name;
    const char* method;
    Result<Json> answer;
    std::string expected;  // the answer's JSON, or "!" and the error text
  } cases[] = {
      {"short", "fundrawtransaction", fail("fundrawtransaction: Insufficient funds"),
       R"({"fee":null,"short":true,"amount":1.5})"},
      {"short in capitals", "fundrawtransaction", fail("INSUFFICIENT BALANCE for this"),
       R"({"fee":null,"short":true,"amount":1.5})"},
      {"other funding error", "fundrawtransaction", fail("fundrawtransaction: busy"),
       "!fundrawtransaction: busy"},
      {"no fee", "fundrawtransaction", Json::parse(R"({"hex":"00"})"),
       "!노드가 수수료를 알려 주지 않았어요."},
      {"negative fee", "fundrawtransaction", Json::parse(R"({"fee":-0.1})"),
       "!노드가 수수료를 알려 주지 않았어요."},
      {"text fee", "fundrawtransaction", Json::parse(R"({"fee":"0.1"})"),
       "!노드가 수수료를 알려 주지 않았어요."},
      {"zero fee", "fundrawtransaction", Json::parse(R"({"fee":0})"),
       R"({"fee":0.0,"amount":1.5,"total":1.5,"short":false})"},
      {"draft refused", "createrawtransaction", fail("createrawtransaction: Invalid Ravencoin address"),
       "!createrawtransaction: Invalid Ravencoin address"},
      {"empty draft", "createrawtransaction", Json(""), "!노드가 거래를 조립하지 못했어요."},
      {"draft not text", "createrawtransaction", Json::object(), "!노드가 거래를 조립하지 못했어요."},
  };
  for (const auto& c : cases) {
    FakeNode n = working_node();
    // Replaces one answer of the working node; emplace would keep the entry already there.
    n.answers.insert_or_assign(c.method, c.answer);
    const auto r = estimate(n, "RDest", 1.5);
    if (c.expected[0] == '!') {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error(), c.expected.substr(1)) << c.name;
    } else {
      ASSERT_TRUE(r) << c.name << ": " << r.error();
      EXPECT_EQ(r->dump(), c.expected) << c.name;
    }
  }
}

TEST(SendFee, funds_without_a_change_address_when_the_list_fails_or_has_none) {
  for (const Result<Json>& listing : {Result<Json>(fail("listreceivedbyaddress: down")),
                                      Result<Json>(Json::parse(R"([{"address":" "},{"label":"x"}])"))}) {
    FakeNode n = working_node();
    n.answers.insert_or_assign("listreceivedbyaddress", listing);
    ASSERT_TRUE(estimate(n, "RDest", 2));
    // The listing still takes index 0 when it fails, so funding stays at index 2. The
    // changeAddress key is left out altogether, not sent empty.
    EXPECT_EQ(n.calls[2].second.dump(), R"(["0200abcd",{"lockUnspents":false}])");
  }
}

// 1e-9 is above zero, so the input check lets it through, but at eight decimals it is written as
// zero. The node's refusal then ends the estimate, and since its text does not speak of missing
// funds it stays an error.
TEST(SendFee, a_tiny_amount_passes_and_its_draft_carries_zero) {
  FakeNode n = working_node();
  n.answers.insert_or_assign("fundrawtransaction",
                             fail("fundrawtransaction: Transaction amounts must be positive"));
  const auto r = estimate(n, "RDest", 1e-9);
  ASSERT_FALSE(r);
  EXPECT_EQ(n.calls[1].second.dump(), R"([[],{"RDest":"0.00000000"}])");
}

TEST(SendFee, helpers) {
  EXPECT_EQ(sendfee::change_from(Json::object()), std::nullopt);
  // An address that is not text is passed over, and the next usable one is trimmed.
  EXPECT_EQ(sendfee::change_from(Json::parse(R"([{"address":5},{"address":"\tRX "}])")), "RX");
  EXPECT_TRUE(sendfee::is_short("Insufficient Funds"));
  // The word "insufficient" alone is not enough: a complaint about the fee must not be shown as a
  // lack of money.
  EXPECT_FALSE(sendfee::is_short("insufficient fee"));
}

}  // namespace
