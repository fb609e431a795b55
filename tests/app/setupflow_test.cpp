// The shop set-up checklist against the stand-in node.
#include "app/setupflow.h"

#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/json.h"
#include "shell/lib.h"
#include "support/standin.h"
#include "support/testing.h"

namespace {

using testing_support::EnvGuard;
using testing_support::TempDir;
using testing_support::write_file;

constexpr const char* kHash = "QmYwAPJzv5CZsnA625s3Xf2nemtYgPpHdWEz79ojWnPbdG";

// {"key": [state, note]} of the three rows, in order.
std::vector<std::vector<std::string>> rows(const Json& checklist) {
  std::vector<std::vector<std::string>> out;
  // Titles and reasons are left out, so the tables below pin just what changes with the state. A
  // field that is not text makes the conversion throw.
  for (const auto& s : checklist["steps"])
    out.push_back({s["key"], s["state"], s["note"]});
  return out;
}

// A count of 2 writes door-0 and door-1. The password is a marker that a test later looks for in
// the answer.
void write_doors(const std::filesystem::path& app, int count) {
  Json doors = Json::array();
  for (int i = 0; i < count; ++i) {
    Json d = Json::object();
    d["id"] = "door-" + std::to_string(i);
    d["name"] = "문";
    d["ip"] = "192.168.0.10";
    d["gen"] = 2;
    d["channel"] = 0;
    d["seconds"] = 5;
    d["user"] = "admin";
    d["password"] = "relay-secret";
    doors.push_back(d);
  }
  Json file = Json::object();
  file["doors"] = doors;
  write_file(app / "doors.json", file.dump(2));
}

lib::Answer command(const std::string& name) {
  // The responder shares ownership of the promise, so the promise outlives set_value even if that
  // runs on another thread while this function is already returning.
  auto done = std::make_shared<std::promise<lib::Answer>>();
  auto fut = done->get_future();
  lib::deliver(lib::Call{"main", name, Json::object(),
                         lib::Responder([done](lib::Answer a) { done->set_value(std::move(a)); })});
  return fut.get();
}

class SetupflowIntegration : public ::testing::Test {
 protected:
  void SetUp() override { node_.point_program_here(app_); }

  void hold(Json assets) {
    Json state = Json::object();
    state["assets"] = std::move(assets);
    node_.rpc("standin_set", Json::array({state}));
  }
  // Calls the coroutine directly, without the command layer; command() is used where the delivered
  // answer itself is under test.
  Json checklist() { return rt::block(setupflow::shop_setup()); }

  // The order matters: app_ is built from tmp_, and home_ from app_.
  TempDir tmp_;
  std::filesystem::path app_ = tmp_ / "app";
  EnvGuard home_{"ZULTO_VEZAV_HOME", app_.string()};
  standin::Node node_;
};

TEST_F(SetupflowIntegration, a_published_shop_with_two_doors_is_ready) {
  // The name ending in "!" is the ownership token, which makes the shop count as owned. The plain
  // name holds the units and carries the published hash.
  hold({{"SW.S.CAFE!", {{"amount", 1}}}, {"SW.S.CAFE", {{"amount", 1000}, {"ipfs_hash", kHash}}}});
  write_doors(app_, 2);
  const auto answer = command("shop_setup");
  ASSERT_TRUE(answer) << answer.error();
  const Json& c = *answer;

  // Iteration follows the order in which the keys were added, so this pins the order of the answer
  // and not just its set of keys.
  std::vector<std::string> keys;
  for (const auto& [k, v] : c.items())
    keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"steps", "next", "asset", "ready"}));
  EXPECT_EQ(c["steps"][0].dump(),
            Json::parse(R"({"key":"asset","title":"가게 이름 만들기",
              "why":"가게 이름을 공개 장부에 냅니다. 이게 있어야 손님이 찾아옵니다. 한 번만 하면 됩니다.",
              "go":"shop","state":"done","note":"SW.S.CAFE를 갖고 계십니다."})")
                .dump());
  EXPECT_EQ(c["steps"][1]["title"], "가게 열기");
  EXPECT_EQ(c["steps"][1]["why"], "손님이 폰으로 보고 살 수 있는 화면이 열립니다.");
  EXPECT_EQ(c["steps"][2]["title"], "입구에 문 달기 (선택)");
  EXPECT_EQ(c["steps"][2]["go"], "door");
  EXPECT_EQ(rows(c), (std::vector<std::vector<std::string>>{
                         {"asset", "done", "SW.S.CAFE를 갖고 계십니다."},
                         {"shop", "done", "손님이 폰으로 볼 수 있습니다."},
                         {"door", "done", "문 2개가 등록돼 있습니다."},
                     }));
  EXPECT_EQ(c["next"], "");
  EXPECT_EQ(c["asset"], "SW.S.CAFE");
  EXPECT_EQ(c["ready"], true);
  // The door row needs a count alone, so the relay password from doors.json must not travel to the
  // page with it.
  EXPECT_EQ(c.dump().find("relay-secret"), std::string::npos);
}

