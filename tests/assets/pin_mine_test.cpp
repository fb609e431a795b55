// Pinning the wallet's own asset files: which assets give pin items, the keep
// policy, the checks of each item (fingerprint, skip, chain, recent miss,
// probe, pin, skip arriving during the pin) against the stand-in node and the
// IPFS API double, the background run's waits with injected time, and
// (Integration) a whole run on the stand-in's chain against the real daemon.
#include "assets/pin_mine.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "assets/asset_keep.h"
#include "assets/create_history.h"
#include "assets/ipfs.h"
#include "assets/peers.h"
#include "assets/upload.h"
#include "common/json.h"
#include "doubles/ipfs_api_double.h"
#include "node/vezav.h"
#include "shell/lib.h"
#include "shell/rt.h"
#include "support/command.h"
#include "support/ipfs.h"
#include "support/standin.h"
#include "support/testing.h"

// Named apart: test files share unity batches.
namespace pin_mine_test {
namespace {

using doubles::IpfsApiDouble;
using testing_support::EnvGuard;
using testing_support::TempDir;

constexpr const char* kCidA = "QmW2WQi7j6c7UgJTarActp7tDNikE4B2qXtFCfLPdsgaTQ";
constexpr const char* kCidB = "QmYwAPJzv5CZsnA625s3Xf2nemtYgPpHdWEz79ojWnPbdG";
constexpr const char* kCidC = "QmT78zSuBmuS4z925WZfrqQ1qHaJ56DQaTfyMUF7F8ff5o";
// Forty-six characters starting with Qm, the length the daemon's own identifiers have, so nothing
// in its shape gives it away. Being listed in the creation history is what makes the run count it
// as a fingerprint.
const std::string kFingerprint = "Qm" + std::string(44, 'F');

// Expected when the run pinned something, and also when there was nothing at all to hold back.
const std::string kNote =
    "공개 장부가 가리키는 것만 받았습니다. 이 컴퓨터가 계속 갖고 있으니, 발행한 컴퓨터가 꺼져 있어도 손님 "
    "화면에서 열립니다.";
// Expected instead of kNote when files were held back and none was pinned. With one pinned and one
// held back, as in the daemon test at the end, the note is still kNote.
const std::string kReceivedNote =
    "받은 자산의 파일은 자산 화면에서 「보관」을 눌러야 이 컴퓨터가 붙잡아요. 내가 만든 자산은 자동으로 "
    "보관돼요.";

vezav::AssetEntry entry(std::string name, std::optional<std::string> hash, bool mine = true) {
  vezav::AssetEntry e;
  e.name = std::move(name);
  e.ipfs_hash = std::move(hash);
  e.mine = mine;
  return e;
}

// Builds the text with the production function, so these tests do not repeat the separator and
// stay right if it changes.
std::string text_of(const std::string& asset, const std::string& cid) {
  return peers::item_text({asset, cid});
}

// The table holds just what register_pin_commands puts in it, so a command missing from that
// registration fails here.
lib::Answer call(const std::string& name, Json args = Json::object()) {
  lib::Table table;
  peers::register_pin_commands(table);
  return testing_support::command(table, name, std::move(args));
}

// ---------------------------------------------------------------------------
// Pure choices

TEST(PinMineFiles, leaves_out_owner_tokens_non_qm_hashes_and_fingerprints_made_here) {
  // Eleven entries, of which four may come out. The test is on the first two characters: "Q" falls
  // short, "Qm" alone passes, and a bafy identifier or a 64-digit transaction id is refused.
  const std::vector<vezav::AssetEntry> entries = {
      entry("SHOP.A", kCidA),
      entry("SHOP.A!", kCidA),           // owner token
      entry("SHOP.NONE", std::nullopt),  // no file
      entry("SHOP.Q", "Q"),
      entry("SHOP.EMPTY", ""),
      entry("SHOP.BAFY", "bafybeigdyrzt5sfp7udm7hu76uh7y26nf3efuylqabf3oclgtqy55fbzdi"),
      entry("SHOP.TXID", "f0e1d2c3b4a5968778695a4b3c2d1e0f00112233445566778899aabbccddeeff"),
      entry("SHOP.FP", kCidC),  // a fingerprint stamped here
      entry("SHOP.B", kCidB, false),
      entry("SHOP.B2", kCidB),  // the same file under a second asset
      entry("SHOP.SHORT", "Qm"),
  };
  // The second argument lists the fingerprints made here, which is why SHOP.FP goes although its
  // hash looks like any other file's. Received assets (SHOP.B) stay in, because choosing by
  // ownership is the work of split_by_policy. One file under two assets gives two items, in input
  // order.
  const auto items = peers::file_cids(entries, {kCidC});
  EXPECT_EQ(items, (std::vector<peers::PinItem>{
                       {"SHOP.A", kCidA}, {"SHOP.B", kCidB}, {"SHOP.B2", kCidB}, {"SHOP.SHORT", "Qm"}}));
}

TEST(PinMinePolicy, follows_the_keep_table) {
  using asset_keep::Decision;
  // UNKNOWN is deliberately absent from the map below: an asset of unknown ownership must be
  // treated as not ours.
  const std::vector<peers::PinItem> items = {{"MINE", kCidA}, {"GOT", kCidB}, {"UNKNOWN", kCidC}};
  const std::map<std::string, bool> mine = {{"MINE", true}, {"GOT", false}};
  // Three bools in a row are easy to swap: damaged, migrated, auto_mine.
  const auto prefs = [](bool damaged, bool migrated, bool auto_mine, std::map<std::string, Decision> d) {
    asset_keep::Prefs p;
    p.damaged = damaged;
    p.migrated = migrated;
    p.auto_mine = auto_mine;
    p.decisions = std::move(d);
    return p;
  };
  // The damaged and migrated flags win over an explicit keep. After them a decision on the file
  // wins over ownership, and auto_mine settles the rest for own issues. For example, auto_mine
  // with no decisions pins MINE and holds back GOT and UNKNOWN, hence 2.
  const struct {
    const char* what;
    asset_keep::Prefs prefs;
    std::vector<std::string> pinned;
    std::size_t held_back;
  } cases[] = {
      {"damaged holds everything back", prefs(true, true, true, {{kCidA, Decision::keep}}), {}, 3},
      {"not migrated holds everything back", prefs(false, false, true, {{kCidB, Decision::keep}}), {}, 3},
      {"own issue with auto_mine", prefs(false, true, true, {}), {"MINE"}, 2},
      {"own issue without auto_mine", prefs(false, true, false, {}), {}, 3},
      {"keep pins a received file and an unknown name",
       prefs(false, true, false, {{kCidB, Decision::keep}, {kCidC, Decision::keep}}),
       {"GOT", "UNKNOWN"},
       1},
      {"skip holds back the own issue", prefs(false, true, true, {{kCidA, Decision::skip}}), {}, 3},
  };
  for (const auto& c : cases) {
    // In each case the pinned names and held_back add up to the three items, so none is lost
    // without being counted.
    const auto split = peers::split_by_policy(items, mine, c.prefs);
    std::vector<std::string> names;
    for (const auto& i : split.to_pin)
      names.push_back(i.asset);
    EXPECT_EQ(names, c.pinned) << c.what;
    EXPECT_EQ(split.held_back, c.held_back) << c.what;
  }
}

// ---------------------------------------------------------------------------
// The background run, with the waits injected

TEST(PinMineAuto, waits_90_s_first_then_1800_s_after_each_run) {
  // Shared, so that copies of the two closures still write to one log.
  auto log = std::make_shared<std::vector<std::string>>();
  auto wait = [log](std::chrono::seconds s) -> rt::Task<bool> {
    // Logs before deciding: the waits see sizes 1, 3, 5 and 7, so the fourth returns false. That
    // false is what ends a loop which otherwise has no end.
    log->push_back("wait " + std::to_string(s.count()));
    co_return log->size() < 6;
  };
  auto run = [log]() -> rt::Task<void> {
    log->push_back("run");
    co_return;
  };
  // No real time passes. The closing "wait 1800" with no run after it shows that a refused wait
  // stops the loop before another run starts.
  rt::block(peers::auto_pin_loop(wait, run));
  EXPECT_EQ(*log, (std::vector<std::string>{"wait 90", "run", "wait 1800", "run", "wait 1800", "run",
                                            "wait 1800"}));
}

// ---------------------------------------------------------------------------
// Item checks against the stand-in's chain and the API double

class PinMineNodeIntegration : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process-wide limits, raised to a minute for the test and put back to the defaults in
    // TearDown.
    vezav::set_limits_for_tests({.moving = std::chrono::seconds(60), .other = std::chrono::seconds(60)});
    node_.point_program_here(app_);
    node_.rpc("standin_mine", {{{"blocks", 3}}});
    const std::string till = node_.rpc("getnewaddress", {"till"});
    // Issuing assets costs coins, so the wallet is funded before a test calls issue().
    node_.rpc("standin_pay", {{{"address", till}, {"amount", 5000}, {"confirmations", 1}}});
    pins_answer({});
    IpfsApiDouble::Answer added;
    added.body = R"({"Pins":[]})";
    api_.script("pin/add", added);
    // Lets asset_keep read pins through the API double, whose answer pins_answer sets; SetUp
    // starts with no pins.
    asset_keep::use_pin_list([] { return ipfs::pin_list(); });
    // The closure holds this fixture's address, so TearDown has to remove it before the fixture is
    // destroyed.
    peers::use_clock([this] { return now_; });
  }
  void TearDown() override {
    peers::use_clock({});
    peers::use_pin_step({});
    // Misses are remembered outside the fixture. Without this a file that failed in one test would
    // be passed over in the next, which uses the same identifiers and the same starting time.
    for (const char* cid : {kCidA, kCidB, kCidC})
      peers::forget_missed(cid);
    vezav::set_limits_for_tests({});
  }

