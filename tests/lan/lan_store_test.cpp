// The LAN log on real folders: what opening keeps and refuses, nonces and
// their quotas, chunks, failed writes, compaction and its crash points.
#include "lan/lan_store.h"

#include <cerrno>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <rapidcheck.h>
#include <rapidcheck/gtest.h>

#include "support/file_calls.h"
#include "support/testing.h"

namespace {

namespace fs = std::filesystem;
using lan_store::LanStore;
using lan_store::MergeCounts;
using lan_store::StoreError;
using testing_support::LoggingOps;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// The tests pass this time in as an argument instead of reading the real clock, so boundaries one
// millisecond apart can be hit exactly and expected log lines compared byte for byte.
constexpr std::int64_t kNow = 1'800'000'000'000;
const std::string kDev = "d1";

// Pads n to 32 lower-case hex digits, the only nonce form the store takes. The argument is a
// number, not the digits: nonce(10) ends in "a", and nonce(900'000) ends in "dbba0". The buffer
// has one more byte for the terminating zero.
std::string nonce(unsigned n) {
  char buf[33];
  std::snprintf(buf, sizeof buf, "%032x", n);
  return buf;
}

// Same scheme as nonce(), but 64 digits wide, the length a chunk id must have.
std::string chunk_id(unsigned n) {
  char buf[65];
  std::snprintf(buf, sizeof buf, "%064x", n);
  return buf;
}

// Origin, sequence number and time are fixed, so two entries with the same id differ only through
// `data`. That is how the tests make a conflict: entry("e1", 1) against entry("e1", 2).
Json entry(const std::string& id, const Json& data = 1) {
  return Json{{"id", id}, {"kind", "note"}, {"origin", kDev}, {"seq", 1}, {"ts", kNow}, {"data", data}};
}

// Builds a nonce line as the store itself writes it: `at` is when it was used, `x` the last moment
// it is live. Several tests compare the whole log with these strings, so keys, their order and the
// closing newline must stay equal to the store's output.
std::string nonce_line(unsigned n, std::int64_t at, std::int64_t x, const std::string& dev = kDev) {
  return Json{{"t", "n"}, {"n", nonce(n)}, {"at", at}, {"x", x}, {"d", dev}}.dump() + "\n";
}

// The device is fixed to kDev, so the text matches the log only for chunks appended under that
// device.
std::string chunk_line(unsigned n, std::vector<Json> entries) {
  return Json{{"t", "c"}, {"chunkId", chunk_id(n)}, {"deviceId", kDev}, {"entries", entries}}.dump() + "\n";
}

// Throws with the error's name when the store is refused, which ends the test with a readable
// reason. Tests that expect a refusal call LanStore::open themselves and look at the error.
LanStore opened(const fs::path& dir, std::int64_t now = kNow) {
  auto s = LanStore::open(dir, now);
  if (!s) throw std::runtime_error("open refused: " + std::string(lan_store::error_name(s.error())));
  return std::move(*s);
}

// Puts a test's file calls in for one scope.
struct UseOps {
  // The calls are set on LanStore as a class, not on one store, so a leftover pointer would reach
  // later tests. The destructor takes it out even when an ASSERT returns early. Declare the Ops
  // object before the UseOps, so that it outlives its use.
  explicit UseOps(file_ops::Ops* ops) { LanStore::ops().use(ops); }
  ~UseOps() { LanStore::ops().use(nullptr); }
};

// --- opening ---------------------------------------------------------------

TEST(LanStoreOpen, creates_a_private_log_in_missing_folders) {
  TempDir t;
  auto s = opened(t / "a/b/log");
  struct stat st {};
  ASSERT_EQ(::stat((t / "a/b/log/lan-log.jsonl").c_str(), &st), 0);
  // st_mode also holds the file type, so the mask leaves just the permission bits. 0600 is read
  // and write for the owner and nothing for group or others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(s.log_dir(), t / "a/b/log");
  EXPECT_EQ(s.entry_count(), 0u);
}

TEST(LanStoreOpen, drops_a_torn_last_line_and_cuts_the_file_back) {
  TempDir t;
  // The additional newline puts an empty line between the two records. Opening accepts it, and it
  // is still there after the cut, since only the tail behind the last newline goes.
  const std::string whole = chunk_line(1, {entry("e1")}) + "\n" + nonce_line(1, kNow, kNow + 1000);
  write_file(t / "lan-log.jsonl", whole + R"({"t":"c","chunkId":")");
  auto s = opened(t.path());
  EXPECT_EQ(s.entry_count(), 1u);
  EXPECT_EQ(s.live_nonces(), 1u);
  EXPECT_EQ(read_file(t / "lan-log.jsonl"), whole);
}

TEST(LanStoreOpen, refuses_lines_the_reader_does_not_know) {
  // Builds a line of exactly kMaxLineBytes. With ten x's the line has S bytes, so S - 10 bytes are
  // not filler; a filler of 10 + kMaxLineBytes - S brings the sum to kMaxLineBytes. The limit
  // counts the line without its newline, which is added when the case is written.
  const std::string at_limit = [] {
    Json l = Json::parse(chunk_line(1, {entry("e1", std::string(10, 'x'))}));
    std::string text = l.dump();
    l["entries"][0]["data"] = std::string(10 + lan_store::kMaxLineBytes - text.size(), 'x');
    return l.dump();
  }();
  ASSERT_EQ(at_limit.size(), lan_store::kMaxLineBytes);
  // Each case is the whole content of a log. The number 9223372036854775808 is one more than the
  // largest signed 64-bit value, so it is a proper JSON integer that still must be refused instead
  // of wrapping.
  struct Case {
    const char* name;
    std::string line;
    bool opens;
  } cases[] = {
      {"a line of exactly the limit", at_limit, true},
      {"one byte over the limit", at_limit.substr(0, at_limit.size() - 2) + "x\"}]}", false},
      {"a whole line one byte over the limit",
       [&] {
         // Parsing and dumping again keeps the line well-formed, so its length alone is left as
         // the reason to refuse it.
         Json l = Json::parse(at_limit);
         l["entries"][0]["data"] = l["entries"][0]["data"].get<std::string>() + "x";
         return l.dump();
       }(),
       false},
      {"not JSON", "{nope", false},
      {"an unknown kind", R"({"t":"x"})", false},
      {"a kind that is not one character", R"({"t":"cc"})", false},
      {"no kind", R"({"n":"00000000000000000000000000000001","at":1})", false},
      {"an upper-case nonce", R"({"t":"n","n":"0000000000000000000000000000000A","at":1800000000000})", false},
      {"a short nonce", R"({"t":"n","n":"0001","at":1800000000000})", false},
      {"a float time", R"({"t":"n","n":"00000000000000000000000000000001","at":1.5})", false},
      {"a time past 64 bits", R"({"t":"n","n":"00000000000000000000000000000001","at":9223372036854775808})",
       false},
      {"a device that is not text", R"({"t":"n","n":"00000000000000000000000000000001","at":1,"d":7})", false},
      {"a short chunk id", R"({"t":"c","chunkId":"abc","entries":[]})", false},
      {"entries that are not a list", R"({"t":"c","chunkId":")" + chunk_id(1) + R"(","entries":{}})", false},
      {"entries nested past any chunk's depth",
       R"({"t":"c","chunkId":")" + chunk_id(1) + R"(","entries":)" + std::string(60, '[') + std::string(60, ']') + "}",
       false},
      {"a repeated key", R"({"t":"n","t":"n","n":"00000000000000000000000000000001","at":1})", false},
      {"a nonce line without expiry or device", R"({"t":"n","n":"00000000000000000000000000000001","at":)" +
                                                    std::to_string(kNow) + "}",
       true},
  };
  for (const auto& c : cases) {
    TempDir t;
    // The newline matters: without it a bad line would count as a torn tail, which opening cuts
    // off, and not as a complete line that it has to refuse.
    write_file(t / "lan-log.jsonl", c.line + "\n");
    auto s = LanStore::open(t.path(), kNow);
    if (c.opens) {
      EXPECT_TRUE(s.has_value()) << c.name;
    } else {
      // An ASSERT, because reading error() from a result that holds a value would be undefined.
      ASSERT_FALSE(s.has_value()) << c.name;
      EXPECT_EQ(s.error(), StoreError::Corrupt) << c.name;
      EXPECT_EQ(read_file(t / "lan-log.jsonl"), c.line + "\n") << c.name << ": the file is not repaired";
    }
  }
}

TEST(LanStoreOpen, a_second_store_on_the_same_folder_is_busy) {
  TempDir t;
  // `first` has to stay alive through the second open: the folder is held for as long as the store
  // object lives. The second open answers Busy at once and does not wait.
  auto first = opened(t.path());
  auto second = LanStore::open(t.path(), kNow);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), StoreError::Busy);
}

