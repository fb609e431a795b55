// The keep file and its four commands: reading (fresh, damaged, dropped
// entries), the written form, the one-time take-over of the daemon's pins,
// the commands' refusals and limits, the reset, saves that fail, are killed or
// run at once, and a damaged file that nothing writes over.
#include "assets/asset_keep.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "assets/peers.h"
#include "common/file_ops.h"
#include "common/json.h"
#include "shell/lib.h"
#include "shell/rt.h"
#include "support/command.h"
#include "support/file_calls.h"
#include "support/testing.h"

// Named apart: test files share unity batches.
namespace asset_keep_test {
namespace {

namespace fs = std::filesystem;
using asset_keep::Decision;
using asset_keep::Prefs;
using testing_support::EnvGuard;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// Refusals are compared as full sentences. The save error below is a prefix that the tests
// complete with the system's own description of the error number.
const std::string kDamagedSentence =
    "보관 설정 파일이 손상되어 있어요. 「자동 보관 다시 켜기」를 먼저 눌러 주세요.";
const std::string kSaveFailed = "보관 설정을 저장하지 못했습니다: ";

// A well-formed CID of its own for each number and tag.
std::string cid_for(std::size_t n, char tag = 'a') {
  // "Qm" and 44 tag letters make 46 characters. The digits overwrite the tail, so the length
  // stays: number 19998 replaces the last five letters. With a letter as tag, two numbers cannot
  // give the same text.
  std::string s = "Qm" + std::string(44, tag);
  const std::string digits = std::to_string(n);
  s.replace(s.size() - digits.size(), digits.size(), digits);
  return s;
}

using TestOps = testing_support::LoggingOps;

class UsingOps {
 public:
  // asset_keep is handed a pointer, so the ops object has to be declared before this guard and is
  // then destroyed after it. The destructor takes the pointer back even when an ASSERT leaves the
  // test early.
  explicit UsingOps(file_ops::Ops& ops) { asset_keep::use_file_ops(&ops); }
  ~UsingOps() { asset_keep::use_file_ops(nullptr); }
};

// The daemon's pin list as the IPFS client would give it.
class FakePins {
 public:
  // The lambda keeps this, so the fake must stay where it is until the destructor replaces the
  // function.
  FakePins() {
    asset_keep::use_pin_list([this]() -> rt::Task<Result<std::vector<std::string>>> {
      asked_.fetch_add(1);
      // The caller is counted before it waits, so the last one expected releases the others. The
      // sleep gives way to other tasks; a number higher than the callers that really come would
      // wait forever. The default of 0 does not wait.
      while (asked_.load() < wait_for_.load())
        co_await rt::sleep(std::chrono::milliseconds(5));
      // Taken after the last suspension point. A std::mutex must be unlocked by the thread that
      // locked it, and a coroutine may resume on another one.
      std::lock_guard lock(mutex_);
      co_return answer_;
    });
  }
  ~FakePins() { asset_keep::use_pin_list({}); }
  void answer(Result<std::vector<std::string>> a) {
    std::lock_guard lock(mutex_);
    answer_ = std::move(a);
  }
  // Every caller waits until this many have asked.
  void hold_until(int callers) { wait_for_ = callers; }
  int asked() const { return asked_.load(); }

 private:
  std::mutex mutex_;
  // A test that sets nothing gets a successful empty list, so the take-over runs and adds no
  // decision.
  Result<std::vector<std::string>> answer_ = std::vector<std::string>{};
  std::atomic<int> asked_{0};
  std::atomic<int> wait_for_{0};
};

class AssetKeep : public ::testing::Test {
 protected:
  fs::path file() const { return app_ / "asset-keep.json"; }
  fs::path aside() const { return app_ / "asset-keep.json.bad"; }

  // Writes the state as the program would.
  void store(const Prefs& p) { ASSERT_TRUE(asset_keep::save(p)); }

  // Migrated is true by default, so a command run on such a state leaves the daemon's pins out of
  // the decisions. Tests of the take-over pass false.
  static Prefs with(std::initializer_list<std::pair<std::string, Decision>> decisions, bool migrated = true) {
    Prefs p;
    p.migrated = migrated;
    for (const auto& [cid, d] : decisions)
      p.decisions[cid] = d;
    return p;
  }

  static lib::Answer run(const std::string& name, Json args = Json::object()) {
    return testing_support::command(name, std::move(args));
  }

  // Keys stay in the order given, so callers that compare dumps have to list the CIDs in ascending
  // order.
  static Json decisions(std::initializer_list<std::pair<std::string, const char*>> entries) {
    Json out = Json::object();
    for (const auto& [cid, d] : entries)
      out[cid] = d;
    return out;
  }

