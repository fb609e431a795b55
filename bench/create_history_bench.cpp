// What one send-state mark costs on a full creation history, beside the floor
// any writer of those bytes pays: one crash-safe write of the same file.
//
// A full history holds 2,000 entries and 20,000 fingerprints. The entries are
// finished certificate batches with their details (recipients, rows, issuer),
// the largest an entry gets. Each mark reads, parses, changes one entry,
// serialises and writes the whole file with both flushes; the marks alternate
// between sending and its roll-back so every one changes the entry.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "assets/create_history.h"
#include "common/atomic_file.h"

namespace {

namespace fs = std::filesystem;

fs::path g_file;
std::string g_bytes;  // the history as a mark leaves it
std::string g_last_id;

std::string fingerprint(int i) {
  std::string f = "QmYwAPJzv5CZsnA625s3Xf2nemtYgPpHdWEz79ojWnPbdG";
  const std::string digits = std::to_string(100000 + i);
  for (std::size_t k = 0; k < digits.size(); ++k)
    f[45 - k] = "123456789A"[digits[digits.size() - 1 - k] - '0'];
  return f;
}

Json full_history() {
  Json store = create_history::empty();
  for (int i = 0; i < static_cast<int>(create_history::kMaxFingerprints); ++i)
    store["fingerprints"].push_back(fingerprint(i));
  for (int i = 0; i < static_cast<int>(create_history::kMaxEntries); ++i) {
    Json e = Json::object();
    e["id"] = create_history::new_id();
    e["status"] = "done";
    e["at"] = 1'735'689'600 + i * 3'600;
    e["kind"] = "certificate";
    e["title"] = "목공 기초 과정 수료증";
    e["brand"] = "WOODSHOP";
    e["count"] = 10;
    e["fingerprint"] = fingerprint(i);
    Json names = Json::array();
    Json recipients = Json::array();
    Json rows = Json::array();
    for (int k = 1; k <= 10; ++k) {
      names.push_back("WOODSHOP#CERT250101-" + std::to_string(k));
      recipients.push_back("김민준" + std::to_string(k));
      rows.push_back({{"course", "목공 기초"}, {"grade", "우수"}, {"date", "2025-01-01"}});
    }
    e["names"] = std::move(names);
    e["template"] = "course";
    e["recipients"] = std::move(recipients);
    e["issuer"] = "나무공방";
    e["lang"] = "ko";
    e["rows"] = std::move(rows);
    e["txid"] = "5c0f1e9a3b7d2c4e6f8a0b1c3d5e7f9a1b3c5d7e9f0a2b4c6d8e0f1a3b5c7d9e";
    e["done_at"] = 1'735'689'600 + i * 3'600 + 60;
    store["entries"].push_back(std::move(e));
  }
  // The entry the marks change: begun, not yet sent.
  Json& last = store["entries"].back();
  last["status"] = "started";
  create_history::remove_key(last, "txid");
  create_history::remove_key(last, "done_at");
  g_last_id = last["id"];
  return store;
}

// Whether the entry is "sending" now; the library runs the loop several times.
bool g_sending = false;

void BM_mark_on_a_full_history(benchmark::State& state) {
  bool& sending = g_sending;
  for (auto _ : state) {
    auto done = sending ? create_history::mark_not_sent(g_last_id)
                        : create_history::mark_sending(g_last_id, "uniques", {"WOODSHOP#CERT250101-1"});
    if (!done) state.SkipWithError("the mark failed");
    sending = !sending;
  }
}

void BM_atomic_write_of_a_full_history(benchmark::State& state) {
  for (auto _ : state) {
    if (!atomic_file::write(g_file, g_bytes)) state.SkipWithError("the write failed");
  }
}

BENCHMARK(BM_mark_on_a_full_history)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_atomic_write_of_a_full_history)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::string pattern = (fs::temp_directory_path() / "create-history-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return 1;
  const fs::path dir = pattern;
  ::setenv("ZULTO_VEZAV_HOME", dir.c_str(), 1);
  g_file = dir / std::string(create_history::kFileName);
  if (!create_history::save(full_history())) return 1;
  if (!create_history::mark_sending(g_last_id, "uniques", {"WOODSHOP#CERT250101-1"})) return 1;
  auto bytes = atomic_file::read(g_file);
  if (!bytes) return 1;
  g_bytes = std::move(*bytes);
  if (!create_history::mark_not_sent(g_last_id)) return 1;
  benchmark::AddCustomContext("history_bytes", std::to_string(g_bytes.size()));
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
