// The receive address and its QR picture, called as the receive screen calls
// them, against the stand-in node's real HD wallet: the node makes, labels and
// judges the addresses, and the request record shows which calls were made.
// A scripted node covers only answers the stand-in never gives.
#include "wallet/receive.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/json.h"
#include "scripted_node.h"
#include "support/command.h"
#include "support/testing.h"
#include "wallet/server_files.h"
#include "wallet/wallet_node.h"

namespace {

using namespace std::chrono_literals;
using testing_support::command;
using testing_support::TempDir;
using wallet_testing::Calls;
using wallet_testing::error_of;
using wallet_testing::foreign_address;

using Methods = std::vector<std::string>;

class ReceiveIntegration : public wallet_testing::WalletNode {
 protected:
  ReceiveIntegration() : WalletNode(wallet_testing::kRoomyLimits) {}

  // A refused command is recorded as a failure without ending the test, and the caller gets a null
  // Json. That is why the first test asserts is_object() before it reads the address.
  Json receive(Json args = Json::object()) {
    auto r = command("receive_address", std::move(args));
    EXPECT_TRUE(r) << r.error();
    return r ? *r : Json();
  }
  std::string label_of(const std::string& address) {
    // The "?" stands in when the node names no account, so a missing label can't pass for an empty
    // one.
    return node_.rpc("validateaddress", Json::array({address})).value("account", std::string("?"));
  }
  // The wallet's change address after one send: the only coin not on `funded`.
  std::string change_address(const std::string& funded) {
    // Paying out only part of the funded coin forces change. With 10 on `funded` and 1 sent, the
    // rest less the fee comes back on another address; listing from 0 confirmations finds it
    // before a block is mined.
    node_.rpc("sendtoaddress", Json::array({foreign_address(), 1}));
    for (const auto& coin : node_.rpc("listunspent", Json::array({0})))
      if (coin["address"] != funded) return coin["address"];
    // Without this recorded failure the caller's change case would go on with an empty address and
    // no longer test change at all.
    ADD_FAILURE() << "no change output";
    return {};
  }
};

// One wallet walked through its whole cycle: a1 is made and reused, a2 and a3 are forced, then a3
// is paid, a2 renamed and a1 paid, until no candidate is left and a fourth address has to be made.
TEST_F(ReceiveIntegration, makes_a_labelled_address_and_shows_it_again_until_it_is_used) {
  clear_requests();
  const Json first = receive();
  ASSERT_TRUE(first.is_object());
  const std::string a1 = first["address"];
  // Comparing the whole text also pins the order of the members and fails if one is added.
  EXPECT_EQ(first.dump(), R"({"address":")" + a1 + R"(","reused":false,"mine":true})");
  // The list is asked for with 0 confirmations and with empty addresses included, since an address
  // nobody has paid would otherwise be left out. Only after it offers nothing is an address made,
  // and that one is checked before it is shown.
  EXPECT_EQ(calls(), (Calls{{"listreceivedbyaddress", Json::array({0, true})},
                            {"getnewaddress", Json::array({"sw-receive"})},
                            {"validateaddress", Json::array({a1})}}));
  EXPECT_EQ(label_of(a1), "sw-receive");

  EXPECT_EQ(receive().dump(), R"({"address":")" + a1 + R"(","reused":true,"mine":true})");
  // An explicit false behaves like leaving the argument out.
  EXPECT_EQ(receive({{"fresh", false}})["address"], a1);

  // Asked for a new one: made even though an unused one is there.
  clear_requests();
  const std::string a2 = receive({{"fresh", true}})["address"];
  // A forced new address skips the list, as its contents could not change the outcome.
  EXPECT_EQ(methods(), (Methods{"getnewaddress", "validateaddress"}));
  const Json third = receive({{"fresh", true}});
  const std::string a3 = third["address"];
  EXPECT_EQ(third["reused"], false);
  EXPECT_EQ(std::set<std::string>({a1, a2, a3}).size(), 3u);

  // An owner's own name, newer still, is not a receive-screen address.
  (void)node_.rpc("getnewaddress", Json::array({"takings"}));
  EXPECT_EQ(receive()["address"], a3);

  // The newest unused one wins until it is paid or renamed.
  pay(a3, 1.5);
  // a1 is unused too, so getting a2 here shows that the choice goes by newness and not just by
  // being unused.
  EXPECT_EQ(receive()["address"], a2);
  // a2 was never paid; losing the receive label alone takes it out of the running.
  node_.rpc("setaccount", Json::array({a2, "branch"}));
  EXPECT_EQ(receive()["address"], a1);
  // The smallest amount the coin can express still counts as use.
  pay(a1, 0.00000001);

  const Json fresh = receive();
  EXPECT_EQ(fresh["reused"], false);
  EXPECT_EQ(std::set<std::string>({a1, a2, a3, fresh["address"].get<std::string>()}).size(), 4u);
  EXPECT_EQ(label_of(fresh["address"]), "sw-receive");
}

TEST_F(ReceiveIntegration, a_failed_candidate_check_drops_only_that_candidate) {
  // Both are forced, since a plain second call would hand back the first address and leave just
  // one candidate.
  const std::string a = receive({{"fresh", true}})["address"];
  const std::string b = receive({{"fresh", true}})["address"];
  // Candidates are checked in byte order: the first one's check fails.
  fault({{"method", "validateaddress"}, {"mode", "error"}, {"code", -1}, {"message", "busy"}});
  clear_requests();
  const Json r = receive();
  // The smaller address text is checked first and dropped, so the larger one is the answer
  // whichever of the two was made later.
  EXPECT_EQ(r["address"], std::max(a, b));
  EXPECT_EQ(r["reused"], true);
  // One failed check and one good check; the chosen candidate is not checked a second time.
  EXPECT_EQ(count("validateaddress"), 2u);

  // Every candidate fails: a new address is made and checked instead.
  fault({{"method", "validateaddress"}, {"mode", "error"}, {"code", -1}, {"message", "busy"}, {"times", 2}});
  clear_requests();
  const Json made = receive();
  // The fault covers two calls, one for each candidate, so the third check, on the new address,
  // goes through.
  EXPECT_EQ(made["reused"], false);
  EXPECT_NE(made["address"], a);
  EXPECT_NE(made["address"], b);
  EXPECT_EQ(methods(), (Methods{"listreceivedbyaddress", "validateaddress", "validateaddress",
                                "getnewaddress", "validateaddress"}));
}

// Each row breaks one call and expects the command to stop right there. The first row matters
// most: a list that failed is not taken for an empty list, so no getnewaddress follows it.
TEST_F(ReceiveIntegration, node_failures_are_answered_and_no_address_is_made_in_their_place) {
  const struct {
    Json fault;
    Json args;
    std::string error;
    // The calls expected up to and including the broken one; a call made after the failure would
    // show up as an extra entry.
    Methods methods;
  } cases[] = {
      {{{"method", "listreceivedbyaddress"}, {"mode", "error"}, {"code", -1}, {"message", "busy"}},
       Json::object(),
       "listreceivedbyaddress: busy",
       {"listreceivedbyaddress"}},
      {{{"method", "getnewaddress"}, {"mode", "error"}, {"code", -12}, {"message", "Keypool ran out"}},
       {{"fresh", true}},
       "getnewaddress: Keypool ran out",
       {"getnewaddress"}},
      {{{"method", "getnewaddress"}, {"mode", "null_result"}},
       {{"fresh", true}},
       "주소를 만들지 못했습니다.",
       {"getnewaddress"}},
      {{{"method", "validateaddress"}, {"mode", "error"}, {"code", -1}, {"message", "down"}},
       {{"fresh", true}},
       "validateaddress: down",
       {"getnewaddress", "validateaddress"}},
  };
  for (const auto& c : cases) {
    // A fault without "times" is used up by one call, so a row leaves nothing armed for the next.
    fault(c.fault);
    clear_requests();
    const auto r = command("receive_address", c.args);
    ASSERT_FALSE(r) << c.fault.dump();
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(methods(), c.methods) << c.error;
  }
}

TEST_F(ReceiveIntegration, qr_picture_is_saved_only_for_a_receiving_address_of_this_wallet) {
  TempDir tmp;
  const std::string funded = new_address();
  pay(funded, 10);
  // An imported key belongs to the wallet without having been made by it, and must still be drawn.
  const std::string imported = node_.rpc("standin_import", Json::array({Json::object()}))["address"];
  const std::string change = change_address(funded);
  // This address gets a label but the wallet holds no key for it, so the watched case shows that a
  // label is not enough. The last argument turns the rescan off.
  node_.rpc("importaddress", Json::array({foreign_address(), "vault", false}));
  const std::string mine = receive()["address"];

  const struct {
    const char* what;
    std::string address;
    std::string expected;  // the address drawn; empty: refused
  } cases[] = {
      {"receive address, spaces around", "  " + mine + "\n", mine},
      {"another receiving address", funded, funded},
      {"imported key", imported, imported},
      {"change address", change, ""},
      {"watched address", foreign_address(), ""},
      {"nonsense", "nonsense", ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    // The name has no extension, so the command adds ".svg", and the number gives each case a file
    // of its own.
    const auto target = tmp / ("qr-" + std::to_string(n++));
    const auto r = command("receive_qr_save", {{"address", c.address}, {"path", target.string()}});
    const auto file = target.string() + ".svg";
    if (c.expected.empty()) {
      ASSERT_FALSE(r) << c.what;
      EXPECT_EQ(r.error(), receive::kNotConfirmed) << c.what;
      // The refusal has to come before anything is written to the chosen place.
      EXPECT_FALSE(std::filesystem::exists(file)) << c.what;
      continue;
    }
    ASSERT_TRUE(r) << c.what << ": " << r.error();
    EXPECT_EQ(r->dump(), Json({{"path", file}}).dump()) << c.what;
    // The picture is compared with one drawn from the bare address, so the first case fails if the
    // surrounding spaces end up inside the code.
    EXPECT_EQ(testing_support::read_file(file), *server::qr_svg(c.expected)) << c.what;
  }

  fault({{"method", "validateaddress"}, {"mode", "error"}, {"code", -1}, {"message", "down"}});
  const auto down = command("receive_qr_save", {{"address", mine}, {"path", (tmp / "down").string()}});
  ASSERT_FALSE(down);
  // A node that can't answer is reported in its own words and not as an address that was refused.
  EXPECT_EQ(down.error(), "validateaddress: down");

  // The path is looked at after the address, and a write that fails says so.
  const auto unwritable =
      command("receive_qr_save", {{"address", mine}, {"path", (tmp / "qr-0.svg" / "in.svg").string()}});
  // qr-0.svg is the file saved by the first case above. Used here as a folder, it makes the write
  // fail whatever rights the test runs with.
  ASSERT_FALSE(unwritable);
  EXPECT_TRUE(unwritable.error().starts_with("저장하지 못했습니다: ")) << unwritable.error();
  // This path would be refused too, since qr-0.svg exists. Getting the address error shows which
  // check comes first, and the same path with a good address then gives the name error.
  const auto first = command("receive_qr_save", {{"address", "nonsense"}, {"path", (tmp / "qr-0").string()}});
  EXPECT_EQ(error_of(first), receive::kNotConfirmed);
  EXPECT_EQ(error_of(command("receive_qr_save", {{"address", mine}, {"path", (tmp / "qr-0").string()}})),
            receive::kNameTaken);
}

// ---------------------------------------------------------------------------
// The choice of address over the node's list, and the save path.

Json entry(const std::string& address, const Json& label, double amount, Json txids) {
  // The label is a Json so that a case can put something other than text there.
  Json e = Json::object();
  e["address"] = address;
  e["label"] = label;
  e["amount"] = amount;
  e["txids"] = std::move(txids);
  return e;
}

// Of all the entries only Ra, Rb and Rd survive: the list is trimmed, sorted and freed of
// duplicates.
TEST(Receive, unused_list_takes_only_empty_labelled_addresses) {
  Json no_label_key = entry("Rd", "", 0, Json::array());
  no_label_key.erase("label");
  // Without a label member the account is read in its place. In the next entry the label is
  // present and differs, and it wins over a matching account.
  no_label_key["account"] = "sw-receive";
  Json other_label = entry("Re", "mine", 0, Json::array());
  other_label["account"] = "sw-receive";
  Json no_txids = entry("Rf", "sw-receive", 0, Json::array());
  // With no txids member there is no proof that the address is unused, so it is left out.
  no_txids.erase("txids");
  // Rg has an amount but no transaction and Rh a transaction but no amount; either one marks an
  // address as used. Ri and Rj show that the label must be text and match in letter case.
  const Json reply = Json::array({
      entry(" Rb\t", "sw-receive", 0, Json::array()),
      entry("Ra", "sw-receive", 0, Json::array()),
      entry("Ra", "sw-receive", 0, Json::array()),
      no_label_key,
      other_label,
      no_txids,
      entry("Rg", "sw-receive", 0.1, Json::array()),
      entry("Rh", "sw-receive", 0, Json::array({"t"})),
      entry("Ri", 7, 0, Json::array()),
      entry("Rj", "SW-RECEIVE", 0, Json::array()),
      entry("   ", "sw-receive", 0, Json::array()),
  });
  EXPECT_EQ(receive::unused_receive(reply), (std::vector<std::string>{"Ra", "Rb", "Rd"}));
  EXPECT_TRUE(receive::unused_receive(Json::object()).empty());

  Json many = Json::array();
  for (int i = 30; i > 0; --i)
    many.push_back(entry("R" + std::to_string(100 + i), "sw-receive", 0, Json::array()));
  // The entries run down from R130 to R101. Sorting before the cut to 20 keeps R101 to R120;
  // cutting first would have kept R111 to R130.
  const auto kept = receive::unused_receive(many);
  ASSERT_EQ(kept.size(), 20u);
  EXPECT_EQ(kept.front(), "R101");
  EXPECT_EQ(kept.back(), "R120");
}

// Answers of a shape the stand-in never gives: the new address comes padded
// with white space, or empty, or not as text.
TEST(Receive, a_new_address_is_trimmed_and_must_be_text) {
  scripted::Node node;
  Json made = Json(" Rnew\n");
  // `made` is captured by reference, so the loop below changes the node's answer by assigning to
  // it.
  node.answers["getnewaddress"] = [&](const Json&) -> Result<Json> { return made; };
  node.answers["validateaddress"] = [](const Json& p) -> Result<Json> {
    // Only the trimmed text is known to this node; passing on the padded one would be answered as
    // invalid.
    return p[0] == "Rnew" ? scripted::own_receive(7) : scripted::invalid();
  };
  auto r = rt::block(receive::receive_with(true, scripted::calls_to(&node)));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->dump(), R"({"address":"Rnew","reused":false,"mine":true})");

  // The blank text is empty only once trimmed, so the emptiness check has to come after the
  // trimming.
  for (const Json& bad : {Json(""), Json("  "), Json(5)}) {
    made = bad;
    auto refused = rt::block(receive::receive_with(true, scripted::calls_to(&node)));
    ASSERT_FALSE(refused) << bad.dump();
    EXPECT_EQ(refused.error(), "주소를 만들지 못했습니다.");
  }
}

// The owner's own ".svg" name may be replaced, as the save dialog asked; a
// link planted at it is never followed into the file it points at.
TEST(Receive, the_picture_replaces_the_chosen_file_but_never_writes_through_a_link) {
  scripted::Node node;
  node.answers["validateaddress"] = [](const Json&) -> Result<Json> { return scripted::own_receive(7); };
  auto save = [&node](const std::filesystem::path& path) {
    return rt::block(receive::receive_qr_save_with("Rmine", path.string(), scripted::calls_to(&node)));
  };
  TempDir tmp;
  const std::string picture = *server::qr_svg("Rmine");

  // The old file is twice as long as the picture, so a write that left its tail in place would
  // show in the comparison.
  testing_support::write_file(tmp / "chosen.svg", std::string(picture.size() * 2, 'o'));
  const auto replaced = save(tmp / "chosen.svg");
  ASSERT_TRUE(replaced) << replaced.error();
  EXPECT_EQ(testing_support::read_file(tmp / "chosen.svg"), picture);

  testing_support::write_file(tmp / "victim.txt", "someone else's file");
  std::filesystem::create_symlink(tmp / "victim.txt", tmp / "planted.svg");
  const auto refused = save(tmp / "planted.svg");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("저장하지 못했습니다: ")) << refused.error();
  // An error alone would not prove much; the target's content shows that nothing was written
  // before the refusal.
  EXPECT_EQ(testing_support::read_file(tmp / "victim.txt"), "someone else's file");
}

