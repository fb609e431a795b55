// A sale delivery cut short against the stand-in node: the program killed at
// every file call of the journal and on both sides of the transfer (and at
// each write after half of it), or killed while the node holds the transfer
// and makes it afterwards. Each cut delivery runs as a program of its own; the
// retry after it is the restarted program. A payment output is never
// delivered twice, the journal's records stay whole and cover every transfer
// the node made, and the next sale goes through exactly when nothing is left
// open.
#include <csignal>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/digest.h"
#include "common/json.h"
#include "common/proc.h"
#include "node/vezav.h"
#include "shell/rt.h"
#include "shop/devfee.h"
#include "shop/vending.h"
#include "support/standin.h"
#include "support/testing.h"
#include "vending_sale.h"
#include "wallet/journal_files.h"
#include "wallet/payout_guard.h"
#include "wallet/words.h"

// Named apart: test files share unity batches.
namespace vending_crash_test {
namespace {

namespace fs = std::filesystem;
using testing_support::EnvGuard;

using vending_sale::deliver;
using vending_sale::kAsset;
using vending_sale::kPaid;
using vending_sale::kQty;
using vending_sale::Sale;
const std::string kUnconfirmed(payout_guard::kUnconfirmed);

// A buyer nobody else pays: its own for every folder and tag.
std::string buyer_for(const fs::path& folder, const std::string& tag) {
  const auto hash = digest::sha256(folder.string() + "\n" + tag);
  return words::base58check(60, std::span(hash.data(), 20));
}

using Ran = testing_support::ChildRun;

// One suite-wide node holding the asset; each case has a data folder of its
// own that points the program at it.
class VendingCrashIntegration : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    node_ = new standin::Node();
    node_->rpc("standin_set", Json::array({Json{{"blocks", 300}}}));
    const Json mine = node_->rpc("getnewaddress", Json::array({""}));
    // Many confirmed coins, so no transfer waits on another's change.
    node_->rpc("standin_pay",
               Json::array({Json{{"address", mine}, {"amount", 600}, {"confirmations", 1}}}));
    node_->rpc("standin_pay",
               Json::array({Json{{"address", mine}, {"amount", 1}, {"outputs", 200}, {"confirmations", 1}}}));
    node_->rpc("issue", Json::array({kAsset, 100000}));
    node_->rpc("standin_mine", Json::array({Json{{"blocks", 1}}}));
  }
  static void TearDownTestSuite() {
    delete node_;
    node_ = nullptr;
  }

  // A fresh folder pointing the program at the node.
  void start_case(const fs::path& folder) {
    app_ = folder / "app";
    fs::create_directories(app_);
    node_->point_program_here(app_);
    ::setenv("ZULTO_VEZAV_HOME", app_.c_str(), 1);
  }

  // A confirmed payment of kPaid RVN to a new order address.
  Sale paid_sale(const fs::path& folder, const std::string& tag) {
    Sale s;
    s.order = node_->rpc("getnewaddress", Json::array({std::string("sell:") + kAsset})).get<std::string>();
    s.payment = node_->rpc("standin_pay", Json::array({Json{{"address", s.order}, {"amount", kPaid},
                                                             {"confirmations", 1}}}))
                    .get<std::string>();
    s.buyer = buyer_for(folder, tag);
    return s;
  }

  std::vector<std::string> transfers_to(const std::string& buyer) {
    return node_->rpc("standin_sends", Json::array({Json{{"address", buyer}, {"txids", true}}}))
        .get<std::vector<std::string>>();
  }

  // Runs one delivery in the child program (tests/shop/programs), as a new
  // program would after a crash. With `started`, the child is left running
  // and its process id answered there.
  Ran in_new_program(const fs::path& folder, const Sale& sale, long stop_at, bool tear,
                     pid_t* started = nullptr) {
    static int serial = 0;
    const std::string tag = std::to_string(++serial);
    const fs::path request_path = folder / ("child-" + tag + ".json");
    const fs::path result_path = folder / ("child-" + tag + ".result");
    Json request = Json::object();
    request["sale"] = sale.to_json();
    request["stop_at"] = stop_at;
    request["tear"] = tear;
    request["result"] = result_path.string();
    testing_support::write_file(request_path, request.dump());

    return testing_support::run_child_program(testing_support::child_program("shop", "sale-delivery-child"),
                                              request_path, result_path, started);
  }

