// The owner's pairing commands over a desk of their own: what each answers,
// what it changes on the desk and on disk, and what it tells the phone.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pairing/desk_files.h"
#include "pairing/host.h"
#include "pairing/net.h"
#include "pairing/pairing.h"
#include "pairing/pairing_desk_env.h"
#include "pairing/view.h"
#include "shell/lib.h"
#include "support/command.h"
#include "support/testing.h"

namespace {

using namespace pairing;
using pairing_testing::DeskEnv;
using pairing_testing::Phone;
using pairing_testing::rid;
namespace fs = std::filesystem;

// Sixty-four lower-case hex digits, the one shape request_done accepts as a transaction id.
const std::string kTxid(64, 'a');

// Empty text gives a null Json here, because Json::parse would throw on it; a test then fails on
// its comparison and not with a parse error.
Json file_json(const fs::path& path) {
  const std::string text = testing_support::read_file(path);
  return text.empty() ? Json() : Json::parse(text);
}

// Every file under the folder, with its bytes.
std::vector<std::pair<std::string, std::string>> tree(const fs::path& dir) {
  // Folders are listed too, with empty text, so even an empty folder that a command left behind
  // makes the result non-empty.
  std::vector<std::pair<std::string, std::string>> out;
  // The recursive iterator throws on a path that does not exist, so a missing folder has to be
  // answered before the loop.
  if (!fs::exists(dir)) return out;
  for (const auto& entry : fs::recursive_directory_iterator(dir))
    out.emplace_back(entry.path().string(), entry.is_regular_file() ? testing_support::read_file(entry.path()) : "");
  return out;
}

// The table keeps an Env whose functions point back into e, so e has to outlive the table.
// Declaring the DeskEnv first in each test takes care of that.
lib::Table table_over(DeskEnv& e) {
  lib::Table table;
  register_commands(table, e.env());
  return table;
}

// ---- never used ----

// On a computer where pairing was never used only the QR command may make
// the pairing folder; the others answer as if pairing were off.
TEST(PairingCommandsOff, every_command_but_the_qr_leaves_the_disk_untouched) {
  struct Case {
    const char* name;
    Json args;
    std::optional<std::string> error;  // none: answers null
  };
  const std::vector<Case> cases = {
      {"pairing_cancel_qr", Json::object(), std::nullopt},
      {"pairing_reject", Json::object(), std::nullopt},
      {"pairing_unpair", {{"sign", std::string(64, 'b')}}, std::nullopt},
      {"pairing_request_done", {{"id", "r1"}, {"txid", nullptr}}, std::nullopt},
      {"pairing_request_decline", {{"id", "r1"}}, std::nullopt},
      {"pairing_set_public_backup", {{"on", true}}, std::nullopt},
      {"pairing_approve", {{"view", true}, {"request", false}, {"money", "desktop"}, {"dailyLimitRvn", 0}},
       "연결 기능이 켜져 있지 않아요."},
      {"pairing_request_open", {{"id", "r1"}}, "연결 기능이 켜져 있지 않아요."},
  };
  // A new DeskEnv for each case, so the disk check at the end speaks of that one command and not
  // of what an earlier case left behind.
  for (const auto& c : cases) {
    DeskEnv e;
    auto table = table_over(e);
    auto answer = testing_support::command(table, c.name, c.args);
    if (c.error) {
      ASSERT_FALSE(answer) << c.name;
      EXPECT_EQ(answer.error(), *c.error) << c.name;
    } else {
      ASSERT_TRUE(answer) << c.name << ": " << answer.error();
      EXPECT_EQ(*answer, Json(nullptr)) << c.name;
    }
    // The pairing folder is checked by name, then the whole home folder, which also catches a file
    // written beside it.
    EXPECT_FALSE(fs::exists(e.dir)) << c.name;
    EXPECT_TRUE(tree(e.home.path()).empty()) << c.name;
  }
}

TEST(PairingCommandsOff, the_views_answer_pairing_switched_off) {
  DeskEnv e;
  // The env's relay_live function reads this field when it is called, so a test may change it
  // before or after the table is built.
  e.relay_live = false;
  auto table = table_over(e);
  auto state = testing_support::command(table, "pairing_state", {{"tzOffsetMin", 540}});
  ASSERT_TRUE(state) << state.error();
  // Comparing the dumped text fixes the order of the keys along with their values. The order is
  // not alphabetical, so Json has to keep keys as they were inserted.
  EXPECT_EQ(state->dump(), R"({"ready":false,"server_running":false,"devices":[],"requests":[]})");
  auto waiting = testing_support::command(table, "pairing_waiting");
  ASSERT_TRUE(waiting) << waiting.error();
  EXPECT_EQ(waiting->dump(), R"({"requests":0,"pending":false,"guestqr":[]})");
  EXPECT_FALSE(fs::exists(e.dir));
}

// The public backup switch still has the relay clients follow, with nothing stored.
TEST(PairingCommandsOff, the_backup_switch_reconciles_the_clients_without_a_desk) {
  DeskEnv e;
  // The Env returned by env() is a temporary that lives to the end of this statement. That is
  // enough for the commands taking a reference, which have finished when they return; the ones run
  // through rt::block are handed the shared pointer itself.
  ASSERT_TRUE(set_public_backup(*e.env(), true));
  EXPECT_EQ(e.reconciles, 1);
  // The counter runs on from the call above: unpairing a key nobody knows also reconciles once,
  // taking it from 1 to 2.
  ASSERT_TRUE(unpair(*e.env(), std::string(64, 'c')));
  EXPECT_EQ(e.reconciles, 2);
  EXPECT_FALSE(fs::exists(e.dir));
}

// ---- the table ----

TEST(PairingCommandsTable, registers_the_eleven_commands_with_their_listed_kinds) {
  DeskEnv e;
  auto table = table_over(e);
  std::ifstream in(testing_support::source_dir() / "src/shell/command_manifest.tsv");
  std::map<std::string, lib::Kind> listed;
  std::string line;
  // Each row is split on white space and only its first three columns are read, so further columns
  // do not matter. Rows of another subsystem are skipped, and any kind other than "task" counts as
  // Sync.
  while (std::getline(in, line)) {
    std::istringstream row(line);
    std::string name, subsystem, kind;
    row >> name >> subsystem >> kind;
    if (subsystem == "23") listed[name] = kind == "task" ? lib::Kind::Task : lib::Kind::Sync;
  }
  // A manifest that cannot be opened leaves the map empty, and the test stops here with a count of
  // 0 and not with a long difference between two maps.
  ASSERT_EQ(listed.size(), 11u);
  std::map<std::string, lib::Kind> registered;
  // The name is rebuilt from its characters and the length the entry carries, so the comparison
  // does not lean on a terminating zero.
  for (const auto& entry : table.entries()) registered[std::string(entry.name.data(), entry.length)] = entry.kind;
  EXPECT_EQ(registered, listed);
}

// Every refusal has to name both the argument and the command, so that a caller can tell from the
// text alone which call was wrong.
TEST(PairingCommandsTable, refuses_missing_and_mistyped_arguments_before_running) {
  DeskEnv e;
  auto table = table_over(e);
  struct Case {
    const char* name;
    Json args;
    const char* key;
  };
  // A limit of -1 is a JSON number but still counts as mistyped: turned into an unsigned 64-bit
  // value it would become 18446744073709551615, so it has to be refused while the arguments are
  // read.
  const std::vector<Case> cases = {
      {"pairing_unpair", Json::object(), "sign"},
      {"pairing_request_open", {{"id", 7}}, "id"},
      {"pairing_request_done", {{"txid", kTxid}}, "id"},
      {"pairing_request_done", {{"id", "r1"}, {"txid", 12}}, "txid"},
      {"pairing_approve", {{"view", true}, {"request", true}, {"money", "phone"}, {"dailyLimitRvn", -1}},
       "dailyLimitRvn"},
      {"pairing_approve", {{"view", true}, {"request", true}, {"money", "phone"}}, "dailyLimitRvn"},
      {"pairing_set_public_backup", {{"on", "yes"}}, "on"},
      {"pairing_state", {{"tzOffsetMin", "540"}}, "tzOffsetMin"},
  };
  for (const auto& c : cases) {
    auto answer = testing_support::command(table, c.name, c.args);
    ASSERT_FALSE(answer) << c.name;
    EXPECT_NE(answer.error().find(c.key), std::string::npos) << c.name << ": " << answer.error();
    EXPECT_NE(answer.error().find(c.name), std::string::npos) << c.name << ": " << answer.error();
  }
  // All cases share one DeskEnv, so a single zero at the end covers them together. The counter
  // grows only when a job is really run on the desk.
  EXPECT_EQ(e.desk_jobs, 0);
  // A missing txid and tzOffsetMin are absent, not errors.
  EXPECT_TRUE(testing_support::command(table, "pairing_request_done", {{"id", "r1"}}));
  // Both calls meet a desk that was never set up and succeed there, which shows that the optional
  // arguments got past the reading step.
  EXPECT_TRUE(testing_support::command(table, "pairing_state"));
}

// ---- the QR ----

TEST(PairingCommandsQr, the_first_qr_makes_the_keys_and_answers_the_card_its_fields) {
  DeskEnv e;
  auto answer = rt::block(show_qr(e.env()));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_TRUE(e.set_up());
  ASSERT_TRUE(e.desk);
  // The names are compared as a list in order, so a field that is added, dropped or moved fails
  // here.
  EXPECT_EQ(testing_support::keys_in_order(*answer),
            (std::vector<std::string>{"svg", "expires_at", "fingerprint", "desk_name", "lan", "outside"}));
  EXPECT_NE((*answer)["svg"].get<std::string>().find("<svg"), std::string::npos);
  // The clock counts milliseconds while expires_at is in whole seconds: the start divided by 1000,
  // plus 120 for a code that lives two minutes.
  EXPECT_EQ((*answer)["expires_at"], pairing_testing::kStart / 1000 + 120);
  // Worked out again from the desk's two public keys, so the card has to show the fingerprint of
  // the keys just made and stored.
  EXPECT_EQ((*answer)["fingerprint"], *proto::fingerprint(e.desk->keys.sign_pub, e.desk->keys.dh_pub));
  EXPECT_EQ((*answer)["desk_name"], "Sablewick Desktop");
  EXPECT_EQ((*answer)["lan"], "ws://192.168.1.20:8790/api/relay");
  EXPECT_EQ((*answer)["outside"], true);
  EXPECT_EQ(e.starts, 1);
  EXPECT_EQ(e.reconciles, 1);
}

// The code changes with each showing but the keys do not: new keys would give the desk another
// fingerprint and cut off phones paired with the old ones.
TEST(PairingCommandsQr, a_second_qr_replaces_the_first_code) {
  DeskEnv e;
  ASSERT_TRUE(rt::block(show_qr(e.env())));
  const std::string first = e.desk->slot->hello.room;
  const std::string keys = testing_support::read_file(e.dir / "device.json");
  // One second is far inside the 120 seconds of the first code, so that code is replaced while
  // still live and not because it ran out.
  e.now += 1000;
  ASSERT_TRUE(rt::block(show_qr(e.env())));
  EXPECT_NE(e.desk->slot->hello.room, first);
  EXPECT_EQ(testing_support::read_file(e.dir / "device.json"), keys);
}

TEST(PairingCommandsQr, says_when_there_is_no_lan_or_outside_route) {
  DeskEnv e;
  // Empty routes have neither a LAN address nor a relay. The card is still drawn, with lan null
  // and outside false, and the lack of a route is not an error.
  e.routes = {};
  auto answer = rt::block(show_qr(e.env()));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["lan"], nullptr);
  EXPECT_EQ((*answer)["outside"], false);
}

