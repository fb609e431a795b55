// The payout journal's answers in each state, its refusals, its guard and
// lock, and its private-file writer, on real folders; single failing calls
// through the file-call seam.
#include "wallet/payout_guard.h"

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <variant>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "journal_files.h"
#include "support/testing.h"

namespace {

namespace fs = std::filesystem;
using payout_guard::AlreadyPaid;
using payout_guard::Opened;
using payout_guard::Pending;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// Also handed out as `kUnconfirmed.c_str()` in the failure tables below. Those pointers stay valid
// because the string is a namespace constant and is never changed.
const std::string kUnconfirmed(payout_guard::kUnconfirmed);
// What `begin` answers when a done record does not match the request; `receipt` answers with the
// shorter sentence below. The two bad-identifier sentences are split in a similar way: the longer
// comes from `begin`, the shorter from `acknowledge` and `receipt`.
const std::string kDiffers = "기존 지급 내용과 다릅니다. 대표 확인이 필요합니다.";
const std::string kDiffersReading = "기존 지급 내용과 다릅니다.";
const std::string kBadId = "지급 식별자가 올바르지 않습니다.";
const std::string kBadIdShort = "지급 식별자 오류";
const std::string kSyncFailed = "지급 기록 동기화 실패";

const std::string kIntent = R"(["rvn","RBXtF3dP6ooxrHkM1TQJDzrNQR9AhqNBBR",2.0,null])";
// Differs from `kIntent` in the third element only, 2.5 against 2.0, so a test that tells the two
// apart shows that the whole intent text counts, not just the id.
const std::string kOtherIntent = R"(["rvn","RBXtF3dP6ooxrHkM1TQJDzrNQR9AhqNBBR",2.5,null])";
// Exactly 64 hex characters. The tests cut it to 63 or add to it to get ids that only just miss
// the form.
const std::string kTxid = "5c0f1e9a3b7d2c4e6f8a0b1c3d5e7f9a1b3c5d7e9f0a2b4c6d8e0f1a3b5c7d9e";
const std::string kA = "3f2504e0-4f89-11d3-9a0c-0305e82c3301";
const std::string kB = "9b2d7c1a-0e4f-4a6b-8c2d-1f3e5a7b9c0d";

// Name → content of every file in a folder.
std::map<std::string, std::string> files(const fs::path& folder) {
  std::map<std::string, std::string> out;
  // A folder that does not exist gives the same empty map as an empty one, so tests that care
  // about the difference also check `fs::exists`.
  if (!fs::exists(folder)) return out;
  for (const auto& e : fs::directory_iterator(folder))
    out[e.path().filename().string()] = read_file(e.path());
  return out;
}

// Throws instead of using ASSERT_*, which needs a function returning void. Dropping the returned
// `Pending` does not close the payout: its record stays on disk, and many tests below call this
// just to leave a kind open.
Pending open(const fs::path& folder, const std::string& id, const std::string& intent = kIntent,
             const std::string& kind = "send") {
  auto b = payout_guard::begin(folder, kind, id, intent);
  if (!b) throw std::runtime_error("begin refused: " + b.error());
  if (!std::holds_alternative<Opened>(*b)) throw std::runtime_error("begin did not open");
  return std::get<Opened>(std::move(*b)).pending;
}

// "opened", "paid <txid>" or the refusal.
std::string begin_says(const fs::path& folder, const std::string& id, const std::string& intent = kIntent,
                       const std::string& kind = "send") {
  // Not a mere query. When it says "opened", the `Pending` is dropped but send.pending stays, so
  // the next fresh id of that kind is refused. Tests therefore compare folders before and after,
  // or start from a new folder.
  auto b = payout_guard::begin(folder, kind, id, intent);
  if (!b) return b.error();
  if (const auto* paid = std::get_if<AlreadyPaid>(&*b)) return "paid " + paid->txid;
  return "opened";
}

using testing_support::mode_of;

// ---------------------------------------------------------------------------
// Identifiers.

TEST(PayoutGuardIds, refuses_malformed_kinds_and_ids_and_touches_nothing) {
  // 129 bytes is one over the longest accepted length, the accented letter is two bytes outside
  // ASCII, and "a\n" catches a check that overlooks a line feed at the very end. The slash and
  // ".." matter because kinds and ids become parts of file names.
  const std::string bad[] = {"",   std::string(129, 'a'), "a_b", "a.b", "a b", "caf\xc3\xa9", "a/b", "..",
                             "a\n"};
  TempDir dir;
  const fs::path ledger = dir / "payouts";
  for (const auto& b : bad) {
    SCOPED_TRACE("'" + b + "'");
    // The ledger folder does not exist yet, so a check made only after creating it would be caught
    // by the `fs::exists` test below. The bad text is tried once as the id and once as the kind.
    EXPECT_EQ(begin_says(ledger, b, kIntent, "send"), kBadId);
    EXPECT_EQ(begin_says(ledger, kA, kIntent, b), kBadId);
    EXPECT_FALSE(fs::exists(ledger));
    for (const auto& [kind, id] : {std::pair{std::string("send"), b}, std::pair{b, kA}}) {
      auto ack = payout_guard::acknowledge(dir.path(), kind, id);
      ASSERT_FALSE(ack);
      EXPECT_EQ(ack.error(), kBadIdShort);
      auto rec = payout_guard::receipt(dir.path(), kind, id, kIntent);
      ASSERT_FALSE(rec);
      EXPECT_EQ(rec.error(), kBadIdShort);
    }
  }
  EXPECT_TRUE(files(dir.path()).empty());
}

// 127 letters and one digit make 128 bytes, the longest accepted, tried as a kind and as an id.
// Each begin uses a different kind, since a second one of the same kind would be refused while the
// first is open.
TEST(PayoutGuardIds, accepts_128_bytes_and_a_hyphenated_uuid) {
  TempDir dir;
  const std::string longest = std::string(127, 'Z') + "9";
  EXPECT_EQ(begin_says(dir.path(), kA), "opened");
  EXPECT_EQ(begin_says(dir.path(), kA, kIntent, longest), "opened");
  EXPECT_EQ(begin_says(dir.path(), longest, kIntent, "sale-2"), "opened");
  // The pending record is the id, one line feed and the intent, with no line feed at the end.
  // Other tests write records by hand in this form.
  EXPECT_EQ(read_file(dir / "send.pending"), kA + "\n" + kIntent);
}

// ---------------------------------------------------------------------------
// States of a kind.

TEST(PayoutGuardStates, begin_answers_by_the_state_of_the_kind) {
  // Each row builds a state in an empty ledger, then says what `begin` answers to the same request
  // and to a fresh id. While a payout is open without a done record even its own id is refused,
  // because the records cannot tell whether it was sent. Once a done record exists, the same id
  // gets its txid back and a fresh id may open.
  const struct {
    const char* state;
    std::function<void(const fs::path&)> make;
    std::string same;   // begin with A and A's intent
    std::string other;  // begin with a fresh id
  } cases[] = {
      {"idle", [](const fs::path&) {}, "opened", "opened"},
      {"open", [](const fs::path& f) { open(f, kA); }, kUnconfirmed, kUnconfirmed},
      // Recorded: an acknowledgement that never comes holds nothing up.
      {"sent, waiting for acknowledgement",
       [](const fs::path& f) { ASSERT_TRUE(open(f, kA).complete_waiting_ack(kTxid)); }, "paid " + kTxid,
       "opened"},
      {"closed", [](const fs::path& f) { ASSERT_TRUE(open(f, kA).complete(kTxid)); }, "paid " + kTxid,
       "opened"},
      {"closed by acknowledge",
       [](const fs::path& f) {
         // A failing ASSERT_* here leaves only this lambda. The test is marked failed but carries
         // on with the loop below.
         ASSERT_TRUE(open(f, kA).complete_waiting_ack(kTxid));
         ASSERT_TRUE(payout_guard::acknowledge(f, "send", kA));
       },
       "paid " + kTxid, "opened"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    for (const bool same : {true, false}) {
      // A new folder for each of the two requests, because the first `begin` may itself change the
      // state that the second is meant to meet.
      TempDir dir;
      const fs::path ledger = dir / "payouts";
      c.make(ledger);
      const auto before = files(ledger);
      EXPECT_EQ(begin_says(ledger, same ? kA : kB), same ? c.same : c.other);
      // Left out when the answer is "opened", since that has to write a pending record.
      if (same && c.same != "opened") {
        EXPECT_EQ(files(ledger), before) << "a refusal or a repeat changed records";
      }
      EXPECT_EQ(begin_says(ledger, kB, kIntent, "sale"), "opened") << "another kind is held up";
    }
  }
}

// The done record of the requested id settles the answer even though send.pending belongs to
// another payout. Repeating a paid request therefore returns its txid and leaves the open payout's
// record as it was.
TEST(PayoutGuardStates, a_paid_request_is_answered_while_another_payout_is_open) {
  TempDir dir;
  ASSERT_TRUE(open(dir.path(), kA).complete(kTxid));
  open(dir.path(), kB);
  EXPECT_EQ(begin_says(dir.path(), kA), "paid " + kTxid);
  EXPECT_EQ(read_file(dir / "send.pending"), kB + "\n" + kIntent);
}

TEST(PayoutGuardStates, a_done_record_that_is_not_this_payout_refuses_and_creates_nothing) {
  const std::string hex63 = kTxid.substr(0, 63);
  // A done record is the txid, one line feed and the intent, matched to the last byte. The rows
  // break one thing at a time: the intent, a trailing line feed, 63 characters, a character that
  // is not hex, no separator, no intent, and nothing at all.
  const std::string bad[] = {
      kTxid + "\n" + kOtherIntent,
      kTxid + "\n" + kIntent + "\n",  // one LF too many
      hex63 + "\n" + kIntent,        hex63 + "g\n" + kIntent, kTxid + kIntent, kTxid + "\n", "",
  };
  for (const auto& content : bad) {
    SCOPED_TRACE(content);
    TempDir dir;
    write_file(dir / ("send-" + kA + ".done"), content);
    const auto before = files(dir.path());
    // The mismatch must refuse before a pending record is made. Treating the odd record as absent
    // would let an id that may already be paid open again.
    EXPECT_EQ(begin_says(dir.path(), kA), kDiffers);
    EXPECT_EQ(files(dir.path()), before);
    auto rec = payout_guard::receipt(dir.path(), "send", kA, kIntent);
    ASSERT_FALSE(rec);
    EXPECT_EQ(rec.error(), kDiffersReading);
  }
}

TEST(PayoutGuardStates, a_done_record_that_cannot_be_read_leaves_the_payout_open) {
  TempDir dir;
  // A folder in the record's place makes every read of it fail. The first read, before the pending
  // record is created, counts as absent; the read after it refuses. By then send.pending is on
  // disk, so the kind stays blocked for other ids too.
  fs::create_directories(dir / ("send-" + kA + ".done"));
  EXPECT_EQ(begin_says(dir.path(), kA), kUnconfirmed);
  EXPECT_EQ(read_file(dir / "send.pending"), kA + "\n" + kIntent);
  EXPECT_EQ(begin_says(dir.path(), kB), kUnconfirmed);
}

// `begin` for B may remove A's pending record only if A's done record holds a well-formed txid and
// the very intent that the pending record holds. In the second row the intents are 2.5 and 2.0, so
// A stays open and B is refused. In the last row the two records agree, but "a.b" is not a valid
// id and so proves nothing.
TEST(PayoutGuardStates, an_unacknowledged_payout_is_closed_by_the_next_begin_only_when_its_record_proves_it) {
  const std::string done_a = "send-" + kA + ".done";
  const struct {
    const char* state;
    std::map<std::string, std::string> records;
    bool closed;
  } cases[] = {
      {"recorded with its own intent", {{"send.pending", kA + "\n" + kIntent}, {done_a, kTxid + "\n" + kIntent}}, true},
      {"recorded with another intent",
       {{"send.pending", kA + "\n" + kOtherIntent}, {done_a, kTxid + "\n" + kIntent}},
       false},
      {"not recorded", {{"send.pending", kA + "\n" + kIntent}}, false},
      {"cut short before its intent", {{"send.pending", kA}, {done_a, kTxid + "\n" + kIntent}}, false},
      {"a record that is not one", {{"send.pending", kA + "\n" + kIntent}, {done_a, "paid\n" + kIntent}}, false},
      {"an id that is not one", {{"send.pending", "a.b\n" + kIntent}, {"send-a.b.done", kTxid + "\n" + kIntent}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    TempDir dir;
    for (const auto& [name, content] : c.records)
      write_file(dir / name, content);
    const auto before = files(dir.path());
    EXPECT_EQ(begin_says(dir.path(), kB), c.closed ? "opened" : kUnconfirmed);
    if (c.closed) {
      // A's pending record has given way to B's, while A's done record stays to answer later
      // requests for A.
      EXPECT_EQ(read_file(dir / "send.pending"), kB + "\n" + kIntent);
      EXPECT_EQ(read_file(dir / done_a), kTxid + "\n" + kIntent);
    } else {
      EXPECT_EQ(files(dir.path()), before);
    }
  }
}

class FailPendingRemoval : public journal_test::Tap {
 protected:
  // Returning -EIO makes the unlink of send.pending fail; returning nullopt lets the call go ahead
  // as usual.
  std::optional<long> before(const journal_test::Call& call, long) override {
    if (call.op == journal_test::Op::unlink && call.path.filename() == "send.pending") return -EIO;
    return std::nullopt;
  }
};

// A is recorded, so `begin` for B would normally close it first. With the removal failing, B must
// not open: there is one send.pending per kind, and it still names A. The unchanged folder also
// shows that no guard was left behind.
TEST(PayoutGuardStates, an_unacknowledged_payout_that_cannot_be_closed_still_blocks) {
  TempDir dir;
  ASSERT_TRUE(open(dir.path(), kA).complete_waiting_ack(kTxid));
  const auto before = files(dir.path());
  FailPendingRemoval tap;
  std::string said;
  {
    // The inner scope keeps the tap in place for this one `begin` only.
    journal_test::Installed installed(tap);
    said = begin_says(dir.path(), kB);
  }
  EXPECT_EQ(said, kUnconfirmed);
  EXPECT_EQ(files(dir.path()), before);
}

// Another process finishes the same request just as this begin creates its
// pending record.
class FinishedMeanwhile : public journal_test::Tap {
 public:
  FinishedMeanwhile(fs::path done, std::string content)
      : done_(std::move(done)), content_(std::move(content)) {}

 protected:
  // Runs just before send.pending is created, so the done record is absent at `begin`'s first look
  // and present at its second. Without that second look `begin` would open a payout that has
  // already been made.
  std::optional<long> before(const journal_test::Call& call, long) override {
    if (call.op == journal_test::Op::create && call.path.filename() == "send.pending")
      write_file(done_, content_);
    return std::nullopt;
  }

 private:
  fs::path done_;
  std::string content_;
};

TEST(PayoutGuardStates, a_request_finished_by_another_process_meanwhile_is_answered_from_its_record) {
  const struct {
    std::string done;
    std::string said;
    bool pending_left;
  } cases[] = {
      {kTxid + "\n" + kIntent, "paid " + kTxid, false},
      {kTxid + "\n" + kOtherIntent, kDiffers, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.said);
    TempDir dir;
    FinishedMeanwhile tap(dir / ("send-" + kA + ".done"), c.done);
    std::string said;
    {
      journal_test::Installed installed(tap);
      said = begin_says(dir.path(), kA);
    }
    EXPECT_EQ(said, c.said);
    EXPECT_EQ(fs::exists(dir / "send.pending"), c.pending_left);
    EXPECT_FALSE(fs::exists(dir / "send.guard"));
  }
}

// ---------------------------------------------------------------------------
// Closing a payout.

TEST(PayoutGuardStates, an_open_record_read_back_completes_as_the_payout_it_names) {
  TempDir dir;
  // The outer value says whether the folder could be read, the inner optional whether a payout is
  // open. This line wants a successful read that finds none.
  EXPECT_FALSE(*payout_guard::open_record(dir.path(), "send"));
  (void)open(dir.path(), kA);
  const auto rec = payout_guard::open_record(dir.path(), "send");
  ASSERT_TRUE(rec && *rec);
  EXPECT_EQ((*rec)->id, kA);
  EXPECT_EQ((*rec)->intent, kIntent);
  // The `Pending` is rebuilt from the record alone, without the object that `begin` returned, so a
  // payout can still be completed after that object is gone.
  ASSERT_TRUE(payout_guard::pending_of(dir.path(), "send", **rec).complete(kTxid));
  EXPECT_FALSE(*payout_guard::open_record(dir.path(), "send"));
  EXPECT_EQ(*payout_guard::receipt(dir.path(), "send", kA, kIntent), kTxid);

  // Without a line feed the id cannot be told from the intent. This must come back as an error,
  // because an empty optional would read as "nothing is open".
  write_file(dir.path() / "send.pending", "no line break");
  const auto torn = payout_guard::open_record(dir.path(), "send");
  ASSERT_FALSE(torn);
  EXPECT_EQ(torn.error(), kUnconfirmed);
}

TEST(PayoutGuardClose, refuses_a_transaction_id_that_is_not_64_hex_characters) {
  // 63 characters, 65, 64 with one that is not hex, none, and 64 with a leading space. The last
  // has the right length, so a check of length alone would pass it.
  const std::string bad[] = {kTxid.substr(0, 63), kTxid + "0", kTxid.substr(0, 63) + "g", "",
                             " " + kTxid.substr(1)};
  for (const auto& txid : bad) {
    for (const bool waiting : {true, false}) {
      SCOPED_TRACE(txid + (waiting ? " waiting" : " complete"));
      TempDir dir;
      Pending p = open(dir.path(), kA);
      // `complete` is called on a moved `Pending` because it uses the payout up.
      // `complete_waiting_ack` leaves it in the caller's hands, since an acknowledgement is still
      // to come.
      auto r = waiting ? p.complete_waiting_ack(txid) : std::move(p).complete(txid);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), kUnconfirmed);
      // A refused txid neither writes a done record nor removes the pending one, so the payout
      // still counts as possibly sent.
      EXPECT_EQ(files(dir.path()),
                (std::map<std::string, std::string>{{"send.pending", kA + "\n" + kIntent}}));
    }
  }
}

TEST(PayoutGuardClose, each_way_of_closing_leaves_its_records) {
  // Upper-case hex is accepted and written as given, with no change of case, as the expected done
  // record shows.
  const std::string upper = "ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789";
  const std::string pending = kA + "\n" + kIntent;
  const std::string done = upper + "\n" + kIntent;
  const std::string done_name = "send-" + kA + ".done";
  const struct {
    const char* how;
    // Takes a reference so that the rvalue-only ways of closing and the lvalue one fit the same
    // table.
    std::function<Result<void>(Pending&)> close;
    std::map<std::string, std::string> left;
  } cases[] = {
      {"complete", [&](Pending& p) { return std::move(p).complete(upper); }, {{done_name, done}}},
      {"complete_waiting_ack",
       [&](Pending& p) { return p.complete_waiting_ack(upper); },
       {{done_name, done}, {"send.pending", pending}}},
      {"abandon_unsent", [](Pending& p) { return std::move(p).abandon_unsent(); }, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    TempDir dir;
    Pending p = open(dir.path(), kA);
    EXPECT_EQ(mode_of(p.pending_path), 0600u);
    ASSERT_TRUE(c.close(p));
    EXPECT_EQ(files(dir.path()), c.left);
    if (c.left.count(done_name)) {
      EXPECT_EQ(mode_of(dir / done_name), 0600u);
    }
  }
}

// Abandoning removes the pending record of the payout in hand and no other payout's proof. After
// it, A's done record is the only file left.
TEST(PayoutGuardClose, abandoning_leaves_an_earlier_done_record_alone) {
  TempDir dir;
  ASSERT_TRUE(open(dir.path(), kA).complete(kTxid));
  ASSERT_TRUE(open(dir.path(), kB).abandon_unsent());
  EXPECT_EQ(files(dir.path()),
            (std::map<std::string, std::string>{{"send-" + kA + ".done", kTxid + "\n" + kIntent}}));
}

// Acknowledging needs a well-formed done record for the id and, if a pending record exists, one
// with the same id and intent. No pending record at all counts as already closed, so repeating the
// call succeeds. When B is open, acknowledging A is refused even though A is paid, and B's record
// stays.
TEST(PayoutGuardClose, acknowledge_closes_only_the_payout_its_done_record_describes) {
  const struct {
    const char* situation;
    std::function<void(const fs::path&)> make;
    bool ok;
    bool pending_stays;
  } cases[] = {
      {"open, no done record", [](const fs::path& f) { open(f, kA); }, false, true},
      {"waiting", [](const fs::path& f) { ASSERT_TRUE(open(f, kA).complete_waiting_ack(kTxid)); }, true,
       false},
      {"already acknowledged",
       [](const fs::path& f) {
         ASSERT_TRUE(open(f, kA).complete_waiting_ack(kTxid));
         ASSERT_TRUE(payout_guard::acknowledge(f, "send", kA));
       },
       true, false},
      {"closed by complete", [](const fs::path& f) { ASSERT_TRUE(open(f, kA).complete(kTxid)); }, true,
       false},
      {"pending record of another id",
       [](const fs::path& f) {
         ASSERT_TRUE(open(f, kA).complete(kTxid));
         open(f, kB);
       },
       false, true},
      {"pending record of the id with another intent",
       [](const fs::path& f) {
         open(f, kA, kOtherIntent);
         // Written by hand, because completing the payout would record its own intent, 2.5, and
         // the two records would agree.
         write_file(f / ("send-" + kA + ".done"), kTxid + "\n" + kIntent);
       },
       false, true},
      {"malformed done record",
       [](const fs::path& f) {
         open(f, kA);
         write_file(f / ("send-" + kA + ".done"), kTxid.substr(1) + "\n" + kIntent);
       },
       false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.situation);
    TempDir dir;
    c.make(dir.path());
    const auto before = files(dir.path());
    auto r = payout_guard::acknowledge(dir.path(), "send", kA);
    EXPECT_EQ(r.has_value(), c.ok) << (r ? "" : r.error());
    if (!r) {
      EXPECT_EQ(r.error(), kUnconfirmed);
    }
    EXPECT_EQ(fs::exists(dir / "send.pending"), c.pending_stays);
    if (c.pending_stays) {
      EXPECT_EQ(files(dir.path()), before);
    }
    // The guard is given back on refusal as well as on success; one left behind would block the
    // kind.
    EXPECT_FALSE(fs::exists(dir / "send.guard"));
  }
}

// Unlike `begin`, which makes the ledger folder when it is missing, `acknowledge` creates nothing.
TEST(PayoutGuardClose, acknowledge_in_a_missing_folder_refuses_and_creates_nothing) {
  TempDir dir;
  auto r = payout_guard::acknowledge(dir / "payouts", "send", kA);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kUnconfirmed);
  EXPECT_FALSE(fs::exists(dir / "payouts"));
}

// ---------------------------------------------------------------------------
// Guard and receipt.

TEST(PayoutGuardGuard, a_guard_left_behind_blocks_only_its_kind_and_stays) {
  TempDir dir;
  ASSERT_TRUE(open(dir.path(), kA).complete_waiting_ack(kTxid));
  // An empty file is enough: a guard counts by being there, not by what it holds.
  write_file(dir / "send.guard", "");
  // Even the repeat of a recorded request is refused here, though its done record could answer it,
  // because `begin` needs the guard first.
  EXPECT_EQ(begin_says(dir.path(), kA), kUnconfirmed);
  EXPECT_EQ(begin_says(dir.path(), kB), kUnconfirmed);
  auto ack = payout_guard::acknowledge(dir.path(), "send", kA);
  ASSERT_FALSE(ack);
  EXPECT_EQ(ack.error(), kUnconfirmed);
  EXPECT_TRUE(fs::exists(dir / "send.pending"));
  EXPECT_TRUE(fs::exists(dir / "send.guard")) << "a refused taker removed someone else's guard";
  EXPECT_EQ(begin_says(dir.path(), kB, kIntent, "devfee"), "opened");
  // `receipt` only reads and does not take the guard, so a recorded payout can still be looked up
  // while the kind is blocked.
  EXPECT_EQ(payout_guard::receipt(dir.path(), "send", kA, kIntent).value(), kTxid);

  fs::remove(dir / "send.guard");
  EXPECT_TRUE(payout_guard::acknowledge(dir.path(), "send", kA));
}

TEST(PayoutGuardGuard, a_second_guard_of_a_kind_is_refused_until_the_first_is_released) {
  TempDir dir;
  auto first = payout_guard::MutationGuard::take(dir.path(), "sale");
  ASSERT_TRUE(first);
  EXPECT_EQ(mode_of(dir / "sale.guard"), 0600u);
  auto second = payout_guard::MutationGuard::take(dir.path(), "sale");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), kUnconfirmed);
  // The guard taken here is a temporary and is released at the end of the statement.
  EXPECT_TRUE(payout_guard::MutationGuard::take(dir.path(), "send"));
  { auto moved = std::move(*first); }
  // Moving hands the release over to `moved`, whose end removes the file. `first` lives on until
  // the end of the test and owns nothing more.
  EXPECT_FALSE(fs::exists(dir / "sale.guard"));
  EXPECT_TRUE(payout_guard::MutationGuard::take(dir.path(), "sale"));
}