  // The journal against the node: no torn or foreign record, every transfer
  // of the case's sales covered by its done record or the open one, and the
  // developer-fee ledger whole.
  void expect_sound_records(const std::vector<Sale>& sales) {
    const fs::path ledger = app_ / "payouts";
    std::optional<std::string> open_id;
    std::map<std::string, std::string> done_txid;
    if (fs::exists(ledger)) {
      for (const auto& entry : fs::directory_iterator(ledger)) {
        const std::string name = entry.path().filename().string();
        const std::string content = testing_support::read_file(entry.path());
        if (name == "sale.guard" || name.find(".tmp-") != std::string::npos) continue;
        bool known = false;
        for (const Sale& s : sales) {
          const std::string whole = s.id() + "\n" + s.intent();
          if (name == "sale.pending") {
            if (content == whole) open_id = s.id();
            // Cut short before its rename would never be here; a prefix still blocks, as an open payout does.
            known = known || content == whole || (content.size() < whole.size() && whole.starts_with(content));
          } else if (name == "sale-" + s.id() + ".done") {
            known = true;
            const bool intact = content.size() == 65 + s.intent().size() && content[64] == '\n' &&
                                content.substr(65) == s.intent() &&
                                content.find_first_not_of("0123456789abcdef") == 64;
            EXPECT_TRUE(intact) << "torn done record " << name << ": " << content;
            if (intact) done_txid[s.id()] = content.substr(0, 64);
          }
        }
        EXPECT_TRUE(known) << "a record that is no sale's: " << name << ": " << content;
      }
    }
    for (const Sale& s : sales) {
      const auto sent = transfers_to(s.buyer);
      EXPECT_LE(sent.size(), 1u) << s.id() << " was delivered twice";
      if (auto it = done_txid.find(s.id()); it != done_txid.end()) {
        ASSERT_EQ(sent.size(), 1u) << "a done record for a transfer the node never made: " << s.id();
        EXPECT_EQ(it->second, sent.front());
      } else if (!sent.empty()) {
        EXPECT_EQ(open_id, s.id()) << "transfer " << sent.front() << " of " << s.id() << " has no record";
      }
    }
    if (fs::exists(app_ / "devfee.json")) {
      EXPECT_TRUE(devfee::read_checked()) << "the fee ledger was left torn";
    }
  }

  // What holds up the next sale: a guard, or an open record that no whole
  // done record of the same payout settles (the journal closes such a one itself).
  bool blocked() const {
    const fs::path ledger = app_ / "payouts";
    if (fs::exists(ledger / "sale.guard")) return true;
    if (!fs::exists(ledger / "sale.pending")) return false;
    const std::string pending = testing_support::read_file(ledger / "sale.pending");
    const auto lf = pending.find('\n');
    if (lf == std::string::npos) return true;
    const fs::path done = ledger / ("sale-" + pending.substr(0, lf) + ".done");
    if (!fs::exists(done)) return true;
    const std::string record = testing_support::read_file(done);
    return !(record.size() == 64 + pending.size() - lf && record.substr(64) == pending.substr(lf));
  }

  // After a cut: the same payment again never delivers twice; the next
  // payment goes through exactly when nothing is left open.
  void retry_after_cut(const Sale& first, const Sale& second, std::size_t node_had,
                       const std::vector<Sale>& before = {}) {
    std::vector<Sale> all = before;
    all.push_back(first);
    all.push_back(second);
    expect_sound_records(all);
    const std::string again = deliver(first);
    const auto now = transfers_to(first.buyer);
    ASSERT_LE(now.size(), 1u) << "delivered twice";
    if (node_had == 1) {
      EXPECT_TRUE(again == "paid " + now.front() || again == "refused " + kUnconfirmed) << again;
    } else if (now.size() == 1) {
      EXPECT_EQ(again, "paid " + now.front());
    } else {
      EXPECT_EQ(again, "refused " + kUnconfirmed);
    }
    expect_sound_records(all);

    const bool clear = !blocked();
    const std::string next = deliver(second);
    if (clear) {
      EXPECT_TRUE(next.starts_with("paid ")) << next;
      EXPECT_EQ(transfers_to(second.buyer).size(), 1u);
    } else {
      EXPECT_EQ(next, "refused " + kUnconfirmed);
      EXPECT_TRUE(transfers_to(second.buyer).empty());
    }
    expect_sound_records(all);
  }

  static standin::Node* node_;
  fs::path app_;
  EnvGuard home_{"ZULTO_VEZAV_HOME", std::nullopt};
  // The rate markets point at a closed loopback port.
  static constexpr const char* kNowhere = "https://127.0.0.1:1";
  EnvGuard urls_[6] = {{"SABLEWICK_UPBIT_URL", kNowhere},       {"SABLEWICK_BITHUMB_URL", kNowhere},
                       {"SABLEWICK_BINANCE_URL", kNowhere},     {"SABLEWICK_OKX_URL", kNowhere},
                       {"SABLEWICK_FRANKFURTER_URL", kNowhere}, {"SABLEWICK_FX_FALLBACK_URL", kNowhere}};
};
standin::Node* VendingCrashIntegration::node_ = nullptr;