TEST(PairingCommandsQr, a_link_that_cannot_be_built_names_its_code_and_shows_no_code) {
  DeskEnv e;
  // Only the scheme differs from the usual route, http in place of ws, and that alone makes the
  // link invalid.
  e.routes.lan = "http://192.168.1.20:8790/api/relay";
  auto answer = rt::block(show_qr(e.env()));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "QR 을 만들지 못했어요 (qr_invalid).");
  // The desk was opened before the link failed, so the missing slot shows that a code is put in
  // place only once its link could be built.
  ASSERT_TRUE(e.desk);
  EXPECT_FALSE(e.desk->slot);
}

TEST(PairingCommandsQr, a_dead_route_worker_is_a_clear_failure) {
  DeskEnv e;
  // The routes function now throws. show_qr has to catch that and turn it into an ordinary failed
  // answer; otherwise the exception would leave through rt::block and end the test.
  e.routes_throw = true;
  auto answer = rt::block(show_qr(e.env()));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), kRoutesFailed);
}

TEST(PairingCommandsQr, a_broken_keys_file_fails_every_command_and_stays_as_it_was) {
  DeskEnv e;
  // Text that is not JSON stands where the keys belong. Since the file exists the folder counts as
  // used, so cancel_qr opens the desk as well and meets the same error instead of answering as if
  // pairing were off.
  testing_support::write_file(e.dir / "device.json", "{broken");
  const std::string text =
      "이 컴퓨터의 연결 열쇠 파일이 망가졌어요. 「연결 다시 시작」으로 새로 만들 수 있어요.";
  auto shown = rt::block(show_qr(e.env()));
  ASSERT_FALSE(shown);
  EXPECT_EQ(shown.error(), text);
  auto cancel = cancel_qr(*e.env());
  ASSERT_FALSE(cancel);
  EXPECT_EQ(cancel.error(), text);
  // The bytes must be unchanged: replacing the keys is left to the owner's restart named in the
  // message, and a command that quietly wrote new ones would lose the old file.
  EXPECT_EQ(testing_support::read_file(e.dir / "device.json"), "{broken");
}

