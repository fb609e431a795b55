// The create step: the rules that turn a brand, ticket or batch of unique
// works into exactly one node call, and the command that sends it with the
// creation history written before and after, against the stand-in node: the
// calls as the node sees them, the owner token kept where it was, the busy
// flag, the open outcome that is never sent twice, and the refusals that send
// nothing.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "assets/create.h"
#include "assets/create_history.h"
#include "assets/issue2.h"
#include "common/file_ops.h"
#include "common/json.h"
#include "node/vezav.h"
#include "shell/lib.h"
#include "support/command.h"
#include "support/standin.h"
#include "support/testing.h"
#include "wallet/send.h"

namespace create_step_test {
namespace {

namespace fs = std::filesystem;
using testing_support::EnvGuard;
using testing_support::TempDir;

// The answers are compared whole with these texts, so rewording a sentence in the rules means
// changing it here as well. The prefixes in capitals, such as ISSUE_BUSY and SENT_UNKNOWN, are
// part of the compared text.
const std::string kBrand = "브랜드 이름을 확인해 주세요.";
const std::string kPrint = "파일 지문 모양이 올바르지 않습니다.";
const std::string kStep = "알 수 없는 만들기 단계입니다.";
const std::string kAlone = "이름 등록에는 다른 것을 붙이지 않습니다.";
const std::string kOneTicket = "티켓 이름은 하나여야 합니다.";
const std::string kTicketUnder = "티켓 이름이 브랜드 아래에 있지 않습니다.";
const std::string kTicketShape = "티켓 이름 모양을 확인해 주세요.";
const std::string kTicketCount = "티켓은 1~1000000장까지 만들 수 있습니다.";
const std::string kUniqueCount = "한 번에 1~50장까지 만들 수 있습니다.";
const std::string kWorkUnder = "작품 이름이 브랜드 아래에 있지 않습니다.";
const std::string kWorkShape = "작품 이름 모양을 확인해 주세요.";
const std::string kTwice = "같은 이름이 두 번 들어 있습니다.";
const std::string kBusy = "ISSUE_BUSY: 다른 만들기를 보내는 중이에요. 끝난 뒤에 다시 해 주세요.";
const std::string kThere =
    "ALREADY_THERE: 이 이름은 이미 공개 장부가나 지갑에 있어요. 방금 보낸 것이 기록된 것일 수 있으니 다시 "
    "만들지 "
    "말고 「만든 것」과 자산 화면을 먼저 확인해 주세요.";
const std::string kNoTxid =
    "SENT_UNKNOWN: 노드가 거래 번호를 돌려주지 않았어요. 보냈는지 아직 몰라요 — 기록될 때까지 기다려 주세요. "
    "같은 "
    "것을 다시 보내지 마세요.";
const std::string kLocked = "지갑이 잠겨 있습니다. 암호가 필요합니다.";
const std::string kAlreadySent = "이 기록은 이미 보냈거나 보냈는지 모르는 상태예요. 다시 보내지 않아요.";

// Two different well-formed fingerprints of 46 characters. The cases that need a malformed one
// cut, lengthen or alter kPrintA, so nothing else about it differs from a good one.
const std::string kPrintA = "QmYwAPJzv5CZsnA625s3Xf2nemtYgPpHdWEz79ojWnPbdG";
const std::string kPrintB = "QmT78zSuBmuS4z925WZfrqQ1qHaJ56DQaTfyMUF7F8ff5o";

// The braces in the return pick the iterator-range constructor, because a pointer to const char*
// does not convert to std::string. Each literal becomes one name.
std::vector<std::string> names(std::initializer_list<const char*> list) {
  return {list.begin(), list.end()};
}

// ---------------------------------------------------------------------------
// The rules

TEST(CreatePlan, each_rule_answers_its_sentence_in_order) {
  const std::string fortyfive = kPrintA.substr(0, 45);
  std::string with_zero = kPrintA;
  with_zero[10] = '0';
  std::string with_o = kPrintA;
  with_o[10] = 'O';
  std::string with_i = kPrintA;
  with_i[10] = 'I';
  std::string with_l = kPrintA;
  with_l[10] = 'l';
  std::vector<std::string> fifty_one;
  // BRAND#W-1 to BRAND#W-51 are distinct and well shaped, so the count is the one rule this list
  // can break. The next test sends the first fifty of the same names and is accepted.
  for (int i = 1; i <= 51; ++i)
    fifty_one.push_back("BRAND#W-" + std::to_string(i));
  // The rows follow the order in which the rules answer: brand, fingerprint, step, then the rules
  // of the step itself. A row may break several rules, and the earliest must win: step "nothing"
  // with brand "AB" and fingerprint "x" breaks three and still gets the brand sentence. Keep new
  // rows valid for all the rules ahead of the one they test.
  const struct {
    std::string step;
    std::string brand;
    std::vector<std::string> names;
    std::uint64_t quantity;
    std::optional<std::string> fingerprint;
    std::string answer;
  } cases[] = {
      {"brand", "AB", {}, 0, {}, kBrand},
      {"ticket", "ABCDEFGHIJKLM", names({"ABCDEFGHIJKLM/T"}), 1, {}, kBrand},
      {"uniques", "Brand", names({"Brand#A"}), 0, {}, kBrand},
      {"brand", "BR-ND", {}, 0, {}, kBrand},
      {"brand", "BR_ND", {}, 0, {}, kBrand},
      {"ticket", "RVN", names({"RVN/T"}), 1, {}, kBrand},
      {"uniques", "DIRAD", names({"DIRAD#A"}), 0, {}, kBrand},
      {"brand", "RAVENCOIN", {}, 0, {}, kBrand},
      {"nothing", "AB", {}, 0, std::string("x"), kBrand},  // the brand first
      {"brand", "BRAND", {}, 0, fortyfive, kPrint},
      {"brand", "BRAND", {}, 0, kPrintA + "a", kPrint},
      {"ticket", "BRAND", names({"BRAND/T"}), 1, with_zero, kPrint},
      {"ticket", "BRAND", names({"BRAND/T"}), 1, with_o, kPrint},
      {"uniques", "BRAND", names({"BRAND#A"}), 0, with_i, kPrint},
      {"uniques", "BRAND", names({"BRAND#A"}), 0, with_l, kPrint},
      {"uniques", "BRAND", names({"BRAND#A"}), 0, std::string(), kPrint},
      {"Brand", "BRAND", {}, 0, {}, kStep},
      {"", "BRAND", {}, 0, {}, kStep},
      {"unique", "BRAND", names({"BRAND#A"}), 0, {}, kStep},
      {"brand", "BRAND", names({"BRAND"}), 0, {}, kAlone},
      {"brand", "BRAND", {}, 0, kPrintA, kAlone},
      {"ticket", "BRAND", {}, 1, {}, kOneTicket},
      {"ticket", "BRAND", names({"BRAND/A", "BRAND/B"}), 1, {}, kOneTicket},
      {"ticket", "BRAND", names({"OTHER/T"}), 1, {}, kTicketUnder},
      {"ticket", "BRAND", names({"BRANDT"}), 1, {}, kTicketUnder},
      {"ticket", "BRAND", names({"BRAND#T"}), 1, {}, kTicketUnder},
      {"ticket", "BRAND", names({"BRAND/"}), 1, {}, kTicketShape},
      {"ticket", "BRAND", names({"BRAND/T_1"}), 1, {}, kTicketShape},
      {"ticket", "BRAND", names({"BRAND/Tt"}), 1, {}, kTicketShape},
      {"ticket", "BRAND", names({"BRAND/T-1"}), 1, {}, kTicketShape},
      {"ticket", "BRAND", names({"BRAND/ABCDEFGHIJKLMNOPQR"}), 1, {}, kTicketShape},
      {"ticket", "BRAND", names({"BRAND/T"}), 0, {}, kTicketCount},
      {"ticket", "BRAND", names({"BRAND/T"}), 1'000'001, {}, kTicketCount},
      {"uniques", "BRAND", {}, 0, {}, kUniqueCount},
      {"uniques", "BRAND", fifty_one, 0, {}, kUniqueCount},
      {"uniques", "BRAND", names({"BRAND#A", "OTHER#B"}), 0, {}, kWorkUnder},
      {"uniques", "BRAND", names({"BRAND/A"}), 0, {}, kWorkUnder},
      {"uniques", "BRAND", names({"BRAND#"}), 0, {}, kWorkShape},
      {"uniques", "BRAND", names({"BRAND#-A"}), 0, {}, kWorkShape},
      {"uniques", "BRAND", names({"BRAND#A-"}), 0, {}, kWorkShape},
      {"uniques", "BRAND", names({"BRAND#a"}), 0, {}, kWorkShape},
      {"uniques", "BRAND", names({"BRAND#ABCDEFGHIJKLMNOPQRS"}), 0, {}, kWorkShape},
      {"uniques", "BRAND", names({"BRAND#A", "BRAND#B", "BRAND#A"}), 0, {}, kTwice},
      // A shape fault after a doubled tag is still met first in list order.
      {"uniques", "BRAND", names({"BRAND#A", "BRAND#A", "BRAND#-"}), 0, {}, kTwice},
  };
  for (const auto& c : cases) {
    const auto got = create::plan_call(c.step, c.brand, c.names, c.quantity, c.fingerprint, std::nullopt);
    // The streamed text is evaluated when the assertion fails, which is when got holds a plan, so
    // reading got->params there has a value to read.
    ASSERT_FALSE(got) << c.step << " " << c.brand << " " << got->params.dump();
    EXPECT_EQ(got.error(), c.answer) << c.step << " " << c.brand << " " << testing::PrintToString(c.names);
  }
}

// Compares the parameters as dumped text, so position, type and order all count. In an "issue"
// call the change address is the fourth parameter, and the last two are a flag for the fingerprint
// and the fingerprint itself.
TEST(CreatePlan, each_step_becomes_its_one_node_call) {
  const std::optional<std::string> none;
  // A brand ignores the quantity and never carries a change address.
  const auto brand = create::plan_call("brand", "DIRADX", {}, 77, none, std::string("RChange"));
  ASSERT_TRUE(brand) << brand.error();
  EXPECT_EQ(brand->method, "issue");
  EXPECT_EQ(brand->params.dump(), R"(["DIRADX",1,"","",0,true,false,""])");
  // Three characters is the short end of the brand length and the twelve of ABCDEFGHIJKL below are
  // the long end; the table above refuses two and thirteen.
  const auto smallest = create::plan_call("brand", "A1B", {}, 0, none, none);
  ASSERT_TRUE(smallest) << smallest.error();

  // Three upper limits at once: a brand of 12 letters, a ticket part of 17 and a count of
  // 1,000,000. The table above refuses 18 letters and 1,000,001.
  const auto ticket = create::plan_call("ticket", "ABCDEFGHIJKL", names({"ABCDEFGHIJKL/ABCDEFGHIJKLMNOPQ"}),
                                        1'000'000, kPrintA, std::string("RChange"));
  ASSERT_TRUE(ticket) << ticket.error();
  EXPECT_EQ(ticket->method, "issue");
  EXPECT_EQ(ticket->params.dump(),
            R"(["ABCDEFGHIJKL/ABCDEFGHIJKLMNOPQ",1000000,"","RChange",0,true,true,")" + kPrintA + R"("])");
  // Without a fingerprint or change address the positions stay filled, with empty strings and a
  // false flag, so the parameters after them do not shift.
  const auto bare = create::plan_call("ticket", "BRAND", names({"BRAND/T1"}), 1, none, none);
  ASSERT_TRUE(bare) << bare.error();
  EXPECT_EQ(bare->params.dump(), R"(["BRAND/T1",1,"","",0,true,false,""])");

  std::vector<std::string> fifty;
  for (int i = 1; i <= 50; ++i)
    fifty.push_back("BRAND#W-" + std::to_string(i));
  const auto batch = create::plan_call("uniques", "BRAND", fifty, 0, none, none);
  ASSERT_TRUE(batch) << batch.error();
  EXPECT_EQ(batch->method, "issueunique");
  EXPECT_EQ(batch->params[1].size(), 50u);
  // Without a fingerprint the list of fingerprints is null as a whole, not an array of fifty empty
  // strings.
  EXPECT_EQ(batch->params[2], nullptr);

  // The tags go out without the "ABCDEFGHIJKL#" in front, since the brand is its own parameter.
  // The single fingerprint is repeated once for each work, here twice for two works, and the
  // quantity of 9 has no effect.
  const auto works = create::plan_call("uniques", "ABCDEFGHIJKL",
                                       names({"ABCDEFGHIJKL#CERT-ABCDEFGHIJK2", "ABCDEFGHIJKL#1"}), 9,
                                       kPrintB, std::string("RChange"));
  ASSERT_TRUE(works) << works.error();
  EXPECT_EQ(works->params.dump(), R"(["ABCDEFGHIJKL",["CERT-ABCDEFGHIJK2","1"],[")" + kPrintB + R"(",")" +
                                      kPrintB + R"("],"","RChange"])");
}

