// The member book at a busy shop's size (3,000 members, 200 visits each, or
// as many as `--members=<n>` asks):
// a search, a member save and a check-in beside a
// bare crash-safe write of the same bytes, on the same file system (a folder
// beside this program: the system's temporary folder may live in memory,
// where a flush costs nothing). The ratio of a save to the bare write is what
// the book's own work adds to the flushes it cannot avoid. A check-in appends
// one line to the visits journal instead of writing the book (its bytes per
// second count the book it spared writing); the journal is folded into the
// book on the blocking pool every few thousand visits.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <sys/vfs.h>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "common/atomic_file.h"
#include "community/pass.h"
#include "community/pass_visits.h"

namespace {

namespace fs = std::filesystem;

int g_members = 3'000;
constexpr int kVisits = 200;
constexpr std::int64_t kNow = 1'772'150'400;

fs::path g_dir;
std::string g_bytes;  // the book as it stands on disk

Json make_book() {
  Json passes = Json::array();
  for (int i = 0; i < g_members; ++i) {
    Json visits = Json::array();
    for (int v = 0; v < kVisits; ++v)
      visits.push_back(kNow - (kVisits - v) * 86'400 + i);
    Json p = Json::object();
    char code[16];
    std::snprintf(code, sizeof code, "%04d", i);
    p["asset"] = std::string("GYM/M#") + code;
    p["name"] = "회원 " + std::to_string(i);
    p["phone"] = std::to_string(1000 + i % 9000);
    p["kind"] = i % 2 ? "punch" : "period";
    p["expires"] = 20270101;
    p["visits_total"] = 300;
    p["visits_used"] = kVisits;
    p["frozen_at"] = 0;
    p["note"] = "";
    p["extra"] = Json{{"consent_at", kNow}, {"consent_version", "member-privacy-v4"}};
    p["visits"] = std::move(visits);
    p["memos"] = Json::array();
    p["groups"] = Json::array();
    p["issued"] = kNow - 400 * 86'400;
    p["updated"] = kNow - i;
    passes.push_back(std::move(p));
  }
  return passes;
}

void BM_search(benchmark::State& state) {
  for (auto _ : state) {
    auto found = pass::search_members("회원 29", std::nullopt, std::nullopt, kNow);
    if (!found) {
      state.SkipWithError(found.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(found);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * g_bytes.size()));
}

void BM_member_save(benchmark::State& state) {
  pass::MemberFields f;
  f.asset = "GYM/M#1500";
  f.name = "회원 1500";
  f.phone = "2500";
  f.kind = "punch";
  f.expires = 20270101;
  f.visits_total = 300;
  f.now = kNow;
  for (auto _ : state) {
    if (auto saved = pass::member_save(f, nullptr, true, "member-privacy-v4"); !saved) {
      state.SkipWithError(saved.error().c_str());
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * g_bytes.size()));
}

// A period pass: every check-in is admitted, and the pass keeps its 200 visits.
// Not member 1500, which the member save turns into a punch card whose last
// visits a fast check-in would use up.
void BM_check_in(benchmark::State& state) {
  std::int64_t at = kNow;
  for (auto _ : state) {
    auto visited = pass::check_in("GYM/M#1498", ++at);
    if (!visited) {
      state.SkipWithError(visited.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(visited);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * g_bytes.size()));
}

void BM_bare_crash_safe_write(benchmark::State& state) {
  const fs::path file = g_dir / "bare.json";
  for (auto _ : state) {
    if (!atomic_file::write(file, g_bytes)) {
      state.SkipWithError("bare write failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * g_bytes.size()));
}

BENCHMARK(BM_search)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_member_save)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_check_in)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_bare_crash_safe_write)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.starts_with("--members=")) g_members = std::atoi(arg.c_str() + 10);
  }
  if (g_members < 1501) {
    std::fprintf(stderr, "--members must be above 1500 (the bench changes member 1500)\n");
    return 1;
  }
  std::string pattern =
      (fs::read_symlink("/proc/self/exe").parent_path() / "member-book-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return 1;
  g_dir = pattern;
  ::setenv("ZULTO_VEZAV_HOME", g_dir.c_str(), 1);
  if (!pass::save(make_book())) return 1;
  g_bytes = *atomic_file::read(g_dir / "passes.json");
  struct statfs fsinfo {};
  ::statfs(g_dir.c_str(), &fsinfo);
  char magic[32];
  std::snprintf(magic, sizeof magic, "0x%lx", static_cast<unsigned long>(fsinfo.f_type));
  benchmark::AddCustomContext("folder", g_dir.string());
  benchmark::AddCustomContext("file system magic", magic);
  benchmark::AddCustomContext("members", std::to_string(g_members));
  benchmark::AddCustomContext("book bytes", std::to_string(g_bytes.size()));
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(g_dir, ec);
  return 0;
}
