// The create screen's node queries and the commands that settle a creation
// whose send came back without an answer, against the stand-in node: the
// brand list, names taken, the wallet's state and a transaction's depth; the
// look-up that records a send as made, the hour without a trace, the wallet's
// own transactions that keep a dropped send open, a send cut off by a killed
// program, and the roll-back that only takes the send it judged.
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "assets/create.h"
#include "assets/create_history.h"
#include "common/json.h"
#include "node/vezav.h"
#include "shell/lib.h"
#include "shell/rt.h"
#include "support/command.h"
#include "support/standin.h"
#include "support/testing.h"

namespace create_resolve_test {
namespace {

namespace fs = std::filesystem;
using testing_support::EnvGuard;
using testing_support::TempDir;

// The tests compare these texts whole, so rewording one in the commands means rewording it here.
// kStillOpen covers several refusals of a roll-back: the entry is already settled, the send was
// just found, the hour is not over, the wallet still holds the transaction, or the entry changed
// during the look-up.
const std::string kTooMany = "한 번에 60개까지 확인할 수 있습니다.";
const std::string kBadTxid = "거래 번호를 확인해 주세요.";
const std::string kStillOpen = "아직 보냈는지 몰라요. 기록될 때까지 기다린 뒤 다시 확인해 주세요.";
const std::string kBadId = "기록 번호가 올바르지 않아요.";
const std::string kNotFound = "그 기록을 찾지 못했어요.";
const std::string kCannotTell =
    "확인 불가: 이 이름이 체인에 이미 있는지 노드에 묻지 못했어요. 노드가 다 따라잡았는지 확인한 뒤 「다시 "
    "조회」를 눌러 주세요.";

// The table is built anew for each call and carries nothing over. What lasts between two calls in
// a test is the history file, the node and the globals of create, such as ISSUING and the clock.
lib::Answer call(const std::string& name, Json args = Json::object()) {
  lib::Table table;
  create::register_commands(table);
  return testing_support::command(table, name, std::move(args));
}

// Ids are 32 lower-case hex digits padded with zeros: id_of(10) is 31 zeros and an "a". The buffer
// has one more char for the terminating zero.
std::string id_of(int n) {
  char digits[33];
  std::snprintf(digits, sizeof digits, "%032x", n);
  return digits;
}

TEST(CreateBrands, owner_tokens_of_roots_held_at_least_once_sorted_by_bytes) {
  // Each entry tries one rule. "BRAND" lacks the "!", "BRAND/SUB!", "UNQ#tag!" and "#QUAL!" are
  // not roots, 0.5 and 0 are below one, and "1" is text, not a number. 2.0 counts although it is a
  // float. Sorting by bytes puts "ABC" before "Abc", as "B" is 0x42 and "b" is 0x62.
  const Json list = Json::parse(R"({"ZED!": 1, "BRAND!": 1, "BRAND": 1000, "BRAND/SUB!": 1, "UNQ#tag!": 1,
    "#QUAL!": 1, "HALF!": 0.5, "TWO!": 2.0, "NONE!": 0, "TEXT!": "1", "Abc!": 1, "ABC!": 1})");
  EXPECT_EQ(create::root_owner_tokens(list), (std::vector<std::string>{"ABC", "Abc", "BRAND", "TWO", "ZED"}));
  // A reply that is not an object gives an empty list, not an exception, even when it contains a
  // name that would qualify.
  EXPECT_TRUE(create::root_owner_tokens(Json::array({"BRAND!"})).empty());
  EXPECT_TRUE(create::root_owner_tokens(Json(nullptr)).empty());
}

TEST(CreateQueries, refuse_bad_arguments_before_any_node_call) {
  // No node is configured: an answer other than the refusal would have come
  // from a node call.
  TempDir tmp;
  EnvGuard home{"ZULTO_VEZAV_HOME", (tmp / "app").string()};
  const std::string hex64(64, 'a');
  // In turn: 63 digits, 65 digits, the right length with a non-hex letter, nothing at all, and the
  // right length with a space as last character. The last one shows that the text is not trimmed
  // or padded into shape.
  for (const std::string& txid :
       {hex64.substr(1), hex64 + "a", hex64.substr(1) + "g", std::string(), hex64.substr(1) + " "}) {
    const auto got = call("create_tx_state", {{"txid", txid}});
    ASSERT_FALSE(got) << got->dump();
    EXPECT_EQ(got.error(), kBadTxid) << txid;
  }
  Json names = Json::array();
  // 61 names is the smallest count above the 60 that kTooMany speaks of.
  for (int i = 0; i < 61; ++i)
    names.push_back("BRAND/N" + std::to_string(i));
  const auto many = call("create_names_taken", {{"names", names}});
  ASSERT_FALSE(many) << many->dump();
  EXPECT_EQ(many.error(), kTooMany);
  // An empty list succeeds with no node configured, so it has to be answered before the first node
  // question.
  const auto none = call("create_names_taken", {{"names", Json::array()}});
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ(none->dump(), "[]");
}

// ---------------------------------------------------------------------------
// Against the stand-in node

class CreateNode : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both limits are longer than the 30 seconds that the tests wait for a call to be held, so a
    // command held on purpose does not run out of time before the test has seen it.
    vezav::set_limits_for_tests({.moving = std::chrono::seconds(60), .other = std::chrono::seconds(60)});
    node_.point_program_here(app_);
    node_.rpc("standin_mine", {{{"blocks", 3}}});
    const std::string till = node_.rpc("getnewaddress", {"till"});
    node_.rpc("standin_pay", {{{"address", till}, {"amount", 2000}, {"confirmations", 1}}});
    // The commands read the time through this lambda, so a test moves an hour ahead by adding to
    // clock_. The lambda keeps a pointer to the fixture, which is why TearDown has to take it out
    // again.
    create::use_clock([this] { return clock_.load(); });
  }
  void TearDown() override {
    // The clock, ISSUING and the limits are globals that outlive the fixture. They are reset here
    // and not at the end of a test, because a failed ASSERT leaves the test body early while
    // TearDown still runs.
    create::use_clock({});
    create::ISSUING = false;
    vezav::set_limits_for_tests({});
  }
  std::vector<std::string> asked() {
    std::vector<std::string> out;
    for (const auto& r : node_.rpc("standin_requests")) {
      const std::string m = r["method"];
      // The tests' own standin_ control calls are dropped from the list. Ordinary methods a test
      // sends itself, such as issue or getblockcount, pass this filter, so tests clear the record
      // just before the commands they want to watch.
      if (!m.starts_with("standin_")) out.push_back(m);
    }
    return out;
  }
  void fault(const std::string& method, const std::string& mode = "error") {
    // The message "busy" is what the tests look for in a command's error, to prove that the node's
    // own words reach the caller.
    node_.rpc(
        "standin_fault",
        Json::array({{{"method", method}, {"mode", mode}, {"code", -1}, {"message", "busy"}, {"times", 0}}}));
  }
  void clear_fault(const std::string& method) {
    node_.rpc("standin_fault", Json::array({{{"method", method}, {"mode", "none"}}}));
  }
  // Root, sub and unique alike: one unit, no decimals, not reissuable.
  std::string issue(const std::string& name) {
    // The call goes straight to the node, so the history file knows nothing of it. The first item
    // of the reply is the txid, which the dropped-send test later hands to standin_drop and
    // abandontransaction.
    return node_.rpc("issue", Json::array({name, 1, "", "", 0, false}))[0];
  }
  void mine() { node_.rpc("standin_mine", {{{"blocks", 1}}}); }

  fs::path history() const { return app_ / "create_history.json"; }
  void write_entries(const std::vector<Json>& entries) const {
    // The store starts empty on each call, so a second write_entries in the same test replaces the
    // earlier entries and does not add to them.
    Json store = create_history::empty();
    for (const auto& e : entries)
      store["entries"].push_back(e);
    testing_support::write_file(history(), store.dump(2));
  }
  Json entry(const std::string& id) const {
    // The file is read again on each call, so a comparison with a command's answer shows that the
    // change was really written. An unknown id gives a null Json.
    const Json store = Json::parse(testing_support::read_file(history()));
    for (const auto& e : store["entries"])
      if (e["id"] == id) return e;
    return nullptr;
  }
  // An entry whose send came back without an answer at `at`.
  static Json open_entry(const std::string& id, const std::string& step, const Json& names, const Json& at,
                         const std::string& before = "started") {
    // `at` is a Json so that a test can pass text in place of a number; null leaves the key out
    // altogether. `before` becomes prev_status, the status the entry gets back when the send is
    // rolled back.
    Json record = {{"step", step}, {"names", names}};
    if (!at.is_null()) record["at"] = at;
    return {{"id", id},         {"kind", "certificate"},    {"title", "수료증"},
            {"brand", "BRAND"}, {"status", "sent-unknown"}, {"prev_status", before},
            {"unknown", record}};
  }
  // resolve looks the send up and records it when found, but only reports "not-sent" and leaves
  // that entry open. not_sent makes the same judgement and then performs the roll-back.
  lib::Answer resolve(const std::string& id) { return call("create_resolve", {{"id", id}}); }
  lib::Answer not_sent(const std::string& id) { return call("create_resolve_not_sent", {{"id", id}}); }

  // The order of these members matters. app_ is built from tmp_ and home_ from app_, and the
  // variable is set before the node starts. Destruction runs the other way, so the node is gone
  // before the variable is restored and the folder goes.
  TempDir tmp_;
  fs::path app_ = tmp_ / "app";
  EnvGuard home_{"ZULTO_VEZAV_HOME", app_.string()};
  standin::Node node_;
  std::atomic<std::int64_t> clock_{create_history::now()};
};

