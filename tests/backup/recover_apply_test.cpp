// Swapping restored files into place: each item on its own, the replaced file
// always kept under a hidden name, nothing half-written whatever stops the
// process, the wallet only while the node is silent and its folder locked,
// and the delivered set and claims never losing a current mark.
#include "backup/recover_apply.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "backup/restore_files.h"
#include "backup/restore_lock.h"
#include "common/json.h"
#include "support/command.h"
#include "support/file_calls.h"
#include "support/killed_at.h"
#include "support/testing.h"
#include "raw_zip.h"
#include "small_tmpfs.h"

namespace recover_apply_test {
namespace {

namespace fs = std::filesystem;
using recover::restore_files::apply;
using testing_support::EnvGuard;
using testing_support::LoggingOps;
using testing_support::mode_of;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

struct Using {
  explicit Using(file_ops::Ops* ops) { recover::restore_lock::use_file_ops(ops); }
  ~Using() { recover::restore_lock::use_file_ops(nullptr); }
};

std::vector<std::string> hidden_in(const fs::path& dir, const std::string& lead) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().starts_with(lead)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

ino_t inode_of(const fs::path& path) {
  struct ::stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

class Apply : public testing::Test {
 protected:
  fs::path app() const { return root.path() / "app"; }
  fs::path node() const { return root.path() / "node"; }
  fs::path backup() const { return root.path() / "backup"; }
  void SetUp() override {
    fs::create_directories(app());
    fs::create_directories(node());
    fs::create_directories(backup());
  }
  Json run(const std::vector<std::string>& keys, bool node_answered = false) {
    return apply(backup(), app(), node(), keys, node_answered);
  }
  TempDir root;
};

TEST_F(Apply, RestoresOverACurrentFileAndKeepsIt) {
  write_file(backup() / "shop.json", R"({"name":"from backup"})");
  write_file(backup() / "shopkey.json", R"({"k":1})");
  write_file(app() / "shop.json", R"({"name":"current"})");
  const Json answer = run({"shop"});
  ASSERT_EQ(answer["done"].size(), 2u) << answer.dump();
  EXPECT_EQ(testing_support::keys_in_order(answer),
            (std::vector<std::string>{"ok", "done", "failed", "restart_app", "status", "note"}));
  EXPECT_EQ(answer["ok"], true);
  EXPECT_EQ(answer["status"], "complete");
  EXPECT_EQ(answer["restart_app"], true);
  EXPECT_EQ(answer["note"], "앱을 다시 켜면 되돌린 내용이 보입니다.");
  EXPECT_EQ(read_file(app() / "shop.json"), R"({"name":"from backup"})");
  const Json& shop = answer["done"][0];
  EXPECT_EQ(shop["what"], "가게");
  EXPECT_EQ(shop["note"], "");
  const fs::path kept = shop["previous"].get<std::string>();
  EXPECT_EQ(kept.parent_path(), fs::canonical(app()));
  EXPECT_TRUE(kept.filename().string().starts_with(".shop.json.restore-stage-" + std::to_string(::getpid()) + "-"));
  EXPECT_EQ(read_file(kept), R"({"name":"current"})");
  EXPECT_EQ(mode_of(kept), 0600u);
  const auto before = hidden_in(app(), ".shop.json.before-restore-");
  ASSERT_EQ(before.size(), 1u);
  EXPECT_EQ(read_file(app() / before[0]), R"({"name":"current"})");
  // A file that did not exist: no previous, nothing hidden left.
  EXPECT_EQ(answer["done"][1]["what"], "가게 간판 열쇠");
  EXPECT_TRUE(answer["done"][1]["previous"].is_null());
  EXPECT_TRUE(hidden_in(app(), ".shopkey.json.").empty());
  EXPECT_EQ(read_file(app() / "shopkey.json"), R"({"k":1})");
}

TEST_F(Apply, AnswersEachItemOnItsOwnInTableOrder) {
  write_file(backup() / "shop.json", "{}");
  write_file(backup() / "fills.json", "{}");
  // No shopkey.json or create_history.json in the backup: no entry at all.
  const Json answer = run({"fills", "passes", "shop", "shop", "create", "nonsense"});
  ASSERT_EQ(answer["done"].size(), 2u) << answer.dump();
  EXPECT_EQ(answer["done"][0]["what"], "가게");
  EXPECT_EQ(answer["done"][1]["what"], "발송 기록");
  ASSERT_EQ(answer["failed"].size(), 1u);
  const Json& passes = answer["failed"][0];
  EXPECT_EQ(passes["what"], "회원");
  EXPECT_EQ(passes["why"], std::strerror(ENOENT));
  EXPECT_TRUE(passes["previous"].is_null());
  EXPECT_EQ(passes["changed"], false);
  EXPECT_EQ(answer["status"], "partial");
  EXPECT_EQ(answer["note"], "일부만 되돌렸습니다. 실패한 항목과 이전 파일 위치를 확인해 주세요.");

  const Json none = run({});
  EXPECT_EQ(none, Json::parse(R"({"ok":false,"done":[],"failed":[],"restart_app":false,"status":"failed",
    "note":"되돌린 항목이 없습니다. 실패한 항목을 확인하고 다시 시도해 주세요."})"));
}

TEST_F(Apply, RefusesBadSourcesAndTargetsWithoutTouchingTheCurrentFile) {
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string key;
    std::string why;
  };
  const std::vector<Case> cases = {
      {"not JSON", [&] { write_file(backup() / "shop.json", "{not json"); }, "shop",
       "백업 문서가 올바른 JSON이 아닙니다. 다른 백업을 골라 주세요."},
      {"empty", [&] { write_file(backup() / "fills.json", ""); }, "fills",
       "백업 파일이 비어 있습니다. 다른 백업을 골라 주세요."},
      {"linked target",
       [&] {
         write_file(backup() / "passes.json", "[]");
         write_file(root.path() / "real.json", "[1]");
         fs::create_symlink(root.path() / "real.json", app() / "passes.json");
       },
       "passes", "일반 파일만 되돌릴 수 있습니다. 다른 백업을 골라 주세요."},
      {"deeply nested", [&] { write_file(backup() / "sweep.json", std::string(100000, '[')); }, "sweep",
       "백업 문서가 올바른 JSON이 아닙니다. 다른 백업을 골라 주세요."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(app());
    fs::create_directories(app());
    write_file(app() / "shop.json", "current");
    c.arrange();
    const Json answer = run({c.key});
    ASSERT_EQ(answer["failed"].size(), 1u) << answer.dump();
    EXPECT_EQ(answer["failed"][0]["why"], c.why);
    EXPECT_EQ(answer["failed"][0]["changed"], false);
    EXPECT_EQ(answer["status"], "failed");
    EXPECT_EQ(read_file(app() / "shop.json"), "current");
    EXPECT_TRUE(hidden_in(app(), ".").empty());
    if (c.name == "linked target") {
      EXPECT_EQ(read_file(root.path() / "real.json"), "[1]");
    }
  }
}

TEST_F(Apply, TheDataFolderItselfIsNoBackup) {
  write_file(app() / "shop.json", "{}");
  const Json answer = apply(app(), app(), node(), {"shop"}, false);
  ASSERT_EQ(answer["failed"].size(), 1u);
  EXPECT_EQ(answer["failed"][0]["why"], "백업과 현재 파일이 같습니다. 다른 백업을 골라 주세요.");
}

TEST_F(Apply, ACurrentFileRewrittenBeforeTheSwitchIsLeftAlone) {
  write_file(backup() / "shop.json", R"({"v":"backup"})");
  write_file(app() / "shop.json", R"({"v":"current"})");
  int syncs_after_keep = -1;
  LoggingOps meddling([&](long, const std::string& op, const fs::path& path, std::string_view,
                          int) -> std::optional<long> {
    if (op == "create" && path.filename().string().starts_with(".shop.json.before-restore-")) syncs_after_keep = 0;
    // The keep copy's flush, then the folder's: the owner's editor saves now.
    if (op == "sync_file" && syncs_after_keep >= 0 && ++syncs_after_keep == 2)
      testing_support::write_file(app() / "shop.json", R"({"v":"edited"})");
    return std::nullopt;
  });
  Using use(&meddling);
  const Json answer = run({"shop"});
  ASSERT_EQ(answer["failed"].size(), 1u) << answer.dump();
  const Json& shop = answer["failed"][0];
  EXPECT_EQ(shop["why"], "현재 파일이 복원 중 바뀌었습니다. 작업을 끝낸 뒤 다시 시도해 주세요.");
  EXPECT_EQ(shop["changed"], false);
  ASSERT_TRUE(shop["previous"].is_string());
  EXPECT_TRUE(fs::path(shop["previous"].get<std::string>()).filename().string().starts_with(".shop.json.before-restore-"));
  EXPECT_EQ(read_file(app() / "shop.json"), R"({"v":"edited"})");
  EXPECT_TRUE(hidden_in(app(), ".shop.json.restore-stage-").empty());
}

// Each row goes in as soon as its own file is ready: the shop's switch held
// back until the member book's has been made does not hold the member book
// up, and the answer still lists the rows in their order.
TEST_F(Apply, ARowHeldUpHoldsUpNoneAfterItAndTheAnswerKeepsTheRowOrder) {
  write_file(backup() / "shop.json", R"({"v":"backup"})");
  write_file(app() / "shop.json", R"({"v":"current"})");
  write_file(backup() / "passes.json", R"(["backup"])");
  write_file(app() / "passes.json", R"(["current"])");
  std::mutex lock;
  std::condition_variable switched;
  bool passes_switched = false;
  bool shop_waited_for_it = false;
  LoggingOps holding([&](long, const std::string& op, const fs::path& path, std::string_view,
                         int) -> std::optional<long> {
    if (op != "exchange") return std::nullopt;
    std::unique_lock hold(lock);
    if (path.filename() == "passes.json") {
      passes_switched = true;
      switched.notify_all();
    } else if (path.filename() == "shop.json") {
      // Generous: a row order that held the member book back behind the
      // shop fails here, once, instead of waiting for ever.
      shop_waited_for_it = switched.wait_for(hold, std::chrono::seconds(30), [&] { return passes_switched; });
    }
    return std::nullopt;
  });
  Using use(&holding);
  const Json answer = run({"passes", "shop"});
  EXPECT_TRUE(shop_waited_for_it);
  ASSERT_EQ(answer["done"].size(), 2u) << answer.dump();
  EXPECT_EQ(answer["done"][0]["what"], "가게");
  EXPECT_EQ(answer["done"][1]["what"], "회원");
  EXPECT_EQ(answer["status"], "complete");
  EXPECT_EQ(read_file(app() / "shop.json"), R"({"v":"backup"})");
  EXPECT_EQ(read_file(app() / "passes.json"), R"(["backup"])");
}

TEST_F(Apply, AFileSystemWithoutExchangeIsRefusedBeforeAnyChange) {
  write_file(backup() / "shop.json", R"({"v":"backup"})");
  write_file(app() / "shop.json", R"({"v":"current"})");
  LoggingOps fat([](long, const std::string& op, const fs::path&, std::string_view, int) -> std::optional<long> {
    if (op == "exchange") return -EINVAL;
    return std::nullopt;
  });
  Using use(&fat);
  const Json answer = run({"shop"});
  ASSERT_EQ(answer["failed"].size(), 1u) << answer.dump();
  EXPECT_TRUE(answer["failed"][0]["why"].get<std::string>().starts_with(
      "이 저장 장치는 파일을 한 번에 맞바꿀 수 없어 바꾸지 않았습니다."));
  EXPECT_EQ(answer["failed"][0]["changed"], false);
  EXPECT_EQ(answer["restart_app"], false);
  EXPECT_EQ(read_file(app() / "shop.json"), R"({"v":"current"})");
  EXPECT_TRUE(hidden_in(app(), ".shop.json.restore-stage-").empty());
}

TEST_F(Apply, TheWalletOnlyWhileTheNodeIsSilentAndItsFolderLocked) {
  write_file(backup() / "wallet.dat", "backup wallet");
  write_file(backup() / "shop.json", "{}");
  write_file(node() / "wallet.dat", "current wallet");
  const Json busy = run({"wallet", "shop"}, true);
  ASSERT_EQ(busy["failed"].size(), 1u);
  EXPECT_EQ(busy["failed"][0]["what"], "지갑");
  EXPECT_EQ(busy["failed"][0]["why"], "노드가 응답하고 있습니다. 노드를 완전히 종료한 뒤 다시 시도해 주세요.");
  EXPECT_EQ(busy["done"][0]["what"], "가게");
  EXPECT_EQ(busy["ok"], false);
  EXPECT_EQ(busy["status"], "partial");
  EXPECT_EQ(busy["restart_app"], true);
  EXPECT_EQ(read_file(node() / "wallet.dat"), "current wallet");

  // The node's folder lock is held for the whole swap.
  bool locked_during_swap = false;
  LoggingOps watching([&](long, const std::string& op, const fs::path&, std::string_view,
                          int) -> std::optional<long> {
    if (op == "exchange") locked_during_swap = !recover::datadir_free(node());
    return std::nullopt;
  });
  {
    Using use(&watching);
    const Json silent = run({"wallet"}, false);
    ASSERT_EQ(silent["done"].size(), 1u) << silent.dump();
    EXPECT_EQ(silent["done"][0]["note"], "노드를 켜면 적용됩니다. 지갑의 유효성은 노드가 확인합니다.");
    EXPECT_EQ(read_file(silent["done"][0]["previous"].get<std::string>()), "current wallet");
  }
  EXPECT_TRUE(locked_during_swap);
  EXPECT_EQ(read_file(node() / "wallet.dat"), "backup wallet");
  EXPECT_TRUE(recover::datadir_free(node()));
}

TEST_F(Apply, TheDeliveredSetAndTheClaimsKeepEveryCurrentMark) {
  write_file(backup() / "fills.json", R"({"a":20,"c":10})");
  write_file(app() / "fills.json", R"({"a":25,"b":30})");
  write_file(backup() / "orders.json",
             R"({"orders":[{"address":"x1","id":"o1","deliver_to":"r1"},{"address":"x2","id":"old","deliver_to":"r"}]})");
  write_file(app() / "orders.json", R"({"orders":[{"address":"x2","id":"o2","deliver_to":"r2"},
    {"address":"x3","id":"o3","deliver_to":"r3"}]})");
  const Json answer = run({"fills", "orders"});
  ASSERT_EQ(answer["done"].size(), 2u) << answer.dump();
  EXPECT_EQ(nlohmann::json::parse(read_file(app() / "fills.json")), nlohmann::json::parse(R"({"a":25,"b":30,"c":10})"));
  const Json orders = Json::parse(read_file(app() / "orders.json"))["orders"];
  std::map<std::string, std::string> by_address;
  for (const auto& o : orders) by_address[o["address"]] = o["id"];
  EXPECT_EQ(by_address, (std::map<std::string, std::string>{{"x1", "o1"}, {"x2", "o2"}, {"x3", "o3"}}));
  // The old files are kept as always.
  EXPECT_EQ(read_file(answer["done"][0]["previous"].get<std::string>()), R"({"orders":[{"address":"x2","id":"o2","deliver_to":"r2"},
    {"address":"x3","id":"o3","deliver_to":"r3"}]})");
  EXPECT_TRUE(hidden_in(app(), ".fills.json.restore-merge-").empty());
}