TEST(PayoutGuardOpen, names_the_open_payout_of_a_kind_until_it_is_closed) {
  TempDir dir;
  auto none = payout_guard::open_payout(dir.path(), "send");
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(*none);
  Pending p = open(dir.path(), kA);
  auto open_now = payout_guard::open_payout(dir.path(), "send");
  ASSERT_TRUE(open_now && *open_now);
  EXPECT_EQ(**open_now, kA);
  EXPECT_FALSE(*payout_guard::open_payout(dir.path(), "sale")) << "another kind";
  ASSERT_TRUE(std::move(p).abandon_unsent());
  EXPECT_FALSE(*payout_guard::open_payout(dir.path(), "send")) << "closed unsent";
}

// An empty file, one without a line feed, one whose id has a space and "!", and, for "/", a folder
// that cannot be read as a file. Each is an error and not "none open", because a caller told
// "none" could go on to pay a second time.
TEST(PayoutGuardOpen, a_pending_record_it_cannot_understand_counts_as_possibly_sent) {
  for (const char* content : {"", "no line end", "bad id!\n[]", "/"}) {
    TempDir dir;
    if (std::string(content) == "/")
      fs::create_directories(dir / "send.pending");
    else
      write_file(dir / "send.pending", content);
    auto r = payout_guard::open_payout(dir.path(), "send");
    ASSERT_FALSE(r) << content;
    EXPECT_EQ(r.error(), kUnconfirmed) << content;
  }
}