TEST_F(CreateNode, names_taken_asks_the_wallet_then_the_chain_and_never_guesses_free) {
  issue("SHOP");
  mine();
  issue("HELD");  // in the wallet, not yet on the chain
  // SHOP is on the chain, HELD only in the wallet, and FREE in neither. "shop" comes back false,
  // so names are compared with their case.
  const auto got = call("create_names_taken", {{"names", {"SHOP", "FREE", "HELD", "shop"}}});
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->dump(), "[true,false,true,false]");

  // The node behind the chain: a name the wallet holds is still taken, one
  // it does not hold ends the command with the look-up's refusal.
  const std::int64_t blocks = node_.rpc("getblockcount");
  // One header more than there are blocks makes the node look as if it is still catching up. In
  // that state, not finding a name on the chain does not prove it free.
  node_.rpc("standin_set", {{{"headers", blocks + 1}}});
  const auto held = call("create_names_taken", {{"names", {"HELD"}}});
  ASSERT_TRUE(held) << held.error();
  EXPECT_EQ(held->dump(), "[true]");
  node_.rpc("standin_requests_clear");
  const auto behind = call("create_names_taken", {{"names", {"HELD", "FREE", "SHOP"}}});
  ASSERT_FALSE(behind) << behind->dump();
  EXPECT_EQ(behind.error(), kCannotTell);
  // HELD costs one wallet question and is settled. FREE is not in the wallet, so the chain state
  // and the asset data are asked as well, and the command ends there. SHOP would have needed a
  // third listmyassets, which is absent.
  EXPECT_EQ(asked(),
            (std::vector<std::string>{"listmyassets", "listmyassets", "getblockchaininfo", "getassetdata"}))
      << "names after the failure are not asked";

  fault("listmyassets");
  const auto failed = call("create_names_taken", {{"names", {"HELD"}}});
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("busy"), std::string::npos) << failed.error();
}