// The merged claims, byte for byte: the backup's entries in their order with
// its other fields around the list, the first of an address twice in the
// backup taking the current claim, entries without an address kept, current
// claims without one dropped, the last of a current address twice winning,
// new addresses after the backup's; numbers and escapes as the writer writes
// them, two spaces deep.
TEST_F(Apply, TheMergedClaimsAreTheBackupsListWithTheCurrentClaimsWrittenIn) {
  write_file(backup() / "orders.json",
             R"({"version":1,"orders":[{"address":"x1","id":"old1"},{"address":"x2","id":"old2"},)"
             R"({"id":"no address","price":1.50},7,{"address":"x1","id":"second x1"},{"address":"x4","id":"kept \/ \u00e9"}],)"
             R"("note":"after"})");
  write_file(app() / "orders.json",
             R"({"orders":[{"address":"x2","id":"new2a"},{"address":"x5","id":"new5","to":[1,{"a":null}]},)"
             R"({"id":"dropped"},{"address":"x1","id":"new1"},{"address":"x2","id":"new2b"},"text"]})");
  const Json answer = run({"orders"});
  ASSERT_EQ(answer["done"].size(), 1u) << answer.dump();
  EXPECT_EQ(read_file(app() / "orders.json"), R"({
  "version": 1,
  "orders": [
    {
      "address": "x1",
      "id": "new1"
    },
    {
      "address": "x2",
      "id": "new2b"
    },
    {
      "id": "no address",
      "price": 1.5
    },
    7,
    {
      "address": "x1",
      "id": "second x1"
    },
    {
      "address": "x4",
      "id": "kept / é"
    },
    {
      "address": "x5",
      "id": "new5",
      "to": [
        1,
        {
          "a": null
        }
      ]
    }
  ],
  "note": "after"
})");
}

