// The shop's chain look-ups and chain messages against the stand-in node:
// a shop's age, whether a name is free, the list of shops, and messages that
// are posted once however often they are asked for.
#include "shop/shop_chain.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/json.h"
#include "support/command.h"
#include "support/standin.h"
#include "support/testing.h"

namespace {

namespace fs = std::filesystem;
using testing_support::command;
using testing_support::EnvGuard;
using testing_support::TempDir;

const std::string kNotFound = "공개 장부에서 이 가게를 찾지 못했습니다.";
const std::string kCannotTell =
    "확인 불가: 이 이름이 체인에 이미 있는지 노드에 묻지 못했어요. 노드가 다 따라잡았는지 확인한 뒤 「다시 "
    "조회」를 눌러 "
    "주세요.";
const std::string kUnconfirmed =
    "이전 지급 결과가 미확인입니다. 재송금하지 말고 거래 내역과 지급 기록을 대표에게 확인받아 주세요.";

class ShopChainIntegration : public ::testing::Test {
 protected:
  void SetUp() override {
    node_.point_program_here(app_);
    node_.rpc("standin_mine", Json::array({20}));
  }

 public:
  void set(Json state) { node_.rpc("standin_set", Json::array({std::move(state)})); }
  void assets(Json a) { set(Json{{"assets", std::move(a)}}); }
  void fault(const char* method, Json f) {
    f["method"] = method;
    node_.rpc("standin_fault", Json::array({f}));
  }
  void refuse(const char* method, Json f = Json::object()) {
    f["mode"] = "error";
    f["code"] = -4;
    f["message"] = "node says no";
    fault(method, std::move(f));
  }
  // The parameters of every call of `method` the node received, in order.
  std::vector<Json> asked(const char* method) {
    std::vector<Json> out;
    for (const auto& r : node_.rpc("standin_requests"))
      if (r["method"] == method) out.push_back(r["params"]);
    return out;
  }
  std::int64_t tip() { return node_.rpc("getblockcount").get<std::int64_t>(); }

 protected:
  std::int64_t time_of(std::int64_t height) {
    return node_.rpc("getblockheader",
                     Json::array({node_.rpc("getblockhash", Json::array({height})), true}))["time"];
  }

  TempDir tmp_;
  fs::path app_ = tmp_ / "app";
  EnvGuard home_{"ZULTO_VEZAV_HOME", app_.string()};
  standin::Node node_;
};

// ---------------------------------------------------------------------------
// shop_history

TEST_F(ShopChainIntegration, history_completes_the_name_and_answers_the_block_and_its_time) {
  const auto height = tip() - 3;
  assets({{"SW.S.ABC", {{"amount", 1}, {"block_height", height}}},
          {"SHOP.ABC", {{"amount", 1}, {"block_height", height - 1}}}});
  const struct {
    const char* typed;
    const char* full;
    std::int64_t height;
  } cases[] = {{"abc", "SW.S.ABC", height},
               {"sw.s.abc", "SW.S.ABC", height},
               {"  SW.S.ABC  ", "SW.S.ABC", height},
               {"SHOP.ABC", "SHOP.ABC", height - 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    const auto answer = command("shop_history", Json{{"asset", c.typed}});
    ASSERT_TRUE(answer) << answer.error();
    const Json want{{"asset", c.full}, {"block", c.height}, {"since", time_of(c.height)}, {"pending", false}};
    EXPECT_EQ(answer->dump(), want.dump());
    EXPECT_EQ(asked("listassets").back(), Json::array({c.full, true, 1, 0}));
  }
}

TEST_F(ShopChainIntegration, history_of_a_shop_without_a_block_is_pending_and_asks_no_block) {
  assets({{"SW.S.NEW", {{"amount", 1}, {"block_height", -1}}}});
  const auto answer = rt::block(shop::shop_history("new"));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->dump(), R"({"asset":"SW.S.NEW","pending":true})");
  EXPECT_TRUE(asked("getblock").empty());
}

TEST_F(ShopChainIntegration, history_failures_are_the_not_found_sentence_or_the_nodes_words) {
  assets({{"SW.S.ABC", {{"amount", 1}}}, {"SW.S.ABCD", {{"amount", 1}}}});
  auto answer = rt::block(shop::shop_history("SW.S.AB"));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), kNotFound);

  refuse("listassets");
  answer = rt::block(shop::shop_history("abc"));
  ASSERT_FALSE(answer);
  EXPECT_NE(answer.error().find("node says no"), std::string::npos) << answer.error();

  refuse("getblock");
  answer = rt::block(shop::shop_history("abc"));
  ASSERT_FALSE(answer);
  EXPECT_NE(answer.error().find("node says no"), std::string::npos) << answer.error();
}

// ---------------------------------------------------------------------------
// shop_name_free

