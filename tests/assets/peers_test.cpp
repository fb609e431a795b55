// The root probe against the IPFS API double and the real daemon, the
// `cid_alive` command, and the recent-miss memory on an injected clock.
#include "assets/peers.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "assets/shopmove.h"
#include "assets/upload.h"
#include "common/json.h"
#include "doubles/electrum_double.h"
#include "doubles/ipfs_api_double.h"
#include "shell/lib.h"
#include "shell/rt.h"
#include "support/command.h"
#include "support/ipfs.h"
#include "support/testing.h"

// Named apart: test files share unity batches.
namespace peers_test {
namespace {

using namespace std::chrono_literals;
using doubles::IpfsApiDouble;
using testing_support::EnvGuard;

// The malformed cases further down are cut from this 46-character text, so its length matters: the
// first 45 characters are one short, and one added letter makes 47.
constexpr const char* kCid = "QmYwAPJzv5CZsnA625s3Xf2nemtYgPpHdWEz79ojWnPbdG";

// A well-formed CID of its own for each number and tag.
std::string cid_for(std::size_t n, char tag = 'a') {
  // "Qm" and 44 tag letters give the 46 characters that a CID of this kind has.
  std::string s = "Qm" + std::string(44, tag);
  const std::string digits = std::to_string(n);
  // The digits overwrite the tail instead of being appended, so the length stays 46: number 12
  // with tag 'c' ends in "cc12". Since the tag is a letter, different numbers cannot give the same
  // text.
  s.replace(s.size() - digits.size(), digits.size(), digits);
  return s;
}

// Without a CRLF, find gives npos and the whole head comes back.
std::string first_line(const std::string& head) {
  return head.substr(0, head.find("\r\n"));
}

// ---------------------------------------------------------------------------
// The recent-miss memory

class MissedMemory : public ::testing::Test {
 protected:
  // The memory belongs to the process, not to the fixture, so the clock is swapped for one that
  // moves when a test calls advance. The lambda holds this fixture's address.
  void SetUp() override {
    peers::use_clock(
        [this] { return std::chrono::steady_clock::time_point(std::chrono::seconds(now_.load())); });
  }
  // Must run before the fixture is gone, or the installed clock would read a dead now_.
  void TearDown() override { peers::use_clock({}); }
  void advance(std::int64_t secs) { now_ += secs; }