// More shapes of the claims, byte for byte: the backup's other members
// around the list whatever they hold (a name given twice keeps its first
// place and its last value, the list's own name too), lists inside the list,
// an empty merged list, and a list that is no list going in as it is.
TEST_F(Apply, TheMergedClaimsKeepTheBackupsDocumentAroundTheList) {
  const std::string current = R"({"orders":[{"address":"x3","id":"C"},{"address":"x9","id":"new"}]})";
  const struct {
    const char* backup;
    const char* current;
    const char* merged;
  } cases[] = {
      {R"({"meta":{"tags":[],"n":{}},"v":1,"orders":[[1,[2]],{"address":"x3","id":"c"}],"v":[2,{"k":"\u0001"}]})",
       nullptr, R"({
  "meta": {
    "tags": [],
    "n": {}
  },
  "v": [
    2,
    {
      "k": "\u0001"
    }
  ],
  "orders": [
    [
      1,
      [
        2
      ]
    ],
    {
      "address": "x3",
      "id": "C"
    },
    {
      "address": "x9",
      "id": "new"
    }
  ]
})"},
      {R"({"orders":[{"address":"x1","id":"a"}],"meta":{},"orders":[{"address":"x2","id":"b"},{"address":"x3","id":"c"}]})",
       nullptr, R"({
  "orders": [
    {
      "address": "x2",
      "id": "b"
    },
    {
      "address": "x3",
      "id": "C"
    },
    {
      "address": "x9",
      "id": "new"
    }
  ],
  "meta": {}
})"},
      {R"({"orders":[]})", R"({"orders":[{"id":"no address"}]})", "{\n  \"orders\": []\n}"},
      {R"({"orders":{"address":"x3"}})", nullptr, R"({"orders":{"address":"x3"}})"},
      {R"({"orders":[{"address":"x3","id":"c"}]})", R"({"orders":{}})", R"({"orders":[{"address":"x3","id":"c"}]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.backup);
    write_file(backup() / "orders.json", c.backup);
    write_file(app() / "orders.json", c.current ? c.current : current);
    const Json answer = run({"orders"});
    ASSERT_EQ(answer["done"].size(), 1u) << answer.dump();
    EXPECT_EQ(read_file(app() / "orders.json"), c.merged);
  }
}

