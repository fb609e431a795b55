// The owner's address book, watched addresses and payment requests, called as
// the wallet page calls them, against the stand-in node: the names stored are
// the node wallet's own labels, read back from the node. A scripted node
// covers only answers the stand-in never gives.
#include "wallet/addrbook.h"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/json.h"
#include "scripted_node.h"
#include "support/command.h"
#include "wallet/server_files.h"
#include "wallet/wallet_node.h"

namespace {

using namespace std::chrono_literals;
using testing_support::command;
using wallet_testing::Calls;
using wallet_testing::error_of;
using wallet_testing::foreign_address;

// Drives the address book commands against a test node that keeps a real label and coin state,
// then checks both the command's answer and the requests the node received. A test arranges
// addresses and payments on the node first, clears the recorded requests, and then calls the
// command, so that the list compared holds the command's own calls. Faults set on the node stand
// for calls that fail. The tests after the fixture's call the building functions directly with
// hand-made listings, or with a scripted node for answers of the wrong type.
class AddrBookIntegration : public wallet_testing::WalletNode {
 protected:
  AddrBookIntegration() : WalletNode(wallet_testing::kRoomyLimits) {}

  // Asks the node directly and not through addr_new, so the book is tested on labels it did not
  // write itself.
  std::string labelled(const std::string& label) {
    return node_.rpc("getnewaddress", Json::array({label})).get<std::string>();
  }
  // The node's own label of one of its addresses, watched ones included.
  std::string node_label(const std::string& address) {
    // The arguments ask for zero confirmations, empty addresses and watched ones, so an address
    // with no payment is found too.
    for (const auto& e : node_.rpc("listreceivedbyaddress", Json::array({0, true, true})))
      if (e["address"] == address) return e.value("label", e.value("account", std::string()));
    // Differs from an empty string, which is the answer for an address that is listed without a
    // name.
    return "(not listed)";
  }
  Json book() {
    auto r = command("addr_book");
    EXPECT_TRUE(r) << r.error();
    // After a failed command the caller gets a null value and goes on; the EXPECT above has
    // already marked the test as failed.
    return r ? *r : Json();
  }
  static std::vector<std::string> addresses(const Json& b) {
    std::vector<std::string> out;
    for (const auto& r : b["rows"])
      out.push_back(r["address"]);
    return out;
  }
  static Json row(const Json& b, const std::string& address) {
    for (const auto& r : b["rows"])
      if (r["address"] == address) return r;
    // Null stands for an address the book does not list, and the tests check absence with is_null.
    return Json();
  }
};

TEST_F(AddrBookIntegration, book_lists_owner_names_and_used_addresses_and_hides_empty_machine_ones) {
  const std::string takings = labelled("takings");
  const std::string branch = labelled("branch");
  const std::string order = labelled("order");
  const std::string order_never = labelled("order");
  // Machine labels are lower case, so Sell:x counts as a name the owner gave, and its row stays
  // even without a payment.
  const std::string sell = labelled("Sell:x");
  const std::string unnamed = labelled("");
  const std::string never = labelled("");
  pay(takings, 3);
  pay(branch, 5);
  pay(order, 0.5);
  pay(unnamed, 2);
  // Drops the requests made while setting up, as the next check compares the complete list.
  clear_requests();

  Json b = book();
  // The whole book comes from two requests: the receive listing with unconfirmed and empty
  // addresses, and the unspent coins from zero confirmations up.
  EXPECT_EQ(calls(), (Calls{{"listreceivedbyaddress", Json::array({0, true})},
                            {"listunspent", Json::array({0, 9999999})}}));
  // Named rows first, larger balance first; a funded machine-named one stays.
  EXPECT_EQ(addresses(b), (std::vector<std::string>{branch, takings, order, sell, unnamed})) << b.dump();
  // Seven addresses were made. The second order address and the second unnamed one have neither
  // coins nor an owner's name and are left out.
  EXPECT_EQ(b["count"], 5);
  // 3 + 5 + 0.5 + 2 from the four payments.
  EXPECT_EQ(b["total"], 10.5);
  EXPECT_EQ(
      row(b, branch).dump(),
      Json({{"address", branch}, {"label", "branch"}, {"received", 5.0}, {"balance", 5.0}, {"used", true}})
          .dump());
  EXPECT_EQ(row(b, sell)["used"], false);

  // Everything is paid out: empty machine-named addresses leave the book,
  // used and named ones stay with nothing on them.
  node_.rpc("sendtoaddress", Json::array({foreign_address(), 10.5, "", "", true}));
  // The last argument of the send takes the fee out of the amount, so the full 10.5 leaves the
  // wallet and no change comes back to add a row.
  b = book();
  EXPECT_EQ(b["total"], 0.0);
  // This address did receive 0.5, but a machine-named row stays only while it has a balance;
  // having been used is not enough.
  EXPECT_TRUE(row(b, order).is_null()) << b.dump();
  EXPECT_TRUE(row(b, order_never).is_null());
  EXPECT_TRUE(row(b, never).is_null());
  // An unnamed address that was paid stays: received keeps the 2.0 that came in while the balance
  // falls to zero.
  EXPECT_EQ(row(b, unnamed).dump(),
            Json({{"address", unnamed}, {"label", ""}, {"received", 2.0}, {"balance", 0.0}, {"used", true}})
                .dump());
  EXPECT_EQ(row(b, takings)["balance"], 0.0);
  EXPECT_EQ(addresses(b).back(), unnamed);
  // Left are branch, takings, Sell:x and the unnamed address that was paid.
  EXPECT_EQ(b["count"], 4);

  // Coins that came back as change sit on an address the receive list lacks.
  pay(never, 4);
  // Spends the single coin of 4 and sends 1, so a little under 3 returns to a change address the
  // node picked.
  node_.rpc("sendtoaddress", Json::array({foreign_address(), 1}));
  b = book();
  // The fee is not known beforehand, so the expected change is read from the node's balance.
  const double held = node_.rpc("getbalance").get<double>();
  std::vector<Json> change;
  for (const auto& r : b["rows"])
    if (r.contains("change")) change.push_back(r);
  // Stops here unless there is exactly one such row, since the lines below read the first. The
  // change member is absent from ordinary rows, so its presence is what marks them.
  ASSERT_EQ(change.size(), 1u) << b.dump();
  EXPECT_EQ(change[0]["label"], "");
  EXPECT_EQ(change[0]["received"], 0.0);
  // A change row holds coins and is still not used, because used speaks of payments received on
  // the address.
  EXPECT_EQ(change[0]["used"], false);
  EXPECT_EQ(change[0]["change"], true);
  EXPECT_DOUBLE_EQ(change[0]["balance"].get<double>(), held);
  EXPECT_DOUBLE_EQ(b["total"].get<double>(), held);
  // The coin of 4 was the input of the send, so nothing is left here, yet the address keeps its
  // used mark.
  EXPECT_EQ(row(b, never)["balance"], 0.0);
  EXPECT_EQ(row(b, never)["used"], true);
}

TEST_F(AddrBookIntegration, an_empty_wallet_has_an_empty_book_and_a_failed_listing_is_answered) {
  // An empty wallet gives a complete answer with an empty list and a total written as 0.0, not
  // null and not an error.
  EXPECT_EQ(book().dump(), R"({"rows":[],"total":0.0,"count":0})");
  // Either listing failing fails the command, and no half-filled book is answered. The error
  // starts with the method, as in "listunspent: busy".
  for (const char* method : {"listreceivedbyaddress", "listunspent"}) {
    fault({{"method", method}, {"mode", "error"}, {"code", -1}, {"message", "busy"}});
    const auto r = command("addr_book");
    ASSERT_FALSE(r) << method;
    EXPECT_EQ(r.error(), std::string(method) + ": busy");
  }
}

TEST_F(AddrBookIntegration, names_are_stored_as_the_nodes_labels) {
  clear_requests();
  // The spaces around the name are cut while the one inside stays: "branch 2" is what is answered
  // and what reaches the node.
  auto made = command("addr_new", {{"label", "  branch 2 "}});
  ASSERT_TRUE(made) << made.error();
  const std::string address = (*made)["address"];
  EXPECT_EQ(made->dump(), Json({{"address", address}, {"label", "branch 2"}}).dump());
  EXPECT_EQ(calls(), (Calls{{"getnewaddress", Json::array({"branch 2"})}}));
  EXPECT_EQ(node_label(address), "branch 2");
  // An empty name is allowed and gives an address without a label.
  const auto plain = command("addr_new", {{"label", ""}});
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ(node_label((*plain)["address"]), "");

  clear_requests();
  auto renamed = command("addr_label", {{"address", " " + address + " "}, {"label", " 본점 "}});
  ASSERT_TRUE(renamed) << renamed.error();
  EXPECT_EQ(renamed->dump(), Json({{"address", address}, {"label", "본점"}}).dump());
  // The address is trimmed and checked with the node before the label is set; the order of the two
  // calls is part of what is tested.
  EXPECT_EQ(calls(), (Calls{{"validateaddress", Json::array({address})},
                            {"setaccount", Json::array({address, "본점"})}}));
  EXPECT_EQ(node_label(address), "본점");
  // A name of spaces is trimmed to nothing, which is how an existing name is removed.
  ASSERT_TRUE(command("addr_label", {{"address", address}, {"label", "  "}}));
  EXPECT_EQ(node_label(address), "");

  fault({{"method", "getnewaddress"}, {"mode", "error"}, {"code", -12}, {"message", "Keypool ran out"}});
  EXPECT_EQ(error_of(command("addr_new", {{"label", "x"}})), "getnewaddress: Keypool ran out");
  fault({{"method", "setaccount"}, {"mode", "error"}, {"code", -1}, {"message", "busy"}});
  EXPECT_EQ(error_of(command("addr_label", {{"address", address}, {"label", "x"}})), "setaccount: busy");
  // The refused rename leaves the label as the step before had it, which was empty.
  EXPECT_EQ(node_label(address), "");
}

TEST_F(AddrBookIntegration, watching_imports_a_foreign_address_once_without_rescan) {
  clear_requests();
  auto r = command("watch_add", {{"address", " " + foreign_address()}, {"label", " 금고 "}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->dump(), Json({{"address", foreign_address()}, {"label", "금고"}, {"already", false}}).dump());
  // The false at the end tells the node not to rescan the chain, which could take very long;
  // payments made before the import are therefore not looked for.
  EXPECT_EQ(calls(), (Calls{{"validateaddress", Json::array({foreign_address()})},
                            {"importaddress", Json::array({foreign_address(), "금고", false})}}));
  EXPECT_EQ(node_.rpc("validateaddress", Json::array({foreign_address()}))["iswatchonly"], true);
  EXPECT_EQ(node_label(foreign_address()), "금고");

  clear_requests();
  r = command("watch_add", {{"address", foreign_address()}, {"label", "other"}});
  ASSERT_TRUE(r) << r.error();
  // For an address watched already, the answer has no label member and the new name "other" is not
  // used; the checks below confirm that the first name stands.
  EXPECT_EQ(r->dump(), Json({{"address", foreign_address()}, {"already", true}}).dump());
  EXPECT_EQ(count("importaddress"), 0u);
  EXPECT_EQ(node_label(foreign_address()), "금고");
}

TEST_F(AddrBookIntegration, label_and_watch_refuse_in_order_and_change_nothing) {
  const std::string mine = new_address();
  // Each row gives one address to both commands, with the error expected from each. A null fault
  // means the node answers normally.
  const struct {
    const char* what;
    std::string address;
    Json fault;
    std::string label_error;  // empty: accepted
    std::string watch_error;
  } cases[] = {
      {"empty", "  ", nullptr, std::string(addrbook::kEmptyAddress), std::string(addrbook::kEmptyAddress)},
      {"node",
       mine,
       {{"method", "validateaddress"}, {"mode", "error"}, {"code", -1}, {"message", "down"}},
       "validateaddress: down",
       "validateaddress: down"},
      {"invalid", "nonsense", nullptr, std::string(addrbook::kInvalidAddress),
       std::string(addrbook::kInvalidAddress)},
      {"foreign", foreign_address(), nullptr, std::string(addrbook::kNotOurs), ""},
      {"mine", mine, nullptr, "", std::string(addrbook::kAlreadyOurs)},
  };
  // The rows share one wallet and their order counts: the foreign address is offered for a label
  // before the same row has it watched.
  for (const auto& c : cases) {
    // The fault is set once before each of the two commands, so both meet a node that fails to
    // validate.
    if (!c.fault.is_null()) fault(c.fault);
    clear_requests();
    const auto labelled = command("addr_label", {{"address", c.address}, {"label", "Takings"}});
    if (c.label_error.empty()) {
      ASSERT_TRUE(labelled) << c.what << ": " << labelled.error();
    } else {
      ASSERT_FALSE(labelled) << c.what;
      EXPECT_EQ(labelled.error(), c.label_error) << c.what;
      // A refusal has to come before the label is written, so the node must not have seen
      // setaccount at all.
      EXPECT_EQ(count("setaccount"), 0u) << c.what;
    }
    if (!c.fault.is_null()) fault(c.fault);
    clear_requests();
    const auto watched = command("watch_add", {{"address", c.address}, {"label", "Vault"}});
    if (c.watch_error.empty()) {
      ASSERT_TRUE(watched) << c.what << ": " << watched.error();
    } else {
      ASSERT_FALSE(watched) << c.what;
      EXPECT_EQ(watched.error(), c.watch_error) << c.what;
      // The same for watching: nothing may be imported for an address that was refused.
      EXPECT_EQ(count("importaddress"), 0u) << c.what;
    }
  }
  // The accepted commands alone left a mark: the own address keeps Takings although Vault was
  // refused for it, and the foreign one has Vault and not Takings.
  EXPECT_EQ(node_label(mine), "Takings");
  EXPECT_EQ(node_label(foreign_address()), "Vault");
}

TEST_F(AddrBookIntegration, payment_request_carries_amount_and_label_and_the_nodes_ownership) {
  const std::string mine = new_address();
  // An empty optional leaves the argument out of the call. Missing, zero and negative amounts and
  // missing or blank labels all drop out of the query, so -2 with a name gives a label alone.
  const struct {
    std::optional<double> amount;
    std::optional<std::string> label;
    std::string query;
  } cases[] = {
      {0.0, "  ", ""},
      {std::nullopt, std::nullopt, ""},
      {1.5, "Shop A/1", "?amount=1.5&label=Shop%20A%2F1"},
      {-2.0, " 가게 ", "?label=%EA%B0%80%EA%B2%8C"},
      {0.00000001, std::nullopt, "?amount=0.00000001"},
      {2.0, "", "?amount=2"},
  };
  for (const auto& c : cases) {
    // The address is passed with spaces around it, while the expected answer has it without them.
    Json args = {{"address", " " + mine + " "}};
    if (c.amount) args["amount"] = *c.amount;
    if (c.label) args["label"] = *c.label;
    const auto r = command("recv_qr", args);
    ASSERT_TRUE(r) << r.error();
    const std::string uri = "vezav:" + mine + c.query;
    // The image is compared with one drawn from the expected address text, so a code that carries
    // anything else than the uri shown beside it fails.
    EXPECT_EQ(r->dump(), Json({{"address", mine},
                               {"uri", uri},
                               {"svg", *server::qr_svg(uri)},
                               {"mine", true},
                               {"watching", false}})
                             .dump());
  }

  const auto foreign = command("recv_qr", {{"address", foreign_address()}});
  ASSERT_TRUE(foreign) << foreign.error();
  EXPECT_EQ((*foreign)["mine"], false);
  EXPECT_EQ((*foreign)["watching"], false);
  // Imported on the node directly and not by watch_add, so the true that follows has to come from
  // the node's own answer.
  node_.rpc("importaddress", Json::array({foreign_address(), "", false}));
  EXPECT_EQ((*command("recv_qr", {{"address", foreign_address()}}))["watching"], true);

  clear_requests();
  const auto bad = command("recv_qr", {{"address", "nope"}, {"amount", 1}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), addrbook::kInvalidAddress);
  // One validation request is all a bad address causes; it is refused before a request text is
  // made.
  EXPECT_EQ(calls(), (Calls{{"validateaddress", Json::array({"nope"})}}));
}

// ---------------------------------------------------------------------------
// The pieces the commands are built from.

Json received(const std::string& address, const Json& label, double amount) {
  Json e = Json::object();
  e["address"] = address;
  // A null label leaves the member out altogether, which allows an entry that has account and no
  // label.
  if (!label.is_null()) e["label"] = label;
  e["amount"] = amount;
  e["txids"] = Json::array();
  return e;
}

Json coin(const std::string& address, double amount, const Json& asset = nullptr) {
  Json u = Json::object();
  u["address"] = address;
  u["amount"] = amount;
  // Without an asset the member is missing, as in a plain RVN output; a name given here makes it
  // an asset output.
  if (!asset.is_null()) u["assetName"] = asset;
  return u;
}

// Some labels match as whole words (shop, order, sw-receive), so orders and sw-receive2 are the
// owner's. Others match by how they begin: sell:, pass: and order-test also take what follows.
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
  // Encoding works on the UTF-8 bytes, so one Korean syllable becomes three escapes.
  EXPECT_EQ(addrbook::urlish("가"), "%EA%B0%80");
  // Letters, digits and these four signs pass through unchanged; a space becomes %20 and not a
  // plus sign.
  EXPECT_EQ(addrbook::urlish("Az09-._~"), "Az09-._~");
  EXPECT_EQ(addrbook::urlish("?&=+%"), "%3F%26%3D%2B%25");
  // Amounts are written without an exponent at either end of the range, 1e21 in 22 digits, and
  // without trailing zeros, so 2 is "2" and not "2.0".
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

// Listings of shapes and contents the stand-in does not produce: asset
// outputs among the unspent ones, "account" without "label", odd types.
TEST(AddrBook, book_from_odd_listings) {
  Json account_only = received("Raccount", nullptr, 0);
  account_only["account"] = "branch";
  const Json list = Json::array({
      received("Rorder_funded", "order", 0.5),
      received("Rorder_empty", "order", 2),
      received("RSell", "Sell:x", 0),
      received("Rorders", "orders", 0),
      received("Rsellbare", "sell:", 0),
      received("Rthree", "three", 0),
      account_only,
  });
  // Outputs with no asset name or with the name RVN count as coins, and GOLD does not. So Rthree
  // has 3 and not 10, and Rchange has 100 + 0.25.
  const Json unspent = Json::array({
      coin("Rorder_funded", 0.5),
      coin("Rthree", 3),
      coin("Rchange", 100),
      coin("Rchange", 0.25, "RVN"),
      coin("Rthree", 7, "GOLD"),
      coin("Rasset_only", 1, "GOLD"),
  });
  const Json book = addrbook::book_from(list, unspent);
  std::vector<std::string> order;
  for (const auto& r : book["rows"])
    order.push_back(r["address"].get<std::string>());
  // Named rows come first by balance, 3 then 0.5, and the three at zero keep the listing's order.
  // Rchange is last in spite of its 100.25 because it has no name. Rorder_empty and Rsellbare are
  // empty machine addresses, and Rasset_only holds no RVN.
  EXPECT_EQ(order,
            (std::vector<std::string>{"Rthree", "Rorder_funded", "RSell", "Rorders", "Raccount", "Rchange"}));
  // 3 + 0.5 + 100.25, change included.
  EXPECT_DOUBLE_EQ(book["total"].get<double>(), 103.75);
  EXPECT_EQ(book["rows"][5].dump(),
            R"({"address":"Rchange","label":"","received":0.0,"balance":100.25,"used":false,"change":true})");
  // Raccount: with no label member, the name is taken from account.
  EXPECT_EQ(book["rows"][4]["label"], "branch");

  // Listings that are not arrays add nothing.
  EXPECT_EQ(addrbook::book_from(Json::object(), unspent)["count"], 3);
  // With no readable coins the rows still come from the receive listing, each with a balance of
  // zero.
  EXPECT_EQ(addrbook::book_from(list, Json("x"))["rows"][0]["balance"], 0.0);
}

TEST(AddrBook, new_address_needs_a_text_from_the_node) {
  scripted::Node node;
  // An empty text, a number and an object are successful answers from the node, yet none is an
  // address, so the command has to check the value itself.
  for (const Json& bad : {Json(""), Json(1), Json::object()}) {
    // The function refers to the loop's current value and is replaced on each pass, so it must be
    // called within the same pass, as the blocking call below does.
    node.answers["getnewaddress"] = [&](const Json&) -> Result<Json> { return bad; };
    auto r = rt::block(addrbook::addr_new(scripted::calls_to(&node), ""));
    ASSERT_FALSE(r) << bad.dump();
    EXPECT_EQ(r.error(), addrbook::kNoNewAddress);
  }
}

}  // namespace
