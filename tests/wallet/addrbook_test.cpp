#include "wallet/addrbook.h"

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "scripted_node.h"
#include "server/server_files.h"

namespace {

Json received(const std::string& address, const Json& label, double amount) {
  Json e = Json::object();
  e["address"] = address;
  if (!label.is_null()) e["label"] = label;
  e["amount"] = amount;
  e["txids"] = Json::array();
  return e;
}

Json coin(const std::string& address, double amount, const Json& asset = nullptr) {
  Json u = Json::object();
  u["address"] = address;
  u["amount"] = amount;
  if (!asset.is_null()) u["assetName"] = asset;
  return u;
}

TEST(AddrBook, machine_labels_are_exact_and_case_sensitive) {
  const struct {
    const char* label;
    bool machine;
  } cases[] = {
      {"shop", true},    {"order", true},        {"sw-receive", true}, {"sell:", true},
      {"sell:x", true},  {"pass:7", true},       {"order-test", true}, {"order-test-7", true},
      {"Sell:x", false}, {"orders", false},      {"Order", false},     {"shop ", false},
      {"", false},       {"sw-receive2", false}, {"takings", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(addrbook::is_machine_label(c.label), c.machine) << c.label;
}

TEST(AddrBook, urlish_and_amounts_are_written_for_payment_requests) {
  EXPECT_EQ(addrbook::urlish("a b/c"), "a%20b%2Fc");
  EXPECT_EQ(addrbook::urlish("가"), "%EA%B0%80");
  EXPECT_EQ(addrbook::urlish("Az09-._~"), "Az09-._~");
  EXPECT_EQ(addrbook::urlish("?&=+%"), "%3F%26%3D%2B%25");
  const struct {
    double amount;
    const char* text;
  } amounts[] = {{1.5, "1.5"},
                 {2, "2"},
                 {0.00000001, "0.00000001"},
                 {1e21, "1000000000000000000000"},
                 {0.1, "0.1"},
                 {123.45678901, "123.45678901"}};
  for (const auto& a : amounts)
    EXPECT_EQ(addrbook::plain_decimal(a.amount), a.text);
}

TEST(AddrBook, book_lists_owner_names_used_and_funded_addresses_and_hides_empty_machine_ones) {
  Json account_only = received("Raccount", nullptr, 0);
  account_only["account"] = "branch";
  const Json list = Json::array({
      received("Rorder_funded", "order", 0.5),
      received("Rorder_empty", "order", 2),
      received("Rorder_never", "order", 0),
      received("RSell", "Sell:x", 0),
      received("Rorders", "orders", 0),
      received("Rsellbare", "sell:", 0),
      received("Rused", "", 3),
      received("Rnever", nullptr, 0),
      received("Rthree", "three", 0),
      received("Rfive", "five", 0),
      account_only,
  });
  const Json unspent = Json::array({
      coin("Rorder_funded", 0.5),
      coin("Rthree", 3),
      coin("Rfive", 5),
      coin("Rchange", 100),
      coin("Rchange", 0.25, "RVN"),
      coin("Rthree", 7, "GOLD"),
      coin("Rasset_only", 1, "GOLD"),
  });
  const Json book = addrbook::book_from(list, unspent);
  std::vector<std::string> order;
  for (const auto& r : book["rows"])
    order.push_back(r["address"].get<std::string>());
  EXPECT_EQ(order, (std::vector<std::string>{"Rfive", "Rthree", "Rorder_funded", "RSell", "Rorders",
                                             "Raccount", "Rchange", "Rused"}));
  EXPECT_EQ(book["count"], 8);
  EXPECT_DOUBLE_EQ(book["total"].get<double>(), 108.75);

  const auto row = [&](const std::string& a) {
    for (const auto& r : book["rows"])
      if (r["address"] == a) return r;
    return Json();
  };
  EXPECT_EQ(row("Rused").dump(),
            R"({"address":"Rused","label":"","received":3.0,"balance":0.0,"used":true})");
  EXPECT_EQ(row("Rchange").dump(),
            R"({"address":"Rchange","label":"","received":0.0,"balance":100.25,"used":false,"change":true})");
  EXPECT_EQ(row("Raccount")["label"], "branch");

  const Json none = addrbook::book_from(Json::array(), Json::array());
  EXPECT_EQ(none.dump(), R"({"rows":[],"total":0.0,"count":0})");
  // Listings that are not arrays add nothing.
  EXPECT_EQ(addrbook::book_from(Json::object(), unspent)["count"], 4);
  EXPECT_EQ(addrbook::book_from(list, Json("x"))["rows"][0]["balance"], 0.0);
}

struct Commands : ::testing::Test {
  scripted::Node node;
  Json reply = scripted::own_receive(1);
  Commands() {
    node.answers["validateaddress"] = [this](const Json&) -> Result<Json> { return reply; };
    node.answers["setaccount"] = [](const Json&) -> Result<Json> { return Json(nullptr); };
    node.answers["importaddress"] = [](const Json&) -> Result<Json> { return Json(nullptr); };
    node.answers["getnewaddress"] = [](const Json&) -> Result<Json> { return Json("Rfresh"); };
  }
  addrbook::NodeCall call() { return scripted::calls_to(&node); }
};

TEST_F(Commands, label_and_watch_refuse_in_order_and_trim_what_they_store) {
  const struct {
    const char* what;
    std::string address;
    Result<Json> reply;
    std::string label_error;  // empty: accepted
    std::string watch_error;
  } cases[] = {
      {"empty", "  ", scripted::own_receive(1), std::string(addrbook::kEmptyAddress),
       std::string(addrbook::kEmptyAddress)},
      {"node", "Rx", fail("노드 오류"), "노드 오류", "노드 오류"},
      {"invalid", "Rx", scripted::invalid(), std::string(addrbook::kInvalidAddress),
       std::string(addrbook::kInvalidAddress)},
      {"foreign", "Rx", scripted::foreign(), std::string(addrbook::kNotOurs), ""},
      {"mine", "Rx", scripted::own_receive(2), "", std::string(addrbook::kAlreadyOurs)},
  };
  for (const auto& c : cases) {
    node.calls.clear();
    node.answers["validateaddress"] = [&](const Json&) { return c.reply; };
    auto labelled = rt::block(addrbook::addr_label(call(), c.address, " Takings "));
    auto watched = rt::block(addrbook::watch_add(call(), c.address, " Vault "));
    if (c.label_error.empty()) {
      ASSERT_TRUE(labelled) << c.what;
      EXPECT_EQ(labelled->dump(), R"({"address":"Rx","label":"Takings"})");
    } else {
      ASSERT_FALSE(labelled) << c.what;
      EXPECT_EQ(labelled.error(), c.label_error) << c.what;
    }
    if (c.watch_error.empty()) {
      ASSERT_TRUE(watched) << c.what;
      EXPECT_EQ(watched->dump(), R"({"address":"Rx","label":"Vault","already":false})");
    } else {
      ASSERT_FALSE(watched) << c.what;
      EXPECT_EQ(watched.error(), c.watch_error) << c.what;
    }
    EXPECT_EQ(node.count("setaccount"), c.label_error.empty() ? 1u : 0u) << c.what;
    EXPECT_EQ(node.count("importaddress"), c.watch_error.empty() ? 1u : 0u) << c.what;
  }
  for (const auto& [method, params] : node.calls) {
    if (method == "importaddress") {
      EXPECT_EQ(params.dump(), R"(["Rx","Vault",false])");
    }
  }
}

TEST_F(Commands, watching_an_address_already_watched_imports_nothing) {
  reply = scripted::foreign(true);
  auto r = rt::block(addrbook::watch_add(call(), "Rw", "x"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->dump(), R"({"address":"Rw","already":true})");
  EXPECT_EQ(node.count("importaddress"), 0u);
}

TEST_F(Commands, new_address_needs_a_text_from_the_node) {
  auto made = rt::block(addrbook::addr_new(call(), "  branch "));
  ASSERT_TRUE(made);
  EXPECT_EQ(made->dump(), R"({"address":"Rfresh","label":"branch"})");
  EXPECT_EQ(node.calls.back().second.dump(), R"(["branch"])");
  for (const Json& bad : {Json(""), Json(1), Json::object()}) {
    node.answers["getnewaddress"] = [&](const Json&) -> Result<Json> { return bad; };
    auto r = rt::block(addrbook::addr_new(call(), ""));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), addrbook::kNoNewAddress);
  }
}

TEST_F(Commands, payment_request_text_carries_amount_and_encoded_label) {
  const struct {
    std::optional<double> amount;
    std::optional<std::string> label;
    std::string uri;
  } cases[] = {
      {0.0, "  ", "vezav:Rpay"},
      {std::nullopt, std::nullopt, "vezav:Rpay"},
      {1.5, "Shop A/1", "vezav:Rpay?amount=1.5&label=Shop%20A%2F1"},
      {-2.0, " 가게 ", "vezav:Rpay?label=%EA%B0%80%EA%B2%8C"},
      {0.00000001, std::nullopt, "vezav:Rpay?amount=0.00000001"},
  };
  reply = scripted::foreign(true);
  for (const auto& c : cases) {
    auto r = rt::block(addrbook::recv_qr(call(), " Rpay ", c.amount, c.label));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["uri"], c.uri);
    EXPECT_EQ((*r)["address"], "Rpay");
    EXPECT_EQ((*r)["svg"], *server::qr_svg(c.uri));
    EXPECT_EQ((*r)["mine"], false);
    EXPECT_EQ((*r)["watching"], true);
  }
  reply = scripted::invalid();
  auto bad = rt::block(addrbook::recv_qr(call(), "nope", 1.0, std::nullopt));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), addrbook::kInvalidAddress);
}

}  // namespace