// A list long enough to be set in parts reads as one document, byte for
// byte as the writer sets it whole.
TEST_F(Apply, ALongMergedClaimsListIsSetAsOneDocument) {
  Json backup_doc = Json::parse(R"({"version":2,"orders":[]})");
  Json current_doc = Json::parse(R"({"orders":[]})");
  Json expected = backup_doc;
  for (int i = 0; i < 10001; ++i) {
    const std::string address = "a" + std::to_string(i);
    backup_doc["orders"].push_back({{"address", address}, {"id", "b" + std::to_string(i)}, {"n", i}});
    if (i % 7 == 0) {
      current_doc["orders"].push_back({{"address", address}, {"id", "c" + std::to_string(i)}});
      expected["orders"].push_back(current_doc["orders"].back());
    } else {
      expected["orders"].push_back(backup_doc["orders"].back());
    }
  }
  for (const char* fresh : {"n1", "n2", "n3"}) {
    current_doc["orders"].push_back({{"address", fresh}, {"id", fresh}});
    expected["orders"].push_back(current_doc["orders"].back());
  }
  write_file(backup() / "orders.json", backup_doc.dump());
  write_file(app() / "orders.json", current_doc.dump());
  const Json answer = run({"orders"});
  ASSERT_EQ(answer["done"].size(), 1u) << answer.dump();
  EXPECT_EQ(read_file(app() / "orders.json"), expected.dump(2));
}

// Whatever order and repeats the two lists hold, the merged list is the
// backup's entries in their order, the first entry of an address the current
// file also claims taking the current file's last claim for it, then the
// current claims of the other addresses in the order they first appear.
TEST_F(Apply, TheMergedClaimsFollowTheRuleWhateverOrderAndRepeatsTheListsHold) {
  std::mt19937 random(20261229);
  auto pick = [&random](int below) { return static_cast<int>(random() % static_cast<unsigned>(below)); };
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    Json backup_doc = {{"orders", Json::array()}};
    Json current_doc = {{"orders", Json::array()}};
    const int n = pick(9);
    for (int i = 0; i < n; ++i) {
      Json entry = {{"id", "b" + std::to_string(i)}};
      if (pick(6) != 0) entry["address"] = "R" + std::to_string(pick(6));
      backup_doc["orders"].push_back(entry);
    }
    // The current list mostly follows the backup's, with claims added,
    // repeated and left out.
    int made = 0;
    for (const Json& b : backup_doc["orders"]) {
      if (pick(4) == 0) current_doc["orders"].push_back({{"address", "R" + std::to_string(pick(8))}, {"id", "c" + std::to_string(made++)}});
      if (pick(5) != 0 && b.contains("address"))
        current_doc["orders"].push_back({{"address", b["address"]}, {"id", "c" + std::to_string(made++)}});
      if (pick(6) == 0) current_doc["orders"].push_back({{"id", "c" + std::to_string(made++)}});
    }
    if (pick(2) == 0) current_doc["orders"].push_back({{"address", "R7"}, {"id", "c" + std::to_string(made++)}});

    // The rule, on whole documents.
    std::map<std::string, Json> last;
    std::vector<std::string> first_seen;
    for (const Json& c : current_doc["orders"]) {
      if (!c.contains("address")) continue;
      const std::string a = c["address"];
      if (!last.contains(a)) first_seen.push_back(a);
      last[a] = c;
    }
    Json expected = {{"orders", Json::array()}};
    std::set<std::string> taken;
    for (const Json& b : backup_doc["orders"]) {
      const std::string a = b.value("address", "");
      if (!a.empty() && last.contains(a) && taken.insert(a).second) expected["orders"].push_back(last[a]);
      else expected["orders"].push_back(b);
    }
    for (const std::string& a : first_seen)
      if (!taken.contains(a)) expected["orders"].push_back(last[a]);

    write_file(backup() / "orders.json", backup_doc.dump());
    write_file(app() / "orders.json", current_doc.dump(pick(2) ? 2 : -1));
    const Json answer = run({"orders"});
    ASSERT_EQ(answer["done"].size(), 1u) << answer.dump();
    ASSERT_EQ(read_file(app() / "orders.json"), expected.dump(2))
        << "backup " << backup_doc.dump() << "\ncurrent " << current_doc.dump();
    for (const auto& e : fs::directory_iterator(app()))
      if (e.path().filename() != "orders.json") fs::remove(e.path());
  }
}

TEST_F(Apply, HeldWritersWaitForTheSwapAndReadTheNewFile) {
  write_file(backup() / "orders.json", R"({"orders":[]})");
  std::vector<std::string> seen;
  const int id = recover::add_writer({[&] { seen.push_back("hold"); },
                                      [&] { seen.push_back("reload " + read_file(app() / "orders.json")); }});
  LoggingOps watching([&](long, const std::string& op, const fs::path&, std::string_view, int) -> std::optional<long> {
    if (op == "link" || op == "exchange") seen.push_back("swap");
    return std::nullopt;
  });
  {
    Using use(&watching);
    (void)run({"orders"});
  }
  recover::remove_writer(id);
  EXPECT_EQ(seen, (std::vector<std::string>{"hold", "swap", R"(reload {"orders":[]})"}));
  (void)run({});
  EXPECT_EQ(seen.size(), 3u);
}