TEST(LanStoreOpen, an_old_line_without_expiry_lives_thirty_days_and_thirty_seconds) {
  TempDir t;
  // A line without `x` expires at its time plus the default life. Nonce 1 therefore expires at
  // kNow and nonce 2 at kNow - 1. The expiry moment itself still counts as live, so at kNow the
  // first is a replay and the second may be used again.
  const std::int64_t at = kNow - lan_store::kDefaultNonceLifeMs;
  write_file(t / "lan-log.jsonl",
             Json{{"t", "n"}, {"n", nonce(1)}, {"at", at}}.dump() + "\n" +
                 Json{{"t", "n"}, {"n", nonce(2)}, {"at", at - 1}}.dump() + "\n");
  auto s = opened(t.path());
  EXPECT_EQ(s.live_nonces(), 1u);
  EXPECT_EQ(s.use_nonce(nonce(1), kDev, kNow, kNow).error(), StoreError::NonceReplay);
  EXPECT_TRUE(s.use_nonce(nonce(2), kDev, kNow, kNow));
}

TEST(LanStoreOpen, an_expired_nonce_line_is_compacted_away_at_once_keeping_the_order) {
  TempDir t;
  const std::string c1 = chunk_line(1, {entry("e1")});
  const std::string live1 = nonce_line(2, kNow, kNow + 5000);
  const std::string c2 = chunk_line(2, {entry("e2")});
  const std::string live2 = nonce_line(3, kNow, kNow + 9000, "d2");
  // Only nonce 1 is past its expiry, by one millisecond. A single stale line is enough for opening
  // to rewrite the log, without any threshold, and chunk and nonce lines keep their places
  // relative to one another.
  write_file(t / "lan-log.jsonl", c1 + nonce_line(1, kNow - 9000, kNow - 1) + live1 + c2 + live2);
  auto s = opened(t.path());
  EXPECT_EQ(read_file(t / "lan-log.jsonl"), c1 + live1 + c2 + live2);
  EXPECT_EQ(s.stale_lines(), 0u);
  EXPECT_FALSE(fs::exists(t / "lan-log.jsonl.tmp"));
}

// --- nonces ----------------------------------------------------------------