TEST_F(CreateNode, status_lists_confirmed_brands_pending_ones_the_balance_and_the_lock) {
  issue("BRAND");
  mine();
  issue("BRAND/SUB");
  issue("ZOO");  // its token not yet confirmed
  mine();
  // NEW is issued after the last block and so is the pending one. BRAND/SUB is confirmed by then,
  // yet it shows up in neither list because it is not a root.
  issue("NEW");
  const auto got = call("create_status");
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(testing_support::keys_in_order(*got),
            (std::vector<std::string>{"brands", "pending", "spendable", "locked"}));
  EXPECT_EQ((*got)["brands"].dump(), R"(["BRAND","ZOO"])");
  EXPECT_EQ((*got)["pending"].dump(), R"(["NEW"])");
  // The amount has to be a float in the JSON even when it is a whole number, so the type is
  // checked apart from the value.
  EXPECT_TRUE((*got)["spendable"].is_number_float());
  EXPECT_DOUBLE_EQ((*got)["spendable"].get<double>(), node_.rpc("getbalance").get<double>());
  EXPECT_EQ((*got)["locked"], false) << "a wallet without encryption";

  node_.rpc("standin_set", {{{"encrypted", true}}});
  const auto locked = call("create_status");
  ASSERT_TRUE(locked) << locked.error();
  EXPECT_EQ((*locked)["locked"], true);
  // Encryption alone makes the wallet count as locked. After the pass phrase the wallet is still
  // encrypted but open for 600 seconds, so "locked" has to follow the unlocking and not the
  // encryption.
  node_.rpc("walletpassphrase", Json::array({"standin pass phrase", 600}));
  const auto open = call("create_status");
  ASSERT_TRUE(open) << open.error();
  EXPECT_EQ((*open)["locked"], false) << "unlocked for a while";

  // A failed wallet question only makes "locked" false; a failed balance ends it.
  node_.rpc("walletlock");
  // The wallet has just been locked again, so the answer would be true if the question went
  // through. The false below can therefore only come from the failed question.
  fault("getwalletinfo");
  const auto no_info = call("create_status");
  ASSERT_TRUE(no_info) << no_info.error();
  EXPECT_EQ((*no_info)["locked"], false);
  clear_fault("getwalletinfo");
  fault("getbalance");
  const auto no_balance = call("create_status");
  ASSERT_FALSE(no_balance) << no_balance->dump();
  EXPECT_NE(no_balance.error().find("busy"), std::string::npos) << no_balance.error();
}