// The desk's name: the shop's own, within the name rule after the cut.
TEST(PairingCommandsQr, the_desk_name_follows_the_shop_name_within_the_name_rule) {
  // One 가 takes three bytes in UTF-8, so fifteen make 45 bytes but only 15 characters. The cut at
  // 20 characters leaves the name whole, and its size in bytes is what sends it to the default.
  std::string korean15;
  for (int i = 0; i < 15; ++i) korean15 += "가";
  const std::string latin25 = "abcdefghijklmnopqrstuvwxy";
  struct Case {
    Json shop;
    std::string name;
  };
  // The order is trim, cut, then check. In the third case 19 letters and a space survive the cut,
  // and a name ending in a space is refused, not trimmed a second time. A name that is not a
  // string, or is missing, also gives the default.
  const std::vector<Case> cases = {
      {{{"name", korean15}}, "Sablewick Desktop"},                      // 45 bytes
      {{{"name", latin25}}, "abcdefghijklmnopqrst"},                   // cut to 20
      {{{"name", "abcdefghijklmnopqrs tail"}}, "Sablewick Desktop"},   // 20th character a space
      {{{"name", "  \u3000달빛 커피\t "}}, "달빛 커피"},                 // trimmed first
      {{{"name", 42}}, "Sablewick Desktop"},
      {Json::object(), "Sablewick Desktop"},
  };
  for (const auto& c : cases) EXPECT_EQ(desk_name(shop_name_of(c.shop)), c.name) << c.shop.dump();

  DeskEnv e;
  // The same rule once more through the whole command: the name travels from the env's shop_name
  // function to the card.
  e.shop = "달빛 커피";
  auto answer = rt::block(show_qr(e.env()));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["desk_name"], "달빛 커피");
}