// The entry check of a new history entry uses the same brand rule.
TEST(CreatePlan, a_new_history_entry_takes_the_brand_rule_of_the_step) {
  TempDir tmp;
  // Set before the first begin, because the history is kept under this directory and the accepted
  // entry at the end of the test is written to it.
  EnvGuard home{"ZULTO_VEZAV_HOME", (tmp / "app").string()};
  for (const std::string brand : {"RVN", "AB", "BRAND-1", "brand"}) {
    const auto got = create_history::create_history_begin(
        {{"kind", "ticket"}, {"title", "공연"}, {"brand", brand}, {"count", 3}});
    ASSERT_FALSE(got) << brand;
    EXPECT_EQ(got.error(), kBrand) << brand;
  }
  // DIRAD alone is refused in the table of rules, while DIRAD1 passes here: a reserved word is
  // matched as the whole brand, not as its beginning.
  const auto ok = create_history::create_history_begin(
      {{"kind", "ticket"}, {"title", "공연"}, {"brand", "DIRAD1"}, {"count", 3}});
  EXPECT_TRUE(ok) << ok.error();
}

// ---------------------------------------------------------------------------
// Against the stand-in node

class CreateStep : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both limits are sixty seconds, well above the twenty or so that wait_held can spend polling
    // while a call is held at the node.
    vezav::set_limits_for_tests({.moving = std::chrono::seconds(60), .other = std::chrono::seconds(60)});
    node_.point_program_here(app_);
    // The payment arrives with one confirmation, so the wallet has confirmed coins before the
    // first issue of a test.
    node_.rpc("standin_mine", {{{"blocks", 3}}});
    const std::string till = node_.rpc("getnewaddress", {"till"});
    node_.rpc("standin_pay", {{{"address", till}, {"amount", 3000}, {"confirmations", 1}}});
  }
  void TearDown() override {
    // The flag belongs to the process, not to the fixture. A test that stops while it is set would
    // otherwise make the steps of the next test answer busy.
    create::ISSUING = false;
    vezav::set_limits_for_tests({});
  }

  // Thirty-two hexadecimal digits padded with zeros, plus the terminator, fill the 33 bytes: 2
  // becomes thirty-one zeros and a 2. An id of another shape, such as "xyz", is refused before any
  // lookup.
  static std::string id_of(int n) {
    char digits[33];
    std::snprintf(digits, sizeof digits, "%032x", n);
    return digits;
  }
  fs::path history() const { return app_ / "create_history.json"; }
  // Writes the store straight to disk and replaces what was there, which lets a test begin with an
  // entry in whatever status it needs. Starting from empty() keeps the other keys of the store,
  // such as the list of fingerprints, as the history module lays them out.
  void write_entries(const std::vector<Json>& entries) const {
    Json store = create_history::empty();
    for (const auto& e : entries)
      store["entries"].push_back(e);
    testing_support::write_file(history(), store.dump(2));
  }
  // The brand matches the one step() sends, and the title is what the refusal for an open send
  // must quote in brackets.
  static Json started(int n, const std::string& status = "started") {
    return {{"id", id_of(n)},
            {"status", status},
            {"kind", "certificate"},
            {"title", "수료증"},
            {"brand", "BRAND"}};
  }
  // Reads the file again on each call, so a test sees what has reached the disk rather than
  // something held in memory. An id that is not there gives null.
  Json entry(int n) const {
    const Json store = Json::parse(testing_support::read_file(history()));
    for (const auto& e : store["entries"])
      if (e["id"] == id_of(n)) return e;
    return nullptr;
  }
  Json fingerprints() const { return Json::parse(testing_support::read_file(history()))["fingerprints"]; }

  // The calls of these methods the node received, each {method, params}.
  std::vector<Json> sent(std::initializer_list<const char*> methods) {
    std::vector<Json> out;
    // The node's log runs from the last standin_requests_clear, so a test that counts calls clears
    // it first or counts the brand's own issue as well. The calls keep the order in which they
    // arrived.
    for (const auto& r : node_.rpc("standin_requests"))
      for (const char* m : methods)
        if (r["method"] == m) out.push_back({{"method", r["method"]}, {"params", r["params"]}});
    return out;
  }
  // The test's control calls carry the standin_ prefix and are dropped, so an empty result means
  // that the command asked the node nothing, not even a lookup.
  std::vector<std::string> asked() {
    std::vector<std::string> out;
    for (const auto& r : node_.rpc("standin_requests")) {
      const std::string m = r["method"];
      if (!m.starts_with("standin_")) out.push_back(m);
    }
    return out;
  }
  // The code and message are passed for each mode, but the tests look for the message with "error"
  // alone. By default a fault applies to one call, so the next call of that method is answered
  // normally.
  void fault(const std::string& method, const std::string& mode, int times = 1) {
    node_.rpc("standin_fault", Json::array({{{"method", method},
                                             {"mode", mode},
                                             {"code", -4},
                                             {"message", "Insufficient funds"},
                                             {"times", times}}}));
  }
  void mine() { node_.rpc("standin_mine", {{{"blocks", 1}}}); }
  void wait_held(int n) {
    // Polls up to 2000 times with 10 ms between, about twenty seconds, and leaves as soon as
    // enough calls are held. The check after the loop wants the exact number, so one call too many
    // fails as well.
    for (int i = 0; i < 2000 && node_.rpc("standin_held").get<int>() < n; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(node_.rpc("standin_held").get<int>(), n);
  }

  // The id, the names and the fingerprint are taken as Json so that a test can pass null or a
  // value of the wrong type. A null passphrase stands for none given.
  static Json step(const std::string& step, const Json& list, std::uint64_t quantity, const Json& fingerprint,
                   const Json& history_id, const Json& passphrase = nullptr) {
    return {{"step", step},           {"brand", "BRAND"},        {"names", list},
            {"quantity", quantity},   {"ipfsHash", fingerprint}, {"passphrase", passphrase},
            {"historyId", history_id}};
  }
  // Runs the registered command, so argument checking is part of what is tested. A new table is
  // built for each call; what carries over from one step to the next is in ISSUING, the history
  // file and the node. It is static, like step() and id_of(), so that the lambdas run on other
  // threads can use it without capturing the fixture.
  static lib::Answer create(const Json& args) {
    lib::Table table;
    create::register_commands(table);
    return testing_support::command(table, "create_issue", args);
  }
  // Where the wallet keeps the brand's owner token now.
  std::string token_address() {
    // Follows the token from the wallet to its address: the verbose listing gives the outpoint,
    // the transaction of that outpoint is fetched decoded, and the output with that index names
    // the address. The first outpoint is taken, so the brand has to be registered before this is
    // called.
    const Json held = node_.rpc("listmyassets", Json::array({"BRAND!", true}));
    const Json outpoint = held["BRAND!"]["outpoints"][0];
    const Json tx = node_.rpc("getrawtransaction", Json::array({outpoint["txid"], true}));
    return tx["vout"][outpoint["vout"].get<int>()]["scriptPubKey"]["addresses"][0];
  }
  // Registers the brand through a step of entry n and mines it.
  void own_brand(int n) {
    // This uses up entry n, which moves on to "brand-sent"; tests therefore run the step they are
    // about on another entry. The block mined after it confirms the owner token before anyone asks
    // where it is.
    const auto brand = create(step("brand", Json::array(), 0, nullptr, id_of(n)));
    ASSERT_TRUE(brand) << brand.error();
    mine();
  }

  // The order of these members matters. app_ is built from tmp_ and home_ from app_, and
  // destruction runs backwards: the node goes first, then the environment guard, and the directory
  // last.
  TempDir tmp_;
  fs::path app_ = tmp_ / "app";
  EnvGuard home_{"ZULTO_VEZAV_HOME", app_.string()};
  standin::Node node_;
};