// No record is a successful answer with an empty optional, and it must stay distinct from a record
// for another intent and from one that cannot be read, which are errors.
TEST(PayoutGuardReceipt, reads_what_a_done_record_says_and_creates_nothing) {
  const struct {
    const char* content;  // nullptr: no record; "/": a folder in its place
    std::string intent;
    std::optional<std::string> txid;
    std::string error;
  } cases[] = {
      {nullptr, kIntent, std::nullopt, ""},
      {"valid", kIntent, kTxid, ""},
      {"valid", kOtherIntent, std::nullopt, kDiffersReading},
      {"/", kIntent, std::nullopt, kUnconfirmed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content ? c.content : "none");
    TempDir dir;
    const fs::path ledger = dir / "payouts";
    if (c.content && std::string(c.content) == "/") fs::create_directories(ledger / ("send-" + kA + ".done"));
    if (c.content && std::string(c.content) == "valid") {
      ASSERT_TRUE(open(ledger, kA).complete(kTxid));
    }
    const auto before = files(ledger);
    auto r = payout_guard::receipt(ledger, "send", kA, c.intent);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(*r, c.txid);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
    }
    EXPECT_EQ(files(ledger), before);
    // Only the row without a record starts with no ledger folder, and `receipt` must not have made
    // one.
    EXPECT_EQ(fs::exists(ledger), c.content != nullptr);
  }
}