TEST(PairingCommandsQr, cancel_drops_the_code_and_a_waiting_hello_without_telling_the_phone) {
  DeskEnv e;
  Phone phone("민지 폰");
  ASSERT_TRUE(rt::block(show_qr(e.env())));
  // A fatal assertion inside a helper only returns from the helper. The wrapper makes it stop this
  // test too, which would otherwise go on to read a pending hello that is not there.
  ASSERT_NO_FATAL_FAILURE(pairing_testing::say_hello(e, phone));
  // Counted after the hello, so the comparison below sees only what cancelling does: it adds no
  // room to the list.
  const auto left = e.desk->left_rooms.size();
  ASSERT_TRUE(cancel_qr(*e.env()));
  EXPECT_FALSE(e.desk->slot);
  EXPECT_EQ(e.desk->left_rooms.size(), left);
  EXPECT_TRUE(e.published.empty());
  // With the slot gone the approval finds nothing waiting. The desk is set up by now, so the
  // answer is the one about a missing request and not the one about pairing being off.
  auto approved = rt::block(approve(e.env(), true, false, "desktop", 0));
  ASSERT_FALSE(approved);
  EXPECT_EQ(approved.error(), "기다리는 연결 요청이 없어요. 새 QR 로 다시 연결해 주세요.");
}

// ---- approval ----

TEST(PairingCommandsApprove, checks_the_money_mode_then_the_limit_before_the_desk) {
  struct Case {
    std::string money;
    std::uint64_t limit;
    std::string error;
  };
  // The first case breaks both rules and must answer with the money text, which fixes the order of
  // the checks. Modes are matched by exact case, so "Phone" is unknown. 1001 is one above the
  // highest limit allowed, and it is refused for "desktop" as well.
  const std::vector<Case> cases = {
      {"Phone", 5000, "돈이 나가는 일의 방식을 다시 골라 주세요."},
      {"", 0, "돈이 나가는 일의 방식을 다시 골라 주세요."},
      {"phone", 1001, "하루 한도가 너무 커요."},
      {"desktop", 1001, "하루 한도가 너무 커요."},
  };
  for (const auto& c : cases) {
    DeskEnv e;
    auto answer = rt::block(approve(e.env(), true, true, c.money, c.limit));
    ASSERT_FALSE(answer) << c.money;
    EXPECT_EQ(answer.error(), c.error) << c.money << " " << c.limit;
    EXPECT_EQ(e.desk_jobs, 0);
  }
}

TEST(PairingCommandsApprove, pairs_the_waiting_phone_stores_it_and_tells_it) {
  DeskEnv e;
  Phone phone("민지 폰", {"view", "request", "money"});
  ASSERT_TRUE(rt::block(show_qr(e.env())));
  ASSERT_NO_FATAL_FAILURE(pairing_testing::say_hello(e, phone));
  // Kept now, because approving clears the pending hello that holds the room.
  const std::string ch_room = e.desk->slot->pending->ch_room;
  // 300,000 ms is exactly five minutes and still counts; the next test adds one more and is
  // refused. The code's own 120 seconds are long over, so a hello that arrived in time can be
  // approved after its code has run out.
  e.now += 300'000;  // the last moment of the owner's five minutes
  // Showing the QR has already reconciled once, so the check further down is made against this
  // count and not against zero.
  const int reconciled = e.reconciles;
  auto answer = rt::block(approve(e.env(), true, true, "phone", 1000));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->dump(), R"({"name":"민지 폰"})");

  // On disk: the phone with the rights given, and the routes it was told.
  const Json peers = file_json(e.dir / "peers.json")["peers"];
  ASSERT_TRUE(peers.is_array() && peers.size() == 1) << peers.dump();
  EXPECT_EQ(peers[0]["sign"], phone.keys.sign_pub);
  EXPECT_EQ(peers[0]["perms"].dump(), R"({"view":true,"request":true,"money":"phone","daily_limit_rvn":1000})");
  const Json settings = file_json(e.dir / "settings.json");
  EXPECT_EQ(settings["last_routes"].dump(),
            R"({"lan":"ws://192.168.1.20:8790/api/relay","relays":["wss://relay.example.com/api/relay"]})");

  // The phone hears its accept in the new channel, then the clients follow.
  ASSERT_EQ(e.published.size(), 1u);
  EXPECT_EQ(e.published[0].room(), ch_room);
  EXPECT_EQ(e.reconciles, reconciled + 1);
  EXPECT_FALSE(e.desk->slot->pending);
  // The pending hello is cleared but the slot still remembers who used it, so this code stays
  // spent.
  EXPECT_TRUE(e.desk->slot->used_by);
}