  // The order matters twice: the paths are built from tmp_, and pins_ comes last so that it is
  // taken down first.
  TempDir tmp_;
  fs::path app_ = tmp_ / "app";
  EnvGuard app_env_{"ZULTO_VEZAV_HOME", app_.string()};
  FakePins pins_;
};

// A damaged state carries the same values as a fresh one, so the flag is all that tells a caller
// not to save over the file.
void expect_damaged(const Prefs& p) {
  EXPECT_TRUE(p.damaged);
  EXPECT_TRUE(p.decisions.empty());
  EXPECT_TRUE(p.auto_mine);
  EXPECT_FALSE(p.migrated);
}

// ---------------------------------------------------------------------------
// Reading

TEST_F(AssetKeep, a_missing_file_reads_as_the_fresh_state_and_reading_writes_nothing) {
  const Prefs p = asset_keep::load();
  EXPECT_FALSE(p.damaged);
  EXPECT_TRUE(p.auto_mine);
  EXPECT_FALSE(p.migrated);
  EXPECT_TRUE(p.decisions.empty());
  // Not even the app folder is made by a read.
  EXPECT_FALSE(fs::exists(app_));
}

TEST_F(AssetKeep, absent_fields_take_their_defaults) {
  // The version number is not checked on reading: 7 is accepted and the missing fields take their
  // defaults.
  write_file(file(), R"({"version": 7})");
  const Prefs p = asset_keep::load();
  EXPECT_FALSE(p.damaged);
  EXPECT_TRUE(p.auto_mine);
  EXPECT_FALSE(p.migrated);
  EXPECT_TRUE(p.decisions.empty());
}

TEST_F(AssetKeep, a_file_that_cannot_be_used_reads_as_damaged) {
  // A known field of the wrong type spoils the entire file, and so does a byte that is not UTF-8
  // under an unknown key. A bad entry inside decisions is handled more gently, as the next test
  // shows.
  for (const std::string& text : {std::string(""), std::string("[]"), std::string("{"), std::string("null"),
                                  std::string("\"keep\""), std::string(R"({"auto_mine": "yes"})"),
                                  std::string(R"({"migrated": 1})"), std::string(R"({"decisions": []})"),
                                  std::string(R"({"decisions": null})"), std::string("{\"x\": \"\xFF\"}")}) {
    SCOPED_TRACE(text);
    write_file(file(), text);
    expect_damaged(asset_keep::load());
  }
  // A folder is something that exists but cannot be read. Taking it for a missing file would give
  // the fresh state, which may be saved over it.
  fs::remove(file());
  fs::create_directories(file());
  expect_damaged(asset_keep::load());
  fs::remove(file());

  write_file(file(), "{}");
  // The hook answers in place of a file call: a negative errno makes the call fail, and nullopt
  // lets it go through. Faking the error works for root as well, whom file permissions would not
  // stop.
  TestOps refusing(
      [](long, const std::string& op, const fs::path&, std::string_view, int) -> std::optional<long> {
        if (op == "read") return -EACCES;
        return std::nullopt;
      });
  UsingOps using_ops(refusing);
  expect_damaged(asset_keep::load());
}

TEST_F(AssetKeep, bad_decision_entries_are_dropped_quietly_and_gone_after_the_next_save) {
  const std::string keep = cid_for(1);
  const std::string skip = cid_for(2);
  Json doc = {{"migrated", true}, {"decisions", Json::object()}};
  doc["decisions"][keep] = "keep";
  doc["decisions"][skip] = "skip";
  // From here on the entries are wrong one way each: the case of the word, "clear", which is a
  // request and not a stored decision, a value that is not text, 45 characters, 47 characters, and
  // a wrong prefix. The last puts a dash in place of character 31, 30 + 1 + 15 = 46, so its length
  // is right and just the character is not.
  doc["decisions"][cid_for(3)] = "Keep";
  doc["decisions"][cid_for(4)] = "clear";
  doc["decisions"][cid_for(5)] = true;
  doc["decisions"][cid_for(6).substr(0, 45)] = "keep";
  doc["decisions"][cid_for(7) + "7"] = "keep";
  doc["decisions"]["Qn" + cid_for(8).substr(2)] = "keep";
  doc["decisions"][cid_for(9).substr(0, 30) + "-" + cid_for(9).substr(31)] = "keep";
  write_file(file(), doc.dump());

  const Prefs p = asset_keep::load();
  EXPECT_FALSE(p.damaged);
  EXPECT_EQ(p.decisions, (std::map<std::string, Decision>{{keep, Decision::keep}, {skip, Decision::skip}}));

  // The switch already had this value, but the command saves all the same, and that save is what
  // removes the dropped entries from the file.
  const auto answer = run("asset_keep_auto_mine", {{"on", true}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(Json::parse(read_file(file()))["decisions"], decisions({{keep, "keep"}, {skip, "skip"}}));
}

// ---------------------------------------------------------------------------
// Writing

TEST_F(AssetKeep, the_file_is_written_pretty_in_its_key_order_with_mode_0600) {
  Prefs p;
  p.auto_mine = false;
  p.migrated = true;
  p.damaged = true;  // never written
  // Put in with the 'b' entry first, yet the file lists 'B' first: the map sorts by bytes, and
  // capitals come before small letters.
  p.decisions[cid_for(2, 'b')] = Decision::skip;
  p.decisions[cid_for(1, 'B')] = Decision::keep;
  store(p);
  EXPECT_EQ(read_file(file()),
            "{\n"
            "  \"version\": 1,\n"
            "  \"auto_mine\": false,\n"
            "  \"migrated\": true,\n"
            "  \"decisions\": {\n"
            "    \"" +
                cid_for(1, 'B') +
                "\": \"keep\",\n"
                "    \"" +
                cid_for(2, 'b') +
                "\": \"skip\"\n"
                "  }\n"
                "}");
  EXPECT_EQ(testing_support::mode_of(file()), 0600u);
  EXPECT_FALSE(fs::exists(app_ / "asset-keep.json.tmp"));
}

TEST_F(AssetKeep, a_save_flushes_the_temporary_before_it_replaces_the_file) {
  TestOps recording;
  UsingOps using_ops(recording);
  store(with({{cid_for(1), Decision::keep}}));
  const auto log = recording.log();
  // Gives the place of the first match, or the size of the log when there is none. The last
  // comparison therefore proves that sync_dir was logged, and through the chain the three steps
  // before it.
  const auto at = [&](const std::string& entry) {
    return std::find(log.begin(), log.end(), entry) - log.begin();
  };
  // Were the rename to come before the flush, a power cut could leave the final name on a file
  // whose contents never reached the disk. The folder is synced last so that the rename itself
  // lasts.
  ASSERT_LT(at("create asset-keep.json.tmp"), at("sync_file"));
  ASSERT_LT(at("sync_file"), at("rename asset-keep.json.tmp asset-keep.json"));
  ASSERT_LT(at("rename asset-keep.json.tmp asset-keep.json"), at("sync_dir app"));
  EXPECT_LT(at("sync_dir app"), static_cast<long>(log.size()));
}

TEST_F(AssetKeep, a_failed_save_names_the_system_error_and_leaves_the_old_file) {
  store(with({{cid_for(1), Decision::keep}}));
  const std::string before = read_file(file());
  // The steps up to and including the rename fail one at a time. Syncing the folder is not in the
  // list, because by then the new file has already taken the old one's place.
  for (const char* step : {"create", "write", "sync_file", "close", "rename"}) {
    SCOPED_TRACE(step);
    TestOps failing(
        [step](long, const std::string& op, const fs::path&, std::string_view, int) -> std::optional<long> {
          if (op == step) return -ENOSPC;
          return std::nullopt;
        });
    UsingOps using_ops(failing);
    const auto saved = asset_keep::save(with({{cid_for(2), Decision::skip}}));
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), kSaveFailed + file_ops::describe(ENOSPC));
    EXPECT_EQ(read_file(file()), before);
  }
  // Checked after the five failures, so a failed save also has to clear up its temporary.
  EXPECT_FALSE(fs::exists(app_ / "asset-keep.json.tmp"));
}

TEST_F(AssetKeep, the_first_save_makes_the_app_folder) {
  store(with({}));
  EXPECT_TRUE(fs::is_regular_file(file()));
}

// ---------------------------------------------------------------------------
// The take-over of the daemon's pins

TEST_F(AssetKeep, the_first_state_takes_the_daemons_well_formed_pins_over_as_keep) {
  const std::string a = cid_for(1);
  const std::string b = cid_for(2);
  // The list is out of order and holds a CID of another form, a cut one and a duplicate. Just the
  // two well-formed Qm names are left, in ascending order.
  pins_.answer(std::vector<std::string>{b, "bafybeigdyrzt5sfp7udm7hu76uh7y26nf3efuylqabf3oclgtqy55fbzdi", a,
                                        a.substr(0, 45), a});
  const auto answer = run("asset_keep_state");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->dump(), (Json{{"auto_mine", true},
                                  {"migrated", true},
                                  {"damaged", false},
                                  {"decisions", decisions({{a, "keep"}, {b, "keep"}})}})
                                .dump());
  const Json stored = Json::parse(read_file(file()));
  EXPECT_EQ(stored["version"], 1);
  EXPECT_EQ(stored["migrated"], true);
  EXPECT_EQ(stored["decisions"], decisions({{a, "keep"}, {b, "keep"}}));