TEST_F(CreateNode, tx_state_answers_the_wallet_depth_negative_for_a_conflict) {
  const std::string to = node_.rpc("getnewaddress");
  const std::string paid = node_.rpc("sendtoaddress", Json::array({to, 1}));
  const auto waiting = call("create_tx_state", {{"txid", paid}});
  ASSERT_TRUE(waiting) << waiting.error();
  EXPECT_EQ(waiting->dump(), "0");
  mine();
  std::string upper = paid;
  // A txid in capitals is accepted and finds the same transaction. The cast to unsigned char is
  // needed because toupper is undefined for negative char values.
  for (auto& c : upper)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const auto mined = call("create_tx_state", {{"txid", upper}});
  ASSERT_TRUE(mined) << mined.error();
  EXPECT_EQ(mined->dump(), "1");

  const std::string lost = node_.rpc("sendtoaddress", Json::array({to, 1}));
  node_.rpc("standin_conflict", {{{"txid", lost}}});
  const auto conflicted = call("create_tx_state", {{"txid", lost}});
  ASSERT_TRUE(conflicted) << conflicted.error();
  // Only the sign is checked: below zero means a conflict, while 0 is a transaction still waiting
  // for a block.
  EXPECT_LT(conflicted->get<std::int64_t>(), 0);

  // This txid has the right form, so it passes the argument check and the refusal comes from the
  // node, with the method's name in front.
  const auto unknown = call("create_tx_state", {{"txid", std::string(64, '0')}});
  ASSERT_FALSE(unknown) << unknown->dump();
  EXPECT_TRUE(unknown.error().starts_with("gettransaction: ")) << unknown.error();
}

// ---------------------------------------------------------------------------
// Settling open sends