// ---------------------------------------------------------------------------
// Process lock.

TEST(PayoutGuardLock, holds_off_a_second_taker_in_this_process_and_in_another) {
  TempDir dir;
  const fs::path folder = dir / "remote-sales" / "deep";
  const std::string held = "다른 프로세스가 원장을 처리 중입니다.";
  // Held in an optional so that the test can release it with `reset()` halfway through. The block
  // below ends the moved-from `first`, which must not release the lock that was handed over.
  std::optional<payout_guard::ProcessLock> lock;
  {
    auto first = payout_guard::ProcessLock::take(folder, "orders");
    ASSERT_TRUE(first) << first.error();
    lock.emplace(std::move(*first));
  }
  EXPECT_EQ(mode_of(folder / "orders.lock"), 0600u);
  // Marks the file, so that a later `take` which truncated or replaced it would be noticed at the
  // end.
  write_file(folder / "orders.lock", "kept");
  // A lock owned by the process, as fcntl record locks are, would let this second taker in; the
  // refusal shows that two takers in one process exclude each other too.
  auto second = payout_guard::ProcessLock::take(folder, "orders");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), held);
  EXPECT_TRUE(payout_guard::ProcessLock::take(folder, "install")) << "another name is another lock";

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child reports through its exit status, 0 for the expected refusal, and leaves by `_exit`,
  // so it does not run the parent's cleanup, such as removing the shared temporary folder.
  if (child == 0) {
    auto r = payout_guard::ProcessLock::take(folder, "orders");
    ::_exit(!r && r.error() == held ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "another process took a held lock";

  lock.reset();
  EXPECT_TRUE(payout_guard::ProcessLock::take(folder, "orders"));
  EXPECT_EQ(read_file(folder / "orders.lock"), "kept");
}

TEST(PayoutGuardLock, tells_a_folder_it_cannot_make_from_a_lock_file_it_cannot_open) {
  TempDir dir;
  // A plain file in the middle of the path makes it impossible to create "sub" below it. Further
  // down, a folder named orders.lock makes the opening of the lock file fail instead.
  write_file(dir / "file", "");
  auto folder = payout_guard::ProcessLock::take(dir / "file" / "sub", "orders");
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), "원장 폴더 생성 실패");
  fs::create_directories(dir / "orders.lock");
  auto file = payout_guard::ProcessLock::take(dir.path(), "orders");
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error(), "원장 잠금 파일 오류");
}