  // The has-file flag follows from the hash, so an empty hash issues an asset without a file. The
  // block is mined at once because the item checks ask the chain, which knows an asset once it is
  // mined.
  void issue(const std::string& name, const std::string& hash) {
    node_.rpc("issue", Json::array({name, 10, "", "", 0, true, !hash.empty(), hash}));
    node_.rpc("standin_mine", {{{"blocks", 1}}});
  }
  // Gives pin/ls the daemon's shape: an object keyed by identifier, each with its pin type.
  void pins_answer(const std::vector<std::string>& cids) {
    Json keys = Json::object();
    for (const auto& c : cids)
      keys[c] = {{"Type", "recursive"}};
    IpfsApiDouble::Answer a;
    a.body = Json{{"Keys", keys}}.dump();
    api_.script("pin/ls", a);
  }
  // Stores whichever decision is passed, "skip" as well as "keep". ASSERT_TRUE returns from this
  // helper alone, so the calling test goes on after a failure.
  void keep(const std::string& cid, const std::string& decision) {
    const auto set = rt::block(asset_keep::asset_keep_set({cid}, decision));
    ASSERT_TRUE(set) << set.error();
  }
  // Matches part of the request line: "pin/add" counts all pins, while "pin/add?arg=" plus an
  // identifier counts those of one file.
  std::size_t daemon_asked(const std::string& path) {
    const auto r = api_.requests();
    return static_cast<std::size_t>(std::count_if(r.begin(), r.end(), [&](const std::string& x) {
      return x.find("/api/v0/" + path) != std::string::npos;
    }));
  }
  std::size_t node_asked(const std::string& method) {
    std::size_t n = 0;
    for (const auto& r : node_.rpc("standin_requests"))
      n += r["method"] == method ? 1 : 0;
    return n;
  }

