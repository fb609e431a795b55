// The owner's other computers: the peer list's file (its form, a damaged list
// moved aside, changes at once), the adding checks in their order, removing,
// which files this computer offers, and taking over another computer's files
// from its pins answer.
#include "assets/peer_computers.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <signal.h>

#include "assets/ipfs.h"
#include "assets/pin_mine.h"
#include "assets/upload.h"
#include "common/json.h"
#include "doubles/electrum_double.h"
#include "doubles/ipfs_api_double.h"
#include "shell/rt.h"
#include "support/command.h"
#include "support/ipfs.h"
#include "support/standin.h"
#include "support/testing.h"

// Named apart: test files share unity batches.
namespace peer_computers_test {
namespace {

namespace fs = std::filesystem;
using testing_support::EnvGuard;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

using Mode = doubles::IpfsApiDouble::Mode;

// The mode decides how much of the answer gets out: whole by default, or broken off for the tests
// of an unreachable or unreadable computer.
doubles::IpfsApiDouble::Answer reply(int status, std::string body, Mode mode = Mode::Whole) {
  doubles::IpfsApiDouble::Answer a;
  a.status = status;
  a.body = std::move(body);
  a.mode = mode;
  return a;
}

const std::string kGood = "RGoodAddressOfTheBranchTill000000";
const std::string kMine = "RAddressOfThisVeryWallet000000000";

// Replaces the node's address check and the pinning with functions of its own, so these tests need
// neither a node nor a daemon. The tests work through the peers.json file in a folder of their own
// and through the counters below.
class PeerComputers : public ::testing::Test {
 protected:
  void SetUp() override {
    // Stands for three outcomes: "node-down" cannot be asked at all, kGood, kMine and addresses
    // starting with RPeer are valid, and anything else is mistyped. Only kMine belongs to this
    // wallet. The counter rises even when asking fails, which the order test relies on.
    peers::use_address_check([this](std::string address) -> rt::Task<Result<Json>> {
      asked_.fetch_add(1);
      if (address == "node-down") co_return std::unexpected(std::string("노드에 연결할 수 없습니다."));
      co_return Json{{"valid", address == kGood || address == kMine || address.starts_with("RPeer")},
                     {"is_mine", address == kMine}};
    });
    peers::use_pin_these([this](std::vector<std::string> items) -> rt::Task<Json> {
      pinned_with_ = items;
      pin_calls_.fetch_add(1);
      co_return Json{{"pinned", Json::array()}, {"note", "pin report"}};
    });
  }
  void TearDown() override {
    // The replaced functions are global and two of them hold a pointer to this fixture, so they
    // must be taken back before it is destroyed.
    peers::use_address_check(nullptr);
    peers::use_pin_these(nullptr);
    peers::use_asset_list(nullptr);
  }

  static lib::Answer run(const std::string& name, Json args = Json::object()) {
    return testing_support::command(name, std::move(args));
  }
  static lib::Answer add(const std::string& name, const std::string& address, const std::string& note = "",
                         std::int64_t now = 1'700'000'000) {
    return run("peer_add", {{"name", name}, {"address", address}, {"note", note}, {"nowUnix", now}});
  }
  fs::path file() const { return app_ / "peers.json"; }
  // Damaged lists are recognised by the start of their name, because the ending differs for each
  // one. A folder that does not exist yet has none.
  std::vector<fs::path> asides() const {
    std::vector<fs::path> out;
    if (!fs::exists(app_)) return out;
    for (const auto& e : fs::directory_iterator(app_))
      if (e.path().filename().string().starts_with("peers.json.bad-")) out.push_back(e.path());
    return out;
  }