// Three refusals in turn: a desk never set up, a code shown that no phone has answered, and a
// hello that waited one millisecond too long. None may publish anything or add a peer.
TEST(PairingCommandsApprove, refuses_once_the_five_minutes_have_passed_or_nothing_waits) {
  DeskEnv e;
  Phone phone("민지 폰");
  auto nothing = rt::block(approve(e.env(), true, false, "desktop", 0));
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error(), "연결 기능이 켜져 있지 않아요.");
  ASSERT_TRUE(rt::block(show_qr(e.env())));
  nothing = rt::block(approve(e.env(), true, false, "desktop", 0));
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error(), "기다리는 연결 요청이 없어요. 새 QR 로 다시 연결해 주세요.");
  ASSERT_NO_FATAL_FAILURE(pairing_testing::say_hello(e, phone));
  // One millisecond past the limit of 300,000, counted from the hello, since the clock has not
  // moved before this line.
  e.now += 300'001;
  auto late = rt::block(approve(e.env(), true, false, "desktop", 0));
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), "허락할 수 있는 5분이 지났어요. 새 QR 로 다시 연결해 주세요.");
  EXPECT_TRUE(e.published.empty());
  EXPECT_TRUE(e.desk->peers.peers.empty());
}

// A pairing whose record could not be written would vanish at the next start
// while the phone believes it is paired: the owner hears of it.
TEST(PairingCommandsApprove, reports_a_phone_record_that_could_not_be_written) {
  DeskEnv e;
  Phone phone("민지 폰");
  ASSERT_TRUE(rt::block(show_qr(e.env())));
  ASSERT_NO_FATAL_FAILURE(pairing_testing::say_hello(e, phone));
  // A folder with the temporary's name cannot be opened as a file for writing, so the save fails
  // while the rest of the pairing folder stays usable.
  fs::create_directories(e.dir / "peers.tmp");  // the writer's temporary cannot be made
  auto answer = rt::block(approve(e.env(), true, false, "desktop", 0));
  ASSERT_FALSE(answer);
  // rfind with position 0 can match only at the very start, so this asks whether the text begins
  // with the owner's message; the cause from the desk follows somewhere after it.
  EXPECT_EQ(answer.error().rfind(std::string(kApproveNotSaved), 0), 0u) << answer.error();
  EXPECT_NE(answer.error().find(std::string(desk::kWriteFailed)), std::string::npos) << answer.error();
  // Paired for this run all the same, and told so.
  EXPECT_NE(e.desk->peers.get(phone.keys.sign_pub), nullptr);
  EXPECT_EQ(e.published.size(), 1u);
}

// ---- refusal and unpairing ----

TEST(PairingCommandsReject, refuses_the_waiting_phone_and_keeps_the_code_used) {
  DeskEnv e;
  Phone phone("민지 폰");
  ASSERT_TRUE(rt::block(show_qr(e.env())));
  // Rejecting with a code on show but no hello succeeds and does nothing. The code survives it,
  // since the hello below is still taken.
  ASSERT_TRUE(reject(*e.env()));
  EXPECT_TRUE(e.published.empty());  // nothing waited

  ASSERT_NO_FATAL_FAILURE(pairing_testing::say_hello(e, phone));
  // The refusal is sealed for the code's hello room, because a phone that was never accepted has
  // no channel of its own. The copy is taken first so that reading it does not depend on what
  // reject does to the slot.
  const proto::Room hello = e.desk->slot->hello;
  ASSERT_TRUE(reject(*e.env()));
  ASSERT_EQ(e.published.size(), 1u);
  auto opened = proto::open_message(hello, e.published[0].to_json());
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->message["reason"], "denied") << opened->message.dump();
  EXPECT_FALSE(e.desk->slot->pending);
  // The phone that was turned down still holds the slot, so the owner needs a new QR for another
  // try.
  EXPECT_TRUE(e.desk->slot->used_by);
}

TEST(PairingCommandsUnpair, says_goodbye_forgets_the_phone_and_declines_its_waiting_requests) {
  DeskEnv e;
  Phone phone("민지 폰");
  ASSERT_NO_FATAL_FAILURE(pairing_testing::pair(e, phone));
  // Placed straight into the desk's list, one unfinished and one finished, to show that unpairing
  // touches only the first.
  e.desk->requests.push_back(pairing_testing::request(phone, "w1", "req.cert", desk::Status::waiting, e.now));
  e.desk->requests.push_back(pairing_testing::request(phone, "d1", "req.cert", desk::Status::done, e.now));
  // Pairing has published its accept message; without clearing it the goodbye would be the second
  // event and not the first.
  e.published.clear();
  const int reconciled = e.reconciles;

  ASSERT_TRUE(unpair(*e.env(), phone.keys.sign_pub));
  ASSERT_EQ(e.published.size(), 1u);
  // The phone keeps its own copy of the channel, so it can still open the goodbye after the desk
  // has dropped the record with the key.
  const Json goodbye = pairing_testing::open_for(phone, e.published[0]);
  EXPECT_EQ(goodbye["t"], "unpair") << goodbye.dump();
  EXPECT_EQ(goodbye["body"], Json::object());
  EXPECT_EQ(e.reconciles, reconciled + 1);
  EXPECT_EQ(e.desk->peers.get(phone.keys.sign_pub), nullptr);
  EXPECT_EQ(file_json(e.dir / "peers.json")["peers"], Json::array());
  bool left = false;
  // The channel's room has to be among those the desk has left. The list holds rooms with their
  // times, and only the room is compared.
  for (const auto& [room, at] : e.desk->left_rooms) left = left || room == phone.channel.room;
  EXPECT_TRUE(left);
  EXPECT_EQ(e.desk->find_request(rid("w1"))->status, desk::Status::declined);
  EXPECT_EQ(e.desk->find_request(rid("d1"))->status, desk::Status::done);
}