// A power cut at each file call of a swap: the target holds the whole old
// file or the whole new one, and the old content is still on disk.
TEST_F(Apply, APowerCutAtAnyCallLeavesOldOrNewWhole) {
  const std::string old_bytes = "[\"" + std::string(100000, 'o') + "\"]";
  const std::string new_bytes = "[\"" + std::string(150000, 'n') + "\"]";
  for (const bool had_current : {true, false}) {
    bool finished = false;
    long at = 1;
    for (; !finished; ++at) {
      fs::remove_all(app());
      fs::create_directories(app());
      if (had_current) write_file(app() / "passes.json", old_bytes);
      write_file(backup() / "passes.json", new_bytes);
      finished = testing_support::killed_at(
          &recover::restore_lock::use_file_ops, [&] { (void)run({"passes"}); }, at, true);
      SCOPED_TRACE("call " + std::to_string(at) + (had_current ? " over a current file" : " to a new name"));
      const bool there = fs::exists(app() / "passes.json");
      const std::string now = read_file(app() / "passes.json");
      if (had_current) {
        ASSERT_TRUE(now == old_bytes || now == new_bytes);
        bool old_kept = false;
        for (const auto& e : fs::directory_iterator(app())) old_kept = old_kept || read_file(e.path()) == old_bytes;
        EXPECT_TRUE(old_kept);
      } else {
        ASSERT_TRUE(!there || now == new_bytes);
      }
      if (finished) {
        EXPECT_EQ(now, new_bytes);
      }
    }
    EXPECT_GT(at, 10);
  }
}

TEST_F(Apply, ABackupFileReplacedBeforeTheSwitchStopsTheItem) {
  write_file(backup() / "shop.json", R"({"v":"backup"})");
  write_file(app() / "shop.json", R"({"v":"current"})");
  LoggingOps swapping([&](long, const std::string& op, const fs::path& path, std::string_view,
                          int) -> std::optional<long> {
    if (op == "create" && path.filename().string().starts_with(".shop.json.before-restore-")) {
      fs::rename(backup() / "shop.json", backup() / "first.json");
      write_file(backup() / "shop.json", R"({"v":"other"})");
    }
    return std::nullopt;
  });
  Using use(&swapping);
  const Json answer = run({"shop"});
  ASSERT_EQ(answer["failed"].size(), 1u) << answer.dump();
  EXPECT_EQ(answer["failed"][0]["why"], "복원 중 원본이나 대상 폴더가 바뀌었습니다. 파일을 확인하고 다시 시도해 주세요.");
  EXPECT_EQ(answer["failed"][0]["changed"], false);
  EXPECT_EQ(read_file(app() / "shop.json"), R"({"v":"current"})");
}

TEST_F(Apply, AFullDiskLeavesTheCurrentFileAndNoStrayCopies) {
  const std::string old_bytes = "[\"" + std::string(60000, 'o') + "\"]";
  write_file(backup() / "tickets.json", "[\"" + std::string(60000, 'n') + "\"]");
  const int code = small_tmpfs::run_in(app(), "100k", [&] {
    write_file(app() / "tickets.json", old_bytes);
    const Json answer = run({"tickets"});
    if (answer["failed"].size() != 1 || answer["failed"][0]["changed"] != false) return 1;
    if (answer["failed"][0]["why"] != std::strerror(ENOSPC)) return 2;
    if (read_file(app() / "tickets.json") != old_bytes) return 3;
    for (const auto& e : fs::directory_iterator(app()))
      if (e.path().filename() != "tickets.json") return 4;
    return 0;
  });
  if (code == -1) GTEST_SKIP() << "this machine refuses user and mount namespaces";
  EXPECT_EQ(code, 0);
}

// The whole restore: admission, opening, the checks before changing
// anything, and the scratch folder's removal.
class RestoreApply : public testing::Test {
 protected:
  fs::path app() const { return root.path() / "app"; }
  fs::path scratch() const { return app() / "restore-open"; }
  void SetUp() override {
    fs::create_directories(app());
    write_file(app() / "shop.json", R"({"v":"current"})");
  }
  void TearDown() override { EXPECT_FALSE(recover::RESTORE_BUSY.load()); }
  TempDir root;
  EnvGuard home{"ZULTO_VEZAV_HOME", (root.path() / "app").string()};
};

TEST_F(RestoreApply, RestoresFromAnArchiveAndRemovesWhatItOpened) {
  const fs::path zip = root.path() / "backup.zip";
  raw_zip::write(zip, {raw_zip::Entry("data/shop.json", R"({"v":"backup"})")});
  auto answer = recover::restore_apply(zip, {"shop"}, "");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["status"], "complete") << answer->dump();
  EXPECT_FALSE(answer->contains("cleanup_warning"));
  EXPECT_EQ(read_file(app() / "shop.json"), R"({"v":"backup"})");
  EXPECT_FALSE(fs::exists(scratch()));
  // Nothing chosen: the backup is still opened, and its opened files removed.
  auto none = recover::restore_apply(zip, {}, "");
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ((*none)["status"], "failed");
  EXPECT_FALSE(fs::exists(scratch()));
}

// The files unpacked from an archive go in as they were written: over a
// current file (kept twice, as from a folder) or to a new name, the claims
// with no current file to merge with checked as JSON before they go in.
TEST_F(RestoreApply, AnArchivesFilesGoInWholeAndTheCurrentOnesAreKept) {
  const std::string passes = "[\"" + std::string(200000, 'p') + "\"]";
  const fs::path zip = root.path() / "backup.zip";
  raw_zip::write(zip, {raw_zip::Entry("data/shop.json", R"({"v":"backup"})"), raw_zip::Entry("passes.json", passes),
                       raw_zip::Entry("orders.json", R"({"orders":[]})")});
  auto answer = recover::restore_apply(zip, {"shop", "passes", "orders"}, "");
  ASSERT_TRUE(answer) << answer.error();
  ASSERT_EQ((*answer)["status"], "complete") << answer->dump();
  EXPECT_EQ(read_file(app() / "shop.json"), R"({"v":"backup"})");
  EXPECT_EQ(read_file(app() / "passes.json"), passes);
  EXPECT_EQ(read_file(app() / "orders.json"), R"({"orders":[]})");
  for (const char* file : {"shop.json", "passes.json", "orders.json"}) EXPECT_EQ(mode_of(app() / file), 0600u) << file;
  const Json& shop = (*answer)["done"][0];
  const fs::path kept = shop["previous"].get<std::string>();
  EXPECT_TRUE(kept.filename().string().starts_with(".shop.json.restore-stage-" + std::to_string(::getpid()) + "-"));
  EXPECT_EQ(read_file(kept), R"({"v":"current"})");
  EXPECT_EQ(mode_of(kept), 0600u);
  const auto before = hidden_in(app(), ".shop.json.before-restore-");
  ASSERT_EQ(before.size(), 1u);
  EXPECT_EQ(read_file(app() / before[0]), R"({"v":"current"})");
  EXPECT_TRUE((*answer)["done"][1]["previous"].is_null());
  EXPECT_TRUE((*answer)["done"][2]["previous"].is_null());
  EXPECT_TRUE(hidden_in(app(), ".passes.json.").empty());
  EXPECT_TRUE(hidden_in(app(), ".orders.json.").empty());
  EXPECT_FALSE(fs::exists(scratch()));
}

