// A data source for the summary and the greeting whose answers each test
// scripts: the wallet state, each tool's raw value, failures, and reads that
// hang until the test lets them go.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "assistant/zibo_tool_data.h"
#include "common/json.h"
#include "shell/rt.h"

namespace today_testing {

class ScriptedSource : public zibo_agent::Source {
 public:
  ScriptedSource() {
    lock = Json::parse(R"({"encrypted":false,"unlocked":true,"unlocked_until":null})");
    raw["wallet_balance"] = Json::parse(R"({"confirmed":12.5,"unconfirmed":0.25})");
    raw["shop_sales"] = Json::parse(
        R"({"from":20261220,"to":20261220,"rows":[{"kind":"sale","at":100,"item":"라떼"}],"sales":3,"refunds":1,
            "total":15000,"total_rvn":500.5,"currency":"KRW","mixed_currency":false,"unreadable_rows":0})");
    raw["shop_orders"] = raw["shop_sales"];
    raw["shop_orders"]["pending"] = Json::parse(R"({"count":1,"orders":[{"quoted_at":200,"address":"Rsecret"}]})");
    raw["backup_status"] = Json::parse(R"({"items":["wallet.dat"],"excluded":[],"last":{"at":1766100000}})");
    raw["node_status"] = Json::parse(
        R"({"blocks":100,"headers":100,"progress":1.0,"peers":3,"synced":true,"behind_honest":false,"tip_time":1})");
  }
  ~ScriptedSource() override { release_and_wait(); }

  rt::Task<Result<Json>> get(std::string name, Json args, std::int64_t tz) override {
    (void)args;
    {
      std::lock_guard guard(mutex_);
      asked_.push_back(name);
      last_tz_ = tz;
    }
    bool hangs = false;
    {
      std::lock_guard guard(mutex_);
      hangs = hang.count(name) > 0;
    }
    if (hangs) {
      ++hanging_;
      while (!released_.load())
        co_await rt::sleep(std::chrono::milliseconds(20));
      --hanging_;
    }
    if (name == "lock") {
      if (lock.is_null()) co_return fail("노드에 닿지 못했습니다");
      co_return lock;
    }
    std::lock_guard guard(mutex_);
    auto it = raw.find(name);
    if (it == raw.end() || it->second.is_null()) co_return fail("노드에 닿지 못했습니다");
    co_return it->second;
  }

  // Lets hanging reads end and waits until they did, so none outlives the source.
  void release_and_wait() {
    released_.store(true);
    for (int i = 0; i < 500 && hanging_.load() > 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  std::vector<std::string> asked() {
    std::lock_guard guard(mutex_);
    return asked_;
  }
  std::int64_t last_tz() {
    std::lock_guard guard(mutex_);
    return last_tz_;
  }

  Json lock;                       // null: the lock read fails
  std::map<std::string, Json> raw;  // null or missing: that tool's read fails
  std::set<std::string> hang;       // reads that wait for release_and_wait

 private:
  std::mutex mutex_;
  std::vector<std::string> asked_;
  std::int64_t last_tz_ = 0;
  std::atomic<bool> released_{false};
  std::atomic<int> hanging_{0};
};

// An audit recorder that keeps its rows, failing from the n-th call on when told to.
struct Rows {
  std::mutex mutex;
  std::vector<std::pair<std::string, bool>> rows;
  int fail_from = 0;  // 0: never
  int calls = 0;
  zibo_agent::AuditFn recorder() {
    return [this](std::string_view name, bool success) -> Result<void> {
      std::lock_guard guard(mutex);
      ++calls;
      if (fail_from != 0 && calls >= fail_from) return fail("지보 설정·기록을 안전하게 읽거나 저장하지 못했어요.");
      rows.emplace_back(std::string(name), success);
      return {};
    };
  }
  std::vector<std::pair<std::string, bool>> copy() {
    std::lock_guard guard(mutex);
    return rows;
  }
};

}  // namespace today_testing
