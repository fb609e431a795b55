// The voice model's largest file (the vector estimator, 256,534,781 bytes)
// read as the page reads it: through zibo_tts_read in 16 MiB pieces, each a
// command of its own (dispatch, the runtime task, the blocking pool, the
// completeness check, the raw answer), beside a bare read of the same pieces
// with pread. Interleaved rounds, page cache warm for both; prints each
// round and the median throughput of each, and their ratio (command / bare).
// The pack is fetched once at start from the model hub double, so the file
// has its digest record as a real download leaves it. Run by hand:
//   taskset -c 2,3,4,5 build/bench/bench/zibo_tts_read_bench [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "assistant/zibo_tts.h"
#include "assistant/zibo_voice_pack.h"
#include "doubles/model_hub_double.h"
#include "shell/lib.h"
#include "support/oracle.h"
#include "support/testing.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kRevision = "aafc6e32416a594460b32413efc49d7fe4ce6d46";
constexpr std::uint64_t kPiece = 16'777'216;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::string hex_of(std::string_view b) {
  static constexpr char d[] = "0123456789abcdef";
  std::string out;
  out.reserve(b.size() * 2);
  for (unsigned char c : b) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

lib::Answer command(const lib::Table& t, const Json& args) {
  auto done = std::make_shared<std::promise<lib::Answer>>();
  auto answer = done->get_future();
  t.dispatch(lib::Call{"main", "zibo_tts_read", args, lib::Responder([done](lib::Answer a) { done->set_value(std::move(a)); })});
  return answer.get();
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 9;
  testing_support::TempDir app;
  doubles::ModelHubDouble hub;
  testing_support::EnvGuard home("ZULTO_VEZAV_HOME", app.path().string());
  testing_support::EnvGuard ca("SABLEWICK_EXTRA_CA", hub.ca_file().string());
  testing_support::EnvGuard base("SABLEWICK_MODEL_HUB_BASE", hub.base_url());

  // The real vector estimator's size; the other files small (their reads are not measured).
  std::array<std::uint64_t, 8> sizes = {3000, 5000, 256'534'781, 7000, 8253, 2000, 3000, 15007};
  zibo_tts::set_sizes_for_tests(sizes);
  Json files = Json::array();
  Json ask = Json::object();
  ask["hex"] = Json::array();
  std::vector<std::string> bytes;
  for (std::size_t i = 0; i < 8; ++i) {
    std::string b(sizes[i], '\0');
    std::mt19937_64 gen(i + 5);
    for (std::size_t k = 0; k + 8 <= b.size(); k += 8) {
      const auto v = gen();
      std::memcpy(b.data() + k, &v, 8);
    }
    bytes.push_back(std::move(b));
  }
  // The large file's digest from the oracle's file reader, the small ones as hex.
  const auto vec_file = app.path() / "vec.bin";
  {
    const int fd = ::open(vec_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    (void)!::write(fd, bytes[2].data(), bytes[2].size());
    ::close(fd);
  }
  for (std::size_t i = 0; i < 8; ++i) ask["hex"].push_back(i == 2 ? std::string() : hex_of(bytes[i]));
  ask["files"] = Json::array({vec_file.string()});
  const Json digests = oracle::run("sha256.mjs", ask, std::chrono::minutes(5));
  std::filesystem::remove(vec_file);
  for (std::size_t i = 0; i < 8; ++i) {
    const auto& f = zibo_tts::FILES()[i];
    const std::string sha = i == 2 ? digests["files"][0].get<std::string>() : digests["hex"][i].get<std::string>();
    files.push_back(Json{{"path", std::string(f.path)}, {"size", sizes[i]}, {"sha256", sha}});
    hub.put(kRevision, std::string(f.path), bytes[i]);
  }
  zibo_voice_pack::set_manifest_for_tests(Json{{"sourceRevision", kRevision}, {"files", files}}.dump());
  bytes.clear();
  std::promise<Json> outcome;
  zibo_voice_pack::set_sender([&outcome](const std::string& event, const Json& payload) {
    if (event == "zibo-voice-done") outcome.set_value(payload);
  });
  auto fut = outcome.get_future();
  const Json started = zibo_voice_pack::voice_download();
  const Json got = started.value("started", false) ? fut.get() : started;
  if (!zibo_tts::complete_root()) {
    std::fprintf(stderr, "the pack did not install: %s\n", got.dump().c_str());
    return 1;
  }

  lib::Table table;
  zibo_tts::register_commands(table);
  const std::uint64_t size = sizes[2];
  const auto path = app.path() / "zibo-voice" / "onnx" / "vector_estimator.onnx";
  std::vector<double> through_command, bare;
  std::uint64_t check = 0;
  for (int r = 0; r < rounds; ++r) {
    auto t0 = Clock::now();
    for (std::uint64_t off = 0; off < size; off += kPiece) {
      const auto a = command(table, Json{{"key", "vec"}, {"offset", off}, {"len", kPiece}});
      if (!a || !lib::is_raw(*a)) {
        std::fprintf(stderr, "read failed at %llu\n", static_cast<unsigned long long>(off));
        return 1;
      }
      check += a->get_binary().size();
    }
    const double cmd_s = std::chrono::duration<double>(Clock::now() - t0).count();
    t0 = Clock::now();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    for (std::uint64_t off = 0; off < size; off += kPiece) {
      std::vector<std::uint8_t> piece(std::min(kPiece, size - off));
      std::uint64_t got_bytes = 0;
      while (got_bytes < piece.size()) {
        const ssize_t n = ::pread(fd, piece.data() + got_bytes, piece.size() - got_bytes, static_cast<off_t>(off + got_bytes));
        if (n <= 0) return 1;
        got_bytes += static_cast<std::uint64_t>(n);
      }
      check += piece.size();
    }
    ::close(fd);
    const double bare_s = std::chrono::duration<double>(Clock::now() - t0).count();
    through_command.push_back(size / cmd_s / 1e6);
    bare.push_back(size / bare_s / 1e6);
    std::printf("round %d: zibo_tts_read %.0f MB/s, bare pread %.0f MB/s\n", r + 1, through_command.back(), bare.back());
  }
  const double c = median(through_command), b = median(bare);
  std::printf("median of %d rounds: zibo_tts_read %.0f MB/s, bare %.0f MB/s, ratio %.3f (bytes %llu)\n", rounds, c, b,
              c / b, static_cast<unsigned long long>(check));
  zibo_voice_pack::set_sender({});
  return 0;
}
