/*
 * Follows the setup code from survey to advice to the written configuration. Survey tests read a
 * temporary /proc and /sys, disk tests measure sparse files in temporary folders, and advice tests
 * pass hand-made survey objects to advice_for. The apply tests run the registered command, which
 * writes vezav.conf first and then asks an IPFS API, played here by a small socket server on its
 * own thread. Folders and the API port reach the code through environment variables, so fixtures
 * set them before a command is dispatched.
 */
#include "host/setup.h"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app/setup_apply.h"
#include "host/platform.h"
#include "host_testing.h"
#include "mining/gpu.h"
#include "node/conf.h"
#include "shell/lib.h"
#include "shell/rt.h"
#include "support/testing.h"

namespace {

namespace fs = std::filesystem;
using host_testing::kGiB;
using host_testing::sparse_file;
using testing_support::EnvGuard;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// ---------------------------------------------------------------------------
// Pruning in the node configuration

TEST(SetupConf, only_a_plain_nonzero_prune_line_prunes) {
  // Blanks around the line, a carriage return and one plus sign are accepted; a blank before the
  // equals sign, a minus or a second plus is not. One valid line is enough, so the scan cannot
  // stop at the first prune key.
  struct Case {
    const char* conf;
    bool want;
  } cases[] = {
      {"prune=550\n", true},
      {"  prune=+550  \r\n", true},
      {"server=1\nprune=0\n", false},
      {"prune=\n", false},
      {"prune =550\n", false},
      {"prune=abc\nprune= -1\nprune=++5\n", false},
      {"#prune=550\n", false},
      {"prune=0\nprune=\nprune=2048", true},  // a later valid line still counts
      {"", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(setup::conf_prunes(c.conf), c.want) << c.conf;
}

// ---------------------------------------------------------------------------
// Machine survey, from a fixture /proc and /sys

class SetupMachine : public testing::Test {
 protected:
  TempDir root_;
  void SetUp() override { platform::set_root_for_tests(root_.path()); }
  void TearDown() override { platform::set_root_for_tests({}); }
  void put(const std::string& rel, const std::string& content) { write_file(root_ / rel, content); }
};

// Lists keys in iteration order. The order expected below is not alphabetical, so the comparison
// holds only while Json keeps insertion order.
std::vector<std::string> keys_of(const Json& obj) {
  std::vector<std::string> out;
  for (const auto& [k, v] : obj.items())
    out.push_back(k);
  return out;
}

TEST_F(SetupMachine, reports_the_machine_with_keys_in_order) {
  put("proc/meminfo", "MemTotal:       16777212 kB\nMemAvailable: 1 kB\n");  // 4 kB short of 16 GiB
  put("sys/class/dmi/id/product_name", "ThinkPad X1\n");
  put("sys/class/power_supply/BAT0/type", "Battery\n");
  const Json got = setup::inspect_machine();
  EXPECT_EQ(keys_of(got),
            (std::vector<std::string>{"model", "cores", "memory_gb", "free_disk_gb", "laptop", "gpu"}));
  EXPECT_EQ(got["model"], "ThinkPad X1");
  EXPECT_EQ(got["memory_gb"], 15);  // rounded down
  EXPECT_TRUE(got["laptop"].get<bool>());
  EXPECT_GE(got["cores"].get<std::uint64_t>(), 1u);
  EXPECT_TRUE(got["free_disk_gb"].is_number_unsigned());
  EXPECT_EQ(got["gpu"], mining::detect_gpu());
  EXPECT_TRUE(got["gpu"]["can_mine"].is_boolean());
}

TEST_F(SetupMachine, unreadable_sources_give_the_fallbacks) {
  const Json got = setup::inspect_machine();
  EXPECT_EQ(got["model"], "");
  // The survey replaces unknown memory with 8, while memory_gb below keeps it unknown.
  EXPECT_EQ(got["memory_gb"], 8);
  EXPECT_FALSE(got["laptop"].get<bool>());
  EXPECT_EQ(setup::memory_gb(), std::nullopt);
}

TEST_F(SetupMachine, a_laptop_model_name_counts_without_a_battery) {
  // No power_supply entry exists in this tree, so the flag can come only from the name. Each put
  // overwrites the previous name.
  for (const char* model : {"MacBookPro18,1", "Gaming Laptop 15"}) {
    put("sys/class/dmi/id/product_name", model);
    EXPECT_TRUE(setup::inspect_machine()["laptop"].get<bool>()) << model;
  }
  put("sys/class/dmi/id/product_name", "laptop stand");  // the test is case-sensitive
  EXPECT_FALSE(setup::inspect_machine()["laptop"].get<bool>());
}

// ---------------------------------------------------------------------------
// Disk-use report

class SetupDisk : public testing::Test {
 protected:
  TempDir app_;
  TempDir home_;
  TempDir node_;
  EnvGuard app_env_{"ZULTO_VEZAV_HOME", app_.path().string()};
  EnvGuard home_env_{"HOME", home_.path().string()};

  // The node folder is found through this file; its trailing newline must not end up in the path.
  void SetUp() override { write_file(app_ / "vezav-datadir.txt", node_.path().string() + "\n"); }
  // The file in the sub-folder supplies the last 10 bytes of blocks_gb GiB, and the chainstate
  // stays one byte short of the next GiB. So 40 and 7 give 47, not 48, whether sizes are rounded
  // down before or after adding. blocks_gb must be at least 1, or the unsigned subtraction wraps.
  void chain(std::uint64_t blocks_gb, std::uint64_t chainstate_gb) {
    // Split over a sub-folder: the walk must go below the first level.
    ASSERT_TRUE(sparse_file(node_ / "blocks/blk00000.dat", blocks_gb * kGiB - 10));
    ASSERT_TRUE(sparse_file(node_ / "blocks/index/000001.ldb", 10));
    ASSERT_TRUE(sparse_file(node_ / "chainstate/000002.ldb", chainstate_gb * kGiB + kGiB - 1));
  }
};

Json report(std::uint64_t chain, std::uint64_t ipfs, bool pruned, std::uint64_t reclaimable) {
  return Json{{"chain_gb", chain},
              {"ipfs_gb", ipfs},
              {"total_gb", chain + ipfs},
              {"pruned", pruned},
              {"reclaimable_gb", reclaimable}};
}

TEST_F(SetupDisk, measures_chain_and_ipfs_and_what_pruning_gives_back) {
  chain(40, 7);
  ASSERT_TRUE(sparse_file(home_ / ".ipfs/blocks/AB/x.data", 2 * kGiB + 5));
  // Blocks 40 + chainstate 7 = 47; pruning would leave 6, so 41 come back. The IPFS store of 2 GiB
  // + 5 bytes rounds down to 2.
  EXPECT_EQ(setup::disk_now().dump(), report(47, 2, false, 41).dump());
}

TEST_F(SetupDisk, a_pruned_node_has_nothing_to_give_back) {
  chain(40, 7);
  write_file(node_ / "vezav.conf", "server=1\nprune=550\n");
  EXPECT_EQ(setup::disk_now().dump(), report(47, 0, true, 0).dump());
}

TEST_F(SetupDisk, a_chain_under_six_gb_has_nothing_to_give_back) {
  chain(4, 1);
  // 5 - 6 must end at 0; in unsigned arithmetic it would wrap.
  EXPECT_EQ(setup::disk_now().dump(), report(5, 0, false, 0).dump());
}

TEST_F(SetupDisk, an_empty_node_folder_measures_zero) {
  EXPECT_EQ(setup::disk_now().dump(), report(0, 0, false, 0).dump());
}

TEST_F(SetupDisk, the_commands_answer_the_survey_and_the_report) {
  chain(40, 7);
  lib::Table table;
  setup::register_commands(table);
  auto machine = host_testing::dispatch(table, "inspect_machine", Json::object());
  ASSERT_TRUE(machine.has_value()) << machine.error();
  EXPECT_EQ(keys_of(*machine).size(), 6u);

  std::optional<lib::Answer> got;
  std::atomic<bool> done{false};
  // The answer may arrive on another thread. got is written before the atomic flag, so once done
  // reads true the test can read got without a lock.
  ASSERT_TRUE(table.dispatch(lib::Call{"main", "disk_now", Json::object(), lib::Responder([&](lib::Answer a) {
                                         got = std::move(a);
                                         done = true;
                                       })}));
  for (int i = 0; i < 500 && !done; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(done.load());
  ASSERT_TRUE(got->has_value()) << got->error();
  EXPECT_EQ(got->value().dump(), report(47, 0, false, 41).dump());
}

// ---------------------------------------------------------------------------
// Sizing advice

Json survey(bool laptop, Json free_gb, Json memory_gb, Json cores, bool can_mine) {
  // Free space, memory and processors arrive as Json, so cases can pass strings, negatives and
  // fractions as well as whole numbers.
  Json m = Json::object();
  m["model"] = laptop ? "MacBookAir10,1" : "Desktop";
  m["cores"] = std::move(cores);
  m["memory_gb"] = std::move(memory_gb);
  m["free_disk_gb"] = std::move(free_gb);
  m["laptop"] = laptop;
  m["gpu"] = Json{{"can_mine", can_mine}};
  return m;
}

const char* const kKeepsWorking =
    "주문 받기·자동 발송·회원권·메시지는 그대로 됩니다. 지갑이 자기 거래를 따로 갖고 있어서입니다.";
const char* const kOneLoss = "못 하게 되는 것은 하나입니다 — 12단어로 지갑을 되살릴 때 옛 거래를 찾지 못합니다.";
const char* const kOtherWork = "다른 일도 하는 컴퓨터라, 장부를 최근 것만 남깁니다. 약 5 GB 를 씁니다.";
const char* const kLaptopReason = "노트북이라 연결과 메모리를 낮췄습니다. 팬이 덜 돕니다.";

std::string little_room(int free) {
  return "빈 공간이 " + std::to_string(free) + " GB 뿐입니다. 장부 전체는 45 GB 이고 계속 늘어나서, 최근 것만 남깁니다.";
}

TEST(SetupAdvice, shop_only_desktop_with_room_keeps_the_whole_chain) {
  const Json machine = survey(false, 200, 16, 8, true);
  const Json got = setup::advice_for(machine, true);
  Json want = Json::object();
  want["machine"] = machine;
  want["shop_only"] = true;
  want["conf"] = Json{{"server", 1}, {"dbcache", 600}, {"maxconnections", 40}, {"maxmempool", 300}, {"prune", nullptr}};
  want["ipfs_profile"] = "default-networking";
  want["reasons"] = Json::array({"가게 전용이고 빈 공간이 200 GB 여유가 있어 장부를 전부 보관합니다."});
  want["disk_use_gb"] = 47;
  want["disk_free_after"] = 153;
  want["offer_mining"] = true;
  want["mining_note"] = "";
  want["irreversible"] = false;
  EXPECT_EQ(got.dump(), want.dump());
}

TEST(SetupAdvice, the_advice_follows_the_survey_and_the_answer) {
  const struct {
    const char* name;
    // Only non-negative whole numbers are read. In the fractions case 8.0 processors is treated
    // like an unreadable count, not as 8, so maxconnections drops to 16.
    Json machine;
    bool shop_only;
    // Null keeps the whole chain; 5000 appears when the computer is not shop-only or has less than
    // 90 GB free.
    Json prune;
    // Rises with memory: 200 at 7 GB, 300 from 8 to 15, 600 at 16. A laptop or a computer with
    // other work gets at most 450, so a 32 GB laptop has 450 and an 8 GB one 300.
    int dbcache;
    // Falls from 40 to 16 for a laptop, for other work, or with 4 processors or fewer; the profile
    // changes to lowpower on the same conditions.
    int maxconnections;
    // Depends on laptop or other work only: 4 processors still get 300.
    int maxmempool;
    const char* profile;
    std::vector<std::string> reasons;
    // Free space less 47 for the whole chain or 6 when pruned, and not below zero: 90 - 47 = 43,
    // 89 - 6 = 83, 3 - 6 gives 0.
    int free_after;
    bool offer_mining;
    // The laptop sentence takes precedence when the computer is both a laptop and used for other
    // work.
    std::string note;
  } cases[] = {
      {"89 GB free", survey(false, 89, 16, 8, false), true, 5000, 600, 40, 300, "default-networking",
       {little_room(89), kKeepsWorking, kOneLoss}, 83, false, ""},
      {"90 GB free", survey(false, 90, 16, 8, false), true, nullptr, 600, 40, 300, "default-networking",
       {"가게 전용이고 빈 공간이 90 GB 여유가 있어 장부를 전부 보관합니다."}, 43, false, ""},
      {"not shop only", survey(false, 1000, 16, 8, true), false, 5000, 450, 16, 100, "lowpower",
       {kOtherWork, kKeepsWorking, kOneLoss}, 994, false, "다른 일도 하는 컴퓨터라 채굴은 권하지 않습니다."},
      {"laptop", survey(true, 200, 32, 8, true), true, nullptr, 450, 16, 100, "lowpower",
       {"가게 전용이고 빈 공간이 200 GB 여유가 있어 장부를 전부 보관합니다.", kLaptopReason}, 153, false,
       "노트북이라 채굴은 권하지 않습니다. 기계가 느려지고 팬이 계속 돕니다."},
      {"laptop, other work", survey(true, 50, 8, 8, true), false, 5000, 300, 16, 100, "lowpower",
       {kOtherWork, kKeepsWorking, kOneLoss, kLaptopReason}, 44, false,
       "노트북이라 채굴은 권하지 않습니다. 기계가 느려지고 팬이 계속 돕니다."},
      {"4 processors", survey(false, 200, 16, 4, false), true, nullptr, 600, 16, 300, "lowpower",
       {"가게 전용이고 빈 공간이 200 GB 여유가 있어 장부를 전부 보관합니다."}, 153, false, ""},
      {"5 processors", survey(false, 200, 16, 5, false), true, nullptr, 600, 40, 300, "default-networking",
       {"가게 전용이고 빈 공간이 200 GB 여유가 있어 장부를 전부 보관합니다."}, 153, false, ""},
      {"7 GB memory", survey(false, 200, 7, 8, false), true, nullptr, 200, 40, 300, "default-networking",
       {"가게 전용이고 빈 공간이 200 GB 여유가 있어 장부를 전부 보관합니다."}, 153, false, ""},
      {"8 GB memory", survey(false, 200, 8, 8, false), true, nullptr, 300, 40, 300, "default-networking",
       {"가게 전용이고 빈 공간이 200 GB 여유가 있어 장부를 전부 보관합니다."}, 153, false, ""},
      {"15 GB memory", survey(false, 200, 15, 8, false), true, nullptr, 300, 40, 300, "default-networking",
       {"가게 전용이고 빈 공간이 200 GB 여유가 있어 장부를 전부 보관합니다."}, 153, false, ""},
      {"3 GB free", survey(false, 3, 16, 8, false), true, 5000, 600, 40, 300, "default-networking",
       {little_room(3), kKeepsWorking, kOneLoss}, 0, false, ""},
      // Unreadable values: 0 GB free, 8 GB memory, few processors.
      {"unreadable", survey(false, "200", -16, "8", false), true, 5000, 300, 16, 300, "lowpower",
       {little_room(0), kKeepsWorking, kOneLoss}, 0, false, ""},
      {"fractions", survey(false, 200.5, 16.5, 8.0, false), true, 5000, 300, 16, 300, "lowpower",
       {little_room(0), kKeepsWorking, kOneLoss}, 0, false, ""},
  };
  for (const auto& c : cases) {
    const Json got = setup::advice_for(c.machine, c.shop_only);
    EXPECT_EQ(got["conf"]["prune"], c.prune) << c.name;
    EXPECT_EQ(got["conf"]["dbcache"], c.dbcache) << c.name;
    EXPECT_EQ(got["conf"]["maxconnections"], c.maxconnections) << c.name;
    EXPECT_EQ(got["conf"]["maxmempool"], c.maxmempool) << c.name;
    EXPECT_EQ(got["ipfs_profile"], c.profile) << c.name;
    EXPECT_EQ(got["reasons"].get<std::vector<std::string>>(), c.reasons) << c.name;
    EXPECT_EQ(got["disk_use_gb"], c.prune.is_null() ? 47 : 6) << c.name;
    EXPECT_EQ(got["disk_free_after"], c.free_after) << c.name;
    EXPECT_EQ(got["offer_mining"], c.offer_mining) << c.name;
    EXPECT_EQ(got["mining_note"], c.note) << c.name;
    EXPECT_EQ(got["irreversible"], !c.prune.is_null()) << c.name;
  }
}

TEST_F(SetupMachine, recommend_setup_is_the_advice_for_other_work_too) {
  // 33554432 kB is exactly 32 GiB, and other work holds dbcache at 450.
  put("proc/meminfo", "MemTotal:       33554432 kB\n");
  lib::Table table;
  setup::register_commands(table);
  const auto plain = host_testing::dispatch(table, "recommend_setup", Json::object());
  const auto other = host_testing::dispatch(table, "recommend_setup_for", Json{{"shopOnly", false}});
  const auto shop = host_testing::dispatch(table, "recommend_setup_for", Json{{"shopOnly", true}});
  ASSERT_TRUE(plain && other && shop);
  EXPECT_EQ(plain->dump(), other->dump());
  EXPECT_EQ((*plain)["shop_only"], false);
  EXPECT_EQ((*shop)["shop_only"], true);
  EXPECT_EQ((*plain)["machine"]["memory_gb"], 32);
  EXPECT_EQ((*plain)["conf"]["dbcache"], 450);
  // shopOnly has no default: leaving it out is an error.
  EXPECT_FALSE(host_testing::dispatch(table, "recommend_setup_for", Json::object()));
}

// ---------------------------------------------------------------------------
// Applying the advice

// A loopback port standing in for the IPFS API: answers each request with the
// scripted status and remembers its request line.
class FakeIpfsApi {
 public:
  // The socket is bound before the thread starts, because serve reads fd_ without a lock and the
  // tests need port_ as soon as the object exists.
  explicit FakeIpfsApi(int status) : status_(status) {
    fd_ = testing_support::bind_loopback(&port_, true);
    thread_ = std::thread([this] { serve(); });
  }
  // shutdown wakes the blocked accept with an error, which ends serve; without it join would wait
  // forever. close comes last, so the descriptor number cannot be reused while the thread still
  // uses it.
  ~FakeIpfsApi() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  std::uint16_t port() const { return port_; }
  std::vector<std::string> lines() {
    std::lock_guard guard(lock_);
    return lines_;
  }

 private:
  void serve() {
    for (;;) {
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      std::string head;
      char buf[1024];
      // A request head can arrive in several pieces, so reading goes on to the blank line. If the
      // client closes early, what has come so far is still logged.
      while (head.find("\r\n\r\n") == std::string::npos) {
        const auto n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        head.append(buf, static_cast<std::size_t>(n));
      }
      {
        // Logged before the reply is sent, so a client that has its answer can rely on finding the
        // line in lines().
        std::lock_guard guard(lock_);
        lines_.push_back(head.substr(0, head.find("\r\n")));
      }
      // A zero length and Connection: close tell the client that no body follows. MSG_NOSIGNAL
      // keeps a client that has already gone from raising SIGPIPE in the test process.
      const std::string answer =
          "HTTP/1.1 " + std::to_string(status_) + " X\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      (void)::send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
      ::close(c);
    }
  }

  int status_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::mutex lock_;
  std::vector<std::string> lines_;
  std::thread thread_;
};

class SetupApply : public testing::Test {
 protected:
  TempDir tmp_;
  fs::path node_ = tmp_ / "node";
  fs::path file_ = node_ / "vezav.conf";
  EnvGuard app_env_{"ZULTO_VEZAV_HOME", (tmp_ / "app").string()};
  EnvGuard home_env_{"HOME", (tmp_ / "home").string()};
  FakeIpfsApi api_{200};
  // api_ has to be declared first, since its constructor obtains the port passed on here.
  EnvGuard port_env_{"SABLEWICK_IPFS_API_PORT", std::to_string(api_.port())};

  void SetUp() override {
    fs::create_directories(node_);
    write_file(tmp_ / "app" / "vezav-datadir.txt", node_.string());
  }
  lib::Answer apply(Json chosen, const std::string& profile) {
    lib::Table table;
    setup::register_commands(table);
    return host_testing::dispatch(table, "apply_setup", Json{{"conf", std::move(chosen)}, {"ipfsProfile", profile}});
  }
};

Json advised_conf(bool pruned) {
  return Json{{"server", 1},
              {"dbcache", 600},
              {"maxconnections", 40},
              {"maxmempool", 300},
              {"prune", pruned ? Json(5000) : Json(nullptr)}};
}

TEST_F(SetupApply, writes_the_values_and_applies_the_profile) {
  const auto got = apply(advised_conf(true), "lowpower");
  ASSERT_TRUE(got) << got.error();
  Json want = Json::object();
  want["conf_written"] = true;
  want["ipfs_applied"] = true;
  want["needs_node_restart"] = true;
  want["note"] = std::string(setup::kApplyNote);
  EXPECT_EQ(got->dump(), want.dump());
  // The file did not exist before. Lines come out in the writer's own order, with prune first and
  // server last, not in that of advised_conf.
  EXPECT_EQ(read_file(file_), "prune=5000\ndbcache=600\nmaxconnections=40\nmaxmempool=300\nserver=1\n");
  EXPECT_EQ(api_.lines(),
            std::vector<std::string>{"POST /api/v0/config/profile/apply?arg=lowpower HTTP/1.1"});
}

TEST_F(SetupApply, keeps_the_index_and_upnp_lines_and_a_null_prune_removes_pruning) {
  write_file(file_, "rpcuser=shop\nprune=5000\nassetindex=1\naddressindex=1\nupnp=1\nserver=1\ndbcache=450\n");
  const auto got = apply(advised_conf(false), "default-networking");
  ASSERT_TRUE(got) << got.error();
  // prune is gone, dbcache changes from 450 to 600 without a second line, and the lines outside
  // the advice keep their values, though the order changes.
  EXPECT_EQ(read_file(file_),
            "rpcuser=shop\ndbcache=600\nmaxconnections=40\nmaxmempool=300\nassetindex=1\naddressindex=1\nserver=1\n"
            "upnp=1\n");
}

TEST_F(SetupApply, an_object_that_is_no_object_changes_no_line) {
  write_file(file_, "assetindex=1\nserver=1\n");
  const auto got = apply(nullptr, "lowpower");
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(read_file(file_), "assetindex=1\nserver=1\n");
}

TEST_F(SetupApply, a_failed_write_answers_its_sentence_and_leaves_ipfs_alone) {
  write_file(file_, "server=1\n");
  // A folder occupying the name of the temporary file makes the write fail before vezav.conf is
  // replaced.
  fs::create_directories(node_ / "vezav.conf.tmp");
  const auto got = apply(advised_conf(true), "lowpower");
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().starts_with("쓰지 못했습니다: ")) << got.error();
  EXPECT_EQ(read_file(file_), "server=1\n");
  // No request was made, which shows that the profile is applied only after the file is written.
  EXPECT_TRUE(api_.lines().empty());
}

TEST_F(SetupApply, an_unknown_profile_or_a_refusal_is_ipfs_applied_false_after_writing) {
  // The capital S makes this unknown: server in lower case below does reach the API.
  const auto unknown = apply(advised_conf(true), "Server");
  ASSERT_TRUE(unknown) << unknown.error();
  EXPECT_EQ((*unknown)["ipfs_applied"], false);
  EXPECT_EQ((*unknown)["conf_written"], true);
  EXPECT_EQ(read_file(file_), "prune=5000\ndbcache=600\nmaxconnections=40\nmaxmempool=300\nserver=1\n");
  EXPECT_TRUE(api_.lines().empty());

  FakeIpfsApi refusing(500);
  // Replaces the fixture's port for the rest of the test. refusing is declared first, so it
  // outlives this guard.
  EnvGuard port("SABLEWICK_IPFS_API_PORT", std::to_string(refusing.port()));
  const auto refused = apply(advised_conf(false), "server");
  ASSERT_TRUE(refused) << refused.error();
  EXPECT_EQ((*refused)["ipfs_applied"], false);
  EXPECT_EQ(refusing.lines().size(), 1u);
}

TEST_F(SetupApply, arguments_are_checked_before_any_work) {
  lib::Table table;
  setup::register_commands(table);
  const auto missing = host_testing::dispatch(table, "apply_setup", Json{{"conf", Json::object()}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), lib::missing_key_text("apply_setup", "ipfsProfile"));
  EXPECT_FALSE(fs::exists(file_));
}

}  // namespace
