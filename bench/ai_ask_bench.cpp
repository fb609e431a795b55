// One customer question through "/api/ask" beside the provider's own
// latency, in interleaved repetitions of one run:
//   - ask: the router's whole request: the body read, the provider chosen,
//     the budget's admission (a flushed write of the usage file), the
//     provider order (custom.json and the key store read under the key
//     lock), one charge (another flushed write), the chat request to the
//     double and the answer;
//   - bare: one POST of a chat body of the same size to the same double with
//     a client built for it, the floor the route cannot go under;
//   - keys: the provider order alone (custom.json and the key store read
//     under the AI key lock), which the route asks once and the request
//     itself asks again;
//   - writes: the two flushed writes of the usage file one question makes,
//     alone, to tell the disk's share of the overhead from the program's.
// The double is the owner's keyless endpoint on this computer, answering
// after 200 ms. Each iteration is one request; the figures printed at the end
// are the p50 and p99 of single requests of each, their difference (the
// local overhead) and its share of the double's 200 ms.
//
// Then 50 askers at once: 50 customer questions started together through
// the router, of which the budget admits one (customer questions are spaced
// 3 s apart) and refuses the others at once with 429; the run checks that the
// usage file counts exactly the one charge, and prints the refusals' p50 and
// p99. And 50 threads taking owner permits at once on one budget, each
// charging what it was given: no count lost, none twice, never more than two
// in flight.
//
// The data folder lives beside this program (the temporary folder may be in
// memory, where a flush is free).
//   taskset -c 8-11 build/bench/bench/ai_ask_bench
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "assistant/ai_budget.h"
#include "assistant/ai_order.h"
#include "common/atomic_file.h"
#include "common/https.h"
#include "doubles/ai_provider_double.h"
#include "server/phone_router.h"
#include "server/server_state.h"
#include "shell/rt.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kProviderLatency{200};
constexpr int kCrowd = 50;

std::map<std::string, std::vector<double>>& samples() {
  static std::map<std::string, std::vector<double>> all;
  return all;
}