// A torn or too deep file of an archive is refused as from a folder, whether
// it was checked as it was unpacked or after (claims with nothing to merge).
TEST_F(RestoreApply, AnArchivesFileThatIsNoJsonIsRefusedAndChangesNothing) {
  const struct {
    const char* file;
    const char* key;
    std::string text;
  } cases[] = {
      {"shop.json", "shop", R"({"v":"bac)"},
      {"shop.json", "shop", std::string(513, '[') + std::string(513, ']')},
      {"passes.json", "passes", "[1] [2]"},
      // Refused at its first byte, with megabytes still to unpack after it.
      {"passes.json", "passes", "]" + std::string(3'000'000, ' ')},
      {"orders.json", "orders", R"({"orders":[)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + ": " + c.text.substr(0, 20));
    const fs::path zip = root.path() / "backup.zip";
    raw_zip::write(zip, {raw_zip::Entry(c.file, c.text)});
    auto answer = recover::restore_apply(zip, {c.key}, "");
    ASSERT_TRUE(answer) << answer.error();
    ASSERT_EQ((*answer)["failed"].size(), 1u) << answer->dump();
    EXPECT_EQ((*answer)["failed"][0]["why"], "백업 문서가 올바른 JSON이 아닙니다. 다른 백업을 골라 주세요.");
    EXPECT_EQ((*answer)["failed"][0]["changed"], false);
    EXPECT_EQ((*answer)["status"], "failed");
    EXPECT_EQ(read_file(app() / "shop.json"), R"({"v":"current"})");
    EXPECT_FALSE(fs::exists(app() / "passes.json"));
    EXPECT_FALSE(fs::exists(app() / "orders.json"));
    EXPECT_TRUE(hidden_in(app(), "." + std::string(c.file) + ".").empty());
    EXPECT_FALSE(fs::exists(scratch()));
  }
}

// A crash at any file call of a restore from an archive: the target holds
// the whole old file or the whole new one, and the old content is on disk.
TEST_F(RestoreApply, ACrashAtAnyCallOfAnArchiveRestoreLeavesOldOrNewWhole) {
  const std::string old_bytes = "[\"" + std::string(100000, 'o') + "\"]";
  const std::string new_bytes = "[\"" + std::string(150000, 'n') + "\"]";
  const fs::path zip = root.path() / "backup.zip";
  raw_zip::write(zip, {raw_zip::Entry("passes.json", new_bytes)});
  for (const bool had_current : {true, false}) {
    bool finished = false;
    long at = 1;
    for (; !finished; ++at) {
      fs::remove_all(app());
      fs::create_directories(app());
      if (had_current) write_file(app() / "passes.json", old_bytes);
      finished = testing_support::killed_at(
          &recover::restore_lock::use_file_ops, [&] { (void)recover::restore_apply(zip, {"passes"}, ""); }, at, true);
      SCOPED_TRACE("call " + std::to_string(at) + (had_current ? " over a current file" : " to a new name"));
      const std::string now = read_file(app() / "passes.json");
      if (had_current) {
        ASSERT_TRUE(now == old_bytes || now == new_bytes);
        bool old_kept = false;
        for (const auto& e : fs::directory_iterator(app()))
          old_kept = old_kept || (e.is_regular_file() && read_file(e.path()) == old_bytes);
        EXPECT_TRUE(old_kept);
      } else {
        ASSERT_TRUE(!fs::exists(app() / "passes.json") || now == new_bytes);
      }
      if (finished) {
        EXPECT_EQ(now, new_bytes);
      }
    }
    EXPECT_GT(at, 5);
  }
}

// A file replaced from an archive is kept as itself under a hidden second
// name, not copied; where the file system refuses second names it is copied
// as before. Either way both hidden names hold the old bytes.
TEST_F(RestoreApply, AnArchiveRestoreKeepsTheReplacedFileItselfOrACopyWhereNoLinkCanBeMade) {
  const std::string old_bytes = "[\"" + std::string(100000, 'o') + "\"]";
  const std::string new_bytes = "[\"" + std::string(150000, 'n') + "\"]";
  const fs::path zip = root.path() / "backup.zip";
  raw_zip::write(zip, {raw_zip::Entry("passes.json", new_bytes)});
  for (const bool links_refused : {false, true}) {
    SCOPED_TRACE(links_refused ? "links refused" : "links made");
    fs::remove_all(app());
    fs::create_directories(app());
    write_file(app() / "passes.json", old_bytes);
    const ino_t old_inode = inode_of(app() / "passes.json");
    LoggingOps fat([&](long, const std::string& op, const fs::path& path, std::string_view,
                       int) -> std::optional<long> {
      if (links_refused && op == "link" && path.filename().string().starts_with(".passes.json.before-restore-"))
        return -EPERM;
      return std::nullopt;
    });
    Using use(&fat);
    auto answer = recover::restore_apply(zip, {"passes"}, "");
    ASSERT_TRUE(answer) << answer.error();
    ASSERT_EQ((*answer)["status"], "complete") << answer->dump();
    EXPECT_EQ(read_file(app() / "passes.json"), new_bytes);
    const fs::path previous = (*answer)["done"][0]["previous"].get<std::string>();
    const auto before = hidden_in(app(), ".passes.json.before-restore-");
    ASSERT_EQ(before.size(), 1u);
    for (const fs::path& kept : {previous, app() / before[0]}) {
      EXPECT_EQ(read_file(kept), old_bytes) << kept;
      EXPECT_EQ(mode_of(kept), 0600u) << kept;
    }
    EXPECT_EQ(inode_of(previous), old_inode);
    EXPECT_EQ(inode_of(app() / before[0]) == old_inode, !links_refused);
  }
}

// A crash at any file call of an archive restore that replaces a moved file
// and a merged one, both kept by second names: each target holds its whole
// old or whole new content, the old bytes of each are still on disk, and a
// finished restore has them under the hidden name it kept them by.
TEST_F(RestoreApply, ACrashAtAnyCallWhileFilesAreKeptBySecondNamesLosesNoOldFile) {
  const std::string old_passes = "[\"" + std::string(100000, 'o') + "\"]";
  const std::string new_passes = "[\"" + std::string(150000, 'n') + "\"]";
  const std::string old_orders = R"({"orders":[{"address":"c","id":"current"}]})";
  const fs::path zip = root.path() / "backup.zip";
  raw_zip::write(zip, {raw_zip::Entry("passes.json", new_passes),
                       raw_zip::Entry("orders.json", R"({"orders":[{"address":"b","id":"backup"}]})")});
  auto merged = [](const std::string& text) {
    if (!Json::accept(text)) return false;
    const Json doc = Json::parse(text);
    std::set<std::string> ids;
    for (const auto& o : doc["orders"]) ids.insert(o["id"].get<std::string>());
    return ids == std::set<std::string>{"backup", "current"};
  };
  bool finished = false;
  long at = 1;
  for (; !finished; ++at) {
    fs::remove_all(app());
    fs::create_directories(app());
    write_file(app() / "passes.json", old_passes);
    write_file(app() / "orders.json", old_orders);
    finished = testing_support::killed_at(
        &recover::restore_lock::use_file_ops, [&] { (void)recover::restore_apply(zip, {"passes", "orders"}, ""); },
        at, true);
    SCOPED_TRACE("call " + std::to_string(at));
    const std::string passes = read_file(app() / "passes.json");
    const std::string orders = read_file(app() / "orders.json");
    ASSERT_TRUE(passes == old_passes || passes == new_passes);
    ASSERT_TRUE(orders == old_orders || merged(orders)) << orders;
    std::set<std::string> kept;
    for (const auto& e : fs::directory_iterator(app()))
      if (e.is_regular_file()) kept.insert(read_file(e.path()));
    EXPECT_TRUE(kept.contains(old_passes));
    EXPECT_TRUE(kept.contains(old_orders));
    if (finished) {
      EXPECT_EQ(passes, new_passes);
      EXPECT_TRUE(merged(orders));
      for (const auto& [file, old] : {std::pair{"passes.json", old_passes}, std::pair{"orders.json", old_orders}}) {
        const auto before = hidden_in(app(), "." + std::string(file) + ".before-restore-");
        ASSERT_EQ(before.size(), 1u) << file;
        EXPECT_EQ(read_file(app() / before[0]), old) << file;
      }
    }
  }
  EXPECT_GT(at, 10);
}

// The current claims are read while the backup is unpacked; a save that
// comes between (the node is asked after unpacking), by a rename or written
// into the file, is what the merge takes.
TEST_F(RestoreApply, AClaimSavedWhileTheBackupIsUnpackedIsMerged) {
  const fs::path zip = root.path() / "backup.zip";
  raw_zip::write(zip, {raw_zip::Entry("orders.json", R"({"orders":[{"address":"b","id":"backup"}]})")});
  const std::string saved = R"({"orders":[{"address":"c","id":"first"},{"address":"d","id":"saved"}]})";
  for (const bool in_place : {false, true}) {
    SCOPED_TRACE(in_place ? "written in place" : "saved by a rename");
    write_file(app() / "orders.json", R"({"orders":[{"address":"c","id":"first"}]})");
    auto answer = recover::restore_apply(zip, {"wallet", "orders"}, "", [&] {
      if (in_place) {
        write_file(app() / "orders.json", saved);
      } else {
        write_file(app() / "orders.json.new", saved);
        fs::rename(app() / "orders.json.new", app() / "orders.json");
      }
      return true;  // the wallet stays as it is; the claims go on
    });
    ASSERT_TRUE(answer) << answer.error();
    ASSERT_EQ((*answer)["done"].size(), 1u) << answer->dump();
    const Json doc = Json::parse(read_file(app() / "orders.json"));
    std::set<std::string> ids;
    for (const auto& o : doc["orders"]) ids.insert(o["id"].get<std::string>());
    EXPECT_EQ(ids, (std::set<std::string>{"backup", "first", "saved"}));
  }
}

// The backup's claims, read for their merge as they are unpacked, nest at
// most 512 deep as every restored file does: one level more and the claims
// are refused and the current ones stay.
TEST_F(RestoreApply, BackupClaimsNestedTooDeepAreRefusedWhenMerged) {
  const std::string current = R"({"orders":[{"address":"c","id":"current"}]})";
  for (const int nesting : {512, 513}) {
    SCOPED_TRACE(nesting);
    const std::string inner = std::string(nesting - 2, '[') + std::string(nesting - 2, ']');
    const fs::path zip = root.path() / "backup.zip";
    raw_zip::write(zip, {raw_zip::Entry("orders.json", R"({"orders":[)" + inner + "]}")});
    write_file(app() / "orders.json", current);
    auto answer = recover::restore_apply(zip, {"orders"}, "");
    ASSERT_TRUE(answer) << answer.error();
    if (nesting == 512) {
      ASSERT_EQ((*answer)["status"], "complete") << answer->dump();
      EXPECT_EQ(Json::parse(read_file(app() / "orders.json"))["orders"].size(), 2u);
    } else {
      ASSERT_EQ((*answer)["failed"].size(), 1u) << answer->dump();
      EXPECT_EQ((*answer)["failed"][0]["why"], "백업 문서가 올바른 JSON이 아닙니다. 다른 백업을 골라 주세요.");
      EXPECT_EQ(read_file(app() / "orders.json"), current);
    }
  }
}

// Merged claims that cannot be written (a full disk) fail their row and
// change nothing: the backup's claims going in unmerged would drop the
// current ones.
TEST_F(RestoreApply, MergedClaimsThatCannotBeWrittenFailTheirRowAndChangeNothing) {
  // Set with an indent, these claims run three times their compact bytes:
  // about 40 KB unpacked, 120 KB merged, on a disk of 100 KB.
  Json backup_doc = {{"orders", Json::array()}};
  for (int i = 0; i < 800; ++i)
    backup_doc["orders"].push_back(
        {{"address", "b" + std::to_string(i)}, {"id", i}, {"deliver_to", {{"a", {1, 2, 3}}}}});
  const std::string current = R"({"orders":[{"address":"c","id":"current"}]})";
  const fs::path zip = root.path() / "backup.zip";
  raw_zip::write(zip, {raw_zip::Entry("orders.json", backup_doc.dump())});
  const int code = small_tmpfs::run_in(app(), "100k", [&] {
    write_file(app() / "orders.json", current);
    auto answer = recover::restore_apply(zip, {"orders"}, "");
    if (!answer) return 1;
    if ((*answer)["failed"].size() != 1 || (*answer)["failed"][0]["changed"] != false) return 2;
    if ((*answer)["failed"][0]["why"] != std::strerror(ENOSPC)) return 3;
    if (read_file(app() / "orders.json") != current) return 4;
    for (const auto& e : fs::directory_iterator(app()))
      if (e.path().filename() != "orders.json" && e.path().filename() != ".sablewick-restore.lock") return 5;
    return 0;
  });
  if (code == -1) GTEST_SKIP() << "this machine refuses user and mount namespaces";
  EXPECT_EQ(code, 0);
}

TEST_F(RestoreApply, RefusesWhileAnotherRestoreRuns) {
  auto op = recover::RestoreOperation::begin();
  ASSERT_TRUE(op);
  auto answer = recover::restore_apply(root.path(), {"shop"}, "");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "다른 복원이 진행 중입니다. 끝난 뒤 다시 시도해 주세요.");
}