  TempDir tmp_;
  // Only the path is set; the folder is not created. Tests that write a file by hand make it
  // first, while adding a computer has to create it by itself.
  fs::path app_ = tmp_ / "app";
  EnvGuard app_env_{"ZULTO_VEZAV_HOME", app_.string()};
  std::atomic<int> asked_{0};
  std::atomic<int> pin_calls_{0};
  std::vector<std::string> pinned_with_;
};

// ---------------------------------------------------------------------------
// The list's file

TEST_F(PeerComputers, a_list_that_cannot_be_used_loads_as_empty) {
  struct Case {
    const char* what;
    const char* text;
  };
  const Case cases[] = {
      {"not JSON", "{\"peers\": ["},
      {"not an object", "[1, 2]"},
      {"no peers", "{\"others\": []}"},
      {"peers not an array", "{\"peers\": {\"name\": \"x\"}}"},
  };
  // Asked before the folder is made, so this covers a missing folder as well as a missing file.
  EXPECT_EQ(peers::load(), Json::array()) << "missing file";
  fs::create_directories(app_);
  for (const Case& c : cases) {
    write_file(file(), c.text);
    EXPECT_EQ(peers::load(), Json::array()) << c.what;
    // Reading stays a success even for an unusable list: the desk gets an empty list and no error.
    // Moving the file aside is left to the changes, tested further down.
    const auto listed = run("peer_list");
    ASSERT_TRUE(listed) << c.what;
    EXPECT_EQ(*listed, (Json{{"peers", Json::array()}})) << c.what;
  }
}

TEST_F(PeerComputers, an_added_computer_is_written_pretty_in_key_order_without_a_newline) {
  // Name, address and note lose their outer spaces and tabs, and the given time is stored
  // unchanged as "added".
  const auto answer = add("  강남지점 ", "  " + kGood + "\t", "  2층 계산대 ", 1'712'345'678);
  ASSERT_TRUE(answer) << answer.error();
  const Json entry = {
      {"name", "강남지점"}, {"address", kGood}, {"note", "2층 계산대"}, {"added", 1'712'345'678}};
  // Comparing the dumped text and not the values fixes the order of the keys too.
  EXPECT_EQ(answer->dump(), (Json{{"peers", Json::array({entry})}}).dump());
  EXPECT_EQ(read_file(file()), (Json{{"peers", Json::array({entry})}}).dump(2));
  EXPECT_FALSE(fs::exists(app_ / "peers.json.tmp"));
}

TEST_F(PeerComputers, entries_of_another_shape_stay_untouched) {
  fs::create_directories(app_);
  // Three entries with odd shapes: a bare number, an address that is not text, and one without a
  // name. Looking for a known address has to step over them, and the new entry goes to the end, at
  // index 3.
  write_file(file(), R"({"peers": [7, {"name": "old", "address": 5}, {"address": "RPeerOne"}]})");
  const auto answer = add("새 컴퓨터", "RPeerTwo");
  ASSERT_TRUE(answer) << answer.error();
  const Json& list = (*answer)["peers"];
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0], 7);
  EXPECT_EQ(list[1], (Json{{"name", "old"}, {"address", 5}}));
  EXPECT_EQ(list[3]["address"], "RPeerTwo");
}

// ---------------------------------------------------------------------------
// Adding and removing

TEST_F(PeerComputers, adding_refuses_in_the_order_of_its_checks) {
  ASSERT_TRUE(add("본점", kGood));
  struct Case {
    const char* what;
    std::string name;
    std::string address;
    std::string sentence;
    bool node_asked;
  };
  // The order is name, node, validity, own wallet, known address. The first case is wrong in both
  // name and address, yet gets the name sentence without the node being asked. The last is trimmed
  // before it is compared, so spaces cannot add the same address twice.
  const Case cases[] = {
      {"blank name, bad address", "   ", "nonsense", "이름이 필요합니다 — 강남지점, 매장 계산대처럼요.",
       false},
      {"node cannot be asked", "지점", "node-down", "노드에 연결할 수 없습니다.", true},
      {"mistyped address", "지점", "RmistypedAddress",
       "주소가 올바르지 않습니다. 한 글자만 틀려도 자산이 사라집니다.", true},
      {"this wallet's address", "지점", kMine,
       "이 지갑의 주소입니다. 다른 컴퓨터의 [받을 주소 만들기]에서 나온 주소를 넣으세요.", true},
      {"known address with spaces", "지점", "  " + kGood + " ", "이미 등록된 주소입니다.", true},
  };
  const std::string before = read_file(file());
  for (const Case& c : cases) {
    const int asked = asked_.load();
    const auto answer = add(c.name, c.address);
    ASSERT_FALSE(answer) << c.what;
    EXPECT_EQ(answer.error(), c.sentence) << c.what;
    EXPECT_EQ(asked_.load() - asked, c.node_asked ? 1 : 0) << c.what;
    EXPECT_EQ(read_file(file()), before) << c.what;
  }
}

TEST_F(PeerComputers, removing_matches_the_address_byte_for_byte_and_always_rewrites) {
  ASSERT_TRUE(add("본점", kGood));
  ASSERT_TRUE(add("지점", "RPeerOne"));
  // Written compactly by hand: a rewrite shows as the pretty form again.
  const Json two = peers::load();
  write_file(file(), Json{{"peers", two}}.dump());
  // Removing does not trim, unlike adding. The address with a space at its end matches nothing,
  // which still counts as success and still rewrites the file.
  const auto kept = run("peer_remove", {{"address", kGood + " "}});
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ((*kept)["peers"], two);
  EXPECT_EQ(read_file(file()), (Json{{"peers", two}}).dump(2));

  const auto removed = run("peer_remove", {{"address", kGood}});
  ASSERT_TRUE(removed) << removed.error();
  ASSERT_EQ((*removed)["peers"].size(), 1u);
  EXPECT_EQ((*removed)["peers"][0]["address"], "RPeerOne");
}

TEST_F(PeerComputers, a_damaged_list_is_moved_aside_before_a_change_writes) {
  fs::create_directories(app_);
  // Cut off before its closing brackets, as after a broken write. The change starts from an empty
  // list, so RPeerOld is found only in the file moved aside, which keeps its bytes unchanged.
  const std::string damaged = R"({"peers": [{"name": "본점", "address": "RPeerOld")";
  write_file(file(), damaged);
  const auto answer = add("지점", "RPeerNew");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["peers"].size(), 1u);
  const auto aside = asides();
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(read_file(aside[0]), damaged);

  // A second damaged list later is kept too, beside the first.
  write_file(file(), "not json");
  // Removing moves a damaged list aside just as adding does. Both moves can fall within the same
  // second, so their names must differ by more than that, or the second would replace the first.
  ASSERT_TRUE(run("peer_remove", {{"address", "RPeerNew"}}));
  EXPECT_EQ(asides().size(), 2u);
  EXPECT_EQ(peers::load(), Json::array());
}

TEST_F(PeerComputers, a_failed_save_answers_the_save_sentence_and_keeps_the_old_file) {
  ASSERT_TRUE(add("본점", kGood));
  const std::string before = read_file(file());
  // A folder where the temporary must go makes its creation fail.
  fs::create_directories(app_ / "peers.json.tmp" / "x");
  const auto answer = add("지점", "RPeerOne");
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().starts_with("저장하지 못했습니다: ")) << answer.error();
  // Being longer than the fixed opening, the sentence must also name the cause of the failure.
  EXPECT_GT(answer.error().size(), std::string("저장하지 못했습니다: ").size());
  EXPECT_EQ(read_file(file()), before);
}

TEST_F(PeerComputers, changes_at_once_lose_none_of_each_other) {
  constexpr int kAdds = 24;
  // Each add reads the list, changes it and writes it back. If two of them overlapped between
  // reading and writing, one entry would be lost and fewer than 24 would be left.
  std::vector<rt::Task<Result<Json>>> adds;
  for (int i = 0; i < kAdds; ++i)
    adds.push_back(peers::peer_add("컴퓨터 " + std::to_string(i), "RPeer" + std::to_string(i), "", i));
  for (const auto& answer : rt::block(rt::when_all(std::move(adds))))
    ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(peers::load().size(), static_cast<std::size_t>(kAdds));

  // Removing is an ordinary blocking call, so here real threads compete instead of tasks. Every
  // second address, starting with 0, is removed, which leaves 12.
  std::vector<std::thread> removers;
  for (int i = 0; i < kAdds; i += 2)
    removers.emplace_back([i] { EXPECT_TRUE(peers::peer_remove("RPeer" + std::to_string(i))); });
  for (auto& t : removers)
    t.join();
  const Json left = peers::load();
  ASSERT_EQ(left.size(), static_cast<std::size_t>(kAdds / 2));
  // Dropping the five letters of "RPeer" leaves the number, so "RPeer13" gives 13. All the even
  // ones were removed, so an even number here means that a removal was undone by another thread's
  // write.
  for (const Json& entry : left)
    EXPECT_EQ(std::stoi(entry["address"].get<std::string>().substr(5)) % 2, 1) << entry.dump();
}

// ---------------------------------------------------------------------------
// What this computer offers

TEST_F(PeerComputers, only_files_of_own_issue_and_kept_files_are_offered) {
  // These hashes have the usual form of "Qm" and 44 more characters, 46 in all, and differ in the
  // repeated letter, so a wrong result shows at once which rule let it through.
  const std::string issued = "Qm" + std::string(44, 'a');
  const std::string kept = "Qm" + std::string(44, 'b');
  const std::string stranger = "Qm" + std::string(44, 'c');
  const std::string fingerprint = "Qm" + std::string(44, 'd');
  const std::string skipped = "Qm" + std::string(44, 'e');
  auto entry = [](std::string name, std::optional<std::string> hash, bool mine) {
    vezav::AssetEntry e;
    e.name = std::move(name);
    e.ipfs_hash = std::move(hash);
    e.mine = mine;
    return e;
  };
  // SHOP! carries the same file as SHOP and is folded into it. The "bafy" hash also has 46
  // characters, so its beginning and not its length shuts it out. SPAM belongs to someone else and
  // has no decision, and IGNORED was decided against.
  const std::vector<vezav::AssetEntry> entries = {
      entry("SHOP", issued, true),
      entry("SHOP!", issued, true),
      entry("GIFT", kept, false),
      entry("SPAM", stranger, false),
      entry("STAMP", fingerprint, true),
      entry("NOFILE", std::nullopt, true),
      entry("OTHERHASH", "bafy" + std::string(42, 'x'), true),
      entry("IGNORED", skipped, false),
  };
  asset_keep::Prefs prefs;
  prefs.decisions[kept] = asset_keep::Decision::keep;
  prefs.decisions[skipped] = asset_keep::Decision::skip;
  // STAMP is the wallet's own issue, but its hash is in the set of fingerprints and is therefore
  // not offered as a file. GIFT is not its own and gets in only through the keep decision.
  const auto items = peers::own_file_items(entries, {fingerprint}, prefs);
  EXPECT_EQ(items, (std::vector<peers::FileItem>{{"SHOP", issued}, {"GIFT", kept}}));

  peers::use_asset_list(
      [entries]() -> rt::Task<Result<std::vector<vezav::AssetEntry>>> { co_return entries; });
  // The same assets now run through the whole path with the preferences read from the data folder.
  // GIFT drops out without its keep decision, and STAMP comes in because nothing marks its hash as
  // a fingerprint here.
  const Result<Json> listed = rt::block(peers::my_cids());
  ASSERT_TRUE(listed) << listed.error();
  // No keep file here: only the wallet's own issue.
  EXPECT_EQ(*listed, (Json::array({Json{{"asset", "SHOP"}, {"cid", issued}},
                                   Json{{"asset", "STAMP"}, {"cid", fingerprint}}})));
}

TEST_F(PeerComputers, the_wallets_error_is_the_answer_of_my_cids) {
  peers::use_asset_list([]() -> rt::Task<Result<std::vector<vezav::AssetEntry>>> {
    co_return std::unexpected(std::string("노드가 답하지 않습니다."));
  });
  // The wallet's sentence must pass through unchanged. An empty list instead would tell the other
  // computer that there is nothing to take over.
  const Result<Json> listed = rt::block(peers::my_cids());
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error(), "노드가 답하지 않습니다.");
}