TEST_F(CreateNode, resolve_refuses_bad_ids_and_answers_other_states_without_the_node) {
  // `done` keeps its "unknown" record and prev_status, and `bare` has no status at all. The status
  // alone decides whether an entry is open, and a missing one is answered as null.
  Json done = open_entry(id_of(1), "uniques", {"BRAND#A-1"}, 1);
  done["status"] = "done";
  Json bare = {{"id", id_of(2)}, {"title", "x"}};
  Json started = {{"id", id_of(3)}, {"status", "started"}};
  write_entries({done, bare, started});
  node_.rpc("standin_requests_clear");
  // States are compared as dumped JSON, so the quotes belong to the text and "null" stands for a
  // real null. id_of(9) is well formed but absent; the last three ids have 31 digits, 33 digits
  // and a non-hex letter.
  const struct {
    std::string id;
    std::string state;  // empty: the failure below
    std::string failure;
  } cases[] = {
      {id_of(1), "\"done\"", ""},
      {id_of(2), "null", ""},
      {id_of(3), "\"started\"", ""},
      {id_of(9), "", kNotFound},
      {id_of(1).substr(1), "", kBadId},
      {id_of(1) + "0", "", kBadId},
      {"g" + id_of(1).substr(1), "", kBadId},
  };
  for (const auto& c : cases) {
    const auto got = resolve(c.id);
    if (c.state.empty()) {
      ASSERT_FALSE(got) << c.id << " " << got->dump();
      EXPECT_EQ(got.error(), c.failure) << c.id;
      continue;
    }
    ASSERT_TRUE(got) << c.id << " " << got.error();
    EXPECT_EQ(testing_support::keys_in_order(*got), (std::vector<std::string>{"state", "entry"}));
    EXPECT_EQ((*got)["state"].dump(), c.state) << c.id;
    EXPECT_EQ((*got)["entry"], entry(c.id));
  }
  // The record's time is 1, far more than an hour ago, but the status is "done". The roll-back is
  // refused all the same and the entry stays as it was.
  const auto refused = not_sent(id_of(1));
  ASSERT_FALSE(refused) << refused->dump();
  EXPECT_EQ(refused.error(), kStillOpen);
  EXPECT_TRUE(asked().empty()) << "no node question for a settled entry";
  EXPECT_EQ(entry(id_of(1)), done);
}