// Takes one entry through its whole life, from "started" to "brand-sent" to "done", and checks
// after each step both what the node received and what the file holds.
TEST_F(CreateStep, a_brand_then_a_ticket_each_sent_once_with_the_history_kept_in_step) {
  write_entries({started(1)});
  node_.rpc("standin_requests_clear");
  const auto brand = create(step("brand", Json::array(), 5, nullptr, id_of(1)));
  ASSERT_TRUE(brand) << brand.error();
  EXPECT_EQ(testing_support::keys_in_order(*brand),
            (std::vector<std::string>{"owner_token", "owner_pinned", "txid"}));
  // A brand step has no earlier owner token to keep in place, so both fields are null instead of
  // false, and the change address it sends is empty.
  EXPECT_EQ((*brand)["owner_token"], nullptr);
  EXPECT_EQ((*brand)["owner_pinned"], nullptr);
  const std::string brand_txid = (*brand)["txid"];
  EXPECT_EQ(brand_txid.size(), 64u);
  const auto burns = sent({"issue", "issueunique"});
  ASSERT_EQ(burns.size(), 1u);
  EXPECT_EQ(burns[0]["params"].dump(), R"(["BRAND",1,"","",0,true,false,""])");
  Json e = entry(1);
  EXPECT_EQ(e["status"], "brand-sent");
  EXPECT_EQ(e["brand_txid"], brand_txid);
  // The record of what was being sent stays in the entry after the brand has gone through, while
  // prev_status is removed. After a refusal both are gone, as a later test shows.
  EXPECT_EQ(e["unknown"]["step"], "brand");
  EXPECT_EQ(e["unknown"]["names"], Json::array());
  EXPECT_FALSE(e.contains("prev_status"));
  EXPECT_FALSE(create::ISSUING.load());
  mine();

  // The ticket: the owner token goes back where it was.
  const std::string holder = token_address();
  // Cleared again so that the count below covers the ticket alone and not the brand sent before
  // it.
  node_.rpc("standin_requests_clear");
  const auto ticket = create(step("ticket", {"BRAND/TICKET261219"}, 120, kPrintA, id_of(1)));
  ASSERT_TRUE(ticket) << ticket.error();
  EXPECT_EQ((*ticket)["owner_token"], "BRAND!");
  EXPECT_EQ((*ticket)["owner_pinned"], true);
  EXPECT_EQ((*ticket)["owner_address"], holder);
  const auto second = sent({"issue", "issueunique"});
  ASSERT_EQ(second.size(), 1u);
  // The token's present address is passed as the change address. This compares the request; the
  // check after the next block shows that the token really ended up there.
  EXPECT_EQ(second[0]["params"].dump(),
            R"(["BRAND/TICKET261219",120,"",")" + holder + R"(",0,true,true,")" + kPrintA + R"("])");
  mine();
  EXPECT_EQ(token_address(), holder);
  e = entry(1);
  EXPECT_EQ(e["status"], "done");
  EXPECT_EQ(e["txid"], (*ticket)["txid"]);
  EXPECT_EQ(e["names"].dump(), R"(["BRAND/TICKET261219"])");
  // The ticket's id is stored under its own key, so the brand's id is not overwritten.
  EXPECT_EQ(e["brand_txid"], brand_txid);
  EXPECT_EQ(fingerprints().dump(), "[\"" + kPrintA + "\"]");

  // A finished entry is never sent again.
  node_.rpc("standin_requests_clear");
  // The name is a new one on purpose. A name already on the chain would be refused by the lookup
  // first, and the refusal for a finished entry would not be reached.
  const auto again = create(step("ticket", {"BRAND/TICKET261219B"}, 1, nullptr, id_of(1)));
  ASSERT_FALSE(again) << again->dump();
  EXPECT_EQ(again.error(), kAlreadySent);
  EXPECT_TRUE(sent({"issue", "issueunique"}).empty());
  EXPECT_FALSE(create::ISSUING.load());
}