  // Once migrated the daemon is not asked again.
  const int asked = pins_.asked();
  ASSERT_TRUE(run("asset_keep_state"));
  EXPECT_EQ(pins_.asked(), asked);
}

TEST_F(AssetKeep, a_pin_list_that_cannot_be_read_leaves_the_take_over_for_a_later_call) {
  // An unreachable daemon does not fail the state command. Nothing is saved and migrated stays
  // false; recording true here would mean that the pins are not asked for again.
  pins_.answer(fail("IPFS 파일창고가 꺼져 있습니다"));
  const auto first = run("asset_keep_state");
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ((*first)["migrated"], false);
  EXPECT_EQ((*first)["damaged"], false);
  EXPECT_FALSE(fs::exists(file()));

  pins_.answer(std::vector<std::string>{cid_for(1)});
  const auto second = run("asset_keep_state");
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ((*second)["migrated"], true);
  EXPECT_EQ((*second)["decisions"], decisions({{cid_for(1), "keep"}}));
}

TEST_F(AssetKeep, without_a_pin_list_the_take_over_waits) {
  // An empty function means that there is no source of pins, which is treated like a list that
  // cannot be read.
  asset_keep::use_pin_list({});
  const auto answer = run("asset_keep_state");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["migrated"], false);
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(AssetKeep, the_take_over_keeps_an_existing_skip) {
  const std::string skipped = cid_for(1);
  // The skip was decided by hand before the take-over, so it outranks the daemon's pin; the
  // undecided CID becomes keep.
  store(with({{skipped, Decision::skip}}, /*migrated=*/false));
  pins_.answer(std::vector<std::string>{skipped, cid_for(2)});
  const auto answer = run("asset_keep_state");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["decisions"], decisions({{skipped, "skip"}, {cid_for(2), "keep"}}));
}