// ---------------------------------------------------------------------------
// Taking over another computer's files

TEST_F(PeerComputers, addresses_without_an_allowed_scheme_are_refused_without_a_request) {
  doubles::IpfsApiDouble other;
  const std::string port = std::to_string(other.port());
  for (const std::string& url :
       {std::string("http://"), std::string("https:///"), std::string("127.0.0.1:") + port,
        std::string("ftp://127.0.0.1:") + port, std::string("HTTP://127.0.0.1:") + port, std::string("  ")}) {
    const auto answer = run("peer_help", {{"url", url}});
    ASSERT_FALSE(answer) << url;
    EXPECT_EQ(answer.error(), "주소는 http:// 나 https:// 로 시작해야 합니다.") << url;
  }
  EXPECT_TRUE(other.requests().empty());
}

TEST_F(PeerComputers, the_pins_route_is_asked_without_the_trailing_slashes) {
  doubles::IpfsApiDouble other(reply(
      200,
      R"({"items": [{"asset": "SHOP", "cid": "QmA"}, {"asset": 5, "cid": "QmB"}, "x", {"asset": "NOCID"},
                    {"asset": "GIFT", "cid": "QmC", "extra": true}]})"));
  const auto answer =
      run("peer_help", {{"url", " http://127.0.0.1:" + std::to_string(other.port()) + "///\n"}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, (Json{{"pinned", Json::array()}, {"note", "pin report"}}));
  EXPECT_EQ(other.requests(), std::vector<std::string>{"GET /api/pins"});
  // Asset and hash are joined by the byte 1. Items without both as text are skipped and the rest
  // still count, so two of five remain. In a literal like this the hash must not begin with a
  // hexadecimal digit, or the escape would swallow it; the Q ends it.
  EXPECT_EQ(pinned_with_, (std::vector<std::string>{"SHOP\x01QmA", "GIFT\x01QmC"}));
}