  // Declaration order matters from here on: app_ needs tmp_, and api_port_ needs a running api_.
  // Destruction goes the other way, so the node goes before the environment is restored and the
  // directory is removed.
  TempDir tmp_;
  std::filesystem::path app_ = tmp_ / "app";
  EnvGuard home_{"ZULTO_VEZAV_HOME", app_.string()};
  IpfsApiDouble api_;
  EnvGuard api_port_{"SABLEWICK_IPFS_API_PORT", std::to_string(api_.port())};
  standin::Node node_;
  // Moves only when a test adds to it. Starting 100 hours after the clock's epoch leaves room to
  // look back over the 21,600 s (6 h) miss window.
  std::chrono::steady_clock::time_point now_ =
      std::chrono::steady_clock::time_point{} + std::chrono::hours(100);
};

TEST_F(PinMineNodeIntegration,
       each_item_lands_in_one_group_and_the_daemon_is_asked_only_for_chain_confirmed_files) {
  issue("SHOP.OK", kCidA);
  issue("SHOP.OTHER", kCidB);  // the chain names another file than the item
  issue("SHOP.SKIP", kCidC);
  keep(kCidC, "skip");
  // Written in the app directory, where the creation history is looked up, so that kFingerprint
  // counts as stamped here.
  testing_support::write_file(
      app_ / create_history::kFileName,
      Json{{"version", 1}, {"fingerprints", Json::array({kFingerprint})}, {"entries", Json::array()}}.dump());
  // A default answer makes the probe succeed.
  api_.script("block/stat", IpfsApiDouble::Answer{});
  // Seven texts, five counted. The first is pinned despite the blanks and the tab around both
  // parts; SHOP.OTHER and NO.SUCH give no_file 2; the skip and the fingerprint give one each. The
  // last two, one without a separator and one with a 47-character identifier, are dropped and
  // appear in no count.
  const Json report = rt::block(peers::pin_these({
      text_of(" SHOP.OK ", std::string(" ") + kCidA + "\t"),
      text_of("SHOP.OTHER", kCidA),
      text_of("NO.SUCH", kCidA),
      text_of("SHOP.SKIP", kCidC),
      text_of("SHOP.FP", kFingerprint),
      "SHOP.OK " + std::string(kCidA),  // no separator
      text_of("SHOP.OK", std::string(kCidA) + "x"),
  }));
  // Json keeps keys in the order they were added, so comparing dumps also fixes the order of the
  // report's keys.
  EXPECT_EQ(report.dump(), (Json{{"pinned", {{{"asset", "SHOP.OK"}, {"cid", kCidA}}}},
                                 {"failed", Json::array()},
                                 {"no_file", 2},
                                 {"fingerprints", 1},
                                 {"declined", 1},
                                 {"note", kNote}})
                               .dump());
  EXPECT_EQ(daemon_asked("block/stat"), 1u) << "only the confirmed file is probed";
  EXPECT_EQ(daemon_asked("pin/add?arg=" + std::string(kCidA)), 1u);
  // Together with the count for kCidA above, this shows that no other file was sent for pinning.
  EXPECT_EQ(daemon_asked("pin/add"), 1u);
}

