// The owner phone's issue and publish routes through the router, as the
// sealed channel hands them inner requests, against the stand-in node: who
// may ask, the desk lock, the typed-twice name, the wallet left as it was
// found, an issue whose answer was lost never sent twice, and settings that
// are served only once saved, with stock sold meanwhile kept.
#include "server/admin_writes.h"

#include <filesystem>
#include <limits>
#include <optional>
#include <set>
#include <string>

#include <sys/socket.h>

#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include "assets/issue_unknown.h"
#include "common/json.h"
#include "desktop/app_lock.h"
#include "phone_client.h"
#include "server/phone_router.h"
#include "server/phone_serve.h"
#include "serving.h"
#include "shop/shop.h"
#include "shop/shopseal.h"
#include "support/oracle.h"
#include "support/testing.h"
#include "wallet/wallet_node.h"

namespace admin_writes_test {
namespace {

using server::Request;
using server::Response;
using testing_support::EnvGuard;

// The two tokens differ, so the role a request gets follows from which one it carries. The
// fixture's constructor registers both with the server state.
const std::string kOwner = std::string(64, 'a');
const std::string kStaff = std::string(64, 'b');
const std::string kLockedText = "지갑이 잠겨 있습니다. 암호가 필요합니다.";
// Tests compare this text and the two below with the whole answer body, so a change of wording in
// the server has to be made here as well.
const std::string kDeskLockedText =
    "PC 지갑이 잠겨 있어요(대기화면·매장용 읽기 전용). PC 에서 잠금을 푼 뒤 다시 해 주세요.";
const std::string kMismatchText = "확인용 이름이 일치하지 않습니다.";
const std::string kStillOpenText =
    "SENT_UNKNOWN: 이 이름의 지난 발행이 체인에 올랐는지 아직 몰라요. 결과가 확인될 때까지 다시 보내지 "
    "않아요.";

// Holds the desk locked for as long as the object lives, also when an ASSERT leaves the test
// early. The destructor sets the lock to false whatever it was before, so two of these must not
// overlap: the inner one would unlock the desk for the outer one.
struct DeskLock {
  DeskLock() { app_lock::set_locked(true); }
  ~DeskLock() { app_lock::set_locked(false); }
};

// A wallet node plus a server state and the router built on it. Tests change the state after the
// router exists and expect the next request to see the change, so the two have to share it.
class AdminWrites : public wallet_testing::WalletNode {
 protected:
  // Runs after the members below are built, so the router already exists when the tokens are
  // filled in. Each lock is held for its one statement only. The highest expiry time keeps the
  // tokens valid however long a test takes.
  AdminWrites() : WalletNode(wallet_testing::kRoomyLimits) {
    **state.owner_token->lock() = kOwner;
    **state.role_tokens->lock() = {{"staff", kStaff}};
    **state.tokens_expire_at->lock() = std::numeric_limits<std::int64_t>::max();
  }
  // The requests are cleared last, so that the counts a test checks begin at zero and leave out
  // anything the funding asked of the node.
  void SetUp() override {
    WalletNode::SetUp();
    fund(5000);
    clear_requests();
  }
  // Hands the request straight to the router, with no socket and no sealing, and waits for the
  // answer. The two flags mark it as already unsealed and as not coming from outside. A token of
  // nullopt leaves the header out altogether, which is not the same as sending an empty one.
  Response post(const char* path, const Json& body, std::optional<std::string> token = kOwner) {
    Request request;
    request.method = "POST";
    request.target = path;
    request.headers = {{"Host", "192.168.0.5:8790"}, {"content-type", "application/json"}};
    if (token) request.headers.push_back({"x-zulto-token", *token});
    request.body = body.dump();
    request.sealed_inner = true;
    request.outer_outside = false;
    return rt::block(router->run(std::move(request)));
  }
  // A body that is valid as it stands, with the confirmation equal to the name. Extra keys replace
  // those of the same name, so {"confirm", "cafe"} gives a mismatch. A key can't be taken away
  // like this, which is why the case without a confirmation spells out its whole body.
  static Json issue_body(const std::string& name, Json extra = Json::object()) {
    Json body = {{"name", name}, {"qty", 1000}, {"units", 0}, {"reissuable", true}, {"confirm", name}};
    body.update(extra);
    return body;
  }
  static Json error_body(const std::string& text) { return Json{{"error", text}}; }
  // Returns a copy, so the lock is free again before the caller compares anything.
  Json served() { return **state.shop->lock(); }
  std::filesystem::path shop_file() const { return app_ / "shop.json"; }