TEST_F(CreateStep, a_batch_stamps_each_work_and_keeps_the_owner_token_in_place) {
  // Entry 1 pays for the brand and entry 2 carries the batch, which goes from "started" to "done"
  // in one step.
  write_entries({started(1), started(2)});
  own_brand(1);
  const std::string holder = token_address();
  node_.rpc("standin_requests_clear");
  const auto batch =
      create(step("uniques", {"BRAND#CERT261219-1", "BRAND#CERT261219-2"}, 0, kPrintB, id_of(2)));
  ASSERT_TRUE(batch) << batch.error();
  EXPECT_EQ((*batch)["owner_pinned"], true);
  const auto burns = sent({"issue", "issueunique"});
  ASSERT_EQ(burns.size(), 1u);
  EXPECT_EQ(burns[0]["method"], "issueunique");
  EXPECT_EQ(burns[0]["params"].dump(), R"(["BRAND",["CERT261219-1","CERT261219-2"],[")" + kPrintB + R"(",")" +
                                           kPrintB + R"("],"",")" + holder + R"("])");
  mine();
  EXPECT_EQ(token_address(), holder);
  // Asks for the second work, to show that the fingerprint reached more than the first one in the
  // list.
  const Json data = node_.rpc("getassetdata", Json::array({"BRAND#CERT261219-2"}));
  EXPECT_EQ(data["ipfs_hash"], kPrintB);
  const Json e = entry(2);
  EXPECT_EQ(e["status"], "done");
  EXPECT_EQ(e["names"].dump(), R"(["BRAND#CERT261219-1","BRAND#CERT261219-2"])");
  // Two works share one fingerprint, and the history keeps it once.
  EXPECT_EQ(fingerprints().dump(), "[\"" + kPrintB + "\"]");
}