double since_ms(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct World {
  fs::path folder;
  std::unique_ptr<doubles::ProviderDouble> provider;
  std::shared_ptr<std::atomic<std::int64_t>> now = std::make_shared<std::atomic<std::int64_t>>(1'800'000'000);
  // While set, the clock stands still (the crowd asks within one second).
  std::shared_ptr<std::atomic<bool>> still = std::make_shared<std::atomic<bool>>(false);
  server::ServerState state;
  std::shared_ptr<const server::PhoneRouter> router;
  std::string bare_body;
};

World& world() {
  static World made = [] {
    World w;
    // AI_ASK_BENCH_DIR puts the data folder elsewhere (a memory file system
    // shows what the figures are without the disk's flushes).
    const char* dir = std::getenv("AI_ASK_BENCH_DIR");
    w.folder = dir ? fs::path(dir) / "ai_ask_bench.d"
                   : fs::read_symlink("/proc/self/exe").parent_path() / "ai_ask_bench.d";
    fs::remove_all(w.folder);
    fs::create_directories(w.folder);
    ::setenv("ZULTO_VEZAV_HOME", w.folder.c_str(), 1);
    w.provider = std::make_unique<doubles::ProviderDouble>(doubles::PlainHttp{});
    doubles::HttpReply reply = doubles::HttpReply::json(doubles::ProviderDouble::chat_completion("네, 배달돼요."));
    reply.delay = kProviderLatency;
    w.provider->chat(reply);
    Json custom = Json::object();
    custom["label"] = "가게 서버";
    custom["base_url"] = w.provider->base_url() + "/v1";
    custom["model"] = "shop-model";
    if (!atomic_file::write(w.folder / "custom.json", custom.dump())) std::abort();

    Json shop = Json::object();
    shop["name"] = "라벤 카페";
    shop["menu"] = Json::array();
    for (int i = 0; i < 20; ++i) {
      Json item = Json::object();
      item["name"] = "메뉴 " + std::to_string(i);
      item["price"] = 4000 + 500 * i;
      shop["menu"].push_back(item);
    }
    **w.state.shop->lock() = shop;
    **w.state.ai_provider->lock() = "custom";
    // Every reading of the clock moves it a day on, so neither the 3 s
    // spacing nor the day's 200 ever refuses a measured question.
    w.state.budget = ai_budget::Budget::load(w.folder / "ai-usage.json", [now = w.now, still = w.still] {
      return still->load() ? now->load() : now->fetch_add(86'400) + 86'400;
    });
    w.router = server::build_phone_router(w.state);

    // A body of the size the route sends: system text, shop and question.
    Json bare = Json::object();
    bare["model"] = "shop-model";
    bare["messages"] = Json::array();
    Json system = Json::object();
    system["role"] = "system";
    system["content"] = std::string(4200, 'x');
    Json user = Json::object();
    user["role"] = "user";
    user["content"] = "SHOP INFORMATION:\n" + shop.dump(2) + "\n\nCUSTOMER QUESTION:\n배달돼요?";
    bare["messages"].push_back(system);
    bare["messages"].push_back(user);
    w.bare_body = bare.dump();
    return w;
  }();
  return made;
}

server::Request ask_request() {
  server::Request request;
  request.method = "POST";
  request.target = "/api/ask";
  request.headers = {{"Host", "192.168.0.5:8790"}, {"Content-Type", "application/json"}};
  request.body = R"({"question":"배달돼요?"})";
  request.peer = server::Peer{"192.168.0.20", 50000};
  return request;
}

void BM_Ask(benchmark::State& st) {
  World& w = world();
  auto& kept = samples()["ask"];
  for (auto _ : st) {
    const auto start = Clock::now();
    const server::Response answer = rt::block(w.router->run(ask_request()));
    const double ms = since_ms(start);
    if (answer.status != 200) {
      std::fprintf(stderr, "ask answered %u %s\n", answer.status, answer.body.c_str());
      std::abort();
    }
    kept.push_back(ms);
    st.SetIterationTime(ms / 1000);
  }
}

void BM_Bare(benchmark::State& st) {
  World& w = world();
  auto& kept = samples()["bare"];
  const std::string url = w.provider->base_url() + "/v1/chat/completions";
  for (auto _ : st) {
    https::Options options;
    options.timeout = std::chrono::seconds(20);
    options.plain_http_host = [](std::string_view host) { return host == "127.0.0.1"; };
    const auto start = Clock::now();
    auto client = https::build(options);
    if (!client) std::abort();
    auto answer = client->post(url, {{"content-type", "application/json"}}, w.bare_body);
    const double ms = since_ms(start);
    if (!answer || answer->status != 200) std::abort();
    kept.push_back(ms);
    st.SetIterationTime(ms / 1000);
  }
}

// The two crash-safe writes of the usage file that one question makes (its
// admission and its charge), alone: the disk's share of the overhead.
void BM_Writes(benchmark::State& st) {
  World& w = world();
  auto& kept = samples()["writes"];
  const fs::path file = w.folder / "writes.json";
  const std::string text = ai_budget::usage_text({1'800'000'000 / 86'400 * 86'400, 7, 3, 1'800'000'000});
  for (auto _ : st) {
    const auto start = Clock::now();
    for (int i = 0; i < 2; ++i)
      if (!atomic_file::write(file, text)) std::abort();
    const double ms = since_ms(start);
    kept.push_back(ms);
    st.SetIterationTime(ms / 1000);
  }
}

// The provider order alone, as the route asks it: custom.json and the
// custom endpoint's key read under the AI key lock, from the key store.
void BM_Keys(benchmark::State& st) {
  world();
  auto& kept = samples()["keys"];
  for (auto _ : st) {
    const auto start = Clock::now();
    const auto order = ai::try_order("custom", ai::Audience::Customer);
    const double ms = since_ms(start);
    if (order.size() != 1) std::abort();
    kept.push_back(ms);
    st.SetIterationTime(ms / 1000);
  }
}

// 50 questions at once through the router, within one second of a fresh
// day: the budget admits one and refuses the others at once with 429; the
// file counts that one charge.
void BM_Crowd(benchmark::State& st) {
  World& w = world();
  auto& refusals = samples()["refusal"];
  for (auto _ : st) {
    w.now->fetch_add(86'400);
    w.still->store(true);
    std::vector<std::thread> askers;
    std::atomic<int> go{0};
    std::vector<unsigned> status(kCrowd);
    std::vector<double> took(kCrowd);
    for (int i = 0; i < kCrowd; ++i)
      askers.emplace_back([&, i] {
        go.fetch_add(1);
        while (go.load() < kCrowd) std::this_thread::yield();
        const auto start = Clock::now();
        status[i] = rt::block(w.router->run(ask_request())).status;
        took[i] = since_ms(start);
      });
    for (auto& t : askers) t.join();
    w.still->store(false);
    const long ok = std::count(status.begin(), status.end(), 200u);
    const long refused = std::count(status.begin(), status.end(), 429u);
    const auto after = ai_budget::parse_usage(*atomic_file::read(w.folder / "ai-usage.json"));
    if (ok != 1 || refused != kCrowd - 1 || !after || after->customer != 1 ||
        w.state.budget->in_flight().first != 0) {
      std::fprintf(stderr, "crowd: %ld answered, %ld refused, %u counted\n", ok, refused,
                   after ? after->customer : 0u);
      std::abort();
    }
    for (int i = 0; i < kCrowd; ++i)
      if (status[i] == 429) refusals.push_back(took[i]);
  }
}

// 50 threads on one budget, owner permits: begin, charge, end, 20 times each.
void BM_OwnerPermits(benchmark::State& st) {
  World& w = world();
  const fs::path file = w.folder / "permits.json";
  auto& admits = samples()["admission"];
  for (auto _ : st) {
    fs::remove(file);
    const auto budget = ai_budget::Budget::load(file, [] { return std::int64_t{1'800'000'000}; });
    std::atomic<int> charged{0};
    std::atomic<int> alive{0};
    std::atomic<int> most{0};
    std::atomic<int> go{0};
    std::vector<std::vector<double>> took(kCrowd);
    std::vector<std::thread> threads;
    for (int t = 0; t < kCrowd; ++t)
      threads.emplace_back([&, t] {
        go.fetch_add(1);
        while (go.load() < kCrowd) std::this_thread::yield();
        for (int r = 0; r < 20; ++r) {
          const auto start = Clock::now();
          auto permit = budget->begin(ai_budget::Kind::Owner);
          took[t].push_back(since_ms(start));
          if (!permit) continue;
          const int now_alive = alive.fetch_add(1) + 1;
          int seen = most.load();
          while (now_alive > seen && !most.compare_exchange_weak(seen, now_alive)) {
          }
          if (permit->charge()) charged.fetch_add(1);
          alive.fetch_sub(1);
        }
      });
    for (auto& t : threads) t.join();
    const auto stored = ai_budget::parse_usage(*atomic_file::read(file));
    if (charged.load() == 0 || !stored || stored->owner != static_cast<std::uint32_t>(charged.load()) ||
        budget->counts().second != stored->owner || most.load() > 2 || budget->in_flight().second != 0)
      std::abort();
    for (const auto& one : took) admits.insert(admits.end(), one.begin(), one.end());
    st.counters["charged"] = charged.load();
  }
}

BENCHMARK(BM_Ask)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);
BENCHMARK(BM_Bare)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);
BENCHMARK(BM_Keys)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);
BENCHMARK(BM_Writes)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);
BENCHMARK(BM_Crowd)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_OwnerPermits)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const auto at = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(at, v.size() - 1)];
}