// A chosen name that already ends in .svg, in either letter case, is returned even if the file
// exists. A name that gets the suffix added is refused if the result exists, as "taken" is because
// of taken.svg. A bare ".svg" has no name before the dot and gets the suffix too, and control
// characters inside a path are refused, U+0085 among them.
TEST(Receive, save_path_keeps_an_svg_name_and_never_overwrites_an_appended_one) {
  TempDir tmp;
  const std::string base = (tmp / "qr").string();
  testing_support::write_file(tmp / "taken.svg", "old");
  testing_support::write_file(tmp / "KEEP.SVG", "old");
  const struct {
    std::string chosen;
    Result<std::string> expected;
  } cases[] = {
      {"  " + base + " ", base + ".svg"},
      {(tmp / "taken").string(), fail(std::string(receive::kNameTaken))},
      {(tmp / "KEEP.SVG").string(), (tmp / "KEEP.SVG").string()},
      {(tmp / ".svg").string(), (tmp / ".svg.svg").string()},
      {(tmp / "a.svg.png").string(), (tmp / "a.svg.png.svg").string()},
      {"   ", fail(std::string(receive::kPickAgain))},
      {base + "\tx", fail(std::string(receive::kPickAgain))},
      {base + "\nx", fail(std::string(receive::kPickAgain))},
      {base + "\xC2\x85x", fail(std::string(receive::kPickAgain))},
  };
  for (const auto& c : cases)
    EXPECT_EQ(receive::svg_path(c.chosen), c.expected) << c.chosen;
}

}  // namespace