TEST_F(CreateStep, refusals_before_the_send_leave_the_history_and_the_chain_untouched) {
  write_entries({started(1), started(2)});
  own_brand(1);
  // The whole entry is kept for comparison at the end, so a key left behind by a refused step
  // would show, not just a changed status.
  const Json before = entry(2);

  // No history entry named (null or missing): nothing is asked at all.
  node_.rpc("standin_requests_clear");
  // One request has a null historyId and the other lacks the key altogether; both must get the
  // same sentence.
  Json missing = step("ticket", {"BRAND/T1"}, 1, nullptr, nullptr);
  missing.erase("historyId");
  for (const Json& args : {step("ticket", {"BRAND/T1"}, 1, kPrintA, nullptr), missing}) {
    const auto got = create(args);
    ASSERT_FALSE(got) << got->dump();
    EXPECT_EQ(got.error(), "만든 기록 없이 보내지 않아요. 기록을 먼저 시작한 뒤 다시 해 주세요.");
  }
  EXPECT_TRUE(asked().empty()) << testing::PrintToString(asked());

  // The name already on the chain: the existence message.
  const auto there = create(step("brand", Json::array(), 0, nullptr, id_of(2)));
  // Entry 2 is still "started" and could be sent, so the refusal comes from the name, which
  // own_brand registered.
  ASSERT_FALSE(there) << there->dump();
  EXPECT_EQ(there.error(), kThere);
  // A rule, and a bad or unknown entry id.
  const auto rule = create(step("ticket", {"BRAND/T_1"}, 1, nullptr, id_of(2)));
  ASSERT_FALSE(rule);
  EXPECT_EQ(rule.error(), kTicketShape);
  // "xyz" does not have the shape of an id, while id_of(9) has the shape but names no entry; the
  // two have different answers.
  const auto bad_id = create(step("ticket", {"BRAND/T1"}, 1, nullptr, "xyz"));
  ASSERT_FALSE(bad_id);
  EXPECT_EQ(bad_id.error(), "기록 번호가 올바르지 않아요.");
  const auto no_entry = create(step("ticket", {"BRAND/T1"}, 1, nullptr, id_of(9)));
  ASSERT_FALSE(no_entry);
  EXPECT_EQ(no_entry.error(), "그 기록을 찾지 못했어요.");
  // Only the first name of a batch is looked up.
  node_.rpc("issue", Json::array({"BRAND#B", 1, "", "", 0, false}));
  // BRAND#B was issued straight at the node and has no history, whereas BRAND#C is free. The taken
  // name has to come first in the list for this refusal to appear.
  const auto first_taken = create(step("uniques", {"BRAND#B", "BRAND#C"}, 0, nullptr, id_of(2)));
  ASSERT_FALSE(first_taken);
  EXPECT_EQ(first_taken.error(), kThere);
  // A mistyped argument is the shell's refusal.
  const auto mistyped = create(step("ticket", {"BRAND/T1"}, 1, 7, id_of(2)));
  // The number 7 stands where the fingerprint is a string or null, so the arguments are refused
  // before the step begins.
  ASSERT_FALSE(mistyped);

  EXPECT_EQ(sent({"issue", "issueunique"}).size(), 1u) << "only the test's own issue above";
  EXPECT_EQ(entry(2), before);
  EXPECT_EQ(fingerprints(), Json::array());
  EXPECT_FALSE(create::ISSUING.load());
}