TEST_F(CreateNode, a_send_found_by_its_name_is_recorded_as_sent_with_an_empty_txid) {
  // The brand's send is found by its owner token, a batch's by its first name.
  issue("BRAND");
  mine();
  issue("BRAND#A-1");
  const std::int64_t at = clock_ - 10;
  // The sends are ten seconds old, so a found name settles an entry without waiting for the hour.
  // In the batch, 7 is not a name and is passed over. BRAND#A-1 is the first usable name and
  // speaks for the whole batch, though BRAND#Z-9 was never issued.
  write_entries({open_entry(id_of(1), "brand", {"BRAND"}, at),
                 open_entry(id_of(2), "uniques", {7, "BRAND#A-1", "BRAND#Z-9"}, at, "brand-sent"),
                 open_entry(id_of(3), "brand", Json::array(), at)});
  const auto brand = resolve(id_of(1));
  ASSERT_TRUE(brand) << brand.error();
  EXPECT_EQ((*brand)["state"], "brand-sent");
  const Json b = entry(id_of(1));
  EXPECT_EQ((*brand)["entry"], b);
  // The look-up goes by name and learns no txid, so an empty one is stored. The step decides the
  // new status: "brand" leads to "brand-sent", "uniques" to "done".
  EXPECT_EQ(b["brand_txid"], "");
  EXPECT_FALSE(b.contains("prev_status"));

  const std::int64_t before = create_history::now();
  const auto batch = not_sent(id_of(2));
  ASSERT_FALSE(batch) << batch->dump();
  EXPECT_EQ(batch.error(), kStillOpen) << "found while asking for the roll-back: recorded, refused";
  const Json u = entry(id_of(2));
  EXPECT_EQ(u["status"], "done");
  EXPECT_EQ(u["txid"], "");
  // The names written to the entry are the record's names without the number.
  EXPECT_EQ(u["names"].dump(), R"(["BRAND#A-1","BRAND#Z-9"])");
  EXPECT_GE(u["done_at"].get<std::int64_t>(), before);
  EXPECT_LE(u["done_at"].get<std::int64_t>(), create_history::now());

  // A brand step of an entry without a brand has no name to look for.
  Json no_brand = open_entry(id_of(3), "brand", Json::array(), at);
  no_brand.erase("brand");
  write_entries({no_brand, open_entry(id_of(4), "uniques", {1, 2}, at)});
  // Both entries exist, but neither yields a name: one has no brand, the other holds only numbers.
  // They get the same text as an id that is not in the file.
  for (const auto& id : {id_of(3), id_of(4)}) {
    const auto got = resolve(id);
    ASSERT_FALSE(got) << got->dump();
    EXPECT_EQ(got.error(), kNotFound);
  }
}

TEST_F(CreateNode, the_hour_counts_from_the_record_and_only_then_is_a_send_not_sent) {
  const std::int64_t t = clock_;
  // `waited` is the clock minus the record's time, and 3600 is the first value that counts as not
  // sent: t - 3599 is still unknown, t - 3600 is not. A time ahead of the clock gives -50 and
  // stays open. A missing time, or one stored as text, counts as 0, so `waited` is t itself.
  write_entries({open_entry(id_of(1), "ticket", {"BRAND/DAY"}, t - 3599),
                 open_entry(id_of(2), "ticket", {"BRAND/DAY"}, t + 50),  // a clock set back
                 open_entry(id_of(3), "ticket", {"BRAND/DAY"}, t - 3600),
                 open_entry(id_of(4), "ticket", {"BRAND/DAY"}, nullptr),
                 open_entry(id_of(5), "ticket", {"BRAND/DAY"}, "1700000000")});
  const struct {
    int id;
    std::string answer;
  } cases[] = {
      {1, R"({"state":"unknown","waited":3599})"},
      {2, R"({"state":"unknown","waited":-50})"},
      {3, R"({"state":"not-sent","waited":3600})"},
      {4, R"({"state":"not-sent","waited":)" + std::to_string(t) + "}"},
      {5, R"({"state":"not-sent","waited":)" + std::to_string(t) + "}"},
  };
  const std::string before = testing_support::read_file(history());
  for (const auto& c : cases) {
    const auto got = resolve(id_of(c.id));
    ASSERT_TRUE(got) << c.id << " " << got.error();
    EXPECT_EQ(got->dump(), c.answer) << c.id;
  }
  EXPECT_EQ(testing_support::read_file(history()), before) << "asking changes nothing";

  const auto early = not_sent(id_of(1));
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error(), kStillOpen);
  // Entry 3 is the one exactly an hour old. The roll-back puts prev_status back as the status,
  // stamps not_sent_at from the test clock and removes the traces of the open send.
  ASSERT_TRUE(not_sent(id_of(3)));
  const Json back = entry(id_of(3));
  EXPECT_EQ(back["status"], "started");
  EXPECT_EQ(back["not_sent_at"], t);
  for (const char* gone : {"unknown", "prev_status", "interrupted"})
    EXPECT_FALSE(back.contains(gone)) << gone;

  // A look-up that cannot be answered is the answer, and nothing changes.
  const std::int64_t blocks = node_.rpc("getblockcount");
  node_.rpc("standin_set", {{{"headers", blocks + 1}}});
  // Entry 4 was judged "not-sent" a moment ago. With the node behind, the look-up can no longer
  // rule the name out, so its age does not help.
  const auto behind = not_sent(id_of(4));
  ASSERT_FALSE(behind);
  EXPECT_EQ(behind.error(), kCannotTell);
  EXPECT_EQ(entry(id_of(4))["status"], "sent-unknown");
}