// ---------------------------------------------------------------------------
// Private-file writer.

TEST(PayoutGuardWrite, makes_missing_folders_and_a_private_whole_file) {
  TempDir dir;
  const fs::path target = dir / "a" / "b" / "state.json";
  // With umask 022 a file created as 0666 would come out as 0644, so 0600 must come from the
  // writer itself. The umask belongs to the whole process, hence it is put back right after the
  // call.
  const mode_t old_umask = ::umask(022);
  auto r = payout_guard::atomic_write(target, "{\"v\":1}");
  ::umask(old_umask);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(read_file(target), "{\"v\":1}");
  EXPECT_EQ(mode_of(target), 0600u);

  ::chmod(target.c_str(), 0644);
  // The old file is now 0644. The result must be 0600 again, so the writer may not simply keep the
  // mode it finds on the target.
  ASSERT_TRUE(payout_guard::atomic_write(target, "{}"));
  EXPECT_EQ(read_file(target), "{}");
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_EQ(files(target.parent_path()).size(), 1u);
}

TEST(PayoutGuardWrite, names_its_temporary_after_the_target_the_pid_and_the_time) {
  const struct {
    const char* target;
    const char* stem;
  } cases[] = {{"send-x.done", "send-x"}, {"state", "state"}, {"ledger.v2.json", "ledger.v2"}};
  // Only the last extension is dropped: ledger.v2.json gives "ledger.v2.tmp-", then the pid, a
  // hyphen and the time in nanoseconds.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    TempDir dir;
    journal_test::Tap tap;
    const auto from = std::chrono::system_clock::now();
    {
      journal_test::Installed installed(tap);
      ASSERT_TRUE(payout_guard::atomic_write(dir / c.target, "x"));
    }
    const auto to = std::chrono::system_clock::now();
    const long create = tap.find("create ");
    ASSERT_GT(create, 0);
    // `find` counts calls from 1 and the log is indexed from 0. The name is whatever follows the
    // last space of the logged line.
    const std::string line = tap.log()[static_cast<std::size_t>(create - 1)];
    const std::string name = line.substr(line.rfind(' ') + 1);
    const std::string prefix = std::string(c.stem) + ".tmp-" + std::to_string(::getpid()) + "-";
    ASSERT_EQ(name.rfind(prefix, 0), 0u) << name;
    const std::string nanos = name.substr(prefix.size());
    ASSERT_FALSE(nanos.empty());
    ASSERT_EQ(nanos.find_first_not_of("0123456789"), std::string::npos) << name;
    const auto ns = [](auto t) {
      return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
    };
    // Clock readings taken before and after the write bracket the number, which shows that it is
    // the system clock in nanoseconds and not a counter.
    EXPECT_GE(std::stoll(nanos), ns(from));
    EXPECT_LE(std::stoll(nanos), ns(to));
  }
}