  // Members are built in the order written: both folders are redirected into the test's own
  // directory before the state is made, and the router comes after the state it is built from.
  // Keep that order when adding members.
  EnvGuard user_home{"HOME", app_.string()};
  EnvGuard data_home{"XDG_DATA_HOME", (app_ / "share").string()};
  server::ServerState state;
  std::shared_ptr<const server::PhoneRouter> router = server::build_phone_router(state);

  // Fixed key material for the lost-answer test. The first value goes into the desk's key file;
  // the other two are used to seal a request and once more to open its reply, so both steps must
  // get the same pair.
  static constexpr const char* kDeskSk = "77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a";
  static constexpr const char* kEphSk = "5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb";
  static constexpr const char* kN = "1112131415161718191a1b1c1d1e1f202122232425262728";
};

// ---------------------------------------------------------------------------
// Issue

TEST_F(AdminWrites, issue_refusals_come_in_order_and_ask_the_node_nothing) {
  // The status decides how the answer is compared: for 422 it is only a prefix, for all others the
  // full body.
  struct Case {
    const char* what;
    Json body;
    std::optional<std::string> token;
    bool desk_locked;
    unsigned status;
    std::string answer;  // JSON body, or the start of a plain-text reason
  };
  // Several rows break two rules at once to pin which check wins. Staff on a locked desk gets 401
  // and not 423, so the role is checked before the lock. A body without a confirmation and without
  // a token gets 422 and not 401, so the body is read before the token is judged.
  const Case cases[] = {
      {"staff before the desk lock", issue_body("CAFE"), kStaff, true, 401,
       R"({"error":"권한 없음","code":"FORBIDDEN_ROLE"})"},
      {"no token", issue_body("CAFE"), std::nullopt, false, 401,
       R"({"error":"권한 없음","code":"BAD_TOKEN"})"},
      {"desk locked", issue_body("CAFE"), kOwner, true, 423, error_body(kDeskLockedText).dump()},
      {"case counts", issue_body("CAFE", {{"confirm", "cafe"}}), kOwner, false, 400,
       error_body(kMismatchText).dump()},
      {"other name", issue_body("CAFE", {{"confirm", "CAFE2"}}), kOwner, false, 400,
       error_body(kMismatchText).dump()},
      {"no confirm, no token", Json{{"name", "CAFE"}, {"qty", 1}, {"units", 0}, {"reissuable", true}},
       std::nullopt, false, 422, "Unreadable JSON body"},
      {"units 300, no token", issue_body("CAFE", {{"units", 300}}), std::nullopt, false, 422,
       "Unreadable JSON body"},
      {"qty as text", issue_body("CAFE", {{"qty", "1"}}), kOwner, false, 422, "Unreadable JSON body"},
      {"reissuable as number", issue_body("CAFE", {{"reissuable", 1}}), kOwner, false, 422,
       "Unreadable JSON body"},
  };
  for (const Case& c : cases) {
    // Lives for one round of the loop, so a locked row doesn't leave the desk locked for the next.
    std::optional<DeskLock> lock;
    if (c.desk_locked) lock.emplace();
    const Response answer = post("/api/admin/issue", c.body, c.token);
    EXPECT_EQ(answer.status, c.status) << c.what;
    if (c.status == 422)
      EXPECT_TRUE(answer.body.starts_with(c.answer)) << c.what << " " << answer.body;
    else
      EXPECT_EQ(answer.body, c.answer) << c.what;
  }
  EXPECT_TRUE(calls().empty()) << "no node call for a refused request";
}

TEST_F(AdminWrites, trimmed_names_match_but_the_issue_gets_the_name_as_typed) {
  // A no-break space and an ideographic space count as white space too.
  const Response answer = post("/api/admin/issue", issue_body(" CAFE ", {{"confirm", "\u3000CAFE\u00A0"}}));
  // Both names trim to CAFE, or the answer would be 400 for a mismatch. The 502 comes from the
  // name rule, which sees the spaces still around the typed name.
  EXPECT_EQ(answer.status, 502u) << answer.body;
  EXPECT_TRUE(Json::parse(answer.body)["error"].get<std::string>().starts_with("이름 규칙에 맞지 않습니다: "))
      << answer.body;
  EXPECT_EQ(count("issue"), 0u);
}

TEST_F(AdminWrites, a_name_another_send_holds_is_refused_and_free_again_after) {
  // The desk's issuing screen is sending the name right now.
  issue_unknown::sending_set([](std::set<std::string>& names) { names.insert("CAFE"); });
  Response answer = post("/api/admin/issue", issue_body("CAFE"));
  EXPECT_EQ(answer.status, 409u) << answer.body;
  EXPECT_EQ(
      Json::parse(answer.body),
      error_body("이 이름을 지금 다른 곳에서 발행하고 있어요. 끝난 뒤 결과를 확인하고 다시 해 주세요."));
  EXPECT_EQ(count("issue"), 0u);
  // The desk's send ended; the other send's claim was left alone.
  issue_unknown::sending_set([](std::set<std::string>& names) { names.erase("CAFE"); });
  // The same request now goes through, which shows that the refusal above left nothing behind that
  // blocks the name.
  answer = post("/api/admin/issue", issue_body("CAFE"));
  EXPECT_EQ(answer.status, 200u) << answer.body;
  EXPECT_EQ(count("issue"), 1u);
  // Starts as true so that the check fails if the callback never runs.
  bool still_claimed = true;
  issue_unknown::sending_set([&](std::set<std::string>& names) { still_claimed = names.contains("CAFE"); });
  EXPECT_FALSE(still_claimed) << "a finished send lets go of its name";
}

TEST_F(AdminWrites, an_open_wallet_is_used_as_it_is) {
  // Unencrypted.
  Response answer = post("/api/admin/issue", issue_body("CAFE", {{"passphrase", "unused"}}));
  ASSERT_EQ(answer.status, 200u) << answer.body;
  // The outer "txid" holds the whole report as an object; the transaction id itself is the field
  // of the same name inside it.
  const Json report = Json::parse(answer.body)["txid"];
  EXPECT_TRUE(report.is_object()) << answer.body;
  EXPECT_EQ(report["txid"].get<std::string>().size(), 64u) << answer.body;
  EXPECT_EQ(count("issue"), 1u);
  // The pass phrase in the body was not needed, so it was never sent to the node.
  EXPECT_EQ(count("walletpassphrase"), 0u);
  EXPECT_EQ(count("walletlock"), 0u);

  // Encrypted and already open: stays open.
  encrypt();
  node_.rpc("walletpassphrase", Json::array({wallet_testing::kPass, 3600}));
  // Drops the test's own walletpassphrase call from the count; otherwise the zero expected below
  // could not hold.
  clear_requests();
  answer = post("/api/admin/issue", issue_body("BAKERY"));
  ASSERT_EQ(answer.status, 200u) << answer.body;
  EXPECT_EQ(count("walletpassphrase"), 0u);
  EXPECT_EQ(count("walletlock"), 0u);
  EXPECT_FALSE(locked());
}

TEST_F(AdminWrites, a_locked_wallet_is_opened_for_the_one_issue_and_locked_again) {
  encrypt();
  clear_requests();
  Response answer = post("/api/admin/issue", issue_body("CAFE"));
  // With no pass phrase in the body the answer comes without an attempt to open the wallet, unlike
  // the empty one that follows.
  EXPECT_EQ(answer.status, 400u);
  EXPECT_EQ(answer.body, error_body(kLockedText).dump());
  EXPECT_EQ(count("issue"), 0u);
  EXPECT_EQ(count("walletpassphrase"), 0u);

  // The empty pass phrase goes to the node, which refuses it.
  answer = post("/api/admin/issue", issue_body("CAFE", {{"passphrase", ""}}));
  EXPECT_EQ(answer.status, 400u) << answer.body;
  EXPECT_TRUE(Json::parse(answer.body)["error"].get<std::string>().starts_with("walletpassphrase: "))
      << answer.body;
  EXPECT_EQ(count("walletpassphrase"), 1u);
  EXPECT_EQ(count("issue"), 0u);
  EXPECT_TRUE(locked());

  // Forgets the refused attempt, so the count of one below belongs to this issue alone.
  clear_requests();
  answer = post("/api/admin/issue", issue_body("CAFE", {{"passphrase", wallet_testing::kPass}}));
  ASSERT_EQ(answer.status, 200u) << answer.body;
  EXPECT_EQ(count("walletpassphrase"), 1u);
  EXPECT_EQ(count("walletlock"), 1u);
  EXPECT_TRUE(locked());

  // An issue that fails still locks again.
  clear_requests();
  node_.rpc("standin_mine", Json::array({{{"blocks", 1}}}));
  // A quantity of -5 is a number, so it gets past the reading of the body, where a text would end
  // in 422. The failure comes later, as 502, and the wallet has to be found locked after it.
  answer = post("/api/admin/issue", issue_body("SHOP", {{"qty", -5}, {"passphrase", wallet_testing::kPass}}));
  EXPECT_EQ(answer.status, 502u) << answer.body;
  EXPECT_TRUE(locked());
  // A refusal the node gave for certain leaves the name free for a corrected try.
  answer = post("/api/admin/issue", issue_body("SHOP", {{"passphrase", wallet_testing::kPass}}));
  EXPECT_EQ(answer.status, 200u) << answer.body;
  EXPECT_TRUE(locked());
}

// The node takes the issue and the answer is lost: the phone, not knowing,
// seals the same request again. The node sees one issue.
TEST_F(AdminWrites, an_issue_whose_answer_was_lost_is_not_sent_again) {
  // The key file has to exist before the desk's public key is read from it on the next line, and
  // before the first sealed request arrives.
  testing_support::write_file(app_ / "shop-seal-key.json", std::string(R"({"v":1,"sk":")") + kDeskSk + "\"}");
  const std::string desk_pk = shopseal::desk_key_at(app_ / "shop-seal-key.json")->public_hex();
  int nonce = 0;
  // Over a real socket to the serve task, as a phone on the shop network sends it.
  const serving::Serving served(router, {});
  // In this test the local object hides the fixture's served().
  const std::uint16_t port = served.port();
  // Seals one issue request, sends it, and returns the opened inner reply with its status and
  // body. Each call makes a new nonce, 31 letters and a digit, so the second call is a new request
  // for the same issue and not a byte-for-byte repeat of the first.
  const auto sealed_issue = [&]() {
    const Json plain = {{"v", 1},
                        {"m", "POST"},
                        {"path", "/api/admin/issue"},
                        {"ts", shopseal::now()},
                        {"nonce", std::string(31, 'e') + std::to_string(nonce++)},
                        {"body", issue_body("CAFE")}};
    const Json asks = Json::array({{{"desk_pk", desk_pk},
                                    {"token", kOwner},
                                    {"plaintext", plain.dump()},
                                    {"eph_sk", kEphSk},
                                    {"n", kN}}});
    const std::string envelope =
        oracle::run("seal.mjs", {{"seal_request", asks}})["seal_request"][0]["envelope"].dump();
    phone_client::Connection connection("127.0.0.1", port);
    connection.send("POST /api/scan/sealed HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                    "\r\nContent-Type: application/json\r\nContent-Length: " +
                    std::to_string(envelope.size()) + "\r\nConnection: close\r\n\r\n" + envelope);
    const auto answer = connection.read_answer();
    // ASSERT can't be used here, since it returns without a value and this lambda returns Json.
    if (!answer.has_value()) {
      ADD_FAILURE() << "no answer";
      return Json();
    }
    // The outer answer is 200 even when the issue failed; the real status travels sealed inside
    // the reply.
    EXPECT_EQ(answer->status, 200u) << answer->body;
    const Json opened =
        oracle::run("seal.mjs", {{"open_reply", Json::array({{{"desk_pk", desk_pk},
                                                              {"eph_sk", kEphSk},
                                                              {"token", kOwner},
                                                              {"req_n", kN},
                                                              {"reply", Json::parse(answer->body)}}})}});
    return opened["open_reply"][0]["inner"];
  };

  fault({{"method", "issue"}, {"mode", "commit_then_drop"}});
  const Json first = sealed_issue();
  EXPECT_EQ(first["status"], 502) << first.dump();
  EXPECT_TRUE(first["body"]["error"].get<std::string>().starts_with("SENT_UNKNOWN: ")) << first.dump();

  const Json retry = sealed_issue();
  EXPECT_EQ(retry["status"], 502) << retry.dump();
  // The exact text differs from the first answer's: it speaks of the earlier issue as still open,
  // so the retry was held back and not tried anew.
  EXPECT_EQ(retry["body"], error_body(kStillOpenText)) << retry.dump();
  // Counts both attempts together, as nothing clears the requests between them.
  EXPECT_EQ(count("issue"), 1u);
}

// ---------------------------------------------------------------------------
// The desk's lock

TEST_F(AdminWrites, while_the_desk_is_locked_every_owner_write_answers_423_and_changes_nothing) {
  EnvGuard ipfs_port{"SABLEWICK_IPFS_API_PORT", "9"};  // nothing of another test's daemon is read
  testing_support::write_file(shop_file(), R"({"name":"디스크"})");
  **state.shop->lock() = Json{{"name", "served"}};
  **state.ai_provider->lock() = "claude";
  // Kept as raw text, so that even a rewrite with the same content but another layout would show.
  const std::string stored = testing_support::read_file(shop_file());
  // Taken only after the file and the state are prepared, and held to the end of the test, so the
  // reads further down run on a locked desk too.
  DeskLock desk_locked;

  struct Write {
    const char* path;
    Json body;
  };
  // Each body is one the route could accept, so that the lock is the only reason left for a
  // refusal.
  const Write writes[] = {
      {"/api/admin/publish", {{"shop", {{"name", "카페"}}}, {"ai_provider", ""}}},
      {"/api/admin/issue", issue_body("CAFE")},
      {"/api/admin/backup", Json::object()},
  };
  for (const Write& write : writes) {
    const Response answer = post(write.path, write.body);
    EXPECT_EQ(answer.status, 423u) << write.path;
    EXPECT_EQ(answer.body, error_body(kDeskLockedText).dump()) << write.path;
  }
  EXPECT_EQ(testing_support::read_file(shop_file()), stored);
  EXPECT_EQ(served(), Json({{"name", "served"}}));
  EXPECT_EQ(**state.ai_provider->lock(), "claude");
  EXPECT_TRUE(calls().empty()) << "no node call, so no issue and no wallet backup";
  EXPECT_FALSE(std::filesystem::exists(app_ / "Documents")) << "no backup folder";
  // A record left behind could hold up a later issue of the same name, although nothing was sent.
  EXPECT_EQ(issue_unknown::record_of("CAFE"), issue_unknown::Record::None) << "no issue record";

  // Reading goes on while locked.
  for (const char* path : {"/api/admin/status", "/api/admin/machine", "/api/admin/shop", "/api/admin/assets",
                           "/api/admin/orders", "/api/admin/states"}) {
    // Built by hand because post() always sends a POST with a JSON body.
    Request request;
    request.method = "GET";
    request.target = path;
    request.headers = {{"Host", "192.168.0.5:8790"}, {"x-zulto-token", kOwner}};
    request.sealed_inner = true;
    request.outer_outside = false;
    const Response answer = rt::block(router->run(std::move(request)));
    EXPECT_EQ(answer.status, 200u) << path << " " << answer.body;
  }
}

// ---------------------------------------------------------------------------
// Publish

TEST_F(AdminWrites, publish_refusals_change_nothing) {
  // The stored and the served shop carry different names, so a refused publish that wrote to
  // either of them, or copied one over the other, would be noticed.
  testing_support::write_file(shop_file(), R"({"name":"디스크"})");
  **state.shop->lock() = Json{{"name", "served"}};
  **state.ai_provider->lock() = "claude";
  struct Case {
    const char* what;
    Json body;
    std::optional<std::string> token;
    unsigned status;
  };
  // Two kinds of bad body are told apart. A missing shop or a provider that is not text gives 422;
  // a shop that is there but is a list, null or text gives 400.
  const Case cases[] = {
      {"staff", {{"shop", {{"name", "x"}}}, {"ai_provider", ""}}, kStaff, 401},
      {"no shop", {{"ai_provider", ""}}, kOwner, 422},
      {"provider not text", {{"shop", {{"name", "x"}}}, {"ai_provider", 3}}, kOwner, 422},
      {"shop a list", {{"shop", Json::array({1})}}, kOwner, 400},
      {"shop null", {{"shop", nullptr}}, kOwner, 400},
      {"shop a text", {{"shop", "x"}}, kOwner, 400},
  };
  for (const Case& c : cases) {
    const Response answer = post("/api/admin/publish", c.body, c.token);
    EXPECT_EQ(answer.status, c.status) << c.what << " " << answer.body;
  }
  EXPECT_EQ(served(), Json({{"name", "served"}}));
  EXPECT_EQ(**state.ai_provider->lock(), "claude");
  EXPECT_EQ(shop::shop_load(), Json({{"name", "디스크"}}));
}

TEST_F(AdminWrites, a_publish_is_saved_then_served) {
  // The stored file holds a menu_cid that the published settings don't mention, to show what a
  // save does with such a key.
  testing_support::write_file(shop_file(), R"({"name":"디스크","menu_cid":"bafymenu"})");
  **state.ai_provider->lock() = "claude";

  Response answer = post("/api/admin/publish", {{"shop", {{"name", "카페"}, {"photos", {"a"}}}}});
  ASSERT_EQ(answer.status, 200u) << answer.body;
  EXPECT_EQ(answer.body, R"({"ok":true})");
  // The two copies differ on purpose: the served one is just what was published, while the saved
  // one also keeps the stored menu_cid.
  EXPECT_EQ(served(), Json({{"name", "카페"}, {"photos", {"a"}}})) << "served without the stored menu_cid";
  EXPECT_EQ(shop::shop_load()["menu_cid"], "bafymenu");
  EXPECT_EQ(shop::shop_load()["name"], "카페");
  EXPECT_EQ(**state.ai_provider->lock(), "claude") << "no ai_provider leaves it";

  // An empty provider is a value and replaces "claude", whereas a missing one, as above, changes
  // nothing.
  answer = post("/api/admin/publish", {{"shop", {{"name", "카페"}}}, {"ai_provider", ""}});
  ASSERT_EQ(answer.status, 200u) << answer.body;
  EXPECT_EQ(**state.ai_provider->lock(), "");
}

TEST_F(AdminWrites, a_failed_save_is_answered_and_serves_nothing_new) {
  // A folder where the file should be: no write can replace it.
  std::filesystem::create_directories(shop_file() / "inside");
  **state.shop->lock() = Json{{"name", "served"}};
  const Response answer = post("/api/admin/publish", {{"shop", {{"name", "카페"}}}, {"ai_provider", "x"}});
  EXPECT_EQ(answer.status, 500u) << answer.body;
  // Parsed without exceptions, so a body that is not JSON fails the check below with its text
  // shown and doesn't throw.
  const Json body = Json::parse(answer.body, nullptr, false);
  ASSERT_TRUE(body.is_object()) << answer.body;
  EXPECT_TRUE(body["error"].get<std::string>().starts_with("저장하지 못했습니다: ")) << answer.body;
  EXPECT_EQ(served(), Json({{"name", "served"}}));
  // The provider sent was "x". It is still empty, so it too is taken over only after the save has
  // worked.
  EXPECT_EQ(**state.ai_provider->lock(), "");
}

TEST_F(AdminWrites, stock_sold_since_the_page_loaded_is_kept) {
  // The page loaded 7 of each; since then the served and stored figures went
  // down to 5 by sales.
  testing_support::write_file(
      shop_file(), R"({"menu":[{"name":"라떼","stock":5},{"name":"빵","stock":5},{"name":"차"}]})");
  **state.shop->lock() =
      Json::parse(R"({"menu":[{"name":"라떼","stock":5},{"name":"빵","stock":5},{"name":"차"}]})");
  // stock_seen is the figure the page had loaded, and comparing it with stock tells whether the
  // owner changed it. 라떼 has 7 and 7, so it was left alone and the current 5 stays. 빵 has 10
  // against 7, so the owner's 10 is taken as it is, without taking off the two sold. 차 has no
  // current figure to keep, so the 3 sent is used.
  const Json menu = Json::parse(R"([{"name":"라떼","stock":7,"stock_seen":7},
                                   {"name":"빵","stock":10,"stock_seen":7},
                                   {"name":"차","stock":3,"stock_seen":3}])");
  const Response answer = post("/api/admin/publish", {{"shop", {{"name", "카페"}, {"menu", menu}}}});
  ASSERT_EQ(answer.status, 200u) << answer.body;
  const Json expected =
      Json::parse(R"([{"name":"라떼","stock":5},{"name":"빵","stock":10},{"name":"차","stock":3}])");
  // stock_seen serves only this comparison: it is found neither in the served menu nor in the
  // saved one, and the two menus are equal.
  EXPECT_EQ(served()["menu"], expected);
  EXPECT_EQ(shop::shop_load()["menu"], expected);
}

}  // namespace
}  // namespace admin_writes_test