// An unknown key is no error. The clients are still made to follow, so unpairing can be repeated
// without harm.
TEST(PairingCommandsUnpair, an_unknown_phone_publishes_nothing_and_still_reconciles) {
  DeskEnv e;
  ASSERT_TRUE(rt::block(show_qr(e.env())));
  const int reconciled = e.reconciles;
  ASSERT_TRUE(unpair(*e.env(), std::string(64, 'd')));
  EXPECT_TRUE(e.published.empty());
  EXPECT_EQ(e.reconciles, reconciled + 1);
}

// A lost phone that was unpaired must not come back with its rights after a
// restart: a record that could not be written is reported, the phone stays
// refused for this run, and unpairing again once the disk takes it settles it.
TEST(PairingCommandsUnpair, reports_a_record_that_could_not_be_written_and_settles_on_a_retry) {
  DeskEnv e;
  Phone phone("잃어버린 폰");
  ASSERT_NO_FATAL_FAILURE(pairing_testing::pair(e, phone));
  // Placed after pairing, so the phone's record is already on disk and only the write made by
  // unpair fails.
  fs::create_directories(e.dir / "peers.tmp");
  auto answer = unpair(*e.env(), phone.keys.sign_pub);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().rfind(std::string(kUnpairNotSaved), 0), 0u) << answer.error();
  // Memory and disk differ at this point: the phone is gone from the running desk while peers.json
  // still lists it, which is what the next start would read.
  EXPECT_EQ(e.desk->peers.get(phone.keys.sign_pub), nullptr);
  ASSERT_EQ(file_json(e.dir / "peers.json")["peers"].size(), 1u);  // still on disk

  // Its messages are refused meanwhile: the desk no longer knows the sender.
  auto ping = proto::build_channel_message("ping", std::string(32, '1'), 2, e.now, Json::object());
  ASSERT_TRUE(ping) << ping.error().text();
  // Built with the phone's real keys and channel, so the message is properly sealed and what is
  // wrong with it is only that its sender is no longer paired.
  auto sealed = proto::seal_message(phone.channel, phone.keys, *ping, e.now);
  ASSERT_TRUE(sealed);
  auto handled = e.desk->receive(sealed->event.to_json(), e.now);
  // A refused message leaves no work to carry out and is listed as dropped.
  EXPECT_TRUE(handled.work.empty());
  EXPECT_FALSE(handled.dropped.empty());

  fs::remove_all(e.dir / "peers.tmp");
  // The phone is already missing from memory, yet this call has to write the record again. If
  // unpair stopped at an unknown key, the file would keep the phone for good.
  ASSERT_TRUE(unpair(*e.env(), phone.keys.sign_pub));
  EXPECT_EQ(file_json(e.dir / "peers.json")["peers"], Json::array());
}

// ---- the requests ----

TEST(PairingCommandsRequests, open_hands_the_request_to_the_screen_and_marks_it_opened) {
  DeskEnv e;
  Phone phone("민지 폰");
  ASSERT_NO_FATAL_FAILURE(pairing_testing::pair(e, phone));
  e.desk->requests.push_back(pairing_testing::request(phone, "u1", "req.send", desk::Status::waiting_unlock, e.now));
  e.desk->requests.push_back(pairing_testing::request(phone, "d1", "req.send", desk::Status::done, e.now));

  // A request in waiting_unlock can be opened just like one in waiting, which the later tests use.
  auto first = request_open(*e.env(), rid("u1"));
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->dump(),
            R"({"id":")" + rid("u1") + R"(","t":"req.send","body":{"to":"RXissueAssetXXXXXXXXXXXXXXXXXhhZGt","amount_rvn":2.5},"peer_name":"민지 폰"})");
  EXPECT_EQ(e.desk->find_request(rid("u1"))->status, desk::Status::opened);
  EXPECT_EQ(file_json(e.dir / "requests.json")[0]["status"], "opened");
  // Opening twice gives the same answer, so a screen that was closed or reloaded can fetch its
  // request again.
  auto again = request_open(*e.env(), rid("u1"));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *first);

  struct Case {
    const char* id;
    const char* error;
  };
  // The label passes through rid, so "nope" becomes an id of the right shape that no request has,
  // and the refusal is about the missing request and not about the id's form.
  for (const Case& c : {Case{"d1", "이미 처리한 요청이에요."}, Case{"nope", "그 요청을 찾지 못했어요."}}) {
    auto refused = request_open(*e.env(), rid(c.id));
    ASSERT_FALSE(refused) << c.id;
    EXPECT_EQ(refused.error(), c.error);
  }
}