TEST_F(PinMineNodeIntegration, looks_at_the_first_200_texts_only) {
  issue("SHOP.OK", kCidA);
  std::vector<std::string> texts;
  // These have no separator and yet use up places: 60 + 140 fills the 200. If the limit counted
  // readable texts instead, the 50 valid ones at the end would be reached and SHOP.OK would be
  // pinned.
  for (int i = 0; i < 60; ++i)
    texts.push_back("SHOP.OK" + std::string(kCidB));
  for (int i = 0; i < 140; ++i)
    texts.push_back(text_of("SHOP.OK", kCidB));  // the chain names kCidA: no file
  for (int i = 0; i < 50; ++i)
    texts.push_back(text_of("SHOP.OK", kCidA));
  // From here on node_asked counts the run's own questions.
  node_.rpc("standin_requests_clear");
  const Json report = rt::block(peers::pin_these(texts));
  EXPECT_EQ(report["no_file"], 140);
  EXPECT_TRUE(report["pinned"].empty());
  // One question for each readable item, even though all of them name the same asset.
  EXPECT_EQ(node_asked("getassetdata"), 140u);
  EXPECT_EQ(daemon_asked("block/stat"), 0u);
}

TEST_F(PinMineNodeIntegration, a_miss_is_not_probed_again_for_21600_s_and_a_failed_pin_counts_as_a_miss) {
  issue("SHOP.A", kCidA);
  issue("SHOP.B", kCidB);
  IpfsApiDouble::Answer gone;
  gone.status = 500;
  gone.body = R"({"Message":"not found"})";
  api_.script("block/stat", gone);
  const std::vector<std::string> items = {text_of("SHOP.A", kCidA)};
  // Pinned and failed items have the same shape, so this value is also what "pinned" must equal
  // further down.
  const Json failed = Json::array({{{"asset", "SHOP.A"}, {"cid", kCidA}}});
  EXPECT_EQ(rt::block(peers::pin_these(items))["failed"], failed);
  EXPECT_EQ(daemon_asked("block/stat"), 1u);

  // The daemon would now answer well, so the failure that follows can come only from the
  // remembered miss.
  api_.script("block/stat", IpfsApiDouble::Answer{});
  // One second short of the window.
  now_ += std::chrono::seconds(21'599);
  EXPECT_EQ(rt::block(peers::pin_these(items))["failed"], failed);
  EXPECT_EQ(daemon_asked("block/stat"), 1u) << "recently missed: not probed";

  // Exactly 21,600 s after the first miss, where the window is already over. It also shows that
  // the passed-over attempt one second earlier did not start the window again.
  now_ += std::chrono::seconds(1);
  EXPECT_EQ(rt::block(peers::pin_these(items))["pinned"], failed) << "probed again at 21,600 s";
  EXPECT_EQ(daemon_asked("block/stat"), 2u);

  // The probe still succeeds here; the refusal comes from the pin itself, and that must be
  // remembered as a miss too.
  IpfsApiDouble::Answer refused;
  refused.status = 500;
  refused.body = R"({"Message":"refused"})";
  api_.script("pin/add", refused);
  const std::vector<std::string> b = {text_of("SHOP.B", kCidB)};
  EXPECT_EQ(rt::block(peers::pin_these(b))["failed"], Json::array({{{"asset", "SHOP.B"}, {"cid", kCidB}}}));
  EXPECT_TRUE(peers::recently_missed(kCidB));
  api_.script("pin/add", IpfsApiDouble::Answer{});
  // The clock has not moved since the miss, so its age cannot explain the success below.
  keep(kCidB, "keep");  // keeping a file forgets its miss: the next run tries it at once
  EXPECT_EQ(rt::block(peers::pin_these(b))["pinned"], Json::array({{{"asset", "SHOP.B"}, {"cid", kCidB}}}));
}

TEST_F(PinMineNodeIntegration, a_skip_set_during_the_pin_unpins_and_declines) {
  issue("SHOP.A", kCidA);
  api_.script("block/stat", IpfsApiDouble::Answer{});
  // Stands in for the pin step: the file really is pinned first, and the owner's skip arrives
  // before the step returns. A run that looked at the decision just once, before pinning, would
  // report this file as pinned.
  peers::use_pin_step([this](std::string cid) -> rt::Task<Result<bool>> {
    auto pinned = co_await ipfs::pin_add(cid);
    keep(cid, "skip");
    co_return pinned;
  });
  const Json report = rt::block(peers::pin_these({text_of("SHOP.A", kCidA)}));
  // The pin worked, but the later decision wins: the item counts as declined, not failed, and the
  // pin is taken back.
  EXPECT_EQ(report["declined"], 1);
  EXPECT_TRUE(report["pinned"].empty());
  EXPECT_EQ(daemon_asked("pin/rm?arg=" + std::string(kCidA)), 1u);
}

TEST_F(PinMineNodeIntegration, the_wallets_run_holds_back_received_files_and_reports_the_node_down) {
  // A wallet without assets is a normal report of zeros, not an error. held_back belongs to this
  // command; pin_these does not report it.
  const Json empty = *call("pin_my_assets");
  EXPECT_EQ(empty.dump(), (Json{{"pinned", Json::array()},
                                {"failed", Json::array()},
                                {"no_file", 0},
                                {"fingerprints", 0},
                                {"declined", 0},
                                {"note", kNote},
                                {"held_back", 0}})
                              .dump());

  // Received: the wallet holds the asset but no longer its owner token.
  issue("SHOP.GOT", kCidB);
  // A second node just to get an address outside this wallet.
  standin::Node other;
  // Sending SHOP.GOT! away leaves the ten units of SHOP.GOT here, which is how a received asset
  // looks: held, but without its owner token.
  node_.rpc("transfer", Json::array({"SHOP.GOT!", 1, other.rpc("getnewaddress")}));
  node_.rpc("standin_mine", {{{"blocks", 1}}});
  const Json held = *call("pin_my_assets");
  EXPECT_TRUE(held["pinned"].empty()) << held.dump();
  EXPECT_EQ(held["held_back"], 1);
  EXPECT_EQ(held["note"], kReceivedNote);
  EXPECT_EQ(daemon_asked("pin/add"), 0u);

  // Three closed connections in a row, so one retry would not get past the fault. The command must
  // then answer with an error and not with an empty report.
  node_.rpc("standin_fault", Json::array({{{"method", "listmyassets"}, {"mode", "close"}, {"times", 3}}}));
  const auto down = call("pin_my_assets");
  EXPECT_FALSE(down) << down->dump();
}

// ---------------------------------------------------------------------------
// A whole run on the stand-in's chain against the real daemon

std::string pattern(std::size_t size, unsigned seed) {
  return testing_support::pattern_bytes(size, seed);
}

TEST(PinMineDaemonIntegration, pins_own_files_holds_back_received_and_undoes_a_skip_during_the_pin) {
  // A missing package fails this test; it does not skip it.
  ASSERT_TRUE(ipfs_testing::installed()) << "run scripts/setup: the IPFS package is not installed";
  ipfs_testing::Daemon daemon;
  TempDir tmp;
  EnvGuard home("ZULTO_VEZAV_HOME", (tmp / "app").string());
  vezav::set_limits_for_tests({.moving = std::chrono::seconds(60), .other = std::chrono::seconds(60)});
  // No fixture here, so the test sets the limits and hooks itself.
  asset_keep::use_pin_list([] { return ipfs::pin_list(); });
  standin::Node node;
  node.point_program_here(tmp / "app");
  node.rpc("standin_mine", {{{"blocks", 3}}});
  const std::string till = node.rpc("getnewaddress", {"till"});
  node.rpc("standin_pay", {{{"address", till}, {"amount", 5000}, {"confirmations", 1}}});

  // Three files the daemon holds, unpinned again so that only the run pins.
  std::map<std::string, std::string> cid;
  unsigned seed = 1;
  for (const char* name : {"SHOP.ART", "SHOP.GOT", "SHOP.SKIP"}) {
    const auto added = rt::block(upload::ipfs_add_file(upload::Incoming{"file.png", pattern(5000, seed++)}));
    ASSERT_TRUE(added) << added.error();
    cid[name] = (*added)["cid"];
    // Uploading pins the file, so the pin is removed. Otherwise the final check would find it
    // pinned whatever the run did.
    ASSERT_TRUE(rt::block(ipfs::pin_remove(cid[name])));
    node.rpc("issue", Json::array({name, 10, "", "", 0, true, true, cid[name]}));
    node.rpc("standin_mine", {{{"blocks", 1}}});
  }
  standin::Node other;
  node.rpc("transfer", Json::array({"SHOP.GOT!", 1, other.rpc("getnewaddress")}));
  node.rpc("standin_mine", {{{"blocks", 1}}});

  // A copy of its own, so the closure does not depend on the map.
  const std::string skip_cid = cid["SHOP.SKIP"];
  peers::use_pin_step([skip_cid](std::string c) -> rt::Task<Result<bool>> {
    auto pinned = co_await ipfs::pin_add(c);
    if (c == skip_cid) {
      // Awaited, because this already runs inside a coroutine. The result is dropped here; a
      // setting that failed would show below as declined 0.
      auto setting = asset_keep::asset_keep_set(std::vector<std::string>{c}, std::string("skip"));
      (void)co_await std::move(setting);
    }
    co_return pinned;
  });
  const auto got = call("pin_my_assets");
  // Cleared before the first ASSERT, which may leave the test early and would carry the hook into
  // later tests.
  peers::use_pin_step({});
  ASSERT_TRUE(got) << got.error();
  // Each asset has its own outcome: ART is pinned, SKIP is declined after its pin, and GOT is held
  // back before the daemon is asked about it.
  EXPECT_EQ((*got)["pinned"], Json::array({{{"asset", "SHOP.ART"}, {"cid", cid["SHOP.ART"]}}}))
      << got->dump();
  EXPECT_EQ((*got)["declined"], 1) << got->dump();
  EXPECT_EQ((*got)["held_back"], 1) << got->dump();
  EXPECT_EQ((*got)["failed"], Json::array()) << got->dump();
  EXPECT_EQ((*got)["note"], kNote);

  // Asks the daemon itself, so the report's claims are checked against the pins that really exist.
  const auto pins = rt::block(ipfs::pin_list());
  ASSERT_TRUE(pins) << pins.error();
  const auto pinned = [&](const std::string& c) {
    return std::find(pins->begin(), pins->end(), c) != pins->end();
  };
  EXPECT_TRUE(pinned(cid["SHOP.ART"]));
  EXPECT_FALSE(pinned(cid["SHOP.GOT"])) << "a received file waits for the owner's keep";
  EXPECT_FALSE(pinned(cid["SHOP.SKIP"])) << "the skip that came during the pin undid it";
  vezav::set_limits_for_tests({});
}

}  // namespace
}  // namespace pin_mine_test