TEST_F(RestoreApply, AGenerationThatNoLongerMatchesItsRecordChangesNothing) {
  const fs::path gen = root.path() / "Sablewick-0000000000000001";
  write_file(gen / "shop.json", R"({"v":"backup"})");
  write_file(gen / "wallet.dat", "w");
  write_file(gen / ".backup-complete.json", R"({"version":1,"files":[{"name":"wallet.dat","size":1,
    "sha256":"0000000000000000000000000000000000000000000000000000000000000000"}]})");
  auto answer = recover::restore_apply(gen, {"shop"}, "");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(),
            "백업 내용이 완료 기록과 다릅니다. 현재 파일은 바꾸지 않았습니다. 다른 백업을 골라 주세요.");
  EXPECT_EQ(read_file(app() / "shop.json"), R"({"v":"current"})");
}

// What changes while the node is asked (the one wait of a restore) is caught
// before any file is touched.
TEST_F(RestoreApply, ChangesWhileTheNodeIsAskedStopTheRestore) {
  const fs::path zip = root.path() / "backup.zip";
  raw_zip::write(zip, {raw_zip::Entry("shop.json", R"({"v":"backup"})")});
  {
    auto answer = recover::restore_apply(zip, {"wallet", "shop"}, "", [&] {
      fs::rename(app() / ".sablewick-restore.lock", app() / "moved.lock");
      write_file(app() / ".sablewick-restore.lock", "");
      return false;
    });
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "복원 잠금 파일이 바뀌었습니다. 복원을 멈추고 앱을 다시 열어 주세요.");
    EXPECT_TRUE(fs::exists(scratch() / "shop.json"));  // left where it is
  }
  auto answer = recover::restore_apply(zip, {"wallet", "shop"}, "", [&] {
    ::setenv("ZULTO_VEZAV_HOME", (root.path() / "elsewhere").c_str(), 1);
    return false;
  });
  ::setenv("ZULTO_VEZAV_HOME", app().c_str(), 1);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "복원 중 대상 폴더 설정이 바뀌었습니다. 대상 폴더를 확인하고 다시 시도해 주세요.");
  EXPECT_EQ(read_file(app() / "shop.json"), R"({"v":"current"})");
  EXPECT_FALSE(fs::exists(scratch()));
}

