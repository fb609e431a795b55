// The developer-fee ledger as the status screens read it.
#include "shop/devfee.h"

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/testing.h"

namespace {

using testing_support::EnvGuard;
using testing_support::TempDir;
using testing_support::write_file;

const std::string kNever =
    "아직 한 번도 안 걷혔습니다. 판 것이 없으면 정상이고, 팔았는데도 0 이면 걷는 길이 끊어진 것입니다.";
const std::string kCollecting = "걷히고 있습니다.";

class DevfeeLedger : public testing::Test {
 protected:
  TempDir app_;
  EnvGuard app_env_{"ZULTO_VEZAV_HOME", app_.path().string()};

  void ledger(const std::string& text) const { write_file(app_ / "devfee.json", text); }
};

TEST_F(DevfeeLedger, a_missing_or_unreadable_ledger_reads_as_fresh) {
  const std::string fresh = R"({"owed":0.0,"sent_total":0.0,"history":[]})";
  EXPECT_EQ(devfee::read().dump(), fresh);
  for (const char* bad : {"{not json", "", "{\"owed\": \"\xff\"}"}) {
    ledger(bad);
    EXPECT_EQ(devfee::read().dump(), fresh) << bad;
  }
  // Valid JSON of another kind is answered as it is.
  ledger("[1,2]");
  EXPECT_EQ(devfee::read(), Json::array({1, 2}));
}

TEST_F(DevfeeLedger, snapshot_of_no_ledger_says_nothing_was_collected) {
  EXPECT_EQ(
      devfee::snapshot().dump(),
      Json({{"owed", 0.0}, {"sent_total", 0.0}, {"count", 0}, {"last_at", nullptr}, {"why", kNever}}).dump());
  ledger("[1,2]");
  EXPECT_EQ(devfee::snapshot()["count"], 0);
}

TEST_F(DevfeeLedger, snapshot_shows_amounts_as_stored_and_the_last_row_s_time) {
  ledger(R"({"owed": 0.123456789, "sent_total": 2, "history": [
      {"order": "o1", "rvn": 0.1, "at": 1700000000, "usd_per_rvn": null, "price_src": ""},
      {"order": "refund", "rvn": -0.01, "at": 1700000100},
      {"sent": 0.5, "txid": "ab", "at": 1700000200}]})");
  EXPECT_EQ(devfee::snapshot().dump(), Json({{"owed", 0.123456789},
                                             {"sent_total", 2},
                                             {"count", 3},
                                             {"last_at", 1700000200},
                                             {"why", kCollecting}})
                                           .dump());
}

TEST_F(DevfeeLedger, odd_rows_and_amounts_read_as_nothing) {
  ledger(R"({"owed": "lots", "history": [{"order": "o1", "rvn": 0.1}]})");
  const Json s = devfee::snapshot();
  EXPECT_EQ(s["owed"], 0.0);
  EXPECT_EQ(s["sent_total"], 0.0);
  EXPECT_EQ(s["count"], 1);
  EXPECT_EQ(s["last_at"], nullptr) << "the last row has no time";
  EXPECT_EQ(s["why"], kCollecting);

  ledger(R"({"owed": 1, "history": {"not": "a list"}})");
  EXPECT_EQ(devfee::snapshot()["count"], 0);
  EXPECT_EQ(devfee::snapshot()["why"], kNever);
}

}  // namespace