TEST_F(CreateNode, a_dropped_send_the_wallet_still_holds_is_never_rolled_back) {
  // The send fell out of the mempool: no holding, nothing on the chain, an
  // hour gone; the wallet still has the transaction and may send it again.
  const std::string sent = issue("BRAND");
  node_.rpc("standin_drop", {{{"txid", sent}}});
  write_entries({open_entry(id_of(1), "brand", {"BRAND"}, clock_.load())});
  clock_ += 3700;
  const auto open = resolve(id_of(1));
  ASSERT_TRUE(open) << open.error();
  // 3700 seconds is past the hour, yet the state stays "unknown" because the wallet still has the
  // transaction. Rolling back here could lead to the same name being sent twice.
  EXPECT_EQ(open->dump(), R"({"state":"unknown","waited":3700})");
  const auto refused = not_sent(id_of(1));
  ASSERT_FALSE(refused) << refused->dump();
  EXPECT_EQ(refused.error(), kStillOpen);
  EXPECT_EQ(entry(id_of(1))["status"], "sent-unknown");

  // The wallet's history cannot be read: no roll-back either.
  fault("listsinceblock");
  const auto unread = not_sent(id_of(1));
  ASSERT_FALSE(unread);
  EXPECT_NE(unread.error().find("busy"), std::string::npos) << unread.error();
  clear_fault("listsinceblock");

  // Once the owner abandoned it, the hour without a trace is enough.
  node_.rpc("abandontransaction", Json::array({sent}));
  // resolve answers "not-sent" but leaves the entry open, which is why not_sent right after it
  // still has something to roll back.
  const auto free = resolve(id_of(1));
  ASSERT_TRUE(free) << free.error();
  EXPECT_EQ((*free)["state"], "not-sent");
  const auto rolled = not_sent(id_of(1));
  ASSERT_TRUE(rolled) << rolled.error();
  EXPECT_TRUE(rolled->is_null());
  EXPECT_EQ(entry(id_of(1))["status"], "started");
}

