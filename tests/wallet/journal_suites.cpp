#include "journal_suites.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <variant>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/json.h"
#include "journal_files.h"
#include "support/testing.h"
#include "wallet/payout_guard.h"

namespace journal_test {
namespace fs = std::filesystem;

namespace {

// A std::string, so that "refused " + kUnconfirmed gives the exact text send_and_ack returns for
// such a refusal.
const std::string kUnconfirmed(payout_guard::kUnconfirmed);
const char kFirst[] = "4f1c2a9e-7b3d-4c55-9a0e-1d2f3b4c5d6e";
const char kSecond[] = "b07e9d2c-0a1f-4e3b-8c6d-5f4a3b2c1d0e";
const char kEarlier[] = "earlier-payout-1";

// The pending record's whole content: id, line feed, intent, with nothing after the intent. Checks
// compare it byte for byte.
std::string whole_record(const std::string& id, const std::string& intent) {
  return id + "\n" + intent;
}

// The body's text, run in a child process that ends with it; the child's
// exit status goes to *status.
std::string in_child(const std::function<std::string()>& body, int* status) {
  // The child writes its text after body() has returned, so a child killed inside body() gives the
  // parent an empty string and a signal status. It leaves by _exit, which skips the exit handlers
  // and stdio buffers it inherited from the test process.
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::close(fds[0]);
    const std::string out = body();
    std::size_t done = 0;
    while (done < out.size()) {
      const ssize_t n = ::write(fds[1], out.data() + done, out.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  // The parent's copy of the write end is closed by now; otherwise read() would never report the
  // end. Reading comes before waitpid because a child with more text than the pipe holds would
  // block in write() while the parent waited for it.
  std::string out;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  ::waitpid(pid, status, 0);
  return out;
}

// What one send and its acknowledgement answered, as one line of text.
std::string send_and_ack(const SendSteps& steps, const std::string& id) {
  // An answer whose acknowledgement was refused still begins with "paid ", so callers that test
  // the prefix accept it, while those that compare the whole text do not.
  const auto sent = steps.send(id);
  if (!sent) return "refused " + sent.error();
  const auto acked = steps.ack(id);
  if (!acked) return "paid " + *sent + " ack refused " + acked.error();
  return "paid " + *sent;
}

// The send in a process of its own: the steps' own way, or a fork.
Fresh fresh_send(const SendSteps& steps, const std::string& id, long stop_at, bool tear) {
  // The result's status is the raw wait status, to be read with WIFEXITED or WIFSIGNALED. The fork
  // path brings back said and status but leaves log empty, which is why count_calls doesn't use
  // it.
  if (steps.fresh) return steps.fresh(id, stop_at, tear);
  Fresh out;
  out.said = in_child([&] { return run_here(steps, id, stop_at, tear).said; }, &out.status);
  return out;
}

// With an error_code, a path that can't be examined reads as absent instead of throwing.
bool has(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

std::optional<std::string> file_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Whether the kind's open record is one the next opening closes by itself: the
// payout it names has a whole done record (a transaction id and the same intent).
bool pending_proved_done(const fs::path& ledger, const std::string& kind) {
  // Sizes are compared before substr(64), which would throw on a shorter record. With a
  // 36-character id and a 50-character intent, pending has 87 bytes and lf is 36, so done must
  // have 64 + 87 - 36 = 115: the transaction id, the line feed and the intent. The tails compared
  // both start at the line feed.
  const auto pending = file_text(ledger / (kind + ".pending"));
  if (!pending) return false;
  const auto lf = pending->find('\n');
  if (lf == std::string::npos) return false;
  const auto done = file_text(ledger / (kind + "-" + pending->substr(0, lf) + ".done"));
  return done && done->size() == 64 + pending->size() - lf && done->substr(64) == pending->substr(lf);
}

// What holds up another payout of the kind: a guard, or an open record that no
// done record settles.
bool blocked_by_records(const fs::path& ledger, const std::string& kind) {
  // A guard blocks whatever the done records say. A pending record without a line feed blocks too,
  // as no id can be read from it.
  if (has(ledger / (kind + ".guard"))) return true;
  return has(ledger / (kind + ".pending")) && !pending_proved_done(ledger, kind);
}

// A retry of a payout the node may already have made: its transaction id, or
// the refusal; and never a second transaction.
void expect_no_second_payment(const SendSteps& steps, const std::string& id, const std::string& answer,
                              std::size_t node_had) {
  // node_had is the number of payments the node held before the retry. With one, the retry must
  // name that payment or be refused; with none, it either made the payment just now or was refused
  // as unconfirmed.
  const auto now = steps.node_txids(id);
  EXPECT_LE(now.size(), 1u) << id << " was paid twice";
  if (node_had == 1) {
    EXPECT_EQ(now.size(), 1u);
    EXPECT_TRUE(answer == "paid " + now.front() || answer == "refused " + kUnconfirmed) << answer;
  } else if (now.size() == 1) {
    // A prefix is enough here, since the payment may be new and its acknowledgement refused.
    EXPECT_TRUE(answer.starts_with("paid " + now.front())) << answer;
  } else {
    EXPECT_EQ(answer, "refused " + kUnconfirmed);
  }
}

Result<std::string> recorder_send(const fs::path& ledger, const std::string& kind, const std::string& id,
                                  const std::string& intent, const RecorderNode& node, bool at_once) {
  // Three outcomes: a refusal is passed on, a payout already recorded returns its old transaction
  // id without reaching the node, and an opened one goes on to pay.
  auto opened = payout_guard::begin(ledger, kind, id, intent);
  if (!opened) return fail(opened.error());
  if (const auto* paid = std::get_if<payout_guard::AlreadyPaid>(&*opened)) return paid->txid;
  auto& pending = std::get<payout_guard::Opened>(*opened).pending;
  // Both points take a number, so a stop can fall between opening the record and paying, or
  // between paying and recording the transaction id.
  point(kBeforeNode);
  const std::string txid = node.pay(id);
  point(kAfterNode);
  // complete() takes the pending object as an rvalue and needs no later step. The other way leaves
  // the payout for acknowledge(), which the ack of recorder_steps calls.
  const auto recorded = at_once ? std::move(pending).complete(txid) : pending.complete_waiting_ack(txid);
  if (!recorded) return fail(recorded.error());
  return txid;
}

}  // namespace

// Entry for a send in a separate program: argv[1] names a JSON request with folder, id, stop_at,
// tear and the result path. The result is written after the run, so a send killed on the way
// writes none.
int child_main(int argc, char** argv, const MakeSteps& make) {
  if (argc != 2) return 2;
  // With exceptions turned off, bad JSON gives a discarded value, which fails is_object() and ends
  // in exit code 2.
  const Json request = Json::parse(testing_support::read_file(argv[1]), nullptr, false);
  if (!request.is_object()) return 2;
  const auto steps = make(request["folder"].get<std::string>());
  const auto ran = run_here(steps, request["id"], request["stop_at"], request["tear"]);
  Json result = Json::object();
  result["said"] = ran.said;
  result["log"] = ran.log;
  testing_support::write_file(request["result"].get<std::string>(), result.dump());
  // _exit doesn't flush stdio, so buffered output would be lost without this.
  std::fflush(nullptr);
  ::_exit(0);
}

// A stop_at of 0 counts the calls without stopping. A number beyond the last call also lets the
// send finish. In both branches the tap is declared before Installed, so it outlives its
// installation.
Fresh run_here(const SendSteps& steps, const std::string& id, long stop_at, bool tear) {
  Fresh out;
  if (stop_at > 0) {
    StopAt stop(stop_at, StopAt::How::kill, tear);
    Installed installed(stop);
    out.said = send_and_ack(steps, id);
    out.log = stop.log();
  } else {
    Tap tap;
    Installed installed(tap);
    out.said = send_and_ack(steps, id);
    out.log = tap.log();
  }
  return out;
}

// ---------------------------------------------------------------------------
// The stand-in node.

std::string RecorderNode::pay(const std::string& id) const {
  // Distinct for every payment, even a (faulty) second one of the same id.
  const std::string seed = id + "#" + std::to_string(txids(id).size());
  // Four parts of 16 zero-padded hex digits make the 64 characters that the record checks expect;
  // buf holds 16 digits and the terminator. The part number changes the starting value, so the
  // four parts differ.
  std::string txid;
  for (int part = 0; part < 4; ++part) {
    std::uint64_t h = 1469598103934665603ull ^ static_cast<std::uint64_t>(part);
    for (const unsigned char c : seed)
      h = (h ^ c) * 1099511628211ull;
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
    txid += buf;
  }
  const std::string line = id + " " + txid + "\n";
  // These calls go straight to the system, not through the tap, so they get no number and a tap
  // can't fail them. The line is synced before pay() returns, so the log can serve as the truth
  // about payments after a kill.
  const int fd = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0 || ::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()) ||
      ::fsync(fd) != 0)
    throw std::runtime_error("the recorder node cannot record");
  ::close(fd);
  return txid;
}

std::vector<std::string> RecorderNode::txids(const std::string& id) const {
  // A log that doesn't exist yet gives an empty list. Fields are split at white space, so an id
  // must not contain any.
  std::vector<std::string> out;
  std::ifstream in(log_);
  std::string who, txid;
  while (in >> who >> txid)
    if (who == id) out.push_back(txid);
  return out;
}

SendSteps recorder_steps(const fs::path& folder, bool at_once) {
  SendSteps steps;
  steps.ledger = folder / "app" / "payouts";
  if (at_once) steps.kind = "sale";
  // The node's log lies outside the ledger's parent folder, which is the root the power test
  // models, so the images don't contain it.
  const RecorderNode node(folder / "node.log");
  steps.intent = [](const std::string&) {
    return std::string(R"(["rvn","RBXtF3dP6ooxrHkM1TQJDzrNQR9AhqNBBR",1.5,null])");
  };
  // Everything is captured by value, because the steps are used after this function's locals are
  // gone.
  steps.send = [ledger = steps.ledger, kind = steps.kind, intent = steps.intent, node,
                at_once](const std::string& id) {
    return recorder_send(ledger, kind, id, intent(id), node, at_once);
  };
  steps.ack = [ledger = steps.ledger, kind = steps.kind, at_once](const std::string& id) -> Result<void> {
    // complete() has already closed the payout in this mode, so there is nothing to acknowledge.
    if (at_once) return {};
    return payout_guard::acknowledge(ledger, kind, id);
  };
  steps.node_txids = [node](const std::string& id) { return node.txids(id); };
  return steps;
}

// ---------------------------------------------------------------------------
// Checks.

void expect_sound_records(const fs::path& ledger, const std::string& kind,
                          const std::function<std::string(const std::string&)>& intent,
                          const std::vector<std::string>& ids,
                          const std::function<std::vector<std::string>(const std::string&)>& node_txids) {
  // The folder walk fills these two from the records, and the loop at the end compares them with
  // the node. A missing folder counts as no records, so any payment then fails the check.
  std::optional<std::string> pending_id;
  std::map<std::string, std::string> done_txid;
  if (has(ledger)) {
    for (const auto& entry : fs::directory_iterator(ledger)) {
      const std::string name = entry.path().filename().string();
      const std::string content = testing_support::read_file(entry.path());
      if (name == kind + ".guard") continue;                  // blocks the kind; never a payout of its own
      if (name.find(".tmp-") != std::string::npos) continue;  // a write cut before its rename
      if (name == kind + ".pending") {
        bool known = false;
        for (const auto& id : ids) {
          const std::string whole = whole_record(id, intent(id));
          // A strict prefix, even an empty file, passes as a cut write but doesn't set pending_id.
          // A payment backed by nothing more than a cut record therefore fails below: the record
          // has to be whole before the node is called.
          if (content == whole) {
            pending_id = id;
            known = true;
          } else if (content.size() < whole.size() && whole.compare(0, content.size(), content) == 0) {
            known = true;  // cut short: blocks the kind, as an open payout does
          }
        }
        EXPECT_TRUE(known) << "a pending record that is no payout's: " << content;
        continue;
      }
      bool known = false;
      for (const auto& id : ids) {
        if (name != kind + "-" + id + ".done") continue;
        known = true;
        const std::string want_intent = intent(id);
        // The size check comes first and keeps content[64] and substr(65) in range. The first
        // non-hex character must be the line feed at index 64, so all 64 before it are hex digits.
        const bool whole = content.size() == 65 + want_intent.size() && content[64] == '\n' &&
                           content.substr(65) == want_intent &&
                           content.find_first_not_of("0123456789abcdefABCDEF") == 64;
        EXPECT_TRUE(whole) << "torn done record " << name << ": " << content;
        if (whole) done_txid[id] = content.substr(0, 64);
      }
      EXPECT_TRUE(known) << "unexpected file " << name;
    }
  }
  for (const auto& id : ids) {
    const auto paid = node_txids(id);
    EXPECT_LE(paid.size(), 1u) << id << " was paid twice";
    // A done record needs exactly one payment with the same transaction id. A payment without one
    // needs the pending record to name its payout. A pending record without a payment is allowed.
    if (auto it = done_txid.find(id); it != done_txid.end()) {
      EXPECT_EQ(paid.size(), 1u) << "a done record for a payout the node never made: " << id;
      if (!paid.empty()) {
        EXPECT_EQ(it->second, paid.front());
      }
    } else if (!paid.empty()) {
      EXPECT_EQ(pending_id, id) << "transaction " << paid.front() << " of " << id << " has no record";
    }
  }
}

// ---------------------------------------------------------------------------
// Killed sends.

namespace {

// The calls of one whole send after an earlier, closed payout; the numbers
// of its writes go to *writes.
long count_calls(const MakeSteps& make, std::vector<long>* writes = nullptr) {
  // The earlier payout comes first here as it does in the interrupted cases, so that call numbers
  // match and the setup of a new ledger isn't counted. A failure returns 0, which the callers'
  // ASSERT_GT turns into a stop.
  testing_support::TempDir dry;
  const SendSteps steps = make(dry.path());
  const std::string earlier = send_and_ack(steps, kEarlier);
  if (earlier.rfind("paid ", 0) != 0) {
    ADD_FAILURE() << "the earlier payout: " << earlier;
    return 0;
  }
  // Counted where the cut sends will run, so a new process's first-time work
  // is numbered too.
  const Fresh whole = steps.fresh ? steps.fresh(kFirst, 0, false) : run_here(steps, kFirst, 0, false);
  if (whole.said.rfind("paid ", 0) != 0) {
    ADD_FAILURE() << "the whole send: " << whole.said;
    return 0;
  }
  const auto marked = std::ranges::any_of(
      whole.log, [](const std::string& line) { return line.find(kBeforeNode) != std::string::npos; });
  EXPECT_TRUE(marked) << "the send marks no node call";
  // Call n is log entry n - 1, since numbering starts at 1 and includes the points.
  const long calls = static_cast<long>(whole.log.size());
  for (long n = 1; writes && n <= calls; ++n)
    if (whole.log[static_cast<std::size_t>(n - 1)].find(" write ") != std::string::npos) writes->push_back(n);
  return calls;
}

// After a send was cut short: the records are sound; the same request again
// pays nothing twice; a new request goes through exactly when nothing of the
// first is left open.
void retry_after_cut(const SendSteps& steps, const std::vector<std::string>& ids, bool fresh_process,
                     bool first_completed) {
  // The records are checked before any retry, because a retry may itself settle or change them.
  expect_sound_records(steps.ledger, steps.kind, steps.intent, ids, steps.node_txids);
  const auto run = [&](const std::string& id) {
    if (!fresh_process) return send_and_ack(steps, id);
    const Fresh ran = fresh_send(steps, id, 0, false);
    EXPECT_TRUE(WIFEXITED(ran.status) && WEXITSTATUS(ran.status) == 0) << ran.said;
    return ran.said;
  };

  const std::size_t node_had = steps.node_txids(kFirst).size();
  const std::string again = run(kFirst);
  expect_no_second_payment(steps, kFirst, again, node_had);
  expect_sound_records(steps.ledger, steps.kind, steps.intent, ids, steps.node_txids);
  if (first_completed) {
    EXPECT_EQ(again, "paid " + steps.node_txids(kFirst).front());
  }

  // Read after the retry of kFirst and before kSecond is sent: the retry may have settled the
  // first payout, and kSecond's own records would blur the answer.
  const bool clear = !blocked_by_records(steps.ledger, steps.kind);
  const std::string next = run(kSecond);
  expect_no_second_payment(steps, kSecond, next, 0);
  if (clear) {
    EXPECT_EQ(next.rfind("paid ", 0), 0u) << next;
  } else {
    EXPECT_EQ(next, "refused " + kUnconfirmed);
  }
  expect_sound_records(steps.ledger, steps.kind, steps.intent, ids, steps.node_txids);
}

}  // namespace

void kill_at_every_point(const MakeSteps& make, int shard, int shards) {
  std::vector<long> writes;
  const long calls = count_calls(make, &writes);
  ASSERT_GT(calls, 0);

  struct Cut {
    long at;
    bool tear;
  };
  // One plain cut before each call, one past the end that lets the send finish as a control, and
  // one torn cut per write. With 10 calls and writes at 3 and 6 that is 11 + 2 = 13 cuts.
  std::vector<Cut> cuts;
  for (long n = 1; n <= calls + 1; ++n)
    cuts.push_back({n, false});
  for (const long n : writes)
    cuts.push_back({n, true});

  const std::vector<std::string> ids{kEarlier, kFirst, kSecond};
  // Shard 1 of 4 takes cuts 1, 5, 9 and so on. Running shards 0 to shards - 1 covers each cut
  // once; shards must be at least 1, or i would not advance.
  for (std::size_t i = static_cast<std::size_t>(shard); i < cuts.size();
       i += static_cast<std::size_t>(shards)) {
    const Cut& cut = cuts[i];
    SCOPED_TRACE("stopped before call " + std::to_string(cut.at) + (cut.tear ? ", half written" : ""));
    testing_support::TempDir dir;
    const SendSteps steps = make(dir.path());
    ASSERT_EQ(send_and_ack(steps, kEarlier).rfind("paid ", 0), 0u);

    // The send needs its own process, as the stop is a SIGKILL that would otherwise end the test
    // run.
    const int status = fresh_send(steps, kFirst, cut.at, cut.tear).status;
    if (cut.at <= calls) {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }
    retry_after_cut(steps, ids, /*fresh_process=*/true, cut.at > calls);
  }
}

void fail_at_every_call(const MakeSteps& make) {
  const long calls = count_calls(make);
  ASSERT_GT(calls, 0);
  const std::vector<std::string> ids{kEarlier, kFirst, kSecond};
  for (long n = 1; n <= calls; ++n) {
    testing_support::TempDir dir;
    const SendSteps steps = make(dir.path());
    ASSERT_EQ(send_and_ack(steps, kEarlier).rfind("paid ", 0), 0u);
    FailAt failing(n, EIO);
    std::string said;
    {
      // The scope removes the failing tap before the retries, which must run on working calls. The
      // answer goes into the trace alone; the records and the node's log decide the result.
      Installed installed(failing);
      said = send_and_ack(steps, kFirst);
    }
    SCOPED_TRACE("call " + failing.log()[static_cast<std::size_t>(n - 1)] +
                 " failed; the send said: " + said);
    retry_after_cut(steps, ids, /*fresh_process=*/false, false);
  }
}

// ---------------------------------------------------------------------------
// Power cuts.

namespace {

bool image_has(const Image& image, const std::string& rel) {
  return image.count(rel) != 0;
}

std::optional<std::string> image_file(const Image& image, const std::string& rel) {
  auto it = image.find(rel);
  if (it == image.end()) return std::nullopt;
  // Empty for a folder as well as for a missing path; image_has tells those two apart.
  return it->second;
}

}  // namespace

void cut_power_at_every_point(const MakeSteps& make, bool earlier_payout) {
  testing_support::TempDir dir;
  const SendSteps steps = make(dir.path());
  const fs::path root = steps.ledger.parent_path();
  fs::create_directories(root);
  if (earlier_payout) {
    ASSERT_EQ(send_and_ack(steps, kEarlier).rfind("paid ", 0), 0u);
  }
  // Paths are relative because images are rebuilt in other folders. For recorder_steps with
  // at_once, the root is folder/app and pending_rel is "payouts/sale.pending".
  const std::string ledger_rel = steps.ledger.lexically_relative(root).string();
  const std::string pending_rel = ledger_rel + "/" + steps.kind + ".pending";
  const std::string guard_rel = ledger_rel + "/" + steps.kind + ".guard";
  const std::string done_rel = ledger_rel + "/" + steps.kind + "-" + kFirst + ".done";
  const std::string intent = steps.intent(kFirst);

  // Built after the root folder and any earlier payout exist, so that both count as durable from
  // the start.
  PowerModel power(root);
  {
    Installed installed(power);
    ASSERT_EQ(send_and_ack(steps, kFirst).rfind("paid ", 0), 0u);
  }
  const auto node_paid = steps.node_txids(kFirst);
  ASSERT_EQ(node_paid.size(), 1u);
  const std::string txid = node_paid.front();
  const long node_call = power.find(std::string(kBeforeNode));
  ASSERT_GT(node_call, 0) << "the send marks no node call";
  const auto done_valid = [&](const Image& image) {
    return image_file(image, done_rel) == txid + "\n" + intent;
  };

  // The order of the durable steps, read off the strictest images.
  EXPECT_EQ(image_file(power.after_calls(node_call - 1).front(), pending_rel), whole_record(kFirst, intent))
      << "the pending record is not on disk when the node is called";
  // find() gives 0 when there is no such call, so the assertion also catches a missing removal. If
  // the removal is call 14, the image after 13 calls is checked, with unflushed entry changes
  // dropped: the done record must already be durable there.
  const long removal = power.find("unlink " + steps.kind + ".pending");
  ASSERT_GT(removal, node_call);
  EXPECT_TRUE(done_valid(power.after_calls(removal - 1).front()))
      << "the pending record is removed before the done record is on disk";
  const Image last = power.after_calls(power.calls()).front();
  EXPECT_TRUE(done_valid(last));
  EXPECT_FALSE(image_has(last, pending_rel));
  EXPECT_FALSE(image_has(last, guard_rel)) << "a settled send comes back blocked";

  std::vector<std::string> ids{kFirst, kSecond};
  if (earlier_payout) ids.push_back(kEarlier);
  long checked = 0;
  for (long calls = 0; calls <= power.calls(); ++calls) {
    // The payment falls just after the point, so a cut right at it counts as possibly paid. With
    // node_call 9, a cut after 8 calls is unpaid and one after 9 is taken as paid. The real node
    // already holds the payment, so node_view hides it for the earlier cuts.
    const bool node_may_have_paid = calls >= node_call;
    const auto node_view = [&](const std::string& id) {
      if (id != kFirst) return steps.node_txids(id);
      return node_may_have_paid ? node_paid : std::vector<std::string>();
    };
    const auto images = power.after_calls(calls);
    for (std::size_t variant = 0; variant < images.size(); ++variant) {
      SCOPED_TRACE("power cut after call " + std::to_string(calls) + " (" +
                   (calls > 0 ? power.log()[static_cast<std::size_t>(calls - 1)] : std::string("none")) +
                   "), unflushed entry changes kept: " + std::to_string(variant));
      testing_support::TempDir after;
      materialize(images[variant], after.path());
      const fs::path ledger = after.path() / ledger_rel;
      expect_sound_records(ledger, steps.kind, steps.intent, ids, node_view);

      // What the journal answers after the restart.
      const bool blocked = blocked_by_records(ledger, steps.kind);
      const bool open = has(ledger / (steps.kind + ".pending")) || has(ledger / (steps.kind + ".guard"));
      auto again = payout_guard::begin(ledger, steps.kind, kFirst, intent);
      if (!again) {
        EXPECT_EQ(again.error(), kUnconfirmed);
        EXPECT_TRUE(open);
      } else if (const auto* paid = std::get_if<payout_guard::AlreadyPaid>(&*again)) {
        EXPECT_EQ(paid->txid, txid);
      } else {
        // Opening the same request again is right only before the node could have paid and with
        // nothing blocking. It is abandoned at once, so that it doesn't stand in the way of
        // kSecond below.
        EXPECT_FALSE(node_may_have_paid) << "a paid request opened again";
        EXPECT_FALSE(blocked);
        EXPECT_TRUE(std::move(std::get<payout_guard::Opened>(*again).pending).abandon_unsent());
      }
      auto other = payout_guard::begin(ledger, steps.kind, kSecond, intent);
      if (blocked) {
        EXPECT_FALSE(other) << "another payout opened over an unsettled one";
      } else {
        ASSERT_TRUE(other) << other.error();
        EXPECT_TRUE(std::holds_alternative<payout_guard::Opened>(*other));
      }
      ++checked;
    }
  }
  // Each cut, including the one after 0 calls, gives at least one image, so 20 calls mean at least
  // 21 checks.
  EXPECT_GT(checked, power.calls());
}

}  // namespace journal_test