// Up to and including the rename, a failure leaves the target as it was. A failed folder flush
// comes after the rename, so the call reports an error although the new content is in place: an
// error does not by itself mean that the old content still stands.
TEST(PayoutGuardWrite, a_failed_step_keeps_the_old_content_and_leaves_no_temporary) {
  const struct {
    const char* call;
    const char* sentence;
    const char* content_after;
  } cases[] = {
      {"create ", "임시 기록 생성 실패", "old"},
      {"write ", "기록 저장 실패", "old"},
      {"sync_file ", "기록 저장 실패", "old"},
      {"close ", "기록 교체 실패", "old"},
      {"rename ", "기록 교체 실패", "old"},
      {"sync_dir ", "지급 기록 동기화 실패", "new"},  // after the rename: the new content stands
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    TempDir dir;
    const fs::path target = dir / "ledger.json";
    write_file(target, "old");
    // An unhindered write in the same folder gives the number of the call to break. This relies on
    // both writes making the same calls in the same order, so a step that depended on the target
    // already existing would shift the count.
    journal_test::Tap dry;
    {
      journal_test::Installed installed(dry);
      ASSERT_TRUE(payout_guard::atomic_write(dir / "dry.json", "new"));
    }
    journal_test::FailAt failing(dry.find(c.call), EIO);
    Result<void> r;
    {
      journal_test::Installed installed(failing);
      r = payout_guard::atomic_write(target, "new");
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.sentence);
    EXPECT_EQ(read_file(target), c.content_after);
    auto left = files(dir.path());
    left.erase("dry.json");
    EXPECT_EQ(left.size(), 1u) << "a temporary was left behind";
  }
}