// The points of one delivery are spread over a few tests that run side by side.
constexpr int kShards = 3;

class VendingKillIntegration : public VendingCrashIntegration, public ::testing::WithParamInterface<int> {};

TEST_P(VendingKillIntegration, a_delivery_killed_at_any_point_is_made_at_most_once) {
  // The calls of one whole delivery, counted in a new program as the cut ones run.
  long calls = 0;
  std::vector<long> writes;
  {
    testing_support::TempDir dry;
    start_case(dry.path());
    // Counted after an earlier sale, as the cut deliveries run.
    ASSERT_TRUE(deliver(paid_sale(dry.path(), "earlier")).starts_with("paid "));
    const Ran whole = in_new_program(dry.path(), paid_sale(dry.path(), "whole"), 0, false);
    ASSERT_TRUE(whole.said.starts_with("paid ")) << whole.said;
    calls = static_cast<long>(whole.log.size());
    bool marked = false;
    for (long n = 1; n <= calls; ++n) {
      const std::string& line = whole.log[static_cast<std::size_t>(n - 1)];
      if (line.find(" write ") != std::string::npos) writes.push_back(n);
      marked = marked || line.find(journal_test::kBeforeNode) != std::string::npos;
    }
    ASSERT_TRUE(marked) << "the delivery marks no transfer";
  }
  struct Cut {
    long at;
    bool tear;
  };
  std::vector<Cut> cuts;
  for (long n = 1; n <= calls + 1; ++n)
    cuts.push_back({n, false});
  for (const long n : writes)
    cuts.push_back({n, true});

  for (std::size_t i = static_cast<std::size_t>(GetParam()); i < cuts.size(); i += kShards) {
    const Cut& cut = cuts[i];
    SCOPED_TRACE("stopped before call " + std::to_string(cut.at) + (cut.tear ? ", half written" : ""));
    testing_support::TempDir dir;
    start_case(dir.path());
    // An earlier sale closed in this folder, as in a shop that has sold before.
    const Sale earlier = paid_sale(dir.path(), "earlier");
    ASSERT_TRUE(deliver(earlier).starts_with("paid "));
    const Sale first = paid_sale(dir.path(), "first");
    const Sale second = paid_sale(dir.path(), "second");

    const Ran cut_short = in_new_program(dir.path(), first, cut.at, cut.tear);
    if (cut.at <= calls) {
      EXPECT_TRUE(WIFSIGNALED(cut_short.status) && WTERMSIG(cut_short.status) == SIGKILL)
          << "status " << cut_short.status;
    } else {
      EXPECT_TRUE(WIFEXITED(cut_short.status) && WEXITSTATUS(cut_short.status) == 0) << cut_short.said;
    }
    retry_after_cut(first, second, transfers_to(first.buyer).size(), {earlier});
    if (cut.at > calls) {
      EXPECT_EQ(deliver(first), "paid " + transfers_to(first.buyer).front());
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Shares, VendingKillIntegration, ::testing::Range(0, kShards));

// Killed while the node holds the transfer: the node drops a request whose
// client has gone, and the open record keeps every later sale waiting for
// the owner's look at the chain.
TEST_F(VendingCrashIntegration, a_delivery_killed_during_the_transfer_is_never_sent_again) {
  testing_support::TempDir dir;
  start_case(dir.path());
  const Sale first = paid_sale(dir.path(), "first");
  const Sale second = paid_sale(dir.path(), "second");
  node_->rpc("standin_hold", Json::array({Json{{"method", "transfer"}}}));
  pid_t child = -1;
  in_new_program(dir.path(), first, 0, false, &child);
  ASSERT_GT(child, 0);
  while (node_->rpc("standin_held").get<int>() == 0)
    ::usleep(10'000);
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  while (node_->rpc("standin_held").get<int>() != 0)
    ::usleep(10'000);
  node_->rpc("standin_release", Json::array({Json{{"method", "transfer"}}}));

  EXPECT_TRUE(fs::exists(app_ / "payouts" / "sale.pending"));
  retry_after_cut(first, second, transfers_to(first.buyer).size());
  EXPECT_EQ(deliver(first), "refused " + kUnconfirmed);
  EXPECT_TRUE(transfers_to(first.buyer).empty());
}

}  // namespace
}  // namespace vending_crash_test