TEST_F(CreateNode, the_roll_back_takes_only_the_send_it_judged) {
  // The record is 4000 seconds old and nothing was issued, so without the change made below the
  // roll-back would go through.
  write_entries({open_entry(id_of(1), "uniques", {"BRAND#A-1"}, clock_ - 4000)});
  // Held on its last node question, the wallet's history, while another
  // command records the send as made.
  node_.rpc("standin_hold", {{{"method", "listsinceblock"}}});
  auto rolling = std::async(std::launch::async, [&] { return not_sent(id_of(1)); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The count of held calls shows that not_sent has done its earlier checks and is waiting on the
  // node. Writing to the history before that point would test the first check of the status and
  // not the last one.
  while (node_.rpc("standin_held").get<int>() == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(node_.rpc("standin_held").get<int>(), 1);
  // This write has to get through while not_sent waits, so the history must not stay locked during
  // a node question. not_sent then has to look at the entry again before it writes, or it would
  // turn a finished send back into "started".
  ASSERT_TRUE(create_history::mark_done(id_of(1), {"BRAND#A-1"}, std::string(64, 'b')));
  node_.rpc("standin_release");
  const auto got = rolling.get();
  ASSERT_FALSE(got) << got->dump();
  EXPECT_EQ(got.error(), kStillOpen);
  const Json e = entry(id_of(1));
  EXPECT_EQ(e["status"], "done");
  EXPECT_EQ(e["txid"], std::string(64, 'b'));
}

TEST_F(CreateNode, a_running_step_is_sending_and_a_cut_off_one_becomes_interrupted) {
  write_entries({{{"id", id_of(1)}, {"status", "started"}, {"brand", "BRAND"}},
                 {{"id", id_of(2)}, {"status", "started"}, {"brand", "BRAND"}}});
  ASSERT_TRUE(create_history::mark_sending(id_of(1), "brand", {"BRAND"}));
  ASSERT_TRUE(create_history::mark_sending(id_of(2), "ticket", {"BRAND/T"}));
  // No step really runs here; the flag alone tells the commands that one does. While it is set, a
  // "sending" entry is taken as live and is neither settled nor looked up on the node.
  create::ISSUING = true;
  node_.rpc("standin_requests_clear");
  const auto running = resolve(id_of(1));
  ASSERT_TRUE(running) << running.error();
  EXPECT_EQ((*running)["state"], "sending");
  EXPECT_EQ((*running)["entry"], entry(id_of(1)));
  const auto listed = call("create_unresolved");
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ((*listed)["status"], "sending") << "nothing settles while a step runs";
  EXPECT_TRUE(asked().empty());

  // The step ended without writing its outcome.
  create::ISSUING = false;
  // Only entry 2 is asked about, but with no step running, each entry left at "sending" is cut
  // off, so entry 1 is settled in the same call.
  const auto settled = resolve(id_of(2));
  ASSERT_TRUE(settled) << settled.error();
  EXPECT_EQ((*settled)["state"], "unknown");
  for (const auto& id : {id_of(1), id_of(2)}) {
    EXPECT_EQ(entry(id)["status"], "sent-unknown") << "every cut-off entry settles";
    EXPECT_EQ(entry(id)["interrupted"], true);
  }
  const auto first = call("create_unresolved");
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ((*first)["id"], id_of(1)) << "the earlier of two open entries";
}

TEST_F(CreateNode,
       a_program_killed_mid_send_leaves_an_interrupted_entry_that_refuses_new_steps_until_settled) {
  write_entries({{{"id", id_of(1)}, {"status", "started"}, {"kind", "certificate"}, {"brand", "BRAND"}}});
  node_.rpc("standin_hold", {{{"method", "issue"}}});
  // The program marks the send, sends it, and is killed while the node holds it.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child sets its own copy of the flag. In the parent ISSUING stays false, so the parent
    // sees the entry as "sending" with no step behind it, as a newly started program would.
    create::ISSUING = true;
    // _exit ends the child at once. An ordinary return would let the copied process go on with the
    // rest of the test and tear down the fixture, including the folder the parent still uses.
    if (!create_history::mark_sending(id_of(1), "brand", {"BRAND"})) ::_exit(2);
    standin::Client client(node_.port(), node_.credentials());
    (void)client.post(standin::request_body("issue", Json::array({"BRAND", 1, "", "", 0, false})),
                      std::chrono::seconds(60));
    ::_exit(0);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (node_.rpc("standin_held").get<int>() == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // The child marks the entry before it posts, so one held call also proves that "sending" is
  // already in the file when the kill comes.
  ASSERT_EQ(node_.rpc("standin_held").get<int>(), 1);
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  // A child that could not mark the send leaves with 2, and one whose post returned leaves with 0.
  // Either would fail here, so past this line the child is known to have died during the send.
  ASSERT_TRUE(WIFSIGNALED(status));
  // The child marked the send on the system clock, after this test's clock
  // was set (starting the node may take seconds on a busy machine): the hour
  // below counts from now.
  clock_ = create_history::now();

  const auto open = call("create_unresolved");
  ASSERT_TRUE(open) << open.error();
  EXPECT_EQ((*open)["status"], "sent-unknown");
  EXPECT_EQ((*open)["interrupted"], true);
  // An open entry blocks new steps through this error, whose fixed prefix is what the test relies
  // on. The same call gives nothing once the roll-back is done.
  const auto refusal = create_history::unknown_pending_error();
  ASSERT_TRUE(refusal);
  EXPECT_TRUE(refusal->starts_with("SENT_UNKNOWN_PENDING: ")) << *refusal;
  const auto waiting = resolve(id_of(1));
  ASSERT_TRUE(waiting) << waiting.error();
  EXPECT_EQ((*waiting)["state"], "unknown");

  // The node lets the held call go; its caller is gone, so the stand-in
  // drops it unrun, as a request that never reached the wallet.
  node_.rpc("standin_release");
  const auto deadline2 = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The count has to fall to zero first, so that the next look-up sees how the held call ended and
  // does not race with it.
  while (node_.rpc("standin_held").get<int>() != 0 && std::chrono::steady_clock::now() < deadline2)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const auto still = resolve(id_of(1));
  ASSERT_TRUE(still) << still.error();
  EXPECT_EQ((*still)["state"], "unknown") << "within the hour it stays open";
  // The child's mark is no later than the time clock_ was set to, so adding 3600 makes the wait at
  // least the full hour, however slow the machine was.
  clock_ += 3600;
  const auto rolled = not_sent(id_of(1));
  ASSERT_TRUE(rolled) << rolled.error();
  const Json back = entry(id_of(1));
  EXPECT_EQ(back["status"], "started");
  EXPECT_FALSE(back.contains("interrupted"));
  EXPECT_FALSE(create_history::unknown_pending_error()) << "new steps may go on";
  EXPECT_TRUE(node_.rpc("listmyassets").empty()) << "nothing was issued";
}

}  // namespace
}  // namespace create_resolve_test
