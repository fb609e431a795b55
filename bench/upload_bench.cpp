// Reading a file argument of bundle size (90 MB of JSON text, the bytes as a
// JSON array of numbers, as the pages send them) into a byte buffer: the
// window's call reader with the add commands' argument reading, beside a bare
// digit loop over the same text, and plain JSON reading of the whole value.
// Each case reports its time and, measured once in a child process of its
// own, the peak memory it added on top of the text ("extra_peak_MiB").
#include <cstdint>
#include <random>
#include <string>
#include <string_view>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "assets/upload.h"
#include "shell/call_text.h"

namespace {

constexpr std::size_t kTextSize = 90u << 20;

const std::string& bundle_text() {
  static const std::string text = [] {
    std::mt19937 random(7);
    std::string out = R"({"name":"bundle.bin","bytes":[)";
    out.reserve(kTextSize + 16);
    bool first = true;
    while (out.size() < kTextSize) {
      if (!first) out += ',';
      first = false;
      out += std::to_string(random() & 0xff);
    }
    out += "]}";
    return out;
  }();
  return text;
}

// No checks beyond digits: the floor any reader of this text stands on.
std::string digit_loop(std::string_view text) {
  std::string out;
  const std::size_t open = text.find('[');
  unsigned value = 0;
  bool in_number = false;
  for (std::size_t i = open + 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      value = value * 10 + static_cast<unsigned>(c - '0');
      in_number = true;
    } else {
      if (in_number) out.push_back(static_cast<char>(value));
      value = 0;
      in_number = false;
      if (c == ']') break;
    }
  }
  return out;
}

std::size_t sax_read(std::string_view text) {
  const Json value = call_text::read(text);
  const auto file = upload::incoming_from(value);
  return file ? file->bytes.size() : 0;
}

std::size_t dom_read(std::string_view text) {
  const Json value = Json::parse(text);
  const auto file = upload::incoming_from(value);
  return file ? file->bytes.size() : 0;
}

long max_rss_kib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Runs `read` once in a child: the child's peak resident size above what it
// had at the start (the text is already there, shared with the parent).
template <class Read>
double extra_peak_mib(Read read) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_fds[0]);
    const long before = max_rss_kib();
    benchmark::DoNotOptimize(read(bundle_text()));
    const long extra = max_rss_kib() - before;
    (void)!::write(pipe_fds[1], &extra, sizeof extra);
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  long extra = -1;
  if (::read(pipe_fds[0], &extra, sizeof extra) != sizeof extra) extra = -1;
  ::close(pipe_fds[0]);
  ::waitpid(pid, nullptr, 0);
  return static_cast<double>(extra) / 1024.0;
}

template <class Read>
void run(benchmark::State& state, Read read) {
  const std::string& text = bundle_text();
  std::size_t bytes = 0;
  for (auto _ : state) {
    bytes = read(text);
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["file_MiB"] = static_cast<double>(bytes) / (1 << 20);
  state.counters["extra_peak_MiB"] = extra_peak_mib(read);
}

void BM_call_reader(benchmark::State& state) {
  run(state, sax_read);
}
void BM_digit_loop(benchmark::State& state) {
  run(state, [](std::string_view text) { return digit_loop(text).size(); });
}
void BM_whole_json_value(benchmark::State& state) {
  run(state, dom_read);
}

BENCHMARK(BM_call_reader)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_digit_loop)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_whole_json_value)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