TEST_F(CreateStep, a_refused_send_returns_the_entry_to_where_it_was) {
  // Entry 2 starts as "brand-sent" so that returning to the earlier status can be told apart from
  // falling back to "started".
  write_entries({started(1), started(2, "brand-sent")});
  own_brand(1);
  // The node refuses: the entry returns to "brand-sent", and may be sent again.
  fault("issue", "error");
  const auto refused = create(step("ticket", {"BRAND/T1"}, 3, kPrintA, id_of(2)));
  ASSERT_FALSE(refused) << refused->dump();
  EXPECT_NE(refused.error().find("Insufficient funds"), std::string::npos) << refused.error();
  // A clear refusal by the node means nothing was sent, so the entry loses its record of the send
  // and the fingerprint is not remembered. Compare the dropped answer in the next test, where both
  // are kept.
  Json e = entry(2);
  EXPECT_EQ(e["status"], "brand-sent");
  EXPECT_FALSE(e.contains("unknown"));
  EXPECT_FALSE(e.contains("prev_status"));
  EXPECT_EQ(fingerprints(), Json::array()) << "nothing was sent";

  // A locked wallet without pass phrase sends nothing; with it, one unlock
  // for the send and the lock again after.
  node_.rpc("standin_set", {{{"encrypted", true}}});
  node_.rpc("standin_requests_clear");
  // The fault above was for one call, so the node would accept an issue here. What stops this one
  // is the locked wallet, before any issue is sent.
  const auto locked = create(step("ticket", {"BRAND/T1"}, 3, nullptr, id_of(2)));
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error(), kLocked);
  EXPECT_TRUE(sent({"issue"}).empty());
  EXPECT_EQ(entry(2)["status"], "brand-sent");
  const auto open = create(step("ticket", {"BRAND/T1"}, 3, nullptr, id_of(2), "standin pass phrase"));
  ASSERT_TRUE(open) << open.error();
  EXPECT_EQ(sent({"issue"}).size(), 1u);
  EXPECT_EQ(sent({"walletpassphrase"}).size(), 1u);
  EXPECT_EQ(sent({"walletlock"}).size(), 1u);
  // A value of 0 is how the wallet reports that it is locked, so this checks the state left behind
  // and not just that walletlock was called.
  EXPECT_EQ(node_.rpc("getwalletinfo")["unlocked_until"], 0);
  EXPECT_EQ(entry(2)["status"], "done");
}