TEST_F(AssetKeep, the_take_over_stops_at_twenty_thousand_decisions) {
  Prefs p;
  // 19,998 decisions leave room for two. cid_for(5) is decided already and takes no room, so z0
  // and z1 fill the map to 20,000 and z2 to z9 are left out. Migrated is set even so, which means
  // those eight are not tried again.
  for (std::size_t i = 0; i < 19'998; ++i)
    p.decisions[cid_for(i)] = Decision::skip;
  std::vector<std::string> pinned = {cid_for(5)};  // already decided
  for (std::size_t i = 0; i < 10; ++i)
    pinned.push_back(cid_for(i, 'z'));
  asset_keep::apply_migration(p, pinned);
  EXPECT_EQ(p.decisions.size(), 20'000u);
  EXPECT_TRUE(p.migrated);
  EXPECT_EQ(p.decisions.at(cid_for(5)), Decision::skip);
  EXPECT_EQ(p.decisions.at(cid_for(0, 'z')), Decision::keep);
  EXPECT_EQ(p.decisions.at(cid_for(1, 'z')), Decision::keep);
  EXPECT_FALSE(p.decisions.contains(cid_for(2, 'z')));
}

TEST_F(AssetKeep, two_take_overs_at_once_write_once) {
  pins_.answer(std::vector<std::string>{cid_for(1)});
  // Neither task gets the list before both have asked, so both come to the save having seen an
  // unmigrated state. The second has to look again and find the work done.
  pins_.hold_until(2);
  TestOps counting;
  UsingOps using_ops(counting);
  std::vector<rt::Task<Prefs>> both;
  both.push_back(asset_keep::ensure_migrated());
  both.push_back(asset_keep::ensure_migrated());
  const auto answers = rt::block(rt::when_all(std::move(both)));
  for (const auto& p : answers) {
    EXPECT_TRUE(p.migrated);
    EXPECT_EQ(p.decisions.size(), 1u);
  }
  const auto log = counting.log();
  // A save ends in one rename, so one rename in the log means one save.
  EXPECT_EQ(std::count(log.begin(), log.end(), "rename asset-keep.json.tmp asset-keep.json"), 1);
}

// ---------------------------------------------------------------------------
// Setting decisions

TEST_F(AssetKeep, decisions_come_back_in_ascending_order_whatever_the_request) {
  const std::string a = cid_for(1, 'a');
  const std::string b = cid_for(1, 'b');
  const std::string c = cid_for(1, 'c');
  // The malformed name is left out without an error and the other three are applied.
  const auto kept = run("asset_keep_set", {{"cids", {c, a, "not a cid", b}}, {"decision", "keep"}});
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ(testing_support::keys_in_order((*kept)["decisions"]), (std::vector<std::string>{a, b, c}));
  EXPECT_EQ(testing_support::keys_in_order(Json::parse(read_file(file()))["decisions"]),
            (std::vector<std::string>{a, b, c}));

  const auto changed = run("asset_keep_set", {{"cids", {b}}, {"decision", "skip"}});
  ASSERT_TRUE(changed) << changed.error();
  EXPECT_EQ((*changed)["decisions"], decisions({{a, "keep"}, {b, "skip"}, {c, "keep"}}));
  // Clearing a CID that has no decision is not an error.
  const auto cleared = run("asset_keep_set", {{"cids", {a, cid_for(9)}}, {"decision", "clear"}});
  ASSERT_TRUE(cleared) << cleared.error();
  EXPECT_EQ((*cleared)["decisions"], decisions({{b, "skip"}, {c, "keep"}}));
  EXPECT_EQ(testing_support::keys_in_order(*cleared),
            (std::vector<std::string>{"auto_mine", "migrated", "damaged", "decisions"}));
}

TEST_F(AssetKeep, set_refusals_come_in_their_order) {
  // One over the limit of 2,000. The names are malformed on purpose: the length of the request
  // counts, not what would be left after dropping bad names.
  const std::vector<std::string> malformed_2001(2'001, "bad");
  const struct {
    Json cids;
    const char* decision;
    const char* refusal;
  } cases[] = {
      {malformed_2001, "Keep", "알 수 없는 보관 설정입니다."},
      {Json::array(), "", "알 수 없는 보관 설정입니다."},
      {malformed_2001, "keep", "한 번에 바꿀 수 있는 개수를 넘었습니다."},
      {malformed_2001, "clear", "한 번에 바꿀 수 있는 개수를 넘었습니다."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.decision);
    const auto got = run("asset_keep_set", {{"cids", c.cids}, {"decision", c.decision}});
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), c.refusal);
  }
  // The count comes before the damage.
  write_file(file(), "[]");
  const auto got = run("asset_keep_set", {{"cids", malformed_2001}, {"decision", "keep"}});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "한 번에 바꿀 수 있는 개수를 넘었습니다.");
}