TEST(PayoutGuardWrite, refuses_a_path_without_a_folder_and_a_folder_it_cannot_make) {
  TempDir dir;
  const std::string no_parent = "저장 경로 오류";
  // A bare file name has no parent path, and it is refused instead of being taken as relative to
  // the working directory.
  EXPECT_EQ(payout_guard::atomic_write("state.json", "x").error(), no_parent);
  EXPECT_EQ(payout_guard::sync_parent("state.json").error(), no_parent);
  write_file(dir / "file", "");
  EXPECT_EQ(payout_guard::atomic_write(dir / "file" / "sub" / "state.json", "x").error(),
            "저장 폴더 생성 실패");
  EXPECT_EQ(payout_guard::sync_parent(dir / "missing" / "x").error(), kSyncFailed);
  // The path names a plain file, but what gets flushed is the folder holding it, which exists.
  EXPECT_TRUE(payout_guard::sync_parent(dir / "file"));
}

// ---------------------------------------------------------------------------
// A single failing call inside begin, complete and acknowledge.

TEST(PayoutGuardFailures,
     each_failing_step_of_begin_answers_its_sentence_and_blocks_when_it_may_have_written) {
  const struct {
    const char* call;
    int occurrence;
    const char* sentence;
    bool pending_left;
    bool guard_left;
  } cases[] = {
      {"make_dir payouts", 1, "지급 기록 폴더 생성 실패", false, false},
      {"sync_dir ", 1, "지급 기록 폴더 생성 실패", false, false},  // the new folder's entry in its parent
      {"create send.guard", 1, kUnconfirmed.c_str(), false, false},
      {"read send-", 1, nullptr, false, false},  // unreadable: taken as absent
      {"read send.pending", 1, nullptr, false, false},  // unreadable: nothing to settle
      {"create send.pending", 1, kUnconfirmed.c_str(), false, false},
      {"write ", 1, "지급 기록 저장 실패", true, false},
      {"sync_file ", 1, "지급 기록 저장 실패", true, false},
      {"close ", 2, "지급 기록 저장 실패", true, false},
      {"sync_dir payouts", 1, kSyncFailed.c_str(), true, false},
      {"read send-", 2, kUnconfirmed.c_str(), true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.call) + " #" + std::to_string(c.occurrence));
    TempDir dry_dir;
    journal_test::Tap dry;
    {
      journal_test::Installed installed(dry);
      open(dry_dir / "payouts", kA);
    }
    long n = 0;
    // Each search starts after the call found before it. For "close " with occurrence 2, the first
    // pass finds the first close and the second pass the next one.
    for (int i = 0; i < c.occurrence; ++i)
      n = dry.find(c.call, n);
    ASSERT_GT(n, 0);

    TempDir dir;
    const fs::path ledger = dir / "payouts";
    journal_test::FailAt failing(n, EIO);
    std::string said;
    {
      journal_test::Installed installed(failing);
      said = begin_says(ledger, kA);
    }
    EXPECT_EQ(said, c.sentence ? c.sentence : "opened");
    EXPECT_EQ(fs::exists(ledger / "send.pending"), c.pending_left || !c.sentence);
    EXPECT_EQ(fs::exists(ledger / "send.guard"), c.guard_left);
    // Whatever may be on disk of this payout keeps a new one from opening.
    const bool blocked = c.pending_left || c.guard_left || !c.sentence;
    // For example, a failed write leaves send.pending, so B is refused; a failed creation of
    // send.guard leaves nothing, so B opens.
    EXPECT_EQ(begin_says(ledger, kB), blocked ? kUnconfirmed : "opened");
  }
}