TEST_F(RestoreApply, AScratchFolderThatCannotGoIsReported) {
  const fs::path zip = root.path() / "backup.zip";
  raw_zip::write(zip, {raw_zip::Entry("shop.json", R"({"v":"backup"})")});
  const int code = small_tmpfs::run_isolated([&] {
    // A mount point inside the opened folder cannot be removed.
    auto answer = recover::restore_apply(zip, {"wallet", "shop"}, "", [&] {
      fs::create_directory(scratch() / "busy");
      (void)small_tmpfs::mount_at(scratch() / "busy", "16k");
      return true;
    });
    if (!answer) return 1;
    if ((*answer)["status"] != "partial") return 2;
    if (!answer->contains("cleanup_warning")) return 3;
    if (!(*answer)["cleanup_warning"].get<std::string>().starts_with(
            "복원 임시 파일을 지우지 못했습니다. 이 컴퓨터를 안전하게 보관하고 다시 정리해 주세요: "))
      return 4;
    if (read_file(app() / "shop.json") != R"({"v":"backup"})") return 5;
    return 0;
  });
  if (code == -1) GTEST_SKIP() << "this machine refuses user and mount namespaces";
  EXPECT_EQ(code, 0);
}

TEST_F(RestoreApply, TheCommandTakesItsArgumentsAndRunsTheBody) {
  const fs::path zip = root.path() / "backup.zip";
  raw_zip::write(zip, {raw_zip::Entry("shop.json", R"({"v":"backup"})")});
  lib::Table table;
  recover::register_apply_commands(table);
  Json args = Json::object();
  args["folder"] = zip.string();
  args["keys"] = Json::array({"shop"});
  args["pass"] = nullptr;
  const auto answer = testing_support::command(table, "restore_apply", args);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["status"], "complete") << answer->dump();
  EXPECT_EQ(read_file(app() / "shop.json"), R"({"v":"backup"})");
}

// A backup file held open since it was checked is what is restored, whatever
// its path names by then.
TEST_F(RestoreApply, AnOpenedBackupIsRestoredEvenWhenItsPathIsSwapped) {
  const fs::path zip = root.path() / "backup.zip";
  raw_zip::write(zip, {raw_zip::Entry("shop.json", R"({"v":"checked"})")});
  auto opened = recover::restore_files::regular_file(zip);
  ASSERT_TRUE(opened);
  fs::rename(zip, root.path() / "aside.zip");
  raw_zip::write(zip, {raw_zip::Entry("shop.json", R"({"v":"swapped in"})")});
  auto answer = recover::restore_apply_opened(*opened, zip, {"shop"}, "");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(read_file(app() / "shop.json"), R"({"v":"checked"})");
}

}  // namespace
}  // namespace recover_apply_test