TEST_F(AssetKeep, two_thousand_malformed_cids_change_nothing_but_rewrite_the_file) {
  pins_.answer(fail("꺼져 있음"));
  const auto got =
      run("asset_keep_set", {{"cids", std::vector<std::string>(2'000, "Qm-")}, {"decision", "keep"}});
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ((*got)["decisions"], Json::object());
  EXPECT_EQ(Json::parse(read_file(file()))["migrated"], false);
}

TEST_F(AssetKeep, no_more_than_twenty_thousand_decisions_are_made) {
  Prefs p = with({});
  // 19,999 decisions leave room for one more.
  for (std::size_t i = 0; i < 19'999; ++i)
    p.decisions[cid_for(i)] = Decision::skip;
  store(p);
  const std::string full =
      "보관 설정이 너무 많아 더 적을 수 없어요. 안 쓰는 설정을 「안 정함」으로 되돌린 뒤 다시 해 주세요.";

  const std::string one = cid_for(1, 'n');
  const std::string two = cid_for(2, 'n');
  // A refused request is refused as a whole, so neither name is stored. The repeated name is
  // refused as well: new names are counted as they stand in the request, 19,999 + 2, although the
  // map would grow by just one.
  for (const Json& cids : {Json{one, two}, Json{one, one}}) {
    const auto refused = run("asset_keep_set", {{"cids", cids}, {"decision", "keep"}});
    ASSERT_FALSE(refused) << cids.dump();
    EXPECT_EQ(refused.error(), full);
  }
  // Changing a decided file adds nothing.
  const auto changed = run("asset_keep_set", {{"cids", {cid_for(7), cid_for(8), one}}, {"decision", "keep"}});
  ASSERT_TRUE(changed) << changed.error();
  EXPECT_EQ((*changed)["decisions"].size(), 20'000u);
  EXPECT_EQ((*changed)["decisions"][cid_for(7)], "keep");

  std::vector<std::string> many;
  // Odd numbers use the tag of the stored decisions and even ones a tag that is not stored. Of
  // 2,000 names 1,000 are found, and 20,000 - 1,000 leaves 19,000.
  for (std::size_t i = 0; i < 2'000; ++i)
    many.push_back(cid_for(i, i % 2 ? 'a' : 'x'));
  const auto cleared = run("asset_keep_set", {{"cids", many}, {"decision", "clear"}});
  ASSERT_TRUE(cleared) << cleared.error();
  EXPECT_EQ((*cleared)["decisions"].size(), 19'000u);
}

TEST_F(AssetKeep, keep_makes_the_pinning_try_a_file_again_and_skip_does_not) {
  // The missed marks live in the process and not in the temporary folder, so these CIDs have a tag
  // of their own and the one left marked is forgotten at the end.
  const std::string kept = cid_for(1, 'm');
  const std::string skipped = cid_for(2, 'm');
  peers::note_missed(kept);
  peers::note_missed(skipped);
  ASSERT_TRUE(run("asset_keep_set", {{"cids", {kept}}, {"decision", "keep"}}));
  ASSERT_TRUE(run("asset_keep_set", {{"cids", {skipped}}, {"decision", "skip"}}));
  EXPECT_FALSE(peers::recently_missed(kept));
  EXPECT_TRUE(peers::recently_missed(skipped));
  peers::forget_missed(skipped);
}

TEST_F(AssetKeep, a_command_whose_save_fails_answers_the_save_error_and_keeps_the_file) {
  store(with({{cid_for(1), Decision::keep}}));
  const std::string before = read_file(file());
  TestOps failing(
      [](long, const std::string& op, const fs::path&, std::string_view, int) -> std::optional<long> {
        // Failing at the rename is the latest point at which the old file is still in place: the
        // temporary has been written, yet the command must answer with the error and not with the
        // new state.
        if (op == "rename") return -EROFS;
        return std::nullopt;
      });
  UsingOps using_ops(failing);
  for (const auto& [name, args] :
       {std::pair<std::string, Json>{"asset_keep_set", {{"cids", {cid_for(2)}}, {"decision", "skip"}}},
        std::pair<std::string, Json>{"asset_keep_auto_mine", {{"on", false}}}}) {
    const auto got = run(name, args);
    ASSERT_FALSE(got) << name;
    EXPECT_EQ(got.error(), kSaveFailed + file_ops::describe(EROFS));
    EXPECT_EQ(read_file(file()), before);
  }
}

TEST_F(AssetKeep, a_save_that_throws_leaves_the_lock_free_for_the_next_call) {
  TestOps throwing(
      [](long, const std::string& op, const fs::path&, std::string_view, int) -> std::optional<long> {
        // An exception, unlike a returned errno, leaves the save without passing its normal error
        // path. The command layer turns it into the general failure sentence.
        if (op == "create") throw std::runtime_error("disk gone");
        return std::nullopt;
      });
  {
    UsingOps using_ops(throwing);
    const auto got = run("asset_keep_set", {{"cids", {cid_for(1)}}, {"decision", "keep"}});
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().starts_with(lib::kUnexpectedFailure)) << got.error();
  }
  // The inner block has put the real file calls back by now. A lock still held from the throwing
  // save would make this call hang.
  const auto next = run("asset_keep_set", {{"cids", {cid_for(1)}}, {"decision", "keep"}});
  ASSERT_TRUE(next) << next.error();
  EXPECT_EQ((*next)["decisions"], decisions({{cid_for(1), "keep"}}));
}

TEST_F(AssetKeep, sets_at_once_lose_no_decision) {
  store(with({}));
  std::vector<rt::Task<Result<Json>>> sets;
  // Each set loads the file, adds its CID and saves the whole state. If they overlapped, a later
  // save would write over decisions it had not seen, and the count below would be less than 24.
  for (std::size_t i = 0; i < 24; ++i)
    sets.push_back(asset_keep::asset_keep_set({cid_for(i, 'p')}, "keep"));
  for (const auto& answer : rt::block(rt::when_all(std::move(sets))))
    ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(asset_keep::load().decisions.size(), 24u);
}

TEST_F(AssetKeep, the_automatic_keeping_switch_is_stored) {
  // False comes first because true is the default: a switch that was not stored would fail in the
  // first pass already.
  for (const bool on : {false, true}) {
    const auto got = run("asset_keep_auto_mine", {{"on", on}});
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ((*got)["auto_mine"], on);
    EXPECT_EQ(Json::parse(read_file(file()))["auto_mine"], on);
  }
}

TEST_F(AssetKeep, wrongly_typed_arguments_are_refused_by_the_gate) {
  // Besides a missing argument these are near misses: a text for a boolean, a single CID for a
  // list, and a list with one number in it. They are stopped before the command body runs, so no
  // file appears.
  for (const auto& [name, args] : {std::pair<std::string, Json>{"asset_keep_auto_mine", {{"on", "true"}}},
                                   {"asset_keep_auto_mine", Json::object()},
                                   {"asset_keep_set", {{"cids", cid_for(1)}, {"decision", "keep"}}},
                                   {"asset_keep_set", {{"cids", {cid_for(1), 5}}, {"decision", "keep"}}},
                                   {"asset_keep_set", {{"cids", {cid_for(1)}}, {"decision", true}}}}) {
    const auto got = run(name, args);
    ASSERT_FALSE(got) << args.dump();
    EXPECT_TRUE(got.error().starts_with("invalid args `") || got.error().starts_with("command "))
        << got.error();
  }
  EXPECT_FALSE(fs::exists(file()));
}

// ---------------------------------------------------------------------------
// A damaged file

TEST_F(AssetKeep, a_damaged_file_is_reported_and_never_written_over) {
  // There are pins ready to be taken over and migrated reads as false. The state command must
  // still leave them, since storing the result would replace the damaged file.
  pins_.answer(std::vector<std::string>{cid_for(1)});
  for (const std::string& text : {std::string(""), std::string("[]"), std::string(R"({"auto_mine": "yes"})"),
                                  std::string(R"({"decisions": []})")}) {
    SCOPED_TRACE(text);
    write_file(file(), text);
    const auto state = run("asset_keep_state");
    ASSERT_TRUE(state) << state.error();
    EXPECT_EQ(
        state->dump(),
        (Json{{"auto_mine", true}, {"migrated", false}, {"damaged", true}, {"decisions", Json::object()}})
            .dump());
    // Clearing is refused like the others, although it would add nothing, because it too ends in a
    // save.
    for (const auto& [name, args] :
         {std::pair<std::string, Json>{"asset_keep_set", {{"cids", {cid_for(2)}}, {"decision", "keep"}}},
          std::pair<std::string, Json>{"asset_keep_set", {{"cids", {cid_for(2)}}, {"decision", "clear"}}},
          std::pair<std::string, Json>{"asset_keep_auto_mine", {{"on", false}}}}) {
      const auto got = run(name, args);
      ASSERT_FALSE(got) << name;
      EXPECT_EQ(got.error(), kDamagedSentence);
    }
    // The text is unchanged and nothing has been moved aside; moving the file is left to the
    // reset.
    EXPECT_EQ(read_file(file()), text);
    EXPECT_FALSE(fs::exists(aside()));
  }
}

// ---------------------------------------------------------------------------
// The reset

TEST_F(AssetKeep, a_reset_moves_a_damaged_file_aside_and_starts_afresh) {
  // The text is cut off in the middle of a list, so it cannot be parsed. The reset has to keep it
  // byte for byte under the .bad name for someone to look into.
  write_file(file(), "{\"decisions\": [");
  pins_.answer(std::vector<std::string>{cid_for(1)});
  const auto got = run("asset_keep_reset");
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->dump(), (Json{{"auto_mine", true},
                               {"migrated", true},
                               {"damaged", false},
                               {"decisions", decisions({{cid_for(1), "keep"}})}})
                             .dump());
  EXPECT_EQ(read_file(aside()), "{\"decisions\": [");
  EXPECT_FALSE(asset_keep::load().damaged);
  // Commands that a damaged file would refuse work again at once.
  ASSERT_TRUE(run("asset_keep_auto_mine", {{"on", false}}));
}

TEST_F(AssetKeep, a_reset_of_a_healthy_file_keeps_only_what_the_pins_restore) {
  // An older file is already aside. The reset replaces it, so the .bad name holds the state from
  // just before this reset.
  write_file(aside(), "older");
  store(with({{cid_for(1), Decision::skip}, {cid_for(2), Decision::keep}}));
  const std::string before = read_file(file());
  pins_.answer(std::vector<std::string>{cid_for(1), cid_for(3)});
  const auto got = run("asset_keep_reset");
  ASSERT_TRUE(got) << got.error();
  // The old decisions do not carry over. cid_for(1) was skip and comes back as keep because it is
  // pinned, cid_for(2) was keep and is gone because it is not, and cid_for(3) is new.
  EXPECT_EQ((*got)["decisions"], decisions({{cid_for(1), "keep"}, {cid_for(3), "keep"}}));
  EXPECT_EQ((*got)["migrated"], true);
  EXPECT_EQ(read_file(aside()), before);
}

TEST_F(AssetKeep, a_reset_whose_save_fails_leaves_the_file_as_it_was) {
  for (const std::string& text : {std::string("[]"), std::string(R"({"migrated": true, "decisions": {}})")}) {
    SCOPED_TRACE(text);
    write_file(file(), text);
    TestOps failing(
        [](long, const std::string& op, const fs::path& path, std::string_view, int) -> std::optional<long> {
          // The file name is checked so that just the new state's temporary fails; a file created
          // under another name would go through. Afterwards the old text is in place and nothing
          // is left aside, for a damaged and a healthy file alike.
          if (op == "create" && path.filename() == "asset-keep.json.tmp") return -ENOSPC;
          return std::nullopt;
        });
    UsingOps using_ops(failing);
    const auto got = run("asset_keep_reset");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), kSaveFailed + file_ops::describe(ENOSPC));
    EXPECT_EQ(read_file(file()), text);
    EXPECT_FALSE(fs::exists(aside()));
  }
}

TEST_F(AssetKeep, a_reset_without_a_file_starts_one) {
  // The daemon cannot be asked, yet the reset still writes a file. Migrated stays false in it, so
  // the take-over remains open for a later call.
  pins_.answer(fail("꺼져 있음"));
  const auto got = run("asset_keep_reset");
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ((*got)["migrated"], false);
  EXPECT_TRUE(fs::exists(file()));
  EXPECT_FALSE(fs::exists(aside()));
}

// ---------------------------------------------------------------------------
// Saves killed part way

// Runs the save in a child process killed (SIGKILL) at file call `at`, after
// writing half of that call's bytes when `tear` and the call is a write.
// Answers whether the save ran to its end before call `at` came.
bool save_killed_at(const Prefs& next, long at, bool tear) {
  // A killed process runs no destructors and no clearing up, which an injected error could not
  // show. The child has its own copy of the hooks, so the parent is untouched. It calls save
  // directly, because just the thread that forked exists in it.
  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    // The hook runs before the real call, so a kill at call 3 leaves calls 1 and 2 done. For a
    // torn write it first passes half of the bytes to the real system, past the hook; a single
    // byte cannot be halved.
    TestOps killing([at, tear](long number, const std::string& op, const fs::path&, std::string_view bytes,
                               int fd) -> std::optional<long> {
      if (number != at) return std::nullopt;
      if (tear && op == "write" && bytes.size() > 1)
        (void)file_ops::system().write(fd, bytes.substr(0, bytes.size() / 2));
      ::raise(SIGKILL);
      return std::nullopt;
    });
    asset_keep::use_file_ops(&killing);
    // The child leaves through _exit, which skips the exit handlers and does not flush output
    // buffers copied from the parent.
    const auto saved = asset_keep::save(next);
    ::_exit(saved ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // Exit code 0 means the save made fewer calls than `at`. Otherwise the child must have died by
  // SIGKILL; a save that ended with an error of its own trips the expectation.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "call " << at << ": " << status;
  return false;
}

TEST_F(AssetKeep, a_save_killed_at_any_call_leaves_the_old_file_or_the_new_one_whole) {
  Prefs old_state = with({{cid_for(1), Decision::keep}});
  Prefs next = with({{cid_for(2), Decision::skip}, {cid_for(3), Decision::keep}});
  // Switch and decisions both differ from the old state, so a mixture of the two could not equal
  // either text.
  next.auto_mine = false;
  const std::string old_text = asset_keep::render(old_state).dump(2);
  const std::string new_text = asset_keep::render(next).dump(2);
  for (const bool tear : {false, true}) {
    long at = 1;
    // The kill moves one call further each round until a save runs to its end, so the kills reach
    // each call the save makes without the test knowing how many there are. 50 is a stop against a
    // loop that does not end.
    for (; at < 50; ++at) {
      SCOPED_TRACE("call " + std::to_string(at) + (tear ? " torn" : ""));
      // Each round starts from an empty folder and the old state, so leftovers of the last kill do
      // not help or hinder this one.
      fs::remove_all(app_);
      store(old_state);
      const bool finished = save_killed_at(next, at, tear);
      const std::string now = read_file(file());
      EXPECT_TRUE(now == old_text || now == new_text) << now;
      EXPECT_FALSE(asset_keep::load().damaged);
      // What a cut save left behind does not stop the next one.
      ASSERT_TRUE(asset_keep::save(next));
      EXPECT_EQ(read_file(file()), new_text);
      if (finished) break;
    }
    // Were the save to finish in the first rounds, the hooks would not be in use and the test
    // would prove nothing.
    EXPECT_GT(at, 4) << "the save makes several calls";
    EXPECT_LT(at, 50);
  }
}

}  // namespace
}  // namespace asset_keep_test