TEST_F(SetupflowIntegration, an_asset_without_published_files_makes_the_shop_next) {
  hold({{"SW.S.CAFE!", {{"amount", 1}}}, {"SW.S.CAFE", {{"amount", 1000}}}});
  const Json c = checklist();
  EXPECT_EQ(rows(c), (std::vector<std::vector<std::string>>{
                         {"asset", "done", "SW.S.CAFE를 갖고 계십니다."},
                         {"shop", "todo", "가게 이름·사진·파는 것을 아직 안 올리셨습니다."},
                         {"door", "todo", "회원이 스스로 들어오게 하시려면 문을 등록하세요."},
                     }));
  EXPECT_EQ(c["next"], "shop");
  EXPECT_EQ(c["ready"], false);
  // The shop row asks about the detected asset itself, not its ownership token.
  std::vector<Json> asked;
  for (const auto& r : node_.rpc("standin_requests"))
    if (r["method"] == "getassetdata") asked.push_back(r["params"]);
  // Comparing with a one-entry list also pins that the data is asked for once.
  EXPECT_EQ(asked, std::vector<Json>{Json::array({"SW.S.CAFE"})});
}

TEST_F(SetupflowIntegration, without_a_shop_asset_the_asset_comes_first) {
  hold({{"SW.S.CAFE", {{"amount", 1000}, {"ipfs_hash", kHash}}}});  // units, not the token
  // The door row is judged from doors.json alone, so it is done even though the two rows before it
  // are not.
  write_doors(app_, 1);
  const Json c = checklist();
  EXPECT_EQ(rows(c), (std::vector<std::vector<std::string>>{
                         {"asset", "todo", "아직 없습니다. 아래 「가게 정보」에서 이름을 적고 등록하시면 됩니다."},
                         {"shop", "todo", "팔 것을 먼저 만드셔야 합니다."},
                         {"door", "done", "문 1개가 등록돼 있습니다."},
                     }));
  EXPECT_EQ(c["next"], "asset");
  EXPECT_EQ(c["asset"], "");
  EXPECT_EQ(c["ready"], false);
}

TEST_F(SetupflowIntegration, two_shop_assets_count_as_none_found) {
  hold({{"SW.S.CAFE!", {{"amount", 1}}}, {"SHOP.BAKERY!", {{"amount", 1}}}});
  const Json c = checklist();
  EXPECT_EQ(c["steps"][0]["state"], "todo");
  EXPECT_EQ(c["next"], "asset");
}