TEST_F(CreateStep, a_dropped_answer_is_open_refuses_every_step_and_is_found_after_mining) {
  write_entries({started(1), started(2), started(3)});
  own_brand(1);
  // In each case the probe is the first name of the step; it is looked up after mining to show
  // that the lost send did take effect.
  const struct {
    int entry;
    std::string step;
    Json names;
    std::string method;
    std::string probe;
  } cases[] = {
      {2, "ticket", {"BRAND/T1"}, "issue", "BRAND/T1"},
      {3, "uniques", {"BRAND#W-1", "BRAND#W-2"}, "issueunique", "BRAND#W-1"},
  };
  for (const auto& c : cases) {
    node_.rpc("standin_requests_clear");
    // The node carries out the call but its answer never arrives, so the command cannot tell this
    // from a send that failed and has to record the outcome as open.
    fault(c.method, "commit_then_drop");
    const auto lost = create(step(c.step, c.names, 2, kPrintA, id_of(c.entry)));
    ASSERT_FALSE(lost) << lost->dump();
    EXPECT_TRUE(lost.error().starts_with("SENT_UNKNOWN: ")) << lost.error();
    Json e = entry(c.entry);
    EXPECT_EQ(e["status"], "sent-unknown");
    EXPECT_EQ(e["unknown"]["step"], c.step);
    EXPECT_EQ(e["unknown"]["names"], c.names);
    // Both cases use the same fingerprint, and the list still holds it once after the second, so
    // remembering it again adds nothing.
    EXPECT_EQ(fingerprints().dump(), "[\"" + kPrintA + "\"]") << "an open send remembers its fingerprint";
    EXPECT_FALSE(create::ISSUING.load());

    // As after a restart: the history alone holds the open send. The same
    // entry and any other are refused while it is open.
    for (int other : {c.entry, 1}) {
      // ISSUING is already false at this point, so the refusal rests on the open entry in the
      // file. Entry 1 is refused too, although its own send has long been settled.
      const auto again = create(step(c.step, c.names, 2, kPrintA, id_of(other)));
      ASSERT_FALSE(again) << again->dump();
      EXPECT_TRUE(again.error().starts_with("SENT_UNKNOWN_PENDING: ")) << again.error();
      EXPECT_NE(again.error().find("(수료증)"), std::string::npos) << again.error();
    }
    EXPECT_EQ(sent({"issue", "issueunique"}).size(), 1u) << "sent once";

    // Resolving looks for the name, so the block has to come first for the open send to be found
    // and the entry to become "done".
    mine();
    lib::Table table;
    create::register_commands(table);
    const auto found = testing_support::command(table, "create_resolve", {{"id", id_of(c.entry)}});
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ((*found)["state"], "done");
    EXPECT_TRUE(node_.rpc("getassetdata", Json::array({c.probe})).is_object());
    const auto resend = create(step(c.step, c.names, 2, kPrintA, id_of(c.entry)));
    ASSERT_FALSE(resend);
    // The entry is "done" by now, yet the answer is the one about the name: the lookup comes ahead
    // of the entry's status.
    EXPECT_EQ(resend.error(), kThere) << "the name is on the chain now";
    EXPECT_EQ(sent({"issue", "issueunique"}).size(), 1u) << "never a second burn";
  }
}

TEST_F(CreateStep, an_answer_without_a_transaction_id_is_an_open_outcome) {
  write_entries({started(1), started(2)});
  own_brand(1);
  fault("issue", "null_result");
  // The node did answer, but without an id there is no proof either way. The entry therefore
  // becomes "sent-unknown" and does not go back to "started" as it would after a refusal.
  const auto got = create(step("ticket", {"BRAND/T1"}, 1, nullptr, id_of(2)));
  ASSERT_FALSE(got) << got->dump();
  EXPECT_EQ(got.error(), kNoTxid);
  EXPECT_EQ(entry(2)["status"], "sent-unknown");
}

TEST_F(CreateStep, two_steps_at_once_one_is_busy_and_the_next_after_it_goes) {
  write_entries({started(1), started(2), started(3)});
  own_brand(1);
  node_.rpc("standin_hold", {{{"method", "issue"}}});
  // The command blocks until the node answers, so it runs on a thread of its own; launch::async
  // rules out a deferred call that would not start before get().
  auto first = std::async(std::launch::async,
                          [] { return create(step("ticket", {"BRAND/T1"}, 1, nullptr, id_of(2))); });
  // Waiting until the node holds the call settles the order: the first step has set the flag and
  // written "sending" before the second one begins.
  wait_held(1);
  EXPECT_TRUE(create::ISSUING.load());
  EXPECT_EQ(entry(2)["status"], "sending");
  // Another entry and another name, so neither can be the cause of the refusal. The busy answer
  // also comes ahead of the one for an open send, although entry 2 is "sending".
  const auto busy = create(step("ticket", {"BRAND/T2"}, 1, nullptr, id_of(3)));
  ASSERT_FALSE(busy) << busy->dump();
  EXPECT_EQ(busy.error(), kBusy);
  EXPECT_EQ(entry(3)["status"], "started") << "the busy step touches no history";
  node_.rpc("standin_release");
  const auto done = first.get();
  ASSERT_TRUE(done) << done.error();
  EXPECT_FALSE(create::ISSUING.load());
  const auto next = create(step("ticket", {"BRAND/T2"}, 1, nullptr, id_of(3)));
  ASSERT_TRUE(next) << next.error();
  // The log is not cleared in this test, which is why the brand's issue is part of the three.
  EXPECT_EQ(sent({"issue"}).size(), 3u) << "brand, first and next; the busy one never sent";
}