TEST_F(PeerComputers, answers_without_usable_items_give_the_empty_answer) {
  const Json empty = {{"pinned", Json::array()},
                      {"failed", Json::array()},
                      {"skipped", 0},
                      {"note", "그 컴퓨터에는 파일이 붙은 자산이 없습니다."}};
  struct Case {
    int status;
    const char* body;
  };
  // The status is not looked at: a 500 or 404 with readable JSON but no list of items gives the
  // same answer as an empty list. An array in place of the object does too.
  for (const Case& c : {Case{200, R"({"items": []})"}, Case{500, R"({"error": "노드가 답하지 않습니다."})"},
                        Case{404, R"({"items": "none"})"}, Case{200, "[]"}}) {
    doubles::IpfsApiDouble other(reply(c.status, c.body));
    const auto answer = run("peer_help", {{"url", "http://127.0.0.1:" + std::to_string(other.port())}});
    ASSERT_TRUE(answer) << c.body << ": " << answer.error();
    // The text is compared so that the order of the fields holds as well, and "skipped" must be
    // there even though nothing was tried.
    EXPECT_EQ(answer->dump(), empty.dump()) << c.body;
  }
  EXPECT_EQ(pin_calls_.load(), 0);
}

TEST_F(PeerComputers, a_peer_that_cannot_be_reached_or_read_answers_its_sentence) {
  {
    const auto answer =
        run("peer_help", {{"url", "http://127.0.0.1:" + std::to_string(doubles::unused_port())}});
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().starts_with("그 컴퓨터에 못 닿았습니다 — ")) << answer.error();
  }
  {
    // The connection is accepted and then closed without an answer. That counts as not reached,
    // the same as a port where nobody listens.
    doubles::IpfsApiDouble other(reply(200, "", Mode::Close));
    const auto answer = run("peer_help", {{"url", "http://127.0.0.1:" + std::to_string(other.port())}});
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().starts_with("그 컴퓨터에 못 닿았습니다 — ")) << answer.error();
  }
  // Here an answer did begin, so the sentence changes from "not reached" to "not read". This
  // covers a full body that is not JSON and a body that breaks off halfway.
  for (const doubles::IpfsApiDouble::Answer& r :
       {reply(200, "<html>not json</html>"), reply(200, R"({"items": [)", Mode::Truncate)}) {
    doubles::IpfsApiDouble other(r);
    const auto answer = run("peer_help", {{"url", "http://127.0.0.1:" + std::to_string(other.port())}});
    ASSERT_FALSE(answer) << r.body;
    EXPECT_TRUE(answer.error().starts_with("답을 못 읽었습니다 — ")) << answer.error();
  }
  EXPECT_EQ(pin_calls_.load(), 0);
}