TEST_F(SetupflowIntegration, the_door_is_optional) {
  hold({{"SHOP.BAKERY!", {{"amount", 1}}}, {"SHOP.BAKERY", {{"amount", 10}, {"ipfs_hash", kHash}}}});
  const Json c = checklist();
  EXPECT_EQ(c["steps"][2]["state"], "todo");
  // An open door row neither becomes the next step nor holds back ready, unlike an open asset or
  // shop row.
  EXPECT_EQ(c["next"], "");
  EXPECT_EQ(c["asset"], "SHOP.BAKERY");
  EXPECT_EQ(c["ready"], true);
}

TEST_F(SetupflowIntegration, failed_asset_data_leaves_only_the_shop_row_unknown_and_not_ready) {
  hold({{"SW.S.CAFE!", {{"amount", 1}}}, {"SW.S.CAFE", {{"amount", 1000}, {"ipfs_hash", kHash}}}});
  // The fault hits getassetdata alone. The asset row rests on the list of held assets, so it stays
  // done and the name is still given.
  node_.rpc("standin_fault",
            Json::parse(R"([{"method":"getassetdata","mode":"error","code":-8,"message":"data busy"}])"));
  const Json c = checklist();
  EXPECT_EQ(c["steps"][0]["state"], "done");
  EXPECT_EQ(c["steps"][1]["state"], "unknown");
  const std::string note = c["steps"][1]["note"];
  EXPECT_TRUE(note.starts_with("지금은 확인할 수 없습니다 — ")) << note;
  EXPECT_NE(note.find("data busy"), std::string::npos) << note;
  EXPECT_EQ(c["asset"], "SW.S.CAFE");
  // An unknown row is not offered as the next step, because it may already be done; it does keep
  // ready false.
  EXPECT_EQ(c["next"], "");
  EXPECT_EQ(c["ready"], false);
}

TEST(SetupflowNoNodeIntegration, an_unreachable_node_is_unknown_and_never_ready) {
  TempDir tmp;
  const auto app = tmp / "app";
  EnvGuard home{"ZULTO_VEZAV_HOME", app.string()};
  std::filesystem::create_directories(tmp / "node");
  write_file(app / "vezav-datadir.txt", (tmp / "node").string());
  // The cookie and the port give the program what it needs to try a connection, so what fails is
  // reaching the node and not reading its settings.
  write_file(tmp / "node" / ".cookie", "__cookie__:abc");
  write_file(tmp / "node" / "vezav.conf", "rpcport=" + std::to_string(standin::free_port()));

  // The pass without doors goes first and has no doors.json at all. The door row must follow the
  // file in both passes, since it does not need the node.
  for (const int doors : {0, 2}) {
    SCOPED_TRACE(doors);
    if (doors) write_doors(app, doors);
    const auto answer = command("shop_setup");
    // An unreachable node is told in the rows; the command itself still succeeds.
    ASSERT_TRUE(answer) << answer.error();
    const Json& c = *answer;
    EXPECT_EQ(c["steps"][0]["state"], "unknown");
    const std::string note = c["steps"][0]["note"];
    EXPECT_TRUE(note.starts_with("지금은 확인할 수 없습니다 — 노드에 닿지 못했습니다")) << note;
    EXPECT_EQ(c["steps"][1]["state"], "unknown");
    // The shop row depends on the asset, so it points back to that row instead of repeating the
    // connection error.
    EXPECT_EQ(c["steps"][1]["note"], "먼저 팔 것을 확인해야 합니다.");
    EXPECT_EQ(c["steps"][2]["state"], doors ? "done" : "todo");
    EXPECT_EQ(c["next"], "");
    EXPECT_EQ(c["asset"], "");
    EXPECT_EQ(c["ready"], false);
  }
}

TEST(SetupflowStep, assembles_the_row_in_its_key_order) {
  // Six different letters make two swapped arguments show up in the text.
  EXPECT_EQ(setupflow::step("k", "t", "w", "g", "s", "n").dump(),
            R"({"key":"k","title":"t","why":"w","go":"g","state":"s","note":"n"})");
}

}  // namespace