TEST_F(ShopChainIntegration, a_name_is_free_only_when_the_node_has_no_such_asset) {
  assets({{"SW.S.CAFE", {{"amount", 1}}}});
  const struct {
    const char* typed;
    bool free;
    const char* checked;
  } cases[] = {
      {"my shop", true, "SW.S.MY_SHOP"}, {"SHOP.CAFE", false, "SW.S.CAFE"}, {"cafe", false, "SW.S.CAFE"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    const auto answer = command("shop_name_free", Json{{"name", c.typed}});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, c.free);
    EXPECT_EQ(asked("getassetdata").back(), Json::array({c.checked}));
  }
}

TEST_F(ShopChainIntegration, a_name_breaking_the_rules_answers_its_first_problem_without_asking_the_node) {
  const struct {
    const char* typed;
    const char* sentence;
  } cases[] = {
      {"", "가게 이름을 영문으로 적어 주세요."},
      {"rvn..x", "점·밑줄을 두 번 이어 쓰거나, 점·밑줄로 시작하거나 끝날 수 없어요."},
      {"rvn.cafe", "RVN·DIRAD·RAVENCOIN 은 가게 이름에 쓸 수 없어요."},
      {"a_very_long_shop_name_beyond_.", "점·밑줄을 두 번 이어 쓰거나, 점·밑줄로 시작하거나 끝날 수 없어요."},
      {"abcdefghijklmnopqrstuvwxyz", "전체 이름은 30자를 넘을 수 없어요."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    const auto answer = rt::block(shop::shop_name_free(c.typed));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), c.sentence);
  }
  EXPECT_TRUE(asked("getassetdata").empty());
  EXPECT_TRUE(asked("getblockchaininfo").empty());
}