TEST_F(PeerComputers, a_pins_answer_past_the_bound_is_not_read) {
  // Well-formed items, just far too many bytes of them.
  std::string body = R"({"items": [)";
  const std::string item = R"({"asset": "SHOP", "cid": ")" + std::string(46, 'Q') + R"("},)";
  // Fills the body until it is just past kPinsBodyMax. The JSON is complete and valid, so its size
  // alone can be the reason for the refusal, and a limit that merely cut the body would fail
  // differently.
  while (body.size() <= peers::kPinsBodyMax)
    body += item;
  body += R"({"asset": "LAST", "cid": "QmZ"}]})";
  doubles::IpfsApiDouble other(reply(200, body));
  const auto answer = run("peer_help", {{"url", "http://127.0.0.1:" + std::to_string(other.port())}});
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().starts_with("답을 못 읽었습니다 — ")) << answer.error();
  EXPECT_EQ(pin_calls_.load(), 0);
}

// ---------------------------------------------------------------------------
// Two computers of one owner

// The program's own phone server as a process of its own, serving the first
// computer's data folder on a loopback port until its standard input closes.
class FirstComputer {
 public:
  // The port is chosen by binding a socket and closing it again, so the child can bind the same
  // number. The constructor returns once the child has printed its first line, has ended, or has
  // stayed silent too long.
  FirstComputer(const fs::path& app, std::uint16_t ipfs_api_port) {
    ::close(testing_support::bind_loopback(&port_, false));
    int in[2];
    int out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) throw std::runtime_error("pipe failed");
    const std::string program =
        (testing_support::binary_dir() / "tests" / "doubles" / "phone-server-for-tests").string();
    pid_ = ::fork();
    // The child must close its copy of the pipe's writing end: while it held that end open, its
    // own standard input would never reach its end and the server would not stop. If the program
    // cannot be started, _exit leaves without running the parent's cleanup in the copy.
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::close(in[1]);
      ::close(out[0]);
      ::setenv("ZULTO_VEZAV_HOME", app.c_str(), 1);
      ::setenv("SABLEWICK_PHONE_BIND", "127.0.0.1", 1);
      ::setenv("SABLEWICK_PHONE_PORT", std::to_string(port_).c_str(), 1);
      ::setenv("SABLEWICK_IPFS_API_PORT", std::to_string(ipfs_api_port).c_str(), 1);
      ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
    // The start's answer is its first line.
    std::string line;
    char c = 0;
    pollfd p{stdout_, POLLIN, 0};
    // Reading one byte at a time takes nothing beyond the line break. Each byte may take up to 120
    // seconds; on silence or an early end the partial line is kept, so the test can show it.
    while (line.find('\n') == std::string::npos) {
      if (::poll(&p, 1, 120'000) <= 0 || ::read(stdout_, &c, 1) != 1) break;
      line.push_back(c);
    }
    started_ = line;
  }
  // Closing standard input is the request to end. A server that does not follow it within 100
  // waits of a tenth of a second, ten seconds in all, is killed so that the test run cannot hang.
  ~FirstComputer() {
    ::close(stdin_);
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == 0) {
      for (int i = 0; i < 100 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i)
        ::usleep(100'000);
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
    ::close(stdout_);
  }
  std::uint16_t port() const { return port_; }
  const std::string& started() const { return started_; }

 private:
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  std::string started_;
};

std::string pattern(std::size_t size, unsigned seed) {
  return testing_support::pattern_bytes(size, seed);
}

// Runs the takeover with real parts: two IPFS daemons, a node, and the first computer's phone
// server as its own process. This process first plays the first computer to add and issue the
// files, then becomes the second one and asks for them.
TEST(PeerHelpDaemonIntegration, a_second_computer_pins_the_files_the_first_one_offers) {
  ASSERT_TRUE(ipfs_testing::installed()) << "run scripts/setup: the IPFS package is not installed";
  TempDir tmp;
  const fs::path first_app = tmp / "first";
  const fs::path second_app = tmp / "second";
  fs::create_directories(first_app);
  fs::create_directories(second_app);
  // Real daemons can be slow to answer, so both time limits are raised to a minute. They are set
  // back at the end because they hold for the whole process.
  vezav::set_limits_for_tests({.moving = std::chrono::seconds(60), .other = std::chrono::seconds(60)});
  standin::Node node;
  node.point_program_here(first_app);
  node.point_program_here(second_app);
  node.rpc("standin_mine", {{{"blocks", 3}}});
  const std::string till = node.rpc("getnewaddress", {"till"});
  node.rpc("standin_pay", {{{"address", till}, {"amount", 5000}, {"confirmations", 1}}});

  // The first computer's daemon: its own files, added when they were issued.
  ipfs_testing::Daemon first_daemon;
  std::map<std::string, std::string> cid;
  std::map<std::string, std::string> bytes;
  unsigned seed = 7;
  for (const char* name : {"SHOP.ART", "SHOP.MENU", "SHOP.GIFT"}) {
    // Another seed and another length for each file, 4700, 4800 and 4900 bytes, so the three
    // contents and their hashes differ.
    bytes[name] = pattern(4000 + seed * 100, seed);
    ++seed;
    const auto added = rt::block(upload::ipfs_add_file(upload::Incoming{"file.png", bytes[name]}));
    ASSERT_TRUE(added) << added.error();
    cid[name] = (*added)["cid"];
  }
  node.rpc("issue", Json::array({"SHOP.ART", 10, "", "", 0, true, true, cid["SHOP.ART"]}));
  node.rpc("issue", Json::array({"SHOP.MENU", 10, "", "", 0, true, true, cid["SHOP.MENU"]}));
  // SHOP.GIFT names another file on the chain than the one its bytes make.
  node.rpc("issue", Json::array({"SHOP.GIFT", 10, "", "", 0, true, true, cid["SHOP.ART"]}));
  // The new block confirms the three issues before the first computer is asked what it offers.
  node.rpc("standin_mine", {{{"blocks", 1}}});

  // The server needs the port of the first daemon handed over, since it runs as a process of its
  // own and must not end up with the second computer's daemon.
  FirstComputer first(first_app, first_daemon.api_port());
  ASSERT_TRUE(first.started().starts_with("{")) << first.started();
  ASSERT_EQ(first.started().find("\"error\""), std::string::npos) << first.started();

  // The second computer: its own daemon, which has the blocks (the daemons
  // here have no swarm between them) but pins nothing yet.
  ipfs_testing::Daemon second_daemon;
  // From here on this process works in the second computer's data folder, while the child keeps
  // the first one from its own environment.
  EnvGuard home("ZULTO_VEZAV_HOME", second_app.string());
  for (const auto& [name, content] : bytes) {
    const auto added = rt::block(upload::ipfs_add_file(upload::Incoming{"file.png", content}));
    ASSERT_TRUE(added) << added.error();
    // Adding a file pins it too, so the pin is removed again. The blocks stay in the daemon, which
    // lets the later pinning succeed without a network between the two.
    ASSERT_TRUE(rt::block(ipfs::pin_remove((*added)["cid"])));
  }
  const auto before = rt::block(ipfs::pin_list());
  ASSERT_TRUE(before) << before.error();
  // Confirms the starting point: if one of the hashes were still pinned here, the checks at the
  // end would pass without the takeover doing anything.
  for (const auto& [name, c] : cid)
    ASSERT_EQ(std::find(before->begin(), before->end(), c), before->end()) << name;

  // Makes sure the program's own pinning is used and not a function left by another test.
  peers::use_pin_these(nullptr);
  const auto got = testing_support::command(
      "peer_help", {{"url", "http://127.0.0.1:" + std::to_string(first.port()) + "/"}});
  ASSERT_TRUE(got) << got.error();
  const auto pinned_names = [&] {
    std::vector<std::string> names;
    for (const Json& item : (*got)["pinned"])
      names.push_back(item["asset"]);
    std::sort(names.begin(), names.end());
    return names;
  }();
  // Only presence is checked, not the exact list: SHOP.GIFT names the same file on the chain as
  // SHOP.ART, so whether it is listed as well does not matter here. The search needs the names
  // sorted, as done above.
  EXPECT_TRUE(std::ranges::binary_search(pinned_names, std::string("SHOP.ART"))) << got->dump();
  EXPECT_TRUE(std::ranges::binary_search(pinned_names, std::string("SHOP.MENU"))) << got->dump();
  EXPECT_EQ((*got)["failed"], Json::array()) << got->dump();

  const auto after = rt::block(ipfs::pin_list());
  ASSERT_TRUE(after) << after.error();
  const auto has = [&](const std::string& c) {
    return std::find(after->begin(), after->end(), c) != after->end();
  };
  EXPECT_TRUE(has(cid["SHOP.ART"]));
  EXPECT_TRUE(has(cid["SHOP.MENU"]));
  // The bytes of SHOP.GIFT are in the second daemon and could be pinned, but its chain entry names
  // the hash of SHOP.ART. Its own hash must therefore stay unpinned.
  EXPECT_FALSE(has(cid["SHOP.GIFT"])) << "only what the chain names is pinned";
  vezav::set_limits_for_tests({});
}

}  // namespace
}  // namespace peer_computers_test