  // Seconds on the injected clock. Atomic, so that a read from another thread would still be well
  // defined.
  std::atomic<std::int64_t> now_{1'000'000};
};

TEST_F(MissedMemory, a_miss_counts_for_less_than_six_hours_and_its_entry_stays) {
  const std::string cid = cid_for(1, 'b');
  EXPECT_FALSE(peers::recently_missed(cid));
  peers::note_missed(cid);
  // Counts are compared with this value and not with fixed numbers, because entries left by other
  // tests may be held too.
  const auto held = peers::missed_count();
  EXPECT_TRUE(peers::recently_missed(cid));
  // Six hours are 21,600 s, so this is the last whole second at which the miss still counts.
  advance(21'599);
  EXPECT_TRUE(peers::recently_missed(cid));
  // At exactly 21,600 s the miss is over: the limit itself is already outside.
  advance(1);
  EXPECT_FALSE(peers::recently_missed(cid)) << "21,600 s after the miss";
  EXPECT_EQ(peers::missed_count(), held) << "entries are never removed for age";
  // Age does not remove the entry, so the test takes it out itself to leave nothing behind for the
  // others.
  peers::forget_missed(cid);
}

TEST_F(MissedMemory, a_second_miss_moves_the_time_forward) {
  const std::string cid = cid_for(2, 'b');
  peers::note_missed(cid);
  advance(20'000);
  peers::note_missed(cid);
  // Now 40,000 s after the first miss, which alone would have lapsed, but 20,000 s after the
  // second, which is the one that counts.
  advance(20'000);
  EXPECT_TRUE(peers::recently_missed(cid));
  // 20,000 + 1,600 = 21,600 s after the second miss, the first moment it no longer counts.
  advance(1'600);
  EXPECT_FALSE(peers::recently_missed(cid));
  peers::forget_missed(cid);
}

TEST_F(MissedMemory, forgetting_makes_a_file_due_at_once_and_an_unknown_one_changes_nothing) {
  const std::string cid = cid_for(3, 'b');
  peers::note_missed(cid);
  const auto held = peers::missed_count();
  // This CID was not noted, so neither the count nor the entry beside it may change.
  peers::forget_missed(cid_for(4, 'b'));
  EXPECT_EQ(peers::missed_count(), held);
  EXPECT_TRUE(peers::recently_missed(cid));
  peers::forget_missed(cid);
  EXPECT_FALSE(peers::recently_missed(cid));
  // Unlike ageing, forgetting really takes the entry out.
  EXPECT_EQ(peers::missed_count(), held - 1);
}

TEST_F(MissedMemory, a_miss_recorded_while_more_than_five_thousand_are_held_empties_the_memory_first) {
  // Whatever other tests left: each miss adds one, or empties a full memory.
  std::size_t n = 0;
  // Ends at exactly 5,000 from either side: a smaller memory grows by one each time, and one
  // holding 5,001 is emptied by the next miss and then grows again. The rising n keeps each CID
  // new, as a repeated one would not raise the count.
  while (peers::missed_count() != 5'000)
    peers::note_missed(cid_for(n++, 'c'));
  // The last miss the loop recorded. It shows whether earlier entries survive the next two steps.
  const std::string oldest = cid_for(n - 1, 'c');
  // The size is judged before the new miss goes in: 5,000 held is allowed, so this one makes 5,001
  // and nothing is dropped.
  peers::note_missed(cid_for(n++, 'c'));
  EXPECT_EQ(peers::missed_count(), 5'001u) << "5,000 held is not yet more than 5,000";
  EXPECT_TRUE(peers::recently_missed(oldest));

  // With 5,001 held the next miss clears everything and is then recorded itself, which leaves a
  // count of 1 and not 0.
  const std::string latest = cid_for(n++, 'c');
  peers::note_missed(latest);
  EXPECT_EQ(peers::missed_count(), 1u);
  EXPECT_TRUE(peers::recently_missed(latest));
  EXPECT_FALSE(peers::recently_missed(oldest));
  peers::forget_missed(latest);
}

// ---------------------------------------------------------------------------
// The probe against the API double

TEST(RootProbe, asks_block_stat_and_takes_only_a_2xx_status_as_found) {
  // The edges of the range are 299 and 300; 204 shows that a success without content is enough.
  const struct {
    int status;
    bool found;
  } cases[] = {{200, true}, {204, true}, {299, true}, {300, false}, {404, false}, {500, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    // A fresh double for each status, so that the recorded heads belong to one probe.
    IpfsApiDouble api(c.status);
    // root_alive takes no address, so the port has to be in the environment before it is called.
    EnvGuard port("SABLEWICK_IPFS_API_PORT", std::to_string(api.port()));
    EXPECT_EQ(rt::block(peers::root_alive(kCid, 5)), c.found);
    const auto heads = api.heads();
    ASSERT_EQ(heads.size(), 1u);
    EXPECT_EQ(first_line(heads[0]), std::string("POST /api/v0/block/stat?arg=") + kCid + " HTTP/1.1");
    // The probe is a POST without a body, and the head has to say so.
    EXPECT_NE(heads[0].find("Content-Length: 0\r\n"), std::string::npos) << heads[0];
  }
}

TEST(RootProbe, a_stopped_daemon_or_a_bad_base_is_not_found) {
  // Nobody listens on this port, so the failed connection itself has to come back as false and not
  // as an error.
  EnvGuard port("SABLEWICK_IPFS_API_PORT", std::to_string(doubles::unused_port()));
  EXPECT_FALSE(rt::block(peers::root_alive(kCid, 5)));
  IpfsApiDouble api(200);
  const std::string at = "127.0.0.1:" + std::to_string(api.port());
  // In turn: a scheme other than http, no scheme, no port, port zero and a port that is not a
  // number. The first two name the live double, so a lenient reading could reach it.
  for (const std::string& base : std::vector<std::string>{
           "https://" + at + "/api/v0", at + "/api/v0", std::string("http://127.0.0.1/api/v0"),
           "http://127.0.0.1:0/api/v0", "http://127.0.0.1:x/api/v0"})
    EXPECT_FALSE(rt::block(peers::root_alive_at(base, kCid, 5))) << base;
  EXPECT_TRUE(api.heads().empty());
  // The same double and port with a well-formed base is found, so the refusals above come from the
  // form of the base and not from a double that is down.
  EXPECT_TRUE(rt::block(peers::root_alive_at("http://" + at + "/api/v0", kCid, 5)));
}

TEST(RootProbe, a_daemon_that_does_not_answer_is_not_found_once_the_limit_has_passed) {
  // A silent double takes the request and gives no answer, so its 200 is not seen.
  IpfsApiDouble api(200, /*silent=*/true);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(
      rt::block(peers::root_alive_at("http://127.0.0.1:" + std::to_string(api.port()) + "/api/v0", kCid, 2)));
  // Only the lower bound is checked, since a busy machine may take longer. It rules out a false
  // that came early for some other reason.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 2s);
  // The request did arrive, so the time went into waiting for an answer and not into connecting.
  EXPECT_EQ(api.heads().size(), 1u);
}

// What pinning hands over is any 46-byte text beginning "Qm": nothing in it may
// add an argument or break the request line.
TEST(RootProbe, other_bytes_of_a_cid_are_sent_percent_encoded) {
  IpfsApiDouble api(200);
  EnvGuard port("SABLEWICK_IPFS_API_PORT", std::to_string(api.port()));
  // These 19 characters are no CID, yet the probe sends them and reports the daemon's 200: the
  // shape check sits in the command, not in root_alive.
  EXPECT_TRUE(rt::block(peers::root_alive("QmA&arg=b c\r\nX: 1/%", 5)));
  const auto heads = api.heads();
  ASSERT_EQ(heads.size(), 1u);
  // Letters and digits pass unchanged. The space becomes %20 and the CRLF %0D%0A, so the text
  // stays one argument on one request line.
  EXPECT_EQ(first_line(heads[0]),
            "POST /api/v0/block/stat?arg=QmA%26arg%3Db%20c%0D%0AX%3A%201%2F%25 HTTP/1.1");
}

// ---------------------------------------------------------------------------
// The command

TEST(CidAlive, a_malformed_cid_is_false_without_asking_the_daemon) {
  // Would answer 200 to any request, so a malformed CID that got through would show up as true.
  IpfsApiDouble api(200);
  EnvGuard port("SABLEWICK_IPFS_API_PORT", std::to_string(api.port()));
  const std::string good = kCid;
  // One character short, one too many, a wrong prefix, a character outside the alphabet, a last
  // byte outside ASCII, empty, blanks only, and a blank in the middle, which trimming does not
  // remove.
  for (const std::string& cid : std::vector<std::string>{
           good.substr(0, 45), good + "a", "Qn" + good.substr(2), good.substr(0, 20) + "-" + good.substr(21),
           good.substr(0, 45) + "\xC3", std::string(""), "  ", good.substr(0, 20) + " " + good.substr(21)}) {
    // A malformed CID is an ordinary false, not a command error.
    const auto got = testing_support::command("cid_alive", {{"cid", cid}, {"timeoutSecs", 20}});
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, false) << cid;
  }
  EXPECT_TRUE(api.heads().empty());
}

TEST(CidAlive, the_cid_is_trimmed_and_the_daemon_answer_given_as_a_boolean) {
  for (const int status : {200, 500}) {
    IpfsApiDouble api(status);
    EnvGuard port("SABLEWICK_IPFS_API_PORT", std::to_string(api.port()));
    // Blanks, a tab and a line end surround the CID; the request line checked below must carry it
    // without them.
    const auto got = testing_support::command(
        "cid_alive", {{"cid", std::string(" \t") + kCid + "\n"}, {"timeoutSecs", 5}});
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, status == 200);
    ASSERT_EQ(api.heads().size(), 1u);
    EXPECT_EQ(first_line(api.heads()[0]), std::string("POST /api/v0/block/stat?arg=") + kCid + " HTTP/1.1");
  }
}

TEST(CidAlive, the_limit_is_held_between_one_and_sixty_seconds) {
  const struct {
    std::uint64_t asked;
    std::uint32_t used;
  } cases[] = {{0, 1},
               {1, 1},
               {20, 20},
               {60, 60},
               {61, 60},
               {600, 60},
               {std::numeric_limits<std::uint64_t>::max(), 60}};
  for (const auto& c : cases)
    EXPECT_EQ(peers::probe_limit(c.asked), c.used) << c.asked;
}

TEST(CidAlive, zero_seconds_probes_for_one) {
  // Silence makes the limit visible: a true zero would end at once, while the raised one waits a
  // full second.
  IpfsApiDouble api(200, /*silent=*/true);
  EnvGuard port("SABLEWICK_IPFS_API_PORT", std::to_string(api.port()));
  const auto start = std::chrono::steady_clock::now();
  const auto got = testing_support::command("cid_alive", {{"cid", kCid}, {"timeoutSecs", 0}});
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, false);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_EQ(api.heads().size(), 1u);
}

TEST(CidAlive, the_recent_miss_memory_is_neither_read_nor_changed) {
  const std::string missed = cid_for(1, 'd');
  const std::string absent = cid_for(2, 'd');
  // Recorded on purpose, so that a command consulting the memory would skip the daemon and answer
  // false.
  peers::note_missed(missed);
  {
    IpfsApiDouble api(200);
    EnvGuard port("SABLEWICK_IPFS_API_PORT", std::to_string(api.port()));
    EXPECT_EQ(*testing_support::command("cid_alive", {{"cid", missed}, {"timeoutSecs", 5}}), true);
    EXPECT_EQ(api.heads().size(), 1u) << "a file missed lately is still asked about";
  }
  EXPECT_TRUE(peers::recently_missed(missed));
  {
    // The other direction: a 404 from the command must not be noted as a miss.
    IpfsApiDouble api(404);
    EnvGuard port("SABLEWICK_IPFS_API_PORT", std::to_string(api.port()));
    EXPECT_EQ(*testing_support::command("cid_alive", {{"cid", absent}, {"timeoutSecs", 5}}), false);
  }
  EXPECT_FALSE(peers::recently_missed(absent));
  peers::forget_missed(missed);
}

TEST(CidAlive, missing_or_wrongly_typed_arguments_are_refused_by_the_gate) {
  IpfsApiDouble api(200);
  EnvGuard port("SABLEWICK_IPFS_API_PORT", std::to_string(api.port()));
  // timeoutSecs has no default, so leaving it out is an error and not a probe with some usual
  // limit.
  const auto missing = testing_support::command("cid_alive", {{"cid", kCid}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), lib::missing_key_text("cid_alive", "timeoutSecs"));
  // A number as the CID, a negative limit and a limit written as text. Compare zero seconds, which
  // is accepted and raised to 1.
  for (const Json& args : {Json{{"cid", 5}, {"timeoutSecs", 5}}, Json{{"cid", kCid}, {"timeoutSecs", -1}},
                           Json{{"cid", kCid}, {"timeoutSecs", "5"}}}) {
    const auto got = testing_support::command("cid_alive", args);
    ASSERT_FALSE(got) << args.dump();
    EXPECT_TRUE(got.error().starts_with("invalid args `")) << got.error();
  }
  // The refusal comes before the command body, so the daemon is not asked even where the CID is
  // good.
  EXPECT_TRUE(api.heads().empty());
}

// ---------------------------------------------------------------------------
// The real daemon

TEST(RootProbeIntegration, the_daemon_finds_a_file_it_holds_and_not_one_it_never_saw) {
  // Needs the installed package; without it the test counts as skipped, not failed.
  if (!ipfs_testing::installed()) GTEST_SKIP() << "the IPFS package is not installed";
  ipfs_testing::Daemon daemon;
  // The daemon holds the root block after this add, so both the probe and the command can find it
  // without a network.
  const auto added =
      rt::block(upload::ipfs_add_file(upload::Incoming{"menu.json", R"({"menu":"root probe"})"}));
  ASSERT_TRUE(added) << added.error();
  const std::string present = (*added)["cid"];
  EXPECT_TRUE(rt::block(peers::root_alive(present, 30)));
  const auto asked = testing_support::command("cid_alive", {{"cid", present}, {"timeoutSecs", 30}});
  ASSERT_TRUE(asked) << asked.error();
  EXPECT_EQ(*asked, true);

  // Never added anywhere: with no swarm the daemon searches until the limit.
  const auto absent = shopmove::cid_v0_of("a file no daemon was ever given: " + present);
  ASSERT_TRUE(absent);
  // Timed because a quick false would mean the daemon was not really searching; the answer may
  // come only when the 3 s limit ends the wait.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(rt::block(peers::root_alive(*absent, 3)));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 3s);
}

}  // namespace
}  // namespace peers_test
