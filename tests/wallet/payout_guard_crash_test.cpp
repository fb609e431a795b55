// A whole send through the journal, against our recorder stand-in for the
// node, cut short in every way we can make: a failing call, a killed process,
// a power cut; and many payers of one kind at once.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "journal_suites.h"
#include "support/testing.h"
#include "wallet/payout_guard.h"

namespace {

namespace fs = std::filesystem;

// A send closed in two steps (record, then acknowledge), and a payout closed
// in one.
const struct {
  const char* name;
  journal_test::MakeSteps make;
} kPayouts[] = {
    {"closed in two steps", [](const fs::path& f) { return journal_test::recorder_steps(f); }},
    {"closed at once", [](const fs::path& f) { return journal_test::recorder_steps(f, /*at_once=*/true); }},
};

TEST(PayoutGuardCrash, a_failing_call_anywhere_in_a_payout_never_pays_twice) {
  for (const auto& p : kPayouts) {
    SCOPED_TRACE(p.name);
    journal_test::fail_at_every_call(p.make);
  }
}

TEST(PayoutGuardCrash, a_payout_killed_at_any_point_is_paid_at_most_once) {
  for (const auto& p : kPayouts) {
    SCOPED_TRACE(p.name);
    journal_test::kill_at_every_point(p.make);
  }
}

TEST(PayoutGuardCrash, a_power_cut_at_any_point_of_the_first_payout_leaves_a_known_state) {
  for (const auto& p : kPayouts) {
    SCOPED_TRACE(p.name);
    journal_test::cut_power_at_every_point(p.make, /*earlier_payout=*/false);
  }
}

TEST(PayoutGuardCrash, a_power_cut_at_any_point_after_earlier_payouts_leaves_a_known_state) {
  for (const auto& p : kPayouts) {
    SCOPED_TRACE(p.name);
    journal_test::cut_power_at_every_point(p.make, /*earlier_payout=*/true);
  }
}

// ---------------------------------------------------------------------------
// Many payers of one kind at once.

const std::string kCrashIntent = R"(["rvn","RBXtF3dP6ooxrHkM1TQJDzrNQR9AhqNBBR",1.0,null])";

// Shared by every payer, threads or processes (then in shared memory).
struct Tally {
  std::atomic<int> open{0};      // payouts between Opened and their done record
  std::atomic<int> overlaps{0};  // an Opened while another was open
  std::atomic<int> opened{0};
  std::atomic<int> refused{0};     // the unconfirmed sentence
  std::atomic<int> unexpected{0};  // anything else
  std::atomic<int> ready{0};       // payers at the start line
};

std::string txid_for(int payer, int attempt) {
  char buf[65];
  std::snprintf(buf, sizeof buf, "%032x%032x", payer, attempt);
  return buf;
}

// Pays `wanted` payouts of the kind "send", trying again whenever refused;
// each one opened is held open a while, recorded and acknowledged (again and
// again while a begin of another payer holds the guard).
void pay_repeatedly(const fs::path& ledger, int payer, int wanted, Tally* tally) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int paid = 0;
  for (int attempt = 0; paid < wanted && std::chrono::steady_clock::now() < give_up; ++attempt) {
    const std::string id = "payer" + std::to_string(payer) + "-" + std::to_string(attempt);
    auto b = payout_guard::begin(ledger, "send", id, kCrashIntent);
    if (!b) {
      (b.error() == payout_guard::kUnconfirmed ? tally->refused : tally->unexpected).fetch_add(1);
      std::this_thread::sleep_for(std::chrono::microseconds(50));
      continue;
    }
    if (!std::holds_alternative<payout_guard::Opened>(*b)) {
      tally->unexpected.fetch_add(1);
      continue;
    }
    ++paid;
    tally->opened.fetch_add(1);
    if (tally->open.fetch_add(1) != 0) tally->overlaps.fetch_add(1);
    // Stay open a while, as a send waiting on the node does, so that a payer
    // let in wrongly is caught inside the window.
    std::this_thread::sleep_for(std::chrono::microseconds(300));
    // Settled from here: once its done record is written, the next begin may
    // close it. Until then our pending record keeps every other payer out.
    tally->open.fetch_sub(1);
    if (!std::get<payout_guard::Opened>(*b).pending.complete_waiting_ack(txid_for(payer, attempt))) {
      tally->unexpected.fetch_add(1);
      return;  // the kind stays open; the others will be refused from now on
    }
    for (;;) {
      // Refused while another payer's begin holds the guard, or once another
      // payer has closed ours and opened its own.
      auto ack = payout_guard::acknowledge(ledger, "send", id);
      if (ack) break;
      if (ack.error() != payout_guard::kUnconfirmed) tally->unexpected.fetch_add(1);
      std::this_thread::yield();
    }
  }
}

void expect_one_at_a_time(const Tally& tally, int payouts) {
  EXPECT_EQ(tally.overlaps.load(), 0) << "two payouts of one kind were open at once";
  EXPECT_EQ(tally.unexpected.load(), 0);
  EXPECT_EQ(tally.opened.load(), payouts);
  EXPECT_EQ(tally.open.load(), 0);
}

TEST(PayoutGuardRaces, threads_open_one_payout_of_a_kind_at_a_time) {
  testing_support::TempDir dir;
  const fs::path ledger = dir / "payouts";
  constexpr int kThreads = 8;
  constexpr int kEach = 10;
  Tally tally;
  {
    std::vector<std::jthread> payers;
    for (int t = 0; t < kThreads; ++t)
      payers.emplace_back(pay_repeatedly, ledger, t, kEach, &tally);
  }
  expect_one_at_a_time(tally, kThreads * kEach);
  EXPECT_FALSE(fs::exists(ledger / "send.pending"));
  EXPECT_FALSE(fs::exists(ledger / "send.guard"));
}

TEST(PayoutGuardRaces, processes_open_one_payout_of_a_kind_at_a_time) {
  testing_support::TempDir dir;
  const fs::path ledger = dir / "payouts";
  constexpr int kProcesses = 4;
  constexpr int kEach = 10;
  void* shared = ::mmap(nullptr, sizeof(Tally), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(shared, MAP_FAILED);
  auto* tally = new (shared) Tally;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      tally->ready.fetch_add(1);
      while (tally->ready.load() < kProcesses)
        std::this_thread::yield();
      pay_repeatedly(ledger, p, kEach, tally);
      ::_exit(0);
    }
    children.push_back(pid);
  }
  for (const pid_t pid : children) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  expect_one_at_a_time(*tally, kProcesses * kEach);
  EXPECT_FALSE(fs::exists(ledger / "send.pending"));
  tally->~Tally();
  ::munmap(shared, sizeof(Tally));
}

}  // namespace