TEST(LanStoreNonce, a_live_nonce_is_a_replay_and_writes_nothing_then_after_expiry_it_passes) {
  TempDir t;
  auto s = opened(t.path());
  ASSERT_TRUE(s.use_nonce(nonce(7), kDev, kNow, kNow + 600'000));
  const std::string once = read_file(t / "lan-log.jsonl");
  EXPECT_EQ(once, nonce_line(7, kNow, kNow + 600'000));
  // This runs at exactly the expiry time, which is still inside the nonce's life, and under
  // another device: a nonce is spent for the whole store, not per device.
  auto again = s.use_nonce(nonce(7), "d2", kNow + 600'000, kNow + 1'200'000);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), StoreError::NonceReplay);
  EXPECT_EQ(read_file(t / "lan-log.jsonl"), once);
  // One millisecond later the same nonce passes. Its old line stays in the log as stale while the
  // new one is live, hence one of each.
  EXPECT_TRUE(s.use_nonce(nonce(7), kDev, kNow + 600'001, kNow + 1'200'001));
  EXPECT_EQ(s.live_nonces(), 1u);
  EXPECT_EQ(s.stale_lines(), 1u);
}

TEST(LanStoreNonce, a_wanted_expiry_before_now_is_written_as_now) {
  TempDir t;
  auto s = opened(t.path());
  // The stored expiry is the later of the two times: kNow - 50 becomes kNow. A nonce is thus never
  // written as already expired and stays a replay for at least the millisecond in which it was
  // used.
  ASSERT_TRUE(s.use_nonce(nonce(1), kDev, kNow, kNow - 50));
  EXPECT_EQ(read_file(t / "lan-log.jsonl"), nonce_line(1, kNow, kNow));
}

TEST(LanStoreNonce, refuses_a_nonce_that_is_not_in_the_lan_form) {
  TempDir t;
  auto s = opened(t.path());
  // The four are too short, not hex, hex in upper case, and one digit too long. They are answered
  // with Io before anything reaches the log, as the empty file shows.
  for (const std::string& bad : {std::string("abc"), std::string(32, 'G'), std::string(32, 'A'), std::string(33, 'a')})
    EXPECT_EQ(s.use_nonce(bad, kDev, kNow, kNow).error(), StoreError::Io) << bad;
  EXPECT_EQ(read_file(t / "lan-log.jsonl"), "");
}

TEST(LanStoreNonce, a_full_book_refuses_the_next_nonce_and_a_full_device_only_itself) {
  TempDir t;
  std::string text;
  // The longest of these lines, with a device such as "dev10", has 98 bytes, so 100 for each nonce
  // avoids regrowing the string.
  text.reserve(lan_store::kMaxLiveNonces * 100);
  for (unsigned i = 0; i < lan_store::kMaxLiveNonces; ++i)
    text += nonce_line(i, kNow, kNow + 600'000, "dev" + std::to_string(i % 20));
  write_file(t / "lan-log.jsonl", text);
  {
    // This store lives in its own scope so that it lets go of the folder before the log is
    // rewritten and opened a second time.
    auto s = opened(t.path());
    EXPECT_EQ(s.live_nonces(), lan_store::kMaxLiveNonces);
    // "other" holds no nonces at all, so the refusal can only come from the total over all
    // devices.
    EXPECT_EQ(s.use_nonce(nonce(900'000), "other", kNow, kNow + 600'000).error(), StoreError::Quota);
  }
  text.clear();
  // Now one device holds its full share while the total has room. The next nonce of that device is
  // refused, but "d2" still gets one.
  for (unsigned i = 0; i < lan_store::kMaxDeviceNonces; ++i) text += nonce_line(i, kNow, kNow + 600'000);
  write_file(t / "lan-log.jsonl", text);
  auto s = opened(t.path());
  EXPECT_EQ(s.use_nonce(nonce(900'000), kDev, kNow, kNow + 600'000).error(), StoreError::Quota);
  EXPECT_TRUE(s.use_nonce(nonce(900'001), "d2", kNow, kNow + 600'000));
  // Nonces kept only for the time window free the device again as they expire.
  EXPECT_TRUE(s.use_nonce(nonce(900'002), kDev, kNow + 600'001, kNow + 1'200'001));
}

TEST(LanStoreNonce, refuses_while_the_desk_clock_reads_well_before_the_newest_line) {
  TempDir t;
  {
    auto s = opened(t.path());
    ASSERT_TRUE(s.use_nonce(nonce(1), kDev, kNow, kNow + 600'000));
    // Going back by exactly kClockBackMs is allowed. The accepted line carries an earlier time
    // than the one before it, and the newest time must not move back with it.
    EXPECT_TRUE(s.use_nonce(nonce(2), kDev, kNow - lan_store::kClockBackMs, kNow + 600'000));
    // Refused because the comparison is with the highest time seen, kNow. Measured against the
    // last line written, this clock would be only one millisecond behind and would pass.
    auto behind = s.use_nonce(nonce(3), kDev, kNow - lan_store::kClockBackMs - 1, kNow + 600'000);
    ASSERT_FALSE(behind);
    EXPECT_EQ(behind.error(), StoreError::ClockBehind);
  }
  // The newest line is read back from the file at the next opening.
  auto s = opened(t.path(), kNow - 400'000);
  EXPECT_EQ(s.use_nonce(nonce(4), kDev, kNow - 400'000, kNow).error(), StoreError::ClockBehind);
  // The same nonce passes once the clock is right, so the refused attempt did not record it.
  EXPECT_TRUE(s.use_nonce(nonce(4), kDev, kNow, kNow + 600'000));
}

TEST(LanStoreNonce, a_newest_line_at_the_earliest_time_a_line_may_hold_is_no_clock_fault) {
  // The reader takes any signed 64-bit time; 300 s before the earliest of
  // them is no time at all, so no desk clock reads behind it.
  TempDir t;
  // Subtracting 300'000 from this value would overflow a signed 64-bit integer, which is undefined
  // behaviour in C++. The comparison must hold without forming that difference.
  const std::int64_t earliest = std::numeric_limits<std::int64_t>::min() + 1;
  write_file(t / "lan-log.jsonl", nonce_line(1, earliest, std::numeric_limits<std::int64_t>::max()));
  auto s = opened(t.path());
  EXPECT_TRUE(s.use_nonce(nonce(2), kDev, kNow, kNow + 600'000));
  // The first line's expiry is the largest time there is, so its nonce is still live despite the
  // very old time of use.
  EXPECT_EQ(s.use_nonce(nonce(1), kDev, kNow, kNow + 600'000).error(), StoreError::NonceReplay);
}

TEST(LanStoreNonce, many_stale_lines_are_compacted_when_they_outnumber_the_live_ones) {
  TempDir t;
  auto s = opened(t.path());
  s.set_compact_threshold(3);
  // These four expire at kNow + 10. At kNow + 20 the four stale lines are above the threshold of 3
  // and outnumber the live ones, so the next use triggers the compaction, and the new line ends up
  // alone in the log.
  for (unsigned i = 0; i < 4; ++i) ASSERT_TRUE(s.use_nonce(nonce(i), kDev, kNow, kNow + 10));
  ASSERT_TRUE(s.use_nonce(nonce(10), kDev, kNow + 20, kNow + 600'000));
  EXPECT_EQ(s.stale_lines(), 0u);
  EXPECT_EQ(read_file(t / "lan-log.jsonl"), nonce_line(10, kNow + 20, kNow + 600'000));
}

// --- chunks ----------------------------------------------------------------

TEST(LanStoreChunk, appends_merges_and_answers_a_second_copy_as_duplicate) {
  TempDir t;
  auto s = opened(t.path());
  // The entry without an id is kept in the chunk's line exactly as sent, but it is not merged and
  // appears in none of the counts: three entries go in and two are added.
  std::vector<Json> first{entry("e1"), entry("e2"), Json{{"kind", "no-id"}}};
  auto a = s.append_chunk(chunk_id(1), kDev, first);
  ASSERT_TRUE(a);
  EXPECT_FALSE(a->duplicate);
  EXPECT_EQ(a->counts, (MergeCounts{.added = 2, .differing = 0, .unchanged = 0}));
  const std::string after = read_file(t / "lan-log.jsonl");
  EXPECT_EQ(after, chunk_line(1, first));
  // A duplicate is recognised by the chunk id alone. The entries differ here, yet nothing is
  // written and e3 is not taken in.
  auto again = s.append_chunk(chunk_id(1), kDev, std::vector<Json>{entry("e3")});
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->duplicate);
  EXPECT_EQ(read_file(t / "lan-log.jsonl"), after);
  EXPECT_TRUE(s.has_chunk(chunk_id(1)));
  EXPECT_FALSE(s.has_chunk(chunk_id(2)));
}

TEST(LanStoreChunk, a_held_id_with_other_content_is_named_first_and_counted_as_differing) {
  TempDir t;
  auto s = opened(t.path());
  ASSERT_TRUE(s.append_chunk(chunk_id(1), kDev, std::vector<Json>{entry("e1", 1)}));
  // Key order is not content.
  Json reordered = Json::object();
  const Json e1 = entry("e1", 1);
  // Walks the keys backwards to build an equal object whose keys were inserted in reverse.
  for (auto it = e1.rbegin(); it != e1.rend(); ++it) reordered[it.key()] = *it;
  // Taken in turn: e1 with 2 differs from the held 1; the reordered e1 is unchanged; e4 with 1 is
  // new; e4 with 5 differs from the e4 just before it; e4 with 1 is unchanged. That gives 1 added,
  // 2 differing and 2 unchanged, so entries are also compared within one list.
  const std::vector<Json> next{entry("e1", 2), reordered, entry("e4", 1), entry("e4", 5), entry("e4", 1)};
  // Asking for conflicts changes nothing in the store: the append that follows still counts e4 as
  // added.
  EXPECT_EQ(s.conflicts(next), (std::vector<std::string>{"e1", "e4"}));
  auto a = s.append_chunk(chunk_id(2), kDev, next);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->counts, (MergeCounts{.added = 1, .differing = 2, .unchanged = 2}));
  // The first content held for an id stands. A differing one is counted but does not replace it.
  EXPECT_EQ(s.entries()[0], entry("e1", 1));
  EXPECT_EQ(s.entry_count(), 2u);
}

TEST(LanStoreChunk, reopening_rebuilds_the_same_view) {
  TempDir t;
  {
    auto s = opened(t.path());
    ASSERT_TRUE(s.append_chunk(chunk_id(1), kDev, std::vector<Json>{entry("e1"), entry("e2")}));
    ASSERT_TRUE(s.use_nonce(nonce(1), kDev, kNow, kNow + 600'000));
    // The second e1 differs from the held one, so reading the log back must apply the same
    // first-one-wins rule as the append did. Otherwise entries()[0] would come back with data 9.
    ASSERT_TRUE(s.append_chunk(chunk_id(2), "d2", std::vector<Json>{entry("e3"), entry("e1", 9)}));
  }
  auto s = opened(t.path());
  ASSERT_EQ(s.entry_count(), 3u);
  EXPECT_EQ(s.entries()[2], entry("e3"));
  EXPECT_EQ(s.entries()[0], entry("e1"));
  EXPECT_TRUE(s.has_chunk(chunk_id(2)));
  EXPECT_EQ(s.use_nonce(nonce(1), kDev, kNow, kNow).error(), StoreError::NonceReplay);
}

// --- failed writes ---------------------------------------------------------

TEST(LanStoreWrite, a_failed_write_that_is_cut_back_answers_io_and_the_next_one_succeeds) {
  TempDir t;
  auto s = opened(t.path());
  ASSERT_TRUE(s.append_chunk(chunk_id(1), kDev, std::vector<Json>{entry("e1")}));
  const std::string before = read_file(t / "lan-log.jsonl");
  int syncs = 0;
  // The callback sees a file call before it happens. A returned number is the call's result, with
  // a negative errno for failure; nullopt lets the real call run.
  LoggingOps ops([&](long, const std::string& op, const fs::path&, std::string_view bytes,
                     int fd) -> std::optional<long> {
    // Half the line reaches the file, then the flush fails.
    if (op == "write" && bytes.size() > 10) return file_ops::system().write(fd, bytes.substr(0, bytes.size() / 2));
    // Only the first flush fails. Later ones pass, so nothing stands in the way of cutting the
    // line off again. This is what separates Io, after which the store goes on, from Failed in the
    // next test.
    if (op == "sync_data" && syncs++ == 0) return -EIO;
    return std::nullopt;
  });
  {
    UseOps use(&ops);
    auto a = s.append_chunk(chunk_id(2), kDev, std::vector<Json>{entry("e2")});
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error(), StoreError::Io);
  }
  EXPECT_EQ(read_file(t / "lan-log.jsonl"), before);
  EXPECT_FALSE(s.failed());
  // The view must change only after the line is safely written. If the chunk id had been kept in
  // memory, the retry below would be answered as a duplicate and the entry lost.
  EXPECT_FALSE(s.has_chunk(chunk_id(2)));
  ASSERT_TRUE(s.append_chunk(chunk_id(2), kDev, std::vector<Json>{entry("e2")}));
  EXPECT_EQ(s.entry_count(), 2u);
}

TEST(LanStoreWrite, a_failed_cut_back_refuses_every_write_until_recovered) {
  TempDir t;
  auto s = opened(t.path());
  ASSERT_TRUE(s.use_nonce(nonce(1), kDev, kNow, kNow + 600'000));
  int writes = 0;
  LoggingOps ops([&](long, const std::string& op, const fs::path&, std::string_view bytes,
                     int fd) -> std::optional<long> {
    // Seven bytes of the line land, then the disk gives up.
    if (op == "write") return writes++ == 0 ? file_ops::system().write(fd, bytes.substr(0, 7)) : -EIO;
    if (op == "sync_data") return -EIO;
    // With truncate failing as well, the seven bytes stay at the end of the log. A further append
    // would be glued to them and form a broken line, so the store has to refuse writes.
    if (op == "truncate") return -EIO;
    return std::nullopt;
  });
  {
    UseOps use(&ops);
    EXPECT_EQ(s.use_nonce(nonce(2), kDev, kNow, kNow + 600'000).error(), StoreError::Failed);
  }
  EXPECT_TRUE(s.failed());
  EXPECT_EQ(s.use_nonce(nonce(3), kDev, kNow, kNow + 600'000).error(), StoreError::Failed);
  EXPECT_EQ(s.append_chunk(chunk_id(1), kDev, std::vector<Json>{entry("e1")}).error(), StoreError::Failed);
  EXPECT_EQ(s.live_nonces(), 1u) << "reads still work";

  // Runs after UseOps has left its scope, so recovery works with the real file calls. The seven
  // bytes have no newline behind them and are dropped like any torn tail.
  ASSERT_TRUE(s.recover(kNow));
  EXPECT_FALSE(s.failed());
  EXPECT_EQ(s.live_nonces(), 1u) << "the torn tail was dropped";
  EXPECT_TRUE(s.use_nonce(nonce(2), kDev, kNow, kNow + 600'000));
  EXPECT_EQ(read_file(t / "lan-log.jsonl"),
            nonce_line(1, kNow, kNow + 600'000) + nonce_line(2, kNow, kNow + 600'000));
}

TEST(LanStoreWrite, a_compaction_that_cannot_reopen_the_new_file_fails_the_store_until_recovered) {
  TempDir t;
  auto s = opened(t.path());
  s.set_compact_threshold(2);
  for (unsigned i = 0; i < 3; ++i) ASSERT_TRUE(s.use_nonce(nonce(i), kDev, kNow, kNow + 1));
  LoggingOps ops([&](long, const std::string& op, const fs::path& path, std::string_view,
                     int) -> std::optional<long> {
    // The file name is checked so that creating the temporary file still works. The failure comes
    // only after the compacted file has taken the log's name, when the store has no usable handle
    // on it and therefore cannot go on.
    if (op == "create" && path.filename() == "lan-log.jsonl") return -EMFILE;
    return std::nullopt;
  });
  testing::internal::CaptureStderr();
  {
    UseOps use(&ops);
    EXPECT_EQ(s.use_nonce(nonce(9), kDev, kNow + 10, kNow + 600'000).error(), StoreError::Failed);
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[lan] 로그 압축 실패(원본 유지): Io\n");
  // The three old nonces were stale and nonce 9 was never appended, so the compacted log is empty.
  EXPECT_EQ(read_file(t / "lan-log.jsonl"), "") << "the compacted file stands";
  EXPECT_EQ(s.append_chunk(chunk_id(1), kDev, std::vector<Json>{entry("e1")}).error(), StoreError::Failed);
  ASSERT_TRUE(s.recover(kNow + 10));
  EXPECT_TRUE(s.use_nonce(nonce(9), kDev, kNow + 10, kNow + 600'000));
  EXPECT_EQ(read_file(t / "lan-log.jsonl"), nonce_line(9, kNow + 10, kNow + 600'000));
}

TEST(LanStoreWrite, a_failed_compaction_leaves_the_log_untouched_and_the_store_usable) {
  TempDir t;
  auto s = opened(t.path());
  s.set_compact_threshold(2);
  for (unsigned i = 0; i < 3; ++i) ASSERT_TRUE(s.use_nonce(nonce(i), kDev, kNow, kNow + 1));
  const std::string before = read_file(t / "lan-log.jsonl");
  LoggingOps ops([&](long, const std::string& op, const fs::path&, std::string_view,
                     int) -> std::optional<long> {
    // Here the failure comes before the log is replaced. The store still has its old file, so the
    // request itself succeeds and its line is appended behind the stale ones.
    if (op == "rename") return -EXDEV;
    return std::nullopt;
  });
  testing::internal::CaptureStderr();
  {
    UseOps use(&ops);
    EXPECT_TRUE(s.use_nonce(nonce(9), kDev, kNow + 10, kNow + 600'000));
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[lan] 로그 압축 실패(원본 유지): Io\n");
  EXPECT_EQ(read_file(t / "lan-log.jsonl"), before + nonce_line(9, kNow + 10, kNow + 600'000));
  EXPECT_FALSE(fs::exists(t / "lan-log.jsonl.tmp"));
  EXPECT_FALSE(s.failed());
}

// --- compaction away from the requests -----------------------------------

// A store whose due compactions are handed to the test, with three nonce
// lines that are stale from kNow + 2 on.
struct AsideStore {
  // The order of members matters: the store opens inside the folder, and on destruction it is
  // closed before the folder object goes.
  TempDir t;
  LanStore s = opened(t.path());
  std::vector<std::int64_t> asked;
  AsideStore() {
    s.set_compact_threshold(2);
    // Only notes the time, so no compaction happens until a test runs the steps itself. The
    // callback holds `this`, so an AsideStore must not be copied or moved. Nothing is stale yet at
    // kNow, which leaves `asked` empty after construction.
    s.set_compaction_scheduler([this](std::int64_t now) { asked.push_back(now); });
    for (unsigned i = 0; i < 3; ++i)
      if (!s.use_nonce(nonce(i), kDev, kNow, kNow + 1)) throw std::runtime_error("use");
  }
  std::string log() const { return read_file(t / "lan-log.jsonl"); }
};

TEST(LanStoreAside, a_due_compaction_is_handed_over_and_the_request_only_appends) {
  AsideStore a;
  const std::string before = a.log();
  ASSERT_TRUE(a.s.use_nonce(nonce(9), kDev, kNow + 10, kNow + 600'000));
  EXPECT_EQ(a.asked, std::vector<std::int64_t>{kNow + 10});
  EXPECT_EQ(a.log(), before + nonce_line(9, kNow + 10, kNow + 600'000));
  EXPECT_EQ(a.s.stale_lines(), 3u);

  // The three steps of a compaction: plan_compaction takes what it needs from the store,
  // build_compacted is static and works from the plan alone, and finish_compaction goes back to
  // the store to put the new file in place.
  auto plan = a.s.plan_compaction(kNow + 10);
  ASSERT_TRUE(plan);
  ASSERT_TRUE(LanStore::build_compacted(*plan));
  ASSERT_TRUE(a.s.finish_compaction(*plan));
  EXPECT_EQ(a.log(), nonce_line(9, kNow + 10, kNow + 600'000));
  EXPECT_EQ(a.s.stale_lines(), 0u);
  EXPECT_FALSE(fs::exists(a.t / "lan-log.jsonl.aside"));
  // The store writes on the new file.
  ASSERT_TRUE(a.s.append_chunk(chunk_id(1), kDev, std::vector<Json>{entry("e1")}));
  EXPECT_EQ(a.log(), nonce_line(9, kNow + 10, kNow + 600'000) + chunk_line(1, {entry("e1")}));
}

TEST(LanStoreAside, lines_appended_while_the_compaction_is_built_are_kept) {
  AsideStore a;
  const std::string c1 = chunk_line(1, {entry("e1")});
  ASSERT_TRUE(a.s.append_chunk(chunk_id(1), kDev, std::vector<Json>{entry("e1")}));
  auto plan = a.s.plan_compaction(kNow + 10);
  ASSERT_TRUE(plan);
  // The two lines added after this point are not in the built file, so finish_compaction has to
  // copy them over before the swap.
  ASSERT_TRUE(LanStore::build_compacted(*plan));
  // Meanwhile the requests go on under the lock.
  ASSERT_TRUE(a.s.use_nonce(nonce(7), kDev, kNow + 10, kNow + 600'000));
  ASSERT_TRUE(a.s.append_chunk(chunk_id(2), kDev, std::vector<Json>{entry("e2"), entry("e3")}));
  ASSERT_TRUE(a.s.finish_compaction(*plan));
  const std::string want = c1 + nonce_line(7, kNow + 10, kNow + 600'000) + chunk_line(2, {entry("e2"), entry("e3")});
  EXPECT_EQ(a.log(), want);
  a.s = opened(a.t / "other");  // lets go of the lock
  // Opening again checks that the swapped file also loads, not just that its text looks right.
  auto back = opened(a.t.path(), kNow + 10);
  EXPECT_EQ(back.entry_count(), 3u);
  EXPECT_TRUE(back.has_chunk(chunk_id(2)));
  EXPECT_EQ(back.use_nonce(nonce(7), kDev, kNow + 10, kNow + 600'000).error(), StoreError::NonceReplay);
}

// What came during the build is copied without the lock; the lock's last
// step copies only what came after that. Each line is in the new log once.
TEST(LanStoreAside, lines_caught_up_outside_the_lock_and_those_after_are_each_kept_once) {
  AsideStore a;
  const std::string c1 = chunk_line(1, {entry("e1")});
  ASSERT_TRUE(a.s.append_chunk(chunk_id(1), kDev, std::vector<Json>{entry("e1")}));
  auto plan = a.s.plan_compaction(kNow + 10);
  ASSERT_TRUE(plan);
  ASSERT_TRUE(LanStore::build_compacted(*plan));
  ASSERT_TRUE(a.s.use_nonce(nonce(7), kDev, kNow + 10, kNow + 600'000));
  // Takes the log's present length in bytes, which is the end mark for catch_up.
  const auto length = a.s.planned_length(*plan);
  ASSERT_TRUE(length);
  EXPECT_EQ(*length, a.log().size());
  ASSERT_TRUE(LanStore::catch_up(*plan, *length));
  // catch_up moves the plan's length forward. The last step copies from there on; if it did not
  // move, the line of nonce 7 would be copied twice.
  EXPECT_EQ(plan->length, *length);
  ASSERT_TRUE(a.s.append_chunk(chunk_id(2), kDev, std::vector<Json>{entry("e2")}));
  ASSERT_TRUE(a.s.finish_compaction(*plan));
  const std::string want = c1 + nonce_line(7, kNow + 10, kNow + 600'000) + chunk_line(2, {entry("e2")});
  EXPECT_EQ(a.log(), want);
  a.s = opened(a.t / "other");  // lets go of the lock
  auto back = opened(a.t.path(), kNow + 10);
  EXPECT_EQ(back.entry_count(), 2u);
  EXPECT_EQ(back.use_nonce(nonce(7), kDev, kNow + 10, kNow + 600'000).error(), StoreError::NonceReplay);
}

TEST(LanStoreAside, a_log_since_replaced_has_no_planned_length) {
  AsideStore a;
  auto plan = a.s.plan_compaction(kNow + 10);
  ASSERT_TRUE(plan);
  ASSERT_TRUE(LanStore::build_compacted(*plan));
  // Recovery compacts the stale lines and so replaces the log. Offsets in the plan refer to the
  // former file, so no length is given.
  ASSERT_TRUE(a.s.recover(kNow + 10));
  EXPECT_FALSE(a.s.planned_length(*plan));
}

// A compacted file of many write slices holds every kept line once, in order.
TEST(LanStoreAside, a_log_of_many_megabytes_is_compacted_whole) {
  TempDir t;
  std::string log, want;
  const Json big = std::string(900, 'x');
  for (unsigned i = 0; i < 4000; ++i) {
    const std::string c = chunk_line(i, {entry("e" + std::to_string(i), big)});
    log += c;
    want += c;
    // These expire at kNow + 5, so they are live when the store opens at kNow and stale for the
    // plan at kNow + 10. Opening therefore leaves the work to the steps under test.
    log += nonce_line(100'000 + i, kNow, kNow + 5);
  }
  write_file(t / "lan-log.jsonl", log);
  ASSERT_GT(log.size(), std::size_t{3} << 20);
  auto s = opened(t.path());
  auto plan = s.plan_compaction(kNow + 10);
  ASSERT_TRUE(plan);
  ASSERT_TRUE(LanStore::build_compacted(*plan));
  ASSERT_TRUE(s.finish_compaction(*plan));
  // A plain comparison inside EXPECT_TRUE, because EXPECT_EQ would print megabytes of text on a
  // mismatch.
  EXPECT_TRUE(read_file(t / "lan-log.jsonl") == want);
}

TEST(LanStoreAside, a_compaction_planned_on_a_log_since_replaced_is_dropped) {
  AsideStore a;
  auto plan = a.s.plan_compaction(kNow + 10);
  ASSERT_TRUE(plan);
  ASSERT_TRUE(LanStore::build_compacted(*plan));
  ASSERT_TRUE(a.s.recover(kNow + 10));  // reopening compacts the stale lines itself
  ASSERT_TRUE(a.s.use_nonce(nonce(7), kDev, kNow + 10, kNow + 600'000));
  // Dropping an outdated plan counts as success, not as an error. Swapping its file in would lose
  // nonce 7, which was used after the log had been replaced.
  ASSERT_TRUE(a.s.finish_compaction(*plan));
  EXPECT_EQ(a.log(), nonce_line(7, kNow + 10, kNow + 600'000));
  EXPECT_FALSE(fs::exists(a.t / "lan-log.jsonl.aside"));
  EXPECT_EQ(a.asked.size(), 0u) << "the scheduler survives reopening and is not asked with nothing due";
  ASSERT_TRUE(a.s.append_chunk(chunk_id(1), kDev, std::vector<Json>{entry("e1")}));
  EXPECT_EQ(a.log(), nonce_line(7, kNow + 10, kNow + 600'000) + chunk_line(1, {entry("e1")}));
}

TEST(LanStoreAside, a_failed_build_or_swap_leaves_the_log_and_the_store_usable) {
  // "create" breaks the build of the side file and "rename" breaks the swap, so the error comes
  // from a different step in each round.
  for (const std::string failing : {"create", "rename"}) {
    AsideStore a;
    const std::string before = a.log();
    LoggingOps ops([&](long, const std::string& op, const fs::path& path, std::string_view,
                       int) -> std::optional<long> {
      // A rename is logged under its target.
      if (op == failing && (op == "rename" || path.filename() == "lan-log.jsonl.aside")) return -ENOSPC;
      return std::nullopt;
    });
    auto plan = a.s.plan_compaction(kNow + 10);
    ASSERT_TRUE(plan);
    {
      UseOps use(&ops);
      auto built = LanStore::build_compacted(*plan);
      if (built) {
        auto finished = a.s.finish_compaction(*plan);
        // Folds the result of the second step into the first, so both rounds are checked by the
        // same lines.
        if (!finished) built = std::unexpected(finished.error());
      }
      ASSERT_FALSE(built) << failing;
      EXPECT_EQ(built.error(), StoreError::Io) << failing;
    }
    EXPECT_EQ(a.log(), before) << failing;
    EXPECT_FALSE(a.s.failed()) << failing;
    EXPECT_FALSE(fs::exists(a.t / "lan-log.jsonl.aside")) << failing;
    EXPECT_TRUE(a.s.use_nonce(nonce(9), kDev, kNow + 10, kNow + 600'000)) << failing;
  }
}

// --- crash points ----------------------------------------------------------

// Runs `work` in a child that dies (as a power cut would leave it, minus the
// page cache) at the file call numbered `stop`; true when the child reached it.
bool dies_at(long stop, const std::function<void()>& work) {
  // The file calls are replaced in the child only, so the parent needs no UseOps. _exit skips
  // destructors and exit handlers: the child neither tidies up as a dying process could not, nor
  // removes the folder the parent goes on to inspect.
  const pid_t pid = ::fork();
  if (pid == 0) {
    LoggingOps ops([&](long number, const std::string&, const fs::path&, std::string_view,
                       int) -> std::optional<long> {
      // This runs before the numbered call is carried out, so the calls up to stop - 1 have taken
      // effect and this one has not.
      if (number == stop) ::_exit(42);
      return std::nullopt;
    });
    LanStore::ops().use(&ops);
    work();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child that finished its work exits with 0, which gives false and tells the loops below that
  // no further step is left.
  return WIFEXITED(status) && WEXITSTATUS(status) == 42;
}

TEST(LanStoreCrash, compaction_killed_at_each_step_loses_no_chunk_and_no_live_nonce) {
  const std::string c1 = chunk_line(1, {entry("e1")});
  const std::string live = nonce_line(5, kNow, kNow + 600'000);
  const std::string c2 = chunk_line(2, {entry("e2"), entry("e3")});
  std::string stale;
  // All five expired at kNow - 1, so opening the log in the child is what starts the compaction.
  for (unsigned i = 0; i < 5; ++i) stale += nonce_line(100 + i, kNow - 10, kNow - 1);
  const std::string log = c1 + stale + live + c2;
  // Stops one file call later in each round until the child survives, so the test needs no fixed
  // number of steps. The round without a death still runs the checks.
  for (long stop = 1;; ++stop) {
    TempDir t;
    write_file(t / "lan-log.jsonl", log);
    const bool died = dies_at(stop, [&] { (void)LanStore::open(t.path(), kNow); });
    auto s = opened(t.path());
    const std::string now_text = read_file(t / "lan-log.jsonl");
    EXPECT_TRUE(now_text == log || now_text == c1 + live + c2) << "stop " << stop << ": " << now_text;
    EXPECT_EQ(s.entry_count(), 3u) << stop;
    EXPECT_EQ(s.use_nonce(nonce(5), kDev, kNow, kNow).error(), StoreError::NonceReplay) << stop;
    EXPECT_EQ(read_file(t / "lan-log.jsonl"), c1 + live + c2) << stop;
    EXPECT_FALSE(fs::exists(t / "lan-log.jsonl.tmp")) << stop;
    if (!died) break;
  }
}

TEST(LanStoreCrash, an_append_killed_at_each_step_leaves_the_old_log_or_the_new_one) {
  const std::string c1 = chunk_line(1, {entry("e1")});
  for (long stop = 1;; ++stop) {
    TempDir t;
    write_file(t / "lan-log.jsonl", c1);
    const bool died = dies_at(stop, [&] {
      auto s = LanStore::open(t.path(), kNow);
      if (s) (void)s->append_chunk(chunk_id(2), kDev, std::vector<Json>{entry("e2")});
    });
    auto s = opened(t.path());
    EXPECT_TRUE(s.entry_count() == 1 || s.entry_count() == 2) << stop;
    // The chunk id and its entry must appear together or not at all, since both come from one
    // line.
    EXPECT_EQ(s.has_chunk(chunk_id(2)), s.entry_count() == 2) << stop;
    if (!died) {
      EXPECT_EQ(s.entry_count(), 2u);
      break;
    }
  }
}

TEST(LanStoreCrash, a_compaction_away_from_the_requests_killed_at_each_step_leaves_a_loadable_log) {
  const std::string c1 = chunk_line(1, {entry("e1")});
  const std::string live = nonce_line(5, kNow, kNow + 600'000);
  std::string soon;
  // Still live at kNow and stale at kNow + 10: the child's open leaves them alone, and the plan
  // drops them.
  for (unsigned i = 0; i < 4; ++i) soon += nonce_line(100 + i, kNow, kNow + 5);
  const std::string c2 = chunk_line(2, {entry("e2")});
  const std::string log = c1 + soon + live;
  for (const bool caught_up : {false, true}) {
    SCOPED_TRACE(caught_up ? "caught up before the last step" : "all copied in the last step");
    for (long stop = 1;; ++stop) {
      TempDir t;
      write_file(t / "lan-log.jsonl", log);
      const bool died = dies_at(stop, [&] {
        auto s = LanStore::open(t.path(), kNow);
        if (!s) return;
        auto plan = s->plan_compaction(kNow + 10);
        if (!plan || !LanStore::build_compacted(*plan)) return;
        (void)s->append_chunk(chunk_id(2), kDev, std::vector<Json>{entry("e2")});
        if (caught_up) {
          const auto length = s->planned_length(*plan);
          if (!length || !LanStore::catch_up(*plan, *length)) return;
        }
        (void)s->finish_compaction(*plan);
      });
      // Read before the parent opens the store, because opening may change the file. The three
      // accepted texts are the log before the append, after it, and after the swap.
      const std::string text = read_file(t / "lan-log.jsonl");
      EXPECT_TRUE(text == log || text == log + c2 || text == c1 + live + c2) << "stop " << stop << ": " << text;
      // Opened at kNow, when the short-lived nonces count as live again, so this does not depend
      // on a compaction. Opening also clears away a side file left by the dead child.
      auto s = opened(t.path(), kNow);
      EXPECT_FALSE(fs::exists(t / "lan-log.jsonl.aside")) << stop;
      EXPECT_EQ(s.entry_count(), s.has_chunk(chunk_id(2)) ? 2u : 1u) << stop;
      EXPECT_EQ(s.use_nonce(nonce(5), kDev, kNow, kNow).error(), StoreError::NonceReplay) << stop;
      if (!died) {
        EXPECT_EQ(text, c1 + live + c2);
        break;
      }
    }
  }
}

// --- properties ------------------------------------------------------------

// Whatever bytes the log holds, opening either refuses it as a whole or keeps
// exactly its complete lines.
RC_GTEST_PROP(LanStoreProperty, opening_any_bytes_refuses_or_keeps_the_complete_lines, (const std::string& tail)) {
  TempDir t;
  const std::string good = chunk_line(1, {entry("e1")});
  write_file(t / "lan-log.jsonl", good + tail);
  auto s = LanStore::open(t.path(), kNow);
  if (!s) {
    // A refusal must be Corrupt and must leave the bytes as they were. The known chunk in front
    // ensures that a successful open has at least one entry to show.
    RC_ASSERT(s.error() == StoreError::Corrupt);
    RC_ASSERT(read_file(t / "lan-log.jsonl") == good + tail);
  } else {
    const auto text = read_file(t / "lan-log.jsonl");
    RC_ASSERT(text.empty() || text.back() == '\n');
    RC_ASSERT(s->entry_count() >= 1u);
  }
}

// A run of nonce uses and chunks reads back the same after reopening.
RC_GTEST_PROP(LanStoreProperty, reopening_gives_the_view_the_writes_left, ()) {
  TempDir t;
  // The upper bounds are exclusive: kind is 0 to 2, so one in three steps is a nonce on average,
  // and n is 0 to 11. The small range makes repeats common. For instance n = 1 and n = 6 both
  // write entry e1 with different data.
  const auto steps = *rc::gen::container<std::vector<std::pair<int, unsigned>>>(
      rc::gen::pair(rc::gen::inRange(0, 3), rc::gen::inRange(0u, 12u)));
  std::size_t entries = 0, live = 0;
  {
    auto s = opened(t.path());
    s.set_compact_threshold(2);
    std::int64_t now = kNow;
    for (const auto& [kind, n] : steps) {
      // Steps are 7 ms apart and a nonce lives for 20, so it is still live two steps later, at 14,
      // and expired after three, at 21. Short runs thus meet replays, stale lines and compactions.
      now += 7;
      if (kind == 0) {
        (void)s.use_nonce(nonce(n), "dev" + std::to_string(n % 3), now, now + 20);
      } else {
        (void)s.append_chunk(chunk_id(n), kDev, std::vector<Json>{entry("e" + std::to_string(n % 5), static_cast<int>(n))});
      }
    }
    entries = s.entry_count();
    live = s.live_nonces();
  }
  auto s = opened(t.path(), kNow);
  RC_ASSERT(s.entry_count() == entries);
  // Only a lower bound holds, as the store is reopened at kNow, before the times of the writes.
  // Nonces that had expired during the run count as live again if their lines are still in the
  // log.
  RC_ASSERT(s.live_nonces() >= live);
}

// Any signed 64-bit times in the lines and on the clock: the store opens,
// answers every nonce, and a nonce it took is a replay right after.
RC_GTEST_PROP(LanStoreProperty, any_times_open_and_answer_without_fault, ()) {
  constexpr auto lo = std::numeric_limits<std::int64_t>::min();
  constexpr auto hi = std::numeric_limits<std::int64_t>::max();
  // Mixes values next to the limits and next to the 300 s clock allowance with arbitrary ones, so
  // sums and differences that could overflow come up often.
  const auto time = rc::gen::oneOf(rc::gen::elementOf(std::vector<std::int64_t>{lo, lo + 1, lo + 300'000, -1, 0, kNow,
                                                                                hi - 300'000, hi - 1, hi}),
                                   rc::gen::arbitrary<std::int64_t>());
  TempDir t;
  std::string text;
  const auto lines = *rc::gen::inRange(0, 6);
  for (int i = 0; i < lines; ++i) text += nonce_line(static_cast<unsigned>(i), *time, *time);
  write_file(t / "lan-log.jsonl", text);
  auto s = LanStore::open(t.path(), *time);
  RC_ASSERT(s.has_value());
  for (unsigned i = 0; i < 4; ++i) {
    // Drawn once and used for both calls, so the second sees the same clock. The replay holds even
    // if the wanted expiry lies before it, since that is raised to now.
    const std::int64_t now = *time;
    auto used = s->use_nonce(nonce(100 + i), kDev, now, *time);
    if (used) {
      RC_ASSERT(s->use_nonce(nonce(100 + i), kDev, now, *time).error() == StoreError::NonceReplay);
    } else {
      // These nonces start at 100 and cannot meet the at most six in the log, and the counts are
      // far from the quotas, which leaves the clock as the one reason to refuse.
      RC_ASSERT(used.error() == StoreError::ClockBehind);
    }
  }
}

}  // namespace