class Percentiles : public benchmark::ConsoleReporter {
 public:
  void Finalize() override {
    ConsoleReporter::Finalize();
    auto& s = samples();
    const double ask50 = percentile(s["ask"], 0.5), ask99 = percentile(s["ask"], 0.99);
    const double bare50 = percentile(s["bare"], 0.5), bare99 = percentile(s["bare"], 0.99);
    std::printf("requests: ask %zu, bare %zu\n", s["ask"].size(), s["bare"].size());
    if (std::getenv("AI_ASK_BENCH_SLOWEST")) {
      for (std::size_t i = 0; i < s["ask"].size(); ++i)
        if (s["ask"][i] > 220) std::printf("slow ask #%zu: %.1f ms\n", i, s["ask"][i]);
    }
    std::printf("ask   p50 %.2f ms  p99 %.2f ms\n", ask50, ask99);
    std::printf("bare  p50 %.2f ms  p99 %.2f ms\n", bare50, bare99);
    std::printf("local overhead p50 %.2f ms (%.2f%% of %lld ms), p99 %.2f ms (%.2f%%)\n", ask50 - bare50,
                100 * (ask50 - bare50) / static_cast<double>(kProviderLatency.count()),
                static_cast<long long>(kProviderLatency.count()), ask99 - bare99,
                100 * (ask99 - bare99) / static_cast<double>(kProviderLatency.count()));
    std::printf("the provider order alone (key reads): p50 %.2f ms  p99 %.2f ms\n", percentile(s["keys"], 0.5),
                percentile(s["keys"], 0.99));
    std::printf("the two usage-file writes alone: p50 %.2f ms  p99 %.2f ms\n", percentile(s["writes"], 0.5),
                percentile(s["writes"], 0.99));
    std::printf("50 askers at once: refusal p50 %.3f ms  p99 %.3f ms (%zu refusals)\n",
                percentile(s["refusal"], 0.5), percentile(s["refusal"], 0.99), s["refusal"].size());
    std::printf("owner permits, 50 threads: admission p50 %.4f ms  p99 %.4f ms (%zu admissions asked)\n",
                percentile(s["admission"], 0.5), percentile(s["admission"], 0.99), s["admission"].size());
  }
};

}  // namespace

int main(int argc, char** argv) {
  // Interleaved repetitions unless the caller says otherwise.
  std::string reps = "--benchmark_repetitions=10";
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  std::string aggregates = "--benchmark_report_aggregates_only=true";
  std::vector<char*> args;
  args.reserve(static_cast<std::size_t>(argc) + 3);
  args.push_back(argv[0]);
  for (std::string* given : {&reps, &interleave, &aggregates}) args.push_back(given->data());
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  world();
  Percentiles reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