// A payment the desk is sending at this moment is not the owner's to open or decline.
TEST(PairingCommandsRequests, open_and_decline_leave_a_payment_under_way_alone) {
  DeskEnv e;
  Phone phone("민지 폰");
  ASSERT_NO_FATAL_FAILURE(pairing_testing::pair(e, phone));
  e.desk->requests.push_back(pairing_testing::request(phone, "s1", "req.send", desk::Status::waiting_unlock, e.now));
  // The status still says waiting_unlock; membership in this set is what marks the payment as
  // under way and makes open refuse it.
  e.desk->sending.insert(rid("s1"));
  auto opened = request_open(*e.env(), rid("s1"));
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "이미 처리한 요청이에요.");
  // Unlike open, declining answers success here, but it changes no status and sends the phone
  // nothing. Telling the phone "rejected" while the money is leaving would be false.
  ASSERT_TRUE(rt::block(request_decline(e.env(), rid("s1"))));
  EXPECT_EQ(e.desk->find_request(rid("s1"))->status, desk::Status::waiting_unlock);
  EXPECT_TRUE(e.processed.empty());
}

TEST(PairingCommandsRequests, done_wants_a_lower_case_transaction_id_of_64_digits) {
  DeskEnv e;
  // One case for each way to miss the shape: upper case, one digit short, one too many, the right
  // length with a letter outside hex, and empty.
  for (const std::string& bad : {std::string(64, 'A'), std::string(63, 'a'), std::string(65, 'a'),
                                 std::string(63, 'a') + "g", std::string()}) {
    auto answer = rt::block(request_done(e.env(), rid("r1"), bad));
    ASSERT_FALSE(answer) << bad;
    EXPECT_EQ(answer.error(), "거래 번호 모양이 아니에요.");
  }
  // The shape is checked before the desk is touched, so a bad id can never reach a stored request.
  EXPECT_EQ(e.desk_jobs, 0);
}

TEST(PairingCommandsRequests, done_finishes_a_send_only_with_its_transaction_id) {
  DeskEnv e;
  Phone phone("민지 폰");
  ASSERT_NO_FATAL_FAILURE(pairing_testing::pair(e, phone));
  e.desk->requests.push_back(pairing_testing::request(phone, "s1", "req.send", desk::Status::waiting, e.now));
  ASSERT_TRUE(request_open(*e.env(), rid("s1")));

  // No transaction id means there is no proof of a payment. The call succeeds, but the send stays
  // opened and the phone hears nothing, so it can still be finished later.
  ASSERT_TRUE(rt::block(request_done(e.env(), rid("s1"), std::nullopt)));
  EXPECT_EQ(e.desk->find_request(rid("s1"))->status, desk::Status::opened);
  EXPECT_TRUE(e.processed.empty());

  ASSERT_TRUE(rt::block(request_done(e.env(), rid("s1"), kTxid)));
  EXPECT_EQ(e.desk->find_request(rid("s1"))->status, desk::Status::done);
  EXPECT_EQ(e.desk->find_request(rid("s1"))->txid, kTxid);
  EXPECT_EQ(file_json(e.dir / "requests.json")[0]["txid"], kTxid);
  // Only the second call sends a status. It goes out through the env's process function, which is
  // why it is found in processed and not in published.
  ASSERT_EQ(e.processed.size(), 1u);
  const Json status = pairing_testing::open_for(phone, e.processed[0]);
  EXPECT_EQ(status["t"], "req.status") << status.dump();
  EXPECT_EQ(status["body"].dump(), R"({"re":")" + rid("s1") + R"(","status":"done","txid":")" + kTxid + R"("})");
}

TEST(PairingCommandsRequests, done_finishes_an_opened_guest_qr_without_a_transaction_id) {
  DeskEnv e;
  Phone phone("민지 폰");
  ASSERT_NO_FATAL_FAILURE(pairing_testing::pair(e, phone));
  e.desk->requests.push_back(pairing_testing::request(phone, "g1", "req.guestqr", desk::Status::waiting, e.now));
  e.desk->requests.push_back(pairing_testing::request(phone, "g2", "req.guestqr", desk::Status::waiting, e.now));

  // Both conditions show in this test: a guest QR needs no transaction id, but it has to have been
  // opened. One still waiting is left as it was, without an error.
  ASSERT_TRUE(rt::block(request_done(e.env(), rid("g2"), std::nullopt)));  // never opened
  EXPECT_EQ(e.desk->find_request(rid("g2"))->status, desk::Status::waiting);
  ASSERT_TRUE(request_open(*e.env(), rid("g1")));
  ASSERT_TRUE(rt::block(request_done(e.env(), rid("g1"), std::nullopt)));
  EXPECT_EQ(e.desk->find_request(rid("g1"))->status, desk::Status::done);
  EXPECT_FALSE(e.desk->find_request(rid("g1"))->txid);
  ASSERT_EQ(e.processed.size(), 1u);
  // Without a transaction id the body leaves the txid key out altogether; it is not sent as null.
  EXPECT_EQ(pairing_testing::open_for(phone, e.processed[0])["body"].dump(), R"({"re":")" + rid("g1") + R"(","status":"done"})");
}

