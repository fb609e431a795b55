#include "wallet/receive.h"

#include <map>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "scripted_node.h"
#include "server/server_files.h"
#include "support/testing.h"

namespace {

using testing_support::TempDir;

Json entry(const std::string& address, const Json& label, double amount, Json txids) {
  Json e = Json::object();
  e["address"] = address;
  e["label"] = label;
  e["amount"] = amount;
  e["txids"] = std::move(txids);
  return e;
}

// A wallet whose "sw-receive" addresses sit at the given HD indexes; the map's
// addresses that received something carry a txid.
struct Wallet {
  scripted::Node node;
  std::map<std::string, Json> validate;  // address -> validateaddress reply
  Json listed = Json::array();
  int made = 0;

  Wallet() {
    node.answers["listreceivedbyaddress"] = [this](const Json&) -> Result<Json> { return listed; };
    node.answers["validateaddress"] = [this](const Json& p) -> Result<Json> {
      auto it = validate.find(p[0].get<std::string>());
      return it == validate.end() ? scripted::invalid() : it->second;
    };
    node.answers["getnewaddress"] = [this](const Json&) -> Result<Json> {
      const std::string a = "Rnew" + std::to_string(++made);
      validate[a] = scripted::own_receive(100 + made);
      return Json(" " + a + "\n");
    };
  }
  void unused(const std::string& address, int index) {
    listed.push_back(entry(address, "sw-receive", 0, Json::array()));
    validate[address] = scripted::own_receive(index);
  }
  Json receive(bool fresh) {
    auto r = rt::block(receive::receive_with(fresh, scripted::calls_to(&node)));
    EXPECT_TRUE(r) << r.error();
    return r ? *r : Json();
  }
};

TEST(Receive, reuses_the_unused_address_with_the_highest_index_until_it_receives) {
  Wallet w;
  w.unused("Ra", 4);
  w.unused("Rb", 9);
  w.unused("Rc", 7);
  Json first = w.receive(false);
  EXPECT_EQ(first.dump(), R"({"address":"Rb","reused":true,"mine":true})");

  w.listed[1]["amount"] = 1.5;
  w.listed[1]["txids"] = Json::array({"ab"});
  EXPECT_EQ(w.receive(false)["address"], "Rc");
  EXPECT_EQ(w.node.count("getnewaddress"), 0u);
}

TEST(Receive, makes_a_labelled_address_when_none_is_unused_or_a_fresh_one_is_asked) {
  for (const bool fresh : {false, true}) {
    Wallet w;
    if (fresh) w.unused("Ra", 4);
    Json r = w.receive(fresh);
    EXPECT_EQ(r.dump(), R"({"address":"Rnew1","reused":false,"mine":true})");
    ASSERT_EQ(w.node.count("getnewaddress"), 1u);
    for (const auto& [method, params] : w.node.calls) {
      if (method == "getnewaddress") {
        EXPECT_EQ(params.dump(), R"(["sw-receive"])");
      }
      if (method == "listreceivedbyaddress") {
        EXPECT_EQ(params.dump(), "[0,true]");
      }
    }
    EXPECT_EQ(w.node.count("listreceivedbyaddress"), fresh ? 0u : 1u);
  }
}

TEST(Receive, never_answers_an_address_the_node_does_not_confirm_as_a_receiving_one) {
  Json change = scripted::own_receive(3);
  change["hdkeypath"] = "m/44'/175'/0'/1/3";
  Json imported = scripted::own_receive(0);
  imported.erase("hdkeypath");
  const struct {
    const char* what;
    Result<Json> reply;
    bool accepted;
  } cases[] = {
      {"invalid", scripted::invalid(), false},
      {"foreign", scripted::foreign(), false},
      {"watch-only", scripted::foreign(true), false},
      {"change", change, false},
      {"imported key", imported, true},
      {"node down", fail("노드에 연결할 수 없습니다."), false},
  };
  for (const auto& c : cases) {
    scripted::Node node;
    node.answers["validateaddress"] = [&](const Json&) { return c.reply; };
    auto r = rt::block(receive::checked("Rx", scripted::calls_to(&node)));
    EXPECT_EQ(r.has_value(), c.accepted) << c.what;
    if (!c.accepted && c.reply) {
      EXPECT_EQ(r.error(), receive::kNotConfirmed) << c.what;
    }
    if (!c.reply) {
      EXPECT_EQ(r.error(), c.reply.error()) << c.what;
    }
  }

  // A freshly made address that fails the check is refused, not shown.
  Wallet w;
  w.node.answers["getnewaddress"] = [](const Json&) -> Result<Json> { return Json("Rforeign"); };
  auto r = rt::block(receive::receive_with(true, scripted::calls_to(&w.node)));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), receive::kNotConfirmed);
}

TEST(Receive, failed_candidates_are_dropped_and_a_failed_listing_makes_no_address) {
  Wallet w;
  w.unused("Ra", 4);
  w.listed.push_back(entry("Rforeign", "sw-receive", 0, Json::array()));
  EXPECT_EQ(w.receive(false)["address"], "Ra");

  Wallet down;
  down.node.answers["listreceivedbyaddress"] = [](const Json&) -> Result<Json> { return fail("노드 오류"); };
  auto r = rt::block(receive::receive_with(false, scripted::calls_to(&down.node)));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "노드 오류");
  EXPECT_EQ(down.node.count("getnewaddress"), 0u);

  for (const Json& bad : {Json(""), Json("  "), Json(5), Json(nullptr)}) {
    Wallet empty;
    empty.node.answers["getnewaddress"] = [&](const Json&) -> Result<Json> { return bad; };
    auto made = rt::block(receive::receive_with(true, scripted::calls_to(&empty.node)));
    ASSERT_FALSE(made) << bad.dump();
    EXPECT_EQ(made.error(), "주소를 만들지 못했습니다.");
  }
}

TEST(Receive, unused_list_takes_only_empty_labelled_addresses) {
  Json no_label_key = entry("Rd", "", 0, Json::array());
  no_label_key.erase("label");
  no_label_key["account"] = "sw-receive";
  Json other_label = entry("Re", "mine", 0, Json::array());
  other_label["account"] = "sw-receive";
  Json no_txids = entry("Rf", "sw-receive", 0, Json::array());
  no_txids.erase("txids");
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
  const auto kept = receive::unused_receive(many);
  ASSERT_EQ(kept.size(), 20u);
  EXPECT_EQ(kept.front(), "R101");
  EXPECT_EQ(kept.back(), "R120");
}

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

TEST(Receive, qr_save_writes_the_picture_of_a_confirmed_address_only) {
  TempDir tmp;
  Wallet w;
  w.unused("Rmine", 3);
  auto saved = rt::block(
      receive::receive_qr_save_with(" Rmine ", (tmp / "pic").string(), scripted::calls_to(&w.node)));
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ((*saved)["path"], (tmp / "pic.svg").string());
  EXPECT_EQ(testing_support::read_file(tmp / "pic.svg"), *server::qr_svg("Rmine"));

  auto foreign =
      rt::block(receive::receive_qr_save_with("Rother", (tmp / "x").string(), scripted::calls_to(&w.node)));
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error(), receive::kNotConfirmed);
  EXPECT_FALSE(std::filesystem::exists(tmp / "x.svg"));

  auto unwritable = rt::block(receive::receive_qr_save_with("Rmine", (tmp / "pic.svg" / "in.svg").string(),
                                                            scripted::calls_to(&w.node)));
  ASSERT_FALSE(unwritable);
  EXPECT_TRUE(unwritable.error().starts_with("저장하지 못했습니다: ")) << unwritable.error();
}

}  // namespace