TEST_F(CreateStep, a_gated_send_during_a_step_never_locks_the_wallet_under_it) {
  write_entries({started(1), started(2)});
  own_brand(1);
  node_.rpc("standin_set", {{{"encrypted", true}}});
  node_.rpc("standin_requests_clear");
  // Issue calls alone are held, so the unlock for the step has already happened when the test goes
  // on, and the second operation can run to its end.
  node_.rpc("standin_hold", {{{"method", "issue"}}});
  auto step_send = std::async(std::launch::async, [] {
    return create(step("ticket", {"BRAND/T1"}, 1, nullptr, id_of(2), "standin pass phrase"));
  });
  wait_held(1);
  // Another wallet operation starts and ends while the step's send waits.
  sends::Operation op = []() -> rt::Task<Result<Json>> { co_return Json("ok"); };
  // This operation uses the same passphrase and finishes while the step is still waiting. Locking
  // at its end would close the wallet under the held send, so the lock is left to whichever use
  // ends last.
  const auto other = rt::block(issue2::with_wallet(std::string("standin pass phrase"), std::move(op)));
  ASSERT_TRUE(other) << other.error();
  EXPECT_TRUE(sent({"walletlock"}).empty()) << "the step still holds the wallet open";
  node_.rpc("standin_release");
  const auto done = step_send.get();
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(sent({"walletlock"}).size(), 1u) << "one lock, after both";
  EXPECT_EQ(node_.rpc("getwalletinfo")["unlocked_until"], 0);
}

// The history's writes fail once the send is under way.
class FailingWrites : public file_ops::Ops {
 public:
  // Set by the test's thread and read by the one running the command, hence atomic.
  std::atomic<bool> failing{false};
  int make_dir(const fs::path& d) override { return sys().make_dir(d); }
  // With failing set, no new file can be created, reported as a negative errno value. The other
  // operations still reach the system, so the history can be read and keeps its last written
  // content.
  int create(const fs::path& f, mode_t mode, file_ops::Create how) override {
    return failing ? -EACCES : sys().create(f, mode, how);
  }
  long write(int fd, std::string_view bytes) override { return sys().write(fd, bytes); }
  int sync_file(int fd) override { return sys().sync_file(fd); }
  int close(int fd) override { return sys().close(fd); }
  int sync_dir(const fs::path& d) override { return sys().sync_dir(d); }
  int rename(const fs::path& from, const fs::path& to) override { return sys().rename(from, to); }
  int unlink(const fs::path& f) override { return sys().unlink(f); }
  int read(const fs::path& f, std::string* out) override { return sys().read(f, out); }
  int lock(int fd, int op) override { return sys().lock(fd, op); }

 private:
  static file_ops::Ops& sys() { return file_ops::system(); }
};

TEST_F(CreateStep, a_history_write_lost_after_the_send_never_changes_the_answer) {
  write_entries({started(1), started(2), started(3)});
  own_brand(1);
  FailingWrites ops;
  create_history::use_file_ops(&ops);
  // Puts the usual file operations back however the test ends. It is declared after ops and so
  // destroyed before it, which means the history never keeps a pointer to an object that is gone.
  struct Restore {
    ~Restore() { create_history::use_file_ops(nullptr); }
  } restore;
  lib::Table table;
  create::register_commands(table);

  // An open outcome whose mark is lost: the send's text, the loss on standard error.
  fault("issue", "commit_then_drop");
  node_.rpc("standin_hold", {{{"method", "issue"}}});
  testing::internal::CaptureStderr();
  auto lost = std::async(std::launch::async,
                         [] { return create(step("ticket", {"BRAND/T1"}, 1, kPrintA, id_of(2))); });
  wait_held(1);
  // Switched on once the call is held: by then "sending" is on the disk, so the writes that fail
  // are those made after the node's answer.
  ops.failing = true;
  node_.rpc("standin_release");
  const auto open = lost.get();
  const std::string told = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(open) << open->dump();
  EXPECT_TRUE(open.error().starts_with("SENT_UNKNOWN: ")) << open.error();
  // Two writes are lost here, the fingerprint and the open mark. Each is reported by its own line,
  // so the failure of the first does not keep the second from being tried.
  EXPECT_NE(told.find("create: 원본 지문을 기록하지 못함 — "), std::string::npos) << told;
  EXPECT_NE(told.find("create: 보냈는지 모름을 기록하지 못함 — "), std::string::npos) << told;
  EXPECT_EQ(entry(2)["status"], "sending") << "settled later as cut off";
  EXPECT_FALSE(create::ISSUING.load());
  // Settling writes to the history itself, so writes must work again. The entry left at "sending"
  // then becomes "sent-unknown" and is marked as interrupted.
  ops.failing = false;
  const auto settled = testing_support::command(table, "create_unresolved");
  ASSERT_TRUE(settled) << settled.error();
  EXPECT_EQ((*settled)["status"], "sent-unknown");
  EXPECT_EQ((*settled)["interrupted"], true);
  mine();
  // Closing the open send is also needed for the rest of the test, because while it is open a step
  // on entry 3 would be refused.
  const auto found = testing_support::command(table, "create_resolve", {{"id", id_of(2)}});
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ((*found)["state"], "done");

  // A send that went through whose done mark is lost still answers its id.
  node_.rpc("standin_hold", {{{"method", "issue"}}});
  auto through = std::async(std::launch::async,
                            [] { return create(step("ticket", {"BRAND/T2"}, 1, nullptr, id_of(3))); });
  wait_held(1);
  ops.failing = true;
  node_.rpc("standin_release");
  const auto sent_anyway = through.get();
  // The node's answer decides the result. Here the transaction id is returned although the file
  // still says "sending", and the flag is released as well.
  ASSERT_TRUE(sent_anyway) << sent_anyway.error();
  EXPECT_EQ((*sent_anyway)["txid"].get<std::string>().size(), 64u);
  EXPECT_EQ(entry(3)["status"], "sending");
  EXPECT_FALSE(create::ISSUING.load());
}

}  // namespace
}  // namespace create_step_test