// Declining a finished request is a quiet success: its status stays and the phone gets no second,
// contradicting answer.
TEST(PairingCommandsRequests, decline_refuses_an_unfinished_request_and_leaves_a_finished_one) {
  DeskEnv e;
  Phone phone("민지 폰");
  ASSERT_NO_FATAL_FAILURE(pairing_testing::pair(e, phone));
  e.desk->requests.push_back(pairing_testing::request(phone, "w1", "req.cert", desk::Status::waiting, e.now));
  e.desk->requests.push_back(pairing_testing::request(phone, "d1", "req.cert", desk::Status::done, e.now));

  ASSERT_TRUE(rt::block(request_decline(e.env(), rid("d1"))));
  EXPECT_EQ(e.desk->find_request(rid("d1"))->status, desk::Status::done);
  EXPECT_TRUE(e.processed.empty());

  ASSERT_TRUE(rt::block(request_decline(e.env(), rid("w1"))));
  EXPECT_EQ(e.desk->find_request(rid("w1"))->status, desk::Status::declined);
  EXPECT_EQ(file_json(e.dir / "requests.json")[0]["status"], "declined");
  ASSERT_EQ(e.processed.size(), 1u);
  // The desk stores "declined", but the phone is told "rejected" with "declined" as the note, so
  // the two words must not be mixed up when either side is changed.
  EXPECT_EQ(pairing_testing::open_for(phone, e.processed[0])["body"].dump(),
            R"({"re":")" + rid("w1") + R"(","status":"rejected","note":"declined"})");
}

// ---- the public backup ----

TEST(PairingCommandsBackup, stores_the_switch_then_has_the_clients_follow) {
  DeskEnv e;
  ASSERT_TRUE(rt::block(show_qr(e.env())));
  const int reconciled = e.reconciles;
  ASSERT_TRUE(set_public_backup(*e.env(), true));
  EXPECT_EQ(file_json(e.dir / "settings.json")["public_backup"], true);
  EXPECT_EQ(e.reconciles, reconciled + 1);

  // Blocks the settings writer's temporary in the same way as peers.tmp does for the phone
  // records; the earlier settings.json stays readable.
  fs::create_directories(e.dir / "settings.tmp");
  auto failed = set_public_backup(*e.env(), false);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().rfind(std::string(desk::kWriteFailed), 0), 0u) << failed.error();
  EXPECT_EQ(e.reconciles, reconciled + 1);
  EXPECT_EQ(file_json(e.dir / "settings.json")["public_backup"], true);
  // A refused switch changes nothing: the card's box, the clients the next
  // reconcile starts and the file all keep the earlier choice.
  EXPECT_TRUE(e.desk->settings.public_backup);
  auto state = pairing_state(*e.env(), std::nullopt);
  ASSERT_TRUE(state) << state.error();
  EXPECT_EQ((*state)["public_backup"], true);
}

// ---- over the process's own desk ----

// The commands as the program registers them reach the one desk of the
// process in the app folder, through the network side.
TEST(PairingCommandsIntegration, the_program_table_reaches_the_process_desk) {
  // The folder is declared before the guard, so it is destroyed after it: the variable stops
  // pointing at the folder before the folder goes away.
  testing_support::TempDir home;
  testing_support::EnvGuard app_dir("ZULTO_VEZAV_HOME", home.path().string());
  // This desk belongs to the process and not to the test, so it is reset at both ends to keep
  // other tests in the same process apart from this one.
  net::test_seam::reset();
  lib::Table table;
  // Registered without an Env, unlike table_over, so the commands use the real one.
  pairing::register_commands(table);

  auto off = testing_support::command(table, "pairing_state");
  ASSERT_TRUE(off) << off.error();
  EXPECT_EQ(off->dump(), R"({"ready":false,"server_running":false,"devices":[],"requests":[]})");
  // Asking for the state must not create the folder here either; only the QR command below does.
  EXPECT_FALSE(fs::exists(home.path() / "pairing"));

  auto shown = testing_support::command(table, "pairing_show_qr");
  ASSERT_TRUE(shown) << shown.error();
  EXPECT_TRUE(fs::exists(home.path() / "pairing" / "device.json"));
  // The phone server is not running here, and no outside relay is set.
  EXPECT_EQ((*shown)["lan"], nullptr);
  EXPECT_EQ((*shown)["outside"], false);
  EXPECT_EQ((*shown)["desk_name"], "Sablewick Desktop");

  auto on = testing_support::command(table, "pairing_state", {{"tzOffsetMin", 540}});
  ASSERT_TRUE(on) << on.error();
  EXPECT_EQ((*on)["ready"], true);
  EXPECT_EQ((*on)["fingerprint"], (*shown)["fingerprint"]);
  // The card counts in seconds and the state in milliseconds, so the same moment differs by a
  // factor of 1000.
  EXPECT_EQ((*on)["qr_live_until"], (*shown)["expires_at"].get<std::int64_t>() * 1000);

  ASSERT_TRUE(testing_support::command(table, "pairing_cancel_qr"));
  // Cancelling empties qr_live_until but leaves the desk set up, as the keys are not part of the
  // code.
  EXPECT_EQ((*testing_support::command(table, "pairing_state"))["qr_live_until"], nullptr);
  EXPECT_EQ(testing_support::command(table, "pairing_waiting")->dump(), R"({"requests":0,"pending":false,"guestqr":[]})");
  net::test_seam::reset();
}

}  // namespace