TEST(PayoutGuardFailures, a_failing_removal_or_flush_while_closing_keeps_the_payout_open) {
  const struct {
    const char* call;
    const char* sentence;
    bool pending_left;
  } cases[] = {
      {"unlink send.pending", kUnconfirmed.c_str(), true},
      {"sync_dir ", kSyncFailed.c_str(), false},  // removed, not yet flushed: the done record stands
  };
  for (const auto& c : cases) {
    for (const bool by_ack : {false, true}) {
      SCOPED_TRACE(std::string(c.call) + (by_ack ? " in acknowledge" : " in complete"));
      TempDir dir;
      Pending p = open(dir.path(), kA);
      if (by_ack) {
        ASSERT_TRUE(p.complete_waiting_ack(kTxid));
      }
      journal_test::Tap dry;
      // Find the call in a dry run on a copy of the same records.
      TempDir copy;
      // The dry run really closes the payout, so it works on a copy and leaves the original
      // records for the run that fails.
      fs::copy(dir.path(), copy.path(), fs::copy_options::recursive);
      {
        journal_test::Installed installed(dry);
        // Built from its three parts because `p` points into the original folder. For `complete`
        // the done record does not exist yet; for `acknowledge` it was copied along.
        Pending q{copy / "send.pending", copy / ("send-" + kA + ".done"), kIntent};
        ASSERT_TRUE(by_ack ? payout_guard::acknowledge(copy.path(), "send", kA)
                           : std::move(q).complete(kTxid));
      }
      const long unlink = dry.find("unlink send.pending");
      // `complete` also flushes the folder when it writes the done record. Searching from the
      // unlink onwards picks the flush that follows the removal of the pending record.
      const long n = std::string(c.call) == "sync_dir " ? dry.find("sync_dir ", unlink) : unlink;
      ASSERT_GT(n, 0);
      journal_test::FailAt failing(n, EIO);
      Result<void> r;
      {
        journal_test::Installed installed(failing);
        r = by_ack ? payout_guard::acknowledge(dir.path(), "send", kA) : std::move(p).complete(kTxid);
      }
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.sentence);
      // The done record is on disk before the pending record is removed. Whichever of the two
      // steps fails, the payment stays provable, and `begin` for A answers with its txid even
      // while send.pending is still there.
      EXPECT_EQ(read_file(dir / ("send-" + kA + ".done")), kTxid + "\n" + kIntent);
      EXPECT_EQ(fs::exists(dir / "send.pending"), c.pending_left);
      EXPECT_FALSE(fs::exists(dir / "send.guard"));
      EXPECT_EQ(begin_says(dir.path(), kA), "paid " + kTxid);
    }
  }
}

}  // namespace