TEST_F(ShopChainIntegration, a_node_that_cannot_settle_the_name_gives_no_guess) {
  const struct {
    const char* name;
    void (*arrange)(ShopChainIntegration&);
  } cases[] = {
      {"still catching up",
       [](ShopChainIntegration& t) {
         t.set(Json{{"headers", t.tip() + 50}});
       }},
      {"chain info refused", [](ShopChainIntegration& t) { t.refuse("getblockchaininfo"); }},
      {"asset data refused", [](ShopChainIntegration& t) { t.refuse("getassetdata"); }},
      {"asset data unreadable",
       [](ShopChainIntegration& t) {
         t.fault("getassetdata", Json{{"mode", "not_json"}});
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange(*this);
    const auto answer = rt::block(shop::shop_name_free("cafe"));
    ASSERT_FALSE(answer) << answer->dump();
    EXPECT_EQ(answer.error(), kCannotTell);
    node_.rpc("standin_fault", Json::array({Json{{"method", "*"}, {"mode", "none"}}}));
    set(Json{{"headers", tip()}});
  }
}

// ---------------------------------------------------------------------------
// list_shops

TEST_F(ShopChainIntegration, the_list_holds_root_shops_of_both_prefixes_once_and_sorted) {
  assets({{"SW.S.CAFE", {{"amount", 1}, {"units", 8}, {"reissuable", true}, {"ipfs_hash", "QmCafe"}}},
          {"SW.S.CAFE!", {{"amount", 1}}},
          {"SW.S.CAFE/MENU", {{"amount", 1}}},
          {"SW.S.BAR", {{"amount", 1}, {"block_height", -1}}},
          {"SHOP.OLD", {{"amount", 1}}},
          {"SHOPPING", {{"amount", 1}}},
          {"OTHER", {{"amount", 1}}}});
  const auto answer = command("list_shops", Json{{"count", 50}, {"start", 0}});
  ASSERT_TRUE(answer) << answer.error();
  const auto height = tip();
  const Json want = Json::parse(R"({"count":3,"shops":[
    {"asset":"SHOP.OLD","ipfs_hash":null,"units":0,"reissuable":0,"block":)" +
                                std::to_string(height) + R"(},
    {"asset":"SW.S.BAR","ipfs_hash":null,"units":0,"reissuable":0,"block":null},
    {"asset":"SW.S.CAFE","ipfs_hash":"QmCafe","units":8,"reissuable":1,"block":)" +
                                std::to_string(height) + R"(}]})");
  EXPECT_EQ(answer->dump(), want.dump());
  EXPECT_EQ(asked("listassets"),
            (std::vector<Json>{Json::array({"SW.S.*", true, 50, 0}), Json::array({"SHOP.*", true, 50, 0})}));
}

TEST_F(ShopChainIntegration, a_page_keeps_the_first_rows_by_name) {
  Json many = Json::object();
  for (char c = 'A'; c < 'A' + 7; ++c) {
    many[std::string("SW.S.") + c] = {{"amount", 1}};
    many[std::string("SHOP.") + c] = {{"amount", 1}};
  }
  assets(many);
  const struct {
    std::int64_t count;
    std::vector<std::string> want;
  } cases[] = {
      {0, {}},
      {3, {"SHOP.A", "SHOP.B", "SHOP.C"}},
      {10,
       {"SHOP.A", "SHOP.B", "SHOP.C", "SHOP.D", "SHOP.E", "SHOP.F", "SHOP.G", "SW.S.A", "SW.S.B", "SW.S.C"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    const auto answer = rt::block(shop::list_shops(c.count, 0));
    ASSERT_TRUE(answer) << answer.error();
    std::vector<std::string> names;
    for (const auto& s : (*answer)["shops"])
      names.push_back(s["asset"]);
    EXPECT_EQ(names, c.want);
    EXPECT_EQ((*answer)["count"], c.want.size());
  }
}

TEST_F(ShopChainIntegration, a_failed_current_listing_is_passed_over_and_a_failed_older_one_fails) {
  assets({{"SW.S.CAFE", {{"amount", 1}}}, {"SHOP.OLD", {{"amount", 1}}}});
  refuse("listassets");  // the "SW.S.*" listing only
  auto answer = rt::block(shop::list_shops(10, 0));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["shops"].size(), 1u);
  EXPECT_EQ((*answer)["shops"][0]["asset"], "SHOP.OLD");

  refuse("listassets", Json{{"skip", 1}});  // the "SHOP.*" listing only
  answer = rt::block(shop::list_shops(10, 0));
  ASSERT_FALSE(answer);
  EXPECT_NE(answer.error().find("node says no"), std::string::npos) << answer.error();

  fault("listassets", Json{{"mode", "null_result"}, {"skip", 1}});
  answer = rt::block(shop::list_shops(10, 0));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "listassets did not return an object");
}

// ---------------------------------------------------------------------------
// broadcast_message

class ChainMessageIntegration : public ShopChainIntegration {
 protected:
  void SetUp() override {
    ShopChainIntegration::SetUp();
    set(Json{{"balance", 10}, {"assets", {{"SW.S.CAFE!", {{"amount", 1}}}}}});
  }
  lib::Answer post(const char* hash) {
    return command("broadcast_message", Json{{"channel", "SW.S.CAFE!"}, {"ipfsHash", hash}});
  }
};

TEST_F(ChainMessageIntegration, a_message_answers_its_transaction_id) {
  const auto answer = post("QmNotice");
  ASSERT_TRUE(answer) << answer.error();
  ASSERT_TRUE(answer->is_string());
  EXPECT_EQ(answer->get<std::string>().size(), 64u);
  EXPECT_EQ(asked("sendmessage"), (std::vector<Json>{Json::array({"SW.S.CAFE!", "QmNotice"})}));
  const auto tx = node_.rpc("gettransaction", Json::array({*answer}));
  EXPECT_EQ(tx["txid"], *answer);
}

// A chain message is permanent: asking again for the same one, after a
// success or after an answer that never arrived, must not post it again.
TEST_F(ChainMessageIntegration, the_same_message_asked_again_is_posted_once) {
  const auto first = post("QmNotice");
  ASSERT_TRUE(first) << first.error();
  const auto again = post("QmNotice");
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, *first);
  EXPECT_EQ(asked("sendmessage").size(), 1u);

  // Another message is a request of its own.
  const auto other = post("QmOther");
  ASSERT_TRUE(other) << other.error();
  EXPECT_NE(*other, *first);
  EXPECT_EQ(asked("sendmessage").size(), 2u);
}

TEST_F(ChainMessageIntegration, a_message_whose_answer_was_lost_is_not_posted_again) {
  fault("sendmessage", Json{{"mode", "commit_then_drop"}});
  const auto lost = post("QmNotice");
  ASSERT_FALSE(lost);
  for (const char* hash : {"QmNotice", "QmOther"}) {
    SCOPED_TRACE(hash);
    const auto again = post(hash);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), kUnconfirmed);
  }
  EXPECT_EQ(asked("sendmessage").size(), 1u);
}

TEST_F(ChainMessageIntegration, a_refused_message_is_the_nodes_sentence_and_blocks_nothing) {
  const auto refused =
      command("broadcast_message", Json{{"channel", "SW.S.NOT_MINE!"}, {"ipfsHash", "QmNotice"}});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("Wallet doesn't have asset: SW.S.NOT_MINE!"), std::string::npos)
      << refused.error();
  const auto next = post("QmNotice");
  ASSERT_TRUE(next) << next.error();
}

TEST_F(ChainMessageIntegration, an_answer_without_a_transaction_id_is_the_empty_text) {
  fault("sendmessage", Json{{"mode", "null_result"}});
  const auto answer = post("QmNotice");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, "");
  // Nothing proves the message did not go: the next one waits for the owner.
  const auto next = post("QmNext");
  ASSERT_FALSE(next);
  EXPECT_EQ(next.error(), kUnconfirmed);
}

}  // namespace
